// Portable host services: threads, events, clock, sleep, files, crash report and exit.
// One implementation per host family (os_posix.cpp, os_win32.cpp); nothing here knows the guest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Prepares the standard streams at process start. Both write exactly the bytes they are given
// (no line-end translation), and a program without streams of its own (a Windows GUI program
// started from a console) writes to the console it was started from; a stream that is already
// redirected stays where it is.
void os_process_init();

// Threads. The stack size is reserved address space, so a large value costs no memory until used.
typedef void (*OsThreadFn)(void* arg);
bool os_thread_start(OsThreadFn fn, void* arg, size_t stack_bytes);

// Auto-reset event: a wait consumes the set state; setting an event that is already set does nothing.
struct OsEvent;
OsEvent* os_event_new();
void os_event_set(OsEvent* e);
void os_event_wait(OsEvent* e);
// Waits at most the given milliseconds; true when the event was set.
bool os_event_wait_ms(OsEvent* e, int ms);

// Monotonic clock in microseconds since an arbitrary origin; never overflows in practice.
uint64_t os_clock_us();
void os_sleep_ms(int ms);
// Sleeps about us microseconds (at least, where the host's timers allow); 0 only yields the
// processor.
void os_sleep_us(uint64_t us);

// The folder that holds the running executable, without a trailing separator ("." when unknown).
std::string os_exe_dir();
// The longest path, in characters, that the host's file calls accept.
size_t os_path_max();
// Positions an open file at a byte offset of any size; false when the host refuses.
bool os_file_seek(FILE* f, uint64_t pos);
// The file's size in bytes (its position is kept), or 0 when it cannot be told.
uint64_t os_file_size(FILE* f);
// Sends the standard error stream to the file (created or truncated); on failure the stream stays
// where it was and false is returned.
bool os_stderr_to_file(const char* path);

// Ends the process at once with the code: flushes the standard streams, runs no destructors and
// does not wait for other threads.
[[noreturn]] void os_exit(int code);

// Crash report. The handler runs on the crashing thread, possibly on an alternate stack and inside
// a signal handler: it writes its lines with os_crash_write before anything that is not
// async-signal-safe (a message box). After it returns the process ends.
struct OsCrash {
    unsigned long code;       // exception code or signal number
    const void* address;      // faulting host address
    int nparams;              // access details present (0 or 2)
    uintptr_t params[2];      // access type, accessed address
};
typedef void (*OsCrashFn)(const OsCrash* crash);
void os_crash_install(OsCrashFn fn);
// Prepares the calling thread for crash reports (an alternate signal stack where the host needs
// one); os_thread_start does it for every thread it starts.
void os_crash_thread_init();
// Async-signal-safe write of a string to the standard error stream.
void os_crash_write(const char* text);
