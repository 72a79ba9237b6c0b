// SPDX-License-Identifier: GPL-2.0-or-later
// vCard data files through the whole program: what it reports on standard
// output and standard error, and whether it stays up, for real address books'
// exports and for files that only look like vCards.
#include "data_file_messages.h"
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <string>

#include "harness/x_harness.h"

using namespace harness;

namespace {

const std::string no_birthdays = "No birthdays could be loaded, exiting.\n";

// The messages for lines first to last, except those in `other`, which are invalid dates.
std::string not_a_number_lines(int first, int last, std::initializer_list<int> other = {})
{
    std::string text;
    for (int line = first; line <= last; ++line) {
        bool is_other = false;
        for (int o : other)
            is_other = is_other || o == line;
        text += is_other ? invalid_date(line) : not_a_number(line);
    }
    return text;
}

struct expected_run {
    std::string out;  // the whole of standard output
    std::string err;  // the whole of standard error
    bool exits;       // ends with status 0; otherwise it keeps running with its tile up
};

// Runs the program on the data file against a private server and checks its
// output byte for byte.
void check_run(const std::filesystem::path &data_file, const expected_run &expected)
{
    temp_dir dir;
    xvfb_server server;
    program_options options(TARNEL_BINARY, {"--file", data_file.string()}, dir.path());
    options.display = server.display_name();
    options.home = dir.path().string();
    child_process program(options);

    if (expected.exits) {
        EXPECT_EQ(program.wait_for_exit(), exited(0));
    } else {
        ASSERT_TRUE(program.wait_for_output(output_stream::standard_output, expected.out))
            << "standard output so far: " << program.stdout_bytes();
        EXPECT_TRUE(program.running()) << "a load with birthdays keeps the tile up";
    }
    EXPECT_EQ(program.stdout_bytes(), expected.out);
    EXPECT_EQ(program.stderr_bytes(), expected.err);
}

// ---------------------------------------------------------------------------
// Real-world exports, kept byte for byte under tests/data/vcard-real.

struct real_file {
    const char *name;
    expected_run run;
};

std::ostream &operator<<(std::ostream &out, const real_file &file)
{
    return out << file.name;
}

const real_file real_files[] = {
    {"audriga__google_takeout_contacts.vcf", {no_birthdays, "", true}},
    {"audriga__test_vcard_2.vcf", {no_birthdays, "", true}},
    {"calcard__051.vcf", {no_birthdays, "", true}},
    // "begin:vcard" in lower case: a plain file of 30 lines. Lines 15, 21 and 22
    // are folded continuations whose first non-blank character is a digit.
    {"calcard__058.vcf", {no_birthdays, not_a_number_lines(1, 30, {15, 21, 22}), true}},
    {"eds__12.vcf", {no_birthdays, "", true}},
    {"ezvcard__John_Doe_EVOLUTION.vcf", {"Loaded 1 birthdays\n", "", false}},
    {"ezvcard__John_Doe_LOTUS_NOTES.vcf", {no_birthdays, "", true}},
    {"ezvcard__John_Doe_MS_OUTLOOK.vcf", {no_birthdays, "", true}},
    {"ezvcard__fullcontact.vcf", {no_birthdays, "", true}},
    {"ezvcard__rfc6350-example.vcf", {no_birthdays, "", true}},
    {"ezvcard__thunderbird-MoreFunctionsForAddressBook-extension.vcf", {no_birthdays, "", true}},
    // UTF-16 begins with its byte order mark: a plain file. 29 lines, three of
    // them longer than 100 bytes, make 33 pieces; each begins with a byte that
    // is no digit (the mark, a NUL or a letter).
    {"folkerkinzel__v3Utf16Bom.vcf", {no_birthdays, not_a_number_lines(1, 33), true}},
    {"folkerkinzel__v4.vcf", {no_birthdays, "", true}},
    {"jeroendesloovere__contacts.vcf", {"Loaded 5 birthdays\n", "", false}},
    {"kcontacts__testfullvcard.vcf", {no_birthdays, "", true}},
};

class vcard_real_file : public testing::TestWithParam<real_file> {};

TEST_P(vcard_real_file, reports_what_the_file_holds)
{
    const real_file &file = GetParam();
    check_run(std::filesystem::path(TARNEL_SOURCE_DIR) / "tests/data/vcard-real" / file.name, file.run);
}

std::string file_test_name(const testing::TestParamInfo<real_file> &info)
{
    std::string name;
    for (const char *c = info.param.name; *c && *c != '.'; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(vcard_real, vcard_real_file, testing::ValuesIn(real_files), file_test_name);

// ---------------------------------------------------------------------------
// Files written for one rule each.

void check_text(const std::string &text, const expected_run &expected)
{
    temp_dir data;
    check_run(data.write_file("data", text), expected);
}

TEST(vcard_program, cards_without_birthdays_end_the_program)
{
    check_text("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nEND:VCARD\r\n"
               "BEGIN:VCARD\r\nFN:Bob\r\nBDAY;VALUE=date:1980-07-08\r\nEND:VCARD\r\n",
               {no_birthdays, "", true});
}

TEST(vcard_program, complete_cards_are_counted)
{
    check_text("BEGIN:VCARD\nFN:Ann\nBDAY:1970-05-06\nEND:VCARD\n"
               "BEGIN:VCARD\nFN:Bob\nBDAY:19800322\nEND:VCARD\n"
               "BEGIN:VCARD\nFN:Cy\nBDAY:1960-12-31\nEND:VCARD\n",
               {"Loaded 2 birthdays\n", "", false});
}

TEST(vcard_program, plain_lines_in_a_vcard_file_are_ignored_silently)
{
    check_text("BEGIN:VCARD\n24.12.1980 Ann Lee\nEND:VCARD\n", {no_birthdays, "", true});
}

TEST(vcard_program, lower_case_begin_makes_a_plain_file)
{
    check_text("begin:vcard\n24.12.1980 Ann Lee\nFN:Bob\nBDAY:1970-05-06\nend:vcard\n",
               {"Loaded 1 birthdays\n", not_a_number(1) + not_a_number(3) + not_a_number(4) + not_a_number(5),
                false});
}

TEST(vcard_program, begin_after_a_blank_first_line_makes_a_plain_file)
{
    const std::string card = "BEGIN:VCARD\nFN:Bob\nBDAY:1970-05-06\nEND:VCARD\n";
    check_text("\n" + card, {no_birthdays, not_a_number_lines(1, 5), true});
    check_text(" \t\n" + card + "24.12.1980 Ann Lee\n",
               {"Loaded 1 birthdays\n", not_a_number_lines(1, 5), false});
    check_text(" BEGIN:VCARD\n24.12.1980 Ann Lee\n", {"Loaded 1 birthdays\n", not_a_number(1), false});
}

}  // namespace
