// System version routines; see KVWinUtils.h.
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

QString GetWindowsVersionName(int platform, int major, int minor)
{
    switch (platform) {
    case 0:
        return QStringLiteral("32s");
    case 1:
        if (major != 4) return QStringLiteral("?");
        if (minor >= 90) return QStringLiteral("Me");
        if (minor < 10) return QStringLiteral("95");
        return QStringLiteral("98");
    case 2:
        if (major == 3 && minor == 51) return QStringLiteral("NT 3.51");
        if (major == 4 && minor == 0) return QStringLiteral("NT 4");
        if (major == 5 && minor == 0) return QStringLiteral("2000");
        if (major == 5 && minor == 1) return QStringLiteral("XP");
        if (major == 5 && minor == 2) return QStringLiteral(".NET Server");
        if (major == 6) return QStringLiteral("Vista");
        return QStringLiteral("?");
    default:
        return QStringLiteral("?");
    }
}
