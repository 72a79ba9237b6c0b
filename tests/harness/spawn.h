// SPDX-License-Identifier: GPL-2.0-or-later
// Starting a program with its standard streams on descriptors of our choosing.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace harness {

struct spawn_request {
    std::vector<std::string> argv;  // argv[0] names the program
    // "NAME=value" entries; when empty, ours is inherited and argv[0] looked up in PATH.
    std::optional<std::vector<std::string>> env;
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    int keep_open_fd = -1;  // one more descriptor the program keeps, at the same number
    // Signals the program starts with blocked, as a launcher may leave them; none when empty.
    std::vector<int> blocked_signals{};
};

struct spawned {
    pid_t pid = -1;
    // The errno of a failed exec, after which the child exits 127 (not reaped); 0 once it runs.
    int exec_error = 0;
};

// Forks and returns once the exec has happened or failed. The child starts with
// only blocked_signals blocked and is killed when the test process dies. The
// caller still owns and closes its descriptors.
spawned spawn(const spawn_request &request);

}  // namespace harness
