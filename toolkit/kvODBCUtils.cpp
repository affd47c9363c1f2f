// ODBC environment and lists; see kvODBCUtils.h.
#include "kvODBCUtils.h"

#include "ODBC.h"
#include "OdbcApi.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

inline bool Succeeded(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// Makes sure there is an environment to ask; false when there cannot be one.
bool EnsureEnv()
{
    if (ODBCEnvAllocated()) return true;
    try {
        AllocODBCEnv();
    } catch (const std::exception&) {
        return false;
    }
    return ODBCEnvAllocated();
}

// Text of a NUL-terminated ODBC buffer whose reported length may exceed it.
QString BufferText(const SQLCHAR* buffer, size_t capacity)
{
    const char* p = reinterpret_cast<const char*>(buffer);
    return QString::fromUtf8(p, qsizetype(strnlen(p, capacity)));
}

// unixODBC keeps names as INI section names (at most 1000 bytes); these
// buffers hold any of them whole, so the walk never meets a cut-off name.
constexpr SQLSMALLINT kNameBuffer = 4096;
constexpr SQLSMALLINT kDescriptionBuffer = 4096;

}  // namespace

void AllocODBCEnv()
{
    if (ODBCEnvAllocated()) return;
    LoadODBC();
    const odbcapi::TOdbcApi& api = odbcapi::Api();
    SQLHENV env = SQL_NULL_HENV;
    SQLRETURN rc = api.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    if (!Succeeded(rc) || env == SQL_NULL_HENV) return;
    odbcapi::SetEnvironment(env);
    try {
        api.SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    } catch (...) {
        FreeODBCEnv();
        throw;
    }
}

void FreeODBCEnv() { odbcapi::FreeEnvironment(); }

bool ODBCEnvAllocated()
{
    return odbcapi::Environment() != SQL_NULL_HENV;
}

bool StartODBC(QString* error)
{
    try {
        AllocODBCEnv();
    } catch (const std::exception& e) {
        if (error) *error = ExceptionMessage(e);
        return false;
    }
    // The environment goes when the process ends, before the library.
    static struct TEnvGuard {
        ~TEnvGuard() { FreeODBCEnv(); }
    } guard;
    (void)guard;
    return true;
}

void GetODBCDrivers(QStringList& list)
{
    if (!EnsureEnv()) return;
    const odbcapi::TOdbcApi& api = odbcapi::Api();
    std::vector<SQLCHAR> description(size_t(kDescriptionBuffer), 0);
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        description[0] = 0;
        SQLSMALLINT length = 0;
        SQLRETURN rc = api.SQLDrivers(odbcapi::Environment(), direction, description.data(), kDescriptionBuffer,
                                      &length, nullptr, 0, nullptr);
        if (!Succeeded(rc)) break;
        list << BufferText(description.data(), description.size());
        direction = SQL_FETCH_NEXT;
    }
}

QStringList GetODBCDrivers()
{
    QStringList list;
    GetODBCDrivers(list);
    return list;
}

namespace {

// Walks the data sources; `visit` answers true to stop.
template <class F>
void WalkDataSources(F visit)
{
    if (!EnsureEnv()) return;
    const odbcapi::TOdbcApi& api = odbcapi::Api();
    std::vector<SQLCHAR> name(size_t(kNameBuffer), 0), description(size_t(kDescriptionBuffer), 0);
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        name[0] = 0;
        description[0] = 0;
        SQLSMALLINT nameLength = 0, descriptionLength = 0;
        SQLRETURN rc = api.SQLDataSources(odbcapi::Environment(), direction, name.data(), kNameBuffer, &nameLength,
                                          description.data(), kDescriptionBuffer, &descriptionLength);
        // "Success with information" (a cut-off text) is still a data source:
        // it neither ends the walk nor hides the ones after it.
        if (!Succeeded(rc)) break;
        const bool cut = nameLength >= kNameBuffer;
        if (visit(BufferText(name.data(), name.size()), BufferText(description.data(), description.size()), cut))
            break;
        direction = SQL_FETCH_NEXT;
    }
}

}  // namespace

void GetDSNDriver(const QString& dsn, QString& driver)
{
    driver.clear();
    WalkDataSources([&](const QString& name, const QString& description, bool cut) {
        if (cut || name.compare(dsn, Qt::CaseInsensitive) != 0) return false;
        driver = description;
        return true;
    });
}

QString GetDSNDriver(const QString& dsn)
{
    QString driver;
    GetDSNDriver(dsn, driver);
    return driver;
}

QStringList GetODBCDataSources()
{
    QStringList names;
    WalkDataSources([&](const QString& name, const QString&, bool) {
        names << name;
        return false;
    });
    return names;
}

QString FindODBCDriverIn(const QStringList& drivers, const QString& keyword)
{
    if (keyword.isEmpty()) return {};
    for (const QString& d : drivers)
        if (d.compare(keyword, Qt::CaseInsensitive) == 0) return d;
    const QString k = keyword.toLower();
    QStringList found;
    for (const QString& d : drivers) {
        const QString lower = d.toLower();
        const qsizetype pos = lower.indexOf(k);
        if (pos < 0) continue;
        const qsizetype after = pos + k.size();
        if (lower.size() == k.size() || (after < lower.size() && lower[after] == QLatin1Char(' '))) found << d;
    }
    if (found.isEmpty()) return {};
    std::stable_sort(found.begin(), found.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return found.last();
}

void FindODBCDriver(const QString& keyword, QString& driver)
{
    driver = FindODBCDriverIn(GetODBCDrivers(), keyword);
}

QString FindODBCDriver(const QString& keyword)
{
    QString driver;
    FindODBCDriver(keyword, driver);
    return driver;
}

QString GetODBCVersionText()
{
    if (!EnsureEnv()) return {};
    const odbcapi::TOdbcApi& api = odbcapi::Api();
    QString text;
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (Succeeded(api.SQLAllocHandle(SQL_HANDLE_DBC, odbcapi::Environment(), &dbc))) {
        SQLCHAR buffer[64] = {};
        SQLSMALLINT length = 0;
        if (Succeeded(api.SQLGetInfo(dbc, SQL_DM_VER, buffer, SQLSMALLINT(sizeof buffer), &length)))
            text = BufferText(buffer, sizeof buffer);
        api.SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    return text.isEmpty() ? ODBCFileVersion() : text;
}
