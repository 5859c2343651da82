// Start-up: the import command, the log, the boot paths, the headless test and the crash report.
#pragma once

#include <string>

struct OsCrash;

// True when the run is headless: any of QV_HIDDEN, QV_HEADLESS, QV_DUMP or QV_WAV is set.
bool rt_headless();

// "--import <disc image> [folder]": sends the log to "quillvane.log" in the folder (default the
// executable's) and runs only the import. -1 when the command line is not an import, else the
// process exit code: the import's result, or 1 when the image path is missing.
int boot_import(int argc, char** argv);

// Installs the crash report and, unless headless, sends the standard error stream to
// "quillvane.log" next to the executable.
void boot_log();

// The default game image ("game.img" next to the executable) and the disc image the search found
// (empty: none). Asks for a disc with the file dialog and imports it when "game.img" is missing or
// no disc is known; a cancelled dialog ends the process with 1, and a headless run (or one
// without a desktop) ends with 1 after a hint on how to name a disc image.
void boot_paths(int argc, char** argv, std::string* image, std::string* disc);

// Writes the crash lines for the current guest thread and, unless headless, shows the crash box.
// Async-signal-safe up to the box; the process ends after it returns.
void crash_filter(const OsCrash* crash);

// False, after a message naming what the path is for, when the path is longer than the host's
// file calls accept.
bool boot_path_fits(const char* what, const std::string& path);

