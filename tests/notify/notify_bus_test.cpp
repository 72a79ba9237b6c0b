// SPDX-License-Identifier: GPL-2.0-or-later
// tarnel-notify as built, on the bus: a notice that stays past dunst's own
// timeout, --test, a server that cannot be started, one that never answers
// Notify or answers GetCapabilities oddly (a fake one, where dunst can't play
// the part), a bus that never answers or refuses, and standard error gone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness/notification_server.h"
#include "harness/wait.h"
#include "notify_support.h"

using namespace harness;
using namespace std::chrono_literals;

namespace {

const std::string daemon_hint =
    "tarnel-notify: is a notification daemon installed, and does the session bus know DISPLAY? "
    "(dbus-update-activation-environment --systemd DISPLAY XAUTHORITY)\n";

// --- dunst with its stock timeouts --------------------------------------------------

TEST(stock_dunst, the_notice_stays_after_dunsts_own_timeout)
{
    session_bus bus;
    const notification_server server(bus);
    const bus_monitor monitor(bus);
    const notify_folder folder;
    folder.write_data("10.01.1990 Ada Lovelace\n");
    const finished_run run =
        run_to_end(folder.options({{"-1"}, "2027-01-10 09:00:00", "UTC", bus.address()}));
    EXPECT_EQ(run.status, exited(0));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(folder.record_bytes(), "2027-01-10 0 Ada Lovelace\n");
    // notify-send's kind of notice, sent after ours, goes by dunst's timeout (10 s).
    send_notice_with_default_timeout(bus, "by dunst's timeout");
    ASSERT_TRUE(wait_until([&] { return !server.history_summaries().empty(); }, 30s, 200ms));
    EXPECT_EQ(server.history_summaries(), std::vector<std::string>{"by dunst's timeout"});
    EXPECT_EQ(server.displayed_count(), 1);
    settle(bus, monitor);
    EXPECT_EQ(monitor.notify_arguments().front(),
              notify_payload("Ada Lovelace turns 37 today", "Sunday 10 January"));
}

// --- --test ------------------------------------------------------------------------------

TEST(test_option, sends_a_sample_notice_and_records_nothing)
{
    session_bus bus;
    const notification_server server(bus);
    const bus_monitor monitor(bus);
    const notify_folder folder;
    // Neither the data file nor the record is read.
    folder.write_record("damaged\n");
    const finished_run run =
        run_to_end(folder.options({{"--test"}, "2027-01-03 16:00:00", "UTC", bus.address()}));
    EXPECT_EQ(run.status, exited(0));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    settle(bus, monitor);
    EXPECT_EQ(monitor.notify_arguments(),
              std::vector<std::string>{notify_payload("Ada Lovelace turns 37 today", "Sunday 3 January")});
    EXPECT_EQ(server.notices(), (std::vector<shown_notice>{{"tarnel", "Ada Lovelace turns 37 today",
                                                            "Sunday 3 January", "x-tarnel.birthday"}}));
    EXPECT_EQ(folder.record_bytes(), "damaged\n");
}

TEST(test_option, without_a_server_says_why_with_status_1)
{
    const session_bus bus;
    const notify_folder folder;
    const finished_run run =
        run_to_end(folder.options({{"-t"}, "2027-01-03 16:00:00", "UTC", bus.address()}));
    EXPECT_EQ(run.status, exited(1));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tarnel-notify: no notification server on the session bus\n" + daemon_hint);
    EXPECT_FALSE(std::filesystem::exists(folder.record()));
}

// --- A server D-Bus cannot start -----------------------------------------------------------

TEST(failed_start, the_d_bus_error_comes_with_a_hint)
{
    // What a daemon that cannot open its display does at once.
    const session_bus bus("/bin/sh -c \"kill -KILL $$\"");
    const notify_folder folder;
    folder.write_data("10.01.1990 Ada Lovelace\n");
    const finished_run run =
        run_to_end(folder.options({{"-1"}, "2027-01-10 09:00:00", "UTC", bus.address()}));
    EXPECT_EQ(run.status, exited(1));
    const std::string start = "tarnel-notify: the notification server could not be started: "
                              "org.freedesktop.DBus.Error.Spawn.ChildSignaled: ";
    EXPECT_EQ(run.err.substr(0, start.size()), start) << run.err;
    EXPECT_TRUE(run.err.ends_with("\n" + daemon_hint)) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2);
    EXPECT_FALSE(std::filesystem::exists(folder.record()));
}

// --- A fake server -------------------------------------------------------------------------

class fake_server : public testing::Test {
protected:
    session_bus bus;
    notify_folder folder;
    std::unique_ptr<child_process> server;

    void start_server(const std::string &mode)
    {
        program_options options(FAKE_SERVER_BINARY, {mode}, folder.dir().path());
        options.env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
        server = std::make_unique<child_process>(options);
        if (!wait_until([&] { return bus.name_has_owner("org.freedesktop.Notifications"); }))
            throw std::runtime_error("the fake server did not start: " + server->stderr_bytes());
    }
    // The Notify calls it got, each "Notify BODY".
    std::vector<std::string> notify_calls() const
    {
        std::vector<std::string> calls;
        const std::string out = server->stdout_bytes();
        for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
            if (out.compare(at, 7, "Notify ") == 0)
                calls.push_back(out.substr(at, end - at));
        return calls;
    }
};

const std::string unanswered =
    "tarnel-notify: the notification server did not answer within 10 seconds; the notice counts as given\n";

TEST_F(fake_server, once_counts_a_notice_without_an_answer_as_given)
{
    start_server("never_answers_notify");
    folder.write_data("10.01.1990 Ada Lovelace\n");
    const program_options options = folder.options({{"-1"}, "2027-01-10 09:00:00", "UTC", bus.address()});
    const finished_run first = run_to_end(options, 30s);
    EXPECT_EQ(first.status, exited(0));
    EXPECT_EQ(first.err, unanswered);
    EXPECT_EQ(folder.record_bytes(), "2027-01-10 0 Ada Lovelace\n");
    const finished_run second = run_to_end(options, 30s);
    EXPECT_EQ(second.status, exited(0));
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(notify_calls(), std::vector<std::string>{"Notify Sunday 10 January"});
}

TEST_F(fake_server, the_running_program_waits_for_no_answer_and_gives_nothing_twice)
{
    start_server("never_answers_notify");
    folder.write_data("10.01.1990 Ada Lovelace\n");
    child_process program(folder.options({{}, "2027-01-10 09:30:00", "UTC", bus.address()}));
    ASSERT_TRUE(wait_until([&] { return notify_calls().size() == 1; }));
    ASSERT_TRUE(wait_until([&] { return folder.record_bytes() == "2027-01-10 0 Ada Lovelace\n"; }, 30s));
    EXPECT_EQ(program.stderr_bytes(), unanswered);
    // The next look gives only what is new.
    folder.replace_data("10.01.1990 Ada Lovelace\n11.01.1977 Bruno Ricci\n");
    ASSERT_TRUE(wait_until([&] { return notify_calls().size() == 2; }));
    EXPECT_EQ(notify_calls(),
              (std::vector<std::string>{"Notify Sunday 10 January", "Notify Monday 11 January"}));
    // A signal ends it while the call waits for its answer.
    ASSERT_TRUE(program.send_signal(SIGTERM));
    EXPECT_EQ(program.wait_for_exit(5s), exited(0));
    EXPECT_EQ(program.stderr_bytes(), unanswered);
}

// Logged out the moment the notice went: the answer that comes soon after is
// still recorded, and the next start gives nothing again.
TEST_F(fake_server, an_answer_that_comes_after_sigterm_is_recorded)
{
    start_server("answers_notify_late");
    folder.write_data("10.01.1990 Ada Lovelace\n");
    const program_options options = folder.options({{}, "2027-01-10 09:30:00", "UTC", bus.address()});
    auto program = std::make_unique<child_process>(options);
    ASSERT_TRUE(wait_until([&] { return notify_calls().size() == 1; }));
    ASSERT_TRUE(program->send_signal(SIGTERM));
    EXPECT_EQ(program->wait_for_exit(5s), exited(0));
    EXPECT_EQ(program->stderr_bytes(), "");
    EXPECT_EQ(folder.record_bytes(), "2027-01-10 0 Ada Lovelace\n");
    const finished_run again =
        run_to_end(folder.options({{"-1"}, "2027-01-10 09:30:00", "UTC", bus.address()}), 30s);
    EXPECT_EQ(again.status, exited(0));
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(notify_calls().size(), 1u);
}

TEST_F(fake_server, capabilities_that_cannot_be_read_give_the_plain_body)
{
    start_server("capabilities_string");
    folder.write_data("10.01.1990 Ada Lovelace\n10.01.1992 \"Tom & Jerry <3\"\n");
    const finished_run run =
        run_to_end(folder.options({{"-1"}, "2027-01-10 09:00:00", "UTC", bus.address()}));
    EXPECT_EQ(run.status, exited(0));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(notify_calls(),
              std::vector<std::string>{"Notify Tom & Jerry <3 turns 35 today\\nAda Lovelace turns 37 today"});
    EXPECT_EQ(folder.record_bytes(), "2027-01-10 0 Ada Lovelace\n2027-01-10 0 Tom & Jerry <3\n");
}

// --- A bus that never answers, or is not there ----------------------------------------------

// A socket that takes connections (the kernel's backlog) and never says a word.
class silent_socket {
public:
    explicit silent_socket(const std::filesystem::path &path)
    {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(fd, 16) != 0)
            throw std::runtime_error("cannot make the silent socket");
    }
    ~silent_socket()
    {
        close(fd);
    }
    // True once a client has connected.
    bool has_a_client() const
    {
        pollfd wait{fd, POLLIN, 0};
        return poll(&wait, 1, 0) == 1;
    }

private:
    int fd = -1;
};

TEST(silent_bus, once_gives_up_after_a_few_seconds_and_leaves_the_record_free)
{
    const notify_folder folder;
    folder.write_data("10.01.1990 Ada Lovelace\n");
    const std::filesystem::path path = folder.dir().file("silent.sock");
    const silent_socket bus(path);
    child_process once(folder.options({{"-1"}, "2027-01-10 09:00:00", "UTC", "unix:path=" + path.string()}));
    ASSERT_TRUE(wait_until([&] { return bus.has_a_client(); }));
    // While it waits for the bus, another program may take the record.
    std::filesystem::create_directories(folder.record().parent_path());
    const int lock = open((folder.record().string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    EXPECT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    close(lock);
    EXPECT_EQ(once.wait_for_exit(15s), exited(1));
    EXPECT_EQ(once.stderr_bytes(), "tarnel-notify: no session bus at unix:path=" + path.string() +
                                       ": it did not answer within 5 seconds\n");
    EXPECT_FALSE(std::filesystem::exists(folder.record()));
}

TEST(silent_bus, sigterm_ends_the_running_program_while_it_waits)
{
    const notify_folder folder;
    folder.write_data("10.01.1990 Ada Lovelace\n");
    const std::filesystem::path path = folder.dir().file("silent.sock");
    const silent_socket bus(path);
    child_process program(folder.options({{}, "2027-01-10 09:00:00", "UTC", "unix:path=" + path.string()}));
    ASSERT_TRUE(wait_until([&] { return bus.has_a_client(); }));
    ASSERT_TRUE(program.send_signal(SIGTERM));
    EXPECT_EQ(program.wait_for_exit(3s), exited(0));
    EXPECT_EQ(program.stderr_bytes(), "");
}

TEST(refused_bus, a_tcp_address_that_refuses_says_there_is_no_bus)
{
    const notify_folder folder;
    folder.write_data("10.01.1990 Ada Lovelace\n");
    // Port 1 on the loopback: nobody listens there.
    const std::string address = "tcp:host=127.0.0.1,port=1";
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-1"}, std::vector<std::string>{}}) {
        const finished_run run = run_to_end(folder.options({args, "2027-01-10 09:00:00", "UTC", address}));
        EXPECT_EQ(run.status, exited(1));
        EXPECT_EQ(run.err, "tarnel-notify: no session bus at " + address + ": the connection failed\n");
    }
}

// --- Standard error gone -------------------------------------------------------------------

// Standard error is a pipe whose reader ends after the first byte; the
// program's pid and, at its end, its status come on the shell's standard output.
TEST(standard_error_gone, the_running_program_goes_on)
{
    session_bus bus;
    const notify_folder folder;
    program_options options = folder.options({{}, "2027-01-10 09:30:00", "UTC", bus.address()});
    options.args.insert(options.args.begin(),
                        {"-c",
                         "exec 3>&1; { \"$0\" \"$@\" 2>&1 >/dev/null 3>&- & echo \"pid $!\" >&3; wait $!; "
                         "echo \"status $?\" >&3; } | { head -c 1 >/dev/null; exec 0<&-; echo gone >&3; }",
                         options.program});
    options.program = "/bin/sh";
    child_process shell(options);
    // The first message (no data file) reached the reader; it has gone since.
    ASSERT_TRUE(shell.wait_for_output(output_stream::standard_output, "gone\n"));
    // Now something to say: no server for the notice that is due.
    const bus_monitor monitor(bus);
    folder.replace_data("10.01.1990 Ada Lovelace\n");
    ASSERT_TRUE(wait_until([&] { return monitor.seen("GetCapabilities"); }));
    const notification_server server(bus);
    ASSERT_TRUE(wait_until([&] { return !folder.record_bytes().empty(); }, 20s)) << shell.stdout_bytes();
    const std::string out = shell.stdout_bytes();
    const std::size_t pid_at = out.find("pid ");
    ASSERT_NE(pid_at, std::string::npos);
    ASSERT_EQ(kill(std::stoi(out.substr(pid_at + 4)), SIGTERM), 0);
    ASSERT_TRUE(shell.wait_for_output(output_stream::standard_output, "status "));
    EXPECT_TRUE(shell.stdout_bytes().ends_with("status 0\n")) << shell.stdout_bytes();
}

}  // namespace
