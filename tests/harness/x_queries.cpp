// SPDX-License-Identifier: GPL-2.0-or-later
#include "harness/x_queries.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

#include <cstdio>
#include <map>
#include <stdexcept>

namespace harness {

namespace {

// Looks at and acts on windows of an X server through the test's own connection. Windows may
// vanish between two requests, so most queries run inside without_x_error, which turns an X error
// into a plain failure that they report as an empty or false result. On top of that sit the tree
// walk and window search, the property, hint and shape readers, and the pixel grabbing. Pointer
// and expose helpers make the server send input or redraw events. Memory that Xlib hands out is
// copied into standard containers and freed before a function returns.
int trapped_error = 0;

// Stands in for Xlib's default handler, which would end the test process on the first error.
int record_error(Display *, XErrorEvent *event)
{
    trapped_error = event->error_code;
    return 0;
}

// Runs the requests and reports whether the server accepted all of them.
template <typename Requests>
bool without_x_error(Display *display, Requests &&requests)
{
    // Errors of earlier requests arrive during this sync and go to the previous handler, so they
    // are not blamed on the requests below.
    XSync(display, False);
    trapped_error = 0;
    auto previous = XSetErrorHandler(record_error);
    requests();
    // Requests are buffered and errors come back later; this round trip brings them in while
    // record_error is still installed. The handler and trapped_error are shared by the whole
    // process, so the requests must not call without_x_error themselves.
    XSync(display, False);
    XSetErrorHandler(previous);
    return trapped_error == 0;
}

// Lists a window before its children, depth first. A window that is gone by the time it is queried
// stays in the list but adds no children.
void collect_windows(Display *display, Window window, std::vector<Window> &found)
{
    found.push_back(window);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    bool ok = without_x_error(display, [&] {
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            count = 0;
    });
    // Copied so that Xlib's array is freed before the recursion goes deeper.
    std::vector<Window> list;
    if (ok && children)
        list.assign(children, children + count);
    if (children)
        XFree(children);
    for (Window child : list)
        collect_windows(display, child, found);
}

}  // namespace

x_client::x_client(const std::string &display_name) : connection(XOpenDisplay(display_name.c_str()))
{
    if (!connection)
        throw std::runtime_error("cannot open display " + display_name);
}

x_client::~x_client()
{
    XCloseDisplay(connection);
}

// Takes one request per window, so the list is no snapshot: a window in it may be gone when the
// caller uses it.
std::vector<Window> all_windows(Display *display)
{
    std::vector<Window> found;
    collect_windows(display, DefaultRootWindow(display), found);
    return found;
}

// Returns the first match in tree order, parents before their children; windows without a class
// hint are passed over.
std::optional<Window> find_window_by_res_name(Display *display, std::string_view name)
{
    for (Window window : all_windows(display)) {
        auto hint = read_class_hint(display, window);
        if (hint && hint->res_name == name)
            return window;
    }
    return std::nullopt;
}

std::optional<Window> wait_for_window(Display *display, std::string_view res_name,
                                      std::chrono::milliseconds timeout)
{
    std::optional<Window> found;
    // The assignment inside the condition keeps the match of the last check, so found is empty
    // exactly when the wait failed.
    wait_until([&] { return (found = find_window_by_res_name(display, res_name)).has_value(); }, timeout);
    return found;
}

std::optional<XWindowAttributes> window_attributes(Display *display, Window window)
{
    XWindowAttributes attributes{};
    Status status = 0;
    // The status is looked at only after the requests have run and no error was trapped.
    if (!without_x_error(display, [&] { status = XGetWindowAttributes(display, window, &attributes); }) ||
        !status)
        return std::nullopt;
    return attributes;
}

bool window_exists(Display *display, Window window)
{
    return window_attributes(display, window).has_value();
}

// For the root window the result is a value of None (0), not an empty optional; empty means that
// the query failed.
std::optional<Window> parent_of(Display *display, Window window)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Status status = 0;
    bool ok = without_x_error(
        display, [&] { status = XQueryTree(display, window, &root, &parent, &children, &count); });
    if (children)
        XFree(children);
    if (!ok || !status)
        return std::nullopt;
    return parent;
}

std::optional<int> map_state(Display *display, Window window)
{
    auto attributes = window_attributes(display, window);
    if (!attributes)
        return std::nullopt;
    return attributes->map_state;
}

bool is_viewable(Display *display, Window window)
{
    // An empty optional never equals IsViewable, so a window that is gone counts as not viewable.
    return map_state(display, window) == IsViewable;
}

bool wait_for_viewable(Display *display, Window window, std::chrono::milliseconds timeout)
{
    return wait_until([&] { return is_viewable(display, window); }, timeout);
}

bool map_and_wait(Display *display, Window window, std::chrono::milliseconds timeout)
{
    // An accepted request does not make the window viewable yet: its ancestors must be mapped too,
    // and a window manager may take over the request. Hence the wait.
    if (!without_x_error(display, [&] { XMapWindow(display, window); }))
        return false;
    return wait_for_viewable(display, window, timeout);
}

namespace {

struct property_value {
    int format = 0;
    std::string bytes;  // format 8 only
};

// Reads at most `length` 32-bit units; empty when the window has no such property.
std::optional<property_value> read_property(Display *display, Window window, const char *atom_name,
                                            long length)
{
    // True asks for an existing atom only, so a mere query does not create the name on the server.
    Atom property = XInternAtom(display, atom_name, True);
    if (property == None)
        return std::nullopt;  // an atom nobody has made names no property
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    // Any value but Success will do here, so the check below passes only if the call itself
    // reported success.
    int result = BadImplementation;
    bool ok = without_x_error(display, [&] {
        result = XGetWindowProperty(display, window, property, 0, length, False, AnyPropertyType, &type,
                                    &format, &items, &after, &data);
    });
    std::optional<property_value> value;
    // A missing property is no X error: the call succeeds and reports the type None.
    if (ok && result == Success && type != None) {
        value = property_value{format, {}};
        // With format 8 an item is one byte, so items is the length and zero bytes inside the
        // value are kept. For other formats bytes stays empty.
        if (format == 8)
            value->bytes.assign(reinterpret_cast<const char *>(data), items);
    }
    if (data)
        XFree(data);
    return value;
}

}  // namespace

bool has_property(Display *display, Window window, const char *atom_name)
{
    // A length of 0 transfers no content; the reported type alone shows whether the property
    // exists.
    return read_property(display, window, atom_name, 0).has_value();
}

std::optional<std::string> read_string_property(Display *display, Window window, const char *atom_name)
{
    // The length counts 32-bit units, so up to 4 MiB are read and anything beyond is cut off.
    auto value = read_property(display, window, atom_name, 1 << 20);
    if (!value || value->format != 8)
        return std::nullopt;
    return value->bytes;
}

std::ostream &operator<<(std::ostream &out, const class_hint &hint)
{
    return out << "{\"" << hint.res_name << "\", \"" << hint.res_class << "\"}";
}

std::optional<class_hint> read_class_hint(Display *display, Window window)
{
    XClassHint hint{};
    Status status = 0;
    bool ok = without_x_error(display, [&] { status = XGetClassHint(display, window, &hint); });
    std::optional<class_hint> result;
    // Either name may be null, which a std::string cannot be built from, so it becomes an empty
    // string.
    if (ok && status)
        result = class_hint{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return result;
}

std::optional<wm_hints> read_wm_hints(Display *display, Window window)
{
    XWMHints *hints = nullptr;
    if (!without_x_error(display, [&] { hints = XGetWMHints(display, window); }) || !hints) {
        if (hints)
            XFree(hints);
        return std::nullopt;
    }
    // flags goes along unchanged because it tells which of the other fields the window really set.
    wm_hints result{hints->flags,       hints->input != 0,  hints->initial_state,
                    hints->icon_pixmap, hints->icon_window, hints->icon_x,
                    hints->icon_y,      hints->icon_mask,   hints->window_group};
    XFree(hints);
    return result;
}

std::optional<Window> icon_window_of(Display *display, Window window)
{
    auto hints = read_wm_hints(display, window);
    // Without this bit the icon_window field has no meaning, whatever it holds.
    if (!hints || !(hints->flags & IconWindowHint))
        return std::nullopt;
    return hints->icon_window;
}

bool has_bounding_shape(Display *display, Window window)
{
    Bool bounding = False, clip = False;
    int bx, by, cx, cy;
    unsigned bw, bh, cw, ch;
    bool ok = without_x_error(display, [&] {
        XShapeQueryExtents(display, window, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch);
    });
    // The extents are discarded; bounding alone says whether the window has been given a shape.
    return ok && bounding;
}

std::vector<XRectangle> bounding_rectangles(Display *display, Window window)
{
    int count = 0, ordering = 0;
    XRectangle *rectangles = nullptr;
    bool ok = without_x_error(display, [&] {
        rectangles = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering);
    });
    std::vector<XRectangle> result;
    if (ok && rectangles)
        result.assign(rectangles, rectangles + count);
    if (rectangles)
        XFree(rectangles);
    return result;
}

namespace {

// Right and bottom edges are exclusive: a rectangle at x 2 with width 3 covers the columns 2, 3
// and 4.
bool inside(const std::vector<XRectangle> &rectangles, int x, int y)
{
    for (const auto &r : rectangles)
        if (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height)
            return true;
    return false;
}

}  // namespace

bool in_bounding_shape(Display *display, Window window, int x, int y)
{
    return inside(bounding_rectangles(display, window), x, y);
}

// Draws the area as text, one string per row, from a single query of the shape. With a rectangle
// at x 1, y 0 of width 2 and height 1, a 3 by 1 area at 0, 0 gives ".##".
std::vector<std::string> shape_picture(Display *display, Window window, int x, int y, int width, int height)
{
    auto rectangles = bounding_rectangles(display, window);
    std::vector<std::string> rows;
    for (int row = y; row < y + height; ++row) {
        std::string line;
        for (int column = x; column < x + width; ++column)
            line += inside(rectangles, column, row) ? '#' : '.';
        rows.push_back(line);
    }
    return rows;
}

rgb rgb_from_hex(std::string_view hex)
{
    unsigned red = 0, green = 0, blue = 0;
    std::string text(hex);
    // The length is checked as well because %2x also accepts a single digit and sscanf ignores
    // trailing text. "#FF8000" gives 255, 128, 0.
    if (text.size() != 7 || std::sscanf(text.c_str(), "#%2x%2x%2x", &red, &green, &blue) != 3)
        throw std::invalid_argument("not #RRGGBB: " + text);
    return {static_cast<unsigned char>(red), static_cast<unsigned char>(green),
            static_cast<unsigned char>(blue)};
}

std::ostream &operator<<(std::ostream &out, const rgb &colour)
{
    // Room for the hash sign, six digits and the terminating zero.
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", colour.red, colour.green, colour.blue);
    return out << text;
}

// Takes window coordinates, not positions in the image. For an area at 10, 20 of width 5, the
// pixel 12, 21 is at index (21 - 20) * 5 + 2 = 7.
rgb window_image::at(int x, int y) const
{
    if (x < area.x || y < area.y || x >= area.x + area.width || y >= area.y + area.height)
        throw std::out_of_range("pixel outside the grabbed area");
    return pixels[static_cast<size_t>((y - area.y) * area.width + (x - area.x))];
}

// Reads the area and turns its pixel values into colours. XGetImage fails with an X error if the
// window is not viewable or the area reaches outside it, and the result is then empty.
std::optional<window_image> grab_window(Display *display, Window window, rectangle area)
{
    XImage *image = nullptr;
    bool ok = without_x_error(display, [&] {
        image = XGetImage(display, window, area.x, area.y, static_cast<unsigned>(area.width),
                          static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    });
    if (!ok || !image) {
        if (image)
            XDestroyImage(image);
        return std::nullopt;
    }
    std::vector<unsigned long> values;
    std::map<unsigned long, rgb> colours;
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x) {
            values.push_back(XGetPixel(image, x, y));
            // emplace leaves an existing key alone, so the map ends up with one entry per distinct
            // pixel value.
            colours.emplace(values.back(), rgb{});
        }
    XDestroyImage(image);

    // One round trip for all distinct pixels.
    std::vector<XColor> queries;
    for (const auto &entry : colours) {
        XColor colour{};
        colour.pixel = entry.first;
        queries.push_back(colour);
    }
    // Pixel values mean something only with a colormap. The default one is used, so the window is
    // expected to use it too.
    Colormap colormap = DefaultColormap(display, DefaultScreen(display));
    if (!without_x_error(display, [&] {
            XQueryColors(display, colormap, queries.data(), static_cast<int>(queries.size()));
        }))
        return std::nullopt;
    // X reports 16 bits per channel and the upper 8 are kept: 0x80FF becomes 0x80.
    for (const auto &colour : queries)
        colours[colour.pixel] =
            rgb{static_cast<unsigned char>(colour.red >> 8), static_cast<unsigned char>(colour.green >> 8),
                static_cast<unsigned char>(colour.blue >> 8)};

    window_image result{area, {}};
    result.pixels.reserve(values.size());
    // Goes through values in the order they were read, row by row, which the index computed in
    // window_image::at relies on.
    for (unsigned long value : values)
        result.pixels.push_back(colours[value]);
    return result;
}

std::optional<rgb> read_pixel(Display *display, Window window, int x, int y)
{
    auto image = grab_window(display, window, {x, y, 1, 1});
    if (!image)
        return std::nullopt;
    return image->pixels.front();
}

// The area is in window coordinates and must lie within the grabbed one, or at() throws. Each
// comparison adds 1 or 0.
int count_pixels(const window_image &image, rgb colour, rectangle area)
{
    int count = 0;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x)
            count += image.at(x, y) == colour;
    return count;
}

std::optional<int> count_pixels(Display *display, Window window, rgb colour, rectangle area)
{
    auto image = grab_window(display, window, area);
    if (!image)
        return std::nullopt;
    return count_pixels(*image, colour, area);
}

namespace {

void require_xtest(Display *display)
{
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor))
        throw std::runtime_error("the X server has no XTEST extension");
}

}  // namespace

void move_pointer(Display *display, Window window, int x, int y)
{
    require_xtest(display);
    Window root = DefaultRootWindow(display), child = 0;
    int root_x = 0, root_y = 0;
    // XTEST moves the pointer in screen coordinates: for a window whose origin is at 100, 50, the
    // point 3, 4 becomes 103, 54. The request is not wrapped in without_x_error, so the window
    // must exist.
    if (!XTranslateCoordinates(display, window, root, x, y, &root_x, &root_y, &child))
        throw std::runtime_error("window is not on the default screen");
    XTestFakeMotionEvent(display, DefaultScreen(display), root_x, root_y, CurrentTime);
    XSync(display, False);
}

void click(Display *display, Window window, int x, int y, unsigned button)
{
    // A fake button event carries no position and takes effect wherever the pointer is, so the
    // move comes first.
    move_pointer(display, window, x, y);
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XSync(display, False);
}

void force_expose(Display *display, Window window, rectangle area)
{
    // The final True asks the server for Expose events for the cleared area. A width or height of
    // 0 extends it to the window's right or bottom edge.
    XClearArea(display, window, area.x, area.y, static_cast<unsigned>(area.width),
               static_cast<unsigned>(area.height), True);
    XSync(display, False);
}

int default_visual_class(Display *display)
{
    return DefaultVisual(display, DefaultScreen(display))->c_class;
}

// Counts by taking single cells until the server refuses, then giving them all back. Until then
// the default colormap is full, and other clients cannot get private cells from it.
int count_free_color_cells(Display *display)
{
    Colormap colormap = DefaultColormap(display, DefaultScreen(display));
    std::vector<unsigned long> cells;
    for (;;) {
        unsigned long pixel = 0;
        Status status = 0;
        if (!without_x_error(
                display,
                [&] { status = XAllocColorCells(display, colormap, False, nullptr, 0, &pixel, 1); }) ||
            !status)
            break;
        cells.push_back(pixel);
    }
    // Unfreed cells would stay taken for as long as the connection is open and spoil the next
    // count.
    if (!cells.empty())
        XFreeColors(display, colormap, cells.data(), static_cast<int>(cells.size()), 0);
    XSync(display, False);
    return static_cast<int>(cells.size());
}

}  // namespace harness
