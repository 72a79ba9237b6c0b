// SPDX-License-Identifier: GPL-2.0-or-later
#include "data/birthday_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Tests a global list of birthdays kept as a singly linked ring in month and day order. The tests
// insert entries, move the shared cursor with seek_upcoming, then count or fill slots from that
// cursor, so the seek has to come before either. Since birthday_list is global, the fixture
// empties it around each of its tests, and tests that loop over cases empty it again per case.
// checked_ring proves the links sound, while ring_names and slot_names turn entries into strings
// that compare in one go.
class ring : public testing::Test {
protected:
    void SetUp() override
    {
        clear_birthdays();
    }
    void TearDown() override
    {
        clear_birthdays();
    }
};

// Walks the ring from head and checks every invariant on the way; returns the
// entries in ring order.
std::vector<const birthday_entry *> checked_ring()
{
    const birthday_ring &list = birthday_list;
    std::vector<const birthday_entry *> order;
    // An empty list must hold no pointer at all, including the cursor, which a clear could easily
    // leave behind.
    if (list.count == 0) {
        EXPECT_EQ(list.head, nullptr);
        EXPECT_EQ(list.tail, nullptr);
        EXPECT_EQ(list.cursor, nullptr);
        return order;
    }
    EXPECT_NE(list.head, nullptr);
    EXPECT_NE(list.tail, nullptr);
    // EXPECT_NE records a failure but carries on, so this return keeps the code below from
    // dereferencing null.
    if (!list.head || !list.tail)
        return order;
    // A single entry is not linked to itself: its next is null. The closing checks further down
    // would fail for it, hence the separate branch.
    if (list.count == 1) {
        EXPECT_EQ(list.head, list.tail);
        EXPECT_EQ(list.head->next, nullptr);
        order.push_back(list.head);
        return order;
    }
    // Catches a loop shorter than count, such as a second entry pointing at itself, which a plain
    // walk would not notice.
    std::set<const birthday_entry *> seen;
    const birthday_entry *entry = list.head;
    // Bounded by count rather than by reaching head again, so a wrongly closed ring cannot hang
    // the test.
    for (int step = 0; step < list.count; ++step) {
        if (!entry) {
            ADD_FAILURE() << "empty next after " << step << " steps of " << list.count;
            return order;
        }
        EXPECT_TRUE(seen.insert(entry).second) << "entry visited twice at step " << step;
        if (!order.empty()) {
            // Only a result of 1 is refused; equal neighbours give 0 and are allowed.
            EXPECT_NE(compare_day_month(order.back()->day, order.back()->month, entry->day, entry->month), 1)
                << "order decreases at step " << step;
        }
        order.push_back(entry);
        entry = entry->next;
    }
    // The loop has moved one step past the last entry. With three entries, the third step goes
    // from tail back to head.
    EXPECT_EQ(entry, list.head) << "count steps from head do not lead back to head";
    EXPECT_EQ(order.back(), list.tail);
    EXPECT_EQ(list.tail->next, list.head);
    return order;
}

std::vector<std::string> ring_names()
{
    std::vector<std::string> names;
    for (const birthday_entry *entry : checked_ring())
        names.push_back(entry->name);
    return names;
}

std::vector<std::string> slot_names(birthday_entry *const *slots, int n)
{
    std::vector<std::string> names;
    // A null slot becomes "(empty)", so a missing entry shows up in the comparison instead of
    // crashing it.
    for (int i = 0; i < n; ++i)
        names.push_back(slots[i] ? slots[i]->name : "(empty)");
    return names;
}

TEST(compare_day_month, orders_by_month_then_day)
{
    // The exact values -1, 0 and 1 are expected, not just the sign, since callers compare against
    // them directly.
    struct {
        int day_a, month_a, day_b, month_b, result;
    } cases[] = {
        {31, 1, 1, 2, -1},  // the month decides first
        {1, 2, 31, 1, 1},  {2, 5, 1, 5, 1},    {1, 5, 2, 5, -1},
        {9, 5, 9, 5, 0},   {1, 12, 31, 11, 1}, {-1, 3, 1, 3, -1},  // signed, as delivered
        {5, 13, 5, 12, 1}, {5, 0, 5, 1, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(compare_day_month(c.day_a, c.month_a, c.day_b, c.month_b), c.result)
            << c.day_a << '.' << c.month_a << " against " << c.day_b << '.' << c.month_b;
}

TEST_F(ring, orders_by_month_and_day_with_the_latest_insertion_first)
{
    insert_birthday("mar3", 3, 3, 1970);
    insert_birthday("jan1", 1, 1, 1980);
    insert_birthday("dec24", 24, 12, 1990);
    insert_birthday("mar1-old", 1, 3, 2000);
    insert_birthday("mar1-new", 1, 3, 1950);  // the year plays no part
    // Goes in front of the equal date at the end, so tail stays on the older "dec24".
    insert_birthday("dec24-new", 24, 12, 1990);
    insert_birthday("feb28", 28, 2, 1990);

    EXPECT_EQ(birthday_list.count, 7);
    EXPECT_EQ(ring_names(), (std::vector<std::string>{"jan1", "feb28", "mar1-new", "mar1-old", "mar3",
                                                      "dec24-new", "dec24"}));
    EXPECT_STREQ(birthday_list.head->name, "jan1");
    EXPECT_STREQ(birthday_list.tail->name, "dec24");
}

TEST_F(ring, one_entry_has_no_next_and_serves_every_date)
{
    insert_birthday("only", 10, 6, 1980);
    ASSERT_EQ(birthday_list.count, 1);
    checked_ring();
    EXPECT_EQ(birthday_list.head->day, 10);
    EXPECT_EQ(birthday_list.head->month, 6);
    EXPECT_EQ(birthday_list.head->year, 1980);

    // Dates before, on and after the entry. From 11.6 the search finds nothing later in the year
    // and wraps round to the same entry.
    const int dates[][2] = {{1, 1}, {9, 6}, {10, 6}, {11, 6}, {31, 12}};
    for (const auto &date : dates) {
        seek_upcoming(date[0], date[1]);
        EXPECT_EQ(birthday_list.cursor, birthday_list.head) << date[0] << '.' << date[1];
        EXPECT_EQ(count_birthdays_on(date[0], date[1]), date[0] == 10 && date[1] == 6 ? 1 : 0)
            << date[0] << '.' << date[1];
        // Prefilled with a real entry, so the last three slots read "(empty)" only if fill_slots
        // writes null into them.
        birthday_entry *slots[4] = {birthday_list.head, birthday_list.head, birthday_list.head,
                                    birthday_list.head};
        fill_slots(slots, 4);
        EXPECT_EQ(slot_names(slots, 4), (std::vector<std::string>{"only", "(empty)", "(empty)", "(empty)"}));
    }
}

TEST_F(ring, two_entries_link_each_other_in_either_order)
{
    struct {
        int first_day, first_month, second_day, second_month;
        std::vector<std::string> order;
    } cases[] = {
        {1, 2, 1, 8, {"first", "second"}},  // the later date goes after
        {1, 8, 1, 2, {"second", "first"}},  // the earlier date becomes head
        {5, 5, 5, 5, {"second", "first"}},  // equal dates: latest first
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.order[0] + " first");
        clear_birthdays();
        insert_birthday("first", c.first_day, c.first_month, 1980);
        insert_birthday("second", c.second_day, c.second_month, 1980);
        ASSERT_EQ(birthday_list.count, 2);
        EXPECT_EQ(ring_names(), c.order);
        // From two entries on the ring is closed, unlike the null next of a lone entry.
        EXPECT_EQ(birthday_list.head->next, birthday_list.tail);
        EXPECT_EQ(birthday_list.tail->next, birthday_list.head);
    }
}

TEST_F(ring, stays_ordered_through_a_long_mixed_run_of_inserts)
{
    // A fixed pseudo-random walk with many equal dates, checked after each insert.
    unsigned state = 12345;
    // Unsigned arithmetic wraps without undefined behaviour, and the shift drops the low bits,
    // which repeat quickly in this kind of generator.
    auto next_number = [&state] { return (state = state * 1103515245u + 12345u) >> 16; };
    for (int i = 0; i < 300; ++i) {
        const int month = 1 + static_cast<int>(next_number() % 12);
        // Three days in twelve months give 36 possible dates, so at least 264 of the 300 inserts
        // hit a date already present.
        const int day = 1 + static_cast<int>(next_number() % 3);
        insert_birthday(std::to_string(i).c_str(), day, month, 1900 + static_cast<int>(next_number() % 100));
        ASSERT_EQ(birthday_list.count, i + 1);
        const auto order = checked_ring();
        ASSERT_EQ(order.size(), static_cast<std::size_t>(i + 1));
        // checked_ring reports with EXPECT macros, which do not stop the test. This ends the run
        // at the first insert that breaks the ring.
        if (HasFailure())
            FAIL() << "after insert " << i;
    }
    // Among equal dates the later insertion (the higher number) comes first.
    const auto order = checked_ring();
    for (std::size_t k = 1; k < order.size(); ++k) {
        if (compare_day_month(order[k - 1]->day, order[k - 1]->month, order[k]->day, order[k]->month) == 0) {
            // Names are compared as numbers, because as text "9" would sort above "10".
            EXPECT_GT(std::stoi(order[k - 1]->name), std::stoi(order[k]->name)) << "at " << k;
        }
    }
}

TEST_F(ring, seek_and_slots_wrap_at_the_end_of_the_year)
{
    insert_birthday("jun10", 10, 6, 1980);
    insert_birthday("dec20", 20, 12, 1980);
    insert_birthday("jan5", 5, 1, 1980);
    // The first expected slot is also the expected cursor. For 6.1, jan5 is already past, so the
    // cursor lands on jun10; filling continues to dec20, wraps to jan5 and leaves the fourth slot
    // empty.
    struct {
        int day, month;
        std::vector<std::string> slots;
    } cases[] = {
        {21, 12, {"jan5", "jun10", "dec20", "(empty)"}},  // every entry earlier: next year's first
        {31, 12, {"jan5", "jun10", "dec20", "(empty)"}}, {1, 1, {"jan5", "jun10", "dec20", "(empty)"}},
        {5, 1, {"jan5", "jun10", "dec20", "(empty)"}},   {6, 1, {"jun10", "dec20", "jan5", "(empty)"}},
        {10, 6, {"jun10", "dec20", "jan5", "(empty)"}},  {11, 6, {"dec20", "jan5", "jun10", "(empty)"}},
        {20, 12, {"dec20", "jan5", "jun10", "(empty)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.day) + "." + std::to_string(c.month));
        seek_upcoming(c.day, c.month);
        ASSERT_NE(birthday_list.cursor, nullptr);
        EXPECT_EQ(birthday_list.cursor->name, c.slots[0]);
        // display_slots is shared and keeps the previous case's entries, so each fill has to
        // overwrite all four.
        fill_slots(display_slots.data(), 4);
        EXPECT_EQ(slot_names(display_slots.data(), 4), c.slots);
    }
}

TEST_F(ring, slots_wrap_from_tail_to_head_with_more_entries_than_slots)
{
    const char *names[] = {"jan", "feb", "mar", "apr", "may", "jun"};
    for (int month = 1; month <= 6; ++month)
        insert_birthday(names[month - 1], 1, month, 1980);
    // 1.4 is earlier than 2.4, so the cursor lands on "may". Four slots then run over tail to
    // "jan" and "feb", and "mar" and "apr" are left out.
    seek_upcoming(2, 4);
    fill_slots(display_slots.data(), 4);
    EXPECT_EQ(slot_names(display_slots.data(), 4), (std::vector<std::string>{"may", "jun", "jan", "feb"}));
}

TEST_F(ring, fill_slots_shows_each_entry_once_and_touches_only_the_first_n)
{
    // A marker that is not in the list: a slot still showing it was never written, which differs
    // from one set to null.
    birthday_entry untouched{};
    std::strcpy(untouched.name, "untouched");
    struct {
        int entries, n;
        std::vector<std::string> slots;
    } cases[] = {
        {0, 4, {"(empty)", "(empty)", "(empty)", "(empty)"}},
        {1, 4, {"a", "(empty)", "(empty)", "(empty)"}},
        {2, 4, {"a", "b", "(empty)", "(empty)"}},
        {3, 4, {"a", "b", "c", "(empty)"}},
        {3, 2, {"a", "b", "untouched", "untouched"}},
        {1, 2, {"a", "(empty)", "untouched", "untouched"}},
        {3, 0, {"untouched", "untouched", "untouched", "untouched"}},
        {3, -1, {"untouched", "untouched", "untouched", "untouched"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.entries) + " entries, n " + std::to_string(c.n));
        clear_birthdays();
        const char *names[] = {"a", "b", "c"};
        for (int i = 0; i < c.entries; ++i)
            insert_birthday(names[i], 1, i + 1, 1980);
        // With these dates the cursor lands on "a", or stays null when the case has no entries.
        seek_upcoming(1, 1);
        birthday_entry *slots[4] = {&untouched, &untouched, &untouched, &untouched};
        fill_slots(slots, c.n);
        EXPECT_EQ(slot_names(slots, 4), c.slots);
    }
}

TEST_F(ring, count_birthdays_on_counts_consecutive_entries_and_stops_at_count)
{
    // The seek date and the counted date are separate, as counting starts at the cursor and does
    // not search for the date itself.
    struct {
        std::vector<std::pair<int, int>> dates;
        int seek_day, seek_month, day, month, result;
    } cases[] = {
        {{{9, 5}, {9, 5}, {10, 5}}, 9, 5, 9, 5, 2},
        {{{9, 5}, {9, 5}, {10, 5}}, 10, 5, 10, 5, 1},
        {{{9, 5}, {9, 5}, {10, 5}}, 10, 5, 9, 5, 0},                // the cursor is past that date
        {{{9, 5}, {9, 5}, {9, 5}, {9, 5}, {9, 5}}, 9, 5, 9, 5, 5},  // a whole ring on the date
        {{{9, 5}, {9, 5}}, 9, 5, 9, 5, 2},
        {{{9, 5}}, 9, 5, 9, 5, 1},
        {{{9, 5}}, 9, 5, 8, 5, 0},
        {{{31, 12}, {1, 1}}, 31, 12, 31, 12, 1},  // does not run on into next year
        {{{1, 1}, {31, 12}, {31, 12}}, 31, 12, 31, 12, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.dates.size()) + " entries, on " + std::to_string(c.day) + "." +
                     std::to_string(c.month));
        clear_birthdays();
        for (const auto &[day, month] : c.dates)
            insert_birthday("x", day, month, 1980);
        seek_upcoming(c.seek_day, c.seek_month);
        // With five entries all on 9.5 every next matches again, so only the entry count can end
        // the walk, at 5.
        EXPECT_EQ(count_birthdays_on(c.day, c.month), c.result);
    }
}

TEST_F(ring, empty_list_has_no_cursor_no_count_and_empty_slots)
{
    seek_upcoming(4, 3);
    EXPECT_EQ(birthday_list.cursor, nullptr);
    // -1 tells an empty list apart from 0, which means there are entries but none at the cursor on
    // that date.
    EXPECT_EQ(count_birthdays_on(4, 3), -1);
    birthday_entry stale{};
    birthday_entry *slots[4] = {&stale, &stale, &stale, &stale};
    fill_slots(slots, 4);
    EXPECT_EQ(slot_names(slots, 4), (std::vector<std::string>{"(empty)", "(empty)", "(empty)", "(empty)"}));
    checked_ring();
}

TEST_F(ring, names_keep_at_most_their_first_49_bytes)
{
    // The last two bytes are not valid UTF-8; names are handled as plain bytes and must come back
    // unchanged.
    const std::string umlauts = "J\xc3\xbcrgen \xff\x80";
    const std::string cases[] = {
        "",
        "Ann",
        std::string(48, 'a'),
        std::string(49, 'b'),
        std::string(50, 'c'),
        std::string(60, 'd'),
        std::string(47, 'e') + "\xc3\xbc",  // a two-byte character cut in half stays cut
        umlauts,
    };
    for (const std::string &name : cases) {
        clear_birthdays();
        insert_birthday(name.c_str(), 1, 1, 1980);
        ASSERT_EQ(birthday_list.count, 1);
        // substr returns shorter names whole, so one expectation covers both cases: 48 bytes stay
        // 48, while 50 and 60 become 49.
        EXPECT_EQ(std::string(birthday_list.head->name), name.substr(0, 49)) << name.size() << " bytes";
    }
}

TEST_F(ring, the_caller_keeps_its_own_name_buffer)
{
    char name[] = "Ann";
    insert_birthday(name, 1, 1, 1980);
    name[0] = 'X';
    EXPECT_STREQ(birthday_list.head->name, "Ann");
}

TEST_F(ring, clear_empties_an_empty_and_a_full_list_and_the_list_starts_afresh)
{
    // SetUp has already cleared the list, so this is a clear of an empty one.
    clear_birthdays();
    checked_ring();
    EXPECT_EQ(birthday_list.count, 0);

    for (int i = 0; i < 40; ++i)
        insert_birthday("x", 1 + i % 28, 1 + i % 12, 1980);
    // Gives the cursor an entry to point at, so that checked_ring after the clear shows it was
    // reset too.
    seek_upcoming(1, 6);
    clear_birthdays();
    EXPECT_EQ(birthday_list.count, 0);
    checked_ring();

    // What is left behind must not leak into the next ring.
    insert_birthday("alone", 1, 1, 1980);
    // Fails if the new lone entry has a next left over from the old ring.
    checked_ring();
    insert_birthday("second", 2, 1, 1980);
    EXPECT_EQ(ring_names(), (std::vector<std::string>{"alone", "second"}));
}

}  // namespace
