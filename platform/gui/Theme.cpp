// Theme stand-in over QStyle. Binding mirrors a run-time library binding:
// entries are looked up by name and the binding holds only when every one is
// present, so a partial library leaves all painting classic.
#include "Theme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <QWidget>

namespace uxtheme {

struct TThemeData {
    QWidget* Wnd = nullptr;
    QString Class;
};

namespace {

struct TBinding {
    bool Loaded = false;
    bool Bound = false;
    bool Attempted = false;
};

TBinding& Binding()
{
    static TBinding b;
    return b;
}

std::optional<bool> g_activeOverride;
std::optional<bool> g_themesOverride;
QString g_missingEntry;
bool g_libraryMissing = false;
TThemeDrawHook g_drawHook;

QStyle* StyleFor(QWidget* wnd)
{
    if (wnd) return wnd->style();
    return qobject_cast<QApplication*>(QCoreApplication::instance()) ? QApplication::style() : nullptr;
}

}  // namespace

const QStringList& EntryNames()
{
    static const QStringList names = {
        "OpenThemeData", "CloseThemeData", "DrawThemeBackground", "DrawThemeText",
        "GetThemeBackgroundContentRect", "GetThemeBackgroundExtent", "GetThemeTextExtent",
        "GetThemeTextMetrics", "GetThemeBackgroundRegion", "HitTestThemeBackground", "DrawThemeEdge",
        "DrawThemeIcon", "IsThemePartDefined", "IsThemeBackgroundPartiallyTransparent", "GetThemeColor",
        "GetThemeMetric", "GetThemeString", "GetThemeBool", "GetThemeInt", "GetThemeEnumValue",
        "GetThemePosition", "GetThemeFont", "GetThemeRect", "GetThemeMargins", "GetThemeIntList",
        "SetWindowTheme", "GetThemeFilename", "GetThemeSysColor", "GetThemeSysColorBrush",
        "GetThemeSysBool", "GetThemeSysSize", "GetThemeSysFont", "GetThemeSysString", "GetThemeSysInt",
        "IsThemeActive", "IsAppThemed", "GetWindowTheme", "EnableThemeDialogTexture",
        "IsThemeDialogTextureEnabled", "GetThemeAppProperties", "SetThemeAppProperties",
        "GetCurrentThemeName", "GetThemeDocumentationProperty", "DrawThemeParentBackground",
        "EnableTheming"};
    return names;
}

void Bind()
{
    TBinding& b = Binding();
    b.Attempted = true;
    if (b.Loaded) return;
    if (g_libraryMissing) return;
    b.Loaded = true;
    b.Bound = false;
    for (const QString& name : EntryNames())
        if (name == g_missingEntry) return;
    b.Bound = true;
}

void Unbind()
{
    TBinding& b = Binding();
    b.Attempted = true;  // freed for good: no binding on first use after this
    if (!b.Loaded) return;
    b.Loaded = false;
    b.Bound = false;
}

bool Loaded() { return Binding().Loaded; }
bool Bound() { return Binding().Bound; }
bool BindAttempted() { return Binding().Attempted; }

bool IsThemeActive()
{
    if (g_activeOverride) return *g_activeOverride;
    QStyle* style = StyleFor(nullptr);
    return style && style->name().compare("windows", Qt::CaseInsensitive) != 0;
}

HTHEME OpenThemeData(QWidget* wnd, const QString& classList)
{
    return new TThemeData{wnd, classList};
}

void CloseThemeData(HTHEME theme)
{
    delete theme;
}

void DrawThemeBackground(HTHEME theme, TCanvas& canvas, int part, int state, const TRect& r)
{
    if (!theme) return;
    if (g_drawHook) g_drawHook(theme->Class, part, state, r);
    QStyle* style = StyleFor(theme->Wnd);
    if (!style || r.IsEmpty()) return;
    QPainter& p = canvas.Painter();
    p.save();
    const QRect rect = r.ToQRect();
    const QString cls = theme->Class.toLower();
    if (cls == "toolbar") {
        QStyleOptionToolButton opt;
        if (theme->Wnd) opt.initFrom(theme->Wnd);
        opt.rect = rect;
        opt.state = QStyle::State_AutoRaise;
        if (state != 4) opt.state |= QStyle::State_Enabled;
        if (state == 2) opt.state |= QStyle::State_MouseOver | QStyle::State_Raised;
        if (state == 3) opt.state |= QStyle::State_Sunken | QStyle::State_On;
        style->drawPrimitive(QStyle::PE_PanelButtonTool, &opt, &p, theme->Wnd);
    } else {
        QStyleOptionButton opt;
        if (theme->Wnd) opt.initFrom(theme->Wnd);
        opt.rect = rect;
        opt.state = QStyle::State_None;
        if (state != 4) opt.state |= QStyle::State_Enabled;
        opt.state |= state == 3 ? QStyle::State_Sunken : QStyle::State_Raised;
        if (state == 2) opt.state |= QStyle::State_MouseOver;
        if (state == 5) opt.features |= QStyleOptionButton::DefaultButton;
        opt.palette.setColor(QPalette::Button, ToQColor(clBtnFace));
        if (cls == "combobox") {
            style->drawPrimitive(QStyle::PE_PanelButtonBevel, &opt, &p, theme->Wnd);
            QStyleOption arrow = opt;
            const int side = std::max(1, std::min(rect.width(), rect.height()) / 2);
            arrow.rect = QRect(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
            style->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, &p, theme->Wnd);
        } else {
            style->drawControl(QStyle::CE_PushButtonBevel, &opt, &p, theme->Wnd);
        }
    }
    p.restore();
}

void SetThemeActiveForTesting(std::optional<bool> active) { g_activeOverride = active; }
void SetMissingEntryForTesting(const QString& name) { g_missingEntry = name; }
void SetLibraryMissingForTesting(bool missing) { g_libraryMissing = missing; }
void SetThemeDrawHookForTesting(TThemeDrawHook hook) { g_drawHook = std::move(hook); }

}  // namespace uxtheme

bool ThemesActive()
{
    if (uxtheme::g_themesOverride) return *uxtheme::g_themesOverride;
    if (!uxtheme::BindAttempted()) uxtheme::Bind();
    return uxtheme::Bound() && uxtheme::IsThemeActive();
}

void SetThemesActiveForTesting(std::optional<bool> active)
{
    uxtheme::g_themesOverride = active;
}
