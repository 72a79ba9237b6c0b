// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/watch/watch_lock.h"

#include "import/sources/books/book_copy.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Where a path leads, as one absolute path: the output's folder by its real
// path when it is there, else as written from the current folder; the same
// output named two ways gives the same lock.
std::string absolute_output(const std::string &output)
{
    const std::size_t slash = output.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : output.substr(0, slash);
    const std::string name = slash == std::string::npos ? output : output.substr(slash + 1);
    const std::unique_ptr<char, decltype(&std::free)> real(realpath(folder.c_str(), nullptr), &std::free);
    if (real) {
        folder = real.get();
    } else if (!folder.starts_with('/')) {
        const std::unique_ptr<char, decltype(&std::free)> here(getcwd(nullptr, 0), &std::free);
        folder = std::string(here ? here.get() : "") + "/" + folder;
    }
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// 64-bit FNV-1a: stable from one build to the next, unlike std::hash.
std::uint64_t digest(const std::string &text)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// The folder of the locks: the session's runtime folder when it is one,
// else one of the user's own in the temporary root, made private.
std::string lock_folder()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat status;
    if (runtime && runtime[0] == '/' && stat(runtime, &status) == 0 && S_ISDIR(status.st_mode))
        return std::string(runtime) + "/tarnel-import";
    return temporary_root() + "/tarnel-import-" + std::to_string(geteuid());
}

// Made when it is missing; refused when it is not the user's own folder,
// which in a shared /tmp anyone could have made first.
bool private_folder(const std::string &folder)
{
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat status;
    if (lstat(folder.c_str(), &status) != 0)
        return false;
    if (!S_ISDIR(status.st_mode) || status.st_uid != geteuid() || (status.st_mode & 0077) != 0) {
        errno = EPERM;
        return false;
    }
    return true;
}

pid_t pid_in(int fd)
{
    char text[32] = {};
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    long pid = 0;
    if (got <= 0 || std::from_chars(text, text + got, pid).ec != std::errc())
        return 0;
    return static_cast<pid_t>(pid);
}

}  // namespace

std::string lock_file_of(const std::string &output)
{
    char name[32];
    std::snprintf(name, sizeof name, "/watch-%016llx.lock",
                  static_cast<unsigned long long>(digest(absolute_output(output))));
    return lock_folder() + name;
}

output_lock lock_output(const std::string &output)
{
    output_lock lock;
    const std::string file = lock_file_of(output);
    if (!private_folder(file.substr(0, file.rfind('/')))) {
        lock.problem = "cannot lock " + file + ": " + std::strerror(errno);
        return lock;
    }
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        lock.problem = "cannot lock " + file + ": " + std::strerror(errno);
        return lock;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // The holder's number, for the next one to name; the lock holds without it.
        const std::string pid = std::to_string(getpid()) + "\n";
        [[maybe_unused]] const ssize_t wrote =
            ftruncate(fd, 0) == 0 ? pwrite(fd, pid.data(), pid.size(), 0) : -1;
        lock.fd = fd;
        return lock;
    }
    const int error = errno;
    if (error != EWOULDBLOCK) {
        close(fd);
        lock.problem = "cannot lock " + file + ": " + std::strerror(error);
        return lock;
    }
    // The holder writes its number just after it takes the lock.
    for (int tries = 0; tries < 100 && lock.holder == 0; ++tries) {
        lock.holder = pid_in(fd);
        if (lock.holder == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(fd);
    if (lock.holder == 0)
        lock.holder = -1;
    return lock;
}
