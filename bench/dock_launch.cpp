// SPDX-License-Identifier: GPL-2.0-or-later
// Exec to mapped window: starts a dock program, waits until the icon window
// named in its WM_HINTS is viewable (the tile is on screen), prints the time
// from just before the exec to that moment in milliseconds, and ends the
// program by its pid.
//
//   dock_launch RES_NAME PROGRAM [ARGS...]
//
// New top-level windows are learnt from the root's CreateNotify events; their
// class and the icon window's state are then asked for every 200 µs, a few
// requests each time, so the watching barely loads the server.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

double now_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

int ignore_errors(Display *, XErrorEvent *)
{
    return 0;  // a window may vanish between two queries
}

Window icon_window_of(Display *display, Window window)
{
    XWMHints *hints = XGetWMHints(display, window);
    if (!hints)
        return 0;
    const Window icon = (hints->flags & IconWindowHint) ? hints->icon_window : 0;
    XFree(hints);
    return icon;
}

bool viewable(Display *display, Window window)
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RES_NAME PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const char *res_name = argv[1];
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "dock_launch: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    const double start = now_ms();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("dock_launch: fork");
        return 1;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        std::perror("dock_launch: exec");
        _exit(127);
    }

    const double give_up = start + 30000;
    std::vector<Window> unnamed;  // top-level windows whose class is not known yet
    Window main_window = 0, icon = 0;
    double mapped = -1;
    while (now_ms() < give_up && waitpid(child, nullptr, WNOHANG) == 0) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == CreateNotify && event.xcreatewindow.parent == root)
                unnamed.push_back(event.xcreatewindow.window);
        }
        for (size_t i = 0; !main_window && i < unnamed.size();) {
            XClassHint hint{};
            if (!XGetClassHint(display, unnamed[i], &hint)) {
                ++i;
                continue;
            }
            if (hint.res_name && std::strcmp(hint.res_name, res_name) == 0)
                main_window = unnamed[i];
            XFree(hint.res_name);
            XFree(hint.res_class);
            unnamed.erase(unnamed.begin() + static_cast<long>(i));
        }
        if (main_window && !icon)
            icon = icon_window_of(display, main_window);
        if (icon && viewable(display, icon)) {
            mapped = now_ms();
            break;
        }
        usleep(200);
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    XCloseDisplay(display);
    if (mapped < 0) {
        std::fprintf(stderr, "dock_launch: %s showed no viewable icon window\n", argv[2]);
        return 1;
    }
    std::printf("%.2f\n", mapped - start);
    return 0;
}
