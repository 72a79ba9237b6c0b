// SPDX-License-Identifier: GPL-2.0-or-later
// Reading back the log of the xmessage stand-in (tests/xmessage_stub.cpp).
//
// Each run appends one record with a single write:
//   "call <pid> <argc>\n", then per argument "<byte count>\n<bytes>\n".
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace harness {

struct stub_invocation {
    pid_t pid = 0;
    std::vector<std::string> args;  // argv[1..], bytes as given
};

// The complete records so far; a record still being written is left out.
// Throws when the log is not in the stub's framing.
std::vector<stub_invocation> read_stub_invocations(const std::filesystem::path &log);
// Just the argument lists.
std::vector<std::vector<std::string>> read_stub_log(const std::filesystem::path &log);

}  // namespace harness
