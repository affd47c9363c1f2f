// The ODBC engine: connects with SQLDriverConnect, runs statements and reads
// results in blocks of column-wise bound rows straight into a TRowStore, all
// at once or (a cursor, TRowSource) a block at a time as a data set asks.
// Text goes through the wide-character entries of the driver manager
// (UTF-16) and is stored as UTF-8, so it arrives intact whatever the locale.
// Columns of unbounded length (memo, long binary) are read row by row with
// SQLGetData in pieces.
#include "CivilDate.h"
#include "CodePage.h"
#include "DbEngine.h"
#include "MariaEngine.h"
#include "NativeRoute.h"

#include "OdbcApi.h"
#include "SqliteMemory.h"
#include "SarnError.h"

#include <dlfcn.h>

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>

namespace dbengine {

// ODBC column type -> field type. The one place where result columns get
// their TFieldType:
//   CHAR, VARCHAR, WCHAR, WVARCHAR,       ftString, Size = column size in
//   LONGVARCHAR, WLONGVARCHAR             characters (1 to 8000, not LONG);
//                                         text without a declared length, or
//                                         declared up to 65535, is ftString
//                                         with Size 0 (the fetch sets it to
//                                         the longest value); ftMemo only for
//                                         text declared longer than 65535
//   TINYINT                               ftSmallint (unsigned: ftWord)
//   SMALLINT                              ftSmallint (unsigned: ftInteger)
//   INTEGER                               ftInteger (unsigned: ftLargeint;
//                                         auto-increment: ftAutoInc)
//   BIGINT                                ftLargeint (unsigned: ftBCD with
//                                         Precision 20, read as its digits)
//   DECIMAL, NUMERIC                      ftBCD, Size = digits after the point,
//                                         Precision = total digits
//   REAL, FLOAT, DOUBLE                   ftFloat (PostgreSQL's money, which
//                                         its driver calls FLOAT: ftBCD with
//                                         Precision 19, read as its text)
//   BIT                                   ftBoolean
//   TYPE_DATE / DATE                      ftDate
//   TYPE_TIME / TIME                      ftTime
//   TYPE_TIMESTAMP / TIMESTAMP            ftDateTime
//   BINARY                                ftBytes, Size = bytes
//   VARBINARY                             ftVarBytes (ftBlob when 0 or above 8000)
//   LONGVARBINARY                         ftBlob
//   GUID                                  ftGuid, Size 38
//   anything else                         text, as CHAR above
TFieldType FieldTypeFromOdbc(int sqlType, qint64 columnSize, int decimalDigits, bool isUnsigned,
                             bool autoIncrement, int* size, int* precision)
{
    constexpr qint64 kMaxBounded = 8000;
    constexpr qint64 kMaxString = 65535;
    *size = 0;
    *precision = 0;
    auto bounded = [&](TFieldType small, TFieldType large) {
        if (columnSize <= 0 || columnSize > kMaxBounded) return large;
        *size = int(columnSize);
        return small;
    };
    auto text = [&](bool isLong) {
        if (!isLong && columnSize > 0 && columnSize <= kMaxBounded) {
            *size = int(columnSize);
            return ftString;
        }
        return columnSize > kMaxString ? ftMemo : ftString;
    };
    switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
        return text(false);
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
        return text(true);
    case SQL_TINYINT:
        return isUnsigned ? ftWord : ftSmallint;
    case SQL_SMALLINT:
        return isUnsigned ? ftInteger : ftSmallint;
    case SQL_INTEGER:
        if (autoIncrement) return ftAutoInc;
        return isUnsigned ? ftLargeint : ftInteger;
    case SQL_BIGINT:
        if (isUnsigned) {
            *precision = 20;
            return ftBCD;
        }
        return ftLargeint;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
        *size = std::max(0, decimalDigits);
        *precision = int(std::max<qint64>(0, columnSize));
        return ftBCD;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return ftFloat;
    case SQL_BIT:
        return ftBoolean;
    case SQL_TYPE_DATE:
    case SQL_DATE:
        return ftDate;
    case SQL_TYPE_TIME:
    case SQL_TIME:
        return ftTime;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
        return ftDateTime;
    case SQL_BINARY:
        return bounded(ftBytes, ftBlob);
    case SQL_VARBINARY:
        return bounded(ftVarBytes, ftBlob);
    case SQL_LONGVARBINARY:
        return ftBlob;
    case SQL_GUID:
        *size = 38;
        return ftGuid;
    default:
        return text(false);
    }
}

bool DecimalFromMoneyText(std::string_view text, std::string* decimal)
{
    // The runs of digits and what stands between each two of them.
    std::vector<std::string_view> runs, seps;
    bool negative = false;
    size_t i = 0, lastEnd = std::string_view::npos;
    while (i < text.size()) {
        const char ch = text[i];
        if (ch >= '0' && ch <= '9') {
            size_t j = i;
            while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
            if (lastEnd != std::string_view::npos) seps.push_back(text.substr(lastEnd, i - lastEnd));
            runs.push_back(text.substr(i, j - i));
            lastEnd = j;
            i = j;
            continue;
        }
        if (ch == '-' || ch == '(') negative = true;
        ++i;
    }
    if (runs.empty()) return false;
    size_t intRuns = runs.size();
    if (!seps.empty()) {
        const std::string_view last = seps.back();
        const bool differs = seps.size() >= 2 && last != seps[seps.size() - 2];
        const bool point = differs || (seps.size() == 1 && runs.back().size() != 3);
        if (point) intRuns = runs.size() - 1;
    }
    decimal->clear();
    if (negative) decimal->push_back('-');
    for (size_t r = 0; r < intRuns; ++r) decimal->append(runs[r]);
    if (intRuns < runs.size()) {
        decimal->push_back('.');
        decimal->append(runs.back());
    }
    return true;
}

// A date, time or timestamp in the ISO text the PostgreSQL driver gives
// ("2024-02-29", "23:59:59.5", "2024-02-29 23:59:59.123456+05:30"), for a
// field of the type: the value the field holds (the time of day to the
// millisecond, a zone left as written). False
// for what no such field holds: the driver's "0000-00-00" and "1000-00-00"
// (for infinity and years past 9999), BC, "24:00:00".
bool ParseIsoDateTime(TFieldType type, const char* p, size_t n, int64_t* out)
{
    size_t i = 0;
    auto number = [&](size_t digits, int* v) {
        if (n - i < digits) return false;
        int x = 0;
        for (size_t k = 0; k < digits; ++k) {
            const char ch = p[i + k];
            if (ch < '0' || ch > '9') return false;
            x = x * 10 + (ch - '0');
        }
        i += digits;
        *v = x;
        return true;
    };
    auto sign = [&](char ch) {
        if (i >= n || p[i] != ch) return false;
        ++i;
        return true;
    };
    int64_t day = 0;
    if (type != ftTime) {
        int y = 0, m = 0, d = 0;
        int64_t julianDay = 0;
        if (!number(4, &y) || !sign('-') || !number(2, &m) || !sign('-') || !number(2, &d) ||
            !CivilJulianDay(y, m, d, &julianDay))
            return false;
        day = julianDay * 86400000;
        if (type == ftDate) {
            if (i != n) return false;
            *out = day;
            return true;
        }
        if (!sign(' ')) return false;
    }
    int h = 0, mi = 0, sec = 0, ms = 0;
    if (!number(2, &h) || !sign(':') || !number(2, &mi) || !sign(':') || !number(2, &sec) || h > 23 || mi > 59 ||
        sec > 59)
        return false;
    if (sign('.')) {
        size_t digits = 0;
        for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i, ++digits)
            if (digits < 3) ms = ms * 10 + (p[i] - '0');
        if (digits == 0) return false;
        for (; digits < 3; ++digits) ms *= 10;
    }
    if (type != ftTime && i < n && (p[i] == '+' || p[i] == '-')) {
        // The zone: [+-]HH[:MM[:SS]].
        ++i;
        int z = 0;
        if (!number(2, &z)) return false;
        while (i < n && p[i] == ':') {
            ++i;
            if (!number(2, &z)) return false;
        }
    }
    if (i != n) return false;
    *out = day + ((int64_t(h) * 60 + mi) * 60 + sec) * 1000 + ms;
    return true;
}

namespace {

constexpr int64_t kMsPerDay = 86400000;

// True on the thread of a cursor that reads a block ahead.
thread_local bool readingAhead = false;

// Wide entries of the driver manager, looked up beside the ANSI table.
struct TWideApi {
    decltype(&::SQLDriverConnectW) DriverConnectW = nullptr;
    decltype(&::SQLExecDirectW) ExecDirectW = nullptr;
    decltype(&::SQLDescribeColW) DescribeColW = nullptr;
    decltype(&::SQLTablesW) TablesW = nullptr;
    decltype(&::SQLGetDiagRecW) GetDiagRecW = nullptr;
    bool Complete() const { return DriverConnectW && ExecDirectW && DescribeColW && TablesW && GetDiagRecW; }
};

const odbcapi::TOdbcApi& Api()
{
    try {
        odbcapi::Load();
        return odbcapi::Api();
    } catch (const odbcapi::EOdbcLoad& e) {
        throw EDatabaseError(QString::fromUtf8(e.what()));
    }
}

const TWideApi& Wide()
{
    static TWideApi api;
    static std::string boundFile;
    std::string file = odbcapi::LoadedFileName();
    if (file != boundFile) {
        api = TWideApi();
        boundFile = file;
        // Keeps the library mapped for as long as the process runs.
        void* lib = file.empty() ? nullptr : dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (lib) {
            api.DriverConnectW = reinterpret_cast<decltype(api.DriverConnectW)>(dlsym(lib, "SQLDriverConnectW"));
            api.ExecDirectW = reinterpret_cast<decltype(api.ExecDirectW)>(dlsym(lib, "SQLExecDirectW"));
            api.DescribeColW = reinterpret_cast<decltype(api.DescribeColW)>(dlsym(lib, "SQLDescribeColW"));
            api.TablesW = reinterpret_cast<decltype(api.TablesW)>(dlsym(lib, "SQLTablesW"));
            api.GetDiagRecW = reinterpret_cast<decltype(api.GetDiagRecW)>(dlsym(lib, "SQLGetDiagRecW"));
        }
        if (!api.Complete()) api = TWideApi();
    }
    return api;
}

SQLHENV Environment()
{
    Api();
    if (SQLHENV env = odbcapi::Environment()) return env;
    static SQLHENV own = SQL_NULL_HENV;
    if (!own) {
        SQLHENV env = SQL_NULL_HENV;
        if (!SQL_SUCCEEDED(Api().SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
            throw EDatabaseError(QStringLiteral("The ODBC environment could not be created"));
        Api().SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        own = env;
    }
    return own;
}

std::u16string ToWide(const QString& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size())); }

SQLWCHAR* W(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

QString FromWide(const SQLWCHAR* s, size_t units) { return QString::fromUtf16(reinterpret_cast<const char16_t*>(s), qsizetype(units)); }

QString Diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    const TWideApi& w = Wide();
    if (!w.GetDiagRecW) return odbcapi::DiagnosticText(type, handle);
    QString text;
    for (SQLSMALLINT rec = 1;; ++rec) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR message[4096];
        SQLSMALLINT len = 0;
        SQLRETURN rc = w.GetDiagRecW(type, handle, rec, state, &native, message, SQLSMALLINT(4096), &len);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
        len = std::clamp<SQLSMALLINT>(len, 0, 4095);
        QString line = FromWide(message, size_t(len)).trimmed();
        if (line.isEmpty()) continue;
        if (!text.isEmpty()) text += QStringLiteral("\r\n");
        text += line;
    }
    return text;
}

[[noreturn]] void Throw(SQLSMALLINT type, SQLHANDLE handle, const QString& fallback)
{
    QString text = Diagnostics(type, handle);
    throw EDatabaseError(text.isEmpty() ? fallback : text);
}

int64_t EncodeDate(int y, int m, int d)
{
    int64_t julianDay = 0;
    if (CivilJulianDay(y, m, d, &julianDay)) return julianDay * kMsPerDay;
    QDate date(y, m, d);
    return date.isValid() ? date.toJulianDay() * kMsPerDay : 0;
}

int64_t EncodeTime(int h, int mi, int s, int ms) { return ((int64_t(h) * 60 + mi) * 60 + s) * 1000 + ms; }

class TStatement {
public:
    explicit TStatement(SQLHDBC dbc)
    {
        if (!SQL_SUCCEEDED(Api().SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h)))
            Throw(SQL_HANDLE_DBC, dbc, QStringLiteral("A statement could not be allocated"));
    }
    ~TStatement()
    {
        if (h) Api().SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;
    SQLHSTMT h = SQL_NULL_HSTMT;
};

// Buffers of bound parameters; they must live until the statement ran.
struct TParamBuffers {
    std::vector<std::vector<char>> data;
    std::vector<SQLLEN> ind;
};

void BindParams(SQLHSTMT h, const std::vector<TBoundParam>& params, TParamBuffers& buf)
{
    const auto& api = Api();
    buf.data.resize(params.size());
    buf.ind.assign(params.size(), 0);
    for (size_t i = 0; i < params.size(); ++i) {
        const QVariant& v = params[i].value;
        std::vector<char>& d = buf.data[i];
        SQLLEN& ind = buf.ind[i];
        SQLSMALLINT ctype = SQL_C_WCHAR, sqltype = SQL_WVARCHAR;
        SQLULEN colSize = 1;
        SQLSMALLINT digits = 0;
        auto put = [&](const void* p, size_t n) {
            d.assign(static_cast<const char*>(p), static_cast<const char*>(p) + n);
            ind = SQLLEN(n);
        };
        if (v.isNull() || !v.isValid()) {
            ind = SQL_NULL_DATA;
            d.assign(8, 0);
            switch (params[i].type) {
            case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: sqltype = SQL_INTEGER; ctype = SQL_C_SLONG; break;
            case ftLargeint: sqltype = SQL_BIGINT; ctype = SQL_C_SBIGINT; break;
            case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd: sqltype = SQL_DOUBLE; ctype = SQL_C_DOUBLE; break;
            case ftBoolean: sqltype = SQL_BIT; ctype = SQL_C_BIT; break;
            case ftDate: sqltype = SQL_TYPE_DATE; ctype = SQL_C_TYPE_DATE; colSize = 10; break;
            case ftTime: sqltype = SQL_TYPE_TIME; ctype = SQL_C_TYPE_TIME; colSize = 8; break;
            case ftDateTime: case ftTimeStamp: sqltype = SQL_TYPE_TIMESTAMP; ctype = SQL_C_TYPE_TIMESTAMP; colSize = 23; digits = 3; break;
            case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: sqltype = SQL_LONGVARBINARY; ctype = SQL_C_BINARY; break;
            default: break;
            }
        } else {
            switch (v.typeId()) {
            case QMetaType::Bool: {
                unsigned char b = v.toBool() ? 1 : 0;
                put(&b, 1);
                ctype = SQL_C_BIT;
                sqltype = SQL_BIT;
                break;
            }
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::Short:
            case QMetaType::Long:
            case QMetaType::LongLong: {
                qint64 n = v.toLongLong();
                if (n >= INT32_MIN && n <= INT32_MAX) {
                    int32_t k = int32_t(n);
                    put(&k, 4);
                    ctype = SQL_C_SLONG;
                    sqltype = SQL_INTEGER;
                    colSize = 10;
                } else {
                    put(&n, 8);
                    ctype = SQL_C_SBIGINT;
                    sqltype = SQL_BIGINT;
                    colSize = 19;
                }
                break;
            }
            case QMetaType::Double:
            case QMetaType::Float: {
                double x = v.toDouble();
                put(&x, 8);
                ctype = SQL_C_DOUBLE;
                sqltype = SQL_DOUBLE;
                colSize = 15;
                break;
            }
            case QMetaType::QDate: {
                QDate dt = v.toDate();
                SQL_DATE_STRUCT s{SQLSMALLINT(dt.year()), SQLUSMALLINT(dt.month()), SQLUSMALLINT(dt.day())};
                put(&s, sizeof s);
                ctype = SQL_C_TYPE_DATE;
                sqltype = SQL_TYPE_DATE;
                colSize = 10;
                break;
            }
            case QMetaType::QTime: {
                QTime t = v.toTime();
                SQL_TIME_STRUCT s{SQLUSMALLINT(t.hour()), SQLUSMALLINT(t.minute()), SQLUSMALLINT(t.second())};
                put(&s, sizeof s);
                ctype = SQL_C_TYPE_TIME;
                sqltype = SQL_TYPE_TIME;
                colSize = 8;
                break;
            }
            case QMetaType::QDateTime: {
                QDateTime x = v.toDateTime();
                QDate dt = x.date();
                QTime t = x.time();
                SQL_TIMESTAMP_STRUCT s{SQLSMALLINT(dt.year()), SQLUSMALLINT(dt.month()), SQLUSMALLINT(dt.day()),
                                       SQLUSMALLINT(t.hour()), SQLUSMALLINT(t.minute()), SQLUSMALLINT(t.second()),
                                       SQLUINTEGER(t.msec()) * 1000000u};
                put(&s, sizeof s);
                ctype = SQL_C_TYPE_TIMESTAMP;
                sqltype = SQL_TYPE_TIMESTAMP;
                colSize = 23;
                digits = 3;
                break;
            }
            case QMetaType::QByteArray: {
                QByteArray b = v.toByteArray();
                put(b.constData(), size_t(b.size()));
                if (d.empty()) d.push_back(0);
                ctype = SQL_C_BINARY;
                sqltype = b.size() > 8000 ? SQL_LONGVARBINARY : SQL_VARBINARY;
                colSize = SQLULEN(std::max<qsizetype>(1, b.size()));
                break;
            }
            default: {
                QString s = v.toString();
                put(s.utf16(), size_t(s.size()) * 2);
                d.push_back(0);
                d.push_back(0);
                ctype = SQL_C_WCHAR;
                sqltype = s.size() > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
                colSize = SQLULEN(std::max<qsizetype>(1, s.size()));
                if ((params[i].type == ftBCD || params[i].type == ftFMTBcd) && !s.contains(QLatin1Char('e'), Qt::CaseInsensitive)) {
                    // A decimal's digits, bound as a decimal of their own
                    // precision and scale: a server that types its parameters
                    // takes no text for a numeric column.
                    const qsizetype point = s.indexOf(QLatin1Char('.'));
                    int digitCount = 0;
                    for (QChar ch : s) digitCount += ch.isDigit() ? 1 : 0;
                    sqltype = SQL_NUMERIC;
                    digits = SQLSMALLINT(point < 0 ? 0 : s.size() - point - 1);
                    colSize = SQLULEN(std::max(1, digitCount));
                }
                break;
            }
            }
        }
        SQLRETURN rc = api.SQLBindParameter(h, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, ctype, sqltype, colSize, digits,
                                            d.data(), SQLLEN(d.size()), &ind);
        if (!SQL_SUCCEEDED(rc)) Throw(SQL_HANDLE_STMT, h, QStringLiteral("Parameter %1 could not be bound").arg(i + 1));
    }
}

// Thrown when a bound value was cut short and the driver cannot position
// inside the block to read it whole, or when the driver flags a row of a
// block as an error: the statement is run again and read row by row.
struct TRestartRowByRow {};

// Thrown when the driver refuses to convert a value of a column to the C type
// of the column's field (a MariaDB TIME of 25:00:00 is no time of day): the
// statement is run again with that column read as the driver's text.
struct TReadAsText {
    int column;
    QString message;
};

// How one result column is read.
struct TColumnReader {
    TFieldType type = ftUnknown;
    SQLSMALLINT ctype = SQL_C_WCHAR;
    size_t width = 0;  // bytes per row in the bound buffer
    bool isLong = false;
    // Text without a declared length: the field's Size becomes the length of
    // the longest value (see DataSizesOf).
    bool sizeFromData = false;
    // Text bound as SQL_C_CHAR from a driver whose narrow text is the
    // stored UTF-8 (see TOdbcConnection::narrowText_).
    bool utf8 = false;
    // A value longer than the declared size was read (see DataSizesOf).
    mutable bool grew = false;
    // A date, time or timestamp of PostgreSQL read as the driver's text and
    // converted here (ParseIsoDateTime): as a date structure the driver
    // gives today's date for infinity and years past 9999, and 00:00:00 for
    // 24:00:00, without a word; its text shows them.
    bool isoText = false;
    // PostgreSQL's money, which the driver describes as a float (its cents
    // lost past 2^53): read as the server's text in lc_monetary's form and
    // taken as a decimal here (DecimalFromMoneyText).
    bool moneyText = false;
    std::unique_ptr<char[]> buffer;
    std::vector<SQLLEN> ind;
};

// The bound buffer of a text column without a declared length, in bytes; a
// longer value is read whole on its own.
constexpr size_t kUnsizedTextBytes = 1024;

// Connections never wait without end on a server that does not answer.
void SetLoginTimeout(SQLHDBC dbc)
{
    Api().SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(kLoginTimeoutSeconds)),
                            SQL_IS_UINTEGER);
}

// One connection attempt. It owns what it touches, so that an attempt the
// user cancelled can go on by itself until the driver returns; it then frees
// the handle it was left with.
struct TConnectAttempt {
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLRETURN rc = SQL_ERROR;
    QString completed;
    std::mutex lock;
    bool finished = false;
    bool abandoned = false;
};

std::shared_ptr<TConnectAttempt> ConnectWaiting(SQLHDBC& dbc, const QString& connectionString)
{
    auto attempt = std::make_shared<TConnectAttempt>();
    attempt->dbc = dbc;
    auto connect = [attempt, connectionString] {
        const auto& api = Api();
        const TWideApi& w = Wide();
        SQLRETURN rc;
        QString completed;
        if (w.DriverConnectW) {
            std::u16string in = ToWide(connectionString);
            std::vector<SQLWCHAR> out(4096);
            SQLSMALLINT outLen = 0;
            rc = w.DriverConnectW(attempt->dbc, nullptr, W(in), SQLSMALLINT(in.size()), out.data(),
                                  SQLSMALLINT(out.size()), &outLen, SQL_DRIVER_NOPROMPT);
            if (SQL_SUCCEEDED(rc)) completed = FromWide(out.data(), size_t(std::clamp<SQLSMALLINT>(outLen, 0, 4095)));
        } else {
            QByteArray in = connectionString.toUtf8();
            std::vector<SQLCHAR> out(8192);
            SQLSMALLINT outLen = 0;
            rc = api.SQLDriverConnect(attempt->dbc, nullptr, reinterpret_cast<SQLCHAR*>(in.data()),
                                      SQLSMALLINT(in.size()), out.data(), SQLSMALLINT(out.size()), &outLen,
                                      SQL_DRIVER_NOPROMPT);
            if (SQL_SUCCEEDED(rc))
                completed = QString::fromUtf8(reinterpret_cast<const char*>(out.data()),
                                              std::clamp<SQLSMALLINT>(outLen, 0, 8191));
        }
        std::lock_guard<std::mutex> guard(attempt->lock);
        attempt->finished = true;
        attempt->rc = rc;
        attempt->completed = completed;
        if (attempt->abandoned) {
            if (SQL_SUCCEEDED(rc)) api.SQLDisconnect(attempt->dbc);
            api.SQLFreeHandle(SQL_HANDLE_DBC, attempt->dbc);
        }
    };
    auto cancel = [attempt] {
        std::lock_guard<std::mutex> guard(attempt->lock);
        if (attempt->finished) return true;
        attempt->abandoned = true;
        return false;
    };
    try {
        // Some drivers keep waiting for a server that accepted the connection
        // but never answers: the attempt is left behind after the time-out.
        RunWaiting(connect, cancel, kLoginTimeoutSeconds + 1);
    } catch (...) {
        // Left behind: the attempt frees the handle when the driver returns.
        std::lock_guard<std::mutex> guard(attempt->lock);
        if (attempt->abandoned) dbc = SQL_NULL_HDBC;
        throw;
    }
    return attempt;
}

class TOdbcConnection : public TEngineConnection {
public:
    explicit TOdbcConnection(const QString& given)
    {
        const auto& api = Api();
        QString connectionString = given;
        {
            // Driver options that make results arrive as they should: the
            // PostgreSQL driver reports booleans as text unless told otherwise.
            QString drv = DriverFromString(given);
            if (drv.isEmpty()) drv = DriverOfDsn(ValueOf(given, QStringLiteral("DSN")));
            auto add = [&](const char* item) {
                QString t = connectionString.trimmed();
                connectionString = t + (t.endsWith(QLatin1Char(';')) || t.isEmpty() ? QString() : QStringLiteral(";")) +
                                   QLatin1String(item);
            };
            if (drv.contains(QLatin1String("postgres"), Qt::CaseInsensitive) &&
                !given.contains(QLatin1String("BoolsAsChar"), Qt::CaseInsensitive))
                add("BoolsAsChar=0;");
            // Without a server-side cursor the PostgreSQL driver holds a
            // second copy of the whole result before the first row arrives;
            // with one it fetches the rows in blocks.
            if (drv.contains(QLatin1String("postgres"), Qt::CaseInsensitive) &&
                !given.contains(QLatin1String("UseDeclareFetch"), Qt::CaseInsensitive))
                add("UseDeclareFetch=1;Fetch=4096;");
            // The SQLite driver otherwise copies a whole result into memory
            // as text before the first row is handed out.
            if (drv.contains(QLatin1String("sqlite"), Qt::CaseInsensitive) &&
                !given.contains(QLatin1String("StepAPI"), Qt::CaseInsensitive))
                add("StepAPI=1;");
        }
        SQLHENV env = Environment();
        if (!SQL_SUCCEEDED(api.SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc_)))
            Throw(SQL_HANDLE_ENV, env, QStringLiteral("An ODBC connection could not be allocated"));
        SetLoginTimeout(dbc_);
        SQLRETURN rc = SQL_ERROR;
        auto attempt = ConnectWaiting(dbc_, connectionString);
        rc = attempt->rc;
        completed_ = attempt->completed;
        if (!SQL_SUCCEEDED(rc)) {
            QString text = Diagnostics(SQL_HANDLE_DBC, dbc_);
            api.SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
            dbc_ = SQL_NULL_HDBC;
            throw EDatabaseError(text.isEmpty() ? QStringLiteral("The connection could not be made") : text);
        }
        connected_ = true;
        // Some drivers complete the string without its driver (SQLite's gives
        // "DSN=;Database=..."); such a string could not connect again.
        if (DriverFromString(completed_).isEmpty() && ValueOf(completed_, QStringLiteral("DSN")).isEmpty())
            completed_ = connectionString;
        char quote[8] = {};
        SQLSMALLINT len = 0;
        if (SQL_SUCCEEDED(api.SQLGetInfo(dbc_, SQL_IDENTIFIER_QUOTE_CHAR, quote, sizeof quote, &len)))
            quote_ = QString::fromLatin1(quote).trimmed();
        driver_ = DriverFromString(connectionString);
        if (driver_.isEmpty()) driver_ = DriverOfDsn(ValueOf(connectionString, QStringLiteral("DSN")));
        if (driver_.isEmpty()) driver_ = DriverFromString(completed_);
        if (driver_.isEmpty()) driver_ = DriverOfDsn(ValueOf(completed_, QStringLiteral("DSN")));
        char name[512] = {};
        const QString driverFile = SQL_SUCCEEDED(api.SQLGetInfo(dbc_, SQL_DRIVER_NAME, name, sizeof name, &len))
                                       ? QString::fromUtf8(name)
                                       : QString();
        if (driver_.isEmpty()) driver_ = driverFile;
        narrowUtf8_ = driverFile.contains(QLatin1String("sqlite3odbc"), Qt::CaseInsensitive);
        const bool postgres = driverFile.contains(QLatin1String("psqlodbc"), Qt::CaseInsensitive);
        postgres_ = postgres;
        positionsInBlocks_ = narrowUtf8_ || postgres;
        fetchFailureIsFinal_ = postgres;
        narrowText_ = narrowUtf8_ || (postgres && NarrowTextIsUtf8());
    }

    ~TOdbcConnection() override
    {
        Settle();
        const auto& api = Api();
        if (connected_) api.SQLDisconnect(dbc_);
        if (dbc_) api.SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }

    QString CompletedConnectionString() const override { return completed_; }
    QString DriverDescription() const override { return driver_; }
    QString IdentifierQuote() const override { return quote_; }

    // Why the connection goes through the driver, said once with the first
    // result it gives.
    void SetRouteNote(const QString& note) { routeNote_ = note; }

    int Execute(const QString& sql, const std::vector<TBoundParam>& params) override
    {
        Settle();
        TStatement st(dbc_);
        SQLLEN count = -1;
        RunWaiting(
            [&] {
                TParamBuffers pb;
                Run(st.h, sql, params, pb);
                if (!SQL_SUCCEEDED(Api().SQLRowCount(st.h, &count))) count = -1;
            },
            CancelOf(st.h));
        return int(count);
    }

    void Query(const QString& sql, const std::vector<TBoundParam>& params, TFieldDefs& defs, TRowStore& store) override
    {
        if (!QueryOrExecute(sql, params, defs, store, nullptr))
            throw EDatabaseError(QStringLiteral("CommandText does not return a result set"));
    }

    bool QueryOrExecute(const QString& sql, const std::vector<TBoundParam>& params, TFieldDefs& defs, TRowStore& store,
                        int* rowsAffected) override
    {
        Settle();
        TResultRead rd(sql, params);
        return OpenResult(rd, defs, store, INT64_MAX, rowsAffected);
    }

    std::unique_ptr<TRowSource> OpenCursor(const QString& sql, const std::vector<TBoundParam>& params,
                                           TFieldDefs& defs, TRowStore& store, int64_t firstRows) override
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
        Settle();
        rest->reset();
        auto rd = std::make_unique<TResultRead>(sql, params);
        if (!OpenResult(*rd, defs, store, std::max<int64_t>(1, firstRows), rowsAffected)) return false;
        if (!rd->done) *rest = std::make_unique<TOdbcCursor>(this, std::move(rd));
        return true;
    }

    QStringList TableNames(bool systemTables) override
    {
        Settle();
        TStatement st(dbc_);
        const auto& api = Api();
        const TWideApi& w = Wide();
        // With system tables the types are named: some drivers list them only when asked.
        QString types = systemTables ? QStringLiteral("TABLE,VIEW,SYSTEM TABLE,SYSTEM VIEW") : QString();
        std::u16string wtypes = ToWide(types);
        QByteArray atypes = types.toUtf8();
        SQLRETURN rc = w.TablesW ? w.TablesW(st.h, nullptr, 0, nullptr, 0, nullptr, 0, systemTables ? W(wtypes) : nullptr,
                                             systemTables ? SQLSMALLINT(wtypes.size()) : 0)
                                 : api.SQLTables(st.h, nullptr, 0, nullptr, 0, nullptr, 0,
                                                 systemTables ? reinterpret_cast<SQLCHAR*>(atypes.data()) : nullptr,
                                                 systemTables ? SQLSMALLINT(atypes.size()) : 0);
        if (!SQL_SUCCEEDED(rc)) Throw(SQL_HANDLE_STMT, st.h, QStringLiteral("The table list could not be read"));
        QStringList names;
        for (;;) {
            rc = api.SQLFetch(st.h);
            if (rc == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(rc)) Throw(SQL_HANDLE_STMT, st.h, QStringLiteral("The table list could not be read"));
            QString name = GetText(st.h, 3), type = GetText(st.h, 4).trimmed().toUpper();
            bool user = type == QLatin1String("TABLE") || type == QLatin1String("VIEW");
            if ((user || systemTables) && !name.isEmpty()) names << name;
        }
        return names;
    }

private:
    // Cancels the statement that a waiting call runs (the retry of a query
    // runs on a second handle, kept in cancelHandle_).
    TWaitCancel CancelOf(SQLHSTMT h)
    {
        cancelHandle_.store(h);
        return [this] {
            const SQLHSTMT current = cancelHandle_.load();
            if (Api().SQLCancel && current != SQL_NULL_HSTMT) Api().SQLCancel(current);
            return true;
        };
    }

    std::atomic<SQLHSTMT> cancelHandle_{SQL_NULL_HSTMT};

    static QString ValueOf(const QString& s, const QString& key)
    {
        for (const QString& item : s.split(QLatin1Char(';'))) {
            int eq = item.indexOf(QLatin1Char('='));
            if (eq > 0 && item.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0) {
                QString v = item.mid(eq + 1).trimmed();
                if (v.startsWith(QLatin1Char('{')) && v.endsWith(QLatin1Char('}'))) v = v.mid(1, v.size() - 2);
                return v;
            }
        }
        return QString();
    }
    static QString DriverFromString(const QString& s) { return ValueOf(s, QStringLiteral("DRIVER")); }

    QString DriverOfDsn(const QString& dsn) const
    {
        if (dsn.isEmpty()) return QString();
        const auto& api = Api();
        SQLHENV env = Environment();
        SQLCHAR name[512], desc[1024];
        SQLSMALLINT nl = 0, dl = 0;
        SQLUSMALLINT dir = SQL_FETCH_FIRST;
        while (SQL_SUCCEEDED(api.SQLDataSources(env, dir, name, sizeof name, &nl, desc, sizeof desc, &dl))) {
            dir = SQL_FETCH_NEXT;
            if (QString::fromUtf8(reinterpret_cast<char*>(name)).compare(dsn, Qt::CaseInsensitive) == 0) {
                // Finish the walk so the next one starts at the top.
                QString d = QString::fromUtf8(reinterpret_cast<char*>(desc));
                while (SQL_SUCCEEDED(api.SQLDataSources(env, SQL_FETCH_NEXT, name, sizeof name, &nl, desc, sizeof desc, &dl))) {
                }
                return d;
            }
        }
        return QString();
    }

    void Run(SQLHSTMT h, const QString& sql, const std::vector<TBoundParam>& params, TParamBuffers& pb)
    {
        BindParams(h, params, pb);
        SQLRETURN rc;
        const TWideApi& w = Wide();
        // The SQLite driver takes narrow text as the UTF-8 it stores; its wide
        // entry miscounts characters beyond the Basic Multilingual Plane.
        if (w.ExecDirectW && !narrowUtf8_) {
            std::u16string text = ToWide(sql);
            rc = w.ExecDirectW(h, W(text), SQLINTEGER(text.size()));
        } else {
            QByteArray text = sql.toUtf8();
            rc = Api().SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(text.data()), SQLINTEGER(text.size()));
        }
        if (rc == SQL_NO_DATA || SQL_SUCCEEDED(rc)) return;
        Throw(SQL_HANDLE_STMT, h, QStringLiteral("The statement failed"));
    }

    // Whether text bound as SQL_C_CHAR arrives as the UTF-8 the server
    // sends. The PostgreSQL driver turns the server's UTF-8 into UTF-16 for
    // text bound wide (which the engine turns back into UTF-8); text bound
    // narrow it hands over as it came, unless it converts it to the
    // character set of the locale, which it decides once per connection. A
    // text of characters of two, three and four bytes read back narrow
    // shows which; where it does not come back as sent, text is read wide.
    // Its bytes are given as escapes, so that a database of another
    // character set takes them as characters of its own (which then do not
    // come back as sent) instead of failing on a character it lacks.
    bool NarrowTextIsUtf8()
    {
        static const char kText[] = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
        bool same = false;
        try {
            const auto& api = Api();
            TStatement st(dbc_);
            struct TForget {
                std::atomic<SQLHSTMT>& handle;
                ~TForget() { handle.store(SQL_NULL_HSTMT); }
            } forget{cancelHandle_};
            // A server that does not answer holds the connection no longer
            // than it may take to connect.
            RunWaiting(
                [&] {
                    TParamBuffers pb;
                    Run(st.h, QStringLiteral("SELECT E'a\\xC3\\xA9\\xE2\\x82\\xAC\\xF0\\x9F\\x98\\x80'"), {}, pb);
                    char buffer[64] = {};
                    SQLLEN ind = 0;
                    same = SQL_SUCCEEDED(api.SQLFetch(st.h)) &&
                           SQL_SUCCEEDED(api.SQLGetData(st.h, 1, SQL_C_CHAR, buffer, sizeof buffer, &ind)) &&
                           ind == SQLLEN(sizeof kText - 1) && std::memcmp(buffer, kText, sizeof kText - 1) == 0;
                    api.SQLFreeStmt(st.h, SQL_CLOSE);
                },
                CancelOf(st.h), kLoginTimeoutSeconds);
        } catch (const EDatabaseError&) {
            return false;
        }
        return same;
    }

    // One text cell through SQLGetData, in pieces.
    QString GetText(SQLHSTMT h, int col)
    {
        std::string utf8;
        if (!GetLong(h, col, SQL_C_WCHAR, utf8)) return QString();
        return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    }

    // Reads a whole cell with SQLGetData; false for NULL. Text arrives as
    // UTF-16 and is appended as UTF-8.
    bool GetLong(SQLHSTMT h, int col, SQLSMALLINT ctype, std::string& out)
    {
        const auto& api = Api();
        out.clear();
        // Wide text: one unit in front of the piece for the first half of a
        // surrogate pair that the previous piece ended with.
        alignas(char16_t) char buffer[2 + 32768];
        char* const piece = buffer + 2;
        const size_t pieceSize = sizeof buffer - 2;
        bool carry = false;
        for (;;) {
            SQLLEN ind = 0;
            SQLRETURN rc = api.SQLGetData(h, SQLUSMALLINT(col), ctype, piece, SQLLEN(pieceSize), &ind);
            if (rc == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(rc)) Throw(SQL_HANDLE_STMT, h, QStringLiteral("A value could not be read"));
            if (ind == SQL_NULL_DATA) return false;
            size_t avail = ctype == SQL_C_WCHAR ? pieceSize - 2 : (ctype == SQL_C_CHAR ? pieceSize - 1 : pieceSize);
            size_t got = (ind == SQL_NO_TOTAL || size_t(ind) > avail) ? avail : size_t(ind);
            const bool last = rc == SQL_SUCCESS || (ind != SQL_NO_TOTAL && size_t(ind) <= avail);
            if (ctype == SQL_C_WCHAR) {
                const char16_t* units = reinterpret_cast<const char16_t*>(carry ? buffer : piece);
                size_t n = got / 2 + (carry ? 1 : 0);
                carry = false;
                // A piece may end between the two halves of a pair: keep the
                // first half for the next piece.
                if (!last && n > 0 && units[n - 1] >= 0xD800 && units[n - 1] <= 0xDBFF) {
                    std::memmove(buffer, &units[n - 1], 2);
                    carry = true;
                    --n;
                }
                codepage::AppendUtf8(out, units, n);
            } else if (ctype == SQL_C_CHAR)
                out.append(piece, std::min(got, pieceSize - 1));
            else
                out.append(piece, got);
            // SQL_SUCCESS_WITH_INFO: truncated (01004), more follows.
            if (last) break;
        }
        if (carry) codepage::AppendUtf8(out, reinterpret_cast<const char16_t*>(buffer), 1);
        return true;
    }

    // How a result is read: in blocks or row by row, and which columns are
    // read as text because the driver refused their own type.
    struct TFetchPlan {
        bool rowByRow = false;
        std::set<int> asText;
    };

    // One result being read: its statement (run again when the way of
    // reading must change), how each column is read and how far it got. It
    // stays in place while the statement is open (the driver writes the
    // fetched row count and the row states into it).
    struct TResultRead {
        TResultRead(const QString& s, const std::vector<TBoundParam>& p) : sql(s), params(p) {}
        TResultRead(const TResultRead&) = delete;
        TResultRead& operator=(const TResultRead&) = delete;
        QString sql;
        std::vector<TBoundParam> params;
        TParamBuffers pb;
        TFetchPlan plan;
        QStringList names;             // the column names (for notes)
        std::vector<TColumnReader> readers;
        std::vector<int64_t> longest;  // characters of each text column's longest value so far
        std::vector<int> declared;     // the sizes the columns were described with
        bool rowMode = false;          // row by row with SQLGetData, else in bound blocks
        // Reading in blocks: the block's rows and those not yet handed over.
        size_t blockRows = 0;
        SQLULEN fetched = 0;
        std::vector<SQLUSMALLINT> status;
        std::vector<uint8_t> rowOk;
        size_t blockNext = 0, blockCount = 0;
        int64_t consumed = 0;  // rows of the result read (or handed over) so far
        int failedInARow = 0;
        bool done = false;
        // The first rows have gone to the data set: the columns keep their types.
        bool handedOver = false;
        // Last, so that it is freed before the buffers bound to it.
        std::unique_ptr<TStatement> st;
    };

    // The rest of a result after its first block, read when the data set
    // asks for it; the statement stays open in between. Once the data set
    // has taken a block, the next ones are read ahead on a thread of the
    // cursor's own while the data set works through the one it has: the
    // driver's and the server's work overlap with the writer's, and the
    // reading thread goes on with the next block without waiting for the
    // data set to take the last one. Up to kAhead blocks are read ahead, so
    // memory stays that of a few blocks. The connection is used by one
    // thread at a time: whatever else uses it first stops the reading ahead
    // and waits for the block being read (Settle); the cursor goes on
    // reading ahead when the data set next asks it for rows.
    class TOdbcCursor : public TRowSource {
    public:
        TOdbcCursor(TOdbcConnection* conn, std::unique_ptr<TResultRead> rd) : conn_(conn), rd_(std::move(rd))
        {
            done_ = rd_->done;
            open_->insert(this);
        }
        ~TOdbcCursor() override
        {
            {
                std::lock_guard<std::mutex> guard(lock_);
                quit_ = true;
                wake_.notify_all();
            }
            if (thread_.joinable()) thread_.join();
            open_->erase(this);
        }
        TOdbcCursor(const TOdbcCursor&) = delete;
        TOdbcCursor& operator=(const TOdbcCursor&) = delete;

        void Fetch(TRowStore& store, int64_t maxRows) override
        {
            if (maxRows <= 0) return;
            bool reading;
            {
                std::lock_guard<std::mutex> guard(lock_);
                reading = want_;
            }
            // A cursor that was stopped resumes only once no other reads
            // ahead on the connection.
            if (!reading) conn_->Settle();
            if (currentNext_ >= current_.rows.RowCount()) {
                std::unique_lock<std::mutex> guard(lock_);
                idle_.wait(guard, [&] { return !ready_.empty() || !busy_; });
                if (!ready_.empty()) {
                    // The store handed over last is filled again by the thread.
                    if (current_.rows.ColumnCount() > 0 && spare_.size() < kAhead) spare_.push_back(std::move(current_.rows));
                    current_ = std::move(ready_.front());
                    ready_.pop_front();
                    currentNext_ = 0;
                } else if (error_) {
                    // Reading ahead failed: the caller learns it now, where
                    // it would have read that block itself, once the rows
                    // read before the failure are handed over.
                    const std::exception_ptr error = std::exchange(error_, nullptr);
                    guard.unlock();
                    DropAhead();
                    std::rethrow_exception(error);
                }
            }
            if (currentNext_ < current_.rows.RowCount()) {
                HandOver(store, maxRows);
            } else {
                // Nothing read ahead, and nothing being read.
                conn_->ReadMore(*rd_, store, maxRows);
                handedSizes_.reset();
                std::lock_guard<std::mutex> guard(lock_);
                done_ = rd_->done;
            }
            Resume(store, maxRows);
        }

        void ReadToEnd(TRowStore& scratch, int64_t* rowsRead) override
        {
            conn_->Settle();
            // The rows read ahead are measured already.
            DropAhead();
            handedSizes_.reset();
            std::exception_ptr error;
            {
                std::lock_guard<std::mutex> guard(lock_);
                error = std::exchange(error_, nullptr);
            }
            try {
                if (error) std::rethrow_exception(error);
                conn_->MeasureRest(*rd_, scratch);
            } catch (...) {
                *rowsRead = rd_->consumed;
                throw;
            }
            *rowsRead = rd_->consumed;
        }

        std::vector<int> DataSizes() const override
        {
            conn_->Settle();
            return handedSizes_ ? *handedSizes_ : conn_->DataSizesOf(*rd_);
        }

        // Stops reading ahead and waits until the block being read (if any)
        // is in.
        void Settle()
        {
            std::unique_lock<std::mutex> guard(lock_);
            want_ = false;
            idle_.wait(guard, [&] { return !busy_; });
        }

    private:
        // A block read ahead, with DataSizes as of its end.
        struct TBlock {
            TRowStore rows;
            std::vector<int> sizes;
        };
        static constexpr size_t kAhead = 3;

        // Whether the thread is to read a further block (under lock_).
        bool MayRead() const { return want_ && !quit_ && !error_ && !done_ && ready_.size() < kAhead; }

        // Lets the thread read ahead blocks of up to maxRows rows, with the
        // columns of the store.
        void Resume(const TRowStore& store, int64_t maxRows)
        {
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (done_ || error_) return;
            }
            if (!thread_.joinable()) {
                try {
                    thread_ = std::thread([this] { Work(); });
                } catch (const std::system_error&) {
                    // No thread to be had: each block is read when asked for.
                    return;
                }
            }
            std::lock_guard<std::mutex> guard(lock_);
            kinds_.clear();
            for (int c = 0; c < store.ColumnCount(); ++c) kinds_.push_back(store.Kind(c));
            byteLimit_ = store.ByteLimit();
            request_ = maxRows;
            want_ = true;
            if (!busy_ && MayRead()) {
                busy_ = true;
                wake_.notify_all();
            }
        }

        void Work()
        {
            readingAhead = true;
            std::unique_lock<std::mutex> guard(lock_);
            for (;;) {
                wake_.wait(guard, [&] { return quit_ || busy_; });
                if (quit_) {
                    busy_ = false;
                    idle_.notify_all();
                    return;
                }
                const int64_t rows = request_;
                TBlock block;
                if (!spare_.empty()) {
                    block.rows = std::move(spare_.back());
                    spare_.pop_back();
                }
                const std::vector<TRowStore::TKind> kinds = kinds_;
                const size_t byteLimit = byteLimit_;
                guard.unlock();
                bool sameColumns = block.rows.ColumnCount() == int(kinds.size());
                for (int c = 0; sameColumns && c < int(kinds.size()); ++c) sameColumns = block.rows.Kind(c) == kinds[size_t(c)];
                if (sameColumns)
                    block.rows.ClearRows();
                else
                    block.rows.Reset(kinds);
                block.rows.SetByteLimit(byteLimit);
                block.rows.Notes().clear();
                std::exception_ptr error;
                try {
                    conn_->ReadMore(*rd_, block.rows, rows);
                    block.sizes = conn_->DataSizesOf(*rd_);
                } catch (...) {
                    // The rows read before the failure are handed over first.
                    error = std::current_exception();
                    block.rows.DropUnfinishedRows();
                }
                guard.lock();
                done_ = rd_->done;
                if (block.rows.RowCount() > 0 || !block.rows.Notes().isEmpty()) ready_.push_back(std::move(block));
                error_ = error;
                busy_ = MayRead();
                idle_.notify_all();
            }
        }

        // Hands rows of the current block to the store: the whole block at
        // once when it fits and the store is empty, else row by row.
        void HandOver(TRowStore& store, int64_t maxRows)
        {
            TRowStore& from = current_.rows;
            const int64_t left = from.RowCount() - currentNext_;
            bool sameColumns = from.ColumnCount() == store.ColumnCount();
            for (int c = 0; sameColumns && c < store.ColumnCount(); ++c) sameColumns = from.Kind(c) == store.Kind(c);
            if (currentNext_ == 0 && store.RowCount() == 0 && left <= maxRows && sameColumns) {
                QStringList notes = std::move(store.Notes());
                std::swap(store, from);
                store.Notes() = notes + store.Notes();
                currentNext_ = from.RowCount();
            } else {
                if (currentNext_ == 0) store.Notes() += from.Notes();
                const int64_t end = currentNext_ + std::min(left, maxRows);
                CopyRows(from, currentNext_, end, store);
                currentNext_ = end;
            }
            // The sizes as of the end of the block (a block handed over in
            // parts gives them as of its end from its first part on).
            handedSizes_ = current_.sizes;
        }

        // Drops the blocks read ahead (the thread is not reading).
        void DropAhead()
        {
            current_.rows.ClearRows();
            current_.rows.Notes().clear();
            currentNext_ = 0;
            std::lock_guard<std::mutex> guard(lock_);
            ready_.clear();
        }

        static void CopyRows(const TRowStore& from, int64_t begin, int64_t end, TRowStore& to)
        {
            for (int64_t row = begin; row < end; ++row) {
                for (int c = 0; c < from.ColumnCount(); ++c) {
                    if (from.IsNull(c, row)) {
                        to.AddNull(c);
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

        TOdbcConnection* conn_;
        const std::shared_ptr<std::set<TOdbcCursor*>> open_ = conn_->cursors_;
        std::unique_ptr<TResultRead> rd_;
        // The block being handed over and the first of its rows not yet
        // handed over (the data set's thread alone uses them).
        TBlock current_;
        int64_t currentNext_ = 0;
        std::optional<std::vector<int>> handedSizes_;  // as of the last row handed over, when read ahead
        // Under lock_: the blocks read ahead, in order; what reading ahead
        // threw (after those blocks); stores to fill again.
        std::deque<TBlock> ready_;
        std::exception_ptr error_;
        std::vector<TRowStore> spare_;
        std::vector<TRowStore::TKind> kinds_;
        size_t byteLimit_ = TRowStore::kNoByteLimit;  // of the blocks read ahead
        std::mutex lock_;
        std::condition_variable wake_, idle_;
        int64_t request_ = 0;
        // want_: reading ahead is allowed (the data set asked for rows since
        // the connection was last used otherwise); busy_: a block is being
        // read, or is about to be.
        // done_: the result has no more rows (rd_->done as of the last block).
        bool want_ = false, busy_ = false, quit_ = false, done_ = false;
        std::thread thread_;
    };

    // Waits until no cursor of the connection is reading ahead.
    void Settle()
    {
        for (TOdbcCursor* c : *cursors_) c->Settle();
    }

    // The cursors open on the connection, shared with them: one closed after
    // the connection has gone still has the list to leave.
    std::shared_ptr<std::set<TOdbcCursor*>> cursors_ = std::make_shared<std::set<TOdbcCursor*>>();

    static int64_t Target(const TRowStore& store, int64_t maxRows)
    {
        return maxRows >= INT64_MAX - store.RowCount() ? INT64_MAX : store.RowCount() + maxRows;
    }

    // Runs the statement (again) on a new handle. Returns the number of
    // result columns, 0 when it gave none; *rowsAffected (when given) gets
    // the rows a statement without a result changed.
    SQLSMALLINT Start(TResultRead& rd, int* rowsAffected)
    {
        const auto& api = Api();
        rd.st.reset();
        rd.pb = TParamBuffers();
        rd.st = std::make_unique<TStatement>(dbc_);
        cancelHandle_.store(rd.st->h);
        rd.blockNext = rd.blockCount = 0;
        rd.consumed = 0;
        rd.failedInARow = 0;
        rd.done = false;
        const SQLHSTMT h = rd.st->h;
        Run(h, rd.sql, rd.params, rd.pb);
        SQLSMALLINT cols = 0;
        api.SQLNumResultCols(h, &cols);
        if (cols <= 0 && rowsAffected) {
            SQLLEN count = -1;
            if (!SQL_SUCCEEDED(api.SQLRowCount(h, &count))) count = -1;
            *rowsAffected = int(count);
        }
        while (cols == 0 && api.SQLMoreResults && SQL_SUCCEEDED(api.SQLMoreResults(h))) api.SQLNumResultCols(h, &cols);
        return cols;
    }

    // Runs the statement and reads the first `firstRows` rows of its result
    // into the store (the rest stays in rd). False when the statement gave
    // no result set: it has simply run.
    bool OpenResult(TResultRead& rd, TFieldDefs& defs, TRowStore& store, int64_t firstRows, int* rowsAffected)
    {
        bool result = false;
        RunWaiting(
            [&] {
                struct TForget {
                    std::atomic<SQLHSTMT>& handle;
                    ~TForget() { handle.store(SQL_NULL_HSTMT); }
                } forget{cancelHandle_};
                result = OpenResultOn(rd, defs, store, firstRows, rowsAffected);
            },
            CancelOf(SQL_NULL_HSTMT));
        return result;
    }

    bool OpenResultOn(TResultRead& rd, TFieldDefs& defs, TRowStore& store, int64_t firstRows, int* rowsAffected)
    {
        QStringList notes;
        for (int attempt = 0;; ++attempt) {
            const SQLSMALLINT cols = Start(rd, attempt == 0 ? rowsAffected : nullptr);
            if (cols <= 0) {
                // Without a result set the statement has simply run.
                if (attempt == 0) return false;
                throw EDatabaseError(QStringLiteral("CommandText does not return a result set"));
            }
            try {
                Describe(rd, cols, defs, store);
                ReadRows(rd, store, firstRows);
                break;
            } catch (const TRestartRowByRow&) {
                if (rd.plan.rowByRow) throw EDatabaseError(QStringLiteral("The rows could not be read"));
                rd.plan.rowByRow = true;
            } catch (const TReadAsText& e) {
                // Each column is switched to text once; a column that still
                // fails is an error of the statement.
                if (rd.plan.asText.count(e.column) || attempt > cols) throw EDatabaseError(e.message);
                rd.plan.asText.insert(e.column);
                rd.plan.rowByRow = true;
                const QString name = e.column < defs.Count() ? defs[e.column]->Name() : QString::number(e.column + 1);
                notes << QStringLiteral("Column %1: %2 (its values were read as the driver's text)").arg(name, e.message);
            }
            defs.Clear();
            store.Clear();
        }
        for (const QString& n : notes) store.Notes().prepend(n);
        if (!routeNote_.isEmpty()) store.Notes().prepend(std::exchange(routeNote_, QString()));
        rd.handedOver = true;
        NoteLongest(rd, store, 0);
        // The sizes the rows read so far give; a data set that reads on asks
        // the cursor for them again once it has seen every row.
        const std::vector<int> sizes = DataSizesOf(rd);
        for (size_t c = 0; c < sizes.size(); ++c)
            if (sizes[c] > 0) defs[int(c)]->SetSize(sizes[c]);
        return true;
    }

    // The cursor's next rows. A block the driver cannot hand over whole (a
    // row it flags as an error, a value it cannot position on) makes the
    // statement run again, read row by row from the first row not yet
    // handed over; the rows before it are skipped.
    void ReadMore(TResultRead& rd, TRowStore& store, int64_t maxRows)
    {
        const int64_t from = store.RowCount();
        const int64_t target = Target(store, maxRows);
        for (;;) {
            try {
                ReadRows(rd, store, target - store.RowCount());
                break;
            } catch (const TRestartRowByRow&) {
                store.DropUnfinishedRows();
                RestartRowByRow(rd);
            }
        }
        NoteLongest(rd, store, from);
    }

    // Runs the statement again, to be read row by row from the first row
    // not yet handed over (those before it are skipped).
    void RestartRowByRow(TResultRead& rd)
    {
        if (rd.plan.rowByRow) throw EDatabaseError(QStringLiteral("The rows could not be read"));
        rd.plan.rowByRow = true;
        const int64_t skip = rd.consumed;
        const auto rerun = [&] {
            struct TForget {
                std::atomic<SQLHSTMT>& handle;
                ~TForget() { handle.store(SQL_NULL_HSTMT); }
            } forget{cancelHandle_};
            if (Start(rd, nullptr) != SQLSMALLINT(rd.readers.size()))
                throw EDatabaseError(QStringLiteral("The statement gave other columns when it was run again"));
            rd.rowMode = true;
            const auto& api = Api();
            while (rd.consumed < skip) {
                if (api.SQLFetch(rd.st->h) == SQL_NO_DATA) {
                    rd.done = true;
                    break;
                }
                ++rd.consumed;
            }
        };
        // A block read ahead runs it on the cursor's own thread: the run's
        // way of waiting (which keeps the window alive) belongs to the
        // thread that started the run.
        if (readingAhead)
            rerun();
        else
            RunWaiting(rerun, CancelOf(SQL_NULL_HSTMT));
    }

    // Reads the rest of the result only for the sizes of its text columns:
    // in blocks, only those columns are bound again and nothing is stored.
    void MeasureRest(TResultRead& rd, TRowStore& scratch)
    {
        while (!rd.done) {
            if (rd.rowMode) {
                scratch.ClearRows();
                ReadMore(rd, scratch, 4096);
                continue;
            }
            try {
                MeasureBlocks(rd);
            } catch (const TRestartRowByRow&) {
                RestartRowByRow(rd);
            }
        }
    }

    void MeasureBlocks(TResultRead& rd)
    {
        const auto& api = Api();
        const SQLHSTMT h = rd.st->h;
        std::vector<size_t> text;
        for (size_t c = 0; c < rd.readers.size(); ++c)
            if (rd.readers[c].type == ftString) text.push_back(c);
        // The rows of the fetched block not yet handed over, with every column bound.
        MeasureBlockRows(rd, text, rd.blockNext, rd.blockCount);
        rd.consumed += int64_t(rd.blockCount - rd.blockNext);
        rd.blockNext = rd.blockCount;
        if (text.size() < rd.readers.size()) {
            api.SQLFreeStmt(h, SQL_UNBIND);
            for (size_t c : text) {
                TColumnReader& r = rd.readers[c];
                if (!SQL_SUCCEEDED(api.SQLBindCol(h, SQLUSMALLINT(c + 1), r.ctype, r.buffer.get(), SQLLEN(r.width), r.ind.data())))
                    Throw(SQL_HANDLE_STMT, h, QStringLiteral("The result columns could not be bound"));
            }
        }
        for (;;) {
            rd.fetched = 0;
            const SQLRETURN rc = api.SQLFetchScroll(h, SQL_FETCH_NEXT, 0);
            if (rc == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(rc)) FailedFetch(h);
            const size_t n = std::min<size_t>(rd.fetched, rd.blockRows);
            if (n == 0) break;
            for (size_t i = 0; i < n; ++i) {
                const SQLUSMALLINT st = rd.status[i];
                if (st == SQL_ROW_ERROR) throw TRestartRowByRow();
                rd.rowOk[i] = st == SQL_ROW_SUCCESS || st == SQL_ROW_SUCCESS_WITH_INFO || st == SQL_ROW_UPDATED || st == SQL_ROW_ADDED;
            }
            rd.blockCount = n;
            MeasureBlockRows(rd, text, 0, n);
            rd.consumed += int64_t(n);
            rd.blockNext = n;
        }
        rd.done = true;
    }

    // The longest value of each text column among rows [begin, end) of the
    // fetched block, counted as NoteLongest counts stored values.
    void MeasureBlockRows(TResultRead& rd, const std::vector<size_t>& text, size_t begin, size_t end)
    {
        const auto& api = Api();
        const SQLHSTMT h = rd.st->h;
        std::string& cell = cell_;
        for (size_t c : text) {
            TColumnReader& r = rd.readers[c];
            int64_t& longest = rd.longest[c];
            const bool wide = r.ctype == SQL_C_WCHAR;
            const size_t room = wide ? r.width - sizeof(SQLWCHAR) : r.width - 1;
            for (size_t i = begin; i < end; ++i) {
                if (!rd.rowOk[i]) continue;
                const SQLLEN ind = r.ind[i];
                if (ind == SQL_NULL_DATA) continue;
                const char* value = r.buffer.get() + i * r.width;
                const bool whole = ind != SQL_NO_TOTAL && size_t(ind) <= room;
                // A value has no more characters than code units.
                if (whole && int64_t(wide ? size_t(ind) / 2 : size_t(ind)) <= longest) continue;
                int64_t n = 0;
                if (whole && wide) {
                    const char16_t* u = reinterpret_cast<const char16_t*>(value);
                    const size_t units = size_t(ind) / 2;
                    for (size_t k = 0; k < units; ++k) {
                        // A pair is one character; so is a half without its partner (U+FFFD).
                        if (u[k] >= 0xD800 && u[k] <= 0xDBFF && k + 1 < units && u[k + 1] >= 0xDC00 && u[k + 1] <= 0xDFFF) ++k;
                        ++n;
                    }
                } else if (whole && (!r.utf8 || codepage::IsWellFormedUtf8(value, size_t(ind)))) {
                    for (SQLLEN k = 0; k < ind; ++k) n += (static_cast<unsigned char>(value[k]) & 0xC0) != 0x80;
                } else {
                    if (!SQL_SUCCEEDED(api.SQLSetPos(h, SQLSETPOSIROW(i + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE)))
                        throw TRestartRowByRow();
                    r.grew = true;
                    if (!GetLong(h, int(c) + 1, r.utf8 ? SQL_C_WCHAR : r.ctype, cell)) continue;
                    for (char ch : cell) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
                }
                longest = std::max(longest, n);
            }
        }
    }

    // A fetch of a block failed: where the failure ends the statement it is
    // the statement's error, else the block is read again row by row.
    [[noreturn]] void FailedFetch(SQLHSTMT h)
    {
        if (fetchFailureIsFinal_) Throw(SQL_HANDLE_STMT, h, QStringLiteral("The rows could not be read"));
        throw TRestartRowByRow();
    }

    // Appends up to maxRows further rows of the result to the store.
    void ReadRows(TResultRead& rd, TRowStore& store, int64_t maxRows)
    {
        if (rd.done || maxRows <= 0) return;
        if (rd.rowMode)
            ReadRowByRow(rd, store, maxRows);
        else
            ReadBlocks(rd, store, maxRows);
    }

    // Text columns keep the length of their longest value in characters.
    static void NoteLongest(TResultRead& rd, const TRowStore& store, int64_t from)
    {
        for (size_t c = 0; c < rd.readers.size(); ++c) {
            if (rd.readers[c].type != ftString) continue;
            int64_t& longest = rd.longest[c];
            for (int64_t row = from; row < store.RowCount(); ++row) {
                if (store.IsNull(int(c), row)) continue;
                const std::string_view b = store.Bytes(int(c), row);
                // A value has no more characters than bytes.
                if (int64_t(b.size()) <= longest) continue;
                int64_t n = 0;
                for (char ch : b) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
                longest = std::max(longest, n);
            }
        }
    }

    // Text columns: the field's Size is at least the longest value in
    // characters, so writers that size their columns (DBF, fixed-width text)
    // take every value whole, also where a driver declared less than it
    // holds. The sizes with the rows read so far (0: the declared size
    // holds); empty when no column's size can follow the data.
    std::vector<int> DataSizesOf(const TResultRead& rd) const
    {
        std::vector<int> sizes(rd.readers.size(), 0);
        bool follows = false;
        for (size_t c = 0; c < rd.readers.size(); ++c) {
            const TColumnReader& r = rd.readers[c];
            if (r.type != ftString) continue;
            // The SQLite driver declares lengths it does not hold values to,
            // so any text column of a result read in blocks may still grow.
            follows = follows || r.sizeFromData || r.grew || (narrowUtf8_ && !rd.rowMode);
            if (!r.sizeFromData && !r.grew) continue;
            sizes[c] = int(std::clamp<int64_t>(std::max<int64_t>(rd.longest[c], rd.declared[c]), 1, INT32_MAX));
        }
        if (!follows) sizes.clear();
        return sizes;
    }

    // Describes the result columns into defs and the store and sets up how
    // each is read (bound in blocks unless a column has no bound on its
    // length or the plan says row by row).
    void Describe(TResultRead& rd, int cols, TFieldDefs& defs, TRowStore& store)
    {
        const bool rowByRow = rd.plan.rowByRow;
        const TFetchPlan& plan = rd.plan;
        const SQLHSTMT h = rd.st->h;
        const auto& api = Api();
        const TWideApi& w = Wide();
        std::vector<TColumnReader>& readers = rd.readers;
        readers.clear();
        readers.resize(static_cast<size_t>(cols));
        rd.names.clear();
        rd.longest.assign(static_cast<size_t>(cols), 0);
        rd.declared.assign(static_cast<size_t>(cols), 0);
        std::vector<TRowStore::TKind> kinds;
        bool anyLong = false;
        size_t rowWidth = 0;
        for (int c = 0; c < cols; ++c) {
            SQLSMALLINT type = 0, digits = 0, nullable = SQL_NULLABLE_UNKNOWN, nameLen = 0;
            SQLULEN size = 0;
            QString name;
            SQLRETURN rc;
            if (w.DescribeColW) {
                SQLWCHAR buf[1024];
                rc = w.DescribeColW(h, SQLUSMALLINT(c + 1), buf, 1024, &nameLen, &type, &size, &digits, &nullable);
                name = FromWide(buf, size_t(std::clamp<SQLSMALLINT>(nameLen, 0, 1023)));
            } else {
                SQLCHAR buf[2048];
                rc = api.SQLDescribeCol(h, SQLUSMALLINT(c + 1), buf, sizeof buf, &nameLen, &type, &size, &digits, &nullable);
                name = QString::fromUtf8(reinterpret_cast<char*>(buf), std::clamp<SQLSMALLINT>(nameLen, 0, 2047));
            }
            if (!SQL_SUCCEEDED(rc)) Throw(SQL_HANDLE_STMT, h, QStringLiteral("The result columns could not be described"));
            SQLLEN isUnsigned = SQL_FALSE, autoInc = SQL_FALSE;
            api.SQLColAttribute(h, SQLUSMALLINT(c + 1), SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &isUnsigned);
            api.SQLColAttribute(h, SQLUSMALLINT(c + 1), SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, &autoInc);
            int fsize = 0, prec = 0;
            // Numeric kinds report whether they are signed; others answer true.
            bool uns = isUnsigned == SQL_TRUE && (type == SQL_TINYINT || type == SQL_SMALLINT || type == SQL_INTEGER);
            if (type == SQL_BIGINT) uns = isUnsigned == SQL_TRUE;
            TFieldType ft = FieldTypeFromOdbc(type, qint64(size), digits, uns, autoInc == SQL_TRUE, &fsize, &prec);
            // SQLite keeps 64-bit whole numbers in any INTEGER column, and
            // its TEXT has no length of its own (the driver says 65536).
            if (narrowUtf8_ && ft == ftInteger) ft = ftLargeint;
            if (narrowUtf8_ && ft == ftMemo) {
                ft = ftString;
                fsize = 0;
            }
            const bool money = postgres_ && ft == ftFloat && IsMoneyColumn(h, c);
            if (money) {
                // Up to 92233720368547758.07: 19 digits, 2 after the point
                // where lc_monetary gives cents.
                ft = ftBCD;
                fsize = 2;
                prec = 19;
            }
            if (plan.asText.count(c)) {
                ft = ftString;
                fsize = 0;
                prec = 0;
            }
            defs.Add(name, ft, fsize, nullable == SQL_NO_NULLS && ft != ftAutoInc);
            rd.names << name;
            defs[c]->SetPrecision(prec);
            rd.declared[size_t(c)] = fsize;
            TColumnReader& r = readers[size_t(c)];
            r.type = ft;
            switch (ft) {
            case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
                r.ctype = SQL_C_SBIGINT;
                r.width = 8;
                break;
            case ftBoolean:
                r.ctype = SQL_C_BIT;
                r.width = 1;
                break;
            case ftFloat:
                r.ctype = SQL_C_DOUBLE;
                r.width = 8;
                break;
            case ftDate:
                r.ctype = SQL_C_TYPE_DATE;
                r.width = sizeof(SQL_DATE_STRUCT);
                break;
            case ftTime:
                r.ctype = SQL_C_TYPE_TIME;
                r.width = sizeof(SQL_TIME_STRUCT);
                break;
            case ftDateTime:
                r.ctype = SQL_C_TYPE_TIMESTAMP;
                r.width = sizeof(SQL_TIMESTAMP_STRUCT);
                break;
            case ftBCD:
                r.ctype = SQL_C_CHAR;
                r.width = size_t(std::max(prec, 38) + 8);
                break;
            case ftBytes: case ftVarBytes:
                r.ctype = SQL_C_BINARY;
                r.width = size_t(std::max(fsize, 1));
                break;
            case ftBlob:
                r.ctype = SQL_C_BINARY;
                r.isLong = true;
                break;
            case ftMemo:
                r.ctype = SQL_C_WCHAR;
                r.isLong = true;
                break;
            default:
                if (ft == ftString && fsize == 0) {
                    // No declared length: the size follows the data. Where
                    // the driver can position on a row of a block, values are
                    // bound in blocks like any other text and one longer
                    // than the buffer is read whole on its own; elsewhere
                    // every value is read whole, row by row.
                    r.sizeFromData = true;
                    r.ctype = narrowText_ ? SQL_C_CHAR : SQL_C_WCHAR;
                    r.utf8 = narrowText_;
                    if (positionsInBlocks_)
                        r.width = kUnsizedTextBytes;
                    else
                        r.isLong = true;
                } else if (narrowText_ && !rowByRow) {
                    // Room for every character in four bytes, and the terminator.
                    r.ctype = SQL_C_CHAR;
                    r.utf8 = true;
                    r.width = size_t(std::max(fsize, 1)) * 4 + 1;
                } else {
                    // Room for every character as a surrogate pair, and the terminator.
                    r.ctype = SQL_C_WCHAR;
                    r.width = (size_t(std::max(fsize, 1)) * 2 + 1) * sizeof(SQLWCHAR);
                }
                break;
            }
            if (money && ft == ftBCD) {
                // Room for the sign, separators of several bytes and the currency.
                r.width = 128;
                r.moneyText = true;
            }
            if (postgres_ && (ft == ftDate || ft == ftTime || ft == ftDateTime || ft == ftTimeStamp)) {
                r.ctype = SQL_C_CHAR;
                r.width = 64;
                r.isoText = true;
            }
            anyLong = anyLong || r.isLong;
            rowWidth += r.width + sizeof(SQLLEN);
            kinds.push_back(StorageKindOf(ft));
        }
        store.Reset(kinds);
        rd.rowMode = anyLong || rowByRow;
        if (!rd.rowMode) BindBlocks(rd, rowWidth);
    }

    // Bound buffers for blocks of rows, column-wise, about a megabyte in all.
    void BindBlocks(TResultRead& rd, size_t rowWidth)
    {
        const auto& api = Api();
        const SQLHSTMT h = rd.st->h;
        // A power of two, so that a block divides the blocks a driver reads
        // from its server (the PostgreSQL driver fetches 4,096 rows at a
        // time): a block of 493 rows made it fetch 4,096 rows and then 341
        // more to complete the block that straddled them, twice the round
        // trips to the server.
        size_t rows = std::bit_floor(std::clamp<size_t>((size_t(1) << 20) / std::max<size_t>(rowWidth, 1), 16, 2048));
        const bool blockOk =
            SQL_SUCCEEDED(api.SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0)) &&
            SQL_SUCCEEDED(api.SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0));
        if (!blockOk) {
            rows = 1;
            api.SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN(1)), 0);
        }
        rd.blockRows = rows;
        rd.status.assign(rows, 0);
        rd.rowOk.assign(rows, 0);
        api.SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &rd.fetched, 0);
        api.SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, rd.status.data(), 0);
        for (size_t c = 0; c < rd.readers.size(); ++c) {
            TColumnReader& r = rd.readers[c];
            // The driver fills what it hands over: nothing to clear first.
            r.buffer = std::make_unique_for_overwrite<char[]>(r.width * rows);
            r.ind.assign(rows, 0);
            if (!SQL_SUCCEEDED(api.SQLBindCol(h, SQLUSMALLINT(c + 1), r.ctype, r.buffer.get(), SQLLEN(r.width), r.ind.data())))
                Throw(SQL_HANDLE_STMT, h, QStringLiteral("The result columns could not be bound"));
        }
    }

    // Appends a value read by SQLGetData (or a bound buffer) to the store.
    void AppendCell(TRowStore& store, int c, const TColumnReader& r, const char* p, SQLLEN len)
    {
        switch (r.ctype) {
        case SQL_C_SBIGINT: {
            int64_t v;
            std::memcpy(&v, p, 8);
            store.AddInt(c, v);
            break;
        }
        case SQL_C_BIT:
            store.AddInt(c, static_cast<unsigned char>(p[0]) != 0 ? 1 : 0);
            break;
        case SQL_C_DOUBLE: {
            double v;
            std::memcpy(&v, p, 8);
            store.AddReal(c, v);
            break;
        }
        case SQL_C_TYPE_DATE: {
            SQL_DATE_STRUCT s;
            std::memcpy(&s, p, sizeof s);
            store.AddInt(c, EncodeDate(s.year, s.month, s.day));
            break;
        }
        case SQL_C_TYPE_TIME: {
            SQL_TIME_STRUCT s;
            std::memcpy(&s, p, sizeof s);
            store.AddInt(c, EncodeTime(s.hour, s.minute, s.second, 0));
            break;
        }
        case SQL_C_TYPE_TIMESTAMP: {
            SQL_TIMESTAMP_STRUCT s;
            std::memcpy(&s, p, sizeof s);
            store.AddInt(c, EncodeDate(s.year, s.month, s.day) + EncodeTime(s.hour, s.minute, s.second, int(s.fraction / 1000000)));
            break;
        }
        case SQL_C_CHAR: {
            size_t n = std::min(size_t(len), r.width ? r.width - 1 : size_t(len));
            store.AddBytes(c, p, n);
            break;
        }
        case SQL_C_BINARY:
            store.AddBytes(c, p, size_t(len));
            break;
        default:  // SQL_C_WCHAR
            AppendWide(store, c, reinterpret_cast<const char16_t*>(p), size_t(len) / 2);
            break;
        }
    }

    // Reads row by row with SQLGetData. A row the driver cannot fetch and a
    // text or binary value it cannot hand over are noted in the store (the
    // run reports them); a value it cannot convert to its column's type makes
    // the column be read as text (TReadAsText) while no row has been handed
    // over; after that the column keeps its type and such a value is noted
    // with its text and left empty.
    void ReadRowByRow(TResultRead& rd, TRowStore& store, int64_t maxRows)
    {
        const auto& api = Api();
        const SQLHSTMT h = rd.st->h;
        const std::vector<TColumnReader>& readers = rd.readers;
        std::string& cell = cell_;
        const int64_t start = store.RowCount();
        const int64_t target = Target(store, maxRows);
        const int64_t rows = target == INT64_MAX ? INT64_MAX : target - start;
        while (!store.BlockEnds(store.RowCount() - start, rows)) {
            SQLRETURN rc = api.SQLFetch(h);
            if (rc == SQL_NO_DATA) {
                rd.done = true;
                break;
            }
            const int64_t rowNo = ++rd.consumed;
            if (!SQL_SUCCEEDED(rc)) {
                const QString why = Diagnostics(SQL_HANDLE_STMT, h);
                // A driver that cannot move past a failing row fails for ever.
                if (fetchFailureIsFinal_ || ++rd.failedInARow > 100 || why.isEmpty())
                    Throw(SQL_HANDLE_STMT, h, QStringLiteral("The rows could not be read"));
                store.Notes() << QStringLiteral("Row %1 could not be read and is missing: %2").arg(rowNo).arg(why);
                continue;
            }
            rd.failedInARow = 0;
            for (size_t c = 0; c < readers.size(); ++c) {
                const TColumnReader& r = readers[c];
                if (r.ctype == SQL_C_WCHAR || r.ctype == SQL_C_BINARY || r.ctype == SQL_C_CHAR) {
                    bool got = false;
                    try {
                        got = GetLong(h, int(c) + 1, r.utf8 ? SQL_C_WCHAR : r.ctype, cell);
                    } catch (const EDatabaseError& e) {
                        store.Notes() << QStringLiteral("Row %1, column %2: %3 (the value was left empty)")
                                             .arg(rowNo)
                                             .arg(ColumnName(rd, int(c)), ExceptionMessage(e));
                    }
                    if (!got)
                        store.AddNull(int(c));
                    else if (r.isoText)
                        AppendIsoText(rd, store, int(c), cell.data(), cell.size(), rowNo);
                    else if (r.moneyText)
                        AppendMoneyText(rd, store, int(c), cell.data(), cell.size(), rowNo);
                    else
                        store.AddBytes(int(c), cell.data(), cell.size());
                    continue;
                }
                char buf[64] = {};
                SQLLEN ind = 0;
                rc = api.SQLGetData(h, SQLUSMALLINT(c + 1), r.ctype, buf, sizeof buf, &ind);
                if (!SQL_SUCCEEDED(rc)) {
                    QString why = Diagnostics(SQL_HANDLE_STMT, h);
                    if (why.isEmpty()) why = QStringLiteral("A value could not be read");
                    if (!rd.handedOver) throw TReadAsText{int(c), why};
                    bool got = false;
                    try {
                        got = GetLong(h, int(c) + 1, SQL_C_WCHAR, cell);
                    } catch (const EDatabaseError&) {
                    }
                    QString note = QStringLiteral("Row %1, column %2: %3 (the value was left empty").arg(rowNo).arg(ColumnName(rd, int(c)), why);
                    if (got) note += QStringLiteral("; the driver's text of it is \"%1\"").arg(QString::fromUtf8(cell.data(), qsizetype(cell.size())));
                    store.Notes() << note + QLatin1Char(')');
                    store.AddNull(int(c));
                    continue;
                }
                if (ind == SQL_NULL_DATA)
                    store.AddNull(int(c));
                else
                    AppendCell(store, int(c), r, buf, ind);
            }
            store.FinishRows(1);
        }
    }

    // The name of a column in notes, as the driver described it.
    static QString ColumnName(const TResultRead& rd, int c)
    {
        return c < rd.names.size() ? rd.names[c] : QString::number(c + 1);
    }

    void ReadBlocks(TResultRead& rd, TRowStore& store, int64_t maxRows)
    {
        const auto& api = Api();
        const SQLHSTMT h = rd.st->h;
        const int64_t start = store.RowCount();
        const int64_t target = Target(store, maxRows);
        const int64_t rows = target == INT64_MAX ? INT64_MAX : target - start;
        while (!store.BlockEnds(store.RowCount() - start, rows)) {
            if (rd.blockNext >= rd.blockCount) {
                rd.blockNext = rd.blockCount = 0;
                rd.fetched = 0;
                const SQLRETURN rc = api.SQLFetchScroll(h, SQL_FETCH_NEXT, 0);
                if (rc == SQL_NO_DATA) {
                    rd.done = true;
                    break;
                }
                // A block the driver could not fill, or one with a row it
                // flags as an error, is read again row by row, where each
                // failing value is dealt with on its own: no row is dropped
                // unseen.
                if (!SQL_SUCCEEDED(rc)) FailedFetch(h);
                const size_t n = std::min<size_t>(rd.fetched, rd.blockRows);
                for (size_t i = 0; i < n; ++i) {
                    const SQLUSMALLINT s = rd.status[i];
                    if (s == SQL_ROW_ERROR) throw TRestartRowByRow();
                    rd.rowOk[i] = s == SQL_ROW_SUCCESS || s == SQL_ROW_SUCCESS_WITH_INFO || s == SQL_ROW_UPDATED ||
                                  s == SQL_ROW_ADDED;
                }
                if (n == 0) {
                    rd.done = true;
                    break;
                }
                rd.blockCount = n;
            }
            const size_t begin = rd.blockNext;
            const size_t end = begin + size_t(std::min<int64_t>(int64_t(rd.blockCount - begin), target - store.RowCount()));
            AppendBlockRows(rd, store, begin, end);
            rd.blockNext = end;
            rd.consumed += int64_t(end - begin);
        }
    }

    // Appends rows [begin, end) of the fetched block, column by column; each
    // column's values are taken in a loop of its own C type.
    void AppendBlockRows(TResultRead& rd, TRowStore& store, size_t begin, size_t end)
    {
        size_t good = 0;
        for (size_t i = begin; i < end; ++i) good += rd.rowOk[i];
        for (size_t c = 0; c < rd.readers.size(); ++c) {
            TColumnReader& r = rd.readers[c];
            switch (r.ctype) {
            case SQL_C_SBIGINT:
                AppendFixed(rd, store, int(c), begin, end, [&](const char* p) {
                    int64_t v;
                    std::memcpy(&v, p, 8);
                    store.AddInt(int(c), v);
                });
                break;
            case SQL_C_DOUBLE:
                AppendFixed(rd, store, int(c), begin, end, [&](const char* p) {
                    double v;
                    std::memcpy(&v, p, 8);
                    store.AddReal(int(c), v);
                });
                break;
            case SQL_C_TYPE_DATE:
                AppendFixed(rd, store, int(c), begin, end, [&](const char* p) {
                    SQL_DATE_STRUCT v;
                    std::memcpy(&v, p, sizeof v);
                    store.AddInt(int(c), EncodeDate(v.year, v.month, v.day));
                });
                break;
            case SQL_C_WCHAR:
            case SQL_C_CHAR:
            case SQL_C_BINARY:
                if (r.isoText || r.moneyText) {
                    for (size_t i = begin; i < end; ++i) {
                        if (!rd.rowOk[i]) continue;
                        const char* p = r.buffer.get() + i * r.width;
                        const size_t n = std::min(size_t(std::max<SQLLEN>(r.ind[i], 0)), r.width - 1);
                        const int64_t rowNo = rd.consumed + int64_t(i - begin) + 1;
                        if (r.ind[i] == SQL_NULL_DATA)
                            store.AddNull(int(c));
                        else if (r.isoText)
                            AppendIsoText(rd, store, int(c), p, n, rowNo);
                        else
                            AppendMoneyText(rd, store, int(c), p, n, rowNo);
                    }
                    break;
                }
                AppendVariable(rd, store, int(c), begin, end);
                break;
            default:
                AppendFixed(rd, store, int(c), begin, end,
                            [&](const char* p) { AppendCell(store, int(c), r, p, SQLLEN(r.width)); });
                break;
            }
        }
        store.FinishRows(int64_t(good));
    }

    // The values of a column of fixed width among rows [begin, end).
    template <typename TAdd>
    static void AppendFixed(const TResultRead& rd, TRowStore& store, int c, size_t begin, size_t end, TAdd add)
    {
        const TColumnReader& r = rd.readers[size_t(c)];
        const char* const buffer = r.buffer.get();
        for (size_t i = begin; i < end; ++i) {
            if (!rd.rowOk[i]) continue;
            if (r.ind[i] == SQL_NULL_DATA)
                store.AddNull(c);
            else
                add(buffer + i * r.width);
        }
    }

    // The values of a text or binary column among rows [begin, end).
    void AppendVariable(TResultRead& rd, TRowStore& store, int c, size_t begin, size_t end)
    {
        const auto& api = Api();
        const SQLHSTMT h = rd.st->h;
        std::string& cell = cell_;
        TColumnReader& r = rd.readers[size_t(c)];
        const size_t room = r.ctype == SQL_C_WCHAR ? r.width - sizeof(SQLWCHAR) : (r.ctype == SQL_C_CHAR ? r.width - 1 : r.width);
        for (size_t i = begin; i < end; ++i) {
            if (!rd.rowOk[i]) continue;
            const SQLLEN ind = r.ind[i];
            if (ind == SQL_NULL_DATA) {
                store.AddNull(c);
                continue;
            }
            const char* value = r.buffer.get() + i * r.width;
            const bool whole = ind != SQL_NO_TOTAL && size_t(ind) <= room;
            // Narrow text is taken as it stands only when it is
            // well-formed UTF-8; other bytes are read the wide way,
            // which decides what becomes of them.
            if (!whole || (r.utf8 && !codepage::IsWellFormedUtf8(value, size_t(ind)))) {
                // Longer than the buffer, or not UTF-8: read the whole value.
                if (!SQL_SUCCEEDED(api.SQLSetPos(h, SQLSETPOSIROW(i + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE)))
                    throw TRestartRowByRow();
                r.grew = true;
                if (!GetLong(h, c + 1, r.utf8 ? SQL_C_WCHAR : r.ctype, cell))
                    store.AddNull(c);
                else
                    store.AddBytes(c, cell.data(), cell.size());
                continue;
            }
            if (r.ctype == SQL_C_WCHAR)
                AppendWide(store, c, reinterpret_cast<const char16_t*>(value), size_t(ind) / 2);
            else
                store.AddBytes(c, value, size_t(ind));
        }
    }

    // A date, time or timestamp given as the driver's ISO text; one no field
    // of its type holds is left empty and said with that text.
    static void AppendIsoText(const TResultRead& rd, TRowStore& store, int c, const char* p, size_t n, int64_t rowNo)
    {
        const TColumnReader& r = rd.readers[size_t(c)];
        int64_t v = 0;
        if (ParseIsoDateTime(r.type, p, n, &v)) {
            store.AddInt(c, v);
            return;
        }
        const QString kind = r.type == ftDate ? QStringLiteral("date") : r.type == ftTime ? QStringLiteral("time of day")
                                                                                          : QStringLiteral("date and time");
        store.Notes() << QStringLiteral("Row %1, column %2: the driver gave \"%3\", which is no %4 (the value was left empty)")
                             .arg(rowNo)
                             .arg(ColumnName(rd, c), QString::fromUtf8(p, qsizetype(n)), kind);
        store.AddNull(c);
    }

    // A money value given as the server's text; one without digits is left
    // empty and said with that text.
    static void AppendMoneyText(const TResultRead& rd, TRowStore& store, int c, const char* p, size_t n, int64_t rowNo)
    {
        std::string decimal;
        if (DecimalFromMoneyText(std::string_view(p, n), &decimal)) {
            store.AddBytes(c, decimal.data(), decimal.size());
            return;
        }
        store.Notes() << QStringLiteral("Row %1, column %2: the driver gave \"%3\", which is no amount (the value was left empty)")
                             .arg(rowNo)
                             .arg(ColumnName(rd, c), QString::fromUtf8(p, qsizetype(n)));
        store.AddNull(c);
    }

    // Whether a result column is of PostgreSQL's type money.
    bool IsMoneyColumn(SQLHSTMT h, int c) const
    {
        SQLCHAR name[64] = {};
        SQLSMALLINT len = 0;
        if (!SQL_SUCCEEDED(Api().SQLColAttribute(h, SQLUSMALLINT(c + 1), SQL_DESC_TYPE_NAME, name, sizeof name, &len, nullptr)))
            return false;
        return std::string_view(reinterpret_cast<const char*>(name)) == "money";
    }

    // Wide text as UTF-8: ASCII (the usual text) is narrowed in one pass
    // that also finds whether any unit is beyond it.
    void AppendWide(TRowStore& store, int c, const char16_t* s, size_t units)
    {
        if (narrow_.size() < units) narrow_.resize(std::max(units, narrow_.size() * 2));
        char* const out = narrow_.data();
        char16_t any = 0;
        for (size_t i = 0; i < units; ++i) {
            any |= s[i];
            out[i] = char(s[i]);
        }
        if (any < 0x80) {
            store.AddBytes(c, out, units);
            return;
        }
        scratch_.clear();
        codepage::AppendUtf8(scratch_, s, units);
        store.AddBytes(c, scratch_.data(), scratch_.size());
    }

    SQLHDBC dbc_ = SQL_NULL_HDBC;
    QString routeNote_;
    bool connected_ = false;
    QString completed_, driver_, quote_;
    // The SQLite driver hands narrow text over as the UTF-8 it stores, so
    // text read that way needs no conversion to UTF-16 and back (in the
    // driver and here).
    bool narrowUtf8_ = false;
    // Text is bound as SQL_C_CHAR and taken as UTF-8 where well-formed: the
    // SQLite driver, and the PostgreSQL driver where it hands over the
    // server's UTF-8 as it is (NarrowTextIsUtf8).
    bool narrowText_ = false;
    // The PostgreSQL driver (its dates are read as text, see TColumnReader::isoText).
    bool postgres_ = false;
    // SQLSetPos(SQL_POSITION) on a row of a fetched block, then SQLGetData,
    // reads that row's value (the SQLite and PostgreSQL drivers; the MariaDB
    // driver reads another row and loses its place in the result).
    bool positionsInBlocks_ = false;
    // A failing fetch ends the statement: the PostgreSQL driver reads the
    // rows from the server as it goes, and an error there (a division by
    // zero in row 6,000) has ended the statement on the server; no row after
    // it can come, so reading on (or running the statement again to read row
    // by row) would only lose the rest of the result without a word.
    bool fetchFailureIsFinal_ = false;
    std::string scratch_;
    std::vector<char> narrow_;  // wide ASCII text narrowed (AppendWide)
    std::string cell_;  // a value read whole with SQLGetData
};

}  // namespace

std::unique_ptr<TEngineConnection> ConnectOdbc(const QString& connectionString)
{
    // Servers the program has its own client for are reached through it;
    // a string that asks for something only its driver does stays with the
    // driver, and the first result says why.
    QString note;
    if (std::unique_ptr<TEngineConnection> native = ConnectNative(connectionString, &note)) return native;
    SetUpSqlite();  // before the SQLite ODBC driver can start the library
    if (note.isEmpty()) {
        if (std::unique_ptr<TEngineConnection> native = ConnectMariaNative(connectionString, &note)) return native;
    }
    auto odbc = std::make_unique<TOdbcConnection>(connectionString);
    odbc->SetRouteNote(note);
    return odbc;
}

}  // namespace dbengine
