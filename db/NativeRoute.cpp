// Which connection strings go to a server's own client library (see
// NativeRoute.h); the libraries' engines live in files of their own.
#include "NativeRoute.h"

#include "EngineDataSet.h"

namespace dbengine {

std::vector<TOdbcItem> OdbcItems(const QString& s)
{
    std::vector<TOdbcItem> items;
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        qsizetype eq = i;
        while (eq < n && s[eq] != QLatin1Char('=') && s[eq] != QLatin1Char(';')) ++eq;
        const QString key = s.mid(i, eq - i).trimmed();
        if (eq >= n || s[eq] == QLatin1Char(';')) {
            if (!key.isEmpty()) items.push_back({key, QString()});
            i = eq + 1;
            continue;
        }
        qsizetype j = eq + 1;
        while (j < n && s[j].isSpace() && s[j] != QLatin1Char(';')) ++j;
        QString value;
        if (j < n && s[j] == QLatin1Char('{')) {
            // "}}" is a brace inside the value.
            qsizetype k = j + 1;
            while (k < n) {
                if (s[k] == QLatin1Char('}')) {
                    if (k + 1 < n && s[k + 1] == QLatin1Char('}')) {
                        value += QLatin1Char('}');
                        k += 2;
                        continue;
                    }
                    break;
                }
                value += s[k++];
            }
            i = k + 1;
            while (i < n && s[i] != QLatin1Char(';')) ++i;
        } else {
            qsizetype k = j;
            while (k < n && s[k] != QLatin1Char(';')) ++k;
            value = s.mid(j, k - j).trimmed();
            i = k;
        }
        if (!key.isEmpty()) items.push_back({key, value});
        ++i;
    }
    return items;
}

std::unique_ptr<TEngineConnection> ConnectNative(const QString& connectionString, QString* odbcNote)
{
    odbcNote->clear();
    std::vector<TOdbcItem> given = OdbcItems(connectionString);
    QString driver, dsn;
    for (const TOdbcItem& it : given) {
        if (it.key.compare(QLatin1String("DRIVER"), Qt::CaseInsensitive) == 0 && driver.isEmpty()) driver = it.value.trimmed();
        if (it.key.compare(QLatin1String("DSN"), Qt::CaseInsensitive) == 0 && dsn.isEmpty()) dsn = it.value.trimmed();
    }
    std::vector<TOdbcItem> items;
    if (driver.isEmpty() && !dsn.isEmpty()) {
        // A data source: its driver and items, the string's items over them.
        QMap<QString, QString> sourceItems;
        if (!OdbcDataSourceItems(dsn, &driver, &sourceItems)) return nullptr;
        for (auto it = sourceItems.cbegin(); it != sourceItems.cend(); ++it) {
            bool overridden = false;
            for (const TOdbcItem& g : given) overridden = overridden || g.key.compare(it.key(), Qt::CaseInsensitive) == 0;
            // The ODBC engine sets how the driver hands over booleans on the
            // string itself, over the data source's setting: the source's
            // one never applies.
            if (!overridden && it.key() != QLatin1String("DRIVER") && it.key() != QLatin1String("BOOLSASCHAR"))
                items.push_back({it.key(), it.value()});
        }
    }
    items.insert(items.end(), given.begin(), given.end());
    if (driver.isEmpty()) return nullptr;
    if (IsPostgresOdbcDriver(driver)) return ConnectPostgres(items, driver, connectionString, odbcNote);
    return nullptr;
}

}  // namespace dbengine
