// SPDX-License-Identifier: GPL-2.0-or-later
// The plain reader's three messages for a rejected line, as the tests expect them.
#pragma once

#include <string>

inline std::string not_a_number(int line)
{
    return "data file: line " + std::to_string(line) + " does not begin with a number\n";
}

inline std::string invalid_date(int line)
{
    return "data file: invalid date in line " + std::to_string(line) + ". (Out of range or in future)\n";
}

inline std::string no_name(int line)
{
    return "data file: no name given in line " + std::to_string(line) + ".\n";
}
