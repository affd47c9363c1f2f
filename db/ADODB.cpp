// The ADO facade: routing of connection strings to the engines, data-link
// files, parameters, and the connection, query, table and command classes.
#include "ADODB.h"

#include "DbEngine.h"
#include "EngineDataSet.h"
#include "OdbcApi.h"
#include "SafeFile.h"
#include "SarnError.h"

#if __has_include("DeskTable.h")
#include "DeskTable.h"
#define SARN_HAVE_DESKTABLE 1
#endif

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdint>
#include <mutex>

namespace {

[[noreturn]] void Fail(const QString& message) { throw EDatabaseError(message); }

// One "key=value" item of a connection string.
struct TItem {
    QString key;    // as written, trimmed
    QString value;  // quotes of a quoted value removed
};

// Splits a connection string at ";" outside quoted ('...' or "...") and
// braced ({...}) values.
std::vector<TItem> SplitItems(const QString& s)
{
    std::vector<TItem> items;
    if (!s.isEmpty()) items.reserve(8);
    int i = 0, n = s.size();
    while (i < n) {
        int eq = -1, start = i;
        QChar quote;
        QString value;
        bool inValue = false;
        for (; i < n; ++i) {
            QChar c = s[i];
            if (!inValue) {
                if (c == QLatin1Char('=')) {
                    eq = i;
                    inValue = true;
                    // A quoted or braced value runs to its closing mark.
                    int j = i + 1;
                    while (j < n && s[j].isSpace()) ++j;
                    if (j < n && (s[j] == QLatin1Char('"') || s[j] == QLatin1Char('\''))) {
                        quote = s[j];
                        int k = j + 1;
                        QString v;
                        while (k < n) {
                            if (s[k] == quote) {
                                if (k + 1 < n && s[k + 1] == quote) {
                                    v += quote;
                                    k += 2;
                                    continue;
                                }
                                break;
                            }
                            v += s[k++];
                        }
                        value = v;
                        i = k + 1;
                        while (i < n && s[i] != QLatin1Char(';')) ++i;
                        break;
                    }
                    if (j < n && s[j] == QLatin1Char('{')) {
                        // "}}" is a brace inside the value.
                        int k = j + 1;
                        while (k < n && !(s[k] == QLatin1Char('}') && !(k + 1 < n && s[k + 1] == QLatin1Char('}'))))
                            k += s[k] == QLatin1Char('}') ? 2 : 1;
                        if (k >= n) k = n - 1;
                        value = s.mid(j, k - j + 1);
                        i = k + 1;
                        while (i < n && s[i] != QLatin1Char(';')) ++i;
                        break;
                    }
                } else if (c == QLatin1Char(';')) {
                    break;
                }
            } else if (c == QLatin1Char(';')) {
                value = s.mid(eq + 1, i - eq - 1).trimmed();
                break;
            }
        }
        if (inValue && i >= n && quote.isNull() && value.isEmpty()) value = s.mid(eq + 1).trimmed();
        QString key = (eq >= 0 ? s.mid(start, eq - start) : s.mid(start, i - start)).trimmed();
        if (!key.isEmpty()) items.push_back({key, eq >= 0 ? value : QString()});
        ++i;  // past the ";"
    }
    return items;
}

bool IsAscii(QStringView text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80) return false;
    return true;
}

char16_t AsciiLower(char16_t c) { return char16_t(c >= u'A' && c <= u'Z' ? c + 32 : c); }

// Whether an ASCII text and an ASCII word are the same but for case.
bool AsciiEqualsNoCase(QStringView text, QLatin1String word)
{
    if (text.size() != word.size()) return false;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (AsciiLower(text[i].unicode()) != AsciiLower(char16_t(uchar(word.data()[i])))) return false;
    return true;
}

// As text.compare(word, Qt::CaseInsensitive) == 0 for an ASCII word, by a
// plain walk where the text is ASCII (a key is matched for every item of
// every connection string a run opens).
bool EqualsNoCase(QStringView text, QLatin1String word)
{
    if (!IsAscii(text)) return text.compare(word, Qt::CaseInsensitive) == 0;
    return AsciiEqualsNoCase(text, word);
}

QString ValueOf(const std::vector<TItem>& items, std::initializer_list<const char*> keys)
{
    for (const char* k : keys)
        for (const TItem& it : items)
            if (EqualsNoCase(it.key, QLatin1String(k))) return it.value;
    return QString();
}

bool HasKey(const std::vector<TItem>& items, const char* key)
{
    for (const TItem& it : items)
        if (EqualsNoCase(it.key, QLatin1String(key))) return true;
    return false;
}

QString StripBraces(QString v)
{
    v = v.trimmed();
    if (v.startsWith(QLatin1Char('{')) && v.endsWith(QLatin1Char('}'))) v = v.mid(1, v.size() - 2);
    return v;
}

// A braced value as its plain text: braces removed, "}}" read as "}".
QString Unbraced(const QString& v)
{
    if (v.size() >= 2 && v.startsWith(QLatin1Char('{')) && v.endsWith(QLatin1Char('}')))
        return v.mid(1, v.size() - 2).replace(QStringLiteral("}}"), QStringLiteral("}"));
    return v;
}

}  // namespace

// A plain value (a user name, a password) as ODBC reads it: braced, with
// "}}" for a brace inside, when it holds ";", "=", a brace or blanks at an end.
QString PlainOdbcValue(const QString& v)
{
    bool braced = !v.isEmpty() && (v.front().isSpace() || v.back().isSpace());
    for (qsizetype i = 0; i < v.size() && !braced; ++i) {
        const char16_t c = v[i].unicode();
        braced = c == u';' || c == u'=' || c == u'{' || c == u'}';
    }
    if (braced) return QLatin1Char('{') + QString(v).replace(QStringLiteral("}"), QStringLiteral("}}")) + QLatin1Char('}');
    return v;
}

namespace {

// An item's value as it stood in a string, written into another: a braced
// value stays as it is; any other is braced when it needs it.
QString OdbcValue(const QString& v)
{
    if (v.startsWith(QLatin1Char('{'))) return v;
    return PlainOdbcValue(v);
}

// Whether `text` holds `word` (ASCII) in any case; as QString::contains with
// Qt::CaseInsensitive, by a plain walk where the text is ASCII.
bool ContainsNoCase(QStringView text, QLatin1String word)
{
    const qsizetype n = text.size(), m = word.size();
    if (!IsAscii(text)) return text.contains(word, Qt::CaseInsensitive);
    if (m == 0) return true;
    const char16_t* t = text.utf16();
    const char* w = word.data();
    const char16_t first = AsciiLower(char16_t(uchar(w[0])));
    for (qsizetype i = 0; i + m <= n; ++i) {
        if (AsciiLower(t[i]) != first) continue;
        qsizetype j = 1;
        while (j < m && AsciiLower(t[i + j]) == AsciiLower(char16_t(uchar(w[j])))) ++j;
        if (j == m) return true;
    }
    return false;
}

// Whether `text` holds any of the ASCII `words` in any case: as
// ContainsNoCase for each word, with one walk over a text that is ASCII in
// which only the words' first letters stop it.
bool ContainsAnyNoCase(QStringView text, std::initializer_list<QLatin1String> words)
{
    const char16_t* t = text.utf16();
    const qsizetype n = text.size();
    std::uint64_t first[2] = {0, 0};  // the words' first letters, lower-case
    for (QLatin1String w : words) {
        if (w.isEmpty()) return true;
        const char16_t f = AsciiLower(char16_t(uchar(w.data()[0]))) & 0x7F;
        first[f >> 6] |= std::uint64_t(1) << (f & 63);
    }
    for (qsizetype i = 0; i < n; ++i) {
        if (t[i] >= 0x80) {
            for (QLatin1String w : words)
                if (text.contains(w, Qt::CaseInsensitive)) return true;
            return false;
        }
        const char16_t c = AsciiLower(t[i]);
        if (!((first[c >> 6] >> (c & 63)) & 1)) continue;
        for (QLatin1String w : words) {
            const qsizetype m = w.size();
            const char* wd = w.data();
            if (c != AsciiLower(char16_t(uchar(wd[0]))) || i + m > n) continue;
            qsizetype j = 1;
            while (j < m && AsciiLower(t[i + j]) == AsciiLower(char16_t(uchar(wd[j])))) ++j;
            if (j == m) return true;
        }
    }
    return false;
}

// As text.toLower().startsWith(word) for a lower-case ASCII word, without the
// lower-case copy where the text is ASCII.
bool LowerStartsWith(const QString& text, QLatin1String word)
{
    if (!IsAscii(text)) return text.toLower().startsWith(word);
    return text.startsWith(word, Qt::CaseInsensitive);
}

QString DesktopFormatOfDriver(const QString& driver, const QString& driverId)
{
    const QString& d = driver;
    if (LowerStartsWith(d, QLatin1String("microsoft dbase driver"))) {
        if (driverId == QLatin1String("21")) return QStringLiteral("dBase III");
        if (driverId == QLatin1String("533")) return QStringLiteral("dBase 5.0");
        return QStringLiteral("dBase IV");
    }
    if (LowerStartsWith(d, QLatin1String("microsoft text driver"))) return QStringLiteral("Text");
    if (LowerStartsWith(d, QLatin1String("microsoft excel driver"))) return QStringLiteral("Excel 8.0");
    if (LowerStartsWith(d, QLatin1String("microsoft paradox driver"))) return QStringLiteral("Paradox 7.X");
    return QString();
}

QString NotServed(const QString& format)
{
    return QStringLiteral("The desktop table format \"%1\" is not supported; dBase III, dBase IV, dBase 5.0, "
                          "Paradox 3.X to 7.X and Text folders, Excel 3.0 to 8.0 workbooks, HTML Import files "
                          "and Visual FoxPro database containers can be opened")
        .arg(format);
}

// The route to a folder of desktop tables in an ISAM format, when the
// desktop-table engine serves that format.
TADORoute DesktopRoute(const QString& folder, const QString& format)
{
    TADORoute route;
#ifdef SARN_HAVE_DESKTABLE
    if (!desktable::ServesFormat(format)) {
        route.message = NotServed(format);
        return route;
    }
    route.kind = TADORoute::rkDesktop;
    route.folder = folder;
    route.isamFormat = format;
#else
    route.message = NotServed(format);
#endif
    return route;
}

// The FoxPro drivers and provider: "SourceType=DBC;SourceDB=x.dbc" names a
// Visual FoxPro database container, "SourceType=DBF;SourceDB=folder" a
// folder of free tables. Without a source type the source says which.
TADORoute FoxProRoute(const QString& who, QString type, QString source)
{
    TADORoute route;
    source = source.trimmed();
    type = type.trimmed().toUpper();
    if (source.isEmpty()) {
        route.message = QStringLiteral("The connection string for \"%1\" names no database (SourceDB)").arg(who);
        return route;
    }
    const QFileInfo fi(source);
    if (type.isEmpty())
        type = fi.suffix().compare(QLatin1String("dbc"), Qt::CaseInsensitive) == 0 ? QStringLiteral("DBC") : QStringLiteral("DBF");
    if (type == QLatin1String("DBF")) {
        // A table file names its folder.
        if (fi.isFile() && fi.suffix().compare(QLatin1String("dbf"), Qt::CaseInsensitive) == 0) source = fi.absolutePath();
        return DesktopRoute(source, QStringLiteral("dBase IV"));
    }
    if (type == QLatin1String("DBC")) {
#ifdef SARN_HAVE_DESKTABLE
        return DesktopRoute(source, QLatin1String(desktable::kFoxProContainer));
#else
        route.message = NotServed(QStringLiteral("Visual FoxPro DBC"));
        return route;
#endif
    }
    route.message = QStringLiteral("The source type \"%1\" of \"%2\" is neither DBC nor DBF").arg(type, who);
    return route;
}

// Database file extensions of InterBase and Firebird.
bool IsFirebirdFile(const QString& name)
{
    const QString ext = QFileInfo(name.trimmed()).suffix().toLower();
    return ext == QLatin1String("gdb") || ext == QLatin1String("ib") || ext == QLatin1String("fdb");
}

// A driver named like InterBase or Firebird that no installed ODBC driver
// answers to, or no driver and no data source but a database file of theirs.
bool IsFirebirdRoute(const QString& driver, const std::vector<TItem>& items)
{
    const bool ascii = IsAscii(driver);
    const QString d = ascii ? driver : driver.toLower();
    auto has = [&](QLatin1String word) { return ascii ? ContainsNoCase(d, word) : d.contains(word); };
    if (has(QLatin1String("interbase")) || has(QLatin1String("firebird")))
        return !dbengine::OdbcNames(dbengine::TOdbcList::Drivers).contains(driver, Qt::CaseInsensitive);
    if (!driver.isEmpty() || HasKey(items, "DSN")) return false;
    return IsFirebirdFile(Unbraced(ValueOf(items, {"Database", "DBNAME"}).trimmed()));
}

// Database, login and role of an InterBase or Firebird connection string.
// "Server=host;Database=path" and "Database=host:path" both name a server's
// database; the program's own strings name local files "localhost:path".
dbengine::TFirebirdParams FirebirdParamsOf(const std::vector<TItem>& items)
{
    dbengine::TFirebirdParams p;
    // A name braced by the ODBC rules ("{/a;b/x.fdb}") is the name inside.
    QString database = Unbraced(ValueOf(items, {"Database", "DBNAME", "DBQ", "Data Source"}).trimmed());
    const QString server = ValueOf(items, {"Server"}).trimmed();
    const qsizetype colon = database.indexOf(QLatin1Char(':'));
    const bool hasHost = colon > 1 && !database.left(colon).contains(QLatin1Char('/')) &&
                         !database.left(colon).contains(QLatin1Char('\\'));
    if (!hasHost && !server.isEmpty() && !database.isEmpty()) database = server + QLatin1Char(':') + database;
    p.database = database;
    p.user = Unbraced(ValueOf(items, {"User ID", "UID", "USER"}));
    p.password = Unbraced(ValueOf(items, {"Password", "PWD"}));
    p.role = ValueOf(items, {"Role"});
    p.charset = ValueOf(items, {"CharacterSet", "Charset", "lc_ctype"}).trimmed();
    bool ok = false;
    const int timeout = ValueOf(items, {"Connect Timeout", "Timeout"}).trimmed().toInt(&ok);
    p.timeoutSeconds = ok && timeout > 0 ? timeout : 15;
    const int lockTimeout = ValueOf(items, {"Lock Timeout"}).trimmed().toInt(&ok);
    if (ok && lockTimeout > 0) p.lockTimeoutSeconds = lockTimeout;
    return p;
}

// The SQLite3 ODBC driver: named as it is installed here ("SQLite3") or
// elsewhere ("SQLite3 ODBC Driver"), or any installed driver whose library
// is that driver's (also a library named as the driver).
bool IsSqlite3OdbcDriverUncached(const QString& d)
{
    if (d.isEmpty()) return false;
    auto isLibrary = [](const QString& file) {
        return QFileInfo(file).fileName().startsWith(QLatin1String("libsqlite3odbc"), Qt::CaseInsensitive);
    };
    if (isLibrary(d)) return true;
    const QMap<QString, QString> attributes = dbengine::OdbcDriverAttributes(d);
    if (!attributes.isEmpty()) return isLibrary(attributes.value(QStringLiteral("DRIVER")));
    return d.compare(QLatin1String("SQLite3"), Qt::CaseInsensitive) == 0 ||
           d.compare(QLatin1String("SQLite3 ODBC Driver"), Qt::CaseInsensitive) == 0;
}

// The answer for a name is kept: the installed drivers are read once for the
// process (OdbcDriverAttributes), so it cannot change, and a run asks it for
// every database of the path table.
bool IsSqlite3OdbcDriver(const QString& driver)
{
    const QString d = driver.trimmed();
    static std::mutex lock;
    static QHash<QString, bool> known;
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto it = known.constFind(d);
        if (it != known.constEnd()) return *it;
    }
    const bool sqlite = IsSqlite3OdbcDriverUncached(d);
    std::lock_guard<std::mutex> guard(lock);
    if (known.size() < 64) known.insert(d, sqlite);
    return sqlite;
}

// A SQLite database file named through the SQLite3 ODBC driver (its driver
// name, or a data source of it) is opened by the program's own SQLite engine,
// which reads it as the driver does (see ConnectSqliteFile) without the
// driver's round trip through text. The string (with the data source's own
// items) may hold no more than the driver, the data source, the file, its
// busy time-out and a login (which a SQLite file ignores); a string that asks
// for any other option of the driver keeps the driver.
bool SqliteDirectRoute(const std::vector<TItem>& items, const QString& driver, const QString& odbc, TADORoute* route)
{
    QMap<QString, QString> sourceValues;
    QString driverName = driver;
    if (driverName.isEmpty()) {
        const QString dsn = Unbraced(ValueOf(items, {"DSN"})).trimmed();
        if (dsn.isEmpty() || !dbengine::OdbcDataSourceItems(dsn, &driverName, &sourceValues)) return false;
    }
    if (!IsSqlite3OdbcDriver(driverName)) return false;
    // The data source's items, then the string's (upper-cased keys; a later
    // one of the same key wins), may hold only these keys.
    static const QLatin1String kSame[] = {QLatin1String("DRIVER"),  QLatin1String("DSN"),     QLatin1String("DATABASE"),
                                          QLatin1String("TIMEOUT"), QLatin1String("STEPAPI"), QLatin1String("DESCRIPTION"),
                                          QLatin1String("UID"),     QLatin1String("PWD")};
    enum { kDatabase = 2, kTimeout = 3 };
    QString file, timeout;
    bool timeoutGiven = false;
    // The index of an upper-case key in kSame, -1 for another key.
    auto sameIndex = [](QStringView upper) {
        for (int i = 0; i < int(std::size(kSame)); ++i)
            if (upper == kSame[i]) return i;
        return -1;
    };
    auto take = [&](int index, const QString& value) {
        if (index == kDatabase) file = value;
        if (index == kTimeout) {
            timeout = value;
            timeoutGiven = true;
        }
    };
    for (auto it = sourceValues.cbegin(); it != sourceValues.cend(); ++it) {
        const int index = sameIndex(it.key());
        if (index < 0) return false;
        take(index, it.value());
    }
    for (const TItem& it : items) {
        const QStringView key = QStringView(it.key).trimmed();
        int index = -1;
        if (IsAscii(key)) {
            // An ASCII key upper-cased by hand, as toUpper() does it.
            char16_t upper[16];
            if (key.size() <= qsizetype(std::size(upper))) {
                for (qsizetype i = 0; i < key.size(); ++i) {
                    const char16_t c = key[i].unicode();
                    upper[i] = char16_t(c >= u'a' && c <= u'z' ? c - 32 : c);
                }
                index = sameIndex(QStringView(upper, key.size()));
            }
        } else {
            index = sameIndex(key.toString().toUpper());
        }
        if (index < 0) return false;
        if (index == kDatabase || index == kTimeout) take(index, Unbraced(it.value.trimmed()).trimmed());
    }
    if (file.isEmpty()) return false;
    dbengine::TSqliteFileParams p;
    p.fileName = file;
    if (timeoutGiven) {
        bool ok = false;
        const int ms = timeout.toInt(&ok);
        if (!ok || ms < 0) return false;
        p.busyTimeoutMs = ms;
    }
    p.driverDescription = driverName;
    // The string as the ODBC engine completes it for the driver.
    QString completed = odbc.trimmed();
    if (!ContainsNoCase(completed, QLatin1String("StepAPI")))
        completed += (completed.endsWith(QLatin1Char(';')) || completed.isEmpty() ? QString() : QStringLiteral(";")) +
                     QStringLiteral("StepAPI=1;");
    p.connectionString = completed;
    route->kind = TADORoute::rkSqlite;
    route->sqlite = p;
    route->odbcConnectionString = odbc;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- data-link files

QString ReadDataLinkFile(const QString& fileName)
{
    QByteArray bytes;
    try {
        bytes = safefile::ReadFile(fileName, safefile::kDataLinkFileLimit, QStringLiteral("The data link file"));
    } catch (const ESarnError& e) {
        const QString openFailed = QStringLiteral("Cannot open file \"%1\". ").arg(fileName);
        if (e.Message().startsWith(openFailed))
            Fail(QStringLiteral("The data link file \"%1\" cannot be read: %2")
                     .arg(fileName, e.Message().mid(openFailed.size())));
        Fail(e.Message());
    }
    QString text;
    if (bytes.startsWith("\xFF\xFE")) {
        QByteArray body = bytes.mid(2);
        if (body.size() % 2) body.chop(1);
        text = QString::fromUtf16(reinterpret_cast<const char16_t*>(body.constData()), body.size() / 2);
    } else if (bytes.startsWith("\xEF\xBB\xBF")) {
        text = QString::fromUtf8(bytes.mid(3));
    } else {
        text = QString::fromUtf8(bytes);
    }
    static const QRegularExpression kLineBreak(QStringLiteral("\r\n|\n|\r"));
    const QStringList lines = text.split(kLineBreak);
    const QString marker = QStringLiteral("; Everything after this line is an OLE DB initstring");
    int start = -1;
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].trimmed().compare(marker, Qt::CaseInsensitive) == 0) start = i + 1;
    if (start < 0) Fail(QStringLiteral("The data link file \"%1\" holds no connection string").arg(fileName));
    for (int i = start; i < lines.size(); ++i) {
        QString line = lines[i].trimmed();
        if (!line.isEmpty()) return line;
    }
    Fail(QStringLiteral("The data link file \"%1\" holds no connection string").arg(fileName));
}

// ---------------------------------------------------------------- routing

namespace {
// A data-link file may name another; a chain this deep is a loop.
constexpr int kMaxDataLinkDepth = 8;
TADORoute Route(const QString& connectionString, int depth);
}  // namespace

TADORoute RouteConnectionString(const QString& connectionString)
{
    return Route(connectionString, 0);
}

namespace {
TADORoute Route(const QString& connectionString, int depth)
{
    TADORoute route;
    QString cs = connectionString.trimmed();
    if (cs.isEmpty()) {
        route.message = QStringLiteral("The connection string is empty");
        return route;
    }
    std::vector<TItem> items = SplitItems(cs);
    if (items.empty()) {
        route.message = QStringLiteral("The connection string \"%1\" holds no key=value item").arg(cs);
        return route;
    }
    if (!cs.contains(QLatin1Char('='))) {
        route.message = QStringLiteral("The connection string \"%1\" is malformed: it holds no key=value item").arg(cs);
        return route;
    }
    QString udl = ValueOf(items, {"File Name"});
    if (!udl.isEmpty()) {
        if (depth >= kMaxDataLinkDepth)
            Fail(QStringLiteral("The data link file \"%1\" leads back to itself through the data link files it names").arg(udl));
        QString inner = ReadDataLinkFile(udl);
        // Items given beside the file name (a user or password) add to it.
        QString rest;
        for (const TItem& it : items)
            if (it.key.compare(QLatin1String("File Name"), Qt::CaseInsensitive) != 0)
                rest += it.key + QLatin1Char('=') + it.value + QLatin1Char(';');
        if (!rest.isEmpty()) inner = inner + (inner.endsWith(QLatin1Char(';')) ? QString() : QStringLiteral(";")) + rest;
        return Route(inner, depth + 1);
    }
    QString provider = ValueOf(items, {"Provider"}).trimmed();
    QString lower = provider.toLower();
    if (lower.startsWith(QLatin1String("microsoft.jet.oledb")) || lower.startsWith(QLatin1String("microsoft.ace.oledb"))) {
        QString source = ValueOf(items, {"Data Source", "DATABASE"}).trimmed();
        QString ext = ValueOf(items, {"Extended Properties"}).trimmed();
        // Lotus and older strings name the format as a key of its own ("dBase IV;").
        QString format = ext.section(QLatin1Char(';'), 0, 0).trimmed();
        if (format.isEmpty())
            for (const TItem& it : items)
                if (it.value.isEmpty() && !it.key.contains(QLatin1Char('=')) && it.key != QLatin1String("\"")) format = it.key;
        QString suffix = QFileInfo(source).suffix().toLower();
        if (suffix == QLatin1String("mdb") || suffix == QLatin1String("accdb")) {
            route.kind = TADORoute::rkOdbc;
            route.odbcConnectionString = QStringLiteral("Driver={MDBTools};DBQ=") + OdbcValue(source) + QLatin1Char(';');
            return route;
        }
        if (format.isEmpty()) {
            route.message = QStringLiteral("The Jet connection string names no table format for \"%1\"").arg(source);
            return route;
        }
        route = DesktopRoute(source, format);
        // Jet reads a sheet's first row as column names unless told HDR=No.
        const QString hdr = ValueOf(SplitItems(ext), {"HDR"}).trimmed();
        if (hdr.compare(QLatin1String("no"), Qt::CaseInsensitive) == 0 || hdr == QLatin1String("0"))
            route.firstRowHasNames = false;
        return route;
    }
    if (lower.startsWith(QLatin1String("vfpoledb")))
        return FoxProRoute(provider, QString(), ValueOf(items, {"Data Source"}));
    if (!provider.isEmpty() && !lower.startsWith(QLatin1String("msdasql"))) {
        route.message = QStringLiteral("The OLE DB provider \"%1\" is not available; use an ODBC connection string "
                                       "(Driver=... or DSN=...)")
                            .arg(provider);
        return route;
    }
    // ODBC: the inner string of Extended Properties plus the other items.
    QString odbc;
    QString extended = ValueOf(items, {"Extended Properties"});
    if (!extended.isEmpty()) odbc = extended.endsWith(QLatin1Char(';')) ? extended : extended + QLatin1Char(';');
    std::vector<TItem> inner = SplitItems(odbc);
    odbc.reserve(cs.size() + 16);
    for (const TItem& it : items) {
        // As it.key.toLower() == word, without the lower-case copy where the key is ASCII.
        const bool ascii = IsAscii(it.key);
        const QString lower = ascii ? QString() : it.key.toLower();
        auto is = [&](QLatin1String word) { return ascii ? AsciiEqualsNoCase(it.key, word) : lower == word; };
        if (is(QLatin1String("provider")) || is(QLatin1String("extended properties")) ||
            is(QLatin1String("persist security info")))
            continue;
        QString key = it.key;
        if (is(QLatin1String("user id"))) key = QStringLiteral("UID");
        else if (is(QLatin1String("password"))) key = QStringLiteral("PWD");
        else if (is(QLatin1String("data source"))) key = QStringLiteral("DSN");
        else if (is(QLatin1String("initial catalog"))) key = QStringLiteral("DATABASE");
        if (!inner.empty() && HasKey(inner, key.toUtf8().constData())) continue;  // the inner string wins
        odbc.append(key).append(QLatin1Char('='));
        odbc.append(is(QLatin1String("driver")) ? it.value : OdbcValue(it.value)).append(QLatin1Char(';'));
    }
    std::vector<TItem> final = SplitItems(odbc);
    QString driver = StripBraces(ValueOf(final, {"DRIVER"}));
    if (IsFirebirdRoute(driver, final)) {
        route.kind = TADORoute::rkFirebird;
        route.firebird = FirebirdParamsOf(final);
        if (route.firebird.database.trimmed().isEmpty()) {
            route.kind = TADORoute::rkUnsupported;
            route.message = QStringLiteral("The connection string for \"%1\" names no database (Database=)").arg(driver);
        }
        return route;
    }
    if (ContainsNoCase(driver, QLatin1String("foxpro")) &&
        !dbengine::OdbcNames(dbengine::TOdbcList::Drivers).contains(driver, Qt::CaseInsensitive)) {
        QString source = ValueOf(final, {"SourceDB"}).trimmed();
        if (source.isEmpty()) source = ValueOf(final, {"DefaultDir", "DBQ"}).trimmed();
        return FoxProRoute(driver, ValueOf(final, {"SourceType"}), Unbraced(source));
    }
    QString desk = DesktopFormatOfDriver(driver, ValueOf(final, {"DriverId", "DriverID"}).trimmed());
    if (!desk.isEmpty() && !dbengine::OdbcNames(dbengine::TOdbcList::Drivers).contains(driver, Qt::CaseInsensitive)) {
        // A workbook is named by DBQ; a folder of tables by DefaultDir.
        QString folder = (desk.startsWith(QLatin1String("Excel")) ? ValueOf(final, {"DBQ"})
                                                                  : ValueOf(final, {"DefaultDir", "DBQ"})).trimmed();
        if (folder.isEmpty()) {
            route.message = QStringLiteral("The connection string for \"%1\" names no folder (DefaultDir or DBQ)").arg(driver);
            return route;
        }
        // A name braced by the ODBC rules ("{semi;colon}") is the name inside.
        route = DesktopRoute(Unbraced(folder), desk);
        // The Excel driver's own key for the same choice.
        if (ValueOf(final, {"FirstRowHasNames"}).trimmed() == QLatin1String("0")) route.firstRowHasNames = false;
        return route;
    }
    if (SqliteDirectRoute(final, driver, odbc, &route)) return route;
    route.kind = TADORoute::rkOdbc;
    route.odbcConnectionString = odbc;
    return route;
}
}  // namespace

// ---------------------------------------------------------------- connection

TADOConnection::TADOConnection() = default;
TADOConnection::~TADOConnection() = default;

QString TADOConnection::ConnectionString() const { return connectionString_; }

void TADOConnection::SetConnectionString(const QString& v)
{
    if (Connected()) Close();
    connectionString_ = v;
}

bool TADOConnection::Connected() const { return engine_ != nullptr; }

void TADOConnection::SetConnected(bool v)
{
    if (v)
        Open();
    else
        Close();
}

void TADOConnection::Open()
{
    if (Connected()) return;
    QString user, password;
    // A string that holds none of the login's keys anywhere (the common
    // case of a file) names no login; it need not be split for it.
    if (ContainsAnyNoCase(connectionString_, {QLatin1String("uid"), QLatin1String("user id"), QLatin1String("pwd"),
                                              QLatin1String("password")})) {
        std::vector<TItem> items = SplitItems(connectionString_);
        user = Unbraced(ValueOf(items, {"User ID", "UID"}));
        password = Unbraced(ValueOf(items, {"Password", "PWD"}));
    }
    if (loginPrompt_ && OnLogin) {
        if (!OnLogin(user, password)) Fail(QStringLiteral("Operation aborted"));
        Open(user, password);
        return;
    }
    Open(user, password);
}

void TADOConnection::Open(const QString& userName, const QString& password)
{
    if (Connected()) return;
    TADORoute route = RouteConnectionString(connectionString_);
    switch (route.kind) {
    case TADORoute::rkUnsupported:
        Fail(route.message);
    case TADORoute::rkOdbc: {
        QString odbc = route.odbcConnectionString;
        std::vector<TItem> items = SplitItems(odbc);
        if (!userName.isEmpty() || !password.isEmpty()) {
            // The names the login gives replace those of the string.
            QString rebuilt;
            for (const TItem& it : items) {
                QString k = it.key.toUpper();
                if (k == QLatin1String("UID") || k == QLatin1String("PWD")) continue;
                rebuilt += it.key + QLatin1Char('=') + (k == QLatin1String("DRIVER") ? it.value : OdbcValue(it.value)) + QLatin1Char(';');
            }
            if (!userName.isEmpty()) rebuilt += QStringLiteral("UID=") + PlainOdbcValue(userName) + QLatin1Char(';');
            if (!password.isEmpty()) rebuilt += QStringLiteral("PWD=") + PlainOdbcValue(password) + QLatin1Char(';');
            odbc = rebuilt;
        }
#ifdef SARN_HAVE_DESKTABLE
        {
            // The Access driver's reasons reach standard error only.
            const QString drv = StripBraces(ValueOf(items, {"DRIVER"})).toLower();
            if (drv.contains(QLatin1String("mdbtools")) || drv.contains(QLatin1String("access"))) {
                const QString why = desktable::AccessFileProblem(ValueOf(items, {"DBQ"}).trimmed());
                if (!why.isEmpty()) Fail(why);
            }
        }
#endif
        engine_ = dbengine::ConnectOdbc(odbc);
        driverDescription_ = engine_->DriverDescription();
        connectionString_ = engine_->CompletedConnectionString();
        break;
    }
    case TADORoute::rkSqlite:
        engine_ = dbengine::ConnectSqliteFile(route.sqlite);
        driverDescription_ = engine_->DriverDescription();
        connectionString_ = engine_->CompletedConnectionString();
        break;
    case TADORoute::rkFirebird: {
        dbengine::TFirebirdParams p = route.firebird;
        if (!userName.isEmpty()) p.user = userName;
        if (!password.isEmpty()) p.password = password;
        engine_ = dbengine::ConnectFirebird(p, connectionString_, dbengine::FirebirdDriverName());
        driverDescription_ = engine_->DriverDescription();
        break;
    }
    case TADORoute::rkDesktop: {
#ifdef SARN_HAVE_DESKTABLE
        engine_ = dbengine::ConnectDesktopFolder(route.folder, route.isamFormat, connectionString_,
                                                 route.firstRowHasNames);
        driverDescription_ = route.isamFormat;
#else
        Fail(NotServed(route.isamFormat));
#endif
        break;
    }
    }
}

void TADOConnection::Close() { engine_.reset(); }

int TADOConnection::Execute(const QString& commandText)
{
    Open();
    return engine_->Execute(commandText, {});
}

void TADOConnection::GetTableNames(QStringList& list, bool systemTables)
{
    Open();
    list = engine_->TableNames(systemTables);
}

QString TADOConnection::Provider() const
{
    QString p = ValueOf(SplitItems(connectionString_), {"Provider"}).trimmed();
    return p.isEmpty() ? QStringLiteral("MSDASQL") : p;
}

QString TADOConnection::DefaultDatabase() const
{
    std::vector<TItem> items = SplitItems(connectionString_);
    QString v = ValueOf(items, {"Database", "DBQ", "Initial Catalog", "Default Database", "DefaultDir"});
    if (v.isEmpty() && Provider().startsWith(QLatin1String("Microsoft.Jet"), Qt::CaseInsensitive))
        v = ValueOf(items, {"Data Source"});
    return v.trimmed();
}

QString TADOConnection::DriverDescription() const
{
    if (!driverDescription_.isEmpty()) return driverDescription_;
    try {
        TADORoute r = RouteConnectionString(connectionString_);
        if (r.kind == TADORoute::rkDesktop) return r.isamFormat;
        if (r.kind == TADORoute::rkFirebird) return dbengine::FirebirdDriverName();
        if (r.kind == TADORoute::rkSqlite) return r.sqlite.driverDescription;
        if (r.kind == TADORoute::rkOdbc) return StripBraces(ValueOf(SplitItems(r.odbcConnectionString), {"DRIVER"}));
    } catch (const ESarnError&) {
    }
    return QString();
}

// ---------------------------------------------------------------- parameters

void TParameter::SetValue(const QVariant& v) { value_ = v; }

TParameter* TParameters::Items(int index) const
{
    if (index < 0 || index >= Count()) Fail(QStringLiteral("List index out of bounds (%1)").arg(index));
    return items_[size_t(index)].get();
}

TParameter* TParameters::FindParam(const QString& name) const
{
    for (const auto& p : items_)
        if (p->Name().compare(name, Qt::CaseInsensitive) == 0) return p.get();
    return nullptr;
}

TParameter* TParameters::ParamByName(const QString& name) const
{
    TParameter* p = FindParam(name);
    if (!p) Fail(QStringLiteral("Parameter '%1' not found").arg(name));
    return p;
}

TParameter* TParameters::AddParameter(const QString& name)
{
    items_.push_back(std::make_unique<TParameter>(name));
    return items_.back().get();
}

void TParameters::Clear() { items_.clear(); }

void TParameters::Assign(const TParameters& other)
{
    if (&other == this) return;
    items_.clear();
    for (const auto& p : other.items_) items_.push_back(std::make_unique<TParameter>(*p));
}

QStringList TParameters::Names() const
{
    QStringList names;
    for (const auto& p : items_) names << p->Name();
    return names;
}

void TParameters::ParseSQL(const QString& sql)
{
    TParsedSQL parsed = ParseSQLParameters(sql);
    std::vector<std::unique_ptr<TParameter>> next;
    for (const QString& name : parsed.names) {
        bool seen = false;
        for (const auto& p : next)
            if (p->Name().compare(name, Qt::CaseInsensitive) == 0) seen = true;
        if (seen) continue;
        auto old = std::find_if(items_.begin(), items_.end(), [&](const std::unique_ptr<TParameter>& p) {
            return p && p->Name().compare(name, Qt::CaseInsensitive) == 0;
        });
        if (old != items_.end()) {
            next.push_back(std::move(*old));
            next.back()->SetName(name);
        } else {
            next.push_back(std::make_unique<TParameter>(name));
        }
    }
    items_ = std::move(next);
}

namespace {
bool IsNameChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$') || c == QLatin1Char('#'); }
}  // namespace

TParsedSQL ParseSQLParameters(const QString& sql)
{
    TParsedSQL out;
    const int n = sql.size();
    out.text.reserve(n);
    int i = 0;
    while (i < n) {
        QChar c = sql[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // A literal or quoted name; a doubled quote stays inside it.
            int j = i + 1;
            while (j < n) {
                if (sql[j] == c) {
                    if (j + 1 < n && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            j = std::min(j + 1, n);
            out.text += sql.mid(i, j - i);
            i = j;
        } else if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
            int j = i;
            while (j < n && sql[j] != QLatin1Char('\n') && sql[j] != QLatin1Char('\r')) ++j;
            out.text += sql.mid(i, j - i);
            i = j;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
            int j = sql.indexOf(QLatin1String("*/"), i + 2);
            j = j < 0 ? n : j + 2;
            out.text += sql.mid(i, j - i);
            i = j;
        } else if (c == QLatin1Char(':')) {
            if (i + 1 < n && sql[i + 1] == QLatin1Char(':')) {
                out.text += QStringLiteral("::");
                i += 2;
                continue;
            }
            int j = i + 1;
            // ":<<SYSTEM_DATE>>" and the like are parameters the program
            // fills with its own values.
            if (j + 1 < n && sql[j] == QLatin1Char('<') && sql[j + 1] == QLatin1Char('<')) {
                int k = j + 2;
                while (k < n && IsNameChar(sql[k])) ++k;
                if (k > j + 2 && k + 1 < n && sql[k] == QLatin1Char('>') && sql[k + 1] == QLatin1Char('>')) {
                    out.names << sql.mid(j, k + 2 - j);
                    out.positions << out.text.size();
                    out.text += QLatin1Char('?');
                    i = k + 2;
                    continue;
                }
            }
            while (j < n && IsNameChar(sql[j])) ++j;
            if (j == i + 1) {
                out.text += c;
                ++i;
                continue;
            }
            out.names << sql.mid(i + 1, j - i - 1);
            out.positions << out.text.size();
            out.text += QLatin1Char('?');
            i = j;
        } else {
            out.text += c;
            ++i;
        }
    }
    return out;
}

namespace {

// Text values for ADO parameters; a name without a parameter is reported as
// ADO reports it.
const dbengine::TParamBinding& AdoBinding()
{
    static const dbengine::TParamBinding binding{
        {QStringLiteral("true"), QStringLiteral("t"), QStringLiteral("1"), QStringLiteral("yes")},
        {QStringLiteral("false"), QStringLiteral("f"), QStringLiteral("0"), QStringLiteral("no")},
        true,
        [](const QString&) { return QStringLiteral("No value given for one or more required parameters."); }};
    return binding;
}

}  // namespace

// ---------------------------------------------------------------- data sets

TCustomADODataSet::TCustomADODataSet() = default;

TCustomADODataSet::~TCustomADODataSet()
{
    // Closing here, while the engine is still reachable.
    try {
        if (Active()) Close();
    } catch (...) {
    }
}

void TCustomADODataSet::SetConnection(TADOConnection* connection)
{
    if (Active()) Close();
    connection_ = connection;
    ownConnection_.reset();
    recordset_.reset();
}

void TCustomADODataSet::SetRecordset(std::shared_ptr<const TSavedRecordset> recordset)
{
    if (Active()) Close();
    connection_ = nullptr;
    ownConnection_.reset();
    recordset_ = std::move(recordset);
    if (recordset_) Open();
}

bool TCustomADODataSet::OpenRecordset()
{
    if (!recordset_) return false;
    recordset_->Fill(FieldDefs(), MutableStore());
    return true;
}

QString TCustomADODataSet::ConnectionString() const
{
    if (connection_) return connection_->ConnectionString();
    return ownConnection_ ? ownConnection_->ConnectionString() : QString();
}

void TCustomADODataSet::SetConnectionString(const QString& v)
{
    if (Active()) Close();
    connection_ = nullptr;
    recordset_.reset();
    ownConnection_ = std::make_unique<TADOConnection>();
    ownConnection_->SetLoginPrompt(false);
    ownConnection_->SetConnectionString(v);
}

TADOConnection* TCustomADODataSet::ActiveConnection()
{
    TADOConnection* c = connection_ ? connection_ : ownConnection_.get();
    if (!c) Fail(MessagePrefix() + QStringLiteral("Missing Connection or ConnectionString"));
    c->Open();
    return c;
}

void TCustomADODataSet::InternalClose() {}

void TCustomADODataSet::SetSort(const QString& v)
{
    sort_ = v;
    if (Active()) ApplySort();
}

void TCustomADODataSet::SetIndexFieldNames(const QString& v)
{
    indexFieldNames_ = v;
    QString s = v;
    s.replace(QLatin1Char(';'), QLatin1Char(','));
    SetSort(s);
}

void TCustomADODataSet::InternalAfterOpen()
{
    if (!sort_.trimmed().isEmpty()) ApplySort();
}

namespace {

// Compares two cells of one column; NULL sorts first.
int CompareCells(const TRowStore& st, int col, TFieldType type, int64_t a, int64_t b)
{
    bool na = st.IsNull(col, a), nb = st.IsNull(col, b);
    if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
    switch (st.Kind(col)) {
    case TRowStore::kInt: {
        int64_t x = st.Int(col, a), y = st.Int(col, b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case TRowStore::kReal: {
        double x = st.Real(col, a), y = st.Real(col, b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case TRowStore::kBytes: {
        std::string_view x = st.Bytes(col, a), y = st.Bytes(col, b);
        if (type == ftBCD || type == ftFMTBcd) {
            double dx = QByteArray(x.data(), qsizetype(x.size())).toDouble();
            double dy = QByteArray(y.data(), qsizetype(y.size())).toDouble();
            return dx < dy ? -1 : (dx > dy ? 1 : 0);
        }
        if (type == ftBytes || type == ftVarBytes || type == ftBlob || type == ftGraphic)
            return x < y ? -1 : (x > y ? 1 : 0);
        return QString::compare(QString::fromUtf8(x.data(), qsizetype(x.size())),
                                QString::fromUtf8(y.data(), qsizetype(y.size())), Qt::CaseInsensitive);
    }
    }
    return 0;
}

}  // namespace

void TCustomADODataSet::ApplySort()
{
    struct TKey {
        int col;
        TFieldType type;
        bool desc;
    };
    std::vector<TKey> keys;
    for (QString item : sort_.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        item = item.trimmed();
        if (item.isEmpty()) continue;
        bool desc = false;
        QString upper = item.toUpper();
        if (upper.endsWith(QLatin1String(" DESC"))) {
            desc = true;
            item.chop(5);
        } else if (upper.endsWith(QLatin1String(" ASC"))) {
            item.chop(4);
        }
        item = item.trimmed();
        if (item.startsWith(QLatin1Char('[')) && item.endsWith(QLatin1Char(']'))) item = item.mid(1, item.size() - 2);
        TField* f = FindField(item);
        if (!f) Fail(MessagePrefix() + QStringLiteral("Field '%1' not found").arg(item));
        keys.push_back({f->Index(), f->DataType(), desc});
    }
    const TRowStore& st = Store();
    if (keys.empty()) {
        SortRecords([](int64_t a, int64_t b) { return a < b; }, false);
        return;
    }
    SortRecords(
        [&](int64_t a, int64_t b) {
            for (const TKey& k : keys) {
                int r = CompareCells(st, k.col, k.type, a, b);
                if (r != 0) return k.desc ? r > 0 : r < 0;
            }
            return false;
        },
        false);
}

void TADOQuery::SetSQLText(const QString& text)
{
    if (Active()) Close();
    sql_ = dbengine::SQLLines(text);
    lineBreak_ = dbengine::SQLLineBreak(text);
    text_ = text;
    textKept_ = true;
    if (paramCheck_) parameters_.ParseSQL(SQLText());
}

void TADOQuery::SetSQL(const QStringList& lines) { SetSQLText(lines.join(QStringLiteral("\r\n"))); }

void TADOQuery::InternalOpen()
{
    if (OpenRecordset()) return;
    QString text = SQLText();
    if (text.trimmed().isEmpty()) Fail(MessagePrefix() + QStringLiteral("CommandText does not return a result set"));
    TADOConnection* c = ActiveConnection();
    const dbengine::TBoundStatement st = dbengine::BindStatement(text, paramCheck_, parameters_, AdoBinding());
    SetRowSource(dbengine::OpenQueryRows(*c->Engine(), st, openOrExecute_, Unidirectional() ? BlockRows() : 0,
                                         FieldDefs(), MutableStore(), rowsAffected_));
}

bool TADOQuery::OpenOrExecute()
{
    if (Active()) Close();
    rowsAffected_ = -1;
    return dbengine::OpenOrExecute(*this, openOrExecute_);
}

int TADOQuery::ExecSQL()
{
    if (Active()) Close();
    QString text = SQLText();
    TADOConnection* c = ActiveConnection();
    const dbengine::TBoundStatement st = dbengine::BindStatement(text, paramCheck_, parameters_, AdoBinding());
    rowsAffected_ = c->Engine()->Execute(st.text, st.params);
    return rowsAffected_;
}

QString TADOTable::QuotedTableName() const
{
    QString name = tableName_.trimmed();
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')) && !quote_.isEmpty())
        return quote_ + name.mid(1, name.size() - 2).replace(quote_, quote_ + quote_) + quote_;
    return name;
}

void TADOTable::InternalOpen()
{
    if (OpenRecordset()) return;
    if (tableName_.trimmed().isEmpty()) Fail(MessagePrefix() + QStringLiteral("Missing TableName property"));
    TADOConnection* c = ActiveConnection();
    quote_ = c->Engine()->IdentifierQuote();
    c->Engine()->Query(QStringLiteral("select * from ") + QuotedTableName(), {}, FieldDefs(), MutableStore());
}

void TADOTable::InternalPost(int64_t storeRow, bool isNew, int64_t oldStoreRow)
{
    if (recordset_) return;  // a saved recordset's rows live on the client only
    TADOConnection* c = ActiveConnection();
    auto q = [&](const QString& name) { return quote_.isEmpty() ? name : quote_ + name + quote_; };
    if (isNew) {
        const dbengine::TBoundStatement st = dbengine::InsertRowStatement(
            *this, QuotedTableName(), storeRow,
            [&](const TField* f) { return q(FieldDefs()[f->FieldNo() - 1]->Name()); }, MessagePrefix());
        c->Engine()->Execute(st.text, st.params);
        return;
    }
    const dbengine::TBoundStatement st = dbengine::UpdateRowStatement(
        *this, QuotedTableName(), storeRow, oldStoreRow, [&](const TField* f) { return q(f->FieldName()); });
    int n = c->Engine()->Execute(st.text, st.params);
    if (n == 0) Fail(QStringLiteral("Row cannot be located for updating. Some values may have been changed since it was last read."));
}

void TADOTable::InternalDelete(int64_t storeRow)
{
    if (recordset_) return;
    TADOConnection* c = ActiveConnection();
    auto q = [&](const QString& name) { return quote_.isEmpty() ? name : quote_ + name + quote_; };
    const dbengine::TBoundStatement st = dbengine::DeleteRowStatement(
        *this, QuotedTableName(), storeRow, [&](const TField* f) { return q(f->FieldName()); });
    int n = c->Engine()->Execute(st.text, st.params);
    if (n == 0) Fail(QStringLiteral("Row cannot be located for updating. Some values may have been changed since it was last read."));
}

void TADOCommand::SetCommandText(const QString& v)
{
    commandText_ = v;
    if (paramCheck_) parameters_.ParseSQL(v);
}

int TADOCommand::Execute()
{
    if (!connection_) Fail(QStringLiteral("Missing Connection or ConnectionString"));
    connection_->Open();
    const dbengine::TBoundStatement st = dbengine::BindStatement(commandText_, paramCheck_, parameters_, AdoBinding());
    return connection_->Engine()->Execute(st.text, st.params);
}
