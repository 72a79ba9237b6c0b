// SPDX-License-Identifier: GPL-2.0-or-later
#include "notify/command_line.h"

#include "base/option_errors.h"

#include <algorithm>
#include <getopt.h>
#include <string_view>
#include <utility>

// Turns the argument vector into a notify_command_line, which holds either a command with its
// options or a usage error. read_notify_command_line walks the arguments with getopt_long and
// passes values to minute_of_day and read_leads, which check them before they are stored. The
// first bad argument ends the parse through usage_error. Modes that exclude each other are
// compared only after the last argument, so their order does not matter. getopt's state is global,
// so two parses must not run at the same time.
const char notify_usage_text[] =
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

const char notify_version_text[] = "tarnel-notify " TARNEL_VERSION "\n"
                                   "Copyright (C) 2026 the tarnel developers; free software, no warranty.\n";

namespace {

// Bounds each day count and also stops read_leads from accumulating digits before an int could
// overflow.
constexpr int largest_lead = 365;

// clang-format off
const option long_options[] = {
    {"file", required_argument, nullptr, 'f'},
    {"at", required_argument, nullptr, 'a'},
    {"days", required_argument, nullptr, 'd'},
    {"once", no_argument, nullptr, '1'},
    {"print", no_argument, nullptr, 'p'},
    {"verbose", no_argument, nullptr, 'V'},
    {"test", no_argument, nullptr, 't'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};
// clang-format on

notify_command_line usage_error(std::string error)
{
    // Starts from a fresh result, so options read before the error are dropped, including a
    // half-filled list of days.
    notify_command_line result;
    result.command = notify_command::usage_error;
    result.error = std::move(error);
    return result;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Exactly "HH:MM", 00:00 to 23:59.
std::optional<int> minute_of_day(std::string_view text)
{
    // The length is tested first, so the indexing below stays in range; "9:30" fails here for want
    // of a leading zero.
    if (text.size() != 5 || !is_digit(text[0]) || !is_digit(text[1]) || text[2] != ':' ||
        !is_digit(text[3]) || !is_digit(text[4]))
        return std::nullopt;
    const int hour = (text[0] - '0') * 10 + (text[1] - '0');
    const int minute = (text[3] - '0') * 10 + (text[4] - '0');
    if (hour > 23 || minute > 59)
        return std::nullopt;
    // "09:30" gives 9 * 60 + 30 = 570; the largest result is 1439.
    return hour * 60 + minute;
}

// The day counts of "0,1,7", ascending; or the usage error of the first bad entry.
std::string read_leads(std::string_view list, std::vector<int> &leads)
{
    // A repeated --days replaces the earlier list instead of adding to it.
    leads.clear();
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = list.find(',', start);
        // Without a further comma the count is npos, which takes the rest of the list. After a
        // trailing comma, start equals the size, which substr allows, and the empty entry is
        // refused below.
        const std::string_view entry =
            list.substr(start, comma == std::string_view::npos ? comma : comma - start);
        if (entry.empty())
            return "empty entry in the list of days '" + std::string(list) + "'";
        int days = 0;
        for (const char c : entry) {
            // The limit is tested before the next digit is added: "99999" stops at 999, while
            // "366" leaves the loop whole and is caught by the range check after it.
            if (!is_digit(c) || days > largest_lead) {
                days = -1;
                break;
            }
            days = days * 10 + (c - '0');
        }
        if (days < 0 || days > largest_lead)
            return "day count '" + std::string(entry) + "' is not a number from 0 to 365";
        // Compares values, not spelling, so "7,07" counts as a duplicate.
        if (std::find(leads.begin(), leads.end(), days) != leads.end())
            return "day count '" + std::string(entry) + "' given twice";
        leads.push_back(days);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    std::sort(leads.begin(), leads.end());
    return {};
}

// Names the value an option lacks, for the missing-value message; the default covers 'd', the one
// other option that takes a value.
const char *value_kind(int code)
{
    switch (code) {
    case 'f':
        return "a file name";
    case 'a':
        return "a time of day, HH:MM";
    default:
        return "a list of days";
    }
}

}  // namespace

notify_command_line read_notify_command_line(int argc, char **argv)
{
    notify_command_line result;
    notify_options &options = result.options;
    bool once = false;
    bool print = false;
    bool test = false;
    opterr = 0;  // one message of our own instead of getopt's
    optind = 0;  // from the start, also when called again (the tests do)
    int code;
    // The leading ':' makes getopt return ':' for a missing value, apart from '?' for an unknown
    // option. 'V' is not in the short list, so only --verbose reaches it.
    while ((code = getopt_long(argc, argv, ":f:a:d:1pthv", long_options, nullptr)) != -1) {
        switch (code) {
        case 'f':
            if (!*optarg)
                return usage_error("the name of the data file is empty");
            options.data_path = optarg;
            break;
        case 'a':
            if (const std::optional<int> minute = minute_of_day(optarg))
                options.notice_minute = *minute;
            else
                return usage_error(std::string("time of day '") + optarg +
                                   "' is not HH:MM from 00:00 to 23:59");
            break;
        case 'd':
            if (std::string error = read_leads(optarg, options.leads); !error.empty())
                return usage_error(std::move(error));
            break;
        case '1':
            once = true;
            break;
        case 'p':
            print = true;
            break;
        case 'V':
            options.verbose = true;
            break;
        case 't':
            test = true;
            break;
        case 'h':
            // Returns at once: later arguments go unchecked, but an error before this one has
            // already won.
            result.command = notify_command::help;
            return result;
        case 'v':
            result.command = notify_command::version;
            return result;
        case ':':
            return usage_error(missing_value_error(long_options, argv, value_kind(optopt)));
        default:
            return usage_error(unknown_option_error(long_options, argv));
        }
    }
    // getopt_long moves operands behind the options by default, so whatever is left from optind on
    // is not an option.
    if (optind < argc)
        return usage_error(std::string("unexpected argument '") + argv[optind] + "'");
    if (once && print)
        return usage_error("options '--once' and '--print' exclude each other");
    // once and print cannot both be set by now, so the message names the one that was given.
    if (test && (once || print))
        return usage_error(std::string("options '--test' and '") + (once ? "--once" : "--print") +
                           "' exclude each other");
    options.mode = once    ? notify_mode::once
                   : print ? notify_mode::print
                   : test  ? notify_mode::test
                           : notify_mode::keep_running;
    return result;
}
