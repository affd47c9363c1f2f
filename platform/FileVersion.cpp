// Version texts; see FileVersion.h.
#include "FileVersion.h"

#include "SarnVersion.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>

namespace filever {

QString ProgramVersion()
{
    return QStringLiteral(SARN_VERSION_TEXT);
}

QString FileVersionText(const QString& fileName)
{
    if (fileName.isEmpty()) return {};
    QString name = fileName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QFileInfo info(name);
    if (!info.exists() || !info.isFile()) return {};
    const QString real = info.canonicalFilePath();
    if (QCoreApplication::instance() &&
        real == QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath())
        return ProgramVersion();
    static const QRegularExpression so(QStringLiteral("\\.so\\.(\\d+(?:\\.\\d+){0,3})$"));
    QRegularExpressionMatch m = so.match(QFileInfo(real).fileName());
    if (!m.hasMatch()) return {};
    QStringList parts = m.captured(1).split(QLatin1Char('.'));
    while (parts.size() < 4) parts << QStringLiteral("0");
    return parts.join(QLatin1Char('.'));
}

}  // namespace filever
