#include "dock/colors.h"

#include "base/fatal.h"
#include "dock/dock.h"

XColor named_color(const std::string &name)
{
    XColor color{};
    if (!XParseColor(dock.display, dock.colormap, name.c_str(), &color))
        fatal("Couldn't parse \"%s\"\n", name.c_str());
    if (!XAllocColor(dock.display, dock.colormap, &color))
        fatal("Couldn't alloc \"%s\"\n", name.c_str());
    return color;
}

void release_color(const XColor &color)
{
    unsigned long pixel = color.pixel;
    XFreeColors(dock.display, dock.colormap, &pixel, 1, 0);
}
