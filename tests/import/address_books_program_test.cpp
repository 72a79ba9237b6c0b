// SPDX-License-Identifier: GPL-2.0-or-later
// tarnel-import -a and -l as built, on home folders laid out as a user's:
// every byte of standard output and standard error, the exit status, and what
// becomes of -o. The day is faked, for the opening comment.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "book_homes.h"
#include "harness/x_harness.h"
#include "import_support.h"

using namespace harness;
namespace fs = std::filesystem;

namespace {

// Each property stands on its own line and BDAY comes fourth, which is the line number
// bob_skipped() expects after the file name. The name goes in as given, with no vCard escaping, so
// pass none that holds a comma, semicolon or backslash.
std::string card(const std::string &name, const std::string &birthday)
{
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\nBDAY:" + birthday + "\r\nEND:VCARD\r\n";
}

// These are EXPECTs and not ASSERTs: when the status is wrong, the output and the error text are
// still compared and help to tell why.
void expect_run(const finished_run &actual, const exit_status &status, const std::string &out,
                const std::string &err)
{
    EXPECT_EQ(actual.status, status);
    EXPECT_EQ(actual.out, out);
    EXPECT_EQ(actual.err, err);
}

class address_books_program : public testing::Test {
protected:
    // Kept apart from run() for the tests that set stdin_path before the program starts.
    program_options options(std::vector<std::string> args) const
    {
        return importer_in_home(std::move(args), dir, home);
    }

    finished_run run(std::vector<std::string> args) const
    {
        return run_to_end(options(std::move(args)));
    }

    std::string in_home(const std::string &relative) const
    {
        return (home / relative).string();
    }

    // KDE's folder, a khard book and a vdirsyncer storage of two collections.
    void vcard_folders() const
    {
        // Of the five cards made here only Bob's has no year, so he counts as a card but not as a
        // birthday.
        dir.write_file("home/.local/share/contacts/ann.vcf", card("Ann", "1980-03-14"));
        dir.write_file("home/.local/share/contacts/bob.vcf", card("Bob", "--0614"));
        dir.write_file("home/cards/family/carla.vcf", card("Carla", "19750505"));
        dir.write_file("home/.config/khard/khard.conf",
                       "[addressbooks]\n[[family]]\npath = ~/cards/family\n");
        // The collections are subfolders of the one path the storage is configured with below; the
        // cards lie in them, not in the storage folder itself.
        dir.write_file("home/sync/contacts/default/dora.vcf", card("Dora", "1990-01-02"));
        dir.write_file("home/sync/contacts/work/ed.vcf", card("Ed", "1985-12-01"));
        dir.write_file("home/.config/vdirsyncer/config", "[storage contacts]\ntype = \"filesystem\"\n"
                                                         "path = \"~/sync/contacts\"\nfileext = \".vcf\"\n");
    }

    std::string kde_line() const
    {
        return "kde\tPersonal Contacts\t" + in_home(".local/share/contacts") + "\t2 cards\t1 birthday\n";
    }
    std::string khard_line() const
    {
        return "khard\tfamily\t" + in_home("cards/family") + "\t1 card\t1 birthday\n";
    }
    // The storage has one line, not one for each collection: its own folder is named, and Dora's
    // and Ed's cards are added up to 2.
    std::string vdirsyncer_line() const
    {
        return "vdirsyncer\tcontacts\t" + in_home("sync/contacts") + "\t2 cards\t2 birthdays\n";
    }
    // This is a notice, not a failure: runs with no other complaint still end with status 0.
    std::string bob_skipped() const
    {
        return "tarnel-import: " + in_home(".local/share/contacts/bob.vcf") +
               ":4: skipped \"Bob\": the birthday \"--0614\" has no year\n";
    }

    // Must stay declared before home, whose initialiser calls dir.file(): members are set up in
    // the order of their declaration.
    temp_dir dir;
    fs::path home = dir.file("home");
};

TEST_F(address_books_program, list_shows_each_book_with_its_counts_and_writes_nothing)
{
    vcard_folders();
    const std::string listing = kde_line() + khard_line() + vdirsyncer_line();
    // -l alone lists what -a would read.
    expect_run(run({"-l"}), exited(0), listing, bob_skipped());
    expect_run(run({"--list-books", "--address-books"}), exited(0), listing, bob_skipped());
    // Named inputs are files, listed by their file name; one that is a book found is listed once.
    const std::string extra =
        dir.write_file("in/extra.vcf", card("Fay", "2001-07-07") + card("Fay", "2001-07-07")).string();
    // Fay is in the file twice with the same birthday, which gives 2 cards but 1 birthday. Without
    // -a a named input takes the place of the books, so neither their lines nor the notice about
    // Bob appear.
    expect_run(run({"-l", extra}), exited(0), "file\textra.vcf\t" + extra + "\t2 cards\t1 birthday\n", "");
    // The khard folder is named again, with a slash at its end that the configured path lacks, and
    // must still be taken for the same book. The books come first, then the file.
    expect_run(run({"-al", extra, in_home("cards/family/")}), exited(0),
               listing + "file\textra.vcf\t" + extra + "\t2 cards\t1 birthday\n", bob_skipped());
    // The program runs with dir as its working folder, so an output file written there as "data"
    // would show up here.
    EXPECT_FALSE(fs::exists(dir.file("data")));
}

TEST_F(address_books_program, address_books_are_read_together_with_the_inputs)
{
    vcard_folders();
    const std::string output = dir.file("out/data").string();
    fs::create_directories(dir.file("out"));
    // Standard input is not read with -a: what it holds would be written.
    program_options o = options({"-a", "-o", output});
    o.stdin_path = dir.write_file("in/stdin.vcf", card("Gus", "1999-09-09"));
    expect_run(run_to_end(o), exited(0), "",
               bob_skipped() + "tarnel-import: 5 cards read, 4 birthdays written, 1 card skipped\n");
    EXPECT_EQ(read_file(output), data_file("2.1.1990 Dora\n"
                                           "14.3.1980 Ann\n"
                                           "5.5.1975 Carla\n"
                                           "1.12.1985 Ed\n"));
    const std::string extra = dir.write_file("in/extra.vcf", card("Fay", "2001-07-07")).string();
    expect_run(run({"-a", extra}), exited(0),
               data_file("2.1.1990 Dora\n14.3.1980 Ann\n5.5.1975 Carla\n7.7.2001 Fay\n1.12.1985 Ed\n"),
               bob_skipped() + "tarnel-import: 6 cards read, 5 birthdays written, 1 card skipped\n");
}

TEST_F(address_books_program, no_book_found_is_said_with_status_1)
{
    fs::create_directories(home);
    const std::string output = dir.file("out/data").string();
    fs::create_directories(dir.file("out"));
    program_options o = options({"-a", "-o", output});
    o.stdin_path = dir.write_file("in/stdin.vcf", card("Gus", "1999-09-09"));
    expect_run(run_to_end(o), exited(1), "",
               "tarnel-import: no address book found, so " + output +
                   " is not created\n"
                   "tarnel-import: 0 cards read, 0 birthdays written, 0 cards skipped\n");
    EXPECT_FALSE(fs::exists(output));
    expect_run(run({"-l"}), exited(1), "", "tarnel-import: no address book found\n");
    // With an input named, such as the list kept by hand, that is written: a
    // fresh account's login lines need no book yet.
    const std::string extra = dir.write_file("in/extra.vcf", card("Fay", "2001-07-07")).string();
    const std::string mine = dir.write_file("in/mine", "5.1.1940 Grandma\n").string();
    expect_run(run({"-a", extra, mine}), exited(0), data_file("5.1.1940 Grandma\n7.7.2001 Fay\n"),
               "tarnel-import: 2 cards read, 2 birthdays written, 0 cards skipped\n");
    expect_run(run({"-l", "-a", mine}), exited(0), "file\tmine\t" + mine + "\t1 card\t1 birthday\n", "");
    // Emptied by a user who keeps no birthday by hand: the other inputs are still written.
    const std::string emptied = dir.write_file("in/emptied", "").string();
    expect_run(run({"-a", extra, emptied}), exited(0), data_file("7.7.2001 Fay\n"),
               "tarnel-import: 1 card read, 1 birthday written, 0 cards skipped\n");
    // An empty folder of a program's is a book without a card, not a mistake.
    fs::create_directories(home / ".local/share/contacts");
    expect_run(run({"-l"}), exited(0),
               "kde\tPersonal Contacts\t" + in_home(".local/share/contacts") + "\t0 cards\t0 birthdays\n",
               "");
    expect_run(run({"-a"}), exited(1), "",
               "tarnel-import: no birthday to write, so nothing is written to standard output\n"
               "tarnel-import: 0 cards read, 0 birthdays written, 0 cards skipped\n");
}

TEST_F(address_books_program, a_book_that_cannot_be_read_is_reported_and_the_others_still_read)
{
    vcard_folders();
    // A khard book that is a file, and a Thunderbird book that is a named pipe:
    // found, but no book can be read from them (the pipe would never end).
    dir.write_file(
        "home/.config/khard/khard.conf",
        "[addressbooks]\n[[family]]\npath = ~/cards/family\n[[file]]\npath = ~/cards/family/carla.vcf\n");
    // IsRelative=1 makes the profile the folder p beside profiles.ini.
    dir.write_file("home/.thunderbird/profiles.ini", "[Profile0]\nIsRelative=1\nPath=p\n");
    fs::create_directories(home / ".thunderbird/p");
    ASSERT_EQ(mkfifo(in_home(".thunderbird/p/abook.sqlite").c_str(), 0600), 0);
    const std::string problems = "tarnel-import: cannot read " + in_home(".thunderbird/p/abook.sqlite") +
                                 ": it is not a regular file\n"
                                 "tarnel-import: cannot read " +
                                 in_home("cards/family/carla.vcf") + ": it is not a folder\n";

    // The old content lets the test tell a file left alone from one emptied or written anew.
    const std::string output = dir.write_file("out/data", "# kept\n").string();
    // Carla is still read through the family book, though the second khard entry, which points at
    // her file, fails; hence 5 cards. One unreadable book is enough to hold back the whole output,
    // so 0 are written.
    expect_run(run({"-a", "-o", output}), exited(1), "",
               problems + bob_skipped() + "tarnel-import: not every input could be read, so " + output +
                   " is left as it was\n"
                   "tarnel-import: 5 cards read, 0 birthdays written, 1 card skipped\n");
    EXPECT_EQ(read_file(output), "# kept\n");
    // A book that cannot be read gets no line in the listing, only its message and status 1. The
    // named input below does get a line, with "cannot be read" in place of the counts.
    expect_run(run({"-l"}), exited(1), kde_line() + khard_line() + vdirsyncer_line(),
               problems + bob_skipped());

    // A named input that cannot be read is listed as such.
    const std::string missing = dir.file("in/missing.vcf").string();
    expect_run(run({"-l", missing}), exited(1), "file\tmissing.vcf\t" + missing + "\tcannot be read\n",
               "tarnel-import: cannot read " + missing + ": No such file or directory\n");
}

TEST_F(address_books_program, a_relative_path_in_a_config_is_under_the_home_folder_from_any_folder)
{
    vcard_folders();
    dir.write_file("home/.config/khard/khard.conf", "[addressbooks]\n[[family]]\npath = cards/family\n");
    dir.write_file("home/.config/vdirsyncer/config", "[storage contacts]\ntype = \"filesystem\"\n"
                                                     "path = \"sync/contacts\"\nfileext = \".vcf\"\n");
    // The same paths under the folder it is run from hold other cards.
    dir.write_file("cards/family/zed.vcf", card("Zed", "1970-01-01"));
    dir.write_file("sync/contacts/zoe.vcf", card("Zoe", "1971-01-01"));
    fs::create_directories(home / "elsewhere");
    for (const fs::path &folder : {dir.path(), home / "elsewhere"}) {
        SCOPED_TRACE(folder);
        program_options o = options({"-C", folder.string(), TARNEL_IMPORT_BINARY, "-l"});
        o.program = "/usr/bin/env";
        expect_run(run_to_end(o), exited(0), kde_line() + khard_line() + vdirsyncer_line(), bob_skipped());
    }
}

TEST_F(address_books_program, a_folder_a_config_names_is_read_four_folders_deep)
{
    // deep/0.vcf, deep/1/1.vcf, ..., deep/1/2/3/4/5/6/6.vcf, as a config's
    // "path = /" would name the whole machine.
    std::string folder = "home/deep";
    for (int level = 0; level <= 6; ++level) {
        if (level > 0)
            folder += "/" + std::to_string(level);
        dir.write_file(folder + "/" + std::to_string(level) + ".vcf",
                       card("Level " + std::to_string(level), "1980-01-0" + std::to_string(level + 1)));
    }
    dir.write_file("home/.config/khard/khard.conf", "[addressbooks]\n[[deep]]\npath = ~/deep\n");
    // Counted from the folder named: 1/ to 1/2/3/4/5/.
    dir.write_file("home/.config/vdirsyncer/config", "[storage one]\ntype = \"filesystem\"\n"
                                                     "path = \"~/deep/1\"\nfileext = \".vcf\"\n");
    expect_run(run({"-l"}), exited(0),
               "khard\tdeep\t" + in_home("deep") +
                   "\t5 cards\t5 birthdays\n"
                   "vdirsyncer\tone\t" +
                   in_home("deep/1") + "\t5 cards\t5 birthdays\n",
               "");
    expect_run(run({"-a"}), exited(0),
               data_file("1.1.1980 Level 0\n2.1.1980 Level 1\n3.1.1980 Level 2\n4.1.1980 Level 3\n"
                         "5.1.1980 Level 4\n6.1.1980 Level 5\n"),
               "tarnel-import: 10 cards read, 6 birthdays written, 0 cards skipped\n");
    // Named on the command line, a folder is read to the bottom.
    expect_run(run({"-l", in_home("deep")}), exited(0),
               "file\tdeep\t" + in_home("deep") + "\t7 cards\t7 birthdays\n", "");
}

TEST_F(address_books_program, list_fields_hold_no_tab_or_line_end)
{
    fs::create_directories(home / "cards/a\tb");
    dir.write_file("home/cards/a\tb/x.vcf", card("Ann", "1980-03-14"));
    // The compiler turns \t into a real tab, so the book's name and its path each hold one.
    dir.write_file("home/.config/khard/khard.conf", "[addressbooks]\n[[tab\there]]\npath = ~/cards/a\tb\n");
    // Real tabs separate the five fields. A tab inside a field is shown as a backslash and a t, so
    // splitting the line at tabs still gives five.
    expect_run(run({"-l"}), exited(0),
               "khard\ttab\\there\t" + in_home("cards/a\\tb") + "\t1 card\t1 birthday\n", "");
}

}  // namespace
