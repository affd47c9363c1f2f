// The SQLite engine: runs statements on an open sqlite3 handle (the
// desktop-table engine's in-memory database of a folder, or a SQLite file that
// a connection string names through the SQLite3 ODBC driver) and buffers the
// rows. Field types come from the declared column types, and for computed
// columns from the first value's storage class; files reached through the
// driver's strings get the driver's types and value conversions instead (see
// TDriverColumn), so they read the same as through the driver.
#include "CodePage.h"
#include "DbEngine.h"

#include "SarnError.h"
#include "ShortDecimal.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <clocale>
#include <cstring>
#include <string>

namespace dbengine {
namespace {

constexpr int64_t kMsPerDay = 86400000;

[[noreturn]] void Fail(sqlite3* db) { throw EDatabaseError(QString::fromUtf8(sqlite3_errmsg(db))); }

// Declared type -> field type (SQLite keeps any value in any column, so the
// declaration is what the creator of the table meant).
TFieldType TypeFromDecl(const QString& declared, int* size, int* precision)
{
    *size = 0;
    *precision = 0;
    QString d = declared.trimmed().toUpper();
    static const QRegularExpression args(QStringLiteral("\\(\\s*(\\d+)\\s*(?:,\\s*(\\d+)\\s*)?\\)"));
    QRegularExpressionMatch m = args.match(d);
    int a = m.hasMatch() ? m.captured(1).toInt() : 0;
    int b = m.hasMatch() && !m.captured(2).isEmpty() ? m.captured(2).toInt() : 0;
    auto has = [&](const char* s) { return d.contains(QLatin1String(s)); };
    if (has("MEMO") || has("CLOB")) return ftMemo;
    if (has("GUID") || has("UUID")) {
        *size = 38;
        return ftGuid;
    }
    if (has("CHAR") || has("TEXT")) {
        if (a > 0 && a <= 8000) {
            *size = a;
            return ftString;
        }
        return ftMemo;
    }
    if (has("BOOL") || has("LOGICAL") || d == QLatin1String("BIT")) return ftBoolean;
    if (has("BIGINT") || has("INT8")) return ftLargeint;
    if (has("SMALLINT") || has("TINYINT") || has("INT2")) return ftSmallint;
    if (has("INT")) return ftInteger;
    if (has("DATETIME") || has("TIMESTAMP")) return ftDateTime;
    if (has("DATE")) return ftDate;
    if (has("TIME")) return ftTime;
    if (has("NUMERIC") || has("DECIMAL")) {
        if (a <= 0) return ftFloat;
        *size = b;
        *precision = a;
        return ftBCD;
    }
    if (has("CURRENCY") || has("MONEY")) return ftCurrency;
    if (has("REAL") || has("FLOA") || has("DOUB")) return ftFloat;
    if (has("GRAPHIC") || has("IMAGE") || has("PICTURE")) return ftGraphic;
    if (has("BLOB") || has("BINARY")) return ftBlob;
    if (d.isEmpty()) return ftUnknown;
    *size = a > 0 && a <= 8000 ? a : 255;
    return ftString;
}

TFieldType TypeFromValue(int storageClass, int* size)
{
    *size = 0;
    switch (storageClass) {
    case SQLITE_INTEGER: return ftLargeint;
    case SQLITE_FLOAT: return ftFloat;
    case SQLITE_BLOB: return ftBlob;
    default:
        *size = 255;
        return ftString;
    }
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS[.fff]]", "HH:MM[:SS]" or a Julian day number.
bool ParseDateTime(sqlite3_stmt* st, int col, TFieldType type, int64_t* out)
{
    int cls = sqlite3_column_type(st, col);
    if (cls == SQLITE_FLOAT || cls == SQLITE_INTEGER) {
        double shifted = sqlite3_column_double(st, col) + 0.5;  // SQLite's Julian days start at noon
        double day = std::floor(shifted);
        *out = int64_t(day) * kMsPerDay + std::llround((shifted - day) * double(kMsPerDay));
        if (type == ftTime) *out %= kMsPerDay;
        if (type == ftDate) *out -= *out % kMsPerDay;
        return true;
    }
    QString s = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, col))).trimmed();
    s.replace(QLatin1Char('T'), QLatin1Char(' '));
    auto parseTime = [](const QString& text) {
        for (const char* f : {"H:mm:ss.zzz", "H:mm:ss", "H:mm"}) {
            QTime t = QTime::fromString(text, QLatin1String(f));
            if (t.isValid()) return t;
        }
        return QTime();
    };
    if (type == ftTime && !s.contains(QLatin1Char('-'))) {
        QTime t = parseTime(s);
        if (!t.isValid()) return false;
        *out = t.msecsSinceStartOfDay();
        return true;
    }
    QDate d = QDate::fromString(s.left(10), QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid()) return false;
    QTime t(0, 0);
    if (s.size() > 10) {
        QString rest = s.mid(11).trimmed();
        if (rest.size() > 12) rest.truncate(12);
        t = parseTime(rest);
        if (!t.isValid()) t = QTime(0, 0);
    }
    if (type == ftTime) {
        *out = t.msecsSinceStartOfDay();
        return true;
    }
    *out = d.toJulianDay() * kMsPerDay + (type == ftDate ? 0 : t.msecsSinceStartOfDay());
    return true;
}

// ---------------------------------------------------------------- the driver's reading
//
// A file reached through the SQLite3 ODBC driver's connection string reads as
// the driver hands it over: the driver names an ODBC type for each declared
// column type (by the start of the declaration: "int..." INTEGER, "text"
// LONGVARCHAR, "blob" BINARY, ...), keeps every value as its text and converts
// that text to the type asked for; the ODBC engine then makes field types of
// the ODBC types. TDriverColumn repeats both steps for one column.

// The ODBC type the driver names for a declared type, with its column size
// and decimal digits ("varchar(10)": VARCHAR of 10).
struct TDriverType {
    int sqlType = SQL_VARCHAR;
    qint64 size = 255;
    int digits = 0;
    bool isUnsigned = true;  // the driver reports non-numeric types unsigned
};

TDriverType DriverTypeOf(const QByteArray& declared)
{
    TDriverType t;
    const QByteArray p = declared.toLower();
    auto starts = [&](const char* s) { return p.startsWith(s); };
    bool testSign = false;
    if (starts("inter")) {
    } else if (starts("int") || starts("mediumint")) {
        testSign = true;
        t.sqlType = SQL_INTEGER;
    } else if (starts("numeric")) {
        t.sqlType = SQL_DOUBLE;
    } else if (starts("tinyint")) {
        testSign = true;
        t.sqlType = SQL_TINYINT;
    } else if (starts("smallint")) {
        testSign = true;
        t.sqlType = SQL_SMALLINT;
    } else if (starts("float") || starts("double") || starts("real")) {
        t.sqlType = SQL_DOUBLE;
    } else if (starts("timestamp") || starts("datetime")) {
        t.sqlType = SQL_TYPE_TIMESTAMP;
    } else if (starts("time")) {
        t.sqlType = SQL_TYPE_TIME;
    } else if (starts("date")) {
        t.sqlType = SQL_TYPE_DATE;
    } else if (starts("text") || starts("memo") || starts("longvarchar")) {
        t.sqlType = SQL_LONGVARCHAR;
    } else if (starts("bool") || starts("bit")) {
        t.sqlType = SQL_BIT;
    } else if (starts("bigint")) {
        testSign = true;
        t.sqlType = SQL_BIGINT;
    } else if (starts("blob")) {
        t.sqlType = SQL_BINARY;
    } else if (starts("varbinary")) {
        t.sqlType = SQL_VARBINARY;
    } else if (starts("longvarbinary")) {
        t.sqlType = SQL_LONGVARBINARY;
    }
    if (testSign) t.isUnsigned = p.contains("unsigned");
    switch (t.sqlType) {
    case SQL_INTEGER: t.size = 10; t.digits = 9; break;
    case SQL_TINYINT: t.size = 4; t.digits = 3; break;
    case SQL_SMALLINT: t.size = 6; t.digits = 5; break;
    case SQL_BIGINT: t.size = 20; t.digits = 19; break;
    case SQL_DOUBLE: t.size = 54; t.digits = 53; break;
    case SQL_TYPE_DATE: t.size = 10; t.digits = 0; break;
    case SQL_TYPE_TIME: t.size = 8; t.digits = 0; break;
    case SQL_TYPE_TIMESTAMP: t.size = 32; t.digits = 3; break;
    case SQL_BIT: t.size = 1; t.digits = 1; break;
    case SQL_LONGVARCHAR: case SQL_LONGVARBINARY: t.size = 65536; t.digits = 0; break;
    default: t.size = 255; t.digits = 0; break;
    }
    // "(m)" or "(m,d)" after the name.
    const qsizetype open = p.indexOf('(');
    if (open >= 0) {
        const char* q = p.constData() + open + 1;
        char* end = nullptr;
        const long m = std::strtol(q, &end, 10);
        if (end != q) {
            t.size = m;
            while (*end == ' ') ++end;
            if (*end == ',') {
                const char* r = end + 1;
                const long d = std::strtol(r, &end, 10);
                if (end != r) t.digits = int(d);
            }
        }
    }
    // Text longer than 255 characters is long text to the driver.
    if (t.sqlType == SQL_VARCHAR && t.size > 255) t.sqlType = SQL_LONGVARCHAR;
    return t;
}

// How a column's values are converted from the driver's text of them.
enum class TDriverRead { kInt, kBit, kDouble, kDate, kTime, kTimestamp, kText, kBinary };

// A column as the driver describes and converts it.
struct TDriverColumn {
    TFieldType type = ftString;
    int size = 0;
    int precision = 0;
    TDriverRead read = TDriverRead::kText;
    bool sizeFromData = false;  // text without a declared length: Size follows the values
};

TDriverColumn DescribeLikeDriver(const TDriverType& t)
{
    TDriverColumn c;
    // Numeric kinds report whether they are signed; others answer true.
    bool uns = t.isUnsigned && (t.sqlType == SQL_TINYINT || t.sqlType == SQL_SMALLINT || t.sqlType == SQL_INTEGER);
    if (t.sqlType == SQL_BIGINT) uns = t.isUnsigned;
    TFieldType ft = FieldTypeFromOdbc(t.sqlType, t.size, t.digits, uns, false, &c.size, &c.precision);
    // SQLite keeps 64-bit whole numbers in any INTEGER column, and its TEXT
    // has no length of its own.
    if (ft == ftInteger) ft = ftLargeint;
    if (ft == ftMemo) {
        ft = ftString;
        c.size = 0;
    }
    c.type = ft;
    switch (ft) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint: c.read = TDriverRead::kInt; break;
    case ftBoolean: c.read = TDriverRead::kBit; break;
    case ftFloat: c.read = TDriverRead::kDouble; break;
    case ftDate: c.read = TDriverRead::kDate; break;
    case ftTime: c.read = TDriverRead::kTime; break;
    case ftDateTime: c.read = TDriverRead::kTimestamp; break;
    case ftBytes: case ftVarBytes: case ftBlob: c.read = TDriverRead::kBinary; break;
    default:
        c.read = TDriverRead::kText;
        c.sizeFromData = ft == ftString && c.size == 0;
        break;
    }
    return c;
}

// The driver's text of a stored value; false for NULL.
bool DriverText(sqlite3_stmt* st, int col, std::string& out)
{
    switch (sqlite3_column_type(st, col)) {
    case SQLITE_NULL: return false;
    case SQLITE_BLOB: {
        const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, col));
        const int n = sqlite3_column_bytes(st, col);
        static const char hex[] = "0123456789ABCDEF";
        out.assign("X'");
        for (int i = 0; i < n; ++i) {
            out.push_back(hex[p[i] >> 4]);
            out.push_back(hex[p[i] & 15]);
        }
        out.push_back('\'');
        return true;
    }
    default: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
        out.assign(p ? p : "", size_t(sqlite3_column_bytes(st, col)));
        return true;
    }
    }
}

// The driver's reading of text that is not UTF-8 (see the wide-character
// reading of the ODBC engine): a lead byte without its continuation stands
// for itself, stray continuation bytes and bytes that start nothing are
// dropped; the result is UTF-8 again, unpaired surrogates as U+FFFD.
void DriverUtf8(const std::string& in, std::string& out)
{
    out.clear();
    auto put = [&](uint32_t c) {
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    };
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const size_t n = in.size();
    auto cont = [&](size_t i) { return i < n && (s[i] & 0xC0) == 0x80; };
    size_t i = 0;
    while (i < n) {
        const unsigned c = s[i];
        if (c < 0x80) {
            put(c);
            ++i;
        } else if (c < 0xC0) {
            ++i;
        } else if (c < 0xE0) {
            if (cont(i + 1)) {
                const uint32_t t = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
                if (t >= 0x80) put(t);
                i += 2;
            } else {
                put(c);
                ++i;
            }
        } else if (c < 0xF0) {
            if (cont(i + 1) && cont(i + 2)) {
                put(((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F));
                i += 3;
            } else {
                put(c);
                ++i;
            }
        } else if (c < 0xF8) {
            if (cont(i + 1) && cont(i + 2) && cont(i + 3)) {
                const uint32_t t = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
                put(t > 0x10FFFF ? 0xFFFD : t);
                i += 4;
            } else {
                put(c);
                ++i;
            }
        } else {
            ++i;
        }
    }
}

bool IsUtf8(const std::string& text) { return codepage::IsWellFormedUtf8(text.data(), text.size()); }

// The characters of well-formed UTF-8 text, -1 for text that is not.
int64_t Utf8Chars(const char* p, size_t n)
{
    size_t i = 0;
    uint64_t word;
    while (n - i >= 8 && (std::memcpy(&word, p + i, 8), (word & 0x8080808080808080ull) == 0)) i += 8;
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
    if (i == n) return int64_t(n);
    if (!codepage::IsWellFormedUtf8(p + i, n - i)) return -1;
    int64_t chars = int64_t(i);
    for (; i < n; ++i) chars += (static_cast<unsigned char>(p[i]) & 0xC0) != 0x80;
    return chars;
}

// A number as the driver reads it: "." is the decimal point, and so is the
// locale's own ("1,5" is 1.5 where the comma is the decimal point).
double DriverStrtod(const char* p, char** end)
{
    const char* point = localeconv()->decimal_point;
    if (!point || (point[0] == '.' && point[1] == 0)) return std::strtod(p, end);
    std::string text(p);
    const std::string replacement(point);
    for (size_t at = text.find('.'); at != std::string::npos; at = text.find('.', at + replacement.size()))
        text.replace(at, 1, replacement);
    char* stop = nullptr;
    const double v = std::strtod(text.c_str(), &stop);
    // The end in the caller's text: only whether anything was read counts.
    *end = const_cast<char*>(stop == text.c_str() ? p : p + 1);
    return v;
}

// The numbers of a text in turn (runs of digits, anything else between
// them), each with its count of digits.
struct TNumbers {
    int64_t value[8] = {};
    int digits[8] = {};
    char after[8] = {};  // the character that ends each number
    int count = 0;
};

TNumbers NumbersOf(const char* p)
{
    TNumbers n;
    while (*p && n.count < 8) {
        while (*p && !(*p >= '0' && *p <= '9')) ++p;
        if (!*p) break;
        int64_t v = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            if (digits < 18) v = v * 10 + (*p - '0');
            ++digits;
            ++p;
        }
        n.value[n.count] = v;
        n.digits[n.count] = digits;
        n.after[n.count] = *p;
        ++n.count;
    }
    return n;
}

// A date as the driver's date structure holds it (a signed 16-bit year,
// unsigned 16-bit month and day); false for a day no calendar has.
bool DriverDate(int64_t y, int64_t m, int64_t d, int64_t* out)
{
    const int year = int16_t(uint16_t(y)), month = uint16_t(m), day = uint16_t(d);
    const QDate date(year, month, day);
    if (!date.isValid()) return false;
    *out = date.toJulianDay() * kMsPerDay;
    return true;
}

// Up to three numbers as the driver reads a date or a time: each ended by
// one of `separators` or the end of the text; a number ended otherwise starts
// the reading again ("1.5" as a time is five o'clock). False when no number
// was read before the text ran out.
bool DriverParts(const char* p, const char* separators, uint16_t part[3])
{
    part[0] = part[1] = part[2] = 0;
    while (*p && !(*p >= '0' && *p <= '9')) ++p;
    int i = 0;
    while (i < 3) {
        char* q = nullptr;
        const long n = std::strtol(p, &q, 10);
        if (q == p) {
            if (i == 0) return false;
            break;
        }
        if (std::strchr(separators, *q) || i == 2) {  // strchr finds the terminating NUL too
            part[i++] = uint16_t(n);
            if (*q) ++q;
        } else {
            i = 0;
            while (*q && !(*q >= '0' && *q <= '9')) ++q;
        }
        p = q;
    }
    return true;
}

// A time of day: "HH:MM:SS", or six digits and more as HHMMSS. False past
// 23:59:59.
bool DriverTime(const char* text, int64_t* out)
{
    const char* p = text;
    while (*p && !(*p >= '0' && *p <= '9')) ++p;
    int run = 0;
    while (p[run] >= '0' && p[run] <= '9') ++run;
    uint16_t part[3] = {0, 0, 0};
    if (run >= 6) {
        for (int k = 0; k < 3; ++k) part[k] = uint16_t((p[2 * k] - '0') * 10 + (p[2 * k + 1] - '0'));
    } else if (!DriverParts(p, ":", part)) {
        return false;
    }
    if (part[0] > 23 || part[1] > 59 || part[2] > 59) return false;
    *out = ((int64_t(part[0]) * 60 + part[1]) * 60 + part[2]) * 1000;
    return true;
}

// A date, or a date and time ("YYYY-MM-DD HH:MM:SS.fff", the fraction in
// milliseconds); a timestamp that is only a whole time of day is of today.
bool DriverDateTime(const std::string& text, TDriverRead read, int64_t* out)
{
    if (read == TDriverRead::kTime) return DriverTime(text.c_str(), out);
    const TNumbers n = NumbersOf(text.c_str());
    if (read == TDriverRead::kTimestamp && n.count >= 1 && n.after[0] == ':') {
        int64_t t = 0;
        if (n.count < 3 || !DriverTime(text.c_str(), &t)) return false;
        *out = QDate::currentDate().toJulianDay() * kMsPerDay + t;
        return true;
    }
    uint16_t part[3];
    if (!DriverParts(text.c_str(), "-/", part)) return false;
    int64_t v = 0;
    if (!DriverDate(part[0], part[1], part[2], &v)) return false;
    if (read == TDriverRead::kTimestamp) {
        const int64_t h = n.value[3], mi = n.value[4], sec = n.value[5];
        if (h > 23 || mi > 59 || sec > 59) return false;
        int64_t ms = 0;
        if (n.count > 6) {
            // ".45" is 450 milliseconds.
            int64_t f = n.value[6];
            int digits = n.digits[6];
            for (; digits < 3; ++digits) f *= 10;
            for (; digits > 3; --digits) f /= 10;
            ms = f;
        }
        v += ((h * 60 + mi) * 60 + sec) * 1000 + ms;
    }
    *out = v;
    return true;
}

int BindText(sqlite3_stmt* st, int i, const QString& s)
{
    QByteArray b = s.toUtf8();
    return sqlite3_bind_text64(st, i + 1, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void BindParams(sqlite3_stmt* st, sqlite3* db, const std::vector<TBoundParam>& params)
{
    int count = sqlite3_bind_parameter_count(st);
    for (int i = 0; i < count && i < int(params.size()); ++i) {
        const QVariant& v = params[size_t(i)].value;
        int rc;
        if (v.isNull() || !v.isValid()) {
            rc = sqlite3_bind_null(st, i + 1);
        } else {
            switch (v.typeId()) {
            case QMetaType::Bool:
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::Long:
            case QMetaType::LongLong:
            case QMetaType::Short:
                rc = sqlite3_bind_int64(st, i + 1, v.toLongLong());
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                rc = sqlite3_bind_double(st, i + 1, v.toDouble());
                break;
            case QMetaType::QByteArray: {
                QByteArray b = v.toByteArray();
                rc = sqlite3_bind_blob64(st, i + 1, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
                break;
            }
            case QMetaType::QDate: rc = BindText(st, i, v.toDate().toString(Qt::ISODate)); break;
            case QMetaType::QTime: rc = BindText(st, i, v.toTime().toString(QStringLiteral("HH:mm:ss"))); break;
            case QMetaType::QDateTime:
                rc = BindText(st, i, v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
                break;
            default: rc = BindText(st, i, v.toString()); break;
            }
        }
        if (rc != SQLITE_OK) Fail(db);
    }
}

using TStmtPtr = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

class TSqliteConnection : public TEngineConnection {
public:
    TSqliteConnection(sqlite3* db, bool owned, const QString& cs, const QString& driver, TSqliteExecuteHook hook,
                      bool driverLike = false)
        : db_(db), owned_(owned), cs_(cs), driver_(driver), hook_(std::move(hook)), driverLike_(driverLike)
    {
    }
    ~TSqliteConnection() override
    {
        if (owned_) sqlite3_close_v2(db_);
    }

    QString CompletedConnectionString() const override { return cs_; }
    QString DriverDescription() const override { return driver_; }
    QString IdentifierQuote() const override { return QStringLiteral("\""); }

    // Runs every statement of the text in turn; the parameters go to the first.
    int Execute(const QString& sql, const std::vector<TBoundParam>& params) override
    {
        if (hook_) {
            bool handled = false;
            int n = hook_(db_, sql, &handled);
            if (handled) return n;
        }
        QByteArray all = sql.toUtf8();
        const char* pos = all.constData();
        const char* end = pos + all.size();
        int changes = -1;
        bool first = true;
        while (pos < end) {
            sqlite3_stmt* raw = nullptr;
            const char* tail = nullptr;
            if (sqlite3_prepare_v2(db_, pos, int(end - pos), &raw, &tail) != SQLITE_OK) Fail(db_);
            pos = tail;
            if (!raw) continue;  // blanks or a comment
            TStmtPtr st(raw, sqlite3_finalize);
            if (first) BindParams(raw, db_, params);
            first = false;
            int rc;
            while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
            }
            if (rc != SQLITE_DONE) Fail(db_);
            changes = sqlite3_stmt_readonly(raw) ? 0 : sqlite3_changes(db_);
        }
        return changes;
    }

    bool QueryOrExecute(const QString& sql, const std::vector<TBoundParam>& params, TFieldDefs& defs, TRowStore& store,
                        int* rowsAffected) override
    {
        if (TStmtPtr st = PrepareIfRows(sql)) {
            TSqliteCursor cursor = Describe(std::move(st), params, defs, store);
            cursor.Fetch(store, INT64_MAX);
            cursor.SetSizesFromData(defs, store);
            return true;
        }
        const int n = Execute(sql, params);
        if (rowsAffected) *rowsAffected = n;
        return false;
    }

    bool OpenCursorOrExecute(const QString& sql, const std::vector<TBoundParam>& params, TFieldDefs& defs,
                             TRowStore& store, int64_t firstRows, int* rowsAffected,
                             std::unique_ptr<TRowSource>* rest) override
    {
        rest->reset();
        if (TStmtPtr st = PrepareIfRows(sql)) {
            *rest = Open(std::make_unique<TSqliteCursor>(Describe(std::move(st), params, defs, store)), defs, store,
                         firstRows);
            return true;
        }
        const int n = Execute(sql, params);
        if (rowsAffected) *rowsAffected = n;
        return false;
    }

    // SQLite tells the columns of a statement before running it: the first
    // statement of the text, prepared, when it returns rows; null otherwise.
    TStmtPtr PrepareIfRows(const QString& sql)
    {
        QByteArray text = sql.toUtf8();
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db_, text.constData(), int(text.size()), &raw, nullptr) != SQLITE_OK) Fail(db_);
        TStmtPtr st(raw, sqlite3_finalize);
        if (!raw || sqlite3_column_count(raw) == 0) return TStmtPtr(nullptr, sqlite3_finalize);
        return st;
    }

    void Query(const QString& sql, const std::vector<TBoundParam>& params, TFieldDefs& defs, TRowStore& store) override
    {
        TSqliteCursor cursor = Prepare(sql, params, defs, store);
        cursor.Fetch(store, INT64_MAX);
        cursor.SetSizesFromData(defs, store);
    }

    std::unique_ptr<TRowSource> OpenCursor(const QString& sql, const std::vector<TBoundParam>& params,
                                           TFieldDefs& defs, TRowStore& store, int64_t firstRows) override
    {
        return Open(std::make_unique<TSqliteCursor>(Prepare(sql, params, defs, store)), defs, store, firstRows);
    }


    QStringList TableNames(bool systemTables) override
    {
        TFieldDefs defs;
        TRowStore store;
        Query(QStringLiteral("select name from sqlite_master where type in ('table','view') "
                             "union all select name from sqlite_temp_master where type in ('table','view')"),
              {}, defs, store);
        QStringList names;
        for (int64_t r = 0; r < store.RowCount(); ++r) {
            std::string_view b = store.Bytes(0, r);
            QString name = QString::fromUtf8(b.data(), qsizetype(b.size()));
            // The driver lists the tables and views as they are, system ones or not.
            if (driverLike_) {
                names << name;
                continue;
            }
            if (!systemTables && name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive)) continue;
            names << name;
        }
        if (systemTables && !driverLike_) names << QStringLiteral("sqlite_master");
        return names;
    }

private:
    // The rows of one prepared statement, read on demand; the first row has
    // been stepped to already (its column types name computed columns).
    class TSqliteCursor : public TRowSource {
    public:
        TSqliteCursor(sqlite3* db, TStmtPtr st, int rc, std::vector<TFieldType> types,
                      std::vector<TRowStore::TKind> kinds, std::vector<TDriverColumn> driverColumns = {},
                      std::vector<TBoundParam> params = {}, QStringList names = {})
            : db_(db), st_(std::move(st)), rc_(rc), types_(std::move(types)), kinds_(std::move(kinds)),
              driver_(std::move(driverColumns)), params_(std::move(params)), names_(std::move(names)),
              cutAtNul_(driver_.size()), notUtf8_(driver_.size())
        {
        }

        // Text without a declared length: a statement that changes nothing
        // runs a second time for the lengths of those values alone.
        std::vector<int> FinalDataSizes() override
        {
            std::vector<int> columns;
            for (size_t c = 0; c < driver_.size(); ++c)
                if (driver_[c].sizeFromData) columns.push_back(int(c));
            if (columns.empty() || !ReadOnly()) return {};
            const char* sql = sqlite3_sql(st_.get());
            sqlite3_stmt* raw = nullptr;
            if (!sql || sqlite3_prepare_v2(db_, sql, -1, &raw, nullptr) != SQLITE_OK || !raw) {
                sqlite3_finalize(raw);
                return {};
            }
            TStmtPtr again(raw, sqlite3_finalize);
            BindParams(raw, db_, params_);
            if (sqlite3_column_count(raw) != int(driver_.size())) return {};
            std::vector<int64_t> longest(columns.size(), 0);
            int rc;
            while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
                for (size_t k = 0; k < columns.size(); ++k) {
                    if (sqlite3_column_type(raw, columns[k]) == SQLITE_TEXT) {
                        // Well-formed text is measured where it lies.
                        const char* p = reinterpret_cast<const char*>(sqlite3_column_text(raw, columns[k]));
                        size_t n = size_t(sqlite3_column_bytes(raw, columns[k]));
                        if (p) {
                            if (const void* nul = std::memchr(p, 0, n)) n = size_t(static_cast<const char*>(nul) - p);
                            if (const int64_t chars = Utf8Chars(p, n); chars >= 0) {
                                longest[k] = std::max(longest[k], chars);
                                continue;
                            }
                        }
                    }
                    if (!DriverText(raw, columns[k], text_)) continue;
                    if (const size_t nul = text_.find('\0'); nul != std::string::npos) text_.resize(nul);
                    if (!IsUtf8(text_)) {
                        DriverUtf8(text_, scratch_);
                        text_.swap(scratch_);
                    }
                    int64_t n = 0;
                    for (char ch : text_) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
                    longest[k] = std::max(longest[k], n);
                }
            }
            if (rc != SQLITE_DONE) Fail(db_);
            std::vector<int> sizes(driver_.size(), 0);
            for (size_t k = 0; k < columns.size(); ++k)
                sizes[size_t(columns[k])] = int(std::clamp<int64_t>(longest[k], 1, INT32_MAX));
            return sizes;
        }
        bool Done() const { return rc_ != SQLITE_ROW; }
        bool ReadOnly() const { return sqlite3_stmt_readonly(st_.get()) != 0; }
        void Fetch(TRowStore& store, int64_t maxRows) override
        {
            sqlite3_stmt* raw = st_.get();
            const int cols = int(types_.size());
            for (int64_t n = 0; n < maxRows && rc_ == SQLITE_ROW; ++n) {
                if (driver_.empty()) {
                    for (int c = 0; c < cols; ++c) AppendCell(raw, c, types_[size_t(c)], kinds_[size_t(c)], store);
                } else {
                    ++rowNo_;
                    for (int c = 0; c < cols; ++c) AppendLikeDriver(raw, c, store);
                }
                store.FinishRows(1);
                rc_ = sqlite3_step(raw);
            }
            // The text changed in handing it over is said once the result
            // has ended (or failed), once for each column and change.
            if (rc_ != SQLITE_ROW) NoteChangedText(store);
            if (rc_ != SQLITE_ROW && rc_ != SQLITE_DONE) Fail(db_);
        }

        // Text fields without a declared length get the length of their
        // longest value, as the ODBC engine gives them, once every row is in
        // the store.
        void SetSizesFromData(TFieldDefs& defs, const TRowStore& store) const
        {
            for (size_t c = 0; c < driver_.size(); ++c) {
                const TDriverColumn& d = driver_[c];
                if (!d.sizeFromData) continue;
                int64_t longest = 0;
                for (int64_t row = 0; row < store.RowCount(); ++row) {
                    if (store.IsNull(int(c), row)) continue;
                    const std::string_view b = store.Bytes(int(c), row);
                    int64_t n = 0;
                    for (char ch : b) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
                    longest = std::max(longest, n);
                }
                TFieldDef* def = defs[int(c)];
                def->SetSize(int(std::clamp<int64_t>(std::max<int64_t>(longest, def->Size()), 1, INT32_MAX)));
            }
        }

    private:
        void AppendLikeDriver(sqlite3_stmt* s, int c, TRowStore& store)
        {
            const TDriverColumn& d = driver_[size_t(c)];
            if (AppendHeldValue(s, c, d, store)) return;
            if (!DriverText(s, c, text_)) return store.AddNull(c);
            const char* p = text_.c_str();
            char* end = nullptr;
            switch (d.read) {
            case TDriverRead::kInt: {
                const long long v = std::strtoll(p, &end, 0);  // "0x12" is 18
                if (end == p) return store.AddNull(c);
                return store.AddInt(c, v);
            }
            case TDriverRead::kBit:
                // A number is true when not 0, a text when it starts with Y or T.
                if (*p >= '0' && *p <= '9') return store.AddInt(c, std::strtol(p, nullptr, 10) != 0);
                return store.AddInt(c, *p == 'Y' || *p == 'y' || *p == 'T' || *p == 't');
            case TDriverRead::kDouble: {
                const double v = DriverStrtod(p, &end);
                if (end == p) return store.AddNull(c);
                return store.AddReal(c, v);
            }
            case TDriverRead::kDate: case TDriverRead::kTime: case TDriverRead::kTimestamp: {
                int64_t v = 0;
                if (!DriverDateTime(text_, d.read, &v)) return store.AddNull(c);
                return store.AddInt(c, v);
            }
            case TDriverRead::kBinary: {
                if (sqlite3_column_type(s, c) == SQLITE_BLOB) {
                    const void* b = sqlite3_column_blob(s, c);
                    return store.AddBytes(c, static_cast<const char*>(b), size_t(sqlite3_column_bytes(s, c)));
                }
                // Text ends at its first NUL, as below.
                const size_t n = std::strlen(text_.c_str());
                if (n < text_.size()) Count(cutAtNul_[size_t(c)]);
                return store.AddBytes(c, text_.c_str(), n);
            }
            case TDriverRead::kText:
                break;
            }
            // The driver's text ends at its first NUL, and bytes that are not
            // UTF-8 are read as DriverUtf8 reads them; either is counted for
            // the notes.
            if (const size_t nul = text_.find('\0'); nul != std::string::npos) {
                text_.resize(nul);
                Count(cutAtNul_[size_t(c)]);
            }
            if (!IsUtf8(text_)) {
                DriverUtf8(text_, scratch_);
                if (scratch_ != text_) Count(notUtf8_[size_t(c)]);
                text_.swap(scratch_);
            }
            store.AddBytes(c, text_.data(), text_.size());
        }

        // Values of a column whose text was changed in handing it over: how
        // many, the first row and the last.
        struct TTextChanges {
            int64_t count = 0;
            int64_t first = 0;
            int64_t last = 0;
        };

        void Count(TTextChanges& changes) const
        {
            if (changes.count++ == 0) changes.first = rowNo_;
            changes.last = rowNo_;
        }

        // One note for each column and kind of change, naming its first row
        // and how many more values were changed alike; the counts start again.
        void NoteChangedText(TRowStore& store)
        {
            for (size_t c = 0; c < driver_.size(); ++c) {
                const QString name = qsizetype(c) < names_.size() ? names_[qsizetype(c)] : QString::number(c + 1);
                auto note = [&](TTextChanges& changes, const QString& what) {
                    if (changes.count == 0) return;
                    QString line = QStringLiteral("Row %1, column %2: %3").arg(changes.first).arg(name, what);
                    if (changes.count == 2)
                        line += QStringLiteral("; so was 1 more value of this column, in row %1").arg(changes.last);
                    else if (changes.count > 2)
                        line += QStringLiteral("; so were %1 more values of this column, the last in row %2")
                                    .arg(changes.count - 1)
                                    .arg(changes.last);
                    store.Notes() << line;
                    changes = TTextChanges();
                };
                note(cutAtNul_[c], QStringLiteral("the text was cut at a NUL character (the bytes after it were not kept)"));
                note(notUtf8_[c], QStringLiteral("bytes of the text that are not UTF-8 were replaced (dropped, read as "
                                                 "Latin-1 characters or made U+FFFD, as the SQLite3 driver reads them)"));
            }
        }

        // The usual values, whose text the driver would read back as the
        // value held, are handed over without making that text: whole
        // numbers, floats of at most 15 significant digits (the driver's
        // text keeps 15), well-formed text up to its first NUL and dates
        // written "YYYY-MM-DD". False, with nothing appended, for the rest.
        static bool AppendHeldValue(sqlite3_stmt* s, int c, const TDriverColumn& d, TRowStore& store)
        {
            // The value object is read without SQLite's per-call checks; its
            // connection is used by one thread at a time (opened without a
            // mutex), the cursor's.
            sqlite3_value* value = sqlite3_column_value(s, c);
            switch (sqlite3_value_type(value)) {
            case SQLITE_NULL:
                store.AddNull(c);
                return true;
            case SQLITE_INTEGER:
                if (d.read == TDriverRead::kInt) {
                    store.AddInt(c, sqlite3_value_int64(value));
                    return true;
                }
                if (d.read == TDriverRead::kDouble) {
                    // As strtod reads the digits: the nearest double.
                    store.AddReal(c, double(sqlite3_value_int64(value)));
                    return true;
                }
                return false;
            case SQLITE_FLOAT: {
                if (d.read != TDriverRead::kDouble) return false;
                const double v = sqlite3_value_double(value);
                if (!FitsFifteenDigits(v)) return false;
                store.AddReal(c, v);
                return true;
            }
            case SQLITE_TEXT: {
                if (d.read != TDriverRead::kText && d.read != TDriverRead::kDate) return false;
                const char* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
                const size_t n = size_t(sqlite3_value_bytes(value));
                if (!p) return false;
                if (d.read == TDriverRead::kDate) {
                    int64_t v = 0;
                    if (!IsoDate(p, n, &v)) return false;
                    store.AddInt(c, v);
                    return true;
                }
                // Text with a NUL is cut, and said, by the caller.
                if (!IsPlainAscii(p, n) && (std::memchr(p, 0, n) || !codepage::IsWellFormedUtf8(p, n))) return false;
                store.AddBytes(c, p, n);
                return true;
            }
            default:
                return false;
            }
        }

        // ASCII without a NUL, eight bytes at a time.
        static bool IsPlainAscii(const char* p, size_t n)
        {
            constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
            uint64_t bad = 0;
            size_t i = 0;
            for (uint64_t w; i + 8 <= n; i += 8) {
                std::memcpy(&w, p + i, 8);
                bad |= ((w - kOnes) & ~w & kHighs) | (w & kHighs);  // a zero byte, a high bit
            }
            for (; i < n; ++i) {
                const auto b = static_cast<unsigned char>(p[i]);
                bad |= (b == 0 || b >= 0x80);
            }
            return bad == 0;
        }

        // A finite double other than -0 whose shortest text has at most 15
        // significant digits: the driver's text of it ("%.15g") reads back
        // as the double itself. -0 is written "0.0" and reads back as +0.
        static bool FitsFifteenDigits(double v)
        {
            if (!std::isfinite(v)) return false;
            if (v == 0) return !std::signbit(v);
            int64_t digits = 0;
            int scale = 0;
            if (ShortDecimal(v, &digits, &scale)) return true;
            char buf[40];
            const char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
            int count = 0;
            for (const char* p = buf; p < end && *p != 'e'; ++p) count += *p >= '0' && *p <= '9';
            return count <= 15;
        }

        // "YYYY-MM-DD" of a day the calendar has, as the driver reads it.
        static bool IsoDate(const char* p, size_t n, int64_t* out)
        {
            if (n != 10 || p[4] != '-' || p[7] != '-') return false;
            int part[3] = {0, 0, 0};
            static const int starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
            for (int k = 0; k < 3; ++k)
                for (int i = starts[k]; i < starts[k] + lengths[k]; ++i) {
                    if (p[i] < '0' || p[i] > '9') return false;
                    part[k] = part[k] * 10 + (p[i] - '0');
                }
            // A day of the proleptic Gregorian calendar (years 1 to 9999, as
            // QDate has them) and its Julian day number.
            const int y = part[0], m = part[1], d = part[2];
            static const int monthDays[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            if (y < 1 || m < 1 || m > 12 || d < 1 || d > monthDays[m]) return false;
            if (m == 2 && d == 29 && !(y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) return false;
            const int a = (14 - m) / 12;
            const int64_t yy = y + 4800 - a, mm = m + 12 * a - 3;
            const int64_t julianDay = d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
            *out = julianDay * kMsPerDay;
            return true;
        }

        sqlite3* db_;
        TStmtPtr st_;
        int rc_;
        std::vector<TFieldType> types_;
        std::vector<TRowStore::TKind> kinds_;
        std::vector<TDriverColumn> driver_;
        std::vector<TBoundParam> params_;
        QStringList names_;                   // the column names (for notes)
        std::vector<TTextChanges> cutAtNul_;  // text cut at its first NUL
        std::vector<TTextChanges> notUtf8_;   // text whose bytes were not UTF-8
        int64_t rowNo_ = 0;                   // the rows read, the one being read among them
        std::string text_, scratch_;
    };

    // Reads the first rows of a cursor; the cursor when rows are left. A
    // statement that changes the database (INSERT ... RETURNING) is read
    // whole at once: it cannot run a second time to measure its text.
    std::unique_ptr<TRowSource> Open(std::unique_ptr<TSqliteCursor> cursor, TFieldDefs& defs, TRowStore& store,
                                     int64_t firstRows)
    {
        if (driverLike_ && !cursor->ReadOnly()) {
            cursor->Fetch(store, INT64_MAX);
            cursor->SetSizesFromData(defs, store);
            return nullptr;
        }
        try {
            cursor->Fetch(store, firstRows);
        } catch (...) {
            // The rows before a failure in the first block are handed over
            // with it; the failure comes with the next block.
            store.DropUnfinishedRows();
            if (store.RowCount() == 0) throw;
            cursor->SetSizesFromData(defs, store);
            return std::make_unique<TFailedRowSource>(std::current_exception());
        }
        if (cursor->Done()) {
            cursor->SetSizesFromData(defs, store);
            return nullptr;
        }
        return cursor;
    }

    // Prepares a statement that returns rows and describes it (Describe).
    TSqliteCursor Prepare(const QString& sql, const std::vector<TBoundParam>& params, TFieldDefs& defs,
                          TRowStore& store)
    {
        TStmtPtr st = PrepareIfRows(sql);
        if (!st) throw EDatabaseError(QStringLiteral("CommandText does not return a result set"));
        return Describe(std::move(st), params, defs, store);
    }

    // Binds a statement that returns rows, steps to its first row and
    // describes its columns into defs and the store.
    TSqliteCursor Describe(TStmtPtr st, const std::vector<TBoundParam>& params, TFieldDefs& defs, TRowStore& store)
    {
        sqlite3_stmt* raw = st.get();
        BindParams(raw, db_, params);
        const int cols = sqlite3_column_count(raw);
        int rc = sqlite3_step(raw);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail(db_);
        std::vector<TFieldType> types;
        std::vector<TRowStore::TKind> kinds;
        if (driverLike_) {
            std::vector<TDriverColumn> driverColumns;
            QStringList names;
            for (int c = 0; c < cols; ++c) {
                TDriverColumn d = DriverColumn(raw, c);
                // The driver names a column by what follows the last "." of
                // its name ("t.a" and "x.a" are both "a").
                QString name = QString::fromUtf8(sqlite3_column_name(raw, c));
                const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
                if (dot >= 0) name = name.mid(dot + 1);
                defs.Add(name, d.type, d.size, false);
                defs[c]->SetPrecision(d.precision);
                types.push_back(d.type);
                kinds.push_back(StorageKindOf(d.type));
                driverColumns.push_back(d);
                names << name;
            }
            store.Reset(kinds);
            return TSqliteCursor(db_, std::move(st), rc, std::move(types), std::move(kinds), std::move(driverColumns),
                                 params, std::move(names));
        }
        for (int c = 0; c < cols; ++c) {
            int size = 0, prec = 0;
            const char* decl = sqlite3_column_decltype(raw, c);
            TFieldType t = TypeFromDecl(QString::fromUtf8(decl ? decl : ""), &size, &prec);
            if (t == ftUnknown) t = TypeFromValue(rc == SQLITE_ROW ? sqlite3_column_type(raw, c) : SQLITE_TEXT, &size);
            defs.Add(QString::fromUtf8(sqlite3_column_name(raw, c)), t, size, false);
            defs[c]->SetPrecision(prec);
            types.push_back(t);
            kinds.push_back(StorageKindOf(t));
        }
        store.Reset(kinds);
        return TSqliteCursor(db_, std::move(st), rc, std::move(types), std::move(kinds));
    }

    static void AppendCell(sqlite3_stmt* s, int c, TFieldType type, TRowStore::TKind kind, TRowStore& store)
    {
        int cls = sqlite3_column_type(s, c);
        if (cls == SQLITE_NULL) return store.AddNull(c);
        switch (kind) {
        case TRowStore::kInt: {
            if (type == ftDate || type == ftTime || type == ftDateTime) {
                int64_t v = 0;
                if (ParseDateTime(s, c, type, &v)) return store.AddInt(c, v);
                return store.AddNull(c);
            }
            if (type == ftBoolean && cls == SQLITE_TEXT) {
                QByteArray t = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(s, c))).trimmed().toUpper();
                bool v = t == "T" || t == "TRUE" || t == "Y" || t == "YES" || t == "1";
                return store.AddInt(c, v);
            }
            if (cls == SQLITE_FLOAT) return store.AddInt(c, std::llround(sqlite3_column_double(s, c)));
            int64_t v = sqlite3_column_int64(s, c);
            return store.AddInt(c, type == ftBoolean ? (v != 0) : v);
        }
        case TRowStore::kReal:
            return store.AddReal(c, sqlite3_column_double(s, c));
        case TRowStore::kBytes: {
            if (cls == SQLITE_BLOB) {
                const void* p = sqlite3_column_blob(s, c);
                return store.AddBytes(c, static_cast<const char*>(p), size_t(sqlite3_column_bytes(s, c)));
            }
            const unsigned char* p = sqlite3_column_text(s, c);
            return store.AddBytes(c, reinterpret_cast<const char*>(p), size_t(sqlite3_column_bytes(s, c)));
        }
        }
    }

    // A column as the SQLite3 ODBC driver describes it: by its declared
    // type alone (it reports no column as required).
    TDriverColumn DriverColumn(sqlite3_stmt* st, int c)
    {
        // A computed column has no declared type: the driver calls it VARCHAR.
        const char* decl = sqlite3_column_decltype(st, c);
        const QByteArray declared = decl ? QByteArray(decl) : QByteArray();
        return DescribeLikeDriver(DriverTypeOf(declared));
    }

    sqlite3* db_;
    bool owned_;
    QString cs_, driver_;
    TSqliteExecuteHook hook_;
    bool driverLike_ = false;
};

}  // namespace

std::unique_ptr<TEngineConnection> ConnectSqlite(sqlite3* db, bool owned, const QString& connectionString,
                                                 const QString& driverDescription, TSqliteExecuteHook executeHook)
{
    if (!db) throw EDatabaseError(QStringLiteral("No database to connect to"));
    return std::make_unique<TSqliteConnection>(db, owned, connectionString, driverDescription, std::move(executeHook));
}

std::unique_ptr<TEngineConnection> ConnectSqliteFile(const TSqliteFileParams& params)
{
    sqlite3* db = nullptr;
    const QByteArray name = params.fileName.toUtf8();
    // One thread at a time uses a connection (the run hands it from thread to
    // thread but never shares it), so SQLite need not lock it for every call.
    const int rc = sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        const QString why = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        throw EDatabaseError(why);
    }
    sqlite3_busy_timeout(db, params.busyTimeoutMs);
    return std::make_unique<TSqliteConnection>(db, true, params.connectionString, params.driverDescription,
                                               TSqliteExecuteHook(), true);
}

}  // namespace dbengine
