// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/watch/session_display.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>

namespace {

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

}  // namespace

session_display::session_display()
{
    const char *name = std::getenv("DISPLAY");
    if (!name || !*name)
        return;
    Display *opened = XOpenDisplay(name);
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
