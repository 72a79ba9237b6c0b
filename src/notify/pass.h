// SPDX-License-Identifier: GPL-2.0-or-later
// One look at what is due, shared by --once and the running program: the
// birthdays whose lead has come and was not given yet, and their notice.
#pragma once

#include "notify/command_line.h"
#include "notify/due.h"
#include "notify/record.h"

#include <ctime>
#include <vector>

enum class look_outcome { before_notice_time, nothing_due, given_already, due };

struct look_findings {
    look_outcome outcome = look_outcome::nothing_due;
    std::vector<due_birthday> due;  // empty unless the outcome is due
};

// What is due at the time, from the list as loaded: nothing before the day's
// notice time; from it on, every covered birthday whose occurrence has no
// notice yet at its lead or a smaller one (a notice nearer the day covers
// those farther away, after a clock set back or a changed list of leads).
look_findings look_at(std::time_t now, const notify_options &options, const notice_record &given);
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
