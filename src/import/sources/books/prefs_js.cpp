// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/sources/books/prefs_js.h"

#include "import/sources/books/quoted_string.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace {

// Scans preference statements out of the text with a single position that moves forward. The small
// readers (take, word, string) skip blanks and comments before they look, and statement chains
// them into one call with a name and a value. When a statement fails, the position stays where
// parsing stopped, and read_preferences moves on from there to a later line. Statements read
// before or after a damaged one are kept.
struct scanner {
    std::string_view text;
    std::size_t at = 0;

    bool done() const
    {
        return at >= text.size();
    }

    // Blanks and comments.
    void skip_space()
    {
        while (!done()) {
            const char c = text[at];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++at;
            } else if (c == '#' || text.substr(at, 2) == "//") {
                const std::size_t end = text.find('\n', at);
                at = end == std::string_view::npos ? text.size() : end + 1;
            } else if (text.substr(at, 2) == "/*") {
                const std::size_t end = text.find("*/", at + 2);
                at = end == std::string_view::npos ? text.size() : end + 2;
            } else {
                return;
            }
        }
    }

    bool take(char c)
    {
        skip_space();
        if (done() || text[at] != c)
            return false;
        ++at;
        return true;
    }

    std::string_view word()
    {
        skip_space();
        const std::size_t start = at;
        while (!done() && (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '_' ||
                           text[at] == '-' || text[at] == '.'))
            ++at;
        // Empty when the next character cannot be part of a word; callers treat that as a failed
        // statement.
        return text.substr(start, at - start);
    }

    std::optional<std::string> string()
    {
        skip_space();
        return read_quoted_string(text, at);
    }

    // One pref(...) statement, or nothing.
    std::optional<preference> statement()
    {
        const std::string_view function = word();
        if (function != "user_pref" && function != "pref" && function != "sticky_pref")
            return std::nullopt;
        if (!take('('))
            return std::nullopt;
        preference result;
        std::optional<std::string> name = string();
        if (!name || !take(','))
            return std::nullopt;
        result.name = std::move(*name);
        // The quote is looked at directly below, without a reader that would skip blanks first.
        skip_space();
        if (!done() && (text[at] == '"' || text[at] == '\'')) {
            std::optional<std::string> value = string();
            if (!value)
                return std::nullopt;
            result.value = std::move(*value);
            // Tells the string "true" from the bare word true, as both have the same value text.
            result.is_string = true;
        } else {
            result.value = word();
            // Nothing stands where the value belongs, as in pref("a", );
            if (result.value.empty())
                return std::nullopt;
        }
        if (!take(')') || !take(';'))
            return std::nullopt;
        return result;
    }
};

}  // namespace

std::vector<preference> read_preferences(std::string_view text)
{
    std::vector<preference> preferences;
    scanner scan{text};
    for (;;) {
        scan.skip_space();
        if (scan.done())
            break;
        // Taken after the blanks, so that the line given up on failure is the one where the
        // statement begins.
        const std::size_t start = scan.at;
        if (std::optional<preference> found = scan.statement()) {
            preferences.push_back(std::move(*found));
            continue;
        }
        // On past the line and past what was looked at: every byte is scanned
        // once, however the file is damaged.
        const std::size_t end = text.find('\n', start);
        scan.at = std::max(scan.at, end == std::string_view::npos ? text.size() : end + 1);
    }
    return preferences;
}
