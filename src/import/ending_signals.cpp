// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/ending_signals.h"

#include <atomic>

namespace {

// The cleanups of the guards that live, oldest first. A handful at most: one
// temporary output file, one copy of a book.
constexpr std::size_t most_guards = 8;
std::array<std::atomic<void (*)()>, most_guards> cleanups{};
// Slots below this count are in use: with 2 guards, the handler runs slot 1, then slot 0.
std::atomic<std::size_t> guards{0};

extern "C" void clean_up_and_end(int signal_number)
{
    for (std::size_t i = guards.load(); i-- > 0;)
        if (void (*cleanup)() = cleanups[i].load())
            cleanup();
    // The default action comes back first, or the raised signal would enter this handler again.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);  // delivered once the handler returns
}

}  // namespace

ending_signal_guard::ending_signal_guard(void (*cleanup)())
{
    const ending_signals_held held;
    const std::size_t slot = guards.load();
    // A ninth guard gets no slot; `installed` stays false, so its destructor leaves the others'
    // slots alone.
    if (slot >= most_guards)
        return;
    cleanups[slot].store(cleanup);
    guards.store(slot + 1);
    installed = true;
    struct sigaction action {};
    action.sa_handler = clean_up_and_end;
    sigemptyset(&action.sa_mask);
    // A second ending signal waits for the handler to return, so it cannot start the cleanups
    // again midway.
    for (int signal_number : ending_signals)
        sigaddset(&action.sa_mask, signal_number);
    for (std::size_t i = 0; i < ending_signals.size(); ++i) {
        sigaction(ending_signals[i], nullptr, &previous[i]);
        if (previous[i].sa_handler != SIG_IGN)
            sigaction(ending_signals[i], &action, nullptr);
    }
}

ending_signal_guard::~ending_signal_guard()
{
    if (!installed)
        return;
    const ending_signals_held held;
    for (std::size_t i = 0; i < ending_signals.size(); ++i)
        sigaction(ending_signals[i], &previous[i], nullptr);
    // Frees the newest slot, not a remembered one, so guards must be destroyed in reverse order of
    // construction.
    const std::size_t slot = guards.load() - 1;
    guards.store(slot);
    cleanups[slot].store(nullptr);
}

ending_signals_held::ending_signals_held()
{
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : ending_signals)
        sigaddset(&held, signal_number);
    sigprocmask(SIG_BLOCK, &held, &before);
}

ending_signals_held::~ending_signals_held()
{
    // Restores the saved mask instead of unblocking, so the end of an inner hold leaves an outer
    // one in force.
    sigprocmask(SIG_SETMASK, &before, nullptr);
}
