// SPDX-License-Identifier: GPL-2.0-or-later
#include "harness/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace harness {

namespace {

// Forks and executes a program, and tells the caller whether the exec worked. The vectors that
// pointers builds are ready before fork, so the child only has to set up its descriptors and
// signal mask and call exec. A close-on-exec pipe carries the outcome: a successful exec closes it
// without a byte, while a failed one makes the child send its errno through write_all and exit.
// The parent blocks on that pipe, so spawn returns only when the outcome is known.
std::vector<char *> pointers(std::vector<std::string> &texts)
{
    std::vector<char *> result;
    for (auto &text : texts)
        result.push_back(text.data());
    // exec finds the end of the list by this null pointer.
    result.push_back(nullptr);
    return result;
}

void write_all(int fd, const void *data, size_t size)
{
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
}

}  // namespace

spawned spawn(const spawn_request &request)
{
    // Everything the child needs is built before fork.
    std::vector<std::string> argv_text = request.argv;
    // The pointers lead into argv_text, which must stay alive and unchanged until exec.
    std::vector<char *> argv = pointers(argv_text);
    std::vector<std::string> env_text = request.env.value_or(std::vector<std::string>{});
    std::vector<char *> envp = pointers(env_text);
    // Closed by a successful exec, so the read below ends at once.
    int exec_error[2];
    if (pipe2(exec_error, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "exec error pipe");
    pid_t parent = getpid();
    sigset_t start_mask;
    sigemptyset(&start_mask);
    for (int number : request.blocked_signals)
        sigaddset(&start_mask, number);

    spawned child;
    child.pid = fork();
    if (child.pid < 0) {
        int error = errno;
        close(exec_error[0]);
        close(exec_error[1]);
        throw std::system_error(error, std::generic_category(), "fork");
    }
    if (child.pid == 0) {
        // A crashed or killed test must not leave the program running.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would ever come; a changed
        // parent pid reveals that.
        if (getppid() != parent)
            _exit(127);
        // dup2 leaves close-on-exec off on the new descriptor, so the three streams survive exec
        // even if the originals would not.
        dup2(request.stdin_fd, 0);
        dup2(request.stdout_fd, 1);
        dup2(request.stderr_fd, 2);
        if (request.keep_open_fd >= 0)
            fcntl(request.keep_open_fd, F_SETFD, 0);
        // Replaces the mask inherited from the test, so nothing the test blocks leaks into the
        // program.
        sigprocmask(SIG_SETMASK, &start_mask, nullptr);
        if (request.env)
            execve(argv[0], argv.data(), envp.data());
        else
            execvp(argv[0], argv.data());
        // Saved at once, since write may change errno. _exit then skips the exit handlers and
        // stream buffers copied from the test.
        int error = errno;
        write_all(exec_error[1], &error, sizeof error);
        _exit(127);
    }
    // While the parent held a write end, the read below would never see the end of the pipe after
    // a successful exec.
    close(exec_error[1]);
    ssize_t got;
    do
        got = read(exec_error[0], &child.exec_error, sizeof child.exec_error);
    while (got < 0 && errno == EINTR);
    close(exec_error[0]);
    // No bytes means that the exec closed the pipe, so the program is running.
    if (got <= 0)
        child.exec_error = 0;
    return child;
}

}  // namespace harness
