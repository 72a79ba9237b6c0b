// SPDX-License-Identifier: GPL-2.0-or-later
// Paths as a running process sees them: from its own root and working folder
// (/proc/PID/root and /proc/PID/cwd), so that a process in another mount
// namespace or under chroot is asked about its own files, its links included.
#pragma once

#include "base/descriptor.h"

#include <sys/types.h>

#include <cstddef>

#include <optional>
#include <string>

struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const file_identity &) const = default;
};

// What is left to read from `fd`, whole; none when reading fails or it holds
// more than `limit` bytes, which are then not kept.
std::optional<std::string> read_at_most(int fd, std::size_t limit);

// The file a path leads to from our own folder, links followed; none when it
// cannot be looked at.
std::optional<file_identity> identity_of(const std::string &path);

// The root and the working folder of one process, held open.
struct process_world {
    explicit process_world(int process_dir);  // the process's folder in /proc
    descriptor root;                          // -1 when it cannot be looked into
    descriptor cwd;
};

// The file `path` leads to for that process: walked one name at a time from its
// root (absolute) or its working folder (relative), an absolute link from its
// root, and ".." never above its root. None when the walk fails anywhere.
std::optional<file_identity> identity_in(const process_world &world, const std::string &path);

// The home folder of `user` in the process's password database: ours when its
// root is our root, else the passwd file of its world. None when not found.
std::optional<std::string> home_in(const process_world &world, uid_t user);
