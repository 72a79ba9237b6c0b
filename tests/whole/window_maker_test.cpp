// SPDX-License-Identifier: GPL-2.0-or-later
// End to end under a real docking window manager: Window Maker takes the
// icon window into a tile of its own and the tile shows the skin and the rows.
#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>
#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "harness/x_harness.h"

using namespace harness;

namespace {

// Window Maker takes a few seconds to come up on a loaded machine.
constexpr std::chrono::milliseconds slow = std::chrono::seconds(30);

const rgb magenta = rgb_from_hex("#FF00FF");

// The processes whose parent is pid, from /proc.
std::vector<pid_t> children_of(pid_t pid)
{
    std::vector<pid_t> found;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "pid (comm) state ppid ...": comm may hold blanks, so read after its ')'.
        auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        if (rest >> state >> parent && parent == pid)
            found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

// Window Maker on the given server, with its defaults in a throwaway home. The
// process started here runs the window manager proper as its child: that child
// is ended by its pid first, and the parent then ends by itself.
struct window_maker {
    window_maker(const xvfb_server &server, const temp_dir &dir)
    {
        auto home = dir.path() / "home";
        std::filesystem::create_directories(home);
        program_options options("/usr/bin/wmaker", {"--no-autolaunch", "--dont-restore"}, dir.path());
        options.display = server.display_name();
        options.home = home.string();
        options.env = {{"WMAKER_USER_ROOT", (home / "GNUstep").string()},
                       {"GNUSTEP_USER_ROOT", (home / "GNUstep").string()}};
        process = std::make_unique<child_process>(options);
    }
    ~window_maker()
    {
        const std::vector<pid_t> children = children_of(process->pid());
        for (pid_t child : children)
            kill(child, SIGTERM);
        process->wait_for_exit(std::chrono::seconds(5));
        // Window Maker's handler of SIGTERM makes X calls, and hangs when the
        // signal comes during one of its own: such a child is killed.
        for (pid_t child : children)
            if (!wait_until([&] { return has_ended(child); }, std::chrono::seconds(5)))
                kill(child, SIGKILL);
    }

    // Gone, or ended and waiting to be reaped by whoever is its parent now.
    static bool has_ended(pid_t pid)
    {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            return true;
        const auto close = line.rfind(')');
        return close == std::string::npos || line.compare(close + 1, 3, " Z ") == 0;
    }

    // True once it redirects the root window's substructure and names its check window.
    bool wait_until_managing(Display *display)
    {
        Window root = DefaultRootWindow(display);
        return wait_until(
            [&] {
                auto attributes = window_attributes(display, root);
                return process->running() && attributes &&
                       (attributes->all_event_masks & SubstructureRedirectMask) &&
                       has_property(display, root, "_NET_SUPPORTING_WM_CHECK");
            },
            slow);
    }

    std::unique_ptr<child_process> process;
};

std::pair<int, int> glyph_band(Display *display, int baseline)
{
    XFontStruct *font = XQueryFont(display, XGContextFromGC(DefaultGC(display, DefaultScreen(display))));
    int ascent = font ? font->max_bounds.ascent : 11, descent = font ? font->max_bounds.descent : 2;
    if (font)
        XFreeFontInfo(nullptr, font, 1);
    return {baseline - ascent, baseline + descent - 1};
}

TEST(window_maker_dock, takes_the_tile_which_shows_the_skin_and_the_example_rows)
{
    xvfb_server server;
    temp_dir dir;
    x_client x(server.display_name());
    window_maker manager(server, dir);
    ASSERT_TRUE(manager.wait_until_managing(x)) << harness::read_file(manager.process->stderr_path())
                                                << harness::read_file(manager.process->stdout_path());

    // On 4 March the example file's next four are Chiara, Dmitri, Eun-ji and Farid.
    program_options options(
        TARNEL_BINARY,
        {"--file", std::string(TARNEL_SOURCE_DIR) + "/examples/birthdays", "--fontcolor", "#ff00ff"},
        dir.path());
    options.display = server.display_name();
    options.home = dir.path().string();
    options.faketime = faketime_start_at("2026-03-04 10:00:00");
    child_process tarnel(options);

    auto main = wait_for_window(x, "tarnel", slow);
    ASSERT_TRUE(main) << tarnel.stderr_bytes();
    std::optional<Window> icon;
    ASSERT_TRUE(wait_until([&] { return (icon = icon_window_of(x, *main)).has_value(); }, slow));
    std::optional<Window> frame;
    ASSERT_TRUE(wait_until(
        [&] {
            frame = parent_of(x, *icon);
            return frame && *frame != *main && *frame != DefaultRootWindow(x.display()) &&
                   is_viewable(x, *icon);
        },
        slow))
        << "the icon window stayed with main_window or unmapped; stderr: " << tarnel.stderr_bytes();
    EXPECT_NE(*frame, *icon);
    EXPECT_TRUE(tarnel.wait_for_output(output_stream::standard_output, "Loaded 12 birthdays\n", slow));
    EXPECT_EQ(tarnel.stdout_bytes(), "Loaded 12 birthdays\n");

    const int baselines[] = {17, 30, 43, 56};
    const rectangle whole{0, 0, 64, 64};
    std::string missing;
    bool shown = wait_until(
        [&] {
            auto image = grab_window(x, *icon, whole);
            if (!image)
                return false;
            std::ostringstream out;
            for (auto [px, py, hex] :
                 {std::tuple{56, 10, "#8E968A"}, std::tuple{31, 58, "#8E968A"}, std::tuple{5, 3, "#020202"},
                  std::tuple{5, 4, "#0A0A0A"}, std::tuple{60, 31, "#DEDEDE"}, std::tuple{3, 31, "#020202"}})
                if (image->at(px, py) != rgb_from_hex(hex))
                    out << "(" << px << ", " << py << ") is " << image->at(px, py) << ", not " << hex << "\n";
            for (int row = 0; row < 4; ++row) {
                auto [top, bottom] = glyph_band(x, baselines[row]);
                int height = bottom - top + 1;
                if (count_pixels(*image, magenta, {8, top, 52, height}) == 0)
                    out << "row " << row << " has no font pixels in y " << top << ".." << bottom << "\n";
            }
            if (int left = count_pixels(*image, magenta, {0, 0, 8, 64}))
                out << left << " font pixels left of x 8\n";
            missing = out.str();
            return missing.empty();
        },
        slow);
    EXPECT_TRUE(shown) << missing;
    EXPECT_TRUE(tarnel.running()) << tarnel.stderr_bytes();
}

// Where a window's top left corner lies on the root window.
std::optional<std::pair<int, int>> root_position(Display *display, Window window)
{
    int x = 0, y = 0;
    Window child = 0;
    if (!window_exists(display, window) ||
        !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
        return std::nullopt;
    return std::pair{x, y};
}

// The mapped windows at the top of the tree: a dialog would be one of them.
std::set<Window> mapped_top_windows(Display *display)
{
    std::set<Window> found;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i)
            if (is_viewable(display, children[i]))
                found.insert(children[i]);
        XFree(children);
    }
    return found;
}

// Dragged onto the Dock, the tile is docked at once: Window Maker takes the
// command line from WM_COMMAND. Without it, Window Maker opens its "Dock Icon"
// dialog and waits for the user to type the command.
TEST(window_maker_dock, a_tile_dragged_onto_the_dock_is_docked_without_a_question)
{
    xvfb_server server;
    temp_dir dir;
    x_client x(server.display_name());
    window_maker manager(server, dir);
    ASSERT_TRUE(manager.wait_until_managing(x)) << harness::read_file(manager.process->stderr_path());

    const std::string data = std::string(TARNEL_SOURCE_DIR) + "/examples/birthdays";
    program_options options(TARNEL_BINARY, {"--file", data, "-b"}, dir.path());
    options.display = server.display_name();
    options.home = dir.path().string();
    options.faketime = faketime_start_at("2026-03-04 10:00:00");
    child_process tarnel(options);

    auto main = wait_for_window(x, "tarnel", slow);
    ASSERT_TRUE(main) << tarnel.stderr_bytes();
    std::optional<Window> icon, frame;
    ASSERT_TRUE(wait_until([&] { return (icon = icon_window_of(x, *main)).has_value(); }, slow));
    ASSERT_TRUE(wait_until(
        [&] {
            frame = parent_of(x, *icon);
            return frame && *frame != *main && *frame != DefaultRootWindow(x.display()) &&
                   is_viewable(x, *icon);
        },
        slow));
    ASSERT_TRUE(tarnel.wait_for_output(output_stream::standard_output, "Loaded 12 birthdays\n", slow));
    const auto from = root_position(x, *frame);
    ASSERT_TRUE(from);
    const auto before = mapped_top_windows(x);

    // The Dock stands in the top right corner with its own icon and a
    // terminal's below it; the place below those is free.
    const int screen = DefaultScreen(x.display());
    const std::pair<int, int> place{DisplayWidth(x.display(), screen) - 64, 128};
    ASSERT_NE(*from, place);
    // By the corner pixel, outside the tile's outline: the panel takes the
    // clicks, Window Maker the rest. Each step waits for the icon to follow.
    auto move_icon_to = [&](int px, int py) {
        XTestFakeMotionEvent(x, screen, px + 1, py + 1, CurrentTime);
        XSync(x, False);
        return wait_until([&] { return root_position(x, *frame) == std::optional{std::pair{px, py}}; }, 2s);
    };
    XTestFakeMotionEvent(x, screen, from->first + 1, from->second + 1, CurrentTime);
    XTestFakeButtonEvent(x, Button1, True, CurrentTime);
    XSync(x, False);
    const int steps = 40;
    for (int step = 1; step <= steps; ++step)
        move_icon_to(from->first + (place.first - from->first) * step / steps,
                     from->second + (place.second - from->second) * step / steps);
    // A last move within the place, followed, before the drop.
    ASSERT_TRUE(move_icon_to(place.first - 2, place.second - 2));
    ASSERT_TRUE(move_icon_to(place.first, place.second));
    XTestFakeButtonEvent(x, Button1, False, CurrentTime);
    XSync(x, False);
    // Window Maker holds the pointer while it drags and lets it go once the
    // drop is done; only then may it be ended.
    EXPECT_TRUE(wait_until(
        [&] {
            const bool free = XGrabPointer(x, DefaultRootWindow(x.display()), False, 0, GrabModeAsync,
                                           GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
            if (free)
                XUngrabPointer(x, CurrentTime);
            XSync(x, False);
            return free;
        },
        slow));
    // It may slide the last pixels into place.
    EXPECT_TRUE(wait_until([&] { return root_position(x, *frame) == std::optional{place}; }, slow))
        << "the tile did not stay in the Dock";

    // The dialog, if any, comes up with the drop. Window Maker writes the
    // Dock's command lines into WMState only when it ends, which it does not
    // reliably: a SIGTERM that meets it inside an X call can hang it.
    std::set<Window> added;
    EXPECT_FALSE(wait_until(
        [&] {
            added.clear();
            for (Window window : mapped_top_windows(x))
                if (!before.count(window))
                    added.insert(window);
            return !added.empty();
        },
        3s))
        << added.size() << " windows came up with the drop";
    EXPECT_TRUE(tarnel.running()) << tarnel.stderr_bytes();
}

}  // namespace
