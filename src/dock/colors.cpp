// SPDX-License-Identifier: GPL-2.0-or-later
#include "dock/colors.h"

#include "base/fatal.h"
#include "dock/dock.h"

XColor named_color(const std::string &name)
{
    // One request and one reply: the server looks the name up and allocates
    // in one go, where parsing and then allocating would wait twice for a
    // name from its database. Xlib parses "#rrggbb" and the other
    // client-side forms itself first, as XParseColor does.
    XColor color{}, exact{};
    if (XAllocNamedColor(dock.display, dock.colormap, name.c_str(), &color, &exact))
        return color;
    // Only a failure asks again, to tell a bad name from a full colormap.
    if (!XParseColor(dock.display, dock.colormap, name.c_str(), &exact))
        fatal("Couldn't parse \"%s\"\n", name.c_str());
    fatal("Couldn't alloc \"%s\"\n", name.c_str());
}

void release_color(const XColor &color)
{
    unsigned long pixel = color.pixel;
    XFreeColors(dock.display, dock.colormap, &pixel, 1, 0);
}
