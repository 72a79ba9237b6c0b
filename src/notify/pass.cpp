// SPDX-License-Identifier: GPL-2.0-or-later
#include "notify/pass.h"

#include "notify/bus.h"
#include "notify/notice_text.h"

#include <cstdio>

namespace {

// The search starts at lead 0 with an empty name, ahead of that date's other entries, and stops
// past the birthday's own lead. For a birthday due at lead 7, an entry at lead 1 under the same
// name counts, one at lead 14 does not.
bool given_at_this_lead_or_nearer(const notice_record &given, const due_birthday &birthday)
{
    // The record is ordered by date, then lead.
    for (auto notice = given.lower_bound(given_notice{birthday.when.date, 0, {}});
         notice != given.end() && notice->date == birthday.when.date && notice->lead <= birthday.lead;
         ++notice)
        if (notice->name == birthday.name)
            return true;
    return false;
}

}  // namespace

look_findings look_at(std::time_t now, const notify_options &options, const notice_record &given)
{
    look_findings found;
    const calendar_date today = local_day_of(now);
    if (now < notice_time_on(today, options.notice_minute)) {
        found.outcome = look_outcome::before_notice_time;
        return found;
    }
    found.due = covered_birthdays(today, options.leads);
    // Taken before the erase: afterwards an empty list could mean either that no lead covers today
    // or that all was given.
    const bool covered = !found.due.empty();
    std::erase_if(found.due, [&](const due_birthday &birthday) {
        return given_at_this_lead_or_nearer(given, birthday);
    });
    found.outcome = !found.due.empty() ? look_outcome::due
                    : covered          ? look_outcome::given_already
                                       : look_outcome::nothing_due;
    return found;
}

std::vector<due_birthday> due_at(std::time_t now, const notify_options &options, const notice_record &given)
{
    return look_at(now, options, given).due;
}

// Changes only the set in memory; write_record must follow for the next run to know. The lead is
// kept too, so a notice given at 7 days does not hold back the one at 1 day.
void mark_given(notice_record &given, const std::vector<due_birthday> &notices)
{
    for (const due_birthday &birthday : notices)
        given.insert(given_notice{birthday.when.date, birthday.lead, birthday.name});
}

void report_lines(const std::vector<std::string> &messages)
{
    // Nothing is added between messages, so each brings its own line end; an empty one prints
    // nothing.
    for (const std::string &message : messages)
        std::fputs(message.c_str(), stderr);
    std::fflush(stderr);
    // Standard error gone (a pipe whose reader ended): the program goes on,
    // and a later message is tried again.
    std::clearerr(stderr);
}

notice_words words_of(const std::vector<due_birthday> &birthdays)
{
    return {notice_summary(birthdays), notice_body(birthdays, false), notice_body(birthdays, true)};
}

// Records nothing: the caller judges the outcome before calling mark_given.
send_result send_birthdays(bus_connection &bus, const std::vector<due_birthday> &birthdays)
{
    return send_notification(bus, words_of(birthdays));
}
