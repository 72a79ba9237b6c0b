// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/sources/books/expand_path.h"

#include <cctype>

namespace {

// Turns paths written with a tilde or with variables into plain ones, by text alone, without
// looking at the disk. path_in_home builds on expand_home, while expand_variables is separate and
// takes its values from the caller's function.
bool is_name_character(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

}  // namespace

std::string expand_home(const std::string &path, const std::string &home)
{
    // "~ada/x" names another user's home and stays as written.
    if (home.empty() || path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '/'))
        return path;
    return home + path.substr(1);
}

std::string path_in_home(const std::string &path, const std::string &home)
{
    if (path.starts_with('/'))
        return path;
    const std::string expanded = expand_home(path, home);
    if (expanded.empty() || expanded.starts_with('/'))
        return expanded;
    // Still relative here: "books" under "/home/ada" gives "/home/ada/books".
    return home.empty() ? "" : home + "/" + expanded;
}

std::string expand_variables(const std::string &path,
                             const std::function<const char *(const char *)> &variable)
{
    std::string result;
    std::size_t at = 0;
    while (at < path.size()) {
        if (path[at] != '$') {
            result += path[at++];
            continue;
        }
        const bool braced = at + 1 < path.size() && path[at + 1] == '{';
        const std::size_t start = at + (braced ? 2 : 1);
        std::size_t end = start;
        while (end < path.size() && is_name_character(path[end]))
            ++end;
        // No name, or a brace left open: only the dollar sign is copied, and the scan goes on
        // after it.
        if (end == start || (braced && (end == path.size() || path[end] != '}'))) {
            result += path[at++];
            continue;
        }
        // In "${A}/b" the name is at 2, end is 3 and past is 4, at the slash. The value put in is
        // not scanned again.
        const std::size_t past = end + (braced ? 1 : 0);
        if (const char *value = variable(path.substr(start, end - start).c_str()))
            result += value;
        else
            result.append(path, at, past - at);
        at = past;
    }
    return result;
}
