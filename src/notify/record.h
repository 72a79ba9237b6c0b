// SPDX-License-Identifier: GPL-2.0-or-later
// The record of the notices given: one line per occurrence (name, date) and
// lead, so that no notice is given twice, across restarts too.
#pragma once

#include "base/calendar.h"

#include <compare>
#include <set>
#include <string>
#include <vector>

struct given_notice {
    calendar_date date;  // of the occurrence
    int lead = 0;
    std::string name;  // as the data file holds it
    auto operator<=>(const given_notice &) const = default;
};

using notice_record = std::set<given_notice>;

// $XDG_STATE_HOME/tarnel/notified, else ~/.local/state/tarnel/notified ($HOME,
// else the password database's home folder); empty when there is no home.
std::string record_path();

struct record_reading {
    notice_record given;                // occurrences from today on
    std::vector<std::string> messages;  // each a line for standard error, newline included
};

// Reads the record; a missing record is empty. A damaged line is reported as
// PATH:LINE and skipped; an unreadable record is reported and taken as empty.
// Occurrences before today are left out.
record_reading read_record(const std::string &path, const calendar_date &today);

// The record as written: one line per notice from today on.
std::string record_text(const notice_record &given, const calendar_date &today);

// Replaces the record in one step (a temporary file beside it, renamed over
// it), creating its folders; the file keeps its mode, owner and group. Returns
// the error line, empty when it was written.
std::string write_record(const std::string &path, const notice_record &given, const calendar_date &today);

// Held from the reading of the record to its writing, so that two programs
// looking at once never give a notice twice: a lock on "notified.lock" beside
// the record (made 0600). Another program's look is waited for a few seconds.
// When the lock file cannot be made, the look goes on without it; the
// record's own writing then reports the trouble.
class record_lock {
public:
    explicit record_lock(const std::string &record_path);
    ~record_lock();
    record_lock(const record_lock &) = delete;
    record_lock &operator=(const record_lock &) = delete;

    // Another program held it for all the wait: this look gives nothing.
    bool taken_by_another() const
    {
        return busy;
    }

private:
    int fd = -1;
    bool busy = false;
};

// The line for a look that left the notices to another program.
std::string record_in_use(const std::string &record_path);
