// SPDX-License-Identifier: GPL-2.0-or-later
// tarnel-import --watch ends with the X session it was started in: the X
// display it was started on closes, and the watch ends with status 1 and one
// line. Without a display it is tied to nothing and keeps running.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/descriptor.h"
#include "harness/x_harness.h"
#include "import_support.h"
#include "live_tiles.h"

using namespace harness;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

bool holds(const std::string &file, const std::string &text)
{
    return read_file(file).find(text) != std::string::npos;
}

class watching_a_session : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir.file("run"));
        fs::permissions(dir.file("run"), fs::perms::owner_all);
        dir.write_file("Contacts/ann.vcf", live_tiles::card("Ann", "1980-01-02"));
        fs::create_directories(dir.file("out"));
        out = dir.file("out/data").string();
    }

    // A watcher of ~/Contacts with DISPLAY as given (unset when empty), once
    // its first pass is told.
    child_process &start_watcher(const std::optional<std::string> &display,
                                 const std::string &said_first = "")
    {
        program_options options(TARNEL_IMPORT_BINARY,
                                {"--watch", "-n", dir.file("Contacts").string(), "-o", out}, dir.path());
        options.display = display;
        options.faketime = faketime_start_at("2026-12-18 21:04:05");
        options.env = {{"XDG_RUNTIME_DIR", dir.file("run").string()}};
        watchers.push_back(std::make_unique<child_process>(options));
        child_process &watcher = *watchers.back();
        EXPECT_TRUE(wait_until([&] {
            return without_times(watcher.stderr_bytes()) == said_first + first_pass;
        })) << watcher.stderr_bytes();
        return watcher;
    }

    temp_dir dir;
    std::string out;
    const std::string first_pass = "tarnel-import: T: 1 card read, 1 birthday written, 0 cards skipped\n";
    std::vector<std::unique_ptr<child_process>> watchers;  // ended by their ids
};

// The session's server ends, as it does after the window manager at a logout.
TEST_F(watching_a_session, the_watch_ends_with_the_x_display_it_was_started_on)
{
    auto server = std::make_unique<xvfb_server>();
    child_process &watcher = start_watcher(server->display_name());
    EXPECT_TRUE(watcher.running());
    server.reset();  // ended by its pid
    EXPECT_EQ(watcher.wait_for_exit(10s), exited(1));
    EXPECT_EQ(without_times(watcher.stderr_bytes()), first_pass + "tarnel-import: T: the X display closed\n");
    EXPECT_EQ(watcher.stdout_bytes(), "");

    // Its lock went with it: the next session's watcher keeps the file.
    xvfb_server next;
    fs::remove(out);
    child_process &following = start_watcher(next.display_name());
    dir.write_file("Contacts/bob.vcf", live_tiles::card("Bob", "1990-05-06"));
    EXPECT_TRUE(wait_until([&] { return holds(out, "Bob"); })) << following.stderr_bytes();
    EXPECT_TRUE(following.running());
}

// A display's socket that takes connections and never answers, in the
// abstract namespace where Xlib looks first: nothing is left in /tmp.
struct silent_display {
    silent_display()
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const int number = 59100 + getpid() % 500;
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        std::memcpy(address.sun_path + 1, path.data(), path.size());
        if (bind(socket_fd.get(), reinterpret_cast<const sockaddr *>(&address),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size())) == 0 &&
            listen(socket_fd.get(), 4) == 0)
            name = ":" + std::to_string(number);
    }
    descriptor socket_fd{socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::string name;  // empty when it could not be made
};

// Untied: DISPLAY unset, as under the user unit, naming a display that cannot
// be opened, or one that never answers. An X server that ends is nothing to it.
TEST_F(watching_a_session, without_a_display_it_is_tied_to_none)
{
    const silent_display silent;
    ASSERT_FALSE(silent.name.empty()) << std::strerror(errno);
    struct untied {
        std::optional<std::string> display;
        std::string said_first;  // before the first pass
    };
    const untied cases[] = {
        {std::nullopt, ""},
        // Port 6000 + 59000 is past the last port, and no socket has that number.
        {":59000", ""},
        {silent.name, "tarnel-import: T: the X display " + silent.name +
                          " did not answer within 5 s, so the watch does not end with it\n"},
    };
    for (const untied &each : cases) {
        SCOPED_TRACE(each.display.value_or("unset"));
        fs::remove(out);
        fs::remove(dir.file("Contacts/bob.vcf"));
        auto unrelated = std::make_unique<xvfb_server>();
        child_process &watcher = start_watcher(each.display, each.said_first);
        unrelated.reset();
        // Still there, and still at work.
        dir.write_file("Contacts/bob.vcf", live_tiles::card("Bob", "1990-05-06"));
        const std::string second_pass =
            "tarnel-import: T: 2 cards read, 2 birthdays written, 0 cards skipped\n";
        EXPECT_TRUE(wait_until([&] {
            return without_times(watcher.stderr_bytes()) == each.said_first + first_pass + second_pass;
        })) << watcher.stderr_bytes();
        EXPECT_TRUE(holds(out, "Bob"));
        EXPECT_TRUE(watcher.running());
        ASSERT_TRUE(watcher.send_signal(SIGTERM));
        EXPECT_EQ(watcher.wait_for_exit(), killed_by(SIGTERM));
    }
}

}  // namespace
