// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/message.h"

#include "data/birthday_list.h"

#include <signal.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

const char *const month_names[13] = {
    nullptr, "January", "February",  "March",   "April",    "May",      "June",
    "July",  "August",  "September", "October", "November", "December",
};

namespace {

std::time_t local_midnight(int day, int month, int year)
{
    std::tm date{};
    date.tm_mday = day;
    date.tm_mon = month - 1;
    date.tm_year = year - 1900;
    date.tm_isdst = -1;  // the time library knows whether daylight saving applies
    return std::mktime(&date);
}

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

int days_until_birthday(int today_day, int today_month, int birth_day, int birth_month, int today_year)
{
    const bool passed = compare_day_month(today_day, today_month, birth_day, birth_month) == 1;
    const std::time_t today = local_midnight(today_day, today_month, today_year);
    const std::time_t birthday = local_midnight(birth_day, birth_month, today_year + (passed ? 1 : 0));
    // Rounded, so that a 23- or 25-hour day still counts as one.
    return static_cast<int>(std::lround(std::difftime(birthday, today) / 86400.0));
}

void compose_birthday_message(char *text, std::size_t size, const birthday_entry &entry, int day, int month,
                              int year)
{
    const int days = days_until_birthday(day, month, entry.day, entry.month, year);
    const int age = year - entry.year + (compare_day_month(day, month, entry.day, entry.month) == 1 ? 1 : 0);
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
