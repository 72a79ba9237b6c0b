// SPDX-License-Identifier: GPL-2.0-or-later
// The liquid-crystal skins of the graphical style and the text-style outline.
#pragma once

#include <X11/Xlib.h>

// Makes plain_skin and backlit_skin (whose face takes back0_pixel); returns
// the tile's outline as a 58x58 mask.
Pixmap load_skins(unsigned long back0_pixel);

// Makes the skin the background of both windows and clears them.
void apply_skin(Pixmap skin);

// The skin that the backlight setting selects.
Pixmap current_skin();

// The text style's outline: a 64x64 bitmap whose 56x56 square is set.
Pixmap make_text_mask();
