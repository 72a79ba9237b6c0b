// SPDX-License-Identifier: GPL-2.0-or-later
// The words of a notice: one line per birthday, the summary above them, all
// of it UTF-8 without control characters, as the notification server takes it.
#pragma once

#include "notify/due.h"

#include <string>
#include <string_view>
#include <vector>

// A name from the data file as UTF-8: well-formed UTF-8 as it is, without a
// last character that the 49-byte limit cut short; anything else read as
// ISO 8859-1. Control characters become spaces, bidirectional overrides and
// isolates go; spaces at either end go.
std::string shown_name(std::string_view name);

// What a name that is blank once shown is shown as.
extern const char unnamed[];

// "Sunday 3 January".
std::string date_words(const calendar_date &date);

// "Ada Lovelace turns 37 today", "... tomorrow", "... in 7 days, on Friday 10 January".
std::string birthday_line(const due_birthday &birthday);

// The line of a single birthday; else "3 birthdays", or "3 birthdays, 1 today".
std::string notice_summary(const std::vector<due_birthday> &birthdays);

// For one birthday its date, which its summary lacks; else one line per
// birthday, in the given order, without a line end after the last; &, < and
// > escaped for a server that reads markup.
std::string notice_body(const std::vector<due_birthday> &birthdays, bool markup);

// "&", "<" and ">" as the entities that body markup reads.
std::string escaped_markup(std::string_view text);
