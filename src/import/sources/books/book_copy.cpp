// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/sources/books/book_copy.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The files of a book: the database and what SQLite keeps beside it. The copy
// has them under these names, SQLite's own -shm included.
constexpr std::array<const char *, 4> suffixes = {"", "-wal", "-journal", "-shm"};
constexpr std::size_t copied_files = 3;  // not the -shm, which is only memory
constexpr int attempts = 3;

// Where a signal handler can reach them: the copy's folder and its files.
constexpr std::size_t path_room = PATH_MAX + 32;
std::array<std::array<char, path_room>, suffixes.size() + 1> cleanup_paths;
volatile std::sig_atomic_t copy_exists = 0;

extern "C" void remove_copy_now()
{
    if (!copy_exists)
        return;
    for (std::size_t i = 1; i < cleanup_paths.size(); ++i)
        unlink(cleanup_paths[i].data());
    rmdir(cleanup_paths[0].data());
}

std::string cannot_read(const std::string &name, int error)
{
    return "cannot read " + name + ": " + std::strerror(error);
}

// What says that a file is as it was: the same file, the same size, no write since.
struct file_state {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const file_state &other) const
    {
        return exists == other.exists && device == other.device && inode == other.inode &&
               size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec &&
               changed.tv_nsec == other.changed.tv_nsec;
    }
};

file_state state_of(const struct stat &status)
{
    return {true, status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

bool write_all(int fd, const char *bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

enum class copied { done, changed, failed };

// Copies one file of the book from its descriptor, from the start, and checks
// that it did not change meanwhile.
copied copy_from(int in, const std::string &target, const std::string &shown, file_state &before,
                 std::uint64_t &total, std::string &problem)
{
    struct stat status;
    if (fstat(in, &status) != 0) {
        problem = cannot_read(shown, errno);
        return copied::failed;
    }
    if (!S_ISREG(status.st_mode)) {
        problem = "cannot read " + shown + ": it is not a regular file";
        return copied::failed;
    }
    before = state_of(status);
    total += static_cast<std::uint64_t>(status.st_size);
    if (total > book_size_limit) {
        problem = "cannot read " + shown + ": the book is larger than 1 GiB";
        return copied::failed;
    }
    const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        problem = "cannot copy " + shown + ": " + std::strerror(errno);
        return copied::failed;
    }
    constexpr std::size_t chunk = std::size_t(1) << 17;
    const std::unique_ptr<char[]> buffer(new char[chunk]);
    std::uint64_t length = 0;
    copied result = copied::done;
    // The kernel copies what the file held when looked at, where it can;
    // reading on from there finds what was added since, as without it.
    off_t offset = 0;
    while (offset < status.st_size) {
        const ssize_t sent =
            copy_file_range(in, &offset, out, nullptr, static_cast<std::size_t>(status.st_size - offset), 0);
        if (sent <= 0)
            break;
    }
    length = static_cast<std::uint64_t>(offset);
    if (offset > 0 && lseek(out, offset, SEEK_SET) != offset) {
        problem = "cannot copy " + shown + ": " + std::strerror(errno);
        close(out);
        return copied::failed;
    }
    for (;;) {
        const ssize_t got = pread(in, buffer.get(), chunk, static_cast<off_t>(length));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            problem = cannot_read(shown, errno);
            result = copied::failed;
            break;
        }
        if (got == 0)
            break;
        length += static_cast<std::uint64_t>(got);
        if (length > static_cast<std::uint64_t>(status.st_size)) {
            result = copied::changed;  // it grows as it is read
            break;
        }
        if (!write_all(out, buffer.get(), static_cast<std::size_t>(got))) {
            problem = "cannot copy " + shown + ": " + std::strerror(errno);
            result = copied::failed;
            break;
        }
    }
    if (result == copied::done && length != static_cast<std::uint64_t>(status.st_size))
        result = copied::changed;
    struct stat after;
    if (result == copied::done && (fstat(in, &after) != 0 || !(state_of(after) == before)))
        result = copied::changed;
    if (close(out) != 0 && result == copied::done) {
        problem = "cannot copy " + shown + ": " + std::strerror(errno);
        result = copied::failed;
    }
    return result;
}

// A -wal or -journal beside the book, opened as inputs are (a FIFO put in its
// place would block an open); one that does not exist is none to copy.
copied copy_companion(const std::string &source, const std::string &target, const std::string &shown,
                      file_state &before, std::uint64_t &total, std::string &problem)
{
    const int in = open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0 && errno == ENOENT) {
        before = {};
        return copied::done;
    }
    if (in < 0) {
        problem = cannot_read(shown, errno);
        return copied::failed;
    }
    const copied result = copy_from(in, target, shown, before, total, problem);
    close(in);
    return result;
}

// Where the book's companions are: beside the file the descriptor reads,
// which is where SQLite keeps them (beside a link's target).
std::string book_location(int fd, const std::string &path)
{
    const std::string own = "/proc/self/fd/" + std::to_string(fd);
    char *resolved = realpath(own.c_str(), nullptr);
    if (!resolved)
        resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return path;
    std::string location = resolved;
    std::free(resolved);
    return location;
}

// The state of a file by its name, as it is now.
file_state state_at(const std::string &path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return {};
    return state_of(status);
}

}  // namespace

std::string temporary_root()
{
    const char *tmpdir = std::getenv("TMPDIR");
    if (tmpdir && tmpdir[0] == '/')
        return tmpdir;
    return "/tmp";
}

book_copy::book_copy(int fd, const std::string &path, const std::string &shown) : guard(remove_copy_now)
{
    const std::string source = book_location(fd, path);
    std::string base = temporary_root();
    if (!base.ends_with('/'))
        base += '/';
    std::string pattern = base + "tarnel-import.XXXXXX";
    if (pattern.size() + 16 >= path_room) {
        problem = "cannot copy " + shown + " into " + base + ": " + std::strerror(ENAMETOOLONG);
        return;
    }
    {
        const ending_signals_held held;
        if (!mkdtemp(pattern.data())) {
            problem = "cannot copy " + shown + " into " + base + ": " + std::strerror(errno);
            return;
        }
        folder = pattern;
        for (std::size_t i = 0; i < cleanup_paths.size(); ++i) {
            const std::string name = i == 0 ? folder : folder + "/book" + suffixes[i - 1];
            name.copy(cleanup_paths[i].data(), name.size());
            cleanup_paths[i][name.size()] = '\0';
        }
        copy_exists = 1;
    }
    const std::string target = folder + "/book";
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0)
            for (const char *suffix : suffixes)
                unlink((target + suffix).c_str());
        std::array<file_state, copied_files> before{};
        std::uint64_t total = 0;
        copied result = copy_from(fd, target, shown, before[0], total, problem);
        for (std::size_t i = 1; i < copied_files && result == copied::done; ++i)
            result = copy_companion(source + suffixes[i], target + suffixes[i], shown + suffixes[i],
                                    before[i], total, problem);
        if (result == copied::failed)
            return;
        // The book replaced by name, or a companion that came or went, is a change too.
        for (std::size_t i = 0; i < copied_files && result == copied::done; ++i)
            if (!(state_at(source + suffixes[i]) == before[i]))
                result = copied::changed;
        if (result == copied::done) {
            copy = target;
            return;
        }
    }
    problem = shown + " kept changing while it was copied; try again when it is still";
}

book_copy::~book_copy()
{
    remove();
}

void book_copy::remove()
{
    if (folder.empty())
        return;
    const ending_signals_held held;
    for (const char *suffix : suffixes)
        unlink((folder + "/book" + suffix).c_str());
    rmdir(folder.c_str());
    copy_exists = 0;
    folder.clear();
}
