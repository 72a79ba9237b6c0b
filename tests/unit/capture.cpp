// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

// Points fd at a memory file while run executes, then restores it and returns the bytes written;
// if no memory file can be made, run still executes but the test fails.
std::string capture_output(int fd, const std::function<void()> &run)
{
    // A memory file: nothing lands on disk, and binary bytes come back intact.
    const int memory = memfd_create("captured", 0);
    if (memory < 0) {
        ADD_FAILURE() << "memfd_create: " << std::strerror(errno);
        run();
        return {};
    }
    std::fflush(nullptr);
    const int saved = dup(fd);
    dup2(memory, fd);
    run();
    // Buffered output must be flushed before fd is restored, or it would miss the capture.
    std::fflush(nullptr);
    dup2(saved, fd);
    close(saved);

    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (ssize_t got; (got = pread(memory, buffer, sizeof buffer, offset)) > 0; offset += got)
        text.append(buffer, static_cast<std::size_t>(got));
    close(memory);
    return text;
}
