// Reading the ADO XML persistence format; see SavedRecordset.h.
//
// The reader walks the document once with QXmlStreamReader: the schema gives
// the column list (name, type, size, nullability), then each z:row becomes
// one row of a TRowStore in the data set layer's own encoding (dates as
// Julian day * 86400000 + milliseconds, times as milliseconds of the day,
// decimals as their text, binary values as their bytes).
#include "SavedRecordset.h"

#include "SarnError.h"

#include <QDate>
#include <QHash>
#include <QRegularExpression>
#include <QTime>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A date is stored as its Julian day times this, plus the milliseconds of the day: 2000-01-01
// 12:00 gives 2451545 * 86400000 + 43200000 = 211813531200000.
constexpr int64_t kMsPerDay = 86400000;

// The namespaces of the format (the prefixes s, dt, rs and z are only what
// writers usually choose).
const QLatin1String kSchemaNs("uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882");
const QLatin1String kTypeNs("uuid:C2F41010-65B3-11d1-A29F-00AA00C14882");
const QLatin1String kRowsetNs("urn:schemas-microsoft-com:rowset");
const QLatin1String kRowNs("#RowsetSchema");

// Elements and attributes are recognised by these namespace URIs, compared case-insensitively,
// never by their prefixes.
bool InNs(QStringView uri, QLatin1String ns) { return uri.compare(ns, Qt::CaseInsensitive) == 0; }

// An attribute of the given namespace (empty: no namespace) by local name;
// a null string when absent.
QString Attr(const QXmlStreamAttributes& attrs, QLatin1String ns, QLatin1String name)
{
    // Local names match case-insensitively; with an empty ns only attributes without a namespace
    // count, so name and rs:name are told apart.
    for (const QXmlStreamAttribute& a : attrs) {
        if (a.name().compare(name, Qt::CaseInsensitive) != 0) continue;
        if (ns.size() == 0 ? a.namespaceUri().isEmpty() : InNs(a.namespaceUri(), ns)) return a.value().toString();
    }
    // The null string lets callers tell an absent attribute from an empty one, as take in
    // ReadElementType does.
    return QString();
}

// Any other text, an absent (null) value included, is neither false nor true, so an absent
// rs:maybenull leaves the column not required.
bool IsFalse(const QString& v) { return v.trimmed().compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || v.trimmed() == QLatin1String("0"); }
bool IsTrue(const QString& v) { return v.trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || v.trimmed() == QLatin1String("1"); }

// How a column's text values are read.
enum TValueKind {
    vkText,      // as it stands
    vkInt,       // whole number within [Min, Max]
    vkFloat,
    vkCurrency,
    vkDecimal,   // kept as its text after checking it is a number
    vkBoolean,
    vkDate,
    vkTime,
    vkDateTime,
    vkHex,       // bin.hex
    vkBase64,    // bin.base64
};

// One declared column: Classify sets its Type, Size, Precision, Kind and Min/Max, and Number
// decides the column order when every column has one.
struct TColumn {
    QString XmlName;  // the z:row attribute
    QString Name;     // the field's name (rs:name when given)
    QString TypeName; // dt:type as written, for messages
    int Number = 0;   // rs:number, 0 when not given
    int Order = 0;    // position in the document
    TFieldType Type = ftWideString;
    int Size = 0;
    int Precision = 0;
    bool Required = false;
    TValueKind Kind = vkText;
    // Bounds of the declared type, checked by Put for vkInt columns only.
    int64_t Min = 0, Max = 0;
};

// The field type of one column from its declaration.
void Classify(TColumn& c, QString type, const QString& dbType, int maxLength, int precision, int scale, bool isLong,
              bool fixed)
{
    // The type is compared trimmed and lower-cased, so "I4" and " i4 " both classify as int.
    type = type.trimmed().toLower();
    const QString db = dbType.trimmed().toLower();
    // A column with no type is named "string" in error messages.
    c.TypeName = type.isEmpty() ? QStringLiteral("string") : type;
    auto whole = [&](TFieldType t, int64_t lo, int64_t hi) {
        c.Type = t;
        c.Kind = vkInt;
        c.Min = lo;
        c.Max = hi;
    };
    if (type == "i1") whole(ftSmallint, -128, 127);
    else if (type == "ui1") whole(ftWord, 0, 255);
    else if (type == "i2") whole(ftSmallint, -32768, 32767);
    else if (type == "ui2") whole(ftWord, 0, 65535);
    else if (type == "int" || type == "i4") whole(ftInteger, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    else if (type == "ui4") whole(ftLargeint, 0, 4294967295LL);
    else if (type == "i8") whole(ftLargeint, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
    else if (type == "ui8") whole(ftLargeint, 0, std::numeric_limits<int64_t>::max());
    else if (type == "r4" || type == "r8" || type == "float") {
        c.Type = ftFloat;
        c.Kind = vkFloat;
    } else if (type == "fixed.14.4" || (type == "number" && db == "currency")) {
        c.Type = ftCurrency;
        c.Kind = vkCurrency;
    } else if (type == "number") {
        c.Type = ftBCD;
        c.Kind = vkDecimal;
        // Without rs:precision a decimal gets 18 digits; its scale becomes Size, with a negative
        // scale clamped to 0.
        c.Precision = precision > 0 ? precision : 18;
        c.Size = std::max(0, scale);
    } else if (type == "boolean") {
        c.Type = ftBoolean;
        c.Kind = vkBoolean;
    } else if (type == "date") {
        c.Type = ftDate;
        c.Kind = vkDate;
    } else if (type == "time" || type == "time.tz") {
        c.Type = ftTime;
        c.Kind = vkTime;
    } else if (type == "datetime" || type == "datetime.tz") {
        c.Type = ftDateTime;
        c.Kind = vkDateTime;
    } else if (type == "uuid") {
        c.Type = ftGuid;
        // 38 is the length of a GUID's text with braces and hyphens.
        c.Size = 38;
    } else if (type == "bin.hex" || type == "bin.base64") {
        c.Kind = type == "bin.hex" ? vkHex : vkBase64;
        // Long, unsized or over-8000-byte binary columns become blobs; for example, maxLength 16
        // with rs:fixedlength true gives ftBytes of size 16.
        if (isLong || maxLength <= 0 || maxLength > 8000) c.Type = ftBlob;
        else {
            c.Type = fixed ? ftBytes : ftVarBytes;
            c.Size = maxLength;
        }
    } else {
        // "string" and any type this reader does not know: the text as it stands.
        if (isLong || maxLength > 8000) c.Type = ftMemo;
        else {
            // Only rs:dbtype "str" gives the single-byte string types; any other or absent dbtype
            // gives ftWideString, sized 255 when no length is declared.
            c.Type = db == "str" ? (fixed ? ftFixedChar : ftString) : ftWideString;
            c.Size = maxLength > 0 ? maxLength : 255;
        }
    }
}

}  // namespace

// Reads one document in a single forward pass. Read walks the root's children, ReadSchema and
// ReadElementType fill columns_ and byXmlName_, and ReadRows and AddRow append each row through
// Put. Finally CurrencyAsDoubles retypes the currency columns.
class TSavedRecordsetReader {
public:
    explicit TSavedRecordsetReader(QXmlStreamReader& xml) : xml_(xml) {}

    std::shared_ptr<const TSavedRecordset> Read()
    {
        auto rs = std::make_shared<TSavedRecordset>();
        if (!NextStart()) Fail(QStringLiteral("The XML text holds no element"));
        // The root is checked by local name only, case-insensitively, in any namespace.
        if (xml_.name().compare(QLatin1String("xml"), Qt::CaseInsensitive) != 0)
            Fail(QStringLiteral("The XML text is not a saved recordset: its root element is <%1>, not <xml>")
                     .arg(xml_.qualifiedName().toString()));
        bool haveSchema = false, haveData = false;
        while (NextChild()) {
            if (InNs(xml_.namespaceUri(), kSchemaNs) && xml_.name() == QLatin1String("Schema")) {
                ReadSchema();
                haveSchema = true;
                std::vector<TRowStore::TKind> kinds;
                for (const TColumn& c : columns_) {
                    rs->defs_.Add(c.Name, c.Type, c.Size, c.Required);
                    rs->defs_[rs->defs_.Count() - 1]->SetPrecision(c.Precision);
                    // Currency columns are stored as text at first, so no digits are lost while
                    // reading; CurrencyAsDoubles decides their final kind once every row is known.
                    kinds.push_back(c.Kind == vkCurrency ? TRowStore::kBytes : StorageKindOf(c.Type));
                }
                // Reset discards the old columns and any rows already in the store.
                rs->store_.Reset(kinds);
            } else if (InNs(xml_.namespaceUri(), kRowsetNs) && xml_.name() == QLatin1String("data")) {
                // Rows are decoded with the column list, so rs:data that comes before s:Schema
                // cannot be read.
                if (!haveSchema) Fail(QStringLiteral("The rows (rs:data) come before the rowset schema (s:Schema)"));
                ReadRows(rs->store_, false);
                haveData = true;
            } else {
                // Any other child of the root is skipped with its whole subtree.
                xml_.skipCurrentElement();
            }
        }
        // Stream errors become failures before a missing schema or missing rows are reported.
        CheckXml();
        if (!haveSchema) Fail(QStringLiteral("The XML text is not a saved recordset: it holds no rowset schema (s:Schema)"));
        if (!haveData) Fail(QStringLiteral("The XML text is not a saved recordset: it holds no rows element (rs:data)"));
        // This runs after all rows, since whether a currency column fits doubles depends on every
        // value in it.
        CurrencyAsDoubles(rs->store_);
        return rs;
    }

    // A currency column whose every value has at most 14 digits (a double's
    // shortest text gives them back) holds doubles, as other currency
    // fields do; one with a longer value keeps every value's digits.
    void CurrencyAsDoubles(TRowStore& store) const
    {
        // kinds starts as the current kinds; only currency columns whose values fit change to
        // kReal.
        std::vector<TRowStore::TKind> kinds;
        bool change = false;
        for (int col = 0; col < store.ColumnCount(); ++col) {
            kinds.push_back(store.Kind(col));
            if (columns_[size_t(col)].Kind != vkCurrency) continue;
            bool fits = true;
            for (int64_t r = 0; r < store.RowCount() && fits; ++r) {
                if (store.IsNull(col, r)) continue;
                const std::string_view b = store.Bytes(col, r);
                // digits counts significant digits, skipping leading zeros; decimals stays -1
                // until a '.' and then counts the digits after it.
                int digits = 0, decimals = -1;
                for (char ch : b) {
                    if (ch == '.') decimals = 0;
                    else if (ch >= '0' && ch <= '9') {
                        if (digits > 0 || ch != '0') ++digits;
                        if (decimals >= 0) ++decimals;
                    } else if (ch != '-') fits = false;
                }
                // Worked: "-0012.3400" has 6 significant digits (1, 2, 3, 4, 0, 0) and 4 decimals,
                // so it fits; "123456789012345" has 15 digits, so the column keeps its text. A
                // column with no non-null value fits.
                fits = fits && decimals <= 4 && digits <= 14;
            }
            if (fits) {
                kinds.back() = TRowStore::kReal;
                change = true;
            }
        }
        if (!change) return;
        // A column's kind cannot change in place, so a new store is built column by column and
        // then moved over the old one.
        TRowStore out;
        out.Reset(kinds);
        out.ReserveRows(store.RowCount());
        for (int col = 0; col < store.ColumnCount(); ++col)
            for (int64_t r = 0; r < store.RowCount(); ++r) {
                if (store.IsNull(col, r)) out.AddNull(col);
                else if (kinds[size_t(col)] == TRowStore::kInt) out.AddInt(col, store.Int(col, r));
                else if (kinds[size_t(col)] == TRowStore::kReal && store.Kind(col) == TRowStore::kBytes) {
                    const std::string_view b = store.Bytes(col, r);
                    out.AddReal(col, QByteArray(b.data(), qsizetype(b.size())).toDouble());
                } else if (kinds[size_t(col)] == TRowStore::kReal) out.AddReal(col, store.Real(col, r));
                else {
                    const std::string_view b = store.Bytes(col, r);
                    out.AddBytes(col, b.data(), b.size());
                }
            }
        // Rows are finished only once every column holds all of its cells.
        out.FinishRows(store.RowCount());
        store = std::move(out);
    }

private:
    [[noreturn]] void Fail(const QString& message) const
    {
        // Every failure of the reader reports the line the XML reader has reached.
        throw EDatabaseError(QStringLiteral("%1 (line %2)").arg(message).arg(xml_.lineNumber()));
    }

    void CheckXml() const
    {
        // A premature end is reported on its own as an unclosed element; any other stream error is
        // reported as malformed XML with the reader's text.
        if (xml_.hasError() && xml_.error() != QXmlStreamReader::PrematureEndOfDocumentError)
            Fail(QStringLiteral("The XML text is not well-formed: %1").arg(xml_.errorString()));
        if (xml_.hasError()) Fail(QStringLiteral("The XML text ends before its last element is closed"));
    }

    // The next start element of the document (skipping the prolog).
    bool NextStart()
    {
        while (!xml_.atEnd()) {
            if (xml_.readNext() == QXmlStreamReader::StartElement) return true;
        }
        // An empty or prolog-only document ends with a premature-end error; false is returned here
        // so that Read reports that the text holds no element.
        if (xml_.error() != QXmlStreamReader::PrematureEndOfDocumentError) CheckXml();
        return false;
    }

    // The next child element of the current one; false at its end.
    bool NextChild()
    {
        // readNextStartElement stops at the end of the current element or on an error; CheckXml
        // turns the error case into a failure, so false from here means a normal end.
        const bool child = xml_.readNextStartElement();
        if (!child) CheckXml();
        return child;
    }

    void ReadSchema()
    {
        bool haveRow = false;
        while (NextChild()) {
            // Only the first s:ElementType declares the row; any later one is skipped.
            if (InNs(xml_.namespaceUri(), kSchemaNs) && xml_.name() == QLatin1String("ElementType") && !haveRow) {
                haveRow = true;
                ReadElementType();
            } else {
                xml_.skipCurrentElement();
            }
        }
        if (!haveRow) Fail(QStringLiteral("The rowset schema declares no row (s:ElementType)"));
        if (columns_.empty()) Fail(QStringLiteral("The rowset schema declares no column (s:AttributeType)"));
        // Columns in the order of rs:number when every column has one.
        const bool numbered = std::all_of(columns_.begin(), columns_.end(), [](const TColumn& c) { return c.Number > 0; });
        // stable_sort keeps document order among equal numbers; if any column lacks rs:number,
        // document order stands.
        if (numbered)
            std::stable_sort(columns_.begin(), columns_.end(), [](const TColumn& a, const TColumn& b) { return a.Number < b.Number; });
        for (size_t i = 0; i < columns_.size(); ++i) {
            // The map is keyed by the exact attribute name, which AddRow looks up
            // case-sensitively; a name declared twice fails the read.
            if (byXmlName_.contains(columns_[i].XmlName))
                Fail(QStringLiteral("The rowset schema declares the column \"%1\" twice").arg(columns_[i].XmlName));
            byXmlName_.insert(columns_[i].XmlName, int(i));
        }
    }

    void ReadElementType()
    {
        while (NextChild()) {
            if (!(InNs(xml_.namespaceUri(), kSchemaNs) && xml_.name() == QLatin1String("AttributeType"))) {
                xml_.skipCurrentElement();
                continue;
            }
            const QXmlStreamAttributes a = xml_.attributes();
            TColumn c;
            // The unqualified name is what z:row attributes use; rs:name, when given, only names
            // the field.
            c.XmlName = Attr(a, QLatin1String(), QLatin1String("name"));
            if (c.XmlName.isEmpty()) Fail(QStringLiteral("A column of the rowset schema has no name"));
            c.Name = Attr(a, kRowsetNs, QLatin1String("name"));
            if (c.Name.isEmpty()) c.Name = c.XmlName;
            // An absent or non-numeric number becomes 0, which turns off ordering by number for
            // the whole schema.
            c.Number = Attr(a, kRowsetNs, QLatin1String("number")).trimmed().toInt();
            c.Order = int(columns_.size());
            // The type may stand on the column itself or on its s:datatype.
            QString type = Attr(a, kTypeNs, QLatin1String("type"));
            QString dbType = Attr(a, kRowsetNs, QLatin1String("dbtype"));
            QString maxLength = Attr(a, kTypeNs, QLatin1String("maxLength"));
            QString precision = Attr(a, kRowsetNs, QLatin1String("precision"));
            QString scale = Attr(a, kRowsetNs, QLatin1String("scale"));
            QString isLong = Attr(a, kRowsetNs, QLatin1String("long"));
            QString fixed = Attr(a, kRowsetNs, QLatin1String("fixedlength"));
            QString maybeNull = Attr(a, kRowsetNs, QLatin1String("maybenull"));
            const QString nullable = Attr(a, kRowsetNs, QLatin1String("nullable"));
            while (NextChild()) {
                if (InNs(xml_.namespaceUri(), kSchemaNs) && xml_.name() == QLatin1String("datatype")) {
                    const QXmlStreamAttributes d = xml_.attributes();
                    auto take = [&](QString& into, QLatin1String ns, const char* name) {
                        const QString v = Attr(d, ns, QLatin1String(name));
                        // Only attributes present on s:datatype override the column's own; an
                        // absent one leaves the earlier value.
                        if (!v.isNull()) into = v;
                    };
                    take(type, kTypeNs, "type");
                    take(dbType, kRowsetNs, "dbtype");
                    take(maxLength, kTypeNs, "maxLength");
                    take(precision, kRowsetNs, "precision");
                    take(scale, kRowsetNs, "scale");
                    take(isLong, kRowsetNs, "long");
                    take(fixed, kRowsetNs, "fixedlength");
                    take(maybeNull, kRowsetNs, "maybenull");
                }
                // Every child, s:datatype included, is skipped to its end so the loop moves on to
                // the next sibling.
                xml_.skipCurrentElement();
            }
            bool ok = true;
            // An empty or absent length means 0 (unsized); text such as "abc" or "-1" fails.
            const int maxLen = maxLength.trimmed().isEmpty() ? 0 : maxLength.trimmed().toInt(&ok);
            if (!ok || maxLen < 0)
                Fail(QStringLiteral("The column \"%1\" has an invalid length \"%2\"").arg(c.Name, maxLength));
            Classify(c, type, dbType, maxLen, precision.trimmed().toInt(), scale.trimmed().toInt(), IsTrue(isLong),
                     IsTrue(fixed));
            // Either attribute written as false or 0 makes the field required; when both are
            // absent it stays optional.
            c.Required = IsFalse(maybeNull) || IsFalse(nullable);
            columns_.push_back(c);
        }
    }

    // The z:row elements of rs:data, also inside rs:insert and rs:update
    // (there the current values, not the rs:original ones); the rows of
    // rs:delete are gone.
    void ReadRows(TRowStore& store, bool nested)
    {
        while (NextChild()) {
            if (InNs(xml_.namespaceUri(), kRowNs) && xml_.name() == QLatin1String("row")) {
                // A row's values are its attributes; its content is skipped.
                AddRow(store);
                xml_.skipCurrentElement();
            } else if (InNs(xml_.namespaceUri(), kRowsetNs) && !nested &&
                       (xml_.name() == QLatin1String("insert") || xml_.name() == QLatin1String("update"))) {
                // Recursion goes one level deep: inside rs:insert or rs:update, a further
                // rs:insert or rs:update falls to the skip branch, as rs:original and rs:delete
                // do.
                ReadRows(store, true);
            } else {
                xml_.skipCurrentElement();
            }
        }
    }

    void AddRow(TRowStore& store)
    {
        // row_ counts rows from 1 for the messages of BadValue.
        ++row_;
        std::vector<QString> values(columns_.size());
        for (const QXmlStreamAttribute& a : xml_.attributes()) {
            // Namespace-qualified attributes are not column values.
            if (!a.namespaceUri().isEmpty()) continue;
            auto it = byXmlName_.find(a.name().toString());
            if (it == byXmlName_.end()) continue;  // a value of no declared column
            // A column with no attribute keeps a null QString, which Put stores as NULL; an empty
            // attribute stays an empty, non-null string.
            values[size_t(*it)] = a.value().toString();
        }
        // Each column gets exactly one cell per row, so all columns keep the same length before
        // FinishRows.
        for (size_t i = 0; i < columns_.size(); ++i) Put(store, int(i), columns_[i], values[i]);
        store.FinishRows(1);
    }

    [[noreturn]] void BadValue(const TColumn& c, const QString& v) const
    {
        Fail(QStringLiteral("Row %1, column \"%2\": \"%3\" is not a valid %4 value").arg(row_).arg(c.Name, v, c.TypeName));
    }

    void Put(TRowStore& store, int col, const TColumn& c, const QString& v)
    {
        if (v.isNull()) return store.AddNull(col);
        // Every kind except text is parsed from the trimmed value.
        const QString t = v.trimmed();
        switch (c.Kind) {
        case vkText: {
            // Text keeps its surrounding spaces and is stored as UTF-8; an empty attribute gives
            // an empty, non-null value.
            const QByteArray b = v.toUtf8();
            return store.AddBytes(col, b.constData(), size_t(b.size()));
        }
        case vkInt: {
            bool ok = false;
            // A leading '+' is removed before parsing; an i1 column rejects "200" because it is
            // above Max 127.
            const qlonglong n = t.startsWith(QLatin1Char('+')) ? t.mid(1).toLongLong(&ok) : t.toLongLong(&ok);
            if (!ok || n < c.Min || n > c.Max) BadValue(c, v);
            return store.AddInt(col, n);
        }
        case vkCurrency: {
            // Its digits as written (a double holds 15 of the 19 a currency
            // has); Read makes the column a double one where every value of
            // it is a double exactly.
            static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
            // Accepts forms such as "12", "-3.5", ".25" or "1e3"; a leading '+' is dropped from
            // the stored text.
            if (!number.match(t).hasMatch()) BadValue(c, v);
            const QByteArray b = (t.startsWith(QLatin1Char('+')) ? t.mid(1) : t).toLatin1();
            return store.AddBytes(col, b.constData(), size_t(b.size()));
        }
        case vkFloat: {
            bool ok = false;
            const double d = t.toDouble(&ok);
            if (!ok) BadValue(c, v);
            return store.AddReal(col, d);
        }
        case vkDecimal: {
            static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
            if (!number.match(t).hasMatch()) BadValue(c, v);
            // Decimal text is kept exactly as trimmed, any sign included.
            const QByteArray b = t.toLatin1();
            return store.AddBytes(col, b.constData(), size_t(b.size()));
        }
        case vkBoolean: {
            const QString l = t.toLower();
            // "-1" counts as true alongside "true" and "1", compared case-insensitively.
            if (l == "true" || l == "1" || l == "-1") return store.AddInt(col, 1);
            if (l == "false" || l == "0") return store.AddInt(col, 0);
            // BadValue does not return, so control never falls through into the date cases.
            BadValue(c, v);
        }
        case vkDate:
        case vkTime:
        case vkDateTime: {
            int64_t encoded = 0;
            // A date column stores day times kMsPerDay, a time column the milliseconds of the day,
            // and a datetime column both added together.
            if (!ParseDateTime(t, c.Kind, &encoded)) BadValue(c, v);
            return store.AddInt(col, encoded);
        }
        case vkHex: {
            static const QRegularExpression hex(QStringLiteral("^([0-9A-Fa-f]{2})*$"));
            QString h = t;
            // Spaces are removed first; the pattern then requires whole pairs, so "ABC" fails and
            // an empty value gives zero bytes.
            h.remove(QLatin1Char(' '));
            if (!hex.match(h).hasMatch()) BadValue(c, v);
            const QByteArray b = QByteArray::fromHex(h.toLatin1());
            return store.AddBytes(col, b.constData(), size_t(b.size()));
        }
        case vkBase64: {
            QString s = t;
            s.remove(QRegularExpression(QStringLiteral("\\s")));
            // Whitespace is stripped first, and decoding aborts on an invalid character, which
            // fails the value.
            const auto r = QByteArray::fromBase64Encoding(s.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!r) BadValue(c, v);
            return store.AddBytes(col, r.decoded.constData(), size_t(r.decoded.size()));
        }
        }
    }

    // "yyyy-MM-dd", "yyyy-MM-ddThh:mm[:ss[.fff...]]" with an optional zone
    // (kept as the clock time written), or "hh:mm[:ss[.fff]]" for times.
    static bool ParseDateTime(const QString& s, TValueKind kind, int64_t* out)
    {
        // Every part of the pattern is optional: the date, the time (after T, a space or nothing)
        // and a zone that is matched but ignored.
        static const QRegularExpression re(QStringLiteral(
            "^(?:(\\d{4})-(\\d{2})-(\\d{2}))?(?:[T ]?(\\d{2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d+))?)?)?(Z|[+-]\\d{2}:?\\d{2})?$"));
        const QRegularExpressionMatch m = re.match(s);
        // The empty string matches the all-optional pattern, so it is rejected here.
        if (!m.hasMatch() || s.isEmpty()) return false;
        const bool hasDate = !m.captured(1).isEmpty();
        const bool hasTime = !m.captured(4).isEmpty();
        if (!hasDate && !hasTime) return false;
        QDate d;
        if (hasDate) {
            d = QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
            if (!d.isValid()) return false;
        } else if (kind != vkTime) {
            return false;
        }
        int64_t ms = 0;
        if (hasTime) {
            const int h = m.captured(4).toInt(), mi = m.captured(5).toInt(), sec = m.captured(6).toInt();
            // The fraction is cut or padded to three digits: ".5" gives 500 ms and ".123456" gives
            // 123 ms.
            const QString frac = (m.captured(7) + QStringLiteral("000")).left(3);
            const QTime t(h, mi, sec, frac.toInt());
            // QTime rejects out-of-range parts such as 25:00 or 12:60.
            if (!t.isValid()) return false;
            ms = t.msecsSinceStartOfDay();
        }
        // For a time column, a written date is checked but not stored.
        if (kind == vkTime) *out = ms;
        else if (kind == vkDate) *out = d.toJulianDay() * kMsPerDay;
        else *out = d.toJulianDay() * kMsPerDay + ms;
        return true;
    }

    // The reader borrows the stream, which must outlive it, as it does in FromXml and FromText.
    QXmlStreamReader& xml_;
    std::vector<TColumn> columns_;
    // Maps a z:row attribute name to its column index in the final column order.
    QHash<QString, int> byXmlName_;
    int row_ = 0;
};

std::shared_ptr<const TSavedRecordset> TSavedRecordset::FromXml(const QByteArray& xml)
{
    // Built from bytes, the stream reader takes the encoding from the XML declaration.
    QXmlStreamReader reader(xml);
    return TSavedRecordsetReader(reader).Read();
}

std::shared_ptr<const TSavedRecordset> TSavedRecordset::FromText(const QString& text)
{
    // Built from a QString, the text is already decoded.
    QXmlStreamReader reader(text);
    return TSavedRecordsetReader(reader).Read();
}

void TSavedRecordset::Fill(TFieldDefs& defs, TRowStore& store) const
{
    defs.Assign(defs_);
    std::vector<TRowStore::TKind> kinds;
    for (int i = 0; i < store_.ColumnCount(); ++i) kinds.push_back(store_.Kind(i));
    // Reset empties the target store, its notes included, while keeping its byte limit; kinds
    // follow the saved store, so a currency column may be real or bytes.
    store.Reset(kinds);
    store.ReserveRows(store_.RowCount());
    // Columns are filled one after another, each with every row, and the rows are finished once at
    // the end.
    for (int c = 0; c < store_.ColumnCount(); ++c) {
        for (int64_t r = 0; r < store_.RowCount(); ++r) {
            if (store_.IsNull(c, r)) store.AddNull(c);
            else if (kinds[size_t(c)] == TRowStore::kInt) store.AddInt(c, store_.Int(c, r));
            else if (kinds[size_t(c)] == TRowStore::kReal) store.AddReal(c, store_.Real(c, r));
            else {
                const std::string_view b = store_.Bytes(c, r);
                store.AddBytes(c, b.data(), b.size());
            }
        }
    }
    store.FinishRows(store_.RowCount());
}
