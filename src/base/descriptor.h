// SPDX-License-Identifier: GPL-2.0-or-later
// A file descriptor that is closed when its owner goes out of scope.
#pragma once

#include <unistd.h>

class descriptor {
public:
    explicit descriptor(int fd_) : fd(fd_)
    {}
    ~descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
    descriptor(const descriptor &) = delete;
    descriptor &operator=(const descriptor &) = delete;
    int get() const
    {
        return fd;
    }

private:
    int fd;
};
