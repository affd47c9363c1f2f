// BDE routines; see kvbdeutils.h.
#include "kvbdeutils.h"

#include "BDE.h"

#include <QFileInfo>

void UniqueAliasName(const QString& baseName, QString& name)
{
    const QString base = baseName.left(29);
    int n = 1;
    QString candidate = base + QString::number(n);
    while (Session().IsAlias(candidate)) candidate = base + QString::number(++n);
    name = candidate;
}

QString UniqueAliasName(const QString& baseName)
{
    QString r;
    UniqueAliasName(baseName, r);
    return r;
}

// The session being active is the started state: a session closed since
// (its alias file changed) is started again.
void StartBDESession()
{
    if (Session().Active()) return;
    try {
        Session().Open();
    } catch (...) {
    }
}

void GetBDEDLLPath(QString& path)
{
    path = bde::EngineLibraryPath().trimmed();
}

QString GetBDEDLLPath()
{
    QString r;
    GetBDEDLLPath(r);
    return r;
}

bool BDEVersionTextAtLeast(const QString& versionText, int minimumMajor)
{
    if (versionText.isEmpty() || !versionText[0].isDigit() || versionText[0].unicode() > 0x7f) return false;
    return minimumMajor <= versionText[0].digitValue();
}

bool BDEVersionAtLeast(int minimumMajor)
{
    const QString path = GetBDEDLLPath();
    if (path.isEmpty() || !QFileInfo::exists(path)) return false;
    return BDEVersionTextAtLeast(bde::EngineVersion(), minimumMajor);
}

QString GetBDEVersionText()
{
    return GetBDEDLLPath().isEmpty() ? QString() : bde::EngineVersion();
}

void GetBDEDriverList(QStringList& list)
{
    StartBDESession();
    Session().GetLanguageDriverList(list);
}

void GetBDEEngineDriverList(QStringList& list)
{
    StartBDESession();
    Session().GetDriverList(list);
}
