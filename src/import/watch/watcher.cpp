// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/watch/watcher.h"

#include "base/descriptor.h"
#include "import/import_pass.h"
#include "import/output/atomic_file.h"
#include "import/sources/books/book_copy.h"
#include "import/text.h"
#include "import/tiles/tile_reload.h"
#include "import/watch/session_display.h"
#include "import/watch/watch_lock.h"
#include "import/watch/watch_plan.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <poll.h>
#include <set>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A burst of writes gives one import: after this long without an event, or
// at the latest this long after its first event.
constexpr auto settle_quiet = 500ms;
constexpr auto settle_limit = 5s;
// A folder that inotify cannot watch (too many watches) is looked at this often instead.
constexpr auto unwatched_check = 60s;
// So many of those are named at once; the rest are counted.
constexpr std::size_t named_failures = 10;

constexpr std::string_view program = "tarnel-import: ";

// A folder above what is read (the home folder, /tmp) is asked only for its
// entries made, removed and renamed, and for its own going: the writes other
// programs make there wake nothing. So is the folder of a file that is read,
// which is watched itself for its writes. A folder of cards is asked for
// writes and changes of permissions too.
constexpr std::uint32_t entries_mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                       IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
constexpr std::uint32_t contents_mask = entries_mask | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE;
// A file named as an input (or a book, or a config) is asked itself for its
// writes, its changes of permissions, and its going.
constexpr std::uint32_t file_mask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

std::uint32_t mask_for(const folder_interest &interest)
{
    return interest.tree_depth >= 0 ? contents_mask : entries_mask;
}

void show(const std::string &lines)
{
    const std::string stamped = with_local_time(lines, std::time(nullptr));
    std::fwrite(stamped.data(), 1, stamped.size(), stderr);
    std::fflush(stderr);
}

// The inotify watches, by path and by watch descriptor: a folder met by two
// paths (a link, a bind mount) is one watch. Folders mostly, and the files
// named as inputs.
class folder_watches {
public:
    explicit folder_watches(int inotify_fd) : fd(inotify_fd)
    {}

    // A folder that cannot be watched for want of watches is kept in
    // `unwatched`, and told of by tell_failures. The events a folder is
    // asked for only grow while it is watched: one met by two paths is asked
    // for what either needs.
    void add(const std::string &folder, std::uint32_t mask)
    {
        const auto known = wd_of.find(folder);
        if (known != wd_of.end() && (mask_of[known->second] & mask) == mask)
            return;
        ask(folder, mask);
    }

    // A file is watched by its inode, and a rename puts another in its
    // place: it is asked again each time, and one gone is dropped.
    void add_file(const std::string &file)
    {
        ask(file, file_mask);
    }

    void drop(const std::string &path)
    {
        unwatched.erase(path);
        unmap(path);
    }

    bool watched(const std::string &folder) const
    {
        return wd_of.count(folder) > 0;
    }

    // The watch is gone, or follows its folder elsewhere: it is dropped, and
    // the paths it had are returned.
    std::set<std::string> forget(int wd)
    {
        const auto found = paths_of.find(wd);
        if (found == paths_of.end())
            return {};
        std::set<std::string> paths = std::move(found->second);
        paths_of.erase(found);
        mask_of.erase(wd);
        for (const std::string &path : paths)
            wd_of.erase(path);
        inotify_rm_watch(fd, wd);  // refused when the kernel has dropped it already
        return paths;
    }

    // Empty for a watch dropped already.
    std::set<std::string> paths(int wd) const
    {
        const auto found = paths_of.find(wd);
        return found == paths_of.end() ? std::set<std::string>() : found->second;
    }
    bool has_unwatched() const
    {
        return !unwatched.empty();
    }

private:
    void ask(const std::string &path, std::uint32_t mask)
    {
        const int wd = inotify_add_watch(fd, path.c_str(), mask | IN_MASK_ADD);
        const auto known = wd_of.find(path);
        if (known != wd_of.end() && known->second != wd)
            unmap(path);  // something else by that path now, or nothing
        if (wd >= 0) {
            wd_of[path] = wd;
            paths_of[wd].insert(path);
            mask_of[wd] |= mask;
            unwatched.erase(path);
        } else if (errno == ENOSPC || errno == ENOMEM) {
            if (unwatched.insert(path).second)
                failed.emplace_back(path, errno);
        }
        // Any other failure (gone, unreadable) is seen through the folder above it.
    }

    void unmap(const std::string &path)
    {
        const auto found = wd_of.find(path);
        if (found == wd_of.end())
            return;
        const int wd = found->second;
        wd_of.erase(found);
        std::set<std::string> &paths = paths_of[wd];
        paths.erase(path);
        if (paths.empty()) {
            paths_of.erase(wd);
            mask_of.erase(wd);
            inotify_rm_watch(fd, wd);
        }
    }

public:
    // Names the folders that could not be watched since the last time, the
    // first named_failures of them for as long as some stay unwatched; the
    // rest are counted, and the count is told when `sum_up`.
    void tell_failures(bool sum_up)
    {
        if (unwatched.empty())
            named = 0;
        std::sort(failed.begin(), failed.end());
        std::string lines;
        for (const auto &[folder, error] : failed) {
            if (named < named_failures) {
                ++named;
                lines += std::string(program) + "cannot watch " + escaped_controls(folder) + ": " +
                         std::strerror(error) + " (no inotify watch left), so it is looked at every 60 s\n";
            } else {
                ++more;
            }
        }
        failed.clear();
        if (sum_up && more > 0) {
            lines += std::string(program) + "and " + std::to_string(more) +
                     " more folders cannot be watched either, so they are looked at every 60 s\n";
            more = 0;
        }
        if (!lines.empty())
            show(lines);
    }

private:
    int fd;
    std::map<std::string, int> wd_of;
    std::map<int, std::set<std::string>> paths_of;
    std::map<int, std::uint32_t> mask_of;  // what each watch was asked for
    std::set<std::string> unwatched;
    std::vector<std::pair<std::string, int>> failed;  // not yet told, with the error
    std::size_t named = 0;                            // told by name
    std::size_t more = 0;                             // counted, not yet told
};

struct event_batch {
    bool matters = false;   // an import is due
    bool overflow = false;  // events were lost: everything is read again
};

std::string path_in(const std::string &folder, const std::string &name)
{
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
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

// What is watched for the targets, kept up to date from the events: the
// outline (the targets' own folders and the folders above them) is planned
// again when one of its named entries comes or goes, which is cheap; the
// folders of the trees are added and dropped as the events name them, and
// walked again in full only when events were lost. A .vcf link in a tree adds
// its own entries to the outline as it comes, and takes them away as it goes.
class watched_folders {
public:
    watched_folders(int inotify_fd, own_folders own_) : watches(inotify_fd), own(std::move(own_))
    {}

    // Everything planned and walked again.
    void rebuild(std::vector<watch_target> now)
    {
        targets = std::move(now);
        // Walked again from nothing; the watches stay where they are still wanted.
        const watch_plan before = std::move(trees);
        trees.clear();
        ids.clear();
        known.clear();
        unreadable.clear();
        links.clear();
        roots.clear();
        refresh();
        for (const auto &[folder, interest] : before)
            if (!trees.count(folder) && !outline.folders.count(folder))
                watches.drop(folder);
        watches.tell_failures(true);
    }

    // The outline planned again for these targets, and the trees whose roots changed walked.
    void follow(std::vector<watch_target> now)
    {
        targets = std::move(now);
        refresh();
        watches.tell_failures(false);
    }

    bool has_unwatched() const
    {
        return watches.has_unwatched();
    }

    // Reads every event there is now, without waiting, and follows them.
    event_batch read_events(int fd)
    {
        event_batch batch;
        outline_changed = false;
        alignas(inotify_event) std::array<char, 64 * 1024> buffer;
        for (;;) {
            const ssize_t got = read(fd, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(got);) {
                inotify_event event;
                std::memcpy(&event, buffer.data() + at, sizeof event);
                const char *name_start = buffer.data() + at + sizeof event;
                const std::string name(name_start, strnlen(name_start, event.len));
                at += sizeof event + event.len;
                if (event.mask & IN_Q_OVERFLOW)
                    batch.overflow = batch.matters = true;
                else if (!batch.overflow)
                    take(event, name, batch);
            }
        }
        // Planning the outline again plans every link again, too.
        if (batch.overflow) {
            rebuild(std::move(targets));
        } else if (outline_changed) {
            follow(std::move(targets));
        } else {
            for (const std::string &link : links_due)
                if (links.count(link))
                    add_link(link);
            watches.tell_failures(false);
        }
        links_due.clear();
        return batch;
    }

private:
    void take(const inotify_event &event, const std::string &name, event_batch &batch)
    {
        const std::set<std::string> paths = watches.paths(event.wd);
        if (paths.empty())
            return;  // a watch dropped already
        if (name.empty()) {
            take_own(event, paths, batch);
            return;
        }
        if (is_own_entry(own, *paths.begin(), name))
            return;
        constexpr std::uint32_t comings = IN_CREATE | IN_MOVED_TO;
        constexpr std::uint32_t goings = IN_DELETE | IN_MOVED_FROM;
        const bool comes = event.mask & comings;
        const bool goes = event.mask & goings;
        for (const std::string &folder : paths) {
            const std::string entry = path_in(folder, name);
            const auto found = outline.folders.find(folder);
            const auto in_tree = trees.find(folder);
            // A link to a folder is a folder here, as for the reader; looked
            // at only where a folder counts.
            const bool folders_count =
                in_tree != trees.end() || (found != outline.folders.end() && found->second.subfolders);
            const bool is_dir = (event.mask & IN_ISDIR) || (comes && folders_count && is_folder(entry));
            if (found != outline.folders.end() && entry_matters(found->second, name, is_dir, goes)) {
                batch.matters = true;
                // Made, gone, or readable now or no longer: what is below it may differ.
                if (comes || goes || (event.mask & IN_ATTRIB)) {
                    if (targets_name(folder, name))
                        outline_changed = true;
                    links_due_for(folder, name);
                }
            }
            if (in_tree == trees.end())
                continue;
            const int depth = in_tree->second.tree_depth;
            if (is_dir || (goes && trees.count(entry))) {
                if (comes && depth > 0) {
                    drop_tree(entry);
                    batch.matters |= walk(entry, depth - 1);
                } else if (goes) {
                    // An empty folder removed changes nothing, but for one that could not be read.
                    batch.matters |= (event.mask & IN_MOVED_FROM) || unreadable.count(entry);
                    drop_tree(entry);
                } else if ((event.mask & IN_ATTRIB) && depth > 0) {
                    batch.matters = true;  // it may be readable now, or no longer
                    drop_tree(entry);
                    walk(entry, depth - 1);
                }
            } else if (is_card_name(name)) {
                batch.matters = true;
                if (comes && is_link(entry))
                    add_link(entry);  // made again, it may lead elsewhere
                else if (comes || goes)
                    drop_link(entry);
                if (comes || goes)
                    links_due.erase(entry);  // planned as it is now
            }
        }
    }

    // An event on a watched folder itself.
    void take_own(const inotify_event &event, const std::set<std::string> &paths, event_batch &batch)
    {
        if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
            for (const std::string &folder : watches.forget(event.wd)) {
                // A folder inside a tree is told of by the folder above it.
                const bool root = std::any_of(roots.begin(), roots.end(),
                                              [&](const tree_root &each) { return each.path == folder; });
                if (root || outline.folders.count(folder) || is_file_entry(targets_outline, folder)) {
                    batch.matters = true;
                    outline_changed = true;
                } else if (const auto [above, name] = split_entry(folder); link_users.count({above, name})) {
                    batch.matters = true;  // a link's file, gone or replaced: watched again
                    links_due_for(above, name);
                }
                drop_tree(folder);
            }
            return;
        }
        if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE))
            batch.matters = true;  // a file watched itself, written
        if (event.mask & IN_ATTRIB) {
            // Its permissions may have changed, and with them what can be read.
            batch.matters = true;
            for (const std::string &folder : paths)
                if (const auto found = trees.find(folder); found != trees.end()) {
                    const int depth = found->second.tree_depth;
                    drop_tree(folder);
                    walk(folder, depth);
                }
        }
    }

    // The folder and the name of a watched path.
    static std::pair<std::string, std::string> split_entry(const std::string &path)
    {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos)
            return {};
        return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
    }

    // Whether the path is a file that the plan watches itself.
    static bool is_file_entry(const watch_plan &plan, const std::string &path)
    {
        const auto [folder, name] = split_entry(path);
        const auto found = plan.find(folder);
        return found != plan.end() && found->second.files.count(name);
    }

    // The links with this entry on their way are planned again after the events read.
    void links_due_for(const std::string &folder, const std::string &name)
    {
        if (const auto users = link_users.find({folder, name}); users != link_users.end())
            links_due.insert(users->second.begin(), users->second.end());
    }

    // Every file that is watched itself.
    std::set<std::string> file_entries() const
    {
        std::set<std::string> files;
        for (const auto &[folder, interest] : outline.folders)
            for (const std::string &name : interest.files)
                files.insert(path_in(folder, name));
        return files;
    }

    // Whether the targets themselves name the entry (not only a link does).
    bool targets_name(const std::string &folder, const std::string &name) const
    {
        const auto found = targets_outline.find(folder);
        return found != targets_outline.end() &&
               (found->second.names.count(name) || found->second.gone.count(name));
    }

    // The outline planned for the targets, with the entries of the links
    // known, and the trees it names walked where they are new or not what
    // they were.
    void refresh()
    {
        const plan_outline planned = outline_watches(targets);
        for (const tree_root &root : roots)
            if (std::find(planned.trees.begin(), planned.trees.end(), root) == planned.trees.end())
                drop_tree(root.path);
        roots = planned.trees;
        const std::set<std::string> files_before = file_entries();
        const watch_plan before = std::move(outline.folders);
        targets_outline = planned.folders;
        outline.folders = planned.folders;
        link_users.clear();
        for (auto &[link, entries] : links) {
            entries = link_entries(link);
            merge_link(link, entries);
        }
        for (const auto &[folder, interest] : outline.folders)
            watches.add(folder, mask_for(interest));
        const std::set<std::string> files = file_entries();
        for (const std::string &file : files)
            watches.add_file(file);
        for (const std::string &file : files_before)
            if (!files.count(file))
                watches.drop(file);
        for (const tree_root &root : roots) {
            struct stat status;
            const bool same = stat(root.path.c_str(), &status) == 0 && ids.count(root.path) &&
                              ids.at(root.path) == file_id{status.st_dev, status.st_ino} &&
                              !unreadable.count(root.path);
            if (!same) {
                drop_tree(root.path);
                walk(root.path, root.depth);
            }
        }
        for (const auto &[folder, interest] : before)
            if (!outline.folders.count(folder) && !trees.count(folder))
                watches.drop(folder);
        watch_permissions_of_unwatched();
    }

    // A named entry that is there but cannot be watched itself (it cannot
    // be read) is seen to become readable only by the folder it is in.
    void watch_permissions_of_unwatched()
    {
        for (const auto &[folder, interest] : outline.folders) {
            if (mask_for(interest) & IN_ATTRIB)
                continue;
            for (const std::string &name : interest.names) {
                const std::string entry = path_in(folder, name);
                // A link's own permissions never count: those of what it leads to are seen where that is.
                struct stat status;
                if (!watches.watched(entry) && lstat(entry.c_str(), &status) == 0 &&
                    !S_ISLNK(status.st_mode)) {
                    watches.add(folder, entries_mask | IN_ATTRIB);
                    break;
                }
            }
        }
    }

    // The link's entries, used by it, in the outline.
    void merge_link(const std::string &link, const watch_plan &entries)
    {
        for (const auto &[folder, interest] : entries) {
            folder_interest &mine = outline.folders[folder];
            for (const std::string &name : interest.names)
                link_users[{folder, name}].insert(link);
            mine.names.insert(interest.names.begin(), interest.names.end());
            mine.files.insert(interest.files.begin(), interest.files.end());
        }
    }

    // A link come, made again, or one on its way made again: only its own
    // entries are planned again and watched, the file it leads to itself.
    // Those it needs no longer are let go after the new ones are watched.
    void add_link(const std::string &link)
    {
        watch_plan entries = link_entries(link);
        merge_link(link, entries);
        for (const auto &[folder, interest] : entries) {
            watches.add(folder, mask_for(outline.folders[folder]));
            for (const std::string &name : interest.files) {
                const std::string file = path_in(folder, name);
                watches.add_file(file);  // asked again: it may be another file by now
                // One that cannot be read is seen to become readable by its folder.
                struct stat status;
                if (!watches.watched(file) && lstat(file.c_str(), &status) == 0)
                    watches.add(folder, mask_for(outline.folders[folder]) | IN_ATTRIB);
            }
        }
        const auto planned = links.find(link);
        if (planned == links.end()) {
            links.emplace(link, std::move(entries));
            return;
        }
        let_go(link, planned->second, entries);
        planned->second = std::move(entries);
    }

    // A link gone: its entries that nothing else needs leave the outline.
    void drop_link(const std::string &link)
    {
        const auto found = links.find(link);
        if (found == links.end())
            return;
        let_go(link, found->second, {});
        links.erase(found);
    }

    // The link's entries of `before` that are not among those it has `now`:
    // the ones no other link and no target needs leave the outline, and their
    // watches go.
    void let_go(const std::string &link, const watch_plan &before, const watch_plan &now)
    {
        for (const auto &[folder, interest] : before) {
            const auto still = now.find(folder);
            const auto own_entries = targets_outline.find(folder);
            const auto mine = outline.folders.find(folder);
            for (const std::string &name : interest.names) {
                if (still != now.end() && still->second.names.count(name))
                    continue;
                const auto users = link_users.find({folder, name});
                if (users == link_users.end())
                    continue;
                users->second.erase(link);
                if (!users->second.empty())
                    continue;  // another link's too
                link_users.erase(users);
                if (mine == outline.folders.end())
                    continue;
                const bool named =
                    own_entries != targets_outline.end() && own_entries->second.names.count(name);
                const bool read =
                    own_entries != targets_outline.end() && own_entries->second.files.count(name);
                if (!named)
                    mine->second.names.erase(name);
                if (!read && mine->second.files.erase(name))
                    watches.drop(path_in(folder, name));
            }
            if (mine != outline.folders.end() && mine->second.names.empty() &&
                own_entries == targets_outline.end()) {
                outline.folders.erase(mine);
                if (!trees.count(folder))
                    watches.drop(folder);
            }
        }
    }

    // Walks the folder to `depth` levels below, each folder watched before
    // it is read; true when it holds what a pass would read.
    bool walk(const std::string &folder, int depth)
    {
        tree_walk found = walk_tree(
            folder, depth, known, [this](const std::string &each) { watches.add(each, contents_mask); }, own);
        for (const auto &[path, interest] : found.folders)
            trees[path] = interest;
        for (const auto &[path, id] : found.ids) {
            ids[path] = id;
            known.insert(id);
        }
        for (const std::string &path : found.unreadable)
            unreadable.insert(path);
        for (const std::string &link : found.links)
            if (!links.count(link))
                add_link(link);
        return found.has_cards;
    }

    // Drops the folder and everything below it from the trees.
    void drop_tree(const std::string &folder)
    {
        auto drop_one = [this](std::map<std::string, folder_interest>::iterator at) {
            const std::string &path = at->first;
            if (const auto id = ids.find(path); id != ids.end()) {
                known.erase(id->second);
                ids.erase(id);
            }
            unreadable.erase(path);
            if (!outline.folders.count(path))
                watches.drop(path);
            return trees.erase(at);
        };
        if (const auto at = trees.find(folder); at != trees.end())
            drop_one(at);
        const std::string below = folder.ends_with('/') ? folder : folder + "/";
        for (auto at = trees.lower_bound(below); at != trees.end() && at->first.starts_with(below);)
            at = drop_one(at);
        std::vector<std::string> gone;
        for (auto at = links.lower_bound(below); at != links.end() && at->first.starts_with(below); ++at)
            gone.push_back(at->first);
        for (const std::string &link : gone)
            drop_link(link);
    }

    folder_watches watches;
    own_folders own;
    std::vector<watch_target> targets;   // what the watches are planned for
    plan_outline outline;                // the targets' entries and the links'
    watch_plan targets_outline;          // the targets' alone
    std::vector<tree_root> roots;        // the trees as walked
    watch_plan trees;                    // every folder of the trees, each once, with its depth
    std::map<std::string, file_id> ids;  // of the folders of the trees
    std::set<file_id> known;
    std::set<std::string> unreadable;         // folders of the trees that could not be read
    std::map<std::string, watch_plan> links;  // .vcf links in the trees, with the entries each needs
    std::map<std::pair<std::string, std::string>, std::set<std::string>>
        link_users;                   // of each entry, by folder and name
    std::set<std::string> links_due;  // to plan again, for what the events of a batch told
    bool outline_changed = false;
};

// What a pass read, and with -a where books may appear, and the output's folder.
std::vector<watch_target> targets_of(const import_options &options, const std::vector<import_source> &inputs,
                                     const std::vector<std::string> &places,
                                     const std::vector<std::string> &book_parents)
{
    std::vector<watch_target> targets;
    for (const import_source &input : inputs) {
        const bool found_folder = input.kind == book_kind::khard || input.kind == book_kind::vdirsyncer;
        targets.push_back({input.path, found_folder ? target_kind::found_folder : target_kind::input});
    }
    for (const std::string &place : places)
        targets.push_back({place, target_kind::place});
    for (const std::string &folder : book_parents)
        targets.push_back({folder, target_kind::book_parent});
    const std::size_t slash = options.output.rfind('/');
    if (slash != std::string::npos && slash > 0)
        targets.push_back({options.output.substr(0, slash), target_kind::output_folder});
    return targets;
}

// Where the importer's own temporaries go: beside the output, and the copies of books.
own_folders own_folders_of(const import_options &options)
{
    const std::size_t slash = options.output.rfind('/');
    return {slash == std::string::npos ? "."
            : slash == 0               ? "/"
                                       : options.output.substr(0, slash),
            temporary_root()};
}

// A failure as it is compared with the last: the counts of problems not named aside.
std::string failure_told(const std::string &messages)
{
    std::string failure;
    for (std::size_t start = 0; start < messages.size();) {
        std::size_t end = messages.find('\n', start);
        end = end == std::string::npos ? messages.size() : end + 1;
        const std::string_view line(messages.data() + start, end - start);
        if (!line.starts_with(more_problems_start))
            failure += line;
        start = end;
    }
    return failure;
}

std::vector<import_source> named_inputs(const import_options &options)
{
    std::vector<import_source> inputs;
    for (const std::string &input : options.inputs)
        inputs.push_back({book_kind::file, input, input, false});
    return inputs;
}

class watch_loop {
public:
    watch_loop(const import_options &options_, romanizer &romanize_, int inotify_fd)
        : options(options_), romanize(romanize_), watches(inotify_fd, own_folders_of(options_)),
          targets(targets_of(options_, named_inputs(options_), {}, {}))
    {
        watches.rebuild(targets);
    }

    // Everything walked again: after lost events, or to look at the folders
    // that could not be watched.
    void rebuild()
    {
        watches.rebuild(targets);
    }

    // One import, reported as a watcher reports: a pass that changes nothing
    // says nothing, and a failure is told once until something else happens.
    // True when the pass read other books than the pass before: the watches
    // follow them at once, and another import is due for what changed before
    // they did.
    bool import(when_to_write when)
    {
        messages.clear();
        const std::string why = why_not_replaceable(options.output);
        if (!why.empty()) {
            // It became one since the start: a pass would wait for a reader, or write into a device.
            import_outcome outcome;
            outcome.failed = true;
            messages = std::string(program) + escaped_controls(options.output) + " " + why +
                       ", which --watch cannot replace\n";
            report(outcome);
            return false;
        }
        const import_outcome outcome = run_import_pass(
            options, romanize, [this](const std::string &lines) { messages += lines; }, when);
        std::vector<watch_target> now =
            targets_of(options, outcome.inputs_read, outcome.places, outcome.book_parents);
        // A file kept from the hand is watched itself: its removal, or its
        // return to what was written, brings the pass that writes again.
        if (outcome.kept_by_hand)
            now.push_back({options.output, target_kind::place});
        const bool moved = now != targets;
        if (moved) {
            targets = std::move(now);
            watches.follow(targets);
        }
        report(outcome);
        first_pass = false;
        return moved;
    }

    watched_folders &folders()
    {
        return watches;
    }

private:
    void report(const import_outcome &outcome)
    {
        // Said once, whatever else changes, until a pass writes again.
        if (outcome.kept_by_hand) {
            if (!told_kept)
                show(messages + outcome.summary);
            told_kept = true;
            last_failure.clear();
            return;
        }
        told_kept = false;
        if (outcome.failed) {
            // Told again only when it differs, not when only its counts do
            // (the cards read, the problems not named).
            std::string failure = failure_told(messages);
            if (failure != last_failure)
                show(messages + outcome.summary);
            last_failure = std::move(failure);
            messages = std::string();
            return;
        }
        last_failure.clear();
        // The first pass tells the journal what it read, also when the file stays.
        if (outcome.unchanged && !first_pass)
            return;
        show(messages + outcome.summary);
        if (!outcome.replaced || !options.reload)
            return;
        const reload_outcome tiles = reload_tiles_of(options.output);
        // Where no tile can be reached it stays so: said at the first pass that writes.
        if (!tiles.reachable && !std::exchange(unreachable_said, true))
            show(tiles_unreachable_text);
        else if (tiles.reloaded > 0)
            show(std::string(program) + "reloaded " + std::to_string(tiles.reloaded) + " tile(s)\n");
    }

    const import_options &options;
    romanizer &romanize;
    watched_folders watches;
    std::vector<watch_target> targets;  // what the watches are planned for
    std::string messages;               // of the pass under way
    std::string
        last_failure;  // what the last failed pass said, as compared; empty after one that did not fail
    bool first_pass = true;
    bool unreachable_said = false;  // that no tile can be reached from here
    bool told_kept = false;  // the file is kept from the hand, and that was said
};

int milliseconds_until(clock_type::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_type::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 24 * 3600 * 1000));
}

}  // namespace

std::string with_local_time(const std::string &lines, std::time_t now)
{
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S: ", &local);
    std::string stamped;
    std::size_t start = 0;
    while (start < lines.size()) {
        std::size_t end = lines.find('\n', start);
        end = end == std::string::npos ? lines.size() : end + 1;
        std::string_view line(lines.data() + start, end - start);
        if (line.starts_with(program))
            line.remove_prefix(program.size());
        stamped += program;
        stamped += stamp;
        stamped += line;
        start = end;
    }
    return stamped;
}

int watch_inputs(const import_options &options, romanizer &romanize)
{
    // Held for as long as the process lives; a second watcher of the same
    // output leaves it to the first.
    output_lock lock = lock_output(options.output);
    const auto kept_by_another = [&] {
        const std::string who =
            lock.holder > 0 ? "process " + std::to_string(lock.holder) : "another process";
        return shown_from_home(options.output) + " is kept current already by " + who + "\n";
    };
    if (lock.holder != 0) {
        std::fprintf(stderr, "tarnel-import: %s", kept_by_another().c_str());
        return 0;
    }
    // A lock that cannot be taken is told once, until another reason comes.
    std::string lock_problem_told;
    const auto tell_lock_problem = [&] {
        if (lock.problem != std::exchange(lock_problem_told, lock.problem) && !lock.problem.empty())
            show(std::string(program) + lock.problem + ", so another watcher may write it too\n");
    };
    tell_lock_problem();
    // False when the lock, taken again after a cleaner removed it, went to
    // another watcher first: that one keeps the output current.
    const auto lock_kept = [&] {
        keep_lock(lock);
        if (lock.holder != 0) {
            show(std::string(program) + kept_by_another());
            return false;
        }
        tell_lock_problem();
        return true;
    };

    // SIGHUP asks for an import, also when the launcher ignored it: it waits
    // in a descriptor. SIGINT, SIGTERM and SIGQUIT end the watch at any
    // point, in the middle of a pass too, whatever it waits for: the file is
    // replaced in one step, and the handler of such a signal removes the
    // temporary file and the copy of a book first. One the launcher ignored
    // (nohup, a shell's background job) stays ignored; one it blocked is let through.
    std::signal(SIGHUP, SIG_DFL);
    sigset_t signals, ending;
    sigemptyset(&signals);
    sigaddset(&signals, SIGHUP);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    sigemptyset(&ending);
    for (const int number : {SIGINT, SIGTERM, SIGQUIT})
        sigaddset(&ending, number);
    sigprocmask(SIG_UNBLOCK, &ending, nullptr);
    const descriptor signal_fd(signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC));
    const descriptor inotify_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (signal_fd.get() < 0 || inotify_fd.get() < 0) {
        show(std::string(program) + "cannot watch the inputs: " + std::strerror(errno) + "\n");
        return 1;
    }

    // Started from a session's autostart, it ends with that session's X
    // display; without one (a user unit), it is tied to nothing.
    session_display display;
    if (!display.unanswered().empty())
        show(std::string(program) + "the X display " + escaped_controls(display.unanswered()) +
             " did not answer within 5 s, so the watch does not end with it\n");

    watch_loop loop(options, romanize, inotify_fd.get());
    // The first pass too leaves a file that holds these birthdays already as
    // it is: a tile started with the desktop may not catch SIGHUP yet.
    bool import_due = loop.import(when_to_write::when_changed);
    watch_lock(lock);

    // The events since the last import: when the first and the last came.
    bool burst = false;
    clock_type::time_point first_event{}, last_event{};
    clock_type::time_point next_check = clock_type::now() + unwatched_check;
    for (;;) {
        // Asleep in one wait with no timeout while nothing happens.
        int timeout = import_due ? 0 : -1;
        if (burst && !import_due)
            timeout = milliseconds_until(std::min(last_event + settle_quiet, first_event + settle_limit));
        if (loop.folders().has_unwatched() && !import_due) {
            const int check = milliseconds_until(next_check);
            timeout = timeout < 0 ? check : std::min(timeout, check);
        }
        std::array<pollfd, 4> waiting{{{signal_fd.get(), POLLIN, 0},
                                       {inotify_fd.get(), POLLIN, 0},
                                       {display.fd(), POLLIN, 0},
                                       {lock.changes, POLLIN, 0}}};
        if (poll(waiting.data(), waiting.size(), timeout) < 0 && errno != EINTR) {
            show(std::string(program) + "cannot watch the inputs: " + std::strerror(errno) + "\n");
            return 1;
        }
        // The X session it was started in has ended: so does the watch, between two passes.
        if (waiting[2].revents != 0 && !display.still_open()) {
            show(std::string(program) + "the X display closed\n");
            return 1;
        }
        if (waiting[3].revents != 0 && !lock_kept())
            return 0;

        bool import_now = import_due;
        import_due = false;
        signalfd_siginfo received;
        while (read(signal_fd.get(), &received, sizeof received) == static_cast<ssize_t>(sizeof received))
            import_now = true;  // SIGHUP, the only one it takes

        const event_batch batch = loop.folders().read_events(inotify_fd.get());
        const auto now = clock_type::now();
        if (batch.matters) {
            if (!burst)
                first_event = now;
            burst = true;
            last_event = now;
        }
        const bool settled = burst && (now >= last_event + settle_quiet || now >= first_event + settle_limit);
        const bool check_due = loop.folders().has_unwatched() && now >= next_check;
        if (check_due)
            loop.rebuild();  // the folders that could not be watched, looked at
        if (import_now || batch.overflow || settled || check_due) {
            if (!lock_kept())
                return 0;
            burst = false;
            import_due = loop.import(when_to_write::when_changed);
            next_check = clock_type::now() + unwatched_check;
        }
    }
}
