#include "dock/dock.h"

dock_state dock;
