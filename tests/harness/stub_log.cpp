// SPDX-License-Identifier: GPL-2.0-or-later
#include "harness/stub_log.h"

#include <charconv>
#include <optional>
#include <stdexcept>

#include "harness/temp_dir.h"

namespace harness {

namespace {

// Reads a decimal number ending in terminator; empty at the end of the text.
std::optional<long> number_until(const std::string &text, size_t &at, char terminator)
{
    size_t end = text.find(terminator, at);
    if (end == std::string::npos)
        return std::nullopt;
    long value = 0;
    auto [stop, error] = std::from_chars(text.data() + at, text.data() + end, value);
    // The digits must fill the whole stretch up to the terminator: "12x", "-3" and an empty field
    // are all rejected.
    if (error != std::errc() || stop != text.data() + end || value < 0)
        throw std::runtime_error("stub log: bad number at byte " + std::to_string(at));
    // Moves past the terminator, and only on success, so the caller's next field starts here.
    at = end + 1;
    return value;
}

}  // namespace

// Walks the log record by record with two positions: at marks the start of the current record,
// cursor runs ahead through its fields. For "call 12 1\n2\nhi\n", cursor goes from 5 to 8, 10, 12
// and 15, giving pid 12 and the argument "hi".
std::vector<stub_invocation> read_stub_invocations(const std::filesystem::path &log)
{
    std::string text = read_file(log);
    std::vector<stub_invocation> calls;
    size_t at = 0;
    while (at < text.size()) {
        if (text.compare(at, 5, "call ") != 0) {
            // A log ending in "cal" is a record still being written and ends the loop; "cab" can
            // never become one and throws.
            if (text.size() - at < 5 &&
                std::string_view("call ").starts_with(std::string_view(text).substr(at)))
                break;
            throw std::runtime_error("stub log: no record at byte " + std::to_string(at));
        }
        size_t cursor = at + 5;
        auto pid = number_until(text, cursor, ' ');
        auto argc = pid ? number_until(text, cursor, '\n') : std::nullopt;
        if (!argc)
            break;
        stub_invocation call{static_cast<pid_t>(*pid), {}};
        bool complete = true;
        for (long i = 0; i < *argc && complete; ++i) {
            auto length = number_until(text, cursor, '\n');
            // The extra 1 is for the newline after the bytes: with cursor at 12 and length 2, the
            // text must hold at least 15 bytes.
            if (!length || cursor + static_cast<size_t>(*length) + 1 > text.size()) {
                complete = false;
                break;
            }
            if (text[cursor + static_cast<size_t>(*length)] != '\n')
                throw std::runtime_error("stub log: argument not framed at byte " + std::to_string(cursor));
            // Cut out by its byte count, not by searching for a newline, so an argument may
            // contain newlines itself.
            call.args.push_back(text.substr(cursor, static_cast<size_t>(*length)));
            cursor += static_cast<size_t>(*length) + 1;
        }
        if (!complete)
            break;
        calls.push_back(std::move(call));
        at = cursor;
    }
    return calls;
}

std::vector<std::vector<std::string>> read_stub_log(const std::filesystem::path &log)
{
    std::vector<std::vector<std::string>> lists;
    for (auto &call : read_stub_invocations(log))
        lists.push_back(std::move(call.args));
    return lists;
}

}  // namespace harness
