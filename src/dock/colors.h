// SPDX-License-Identifier: GPL-2.0-or-later
// Colour names to allocated pixels. Colours are never cached: every user
// resolves the name again and releases the pixel after use.
#pragma once

#include <X11/Xlib.h>

#include <string>

// Parses and allocates the colour in the dock's colormap, or ends the process.
XColor named_color(const std::string &name);

// Frees the colour's pixel in the dock's colormap.
void release_color(const XColor &color);
