// SPDX-License-Identifier: GPL-2.0-or-later
// The tests' own Xlib connection to their server: finding windows, reading
// properties, shapes and pixels, and pressing buttons through XTEST.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <compare>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "harness/wait.h"

namespace harness {

// An Xlib connection that converts to Display*, so every query below takes either.
class x_client {
public:
    // Throws when the display cannot be opened.
    explicit x_client(const std::string &display_name);
    ~x_client();
    x_client(const x_client &) = delete;
    x_client &operator=(const x_client &) = delete;

    Display *display() const
    {
        return connection;
    }
    operator Display *() const
    {
        return connection;
    }

private:
    Display *connection;
};

// Protocol errors in the queries (a window that is gone, an unviewable one)
// give empty results instead of ending the test process.

// Every window of the default screen, depth first from the root.
std::vector<Window> all_windows(Display *display);
// The first window whose WM_CLASS res_name is name, anywhere in the tree, so a
// window manager's reparenting does not hide it.
std::optional<Window> find_window_by_res_name(Display *display, std::string_view name);
std::optional<Window> wait_for_window(Display *display, std::string_view res_name,
                                      std::chrono::milliseconds timeout = default_timeout);

bool window_exists(Display *display, Window window);
std::optional<XWindowAttributes> window_attributes(Display *display, Window window);
std::optional<Window> parent_of(Display *display, Window window);
// IsUnmapped, IsUnviewable or IsViewable; empty when the window is gone.
std::optional<int> map_state(Display *display, Window window);
bool is_viewable(Display *display, Window window);
bool wait_for_viewable(Display *display, Window window, std::chrono::milliseconds timeout = default_timeout);
// Maps another client's window (such as the icon window when no window manager
// runs) and waits until it can be read.
bool map_and_wait(Display *display, Window window, std::chrono::milliseconds timeout = default_timeout);

bool has_property(Display *display, Window window, const char *atom_name);
// The raw bytes of a property of format 8 (such as "tarnel\0DockApp\0").
std::optional<std::string> read_string_property(Display *display, Window window, const char *atom_name);

struct class_hint {
    std::string res_name;
    std::string res_class;
    bool operator==(const class_hint &) const = default;
};
std::ostream &operator<<(std::ostream &out, const class_hint &hint);
std::optional<class_hint> read_class_hint(Display *display, Window window);

struct wm_hints {
    long flags = 0;
    bool input = false;
    int initial_state = 0;
    Pixmap icon_pixmap = 0;
    Window icon_window = 0;
    int icon_x = 0;
    int icon_y = 0;
    Pixmap icon_mask = 0;
    Window window_group = 0;
};
std::optional<wm_hints> read_wm_hints(Display *display, Window window);
// The icon window named in WM_HINTS, when its flag is set.
std::optional<Window> icon_window_of(Display *display, Window window);

// The bounding shape, in window coordinates (the border excluded).
bool has_bounding_shape(Display *display, Window window);
std::vector<XRectangle> bounding_rectangles(Display *display, Window window);
bool in_bounding_shape(Display *display, Window window, int x, int y);
// One string per row of the area, '#' inside the shape and '.' outside: a
// readable picture when a comparison fails.
std::vector<std::string> shape_picture(Display *display, Window window, int x, int y, int width, int height);

struct rgb {
    unsigned char red = 0;
    unsigned char green = 0;
    unsigned char blue = 0;
    auto operator<=>(const rgb &) const = default;
};
// "#RRGGBB".
rgb rgb_from_hex(std::string_view hex);
std::ostream &operator<<(std::ostream &out, const rgb &colour);  // "#RRGGBB"

struct rectangle {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Pixels of a window area fetched once, as colours of the default colormap.
struct window_image {
    rectangle area;
    std::vector<rgb> pixels;  // row by row
    // Window coordinates, which must lie in area.
    rgb at(int x, int y) const;
};
// Empty when the window is not viewable or the area is not on screen.
std::optional<window_image> grab_window(Display *display, Window window, rectangle area);
std::optional<rgb> read_pixel(Display *display, Window window, int x, int y);
int count_pixels(const window_image &image, rgb colour, rectangle area);
std::optional<int> count_pixels(Display *display, Window window, rgb colour, rectangle area);

// Moves the pointer to window coordinates through XTEST and syncs.
void move_pointer(Display *display, Window window, int x, int y);
// Moves there, then presses and releases the button (1 left, 2 middle, 3 right).
void click(Display *display, Window window, int x, int y, unsigned button = Button1);
// Clears the area (the whole window when width and height are 0) with
// exposures, so its owner receives Expose.
void force_expose(Display *display, Window window, rectangle area = {});

int default_visual_class(Display *display);  // TrueColor, PseudoColor, ...
// Free cells of the default colormap: allocated one by one until the server
// refuses, counted, freed again. 0 on a read-only visual.
int count_free_color_cells(Display *display);

}  // namespace harness
