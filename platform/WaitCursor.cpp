// See WaitCursor.h.
#include "WaitCursor.h"

namespace {
TWaitCursorHandler g_handler = nullptr;
}

void SetWaitCursorHandler(TWaitCursorHandler handler) { g_handler = handler; }
TWaitCursorHandler WaitCursorHandler() { return g_handler; }
