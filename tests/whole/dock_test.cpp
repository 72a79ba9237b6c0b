// SPDX-License-Identifier: GPL-2.0-or-later
// The dock tile as the X server sees it: the two windows and their hints, the
// outline, every pixel of the skins and the rows, clicks, exposures, and the
// colours the program takes from the colormap and gives back.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/x_harness.h"

using namespace harness;

namespace {

// No birthday of the files below falls on this day, so nothing blinks.
const char *const faked_now = "2026-03-04 10:00:00";

constexpr int tile = 64;

const rgb magenta = rgb_from_hex("#FF00FF");  // the font colour: in no skin
const rgb blue = rgb_from_hex("#0000FF");
const rgb white = rgb_from_hex("#FFFFFF");
const rgb black = rgb_from_hex("#000000");  // what the tests scribble with

enum class style { graphical, text };

const char *style_name(style s)
{
    return s == style::graphical ? "graphical" : "text";
}

// Test names and failure reports show the case by its name.
void PrintTo(style s, std::ostream *out)
{
    *out << style_name(s);
}
// Serves the case structs that have a name member. rows_case has none and brings its own PrintTo,
// so the requires clause keeps this one away from it.
template <typename test_case>
requires requires(test_case c)
{
    c.name;
}
void PrintTo(const test_case &c, std::ostream *out)
{
    *out << c.name;
}

// row must be 0 to 3. The graphical rows are 13 pixels apart and the text rows 14, so just row 2
// has the same baseline, 43, in both.
int baseline(style s, int row)
{
    static constexpr std::array<int, 4> graphical{17, 30, 43, 56}, text{15, 29, 43, 57};
    return (s == style::graphical ? graphical : text)[static_cast<size_t>(row)];
}

// Short names (x 8 to 25), so that the face at (31, 31) stays bare.
const std::vector<std::string> four_names{"Ann", "Bob", "Cyd", "Dee"};

// Birthdays after the faked date, in calendar order: row r shows names[r].
std::string data_file_for(const std::vector<std::string> &names)
{
    // There are four dates, so names may hold at most four entries. Against the faked 4 March they
    // fall on 10 March, 20 April, 5 June and 1 August; the order goes by month and day, not by
    // year.
    static const char *const dates[] = {"10.3.1980", "20.4.1981", "5.6.1990", "1.8.1970"};
    std::string text = "# test birthdays\n";
    for (size_t i = 0; i < names.size(); ++i)
        text += std::string(dates[i]) + " " + names[i] + "\n";
    return text;
}

// --- The expected picture ------------------------------------------------------

// 64 rows of '#' (set) and '.'.
using mask = std::vector<std::string>;

// The names drawn the way the program is to draw them: the server's default
// font, x 8, each row at its own baseline, empty rows skipped.
mask reference_rows(Display *display, const std::vector<std::string> &names, style s)
{
    // A pixmap one bit deep keeps the test's drawing apart from the program's windows and from the
    // colormap. Its first contents are undefined, so it is cleared before the names are drawn.
    Pixmap canvas = XCreatePixmap(display, DefaultRootWindow(display), tile, tile, 1);
    // No font is set in this GC, so the strings come out in the server's default font.
    GC gc = XCreateGC(display, canvas, 0, nullptr);
    XSetForeground(display, gc, 0);
    XFillRectangle(display, canvas, gc, 0, 0, tile, tile);
    XSetForeground(display, gc, 1);
    for (size_t row = 0; row < names.size(); ++row)
        XDrawString(display, canvas, gc, 8, baseline(s, static_cast<int>(row)), names[row].c_str(),
                    static_cast<int>(names[row].size()));
    // Reading the image back waits for the drawing requests sent before it, as the server handles
    // one connection's requests in order; each pixel is then 0 or 1.
    XImage *image = XGetImage(display, canvas, 0, 0, tile, tile, 1, ZPixmap);
    mask rows(tile, std::string(tile, '.'));
    for (int y = 0; y < tile; ++y)
        for (int x = 0; x < tile; ++x)
            if (XGetPixel(image, x, y))
                rows[static_cast<size_t>(y)][static_cast<size_t>(x)] = '#';
    XDestroyImage(image);
    XFreeGC(display, gc);
    XFreePixmap(display, canvas);
    return rows;
}

// The rows that a glyph of the default font can touch around a baseline.
std::pair<int, int> glyph_band(Display *display, int line)
{
    // Asking for a GC's font gives its metrics without knowing the font's name. The default GC
    // stands for the font that reference_rows draws with, as no font is set in either.
    XFontStruct *font = XQueryFont(display, XGContextFromGC(DefaultGC(display, DefaultScreen(display))));
    int ascent = font ? font->max_bounds.ascent : 11, descent = font ? font->max_bounds.descent : 2;
    if (font)
        XFreeFontInfo(nullptr, font, 1);
    // Both ends are inclusive, and the baseline's own row counts as part of the descent. Baseline
    // 17 with ascent 11 and descent 2 gives 6 to 18.
    return {line - ascent, line + descent - 1};
}

// Expected colour per window pixel; empty outside the tile's outline.
struct picture {
    // Stored row after row, so (3, 2) is index 2 * 64 + 3 = 131. An empty entry means that the
    // pixel is not compared. at() checks no range: x and y must be 0 to 63.
    std::array<std::optional<rgb>, tile * tile> pixels{};
    std::optional<rgb> &at(int x, int y)
    {
        return pixels[static_cast<size_t>(y * tile + x)];
    }
    const std::optional<rgb> &at(int x, int y) const
    {
        return pixels[static_cast<size_t>(y * tile + x)];
    }
};

// The two skins, row by row, in the make-up given for them ('@' is Back0 in
// the backlit one); blanks are transparent.
std::vector<std::string> skin_rows(bool backlit)
{
    // There must be 58 strings of 58 characters, because skin_tile indexes them without a check.
    // An ordinary backlit row is 2 + 54 + 2 = 58 characters.
    auto run = [](char c, int n) { return std::string(static_cast<size_t>(n), c); };
    std::vector<std::string> rows;
    rows.push_back("  " + run('.', 54) + "  ");
    rows.push_back(" ." + run('+', 54) + ". ");
    rows.push_back(".++" + run('@', 53) + ".#");
    // The backlit face is one flat colour; the plain one has a lighter field with a darker edge at
    // its top and left. In both, the last row of the face is one pixel shorter to make room for a
    // second '.'.
    if (backlit) {
        for (int r = 3; r <= 54; ++r)
            rows.push_back(".+" + run('@', 54) + ".#");
        rows.push_back(".+" + run('@', 53) + "..#");
    } else {
        rows.push_back(".+@@" + run('$', 52) + ".#");
        rows.push_back(".+@$$" + run('%', 51) + ".#");
        for (int r = 5; r <= 54; ++r)
            rows.push_back(".+@$" + run('%', 52) + ".#");
        rows.push_back(".+@$" + run('%', 51) + "..#");
    }
    rows.push_back(" " + run('.', 55) + "# ");
    rows.push_back("  " + run('#', 54) + "  ");
    return rows;
}

picture skin_tile(bool backlit, rgb back0)
{
    // back0 matters for the backlit skin alone; the plain one draws '@' in a fixed colour, which
    // is why callers may pass {} for it. The lookup below throws on a character that has no entry
    // here.
    const std::map<char, rgb> colours{
        {'.', rgb_from_hex("#020202")}, {'+', rgb_from_hex("#0A0A0A")},
        {'#', rgb_from_hex("#DEDEDE")}, {'$', rgb_from_hex("#828880")},
        {'%', rgb_from_hex("#8E968A")}, {'@', backlit ? back0 : rgb_from_hex("#484C46")}};
    picture p;
    auto rows = skin_rows(backlit);
    for (int y = 0; y < 58; ++y)
        for (int x = 0; x < 58; ++x) {
            char c = rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
            // The skin's corner lies at (3, 3), so column 57 lands on x 60. Blanks leave the pixel
            // empty, which gives the picture the cut corners of the outline.
            if (c != ' ')
                p.at(3 + x, 3 + y) = colours.at(c);
        }
    return p;
}

// The text style's square, (4, 4) to (59, 59), in one colour.
picture square_tile(rgb colour)
{
    picture p;
    for (int y = 4; y <= 59; ++y)
        for (int x = 4; x <= 59; ++x)
            p.at(x, y) = colour;
    return p;
}

picture with_rows(picture p, const mask &rows, rgb font)
{
    // A glyph pixel outside the outline is not seen in the window, so it must stay empty here;
    // filling it would make the comparison demand a colour there.
    for (int y = 0; y < tile; ++y)
        for (int x = 0; x < tile; ++x)
            if (rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == '#' && p.at(x, y))
                p.at(x, y) = font;
    return p;
}

mask expected_outline(style s);

// icon_window, mapped inside main_window, sits one pixel in (main_window's
// border) and is seen only where main_window's outline lets it through.
picture seen_inside_main_window(picture p, style s)
{
    // Pixel (x, y) of the icon window is pixel (x + 1, y + 1) of main_window. In the text style
    // the icon's own column 59 falls on 60, just outside, so of the square 4 to 59 the part 4 to
    // 58 is seen.
    auto outline = expected_outline(s);
    for (int y = 0; y < tile; ++y)
        for (int x = 0; x < tile; ++x)
            if (x + 1 >= tile || y + 1 >= tile ||
                outline[static_cast<size_t>(y + 1)][static_cast<size_t>(x + 1)] != '#')
                p.at(x, y).reset();
    return p;
}

// "" when the window shows the picture, else the first differences.
std::string differences(const window_image &image, const picture &expected)
{
    std::ostringstream out;
    int count = 0;
    for (int y = 0; y < tile; ++y)
        for (int x = 0; x < tile; ++x) {
            const auto &want = expected.at(x, y);
            // Empty expected pixels are passed over. The counter goes up on every mismatch, but
            // only the first eight are written out, which keeps the report of a wholly wrong tile
            // readable.
            if (want && image.at(x, y) != *want && ++count <= 8)
                out << "(" << x << ", " << y << ") is " << image.at(x, y) << ", not " << *want << "\n";
        }
    if (count)
        out << count << " pixels differ\n";
    return out.str();
}

// Compares a fresh grab on each try and keeps the last report. When the time runs out the caller
// gets that report, so a check against "" prints which pixels were wrong instead of a bare
// timeout.
std::string wait_for_picture(Display *display, Window window, const picture &expected)
{
    std::string last = "window not readable";
    wait_until([&] {
        auto image = grab_window(display, window, {0, 0, tile, tile});
        last = image ? differences(*image, expected) : "window not readable";
        return last.empty();
    });
    return last;
}

// Pixels of the colour inside the tile, as a mask.
mask colour_mask(const window_image &image, rgb colour)
{
    // Pixels outside 4 to 59 are not looked at, so a mask compared with this one must have no
    // glyph there; the names start at x 8.
    mask rows(tile, std::string(tile, '.'));
    for (int y = 4; y <= 59; ++y)
        for (int x = 4; x <= 59; ++x)
            if (image.at(x, y) == colour)
                rows[static_cast<size_t>(y)][static_cast<size_t>(x)] = '#';
    return rows;
}

// --- The program on its own server ---------------------------------------------

struct tile_session {
    explicit tile_session(const xvfb_options &screen = {}) : server(screen), x(server.display_name())
    {}

    child_process &run(const std::vector<std::string> &args,
                       const std::vector<std::string> &names = four_names)
    {
        auto data = dir.write_file("birthdays", data_file_for(names));
        std::vector<std::string> all{"--file", data.string()};
        all.insert(all.end(), args.begin(), args.end());
        return launch(TARNEL_BINARY, all);
    }

    // Starts `program` (the tile, or one that becomes it) with `args`, on
    // this session's display, at the faked time.
    child_process &launch(const std::string &program, const std::vector<std::string> &args)
    {
        program_options options(program, args, dir.path());
        options.display = server.display_name();
        options.home = dir.path().string();
        options.faketime = faketime_start_at(faked_now);
        tarnel = std::make_unique<child_process>(options);
        return *tarnel;
    }

    // Runs the program and finds its windows once main_window is mapped (its
    // hints are set by then).
    void start(const std::vector<std::string> &args, const std::vector<std::string> &names = four_names)
    {
        // An ASSERT leaves just this function, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE; without that a test would go on with main_window or icon_window
        // still 0.
        run(args, names);
        auto found = wait_for_window(x, "tarnel");
        ASSERT_TRUE(found) << "no tarnel window; stderr: " << tarnel->stderr_bytes();
        main_window = *found;
        ASSERT_TRUE(wait_for_viewable(x, main_window)) << tarnel->stderr_bytes();
        auto icon = icon_window_of(x, main_window);
        ASSERT_TRUE(icon);
        icon_window = *icon;
        // A mapped window does not mean that the file has been read. Waiting for the count,
        // "Loaded 4 birthdays" for four names, shows that loading is over; the rows may still be
        // undrawn.
        ASSERT_TRUE(tarnel->wait_for_output(output_stream::standard_output,
                                            "Loaded " + std::to_string(names.size()) + " birthdays\n"))
            << tarnel->stderr_bytes();
    }

    // Scribbles over a rectangle of a window, as another client may.
    void scribble(Window window, rectangle area)
    {
        // Drawing from this connection sends the program no exposure, so the scribble stays until
        // something else makes the program paint there.
        GC gc = XCreateGC(x, window, 0, nullptr);
        XSetForeground(x, gc, BlackPixel(x.display(), DefaultScreen(x.display())));
        XFillRectangle(x, window, gc, area.x, area.y, static_cast<unsigned>(area.width),
                       static_cast<unsigned>(area.height));
        XFreeGC(x, gc);
        XSync(x, False);
    }

    // Returns once the program has handled every event queued for it before the
    // call. graphical: two right clicks, the second seen undone (a flip only a
    // click makes). text: a one-pixel exposure repainted while a scribble
    // elsewhere survives, so no earlier whole-tile exposure was still pending.
    void settle(style s, Window window, rgb background)
    {
        if (s == style::graphical) {
            // (56, 10) is bare skin, right of the names: '%' in the plain skin and '@' in the
            // backlit one. Its colour changes with a switch of skin and not with a mere repaint.
            auto before = read_pixel(x, window, 56, 10);
            ASSERT_TRUE(before);
            click(x, window, 56, 10, Button3);
            ASSERT_TRUE(wait_until([&] {
                auto now = read_pixel(x, window, 56, 10);
                return now && now != before;
            }));
            click(x, window, 56, 10, Button3);
            ASSERT_TRUE(wait_until([&] { return read_pixel(x, window, 56, 10) == before; }));
            return;
        }
        // A right click shows nothing in the text style, so exposures do the work. If (5, 5) has
        // lost its black by the time (5, 58) is repainted, an older, larger exposure was still
        // queued, and another attempt is made.
        for (int attempt = 0; attempt < 20; ++attempt) {
            scribble(window, {5, 5, 1, 1});
            scribble(window, {5, 58, 1, 1});
            force_expose(x, window, {5, 58, 1, 1});
            ASSERT_TRUE(wait_until([&] { return read_pixel(x, window, 5, 58) == background; }));
            if (read_pixel(x, window, 5, 5) == black) {
                // The probe at (5, 5) is still black here and must be painted over, or later
                // comparisons of the whole picture would fail on it.
                force_expose(x, window, {5, 5, 1, 1});
                ASSERT_TRUE(wait_until([&] { return read_pixel(x, window, 5, 5) == background; }));
                return;
            }
        }
        FAIL() << "earlier exposures kept coming";
    }

    // The text style in blue with magenta names, its icon window mapped and
    // settled: the names' mask and the whole picture the icon window shows.
    void start_settled_text(mask &rows, picture &whole)
    {
        // The two results are handed back through references because ASSERT macros need a function
        // that returns void.
        ASSERT_NO_FATAL_FAILURE(start({"--text", "--fontcolor", "#ff00ff", "--bgcolor", "#0000ff"}));
        ASSERT_TRUE(map_and_wait(x, icon_window));
        rows = reference_rows(x, four_names, style::text);
        whole = seen_inside_main_window(with_rows(square_tile(blue), rows, magenta), style::text);
        ASSERT_EQ(wait_for_picture(x, icon_window, whole), "");
        // The picture can be right while an exposure from the mapping is still queued. That one
        // would wipe a test's scribble at an unpredictable moment, hence the settling.
        ASSERT_NO_FATAL_FAILURE(settle(style::text, icon_window, blue));
    }

    // Declared in order of need: x connects to server, so server comes first. Destruction runs
    // backwards, so the program's object and the connection go before the directory and the
    // server.
    xvfb_server server;
    temp_dir dir;
    x_client x;
    std::unique_ptr<child_process> tarnel;
    Window main_window = 0;
    Window icon_window = 0;
};

std::vector<std::string> style_args(style s, std::vector<std::string> more = {})
{
    if (s == style::text)
        more.insert(more.begin(), "--text");
    return more;
}

// --- Windows and hints ---------------------------------------------------------

class dock_windows : public testing::TestWithParam<style> {};

TEST_P(dock_windows, class_hint_wm_hints_and_attributes)
{
    tile_session session;
    ASSERT_NO_FATAL_FAILURE(session.start(style_args(GetParam(), {"--fontcolor", "#ff00ff"})));
    Display *x = session.x;
    Window main = session.main_window, icon = session.icon_window;

    // The property holds two strings, each with its end mark: 6 + 1 + 7 + 1 = 15 bytes. The length
    // must be given, since a string made from the literal alone would stop at the first null.
    EXPECT_EQ(read_string_property(x, main, "WM_CLASS"), std::string("tarnel\0DockApp\0", 15));
    auto hints = read_wm_hints(x, main);
    ASSERT_TRUE(hints);
    // The flags are compared as a whole, so a flag too many fails the test as well as a missing
    // one.
    EXPECT_EQ(hints->flags, 90);
    EXPECT_EQ(hints->initial_state, WithdrawnState);
    EXPECT_EQ(hints->icon_x, 0);
    EXPECT_EQ(hints->icon_y, 0);
    EXPECT_EQ(hints->window_group, main);
    EXPECT_EQ(parent_of(x, icon), main) << "the icon window is main_window's child";
    EXPECT_EQ(parent_of(x, main), DefaultRootWindow(x));
    EXPECT_FALSE(has_property(x, icon, "WM_CLASS"));
    EXPECT_FALSE(has_property(x, icon, "WM_HINTS"));

    // Once the rows are up, the program has done all it does unasked.
    ASSERT_TRUE(wait_until([&] { return count_pixels(x, main, magenta, {0, 0, tile, tile}) > 0; }));
    for (Window window : {main, icon}) {
        SCOPED_TRACE(window == main ? "main_window" : "icon_window");
        auto attributes = window_attributes(x, window);
        ASSERT_TRUE(attributes);
        EXPECT_EQ(attributes->x, 0);
        EXPECT_EQ(attributes->y, 0);
        EXPECT_EQ(attributes->width, tile);
        EXPECT_EQ(attributes->height, tile);
        EXPECT_EQ(attributes->border_width, 1);
        EXPECT_EQ(attributes->c_class, InputOutput);
        // This mask joins what every client has selected on the window, so the test's own
        // connection must select no events on these two.
        EXPECT_EQ(attributes->all_event_masks, 0x8044);
        EXPECT_EQ(attributes->map_state, window == main ? IsViewable : IsUnmapped)
            << "only main_window is mapped";
    }
}

INSTANTIATE_TEST_SUITE_P(dock, dock_windows, testing::Values(style::graphical, style::text),
                         [](const auto &test_case) { return style_name(test_case.param); });

// A dock starts the tile again from WM_COMMAND, so it holds every argument as
// it was given: in its order (the option parser moves the stray arguments to
// the end), with values joined to their options, and blanks kept.
TEST(dock_command, wm_command_holds_the_command_line_as_it_was_given)
{
    tile_session session;
    const auto data = session.dir.write_file("my birthdays", data_file_for(four_names));
    const std::vector<std::string> args = {"first stray",       "-F#ff00ff", "--file",    data.string(),
                                           "--bgcolor=#0000ff", "-t",        "last-stray"};
    child_process &tarnel = session.launch(TARNEL_BINARY, args);

    auto main = wait_for_window(session.x, "tarnel");
    ASSERT_TRUE(main) << tarnel.stderr_bytes();
    ASSERT_TRUE(wait_for_viewable(session.x, *main)) << tarnel.stderr_bytes();
    std::string expected = std::string(TARNEL_BINARY) + '\0';
    for (const std::string &arg : args)
        expected += arg + '\0';
    EXPECT_EQ(read_string_property(session.x, *main, "WM_COMMAND"), expected);
    auto icon = icon_window_of(session.x, *main);
    ASSERT_TRUE(icon);
    EXPECT_FALSE(has_property(session.x, *icon, "WM_COMMAND"));
    // The options took effect all the same: the text style's blue square.
    EXPECT_TRUE(tarnel.wait_for_output(output_stream::standard_output, "Loaded 4 birthdays\n"));
    EXPECT_TRUE(map_and_wait(session.x, *icon));
    EXPECT_TRUE(wait_until([&] { return read_pixel(session.x, *icon, 30, 4) == blue; }))
        << tarnel.stderr_bytes();
    EXPECT_EQ(tarnel.stderr_bytes(), "");
}

// Started from a folder that a dock does not start it from, the tile names
// its data file in WM_COMMAND by the absolute path, in the form it was given,
// so that the command runs from anywhere; it reads the file as given. "@"
// stands for the working folder, "=" for the file's absolute path.
struct command_case {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> command;  // WM_COMMAND after the program's path
};

class dock_command_from_elsewhere : public testing::TestWithParam<command_case> {};

TEST_P(dock_command_from_elsewhere, wm_command_names_the_data_file_by_its_absolute_path)
{
    tile_session session;
    const std::string cwd = session.dir.file("bd").string();
    const auto data = session.dir.write_file("bd/sub/list.txt", data_file_for(four_names));
    const auto filled = [&](std::vector<std::string> args) {
        for (std::string &arg : args) {
            if (const std::size_t at = arg.find('@'); at != std::string::npos)
                arg.replace(at, 1, cwd);
            if (const std::size_t at = arg.find('='); at != std::string::npos && arg.back() == '=')
                arg.replace(at, 1, data.string());
        }
        return args;
    };
    // env changes folder, then becomes tarnel, which sees its own path as argv[0].
    std::vector<std::string> args = {"-C", cwd, TARNEL_BINARY};
    for (const std::string &arg : filled(GetParam().args))
        args.push_back(arg);
    child_process &tarnel = session.launch("/usr/bin/env", args);

    auto main = wait_for_window(session.x, "tarnel");
    ASSERT_TRUE(main) << tarnel.stderr_bytes();
    ASSERT_TRUE(wait_for_viewable(session.x, *main)) << tarnel.stderr_bytes();
    std::string expected = std::string(TARNEL_BINARY) + '\0';
    for (const std::string &arg : filled(GetParam().command))
        expected += arg + '\0';
    EXPECT_EQ(read_string_property(session.x, *main, "WM_COMMAND"), expected);
    EXPECT_TRUE(tarnel.wait_for_output(output_stream::standard_output, "Loaded 4 birthdays\n"));
    EXPECT_EQ(tarnel.stderr_bytes(), "");
}

INSTANTIATE_TEST_SUITE_P(
    dock, dock_command_from_elsewhere,
    testing::Values(command_case{"short_option_and_value", {"-f", "sub/list.txt"}, {"-f", "@/sub/list.txt"}},
                    command_case{"short_option_joined", {"-tfsub/list.txt"}, {"-tf@/sub/list.txt"}},
                    command_case{"long_option_and_value", {"--file", "sub/list.txt"}, {"--file", "@/sub/list.txt"}},
                    command_case{"long_option_joined", {"--file=sub/list.txt", "-t"}, {"--file=@/sub/list.txt", "-t"}},
                    command_case{"long_option_abbreviated", {"--fi=./sub/list.txt"}, {"--fi=@/./sub/list.txt"}},
                    // Only the values of -f change: not a stray argument, nor one after "--".
                    command_case{"strays_stay",
                                 {"sub/list.txt", "-f", "sub/list.txt", "--", "-fsub/list.txt"},
                                 {"sub/list.txt", "-f", "@/sub/list.txt", "--", "-fsub/list.txt"}},
                    command_case{"each_file_given", {"-f", "sub/list.txt", "-fsub/list.txt"},
                                 {"-f", "@/sub/list.txt", "-f@/sub/list.txt"}},
                    command_case{"absolute_stays", {"-b", "--file", "="}, {"-b", "--file", "="}}),
    [](const auto &test_case) { return std::string(test_case.param.name); });

// --- Outline -------------------------------------------------------------------

struct outline_case {
    const char *name;
    std::vector<std::string> args;
    style s;
};

class dock_shape : public testing::TestWithParam<outline_case> {};

// The graphical outline is the square 3 to 60 less the 12 pixels that skin_rows leaves blank: two
// at each end of its first and last rows, one at each end of the rows next to them. The two must
// change together.
mask expected_outline(style s)
{
    mask rows(tile, std::string(tile, '.'));
    int low = s == style::graphical ? 3 : 4, high = s == style::graphical ? 60 : 59;
    for (int y = low; y <= high; ++y)
        for (int x = low; x <= high; ++x)
            rows[static_cast<size_t>(y)][static_cast<size_t>(x)] = '#';
    if (s == style::graphical) {
        const int corners[12][2] = {{3, 3},  {4, 3},  {3, 4},  {59, 3},  {60, 3},  {60, 4},
                                    {3, 59}, {3, 60}, {4, 60}, {60, 59}, {59, 60}, {60, 60}};
        // The pairs are x, y, but a mask is indexed row first.
        for (const auto &c : corners)
            rows[static_cast<size_t>(c[1])][static_cast<size_t>(c[0])] = '.';
    }
    return rows;
}

TEST_P(dock_shape, both_windows_have_the_tile_outline)
{
    const auto &param = GetParam();
    tile_session session;
    ASSERT_NO_FATAL_FAILURE(session.start(param.args));
    for (Window window : {session.main_window, session.icon_window}) {
        SCOPED_TRACE(window == session.main_window ? "main_window" : "icon_window");
        EXPECT_TRUE(has_bounding_shape(session.x, window));
        EXPECT_EQ(shape_picture(session.x, window, 0, 0, tile, tile), expected_outline(param.s));
    }
}

INSTANTIATE_TEST_SUITE_P(dock, dock_shape,
                         testing::Values(outline_case{"graphical", {}, style::graphical},
                                         outline_case{"backlit", {"--backlight"}, style::graphical},
                                         outline_case{"text", {"--text"}, style::text},
                                         outline_case{
                                             "text_backlit", {"--text", "--backlight"}, style::text}),
                         [](const auto &test_case) { return test_case.param.name; });

// --- Skins, background and rows, pixel by pixel -----------------------------------

struct anchor {
    int x, y;
    const char *colour;
};

struct pixels_case {
    const char *name;
    std::vector<std::string> args;
    style s;
    // The bare tile in the window's own coordinates. The test adds the rows and, for the text
    // style, cuts off what main_window's outline hides, so a case must not do either.
    picture background;           // of the window that is read
    std::vector<anchor> anchors;  // single pixels worth naming
};

class dock_pixels : public testing::TestWithParam<pixels_case> {};

TEST_P(dock_pixels, tile_shows_its_background_and_the_four_rows)
{
    const auto &param = GetParam();
    tile_session session;
    auto args = param.args;
    args.insert(args.end(), {"--fontcolor", "#ff00ff"});
    ASSERT_NO_FATAL_FAILURE(session.start(args));
    Display *x = session.x;
    auto rows = reference_rows(x, four_names, param.s);

    // This check must come before the icon window is mapped: as a child it covers main_window and
    // would hide these pixels.
    if (param.s == style::text) {
        // main_window is never filled: its white shows under the rows.
        EXPECT_EQ(wait_for_picture(x, session.main_window, with_rows(square_tile(white), rows, magenta)), "");
        ASSERT_TRUE(map_and_wait(x, session.icon_window));
    }
    Window shown = param.s == style::text ? session.icon_window : session.main_window;
    auto expected = with_rows(param.background, rows, magenta);
    if (param.s == style::text)
        expected = seen_inside_main_window(expected, style::text);
    EXPECT_EQ(wait_for_picture(x, shown, expected), "");

    auto image = grab_window(x, shown, {0, 0, tile, tile});
    ASSERT_TRUE(image);
    for (const auto &a : param.anchors)
        EXPECT_EQ(image->at(a.x, a.y), rgb_from_hex(a.colour)) << "at (" << a.x << ", " << a.y << ")";
    EXPECT_EQ(count_pixels(*image, rgb_from_hex("#6EC63B"), {0, 0, tile, tile}), 0)
        << "the backlit image's own green is never used";
}

// Less the skin's offset of 3 these are (28, 28), (2, 0) and (57, 28): the middle of the face, the
// first set pixel of the top edge and the right edge.
const std::vector<anchor> plain_anchors{{31, 31, "#8E968A"}, {5, 3, "#020202"}, {60, 31, "#DEDEDE"}};

// The second case must give the same tile as the first, as bgcolor concerns the backlit skin. In
// backlit_blue the points (5, 6) and (58, 57) are the first and last pixels of the 54-wide rows of
// Back0, so the colour must reach both corners.
INSTANTIATE_TEST_SUITE_P(
    dock, dock_pixels,
    testing::Values(pixels_case{"plain_skin", {}, style::graphical, skin_tile(false, {}), plain_anchors},
                    pixels_case{"plain_skin_whatever_bgcolor",
                                {"--bgcolor", "#0000ff"},
                                style::graphical,
                                skin_tile(false, {}),
                                plain_anchors},
                    pixels_case{"backlit_default_green",
                                {"--backlight"},
                                style::graphical,
                                skin_tile(true, rgb_from_hex("#6BC739")),
                                {{31, 31, "#6BC739"}, {5, 3, "#020202"}, {60, 31, "#DEDEDE"}}},
                    pixels_case{"backlit_blue",
                                {"--backlight", "--bgcolor", "#0000ff"},
                                style::graphical,
                                skin_tile(true, blue),
                                {{31, 31, "#0000FF"}, {5, 6, "#0000FF"}, {58, 57, "#0000FF"}}},
                    pixels_case{"text_blue",
                                {"--text", "--bgcolor", "#0000ff"},
                                style::text,
                                square_tile(blue),
                                {{31, 31, "#0000FF"}}}),
    [](const auto &test_case) { return test_case.param.name; });

// --- Rows and empty slots --------------------------------------------------------

struct rows_case {
    style s;
    size_t entries;
};
void PrintTo(const rows_case &c, std::ostream *out)
{
    *out << style_name(c.s) << ", " << c.entries << " entries";
}

class dock_rows : public testing::TestWithParam<rows_case> {};

TEST_P(dock_rows, names_sit_on_their_own_baselines_and_empty_rows_stay_empty)
{
    const auto &param = GetParam();
    std::vector<std::string> names(four_names.begin(), four_names.begin() + static_cast<long>(param.entries));
    tile_session session;
    ASSERT_NO_FATAL_FAILURE(session.start(style_args(param.s, {"--fontcolor", "#ff00ff"}), names));
    Display *x = session.x;
    auto expected = reference_rows(x, names, param.s);

    mask shown;
    // shown keeps the last mask read, so a failure below prints what was on the window rather than
    // just that the wait ran out.
    wait_until([&] {
        auto image = grab_window(x, session.main_window, {0, 0, tile, tile});
        return image && (shown = colour_mask(*image, magenta)) == expected;
    });
    EXPECT_EQ(shown, expected);

    for (int row = 0; row < 4; ++row) {
        // The bands come from the font's own metrics. With ascent 11 and descent 2 the graphical
        // bands for rows 0 and 1 are 6 to 18 and 19 to 31, without a gap or an overlap, so a glyph
        // counts for its own row.
        auto [top, bottom] = glyph_band(x, baseline(param.s, row));
        int in_band = 0, left_of_8 = 0;
        for (int y = top; y <= bottom; ++y)
            for (int column = 0; column < tile; ++column)
                if (shown[static_cast<size_t>(y)][static_cast<size_t>(column)] == '#')
                    ++(column < 8 ? left_of_8 : in_band);
        EXPECT_EQ(left_of_8, 0) << "row " << row;
        // Two blank masks would also be equal, so the comparison above cannot show that names were
        // drawn at all. A filled row must have at least one pixel of its own.
        if (static_cast<size_t>(row) < names.size())
            EXPECT_GT(in_band, 0) << "row " << row << " (" << names[static_cast<size_t>(row)] << ") in y "
                                  << top << ".." << bottom;
        else
            EXPECT_EQ(in_band, 0) << "empty row " << row << " in y " << top << ".." << bottom;
    }
}

INSTANTIATE_TEST_SUITE_P(dock, dock_rows,
                         testing::Values(rows_case{style::graphical, 4}, rows_case{style::graphical, 3},
                                         rows_case{style::graphical, 2}, rows_case{style::graphical, 1},
                                         rows_case{style::text, 4}, rows_case{style::text, 2}),
                         [](const auto &test_case) {
                             return std::string(style_name(test_case.param.s)) + "_" +
                                    std::to_string(test_case.param.entries) + "_entries";
                         });

// --- Clicks --------------------------------------------------------------------

TEST(dock_clicks, right_click_switches_the_skin_and_the_rows_come_back)
{
    tile_session session;
    ASSERT_NO_FATAL_FAILURE(session.start({"--fontcolor", "#ff00ff", "--bgcolor", "#0000ff"}));
    Display *x = session.x;
    Window main = session.main_window;
    auto rows = reference_rows(x, four_names, style::graphical);
    auto plain = with_rows(skin_tile(false, {}), rows, magenta);
    // Blue is given at the start although the plain skin ignores it; it must turn up once the tile
    // is backlit.
    auto backlit = with_rows(skin_tile(true, blue), rows, magenta);

    EXPECT_EQ(wait_for_picture(x, main, plain), "");
    // Round 0 covers clicks 1 and 2, round 1 clicks 3 and 4. The repeat shows that a tile switched
    // back can be switched again.
    for (int round = 0; round < 2; ++round) {
        click(x, main, 31, 31, Button3);
        EXPECT_EQ(wait_for_picture(x, main, backlit), "") << "after right click " << 2 * round + 1;
        click(x, main, 31, 31, Button3);
        EXPECT_EQ(wait_for_picture(x, main, plain), "") << "after right click " << 2 * round + 2;
    }
    for (Window window : {main, session.icon_window})
        EXPECT_EQ(shape_picture(x, window, 0, 0, tile, tile), expected_outline(style::graphical));
    EXPECT_TRUE(session.tarnel->running());
}

TEST(dock_clicks, right_click_in_text_style_changes_nothing)
{
    tile_session session;
    mask rows;
    picture tile_picture;
    ASSERT_NO_FATAL_FAILURE(session.start_settled_text(rows, tile_picture));
    Display *x = session.x;
    Window icon = session.icon_window;

    // A scribble that any repaint of the whole tile would wipe.
    const rectangle scribbled{30, 40, 20, 10};
    // The area, x 30 to 49 and y 40 to 49, is clear of both the names and the probe at (5, 58), so
    // the exposure used as a marker does not touch it.
    session.scribble(icon, scribbled);
    click(x, icon, 31, 31, Button3);
    // Handled in order: once this exposure is repainted, so was the click.
    force_expose(x, icon, {5, 58, 1, 1});
    ASSERT_TRUE(wait_until([&] { return read_pixel(x, icon, 5, 58) == blue; }));

    auto expected = tile_picture;
    // An exposure draws the names again over whatever is there, so a name's pixels would keep the
    // font colour even inside the scribble.
    for (int y = scribbled.y; y < scribbled.y + scribbled.height; ++y)
        for (int column = scribbled.x; column < scribbled.x + scribbled.width; ++column)
            if (rows[static_cast<size_t>(y)][static_cast<size_t>(column)] != '#' && expected.at(column, y))
                expected.at(column, y) = black;
    EXPECT_EQ(wait_for_picture(x, icon, expected), "");
    EXPECT_TRUE(session.tarnel->running()) << session.tarnel->stderr_bytes();
}

// --- Exposures -----------------------------------------------------------------

TEST(dock_expose, graphical_exposure_repaints_the_whole_tile)
{
    tile_session session;
    ASSERT_NO_FATAL_FAILURE(session.start({"--fontcolor", "#ff00ff"}));
    Display *x = session.x;
    Window main = session.main_window;
    auto expected = with_rows(skin_tile(false, {}), reference_rows(x, four_names, style::graphical), magenta);
    ASSERT_EQ(wait_for_picture(x, main, expected), "");
    // An exposure left over from the start would repaint the scribble and could make the test pass
    // without the one it forces. The graphical branch of settle does not use the background, so {}
    // will do.
    ASSERT_NO_FATAL_FAILURE(session.settle(style::graphical, main, {}));

    session.scribble(main, {0, 0, tile, tile});
    // All 3136 pixels must be black before the exposure, which shows that no earlier repaint is
    // behind what comes back later.
    ASSERT_EQ(count_pixels(x, main, black, {4, 4, 56, 56}), 56 * 56);
    force_expose(x, main, {10, 20, 5, 5});
    EXPECT_EQ(wait_for_picture(x, main, expected), "") << "the skin and the rows are back everywhere";
}

TEST(dock_expose, text_exposure_refills_its_rectangle_and_draws_every_row)
{
    tile_session session;
    mask rows;
    picture whole;
    ASSERT_NO_FATAL_FAILURE(session.start_settled_text(rows, whole));
    Display *x = session.x;
    Window icon = session.icon_window;

    session.scribble(icon, {0, 0, tile, tile});
    const rectangle exposed{10, 20, 5, 5};
    // x 10 to 14 and y 20 to 24 cross the band of the second name, so any of its pixels inside the
    // rectangle must be drawn on top of the fresh fill.
    force_expose(x, icon, exposed);
    // The rectangle is background again; elsewhere only the rows are drawn anew.
    auto expected = seen_inside_main_window(with_rows(square_tile(black), rows, magenta), style::text);
    for (int y = exposed.y; y < exposed.y + exposed.height; ++y)
        for (int column = exposed.x; column < exposed.x + exposed.width; ++column)
            expected.at(column, y) = whole.at(column, y);
    EXPECT_EQ(wait_for_picture(x, icon, expected), "");

    force_expose(x, icon);
    EXPECT_EQ(wait_for_picture(x, icon, whole), "");
}

// --- Colour names that fail ----------------------------------------------------------

enum class colormap_fill {
    none,
    full,               // every free cell taken
    full_but_the_skin,  // the same, after the plain skin's colours were shared out
};

struct failure_case {
    const char *name;
    // Colour cells can run out at 8; at 24 a pixel carries its colour in its own bits and takes no
    // cell, so those cases use names that cannot be parsed.
    int depth;
    colormap_fill fill;
    std::vector<std::string> args;
    bool mapped;  // the failure comes after the dock was shown
    const char *stderr_text;
};

class dock_colour_failures : public testing::TestWithParam<failure_case> {};

// Takes every free cell of the default colormap until the connection closes.
void fill_colormap(Display *display)
{
    // Asking past the last free cell is an error, and Xlib's default handler would end the test
    // program. The handler is shared by the whole process, so the old one is put back.
    auto previous = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    Colormap colormap = DefaultColormap(display, DefaultScreen(display));
    unsigned long pixel = 0;
    // These cells are private to this client, so the program cannot share them when it asks for a
    // colour, even one of the same value.
    while (XAllocColorCells(display, colormap, False, nullptr, 0, &pixel, 1)) {
    }
    // Late errors must arrive while the quiet handler is still in place.
    XSync(display, False);
    XSetErrorHandler(previous);
}

TEST_P(dock_colour_failures, end_the_program_when_the_colour_is_first_used)
{
    const auto &param = GetParam();
    tile_session session(xvfb_options(640, 480, param.depth));
    // A connection of its own holds the cells: they are given back when it closes, which here is
    // after the program has ended.
    x_client hog(session.server.display_name());
    // Shared before the filling, because afterwards no cell is left to put them in. The program
    // then gets these same cells for its plain skin and fails first at the font colour.
    if (param.fill == colormap_fill::full_but_the_skin)
        for (const char *name : {"#020202", "#0A0A0A", "#484C46", "#DEDEDE", "#828880", "#8E968A"}) {
            XColor colour{};
            ASSERT_TRUE(XParseColor(hog, DefaultColormap(hog.display(), 0), name, &colour));
            ASSERT_TRUE(XAllocColor(hog, DefaultColormap(hog.display(), 0), &colour));
        }
    if (param.fill != colormap_fill::none) {
        fill_colormap(hog);
        ASSERT_EQ(count_free_color_cells(session.x), 0);
    }

    Display *x = session.x;
    // Selected and synced before the program starts, or its CreateNotify could be missed. The root
    // reports its direct children, so the first window seen is main_window and not the icon window
    // inside it.
    XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
    XSync(x, False);
    auto &tarnel = session.run(param.args);
    EXPECT_EQ(tarnel.wait_for_exit(), exited(1));
    EXPECT_EQ(tarnel.stderr_bytes(), param.stderr_text);
    // A font colour is first needed when the rows are drawn, which is after loading; a background
    // colour fails before the window is shown, so standard output stays empty.
    EXPECT_EQ(tarnel.stdout_bytes(), param.mapped ? "Loaded 4 birthdays\n" : "");

    // The server may still hold requests of the ended program; they are done
    // once the window it made is destroyed with its connection.
    std::optional<Window> made;
    bool mapped = false, destroyed = false;
    wait_until([&] {
        while (XPending(x)) {
            XEvent event;
            XNextEvent(x, &event);
            if (event.type == CreateNotify && !made)
                made = event.xcreatewindow.window;
            // made is an optional, and an empty one equals no window, so events of other windows
            // do not count.
            mapped = mapped || (event.type == MapNotify && event.xmap.window == made);
            destroyed = destroyed || (event.type == DestroyNotify && event.xdestroywindow.window == made);
        }
        return destroyed;
    });
    ASSERT_TRUE(made) << "the windows were made";
    ASSERT_TRUE(destroyed);
    // Checked after the destruction was seen: events reach a connection in order, so a MapNotify
    // would have been read by then.
    EXPECT_EQ(mapped, param.mapped);
}

INSTANTIATE_TEST_SUITE_P(dock, dock_colour_failures,
                         testing::Values(
                             // Names that the server's colour database is asked for: the round trip
                             // has the server handle every earlier request before the program ends.
                             // (A hex form like "#12345" fails inside Xlib, and requests sent just
                             // before an exit may be thrown away unread by the server.)
                             failure_case{"unparsable_bgcolor_graphical",
                                          24,
                                          colormap_fill::none,
                                          {"--bgcolor", "no-such-colour"},
                                          false,
                                          "Couldn't parse \"no-such-colour\"\n"},
                             failure_case{"unparsable_bgcolor_text",
                                          24,
                                          colormap_fill::none,
                                          {"--text", "--bgcolor", "no-such-colour"},
                                          false,
                                          "Couldn't parse \"no-such-colour\"\n"},
                             failure_case{"unparsable_fontcolor_graphical",
                                          24,
                                          colormap_fill::none,
                                          {"--fontcolor", "no-such-colour"},
                                          true,
                                          "Couldn't parse \"no-such-colour\"\n"},
                             failure_case{"unparsable_fontcolor_text",
                                          24,
                                          colormap_fill::none,
                                          {"--text", "--fontcolor", "no-such-colour"},
                                          true,
                                          "Couldn't parse \"no-such-colour\"\n"},
                             failure_case{"unallocatable_bgcolor_graphical",
                                          8,
                                          colormap_fill::full,
                                          {"--bgcolor", "#123456"},
                                          false,
                                          "Couldn't alloc \"#123456\"\n"},
                             failure_case{"unallocatable_bgcolor_text",
                                          8,
                                          colormap_fill::full,
                                          {"--text", "--bgcolor", "#123456"},
                                          false,
                                          "Couldn't alloc \"#123456\"\n"},
                             // black is a shared cell that every colormap has, so bgcolor always gets one.
                             failure_case{"unallocatable_fontcolor_graphical",
                                          8,
                                          colormap_fill::full_but_the_skin,
                                          {"--bgcolor", "black", "--fontcolor", "#123456"},
                                          true,
                                          "Couldn't alloc \"#123456\"\n"},
                             failure_case{"unallocatable_fontcolor_text",
                                          8,
                                          colormap_fill::full,
                                          {"--text", "--bgcolor", "black", "--fontcolor", "#123456"},
                                          true,
                                          "Couldn't alloc \"#123456\"\n"}),
                         [](const auto &test_case) { return test_case.param.name; });

// --- Colours given back ----------------------------------------------------------

class dock_colours : public testing::TestWithParam<style> {};

TEST_P(dock_colours, redraws_leave_the_free_colour_cells_as_they_were)
{
    const style s = GetParam();
    // A depth of 8 gives a colormap whose free cells can be counted, so a colour that is allocated
    // and not freed shows up as one cell fewer.
    tile_session session(xvfb_options(640, 480, 8));
    Display *x = session.x;
    ASSERT_EQ(default_visual_class(x), PseudoColor);
    const int before_start = count_free_color_cells(x);

    // The server has many colours in shared cells from the start (pure blue and
    // magenta among them); a colour held there twice would take no new cell, so
    // these two must not be among them.
    const char *const font_name = "#E020C0", *const background_name = "#2040E0";
    Colormap colormap = DefaultColormap(x, DefaultScreen(x));
    // Each name is tried alone: allocating must cost exactly one cell and freeing must bring it
    // back, or the counts at the end would say nothing about colours that were kept.
    for (const char *name : {font_name, background_name}) {
        XColor colour{};
        ASSERT_TRUE(XParseColor(x, colormap, name, &colour) && XAllocColor(x, colormap, &colour));
        EXPECT_EQ(count_free_color_cells(x), before_start - 1) << name << " has a cell of its own";
        XFreeColors(x, colormap, &colour.pixel, 1, 0);
        ASSERT_EQ(count_free_color_cells(x), before_start);
    }
    const rgb font = rgb_from_hex(font_name), background = rgb_from_hex(background_name);

    ASSERT_NO_FATAL_FAILURE(
        session.start(style_args(s, {"--fontcolor", font_name, "--bgcolor", background_name})));
    Window shown = session.main_window;
    if (s == style::text) {
        ASSERT_TRUE(map_and_wait(x, session.icon_window));
        shown = session.icon_window;
    }
    auto rows = reference_rows(x, four_names, s);
    auto plain = s == style::graphical
                     ? with_rows(skin_tile(false, {}), rows, font)
                     : seen_inside_main_window(with_rows(square_tile(background), rows, font), s);
    ASSERT_EQ(wait_for_picture(x, shown, plain), "");
    ASSERT_NO_FATAL_FAILURE(session.settle(s, shown, background));
    // Counted after settle, when the start-up exposures have been handled and, in the graphical
    // style, both skins have been shown. A count in the middle of a redraw could include colours
    // about to be freed.
    const int settled = count_free_color_cells(x);
    // Kept for good in the graphical style: the plain skin's six colours and
    // Back0 (the backlit skin's other colours share the plain one's cells).
    EXPECT_EQ(settled, before_start - (s == style::graphical ? 7 : 0));

    auto backlit = with_rows(skin_tile(true, background), rows, font);
    // Twenty rounds of three exposures make 60, so one cell kept at each would be plain in the
    // count.
    for (int round = 0; round < 20; ++round) {
        for (int expose = 0; expose < 3; ++expose)
            force_expose(x, shown, {2 * expose + round, 10, 7, 30});
        if (s == style::graphical) {
            click(x, shown, 56, 10, Button3);
            // The tile starts plain, so even rounds end backlit and odd rounds plain; after round
            // 19 it is plain again, as the last comparison expects.
            ASSERT_EQ(wait_for_picture(x, shown, round % 2 ? plain : backlit), "") << "round " << round;
        }
    }
    ASSERT_NO_FATAL_FAILURE(session.settle(s, shown, background));
    // The 22 right clicks are the 20 of the loop and the two that settle adds after it; the first
    // settle came before the count.
    EXPECT_EQ(count_free_color_cells(x), settled)
        << "after 60 exposures" << (s == style::graphical ? " and 22 right clicks" : "");
    ASSERT_EQ(wait_for_picture(x, shown, plain), "");
    EXPECT_TRUE(session.tarnel->running()) << session.tarnel->stderr_bytes();
}

INSTANTIATE_TEST_SUITE_P(dock, dock_colours, testing::Values(style::graphical, style::text),
                         [](const auto &test_case) { return style_name(test_case.param); });

}  // namespace
