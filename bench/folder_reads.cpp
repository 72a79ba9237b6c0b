// SPDX-License-Identifier: GPL-2.0-or-later
// Counts the times a folder is read (opened and closed unchanged, as each
// pass of tarnel-import --watch reads it) and keeps the count in a file:
//
//   folder_reads FOLDER COUNT_FILE
//
// for bench/watch_quiet.sh, which ends it by SIGTERM.
#include <cstdio>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: folder_reads FOLDER COUNT_FILE\n");
        return 2;
    }
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0 || inotify_add_watch(fd, argv[1], IN_CLOSE_NOWRITE | IN_ONLYDIR) < 0) {
        std::perror(argv[1]);
        return 1;
    }
    const std::string file = argv[2], fresh = file + ".new";
    long reads = 0;
    for (;;) {
        // Renamed into place, so that a reader never finds it empty.
        FILE *count = std::fopen(fresh.c_str(), "w");
        if (!count || std::fprintf(count, "%ld\n", reads) < 0 || std::fclose(count) != 0 ||
            std::rename(fresh.c_str(), file.c_str()) != 0)
            return 1;
        alignas(inotify_event) char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return 1;
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            reads += event->len == 0 ? 1 : 0;  // the folder itself, not an entry of it
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}
