// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/main_loop.h"

#include "base/fatal.h"
#include "base/settings.h"
#include "core/command_line.h"
#include "core/message.h"
#include "core/signals.h"
#include "core/waiting.h"
#include "data/birthday_list.h"
#include "data/data_file.h"
#include "dock/dock.h"
#include "dock/rows.h"
#include "dock/windows.h"

#include <ctime>

int last_day = 0;
int today_count = 0;

namespace {

constexpr int row_height = 16;

void left_click(int y, int month, int year)
{
    if (blink_timer_armed()) {
        stop_blinking();
        return;
    }
    const int row = y / row_height;
    if (row < 0 || row > 3 || !display_slots[row])
        return;
    show_birthday_message(*display_slots[row], last_day, month, year);
}

void right_click()
{
    if (settings.interface_style != ui_style::graphical)
        return;
    settings.backlight = !settings.backlight;
    // The redraw puts up the skin that the backlight now selects.
    redraw_rows(nullptr);
}

}  // namespace

std::tm local_time_now()
{
    // localtime_r, unlike localtime, need not look at the zone again by itself.
    tzset();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

void refresh_day(int day, int month)
{
    seek_upcoming(day, month);
    fill_slots(display_slots.data(), 4);
    redraw_rows(nullptr);
    today_count = count_birthdays_on(day, month);
    // A refresh never stops a running timer, even on a day without birthdays.
    if (today_count > 0)
        start_blinking();
    last_day = day;
}

void handle_event(const XEvent &event, int month, int year)
{
    switch (event.type) {
    case ButtonPress:
        if (event.xbutton.button == Button1)
            left_click(event.xbutton.y, month, year);
        else if (event.xbutton.button == Button3)
            right_click();
        break;
    case Expose: {
        // Each exposure repaints its own rectangle; the count that follows is not looked at.
        const XRectangle area{static_cast<short>(event.xexpose.x), static_cast<short>(event.xexpose.y),
                              static_cast<unsigned short>(event.xexpose.width),
                              static_cast<unsigned short>(event.xexpose.height)};
        redraw_rows(&area);
        break;
    }
    default:
        break;
    }
}

int run_tarnel(int argc, char **argv)
{
    fatal_on_out_of_memory();
    settings.data_path[0] = '\0';
    read_command_line(argc, argv);
    dock.colormap = DefaultColormap(dock.display, dock.screen);
    dock.gc = XCreateGC(dock.display, RootWindow(dock.display, dock.screen), 0, nullptr);
    // Every later step draws with this context, so there is no going on without it.
    if (!dock.gc)
        fatal("Couldn't create window GC\n");
    const Window main_window = create_dock();
    if (settings.data_path[0] == '\0')
        default_data_path();
    XMapWindow(dock.display, main_window);
    XFlush(dock.display);
    if (!install_signal_handlers())
        return 1;
    load_data_file();

    loop_wait wait = start_waiting();
    for (;;) {
        service_signals();
        const std::tm local = local_time_now();
        if (local.tm_mday != last_day)
            refresh_day(local.tm_mday, local.tm_mon + 1);
        while (XPending(dock.display) > 0) {
            XEvent event;
            XNextEvent(dock.display, &event);
            handle_event(event, local.tm_mon + 1, local.tm_year + 1900);
        }
        wait_for_work(wait);
    }
}
