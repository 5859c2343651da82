/*
 * Forks and executes a program with no arguments, collecting both of its output streams through
 * one pipe. The parent drains the pipe until end of file, kills the child if the deadline passes,
 * and then reaps it for the exit code.
 */
#include "tests/support/run_program.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

int run_program(const char* path, std::initializer_list<const char*> env, std::string* output,
                int timeout_s)
{
    std::vector<std::string> entries(env.begin(), env.end());
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return -1;
    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // putenv keeps the pointer it is given, so the strings in entries must stay alive until
        // execl.
        for (std::string& e : entries)
            putenv(e.data());
        dup2(pipe_fds[1], 1);
        dup2(pipe_fds[1], 2);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        execl(path, path, static_cast<char*>(nullptr));
        // Reached only when execl fails; the caller then sees exit code 127. _exit skips the exit
        // handlers and stream buffers inherited from the test.
        _exit(127);
    }
    // The parent must drop its own write end, or read would never report end of file.
    close(pipe_fds[1]);
    output->clear();
    time_t deadline = time(nullptr) + timeout_s;
    bool killed = false;
    for (;;) {
        pollfd p{pipe_fds[0], POLLIN, 0};
        // Wakes at least every 200 ms, so the deadline is checked even when the program prints
        // nothing.
        int ready = poll(&p, 1, 200);
        if (ready > 0) {
            char buf[4096];
            ssize_t n = read(pipe_fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            output->append(buf, size_t(n));
        }
        if (!killed && time(nullptr) > deadline) {
            kill(child, SIGKILL);
            killed = true;
        }
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (killed || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
