// SPDX-License-Identifier: GPL-2.0-or-later
// tarnel-import as built: its exit statuses with every byte of standard output
// and standard error, inputs from files, folders and standard input, -o
// replacing a file atomically or leaving it as it was, and its output loaded
// by tarnel itself. The day is faked, for the opening comment and the future.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/another_user.h"
#include "harness/x_harness.h"
#include "import_support.h"

using namespace harness;
namespace fs = std::filesystem;

namespace {

// Runs the built importer as a child process and compares its exit status, standard output and
// standard error with texts spelled out in full. The fixture gives a test its own folder and a day
// frozen at 2026-03-04. A typical test writes vCard files there, builds options(), passes them
// through run() and hands the result to expect_run(), then looks at the output file and its folder
// for content, mode, owner and leftovers. Tests that depend on permissions call run_unprivileged()
// on the options before running them. Expected messages carry line numbers counted from the
// five-line layout of card(), so that layout and those numbers must change together.
const std::string real_folder = TARNEL_SOURCE_DIR "/tests/data/vcard-real";
const std::string rfc_example = real_folder + "/ezvcard__rfc6350-example.vcf";
// Five cards whose birthdays can all be written, so tests use it wherever the import itself should
// succeed and something else is being examined.
const std::string five_cards = real_folder + "/jeroendesloovere__contacts.vcf";

// The lines are in calendar order, month before day, with the year left out of account: 7.2. comes
// first although 1908 is the earliest year. The two escaped bytes are single ISO 8859-1
// characters; the other four lines are plain ASCII.
const std::string five_lines_latin1 = "7.2.1943 Ludwig-G\xF6tz Gra\xDFl\n"
                                      "11.7.2002 Kathi Hoelzl\n"
                                      "26.7.1943 Marita Kreutzer\n"
                                      "25.10.1908 Thies-Tillman Jacobsen\n"
                                      "22.11.1951 Lenn Biernoth\n";
const std::string five_summary = "tarnel-import: 5 cards read, 5 birthdays written, 0 cards skipped\n";
// The summary when the cards were read but the output was refused or failed: cards still count as
// read, and the birthdays written drop to 0.
const std::string five_unwritten = "tarnel-import: 5 cards read, 0 birthdays written, 0 cards skipped\n";
const std::string no_year = "tarnel-import: " + rfc_example +
                            ":5: skipped \"Simon Perreault\": the birthday \"--0203\" has no year\n";

const std::string usage_text =
    "Usage: tarnel-import [options] [INPUT...]\n"
    "Write the birthdays of address books and vCard files as a tarnel data file.\n"
    "An INPUT is a vCard file, a list kept in tarnel's own format, an address book's\n"
    "database, a folder (its .vcf files, subfolders included), or - for standard\n"
    "input; with no INPUT (and no -a or -l), standard input is read.\n"
    "\n"
    "  -a, --address-books   read every address book found where its program\n"
    "                        keeps it\n"
    "  -l, --list-books      list the books and INPUTs it would read; write nothing\n"
    "  -o, --output <file>   write the data file to <file> instead of standard\n"
    "                        output\n"
    "  -t, --transliterate <id>\n"
    "                        romanize names with the ICU transform <id>\n"
    "                        (default: by script)\n"
    "  -u, --utf8            write names in UTF-8 (default: ISO 8859-1, as the\n"
    "                        tile shows them)\n"
    "  -w, --watch           keep running, and write <file> again whenever an\n"
    "                        INPUT changes\n"
    "  -n, --no-reload       leave running tiles alone (default: they reload <file>)\n"
    "  -h, --help            print usage and exit\n"
    "  -v, --version         print version and exit\n";

std::string card(const std::string &name, const std::string &birthday)
{
    // The name and birthday go in unescaped and unfolded, so a caller can pass a malformed date
    // such as "--0101" straight through to the program.
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\nBDAY:" + birthday + "\r\nEND:VCARD\r\n";
}

// GoogleTest makes a new fixture object for a test, so files, modes and the copied program of one
// test are not seen by another.
class import_program : public testing::Test {
protected:
    // Returns the options by value for the caller to alter before run(): standard input, another
    // program, or another user.
    program_options options(std::vector<std::string> args) const
    {
        program_options o(TARNEL_IMPORT_BINARY, std::move(args), dir.path());
        // Noon on the frozen day. It fixes the date in the header line and the border of the
        // future: 2026-03-05 is already refused.
        o.faketime = faketime_frozen_at("2026-03-04 12:00:00");
        return o;
    }

    finished_run run(const program_options &o) const
    {
        return run_to_end(o);
    }
    // The short form for runs that need nothing but arguments; the fake day comes with options().
    finished_run run(std::vector<std::string> args) const
    {
        return run(options(std::move(args)));
    }

    // A file to write to, alone in a folder of its own.
    std::string output_file() const
    {
        // Creates the folder but not the file. An existing folder is no error here, so a test may
        // call this again in a loop, and some call it just for the folder.
        fs::create_directories(dir.file("out"));
        return dir.file("out/data").string();
    }

    // The names in the output's folder: only the file, never a temporary one.
    std::vector<std::string> output_folder() const
    {
        // A temporary file left behind would show up as a second name. The iterator gives names in
        // no set order, so the callers compare with a list of one name.
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir.file("out")))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // Permissions hold back every user but root: as root, the program runs as
    // nobody, for whom the test's folder is opened up.
    void run_unprivileged(program_options &o)
    {
        // The copy is held by the fixture, not by this function, because the program is started
        // from it only later, when the caller runs the options.
        program.emplace(TARNEL_IMPORT_BINARY);
        // Changes the options in place, so it has to come before run(o).
        run_as_nobody(o, *program, dir.path());
    }

    // A copy of a checked-in input in the test's folder, where nobody may read
    // it: the checkout may sit below a folder closed to others.
    std::string input_copy(const std::string &source) const
    {
        // The copy keeps its file name and lands in "in", apart from "out", so it does not disturb
        // what output_folder() lists.
        const fs::path copy = dir.file("in") / fs::path(source).filename();
        fs::create_directories(copy.parent_path());
        fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
        return copy.string();
    }

    // Declared before the program copy, so it is destroyed after it.
    temp_dir dir;
    std::optional<program_copy_for_others> program;
};

// One expected message below spells this user out as 65534, so the constant and that text have to
// agree.
constexpr uid_t nobody = nobody_uid;

// Uses EXPECT for all three, so a failure shows the status together with both streams; the error
// text usually explains a wrong status. Callers that loop over cases set SCOPED_TRACE, since a
// failure is reported at these lines and not at the caller's.
void expect_run(const finished_run &actual, const exit_status &status, const std::string &out,
                const std::string &err)
{
    EXPECT_EQ(actual.status, status);
    EXPECT_EQ(actual.out, out);
    EXPECT_EQ(actual.err, err);
}

// umask() tells the old mask only by setting a new one, so the mask is changed and put back at
// once. It belongs to the whole process: a file created by another thread in between would get
// 022.
mode_t current_umask()
{
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}

// ---------------------------------------------------------------------------
// The command line.

TEST_F(import_program, help_and_version_go_to_standard_output_with_status_0)
{
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"-h"}, {"--help"}, {"missing.vcf", "-u", "--help", "--bogus"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const finished_run help = run(args);
        expect_run(help, exited(0), usage_text, "");
        // Each line fits an 80-column terminal without wrapping.
        std::istringstream lines(help.out);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LT(line.size(), 80u) << line;
    }
    const std::string version = "tarnel-import " TARNEL_VERSION "\n"
                                "Copyright (C) 2026 the tarnel developers; free software, no warranty.\n";
    expect_run(run({"-v"}), exited(0), version, "");
    expect_run(run({"--version", "-h"}), exited(0), version, "");
}

TEST_F(import_program, a_usage_error_is_one_line_with_status_2)
{
    // Messages name an option as it was typed, but the pair that excludes each other by its long
    // names. Two cases hide a second point: -o and --output count as the same option given twice,
    // and -u with an unknown transform reports the exclusion, not the transform. In the case of -t
    // followed by a file, the file name is taken as the transform's id.
    const struct {
        std::vector<std::string> args;
        std::string problem;
    } cases[] = {
        {{"--bogus", five_cards}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{five_cards, "-o"}, "option '-o' needs a file name"},
        {{"--output="}, "option '--output' needs a file name"},
        {{"-o", "a", "--output", "b"}, "option '--output' given twice"},
        {{"--version=2"}, "option '--version' takes no value"},
        {{"-t", five_cards}, "ICU has no transform '" + five_cards + "'"},
        {{"--transliterate", "Klingon-Latin", five_cards}, "ICU has no transform 'Klingon-Latin'"},
        {{"-u", "-t", "Klingon-Latin"}, "options '--transliterate' and '--utf8' exclude each other"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // Standard output must stay empty, so that a redirected data file does not receive an
        // error text.
        expect_run(run(c.args), exited(2), "",
                   "tarnel-import: " + c.problem + " (try 'tarnel-import --help')\n");
    }
}

// ---------------------------------------------------------------------------
// Inputs and exit statuses.

TEST_F(import_program, a_file_gives_the_data_file_on_standard_output)
{
    expect_run(run({five_cards}), exited(0), data_file(five_lines_latin1), five_summary);
    expect_run(run({"--utf8", five_cards}), exited(0),
               data_file("7.2.1943 Ludwig-G\u00F6tz Gra\u00DFl\n" +
                         five_lines_latin1.substr(five_lines_latin1.find('\n') + 1)),
               five_summary);
}

// A card of a person who has died is a card, and no birthday: the import and
// -l alike count it so, and the import says why it is left out.
TEST_F(import_program, a_card_with_a_date_of_death_is_skipped_and_counted_as_a_card)
{
    const std::string died = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ada Lovelace\r\nBDAY:18151210\r\n"
                             "DEATHDATE:18521127\r\nEND:VCARD\r\n";
    const std::string input = dir.write_file("in/people.vcf", card("Ann", "1980-01-02") + died).string();
    const std::string skipped = "tarnel-import: " + input + ":10: skipped \"Ada Lovelace\": died on 18521127\n";
    expect_run(run({input}), exited(0), data_file("2.1.1980 Ann\n"),
               skipped + "tarnel-import: 2 cards read, 1 birthday written, 1 card skipped\n");
    expect_run(run({"-l", input}), exited(0), "file\tpeople.vcf\t" + input + "\t2 cards\t1 birthday\n", skipped);
}

TEST_F(import_program, status_1_when_no_birthday_can_be_written)
{
    // The card is counted both as read and as skipped. A skipped card alone does not fail an
    // import; having no birthday left to write does.
    expect_run(run({rfc_example}), exited(1), "",
               no_year + "tarnel-import: no birthday to write, so nothing is written to standard output\n"
                         "tarnel-import: 1 card read, 0 birthdays written, 1 card skipped\n");
    const std::string future = dir.write_file("in/future.vcf", card("Ann", "2026-03-05")).string();
    expect_run(run({future}), exited(1), "",
               "tarnel-import: " + future +
                   ":4: skipped \"Ann\": the birthday \"2026-03-05\" is in the future\n"
                   "tarnel-import: no birthday to write, so nothing is written to standard output\n"
                   "tarnel-import: 1 card read, 0 birthdays written, 1 card skipped\n");
}

TEST_F(import_program, status_1_and_nothing_written_when_an_input_cannot_be_read)
{
    const std::string missing = dir.file("in/missing.vcf").string();
    // Neither a vCard file nor a list the tile would load a line of.
    const std::string not_vcard = dir.write_file("notes.txt", "Ann: 24 December\n").string();
    // A plain list in a folder is passed over: a folder gives its vCard files only.
    const std::string plain_in_folder = dir.write_file("in/notes.vcf", "24.12.1980 Ann\n").string();
    const std::string folder = dir.file("in").string();
    fs::create_directories(dir.file("in/empty"));
    const std::string empty_folder = dir.file("in/empty").string();
    const std::string unread =
        "tarnel-import: not every input could be read, so nothing is written to standard output\n";

    expect_run(run({five_cards, missing}), exited(1), "",
               "tarnel-import: cannot read " + missing + ": No such file or directory\n" + unread +
                   five_unwritten);
    expect_run(run({not_vcard, five_cards}), exited(1), "",
               "tarnel-import: " + not_vcard + " is not a vCard file (it has no BEGIN:VCARD line)\n" +
                   unread + five_unwritten);
    expect_run(run({empty_folder}), exited(1), "",
               "tarnel-import: " + empty_folder + " holds no .vcf file\n" + unread +
                   "tarnel-import: 0 cards read, 0 birthdays written, 0 cards skipped\n");
    // A plain list found in a folder is passed over; here nothing else is left.
    expect_run(run({folder}), exited(1), "",
               "tarnel-import: " + plain_in_folder +
                   ": skipped, it is not a vCard file (it has no BEGIN:VCARD line)\n"
                   "tarnel-import: no birthday to write, so nothing is written to standard output\n"
                   "tarnel-import: 0 cards read, 0 birthdays written, 0 cards skipped\n");
}

TEST_F(import_program, standard_input_is_read_for_a_dash_and_without_inputs)
{
    const std::string text = card("Ann", "1970-05-06") + card("Bob", "--0101");
    const fs::path input = dir.write_file("in/cards", text);
    const std::string lines = data_file("6.5.1970 Ann\n");
    const std::string err =
        "tarnel-import: standard input:9: skipped \"Bob\": the birthday \"--0101\" has no year\n"
        "tarnel-import: 2 cards read, 1 birthday written, 1 card skipped\n";
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{}, {"-"}, {"-u", "-"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        program_options o = options(args);
        o.stdin_path = input;
        expect_run(run(o), exited(0), lines, err);
    }
    // A dash among files: standard input takes its place in the order.
    program_options o = options({rfc_example, "-"});
    o.stdin_path = input;
    expect_run(run(o), exited(0), lines,
               no_year +
                   "tarnel-import: standard input:9: skipped \"Bob\": the birthday \"--0101\" has no year\n"
                   "tarnel-import: 3 cards read, 1 birthday written, 2 cards skipped\n");
}

// A list kept by hand in the tile's own format is an input beside the books:
// its birthdays are merged with theirs, each once, and its rejected lines are
// told as skipped cards are, by the line the tile would name.
TEST_F(import_program, a_hand_kept_list_in_the_tiles_format_is_an_input)
{
    const std::string mine = dir.write_file("mine", "# by hand\n"
                                                    "5.1.1940 Grandma by hand\n"
                                                    "6.5.1970 Ann\n"
                                                    "31.2.1990 Nobody\n"
                                                    "7.7.1977 J\xC3\xBC"
                                                    "rgen\n"
                                                    "8.8.1988 J\xFC"
                                                    "rgen\n")
                                 .string();
    const std::string book = dir.write_file("book.vcf", card("Ann", "1970-05-06")).string();
    const std::string lines = data_file("5.1.1940 Grandma by hand\n6.5.1970 Ann\n7.7.1977 J\xFCrgen\n"
                                        "8.8.1988 J\xFCrgen\n");
    const std::string err = "tarnel-import: " + mine +
                            ":4: skipped a line: its date is out of range or in the future\n"
                            "tarnel-import: 6 cards read, 4 birthdays written, 1 card skipped\n";
    expect_run(run({mine, book}), exited(0), lines, err);

    // From standard input, a file or a pipe.
    const std::string piped = "tarnel-import: standard input" + err.substr(err.find(':', 15));
    program_options from_file = options({"-", book});
    from_file.stdin_path = mine;
    expect_run(run(from_file), exited(0), lines, piped);
    program_options through_pipe(
        "/bin/bash", {"-c", "/bin/cat \"$1\" | \"$0\" - \"$2\"", TARNEL_IMPORT_BINARY, mine, book},
        dir.path());
    through_pipe.faketime = faketime_frozen_at("2026-03-04 12:00:00");
    expect_run(run(through_pipe), exited(0), lines, piped);

    // A pipe is read again from a copy of what it gave, and the copy is
    // given up past 64 MiB: a longer list through a pipe is no vCard file.
    std::string long_list;
    while (long_list.size() <= std::size_t(64) << 20)
        long_list += "1.1.1980 Ann\n";
    const std::string long_file = dir.write_file("long", long_list).string();
    long_list.clear();
    long_list.shrink_to_fit();
    program_options too_long(
        "/bin/bash", {"-c", "/bin/cat \"$1\" | \"$0\" -", TARNEL_IMPORT_BINARY, long_file}, dir.path());
    too_long.faketime = faketime_frozen_at("2026-03-04 12:00:00");
    expect_run(run(too_long), exited(1), "",
               "tarnel-import: standard input is not a vCard file (it has no BEGIN:VCARD line)\n"
               "tarnel-import: not every input could be read, so nothing is written to standard output\n"
               "tarnel-import: 0 cards read, 0 birthdays written, 0 cards skipped\n");

    // The list is an input, which -o never replaces.
    const std::string kept = read_file(mine);
    expect_run(run({"-o", mine, book, mine}), exited(1), "",
               err.substr(0, err.find('\n') + 1) + "tarnel-import: " + mine +
                   " is also an input, so it is left as it was\n"
                   "tarnel-import: 6 cards read, 0 birthdays written, 1 card skipped\n");
    EXPECT_EQ(read_file(mine), kept);
}

TEST_F(import_program, a_folder_is_read_recursively_in_name_order_for_vcf_in_any_case)
{
    // Each file holds one birthday that is written and one that is reported,
    // so standard error shows the order in which they were read.
    auto two_cards = [](const std::string &name) {
        return card(name, "1980-01-02") + card(name + " Jr", "--0102");
    };
    dir.write_file("tree/b.vcf", two_cards("Bea"));
    dir.write_file("tree/A.VCF", two_cards("Al"));
    dir.write_file("tree/sub/c.Vcf", two_cards("Cy"));
    dir.write_file("tree/sub/deeper/d.vcf", two_cards("Di"));
    dir.write_file("tree/Z/e.vcf", two_cards("Ed"));
    dir.write_file("tree/notes.txt", "not read");
    dir.write_file("tree/old.vcf.bak", "not read");
    fs::create_directories(dir.file("tree/empty"));
    // A link back up the tree is followed once, never round in a loop.
    fs::create_directory_symlink("..", dir.file("tree/sub/up"));

    const std::string tree = dir.file("tree").string();
    auto skipped = [&](const std::string &file, const std::string &name) {
        return "tarnel-import: " + tree + "/" + file + ":9: skipped \"" + name +
               " Jr\": the birthday \"--0102\" has no year\n";
    };
    expect_run(run({tree}), exited(0),
               data_file("2.1.1980 Al\n2.1.1980 Bea\n2.1.1980 Cy\n2.1.1980 Di\n2.1.1980 Ed\n"),
               skipped("A.VCF", "Al") + skipped("Z/e.vcf", "Ed") + skipped("b.vcf", "Bea") +
                   skipped("sub/c.Vcf", "Cy") + skipped("sub/deeper/d.vcf", "Di") +
                   "tarnel-import: 10 cards read, 5 birthdays written, 5 cards skipped\n");
}

TEST_F(import_program, the_real_exports_folder_gives_sixteen_birthdays)
{
    const finished_run result = run({real_folder});
    EXPECT_EQ(result.status, exited(0));
    EXPECT_EQ(result.err,
              "tarnel-import: " + real_folder +
                  "/audriga__test_vcard_2.vcf:5: skipped a card without a name: its FN and N are empty\n" +
                  no_year + "tarnel-import: " + real_folder +
                  "/folkerkinzel__v4.vcf:22: skipped \"Dr. Max Horst Mustermann jr. Maxl SED\": the birthday "
                  "\"19723101\" is an impossible date\n"
                  "tarnel-import: 29 cards read, 16 birthdays written, 3 cards skipped\n");
    ASSERT_TRUE(
        result.out.starts_with("# Written by tarnel-import on 2026-03-04 (digest of the lines below: "));
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 17);
}

TEST_F(import_program, names_in_other_scripts_are_romanized_and_counted)
{
    const std::string cards =
        card("\u042E\u043B\u0438\u044F \u0429\u0443\u043A\u0438\u043D\u0430", "1970-05-06") +
        card("\u5C71\u7530 \u592A\u90CE", "1980-01-02") + card("Zo\u00EB", "1990-03-01") +
        card("Ann \U0001F382", "1975-07-08");
    const std::string input = dir.write_file("in/scripts.vcf", cards).string();
    const std::string dropped =
        "tarnel-import: " + input +
        ":18: \"Ann \U0001F382\" written as \"Ann\": ISO 8859-1 has no likeness of some "
        "of its characters (--utf8 keeps them)\n";
    expect_run(
        run({input}), exited(0),
        data_file("2.1.1980 shan tian tai lang\n1.3.1990 Zo\xEB\n6.5.1970 Yuliya Shchukina\n8.7.1975 Ann\n"),
        dropped + "tarnel-import: 4 cards read, 4 birthdays written, 0 cards skipped, 2 names romanized\n");
    expect_run(run({"--transliterate", "Cyrillic-Latin", input}), exited(0),
               data_file("1.3.1990 Zo\xEB\n6.5.1970 Ulia Sukina\n8.7.1975 Ann\n"),
               "tarnel-import: " + input +
                   ":8: skipped \"\u5C71\u7530 \u592A\u90CE\": no character of the name can be written\n" +
                   dropped +
                   "tarnel-import: 4 cards read, 3 birthdays written, 1 card skipped, 1 name romanized\n");
    expect_run(
        run({"--utf8", input}), exited(0),
        data_file("2.1.1980 \u5C71\u7530 \u592A\u90CE\n1.3.1990 Zo\u00EB\n6.5.1970 "
                  "\u042E\u043B\u0438\u044F \u0429\u0443\u043A\u0438\u043D\u0430\n8.7.1975 Ann \U0001F382\n"),
        "tarnel-import: 4 cards read, 4 birthdays written, 0 cards skipped\n");
}

// A folder is read, not judged whole: what cannot be used is reported on one
// line and passed over.
TEST_F(import_program, a_folder_passes_over_files_it_cannot_use_and_reads_the_rest)
{
    dir.write_file("book/a-good.vcf", card("Ann", "1970-05-06"));
    dir.write_file("book/b-empty.vcf", "");
    dir.write_file("book/c-bom-only.vcf", "\xEF\xBB\xBF");
    dir.write_file("book/d-unreadable.vcf", card("Zed", "1960-01-01"));
    ASSERT_EQ(chmod(dir.file("book/d-unreadable.vcf").c_str(), 0), 0);
    dir.write_file(
        "book/e-crcrlf.vcf",
        "BEGIN:VCARD\r\r\nVERSION:3.0\r\r\nFN:Bob\r\r\n Lee\r\r\nBDAY:1980-03-22\r\r\nEND:VCARD\r\r\n");
    dir.write_file("book/f-mixed.vcf", "BEGIN:VCARD\rFN:Cy\r\nBDAY:19800323\r\r\nEND:VCARD\n");
    dir.write_file("book/g-notes.vcf", "24.12.1980 Old\n");
    const std::string book = dir.file("book").string();
    program_options o = options({book});
    run_unprivileged(o);
    expect_run(run(o), exited(0), data_file("22.3.1980 BobLee\n23.3.1980 Cy\n6.5.1970 Ann\n"),
               "tarnel-import: " + book +
                   "/b-empty.vcf: skipped, it is empty\n"
                   "tarnel-import: " +
                   book +
                   "/c-bom-only.vcf: skipped, it is not a vCard file (it has no BEGIN:VCARD line)\n"
                   "tarnel-import: " +
                   book +
                   "/d-unreadable.vcf: skipped, cannot read it: Permission denied\n"
                   "tarnel-import: " +
                   book +
                   "/g-notes.vcf: skipped, it is not a vCard file (it has no BEGIN:VCARD line)\n"
                   "tarnel-import: 3 cards read, 3 birthdays written, 0 cards skipped\n");
}

// Inside a folder only regular files are opened: a FIFO would wait for a
// writer for ever, /dev/zero would never end.
TEST_F(import_program, a_folder_reports_pipes_and_devices_and_ends_at_once)
{
    dir.write_file("book/a.vcf", card("Ann", "1970-05-06"));
    ASSERT_EQ(mkfifo(dir.file("book/b.vcf").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", dir.file("book/z.vcf"));
    fs::create_symlink("/dev/null", dir.file("book/n.vcf"));
    const std::string book = dir.file("book").string();
    const finished_run result = run_to_end(options({book}), 5s);
    expect_run(result, exited(0), data_file("6.5.1970 Ann\n"),
               "tarnel-import: " + book +
                   "/b.vcf: skipped, it is a named pipe\n"
                   "tarnel-import: " +
                   book +
                   "/n.vcf: skipped, it is a character device\n"
                   "tarnel-import: " +
                   book +
                   "/z.vcf: skipped, it is a character device\n"
                   "tarnel-import: 1 card read, 1 birthday written, 0 cards skipped\n");
}

// A subfolder that cannot be read, or listed but not searched, could hold
// anything: the import is not whole, and nothing is written.
TEST_F(import_program, a_subfolder_that_cannot_be_read_fails_the_import)
{
    dir.write_file("book/a.vcf", card("Ann", "1970-05-06"));
    dir.write_file("book/locked/b.vcf", card("Bob", "1971-05-06"));
    dir.write_file("book/listed/c.vcf", card("Cy", "1972-05-06"));
    // Set after the files are written, since the mode would keep an ordinary user from creating
    // them. Mode 0 forbids even listing the folder.
    ASSERT_EQ(chmod(dir.file("book/locked").c_str(), 0), 0);
    // Read without search permission: the name c.vcf can be listed, but the file cannot be
    // reached.
    ASSERT_EQ(chmod(dir.file("book/listed").c_str(), 0644), 0);
    const std::string book = dir.file("book").string();
    program_options o = options({book});
    run_unprivileged(o);
    // Both folders are reported, in name order, so the first failure does not end the walk. The
    // one card read is Ann's, and she is not written.
    expect_run(run(o), exited(1), "",
               "tarnel-import: cannot read " + book +
                   "/listed: Permission denied\n"
                   "tarnel-import: cannot read " +
                   book +
                   "/locked: Permission denied\n"
                   "tarnel-import: not every input could be read, so nothing is written to standard output\n"
                   "tarnel-import: 1 card read, 0 birthdays written, 0 cards skipped\n");
    // Without these permissions a user other than root could not delete the files inside when the
    // folder is cleared away.
    chmod(dir.file("book/locked").c_str(), 0755);
    chmod(dir.file("book/listed").c_str(), 0755);
}

// A card too large to be sane (a sparse file: no disk space, 100 MiB read) is
// skipped unread, and the card after it is read.
TEST_F(import_program, a_card_larger_than_64_mib_is_skipped_and_the_next_one_read)
{
    const std::string big =
        dir.write_file("in/big.vcf", "BEGIN:VCARD\nFN:Ann\nBDAY:1970-05-06\nPHOTO:").string();
    const std::string rest = "\nEND:VCARD\n" + card("Bob", "1971-05-06");
    const int fd = open(big.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const off_t hole = off_t(100) << 20;
    ASSERT_EQ(pwrite(fd, rest.data(), rest.size(), hole), static_cast<ssize_t>(rest.size()));
    close(fd);
    expect_run(run({big}), exited(0), data_file("6.5.1971 Bob\n"),
               "tarnel-import: " + big +
                   ":1: skipped a card: it is larger than 64 MiB\n"
                   "tarnel-import: 2 cards read, 1 birthday written, 1 card skipped\n");
}

// ---------------------------------------------------------------------------
// -o: the file is replaced whole, or left as it was.

TEST_F(import_program, output_creates_a_file_with_the_usual_mode)
{
    const std::string out = output_file();
    expect_run(run({"-o", out, five_cards}), exited(0), "", five_summary);
    EXPECT_EQ(read_file(out), data_file(five_lines_latin1));
    struct stat status;
    ASSERT_EQ(stat(out.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0666 & ~current_umask());
    EXPECT_EQ(output_folder(), std::vector<std::string>{"data"});
}

TEST_F(import_program, output_replaces_a_file_by_rename_and_keeps_its_mode)
{
    const std::string out = output_file();
    dir.write_file("out/data", earlier_comment + "24.12.1980 Old\n");
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    struct stat before;
    ASSERT_EQ(stat(out.c_str(), &before), 0);
    // Held open, the old file keeps its inode, so a new file cannot reuse it.
    std::FILE *old = std::fopen(out.c_str(), "r");
    ASSERT_NE(old, nullptr);

    expect_run(run({"--output", out, five_cards}), exited(0), "", five_summary);
    EXPECT_EQ(read_file(out), data_file(five_lines_latin1));
    struct stat after;
    ASSERT_EQ(stat(out.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "a new file took the old one's name";
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(output_folder(), std::vector<std::string>{"data"});
    char first[64] = {};
    EXPECT_NE(std::fgets(first, sizeof first, old), nullptr);
    EXPECT_EQ(first, earlier_comment) << "the old file itself was never written to";
    std::fclose(old);
}

TEST_F(import_program, output_through_a_symbolic_link_replaces_the_file_it_points_to)
{
    const std::string out = output_file();
    const std::string target =
        dir.write_file("elsewhere/birthdays", earlier_comment + "24.12.1980 Old\n").string();
    fs::create_symlink(target, out);
    expect_run(run({"-o", out, five_cards}), exited(0), "", five_summary);
    EXPECT_TRUE(fs::is_symlink(out));
    EXPECT_EQ(read_file(target), data_file(five_lines_latin1));
}

TEST_F(import_program, output_to_a_pipe_writes_into_it)
{
    const std::string pipe = dir.file("pipe").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Opened for reading first, so the program's open for writing does not
    // wait; what it writes fits into the pipe and waits there.
    const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    expect_run(run({"-o", pipe, five_cards}), exited(0), "", five_summary);
    std::string received;
    char buffer[4096];
    for (ssize_t got; (got = read(reader, buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<std::size_t>(got));
    close(reader);
    EXPECT_EQ(received, data_file(five_lines_latin1));
    struct stat status;
    ASSERT_EQ(stat(pipe.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "a pipe is never replaced by a file";
}

TEST_F(import_program, output_stays_as_it_was_when_the_import_fails)
{
    const std::string out = output_file();
    const std::string old = earlier_comment + "24.12.1980 Old\n";
    dir.write_file("out/data", old);
    const std::string missing = dir.file("missing.vcf").string();

    expect_run(run({"-o", out, rfc_example}), exited(1), "",
               no_year + "tarnel-import: no birthday to write, so " + out +
                   " is left as it was\n"
                   "tarnel-import: 1 card read, 0 birthdays written, 1 card skipped\n");
    EXPECT_EQ(read_file(out), old);
    expect_run(run({"-o", out, five_cards, missing}), exited(1), "",
               "tarnel-import: cannot read " + missing + ": No such file or directory\n" +
                   "tarnel-import: not every input could be read, so " + out + " is left as it was\n" +
                   five_unwritten);
    EXPECT_EQ(read_file(out), old);
    EXPECT_EQ(output_folder(), std::vector<std::string>{"data"});

    const std::string fresh = dir.file("out/fresh").string();
    expect_run(run({"-o", fresh, rfc_example}), exited(1), "",
               no_year + "tarnel-import: no birthday to write, so " + fresh +
                   " is not created\n"
                   "tarnel-import: 1 card read, 0 birthdays written, 1 card skipped\n");
    EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(import_program, output_that_is_also_an_input_is_left_as_it_was)
{
    const std::string cards = card("Ann", "1970-05-06");
    const std::string input = dir.write_file("book/ann.vcf", cards).string();
    // The input is read and counted before the output is refused, so 1 card is read and 0 are
    // written.
    expect_run(run({"-o", input, input}), exited(1), "",
               "tarnel-import: " + input +
                   " is also an input, so it is left as it was\n"
                   "tarnel-import: 1 card read, 0 birthdays written, 0 cards skipped\n");
    // Also when it is found in a folder, under another name.
    const std::string folder = dir.file("book").string();
    // The two paths differ as text but lead to the same file, so comparing the names alone would
    // not find it.
    expect_run(run({"-o", folder + "/../book/ann.vcf", folder}), exited(1), "",
               "tarnel-import: " + folder +
                   "/../book/ann.vcf is also an input, so it is left as it was\n"
                   "tarnel-import: 1 card read, 0 birthdays written, 0 cards skipped\n");
    // Checked once for both runs: had either replaced the file, it would now hold a data file.
    EXPECT_EQ(read_file(input), cards);
}

// Standard input is an input too: `-o FILE < FILE` would put the data file in
// the place of the address book it reads.
TEST_F(import_program, output_that_is_also_standard_input_is_left_as_it_was)
{
    const std::string cards = card("Ann", "1970-05-06");
    const std::string book = dir.write_file("book.vcf", cards).string();
    // Standard input is used without being named, by a dash, and by a dash after another input.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"-o", book}, {"-o", book, "-"}, {"-o", book, five_cards, "-"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        program_options o = options(args);
        o.stdin_path = book;
        const finished_run result = run(o);
        EXPECT_EQ(result.status, exited(1));
        EXPECT_EQ(result.out, "");
        // Only the one message is searched for, because the summary differs between the cases: the
        // third also reads the five cards of the other file.
        EXPECT_TRUE(result.err.find("tarnel-import: " + book +
                                    " is also an input, so it is left as it was\n") != std::string::npos)
            << result.err;
        EXPECT_EQ(read_file(book), cards);
    }
}

// ~/.tarnel/data may be a link into a synced folder before the file exists.
TEST_F(import_program, output_through_a_dangling_link_creates_its_target)
{
    const std::string out = output_file();
    fs::create_directories(dir.file("synced"));
    fs::create_symlink("../synced/birthdays", out);
    expect_run(run({"-o", out, five_cards}), exited(0), "", five_summary);
    EXPECT_TRUE(fs::is_symlink(out));
    EXPECT_EQ(read_file(dir.file("synced/birthdays")), data_file(five_lines_latin1));
    EXPECT_EQ(output_folder(), std::vector<std::string>{"data"});

    // A target in a folder that does not exist is named.
    const std::string nowhere = dir.file("out/nowhere").string();
    fs::create_symlink("/nonexistent-folder/birthdays", nowhere);
    expect_run(run({"-o", nowhere, five_cards}), exited(1), "",
               "tarnel-import: cannot write " + nowhere +
                   " (a link to /nonexistent-folder/birthdays): No such file or directory\n" +
                   five_unwritten);
    EXPECT_TRUE(fs::is_symlink(nowhere));
}

// Under sudo, a user's data file must stay the user's, or the tile cannot read it.
TEST_F(import_program, output_keeps_the_owner_and_group_where_it_may_and_says_so_where_not)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root may give a file to another user";
    const std::string out = output_file();
    dir.write_file("out/data", earlier_comment + "24.12.1980 Old\n");
    ASSERT_EQ(chown(out.c_str(), 1234, 1234), 0);
    ASSERT_EQ(chmod(out.c_str(), 0600), 0);
    expect_run(run({"-o", out, five_cards}), exited(0), "", five_summary);
    struct stat status;
    ASSERT_EQ(stat(out.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 1234u);
    EXPECT_EQ(status.st_gid, 1234u);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(out), data_file(five_lines_latin1));

    // A user who may replace the file but not give it away says so. The
    // file is readable: one that is not cannot be told to be the importer's.
    ASSERT_EQ(chown(dir.file("out").c_str(), nobody, nobody), 0);
    ASSERT_EQ(chmod(out.c_str(), 0644), 0);
    program_options o = options({"-o", out, input_copy(five_cards)});
    run_unprivileged(o);
    expect_run(run(o), exited(0), "",
               "tarnel-import: cannot keep the owner of " + out +
                   " (user 1234, group 1234): Operation not permitted; the new file belongs to user 65534, "
                   "group 65534\n" +
                   five_summary);
    ASSERT_EQ(stat(out.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, nobody);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
}

// A file name may be 255 bytes long; the temporary name must fit beside it.
TEST_F(import_program, output_with_a_name_of_255_bytes)
{
    output_file();
    const std::string name(255, 'd');
    const std::string out = dir.file("out/" + name).string();
    expect_run(run({"-o", out, five_cards}), exited(0), "", five_summary);
    EXPECT_EQ(read_file(out), data_file(five_lines_latin1));
    EXPECT_EQ(output_folder(), std::vector<std::string>{name});
}

// strace delivers the signal as the temporary file is flushed, between its
// creation and the rename: the program removes it and ends by the signal.
TEST_F(import_program, a_signal_during_the_write_leaves_no_temporary_file)
{
    const std::string out = output_file();
    const std::string old = earlier_comment + "24.12.1980 Old\n";
    for (const auto &[name, number] :
         {std::pair{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}}) {
        SCOPED_TRACE(name);
        dir.write_file("out/data", old);
        program_options o("/usr/bin/strace",
                          {"-o", "/dev/null", "-e", "trace=fsync", "-e",
                           std::string("inject=fsync:signal=") + name + ":when=1", TARNEL_IMPORT_BINARY, "-o",
                           out, five_cards},
                          dir.path());
        const finished_run result = run(o);
        EXPECT_EQ(result.status, killed_by(number)) << result.err;
        EXPECT_EQ(read_file(out), old);
        EXPECT_EQ(output_folder(), std::vector<std::string>{"data"});
    }
}

// The rename is only safe once the folder is flushed; when that fails, the
// import says so and fails.
TEST_F(import_program, a_folder_that_cannot_be_flushed_is_reported)
{
    const std::string out = output_file();
    program_options o = options({"-o", out, input_copy(five_cards)});
    run_unprivileged(o);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(dir.file("out").c_str(), nobody, nobody), 0);
    }
    // Written and searched, but not read: the folder cannot be opened to flush it.
    ASSERT_EQ(chmod(dir.file("out").c_str(), 0300), 0);
    expect_run(run(o), exited(1), "",
               "tarnel-import: " + out + " is written, but its folder " + dir.file("out").string() +
                   " cannot be flushed to the disk: Permission denied\n" + five_summary);
    ASSERT_EQ(chmod(dir.file("out").c_str(), 0755), 0);
    EXPECT_EQ(read_file(out), data_file(five_lines_latin1));
    EXPECT_EQ(output_folder(), std::vector<std::string>{"data"});
}

TEST_F(import_program, output_that_cannot_be_written_is_reported)
{
    // Its folder is made when missing, but not a chain of them.
    const std::string nowhere = dir.file("no-such-folder/deeper/data").string();
    expect_run(run({"-o", nowhere, five_cards}), exited(1), "",
               "tarnel-import: cannot write " + nowhere + ": No such file or directory\n" + five_unwritten);
    const std::string folder = dir.file("out").string();
    output_file();
    expect_run(run({"-o", folder, five_cards}), exited(1), "",
               "tarnel-import: cannot write " + folder + ": Is a directory\n" + five_unwritten);
}

// A write that fails half way (the file size limit) leaves the old file and
// no temporary file behind.
TEST_F(import_program, output_stays_as_it_was_when_writing_fails)
{
    const std::string out = output_file();
    const std::string old = earlier_comment + "24.12.1980 Old\n";
    dir.write_file("out/data", old);
    std::string cards;
    for (int i = 0; i < 200; ++i)
        cards += card("Person number " + std::to_string(i) + " of many", "1970-05-06");
    const std::string input = dir.write_file("in/many.vcf", cards).string();

    // At most 2 KiB per file (dash counts in 512 bytes, bash in 1 KiB): the
    // program ignores SIGXFSZ while it writes, so the write fails with EFBIG.
    program_options o =
        options({"-c", "ulimit -f 2 && exec \"$0\" \"$@\"", TARNEL_IMPORT_BINARY, "-o", out, input});
    o.program = "/bin/sh";
    const finished_run result = run(o);
    EXPECT_EQ(result.status, exited(1));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "tarnel-import: cannot write " + out +
                              ": File too large\n"
                              "tarnel-import: 200 cards read, 0 birthdays written, 0 cards skipped\n");
    EXPECT_EQ(read_file(out), old);
    EXPECT_EQ(output_folder(), std::vector<std::string>{"data"});
}

// A reader that opens the file while it is replaced again and again finds the
// one whole file or the other, never a missing, empty or partial one.
TEST_F(import_program, a_reader_never_sees_the_file_missing_or_half_written)
{
    std::string first_cards, second_cards;
    // The two sets differ in both name and day, so a mixture of the two files equals neither text.
    for (int i = 0; i < 3000; ++i) {
        first_cards += card("First person " + std::to_string(i), "1970-05-06");
        second_cards += card("Second person " + std::to_string(i), "1971-06-07");
    }
    const std::string first = dir.write_file("in/first.vcf", first_cards).string();
    const std::string second = dir.write_file("in/second.vcf", second_cards).string();
    const std::string out = output_file();
    // These two runs supply the reference texts, before the reader starts.
    ASSERT_EQ(run({"-o", out, first}).status, exited(0));
    const std::string first_text = read_file(out);
    ASSERT_EQ(run({"-o", out, second}).status, exited(0));
    const std::string second_text = read_file(out);
    // Each line has at least 24 bytes, so 3000 make over 72000. A small file could be written in
    // one go, and a half-written state would hardly be seen.
    ASSERT_GT(first_text.size(), 60000u);

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, torn{0};
    std::thread reader([&] {
        while (!done) {
            const std::string seen = read_file(out);
            // Adds 1 when the text read is neither of the two.
            torn += seen != first_text && seen != second_text;
            ++reads;
        }
    });
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(run({"-o", out, i % 2 ? second : first}).status, exited(0));
    done = true;
    // Joined before the counters are judged, so the last read is included.
    reader.join();
    // Guards against an empty success: with fewer reads than replacements, finding no torn file
    // would say little.
    EXPECT_GT(reads.load(), 20);
    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
}

// ---------------------------------------------------------------------------
// The round trip: tarnel loads every birthday the importer wrote.

TEST_F(import_program, tarnel_loads_what_it_writes)
{
    // One display server for both rounds.
    xvfb_server server;
    // The same exports in both encodings: tarnel must read the UTF-8 file as well as the ISO
    // 8859-1 one.
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{real_folder}, {"--utf8", real_folder}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const std::string out = output_file();
        std::vector<std::string> import_args{"-o", out};
        import_args.insert(import_args.end(), args.begin(), args.end());
        ASSERT_EQ(run(import_args).status, exited(0));

        program_options o(TARNEL_BINARY, {"--file", out}, dir.path());
        o.display = server.display_name();
        // The tile's home is the test's folder, so it does not pick up files from the home of
        // whoever runs the test.
        o.home = dir.path().string();
        child_process tile(o);
        // 16 is the count that the import of the same folder reports, so no line was refused on
        // loading.
        ASSERT_TRUE(tile.wait_for_output(output_stream::standard_output, "Loaded 16 birthdays\n"))
            << "standard output: " << tile.stdout_bytes() << "\nstandard error: " << tile.stderr_bytes();
        // The wait ends once the line has appeared; these checks show that nothing came with it,
        // no complaint about a line either.
        EXPECT_EQ(tile.stdout_bytes(), "Loaded 16 birthdays\n");
        EXPECT_EQ(tile.stderr_bytes(), "");
        // Loading must not end the tile: it stays up with the file loaded.
        EXPECT_TRUE(tile.running());
    }
}

}  // namespace
