// Help topics; see kvHelpUtils.h.
#include "kvHelpUtils.h"

#include "HtmlHlp.h"

#include <QFileInfo>

namespace {
QString g_helpFile;
std::function<bool(int, quintptr)> g_onHelp;

void SplitTopic(const QString& topic, QString& page, QString& suffix)
{
    const qsizetype bar = topic.indexOf(QLatin1Char('|'));
    page = bar >= 0 ? topic.left(bar) : topic;
    suffix = bar >= 0 ? topic.mid(bar + 1) : QString();
}
}  // namespace

void SetHelpFile(const QString& fileName)
{
    QString name = fileName;
    if (!name.isEmpty() && QFileInfo(QString(name).replace(QLatin1Char('\\'), QLatin1Char('/'))).suffix().isEmpty())
        name += QStringLiteral(".chm");
    g_helpFile = name;
}

QString HelpFile()
{
    return g_helpFile;
}

void SetOnHelp(std::function<bool(int, quintptr)> handler)
{
    g_onHelp = std::move(handler);
}

void CloseHelp()
{
    if (g_helpFile.isEmpty()) return;
    QString file = g_helpFile;
    file.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QFileInfo info(file);
    // The help file, its folder of pages, or pages lying beside it.
    const bool exists = info.isFile() || QFileInfo(info.path() + QLatin1Char('/') + info.completeBaseName()).isDir() ||
                        !HelpPageOf(g_helpFile, HH_DISPLAY_TOC).isEmpty();
    if (!exists) return;
    try {
        HtmlHelp(nullptr, QString(), HH_CLOSE_ALL, 0);
    } catch (...) {
    }
}

QString HelpTopicLocation(const QString& topic)
{
    QString page, suffix;
    SplitTopic(topic, page, suffix);
    if (page.isEmpty()) return {};
    return QStringLiteral("%1::/%2.htm").arg(g_helpFile, page) + suffix;
}

void ShowHelpTopic(const QString& topic)
{
    QString page, suffix;
    SplitTopic(topic, page, suffix);
    if (g_onHelp) g_onHelp(HH_DISPLAY_TOPIC, 0);
    if (!page.isEmpty())
        HtmlHelp(nullptr, HelpTopicLocation(topic), HH_DISPLAY_TOPIC, 0);
    else
        HtmlHelp(nullptr, g_helpFile, HH_DISPLAY_TOC, 0);
}
