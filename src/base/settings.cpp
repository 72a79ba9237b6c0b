// SPDX-License-Identifier: GPL-2.0-or-later
#include "base/settings.h"

program_settings settings;
