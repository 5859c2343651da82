// The tests' host services on POSIX: posix_spawn with file actions, signals as crash codes.
#include "tests/support/host.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os.h"

extern char** environ;

const char HOST_PATH_SEPARATOR = '/';
const char* const HOST_EMPTY_FILE = "/dev/null";
// The text is the code in eight hex digits: SIGSEGV is 11, printed as 0000000b.
const HostCrash HOST_CRASH_SEGV = {SIGSEGV, "0000000b"};
const HostCrash HOST_CRASH_ILL = {SIGILL, "00000004"};
const char* const HOST_NO_STANDIN_CHOOSER = nullptr;
const char* const HOST_WINDOW_WITHOUT_DISPLAY = "SDL_VIDEODRIVER=dummy";
const char* const HOST_NO_WINDOW_WITHOUT_DISPLAY = "";

void env_set(const char* name, const char* value)
{
    setenv(name, value, 1);
}

void env_unset(const char* name)
{
    unsetenv(name);
}

int host_pid()
{
    return int(getpid());
}

std::vector<std::string> host_environment()
{
    std::vector<std::string> out;
    for (char** e = environ; *e; e++)
        out.push_back(*e);
    return out;
}

bool host_run(const std::string& exe, const std::vector<std::string>& argv,
              const std::vector<std::string>& envs, const std::string& cwd,
              const std::string& out_path, const std::string& err_path, int timeout_s,
              ProgramRun* run, std::string* error)
{
    // posix_spawn wants arrays of writable char pointers that end in a null pointer, so the
    // strings are copied and the arrays point into the copies. The copies must not change or go
    // away before the spawn.
    std::vector<std::string> argstore = argv, envstore = envs;
    std::vector<char*> args, envp;
    for (std::string& a : argstore)
        args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& e : envstore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child performs these actions in the order they were added. Both output files are opened
    // before the change of folder, so a relative out_path or err_path counts from the test's
    // folder and not from cwd.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid;
    int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so the reason comes from rc and not from errno.
    if (rc != 0) {
        *error = strerror(rc);
        return false;
    }
    int status = 0;
    uint64_t deadline = os_clock_us() + uint64_t(timeout_s) * 1000000u;
    for (;;) {
        // With WNOHANG waitpid returns 0 while the child still runs, so the loop looks again every
        // 5 ms until the deadline.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            run->finished = true;
            break;
        }
        if (os_clock_us() > deadline) {
            // A killed child is still waited for, or it would stay as a zombie. The result is true
            // because the program did start; run is left as the caller passed it, so finished is
            // not set here.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return true;
        }
        os_sleep_ms(5);
    }
    // A child that has ended either exited or was killed by a signal. An exit with 3 gives code 3
    // and crash_code 0; a memory fault gives code -1 and crash_code 11, the value in
    // HOST_CRASH_SEGV.
    run->exited = WIFEXITED(status);
    run->code = run->exited ? WEXITSTATUS(status) : -1;
    run->crashed = WIFSIGNALED(status);
    run->crash_code = run->crashed ? WTERMSIG(status) : 0;
    return true;
}

int64_t host_file_time_us(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return 0;
    return int64_t(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
}

std::string host_unwritable_folder(const std::string& scratch)
{
    // As root the permission bits do not stop a write; /proc serves instead.
    std::string dir = scratch + "/ro";
    // The folder may exist from an earlier call; mkdir then fails without harm and chmod sets the
    // mode again.
    mkdir(dir.c_str(), 0555);
    chmod(dir.c_str(), 0555);
    FILE* probe = fopen((dir + "/probe").c_str(), "wb");
    if (!probe)
        return dir;
    fclose(probe);
    return "/proc";
}
