// SPDX-License-Identifier: GPL-2.0-or-later
// Loading the data file through the whole program: which file is read, what
// is reported for it, and that the dock is mapped before the file is read.
// Exit status and every byte of standard output and standard error are checked.
#include "data_file_messages.h"
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "harness/another_user.h"
#include "harness/x_harness.h"

using namespace harness;

namespace {

const std::string no_birthdays = "No birthdays could be loaded, exiting.\n";
const std::string today = "2026-03-04 10:00:00";

// Sits between the program and the server on a TCP display of its own and keeps
// every byte the program sends. The server drops the last requests of a client
// that hangs up before they are read, so when the program maps its tile and ends
// at once, only the program's side of the connection shows that it mapped it.
class request_recorder {
public:
    explicit request_recorder(int server_number)
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0)
            throw std::system_error(errno, std::generic_category(), "socket");
        for (int tries = 0, n = 1000 + getpid() % 1000; tries < 1000 && number < 0;
             ++tries, n = 1000 + (n + 1) % 1000) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(6000 + n));
            if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
                number = n;
        }
        if (number < 0 || listen(listener, 1) != 0)
            throw std::runtime_error("no free display port for the recorder");
        server_socket = "/tmp/.X11-unix/X" + std::to_string(server_number);
        worker = std::thread([this] { relay(); });
    }
    ~request_recorder()
    {
        stopping = true;
        worker.join();
        close(listener);
    }
    request_recorder(const request_recorder &) = delete;
    request_recorder &operator=(const request_recorder &) = delete;

    std::string display_name() const
    {
        return "127.0.0.1:" + std::to_string(number);
    }
    // True once the program's connection has ended and all it sent is kept.
    bool wait_for_hang_up()
    {
        return wait_until([&] { return hung_up.load(); });
    }
    std::string sent_bytes()
    {
        std::lock_guard lock(guard);
        return sent;
    }

private:
    void relay()
    {
        int program = -1;
        while (!stopping && program < 0) {
            pollfd ready{listener, POLLIN, 0};
            if (poll(&ready, 1, 20) > 0)
                program = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (program < 0)
            return;
        int server = connect_to_server();
        if (server < 0) {
            // The program then fails to open the display, which the test reports.
            close(program);
            hung_up = true;
            return;
        }
        char buffer[65536];
        bool program_open = true;
        while (!stopping && program_open) {
            pollfd fds[2] = {{program, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(fds, 2, 20) <= 0)
                continue;
            if (fds[0].revents) {
                const ssize_t n = recv(program, buffer, sizeof buffer, 0);
                if (n < 0 && errno == EINTR)
                    continue;
                // End of file or a reset: the program is gone, and everything it sent was read first.
                program_open = n > 0;
                if (n > 0) {
                    std::lock_guard lock(guard);
                    sent.append(buffer, static_cast<std::size_t>(n));
                }
                if (n > 0 && server >= 0)
                    send_all(server, buffer, static_cast<std::size_t>(n));
            }
            if (server >= 0 && fds[1].revents) {
                const ssize_t n = recv(server, buffer, sizeof buffer, 0);
                if (n > 0)
                    send_all(program, buffer, static_cast<std::size_t>(n));
                else if (n == 0 || errno != EINTR) {
                    close(server);
                    server = -1;
                }
            }
        }
        close(program);
        if (server >= 0)
            close(server);
        hung_up = true;
    }

    // Xvfb listens on an abstract socket too, which, unlike the file, another
    // server's cleanup of the same display number cannot remove.
    int connect_to_server() const
    {
        for (bool abstract : {true, false}) {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::size_t skip = abstract ? 1 : 0;
            server_socket.copy(address.sun_path + skip, sizeof address.sun_path - 1 - skip);
            const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + skip +
                                                     server_socket.size() + (abstract ? 0 : 1));
            if (connect(fd, reinterpret_cast<sockaddr *>(&address), size) == 0)
                return fd;
            close(fd);
        }
        return -1;
    }

    static void send_all(int fd, const char *bytes, std::size_t size)
    {
        while (size > 0) {
            const ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            bytes += n;
            size -= static_cast<std::size_t>(n);
        }
    }

    int listener = -1;
    int number = -1;
    std::string server_socket;
    std::thread worker;
    std::atomic<bool> stopping{false};
    std::atomic<bool> hung_up{false};
    std::mutex guard;
    std::string sent;
};

// What a client's byte stream did to windows: the top-level windows it
// created and which of them it asked to map.
struct window_requests {
    std::vector<uint32_t> created_top_level;
    std::vector<uint32_t> mapped_top_level;
    int map_requests = 0;  // MapWindow and MapSubwindows, on any window
};

window_requests read_window_requests(const std::string &stream, uint32_t root)
{
    window_requests result;
    if (stream.size() < 12)
        return result;
    const bool little = stream[0] == 'l';
    const auto byte = [&](std::size_t at) {
        return static_cast<uint32_t>(static_cast<unsigned char>(stream[at]));
    };
    const auto card16 = [&](std::size_t at) {
        return little ? byte(at) | byte(at + 1) << 8 : byte(at) << 8 | byte(at + 1);
    };
    const auto card32 = [&](std::size_t at) {
        return little ? card16(at) | card16(at + 2) << 16 : card16(at) << 16 | card16(at + 2);
    };
    const auto padded = [](std::size_t n) { return (n + 3) / 4 * 4; };
    constexpr int create_window = 1, map_window = 8, map_subwindows = 9;

    // The connection setup, then one request after another.
    std::size_t at = 12 + padded(card16(6)) + padded(card16(8));
    while (at + 4 <= stream.size()) {
        std::size_t length = card16(at + 2) * std::size_t{4};
        if (length == 0 && at + 8 <= stream.size())
            length = card32(at + 4) * std::size_t{4};  // a big request
        if (length < 4 || at + length > stream.size())
            break;
        const int opcode = static_cast<int>(byte(at));
        if (opcode == create_window && length >= 12 && card32(at + 8) == root)
            result.created_top_level.push_back(card32(at + 4));
        if (opcode == map_window || opcode == map_subwindows)
            ++result.map_requests;
        if (opcode == map_window &&
            std::ranges::find(result.created_top_level, card32(at + 4)) != result.created_top_level.end())
            result.mapped_top_level.push_back(card32(at + 4));
        at += length;
    }
    return result;
}

class data_loading_test : public testing::Test {
protected:
    program_options options(std::vector<std::string> args) const
    {
        program_options o(TARNEL_BINARY, std::move(args), dir.path());
        o.display = server.display_name();
        o.home = dir.path().string();
        o.faketime = faketime_start_at(today);
        return o;
    }

    // Runs the program to its end, through a recorder, and checks how it ended
    // and whether it had mapped its tile by then.
    void expect_end(program_options o, const exit_status &status, const std::string &out,
                    const std::string &err, bool dock_mapped) const
    {
        request_recorder recorder(server.display_number());
        o.display = recorder.display_name();
        child_process program(o);
        EXPECT_EQ(program.wait_for_exit(), status);
        EXPECT_EQ(program.stdout_bytes(), out);
        EXPECT_EQ(program.stderr_bytes(), err);
        ASSERT_TRUE(recorder.wait_for_hang_up());
        x_client x(server.display_name());
        const auto windows = read_window_requests(recorder.sent_bytes(),
                                                  static_cast<uint32_t>(DefaultRootWindow(x.display())));
        EXPECT_FALSE(windows.created_top_level.empty()) << "the program made its tile";
        if (dock_mapped) {
            EXPECT_FALSE(windows.mapped_top_level.empty())
                << "the dock is mapped before the data file is read";
        } else {
            EXPECT_EQ(windows.map_requests, 0) << "the dock is never shown";
        }
    }

    // The program loads the file, says so on standard output and keeps its tile up.
    void expect_loaded_and_running(const program_options &o, const std::string &out,
                                   const std::string &err) const
    {
        child_process program(o);
        ASSERT_TRUE(program.wait_for_output(output_stream::standard_output, out))
            << "standard output: " << program.stdout_bytes()
            << "\nstandard error: " << program.stderr_bytes();
        EXPECT_EQ(program.stdout_bytes(), out);
        EXPECT_EQ(program.stderr_bytes(), err);
        EXPECT_TRUE(program.running());
    }

    xvfb_server server;
    temp_dir dir;
};

TEST_F(data_loading_test, the_default_file_is_under_the_password_databases_home_not_home)
{
    const passwd *user = getpwuid(geteuid());
    ASSERT_NE(user, nullptr);
    const std::string expected = std::string(user->pw_dir) + "/.tarnel/data";
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(expected, error)))
        GTEST_SKIP() << expected << " exists on this machine, so its not being loaded cannot be shown";
    // $HOME names a folder with a good data file, which must not be read.
    const auto in_home = dir.write_file(".tarnel/data", "24.12.1990 Anna\n");
    ASSERT_NE(std::filesystem::path(user->pw_dir), dir.path());

    expect_end(options({}), exited(1), "", "Couldn't open datafile: " + expected + "\n", true);
    expect_end(options({"-t", "-b"}), exited(1), "", "Couldn't open datafile: " + expected + "\n", true);
    expect_loaded_and_running(options({"-f", in_home.string()}), "Loaded 1 birthdays\n", "");
}

TEST_F(data_loading_test, a_file_without_birthdays_ends_with_status_0_after_the_dock_was_mapped)
{
    struct empty_case {
        const char *name;
        std::string content;
        std::string err;
    };
    const std::vector<empty_case> cases{
        {"empty", "", ""},
        {"comments only", "# friends\n\t  # indented\n#\n# no line feed at the end", ""},
        {"every line rejected",
         "\n"                          // 1
         "   \t\n"                     // 2
         "begin:vcard\n"               // 3: a plain file, not a vCard one
         "Anna 24.12.1990\n"           // 4
         "31.04.1990 April\n"          // 5
         "05.03.2026 Tomorrow\n"       // 6: a day after today
         "01.04.2026 Next month\n"     // 7
         "04.03.2027 Next year\n"      // 8
         "29.02.1900 Not leap\n"       // 9
         "24.12\n"                     // 10
         "01.01.2000\n"                // 11
         "01.01.2000   \t\r\n"         // 12
         "01.01.2000 \"\" Anna\n"      // 13
         "# a comment still counts\n"  // 14
         "x",                          // 15
         not_a_number(1) + not_a_number(2) + not_a_number(3) + not_a_number(4) + invalid_date(5) +
             invalid_date(6) + invalid_date(7) + invalid_date(8) + invalid_date(9) + invalid_date(10) +
             no_name(11) + no_name(12) + no_name(13) + not_a_number(15)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir.write_file("data", c.content);
        expect_end(options({"-f", file.string()}), exited(0), no_birthdays, c.err, true);
    }
}

TEST_F(data_loading_test, an_unreadable_file_is_reported_after_the_dock_was_mapped)
{
    const auto file = dir.write_file("data", "24.12.1990 Anna\n");
    std::filesystem::permissions(file, std::filesystem::perms::none);
    // Root reads every file: as root, the program runs as nobody, from a copy it can reach.
    program_options o = options({"-f", file.string()});
    const program_copy_for_others program(TARNEL_BINARY);
    run_as_nobody(o, program, dir.path());
    expect_end(o, exited(1), "", "Couldn't open datafile: " + file.string() + "\n", true);
}

TEST_F(data_loading_test, running_out_of_memory_while_loading_ends_with_status_1_and_one_message)
{
#ifdef TARNEL_SANITIZE
    GTEST_SKIP()
        << "under a data size limit the sanitized program cannot even load its libraries "
           "(ASan's shadow memory counts against the limit), and ASan reports a failed allocation itself";
#endif
    // 200000 birthdays need some 14 MB for their entries; the process gets 8 MB of data.
    std::string content;
    for (int i = 0; i < 200000; ++i)
        content += "24.12.1990 Anna Berg\n";
    const auto file = dir.write_file("data", content);
    program_options o("/bin/sh",
                      {"-c", "ulimit -d 8192 && exec \"$0\" \"$@\"", TARNEL_BINARY, "-f", file.string()},
                      dir.path());
    o.display = server.display_name();
    o.home = dir.path().string();
    expect_end(o, exited(1), "", "Couldn't allocate memory\n", true);
}

// Standard output is a file here, not a terminal: the report arrives at once all the same.
TEST_F(data_loading_test, a_good_file_is_reported_at_once_and_the_program_stays_up)
{
    const auto file = dir.write_file("data",
                                     "# friends\n"                    // 1
                                     "24.12.1990 Anna Berg\n"         // 2
                                     "04.03.2026 \"Born Today\"\n"    // 3: today is valid
                                     "05.03.2026 Tomorrow\n"          // 4
                                     "\n"                             // 5
                                     "  Carl 01.01.1980\n"            // 6
                                     "29.02.1900 Not leap\n"          // 7
                                     "01.01.2000\n"                   // 8
                                     "29.02.2000 Leap Day\r\n"        // 9
                                     "   07.07.0 Year nought\n"       // 10
                                     "31.12.2025 Last year\n"         // 11
                                     "01.03.2026 Earlier this month"  // 12, no line feed
    );
    expect_loaded_and_running(options({"-f", file.string()}), "Loaded 6 birthdays\n",
                              invalid_date(4) + not_a_number(5) + not_a_number(6) + invalid_date(7) +
                                  no_name(8));
}

TEST_F(data_loading_test, a_bad_background_colour_ends_the_program_before_the_dock_is_shown)
{
    const auto good = dir.write_file("data", "24.12.1990 Anna\n").string();
    const std::string parse_error = "Couldn't parse \"nosuchcolour\"\n";
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"-B", "nosuchcolour", "-f", good},
             {"-t", "--bgcolor=nosuchcolour", "-f", good},
             {"-B", "red", "-B", "nosuchcolour", "-f", good},
             {"-B", "nosuchcolour"},  // before the default file is even looked for
         }) {
        SCOPED_TRACE(testing::PrintToString(args));
        expect_end(options(args), exited(1), "", parse_error, false);
    }
    // The last -B counts.
    expect_loaded_and_running(options({"-B", "nosuchcolour", "-B", "#203040", "-f", good}),
                              "Loaded 1 birthdays\n", "");
}

// The font colour is first used to draw the rows, after the file is loaded.
TEST_F(data_loading_test, a_bad_font_colour_ends_the_program_after_the_load)
{
    const auto good = dir.write_file("data", "24.12.1990 Anna\n").string();
    for (const char *style : {"-b", "-t"}) {
        SCOPED_TRACE(style);
        expect_end(options({style, "-F", "nosuchcolour", "-f", good}), exited(1), "Loaded 1 birthdays\n",
                   "Couldn't parse \"nosuchcolour\"\n", true);
    }
}

}  // namespace
