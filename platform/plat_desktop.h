// Desktop services of the host: the open-file dialog, the error message box and the wait cursor.
// Each backend uses its desktop's own means (Linux: the zenity chooser and SDL2's message box;
// Windows: the common open-file dialog and MessageBox). They may be called before any window
// exists and from any single thread; none of them is async-signal-safe.
#pragma once

#include <string>

// One row of the dialog's type filter. patterns is a ';'-separated list of globs
// ("*.cue;*.bin;*.iso"); null stands for every file, in the backend's own spelling.
struct PlatFileFilter {
    const char* label;
    const char* patterns;
};

enum PlatPick {
    PICK_CHOSEN,       // the user chose an existing file; its path is filled in
    PICK_CANCELLED,    // the user closed or cancelled the dialog
    PICK_UNAVAILABLE,  // no dialog could be shown (no display, chooser missing or failed)
};

// True when a desktop is there to show dialogs on (on Linux: a display is named).
bool plat_desktop_present();

// Shows the modal open-file dialog for an existing file and waits for the user.
PlatPick plat_pick_file(const char* title, const PlatFileFilter* filters, int nfilters,
                        std::string* path);

// Shows a modal message box with an error icon; false when it could not be shown.
bool plat_error_box(const char* caption, const char* text);

// Shows the busy cursor until the next dialog, where the backend has a cursor of its own.
void plat_wait_cursor();
