// The one way the program gives up: a fixed message on standard error, status 1.
#pragma once

// Prints the printf-style message on standard error and ends the process with status 1.
[[noreturn]] void fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes a report line on standard output and flushes it at once, so that a
// reader on a pipe sees it while the dock keeps running.
void report(const char *format, ...) __attribute__((format(printf, 1, 2)));
