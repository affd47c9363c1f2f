// Desktop service seams; see Shell.h.
#include "Shell.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QUrl>

TShellOpener::~TShellOpener() = default;
TBeeper::~TBeeper() = default;
THelpViewer::~THelpViewer() = default;

namespace {
TShellOpener* g_opener = nullptr;
TBeeper* g_beeper = nullptr;
THelpViewer* g_help = nullptr;

QUrl UrlOf(const QString& target)
{
    QUrl url(target);
    // "C:/x" parses with scheme "c"; a one-letter scheme is a drive, not a URL.
    if (url.isValid() && url.scheme().size() > 1) return url;
    QString path = target;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QUrl::fromLocalFile(QDir::cleanPath(path));
}
}  // namespace

bool TShellOpener::Open(const QString& target)
{
    if (target.isEmpty()) return false;
    return QDesktopServices::openUrl(UrlOf(target));
}

void TBeeper::Beep()
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::beep();
}

bool THelpViewer::ShowPage(const QString& page, const QString& anchor)
{
    if (page.isEmpty()) return false;
    QUrl url = UrlOf(page);
    if (!anchor.isEmpty()) url.setFragment(anchor);
    return QDesktopServices::openUrl(url);
}

void THelpViewer::CloseAll() {}

TShellOpener& ShellOpener()
{
    static TShellOpener def;
    return g_opener ? *g_opener : def;
}
void SetShellOpener(TShellOpener* opener) { g_opener = opener; }

TBeeper& Beeper()
{
    static TBeeper def;
    return g_beeper ? *g_beeper : def;
}
void SetBeeper(TBeeper* beeper) { g_beeper = beeper; }

THelpViewer& HelpViewer()
{
    static THelpViewer def;
    return g_help ? *g_help : def;
}
void SetHelpViewer(THelpViewer* viewer) { g_help = viewer; }
