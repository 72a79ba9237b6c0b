// SPDX-License-Identifier: GPL-2.0-or-later
// Counts the inotify events of one folder that a test cares about: the
// watcher's passes show in what they do to the folders they read.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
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
