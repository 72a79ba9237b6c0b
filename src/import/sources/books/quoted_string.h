// SPDX-License-Identifier: GPL-2.0-or-later
// Quoted strings as JavaScript (prefs.js) and JSON (vdirsyncer's values) write
// them: "..." or '...', with \n \t \r \xXX \uXXXX (surrogate pairs joined)
// and a backslash before any other character standing for that character.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The string whose opening quote is at text[at], decoded to UTF-8; `at` is
// left past what was looked at. Nothing when it is not closed on its line or
// an escape is malformed; a lone surrogate becomes U+FFFD.
std::optional<std::string> read_quoted_string(std::string_view text, std::size_t &at);
