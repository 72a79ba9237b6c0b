// SPDX-License-Identifier: GPL-2.0-or-later
// The configuration files that say where address books are: what each parser
// takes from real-looking files, and that damaged, binary or huge ones end
// with what could be read and never hang or grow without bound.
#include "import/sources/books/config_file.h"
#include "import/sources/books/expand_path.h"
#include "import/sources/books/key_file.h"
#include "import/sources/books/khard_config.h"
#include "import/sources/books/prefs_js.h"
#include "import/sources/books/vdirsyncer_config.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "harness/temp_dir.h"

using namespace harness;
namespace fs = std::filesystem;

// Feeds handwritten configuration texts to the parsers for key files, preferences, khard and
// vdirsyncer, and compares the names, paths and error strings that come back. The parser tests
// pass text straight in; the config_file test goes to the disk, to check which files are read at
// all. The khard and vdirsyncer parsers return paths with "~" and "$HOME" still in them, and
// expanding those is tested by itself with a made-up variable lookup. PrintTo stands outside the
// unnamed namespace so that GoogleTest can find it by argument-dependent lookup and print a
// readable pair when a comparison fails.
void PrintTo(const named_path &path, std::ostream *out)
{
    *out << path.name << " = " << path.path;
}

namespace {

// Flattens the list to one line per preference, so that a single comparison covers order, names,
// types and values. Quotes go around strings alone: the number 101 shows as = 101, the string as =
// "101". Quotes inside a value are not escaped again.
std::string prefs_text(const std::vector<preference> &preferences)
{
    std::string text;
    for (const preference &each : preferences)
        text +=
            each.name + (each.is_string ? " = \"" : " = ") + each.value + (each.is_string ? "\"\n" : "\n");
    return text;
}

// Bytes of every value, newlines, brackets and quotes among them.
std::string garbage(std::size_t size, unsigned seed)
{
    // The standard fixes the sequence of mt19937 for a given seed, so a failing seed gives the
    // same bytes on the next run. About half of the bytes come from the characters that steer the
    // parsers, which gets the noise deeper into them than evenly spread bytes would.
    std::mt19937 random(seed);
    const std::string likely = "[]\"'=\\\n\r#;${}~ user_pref(,);";
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i)
        bytes += random() % 2 ? likely[random() % likely.size()] : static_cast<char>(random());
    return bytes;
}

TEST(key_file, sections_keys_translations_and_escapes)
{
    // The text starts with a byte order mark and a key before the first header, and mixes CRLF
    // with LF line ends. The same section name comes twice, and the last header has no closing
    // bracket.
    const std::vector<key_file_section> sections =
        read_key_file("\xEF\xBB\xBFOrphan=before any section\r\n"
                      "[Data Source]\r\n"
                      "# a comment\r\n"
                      "DisplayName[de]=Familie\r\n"
                      "  DisplayName = Family\\sand\\tfriends\\\\ \r\n"
                      "Enabled=false\r\n"
                      "not a key\r\n"
                      "[Address Book]\n"
                      "BackendName=local\n"
                      "[Data Source]\n"
                      "Enabled=true\n"
                      "[Unclosed\n"
                      "Key=value\n");
    // Two sections of the same name stay two entries, and "[Unclosed" opens none, which leaves
    // Data Source, Address Book, Data Source.
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].name, "Data Source");
    EXPECT_EQ(*sections[0].value("DisplayName"), "Family and\tfriends\\");
    EXPECT_EQ(*sections[0].value("DisplayName[de]"), "Familie");
    EXPECT_EQ(sections[0].value("Orphan"), nullptr);
    // The first Data Source section says false and the last one true: the lookup by section name
    // answers with the later one.
    EXPECT_EQ(*key_file_value(sections, "Data Source", "Enabled"), "true");
    EXPECT_EQ(*key_file_value(sections, "Address Book", "BackendName"), "local");
    // After a header that does not close, keys go on into the section before.
    EXPECT_EQ(*key_file_value(sections, "Data Source", "Key"), "value");
    EXPECT_EQ(key_file_value(sections, "Proxy", "Method"), nullptr);
}

TEST(prefs_js, strings_numbers_comments_and_damaged_lines)
{
    const std::vector<preference> preferences = read_preferences(
        "// Mozilla User Preferences\n"
        "/* a comment\n user_pref(\"in.comment\", 1);\n*/\n"
        "user_pref(\"ldap_2.servers.Family.description\", \"Fam\\u00EDlia \\\"K\\\" \\uD83D\\uDE00\\x41\");\n"
        "user_pref(\"ldap_2.servers.Family.dirType\", 101);\r\n"
        "user_pref('single', 'quoted');  # a comment\n"
        "user_pref(\"lone\", \"\\uD800x\");\n"
        "user_pref(\"broken\", \"no end);\n"
        "user_pref(\"after.broken\", true);\n"
        "user_pref(\"no.semicolon\", 1)\n"
        "user_pref(\"bad.escape\", \"\\u12\");\n"
        "pref(\"two\", -2); user_pref(\"same.line\", \"x\");\n"
        "user_pref(\"multi\",\n    \"line\");\n"
        "something else entirely\n");
    EXPECT_EQ(prefs_text(preferences),
              "ldap_2.servers.Family.description = \"Fam\u00EDlia \"K\" \U0001F600A\"\n"
              "ldap_2.servers.Family.dirType = 101\n"
              "single = \"quoted\"\n"
              "lone = \"\uFFFDx\"\n"
              "after.broken = true\n"
              "two = -2\n"
              "same.line = \"x\"\n"
              "multi = \"line\"\n");
}

TEST(khard_config, the_path_of_each_address_book)
{
    // A path counts in a [[...]] section under [addressbooks]; the same key under [general] and
    // under [contact table] is there to be passed over.
    const configured_books books = read_khard_config("# khard.conf\n"
                                                     "[general]\n"
                                                     "path = not a book\n"
                                                     "[addressbooks]\n"
                                                     "  [[family]]\n"
                                                     "  path = ~/.contacts/family/  # comment\n"
                                                     "[[\"with blank\"]]\n"
                                                     "path = '$HOME/with # hash'\n"
                                                     "[[twice]]\n"
                                                     "path = first\n"
                                                     "path = second\r\n"
                                                     "[[no path]]\n"
                                                     "[[broken]\n"
                                                     "path = after a broken header\n"
                                                     "[[unclosed]]\n"
                                                     "path = \"~/open\n"
                                                     "a line without equals\n"
                                                     "[contact table]\n"
                                                     "[[inner]]\n"
                                                     "path = not a book either\n");
    // The comment after the unquoted path is cut off, while the # inside quotes stays. Of two
    // paths in one section the later wins. A section without a path gives neither a book nor an
    // error, and the path after the broken header is not credited to the section before it.
    EXPECT_EQ(books.books, (std::vector<named_path>{{"family", "~/.contacts/family/"},
                                                    {"with blank", "$HOME/with # hash"},
                                                    {"twice", "second"}}));
    // Line numbers start at 1 and count comments and headers: "[[broken]" is the thirteenth line.
    // An error does not stop the parser, so one reading reports all three.
    EXPECT_EQ(books.errors,
              (std::vector<std::string>{"13: the section's brackets do not match",
                                        "16: a quote is not closed", "17: there is no '=' in the line"}));
}

TEST(vdirsyncer_config, filesystem_storages_of_vcf_files)
{
    const configured_books books = read_vdirsyncer_config("[general]\n"
                                                          "status_path = \"~/.vdirsyncer/status/\"\n"
                                                          "\n"
                                                          "[pair contacts]\n"
                                                          "a = \"contacts_local\"\n"
                                                          "collections = [\"from a\",\n"
                                                          "    \"from b\"]\n"
                                                          "\n"
                                                          "[storage contacts_local]\n"
                                                          "type = \"filesystem\"\n"
                                                          "path = \"~/.contacts/\\u00FC\"\n"
                                                          "fileext = \".vcf\"\n"
                                                          "; a comment\n"
                                                          "[storage calendars]\n"
                                                          "type = \"filesystem\"\n"
                                                          "path = \"~/.calendars/\"\n"
                                                          "fileext = \".ics\"\n"
                                                          "[storage remote]\n"
                                                          "type = \"carddav\"\n"
                                                          "url = \"https://example.org/\"\n"
                                                          "[storage colon]\n"
                                                          "type: \"filesystem\"\n"
                                                          "fileext: \".vcf\"\n"
                                                          "path:\n"
                                                          "  \"/srv/cards\"\n"
                                                          "[storage broken]\n"
                                                          "type = \"filesystem\"\n"
                                                          "fileext = \".vcf\"\n"
                                                          "path = \"/no/end\n"
                                                          "[storage no_path]\n"
                                                          "type = \"filesystem\"\n"
                                                          "fileext = \".vcf\"\n"
                                                          "path = null\n"
                                                          "what is this\n"
                                                          "[unclosed\n");
    EXPECT_EQ(books.books,
              (std::vector<named_path>{{"contacts_local", "~/.contacts/\u00FC"}, {"colon", "/srv/cards"}}));
    EXPECT_EQ(books.errors,
              (std::vector<std::string>{"29: a quoted value is not closed", "34: there is no '=' in the line",
                                        "35: the section has no ']'"}));
}

TEST(expand_path, home_and_variables)
{
    // X holds a dollar sign to show that a replaced value is not expanded again. EMPTY is set but
    // empty and must vanish, whereas an unset name returns null and stays as written.
    auto variable = [](const char *name) -> const char * {
        const std::string n = name;
        return n == "HOME" ? "/home/ada" : n == "X" ? "x$Y" : n == "EMPTY" ? "" : nullptr;
    };
    // HOME is /home/ada but the home folder passed in is /h, so each result shows which of the two
    // it came from. "~" counts alone or before a slash at the start; an unclosed or empty ${ and a
    // bare $ stay as they are.
    const struct {
        std::string path, expanded;
    } cases[] = {
        {"~", "/h"},
        {"~/cards", "/h/cards"},
        {"~ada/cards", "~ada/cards"},
        {"a/~/b", "a/~/b"},
        {"$HOME/cards", "/home/ada/cards"},
        {"${HOME}cards", "/home/adacards"},
        {"$X/$X", "x$Y/x$Y"},
        {"$UNSET/a${UNSET}", "$UNSET/a${UNSET}"},
        {"${HOME", "${HOME"},
        {"$", "$"},
        {"a$/b", "a$/b"},
        {"${}", "${}"},
        {"[$EMPTY]", "[]"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(expand_home(expand_variables(c.path, variable), "/h"), c.expanded) << c.path;
    // Without a home folder the "~" stays, rather than turning the path into /cards at the root.
    EXPECT_EQ(expand_home("~/cards", ""), "~/cards");
}

TEST(expand_path, a_relative_path_is_under_the_home_folder_or_nowhere)
{
    // An empty result means nowhere: a relative path without a home folder, or an empty path,
    // which must not turn into the home folder itself. "." and ".." are not resolved, and "~ada"
    // is taken as an ordinary folder name under home.
    const struct {
        std::string path, home, resolved;
    } cases[] = {
        {"cards", "/h", "/h/cards"},
        {"./cards/../x", "/h", "/h/./cards/../x"},
        {"~/cards", "/h", "/h/cards"},
        {"~", "/h", "/h"},
        {"~ada/cards", "/h", "/h/~ada/cards"},
        {"/srv/cards", "/h", "/srv/cards"},
        {"", "/h", ""},
        {"cards", "", ""},
        {"~/cards", "", ""},
        {"/srv/cards", "", "/srv/cards"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(path_in_home(c.path, c.home), c.resolved) << c.path << " in " << c.home;
}

TEST(config_file, only_regular_files_and_only_up_to_the_limit)
{
    temp_dir dir;
    EXPECT_EQ(read_config_file(dir.write_file("small", "a=b\n").string()).text, "a=b\n");
    // A file that is not there has exists false and no error, which lets a caller tell it from one
    // that cannot be read.
    const config_file missing = read_config_file(dir.file("missing/file").string());
    EXPECT_FALSE(missing.exists);
    EXPECT_EQ(missing.error, "");

    // The limit itself is allowed: 1000 bytes fit a limit of 1000.
    const std::string just_fits(1000, 'x');
    EXPECT_EQ(read_config_file(dir.write_file("fits", just_fits).string(), 1000).text, just_fits);
    const std::string big = dir.write_file("big", std::string((1 << 20) + 1, 'x')).string();
    // The file is 1048577 bytes long, one over the limit. It still counts as existing, and none of
    // its text is returned, not even the part that would fit.
    const config_file too_big = read_config_file(big, 1 << 20);
    EXPECT_TRUE(too_big.exists);
    EXPECT_EQ(too_big.text, "");
    EXPECT_EQ(too_big.error, "cannot read " + big + ": it is larger than 1 MiB");

    // A pipe with no writer, a device that never ends, a folder: refused at once.
    const std::string fifo = dir.file("fifo").string();
    // Opening a pipe for reading normally waits for a writer, so a reader that opened it plainly
    // would hang here instead of failing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read_config_file(fifo).error, "cannot read " + fifo + ": it is not a regular file");
    // The link is followed before the kind is judged: it is the device behind it that is refused.
    fs::create_symlink("/dev/zero", dir.file("zero"));
    EXPECT_EQ(read_config_file(dir.file("zero").string()).error,
              "cannot read " + dir.file("zero").string() + ": it is not a regular file");
    EXPECT_EQ(read_config_file(dir.path().string()).error,
              "cannot read " + dir.path().string() + ": it is a folder");
}

TEST(book_configs, hostile_bytes_end_with_what_could_be_read)
{
    // Every parser over random bytes, a long line, deep brackets and an
    // unterminated comment: each ends, and takes nothing from noise.
    std::vector<std::string> inputs;
    for (unsigned seed = 1; seed <= 20; ++seed)
        inputs.push_back(garbage(20000, seed));
    inputs.push_back(std::string(1 << 20, '['));
    inputs.push_back(std::string(1 << 20, '"'));
    // A comment that opens inside a statement and never closes, followed by a megabyte of stars
    // that each look like the start of its end.
    inputs.push_back("user_pref(\"a\", /*" + std::string(1 << 20, '*'));
    std::string repeated;
    // 50000 openings of 14 bytes each share the one closing mark after them. A parser that
    // searched for the end anew from each line would go over up to 700000 bytes 50000 times.
    for (int i = 0; i < 50000; ++i)
        repeated += "user_pref( /*\n";
    repeated += "*/";
    inputs.push_back(repeated);
    inputs.push_back(std::string("[addressbooks]\n[[a]]\npath = \"") + std::string(1 << 20, '\\'));
    // A megabyte of blanks before a lone quote: trimming or matching that starts again at each
    // blank would take quadratic time.
    inputs.push_back(std::string("[storage s]\npath =") + std::string(1 << 20, ' ') + "\"");
    for (const std::string &input : inputs) {
        // The results are dropped on purpose. What counts here is that the four calls return.
        read_key_file(input);
        read_preferences(input);
        read_khard_config(input);
        read_vdirsyncer_config(input);
    }
    // The noise holds no statement that parses.
    for (std::size_t i = 0; i < 20; ++i)
        EXPECT_TRUE(read_preferences(inputs[i]).empty());
    EXPECT_TRUE(read_preferences(repeated).empty());
}

}  // namespace
