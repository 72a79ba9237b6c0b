// SPDX-License-Identifier: GPL-2.0-or-later
// Small text helpers the importer's parts share.
#pragma once

#include <string_view>

// The text without the blanks and tabs at its ends.
inline std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}
