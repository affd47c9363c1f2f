// Run-time binding of the desktop theme. The library is bound once, before
// any window paints, on systems that have themes; without it (or with an
// entry missing) every face is painted the classic way.
#pragma once

#include "Theme.h"  // ThemesActive

// Binds the theme library unless already loaded (only on systems with
// themes). Safe to call more than once.
void LoadThemeLibrary();
// Frees the library if loaded; ThemesActive answers false afterwards.
void FreeThemeLibrary();
