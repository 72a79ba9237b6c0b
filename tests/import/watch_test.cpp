// SPDX-License-Identifier: GPL-2.0-or-later
// tarnel-import --watch beside real tiles: a change to what it reads reaches
// the tile, a change that leaves the birthdays as they were reaches nothing, a
// failure is told once and the last good file stays, signals do what they
// say, and the command line is checked first.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "folder_events.h"
#include "import_support.h"
#include "live_tiles.h"

using namespace harness;
using namespace live_tiles;
namespace fs = std::filesystem;

namespace {

const std::string ann = card("Ann", "1980-01-02");
const std::string bob = card("Bob", "1990-05-06");

// Whether the text is a local time as the watcher writes it, "2026-12-18 21:04:05".
bool is_time(std::string_view text)
{
    constexpr std::string_view form = "dddd-dd-dd dd:dd:dd";
    if (text.size() != form.size())
        return false;
    for (std::size_t i = 0; i < form.size(); ++i)
        if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != form[i])
            return false;
    return true;
}

// The watcher's lines with their time as "T": "tarnel-import: T: ...". A
// line without a time is left as it is, and so shows in a comparison.
std::string without_times(const std::string &lines)
{
    const std::string_view name = "tarnel-import: ";
    std::string result;
    std::size_t start = 0;
    while (start < lines.size()) {
        std::size_t end = lines.find('\n', start);
        end = end == std::string::npos ? lines.size() : end + 1;
        const std::string_view line(lines.data() + start, end - start);
        if (line.starts_with(name) && line.size() > name.size() + 21 &&
            is_time(line.substr(name.size(), 19)) && line.substr(name.size() + 19, 2) == ": ")
            result += std::string(name) + "T: " + std::string(line.substr(name.size() + 21));
        else
            result += line;
        start = end;
    }
    return result;
}

// Every line begins with the name and a time of the faked day.
bool every_line_stamped_on(const std::string &lines, std::string_view day)
{
    std::size_t start = 0;
    while (start < lines.size()) {
        const std::size_t end = lines.find('\n', start);
        if (end == std::string::npos)
            return false;
        const std::string_view line(lines.data() + start, end - start);
        if (!line.starts_with("tarnel-import: ") || !is_time(line.substr(15, 19)) ||
            line.substr(15, 10) != day || line.substr(34, 2) != ": ")
            return false;
        start = end + 1;
    }
    return !lines.empty();
}

// Counts the times a folder is read (opened and closed unchanged), as the
// watcher does at every import: a sign that it has come round again.
struct reads_of : folder_events {
    explicit reads_of(const fs::path &folder)
        : folder_events(folder, IN_CLOSE_NOWRITE | IN_ONLYDIR,
                        // the folder itself, not an entry of it
                        [](const inotify_event &event) { return event.len == 0; })
    {}
};

class watching : public testing::Test {
protected:
    void SetUp() override
    {
        out = t.dir().write_file("out/data", earlier_comment + "1.1.2000 Old\n").string();
        cards = t.dir().file("cards").string();
        t.dir().write_file("cards/ann.vcf", ann);
        reads = std::make_unique<reads_of>(cards);
    }

    // Starts the watcher, and waits for its first import.
    child_process &start_watcher(std::vector<std::string> args, const std::string &first_line)
    {
        child_process &watcher = t.start_program(t.import_options(std::move(args)));
        EXPECT_TRUE(wait_until([&] {
            return without_times(watcher.stderr_bytes()).find(first_line) != std::string::npos;
        })) << watcher.stderr_bytes();
        return watcher;
    }

    // Returns once the watcher has finished whatever it was doing: each SIGHUP
    // makes it read the cards again, and it does one thing at a time.
    void caught_up(child_process &watcher)
    {
        for (int round = 0; round < 2; ++round) {
            const int before = reads->count();
            ASSERT_TRUE(watcher.send_signal(SIGHUP));
            ASSERT_TRUE(wait_until([&] { return reads->count() > before; }));
        }
    }

    // Replaced in one step, as an editor or a sync tool does.
    void replace(const std::string &relative, const std::string &bytes)
    {
        const fs::path fresh = t.dir().write_file(relative + ".new~", bytes);
        fs::rename(fresh, t.dir().file(relative));
    }

    tiles t;
    std::string out;
    std::string cards;
    std::unique_ptr<reads_of> reads;
};

const std::string one_read = "tarnel-import: T: 1 card read, 1 birthday written, 0 cards skipped\n";
const std::string two_read = "tarnel-import: T: 2 cards read, 2 birthdays written, 0 cards skipped\n";
const std::string one_tile = "tarnel-import: T: reloaded 1 tile(s)\n";

TEST_F(watching, a_card_added_to_a_folder_reaches_the_tile)
{
    child_process &tile = t.start({"-f", out});
    child_process &other = t.start({"-f", t.dir().write_file("elsewhere", "3.3.2003 X\n").string()});
    child_process &watcher = start_watcher({"--watch", cards, "-o", out}, one_tile);
    EXPECT_TRUE(
        tile.wait_for_output(output_stream::standard_output, "Loaded 1 birthdays\nLoaded 1 birthdays\n"));

    // In a folder made after the watch began, as a sync tool makes them.
    t.dir().write_file("cards/new/deeper/bob.vcf", bob);
    EXPECT_TRUE(tile.wait_for_output(output_stream::standard_output, "Loaded 2 birthdays\n"))
        << tile.stdout_bytes() << watcher.stderr_bytes();
    caught_up(watcher);
    EXPECT_EQ(without_times(watcher.stderr_bytes()), one_read + one_tile + two_read + one_tile);
    EXPECT_EQ(read_file(out), data_file("2.1.1980 Ann\n6.5.1990 Bob\n", {2026, 12, 18}));
    EXPECT_EQ(tile.stdout_bytes(), "Loaded 1 birthdays\nLoaded 1 birthdays\nLoaded 2 birthdays\n");
    EXPECT_EQ(other.stdout_bytes(), "Loaded 1 birthdays\n");

    // Every line carries the local time, the faked clock's here.
    EXPECT_TRUE(every_line_stamped_on(watcher.stderr_bytes(), "2026-12-18")) << watcher.stderr_bytes();
}

TEST_F(watching, a_file_replaced_by_rename_is_followed)
{
    const std::string single = t.dir().write_file("one/bob.vcf", bob).string();
    child_process &tile = t.start({"-f", out});
    child_process &watcher = start_watcher({"-w", single, cards, "-o", out}, one_tile);
    replace("one/bob.vcf", card("Bob", "1990-05-06") + card("Cy", "2001-02-03"));
    EXPECT_TRUE(tile.wait_for_output(output_stream::standard_output, "Loaded 3 birthdays\n"))
        << watcher.stderr_bytes();
    replace("one/bob.vcf", card("Cy", "2001-02-03"));
    EXPECT_TRUE(tile.wait_for_output(output_stream::standard_output, "Loaded 2 birthdays\n"))
        << watcher.stderr_bytes();
}

// A list kept by hand in the tile's format is watched as any file named is:
// a line appended to it, as a shell's >> appends, reaches the tile.
TEST_F(watching, a_line_appended_to_a_hand_kept_list_reaches_the_tile)
{
    const std::string mine = t.dir().write_file("mine", "# by hand\n1.1.1950 Grandpa\n").string();
    child_process &tile = t.start({"-f", out});
    child_process &watcher = start_watcher({"-w", cards, mine, "-o", out}, one_tile);
    ASSERT_TRUE(
        tile.wait_for_output(output_stream::standard_output, "Loaded 1 birthdays\nLoaded 2 birthdays\n"));
    {
        std::ofstream append(mine, std::ios::app);
        append << "5.1.1940 Grandma by hand\n";
    }
    EXPECT_TRUE(tile.wait_for_output(output_stream::standard_output, "Loaded 3 birthdays\n"))
        << watcher.stderr_bytes();
    caught_up(watcher);
    EXPECT_EQ(without_times(watcher.stderr_bytes()),
              two_read + one_tile + "tarnel-import: T: 3 cards read, 3 birthdays written, 0 cards skipped\n" +
                  one_tile);
    EXPECT_EQ(read_file(out),
              data_file("1.1.1950 Grandpa\n2.1.1980 Ann\n5.1.1940 Grandma by hand\n", {2026, 12, 18}));
}

TEST_F(watching, a_touch_or_a_rewrite_with_the_same_birthdays_reloads_nothing)
{
    t.dir().write_file("cards/bob.vcf", bob);
    child_process &tile = t.start({"-f", out});
    child_process &watcher = start_watcher({"-w", cards, "-o", out}, one_tile);
    ASSERT_TRUE(tile.wait_for_output(output_stream::standard_output, "Loaded 2 birthdays\n"));
    const std::string before = watcher.stderr_bytes();
    struct stat written;
    ASSERT_EQ(stat(out.c_str(), &written), 0);

    const fs::path bob_file = t.dir().file("cards/bob.vcf");
    fs::last_write_time(bob_file, fs::file_time_type::clock::now());
    replace("cards/bob.vcf",
            "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob\r\nTEL:+1 555 0100\r\nBDAY:1990-05-06\r\nEND:VCARD\r\n");
    t.dir().write_file("cards/ann.vcf", ann + card("Ann", "1980-01-02"));  // the same birthday twice
    caught_up(watcher);

    EXPECT_EQ(watcher.stderr_bytes(), before);
    EXPECT_EQ(tile.stdout_bytes(), "Loaded 1 birthdays\nLoaded 2 birthdays\n");
    struct stat now;
    ASSERT_EQ(stat(out.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, written.st_ino) << "the file was replaced";
}

TEST_F(watching, no_reload_writes_the_file_and_leaves_the_tiles_alone)
{
    child_process &tile = t.start({"-f", out});
    child_process &watcher = start_watcher({"-w", "-n", cards, "-o", out}, one_read);
    t.dir().write_file("cards/bob.vcf", bob);
    ASSERT_TRUE(wait_until([&] { return read_file(out).find("Bob") != std::string::npos; }));
    caught_up(watcher);
    EXPECT_EQ(without_times(watcher.stderr_bytes()), one_read + two_read);
    EXPECT_EQ(tile.stdout_bytes(), "Loaded 1 birthdays\n");
    EXPECT_EQ(tile.stderr_bytes(), "");
}

// From a pid namespace of its own that sees our /proc, no tile can be
// reached: that is said at the first pass that writes, and never again.
TEST_F(watching, tiles_out_of_reach_are_told_once)
{
    std::string why_not;
    std::vector<std::string> args = own_pid_namespace(t.dir(), why_not);
    if (args.empty())
        GTEST_SKIP() << "this machine gives no pid namespace of our own: " << why_not;
    child_process &tile = t.start({"-f", out});
    args.insert(args.end(), {TARNEL_IMPORT_BINARY, "--watch", cards, "-o", out});
    program_options options = t.import_options(args);
    options.program = "/usr/bin/unshare";
    child_process &watcher = t.start_program(options);
    const std::string unreachable =
        "tarnel-import: T: running tiles can't be reached from this pid namespace, so none was reloaded\n";
    ASSERT_TRUE(wait_until([&] { return without_times(watcher.stderr_bytes()) == one_read + unreachable; }))
        << watcher.stderr_bytes();
    t.dir().write_file("cards/bob.vcf", bob);
    ASSERT_TRUE(wait_until([&] { return without_times(watcher.stderr_bytes()).ends_with(two_read); }))
        << watcher.stderr_bytes();
    // Once the next pass has begun, the one before has said all it says.
    t.dir().write_file("cards/cid.vcf", card("Cid", "1970-03-04"));
    const std::string three_read = "tarnel-import: T: 3 cards read, 3 birthdays written, 0 cards skipped\n";
    ASSERT_TRUE(wait_until([&] {
        return without_times(watcher.stderr_bytes()).find(three_read) != std::string::npos;
    })) << watcher.stderr_bytes();
    EXPECT_TRUE(without_times(watcher.stderr_bytes()).starts_with(one_read + unreachable + two_read + three_read))
        << watcher.stderr_bytes();
    EXPECT_EQ(count_lines(without_times(watcher.stderr_bytes()), unreachable.substr(0, unreachable.size() - 1)),
              1);
    EXPECT_NE(read_file(out).find("\n4.3.1970 Cid\n"), std::string::npos) << read_file(out);
    EXPECT_EQ(tile.stdout_bytes(), "Loaded 1 birthdays\n");
    EXPECT_EQ(tile.stderr_bytes(), "");
}

TEST_F(watching, an_input_removed_is_told_once_and_read_again_when_it_comes_back)
{
    const std::string single = t.dir().write_file("one/bob.vcf", bob).string();
    child_process &tile = t.start({"-f", out});
    child_process &watcher = start_watcher({"-w", single, cards, "-o", out}, one_tile);
    ASSERT_TRUE(tile.wait_for_output(output_stream::standard_output, "Loaded 2 birthdays\n"));
    const std::string good = read_file(out);

    fs::remove(single);
    const std::string failure = "tarnel-import: T: cannot read " + single +
                                ": No such file or directory\n"
                                "tarnel-import: T: not every input could be read, so " +
                                out +
                                " is left as it was\n"
                                "tarnel-import: T: 1 card read, 0 birthdays written, 0 cards skipped\n";
    ASSERT_TRUE(wait_until([&] { return without_times(watcher.stderr_bytes()).ends_with(failure); }))
        << watcher.stderr_bytes();
    // More changes while it is gone: the same failure is not told again.
    t.dir().write_file("cards/ann.vcf", ann + " ");
    caught_up(watcher);
    EXPECT_EQ(without_times(watcher.stderr_bytes()), two_read + one_tile + failure);
    EXPECT_EQ(read_file(out), good);

    // Even its folder gone and made again.
    fs::remove_all(t.dir().file("one"));
    t.dir().write_file("one/bob.vcf", card("Bob", "1990-05-06") + card("Cy", "2001-02-03"));
    EXPECT_TRUE(tile.wait_for_output(output_stream::standard_output, "Loaded 3 birthdays\n"))
        << watcher.stderr_bytes();
}

// With the watcher stopped, more events than inotify queues fill its queue,
// and the change that matters is lost: only the overflow tells of it.
TEST_F(watching, an_overflow_of_the_queue_reads_everything_again)
{
    std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    if (!(limit_file >> limit) || limit > 200000)
        GTEST_SKIP() << "inotify queues " << limit << " events: too many to fill here";
    const std::string single = t.dir().write_file("one/bob.vcf", bob).string();
    child_process &watcher = start_watcher({"-w", single, "-o", out}, "1 birthday written");
    ASSERT_TRUE(watcher.send_signal(SIGSTOP));
    for (long i = 0; i <= limit; ++i)
        fs::create_symlink("nowhere", t.dir().file("one/junk" + std::to_string(i)));
    t.dir().write_file("one/bob.vcf", card("Bob", "1990-05-06") + card("Cy", "2001-02-03"));
    ASSERT_TRUE(watcher.send_signal(SIGCONT));
    EXPECT_TRUE(wait_until([&] { return read_file(out).find("Cy") != std::string::npos; }, 30s))
        << watcher.stderr_bytes();
}

TEST_F(watching, sighup_imports_at_once)
{
    child_process &watcher = start_watcher({"-w", cards, "-o", out}, one_read);
    // The output's folder is not watched: only the signal brings the file back.
    fs::remove(out);
    ASSERT_TRUE(watcher.send_signal(SIGHUP));
    EXPECT_TRUE(wait_until([&] { return fs::exists(out); }));
    EXPECT_TRUE(wait_until([&] { return without_times(watcher.stderr_bytes()) == one_read + one_read; }))
        << watcher.stderr_bytes();
}

TEST_F(watching, sigint_and_sigterm_end_it_with_no_temporary_file_left)
{
    for (const int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(number));
        child_process &watcher = start_watcher({"-w", cards, "-o", out}, " written, 0 cards skipped\n");
        // Ended in the middle of a burst of changes, while imports come and go.
        for (int i = 0; i < 20; ++i)
            t.dir().write_file("cards/c" + std::to_string(i) + ".vcf",
                               card("C" + std::to_string(i), "2000-01-01"));
        ASSERT_TRUE(watcher.send_signal(number));
        EXPECT_EQ(watcher.wait_for_exit(), killed_by(number));
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(t.dir().file("out")))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"data"});
    }
}

// A pipe would be read once and then wait for a writer at every import.
TEST_F(watching, a_named_pipe_as_an_input_fails_the_import_and_blocks_nothing)
{
    const std::string pipe = t.dir().file("pipe.vcf").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    child_process &watcher = start_watcher({"-w", cards, pipe, "-o", out}, " 0 birthdays written");
    EXPECT_EQ(without_times(watcher.stderr_bytes()),
              "tarnel-import: T: " + pipe +
                  " is a named pipe, which --watch cannot follow\n"
                  "tarnel-import: T: not every input could be read, so " +
                  out +
                  " is left as it was\n"
                  "tarnel-import: T: 1 card read, 0 birthdays written, 0 cards skipped\n");
    caught_up(watcher);
    ASSERT_TRUE(watcher.send_signal(SIGTERM));
    EXPECT_EQ(watcher.wait_for_exit(), killed_by(SIGTERM));
    EXPECT_EQ(read_file(out), earlier_comment + "1.1.2000 Old\n");
}

TEST_F(watching, usage_errors)
{
    const std::string try_help = " (try 'tarnel-import --help')\n";
    const std::string pipe = t.dir().file("out/pipe").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    fs::create_symlink(pipe, t.dir().file("out/to-pipe"));
    const std::string to_pipe = t.dir().file("out/to-pipe").string();
    const std::string needs_file = "option '--watch' needs a file to replace, and ";
    const struct {
        std::vector<std::string> args;
        std::string problem;
    } cases[] = {
        {{"-w", cards}, "option '--watch' needs '--output'"},
        {{"--watch", "-o", out}, "option '--watch' cannot follow standard input"},
        {{"-w", cards, "-", "-o", out}, "option '--watch' cannot follow standard input"},
        {{"-wo", out, "-n", "-"}, "option '--watch' cannot follow standard input"},
        {{"-w", "-a", "-o", out, "-"}, "option '--watch' cannot follow standard input"},
        {{"-w", "-a"}, "option '--watch' needs '--output'"},
        // Each pass compares the file and replaces it.
        {{"-w", cards, "-o", pipe}, needs_file + pipe + " is a named pipe"},
        {{"-w", cards, "-o", to_pipe}, needs_file + to_pipe + " is a named pipe"},
        {{"-w", cards, "-o", "/dev/null"}, needs_file + "/dev/null is a character device"},
        {{"-w", cards, "-o", "/dev/stdout"}, needs_file + "/dev/stdout names a descriptor"},
        {{"-w", cards, "-o", "/dev/fd/2"}, needs_file + "/dev/fd/2 names a descriptor"},
        {{"-w", cards, "-o", "/proc/self/fd/1"}, needs_file + "/proc/self/fd/1 names a descriptor"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const finished_run run = t.import(c.args);
        EXPECT_EQ(run.status, exited(2));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "tarnel-import: " + c.problem + try_help);
    }
    EXPECT_EQ(read_file(out), earlier_comment + "1.1.2000 Old\n");
}

// inotify's watches are counted per user namespace: in one of its own with
// room for two, the watcher cannot watch the deepest folder, and says so.
TEST_F(watching, a_folder_that_cannot_be_watched_is_named)
{
    t.dir().write_file("cards/a/b/c.vcf", card("Cy", "2001-02-03"));
    program_options options = t.import_options(
        {"-U", "-r", "/bin/sh", "-c", "echo 2 > /proc/sys/user/max_inotify_watches && exec \"$0\" \"$@\"",
         TARNEL_IMPORT_BINARY, "-w", cards, "-o", out});
    options.program = "/usr/bin/unshare";
    const finished_run probe = run_to_end(program_options(
        "/usr/bin/unshare", {"-U", "-r", "/bin/sh", "-c", "echo 2 > /proc/sys/user/max_inotify_watches"},
        t.dir().path()));
    if (probe.status != exited(0))
        GTEST_SKIP() << "no user namespace of our own: " << probe.err;
    child_process &watcher = t.start_program(options);
    const std::string expected =
        "tarnel-import: T: cannot watch " + cards + "/a" +
        ": No space left on device (no inotify watch left), so it is looked at every 60 s\n"
        "tarnel-import: T: cannot watch " +
        cards + "/a/b" +
        ": No space left on device (no inotify watch left), so it is looked at every 60 s\n"
        "tarnel-import: T: 2 cards read, 2 birthdays written, 0 cards skipped\n";
    EXPECT_TRUE(wait_until([&] { return without_times(watcher.stderr_bytes()) == expected; }))
        << watcher.stderr_bytes();
    // The folders it does watch are followed as before, and the others are not told again.
    t.dir().write_file("cards/bob.vcf", bob);
    EXPECT_TRUE(wait_until([&] { return read_file(out).find("Bob") != std::string::npos; }));
    EXPECT_TRUE(wait_until([&] {
        return without_times(watcher.stderr_bytes()) ==
               expected + "tarnel-import: T: 3 cards read, 3 birthdays written, 0 cards skipped\n";
    })) << watcher.stderr_bytes();
}

}  // namespace

namespace {

// A pass that waits for the reader of a named pipe put in the output's place
// while it reads (a FIFO named at the start is refused) is ended by SIGTERM
// all the same, and leaves no temporary file.
TEST_F(watching, sigterm_ends_a_pass_that_waits)
{
    // Cards enough that reading them gives the time to put the pipe in place.
    std::string many;
    for (int i = 0; i < 40000; ++i)
        many += card("Person " + std::to_string(i), "1970-01-01");
    const std::string big = t.dir().write_file("big/many.vcf", many).string();
    child_process &watcher =
        start_watcher({"-w", "-n", cards, big, "-o", out}, " written, 0 cards skipped\n");
    caught_up(watcher);
    const int before = reads->count();
    t.dir().write_file("cards/bob.vcf", bob);
    ASSERT_TRUE(watcher.send_signal(SIGHUP));
    ASSERT_TRUE(wait_until([&] { return reads->count() > before; }));
    const fs::path pipe = t.dir().file("out/pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    fs::rename(pipe, out);
    ASSERT_TRUE(watcher.send_signal(SIGTERM));
    EXPECT_EQ(watcher.wait_for_exit(), killed_by(SIGTERM));
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(t.dir().file("out")))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"data"});
}

// A shell's background job, or nohup for SIGINT: the signals ignored at the
// start stay ignored, SIGTERM still ends it.
TEST_F(watching, sigint_and_sigquit_ignored_at_the_start_stay_ignored)
{
    program_options options = t.import_options(
        {"-c", "trap '' INT QUIT && exec \"$0\" \"$@\"", TARNEL_IMPORT_BINARY, "-w", cards, "-o", out});
    options.program = "/bin/sh";
    child_process &watcher = t.start_program(options);
    ASSERT_TRUE(wait_until([&] { return without_times(watcher.stderr_bytes()) == one_read; }))
        << watcher.stderr_bytes();
    ASSERT_TRUE(watcher.send_signal(SIGINT));
    ASSERT_TRUE(watcher.send_signal(SIGQUIT));
    caught_up(watcher);
    EXPECT_TRUE(watcher.running());
    EXPECT_EQ(without_times(watcher.stderr_bytes()), one_read);
    ASSERT_TRUE(watcher.send_signal(SIGTERM));
    EXPECT_EQ(watcher.wait_for_exit(), killed_by(SIGTERM));
}

// Folders made and removed in a watched tree are watched and dropped as the
// events tell, without a walk of the rest of the tree, and an empty folder
// wakes no pass.
TEST_F(watching, folders_made_and_removed_reach_the_watch_alone)
{
    t.dir().write_file("cards/quiet/deep/q.vcf", card("Quinn", "1985-03-04"));
    fs::create_directories(t.dir().file("cards/busy"));
    child_process &watcher = start_watcher({"-w", cards, "-o", out}, " written, 0 cards skipped\n");
    caught_up(watcher);
    const std::multiset<ino_t> at_start = watched_inodes(watcher.pid());
    EXPECT_EQ(at_start.count(inode_of(t.dir().file("cards/quiet/deep"))), 1u);
    const std::string told = watcher.stderr_bytes();
    reads_of quiet(t.dir().file("cards/quiet"));

    for (int i = 0; i < 5; ++i) {
        const fs::path made = t.dir().file("cards/busy/n" + std::to_string(i));
        fs::create_directories(made / "deeper");
        const ino_t deeper = inode_of(made / "deeper");
        ASSERT_TRUE(wait_until([&] { return watched_inodes(watcher.pid()).count(deeper) == 1; }));
        fs::remove_all(made);
        ASSERT_TRUE(wait_until([&] { return watched_inodes(watcher.pid()) == at_start; }));
    }
    EXPECT_EQ(quiet.count(), 0) << "the tree was walked again";
    EXPECT_EQ(watcher.stderr_bytes(), told);

    // A folder moved in with a card in it counts.
    t.dir().write_file("elsewhere/moved/bob.vcf", bob);
    fs::rename(t.dir().file("elsewhere/moved"), t.dir().file("cards/busy/moved"));
    EXPECT_TRUE(wait_until([&] { return read_file(out).find("Bob") != std::string::npos; }))
        << watcher.stderr_bytes();
}

// The output's folder removed is seen from the folder above it, and a pass
// runs to write the file again; so it is when it goes a second time.
TEST_F(watching, the_output_folder_removed_brings_a_pass)
{
    child_process &watcher = start_watcher({"-w", cards, "-o", out}, one_read);
    const std::string folder = t.dir().file("out").string();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::size_t told = watcher.stderr_bytes().size();
        fs::remove_all(folder);
        // The pass that its going brings makes the folder again, and says so.
        ASSERT_TRUE(wait_until([&] {
            return fs::exists(out) &&
                   watcher.stderr_bytes().find("made the folder " + folder, told) != std::string::npos;
        })) << watcher.stderr_bytes();
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_NE(read_file(out).find("Ann"), std::string::npos);
    }
}

// In a user namespace of its own with room for two watches: the first ten
// folders that cannot be watched are named, the rest counted.
TEST_F(watching, folders_that_cannot_be_watched_are_summed_up_after_ten)
{
    for (int i = 0; i < 15; ++i)
        fs::create_directories(t.dir().file("cards/d" + std::string(i < 10 ? "0" : "") + std::to_string(i)));
    const finished_run probe = run_to_end(program_options(
        "/usr/bin/unshare", {"-U", "-r", "/bin/sh", "-c", "echo 2 > /proc/sys/user/max_inotify_watches"},
        t.dir().path()));
    if (probe.status != exited(0))
        GTEST_SKIP() << "no user namespace of our own: " << probe.err;
    program_options options = t.import_options(
        {"-U", "-r", "/bin/sh", "-c", "echo 2 > /proc/sys/user/max_inotify_watches && exec \"$0\" \"$@\"",
         TARNEL_IMPORT_BINARY, "-w", cards, "-o", out});
    options.program = "/usr/bin/unshare";
    child_process &watcher = t.start_program(options);
    std::string expected;
    for (int i = 0; i < 10; ++i)
        expected += "tarnel-import: T: cannot watch " + cards + "/d0" + std::to_string(i) +
                    ": No space left on device (no inotify watch left), so it is looked at every 60 s\n";
    expected +=
        "tarnel-import: T: and 5 more folders cannot be watched either, so they are looked at every 60 s\n" +
        one_read;
    EXPECT_TRUE(wait_until([&] { return without_times(watcher.stderr_bytes()) == expected; }))
        << watcher.stderr_bytes();
}

// A folder khard is set up with is read and watched to four levels below it,
// whatever is deeper: a config may name "/" itself.
TEST_F(watching, a_folder_a_config_names_is_watched_four_levels_deep)
{
    const fs::path home = t.dir().file("home");
    t.dir().write_file("home/.config/khard/khard.conf",
                       "[addressbooks]\n[[mine]]\npath = " + t.dir().file("khard").string() + "\n");
    t.dir().write_file("khard/1/2/3/4/a.vcf", card("Ann", "1980-01-02"));
    fs::create_directories(t.dir().file("khard/1/2/3/4/5/6"));
    program_options options = t.import_options({"--watch", "-a", "-n", "-o", out});
    options.home = home.string();
    options.env = {
        {"XDG_DATA_HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_CACHE_HOME", std::nullopt}};
    child_process &watcher = t.start_program(options);
    ASSERT_TRUE(wait_until([&] { return read_file(out).find("Ann") != std::string::npos; }))
        << watcher.stderr_bytes();
    EXPECT_TRUE(wait_until(
        [&] { return watched_inodes(watcher.pid()).count(inode_of(t.dir().file("khard/1/2/3/4"))) == 1; }));
    const std::multiset<ino_t> watched = watched_inodes(watcher.pid());
    EXPECT_EQ(watched.count(inode_of(t.dir().file("khard"))), 1u);
    EXPECT_EQ(watched.count(inode_of(t.dir().file("khard/1/2/3/4/5"))), 0u);
    // A folder made below the deepest one is not watched either.
    fs::create_directories(t.dir().file("khard/1/2/3/4/new"));
    fs::create_directories(t.dir().file("khard/1/2/3/new"));
    EXPECT_TRUE(wait_until(
        [&] { return watched_inodes(watcher.pid()).count(inode_of(t.dir().file("khard/1/2/3/new"))) == 1; }));
    EXPECT_EQ(watched_inodes(watcher.pid()).count(inode_of(t.dir().file("khard/1/2/3/4/new"))), 0u);
}

}  // namespace
