// Linux desktop services: the desktop's standard file chooser (zenity, started with posix_spawnp
// and an argument vector, never through a shell) and SDL2's simple message box.
#include "platform/plat_desktop.h"

#include <SDL.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// Helpers.

static bool env_set(const char* name)
{
    const char* value = getenv(name);
    return value && *value;
}

// The chooser's spelling of a filter row: "label | glob glob".
static std::string chooser_filter(const PlatFileFilter& filter)
{
    std::string globs = filter.patterns ? filter.patterns : "*";
    std::replace(globs.begin(), globs.end(), ';', ' ');
    return std::string("--file-filter=") + filter.label + " | " + globs;
}

// Runs the chooser with its output on a pipe; false when it could not be started.
static bool run_chooser(const std::vector<std::string>& args, std::string* out, int* status)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    // The toolkit's warnings would only clutter our log.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (rc != 0) {
        close(pipe_fds[0]);
        return false;
    }
    char buf[4096];
    for (;;) {
        ssize_t n = read(pipe_fds[0], buf, sizeof buf);
        if (n > 0)
            out->append(buf, size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(pipe_fds[0]);
    while (waitpid(pid, status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Desktop services.

bool plat_desktop_present()
{
    return env_set("DISPLAY") || env_set("WAYLAND_DISPLAY");
}

PlatPick plat_pick_file(const char* title, const PlatFileFilter* filters, int nfilters,
                        std::string* path)
{
    if (!plat_desktop_present())
        return PICK_UNAVAILABLE;
    // Without --save the chooser only accepts a file that exists.
    std::vector<std::string> args = {"zenity", "--file-selection", std::string("--title=") + title};
    for (int i = 0; i < nfilters; i++)
        args.push_back(chooser_filter(filters[i]));
    std::string out;
    int status = 0;
    if (!run_chooser(args, &out, &status) || !WIFEXITED(status))
        return PICK_UNAVAILABLE;
    // The chooser answers 1 for cancel and for a closed dialog, other codes for its own failures.
    if (WEXITSTATUS(status) == 1)
        return PICK_CANCELLED;
    if (WEXITSTATUS(status) != 0)
        return PICK_UNAVAILABLE;
    out = out.substr(0, out.find('\n'));
    if (out.empty())
        return PICK_CANCELLED;
    *path = out;
    return PICK_CHOSEN;
}

bool plat_error_box(const char* caption, const char* text)
{
    // Without a display SDL could only fail, after probing every video backend.
    if (!plat_desktop_present())
        return false;
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, nullptr) == 0;
}

void plat_wait_cursor()
{
    // Nothing of this program is on screen while the dialog's choice is imported (the chooser is
    // another process and the window opens later), so there is no cursor of ours to change.
}
