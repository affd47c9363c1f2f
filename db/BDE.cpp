// The BDE facade: the session with its alias file, the database objects and
// the query and table data sets over the desktop-table and ODBC engines.
#include "BDE.h"

#include "DeskTable.h"
#include "dbf/ParadoxTable.h"
#include "EngineDataSet.h"
#include "OdbcApi.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>

namespace {

// Every error raised in this file goes through here as an EDBEngineError, so callers catch one
// type. Being [[noreturn]] lets functions such as GetAliasDriverName end on a Fail call with no
// return after it.
[[noreturn]] void Fail(const QString& message) { throw EDBEngineError(message); }

// Paths quoted in error messages are shown with the platform's own separators.
QString Native(const QString& path) { return QDir::toNativeSeparators(path); }

// "NAME=value" lists: names compared without regard to case.
int ParamIndex(const QStringList& params, const QString& name)
{
    // Only the text before the first '=' is compared, trimmed and without regard to case, so "path
    // = /x" is found under "PATH". A line with no '=' is compared whole. The first matching line
    // wins.
    for (int i = 0; i < params.size(); ++i)
        if (params[i].section(QLatin1Char('='), 0, 0).trimmed().compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

QString ParamValue(const QStringList& params, const QString& name)
{
    int i = ParamIndex(params, name);
    // The value is everything after the first '=', untrimmed, so callers trim it. For example
    // "PASSWORD=a=b" gives "a=b". A name that is absent gives a null QString.
    return i < 0 ? QString() : params[i].mid(params[i].indexOf(QLatin1Char('=')) + 1);
}

void SetParam(QStringList& params, const QString& line)
{
    // An existing line of the same name is replaced in place, which keeps the list's order;
    // otherwise the line is appended. Open uses this to lay the database's own params over an
    // alias's.
    const QString name = line.section(QLatin1Char('='), 0, 0).trimmed();
    int i = ParamIndex(params, name);
    if (i < 0)
        params << line;
    else
        params[i] = line;
}

// An ODBC connection-string value, braced when it needs it.
QString OdbcValue(const QString& v)
{
    // A value is braced when it holds ';', '=', a brace, or blanks at either end, and each '}'
    // inside is doubled. For example "a}b;" becomes "{a}}b;}", while "sa" stays as it is.
    if (v.contains(QLatin1Char(';')) || v.contains(QLatin1Char('=')) || v.contains(QLatin1Char('{')) ||
        v.contains(QLatin1Char('}')) || v != v.trimmed())
        return QLatin1Char('{') + QString(v).replace(QLatin1Char('}'), QStringLiteral("}}")) + QLatin1Char('}');
    return v;
}

// The data sources the driver manager lists (none when it cannot be loaded).
QStringList OdbcDataSourceNames() { return dbengine::OdbcNames(dbengine::TOdbcList::DataSources); }

bool ContainsName(const QStringList& names, const QString& name)
{
    return names.contains(name, Qt::CaseInsensitive);
}

// Starts true and is changed only by bde::SetEngineInstalled; EngineLibraryPath reads it.
bool g_engineInstalled = true;

bool SimpleIdentifier(const QString& name)
{
    // A letter or underscore, then letters, digits or underscores. Quoted leaves names of this
    // shape bare.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(name).hasMatch();
}

// The SQL type of a field definition for CREATE TABLE (the desktop-table
// engine turns these into dBase fields; ODBC databases read them as written).
// `desk`: for a table in a folder, whose float fields (DOUBLE(24,15)) and
// decimals of up to 32 bytes keep every value.
QString SqlTypeOf(const TFieldDef& def, bool desk = false)
{
    switch (def.DataType()) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid:
        // A size of zero or less gives VARCHAR(255).
        return QStringLiteral("VARCHAR(%1)").arg(def.Size() > 0 ? def.Size() : 255);
    case ftSmallint: case ftWord: return QStringLiteral("SMALLINT");
    case ftInteger: case ftAutoInc: return QStringLiteral("INTEGER");
    case ftLargeint: return QStringLiteral("BIGINT");
    case ftFloat: return desk ? QStringLiteral("DOUBLE(24,15)") : QStringLiteral("FLOAT");
    case ftCurrency: return QStringLiteral("NUMERIC(19,4)");
    case ftBCD: case ftFMTBcd: {
        if (desk) {
            // The digits, a point and a sign.
            const int scale = std::clamp(def.Size(), 0, 30);
            // A given precision is raised to at least scale + 1 so the integer part keeps one
            // digit; with no precision, 30 digits are assumed.
            const int digits = def.Precision() > 0 ? std::max(def.Precision(), scale + 1) : 30;
            // The column width counts the digits, a point when there is a scale, and a sign,
            // capped at 32. Precision 10 and Size 2 give 10+1+1 = NUMERIC(12,2). Precision 0 and
            // Size 4 give 30+1+1 = NUMERIC(32,4). Precision 31 and Size 4 would give 33, so they
            // are capped to NUMERIC(32,4).
            return QStringLiteral("NUMERIC(%1,%2)").arg(std::min(digits + (scale > 0 ? 1 : 0) + 1, 32)).arg(scale);
        }
        // For ODBC tables the precision is at most 20, defaulting to 18, and the scale is clamped
        // below it. Precision 25 with Size 30 gives NUMERIC(20,19); precision 0 with Size 0 gives
        // NUMERIC(18,0).
        int precision = def.Precision() > 0 ? std::min(def.Precision(), 20) : 18;
        int scale = std::clamp(def.Size(), 0, std::max(precision - 1, 0));
        return QStringLiteral("NUMERIC(%1,%2)").arg(precision).arg(scale);
    }
    case ftBoolean: return QStringLiteral("BOOLEAN");
    case ftDate: return QStringLiteral("DATE");
    case ftTime: return QStringLiteral("TIME");
    case ftDateTime: case ftTimeStamp: return QStringLiteral("TIMESTAMP");
    case ftMemo: case ftFmtMemo: return QStringLiteral("TEXT");
    case ftBlob: case ftGraphic: case ftBytes: case ftVarBytes: case ftTypedBinary: case ftParadoxOle:
    case ftDBaseOle: return QStringLiteral("BLOB");
    // Types not listed above become VARCHAR(254).
    default:
        // Anything else is kept as its text.
        return QStringLiteral("VARCHAR(254)");
    }
}

// Text values for BDE parameters.
const dbengine::TParamBinding& BdeBinding()
{
    // Built once on first use. The boolean texts "true" and "false" are bound as "1" and "0", and
    // the lambda words the message for a parameter that has no value.
    static const dbengine::TParamBinding binding{
        {QStringLiteral("true"), QStringLiteral("1")},
        {QStringLiteral("false"), QStringLiteral("0")},
        false,
        [](const QString& name) { return QStringLiteral("No value for parameter '%1'").arg(name); }};
    return binding;
}

// The ".dbf" or ".db" file of a table in a folder ("" when there is none).
QString DbfFileOf(const QString& folder, const QString& base)
{
    // Both *.dbf and *.db files are listed. The base name is compared without regard to case, so
    // "Cust" finds "CUST.DBF", and the first match in the listing wins.
    const QDir dir(folder);
    for (const QString& e : dir.entryList({QStringLiteral("*.dbf"), QStringLiteral("*.db")}, QDir::Files))
        if (QFileInfo(e).completeBaseName().compare(base, Qt::CaseInsensitive) == 0) return dir.filePath(e);
    return QString();
}

}  // namespace

// ---------------------------------------------------------------- engine facts

namespace bde {

const std::vector<TLanguageDriver>& LanguageDrivers()
{
    // Built once on first use. Each entry pairs a language driver name with its description, which
    // GetLanguageDriverList shows as "NAME (description)".
    static const std::vector<TLanguageDriver> drivers = {
        {"DB437US0", "dBASE ENU cp437"},  {"DB850US0", "dBASE ENU cp850"},  {"DB437UK0", "dBASE ENG cp437"},
        {"DB850UK0", "dBASE ENG cp850"},  {"DB865DA0", "dBASE DAN cp865"},  {"DB437NL0", "dBASE NLD cp437"},
        {"DB850NL0", "dBASE NLD cp850"},  {"DB437FI0", "dBASE FIN cp437"},  {"DB437FR0", "dBASE FRA cp437"},
        {"DB850FR0", "dBASE FRA cp850"},  {"DB863CF1", "dBASE FRC cp863"},  {"DB850CF0", "dBASE FRC cp850"},
        {"DB437DE0", "dBASE DEU cp437"},  {"DB850DE0", "dBASE DEU cp850"},  {"DB437IT0", "dBASE ITA cp437"},
        {"DB850IT1", "dBASE ITA cp850"},  {"DB437ES1", "dBASE ESP cp437"},  {"DB850ES0", "dBASE ESP cp850"},
        {"DB437SV0", "dBASE SVE cp437"},  {"DB850SV1", "dBASE SVE cp850"},  {"DB865NO0", "dBASE NOR cp865"},
        {"DB852CZ0", "dBASE CSY cp852"},  {"DB867CZ0", "dBASE CSY cp867"},  {"DB852HDC", "dBASE HUN cp852"},
        {"DB852PO0", "dBASE PLK cp852"},  {"DB852SL0", "dBASE SLO cp852"},  {"DB860PT0", "dBASE PTG cp860"},
        {"DB850PT0", "dBASE PTB cp850"},  {"DB866RU0", "dBASE RUS cp866"},  {"DB857TR0", "dBASE TRK cp857"},
        {"DB868BG0", "dBASE BUL 868"},    {"DB862HE0", "HEBREW dBASE"},     {"DB932JP0", "dBASE JPN cp932"},
        {"DB932JPD", "dBASE JPN Dic932"}, {"DB936CN0", "dBASE CHS cp936"},  {"DB949KO0", "dBASE KOR cp949"},
        {"DB950TW0", "dBASE CHT cp950"},  {"DB874TH0", "dBASE THA cp874"},  {"DBWINUS0", "'ascii' ANSI"},
        {"DBWINWE0", "'WEurope' ANSI"},   {"DBWINES0", "'Spanish' ANSI"},
    };
    return drivers;
}

const std::vector<TDriverType>& DriverTypes()
{
    // These five names are the ones TDatabase::Open serves. GetDriverList shows them as "NAME
    // (description)".
    static const std::vector<TDriverType> types = {
        {"STANDARD", "dBase and Paradox tables in a folder", true},
        {"ODBC", "ODBC data source", true},
        {"MSACCESS", "Microsoft Access file, read-only", true},
        {"PARADOX", "Paradox tables in a folder", true},
        {"INTRBASE", "InterBase and Firebird databases", true},
    };
    return types;
}

QString EngineLibraryPath()
{
    // Empty once the engine is marked not installed, and also when no QCoreApplication exists.
    // Otherwise it is the running program's own file.
    if (!g_engineInstalled) return QString();
    return QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
}

QString EngineVersion() { return QStringLiteral("5.0.0.0"); }

void SetEngineInstalled(bool installed) { g_engineInstalled = installed; }

QString DefaultConfigFile()
{
    // Falls back to ~/.config when Qt reports no writable generic configuration folder.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Pelmor/Sarnith-BDE.ini");
}

QString DriverNotServedMessage(const QString& driverName)
{
    // The driver name is trimmed before it goes into the message, which names every driver Open
    // accepts.
    return QStringLiteral("The BDE driver \"%1\" is not available. The drivers STANDARD (dBase and Paradox "
                          "folders), PARADOX, ODBC, MSACCESS and INTRBASE can be used.")
        .arg(driverName.trimmed());
}

}  // namespace bde

// ---------------------------------------------------------------- parameters

void TParams::RemoveParam(TParameter* param)
{
    // The parameters other than the one removed are copied by value. Only when the pointer was
    // found is the list cleared and rebuilt, with the same names, types and values in the same
    // order. A pointer not in the list leaves the list unchanged.
    std::vector<TParameter> keep;
    bool found = false;
    for (int i = 0; i < Count(); ++i) {
        if (Items(i) == param) found = true;
        else keep.push_back(*Items(i));
    }
    if (!found) return;
    Clear();
    for (const TParameter& p : keep) {
        TParameter* n = AddParameter(p.Name());
        n->SetDataType(p.DataType());
        n->SetValue(p.Value());
    }
}

// ---------------------------------------------------------------- session

TSession& Session()
{
    // A function-local static, built on its first call. The TDatabase constructor calls it, so
    // every database registers with this one session unless it is moved.
    static TSession session;
    return session;
}

// A new session uses the default alias file until SetConfigFile changes it.
TSession::TSession() : configFile_(bde::DefaultConfigFile()) {}

TSession::~TSession()
{
    // Each registered database is detached first, so the destructors of the owned databases, which
    // run on owned_.clear(), do not call Unregister on this session while it is being torn down.
    for (TDatabase* db : databases_) db->session_ = nullptr;
    databases_.clear();
    owned_.clear();
}

void TSession::SetConfigFile(const QString& fileName)
{
    // Closing first makes the next Open read the aliases from the new file.
    Close();
    configFile_ = fileName;
}

void TSession::Open()
{
    // The alias file is read only once per open session. Every public alias method calls Open, so
    // a closed session reopens itself on demand.
    if (active_) return;
    aliases_ = ReadAliases();
    active_ = true;
}

void TSession::Close()
{
    // Session-owned databases are destroyed first; their destructors unregister them. The loop
    // then closes only the databases that callers made. The next Open rereads the alias file.
    owned_.clear();
    for (TDatabase* db : databases_) db->Close();
    aliases_.clear();
    active_ = false;
}

std::vector<TSession::TAlias> TSession::ReadAliases() const
{
    const QFileInfo fi(configFile_);
    // An empty path is an error, and so is a path that exists but is not a readable file. A file
    // that does not exist yet simply means there are no aliases.
    if (configFile_.isEmpty()) Fail(QStringLiteral("The BDE alias file is not set"));
    if (fi.exists() && (!fi.isFile() || !fi.isReadable()))
        Fail(QStringLiteral("The BDE alias file \"%1\" cannot be read").arg(Native(configFile_)));
    std::vector<TAlias> list;
    if (!fi.exists()) return list;
    QSettings s(configFile_, QSettings::IniFormat);
    if (s.status() != QSettings::NoError)
        Fail(QStringLiteral("The BDE alias file \"%1\" cannot be read: it is damaged").arg(Native(configFile_)));
    // Each entry of the INI array "Aliases" has the keys Name, Driver and Params, where Params is
    // a string list of "NAME=value" lines.
    const int n = s.beginReadArray(QStringLiteral("Aliases"));
    for (int i = 0; i < n; ++i) {
        s.setArrayIndex(i);
        TAlias a;
        a.Name = s.value(QStringLiteral("Name")).toString().trimmed();
        a.Driver = s.value(QStringLiteral("Driver")).toString().trimmed();
        a.Params = s.value(QStringLiteral("Params")).toStringList();
        // Entries without a name are skipped.
        if (a.Name.isEmpty()) continue;
        bool dup = false;
        // When two names differ only in case, the first entry is kept and later ones are dropped.
        for (const TAlias& b : list) dup = dup || b.Name.compare(a.Name, Qt::CaseInsensitive) == 0;
        if (!dup) list.push_back(a);
    }
    s.endArray();
    return list;
}

void TSession::WriteAliases(const std::vector<TAlias>& aliases)
{
    // The alias file's folder is created when it is missing.
    QDir().mkpath(QFileInfo(configFile_).absolutePath());
    {
        QSettings s(configFile_, QSettings::IniFormat);
        // The old array is removed first, so writing fewer aliases leaves no stale entries behind.
        s.remove(QStringLiteral("Aliases"));
        s.beginWriteArray(QStringLiteral("Aliases"), int(aliases.size()));
        for (size_t i = 0; i < aliases.size(); ++i) {
            s.setArrayIndex(int(i));
            s.setValue(QStringLiteral("Name"), aliases[i].Name);
            s.setValue(QStringLiteral("Driver"), aliases[i].Driver);
            s.setValue(QStringLiteral("Params"), aliases[i].Params);
        }
        s.endArray();
        s.sync();
        if (s.status() != QSettings::NoError)
            Fail(QStringLiteral("The BDE alias file \"%1\" cannot be written").arg(Native(configFile_)));
    }
    // The cached list changes only after the sync succeeded. A failed write throws and leaves
    // aliases_ as it was.
    aliases_ = aliases;
}

const TSession::TAlias* TSession::FindConfigured(const QString& name) const
{
    // Only aliases from the file are searched, by trimmed name without regard to case. The pointer
    // refers into aliases_ and holds only until the list is reloaded or rewritten.
    for (const TAlias& a : aliases_)
        if (a.Name.compare(name.trimmed(), Qt::CaseInsensitive) == 0) return &a;
    return nullptr;
}

bool TSession::IsAlias(const QString& name)
{
    // A name counts as an alias when it is in the file or is an ODBC data source name. A blank
    // name is never an alias.
    Open();
    if (name.trimmed().isEmpty()) return false;
    return FindConfigured(name) || ContainsName(OdbcDataSourceNames(), name.trimmed());
}

void TSession::GetAliasNames(QStringList& list)
{
    // File aliases come first, then the data sources whose names are not already listed, so a file
    // alias hides a data source of the same name.
    Open();
    list.clear();
    for (const TAlias& a : aliases_) list << a.Name;
    for (const QString& dsn : OdbcDataSourceNames())
        if (!ContainsName(list, dsn)) list << dsn;
}

QString TSession::GetAliasDriverName(const QString& name)
{
    Open();
    // A file alias gives its driver as stored, which AddAlias writes in upper case. A data source
    // gives "ODBC", and any other name throws.
    if (const TAlias* a = FindConfigured(name)) return a->Driver;
    if (ContainsName(OdbcDataSourceNames(), name.trimmed())) return QStringLiteral("ODBC");
    Fail(QStringLiteral("Unknown alias: \"%1\"").arg(name));
}

void TSession::GetAliasParams(const QString& name, QStringList& list)
{
    Open();
    if (const TAlias* a = FindConfigured(name)) {
        list = a->Params;
        return;
    }
    const QStringList dsns = OdbcDataSourceNames();
    for (const QString& dsn : dsns)
        if (dsn.compare(name.trimmed(), Qt::CaseInsensitive) == 0) {
            // A data source has one param, "ODBC DSN=" followed by the name as the driver manager
            // spells it.
            list = QStringList{QStringLiteral("ODBC DSN=") + dsn};
            return;
        }
    Fail(QStringLiteral("Unknown alias: \"%1\"").arg(name));
}

void TSession::AddAlias(const QString& name, const QString& driver, const QStringList& params)
{
    Open();
    // The name is trimmed and must be non-empty and free of line breaks, since it is stored as a
    // value in the INI file.
    const QString n = name.trimmed();
    if (n.isEmpty()) Fail(QStringLiteral("An alias needs a name"));
    if (n.contains(QLatin1Char('\n')) || n.contains(QLatin1Char('\r')))
        Fail(QStringLiteral("The alias name \"%1\" holds a line break").arg(n));
    // The file is reread here rather than using aliases_, so an alias that another process added
    // since the session opened also counts as a duplicate.
    std::vector<TAlias> list = ReadAliases();
    for (const TAlias& a : list)
        if (a.Name.compare(n, Qt::CaseInsensitive) == 0) Fail(QStringLiteral("The alias \"%1\" already exists").arg(n));
    if (ContainsName(OdbcDataSourceNames(), n))
        Fail(QStringLiteral("The alias \"%1\" already exists as an ODBC data source").arg(n));
    // The driver is stored trimmed and in upper case; the params are stored as given.
    list.push_back({n, driver.trimmed().toUpper(), params});
    WriteAliases(list);
}

void TSession::AddStandardAlias(const QString& name, const QString& path, const QString& defaultDriver)
{
    // For example ("Data", "/srv/data", "paradox") gives the params PATH=/srv/data and DEFAULT
    // DRIVER=PARADOX.
    QStringList params{QStringLiteral("PATH=") + path};
    if (!defaultDriver.trimmed().isEmpty()) params << QStringLiteral("DEFAULT DRIVER=") + defaultDriver.trimmed().toUpper();
    AddAlias(name, QStringLiteral("STANDARD"), params);
}

void TSession::ModifyAlias(const QString& name, const QStringList& params)
{
    Open();
    std::vector<TAlias> list = ReadAliases();
    for (TAlias& a : list)
        if (a.Name.compare(name.trimmed(), Qt::CaseInsensitive) == 0) {
            // Each given line replaces the param of the same name or is appended. Other params
            // stay, so "PATH=/new" changes the folder but keeps DEFAULT DRIVER.
            for (const QString& p : params) SetParam(a.Params, p);
            WriteAliases(list);
            return;
        }
    // A data source name is refused with its own message here, because only file aliases are
    // written by this session.
    if (ContainsName(OdbcDataSourceNames(), name.trimmed()))
        Fail(QStringLiteral("The alias \"%1\" is an ODBC data source: change it in the ODBC settings").arg(name));
    Fail(QStringLiteral("Unknown alias: \"%1\"").arg(name));
}

void TSession::DeleteAlias(const QString& name)
{
    Open();
    std::vector<TAlias> list = ReadAliases();
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->Name.compare(name.trimmed(), Qt::CaseInsensitive) == 0) {
            // The function returns straight after the erase, since the iterator is no longer
            // valid.
            list.erase(it);
            WriteAliases(list);
            return;
        }
    if (ContainsName(OdbcDataSourceNames(), name.trimmed()))
        Fail(QStringLiteral("The alias \"%1\" is an ODBC data source: remove it in the ODBC settings").arg(name));
    Fail(QStringLiteral("Unknown alias: \"%1\"").arg(name));
}

// The password calls are accepted and do nothing.
void TSession::AddPassword(const QString&) {}
void TSession::RemoveAllPasswords() {}

// Called from the TDatabase constructor and when OpenDatabase moves a new database to this
// session.
void TSession::Register(TDatabase* db) { databases_.push_back(db); }

void TSession::Unregister(TDatabase* db)
{
    // The erase-remove idiom drops every occurrence of the pointer.
    databases_.erase(std::remove(databases_.begin(), databases_.end(), db), databases_.end());
}

TDatabase* TSession::FindDatabase(const QString& databaseName) const
{
    const QString n = databaseName.trimmed();
    // A blank name never matches a database.
    if (n.isEmpty()) return nullptr;
    // Names are compared without regard to case, except folder paths: on
    // this platform "/data/A" and "/data/a" are two folders.
    const Qt::CaseSensitivity cs = n.contains(QLatin1Char('/')) ? Qt::CaseSensitive : Qt::CaseInsensitive;
    for (TDatabase* db : databases_)
        if (db->databaseName_.trimmed().compare(n, cs) == 0) return db;
    return nullptr;
}

void TSession::FreeDatabase(TDatabase* database)
{
    // A null pointer is ignored. A session-owned database is destroyed, and its destructor closes
    // and unregisters it; a database a caller made is only closed and stays registered.
    if (!database) return;
    for (auto it = owned_.begin(); it != owned_.end(); ++it)
        if (it->get() == database) {
            owned_.erase(it);
            return;
        }
    database->Close();
}

TDatabase* TSession::OpenDatabase(const QString& databaseName)
{
    // A registered database of the same name is reused, whether a caller or the session made it.
    // Otherwise the session makes one under the trimmed name with no login prompt, and keeps
    // ownership of it.
    Open();
    if (databaseName.trimmed().isEmpty()) Fail(QStringLiteral("Missing DatabaseName"));
    TDatabase* db = FindDatabase(databaseName);
    if (!db) {
        auto made = std::make_unique<TDatabase>();
        made->sessionOwned_ = true;
        made->databaseName_ = databaseName.trimmed();
        made->loginPrompt_ = false;
        // The constructor registers with Session(). When this session is another object, the new
        // database is moved over to it.
        if (made->session_ != this) {
            made->session_->Unregister(made.get());
            made->session_ = this;
            Register(made.get());
        }
        db = made.get();
        owned_.push_back(std::move(made));
    }
    db->Open();
    return db;
}

void TSession::GetTableNames(const QString& databaseName, const QString& pattern, bool extensions, bool systemTables,
                             QStringList& list)
{
    TDatabase* db = OpenDatabase(databaseName);
    list.clear();
    const QString p = pattern.trimmed();
    // A blank pattern, "*" and "*.*" all mean every table.
    const bool all = p.isEmpty() || p == QLatin1String("*") || p == QLatin1String("*.*");
    // For a folder, the files are listed by name and only .dbf files are returned. The pattern may
    // match either the full file name or the base name, so both "cust*" and "cust*.dbf" find
    // "CUSTOMER.DBF".
    if (!db->IsSQLBased()) {
        const QDir dir(db->Directory());
        const QStringList files = dir.entryList(QDir::Files, QDir::Name);
        const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(all ? QStringLiteral("*") : p),
                                    QRegularExpression::CaseInsensitiveOption);
        for (const QString& f : files) {
            if (QFileInfo(f).suffix().compare(QLatin1String("dbf"), Qt::CaseInsensitive) != 0) continue;
            if (!re.match(f).hasMatch() && !re.match(QFileInfo(f).completeBaseName()).hasMatch()) continue;
            // With extensions the file name is listed; otherwise the base name is.
            list << (extensions ? f : QFileInfo(f).completeBaseName());
        }
        return;
    }
    QStringList names;
    // For other databases, the engine's own table names are filtered by the same wildcard, without
    // regard to case.
    db->GetTableNames(names, systemTables);
    const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(all ? QStringLiteral("*") : p),
                                QRegularExpression::CaseInsensitiveOption);
    for (const QString& n : names)
        if (re.match(n).hasMatch()) list << n;
}

void TSession::GetLanguageDriverList(QStringList& list)
{
    Open();
    list.clear();
    for (const auto& d : bde::LanguageDrivers()) list << d.Name + QStringLiteral(" (") + d.Description + QLatin1Char(')');
}

void TSession::GetDriverList(QStringList& list)
{
    Open();
    list.clear();
    for (const auto& d : bde::DriverTypes()) list << d.Name + QStringLiteral(" (") + d.Description + QLatin1Char(')');
}

// ---------------------------------------------------------------- database

TDatabase::TDatabase() : session_(&Session()) { session_->Register(this); }

// The destructor unregisters only while it is still attached to a session; the session's
// destructor detaches it first.
TDatabase::~TDatabase()
{
    Close();
    if (session_) session_->Unregister(this);
}

void TDatabase::SetDatabaseName(const QString& v)
{
    // Setting the same name does nothing. Any real change closes the connection first.
    if (v == databaseName_) return;
    Close();
    if (session_) {
        TDatabase* other = session_->FindDatabase(v);
        // Another database holding the name blocks this one when a caller made it. A session-owned
        // one is freed so this database can take over the name.
        if (other && other != this) {
            if (!other->sessionOwned_) Fail(QStringLiteral("Duplicate database name \"%1\"").arg(v.trimmed()));
            session_->FreeDatabase(other);
        }
    }
    databaseName_ = v;
}

void TDatabase::SetAliasName(const QString& v)
{
    if (v == aliasName_) return;
    Close();
    aliasName_ = v;
    // Alias and driver names exclude each other: setting one to a non-empty value clears the
    // other.
    if (!v.isEmpty()) driverName_.clear();
}

void TDatabase::SetDriverName(const QString& v)
{
    if (v == driverName_) return;
    Close();
    driverName_ = v;
    if (!v.isEmpty()) aliasName_.clear();
}

void TDatabase::Open()
{
    if (Connected()) return;
    TSession& s = session_ ? *session_ : Session();
    QString driver;
    QStringList params;
    // An explicit DriverName uses only the database's own params, with no alias lookup.
    if (!driverName_.trimmed().isEmpty()) {
        driver = driverName_.trimmed().toUpper();
        params = params_;
    } else {
        // Without a driver, the alias name is used, or the database name when there is no alias.
        // Known aliases and data sources come first, then an existing folder, which is opened as
        // STANDARD with its PATH.
        const QString name = (aliasName_.trimmed().isEmpty() ? databaseName_ : aliasName_).trimmed();
        if (name.isEmpty()) Fail(QStringLiteral("The database names no alias, driver or folder"));
        if (s.IsAlias(name)) {
            driver = s.GetAliasDriverName(name).toUpper();
            s.GetAliasParams(name, params);
            // The database's own params override the alias's params of the same name.
            for (const QString& p : params_) SetParam(params, p);
        } else if (QFileInfo(name).isDir()) {
            driver = QStringLiteral("STANDARD");
            params = QStringList{QStringLiteral("PATH=") + name};
        } else if (!aliasName_.trimmed().isEmpty()) {
            Fail(QStringLiteral("Unknown alias: \"%1\"").arg(name));
        } else {
            Fail(QStringLiteral("Unknown database: \"%1\" is neither an alias nor an existing folder").arg(Native(name)));
        }
    }

    QString user = ParamValue(params, QStringLiteral("USER NAME"));
    QString password = ParamValue(params, QStringLiteral("PASSWORD"));
    // OnLogin is asked only when LoginPrompt is on and a handler is set. It receives a "USER
    // NAME=" line, and both values are read back from the list it returns, so a handler that sets
    // no PASSWORD leaves the password empty. Only the ODBC, MSACCESS and INTRBASE branches call
    // it.
    auto login = [&] {
        if (!loginPrompt_ || !OnLogin) return;
        QStringList loginParams{QStringLiteral("USER NAME=") + user};
        OnLogin(this, loginParams);
        user = ParamValue(loginParams, QStringLiteral("USER NAME"));
        password = ParamValue(loginParams, QStringLiteral("PASSWORD"));
    };

    // Folder tables need a PATH and ask for no login.
    if (driver == QLatin1String("STANDARD") || driver == QLatin1String("PARADOX")) {
        const QString path = ParamValue(params, QStringLiteral("PATH")).trimmed();
        if (path.isEmpty()) Fail(QStringLiteral("The database \"%1\" names no folder (PATH)").arg(databaseName_));
        // Both kinds of table are read in either case; the default driver
        // decides which kind a new table is.
        const bool paradox = driver == QLatin1String("PARADOX") ||
                             ParamValue(params, QStringLiteral("DEFAULT DRIVER")).trimmed().compare(QLatin1String("PARADOX"), Qt::CaseInsensitive) == 0;
        engine_ = dbengine::ConnectDesktopFolder(path, paradox ? QStringLiteral("Paradox 7.X") : QStringLiteral("dBase IV"), path);
        driver = QStringLiteral("STANDARD");  // PARADOX is the STANDARD driver's table type
        // The folder is kept as an absolute path for table files; the other drivers clear it.
        directory_ = QFileInfo(path).absoluteFilePath();
        readOnly_ = false;
    } else if (driver == QLatin1String("ODBC")) {
        const QString dsn = ParamValue(params, QStringLiteral("ODBC DSN")).trimmed();
        if (dsn.isEmpty()) Fail(QStringLiteral("The database \"%1\" names no ODBC data source (ODBC DSN)").arg(databaseName_));
        login();
        // The string is built as "DSN=x;UID=y;PWD=z;", leaving out an empty user or password. Each
        // value is braced as needed, so a password "a;b" becomes PWD={a;b};.
        QString cs = QStringLiteral("DSN=") + OdbcValue(dsn) + QLatin1Char(';');
        if (!user.isEmpty()) cs += QStringLiteral("UID=") + OdbcValue(user) + QLatin1Char(';');
        if (!password.isEmpty()) cs += QStringLiteral("PWD=") + OdbcValue(password) + QLatin1Char(';');
        engine_ = dbengine::ConnectOdbc(cs);
        directory_.clear();
        readOnly_ = false;
    } else if (driver == QLatin1String("MSACCESS")) {
        // The file must exist, and AccessFileProblem must report nothing, before the ODBC driver
        // named in the string is connected. The database is then marked read-only.
        const QString file = ParamValue(params, QStringLiteral("DATABASE NAME")).trimmed();
        if (file.isEmpty()) Fail(QStringLiteral("The database \"%1\" names no Access file (DATABASE NAME)").arg(databaseName_));
        if (!QFileInfo(file).isFile()) Fail(QStringLiteral("The Access file \"%1\" does not exist").arg(Native(file)));
        // The Access driver's reasons reach standard error only.
        if (const QString why = desktable::AccessFileProblem(file); !why.isEmpty()) Fail(why);
        login();
        engine_ = dbengine::ConnectOdbc(QStringLiteral("Driver={MDBTools};DBQ=") + OdbcValue(file) + QLatin1Char(';'));
        directory_.clear();
        readOnly_ = true;
    } else if (driver == QLatin1String("INTRBASE")) {
        // SERVER NAME is the database to open and ROLE NAME is the role. The connection timeout is
        // 15 seconds.
        const QString server = ParamValue(params, QStringLiteral("SERVER NAME")).trimmed();
        if (server.isEmpty())
            Fail(QStringLiteral("The database \"%1\" names no InterBase database (SERVER NAME)").arg(databaseName_));
        login();
        dbengine::TFirebirdParams fb;
        fb.database = server;
        fb.user = user;
        fb.password = password;
        fb.role = ParamValue(params, QStringLiteral("ROLE NAME")).trimmed();
        fb.timeoutSeconds = 15;
        engine_ = dbengine::ConnectFirebird(fb, server, dbengine::FirebirdDriverName());
        directory_.clear();
        readOnly_ = false;
    } else {
        // Any other driver name throws, with a message that lists the drivers that can be used.
        Fail(bde::DriverNotServedMessage(driver));
    }
    // Recorded only after a successful connect. A PARADOX alias is recorded as STANDARD.
    resolvedDriver_ = driver;
}

void TDatabase::Close()
{
    // Releasing the engine ends the connection state that Open builds; the next Open makes a new
    // engine.
    engine_.reset();
}

void TDatabase::GetTableNames(QStringList& list, bool systemTables)
{
    // Opens on demand, so a closed database can still list its tables.
    Open();
    list = engine_->TableNames(systemTables);
}

int TDatabase::Execute(const QString& sql)
{
    Open();
    return engine_->Execute(sql, {});
}

// ---------------------------------------------------------------- data sets

void TDBDataSet::SetDatabaseName(const QString& v)
{
    // An active data set is closed before it switches database.
    if (Active()) Close();
    databaseName_ = v;
}

// Each call resolves the name through the session, reusing or creating the database and opening
// it.
TDatabase* TDBDataSet::Database() { return Session().OpenDatabase(databaseName_); }

TQuery::~TQuery()
{
    // Errors from closing are swallowed, because a destructor must not throw.
    try {
        if (Active()) Close();
    } catch (...) {
    }
}

void TQuery::SetSQLText(const QString& text)
{
    if (Active()) Close();
    // The exact text and its line break are kept alongside the split lines. With ParamCheck, the
    // parameters are parsed again from that text.
    sql_ = dbengine::SQLLines(text);
    lineBreak_ = dbengine::SQLLineBreak(text);
    text_ = text;
    textKept_ = true;
    if (paramCheck_) params_.ParseSQL(SQLText());
}

// The lines are joined with CRLF and then treated like a text set directly.
void TQuery::SetSQL(const QStringList& lines) { SetSQLText(lines.join(QStringLiteral("\r\n"))); }

void TQuery::InternalOpen()
{
    const QString text = SQLText();
    // An empty or blank statement is refused before any database is opened.
    if (text.trimmed().isEmpty()) throw EDatabaseError(MessagePrefix() + QStringLiteral("No SQL statement available"));
    TDatabase* db = Database();
    // Parameters are bound according to ParamCheck with the BDE texts. A unidirectional query
    // passes BlockRows, and any other passes 0. The field defs, the row store and rowsAffected_
    // are filled by the call.
    const dbengine::TBoundStatement st = dbengine::BindStatement(text, paramCheck_, params_, BdeBinding());
    SetRowSource(dbengine::OpenQueryRows(*db->Engine(), st, openOrExecute_, Unidirectional() ? BlockRows() : 0,
                                         FieldDefs(), MutableStore(), rowsAffected_));
}

bool TQuery::OpenOrExecute()
{
    if (Active()) Close();
    // A blank statement returns false with RowsAffected 0 and never connects.
    if (SQLText().trimmed().isEmpty()) {
        rowsAffected_ = 0;
        return false;
    }
    return dbengine::OpenOrExecute(*this, openOrExecute_);
}

int TQuery::ExecSQL()
{
    if (Active()) Close();
    const QString text = SQLText();
    // A blank statement returns 0 without opening the database.
    if (text.trimmed().isEmpty()) {
        rowsAffected_ = 0;
        return 0;
    }
    TDatabase* db = Database();
    const dbengine::TBoundStatement st = dbengine::BindStatement(text, paramCheck_, params_, BdeBinding());
    rowsAffected_ = db->Engine()->Execute(st.text, st.params);
    return rowsAffected_;
}

TTable::~TTable()
{
    try {
        if (Active()) Close();
    } catch (...) {
    }
}

void TTable::SetTableName(const QString& v)
{
    if (Active()) Close();
    tableName_ = v;
}

QString TTable::EngineTableName(TDatabase* db) const
{
    // A blank name is refused with the data set's message prefix.
    const QString name = tableName_.trimmed();
    if (name.isEmpty()) throw EDatabaseError(MessagePrefix() + QStringLiteral("Missing TableName property"));
    // SQL databases get the name as it was given.
    if (db->IsSQLBased()) return name;
    const QFileInfo fi(name);
    const QString ext = fi.suffix().toLower();
    // An existing .db file must look like a Paradox table.
    if (ext == QLatin1String("db")) {
        const QString file = QDir(db->Directory()).filePath(fi.fileName());
        if (QFileInfo(file).isFile() && !dbf::TParadoxTable::LooksLikeParadox(file))
            Fail(QStringLiteral("%1: not a Paradox table").arg(QDir::toNativeSeparators(file)));
    }
    // In a folder only .dbf, .db or no extension is accepted.
    if (!ext.isEmpty() && ext != QLatin1String("dbf") && ext != QLatin1String("db"))
        Fail(QStringLiteral("The table \"%1\" is neither a dBase table (.dbf) nor a Paradox table (.db): only those "
                            "can be used in a folder")
                 .arg(name));
    // The result is the bare table name. "orders.dbf" and "orders" both give "orders", a folder
    // part is dropped, and "a.b.dbf" gives "a.b".
    return ext.isEmpty() ? fi.fileName() : fi.completeBaseName();
}

QString TTable::Quoted(TDatabase* db, const QString& name) const
{
    // Simple identifiers stay bare. Other names take the engine's quote, or '"' in a folder, with
    // any quote inside doubled: my col becomes "my col" and a"b becomes "a""b". An empty or blank
    // quote leaves the name unquoted.
    if (SimpleIdentifier(name)) return name;
    QString q = db->IsSQLBased() ? db->Engine()->IdentifierQuote() : QStringLiteral("\"");
    if (q.isEmpty() || q == QLatin1String(" ")) return name;
    return q + QString(name).replace(q, q + q) + q;
}

bool TTable::Exists()
{
    TDatabase* db = Database();
    const QString name = EngineTableName(db);
    // A folder table exists when its .dbf or .db file does. An SQL table exists when the engine
    // lists it, compared without regard to case.
    if (!db->IsSQLBased()) return !DbfFileOf(db->Directory(), name).isEmpty();
    QStringList names;
    db->GetTableNames(names, false);
    return ContainsName(names, name);
}

void TTable::CreateTable()
{
    if (Active()) Close();
    TDatabase* db = Database();
    const QString name = EngineTableName(db);
    if (db->ReadOnly()) Fail(QStringLiteral("The database \"%1\" is read-only").arg(db->DatabaseName()));
    if (FieldDefs().Count() == 0) throw EDatabaseError(MessagePrefix() + QStringLiteral("No fields defined for table"));
    // The checks run in this order: table name, read-only database, at least one field, table not
    // already present.
    if (Exists()) Fail(QStringLiteral("The table \"%1\" already exists").arg(tableName_.trimmed()));
    QStringList cols;
    for (int i = 0; i < FieldDefs().Count(); ++i) {
        const TFieldDef* d = FieldDefs()[i];
        // Fields ID (integer, required) and Name (string, size 30) give CREATE TABLE cust (ID
        // INTEGER NOT NULL, Name VARCHAR(30)).
        cols << Quoted(db, d->Name()) + QLatin1Char(' ') + SqlTypeOf(*d, !db->IsSQLBased()) +
                    (d->Required() ? QStringLiteral(" NOT NULL") : QString());
    }
    QString sql = QStringLiteral("CREATE TABLE %1 (%2)").arg(Quoted(db, name), cols.join(QStringLiteral(", ")));
    // A character set is added only for folder tables.
    if (!db->IsSQLBased() && !characterSet_.isEmpty()) sql += QStringLiteral(" CHARACTER SET ") + characterSet_;
    db->Engine()->Execute(sql, {});
}

void TTable::DeleteTable()
{
    if (Active()) Close();
    TDatabase* db = Database();
    const QString name = EngineTableName(db);
    if (!db->IsSQLBased()) {
        // The folder engine's table list is compared with the files on disk.
        QStringList known = db->Engine()->TableNames(false);
        if (!ContainsName(known, name) && !DbfFileOf(db->Directory(), name).isEmpty()) {
            // Made by another connection after this one read the folder.
            db->Close();
            db->Open();
        }
    }
    // Errors from the engine, such as a missing table, reach the caller as raised.
    db->Engine()->Execute(QStringLiteral("DROP TABLE ") + Quoted(db, name), {});
}

void TTable::InternalOpen()
{
    TDatabase* db = Database();
    const QString name = EngineTableName(db);
    if (!db->IsSQLBased()) {
        const QStringList known = db->Engine()->TableNames(false);
        // The engine's table list can lag behind the folder. When a table file exists but is not
        // listed, the shared database is reopened so the new file is seen.
        if (!ContainsName(known, name) && !DbfFileOf(db->Directory(), name).isEmpty()) {
            db->Close();
            db->Open();
        }
    }
    // The data set follows the database's read-only flag, which the Access route sets.
    SetReadOnly(db->ReadOnly());
    db->Engine()->Query(QStringLiteral("select * from ") + Quoted(db, name), {}, FieldDefs(), MutableStore());
}

void TTable::InternalPost(int64_t storeRow, bool isNew, int64_t oldStoreRow)
{
    TDatabase* db = Database();
    const QString table = Quoted(db, EngineTableName(db));
    // FieldNo counts from 1, so the field definition is at FieldNo - 1.
    auto column = [&](const TField* f) { return Quoted(db, FieldDefs()[f->FieldNo() - 1]->Name()); };
    if (isNew) {
        const dbengine::TBoundStatement st = dbengine::InsertRowStatement(*this, table, storeRow, column, MessagePrefix());
        db->Engine()->Execute(st.text, st.params);
        return;
    }
    const dbengine::TBoundStatement st = dbengine::UpdateRowStatement(*this, table, storeRow, oldStoreRow, column);
    // An update that affects no row throws "Record changed by another user". An insert's count is
    // not checked.
    if (db->Engine()->Execute(st.text, st.params) == 0)
        throw EDatabaseError(QStringLiteral("Record changed by another user"));
}

void TTable::InternalDelete(int64_t storeRow)
{
    TDatabase* db = Database();
    const QString table = Quoted(db, EngineTableName(db));
    const dbengine::TBoundStatement st = dbengine::DeleteRowStatement(
        *this, table, storeRow, [&](const TField* f) { return Quoted(db, FieldDefs()[f->FieldNo() - 1]->Name()); });
    // A delete that affects no row throws the same message.
    if (db->Engine()->Execute(st.text, st.params) == 0)
        throw EDatabaseError(QStringLiteral("Record changed by another user"));
}

// ---------------------------------------------------------------- table order

TIndexDef* TIndexDefs::Items(int index) const
{
    // An out-of-range index throws with the index in the message.
    if (index < 0 || index >= Count())
        throw EDatabaseError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return items_[size_t(index)].get();
}

int TIndexDefs::IndexOf(const QString& name) const
{
    // Names are compared without regard to case, and -1 means not found.
    for (int i = 0; i < Count(); ++i)
        if (items_[size_t(i)]->Name().compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

// Neither the desktop-table engine nor the ODBC engine hands over stored
// indexes, so there is nothing to read.
void TIndexDefs::Update() { items_.clear(); }

namespace {

// The key columns of a table's rows in a client-side ADO data set, so that
// the ADO Sort orders them with its own comparison. Its store rows are the
// table's store rows, one for one, so the order it gives is the table's.
class TKeyColumns : public TCustomADODataSet {
public:
    // The sorter takes the table's name. It holds a reference to the source, which must outlive
    // it; OrderRows keeps it on the stack.
    TKeyColumns(const TDataSet& source, const std::vector<const TField*>& keys) : source_(source), keys_(keys)
    {
        SetName(source.Name());
    }

protected:
    void InternalOpen() override
    {
        // Only the key fields are copied, each with its name, type and size, and with the same
        // store kind as in the table.
        const TRowStore& from = source_.Store();
        std::vector<TRowStore::TKind> kinds;
        for (const TField* f : keys_) {
            FieldDefs().Add(f->FieldName(), f->DataType(), f->Size());
            kinds.push_back(from.Kind(f->Index()));
        }
        TRowStore& to = MutableStore();
        to.Reset(kinds);
        const int64_t rows = from.RowCount();
        to.ReserveRows(rows);
        // The copy runs column by column over every row, and nulls stay nulls. Row n here is
        // therefore store row n of the table.
        for (int col = 0; col < int(keys_.size()); ++col) {
            const int src = keys_[size_t(col)]->Index();
            for (int64_t row = 0; row < rows; ++row) {
                if (from.IsNull(src, row)) {
                    to.AddNull(col);
                    continue;
                }
                switch (from.Kind(src)) {
                case TRowStore::kInt: to.AddInt(col, from.Int(src, row)); break;
                case TRowStore::kReal: to.AddReal(col, from.Real(src, row)); break;
                case TRowStore::kBytes: {
                    const std::string_view b = from.Bytes(src, row);
                    to.AddBytes(col, b.data(), b.size());
                    break;
                }
                }
            }
        }
        // The row count is the table's, so store rows line up one for one.
        to.FinishRows(rows);
    }

private:
    const TDataSet& source_;
    std::vector<const TField*> keys_;
};

}  // namespace

void TTable::SetIndexFieldNames(const QString& v)
{
    // When the table is active, the rows are reordered first, so a failing order leaves both names
    // unchanged. When it is closed, InternalAfterOpen applies the order on open.
    if (Active()) OrderRows(v);
    indexFieldNames_ = v;
    indexName_.clear();
}

void TTable::SetIndexName(const QString& v)
{
    // An empty index name restores the engine's order. Any other name uses that index's fields,
    // and an unknown name throws.
    if (Active()) OrderRows(v.isEmpty() ? QString() : IndexNameFields(v));
    indexName_ = v;
    indexFieldNames_.clear();
}

QString TTable::IndexNameFields(const QString& name) const
{
    // The lookup ignores case. An unknown name throws with the data set's message prefix.
    const int i = indexDefs_.IndexOf(name);
    if (i < 0) throw EDatabaseError(MessagePrefix() + QStringLiteral("Index '%1' not found").arg(name));
    return indexDefs_[i]->Fields();
}

void TTable::InternalAfterOpen()
{
    // IndexFieldNames takes precedence over IndexName.
    indexDefs_.Update();
    if (!indexFieldNames_.isEmpty())
        OrderRows(indexFieldNames_);
    else if (!indexName_.isEmpty())
        OrderRows(IndexNameFields(indexName_));
}

void TTable::OrderRows(const QString& fields)
{
    CheckBrowseMode();
    // Names are split on ';', trimmed, and blanks dropped, so "Name; ;Qty" gives Name and Qty.
    QStringList names = fields.split(QLatin1Char(';'));
    for (QString& n : names) n = n.trimmed();
    names.removeAll(QString());
    if (names.isEmpty()) {
        // Comparing store row numbers restores the order in which the engine delivered the rows.
        SortRecords([](int64_t a, int64_t b) { return a < b; }, true);
        return;
    }
    // Each field once; a name that is no field is left to the Sort, which
    // refuses it with its own message.
    std::vector<const TField*> keys;
    // Each field is used once as a key, and names that are not fields are skipped here.
    for (const QString& n : names)
        if (const TField* f = FindField(n); f && std::find(keys.begin(), keys.end(), f) == keys.end())
            keys.push_back(f);
    TKeyColumns sorter(*this, keys);
    // The Sort gets every name joined with ',', so "Name;Qty" becomes "Name,Qty".
    sorter.SetSort(names.join(QLatin1Char(',')));
    sorter.Open();
    // The rank is indexed by the table's store row and counts positions in the sorter's order.
    // Names C, A, B in store rows 0, 1, 2 are visited as rows 1, 2, 0, giving rank[1]=0, rank[2]=1
    // and rank[0]=2.
    std::vector<uint32_t> rank(size_t(Store().RowCount()), 0);
    uint32_t position = 0;
    for (sorter.First(); !sorter.Eof(); sorter.Next()) rank[size_t(sorter.CurrentStoreRow())] = position++;
    // The table's records are sorted by their rank, which reproduces the ADO Sort's order.
    SortRecords([&rank](int64_t a, int64_t b) { return rank[size_t(a)] < rank[size_t(b)]; }, true);
}
