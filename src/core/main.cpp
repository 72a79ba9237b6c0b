// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/main_loop.h"
#include "core/message.h"

// Sets the pop-up program's path at build time and enters run_tarnel.
const char *const xmessage_path = TARNEL_XMESSAGE_PATH;

int main(int argc, char **argv)
{
    return run_tarnel(argc, argv);
}
