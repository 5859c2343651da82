// The tests' host services on Windows: CreateProcess with inherited handles for the output files,
// exception codes as crash codes.
#include "tests/support/host.h"

#include <cstdlib>
#include <cstring>
#include <windows.h>

const char HOST_PATH_SEPARATOR = '\\';
const char* const HOST_EMPTY_FILE = "NUL";
const HostCrash HOST_CRASH_SEGV = {0xc0000005ul, "c0000005"};
const HostCrash HOST_CRASH_ILL = {0xc000001dul, "c000001d"};
const char* const HOST_NO_STANDIN_CHOOSER =
    "the disc dialog is the system's common file dialog here, which no script can stand in for";

const char* const HOST_WINDOW_WITHOUT_DISPLAY = nullptr;
const char* const HOST_NO_WINDOW_WITHOUT_DISPLAY =
    "a Windows window needs a display (under wine an X server), so the runs that are not headless "
    "are left out";

// Exit codes with both top bits set are the status codes of exceptions that ended a process.
constexpr DWORD EXCEPTION_STATUS = 0xc0000000;

void env_set(const char* name, const char* value)
{
    // This changes the C library's copy and the process's own environment, which host_environment
    // reads.
    _putenv_s(name, value);
}

void env_unset(const char* name)
{
    // An empty value removes the variable.
    _putenv_s(name, "");
}

int host_pid()
{
    return int(GetCurrentProcessId());
}

std::vector<std::string> host_environment()
{
    std::vector<std::string> out;
    char* block = GetEnvironmentStringsA();
    if (!block)
        return out;
    // The block is a row of NUL-terminated strings closed by an empty one, so a step is the
    // string's length plus its NUL.
    for (const char* e = block; *e; e += strlen(e) + 1) {
        // Entries of the per-drive current folders ("=C:=C:\...") are no variables.
        if (*e != '=')
            out.push_back(e);
    }
    FreeEnvironmentStringsA(block);
    return out;
}

// One argument quoted as the C library's command-line parser reads it back.
static std::string quoted(const std::string& arg)
{
    // An empty argument needs quotes, or it would vanish from the command line. A backslash alone
    // needs none, since it is special only before a quote.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    // For the argument a\"b the one backslash is held back until the quote, then 1 * 2 + 1 = 3
    // backslashes and the quote are written. The parser reads them back as one backslash and a
    // plain quote.
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

static HANDLE inheritable(const std::string& path, bool write)
{
    // The TRUE makes the handle inheritable; without it the child could not use the standard
    // handles named in its start-up data.
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool host_run(const std::string& exe, const std::vector<std::string>& argv,
              const std::vector<std::string>& envs, const std::string& cwd,
              const std::string& out_path, const std::string& err_path, int timeout_s,
              ProgramRun* run, std::string* error)
{
    std::string command;
    for (const std::string& a : argv) {
        if (!command.empty())
            command += ' ';
        command += quoted(a);
    }
    // CreateProcess takes the environment as one block: a NUL after each entry and one more NUL to
    // close it.
    std::string block;
    for (const std::string& e : envs)
        block += e + '\0';
    block += '\0';

    // The files are opened by the test process, so relative output paths count from its own folder
    // and not from cwd.
    HANDLE in = inheritable("NUL", false);
    HANDLE out = inheritable(out_path, true);
    HANDLE err = inheritable(err_path, true);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    BOOL started = CreateProcessA(exe.c_str(), command.data(), nullptr, nullptr, TRUE,
                                  CREATE_NO_WINDOW, block.data(), cwd.c_str(), &si, &pi);
    // The error is read before the handles are closed, as those calls may replace it.
    DWORD start_error = GetLastError();
    // The child has its own inherited handles by now, so the parent's are closed whether or not
    // the start succeeded.
    for (HANDLE h : {in, out, err}) {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    if (!started) {
        *error = "error " + std::to_string(start_error);
        return false;
    }
    CloseHandle(pi.hThread);
    if (WaitForSingleObject(pi.hProcess, DWORD(timeout_s) * 1000) != WAIT_OBJECT_0) {
        // TerminateProcess returns before the process is gone, so a second wait follows; after it
        // the child no longer holds the output files. run stays as the caller passed it, as on
        // POSIX.
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hProcess);
        return true;
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    run->finished = true;
    // 0xc0000005 has both top bits set and counts as a crash with that code; an exit code of 3 has
    // neither and is stored as code 3.
    run->crashed = (code & EXCEPTION_STATUS) == EXCEPTION_STATUS;
    run->exited = !run->crashed;
    run->code = run->exited ? int(code) : -1;
    run->crash_code = run->crashed ? code : 0;
    return true;
}

int64_t host_file_time_us(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    // The file clock counts 100-nanosecond steps.
    uint64_t t = uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
    return int64_t(t / 10);
}

std::string host_unwritable_folder(const std::string& scratch)
{
    // A file in the folder's place: nothing can be created below it.
    std::string path = scratch + "\\not-a-folder";
    // CREATE_ALWAYS replaces a file left by an earlier call, so the function can be called again
    // with the same scratch folder.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    return path;
}
