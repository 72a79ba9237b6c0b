// SPDX-License-Identifier: GPL-2.0-or-later
#include "base/replace_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Finds the real target of a write, writes bytes to a descriptor, and carries ownership and
// durability over to the new file. The functions share no state, and the caller puts them in
// order. final_path asks own_descriptor about each name it reaches, so a link that leads to
// /dev/stdout stops there instead of being followed into /proc.
int own_descriptor(const std::string &path)
{
    if (path == "/dev/stdin")
        return STDIN_FILENO;
    if (path == "/dev/stdout")
        return STDOUT_FILENO;
    if (path == "/dev/stderr")
        return STDERR_FILENO;
    for (std::string_view folder : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"}) {
        if (!path.starts_with(folder))
            continue;
        const std::string_view number = std::string_view(path).substr(folder.size());
        // Nine digits at most keep the number within int, so std::stoi cannot throw.
        if (number.empty() || number.size() > 9 ||
            number.find_first_not_of("0123456789") != std::string_view::npos)
            return -1;
        return std::stoi(std::string(number));
    }
    return -1;
}

std::string final_path(const std::string &path)
{
    std::string current = path;
    for (int links = 0; links < 40; ++links) {
        if (own_descriptor(current) >= 0)
            return current;
        struct stat status;
        if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return current;
        // One byte more than lstat reported: a result that fills the buffer may be cut short, so
        // it is not used.
        std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
        const ssize_t length = readlink(current.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size())
            return current;  // changed meanwhile: the rename replaces the link
        target.resize(static_cast<std::size_t>(length));
        const auto slash = current.rfind('/');
        // A relative target counts from the link's own folder: /a/b pointing to c/d becomes
        // /a/c/d.
        current = target.starts_with('/') || slash == std::string::npos
                      ? target
                      : current.substr(0, slash + 1) + target;
    }
    errno = ELOOP;
    return {};
}

std::string folder_of(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool write_all(int fd, std::string_view content)
{
    while (!content.empty()) {
        const ssize_t written = write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        // write may take only part of the content; the next round sends the rest.
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

mode_t new_file_mode()
{
    // The mask can only be read by setting it, so it is 0 until the next line puts it back.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

namespace {

std::string id_text(uid_t user, gid_t group)
{
    return "user " + std::to_string(user) + ", group " + std::to_string(group);
}

}  // namespace

std::string keep_owner(int fd, const std::string &shown, const struct stat &old)
{
    struct stat now;
    if (fstat(fd, &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid)
        return {};
    if (fchown(fd, old.st_uid, old.st_gid) == 0)
        return {};
    // Kept for the warning, since the calls below may overwrite errno.
    const int error = errno;
    // A user of -1 leaves the user unchanged.
    const bool group_kept = fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
    if (fstat(fd, &now) != 0) {
        now.st_uid = geteuid();
        now.st_gid = group_kept ? old.st_gid : getegid();
    }
    return "cannot keep the owner of " + shown + " (" + id_text(old.st_uid, old.st_gid) +
           "): " + std::strerror(error) + "; the new file belongs to " + id_text(now.st_uid, now.st_gid);
}

bool flushed(const std::string &folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool done = fsync(fd) == 0;
    // close may change errno, and the caller needs the one from fsync.
    const int error = errno;
    close(fd);
    errno = error;
    return done;
}
