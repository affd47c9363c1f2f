// The desktop-table engine; see DeskTable.h.
//
// Two SQLite virtual-table modules are registered on each connection: "dbf"
// (a dBase table file, read and written through dbf::TTable) and "dbftext"
// (a text table file, read-only). OpenFolder attaches every table
// file of the folder with CREATE VIRTUAL TABLE while the connection's
// `Attaching` flag is set; with the flag clear, CREATE VIRTUAL TABLE ... USING
// dbf(columns) makes a new table file instead.
#include "DeskTable.h"

#include "MachineRegistry.h"
#include "SarnError.h"
#include "SheetTable.h"
#include "SqliteMemory.h"
#include "dbf/DbcContainer.h"
#include "dbf/DbfTable.h"
#include "dbf/ParadoxTable.h"
#include "dbf/TextTable.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
extern "C" {
#include <paradox.h>
}
#include <sqlite3.h>

namespace desktable {
namespace {

// The size and modification time of a file, to see that it changed.
struct TFileStamp {
    qint64 Size = -1;
    QDateTime Modified;
    static TFileStamp Of(const QString& fileName)
    {
        const QFileInfo fi(fileName);
        TFileStamp s;
        if (fi.exists()) {
            s.Size = fi.size();
            s.Modified = fi.lastModified();
        }
        return s;
    }
    bool operator==(const TFileStamp& o) const { return Size == o.Size && Modified == o.Modified; }
};

// The collation of wide dBase N fields, whose values may be decimal texts
// ("-12345678901234567890.1234567891"): they compare as the numbers they
// write, exactly, whatever their digits; texts that are no such number
// come after every number, in byte order.
constexpr const char* kDecimalCollation = "DBF_DECIMAL";

struct TDecimalText {
    bool ok = false;
    bool negative = false;
    std::string_view whole, fraction;  // no leading zeros / no trailing zeros
};

TDecimalText ParseDecimalText(std::string_view t)
{
    TDecimalText d;
    size_t i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) d.negative = t[i++] == '-';
    const size_t wholeStart = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    std::string_view whole = t.substr(wholeStart, i - wholeStart);
    std::string_view fraction;
    if (i < t.size() && t[i] == '.') {
        const size_t at = ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        fraction = t.substr(at, i - at);
    }
    if (i != t.size() || (whole.empty() && fraction.empty())) return d;
    while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    d.ok = true;
    d.whole = whole;
    d.fraction = fraction;
    if (whole.empty() && fraction.empty()) d.negative = false;  // -0 is 0
    return d;
}

extern "C" int CompareDecimalTexts(void*, int n1, const void* p1, int n2, const void* p2)
{
    const std::string_view a(static_cast<const char*>(p1), size_t(n1)), b(static_cast<const char*>(p2), size_t(n2));
    const TDecimalText x = ParseDecimalText(a), y = ParseDecimalText(b);
    if (!x.ok || !y.ok) {
        if (x.ok != y.ok) return x.ok ? -1 : 1;
        const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
        return c != 0 ? c : (a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0);
    }
    if (x.negative != y.negative) return x.negative ? -1 : 1;
    int c = 0;
    if (x.whole.size() != y.whole.size()) c = x.whole.size() < y.whole.size() ? -1 : 1;
    else if (const int w = x.whole.compare(y.whole); w != 0) c = w < 0 ? -1 : 1;
    else if (const int f = x.fraction.compare(y.fraction); f != 0) c = f < 0 ? -1 : 1;
    return x.negative ? -c : c;
}

struct TFolder {
    sqlite3* Db = nullptr;
    QString Path;
    bool Text = false;
    bool DBase3 = false;
    bool DBase5 = false;
    bool Paradox = false;  // new tables are Paradox tables
    bool Attaching = false;
    // The language byte of the table CREATE TABLE makes (its CHARACTER SET).
    uint8_t NewTableLanguage = 0x57;
    // Why new tables cannot be made here; empty where they can.
    QString ReadOnly;
    // The tables of a workbook or an HTML page, read when it was opened and
    // read again when the file changed and no statement walks them.
    std::vector<TSheetTable> Sheets;
    bool Html = false;
    bool FirstRowHasNames = true;
    TFileStamp SheetsStamp;
    int SheetCursors = 0;
    QString SheetsError;
    // The tables whose files could not be opened (name, why).
    std::vector<std::pair<QString, QString>> Damaged;
};

// The folder of each open connection (ExecuteDDL needs to know which kind
// of table file a CREATE TABLE makes).
std::map<sqlite3*, TFolder*>& Folders()
{
    // Never destroyed: connections still open when the program ends (the
    // BDE session's databases) close after the statics and find it there.
    static auto* folders = new std::map<sqlite3*, TFolder*>;
    return *folders;
}

void DeleteFolder(void* p)
{
    auto* folder = static_cast<TFolder*>(p);
    Folders().erase(folder->Db);
    delete folder;
}

QString Quoted(const QString& name)
{
    QString q = name;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

char* Message(const QString& text) { return sqlite3_mprintf("%s", text.toUtf8().constData()); }

void SetError(sqlite3_vtab* vt, const QString& text)
{
    sqlite3_free(vt->zErrMsg);
    vt->zErrMsg = Message(text);
}

// Frees a table of a module. A message SQLite did not take over (it takes
// none from xDestroy) is the table's to free.
template <class TVTab>
void FreeVTab(sqlite3_vtab* p)
{
    sqlite3_free(p->zErrMsg);
    p->zErrMsg = nullptr;
    delete static_cast<TVTab*>(p);
}

// Column names unique without regard to case, none empty.
QStringList UniqueNames(const QStringList& names)
{
    QStringList out;
    for (int i = 0; i < names.size(); ++i) {
        QString n = names[i].isEmpty() ? QStringLiteral("F%1").arg(i + 1) : names[i];
        QString u = n;
        for (int k = 2; out.contains(u, Qt::CaseInsensitive); ++k) u = n + QString::number(k);
        out << u;
    }
    return out;
}

QString Unquote(QString s)
{
    s = s.trimmed();
    if (s.size() >= 2) {
        const QChar a = s.front(), b = s.back();
        if ((a == '\'' && b == '\'') || (a == '"' && b == '"') || (a == '`' && b == '`')) {
            s = s.mid(1, s.size() - 2);
            s.replace(QString(2, a), QString(a));
        } else if (a == '[' && b == ']') s = s.mid(1, s.size() - 2);
    }
    return s;
}

// ---- CREATE TABLE columns --------------------------------------------------

// One column definition of CREATE TABLE ("name TYPE(n, d) constraints") as a
// dBase field; returns false for a table constraint (PRIMARY KEY (...), ...).
bool ColumnDescription(const QString& def, const TFolder& folder, dbf::TFieldSpec& field)
{
    QString s = def.trimmed();
    // Column name.
    QString name;
    qsizetype i = 0;
    if (!s.isEmpty() && (s[0] == '"' || s[0] == '[' || s[0] == '`')) {
        const QChar close = s[0] == '[' ? QChar(']') : s[0];
        qsizetype j = s.indexOf(close, 1);
        while (j > 0 && close != ']' && j + 1 < s.size() && s[j + 1] == close) j = s.indexOf(close, j + 2);
        if (j < 0) throw EDatabaseError(QStringLiteral("unterminated column name in \"%1\"").arg(def));
        name = Unquote(s.left(j + 1));
        i = j + 1;
    } else {
        while (i < s.size() && !s[i].isSpace() && s[i] != '(') ++i;
        name = s.left(i);
        static const QStringList kTableConstraints{"PRIMARY", "UNIQUE", "CHECK", "FOREIGN", "CONSTRAINT", "KEY", "INDEX"};
        if (kTableConstraints.contains(name.toUpper())) return false;
    }
    QString rest = s.mid(i).trimmed();
    // Type words up to "(" or a constraint keyword.
    static const QStringList kStop{"NOT", "NULL", "DEFAULT", "PRIMARY", "UNIQUE", "CHECK", "REFERENCES", "COLLATE",
                                   "CONSTRAINT", "AUTOINCREMENT", "GENERATED", "AS", "IDENTITY"};
    QStringList words;
    qsizetype k = 0;
    while (k < rest.size()) {
        while (k < rest.size() && rest[k].isSpace()) ++k;
        qsizetype e = k;
        while (e < rest.size() && (rest[e].isLetterOrNumber() || rest[e] == '_')) ++e;
        if (e == k) break;
        const QString w = rest.mid(k, e - k).toUpper();
        if (kStop.contains(w)) break;
        words << w;
        k = e;
    }
    const QString type = words.join(QLatin1Char(' '));
    int n = 0, d = 0;
    bool hasN = false;
    while (k < rest.size() && rest[k].isSpace()) ++k;
    if (k < rest.size() && rest[k] == '(') {
        const qsizetype close = rest.indexOf(')', k);
        const QStringList parts = rest.mid(k + 1, close - k - 1).split(',');
        bool ok = false;
        n = parts.value(0).trimmed().toInt(&ok);
        hasN = ok;
        if (parts.size() > 1) d = parts[1].trimmed().toInt();
        if (!ok || n < 0 || d < 0) throw EDatabaseError(QStringLiteral("invalid size in the column definition \"%1\"").arg(def));
    }
    field.Name = name;
    field.Decimals = 0;
    auto is = [&](std::initializer_list<const char*> names) {
        for (const char* x : names) if (type == QLatin1String(x)) return true;
        return false;
    };
    auto num = [&](int len, int dec) { field.Type = 'N'; field.Length = len; field.Decimals = dec; };
    if (is({"CHAR", "CHARACTER", "VARCHAR", "NCHAR", "NVARCHAR", "VARCHAR2", "NVARCHAR2", "STRING", "CHARACTER VARYING",
            "TEXT", "ALPHANUMERIC", "VARYING CHARACTER"}) || type.isEmpty()) {
        if (hasN && n < 255) { field.Type = 'C'; field.Length = std::max(n, 1); }
        else if (hasN || type == "TEXT") { field.Type = 'M'; field.Length = 10; }
        else { field.Type = 'C'; field.Length = 254; }
    } else if (is({"MEMO", "CLOB", "LONGTEXT", "MEDIUMTEXT", "LONG VARCHAR", "NTEXT", "LONGCHAR", "NCLOB"})) {
        field.Type = 'M'; field.Length = 10;
    } else if (is({"INTEGER", "INT", "LONG", "COUNTER", "AUTOINC", "AUTOINCREMENT", "SERIAL", "INT4", "MEDIUMINT"})) {
        num(11, 0);
    } else if (is({"SMALLINT", "SHORT", "WORD", "INT2"})) {
        num(6, 0);
    } else if (is({"TINYINT", "BYTE"})) {
        num(4, 0);
    } else if (is({"BIGINT", "LARGEINT", "INT8"})) {
        num(20, 0);
    } else if (is({"DECIMAL", "NUMERIC", "NUMBER", "DEC"})) {
        if (hasN) num(n, d);
        else num(20, 6);
    } else if (is({"FLOAT", "DOUBLE", "DOUBLE PRECISION", "REAL", "SINGLE", "FLOAT8", "FLOAT4"})) {
        // With a size, a float field of that size, which holds every double
        // whole (DOUBLE(24,15) takes any); without, N(20,6).
        if (hasN) {
            num(n, d);
            field.Type = 'F';
        } else {
            num(20, 6);
        }
    } else if (is({"MONEY", "CURRENCY", "SMALLMONEY"})) {
        num(20, 4);
    } else if (is({"BOOLEAN", "BOOL", "LOGICAL", "BIT", "YESNO"})) {
        field.Type = 'L'; field.Length = 1;
    } else if (type == "DATE") {
        field.Type = 'D'; field.Length = 8;
    } else if (is({"DATETIME", "TIMESTAMP", "SMALLDATETIME"})) {
        field.Type = 'C'; field.Length = 19;
    } else if (type == "TIME") {
        field.Type = 'C'; field.Length = 12;
    } else if (is({"GUID", "UNIQUEIDENTIFIER"})) {
        field.Type = 'C'; field.Length = 38;
    } else if (is({"BLOB", "IMAGE", "BINARY", "VARBINARY", "BYTES", "LONGBINARY", "OLEOBJECT", "GRAPHIC", "RAW",
                   "LONGBLOB", "BLOB SUB_TYPE"})) {
        field.Type = folder.DBase5 ? 'B' : 'M'; field.Length = 10;
    } else {
        throw EDatabaseError(QStringLiteral("the column type %1 of %2 has no dBase field type").arg(type, name));
    }
    return true;
}

// One column definition of CREATE TABLE as a Paradox field; false for a
// table constraint. The dBase reading of the type decides, then the field
// kinds Paradox has of its own (short, long, money, time, time stamp, BCD).
bool ParadoxColumnDescription(const QString& def, const TFolder& folder, dbf::TParadoxFieldSpec& field)
{
    dbf::TFieldSpec d;
    QString type;
    {
        // The type words as ColumnDescription reads them.
        QString rest = def.trimmed();
        qsizetype i = 0;
        if (!rest.isEmpty() && (rest[0] == '"' || rest[0] == '[' || rest[0] == '`')) {
            const QChar close = rest[0] == '[' ? QChar(']') : rest[0];
            i = rest.indexOf(close, 1);
            i = i < 0 ? rest.size() : i + 1;
        } else {
            while (i < rest.size() && !rest[i].isSpace() && rest[i] != '(') ++i;
        }
        rest = rest.mid(i).trimmed();
        qsizetype e = 0;
        while (e < rest.size() && (rest[e].isLetterOrNumber() || rest[e] == '_')) ++e;
        type = rest.left(e).toUpper();
    }
    if (!ColumnDescription(def, folder, d)) return false;
    field.Name = d.Name;
    field.Decimals = 0;
    auto is = [&](std::initializer_list<const char*> names) {
        for (const char* x : names) if (type == QLatin1String(x)) return true;
        return false;
    };
    if (is({"SMALLINT", "SHORT", "WORD", "INT2", "TINYINT", "BYTE"})) { field.Type = pxfShort; field.Length = 2; }
    else if (is({"INTEGER", "INT", "LONG", "INT4", "MEDIUMINT", "SERIAL"})) { field.Type = pxfLong; field.Length = 4; }
    else if (is({"COUNTER", "AUTOINC", "AUTOINCREMENT"})) { field.Type = pxfAutoInc; field.Length = 4; }
    else if (is({"MONEY", "CURRENCY", "SMALLMONEY"})) { field.Type = pxfCurrency; field.Length = 8; }
    else if (is({"DATETIME", "TIMESTAMP", "SMALLDATETIME"})) { field.Type = pxfTimestamp; field.Length = 8; }
    else if (type == QLatin1String("TIME")) { field.Type = pxfTime; field.Length = 4; }
    else if (is({"DECIMAL", "NUMERIC", "NUMBER", "DEC"}) && d.Decimals > 0) {
        field.Type = pxfBCD; field.Length = 17; field.Decimals = d.Decimals;
    } else {
        switch (d.Type) {
        case 'C': field.Type = pxfAlpha; field.Length = d.Length; break;
        case 'M': field.Type = pxfMemoBLOb; field.Length = 11; break;
        case 'B': field.Type = pxfBLOb; field.Length = 11; break;
        case 'L': field.Type = pxfLogical; field.Length = 1; break;
        case 'D': field.Type = pxfDate; field.Length = 4; break;
        default: field.Type = pxfNumber; field.Length = 8; break;
        }
        if (d.Type == 'M' && is({"BLOB", "IMAGE", "BINARY", "VARBINARY", "BYTES", "LONGBINARY", "OLEOBJECT", "GRAPHIC",
                                 "RAW", "LONGBLOB"}))
            field.Type = pxfBLOb;
    }
    return true;
}

// ---- the "dbf" and "paradox" modules ----------------------------------------
// One module over the two kinds of table file a folder holds. What differs
// between a dBase and a Paradox table (the file's suffix, how a new one is
// described and made, how its records are read, numbered and changed) is
// said by the kind's table type (TDbfVTab, TPxVTab); the module's steps are
// written once over both.

template <class TTableFile>
struct TFileVTab : sqlite3_vtab {
    TFolder* Folder = nullptr;
    QString FileName;
    QString Error;  // the table could not be opened: every use fails with this
    std::unique_ptr<TTableFile> Table;
};

// A value read from a table file as SQLite's result.
void ResultValue(sqlite3_context* ctx, const dbf::TValue& v)
{
    switch (v.Kind) {
    case dbf::TValue::vkNull: sqlite3_result_null(ctx); break;
    case dbf::TValue::vkInt: sqlite3_result_int64(ctx, v.Int); break;
    case dbf::TValue::vkDouble: sqlite3_result_double(ctx, v.Double); break;
    case dbf::TValue::vkText: sqlite3_result_text(ctx, v.Bytes.data(), int(v.Bytes.size()), SQLITE_TRANSIENT); break;
    case dbf::TValue::vkBlob: sqlite3_result_blob(ctx, v.Bytes.data(), int(v.Bytes.size()), SQLITE_TRANSIENT); break;
    }
}

dbf::TValue ValueOf(sqlite3_value* v)
{
    dbf::TValue out;
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: out.Kind = dbf::TValue::vkInt; out.Int = sqlite3_value_int64(v); break;
    case SQLITE_FLOAT: out.Kind = dbf::TValue::vkDouble; out.Double = sqlite3_value_double(v); break;
    case SQLITE_TEXT:
        out.Kind = dbf::TValue::vkText;
        out.Bytes.assign(reinterpret_cast<const char*>(sqlite3_value_text(v)), size_t(sqlite3_value_bytes(v)));
        break;
    case SQLITE_BLOB: {
        out.Kind = dbf::TValue::vkBlob;
        const void* b = sqlite3_value_blob(v);
        out.Bytes.assign(b ? static_cast<const char*>(b) : "", size_t(sqlite3_value_bytes(v)));
        break;
    }
    default: break;
    }
    return out;
}

// A cursor's place among the records (the one at Pos, before End), the
// table's generation its records were read in, and the value last decoded.
struct TFileCursor : sqlite3_vtab_cursor {
    uint32_t Pos = 0, End = 0;
    uint64_t Generation = 0;
    dbf::TValue Value;
};

struct TDbfCursor : TFileCursor {
    std::vector<uint8_t> Buffer;
    uint32_t BufFirst = 0, BufCount = 0;
};

struct TDbfVTab : TFileVTab<dbf::TTable> {
    using TCursor = TDbfCursor;
    using TField = dbf::TField;
    static constexpr const char* kSuffix = ".dbf";
    // A record is found by its number without a scan.
    static constexpr bool kRowidLookup = true;
    // The files whose name a new table may not take.
    static QStringList Taken() { return {QStringLiteral("*.dbf")}; }

    std::vector<int> Columns;  // index into Table->Fields() of each column
    QStringList LongNames;     // the column names a database container gives

    void Attached(int argc, const char* const* argv)
    {
        // A container's table: its long field names, "|" between them.
        if (argc > 4) LongNames = Unquote(QString::fromUtf8(argv[4])).split(QLatin1Char('|'));
    }
    static void Create(const QString& fileName, int argc, const char* const* argv, const TFolder& folder)
    {
        std::vector<dbf::TFieldSpec> specs;
        for (int i = 3; i < argc; ++i) {
            dbf::TFieldSpec s;
            if (ColumnDescription(QString::fromUtf8(argv[i]), folder, s)) specs.push_back(s);
        }
        dbf::TTable::Create(fileName, specs, folder.DBase3, folder.NewTableLanguage);
    }
    static bool Writable(const TFolder& folder) { return !folder.Text && folder.ReadOnly.isEmpty(); }
    void Describe(QStringList& names, QStringList& types)
    {
        const auto& fields = Table->Fields();
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].Hidden) continue;
            Columns.push_back(int(i));
            names << fields[i].Name;
            // A wide N field may hold values as decimal texts (see
            // SettleNumberKinds): they order and compare as the numbers
            // they are.
            types << dbf::TTable::DeclaredType(fields[i]) +
                         (dbf::TTable::WideNumbers(fields[i]) ? QLatin1String(" COLLATE ") + QLatin1String(kDecimalCollation)
                                                              : QString());
        }
        // The container's names stand for the header's when there is one
        // for every field (a container that does not match its table keeps
        // the header's).
        if (LongNames.size() == names.size() && !LongNames.contains(QString())) names = LongNames;
    }
    TCursor* NewCursor()
    {
        auto* c = new TDbfCursor;
        const int per = std::max(1, 65536 / Table->RecordLength());
        c->Buffer.resize(size_t(per) * size_t(Table->RecordLength()));
        return c;
    }

    // The current record, loading the buffer around it when needed.
    const uint8_t* CurrentRecord(TDbfCursor* c)
    {
        dbf::TTable& t = *Table;
        const uint32_t recLen = uint32_t(t.RecordLength());
        if (c->Generation != t.Generation() || c->Pos < c->BufFirst || c->Pos >= c->BufFirst + c->BufCount) {
            c->BufFirst = c->Pos;
            c->BufCount = t.ReadRecords(c->Pos, uint32_t(c->Buffer.size() / recLen), c->Buffer.data());
            c->Generation = t.Generation();
            if (c->BufCount == 0) return nullptr;
        }
        return c->Buffer.data() + size_t(c->Pos - c->BufFirst) * recLen;
    }
    int SkipDeleted(TDbfCursor* c)
    {
        try {
            while (c->Pos < c->End) {
                const uint8_t* r = CurrentRecord(c);
                if (!r) { c->End = c->Pos; break; }
                if (!dbf::TTable::IsDeleted(r)) break;
                ++c->Pos;
            }
        } catch (const std::exception& e) {
            SetError(this, ExceptionMessage(e));
            return SQLITE_ERROR;
        }
        return SQLITE_OK;
    }
    int Filter(TDbfCursor* c, int idxNum, int argc, sqlite3_value** argv)
    {
        c->BufCount = 0;
        c->Pos = 0;
        Table->Refresh();
        try {
            Table->SettleNumberKinds();
        } catch (const std::exception& e) {
            SetError(this, ExceptionMessage(e));
            return SQLITE_ERROR;
        }
        c->End = Table->RecordCount();
        if (idxNum == 1 && argc == 1) {
            const sqlite3_int64 id = sqlite3_value_int64(argv[0]);
            if (sqlite3_value_numeric_type(argv[0]) != SQLITE_INTEGER || id < 1 || id > c->End) c->End = 0;
            else { c->Pos = uint32_t(id - 1); c->End = uint32_t(id); }
        }
        return SkipDeleted(c);
    }
    int Next(TDbfCursor* c)
    {
        ++c->Pos;
        return SkipDeleted(c);
    }
    // The field of a column, or nullptr (NULL) past the end.
    const uint8_t* Read(TDbfCursor* c, int col, const dbf::TField*& field)
    {
        field = &Table->Fields()[size_t(Columns[size_t(col)])];
        return CurrentRecord(c);
    }
    sqlite3_int64 Rowid(const TDbfCursor* c) const { return c->Pos + 1; }

    void BeginChange() {}
    void DeleteRow(sqlite3_int64 id) { Table->Delete(uint32_t(id)); }
    sqlite3_int64 AppendRow(const std::vector<dbf::TValue>& values, const std::vector<bool>&) { return Table->Append(values); }
    void UpdateRow(sqlite3_int64 id, const std::vector<dbf::TValue>& values, const std::vector<bool>&)
    {
        Table->Update(uint32_t(id), values);
    }
    void EndChange() {}

    void Begin() { Table->Begin(); }
    void Commit() { Table->Commit(); }
    void Rollback() { Table->Rollback(); }
    void RollbackTo(int i) { Table->RollbackTo(i); }
};

struct TPxCursor : TFileCursor {
    uint32_t Loaded = ~0u;
    std::vector<uint8_t> Record;
};

struct TPxVTab : TFileVTab<dbf::TParadoxTable> {
    using TCursor = TPxCursor;
    using TField = dbf::TParadoxField;
    static constexpr const char* kSuffix = ".db";
    static constexpr bool kRowidLookup = false;
    static QStringList Taken() { return {QStringLiteral("*.db"), QStringLiteral("*.dbf")}; }

    // Rowids stay with their records while a statement deletes and appends
    // (pxlib numbers records by position, and a deletion moves the later ones).
    std::vector<sqlite3_int64> Ids;
    uint64_t IdsGeneration = ~uint64_t(0);
    sqlite3_int64 NextId = 0;
    bool InTransaction = false;

    void EnsureIds()
    {
        if (InTransaction && IdsGeneration != ~uint64_t(0)) return;
        if (IdsGeneration == Table->Generation() && Ids.size() == Table->RecordCount()) return;
        const uint32_t n = Table->RecordCount();
        Ids.resize(n);
        for (uint32_t i = 0; i < n; ++i) Ids[i] = sqlite3_int64(i) + 1;
        NextId = n;
        IdsGeneration = Table->Generation();
    }
    uint32_t Find(sqlite3_int64 id)
    {
        if (id >= 1 && size_t(id) <= Ids.size() && Ids[size_t(id - 1)] == id) return uint32_t(id - 1);
        for (size_t i = 0; i < Ids.size(); ++i)
            if (Ids[i] == id) return uint32_t(i);
        throw EDatabaseError(QStringLiteral("%1: record %2 no longer exists").arg(QDir::toNativeSeparators(FileName)).arg(id));
    }
    // The positions are read again from the files (after a commit, a
    // rollback, or a rollback to a savepoint).
    void ForgetIds()
    {
        InTransaction = false;
        IdsGeneration = ~uint64_t(0);
    }

    void Attached(int, const char* const*) {}
    static void Create(const QString& fileName, int argc, const char* const* argv, const TFolder& folder)
    {
        std::vector<dbf::TParadoxFieldSpec> specs;
        for (int i = 3; i < argc; ++i) {
            dbf::TParadoxFieldSpec s;
            if (ParadoxColumnDescription(QString::fromUtf8(argv[i]), folder, s)) specs.push_back(s);
        }
        dbf::TParadoxTable::Create(fileName, specs);
    }
    static bool Writable(const TFolder& folder) { return !folder.Text; }
    void Describe(QStringList& names, QStringList& types)
    {
        for (const auto& f : Table->Fields()) {
            names << f.Name;
            types << dbf::TParadoxTable::DeclaredType(f);
        }
    }
    TCursor* NewCursor() { return new TPxCursor; }

    int Filter(TPxCursor* c, int, int, sqlite3_value**)
    {
        try {
            if (!InTransaction) Table->Refresh();
            EnsureIds();
        } catch (const std::exception& e) {
            SetError(this, ExceptionMessage(e));
            return SQLITE_ERROR;
        }
        c->Pos = 0;
        c->Loaded = ~0u;
        c->End = Table->RecordCount();
        return SQLITE_OK;
    }
    int Next(TPxCursor* c)
    {
        ++c->Pos;
        return SQLITE_OK;
    }
    const uint8_t* Read(TPxCursor* c, int col, const dbf::TParadoxField*& field)
    {
        field = &Table->Fields()[size_t(col)];
        if (c->Loaded != c->Pos || c->Generation != Table->Generation()) {
            if (c->Pos >= Table->RecordCount()) return nullptr;
            Table->ReadRecord(c->Pos, c->Record);
            c->Loaded = c->Pos;
            c->Generation = Table->Generation();
        }
        return c->Record.data();
    }
    // An UPDATE that does not change a blob field need not read it (and
    // does not write it again).
    bool Unchanged(sqlite3_context* ctx, int col) const
    {
        return sqlite3_vtab_nochange(ctx) && Table->Fields()[size_t(col)].Type >= pxfMemoBLOb &&
               Table->Fields()[size_t(col)].Type <= pxfGraphic;
    }
    sqlite3_int64 Rowid(const TPxCursor* c) const { return c->Pos < Ids.size() ? Ids[c->Pos] : sqlite3_int64(c->Pos) + 1; }

    void BeginChange() { EnsureIds(); }
    void DeleteRow(sqlite3_int64 id)
    {
        const uint32_t pos = Find(id);
        Table->Delete(pos);
        Ids.erase(Ids.begin() + pos);
    }
    sqlite3_int64 AppendRow(const std::vector<dbf::TValue>& values, const std::vector<bool>&)
    {
        const uint32_t pos = Table->Append(values);
        const sqlite3_int64 id = ++NextId;
        Ids.insert(Ids.begin() + std::min<size_t>(pos, Ids.size()), id);
        return id;
    }
    void UpdateRow(sqlite3_int64 id, const std::vector<dbf::TValue>& values, const std::vector<bool>& keep)
    {
        Table->Update(Find(id), values, keep);
    }
    void EndChange() { IdsGeneration = Table->Generation(); }

    void Begin()
    {
        Table->Begin();
        InTransaction = false;
        EnsureIds();
        InTransaction = true;
    }
    void Commit()
    {
        InTransaction = false;
        Table->Commit();
        IdsGeneration = ~uint64_t(0);
    }
    void Rollback()
    {
        ForgetIds();
        Table->Rollback();
    }
    void RollbackTo(int i)
    {
        Table->RollbackTo(i);
        // Positions after the savepoint are those of the restored files.
        ForgetIds();
        EnsureIds();
        InTransaction = true;
    }
};

// A table whose file could not be opened says why at every use.
template <class TVTab>
bool Unusable(TVTab* vt)
{
    if (vt->Table) return false;
    SetError(vt, vt->Error);
    return true;
}

template <class TVTab>
int AttachOrCreate(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err)
{
    auto* folder = static_cast<TFolder*>(aux);
    auto vt = std::make_unique<TVTab>();
    vt->Folder = folder;
    const QString tableName = QString::fromUtf8(argv[2]);
    try {
        if (folder->Attaching) {
            vt->FileName = Unquote(QString::fromUtf8(argc > 3 ? argv[3] : ""));
            vt->Attached(argc, argv);
        } else {
            if (!folder->ReadOnly.isEmpty()) throw EDatabaseError(folder->ReadOnly);
            const QString suffix = QLatin1String(TVTab::kSuffix);
            QString base = tableName;
            if (base.endsWith(suffix, Qt::CaseInsensitive)) base.chop(suffix.size());
            const QDir dir(folder->Path);
            for (const QString& e : dir.entryList(TVTab::Taken(), QDir::Files))
                if (QFileInfo(e).completeBaseName().compare(base, Qt::CaseInsensitive) == 0)
                    throw EDatabaseError(QStringLiteral("%1: the table already exists").arg(QDir::toNativeSeparators(dir.filePath(e))));
            vt->FileName = dir.filePath(base + suffix);
            TVTab::Create(vt->FileName, argc, argv, *folder);
        }
    } catch (const std::exception& e) {
        *err = Message(ExceptionMessage(e));
        return SQLITE_ERROR;
    }
    using TTableFile = typename decltype(vt->Table)::element_type;
    try {
        vt->Table = TTableFile::Open(vt->FileName, TVTab::Writable(*folder));
    } catch (const std::exception& e) {
        if (!folder->Attaching) {
            try { TTableFile::Remove(vt->FileName); } catch (...) {}
            *err = Message(ExceptionMessage(e));
            return SQLITE_ERROR;
        }
        vt->Error = ExceptionMessage(e);
        folder->Damaged.emplace_back(tableName, vt->Error);
    }
    QString schema = QStringLiteral("CREATE TABLE x(\"error\" TEXT)");
    if (vt->Table) {
        QStringList names, types;
        vt->Describe(names, types);
        names = UniqueNames(names);
        QStringList cols;
        for (int i = 0; i < names.size(); ++i) cols << Quoted(names[i]) + QLatin1Char(' ') + types[i];
        schema = QStringLiteral("CREATE TABLE x(%1)").arg(cols.join(QStringLiteral(", ")));
    }
    const int rc = sqlite3_declare_vtab(db, schema.toUtf8().constData());
    if (rc != SQLITE_OK) {
        *err = Message(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(vt->FileName), QString::fromUtf8(sqlite3_errmsg(db))));
        return rc;
    }
    *out = vt.release();
    return SQLITE_OK;
}

template <class TVTab>
int Disconnect(sqlite3_vtab* p)
{
    FreeVTab<TVTab>(p);
    return SQLITE_OK;
}

template <class TVTab>
int Destroy(sqlite3_vtab* p)
{
    auto* vt = static_cast<TVTab*>(p);
    if (!vt->Folder->ReadOnly.isEmpty()) {
        SetError(vt, vt->Folder->ReadOnly);
        return SQLITE_READONLY;
    }
    using TTableFile = typename decltype(vt->Table)::element_type;
    try {
        vt->Table.reset();
        TTableFile::Remove(vt->FileName);
    } catch (const std::exception& e) {
        SetError(vt, ExceptionMessage(e));
        return SQLITE_ERROR;
    }
    delete vt;
    return SQLITE_OK;
}

template <class TVTab>
int BestIndex(sqlite3_vtab* p, sqlite3_index_info* info)
{
    auto* vt = static_cast<TVTab*>(p);
    if (Unusable(vt)) return SQLITE_ERROR;
    for (int i = 0; TVTab::kRowidLookup && i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (c.usable && c.iColumn == -1 && c.op == SQLITE_INDEX_CONSTRAINT_EQ) {
            info->aConstraintUsage[i].argvIndex = 1;
            info->aConstraintUsage[i].omit = 1;
            info->idxNum = 1;
            info->estimatedCost = 1;
            info->estimatedRows = 1;
            info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
            return SQLITE_OK;
        }
    }
    info->idxNum = 0;
    info->estimatedRows = std::max<sqlite3_int64>(1, vt->Table->RecordCount());
    info->estimatedCost = double(info->estimatedRows);
    return SQLITE_OK;
}

template <class TVTab>
int OpenCursor(sqlite3_vtab* p, sqlite3_vtab_cursor** out)
{
    auto* vt = static_cast<TVTab*>(p);
    if (Unusable(vt)) return SQLITE_ERROR;
    *out = vt->NewCursor();
    return SQLITE_OK;
}

template <class TVTab>
int CloseCursor(sqlite3_vtab_cursor* c)
{
    delete static_cast<typename TVTab::TCursor*>(c);
    return SQLITE_OK;
}

template <class TVTab>
int Filter(sqlite3_vtab_cursor* cur, int idxNum, const char*, int argc, sqlite3_value** argv)
{
    return static_cast<TVTab*>(cur->pVtab)->Filter(static_cast<typename TVTab::TCursor*>(cur), idxNum, argc, argv);
}

template <class TVTab>
int Next(sqlite3_vtab_cursor* cur)
{
    return static_cast<TVTab*>(cur->pVtab)->Next(static_cast<typename TVTab::TCursor*>(cur));
}

int Eof(sqlite3_vtab_cursor* cur)
{
    auto* c = static_cast<TFileCursor*>(cur);
    return c->Pos >= c->End;
}

// Whether the column need not be read at all (only a Paradox blob that an
// UPDATE leaves as it is).
bool Unchanged(const TDbfVTab&, sqlite3_context*, int) { return false; }
bool Unchanged(const TPxVTab& vt, sqlite3_context* ctx, int col) { return vt.Unchanged(ctx, col); }

template <class TVTab>
int Column(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int col)
{
    auto* c = static_cast<typename TVTab::TCursor*>(cur);
    auto* vt = static_cast<TVTab*>(cur->pVtab);
    if (Unchanged(*vt, ctx, col)) return SQLITE_OK;
    try {
        const typename TVTab::TField* field = nullptr;
        const uint8_t* r = vt->Read(c, col, field);
        if (!r) { sqlite3_result_null(ctx); return SQLITE_OK; }
        vt->Table->Decode(*field, r, c->Value);
        ResultValue(ctx, c->Value);
    } catch (const std::exception& e) {
        sqlite3_result_error(ctx, ExceptionMessage(e).toUtf8().constData(), -1);
    }
    return SQLITE_OK;
}

template <class TVTab>
int Rowid(sqlite3_vtab_cursor* cur, sqlite3_int64* rowid)
{
    *rowid = static_cast<TVTab*>(cur->pVtab)->Rowid(static_cast<typename TVTab::TCursor*>(cur));
    return SQLITE_OK;
}

template <class TVTab>
int Update(sqlite3_vtab* p, int argc, sqlite3_value** argv, sqlite3_int64* rowid)
{
    auto* vt = static_cast<TVTab*>(p);
    if (Unusable(vt)) return SQLITE_ERROR;
    try {
        vt->BeginChange();
        if (argc == 1) {
            vt->DeleteRow(sqlite3_value_int64(argv[0]));
        } else {
            std::vector<dbf::TValue> values;
            std::vector<bool> keep;
            for (int i = 2; i < argc; ++i) {
                values.push_back(ValueOf(argv[i]));
                keep.push_back(sqlite3_value_nochange(argv[i]) != 0);
            }
            if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
                if (sqlite3_value_type(argv[1]) != SQLITE_NULL)
                    throw EDatabaseError(QStringLiteral("%1: record numbers are given by the table").arg(QDir::toNativeSeparators(vt->FileName)));
                *rowid = vt->AppendRow(values, keep);
            } else {
                const sqlite3_int64 id = sqlite3_value_int64(argv[0]);
                if (sqlite3_value_int64(argv[1]) != id)
                    throw EDatabaseError(QStringLiteral("%1: record numbers cannot be changed").arg(QDir::toNativeSeparators(vt->FileName)));
                vt->UpdateRow(id, values, keep);
            }
        }
        vt->EndChange();
    } catch (const std::exception& e) {
        SetError(vt, ExceptionMessage(e));
        return SQLITE_ERROR;
    }
    return SQLITE_OK;
}

template <class TVTab, typename F>
int Guard(sqlite3_vtab* p, F&& f)
{
    auto* vt = static_cast<TVTab*>(p);
    if (!vt->Table) return SQLITE_OK;
    try {
        f(*vt);
    } catch (const std::exception& e) {
        SetError(vt, ExceptionMessage(e));
        return SQLITE_ERROR;
    }
    return SQLITE_OK;
}

template <class TVTab>
int Begin(sqlite3_vtab* p)
{
    auto* vt = static_cast<TVTab*>(p);
    if (Unusable(vt)) return SQLITE_ERROR;
    if (!vt->Folder->ReadOnly.isEmpty()) {
        SetError(vt, vt->Folder->ReadOnly);
        return SQLITE_READONLY;
    }
    return Guard<TVTab>(p, [](TVTab& v) { v.Begin(); });
}
int Sync(sqlite3_vtab*) { return SQLITE_OK; }
template <class TVTab>
int Commit(sqlite3_vtab* p) { return Guard<TVTab>(p, [](TVTab& v) { v.Commit(); }); }
template <class TVTab>
int Rollback(sqlite3_vtab* p) { return Guard<TVTab>(p, [](TVTab& v) { v.Rollback(); }); }
template <class TVTab>
int Savepoint(sqlite3_vtab* p, int i) { return Guard<TVTab>(p, [i](TVTab& v) { v.Table->Savepoint(i); }); }
template <class TVTab>
int Release(sqlite3_vtab* p, int i) { return Guard<TVTab>(p, [i](TVTab& v) { v.Table->Release(i); }); }
template <class TVTab>
int RollbackTo(sqlite3_vtab* p, int i) { return Guard<TVTab>(p, [i](TVTab& v) { v.RollbackTo(i); }); }

template <class TVTab>
sqlite3_module TableFileModule()
{
    sqlite3_module m{};
    m.iVersion = 2;
    m.xCreate = AttachOrCreate<TVTab>;
    m.xConnect = AttachOrCreate<TVTab>;
    m.xBestIndex = BestIndex<TVTab>;
    m.xDisconnect = Disconnect<TVTab>;
    m.xDestroy = Destroy<TVTab>;
    m.xOpen = OpenCursor<TVTab>;
    m.xClose = CloseCursor<TVTab>;
    m.xFilter = Filter<TVTab>;
    m.xNext = Next<TVTab>;
    m.xEof = Eof;
    m.xColumn = Column<TVTab>;
    m.xRowid = Rowid<TVTab>;
    m.xUpdate = Update<TVTab>;
    m.xBegin = Begin<TVTab>;
    m.xSync = Sync;
    m.xCommit = Commit<TVTab>;
    m.xRollback = Rollback<TVTab>;
    m.xSavepoint = Savepoint<TVTab>;
    m.xRelease = Release<TVTab>;
    m.xRollbackTo = RollbackTo<TVTab>;
    return m;
}

// ---- the read-only modules over rows held in memory -------------------------
// The "dbftext" and "sheet" modules walk the rows of a table read whole; each
// kind's table type says how many rows there are and whether it could be read.

struct TRowCursor : sqlite3_vtab_cursor {
    size_t Row = 0;
    QByteArray Text;  // the UTF-8 of the text value last handed over
};

template <class TVTab>
int RowsDisconnect(sqlite3_vtab* p)
{
    FreeVTab<TVTab>(p);
    return SQLITE_OK;
}

template <class TVTab>
int RowsBestIndex(sqlite3_vtab* p, sqlite3_index_info* info)
{
    auto* vt = static_cast<TVTab*>(p);
    if (!vt->Usable()) return SQLITE_ERROR;
    info->estimatedRows = sqlite3_int64(std::max<size_t>(1, vt->RowCount()));
    info->estimatedCost = double(info->estimatedRows);
    return SQLITE_OK;
}

template <class TVTab>
int RowsOpen(sqlite3_vtab* p, sqlite3_vtab_cursor** out)
{
    auto* vt = static_cast<TVTab*>(p);
    if (!vt->Usable()) return SQLITE_ERROR;
    *out = new TRowCursor;
    vt->Opened();
    return SQLITE_OK;
}

template <class TVTab>
int RowsClose(sqlite3_vtab_cursor* c)
{
    static_cast<TVTab*>(c->pVtab)->Closed();
    delete static_cast<TRowCursor*>(c);
    return SQLITE_OK;
}

int RowsFilter(sqlite3_vtab_cursor* c, int, const char*, int, sqlite3_value**)
{
    static_cast<TRowCursor*>(c)->Row = 0;
    return SQLITE_OK;
}

int RowsNext(sqlite3_vtab_cursor* c)
{
    ++static_cast<TRowCursor*>(c)->Row;
    return SQLITE_OK;
}

template <class TVTab>
int RowsEof(sqlite3_vtab_cursor* c)
{
    return static_cast<TRowCursor*>(c)->Row >= static_cast<TVTab*>(c->pVtab)->RowCount();
}

int RowsRowid(sqlite3_vtab_cursor* c, sqlite3_int64* rowid)
{
    *rowid = sqlite3_int64(static_cast<TRowCursor*>(c)->Row + 1);
    return SQLITE_OK;
}

template <class TVTab>
sqlite3_module RowsModule(decltype(sqlite3_module::xCreate) connect, decltype(sqlite3_module::xDestroy) destroy,
                          decltype(sqlite3_module::xColumn) column)
{
    sqlite3_module m{};
    m.xCreate = connect;
    m.xConnect = connect;
    m.xBestIndex = RowsBestIndex<TVTab>;
    m.xDisconnect = RowsDisconnect<TVTab>;
    m.xDestroy = destroy;
    m.xOpen = RowsOpen<TVTab>;
    m.xClose = RowsClose<TVTab>;
    m.xFilter = RowsFilter;
    m.xNext = RowsNext;
    m.xEof = RowsEof<TVTab>;
    m.xColumn = column;
    m.xRowid = RowsRowid;
    return m;
}

// ---- the "dbftext" module --------------------------------------------------

struct TTextVTab : sqlite3_vtab {
    QString FileName;
    QString Error;
    std::unique_ptr<dbf::TTextTable> Table;
    TFileStamp Stamp;
    int Cursors = 0;  // statements walking the rows
    // The columns the table was declared with (none when it could not be read).
    QStringList DeclaredNames, DeclaredTypes;

    // A file that could not be read says why at every use. A file changed
    // since it was read (or its schema) is read again when no statement
    // walks it, so that opening the table again (Reconnect) shows what it
    // holds now; its columns must stay those the table was declared with.
    bool Usable()
    {
        if (Cursors == 0 && !FileName.isEmpty() && !DeclaredNames.isEmpty()) {
            const TFileStamp now = StampNow();
            if (!(now == Stamp)) {
                Stamp = now;
                try {
                    auto fresh = std::make_unique<dbf::TTextTable>(FileName);
                    if (fresh->Names() != DeclaredNames || fresh->DeclaredTypes() != DeclaredTypes)
                        throw EDatabaseError(QStringLiteral("%1: its columns changed since the folder was opened (%2; now "
                                                            "%3): open the folder again")
                                                 .arg(QDir::toNativeSeparators(FileName), Described(DeclaredNames, DeclaredTypes),
                                                      Described(fresh->Names(), fresh->DeclaredTypes())));
                    Table = std::move(fresh);
                    Error.clear();
                } catch (const std::exception& e) {
                    Table.reset();
                    Error = ExceptionMessage(e);
                }
            }
        }
        if (Table) return true;
        SetError(this, Error);
        return false;
    }
    static QString Described(const QStringList& names, const QStringList& types)
    {
        QStringList out;
        for (int i = 0; i < names.size(); ++i) out << names[i] + QLatin1Char(' ') + types.value(i);
        return out.join(QStringLiteral(", "));
    }
    // The file and its schema files together.
    TFileStamp StampNow() const
    {
        TFileStamp s = TFileStamp::Of(FileName);
        const QFileInfo fi(FileName);
        for (const QString& other : {fi.absoluteDir().filePath(QStringLiteral("Schema.ini")),
                                     fi.absoluteDir().filePath(fi.completeBaseName() + QStringLiteral(".sch"))}) {
            const TFileStamp o = TFileStamp::Of(other);
            s.Size = s.Size * 31 + o.Size;
            if (o.Modified > s.Modified) s.Modified = o.Modified;
        }
        return s;
    }
    size_t RowCount() const { return Table->Rows().size(); }
    void Opened() { ++Cursors; }
    void Closed() { --Cursors; }
};

int TextConnect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err)
{
    auto* folder = static_cast<TFolder*>(aux);
    if (!folder->Attaching) {
        *err = Message(QStringLiteral("tables of a text folder are read-only"));
        return SQLITE_READONLY;
    }
    auto vt = std::make_unique<TTextVTab>();
    QString schema = QStringLiteral("CREATE TABLE x(\"error\" TEXT)");
    vt->FileName = Unquote(QString::fromUtf8(argc > 3 ? argv[3] : ""));
    vt->Stamp = vt->StampNow();
    try {
        vt->Table = std::make_unique<dbf::TTextTable>(vt->FileName);
        vt->DeclaredNames = vt->Table->Names();
        vt->DeclaredTypes = vt->Table->DeclaredTypes();
        const QStringList names = UniqueNames(vt->Table->Names());
        QStringList cols;
        for (int i = 0; i < names.size(); ++i) cols << Quoted(names[i]) + QLatin1Char(' ') + vt->Table->DeclaredTypes()[i];
        schema = QStringLiteral("CREATE TABLE x(%1)").arg(cols.join(QStringLiteral(", ")));
    } catch (const std::exception& e) {
        vt->Error = ExceptionMessage(e);
        folder->Damaged.emplace_back(QString::fromUtf8(argv[2]), vt->Error);
    }
    const int rc = sqlite3_declare_vtab(db, schema.toUtf8().constData());
    if (rc != SQLITE_OK) {
        *err = Message(QString::fromUtf8(sqlite3_errmsg(db)));
        return rc;
    }
    *out = vt.release();
    return SQLITE_OK;
}

int TextDestroy(sqlite3_vtab* p)
{
    SetError(p, QStringLiteral("tables of a text folder are read-only"));
    return SQLITE_READONLY;
}

int TextColumn(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int col)
{
    auto* c = static_cast<TRowCursor*>(cur);
    const dbf::TTextTable& t = *static_cast<TTextVTab*>(cur->pVtab)->Table;
    const QVariant& v = t.Rows()[c->Row][size_t(col)];
    switch (v.typeId()) {
    case QMetaType::LongLong: sqlite3_result_int64(ctx, v.toLongLong()); break;
    case QMetaType::Double: sqlite3_result_double(ctx, v.toDouble()); break;
    case QMetaType::QString:
        c->Text = v.toString().toUtf8();
        sqlite3_result_text(ctx, c->Text.constData(), int(c->Text.size()), SQLITE_TRANSIENT);
        break;
    default: sqlite3_result_null(ctx); break;
    }
    return SQLITE_OK;
}

sqlite3_module TextModule() { return RowsModule<TTextVTab>(TextConnect, TextDestroy, TextColumn); }

// ---- the "sheet" module ----------------------------------------------------
// A worksheet or an HTML table held in memory (SheetTable.h), read-only.

struct TSheetVTab : sqlite3_vtab {
    TFolder* Folder = nullptr;
    const TSheetTable* Table = nullptr;
    QString ReadOnly;

    // The workbook or page changed since it was read: read again when no
    // statement walks one of its tables (opening a table again, as Reconnect
    // does, shows what the file holds now); its tables and their columns
    // must stay those declared.
    bool Usable()
    {
        TFolder& f = *Folder;
        if (f.SheetCursors == 0) {
            const TFileStamp now = TFileStamp::Of(f.Path);
            if (!(now == f.SheetsStamp)) {
                f.SheetsStamp = now;
                try {
                    std::vector<TSheetTable> fresh =
                        f.Html ? ReadHtmlTables(f.Path, f.FirstRowHasNames) : ReadExcelWorkbook(f.Path, f.FirstRowHasNames);
                    bool same = fresh.size() == f.Sheets.size();
                    for (size_t i = 0; same && i < fresh.size(); ++i)
                        same = fresh[i].Name == f.Sheets[i].Name && fresh[i].Columns == f.Sheets[i].Columns &&
                               fresh[i].DeclaredTypes == f.Sheets[i].DeclaredTypes;
                    if (!same)
                        throw EDatabaseError(QStringLiteral("%1: its tables or their columns changed since it was opened: "
                                                            "open it again")
                                                 .arg(QDir::toNativeSeparators(f.Path)));
                    for (size_t i = 0; i < fresh.size(); ++i) f.Sheets[i].Rows = std::move(fresh[i].Rows);
                    f.SheetsError.clear();
                } catch (const std::exception& e) {
                    f.SheetsError = ExceptionMessage(e);
                }
            }
        }
        if (f.SheetsError.isEmpty()) return true;
        SetError(this, f.SheetsError);
        return false;
    }
    size_t RowCount() const { return Table->Rows.size(); }
    void Opened() { ++Folder->SheetCursors; }
    void Closed() { --Folder->SheetCursors; }
};

int SheetConnect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err)
{
    auto* folder = static_cast<TFolder*>(aux);
    bool ok = false;
    const int index = argc > 3 ? QString::fromUtf8(argv[3]).toInt(&ok) : -1;
    if (!folder->Attaching || !ok || index < 0 || size_t(index) >= folder->Sheets.size()) {
        *err = Message(folder->ReadOnly);
        return SQLITE_READONLY;
    }
    auto vt = std::make_unique<TSheetVTab>();
    vt->Folder = folder;
    vt->Table = &folder->Sheets[size_t(index)];
    vt->ReadOnly = folder->ReadOnly;
    QStringList cols;
    for (int i = 0; i < vt->Table->Columns.size(); ++i)
        cols << Quoted(vt->Table->Columns[i]) + QLatin1Char(' ') + vt->Table->DeclaredTypes[i];
    if (cols.isEmpty()) cols << QStringLiteral("\"F1\" VARCHAR(255)");
    const QString schema = QStringLiteral("CREATE TABLE x(%1)").arg(cols.join(QStringLiteral(", ")));
    const int rc = sqlite3_declare_vtab(db, schema.toUtf8().constData());
    if (rc != SQLITE_OK) {
        *err = Message(QString::fromUtf8(sqlite3_errmsg(db)));
        return rc;
    }
    *out = vt.release();
    return SQLITE_OK;
}

int SheetDestroy(sqlite3_vtab* p)
{
    SetError(p, static_cast<TSheetVTab*>(p)->ReadOnly);
    return SQLITE_READONLY;
}

int SheetColumn(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int col)
{
    auto* c = static_cast<TRowCursor*>(cur);
    const auto& row = static_cast<TSheetVTab*>(cur->pVtab)->Table->Rows[c->Row];
    const QVariant& v = size_t(col) < row.size() ? row[size_t(col)] : QVariant();
    switch (v.typeId()) {
    case QMetaType::LongLong: sqlite3_result_int64(ctx, v.toLongLong()); break;
    case QMetaType::Double: sqlite3_result_double(ctx, v.toDouble()); break;
    case QMetaType::QString:
        c->Text = v.toString().toUtf8();
        sqlite3_result_text(ctx, c->Text.constData(), int(c->Text.size()), SQLITE_TRANSIENT);
        break;
    default: sqlite3_result_null(ctx); break;
    }
    return SQLITE_OK;
}

int SheetUpdate(sqlite3_vtab* p, int, sqlite3_value**, sqlite3_int64*)
{
    SetError(p, static_cast<TSheetVTab*>(p)->ReadOnly);
    return SQLITE_READONLY;
}

sqlite3_module SheetModule()
{
    sqlite3_module m = RowsModule<TSheetVTab>(SheetConnect, SheetDestroy, SheetColumn);
    m.xUpdate = SheetUpdate;
    return m;
}

const sqlite3_module kDbfModule = TableFileModule<TDbfVTab>();
const sqlite3_module kTextModule = TextModule();
const sqlite3_module kSheetModule = SheetModule();
const sqlite3_module kParadoxModule = TableFileModule<TPxVTab>();

// A plain CREATE TABLE would make a table in memory that vanishes with the
// connection: refuse it (ExecuteDDL turns it into a table file).
int Authorizer(void*, int action, const char*, const char*, const char* dbName, const char*)
{
    if (action == SQLITE_CREATE_TABLE && (!dbName || std::strcmp(dbName, "main") == 0)) return SQLITE_DENY;
    return SQLITE_OK;
}

enum TSource { fsDbf, fsText, fsExcel, fsHtml, fsDbc };
struct TFormat { const char* Name; TSource Source; bool DBase3; bool DBase5; bool Paradox; };
const TFormat kFormats[] = {
    {"dBase III", fsDbf, true, false, false},
    {"dBase IV", fsDbf, false, false, false},
    {"dBase 5.0", fsDbf, false, true, false},
    {"Paradox 3.X", fsDbf, false, false, true},
    {"Paradox 4.X", fsDbf, false, false, true},
    {"Paradox 5.X", fsDbf, false, false, true},
    {"Paradox 7.X", fsDbf, false, false, true},
    {"Text", fsText, false, false, false},
    {"Excel 3.0", fsExcel, false, false, false},
    {"Excel 4.0", fsExcel, false, false, false},
    {"Excel 5.0", fsExcel, false, false, false},
    {"Excel 8.0", fsExcel, false, false, false},
    {"HTML Import", fsHtml, false, false, false},
    // Not a Jet ISAM format: the database containers the FoxPro drivers open.
    {kFoxProContainer, fsDbc, false, false, false},
};

const TFormat* FindFormat(const QString& isamFormat)
{
    const QString f = isamFormat.trimmed();
    for (const TFormat& x : kFormats)
        if (f.compare(QLatin1String(x.Name), Qt::CaseInsensitive) == 0) return &x;
    return nullptr;
}

// Skips blanks and comments from `i`.
qsizetype SkipSpace(const QString& s, qsizetype i)
{
    for (;;) {
        while (i < s.size() && s[i].isSpace()) ++i;
        if (s.mid(i, 2) == QLatin1String("--")) {
            while (i < s.size() && s[i] != '\n') ++i;
        } else if (s.mid(i, 2) == QLatin1String("/*")) {
            const qsizetype e = s.indexOf(QLatin1String("*/"), i + 2);
            i = e < 0 ? s.size() : e + 2;
        } else return i;
    }
}

// The next word or quoted name at `i`; moves `i` past it.
QString NextToken(const QString& s, qsizetype& i)
{
    i = SkipSpace(s, i);
    if (i >= s.size()) return QString();
    const qsizetype start = i;
    const QChar c = s[i];
    if (c == '"' || c == '`' || c == '[') {
        const QChar close = c == '[' ? QChar(']') : c;
        ++i;
        while (i < s.size()) {
            if (s[i] == close) {
                if (close != ']' && i + 1 < s.size() && s[i + 1] == close) { i += 2; continue; }
                ++i;
                break;
            }
            ++i;
        }
        return s.mid(start, i - start);
    }
    if (c.isLetterOrNumber() || c == '_') {
        while (i < s.size() && (s[i].isLetterOrNumber() || s[i] == '_' || s[i] == '$' || s[i] == '.')) ++i;
        return s.mid(start, i - start);
    }
    ++i;
    return QString(c);
}

// A ".db" file that another program wrote: SQLite, a compound document
// (Thumbs.db and the like), Berkeley DB, an empty file.
bool OtherProgramsDbFile(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray h = f.read(16);
    if (h.isEmpty()) return true;
    if (h.startsWith(QByteArray("SQLite format 3\0", 16)) || h.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return true;
    // Berkeley DB keeps its magic number at offset 12.
    if (h.size() >= 16) {
        const QByteArray magic = h.mid(12, 4);
        for (const char* m : {"\x00\x06\x15\x61", "\x61\x15\x06\x00", "\x00\x05\x31\x62", "\x62\x31\x05\x00",
                              "\x00\x04\x09\x88", "\x88\x09\x04\x00"})
            if (magic == QByteArray(m, 4)) return true;
    }
    return false;
}

}  // namespace

sqlite3* OpenFolder(const QString& folder, const QString& isamFormat, bool firstRowHasNames)
{
    const TFormat* format = FindFormat(isamFormat);
    if (!format) throw EDatabaseError(QStringLiteral("The desktop-table engine does not serve the format \"%1\".").arg(isamFormat));
    QFileInfo fi(folder);
    const bool oneFile = format->Source == fsExcel || format->Source == fsHtml || format->Source == fsDbc;
    if (oneFile) {
        if (folder.trimmed().isEmpty() || !fi.isFile())
            throw EDatabaseError(QStringLiteral("The file \"%1\" does not exist.").arg(QDir::toNativeSeparators(folder)));
    } else if (folder.trimmed().isEmpty() || !fi.isDir()) {
        throw EDatabaseError(QStringLiteral("The folder \"%1\" does not exist.").arg(QDir::toNativeSeparators(folder)));
    }
    std::vector<TSheetTable> sheets;
    const TFileStamp sheetsStamp = TFileStamp::Of(fi.absoluteFilePath());
    if (format->Source == fsExcel) sheets = ReadExcelWorkbook(fi.absoluteFilePath(), firstRowHasNames);
    else if (format->Source == fsHtml) sheets = ReadHtmlTables(fi.absoluteFilePath(), firstRowHasNames);
    std::vector<dbf::TDbcTable> containerTables;
    if (format->Source == fsDbc) containerTables = dbf::ReadDbcContainer(fi.absoluteFilePath());
    dbengine::SetUpSqlite();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        const QString msg = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
        sqlite3_close(db);
        throw EDatabaseError(msg);
    }
    auto* ctx = new TFolder;
    ctx->Db = db;
    ctx->Path = fi.absoluteFilePath();
    ctx->Text = format->Source == fsText;
    ctx->DBase3 = format->DBase3;
    ctx->DBase5 = format->DBase5;
    ctx->Sheets = std::move(sheets);
    ctx->Html = format->Source == fsHtml;
    ctx->FirstRowHasNames = firstRowHasNames;
    ctx->SheetsStamp = sheetsStamp;
    if (format->Source == fsText) ctx->ReadOnly = QStringLiteral("tables of a text folder are read-only");
    else if (format->Source == fsExcel) ctx->ReadOnly = QStringLiteral("Excel workbooks are opened read-only");
    else if (format->Source == fsHtml) ctx->ReadOnly = QStringLiteral("HTML tables are read-only");
    else if (format->Source == fsDbc)
        ctx->ReadOnly = QStringLiteral("the tables of a Visual FoxPro database container are read-only (their indexes, "
                                       "rules and triggers are kept by Visual FoxPro)");
    ctx->Paradox = format->Paradox;
    Folders()[db] = ctx;
    sqlite3_create_collation_v2(db, kDecimalCollation, SQLITE_UTF8, nullptr, CompareDecimalTexts, nullptr);
    sqlite3_create_module_v2(db, "dbf", &kDbfModule, ctx, DeleteFolder);
    sqlite3_create_module_v2(db, "dbftext", &kTextModule, ctx, nullptr);
    sqlite3_create_module_v2(db, "sheet", &kSheetModule, ctx, nullptr);
    sqlite3_create_module_v2(db, "paradox", &kParadoxModule, ctx, nullptr);

    auto quotedArg = [](QString text) { return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\''); };
    if (format->Source == fsDbc) {
        // The container's tables by their names in it, with its long field
        // names; a table whose file is missing or damaged is listed and
        // fails when used, naming the file.
        QStringList seen;
        ctx->Attaching = true;
        for (const dbf::TDbcTable& t : containerTables) {
            if (seen.contains(t.Name, Qt::CaseInsensitive)) continue;
            seen << t.Name;
            const QString sql = QStringLiteral("CREATE VIRTUAL TABLE %1 USING dbf(%2, %3)")
                                    .arg(Quoted(t.Name), quotedArg(t.FileName), quotedArg(t.FieldNames.join(QLatin1Char('|'))));
            char* err = nullptr;
            if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
                const QString msg = QString::fromUtf8(err ? err : sqlite3_errmsg(db));
                sqlite3_free(err);
                ctx->Attaching = false;
                sqlite3_close(db);
                throw EDatabaseError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(fi.absoluteFilePath()), msg));
            }
        }
        ctx->Attaching = false;
        sqlite3_set_authorizer(db, Authorizer, nullptr);
        return db;
    }
    if (oneFile) {
        ctx->Attaching = true;
        for (size_t i = 0; i < ctx->Sheets.size(); ++i) {
            const QString sql = QStringLiteral("CREATE VIRTUAL TABLE %1 USING sheet(%2)").arg(Quoted(ctx->Sheets[i].Name)).arg(i);
            char* err = nullptr;
            if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
                const QString msg = QString::fromUtf8(err ? err : sqlite3_errmsg(db));
                sqlite3_free(err);
                ctx->Attaching = false;
                sqlite3_close(db);
                throw EDatabaseError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(fi.absoluteFilePath()), msg));
            }
        }
        ctx->Attaching = false;
        sqlite3_set_authorizer(db, Authorizer, nullptr);
        return db;
    }

    // dBase and Paradox tables share a folder: each is a table named by its
    // base name; where both kinds have the same base name the one of the
    // folder's format takes the name and the other is named with its
    // extension ("orders.dbf"). A ".db" file that is not a Paradox table (a
    // SQLite file, say) is no table here.
    const QDir dir(ctx->Path);
    struct TEntry { QString File; QString Module; QString Name; };
    std::vector<TEntry> entries;
    if (ctx->Text) {
        // The extensions the text drivers' connection strings name.
        for (const QString& file : dir.entryList({"*.csv", "*.txt", "*.tab", "*.asc"}, QDir::Files, QDir::Name))
            entries.push_back({file, QStringLiteral("dbftext"), QFileInfo(file).completeBaseName()});
    } else {
        QStringList files = dir.entryList({"*.dbf", "*.db"}, QDir::Files, QDir::Name);
        const QString own = format->Paradox ? QStringLiteral("db") : QStringLiteral("dbf");
        std::stable_sort(files.begin(), files.end(), [&](const QString& a, const QString& b) {
            const QFileInfo fa(a), fb(b);
            const int c = QString::compare(fa.completeBaseName(), fb.completeBaseName(), Qt::CaseInsensitive);
            if (c != 0) return c < 0;
            const bool oa = fa.suffix().compare(own, Qt::CaseInsensitive) == 0;
            const bool ob = fb.suffix().compare(own, Qt::CaseInsensitive) == 0;
            return oa && !ob;
        });
        for (const QString& file : files) {
            const bool paradox = QFileInfo(file).suffix().compare(QLatin1String("db"), Qt::CaseInsensitive) == 0;
            // A ".db" file of another program (SQLite, a compound document
            // such as Thumbs.db) is no table here; any other one is taken for
            // a Paradox table whose header is damaged, and using it says so.
            if (paradox && !dbf::TParadoxTable::LooksLikeParadox(dir.filePath(file)) &&
                OtherProgramsDbFile(dir.filePath(file)))
                continue;
            entries.push_back({file, paradox ? QStringLiteral("paradox") : QStringLiteral("dbf"), QFileInfo(file).completeBaseName()});
        }
    }
    QStringList seen;
    ctx->Attaching = true;
    for (TEntry& entry : entries) {
        if (entry.Name.isEmpty()) continue;
        if (seen.contains(entry.Name, Qt::CaseInsensitive)) entry.Name = entry.File;
        if (seen.contains(entry.Name, Qt::CaseInsensitive)) continue;
        seen << entry.Name;
        const QString& file = entry.File;
        QString path = dir.filePath(file);
        path.replace(QLatin1Char('\''), QStringLiteral("''"));
        const QString sql = QStringLiteral("CREATE VIRTUAL TABLE %1 USING %2('%3')").arg(Quoted(entry.Name), entry.Module, path);
        char* err = nullptr;
        if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
            const QString msg = QString::fromUtf8(err ? err : sqlite3_errmsg(db));
            sqlite3_free(err);
            ctx->Attaching = false;
            sqlite3_close(db);
            throw EDatabaseError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(dir.filePath(file)), msg));
        }
    }
    ctx->Attaching = false;
    sqlite3_set_authorizer(db, Authorizer, nullptr);
    return db;
}

QString AccessFileProblem(const QString& fileName)
{
    const QString native = QDir::toNativeSeparators(fileName);
    const QFileInfo fi(fileName);
    if (fileName.trimmed().isEmpty()) return QStringLiteral("No Access database file is named");
    if (!fi.isFile()) return QStringLiteral("The Access database \"%1\" does not exist").arg(native);
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("The Access database \"%1\" cannot be read: %2").arg(native, f.errorString());
    const qint64 size = f.size();
    if (size == 0) return QStringLiteral("The Access database \"%1\" is empty (0 bytes)").arg(native);
    const QByteArray head = f.read(0x15);
    // The first page names the engine at byte 4 and its version at 0x14:
    // Jet 3 has pages of 2048 bytes, later versions of 4096.
    const QByteArray engine = head.mid(4, 15);
    if (head.size() < 0x15 || !head.startsWith(QByteArray("\x00\x01\x00\x00", 4)) ||
        (engine != "Standard Jet DB" && engine != "Standard ACE DB"))
        return QStringLiteral("\"%1\" is not an Access database (it does not begin as a Jet or ACE database does)")
            .arg(native);
    const qint64 page = head[0x14] == 0 ? 2048 : 4096;
    if (size % page != 0)
        return QStringLiteral("The Access database \"%1\" is damaged: its %2 bytes are no whole number of pages of %3 bytes "
                              "(the file is cut short)")
            .arg(native)
            .arg(size)
            .arg(page);
    return QString();
}

bool ServesFormat(const QString& isamFormat)
{
    return FindFormat(isamFormat) != nullptr;
}

namespace {

void RegisterFormatsNow()
{
    const QString base = QStringLiteral("Software\\Microsoft\\Jet\\4.0");
    machreg::Register(base + QStringLiteral("\\Engines\\Xbase"), QStringLiteral("win32"), QStringLiteral("desktable"));
    machreg::Register(base + QStringLiteral("\\Engines\\Text"), QStringLiteral("win32"), QStringLiteral("desktable"));
    machreg::Register(base + QStringLiteral("\\Engines\\Excel"), QStringLiteral("win32"), QStringLiteral("desktable"));
    machreg::Register(base + QStringLiteral("\\Engines\\Paradox"), QStringLiteral("win32"), QStringLiteral("desktable"));
    for (const TFormat& f : kFormats) {
        if (f.Source == fsDbc) continue;  // no Jet ISAM format
        const QString key = base + QStringLiteral("\\ISAM Formats\\") + QLatin1String(f.Name);
        const char* engine = f.Paradox ? "Paradox" : f.Source == fsDbf ? "Xbase" : f.Source == fsExcel ? "Excel" : "Text";
        machreg::Register(key, QStringLiteral("Engine"), QLatin1String(engine));
        machreg::Register(key, QStringLiteral("OneTablePerFile"),
                          QLatin1String(f.Source == fsDbf || f.Source == fsText ? "1" : "0"));
        machreg::Register(key, QStringLiteral("CanLink"), QStringLiteral("1"));
    }
}

}  // namespace

void RegisterFormats()
{
    machreg::RegisterOnFirstRead(RegisterFormatsNow);
}

QString StatementProblem(sqlite3* db, const QString& sql)
{
    const auto folder = Folders().find(db);
    if (folder == Folders().end()) return QString();
    auto word = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'); };
    for (const auto& [name, why] : folder->second->Damaged) {
        for (qsizetype at = sql.indexOf(name, 0, Qt::CaseInsensitive); at >= 0;
             at = sql.indexOf(name, at + 1, Qt::CaseInsensitive)) {
            const qsizetype end = at + name.size();
            if ((at == 0 || !word(sql[at - 1])) && (end >= sql.size() || !word(sql[end]))) return why;
        }
    }
    return QString();
}

int ExecuteDDL(sqlite3* db, const QString& sql, bool* handled)
{
    *handled = false;
    qsizetype i = 0;
    if (NextToken(sql, i).compare(QLatin1String("create"), Qt::CaseInsensitive) != 0) return 0;
    if (NextToken(sql, i).compare(QLatin1String("table"), Qt::CaseInsensitive) != 0) return 0;
    *handled = true;
    bool ifNotExists = false;
    qsizetype j = i;
    if (NextToken(sql, j).compare(QLatin1String("if"), Qt::CaseInsensitive) == 0) {
        if (NextToken(sql, j).compare(QLatin1String("not"), Qt::CaseInsensitive) != 0 ||
            NextToken(sql, j).compare(QLatin1String("exists"), Qt::CaseInsensitive) != 0)
            throw EDatabaseError(QStringLiteral("CREATE TABLE: expected IF NOT EXISTS"));
        ifNotExists = true;
        i = j;
    }
    QString name = NextToken(sql, i);
    if (name.isEmpty() || name == QLatin1String("("))
        throw EDatabaseError(QStringLiteral("CREATE TABLE: the table name is missing"));
    if (!name.startsWith('"') && !name.startsWith('[') && !name.startsWith('`')) {
        if (name.startsWith(QLatin1String("main."), Qt::CaseInsensitive)) name = name.mid(5);
    }
    name = Unquote(name);
    const auto folder = Folders().find(db);
    const bool paradox = folder != Folders().end() && folder->second->Paradox;
    if (name.endsWith(QLatin1String(".dbf"), Qt::CaseInsensitive)) name.chop(4);
    else if (paradox && name.endsWith(QLatin1String(".db"), Qt::CaseInsensitive)) name.chop(3);
    qsizetype open = SkipSpace(sql, i);
    if (open >= sql.size() || sql[open] != '(') {
        qsizetype k = open;
        if (NextToken(sql, k).compare(QLatin1String("as"), Qt::CaseInsensitive) == 0)
            throw EDatabaseError(QStringLiteral("CREATE TABLE ... AS SELECT is not supported for dBase tables: create the table, then fill it with INSERT INTO ... SELECT"));
        throw EDatabaseError(QStringLiteral("CREATE TABLE %1: the column list is missing").arg(name));
    }
    // The matching ")" outside string literals.
    int depth = 0;
    qsizetype close = -1;
    for (qsizetype k = open; k < sql.size() && close < 0; ++k) {
        const QChar c = sql[k];
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            const QChar end = c == '[' ? QChar(']') : c;
            qsizetype e = sql.indexOf(end, k + 1);
            if (e < 0) break;
            k = e;
        } else if (c == '(') ++depth;
        else if (c == ')' && --depth == 0) close = k;
    }
    if (close < 0) throw EDatabaseError(QStringLiteral("CREATE TABLE %1: the column list is not closed").arg(name));
    qsizetype after = SkipSpace(sql, close + 1);
    // "CHARACTER SET cp866" (or CHARSET) after the columns: the code page of
    // a new dBase table, "UTF8" for UTF-8.
    uint8_t language = 0x57;
    {
        qsizetype k = after;
        const QString word = NextToken(sql, k);
        bool named = false;
        if (word.compare(QLatin1String("charset"), Qt::CaseInsensitive) == 0) named = true;
        else if (word.compare(QLatin1String("character"), Qt::CaseInsensitive) == 0) {
            if (NextToken(sql, k).compare(QLatin1String("set"), Qt::CaseInsensitive) != 0)
                throw EDatabaseError(QStringLiteral("CREATE TABLE %1: expected CHARACTER SET").arg(name));
            named = true;
        }
        if (named) {
            qsizetype e = k;
            if (NextToken(sql, e) == QLatin1String("=")) k = e;
            const QString page = Unquote(NextToken(sql, k));
            language = dbf::LanguageByteOfCodePage(page);
            if (language == 0xFF)
                throw EDatabaseError(QStringLiteral("CREATE TABLE %1: dBase tables have no language driver for the character set \"%2\"").arg(name, page));
            after = SkipSpace(sql, k);
        }
    }
    if (after < sql.size() && sql[after] == ';') after = SkipSpace(sql, after + 1);
    if (after < sql.size())
        throw EDatabaseError(QStringLiteral("CREATE TABLE %1: unexpected text after the column list").arg(name));

    sqlite3_stmt* st = nullptr;
    bool exists = false;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1 COLLATE NOCASE", -1, &st, nullptr) == SQLITE_OK) {
        const QByteArray n = name.toUtf8();
        sqlite3_bind_text(st, 1, n.constData(), int(n.size()), SQLITE_TRANSIENT);
        exists = sqlite3_step(st) == SQLITE_ROW;
    }
    sqlite3_finalize(st);
    if (exists) {
        if (ifNotExists) return 0;
        throw EDatabaseError(QStringLiteral("table %1 already exists").arg(name));
    }
    const QString create = QStringLiteral("CREATE VIRTUAL TABLE %1 USING %2%3")
                               .arg(Quoted(name), QLatin1String(paradox ? "paradox" : "dbf"), sql.mid(open, close - open + 1));
    char* err = nullptr;
    if (folder != Folders().end()) folder->second->NewTableLanguage = language;
    const int rc = sqlite3_exec(db, create.toUtf8().constData(), nullptr, nullptr, &err);
    if (folder != Folders().end()) folder->second->NewTableLanguage = 0x57;
    if (rc != SQLITE_OK) {
        const QString msg = QString::fromUtf8(err ? err : sqlite3_errmsg(db));
        sqlite3_free(err);
        throw EDatabaseError(msg);
    }
    return 0;
}

}  // namespace desktable
