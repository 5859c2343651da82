// Subprocess runs of the real program: a scratch folder holding a copy of the executable (so the
// program's own folder, where it looks for "game.img" and writes its log, is the test's), a run
// with chosen arguments and environment and a time limit, and small file helpers.
#pragma once

#include <string>
#include <vector>

struct ProgramRun {
    bool finished;    // false when the time limit ended it
    bool exited;      // ended by exit with code
    int code;
    bool crashed;     // ended by a crash: a signal, or an exception on Windows
    unsigned long crash_code;  // the signal number or the exception code
    std::string out;  // its standard output
    std::string err;  // its standard error stream
};

// A new empty folder below the system's temporary folder.
std::string make_scratch_dir();

// Copies the executable into dir (created when missing); returns the copy's path.
std::string copy_program(const std::string& exe, const std::string& dir);

// Runs exe with the arguments (after the program name) in the environment of the test less every
// QV_*, HLE_*, DISPLAY and WAYLAND_DISPLAY variable, plus env ("NAME=value" entries, which also
// override). The working folder is cwd. A run still going after timeout_s seconds is killed.
ProgramRun run_program(const std::string& exe, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, const std::string& cwd,
                       int timeout_s = 60);

// The last n characters of a run's output, for a failure message.
std::string text_tail(const std::string& text, size_t n = 2000);

void write_file(const std::string& path, const std::string& bytes);
// The file's bytes, or empty when it cannot be read.
std::string read_file(const std::string& path);
// Replaces every "{dir}" in text by dir, and writes every '/' as the host's path separator, so
// that paths in a test's texts read as the program spells them.
std::string with_dir(const std::string& text, const std::string& dir);
