// Connection-string routines; see kvADOUtils.h. Nothing here parses a string
// into a structure: every lookup is a search for a key where an item begins,
// so the rules for where a key starts and where a value ends are the contract
// that the path model, the run and the path opening rely on.
#include "kvADOUtils.h"
#include "WaitCursor.h"

#include "ADODB.h"
#include "MachineRegistry.h"
#include "SarnError.h"
#include "SavedRecordset.h"
#include "kvODBCUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kJetKey = QStringLiteral("Software\\Microsoft\\Jet");

// Position of `key` where an item begins (start of text, after ";" or after
// the quote that opens a quoted value, blanks allowed in between), searching
// from `from`; -1 when absent. Case is ignored.
qsizetype FindKey(const QString& s, const QString& key, qsizetype from = 0)
{
    if (key.isEmpty()) return -1;
    qsizetype p = s.indexOf(key, from, Qt::CaseInsensitive);
    while (p >= 0) {
        qsizetype b = p - 1;
        while (b >= 0 && (s[b] == QLatin1Char(' ') || s[b] == QLatin1Char('\t'))) --b;
        if (b < 0 || s[b] == QLatin1Char(';') || s[b] == QLatin1Char('"')) return p;
        p = s.indexOf(key, p + 1, Qt::CaseInsensitive);
    }
    return -1;
}

// End of an ODBC braced value that opens at `open` ("{p;q}}x}": "}}" is a
// brace inside it): the position after its closing brace, -1 when it is not
// closed.
qsizetype BracedEnd(const QString& s, qsizetype open)
{
    for (qsizetype i = open + 1; i < s.size(); ++i) {
        if (s[i] != QLatin1Char('}')) continue;
        if (i + 1 < s.size() && s[i + 1] == QLatin1Char('}')) {
            ++i;
            continue;
        }
        return i + 1;
    }
    return -1;
}

// Length of the value that starts at `start`: a braced value to its closing
// brace (";" and "=" inside it belong to it); otherwise up to the first ";",
// else the first double quote, else the end of the text.
qsizetype ValueLength(const QString& s, qsizetype start)
{
    if (start < s.size() && s[start] == QLatin1Char('{')) {
        const qsizetype end = BracedEnd(s, start);
        if (end > 0) return end - start;
    }
    qsizetype e = s.indexOf(QLatin1Char(';'), start);
    if (e < 0) e = s.indexOf(QLatin1Char('"'), start);
    if (e < 0) e = s.size();
    return e - start;
}

QString KeyValue(const QString& conStr, const QString& key);

// A user name or password as it stands in a string: a braced value without
// its braces and with "}}" read as "}".
QString Unbraced(const QString& value)
{
    if (value.size() >= 2 && value.startsWith(QLatin1Char('{')) && value.endsWith(QLatin1Char('}')))
        return value.mid(1, value.size() - 2).replace(QStringLiteral("}}"), QStringLiteral("}"));
    return value;
}

// A user name or password as it must be written into a string: braced when
// it holds a character that would end or split the item.
QString Braced(const QString& value)
{
    static const QString special = QStringLiteral(";={}\"");
    bool needs = value != value.trimmed();
    for (QChar c : value) needs = needs || special.contains(c);
    if (!needs) return value;
    return QLatin1Char('{') + QString(value).replace(QStringLiteral("}"), QStringLiteral("}}")) + QLatin1Char('}');
}

}  // namespace

std::shared_ptr<const TSavedRecordset> RecordsetFromString(const QString& text)
{
    return TSavedRecordset::FromText(text);
}

void LoadRecordsetFromFile(TCustomADODataSet& dataSet, const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EDatabaseError(QStringLiteral("Cannot open file \"%1\": %2").arg(QDir::toNativeSeparators(fileName), f.errorString()));
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw EDatabaseError(QStringLiteral("Cannot read file \"%1\": %2").arg(QDir::toNativeSeparators(fileName), f.errorString()));
    dataSet.SetRecordset(TSavedRecordset::FromXml(bytes));
}

namespace {

QString KeyValue(const QString& conStr, const QString& key)
{
    const qsizetype p = FindKey(conStr, key);
    if (p < 0) return {};
    const qsizetype start = p + key.size();
    return conStr.mid(start, ValueLength(conStr, start));
}

qsizetype LastSeparator(const QString& fileName)
{
    return std::max(fileName.lastIndexOf(QLatin1Char('/')), fileName.lastIndexOf(QLatin1Char('\\')));
}

// The folder of a file name with its trailing separator ("C:\d\" of "C:\d\x.xls").
QString FilePath(const QString& fileName)
{
    return fileName.left(LastSeparator(fileName) + 1);
}

// The folder without a trailing separator; the root folder stays "/".
QString FileDir(const QString& fileName)
{
    QString dir = FilePath(fileName);
    if (dir.size() > 1 && (dir.endsWith(QLatin1Char('\\')) || dir.endsWith(QLatin1Char('/')))) dir.chop(1);
    return dir;
}

// The lower-cased extension with its dot, "" when the name has none.
QString FileExt(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot < LastSeparator(fileName)) return {};
    return fileName.mid(dot).toLower();
}

bool CaseInsensitiveLess(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

std::function<QStringList()>& DriverListSource()
{
    static std::function<QStringList()> source;
    return source;
}

QStringList InstalledODBCDrivers()
{
    if (DriverListSource()) return DriverListSource()();
    QStringList drivers;
    GetODBCDrivers(drivers);
    return drivers;
}

QString FindInstalledODBCDriver(const QString& keyword)
{
    if (DriverListSource()) return FindODBCDriverIn(DriverListSource()(), keyword);
    return FindODBCDriver(keyword);
}


}  // namespace

void SetODBCDriverListForTests(std::function<QStringList()> source)
{
    DriverListSource() = std::move(source);
}

QString GetADOVersionString()
{
    return {};
}

double GetADOVersion()
{
    bool ok = false;
    const double v = GetADOVersionString().left(3).toDouble(&ok);  // always "." as decimal point
    return ok ? v : 0.0;
}

QString GetConStrValue(const QString& conStr, const QString& key)
{
    return KeyValue(conStr, key);
}

QString GetConStrParam(const QString& conStr, const QString& key)
{
    return KeyValue(conStr, key);
}

QString ResolveUDLConStr(const QString& conStr)
{
    if (QString::compare(conStr.left(10), QStringLiteral("FILE NAME="), Qt::CaseInsensitive) != 0) return conStr;
    // The file name ends at the item's ";" (a later item must not become part
    // of it); a quoted name loses its quotes.
    QString fileName = conStr.mid(10).trimmed();
    if (fileName.startsWith(QLatin1Char('"'))) {
        // A quoted name runs to its closing quote (a doubled quote is one
        // inside it), ";" and all.
        QString name;
        qsizetype i = 1;
        for (; i < fileName.size(); ++i) {
            if (fileName[i] != QLatin1Char('"')) {
                name += fileName[i];
            } else if (i + 1 < fileName.size() && fileName[i + 1] == QLatin1Char('"')) {
                name += QLatin1Char('"');
                ++i;
            } else {
                break;
            }
        }
        fileName = name;
    } else {
        const qsizetype semi = fileName.indexOf(QLatin1Char(';'));
        if (semi >= 0) fileName.truncate(semi);
        fileName = fileName.trimmed();
    }
    if (fileName.isEmpty()) return {};
    const QString prefix = QStringLiteral("Cannot read the data link file \"%1\": ").arg(fileName);
    QFileInfo info(fileName);
    if (!info.exists()) throw EDatabaseError(prefix + QStringLiteral("the file does not exist."));
    if (info.isDir()) throw EDatabaseError(prefix + QStringLiteral("it is a folder, not a file."));
    if (!info.isFile())
        throw EDatabaseError(prefix + QStringLiteral("it is not a regular file (a device or a pipe), so it is not read."));
    try {
        return ReadDataLinkFile(fileName);
    } catch (const EDatabaseError&) {
        throw;  // the reader's own message names the file
    } catch (const std::exception& e) {
        throw EDatabaseError(prefix + ExceptionMessage(e));
    }
}

QString GetConStrDriver(const QString& conStr)
{
    const QString s = ResolveUDLConStr(conStr);
    QString driver;
    const QString driverKey = QStringLiteral("Driver={");
    const qsizetype p = FindKey(s, driverKey);
    if (p >= 0) {
        const qsizetype start = p + driverKey.size();
        qsizetype e = s.indexOf(QStringLiteral("};"), start);
        // A driver item that closes the text ("...;Driver={x}") is read too.
        if (e < 0 && s.trimmed().endsWith(QLatin1Char('}'))) e = s.lastIndexOf(QLatin1Char('}'));
        if (e >= start) driver = s.mid(start, e - start);
    }
    if (driver.isEmpty()) {
        const QString id = GetConStrValue(s, QStringLiteral("DriverId="));
        if (id == QLatin1String("533") || id == QLatin1String("277"))
            driver = QStringLiteral("Microsoft dBase Driver (*.dbf)");
        else if (id == QLatin1String("26") || id == QLatin1String("538"))
            driver = QStringLiteral("Microsoft Paradox Driver (*.db )");
        else if (id == QLatin1String("790"))
            driver = QStringLiteral("Microsoft Excel Driver (*.xls)");
        else if (id == QLatin1String("281"))
            driver = QStringLiteral("Microsoft Access Driver (*.mdb)");
    }
    if (driver.isEmpty()) {
        const QString lower = s.toLower();
        if (lower.contains(QLatin1String("jet"))) {
            QStringList formats;
            GetJetISAMFormats(formats);
            for (const QString& name : formats) {
                const QString n = name.toLower();
                const qsizetype q = lower.indexOf(n);
                if (q < 0 || n.isEmpty()) continue;
                const qsizetype after = q + n.size();
                const bool semicolonBefore = q > 0 && lower[q - 1] == QLatin1Char(';');
                const bool semicolonAfter = after < lower.size() - 1 && lower[after] == QLatin1Char(';');
                if (semicolonBefore || semicolonAfter) {
                    driver = name;
                    break;
                }
            }
        }
    }
    return driver;
}

QString GetConStrDriverDescription(const QString& conStr)
{
    const QString s = ResolveUDLConStr(conStr);
    QString description;
    const QString dsn = GetConStrValue(s, QStringLiteral("DSN="));
    if (!dsn.isEmpty()) description = GetDSNDriver(dsn);
    if (description.isEmpty()) description = GetConStrDriver(s);
    return description;
}

QString ExtractUserID(const QString& conStr)
{
    QString user = GetConStrParam(conStr, QStringLiteral("USER ID="));
    if (user.isEmpty()) user = GetConStrParam(conStr, QStringLiteral("UID="));
    return Unbraced(user);
}

QString GetConStrUserID(const QString& conStr)
{
    return ExtractUserID(ResolveUDLConStr(conStr));
}

QString ExtractPassword(const QString& conStr)
{
    QString password = GetConStrParam(conStr, QStringLiteral("PASSWORD="));
    if (password.isEmpty()) password = GetConStrParam(conStr, QStringLiteral("PWD="));
    return Unbraced(password);
}

QString GetConStrPassword(const QString& conStr)
{
    return ExtractPassword(ResolveUDLConStr(conStr));
}

QString SetConStrUserPassword(const QString& conStr, const QString& user, const QString& password,
                              bool setPassword, bool setUser)
{
    QString result = conStr;
    if (result.isEmpty()) return result;

    // The key style follows what the string already uses; any "PASSWORD="
    // (a Jet database password too) marks the OLE DB style.
    const QString upper = conStr.toUpper();
    const bool oleDbStyle = upper.contains(QLatin1String("USER ID=")) || upper.contains(QLatin1String("PASSWORD="));
    const QString userKey = oleDbStyle ? QStringLiteral("USER ID=") : QStringLiteral("UID=");
    const QString passwordKey = oleDbStyle ? QStringLiteral("PASSWORD=") : QStringLiteral("PWD=");

    const QChar quote = QLatin1Char('"');
    const QChar semi = QLatin1Char(';');
    if (!result.endsWith(semi) && !result.endsWith(quote)) result += semi;

    // A value holding ";", "=", a brace or a double quote is written braced
    // ("{p;q}}}" for p;q}), as ODBC drivers read it.
    auto step = [&](const QString& key, const QString& plain) {
        const QString value = Braced(plain);
        const qsizetype p = FindKey(result, key);
        if (p >= 0) {
            const qsizetype start = p + key.size();
            result.remove(start, ValueLength(result, start));
            if (!value.isEmpty()) result.insert(start, value);
            return;
        }
        if (value.isEmpty()) return;
        const QString item = key + value + semi;
        if (!result.endsWith(quote)) {
            result += item;
        } else {
            result.chop(1);
            if (!result.endsWith(semi)) result += semi;
            result += item;
            result += quote;
        }
    };
    if (setUser) step(userKey, user);
    if (setPassword) step(passwordKey, password);
    return result;
}

QString GetJetVersion()
{
    if (!machreg::KeyExists(kJetKey)) return {};
    QStringList versions = machreg::SubKeys(kJetKey);
    if (versions.isEmpty()) return {};
    std::sort(versions.begin(), versions.end(), CaseInsensitiveLess);
    return versions.last();
}

void GetJetISAMFormats(QStringList& list)
{
    const QString version = GetJetVersion();
    if (version.isEmpty()) return;
    list += machreg::SubKeys(kJetKey + QLatin1Char('\\') + version + QStringLiteral("\\ISAM formats"));
}

QString GetJetISAMName(const QString& keyword)
{
    QStringList formats;
    GetJetISAMFormats(formats);
    for (const QString& f : formats)
        if (QString::compare(f, keyword, Qt::CaseInsensitive) == 0) return f;
    const QString k = keyword.toLower();
    QStringList candidates;
    for (const QString& f : formats) {
        const QString lower = f.toLower();
        if (!lower.startsWith(k)) continue;
        if (lower.size() == k.size() || lower[k.size()] == QLatin1Char(' ')) candidates << f;
    }
    if (candidates.isEmpty()) return {};
    std::sort(candidates.begin(), candidates.end(), CaseInsensitiveLess);
    return candidates.last();
}

QString FindODBCDriverByKeywords(const QStringList& keywords)
{
    for (const QString& driver : InstalledODBCDrivers()) {
        const QString upper = driver.toUpper();
        bool all = true;
        for (const QString& k : keywords) {
            if (!upper.contains(k.toUpper())) {
                all = false;
                break;
            }
        }
        if (all) return driver;
    }
    return {};
}

bool ADOTableExists(TADOConnection& connection, const QString& tableName)
{
    TWaitCursor wait;
    QStringList names;
    connection.GetTableNames(names, true);
    const QString wanted = tableName.toLower();
    for (const QString& n : names)
        if (n.toLower().localeAwareCompare(wanted) == 0) return true;
    return false;
}

namespace {

// A file's or folder's name as the value of a connection string's item, so
// that ";", "=", quotes and braces in it stay part of it: an ODBC value in
// braces ("}}" for a brace inside), an OLE DB value in double quotes (a quote
// inside doubled), each only when it needs them.
QString OdbcNameValue(const QString& v)
{
    bool braced = !v.isEmpty() && (v.front().isSpace() || v.back().isSpace());
    for (const QChar c : v)
        braced = braced || c == QLatin1Char(';') || c == QLatin1Char('=') || c == QLatin1Char('{') ||
                 c == QLatin1Char('}');
    if (!braced) return v;
    return QLatin1Char('{') + QString(v).replace(QStringLiteral("}"), QStringLiteral("}}")) + QLatin1Char('}');
}

QString OleDbNameValue(const QString& v)
{
    const bool quoted = v.contains(QLatin1Char(';')) || v.contains(QLatin1Char('"')) || v.contains(QLatin1Char('\'')) ||
                        v.contains(QLatin1Char('=')) || (!v.isEmpty() && (v.front().isSpace() || v.back().isSpace()));
    if (!quoted) return v;
    return QLatin1Char('"') + QString(v).replace(QStringLiteral("\""), QStringLiteral("\"\"")) + QLatin1Char('"');
}

}  // namespace

void FileNameToConString(const QString& fileName, QString& driver, QString& userID, QString& conStr,
                         QString& password)
{
    conStr.clear();
    const QString ext = FileExt(fileName);
    const QString dir = FileDir(fileName);
    const bool isam = driver == QLatin1String("ISAM");
    auto jet = [] { return QStringLiteral("Provider=Microsoft.Jet.OLEDB.") + GetJetVersion(); };
    auto odbc = [](const QString& d) { return QStringLiteral("Driver={") + d + QStringLiteral("};"); };
    auto orDefault = [](QString found, const QString& fallback) { return found.isEmpty() ? fallback : found; };
    const bool textFile = ext == QLatin1String(".txt") || ext == QLatin1String(".csv") ||
                          ext == QLatin1String(".asc") || ext == QLatin1String(".tab");

    if (ext == QLatin1String(".udl")) {
        conStr = ResolveUDLConStr(QStringLiteral("File Name=") + OleDbNameValue(fileName) + QLatin1Char(';'));
        driver = GetConStrDriver(conStr);
        if (userID.isEmpty()) userID = GetConStrUserID(conStr);
        if (password.isEmpty()) password = GetConStrPassword(conStr);
    } else if (ext == QLatin1String(".gdb") || ext == QLatin1String(".ib") || ext == QLatin1String(".fdb")) {
        // An installed ODBC driver for InterBase, else the program's own
        // Firebird engine, which the ADO facade routes this name to.
        driver = FindInstalledODBCDriver(QStringLiteral("Interbase"));
        if (driver.isEmpty()) driver = dbengine::FirebirdDriverName();
        QString server = QStringLiteral("localhost");
        QString path = fileName;
        if (fileName.startsWith(QLatin1String("//")) && fileName.size() > 2 && fileName[2] != QLatin1Char('/')) {
            // //server/path on this platform -> server, "/path"
            const QString rest = fileName.mid(2);
            const qsizetype slash = rest.indexOf(QLatin1Char('/'));
            server = slash < 0 ? rest : rest.left(slash);
            path = slash < 0 ? QString() : rest.mid(slash);
        } else if (fileName.startsWith(QLatin1String("\\\\"))) {
            // \\server\share\rest -> server, "share:\rest"
            const QString unc = fileName.mid(2);
            const qsizetype s1 = unc.indexOf(QLatin1Char('\\'));
            server = s1 < 0 ? unc : unc.left(s1);
            const QString afterServer = s1 < 0 ? QString() : unc.mid(s1 + 1);
            const qsizetype s2 = afterServer.indexOf(QLatin1Char('\\'));
            const QString share = s2 < 0 ? afterServer : afterServer.left(s2);
            const QString rest = s2 < 0 ? QString() : afterServer.mid(s2 + 1);
            path = share + QStringLiteral(":\\") + rest;
        }
        conStr = odbc(driver) + QStringLiteral("Server=") + server + QStringLiteral(";Database=") +
                 OdbcNameValue(server + QLatin1Char(':') + path) + QLatin1Char(';');
    } else if (isam && (ext == QLatin1String(".db") || ext == QLatin1String(".dbf") || textFile)) {
        const QString keyword = ext == QLatin1String(".dbf")  ? QStringLiteral("dBase")
                                : ext == QLatin1String(".db") ? QStringLiteral("Paradox")
                                                              : QStringLiteral("Text");
        driver = GetJetISAMName(keyword);
        if (!driver.isEmpty()) {
            conStr = jet() + QLatin1Char(';') + driver + QStringLiteral(";DATABASE=") + OleDbNameValue(dir) + QLatin1Char(';');
            if (textFile) conStr += QStringLiteral("Extensions=asc,csv,tab,txt;");
        }
    } else if (ext == QLatin1String(".dbf")) {
        driver = orDefault(FindODBCDriverByKeywords({QStringLiteral("dBase"), QStringLiteral(".dbf")}),
                           QStringLiteral("Microsoft dBase Driver (*.dbf)"));
        conStr = odbc(driver) + QStringLiteral("DriverId=277;DefaultDir=") + OdbcNameValue(dir) + QLatin1Char(';');
    } else if (ext == QLatin1String(".db")) {
        driver = orDefault(FindODBCDriverByKeywords({QStringLiteral("Paradox"), QStringLiteral(".db")}),
                           QStringLiteral("Microsoft Paradox Driver (*.db )"));
        conStr = odbc(driver) + QStringLiteral("DriverId=26;DefaultDir=") + OdbcNameValue(dir) + QLatin1Char(';');
    } else if (textFile) {
        driver = FindODBCDriverByKeywords({QStringLiteral("text"), QStringLiteral("txt")});
        if (driver.isEmpty()) driver = FindODBCDriverByKeywords({QStringLiteral(" text")});
        if (driver.isEmpty()) driver = QStringLiteral("Microsoft Text Driver (*.txt; *.csv)");
        conStr = odbc(driver) + QStringLiteral("DefaultDir=") + OdbcNameValue(dir) + QLatin1Char(';');
    } else if (ext == QLatin1String(".xml")) {
        driver = FindODBCDriverByKeywords({QStringLiteral("XML")});
        if (!driver.isEmpty()) conStr = odbc(driver) + QStringLiteral("DefaultDir=") + OdbcNameValue(dir) + QLatin1Char(';');
    } else if (ext == QLatin1String(".xls") && isam) {
        driver = GetJetISAMName(QStringLiteral("Excel"));
        if (!driver.isEmpty())
            conStr = jet() + QLatin1Char(';') + driver + QStringLiteral(";DATABASE=") + OleDbNameValue(fileName) + QLatin1Char(';');
    } else if (ext == QLatin1String(".xls")) {
        driver = orDefault(FindODBCDriverByKeywords({QStringLiteral("excel"), QStringLiteral("xls")}),
                           QStringLiteral("Microsoft Excel Driver (*.xls)"));
        conStr = odbc(driver) + QStringLiteral("DriverId=790;DBQ=") + OdbcNameValue(fileName) +
                 QStringLiteral(";DefaultDir=") + OdbcNameValue(FilePath(fileName)) + QLatin1Char(';');
    } else if (ext == QLatin1String(".dbc")) {
        driver = FindODBCDriverByKeywords({QStringLiteral("foxpro"), QStringLiteral("visual")});
        if (driver.isEmpty()) driver = FindODBCDriverByKeywords({QStringLiteral("foxpro"), QStringLiteral("dbc")});
        if (driver.isEmpty()) driver = QStringLiteral("Microsoft Visual FoxPro Driver");
        conStr = odbc(driver) + QStringLiteral("SourceType=DBC;SourceDB=") + OdbcNameValue(fileName) + QLatin1Char(';');
    } else if (ext == QLatin1String(".mdb")) {
        driver = orDefault(FindODBCDriverByKeywords({QStringLiteral("access"), QStringLiteral("mdb")}),
                           QStringLiteral("Microsoft Access Driver (*.mdb)"));
        conStr = odbc(driver) + QStringLiteral("DBQ=") + OdbcNameValue(fileName) + QLatin1Char(';');
    } else if (ext == QLatin1String(".htm") || ext == QLatin1String(".html")) {
        driver = QStringLiteral("HTML Import");
        conStr = jet() + QStringLiteral(";HTML Import;DATABASE=") + fileName + QStringLiteral(";\"");
    }
}
