// Text tables; see TextTable.h.
#include "TextTable.h"

#include "CodePage.h"
#include "SafeFile.h"
#include "SarnError.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTime>

#include <algorithm>
#include <optional>

namespace dbf {
namespace {

QString Native(const QString& fileName) { return QDir::toNativeSeparators(fileName); }

EDatabaseError Error(const QString& fileName, const QString& what)
{
    return EDatabaseError(QStringLiteral("%1: %2").arg(Native(fileName), what));
}

// What a schema declares of one column.
struct TColumnSpec {
    QString Name;
    QString Type;  // upper case; empty when not given
    int Width = 0;
    int Decimals = 0;
    int Offset = -1;  // fixed-width files of a ".sch" file
};

struct TFormat {
    bool Fixed = false;
    QChar Separator = QLatin1Char(',');
    QChar Quote = QLatin1Char('"');  // null: no text delimiter
    // No delimiter named in a ".sch" file: see SplitSeparated.
    bool LenientQuote = false;
    bool Header = true;
    QString CharacterSet;  // empty: none named
    QString DateTimeFormat;
    QChar DecimalSymbol = QLatin1Char('.');
    QString CurrencySymbol;
    QChar CurrencyDecimal = QLatin1Char('.');
    QString CurrencyThousand;
    // MaxScanRows: how many rows decide the type of a column without a
    // ColN type (0: every row; -1: not given, every row).
    int MaxScanRows = -1;
    std::vector<TColumnSpec> Columns;
    QString Source;  // the schema file, for messages
};

QString DecodeSchemaFile(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
    if (utf8.hasError()) text = codepage::FromWindows1252(bytes);
    return text;
}

// The file of a folder with the name, matched without regard to case.
QString FindInFolder(const QDir& dir, const QString& name)
{
    const QString exact = dir.filePath(name);
    if (QFileInfo(exact).isFile()) return exact;
    for (const QString& f : dir.entryList(QDir::Files))
        if (f.compare(name, Qt::CaseInsensitive) == 0) return dir.filePath(f);
    return QString();
}

// The keys of one section of an INI text (matched without regard to case),
// in order; nullopt when the section is not there. `anySection` takes the
// first section whatever its name.
std::optional<std::vector<std::pair<QString, QString>>> Section(const QString& text, const QString& name,
                                                               bool anySection)
{
    std::optional<std::vector<std::pair<QString, QString>>> keys;
    bool inside = false;
    for (const QString& rawLine : text.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (keys) break;
            const qsizetype close = line.lastIndexOf(QLatin1Char(']'));
            const QString section = line.mid(1, close < 0 ? -1 : close - 1).trimmed();
            inside = anySection || section.compare(name, Qt::CaseInsensitive) == 0;
            if (inside) keys.emplace();
            continue;
        }
        if (!inside) {
            // Keys before any section: a file of one table's keys alone.
            if (!anySection || keys) continue;
            keys.emplace();
            inside = true;
        }
        const qsizetype eq = rawLine.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        // Only blanks around a value go: "SEPARATOR =<tab>" keeps its tab.
        QString value = rawLine.mid(eq + 1);
        while (!value.isEmpty() && (value.back() == QLatin1Char(' ') || value.back() == QLatin1Char('\r'))) value.chop(1);
        while (!value.isEmpty() && value.front() == QLatin1Char(' ')) value.remove(0, 1);
        keys->emplace_back(rawLine.left(eq).trimmed(), value);
    }
    return keys;
}

bool IsTrue(const QString& v)
{
    const QString s = v.trimmed().toLower();
    return s == QLatin1String("true") || s == QLatin1String("yes") || s == QLatin1String("1") ||
           s == QLatin1String("-1") || s == QLatin1String("on");
}

const QStringList& KnownTypes()
{
    static const QStringList types{"BIT",      "BOOLEAN", "BYTE",    "SHORT",    "LONG",     "INTEGER", "CURRENCY",
                                   "SINGLE",   "DOUBLE",  "FLOAT",   "DECIMAL",  "NUMERIC",  "DATETIME", "DATE",
                                   "TIME",     "TEXT",    "CHAR",    "MEMO",     "LONGCHAR"};
    return types;
}

// "ColN=name type [Width n]": a name in double quotes may hold anything; an
// unquoted one runs up to the type word, so that "Unit Price Float Width 20"
// names the column "Unit Price".
TColumnSpec ColumnOfSchemaIni(const QString& value)
{
    TColumnSpec column;
    QString rest = value.trimmed();
    if (rest.startsWith(QLatin1Char('"'))) {
        const qsizetype close = rest.indexOf(QLatin1Char('"'), 1);
        if (close > 0) {
            column.Name = rest.mid(1, close - 1);
            rest = rest.mid(close + 1).trimmed();
        }
    }
    QStringList words = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Trailing "Width n", "Precision n", "Scale n" pairs.
    while (words.size() >= 2) {
        const QString key = words[words.size() - 2].toUpper();
        bool ok = false;
        const int n = words.back().toInt(&ok);
        if (!ok || (key != QLatin1String("WIDTH") && key != QLatin1String("PRECISION") && key != QLatin1String("SCALE")))
            break;
        if (key == QLatin1String("WIDTH")) column.Width = n;
        else if (key == QLatin1String("SCALE")) column.Decimals = n;
        words.resize(words.size() - 2);
    }
    if (!words.isEmpty() && KnownTypes().contains(words.back().toUpper()) && (words.size() > 1 || !column.Name.isNull())) {
        column.Type = words.back().toUpper();
        words.removeLast();
    }
    if (column.Name.isNull()) column.Name = words.join(QLatin1Char(' '));
    return column;
}

// "FieldN = name,type,width,decimals,offset" of a ".sch" file.
TColumnSpec ColumnOfSch(const QString& value)
{
    TColumnSpec column;
    const QStringList parts = value.split(QLatin1Char(','));
    column.Name = parts.value(0).trimmed();
    const QString type = parts.value(1).trimmed().toUpper();
    if (type == QLatin1String("CHAR") || type == QLatin1String("ALPHA")) column.Type = QStringLiteral("CHAR");
    else if (type == QLatin1String("NUMBER") || type == QLatin1String("FLOAT")) column.Type = QStringLiteral("DOUBLE");
    else if (type == QLatin1String("LONGINT") || type == QLatin1String("SHORT") || type == QLatin1String("INTEGER"))
        column.Type = QStringLiteral("LONG");
    else if (type == QLatin1String("BOOL") || type == QLatin1String("LOGICAL")) column.Type = QStringLiteral("BIT");
    else if (type == QLatin1String("DATE") || type == QLatin1String("TIME") || type == QLatin1String("TIMESTAMP"))
        column.Type = QStringLiteral("DATETIME");
    else if (type == QLatin1String("CURRENCY") || type == QLatin1String("MONEY") || type == QLatin1String("BCD"))
        column.Type = QStringLiteral("CURRENCY");
    column.Width = parts.value(2).trimmed().toInt();
    column.Decimals = parts.value(3).trimmed().toInt();
    bool ok = false;
    const int offset = parts.value(4).trimmed().toInt(&ok);
    column.Offset = ok ? offset : -1;
    return column;
}

QChar FirstChar(const QString& v, QChar otherwise)
{
    return v.isEmpty() ? otherwise : v.at(0);
}

// The schema of the table file: its section of Schema.ini, else its ".sch"
// file, else comma-separated values with titles.
TFormat ReadFormat(const QString& fileName)
{
    TFormat f;
    const QFileInfo info(fileName);
    const QDir dir = info.absoluteDir();
    const QString ini = FindInFolder(dir, QStringLiteral("Schema.ini"));
    if (!ini.isEmpty()) {
        QByteArray bytes;
        try {
            bytes = safefile::ReadFile(ini, safefile::kSmallFileLimit, QStringLiteral("The schema file"));
        } catch (const ESarnError& e) {
            throw Error(fileName, QStringLiteral("cannot read %1: %2").arg(Native(ini), e.Message()));
        }
        if (auto keys = Section(DecodeSchemaFile(bytes), info.fileName(), false)) {
            f.Source = ini;
            for (const auto& [key, value] : *keys) {
                const QString k = key.toLower();
                if (k == QLatin1String("format")) {
                    const QString v = value.trimmed();
                    const QString lower = v.toLower();
                    if (lower == QLatin1String("tabdelimited")) {
                        f.Fixed = false;
                        f.Separator = QLatin1Char('\t');
                    } else if (lower == QLatin1String("csvdelimited")) {
                        f.Fixed = false;
                        f.Separator = QLatin1Char(',');
                    } else if (lower == QLatin1String("fixedlength")) {
                        f.Fixed = true;
                    } else if (lower.startsWith(QLatin1String("delimited(")) && v.endsWith(QLatin1Char(')')) &&
                               v.size() == 12) {
                        f.Fixed = false;
                        f.Separator = v.at(10);
                    } else {
                        throw Error(fileName, QStringLiteral("%1 gives the format \"%2\", which is none of "
                                                             "CSVDelimited, TabDelimited, Delimited(x) and FixedLength")
                                                  .arg(Native(ini), v));
                    }
                } else if (k == QLatin1String("colnameheader")) {
                    f.Header = IsTrue(value);
                } else if (k == QLatin1String("characterset")) {
                    f.CharacterSet = value.trimmed();
                } else if (k == QLatin1String("textdelimiter")) {
                    f.Quote = value.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0 ? QChar()
                                                                                              : FirstChar(value, QLatin1Char('"'));
                } else if (k == QLatin1String("datetimeformat")) {
                    f.DateTimeFormat = value.trimmed();
                } else if (k == QLatin1String("decimalsymbol")) {
                    f.DecimalSymbol = FirstChar(value, QLatin1Char('.'));
                } else if (k == QLatin1String("currencysymbol")) {
                    f.CurrencySymbol = value.trimmed();
                } else if (k == QLatin1String("currencydecimalsymbol")) {
                    f.CurrencyDecimal = FirstChar(value, QLatin1Char('.'));
                } else if (k == QLatin1String("currencythousandsymbol")) {
                    f.CurrencyThousand = value;
                } else if (k == QLatin1String("maxscanrows")) {
                    // The drivers take 0 (every row) to 32767; any other value
                    // is left as if not given, as the file always was read.
                    bool ok = false;
                    const int n = value.trimmed().toInt(&ok);
                    if (ok && n >= 0 && n <= 32767) f.MaxScanRows = n;
                } else if (k.startsWith(QLatin1String("col"))) {
                    bool ok = false;
                    const int n = k.mid(3).toInt(&ok);
                    if (!ok || n < 1 || n > 4096) continue;
                    if (f.Columns.size() < size_t(n)) f.Columns.resize(size_t(n));
                    f.Columns[size_t(n - 1)] = ColumnOfSchemaIni(value);
                }
            }
            return f;
        }
    }
    const QString sch = FindInFolder(dir, info.completeBaseName() + QStringLiteral(".sch"));
    if (!sch.isEmpty()) {
        QByteArray bytes;
        try {
            bytes = safefile::ReadFile(sch, safefile::kSmallFileLimit, QStringLiteral("The schema file"));
        } catch (const ESarnError& e) {
            throw Error(fileName, QStringLiteral("cannot read %1: %2").arg(Native(sch), e.Message()));
        }
        const auto keys = Section(DecodeSchemaFile(bytes), QString(), true);
        if (!keys) throw Error(fileName, QStringLiteral("%1 has no section").arg(Native(sch)));
        f.Source = sch;
        for (const auto& [key, value] : *keys) {
            const QString k = key.toLower();
            // "DELIMITER =" with nothing after it: no text delimiter.
            if (k == QLatin1String("filetype")) f.Fixed = value.compare(QLatin1String("fixed"), Qt::CaseInsensitive) == 0;
            else if (k == QLatin1String("separator")) f.Separator = FirstChar(value, QLatin1Char(','));
            else if (k == QLatin1String("delimiter")) {
                f.Quote = FirstChar(value, QChar());
                f.LenientQuote = f.Quote.isNull();
            }
            else if (k == QLatin1String("charset")) f.CharacterSet = value.trimmed();
            else if (k.startsWith(QLatin1String("field"))) {
                bool ok = false;
                const int n = k.mid(5).toInt(&ok);
                if (!ok || n < 1 || n > 4096) continue;
                if (f.Columns.size() < size_t(n)) f.Columns.resize(size_t(n));
                f.Columns[size_t(n - 1)] = ColumnOfSch(value);
            }
        }
        // The BDE text driver reads no line of titles: the fields are named
        // here. A file that names none describes only the separators, and
        // the names stand on the first line.
        f.Header = f.Columns.empty();
        // CHARSET names a BDE language driver: "ascii" and "ansi..." are the
        // ANSI code page; others carry their DOS code page in their name
        // ("DB866RU0", "intl850"); a code page name stands for itself.
        const QString cs = f.CharacterSet.toLower();
        if (cs.isEmpty() || cs.startsWith(QLatin1String("ascii")) || cs.startsWith(QLatin1String("ansi"))) {
            f.CharacterSet = QStringLiteral("ANSI");
        } else if (!codepage::IsKnown(cs)) {
            static const QRegularExpression digits(QStringLiteral("(\\d{3,4})"));
            const QString number = digits.match(cs).captured(1);
            f.CharacterSet = !number.isEmpty() && codepage::IsKnown(number) ? number : QStringLiteral("ANSI");
        }
    }
    return f;
}

bool Utf8(const QByteArray& bytes, QString* text)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    *text = utf8.decode(bytes);
    return !utf8.hasError();
}

QString DecodeText(const QString& fileName, QByteArray bytes, const TFormat& f)
{
    if (bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless).decode(bytes.mid(2));
    if (bytes.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringDecoder::Utf16BE, QStringDecoder::Flag::Stateless).decode(bytes.mid(2));
    const QString cs = f.CharacterSet.trimmed();
    const QString lower = cs.toLower();
    QString text;
    if (cs.isEmpty() || lower == QLatin1String("ansi") || lower == QLatin1String("ascii")) {
        if (Utf8(bytes, &text)) return text;
        return codepage::FromWindows1252(bytes);
    }
    if (lower == QLatin1String("oem")) return codepage::Decode(bytes, OemCodePage());
    if (lower == QLatin1String("unicode") || lower == QLatin1String("1200"))
        return QStringDecoder(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless).decode(bytes);
    if (lower == QLatin1String("65001") || lower == QLatin1String("utf-8") || lower == QLatin1String("utf8")) {
        if (!Utf8(bytes, &text))
            throw Error(fileName, QStringLiteral("the file is not UTF-8 text, as %1 says").arg(Native(f.Source)));
        return text;
    }
    if (!codepage::IsKnown(cs))
        throw Error(fileName, QStringLiteral("%1 names the character set \"%2\", which is not known").arg(Native(f.Source), cs));
    return codepage::Decode(bytes, cs);
}

// Splits separated text into records of fields. A field is NULL when empty
// and not enclosed in the text delimiter, an empty text when enclosed ("").
// Where a ".sch" file names no text delimiter, a field that begins with a
// double quote and whose closing quote ends it is still read as enclosed
// (the program's own text writer, which names none, encloses just those
// fields); "TextDelimiter=none" of Schema.ini encloses nothing.
std::vector<std::vector<QString>> SplitSeparated(const QString& text, const TFormat& f)
{
    const QChar sep = f.Separator;
    const bool lenient = f.LenientQuote;
    const QChar quote = lenient ? QLatin1Char('"') : f.Quote;
    std::vector<std::vector<QString>> records;
    std::vector<QString> record;
    QString field;
    bool wasQuoted = false, any = false;
    const qsizetype n = text.size();
    auto endField = [&] {
        if (wasQuoted)
            record.push_back(field.isNull() ? QString(QLatin1String("")) : field);
        else
            record.push_back(field.isEmpty() ? QString() : field);
        field = QString();
        wasQuoted = false;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (!quote.isNull() && c == quote && field.trimmed().isEmpty() && !wasQuoted) {
            // Find the end of the enclosed text.
            QString inner;
            qsizetype j = i + 1;
            bool closed = false;
            while (j < n) {
                if (text[j] == quote) {
                    if (j + 1 < n && text[j + 1] == quote) { inner += quote; j += 2; continue; }
                    closed = true;
                    break;
                }
                inner += text[j++];
            }
            const bool ends = closed && (j + 1 >= n || text[j + 1] == sep || text[j + 1] == QLatin1Char('\r') ||
                                         text[j + 1] == QLatin1Char('\n'));
            if (!lenient || ends) {
                field = inner;
                wasQuoted = true;
                any = true;
                i = closed ? j : n;
                continue;
            }
        }
        if (c == sep) { endField(); any = true; }
        else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n')) ++i;
            if (any || !field.isEmpty()) { endField(); records.push_back(std::move(record)); }
            record.clear();
            any = false;
        } else { field += c; any = true; }
    }
    if (any || !field.isEmpty()) { endField(); records.push_back(std::move(record)); }
    return records;
}

QString TrimRight(const QString& s)
{
    qsizetype e = s.size();
    while (e > 0 && s[e - 1] == QLatin1Char(' ')) --e;
    return s.left(e);
}

// Cuts fixed-width lines at the columns' widths (or a ".sch" file's
// offsets); blanks that pad a field are not part of its value and a field of
// blanks is NULL. A short line (ragged edge) leaves its last fields NULL.
std::vector<std::vector<QString>> SplitFixed(const QString& fileName, const QString& text, const TFormat& f)
{
    for (size_t c = 0; c < f.Columns.size(); ++c)
        if (f.Columns[c].Width <= 0)
            throw Error(fileName, QStringLiteral("%1 gives column %2 of the fixed-width file no width")
                                      .arg(Native(f.Source))
                                      .arg(c + 1));
    if (f.Columns.empty()) throw Error(fileName, QStringLiteral("%1 gives the fixed-width file no columns").arg(Native(f.Source)));
    std::vector<std::vector<QString>> records;
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (line.trimmed().isEmpty()) continue;
        std::vector<QString> record;
        qsizetype at = 0;
        for (const TColumnSpec& col : f.Columns) {
            const qsizetype start = col.Offset >= 0 ? col.Offset : at;
            QString v = start < line.size() ? TrimRight(line.mid(start, col.Width)) : QString();
            at = start + col.Width;
            record.push_back(v.trimmed().isEmpty() ? QString() : v);
        }
        records.push_back(std::move(record));
    }
    return records;
}

// ---- values -----------------------------------------------------------------

bool ParseInteger(const QString& t, qlonglong* out)
{
    bool ok = false;
    *out = t.toLongLong(&ok);
    return ok;
}

// Significant digits of a decimal number's text (leading zeros and zeros
// after the last nonzero digit of a fraction do not count).
int SignificantDigits(const QString& t)
{
    QString mantissa = t;
    const qsizetype e = mantissa.indexOf(QLatin1Char('e'), 0, Qt::CaseInsensitive);
    if (e >= 0) mantissa.truncate(e);
    const bool fraction = mantissa.contains(QLatin1Char('.'));
    QString digits;
    for (QChar c : mantissa)
        if (c.isDigit()) digits += c;
    qsizetype a = 0;
    while (a < digits.size() && digits[a] == QLatin1Char('0')) ++a;
    qsizetype b = digits.size();
    if (fraction)
        while (b > a && digits[b - 1] == QLatin1Char('0')) --b;
    return int(b - a);
}

// A decimal number written with the point given; the text of the number
// with "." as its point, or a null string.
QString NumberText(const QString& value, QChar point, const QString& thousand = QString())
{
    QString t = value.trimmed();
    if (!thousand.isEmpty()) t.remove(thousand);
    if (point != QLatin1Char('.')) {
        if (t.contains(QLatin1Char('.'))) return QString();
        t.replace(point, QLatin1Char('.'));
    }
    if (t.isEmpty()) return QString();
    for (QChar c : t)
        if (!(c.isDigit() || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('+') ||
              c == QLatin1Char('e') || c == QLatin1Char('E')))
            return QString();
    bool ok = false;
    t.toDouble(&ok);
    return ok ? t : QString();
}

QVariant NumberValue(const QString& t)
{
    qlonglong i = 0;
    if (ParseInteger(t, &i)) return i;
    return t.toDouble();
}

// A Date/Time format of the text drivers ("dd.mm.yyyy hh:nn:ss") as a Qt
// format; "m" after an hour is minutes, "n" is always minutes.
QString QtFormat(const QString& format, bool* hasDate, bool* hasTime)
{
    QString out;
    *hasDate = *hasTime = false;
    bool afterHour = false;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i].toLower();
        qsizetype j = i;
        while (j < format.size() && format[j].toLower() == c) ++j;
        const qsizetype n = j - i;
        if (c == 'y') { out += n <= 2 ? QStringLiteral("yy") : QStringLiteral("yyyy"); *hasDate = true; afterHour = false; }
        else if (c == 'd') { out += n == 1 ? QStringLiteral("d") : QStringLiteral("dd"); *hasDate = true; afterHour = false; }
        else if (c == 'm' && !afterHour) { out += n == 1 ? QStringLiteral("M") : n == 2 ? QStringLiteral("MM") : n == 3 ? QStringLiteral("MMM") : QStringLiteral("MMMM"); *hasDate = true; }
        else if (c == 'm' || c == 'n') { out += n == 1 ? QStringLiteral("m") : QStringLiteral("mm"); *hasTime = true; afterHour = false; }
        else if (c == 'h') { out += n == 1 ? QStringLiteral("H") : QStringLiteral("HH"); *hasTime = true; afterHour = true; }
        else if (c == 's') { out += n == 1 ? QStringLiteral("s") : QStringLiteral("ss"); *hasTime = true; afterHour = false; }
        else if (c == 'a' && format.mid(i, 5).compare(QLatin1String("am/pm"), Qt::CaseInsensitive) == 0) {
            out += QStringLiteral("AP");
            for (QChar& x : out) if (x == 'H') x = 'h';
            j = i + 5;
        } else if (c.isLetter()) { out += QLatin1Char('\'') + format.mid(i, n) + QLatin1Char('\''); }
        else out += format.mid(i, n);
        i = j;
    }
    return out;
}

enum TDateKind { dkNone, dkDate, dkTime, dkDateTime };

// The ISO text of a date, time or date-time value and which of them it is.
TDateKind ParseDate(const QString& value, const QString& format, QString* iso)
{
    const QString v = value.trimmed();
    const QLocale c = QLocale::c();
    auto timeText = [](const QTime& t) {
        return t.msec() ? t.toString(QStringLiteral("HH:mm:ss.zzz")) : t.toString(QStringLiteral("HH:mm:ss"));
    };
    if (!format.isEmpty()) {
        bool hasDate = false, hasTime = false;
        const QString qf = QtFormat(format, &hasDate, &hasTime);
        if (hasDate && hasTime) {
            const QDateTime dt = c.toDateTime(v, qf);
            if (dt.isValid()) {
                *iso = dt.date().toString(Qt::ISODate) + QLatin1Char(' ') + timeText(dt.time());
                return dkDateTime;
            }
            // A date without its time part is that day.
        }
        if (hasDate) {
            const qsizetype cut = qf.indexOf(QLatin1Char(' '));
            const QString dateFormat = hasTime && cut > 0 ? qf.left(cut) : qf;
            const QDate d = c.toDate(v, dateFormat);
            if (d.isValid()) { *iso = d.toString(Qt::ISODate); return dkDate; }
        }
        if (hasTime && !hasDate) {
            const QTime t = c.toTime(v, qf);
            if (t.isValid()) { *iso = timeText(t); return dkTime; }
        }
    }
    static const char* const kDateTimes[] = {"yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-ddTHH:mm:ss",
                                             "yyyy-MM-dd HH:mm", "yyyy-MM-ddTHH:mm:ss.zzz"};
    for (const char* fmt : kDateTimes) {
        const QDateTime dt = c.toDateTime(v, QLatin1String(fmt));
        if (dt.isValid()) { *iso = dt.date().toString(Qt::ISODate) + QLatin1Char(' ') + timeText(dt.time()); return dkDateTime; }
    }
    const QDate d = c.toDate(v, QStringLiteral("yyyy-MM-dd"));
    if (d.isValid()) { *iso = d.toString(Qt::ISODate); return dkDate; }
    for (const char* fmt : {"HH:mm:ss.zzz", "HH:mm:ss", "HH:mm"}) {
        const QTime t = c.toTime(v, QLatin1String(fmt));
        if (t.isValid()) { *iso = timeText(t); return dkTime; }
    }
    // The program's own text of dates and times (as regional settings are
    // the text drivers' default): the locale's short date with the year
    // whole, its long time without the zone, or both.
    const QLocale loc;
    QString shortDate = loc.dateFormat(QLocale::ShortFormat);
    shortDate.replace(QRegularExpression(QStringLiteral("(?<!y)y{1,3}(?!y)")), QStringLiteral("yyyy"));
    QString longTime = loc.timeFormat(QLocale::LongFormat);
    longTime.remove(QLatin1Char('t'));
    longTime = longTime.trimmed();
    const QDateTime dt = loc.toDateTime(v, shortDate + QLatin1Char(' ') + longTime);
    if (dt.isValid()) { *iso = dt.date().toString(Qt::ISODate) + QLatin1Char(' ') + timeText(dt.time()); return dkDateTime; }
    const QDate ld = loc.toDate(v, shortDate);
    if (ld.isValid()) { *iso = ld.toString(Qt::ISODate); return dkDate; }
    const QTime lt = loc.toTime(v, longTime);
    if (lt.isValid()) { *iso = timeText(lt); return dkTime; }
    return dkNone;
}

int BitValue(const QString& value)
{
    const QString s = value.trimmed().toLower();
    if (s == QLatin1String("1") || s == QLatin1String("-1") || s == QLatin1String("true") || s == QLatin1String("t") ||
        s == QLatin1String("yes") || s == QLatin1String("y") || s == QLatin1String("on"))
        return 1;
    if (s == QLatin1String("0") || s == QLatin1String("false") || s == QLatin1String("f") || s == QLatin1String("no") ||
        s == QLatin1String("n") || s == QLatin1String("off"))
        return 0;
    return -1;
}

// One column's values typed: as its declared type when every value fits,
// else from the values, else as text.
void TypeColumn(std::vector<std::vector<QVariant>>& rows, const std::vector<std::vector<QString>>& raw, size_t c,
                const TColumnSpec* column, const TFormat& f, QString* type)
{
    const QString declared = column ? column->Type : QString();
    int longest = 1;
    // An empty value is NULL in a column of numbers, dates or flags, even
    // one written as "" (which only a text column tells from NULL).
    bool any = false, anyValue = false;
    for (const auto& r : raw)
        if (!r[c].isNull()) {
            longest = std::max<int>(longest, int(r[c].size()));
            any = true;
            if (!r[c].trimmed().isEmpty()) anyValue = true;
        }
    auto textColumn = [&] {
        for (size_t r = 0; r < raw.size(); ++r) rows[r][c] = raw[r][c].isNull() ? QVariant() : QVariant(raw[r][c]);
        if (declared == QLatin1String("MEMO") || declared == QLatin1String("LONGCHAR") || longest > 255)
            *type = QStringLiteral("TEXT");
        else if (!any && declared.isEmpty())
            *type = QStringLiteral("VARCHAR(255)");
        else
            *type = QStringLiteral("VARCHAR(%1)").arg(std::max(longest, column && declared == QLatin1String("CHAR") ? column->Width : 0));
    };
    auto all = [&](auto fits) {
        for (const auto& r : raw)
            if (!r[c].trimmed().isEmpty() && !fits(r[c])) return false;
        return true;
    };
    // With MaxScanRows, a column without a type that holds no value in the
    // rows scanned is a text column, as the text driver makes it (its later
    // values kept as the texts they are). Where the scanned rows do hold
    // values, the type comes from every row: the driver would leave a later
    // value that does not fit the first rows' type empty, which would lose
    // it without a word; every row's type keeps it.
    if (declared.isEmpty() && f.MaxScanRows > 0 && size_t(f.MaxScanRows) < raw.size()) {
        bool scannedValue = false;
        for (size_t r = 0; r < size_t(f.MaxScanRows) && !scannedValue; ++r)
            scannedValue = !raw[r][c].isNull() && !raw[r][c].trimmed().isEmpty();
        if (!scannedValue) {
            textColumn();
            return;
        }
    }
    const bool isCurrency = declared == QLatin1String("CURRENCY");
    auto numberText = [&](const QString& v) {
        if (declared.isEmpty()) {
            // Without a declared type, "007" and "+5" are texts: read as
            // numbers they would lose what was written.
            const QString t = v.trimmed();
            const qsizetype d = t.startsWith(QLatin1Char('-')) ? 1 : 0;
            if (t.startsWith(QLatin1Char('+')) ||
                (t.size() > d + 1 && t[d] == QLatin1Char('0') && t[d + 1].isDigit()))
                return QString();
        }
        if (!isCurrency) return NumberText(v, f.DecimalSymbol);
        QString t = v.trimmed();
        if (!f.CurrencySymbol.isEmpty()) t.remove(f.CurrencySymbol);
        return NumberText(t, f.CurrencyDecimal, f.CurrencyThousand);
    };
    const bool numeric = declared.isEmpty() || declared == QLatin1String("BYTE") || declared == QLatin1String("SHORT") ||
                         declared == QLatin1String("LONG") || declared == QLatin1String("INTEGER") ||
                         declared == QLatin1String("SINGLE") || declared == QLatin1String("DOUBLE") ||
                         declared == QLatin1String("FLOAT") || isCurrency || declared == QLatin1String("DECIMAL") ||
                         declared == QLatin1String("NUMERIC");
    if (numeric && anyValue) {
        const bool ints = all([&](const QString& v) { qlonglong i; const QString t = numberText(v); return !t.isNull() && ParseInteger(t, &i); });
        const bool nums = ints || all([&](const QString& v) {
                              const QString t = numberText(v);
                              return !t.isNull() && SignificantDigits(t) <= 17;
                          });
        if (ints || nums) {
            for (size_t r = 0; r < raw.size(); ++r)
                rows[r][c] = raw[r][c].trimmed().isEmpty() ? QVariant() : NumberValue(numberText(raw[r][c]));
            const bool decimal = isCurrency || declared == QLatin1String("DECIMAL") || declared == QLatin1String("NUMERIC");
            if (decimal && !ints)
                *type = QStringLiteral("NUMERIC(%1,%2)").arg(isCurrency ? 19 : 28).arg(isCurrency ? 4 : std::max(column->Decimals, 0));
            else if (ints && !(declared == QLatin1String("SINGLE") || declared == QLatin1String("DOUBLE") || declared == QLatin1String("FLOAT")))
                *type = QStringLiteral("INTEGER");
            else {
                for (size_t r = 0; r < raw.size(); ++r)
                    if (!raw[r][c].trimmed().isEmpty()) rows[r][c] = numberText(raw[r][c]).toDouble();
                *type = QStringLiteral("DOUBLE");
            }
            return;
        }
    }
    if (declared == QLatin1String("BIT") || declared == QLatin1String("BOOLEAN")) {
        if (all([](const QString& v) { return BitValue(v) >= 0; })) {
            for (size_t r = 0; r < raw.size(); ++r)
                rows[r][c] = raw[r][c].trimmed().isEmpty() ? QVariant() : QVariant(qlonglong(BitValue(raw[r][c])));
            *type = QStringLiteral("BOOLEAN");
            return;
        }
    }
    // Without a declared type, a column of dates or date-times (not of bare
    // times, which may be any "hh:mm" text) is one, as the drivers find.
    bool undeclaredDates = false;
    if (declared.isEmpty() && anyValue) {
        QString iso;
        undeclaredDates = all([&](const QString& v) {
            const TDateKind k = ParseDate(v, f.DateTimeFormat, &iso);
            return k == dkDate || k == dkDateTime;
        });
    }
    if (undeclaredDates || declared == QLatin1String("DATE") || declared == QLatin1String("DATETIME") ||
        declared == QLatin1String("TIME")) {
        bool dates = true, times = true, ok = true;
        std::vector<QString> iso(raw.size());
        for (size_t r = 0; r < raw.size() && ok; ++r) {
            if (raw[r][c].trimmed().isEmpty()) continue;
            const TDateKind k = ParseDate(raw[r][c], f.DateTimeFormat, &iso[r]);
            if (k == dkNone) ok = false;
            if (k != dkDate) dates = false;
            if (k != dkTime) times = false;
        }
        // A column of days and date-times is of date-times; one that mixes
        // bare times with days is text.
        bool someTime = false;
        for (size_t r = 0; r < raw.size(); ++r)
            if (!raw[r][c].trimmed().isEmpty() && iso[r].size() <= 12 && iso[r].contains(QLatin1Char(':'))) someTime = true;
        if (ok && anyValue && (times || !someTime)) {
            for (size_t r = 0; r < raw.size(); ++r) {
                if (raw[r][c].trimmed().isEmpty()) { rows[r][c] = QVariant(); continue; }
                QString v = iso[r];
                if (!dates && !times && v.size() == 10) v += QStringLiteral(" 00:00:00");
                rows[r][c] = v;
            }
            *type = dates ? QStringLiteral("DATE") : times ? QStringLiteral("TIME") : QStringLiteral("TIMESTAMP");
            return;
        }
    }
    textColumn();
}

// Without a schema: a ".tab" file is tab-separated; any other file is
// comma-separated unless its first line holds no comma outside quotes but a
// tab or a semicolon, as the program's own text files without a schema
// (tab by default) and CSV files written where "," is the decimal point do.
QChar SniffedSeparator(const QString& text, const QString& suffix)
{
    if (suffix.compare(QLatin1String("tab"), Qt::CaseInsensitive) == 0) return QLatin1Char('\t');
    bool quoted = false, tab = false, semicolon = false;
    for (QChar c : text) {
        if (c == QLatin1Char('"')) quoted = !quoted;
        if (quoted) continue;
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) break;
        if (c == QLatin1Char(',')) return QLatin1Char(',');
        if (c == QLatin1Char('\t')) tab = true;
        if (c == QLatin1Char(';')) semicolon = true;
    }
    return tab ? QLatin1Char('\t') : semicolon ? QLatin1Char(';') : QLatin1Char(',');
}

}  // namespace

QString OemCodePage()
{
    const QLocale loc = QLocale::system();
    switch (loc.language()) {
    case QLocale::Russian:
    case QLocale::Ukrainian:
    case QLocale::Belarusian:
    case QLocale::Bulgarian:
    case QLocale::Kazakh:
    case QLocale::Tatar:
    case QLocale::Bashkir:
    case QLocale::Kyrgyz:
    case QLocale::Mongolian:
        return QStringLiteral("866");
    case QLocale::Greek: return QStringLiteral("737");
    case QLocale::Czech:
    case QLocale::Polish:
    case QLocale::Hungarian:
    case QLocale::Slovak:
    case QLocale::Slovenian:
    case QLocale::Croatian:
    case QLocale::Romanian:
    case QLocale::Albanian:
    case QLocale::Bosnian:
        return QStringLiteral("852");
    case QLocale::Serbian: return QStringLiteral("855");
    case QLocale::Turkish:
    case QLocale::Azerbaijani:
        return QStringLiteral("857");
    case QLocale::Hebrew: return QStringLiteral("862");
    case QLocale::Arabic:
    case QLocale::Persian:
        return QStringLiteral("720");
    case QLocale::Estonian:
    case QLocale::Latvian:
    case QLocale::Lithuanian:
        return QStringLiteral("775");
    case QLocale::Icelandic: return QStringLiteral("861");
    case QLocale::Thai: return QStringLiteral("874");
    case QLocale::Japanese: return QStringLiteral("932");
    case QLocale::Chinese:
        return loc.script() == QLocale::TraditionalChineseScript ? QStringLiteral("950") : QStringLiteral("936");
    case QLocale::Korean: return QStringLiteral("949");
    case QLocale::Vietnamese: return QStringLiteral("1258");
    case QLocale::French:
        return loc.territory() == QLocale::Canada ? QStringLiteral("863") : QStringLiteral("850");
    case QLocale::C:
        return QStringLiteral("437");
    case QLocale::English:
        return loc.territory() == QLocale::UnitedStates ? QStringLiteral("437") : QStringLiteral("850");
    default:
        return QStringLiteral("850");
    }
}

TTextTable::TTextTable(const QString& fileName) : fileName_(fileName)
{
    TFormat format = ReadFormat(fileName);
    const QFileInfo info(fileName);
    QByteArray bytes;
    try {
        bytes = safefile::ReadFile(fileName, safefile::kTextTableLimit, QStringLiteral("The text table"));
    } catch (const ESarnError& e) {
        throw Error(fileName, QStringLiteral("cannot open the text table: %1").arg(e.Message()));
    }
    const QString text = DecodeText(fileName, bytes, format);
    if (format.Source.isEmpty()) format.Separator = SniffedSeparator(text, info.suffix());
    std::vector<std::vector<QString>> records =
        format.Fixed ? SplitFixed(fileName, text, format) : SplitSeparated(text, format);

    // Names: the ColN keys, else the title line, else F<position>.
    QStringList given;
    size_t first = 0;
    if (format.Header) {
        if (records.empty() && format.Columns.empty())
            throw Error(fileName, QStringLiteral("the text table has no line of column names"));
        if (!records.empty()) {
            for (const QString& t : records[0]) given << t.trimmed();
            first = 1;
        }
    }
    size_t cols = std::max<size_t>(size_t(given.size()), format.Columns.size());
    for (size_t r = first; r < records.size(); ++r) cols = std::max(cols, records[r].size());
    if (cols == 0) cols = 1;
    for (size_t c = 0; c < cols; ++c) {
        QString name = c < format.Columns.size() ? format.Columns[c].Name.trimmed() : QString();
        if (name.isEmpty()) name = given.value(qsizetype(c));
        if (name.isEmpty()) name = QStringLiteral("F%1").arg(c + 1);
        QString unique = name;
        for (int k = 2; names_.contains(unique, Qt::CaseInsensitive); ++k) unique = name + QString::number(k);
        names_ << unique;
    }
    std::vector<std::vector<QString>> raw;
    raw.reserve(records.size() - first);
    for (size_t r = first; r < records.size(); ++r) {
        records[r].resize(cols);  // missing values are NULL
        raw.push_back(std::move(records[r]));
    }
    rows_.assign(raw.size(), std::vector<QVariant>(cols));
    for (size_t c = 0; c < cols; ++c) {
        QString type;
        TypeColumn(rows_, raw, c, c < format.Columns.size() ? &format.Columns[c] : nullptr, format, &type);
        types_ << type;
    }
}

}  // namespace dbf
