// SPDX-License-Identifier: GPL-2.0-or-later
#include "dock/skins.h"

#include "base/fatal.h"
#include "base/settings.h"
#include "dock/dock.h"

#include <X11/xpm.h>

#include "dock/skins/backlit_skin.xpm"
#include "dock/skins/plain_skin.xpm"
#include "dock/skins/text_mask.xbm"

namespace {

void make_skin(const char **image, XpmAttributes &attributes, Pixmap *pixmap, Pixmap *mask)
{
    const int result = XpmCreatePixmapFromData(dock.display, dock.icon_window, const_cast<char **>(image),
                                               pixmap, mask, &attributes);
    // Warnings such as XpmColorError, where a colour could not be had as asked, are fatal as well.
    if (result != XpmSuccess)
        fatal("Couldn't initialise background image.\n");
}

}  // namespace

Pixmap load_skins(unsigned long back0_pixel)
{
    XpmAttributes attributes{};
    attributes.valuemask = XpmCloseness;
    // Lets libXpm settle for a similar colour in the colormap when it cannot allocate the exact
    // one.
    attributes.closeness = 40000;

    Pixmap skin_mask = 0;
    // Made before the symbol is added below, so back0_pixel reaches the backlit skin alone. This
    // mask outlines both skins, and the caller frees it.
    make_skin(plain_skin_xpm, attributes, &dock.plain_skin, &skin_mask);

    // The backlit face takes the bgcolor pixel as it is; the image's own green is never used.
    XpmColorSymbol back0{};
    back0.name = const_cast<char *>("Back0");
    // Without a colour name here, libXpm takes the pixel field for the symbol.
    back0.value = nullptr;
    back0.pixel = back0_pixel;
    attributes.valuemask |= XpmColorSymbols;
    attributes.colorsymbols = &back0;
    attributes.numsymbols = 1;
    make_skin(backlit_skin_xpm, attributes, &dock.backlit_skin, nullptr);

    return skin_mask;
}

void apply_skin(Pixmap skin)
{
    // The skin is 58x58 and sits at (3, 3); the rest of the pixmap lies outside the shape.
    Pixmap background =
        XCreatePixmap(dock.display, dock.main_window, 64, 64, DefaultDepth(dock.display, dock.screen));
    XCopyArea(dock.display, skin, background, dock.gc, 0, 0, 64, 64, 3, 3);
    XSetWindowBackgroundPixmap(dock.display, dock.main_window, background);
    XSetWindowBackgroundPixmap(dock.display, dock.icon_window, background);
    // A new background shows only once the window is cleared, which also wipes the names, so
    // redraw_rows draws them afterwards.
    XClearWindow(dock.display, dock.main_window);
    XClearWindow(dock.display, dock.icon_window);
    // The server keeps the pixmap while a window uses it as background; only this handle goes.
    XFreePixmap(dock.display, background);
}

Pixmap current_skin()
{
    return settings.backlight ? dock.backlit_skin : dock.plain_skin;
}

Pixmap make_text_mask()
{
    // One bit deep, as a shape mask has to be; the caller frees it.
    return XCreateBitmapFromData(dock.display, dock.main_window,
                                 reinterpret_cast<const char *>(text_mask_xbm_bits), text_mask_xbm_width,
                                 text_mask_xbm_height);
}
