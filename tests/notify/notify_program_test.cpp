// SPDX-License-Identifier: GPL-2.0-or-later
// tarnel-notify as built, against a real notification server (dunst on a
// private session bus and Xvfb): what it sends, byte for byte as busctl
// monitor sees it and as dunst shows it, what it records, and every byte of
// its standard output and standard error, with the clock faked.
#include <gtest/gtest.h>
#include <ostream>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "harness/notification_server.h"
#include "harness/wait.h"
#include "notify_support.h"

using namespace harness;
using namespace std::chrono_literals;

namespace {

const std::string usage_text =
    "Usage: tarnel-notify [options]\n"
    "  -f, --file <file>    data file to read instead of ~/.tarnel/data\n"
    "  -a, --at <HH:MM>     time of day for the notices (default 09:00)\n"
    "  -d, --days <list>    days ahead to give notice, comma-separated\n"
    "                       (default 0,1,7)\n"
    "  -1, --once           give the notices that are due now, then exit\n"
    "      --verbose        with --once: say what it gave or why not, and the record\n"
    "  -p, --print          print the notices due today on standard output;\n"
    "                       send nothing, keep no record\n"
    "  -t, --test           send a sample notice now, record nothing\n"
    "  -h, --help           outputs this text\n"
    "  -v, --version        prints version\n";

const std::string daemon_hint =
    "tarnel-notify: is a notification daemon installed, and does the session bus know DISPLAY? "
    "(dbus-update-activation-environment --systemd DISPLAY XAUTHORITY)\n";

// Born 10 January 1990, 11 January 1977 and 17 January 2006.
const std::string three_people = "10.01.1990 Ada Lovelace\n11.01.1977 Bruno Ricci\n17.01.2006 Chiara Neri\n";

struct usage_case {
    std::vector<std::string> args;
    std::string error;
};

// gtest names a case by its text, not its bytes.
void PrintTo(const usage_case &c, std::ostream *out)
{
    for (const std::string &arg : c.args)
        *out << arg << ' ';
}

class usage_errors : public testing::TestWithParam<usage_case> {};

TEST_P(usage_errors, one_line_on_standard_error_and_status_2)
{
    const temp_dir folder;
    const finished_run run =
        run_to_end(program_options(TARNEL_NOTIFY_BINARY, GetParam().args, folder.path()));
    EXPECT_EQ(run.status, exited(2));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tarnel-notify: " + GetParam().error + " (try 'tarnel-notify --help')\n");
}

INSTANTIATE_TEST_SUITE_P(
    table, usage_errors,
    testing::Values(usage_case{{"-x"}, "unknown option '-x'"},
                    usage_case{{"--later"}, "unknown option '--later'"},
                    usage_case{{"-f"}, "option '-f' needs a file name"},
                    usage_case{{"--at"}, "option '--at' needs a time of day, HH:MM"},
                    usage_case{{"-d"}, "option '-d' needs a list of days"},
                    usage_case{{"--once=yes"}, "option '--once' takes no value"},
                    usage_case{{"--at", "9:00"}, "time of day '9:00' is not HH:MM from 00:00 to 23:59"},
                    usage_case{{"--at", "24:00"}, "time of day '24:00' is not HH:MM from 00:00 to 23:59"},
                    usage_case{{"-a", "09:60"}, "time of day '09:60' is not HH:MM from 00:00 to 23:59"},
                    usage_case{{"-a", "09:00 "}, "time of day '09:00 ' is not HH:MM from 00:00 to 23:59"},
                    usage_case{{"-d", "366"}, "day count '366' is not a number from 0 to 365"},
                    usage_case{{"-d", "0,-1"}, "day count '-1' is not a number from 0 to 365"},
                    usage_case{{"-d", "1,x"}, "day count 'x' is not a number from 0 to 365"},
                    usage_case{{"-d", "99999999999"},
                               "day count '99999999999' is not a number from 0 to 365"},
                    usage_case{{"-d", ""}, "empty entry in the list of days ''"},
                    usage_case{{"-d", "0,,7"}, "empty entry in the list of days '0,,7'"},
                    usage_case{{"-d", "0,1,"}, "empty entry in the list of days '0,1,'"},
                    usage_case{{"-d", "7,1,07"}, "day count '07' given twice"},
                    usage_case{{"-1", "-p"}, "options '--once' and '--print' exclude each other"},
                    usage_case{{"-t", "-1"}, "options '--test' and '--once' exclude each other"},
                    usage_case{{"-p", "--test"}, "options '--test' and '--print' exclude each other"},
                    usage_case{{"extra"}, "unexpected argument 'extra'"},
                    usage_case{{"-f", ""}, "the name of the data file is empty"},
                    usage_case{{"--file="}, "the name of the data file is empty"}));

// --- -f naming the record ------------------------------------------------------

struct own_record_case {
    std::string title;
    bool record_written;  // false: the record is not there yet
    // The name given to -f, made in the test's folder.
    std::filesystem::path (*name)(const notify_folder &folder);
};

struct own_record_mode {
    std::string title;
    std::vector<std::string> args;
};

class own_record : public testing::TestWithParam<std::tuple<own_record_case, own_record_mode>> {};

// The names in the record's folder, with the bytes of each file and the target of each link.
std::string record_folder_listing(const notify_folder &folder)
{
    std::set<std::string> entries;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder.record().parent_path(), error))
        entries.insert(entry.path().filename().string() + " " +
                       (entry.is_symlink() ? "-> " + std::filesystem::read_symlink(entry.path()).string()
                                           : read_file(entry.path())));
    std::string listing;
    for (const std::string &entry : entries)
        listing += entry + "\n";
    return listing;
}

TEST_P(own_record, is_refused_before_anything_is_read_or_written)
{
    const auto &[test, mode] = GetParam();
    const notify_folder folder;
    folder.write_data("10.01.1990 Ada Lovelace\n");
    std::filesystem::create_directories(folder.record().parent_path());
    if (test.record_written)
        folder.write_record("2027-01-10 1 Ada Lovelace\n");
    const std::string name = test.name(folder).string();
    const std::string before = record_folder_listing(folder);
    std::vector<std::string> args{"-f", name};
    args.insert(args.end(), mode.args.begin(), mode.args.end());
    const finished_run run = run_to_end(folder.options({args, "2027-01-10 09:30:00"}), 10s);
    EXPECT_EQ(run.status, exited(2));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tarnel-notify: " + name +
                           " is tarnel-notify's own record, not a data file (try 'tarnel-notify --help')\n");
    // Not even the locks beside it are made.
    EXPECT_EQ(record_folder_listing(folder), before);
}

INSTANTIATE_TEST_SUITE_P(
    table, own_record,
    testing::Combine(
        testing::Values(own_record_case{"itself", true,
                                        [](const notify_folder &folder) { return folder.record(); }},
                        own_record_case{"a_symbolic_link_to_it", true,
                                        [](const notify_folder &folder) {
                                            const std::filesystem::path link = folder.dir().file("link");
                                            std::filesystem::create_symlink(folder.record(), link);
                                            return link;
                                        }},
                        own_record_case{"a_hard_link_to_it", true,
                                        [](const notify_folder &folder) {
                                            const std::filesystem::path link = folder.dir().file("hard");
                                            std::filesystem::create_hard_link(folder.record(), link);
                                            return link;
                                        }},
                        own_record_case{"through_a_link_to_its_folder", true,
                                        [](const notify_folder &folder) {
                                            const std::filesystem::path link = folder.dir().file("folder");
                                            std::filesystem::create_directory_symlink(
                                                folder.record().parent_path(), link);
                                            return link / "notified";
                                        }},
                        own_record_case{"where_it_will_be", false,
                                        [](const notify_folder &folder) {
                                            return folder.state_home() / "tarnel/../tarnel/notified";
                                        }},
                        own_record_case{"a_link_to_where_it_will_be", false,
                                        [](const notify_folder &folder) {
                                            const std::filesystem::path link = folder.dir().file("link");
                                            std::filesystem::create_symlink(folder.record(), link);
                                            return link;
                                        }}),
        testing::Values(own_record_mode{"once", {"-1"}}, own_record_mode{"print", {"-p"}},
                        own_record_mode{"test", {"-t"}}, own_record_mode{"running", {}})),
    [](const testing::TestParamInfo<own_record::ParamType> &param) {
        return std::get<0>(param.param).title + "_" + std::get<1>(param.param).title;
    });

// A file beside the record, or one where nothing is yet, is a data file like any other.
TEST(own_record, files_beside_it_are_data_files)
{
    const notify_folder folder;
    folder.write_record("2027-01-10 1 Ada Lovelace\n");
    const std::filesystem::path beside =
        folder.dir().write_file("state/tarnel/data", "10.01.1990 Ada Lovelace\n");
    const finished_run run =
        run_to_end(folder.options({{"-p", "-f", beside.string()}, "2027-01-10 09:30:00"}));
    EXPECT_EQ(run.status, exited(0));
    EXPECT_EQ(run.out, "Ada Lovelace turns 37 today\n");
    EXPECT_EQ(run.err, "");

    std::filesystem::remove(folder.record());
    const std::string missing = folder.dir().file("state/tarnel/missing").string();
    const finished_run nothing = run_to_end(folder.options({{"-p", "-f", missing}, "2027-01-10 09:30:00"}));
    EXPECT_EQ(nothing.status, exited(1));
    EXPECT_EQ(nothing.err,
              "tarnel-notify: cannot read the data file " + missing + ": No such file or directory\n");
}

TEST(help_and_version, go_to_standard_output_with_status_0)
{
    const temp_dir folder;
    for (const std::string option : {"-h", "--help"}) {
        const finished_run run = run_to_end(program_options(TARNEL_NOTIFY_BINARY, {option}, folder.path()));
        EXPECT_EQ(run.status, exited(0));
        EXPECT_EQ(run.out, usage_text);
        EXPECT_EQ(run.err, "");
        // Each line fits an 80-column terminal without wrapping.
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LT(line.size(), 80u) << line;
    }
    for (const std::string option : {"-v", "--version"}) {
        const finished_run run = run_to_end(program_options(TARNEL_NOTIFY_BINARY, {option}, folder.path()));
        EXPECT_EQ(run.status, exited(0));
        EXPECT_EQ(run.out, "tarnel-notify " TARNEL_VERSION "\n"
                           "Copyright (C) 2026 the tarnel developers; free software, no warranty.\n");
        EXPECT_EQ(run.err, "");
    }
}

// --- -p -------------------------------------------------------------------------

struct print_case {
    std::string title;
    std::string data;
    std::string clock;
    std::vector<std::string> args;
    std::string out;
    std::string zone = "UTC";
    std::string err = "";  // the readers' complaints
};

// gtest names a case by its title, not its bytes.
void PrintTo(const print_case &c, std::ostream *out)
{
    *out << c.title;
}

class print_table : public testing::TestWithParam<print_case> {};

TEST_P(print_table, prints_every_covered_birthday_and_touches_no_record)
{
    const print_case &test = GetParam();
    const notify_folder folder;
    folder.write_data(test.data);
    // A damaged record: -p neither reads it nor replaces it.
    folder.write_record("damaged\n");
    std::vector<std::string> args{"-p"};
    args.insert(args.end(), test.args.begin(), test.args.end());
    const finished_run run = run_to_end(folder.options({args, test.clock, test.zone, std::nullopt}));
    EXPECT_EQ(run.status, exited(0));
    EXPECT_EQ(run.out, test.out);
    EXPECT_EQ(run.err, test.err);
    EXPECT_EQ(folder.record_bytes(), "damaged\n");
}

INSTANTIATE_TEST_SUITE_P(
    table, print_table,
    testing::Values(
        print_case{"before_the_notice_time",
                   three_people,
                   "2027-01-10 06:00:00",
                   {},
                   "Ada Lovelace turns 37 today\nBruno Ricci turns 50 tomorrow\n"
                   "Chiara Neri turns 21 in 7 days, on Sunday 17 January\n"},
        print_case{"within_the_largest_lead",
                   three_people,
                   "2027-01-04 23:59:00",
                   {},
                   "Ada Lovelace turns 37 in 6 days, on Sunday 10 January\n"
                   "Bruno Ricci turns 50 in 7 days, on Monday 11 January\n"},
        print_case{"other_leads",
                   three_people,
                   "2027-01-09 12:00:00",
                   {"-d", "2"},
                   "Ada Lovelace turns 37 tomorrow\nBruno Ricci turns 50 in 2 days, on Monday 11 January\n"},
        print_case{"nothing_covered", three_people, "2027-02-01 12:00:00", {}, ""},
        print_case{"no_birthday_in_the_file", "# nobody yet\n", "2027-02-01 12:00:00", {}, ""},
        print_case{
            "same_day_in_the_tile_order",
            "10.01.1990 Ada Lovelace\n10.01.1970 Alan Turing\n09.01.1980 Grace Hopper\n",
            "2027-01-09 12:00:00",
            {},
            "Grace Hopper turns 47 today\nAlan Turing turns 57 tomorrow\nAda Lovelace turns 37 tomorrow\n"},
        print_case{"new_year",
                   "01.01.1990 Nora Jahn\n31.12.1980 Silvester Alt\n",
                   "2026-12-31 12:00:00",
                   {},
                   "Silvester Alt turns 46 today\nNora Jahn turns 37 tomorrow\n"},
        print_case{"29_february_in_a_common_year_ahead",
                   "29.02.2000 Leo Schalt\n",
                   "2027-02-22 12:00:00",
                   {},
                   "Leo Schalt turns 27 in 7 days, on Monday 1 March\n"},
        print_case{"29_february_on_28_february",
                   "29.02.2000 Leo Schalt\n",
                   "2027-02-28 12:00:00",
                   {},
                   "Leo Schalt turns 27 tomorrow\n"},
        print_case{"29_february_on_1_march",
                   "29.02.2000 Leo Schalt\n",
                   "2027-03-01 12:00:00",
                   {},
                   "Leo Schalt turns 27 today\n"},
        print_case{"29_february_in_a_leap_year",
                   "29.02.2000 Leo Schalt\n",
                   "2028-02-29 12:00:00",
                   {},
                   "Leo Schalt turns 28 today\n"},
        print_case{"1_march_in_a_leap_year",
                   "29.02.2000 Leo Schalt\n01.03.2000 Mara Erst\n",
                   "2028-03-01 12:00:00",
                   {},
                   "Mara Erst turns 28 today\n"},
        print_case{"a_day_of_23_hours",
                   "28.03.1990 Uhr Umstell\n04.04.1990 Ostern Spaet\n",
                   "2027-03-28 12:00:00",
                   {},
                   "Uhr Umstell turns 37 today\nOstern Spaet turns 37 in 7 days, on Sunday 4 April\n",
                   "Europe/Berlin"},
        print_case{"names_in_iso_8859_1_and_utf_8",
                   "10.01.1990 G\xF6tz Gra\xDFl\n10.01.1991 Zo\xC3\xAB Kr\xC3\xA4mer\n",
                   "2027-01-10 12:00:00",
                   {},
                   "Zo\xC3\xAB Kr\xC3\xA4mer turns 36 today\nG\xC3\xB6tz Gra\xC3\x9F"
                   "l turns 37 today\n"},
        print_case{"markup_characters_as_written",
                   "10.01.1990 \"Tom & Jerry <3\"\n",
                   "2027-01-10 12:00:00",
                   {},
                   "Tom & Jerry <3 turns 37 today\n"},
        print_case{"a_vcard_data_file",
                   "BEGIN:VCARD\nFN:Ada Lovelace\nBDAY:1990-01-10\nEND:VCARD\n",
                   "2027-01-09 12:00:00",
                   {},
                   "Ada Lovelace turns 37 tomorrow\n"},
        print_case{"the_lines_the_readers_reject_reported_as_the_tile_does",
                   "10.01.1990 Ada Lovelace\nnonsense\n32.01.1990 Nobody\n10.01.1990\n",
                   "2027-01-10 12:00:00",
                   {},
                   "Ada Lovelace turns 37 today\n",
                   "UTC",
                   "data file: line 2 does not begin with a number\n"
                   "data file: invalid date in line 3. (Out of range or in future)\n"
                   "data file: no name given in line 4.\n"},
        // A file of any size may be named: the first ten are told, the rest counted.
        print_case{"the_rejected_lines_past_ten_counted_on_one_line",
                   std::string(12, '\n') + "10.01.1990 Ada Lovelace\n" + std::string(3, 'x') + "\n",
                   "2027-01-10 12:00:00",
                   {},
                   "Ada Lovelace turns 37 today\n",
                   "UTC",
                   [] {
                       std::string told;
                       for (int line = 1; line <= 10; ++line)
                           told += "data file: line " + std::to_string(line) + " does not begin with a number\n";
                       return told + "data file: and 3 more rejected lines\n";
                   }()}),
    [](const testing::TestParamInfo<print_case> &param) { return param.param.title; });

TEST(print, a_missing_data_file_is_status_1)
{
    const notify_folder folder;
    const finished_run run = run_to_end(folder.options({{"-p"}, "2027-01-10 12:00:00"}));
    EXPECT_EQ(run.status, exited(1));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tarnel-notify: cannot read the data file " + folder.data().string() +
                           ": No such file or directory\n");
}

// --- --once against a real server --------------------------------------------

class real_server : public testing::Test {
protected:
    session_bus bus;
    notification_server server{bus};
    bus_monitor monitor{bus};
    notify_folder folder;

    finished_run once(const std::string &clock, std::vector<std::string> args = {},
                      const std::string &zone = "UTC")
    {
        args.insert(args.begin(), "-1");
        return run_to_end(folder.options({args, clock, zone, bus.address()}));
    }
    // Every Notify call so far, once the monitor has caught up.
    std::vector<std::string> sent()
    {
        settle(bus, monitor);
        return monitor.notify_arguments();
    }
};

struct once_case {
    std::string title;
    std::string data;
    std::string clock;
    std::vector<std::string> args;
    std::string summary;
    std::string body;  // as sent: dunst reads body markup
    std::string record;
    std::string zone = "UTC";
};

// gtest names a case by its title, not its bytes.
void PrintTo(const once_case &c, std::ostream *out)
{
    *out << c.title;
}

class once_table : public real_server, public testing::WithParamInterface<once_case> {};

TEST_P(once_table, one_notice_sent_shown_and_recorded)
{
    const once_case &test = GetParam();
    folder.write_data(test.data);
    const finished_run run = once(test.clock, test.args, test.zone);
    EXPECT_EQ(run.status, exited(0));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(sent(), std::vector<std::string>{notify_payload(test.summary, test.body)});
    EXPECT_EQ(server.notices(),
              (std::vector<shown_notice>{{"tarnel", test.summary, test.body, "x-tarnel.birthday"}}));
    EXPECT_EQ(folder.record_bytes(), test.record);
}

INSTANTIATE_TEST_SUITE_P(
    table, once_table,
    testing::Values(
        once_case{"the_7_day_lead",
                  three_people,
                  "2027-01-03 09:00:00",
                  {},
                  "Ada Lovelace turns 37 in 7 days, on Sunday 10 January",
                  "Sunday 10 January",
                  "2027-01-10 7 Ada Lovelace\n"},
        once_case{"the_1_day_lead",
                  "10.01.1990 Ada Lovelace\n",
                  "2027-01-09 09:00:00",
                  {},
                  "Ada Lovelace turns 37 tomorrow",
                  "Sunday 10 January",
                  "2027-01-10 1 Ada Lovelace\n"},
        once_case{"the_day_and_the_others_nearest_first",
                  three_people,
                  "2027-01-10 09:30:00",
                  {},
                  "3 birthdays, 1 today",
                  "Ada Lovelace turns 37 today\nBruno Ricci turns 50 tomorrow\n"
                  "Chiara Neri turns 21 in 7 days, on Sunday 17 January",
                  "2027-01-10 0 Ada Lovelace\n2027-01-11 1 Bruno Ricci\n2027-01-17 7 Chiara Neri\n"},
        once_case{"catch_up_after_days_off_with_the_true_distance",
                  "15.01.1990 Ada Lovelace\n",
                  "2027-01-10 11:00:00",
                  {},
                  "Ada Lovelace turns 37 in 5 days, on Friday 15 January",
                  "Friday 15 January",
                  "2027-01-15 7 Ada Lovelace\n"},
        once_case{"a_start_at_10_on_the_day_gives_only_the_day",
                  "10.01.1990 Ada Lovelace\n",
                  "2027-01-10 10:00:00",
                  {},
                  "Ada Lovelace turns 37 today",
                  "Sunday 10 January",
                  "2027-01-10 0 Ada Lovelace\n"},
        once_case{"two_birthdays_ahead",
                  "12.01.1990 Ada Lovelace\n13.01.1977 Bruno Ricci\n",
                  "2027-01-10 09:00:00",
                  {},
                  "2 birthdays",
                  "Ada Lovelace turns 37 in 2 days, on Tuesday 12 January\n"
                  "Bruno Ricci turns 50 in 3 days, on Wednesday 13 January",
                  "2027-01-12 7 Ada Lovelace\n2027-01-13 7 Bruno Ricci\n"},
        once_case{"another_time_of_day",
                  "10.01.1990 Ada Lovelace\n",
                  "2027-01-10 18:45:00",
                  {"--at", "18:45"},
                  "Ada Lovelace turns 37 today",
                  "Sunday 10 January",
                  "2027-01-10 0 Ada Lovelace\n"},
        once_case{"31_december_to_1_january",
                  "01.01.1990 Nora Jahn\n",
                  "2026-12-31 09:00:00",
                  {},
                  "Nora Jahn turns 37 tomorrow",
                  "Friday 1 January",
                  "2027-01-01 1 Nora Jahn\n"},
        once_case{"29_february_on_1_march_of_a_common_year",
                  "29.02.2000 Leo Schalt\n",
                  "2027-03-01 09:00:00",
                  {},
                  "Leo Schalt turns 27 today",
                  "Monday 1 March",
                  "2027-03-01 0 Leo Schalt\n"},
        once_case{"29_february_on_28_february_of_a_common_year",
                  "29.02.2000 Leo Schalt\n",
                  "2027-02-28 09:00:00",
                  {},
                  "Leo Schalt turns 27 tomorrow",
                  "Monday 1 March",
                  "2027-03-01 1 Leo Schalt\n"},
        once_case{"29_february_of_a_leap_year",
                  "29.02.2000 Leo Schalt\n",
                  "2028-02-29 09:00:00",
                  {},
                  "Leo Schalt turns 28 today",
                  "Tuesday 29 February",
                  "2028-02-29 0 Leo Schalt\n"},
        once_case{"a_day_of_23_hours",
                  "28.03.1990 Uhr Umstell\n04.04.1990 Ostern Spaet\n",
                  "2027-03-28 09:00:00",
                  {},
                  "2 birthdays, 1 today",
                  "Uhr Umstell turns 37 today\nOstern Spaet turns 37 in 7 days, on Sunday 4 April",
                  "2027-03-28 0 Uhr Umstell\n2027-04-04 7 Ostern Spaet\n",
                  "Europe/Berlin"},
        once_case{"names_in_iso_8859_1_and_utf_8_and_markup",
                  "10.01.1990 G\xF6tz\n10.01.1991 Zo\xC3\xAB\n10.01.1992 \"Tom & Jerry <3\"\n"
                  "10.01.1993 \"Tab\there\n"
                  "10.01.1994 Ramon Jose Maria de la Santisima Trinidad Garces\xC3\xAD"
                  "a\n",
                  "2027-01-10 09:00:00",
                  {},
                  "5 birthdays, 5 today",
                  "Ramon Jose Maria de la Santisima Trinidad Garces turns 33 today\n"
                  "Tab here turns 34 today\nTom &amp; Jerry &lt;3 turns 35 today\n"
                  "Zo\xC3\xAB turns 36 today\nG\xC3\xB6tz turns 37 today",
                  "2027-01-10 0 G\xF6tz\n2027-01-10 0 Ramon Jose Maria de la Santisima Trinidad Garces\xC3\n"
                  "2027-01-10 0 Tab\\x09here\\x0A\n2027-01-10 0 Tom & Jerry <3\n2027-01-10 0 Zo\xC3\xAB\n"}),
    [](const testing::TestParamInfo<once_case> &param) { return param.param.title; });

TEST_F(real_server, before_the_notice_time_nothing_is_given)
{
    folder.write_data(three_people);
    const finished_run run = once("2027-01-10 08:59:00");
    EXPECT_EQ(run.status, exited(0));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(sent(), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(folder.record()));
}

TEST_F(real_server, a_second_run_repeats_nothing_and_a_later_lead_comes_on_its_day)
{
    folder.write_data(three_people);
    EXPECT_EQ(once("2027-01-09 09:00:00").status, exited(0));
    EXPECT_EQ(once("2027-01-09 21:00:00").status, exited(0));
    const finished_run next_day = once("2027-01-10 09:00:00");
    EXPECT_EQ(next_day.status, exited(0));
    EXPECT_EQ(next_day.err, "");
    const std::string first_body =
        "Ada Lovelace turns 37 tomorrow\nBruno Ricci turns 50 in 2 days, on Monday 11 "
        "January";
    const std::string second_body = "Ada Lovelace turns 37 today\nBruno Ricci turns 50 tomorrow\n"
                                    "Chiara Neri turns 21 in 7 days, on Sunday 17 January";
    EXPECT_EQ(sent(), (std::vector<std::string>{notify_payload("2 birthdays", first_body),
                                                notify_payload("3 birthdays, 1 today", second_body)}));
    EXPECT_EQ(folder.record_bytes(), "2027-01-10 0 Ada Lovelace\n2027-01-10 1 Ada Lovelace\n"
                                     "2027-01-11 1 Bruno Ricci\n2027-01-11 7 Bruno Ricci\n"
                                     "2027-01-17 7 Chiara Neri\n");
}

TEST_F(real_server, occurrences_are_dropped_from_the_record_a_year_after_their_date)
{
    folder.write_data("10.01.1990 Ada Lovelace\n");
    folder.write_record("2026-01-09 0 Ada Lovelace\n2026-01-10 0 A Year Ago\n2027-01-09 1 Someone Else\n"
                        "2027-01-11 0 Kept Ahead\n");
    EXPECT_EQ(once("2027-01-10 09:00:00").status, exited(0));
    EXPECT_EQ(folder.record_bytes(), "2026-01-10 0 A Year Ago\n2027-01-09 1 Someone Else\n"
                                     "2027-01-10 0 Ada Lovelace\n2027-01-11 0 Kept Ahead\n");
}

TEST_F(real_server, a_damaged_line_of_the_record_is_reported_and_skipped)
{
    folder.write_data("10.01.1990 Ada Lovelace\n11.01.1977 Bruno Ricci\n");
    folder.write_record("2027-01-11 1 Bruno Ricci\n2027-13-01 0 Wrong Month\nrubbish\n2027-01-10 x Ada\n");
    std::filesystem::permissions(folder.record(), std::filesystem::perms(0640));
    const finished_run run = once("2027-01-10 09:00:00");
    EXPECT_EQ(run.status, exited(0));
    const std::string path = folder.record().string();
    EXPECT_EQ(run.err, "tarnel-notify: " + path + ":2: damaged line, skipped\n" + "tarnel-notify: " + path +
                           ":3: damaged line, skipped\n" + "tarnel-notify: " + path +
                           ":4: damaged line, skipped\n");
    // Bruno's lead was given already.
    EXPECT_EQ(sent(),
              std::vector<std::string>{notify_payload("Ada Lovelace turns 37 today", "Sunday 10 January")});
    EXPECT_EQ(folder.record_bytes(), "2027-01-10 0 Ada Lovelace\n2027-01-11 1 Bruno Ricci\n");
    EXPECT_EQ(std::filesystem::status(folder.record()).permissions(), std::filesystem::perms(0640));
}

TEST_F(real_server, an_unwritable_record_is_reported_and_the_notice_still_given)
{
    folder.write_data("10.01.1990 Ada Lovelace\n");
    // The state home is a file: nothing can be made below it, not even by root.
    folder.dir().write_file("state", "");
    const finished_run run = once("2027-01-10 09:00:00");
    EXPECT_EQ(run.status, exited(1));
    EXPECT_EQ(run.out, "");
    const std::string path = folder.record().string();
    EXPECT_EQ(run.err, "tarnel-notify: cannot read the record " + path +
                           ": Not a directory; taken as empty\n" + "tarnel-notify: cannot write the record " +
                           path + ": Not a directory\n");
    EXPECT_EQ(sent(),
              std::vector<std::string>{notify_payload("Ada Lovelace turns 37 today", "Sunday 10 January")});
}

TEST_F(real_server, an_unreadable_record_is_reported_and_taken_as_empty)
{
    folder.write_data("10.01.1990 Ada Lovelace\n");
    std::filesystem::create_directories(folder.record());
    const finished_run run = once("2027-01-10 09:00:00");
    EXPECT_EQ(run.status, exited(1));
    const std::string path = folder.record().string();
    EXPECT_EQ(run.err, "tarnel-notify: cannot read the record " + path +
                           ": Is a directory; taken as empty\n" + "tarnel-notify: cannot write the record " +
                           path + ": Is a directory\n");
    EXPECT_EQ(sent().size(), 1u);
}

// --- Two programs at once ---------------------------------------------------------

// The record's lock, held by the test as another tarnel-notify would hold it.
class held_record_lock {
public:
    explicit held_record_lock(const notify_folder &folder)
    {
        std::filesystem::create_directories(folder.record().parent_path());
        fd = open((folder.record().string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || flock(fd, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock the record");
    }
    ~held_record_lock()
    {
        release();
    }
    void release()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }

private:
    int fd = -1;
};

std::string in_use(const notify_folder &folder)
{
    return "tarnel-notify: the record " + folder.record().string() +
           " is in use by another tarnel-notify; the notices are left to it\n";
}

TEST_F(real_server, two_started_together_give_one_notice)
{
    folder.write_data("10.01.1990 Ada Lovelace\n");
    const program_options options = folder.options({{"-1"}, "2027-01-10 09:00:00", "UTC", bus.address()});
    child_process first(options), second(options);
    EXPECT_EQ(first.wait_for_exit(), exited(0));
    EXPECT_EQ(second.wait_for_exit(), exited(0));
    EXPECT_EQ(first.stderr_bytes() + second.stderr_bytes(), "");
    EXPECT_EQ(sent(),
              std::vector<std::string>{notify_payload("Ada Lovelace turns 37 today", "Sunday 10 January")});
    EXPECT_EQ(server.notices().size(), 1u);
    EXPECT_EQ(folder.record_bytes(), "2027-01-10 0 Ada Lovelace\n");
    EXPECT_EQ(std::filesystem::status(folder.record().string() + ".lock").permissions(),
              std::filesystem::perms(0600));
}

TEST_F(real_server, once_leaves_the_notices_to_a_program_that_holds_the_record)
{
    folder.write_data("10.01.1990 Ada Lovelace\n");
    const held_record_lock lock(folder);
    const finished_run run = once("2027-01-10 09:00:00");
    EXPECT_EQ(run.status, exited(1));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, in_use(folder));
    EXPECT_EQ(sent(), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(folder.record()));
}

TEST_F(real_server, a_missing_data_file_is_status_1)
{
    const finished_run run = once("2027-01-10 09:00:00");
    EXPECT_EQ(run.status, exited(1));
    EXPECT_EQ(run.err, "tarnel-notify: cannot read the data file " + folder.data().string() +
                           ": No such file or directory\n");
    EXPECT_EQ(sent(), std::vector<std::string>{});
}

// --- No desktop -------------------------------------------------------------------

TEST(no_desktop, without_a_session_bus_once_fails_only_when_something_is_due)
{
    const notify_folder folder;
    folder.write_data("10.01.1990 Ada Lovelace\n");
    const finished_run due = run_to_end(folder.options({{"-1"}, "2027-01-10 09:00:00"}));
    EXPECT_EQ(due.status, exited(1));
    EXPECT_EQ(due.out, "");
    EXPECT_EQ(due.err, "tarnel-notify: no session bus at unix:path=" + folder.dir().file("runtime").string() +
                           "/bus: No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(folder.record()));

    const finished_run nothing_due = run_to_end(folder.options({{"-1"}, "2027-01-10 08:00:00"}));
    EXPECT_EQ(nothing_due.status, exited(0));
    EXPECT_EQ(nothing_due.err, "");
}

TEST(no_desktop, without_an_address_or_a_runtime_folder_there_is_no_session_bus)
{
    const notify_folder folder;
    folder.write_data("10.01.1990 Ada Lovelace\n");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-1"}, std::vector<std::string>{}}) {
        program_options options = folder.options({args, "2027-01-10 09:00:00"});
        options.env.emplace_back("XDG_RUNTIME_DIR", std::nullopt);
        const finished_run run = run_to_end(options);
        EXPECT_EQ(run.status, exited(1));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(
            run.err,
            "tarnel-notify: no session bus: neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set\n");
    }
}

TEST(no_desktop, without_a_session_bus_the_running_program_ends_with_status_1)
{
    const notify_folder folder;
    folder.write_data("10.01.1990 Ada Lovelace\n");
    const finished_run run = run_to_end(folder.options({{}, "2027-01-10 08:00:00"}));
    EXPECT_EQ(run.status, exited(1));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tarnel-notify: no session bus at unix:path=" + folder.dir().file("runtime").string() +
                           "/bus: No such file or directory\n");
}

TEST(no_desktop, with_no_server_once_says_so_and_records_nothing)
{
    const session_bus bus;
    const notify_folder folder;
    folder.write_data("10.01.1990 Ada Lovelace\n");
    const finished_run run =
        run_to_end(folder.options({{"-1"}, "2027-01-10 09:00:00", "UTC", bus.address()}));
    EXPECT_EQ(run.status, exited(1));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tarnel-notify: no notification server on the session bus\n" + daemon_hint);
    EXPECT_FALSE(std::filesystem::exists(folder.record()));
}

TEST(no_desktop, the_running_program_waits_for_a_server_and_gives_the_notice_once)
{
    session_bus bus;
    const notify_folder folder;
    folder.write_data("10.01.1990 Ada Lovelace\n");
    child_process program(folder.options({{}, "2027-01-10 09:30:00", "UTC", bus.address()}));
    const std::string waiting =
        "tarnel-notify: no notification server on the session bus; waiting for one\n" + daemon_hint;
    ASSERT_TRUE(program.wait_for_output(output_stream::standard_error, waiting));
    EXPECT_FALSE(std::filesystem::exists(folder.record()));
    const notification_server server(bus);
    ASSERT_TRUE(wait_until([&] { return !folder.record_bytes().empty(); }, 20s));
    EXPECT_EQ(folder.record_bytes(), "2027-01-10 0 Ada Lovelace\n");
    EXPECT_EQ(server.notices(), (std::vector<shown_notice>{{"tarnel", "Ada Lovelace turns 37 today",
                                                            "Sunday 10 January", "x-tarnel.birthday"}}));
    EXPECT_TRUE(program.running());
    EXPECT_EQ(program.stderr_bytes(), waiting);
    EXPECT_EQ(program.stdout_bytes(), "");
    program.send_signal(SIGTERM);
    EXPECT_EQ(program.wait_for_exit(), exited(0));
}

TEST(no_desktop, the_running_program_ends_when_the_bus_closes)
{
    session_bus bus;
    const notify_folder folder;
    folder.write_data("10.01.1990 Ada Lovelace\n");
    auto server = std::make_unique<notification_server>(bus);
    child_process program(folder.options({{}, "2027-01-10 09:30:00", "UTC", bus.address()}));
    ASSERT_TRUE(wait_until([&] { return !folder.record_bytes().empty(); }, 20s));
    server.reset();
    bus.stop();
    // At once, not after a wait for a bus that may come back: the session has ended.
    EXPECT_EQ(program.wait_for_exit(5s), exited(1));
    EXPECT_EQ(program.stderr_bytes(), "tarnel-notify: the session bus closed\n");
    EXPECT_EQ(program.stdout_bytes(), "");
    EXPECT_EQ(folder.record_bytes(), "2027-01-10 0 Ada Lovelace\n");
}

// --- The running program ---------------------------------------------------------

class running_program : public real_server {
protected:
    std::unique_ptr<child_process> start(const std::string &clock, std::vector<std::string> args = {},
                                         const std::string &zone = "UTC")
    {
        return std::make_unique<child_process>(folder.options({args, clock, zone, bus.address()}));
    }
    // The record is written once the server has taken the notice.
    bool wait_for_record(const std::string &text)
    {
        return wait_until([&] { return folder.record_bytes() == text; }, 20s);
    }
    bool wait_for_notices(std::size_t count)
    {
        return wait_until([&] { return monitor.notify_arguments().size() >= count; }, 20s);
    }
};

TEST_F(running_program, gives_the_notice_when_the_time_comes_then_follows_the_data_file)
{
    folder.write_data("11.01.1977 Bruno Ricci\n");
    auto program = start("2027-01-10 08:59:57");
    // Nothing before 09:00: the first notice comes from the timer.
    ASSERT_TRUE(wait_for_record("2027-01-11 1 Bruno Ricci\n"));

    // One birthday added today, the file renamed into place as tarnel-import does.
    folder.replace_data("10.01.1990 Ada Lovelace\n11.01.1977 Bruno Ricci\n");
    ASSERT_TRUE(wait_for_notices(2));
    // Edited in place: Bruno removed, Cleo added.
    folder.write_data("10.01.1990 Ada Lovelace\n10.01.1997 Cleo Dritte\n");
    ASSERT_TRUE(wait_for_notices(3));
    // A notice is recorded once the server has answered; a stop before that answer
    // rightly gives it again after the restart, so wait for it here.
    ASSERT_TRUE(
        wait_until([&] { return folder.record_bytes().find("Cleo Dritte") != std::string::npos; }, 20s));
    program->send_signal(SIGTERM);
    EXPECT_EQ(program->wait_for_exit(), exited(0));
    EXPECT_EQ(program->stderr_bytes(), "");
    EXPECT_EQ(program->stdout_bytes(), "");

    // A restart repeats nothing: the next notice holds only what became due since.
    program = start("2027-01-10 10:00:00");
    folder.replace_data("10.01.1990 Ada Lovelace\n11.01.1977 Bruno Ricci\n10.01.1997 Cleo Dritte\n"
                        "10.01.2000 Dora Vierte\n");
    ASSERT_TRUE(wait_for_notices(4));
    EXPECT_EQ(sent(),
              (std::vector<std::string>{notify_payload("Bruno Ricci turns 50 tomorrow", "Monday 11 January"),
                                        notify_payload("Ada Lovelace turns 37 today", "Sunday 10 January"),
                                        notify_payload("Cleo Dritte turns 30 today", "Sunday 10 January"),
                                        notify_payload("Dora Vierte turns 27 today", "Sunday 10 January")}));
    EXPECT_TRUE(wait_for_record("2027-01-10 0 Ada Lovelace\n2027-01-10 0 Cleo Dritte\n"
                                "2027-01-10 0 Dora Vierte\n2027-01-11 1 Bruno Ricci\n"))
        << folder.record_bytes();
    EXPECT_EQ(program->stderr_bytes(), "");
}

// Started as a shell's background job or by nohup: what the launcher ignored
// stays ignored, and SIGTERM still ends it.
TEST_F(running_program, signals_ignored_at_the_start_stay_ignored)
{
    folder.write_data("11.06.1977 Bruno Ricci\n");
    program_options options = folder.options({{}, "2027-01-10 09:30:00", "UTC", bus.address()});
    options.args.insert(options.args.begin(),
                        {"-c", "trap '' INT QUIT && exec \"$0\" \"$@\"", options.program});
    options.program = "/bin/sh";
    child_process program(options);
    // Its first look: the record is taken (and made) before anything is due.
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(folder.record().string() + ".lock"); }));
    ASSERT_TRUE(program.send_signal(SIGINT));
    ASSERT_TRUE(program.send_signal(SIGQUIT));
    // Had either reached its wait, it would end before it reads the new file.
    folder.replace_data("10.01.1990 Ada Lovelace\n");
    ASSERT_TRUE(wait_for_record("2027-01-10 0 Ada Lovelace\n")) << program.stderr_bytes();
    EXPECT_TRUE(program.running());
    ASSERT_TRUE(program.send_signal(SIGTERM));
    EXPECT_EQ(program.wait_for_exit(), exited(0));
    EXPECT_EQ(program.stderr_bytes(), "");
}

TEST_F(running_program, and_once_started_together_give_one_notice)
{
    folder.write_data("10.01.1990 Ada Lovelace\n");
    auto program = start("2027-01-10 09:00:00");
    child_process once_too(folder.options({{"-1"}, "2027-01-10 09:00:00", "UTC", bus.address()}));
    EXPECT_EQ(once_too.wait_for_exit(), exited(0));
    ASSERT_TRUE(wait_for_record("2027-01-10 0 Ada Lovelace\n"));
    // Both have looked once the running program has read the data file again.
    folder.replace_data("10.01.1990 Ada Lovelace\n11.01.1977 Bruno Ricci\n");
    ASSERT_TRUE(wait_for_record("2027-01-10 0 Ada Lovelace\n2027-01-11 1 Bruno Ricci\n"));
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          notify_payload("Ada Lovelace turns 37 today", "Sunday 10 January"),
                          notify_payload("Bruno Ricci turns 50 tomorrow", "Monday 11 January")}));
    EXPECT_EQ(once_too.stderr_bytes() + program->stderr_bytes(), "");
}

TEST_F(running_program, a_record_held_by_another_is_left_until_the_next_look)
{
    folder.write_data("10.01.1990 Ada Lovelace\n");
    held_record_lock lock(folder);
    auto program = start("2027-01-10 09:30:00");
    ASSERT_TRUE(program->wait_for_output(output_stream::standard_error, in_use(folder), 30s));
    EXPECT_EQ(sent(), std::vector<std::string>{});
    lock.release();
    // A change of the data file brings the next look.
    folder.replace_data("10.01.1990 Ada Lovelace\n");
    ASSERT_TRUE(wait_for_record("2027-01-10 0 Ada Lovelace\n"));
    EXPECT_EQ(sent(),
              std::vector<std::string>{notify_payload("Ada Lovelace turns 37 today", "Sunday 10 January")});
    EXPECT_EQ(program->stderr_bytes(), in_use(folder));
}

// True while the process has the file open.
bool has_open(pid_t pid, const std::filesystem::path &file)
{
    std::error_code error;
    for (const auto &entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path(), unreadable) == file)
            return true;
    }
    return false;
}

TEST_F(running_program, an_ending_signal_ends_the_wait_for_a_record_held_by_another)
{
    folder.write_data("10.01.1990 Ada Lovelace\n");
    folder.write_record("2027-01-09 1 Ada Lovelace\n");
    const held_record_lock lock(folder);
    auto program = start("2027-01-10 09:30:00");
    // Ada's notice is due: it waits for the lock, which the test keeps.
    ASSERT_TRUE(wait_until([&] { return has_open(program->pid(), folder.record().string() + ".lock"); }));
    ASSERT_TRUE(program->send_signal(SIGTERM));
    // Far less than the lock's own wait of a few seconds.
    EXPECT_EQ(program->wait_for_exit(1500ms), exited(0));
    EXPECT_EQ(program->stderr_bytes(), "");
    EXPECT_EQ(program->stdout_bytes(), "");
    EXPECT_EQ(folder.record_bytes(), "2027-01-09 1 Ada Lovelace\n");
    EXPECT_EQ(sent(), std::vector<std::string>{});
}

TEST_F(running_program, the_next_day_comes_on_its_own_across_the_new_year)
{
    folder.write_data("01.01.1990 Nora Jahn\n");
    auto program = start("2026-12-31 23:59:55", {"--at", "00:00", "-d", "0,1"});
    ASSERT_TRUE(wait_for_notices(2));
    EXPECT_EQ(sent(),
              (std::vector<std::string>{notify_payload("Nora Jahn turns 37 tomorrow", "Friday 1 January"),
                                        notify_payload("Nora Jahn turns 37 today", "Friday 1 January")}));
    EXPECT_TRUE(wait_for_record("2027-01-01 0 Nora Jahn\n2027-01-01 1 Nora Jahn\n")) << folder.record_bytes();
    EXPECT_EQ(program->stderr_bytes(), "");
}

TEST_F(running_program, the_day_the_clocks_go_forward)
{
    folder.write_data("28.03.1990 Uhr Umstell\n29.03.1990 Nach Umstell\n");
    auto program = start("2027-03-27 23:59:55", {"--at", "00:00", "-d", "0,1"}, "Europe/Berlin");
    ASSERT_TRUE(wait_for_notices(2));
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          notify_payload("Uhr Umstell turns 37 tomorrow", "Sunday 28 March"),
                          notify_payload("2 birthdays, 1 today",
                                         "Uhr Umstell turns 37 today\nNach Umstell turns 37 tomorrow")}));
    EXPECT_EQ(program->stderr_bytes(), "");
}

TEST_F(running_program, a_missing_data_file_is_reported_once_and_waited_for)
{
    auto program = start("2027-01-10 09:30:00");
    const std::string missing =
        "tarnel-notify: waiting for the data file " + folder.data().string() + " to appear\n";
    ASSERT_TRUE(program->wait_for_output(output_stream::standard_error, missing));
    // Its folder appears first, then the file in it.
    std::filesystem::create_directories(folder.data().parent_path());
    folder.replace_data("10.01.1990 Ada Lovelace\n");
    ASSERT_TRUE(wait_for_notices(1));
    EXPECT_EQ(sent(),
              std::vector<std::string>{notify_payload("Ada Lovelace turns 37 today", "Sunday 10 January")});
    EXPECT_EQ(program->stderr_bytes(), missing);
}

}  // namespace
