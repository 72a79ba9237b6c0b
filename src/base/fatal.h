// SPDX-License-Identifier: GPL-2.0-or-later
// The one way the program gives up: a fixed message on standard error, status 1.
#pragma once

// Prints the printf-style message on standard error and ends the process with status 1.
[[noreturn]] void fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));

// From now on an allocation that fails anywhere, as a std::string's or a new
// expression's, ends the process with "Couldn't allocate memory\n" and status 1
// instead of an uncaught std::bad_alloc.
void fatal_on_out_of_memory();

// Writes a report line on standard output and flushes it at once, so that a
// reader on a pipe sees it while the dock keeps running.
void report(const char *format, ...) __attribute__((format(printf, 1, 2)));
