// Opening a path database: the engine chosen by the extension and the
// options, the ADO connection string built for a file or folder, the table
// found (or picked), its columns mapped, and the path recorded in the history.
#include "PathDatabase.h"

#include "DbEngine.h"
#include "WaitCursor.h"

#include "ADODB.h"
#include "BDE.h"
#include "Prompt.h"
#include "RunEngine.h"
#include "Settings.h"
#include "kvADOUtils.h"
#include "kvODBCUtils.h"
#include "kvbdeutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <optional>

namespace {

constexpr int kPathMenuMax = 14;
constexpr int kGridColumnWidths[10] = {60, 90, 80, 80, 80, 80, 80, 120, 70, 90};
// Column positions shown in the path grid (the password is never shown).
constexpr int kGridColumnFields[10] = {pcNumber,     pcName,     pcAddress,     pcFolder,
                                       pcFileName,   pcAlias,    pcDataSource,  pcConString,
                                       pcUserName,   pcDriver};

const QString kBDEMissing = QStringLiteral(
    "The BDE engine is not available: this path database can be opened only through ADO.");

bool IsFileDatabaseExt(const QString& ext)
{
    // A FoxPro database container holds several tables, like the others.
    static const QStringList exts = {".gdb", ".ib", ".fdb", ".htm", ".html", ".mdb", ".xls", ".udl", ".dbc"};
    return exts.contains(ext);
}

// An SQLite database, known by its header whatever its extension (".db" is
// as often SQLite as Paradox).
bool IsSqliteFile(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) return false;
    return f.read(16) == QByteArray("SQLite format 3\0", 16);
}

bool SameText(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }
// File names of this platform differ by case ("/d/A.gdb" and "/d/a.gdb" are
// two files); names without a folder are compared without regard to case.
bool SameFileName(const QString& a, const QString& b)
{
    const bool path = a.contains(QLatin1Char('/')) || b.contains(QLatin1Char('/'));
    return a.compare(b, path ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0;
}

// An error prompt for a message that may hold a bar (engine texts, names).
void ErrorPrompt(const QString& text) { ShowPromptCaption(pbError, text, ApplicationTitle()); }

// The value of a "NAME=value" line of BDE parameters ("" when absent).
QString ParamValue(const QStringList& params, const QString& name)
{
    for (const QString& p : params)
        if (SameText(p.section(QLatin1Char('='), 0, 0).trimmed(), name)) return p.section(QLatin1Char('='), 1);
    return QString();
}

// The alias of the default session that stands for a database file: one whose
// name begins with `prefix` (lower-cased), whose driver is `driver` and whose
// `key` parameter names the file (without regard to case); else a new one
// named from `baseName`. A new alias lasts as long as the program: it joins
// the aliases the program deletes when it closes.
QString FileAlias(const QString& fileName, const QString& baseName, const QString& driver, const QString& key,
                  const QStringList& extraParams)
{
    TSession& session = Session();
    QStringList names;
    session.GetAliasNames(names);
    const QString prefix = baseName.toLower();
    for (const QString& name : names) {
        if (!name.toLower().startsWith(prefix)) continue;
        try {
            if (!SameText(session.GetAliasDriverName(name), driver)) continue;
            QStringList params;
            session.GetAliasParams(name, params);
            if (SameFileName(ParamValue(params, key), fileName)) return name;
        } catch (const std::exception&) {
            // An alias another process removed meanwhile is no match.
        }
    }
    const QString name = UniqueAliasName(baseName);
    session.AddAlias(name, driver, QStringList{key + QLatin1Char('=') + fileName} + extraParams);
    AddedBDEAliases().append(name);
    return name;
}

// True when the name is an alias of the default session; an alias file that
// cannot be read counts as no alias.
bool IsBDEAlias(const QString& name)
{
    try {
        return Session().IsAlias(name);
    } catch (const std::exception&) {
        return false;
    }
}


}  // namespace

bool PathColumnsIdentifyTargets(const TPathColumnNames& c)
{
    return !c[pcFolder].isEmpty() || !c[pcFileName].isEmpty() || !c[pcAlias].isEmpty()
           || !c[pcDataSource].isEmpty() || !c[pcConString].isEmpty();
}

// The values of one opening.
struct TPathWorkspace::TOpening {
    int mode = 0;
    int historyIndex = -1;
    QString description, fileName, tableName, conString, userName, password, drv;
    TPathColumnNames columns;
    TDBInfoBaseType baseType = dbtBDE;
    TDBInfoBaseType allDBBaseType = dbtBDE;
 QString conMethod;
    bool methodAllGiven = false;  // the caller named the engine of the listed databases
    QString ext;          // lower-cased, with its dot
    QString folder;       // the file's folder; the whole name for a file database
    bool fileDatabase = false;
    bool sqliteFile = false;     // an SQLite database: its tables through the SQLite driver
    bool isFolder = false;       // the name is a folder of tables
    bool isAlias = false;        // the name is an alias of the BDE session
    bool isDataSource = false;   // the name is an ODBC data source
    QString bdeDatabase;         // the BDE database: an alias or a folder
    bool tablesListed = false;   // the connection's tables are consulted
    bool useADO = false;
    bool xlsRetry = false;
    QString driverHint;          // "ISAM" on the spreadsheet retry
    QStringList tables;
};

TPathWorkspace::TPathWorkspace(const TSettingsValues* settings)
    : settings_(settings), bdeInstalled_(BDEVersionAtLeast(5))
{
    history_.SetMaxCount(14);
    caption_ = ApplicationTitle();
    ClearGridColumns();
}

TPathWorkspace::~TPathWorkspace() { ClosePathDatabase(); }

TDataSet* TPathWorkspace::PathDataset() const
{
    if (table_) return table_.get();
    return bdeTable_.get();
}

bool TPathWorkspace::PathOpen() const
{
    const TDataSet* ds = PathDataset();
    return ds && ds->Active();
}

void TPathWorkspace::ClosePathDatabase()
{
    TDataSet* ds = PathDataset();
    if (!ds) return;
    try {
        ds->Close();
    } catch (...) {
        // A failing close still lets the path go.
    }
    table_.reset();
    bdeTable_.reset();
    ClearGridColumns();
}

void TPathWorkspace::Status(const QString& text)
{
    if (OnStatusText) OnStatusText(text);
}

void TPathWorkspace::Changed()
{
    if (OnPathChanged) OnPathChanged();
}

void TPathWorkspace::ClearGridColumns()
{
    gridColumns_.assign(10, TPathGridColumn());
    for (int i = 0; i < 10; ++i) gridColumns_[i].Width = kGridColumnWidths[i];
}

void TPathWorkspace::BindGridColumns()
{
    ClearGridColumns();
    const int index = history_.ItemIndex();
    if (index < 0) return;
    const TDBInfo* info = history_.Items(index);
    for (int i = 0; i < 10; ++i) {
        const QString name = info->FieldName(kGridColumnFields[i]);
        if (name.isEmpty()) continue;
        gridColumns_[i].FieldName = name;
        // A mapped column that the table lacks stays unbound (and empty).
        gridColumns_[i].Field = PathOpen() ? PathDataset()->FindField(name) : nullptr;
    }
}

std::vector<TPathMenuItem> TPathWorkspace::PathMenuItems() const
{
    std::vector<TPathMenuItem> items;
    for (int i = history_.Count() - 1; i >= 0 && int(items.size()) < kPathMenuMax; --i) {
        const TDBInfo* info = history_.Items(i);
        TPathMenuItem item;
        item.Caption = info->Description();
        item.Hint = info->Name();
        if (!info->TableName().isEmpty()) item.Hint += QStringLiteral(" (") + info->TableName() + ')';
        item.Tag = info->BaseType() == dbtADO ? 1 : 0;
        item.HistoryIndex = i;
        items.push_back(item);
    }
    return items;
}

QString TPathWorkspace::SelectPathTable(const TOpening& o)
{
    // The file's name, else what names the database (a folder, a
    // connection's data source); never a dash with nothing after it.
    QString name = QFileInfo(o.fileName).fileName();
    if (name.isEmpty()) name = QDir::toNativeSeparators(o.fileName);
    if (name.isEmpty()) name = o.description;
    const QString caption = name.isEmpty() ? QStringLiteral("Tables") : QStringLiteral("Tables - ") + name;
    if (OnSelectPathTable) return OnSelectPathTable(caption, o.tables).trimmed();
    ErrorPrompt(QStringLiteral("The path database holds %1 tables: name the table that lists the "
                               "databases.\r\n\r\n%2")
                    .arg(o.tables.size())
                    .arg(o.tables.join(QStringLiteral(", "))));
    return QString();
}

bool TPathWorkspace::AskPathParams(TPathParams& params, bool readOnly, bool mappingStep)
{
    if (OnPathParams) return OnPathParams(params, readOnly);
    if (mappingStep && !PathColumnsIdentifyTargets(params.Columns))
        ErrorPrompt(QStringLiteral(
            "The path table's columns are not mapped: a folder, file name, alias, data source "
            "or connection string column must be given."));
    return false;
}

// Builds the ADO connection string for the path file (or folder) and, for a
// database that holds several tables, lists its tables. False when there is
// no connection string (the reason has been shown).
bool TPathWorkspace::BuildFileConString(TOpening& o)
{
    const QString e = o.ext;
    if (o.sqliteFile) {
        o.conString = QStringLiteral("Driver=SQLite3;Database=") + QDir::toNativeSeparators(o.fileName) + ';';
        o.drv = QStringLiteral("SQLite3");
    } else if (e == ".wj2" || e == ".wj3" || e == ".wk1" || e == ".wk3" || e == ".wk4") {
        const QString isam = GetJetISAMName(QStringLiteral("Lotus ") + e.mid(1));
        if (isam.isEmpty()) {
            ErrorPrompt(QStringLiteral("Format not found."));
            return false;
        }
        o.conString = QStringLiteral("Provider=Microsoft.Jet.OLEDB.") + GetJetVersion() + ';' + isam
                      + QStringLiteral(";DATABASE=") + o.folder + ';';
    } else if (o.isFolder || e == ".dbf" || e == ".db" || e == ".txt" || e == ".csv" || e == ".asc"
               || e == ".tab") {
        bool text = e != ".dbf" && e != ".db";
        bool paradox = e == ".db";
        if (o.isFolder) {
            // A folder of tables: dBase tables (and Paradox tables beside
            // them), else Paradox tables, else text tables.
            const QDir dir(o.folder);
            const bool dbase = !dir.entryList({"*.dbf", "*.DBF"}, QDir::Files).isEmpty();
            paradox = !dbase && !dir.entryList({"*.db", "*.DB"}, QDir::Files).isEmpty();
            text = !dbase && !paradox && !dir.entryList({"*.txt", "*.csv", "*.TXT", "*.CSV"}, QDir::Files).isEmpty();
        }
        QString driverText;
        if (!text && paradox)
            driverText = QStringLiteral("Driver={Microsoft Paradox Driver (*.db )};DriverID=26;");
        else if (!text)
            driverText = QStringLiteral("Driver={Microsoft dBase Driver (*.dbf)};DriverID=277;");
        else
            driverText = QStringLiteral(
                "Driver={Microsoft Text Driver (*.txt; *.csv)};Extensions=asc,csv,tab,txt;");
        o.conString = driverText + QStringLiteral("DefaultDir=") + o.folder + ';';
    } else if (o.fileDatabase) {
        if (o.xlsRetry || !SameText(o.fileName, curPathFileName_)) {
            QString driver = o.driverHint;
            QString user = o.userName, password = o.password, conStr;
            FileNameToConString(o.fileName, driver, user, conStr, password);
            o.conString = conStr;
            o.drv = driver;
            if (o.userName.isEmpty()) o.userName = user;
            if (o.password.isEmpty()) o.password = password;
        } else {
            o.conString = curPathConString_;
        }
    }
    if (o.conString.isEmpty()) {
        // On the spreadsheet retry the caller reports that no tables were found.
        if (!o.xlsRetry)
            ErrorPrompt(QStringLiteral("No ADO connection can be made for \"%1\" files.")
                            .arg(o.ext.isEmpty() ? QStringLiteral("(no extension)") : o.ext));
        return false;
    }
    return ListTables(o, o.conString);
}

// Opens a connection with the string, lists its tables when they are to be
// consulted, takes the completed string and drops a table name's extension
// when the connection names the table without it.
bool TPathWorkspace::ListTables(TOpening& o, const QString& conString)
{
    QString cs = conString;
    if ((!o.userName.isEmpty() && !cs.contains(o.userName, Qt::CaseInsensitive))
        || (!o.password.isEmpty() && !cs.contains(o.password, Qt::CaseInsensitive)))
        cs = SetConStrUserPassword(cs, o.userName, o.password, true, true);
    TADOConnection connection;
    connection.SetLoginPrompt(false);
    connection.SetConnectionString(cs);
    {
        TWaitCursor wait;
        connection.Open();
    }
    if (o.tablesListed) {
        o.tables.clear();
        connection.GetTableNames(o.tables, false);
    }
    o.conString = cs.contains(QStringLiteral("lotus"), Qt::CaseInsensitive) ? cs : connection.ConnectionString();
    const int dot = o.tableName.indexOf('.');
    if (dot > 0 && QFileInfo(o.folder).isDir()
        && QFileInfo::exists(QDir(o.folder).filePath(o.tableName))
        && !ADOTableExists(connection, o.tableName))
        o.tableName = QFileInfo(o.tableName).completeBaseName();
    connection.Close();
    return true;
}

bool TPathWorkspace::OpenPathDatabase(int mode, int historyIndex, const QString& description,
                                      const QString& fileName, const QString& tableName,
                                      const QString& conString, const QString& userName,
                                      const QString& password, const TPathColumnNames& columns,
                                      const QString& conMethod, const QString& conMethodAll)
{
    TOpening o;
    o.mode = mode;
    o.historyIndex = historyIndex;
    o.conMethod = conMethod;
    o.methodAllGiven = !conMethodAll.trimmed().isEmpty();
    if (historyIndex >= 0) {
        if (historyIndex >= history_.Count()) {
            ErrorPrompt(QStringLiteral("There is no path history entry %1.").arg(historyIndex));
            return false;
        }
        const TDBInfo* info = history_.Items(historyIndex);
        o.description = info->Description();
        o.fileName = fileName.isEmpty() ? info->Name() : fileName;
        o.tableName = info->TableName();
        o.drv = info->Drv();
        o.conString = info->ConString();
        o.userName = info->UserID();
        o.password = info->Password();
        o.baseType = info->BaseType();
        o.allDBBaseType = info->AllDBBaseType();
        for (int i = 0; i < TDBInfo::FieldNameCount; ++i) o.columns[i] = info->FieldName(i);
        // The engine rules read the stored engine as the method asked for.
        o.conMethod = o.baseType == dbtADO ? QStringLiteral("ADO") : QStringLiteral("BDE");
    } else {
        o.description = description;
        o.fileName = fileName;
        o.tableName = tableName;
        o.conString = conString;
        o.userName = userName;
        o.password = password;
        o.columns = columns;
        o.baseType = SameText(conMethod, "ADO") ? dbtADO : dbtBDE;
        o.allDBBaseType = SameText(conMethodAll, "ADO") ? dbtADO : dbtBDE;
    }

    if (mode == 2) {
        TPathParams params;
        params.FileName = o.fileName;
        params.TableName = o.tableName;
        params.ConString = o.conString;
        params.UserName = o.userName;
        params.BaseType = o.baseType;
        if (PathOpen()) PathDataset()->GetFieldNames(params.FieldNames);
        params.Description = o.description;
        params.Columns = o.columns;
        params.AllDBBaseType = o.allDBBaseType;
        AskPathParams(params, true, false);
        return true;
    }

    bool ok = false;
    bool cancelled = false;
    {
        std::optional<dbengine::TWaitRunnerScope> waiting;
        if (OnOpenWait)
            waiting.emplace([this, &cancelled](const std::function<void()>& call, const dbengine::TWaitCancel& cancel,
                                               int timeoutSeconds) {
                // Once the user cancelled, nothing more waits on the server.
                if (cancelled) throw EDatabaseError(QStringLiteral("Cancelled while waiting for the server to answer."));
                OnOpenWait(call, cancel, timeoutSeconds, cancelled);
            });
        try {
            ok = DoOpen(o);
        } catch (const std::exception& e) {
            if (!cancelled) ErrorPrompt(ExceptionMessage(e));
            ok = false;
        }
    }
    if (cancelled) {
        ok = false;
        Status(QStringLiteral("Opening of the path database was cancelled."));
    }
    if (!ok && PathDataset() && !PathDataset()->Active()) ClosePathDatabase();
    selectTableEnabled_ = ok && (o.fileDatabase || o.tablesListed) && o.tables.size() > 1;
    Changed();
    return ok && PathOpen();
}

bool TPathWorkspace::OpenExamplePathDatabase(const QString& exampleFile)
{
    TPathColumnNames columns;
    columns[pcNumber] = QStringLiteral("DBNUM");
    columns[pcName] = QStringLiteral("DBNAME");
    columns[pcFolder] = QStringLiteral("DIRNAME");
    columns[pcDriver] = QStringLiteral("DRV");
    return OpenPathDatabase(0, -1, QStringLiteral("Example"), exampleFile, QString(), QString(), QString(),
                            QString(), columns, QStringLiteral("ADO"), QStringLiteral("ADO"));
}

// Takes the table of a listed database: the single table, else the user's
// pick. False when the pick was cancelled (or failed, with its message).
bool TPathWorkspace::PickTable(TOpening& o)
{
    if (o.tables.size() == 1) {
        o.tableName = o.tables.first().trimmed();
    } else if (o.tables.size() > 1) {
        o.tableName = SelectPathTable(o);
        if (o.tableName.isEmpty()) return false;
    }
    return true;
}

// The BDE opening: the database (an InterBase or Access alias for such a
// file, the alias named, else the folder), its table (listed for a database
// of several tables), and the table opened as the path dataset.
TPathWorkspace::TBDEResult TPathWorkspace::OpenBDETable(TOpening& o)
{
    if (o.ext == ".gdb" || o.ext == ".ib" || o.ext == ".fdb")
        o.bdeDatabase = FileAlias(o.fileName, QStringLiteral("InterBaseDatabase"), QStringLiteral("INTRBASE"),
                                  QStringLiteral("SERVER NAME"), {QStringLiteral("USER NAME=SYSDBA")});
    else if (o.ext == ".mdb")
        o.bdeDatabase = FileAlias(o.fileName, QStringLiteral("MSAccessDatabase"), QStringLiteral("MSACCESS"),
                                  QStringLiteral("DATABASE NAME"), {});
    else if (o.isAlias)
        o.bdeDatabase = o.fileName.trimmed();
    else
        o.bdeDatabase = o.folder;

    const bool listed = o.fileDatabase || o.isAlias || o.isFolder;
    if (listed) {
        o.tablesListed = true;
        o.tables.clear();
        Session().GetTableNames(o.bdeDatabase, QStringLiteral("*.*"), false, false, o.tables);
        const QString given = o.tableName.trimmed();
        bool found = false;
        for (const QString& t : o.tables) found = found || (!given.isEmpty() && SameText(t.trimmed(), given));
        if (!found) {
            if (o.tables.isEmpty()) {
                ErrorPrompt(QStringLiteral("No tables were found."));
                return TBDEResult::Failed;
            }
            if (!PickTable(o)) return TBDEResult::Failed;
        }
    }

    bdeTable_ = std::make_unique<TTable>();
    bdeTable_->AfterClose = [this](TDataSet*) { ClearGridColumns(); };
    o.tableName = o.tableName.trimmed();
    bdeTable_->SetDatabaseName(o.bdeDatabase);
    bdeTable_->SetTableName(o.tableName);
    try {
        bdeTable_->Open();
    } catch (const std::exception& e) {
        const QString text = ExceptionMessage(e);
        bdeTable_.reset();
        // The engine did not start: ADO takes over.
        if (text.contains(QStringLiteral("initializ"), Qt::CaseInsensitive)) return TBDEResult::UseADO;
        ErrorPrompt(text);
        return TBDEResult::Failed;
    }
    return TBDEResult::Opened;
}

namespace {

// A name given for the path database that is a connection string
// ("Driver=...;Database=..."): a key of letters before its first "=".
bool LooksLikeConString(const QString& name)
{
    static const QRegularExpression key(QStringLiteral("^\\s*[A-Za-z][A-Za-z0-9 _]*\\s*="));
    return key.match(name).hasMatch();
}

// The name as a message shows it: a password in it starred.
QString ShownName(const QString& name)
{
    static const QRegularExpression password(QStringLiteral("((?:^|[;\"])\\s*(?:pwd|password)\\s*=)[^;]*"),
                                             QRegularExpression::CaseInsensitiveOption);
    return QString(name).replace(password, QStringLiteral("\\1***"));
}

}  // namespace

bool TPathWorkspace::DoOpen(TOpening& o)
{
    // A connection string given where a file, folder or alias may stand.
    if (o.conString.isEmpty() && !QFileInfo::exists(o.fileName) && LooksLikeConString(o.fileName)) {
        o.conString = o.fileName.trimmed();
        o.fileName.clear();
    }
    const QFileInfo fi(o.fileName);
    o.isFolder = !o.fileName.isEmpty() && fi.isDir();
    const bool conStringGiven = !o.conString.isEmpty();
    if (!o.isFolder && !fi.isFile() && fi.exists()) {
        ErrorPrompt(QStringLiteral("The path database \"%1\" is not a regular file (a device or a pipe), so it is "
                                   "not read.")
                        .arg(o.fileName));
        return false;
    }
    if (o.fileName.trimmed().isEmpty() && !conStringGiven) {
        ErrorPrompt(QStringLiteral("No path database was given: name a file, folder, alias or connection string "
                                   "(/pathdbfile= or /pathdbconstring=)."));
        return false;
    }
    if (!o.isFolder && !fi.isFile()) {
        if (o.fileName.isEmpty() && conStringGiven) {
            // A connection string alone names the path database.
        } else if (!conStringGiven && !o.fileName.isEmpty()) {
            // An alias of the BDE session, or an ODBC data source.
            o.isAlias = bdeInstalled_ && IsBDEAlias(o.fileName.trimmed());
            o.isDataSource = GetODBCDataSources().contains(o.fileName.trimmed(), Qt::CaseInsensitive);
            if (!o.isAlias && !o.isDataSource) {
                ErrorPrompt(QStringLiteral("File does not exist:\r\n") + ShownName(o.fileName));
                return false;
            }
        } else {
            ErrorPrompt(QStringLiteral("File does not exist:\r\n") + ShownName(o.fileName));
            return false;
        }
    }
    const bool isFile = fi.isFile();

    // The extension and the folder.
    o.ext = isFile ? QStringLiteral(".") + fi.suffix().toLower() : QString();
    if (isFile && fi.suffix().isEmpty()) o.ext.clear();
    o.sqliteFile = isFile && IsSqliteFile(o.fileName);
    o.fileDatabase = isFile && (IsFileDatabaseExt(o.ext) || o.sqliteFile);
    o.folder = o.isFolder ? QDir::toNativeSeparators(fi.absoluteFilePath())
                          : isFile ? QDir::toNativeSeparators(fi.absolutePath()) : QString();
    // A file that is itself the table (dBase, text) is named by the file,
    // unless a connection string of its own is given.
    if (isFile && !o.fileDatabase && !conStringGiven && o.tableName.trimmed().isEmpty())
        o.tableName = fi.fileName();
    bool schemaFile = false;
    if (o.ext == ".txt") {
        const QString sch = QFileInfo(o.tableName).completeBaseName() + QStringLiteral(".sch");
        schemaFile = QFileInfo::exists(QDir(o.folder).filePath(sch));
    }

    // The engine. An alias that is no data source can be reached only
    // through the BDE, whatever the options say.
    const bool bdeOnlyAlias = o.isAlias && !o.isDataSource;
    const bool alwaysTryADO = settings_ ? settings_->AlwaysTryADO : true;
    if (o.baseType == dbtADO) o.useADO = true;
    else if (o.historyIndex >= 0) o.useADO = false;
    else if (QStringList{".xml", ".htm", ".html", ".mdb", ".xls", ".udl"}.contains(o.ext)) o.useADO = true;
    else if (o.sqliteFile) o.useADO = true;
    else if (bdeOnlyAlias) o.useADO = false;
    else if (alwaysTryADO && !SameText(o.conMethod, "BDE")) o.useADO = true;
    else if (!bdeInstalled_) o.useADO = true;
    else if (QStringList{".dbf", ".db", ".gdb", ".ib", ".fdb"}.contains(o.ext)) o.useADO = false;
    else if (o.ext == ".txt") o.useADO = !schemaFile;
    else if (o.isAlias) o.useADO = false;
    else o.useADO = true;
    if (!o.useADO && !bdeInstalled_) {
        // No BDE: what ADO can serve goes through ADO, as when the BDE
        // fails to start.
        if (o.ext == ".db" || (!isFile && !o.isFolder && !conStringGiven && !o.isDataSource)) {
            ErrorPrompt(kBDEMissing);
            return false;
        }
        o.useADO = true;
    }
    if (!o.useADO) {
        // The BDE's text driver is not served: a text table goes through ADO.
        // So does a path the BDE has no name for (a connection string only).
        if (o.ext == ".txt" || (!isFile && !o.isFolder && !o.isAlias)) o.useADO = true;
    }
    if (o.useADO && bdeOnlyAlias) {
        ErrorPrompt(QStringLiteral("\"%1\" is a BDE alias: it can be opened only through the BDE.").arg(o.fileName));
        return false;
    }
    if (o.useADO && o.isDataSource && o.conString.isEmpty())
        o.conString = QStringLiteral("DSN=") + o.fileName.trimmed() + ';';
    const bool ownString = !o.conString.isEmpty();  // given, or a data source's

    // Tables are consulted for a file holding several, a folder, and a
    // connection string of its own opened without a table name.
    o.tablesListed = o.fileDatabase || o.isFolder || (ownString && o.tableName.trimmed().isEmpty());
    if (o.fileDatabase) o.folder = o.fileName;

    if (o.useADO && o.ext != ".xml") {
        if (!ownString) {
            if (!BuildFileConString(o)) return false;
        } else {
            ListTables(o, o.conString);
        }
    }

    // The old path dataset goes, and the title no longer names it: an
    // opening that ends here (a mapping cancelled) leaves no path open.
    ClosePathDatabase();
    curPathConString_.clear();
    curTableName_.clear();
    caption_ = ApplicationTitle();
    Status(QStringLiteral("Opening paths..."));
    if (OnProcessMessages) OnProcessMessages();
    struct TStatusClear {
        TPathWorkspace* w;
        ~TStatusClear() { w->Status(QString()); }
    } statusClear{this};
    TWaitCursor wait;

    if (!o.useADO) {
        switch (OpenBDETable(o)) {
        case TBDEResult::Opened:
            break;
        case TBDEResult::Failed:
            ClosePathDatabase();
            return false;
        case TBDEResult::UseADO:
            o.useADO = true;
            o.tablesListed = o.fileDatabase || o.isFolder;
            o.conString.clear();
            o.tables.clear();
            if (!BuildFileConString(o)) return false;
            break;
        }
    }

    if (o.useADO && !OpenADOTable(o)) return false;

    // Mapping.
    if ((o.historyIndex < 0 && !PathColumnsIdentifyTargets(o.columns)) || o.mode == 1) {
        TPathParams params;
        params.FileName = o.fileName;
        params.TableName = o.tableName;
        params.ConString = curPathConString_;
        params.UserName = o.userName;
        params.BaseType = o.useADO ? dbtADO : dbtBDE;
        PathDataset()->GetFieldNames(params.FieldNames);
        params.Description = o.description;
        params.Columns = o.columns;
        // A new path whose caller named no method: the dialog offers ADO,
        // which reaches connection strings, data sources and files alike;
        // a BDE preset would make every connection-string row fail.
        params.AllDBBaseType = o.historyIndex < 0 && !o.methodAllGiven ? dbtADO : o.allDBBaseType;
        if (AskPathParams(params, false, true)) {
            o.description = params.Description;
            o.columns = params.Columns;
            o.allDBBaseType = params.AllDBBaseType;
        }
        if (!PathColumnsIdentifyTargets(o.columns)) {
            ClosePathDatabase();
            curPathConString_.clear();
            history_.SetItemIndex(-1);
            return false;
        }
    }

    TDBInfoNameType nameType;
    if (!o.columns[pcConString].isEmpty()) nameType = dntConString;
    else if (!o.columns[pcAlias].isEmpty() || !o.columns[pcDataSource].isEmpty()) nameType = dntAlias;
    else if (!o.columns[pcFileName].isEmpty() || o.columns[pcFolder].isEmpty()) nameType = dntFile;
    else nameType = dntFolder;

    TDBInfoBaseType baseType;
    if (!bdeInstalled_) baseType = dbtADO;
    else if (o.useADO && (SameText(o.conMethod, "ADO")
                          || (o.columns[pcAlias].isEmpty()
                              && (!o.columns[pcConString].isEmpty() || !o.columns[pcDataSource].isEmpty()
                                  || o.conMethod.isEmpty()))))
        baseType = dbtADO;
    else baseType = dbtBDE;

    curPathFileName_ = o.fileName;
    if (!curPathConString_.isEmpty()) o.drv = GetConStrDriverDescription(curPathConString_);

    // A path needs a name in the menu and the history.
    if (o.description.trimmed().isEmpty())
        o.description = o.fileName.isEmpty() ? o.tableName : QFileInfo(o.fileName).fileName();

    if (o.historyIndex >= 0 && o.historyIndex < history_.Count()) history_.Delete(o.historyIndex);
    TDBInfo* info = history_.AddPath(o.description, o.fileName, curPathConString_, o.userName, o.password,
                                     o.drv, nameType, baseType);
    info->SetAllDBBaseType(o.allDBBaseType);
    info->SetTableName(o.tableName);
    for (int i = 0; i < TDBInfo::FieldNameCount; ++i) info->SetFieldName(i, o.columns[i]);
    history_.SetItemIndex(history_.Count() - 1);

    BindGridColumns();
    caption_ = ApplicationTitle() + QStringLiteral(" - ") + o.description;
    if (!o.tableName.isEmpty()) {
        caption_ += QStringLiteral(" : ") + o.tableName;
        curTableName_ = o.tableName;
    }
    return true;
}

// A table name as the SQL that opens it takes it: a name made from a file
// name ("paths-2024", "q3 sales") that is no plain identifier is put in
// brackets, which the table turns into the engine's own quotes. Names
// already quoted and names with a dot (a schema's table) stay as given.
static QString SqlTableName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('[')) || name.startsWith(QLatin1Char('"')) ||
        name.startsWith(QLatin1Char('`')) || name.contains(QLatin1Char('.')))
        return name;
    bool plain = !name.at(0).isDigit();
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'))) plain = false;
    return plain ? name : QLatin1Char('[') + name + QLatin1Char(']');
}

// The ADO opening: the table of the built connection (listed, picked or
// given) opened as the path dataset. False when the opening ends.
bool TPathWorkspace::OpenADOTable(TOpening& o)
{
    table_ = std::make_unique<TADOTable>();
    table_->AfterClose = [this](TDataSet*) { ClearGridColumns(); };

    if (o.ext == ".xml") {
        try {
            LoadRecordsetFromFile(*table_, o.fileName);
        } catch (const std::exception& e) {
            ErrorPrompt(ExceptionMessage(e) + QStringLiteral("\r\n\r\n") + QStringLiteral("Note, that Sarnith can open only ")
                        + QStringLiteral("those XML files, which were created ")
                        + QStringLiteral("by it using 'ADO specific' schema."));
            ClosePathDatabase();
            return false;
        }
        return true;
    }

    if (o.tablesListed) {
        if (o.tableName.trimmed().isEmpty()) {
            while (true) {
                if (o.tables.size() == 1) {
                    o.tableName = o.tables.first().trimmed();
                } else if (o.tables.size() > 1) {
                    o.tableName = SelectPathTable(o);
                    if (o.tableName.isEmpty()) {
                        ClosePathDatabase();
                        return false;
                    }
                } else if (o.ext == ".xls" && !o.xlsRetry) {
                    o.xlsRetry = true;
                    o.driverHint = QStringLiteral("ISAM");
                    o.conString.clear();
                    o.tables.clear();
                    BuildFileConString(o);
                    continue;
                } else {
                    ErrorPrompt(o.ext == ".xls"
                                    ? QStringLiteral(
                                          "No tables were found.\r\n\r\nIf you are sure the file has "
                                          "data, try to open it by it\u2019s native program and slightly "
                                          "correct it (for example, change width of any column with "
                                          "data) and then try to open it in Sarnith again.")
                                    : QStringLiteral("No tables were found."));
                    ClosePathDatabase();
                    return false;
                }
                break;
            }
        }
        o.tableName = SqlTableName(o.tableName.trimmed());
        table_->SetTableName(o.tableName);
        table_->SetConnectionString(o.conString);
        try {
            table_->Open();
        } catch (const std::exception& e) {
            // SQLite reads "My paths$" as the table My with the alias paths$,
            // where Jet reports a syntax error: a name with a blank is
            // bracketed in both cases.
            const QString msg = ExceptionMessage(e);
            const bool blank = o.tableName.contains(QLatin1Char(' ')) && !o.tableName.startsWith(QLatin1Char('['));
            if (!msg.contains(QStringLiteral("syntax error"), Qt::CaseInsensitive)
                && !(blank && msg.contains(QStringLiteral("no such table"), Qt::CaseInsensitive)))
                throw;
            o.tableName = QLatin1Char('[') + o.tableName + QLatin1Char(']');
            table_->SetTableName(o.tableName);
            table_->Open();
        }
        curPathConString_ = table_->ConnectionString();
    } else {
        o.tableName = SqlTableName(o.tableName.trimmed());
        table_->SetTableName(o.tableName);
        table_->SetConnectionString(o.conString);
        table_->Open();
        curPathConString_ = table_->ConnectionString();
    }
    return true;
}
