// SPDX-License-Identifier: GPL-2.0-or-later
// tarnel-notify as built, against dunst on a private session bus: what the
// record remembers (across a clock that jumps, a changed list of leads), the
// one running program per record, what --once says with --verbose, and how
// the running program follows its data file, its locks and the time zone.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "harness/notification_server.h"
#include "harness/wait.h"
#include "notify_support.h"

using namespace harness;
using namespace std::chrono_literals;

namespace {

// How many times the process has slept and been woken: its voluntary context
// switches, as /proc/PID/status counts them.
long wakeups_of(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("voluntary_ctxt_switches:"))
            return std::stol(line.substr(24));
    return -1;
}

class record_side : public testing::Test {
protected:
    session_bus bus;
    notification_server server{bus};
    bus_monitor monitor{bus};
    notify_folder folder;

    finished_run once(const std::string &clock, std::vector<std::string> args = {})
    {
        args.insert(args.begin(), "-1");
        return run_to_end(folder.options({args, clock, "UTC", bus.address()}));
    }
    std::unique_ptr<child_process> start(const std::string &clock, std::vector<std::string> args = {})
    {
        return std::make_unique<child_process>(folder.options({args, clock, "UTC", bus.address()}));
    }
    // The summaries dunst was given, oldest first; dunst stacks a notice
    // like one it shows, so calls() counts them.
    std::vector<std::string> summaries() const
    {
        std::vector<std::string> shown;
        for (const shown_notice &notice : server.notices())
            shown.push_back(notice.summary);
        return shown;
    }
    bool wait_for_notices(std::size_t count)
    {
        return wait_until([&] { return monitor.notify_arguments().size() >= count; }, 20s);
    }
    // The running program has made its first look once it has made the look's lock.
    bool wait_for_first_look()
    {
        return wait_until([&] { return std::filesystem::exists(folder.record().string() + ".lock"); });
    }
    std::size_t calls()
    {
        settle(bus, monitor);
        return monitor.notify_arguments().size();
    }
};

// Counts the openings of a file, as each look of the running program opens its data file.
class open_counter {
public:
    explicit open_counter(const std::filesystem::path &file) : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // The closes between the openings keep inotify from folding them into one event.
        if (fd < 0 || inotify_add_watch(fd, file.c_str(), IN_OPEN | IN_CLOSE) < 0)
            throw std::runtime_error("cannot watch " + file.string());
    }
    ~open_counter()
    {
        close(fd);
    }
    open_counter(const open_counter &) = delete;
    open_counter &operator=(const open_counter &) = delete;

    int count()
    {
        alignas(inotify_event) char events[4096];
        ssize_t length;
        while ((length = read(fd, events, sizeof events)) > 0)
            for (char *at = events; at < events + length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                if (event->mask & IN_OPEN)
                    ++opened;
                at += sizeof(inotify_event) + event->len;
            }
        return opened;
    }

private:
    int fd;
    int opened = 0;
};

// --- What the record remembers ------------------------------------------------

TEST_F(record_side, a_clock_that_runs_40_days_ahead_and_comes_back_gives_nothing_twice)
{
    folder.write_data("10.01.1990 Ada Lovelace\n20.02.1980 Bruno Ricci\n");
    EXPECT_EQ(once("2027-01-10 09:00:00").status, exited(0));
    EXPECT_EQ(once("2027-02-19 09:00:00").status, exited(0));
    // Back on the true day, and on the day it ran ahead to.
    for (const std::string clock : {"2027-01-10 10:00:00", "2027-01-10 23:00:00", "2027-02-19 09:30:00"}) {
        const finished_run run = once(clock);
        EXPECT_EQ(run.status, exited(0)) << clock;
        EXPECT_EQ(run.err, "") << clock;
    }
    EXPECT_EQ(calls(), 2u);
    EXPECT_EQ(summaries(),
              (std::vector<std::string>{"Ada Lovelace turns 37 today", "Bruno Ricci turns 47 tomorrow"}));
    EXPECT_EQ(folder.record_bytes(), "2027-01-10 0 Ada Lovelace\n2027-02-20 1 Bruno Ricci\n");
}

struct covering_case {
    std::string title;
    std::string data;
    std::vector<std::pair<std::string, std::vector<std::string>>> runs;  // clock, options
    std::vector<std::string> summaries;
};

void PrintTo(const covering_case &c, std::ostream *out)
{
    *out << c.title;
}

class lead_covering : public record_side, public testing::WithParamInterface<covering_case> {};

// A notice nearer the day covers those farther away from it; farther ones
// never cover nearer ones.
TEST_P(lead_covering, no_notice_at_a_lead_the_record_covers)
{
    const covering_case &test = GetParam();
    folder.write_data(test.data);
    for (const auto &[clock, args] : test.runs)
        EXPECT_EQ(once(clock, args).status, exited(0)) << clock;
    EXPECT_EQ(calls(), test.summaries.size());
    EXPECT_EQ(summaries(), test.summaries);
}

INSTANTIATE_TEST_SUITE_P(
    table, lead_covering,
    testing::Values(
        covering_case{"a_clock_set_back_a_day_after_the_day",
                      "10.01.1990 Ada Lovelace\n",
                      {{"2027-01-10 09:00:00", {}}, {"2027-01-09 09:00:00", {}}, {"2027-01-09 12:00:00", {}}},
                      {"Ada Lovelace turns 37 today"}},
        covering_case{
            "a_longer_lead_after_a_change_of_days",
            "15.01.1990 Ada Lovelace\n",
            {{"2027-01-10 09:00:00", {"-d", "0,1,7"}},
             {"2027-01-10 09:30:00", {"-d", "0,1,14"}},
             {"2027-01-14 09:00:00", {"-d", "0,1,14"}}},
            {"Ada Lovelace turns 37 in 5 days, on Friday 15 January", "Ada Lovelace turns 37 tomorrow"}}),
    [](const testing::TestParamInfo<covering_case> &param) { return param.param.title; });

TEST_F(record_side, a_damaged_record_names_ten_lines_and_counts_the_rest)
{
    folder.write_data("10.01.1990 Ada Lovelace\n");
    folder.write_record(std::string(1000000, '\n') + "2027-01-10 1 Ada Lovelace\n");
    const finished_run run = once("2027-01-10 09:00:00");
    EXPECT_EQ(run.status, exited(0));
    const std::string path = folder.record().string();
    std::string expected;
    for (int line = 1; line <= 10; ++line)
        expected += "tarnel-notify: " + path + ":" + std::to_string(line) + ": damaged line, skipped\n";
    expected += "tarnel-notify: " + path + ": and 999990 more damaged lines, skipped\n";
    EXPECT_EQ(run.err, expected);
    EXPECT_EQ(summaries(), std::vector<std::string>{"Ada Lovelace turns 37 today"});
    EXPECT_EQ(folder.record_bytes(), "2027-01-10 0 Ada Lovelace\n2027-01-10 1 Ada Lovelace\n");
}

// --- --verbose ---------------------------------------------------------------------

struct verbose_case {
    std::string title;
    std::string clock;
    std::string record;  // before the run
    std::string said;    // after "tarnel-notify: ", before the record's path
    std::size_t calls;
};

void PrintTo(const verbose_case &c, std::ostream *out)
{
    *out << c.title;
}

class verbose_once : public record_side, public testing::WithParamInterface<verbose_case> {};

TEST_P(verbose_once, says_on_standard_output_what_it_did_and_names_the_record)
{
    const verbose_case &test = GetParam();
    folder.write_data("10.01.1990 Ada Lovelace\n");
    if (!test.record.empty())
        folder.write_record(test.record);
    const finished_run run = once(test.clock, {"--verbose"});
    EXPECT_EQ(run.status, exited(0));
    EXPECT_EQ(run.out, "tarnel-notify: " + test.said + " (the record is " + folder.record().string() + ")\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(calls(), test.calls);
}

INSTANTIATE_TEST_SUITE_P(
    table, verbose_once,
    testing::Values(verbose_case{"before_the_notice_time", "2027-01-10 08:59:00", "",
                                 "it is before the notice time, 09:00", 0},
                    verbose_case{"nothing_due", "2027-06-10 09:00:00", "", "nothing is due today", 0},
                    verbose_case{"given_already", "2027-01-10 09:00:00", "2027-01-10 0 Ada Lovelace\n",
                                 "what is due today was given already", 0},
                    verbose_case{"given_now", "2027-01-10 09:00:00", "", "gave the notice of 1 birthday", 1}),
    [](const testing::TestParamInfo<verbose_case> &param) { return param.param.title; });

// --- The running program -------------------------------------------------------------

TEST_F(record_side, a_second_running_program_names_the_first_and_exits_0)
{
    folder.write_data("10.06.1990 Ada Lovelace\n");
    auto first = start("2027-01-10 09:30:00");
    ASSERT_TRUE(wait_for_first_look());
    const finished_run second =
        run_to_end(folder.options({{}, "2027-01-10 09:30:00", "UTC", bus.address()}), 5s);
    EXPECT_EQ(second.status, exited(0));
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "tarnel-notify: already running as process " + std::to_string(first->pid()) + "\n");
    // --once takes only the look's lock.
    folder.replace_data("10.01.1990 Ada Lovelace\n");
    EXPECT_TRUE(wait_for_notices(1));
    EXPECT_EQ(once("2027-01-10 09:30:00").status, exited(0));
    EXPECT_EQ(calls(), 1u);
    EXPECT_TRUE(first->running());
    EXPECT_EQ(first->stderr_bytes(), "");
    // Ended, it leaves the record to the next one.
    first->send_signal(SIGTERM);
    EXPECT_EQ(first->wait_for_exit(), exited(0));
    auto next = start("2027-01-10 09:30:00");
    EXPECT_FALSE(next->wait_for_exit(1s));
}

struct link_case {
    std::string title;
    bool symbolic;
};

void PrintTo(const link_case &c, std::ostream *out)
{
    *out << c.title;
}

class data_link : public record_side, public testing::WithParamInterface<link_case> {};

// What `mv data ~/Sync/ && ln -s ~/Sync/data ~/.tarnel/data` and dotfile managers do.
TEST_P(data_link, a_data_file_that_comes_back_as_a_new_link_is_read)
{
    folder.write_data("10.06.1990 Ada Lovelace\n");
    auto program = start("2027-01-10 09:30:00");
    ASSERT_TRUE(wait_for_first_look());
    const std::filesystem::path moved = folder.dir().write_file("sync/data", "10.01.1990 Ada Lovelace\n");
    std::filesystem::remove(folder.data());
    const std::string waiting =
        "tarnel-notify: waiting for the data file " + folder.data().string() + " to appear\n";
    ASSERT_TRUE(program->wait_for_output(output_stream::standard_error, waiting));
    if (GetParam().symbolic)
        std::filesystem::create_symlink(moved, folder.data());
    else
        std::filesystem::create_hard_link(moved, folder.data());
    ASSERT_TRUE(wait_for_notices(1));
    EXPECT_EQ(summaries(), std::vector<std::string>{"Ada Lovelace turns 37 today"});
    EXPECT_EQ(program->stderr_bytes(), waiting);
}

INSTANTIATE_TEST_SUITE_P(table, data_link,
                         testing::Values(link_case{"symbolic", true}, link_case{"hard", false}),
                         [](const testing::TestParamInfo<link_case> &param) { return param.param.title; });

TEST_F(record_side, the_data_files_warnings_are_said_once_per_content)
{
    folder.write_data("11.06.1977 Later\nnot a date line\n");
    open_counter opened(folder.data());
    auto program = start("2027-01-10 09:30:00");
    ASSERT_TRUE(wait_until([&] { return opened.count() >= 1; }));
    // Each SIGHUP is a look of its own.
    for (int look = 2; look <= 4; ++look) {
        program->send_signal(SIGHUP);
        ASSERT_TRUE(wait_until([&] { return opened.count() >= look; })) << look;
    }
    const std::string warning = "data file: line 2 does not begin with a number\n";
    EXPECT_EQ(program->stderr_bytes(), warning);
    // A new content says its warnings again, once.
    folder.write_data("10.01.1990 Ada Lovelace\nnot a date line\n");
    ASSERT_TRUE(wait_for_notices(1));
    program->send_signal(SIGHUP);
    ASSERT_TRUE(wait_until([&] { return opened.count() >= 6; }));
    EXPECT_EQ(program->stderr_bytes(), warning + warning);
}

// The real clock: the timer's clock and std::time()'s coarse one part at the
// notice time by a few milliseconds, which a faked clock hides. A zone whose
// offset has seconds puts the notice time 4 seconds away.
TEST_F(record_side, at_the_notice_time_one_look)
{
    const std::time_t now = std::time(nullptr);
    const int offset = static_cast<int>((56 - now % 60 + 60) % 60);
    const std::time_t notice = now + offset + 4;  // as the zone's clock shows it, taken as UTC
    std::tm at{};
    gmtime_r(&notice, &at);
    char zone[32], time_of_day[8], day[8];
    std::snprintf(zone, sizeof zone, "LAG-0:00:%02d", offset);
    std::strftime(time_of_day, sizeof time_of_day, "%H:%M", &at);
    std::strftime(day, sizeof day, "%d.%m", &at);
    folder.write_data(std::string(day) + ".1990 Edge Case\n");
    open_counter opened(folder.data());
    const child_process program(
        folder.options({{"--at", time_of_day, "-d", "0,1,2"}, "", zone, bus.address()}));
    ASSERT_TRUE(wait_for_notices(1));
    ASSERT_TRUE(wait_until([&] { return !folder.record_bytes().empty(); }));
    // The one at the start, the one at the notice time (only one, on a
    // machine so slow that it started after it), and the one that the
    // server's answer brings.
    EXPECT_LE(opened.count(), 3);
    EXPECT_EQ(calls(), 1u);
}

// The zone of /etc/localtime, TZ unset, changed as timedatectl does it: a new
// link renamed over it. A private mount namespace puts a folder of the test's
// own in place of /etc for the program alone.
TEST_F(record_side, a_change_of_the_time_zone_plans_again)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a private mount namespace needs root";
    // 26 hours apart: the day after in the second zone is a birthday due at once.
    const std::filesystem::path etc = folder.dir().file("etc");
    std::filesystem::create_directories(etc);
    std::filesystem::create_symlink("/usr/share/zoneinfo/Etc/GMT+12", etc / "localtime");
    const std::time_t now = std::time(nullptr) + 14 * 3600;
    std::tm there{};
    gmtime_r(&now, &there);
    char day[8];
    std::strftime(day, sizeof day, "%d.%m", &there);
    folder.write_data(std::string(day) + ".1990 Ada Lovelace\n");
    program_options options = folder.options({{"--at", "00:00", "-d", "0"}, "", "", bus.address()});
    options.env.emplace_back("TZ", std::nullopt);
    options.args.insert(options.args.begin(), {"-m", "--propagation", "private", "/bin/sh", "-c",
                                               "/usr/bin/mount --bind \"$0\" /etc && exec \"$@\"",
                                               etc.string(), options.program.string()});
    options.program = "/usr/bin/unshare";
    open_counter opened(folder.data());
    child_process program(options);
    ASSERT_TRUE(wait_until([&] { return opened.count() >= 1; }));
    // A write elsewhere in the folder is no change of the zone, and files made
    // and removed there, as a package upgrade or useradd does, wake nothing.
    folder.dir().write_file("etc/hostname", "elsewhere\n");
    int woken = 0;
    for (int i = 0; i < 10; ++i) {
        // Each made on its own, once the program is asleep again.
        const long before = wakeups_of(program.pid());
        folder.dir().write_file("etc/made-" + std::to_string(i), "x\n");
        woken += wait_until([&] { return wakeups_of(program.pid()) != before; }, 200ms);
    }
    EXPECT_EQ(woken, 0);
    std::filesystem::create_symlink("/usr/share/zoneinfo/Etc/GMT-14", etc / "localtime.new");
    std::filesystem::rename(etc / "localtime.new", etc / "localtime");
    ASSERT_TRUE(wait_for_notices(1)) << program.stderr_bytes();
    EXPECT_EQ(summaries(), std::vector<std::string>{"Ada Lovelace turns " +
                                                    std::to_string(there.tm_year + 1900 - 1990) + " today"});
    // The start, the change of zone, and the look that the server's answer
    // brings: the write to etc/hostname brought none.
    ASSERT_TRUE(wait_until([&] { return opened.count() >= 3; }));
    EXPECT_EQ(opened.count(), 3);
    EXPECT_EQ(program.stderr_bytes(), "");
}

struct lock_case {
    std::string title;
    std::string why;
    void (*make)(const std::filesystem::path &lock);
};

void PrintTo(const lock_case &c, std::ostream *out)
{
    *out << c.title;
}

class unusable_lock : public record_side, public testing::WithParamInterface<lock_case> {};

TEST_P(unusable_lock, is_said_once_and_the_records_folder_locked_instead)
{
    const lock_case &test = GetParam();
    const std::filesystem::path lock = folder.record().string() + ".lock";
    std::filesystem::create_directories(lock.parent_path());
    test.make(lock);
    const std::string said = "tarnel-notify: cannot lock " + lock.string() + ": " + test.why +
                             "; locking the record's folder instead\n";
    folder.write_data("10.01.1990 Ada Lovelace\n");
    // Two at once still give one notice.
    const program_options options = folder.options({{"-1"}, "2027-01-10 09:00:00", "UTC", bus.address()});
    child_process first(options), second(options);
    EXPECT_EQ(first.wait_for_exit(), exited(0));
    EXPECT_EQ(second.wait_for_exit(), exited(0));
    // Whichever comes first locks; one that reads the record only after the
    // notice was given finds nothing due and takes no lock, so says nothing.
    EXPECT_TRUE(first.stderr_bytes() == said || second.stderr_bytes() == said)
        << first.stderr_bytes() << second.stderr_bytes();
    for (const child_process *run : {&first, &second})
        EXPECT_TRUE(run->stderr_bytes() == said || run->stderr_bytes() == "") << run->stderr_bytes();
    EXPECT_EQ(calls(), 1u);
    EXPECT_EQ(folder.record_bytes(), "2027-01-10 0 Ada Lovelace\n");

    // The running program says it once, not at every look.
    open_counter opened(folder.data());
    auto program = start("2027-01-10 09:30:00");
    ASSERT_TRUE(wait_until([&] { return opened.count() >= 1; }));
    program->send_signal(SIGHUP);
    ASSERT_TRUE(wait_until([&] { return opened.count() >= 2; }));
    folder.write_data("10.01.1990 Ada Lovelace\n10.01.1991 Bea Zweite\n");
    ASSERT_TRUE(wait_for_notices(2));
    EXPECT_EQ(program->stderr_bytes(), said);
    EXPECT_EQ(summaries(),
              (std::vector<std::string>{"Ada Lovelace turns 37 today", "Bea Zweite turns 36 today"}));
}

INSTANTIATE_TEST_SUITE_P(table, unusable_lock,
                         testing::Values(lock_case{"a_folder", "Is a directory",
                                                   [](const std::filesystem::path &lock) {
                                                       std::filesystem::create_directory(lock);
                                                   }},
                                         lock_case{"a_dangling_link", "it is a symbolic link",
                                                   [](const std::filesystem::path &lock) {
                                                       std::filesystem::create_symlink(
                                                           lock.parent_path() / "nowhere", lock);
                                                   }}),
                         [](const testing::TestParamInfo<lock_case> &param) { return param.param.title; });

}  // namespace
