// SPDX-License-Identifier: GPL-2.0-or-later
// What the configuration of khard or vdirsyncer says about its books: each
// one's name and folder as written, and the lines that could not be read.
#pragma once

#include <string>
#include <vector>

struct named_path {
    std::string name;
    std::string path;  // as written: "~" and variables not yet expanded
    bool operator==(const named_path &) const = default;
};

struct configured_books {
    std::vector<named_path> books;
    std::vector<std::string> errors;  // "LINE: what is wrong"
};
