// SPDX-License-Identifier: GPL-2.0-or-later
// Small text helpers the importer's parts share.
#pragma once

#include <string>
#include <string_view>

// The text without the blanks and tabs at its ends.
inline std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A file name (or other text from outside) as messages show it: control bytes
// written as "\n", "\t" or "\x1B", so that it cannot break a message's line
// or drive a terminal.
inline std::string escaped_controls(std::string_view name)
{
    std::string shown;
    shown.reserve(name.size());
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else {
            constexpr char digits[] = "0123456789ABCDEF";
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 0xF];
        }
    }
    return shown;
}
