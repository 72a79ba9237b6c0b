// SPDX-License-Identifier: GPL-2.0-or-later
#include "notify/data_source.h"

#include "data/birthday_list.h"
#include "data/data_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

std::string load_birthdays(const std::string &path)
{
    clear_birthdays();
    if (path.empty())
        return "tarnel-notify: cannot find the data file: no home folder\n";
    // A named pipe in its place must not stop the program: it is opened
    // without waiting, and only a regular file is read.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return cannot_read(path, errno);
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
    read_data_stream(file.get());
    if (std::ferror(file.get())) {
        clear_birthdays();
        return cannot_read(path, EIO);
    }
    return {};
}
