/*
 * Replaces a file's content by writing a hidden temporary file beside the target and renaming it
 * over the target only once every byte is written and flushed. Existing targets that are not
 * regular files are opened and written directly instead, and a directory is refused. Each failing
 * step saves its errno before any cleanup call can overwrite it, and the message names the path
 * the caller gave, not the resolved one. An empty string means success.
 */
#include "import/atomic_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string cannot_write(const std::string &path, int error)
{
    return "cannot write " + path + ": " + std::strerror(error);
}

// Where the new content goes: the file itself, not a symbolic link to it.
std::string final_path(const std::string &path)
{
    struct stat status;
    if (lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        // With a null buffer realpath allocates its result, so it is copied and then freed here.
        if (char *target = realpath(path.c_str(), nullptr)) {
            std::string resolved = target;
            std::free(target);
            return resolved;
        }
    }
    return path;
}

bool write_all(int fd, std::string_view content)
{
    while (!content.empty()) {
        const ssize_t written = write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        // write may take only part of the content, so the loop goes on with what is left.
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// A pipe or a device such as /dev/stdout is written to, never replaced.
std::string write_in_place(const std::string &path, const std::string &target, std::string_view content)
{
    const int fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return cannot_write(path, errno);
    bool done = write_all(fd, content);
    int error = done ? 0 : errno;
    // A failed close counts only when the writing succeeded; otherwise the earlier error is the
    // one reported.
    if (close(fd) != 0 && done) {
        done = false;
        error = errno;
    }
    return done ? std::string() : cannot_write(path, error);
}

mode_t new_file_mode()
{
    // The umask can only be read by setting it, so it is put back at once. With 022 the result is
    // 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::string replace_file(const std::string &path, std::string_view content)
{
    const std::string target = final_path(path);
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

    struct stat status;
    const bool exists = stat(target.c_str(), &status) == 0;
    if (exists && S_ISDIR(status.st_mode))
        return cannot_write(path, EISDIR);
    if (exists && !S_ISREG(status.st_mode))
        return write_in_place(path, target, content);
    const mode_t mode = exists ? status.st_mode & 07777 : new_file_mode();

    // The same folder means the same file system, which rename needs. For "/x/a" the template is
    // "/x/.a.XXXXXX", and mkostemp fills in the X's in place.
    std::string temporary =
        (slash == std::string::npos ? "" : target.substr(0, slash + 1)) + "." + base + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return cannot_write(path, errno);
    // mkostemp creates the file with mode 0600, hence the fchmod. The fsync comes before the
    // rename so that the name never points to content that a crash could still lose.
    bool done = write_all(fd, content) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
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
        return cannot_write(path, error);
    }
    // The rename itself reaches the disk with the folder.
    const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened or flushed does not change the result, as the new content is
    // already in place.
    if (folder_fd >= 0) {
        fsync(folder_fd);
        close(folder_fd);
    }
    return {};
}
