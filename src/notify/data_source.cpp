// SPDX-License-Identifier: GPL-2.0-or-later
#include "notify/data_source.h"

#include "data/birthday_list.h"
#include "data/data_file.h"
#include "data/plain_reader.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Rejected lines of the data file told one by one; the rest are counted.
constexpr std::int64_t rejected_lines_told = 10;

struct file_closer {
    void operator()(std::FILE *file) const
    {
        std::fclose(file);
    }
};

std::string cannot_read(const std::string &path, int error)
{
    return "tarnel-notify: cannot read the data file " + path + ": " + std::strerror(error) + "\n";
}

// FNV-1a of the file's bytes from where it stands to its end; rewound after.
std::optional<std::uint64_t> content_hash(int fd)
{
    std::uint64_t hash = 14695981039346656037u;
    char bytes[65536];
    ssize_t length;
    while ((length = read(fd, bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < length; ++i)
            hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 1099511628211u;
    if (length < 0 || lseek(fd, 0, SEEK_SET) != 0)
        return std::nullopt;
    return hash;
}

// Standard error sent to /dev/null while it lives: the readers write their
// warnings there themselves.
class silenced_standard_error {
public:
    silenced_standard_error()
    {
        std::fflush(stderr);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        saved = null >= 0 ? fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0) : -1;
        if (saved >= 0 && dup2(null, STDERR_FILENO) < 0) {
            close(saved);
            saved = -1;
        }
        if (null >= 0)
            close(null);
    }
    ~silenced_standard_error()
    {
        if (saved < 0)
            return;
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    silenced_standard_error(const silenced_standard_error &) = delete;
    silenced_standard_error &operator=(const silenced_standard_error &) = delete;

private:
    int saved = -1;
};

}  // namespace

std::string data_file_path(const std::optional<std::string> &given)
{
    if (given)
        return *given;
    const passwd *user = getpwuid(geteuid());
    if (!user || !user->pw_dir)
        return {};
    return std::string(user->pw_dir) + "/.tarnel/data";
}

std::string load_birthdays(const std::string &path, data_memory *memory)
{
    clear_birthdays();
    if (memory)
        memory->missing = false;
    if (path.empty())
        return "tarnel-notify: cannot find the data file: no home folder\n";
    // A named pipe in its place must not stop the program: it is opened
    // without waiting, and only a regular file is read.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (memory)
            memory->missing = errno == ENOENT;
        return cannot_read(path, errno);
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return "tarnel-notify: cannot read the data file " + path + ": not a regular file\n";
    }
    std::unique_ptr<std::FILE, file_closer> file(fdopen(fd, "r"));
    if (!file) {
        const int error = errno;
        close(fd);
        return cannot_read(path, error);
    }
    // A file of any size may be named: its first rejected lines are told
    // as the tile tells them, the rest counted on one line.
    rejected_lines rejected{rejected_lines_told};
    std::optional<std::uint64_t> content;
    if (memory && (content = content_hash(fd)) && content == memory->reported_content) {
        const silenced_standard_error said_before;
        read_data_stream(file.get(), &rejected);
    } else {
        read_data_stream(file.get(), &rejected);
        if (rejected.untold > 0)
            std::fprintf(stderr, "data file: and %lld more rejected lines\n",
                         static_cast<long long>(rejected.untold));
        if (memory)
            memory->reported_content = content;
    }
    if (std::ferror(file.get())) {
        clear_birthdays();
        return cannot_read(path, EIO);
    }
    return {};
}
