// SPDX-License-Identifier: GPL-2.0-or-later
// The command line is the program's only configuration; this is what it says.
#pragma once

#include <string>
#include <vector>

enum class ui_style : int { text = 1, graphical = 2 };

constexpr int data_path_size = 1024;

struct program_settings {
    char data_path[data_path_size] = "";  // at most 1023 characters
    ui_style interface_style = ui_style::graphical;
    int backlight = 0;    // 0 or 1; the right button flips it
    std::string bgcolor;  // colour names, as the user wrote them
    std::string fontcolor;
    std::string hicolor;
    // The arguments as the program was started with them, before the option
    // parser reordered them, with each data file's path made absolute: a dock
    // starts the tile again with these, from a folder of its own.
    std::vector<std::string> command;
};

extern program_settings settings;
