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
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The names of an absolute path's components, without the empty ones and ".".
std::vector<std::string> components_of(const std::string &path)
{
    std::vector<std::string> names;
    for (std::size_t start = 0; start < path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string name = path.substr(start, end - start);
        if (!name.empty() && name != ".")
            names.push_back(name);
        start = end + 1;
    }
    return names;
}

std::string joined(const std::vector<std::string> &names, std::size_t count)
{
    std::string path;
    for (std::size_t i = 0; i < count; ++i)
        path += "/" + names[i];
    return path.empty() ? "/" : path;
}

// Where a path leads, as one absolute path, the same however the output is
// spelled and whether or not its folder is there yet: the longest part of
// its folder that is there by its real path (links and ".." as the system
// follows them), the rest, which is not there yet, as written with "." and
// ".." taken away, and the file's own name. So a folder made later does not
// change it, as long as no link is made in the part that is missing.
std::string absolute_output(const std::string &output)
{
    std::string whole = output;
    if (!output.starts_with('/')) {
        const std::unique_ptr<char, decltype(&std::free)> here(getcwd(nullptr, 0), &std::free);
        whole = std::string(here ? here.get() : "") + "/" + output;
    }
    std::vector<std::string> parts = components_of(whole);
    std::string name;
    if (!parts.empty() && parts.back() != "..") {
        name = parts.back();
        parts.pop_back();
    }
    std::size_t there = parts.size();
    std::vector<std::string> folder;
    for (;; --there) {
        const std::unique_ptr<char, decltype(&std::free)> real(
            realpath(joined(parts, there).c_str(), nullptr), &std::free);
        if (real) {
            folder = components_of(real.get());
            break;
        }
        if (there == 0)
            break;
    }
    for (std::size_t i = there; i < parts.size(); ++i) {
        if (parts[i] != "..")
            folder.push_back(parts[i]);
        else if (!folder.empty())
            folder.pop_back();
    }
    if (!name.empty())
        folder.push_back(name);
    return joined(folder, folder.size());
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
// which in a shared /tmp anyone could have made first. Open, so that the lock
// file is made in the folder that was looked at. Made 0700 again too when a
// cleaner has removed it.
int private_folder(const std::string &folder)
{
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            errno = EPERM;  // a link or a file in its place: not the user's own folder
        return -1;
    }
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid() ||
        (status.st_mode & 0077) != 0) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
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

std::string folder_of(const std::string &file)
{
    return file.substr(0, file.rfind('/'));
}

// The folder of the lock file, watched for what takes the lock away from its
// name: the file's removal or move, the folder's. One watch, in an instance
// of its own, made again with the lock so that no watch of the place before
// is left; nothing wakes while the place stays. Where the user's watches
// have run out, the lock is looked at before each pass only.
void watch_place(output_lock &lock, const std::string &file)
{
    if (lock.changes >= 0)
        close(lock.changes);
    lock.changes = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (lock.changes >= 0 && inotify_add_watch(lock.changes, folder_of(file).c_str(),
                                               IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF |
                                                   IN_ONLYDIR | IN_DONT_FOLLOW) < 0) {
        close(lock.changes);
        lock.changes = -1;
    }
}

// The lock in `file` taken, or who holds it, or why neither could be told.
void take(output_lock &lock, const std::string &file)
{
    const int folder = private_folder(folder_of(file));
    if (folder < 0) {
        lock.problem = "cannot lock " + file + ": " + std::strerror(errno);
        return;
    }
    const std::string name = file.substr(file.rfind('/') + 1);
    const int fd = openat(folder, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    const int open_error = errno;
    close(folder);
    if (fd < 0) {
        lock.problem = "cannot lock " + file + ": " + std::strerror(open_error);
        return;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // The holder's number, for the next one to name; the lock holds without it.
        const std::string pid = std::to_string(getpid()) + "\n";
        [[maybe_unused]] const ssize_t wrote =
            ftruncate(fd, 0) == 0 ? pwrite(fd, pid.data(), pid.size(), 0) : -1;
        if (lock.fd >= 0)
            close(lock.fd);  // the lock of a file nobody can find any more
        lock.fd = fd;
        lock.problem.clear();
        if (lock.watched)
            watch_place(lock, file);
        return;
    }
    const int error = errno;
    if (error != EWOULDBLOCK) {
        close(fd);
        lock.problem = "cannot lock " + file + ": " + std::strerror(error);
        return;
    }
    // The holder writes its number just after it takes the lock.
    for (int tries = 0; tries < 100 && lock.holder == 0; ++tries) {
        lock.holder = pid_in(fd);
        if (lock.holder == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(fd);
    if (lock.holder == getpid())
        lock.holder = 0;  // its own, which a stat had not found for a moment
    else if (lock.holder == 0)
        lock.holder = -1;
}

// The lock held is the one a new watcher would find by its name.
bool still_found(int fd, const std::string &file)
{
    struct stat held, named;
    return fstat(fd, &held) == 0 && held.st_nlink > 0 && lstat(file.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

std::string name_of(const std::string &output)
{
    char name[32];
    std::snprintf(name, sizeof name, "watch-%016llx.lock",
                  static_cast<unsigned long long>(digest(absolute_output(output))));
    return name;
}

}  // namespace

std::string lock_file_of(const std::string &output)
{
    return lock_folder() + "/" + name_of(output);
}

output_lock lock_output(const std::string &output)
{
    output_lock lock;
    lock.name = name_of(output);
    keep_lock(lock);
    return lock;
}

void watch_lock(output_lock &lock)
{
    lock.watched = true;
    if (lock.fd >= 0)
        watch_place(lock, lock_folder() + "/" + lock.name);
}

void keep_lock(output_lock &lock)
{
    if (lock.changes >= 0) {
        // What the events were does not matter: the place is looked at again.
        alignas(inotify_event) char events[4096];
        while (read(lock.changes, events, sizeof events) > 0) {
        }
    }
    // A few times at most: a cleaner could remove it again at once, and
    // again; the next pass looks again.
    for (int tries = 0; tries < 4; ++tries) {
        const std::string file = lock_folder() + "/" + lock.name;
        if (lock.fd >= 0 && still_found(lock.fd, file))
            return;
        take(lock, file);
        if (lock.holder != 0 || !lock.problem.empty())
            return;
    }
}
