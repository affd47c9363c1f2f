// libFuzzer target for data-link (".udl") files: the input is the file. Its
// connection string is read, routed to an engine (without connecting) and
// taken apart by the connection-string helpers. Any crash, hang or sanitizer
// report is a fault; errors are expected and ignored.
#include "ADODB.h"
#include "SarnError.h"
#include "kvADOUtils.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static const QString udl = dir.filePath(QStringLiteral("t.udl"));
    static const bool fixedDrivers = [] {
        // No driver manager: the route must not depend on this machine's drivers.
        SetODBCDriverListForTests([] { return QStringList{QStringLiteral("SQLite3"), QStringLiteral("PostgreSQL Unicode")}; });
        return true;
    }();
    (void)fixedDrivers;
    {
        QFile f(udl);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    QString inner;
    try {
        inner = ReadDataLinkFile(udl);
    } catch (const ESarnError&) {
    }
    try {
        (void)RouteConnectionString(QStringLiteral("File Name=") + udl + QStringLiteral(";User ID=u;Password=p"));
    } catch (const ESarnError&) {
    }
    try {
        QString driver, user, conStr, password;
        FileNameToConString(udl, driver, user, conStr, password);
    } catch (const ESarnError&) {
    }
    if (!inner.isEmpty()) {
        try {
            (void)GetConStrDriver(inner);
            (void)ExtractUserID(inner);
            (void)ExtractPassword(inner);
            (void)SetConStrUserPassword(inner, QStringLiteral("user;x"), QStringLiteral("p}w;d"), true, true);
        } catch (const ESarnError&) {
        }
    }
    return 0;
}
