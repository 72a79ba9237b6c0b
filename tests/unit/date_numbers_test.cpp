// SPDX-License-Identifier: GPL-2.0-or-later
// The date scanner of both readers against the C library's formatted input,
// whose rules the data file formats are written in.
#include "data/date_numbers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

namespace {

struct pattern {
    const char *format;
    char separator;
    int widths[3];
    int (*sscanf_with_format)(const char *text, int *first, int *second, int *third);
};

const pattern plain_date{"%2d.%2d.%4d", '.', {2, 2, 4}, [](const char *text, int *a, int *b, int *c) {
                             return std::sscanf(text, "%2d.%2d.%4d", a, b, c);
                         }};
const pattern vcard_date{"%4d-%2d-%2d", '-', {4, 2, 2}, [](const char *text, int *a, int *b, int *c) {
                             return std::sscanf(text, "%4d-%2d-%2d", a, b, c);
                         }};

// Runs both on the text, from the same starting values, and compares how many
// numbers each stored and all three values afterwards.
testing::AssertionResult scans_like_sscanf(const pattern &p, const std::string &text)
{
    std::int32_t mine[3] = {-11111, -22222, -33333};
    int theirs[3] = {-11111, -22222, -33333};
    const int filled = scan_date_numbers(text.c_str(), p.separator, p.widths, {&mine[0], &mine[1], &mine[2]});
    int expected = p.sscanf_with_format(text.c_str(), &theirs[0], &theirs[1], &theirs[2]);
    if (expected == EOF)  // nothing scanned either way
        expected = 0;
    if (filled == expected && mine[0] == theirs[0] && mine[1] == theirs[1] && mine[2] == theirs[2])
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << p.format << " on \"" << testing::PrintToString(text) << "\": " << filled << " (" << mine[0]
           << ' ' << mine[1] << ' ' << mine[2] << "), sscanf " << expected << " (" << theirs[0] << ' '
           << theirs[1] << ' ' << theirs[2] << ')';
}

TEST(scan_date_numbers, reads_what_sscanf_reads_in_the_cases_that_matter)
{
    const char *plain_cases[] = {
        "09.05.1980",
        "9.5.1980",
        "09.05.1980 Ann",
        "123.05.1980",
        "09.123.1980",
        "09.05.19801",
        "09.05",
        "09.05.",
        "09. 5.1980",
        "09.\t5.\v1980",
        "09 .05.1980",
        "09..05.1980",
        "09.+5.1980",
        "09.-5.1980",
        "09.05.-1980",
        "09.05.+980",
        "09.05.-",
        "09.05.+",
        "-9.05.1980",
        "+9.05.1980",
        "0.0.0",
        "00.00.0000",
        "09.05.\n1980",
        "09.05.\f\r1980",
        "9x.05.1980",
        "",
        " ",
        "\n",
        "09.05.1980.7x",
        "99.99.9999",
    };
    for (const char *text : plain_cases)
        EXPECT_TRUE(scans_like_sscanf(plain_date, text));
    const char *vcard_cases[] = {
        "1980-05-09",
        "1980-05-09T10:00:00",
        "19800509",
        "1980-05",
        "1980-",
        "1980",
        "--0509",
        "1980-5-9",
        " 1980- 05-\t09",
        "+980-+5-+9",
        "-980--5--9",
        "-1980-05-09",
        "1980 -05-09",
        "1980-05-09\r",
        "",
        "\r\n",
        "x1980",
        "12345-06-07",
    };
    for (const char *text : vcard_cases)
        EXPECT_TRUE(scans_like_sscanf(vcard_date, text));
}

TEST(scan_date_numbers, reads_what_sscanf_reads_in_random_text)
{
    // Short strings of digits, signs, separators and every white space
    // character, with the odd other byte: far more edge cases than a table.
    const std::string alphabet = "0123456789012345678901234.-.-.-+- \t\n\v\f\rx#";
    std::mt19937 random(1980);
    for (int i = 0; i < 200000; ++i) {
        std::string text;
        const int length = static_cast<int>(random() % 14);
        for (int k = 0; k < length; ++k)
            text += alphabet[random() % alphabet.size()];
        ASSERT_TRUE(scans_like_sscanf(plain_date, text));
        ASSERT_TRUE(scans_like_sscanf(vcard_date, text));
    }
}

}  // namespace
