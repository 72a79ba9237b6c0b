// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/message.h"

#include "data/birthday_list.h"
#include "data/next_birthday.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

const char *month_name(int month)
{
    return month >= 1 && month <= 12 ? month_names[month] : "?";
}

// The loop keeps its signals blocked, and a parent may have ignored some:
// xmessage starts with every signal at its default action and none blocked.
void start_like_a_new_program()
{
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int number = 1; number < NSIG; ++number)
        sigaction(number, &default_action, nullptr);  // fails harmlessly for SIGKILL, SIGSTOP
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

void compose_birthday_message(char *text, std::size_t size, const birthday_entry &entry, int day, int month,
                              int year)
{
    const int days = days_until_birthday(day, month, entry.day, entry.month, year);
    const int age = age_at_next_birthday(day, month, entry.day, entry.month, entry.year, year);
    if (days == 0)
        std::snprintf(text, size, "%s\nhas a birthday today! The lucky person turned %d.", entry.name,
                      year - entry.year);
    else if (days == 1)
        std::snprintf(text, size, "%s\nhas a birthday in %d day on %s %d\nand will turn %d then.", entry.name,
                      1, month_name(entry.month), entry.day, age);
    else
        std::snprintf(text, size, "%s\nhas a birthday in %d days on %s %d\nand will turn %d then.",
                      entry.name, days, month_name(entry.month), entry.day, age);
}

void show_birthday_message(const birthday_entry &entry, int day, int month, int year)
{
    char text[1024];
    compose_birthday_message(text, sizeof text, entry, day, month, year);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("Couldn't fork()");
        std::exit(1);
    }
    if (child == 0) {
        start_like_a_new_program();
        execlp(xmessage_path, "xmessage", "-center", text, static_cast<char *>(nullptr));
        std::perror("Couldn't execute \"xmessage\"");
        // _exit: the parent's buffered output must not be written a second time.
        _exit(1);
    }
}
