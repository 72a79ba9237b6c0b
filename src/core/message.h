// SPDX-License-Identifier: GPL-2.0-or-later
// The pop-up that tells how far off a birthday is and how old the person turns.
#pragma once

#include <cstddef>

struct birthday_entry;

// Month names from index 1 (January) to 12; index 0 has none.
extern const char *const month_names[13];

// The fixed path of the pop-up program, chosen when the executable is built.
extern const char *const xmessage_path;

// Whole calendar days from today to the birthday's next occurrence (0 today).
int days_until_birthday(int today_day, int today_month, int birth_day, int birth_month, int today_year);

// Writes the message for entry on today's date into text (at most size bytes).
void compose_birthday_message(char *text, std::size_t size, const birthday_entry &entry, int day, int month,
                              int year);

// Starts xmessage with the message in a child process and returns at once.
void show_birthday_message(const birthday_entry &entry, int day, int month, int year);
