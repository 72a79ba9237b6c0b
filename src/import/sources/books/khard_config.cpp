// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/sources/books/khard_config.h"

#include "import/text.h"

#include <algorithm>
#include <optional>
#include <string>

namespace {

// Reads the path of each address book from khard's configuration in one pass over its lines.
// Headers set the section and subsection, which decide whether a "path" line belongs to a book;
// other keys are passed over. An unreadable line adds an error with its number and reading goes
// on, so books and errors can come back together. value_of decodes both section names and paths.
std::string_view without_return(std::string_view line)
{
    return line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
}

// A quoted or plain value and what may follow it; nothing when a quote is not closed.
std::optional<std::string> value_of(std::string_view text)
{
    text = trimmed(text);
    if (!text.empty() && (text[0] == '"' || text[0] == '\'')) {
        const std::size_t close = text.find(text[0], 1);
        if (close == std::string_view::npos)
            return std::nullopt;
        // What follows the closing quote is dropped, and a '#' between the quotes is kept: "a#b" #
        // c gives a#b.
        return std::string(text.substr(1, close - 1));
    }
    return std::string(trimmed(text.substr(0, std::min(text.find('#'), text.size()))));
}

}  // namespace

configured_books read_khard_config(std::string_view text)
{
    configured_books result;
    std::string section;         // [name]
    std::string subsection;      // [[name]] inside it
    bool in_book = false;        // inside [addressbooks] [[name]]
    std::size_t book_index = 0;  // its entry in result.books once it has a path
    bool book_has_path = false;
    int line_number = 0;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = trimmed(without_return(text.substr(0, end)));
        text.remove_prefix(std::min(end + 1, text.size()));
        ++line_number;
        if (line.empty() || line[0] == '#')
            continue;
        const std::string where = std::to_string(line_number) + ": ";
        if (line[0] == '[') {
            // The number of leading brackets is the nesting depth, and as many must close the
            // line. For [[family]], depth is 2, close is 8 and the size 10, so 10 - 8 matches.
            const std::size_t depth = std::min(line.find_first_not_of('['), line.size());
            const std::size_t close = line.find(']', depth);
            if (close == std::string_view::npos || line.find_first_not_of(']', close) != std::string::npos ||
                line.size() - close != depth) {
                result.errors.push_back(where + "the section's brackets do not match");
                // Otherwise a path below the unreadable header would replace or become that of the
                // book before it.
                in_book = false;
                continue;
            }
            std::optional<std::string> name = value_of(line.substr(depth, close - depth));
            if (!name) {
                result.errors.push_back(where + "a quote is not closed");
                in_book = false;
                continue;
            }
            if (depth == 1)
                section = *name;
            else
                subsection = *name;
            // A deeper header such as [[[name]]] also ends the book, so its path is not taken for
            // the book's.
            in_book = depth == 2 && section == "addressbooks";
            // A header starts a new entry even when its name was seen before.
            book_has_path = false;
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            result.errors.push_back(where + "there is no '=' in the line");
            continue;
        }
        const std::string_view key = trimmed(line.substr(0, equals));
        if (!in_book || key != "path")
            continue;
        std::optional<std::string> path = value_of(line.substr(equals + 1));
        if (!path) {
            result.errors.push_back(where + "a quote is not closed");
            continue;
        }
        // A key given twice: the later one counts, as for ConfigObj.
        if (book_has_path) {
            result.books[book_index].path = *path;
        } else {
            book_index = result.books.size();
            // The entry is made at the first path, so a subsection without one gives no book.
            result.books.push_back({subsection, *path});
            book_has_path = true;
        }
    }
    return result;
}
