// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/command_line.h"

#include "base/fatal.h"
#include "base/settings.h"
#include "dock/dock.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <getopt.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Turns the arguments into settings and an open X connection in dock. read_command_line acts on
// each option as getopt_long delivers it, so a data file is checked and a display opened at once,
// and the first failure ends the process; the default display and colours are filled in after the
// loop. default_data_path is a separate step for a data_path that parsing left empty, since it
// overwrites whatever is there.
constexpr const char usage_text[] =
    "Usage: tarnel [options]\n"
    "  -d, --display <string>   X display to use\n"
    "  -t, --text               use the classical text-style interface\n"
    "  -f, --file <file>        use <file> as data file instead of ~/.tarnel/data\n"
    "  -b, --backlight          turn on backlight\n"
    "  -B, --bgcolor <color>    sets color (as text) used for filling the background\n"
    "  -F, --fontcolor <color>  sets color (as text) used for text\n"
    "  -H, --hicolor <color>    sets color (as text) used for text when blinking\n"
    "  -h, --help               outputs this text..\n"
    "  -v, --version            prints version\n";

constexpr const char version_text[] =
    "tarnel " TARNEL_VERSION "\n"
    "Copyright (C) 2026 the tarnel developers; free software, no warranty.\n";

// One entry per line, in the order of the usage text.
// clang-format off
const option long_options[] = {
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

[[noreturn]] void print_and_exit(const char *text)
{
    std::fputs(text, stdout);
    std::exit(0);
}

void path_too_long()
{
    fatal("Path to datafile exceeded buffer size of %d chars\n", data_path_size);
}

void use_data_file(const char *path)
{
    // The terminator needs a byte too: 1023 characters fit and 1024 are refused, which is what
    // keeps the unbounded copy below inside the buffer.
    if (std::strlen(path) >= data_path_size)
        path_too_long();
    std::strcpy(settings.data_path, path);
    struct stat status;
    if (stat(settings.data_path, &status) != 0) {
        std::perror("stat");
        std::exit(1);
    }
    // stat follows symbolic links, so a link to a regular file passes, while a directory or a pipe
    // ends the process.
    if (!S_ISREG(status.st_mode))
        fatal("Data file specified is not a regular file.\n");
}

// Where a -f value lies among the arguments as they were given, before the
// option parser moved them: in one of them, as "-f" "FILE", "-fFILE",
// "-tfFILE" or "--file=FILE".
struct data_file_argument {
    std::size_t index = 0;
    std::size_t offset = 0;  // where the value begins in it
};

std::optional<data_file_argument> argument_holding(const std::vector<char *> &given, const char *value)
{
    for (std::size_t i = 0; i < given.size(); ++i) {
        const char *start = given[i];
        // std::less orders pointers into different arrays as well.
        if (!std::less<const char *>()(value, start) &&
            !std::less<const char *>()(start + std::strlen(start), value))
            return data_file_argument{i, static_cast<std::size_t>(value - start)};
    }
    return std::nullopt;
}

// The command line a dock keeps names the data file by its absolute path, in
// the form it was given, so that it runs from any folder. The file itself is
// still read as given. Kept as typed when the current folder is unknown.
void make_data_files_absolute(const std::vector<data_file_argument> &arguments)
{
    if (arguments.empty())
        return;
    char *folder = getcwd(nullptr, 0);
    if (!folder)
        return;
    for (const data_file_argument &argument : arguments) {
        std::string &text = settings.command[argument.index];
        if (text.compare(argument.offset, 1, "/") != 0)
            text.insert(argument.offset, std::string(folder) + (folder[1] == '\0' ? "" : "/"));
    }
    std::free(folder);
}

void open_named_display(const char *name)
{
    // Opened before an earlier connection is closed: with two -d options both must open, and the
    // second stays.
    Display *display = XOpenDisplay(name);
    if (!display)
        fatal("Could not open display: %s\n", name);
    // Only the last connection opened is used.
    if (dock.display)
        XCloseDisplay(dock.display);
    dock.display = display;
}

}  // namespace

void read_command_line(int argc, char **argv)
{
    // Copied first: getopt_long moves the options ahead of the other arguments.
    settings.command.assign(argv, argv + argc);
    const std::vector<char *> given(argv, argv + argc);
    std::vector<data_file_argument> data_files;
    settings.interface_style = ui_style::graphical;
    dock.display = nullptr;
    bool bgcolor_given = false, fontcolor_given = false, hicolor_given = false;

    int option_code;
    while ((option_code = getopt_long(argc, argv, "d:tbf:B:F:H:hv", long_options, nullptr)) != -1) {
        switch (option_code) {
        case 'd':
            open_named_display(optarg);
            break;
        case 't':
            settings.interface_style = ui_style::text;
            break;
        case 'b':
            settings.backlight = 1;
            break;
        case 'B':
            settings.bgcolor = optarg;
            bgcolor_given = true;
            break;
        case 'F':
            settings.fontcolor = optarg;
            fontcolor_given = true;
            break;
        case 'H':
            settings.hicolor = optarg;
            hicolor_given = true;
            break;
        case 'f':
            use_data_file(optarg);
            if (const std::optional<data_file_argument> argument = argument_holding(given, optarg))
                data_files.push_back(*argument);
            break;
        case 'v':
            print_and_exit(version_text);
        default:  // -h, and whatever the parser rejected after its own report
            print_and_exit(usage_text);
        }
    }

    make_data_files_absolute(data_files);

    if (!dock.display) {
        dock.display = XOpenDisplay(nullptr);
        if (!dock.display)
            fatal("Could not open display\n");
    }
    dock.screen = DefaultScreen(dock.display);

    if (!bgcolor_given)
        settings.bgcolor = "#6bc739";
    if (!fontcolor_given)
        settings.fontcolor = "black";
    if (!hicolor_given)
        settings.hicolor = "red";
}

void default_data_path()
{
    // The home directory comes from the user database, so the HOME variable has no effect here.
    const passwd *user = getpwuid(geteuid());
    if (!user || !user->pw_dir)
        fatal("Couldn't determine user's homedir\n");
    // snprintf returns the length the whole path needs even when it cuts the text: a home of /root
    // gives 18, while 1024 or more means truncation.
    const int length = std::snprintf(settings.data_path, data_path_size, "%s/.tarnel/data", user->pw_dir);
    if (length < 0 || length >= data_path_size)
        path_too_long();
}
