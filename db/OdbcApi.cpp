#include "OdbcApi.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <mutex>

namespace odbcapi {
namespace {

void* g_module = nullptr;
TOdbcApi g_api;
SQLHENV g_env = SQL_NULL_HENV;

#define SARN_ODBC_NAME(name) #name,
const char* const kRequired[] = {SARN_ODBC_REQUIRED_ENTRIES(SARN_ODBC_NAME)};
#undef SARN_ODBC_NAME

std::string SystemErrorText()
{
    const char* e = dlerror();
    return e ? std::string(e) : std::string();
}

}  // namespace

const char* const* RequiredEntryNames(int* count)
{
    if (count) *count = int(sizeof(kRequired) / sizeof(kRequired[0]));
    return kRequired;
}

std::string DefaultLibraryName()
{
    const char* s = std::getenv("SARN_ODBC_LIBRARY");
    return (s && *s) ? std::string(s) : std::string("libodbc.so.2");
}

void Load(const std::string& libraryName)
{
    if (g_module) return;
    dlerror();
    void* module = dlopen(libraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) throw EOdbcLoad(SystemErrorText());

    TOdbcApi api;
    auto bind = [&](auto& slot, const char* name, bool required) {
        dlerror();
        void* p = dlsym(module, name);
        if (!p && required) {
            std::string text = SystemErrorText();
            dlclose(module);
            throw EOdbcLoad(std::string("Error Getting adress for ") + name + "\r" + text);
        }
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(p);
    };
#define SARN_ODBC_BIND_REQ(name) bind(api.name, #name, true);
#define SARN_ODBC_BIND_OPT(name) bind(api.name, #name, false);
    SARN_ODBC_REQUIRED_ENTRIES(SARN_ODBC_BIND_REQ)
    SARN_ODBC_OPTIONAL_ENTRIES(SARN_ODBC_BIND_OPT)
#undef SARN_ODBC_BIND_REQ
#undef SARN_ODBC_BIND_OPT
    g_api = api;
    g_module = module;
    // Drivers such as the SQLite one open the driver manager's installer
    // library around each settings read and close it again; every unload
    // drops the library's cache of odbcinst.ini without freeing it. Kept
    // loaded for the life of the process, the cache is read once and stays
    // owned. (Missing it is harmless: the driver manager loads what it needs.)
    dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

void Unload()
{
    if (!g_module) return;
    void* m = g_module;
    g_module = nullptr;
    g_api = TOdbcApi{};
    g_env = SQL_NULL_HENV;
    dlerror();
    if (dlclose(m) != 0) throw EOdbcLoad(SystemErrorText());
}

bool Loaded() { return g_module != nullptr; }

void* Module() { return g_module; }

std::string LoadedFileName()
{
    if (!g_module) return {};
    link_map* map = nullptr;
    if (dlinfo(g_module, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) return map->l_name;
    return {};
}

const TOdbcApi& Api()
{
    if (!g_module) throw EOdbcLoad("The ODBC driver manager is not loaded");
    return g_api;
}

SQLHENV Environment() { return g_env; }
void SetEnvironment(SQLHENV env) { g_env = env; }

void FreeEnvironment()
{
    const SQLHENV env = g_env;
    if (env == SQL_NULL_HENV) return;
    g_env = SQL_NULL_HENV;
    if (Loaded()) Api().SQLFreeHandle(SQL_HANDLE_ENV, env);
}

QString DiagnosticText(SQLSMALLINT handleType, SQLHANDLE handle)
{
    if (!g_module || !handle) return {};
    QString text;
    for (SQLSMALLINT rec = 1;; ++rec) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR message[4096];
        SQLSMALLINT len = 0;
        SQLRETURN rc = g_api.SQLGetDiagRec(handleType, handle, rec, state, &native, message,
                                           SQLSMALLINT(sizeof message), &len);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
        if (len >= SQLSMALLINT(sizeof message)) len = SQLSMALLINT(sizeof message - 1);
        QString line = QString::fromUtf8(reinterpret_cast<const char*>(message), len).trimmed();
        if (line.isEmpty()) continue;
        if (!text.isEmpty()) text += QStringLiteral("\r\n");
        text += line;
    }
    return text;
}

}  // namespace odbcapi
