// File routines; see kvFileUtils.h.
#include "kvFileUtils.h"

#include "FileVersion.h"

#include <QDir>
#include <QFileInfo>

void ShortVersionText(const QString& version, QString& result)
{
    qsizetype dots = 0, second = -1, cut = version.size();
    for (qsizetype i = 0; i < version.size(); ++i) {
        if (version[i] != QLatin1Char('.')) continue;
        ++dots;
        if (dots == 2) second = i;
        if (dots == 3) {
            cut = i;
            break;
        }
    }
    QString s = version.left(cut);
    if (second >= 0 && s.size() - second - 1 == 1) {
        if (s.endsWith(QLatin1Char('0'))) s.chop(2);
        else s.remove(second, 1);
    }
    result = s;
}

QString ShortVersionText(const QString& version)
{
    QString r;
    ShortVersionText(version, r);
    return r;
}

void GetFileVersion(const QString& fileName, QString& version)
{
    version = filever::FileVersionText(fileName);
}

QString GetFileVersion(const QString& fileName)
{
    return filever::FileVersionText(fileName);
}

bool DirectoryExists(const QString& path)
{
    if (path.isEmpty()) return false;
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QFileInfo(p).isDir();
}

namespace {
bool IsSeparator(QChar c)
{
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
}
}  // namespace

void IncludeTrailingBackslash(const QString& path, QString& result)
{
    result = path;
    if (!path.isEmpty() && !IsSeparator(path.back())) result += QDir::separator();
}

QString IncludeTrailingBackslash(const QString& path)
{
    QString r;
    IncludeTrailingBackslash(path, r);
    return r;
}

void ExcludeTrailingBackslash(const QString& path, QString& result)
{
    result = path;
    const qsizetype n = path.size();
    if (n < 2 || !IsSeparator(path[n - 1])) return;
    if (path[n - 2] == QLatin1Char(':')) return;  // a drive root
    result.chop(1);
}

QString ExcludeTrailingBackslash(const QString& path)
{
    QString r;
    ExcludeTrailingBackslash(path, r);
    return r;
}
