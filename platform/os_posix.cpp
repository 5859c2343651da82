// POSIX host services: pthreads with a reserved stack, condition-variable events, the monotonic
// clock, and the signal handlers behind the crash report.
#include "platform/os.h"

#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <pthread.h>
#include <ucontext.h>
#include <unistd.h>

// Threads.

struct ThreadStart {
    OsThreadFn fn;
    void* arg;
};

static void* alt_stack_install();

static void* thread_body(void* p)
{
    ThreadStart start = *static_cast<ThreadStart*>(p);
    free(p);
    void* alt_stack = alt_stack_install();
    start.fn(start.arg);
    if (alt_stack) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        free(alt_stack);
    }
    return nullptr;
}

bool os_thread_start(OsThreadFn fn, void* arg, size_t stack_bytes)
{
    auto* start = static_cast<ThreadStart*>(malloc(sizeof(ThreadStart)));
    if (!start)
        return false;
    start->fn = fn;
    start->arg = arg;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stack_bytes < size_t(PTHREAD_STACK_MIN))
        stack_bytes = size_t(PTHREAD_STACK_MIN);
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t id;
    int rc = pthread_create(&id, &attr, thread_body, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        free(start);
        return false;
    }
    return true;
}

// Events.

struct OsEvent {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool set;
};

OsEvent* os_event_new()
{
    auto* e = static_cast<OsEvent*>(calloc(1, sizeof(OsEvent)));
    if (!e) {
        fprintf(stderr, "out of host memory\n");
        os_exit(3);
    }
    pthread_mutex_init(&e->mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&e->cond, &attr);
    pthread_condattr_destroy(&attr);
    return e;
}

void os_event_set(OsEvent* e)
{
    pthread_mutex_lock(&e->mutex);
    e->set = true;
    pthread_cond_signal(&e->cond);
    pthread_mutex_unlock(&e->mutex);
}

void os_event_wait(OsEvent* e)
{
    pthread_mutex_lock(&e->mutex);
    while (!e->set)
        pthread_cond_wait(&e->cond, &e->mutex);
    e->set = false;
    pthread_mutex_unlock(&e->mutex);
}

bool os_event_wait_ms(OsEvent* e, int ms)
{
    timespec due;
    clock_gettime(CLOCK_MONOTONIC, &due);
    due.tv_sec += ms / 1000;
    due.tv_nsec += long(ms % 1000) * 1000000;
    if (due.tv_nsec >= 1000000000) {
        due.tv_sec += 1;
        due.tv_nsec -= 1000000000;
    }
    pthread_mutex_lock(&e->mutex);
    while (!e->set) {
        if (pthread_cond_timedwait(&e->cond, &e->mutex, &due) != 0)
            break;
    }
    bool was_set = e->set;
    e->set = false;
    pthread_mutex_unlock(&e->mutex);
    return was_set;
}

// Clock.

uint64_t os_clock_us()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000u + uint64_t(t.tv_nsec) / 1000u;
}

void os_sleep_ms(int ms)
{
    if (ms <= 0) {
        sched_yield();
        return;
    }
    timespec t{ms / 1000, long(ms % 1000) * 1000000};
    while (nanosleep(&t, &t) != 0) {
    }
}

void os_sleep_us(uint64_t us)
{
    if (us == 0) {
        sched_yield();
        return;
    }
    timespec t{time_t(us / 1000000u), long(us % 1000000u) * 1000};
    while (nanosleep(&t, &t) != 0) {
    }
}

// Streams and files.

void os_process_init()
{
    // POSIX streams carry bytes as they are, and every process has its three descriptors.
}

bool os_file_seek(FILE* f, uint64_t pos)
{
    return pos <= uint64_t(INT64_MAX) && fseeko(f, off_t(pos), SEEK_SET) == 0;
}

uint64_t os_file_size(FILE* f)
{
    off_t here = ftello(f);
    if (here < 0 || fseeko(f, 0, SEEK_END) != 0)
        return 0;
    off_t end = ftello(f);
    fseeko(f, here, SEEK_SET);
    return end < 0 ? 0 : uint64_t(end);
}

std::string os_exe_dir()
{
    std::error_code err;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", err);
    if (err || !exe.has_parent_path())
        return ".";
    return exe.parent_path().string();
}

size_t os_path_max()
{
    return size_t(PATH_MAX) - 1;
}

bool os_stderr_to_file(const char* path)
{
    // The descriptor is replaced underneath the stream, so a failed open leaves stderr intact.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    fflush(stderr);
    bool moved = dup2(fd, 2) == 2;
    close(fd);
    return moved;
}

[[noreturn]] void os_exit(int code)
{
    fflush(stdout);
    fflush(stderr);
    _exit(code);
}

// Crash report.

static OsCrashFn g_crash_fn;
static const int crash_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// The faulting instruction's address and, for a memory fault, whether it wrote (1) or read (0),
// taken from the machine context where the architecture is known.
#if defined(__x86_64__)
static const void* fault_pc(const ucontext_t* uc)
{
    return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
}
static unsigned long fault_is_write(const ucontext_t* uc)
{
    return (uc->uc_mcontext.gregs[REG_ERR] & 2) ? 1 : 0;
}
#elif defined(__aarch64__)
static const void* fault_pc(const ucontext_t* uc)
{
    return reinterpret_cast<const void*>(uc->uc_mcontext.pc);
}
static unsigned long fault_is_write(const ucontext_t*)
{
    return 0;
}
#else
static const void* fault_pc(const ucontext_t*)
{
    return nullptr;
}
static unsigned long fault_is_write(const ucontext_t*)
{
    return 0;
}
#endif

static void crash_handler(int sig, siginfo_t* info, void* context)
{
    const auto* uc = static_cast<const ucontext_t*>(context);
    OsCrash crash{};
    crash.code = unsigned(sig);
    crash.address = fault_pc(uc);
    if (sig == SIGSEGV || sig == SIGBUS) {
        crash.nparams = 2;
        crash.params[0] = fault_is_write(uc);
        crash.params[1] = reinterpret_cast<uintptr_t>(info->si_addr);
    }
    if (g_crash_fn)
        g_crash_fn(&crash);
    // Let the default action end the process, so a debugger or the shell still sees the signal.
    // The signal is blocked while its handler runs, so it must be unblocked for raise to act.
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

// Gives the calling thread an alternate signal stack, so that even a stack overflow can still be
// reported; returns it, or null when the thread already had one (a sanitizer runtime installs and
// later frees its own) or none could be made.
static void* alt_stack_install()
{
    stack_t old{};
    if (sigaltstack(nullptr, &old) == 0 && !(old.ss_flags & SS_DISABLE))
        return nullptr;
    stack_t ss{};
    // Room for the crash report's message box too; pages that are never touched cost nothing.
    constexpr size_t ALT_STACK_BYTES = 256 * 1024;
    ss.ss_size = size_t(SIGSTKSZ) < ALT_STACK_BYTES ? ALT_STACK_BYTES : size_t(SIGSTKSZ);
    ss.ss_sp = malloc(ss.ss_size);
    if (!ss.ss_sp)
        return nullptr;
    if (sigaltstack(&ss, nullptr) != 0) {
        free(ss.ss_sp);
        return nullptr;
    }
    return ss.ss_sp;
}

void os_crash_thread_init()
{
    alt_stack_install();
}

void os_crash_install(OsCrashFn fn)
{
    g_crash_fn = fn;
    os_crash_thread_init();
    struct sigaction sa{};
    sa.sa_sigaction = crash_handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : crash_signals)
        sigaction(sig, &sa, nullptr);
}

void os_crash_write(const char* text)
{
    size_t left = strlen(text);
    while (left > 0) {
        ssize_t n = write(2, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= size_t(n);
    }
}
