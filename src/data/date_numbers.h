// SPDX-License-Identifier: GPL-2.0-or-later
// The three numbers of a written date, read exactly as the formatted input
// functions read "%2d.%2d.%4d" or "%4d-%2d-%2d", at a fraction of their cost
// per line.
#pragma once

#include <cstdint>

// Reads one number as "%<width>d" does: white space first (not counted in the
// width), then an optional sign and decimal digits, at most width characters in
// all. Without a digit nothing is stored and text stays where it was.
inline bool scan_number(const char *&text, int width, std::int32_t &value)
{
    const char *at = text;
    while (*at == ' ' || (*at >= '\t' && *at <= '\r'))
        ++at;
    const bool negative = *at == '-';
    int taken = 0;
    if (*at == '+' || *at == '-') {
        ++at;
        ++taken;
    }
    std::int32_t number = 0;
    int digits = 0;
    for (; taken < width && *at >= '0' && *at <= '9'; ++at, ++taken, ++digits)
        number = number * 10 + (*at - '0');
    if (digits == 0)
        return false;
    value = negative ? -number : number;
    text = at;
    return true;
}

// Reads three numbers of the given widths, each after the first preceded
// directly by the separator, as "%<w0>d<separator>%<w1>d<separator>%<w2>d"
// does. Returns how many were stored, from the left; the rest keep their values.
inline int scan_date_numbers(const char *text, char separator, const int (&widths)[3],
                             std::int32_t *const (&values)[3])
{
    for (int i = 0; i < 3; ++i) {
        if (i > 0 && *text++ != separator)
            return i;
        if (!scan_number(text, widths[i], *values[i]))
            return i;
    }
    return 3;
}
