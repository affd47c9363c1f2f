// The SQLite engine: runs statements on an open sqlite3 handle (the
// desktop-table engine's in-memory database of a folder) and buffers the
// rows. Field types come from the declared column types, and for computed
// columns from the first value's storage class.
#include "DbEngine.h"

#include "SarnError.h"

#include <sqlite3.h>

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>

#include <cmath>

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
    TSqliteConnection(sqlite3* db, bool owned, const QString& cs, const QString& driver, TSqliteExecuteHook hook)
        : db_(db), owned_(owned), cs_(cs), driver_(driver), hook_(std::move(hook))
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
        if (ReturnsRows(sql)) {
            Query(sql, params, defs, store);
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
        if (ReturnsRows(sql)) {
            *rest = OpenCursor(sql, params, defs, store, firstRows);
            return true;
        }
        const int n = Execute(sql, params);
        if (rowsAffected) *rowsAffected = n;
        return false;
    }

    // SQLite tells the columns of a statement before running it.
    bool ReturnsRows(const QString& sql)
    {
        QByteArray text = sql.toUtf8();
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db_, text.constData(), int(text.size()), &raw, nullptr) != SQLITE_OK) Fail(db_);
        const int cols = raw ? sqlite3_column_count(raw) : 0;
        sqlite3_finalize(raw);
        return cols > 0;
    }

    void Query(const QString& sql, const std::vector<TBoundParam>& params, TFieldDefs& defs, TRowStore& store) override
    {
        TSqliteCursor cursor = Prepare(sql, params, defs, store);
        cursor.Fetch(store, INT64_MAX);
    }

    std::unique_ptr<TRowSource> OpenCursor(const QString& sql, const std::vector<TBoundParam>& params,
                                           TFieldDefs& defs, TRowStore& store, int64_t firstRows) override
    {
        auto cursor = std::make_unique<TSqliteCursor>(Prepare(sql, params, defs, store));
        cursor->Fetch(store, firstRows);
        if (cursor->Done()) return nullptr;
        return cursor;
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
            if (!systemTables && name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive)) continue;
            names << name;
        }
        if (systemTables) names << QStringLiteral("sqlite_master");
        return names;
    }

private:
    // The rows of one prepared statement, read on demand; the first row has
    // been stepped to already (its column types name computed columns).
    class TSqliteCursor : public TRowSource {
    public:
        TSqliteCursor(sqlite3* db, TStmtPtr st, int rc, std::vector<TFieldType> types,
                      std::vector<TRowStore::TKind> kinds)
            : db_(db), st_(std::move(st)), rc_(rc), types_(std::move(types)), kinds_(std::move(kinds))
        {
        }
        bool Done() const { return rc_ != SQLITE_ROW; }
        void Fetch(TRowStore& store, int64_t maxRows) override
        {
            sqlite3_stmt* raw = st_.get();
            const int cols = int(types_.size());
            for (int64_t n = 0; n < maxRows && rc_ == SQLITE_ROW; ++n) {
                for (int c = 0; c < cols; ++c) AppendCell(raw, c, types_[size_t(c)], kinds_[size_t(c)], store);
                store.FinishRows(1);
                rc_ = sqlite3_step(raw);
            }
            if (rc_ != SQLITE_ROW && rc_ != SQLITE_DONE) Fail(db_);
        }

    private:
        sqlite3* db_;
        TStmtPtr st_;
        int rc_;
        std::vector<TFieldType> types_;
        std::vector<TRowStore::TKind> kinds_;
    };

    // Prepares and binds a statement that returns rows, steps to its first
    // row and describes its columns into defs and the store.
    TSqliteCursor Prepare(const QString& sql, const std::vector<TBoundParam>& params, TFieldDefs& defs,
                          TRowStore& store)
    {
        QByteArray text = sql.toUtf8();
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db_, text.constData(), int(text.size()), &raw, nullptr) != SQLITE_OK) Fail(db_);
        if (!raw) throw EDatabaseError(QStringLiteral("CommandText does not return a result set"));
        TStmtPtr st(raw, sqlite3_finalize);
        BindParams(raw, db_, params);
        int cols = sqlite3_column_count(raw);
        if (cols == 0) throw EDatabaseError(QStringLiteral("CommandText does not return a result set"));
        int rc = sqlite3_step(raw);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail(db_);
        std::vector<TFieldType> types;
        std::vector<TRowStore::TKind> kinds;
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

    sqlite3* db_;
    bool owned_;
    QString cs_, driver_;
    TSqliteExecuteHook hook_;
};

}  // namespace

std::unique_ptr<TEngineConnection> ConnectSqlite(sqlite3* db, bool owned, const QString& connectionString,
                                                 const QString& driverDescription, TSqliteExecuteHook executeHook)
{
    if (!db) throw EDatabaseError(QStringLiteral("No database to connect to"));
    return std::make_unique<TSqliteConnection>(db, owned, connectionString, driverDescription, std::move(executeHook));
}

}  // namespace dbengine
