// SPDX-License-Identifier: GPL-2.0-or-later
// The fifteen real address book exports under tests/data/vcard-real: the exact
// lines written for each, the exact reports for the cards skipped, and every
// line read back through tarnel's plain reader.
#include "import_support.h"

#include "harness/temp_dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>

namespace {

struct real_export {
    const char *file;
    int cards;
    std::string lines;     // as written, in ISO 8859-1, without the opening comment
    std::string messages;  // everything for standard error but the summary
    int skipped;
};

std::ostream &operator<<(std::ostream &out, const real_export &e)
{
    return out << e.file;
}

std::string skipped(const char *file, int line, const std::string &what)
{
    return std::string("tarnel-import: ") + file + ":" + std::to_string(line) + ": skipped " + what + "\n";
}

const real_export real_exports[] = {
    // Nine cards, one with a birthday (BDAY:20001001), four of them without FN.
    {"audriga__google_takeout_contacts.vcf", 9, "1.10.2000 firstName lastName\n", "", 0},
    // Empty FN and N; its BDAY:1995/05/05 would not be a date either.
    {"audriga__test_vcard_2.vcf", 1, "",
     skipped("audriga__test_vcard_2.vcf", 5, "a card without a name: its FN and N are empty"), 1},
    // Nextcloud: a date-time.
    {"calcard__051.vcf", 1, "10.2.2019 First Last NextCloud\n", "", 0},
    // Everything in lower case.
    {"calcard__058.vcf", 1, "21.9.1963 Meister Berger\n", "", 0},
    // Nokia: FN in quoted-printable UTF-8 after a soft line break.
    {"eds__12.vcf", 1, "29.12.1978 Michael Br\xFCning\n", "", 0},
    // Evolution: an escaped comma in FN.
    {"ezvcard__John_Doe_EVOLUTION.vcf", 1, "22.3.1980 Mr. John Richter, James Doe Sr.\n", "", 0},
    // Apple style: BDAY;value=date.
    {"ezvcard__John_Doe_LOTUS_NOTES.vcf", 1, "21.5.1980 Mr. Doe John I Johny\n", "", 0},
    // Outlook: BDAY:19800322 in a vCard 2.1 with quoted-printable labels.
    {"ezvcard__John_Doe_MS_OUTLOOK.vcf", 1, "22.3.1980 Mr. John Richter James Doe Sr.\n", "", 0},
    // A date and its text alternative (ALTID): one birthday.
    {"ezvcard__fullcontact.vcf", 1, "1.8.2016 Prefix FirstName MiddleName LastName Suffix\n", "", 0},
    {"ezvcard__rfc6350-example.vcf", 1, "",
     skipped("ezvcard__rfc6350-example.vcf", 5, "\"Simon Perreault\": the birthday \"--0203\" has no year"),
     1},
    // FN;CHARSET=UTF-8 from the Thunderbird add-on.
    {"ezvcard__thunderbird-MoreFunctionsForAddressBook-extension.vcf", 1, "21.9.1970 John Doe\n", "", 0},
    // UTF-16LE with a byte order mark; the second card has no birthday.
    {"folkerkinzel__v3Utf16Bom.vcf", 2, "11.3.1978 Folker Kinzel\n", "", 0},
    {"folkerkinzel__v4.vcf", 2, "",
     skipped("folkerkinzel__v4.vcf", 22,
             "\"Dr. Max Horst Mustermann jr. Maxl SED\": the birthday \"19723101\" is an impossible date"),
     1},
    // Five cards, sorted by month and day; UTF-8 names in ISO 8859-1.
    {"jeroendesloovere__contacts.vcf", 5,
     "7.2.1943 Ludwig-G\xF6tz Gra\xDFl\n"
     "11.7.2002 Kathi Hoelzl\n"
     "26.7.1943 Marita Kreutzer\n"
     "25.10.1908 Thies-Tillman Jacobsen\n"
     "22.11.1951 Lenn Biernoth\n",
     "", 0},
    // KDE: a date-time in UTC, whose date is taken as written.
    {"kcontacts__testfullvcard.vcf", 1, "15.10.1953 Sherlock Holmes\n", "", 0},
};

std::string export_bytes(const char *file)
{
    return harness::read_file(std::filesystem::path(TARNEL_SOURCE_DIR) / "tests/data/vcard-real" / file);
}

class real_export_test : public testing::TestWithParam<real_export> {};

TEST_P(real_export_test, writes_its_birthdays_and_reports_the_rest)
{
    const real_export &e = GetParam();
    const std::string bytes = export_bytes(e.file);
    ASSERT_FALSE(bytes.empty()) << e.file;
    const import_run run = import_text(bytes, name_encoding::latin1, e.file);
    EXPECT_FALSE(run.failed);
    EXPECT_EQ(run.cards, e.cards);
    EXPECT_EQ(written_lines(run), e.lines);
    EXPECT_EQ(run.messages, e.messages);
    EXPECT_EQ(run.skipped, e.skipped);
    expect_reads_back(run);

    // In UTF-8 the same lines, the names as the export has them.
    const import_run utf8 = import_text(bytes, name_encoding::utf8, e.file);
    EXPECT_EQ(utf8.lines.size(), run.lines.size());
    EXPECT_EQ(utf8.messages, e.messages);
    expect_reads_back(utf8);
}

std::string export_test_name(const testing::TestParamInfo<real_export> &info)
{
    std::string name;
    for (const char *c = info.param.file; *c && *c != '.'; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(vcard_real, real_export_test, testing::ValuesIn(real_exports), export_test_name);

TEST(real_exports, utf8_keeps_the_names_as_written)
{
    EXPECT_EQ(written_lines(import_text(export_bytes("jeroendesloovere__contacts.vcf"), name_encoding::utf8)),
              "7.2.1943 Ludwig-G\u00F6tz Gra\u00DFl\n"
              "11.7.2002 Kathi Hoelzl\n"
              "26.7.1943 Marita Kreutzer\n"
              "25.10.1908 Thies-Tillman Jacobsen\n"
              "22.11.1951 Lenn Biernoth\n");
    EXPECT_EQ(written_lines(import_text(export_bytes("eds__12.vcf"), name_encoding::utf8)),
              "29.12.1978 Michael Br\u00FCning\n");
}

// All fifteen as one run: sixteen birthdays, each written once.
TEST(real_exports, together_give_sixteen_birthdays)
{
    import_run run;
    run.today = test_today;
    for (const real_export &e : real_exports)
        import_vcard_bytes(run, e.file, export_bytes(e.file));
    EXPECT_EQ(sorted_unique(run.lines).size(), 16u);
    EXPECT_EQ(run.cards, 29);
    EXPECT_EQ(run.skipped, 3);
    EXPECT_EQ(summary_line(run, 16), "tarnel-import: 29 cards read, 16 birthdays written, 3 cards skipped\n");
}

}  // namespace
