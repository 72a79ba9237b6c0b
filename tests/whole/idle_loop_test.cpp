// SPDX-License-Identifier: GPL-2.0-or-later
// The main loop sleeps until there is work. These tests let the tile fall
// asleep in its wait (at least a minute long with nothing to do) and check
// that a signal, an X event, midnight and ending message windows each wake it
// at once: every expectation has a timeout far below that minute.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "whole/dock_session.h"

using namespace dock_session;
using namespace harness;
using std::chrono::steady_clock;

namespace {

using message = std::vector<std::string>;

const std::string caught = "Caught SIGHUP. Reloading datafile...";

message xmessage(const std::string &text)
{
    return {"-center", text};
}

std::string proc_file(pid_t pid, const char *name)
{
    return read_file("/proc/" + std::to_string(pid) + "/" + name);
}

// Blocked in the loop's wait; a reply from the server is waited for in poll,
// not ppoll.
bool asleep_in_wait(pid_t pid)
{
    std::istringstream syscall(proc_file(pid, "syscall"));
    long number = -1;
    return syscall >> number && number == SYS_ppoll;
}

bool wait_until_asleep(pid_t pid)
{
    return wait_until([&] { return asleep_in_wait(pid); });
}

// A field of /proc/PID/status, such as "SigBlk", as written there.
std::string status_field(pid_t pid, const std::string &name)
{
    std::istringstream status(proc_file(pid, "status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name + ":", 0) == 0) {
            std::istringstream value(line.substr(name.size() + 1));
            std::string word;
            value >> word;
            return word;
        }
    return "";
}

// How often the process has gone to sleep so far. Being preempted is not
// counted, so a sleeping process adds nothing, however loaded the machine.
long sleeps_of(pid_t pid)
{
    return std::stol(status_field(pid, "voluntary_ctxt_switches"));
}

long sleeps_over(pid_t pid, std::chrono::milliseconds interval)
{
    const long before = sleeps_of(pid);
    const auto end = steady_clock::now() + interval;
    wait_until([&] { return steady_clock::now() >= end; }, interval + 1s);
    return sleeps_of(pid) - before;
}

bool row_0_highlighted(const row_colours &rows)
{
    return rows[0] == row_colour::highlight;
}

bool row_0_in_font(const row_colours &rows)
{
    return rows[0] == row_colour::font;
}

}  // namespace

TEST(whole_idle_loop, an_idle_tile_sleeps_instead_of_waking_every_10_ms)
{
    session run({"2026-03-04 10:00:00", "10.3.1980 Bob\n1.1.2000 Amy\n"});
    ASSERT_TRUE(run.wait_for_font_rows(2));
    ASSERT_TRUE(wait_until_asleep(run.pid()));
    // A loop that polled every 10 ms would sleep about 200 times in 2 s.
    EXPECT_LE(sleeps_over(run.pid(), 2s), 5);
    EXPECT_TRUE(asleep_in_wait(run.pid()));
}

TEST(whole_idle_loop, a_sighup_to_a_sleeping_tile_reloads_at_once_and_its_blink_starts_and_stops)
{
    session run({"2026-03-04 10:00:00", "10.3.1980 Bob\n"});
    ASSERT_TRUE(run.wait_for_font_rows(1));
    ASSERT_TRUE(wait_until_asleep(run.pid()));

    run.write_data("4.3.1990 Ada\n10.3.1980 Bob\n");
    ASSERT_TRUE(run.program().send_signal(SIGHUP));
    ASSERT_TRUE(run.program().wait_for_output(output_stream::standard_output, "Loaded 2 birthdays\n"));
    EXPECT_EQ(run.program().stderr_bytes(), caught + "\n");
    // Ada's birthday is today: her row blinks, one colour after the other.
    ASSERT_TRUE(run.wait_for_rows(row_0_highlighted));
    ASSERT_TRUE(run.wait_for_rows(row_0_in_font));
    ASSERT_TRUE(run.wait_for_rows(row_0_highlighted));

    run.click_row(1);  // stops the blinking, opens nothing
    EXPECT_EQ(run.click_for_message(0), xmessage("Ada\nhas a birthday today! The lucky person turned 36."));
    ASSERT_TRUE(wait_until([&] { return children_of(run.pid()).empty(); }));
    for (const auto &sample : run.watch(800ms))
        ASSERT_EQ(sample.rows[0], row_colour::font) << "nothing blinks once stopped";
    // Stopped, the timer wakes the tile no more: it would for 4 ticks a second.
    ASSERT_TRUE(wait_until_asleep(run.pid()));
    EXPECT_LE(sleeps_over(run.pid(), 1500ms), 5);
    EXPECT_EQ(run.messages().size(), 1u);
}

// A pass that handles many events lasts longer than a blink period, so a tick
// comes while it runs, held for the next wait. The click at its end must drop
// that tick, or the tick redraws the row in the highlight colour after the
// stop, and there it stays. While held, the tick leaves the
// timer reading as expired, but the click must still see it armed.
TEST(whole_idle_loop, a_click_at_the_end_of_a_long_pass_stops_the_blinking_for_good)
{
    session run({"2026-03-04 10:00:00", "4.3.1990 Ada\n10.3.1980 Bob\n"});
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 0) {
            ASSERT_TRUE(run.program().send_signal(SIGHUP));  // the reload starts the blinking again
        }
        // Just after a tick in the font colour, so the tick held during the
        // long pass, the one after the next, would draw the highlight.
        ASSERT_TRUE(run.wait_for_rows(row_0_highlighted));
        ASSERT_TRUE(run.wait_for_rows(row_0_in_font));
        // Stopped, the program finds all the events waiting: one pass takes them all.
        ASSERT_TRUE(run.program().send_signal(SIGSTOP));
        XEvent expose{};
        expose.xexpose.type = Expose;
        expose.xexpose.window = run.window();
        expose.xexpose.width = 64;
        expose.xexpose.height = 64;
        for (int i = 0; i < 5000; ++i)
            XSendEvent(run.x(), run.window(), False, ExposureMask, &expose);
        run.click_row(1);  // stops the blinking
        ASSERT_TRUE(run.program().send_signal(SIGCONT));
        // Handled after the stop, so once its message is there the stop is done.
        ASSERT_EQ(run.click_for_message(0),
                  xmessage("Ada\nhas a birthday today! The lucky person turned 36."));
        for (const auto &sample : run.watch(600ms))
            ASSERT_EQ(sample.rows[0], row_colour::font);
    }
    EXPECT_EQ(run.messages().size(), 4u) << "the clicks that stopped the blinking opened nothing";
}

TEST(whole_idle_loop, a_burst_of_signals_during_a_long_wait_is_serviced_to_the_last)
{
    session run({"2026-03-04 10:00:00", "10.3.1980 Bob\n"});
    ASSERT_TRUE(run.wait_for_font_rows(1));
    ASSERT_TRUE(wait_until_asleep(run.pid()));

    const int kinds[] = {SIGALRM, SIGCHLD, SIGHUP};
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(kill(run.pid(), kinds[i % 3]), 0) << "signal " << i;
    // The last SIGHUP comes after the file changed: some reload reads it.
    run.write_data("10.3.1980 Bob\n1.1.2000 Amy\n");
    ASSERT_TRUE(run.program().send_signal(SIGHUP));

    int reloads = 0;
    EXPECT_TRUE(wait_until([&] {
        const std::string out = run.program().stdout_bytes();
        reloads = count_lines(run.program().stderr_bytes(), caught);
        return count_lines(out, "Loaded 1 birthdays") + count_lines(out, "Loaded 2 birthdays") ==
                   reloads + 1 &&
               out.ends_with("Loaded 2 birthdays\n");
    })) << run.program().stdout_bytes();
    EXPECT_GE(reloads, 1);
    EXPECT_TRUE(run.wait_for_font_rows(2));
    EXPECT_EQ(run.click_for_message(1),
              xmessage("Amy\nhas a birthday in 303 days on January 1\nand will turn 27 then."));
    EXPECT_TRUE(wait_until_asleep(run.pid())) << "back to sleep after the burst";
    EXPECT_TRUE(run.program().running());
}

TEST(whole_idle_loop, an_expose_and_a_click_that_reach_a_sleeping_tile_together_are_both_handled)
{
    session run({"2026-03-04 10:00:00", "10.3.1980 Bob\n1.1.2000 Amy\n"});
    ASSERT_TRUE(run.wait_for_font_rows(2));
    ASSERT_TRUE(wait_until_asleep(run.pid()));

    // The clear wipes the rows; only the program's answer to the Expose brings them back.
    force_expose(run.x(), run.window());
    run.click_row(1);
    EXPECT_TRUE(run.wait_for_font_rows(2));
    ASSERT_TRUE(run.wait_for_messages(1));
    EXPECT_EQ(run.messages()[0],
              xmessage("Amy\nhas a birthday in 303 days on January 1\nand will turn 27 then."));
    EXPECT_TRUE(wait_until_asleep(run.pid()));
}

TEST(whole_idle_loop, midnight_ends_the_wait_of_a_tile_without_a_birthday_today)
{
    // Nothing blinks on 3 March, so nothing but midnight wakes the tile; a
    // wait that missed it would end up to a minute later, past the timeout.
    const auto started = steady_clock::now();
    session run({"2026-03-03 23:59:52", "4.3.1990 Ada\n10.3.1980 Bob\n"});
    ASSERT_TRUE(run.wait_for_font_rows(2));
    ASSERT_TRUE(wait_until_asleep(run.pid()));
    // The faked clock started after `started`, so midnight is at least 8 s on.
    if (steady_clock::now() - started < 7s) {
        EXPECT_EQ(run.rows()[0], row_colour::font) << "nothing blinks before midnight";
    }

    ASSERT_TRUE(run.wait_for_rows(row_0_highlighted, 25s)) << "Ada's row blinks after midnight";
    EXPECT_GE(steady_clock::now() - started, 8s) << "blinking began before midnight";
    run.click_row(0);  // stops the blinking
    EXPECT_EQ(run.click_for_message(0), xmessage("Ada\nhas a birthday today! The lucky person turned 36."));
    EXPECT_EQ(run.click_for_message(1),
              xmessage("Bob\nhas a birthday in 6 days on March 10\nand will turn 46 then."));
}

TEST(whole_idle_loop, many_message_windows_ending_while_the_tile_sleeps_leave_no_zombie)
{
    session run({"2026-03-04 10:00:00", "10.3.1980 Bob\n1.1.2000 Amy\n"});
    ASSERT_TRUE(run.wait_for_font_rows(2));
    for (int round = 0; round < 4; ++round) {
        ASSERT_TRUE(wait_until_asleep(run.pid()));
        for (int click = 0; click < 10; ++click)
            run.click_row(click % 2);
        ASSERT_TRUE(wait_until([&] { return run.messages().size() == 10u * (round + 1); }))
            << run.messages().size() << " messages";
        EXPECT_TRUE(wait_until([&] { return children_of(run.pid()).empty(); }))
            << zombie_children_of(run.pid()).size() << " zombies left";
    }
    EXPECT_TRUE(wait_until_asleep(run.pid()));
    EXPECT_TRUE(run.program().running());
}

// The signal masks of /proc/PID/status as numbers; only signals 1 to 31 are
// looked at, since the C library keeps the two after them to itself.
unsigned long ordinary_signals(pid_t pid, const std::string &field)
{
    return std::stoul(status_field(pid, field), nullptr, 16) & 0x7fffffffUL;
}

TEST(whole_idle_loop, xmessage_starts_with_no_signal_blocked_or_ignored)
{
    // Ignored here, so also in the program, which hands it on unless it resets it.
    struct sigaction ignore {
    }, saved{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGUSR1, &ignore, &saved), 0);
    session run({"2026-03-04 10:00:00", "10.3.1980 Bob\n"});
    sigaction(SIGUSR1, &saved, nullptr);
    ASSERT_TRUE(run.wait_for_font_rows(1));
    const unsigned long usr1 = 1UL << (SIGUSR1 - 1);
    ASSERT_EQ(ordinary_signals(run.pid(), "SigIgn") & usr1, usr1);

    // The click is handled in a pass, where the loop keeps its signals blocked.
    run.hold_messages();
    ASSERT_FALSE(run.click_for_message(0).empty());
    const auto children = children_of(run.pid());
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(ordinary_signals(children[0], "SigBlk"), 0UL);
    EXPECT_EQ(ordinary_signals(children[0], "SigIgn"), 0UL);
    run.release_messages();
    EXPECT_TRUE(wait_until([&] { return children_of(run.pid()).empty(); }));
}

// A launcher may start the tile with its signals blocked, and that mask
// survives exec. The wait lets the three in all the same: today's row blinks,
// a SIGHUP to the sleeping tile reloads at once, and a closed message window
// is reaped at once, not when the wait ends by itself a minute later.
TEST(whole_idle_loop, a_tile_started_with_its_signals_blocked_blinks_reloads_and_reaps_at_once)
{
    session_setup setup{"2026-03-04 10:00:00", "4.3.1990 Ada\n10.3.1980 Bob\n"};
    setup.blocked_signals = {SIGHUP, SIGALRM, SIGCHLD, SIGUSR2};
    session run(setup);
    // SIGUSR2, which the program leaves alone, shows that the mask reached it.
    const unsigned long usr2 = 1UL << (SIGUSR2 - 1);
    EXPECT_EQ(ordinary_signals(run.pid(), "SigBlk") & usr2, usr2);

    // Ada's birthday is today: her row blinks, one colour after the other.
    ASSERT_TRUE(run.wait_for_rows(row_0_highlighted));
    ASSERT_TRUE(run.wait_for_rows(row_0_in_font));
    ASSERT_TRUE(run.wait_for_rows(row_0_highlighted));
    run.click_row(1);  // stops the blinking
    ASSERT_TRUE(run.wait_for_font_rows(2));

    ASSERT_TRUE(wait_until_asleep(run.pid()));
    run.write_data("4.3.1990 Ada\n5.3.2000 Cat\n10.3.1980 Bob\n");
    ASSERT_TRUE(run.program().send_signal(SIGHUP));
    EXPECT_TRUE(run.program().wait_for_output(output_stream::standard_output, "Loaded 3 birthdays\n"));
    EXPECT_EQ(run.program().stdout_bytes(), "Loaded 2 birthdays\nLoaded 3 birthdays\n");
    EXPECT_EQ(run.program().stderr_bytes(), caught + "\n");
    ASSERT_TRUE(run.wait_for_rows(row_0_highlighted)) << "the reload starts the blinking again";
    run.click_row(1);
    ASSERT_TRUE(run.wait_for_font_rows(3));

    ASSERT_TRUE(wait_until_asleep(run.pid()));
    EXPECT_EQ(run.click_for_message(1),
              xmessage("Cat\nhas a birthday in 1 day on March 5\nand will turn 26 then."));
    EXPECT_TRUE(wait_until([&] { return children_of(run.pid()).empty(); }))
        << zombie_children_of(run.pid()).size() << " zombies left";
    EXPECT_TRUE(run.program().running());
}
