// SPDX-License-Identifier: GPL-2.0-or-later
// Output of the code under test, caught at the file descriptor.
#pragma once

#include <functional>
#include <string>

// Runs `run` with descriptor fd (1 or 2) going into memory and returns what
// was written there, byte for byte.
std::string capture_output(int fd, const std::function<void()> &run);
