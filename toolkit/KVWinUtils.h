// The running system's name, and the two Windows version tests, which have
// nothing to test on the desktops the program runs on.
#pragma once

#include <QString>

// True: every desktop the program runs on draws themed faces, which is what
// this test stood for (the theme is bound without asking it).
bool IsWinXPOrLater();
// Nothing to switch off: the desktops the program runs on do not replace a
// busy window by a ghost of it, so the dialogs no longer call it.
void DisableGhosting();

// The short name of the running system, e.g. "Debian GNU/Linux 12 (bookworm)",
// or the kernel's name and version when the system gives no name; "?" when
// neither is known.
QString GetWindowsVersionName();
