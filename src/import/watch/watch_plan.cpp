// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/watch/watch_plan.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

using file_id = std::pair<dev_t, ino_t>;

// The name of the importer's temporary file, which its own writes make.
constexpr std::string_view temporary_prefix = ".tarnel-import.";

std::string without_trailing_slashes(std::string path)
{
    while (path.size() > 1 && path.ends_with('/'))
        path.pop_back();
    return path;
}

// The folder a path is in, and its last name: "a" is in ".", "/a" in "/".
std::pair<std::string, std::string> split_path(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool is_folder(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

class planner {
public:
    watch_plan plan;

    // The folder holding `path`, for the name; when there is no such folder,
    // the nearest one above it, for the name of the next folder down.
    void watch_entry(const std::string &path)
    {
        auto [folder, name] = split_path(path);
        while (!is_folder(folder) && folder != "/" && folder != ".") {
            auto [above, next] = split_path(folder);
            folder = std::move(above);
            name = std::move(next);
        }
        if (!name.empty() && name != "." && name != "..")
            plan[folder].names.insert(name);
    }

    // A file by its folder, with an SQLite book's companions; a symbolic link
    // also by the folder of the file it leads to.
    void watch_file(const std::string &path)
    {
        for (const char *suffix : {"", "-wal", "-journal"})
            watch_entry(path + suffix);
        struct stat status;
        if (lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
            const std::unique_ptr<char, decltype(&std::free)> target(realpath(path.c_str(), nullptr),
                                                                     &std::free);
            if (target)
                for (const char *suffix : {"", "-wal", "-journal"})
                    watch_entry(std::string(target.get()) + suffix);
        }
    }

    // The folder and every folder below it, each once, links to folders followed as the reader follows them.
    void watch_tree(const std::string &root)
    {
        std::vector<std::string> pending{root};
        while (!pending.empty()) {
            const std::string folder = std::move(pending.back());
            pending.pop_back();
            struct stat status;
            if (stat(folder.c_str(), &status) != 0 || !seen.insert({status.st_dev, status.st_ino}).second)
                continue;
            folder_interest &interest = plan[folder];
            interest.every_entry = true;
            interest.in_tree = true;
            DIR *listing = opendir(folder.c_str());
            if (!listing)
                continue;  // the watch on it tells when that changes
            const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
            while (const dirent *entry = readdir(listing)) {
                const std::string name = entry->d_name;
                if (name == "." || name == "..")
                    continue;
                if (entry->d_type == DT_DIR) {
                    pending.push_back(prefix + name);
                } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
                    struct stat target;
                    if (fstatat(dirfd(listing), name.c_str(), &target, 0) != 0)
                        continue;
                    if (S_ISDIR(target.st_mode))
                        pending.push_back(prefix + name);
                    else if (entry->d_type == DT_LNK)
                        watch_file(prefix + name);  // the file it leads to may be elsewhere
                }
            }
            closedir(listing);
        }
    }

private:
    std::set<file_id> seen;
};

}  // namespace

watch_plan plan_watches(const std::vector<watch_target> &targets)
{
    planner planner;
    for (const watch_target &target : targets) {
        const std::string path = without_trailing_slashes(target.path);
        if (path.empty())
            continue;
        planner.watch_entry(path);
        if (!is_folder(path)) {
            planner.watch_file(path);
        } else if (target.kind == target_kind::input) {
            planner.watch_tree(path);
        } else {
            planner.plan[path].every_entry = true;
        }
    }
    return std::move(planner.plan);
}

bool entry_matters(const folder_interest &interest, const std::string &name)
{
    if (interest.names.count(name))
        return true;
    return interest.every_entry && !name.starts_with(temporary_prefix);
}
