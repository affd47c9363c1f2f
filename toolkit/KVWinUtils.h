// Operating-system version tests and the window-ghosting switch.
#pragma once

#include <QString>

// True: every system the program runs on has what XP brought (themes).
bool IsWinXPOrLater();
// Nothing to switch off here: the desktop does not ghost busy windows.
void DisableGhosting();

// The short name of the running system, e.g. "Debian GNU/Linux 12 (bookworm)".
QString GetWindowsVersionName();
// The short name of a Windows version: platform 0 "32s"; platform 1 with
// major 4: minor >= 90 "Me", < 10 "95", else "98"; platform 2: 3.51 "NT 3.51",
// 4.0 "NT 4", 5.0 "2000", 5.1 "XP", 5.2 ".NET Server", major 6 "Vista";
// anything else "?".
QString GetWindowsVersionName(int platform, int major, int minor);
