// SPDX-License-Identifier: GPL-2.0-or-later
// The signals that end tarnel-import, and the temporary files they must not
// leave behind: while a guard lives, such a signal first calls the guard's
// cleanup, then ends the process as it would have, with the same status.
#pragma once

#include <array>
#include <csignal>
#include <cstddef>

inline constexpr std::array<int, 4> ending_signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Installs the handler for as long as it lives; a signal the caller ignores
// (nohup) stays ignored. `cleanup` runs in the handler, so it may only make
// async-signal-safe calls. Guards nest: the handler calls the cleanups of all
// that live, the newest first.
class ending_signal_guard {
public:
    explicit ending_signal_guard(void (*cleanup)());
    ~ending_signal_guard();
    ending_signal_guard(const ending_signal_guard &) = delete;
    ending_signal_guard &operator=(const ending_signal_guard &) = delete;

private:
    std::array<struct sigaction, ending_signals.size()> previous{};
    bool installed = false;
};

// Holds the ending signals back while it lives, so that a cleanup never sees
// a name half set.
class ending_signals_held {
public:
    ending_signals_held();
    ~ending_signals_held();
    ending_signals_held(const ending_signals_held &) = delete;
    ending_signals_held &operator=(const ending_signals_held &) = delete;

private:
    sigset_t before;
};
