// SPDX-License-Identifier: GPL-2.0-or-later
// A birthday's next occurrence seen from a given day: how many days off it is
// and how old the person turns then. The tile's message and the notifier both
// count with these, so they never disagree.
#pragma once

// Month names from index 1 (January) to 12; index 0 has none.
extern const char *const month_names[13];

// Whole calendar days from today to the birthday's next occurrence (0 today).
int days_until_birthday(int today_day, int today_month, int birth_day, int birth_month, int today_year);

// The age turned on the birthday's next occurrence: this year's when it is
// today or still ahead, next year's once it has passed.
int age_at_next_birthday(int today_day, int today_month, int birth_day, int birth_month, int birth_year,
                         int today_year);
