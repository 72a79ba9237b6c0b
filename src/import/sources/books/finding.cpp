// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/sources/books/finding.h"

#include "import/sources/books/config_file.h"
#include "import/sources/books/expand_path.h"
#include "import/sources/books/key_file.h"
#include "import/sources/books/khard_config.h"
#include "import/sources/books/prefs_js.h"
#include "import/sources/books/vdirsyncer_config.h"
#include "import/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <map>
#include <optional>
#include <pwd.h>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

const std::string program = "tarnel-import: ";

// Thunderbird's folders of profiles under the home folder: its own, older
// Debian's, Flatpak's and Snap's.
const char *const thunderbird_roots[] = {
    "/.thunderbird",
    "/.mozilla-thunderbird",
    "/.icedove",
    "/.var/app/org.mozilla.Thunderbird/.thunderbird",
    "/snap/thunderbird/common/.thunderbird",
};

// How far a chain of Evolution's Parent keys is followed.
constexpr int parent_depth = 8;

struct finder {
    const book_environment &environment;
    book_search search;
    std::set<std::pair<dev_t, ino_t>> seen;
    std::set<std::string> places_seen;
    std::set<std::string> profiles_seen;
    std::set<std::pair<dev_t, ino_t>> profile_folders;

    void place(const std::string &path)
    {
        if (places_seen.insert(path).second)
            search.places.push_back(path);
    }

    // The paths in it come from the disk and its files: their control bytes are escaped.
    void problem(const std::string &message)
    {
        search.problems.push_back(program + escaped_controls(message));
    }

    // The file, read whole; nothing when it does not exist or cannot be read
    // (then a problem).
    std::optional<std::string> config(const std::string &path)
    {
        place(path);
        config_file file = read_config_file(path);
        if (file.device != 0 || file.inode != 0)
            search.configs_read.push_back({file.device, file.inode});
        if (!file.error.empty())
            problem(file.error);
        if (!file.exists || !file.error.empty())
            return std::nullopt;
        return std::move(file.text);
    }

    // A book at the path, if there is one: a regular file for a database, a
    // folder for vCard files. Met again by another path, it is not added again.
    void add(book_kind kind, const std::string &name, const std::string &path, bool folder)
    {
        struct stat status;
        if (stat(path.c_str(), &status) != 0) {
            if (errno != ENOENT && errno != ENOTDIR)
                problem("cannot read " + path + ": " + std::strerror(errno));
            else
                place(path);  // a book that is not there yet
            return;
        }
        if (folder && !S_ISDIR(status.st_mode)) {
            problem("cannot read " + path + ": it is not a folder");
            return;
        }
        // A pipe or a device in a book's place would hang or never end the read.
        if (!folder && !S_ISREG(status.st_mode)) {
            problem("cannot read " + path + ": " +
                    (S_ISDIR(status.st_mode) ? "it is a folder" : "it is not a regular file"));
            return;
        }
        if (seen.insert({status.st_dev, status.st_ino}).second)
            search.books.push_back({kind, name, path});
    }

    // The names in a folder, sorted; none when it does not exist or cannot be
    // read (then a problem).
    std::vector<std::string> folder_names(const std::string &path)
    {
        place(path);
        std::vector<std::string> names;
        DIR *folder = opendir(path.c_str());
        if (!folder) {
            if (errno != ENOENT && errno != ENOTDIR)
                problem("cannot read " + path + ": " + std::strerror(errno));
            return names;
        }
        errno = 0;
        while (const dirent *entry = readdir(folder)) {
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
            errno = 0;
        }
        if (errno != 0) {
            problem("cannot read " + path + ": " + std::strerror(errno));
            names.clear();
        }
        closedir(folder);
        std::sort(names.begin(), names.end());
        return names;
    }

    void thunderbird_root(const std::string &root);
    void thunderbird_profile(const std::string &profile);
    void evolution_books(const std::string &folder, const char *file_name);
    void khard();
    void vdirsyncer();
};

void finder::thunderbird_root(const std::string &root)
{
    place(root);
    const std::optional<std::string> text = config(root + "/profiles.ini");
    if (!text)
        return;
    for (const key_file_section &section : read_key_file(*text)) {
        // [Install...] and [General] name no profile of their own.
        if (!section.name.starts_with("Profile"))
            continue;
        const std::string *path = section.value("Path");
        if (!path || path->empty())
            continue;
        const std::string *relative = section.value("IsRelative");
        const std::string profile =
            relative && *relative == "1" ? root + "/" + *path : path_in_home(*path, environment.home);
        // profiles.ini may name one profile many times, and two roots may share
        // one: each is read once.
        if (profile.empty() || !profiles_seen.insert(profile).second)
            continue;
        struct stat status;
        if (stat(profile.c_str(), &status) == 0 &&
            !profile_folders.insert({status.st_dev, status.st_ino}).second)
            continue;
        thunderbird_profile(profile);
    }
}

struct thunderbird_book {
    std::string id;  // X of ldap_2.servers.X
    std::string filename, description;
    int type = -1;  // dirType: 101 local, 102 CardDAV, 0 LDAP
};

void finder::thunderbird_profile(const std::string &profile)
{
    place(profile);
    // The two built-in books are in the prefs only by their uid, unless renamed.
    std::vector<thunderbird_book> books{{"pab", "abook.sqlite", "Personal Address Book", 101},
                                        {"history", "history.sqlite", "Collected Addresses", 101}};
    // Each id's place in `books`: a prefs.js may hold many thousands.
    std::map<std::string, std::size_t, std::less<>> by_id{{"pab", 0}, {"history", 1}};
    const std::string_view prefix = "ldap_2.servers.";
    // user.js is read after prefs.js and wins, as for Thunderbird.
    for (const char *file : {"/prefs.js", "/user.js"}) {
        const std::optional<std::string> text = config(profile + file);
        if (!text)
            continue;
        for (const preference &each : read_preferences(*text)) {
            std::string_view name = each.name;
            if (!name.starts_with(prefix))
                continue;
            name.remove_prefix(prefix.size());
            const std::size_t dot = name.rfind('.');
            if (dot == std::string_view::npos || dot == 0)
                continue;
            const std::string_view id = name.substr(0, dot);
            const std::string_view key = name.substr(dot + 1);
            if (key != "filename" && key != "description" && key != "dirType")
                continue;
            auto known = by_id.find(id);
            if (known == by_id.end()) {
                known = by_id.emplace(std::string(id), books.size()).first;
                books.push_back({std::string(id), "", "", -1});
            }
            thunderbird_book *book = &books[known->second];
            if (key == "filename" && each.is_string)
                book->filename = each.value;
            else if (key == "description" && each.is_string && !each.value.starts_with("chrome://"))
                book->description = each.value;
            else if (key == "dirType" && !each.is_string)
                book->type = each.value == "101" ? 101 : each.value == "102" ? 102 : 0;
        }
    }
    // As Thunderbird shows them: the Personal Address Book first, the
    // Collected Addresses last.
    std::stable_partition(books.begin() + 1, books.end(),
                          [](const thunderbird_book &book) { return book.id != "history"; });
    for (const thunderbird_book &book : books) {
        // LDAP's offline copies (dirType 0) are no books of the user's; a
        // file name with a slash is none that Thunderbird opens.
        if ((book.type != 101 && book.type != 102) || book.filename.empty() ||
            book.filename.find('/') != std::string::npos || book.filename == "." || book.filename == "..")
            continue;
        add(book_kind::thunderbird, book.description.empty() ? book.filename : book.description,
            profile + "/" + book.filename, false);
    }
}

// Evolution's local books (contacts.db) or its caches of a server's books
// (cache.db), one folder per source uid, each named by the source's key file.
void finder::evolution_books(const std::string &folder, const char *file_name)
{
    const std::string sources = environment.config_home + "/evolution/sources/";
    if (!environment.config_home.empty())
        place(environment.config_home + "/evolution/sources");
    std::vector<std::string> uids = folder_names(folder);
    search.book_parents.push_back(folder);
    // The built-in book first, as Evolution shows it.
    std::stable_partition(uids.begin(), uids.end(), [](const std::string &uid) { return uid == "system"; });
    for (const std::string &uid : uids) {
        if (uid == "trash")
            continue;
        const std::string book_folder = folder + "/" + uid;
        place(book_folder);
        // The built-in book's folder is "system"; until the user changes it, it has no key file.
        std::string source = uid == "system" ? "system-address-book" : uid;
        std::string name = uid == "system" ? "Personal" : uid;
        bool enabled = true;
        for (int depth = 0;
             depth < parent_depth && !environment.config_home.empty() && !source.empty() && enabled;
             ++depth) {
            const std::optional<std::string> text = config(sources + source + ".source");
            if (!text)
                break;
            const std::vector<key_file_section> keys = read_key_file(*text);
            const std::string *display = key_file_value(keys, "Data Source", "DisplayName");
            if (depth == 0 && display && !display->empty())
                name = *display;
            // A book switched off, or one of an account switched off.
            const std::string *on = key_file_value(keys, "Data Source", "Enabled");
            enabled = !on || *on != "false";
            const std::string *parent = key_file_value(keys, "Data Source", "Parent");
            source = parent && parent->find('/') == std::string::npos ? *parent : "";
        }
        if (enabled)
            add(book_kind::evolution, name, book_folder + "/" + file_name, false);
    }
}

void finder::khard()
{
    const std::string path = environment.config_home + "/khard/khard.conf";
    const std::optional<std::string> text = config(path);
    if (!text)
        return;
    const configured_books configured = read_khard_config(*text);
    for (const std::string &error : configured.errors)
        problem(path + ":" + error);
    for (const named_path &book : configured.books)
        add(book_kind::khard, book.name,
            path_in_home(expand_variables(book.path, environment.variable), environment.home), true);
}

void finder::vdirsyncer()
{
    // vdirsyncer takes the first of these that exists.
    std::vector<std::string> paths;
    if (!environment.home.empty())
        paths.push_back(environment.home + "/.vdirsyncer/config");
    if (!environment.config_home.empty())
        paths.push_back(environment.config_home + "/vdirsyncer/config");
    for (const std::string &path : paths) {
        const std::optional<std::string> text = config(path);
        if (!text)
            continue;
        const configured_books configured = read_vdirsyncer_config(*text);
        for (const std::string &error : configured.errors)
            problem(path + ":" + error);
        for (const named_path &book : configured.books)
            add(book_kind::vdirsyncer, book.name, path_in_home(book.path, environment.home), true);
        // The rest of the places still count: a file made there first would take over.
        for (const std::string &later : paths)
            place(later);
        break;
    }
}

// An absolute value of the variable, or the default under the home folder.
std::string xdg_folder(const std::function<const char *(const char *)> &variable, const char *name,
                       const std::string &home, const char *fallback)
{
    const char *value = variable(name);
    if (value && value[0] == '/')
        return value;
    return home.empty() ? "" : home + fallback;
}

}  // namespace

const char *book_kind_name(book_kind kind)
{
    switch (kind) {
    case book_kind::thunderbird:
        return "thunderbird";
    case book_kind::evolution:
        return "evolution";
    case book_kind::kde:
        return "kde";
    case book_kind::khard:
        return "khard";
    case book_kind::vdirsyncer:
        return "vdirsyncer";
    case book_kind::file:
        break;
    }
    return "file";
}

book_environment book_environment_from(const std::function<const char *(const char *)> &variable)
{
    book_environment environment;
    environment.variable = variable;
    // A relative HOME would put every book under the current folder.
    if (const char *home = variable("HOME"); home && home[0] == '/') {
        environment.home = home;
    } else {
        // No HOME (a service, a cron job): the password database knows it.
        std::vector<char> buffer(16384);
        passwd entry;
        passwd *found = nullptr;
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
            found->pw_dir && found->pw_dir[0] == '/')
            environment.home = found->pw_dir;
    }
    // "/home/ada/" and "/home/ada" are one home: places are joined with a slash.
    while (environment.home.size() > 1 && environment.home.back() == '/')
        environment.home.pop_back();
    environment.data_home = xdg_folder(variable, "XDG_DATA_HOME", environment.home, "/.local/share");
    environment.config_home = xdg_folder(variable, "XDG_CONFIG_HOME", environment.home, "/.config");
    environment.cache_home = xdg_folder(variable, "XDG_CACHE_HOME", environment.home, "/.cache");
    return environment;
}

book_search find_address_books(const book_environment &environment)
{
    finder find{environment, {}, {}, {}, {}, {}};
    if (!environment.home.empty())
        for (const char *root : thunderbird_roots)
            find.thunderbird_root(environment.home + root);
    if (!environment.data_home.empty())
        find.evolution_books(environment.data_home + "/evolution/addressbook", "contacts.db");
    if (!environment.cache_home.empty())
        find.evolution_books(environment.cache_home + "/evolution/addressbook", "cache.db");
    if (!environment.data_home.empty()) {
        find.place(environment.data_home + "/contacts");
        find.add(book_kind::kde, "Personal Contacts", environment.data_home + "/contacts", true);
    }
    if (!environment.config_home.empty())
        find.khard();
    find.vdirsyncer();
    return std::move(find.search);
}
