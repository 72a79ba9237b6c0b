// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/signals.h"

#include "base/settings.h"
#include "core/main_loop.h"
#include "data/birthday_list.h"
#include "data/data_file.h"
#include "dock/colors.h"
#include "dock/dock.h"
#include "dock/rows.h"

#include <cstdio>
#include <ctime>
#include <sys/time.h>
#include <sys/wait.h>

volatile sig_atomic_t hangup_pending = 0;
volatile sig_atomic_t alarm_pending = 0;
volatile sig_atomic_t child_pending = 0;
int blink_phase = 0;

namespace {

void reload_data_file(unsigned long, unsigned long)
{
    std::fputs("Caught SIGHUP. Reloading datafile...\n", stderr);
    load_data_file();
    const std::tm local = local_time_now();
    seek_upcoming(local.tm_mday, local.tm_mon + 1);
    // The clear left the slots dangling; refill them before anything reads them.
    fill_slots(display_slots.data(), 4);
    last_day = 0;
    redraw_rows(nullptr);
}

void blink_tick(unsigned long font_pixel, unsigned long highlight_pixel)
{
    XSetForeground(dock.display, dock.gc, blink_phase % 2 == 0 ? highlight_pixel : font_pixel);
    for (int row = 0; row < today_count && row < 4; ++row)
        draw_row(row);
    blink_phase ^= 1;
}

void reap_children(unsigned long, unsigned long)
{
    // Several pop-ups may have ended since the last pass: one SIGCHLD for all.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

struct signal_work {
    volatile sig_atomic_t *pending;
    void (*work)(unsigned long font_pixel, unsigned long highlight_pixel);
};

void set_timer(long microseconds)
{
    itimerval timer{};
    timer.it_interval.tv_usec = microseconds;
    timer.it_value.tv_usec = microseconds;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace

void handle_signal(int signal_number)
{
    switch (signal_number) {
    case SIGHUP:
        hangup_pending = 1;
        break;
    case SIGALRM:
        alarm_pending = 1;
        break;
    case SIGCHLD:
        child_pending = 1;
        break;
    default:
        break;
    }
}

bool install_signal_handlers()
{
    struct handled {
        int number;
        const char *failure;
    };
    static const handled signals[] = {
        {SIGHUP, "Couldn't set signal handler for SIGHUP\n"},
        {SIGALRM, "Couldn't set signal handler for SIGALRM\n"},
        {SIGCHLD, "Couldn't set signal handler for SIGCHLD\n"},
    };
    struct sigaction action {};
    action.sa_handler = handle_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const handled &signal : signals) {
        if (sigaction(signal.number, &action, nullptr) != 0) {
            std::fputs(signal.failure, stderr);
            return false;
        }
    }
    return true;
}

void service_signals()
{
    static const signal_work signals[] = {
        {&hangup_pending, reload_data_file},
        {&alarm_pending, blink_tick},
        {&child_pending, reap_children},
    };
    for (const signal_work &signal : signals) {
        if (!*signal.pending)
            continue;
        // Cleared first, so a signal that arrives during the work is serviced next pass.
        *signal.pending = 0;
        const XColor font = named_color(settings.fontcolor);
        const XColor highlight = named_color(settings.hicolor);
        signal.work(font.pixel, highlight.pixel);
        release_color(font);
        release_color(highlight);
    }
}

void start_blinking()
{
    set_timer(250000);
}

void stop_blinking()
{
    set_timer(0);
    // A tick recorded before the timer stopped, or held by the kernel for the
    // next wait, would draw today's rows in the highlight colour after this
    // redraw, and they would stay so until the next one.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    const timespec no_wait{};
    sigtimedwait(&alarm, nullptr, &no_wait);
    alarm_pending = 0;
    redraw_rows(nullptr);
}

bool blink_timer_armed()
{
    itimerval timer{};
    getitimer(ITIMER_REAL, &timer);
    // The kernel sets the next expiry only once the last tick is taken, and
    // the loop takes ticks only in its wait: during a long pass the timer
    // reads as expired. Its interval says that it still runs.
    return timer.it_value.tv_sec != 0 || timer.it_value.tv_usec != 0 || timer.it_interval.tv_sec != 0 ||
           timer.it_interval.tv_usec != 0;
}
