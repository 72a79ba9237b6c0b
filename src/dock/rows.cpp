// SPDX-License-Identifier: GPL-2.0-or-later
#include "dock/rows.h"

#include "base/settings.h"
#include "data/birthday_list.h"
#include "dock/colors.h"
#include "dock/dock.h"
#include "dock/skins.h"

#include <cstring>

namespace {

// Graphical rows sit at 17, 30, 43 and 56, text rows at 15, 29, 43 and 57.
int row_baseline(int row)
{
    return settings.interface_style == ui_style::graphical ? 17 + 13 * row : 15 + 14 * row;
}

}  // namespace

void draw_row(int row)
{
    // The slots point into the list, so after a reload fill_slots has to run before anything is
    // drawn.
    const birthday_entry *entry = display_slots[row];
    if (!entry)
        return;
    const int length = static_cast<int>(std::strlen(entry->name));
    XDrawString(dock.display, dock.icon_window, dock.gc, 8, row_baseline(row), entry->name, length);
    XDrawString(dock.display, dock.main_window, dock.gc, 8, row_baseline(row), entry->name, length);
}

void redraw_rows(const XRectangle *area)
{
    const XColor font = named_color(settings.fontcolor);
    const XColor background = named_color(settings.bgcolor);

    if (settings.interface_style == ui_style::graphical) {
        // A skin repaints the whole tile, whatever was exposed.
        apply_skin(current_skin());
    } else {
        const XRectangle whole{0, 0, 64, 64};
        const XRectangle &fill = area ? *area : whole;
        XSetForeground(dock.display, dock.gc, background.pixel);
        XFillRectangle(dock.display, dock.icon_window, dock.gc, fill.x, fill.y, fill.width, fill.height);
    }
    // Set only now, because the fill above leaves the shared context on the background colour.
    XSetForeground(dock.display, dock.gc, font.pixel);
    for (int row = 0; row < 4; ++row)
        draw_row(row);

    // The server handles requests in order, so the names are drawn before their pixel is given
    // back.
    release_color(font);
    release_color(background);
}
