// PostgreSQL through libpq, for the connection strings of the PostgreSQL
// ODBC driver (NativeRoute.h). Statements go to the server as written (the
// extended protocol, so a text of several statements is refused by the
// server before any of them runs); the program's own "?" markers become
// $1..$n. Results are read in single-row mode, so a result of any size is
// read in bounded memory; each value arrives as the server's text (what psql
// shows) and is converted here.
#include "NativeRoute.h"

#include "EngineDataSet.h"
#include "SarnError.h"
#include "WorkerCall.h"

#include <libpq-fe.h>

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <exception>
#include <mutex>

namespace dbengine {

namespace {

// Type oids of the server's built-in types.
enum : Oid {
    kBool = 16, kBytea = 17, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kOid = 26,
    kFloat4 = 700, kFloat8 = 701, kMoney = 790, kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTime = 1083,
    kTimestamp = 1114, kTimestamptz = 1184, kInterval = 1186, kTimetz = 1266, kNumeric = 1700, kUuid = 2950
};

// Keys of the driver's strings and how the native route takes them.
enum TKeyUse { kuIgnore, kuHost, kuPort, kuDatabase, kuUser, kuPassword, kuSslMode, kuLibpq, kuPqopt, kuConnSettings,
               kuTimeout, kuKeepIdle, kuKeepInterval, kuDefaultOnly };

struct TKeyRule {
    const char* key;
    TKeyUse use;
    const char* libpqKey;       // kuLibpq
    const char* defaults;       // kuDefaultOnly: "|"-separated values that change nothing
};

// The driver's keys the program honours. Keys that only tune how the driver
// talks to the server or describes columns to ODBC (Fetch, UseDeclareFetch,
// MaxVarcharSize...) change no value and no statement here. Keys that change
// what a statement does or what a value becomes are honoured only at the
// values under which the driver behaves as the server's own client does.
const TKeyRule kKeys[] = {
    {"DRIVER", kuIgnore, nullptr, nullptr},
    {"DSN", kuIgnore, nullptr, nullptr},
    {"DESCRIPTION", kuIgnore, nullptr, nullptr},
    {"SETUP", kuIgnore, nullptr, nullptr},
    {"TRACE", kuIgnore, nullptr, nullptr},
    {"TRACEFILE", kuIgnore, nullptr, nullptr},
    {"SERVER", kuHost, nullptr, nullptr},
    {"SERVERNAME", kuHost, nullptr, nullptr},
    {"PORT", kuPort, nullptr, nullptr},
    {"DATABASE", kuDatabase, nullptr, nullptr},
    {"UID", kuUser, nullptr, nullptr},
    {"USERNAME", kuUser, nullptr, nullptr},
    {"PWD", kuPassword, nullptr, nullptr},
    {"PASSWORD", kuPassword, nullptr, nullptr},
    {"SSLMODE", kuSslMode, nullptr, nullptr},
    {"SSLROOTCERT", kuLibpq, "sslrootcert", nullptr},
    {"SSLCERT", kuLibpq, "sslcert", nullptr},
    {"SSLKEY", kuLibpq, "sslkey", nullptr},
    {"SSLCRL", kuLibpq, "sslcrl", nullptr},
    {"PQOPT", kuPqopt, nullptr, nullptr},
    {"CONNSETTINGS", kuConnSettings, nullptr, nullptr},
    {"CONNECT_TIMEOUT", kuTimeout, nullptr, nullptr},
    {"LOGINTIMEOUT", kuTimeout, nullptr, nullptr},
    {"KEEPALIVETIME", kuKeepIdle, nullptr, nullptr},
    {"KEEPALIVEINTERVAL", kuKeepInterval, nullptr, nullptr},
    {"FETCH", kuIgnore, nullptr, nullptr},
    {"USEDECLAREFETCH", kuIgnore, nullptr, nullptr},
    {"DEBUG", kuIgnore, nullptr, nullptr},
    {"COMMLOG", kuIgnore, nullptr, nullptr},
    {"SOCKET", kuIgnore, nullptr, nullptr},
    {"USESERVERSIDEPREPARE", kuIgnore, nullptr, nullptr},
    {"DISALLOWPREMATURE", kuIgnore, nullptr, nullptr},
    {"UPDATABLECURSORS", kuIgnore, nullptr, nullptr},
    {"MAXVARCHARSIZE", kuIgnore, nullptr, nullptr},
    {"MAXLONGVARCHARSIZE", kuIgnore, nullptr, nullptr},
    {"UNKNOWNSIZES", kuIgnore, nullptr, nullptr},
    {"TEXTASLONGVARCHAR", kuIgnore, nullptr, nullptr},
    {"UNKNOWNSASLONGVARCHAR", kuIgnore, nullptr, nullptr},
    {"BYTEAASLONGVARBINARY", kuIgnore, nullptr, nullptr},
    {"PARSE", kuIgnore, nullptr, nullptr},
    {"OPTIMIZER", kuIgnore, nullptr, nullptr},
    {"KSQO", kuIgnore, nullptr, nullptr},
    {"BOOLSASCHAR", kuDefaultOnly, nullptr, "0|no|false"},
    {"READONLY", kuDefaultOnly, nullptr, "|0|no|false"},
    {"SHOWOIDCOLUMN", kuDefaultOnly, nullptr, "|0|no|false"},
    {"FAKEOIDINDEX", kuDefaultOnly, nullptr, "|0|no|false"},
    {"ROWVERSIONING", kuDefaultOnly, nullptr, "|0|no|false"},
    {"SHOWSYSTEMTABLES", kuDefaultOnly, nullptr, "|0|no|false"},
    {"LFCONVERSION", kuDefaultOnly, nullptr, "|0|no|false"},
    {"TRUEISMINUS1", kuDefaultOnly, nullptr, "|0|no|false"},
    {"LOWERCASEIDENTIFIER", kuDefaultOnly, nullptr, "|0|no|false"},
    // The level of rollback on errors: 0 leaves a failed transaction as it
    // is, as psql does; the others roll back (statements with savepoints).
    {"PROTOCOL", kuDefaultOnly, nullptr, "|7.4|7.4-0"},
};

const TKeyRule* RuleOf(const QString& key)
{
    const QString upper = key.trimmed().toUpper();
    for (const TKeyRule& r : kKeys)
        if (upper == QLatin1String(r.key)) return &r;
    return nullptr;
}

// Where a statement's text is outside literals, quoted names and comments,
// by PostgreSQL's rules; `visit` sees each such character's index and
// returns false to stop.
template <typename TVisit>
void ScanCode(const QString& sql, TVisit visit)
{
    const qsizetype n = sql.size();
    auto wordChar = [&](qsizetype k) {
        if (k < 0 || k >= n) return false;
        const QChar c = sql[k];
        return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
    };
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql[i];
        if (c == QLatin1Char('\'')) {
            // E'...' takes backslash escapes; '' is a quote inside.
            const bool escapes = i > 0 && (sql[i - 1] == QLatin1Char('E') || sql[i - 1] == QLatin1Char('e')) && !wordChar(i - 2);
            qsizetype j = i + 1;
            while (j < n) {
                if (escapes && sql[j] == QLatin1Char('\\')) {
                    j += 2;
                    continue;
                }
                if (sql[j] == QLatin1Char('\'')) {
                    if (j + 1 < n && sql[j + 1] == QLatin1Char('\'')) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            i = j + 1;
        } else if (c == QLatin1Char('"')) {
            qsizetype j = i + 1;
            while (j < n && !(sql[j] == QLatin1Char('"') && !(j + 1 < n && sql[j + 1] == QLatin1Char('"'))))
                j += sql[j] == QLatin1Char('"') ? 2 : 1;
            i = j + 1;
        } else if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
            while (i < n && sql[i] != QLatin1Char('\n')) ++i;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
            int depth = 1;
            i += 2;
            while (i < n && depth > 0) {
                if (sql[i] == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
                    ++depth;
                    i += 2;
                } else if (sql[i] == QLatin1Char('*') && i + 1 < n && sql[i + 1] == QLatin1Char('/')) {
                    --depth;
                    i += 2;
                } else
                    ++i;
            }
        } else if (c == QLatin1Char('$') && !wordChar(i - 1)) {
            // $tag$ ... $tag$ (the tag is a name, or nothing); $1 is a marker.
            qsizetype j = i + 1;
            while (j < n && (sql[j].isLetterOrNumber() || sql[j] == QLatin1Char('_'))) ++j;
            const bool tag = j < n && sql[j] == QLatin1Char('$') && !(j > i + 1 && sql[i + 1].isDigit());
            if (!tag) {
                if (!visit(i)) return;
                ++i;
                continue;
            }
            const QString delimiter = sql.mid(i, j - i + 1);
            const qsizetype end = sql.indexOf(delimiter, j + 1);
            i = end < 0 ? n : end + delimiter.size();
        } else {
            if (!visit(i)) return;
            ++i;
        }
    }
}

// Bytes of a text that libpq sends: UTF-8.
QByteArray Utf8(const QString& s) { return s.toUtf8(); }

// A failed result's text as psql shows it ("ERROR:  ..."), without the
// line break that ends it.
QString ResultError(const PGresult* r, PGconn* conn)
{
    const char* m = r ? PQresultErrorMessage(r) : nullptr;
    if (!m || !*m) m = PQerrorMessage(conn);
    QString text = QString::fromUtf8(m).trimmed();
    return text.isEmpty() ? QStringLiteral("The statement failed") : text;
}

struct TResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using TResult = std::unique_ptr<PGresult, TResultFree>;

// How a column's text becomes the stored value.
enum TConv : uint8_t { cvInt, cvBool, cvReal, cvDateTime, cvText, cvMoney, cvBytea };

struct TColumn {
    TFieldType type = ftString;
    TConv conv = cvText;
    bool sizeFromData = false;  // text without a declared length: Size follows the longest value
    // numeric without a declared precision: Precision and Size (the digits
    // after the point) follow the values of the first rows.
    bool digitsFromData = false;
    int64_t intDigits = 0, fracDigits = 0;
    int declared = 0;
    int64_t longest = 0;
    QString name;
    // Times whose fraction had digits past the millisecond, said once a
    // block: how many, the first (with the server's text) and the last row.
    int64_t cuts = 0, firstCut = 0, lastCut = 0;
    QString firstCutText;
};

// One result being read, row by row from the connection (in single-row
// mode), or from rows put aside when the connection was needed for another
// statement before the result was read to its end.
struct TRead {
    std::vector<TColumn> cols;
    int64_t consumed = 0;  // rows of the result read so far
    bool done = false;     // the server has sent the whole result
    std::unique_ptr<TRowStore> aside;
    int64_t asideNext = 0;
    std::exception_ptr error;  // met after rows that are handed over first
    // The next block, read on a thread of its own while the rows before it
    // are written (a result longer than its first block only): its rows
    // come before the ones put aside.
    std::unique_ptr<TRowStore> ahead;
    int64_t aheadNext = 0;
    std::unique_ptr<TWorkerThread> reader;
    bool reading = false;  // a block is being read ahead
};

// The bytes of bytea text: hex ("\x0aff") or the escape form
// (bytea_output = 'escape': "\\" and "\ooo" for other bytes).
void DecodeBytea(const char* p, size_t n, std::string& out)
{
    out.clear();
    auto hex = [](char ch) {
        return ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
    };
    if (n >= 2 && p[0] == '\\' && p[1] == 'x') {
        out.reserve((n - 2) / 2);
        for (size_t i = 2; i + 1 < n; i += 2) out.push_back(char(hex(p[i]) << 4 | hex(p[i + 1])));
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == '\\' && i + 1 < n && p[i + 1] == '\\') {
            out.push_back('\\');
            ++i;
        } else if (p[i] == '\\' && i + 3 < n) {
            out.push_back(char(((p[i + 1] - '0') << 6) | ((p[i + 2] - '0') << 3) | (p[i + 3] - '0')));
            i += 3;
        } else
            out.push_back(p[i]);
    }
}

class TPgConnection;

class TPgCursor : public TRowSource {
public:
    TPgCursor(TPgConnection* conn, std::unique_ptr<TRead> rd);
    ~TPgCursor() override;
    void Fetch(TRowStore& store, int64_t maxRows) override;
    std::vector<int> DataSizes() const override;
    TRead& Read() { return *rd_; }

private:
    TPgConnection* Connection() const;
    std::shared_ptr<TPgConnection*> conn_;  // null once the connection has gone
    std::unique_ptr<TRead> rd_;
};

// One connection attempt; it owns what it touches, so that an attempt left
// behind (a server that does not answer) finishes by itself.
struct TConnectAttempt {
    std::vector<QByteArray> keys, values;
    PGconn* conn = nullptr;
    std::mutex lock;
    bool finished = false, abandoned = false;
};

class TPgConnection : public TEngineConnection {
public:
    TPgConnection(const std::vector<std::pair<QByteArray, QByteArray>>& params, const QString& connSettings,
                  const QString& connectionString, const QString& driver)
        : completed_(connectionString), driver_(driver)
    {
        auto attempt = std::make_shared<TConnectAttempt>();
        for (const auto& kv : params) {
            attempt->keys.push_back(kv.first);
            attempt->values.push_back(kv.second);
        }
        auto connect = [attempt] {
            std::vector<const char*> k, v;
            for (size_t i = 0; i < attempt->keys.size(); ++i) {
                k.push_back(attempt->keys[i].constData());
                v.push_back(attempt->values[i].constData());
            }
            k.push_back(nullptr);
            v.push_back(nullptr);
            PGconn* c = PQconnectdbParams(k.data(), v.data(), 0);
            std::lock_guard<std::mutex> guard(attempt->lock);
            attempt->finished = true;
            if (attempt->abandoned)
                PQfinish(c);
            else
                attempt->conn = c;
        };
        auto cancel = [attempt] {
            std::lock_guard<std::mutex> guard(attempt->lock);
            if (attempt->finished) return true;
            attempt->abandoned = true;
            return false;
        };
        RunWaiting(connect, cancel, kLoginTimeoutSeconds + 1);
        {
            std::lock_guard<std::mutex> guard(attempt->lock);
            conn_ = std::exchange(attempt->conn, nullptr);
        }
        if (!conn_) throw EDatabaseError(QStringLiteral("The connection could not be made"));
        if (PQstatus(conn_) != CONNECTION_OK) {
            const QString text = QString::fromUtf8(PQerrorMessage(conn_)).trimmed();
            PQfinish(conn_);
            conn_ = nullptr;
            throw EDatabaseError(text.isEmpty() ? QStringLiteral("The connection could not be made") : text);
        }
        cancel_ = PQgetCancel(conn_);
        // The server's notices (NOTICE: table "x" does not exist, skipping)
        // have no place in a run's output; libpq would print them on stderr.
        PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
        if (!connSettings.trimmed().isEmpty()) {
            // The driver's statements to run on connecting, as it runs them.
            TResult r;
            RunWaiting([&] { r.reset(PQexec(conn_, Utf8(connSettings).constData())); }, CancelCall());
            const ExecStatusType st = PQresultStatus(r.get());
            if (st == PGRES_FATAL_ERROR || st == PGRES_NONFATAL_ERROR || st == PGRES_BAD_RESPONSE) {
                const QString text = ResultError(r.get(), conn_);
                r.reset();
                Close();
                throw EDatabaseError(text);
            }
        }
    }

    ~TPgConnection() override
    {
        // A cursor kept after its connection finds it gone.
        *self_ = nullptr;
        if (active_) EndAhead(active_->Read(), true);
        Close();
    }

    QString CompletedConnectionString() const override { return completed_; }
    QString DriverDescription() const override { return driver_; }
    QString IdentifierQuote() const override { return QStringLiteral("\""); }
    bool ReportedSetting(const QString& name, QString* value) const override
    {
        // libpq keeps what the server reported (its ParameterStatus messages).
        const char* v = conn_ ? PQparameterStatus(conn_, name.toUtf8().constData()) : nullptr;
        if (!v) return false;
        *value = QString::fromUtf8(v);
        return true;
    }

    int Execute(const QString& sql, const std::vector<TBoundParam>& params) override
    {
        TFieldDefs defs;
        TRowStore store;
        int rows = -1;
        QueryOrExecute(sql, params, defs, store, &rows);
        return rows;
    }

    void Query(const QString& sql, const std::vector<TBoundParam>& params, TFieldDefs& defs, TRowStore& store) override
    {
        if (!QueryOrExecute(sql, params, defs, store, nullptr))
            throw EDatabaseError(QStringLiteral("CommandText does not return a result set"));
    }

    bool QueryOrExecute(const QString& sql, const std::vector<TBoundParam>& params, TFieldDefs& defs, TRowStore& store,
                        int* rowsAffected) override
    {
        std::unique_ptr<TRowSource> rest;
        if (!OpenCursorOrExecute(sql, params, defs, store, INT64_MAX, rowsAffected, &rest)) return false;
        return true;
    }

    std::unique_ptr<TRowSource> OpenCursor(const QString& sql, const std::vector<TBoundParam>& params, TFieldDefs& defs,
                                           TRowStore& store, int64_t firstRows) override
    {
        std::unique_ptr<TRowSource> rest;
        if (!OpenCursorOrExecute(sql, params, defs, store, firstRows, nullptr, &rest))
            throw EDatabaseError(QStringLiteral("CommandText does not return a result set"));
        return rest;
    }

    bool OpenCursorOrExecute(const QString& sql, const std::vector<TBoundParam>& params, TFieldDefs& defs,
                             TRowStore& store, int64_t firstRows, int* rowsAffected,
                             std::unique_ptr<TRowSource>* rest) override
    {
        rest->reset();
        Settle();
        if (IsPostgresClientCopy(sql))
            throw EDatabaseError(QStringLiteral(
                "COPY to or from the client (STDIN, STDOUT) is not run: the program reads rows through a query. "
                "Use a SELECT for the rows (COPY (SELECT ...) TO STDOUT becomes that SELECT), or INSERT for rows to "
                "write."));
        const QByteArray text = Utf8(PostgresParameterMarkers(sql, params));
        auto rd = std::make_unique<TRead>();
        bool result = false;
        RunWaiting([&] { result = Start(text, params, *rd, defs, store, std::max<int64_t>(1, firstRows), rowsAffected); },
                   CancelCall());
        if (!result) return false;
        if (!rd->done) {
            auto cursor = std::make_unique<TPgCursor>(this, std::move(rd));
            active_ = cursor.get();
            StartAhead(cursor->Read(), std::max<int64_t>(1, firstRows), store.ByteLimit());
            *rest = std::move(cursor);
        }
        return true;
    }

    QStringList TableNames(bool systemTables) override
    {
        TFieldDefs defs;
        TRowStore store;
        const QString sql = QStringLiteral(
            "SELECT c.relname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
            "WHERE c.relkind IN ('r','v','m','f','p')%1 ORDER BY n.nspname, c.relname")
                                .arg(systemTables ? QString()
                                                  : QStringLiteral(" AND n.nspname NOT IN ('pg_catalog','information_schema') "
                                                                   "AND n.nspname NOT LIKE 'pg\\_toast%' AND n.nspname NOT LIKE 'pg\\_temp\\_%'"));
        Query(sql, {}, defs, store);
        QStringList names;
        for (int64_t r = 0; r < store.RowCount(); ++r) {
            const std::string_view b = store.Bytes(0, r);
            names << QString::fromUtf8(b.data(), qsizetype(b.size()));
        }
        return names;
    }

    // The cursor that reads the result the connection is busy with.
    void Forget(TPgCursor* cursor)
    {
        if (active_ != cursor) return;
        active_ = nullptr;
        EndAhead(cursor->Read(), true);
        if (!cursor->Read().done) {
            // The rest of a result nobody reads: the server stops sending it.
            char err[256];
            if (cancel_) PQcancel(cancel_, err, sizeof err);
            try {
                RunWaiting([&] { Drain(); }, CancelCall());
            } catch (const std::exception&) {
            }
        }
    }

    // Appends up to maxRows rows of the result to the store; an error met
    // after some rows is kept for the next call.
    void ReadMore(TRead& rd, TRowStore& store, int64_t maxRows)
    {
        EndAhead(rd, false);
        if (rd.ahead && rd.aheadNext < rd.ahead->RowCount()) {
            HandAhead(rd, store, maxRows);
            if (rd.aheadNext >= rd.ahead->RowCount() && !rd.aside && !rd.done && !rd.error) StartAhead(rd, maxRows, store.ByteLimit());
            return;
        }
        if (rd.aside) {
            TRowStore& from = *rd.aside;
            const int64_t end = std::min(from.RowCount(), rd.asideNext + maxRows);
            CopyRows(from, rd.asideNext, end, store);
            rd.asideNext = end;
            if (end >= from.RowCount()) {
                rd.aside.reset();
                if (rd.error) std::rethrow_exception(std::exchange(rd.error, nullptr));
            }
            return;
        }
        if (rd.error) std::rethrow_exception(std::exchange(rd.error, nullptr));
        if (rd.done) return;
        const int64_t before = store.RowCount();
        try {
            RunWaiting([&] { ReadRows(rd, store, maxRows); }, CancelCall());
        } catch (...) {
            store.DropUnfinishedRows();
            if (store.RowCount() == before) throw;
            rd.error = std::current_exception();
        }
        if (!rd.done && !rd.error) StartAhead(rd, maxRows, store.ByteLimit());
    }

    // Sizes of text read so far, with the block read ahead.
    std::vector<int> DataSizes(TRead& rd)
    {
        EndAhead(rd, false);
        std::vector<int> sizes(rd.cols.size(), 0);
        bool any = false;
        for (size_t c = 0; c < rd.cols.size(); ++c) {
            if (!rd.cols[c].sizeFromData) continue;
            any = true;
            sizes[c] = int(std::clamp<int64_t>(rd.cols[c].longest, 1, INT32_MAX));
        }
        if (!any) sizes.clear();
        return sizes;
    }

private:
    // Reads the next block of the result on the cursor's own thread, so that
    // the server, this reading and the writing of the rows before it go on
    // side by side. The connection is left to that thread until EndAhead.
    // The block read ahead is bounded by the bytes of the caller's blocks.
    void StartAhead(TRead& rd, int64_t rows, size_t byteLimit)
    {
        if (rd.reading || rd.done || rd.error) return;
        if (!rd.ahead) {
            std::vector<TRowStore::TKind> kinds;
            for (const TColumn& c : rd.cols) kinds.push_back(StorageKindOf(c.type));
            rd.ahead = std::make_unique<TRowStore>();
            rd.ahead->Reset(kinds);
        } else {
            rd.ahead->ClearRows();
            rd.ahead->Notes().clear();
        }
        rd.ahead->SetByteLimit(byteLimit);
        rd.aheadNext = 0;
        if (!rd.reader) rd.reader = std::make_unique<TWorkerThread>();
        rd.reading = true;
        rd.reader->Start([this, &rd, rows] {
            try {
                ReadRows(rd, *rd.ahead, rows);
            } catch (...) {
                // The rows before the failure are handed over first.
                rd.ahead->DropUnfinishedRows();
                rd.error = std::current_exception();
            }
        });
    }

    // Waits for the block being read ahead (ESC cancels the statement, as
    // it does a read of its own); `stop` cancels it first (its rows are no
    // longer wanted, or the connection closes).
    void EndAhead(TRead& rd, bool stop)
    {
        if (!rd.reading) return;
        if (stop && !rd.reader->WaitFor(std::chrono::milliseconds(0))) {
            char err[256];
            if (cancel_) PQcancel(cancel_, err, sizeof err);
        }
        auto join = [&rd] {
            while (!rd.reader->WaitFor(std::chrono::milliseconds(100))) {
            }
        };
        try {
            if (stop)
                join();
            else
                RunWaiting(join, CancelCall());
        } catch (...) {
            char err[256];
            if (cancel_) PQcancel(cancel_, err, sizeof err);
            join();
            rd.reader->Finish();
            rd.reading = false;
            throw;
        }
        rd.reader->Finish();
        rd.reading = false;
    }

    // Hands over up to maxRows rows read ahead: the whole block at once into
    // an empty store of the same columns, else row by row.
    static void HandAhead(TRead& rd, TRowStore& store, int64_t maxRows)
    {
        TRowStore& from = *rd.ahead;
        bool whole = rd.aheadNext == 0 && store.RowCount() == 0 && store.Notes().isEmpty() &&
                     from.RowCount() <= maxRows && store.ColumnCount() == from.ColumnCount();
        for (int c = 0; whole && c < from.ColumnCount(); ++c) whole = store.Kind(c) == from.Kind(c);
        if (whole) {
            // The stores trade their rows, each keeping its own byte limit.
            const size_t storeLimit = store.ByteLimit(), fromLimit = from.ByteLimit();
            std::swap(store, from);
            store.SetByteLimit(storeLimit);
            from.SetByteLimit(fromLimit);
            from.ClearRows();
            from.Notes().clear();
            rd.aheadNext = 0;
            return;
        }
        const int64_t end = std::min(from.RowCount(), rd.aheadNext + maxRows);
        CopyRows(from, rd.aheadNext, end, store);
        rd.aheadNext = end;
        if (end >= from.RowCount()) {
            from.ClearRows();
            from.Notes().clear();
            rd.aheadNext = 0;
        }
    }

    void Close()
    {
        if (cancel_) PQfreeCancel(cancel_);
        cancel_ = nullptr;
        if (conn_) PQfinish(conn_);
        conn_ = nullptr;
    }

    TWaitCancel CancelCall()
    {
        return [this] {
            char err[256];
            if (cancel_) PQcancel(cancel_, err, sizeof err);
            return true;
        };
    }

    // Another statement needs the connection while a cursor still reads a
    // result: the rest of that result is put aside for the cursor.
    void Settle()
    {
        TPgCursor* cursor = std::exchange(active_, nullptr);
        if (!cursor) return;
        TRead& rd = cursor->Read();
        EndAhead(rd, false);
        if (rd.done) return;
        auto aside = std::make_unique<TRowStore>();
        std::vector<TRowStore::TKind> kinds;
        for (const TColumn& c : rd.cols) kinds.push_back(StorageKindOf(c.type));
        aside->Reset(kinds);
        // The rows read ahead and not handed over come first.
        if (rd.ahead && rd.aheadNext < rd.ahead->RowCount()) {
            CopyRows(*rd.ahead, rd.aheadNext, rd.ahead->RowCount(), *aside);
            rd.ahead->ClearRows();
            rd.ahead->Notes().clear();
            rd.aheadNext = 0;
        }
        // A read ahead that failed has left nothing to read: its failure
        // follows the rows.
        if (!rd.error) {
            try {
                RunWaiting([&] { ReadRows(rd, *aside, INT64_MAX); }, CancelCall());
            } catch (...) {
                aside->DropUnfinishedRows();
                rd.error = std::current_exception();
                rd.done = true;
            }
        }
        if (rd.aside) {
            // Rows put aside before and not handed over yet come first.
            auto joined = std::make_unique<TRowStore>();
            joined->Reset(kinds);
            CopyRows(*rd.aside, rd.asideNext, rd.aside->RowCount(), *joined);
            CopyRows(*aside, 0, aside->RowCount(), *joined);
            joined->Notes() = rd.aside->Notes() + aside->Notes();
            aside = std::move(joined);
        }
        rd.aside = std::move(aside);
        rd.asideNext = 0;
    }

    static void CopyRows(const TRowStore& from, int64_t begin, int64_t end, TRowStore& to)
    {
        if (begin == 0) to.Notes() += from.Notes();
        for (int64_t row = begin; row < end; ++row) {
            for (int c = 0; c < from.ColumnCount(); ++c) {
                if (from.IsNull(c, row)) {
                    to.AddNullOf(from, c, row);
                    continue;
                }
                switch (from.Kind(c)) {
                case TRowStore::kInt: to.AddInt(c, from.Int(c, row)); break;
                case TRowStore::kReal: to.AddReal(c, from.Real(c, row)); break;
                case TRowStore::kBytes: {
                    const std::string_view b = from.Bytes(c, row);
                    to.AddBytes(c, b.data(), b.size());
                    break;
                }
                }
            }
            to.FinishRows(1);
        }
    }

    // Reads and drops what is left of the statement's results; the first
    // error among them, empty when none. A statement's error may come after
    // its result: a deferred constraint fails when the statement's own
    // transaction commits, after the server has said the rows went in.
    QString Drain()
    {
        QString error;
        while (PGresult* r = PQgetResult(conn_)) {
            const ExecStatusType st = PQresultStatus(r);
            if (error.isEmpty() && (st == PGRES_FATAL_ERROR || st == PGRES_NONFATAL_ERROR || st == PGRES_BAD_RESPONSE))
                error = ResultError(r, conn_);
            EndCopy(st);
            PQclear(r);
        }
        return error;
    }
    // Drain, failing with an error found.
    void Finish()
    {
        const QString error = Drain();
        if (!error.isEmpty()) throw EDatabaseError(error);
    }

    // A COPY libpq entered after all (the server decides what a statement
    // is): ended at once, so the connection neither waits nor spins.
    void EndCopy(ExecStatusType st)
    {
        if (st == PGRES_COPY_IN || st == PGRES_COPY_BOTH) {
            PQputCopyEnd(conn_, "COPY from the client is not run by this program");
        } else if (st == PGRES_COPY_OUT) {
            char* buffer = nullptr;
            while (PQgetCopyData(conn_, &buffer, 0) > 0) PQfreemem(buffer);
        }
    }

    // Sends the statement and reads its first rows. False when it gave no
    // result set.
    bool Start(const QByteArray& text, const std::vector<TBoundParam>& params, TRead& rd, TFieldDefs& defs,
               TRowStore& store, int64_t firstRows, int* rowsAffected)
    {
        std::vector<QByteArray> values(params.size());
        std::vector<const char*> valuePtrs(params.size());
        std::vector<int> lengths(params.size()), formats(params.size());
        std::vector<Oid> types(params.size());
        for (size_t i = 0; i < params.size(); ++i) {
            bool isNull = false;
            Encode(params[i], &values[i], &types[i], &formats[i], &isNull);
            valuePtrs[i] = isNull ? nullptr : values[i].constData();
            lengths[i] = int(values[i].size());
        }
        if (!PQsendQueryParams(conn_, text.constData(), int(params.size()), types.data(), valuePtrs.data(), lengths.data(),
                               formats.data(), 0))
            throw EDatabaseError(QString::fromUtf8(PQerrorMessage(conn_)).trimmed());
        PQsetSingleRowMode(conn_);
        TResult r(PQgetResult(conn_));
        const ExecStatusType st = PQresultStatus(r.get());
        if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) {
            EndCopy(st);
            r.reset();
            Drain();
            throw EDatabaseError(QStringLiteral("COPY to or from the client is not run: use a SELECT for the rows"));
        }
        if (st != PGRES_SINGLE_TUPLE && st != PGRES_TUPLES_OK) {
            const bool failed = !r || st == PGRES_FATAL_ERROR || st == PGRES_NONFATAL_ERROR || st == PGRES_BAD_RESPONSE;
            const QString error = failed ? ResultError(r.get(), conn_) : QString();
            if (!failed && rowsAffected) {
                const char* n = PQcmdTuples(r.get());
                *rowsAffected = n && *n ? atoi(n) : -1;
            }
            r.reset();
            const QString later = Drain();
            if (!failed && !later.isEmpty()) throw EDatabaseError(later);
            if (failed) {
                if (error.contains(QLatin1String("cannot insert multiple commands into a prepared statement")))
                    throw EDatabaseError(error + QStringLiteral("\r\nThe text holds several statements; none of them ran. "
                                                                "End each statement with the script's terminator."));
                throw EDatabaseError(error);
            }
            return false;
        }
        Describe(r.get(), rd, defs, store);
        rd.done = st == PGRES_TUPLES_OK;
        AppendRows(r.get(), rd, store);
        r.reset();
        if (rd.done)
            Finish();
        else
            ReadRows(rd, store, firstRows - store.RowCount());
        // Text without a declared length is as long as its longest value so
        // far; a numeric without a declared precision has the digits of its
        // first rows, and room for at least 28 before the point (a later
        // value that does not fit a writer's field is said by the writer).
        for (size_t c = 0; c < rd.cols.size(); ++c) {
            const TColumn& col = rd.cols[c];
            if (col.sizeFromData) defs[int(c)]->SetSize(int(std::clamp<int64_t>(col.longest, 1, INT32_MAX)));
            if (col.digitsFromData) {
                const int64_t frac = std::min<int64_t>(col.fracDigits, 1000);
                defs[int(c)]->SetSize(int(frac));
                defs[int(c)]->SetPrecision(int(std::min<int64_t>(std::max<int64_t>(col.intDigits, 28) + frac, 2000)));
            }
        }
        return true;
    }

    void ReadRows(TRead& rd, TRowStore& store, int64_t maxRows)
    {
        const int64_t target = maxRows >= INT64_MAX - store.RowCount() ? INT64_MAX : store.RowCount() + maxRows;
        // Rows read before an error are handed over: so are their notes.
        struct TSayCuts {
            TRead& rd;
            TRowStore& store;
            ~TSayCuts() { NoteCuts(rd, store); }
        } sayCuts{rd, store};
        const int64_t start = store.RowCount();
        const int64_t rows = target == INT64_MAX ? INT64_MAX : target - start;
        while (!rd.done && !store.BlockEnds(store.RowCount() - start, rows)) {
            TResult r(PQgetResult(conn_));
            const ExecStatusType st = PQresultStatus(r.get());
            if (!r) {
                rd.done = true;
                break;
            }
            if (st == PGRES_SINGLE_TUPLE || st == PGRES_TUPLES_OK) {
                AppendRows(r.get(), rd, store);
                if (st == PGRES_TUPLES_OK) {
                    rd.done = true;
                    r.reset();
                    Finish();
                }
                continue;
            }
            rd.done = true;
            const QString error = ResultError(r.get(), conn_);
            EndCopy(st);
            r.reset();
            Drain();
            throw EDatabaseError(error);
        }
    }

    // True when the fraction of a second in a time's text has a non-zero
    // digit past the millisecond.
    static bool PastMilliseconds(const char* p, size_t len)
    {
        const char* point = static_cast<const char*>(std::memchr(p, '.', len));
        if (!point) return false;
        for (const char* q = point + 4; q < p + len && *q >= '0' && *q <= '9'; ++q)
            if (*q != '0') return true;
        return false;
    }

    // Says, once for each column, which times lost digits past the
    // millisecond, with the first as the server gave it; the counts start
    // again.
    static void NoteCuts(TRead& rd, TRowStore& store)
    {
        for (TColumn& col : rd.cols) {
            if (col.cuts == 0) continue;
            QString line = QStringLiteral("Row %1, column %2: the server gave \"%3\", which was cut to milliseconds "
                                          "(the digits of its fraction of a second past the third were dropped)")
                               .arg(col.firstCut)
                               .arg(col.name, col.firstCutText);
            if (col.cuts == 2)
                line += QStringLiteral("; so was 1 more value of this column, in row %1").arg(col.lastCut);
            else if (col.cuts > 2)
                line += QStringLiteral("; so were %1 more values of this column, the last in row %2")
                            .arg(col.cuts - 1)
                            .arg(col.lastCut);
            store.Notes() << line;
            col.cuts = 0;
            col.firstCutText.clear();
        }
    }

    // A parameter as the server takes it: text in the server's own syntax
    // (binary for bytes), typed where the value's type is known.
    static void Encode(const TBoundParam& p, QByteArray* out, Oid* type, int* format, bool* isNull)
    {
        const QVariant& v = p.value;
        *format = 0;
        *type = 0;
        if (v.isNull() || !v.isValid()) {
            *isNull = true;
            switch (p.type) {
            case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: *type = kInt4; break;
            case ftLargeint: *type = kInt8; break;
            case ftFloat: *type = kFloat8; break;
            case ftCurrency: case ftBCD: case ftFMTBcd: *type = kNumeric; break;
            case ftBoolean: *type = kBool; break;
            case ftDate: *type = kDate; break;
            case ftTime: *type = kTime; break;
            case ftDateTime: case ftTimeStamp: *type = kTimestamp; break;
            case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: *type = kBytea; break;
            default: break;
            }
            return;
        }
        switch (v.typeId()) {
        case QMetaType::Bool:
            *out = v.toBool() ? "t" : "f";
            *type = kBool;
            break;
        case QMetaType::Int: case QMetaType::UInt: case QMetaType::Short: case QMetaType::Long: case QMetaType::LongLong: {
            const qint64 n = v.toLongLong();
            *out = QByteArray::number(n);
            *type = n >= INT32_MIN && n <= INT32_MAX ? kInt4 : kInt8;
            break;
        }
        case QMetaType::Double: case QMetaType::Float: {
            char buf[64];
            const auto res = std::to_chars(buf, buf + sizeof buf, v.toDouble());
            *out = QByteArray(buf, int(res.ptr - buf));
            *type = kFloat8;
            break;
        }
        case QMetaType::QDate:
            *out = v.toDate().toString(Qt::ISODate).toLatin1();
            *type = kDate;
            break;
        case QMetaType::QTime:
            *out = v.toTime().toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1();
            *type = kTime;
            break;
        case QMetaType::QDateTime: {
            const QDateTime t = v.toDateTime();
            *out = (t.date().toString(Qt::ISODate) + QLatin1Char(' ') + t.time().toString(QStringLiteral("HH:mm:ss.zzz"))).toLatin1();
            *type = kTimestamp;
            break;
        }
        case QMetaType::QByteArray:
            *out = v.toByteArray();
            *type = kBytea;
            *format = 1;
            break;
        default:
            *out = v.toString().toUtf8();
            if (p.type == ftBCD || p.type == ftFMTBcd) *type = kNumeric;
            break;
        }
    }

    void Describe(const PGresult* r, TRead& rd, TFieldDefs& defs, TRowStore& store)
    {
        const int n = PQnfields(r);
        rd.cols.assign(size_t(n), TColumn());
        std::vector<TRowStore::TKind> kinds;
        defs.Clear();
        for (int c = 0; c < n; ++c) {
            TColumn& col = rd.cols[size_t(c)];
            col.name = QString::fromUtf8(PQfname(r, c));
            const Oid oid = PQftype(r, c);
            const int mod = PQfmod(r, c);
            int size = 0, precision = 0;
            switch (oid) {
            case kBool: col.type = ftBoolean; col.conv = cvBool; break;
            case kInt2: col.type = ftSmallint; col.conv = cvInt; break;
            case kInt4: col.type = ftInteger; col.conv = cvInt; break;
            case kInt8: case kOid: col.type = ftLargeint; col.conv = cvInt; break;
            case kFloat4: case kFloat8: col.type = ftFloat; col.conv = cvReal; break;
            case kNumeric:
                col.type = ftBCD;
                col.conv = cvText;
                if (mod >= 4) {
                    precision = ((mod - 4) >> 16) & 0xffff;
                    size = (mod - 4) & 0xffff;
                } else {
                    col.digitsFromData = true;
                }
                break;
            case kMoney:
                // Up to 92233720368547758.07: 19 digits, 2 after the point
                // where lc_monetary gives cents.
                col.type = ftBCD;
                col.conv = cvMoney;
                precision = 19;
                size = 2;
                break;
            case kDate: col.type = ftDate; col.conv = cvDateTime; break;
            case kTime: col.type = ftTime; col.conv = cvDateTime; break;
            case kTimestamp: col.type = ftDateTime; col.conv = cvDateTime; break;
            case kBytea: col.type = ftBlob; col.conv = cvBytea; break;
            case kUuid: col.type = ftGuid; col.conv = cvText; size = 38; break;
            case kBpchar: case kVarchar:
                if (mod > 4 && mod - 4 <= 8000) {
                    size = mod - 4;
                    break;
                }
                [[fallthrough]];
            default:
                // Text and every other type (timestamptz and timetz with
                // their offsets, intervals, arrays, json...): the server's
                // text, as psql shows it.
                col.sizeFromData = true;
                break;
            }
            col.declared = size;
            defs.Add(col.name, col.type, size, false);
            defs[c]->SetPrecision(precision);
            kinds.push_back(StorageKindOf(col.type));
        }
        store.Reset(kinds);
    }

    void AppendRows(const PGresult* r, TRead& rd, TRowStore& store)
    {
        const int rows = PQntuples(r);
        const int n = int(rd.cols.size());
        for (int row = 0; row < rows; ++row) {
            ++rd.consumed;
            for (int c = 0; c < n; ++c) {
                if (PQgetisnull(r, row, c)) {
                    store.AddNull(c);
                    continue;
                }
                const char* p = PQgetvalue(r, row, c);
                const size_t len = size_t(PQgetlength(r, row, c));
                TColumn& col = rd.cols[size_t(c)];
                switch (col.conv) {
                case cvInt: {
                    int64_t v = 0;
                    std::from_chars(p, p + len, v);
                    store.AddInt(c, v);
                    break;
                }
                case cvBool:
                    store.AddInt(c, p[0] == 't' ? 1 : 0);
                    break;
                case cvReal: {
                    // The shortest text of the server reads back as the
                    // double that writes as that same text (float4 too).
                    double v = 0;
                    const auto res = std::from_chars(p, p + len, v);
                    if (res.ec == std::errc::result_out_of_range) v = std::strtod(p, nullptr);
                    store.AddReal(c, v);
                    break;
                }
                case cvDateTime: {
                    int64_t v = 0;
                    if (ParseIsoDateTime(col.type, p, len, &v)) {
                        // The field holds milliseconds: the digits past them
                        // are cut, never rounded into the next second, day
                        // or year, and said.
                        if (PastMilliseconds(p, len)) {
                            if (col.cuts++ == 0) {
                                col.firstCut = rd.consumed;
                                col.firstCutText = QString::fromUtf8(p, qsizetype(len));
                            }
                            col.lastCut = rd.consumed;
                        }
                        store.AddInt(c, v);
                        break;
                    }
                    // No field of the type holds it (infinity, BC, a year
                    // past 9999): the server's text goes beside the NULL,
                    // for the writers whose format takes text; the others
                    // say what they left empty.
                    store.AddUnheld(c, rd.consumed, p, len);
                    break;
                }
                case cvMoney: {
                    if (DecimalFromMoneyText(std::string_view(p, len), &cell_)) {
                        store.AddBytes(c, cell_.data(), cell_.size());
                        break;
                    }
                    store.AddUnheld(c, rd.consumed, p, len);
                    break;
                }
                case cvBytea:
                    DecodeBytea(p, len, cell_);
                    store.AddBytes(c, cell_.data(), cell_.size());
                    break;
                case cvText:
                    store.AddBytes(c, p, len);
                    if (col.digitsFromData) {
                        const char* point = static_cast<const char*>(std::memchr(p, '.', len));
                        const size_t whole = point ? size_t(point - p) : len;
                        col.intDigits = std::max(col.intDigits, int64_t(whole) - (len > 0 && p[0] == '-' ? 1 : 0));
                        if (point) col.fracDigits = std::max(col.fracDigits, int64_t(len - whole - 1));
                    }
                    if (col.sizeFromData && int64_t(len) > col.longest) {
                        int64_t chars = 0;
                        for (size_t k = 0; k < len; ++k) chars += (static_cast<unsigned char>(p[k]) & 0xC0) != 0x80;
                        col.longest = std::max(col.longest, chars);
                    }
                    break;
                }
            }
            store.FinishRows(1);
        }
    }

    PGconn* conn_ = nullptr;
    PGcancel* cancel_ = nullptr;
    TPgCursor* active_ = nullptr;
    std::shared_ptr<TPgConnection*> self_ = std::make_shared<TPgConnection*>(this);
    QString completed_, driver_;
    std::string cell_;

    friend class TPgCursor;
};

TPgCursor::TPgCursor(TPgConnection* conn, std::unique_ptr<TRead> rd) : conn_(conn->self_), rd_(std::move(rd)) {}

TPgCursor::~TPgCursor()
{
    if (*conn_) (*conn_)->Forget(this);
}

TPgConnection* TPgCursor::Connection() const
{
    if (!*conn_) throw EDatabaseError(QStringLiteral("The connection of the result has been closed"));
    return *conn_;
}

void TPgCursor::Fetch(TRowStore& store, int64_t maxRows)
{
    if (maxRows <= 0) return;
    Connection()->ReadMore(*rd_, store, maxRows);
}

std::vector<int> TPgCursor::DataSizes() const
{
    if (*conn_) return (*conn_)->DataSizes(*rd_);
    std::vector<int> sizes(rd_->cols.size(), 0);
    bool any = false;
    for (size_t c = 0; c < rd_->cols.size(); ++c) {
        if (!rd_->cols[c].sizeFromData) continue;
        any = true;
        sizes[c] = int(std::clamp<int64_t>(rd_->cols[c].longest, 1, INT32_MAX));
    }
    if (!any) sizes.clear();
    return sizes;
}

}  // namespace

bool IsPostgresOdbcDriver(const QString& driverName)
{
    const QString d = driverName.trimmed();
    for (const char* name : {"PostgreSQL Unicode", "PostgreSQL ANSI", "PostgreSQL", "PostgreSQL Unicode(x64)",
                             "PostgreSQL ANSI(x64)"})
        if (d.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return true;
    // A driver registered under another name whose library is the driver's.
    const QString library = OdbcDriverAttributes(d).value(QStringLiteral("DRIVER"));
    return library.contains(QLatin1String("psqlodbc"), Qt::CaseInsensitive);
}

std::unique_ptr<TEngineConnection> ConnectPostgres(const std::vector<TOdbcItem>& items, const QString& driverName,
                                                   const QString& connectionString, QString* whyNot)
{
    std::vector<std::pair<QByteArray, QByteArray>> params;
    auto set = [&](const char* key, const QString& value) {
        for (auto& kv : params)
            if (kv.first == key) {
                kv.second = value.toUtf8();
                return;
            }
        params.emplace_back(QByteArray(key), value.toUtf8());
    };
    QString connSettings, pqopt;
    int timeout = kLoginTimeoutSeconds;
    for (const TOdbcItem& it : items) {
        const TKeyRule* rule = RuleOf(it.key);
        const QString value = it.value.trimmed();
        auto refuse = [&] {
            *whyNot = QStringLiteral("The connection goes through the ODBC driver \"%1\", whose conversions of values "
                                     "are its own: the program's own PostgreSQL client does not take the key %2=%3.")
                          .arg(driverName, it.key, it.value);
            return nullptr;
        };
        if (!rule) return refuse();
        switch (rule->use) {
        case kuIgnore: break;
        case kuHost: set("host", value); break;
        case kuPort: set("port", value); break;
        case kuDatabase: set("dbname", value); break;
        case kuUser: set("user", it.value); break;
        case kuPassword: set("password", it.value); break;
        case kuSslMode: {
            static const char* modes[] = {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"};
            bool known = false;
            for (const char* m : modes) known = known || value.compare(QLatin1String(m), Qt::CaseInsensitive) == 0;
            if (!known) return refuse();
            set("sslmode", value.toLower());
            break;
        }
        case kuLibpq: set(rule->libpqKey, value); break;
        case kuPqopt: pqopt = value; break;
        case kuConnSettings: connSettings = it.value; break;
        case kuTimeout: {
            bool ok = false;
            const int t = value.toInt(&ok);
            if (!ok || t < 0) return refuse();
            if (t > 0) timeout = std::min(t, kLoginTimeoutSeconds);
            break;
        }
        case kuKeepIdle: case kuKeepInterval: {
            bool ok = false;
            const int t = value.toInt(&ok);
            if (!ok || t < 0) return refuse();
            if (t > 0) set(rule->use == kuKeepIdle ? "keepalives_idle" : "keepalives_interval", value);
            break;
        }
        case kuDefaultOnly: {
            bool plain = false;
            for (const QString& d : QString::fromLatin1(rule->defaults).split(QLatin1Char('|')))
                plain = plain || value.compare(d, Qt::CaseInsensitive) == 0;
            if (!plain) return refuse();
            break;
        }
        }
    }
    if (!pqopt.isEmpty()) {
        // libpq's own "key=value" items, as the driver passes them on.
        char* error = nullptr;
        PQconninfoOption* opts = PQconninfoParse(pqopt.toUtf8().constData(), &error);
        if (!opts) {
            if (error) PQfreemem(error);
            *whyNot = QStringLiteral("The connection goes through the ODBC driver \"%1\": the program's own PostgreSQL "
                                     "client cannot read pqopt=%2.")
                          .arg(driverName, pqopt);
            return nullptr;
        }
        for (PQconninfoOption* o = opts; o->keyword; ++o) {
            if (!o->val) continue;
            if (std::strcmp(o->keyword, "connect_timeout") == 0) {
                const int t = atoi(o->val);
                if (t > 0) timeout = std::min(t, kLoginTimeoutSeconds);
                continue;
            }
            set(o->keyword, QString::fromUtf8(o->val));
        }
        PQconninfoFree(opts);
    }
    set("connect_timeout", QString::number(timeout));
    // Text arrives as UTF-8 whatever the database's character set.
    set("client_encoding", QStringLiteral("UTF8"));
    set("fallback_application_name", QStringLiteral("sarn"));
    return std::make_unique<TPgConnection>(params, connSettings, connectionString, driverName);
}

QString PostgresParameterMarkers(const QString& sql, const std::vector<TBoundParam>& params)
{
    if (params.empty()) return sql;
    std::vector<qsizetype> at;
    bool known = true;
    for (const TBoundParam& p : params) known = known && p.position >= 0 && p.position < sql.size() && sql[p.position] == QLatin1Char('?');
    if (known) {
        for (const TBoundParam& p : params) at.push_back(p.position);
    } else {
        ScanCode(sql, [&](qsizetype i) {
            if (sql[i] == QLatin1Char('?')) at.push_back(i);
            return true;
        });
        if (at.size() != params.size())
            throw EDatabaseError(QStringLiteral("The statement holds %1 question marks outside literals for %2 parameter(s)")
                                     .arg(at.size())
                                     .arg(params.size()));
    }
    std::sort(at.begin(), at.end());
    QString out;
    out.reserve(sql.size() + qsizetype(at.size()) * 3);
    qsizetype from = 0;
    for (size_t k = 0; k < at.size(); ++k) {
        out += QStringView(sql).mid(from, at[k] - from);
        out += QLatin1Char('$') + QString::number(k + 1);
        from = at[k] + 1;
    }
    out += QStringView(sql).mid(from);
    return out;
}

bool IsPostgresClientCopy(const QString& sql)
{
    // The words outside literals and comments: COPY first, then STDIN or
    // STDOUT anywhere.
    QStringList words;
    QString word;
    bool client = false;
    ScanCode(sql, [&](qsizetype i) {
        const QChar c = sql[i];
        if (c.isLetterOrNumber() || c == QLatin1Char('_')) {
            word += c;
            return true;
        }
        if (!word.isEmpty()) {
            words << word.toLower();
            word.clear();
            if (words.first() != QLatin1String("copy")) return false;
            if (words.last() == QLatin1String("stdin") || words.last() == QLatin1String("stdout")) {
                client = true;
                return false;
            }
        }
        return true;
    });
    if (!client && !word.isEmpty()) {
        words << word.toLower();
        client = words.first() == QLatin1String("copy") && (words.last() == QLatin1String("stdin") || words.last() == QLatin1String("stdout"));
    }
    return client;
}

}  // namespace dbengine
