// Path rules; see Paths.h.
#include "Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace paths {
namespace {
// Empty means no override, and then ProgramFolder works the folder out again on every call.
QString g_programFolder;
}

QString NormalizePath(const QString& path)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // "\" is made "/" first so that toNativeSeparators turns both kinds into the platform's
    // separator.
    return QDir::toNativeSeparators(p);
}

bool IsAbsolutePath(const QString& path)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // An empty path is never absolute.
    return !p.isEmpty() && QDir::isAbsolutePath(p);
}

QString JoinPath(const QString& folder, const QString& name)
{
    // With no folder, or an absolute name, the result is the name alone, normalized.
    if (IsAbsolutePath(name) || folder.isEmpty()) return NormalizePath(name);
    QString f = folder;
    f.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString n = name;
    n.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (f.size() > 1 && f.endsWith(QLatin1Char('/'))) f.chop(1);
    while (n.startsWith(QLatin1Char('/'))) n.remove(0, 1);
    if (n.isEmpty()) return QDir::toNativeSeparators(f);
    // Trailing folder separators and leading name separators are trimmed first, so "/data//" and
    // "/x" give "/data/x"; a lone root "/" is kept, and since it already ends in "/" the result is
    // "/x".
    return QDir::toNativeSeparators(f.endsWith(QLatin1Char('/')) ? f + n : f + QLatin1Char('/') + n);
}

QString ExecutableFolder()
{
    // Without an application object, the current directory stands in for the executable's folder.
    if (QCoreApplication::instance()) return QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    return QDir::toNativeSeparators(QDir::currentPath());
}

QString ProgramFolder()
{
    if (!g_programFolder.isEmpty()) return g_programFolder;
    QString exe = ExecutableFolder();
    QFileInfo info(exe);
    if (info.isDir() && info.isWritable()) return exe;
    QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // When there is no per-user data location, the executable's folder is returned even though it
    // cannot be written.
    if (data.isEmpty()) return exe;
    QDir().mkpath(data);
    return QDir::toNativeSeparators(data);
}

void SetProgramFolder(const QString& folder)
{
    // Trailing separators are dropped, but a lone root separator is kept.
    QString f = NormalizePath(folder);
    while (f.size() > 1 && f.endsWith(QDir::separator())) f.chop(1);
    g_programFolder = f;
}

}  // namespace paths
