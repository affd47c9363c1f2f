// Theme binding at start and end of the program.
#include "XP.h"

#include "KVWinUtils.h"

void LoadThemeLibrary()
{
    if (uxtheme::Loaded() || !IsWinXPOrLater()) return;
    uxtheme::Bind();
}

void FreeThemeLibrary()
{
    uxtheme::Unbind();
}
