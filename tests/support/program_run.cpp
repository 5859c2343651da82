/*
 * Runs an executable as a child process under a filtered environment and hands back its result and
 * output as strings. A run builds the environment and argument list, sends both streams to files
 * in a fresh scratch folder, reads them back once the host call returns and then removes the
 * folder. The remaining functions prepare such a run or its expected texts: they copy the program,
 * write and read files, and fill in paths.
 */
#include "tests/support/program_run.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/os.h"
#include "tests/support/host.h"

namespace fs = std::filesystem;

// Returns an empty string when there is no temporary folder or when all 100 attempts fail, so a
// caller has to check for that.
std::string make_scratch_dir()
{
    // Shared by all threads of the process, so two calls in the same microsecond still get
    // different names.
    static std::atomic<unsigned> count;
    std::error_code err;
    fs::path base = fs::temp_directory_path(err);
    if (err)
        return "";
    // The process id, a counter and the clock: unique among parallel tests and earlier runs.
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string name = "qvtest." + std::to_string(host_pid()) + "." +
                           std::to_string(count++) + "." + std::to_string(os_clock_us() % 1000000);
        fs::path dir = base / name;
        // An existing folder makes this return false without an error, so a name clash moves on to
        // the next counter value and never shares a folder.
        if (fs::create_directory(dir, err))
            return dir.string();
    }
    return "";
}

// These filesystem calls take no error code, so a failure throws. An older copy of the same name
// is overwritten.
std::string copy_program(const std::string& exe, const std::string& dir)
{
    fs::create_directories(dir);
    fs::path copy = fs::path(dir) / fs::path(exe).filename();
    fs::copy_file(exe, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all, fs::perm_options::add);
    return copy.string();
}

static bool dropped(const std::string& entry)
{
    return entry.rfind("QV_", 0) == 0 || entry.rfind("HLE_", 0) == 0 ||
           entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0;
}

// Compares up to and including the '=', so "PATH=/x" overrides "PATH=/bin" but leaves
// "PATHEXT=.exe" alone. Each entry of env must contain an '='.
static bool overridden(const std::string& entry, const std::vector<std::string>& env)
{
    for (const std::string& e : env) {
        size_t eq = e.find('=');
        if (entry.compare(0, eq + 1, e, 0, eq + 1) == 0)
            return true;
    }
    return false;
}

ProgramRun run_program(const std::string& exe, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, const std::string& cwd, int timeout_s)
{
    std::vector<std::string> envs;
    for (const std::string& e : host_environment()) {
        if (!dropped(e) && !overridden(e, env))
            envs.push_back(e);
    }
    // Added after the filter, so a caller can still set a QV_ or DISPLAY variable that would be
    // dropped if inherited.
    envs.insert(envs.end(), env.begin(), env.end());
    // The program name comes first, as argv[0], ahead of the caller's arguments.
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), args.begin(), args.end());

    // Output goes to files beside the run, so neither stream can fill a pipe and stall it.
    ProgramRun run{};
    std::string outs = make_scratch_dir();
    std::string out_path = (fs::path(outs) / "stdout").string();
    std::string err_path = (fs::path(outs) / "stderr").string();
    std::string error;
    if (host_run(exe, argv, envs, cwd, out_path, err_path, timeout_s, &run, &error)) {
        run.out = read_file(out_path);
        run.err = read_file(err_path);
    } else {
        // A program that could not be started reports the reason through err, where a test already
        // looks for messages.
        run.err = "cannot start " + exe + ": " + error;
    }
    // A helper process that the host started for the program may still hold the files open
    // (wine's services inherit them); they are then left behind.
    std::error_code ignored;
    fs::remove_all(outs, ignored);
    return run;
}

void write_file(const std::string& path, const std::string& bytes)
{
    fs::path p(path);
    if (p.has_parent_path())
        fs::create_directories(p.parent_path());
    // Binary mode keeps line ends and other bytes unchanged on every host.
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
    // The search resumes in text after each placeholder, 5 characters on, so a "{dir}" inside dir
    // itself is not expanded again. For "a{dir}/b" the match is at 1 and the rest is taken from 6.
    for (size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", from)) {
        out += text.substr(from, at - from) + dir;
        from = at + 5;
    }
    out += text.substr(from);
    // Runs on the finished string, so slashes that came in with dir are converted too.
    for (char& c : out) {
        if (c == '/')
            c = HOST_PATH_SEPARATOR;
    }
    return out;
}

std::string text_tail(const std::string& text, size_t n)
{
    return text.substr(text.size() > n ? text.size() - n : 0);
}
