// The desktop theme: a stand-in for the theme library that the painting code
// binds at start, backed by QStyle. The theme counts as active unless the
// application runs the classic "Windows" style; tests pin the answer. Theme
// parts are drawn by the application style's own primitives.
#pragma once

#include "Canvas.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace uxtheme {

// The 45 entries the library offers, in the order they are bound.
const QStringList& EntryNames();

// Loading and binding the library: Bind loads it (unless loaded) and looks up
// every entry; it is bound only when all were found. Unbind frees it.
void Bind();
void Unbind();
bool Loaded();
bool Bound();
// True once Bind has been attempted (so a freed library is not reloaded).
bool BindAttempted();

// The theme is switched on for the desktop (the style is not the classic one).
bool IsThemeActive();

struct TThemeData;
using HTHEME = TThemeData*;
// Opens the theme data of a class ("button", "toolbar", "combobox") for a
// window (may be null); release it with CloseThemeData.
HTHEME OpenThemeData(QWidget* wnd, const QString& classList);
// Draws part `part` in state `state` over `r`. Button states: 1 normal, 2 hot,
// 3 pressed, 4 disabled, 5 defaulted; toolbar and combo-box drop-down
// button: 1 normal, 2 hot, 3 pressed, 4 disabled.
void DrawThemeBackground(HTHEME theme, TCanvas& canvas, int part, int state, const TRect& r);
void CloseThemeData(HTHEME theme);

// Seams for tests.
// Pins IsThemeActive (nullopt: ask the style).
void SetThemeActiveForTesting(std::optional<bool> active);
// An entry that the library lacks from now on (empty: none); rebind after.
void SetMissingEntryForTesting(const QString& name);
// Makes the next loads fail (as a missing library does).
void SetLibraryMissingForTesting(bool missing);
// Called with every theme background drawn (class, part, state, rectangle).
using TThemeDrawHook = std::function<void(const QString& themeClass, int part, int state, const TRect& r)>;
void SetThemeDrawHookForTesting(TThemeDrawHook hook);

}  // namespace uxtheme

// Theme drawing applies: the library is bound and the theme is active. Asked
// afresh at each use, so a theme switch shows at the next paint. Binds the
// library on first use when nothing bound it before.
bool ThemesActive();
// Pins ThemesActive itself (nullopt: the binding and the style decide).
void SetThemesActiveForTesting(std::optional<bool> active);
