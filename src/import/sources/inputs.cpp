// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/sources/inputs.h"

#include "import/text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using file_id = std::pair<dev_t, ino_t>;

std::string cannot_read(const std::string &name, int error)
{
    return "cannot read " + name + ": " + std::strerror(error);
}

std::string skipped(const std::string &name, const std::string &why)
{
    return name + ": skipped, " + why;
}

bool has_vcf_suffix(const std::string &name)
{
    if (name.size() < 4)
        return false;
    std::string suffix = name.substr(name.size() - 4);
    for (char &c : suffix)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return suffix == ".vcf";
}

std::string kind_of_file(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

// A regular file in a folder: opened without waiting (a FIFO put in its place
// after the look would block an open), and checked to be what was looked at.
void read_folder_file(int folder_fd, const std::string &name, const std::string &path,
                      const struct stat &looked_at, const input_handlers &handlers)
{
    const int fd = openat(folder_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        handlers.skipped(skipped(path, std::string("cannot read it: ") + std::strerror(errno)));
        return;
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != looked_at.st_dev ||
        opened.st_ino != looked_at.st_ino) {
        handlers.skipped(skipped(path, "it changed while it was read"));
        close(fd);
        return;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    handlers.read(path, fd, true);
    close(fd);
}

struct folder_entry {
    std::string name;
    unsigned char type;  // d_type; DT_UNKNOWN where the file system does not say
    bool operator<(const folder_entry &other) const
    {
        return name < other.name;
    }
};

// Reads the folder's .vcf files and subfolders in name order; a folder met
// again through a symbolic link is not read twice, and subfolders are read
// `depth` levels down (all when it is negative). Takes the descriptor and
// returns the number of .vcf files found, or -1 when the folder cannot be read.
int read_folder(int folder_fd, const std::string &path, const input_handlers &handlers,
                std::set<file_id> &seen, int depth)
{
    DIR *folder = fdopendir(folder_fd);
    if (!folder) {
        handlers.failed(cannot_read(path, errno));
        close(folder_fd);
        return -1;
    }
    std::vector<folder_entry> entries;
    errno = 0;
    while (const dirent *entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            entries.push_back({name, entry->d_type});
        errno = 0;
    }
    if (errno != 0) {
        handlers.failed(cannot_read(path, errno));
        closedir(folder);
        return -1;
    }
    std::sort(entries.begin(), entries.end());

    int files = 0;
    const std::string prefix = path.ends_with('/') ? path : path + "/";  // already shown
    for (const folder_entry &entry : entries) {
        const std::string entry_path = prefix + escaped_controls(entry.name);
        const bool vcf = has_vcf_suffix(entry.name);
        // What is neither a .vcf file nor a folder is passed over unlooked at.
        if (!vcf && entry.type != DT_DIR && entry.type != DT_LNK && entry.type != DT_UNKNOWN)
            continue;
        struct stat status;
        if (fstatat(dirfd(folder), entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // A folder that may be listed but not searched hides what it holds.
            if (errno == EACCES) {
                handlers.failed(cannot_read(path, errno));
                break;
            }
            // Gone since it was listed.
            if (vcf)
                handlers.skipped(skipped(entry_path, std::string("cannot read it: ") + std::strerror(errno)));
            files += vcf;
            continue;
        }
        if (!vcf && !S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode))
            continue;
        if (S_ISLNK(status.st_mode) && fstatat(dirfd(folder), entry.name.c_str(), &status, 0) != 0) {
            // The link's target cannot be reached (a private folder): passed
            // over, and named unless it is a dangling link of another name,
            // which cannot be a folder.
            if (vcf || errno != ENOENT)
                handlers.skipped(skipped(entry_path, std::string("cannot read it: ") + std::strerror(errno)));
            files += vcf;
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            if (depth == 0)
                continue;
            if (!seen.insert({status.st_dev, status.st_ino}).second)
                continue;
            const int fd =
                openat(dirfd(folder), entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                handlers.failed(cannot_read(entry_path, errno));
            else
                files += std::max(0, read_folder(fd, entry_path, handlers, seen, depth < 0 ? -1 : depth - 1));
        } else if (vcf) {
            ++files;
            if (S_ISREG(status.st_mode))
                read_folder_file(dirfd(folder), entry.name, entry_path, status, handlers);
            else
                handlers.skipped(skipped(entry_path, "it is " + kind_of_file(status.st_mode)));
        }
    }
    closedir(folder);
    return files;
}

}  // namespace

void read_input(const std::string &argument, const input_handlers &handlers, bool found, int depth)
{
    const std::string shown = escaped_controls(argument);
    if (argument == "-") {
        handlers.read("standard input", STDIN_FILENO, false);
        return;
    }
    // Named on the command line, a pipe is read as it comes (as from a shell's
    // <(...)); one put in the place of a book found would never end, and a
    // watcher would wait for it at every import.
    const bool files_only = found || handlers.files_and_folders_only;
    const int fd = open(argument.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | (files_only ? O_NONBLOCK : 0));
    if (fd < 0) {
        handlers.failed(cannot_read(shown, errno));
        return;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        handlers.failed(cannot_read(shown, errno));
        close(fd);
        return;
    }
    if (files_only && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
        if (found)
            handlers.failed("cannot read " + shown + ": it is " + kind_of_file(status.st_mode));
        else
            handlers.failed(shown + " is " + kind_of_file(status.st_mode) + ", which --watch cannot follow");
        close(fd);
        return;
    }
    if (!S_ISDIR(status.st_mode)) {
        if (found)
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        handlers.read(shown, fd, false);
        close(fd);
        return;
    }
    std::set<file_id> seen{{status.st_dev, status.st_ino}};
    if (read_folder(fd, shown, handlers, seen, depth) == 0 && !found)
        handlers.failed(shown + " holds no .vcf file");
}
