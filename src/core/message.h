// SPDX-License-Identifier: GPL-2.0-or-later
// The pop-up that tells how far off a birthday is and how old the person turns.
#pragma once

#include "data/next_birthday.h"  // the day count and the age the message tells

#include <cstddef>

struct birthday_entry;

// The fixed path of the pop-up program, chosen when the executable is built.
extern const char *const xmessage_path;

// Writes the message for entry on today's date into text (at most size bytes).
void compose_birthday_message(char *text, std::size_t size, const birthday_entry &entry, int day, int month,
                              int year);

// Starts xmessage with the message in a child process and returns at once.
void show_birthday_message(const birthday_entry &entry, int day, int month, int year);
