// SPDX-License-Identifier: GPL-2.0-or-later
#include "harness/wait.h"

#include <thread>

namespace harness {

// Polls a condition against a steady clock, which changes of the system time do not move; the
// condition is tested before the deadline, so even a zero timeout checks it.
bool wait_until(const std::function<bool()> &condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds poll_interval)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(poll_interval);
    }
}

}  // namespace harness
