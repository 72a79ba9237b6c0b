// SPDX-License-Identifier: GPL-2.0-or-later
// Counts the inotify events of one folder that a test cares about: the
// watcher's passes show in what they do to the folders they read.
#pragma once

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <utility>

class folder_events {
public:
    folder_events(const std::filesystem::path &folder, std::uint32_t mask,
                  std::function<bool(const inotify_event &)> which)
        : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), counts(std::move(which))
    {
        inotify_add_watch(fd, folder.c_str(), mask);
    }
    ~folder_events()
    {
        close(fd);
    }
    folder_events(const folder_events &) = delete;
    folder_events &operator=(const folder_events &) = delete;

    // The events counted so far.
    int count()
    {
        alignas(inotify_event) char buffer[4096];
        ssize_t got;
        while ((got = read(fd, buffer, sizeof buffer)) > 0)
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                seen += counts(*event) ? 1 : 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return seen;
    }

private:
    int fd;
    std::function<bool(const inotify_event &)> counts;
    int seen = 0;
};

// The inodes of the folders a process watches now, as its inotify
// descriptor's fdinfo lists them ("inotify wd:1 ino:1a2b sdev:...").
inline std::multiset<ino_t> watched_inodes(pid_t pid)
{
    std::multiset<ino_t> inodes;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(fds, error)) {
        std::error_code link_error;
        if (std::filesystem::read_symlink(entry.path(), link_error).string() != "anon_inode:inotify")
            continue;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + entry.path().filename().string());
        std::string line;
        while (std::getline(info, line)) {
            const std::size_t at = line.find(" ino:");
            if (line.starts_with("inotify ") && at != std::string::npos)
                inodes.insert(static_cast<ino_t>(std::stoull(line.substr(at + 5), nullptr, 16)));
        }
    }
    return inodes;
}

inline ino_t inode_of(const std::filesystem::path &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// How many times the process has slept and been woken so far: its voluntary
// context switches, as /proc/PID/status counts them.
inline long wakeups_of(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("voluntary_ctxt_switches:"))
            return std::stol(line.substr(24));
    return -1;
}
