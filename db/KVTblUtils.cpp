// Field types to SQL type names per product, field-name cleaning and quoting,
// and the CREATE TABLE text. The type table follows each product's own type
// names; where a type has no counterpart the nearest one is taken.
#include "KVTblUtils.h"

#include "CodePage.h"
#include "SarnError.h"

#include <algorithm>
#include <QFileInfo>
#include <array>
#include <initializer_list>

namespace {

// One row per kind code, found by position in DBKindInfo, so each row's first value equals its
// index and the rows with empty names keep the later codes in place; MakeValidFieldNames reads a
// kind's MaxNameLength from its row.
constexpr std::array<TDBKindInfo, 23> kKinds = {{
    {0, "dbkStandard", "none recognised", 31, false, false, false},
    {1, "dbkDBase", "dBase, FoxPro", 10, false, false, false},
    {2, "dbkParadox", "Paradox", 25, false, false, false},
    {3, "", "", 31, false, false, false},
    {4, "dbkText", "text files", 31, false, false, false},
    {5, "dbkHTML", "HTML tables", 31, false, false, false},
    {6, "dbkAccess", "Access", 64, false, false, false},
    {7, "dbkInterBase", "InterBase", 31, false, false, false},
    {8, "", "", 31, false, false, false},
    {9, "dbkIngres", "Ingres", 31, false, false, false},
    {10, "dbkOracle", "Oracle", 30, false, false, true},
    {11, "dbkSQLServer", "SQL Server", 31, false, false, false},
    {12, "dbkMySQL", "MySQL", 64, true, false, false},
    {13, "dbkSybase", "Sybase", 31, false, false, false},
    {14, "dbkInformix", "Informix", 31, false, true, false},
    {15, "dbkDB2", "DB2", 30, false, false, false},
    {16, "dbkLotus", "Lotus spreadsheets", 31, false, false, false},
    {17, "", "", 31, false, false, false},
    {18, "", "", 31, false, false, false},
    {19, "", "", 31, false, false, false},
    {20, "", "", 31, false, false, false},
    {21, "", "", 31, false, false, false},
    {22, "", "", 31, false, false, false},
}};

// What DBKindInfo returns for a code outside the table: code -1 with empty names.
constexpr TDBKindInfo kUnnamedKind = {-1, "", "", 31, false, false, false};

// A linear membership test that groups kind codes, and field types in FieldTypeToSQL, into the
// branches below; an empty list gives false.
bool In(int k, std::initializer_list<int> codes)
{
    for (int c : codes)
        if (c == k) return true;
    return false;
}

bool IsAsciiLetter(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool IsAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Sized("VARCHAR2", 40) gives "VARCHAR2(40)"; the size is written as given, even 0 or a negative
// number.
QString Sized(const char* name, int n) { return QString::fromLatin1(name) + u'(' + QString::number(n) + u')'; }

// Character column for the desktop formats (Algorithm "GetCharTypeSQL").
QString CharTypeSQL(int k, int size, bool throughADO)
{
    // Kind 6, and kind 2 outside ADO, turn 256 or more characters into MEMO; kinds 1 and 21 do so
    // above 255 and lower an exact 255 to 254. So kind 1 with 255 gives "CHAR(254)" and with 300
    // gives "MEMO"; any other kind gets CHAR of the size unchanged.
    if ((k == 6 || (k == 2 && !throughADO)) && size >= 256) return QStringLiteral("MEMO");
    if (k == 1 || k == 21) {
        if (size > 255) return QStringLiteral("MEMO");
        if (size == 255) size = 254;
    }
    return Sized("CHAR", size);
}

// "DECIMAL(n, p)", "NUMBER(n)", "FLOAT(n)" ...: the sized numeric form.
QString SizedNumber(int k, int size, int prec)
{
    // A precision of 0 or more gives the fixed-point form, NUMBER for kind 10 and DECIMAL
    // elsewhere. A negative precision means none and gives FLOAT with the size only: (10, 10, 2)
    // gives "NUMBER(10, 2)" and (12, 15, -1) gives "FLOAT(15)".
    QString s = prec >= 0 ? QString::fromLatin1(k == 10 ? "NUMBER" : "DECIMAL") : QStringLiteral("FLOAT");
    s += u'(' + QString::number(size);
    if (prec >= 0) s += QStringLiteral(", ") + QString::number(prec);
    return s + u')';
}

// InterBase and Firebird: the types that keep every value of the field
// (DOUBLE PRECISION, BIGINT, TIME, TIMESTAMP, BOOLEAN, binary strings in
// OCTETS, text in UTF-8 whatever the database's own character set); a
// decimal has at most 18 digits, a string at most 8191 characters (32765
// bytes of UTF-8) before it becomes a text blob.
QString InterBaseType(TFieldType type, int size, int prec)
{
    constexpr int kMaxChars = 8191;
    const QString kUtf8 = QStringLiteral(" CHARACTER SET UTF8");
    switch (type) {
    case ftString:
    case ftWideString:
        // A size outside 1..8191, 0 included, gives a text blob; the UTF-8 character set is added
        // to both forms.
        return (size >= 1 && size <= kMaxChars ? Sized("VARCHAR", size) : QStringLiteral("BLOB SUB_TYPE 1")) + kUtf8;
    case ftFixedChar:
        return (size >= 1 && size <= kMaxChars ? Sized("CHAR", size) : QStringLiteral("BLOB SUB_TYPE 1")) + kUtf8;
    case ftSmallint: return QStringLiteral("SMALLINT");
    case ftWord:
    case ftInteger:
    case ftAutoInc: return QStringLiteral("INTEGER");
    case ftLargeint: return QStringLiteral("BIGINT");
    case ftBoolean: return QStringLiteral("BOOLEAN");
    case ftFloat: return QStringLiteral("DOUBLE PRECISION");
    case ftCurrency: return QStringLiteral("DECIMAL(18, 4)");
    case ftBCD:
    case ftFMTBcd:
        if (size < 1) return QStringLiteral("DOUBLE PRECISION");
        // The digits are capped at 18 and the scale is clamped into 0..digits. Size 20 with
        // precision 4 gives "DECIMAL(18, 4)"; size 10 with precision -1 gives "DECIMAL(10, 0)".
        return QStringLiteral("DECIMAL(%1, %2)").arg(std::min(size, 18)).arg(std::clamp(prec, 0, std::min(size, 18)));
    case ftDate: return QStringLiteral("DATE");
    case ftTime: return QStringLiteral("TIME");
    case ftDateTime:
    case ftTimeStamp: return QStringLiteral("TIMESTAMP");
    case ftBytes:
        // A fixed binary string of up to 32767 bytes, or a varying one of up to 32765, stays a
        // string in OCTETS; a longer one, or a size below 1, becomes a binary blob.
        return size >= 1 && size <= 32767 ? Sized("CHAR", size) + QStringLiteral(" CHARACTER SET OCTETS")
                                          : QStringLiteral("BLOB SUB_TYPE 0");
    case ftVarBytes:
        return size >= 1 && size <= 32765 ? Sized("VARCHAR", size) + QStringLiteral(" CHARACTER SET OCTETS")
                                          : QStringLiteral("BLOB SUB_TYPE 0");
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftOraBlob: return QStringLiteral("BLOB SUB_TYPE 0");
    case ftMemo:
    case ftFmtMemo:
    case ftOraClob: return QStringLiteral("BLOB SUB_TYPE 1") + kUtf8;
    case ftGuid: return QStringLiteral("VARCHAR(38)");
    default: return QStringLiteral("VARCHAR(254)") + kUtf8;
    }
}

QString GeneralType(int k, TFieldType type, int size, int prec, bool throughADO)
{
    // Kind 7 takes every type from InterBaseType; the switch below serves all other kinds.
    if (k == 7) return InterBaseType(type, size, prec);
    const QString n = QString::number(size);
    // The kinds whose character columns come from CharTypeSQL and its MEMO rules.
    const std::initializer_list<int> desktop = {1, 2, 4, 5, 6, 16, 17, 18, 19};
    switch (type) {
    case ftString:
    case ftWideString:
        if (In(k, desktop)) return CharTypeSQL(k, size, throughADO);
        if (k == 10) return Sized("VARCHAR2", size);
        if (k == 11 || k == 13) return Sized("NVARCHAR", size);
        if (k == 22) return Sized("CHAR", size);
        return Sized("VARCHAR", size);
    case ftFixedChar:
        if (In(k, desktop)) return CharTypeSQL(k, size, throughADO);
        return Sized("CHAR", size);
    case ftSmallint:
        return k == 22 ? QStringLiteral("INTEGER") : QStringLiteral("SMALLINT");
    case ftInteger:
        return QStringLiteral("INTEGER");
    case ftWord:
        if (k == 11 || k == 13) return QStringLiteral("TINYINT");
        if (k == 22) return QStringLiteral("INTEGER");
        return QStringLiteral("SMALLINT");
    case ftBoolean:
        if (k == 4 || k == 19) return QStringLiteral("TEXT(1)");
        if (k == 7 || k == 10) return QStringLiteral("VARCHAR(1)");
        if (k == 8) return QStringLiteral("BOOLEAN");
        if (k == 11 || k == 13) return QStringLiteral("BIT");
        if (k == 14) return QStringLiteral("INTEGER");
        if (k == 15) return QStringLiteral("SMALLINT");
        return QStringLiteral("LOGICAL");
    case ftFloat:
        // For these kinds, a positive size gives SizedNumber's form: DECIMAL or NUMBER when a
        // precision is set, "FLOAT(n)" when it is not. Every other case gets a bare FLOAT.
        if (In(k, {7, 8, 10, 11, 12, 14, 15}) && size >= 1) return SizedNumber(k, size, prec);
        return QStringLiteral("FLOAT");
    case ftBCD:
    case ftFMTBcd:
        // A decimal keeps its digits on every product that knows DECIMAL,
        // the standard kind (SQLite, PostgreSQL) included.
        if (In(k, {0, 7, 8, 10, 11, 12, 14, 15}) && size >= 1) return SizedNumber(k, size, prec);
        return QStringLiteral("FLOAT");
    case ftCurrency:
        if (k == 10 || k == 22) return QStringLiteral("FLOAT");
        if (k == 12 || k == 15) return QStringLiteral("DECIMAL(19, 4)");
        // Kind 14 writes MONEY with the field's size and, if set, its precision, so size 16 with
        // precision 2 gives "MONEY(16, 2)"; without a size it is "MONEY(19, 4)".
        if (k == 14) {
            if (size >= 1) {
                QString s = QStringLiteral("MONEY(") + n;
                if (prec >= 0) s += QStringLiteral(", ") + QString::number(prec);
                return s + u')';
            }
            return QStringLiteral("MONEY(19, 4)");
        }
        return QStringLiteral("MONEY");
    case ftDate:
        return (k == 11 || k == 13) ? QStringLiteral("DATETIME") : QStringLiteral("DATE");
    case ftTime:
        if (k == 1) return QStringLiteral("TEXT(12)");
        if (k == 7 || k == 10) return QStringLiteral("DATE");
        if (k == 22) return QStringLiteral("DATETIME");
        return QStringLiteral("TIME");
    case ftDateTime:
    case ftTimeStamp:
        if (In(k, {1, 7, 10})) return QStringLiteral("DATE");
        if (In(k, {11, 13, 22})) return QStringLiteral("DATETIME");
        return QStringLiteral("TIMESTAMP");
    case ftBytes:
        if (In(k, {1, 4, 5, 16, 17, 18, 19})) return Sized("VARCHAR", size);
        if (In(k, {6, 11, 13})) return Sized("BINARY", size);
        if (k == 22) return Sized("CHAR", size);
        return Sized("BYTES", size);
    case ftVarBytes:
        if (In(k, {1, 4, 5, 16, 17, 18, 19})) return Sized("VARCHAR", size);
        if (k == 10) return Sized("RAW", size);
        if (k == 22) return Sized("CHAR", size);
        return Sized("VARBINARY", size);
    case ftAutoInc:
        if (In(k, {1, 4, 5, 14, 15, 16, 17, 18, 19})) return QStringLiteral("INTEGER");
        if (In(k, {7, 10, 11, 13})) return QStringLiteral("FLOAT");
        return QStringLiteral("COUNTER");
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary:
        if (In(k, {4, 5, 16, 17, 18, 19, 22})) return QStringLiteral("TEXT(255)");
        if (In(k, {6, 11, 13})) return QStringLiteral("IMAGE");
        if (k == 7) return QStringLiteral("BLOB SUB_TYPE 0");
        return QStringLiteral("BLOB");
    case ftFmtMemo:
        if (In(k, {4, 5, 16, 17, 18, 19, 22})) return QStringLiteral("TEXT(255)");
        // For every other kind a formatted memo takes the same types as a plain memo.
        [[fallthrough]];
    case ftMemo:
        // Memos hold text: every product gets a text type, never a binary one.
        if (In(k, {1, 4, 6, 16, 19, 22})) return QStringLiteral("MEMO");
        if (In(k, {2, 5, 17, 18})) return QStringLiteral("TEXT(255)");
        if (k == 7) return QStringLiteral("BLOB SUB_TYPE 1");
        // For kind 10 a size over 255 gives VARCHAR2 of that size; 255 or less gives CLOB.
        if (k == 10) return size > 255 ? Sized("VARCHAR2", size) : QStringLiteral("CLOB");
        if (k == 15) return QStringLiteral("CLOB");
        if (k == 9) return QStringLiteral("LONG VARCHAR");
        return QStringLiteral("TEXT");
    case ftLargeint:
        // 64 bits wherever the product has a 64-bit integer.
        if (In(k, {0, 9, 11, 12, 13, 14, 15})) return QStringLiteral("BIGINT");
        return QStringLiteral("INTEGER");
    case ftOraBlob:
        // Outside kind 10 both large-object types become "VARCHAR(254)".
        return k == 10 ? QStringLiteral("BLOB") : QStringLiteral("VARCHAR(254)");
    case ftOraClob:
        return k == 10 ? QStringLiteral("CLOB") : QStringLiteral("VARCHAR(254)");
    case ftGuid:
        // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" is 38 characters.
        if (k == 11 || k == 13) return QStringLiteral("UNIQUEIDENTIFIER");
        return QStringLiteral("VARCHAR(38)");
    default:
        return QStringLiteral("VARCHAR(254)");
    }
}

// Strips the outer quotes only when IsQuoted holds, so a name such as "a"b keeps every character.
QString Unquoted(const QString& name) { return IsQuoted(name) ? name.mid(1, name.size() - 2) : name; }

// Only ASCII letters, digits and "_" count as plain; an empty name is plain too.
bool PlainName(const QString& name)
{
    for (QChar c : name)
        if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != u'_') return false;
    return true;
}

// Is `c` a character that MakeValidFieldNames replaces for this product?
bool BadNameChar(int k, QChar c)
{
    // Control characters and non-ASCII characters are never replaced. Kind 10 rejects everything
    // but letters, digits, "#", "$" and "&", so "_" counts as bad, though it is only changed when
    // it stands first.
    if (c.unicode() < 32 || c.unicode() > 127) return false;
    switch (k) {
    case 1:
    case 16:
        return QStringView(u" \"`@!#$%&'()*+,/:;<=>?\\^|~").contains(c);
    case 2:
        return QStringView(u"\"-[]{}").contains(c);
    case 7:
        return QStringView(u" @#(),\\").contains(c);
    case 10:
        return !(IsAsciiLetter(c) || IsAsciiDigit(c) || c == u'#' || c == u'$' || c == u'&');
    default:
        return false;
    }
}

// "name=value" line parts.
QString MapName(const QString& line)
{
    // The line is split at its first "=": "A=B=C" gives name "A" and value "B=C". A line without
    // "=" is all name and has an empty value.
    const qsizetype eq = line.indexOf(u'=');
    return eq < 0 ? line : line.left(eq);
}

QString MapValue(const QString& line)
{
    const qsizetype eq = line.indexOf(u'=');
    return eq < 0 ? QString() : line.mid(eq + 1);
}

}  // namespace

const TDBKindInfo& DBKindInfo(TDBKind kind)
{
    // A negative or too-large code gets kUnnamedKind instead of reading outside kKinds.
    if (kind >= 0 && kind < static_cast<int>(kKinds.size())) return kKinds[static_cast<size_t>(kind)];
    return kUnnamedKind;
}

TFieldDescription FieldDescFromDef(const TFieldDefInfo& def)
{
    TFieldDescription d;
    d.Name = def.Name;
    d.DataType = def.DataType;
    d.Size = def.Size;
    d.Precision = -1;
    d.Required = def.Required;
    // A BCD definition holds its scale in Size and its digit count in Precision, and the
    // description swaps them. Definition Size 2, Precision 10 gives description Size 10, Precision
    // 2; a precision of 0 or less becomes 12 digits. Any other type gets Precision -1, meaning
    // none.
    if (def.DataType == ftBCD || def.DataType == ftFMTBcd) {
        d.Precision = def.Size;
        d.Size = def.Precision > 0 ? def.Precision : 12;
    }
    return d;
}

bool IsQuoted(const QString& name)
{
    // The name must start with a quote, and the first quote after it must be its last character.
    // "\"Name\"" is quoted; "\"a\"\"b\"" is not, as its first inner quote stands at index 2.
    if (name.size() < 2 || name.front() != u'"') return false;
    return name.indexOf(u'"', 1) == name.size() - 1;
}

bool NeedsQuotes(const QString& name)
{
    static const QStringView special = u"\"`@!#%&'()*+,/:;<=>?[\\]^{|}~";
    for (QChar c : name) {
        const char16_t u = c.unicode();
        // Space, control characters, DEL and the listed ASCII punctuation call for quotes.
        // Non-ASCII letters, "$", "-", "." and "_" do not.
        if (u <= 32 || u == 127) return true;
        if (u < 127 && special.contains(c)) return true;
    }
    return false;
}

QString FieldTypeToSQL(TDBKind k, const TFieldDescription& field, bool throughADO)
{
    int size = field.Size;
    int prec = field.Precision;
    const TFieldType type = field.DataType;
    // A BCD field of kind 1 or 2 with no size gets 12 digits. A precision above the size is cut to
    // it, so DECIMAL(n, p) never has p > n.
    if ((type == ftBCD || type == ftFMTBcd) && (k == 1 || k == 2) && size < 1) size = 12;
    if (prec > size) prec = size;
    const QString n = QString::number(size);

    QString text;
    // Outside ADO, kinds 1 and 2 have their own names for the listed types that come before
    // ftLargeint in the enum's order. ftBCD with size 10 and precision 2 gives "DECIMAL(10, 2)",
    // and ftMemo with size 0 gives "BLOB(0, 1)". Any other type, ftFMTBcd among them, leaves the
    // text empty and goes to GeneralType.
    if (!throughADO && (k == 1 || k == 2) && type < ftLargeint) {
        switch (type) {
        case ftString:
        case ftFixedChar:
        case ftWideString: text = CharTypeSQL(k, size, throughADO); break;
        case ftBoolean: text = QStringLiteral("BOOLEAN"); break;
        case ftBCD: text = QStringLiteral("DECIMAL(") + n + QStringLiteral(", ") + QString::number(prec) + u')'; break;
        case ftAutoInc: text = QStringLiteral("AUTOINC"); break;
        case ftBlob:
        case ftTypedBinary: text = QStringLiteral("BLOB(") + n + QStringLiteral(", 2)"); break;
        case ftMemo: text = QStringLiteral("BLOB(") + n + QStringLiteral(", 1)"); break;
        case ftGraphic: text = QStringLiteral("BLOB(") + n + QStringLiteral(", 5)"); break;
        case ftFmtMemo: text = QStringLiteral("BLOB(") + n + QStringLiteral(", 3)"); break;
        case ftParadoxOle:
        case ftDBaseOle: text = QStringLiteral("BLOB(") + n + QStringLiteral(", 4)"); break;
        default: break;
        }
    }
    if (text.isEmpty()) {
        // Through ADO, kind 1's binary and formatted-memo types become TEXT(254) instead of
        // GeneralType's choice.
        if (throughADO && k == 1 &&
            In(type, {ftBlob, ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary}))
            text = QStringLiteral("TEXT(254)");
        else
            text = GeneralType(k, type, size, prec, throughADO);
    }
    // The default is appended word for word, so it must already be SQL. An example result:
    // "INTEGER DEFAULT 0 NOT NULL".
    if (!field.DefaultValue.isEmpty()) text += QStringLiteral(" DEFAULT ") + field.DefaultValue;
    if (field.Required) text += QStringLiteral(" NOT NULL");
    return text;
}

QString QuoteColumnName(TDBKind k, const QString& name, const QString& tableName, bool throughADO)
{
    const bool quoted = IsQuoted(name);
    // A plain name, after quotes are removed if it had them, comes back exactly as given, with no
    // table prefix even for a local table.
    if (PlainName(quoted ? Unquoted(name) : name)) return name;
    QString result = name;  // a name already in double quotes stays as it is
    if (!quoted) {
        // Each product's own delimiters; the closing one is doubled inside.
        if (k == 12) {
            // Kind 12 turns "Unit Price" into `Unit Price`; kind 11 turns "a]b" into [a]]b].
            result = u'`' + QString(name).replace(u'`', QStringLiteral("``")) + u'`';
        } else if (k == 11 || k == 13) {
            result = u'[' + QString(name).replace(u']', QStringLiteral("]]")) + u']';
        } else {
            result = u'"' + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"';
        }
    }
    if (!throughADO) {
        // Outside ADO, kinds 1 and 2, and kind 0 on a .db or .dbf table name, put the table name
        // before the column. Table people.dbf, column First Name and kind 0 give people.dbf."First
        // Name".
        const QString ext = QFileInfo(Unquoted(tableName)).suffix().toLower();
        const bool localTable =
            (k == 1 || k == 2) || (k == 0 && (ext == QLatin1String("db") || ext == QLatin1String("dbf")));
        if (localTable) result = tableName + u'.' + result;
    }
    return result;
}

QString CreateTableSQL(TDBKind kind, const QList<TFieldDefInfo>* fieldDefs,
                       const QList<TFieldDescription>* descriptions, const QString& tableName,
                       QStringList* nameMap, bool throughADO)
{
    // The text grows as "create table <name> (" followed by one "\r\n  <column> <type>," for each
    // column.
    QString text = QStringLiteral("create table ") + tableName + QStringLiteral(" (");
    auto addColumn = [&](const QString& columnName, const TFieldDescription& field) {
        text += QStringLiteral("\r\n  ") + QuoteColumnName(kind, columnName, tableName, throughADO) + u' ' +
                FieldTypeToSQL(kind, field, throughADO) + u',';
    };
    auto notFound = [](const QString& name) {
        return ESarnError(QStringLiteral("Field '%1' not found").arg(name));
    };

    // Each "target=source" line of the name map picks a source field and names its column target,
    // in the map's order. MakeValidFieldNames first rewrites the caller's list in place. fieldDefs
    // wins when both lists are given, and a source that isn't found throws ESarnError.
    if (nameMap) {
        MakeValidFieldNames(*nameMap, kind);
        for (const QString& line : std::as_const(*nameMap)) {
            const QString target = MapName(line);
            const QString source = MapValue(line);
            if (fieldDefs) {
                // Definitions are matched by a locale-aware compare of the upper-cased names;
                // descriptions below are matched case-insensitively.
                const int i = FieldDefIndex(*fieldDefs, source);
                if (i < 0) throw notFound(source);
                addColumn(target, FieldDescFromDef(fieldDefs->at(i)));
            } else if (descriptions) {
                int found = -1;
                for (int i = 0; i < descriptions->size(); ++i)
                    if (descriptions->at(i).Name.compare(source, Qt::CaseInsensitive) == 0) {
                        found = i;
                        break;
                    }
                if (found < 0) throw notFound(source);
                addColumn(target, descriptions->at(found));
            }
        }
    } else if (fieldDefs) {
        for (const TFieldDefInfo& def : *fieldDefs) addColumn(def.Name, FieldDescFromDef(def));
    } else if (descriptions) {
        for (const TFieldDescription& d : *descriptions) addColumn(d.Name, d);
    }
    // Drops the last comma; with no columns the result is "create table t (\r\n)".
    if (text.endsWith(u',')) text.chop(1);
    return text + QStringLiteral("\r\n)");
}

void MakeValidFieldNames(QStringList& nameMap, TDBKind k)
{
    // An empty map and kind 0 stay untouched. Otherwise every line is written back as
    // "name=value", even one that had no "=".
    if (nameMap.isEmpty() || k == 0) return;
    const int maxLen = DBKindInfo(k).MaxNameLength;
    for (int i = 0; i < nameMap.size(); ++i) {
        const QString oldName = MapName(nameMap[i]);
        const QString value = MapValue(nameMap[i]);
        // Every kind has its name cut to the length limit, frozen names included.
        QString name = oldName.left(maxLen);
        const bool frozen = k == 3 || (k == 16 && IsQuoted(name));
        if (!frozen) {
            for (int c = 0; c < name.size(); ++c)
                if (BadNameChar(k, name[c])) name[c] = (c == 0 && name.size() > 1) ? u'X' : u'_';
            // Only a changed name is checked for clashes. It is compared case-sensitively with the
            // other lines' current targets, and the lines after it still hold their uncleaned
            // names.
            if (name != oldName) {
                auto clashes = [&](const QString& candidate) {
                    for (int j = 0; j < nameMap.size(); ++j)
                        if (j != i && MapName(nameMap[j]) == candidate) return true;
                    return false;
                };
                // The digits accumulate: Name1, Name12, Name123 ...
                for (int counter = 1; clashes(name); ++counter) {
                    const QString digits = QString::number(counter);
                    // The name is cut to leave room for the digits: with a limit of 10,
                    // "ABCDEFGHIJ" becomes "ABCDEFGHI1".
                    name = name.left(qMax(0, maxLen - static_cast<int>(digits.size()))) + digits;
                }
            }
        }
        nameMap[i] = name + u'=' + value;
    }
}

int FieldDefIndex(const QList<TFieldDefInfo>& fieldDefs, const QString& name)
{
    // Gives the first match, or -1 when nothing matches.
    for (int i = 0; i < fieldDefs.size(); ++i)
        if (QString::localeAwareCompare(fieldDefs[i].Name.toUpper(), name.toUpper()) == 0) return i;
    return -1;
}

int FieldNameIndex(const QStringList& fieldNames, const QString& name)
{
    for (int i = 0; i < fieldNames.size(); ++i)
        if (QString::localeAwareCompare(fieldNames[i].toUpper(), name.toUpper()) == 0) return i;
    return -1;
}

QString FieldTypeName(TFieldType type)
{
    // Indexed by the enum's value; both slot 0 and slot 22 read "Unknown".
    static const char* const names[] = {
        "Unknown", "String", "SmallInt", "Integer", "Word", "Boolean", "Float", "Currency", "BCD",
        "Date", "Time", "DateTime", "Bytes", "VarBytes", "AutoInc", "Blob", "Memo", "Graphic",
        "FmtMemo", "ParadoxOle", "DBaseOle", "TypedBinary", "Unknown", "FixedChar", "WideString",
        "LargeInt", "ADT (abstract)", "Array", "Reference", "DataSet", "OraBlob", "OraClob",
        "Variant", "Interface", "IDispatch", "Guid", "TimeStamp", "FMTBcd"};
    const int i = static_cast<int>(type);
    if (i < 0 || i >= static_cast<int>(std::size(names))) return QStringLiteral("Unknown");
    return QString::fromLatin1(names[i]);
}

QString OrderFieldsFromClause(const QString& clause, const QStringList& fieldDefNames,
                              const QStringList& fieldNames)
{
    QString f = clause;
    // An empty clause, or one with "(", gives an empty result.
    if (f.isEmpty() || f.contains(u'(')) return QString();
    QStringList items;
    qsizetype comma;
    // Each comma ends an item, and the rest is then split once at its first ";". Clause "2, Name"
    // with definition names {Id, Code} and field names {Code, Name} gives "Code;Name".
    while ((comma = f.indexOf(u',')) >= 0) {
        items << f.left(comma).trimmed();
        f = f.mid(comma + 1);
    }
    const qsizetype semi = f.indexOf(u';');
    if (semi >= 0) {
        items << f.left(semi).trimmed();
        f = f.mid(semi + 1);
    }
    items << f.trimmed();
    for (QString& item : items) {
        bool isNumber = false;
        const int n = item.toInt(&isNumber);
        // A number is a 1-based position in fieldDefNames, and one out of range becomes empty. An
        // item not among fieldNames is emptied but kept, so "Name, Zzz" gives "Name;".
        if (isNumber) item = (n >= 1 && n <= fieldDefNames.size()) ? fieldDefNames[n - 1] : QString();
        if (FieldNameIndex(fieldNames, item) < 0) item.clear();
    }
    return items.join(u';');
}

TWholeValueProduct WholeValueProductOfDriver(const QString& driverDescription)
{
    const QString d = driverDescription.trimmed().toLower();
    // The order decides: a description naming both postgres and mysql counts as PostgreSQL, and
    // "dbase" only counts at the start.
    if (d.contains(QLatin1String("postgres"))) return wvpPostgreSQL;
    if (d.contains(QLatin1String("mariadb")) || d.contains(QLatin1String("mysql"))) return wvpMySQL;
    if (d.startsWith(QLatin1String("dbase"))) return wvpDBaseFolder;
    return wvpNone;
}

QString WholeValueColumnType(TWholeValueProduct product, const TFieldDefInfo& def)
{
    const bool pg = product == wvpPostgreSQL, my = product == wvpMySQL;
    switch (def.DataType) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid:
        if (pg) return QStringLiteral("text");
        // PostgreSQL always gets text; MySQL takes varchar up to 255 and dBase CHAR up to 254. A
        // size of 0, or one above the limit, gives longtext or MEMO.
        if (def.Size >= 1 && def.Size <= (my ? 255 : 254))
            return QStringLiteral("%1(%2)").arg(my ? QStringLiteral("varchar") : QStringLiteral("CHAR")).arg(def.Size);
        return my ? QStringLiteral("longtext") : QStringLiteral("MEMO");
    case ftMemo: case ftFmtMemo: case ftOraClob:
        return pg ? QStringLiteral("text") : my ? QStringLiteral("longtext") : QStringLiteral("MEMO");
    case ftSmallint: return pg || my ? QStringLiteral("smallint") : QStringLiteral("SMALLINT");
    case ftWord: case ftInteger: case ftAutoInc: return pg ? QStringLiteral("integer") : my ? QStringLiteral("int") : QStringLiteral("INTEGER");
    case ftLargeint: return pg || my ? QStringLiteral("bigint") : QStringLiteral("BIGINT");
    case ftBoolean: return pg ? QStringLiteral("boolean") : my ? QStringLiteral("bit(1)") : QStringLiteral("LOGICAL");
    case ftFloat: return pg ? QStringLiteral("double precision") : my ? QStringLiteral("double") : QStringLiteral("DOUBLE(24,15)");
    case ftCurrency: return pg ? QStringLiteral("numeric(19,4)") : my ? QStringLiteral("decimal(19,4)") : QStringLiteral("DECIMAL(21,4)");
    case ftBCD: case ftFMTBcd: {
        // Size is the scale, Precision the digits (0 or below: unknown).
        const int scale = std::max(0, def.Size);
        if (pg) return QStringLiteral("numeric");  // any value, exactly
        // MariaDB: the widest decimal, whatever the first result's digits,
        // as a later database's column of the same name may have more
        // (1.2345 of a decimal(10,4) would become 1.23 in a decimal(10,2)).
        if (my) return QStringLiteral("decimal(65,30)");
        // dBase: the digits, a point and a sign in at most 32 bytes.
        const int s = std::min(scale, 30);
        // There are always at least scale + 1 digits, and 30 when the precision is unknown. The
        // width adds one for the point when there is a scale, plus one for the sign. Scale 2 with
        // precision 10 gives 10 + 1 + 1 = 12, "DECIMAL(12,2)"; scale 4 with unknown precision
        // gives 30 + 1 + 1 = 32, "DECIMAL(32,4)".
        const int digits = def.Precision > 0 ? std::max(def.Precision, s + 1) : 30;
        return QStringLiteral("DECIMAL(%1,%2)").arg(std::min(digits + (s > 0 ? 1 : 0) + 1, 32)).arg(s);
    }
    case ftDate: return pg || my ? QStringLiteral("date") : QStringLiteral("DATE");
    case ftTime: return pg ? QStringLiteral("time") : my ? QStringLiteral("time(6)") : QStringLiteral("TIME");
    case ftDateTime: case ftTimeStamp: return pg ? QStringLiteral("timestamp") : my ? QStringLiteral("datetime(6)") : QStringLiteral("TIMESTAMP");
    case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: case ftTypedBinary: case ftParadoxOle: case ftDBaseOle:
    case ftOraBlob:
        return pg ? QStringLiteral("bytea") : my ? QStringLiteral("longblob") : QStringLiteral("BLOB");
    default:
        return pg ? QStringLiteral("text") : my ? QStringLiteral("longtext") : QStringLiteral("MEMO");
    }
}

QString WholeValueQuotedName(TWholeValueProduct product, const QString& name)
{
    const QChar q = product == wvpMySQL ? QLatin1Char('`') : QLatin1Char('"');
    // The quote character is doubled inside: MySQL turns a`b into `a``b`, and the others turn a"b
    // into "a""b".
    return q + QString(name).replace(q, QString(2, q)) + q;
}

QString WholeValueCreateTableSQL(TWholeValueProduct product, const QString& tableName,
                                 const QList<TFieldDefInfo>& defs, const QString& characterSet)
{
    QStringList names;
    // Names are settled one by one, so each is checked against those before it; only the dBase
    // folder changes them.
    for (const TFieldDefInfo& d : defs) {
        QString name = d.Name;
        if (product == wvpDBaseFolder) {
            // At most 10 bytes in the table's code page, whole characters;
            // letters kept, the double quote (which the name is quoted with)
            // becoming "_".
            name.replace(QLatin1Char('"'), QLatin1Char('_'));
            // Length is counted in UTF-8 bytes only for a utf8 or utf-8 character set; otherwise
            // each UTF-16 unit counts as one.
            const bool utf8 = characterSet.isEmpty() ? false
                              : characterSet.compare(QLatin1String("utf8"), Qt::CaseInsensitive) == 0 ||
                                    characterSet.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0;
            auto bytes = [&](const QString& n) { return utf8 ? int(n.toUtf8().size()) : int(n.size()); };
            auto cut = [&](QString n, int max) {
                while (!n.isEmpty() && bytes(n) > max) n.chop(n.size() >= 2 && n.at(n.size() - 1).isLowSurrogate() ? 2 : 1);
                return n;
            };
            name = cut(name.trimmed(), 10);
            // An empty name becomes F and its position, so the third field is "F3".
            if (name.isEmpty()) name = QStringLiteral("F%1").arg(names.size() + 1);
            auto taken = [&](const QString& n) { return names.contains(n, Qt::CaseInsensitive); };
            const QString base = name;
            // Each try starts again from the base, and the comparison ignores case. Two fields
            // named CustomerNumber give "CustomerNu" and "CustomerN1".
            for (int k = 1; taken(name); ++k) {
                const QString digits = QString::number(k);
                name = cut(base, 10 - int(digits.size())) + digits;
            }
        }
        names << name;
    }
    QString sql = QStringLiteral("create table ") + tableName + QStringLiteral(" (");
    for (int i = 0; i < defs.size(); ++i)
        sql += QStringLiteral("\r\n  ") + WholeValueQuotedName(product, names[i]) + QLatin1Char(' ') +
               WholeValueColumnType(product, defs[i]) + QLatin1Char(',');
    if (sql.endsWith(QLatin1Char(','))) sql.chop(1);
    sql += QStringLiteral("\r\n)");
    // MySQL tables always get utf8mb4; a dBase table gets a character set only when one is given.
    if (product == wvpMySQL) sql += QStringLiteral(" character set utf8mb4");
    if (product == wvpDBaseFolder && !characterSet.isEmpty()) sql += QStringLiteral(" CHARACTER SET ") + characterSet;
    return sql;
}
