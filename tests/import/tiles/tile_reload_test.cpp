// SPDX-License-Identifier: GPL-2.0-or-later
// An import with -o reloads the tiles of our user that show the file it
// replaced, however their command lines name it, and no other process: not a
// tile of another file or of another user, not a script that looks like one,
// not a tile still starting, which SIGHUP would end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness/another_user.h"
#include "import_support.h"
#include "live_tiles.h"

using namespace harness;
using namespace live_tiles;
namespace fs = std::filesystem;

namespace {

const std::string two_cards = card("Ann", "1980-01-02") + card("Bob", "1990-05-06");
const std::string summary_two = "tarnel-import: 2 cards read, 2 birthdays written, 0 cards skipped\n";

// The signals a process has handlers for, from its /proc status; -1 when unknown.
long long caught_signals(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigCgt:"))
            return std::stoll(line.substr(7), nullptr, 16);
    return -1;
}

// An X server that takes connections and never answers, as a server busy at
// login may seem: a tile that reaches it stays in its startup, before it sets
// its signal handlers. It holds a display number nobody else holds: the lock
// file that X servers honour, and the abstract socket that Xlib tries first.
class silent_x_server {
public:
    silent_x_server()
    {
        for (int candidate = 300; candidate < 1000; ++candidate)
            if (claim(candidate))
                return;
        throw std::runtime_error("no free display number for a silent X server");
    }
    ~silent_x_server()
    {
        if (client >= 0)
            close(client);
        close(listener);
        unlink(lock_path.c_str());
    }
    silent_x_server(const silent_x_server &) = delete;
    silent_x_server &operator=(const silent_x_server &) = delete;

    std::string display_name() const
    {
        return ":" + std::to_string(number);
    }
    // Takes the first connection, once one comes within the timeout.
    bool accept_client()
    {
        pollfd waiting{listener, POLLIN, 0};
        if (poll(&waiting, 1, static_cast<int>(default_timeout.count())) != 1)
            return false;
        client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        return client >= 0;
    }
    // Hangs up on the client, which then learns that the server is gone.
    void hang_up()
    {
        close(client);
        client = -1;
    }

private:
    bool claim(int candidate)
    {
        const std::string lock = "/tmp/.X" + std::to_string(candidate) + "-lock";
        const int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        if (fd < 0)
            return false;
        const std::string pid = std::to_string(getpid());
        const std::string text = std::string(10 - std::min<std::size_t>(10, pid.size()), ' ') + pid + "\n";
        const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        const std::string name = "/tmp/.X11-unix/X" + std::to_string(candidate);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data(), name.size());  // sun_path[0] == 0: abstract
        const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        const int fd_listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!written || fd_listening < 0 ||
            bind(fd_listening, reinterpret_cast<const sockaddr *>(&address), length) != 0 ||
            listen(fd_listening, 5) != 0) {
            if (fd_listening >= 0)
                close(fd_listening);
            unlink(lock.c_str());
            return false;
        }
        number = candidate;
        listener = fd_listening;
        lock_path = lock;
        return true;
    }

    int number = -1;
    int listener = -1;
    int client = -1;
    std::string lock_path;
};

class tile_reload : public testing::Test {
protected:
    void SetUp() override
    {
        out = t.dir().write_file("data/out", earlier_comment + "1.1.2000 Old\n").string();
        input = t.dir().write_file("cards/two.vcf", two_cards).string();
    }

    tiles t;
    std::string out;
    std::string input;
};

TEST_F(tile_reload, tiles_that_show_the_file_reload_it_however_they_name_it)
{
    fs::create_symlink(out, t.dir().file("link"));
    child_process &absolute = t.start({"-f", out});
    child_process &relative = t.start({"-tbfout"}, t.dir().file("data"));
    child_process &linked = t.start({"stray", "--fi=" + t.dir().file("link").string()});
    child_process &last_counts =
        t.start({"-f", t.dir().write_file("other", "2.2.2000 X\n").string(), "-f", out});

    const finished_run run = t.import({"-o", out, input});
    EXPECT_EQ(run.status, exited(0));
    EXPECT_EQ(run.err, summary_two + "tarnel-import: reloaded 4 tile(s)\n");
    for (child_process *tile : {&absolute, &relative, &linked, &last_counts}) {
        EXPECT_TRUE(tile->wait_for_output(output_stream::standard_output, "Loaded 2 birthdays\n"))
            << tile->stdout_bytes();
        EXPECT_EQ(tile->stderr_bytes(), "Caught SIGHUP. Reloading datafile...\n");
    }
}

TEST_F(tile_reload, other_files_other_users_and_lookalikes_are_left_alone)
{
    child_process &ours = t.start({"-f", out});
    const std::string other = t.dir().write_file("data/other", "1.1.2000 Old\n").string();
    child_process &other_file = t.start({"--file", other, "--", "-f", out});

    // A script called tarnel, asked for the file: its program is the shell.
    // It waits on a pipe that nobody writes, and SIGHUP would end it.
    const fs::path script = t.dir().write_file("bin/tarnel", "#!/bin/sh\nread line < \"$0.pipe\"\n");
    fs::permissions(script, fs::perms::owner_all);
    ASSERT_EQ(mkfifo((script.string() + ".pipe").c_str(), 0600), 0);
    child_process &lookalike = t.start_program(program_options(script, {"-f", out}, t.dir().path()));
    // A shell whose command line names the tile; ':' runs nothing, where a
    // tarnel that PATH found would be a tile of the file.
    child_process &shell = t.start_program(program_options(
        "/bin/sh", {"-c", ": tarnel -f " + out + "; read l < " + script.string() + ".pipe"}, t.dir().path()));

    // A tile of nobody's, of the same file, from a copy of tarnel nobody may
    // run. Only root can start one; anyone else's tile would be ours.
    std::unique_ptr<program_copy_for_others> copy;
    child_process *nobody = nullptr;
    if (geteuid() == 0) {
        copy = std::make_unique<program_copy_for_others>(TARNEL_BINARY);
        program_options options(TARNEL_BINARY, {"-f", out}, t.dir().path());
        run_as_nobody(options, *copy, t.dir().path());
        nobody = &t.start_program(options);
        ASSERT_TRUE(nobody->wait_for_output(output_stream::standard_output, "Loaded 1 birthdays\n"))
            << nobody->stderr_bytes();
    }

    const finished_run run = t.import({"-o", out, input});
    EXPECT_EQ(run.status, exited(0));
    // The count is of the signals sent: the one tile of ours.
    EXPECT_EQ(run.err, summary_two + "tarnel-import: reloaded 1 tile(s)\n");
    EXPECT_TRUE(ours.wait_for_output(output_stream::standard_output, "Loaded 2 birthdays\n"));

    EXPECT_EQ(other_file.stdout_bytes(), "Loaded 1 birthdays\n");
    EXPECT_EQ(other_file.stderr_bytes(), "");
    EXPECT_TRUE(lookalike.running());
    EXPECT_TRUE(shell.running());
    if (nobody) {
        EXPECT_EQ(nobody->stdout_bytes(), "Loaded 1 birthdays\n");
        EXPECT_EQ(nobody->stderr_bytes(), "");
    } else {
        GTEST_LOG_(INFO) << "not root: no tile of another user was started";
    }
}

TEST_F(tile_reload, a_tile_still_starting_is_left_alone_and_not_counted)
{
    silent_x_server silent;
    program_options options(TARNEL_BINARY, {"-f", out}, t.dir().path());
    options.display = silent.display_name();
    child_process &starting = t.start_program(options);
    ASSERT_TRUE(silent.accept_client()) << starting.stderr_bytes();
    ASSERT_EQ(caught_signals(starting.pid()) & (1LL << (SIGHUP - 1)), 0)
        << "the tile has its handler already";

    const finished_run run = t.import({"-o", out, input});
    EXPECT_EQ(run.status, exited(0));
    EXPECT_EQ(run.err, summary_two);  // no tile reloaded: no count line
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(starting.running());

    // It ends only when its server hangs up, as any tile then does.
    silent.hang_up();
    EXPECT_EQ(starting.wait_for_exit(), exited(1));
    EXPECT_EQ(starting.stdout_bytes(), "");
    EXPECT_EQ(starting.stderr_bytes(), "Could not open display\n");
}

TEST_F(tile_reload, a_program_named_tarnel_that_does_not_catch_sighup_is_never_signalled)
{
    // A copy of the shell named tarnel, running a script that is asked for
    // the file: its program has tarnel's name, its command line a tile's.
    const fs::path shell = t.dir().file("bin/tarnel");
    fs::create_directories(shell.parent_path());
    fs::copy_file("/bin/bash", shell);
    const fs::path pipe = t.dir().file("go");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const fs::path script =
        t.dir().write_file("wait.sh", "echo ready\nread line < \"" + pipe.string() + "\"\necho \"$line\"\n");
    child_process &lookalike = t.start_program(program_options(shell, {script, "-f", out}, t.dir().path()));
    ASSERT_TRUE(lookalike.wait_for_output(output_stream::standard_output, "ready\n"))
        << lookalike.stderr_bytes();
    child_process &ours = t.start({"-f", out});

    const finished_run run = t.import({"-o", out, input});
    EXPECT_EQ(run.status, exited(0));
    EXPECT_EQ(run.err, summary_two + "tarnel-import: reloaded 1 tile(s)\n");
    EXPECT_TRUE(ours.wait_for_output(output_stream::standard_output, "Loaded 2 birthdays\n"));

    // Alive to the end: it reads its line and ends by itself. The pipe opens
    // for writing only while it is there to read.
    int writer = -1;
    ASSERT_TRUE(wait_until([&] {
        writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return writer >= 0;
    })) << "the program named tarnel no longer reads";
    const std::string line = "still here\n";
    EXPECT_EQ(write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    close(writer);
    EXPECT_EQ(lookalike.wait_for_exit(), exited(0));
    EXPECT_EQ(lookalike.stdout_bytes(), "ready\n" + line);
    EXPECT_EQ(lookalike.stderr_bytes(), "");
}

// In a pid namespace of its own, the process ids that our /proc shows are not
// the ones that pidfd_open takes: the tile's id there names a bystander of
// the new namespace, which SIGHUP would end. The file is written all the same.
TEST_F(tile_reload, from_another_pid_namespace_nothing_is_signalled_and_that_is_said)
{
    std::string why_not;
    const std::vector<std::string> unshare = own_pid_namespace(t.dir(), why_not);
    if (unshare.empty())
        GTEST_SKIP() << "this machine gives no pid namespace of our own: " << why_not;
    child_process &tile = t.start({"-f", out});

    // The bystander takes the tile's id in the new namespace where the machine
    // lets us choose it (as root); it must end by our SIGTERM (143), not SIGHUP.
    const std::string script = "echo $(($1 - 1)) > /proc/sys/kernel/ns_last_pid 2>/dev/null\n"
                               "/bin/sleep 60 & bystander=$!\n"
                               "\"$2\" -o \"$3\" \"$4\"; status=$?\n"
                               "kill $bystander; wait $bystander 2>/dev/null; echo \"bystander $?\"\n"
                               "exit $status\n";
    std::vector<std::string> args = unshare;
    args.insert(args.end(), {"/bin/sh", "-c", script, "sh", std::to_string(tile.pid()),
                             TARNEL_IMPORT_BINARY, out, input});
    program_options options = t.import_options(args);
    options.program = "/usr/bin/unshare";
#ifdef TARNEL_SANITIZE
    // LeakSanitizer looks for our threads in /proc by the id we have here,
    // which this /proc does not know, and fails the program at its end.
    const char *asan = std::getenv("ASAN_OPTIONS");
    options.env.push_back({"ASAN_OPTIONS", std::string(asan && *asan ? asan + std::string(":") : "") +
                                               "verify_asan_link_order=0:detect_leaks=0"});
#endif
    const finished_run run = run_to_end(options);
    EXPECT_EQ(run.status, exited(0));
    EXPECT_EQ(run.err, summary_two + "tarnel-import: running tiles can't be reached from this pid namespace, "
                                     "so none was reloaded\n");
    EXPECT_EQ(run.out, "bystander 143\n");
    EXPECT_TRUE(read_file(out).ends_with("\n2.1.1980 Ann\n6.5.1990 Bob\n")) << read_file(out);
    EXPECT_EQ(tile.stdout_bytes(), "Loaded 1 birthdays\n");
    EXPECT_EQ(tile.stderr_bytes(), "");
}

TEST_F(tile_reload, no_reload_leaves_every_tile_alone)
{
    child_process &tile = t.start({"-f", out});
    for (const char *option : {"-n", "--no-reload", "--no"}) {
        SCOPED_TRACE(option);
        const finished_run run = t.import({option, "-o", out, input});
        EXPECT_EQ(run.status, exited(0));
        EXPECT_EQ(run.err, summary_two);
    }
    // Standard output, and a failed import, reload nothing either.
    const finished_run to_stdout = t.import({input});
    EXPECT_EQ(to_stdout.err, summary_two);
    const finished_run failed = t.import({"-o", out, t.dir().file("missing.vcf").string()});
    EXPECT_EQ(failed.status, exited(1));
    EXPECT_EQ(failed.err.find("reloaded"), std::string::npos) << failed.err;
    EXPECT_EQ(tile.stdout_bytes(), "Loaded 1 birthdays\n");
    EXPECT_EQ(tile.stderr_bytes(), "");
}

}  // namespace
