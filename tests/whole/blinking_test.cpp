// SPDX-License-Identifier: GPL-2.0-or-later
// Blinking through the whole program: which rows blink, the colour of the
// first tick, and what midnight does to the rows and the blink timer. The
// rows' colours are read from the tile's pixels while the clock runs.
#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <chrono>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "whole/dock_session.h"

using namespace dock_session;
using namespace harness;
using std::chrono::steady_clock;

namespace {

using message = std::vector<std::string>;

message xmessage(const std::string &text)
{
    return {"-center", text};
}

bool row_0_highlighted(const row_colours &rows)
{
    return rows[0] == row_colour::highlight;
}

bool all_rows_drawn(const row_colours &rows)
{
    for (row_colour colour : rows)
        if (colour == row_colour::empty)
            return false;
    return true;
}

// Row 0's colours in the order seen, each change once: {font, highlight, font, ...}.
// A redraw puts the skin back before it draws the rows, so a sample may catch
// the row empty in between; such samples are passed over.
std::vector<row_colour> colour_runs(const std::vector<row_sample> &samples)
{
    std::vector<row_colour> runs;
    for (const auto &sample : samples)
        if (sample.rows[0] != row_colour::empty && (runs.empty() || runs.back() != sample.rows[0]))
            runs.push_back(sample.rows[0]);
    return runs;
}

std::string describe(const std::vector<row_colour> &colours)
{
    std::ostringstream text;
    for (row_colour colour : colours)
        text << colour << " ";
    return text.str();
}

}  // namespace

struct blink_case {
    const char *name;
    const char *data;  // seen on 4 March 2026
    std::array<bool, 4> blinks;
};

// Test names show the case's name, not its bytes.
void PrintTo(const blink_case &c, std::ostream *out)
{
    *out << c.name;
}

class whole_blinking_rows : public testing::TestWithParam<blink_case> {};

TEST_P(whole_blinking_rows, todays_rows_blink_and_the_others_keep_the_font_colour)
{
    const blink_case &c = GetParam();
    session run({"2026-03-04 10:00:00", c.data});
    ASSERT_TRUE(run.wait_for_rows(all_rows_drawn));
    const auto samples = run.watch(1500ms);

    for (size_t row = 0; row < 4; ++row) {
        bool font = false, highlight = false, other = false;
        for (const auto &sample : samples) {
            font |= sample.rows[row] == row_colour::font;
            highlight |= sample.rows[row] == row_colour::highlight;
            other |= sample.rows[row] != row_colour::font && sample.rows[row] != row_colour::highlight;
        }
        EXPECT_TRUE(font) << "row " << row;
        EXPECT_EQ(highlight, c.blinks[row]) << "row " << row;
        EXPECT_FALSE(other) << "row " << row << ": a row is drawn whole in one colour";
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, whole_blinking_rows,
    testing::Values(
        blink_case{"one_today",
                   "5.3.2000 Cat\n4.3.1990 Ada\n1.1.2000 Amy\n10.3.1980 Bob\n",
                   {true, false, false, false}},
        blink_case{"two_today_and_two_later",
                   "5.3.2000 Cat\n4.3.1990 Ada\n10.3.1980 Bob\n4.3.1985 Eve\n",
                   {true, true, false, false}},
        blink_case{"six_today",
                   "4.3.1990 Ada\n4.3.1985 Eve\n4.3.1970 Fay\n4.3.2001 Gus\n4.3.1999 Hal\n4.3.1960 Ida\n",
                   {true, true, true, true}}),
    [](const testing::TestParamInfo<blink_case> &param_info) { return std::string(param_info.param.name); });

// The blink timer first runs when a reload brings a birthday today, so the
// moment it is armed is known: right after the SIGHUP.
TEST(whole_blinking, the_first_tick_after_start_draws_in_the_highlight_colour)
{
    session run({"2026-03-04 10:00:00", "10.3.1980 Bob\n"});
    ASSERT_TRUE(run.wait_for_font_rows(1));
    run.write_data("4.3.1990 Ada\n10.3.1980 Bob\n");
    const auto reload = steady_clock::now();
    ASSERT_TRUE(run.program().send_signal(SIGHUP));
    const auto samples = run.watch(2100ms);
    ASSERT_EQ(run.program().stdout_bytes(), "Loaded 1 birthdays\nLoaded 2 birthdays\n");

    // Ticks every 250 ms from the reload on, so about eight in the watch.
    const auto runs = colour_runs(samples);
    ASSERT_GE(runs.size(), 6u) << describe(runs);
    EXPECT_EQ(runs[0], row_colour::font) << "before any tick: " << describe(runs);
    for (size_t i = 0; i < runs.size(); ++i)
        EXPECT_EQ(runs[i], i % 2 ? row_colour::highlight : row_colour::font) << describe(runs);

    // Odd ticks (the first, the third, ...) are the highlighted ones: each
    // highlight begins in the second half of a 500 ms cycle counted from the
    // reload. A first tick in the font colour would shift them all to the first half.
    int second_half = 0, onsets = 0;
    std::string offsets;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i].rows[0] != row_colour::highlight || samples[i - 1].rows[0] == row_colour::highlight)
            continue;
        const auto offset =
            std::chrono::duration_cast<std::chrono::milliseconds>(samples[i].at - reload).count() % 500;
        ++onsets;
        second_half += offset >= 240;
        offsets += std::to_string(offset) + " ms ";
    }
    EXPECT_GE(onsets, 3);
    EXPECT_GT(2 * second_half, onsets) << "highlight onsets, modulo 500 ms after the reload: " << offsets;
}

TEST(whole_blinking, midnight_moves_the_rows_and_starts_blinking_for_the_new_day)
{
    // Cy's birthday is on the old day, Ada's on the new one.
    const auto started = steady_clock::now();
    session run({"2026-03-03 23:59:54", "4.3.1990 Ada\n10.3.1980 Bob\n3.3.1975 Cy\n1.1.2000 Dot\n"});
    ASSERT_TRUE(run.wait_for_rows(row_0_highlighted)) << "Cy's row blinks before midnight";
    run.click_row(0);  // stops the blinking
    EXPECT_EQ(run.click_for_message(0), xmessage("Cy\nhas a birthday today! The lucky person turned 51."));
    EXPECT_EQ(run.click_for_message(1),
              xmessage("Ada\nhas a birthday in 1 day on March 4\nand will turn 36 then."));

    // Nothing blinks again before midnight, which the faked clock, started
    // after `started` six seconds before it, reaches no sooner than six seconds on.
    ASSERT_TRUE(run.wait_for_rows(row_0_highlighted, 20s)) << "Ada's row blinks after midnight";
    EXPECT_GE(steady_clock::now() - started, 6s) << "blinking came back before midnight";
    run.click_row(0);
    EXPECT_EQ(run.click_for_message(0), xmessage("Ada\nhas a birthday today! The lucky person turned 36."));
    EXPECT_EQ(run.click_for_message(1),
              xmessage("Bob\nhas a birthday in 6 days on March 10\nand will turn 46 then."));
    EXPECT_EQ(run.click_for_message(3),
              xmessage("Cy\nhas a birthday in 364 days on March 3\nand will turn 52 then."));
    EXPECT_EQ(run.messages().size(), 5u) << "the clicks that stopped the blinking opened nothing";
}

TEST(whole_blinking, blinking_goes_on_past_midnight_into_a_day_without_birthdays)
{
    session run({"2026-03-04 23:59:55", "4.3.1990 Ada\n10.3.1980 Bob\n"});
    const auto window_up = steady_clock::now();
    ASSERT_TRUE(run.wait_for_rows(row_0_highlighted)) << "Ada's row blinks before midnight";

    // The clock began before the window was up, so midnight is at most five
    // seconds after it; from then on the ticks draw nothing.
    wait_until([&] { return steady_clock::now() - window_up > 5500ms; }, 10s);
    for (const auto &sample : run.watch(700ms)) {
        ASSERT_EQ(sample.rows[0], row_colour::font);
        ASSERT_EQ(sample.rows[1], row_colour::font);
    }
    // The timer still runs: the first click only stops it.
    run.click_row(0);
    EXPECT_EQ(run.click_for_message(0),
              xmessage("Bob\nhas a birthday in 5 days on March 10\nand will turn 46 then."));
    EXPECT_EQ(run.click_for_message(1),
              xmessage("Ada\nhas a birthday in 364 days on March 4\nand will turn 37 then."));
    EXPECT_EQ(run.messages().size(), 2u);
}
