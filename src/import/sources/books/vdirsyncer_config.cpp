// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/sources/books/vdirsyncer_config.h"

#include "import/sources/books/quoted_string.h"
#include "import/text.h"

#include <algorithm>
#include <optional>
#include <string>

namespace {

// The settings of one section that decide whether it is a book; one never given as a quoted string
// stays empty, and finish_storage() then drops the section.
struct storage {
    std::string name;
    std::optional<std::string> type, path, fileext;
};

struct reader {
    configured_books result;
    std::optional<storage> current;  // inside a [storage NAME] section

    // Runs at the next section header or the end of the text, since the keys may come in any
    // order.
    void finish_storage()
    {
        if (current && current->type == "filesystem" && current->fileext == ".vcf" && current->path)
            result.books.push_back({current->name, *current->path});
        // Otherwise the keys of a following section that is no storage would still land in this
        // one.
        current.reset();
    }

    // A key's whole value, continuation lines joined: only strings matter here.
    void take_value(const std::string &key, std::string_view value, int line)
    {
        if (!current || (key != "type" && key != "path" && key != "fileext"))
            return;
        value = trimmed(value);
        if (value.empty() || value[0] != '"')
            return;
        std::size_t at = 0;
        std::optional<std::string> text = read_quoted_string(value, at);
        if (!text) {
            result.errors.push_back(std::to_string(line) + ": a quoted value is not closed");
            return;
        }
        (key == "type" ? current->type : key == "path" ? current->path : current->fileext) = std::move(*text);
    }
};

std::string_view without_return(std::string_view line)
{
    return line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
}

}  // namespace

configured_books read_vdirsyncer_config(std::string_view text)
{
    reader read;
    std::string key;  // the key whose value is being read, empty when none
    std::string value;
    int key_line = 0;
    int line_number = 0;
    // Hands over the pending value once no more lines can continue it; errors name the line of its
    // key, not of its last continuation.
    auto end_value = [&] {
        if (!key.empty())
            read.take_value(key, value, key_line);
        key.clear();
        value.clear();
    };
    while (!text.empty()) {
        // Without a final line break find() gives npos, which min() turns into the rest of the
        // text.
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view raw = without_return(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        ++line_number;
        const std::string_view line = trimmed(raw);
        // Skipped before the test for a continuation, so a blank line or comment inside a value
        // does not end it; past here `raw` has a first character.
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if ((raw[0] == ' ' || raw[0] == '\t') && !key.empty()) {
            value += ' ';
            value += line;
            continue;
        }
        // Before finish_storage(), as the pending value still belongs to the section being closed.
        end_value();
        if (line[0] == '[') {
            read.finish_storage();
            if (line.back() != ']') {
                read.result.errors.push_back(std::to_string(line_number) + ": the section has no ']'");
                continue;
            }
            const std::string_view name = trimmed(line.substr(1, line.size() - 2));
            // Both prefixes are 8 characters long: "storage contacts_local" gives
            // "contacts_local", while "general" leaves no current storage and its keys are
            // ignored.
            if (name.starts_with("storage ") || name.starts_with("storage\t"))
                read.current = storage{std::string(trimmed(name.substr(8))), {}, {}, {}};
            continue;
        }
        // The earlier separator counts, npos being the largest value: `path = "a:b"` splits at the
        // '='.
        const std::size_t separator = std::min(line.find('='), line.find(':'));
        if (separator == std::string_view::npos) {
            read.result.errors.push_back(std::to_string(line_number) + ": there is no '=' in the line");
            continue;
        }
        key = trimmed(line.substr(0, separator));
        value = line.substr(separator + 1);
        key_line = line_number;
        if (key.empty())
            read.result.errors.push_back(std::to_string(line_number) + ": a value has no key");
    }
    // No later line ends the last value.
    end_value();
    read.finish_storage();
    return read.result;
}
