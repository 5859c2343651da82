// Windows host services: kernel threads with a reserved stack, auto-reset kernel events, the
// performance counter, the standard streams of a GUI program, and the unhandled-exception filter
// behind the crash report.
#include "platform/os.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

// Threads.

struct ThreadStart {
    OsThreadFn fn;
    void* arg;
};

static DWORD WINAPI thread_body(void* p)
{
    ThreadStart start = *static_cast<ThreadStart*>(p);
    free(p);
    os_crash_thread_init();
    start.fn(start.arg);
    return 0;
}

bool os_thread_start(OsThreadFn fn, void* arg, size_t stack_bytes)
{
    auto* start = static_cast<ThreadStart*>(malloc(sizeof(ThreadStart)));
    if (!start)
        return false;
    start->fn = fn;
    start->arg = arg;
    // The size only reserves address space; pages are committed as the stack grows.
    HANDLE thread = CreateThread(nullptr, stack_bytes, thread_body, start,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) {
        free(start);
        return false;
    }
    CloseHandle(thread);
    return true;
}

// Events: the kernel's own auto-reset event is the OsEvent.

OsEvent* os_event_new()
{
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!e) {
        fprintf(stderr, "cannot create an event (error %lu)\n", GetLastError());
        os_exit(3);
    }
    return reinterpret_cast<OsEvent*>(e);
}

void os_event_set(OsEvent* e)
{
    SetEvent(reinterpret_cast<HANDLE>(e));
}

void os_event_wait(OsEvent* e)
{
    WaitForSingleObject(reinterpret_cast<HANDLE>(e), INFINITE);
}

bool os_event_wait_ms(OsEvent* e, int ms)
{
    DWORD wait = ms < 0 ? 0 : DWORD(ms);
    return WaitForSingleObject(reinterpret_cast<HANDLE>(e), wait) == WAIT_OBJECT_0;
}

// Clock.

uint64_t os_clock_us()
{
    static const uint64_t freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return uint64_t(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    uint64_t ticks = uint64_t(c.QuadPart);
    // Whole seconds and the remainder apart, so that the product cannot overflow.
    return ticks / freq * 1000000u + ticks % freq * 1000000u / freq;
}

void os_sleep_ms(int ms)
{
    Sleep(ms <= 0 ? 0 : DWORD(ms));
}

// Sleeps shorter than the system timer's tick wait on a high-resolution waitable timer, one per
// thread, where the system has them (Windows 10 1803 and later); elsewhere they only yield.
void os_sleep_us(uint64_t us)
{
    if (us >= 1000) {
        Sleep(DWORD(us / 1000 > 0xfffffffeu ? 0xfffffffeu : us / 1000));
        return;
    }
    constexpr DWORD HIGH_RESOLUTION = 0x00000002;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
    static thread_local HANDLE timer =
        CreateWaitableTimerExW(nullptr, nullptr, HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    LARGE_INTEGER due;
    due.QuadPart = -LONGLONG(us * 10);  // relative, in units of 100 ns
    if (us == 0 || !timer || !SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
        Sleep(0);
        return;
    }
    WaitForSingleObject(timer, INFINITE);
}

// Streams and files.

// True when the descriptor has no stream behind it, as in a GUI program started without
// redirection.
static bool stream_missing(int fd)
{
    intptr_t h = _get_osfhandle(fd);
    return h == -1 || h == -2 || h == 0;
}

void os_process_init()
{
    if ((stream_missing(1) || stream_missing(2)) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (stream_missing(1))
            freopen("CONOUT$", "w", stdout);
        if (stream_missing(2))
            freopen("CONOUT$", "w", stderr);
    }
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
}

bool os_file_seek(FILE* f, uint64_t pos)
{
    return pos <= uint64_t(INT64_MAX) && _fseeki64(f, int64_t(pos), SEEK_SET) == 0;
}

uint64_t os_file_size(FILE* f)
{
    int64_t here = _ftelli64(f);
    if (here < 0 || _fseeki64(f, 0, SEEK_END) != 0)
        return 0;
    int64_t end = _ftelli64(f);
    _fseeki64(f, here, SEEK_SET);
    return end < 0 ? 0 : uint64_t(end);
}

std::string os_exe_dir()
{
    static char name[32768];
    DWORD n = GetModuleFileNameA(nullptr, name, DWORD(sizeof name));
    if (n == 0 || n >= sizeof name)
        return ".";
    std::string path(name, n);
    size_t slash = path.find_last_of('\\');
    if (slash == std::string::npos)
        return ".";
    return path.substr(0, slash);
}

size_t os_path_max()
{
    // The ANSI file calls and the C library take at most MAX_PATH characters with the final 0.
    return MAX_PATH - 1;
}

bool os_stderr_to_file(const char* path)
{
    // The descriptor is replaced underneath the stream, so a failed open leaves stderr intact.
    int fd = _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return false;
    fflush(stderr);
    bool moved = _dup2(fd, 2) == 0;
    _close(fd);
    if (moved)
        SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
    return moved;
}

[[noreturn]] void os_exit(int code)
{
    fflush(stdout);
    fflush(stderr);
    // TerminateProcess runs no DLL detach code, which could wait on a thread that is already
    // gone (a sound driver's, for instance).
    TerminateProcess(GetCurrentProcess(), UINT(code));
    ExitProcess(UINT(code));
}

// Crash report.

static OsCrashFn g_crash_fn;

static LONG WINAPI crash_filter(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* rec = info->ExceptionRecord;
    OsCrash crash{};
    crash.code = rec->ExceptionCode;
    crash.address = rec->ExceptionAddress;
    if (rec->NumberParameters > 1) {
        crash.nparams = 2;
        crash.params[0] = uintptr_t(rec->ExceptionInformation[0]);
        crash.params[1] = uintptr_t(rec->ExceptionInformation[1]);
    }
    if (g_crash_fn)
        g_crash_fn(&crash);
    // The process ends with the exception code as its exit code.
    return EXCEPTION_EXECUTE_HANDLER;
}

void os_crash_thread_init()
{
    // Room on the stack for the report after a stack overflow, message box included.
    ULONG guarantee = 64 * 1024;
    SetThreadStackGuarantee(&guarantee);
}

void os_crash_install(OsCrashFn fn)
{
    g_crash_fn = fn;
    os_crash_thread_init();
    SetUnhandledExceptionFilter(crash_filter);
}

void os_crash_write(const char* text)
{
    HANDLE out = reinterpret_cast<HANDLE>(_get_osfhandle(2));
    if (out == INVALID_HANDLE_VALUE || !out)
        return;
    size_t left = strlen(text);
    while (left > 0) {
        DWORD n = 0;
        if (!WriteFile(out, text, DWORD(left), &n, nullptr) || n == 0)
            return;
        text += n;
        left -= n;
    }
}
