// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/watch/session_display.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <thread>

namespace {

// As long as tarnel-notify waits for a session bus that takes the connection
// and says nothing.
constexpr auto answer_limit = std::chrono::seconds(5);

Display *of(void *display)
{
    return static_cast<Display *>(display);
}

// Xlib's own handler prints and exits in the middle of whatever called it. A
// closed connection is seen before Xlib is called (still_open peeks at the
// socket); if the server closes it while Xlib reads, these only mark it, and
// the watcher ends between two passes all the same.
int quiet_io_error(Display *)
{
    return 0;
}

void mark_closed(Display *, void *closed)
{
    *static_cast<bool *>(closed) = true;
}

bool closed_by_server = false;

// The display opened aside: XOpenDisplay waits for the server's answer
// without a limit. One given up on is closed by the opener when it comes.
struct opening {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool given_up = false;
    Display *display = nullptr;
};

Display *open_within_limit(const std::string &name, bool &timed_out)
{
    auto state = std::make_shared<opening>();
    // The thread starts with the signals blocked that the watcher blocks.
    std::thread([state, name] {
        Display *opened = XOpenDisplay(name.c_str());
        const std::lock_guard<std::mutex> lock(state->mutex);
        if (state->given_up) {
            if (opened)
                XCloseDisplay(opened);
            return;
        }
        state->display = opened;
        state->finished = true;
        state->done.notify_one();
    }).detach();
    std::unique_lock<std::mutex> lock(state->mutex);
    timed_out = !state->done.wait_for(lock, answer_limit, [&] { return state->finished; });
    state->given_up = timed_out;
    return state->display;
}

}  // namespace

session_display::session_display()
{
    const char *name = std::getenv("DISPLAY");
    if (!name || !*name)
        return;
    bool timed_out = false;
    Display *opened = open_within_limit(name, timed_out);
    if (timed_out)
        silent = name;
    if (!opened)
        return;
    XSetIOErrorHandler(quiet_io_error);
    XSetIOErrorExitHandler(opened, mark_closed, &closed_by_server);
    fcntl(ConnectionNumber(opened), F_SETFD, FD_CLOEXEC);
    display = opened;  // no event is selected: only what goes to every client comes
}

session_display::~session_display()
{
    if (display)
        XCloseDisplay(of(display));
}

int session_display::fd() const
{
    return display ? ConnectionNumber(of(display)) : -1;
}

bool session_display::still_open()
{
    if (!display || closed_by_server)
        return false;
    char byte;
    const ssize_t got = recv(fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        return false;
    if (got > 0) {
        // Such as MappingNotify, which every client is sent: read and dropped.
        for (int queued = XEventsQueued(of(display), QueuedAfterReading); queued > 0 && !closed_by_server;
             --queued) {
            XEvent event;
            XNextEvent(of(display), &event);
        }
    }
    return !closed_by_server;
}
