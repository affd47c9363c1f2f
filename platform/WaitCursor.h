// The hourglass while something slow runs, restored on every way out
// (exceptions included). A program with a window shows it (its desktop
// services install the handler); without one it does nothing.
#pragma once

// Called with true when something slow starts and false when it ends.
using TWaitCursorHandler = void (*)(bool busy);
void SetWaitCursorHandler(TWaitCursorHandler handler);
TWaitCursorHandler WaitCursorHandler();

class TWaitCursor {
public:
    TWaitCursor() : handler_(WaitCursorHandler())
    {
        if (handler_) handler_(true);
    }
    ~TWaitCursor()
    {
        if (handler_) handler_(false);
    }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;

private:
    TWaitCursorHandler handler_;
};
