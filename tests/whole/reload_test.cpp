// SPDX-License-Identifier: GPL-2.0-or-later
// SIGHUP through the whole program: the reload's report lines, the new rows,
// the end of the program when the file went bad, and a highlight colour that
// fails only when the first signal is serviced.
#include <gtest/gtest.h>

#include <signal.h>

#include <ostream>
#include <string>
#include <vector>

#include "whole/dock_session.h"

using namespace dock_session;
using namespace harness;

namespace {

const std::string caught = "Caught SIGHUP. Reloading datafile...\n";

std::vector<std::string> xmessage(const std::string &text)
{
    return {"-center", text};
}

}  // namespace

TEST(whole_reload, sighup_reloads_the_edited_file_and_shows_its_rows)
{
    session run({"2026-03-04 10:00:00", "4.3.1990 Ada\n5.3.2000 Cat\n10.3.1980 Bob\n"});
    ASSERT_TRUE(run.wait_for_rows([](const row_colours &rows) { return rows[0] == row_colour::highlight; }));

    // Reloaded while Ada's row blinks: Eve's birthday today takes her place.
    run.write_data("1.1.2000 Amy\n4.3.1985 Eve\n");
    ASSERT_TRUE(run.program().send_signal(SIGHUP));
    ASSERT_TRUE(run.program().wait_for_output(output_stream::standard_output, "Loaded 2 birthdays\n"));
    EXPECT_EQ(run.program().stdout_bytes(), "Loaded 3 birthdays\nLoaded 2 birthdays\n");
    EXPECT_EQ(run.program().stderr_bytes(), caught);
    EXPECT_TRUE(run.wait_for_rows([](const row_colours &rows) {
        return rows[0] == row_colour::highlight && rows[1] == row_colour::font &&
               rows[2] == row_colour::empty && rows[3] == row_colour::empty;
    })) << "Eve's row blinks; the old third row is gone";

    run.click_row(0);  // stops the blinking
    EXPECT_EQ(run.click_for_message(0), xmessage("Eve\nhas a birthday today! The lucky person turned 41."));
    EXPECT_EQ(run.click_for_message(1),
              xmessage("Amy\nhas a birthday in 303 days on January 1\nand will turn 27 then."));
    run.click_row(2);  // empty now
    EXPECT_EQ(run.click_for_message(0), xmessage("Eve\nhas a birthday today! The lucky person turned 41."));
    EXPECT_EQ(run.messages().size(), 3u);
    EXPECT_TRUE(run.program().running());
}

// A reload that finds nothing to load ends the program as a start would.
struct bad_file_case {
    const char *name;
    bool remove;  // else emptied
    exit_status status;
    std::string out;  // after the startup's own line
    std::string err;  // after the reload's line; "@" stands for the file's path
};

// Test names show the case's name, not its bytes.
void PrintTo(const bad_file_case &c, std::ostream *out)
{
    *out << c.name;
}

class whole_reload_bad_file : public testing::TestWithParam<bad_file_case> {};

TEST_P(whole_reload_bad_file, ends_the_program)
{
    const bad_file_case &c = GetParam();
    session run({"2026-03-04 10:00:00", "10.3.1980 Bob\n"});
    ASSERT_TRUE(run.wait_for_font_rows(1));
    if (c.remove)
        std::filesystem::remove(run.data_file());
    else
        run.write_data("");
    ASSERT_TRUE(run.program().send_signal(SIGHUP));
    EXPECT_EQ(run.program().wait_for_exit(), c.status);

    std::string err = c.err;
    if (auto at = err.find('@'); at != std::string::npos)
        err.replace(at, 1, run.data_file().string());
    EXPECT_EQ(run.program().stdout_bytes(), "Loaded 1 birthdays\n" + c.out);
    EXPECT_EQ(run.program().stderr_bytes(), caught + err);
}

INSTANTIATE_TEST_SUITE_P(cases, whole_reload_bad_file,
                         testing::Values(bad_file_case{"emptied", false, exited(0),
                                                       "No birthdays could be loaded, exiting.\n", ""},
                                         bad_file_case{"removed", true, exited(1), "",
                                                       "Couldn't open datafile: @\n"}),
                         [](const testing::TestParamInfo<bad_file_case> &param_info) {
                             return std::string(param_info.param.name);
                         });

// Every serviced signal resolves both colours, so an unparsable highlight
// colour goes unnoticed until then. Signal 0: none is sent, and the blink
// timer's first tick is the first signal.
class whole_reload_bad_highlight : public testing::TestWithParam<int> {};

TEST_P(whole_reload_bad_highlight, ends_the_program_at_the_first_serviced_signal)
{
    const int signal_number = GetParam();
    session_setup setup{"2026-03-04 10:00:00", signal_number ? "10.3.1980 Bob\n" : "4.3.1990 Ada\n"};
    setup.hicolor = "no-such-colour";
    session run(setup);
    if (signal_number) {
        ASSERT_TRUE(run.wait_for_font_rows(1));
        EXPECT_TRUE(run.expose_repaints(1)) << "the program runs and answers";
        ASSERT_TRUE(run.program().running());
        ASSERT_TRUE(run.program().send_signal(signal_number));
    }
    EXPECT_EQ(run.program().wait_for_exit(), exited(1));
    EXPECT_EQ(run.program().stderr_bytes(), "Couldn't parse \"no-such-colour\"\n");
    EXPECT_EQ(run.program().stdout_bytes(), "Loaded 1 birthdays\n");
}

INSTANTIATE_TEST_SUITE_P(signals, whole_reload_bad_highlight, testing::Values(SIGHUP, SIGALRM, SIGCHLD, 0),
                         [](const testing::TestParamInfo<int> &param_info) {
                             switch (param_info.param) {
                             case SIGHUP:
                                 return std::string("sighup");
                             case SIGALRM:
                                 return std::string("sigalrm");
                             case SIGCHLD:
                                 return std::string("sigchld");
                             default:
                                 return std::string("first_tick");
                             }
                         });
