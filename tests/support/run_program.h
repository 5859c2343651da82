// Runs a program of the build in a child process, for end-to-end checks of the real executable.
#pragma once

#include <initializer_list>
#include <string>

// Runs path with the given environment entries ("NAME=value") added to the test's own, waits at
// most timeout_s seconds (then kills it), and returns its exit code (-1 when it was killed or
// died of a signal). Its standard output and standard error go to *output.
int run_program(const char* path, std::initializer_list<const char*> env, std::string* output,
                int timeout_s = 30);
