/*
 * Turns one input argument into bytes in memory: standard input for "-", a single file, or the
 * .vcf files found in a folder and below it. Content is handed to `use` whole, under the name it
 * was read by, and failures go to `fail`. A failure inside a folder does not stop the walk, so one
 * argument may lead to several calls of both.
 */
#include "import/inputs.h"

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

using folder_id = std::pair<dev_t, ino_t>;

std::string cannot_read(const std::string &name, int error)
{
    return "cannot read " + name + ": " + std::strerror(error);
}

// The whole of the descriptor's file; false with errno set when a read fails.
bool read_all(int fd, std::string &bytes)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0) {
            // A signal came before any byte was read; nothing is lost by reading again.
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

// Calls either `use` or `fail`, once, and only after the descriptor is closed.
void read_file(const std::string &path, const use_input &use, const report_failure &fail)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(cannot_read(path, errno));
        return;
    }
    std::string bytes;
    const bool complete = read_all(fd, bytes);
    // Kept before close(), which may set errno itself; it has a meaning only when the read failed.
    const int error = errno;
    close(fd);
    if (!complete) {
        fail(cannot_read(path, error));
        return;
    }
    use(path, bytes);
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

// Reads the folder's .vcf files and subfolders in name order; a folder met
// again through a symbolic link is not read twice. Returns the number of .vcf
// files found, or -1 when the folder itself cannot be read.
int read_folder(const std::string &path, const use_input &use, const report_failure &fail,
                std::set<folder_id> &seen)
{
    DIR *folder = opendir(path.c_str());
    if (!folder) {
        fail(cannot_read(path, errno));
        return -1;
    }
    std::vector<std::string> names;
    // readdir() returns null both at the end and on an error, and only errno tells them apart.
    errno = 0;
    while (const dirent *entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    const int error = errno;
    closedir(folder);
    if (error != 0) {
        fail(cannot_read(path, error));
        return -1;
    }
    // readdir() gives names in no fixed order.
    std::sort(names.begin(), names.end());

    int files = 0;
    const std::string prefix = path.ends_with('/') ? path : path + "/";
    for (const std::string &name : names) {
        const std::string entry_path = prefix + name;
        struct stat status;
        // stat() follows links, so a link to a folder is walked too; a broken link is reported
        // only when its name ends in .vcf.
        if (stat(entry_path.c_str(), &status) != 0) {
            if (has_vcf_suffix(name))
                fail(cannot_read(entry_path, errno));
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            // Entered in `seen` before the descent, so a link back to a parent ends here. An
            // unreadable subfolder returns -1, which counts as 0: 3 files stay 3.
            if (seen.insert({status.st_dev, status.st_ino}).second)
                files += std::max(0, read_folder(entry_path, use, fail, seen));
        } else if (has_vcf_suffix(name)) {
            read_file(entry_path, use, fail);
            // Counted even when reading failed, or the caller would also report that the folder
            // holds none.
            ++files;
        }
    }
    return files;
}

}  // namespace

void read_input(const std::string &argument, const use_input &use, const report_failure &fail)
{
    if (argument == "-") {
        std::string bytes;
        if (!read_all(STDIN_FILENO, bytes))
            fail(cannot_read("standard input", errno));
        else
            use("standard input", bytes);
        return;
    }
    struct stat status;
    if (stat(argument.c_str(), &status) != 0) {
        fail(cannot_read(argument, errno));
        return;
    }
    if (!S_ISDIR(status.st_mode)) {
        read_file(argument, use, fail);
        return;
    }
    std::set<folder_id> seen{{status.st_dev, status.st_ino}};
    // On -1 the failure has been reported already.
    if (read_folder(argument, use, fail, seen) == 0)
        fail(argument + " holds no .vcf file");
}
