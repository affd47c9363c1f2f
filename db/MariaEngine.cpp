// The MariaDB and MySQL engine over MariaDB Connector/C. Statements go to the
// server as the mariadb client sends them (text, one statement at a time, no
// cursor of the client's making); results are read unbuffered
// (mysql_use_result), so a result of any size passes in the memory of one
// block, and every value is the server's text converted here: whole numbers
// and reals by their digits, decimals kept as written, dates and times
// parsed, text and bytes with their lengths (a NUL inside is kept).
//
// A date or time no field holds (a zero date, '2024-00-15', a TIME of
// -12:00:00 or 25:00:00) never becomes another value: in the first block it
// turns its column into the server's text, later it is left empty; either
// way a note names it, so the run says so.
#include "MariaEngine.h"

#include "CivilDate.h"
#include "EngineDataSet.h"
#include "NativeRoute.h"
#include "SarnError.h"

#include <mysql.h>
#include <mysqld_error.h>

#include <QDate>
#include <QDateTime>
#include <QMap>
#include <QTime>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dbengine {
namespace {

constexpr int64_t kMsPerDay = 86400000;
// MariaDB's number for binary data (the "binary" character set).
constexpr unsigned kBinaryCharset = 63;

void InitLibrary()
{
    // Not safe to run on several threads at once, so it is run once here
    // rather than by the first mysql_init of whichever thread comes first.
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Everything a connection is made with, from the items of the string.
struct TMariaParams {
    QByteArray host, user, password, database, socket;
    QByteArray charset = "utf8mb4";
    QByteArray initStatement;
    QByteArray sslKey, sslCert, sslCa, sslCaPath, sslCipher, sslCrl, sslCrlPath;
    QByteArray tlsVersion, tlsPeerFp, tlsPeerFpList, serverKey, pluginDir, defaultAuth;
    bool sslVerify = false, forceTls = false, compress = false, useMyCnf = false, reconnect = false;
    bool tcp = false;  // TCP even to "localhost", which otherwise means the socket
    bool tryTls = false;  // TLS where the server has it
    unsigned port = 0;
    unsigned connectTimeout = kLoginTimeoutSeconds;
    unsigned readTimeout = 0, writeTimeout = 0;
    unsigned long clientFlags = 0;
    QString driver;
    QString connectionString;
};

const char* OrNull(const QByteArray& b) { return b.isEmpty() ? nullptr : b.constData(); }

// Opens a connection; null with *error set when it fails.
MYSQL* OpenConnection(const TMariaParams& p, unsigned connectTimeout, QString* error)
{
    InitLibrary();
    MYSQL* my = mysql_init(nullptr);
    if (!my) {
        *error = QStringLiteral("The MariaDB client library could not start a connection");
        return nullptr;
    }
    mysql_options(my, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    if (p.readTimeout) mysql_options(my, MYSQL_OPT_READ_TIMEOUT, &p.readTimeout);
    if (p.writeTimeout) mysql_options(my, MYSQL_OPT_WRITE_TIMEOUT, &p.writeTimeout);
    mysql_options(my, MYSQL_SET_CHARSET_NAME, p.charset.constData());
    // A server may ask the client for any file it names; none is sent.
    unsigned localInfile = 0;
    mysql_options(my, MYSQL_OPT_LOCAL_INFILE, &localInfile);
    if (p.useMyCnf) mysql_options(my, MYSQL_READ_DEFAULT_GROUP, "odbc");
    if (!p.initStatement.isEmpty()) mysql_options(my, MYSQL_INIT_COMMAND, p.initStatement.constData());
    if (!p.sslKey.isEmpty()) mysql_options(my, MYSQL_OPT_SSL_KEY, p.sslKey.constData());
    if (!p.sslCert.isEmpty()) mysql_options(my, MYSQL_OPT_SSL_CERT, p.sslCert.constData());
    if (!p.sslCa.isEmpty()) mysql_options(my, MYSQL_OPT_SSL_CA, p.sslCa.constData());
    if (!p.sslCaPath.isEmpty()) mysql_options(my, MYSQL_OPT_SSL_CAPATH, p.sslCaPath.constData());
    if (!p.sslCipher.isEmpty()) mysql_options(my, MYSQL_OPT_SSL_CIPHER, p.sslCipher.constData());
    if (!p.sslCrl.isEmpty()) mysql_options(my, MYSQL_OPT_SSL_CRL, p.sslCrl.constData());
    if (!p.sslCrlPath.isEmpty()) mysql_options(my, MYSQL_OPT_SSL_CRLPATH, p.sslCrlPath.constData());
    if (!p.tlsVersion.isEmpty()) mysql_options(my, MARIADB_OPT_TLS_VERSION, p.tlsVersion.constData());
    if (!p.tlsPeerFp.isEmpty()) mysql_options(my, MARIADB_OPT_TLS_PEER_FP, p.tlsPeerFp.constData());
    if (!p.tlsPeerFpList.isEmpty()) mysql_options(my, MARIADB_OPT_TLS_PEER_FP_LIST, p.tlsPeerFpList.constData());
    if (!p.serverKey.isEmpty()) mysql_options(my, MYSQL_SERVER_PUBLIC_KEY, p.serverKey.constData());
    if (!p.pluginDir.isEmpty()) mysql_options(my, MYSQL_PLUGIN_DIR, p.pluginDir.constData());
    if (!p.defaultAuth.isEmpty()) mysql_options(my, MYSQL_DEFAULT_AUTH, p.defaultAuth.constData());
    if (p.sslVerify) {
        my_bool on = 1;
        mysql_options(my, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
    }
    if (p.forceTls || p.tryTls) {
        my_bool on = 1;
        mysql_options(my, MYSQL_OPT_SSL_ENFORCE, &on);
    }
    if (p.compress) mysql_options(my, MYSQL_OPT_COMPRESS, nullptr);
    if (p.tcp) {
        unsigned protocol = MYSQL_PROTOCOL_TCP;
        mysql_options(my, MYSQL_OPT_PROTOCOL, &protocol);
    }
    if (p.reconnect) {
        my_bool on = 1;
        mysql_options(my, MYSQL_OPT_RECONNECT, &on);
    }
    if (!mysql_real_connect(my, OrNull(p.host), OrNull(p.user), p.password.isNull() ? nullptr : p.password.constData(),
                            OrNull(p.database), p.port, OrNull(p.socket), p.clientFlags)) {
        *error = QString::fromUtf8(mysql_error(my));
        if (error->isEmpty()) *error = QStringLiteral("The connection could not be made");
        mysql_close(my);
        return nullptr;
    }
    // The library goes on in the clear with a server without TLS even when
    // told to insist on it; a connection asked to be encrypted is not used
    // unencrypted.
    if ((p.forceTls || p.sslVerify) && !mysql_get_ssl_cipher(my)) {
        *error = QStringLiteral("TLS/SSL error: TLS is required (FORCETLS or SSLVERIFY), but the server does not support it");
        mysql_close(my);
        return nullptr;
    }
    return my;
}

// One connection attempt; it owns what it touches, so that an attempt the
// user gave up on can go on by itself and close what it got.
struct TConnectAttempt {
    TMariaParams params;
    MYSQL* my = nullptr;
    QString error;
    std::mutex lock;
    bool finished = false;
    bool abandoned = false;
};

// The statement running on connection `threadId` is stopped from a second
// connection, as the mariadb client does on Ctrl-C.
void KillQuery(TMariaParams params, unsigned long threadId)
{
    // The string's statement at login is the session's own, not the
    // killer's (it may write).
    params.initStatement.clear();
    QString error;
    if (MYSQL* my = OpenConnection(params, 10, &error)) {
        const std::string kill = "KILL QUERY " + std::to_string(threadId);
        mysql_real_query(my, kill.data(), kill.size());
        mysql_close(my);
    }
}

bool HoldsSeveralStatements(const QByteArray& text, bool backslashEscapes);

// ------------------------------------------------------------ values

// How a column's text becomes a value of its field.
enum TConv : uint8_t { cvInt, cvText, cvDecimal, cvReal, cvBit1, cvBytes, cvDate, cvTime, cvDateTime };

struct TColumn {
    TConv conv = cvText;
    TFieldType type = ftString;
    QString name;
    // Text sized by its longest value (no bound declared up to 65535).
    bool sizeFromData = false;
    int64_t longest = 0;
    // A date or time column that holds the server's text instead (a value
    // of the first block no field of its type holds).
    bool asText = false;
};

bool Digits(const char* p, size_t n, int* v)
{
    int x = 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        x = x * 10 + (p[i] - '0');
    }
    *v = x;
    return n > 0;
}

// "HH:MM:SS[.ffffff]" of a time of day, to milliseconds; false for what no
// time-of-day field holds: a sign, 24 hours and more, and a fraction finer
// than the millisecond fields hold (such a column is written as the
// server's text, so that no digit is lost).
bool ParseTimeOfDay(const char* p, size_t n, int64_t* ms)
{
    int h = 0, m = 0, s = 0;
    if (n < 8 || p[2] != ':' || p[5] != ':' || !Digits(p, 2, &h) || !Digits(p + 3, 2, &m) || !Digits(p + 6, 2, &s) ||
        h > 23 || m > 59 || s > 59)
        return false;
    int fraction = 0;
    if (n > 8) {
        if (p[8] != '.' || n == 9) return false;
        for (size_t i = 9; i < n; ++i) {
            if (p[i] < '0' || p[i] > '9') return false;
            if (i < 12)
                fraction = fraction * 10 + (p[i] - '0');
            else if (p[i] != '0')
                return false;
        }
        for (size_t digits = n - 9; digits < 3; ++digits) fraction *= 10;
    }
    *ms = ((int64_t(h) * 60 + m) * 60 + s) * 1000 + fraction;
    return true;
}

// The server's text of a date, time or date and time as the field's value;
// false for one no field of the type holds.
bool ParseTemporal(TConv conv, const char* p, size_t n, int64_t* out)
{
    if (conv == cvTime) return ParseTimeOfDay(p, n, out);
    int y = 0, mo = 0, d = 0;
    int64_t julianDay = 0;
    if (n < 10 || p[4] != '-' || p[7] != '-' || !Digits(p, 4, &y) || !Digits(p + 5, 2, &mo) || !Digits(p + 8, 2, &d) ||
        !CivilJulianDay(y, mo, d, &julianDay))
        return false;
    const int64_t day = julianDay * kMsPerDay;
    if (conv == cvDate) {
        if (n != 10) return false;
        *out = day;
        return true;
    }
    int64_t ms = 0;
    if (n < 11 || p[10] != ' ' || !ParseTimeOfDay(p + 11, n - 11, &ms)) return false;
    *out = day + ms;
    return true;
}

QString KindName(TConv conv)
{
    return conv == cvDate ? QStringLiteral("date") : conv == cvTime ? QStringLiteral("time of day") : QStringLiteral("date and time");
}

// UTF-8 characters in a text (bytes that do not continue a character).
int64_t Utf8Length(const char* p, size_t n)
{
    int64_t count = 0;
    for (size_t i = 0; i < n; ++i) count += (static_cast<unsigned char>(p[i]) & 0xC0) != 0x80;
    return count;
}

// The field of a result column.
TColumn DescribeColumn(const MYSQL_FIELD& f, TFieldDef& def)
{
    TColumn col;
    col.name = QString::fromUtf8(f.name, qsizetype(f.name_length));
    const bool isUnsigned = f.flags & UNSIGNED_FLAG;
    int size = 0, precision = 0;
    TFieldType type = ftString;
    TConv conv = cvText;
    auto text = [&](bool isBlob) {
        conv = cvText;
        const MARIADB_CHARSET_INFO* cs = mariadb_get_charset_by_nr(f.charsetnr);
        const unsigned perChar = cs && cs->char_maxlen > 0 ? cs->char_maxlen : 1;
        const uint64_t chars = uint64_t(f.length) / perChar;
        if (!isBlob && chars > 0 && chars <= 8000) {
            type = ftString;
            size = int(chars);
        } else if (chars > 65535) {
            type = ftMemo;
        } else {
            type = ftString;
            col.sizeFromData = true;
        }
    };
    switch (f.type) {
    case MYSQL_TYPE_TINY:
        type = isUnsigned ? ftWord : ftSmallint;
        conv = cvInt;
        break;
    case MYSQL_TYPE_SHORT:
        type = isUnsigned ? ftInteger : ftSmallint;
        conv = cvInt;
        break;
    case MYSQL_TYPE_INT24:
        type = isUnsigned ? ftLargeint : ftInteger;
        conv = cvInt;
        break;
    case MYSQL_TYPE_LONG:
        type = isUnsigned ? ftLargeint : (f.flags & AUTO_INCREMENT_FLAG) ? ftAutoInc : ftInteger;
        conv = cvInt;
        break;
    case MYSQL_TYPE_LONGLONG:
        if (isUnsigned) {
            // Past the range of a 64-bit signed number: its digits.
            type = ftBCD;
            precision = 20;
            conv = cvDecimal;
        } else {
            type = ftLargeint;
            conv = cvInt;
        }
        break;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        type = ftBCD;
        size = int(f.decimals);
        precision = std::max(1, int(f.length) - (f.decimals > 0 ? 1 : 0) - (isUnsigned ? 0 : 1));
        conv = cvDecimal;
        break;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
        type = ftFloat;
        conv = cvReal;
        break;
    case MYSQL_TYPE_BIT:
        if (f.length <= 1) {
            type = ftBoolean;
            conv = cvBit1;
        } else {
            type = ftBytes;
            size = int((f.length + 7) / 8);
            conv = cvBytes;
        }
        break;
    case MYSQL_TYPE_YEAR:
        // The server's four digits: YEAR 0000 stays as the client shows it.
        type = ftString;
        size = 4;
        conv = cvText;
        break;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
        type = ftDate;
        conv = cvDate;
        break;
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2:
        type = ftTime;
        conv = cvTime;
        break;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2:
        type = ftDateTime;
        conv = cvDateTime;
        break;
    case MYSQL_TYPE_NULL:
        type = ftString;
        conv = cvText;
        col.sizeFromData = true;
        break;
    case MYSQL_TYPE_GEOMETRY:
        type = ftBlob;
        conv = cvBytes;
        break;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_JSON:
        if (f.charsetnr == kBinaryCharset) {
            type = ftBlob;
            conv = cvBytes;
        } else {
            text(true);
        }
        break;
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
        if (f.charsetnr == kBinaryCharset && !(f.flags & (ENUM_FLAG | SET_FLAG))) {
            conv = cvBytes;
            if (f.length == 0 || f.length > 8000) {
                type = ftBlob;
            } else {
                type = f.type == MYSQL_TYPE_STRING ? ftBytes : ftVarBytes;
                size = int(f.length);
            }
        } else {
            text(false);
        }
        break;
    default:
        text(false);
        break;
    }
    col.type = type;
    col.conv = conv;
    def.SetName(col.name);
    def.SetDataType(type);
    def.SetSize(size);
    def.SetPrecision(precision);
    def.SetRequired(f.flags & NOT_NULL_FLAG);
    return col;
}

// ------------------------------------------------------------ results

// Copies rows [from, from + n) of one store to the end of another of the
// same columns.
void CopyRows(const TRowStore& src, int64_t from, int64_t n, TRowStore& dst)
{
    for (int64_t r = from; r < from + n; ++r) {
        for (int c = 0; c < src.ColumnCount(); ++c) {
            if (src.IsNull(c, r)) {
                dst.AddNullOf(src, c, r);
                continue;
            }
            switch (src.Kind(c)) {
            case TRowStore::kInt: dst.AddInt(c, src.Int(c, r)); break;
            case TRowStore::kReal: dst.AddReal(c, src.Real(c, r)); break;
            case TRowStore::kBytes: {
                const std::string_view b = src.Bytes(c, r);
                dst.AddBytes(c, b.data(), b.size());
                break;
            }
            }
        }
        dst.FinishRows(1);
    }
}

class TMariaConnection;

// A result being read: its columns and the rows handed over so far.
struct TResult {
    MYSQL_RES* res = nullptr;
    std::vector<TColumn> cols;
    int64_t rowsRead = 0;
    bool done = false;
};

// The rest of a result, read a block at a time while the connection holds
// it. Anything else run on the connection first reads the rest into the
// source's own store (Spill), since a connection reads one result at a time.
class TMariaCursor : public TRowSource {
public:
    TMariaCursor(TMariaConnection* conn, std::unique_ptr<TResult> result);
    ~TMariaCursor() override;
    void Fetch(TRowStore& store, int64_t maxRows) override;
    std::vector<int> DataSizes() const override;
    // Reads every row that is left into the source's own store.
    void Spill();
    // The connection closes first: the statement is stopped and the source
    // has no more rows.
    void Detach();

private:
    TMariaConnection* conn_;
    std::unique_ptr<TResult> result_;
    std::unique_ptr<TRowStore> spilled_;
    int64_t spilledNext_ = 0;
    QStringList spilledNotes_;
    std::exception_ptr spillError_;
};

class TMariaConnection : public TEngineConnection {
public:
    explicit TMariaConnection(const TMariaParams& params) : params_(params)
    {
        auto attempt = std::make_shared<TConnectAttempt>();
        attempt->params = params;
        auto connect = [attempt] {
            QString error;
            MYSQL* my = OpenConnection(attempt->params, attempt->params.connectTimeout, &error);
            std::lock_guard<std::mutex> guard(attempt->lock);
            attempt->finished = true;
            attempt->my = my;
            attempt->error = error;
            if (attempt->abandoned && my) {
                mysql_close(my);
                attempt->my = nullptr;
            }
        };
        auto cancel = [attempt] {
            std::lock_guard<std::mutex> guard(attempt->lock);
            if (attempt->finished) return true;
            attempt->abandoned = true;
            return false;
        };
        // A server that accepted the connection but never answers is left
        // behind after the login time-out.
        RunWaiting(connect, cancel, int(params.connectTimeout) + 1);
        std::lock_guard<std::mutex> guard(attempt->lock);
        if (!attempt->my) throw EDatabaseError(attempt->error.isEmpty() ? QStringLiteral("The connection could not be made") : attempt->error);
        my_ = attempt->my;
        attempt->my = nullptr;
    }

    ~TMariaConnection() override
    {
        if (cursor_) cursor_->Detach();
        if (my_) mysql_close(my_);
    }

    QString CompletedConnectionString() const override { return params_.connectionString; }
    QString DriverDescription() const override { return params_.driver; }
    QString IdentifierQuote() const override { return QStringLiteral("`"); }

    int Execute(const QString& sql, const std::vector<TBoundParam>& params) override
    {
        Settle();
        const QByteArray text = StatementText(sql, params);
        int64_t affected = -1;
        RunWaiting(
            [&] {
                Send(text);
                if (mysql_field_count(my_) > 0) {
                    // Rows nobody asked for are read and dropped.
                    if (MYSQL_RES* res = mysql_use_result(my_)) {
                        while (mysql_fetch_row(res)) {
                        }
                        const bool failed = mysql_errno(my_) != 0;
                        const QString error = ErrorText();
                        mysql_free_result(res);
                        if (failed) throw EDatabaseError(error);
                    }
                }
                affected = int64_t(mysql_affected_rows(my_));
                QString later;
                DrainResults(&later);
                if (!later.isEmpty()) throw EDatabaseError(later);
            },
            Cancel());
        return affected < 0 || affected > INT32_MAX ? -1 : int(affected);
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
        const bool rows = Open(sql, params, defs, store, INT64_MAX, rowsAffected, &rest);
        if (rest) {
            // Every row is read, so only a failure can be left.
            TRowStore scratch;
            rest->Fetch(scratch, 1);
        }
        return rows;
    }

    std::unique_ptr<TRowSource> OpenCursor(const QString& sql, const std::vector<TBoundParam>& params, TFieldDefs& defs,
                                           TRowStore& store, int64_t firstRows) override
    {
        std::unique_ptr<TRowSource> rest;
        if (!Open(sql, params, defs, store, std::max<int64_t>(1, firstRows), nullptr, &rest))
            throw EDatabaseError(QStringLiteral("CommandText does not return a result set"));
        return rest;
    }

    bool OpenCursorOrExecute(const QString& sql, const std::vector<TBoundParam>& params, TFieldDefs& defs,
                             TRowStore& store, int64_t firstRows, int* rowsAffected,
                             std::unique_ptr<TRowSource>* rest) override
    {
        return Open(sql, params, defs, store, std::max<int64_t>(1, firstRows), rowsAffected, rest);
    }

    QStringList TableNames(bool systemTables) override
    {
        TFieldDefs defs;
        TRowStore store;
        Query(QStringLiteral("SHOW FULL TABLES"), {}, defs, store);
        QStringList names;
        for (int64_t r = 0; r < store.RowCount(); ++r) {
            if (store.IsNull(0, r)) continue;
            const std::string_view name = store.Bytes(0, r);
            const std::string_view type = store.ColumnCount() > 1 && !store.IsNull(1, r) ? store.Bytes(1, r) : std::string_view();
            if (systemTables || type == "BASE TABLE" || type == "VIEW")
                names << QString::fromUtf8(name.data(), qsizetype(name.size()));
        }
        return names;
    }

    // Reads up to maxRows rows of the result into the store; the store's
    // notes get what could not be held. Throws the server's error (the rows
    // before it are finished in the store).
    void ReadRows(TResult& rd, TRowStore& store, int64_t maxRows)
    {
        RunWaiting([&] { ReadRowsNow(rd, store, maxRows, nullptr); }, Cancel());
    }

    // Stops the statement running on the connection, and waits until the
    // server was told.
    void StopStatement() { KillQuery(params_, mysql_thread_id(my_)); }

    void Release(TMariaCursor* cursor)
    {
        if (cursor_ == cursor) cursor_ = nullptr;
    }

    // Ends a result: what is left of it is read and dropped, and so are the
    // further results a CALL leaves; `notes` (when given) says how many of
    // those had rows to show.
    void Finish(TResult& rd, QStringList* notes)
    {
        if (rd.res) {
            mysql_free_result(rd.res);
            rd.res = nullptr;
        }
        rd.done = true;
        QString error;
        const int dropped = DrainResults(&error);
        if (dropped > 0 && notes)
            *notes << QStringLiteral("The statement gave %1 more result set(s) after the first, which were not exported").arg(dropped);
        if (!error.isEmpty() && notes) *notes << QStringLiteral("The statement failed after its first result set: %1").arg(error);
    }

private:
    friend class TMariaCursor;

    QString ErrorText() const
    {
        const QString text = QString::fromUtf8(mysql_error(my_));
        return text.isEmpty() ? QStringLiteral("The statement failed") : text;
    }

    void Send(const QByteArray& text)
    {
        if (mysql_real_query(my_, text.constData(), static_cast<unsigned long>(text.size())) == 0) return;
        QString error = ErrorText();
        if (mysql_errno(my_) == ER_PARSE_ERROR && !(params_.clientFlags & CLIENT_MULTI_STATEMENTS) &&
            HoldsSeveralStatements(text, !(my_->server_status & SERVER_STATUS_NO_BACKSLASH_ESCAPES)))
            error += QStringLiteral("\r\nThe text holds more than one statement, and the server takes one at a time; "
                                    "none of them ran.");
        throw EDatabaseError(error);
    }

    // Reads the results left after the first (a CALL's, or those of the
    // further statements of a text); the number of them that had columns.
    // A failure of a later part ends the walk and goes to *error.
    int DrainResults(QString* error = nullptr)
    {
        int withColumns = 0;
        while (mysql_more_results(my_)) {
            if (mysql_next_result(my_) > 0) {
                if (error) *error = ErrorText();
                break;
            }
            if (MYSQL_RES* res = mysql_use_result(my_)) {
                ++withColumns;
                while (mysql_fetch_row(res)) {
                }
                mysql_free_result(res);
            }
        }
        return withColumns;
    }

    // Stops the statement from a thread of its own, so that a server slow to
    // take the second connection holds up no window; the process waits for
    // such threads before it ends (they use the client library).
    TWaitCancel Cancel()
    {
        const unsigned long id = mysql_thread_id(my_);
        const TMariaParams params = params_;
        return [params, id] {
            static std::once_flag once;
            std::call_once(once, [] { std::atexit(WaitForKills); });
            ++PendingKills();
            std::thread([params, id] {
                KillQuery(params, id);
                --PendingKills();
            }).detach();
            return true;
        };
    }

    static std::atomic<int>& PendingKills()
    {
        static std::atomic<int> pending{0};
        return pending;
    }

    static void WaitForKills()
    {
        for (int i = 0; i < 200 && PendingKills().load() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // The open cursor reads the rest of its result, so that the connection
    // may run something else.
    void Settle()
    {
        if (cursor_) {
            TMariaCursor* c = cursor_;
            cursor_ = nullptr;
            c->Spill();
        }
    }

    // The statement's text with the values of its "?" put in as literals.
    QByteArray StatementText(const QString& sql, const std::vector<TBoundParam>& params);

    bool Open(const QString& sql, const std::vector<TBoundParam>& params, TFieldDefs& defs, TRowStore& store,
              int64_t firstRows, int* rowsAffected, std::unique_ptr<TRowSource>* rest)
    {
        Settle();
        rest->reset();
        const QByteArray text = StatementText(sql, params);
        auto rd = std::make_unique<TResult>();
        bool hasRows = false;
        std::exception_ptr failure;
        RunWaiting(
            [&] {
                Send(text);
                // With several statements in the text (OPTION's
                // MULTI_STATEMENTS), each runs in turn and the first that
                // returns rows gives the result.
                while (mysql_field_count(my_) == 0) {
                    if (rowsAffected) {
                        const my_ulonglong n = mysql_affected_rows(my_);
                        *rowsAffected = n == my_ulonglong(-1) || n > INT32_MAX ? -1 : int(n);
                    }
                    if (!mysql_more_results(my_)) return;
                    if (mysql_next_result(my_) > 0) throw EDatabaseError(ErrorText());
                }
                hasRows = true;
                rd->res = mysql_use_result(my_);
                if (!rd->res) throw EDatabaseError(ErrorText());
                const unsigned n = mysql_num_fields(rd->res);
                const MYSQL_FIELD* fields = mysql_fetch_fields(rd->res);
                defs.Clear();
                std::vector<TRowStore::TKind> kinds;
                for (unsigned c = 0; c < n; ++c) {
                    TFieldDef* def = defs.AddFieldDef();
                    rd->cols.push_back(DescribeColumn(fields[c], *def));
                    kinds.push_back(StorageKindOf(rd->cols.back().type));
                }
                try {
                    ReadFirstBlock(*rd, defs, store, kinds, firstRows);
                } catch (const EDatabaseError&) {
                    failure = std::current_exception();
                }
            },
            Cancel());
        if (!hasRows) return false;
        if (failure) {
            Finish(*rd, &store.Notes());
            if (store.RowCount() == 0) std::rethrow_exception(failure);
            *rest = std::make_unique<TFailedRowSource>(failure);
            return true;
        }
        if (rd->done) {
            Finish(*rd, &store.Notes());
            return true;
        }
        auto cursor = std::make_unique<TMariaCursor>(this, std::move(rd));
        cursor_ = cursor.get();
        *rest = std::move(cursor);
        return true;
    }

    // The first block: date and time columns are read as text beside the
    // store until the block shows whether every value is one of the field's
    // type; a column with one that is not holds the server's text instead.
    void ReadFirstBlock(TResult& rd, TFieldDefs& defs, TRowStore& store, const std::vector<TRowStore::TKind>& kinds,
                        int64_t firstRows)
    {
        std::vector<int> temporal;  // columns read beside the store
        std::vector<TRowStore::TKind> storeKinds = kinds;
        for (size_t c = 0; c < rd.cols.size(); ++c)
            if (rd.cols[c].conv == cvDate || rd.cols[c].conv == cvTime || rd.cols[c].conv == cvDateTime) temporal.push_back(int(c));
        TRowStore side;
        side.Reset(std::vector<TRowStore::TKind>(temporal.size(), TRowStore::kBytes));
        store.Reset(storeKinds);
        std::exception_ptr failure;
        try {
            ReadRowsNow(rd, store, firstRows, temporal.empty() ? nullptr : &side);
        } catch (const EDatabaseError&) {
            failure = std::current_exception();
        }
        if (!temporal.empty()) {
            // The first value of each column that its type cannot hold.
            QStringList columnNotes;
            for (size_t t = 0; t < temporal.size(); ++t) {
                TColumn& col = rd.cols[size_t(temporal[t])];
                for (int64_t r = 0; r < side.RowCount(); ++r) {
                    if (side.IsNull(int(t), r)) continue;
                    const std::string_view v = side.Bytes(int(t), r);
                    int64_t x = 0;
                    if (ParseTemporal(col.conv, v.data(), v.size(), &x)) continue;
                    col.asText = true;
                    columnNotes << QStringLiteral("Column %1: the server gave \"%2\" in row %3, which is no %4, so the "
                                                  "column's values were written as the server's text")
                                       .arg(col.name, QString::fromUtf8(v.data(), qsizetype(v.size())))
                                       .arg(r + 1)
                                       .arg(KindName(col.conv));
                    break;
                }
            }
            std::vector<TRowStore::TKind> finalKinds = kinds;
            for (int c : temporal) {
                TColumn& col = rd.cols[size_t(c)];
                if (!col.asText) continue;
                col.type = ftString;
                finalKinds[size_t(c)] = TRowStore::kBytes;
                defs[c]->SetDataType(ftString);
                defs[c]->SetSize(26);
            }
            // The rows again, with the temporal columns from beside.
            TRowStore full;
            full.Reset(finalKinds);
            full.SetByteLimit(store.ByteLimit());
            const QStringList notes = store.Notes();
            for (int64_t r = 0; r < store.RowCount(); ++r) {
                size_t t = 0;
                for (int c = 0; c < store.ColumnCount(); ++c) {
                    const bool isTemporal = t < temporal.size() && temporal[t] == c;
                    if (!isTemporal) {
                        if (store.IsNull(c, r))
                            full.AddNullOf(store, c, r);
                        else if (store.Kind(c) == TRowStore::kInt)
                            full.AddInt(c, store.Int(c, r));
                        else if (store.Kind(c) == TRowStore::kReal)
                            full.AddReal(c, store.Real(c, r));
                        else {
                            const std::string_view b = store.Bytes(c, r);
                            full.AddBytes(c, b.data(), b.size());
                        }
                        continue;
                    }
                    const TColumn& col = rd.cols[size_t(c)];
                    if (side.IsNull(int(t), r)) {
                        full.AddNull(c);
                    } else {
                        const std::string_view v = side.Bytes(int(t), r);
                        int64_t x = 0;
                        if (col.asText)
                            full.AddBytes(c, v.data(), v.size());
                        else if (ParseTemporal(col.conv, v.data(), v.size(), &x))
                            full.AddInt(c, x);
                        else
                            full.AddNull(c);  // not reached: the column would hold text
                    }
                    ++t;
                }
                full.FinishRows(1);
            }
            full.Notes() = columnNotes + notes;
            store = std::move(full);
        }
        for (size_t c = 0; c < rd.cols.size(); ++c)
            if (rd.cols[c].sizeFromData) defs[int(c)]->SetSize(int(std::clamp<int64_t>(rd.cols[c].longest, 1, INT32_MAX)));
        if (failure) std::rethrow_exception(failure);
    }

    // Reads rows on the calling thread. With `side`, the date and time
    // columns go there as text (in the order of the columns).
    void ReadRowsNow(TResult& rd, TRowStore& store, int64_t maxRows, TRowStore* side)
    {
        const size_t n = rd.cols.size();
        int64_t got = 0;
        while (!store.BlockEnds(got, maxRows)) {
            MYSQL_ROW row = mysql_fetch_row(rd.res);
            if (!row) {
                if (mysql_errno(my_) != 0) {
                    store.DropUnfinishedRows();
                    if (side) side->DropUnfinishedRows();
                    throw EDatabaseError(ErrorText());
                }
                rd.done = true;
                break;
            }
            const unsigned long* lengths = mysql_fetch_lengths(rd.res);
            const int64_t rowNo = rd.rowsRead + 1;
            int t = 0;
            for (size_t c = 0; c < n; ++c) {
                TColumn& col = rd.cols[c];
                const char* p = row[c];
                const size_t len = lengths[c];
                const int ci = int(c);
                if (side && (col.conv == cvDate || col.conv == cvTime || col.conv == cvDateTime)) {
                    if (p)
                        side->AddBytes(t, p, len);
                    else
                        side->AddNull(t);
                    ++t;
                    continue;
                }
                if (!p) {
                    store.AddNull(ci);
                    continue;
                }
                switch (col.conv) {
                case cvInt: {
                    int64_t v = 0;
                    const auto r = std::from_chars(p, p + len, v);
                    if (r.ec == std::errc() && r.ptr == p + len)
                        store.AddInt(ci, v);
                    else
                        NoteUnheld(store, ci, rowNo, p, len);
                    break;
                }
                case cvReal: {
                    double v = 0;
                    const auto r = std::from_chars(p, p + len, v);
                    if (r.ec == std::errc() && r.ptr == p + len)
                        store.AddReal(ci, v);
                    else
                        NoteUnheld(store, ci, rowNo, p, len);
                    break;
                }
                case cvBit1:
                    store.AddInt(ci, len > 0 && p[len - 1] != 0 ? 1 : 0);
                    break;
                case cvText:
                    if (col.sizeFromData) col.longest = std::max(col.longest, Utf8Length(p, len));
                    store.AddBytes(ci, p, len);
                    break;
                case cvDecimal:
                case cvBytes:
                    store.AddBytes(ci, p, len);
                    break;
                case cvDate:
                case cvTime:
                case cvDateTime: {
                    int64_t v = 0;
                    if (col.asText)
                        store.AddBytes(ci, p, len);
                    else if (ParseTemporal(col.conv, p, len, &v))
                        store.AddInt(ci, v);
                    else
                        NoteUnheld(store, ci, rowNo, p, len);
                    break;
                }
                }
            }
            store.FinishRows(1);
            if (side) side->FinishRows(1);
            ++rd.rowsRead;
            ++got;
        }
    }

    // No field of the column's type holds the value: the server's text goes
    // beside the NULL, for the writers whose format takes text; the others
    // say what they left empty.
    static void NoteUnheld(TRowStore& store, int c, int64_t rowNo, const char* p, size_t len)
    {
        store.AddUnheld(c, rowNo, p, len);
    }

    MYSQL* my_ = nullptr;
    TMariaParams params_;
    TMariaCursor* cursor_ = nullptr;
};

TMariaCursor::TMariaCursor(TMariaConnection* conn, std::unique_ptr<TResult> result)
    : conn_(conn), result_(std::move(result))
{
}

void TMariaCursor::Detach()
{
    if (!conn_) return;
    conn_->Release(this);
    if (result_ && !result_->done) {
        conn_->StopStatement();
        conn_->Finish(*result_, nullptr);
    }
    conn_ = nullptr;
}

TMariaCursor::~TMariaCursor()
{
    if (!conn_) return;
    conn_->Release(this);
    if (result_ && !result_->done) {
        // The rows not read would still come before the connection could
        // be used again: the server stops sending them first.
        conn_->StopStatement();
        conn_->Finish(*result_, nullptr);
    }
}

void TMariaCursor::Fetch(TRowStore& store, int64_t maxRows)
{
    if (spilled_) {
        const int64_t n = std::min(maxRows, spilled_->RowCount() - spilledNext_);
        if (spilledNext_ == 0) store.Notes() += spilledNotes_;
        CopyRows(*spilled_, spilledNext_, n, store);
        spilledNext_ += n;
        if (spilledNext_ >= spilled_->RowCount()) {
            spilled_->Clear();
            if (spillError_) {
                const std::exception_ptr e = spillError_;
                spillError_ = nullptr;
                std::rethrow_exception(e);
            }
        }
        return;
    }
    if (!conn_ || !result_ || result_->done) return;
    try {
        conn_->ReadRows(*result_, store, maxRows);
    } catch (...) {
        conn_->Release(this);
        conn_->Finish(*result_, &store.Notes());
        throw;
    }
    if (result_->done) {
        conn_->Release(this);
        conn_->Finish(*result_, &store.Notes());
    }
}

std::vector<int> TMariaCursor::DataSizes() const
{
    if (!result_) return {};
    std::vector<int> sizes(result_->cols.size(), 0);
    bool any = false;
    for (size_t c = 0; c < sizes.size(); ++c) {
        if (!result_->cols[c].sizeFromData) continue;
        any = true;
        sizes[c] = int(std::clamp<int64_t>(result_->cols[c].longest, 1, INT32_MAX));
    }
    if (!any) sizes.clear();
    return sizes;
}

void TMariaCursor::Spill()
{
    if (!conn_ || !result_ || result_->done || spilled_) return;
    std::vector<TRowStore::TKind> kinds;
    for (const TColumn& c : result_->cols) kinds.push_back(StorageKindOf(c.type));
    spilled_ = std::make_unique<TRowStore>();
    spilled_->Reset(kinds);
    try {
        conn_->ReadRows(*result_, *spilled_, INT64_MAX);
    } catch (...) {
        spillError_ = std::current_exception();
    }
    conn_->Release(this);
    conn_->Finish(*result_, &spilled_->Notes());
    spilledNotes_ = spilled_->Notes();
}

// ------------------------------------------------------------ parameters

// Appends the MariaDB literal of a bound value.
void AppendLiteral(MYSQL* my, const TBoundParam& param, std::string& out)
{
    const QVariant& v = param.value;
    if (v.isNull() || !v.isValid()) {
        out += "NULL";
        return;
    }
    switch (v.typeId()) {
    case QMetaType::Bool:
        out += v.toBool() ? "TRUE" : "FALSE";
        return;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
        out += std::to_string(v.toLongLong());
        return;
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        out += std::to_string(v.toULongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double x = v.toDouble();
        if (!std::isfinite(x)) throw EDatabaseError(QStringLiteral("A parameter's value %1 is no number MariaDB holds").arg(x));
        char buffer[32];
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, x);
        out.append(buffer, r.ptr);
        // A number with an exponent is a double to the server, and one
        // without a decimal to the server's exactness.
        if (!std::memchr(buffer, 'e', size_t(r.ptr - buffer))) out += "e0";
        return;
    }
    case QMetaType::QDate:
        out += "'" + v.toDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString() + "'";
        return;
    case QMetaType::QTime:
        out += "'" + v.toTime().toString(QStringLiteral("HH:mm:ss.zzz")).toStdString() + "'";
        return;
    case QMetaType::QDateTime:
        out += "'" + v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString() + "'";
        return;
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        out += "X'";
        out += b.toHex().toStdString();
        out += "'";
        return;
    }
    default: {
        const QByteArray s = v.toString().toUtf8();
        std::string escaped(size_t(s.size()) * 2 + 1, '\0');
        // Escapes by the connection's character set and by whether the
        // server takes backslashes as escapes (NO_BACKSLASH_ESCAPES).
        const unsigned long n = mysql_real_escape_string(my, escaped.data(), s.constData(), static_cast<unsigned long>(s.size()));
        out += '\'';
        out.append(escaped.data(), n);
        out += '\'';
        return;
    }
    }
}

// Calls code(i) for each byte of the text that stands outside quoted texts,
// quoted names and comments as MariaDB reads them, and for the quote that
// opens each quoted text or name. "/*!" and "/*M!" comments hold statement
// text the server runs, so they count as code.
template <class F>
void WalkCode(const char* p, size_t n, bool backslashEscapes, F&& code)
{
    size_t i = 0;
    while (i < n) {
        const char ch = p[i];
        if (ch == '\'' || ch == '"' || ch == '`') {
            // A doubled quote stays inside, and so does an escaped one in a
            // text.
            code(i);
            ++i;
            while (i < n) {
                if (backslashEscapes && ch != '`' && p[i] == '\\' && i + 1 < n) {
                    i += 2;
                    continue;
                }
                if (p[i] == ch) {
                    ++i;
                    if (i < n && p[i] == ch) {
                        ++i;
                        continue;
                    }
                    break;
                }
                ++i;
            }
            continue;
        }
        const bool dashComment = ch == '-' && i + 1 < n && p[i + 1] == '-' &&
                                 (i + 2 == n || static_cast<unsigned char>(p[i + 2]) <= ' ');
        if (ch == '#' || dashComment) {
            while (i < n && p[i] != '\n') ++i;
            continue;
        }
        if (ch == '/' && i + 1 < n && p[i + 1] == '*') {
            const bool executable = (i + 2 < n && p[i + 2] == '!') || (i + 3 < n && p[i + 2] == 'M' && p[i + 3] == '!');
            if (!executable) {
                const char* end = static_cast<const char*>(memmem(p + i + 2, n - i - 2, "*/", 2));
                i = end ? size_t(end - p) + 2 : n;
                continue;
            }
        }
        code(i);
        ++i;
    }
}

// Whether a ";" of the text is followed by more of it than blanks, ";" and
// comments: a second statement, which the server refuses as a syntax error
// (one statement a call).
bool HoldsSeveralStatements(const QByteArray& text, bool backslashEscapes)
{
    bool ended = false, more = false;
    WalkCode(text.constData(), size_t(text.size()), backslashEscapes, [&](size_t i) {
        const char ch = text[qsizetype(i)];
        if (ch == ';')
            ended = true;
        else if (ended && static_cast<unsigned char>(ch) > ' ')
            more = true;
    });
    return more;
}

QByteArray TMariaConnection::StatementText(const QString& sql, const std::vector<TBoundParam>& params)
{
    const QByteArray text = sql.toUtf8();
    if (params.empty()) return text;
    const bool backslashEscapes = !(my_->server_status & SERVER_STATUS_NO_BACKSLASH_ESCAPES);
    std::vector<size_t> markers;
    WalkCode(text.constData(), size_t(text.size()), backslashEscapes, [&](size_t i) {
        if (text[qsizetype(i)] == '?') markers.push_back(i);
    });
    if (markers.size() != params.size())
        throw EDatabaseError(QStringLiteral("The statement has %1 parameter marker(s) (?) but %2 value(s) were given")
                                 .arg(markers.size())
                                 .arg(params.size()));
    std::string out;
    out.reserve(size_t(text.size()) + params.size() * 16);
    size_t from = 0;
    for (size_t k = 0; k < markers.size(); ++k) {
        out.append(text.constData() + from, markers[k] - from);
        AppendLiteral(my_, params[k], out);
        from = markers[k] + 1;
    }
    out.append(text.constData() + from, size_t(text.size()) - from);
    return QByteArray(out.data(), qsizetype(out.size()));
}

// ------------------------------------------------------------ routing

// The items of a connection string (OdbcItems), their keys upper case.
QList<QPair<QString, QString>> SplitItems(const QString& s)
{
    QList<QPair<QString, QString>> items;
    for (const TOdbcItem& item : OdbcItems(s)) items.append({item.key.toUpper(), item.value});
    return items;
}

// A driver's name beginning with MariaDB or MySQL, or its library's file
// (libmaodbc.so, libmyodbc8w.so) named in its place.
bool IsMariaDriver(const QString& driver)
{
    const QString d = driver.trimmed();
    if (d.startsWith(QLatin1String("MariaDB"), Qt::CaseInsensitive) || d.startsWith(QLatin1String("MySQL"), Qt::CaseInsensitive))
        return true;
    const QString file = d.mid(d.lastIndexOf(QLatin1Char('/')) + 1);
    return file.startsWith(QLatin1String("libmaodbc"), Qt::CaseInsensitive) ||
           file.startsWith(QLatin1String("libmyodbc"), Qt::CaseInsensitive);
}

bool TrueValue(const QString& v)
{
    const QString t = v.trimmed();
    return !t.isEmpty() && t != QLatin1String("0") && t.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0 &&
           t.compare(QLatin1String("no"), Qt::CaseInsensitive) != 0;
}

// The bits of the driver's OPTION item this engine honours (or that change
// nothing it does), and what each other bit does in the driver.
struct TOptionBit {
    unsigned long bit;
    const char* name;
    bool honoured;
};
const TOptionBit kOptionBits[] = {
    {1, "FIELD_LENGTH", true},          {2, "FOUND_ROWS", true},
    {4, "DEBUG", true},                 {8, "BIG_PACKETS", true},
    {16, "NO_PROMPT", true},            {32, "DYNAMIC_CURSOR", true},
    {64, "NO_SCHEMA", false},           {128, "NO_DEFAULT_CURSOR", true},
    {256, "NO_LOCALE", true},           {512, "PAD_SPACE", false},
    {1024, "FULL_COLUMN_NAMES", false}, {2048, "COMPRESSED_PROTO", true},
    {4096, "IGNORE_SPACE", true},       {8192, "NAMED_PIPE", false},
    {16384, "NO_BIGINT", false},        {32768, "NO_CATALOG", true},
    {65536, "USE_MYCNF", true},         {131072, "SAFE", false},
    {262144, "NO_TRANSACTIONS", false}, {524288, "LOG_QUERY", false},
    {1048576, "NO_CACHE", true},        {2097152, "FORWARD_CURSOR", true},
    {4194304, "AUTO_RECONNECT", true},  {8388608, "AUTO_IS_NULL", false},
    {16777216, "ZERO_DATE_TO_MIN", false}, {33554432, "MIN_DATE_TO_ZERO", false},
    {67108864, "MULTI_STATEMENTS", true}, {134217728, "COLUMN_SIZE_S32", false},
    {268435456, "NO_BINARY_RESULT", false},
};

// The parameters of the items; false with *why for an item this engine
// cannot honour.
bool ParamsOf(const QList<QPair<QString, QString>>& items, TMariaParams* p, QString* why)
{
    auto bytes = [](const QString& v) { return v.toUtf8(); };
    auto number = [&](const QString& key, const QString& v, unsigned* out) {
        bool ok = false;
        const unsigned x = v.trimmed().toUInt(&ok);
        if (!ok) {
            *why = QStringLiteral("its %1 \"%2\" is no number").arg(key, v);
            return false;
        }
        *out = x;
        return true;
    };
    for (const auto& [key, value] : items) {
        if (key == QLatin1String("DRIVER") || key == QLatin1String("DSN") || key == QLatin1String("DESCRIPTION") ||
            key == QLatin1String("NO_PROMPT") || key == QLatin1String("NO_CACHE") || key == QLatin1String("PREFETCH") ||
            key == QLatin1String("NO_SSPS") || key.isEmpty())
            continue;  // results are read unbuffered and unprepared anyway
        if (key == QLatin1String("SERVER") || key == QLatin1String("HOST")) p->host = bytes(value);
        else if (key == QLatin1String("PORT")) {
            if (!value.trimmed().isEmpty() && !number(key, value, &p->port)) return false;
        } else if (key == QLatin1String("DATABASE") || key == QLatin1String("DB")) p->database = bytes(value);
        else if (key == QLatin1String("UID") || key == QLatin1String("USER")) p->user = bytes(value);
        else if (key == QLatin1String("PWD") || key == QLatin1String("PASSWORD")) p->password = bytes(value).isNull() ? QByteArray("") : bytes(value);
        else if (key == QLatin1String("SOCKET")) p->socket = bytes(value);
        else if (key == QLatin1String("CHARSET")) {
            const QString cs = value.trimmed().toLower();
            if (!cs.isEmpty() && cs != QLatin1String("utf8") && cs != QLatin1String("utf8mb3") && cs != QLatin1String("utf8mb4")) {
                *why = QStringLiteral("its CHARSET %1 is not UTF-8, which the program reads text in").arg(value);
                return false;
            }
            if (!cs.isEmpty()) p->charset = cs.toLatin1();
        } else if (key == QLatin1String("INITSTMT")) p->initStatement = bytes(value);
        else if (key == QLatin1String("CONN_TIMEOUT")) {
            unsigned t = 0;
            if (!number(key, value, &t)) return false;
            if (t > 0) p->connectTimeout = std::min<unsigned>(t, kLoginTimeoutSeconds);
        } else if (key == QLatin1String("READ_TIMEOUT")) {
            if (!number(key, value, &p->readTimeout)) return false;
        } else if (key == QLatin1String("WRITE_TIMEOUT")) {
            if (!number(key, value, &p->writeTimeout)) return false;
        } else if (key == QLatin1String("SSLKEY")) p->sslKey = bytes(value);
        else if (key == QLatin1String("SSLCERT")) p->sslCert = bytes(value);
        else if (key == QLatin1String("SSLCA")) p->sslCa = bytes(value);
        else if (key == QLatin1String("SSLCAPATH")) p->sslCaPath = bytes(value);
        else if (key == QLatin1String("SSLCIPHER")) p->sslCipher = bytes(value);
        else if (key == QLatin1String("SSLCRL")) p->sslCrl = bytes(value);
        else if (key == QLatin1String("SSLCRLPATH")) p->sslCrlPath = bytes(value);
        else if (key == QLatin1String("SSLVERIFY")) p->sslVerify = TrueValue(value);
        else if (key == QLatin1String("FORCETLS")) p->forceTls = TrueValue(value);
        else if (key == QLatin1String("SSLMODE") || key == QLatin1String("SSL_MODE")) {
            // MySQL's driver: TLS off, where the server has it, insisted on,
            // and with the server's certificate checked.
            const QString mode = value.trimmed().toUpper();
            if (mode == QLatin1String("PREFERRED")) p->tryTls = true;
            else if (mode == QLatin1String("REQUIRED")) p->forceTls = true;
            else if (mode == QLatin1String("VERIFY_CA") || mode == QLatin1String("VERIFY_IDENTITY")) p->sslVerify = true;
            else if (mode != QLatin1String("DISABLED") && !mode.isEmpty()) {
                *why = QStringLiteral("its SSLMODE %1 is none the native route knows").arg(value);
                return false;
            }
        }
        else if (key == QLatin1String("TLSVERSION")) p->tlsVersion = bytes(value);
        else if (key == QLatin1String("TLSPEERFP")) p->tlsPeerFp = bytes(value);
        else if (key == QLatin1String("TLSPEERFPLIST")) p->tlsPeerFpList = bytes(value);
        else if (key == QLatin1String("SERVERKEY") || key == QLatin1String("RSAKEY")) p->serverKey = bytes(value);
        else if (key == QLatin1String("PLUGIN_DIR")) p->pluginDir = bytes(value);
        else if (key == QLatin1String("DEFAULTAUTH") || key == QLatin1String("DFLT_AUTH")) p->defaultAuth = bytes(value);
        else if (key == QLatin1String("AUTO_RECONNECT")) p->reconnect = TrueValue(value);
        else if (key == QLatin1String("TCPIP")) p->tcp = TrueValue(value);
        else if (key == QLatin1String("NAMEDPIPE")) {
            if (TrueValue(value)) {
                *why = QStringLiteral("it asks for a named pipe");
                return false;
            }
        }
        else if (key == QLatin1String("OPTION") || key == QLatin1String("OPTIONS")) {
            bool ok = false;
            const unsigned long bits = value.trimmed().isEmpty() ? 0 : value.trimmed().toULong(&ok);
            if (!value.trimmed().isEmpty() && !ok) {
                *why = QStringLiteral("its OPTION \"%1\" is no number").arg(value);
                return false;
            }
            unsigned long known = 0;
            for (const TOptionBit& b : kOptionBits) {
                known |= b.bit;
                if (!(bits & b.bit)) continue;
                if (!b.honoured) {
                    *why = QStringLiteral("its OPTION asks for %1 (%2), which only the ODBC driver does").arg(QLatin1String(b.name)).arg(b.bit);
                    return false;
                }
            }
            if (bits & ~known) {
                *why = QStringLiteral("its OPTION holds bits (%1) the native route does not know").arg(bits & ~known);
                return false;
            }
            if (bits & 2) p->clientFlags |= CLIENT_FOUND_ROWS;
            if (bits & 2048) p->compress = true;
            if (bits & 4096) p->clientFlags |= CLIENT_IGNORE_SPACE;
            if (bits & 65536) p->useMyCnf = true;
            if (bits & 4194304) p->reconnect = true;
            if (bits & 67108864) p->clientFlags |= CLIENT_MULTI_STATEMENTS;
        } else {
            *why = QStringLiteral("its item %1 is one only the ODBC driver knows").arg(key);
            return false;
        }
    }
    return true;
}


}  // namespace

std::unique_ptr<TEngineConnection> ConnectMariaNative(const QString& connectionString, QString* whyNotNative)
{
    if (whyNotNative) whyNotNative->clear();
    QList<QPair<QString, QString>> items = SplitItems(connectionString);
    QString driver, dsn;
    for (const auto& [key, value] : items) {
        if (key == QLatin1String("DRIVER")) driver = value.trimmed();
        if (key == QLatin1String("DSN")) dsn = value.trimmed();
    }
    if (driver.isEmpty() && !dsn.isEmpty()) {
        // A data source: its items first, the string's after them (a
        // string's item wins, as with the driver manager).
        QMap<QString, QString> sourceItems;
        if (!OdbcDataSourceItems(dsn, &driver, &sourceItems) || !IsMariaDriver(driver)) return nullptr;
        QList<QPair<QString, QString>> merged;
        for (auto it = sourceItems.cbegin(); it != sourceItems.cend(); ++it) merged.append({it.key(), it.value()});
        items = merged + items;
    }
    if (!IsMariaDriver(driver)) return nullptr;
    TMariaParams params;
    QString why;
    if (!ParamsOf(items, &params, &why)) {
        if (whyNotNative)
            *whyNotNative = QStringLiteral("The connection to %1 goes through its ODBC driver, not the MariaDB client "
                                           "library, since %2; values are as the driver hands them over.")
                                .arg(driver, why);
        return nullptr;
    }
    params.driver = driver;
    params.connectionString = connectionString;
    return std::make_unique<TMariaConnection>(params);
}


}  // namespace dbengine
