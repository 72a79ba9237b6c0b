// SPDX-License-Identifier: GPL-2.0-or-later
#include "dock/windows.h"

#include "base/settings.h"
#include "dock/colors.h"
#include "dock/dock.h"
#include "dock/skins.h"

#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <string>
#include <vector>

namespace {

constexpr int tile_size = 64;
constexpr long dock_events = ExposureMask | ButtonPressMask | PointerMotionMask;

Window create_tile_window(Window parent)
{
    return XCreateSimpleWindow(dock.display, parent, 0, 0, tile_size, tile_size, 1,
                               BlackPixel(dock.display, dock.screen), WhitePixel(dock.display, dock.screen));
}

void shape_both_windows(Pixmap mask, int offset)
{
    XShapeCombineMask(dock.display, dock.main_window, ShapeBounding, offset, offset, mask, ShapeSet);
    XShapeCombineMask(dock.display, dock.icon_window, ShapeBounding, offset, offset, mask, ShapeSet);
    XFreePixmap(dock.display, mask);
}

// WM_COMMAND: a dock that keeps the tile starts it again with this command
// line, so nobody has to type it.
void set_command(Window window)
{
    if (settings.command.empty())
        return;
    std::vector<char *> arguments;
    for (std::string &argument : settings.command)
        arguments.push_back(argument.data());
    XSetCommand(dock.display, window, arguments.data(), static_cast<int>(arguments.size()));
}

}  // namespace

Window create_dock()
{
    dock.main_window = create_tile_window(RootWindow(dock.display, dock.screen));
    dock.icon_window = create_tile_window(dock.main_window);

    // Resolved in both styles, so a bad bgcolor ends the program before the dock is shown.
    XColor back0 = named_color(settings.bgcolor);
    if (settings.interface_style == ui_style::graphical) {
        // back0 stays allocated: the backlit skin holds its pixel.
        shape_both_windows(load_skins(back0.pixel), 3);
        apply_skin(current_skin());
    } else {
        release_color(back0);
        shape_both_windows(make_text_mask(), 0);
    }

    XClassHint class_hint{};
    class_hint.res_name = const_cast<char *>("tarnel");
    class_hint.res_class = const_cast<char *>("DockApp");
    XSetClassHint(dock.display, dock.main_window, &class_hint);

    XWMHints hints{};
    hints.flags = StateHint | IconWindowHint | IconPositionHint | WindowGroupHint;
    hints.initial_state = WithdrawnState;
    hints.icon_window = dock.icon_window;
    hints.icon_x = 0;
    hints.icon_y = 0;
    hints.window_group = dock.main_window;
    XSetWMHints(dock.display, dock.main_window, &hints);

    set_command(dock.main_window);

    XSelectInput(dock.display, dock.main_window, dock_events);
    XSelectInput(dock.display, dock.icon_window, dock_events);
    return dock.main_window;
}
