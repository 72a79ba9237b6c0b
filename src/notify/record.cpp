// SPDX-License-Identifier: GPL-2.0-or-later
#include "notify/record.h"

#include "base/replace_file.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <pwd.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// The file's lines: "YYYY-MM-DD LEAD NAME", the name with a backslash, every
// control byte and DEL written as \xHH, so that a line is always one line.

namespace {

// No real record comes near this; a longer line is damaged, and is not kept in memory whole.
constexpr std::size_t longest_line = 1024;
// Damaged lines named one by one; the rest are counted, so that a record of
// millions of them costs no more than a few.
constexpr long damaged_lines_named = 10;
// A temporary record older than this was left by a program killed while it
// wrote: a write takes milliseconds.
constexpr std::time_t temporary_left_after = 60 * 60;

std::string home_folder()
{
    if (const char *home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd *user = getpwuid(geteuid()); user && user->pw_dir)
        return user->pw_dir;
    return {};
}

std::string escaped_name(std::string_view name)
{
    std::string text;
    for (const unsigned char c : name) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02X", c);
            text += code;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool unescaped_name(std::string_view text, std::string &name)
{
    name.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = text[i];
        if (c < 0x20 || c == 0x7f)
            return false;
        if (c != '\\') {
            name += static_cast<char>(c);
            continue;
        }
        if (i + 3 >= text.size() || text[i + 1] != 'x')
            return false;
        const int high = hex_digit(text[i + 2]), low = hex_digit(text[i + 3]);
        if (high < 0 || low < 0)
            return false;
        name += static_cast<char>(high * 16 + low);
        i += 3;
    }
    return !name.empty();
}

bool read_number(std::string_view text, int &value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

bool parse_line(std::string_view line, given_notice &notice)
{
    // YYYY-MM-DD
    if (line.size() < 14 || line[4] != '-' || line[7] != '-' || line[10] != ' ')
        return false;
    if (!read_number(line.substr(0, 4), notice.date.year) ||
        !read_number(line.substr(5, 2), notice.date.month) ||
        !read_number(line.substr(8, 2), notice.date.day))
        return false;
    if (notice.date.month < 1 || notice.date.month > 12 || notice.date.day < 1 ||
        notice.date.day > days_in_month(notice.date.month, notice.date.year))
        return false;
    const std::size_t space = line.find(' ', 11);
    if (space == std::string_view::npos || !read_number(line.substr(11, space - 11), notice.lead) ||
        notice.lead > 365)
        return false;
    return unescaped_name(line.substr(space + 1), notice.name);
}

struct file_closer {
    void operator()(std::FILE *file) const
    {
        std::fclose(file);
    }
};

std::string cannot_read(const std::string &path, const std::string &why)
{
    return "tarnel-notify: cannot read the record " + path + ": " + why + "; taken as empty\n";
}

std::string cannot_read(const std::string &path, int error)
{
    return cannot_read(path, std::strerror(error));
}

std::string cannot_write(const std::string &path, int error)
{
    return "tarnel-notify: cannot write the record " + path + ": " + std::strerror(error) + "\n";
}

// Creates the folders above the file that are missing, for its owner only.
int make_folders(const std::string &path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

// The start of the line: what follows says what is done instead.
std::string unusable_lock(const std::string &path, const std::string &why)
{
    return "tarnel-notify: cannot lock " + path + ": " + why;
}

constexpr const char *going_on_without =
    "; going on without it, so another tarnel-notify may give the same notices\n";

std::string unusable_lock(const std::string &path, int error)
{
    // O_NOFOLLOW's answer to a link in its place.
    return unusable_lock(path, error == ELOOP ? "it is a symbolic link" : std::strerror(error));
}

// The lock file beside the record, opened for locking: not through a link put
// in its place, nor blocking on a pipe. Returns -1 and sets the start of the
// problem line when it cannot be used; a folder that cannot be made is left to
// the record's own writing to report.
int open_lock_file(const std::string &path, std::string &problem)
{
    if (make_folders(path) != 0)
        return -1;
    const int fd =
        open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        problem = unusable_lock(path, errno);
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        problem = unusable_lock(path, "not a regular file");
        return -1;
    }
    return fd;
}

// True when one of the signals, blocked, waits to be taken.
bool signal_pending(const sigset_t &signals)
{
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return false;
    for (int number = 1; number < NSIG; ++number)
        if (sigismember(&signals, number) == 1 && sigismember(&pending, number) == 1)
            return true;
    return false;
}

// ".notified." and six letters or digits, as mkostemp makes them.
bool is_temporary_name(std::string_view name)
{
    constexpr std::string_view start = ".notified.";
    if (name.size() != start.size() + 6 || !name.starts_with(start))
        return false;
    for (const char c : name.substr(start.size()))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

// Removes the temporary records in the folder that a killed program left:
// only files of our own name and owner, and old enough that no write is on.
void remove_left_temporaries(const std::string &folder)
{
    DIR *entries = opendir(folder.c_str());
    if (!entries)
        return;
    const std::time_t old_before = std::time(nullptr) - temporary_left_after;
    while (const dirent *entry = readdir(entries)) {
        if (!is_temporary_name(entry->d_name))
            continue;
        struct stat status {};
        if (fstatat(dirfd(entries), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode) && status.st_uid == geteuid() && status.st_mtime < old_before)
            unlinkat(dirfd(entries), entry->d_name, 0);
    }
    closedir(entries);
}

// Writes the content to a temporary file in the target's folder and renames it
// over the target, keeping the old file's owner, group and mode. Returns 0 or
// the errno of what failed; the target is then as it was.
int replace_with(const std::string &target, const struct stat *old, std::string_view content)
{
    const std::string folder = folder_of(target);
    std::string temporary = folder + "/.notified.XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    bool done = write_all(fd, content);
    // The record is the user's own: an owner that cannot be kept is not worth a line.
    if (done && old)
        (void)keep_owner(fd, target, *old);
    // After the owner, which may clear set-ID bits.
    done = done && fchmod(fd, old ? old->st_mode & 07777 : new_file_mode()) == 0 && fsync(fd) == 0;
    int error = done ? 0 : errno;
    if (close(fd) != 0 && done) {
        done = false;
        error = errno;
    }
    if (done && rename(temporary.c_str(), target.c_str()) != 0) {
        done = false;
        error = errno;
    }
    if (!done) {
        unlink(temporary.c_str());
        return error;
    }
    // The rename reaches the disk with its folder.
    flushed(folder);
    return 0;
}

}  // namespace

bool still_kept(const calendar_date &date, const calendar_date &today)
{
    // 29 February is kept until the end of February a year later.
    return calendar_date{date.year + 1, date.month, date.day} >= today;
}

std::string record_path()
{
    // Only an absolute XDG_STATE_HOME counts.
    if (const char *state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        return std::string(state) + "/tarnel/notified";
    const std::string home = home_folder();
    if (home.empty())
        return {};
    return home + "/.local/state/tarnel/notified";
}

bool is_the_record(const std::string &path)
{
    const std::string record = record_path();
    if (record.empty())
        return false;
    struct stat given {};
    struct stat own {};
    const bool given_exists = stat(path.c_str(), &given) == 0;
    const bool own_exists = stat(record.c_str(), &own) == 0;
    if (given_exists && own_exists)
        return given.st_dev == own.st_dev && given.st_ino == own.st_ino;
    if (given_exists || own_exists)
        return false;
    // Neither is there yet: compared by where each leads, through the links
    // and folders that exist, as the record's writing would follow them.
    const std::string given_place = final_path(path), own_place = final_path(record);
    if (given_place.empty() || own_place.empty())
        return false;
    std::error_code given_error, own_error;
    const std::filesystem::path given_whole = std::filesystem::weakly_canonical(given_place, given_error);
    const std::filesystem::path own_whole = std::filesystem::weakly_canonical(own_place, own_error);
    return !given_error && !own_error && given_whole == own_whole;
}

record_reading read_record(const std::string &path, const calendar_date &today)
{
    record_reading result;
    // Not blocking on a named pipe put in its place; only a regular file is read.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            result.messages.push_back(cannot_read(path, errno));
        return result;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const bool folder = S_ISDIR(status.st_mode);
        close(fd);
        result.messages.push_back(folder ? cannot_read(path, EISDIR)
                                         : cannot_read(path, "not a regular file"));
        return result;
    }
    std::unique_ptr<std::FILE, file_closer> file(fdopen(fd, "r"));
    if (!file) {
        close(fd);
        result.messages.push_back(cannot_read(path, errno));
        return result;
    }
    std::string line;
    long number = 0, damaged = 0;
    bool too_long = false;
    for (int c; (c = std::getc(file.get())) != EOF || !line.empty() || too_long;) {
        if (c != '\n' && c != EOF) {
            if (line.size() < longest_line)
                line += static_cast<char>(c);
            else
                too_long = true;
            continue;
        }
        ++number;
        given_notice notice;
        if (too_long || !parse_line(line, notice)) {
            if (++damaged <= damaged_lines_named)
                result.messages.push_back("tarnel-notify: " + path + ":" + std::to_string(number) +
                                          ": damaged line, skipped\n");
        } else if (still_kept(notice.date, today)) {
            result.given.insert(std::move(notice));
        }
        line.clear();
        too_long = false;
        if (c == EOF)
            break;
    }
    if (const long more = damaged - damaged_lines_named; more > 0)
        result.messages.push_back(
            "tarnel-notify: " + path + ": and " + std::to_string(more) +
            (more == 1 ? " more damaged line, skipped\n" : " more damaged lines, skipped\n"));
    if (std::ferror(file.get())) {
        result.given.clear();
        result.messages.push_back(cannot_read(path, EIO));
    }
    return result;
}

std::string record_text(const notice_record &given, const calendar_date &today)
{
    std::string text;
    for (const given_notice &notice : given) {
        if (!still_kept(notice.date, today))
            continue;
        char start[32];
        std::snprintf(start, sizeof start, "%04d-%02d-%02d %d ", static_cast<int>(notice.date.year),
                      static_cast<int>(notice.date.month), static_cast<int>(notice.date.day), notice.lead);
        text += start;
        text += escaped_name(notice.name);
        text += '\n';
    }
    return text;
}

std::string write_record(const std::string &path, const notice_record &given, const calendar_date &today)
{
    if (path.empty())
        return "tarnel-notify: cannot write the record: no home folder\n";
    // A record behind a symbolic link is replaced where the link leads.
    const std::string target = final_path(path);
    if (target.empty())
        return cannot_write(path, errno);
    if (const int error = make_folders(target))
        return cannot_write(path, error);
    struct stat old;
    const bool exists = stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        return cannot_write(path, EISDIR);
    if (exists && !S_ISREG(old.st_mode))
        return "tarnel-notify: cannot write the record " + path + ": not a regular file\n";
    // An ending signal waits until the temporary file is renamed or removed.
    sigset_t ending, previous;
    sigemptyset(&ending);
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&ending, number);
    sigprocmask(SIG_BLOCK, &ending, &previous);
    remove_left_temporaries(folder_of(target));
    const int error = replace_with(target, exists ? &old : nullptr, record_text(given, today));
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return error ? cannot_write(path, error) : std::string();
}

record_lock::record_lock(const std::string &record_path, const sigset_t *ending)
{
    if (record_path.empty())
        return;
    const std::string path = record_path + ".lock";
    fd = open_lock_file(path, trouble);
    if (fd < 0 && trouble.empty())
        return;
    if (fd < 0) {
        // The record's folder, ours, is locked in its place: two programs
        // that both find the lock file unusable still exclude each other.
        fd = open(folder_of(record_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        trouble += fd >= 0 ? "; locking the record's folder instead\n" : going_on_without;
        if (fd < 0)
            return;
    }
    // A look takes milliseconds; one that waits on a slow server is left to finish.
    constexpr int tries = 500;
    for (int tried = 0;; ++tried) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return;
        const bool held = errno == EWOULDBLOCK || errno == EINTR;
        if (!held)
            trouble = unusable_lock(path, errno) + going_on_without;
        ended = held && ending && signal_pending(*ending);
        if (!held || ended || tried == tries) {
            busy = held && !ended;
            close(fd);
            fd = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

record_lock::~record_lock()
{
    if (fd >= 0)
        close(fd);  // releases the lock
}

std::string record_in_use(const std::string &record_path)
{
    return "tarnel-notify: the record " + record_path +
           " is in use by another tarnel-notify; the notices are left to it\n";
}

running_lock::running_lock(const std::string &record_path)
{
    if (record_path.empty())
        return;
    const std::string path = record_path + ".running";
    fd = open_lock_file(path, trouble);
    if (fd < 0) {
        if (!trouble.empty())
            trouble += "; going on without it, so a second running tarnel-notify is not kept out\n";
        return;
    }
    // A record lock, not flock: it tells which process holds it.
    for (int tried = 0; tried < 100; ++tried) {
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (fcntl(fd, F_SETLK, &whole) == 0)
            return;
        if (errno != EACCES && errno != EAGAIN)
            break;
        if (fcntl(fd, F_GETLK, &whole) == 0 && whole.l_type != F_UNLCK) {
            // 0 when it runs in another pid namespace.
            other = whole.l_pid > 0 ? whole.l_pid : -1;
            close(fd);
            fd = -1;
            return;
        }
        // It ended in between: try again.
    }
    trouble = unusable_lock(path, errno) +
              "; going on without it, so a second running tarnel-notify is not kept out\n";
    close(fd);
    fd = -1;
}

running_lock::~running_lock()
{
    if (fd >= 0)
        close(fd);
}
