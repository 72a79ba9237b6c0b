// SPDX-License-Identifier: GPL-2.0-or-later
// SIGHUP, SIGALRM and SIGCHLD: recorded by the handler, serviced by the loop.
#pragma once

#include <csignal>

extern volatile sig_atomic_t hangup_pending;
extern volatile sig_atomic_t alarm_pending;
extern volatile sig_atomic_t child_pending;
// Even: the next blink tick draws in the highlight colour; odd: the font colour.
extern int blink_phase;

// Only stores 1 into the signal's flag; safe to run anywhere.
void handle_signal(int signal_number);

// Installs handle_signal for SIGHUP, SIGALRM and SIGCHLD; false after the first
// failure, with its message written.
bool install_signal_handlers();

// Does the work of every signal recorded since the last pass.
void service_signals();

// The blink timer: 250 ms ticks of the real-time interval timer.
void start_blinking();
void stop_blinking();
bool blink_timer_armed();
