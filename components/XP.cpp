// Theme binding at start and end of the program.
#include "XP.h"

void LoadThemeLibrary()
{
    if (uxtheme::Loaded()) return;
    uxtheme::Bind();
}

void FreeThemeLibrary()
{
    uxtheme::Unbind();
}
