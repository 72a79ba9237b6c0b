// SPDX-License-Identifier: GPL-2.0-or-later
// tarnel-import --watch as a quiet neighbour: the writes of other programs in
// the folders above its inputs wake nothing, a link brings its own watches,
// only the importer's own temporaries are passed over, a failure with many
// problems is told short and once, and one watcher keeps an output current.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "folder_events.h"
#include "live_tiles.h"

using namespace harness;
using namespace live_tiles;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Counts the times a folder is read (opened and closed unchanged): one a pass.
struct reads_of : folder_events {
    explicit reads_of(const fs::path &folder)
        : folder_events(folder, IN_CLOSE_NOWRITE | IN_ONLYDIR,
                        [](const inotify_event &event) { return event.len == 0; })
    {}
};

long lines_of(child_process &program)
{
    const std::string told = program.stderr_bytes();
    return std::count(told.begin(), told.end(), '\n');
}

bool holds(const std::string &file, const std::string &text)
{
    return read_file(file).find(text) != std::string::npos;
}

class watching_quietly : public testing::Test {
protected:
    // A watcher with a home folder of its own, once its first pass is told.
    child_process &start_watcher(std::vector<std::string> args, const std::string &first_line = " written, ")
    {
        program_options options = t.import_options(std::move(args));
        options.home = home.string();
        options.env = {{"XDG_RUNTIME_DIR", runtime.string()}};
        child_process &watcher = t.start_program(options);
        EXPECT_TRUE(wait_until([&] { return watcher.stderr_bytes().find(first_line) != std::string::npos; }))
            << watcher.stderr_bytes();
        return watcher;
    }

    // A pass brought on by SIGHUP, done: it reads `folder`.
    void pass_done(child_process &watcher, reads_of &reads)
    {
        const int before = reads.count();
        ASSERT_TRUE(watcher.send_signal(SIGHUP));
        ASSERT_TRUE(wait_until([&] { return reads.count() > before; }));
    }

    // What one pass on SIGHUP costs in wakeups alone, to take away from a count.
    long wakeups_of_one_pass(child_process &watcher, reads_of &reads)
    {
        const long before = wakeups_of(watcher.pid());
        pass_done(watcher, reads);
        return wakeups_of(watcher.pid()) - before;
    }

    void SetUp() override
    {
        home = t.dir().file("home");
        runtime = t.dir().file("run");
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        t.dir().write_file("home/Contacts/ann.vcf", card("Ann", "1980-01-02"));
        out = (home / ".tarnel/data").string();
    }

    tiles t;
    fs::path home, runtime;
    std::string out;
};

// A log in the home folder written 2,000 times while ~/Contacts is watched,
// and a file of cards beside the log.
TEST_F(watching_quietly, writes_to_other_files_of_the_home_folder_wake_nothing)
{
    const fs::path contacts = home / "Contacts";
    const std::string people = t.dir().write_file("home/people.vcf", card("Pia", "1975-01-01")).string();
    reads_of reads(contacts);
    child_process &watcher = start_watcher({"--watch", "-n", contacts.string(), people, "-o", out});
    pass_done(watcher, reads);
    const long alone = wakeups_of_one_pass(watcher, reads);

    const int passes = reads.count();
    const long before = wakeups_of(watcher.pid());
    const std::string log = (home / ".xsession-errors").string();
    for (int i = 0; i < 2000; ++i) {
        std::ofstream(log, std::ios::app) << "line " << i << "\n";
    }
    fs::permissions(log, fs::perms::owner_read | fs::perms::owner_write);
    fs::rename(t.dir().write_file("home/.xsession-errors.new", "new\n"), log);  // a new log replaces the old
    pass_done(watcher, reads);  // every event before the signal is read with it
    const long woken = wakeups_of(watcher.pid()) - before - alone;
    EXPECT_LE(woken, 10);
    EXPECT_EQ(reads.count() - passes, 1) << "a pass for another file";

    // A card still wakes it, and so does a write to the file of cards.
    t.dir().write_file("home/Contacts/bob.vcf", card("Bob", "1990-05-06"));
    EXPECT_TRUE(wait_until([&] { return holds(out, "Bob"); })) << watcher.stderr_bytes();
    {
        std::ofstream(people, std::ios::app) << card("Cy", "2001-02-03");
    }
    EXPECT_TRUE(wait_until([&] { return holds(out, "Cy"); })) << watcher.stderr_bytes();
}

// A file named as an input is followed when it is written in place, in a
// folder that is asked for its writes for that file's sake.
TEST_F(watching_quietly, a_file_named_as_an_input_is_followed_when_written_in_place)
{
    const std::string single = t.dir().write_file("home/people.vcf", card("Bob", "1990-05-06")).string();
    child_process &watcher = start_watcher({"--watch", "-n", single, "-o", out});
    {
        std::ofstream(single, std::ios::app) << card("Cy", "2001-02-03");
    }
    EXPECT_TRUE(wait_until([&] { return holds(out, "Cy"); })) << watcher.stderr_bytes();
}

// A card in the folder is a link into a folder other programs write in, or
// a link to a link there: their writes wake nothing, and files made and
// replaced beside the card bring no pass. The card written in place, replaced
// by rename, written again, or led elsewhere by the last link on its way,
// reaches the output.
TEST_F(watching_quietly, writes_beside_a_links_target_wake_nothing)
{
    const struct {
        std::string name;
        std::vector<std::string> hops;   // below the home folder: where the card's link leads, link by link
        std::vector<std::string> texts;  // what each link of them holds
    } cases[] = {
        {"a link", {"Documents/cards/ann.vcf"}, {}},
        {"a link to a link", {"links/ann.vcf", "Documents/cards/ann.vcf"}, {"../Documents/cards/ann.vcf"}},
    };
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path mine = home / ("case" + std::to_string(++number));
        const fs::path contacts = mine / ".local/share/contacts";
        fs::create_directories(contacts);
        const fs::path target = mine / c.hops.back();
        const fs::path folder = target.parent_path();
        fs::create_directories(folder);
        std::ofstream(target) << card("Ann", "1980-01-02");
        for (const std::string noise : {"notes.txt", "other.vcf"})
            std::ofstream(folder / noise) << card("Otto", "1950-01-01");
        const fs::path link = contacts / "ann.vcf";
        for (std::size_t hop = 0; hop + 1 < c.hops.size(); ++hop) {
            fs::create_directories((mine / c.hops[hop]).parent_path());
            fs::create_symlink(c.texts[hop], mine / c.hops[hop]);
        }
        fs::create_symlink(mine / c.hops.front(), link);
        const std::string output = (mine / "data").string();

        reads_of reads(contacts);
        child_process &watcher = start_watcher({"--watch", "-n", contacts.string(), "-o", output});
        ASSERT_TRUE(holds(output, "2.1.1980 Ann")) << read_file(output);
        pass_done(watcher, reads);
        const long alone = wakeups_of_one_pass(watcher, reads);

        // 200 writes to the other files in the folders on the link's way.
        const int passes = reads.count();
        const long before = wakeups_of(watcher.pid());
        for (int i = 0; i < 200; ++i) {
            const fs::path beside = (mine / c.hops[i % c.hops.size()]).parent_path();
            std::ofstream(beside / (i % 4 < 2 ? "notes.txt" : "other.vcf"), std::ios::app) << "line\n";
        }
        pass_done(watcher, reads);
        EXPECT_LE(wakeups_of(watcher.pid()) - before - alone, 10);
        // Files made, replaced and removed beside the card wake it, but bring no pass.
        for (int i = 0; i < 20; ++i) {
            std::ofstream(folder / "other.vcf.new") << card("Otto", "1950-01-01");
            fs::rename(folder / "other.vcf.new", folder / "other.vcf");
            std::ofstream(folder / ("made" + std::to_string(i))) << "x\n";
            fs::remove(folder / ("made" + std::to_string(i)));
        }
        EXPECT_FALSE(wait_until([&] { return reads.count() > passes + 1; }, 1500ms))
            << "a pass for another file";

        // The card written in place, replaced by rename, and written in place again.
        std::ofstream(target, std::ios::trunc) << card("Ann", "1980-03-14");
        EXPECT_TRUE(wait_until([&] { return holds(output, "14.3.1980 Ann"); })) << watcher.stderr_bytes();
        std::ofstream(folder / "ann.vcf.tmp") << card("Ann", "1980-04-15");
        fs::rename(folder / "ann.vcf.tmp", target);
        EXPECT_TRUE(wait_until([&] { return holds(output, "15.4.1980 Ann"); })) << watcher.stderr_bytes();
        std::ofstream(target, std::ios::trunc) << card("Ann", "1980-05-16");
        EXPECT_TRUE(wait_until([&] { return holds(output, "16.5.1980 Ann"); })) << watcher.stderr_bytes();
        // Gone, the link leads nowhere, and the pass says so; back, it is read again and followed.
        fs::remove(target);
        EXPECT_TRUE(wait_until([&] {
            return watcher.stderr_bytes().find("No such file or directory") != std::string::npos;
        })) << watcher.stderr_bytes();
        std::ofstream(target) << card("Ann", "1980-06-17");
        EXPECT_TRUE(wait_until([&] { return holds(output, "17.6.1980 Ann"); })) << watcher.stderr_bytes();
        std::ofstream(target, std::ios::trunc) << card("Ann", "1980-07-18");
        EXPECT_TRUE(wait_until([&] { return holds(output, "18.7.1980 Ann"); })) << watcher.stderr_bytes();

        // The last link on the way made again by rename, leading to another card, which is then written.
        const fs::path last = c.hops.size() > 1 ? mine / c.hops[c.hops.size() - 2] : link;
        const ino_t ann = inode_of(target);
        EXPECT_EQ(watched_inodes(watcher.pid()).count(ann), 1u);
        std::ofstream(folder / "zoe.vcf") << card("Zoe", "1990-06-07");
        fs::create_symlink(folder / "zoe.vcf", last.string() + ".new");
        fs::rename(last.string() + ".new", last);
        EXPECT_TRUE(wait_until([&] { return holds(output, "7.6.1990 Zoe") && !holds(output, "Ann"); }))
            << watcher.stderr_bytes() << read_file(output);
        // The watch on the card it led to goes with it.
        EXPECT_TRUE(wait_until([&] {
            const std::multiset<ino_t> watched = watched_inodes(watcher.pid());
            return watched.count(ann) == 0 && watched.count(inode_of(folder / "zoe.vcf")) == 1;
        }));
        std::ofstream(folder / "zoe.vcf", std::ios::trunc) << card("Zoe", "1990-08-09");
        EXPECT_TRUE(wait_until([&] { return holds(output, "9.8.1990 Zoe"); })) << watcher.stderr_bytes();

        ASSERT_TRUE(watcher.send_signal(SIGTERM));
        EXPECT_EQ(watcher.wait_for_exit(), killed_by(SIGTERM));
    }
}

// A link made again in the place of another follows its new target, and a
// link gone takes away only its own watches.
TEST_F(watching_quietly, a_link_brings_and_takes_its_own_watches)
{
    const fs::path cards = home / "Contacts";
    t.dir().write_file("a/x.vcf", card("Xena", "1970-01-01"));
    t.dir().write_file("b/y.vcf", card("Yann", "1971-01-01"));
    t.dir().write_file("c/m.vcf", card("Mia", "1972-01-01"));
    t.dir().write_file("c/n.vcf", card("Noe", "1973-01-01"));
    fs::create_symlink(t.dir().file("a/x.vcf"), cards / "l.vcf");
    fs::create_symlink(t.dir().file("c/m.vcf"), cards / "m.vcf");
    fs::create_symlink(t.dir().file("c/n.vcf"), cards / "n.vcf");
    child_process &watcher = start_watcher({"--watch", "-n", cards.string(), "-o", out});
    ASSERT_TRUE(holds(out, "Xena"));
    const ino_t a = inode_of(t.dir().file("a")), c = inode_of(t.dir().file("c"));
    EXPECT_EQ(watched_inodes(watcher.pid()).count(a), 1u);

    // Made again, by rename, leading into b: b's file is followed, a is no longer watched.
    fs::create_symlink(t.dir().file("b/y.vcf"), cards / ".l.vcf.new");
    fs::rename(cards / ".l.vcf.new", cards / "l.vcf");
    ASSERT_TRUE(wait_until([&] { return holds(out, "Yann") && !holds(out, "Xena"); }))
        << watcher.stderr_bytes();
    EXPECT_TRUE(wait_until([&] { return watched_inodes(watcher.pid()).count(a) == 0; }));
    t.dir().write_file("b/y.vcf", card("Yves", "1971-01-01"));
    EXPECT_TRUE(wait_until([&] { return holds(out, "Yves"); })) << watcher.stderr_bytes();

    // One of the two links into c gone: c stays watched for the other.
    fs::remove(cards / "m.vcf");
    ASSERT_TRUE(wait_until([&] { return !holds(out, "Mia"); })) << watcher.stderr_bytes();
    EXPECT_EQ(watched_inodes(watcher.pid()).count(c), 1u);
    t.dir().write_file("c/n.vcf", card("Nils", "1973-01-01"));
    EXPECT_TRUE(wait_until([&] { return holds(out, "Nils"); })) << watcher.stderr_bytes();
    fs::remove(cards / "n.vcf");
    EXPECT_TRUE(wait_until([&] { return watched_inodes(watcher.pid()).count(c) == 0; }));
}

// A link that comes is planned alone: strace, attached to the watcher, sees
// it look at no other link (each of which it resolved twice before).
TEST_F(watching_quietly, a_link_added_looks_at_no_other_link)
{
    const fs::path cards = home / "Contacts";
    for (int i = 0; i < 100; ++i) {
        t.dir().write_file("c/k" + std::to_string(i), card("K" + std::to_string(i), "1972-01-01"));
        fs::create_symlink(t.dir().file("c/k" + std::to_string(i)),
                           cards / ("l" + std::to_string(i) + ".vcf"));
    }
    child_process &watcher = start_watcher({"--watch", "-n", cards.string(), "-o", out});
    const std::string trace = t.dir().file("trace").string();
    child_process &strace = t.start_program(
        program_options("/usr/bin/strace",
                        {"-e", "trace=readlink,readlinkat", "-o", trace, "-p", std::to_string(watcher.pid())},
                        t.dir().path()));
    if (!wait_until([&] {
            return strace.stderr_bytes().find(" attached") != std::string::npos || !strace.running();
        }) ||
        !strace.running())
        GTEST_SKIP() << "strace cannot attach here: " << strace.stderr_bytes();

    t.dir().write_file("d/new", card("Newt", "1974-01-01"));
    fs::create_symlink(t.dir().file("d/new"), cards / "new.vcf");
    ASSERT_TRUE(wait_until([&] { return holds(out, "Newt"); })) << watcher.stderr_bytes();
    ASSERT_TRUE(strace.send_signal(SIGINT));
    ASSERT_TRUE(strace.wait_for_exit().has_value());
    const std::string calls = read_file(trace);
    EXPECT_NE(calls.find("/Contacts/new.vcf\""), std::string::npos) << calls;
    EXPECT_EQ(calls.find("/Contacts/l"), std::string::npos) << calls.substr(0, 2000);
}

// Named as the importer names its temporaries, but the user's: not beside the
// output, not in the temporary root.
TEST_F(watching_quietly, a_users_folder_named_like_the_importers_own_is_watched)
{
    const fs::path cards = home / "Contacts";
    for (const std::string name : {"tarnel-import.backup", "tarnel-import.Ab12Cd", ".tarnel-import.Ab12Cd"}) {
        SCOPED_TRACE(name);
        t.dir().write_file("home/Contacts/" + name + "/b.vcf", card("Bob", "1990-05-06"));
        program_options options = t.import_options({"--watch", "-n", cards.string(), "-o", out});
        options.home = home.string();
        options.env = {{"XDG_RUNTIME_DIR", runtime.string()}, {"TMPDIR", t.dir().file("tmp").string()}};
        fs::create_directories(t.dir().file("tmp"));
        child_process &watcher = t.start_program(options);
        ASSERT_TRUE(wait_until([&] { return holds(out, "Bob"); })) << watcher.stderr_bytes();
        t.dir().write_file("home/Contacts/" + name + "/c.vcf", card("Cy", "2001-02-03"));
        EXPECT_TRUE(wait_until([&] { return holds(out, "Cy"); })) << watcher.stderr_bytes();
        ASSERT_TRUE(watcher.send_signal(SIGTERM));
        EXPECT_EQ(watcher.wait_for_exit(), killed_by(SIGTERM));
        fs::remove_all(cards / name);
    }
}

// The problems an input can have: 15 files in one folder that are no vCards.
TEST_F(watching_quietly, a_failure_names_ten_problems_and_is_told_again_only_when_it_differs)
{
    const fs::path bad = t.dir().file("bad");
    std::string named;
    for (int i = 0; i < 15; ++i) {
        const std::string name = "n" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".vcf";
        t.dir().write_file("bad/" + name, "not a card\n");
        if (i < 10)
            named += "tarnel-import: " + (bad / name).string() +
                     ": skipped, it is not a vCard file (it has no BEGIN:VCARD line)\n";
    }
    const std::string missing = t.dir().file("missing.vcf").string();
    const std::string failure = named + "tarnel-import: and 5 more problems in " + bad.string() +
                                "\n"
                                "tarnel-import: cannot read " +
                                missing +
                                ": No such file or directory\n"
                                "tarnel-import: not every input could be read, so " +
                                out + " is not created\n";
    const finished_run once = t.import({bad.string(), missing, "-o", out});
    EXPECT_EQ(once.status, exited(1));
    EXPECT_EQ(once.err, failure + "tarnel-import: 0 cards read, 0 birthdays written, 0 cards skipped\n");

    child_process &watcher =
        start_watcher({"--watch", "-n", bad.string(), missing, "-o", out}, "0 birthdays written");
    // Under --watch, the same lines, each with its time.
    EXPECT_NE(watcher.stderr_bytes().find(": and 5 more problems in " + bad.string() + "\n"),
              std::string::npos)
        << watcher.stderr_bytes();
    EXPECT_EQ(lines_of(watcher), 14);

    // More of the same problems, and a card: only the counts differ.
    reads_of reads(bad);
    t.dir().write_file("bad/n15.vcf", "not a card either\n");
    t.dir().write_file("bad/ok.vcf", card("Ann", "1980-01-02"));
    const int before = reads.count();
    ASSERT_TRUE(wait_until([&] { return reads.count() > before; }));
    pass_done(watcher, reads);
    EXPECT_EQ(lines_of(watcher), 14) << watcher.stderr_bytes();

    // One of the problems named is mended: that is another failure.
    t.dir().write_file("bad/n00.vcf", card("Bob", "1990-05-06"));
    EXPECT_TRUE(wait_until([&] { return lines_of(watcher) == 28; })) << watcher.stderr_bytes();
}

// Each login that starts a watcher from an autostart file starts one more.
TEST_F(watching_quietly, a_second_watcher_of_the_same_output_leaves_it_to_the_first)
{
    const fs::path contacts = home / "Contacts";
    child_process &first = start_watcher({"--watch", "-n", contacts.string(), "-o", out});
    const std::string kept = "tarnel-import: ~/.tarnel/data is kept current already by process " +
                             std::to_string(first.pid()) + "\n";
    for (const std::string &spelled : {out, (home / "./.tarnel/../.tarnel/data").string()}) {
        SCOPED_TRACE(spelled);
        program_options options = t.import_options({"--watch", contacts.string(), "-o", spelled});
        options.home = home.string();
        options.env = {{"XDG_RUNTIME_DIR", runtime.string()}};
        child_process &second = t.start_program(options);
        EXPECT_EQ(second.wait_for_exit(), exited(0));
        if (spelled == out)
            EXPECT_EQ(second.stderr_bytes(), kept);
        else
            EXPECT_NE(second.stderr_bytes().find(" is kept current already by process " +
                                                 std::to_string(first.pid()) + "\n"),
                      std::string::npos)
                << second.stderr_bytes();
        EXPECT_EQ(second.stdout_bytes(), "");
    }

    // The output's folder removed and made again: still the first one's.
    fs::remove_all(home / ".tarnel");
    ASSERT_TRUE(wait_until([&] { return fs::exists(out); })) << first.stderr_bytes();
    {
        program_options options = t.import_options({"--watch", contacts.string(), "-o", out});
        options.home = home.string();
        options.env = {{"XDG_RUNTIME_DIR", runtime.string()}};
        child_process &third = t.start_program(options);
        EXPECT_EQ(third.wait_for_exit(), exited(0));
        EXPECT_EQ(third.stderr_bytes(), kept);
    }

    // A one-shot run writes as it does today.
    t.dir().write_file("more/bob.vcf", card("Bob", "1990-05-06"));
    program_options once = t.import_options({contacts.string(), t.dir().file("more").string(), "-o", out});
    once.home = home.string();
    once.env = {{"XDG_RUNTIME_DIR", runtime.string()}};
    EXPECT_EQ(run_to_end(once).status, exited(0));
    EXPECT_TRUE(holds(out, "Bob"));
    // Nothing beside the output but the output.
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(home / ".tarnel"))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"data"});

    // With the first one gone, the next one keeps it.
    ASSERT_TRUE(first.send_signal(SIGTERM));
    EXPECT_EQ(first.wait_for_exit(), killed_by(SIGTERM));
    child_process &next = start_watcher({"--watch", "-n", contacts.string(), "-o", out});
    EXPECT_TRUE(next.running());
}

}  // namespace
