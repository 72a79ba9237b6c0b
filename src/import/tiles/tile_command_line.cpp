// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/tiles/tile_command_line.h"

#include <getopt.h>
#include <string_view>

namespace {

// tarnel's own table, entry for entry: a prefix is ambiguous among exactly these.
// clang-format off
const option tile_long_options[] = {
    {"display", required_argument, nullptr, 'd'},
    {"text", no_argument, nullptr, 't'},
    {"backlight", no_argument, nullptr, 'b'},
    {"bgcolor", required_argument, nullptr, 'B'},
    {"fontcolor", required_argument, nullptr, 'F'},
    {"hicolor", required_argument, nullptr, 'H'},
    {"file", required_argument, nullptr, 'f'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};
// clang-format on

// tarnel keeps a data file path of at most this many bytes, and ends on a longer one.
constexpr std::size_t tile_path_limit = 1023;

}  // namespace

tile_data_choice tile_data_choice_from(const std::vector<std::string> &args, bool posixly_correct)
{
    tile_data_choice choice;
    if (args.empty())
        return choice;
    std::vector<std::string> copies = args;  // getopt_long may reorder what it is given
    std::vector<char *> argv;
    for (std::string &arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // tarnel's letters, with a mode of our own choosing rather than whatever our
    // environment would pick: "-" hands back each argument that is no option in
    // place (code 1), which gives the same options in the same order as
    // tarnel's permutation; "+" stops at the first one, as POSIXLY_CORRECT does.
    const char *letters = posixly_correct ? "+d:tbf:B:F:H:hv" : "-d:tbf:B:F:H:hv";
    opterr = 0;
    optind = 0;  // a fresh start, whatever was parsed before
    int code;
    while ((code = getopt_long(static_cast<int>(argv.size() - 1), argv.data(), letters, tile_long_options,
                               nullptr)) != -1) {
        switch (code) {
        case 1:
        case 'd':
        case 't':
        case 'b':
        case 'B':
        case 'F':
        case 'H':
            break;
        case 'f':
            // tarnel ends on a path it cannot hold or cannot stat; "" is such a one.
            if (*optarg == '\0' || std::string_view(optarg).size() > tile_path_limit)
                return choice;
            choice.file = optarg;
            break;
        default:  // -h, -v, and whatever getopt rejected
            choice.file.reset();
            return choice;
        }
    }
    choice.runs = true;
    return choice;
}
