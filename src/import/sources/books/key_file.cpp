// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/sources/books/key_file.h"

#include <algorithm>

namespace {

// Turns key file text into sections of key and value pairs and looks values up in them.
// read_key_file cuts the text line by line: a header appends a section, and a pair goes to the
// section appended last. Values are trimmed first and unescaped after that, so a blank written as
// \s at either end survives. The lookups return pointers into the sections, good while those are
// neither changed nor destroyed.
std::string_view trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string unescaped(std::string_view value)
{
    std::string result;
    result.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept.
        if (value[i] != '\\' || i + 1 == value.size()) {
            result += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's':
            result += ' ';
            break;
        case 'n':
            result += '\n';
            break;
        case 't':
            result += '\t';
            break;
        case 'r':
            result += '\r';
            break;
        default:
            // "\\" gives one backslash; before any other letter the backslash is dropped, so "\q"
            // becomes "q".
            result += value[i];
            break;
        }
    }
    return result;
}

}  // namespace

const std::string *key_file_section::value(std::string_view key) const
{
    const std::string *found = nullptr;
    for (const auto &[entry_key, text] : entries)
        if (entry_key == key)
            found = &text;
    return found;
}

std::vector<key_file_section> read_key_file(std::string_view text)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::vector<key_file_section> sections;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = trimmed(text.substr(0, end));
        // Without a final newline, end is the text's size, and end + 1 would be more than
        // remove_prefix may take.
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            if (line.back() == ']')
                sections.push_back({std::string(line.substr(1, line.size() - 2)), {}});
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || equals == 0 || sections.empty())
            continue;
        sections.back().entries.emplace_back(std::string(trimmed(line.substr(0, equals))),
                                             unescaped(trimmed(line.substr(equals + 1))));
    }
    return sections;
}

const std::string *key_file_value(const std::vector<key_file_section> &sections, std::string_view section,
                                  std::string_view key)
{
    const std::string *found = nullptr;
    // A later section that lacks the key leaves the value found earlier in place.
    for (const key_file_section &each : sections)
        if (each.name == section)
            if (const std::string *value = each.value(key))
                found = value;
    return found;
}
