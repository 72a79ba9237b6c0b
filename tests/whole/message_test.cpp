// SPDX-License-Identifier: GPL-2.0-or-later
// The message window through the whole program: which left click opens one,
// the exact arguments xmessage receives, the rows' contents as the messages
// tell them, a missing xmessage, and the reaping of finished message windows.
#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "whole/dock_session.h"

using namespace dock_session;
using namespace harness;

namespace {

using message = std::vector<std::string>;

message xmessage(const std::string &text)
{
    return {"-center", text};
}

bool rows_stay_in_font_colour(const std::vector<row_sample> &samples, int filled)
{
    for (const auto &sample : samples)
        for (int row = 0; row < filled; ++row)
            if (sample.rows[static_cast<size_t>(row)] != row_colour::font)
                return false;
    return !samples.empty();
}

}  // namespace

TEST(whole_message, a_click_while_blinking_only_stops_it_and_later_clicks_open_their_rows)
{
    // Ada's birthday is today, Cat's tomorrow, Bob's in six days; row 3 is empty.
    session run({"2026-03-04 10:00:00", "10.3.1980 Bob\n4.3.1990 Ada\n5.3.2000 Cat\n"});
    ASSERT_TRUE(run.wait_for_rows([](const row_colours &rows) { return rows[0] == row_colour::highlight; }))
        << "Ada's row blinks";

    run.click_row(1);  // stops the blinking, opens nothing
    const message cat = xmessage("Cat\nhas a birthday in 1 day on March 5\nand will turn 26 then.");
    EXPECT_EQ(run.click_for_message(1), cat) << "the second click opens the clicked row's message";
    EXPECT_TRUE(rows_stay_in_font_colour(run.watch(800ms), 3)) << "once stopped, nothing blinks any more";

    run.click_row(3);  // an empty row: nothing
    const message ada = xmessage("Ada\nhas a birthday today! The lucky person turned 36.");
    const message bob = xmessage("Bob\nhas a birthday in 6 days on March 10\nand will turn 46 then.");
    EXPECT_EQ(run.click_for_message(0), ada);
    EXPECT_EQ(run.click_for_message(2), bob);
    EXPECT_EQ(run.messages(), (std::vector<message>{cat, ada, bob}));
    EXPECT_TRUE(run.program().running());
}

// The rows' contents, told by the message each row opens (empty: the row opens nothing).
struct rows_case {
    const char *name;
    const char *clock;
    const char *data;
    std::array<const char *, 4> texts;
};

// Test names show the case's name, not its bytes.
void PrintTo(const rows_case &c, std::ostream *out)
{
    *out << c.name;
}

class whole_message_rows : public testing::TestWithParam<rows_case> {};

TEST_P(whole_message_rows, each_row_opens_the_message_of_its_birthday)
{
    const rows_case &c = GetParam();
    session run({c.clock, c.data});
    int filled = 0;
    while (filled < 4 && c.texts[static_cast<size_t>(filled)])
        ++filled;
    ASSERT_TRUE(run.wait_for_font_rows(filled));
    const row_colours drawn = run.rows();
    for (int row = filled; row < 4; ++row)
        EXPECT_EQ(drawn[static_cast<size_t>(row)], row_colour::empty) << "row " << row;

    std::vector<message> expected;
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        if (const char *text = c.texts[static_cast<size_t>(row)]) {
            expected.push_back(xmessage(text));
            EXPECT_EQ(run.click_for_message(row), expected.back());
        } else {
            run.click_row(row);
        }
    }
    // One more message after the clicks on empty rows, so that theirs would have come first.
    expected.push_back(xmessage(c.texts[0]));
    EXPECT_EQ(run.click_for_message(0), expected.back());
    EXPECT_EQ(run.messages(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    cases, whole_message_rows,
    testing::Values(
        // 20 December has passed; after the year's last birthday come next year's first.
        rows_case{"the_cursor_wraps_at_the_end_of_the_year",
                  "2026-12-30 10:00:00",
                  "20.12.1999 Cid\n1.1.2000 Amy\n5.2.1985 Dee\n31.12.1980 Zed\n2.1.1970 Bob\n",
                  {"Zed\nhas a birthday in 1 day on December 31\nand will turn 46 then.",
                   "Amy\nhas a birthday in 2 days on January 1\nand will turn 27 then.",
                   "Bob\nhas a birthday in 3 days on January 2\nand will turn 57 then.",
                   "Dee\nhas a birthday in 37 days on February 5\nand will turn 42 then."}},
        rows_case{"fewer_than_four_birthdays_leave_empty_rows",
                  "2026-03-04 10:00:00",
                  "1.1.2000 Amy\n10.3.1980 Bob\n",
                  {"Bob\nhas a birthday in 6 days on March 10\nand will turn 46 then.",
                   "Amy\nhas a birthday in 303 days on January 1\nand will turn 27 then.", nullptr, nullptr}},
        rows_case{"a_later_line_on_the_same_date_comes_first",
                  "2026-03-04 10:00:00",
                  "15.6.1970 Al\n15.6.1990 Bo\n20.6.1985 Cy\n",
                  {"Bo\nhas a birthday in 103 days on June 15\nand will turn 36 then.",
                   "Al\nhas a birthday in 103 days on June 15\nand will turn 56 then.",
                   "Cy\nhas a birthday in 108 days on June 20\nand will turn 41 then.", nullptr}}),
    [](const testing::TestParamInfo<rows_case> &param_info) { return std::string(param_info.param.name); });

TEST(whole_message, without_xmessage_the_child_reports_it_and_the_dock_goes_on)
{
    session run({"2026-03-04 10:00:00", "10.3.1980 Bob\n", TARNEL_WITHOUT_XMESSAGE_BINARY});
    ASSERT_TRUE(run.wait_for_font_rows(1));
    const std::string report = std::string("Couldn't execute \"xmessage\": ") + std::strerror(ENOENT) + "\n";

    run.click_row(0);
    ASSERT_TRUE(run.program().wait_for_output(output_stream::standard_error, report))
        << run.program().stderr_bytes();
    EXPECT_TRUE(wait_until([&] { return children_of(run.pid()).empty(); })) << "the failed child is reaped";
    EXPECT_TRUE(run.program().running());
    EXPECT_TRUE(run.expose_repaints(1));

    run.click_row(0);
    EXPECT_TRUE(wait_until([&] { return run.program().stderr_bytes() == report + report; }))
        << run.program().stderr_bytes();
    EXPECT_TRUE(wait_until([&] { return children_of(run.pid()).empty(); }));
    EXPECT_TRUE(run.program().running());
    EXPECT_EQ(run.program().stdout_bytes(), "Loaded 1 birthdays\n");
}

TEST(whole_message, message_windows_that_end_together_are_all_reaped)
{
    session run({"2026-03-04 10:00:00", "10.3.1980 Bob\n1.1.2000 Amy\n15.6.1970 Al\n"});
    ASSERT_TRUE(run.wait_for_font_rows(3));
    run.hold_messages();
    for (int row = 0; row < 3; ++row)
        ASSERT_FALSE(run.click_for_message(row).empty()) << "row " << row;
    EXPECT_EQ(children_of(run.pid()).size(), 3u) << "all three windows are still open";

    // Stopped, the program cannot reap: all three end before its next pass,
    // and their SIGCHLDs arrive as one.
    ASSERT_TRUE(run.program().send_signal(SIGSTOP));
    run.release_messages();
    EXPECT_TRUE(wait_until([&] { return zombie_children_of(run.pid()).size() == 3; }));
    ASSERT_TRUE(run.program().send_signal(SIGCONT));
    EXPECT_TRUE(wait_until([&] { return children_of(run.pid()).empty(); }))
        << zombie_children_of(run.pid()).size() << " zombies left";

    // Windows that end one by one are reaped as well.
    for (int row = 0; row < 3; ++row)
        ASSERT_FALSE(run.click_for_message(row).empty()) << "row " << row;
    EXPECT_TRUE(wait_until([&] { return children_of(run.pid()).empty(); }));
    EXPECT_EQ(run.messages().size(), 6u);
    EXPECT_TRUE(run.program().running());
}
