// SPDX-License-Identifier: GPL-2.0-or-later
#include "harness/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "harness/spawn.h"
#include "harness/wait.h"

#ifndef XVFB_PATH
#define XVFB_PATH "Xvfb"
#endif

namespace harness {

namespace {

// Reads the display number line; empty when the timeout passes or the pipe closes first.
std::string read_display_line(int fd, std::chrono::milliseconds timeout)
{
    // One deadline covers all rounds of the loop, so a line that arrives in pieces cannot stretch
    // the wait beyond timeout.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        // The cast drops fractions, so less than a full millisecond left counts as timed out; poll
        // never gets a negative timeout, which would wait without end.
        if (left.count() <= 0)
            return "";
        pollfd ready{fd, POLLIN, 0};
        int n = poll(&ready, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return "";
        char buffer[32];
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return "";
        line.append(buffer, static_cast<size_t>(got));
    }
    return line.substr(0, line.find('\n'));
}

}  // namespace

xvfb_server::xvfb_server(const xvfb_options &options) : log_dir(std::make_unique<temp_dir>("tarnel-xvfb"))
{
    int display_pipe[2];
    if (pipe2(display_pipe, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    auto log_path = log_dir->file("xvfb.log");

    // With the default options the screen argument becomes 640x480x24. Xvfb writes the display
    // number it picked to the -displayfd descriptor, and -noreset keeps it from resetting when its
    // last client disconnects.
    std::vector<std::string> args{XVFB_PATH,
                                  "-displayfd",
                                  std::to_string(display_pipe[1]),
                                  "-nolisten",
                                  "tcp",
                                  "-screen",
                                  "0",
                                  std::to_string(options.width) + "x" + std::to_string(options.height) + "x" +
                                      std::to_string(options.depth),
                                  "-noreset"};
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
    int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (log_fd < 0 || null_fd < 0)
        throw std::system_error(errno, std::generic_category(), "Xvfb log");
    // The write end must survive exec: it is the one descriptor that loses close-on-exec.
    process_id = spawn({.argv = std::move(args),
                        .env = std::nullopt,
                        .stdin_fd = null_fd,
                        .stdout_fd = log_fd,
                        .stderr_fd = log_fd,
                        .keep_open_fd = display_pipe[1]})
                     .pid;
    // The parent must drop its copy of the write end, or a server that dies early would never show
    // as end of file and the read would last the whole timeout.
    close(display_pipe[1]);
    close(log_fd);
    close(null_fd);
    // A failed exec closes the pipe without a display; the read below reports it with the log.
    std::string line = read_display_line(display_pipe[0], options.start_timeout);
    close(display_pipe[0]);
    try {
        // An empty line, the result of a timeout or an early close, makes stoi throw, so both
        // failures reach the handler below.
        number = std::stoi(line);
    } catch (const std::exception &) {
        // The destructor does not run for an object whose constructor throws, so the child is
        // ended and reaped here.
        stop();
        throw std::runtime_error("Xvfb did not report a display; its log:\n" + read_file(log_path));
    }
    name = ":" + std::to_string(number);
}

xvfb_server::~xvfb_server()
{
    stop();
}

void xvfb_server::stop()
{
    // Zero or -1 would make kill address more than one process; the reset to -1 below also turns a
    // second call into a no-op.
    if (process_id <= 0)
        return;
    kill(process_id, SIGTERM);
    // waitpid with WNOHANG returns 0 while the child still runs and its pid once it has been
    // reaped.
    bool reaped = wait_until([this] { return waitpid(process_id, nullptr, WNOHANG) == process_id; },
                             std::chrono::seconds(5), std::chrono::milliseconds(2));
    if (!reaped) {
        // SIGKILL cannot be caught or ignored, which is why the waitpid after it may block.
        kill(process_id, SIGKILL);
        waitpid(process_id, nullptr, 0);
    }
    process_id = -1;
}

}  // namespace harness
