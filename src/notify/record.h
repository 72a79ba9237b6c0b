// SPDX-License-Identifier: GPL-2.0-or-later
// The record of the notices given: one line per occurrence (name, date) and
// lead, so that no notice is given twice, across restarts too.
#pragma once

#include "base/calendar.h"

#include <compare>
#include <csignal>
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

// True when the path leads to the record: the same file (a hard or symbolic
// link to it included), or, while there is no record yet, the place where it
// will be written.
bool is_the_record(const std::string &path);

// An occurrence stays in the record until a year after its date, so that a
// clock that ran ahead and came back finds the notices it gave.
bool still_kept(const calendar_date &date, const calendar_date &today);

struct record_reading {
    notice_record given;                // occurrences still kept
    std::vector<std::string> messages;  // each a line for standard error, newline included
};

// Reads the record; a missing record is empty. The first damaged lines are
// reported as PATH:LINE, the rest counted in one line, and all are skipped;
// an unreadable record is reported and taken as empty. Occurrences no longer
// kept are left out.
record_reading read_record(const std::string &path, const calendar_date &today);

// The record as written: one line per notice still kept.
std::string record_text(const notice_record &given, const calendar_date &today);

// Replaces the record in one step (a temporary file beside it, renamed over
// it), creating its folders; the file keeps its mode, owner and group. A
// temporary file that a killed program left behind is removed on the way.
// Returns the error line, empty when it was written.
std::string write_record(const std::string &path, const notice_record &given, const calendar_date &today);

// Held from the reading of the record to its writing, so that two programs
// looking at once never give a notice twice: a lock on "notified.lock" beside
// the record (made 0600). Another program's look is waited for a few seconds.
// When the lock file cannot be used, problem() says why, and the record's
// folder is locked instead; when that fails too, the look goes on without a
// lock: a notice given twice is better than none. A signal of `ending` that
// comes while it waits ends the wait at once: for the running program, which
// keeps them blocked and takes them from a descriptor once the look returns.
class record_lock {
public:
    explicit record_lock(const std::string &record_path, const sigset_t *ending = nullptr);
    ~record_lock();
    record_lock(const record_lock &) = delete;
    record_lock &operator=(const record_lock &) = delete;

    // Another program held it for all the wait: this look gives nothing.
    bool taken_by_another() const
    {
        return busy;
    }
    // An ending signal came while it waited: this look gives nothing.
    bool ended_by_signal() const
    {
        return ended;
    }
    // The line saying why the lock could not be used; empty when it was.
    const std::string &problem() const
    {
        return trouble;
    }

private:
    int fd = -1;
    bool busy = false;
    bool ended = false;
    std::string trouble;
};

// Held by the running program for its lifetime, so that there is one per
// record: a lock on "notified.running" beside the record. --once and --print
// take only the look's lock.
class running_lock {
public:
    explicit running_lock(const std::string &record_path);
    ~running_lock();
    running_lock(const running_lock &) = delete;
    running_lock &operator=(const running_lock &) = delete;

    // The process that holds it, when another does; 0 otherwise.
    long holder() const
    {
        return other;
    }
    // As record_lock::problem().
    const std::string &problem() const
    {
        return trouble;
    }

private:
    int fd = -1;
    long other = 0;
    std::string trouble;
};

// The line for a look that left the notices to another program.
std::string record_in_use(const std::string &record_path);
