// The engine-side helpers of the ADO and BDE facades (see EngineDataSet.h).
#include "EngineDataSet.h"

#include "DeskTable.h"
#include "SarnError.h"

#include <QLocale>
#include <QRegularExpression>

#include <dlfcn.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace dbengine {

// Lists ODBC driver names or data-source names, walking SQLDrivers or SQLDataSources from
// SQL_FETCH_FIRST with SQL_FETCH_NEXT until a call stops succeeding, which is also how SQL_NO_DATA
// after the last entry ends the loop. Any exception, such as a driver manager that cannot be
// loaded, is swallowed, so the caller gets the names gathered so far or an empty list.
QStringList OdbcNames(TOdbcList what)
{
    QStringList names;
    try {
        odbcapi::Load();
        const auto& api = odbcapi::Api();
        SQLHENV env = odbcapi::Environment();
        SQLHENV own = SQL_NULL_HENV;
        // When the program holds no environment, a temporary one is made for this walk and freed
        // at the end; the program's own environment is never freed here.
        if (!env) {
            if (!SQL_SUCCEEDED(api.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &own))) return names;
            // A new ODBC environment must have its ODBC version set before it is used, so this
            // comes before any enumeration.
            api.SQLSetEnvAttr(own, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
            env = own;
        }
        // Both entries take (env, direction, name buffer, its size, its length, second buffer, size, length).
        const bool drivers = what == TOdbcList::Drivers;
        // Both functions share one signature, so a single pointer drives the same loop for either
        // list.
        auto entry = drivers ? api.SQLDrivers : api.SQLDataSources;
        SQLCHAR name[2048], second[2048];
        // Each size stays below the 2048-byte buffers; for data sources the room is four bytes per
        // character of the longest name plus the NUL, matching the UTF-8 decoding below.
        const SQLSMALLINT nameSize = drivers ? 512 : SQL_MAX_DSN_LENGTH * 4 + 1;
        const SQLSMALLINT secondSize = drivers ? 2048 : 1024;
        SQLSMALLINT nl = 0, sl = 0;
        SQLUSMALLINT dir = SQL_FETCH_FIRST;
        // SQL_SUCCESS_WITH_INFO also counts as success, so a truncated name is still listed.
        while (SQL_SUCCEEDED(entry(env, dir, name, nameSize, &nl, second, secondSize, &sl))) {
            names << QString::fromUtf8(reinterpret_cast<char*>(name));
            dir = SQL_FETCH_NEXT;
        }
        if (own) api.SQLFreeHandle(SQL_HANDLE_ENV, own);
    } catch (...) {
    }
    return names;
}

namespace {

// Runs `walk` with the program's ODBC environment (a temporary one when it
// holds none); false when the driver manager cannot be loaded.
bool WithEnvironment(const std::function<void(const odbcapi::TOdbcApi&, SQLHENV)>& walk)
{
    // Sets up the environment the same way OdbcNames does; exceptions thrown by the driver-manager
    // loading or by `walk` end in false.
    try {
        odbcapi::Load();
        const auto& api = odbcapi::Api();
        SQLHENV env = odbcapi::Environment();
        SQLHENV own = SQL_NULL_HENV;
        if (!env) {
            if (!SQL_SUCCEEDED(api.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &own))) return false;
            api.SQLSetEnvAttr(own, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
            env = own;
        }
        walk(api, env);
        if (own) api.SQLFreeHandle(SQL_HANDLE_ENV, own);
        return true;
    } catch (...) {
        return false;
    }
}

// "key=value" items separated by NULs and ended by two, keys upper-cased.
QMap<QString, QString> NulSeparatedItems(const char* p, size_t size)
{
    // Example: "Driver=/a.so\0 setup = x\0\0" gives {DRIVER: "/a.so", SETUP: "x"}. An item with no
    // '=' or starting with '=' is skipped, and the walk stops at an empty item or at `end`.
    QMap<QString, QString> items;
    const char* end = p + size;
    while (p < end && *p) {
        // strnlen is bounded by `end`, so a last item without its NUL is still not read past the
        // buffer.
        const size_t n = strnlen(p, size_t(end - p));
        const QString item = QString::fromUtf8(p, qsizetype(n));
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq > 0) items.insert(item.left(eq).trimmed().toUpper(), item.mid(eq + 1).trimmed());
        p += n + 1;
    }
    return items;
}

}  // namespace

// The attributes of every installed driver are read once per process under the mutex and then
// served from the cache; an unknown driver name gives an empty map.
QMap<QString, QString> OdbcDriverAttributes(const QString& driver)
{
    static std::mutex lock;
    static bool read = false;
    static QMap<QString, QMap<QString, QString>> drivers;  // by upper-case name
    std::lock_guard<std::mutex> guard(lock);
    if (!read) {
        // The flag is raised before the walk, so a walk that fails is not tried again and the
        // cache stays empty.
        read = true;
        WithEnvironment([](const odbcapi::TOdbcApi& api, SQLHENV env) {
            SQLCHAR name[512], attributes[4096];
            SQLSMALLINT nl = 0, al = 0;
            SQLUSMALLINT dir = SQL_FETCH_FIRST;
            while (SQL_SUCCEEDED(api.SQLDrivers(env, dir, name, sizeof name, &nl, attributes, sizeof attributes, &al))) {
                dir = SQL_FETCH_NEXT;
                // The reported length is what the driver had, which can exceed the buffer on
                // truncation; clamping keeps the terminator inside it. Example: al = 5000 gives
                // used = 4095.
                const size_t used = size_t(std::clamp<SQLSMALLINT>(al, 0, SQLSMALLINT(sizeof attributes - 1)));
                attributes[used] = 0;
                drivers.insert(QString::fromUtf8(reinterpret_cast<char*>(name)).toUpper(),
                               NulSeparatedItems(reinterpret_cast<char*>(attributes), used + 1));
            }
        });
    }
    return drivers.value(driver.trimmed().toUpper());
}

// Finds the data source's driver through SQLDataSources, whose description field holds it, then
// reads every key of the data source's section from odbc.ini. False when the name is not found,
// the environment cannot be made, the installer library or its function is missing, or the section
// yields no keys.
bool OdbcDataSourceItems(const QString& dsn, QString* driver, QMap<QString, QString>* items)
{
    driver->clear();
    WithEnvironment([&](const odbcapi::TOdbcApi& api, SQLHENV env) {
        SQLCHAR name[512], description[1024];
        SQLSMALLINT nl = 0, dl = 0;
        SQLUSMALLINT dir = SQL_FETCH_FIRST;
        bool found = false;
        // The walk goes to its end so that the next one starts at the top.
        while (SQL_SUCCEEDED(api.SQLDataSources(env, dir, name, sizeof name, &nl, description, sizeof description, &dl))) {
            dir = SQL_FETCH_NEXT;
            // The first case-insensitive match of the trimmed name wins; later entries are only
            // stepped over.
            if (!found && QString::fromUtf8(reinterpret_cast<char*>(name)).compare(dsn.trimmed(), Qt::CaseInsensitive) == 0) {
                *driver = QString::fromUtf8(reinterpret_cast<char*>(description));
                found = true;
            }
        }
    });
    // A failed environment also ends here, since `driver` was cleared and never set.
    if (driver->isEmpty()) return false;
    // The items of the section, through the installer library beside the
    // driver manager.
    using TGetProfile = int (*)(const char*, const char*, const char*, char*, int, const char*);
    // Resolved once; RTLD_NOLOAD first reuses a copy of the library already loaded beside the
    // driver manager, and only then is it loaded.
    static TGetProfile getProfile = [] {
        void* lib = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NOLOAD);
        if (!lib) lib = dlopen("libodbcinst.so.2", RTLD_NOW);
        return lib ? reinterpret_cast<TGetProfile>(dlsym(lib, "SQLGetPrivateProfileString")) : nullptr;
    }();
    if (!getProfile) return false;
    const QByteArray section = dsn.trimmed().toUtf8();
    std::vector<char> keys(8192);
    // A null key asks for the section's key names, NUL-separated; `n` is the count of bytes
    // written.
    const int n = getProfile(section.constData(), nullptr, "", keys.data(), int(keys.size()), "odbc.ini");
    if (n <= 0) return false;
    // `items` is cleared only once keys were found, so on a false return it keeps what it held.
    items->clear();
    // Walks the key names up to `n` bytes or the first empty name, fetching each value with its
    // own call.
    for (const char* k = keys.data(); k < keys.data() + n && *k; k += strlen(k) + 1) {
        char value[4096] = {};
        getProfile(section.constData(), k, "", value, int(sizeof value), "odbc.ini");
        items->insert(QString::fromUtf8(k).trimmed().toUpper(), QString::fromUtf8(value).trimmed());
    }
    return true;
}

// Opens the folder through desktable::OpenFolder and hands the handle to ConnectSqlite. An
// ESarnError becomes an EDatabaseError carrying its message, while an EDatabaseError passes
// through unchanged.
std::unique_ptr<TEngineConnection> ConnectDesktopFolder(const QString& folder, const QString& isamFormat,
                                                        const QString& connectionString, bool firstRowHasNames)
{
    sqlite3* db = nullptr;
    try {
        db = desktable::OpenFolder(folder, isamFormat, firstRowHasNames);
    } catch (const EDatabaseError&) {
        throw;
    } catch (const ESarnError& e) {
        throw EDatabaseError(e.Message());
    }
    // Every statement goes through ExecuteDDL first, so a CREATE TABLE becomes a table file
    // instead of an in-memory table; its errors get the same conversion.
    TSqliteExecuteHook hook = [](sqlite3* handle, const QString& sql, bool* handled) {
        try {
            return desktable::ExecuteDDL(handle, sql, handled);
        } catch (const EDatabaseError&) {
            throw;
        } catch (const ESarnError& e) {
            throw EDatabaseError(e.Message());
        }
    };
    // desktable::StatementProblem is passed along to explain a statement that fails to prepare
    // because it names a damaged table.
    return ConnectSqlite(db, true, connectionString, isamFormat, hook, desktable::StatementProblem);
}

// A null parameter gives a typed empty value, and a value that is not a string goes over as it is.
// A string is trimmed and parsed for the parameter's type, and text that does not parse throws,
// quoting the untrimmed text.
TBoundParam BoundValue(const TParameter& param, const TParamBinding& binding)
{
    TBoundParam b;
    b.type = param.DataType();
    if (param.IsNull()) return b;
    const QVariant v = param.Value();
    if (v.typeId() != QMetaType::QString) {
        b.value = v;
        return b;
    }
    const QString s = v.toString();
    const QString t = s.trimmed();
    bool ok = true;
    switch (param.DataType()) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint: {
        // The whole trimmed text must be an integer: "12" binds 12, "12.0" fails.
        qlonglong n = t.toLongLong(&ok);
        if (ok) b.value = n;
        break;
    }
    case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd: {
        // The current locale is tried first, then the C form, so "1,5" binds 1.5 under a locale
        // with a decimal comma and "1.5" binds 1.5 under the C form.
        double d = QLocale().toDouble(t, &ok);
        if (!ok) d = t.toDouble(&ok);
        if (ok) b.value = d;
        break;
    }
    case ftBoolean: {
        const QString l = t.toLower();
        // The text is lower-cased before the lookup, so both lists only match lower-case entries.
        if (binding.trueTexts.contains(l))
            b.value = true;
        else if (binding.falseTexts.contains(l))
            b.value = false;
        else
            ok = false;
        break;
    }
    case ftDate: {
        QDate d = QLocale().toDate(t, QLocale::ShortFormat);
        if (!d.isValid()) d = QDate::fromString(t, Qt::ISODate);
        ok = d.isValid();
        if (ok) b.value = d;
        break;
    }
    case ftTime: {
        QTime tm;
        // The long format, which carries seconds, is tried first only when the binding asks for
        // it; the ISO form is the last try.
        if (binding.longTimeFirst) tm = QLocale().toTime(t, QLocale::LongFormat);
        if (!tm.isValid()) tm = QLocale().toTime(t, QLocale::ShortFormat);
        if (!tm.isValid()) tm = QTime::fromString(t, Qt::ISODate);
        ok = tm.isValid();
        if (ok) b.value = tm;
        break;
    }
    case ftDateTime: case ftTimeStamp: {
        QDateTime dt = QLocale().toDateTime(t, QLocale::ShortFormat);
        if (!dt.isValid()) dt = QDateTime::fromString(t, Qt::ISODate);
        // Text that is only a date binds that date at midnight.
        if (!dt.isValid()) {
            QDate d = QLocale().toDate(t, QLocale::ShortFormat);
            if (!d.isValid()) d = QDate::fromString(t, Qt::ISODate);
            if (d.isValid()) dt = QDateTime(d, QTime(0, 0));
        }
        ok = dt.isValid();
        if (ok) b.value = dt;
        break;
    }
    default:
        // Other types bind the original, untrimmed text.
        b.value = s;
        return b;
    }
    if (!ok) throw EDatabaseError(QStringLiteral("'%1' is not a valid value for parameter '%2'").arg(s, param.Name()));
    return b;
}

bool StatementMayReturnRows(const QString& sql)
{
    const qsizetype n = sql.size();
    qsizetype i = 0;
    for (;;) {
        while (i < n && (sql[i].unicode() <= 32 || sql[i] == QLatin1Char('('))) ++i;
        if (i + 1 < n && sql[i] == QLatin1Char('-') && sql[i + 1] == QLatin1Char('-')) {
            while (i < n && sql[i] != QLatin1Char('\n') && sql[i] != QLatin1Char('\r')) ++i;
        } else if (i + 1 < n && sql[i] == QLatin1Char('/') && sql[i + 1] == QLatin1Char('*')) {
            const qsizetype e = sql.indexOf(QLatin1String("*/"), i + 2);
            // An unclosed comment consumes the rest of the text, leaving an empty first word.
            i = e < 0 ? n : e + 2;
        } else {
            break;
        }
    }
    qsizetype e = i;
    while (e < n && sql[e].isLetter()) ++e;
    static const QStringList words = {QStringLiteral("select"), QStringLiteral("with"),    QStringLiteral("values"),
                                      QStringLiteral("table"),  QStringLiteral("show"),    QStringLiteral("pragma"),
                                      QStringLiteral("explain"), QStringLiteral("describe"), QStringLiteral("desc")};
    if (words.contains(sql.mid(i, e - i).toLower())) return true;
    static const QRegularExpression returning(QStringLiteral("\\breturning\\b"),
                                              QRegularExpression::CaseInsensitiveOption);
    return returning.match(sql).hasMatch();
}

// With `paramCheck` false the text goes over untouched and unbound. Otherwise the parsed text is
// sent and each name it found, in order, gets a bound value, so a name used twice is bound twice;
// a name that no parameter has throws the binding's message.
TBoundStatement BindStatement(const QString& sql, bool paramCheck, const TParameters& params,
                              const TParamBinding& binding)
{
    if (!paramCheck) return {sql, {}};
    TParsedSQL parsed = ParseSQLParameters(sql);
    TBoundStatement st{parsed.text, {}};
    for (qsizetype k = 0; k < parsed.names.size(); ++k) {
        const TParameter* p = params.FindParam(parsed.names[k]);
        if (!p) throw EDatabaseError(binding.missingMessage(parsed.names[k]));
        st.params.push_back(BoundValue(*p, binding));
        if (k < parsed.positions.size()) st.params.back().position = parsed.positions[k];
    }
    return st;
}

// A positive `blockRows` opens a cursor and returns the source of the rows not yet fetched;
// otherwise the whole result goes to `store` and null is returned. With `orExecute`, a statement
// that produced no result set sets `rowsAffected` and throws TNoResultSet; `rowsAffected` is left
// alone otherwise.
std::unique_ptr<TRowSource> OpenQueryRows(TEngineConnection& engine, const TBoundStatement& st, bool orExecute,
                                          int64_t blockRows, TFieldDefs& defs, TRowStore& store, int& rowsAffected)
{
    std::unique_ptr<TRowSource> rest;
    if (orExecute) {
        int rows = -1;
        const bool result = blockRows > 0
                                ? engine.OpenCursorOrExecute(st.text, st.params, defs, store, blockRows, &rows, &rest)
                                : engine.QueryOrExecute(st.text, st.params, defs, store, &rows);
        if (!result) {
            rowsAffected = rows;
            throw TNoResultSet{};
        }
        return rest;
    }
    if (blockRows > 0) return engine.OpenCursor(st.text, st.params, defs, store, blockRows);
    engine.Query(st.text, st.params, defs, store);
    return rest;
}

// Opens the dataset with `orExecute` raised and answers false when the statement returned no
// result set instead of rows. Exceptions other than TNoResultSet propagate.
bool OpenOrExecute(TDataSet& query, bool& orExecute)
{
    if (query.Active()) query.Close();
    struct TLower {
        bool& flag;
        // The destructor lowers the flag on every way out, including a propagating exception, so
        // the next Open runs as a plain query.
        ~TLower() { flag = false; }
    } lower{orExecute};
    orExecute = true;
    try {
        query.Open();
    } catch (const TNoResultSet&) {
        return false;
    }
    return true;
}

// Splits at CR LF, LF or CR. Example: "a\r\nb\rc\n" gives ["a", "b", "c", ""]; empty text gives an
// empty list, not one empty line.
QStringList SQLLines(const QString& text)
{
    QStringList lines;
    if (text.isEmpty()) return lines;
    // Cut at CR LF, LF or CR, by hand: a statement is cut for every database.
    const QChar* p = text.constData();
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i].unicode();
        if (c != u'\r' && c != u'\n') continue;
        lines << text.mid(start, i - start);
        // A CR followed by LF is one break, not two.
        if (c == u'\r' && i + 1 < n && p[i + 1].unicode() == u'\n') ++i;
        start = i + 1;
    }
    lines << text.mid(start);
    return lines;
}

// The first break in the text decides: "a\rb\r\n" gives "\r". Text without a break gets CR LF.
QString SQLLineBreak(const QString& text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (text[i] == u'\n') return QStringLiteral("\n");
        if (text[i] == u'\r') return i + 1 < n && text[i + 1] == u'\n' ? QStringLiteral("\r\n") : QStringLiteral("\r");
    }
    return QStringLiteral("\r\n");
}

// Turns a stored cell back into a typed bound value; a negative row or a null cell gives a typed
// null, which InsertRowStatement relies on.
TBoundParam CellValue(const TRowStore& st, int col, TFieldType type, int64_t row)
{
    TBoundParam p;
    p.type = type;
    if (row < 0 || st.IsNull(col, row)) return p;
    constexpr int64_t kMsPerDay = 86400000;
    switch (st.Kind(col)) {
    case TRowStore::kInt: {
        const int64_t v = st.Int(col, row);
        // Integer cells of date and time fields hold milliseconds counted from Julian day 0.
        // Example: v = 2451545 * 86400000 + 3600000 gives Julian day 2451545 at 01:00.
        if (type == ftBoolean) p.value = v != 0;
        else if (type == ftDate) p.value = QDate::fromJulianDay(v / kMsPerDay);
        else if (type == ftTime) p.value = QTime::fromMSecsSinceStartOfDay(int(v % kMsPerDay));
        else if (type == ftDateTime || type == ftTimeStamp)
            p.value = QDateTime(QDate::fromJulianDay(v / kMsPerDay), QTime::fromMSecsSinceStartOfDay(int(v % kMsPerDay)));
        else p.value = qlonglong(v);
        break;
    }
    case TRowStore::kReal:
        // A real cell binds its double whatever the field type.
        p.value = st.Real(col, row);
        break;
    case TRowStore::kBytes: {
        const std::string_view b = st.Bytes(col, row);
        // A decimal goes over as its digits, never through a double; the
        // engine binds it as a decimal.
        if (type == ftBCD || type == ftFMTBcd) p.value = QString::fromLatin1(b.data(), qsizetype(b.size())).trimmed();
        else if (type == ftBytes || type == ftVarBytes || type == ftBlob || type == ftGraphic || type == ftTypedBinary)
            p.value = QByteArray(b.data(), qsizetype(b.size()));
        else p.value = QString::fromUtf8(b.data(), qsizetype(b.size()));
        break;
    }
    }
    return p;
}

// False for memo, binary and OLE types and for ftFloat, so row matching relies on the remaining
// columns.
bool UsableInWhere(TFieldType t)
{
    return t != ftMemo && t != ftBlob && t != ftGraphic && t != ftFmtMemo && t != ftFloat && t != ftTypedBinary &&
           t != ftParadoxOle && t != ftDBaseOle;
}

namespace {

// " where a = ? and b is null" for the comparable columns of a store row
// (empty when none is comparable); the values go to `params`.
QString WhereRowIs(const TDataSet& ds, int64_t storeRow, const TColumnName& column, std::vector<TBoundParam>& params)
{
    // Field i reads store column i; a null cell becomes "is null", because "= ?" with a null never
    // matches in SQL.
    QStringList where;
    for (int i = 0; i < ds.FieldCount(); ++i) {
        const TField* f = ds.Fields()[i];
        if (!UsableInWhere(f->DataType())) continue;
        const QString col = column(f);
        if (ds.Store().IsNull(i, storeRow)) {
            where << col + QStringLiteral(" is null");
        } else {
            where << col + QStringLiteral(" = ?");
            // Values are appended in the order of the "?" marks, after any the caller already
            // placed.
            params.push_back(CellValue(ds.Store(), i, f->DataType(), storeRow));
        }
    }
    return where.isEmpty() ? QString() : QStringLiteral(" where ") + where.join(QStringLiteral(" and "));
}

}  // namespace

// Only non-null values are listed, so the other columns take whatever the table gives them.
TBoundStatement InsertRowStatement(const TDataSet& ds, const QString& table, int64_t storeRow,
                                   const TColumnName& column, const QString& messagePrefix)
{
    TBoundStatement st;
    QStringList cols, marks;
    for (int i = 0; i < ds.FieldCount(); ++i) {
        const TField* f = ds.Fields()[i];
        if (ds.Store().IsNull(i, storeRow)) continue;
        cols << column(f);
        marks << QStringLiteral("?");
        st.params.push_back(CellValue(ds.Store(), i, f->DataType(), storeRow));
    }
    // With every value null, the first field is listed with a typed null (row -1) so that the
    // statement still has a column; a dataset with no fields throws with the caller's prefix.
    if (cols.isEmpty()) {
        // Every value NULL: still one row.
        if (ds.FieldCount() == 0) throw EDatabaseError(messagePrefix + QStringLiteral("The table has no fields"));
        const TField* f = ds.Fields()[0];
        cols << column(f);
        marks << QStringLiteral("?");
        st.params.push_back(CellValue(ds.Store(), 0, f->DataType(), -1));
    }
    st.text = QStringLiteral("insert into %1 (%2) values (%3)")
                  .arg(table, cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
    return st;
}

// Every field is set from the new row, including those that cannot be compared, while the row is
// found by the comparable values of the old row as it was read. The set values precede the where
// values in `params`, matching the order of the marks.
TBoundStatement UpdateRowStatement(const TDataSet& ds, const QString& table, int64_t storeRow,
                                   int64_t oldStoreRow, const TColumnName& column)
{
    TBoundStatement st;
    QStringList sets;
    for (int i = 0; i < ds.FieldCount(); ++i) {
        const TField* f = ds.Fields()[i];
        sets << column(f) + QStringLiteral(" = ?");
        st.params.push_back(CellValue(ds.Store(), i, f->DataType(), storeRow));
    }
    st.text = QStringLiteral("update %1 set %2").arg(table, sets.join(QStringLiteral(", ")));
    st.text += WhereRowIs(ds, oldStoreRow, column, st.params);
    return st;
}

// The row is found by its own comparable values in `storeRow`.
TBoundStatement DeleteRowStatement(const TDataSet& ds, const QString& table, int64_t storeRow,
                                   const TColumnName& column)
{
    TBoundStatement st;
    st.text = QStringLiteral("delete from ") + table;
    st.text += WhereRowIs(ds, storeRow, column, st.params);
    return st;
}

}  // namespace dbengine
