// Version texts; see FileVersion.h.
#include "FileVersion.h"

#include "SarnVersion.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

namespace filever {

QString ProgramVersion()
{
    return QStringLiteral(SARN_VERSION_TEXT);
}

QString FileVersionText(const QString& fileName)
{
    // An empty name gives "" without touching the file system; "\" is turned into "/" so a path
    // written either way finds the same file.
    if (fileName.isEmpty()) return {};
    QString name = fileName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QFileInfo info(name);
    if (!info.exists() || !info.isFile()) return {};
    // The canonical path follows links, so a link such as "libx.so" that points at
    // "libx.so.2.3.11" yields the numbered name, and the executable check below also matches
    // through links.
    const QString real = info.canonicalFilePath();
    // The application object is checked first because the executable's own path can only be asked
    // of it.
    if (QCoreApplication::instance() &&
        real == QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath())
        return ProgramVersion();
    // "libname.so.1.2.3": the numbers after ".so.", one to four of them.
    const QString file = QFileInfo(real).fileName();
    const qsizetype so = file.lastIndexOf(QLatin1String(".so."));
    if (so < 0) return {};
    QStringList parts = file.mid(so + 4).split(QLatin1Char('.'));
    if (parts.size() > 4) return {};
    for (const QString& part : parts) {
        if (part.isEmpty()) return {};
        for (const QChar ch : part)
            if (ch < QLatin1Char('0') || ch > QLatin1Char('9')) return {};
    }
    while (parts.size() < 4) parts << QStringLiteral("0");
    return parts.join(QLatin1Char('.'));
}

}  // namespace filever
