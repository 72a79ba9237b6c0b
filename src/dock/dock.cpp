// SPDX-License-Identifier: GPL-2.0-or-later
#include "dock/dock.h"

dock_state dock;
