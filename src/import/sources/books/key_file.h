// SPDX-License-Identifier: GPL-2.0-or-later
// INI-style key files: Thunderbird's profiles.ini and Evolution's .source
// files. "[Section]" lines open a section, "key=value" lines fill it, lines
// starting with '#' or ';' are comments, and anything else is passed over.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct key_file_section {
    std::string name;
    std::vector<std::pair<std::string, std::string>>
        entries;  // key as written ("DisplayName[de]" too), value
    // The value of the last such key, or nullptr.
    const std::string *value(std::string_view key) const;
};

// The sections in file order; a section named again is one more section, and
// lines before the first are passed over. Blanks around keys and values are
// dropped; the escapes of GLib's key files (\s \n \t \r \\) are decoded in values.
std::vector<key_file_section> read_key_file(std::string_view text);

// The value of the key in the last section so named that has it, or nullptr.
const std::string *key_file_value(const std::vector<key_file_section> &sections, std::string_view section,
                                  std::string_view key);
