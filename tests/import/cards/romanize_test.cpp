// SPDX-License-Identifier: GPL-2.0-or-later
// Names in every script as the tile shows them: the line each gives with the
// choice by script and with a transform of the user's, what is left out and
// reported, the 49-byte cut after romanization, and the summary's count.
// Every case's output is read back through tarnel's reader.
#include "import_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace {

std::string card(const std::string &name)
{
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\nBDAY:1970-05-06\r\nEND:VCARD\r\n";
}

std::string lines_of(const std::string &name)
{
    return name.empty() ? "" : "6.5.1970 " + name + "\n";
}

import_run import_with(const std::string &cards, const std::string &transform)
{
    import_run run;
    run.today = test_today;
    if (!transform.empty()) {
        std::optional<romanizer> chosen = romanizer::with_transform(transform);
        EXPECT_TRUE(chosen) << transform;
        if (chosen)
            run.romanize = std::move(*chosen);
    }
    import_vcard_bytes(run, "t.vcf", cards);
    return run;
}

struct script_case {
    const char *script;
    std::string name;         // as the card holds it, UTF-8
    std::string written;      // in ISO 8859-1 with the choice by script; empty: skipped
    const char *transform;    // an ICU transform ID given with --transliterate
    std::string transformed;  // in ISO 8859-1 with that transform; empty: skipped
    bool romanized = true;    // counted in the summary
};

std::ostream &operator<<(std::ostream &out, const script_case &c)
{
    return out << c.script;
}

const script_case script_cases[] = {
    // What ISO 8859-1 holds stays as written, whatever the transform.
    {"Latin-1", "G\u00F6tz Gra\u00DFl", "G\xF6tz Gra\xDFl", "Any-Upper", "G\xF6tz Gra\xDFl", false},
    {"Latin-1 accents", "Jos\u00E9 Zo\u00EB", "Jos\xE9 Zo\xEB", "Any-Latin", "Jos\xE9 Zo\xEB", false},
    {"Latin-1 written in parts", "Zoe\u0308 Ma\u0301rquez", "Zo\xEB M\xE1rquez", "Any-Null",
     "Zo\xEB M\xE1rquez", false},
    // Letters outside it lose their marks, and only they.
    {"Latin Extended", "\u0141ukasz Dvo\u0159\u00E1k", "Lukasz Dvor\xE1k", "Any-Null", "Lukasz Dvor\xE1k"},
    {"Latin Extended Additional", "Nguy\u1EC5n V\u0103n", "Nguyen Van", "Any-Null", "Nguyen Van"},
    // BGN/PCGN, not ISO 9's "\u00DBli\u00E2 \u015Cukina".
    {"Cyrillic (Russian)", "\u042E\u043B\u0438\u044F \u0429\u0443\u043A\u0438\u043D\u0430",
     "Yuliya Shchukina", "Cyrillic-Latin", "Ulia Sukina"},
    {"Cyrillic: no letter left before", "\u0410\u043B\u0435\u0441\u044F", "Alesya", "Cyrillic-Latin",
     "Alesa"},
    {"Cyrillic: soft and hard signs",
     "\u041D\u0430\u0442\u0430\u043B\u044C\u044F \u041F\u043E\u0434\u044A\u044F\u0447\u0435\u0432\u0430",
     "Natal'ya Pod\"yacheva", "Cyrillic-Latin", "Natal'a Pod\"aceva"},
    // Letters the Russian table lacks go through Any-Latin; --transliterate
    // gives the Ukrainian table.
    {"Cyrillic (Ukrainian)",
     "\u041E\u043B\u0435\u043A\u0441\u0430\u043D\u0434\u0440 \u0407\u0436\u0430\u043A", "Oleksandr Izhak",
     "uk-uk_Latn/BGN", "Oleksandr Yizhak"},
    {"Greek", "\u039C\u03B1\u03C1\u03AF\u03B1", "Maria", "Greek-Latin", "Maria"},
    {"Greek: BGN/PCGN against UNGEGN",
     "\u0393\u03B9\u03CE\u03C1\u03B3\u03BF\u03C2 "
     "\u03A0\u03B1\u03C0\u03B1\u03B4\u03CC\u03C0\u03BF\u03C5\u03BB\u03BF"
     "\u03C2",
     "Yiorgos Papadhopoulos", "Greek-Latin/UNGEGN", "Giorgos Papadopoulos"},
    // Pinyin without its tone marks.
    {"Han", "\u5C71\u7530 \u592A\u90CE", "shan tian tai lang", "Han-Latin/Names", "shan tian tai lang"},
    {"Han: a family name read as one", "\u5355\u4E3D", "dan li", "Han-Latin/Names", "shan li"},
    {"Hangul", "\uAE40\uBBFC\uC900", "gimminjun", "Hangul-Latin", "gimminjun"},
    // A transform that leaves the name in its script leaves nothing to write.
    {"Hiragana", "\u3084\u307E\u3060 \u305F\u308D\u3046", "yamada tarou", "Katakana-Hiragana", ""},
    {"Katakana", "\u30E4\u30DE\u30C0 \u30BF\u30ED\u30A6", "yamada tarou", "Katakana-Hiragana", ""},
    {"Thai", "\u0E2A\u0E21\u0E0A\u0E32\u0E22 \u0E43\u0E08\u0E14\u0E35", "smchay cidi", "Thai-Latin",
     "smchay cidi"},
    // The half ring of ayin as an apostrophe.
    {"Arabic", "\u0645\u062D\u0645\u062F \u0639\u0644\u064A", "mhmd 'ly", "Arabic-Latin", "mhmd 'ly"},
    {"Hebrew", "\u05D3\u05D5\u05D3 \u05DB\u05D4\u05DF", "dwd khn", "Hebrew-Latin", "dwd khn"},
    {"Devanagari", "\u092A\u094D\u0930\u093F\u092F\u093E \u0936\u0930\u094D\u092E\u093E", "priya sarma",
     "Devanagari-Latin", "priya sarma"},
    // Symbols that no script's table covers keep glibc's likeness.
    {"symbols", "Ann \u20AC5 \u2122", "Ann EUR5 (TM)", "Any-Null", "Ann EUR5 (TM)"},
    {"scripts mixed in one name",
     "Anna \u041C\u0430\u0440\u0438\u044F \u5C71\u7530 \u039C\u03B1\u03C1\u03AF\u03B1",
     "Anna Mariya shan tian Maria", "Any-Latin", "Anna Maria shan tian Maria"},
};

class script_rules : public testing::TestWithParam<script_case> {};

TEST_P(script_rules, give_the_line_by_script_and_with_a_transform)
{
    const script_case &c = GetParam();
    const std::string skipped =
        "tarnel-import: t.vcf:3: skipped \"" + c.name + "\": no character of the name can be written\n";

    const import_run by_script = import_with(card(c.name), "");
    EXPECT_EQ(written_lines(by_script), lines_of(c.written));
    EXPECT_EQ(by_script.messages, c.written.empty() ? skipped : "");
    EXPECT_EQ(by_script.romanized, c.romanized && !c.written.empty() ? 1 : 0);
    expect_reads_back(by_script);

    const import_run transformed = import_with(card(c.name), c.transform);
    EXPECT_EQ(written_lines(transformed), lines_of(c.transformed)) << c.transform;
    EXPECT_EQ(transformed.messages, c.transformed.empty() ? skipped : "");
    EXPECT_EQ(transformed.romanized, c.romanized && !c.transformed.empty() ? 1 : 0);
    expect_reads_back(transformed);

    // In UTF-8 the name stays as the card holds it.
    EXPECT_EQ(written_lines(import_text(card(c.name), name_encoding::utf8)), lines_of(c.name));
}

INSTANTIATE_TEST_SUITE_P(import, script_rules, testing::ValuesIn(script_cases));

TEST(romanizing, what_has_no_likeness_is_left_out_and_only_then_reported)
{
    const import_run run =
        import_with(card("Ann \U0001F382 Lee") + card("\U0001F382") + card("\u13A0\u13C2 Smith"), "");
    EXPECT_EQ(written_lines(run), "6.5.1970 Ann  Lee\n6.5.1970 Smith\n");
    EXPECT_EQ(run.messages,
              "tarnel-import: t.vcf:3: \"Ann \U0001F382 Lee\" written as \"Ann  Lee\": ISO 8859-1 has no "
              "likeness of some of its characters (--utf8 keeps them)\n"
              "tarnel-import: t.vcf:8: skipped \"\U0001F382\": no character of the name can be written\n"
              "tarnel-import: t.vcf:13: \"\u13A0\u13C2 Smith\" written as \"Smith\": ISO 8859-1 has no "
              "likeness of some of its characters (--utf8 keeps them)\n");
    EXPECT_EQ(run.romanized, 0);
    EXPECT_EQ(run.skipped, 1);
    expect_reads_back(run);
}

TEST(romanizing, the_49_byte_cut_comes_after_romanization)
{
    // 50 characters in Cyrillic, 55 bytes romanized.
    const std::string russian =
        "\u0410\u043B\u0435\u043A\u0441\u0430\u043D\u0434\u0440\u0430 "
        "\u041A\u043E\u043D\u0441\u0442\u0430\u043D\u0442\u0438\u043D\u043E\u0432\u043D"
        "\u0430 \u041F\u0440\u0435\u043E\u0431\u0440\u0430\u0436\u0435\u043D\u0441\u043A"
        "\u0430\u044F-\u0429\u0435\u0440\u0431\u0430\u043A\u043E\u0432\u0430";
    const std::string cut = "Aleksandra Konstantinovna Preobrazhenskaya-Shcher";
    ASSERT_EQ(cut.size(), 49u);
    const import_run run = import_with(card(russian), "");
    EXPECT_EQ(written_lines(run), lines_of(cut));
    EXPECT_EQ(run.messages, "tarnel-import: t.vcf:3: \"" + russian + "\" written as \"" + cut +
                                "\": tarnel keeps 49 bytes of a name\n");
    EXPECT_EQ(run.romanized, 1);
    expect_reads_back(run);

    // Twelve Han characters are 36 bytes in UTF-8 and more than 49 romanized;
    // the cut may end inside a syllable.
    const std::string han = "\u5C71\u7530\u592A\u90CE\u5C71\u7530\u592A\u90CE\u5C71\u7530\u592A\u90CE";
    const import_run long_han = import_with(card(han), "");
    EXPECT_EQ(written_lines(long_han), lines_of("shan tian tai lang shan tian tai lang shan tian t"));
    EXPECT_EQ(long_han.romanized, 1);

    // A name of a million characters is romanized no further than the cut needs.
    std::string huge;
    for (int i = 0; i < 1000000; ++i)
        huge += "\u5C71";
    const import_run huge_run = import_with(card(huge), "");
    EXPECT_EQ(written_lines(huge_run), lines_of("shan shan shan shan shan shan shan shan shan shan"));
    // Also after a million double quotes, which the name's start loses.
    const import_run quoted = import_with(card(std::string(1000000, '"') + "\u5C71\u7530"), "");
    EXPECT_EQ(written_lines(quoted), lines_of("shan tian"));
}

TEST(romanizing, a_distinct_run_is_romanized_once_and_gives_the_same_each_time)
{
    std::string cards;
    for (int i = 0; i < 2000; ++i)
        cards += card("\u042E\u043B\u0438\u044F " + std::to_string(i % 3) + " \u5C71\u7530");
    const import_run run = import_with(cards, "");
    EXPECT_EQ(written_lines(run),
              "6.5.1970 Yuliya 0 shan tian\n6.5.1970 Yuliya 1 shan tian\n6.5.1970 Yuliya 2 shan tian\n");
    EXPECT_EQ(run.romanized, 2000);
}

TEST(romanizing, an_unknown_transform_is_refused)
{
    EXPECT_FALSE(romanizer::with_transform("Klingon-Latin"));
    EXPECT_FALSE(romanizer::with_transform("Any-Latin; ["));
    EXPECT_FALSE(romanizer::with_transform(""));
    EXPECT_TRUE(romanizer::with_transform("uk-uk_Latn/BGN; Any-Latin"));
}

TEST(romanizing, the_summary_counts_romanized_names_only_when_there_are_any)
{
    import_run run = import_with(card("\u0410\u043B\u0435\u0441\u044F") + card("Ann"), "");
    EXPECT_EQ(summary_line(run, 2),
              "tarnel-import: 2 cards read, 2 birthdays written, 0 cards skipped, 1 name romanized\n");
    import_vcard_bytes(run, "u.vcf", card("\u5C71\u7530") + card("\U0001F382"));
    EXPECT_EQ(summary_line(run, 3),
              "tarnel-import: 4 cards read, 3 birthdays written, 1 card skipped, 2 names romanized\n");
    EXPECT_EQ(summary_line(import_with(card("Ann"), ""), 1),
              "tarnel-import: 1 card read, 1 birthday written, 0 cards skipped\n");
    // An output that was refused holds no name at all.
    EXPECT_EQ(summary_line(run, 0), "tarnel-import: 4 cards read, 0 birthdays written, 1 card skipped\n");
}

}  // namespace
