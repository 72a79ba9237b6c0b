// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/watch/watch_plan.h"

#include "import/sources/books/finding.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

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

bool is_link(const std::string &path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// As many links on the way to a file as the system follows.
constexpr std::size_t max_links = 40;

// Where the symbolic link leads, its folder as the system finds it; empty
// when it is no link.
std::string link_target(const std::string &link)
{
    std::array<char, 4096> text;
    const ssize_t got = readlink(link.c_str(), text.data(), text.size());
    if (got <= 0 || static_cast<std::size_t>(got) >= text.size())
        return {};
    const std::string written(text.data(), static_cast<std::size_t>(got));
    const std::string joined =
        without_trailing_slashes(written.starts_with('/') ? written : split_path(link).first + "/" + written);
    const auto [folder, name] = split_path(joined);
    const std::unique_ptr<char, decltype(&std::free)> real(
        realpath(name == "." || name == ".." ? joined.c_str() : folder.c_str(), nullptr), &std::free);
    if (!real)
        return joined;
    const std::string found = real.get();
    if (name == "." || name == "..")
        return found;
    return found == "/" ? "/" + name : found + "/" + name;
}

// The name mkstemp and mkdtemp make of "<prefix>XXXXXX".
bool is_temporary(std::string_view name, std::string_view prefix)
{
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix))
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

class planner {
public:
    plan_outline outline;

    // The entry for the name in the folder holding `path`; when there is no
    // such folder, the nearest one above it, for the name of the next folder down.
    std::pair<std::string, std::string> existing_folder_of(const std::string &path)
    {
        auto [folder, name] = split_path(path);
        while (!is_folder(folder) && folder != "/" && folder != ".") {
            auto [above, next] = split_path(folder);
            folder = std::move(above);
            name = std::move(next);
        }
        return {folder, name};
    }

    // With `read`, the entry is a file that is read, watched itself for its
    // writes. A folder only on the way to it is not.
    void watch_entry(const std::string &path, bool read = false)
    {
        auto [folder, name] = existing_folder_of(path);
        if (name.empty() || name == "." || name == "..")
            return;
        folder_interest &interest = outline.folders[folder];
        interest.names.insert(name);
        if (read && folder == split_path(path).first)
            interest.files.insert(name);
    }

    // A file that is read, watched itself; `named` on the command line (or a
    // book, or a config), with an SQLite book's companions, which a folder's
    // .vcf files never have. A symbolic link is followed link by link: each
    // link on the way is only an entry of its folder, which may be made
    // again in its place, and the file at the end is watched itself. So its
    // folder is asked only for its entries, never for the writes of other
    // files there (in the home folder, in ~/Documents).
    void watch_file(const std::string &path, bool named)
    {
        static constexpr std::array<const char *, 3> companions{"", "-wal", "-journal"};
        const std::size_t kinds = named ? companions.size() : 1;
        for (std::size_t kind = 0; kind < kinds; ++kind)
            watch_entry(path + companions[kind], named);
        std::set<std::string> met{path};
        std::string at = path;
        for (;;) {
            at = link_target(at);
            // A loop, or more links than the system follows: the reader fails, and the links are watched.
            if (at.empty() || !met.insert(at).second || met.size() > max_links)
                return;
            if (!is_link(at))
                break;
            watch_entry(at);
        }
        // A folder at the end is no file to watch: asked for writes, it would tell of every file in it.
        if (is_folder(at)) {
            watch_entry(at);
            return;
        }
        for (std::size_t kind = 0; kind < kinds; ++kind)
            watch_entry(at + companions[kind], true);
    }

    // The output's folder, made again by a pass when it goes; the folder
    // above it, when it is missing too, is the user's to make.
    void watch_output_folder(const std::string &path)
    {
        const std::string above = split_path(path).first;
        if (is_folder(above)) {
            const std::string name = split_path(path).second;
            if (!name.empty() && name != "." && name != "..")
                outline.folders[above].gone.insert(name);
        } else {
            watch_entry(path);
        }
    }

    void add(const watch_target &target)
    {
        const std::string path = without_trailing_slashes(target.path);
        if (path.empty())
            return;
        if (target.kind == target_kind::output_folder) {
            watch_output_folder(path);
            return;
        }
        watch_entry(path);
        if (!is_folder(path)) {
            watch_file(path, true);
            return;
        }
        folder_interest &interest = outline.folders[path];
        switch (target.kind) {
        case target_kind::input:
        case target_kind::found_folder: {
            const int depth = target.kind == target_kind::input ? whole_tree : found_folder_depth;
            interest.tree_depth = std::max(interest.tree_depth, depth);
            const auto known = std::find_if(outline.trees.begin(), outline.trees.end(),
                                            [&](const tree_root &root) { return root.path == path; });
            if (known == outline.trees.end())
                outline.trees.push_back({path, depth});
            else
                known->depth = std::max(known->depth, depth);
            break;
        }
        case target_kind::book_parent:
            interest.subfolders = true;
            break;
        case target_kind::place:
        case target_kind::output_folder:
            break;  // its named entries are there by their own targets
        }
    }
};

}  // namespace

plan_outline outline_watches(const std::vector<watch_target> &targets, const std::set<std::string> &links)
{
    planner planner;
    for (const watch_target &target : targets)
        planner.add(target);
    for (const std::string &link : links)
        planner.watch_file(link, false);
    return std::move(planner.outline);
}

watch_plan link_entries(const std::string &link)
{
    planner planner;
    planner.watch_file(link, false);
    return std::move(planner.outline.folders);
}

tree_walk walk_tree(const std::string &root, int depth, const std::set<file_id> &known,
                    const std::function<void(const std::string &folder)> &before_listing,
                    const own_folders &own)
{
    tree_walk walk;
    std::set<file_id> seen;
    std::vector<std::pair<std::string, int>> pending{{without_trailing_slashes(root), depth}};
    while (!pending.empty()) {
        const auto [folder, left] = std::move(pending.back());
        pending.pop_back();
        struct stat status;
        if (stat(folder.c_str(), &status) != 0) {
            walk.has_cards |= errno != ENOENT && errno != ENOTDIR;  // the reader fails there
            continue;
        }
        const file_id id{status.st_dev, status.st_ino};
        if (!S_ISDIR(status.st_mode) || known.count(id) || !seen.insert(id).second)
            continue;
        if (before_listing)
            before_listing(folder);
        walk.folders[folder].tree_depth = left;
        walk.ids[folder] = id;
        DIR *listing = opendir(folder.c_str());
        if (!listing) {
            if (errno != ENOENT && errno != ENOTDIR) {
                walk.has_cards = true;  // the reader fails there
                walk.unreadable.insert(folder);
            }
            continue;  // the watch on it tells when that changes
        }
        const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
        const int below = left >= whole_tree ? whole_tree : left - 1;
        while (const dirent *entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || is_own_entry(own, folder, name))
                continue;
            const bool card = is_card_name(name);
            if (entry->d_type == DT_DIR) {
                if (left > 0)
                    pending.emplace_back(prefix + name, below);
            } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
                struct stat target;
                if (fstatat(dirfd(listing), name.c_str(), &target, 0) != 0) {
                    walk.has_cards |= card;
                    if (card && entry->d_type == DT_LNK)
                        walk.links.insert(prefix + name);  // the file it leads to may come
                    continue;
                }
                if (S_ISDIR(target.st_mode)) {
                    if (left > 0)
                        pending.emplace_back(prefix + name, below);
                } else if (card) {
                    walk.has_cards = true;
                    if (entry->d_type == DT_LNK)
                        walk.links.insert(prefix + name);  // the file it leads to may be elsewhere
                }
            } else if (card) {
                walk.has_cards = true;
            }
        }
        closedir(listing);
    }
    return walk;
}

watch_plan plan_watches(const std::vector<watch_target> &targets)
{
    const plan_outline first = outline_watches(targets);
    watch_plan trees;
    std::set<file_id> known;
    std::set<std::string> links;
    for (const tree_root &root : first.trees) {
        tree_walk walk = walk_tree(root.path, root.depth, known);
        for (const auto &[folder, interest] : walk.folders)
            trees[folder].tree_depth = std::max(trees[folder].tree_depth, interest.tree_depth);
        for (const auto &[folder, id] : walk.ids)
            known.insert(id);
        links.merge(walk.links);
    }
    watch_plan plan = outline_watches(targets, links).folders;
    for (const auto &[folder, interest] : trees)
        plan[folder].tree_depth = std::max(plan[folder].tree_depth, interest.tree_depth);
    return plan;
}

bool is_own_name(std::string_view name)
{
    // The temporary output file beside the output, and the folder of a book's copy.
    return is_temporary(name, ".tarnel-import.") || is_temporary(name, "tarnel-import.");
}

bool is_own_entry(const own_folders &own, const std::string &folder, std::string_view name)
{
    const bool beside_output = is_temporary(name, ".tarnel-import.");
    if (!beside_output && !is_temporary(name, "tarnel-import."))
        return false;
    // The same folder by another path (a link, a bind mount) is the same.
    const std::string &where = beside_output ? own.output_folder : own.temporary_root;
    struct stat mine, here;
    return !where.empty() && stat(where.c_str(), &mine) == 0 && stat(folder.c_str(), &here) == 0 &&
           mine.st_dev == here.st_dev && mine.st_ino == here.st_ino;
}

bool is_card_name(std::string_view name)
{
    if (name.size() < 4)
        return false;
    std::string suffix(name.substr(name.size() - 4));
    for (char &c : suffix)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return suffix == ".vcf";
}

bool entry_matters(const folder_interest &interest, const std::string &name, bool is_folder, bool goes)
{
    if (interest.names.count(name) || (goes && interest.gone.count(name)))
        return true;
    // Evolution's folders of books skip names with a dot, as the finder does.
    if (is_folder && interest.subfolders && !name.starts_with('.'))
        return true;
    return interest.tree_depth >= 0 && is_card_name(name);
}
