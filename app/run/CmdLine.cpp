// Command-line switches: parsing a start's arguments into a batch-run
// request, and writing the current settings back as a command line.
#include "CmdLine.h"

#include "Params.h"
#include "Paths.h"
#include "SafeFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// One row of the switch table. A flag matches the whole argument; a value
// switch matches its name up to and including "=" and takes the rest.
struct TSwitchRow {
    const char* name;  // lower-case, with "/" and, for values, "="
    QString TCmdLineOptions::*value;
    bool TCmdLineOptions::*flag;
};

using O = TCmdLineOptions;

// The order matters: the first matching row takes an argument.
const TSwitchRow kSwitches[] = {
    {"/separateoutput", nullptr, &O::SeparateOutput},
    {"/loginprompt", nullptr, &O::LoginPrompt},
    {"/minimize", nullptr, &O::Minimize},
    {"/closewhendone", nullptr, &O::CloseWhenDone},
    {"/opendestination", nullptr, &O::OpenDestination},
    {"/usetemptable", nullptr, &O::UseTempTable},
    {"/sqlfile=", &O::SQLFile, nullptr},
    {"/bdelangdriver=", &O::BDELangDriver, nullptr},
    {"/sql=", &O::SQL, nullptr},
    {"/destfilename=", &O::DestFileName, nullptr},
    {"/logfilename=", &O::LogFileName, nullptr},
    {"/xmlencoding=", &O::XMLEncoding, nullptr},
    {"/htmlencoding=", &O::HTMLEncoding, nullptr},
    {"/dbfcodepage=", &O::DBFCodePage, nullptr},
    {"/destformat=", &O::DestFormat, nullptr},
    {"/pathdbdescription=", &O::PathDBDescription, nullptr},
    {"/pathdbfile=", &O::PathDBFile, nullptr},
    {"/pathdbtable=", &O::PathDBTable, nullptr},
    {"/pathdbconstring=", &O::PathDBConString, nullptr},
    {"/pathdbusername=", &O::PathDBUserName, nullptr},
    {"/pathdbpassword=", &O::PathDBPassword, nullptr},
    {"/pathdbnumfieldname=", &O::PathDBNumFieldName, nullptr},
    {"/pathdbnamefieldname=", &O::PathDBNameFieldName, nullptr},
    {"/pathdbipaddressfieldname=", &O::PathDBIPAddressFieldName, nullptr},
    {"/pathdbdirfieldname=", &O::PathDBDirFieldName, nullptr},
    {"/pathdbfilenamefieldname=", &O::PathDBFileNameFieldName, nullptr},
    {"/pathdbbdealiasfieldname=", &O::PathDBBDEAliasFieldName, nullptr},
    {"/pathdbodbcdsnfieldname=", &O::PathDBODBCDSNFieldName, nullptr},
    {"/pathdbadoconstringfieldname=", &O::PathDBADOConStringFieldName, nullptr},
    {"/pathdbusernamefieldname=", &O::PathDBUserNameFieldName, nullptr},
    {"/pathdbpasswordfieldname=", &O::PathDBPasswordFieldName, nullptr},
    {"/pathdbdriverfieldname=", &O::PathDBDriverFieldName, nullptr},
    {"/pathdbconmethod=", &O::PathDBConMethod, nullptr},
    {"/pathdbconmethodall=", &O::PathDBConMethodAll, nullptr},
};

const QString kQueryParam = QStringLiteral("queryparam_");
const QString kQueryMacro = QStringLiteral("querymacro_");
const QString kUsePasswords = QStringLiteral("/usepasswords=");

// The name of a "/" argument: the text after "/" up to the first "=",
// lower-cased ("/SQL=x" gives "sql").
QString SwitchName(const QString& arg)
{
    const int eq = arg.indexOf(QLatin1Char('='));
    return (eq < 0 ? arg.mid(1) : arg.mid(1, eq - 1)).toLower();
}

bool IsValueSwitchName(const QString& name)
{
    const QString withSlash = QLatin1Char('/') + name + QLatin1Char('=');
    if (withSlash == kUsePasswords) return true;
    for (const TSwitchRow& row : kSwitches)
        if (row.value && withSlash == QLatin1String(row.name)) return true;
    return false;
}

bool IsFlagName(const QString& name)
{
    const QString withSlash = QLatin1Char('/') + name;
    for (const TSwitchRow& row : kSwitches)
        if (row.flag && withSlash == QLatin1String(row.name)) return true;
    return false;
}

bool IsQueryValueName(const QString& name)
{
    return name.startsWith(kQueryParam) || name.startsWith(kQueryMacro);
}

// A "/" argument is a switch only when it names one of ours; anything else
// beginning with "/" is an absolute file path.
bool IsSwitch(const QString& arg)
{
    if (!arg.startsWith(QLatin1Char('/'))) return false;
    const QString name = SwitchName(arg);
    return IsValueSwitchName(name) || IsFlagName(name) || IsQueryValueName(name);
}

// "-queryparam_...", "-querymacro_..." and "-minimize" are read by the
// parameter code and the start-up; they never belong to a file name.
bool IsDashSwitch(const QString& arg)
{
    if (!arg.startsWith(QLatin1Char('-'))) return false;
    const QString name = SwitchName(arg);
    return IsQueryValueName(name) || arg.toLower() == QLatin1String("-minimize");
}

// Whether a query parameter switch's value reads "[type][value]" with a type
// of the parameter dialog's list.
bool IsParamValueForm(const QString& value)
{
    static const QRegularExpression form(QStringLiteral("^\\[([A-Za-z]+)\\]\\[.*\\]$"),
                                         QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = form.match(value);
    if (!m.hasMatch()) return false;
    int count = 0;
    const TParamTypeInfo* types = ParamTypes(&count);
    for (int i = 0; i < count; ++i)
        if (m.captured(1).toLower() == QLatin1String(types[i].SwitchName)) return true;
    return false;
}

// Adds "name=value" of a query parameter or macro switch to its list; a
// switch not in the form its reader takes is said.
void AddQueryValue(TCmdLineRequest& r, const QString& arg)
{
    TCmdLineOptions& o = r.Options;
    const int eq = arg.indexOf(QLatin1Char('='));
    const QString name = eq < 0 ? arg.mid(1) : arg.mid(1, eq - 1);
    const QString value = eq < 0 ? QString() : arg.mid(eq + 1);
    const QString lower = name.toLower();
    if (lower.startsWith(kQueryParam)) {
        if (name.size() == kQueryParam.size() || !IsParamValueForm(value))
            r.Warnings.append(QStringLiteral("A query parameter is given as /queryparam_NAME=[type][value], the type "
                                             "one of boolean, currency, date, datetime, float, integer, smallint, "
                                             "string, time, word: %1")
                                  .arg(arg));
        o.QueryParams.append({name.mid(kQueryParam.size()), value});
    } else if (lower.startsWith(kQueryMacro)) {
        const QString v = value.trimmed();
        if (name.size() == kQueryMacro.size() || v.size() < 2 || !v.startsWith(QLatin1Char('[')) ||
            !v.endsWith(QLatin1Char(']')))
            r.Warnings.append(QStringLiteral("A query macro is given as /querymacro_NAME=[value]: %1").arg(arg));
        o.QueryMacros.append({name.mid(kQueryMacro.size()), value});
    }
}

QString ConMethod(const QString& value)
{
    return value.toUpper() == QLatin1String("BDE") ? QStringLiteral("BDE") : QStringLiteral("ADO");
}

// A longer text becomes its first maximum - 3 characters and "...".
QString Shorten(const QString& text, int maximum)
{
    if (text.size() <= maximum) return text;
    return text.left(maximum - 3) + QStringLiteral("...");
}

// Characters a POSIX shell takes literally outside quotes.
bool IsShellSafe(QChar c)
{
    if (c.isLetterOrNumber() && c.unicode() < 128) return true;
    return QStringLiteral("/=._,:@%+-").contains(c);
}

// Whether a value may hold a password item ("pwd=" or "password=" in any
// case, as the pattern that hides it reads case): one without either word
// needs no look for it.
bool MayNamePassword(QStringView value)
{
    return value.contains(QLatin1String("pwd"), Qt::CaseInsensitive) ||
           value.contains(QLatin1String("password"), Qt::CaseInsensitive);
}

}  // namespace

bool IsKnownFormatText(const QString& text)
{
    static const char* const known[] = {"xls", "htm", "html", "rtf", "dbf", "txt", "csv", "xml",
                                        "0",   "1",   "2",    "3",   "4",   "5",   "6"};
    const QString t = text.trimmed().toLower();
    for (const char* k : known)
        if (t == QLatin1String(k)) return true;
    return false;
}

QString CommandLineForLog(const QStringList& arguments)
{
    static const QRegularExpression conPassword(QStringLiteral("((?:^|[;\"])\\s*(?:pwd|password)\\s*=)[^;]*"),
                                                QRegularExpression::CaseInsensitiveOption);
    QStringList parts{QStringLiteral("sarn")};
    for (QString arg : arguments) {
        const QString lower = arg.toLower();
        const int eq = arg.indexOf(QLatin1Char('='));
        if (lower.startsWith(QLatin1String("/pathdbpassword=")) || lower.startsWith(QLatin1String("/usepasswords=")))
            arg = arg.left(eq + 1) + QStringLiteral("***");
        else if (eq > 0 && lower.startsWith(QLatin1Char('/')) && MayNamePassword(QStringView(arg).mid(eq + 1)))
            arg = arg.left(eq + 1) + QString(arg.mid(eq + 1)).replace(conPassword, QStringLiteral("\\1***"));
        parts << ShellQuote(arg);
    }
    return parts.join(QLatin1Char(' '));
}

TOutputFormat FormatIndexFromText(const QString& text)
{
    // Blanks are dropped as IsKnownFormatText drops them, so a value taken
    // as known is never read as another format.
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("htm") || t == QLatin1String("html") || t == QLatin1String("1")) return ofHTML;
    if (t == QLatin1String("rtf") || t == QLatin1String("2")) return ofRTF;
    if (t == QLatin1String("dbf") || t == QLatin1String("3")) return ofDBF;
    if (t == QLatin1String("txt") || t == QLatin1String("4")) return ofTXT;
    if (t == QLatin1String("csv") || t == QLatin1String("5")) return ofCSV;
    if (t == QLatin1String("xml") || t == QLatin1String("6")) return ofXML;
    return ofXLS;
}

TOutputFormat FormatIndexFromFileName(const QString& fileName)
{
    // The extension is what follows the last "." of the last path element.
    const QString name = QString(fileName).replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString base = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return ofXLS;
    const QString ext = base.mid(dot).toLower();
    if (ext == QLatin1String(".htm") || ext == QLatin1String(".html")) return ofHTML;
    if (ext == QLatin1String(".rtf")) return ofRTF;
    if (ext == QLatin1String(".dbf")) return ofDBF;
    if (ext == QLatin1String(".txt")) return ofTXT;
    if (ext == QLatin1String(".csv")) return ofCSV;
    if (ext == QLatin1String(".xml")) return ofXML;
    return ofXLS;
}

QString FormatName(TOutputFormat formatIndex)
{
    static const char* const names[] = {"XLS", "HTM", "RTF", "DBF", "TXT", "CSV", "XML"};
    return QLatin1String(formatIndex >= 0 && formatIndex <= 6 ? names[formatIndex] : names[0]);
}

QString NameWithFormatExtension(const QString& fileName, TOutputFormat formatIndex)
{
    // Blanks around a name typed in the box or quoted on a command line are
    // never part of it: "ex.csv " is ex.csv, not "ex.csv .csv".
    const QString name = fileName.trimmed();
    if (name.isEmpty()) return name;
    // A device or a pipe (/dev/null) is written as named, never beside it;
    // so is a stream of the process (/dev/stdout) redirected to a file.
    const QFileInfo existing(paths::NormalizePath(name));
    if (existing.exists() && !existing.isDir() &&
        (!existing.isFile() || safefile::ProcessStreamOf(existing.absoluteFilePath()) >= 0))
        return name;
    const QString lower = name.toLower();
    if (formatIndex == ofHTML && (lower.endsWith(QLatin1String(".htm")) || lower.endsWith(QLatin1String(".html"))))
        return name;
    const QString ext = QLatin1Char('.') + FormatName(formatIndex).toLower();
    return lower.endsWith(ext) ? name : name + ext;
}

bool OutputNameIsFolder(const QString& fileName)
{
    const QString name = fileName.trimmed();
    if (name.isEmpty()) return false;
    return name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\')) ||
           QFileInfo(paths::NormalizePath(name)).isDir();
}

TCmdLineRequest ParseCommandLine(const QStringList& arguments)
{
    TCmdLineRequest r;
    r.Arguments = arguments;
    TCmdLineOptions& o = r.Options;
    // Engines are read from the switch as given; empty means "not yet given".
    o.PathDBConMethod.clear();
    o.PathDBConMethodAll.clear();
    QStringList plain;

    for (const QString& given : arguments) {
        if (!IsSwitch(given)) {
            if (!IsDashSwitch(given)) plain.append(given);
            else if (IsQueryValueName(SwitchName(given))) AddQueryValue(r, given);
            continue;
        }
        r.SwitchSeen = true;
        const int eq = given.indexOf(QLatin1Char('='));
        // The name (with "=") is read without regard to case, the value as typed.
        const QString arg = eq >= 2 ? given.left(eq + 1).toLower() + given.mid(eq + 1) : given.toLower();
        const QString name = SwitchName(given);

        if (IsQueryValueName(name)) {
            AddQueryValue(r, given);
            continue;
        }
        if (arg.startsWith(kUsePasswords)) {
            // Every occurrence counts; "a;;b" gives a and b.
            const QStringList pieces = arg.mid(kUsePasswords.size()).split(QLatin1Char(';'), Qt::SkipEmptyParts);
            o.UsePasswords.append(pieces);
            continue;
        }
        bool taken = false;
        for (const TSwitchRow& row : kSwitches) {
            const QLatin1String rowName(row.name);
            if (row.flag) {
                if (arg == rowName && !(o.*row.flag)) {
                    o.*row.flag = true;
                    taken = true;
                    break;
                }
            } else if (arg.startsWith(rowName) && (o.*row.value).isEmpty()) {
                // A switch given twice keeps its first non-empty value.
                o.*row.value = arg.mid(rowName.size());
                taken = true;
                break;
            }
        }
        if (taken) continue;
        if (eq < 0 && IsValueSwitchName(name))
            r.Warnings.append(QStringLiteral("Switch needs a value: %1=...").arg(given));
        else if (eq >= 0 && IsFlagName(name))
            r.Warnings.append(QStringLiteral("Switch takes no value: %1").arg(given));
    }

    o.PathDBConMethod = ConMethod(o.PathDBConMethod);
    o.PathDBConMethodAll = ConMethod(o.PathDBConMethodAll);

    // Read from the name as the run takes it: "ex.csv " is a CSV name.
    r.FormatIndex = o.DestFormat.isEmpty() ? FormatIndexFromFileName(o.DestFileName.trimmed())
                                           : FormatIndexFromText(o.DestFormat);
    // The run writes its own format, so the name must carry that format's
    // extension whatever format the window was last set to; the engine
    // applies the same rule again to whatever the box holds.
    r.DestFileName = NameWithFormatExtension(o.DestFileName, r.FormatIndex);
    r.PathDBDescription = o.PathDBDescription;
    if (!o.PathDBFile.isEmpty() && r.PathDBDescription.isEmpty())
        r.PathDBDescription = QStringLiteral("Command line");
    r.AddDBNum = !o.PathDBNumFieldName.isEmpty();
    r.AddDBName = !o.PathDBNameFieldName.isEmpty();

    if (r.SwitchSeen) {
        for (const QString& p : plain)
            r.Warnings.append(QStringLiteral("Argument ignored: %1").arg(p));
    } else {
        // "my" "query.sql" names the file "my query.sql".
        r.FileToOpen = plain.join(QLatin1Char(' '));
    }
    return r;
}

bool StartMinimized(const QStringList& arguments)
{
    if (arguments.size() < 2) return false;
    for (const QString& a : arguments) {
        const QString lower = a.toLower();
        if ((lower.startsWith(QLatin1Char('/')) || lower.startsWith(QLatin1Char('-')))
            && lower.mid(1) == QLatin1String("minimize"))
            return true;
    }
    return false;
}

QString ShellQuote(const QString& argument)
{
    if (argument.isEmpty()) return QStringLiteral("''");
    bool safe = true;
    bool doubleOk = true;
    for (QChar c : argument) {
        if (!IsShellSafe(c)) safe = false;
        // Inside double quotes the shell still reads these (and an
        // interactive shell "!"); single quotes take them literally.
        if (QStringLiteral("\"$`\\!").contains(c)) doubleOk = false;
    }
    if (safe) return argument;
    if (doubleOk) return QLatin1Char('"') + argument + QLatin1Char('"');
    QString quoted = argument;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString GenerateCommandLine(const TCmdLineOptions& o, TOutputFormat formatIndex, const QString& outputFolder)
{
    QString line;
    auto addArg = [&line](const QString& arg) { line += ShellQuote(arg) + QLatin1Char(' '); };
    // A piece only when its value is not empty.
    auto addSwitch = [&addArg](const char* name, const QString& value) {
        if (!value.isEmpty()) addArg(QLatin1Char('/') + QLatin1String(name) + QLatin1Char('=') + value);
    };

    const QString sql = o.SQL.trimmed();
    if (!sql.isEmpty()) {
        QString oneLine = sql;
        oneLine.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        addArg(QStringLiteral("/SQL=") + Shorten(oneLine, 50));
    } else {
        line += QStringLiteral("\"/SQLFile=...\" ");
    }

    if (o.SeparateOutput) line += QStringLiteral("/SeparateOutput ");
    if (o.LoginPrompt) line += QStringLiteral("/LoginPrompt ");
    if (o.OpenDestination) line += QStringLiteral("/OpenDestination ");
    if (o.UseTempTable) line += QStringLiteral("/UseTemptable ");

    QString name = o.DestFileName.trimmed();
    if (!name.isEmpty()) {
        const QString folder = outputFolder.trimmed();
        const QString normalized = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (!folder.isEmpty() && !QDir::isAbsolutePath(normalized))
            name = QDir::toNativeSeparators(
                QDir(QString(folder).replace(QLatin1Char('\\'), QLatin1Char('/'))).filePath(normalized));
        addSwitch("DestFileName", name);
    }

    // The format is the one chosen, not the one the output name suggests.
    const TOutputFormat format = OutputFormatOf(formatIndex);
    addSwitch("DestFormat", FormatName(format));
    if (format == ofDBF) addSwitch("DBFCodePage", o.DBFCodePage.trimmed());
    if (format == ofXML) addSwitch("XMLEncoding", o.XMLEncoding.trimmed());
    if (format == ofHTML) addSwitch("HTMLEncoding", o.HTMLEncoding.trimmed());

    addSwitch("PathDBFile", o.PathDBFile);
    addSwitch("PathDBTable", o.PathDBTable);
    addSwitch("PathDBConString", o.PathDBConString);
    addSwitch("PathDBUserName", o.PathDBUserName);
    addSwitch("PathDBPassword", o.PathDBPassword);
    addSwitch("PathDBNumFieldName", o.PathDBNumFieldName);
    addSwitch("PathDBNameFieldName", o.PathDBNameFieldName);
    addSwitch("PathDBIPAddressFieldName", o.PathDBIPAddressFieldName);
    addSwitch("PathDBDirFieldName", o.PathDBDirFieldName);
    addSwitch("PathDBFileNameFieldName", o.PathDBFileNameFieldName);
    addSwitch("PathDBBDEAliasFieldName", o.PathDBBDEAliasFieldName);
    addSwitch("PathDBODBCDSNFieldName", o.PathDBODBCDSNFieldName);
    addSwitch("PathDBADOConStringFieldName", o.PathDBADOConStringFieldName);
    addSwitch("PathDBUserNameFieldName", o.PathDBUserNameFieldName);
    addSwitch("PathDBPasswordFieldName", o.PathDBPasswordFieldName);
    addSwitch("PathDBDriverFieldName", o.PathDBDriverFieldName);

    for (const auto& [n, v] : o.QueryParams) addArg(QStringLiteral("/queryparam_") + n + QLatin1Char('=') + v);
    for (const auto& [n, v] : o.QueryMacros) addArg(QStringLiteral("/querymacro_") + n + QLatin1Char('=') + v);

    line += QStringLiteral("/PathDBConMethod=") + ConMethod(o.PathDBConMethod);
    line += QStringLiteral(" /PathDBConMethodAll=") + ConMethod(o.PathDBConMethodAll);
    return line;
}
