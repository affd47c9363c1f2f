// The engines under the data-access facades: an open connection that runs
// statements, buffers every row a statement returns into a TRowStore and
// lists tables. These kinds exist: ODBC (OdbcEngine.cpp), SQLite over a
// sqlite3 handle (SqliteEngine.cpp, used by the desktop-table engine),
// PostgreSQL over libpq for the PostgreSQL ODBC driver's strings
// (PgEngine.cpp, reached from ConnectOdbc) and Firebird for InterBase and
// Firebird database files (FirebirdEngine.cpp).
#pragma once

#include "DataSet.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace dbengine {

// A parameter value bound to one "?" of a statement; a null QVariant is NULL
// (of the given type when one is known).
struct TBoundParam {
    QVariant value;
    TFieldType type = ftUnknown;
    // Where its "?" stands in the statement's text, when the one who put it
    // there knows (-1: the "?" are told apart by the engine's own rules).
    // An engine whose SQL has "?" of its own (PostgreSQL's jsonb operators)
    // turns only these into its markers.
    qsizetype position = -1;
};

// Whether a statement is expected to return rows by its first word (after
// blanks, comments and opening brackets: SELECT, WITH, VALUES, TABLE, SHOW,
// PRAGMA, EXPLAIN, DESCRIBE, DESC) or a RETURNING clause.
bool StatementMayReturnRows(const QString& sql);

// Thrown through a data set's Open when its statement ran without a result
// set (OpenOrExecute catches it); never reaches a caller.
struct TNoResultSet {};

class TEngineConnection {
public:
    virtual ~TEngineConnection() = default;

    // Runs a statement that returns rows and buffers all of them; defs get
    // one definition per column (names as the engine gives them). Throws
    // EDatabaseError with the engine's text, or "CommandText does not return
    // a result set" for a statement without rows.
    virtual void Query(const QString& sql, const std::vector<TBoundParam>& params, TFieldDefs& defs,
                       TRowStore& store) = 0;
    // Like Query, but buffers only the first `firstRows` rows; the rest of the
    // result comes from the returned source, which keeps the statement open
    // (null when every row is buffered already). The connection must outlive
    // the source. Engines that cannot keep a statement open buffer all rows.
    virtual std::unique_ptr<TRowSource> OpenCursor(const QString& sql, const std::vector<TBoundParam>& params,
                                                   TFieldDefs& defs, TRowStore& store, int64_t /*firstRows*/)
    {
        Query(sql, params, defs, store);
        return nullptr;
    }
    // Runs a statement; the rows affected, -1 when unknown.
    virtual int Execute(const QString& sql, const std::vector<TBoundParam>& params) = 0;
    // Runs a statement and lets the engine's answer decide: when it returns a
    // result set (columns), its rows are buffered as Query does and the result
    // is true; otherwise it ran as Execute runs it, *rowsAffected (when given)
    // gets the rows affected and the result is false. The statement runs once.
    // An engine that cannot tell before running goes by the statement's
    // first word (StatementMayReturnRows).
    virtual bool QueryOrExecute(const QString& sql, const std::vector<TBoundParam>& params, TFieldDefs& defs,
                                TRowStore& store, int* rowsAffected)
    {
        if (StatementMayReturnRows(sql)) {
            Query(sql, params, defs, store);
            return true;
        }
        const int n = Execute(sql, params);
        if (rowsAffected) *rowsAffected = n;
        return false;
    }
    // QueryOrExecute for a unidirectional data set: a result set's first
    // `firstRows` rows are buffered and *rest gets the others (null when none
    // are left), as OpenCursor does.
    virtual bool OpenCursorOrExecute(const QString& sql, const std::vector<TBoundParam>& params, TFieldDefs& defs,
                                     TRowStore& store, int64_t /*firstRows*/, int* rowsAffected,
                                     std::unique_ptr<TRowSource>* rest)
    {
        rest->reset();
        return QueryOrExecute(sql, params, defs, store, rowsAffected);
    }
    virtual QStringList TableNames(bool systemTables) = 0;
    // The connection string as completed by the driver (ODBC) or as given.
    virtual QString CompletedConnectionString() const = 0;
    // The driver or format the connection goes through ("SQLite3", "dBase").
    virtual QString DriverDescription() const = 0;
    // The character that quotes identifiers ("\"" mostly; empty when none).
    virtual QString IdentifierQuote() const = 0;
    // A setting of the session that the server reports by itself, on
    // connecting and whenever it changes (PostgreSQL's
    // standard_conforming_strings, server_version...), so that it is known
    // without a statement and its round trip; false when the engine does
    // not know it so.
    virtual bool ReportedSetting(const QString& /*name*/, QString* /*value*/) const { return false; }
};

// Waiting on a server. A call that may wait (connecting, running a statement
// and reading its rows) is made through RunWaiting with a way to cancel it.
// Without a runner it is made at once on the calling thread; a run installs a
// runner that makes it on a worker thread while the window stays alive, and
// cancels it when the user asks to stop (ESC, SIGINT). `cancel` returns true
// when the call will now end soon (a statement is cancelled), false when it
// cannot be ended (a connection attempt): the runner then leaves it behind and
// raises EDatabaseError, and the call must own everything it touches.
// A call given `timeoutSeconds` (above 0) is cancelled, or left behind, once
// that time has passed, whatever the driver does with its own time-out.
using TWaitCancel = std::function<bool()>;
using TWaitRunner =
    std::function<void(const std::function<void()>& call, const TWaitCancel& cancel, int timeoutSeconds)>;
void RunWaiting(const std::function<void()>& call, const TWaitCancel& cancel, int timeoutSeconds = 0);
// Installs a runner for the lifetime of the scope.
class TWaitRunnerScope {
public:
    explicit TWaitRunnerScope(TWaitRunner runner);
    ~TWaitRunnerScope();
    TWaitRunnerScope(const TWaitRunnerScope&) = delete;
    TWaitRunnerScope& operator=(const TWaitRunnerScope&) = delete;

private:
    TWaitRunner previous_;
};

// The login time-out of every connection, in seconds.
constexpr int kLoginTimeoutSeconds = 30;

// Connects through the ODBC driver manager (SQLDriverConnect, no prompt), or
// through a server's own client library where the string names such a
// server (NativeRoute.h). Throws EDatabaseError with the driver manager's,
// driver's or server's own text.
std::unique_ptr<TEngineConnection> ConnectOdbc(const QString& connectionString);

// A statement handler tried before a statement is executed on a SQLite
// handle; it sets *handled when it ran the statement itself (the desktop
// tables make their CREATE TABLE files this way) and returns the rows affected.
using TSqliteExecuteHook = std::function<int(sqlite3* db, const QString& sql, bool* handled)>;

// Why a statement that SQLite could not prepare fails, where SQLite's own
// message hides it (a damaged desktop table is listed without its columns,
// so naming one of them gives "no such column"); empty keeps SQLite's.
using TSqlitePrepareHook = std::function<QString(sqlite3* db, const QString& sql)>;

// Wraps an open SQLite database; the connection closes it when `owned`.
std::unique_ptr<TEngineConnection> ConnectSqlite(sqlite3* db, bool owned, const QString& connectionString,
                                                 const QString& driverDescription,
                                                 TSqliteExecuteHook executeHook = {},
                                                 TSqlitePrepareHook prepareHook = {});

// What opens a SQLite database file that a connection string names through
// the SQLite3 ODBC driver (ConnectSqliteFile).
struct TSqliteFileParams {
    QString fileName;
    int busyTimeoutMs = 100000;  // the driver's own default wait on a locked database
    QString connectionString;    // what CompletedConnectionString answers
    QString driverDescription;   // the driver's name, as the string gives it
};
// Opens a SQLite database file (created when missing, as the driver does)
// with the sqlite3 API. Each value of a result arrives as SQLite stores it
// (its own storage class, whatever the column declares), each column titled
// as SQLite names it; a column's field follows the classes of its values (see
// SqliteEngine.cpp). Throws EDatabaseError with SQLite's own text.
std::unique_ptr<TEngineConnection> ConnectSqliteFile(const TSqliteFileParams& params);

// What opens an InterBase or Firebird database: a file name (opened by the
// embedded engine; "localhost:file" too) or "host:path" / "host/port:path"
// of a server; the login; the SQL role; a connect time-out in seconds (0:
// the library's own); the lock time-out.
struct TFirebirdParams {
    QString database;
    QString user;      // empty: ISC_USER, else SYSDBA
    QString password;
    QString role;
    int timeoutSeconds = 0;
    int lockTimeoutSeconds = 60;  // how long a statement waits for a row another transaction holds
    // The character set of the text in columns of the character set NONE
    // ("WIN1251", "DOS866", "ISO8859_5", ...); empty: UTF-8 where the bytes
    // are UTF-8, else Latin-1. Other columns are read in their own.
    QString charset;
};
// The name of the engine as a driver ("Driver={...}" of the connection
// strings the program builds for such files, and the driver description).
inline QString FirebirdDriverName() { return QStringLiteral("InterBase/Firebird (embedded)"); }
// Connects through the Firebird client library, loaded on first use. Throws
// EDatabaseError with the engine's own text, or saying which packages to
// install when the library is missing.
std::unique_ptr<TEngineConnection> ConnectFirebird(const TFirebirdParams& params, const QString& connectionString,
                                                   const QString& driverDescription);
// True when the client library can be loaded.
bool FirebirdClientAvailable();

// A date, time or timestamp in ISO text ("2024-02-29", "23:59:59.5",
// "2024-02-29 23:59:59.123456+05:30") for a field of the type: the value the
// field holds (milliseconds since the start of the Julian day count; the
// time of day to the millisecond, a time's too, a zone left as written).
// False for what no such field holds: infinity, BC, years past 9999,
// "24:00:00", other text.
bool ParseIsoDateTime(TFieldType type, const char* p, size_t n, int64_t* out);

// The field type of an ODBC column type (the one table of the layer; see
// OdbcEngine.cpp). `size` and `precision` receive the field definition's
// Size and Precision.
TFieldType FieldTypeFromOdbc(int sqlType, qint64 columnSize, int decimalDigits, bool isUnsigned,
                             bool autoIncrement, int* size, int* precision);

// The decimal number (digits, "." and the fraction, "-" first when below
// zero) of PostgreSQL's text of a money value, which follows lc_monetary:
// the currency sign before or after, any group separator, "." or "," as the
// decimal point, "-" or parentheses for a value below zero ("$1,234.50",
// "-1.234,50 €", "(€1.234,50)", "￥1,234"). The decimal point is the last
// separator between digits when it differs from the one before it or when
// fewer or more than three digits follow it; three digits after the only
// separator are a group (a currency without a fraction, as the yen). False
// for a text without digits.
bool DecimalFromMoneyText(std::string_view text, std::string* decimal);

}  // namespace dbengine
