// SPDX-License-Identifier: GPL-2.0-or-later
// The four rows of names: where they go and how the tile is repainted.
#pragma once

#include <X11/Xlib.h>

// Draws the row's name, if its slot is filled, in the current foreground on
// icon_window, then main_window; the background is left alone.
void draw_row(int row);

// Repaints the tile and draws every filled row in the font colour. area is the
// exposed rectangle, or null for the whole tile.
void redraw_rows(const XRectangle *area);
