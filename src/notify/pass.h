// SPDX-License-Identifier: GPL-2.0-or-later
// One look at what is due, shared by --once and the running program: the
// birthdays whose lead has come and was not given yet, and their notice.
#pragma once

#include "notify/command_line.h"
#include "notify/due.h"
#include "notify/record.h"

#include <ctime>
#include <vector>

// What is due at the time, from the list as loaded: nothing before the day's
// notice time; from it on, every covered birthday whose lead was not given
// for this occurrence.
std::vector<due_birthday> due_at(std::time_t now, const notify_options &options, const notice_record &given);

// Adds the notices to the record.
void mark_given(notice_record &given, const std::vector<due_birthday> &notices);

// Prints the messages (lines) on standard error.
void report_lines(const std::vector<std::string> &messages);

class bus_connection;
struct notice_words;
struct send_result;

// The words of one notification holding the birthdays.
notice_words words_of(const std::vector<due_birthday> &birthdays);

// Sends one notification holding the birthdays and waits for its answer.
send_result send_birthdays(bus_connection &bus, const std::vector<due_birthday> &birthdays);
