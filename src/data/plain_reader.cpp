#include "data/plain_reader.h"

#include "data/birthday_list.h"

#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr const char *blanks = " \t\r\n";

bool is_leap_year(std::int32_t year)
{
    return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

std::int32_t days_in_month(std::int32_t month, std::int32_t year)
{
    switch (month) {
    case 2:
        return is_leap_year(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
        return 30;
    default:
        return 31;
    }
}

// The name after the date token, as the line gives it: quoted up to the next
// double quote (or the end of the piece), unquoted up to the line end.
std::string name_after(const char *text)
{
    if (*text == '"') {
        const char *start = text + 1;
        const char *close = std::strchr(start, '"');
        return close ? std::string(start, close) : std::string(start);
    }
    return std::string(text, std::strcspn(text, "\n\r"));
}

}  // namespace

bool is_valid_birth_date(std::int32_t day, std::int32_t month, std::int32_t year)
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::int32_t this_year = local.tm_year + 1900;
    const std::int32_t this_month = local.tm_mon + 1;

    if (month < 1 || month > 12)
        return false;
    if (day < 1 || day > days_in_month(month, year))
        return false;
    if (year != this_year)
        return year < this_year;
    if (month != this_month)
        return month < this_month;
    return day <= local.tm_mday;
}

int read_plain_file(std::FILE *stream)
{
    // A piece is at most 100 bytes: a longer line is read as several lines.
    char piece[101];
    int count = 0;
    int line = 0;
    while (std::fgets(piece, sizeof piece, stream)) {
        ++line;
        const char *c = piece + std::strspn(piece, blanks);
        if (*c == '#')
            continue;
        if (*c < '0' || *c > '9') {
            std::fprintf(stderr, "data file: line %d does not begin with a number\n", line);
            continue;
        }
        int day = 0, month = 0, year = 0;
        if (std::sscanf(c, "%2d.%2d.%4d", &day, &month, &year) != 3 ||
            !is_valid_birth_date(day, month, year)) {
            std::fprintf(stderr, "data file: invalid date in line %d. (Out of range or in future)\n", line);
            continue;
        }
        const char *token_end = c + std::strcspn(c, blanks);
        const std::string name = name_after(token_end + std::strspn(token_end, blanks));
        if (name.empty()) {
            std::fprintf(stderr, "data file: no name given in line %d.\n", line);
            continue;
        }
        insert_birthday(name.c_str(), day, month, year);
        ++count;
    }
    return count;
}
