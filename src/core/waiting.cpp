// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/waiting.h"

#include "core/signals.h"
#include "dock/dock.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace {

constexpr int longest_wait = 60;

// A timer that never expires: it is there only so that the kernel cancels it,
// and so wakes the wait, when the real-time clock is set.
void arm_clock_watch(int fd)
{
    itimerspec never{};
    never.it_value.tv_sec = static_cast<std::time_t>(1) << 40;
    timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &never, nullptr);
}

void take_clock_report(int fd)
{
    std::uint64_t expirations = 0;
    // ECANCELED: the clock was set. The next pass reads the new day; the watch
    // is armed again for the next jump.
    if (read(fd, &expirations, sizeof expirations) < 0 && errno == ECANCELED)
        arm_clock_watch(fd);
}

}  // namespace

loop_wait start_waiting()
{
    loop_wait wait{};
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGHUP);
    sigaddset(&handled, SIGALRM);
    sigaddset(&handled, SIGCHLD);
    sigprocmask(SIG_BLOCK, &handled, &wait.open_mask);
    // The mask we started with may block them too (a launcher's mask survives
    // exec): the wait opens them whatever it was.
    sigdelset(&wait.open_mask, SIGHUP);
    sigdelset(&wait.open_mask, SIGALRM);
    sigdelset(&wait.open_mask, SIGCHLD);
    wait.handled = handled;
    wait.clock_fd = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (wait.clock_fd >= 0)
        arm_clock_watch(wait.clock_fd);
    return wait;
}

void wait_for_work(loop_wait &wait)
{
    // Drawing done while a signal was serviced must reach the server, and an
    // event Xlib has already read is not seen by a wait on the socket.
    XFlush(dock.display);
    if (XEventsQueued(dock.display, QueuedAlready) == 0) {
        tzset();
        const timespec timeout{seconds_to_wait(std::time(nullptr)), 0};
        pollfd watched[] = {{ConnectionNumber(dock.display), POLLIN, 0}, {wait.clock_fd, POLLIN, 0}};
        // A signal is handled only in here; it ends the wait with EINTR.
        if (ppoll(watched, 2, &timeout, &wait.open_mask) > 0 && (watched[1].revents & POLLIN))
            take_clock_report(wait.clock_fd);
    }
    // A signal that came after the one that ended the wait is still held:
    // it arrived before this pass as well, so this pass services it.
    const timespec no_wait{};
    for (int number; (number = sigtimedwait(&wait.handled, nullptr, &no_wait)) > 0;)
        handle_signal(number);
}

int seconds_to_wait(std::time_t now)
{
    std::tm midnight{};
    localtime_r(&now, &midnight);
    midnight.tm_mday += 1;
    midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
    midnight.tm_isdst = -1;
    const std::time_t next = std::mktime(&midnight);
    // A zone whose clocks skip midnight may name no such time; the cap then
    // finds the new day.
    if (next == static_cast<std::time_t>(-1) || next <= now)
        return longest_wait;
    // `now` is a whole second and the true time up to one later, so the wait
    // ends at midnight or less than a second after it.
    return static_cast<int>(std::clamp<std::time_t>(next - now, 1, longest_wait));
}
