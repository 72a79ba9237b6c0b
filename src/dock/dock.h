// SPDX-License-Identifier: GPL-2.0-or-later
// The X11 state of the dock tile, filled once at startup.
#pragma once

#include <X11/Xlib.h>

struct dock_state {
    Display *display = nullptr;
    int screen = 0;
    Colormap colormap = 0;
    GC gc = nullptr;         // the one context for all drawing
    Window main_window = 0;  // top level, withdrawn
    Window icon_window = 0;  // what a docking window manager shows
    Pixmap plain_skin = 0;   // graphical style only
    Pixmap backlit_skin = 0;
};

extern dock_state dock;
