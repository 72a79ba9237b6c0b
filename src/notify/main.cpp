// SPDX-License-Identifier: GPL-2.0-or-later
// tarnel-notify: desktop notices of the birthdays in the tile's data file, on
// the day and days ahead, each given once.
#include "base/fatal.h"
#include "notify/bus.h"
#include "notify/command_line.h"
#include "notify/data_source.h"
#include "notify/loop.h"
#include "notify/notice_text.h"
#include "notify/pass.h"
#include "notify/record.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

namespace {

bool write_standard_output(const std::string &text)
{
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

// -p: every birthday the leads cover today, as if nothing had been given.
int print_notices(const notify_options &options)
{
    if (const std::string error = load_birthdays(data_file_path(options.data_path)); !error.empty()) {
        report_lines({error});
        return 1;
    }
    std::string lines;
    for (const due_birthday &birthday : covered_birthdays(local_day_of(clock_now()), options.leads))
        lines += birthday_line(birthday) + "\n";
    return write_standard_output(lines) ? 0 : 1;
}

// --verbose: what a run of --once did, on standard output; silent without it,
// since cron mails whatever a job prints.
void say_what_was_done(const notify_options &options, const look_findings &found,
                       const std::string &record_file)
{
    if (!options.verbose)
        return;
    std::string what;
    switch (found.outcome) {
    case look_outcome::before_notice_time: {
        char at[32];
        std::snprintf(at, sizeof at, "%02d:%02d", options.notice_minute / 60, options.notice_minute % 60);
        what = std::string("it is before the notice time, ") + at;
        break;
    }
    case look_outcome::nothing_due:
        what = "nothing is due today";
        break;
    case look_outcome::given_already:
        what = "what is due today was given already";
        break;
    case look_outcome::due:
        what = "gave the notice of " + std::to_string(found.due.size()) +
               (found.due.size() == 1 ? " birthday" : " birthdays");
        break;
    }
    write_standard_output(
        "tarnel-notify: " + what + " (" +
        (record_file.empty() ? "no record: no home folder" : "the record is " + record_file) + ")\n");
}

// -1: what is due now, given and recorded; the bus only when something is due.
int give_notices_once(const notify_options &options)
{
    if (const std::string error = load_birthdays(data_file_path(options.data_path)); !error.empty()) {
        report_lines({error});
        return 1;
    }
    const std::time_t now = clock_now();
    const calendar_date today = local_day_of(now);
    const std::string record_file = record_path();
    // A first reading, without the lock, tells whether the bus is needed;
    // the lock is taken only once the bus is there, so that a bus slow to
    // answer never keeps another program from the record.
    if (record_reading first = read_record(record_file, today); due_at(now, options, first.given).empty()) {
        report_lines(first.messages);
        say_what_was_done(options, look_at(now, options, first.given), record_file);
        return 0;
    }
    bus_connection bus;
    if (const std::string error = bus.connect(); !error.empty()) {
        report_lines({error});
        return 1;
    }
    const record_lock lock(record_file);
    if (lock.taken_by_another()) {
        report_lines({record_in_use(record_file)});
        return 1;
    }
    if (!lock.problem().empty())
        report_lines({lock.problem()});
    record_reading record = read_record(record_file, today);
    report_lines(record.messages);
    const look_findings found = look_at(now, options, record.given);
    const std::vector<due_birthday> &due = found.due;
    if (due.empty()) {
        say_what_was_done(options, found, record_file);
        return 0;
    }
    const send_result sent = send_birthdays(bus, due);
    if (sent.outcome == send_outcome::unanswered) {
        // Sent; given again it might show twice.
        report_lines({sent.error.substr(0, sent.error.size() - 1) + "; the notice counts as given\n"});
    } else if (sent.outcome != send_outcome::sent) {
        report_lines({sent.error, sent.hint});
        return 1;
    }
    mark_given(record.given, due);
    if (const std::string error = write_record(record_file, record.given, today); !error.empty()) {
        // The next run gives the notice again.
        report_lines({error});
        return 1;
    }
    say_what_was_done(options, found, record_file);
    return 0;
}

// The running program: one per record, for its lifetime.
int keep_giving_notices_alone(const notify_options &options)
{
    const running_lock alone(record_path());
    if (alone.holder() != 0) {
        std::fputs(alone.holder() > 0 ? ("tarnel-notify: already running as process " +
                                         std::to_string(alone.holder()) + "\n")
                                            .c_str()
                                      : "tarnel-notify: already running\n",
                   stderr);
        return 0;
    }
    if (!alone.problem().empty())
        report_lines({alone.problem()});
    return keep_giving_notices(options);
}

// --test: a notice of a sample birthday today, as it would come; nothing read or recorded.
int give_sample_notice()
{
    const due_birthday sample{"Ada Lovelace", {0, 37, local_day_of(clock_now())}, 0};
    bus_connection bus;
    if (const std::string error = bus.connect(); !error.empty()) {
        report_lines({error});
        return 1;
    }
    const send_result sent = send_birthdays(bus, {sample});
    if (sent.outcome != send_outcome::sent) {
        report_lines({sent.error, sent.hint});
        return 1;
    }
    return 0;
}

int usage_error(const std::string &error)
{
    std::fprintf(stderr, "tarnel-notify: %s (try 'tarnel-notify --help')\n", error.c_str());
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    fatal_on_out_of_memory();
    // A write to a pipe whose reader has gone fails, and is reported as such, instead of ending the program.
    std::signal(SIGPIPE, SIG_IGN);
    const notify_command_line command_line = read_notify_command_line(argc, argv);
    switch (command_line.command) {
    case notify_command::help:
        return write_standard_output(notify_usage_text) ? 0 : 1;
    case notify_command::version:
        return write_standard_output(notify_version_text) ? 0 : 1;
    case notify_command::usage_error:
        return usage_error(command_line.error);
    case notify_command::run:
        break;
    }
    // Read as data, the record would be taken for birthdays, and the running
    // program would write its notices into the file it reads.
    if (const std::optional<std::string> &data = command_line.options.data_path; data && is_the_record(*data))
        return usage_error(*data + " is tarnel-notify's own record, not a data file");
    switch (command_line.options.mode) {
    case notify_mode::print:
        return print_notices(command_line.options);
    case notify_mode::once:
        return give_notices_once(command_line.options);
    case notify_mode::test:
        return give_sample_notice();
    case notify_mode::keep_running:
        break;
    }
    return keep_giving_notices_alone(command_line.options);
}
