// SPDX-License-Identifier: GPL-2.0-or-later
#include "whole/dock_session.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

using namespace harness;

namespace dock_session {

namespace {

// The baselines are 17 + 13 * row; the server's default font reaches 11
// pixels above a baseline and 2 below, so each row's glyphs stay in its band.
rectangle row_band(int row)
{
    // Row 0 covers y 6 to 18 and row 3 covers y 45 to 57. The bands touch without overlapping, so
    // one pixel counts for one row at most.
    return {0, 6 + 13 * row, 64, 13};
}

row_colour classify(const window_image &image, int row)
{
    // The count is of exact colours, so one matching pixel is enough to name the row. Both colours
    // in one band give mixed, which a wait for font rows treats as not there yet.
    const rectangle band = row_band(row);
    const bool font = count_pixels(image, rgb_from_hex(font_name), band) > 0;
    const bool highlight = count_pixels(image, rgb_from_hex(highlight_name), band) > 0;
    if (font && highlight)
        return row_colour::mixed;
    if (font)
        return row_colour::font;
    return highlight ? row_colour::highlight : row_colour::empty;
}

struct process_status {
    pid_t pid = 0;
    char state = '?';
    pid_t parent = 0;
};

std::vector<process_status> all_processes()
{
    std::vector<process_status> found;
    // With an error code, a /proc that cannot be opened gives an iterator already at its end: the
    // caller gets an empty list, not an exception.
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])))
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;  // ended while we looked
        // The command name is in parentheses and may hold anything, ')' included.
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        // For "42 (a) b) S 7 ..." the last ')' leaves " S 7 ...": state 'S', parent 7. A line that
        // does not parse this far is dropped.
        std::istringstream rest(line.substr(close + 1));
        process_status status;
        status.pid = std::stoi(name);
        if (rest >> status.state >> status.parent)
            found.push_back(status);
    }
    return found;
}

}  // namespace

std::ostream &operator<<(std::ostream &out, row_colour colour)
{
    switch (colour) {
    case row_colour::empty:
        return out << "empty";
    case row_colour::font:
        return out << "font";
    case row_colour::highlight:
        return out << "highlight";
    case row_colour::mixed:
        return out << "mixed";
    }
    return out << "?";
}

// The data file must be there before the program starts, and client must exist before x() is used
// to look for the window. Members are destroyed in reverse order: the X connection and the
// program's object go before the directory and the server they use.
session::session(const session_setup &setup)
{
    write_data(setup.data);
    program_options options(
        setup.program, {"--fontcolor", font_name, "--hicolor", setup.hicolor, "--file", data_file().string()},
        dir.path());
    options.display = server.display_name();
    options.home = dir.path().string();
    options.faketime = faketime_start_at(setup.clock);
    options.blocked_signals = setup.blocked_signals;
    options.env = {{"TARNEL_STUB_LOG", dir.file("stub.log").string()},
                   {"TARNEL_STUB_HOLD", dir.file("hold").string()}};
    tarnel = std::make_unique<child_process>(options);
    client = std::make_unique<x_client>(server.display_name());
    auto found = wait_for_window(x(), "tarnel");
    if (!found)
        throw std::runtime_error("no tarnel window; standard error: " + tarnel->stderr_bytes());
    main_window = *found;
}

void session::write_data(const std::string &bytes) const
{
    // Replaced in one step: a reload that runs meanwhile reads the old file or
    // the new one, never an empty or a half-written one.
    const auto fresh = dir.write_file("data.new", bytes);
    std::filesystem::rename(fresh, data_file());
}

void session::hold_messages() const
{
    dir.write_file("hold", "");
}

void session::release_messages() const
{
    std::filesystem::remove(dir.file("hold"));
}

row_colours session::rows() const
{
    row_colours colours{};
    // A failed grab leaves these values, so the result alone cannot tell an unreadable window from
    // an empty tile.
    colours.fill(row_colour::empty);
    if (auto image = grab_window(x(), main_window, {0, 0, 64, 64}))
        for (int row = 0; row < 4; ++row)
            colours[static_cast<size_t>(row)] = classify(*image, row);
    return colours;
}

bool session::wait_for_rows(const std::function<bool(const row_colours &)> &condition,
                            std::chrono::milliseconds timeout) const
{
    return wait_until([&] { return condition(rows()); }, timeout);
}

bool session::wait_for_font_rows(int filled) const
{
    // filled must be 0 to 4, since it indexes the array; rows past it may have any colour. A
    // highlighted or mixed row keeps the wait going.
    return wait_for_rows([filled](const row_colours &colours) {
        for (int row = 0; row < filled; ++row)
            if (colours[static_cast<size_t>(row)] != row_colour::font)
                return false;
        return true;
    });
}

std::vector<row_sample> session::watch(std::chrono::milliseconds duration) const
{
    std::vector<row_sample> samples;
    const auto end = std::chrono::steady_clock::now() + duration;
    // The time is taken before the grab, as braced values are evaluated in order, so the colours
    // belong to that moment or slightly later. The last sample may finish after the end.
    while (std::chrono::steady_clock::now() < end)
        samples.push_back({std::chrono::steady_clock::now(), rows()});
    return samples;
}

void session::click_row(int row, unsigned button) const
{
    // Quarters of the 64-pixel tile: rows 0 to 3 are clicked at y 8, 24, 40 and 56, which also lie
    // inside their glyph bands.
    click(x(), main_window, 32, 16 * row + 8, button);
}

std::vector<std::vector<std::string>> session::messages() const
{
    return read_stub_log(dir.file("stub.log"));
}

bool session::wait_for_messages(size_t count) const
{
    return wait_until([&] { return messages().size() >= count; });
}

std::vector<std::string> session::click_for_message(int row) const
{
    // Counted before the click, or a quick message would be taken for an old one. With 2 messages
    // logged, the wait is for a third, and index 2 is the new one.
    const size_t before = messages().size();
    click_row(row);
    if (!wait_for_messages(before + 1))
        return {};
    return messages()[before];
}

bool session::expose_repaints(int filled) const
{
    // The clear itself wipes the rows to the window's background; only the
    // program's answer to the Expose brings them back.
    force_expose(x(), main_window);
    return wait_for_font_rows(filled);
}

std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> children;
    // Ended children that are not yet reaped still have an entry naming their parent, so they are
    // in this list too.
    for (const auto &process : all_processes())
        if (process.parent == parent)
            children.push_back(process.pid);
    return children;
}

std::vector<pid_t> zombie_children_of(pid_t parent)
{
    std::vector<pid_t> zombies;
    for (const auto &process : all_processes())
        if (process.parent == parent && process.state == 'Z')
            zombies.push_back(process.pid);
    return zombies;
}

int count_lines(const std::string &text, const std::string &line)
{
    int count = 0;
    std::istringstream lines(text);
    for (std::string each; std::getline(lines, each);)
        count += each == line;
    return count;
}

}  // namespace dock_session
