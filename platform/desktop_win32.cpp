// Windows desktop services: the common open-file dialog, MessageBox and the system's wait cursor.
#include "platform/plat_desktop.h"

#include <windows.h>
#include <commdlg.h>

// State.

// The dialog's path buffer, in characters with the final 0.
constexpr DWORD PICK_PATH_CHARS = 700;

// Desktop services.

bool plat_desktop_present()
{
    // A service's window station is invisible, and without a display driver (wine without an X
    // server) no window can be made at all; either way a dialog could not be seen.
    USEROBJECTFLAGS flags{};
    HWINSTA station = GetProcessWindowStation();
    if (!station || !GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, nullptr) ||
        !(flags.dwFlags & WSF_VISIBLE))
        return false;
    HWND probe = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
    if (!probe)
        return false;
    DestroyWindow(probe);
    return true;
}

PlatPick plat_pick_file(const char* title, const PlatFileFilter* filters, int nfilters,
                        std::string* path)
{
    // The filter list: label, 0, patterns, 0 for each row, and one more 0 at the end.
    std::string list;
    for (int i = 0; i < nfilters; i++) {
        list += filters[i].label;
        list += '\0';
        list += filters[i].patterns ? filters[i].patterns : "*.*";
        list += '\0';
    }
    list += '\0';
    char chosen[PICK_PATH_CHARS] = "";
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = list.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = chosen;
    ofn.nMaxFile = PICK_PATH_CHARS;
    ofn.lpstrTitle = title;
    // The dialog would otherwise move the working folder, which relative data paths start from.
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (GetOpenFileNameA(&ofn)) {
        *path = chosen;
        return PICK_CHOSEN;
    }
    return CommDlgExtendedError() == 0 ? PICK_CANCELLED : PICK_UNAVAILABLE;
}

bool plat_error_box(const char* caption, const char* text)
{
    if (!plat_desktop_present())
        return false;
    return MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONERROR) != 0;
}

void plat_wait_cursor()
{
    SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT)));
}
