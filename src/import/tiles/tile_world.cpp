// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/tiles/tile_world.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <fcntl.h>
#include <pwd.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Links followed in one walk, as the kernel allows.
constexpr int link_limit = 40;

// A passwd file longer than this is not read: it is read into memory whole.
constexpr std::size_t passwd_limit = 16 * 1024 * 1024;

std::optional<struct statx> place_of(int fd)
{
    struct statx where;
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_MNT_ID, &where) != 0)
        return std::nullopt;
    return where;
}

// One folder seen through one mount: how the kernel tells a process's root
// when a walk goes up. A bind mount of the root elsewhere is another place.
bool same_place(const struct statx &a, const struct statx &b)
{
    const bool mounts_known = (a.stx_mask & b.stx_mask & STATX_MNT_ID) != 0;
    return a.stx_ino == b.stx_ino && a.stx_dev_major == b.stx_dev_major &&
           a.stx_dev_minor == b.stx_dev_minor && (!mounts_known || a.stx_mnt_id == b.stx_mnt_id);
}

int copy_of(int fd)
{
    return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// An O_PATH descriptor of what `path` leads to in the process's world, or -1.
// The kernel cannot walk from one folder with another as the root (openat2's
// RESOLVE_IN_ROOT makes the start the root), so the walk is ours.
int walk(const process_world &world, std::string rest)
{
    if (rest.empty() || world.root.get() < 0)
        return -1;
    const std::optional<struct statx> root = place_of(world.root.get());
    if (!root)
        return -1;
    std::optional<descriptor> here;
    here.emplace(copy_of(rest.starts_with('/') ? world.root.get() : world.cwd.get()));
    int links = 0;
    while (here->get() >= 0) {
        const std::size_t begin = rest.find_first_not_of('/');
        if (begin == std::string::npos)
            return copy_of(here->get());
        const std::size_t end = rest.find('/', begin);
        const std::string name = rest.substr(begin, end - begin);
        rest.erase(0, end == std::string::npos ? rest.size() : end);
        const bool folder_wanted = !rest.empty();  // a slash follows the name

        if (name == ".")
            continue;
        if (name == "..") {
            const std::optional<struct statx> at = place_of(here->get());
            if (!at)
                return -1;
            if (!same_place(*at, *root))
                here.emplace(openat(here->get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            continue;
        }
        const descriptor next(openat(here->get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat status;
        if (next.get() < 0 || fstat(next.get(), &status) != 0)
            return -1;
        if (S_ISLNK(status.st_mode)) {
            char target[PATH_MAX];
            const ssize_t length = readlinkat(next.get(), "", target, sizeof target);
            if (++links > link_limit || length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
                return -1;
            // The target takes the link's place, from the folder that holds it.
            rest.insert(0, target, static_cast<std::size_t>(length));
            if (target[0] == '/')
                here.emplace(copy_of(world.root.get()));
            continue;
        }
        if (folder_wanted && !S_ISDIR(status.st_mode))
            return -1;
        here.emplace(copy_of(next.get()));
    }
    return -1;
}

// The home of `user` in the text of a passwd file, as the files source reads
// it: the first entry of that user ID; blank and comment lines passed over.
std::optional<std::string> home_in_passwd(std::string_view text, uid_t user)
{
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        if (line.empty() || line.front() == '#')
            continue;
        std::string_view fields[7];  // name, password, uid, gid, gecos, home, shell
        std::size_t count = 0;
        while (count < 7) {
            const std::size_t colon = line.find(':');
            fields[count++] = line.substr(0, colon);
            if (colon == std::string_view::npos)
                break;
            line.remove_prefix(colon + 1);
        }
        const std::string_view id = fields[2];
        uid_t value;
        const auto [past, error] = std::from_chars(id.data(), id.data() + id.size(), value);
        if (count < 6 || id.empty() || error != std::errc() || past != id.data() + id.size())
            continue;
        if (value == user)
            return std::string(fields[5]);
    }
    return std::nullopt;
}

std::optional<std::string> read_regular_file(int path_fd, std::size_t limit)
{
    // An O_PATH descriptor reads nothing; it is opened again through /proc.
    const std::string again = "/proc/self/fd/" + std::to_string(path_fd);
    const descriptor fd(open(again.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status;
    if (fd.get() < 0 || fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return read_at_most(fd.get(), limit);
}

}  // namespace

std::optional<std::string> read_at_most(int fd, std::size_t limit)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return text;
        if (text.size() + static_cast<std::size_t>(got) > limit)
            return std::nullopt;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

std::optional<file_identity> identity_of(const std::string &path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return file_identity{status.st_dev, status.st_ino};
}

process_world::process_world(int process_dir)
    : root(openat(process_dir, "root", O_PATH | O_DIRECTORY | O_CLOEXEC)),
      cwd(openat(process_dir, "cwd", O_PATH | O_DIRECTORY | O_CLOEXEC))
{}

std::optional<file_identity> identity_in(const process_world &world, const std::string &path)
{
    const descriptor end(walk(world, path));
    struct stat status;
    if (end.get() < 0 || fstat(end.get(), &status) != 0)
        return std::nullopt;
    return file_identity{status.st_dev, status.st_ino};
}

std::optional<std::string> home_in(const process_world &world, uid_t user)
{
    const descriptor our_root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const std::optional<struct statx> ours = place_of(our_root.get());
    const std::optional<struct statx> theirs = place_of(world.root.get());
    if (!ours || !theirs)
        return std::nullopt;
    if (same_place(*ours, *theirs)) {
        // Our own world: the password database answers as it answers the process.
        const passwd *entry = getpwuid(user);
        if (!entry || !entry->pw_dir)
            return std::nullopt;
        return std::string(entry->pw_dir);
    }
    // Another world, whose name service cannot be asked from here: its passwd
    // file, where the files source looks first. A user it does not hold has no
    // home that we could know.
    const descriptor file(walk(world, "/etc/passwd"));
    if (file.get() < 0)
        return std::nullopt;
    const std::optional<std::string> text = read_regular_file(file.get(), passwd_limit);
    return text ? home_in_passwd(*text, user) : std::nullopt;
}
