// What the tests need of the host beyond the program's own services: environment changes, child
// processes, and the few facts in which the hosts differ (how a crash ends a process, the empty
// file's name, whether the desktop's chooser can be stood in for). One implementation per host
// family: host_posix.cpp, host_win32.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/program_run.h"

// Sets a variable of the test's own environment, replacing any value; unsets one.
void env_set(const char* name, const char* value);
void env_unset(const char* name);

// The test process's id, to make names that no parallel test uses.
int host_pid();

// Runs exe with argv (its program name first) and exactly the environment envs ("NAME=value"),
// in the folder cwd, with standard input empty and the output streams written to the two files;
// kills it after timeout_s seconds. Fills how it ended (not its output) into *run; false with a
// reason in *error when it cannot be started.
bool host_run(const std::string& exe, const std::vector<std::string>& argv,
              const std::vector<std::string>& envs, const std::string& cwd,
              const std::string& out_path, const std::string& err_path, int timeout_s,
              ProgramRun* run, std::string* error);

// The environment of the test process as "NAME=value" entries.
std::vector<std::string> host_environment();

// When the file was last written, in microseconds of the host's file clock; 0 when unknown.
int64_t host_file_time_us(const std::string& path);

// The separator of the host's paths as the program builds them.
extern const char HOST_PATH_SEPARATOR;

// The host's file that reads as empty.
extern const char* const HOST_EMPTY_FILE;

// How a host memory fault and an illegal instruction end a process: the crash code in ProgramRun
// and, as the crash lines print it, in eight hex digits.
struct HostCrash {
    unsigned long code;
    const char* text;
};
extern const HostCrash HOST_CRASH_SEGV;
extern const HostCrash HOST_CRASH_ILL;

// The environment entry that lets a run that is not headless open its window without a display
// (SDL's dummy video driver), or null where there is none.
extern const char* const HOST_WINDOW_WITHOUT_DISPLAY;
// Why a run that is not headless cannot be made without a display here.
extern const char* const HOST_NO_WINDOW_WITHOUT_DISPLAY;

// Why the tests of the disc dialog with a stand-in for the desktop's chooser cannot run on this
// host, or null when they can.
extern const char* const HOST_NO_STANDIN_CHOOSER;

// A folder in which no file can be created, even by an administrator.
std::string host_unwritable_folder(const std::string& scratch);
