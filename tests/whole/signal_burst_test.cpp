// SPDX-License-Identifier: GPL-2.0-or-later
// Signals faster than the main loop's passes: the program keeps running and
// answering, reaps its children, and services each burst of one signal once.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "whole/dock_session.h"

using namespace dock_session;
using namespace harness;

namespace {

const std::string caught = "Caught SIGHUP. Reloading datafile...";

std::vector<std::string> xmessage(const std::string &text)
{
    return {"-center", text};
}

std::string repeated(const std::string &line, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += line + "\n";
    return text;
}

}  // namespace

TEST(whole_signal_burst, a_thousand_mixed_signals_leave_the_program_running_and_answering)
{
    session run({"2026-03-04 10:00:00", "10.3.1980 Bob\n1.1.2000 Amy\n"});
    ASSERT_TRUE(run.wait_for_font_rows(2));
    const auto bob = xmessage("Bob\nhas a birthday in 6 days on March 10\nand will turn 46 then.");
    const auto amy = xmessage("Amy\nhas a birthday in 303 days on January 1\nand will turn 27 then.");
    run.hold_messages();
    ASSERT_EQ(run.click_for_message(0), bob) << "a message window stays open through the burst";

    const int kinds[] = {SIGHUP, SIGALRM, SIGCHLD};
    int hangups = 0;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(kill(run.pid(), kinds[i % 3]), 0) << "signal " << i;
        hangups += i % 3 == 0;
    }
    run.release_messages();

    EXPECT_EQ(run.click_for_message(1), amy);
    // A reload still pending after the burst repaints once; two exposures
    // cannot both be answered by it.
    EXPECT_TRUE(run.expose_repaints(2));
    EXPECT_TRUE(run.expose_repaints(2));
    EXPECT_TRUE(wait_until([&] { return children_of(run.pid()).empty(); }))
        << zombie_children_of(run.pid()).size() << " zombies left";
    ASSERT_TRUE(run.program().running());

    // Every reload reports on both streams; the last may still be under way.
    int reloads = 0;
    EXPECT_TRUE(wait_until([&] {
        reloads = count_lines(run.program().stderr_bytes(), caught);
        return count_lines(run.program().stdout_bytes(), "Loaded 2 birthdays") == reloads + 1;
    }));
    EXPECT_GE(reloads, 1);
    EXPECT_LT(reloads, hangups) << "SIGHUPs between two passes are serviced once";
    EXPECT_EQ(run.program().stderr_bytes(), repeated(caught, reloads));
    EXPECT_EQ(run.program().stdout_bytes(), repeated("Loaded 2 birthdays", reloads + 1));
}

// Stopped, the program takes fifty SIGHUPs as one pending signal: one reload.
TEST(whole_signal_burst, sighups_between_two_passes_give_one_reload)
{
    session run({"2026-03-04 10:00:00", "10.3.1980 Bob\n"});
    ASSERT_TRUE(run.wait_for_font_rows(1));
    run.write_data("10.3.1980 Bob\n1.1.2000 Amy\n");
    ASSERT_TRUE(run.program().send_signal(SIGSTOP));
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(run.program().send_signal(SIGHUP));
    ASSERT_TRUE(run.program().send_signal(SIGCONT));

    ASSERT_TRUE(run.program().wait_for_output(output_stream::standard_output, "Loaded 2 birthdays\n"));
    // Many passes later the reload has still happened only once.
    EXPECT_EQ(run.click_for_message(1),
              xmessage("Amy\nhas a birthday in 303 days on January 1\nand will turn 27 then."));
    EXPECT_EQ(run.click_for_message(0),
              xmessage("Bob\nhas a birthday in 6 days on March 10\nand will turn 46 then."));
    EXPECT_EQ(run.program().stdout_bytes(), "Loaded 1 birthdays\nLoaded 2 birthdays\n");
    EXPECT_EQ(run.program().stderr_bytes(), caught + "\n");
    EXPECT_TRUE(run.program().running());
}
