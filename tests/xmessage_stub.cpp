// SPDX-License-Identifier: GPL-2.0-or-later
// Stands in for xmessage in the tests: records its arguments, then exits 0.
//
// TARNEL_STUB_LOG names the log (framing in harness/stub_log.h). While the file
// named by TARNEL_STUB_HOLD exists the stub stays open, like a message window
// nobody has closed yet.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char **argv)
{
    std::string record = "call " + std::to_string(getpid()) + " " + std::to_string(argc - 1) + "\n";
    for (int i = 1; i < argc; ++i) {
        size_t length = std::strlen(argv[i]);
        record += std::to_string(length) + "\n";
        record.append(argv[i], length);
        record += "\n";
    }

    if (const char *log = std::getenv("TARNEL_STUB_LOG")) {
        int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // Several message windows may start at once: one locked write each.
            flock(fd, LOCK_EX);
            const char *bytes = record.data();
            size_t left = record.size();
            while (left > 0) {
                ssize_t written = write(fd, bytes, left);
                if (written < 0 && errno == EINTR)
                    continue;
                if (written <= 0)
                    break;
                bytes += written;
                left -= static_cast<size_t>(written);
            }
            close(fd);
        }
    }

    if (const char *hold = std::getenv("TARNEL_STUB_HOLD")) {
        // Bounded, so a test that forgets its hold file leaves nothing behind for long.
        auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (access(hold, F_OK) == 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}
