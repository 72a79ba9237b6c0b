// SPDX-License-Identifier: GPL-2.0-or-later
#include "base/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

void fatal(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::exit(1);
}

void fatal_on_out_of_memory()
{
    // Called by operator new after malloc has failed; the message allocates nothing.
    std::set_new_handler([] { fatal("Couldn't allocate memory\n"); });
}

void report(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}
