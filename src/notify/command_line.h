// SPDX-License-Identifier: GPL-2.0-or-later
// tarnel-notify's options: what they say, or the one line of a usage error.
#pragma once

#include <optional>
#include <string>
#include <vector>

extern const char notify_usage_text[];
extern const char notify_version_text[];

enum class notify_mode { keep_running, once, print, test };

struct notify_options {
    std::optional<std::string> data_path;  // the tile's default when empty
    int notice_minute = 9 * 60;            // minutes after midnight, local time
    std::vector<int> leads{0, 1, 7};       // days ahead, in ascending order
    notify_mode mode = notify_mode::keep_running;
    bool verbose = false;  // --once says what it did on standard output
};

enum class notify_command { run, help, version, usage_error };

struct notify_command_line {
    notify_command command = notify_command::run;
    notify_options options;
    std::string error;  // for a usage error: what is wrong, without the program's name
};

notify_command_line read_notify_command_line(int argc, char **argv);
