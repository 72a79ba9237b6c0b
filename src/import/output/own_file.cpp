// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/output/own_file.h"

#include "base/replace_file.h"
#include "import/output/plain_output.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Judges who wrote the file at the output path, so that birthdays kept by hand are not
// overwritten. check_output takes the first line, has digest_of_comment pick the recorded digest
// out of it, then digests the bytes after that line and compares the two. The texts matched here
// must stay in step with what opening_comment prints: if only one side changed, the importer's own
// files would be judged as changed by hand. For a file that stays, kept_reason words the message
// and place_beside suggests another name.
constexpr std::string_view digest_start_text = " (digest of the lines below: ";

// The shape of the opening comment's day, "2026-03-04".
bool is_day(std::string_view text)
{
    // The length is tested first, so the fixed positions all lie within the text. Only the shape
    // counts: "2026-99-99" passes.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

// The digest that an opening comment (its "\n" included) gives, or false.
// One written before the importer kept a digest ends after the day: `old`.
bool digest_of_comment(std::string_view line, bool &old, std::uint64_t &digest)
{
    old = false;
    if (!line.starts_with(opening_comment_start))
        return false;
    line.remove_prefix(opening_comment_start.size());
    // A shorter rest yields fewer than 10 characters, which is_day refuses, so the prefix removed
    // next is there.
    if (!is_day(line.substr(0, 10)))
        return false;
    line.remove_prefix(10);
    if (line == "\n") {
        old = true;
        return true;
    }
    if (!line.starts_with(digest_start_text))
        return false;
    line.remove_prefix(digest_start_text.size());
    // 16 digits, then ")" and the newline: 18 characters. The size is compared first, as
    // substr(16) throws on a shorter text.
    if (line.size() != 16 + 2 || line.substr(16) != ")\n")
        return false;
    digest = 0;
    for (const char c : line.substr(0, 16)) {
        const char *digits = "0123456789abcdef";
        // strchr would find a null character at the end of the digits and give it the value 16, so
        // it is refused beforehand. Capitals are refused too, as the digest is printed in lower
        // case.
        const char *at = c ? std::strchr(digits, c) : nullptr;
        if (!at)
            return false;
        // Each digit shifts in 4 bits, so 16 of them fill the 64 exactly: "1f" gives 1, then 1 *
        // 16 + 15 = 31.
        digest = digest << 4 | static_cast<std::uint64_t>(at - digits);
    }
    return true;
}

// Owns the descriptor and closes it on every return path; a copy would close it twice. A piece
// points into the buffer, so it holds only until the next call of next().
class reading {
public:
    explicit reading(int fd_) : fd(fd_)
    {}
    ~reading()
    {
        close(fd);
    }
    reading(const reading &) = delete;
    reading &operator=(const reading &) = delete;

    // The next piece; empty at the end. False, with errno set, when a read fails.
    bool next(std::string_view &piece)
    {
        for (;;) {
            const ssize_t count = read(fd, buffer.data(), buffer.size());
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                return false;
            piece = std::string_view(buffer.data(), static_cast<std::size_t>(count));
            return true;
        }
    }

private:
    int fd;
    std::array<char, 65536> buffer;
};

output_check unreadable(int error)
{
    return {output_owner::unreadable, std::strerror(error)};
}

}  // namespace

output_check check_output(const std::string &path)
{
    // A loop of links, or a name of a descriptor: the write tells or appends.
    const std::string target = final_path(path);
    if (target.empty() || own_descriptor(target) >= 0)
        return {};
    struct stat status;
    // No file means nothing to keep, but another error, such as a folder that may not be searched,
    // must not pass for that.
    if (stat(target.c_str(), &status) != 0)
        return errno == ENOENT || errno == ENOTDIR ? output_check{} : unreadable(errno);
    if (!S_ISREG(status.st_mode))
        return {};
    // Should a named pipe have taken the file's place since the stat, O_NONBLOCK keeps the open
    // from waiting for a writer.
    const int fd = open(target.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? output_check{} : unreadable(errno);
    reading file(fd);
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return {};  // swapped for something else meanwhile: it is written into, not replaced

    // The opening comment, at most one line of the tile's length: a longer
    // first line is none of the importer's.
    constexpr std::size_t comment_limit = 100;
    std::string first;
    std::string_view piece;
    std::size_t end = std::string_view::npos;
    while (end == std::string_view::npos) {
        if (!file.next(piece))
            return unreadable(errno);
        if (piece.empty())
            break;
        end = piece.find('\n');
        const std::size_t taken = end == std::string_view::npos ? piece.size() : end + 1;
        // Stores at most 101 bytes, one over the limit, which is enough to tell that the line is
        // too long. A full opening comment has 30 + 10 + 29 + 16 + 2 = 87.
        first.append(piece.substr(0, std::min(taken, comment_limit + 1 - first.size())));
        // What is left of the piece is the start of the lines, and the digest below begins with
        // it.
        piece.remove_prefix(taken);
        if (first.size() > comment_limit)
            break;
    }
    if (first.empty())
        return {};
    bool old = false;
    std::uint64_t expected = 0;
    if (!first.starts_with(opening_comment_start))
        return {output_owner::someone, {}};
    if (end == std::string_view::npos || !digest_of_comment(first, old, expected))
        return {output_owner::hand, {}};
    if (old)
        return {output_owner::importer, {}};
    // Has to come before the next read, which overwrites the buffer. Passing the digest on from
    // piece to piece gives the same result as digesting the lines in one go.
    std::uint64_t digest = lines_digest(piece);
    for (;;) {
        if (!file.next(piece))
            return unreadable(errno);
        if (piece.empty())
            break;
        digest = lines_digest(piece, digest);
    }
    return {digest == expected ? output_owner::importer : output_owner::hand, {}};
}

std::string place_beside(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // "data/birthdays" gives "data/mine" and "birthdays" gives "mine"; "data/mine" gives
    // "data/my-birthdays", so the suggestion is never the file itself.
    return (slash == std::string::npos ? "" : path.substr(0, slash + 1)) +
           (name == "mine" ? "my-birthdays" : "mine");
}

std::string kept_reason(const output_check &check, const std::string &shown, const std::string &shown_beside)
{
    if (check.owner == output_owner::unreadable)
        return "cannot read " + shown + " to tell who wrote it: " + check.error + ", so it is left as it is";
    // Meant for a check that may_replace turns down: any owner but hand gets the second wording
    // here, even nobody or importer.
    const std::string why = check.owner == output_owner::hand ? " was changed since tarnel-import wrote it"
                                                              : " was not written by tarnel-import";
    if (shown_beside.empty())
        return shown + why + ", so it is left as it is";
    return shown + why + ", so it is left as it is; to keep its birthdays, move it (for example to " +
           shown_beside + ") and name it as an input";
}
