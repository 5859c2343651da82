#include "tests/support/program_run.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os.h"

extern char** environ;

namespace fs = std::filesystem;

std::string make_scratch_dir()
{
    std::string pattern = (fs::temp_directory_path() / "qvtest.XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return "";
    return pattern;
}

std::string copy_program(const std::string& exe, const std::string& dir)
{
    fs::create_directories(dir);
    fs::path copy = fs::path(dir) / fs::path(exe).filename();
    fs::copy_file(exe, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all, fs::perm_options::add);
    return copy.string();
}

static bool dropped(const char* entry)
{
    return strncmp(entry, "QV_", 3) == 0 || strncmp(entry, "HLE_", 4) == 0 ||
           strncmp(entry, "DISPLAY=", 8) == 0 || strncmp(entry, "WAYLAND_DISPLAY=", 16) == 0;
}

static bool overridden(const char* entry, const std::vector<std::string>& env)
{
    for (const std::string& e : env) {
        size_t eq = e.find('=');
        if (strncmp(entry, e.c_str(), eq + 1) == 0)
            return true;
    }
    return false;
}

ProgramRun run_program(const std::string& exe, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, const std::string& cwd, int timeout_s)
{
    std::vector<std::string> envs;
    for (char** e = environ; *e; e++) {
        if (!dropped(*e) && !overridden(*e, env))
            envs.push_back(*e);
    }
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& e : envs)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argstore = {exe};
    argstore.insert(argstore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argstore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Output goes to files beside the run, so neither stream can fill a pipe and stall it.
    std::string outs = make_scratch_dir();
    std::string out_path = outs + "/stdout";
    std::string err_path = outs + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid;
    int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);

    ProgramRun run{};
    if (rc != 0) {
        run.err = std::string("cannot start ") + exe + ": " + strerror(rc);
        return run;
    }
    int status = 0;
    uint64_t deadline = os_clock_us() + uint64_t(timeout_s) * 1000000u;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            run.finished = true;
            break;
        }
        if (os_clock_us() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        os_sleep_ms(5);
    }
    if (run.finished) {
        run.exited = WIFEXITED(status);
        run.code = run.exited ? WEXITSTATUS(status) : -1;
        run.signalled = WIFSIGNALED(status);
        run.sig = run.signalled ? WTERMSIG(status) : 0;
    }
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    fs::remove_all(outs);
    return run;
}

void write_file(const std::string& path, const std::string& bytes)
{
    fs::path p(path);
    if (p.has_parent_path())
        fs::create_directories(p.parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string with_dir(const std::string& text, const std::string& dir)
{
    std::string out;
    size_t from = 0;
    for (size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", from)) {
        out += text.substr(from, at - from) + dir;
        from = at + 5;
    }
    return out + text.substr(from);
}
