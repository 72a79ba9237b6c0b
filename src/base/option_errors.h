// SPDX-License-Identifier: GPL-2.0-or-later
// What getopt_long's ':' and '?' mean, in the words of a usage error: the
// option as the user wrote it, short or long. For a program that sets opterr
// to 0 and starts its option string with ':'.
#pragma once

#include <getopt.h>

#include <cstring>
#include <string>

// The long name of the option whose code is `code`; none when it has none.
inline const char *long_option_name(const option *long_options, int code)
{
    for (const option *entry = long_options; entry->name; ++entry)
        if (entry->val == code)
            return entry->name;
    return nullptr;
}

// For ':': "option '--file' needs a file name", with what it needs.
inline std::string missing_value_error(const option *long_options, char **argv, const char *needed)
{
    const bool long_form = std::strncmp(argv[optind - 1], "--", 2) == 0;
    const std::string written = long_form ? std::string("--") + long_option_name(long_options, optopt)
                                          : std::string("-") + static_cast<char>(optopt);
    return "option '" + written + "' needs " + needed;
}

// For '?': an option we do not know, or a long one given a value it does not take.
inline std::string unknown_option_error(const option *long_options, char **argv)
{
    // optopt is one of ours only for a long option given a value it does not take.
    if (optopt != 0 && long_option_name(long_options, optopt))
        return std::string("option '--") + long_option_name(long_options, optopt) + "' takes no value";
    if (optopt != 0)
        return std::string("unknown option '-") + static_cast<char>(optopt) + "'";
    return std::string("unknown option '") + argv[optind - 1] + "'";
}
