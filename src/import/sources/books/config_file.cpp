// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/sources/books/config_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads a whole configuration file into memory, up to a limit, and reports every outcome in the
// returned config_file. The path is opened first and checked afterwards through the descriptor, so
// the file checked is the one read. A missing file gives the default result, and other failures go
// through this helper, which drops any text read so far.
config_file failed(const std::string &path, const std::string &why)
{
    config_file result;
    result.exists = true;
    result.error = "cannot read " + path + ": " + why;
    return result;
}

}  // namespace

config_file read_config_file(const std::string &path, std::size_t limit)
{
    // Without waiting: a FIFO in the file's place would block a plain open.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        return failed(path, std::strerror(errno));
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        // Kept before the close, which may change errno.
        const int error = errno;
        close(fd);
        return failed(path, std::strerror(error));
    }
    if (!S_ISREG(status.st_mode)) {
        close(fd);
        return failed(path, S_ISDIR(status.st_mode) ? "it is a folder" : "it is not a regular file");
    }
    config_file result;
    result.exists = true;
    result.device = status.st_dev;
    result.inode = status.st_ino;
    // One byte past the limit tells a file that is too large from one that just fits.
    char buffer[65536];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        // A signal broke off the read before any byte came; nothing is lost by asking again.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            const int error = errno;
            close(fd);
            return failed(path, std::strerror(error));
        }
        if (count == 0)
            break;
        // Checked before appending, so the text never outgrows the limit. A file of exactly the
        // limit passes, and the next read returns 0.
        if (result.text.size() + static_cast<std::size_t>(count) > limit) {
            close(fd);
            config_file too_large = failed(path, "it is larger than " + std::to_string(limit >> 20) + " MiB");
            // The helper leaves these at 0, which would say that no regular file was opened.
            too_large.device = status.st_dev;
            too_large.inode = status.st_ino;
            return too_large;
        }
        result.text.append(buffer, static_cast<std::size_t>(count));
    }
    close(fd);
    return result;
}
