// SPDX-License-Identifier: GPL-2.0-or-later
// The main loop's wait and the blink timer's stop, called directly. The wait
// must end by the next local midnight in any zone; stopping the timer must
// leave no tick behind that could still draw the highlight.
// GoogleTest first: the X headers define None.
#include <gtest/gtest.h>

#include "base/settings.h"
#include "core/signals.h"
#include "core/waiting.h"
#include "dock/dock.h"
#include "dock/windows.h"

#include "harness/x_harness.h"

#include <signal.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// Sets TZ for one test and puts the old value back.
class zone_switch {
public:
    explicit zone_switch(const char *zone)
    {
        if (const char *tz = std::getenv("TZ"))
            saved = tz;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~zone_switch()
    {
        if (saved)
            setenv("TZ", saved->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    zone_switch(const zone_switch &) = delete;
    zone_switch &operator=(const zone_switch &) = delete;

private:
    std::optional<std::string> saved;
};

std::time_t local_time(int year, int month, int day, int hour, int minute, int second)
{
    std::tm date{};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_hour = hour;
    date.tm_min = minute;
    date.tm_sec = second;
    date.tm_isdst = -1;
    return std::mktime(&date);
}

}  // namespace

TEST(loop_wait, ends_by_the_next_local_midnight_and_lasts_a_minute_at_most)
{
    struct {
        const char *zone;
        int year, month, day, hour, minute, second;
        int seconds;
    } cases[] = {
        {"Europe/Berlin", 2026, 3, 4, 10, 0, 0, 60},
        {"Europe/Berlin", 2026, 3, 4, 0, 0, 0, 60},    // the day has just begun
        {"Europe/Berlin", 2026, 3, 4, 23, 59, 0, 60},  // a minute to go
        {"Europe/Berlin", 2026, 3, 4, 23, 59, 1, 59},
        {"Europe/Berlin", 2026, 3, 4, 23, 59, 59, 1},
        {"Europe/Berlin", 2026, 12, 31, 23, 59, 50, 10},  // into a new year
        {"Europe/Berlin", 2026, 3, 28, 23, 59, 30, 30},   // the clocks go forward at two
        {"Asia/Kolkata", 2026, 3, 4, 23, 59, 50, 10},     // half an hour off UTC
        // Cuba moves its clocks at midnight: the 8th of March 2026 begins at
        // one o'clock, the 1st of November 2026 twice, at the first midnight.
        {"America/Havana", 2026, 3, 7, 23, 59, 30, 30},
        {"America/Havana", 2026, 10, 31, 23, 59, 30, 30},
    };
    for (const auto &c : cases) {
        zone_switch zone(c.zone);
        const std::time_t now = local_time(c.year, c.month, c.day, c.hour, c.minute, c.second);
        EXPECT_EQ(seconds_to_wait(now), c.seconds)
            << c.zone << " " << c.day << "." << c.month << "." << c.year << " " << c.hour << ":" << c.minute
            << ":" << c.second;
    }
}

TEST(loop_wait, the_zone_data_the_cases_rely_on_is_there)
{
    // Without it every zone is UTC and the clock-change cases prove nothing.
    zone_switch zone("America/Havana");
    std::tm date{};
    const std::time_t one_oclock = local_time(2026, 3, 8, 1, 0, 0);
    localtime_r(&one_oclock, &date);
    EXPECT_EQ(date.tm_isdst, 1) << "no America/Havana zone data";
    EXPECT_EQ(one_oclock - local_time(2026, 3, 7, 23, 0, 0), 3600);
}

// The tile on a private server, in the text style, with the timer stopped
// and SIGALRM handled as the program handles it.
class blink_timer : public testing::Test {
protected:
    void SetUp() override
    {
        dock.display = XOpenDisplay(server.display_name().c_str());
        ASSERT_NE(dock.display, nullptr);
        dock.screen = DefaultScreen(dock.display);
        dock.colormap = DefaultColormap(dock.display, dock.screen);
        dock.gc = XCreateGC(dock.display, RootWindow(dock.display, dock.screen), 0, nullptr);
        settings.interface_style = ui_style::text;
        settings.bgcolor = "#6bc739";
        settings.fontcolor = "black";
        settings.hicolor = "red";
        create_dock();
        ASSERT_TRUE(install_signal_handlers());
        alarm_pending = 0;
    }

    void TearDown() override
    {
        stop_blinking();
        sigprocmask(SIG_SETMASK, &old_mask, nullptr);
        alarm_pending = 0;
        XFreeGC(dock.display, dock.gc);  // its record lives in the client
        XCloseDisplay(dock.display);
        dock = {};
        settings = {};
    }

    // As in the main loop, outside its wait.
    void block_alarm()
    {
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        sigprocmask(SIG_BLOCK, &alarm, &old_mask);
    }

    static bool alarm_held()
    {
        sigset_t held;
        sigpending(&held);
        return sigismember(&held, SIGALRM) == 1;
    }

    harness::xvfb_server server;
    sigset_t old_mask{};
};

TEST_F(blink_timer, stopping_drops_a_tick_already_recorded)
{
    start_blinking();
    ASSERT_TRUE(blink_timer_armed());
    alarm_pending = 1;  // a tick the next pass would draw
    stop_blinking();
    EXPECT_FALSE(blink_timer_armed());
    EXPECT_EQ(alarm_pending, 0);
}

TEST_F(blink_timer, reads_armed_while_a_tick_is_held_and_stopping_drops_it)
{
    block_alarm();
    start_blinking();
    ASSERT_TRUE(harness::wait_until(alarm_held)) << "the first tick comes 250 ms after the start";
    // Until the tick is taken the kernel leaves the timer expired; it still runs.
    EXPECT_TRUE(blink_timer_armed());
    stop_blinking();
    EXPECT_FALSE(alarm_held());
    // Let in whatever is still held, as the wait does.
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    EXPECT_EQ(alarm_pending, 0);
    EXPECT_FALSE(blink_timer_armed());
}
