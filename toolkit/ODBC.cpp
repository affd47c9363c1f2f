// ODBC driver-manager binding; see ODBC.h.
#include "ODBC.h"

#include "OdbcApi.h"
#include "kvFileUtils.h"

#include <QStringList>

#include <dlfcn.h>
#include <link.h>

namespace {
QString g_libraryName;
int g_version = 0;
QString g_fileVersion;
}  // namespace

void SetODBCLibraryName(const QString& name)
{
    g_libraryName = name;
}

QString ODBCLibraryName()
{
    return g_libraryName.isEmpty() ? QString::fromStdString(odbcapi::DefaultLibraryName()) : g_libraryName;
}

void LoadODBC()
{
    if (odbcapi::Loaded()) return;
    try {
        odbcapi::Load(ODBCLibraryName().toStdString());
    } catch (const odbcapi::EOdbcLoad& e) {
        throw EODBCError(QString::fromUtf8(e.what()));
    }
    g_version = GetModuleVersion(odbcapi::Module());
}

bool ODBCLoaded()
{
    return odbcapi::Loaded();
}

void* GetODBCProc(const QString& name)
{
    void* module = odbcapi::Module();
    dlerror();
    void* p = module ? dlsym(module, name.toUtf8().constData()) : nullptr;
    if (!p) {
        const char* e = module ? dlerror() : "The ODBC driver manager is not loaded";
        throw EODBCError(QStringLiteral("Error Getting adress for ") + name + QLatin1Char('\r') +
                         QString::fromUtf8(e ? e : ""));
    }
    return p;
}

int GetModuleVersion(void* module)
{
    g_fileVersion.clear();
    if (!module) return 0;
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !*map->l_name) return 0;
    QString version;
    GetFileVersion(QString::fromLocal8Bit(map->l_name), version);
    g_fileVersion = version;
    const QStringList parts = version.split(QLatin1Char('.'));
    if (parts.size() < 2) return 0;
    bool okMajor = false, okMinor = false;
    const int major = parts[0].toInt(&okMajor);
    const int minor = parts[1].toInt(&okMinor);
    if (!okMajor || !okMinor) return 0;
    return ((major & 0xFF) << 8) | (minor & 0xFF);
}

int ODBCVersion()
{
    return g_version;
}

QString ODBCFileVersion()
{
    return g_fileVersion;
}

void UnloadODBC()
{
    // An environment left behind would point into the freed library.
    odbcapi::FreeEnvironment();
    g_version = 0;
    g_fileVersion.clear();
    try {
        odbcapi::Unload();
    } catch (const odbcapi::EOdbcLoad& e) {
        throw EODBCError(QString::fromUtf8(e.what()));
    }
}
