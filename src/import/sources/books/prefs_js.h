// SPDX-License-Identifier: GPL-2.0-or-later
// Thunderbird's prefs.js (and user.js): lines such as
//   user_pref("ldap_2.servers.Family.filename", "abook-1.sqlite");
// with JavaScript's comments and string escapes. A statement that does not
// parse is passed over up to the end of its line, as from a damaged file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct preference {
    std::string name;
    std::string value;  // a string decoded to UTF-8, or a number or true/false as written
    bool is_string = false;
};

std::vector<preference> read_preferences(std::string_view text);
