// Help binding; see HtmlHlp.h.
#include "HtmlHlp.h"

#include "Shell.h"

#include <QFileInfo>

namespace {
bool g_used = false;

QString Slashes(QString s)
{
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return s;
}

// The first of the candidate files that exists.
QString FirstExisting(const QStringList& candidates)
{
    for (const QString& c : candidates)
        if (QFileInfo(c).isFile()) return c;
    return {};
}
}  // namespace

QString HelpPageOf(const QString& location, int command)
{
    QString file = Slashes(location);
    QString page;
    const qsizetype sep = file.indexOf(QLatin1String("::"));
    if (sep >= 0) {
        page = file.mid(sep + 2);
        file = file.left(sep);
        while (page.startsWith(QLatin1Char('/'))) page.remove(0, 1);
    }
    const qsizetype hash = page.indexOf(QLatin1Char('#'));
    if (hash >= 0) page = page.left(hash);
    const QFileInfo info(file);
    const QString dir = info.path();
    const QString book = dir + QLatin1Char('/') + info.completeBaseName() + QLatin1Char('/');
    if (command == HH_DISPLAY_TOC || page.isEmpty()) {
        return FirstExisting({book + QLatin1String("index.htm"), book + QLatin1String("index.html"),
                              dir + QLatin1String("/index.htm"), dir + QLatin1String("/index.html")});
    }
    return FirstExisting({book + page, dir + QLatin1Char('/') + page});
}

int HtmlHelp(void* window, const QString& file, int command, quintptr data)
{
    (void)window;
    (void)data;
    if (command == HH_CLOSE_ALL) {
        if (!g_used) return 0;
        HelpViewer().CloseAll();
        return 1;
    }
    g_used = true;
    if (command != HH_DISPLAY_TOPIC && command != HH_DISPLAY_TOC) return 0;
    const QString page = HelpPageOf(file, command);
    if (page.isEmpty()) return 0;
    QString anchor;
    const qsizetype hash = file.indexOf(QLatin1Char('#'), file.indexOf(QLatin1String("::")) + 1);
    if (command == HH_DISPLAY_TOPIC && hash >= 0 && file.indexOf(QLatin1String("::")) >= 0)
        anchor = file.mid(hash + 1);
    return HelpViewer().ShowPage(page, anchor) ? 1 : 0;
}

void ResetHtmlHelp()
{
    g_used = false;
}
