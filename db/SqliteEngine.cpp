// The SQLite engine: runs statements on an open sqlite3 handle (the
// desktop-table engine's in-memory database of a folder, or a SQLite file that
// a connection string names through the SQLite3 ODBC driver) and buffers the
// rows. For the desktop tables, field types come from the declared column
// types, and for computed columns from the first value's storage class. A
// SQLite file is read as SQLite stores it: every value of its own storage
// class, whatever the column declares (see TStoredColumn).
#include "CodePage.h"
#include "DbEngine.h"

#include "SarnError.h"
#include "SqliteMemory.h"

#include <sqlite3.h>

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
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
    if (has("CURRENCY") || has("MONEY")) {
        // "CURRENCY(19,4)": a currency of more digits than a double keeps
        // (Visual FoxPro's), held as its digits.
        if (a > 15) {
            *precision = a;
            *size = b;
        }
        return ftCurrency;
    }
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

// ---------------------------------------------------------------- values as stored
//
// SQLite keeps any value in any column; the declared type only says which
// conversions it tries on storing (its affinity). A file is read as it is
// stored, so each value arrives as sqlite3 and Python's sqlite3 module give
// it back: 0.30000000000000004 as that double, '0x1F' in an INTEGER column as
// that text, a real in an INTEGER column as the real, a blob as its bytes.
//
// A column's field follows the storage classes of its values in the rows read
// before the first rows are handed over (all of them when the result is read
// whole): whole numbers make a large integer field, reals a float field (whole
// numbers join it where a double holds them exactly), text a string field and
// blobs a binary field. A column of other mixtures becomes a string field that
// holds each value's text as Python shows it, without quotes: whole numbers in
// decimal, reals as Python's repr of them ("5.0", "1e+16", "inf"), blobs as
// "0x" and their bytes in hex, text as it is. Text whose bytes are not UTF-8
// gets U+FFFD for each ill-formed sequence, as Python's "replace" reading
// does, and says so. A column whose first rows hold only NULLs takes the kind
// its declared type's affinity stores (INTEGER, REAL, TEXT), else text.
//
// Once rows were handed over a column's field cannot change: a later value
// the field cannot hold exactly (text in a whole-number column, a real with a
// fraction there) is left empty and named in the notes with its row.

enum class TStored : uint8_t { kNone, kInt, kReal, kText, kBlob };

TRowStore::TKind StoreKindOf(TStored k)
{
    switch (k) {
    case TStored::kInt: return TRowStore::kInt;
    case TStored::kReal: return TRowStore::kReal;
    default: return TRowStore::kBytes;
    }
}

// Values of a column the engine noted: how many, the first row and the last,
// and the first value's text.
struct TNoted {
    int64_t count = 0;
    int64_t first = 0;
    int64_t last = 0;
    QString firstText;
};

struct TStoredColumn {
    TStored kind = TStored::kNone;
    TStored affinity = TStored::kText;  // what a column of NULLs becomes
    int declaredSize = 0;               // "(n)" of a text declaration
    bool longBinary = false;            // declared a long binary type (pictures): blobs make a blob field
    int64_t longest = 0;                // characters (text) or bytes (blobs) of the longest value held
    bool intsExact = true;              // kInt: every value held so far is a double exactly
    std::vector<bool> fromInt;          // kReal, while the kind may change: rows that held whole numbers
    TNoted badUtf8;
};

// The kind a declared type's affinity gives stored numbers and text (the
// rules of SQLite's "Determination Of Column Affinity").
TStored AffinityOf(const char* declared)
{
    const QByteArray d = QByteArray(declared ? declared : "").toUpper();
    if (d.contains("INT")) return TStored::kInt;
    if (d.contains("CHAR") || d.contains("CLOB") || d.contains("TEXT")) return TStored::kText;
    if (d.isEmpty() || d.contains("BLOB")) return TStored::kText;
    if (d.contains("REAL") || d.contains("FLOA") || d.contains("DOUB")) return TStored::kReal;
    return TStored::kText;
}

// A declared type of long binary data, pictures mostly: a column of blobs
// of such a type is a blob field (shown as a picture, written where blobs
// are), as one of blobs longer than a binary field holds.
bool LongBinaryDeclared(const char* declared)
{
    const QByteArray d = QByteArray(declared ? declared : "").toUpper();
    return d.contains("LONGVARBINARY") || d.contains("IMAGE") || d.contains("PICTURE") || d.contains("GRAPHIC");
}

// "(n)" after a declared text type, 0 when none.
int DeclaredSize(const char* declared)
{
    if (!declared) return 0;
    const char* open = std::strchr(declared, '(');
    if (!open) return 0;
    char* end = nullptr;
    const long n = std::strtol(open + 1, &end, 10);
    return end != open + 1 && n > 0 && n <= 65535 ? int(n) : 0;
}

// A whole number that a double holds exactly.
bool ExactInDouble(int64_t v)
{
    const double d = double(v);
    return d < 9223372036854775808.0 && d >= -9223372036854775808.0 && int64_t(d) == v;
}

// A real that is a whole number of the 64-bit range (not -0, whose sign a
// whole number loses).
bool WholeReal(double v, int64_t* out)
{
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0) || v != std::floor(v)) return false;
    if (v == 0 && std::signbit(v)) return false;
    *out = int64_t(v);
    return true;
}

// Python's repr of a double: the shortest digits that read back as it, fixed
// for exponents from -4 to 15 (with ".0" when whole), else "1e+16" and the like.
void ReprDouble(double v, std::string& out)
{
    out.clear();
    if (std::isnan(v)) {
        out = "nan";
        return;
    }
    if (std::isinf(v)) {
        out = v < 0 ? "-inf" : "inf";
        return;
    }
    char buf[64];
    const char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
    const char* p = buf;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    std::string digits;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.') digits.push_back(*p);
    int exponent = 0;
    if (p < end) std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
    if (exponent >= -4 && exponent < 16) {
        if (exponent >= 0) {
            for (int i = 0; i <= exponent; ++i) out.push_back(i < int(digits.size()) ? digits[size_t(i)] : '0');
            out.push_back('.');
            if (int(digits.size()) > exponent + 1)
                out.append(digits, size_t(exponent + 1), std::string::npos);
            else
                out.push_back('0');
        } else {
            out += "0.";
            out.append(size_t(-exponent - 1), '0');
            out += digits;
        }
        return;
    }
    out.push_back(digits[0]);
    if (digits.size() > 1) {
        out.push_back('.');
        out.append(digits, 1, std::string::npos);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out.push_back('0');
    out += std::to_string(magnitude);
}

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

// Bytes that are not all UTF-8 as Python's utf-8 "replace" reading gives
// them: each maximal ill-formed part of a sequence becomes one U+FFFD.
void ReplaceIllFormedUtf8(const char* text, size_t n, std::string& out)
{
    out.clear();
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < n) {
        const unsigned c = s[i];
        if (c < 0x80) {
            out.push_back(char(c));
            ++i;
            continue;
        }
        int length = 0;
        unsigned low = 0x80, high = 0xBF;  // the range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        }
        size_t j = 1;
        if (length > 0) {
            for (; j < size_t(length) && i + j < n; ++j) {
                const unsigned b = s[i + j];
                if (j == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) break;
            }
        }
        if (length > 0 && j == size_t(length)) {
            out.append(text + i, j);
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += j;
    }
}

// The characters of UTF-8 text.
int64_t CharsOf(std::string_view text)
{
    int64_t n = 0;
    for (char ch : text) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    return n;
}

// "0x" and the bytes in upper-case hex, as the program writes binary values
// as text (none for no bytes).
void HexText(const unsigned char* p, size_t n, std::string& out)
{
    static const char hex[] = "0123456789ABCDEF";
    out.clear();
    if (n == 0) return;
    out.assign("0x");
    for (size_t i = 0; i < n; ++i) {
        out.push_back(hex[p[i] >> 4]);
        out.push_back(hex[p[i] & 15]);
    }
}

// Text as the notes name it: in quotes, cut after 40 characters, control
// characters as "\x00" (a log line holds no NUL or line break of a value).
QString NotedText(std::string_view text)
{
    QString s = QString::fromUtf8(text.data(), qsizetype(text.size()));
    const bool cut = s.size() > 40;
    if (cut) s.truncate(40);
    QString shown;
    for (const QChar ch : s) {
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7F)
            shown += QStringLiteral("\\x%1").arg(ch.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += ch;
    }
    return QLatin1Char('\'') + shown + QLatin1Char('\'') + (cut ? QStringLiteral("...") : QString());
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
                      bool fileLike = false, TSqlitePrepareHook prepareHook = {})
        : db_(db), owned_(owned), cs_(cs), driver_(driver), hook_(std::move(hook)), prepareHook_(std::move(prepareHook)),
          fileLike_(fileLike)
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
            if (sqlite3_prepare_v2(db_, pos, int(end - pos), &raw, &tail) != SQLITE_OK) FailPrepare(pos, end - pos);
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
            ReadWhole(cursor, defs, store);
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
        if (sqlite3_prepare_v2(db_, text.constData(), int(text.size()), &raw, nullptr) != SQLITE_OK)
            FailPrepare(text.constData(), text.size());
        TStmtPtr st(raw, sqlite3_finalize);
        if (!raw || sqlite3_column_count(raw) == 0) return TStmtPtr(nullptr, sqlite3_finalize);
        return st;
    }

    void Query(const QString& sql, const std::vector<TBoundParam>& params, TFieldDefs& defs, TRowStore& store) override
    {
        TSqliteCursor cursor = Prepare(sql, params, defs, store);
        ReadWhole(cursor, defs, store);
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
            if (fileLike_) {
                names << name;
                continue;
            }
            if (!systemTables && name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive)) continue;
            names << name;
        }
        if (systemTables && !fileLike_) names << QStringLiteral("sqlite_master");
        return names;
    }

private:
    // The rows of one prepared statement, read on demand; the first row has
    // been stepped to already (its column types name computed columns).
    class TSqliteCursor : public TRowSource {
    public:
        // A cursor of the desktop tables: the field types are fixed.
        TSqliteCursor(sqlite3* db, TStmtPtr st, int rc, std::vector<TFieldType> types,
                      std::vector<TRowStore::TKind> kinds)
            : db_(db), st_(std::move(st)), rc_(rc), types_(std::move(types)), kinds_(std::move(kinds))
        {
        }
        // A cursor of a SQLite file: the fields follow the values (see
        // TStoredColumn); their kinds may change until EndRetyping.
        TSqliteCursor(sqlite3* db, TStmtPtr st, int rc, std::vector<TStoredColumn> columns,
                      std::vector<TBoundParam> params, QStringList names)
            : db_(db), st_(std::move(st)), rc_(rc), stored_(std::move(columns)), params_(std::move(params)),
              names_(std::move(names)), retyping_(true), blobField_(stored_.size(), false)
        {
        }

        // The sizes of the string and binary fields with the rows read so far.
        std::vector<int> DataSizes() const override
        {
            if (stored_.empty()) return {};
            std::vector<int> sizes(stored_.size(), 0);
            for (size_t c = 0; c < stored_.size(); ++c) sizes[c] = blobField_[c] ? 0 : SizeOf(stored_[c]);
            return sizes;
        }

        // A statement that changes nothing runs a second time for the
        // lengths of the string and binary values alone.
        std::vector<int> FinalDataSizes() override
        {
            if (stored_.empty() || !ReadOnly()) return {};
            const char* sql = sqlite3_sql(st_.get());
            sqlite3_stmt* raw = nullptr;
            if (!sql || sqlite3_prepare_v2(db_, sql, -1, &raw, nullptr) != SQLITE_OK || !raw) {
                sqlite3_finalize(raw);
                return {};
            }
            TStmtPtr again(raw, sqlite3_finalize);
            BindParams(raw, db_, params_);
            if (sqlite3_column_count(raw) != int(stored_.size())) return {};
            std::vector<TStoredColumn> measured = stored_;
            int rc;
            int64_t rows = 0;
            while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
                ++rows;
                for (size_t c = 0; c < measured.size(); ++c) {
                    TStoredColumn& col = measured[c];
                    if (col.kind != TStored::kText && col.kind != TStored::kBlob) continue;
                    sqlite3_value* v = sqlite3_column_value(raw, int(c));
                    const int cls = sqlite3_value_type(v);
                    if (cls == SQLITE_NULL) continue;
                    if (col.kind == TStored::kBlob) {
                        if (cls == SQLITE_BLOB) col.longest = std::max<int64_t>(col.longest, sqlite3_value_bytes(v));
                        continue;
                    }
                    if (cls == SQLITE_TEXT) {
                        const char* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
                        const size_t n = size_t(sqlite3_value_bytes(v));
                        int64_t chars = Utf8Chars(p ? p : "", p ? n : 0);
                        if (chars < 0) {
                            ReplaceIllFormedUtf8(p, n, text_);
                            chars = CharsOf(text_);
                        }
                        col.longest = std::max(col.longest, chars);
                        continue;
                    }
                    TextOf(v, false, text_);
                    col.longest = std::max<int64_t>(col.longest, int64_t(text_.size()));
                }
            }
            // A statement that fails on the way is left to the rows' own
            // reading, which meets the failure where the rows stop.
            if (rc != SQLITE_DONE) return {};
            measuredRows_ = rows;
            std::vector<int> sizes(stored_.size(), 0);
            for (size_t c = 0; c < stored_.size(); ++c) sizes[c] = blobField_[c] ? 0 : SizeOf(measured[c]);
            return sizes;
        }

        int64_t FinalRowCount() const override { return measuredRows_; }

        void NoteBeforeDrop(TRowStore& store) override
        {
            if (!stored_.empty()) NoteChanges(store);
        }

        bool Done() const { return rc_ != SQLITE_ROW; }
        bool ReadOnly() const { return sqlite3_stmt_readonly(st_.get()) != 0; }
        void Fetch(TRowStore& store, int64_t maxRows) override
        {
            sqlite3_stmt* raw = st_.get();
            if (stored_.empty()) {
                const int cols = int(types_.size());
                for (int64_t n = 0; !store.BlockEnds(n, maxRows) && rc_ == SQLITE_ROW; ++n) {
                    for (int c = 0; c < cols; ++c) AppendCell(raw, c, types_[size_t(c)], kinds_[size_t(c)], store);
                    store.FinishRows(1);
                    rc_ = sqlite3_step(raw);
                }
                if (rc_ != SQLITE_ROW && rc_ != SQLITE_DONE) Fail(db_);
                return;
            }
            const int cols = int(stored_.size());
            for (int64_t n = 0; !store.BlockEnds(n, maxRows) && rc_ == SQLITE_ROW; ++n) {
                ++rowNo_;
                if (retyping_)
                    for (int c = 0; c < cols; ++c) Fit(store, c, sqlite3_column_value(raw, c));
                for (int c = 0; c < cols; ++c) AppendStored(store, c, sqlite3_column_value(raw, c));
                store.FinishRows(1);
                rc_ = sqlite3_step(raw);
            }
            // What was changed or left out is said once the result has ended
            // (or failed), once for each column and kind.
            if (rc_ != SQLITE_ROW) NoteChanges(store);
            if (rc_ != SQLITE_ROW && rc_ != SQLITE_DONE) Fail(db_);
        }

        // The kinds are settled (rows are handed over): a column of NULLs
        // takes its affinity's kind, and the definitions get the fields.
        void EndRetyping(TFieldDefs& defs, TRowStore& store)
        {
            if (stored_.empty()) return;
            for (int c = 0; c < int(stored_.size()); ++c) {
                TStoredColumn& col = stored_[size_t(c)];
                if (col.kind == TStored::kNone) Retype(store, c, col.affinity);
                col.fromInt = std::vector<bool>();
                TFieldDef* def = defs[c];
                def->SetPrecision(0);
                switch (col.kind) {
                case TStored::kInt: def->SetDataType(ftLargeint); def->SetSize(0); break;
                case TStored::kReal: def->SetDataType(ftFloat); def->SetSize(0); break;
                case TStored::kBlob:
                    blobField_[size_t(c)] = IsBlobField(col);
                    def->SetDataType(blobField_[size_t(c)] ? ftBlob : ftVarBytes);
                    def->SetSize(SizeOf(col));
                    break;
                default: def->SetDataType(ftString); def->SetSize(SizeOf(col)); break;
                }
            }
            retyping_ = false;
        }

        // The notes of the rows read so far (a result read whole ends with them).
        void NoteChanges(TRowStore& store)
        {
            for (size_t c = 0; c < stored_.size(); ++c) {
                const QString name = qsizetype(c) < names_.size() ? names_[qsizetype(c)] : QString::number(c + 1);
                auto note = [&](TNoted& noted, const QString& what) {
                    if (noted.count == 0) return;
                    QString line = QStringLiteral("Row %1, column %2: %3").arg(noted.first).arg(name, what.arg(noted.firstText));
                    if (noted.count == 2)
                        line += QStringLiteral("; so was 1 more value of this column, in row %1").arg(noted.last);
                    else if (noted.count > 2)
                        line += QStringLiteral("; so were %1 more values of this column, the last in row %2")
                                    .arg(noted.count - 1)
                                    .arg(noted.last);
                    store.Notes() << line;
                    noted = TNoted();
                };
                TStoredColumn& col = stored_[c];
                note(col.badUtf8, QStringLiteral("bytes of the text %1 that are not UTF-8 were written as U+FFFD"));
            }
        }

    private:
        // The longest binary value a binary field holds, as the ODBC engine bounds them.
        static constexpr int64_t kMaxBinaryField = 8000;

        static bool IsBlobField(const TStoredColumn& col)
        {
            return col.kind == TStored::kBlob && (col.longBinary || col.longest > kMaxBinaryField);
        }

        static int SizeOf(const TStoredColumn& col)
        {
            if (IsBlobField(col)) return 0;
            if (col.kind == TStored::kBlob) return int(std::clamp<int64_t>(col.longest, 1, INT32_MAX));
            if (col.kind != TStored::kText && col.kind != TStored::kNone) return 0;
            return int(std::clamp<int64_t>(std::max<int64_t>(col.longest, col.declaredSize), 1, INT32_MAX));
        }

        static TStored KindOfClass(int cls)
        {
            switch (cls) {
            case SQLITE_INTEGER: return TStored::kInt;
            case SQLITE_FLOAT: return TStored::kReal;
            case SQLITE_BLOB: return TStored::kBlob;
            default: return TStored::kText;
            }
        }

        // While the kinds may change: the column's kind becomes one that
        // holds the value too.
        void Fit(TRowStore& store, int c, sqlite3_value* v)
        {
            TStoredColumn& col = stored_[size_t(c)];
            const int cls = sqlite3_value_type(v);
            if (cls == SQLITE_NULL || col.kind == TStored::kText) return;
            TStored want = TStored::kText;
            switch (col.kind) {
            case TStored::kNone: want = KindOfClass(cls); break;
            case TStored::kInt:
                if (cls == SQLITE_INTEGER) return;
                if (cls == SQLITE_FLOAT && col.intsExact) want = TStored::kReal;
                break;
            case TStored::kReal:
                if (cls == SQLITE_FLOAT || (cls == SQLITE_INTEGER && ExactInDouble(sqlite3_value_int64(v)))) return;
                break;
            case TStored::kBlob:
                if (cls == SQLITE_BLOB) return;
                break;
            case TStored::kText: return;
            }
            Retype(store, c, want);
        }

        // Gives column c another kind: the store is made again with the
        // values held so far in the new kind (as numbers, or as their text).
        void Retype(TRowStore& store, int c, TStored kind)
        {
            TStoredColumn& col = stored_[size_t(c)];
            const TStored from = col.kind;
            col.kind = kind;
            if (kind == TStored::kReal) col.fromInt.assign(size_t(store.RowCount()), from == TStored::kInt);
            if (kind == TStored::kText || kind == TStored::kBlob) col.longest = 0;
            if (StoreKindOf(kind) == StoreKindOf(from) && from != TStored::kBlob) return;
            std::vector<TRowStore::TKind> kinds;
            for (int k = 0; k < store.ColumnCount(); ++k) kinds.push_back(k == c ? StoreKindOf(kind) : store.Kind(k));
            TRowStore again;
            again.Reset(kinds);
            again.SetByteLimit(store.ByteLimit());
            again.ReserveRows(store.RowCount());
            for (int64_t r = 0; r < store.RowCount(); ++r) {
                for (int k = 0; k < store.ColumnCount(); ++k) {
                    if (store.IsNull(k, r)) {
                        again.AddNullOf(store, k, r);
                        continue;
                    }
                    if (k != c || from == TStored::kNone) {
                        switch (store.Kind(k)) {
                        case TRowStore::kInt: again.AddInt(k, store.Int(k, r)); break;
                        case TRowStore::kReal: again.AddReal(k, store.Real(k, r)); break;
                        case TRowStore::kBytes: {
                            const std::string_view b = store.Bytes(k, r);
                            again.AddBytes(k, b.data(), b.size());
                            break;
                        }
                        }
                        continue;
                    }
                    if (kind == TStored::kReal) {  // from whole numbers, all exact
                        again.AddReal(k, double(store.Int(k, r)));
                        continue;
                    }
                    // To text.
                    if (from == TStored::kInt) {
                        text_ = std::to_string(store.Int(k, r));
                    } else if (from == TStored::kReal) {
                        const double x = store.Real(k, r);
                        if (r < int64_t(col.fromInt.size()) && col.fromInt[size_t(r)])
                            text_ = std::to_string(int64_t(x));
                        else
                            ReprDouble(x, text_);
                    } else {
                        const std::string_view b = store.Bytes(k, r);
                        HexText(reinterpret_cast<const unsigned char*>(b.data()), b.size(), text_);
                    }
                    col.longest = std::max(col.longest, int64_t(text_.size()));
                    again.AddBytes(k, text_.data(), text_.size());
                }
                again.FinishRows(1);
            }
            again.Notes() = store.Notes();
            store = std::move(again);
            if (kind != TStored::kReal) col.fromInt = std::vector<bool>();
        }

        // The text a string column holds for a number or a blob.
        static void TextOf(sqlite3_value* v, bool wholeNumber, std::string& out)
        {
            switch (sqlite3_value_type(v)) {
            case SQLITE_INTEGER: out = std::to_string(sqlite3_value_int64(v)); break;
            case SQLITE_FLOAT:
                if (wholeNumber)
                    out = std::to_string(int64_t(sqlite3_value_double(v)));
                else
                    ReprDouble(sqlite3_value_double(v), out);
                break;
            case SQLITE_BLOB:
                HexText(static_cast<const unsigned char*>(sqlite3_value_blob(v)), size_t(sqlite3_value_bytes(v)), out);
                break;
            default: out.clear(); break;
            }
        }

        // Counts a value for a note; the first gives its text (made only then).
        template <typename TText>
        void Count(TNoted& noted, TText text) const
        {
            if (noted.count++ == 0) {
                noted.first = rowNo_;
                noted.firstText = text();
            }
            noted.last = rowNo_;
        }

        void AppendStored(TRowStore& store, int c, sqlite3_value* v)
        {
            TStoredColumn& col = stored_[size_t(c)];
            const int cls = sqlite3_value_type(v);
            if (cls == SQLITE_NULL) {
                if (retyping_ && col.kind == TStored::kReal) col.fromInt.push_back(false);
                return store.AddNull(c);
            }
            switch (col.kind) {
            case TStored::kInt: {
                int64_t whole = 0;
                if (cls == SQLITE_INTEGER) {
                    const int64_t x = sqlite3_value_int64(v);
                    if (retyping_ && col.intsExact) col.intsExact = ExactInDouble(x);
                    return store.AddInt(c, x);
                }
                if (cls == SQLITE_FLOAT && WholeReal(sqlite3_value_double(v), &whole)) return store.AddInt(c, whole);
                break;
            }
            case TStored::kReal:
                if (cls == SQLITE_FLOAT) {
                    if (retyping_) col.fromInt.push_back(false);
                    return store.AddReal(c, sqlite3_value_double(v));
                }
                if (cls == SQLITE_INTEGER && ExactInDouble(sqlite3_value_int64(v))) {
                    if (retyping_) col.fromInt.push_back(true);
                    return store.AddReal(c, double(sqlite3_value_int64(v)));
                }
                break;
            case TStored::kBlob:
                if (cls == SQLITE_BLOB) {
                    const int n = sqlite3_value_bytes(v);
                    col.longest = std::max<int64_t>(col.longest, n);
                    return store.AddBytes(c, static_cast<const char*>(sqlite3_value_blob(v)), size_t(n));
                }
                break;
            case TStored::kNone:
            case TStored::kText: {
                if (cls == SQLITE_TEXT) {
                    const char* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
                    const size_t n = size_t(sqlite3_value_bytes(v));
                    if (!p) return store.AddBytes(c, "", 0);
                    if (const int64_t chars = Utf8Chars(p, n); chars >= 0) {
                        col.longest = std::max(col.longest, chars);
                        return store.AddBytes(c, p, n);
                    }
                    ReplaceIllFormedUtf8(p, n, text_);
                    Count(col.badUtf8, [&] { return NotedText(text_); });
                } else {
                    TextOf(v, false, text_);
                }
                col.longest = std::max(col.longest, CharsOf(text_));
                return store.AddBytes(c, text_.data(), text_.size());
            }
            }
            // Rows were handed over: the field cannot take this value. Its
            // text goes beside the NULL, for the writers whose format takes
            // text; the others say what they left empty.
            if (sqlite3_value_type(v) == SQLITE_TEXT)
                text_.assign(reinterpret_cast<const char*>(sqlite3_value_text(v)), size_t(sqlite3_value_bytes(v)));
            else
                TextOf(v, false, text_);
            store.AddUnheld(c, rowNo_, text_.data(), text_.size());
        }

        sqlite3* db_;
        TStmtPtr st_;
        int rc_;
        std::vector<TFieldType> types_;        // desktop tables
        std::vector<TRowStore::TKind> kinds_;  // desktop tables
        std::vector<TStoredColumn> stored_;    // a SQLite file
        std::vector<TBoundParam> params_;
        QStringList names_;                    // the column names (for notes)
        bool retyping_ = false;                // the kinds of stored_ may still change
        int64_t rowNo_ = 0;                    // the rows read, the one being read among them
        int64_t measuredRows_ = -1;            // the rows FinalDataSizes went through
        std::string text_;
        std::vector<bool> blobField_;          // binary columns whose field is a blob field
    };

    // Reads the first rows of a cursor; the cursor when rows are left. A
    // statement that changes the database (INSERT ... RETURNING) is read
    // whole at once: it cannot run a second time to measure its text.
    std::unique_ptr<TRowSource> Open(std::unique_ptr<TSqliteCursor> cursor, TFieldDefs& defs, TRowStore& store,
                                     int64_t firstRows)
    {
        if (fileLike_ && !cursor->ReadOnly()) {
            ReadWhole(*cursor, defs, store);
            return nullptr;
        }
        try {
            cursor->Fetch(store, firstRows);
        } catch (...) {
            // The rows before a failure in the first block are handed over
            // with it; the failure comes with the next block.
            store.DropUnfinishedRows();
            cursor->EndRetyping(defs, store);
            if (store.RowCount() == 0) throw;
            return std::make_unique<TFailedRowSource>(std::current_exception());
        }
        cursor->EndRetyping(defs, store);
        if (cursor->Done()) return nullptr;
        return cursor;
    }

    // Reads every row of a cursor into the store: the fields follow all of them.
    static void ReadWhole(TSqliteCursor& cursor, TFieldDefs& defs, TRowStore& store)
    {
        try {
            cursor.Fetch(store, INT64_MAX);
        } catch (...) {
            store.DropUnfinishedRows();
            cursor.EndRetyping(defs, store);
            throw;
        }
        cursor.EndRetyping(defs, store);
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
        if (fileLike_) {
            // The fields are set once the first rows are read (EndRetyping);
            // a column's title is its name or expression as SQLite gives it.
            std::vector<TStoredColumn> columns;
            QStringList names;
            for (int c = 0; c < cols; ++c) {
                TStoredColumn col;
                const char* decl = sqlite3_column_decltype(raw, c);
                col.affinity = AffinityOf(decl);
                col.declaredSize = col.affinity == TStored::kText ? DeclaredSize(decl) : 0;
                col.longBinary = LongBinaryDeclared(decl);
                const QString name = QString::fromUtf8(sqlite3_column_name(raw, c));
                defs.Add(name, ftString, 1, false);
                kinds.push_back(TRowStore::kBytes);
                columns.push_back(std::move(col));
                names << name;
            }
            store.Reset(kinds);
            return TSqliteCursor(db_, std::move(st), rc, std::move(columns), params, std::move(names));
        }
        for (int c = 0; c < cols; ++c) {
            int size = 0, prec = 0;
            const char* decl = sqlite3_column_decltype(raw, c);
            TFieldType t = TypeFromDecl(QString::fromUtf8(decl ? decl : ""), &size, &prec);
            if (t == ftUnknown) t = TypeFromValue(rc == SQLITE_ROW ? sqlite3_column_type(raw, c) : SQLITE_TEXT, &size);
            defs.Add(QString::fromUtf8(sqlite3_column_name(raw, c)), t, size, false);
            defs[c]->SetPrecision(prec);
            types.push_back(t);
            kinds.push_back(t == ftCurrency && prec > 15 ? TRowStore::kBytes : StorageKindOf(t));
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


    sqlite3* db_;
    bool owned_;
    QString cs_, driver_;
    TSqliteExecuteHook hook_;
    TSqlitePrepareHook prepareHook_;
    bool fileLike_ = false;

    [[noreturn]] void FailPrepare(const char* sql, qsizetype size)
    {
        if (prepareHook_) {
            const QString why = prepareHook_(db_, QString::fromUtf8(sql, size));
            if (!why.isEmpty()) throw EDatabaseError(why);
        }
        Fail(db_);
    }
};

}  // namespace

std::unique_ptr<TEngineConnection> ConnectSqlite(sqlite3* db, bool owned, const QString& connectionString,
                                                 const QString& driverDescription, TSqliteExecuteHook executeHook,
                                                 TSqlitePrepareHook prepareHook)
{
    if (!db) throw EDatabaseError(QStringLiteral("No database to connect to"));
    return std::make_unique<TSqliteConnection>(db, owned, connectionString, driverDescription, std::move(executeHook),
                                               false, std::move(prepareHook));
}

std::unique_ptr<TEngineConnection> ConnectSqliteFile(const TSqliteFileParams& params)
{
    SetUpSqlite();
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
