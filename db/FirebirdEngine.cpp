// The Firebird engine: InterBase and Firebird database files opened through
// the Firebird client library (libfbclient), loaded at run time like the ODBC
// driver manager so that the program starts without it. A plain file name is
// opened by the embedded engine in this process; "host:path" and
// "host/port:path" go to a server. The connection always speaks UTF-8, so the
// engine transliterates WIN1251, ISO8859_1 and other column character sets
// into text the program holds as it is.
//
// Transactions: each statement runs in a transaction of its own that is
// committed when the statement (and the fetching of its rows) succeeds and
// rolled back when it fails, unless the script started one with SET
// TRANSACTION; then its statements share it until COMMIT or ROLLBACK.
//
// Rows are read a block at a time when the data set asks for blocks: the
// statement stays open between them, in its own transaction, so that the
// connection can run other statements meanwhile.
//
// Values: times and timestamps hold ten-thousandths of a second, the program
// milliseconds; the last digit is cut (never rounded up into the next second,
// day or year) and a value that had one is said. A FLOAT is the double
// nearest to its own shortest text, so it reads "0.1" as isql-fb shows it.
#include "DbEngine.h"

#include "CodePage.h"
#include "SarnError.h"

#include <ibase.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTime>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace dbengine {
namespace {

constexpr int64_t kMsPerDay = 86400000;
// Firebird dates count days from 17 November 1858 (the modified Julian day).
constexpr int64_t kIscDateJulian = 2400001;

// The client library's entries, bound by name.
struct TFbApi {
    decltype(&isc_attach_database) attach = nullptr;
    decltype(&isc_detach_database) detach = nullptr;
    decltype(&isc_start_multiple) startMultiple = nullptr;
    decltype(&isc_commit_transaction) commit = nullptr;
    decltype(&isc_rollback_transaction) rollback = nullptr;
    decltype(&isc_dsql_allocate_statement) allocate = nullptr;
    decltype(&isc_dsql_prepare) prepare = nullptr;
    decltype(&isc_dsql_describe) describe = nullptr;
    decltype(&isc_dsql_describe_bind) describeBind = nullptr;
    decltype(&isc_dsql_execute) execute = nullptr;
    decltype(&isc_dsql_execute2) execute2 = nullptr;
    decltype(&isc_dsql_execute_immediate) executeImmediate = nullptr;
    decltype(&isc_dsql_fetch) fetch = nullptr;
    decltype(&isc_dsql_free_statement) freeStatement = nullptr;
    decltype(&isc_dsql_sql_info) sqlInfo = nullptr;
    decltype(&isc_open_blob2) openBlob = nullptr;
    decltype(&isc_get_segment) getSegment = nullptr;
    decltype(&isc_close_blob) closeBlob = nullptr;
    decltype(&isc_create_blob2) createBlob = nullptr;
    decltype(&isc_put_segment) putSegment = nullptr;
    decltype(&fb_interpret) interpret = nullptr;
    decltype(&isc_vax_integer) vaxInteger = nullptr;
    decltype(&fb_shutdown) shutdown = nullptr;
};

const char* const kLibraryNames[] = {"libfbclient.so.2", "libfbclient.so"};

// Embedded engines that open one database file must share the folder of its
// lock files. Without FIREBIRD_LOCK the engine uses /tmp/firebird, which
// another user may own; a folder of this user's is taken then instead.
void ChooseLockFolder()
{
    if (qEnvironmentVariableIsSet("FIREBIRD_LOCK")) return;
    const QString shared = QStringLiteral("/tmp/firebird");
    QFileInfo fi(shared);
    if (!fi.exists() || (fi.isDir() && fi.isWritable())) return;
    const QString own = QDir::tempPath() + QStringLiteral("/sarnith-firebird-") + QString::number(getuid());
    QDir().mkpath(own);
    ::chmod(QFile::encodeName(own).constData(), 0700);
    qputenv("FIREBIRD_LOCK", QFile::encodeName(own));
}

void ShutdownEngine();
// Set once the engine was shut down at exit: connections that static objects
// still hold then are gone already and must not be touched.
bool g_engineShutDown = false;

// Loads the library once; throws EDatabaseError with what to install when it
// is missing.
const TFbApi& Api()
{
    static TFbApi api;
    static QString failure;
    static std::once_flag once;
    std::call_once(once, [] {
        ChooseLockFolder();
        void* lib = nullptr;
        // SARN_FIREBIRD_CLIENT names another client library (tests use it
        // to run without one).
        const QByteArray chosen = qgetenv("SARN_FIREBIRD_CLIENT");
        if (!chosen.isEmpty()) {
            lib = dlopen(chosen.constData(), RTLD_NOW | RTLD_GLOBAL);
        } else {
            for (const char* name : kLibraryNames)
                if ((lib = dlopen(name, RTLD_NOW | RTLD_GLOBAL))) break;
        }
        if (!lib) {
            failure = QStringLiteral("The Firebird client library (libfbclient.so.2) is not installed, so InterBase and "
                                     "Firebird databases cannot be opened. Install the packages libfbclient2 and "
                                     "firebird3.0-server-core.");
            return;
        }
        QStringList missing;
        auto bind = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            if (!fn) missing << QString::fromLatin1(name);
        };
        bind(api.attach, "isc_attach_database");
        bind(api.detach, "isc_detach_database");
        bind(api.startMultiple, "isc_start_multiple");
        bind(api.commit, "isc_commit_transaction");
        bind(api.rollback, "isc_rollback_transaction");
        bind(api.allocate, "isc_dsql_allocate_statement");
        bind(api.prepare, "isc_dsql_prepare");
        bind(api.describe, "isc_dsql_describe");
        bind(api.describeBind, "isc_dsql_describe_bind");
        bind(api.execute, "isc_dsql_execute");
        bind(api.execute2, "isc_dsql_execute2");
        bind(api.executeImmediate, "isc_dsql_execute_immediate");
        bind(api.fetch, "isc_dsql_fetch");
        bind(api.freeStatement, "isc_dsql_free_statement");
        bind(api.sqlInfo, "isc_dsql_sql_info");
        bind(api.openBlob, "isc_open_blob2");
        bind(api.getSegment, "isc_get_segment");
        bind(api.closeBlob, "isc_close_blob");
        bind(api.createBlob, "isc_create_blob2");
        bind(api.putSegment, "isc_put_segment");
        bind(api.interpret, "fb_interpret");
        bind(api.vaxInteger, "isc_vax_integer");
        bind(api.shutdown, "fb_shutdown");
        if (!missing.isEmpty()) {
            failure = QStringLiteral("The Firebird client library lacks the entries %1").arg(missing.join(QStringLiteral(", ")));
            return;
        }
        // The embedded engine's threads are stopped before the process ends.
        std::atexit(ShutdownEngine);
    });
    if (!failure.isEmpty()) throw EDatabaseError(failure);
    return api;
}

void ShutdownEngine()
{
    try {
        const TFbApi& api = Api();
        g_engineShutDown = true;
        api.shutdown(0, fb_shutrsn_app_stopped);
    } catch (...) {
    }
}

// The engine's own message lines for a failed call.
QString StatusText(const ISC_STATUS* status)
{
    const TFbApi& api = Api();
    QStringList lines;
    const ISC_STATUS* p = status;
    char buf[1024];
    while (api.interpret(buf, sizeof buf, &p) > 0) lines << QString::fromUtf8(buf);
    if (lines.isEmpty()) lines << QStringLiteral("Firebird error %1").arg(status[1]);
    return lines.join(QStringLiteral("\r\n"));
}

class TSqlda {
public:
    explicit TSqlda(int n) { Resize(n); }
    void Resize(int n)
    {
        n = std::max(n, 1);
        mem_.assign(XSQLDA_LENGTH(n), 0);
        da()->version = SQLDA_VERSION1;
        da()->sqln = short(n);
    }
    XSQLDA* da() { return reinterpret_cast<XSQLDA*>(mem_.data()); }
    int Count() { return da()->sqld; }
    XSQLVAR& Var(int i) { return da()->sqlvar[i]; }

private:
    std::vector<char> mem_;
};

// Bytes a character takes at most in a character set (by its number).
int BytesPerChar(int charset)
{
    switch (charset) {
    case 4: return 4;  // UTF8
    case 3: return 3;  // UNICODE_FSS
    default: return 1;
    }
}

QString DecimalText(int64_t value, int scale)
{
    if (scale >= 0) {
        QString s = QString::number(value);
        for (int i = 0; i < scale; ++i) s += QLatin1Char('0');
        return s;
    }
    const bool neg = value < 0;
    // Magnitude as text without overflowing on INT64_MIN.
    QString digits = QString::number(static_cast<quint64>(neg ? -(value + 1) : value) + (neg ? 1u : 0u));
    const int frac = -scale;
    while (digits.size() <= frac) digits.prepend(QLatin1Char('0'));
    digits.insert(digits.size() - frac, QLatin1Char('.'));
    return neg ? QLatin1Char('-') + digits : digits;
}

// The code page of a Firebird character set name ("WIN1251" -> "windows-1251").
QString CodePageOfCharset(const QString& charset)
{
    const QString c = charset.trimmed().toUpper();
    if (c.startsWith(QLatin1String("WIN"))) return QStringLiteral("windows-") + c.mid(3);
    if (c.startsWith(QLatin1String("DOS"))) return c.mid(3);
    if (c.startsWith(QLatin1String("ISO8859_"))) return QStringLiteral("ISO-8859-") + c.mid(8);
    if (c == QLatin1String("KOI8R")) return QStringLiteral("KOI8-R");
    if (c == QLatin1String("KOI8U")) return QStringLiteral("KOI8-U");
    if (c == QLatin1String("UTF8") || c == QLatin1String("UNICODE_FSS")) return QStringLiteral("UTF-8");
    return c;
}

// Text of a character column as the program holds it: UTF-8. The bytes of a
// NONE column are read in the code page the connection names, else kept
// when they are UTF-8 and read as Latin-1 when not.
QByteArray TextBytes(const char* data, int len, int charset, const QString& noneCodePage)
{
    QByteArray b(data, len);
    if (charset == 0 && !noneCodePage.isEmpty()) return codepage::Decode(b, noneCodePage).toUtf8();
    if (charset == 0) {
        auto toUtf16 = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString s = toUtf16(b);
        if (toUtf16.hasError()) return QString::fromLatin1(b).toUtf8();
    }
    return b;
}

// The name the client library attaches: a file of this machine named as
// "localhost:path" is opened by the embedded engine rather than through a
// server that may not run (a local server is still reached as
// "localhost/3050:path" or "127.0.0.1:path"); any other "host:path" goes to
// its server.
QString AttachName(const QString& database)
{
    const QString d = database.trimmed();
    const qsizetype colon = d.indexOf(QLatin1Char(':'));
    if (colon > 1) {
        const QString host = d.left(colon);
        const QString rest = d.mid(colon + 1);
        if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 && !rest.isEmpty()) return rest;
    }
    return d;
}

class TFirebirdConnection : public TEngineConnection {
public:
    TFirebirdConnection(const TFirebirdParams& p, const QString& cs, const QString& driver)
        : api_(Api()), cs_(cs), driver_(driver), lockTimeout_(p.lockTimeoutSeconds > 0 ? p.lockTimeoutSeconds : 60)
    {
        if (!p.charset.trimmed().isEmpty()) {
            noneCodePage_ = CodePageOfCharset(p.charset);
            if (!codepage::IsKnown(noneCodePage_))
                throw EDatabaseError(QStringLiteral("The character set \"%1\" is not known").arg(p.charset.trimmed()));
        }
        QByteArray dpb;
        dpb.append(char(isc_dpb_version1));
        auto add = [&](char tag, const QByteArray& value) {
            if (value.size() > 255) throw EDatabaseError(QStringLiteral("A login value is longer than 255 bytes"));
            dpb.append(tag);
            dpb.append(char(value.size()));
            dpb.append(value);
        };
        QString user = p.user.trimmed();
        if (user.isEmpty()) user = qEnvironmentVariable("ISC_USER", QStringLiteral("SYSDBA"));
        add(isc_dpb_user_name, user.toUtf8());
        if (!p.password.isEmpty()) add(isc_dpb_password, p.password.toUtf8());
        if (!p.role.trimmed().isEmpty()) add(isc_dpb_sql_role_name, p.role.trimmed().toUtf8());
        add(isc_dpb_lc_ctype, QByteArrayLiteral("UTF8"));
        if (p.timeoutSeconds > 0) {
            dpb.append(char(isc_dpb_connect_timeout));
            dpb.append(char(4));
            const int32_t t = p.timeoutSeconds;
            for (int i = 0; i < 4; ++i) dpb.append(char((t >> (8 * i)) & 0xFF));
        }
        const QByteArray name = QFile::encodeName(AttachName(p.database));
        ISC_STATUS_ARRAY st;
        if (api_.attach(st, 0, name.constData(), &db_, short(dpb.size()), dpb.constData())) {
            db_ = 0;
            throw EDatabaseError(StatusText(st));
        }
    }

    ~TFirebirdConnection() override
    {
        if (g_engineShutDown) return;
        ISC_STATUS_ARRAY st;
        if (tr_) api_.rollback(st, &tr_);
        if (db_) api_.detach(st, &db_);
    }

    QString CompletedConnectionString() const override { return cs_; }
    QString DriverDescription() const override { return driver_; }
    QString IdentifierQuote() const override { return QStringLiteral("\""); }

    int Execute(const QString& sql, const std::vector<TBoundParam>& params) override
    {
        TStatement s(*this);
        const int type = s.Prepare(sql);
        return ExecutePrepared(s, type, sql, params);
    }

    void Query(const QString& sql, const std::vector<TBoundParam>& params, TFieldDefs& defs, TRowStore& store) override
    {
        auto cursor = std::make_unique<TFbCursor>(*this);
        const int type = cursor->Statement().Prepare(sql);
        // A failure after the first rows ends the reading of the whole result.
        if (auto rest = OpenRows(std::move(cursor), type, params, defs, store, INT64_MAX)) rest->Fetch(store, 0);
    }

    std::unique_ptr<TRowSource> OpenCursor(const QString& sql, const std::vector<TBoundParam>& params,
                                           TFieldDefs& defs, TRowStore& store, int64_t firstRows) override
    {
        auto cursor = std::make_unique<TFbCursor>(*this);
        const int type = cursor->Statement().Prepare(sql);
        return OpenRows(std::move(cursor), type, params, defs, store, firstRows);
    }

    // The statement tells by its description whether it returns rows.
    bool QueryOrExecute(const QString& sql, const std::vector<TBoundParam>& params, TFieldDefs& defs,
                        TRowStore& store, int* rowsAffected) override
    {
        std::unique_ptr<TRowSource> rest;
        const bool rows = OpenCursorOrExecute(sql, params, defs, store, INT64_MAX, rowsAffected, &rest);
        if (rest) rest->Fetch(store, 0);  // the failure that ended the reading
        return rows;
    }

    bool OpenCursorOrExecute(const QString& sql, const std::vector<TBoundParam>& params, TFieldDefs& defs,
                             TRowStore& store, int64_t firstRows, int* rowsAffected,
                             std::unique_ptr<TRowSource>* rest) override
    {
        rest->reset();
        auto cursor = std::make_unique<TFbCursor>(*this);
        const int type = cursor->Statement().Prepare(sql);
        if (!ReturnsRows(cursor->Statement(), type)) {
            const int n = ExecutePrepared(cursor->Statement(), type, sql, params);
            if (rowsAffected) *rowsAffected = n;
            return false;
        }
        *rest = OpenRows(std::move(cursor), type, params, defs, store, firstRows);
        return true;
    }

private:
    class TStatement;
    class TFbCursor;

    static bool ReturnsRows(TStatement& s, int type)
    {
        return s.HasOutput() && type != isc_info_sql_stmt_start_trans && type != isc_info_sql_stmt_commit &&
               type != isc_info_sql_stmt_rollback;
    }

    // Runs a prepared statement that returns no rows (or whose rows are not
    // kept); the rows affected.
    int ExecutePrepared(TStatement& s, int type, const QString& sql, const std::vector<TBoundParam>& params)
    {
        if (type == isc_info_sql_stmt_start_trans) {
            // SET TRANSACTION: the script's own transaction from here on.
            s.Close();
            EndTransaction(true);
            const QByteArray text = sql.toUtf8();
            ISC_STATUS_ARRAY st;
            if (api_.executeImmediate(st, &db_, &tr_, 0, text.constData(), SQL_DIALECT_V6, nullptr))
                throw EDatabaseError(StatusText(st));
            explicit_ = true;
            return 0;
        }
        if (type == isc_info_sql_stmt_commit || type == isc_info_sql_stmt_rollback) {
            s.Close();
            explicit_ = false;
            EndTransaction(type == isc_info_sql_stmt_commit);
            return 0;
        }
        try {
            s.BindParams(params);
            s.Run(type == isc_info_sql_stmt_exec_procedure && s.HasOutput());
            int rows = s.RowsAffected(type);
            if (s.HasOutput() && type == isc_info_sql_stmt_select) {
                while (s.FetchRow()) {
                }
            }
            s.Close();
            Done(true);
            return rows;
        } catch (...) {
            s.Close();
            Done(false);
            throw;
        }
    }

    // Runs a prepared statement that returns rows: describes its columns,
    // reads its first `firstRows` rows into the store and gives the cursor
    // when rows are left.
    std::unique_ptr<TRowSource> OpenRows(std::unique_ptr<TFbCursor> cursor, int type,
                                         const std::vector<TBoundParam>& params, TFieldDefs& defs, TRowStore& store,
                                         int64_t firstRows)
    {
        TStatement& s = cursor->Statement();
        if (!ReturnsRows(s, type)) {
            s.Close();
            Done(false);
            throw EDatabaseError(QStringLiteral("CommandText does not return a result set"));
        }
        cursor->TakeTransaction();
        try {
            s.BindParams(params);
            s.DescribeColumns(defs);
            std::vector<TRowStore::TKind> kinds;
            for (int c = 0; c < defs.Count(); ++c) kinds.push_back(StorageKindOf(defs[c]->DataType()));
            store.Reset(kinds);
            s.Run(type == isc_info_sql_stmt_exec_procedure);
        } catch (...) {
            cursor->Finish(false);
            throw;
        }
        if (type == isc_info_sql_stmt_exec_procedure) {
            // EXECUTE PROCEDURE gives its one row with the execution.
            try {
                s.AppendRow(store);
            } catch (...) {
                store.DropUnfinishedRows();
                cursor->Finish(false);
                throw;
            }
            s.NoteCuts(store);
            cursor->Finish(true);
            return nullptr;
        }
        try {
            cursor->Fetch(store, firstRows);
        } catch (...) {
            // The rows before a failure in the first block are handed over
            // with it; the failure comes with the next block.
            if (store.RowCount() == 0) throw;
            return std::make_unique<TFailedRowSource>(std::current_exception());
        }
        if (cursor->Done()) return nullptr;
        return cursor;
    }

public:
    QStringList TableNames(bool systemTables) override
    {
        TFieldDefs defs;
        TRowStore store;
        QString sql = QStringLiteral("select trim(rdb$relation_name) from rdb$relations");
        if (!systemTables) sql += QStringLiteral(" where coalesce(rdb$system_flag, 0) = 0");
        sql += QStringLiteral(" order by 1");
        Query(sql, {}, defs, store);
        QStringList names;
        for (int64_t r = 0; r < store.RowCount(); ++r) {
            if (store.IsNull(0, r)) continue;
            std::string_view b = store.Bytes(0, r);
            names << QString::fromUtf8(b.data(), qsizetype(b.size()));
        }
        return names;
    }

private:
    // A statement with its buffers; freed when it goes out of scope.
    class TStatement {
    public:
        explicit TStatement(TFirebirdConnection& c) : c_(c), tr_(&c.tr_), out_(1), in_(1) {}
        // The transaction the statement runs and reads in from now on.
        void UseTransaction(isc_tr_handle* tr) { tr_ = tr; }
        ~TStatement()
        {
            if (h_ && !g_engineShutDown) {
                ISC_STATUS_ARRAY st;
                c_.api_.freeStatement(st, &h_, DSQL_drop);
            }
        }

        // Prepares the text; the statement type (isc_info_sql_stmt_*).
        int Prepare(const QString& sql)
        {
            const TFbApi& api = c_.api_;
            c_.Begin();
            ISC_STATUS_ARRAY st;
            if (api.allocate(st, &c_.db_, &h_)) Fail(st);
            const QByteArray text = sql.toUtf8();
            if (text.size() > 0xFFFF * 16) throw EDatabaseError(QStringLiteral("The statement is too long"));
            if (api.prepare(st, tr_, &h_, 0, text.constData(), SQL_DIALECT_V6, out_.da())) Fail(st);
            if (out_.Count() > out_.da()->sqln) {
                out_.Resize(out_.Count());
                if (api.describe(st, &h_, SQLDA_VERSION1, out_.da())) Fail(st);
            }
            if (api.describeBind(st, &h_, SQLDA_VERSION1, in_.da())) Fail(st);
            if (in_.Count() > in_.da()->sqln) {
                in_.Resize(in_.Count());
                if (api.describeBind(st, &h_, SQLDA_VERSION1, in_.da())) Fail(st);
            }
            const char item = isc_info_sql_stmt_type;
            char buf[16] = {};
            if (api.sqlInfo(st, &h_, 1, &item, sizeof buf, buf)) Fail(st);
            if (buf[0] != isc_info_sql_stmt_type) return 0;
            const short len = short(api.vaxInteger(buf + 1, 2));
            return int(api.vaxInteger(buf + 3, len));
        }

        bool HasOutput() { return out_.Count() > 0; }

        void BindParams(const std::vector<TBoundParam>& params)
        {
            const int n = in_.Count();
            if (n > int(params.size()))
                throw EDatabaseError(QStringLiteral("The statement has %1 parameters but %2 values were given")
                                         .arg(n)
                                         .arg(params.size()));
            inData_.assign(size_t(n), QByteArray());
            inNull_.assign(size_t(n), 0);
            for (int i = 0; i < n; ++i) {
                XSQLVAR& v = in_.Var(i);
                const QVariant& value = params[size_t(i)].value;
                const int describedType = v.sqltype & ~1;
                const bool noneText = (describedType == SQL_TEXT || describedType == SQL_VARYING) &&
                                      (v.sqlsubtype & 0xFF) == 0 && !c_.noneCodePage_.isEmpty();
                QByteArray& data = inData_[size_t(i)];
                v.sqlind = &inNull_[size_t(i)];
                v.sqltype = short(v.sqltype | 1);
                if (value.isNull() || !value.isValid()) {
                    inNull_[size_t(i)] = -1;
                    data.fill('\0', std::max<int>(v.sqllen, 8));
                    v.sqldata = data.data();
                    continue;
                }
                const int base = v.sqltype & ~1;
                if (base == SQL_BLOB) {
                    const QByteArray bytes = value.typeId() == QMetaType::QByteArray ? value.toByteArray()
                                                                                     : value.toString().toUtf8();
                    ISC_QUAD id = CreateBlob(bytes);
                    data = QByteArray(reinterpret_cast<const char*>(&id), sizeof id);
                    v.sqldata = data.data();
                    continue;
                }
                switch (value.typeId()) {
                case QMetaType::Bool:
                    v.sqltype = SQL_BOOLEAN | 1;
                    v.sqllen = 1;
                    data = QByteArray(1, value.toBool() ? 1 : 0);
                    break;
                case QMetaType::Int:
                case QMetaType::UInt:
                case QMetaType::Long:
                case QMetaType::LongLong:
                case QMetaType::Short:
                case QMetaType::UShort: {
                    const int64_t x = value.toLongLong();
                    v.sqltype = SQL_INT64 | 1;
                    v.sqlscale = 0;
                    v.sqllen = 8;
                    data = QByteArray(reinterpret_cast<const char*>(&x), 8);
                    break;
                }
                case QMetaType::Double:
                case QMetaType::Float: {
                    const double x = value.toDouble();
                    v.sqltype = SQL_DOUBLE | 1;
                    v.sqlscale = 0;
                    v.sqllen = 8;
                    data = QByteArray(reinterpret_cast<const char*>(&x), 8);
                    break;
                }
                case QMetaType::QDate: {
                    const ISC_DATE d = ISC_DATE(value.toDate().toJulianDay() - kIscDateJulian);
                    v.sqltype = SQL_TYPE_DATE | 1;
                    v.sqllen = sizeof d;
                    data = QByteArray(reinterpret_cast<const char*>(&d), sizeof d);
                    break;
                }
                case QMetaType::QTime: {
                    const ISC_TIME t = ISC_TIME(value.toTime().msecsSinceStartOfDay()) * 10;
                    v.sqltype = SQL_TYPE_TIME | 1;
                    v.sqllen = sizeof t;
                    data = QByteArray(reinterpret_cast<const char*>(&t), sizeof t);
                    break;
                }
                case QMetaType::QDateTime: {
                    const QDateTime dt = value.toDateTime();
                    ISC_TIMESTAMP ts;
                    ts.timestamp_date = ISC_DATE(dt.date().toJulianDay() - kIscDateJulian);
                    ts.timestamp_time = ISC_TIME(dt.time().msecsSinceStartOfDay()) * 10;
                    v.sqltype = SQL_TIMESTAMP | 1;
                    v.sqllen = sizeof ts;
                    data = QByteArray(reinterpret_cast<const char*>(&ts), sizeof ts);
                    break;
                }
                case QMetaType::QByteArray: {
                    const QByteArray b = value.toByteArray();
                    if (b.size() > 32765) throw EDatabaseError(QStringLiteral("A parameter value is too long"));
                    v.sqltype = SQL_TEXT | 1;
                    v.sqlsubtype = 1;  // OCTETS
                    v.sqllen = short(b.size());
                    data = b;
                    break;
                }
                default: {
                    // Text for a NONE column goes in that column's code page.
                    const QByteArray b = noneText ? codepage::Encode(value.toString(), c_.noneCodePage_)
                                                  : value.toString().toUtf8();
                    if (b.size() > 32765) throw EDatabaseError(QStringLiteral("A parameter value is too long"));
                    v.sqltype = SQL_TEXT | 1;
                    v.sqlsubtype = noneText ? 0 : 4;  // NONE, else UTF8, the connection's
                    v.sqllen = short(b.size());
                    data = b;
                    break;
                }
                }
                if (data.isEmpty()) data.append('\0');
                v.sqldata = data.data();
            }
        }

        void DescribeColumns(TFieldDefs& defs)
        {
            const int n = out_.Count();
            outMem_.clear();
            outNull_.assign(size_t(n), 0);
            cuts_.assign(size_t(n), TCut());
            names_.clear();
            rowNo_ = 0;
            std::vector<size_t> offsets;
            size_t total = 0;
            for (int i = 0; i < n; ++i) {
                XSQLVAR& v = out_.Var(i);
                const int base = v.sqltype & ~1;
                size_t len = size_t(v.sqllen);
                if (base == SQL_VARYING) len += 2;
                total = (total + 7) & ~size_t(7);
                offsets.push_back(total);
                total += std::max<size_t>(len, 1);
                int size = 0, precision = 0;
                TFieldType t = TypeOf(v, &size, &precision);
                QString name = QString::fromUtf8(v.aliasname, v.aliasname_length);
                if (name.isEmpty()) name = QString::fromUtf8(v.sqlname, v.sqlname_length);
                // NOT NULL columns are required, as the ODBC engine reports them.
                defs.Add(name, t, size, !(v.sqltype & 1));
                names_ << name;
                defs[i]->SetPrecision(precision);
                types_.push_back(t);
            }
            outMem_.resize(total + 8);
            for (int i = 0; i < n; ++i) {
                XSQLVAR& v = out_.Var(i);
                v.sqldata = outMem_.data() + offsets[size_t(i)];
                v.sqlind = &outNull_[size_t(i)];
            }
        }

        // Runs the statement; `singleRow` for EXECUTE PROCEDURE, whose one
        // row comes back with the execution itself.
        void Run(bool singleRow = false)
        {
            ISC_STATUS_ARRAY st;
            XSQLDA* in = in_.Count() > 0 ? in_.da() : nullptr;
            if (singleRow) {
                if (outMem_.empty()) DescribeScratch();
                if (c_.api_.execute2(st, tr_, &h_, SQLDA_VERSION1, in, out_.da())) Fail(st);
            } else if (c_.api_.execute(st, tr_, &h_, SQLDA_VERSION1, in)) {
                Fail(st);
            }
        }

        bool FetchRow()
        {
            ISC_STATUS_ARRAY st;
            XSQLDA* out = outMem_.empty() ? nullptr : out_.da();
            if (!out) {
                // Rows of a statement run for its side effects are not kept.
                DescribeScratch();
                out = out_.da();
            }
            const ISC_STATUS rc = c_.api_.fetch(st, &h_, SQLDA_VERSION1, out);
            if (rc == 100) return false;
            if (rc) Fail(st);
            return true;
        }

        void AppendRow(TRowStore& store)
        {
            ++rowNo_;
            for (int c = 0; c < out_.Count(); ++c) AppendCell(c, store);
            store.FinishRows(1);
        }

        // Says, once for each column, which times lost their ten-thousandths
        // of a second, with the first value as isql-fb shows it; the counts
        // start again.
        void NoteCuts(TRowStore& store)
        {
            for (size_t c = 0; c < cuts_.size(); ++c) {
                TCut& cut = cuts_[c];
                if (cut.count == 0) continue;
                const QString name = qsizetype(c) < names_.size() ? names_[qsizetype(c)] : QString::number(c + 1);
                QString line = QStringLiteral("Row %1, column %2: %3 was cut to milliseconds (the last digit of "
                                              "its fraction of a second was dropped)")
                                   .arg(cut.first)
                                   .arg(name, cut.firstText);
                if (cut.count == 2)
                    line += QStringLiteral("; so was 1 more value of this column, in row %1").arg(cut.last);
                else if (cut.count > 2)
                    line += QStringLiteral("; so were %1 more values of this column, the last in row %2")
                                .arg(cut.count - 1)
                                .arg(cut.last);
                store.Notes() << line;
                cut = TCut();
            }
        }

        int RowsAffected(int type)
        {
            const char item = isc_info_sql_records;
            char buf[64] = {};
            ISC_STATUS_ARRAY st;
            if (c_.api_.sqlInfo(st, &h_, 1, &item, sizeof buf, buf)) return -1;
            if (buf[0] != isc_info_sql_records) return -1;
            const TFbApi& api = c_.api_;
            int total = 0;
            const char* p = buf + 3;
            while (p < buf + sizeof buf && *p != isc_info_end) {
                const char code = *p++;
                const short len = short(api.vaxInteger(p, 2));
                p += 2;
                const int count = int(api.vaxInteger(p, len));
                p += len;
                if (code == isc_info_req_insert_count || code == isc_info_req_update_count ||
                    code == isc_info_req_delete_count)
                    total += count;
            }
            if (type == isc_info_sql_stmt_ddl || type == isc_info_sql_stmt_select) return -1;
            return total;
        }

        void Close()
        {
            if (!h_) return;
            ISC_STATUS_ARRAY st;
            c_.api_.freeStatement(st, &h_, DSQL_drop);
            h_ = 0;
        }

    private:
        [[noreturn]] static void Fail(const ISC_STATUS* st) { throw EDatabaseError(StatusText(st)); }

        void DescribeScratch()
        {
            TFieldDefs scratch;
            DescribeColumns(scratch);
        }

        static TFieldType TypeOf(const XSQLVAR& v, int* size, int* precision)
        {
            *size = 0;
            *precision = 0;
            const int base = v.sqltype & ~1;
            const int charset = v.sqlsubtype & 0xFF;
            switch (base) {
            case SQL_SHORT:
            case SQL_LONG:
            case SQL_INT64:
                if (v.sqlscale < 0) {
                    *size = -v.sqlscale;
                    *precision = base == SQL_SHORT ? 4 : base == SQL_LONG ? 9 : 18;
                    return ftBCD;
                }
                return base == SQL_SHORT ? ftSmallint : base == SQL_LONG ? ftInteger : ftLargeint;
            case SQL_FLOAT:
            case SQL_DOUBLE:
            case SQL_D_FLOAT:
                return ftFloat;
            case SQL_TYPE_DATE: return ftDate;
            case SQL_TYPE_TIME: return ftTime;
            case SQL_TIMESTAMP: return ftDateTime;
            case SQL_BOOLEAN: return ftBoolean;
            case SQL_BLOB: return v.sqlsubtype == 1 ? ftMemo : ftBlob;
            case SQL_TEXT:
                if (charset == 1) {
                    *size = v.sqllen;
                    return ftBytes;
                }
                *size = std::max(1, v.sqllen / BytesPerChar(charset));
                return ftString;
            case SQL_VARYING:
                if (charset == 1) {
                    *size = v.sqllen;
                    return ftVarBytes;
                }
                *size = std::max(1, v.sqllen / BytesPerChar(charset));
                return ftString;
            case SQL_NULL:
                *size = 1;
                return ftString;
            default:
                // Arrays: their text says so; the elements are not read.
                *size = 20;
                return ftString;
            }
        }

        void AppendCell(int c, TRowStore& store)
        {
            XSQLVAR& v = out_.Var(c);
            if ((v.sqltype & 1) && *v.sqlind < 0) return store.AddNull(c);
            const int base = v.sqltype & ~1;
            const char* d = v.sqldata;
            const TFieldType type = types_[size_t(c)];
            switch (base) {
            case SQL_SHORT:
            case SQL_LONG:
            case SQL_INT64: {
                int64_t x = base == SQL_SHORT ? *reinterpret_cast<const int16_t*>(d)
                            : base == SQL_LONG ? *reinterpret_cast<const int32_t*>(d)
                                               : *reinterpret_cast<const int64_t*>(d);
                if (type == ftBCD) {
                    const QByteArray t = DecimalText(x, v.sqlscale).toLatin1();
                    return store.AddBytes(c, t.constData(), size_t(t.size()));
                }
                return store.AddInt(c, x);
            }
            case SQL_FLOAT: return store.AddReal(c, FloatAsShortest(*reinterpret_cast<const float*>(d)));
            case SQL_DOUBLE:
            case SQL_D_FLOAT: return store.AddReal(c, *reinterpret_cast<const double*>(d));
            case SQL_TYPE_DATE:
                return store.AddInt(c, (int64_t(*reinterpret_cast<const ISC_DATE*>(d)) + kIscDateJulian) * kMsPerDay);
            case SQL_TYPE_TIME: {
                const ISC_TIME t = *reinterpret_cast<const ISC_TIME*>(d);
                if (t % 10) Cut(c, TimeText(t));
                return store.AddInt(c, int64_t(t / 10));
            }
            case SQL_TIMESTAMP: {
                const auto* ts = reinterpret_cast<const ISC_TIMESTAMP*>(d);
                const int64_t day = int64_t(ts->timestamp_date) + kIscDateJulian;
                if (ts->timestamp_time % 10)
                    Cut(c, QDate::fromJulianDay(day).toString(QStringLiteral("yyyy-MM-dd ")) + TimeText(ts->timestamp_time));
                return store.AddInt(c, day * kMsPerDay + int64_t(ts->timestamp_time / 10));
            }
            case SQL_BOOLEAN: return store.AddInt(c, *d ? 1 : 0);
            case SQL_BLOB: {
                QByteArray b = ReadBlob(*reinterpret_cast<const ISC_QUAD*>(d));
                // A text blob of the character set NONE (its set is in sqlscale).
                if (v.sqlsubtype == 1 && (v.sqlscale & 0xFF) == 0) b = TextBytes(b.constData(), int(b.size()), 0, c_.noneCodePage_);
                return store.AddBytes(c, b.constData(), size_t(b.size()));
            }
            case SQL_TEXT: {
                const int charset = v.sqlsubtype & 0xFF;
                if (charset == 1) return store.AddBytes(c, d, size_t(v.sqllen));
                QByteArray b = TextBytes(d, v.sqllen, charset, c_.noneCodePage_);
                // The engine pads CHAR(n) to its length in bytes; n characters are the value.
                const int chars = std::max(1, v.sqllen / BytesPerChar(charset));
                if (BytesPerChar(charset) > 1) {
                    // Characters, not UTF-16 units: "\U0001F600" is one of
                    // the n (isql-fb pads it as one).
                    qsizetype count = 0;
                    for (char ch : std::as_const(b)) count += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
                    qsizetype cut = b.size();
                    while (count > chars && cut > 0 && b[cut - 1] == ' ') {
                        --cut;
                        --count;
                    }
                    b.truncate(cut);
                }
                return store.AddBytes(c, b.constData(), size_t(b.size()));
            }
            case SQL_VARYING: {
                const int len = *reinterpret_cast<const uint16_t*>(d);
                const int charset = v.sqlsubtype & 0xFF;
                if (charset == 1) return store.AddBytes(c, d + 2, size_t(len));
                const QByteArray b = TextBytes(d + 2, len, charset, c_.noneCodePage_);
                return store.AddBytes(c, b.constData(), size_t(b.size()));
            }
            case SQL_NULL: return store.AddNull(c);
            default: {
                static const QByteArray text = QByteArrayLiteral("(ARRAY)");
                return store.AddBytes(c, text.constData(), size_t(text.size()));
            }
            }
        }

        // Times of the engine, in ten-thousandths of a second, as isql-fb
        // shows them ("23:59:59.9999").
        static QString TimeText(ISC_TIME t)
        {
            const unsigned fraction = t % 10000, seconds = t / 10000;
            return QStringLiteral("%1:%2:%3.%4")
                .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                .arg(fraction, 4, 10, QLatin1Char('0'));
        }

        void Cut(int c, const QString& text)
        {
            TCut& cut = cuts_[size_t(c)];
            if (cut.count++ == 0) {
                cut.first = rowNo_;
                cut.firstText = text;
            }
            cut.last = rowNo_;
        }

        // The double nearest to the float's shortest digits: written as the
        // shortest text of a double, it has the float's own digits ("0.1",
        // and 1772052700 for the float 1772052736, whose shortest text is
        // 1.7720527e+09).
        static double FloatAsShortest(float f)
        {
            if (!std::isfinite(f)) return double(f);
            char buf[32];
            const auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
            double v = double(f);
            std::from_chars(buf, r.ptr, v);
            return v;
        }

        QByteArray ReadBlob(ISC_QUAD id)
        {
            const TFbApi& api = c_.api_;
            ISC_STATUS_ARRAY st;
            isc_blob_handle blob = 0;
            if (api.openBlob(st, &c_.db_, tr_, &blob, &id, 0, nullptr)) Fail(st);
            QByteArray out;
            char buf[32768];
            for (;;) {
                unsigned short got = 0;
                const ISC_STATUS rc = api.getSegment(st, &blob, &got, sizeof buf, buf);
                if (rc == 0 || st[1] == isc_segment) {
                    out.append(buf, got);
                    continue;
                }
                if (st[1] == isc_segstr_eof) break;
                ISC_STATUS_ARRAY st2;
                api.closeBlob(st2, &blob);
                Fail(st);
            }
            api.closeBlob(st, &blob);
            return out;
        }

        ISC_QUAD CreateBlob(const QByteArray& bytes)
        {
            const TFbApi& api = c_.api_;
            ISC_STATUS_ARRAY st;
            isc_blob_handle blob = 0;
            ISC_QUAD id{};
            if (api.createBlob(st, &c_.db_, tr_, &blob, &id, 0, nullptr)) Fail(st);
            for (qsizetype pos = 0; pos < bytes.size(); pos += 32768) {
                const unsigned short n = static_cast<unsigned short>(std::min<qsizetype>(32768, bytes.size() - pos));
                if (api.putSegment(st, &blob, n, bytes.constData() + pos)) {
                    ISC_STATUS_ARRAY st2;
                    api.closeBlob(st2, &blob);
                    Fail(st);
                }
            }
            if (api.closeBlob(st, &blob)) Fail(st);
            return id;
        }

        TFirebirdConnection& c_;
        isc_tr_handle* tr_;
        isc_stmt_handle h_ = 0;
        TSqlda out_, in_;
        std::vector<char> outMem_;
        std::vector<ISC_SHORT> outNull_;
        std::vector<QByteArray> inData_;
        std::vector<ISC_SHORT> inNull_;
        std::vector<TFieldType> types_;
        // Times of a column whose last digit was cut: how many, the first
        // row and the last, the first value's text.
        struct TCut {
            int64_t count = 0;
            int64_t first = 0;
            int64_t last = 0;
            QString firstText;
        };
        std::vector<TCut> cuts_;
        QStringList names_;  // the column names (for notes)
        int64_t rowNo_ = 0;  // the rows read, the one being read among them
    };

    // The rows of a statement that stays open between blocks. Unless the
    // script's own transaction holds it, the statement runs in a transaction
    // of its own, so that other statements of the connection (each in a
    // transaction of theirs) neither end it nor are ended by it; that
    // transaction is committed once the last row is read, or when the
    // cursor is given up before, and rolled back when reading fails.
    class TFbCursor : public TRowSource {
    public:
        explicit TFbCursor(TFirebirdConnection& c) : c_(c), s_(c) {}
        ~TFbCursor() override
        {
            if (g_engineShutDown) return;
            try {
                Finish(true);
            } catch (...) {
            }
        }
        TStatement& Statement() { return s_; }
        bool Done() const { return done_; }

        // Takes the transaction the statement was prepared in, unless the
        // script started it.
        void TakeTransaction()
        {
            if (c_.explicit_) return;
            own_ = c_.tr_;
            c_.tr_ = 0;
            owns_ = true;
            s_.UseTransaction(&own_);
        }

        void Fetch(TRowStore& store, int64_t maxRows) override
        {
            if (done_) return;
            try {
                for (int64_t n = 0; !store.BlockEnds(n, maxRows); ++n) {
                    if (!s_.FetchRow()) {
                        s_.NoteCuts(store);
                        Finish(true);
                        return;
                    }
                    s_.AppendRow(store);
                }
            } catch (...) {
                // The rows read before the failure stay in the store.
                store.DropUnfinishedRows();
                s_.NoteCuts(store);
                try {
                    Finish(false);
                } catch (...) {
                }
                throw;
            }
        }

        // The statement ends, and with it the transaction it took.
        void Finish(bool ok)
        {
            if (done_) return;
            done_ = true;
            s_.Close();
            if (!owns_) {
                c_.Done(ok);
                return;
            }
            owns_ = false;
            if (!own_) return;
            ISC_STATUS_ARRAY st;
            if (ok && c_.api_.commit(st, &own_) == 0) return;
            const QString why = ok ? StatusText(st) : QString();
            ISC_STATUS_ARRAY st2;
            if (own_) c_.api_.rollback(st2, &own_);
            own_ = 0;
            if (ok) throw EDatabaseError(why);
        }

    private:
        TFirebirdConnection& c_;
        TStatement s_;
        isc_tr_handle own_ = 0;
        bool owns_ = false;
        bool done_ = false;
    };

    // Makes sure a transaction is running.
    void Begin()
    {
        if (tr_) return;
        // A statement waits for a row another transaction holds at most the
        // lock time-out, then fails with the engine's "lock time-out" text.
        const int32_t wait = lockTimeout_;
        const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                            isc_tpb_wait, isc_tpb_lock_timeout, 4, char(wait & 0xFF), char((wait >> 8) & 0xFF),
                            char((wait >> 16) & 0xFF), char((wait >> 24) & 0xFF)};
        // One database of the transaction, as isc_start_multiple reads it.
        struct TTeb {
            isc_db_handle* db;
            long tpbLength;
            const char* tpb;
        } teb{&db_, long(sizeof tpb), tpb};
        ISC_STATUS_ARRAY st;
        if (api_.startMultiple(st, &tr_, 1, &teb)) throw EDatabaseError(StatusText(st));
    }

    void EndTransaction(bool commit)
    {
        if (!tr_) return;
        ISC_STATUS_ARRAY st;
        if (commit) {
            if (api_.commit(st, &tr_)) {
                ISC_STATUS_ARRAY st2;
                api_.rollback(st2, &tr_);
                tr_ = 0;
                throw EDatabaseError(StatusText(st));
            }
        } else {
            api_.rollback(st, &tr_);
        }
        tr_ = 0;
    }

    // A statement ended: its own transaction ends with it.
    void Done(bool ok)
    {
        if (explicit_) return;
        EndTransaction(ok);
    }

    const TFbApi& api_;
    QString cs_, driver_;
    isc_db_handle db_ = 0;
    isc_tr_handle tr_ = 0;
    bool explicit_ = false;
    int lockTimeout_;
    QString noneCodePage_;
};

}  // namespace

std::unique_ptr<TEngineConnection> ConnectFirebird(const TFirebirdParams& params, const QString& connectionString,
                                                   const QString& driverDescription)
{
    if (params.database.trimmed().isEmpty()) throw EDatabaseError(QStringLiteral("No InterBase or Firebird database is named"));
    return std::make_unique<TFirebirdConnection>(params, connectionString, driverDescription);
}

bool FirebirdClientAvailable()
{
    try {
        Api();
        return true;
    } catch (const EDatabaseError&) {
        return false;
    }
}

}  // namespace dbengine
