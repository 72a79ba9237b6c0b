// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/output/atomic_file.h"

#include "base/replace_file.h"
#include "import/ending_signals.h"
#include "import/text.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// `path` is as messages show it, control bytes escaped.
std::string cannot_write(const std::string &path, int error)
{
    return "cannot write " + path + ": " + std::strerror(error);
}

// A pipe or a device is written to, never replaced; so is a file in place of
// one that appeared meanwhile, and it is not truncated.
std::string write_in_place(const std::string &path, const std::string &target, std::string_view content)
{
    const int fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return cannot_write(path, errno);
    bool done = write_all(fd, content);
    int error = done ? 0 : errno;
    if (close(fd) != 0 && done) {
        done = false;
        error = errno;
    }
    return done ? std::string() : cannot_write(path, error);
}

// One of the process's own descriptors, written through as it stands: where
// it appends, so does this, and nothing is truncated or replaced.
std::string write_to_descriptor(const std::string &path, int fd, std::string_view content)
{
    if (fcntl(fd, F_GETFD) < 0 || !write_all(fd, content))
        return cannot_write(path, errno);
    return {};
}

// The temporary file's name, where a signal handler can reach it. The name is
// short, so that it fits wherever the file's own name does.
constexpr std::string_view temporary_base = ".tarnel-import.XXXXXX";
std::array<char, 4096 + 32> temporary_name;
volatile std::sig_atomic_t temporary_exists = 0;

// Removes the temporary file, from the handler of an ending signal.
extern "C" void remove_temporary()
{
    if (temporary_exists)
        unlink(temporary_name.data());
}

// While one lives, a write past the file size limit fails with EFBIG, which
// the caller reports, instead of ending the process by SIGXFSZ.
class file_size_signal_ignored {
public:
    file_size_signal_ignored()
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, &previous);
    }
    ~file_size_signal_ignored()
    {
        sigaction(SIGXFSZ, &previous, nullptr);
    }
    file_size_signal_ignored(const file_size_signal_ignored &) = delete;
    file_size_signal_ignored &operator=(const file_size_signal_ignored &) = delete;

private:
    struct sigaction previous {};
};

// The file's own folder, when it alone is missing: made private, as the
// folder of a user's data is. Never a chain of folders, nor one in place of a
// link. False, with errno set, when it cannot be made for another reason.
bool made_missing_folder(const std::string &folder, bool &made)
{
    made = false;
    struct stat status;
    if (stat(folder.c_str(), &status) == 0 || errno != ENOENT)
        return true;
    if (mkdir(folder.c_str(), 0700) == 0) {
        made = true;
        return true;
    }
    // Its parent missing too, a dangling link in its place, or made
    // meanwhile: the write that follows tells what is wrong.
    return errno == ENOENT || errno == EEXIST;
}

}  // namespace

replacement replace_file(const std::string &path, std::string_view content)
{
    replacement result;
    const file_size_signal_ignored no_file_size_signal;
    const std::string target = final_path(path);
    if (target.empty()) {
        result.error = cannot_write(escaped_controls(path), errno);
        return result;
    }
    // Messages name what the user gave, and a link's target too.
    const std::string shown = escaped_controls(target == path ? path : path + " (a link to " + target + ")");
    const std::string folder = folder_of(target);

    if (const int fd = own_descriptor(target); fd >= 0) {
        result.error = write_to_descriptor(shown, fd, content);
        result.replaced = result.error.empty();
        return result;
    }
    const std::string name = target.substr(target.rfind('/') + 1);
    if (target == path && !name.empty() && name != "." && name != "..") {
        bool made = false;
        if (!made_missing_folder(folder, made)) {
            result.error = cannot_write(shown, errno);
            return result;
        }
        if (made)
            result.made = folder;
    }
    struct stat status;
    const bool exists = stat(target.c_str(), &status) == 0;
    if (exists && S_ISDIR(status.st_mode)) {
        result.error = cannot_write(shown, EISDIR);
        return result;
    }
    if (exists && !S_ISREG(status.st_mode)) {
        result.error = write_in_place(shown, target, content);
        result.replaced = result.error.empty();
        return result;
    }
    const mode_t mode = exists ? status.st_mode & 07777 : new_file_mode();

    const std::string temporary = folder + "/" + std::string(temporary_base);
    if (temporary.size() >= temporary_name.size()) {
        result.error = cannot_write(shown, ENAMETOOLONG);
        return result;
    }
    // An ending signal removes the temporary file first; signals are held
    // while its name is set or dropped.
    const ending_signal_guard guard(remove_temporary);
    int fd;
    {
        const ending_signals_held held;
        temporary.copy(temporary_name.data(), temporary.size());
        temporary_name[temporary.size()] = '\0';
        fd = mkostemp(temporary_name.data(), O_CLOEXEC);
        if (fd < 0) {
            result.error = cannot_write(shown, errno);
            return result;
        }
        temporary_exists = 1;
    }
    bool done = write_all(fd, content);
    int error = done ? 0 : errno;
    if (done && exists)
        result.warning = keep_owner(fd, shown, status);
    // After the owner, which may clear the set-user-ID bit.
    if (done && (fchmod(fd, mode) != 0 || fsync(fd) != 0)) {
        done = false;
        error = errno;
    }
    if (close(fd) != 0 && done) {
        done = false;
        error = errno;
    }
    {
        const ending_signals_held held;
        if (done && rename(temporary_name.data(), target.c_str()) != 0) {
            done = false;
            error = errno;
        }
        if (!done)
            unlink(temporary_name.data());
        temporary_exists = 0;
    }
    if (!done) {
        result.error = cannot_write(shown, error);
        result.warning.clear();
        return result;
    }
    result.replaced = true;
    // The rename itself reaches the disk with the folder, and a folder made
    // for it with its own.
    for (const std::string &flushing : {folder, result.made.empty() ? std::string() : folder_of(folder)})
        if (!flushing.empty() && !flushed(flushing)) {
            result.error = shown + " is written, but its folder " + flushing +
                           " cannot be flushed to the disk: " + std::strerror(errno);
            break;
        }
    return result;
}

std::string why_not_replaceable(const std::string &path)
{
    const std::string target = final_path(path);
    if (!target.empty() && own_descriptor(target) >= 0)
        return "names a descriptor";
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))
        return {};
    if (S_ISFIFO(status.st_mode))
        return "is a named pipe";
    if (S_ISCHR(status.st_mode))
        return "is a character device";
    if (S_ISBLK(status.st_mode))
        return "is a block device";
    if (S_ISSOCK(status.st_mode))
        return "is a socket";
    return "is not a regular file";
}
