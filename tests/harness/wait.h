// SPDX-License-Identifier: GPL-2.0-or-later
// Waiting on a condition with a deadline: the only way tests wait.
#pragma once

#include <chrono>
#include <functional>

namespace harness {

using namespace std::chrono_literals;

// Generous enough for a loaded machine running the suite in parallel.
inline constexpr std::chrono::milliseconds default_timeout = 10s;

// Polls condition every poll_interval until it holds (true) or timeout passes
// (false). The condition is checked once more at the deadline.
bool wait_until(const std::function<bool()> &condition, std::chrono::milliseconds timeout = default_timeout,
                std::chrono::milliseconds poll_interval = 5ms);

}  // namespace harness
