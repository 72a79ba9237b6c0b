#include "base/settings.h"

program_settings settings;
