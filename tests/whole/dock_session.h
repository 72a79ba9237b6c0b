// SPDX-License-Identifier: GPL-2.0-or-later
// One tarnel run on a private server for the signal, blink and message tests.
//
// The tile has its plain skin, which every redraw puts back whole, and a blue
// font and a red highlight: the skin holds neither colour, so the colour of a
// row's glyphs tells which pen drew them last.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "harness/x_harness.h"

namespace dock_session {

inline const std::string font_name = "#0000FF";
inline const std::string highlight_name = "#FF0000";

enum class row_colour { empty, font, highlight, mixed };
std::ostream &operator<<(std::ostream &out, row_colour colour);

using row_colours = std::array<row_colour, 4>;

struct row_sample {
    std::chrono::steady_clock::time_point at;
    row_colours rows;
};

struct session_setup {
    std::string clock;  // faked local time at start, "YYYY-MM-DD hh:mm:ss"; it runs on
    std::string data;   // the data file's bytes
    std::filesystem::path program = TARNEL_STUB_BINARY;
    std::string hicolor = highlight_name;
    std::vector<int> blocked_signals{};  // blocked when the program starts
};

class session {
public:
    // Starts server and program and returns once the program's window exists
    // (it is mapped before the data file is read, so rows may not be drawn yet).
    explicit session(const session_setup &setup);
    session(const session &) = delete;
    session &operator=(const session &) = delete;

    harness::child_process &program()
    {
        return *tarnel;
    }
    pid_t pid() const
    {
        return tarnel->pid();
    }
    Display *x() const
    {
        return client->display();
    }
    Window window() const
    {
        return main_window;
    }
    std::filesystem::path data_file() const
    {
        return dir.file("data");
    }
    // Replaces the data file in one step (a running program may reload at any time).
    void write_data(const std::string &bytes) const;

    // While the hold file exists, message windows stay open.
    void hold_messages() const;
    void release_messages() const;

    // The four rows from one grab of the main window; all empty when it cannot be read.
    row_colours rows() const;
    bool wait_for_rows(const std::function<bool(const row_colours &)> &condition,
                       std::chrono::milliseconds timeout = harness::default_timeout) const;
    // The first `filled` rows drawn in the font colour.
    bool wait_for_font_rows(int filled) const;
    // Samples the rows as fast as the server answers, for the whole duration:
    // blinking is a matter of time, so here time itself is what is observed.
    std::vector<row_sample> watch(std::chrono::milliseconds duration) const;

    void click_row(int row, unsigned button = Button1) const;
    // The argument lists the stub has received so far.
    std::vector<std::vector<std::string>> messages() const;
    bool wait_for_messages(size_t count) const;
    // Clicks a filled row and waits for its message: its argument list, or empty.
    std::vector<std::string> click_for_message(int row) const;

    // Wipes the main window with an exposure and waits until the rows are back.
    bool expose_repaints(int filled) const;

private:
    harness::xvfb_server server;
    harness::temp_dir dir;
    std::unique_ptr<harness::child_process> tarnel;
    std::unique_ptr<harness::x_client> client;
    Window main_window = 0;
};

// Children of a process, from /proc; all of them, or only those that have
// ended and wait to be reaped.
std::vector<pid_t> children_of(pid_t parent);
std::vector<pid_t> zombie_children_of(pid_t parent);

// How many times a whole line occurs in a text.
int count_lines(const std::string &text, const std::string &line);

}  // namespace dock_session
