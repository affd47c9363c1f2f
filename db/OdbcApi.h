// Run-time binding of the ODBC driver manager (unixODBC's libodbc.so.2).
// The library is opened with dlopen and every entry is looked up by name, so
// the program starts (and says why not) without linking to it. The table of
// entries is shared by the toolkit's ODBC lists and the data-access engine.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <QString>
#include <stdexcept>
#include <string>

namespace odbcapi {

// Raised when the library or one of its entries cannot be bound.
class EOdbcLoad : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

#define SARN_ODBC_ENTRY(name) decltype(&::name) name = nullptr;
// Entries every driver manager must have; a missing one fails the loading.
#define SARN_ODBC_REQUIRED_ENTRIES(X)                                                             \
    X(SQLAllocHandle) X(SQLSetEnvAttr) X(SQLFreeHandle) X(SQLGetInfo) X(SQLProcedures)            \
    X(SQLColumns) X(SQLSpecialColumns) X(SQLGetDiagRec) X(SQLConnect) X(SQLDisconnect)            \
    X(SQLDriverConnect) X(SQLExecDirect) X(SQLPrepare) X(SQLCloseCursor) X(SQLExecute)            \
    X(SQLFetch) X(SQLNumResultCols) X(SQLDescribeCol) X(SQLFetchScroll) X(SQLExtendedFetch)       \
    X(SQLGetData) X(SQLSetStmtAttr) X(SQLGetStmtAttr) X(SQLBulkOperations) X(SQLPutData)          \
    X(SQLBindCol) X(SQLSetPos) X(SQLDataSources) X(SQLDrivers) X(SQLSetConnectAttr)               \
    X(SQLGetCursorName) X(SQLSetCursorName) X(SQLRowCount) X(SQLBindParameter) X(SQLFreeStmt)     \
    X(SQLColAttribute) X(SQLEndTran) X(SQLTables) X(SQLPrimaryKeys) X(SQLProcedureColumns)
// Entries used when present.
#define SARN_ODBC_OPTIONAL_ENTRIES(X) X(SQLMoreResults) X(SQLGetConnectAttr) X(SQLCancel)

struct TOdbcApi {
    SARN_ODBC_REQUIRED_ENTRIES(SARN_ODBC_ENTRY)
    SARN_ODBC_OPTIONAL_ENTRIES(SARN_ODBC_ENTRY)
};
#undef SARN_ODBC_ENTRY

// Names of the required entries, in the order they are bound.
const char* const* RequiredEntryNames(int* count);

// The library opened when no other name is set: "libodbc.so.2", or the value
// of the environment variable SARN_ODBC_LIBRARY (tests point it at stubs).
std::string DefaultLibraryName();

// Opens the library and binds every entry. Raises EOdbcLoad with the system's
// error text when the library cannot be opened, and with
// "Error Getting adress for <name>\r<system text>" when an entry is missing.
// Loading twice does nothing the second time.
void Load(const std::string& libraryName = DefaultLibraryName());

// Closes the library; the table is cleared.
void Unload();

bool Loaded();

// The dlopen handle of the loaded library (nullptr when not loaded).
void* Module();

// Path of the loaded library file ("" when not loaded).
std::string LoadedFileName();

// The bound entries. Raises EOdbcLoad when nothing is loaded.
const TOdbcApi& Api();

// The process's one ODBC 3 environment handle (made by the toolkit at start;
// SQL_NULL_HENV when none).
SQLHENV Environment();
void SetEnvironment(SQLHENV env);
// Frees the shared environment handle, if any (while the library is loaded),
// and forgets it.
void FreeEnvironment();

// All diagnostic records of a handle as one text, one record a line, the
// driver's own words (e.g. "[unixODBC][Driver Manager]Data source name not found ...").
QString DiagnosticText(SQLSMALLINT handleType, SQLHANDLE handle);

}  // namespace odbcapi
