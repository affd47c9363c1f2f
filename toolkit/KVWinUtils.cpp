// The system's version name and the version tests; see KVWinUtils.h.
#include "KVWinUtils.h"

#include <QSysInfo>

bool IsWinXPOrLater()
{
    return true;
}

void DisableGhosting() {}

QString GetWindowsVersionName()
{
    QString name = QSysInfo::prettyProductName();
    if (name.isEmpty() || name == QLatin1String("unknown"))
        name = QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion();
    return name.trimmed().isEmpty() ? QStringLiteral("?") : name;
}
