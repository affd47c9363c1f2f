// The PostgreSQL and MariaDB client libraries are loaded when a run first
// uses one of them, not when the program starts: together they bring some
// twenty further libraries (Kerberos, LDAP, SASL, two TLS stacks), and
// loading them took about half the time of a short run that needs neither.
// So are libxml2 (HTML tables) and FreeXL (Excel workbooks), which a run
// reads only when its path names such a file: loading them and what they
// bring was a twentieth of a short run's time. The functions the program
// calls are defined here under their own names; each finds the library's
// function on its first call and calls it.
#include "SarnError.h"

#include <freexl.h>
#include <libpq-fe.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <mysql.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <mutex>

namespace {

class TClientLibrary {
public:
    TClientLibrary(const char* file, const char* what) : file_(file), what_(what) {}

    // The address of one of the library's functions; the library is loaded
    // the first time. A library that cannot be loaded fails the statement
    // or connection that needed it, naming the library and the reason.
    void* Symbol(const char* name)
    {
        std::call_once(once_, [this] {
            handle_ = dlopen(file_, RTLD_NOW | RTLD_LOCAL);
            if (!handle_) error_ = dlerror();
        });
        if (!handle_)
            throw EDatabaseError(QStringLiteral("The %1 library %2 could not be loaded: %3")
                                     .arg(QLatin1String(what_), QLatin1String(file_), QString::fromLocal8Bit(error_)));
        void* f = dlsym(handle_, name);
        if (!f)
            throw EDatabaseError(QStringLiteral("The %1 library %2 has no function %3")
                                     .arg(QLatin1String(what_), QLatin1String(file_), QLatin1String(name)));
        return f;
    }

private:
    const char* file_;
    const char* what_;
    std::once_flag once_;
    void* handle_ = nullptr;
    QByteArray error_;
};

TClientLibrary& Pq()
{
    static TClientLibrary lib(SARN_LIBPQ_FILE, "PostgreSQL client");
    return lib;
}

TClientLibrary& Maria()
{
    static TClientLibrary lib(SARN_MARIADB_FILE, "MariaDB client");
    return lib;
}

TClientLibrary& Xml()
{
    static TClientLibrary lib(SARN_LIBXML2_FILE, "HTML parsing");
    return lib;
}

TClientLibrary& FreeXl()
{
    static TClientLibrary lib(SARN_FREEXL_FILE, "Excel workbook");
    return lib;
}

// The function's address once found; the library and the name are looked
// up only the first time (the usual call costs one load and a jump, as a
// linked function's does).
[[gnu::noinline, gnu::cold]] void* Find(std::atomic<void*>& slot, TClientLibrary& (*lib)(), const char* name)
{
    void* f = lib().Symbol(name);
    slot.store(f, std::memory_order_release);
    return f;
}

template <typename F>
[[gnu::always_inline]] inline F Resolve(std::atomic<void*>& slot, TClientLibrary& (*lib)(), const char* name)
{
    void* f = slot.load(std::memory_order_acquire);
    if (__builtin_expect(f == nullptr, 0)) f = Find(slot, lib, name);
    return reinterpret_cast<F>(f);
}

}  // namespace

#define SARN_CLIENT_FUNCTION(lib, ret, name, params, args)                      \
    extern "C" ret name params                                                  \
    {                                                                           \
        static std::atomic<void*> real{nullptr};                                \
        return Resolve<decltype(&name)>(real, lib, #name) args;                 \
    }

SARN_CLIENT_FUNCTION(Pq, int, PQcancel, (PGcancel * cancel, char* errbuf, int errbufsize), (cancel, errbuf, errbufsize))
SARN_CLIENT_FUNCTION(Pq, void, PQclear, (PGresult * res), (res))
SARN_CLIENT_FUNCTION(Pq, char*, PQcmdTuples, (PGresult * res), (res))
SARN_CLIENT_FUNCTION(Pq, PGconn*, PQconnectdbParams,
                     (const char* const* keywords, const char* const* values, int expand_dbname),
                     (keywords, values, expand_dbname))
SARN_CLIENT_FUNCTION(Pq, void, PQconninfoFree, (PQconninfoOption * connOptions), (connOptions))
SARN_CLIENT_FUNCTION(Pq, PQconninfoOption*, PQconninfoParse, (const char* conninfo, char** errmsg), (conninfo, errmsg))
SARN_CLIENT_FUNCTION(Pq, char*, PQerrorMessage, (const PGconn* conn), (conn))
SARN_CLIENT_FUNCTION(Pq, PGresult*, PQexec, (PGconn * conn, const char* query), (conn, query))
SARN_CLIENT_FUNCTION(Pq, void, PQfinish, (PGconn * conn), (conn))
SARN_CLIENT_FUNCTION(Pq, int, PQfmod, (const PGresult* res, int field_num), (res, field_num))
SARN_CLIENT_FUNCTION(Pq, char*, PQfname, (const PGresult* res, int field_num), (res, field_num))
SARN_CLIENT_FUNCTION(Pq, void, PQfreeCancel, (PGcancel * cancel), (cancel))
SARN_CLIENT_FUNCTION(Pq, void, PQfreemem, (void* ptr), (ptr))
SARN_CLIENT_FUNCTION(Pq, Oid, PQftype, (const PGresult* res, int field_num), (res, field_num))
SARN_CLIENT_FUNCTION(Pq, PGcancel*, PQgetCancel, (PGconn * conn), (conn))
SARN_CLIENT_FUNCTION(Pq, int, PQgetCopyData, (PGconn * conn, char** buffer, int async), (conn, buffer, async))
SARN_CLIENT_FUNCTION(Pq, PGresult*, PQgetResult, (PGconn * conn), (conn))
SARN_CLIENT_FUNCTION(Pq, int, PQgetisnull, (const PGresult* res, int tup_num, int field_num), (res, tup_num, field_num))
SARN_CLIENT_FUNCTION(Pq, int, PQgetlength, (const PGresult* res, int tup_num, int field_num), (res, tup_num, field_num))
SARN_CLIENT_FUNCTION(Pq, char*, PQgetvalue, (const PGresult* res, int tup_num, int field_num), (res, tup_num, field_num))
SARN_CLIENT_FUNCTION(Pq, int, PQnfields, (const PGresult* res), (res))
SARN_CLIENT_FUNCTION(Pq, int, PQntuples, (const PGresult* res), (res))
SARN_CLIENT_FUNCTION(Pq, const char*, PQparameterStatus, (const PGconn* conn, const char* paramName),
                     (conn, paramName))
SARN_CLIENT_FUNCTION(Pq, int, PQputCopyEnd, (PGconn * conn, const char* errormsg), (conn, errormsg))
SARN_CLIENT_FUNCTION(Pq, char*, PQresultErrorMessage, (const PGresult* res), (res))
SARN_CLIENT_FUNCTION(Pq, ExecStatusType, PQresultStatus, (const PGresult* res), (res))
SARN_CLIENT_FUNCTION(Pq, int, PQsendQueryParams,
                     (PGconn * conn, const char* command, int nParams, const Oid* paramTypes,
                      const char* const* paramValues, const int* paramLengths, const int* paramFormats, int resultFormat),
                     (conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat))
SARN_CLIENT_FUNCTION(Pq, PQnoticeProcessor, PQsetNoticeProcessor, (PGconn * conn, PQnoticeProcessor proc, void* arg),
                     (conn, proc, arg))
SARN_CLIENT_FUNCTION(Pq, int, PQsetSingleRowMode, (PGconn * conn), (conn))
SARN_CLIENT_FUNCTION(Pq, ConnStatusType, PQstatus, (const PGconn* conn), (conn))

SARN_CLIENT_FUNCTION(Maria, MARIADB_CHARSET_INFO*, mariadb_get_charset_by_nr, (unsigned int csnr), (csnr))
SARN_CLIENT_FUNCTION(Maria, my_ulonglong, mysql_affected_rows, (MYSQL * mysql), (mysql))
SARN_CLIENT_FUNCTION(Maria, void, mysql_close, (MYSQL * sock), (sock))
SARN_CLIENT_FUNCTION(Maria, unsigned int, mysql_errno, (MYSQL * mysql), (mysql))
SARN_CLIENT_FUNCTION(Maria, const char*, mysql_error, (MYSQL * mysql), (mysql))
SARN_CLIENT_FUNCTION(Maria, MYSQL_FIELD*, mysql_fetch_fields, (MYSQL_RES * res), (res))
SARN_CLIENT_FUNCTION(Maria, unsigned long*, mysql_fetch_lengths, (MYSQL_RES * result), (result))
SARN_CLIENT_FUNCTION(Maria, MYSQL_ROW, mysql_fetch_row, (MYSQL_RES * result), (result))
SARN_CLIENT_FUNCTION(Maria, unsigned int, mysql_field_count, (MYSQL * mysql), (mysql))
SARN_CLIENT_FUNCTION(Maria, void, mysql_free_result, (MYSQL_RES * result), (result))
SARN_CLIENT_FUNCTION(Maria, const char*, mysql_get_ssl_cipher, (MYSQL * mysql), (mysql))
SARN_CLIENT_FUNCTION(Maria, MYSQL*, mysql_init, (MYSQL * mysql), (mysql))
SARN_CLIENT_FUNCTION(Maria, my_bool, mysql_more_results, (MYSQL * mysql), (mysql))
SARN_CLIENT_FUNCTION(Maria, int, mysql_next_result, (MYSQL * mysql), (mysql))
SARN_CLIENT_FUNCTION(Maria, unsigned int, mysql_num_fields, (MYSQL_RES * res), (res))
SARN_CLIENT_FUNCTION(Maria, MYSQL*, mysql_real_connect,
                     (MYSQL * mysql, const char* host, const char* user, const char* passwd, const char* db,
                      unsigned int port, const char* unix_socket, unsigned long clientflag),
                     (mysql, host, user, passwd, db, port, unix_socket, clientflag))
SARN_CLIENT_FUNCTION(Maria, unsigned long, mysql_real_escape_string,
                     (MYSQL * mysql, char* to, const char* from, unsigned long length), (mysql, to, from, length))
SARN_CLIENT_FUNCTION(Maria, int, mysql_real_query, (MYSQL * mysql, const char* q, unsigned long length),
                     (mysql, q, length))
SARN_CLIENT_FUNCTION(Maria, int, mysql_server_init, (int argc, char** argv, char** groups), (argc, argv, groups))
SARN_CLIENT_FUNCTION(Maria, unsigned long, mysql_thread_id, (MYSQL * mysql), (mysql))
SARN_CLIENT_FUNCTION(Maria, MYSQL_RES*, mysql_use_result, (MYSQL * mysql), (mysql))

SARN_CLIENT_FUNCTION(Maria, int, mysql_options, (MYSQL * mysql, enum mysql_option option, const void* arg),
                     (mysql, option, arg))

SARN_CLIENT_FUNCTION(FreeXl, int, freexl_open, (const char* path, const void** xls_handle), (path, xls_handle))
SARN_CLIENT_FUNCTION(FreeXl, int, freexl_close, (const void* xls_handle), (xls_handle))
SARN_CLIENT_FUNCTION(FreeXl, int, freexl_get_info, (const void* xls_handle, unsigned short what, unsigned int* info),
                     (xls_handle, what, info))
SARN_CLIENT_FUNCTION(FreeXl, int, freexl_get_worksheet_name,
                     (const void* xls_handle, unsigned short sheet_index, const char** string),
                     (xls_handle, sheet_index, string))
SARN_CLIENT_FUNCTION(FreeXl, int, freexl_select_active_worksheet, (const void* xls_handle, unsigned short sheet_index),
                     (xls_handle, sheet_index))
SARN_CLIENT_FUNCTION(FreeXl, int, freexl_worksheet_dimensions,
                     (const void* xls_handle, unsigned int* rows, unsigned short* columns), (xls_handle, rows, columns))
SARN_CLIENT_FUNCTION(FreeXl, int, freexl_get_cell_value,
                     (const void* xls_handle, unsigned int row, unsigned short column, FreeXL_CellValue* value),
                     (xls_handle, row, column, value))

SARN_CLIENT_FUNCTION(Xml, htmlDocPtr, htmlReadMemory,
                     (const char* buffer, int size, const char* URL, const char* encoding, int options),
                     (buffer, size, URL, encoding, options))
SARN_CLIENT_FUNCTION(Xml, xmlNodePtr, xmlDocGetRootElement, (const xmlDoc* doc), (doc))
SARN_CLIENT_FUNCTION(Xml, xmlChar*, xmlGetProp, (const xmlNode* node, const xmlChar* name), (node, name))
SARN_CLIENT_FUNCTION(Xml, int, xmlStrcasecmp, (const xmlChar* str1, const xmlChar* str2), (str1, str2))
SARN_CLIENT_FUNCTION(Xml, void, xmlFreeDoc, (xmlDocPtr cur), (cur))

// The library's own release function is a variable of it: ours calls the
// one the library holds (whatever allocator it was set up with).
namespace {
void FreeWithLibrary(void* memory)
{
    static std::atomic<void*> real{nullptr};
    (*Resolve<xmlFreeFunc*>(real, Xml, "xmlFree"))(memory);
}
}  // namespace

xmlFreeFunc xmlFree = FreeWithLibrary;
