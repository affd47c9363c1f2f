/*
 * Tests how a path workspace opens path databases: dBase example tables, SQLite through ODBC
 * connection strings, folders of tables, ODBC data sources and lone CSV or dBase files. The
 * fixture starts ODBC, registers the desk-table formats and installs a scripted prompter that
 * records every request. It also points the BDE alias file into a temporary folder, and TearDown
 * resets both. Each test builds a workspace over the fixture's settings and sets its table-pick
 * and parameter callbacks. It then calls OpenPathDatabase with a mode and a history index and
 * checks the dataset, history entries, grid columns and the error texts the prompter recorded.
 */
#include "PathDatabase.h"

#include "ADODB.h"
#include "BDE.h"
#include "DeskTable.h"
#include "Examples.h"
#include "Prompter.h"
#include "Settings.h"
#include "TestEnv.h"
#include "kvODBCUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QString S(const char* s) { return QString::fromUtf8(s); }

// Builds a column map keyed by the pc* targets; each pair assigns c[i], so a repeated key keeps
// its last name.
TPathColumnNames Columns(std::initializer_list<std::pair<int, const char*>> items)
{
    TPathColumnNames c;
    for (const auto& [i, name] : items) c[i] = S(name);
    return c;
}

// A path workspace with a scripted prompter and a temporary folder.
class PathDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        // ODBC must be running before any ADO connection below opens; on failure its error text is
        // printed.
        ASSERT_TRUE(StartODBC(&error)) << error.toStdString();
        desktable::RegisterFormats();
        ASSERT_TRUE(dir_.isValid());
        // Registered globally, so the workspace's errors and questions land in prompter_ and can
        // be read back through Requests().
        SetPrompter(&prompter_);
        // Starts every test with ADO tried first; the last test changes this per case before
        // building its workspace.
        settings_.AlwaysTryADO = true;
        // The BDE's aliases go to a file of the test, never the user's.
        oldAliasFile_ = Session().ConfigFile();
        Session().SetConfigFile(Path(S("bde-aliases.ini")));
    }
    void TearDown() override
    {
        // Resets the alias file while dir_ still exists, since members are destroyed only after
        // TearDown.
        Session().SetConfigFile(oldAliasFile_);
        // Unregisters prompter_ before the fixture and its prompter are destroyed, so no global
        // pointer to it remains.
        SetPrompter(nullptr);
    }

    QString Path(const QString& name) const { return QDir(dir_.path()).filePath(name); }

    // The example path table with its two example folders.
    QString WriteExampleTable()
    {
        // Creates the folders the example table's rows refer to; the first test expects row one's
        // DIRNAME to equal ExampleFolderName for folder 1.
        QDir(dir_.path()).mkpath(S("Examples/Example DB 1"));
        QDir(dir_.path()).mkpath(S("Examples/Example DB 2"));
        examples::WriteExamplePathTable(dir_.path(), QDate(2024, 5, 6), S("Jet:  dBase IV"));
        return examples::ExamplePathTableName(dir_.path());
    }

    // An SQLite database with the given tables, each with the columns
    // DBNUM, DBNAME, DBFILE and two rows.
    QString WriteSqlite(const QString& name, const QStringList& tables)
    {
        // The database file lives in the temporary folder and is reached only through the SQLite3
        // ODBC driver with login prompts off.
        const QString file = Path(name);
        TADOConnection c;
        c.SetLoginPrompt(false);
        c.SetConnectionString(S("Driver=SQLite3;Database=") + file + ';');
        c.Open();
        for (const QString& t : tables) {
            // Table names are pasted into the SQL unquoted, so callers pass plain identifiers.
            c.Execute(S("create table %1 (DBNUM varchar(3), DBNAME varchar(40), DBFILE varchar(200))").arg(t));
            c.Execute(S("insert into %1 values ('1', 'first', 'a.db')").arg(t));
            c.Execute(S("insert into %1 values ('2', 'second', 'b.db')").arg(t));
        }
        c.Close();
        return file;
    }

    // Returns only the pkError requests, in the order the prompter received them; other prompt
    // kinds are skipped.
    std::vector<QString> ErrorTexts() const
    {
        std::vector<QString> texts;
        for (const TPromptRequest& r : prompter_.Requests())
            if (r.Kind == pkError) texts.push_back(r.Text);
        return texts;
    }

    QTemporaryDir dir_;
    // Answers mrOk to every prompt it is shown.
    TScriptedPrompter prompter_{mrOk};
    TSettingsValues settings_;
    QString oldAliasFile_;
};

// The example table opens with no dialogs: two rows, columns bound by name, and exactly one
// history entry marked as current.
TEST_F(PathDatabaseTest, ExampleDbfTableOpensThroughAdoWithItsColumnsMapped)
{
    const QString file = WriteExampleTable();
    TPathWorkspace w(&settings_);
    int changed = 0;
    QStringList status;
    w.OnPathChanged = [&] { ++changed; };
    w.OnStatusText = [&](const QString& t) { status << t; };

    // On failure the first recorded error is printed, so a broken driver setup is visible in the
    // output.
    ASSERT_TRUE(w.OpenExamplePathDatabase(file)) << (ErrorTexts().empty() ? "" : ErrorTexts()[0].toStdString());
    EXPECT_TRUE(ErrorTexts().empty());
    ASSERT_TRUE(w.PathOpen());
    EXPECT_EQ(w.PathDataset()->RecordCount(), 2);
    EXPECT_EQ(w.PathDataset()->FieldByName(S("DBNAME"))->AsString(), S("Sarnith example - dBase folder #1"));
    EXPECT_EQ(w.PathDataset()->FieldByName(S("DIRNAME"))->AsString(),
              examples::ExampleFolderName(dir_.path(), 1));
    // The table is the file's table; the connection string goes through the dBase driver.
    EXPECT_EQ(w.CurTableName(), S("DBFPath"));
    EXPECT_TRUE(w.CurPathConString().contains(S("Microsoft dBase Driver (*.dbf)")))
        << w.CurPathConString().toStdString();
    EXPECT_EQ(w.CurPathFileName(), file);
    EXPECT_EQ(w.Caption(), S("Sarnith - Example : DBFPath"));
    // The status bar gets "Opening paths..." and is then cleared with an empty string;
    // OnPathChanged fires once for one open.
    EXPECT_EQ(status, QStringList({S("Opening paths..."), QString()}));
    EXPECT_EQ(changed, 1);

    // The history entry.
    ASSERT_EQ(w.History().Count(), 1);
    EXPECT_EQ(w.History().ItemIndex(), 0);
    const TDBInfo* info = w.History()[0];
    EXPECT_EQ(info->Description(), S("Example"));
    EXPECT_EQ(info->Name(), file);
    EXPECT_EQ(info->TableName(), S("DBFPath"));
    EXPECT_EQ(info->ConString(), w.CurPathConString());
    EXPECT_EQ(info->BaseType(), dbtADO);
    EXPECT_EQ(info->AllDBBaseType(), dbtADO);
    EXPECT_EQ(info->NameType(), dntFolder);  // a folder column and no file column
    EXPECT_EQ(info->DBNumFieldName(), S("DBNUM"));
    EXPECT_EQ(info->DBNameFieldName(), S("DBNAME"));
    EXPECT_EQ(info->DBDirNameFieldName(), S("DIRNAME"));
    EXPECT_EQ(info->DBDriverFieldName(), S("DRV"));
    EXPECT_FALSE(info->Drv().isEmpty());

    // The grid columns: number, name, address, folder, ..., driver.
    const auto& cols = w.PathGridColumns();
    // Ten grid columns in fixed order. Column 2, the address, stays unbound because the example
    // maps no file column, and the widths are the fixed per-column defaults.
    ASSERT_EQ(cols.size(), 10u);
    ASSERT_NE(cols[0].Field, nullptr);
    EXPECT_EQ(cols[0].Field->FieldName(), S("DBNUM"));
    EXPECT_EQ(cols[1].Field->FieldName(), S("DBNAME"));
    EXPECT_EQ(cols[2].Field, nullptr);
    EXPECT_EQ(cols[3].Field->FieldName(), S("DIRNAME"));
    EXPECT_EQ(cols[9].Field->FieldName(), S("DRV"));
    const int widths[10] = {60, 90, 80, 80, 80, 80, 80, 120, 70, 90};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(cols[i].Width, widths[i]);
    EXPECT_TRUE(w.PathCommandsEnabled());
    // One table in the file, so there is nothing to choose and the table-select command is off.
    EXPECT_FALSE(w.SelectTableEnabled());

    // Closing clears the grid's bindings.
    w.ClosePathDatabase();
    EXPECT_FALSE(w.PathOpen());
    // Closing unbinds the grid fields but keeps the ten columns, so index 0 is still valid.
    EXPECT_EQ(w.PathGridColumns()[0].Field, nullptr);
}

TEST_F(PathDatabaseTest, MissingFileIsReportedAndChangesNothing)
{
    const QString file = WriteExampleTable();
    TPathWorkspace w(&settings_);
    ASSERT_TRUE(w.OpenExamplePathDatabase(file));
    const QString missing = Path(S("nowhere/paths.dbf"));
    // Mode 0 with history index -1 asks for a new entry. The missing file is caught before any
    // open, with exactly one error prompt whose text joins the message and path with CRLF.
    EXPECT_FALSE(w.OpenPathDatabase(0, -1, S("Gone"), missing, {}, {}, {}, {},
                                    Columns({{pcFolder, "DIRNAME"}}), S("ADO"), S("ADO")));
    ASSERT_EQ(prompter_.Requests().size(), 1u);
    EXPECT_EQ(prompter_.Requests()[0].Kind, pkError);
    EXPECT_EQ(prompter_.Requests()[0].Text, S("File does not exist:\r\n") + missing);
    // The failed open leaves the example entry in place and still current.
    EXPECT_EQ(w.History().Count(), 1);
    EXPECT_EQ(w.History().ItemIndex(), 0);
}

// Three ways to name the same one-table database: with the table given, with the table left empty
// and found, or with the file passed as well as the connection string.
TEST_F(PathDatabaseTest, SqliteByConnectionStringWithTableGivenOrFound)
{
    const QString db = WriteSqlite(S("paths.sqlite"), {S("paths")});
    const QString conStr = S("Driver=SQLite3;Database=") + db + ';';
    struct Case {
        const char* what;
        QString fileName;
        QString table;
    };
    for (const Case& c : {Case{"table given", QString(), S("paths")},
                          Case{"single table found", QString(), QString()},
                          Case{"file named too, table found", db, QString()}}) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's prompts so ErrorTexts checks only this case.
        prompter_.ClearRequests();
        // A fresh workspace per case keeps each history at exactly one entry.
        TPathWorkspace w(&settings_);
        bool asked = false;
        w.OnSelectPathTable = [&](const QString&, const QStringList&) { asked = true; return QString(); };
        ASSERT_TRUE(w.OpenPathDatabase(0, -1, S("Lite"), c.fileName, c.table, conStr, {}, {},
                                       Columns({{pcNumber, "DBNUM"}, {pcName, "DBNAME"}, {pcFileName, "DBFILE"}}),
                                       S("ADO"), S("ADO")))
            << (ErrorTexts().empty() ? "" : ErrorTexts()[0].toStdString());
        // One table means the pick callback is never called, whichever way it was found.
        EXPECT_FALSE(asked);
        EXPECT_EQ(w.CurTableName(), S("paths"));
        EXPECT_EQ(w.PathDataset()->RecordCount(), 2);
        ASSERT_EQ(w.History().Count(), 1);
        EXPECT_EQ(w.History()[0]->TableName(), S("paths"));
        // DBFILE is mapped as the file column, so the entry's name type is dntFile, unlike
        // dntFolder for the example.
        EXPECT_EQ(w.History()[0]->NameType(), dntFile);
        EXPECT_TRUE(w.History()[0]->ConString().contains(db));
    }
}

TEST_F(PathDatabaseTest, SeveralTablesAskTheTablePick)
{
    const QString db = WriteSqlite(S("many.sqlite"), {S("alpha"), S("beta"), S("gamma")});
    const QString conStr = S("Driver=SQLite3;Database=") + db + ';';
    const auto cols = Columns({{pcNumber, "DBNUM"}, {pcFileName, "DBFILE"}});

    TPathWorkspace w(&settings_);
    QStringList offered;
    QString caption;
    // Answers with spaces around the name; CurTableName is expected to be "beta", so the answer is
    // trimmed before use.
    w.OnSelectPathTable = [&](const QString& cap, const QStringList& tables) {
        caption = cap;
        offered = tables;
        return S(" beta ");
    };
    ASSERT_TRUE(w.OpenPathDatabase(0, -1, S("Many"), db, {}, conStr, {}, {}, cols, S("ADO"), S("ADO")));
    // The order of the offered tables is not checked; only the set of names is compared, after
    // sorting.
    QStringList sorted = offered;
    sorted.sort(Qt::CaseInsensitive);
    EXPECT_EQ(sorted, QStringList({S("alpha"), S("beta"), S("gamma")}));
    // The dialog caption joins "Tables - " with the file's name, without its folder.
    EXPECT_EQ(caption, S("Tables - many.sqlite"));
    EXPECT_EQ(w.CurTableName(), S("beta"));
    EXPECT_TRUE(w.SelectTableEnabled());

    // A cancelled pick opens nothing; the previous path is closed, its entry kept.
    w.OnSelectPathTable = [](const QString&, const QStringList&) { return QString(); };
    EXPECT_FALSE(w.OpenPathDatabase(0, -1, S("Many again"), db, {}, conStr, {}, {}, cols, S("ADO"), S("ADO")));
    EXPECT_FALSE(w.PathOpen());
    EXPECT_EQ(w.History().Count(), 1);
    EXPECT_TRUE(ErrorTexts().empty());

    // Without a table-pick dialog the opening fails with a message naming the tables.
    w.OnSelectPathTable = nullptr;
    EXPECT_FALSE(w.OpenPathDatabase(0, -1, S("Many"), db, {}, conStr, {}, {}, cols, S("ADO"), S("ADO")));
    ASSERT_EQ(ErrorTexts().size(), 1u);
    EXPECT_TRUE(ErrorTexts()[0].contains(S("3 tables"))) << ErrorTexts()[0].toStdString();
    EXPECT_TRUE(ErrorTexts()[0].contains(S("gamma")));
}

TEST_F(PathDatabaseTest, FolderOfTablesListsItsTables)
{
    // The same dBase bytes are written as two files, so the folder holds two identical tables.
    const QByteArray table = examples::ExamplePathTableBytes(dir_.path(), QDate(2024, 1, 2), S("Jet:  dBase IV"));
    QDir(dir_.path()).mkpath(S("tables"));
    testenv::WriteFile(Path(S("tables/first.dbf")), table);
    testenv::WriteFile(Path(S("tables/second.dbf")), table);
    TPathWorkspace w(&settings_);
    QStringList offered;
    // Tables in a folder are offered by file name without the extension, as "second" shows.
    w.OnSelectPathTable = [&](const QString&, const QStringList& t) { offered = t; return S("second"); };
    ASSERT_TRUE(w.OpenPathDatabase(0, -1, S("Folder"), Path(S("tables")), {}, {}, {}, {},
                                   Columns({{pcFolder, "DIRNAME"}}), S("ADO"), S("ADO")))
        << (ErrorTexts().empty() ? "" : ErrorTexts()[0].toStdString());
    EXPECT_EQ(offered.size(), 2);
    EXPECT_EQ(w.CurTableName(), S("second"));
    EXPECT_EQ(w.PathDataset()->RecordCount(), 2);
}

// Mapped names are taken as given: the path opens, the entry keeps them, and
// a grid column whose field the table lacks stays unbound.
TEST_F(PathDatabaseTest, MappedColumnsTheTableLacksAreKeptUnbound)
{
    const QString file = WriteExampleTable();
    TPathWorkspace w(&settings_);
    bool asked = false;
    // Number, name and folder are all mapped, so the parameters dialog is not needed; a call would
    // make the open fail.
    w.OnPathParams = [&](TPathParams&, bool) { asked = true; return false; };
    ASSERT_TRUE(w.OpenPathDatabase(0, -1, S("Odd"), file, {}, {}, {}, {},
                                   Columns({{pcNumber, "NUMBER"}, {pcName, "DBNAME"}, {pcFolder, "FOLDER"}}),
                                   S("ADO"), S("ADO")));
    EXPECT_FALSE(asked);
    EXPECT_TRUE(ErrorTexts().empty());
    EXPECT_EQ(w.History()[0]->DBNumFieldName(), S("NUMBER"));
    EXPECT_EQ(w.History()[0]->DBDirNameFieldName(), S("FOLDER"));
    const auto& cols = w.PathGridColumns();
    // An unbound column keeps the mapped name in FieldName while Field stays null; only DBNAME
    // exists in the table.
    EXPECT_EQ(cols[0].FieldName, S("NUMBER"));
    EXPECT_EQ(cols[0].Field, nullptr);
    ASSERT_NE(cols[1].Field, nullptr);
    EXPECT_EQ(cols[1].Field->FieldName(), S("DBNAME"));
    EXPECT_EQ(cols[3].Field, nullptr);
}

TEST_F(PathDatabaseTest, UnmappedTargetsAskTheParametersAndCancelLeavesNoPath)
{
    const QString file = WriteExampleTable();
    TPathWorkspace w(&settings_);
    ASSERT_TRUE(w.OpenExamplePathDatabase(file));
    ASSERT_EQ(w.History().ItemIndex(), 0);

    // Only number and name mapped: the dialog is asked and cancelled.
    TPathParams seen;
    // Mode 0 asks the dialog as editable; the copy in seen shows what the dialog was offered.
    w.OnPathParams = [&](TPathParams& p, bool readOnly) {
        EXPECT_FALSE(readOnly);
        seen = p;
        return false;
    };
    EXPECT_FALSE(w.OpenPathDatabase(0, -1, S("Numbers only"), file, {}, {}, {}, {},
                                    Columns({{pcNumber, "DBNUM"}, {pcName, "DBNAME"}}), S("ADO"), S("ADO")));
    // The dialog gets every field of the table in table order, together with the mappings given so
    // far.
    EXPECT_EQ(seen.FieldNames, QStringList({S("DBNUM"), S("DBNAME"), S("DIRNAME"), S("DRV")}));
    EXPECT_EQ(seen.Description, S("Numbers only"));
    EXPECT_EQ(seen.Columns[pcNumber], S("DBNUM"));
    EXPECT_FALSE(w.PathOpen());
    EXPECT_FALSE(w.PathCommandsEnabled());
    // After the cancel no path is open and no entry is current (-1), yet the earlier entry stays
    // and no new one is added.
    EXPECT_EQ(w.History().ItemIndex(), -1);
    EXPECT_EQ(w.History().Count(), 1);

    // The dialog's answers are taken.
    w.OnPathParams = [&](TPathParams& p, bool) {
        p.Description = S("Mapped");
        p.Columns[pcFolder] = S("DIRNAME");
        p.AllDBBaseType = dbtBDE;
        return true;
    };
    ASSERT_TRUE(w.OpenPathDatabase(0, -1, S("Numbers only"), file, {}, {}, {}, {},
                                   Columns({{pcNumber, "DBNUM"}, {pcName, "DBNAME"}}), S("ADO"), S("ADO")));
    // The accepted open appends a second entry at index 1 and makes it current.
    EXPECT_EQ(w.History().Count(), 2);
    EXPECT_EQ(w.History()[1]->Description(), S("Mapped"));
    EXPECT_EQ(w.History()[1]->DBDirNameFieldName(), S("DIRNAME"));
    EXPECT_EQ(w.History()[1]->AllDBBaseType(), dbtBDE);
    EXPECT_EQ(w.History().ItemIndex(), 1);

    // Without a dialog the mapping step says what is missing.
    w.OnPathParams = nullptr;
    prompter_.ClearRequests();
    // With only the number mapped and no dialog, the refusal names the missing connection string
    // column.
    EXPECT_FALSE(w.OpenPathDatabase(0, -1, S("Numbers only"), file, {}, {}, {}, {},
                                    Columns({{pcNumber, "DBNUM"}}), S("ADO"), S("ADO")));
    ASSERT_EQ(ErrorTexts().size(), 1u);
    EXPECT_TRUE(ErrorTexts()[0].contains(S("connection string column"))) << ErrorTexts()[0].toStdString();
}

TEST_F(PathDatabaseTest, HistoryReopeningReplacesTheEntryAndModesOneAndTwo)
{
    const QString file = WriteExampleTable();
    const QString db = WriteSqlite(S("paths.sqlite"), {S("paths")});
    TPathWorkspace w(&settings_);
    ASSERT_TRUE(w.OpenExamplePathDatabase(file));
    // An entry built from a connection string alone has an empty name, which is why its menu hint
    // below is just " (paths)".
    ASSERT_TRUE(w.OpenPathDatabase(0, -1, S("Lite"), {}, {}, S("Driver=SQLite3;Database=") + db + ';', {}, {},
                                   Columns({{pcFileName, "DBFILE"}}), S("ADO"), S("ADO")));
    // The menu lists the newest entry first. Each item points back through HistoryIndex, and Tag
    // is its menu position, so Example sits at menu 1 with history 0.
    auto menu = w.PathMenuItems();
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].Caption, S("Lite"));
    EXPECT_EQ(menu[0].Hint, S(" (paths)"));
    EXPECT_EQ(menu[1].Caption, S("Example"));
    EXPECT_EQ(menu[1].Hint, file + S(" (DBFPath)"));
    EXPECT_EQ(menu[1].Tag, 1);
    EXPECT_EQ(menu[1].HistoryIndex, 0);

    // Reopening the example from its menu item moves it to the top.
    ASSERT_TRUE(w.OpenPathDatabase(0, 0, {}, {}, {}, {}, {}, {}, {}, {}, {}));
    ASSERT_EQ(w.History().Count(), 2);
    EXPECT_EQ(w.History().ItemIndex(), 1);
    EXPECT_EQ(w.PathMenuItems()[0].Caption, S("Example"));
    EXPECT_EQ(w.History()[1]->DBDirNameFieldName(), S("DIRNAME"));
    EXPECT_EQ(w.CurTableName(), S("DBFPath"));

    // Mode 1 always asks, even with the columns mapped.
    int asked = 0;
    w.OnPathParams = [&](TPathParams& p, bool readOnly) {
        ++asked;
        EXPECT_FALSE(readOnly);
        EXPECT_EQ(p.Columns[pcFolder], S("DIRNAME"));
        return true;
    };
    // Mode 1 calls the dialog even though the entry already maps its columns, with the entry's
    // stored mapping filled in.
    ASSERT_TRUE(w.OpenPathDatabase(1, 1, {}, {}, {}, {}, {}, {}, {}, {}, {}));
    EXPECT_EQ(asked, 1);

    // Mode 2 shows the entry read-only and opens nothing.
    w.ClosePathDatabase();
    w.OnPathParams = [&](TPathParams& p, bool readOnly) {
        ++asked;
        EXPECT_TRUE(readOnly);
        EXPECT_EQ(p.Description, S("Lite"));
        EXPECT_EQ(p.TableName, S("paths"));
        return true;
    };
    EXPECT_TRUE(w.OpenPathDatabase(2, 0, {}, {}, {}, {}, {}, {}, {}, {}, {}));
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(w.PathOpen());
    EXPECT_EQ(w.History().Count(), 2);
}

// Without the BDE, a path the history recorded for the BDE: dBase tables
// still open through ADO; what only the BDE can open is refused with a clear
// message.
TEST_F(PathDatabaseTest, BdeEntriesOpenThroughAdoOrFailClearly)
{
    const QString file = WriteExampleTable();
    TPathWorkspace w(&settings_);
    // The BDE is marked absent for this workspace only, and the entry is then relabelled as BDE to
    // simulate a history written with the BDE.
    w.SetBDEInstalled(false);
    ASSERT_TRUE(w.OpenExamplePathDatabase(file));
    w.History()[0]->SetBaseType(dbtBDE);
    // The dBase entry still opens, and its base type is rewritten to dbtADO because ADO was used.
    ASSERT_TRUE(w.OpenPathDatabase(0, 0, {}, {}, {}, {}, {}, {}, {}, {}, {}));
    EXPECT_TRUE(w.PathOpen());
    EXPECT_EQ(w.History()[0]->BaseType(), dbtADO);

    const QString paradox = Path(S("table.db"));
    // 64 zero bytes under a .db name make an entry that only the BDE could open; its content is
    // never read as a table.
    testenv::WriteFile(paradox, QByteArray(64, '\0'));
    TDBInfo* entry = w.History().AddPath(S("Paradox"), paradox, {}, {}, {}, {}, dntFolder, dbtBDE);
    entry->SetDBDirNameFieldName(S("DIR"));
    prompter_.ClearRequests();
    // Index 1 is the entry just added; the refusal must mention the missing BDE engine and record
    // one error.
    EXPECT_FALSE(w.OpenPathDatabase(0, 1, {}, {}, {}, {}, {}, {}, {}, {}, {}));
    ASSERT_EQ(ErrorTexts().size(), 1u);
    EXPECT_TRUE(ErrorTexts()[0].contains(S("BDE engine is not available")));
}

TEST_F(PathDatabaseTest, TableThatCannotBeOpenedIsReportedNotRecorded)
{
    const QString db = WriteSqlite(S("paths.sqlite"), {S("paths")});
    TPathWorkspace w(&settings_);
    // The named table does not exist: the open fails, no entry is recorded, and the message names
    // the table in any case.
    EXPECT_FALSE(w.OpenPathDatabase(0, -1, S("Lite"), {}, S("nosuch"), S("Driver=SQLite3;Database=") + db + ';', {},
                                    {}, Columns({{pcFileName, "DBFILE"}}), S("ADO"), S("ADO")));
    EXPECT_FALSE(w.PathOpen());
    EXPECT_EQ(w.History().Count(), 0);
    ASSERT_EQ(ErrorTexts().size(), 1u);
    EXPECT_TRUE(ErrorTexts()[0].contains(S("nosuch"), Qt::CaseInsensitive)) << ErrorTexts()[0].toStdString();
}

}  // namespace

namespace {

// A name that is neither a file nor a folder but an ODBC data source opens
// that data source. The user data-source file is read from the environment.
TEST_F(PathDatabaseTest, DataSourceNameOpensTheDataSource)
{
    const QString db = WriteSqlite(S("dsn.sqlite"), {S("paths")});
    const QString ini = Path(S("odbc.ini"));
    // Writes a user ODBC ini with one data source pointing at the SQLite file.
    testenv::WriteFile(ini, (S("[PathSource]\nDriver=SQLite3\nDatabase=") + db + S("\n")).toUtf8());
    const QByteArray oldIni = qgetenv("ODBCINI");
    qputenv("ODBCINI", ini.toLocal8Bit());
    // Restores or unsets ODBCINI when the test leaves by any path, including the skip and failed
    // ASSERTs below.
    struct Restore {
        QByteArray v;
        ~Restore() { v.isNull() ? qunsetenv("ODBCINI") : qputenv("ODBCINI", v); }
    } restore{oldIni};
    // The test is skipped rather than failed when the driver manager has already read its ini
    // files and does not see the new data source.
    if (!GetODBCDataSources().contains(S("PathSource")))
        GTEST_SKIP() << "the driver manager does not read ODBCINI after start";

    TPathWorkspace w(&settings_);
    // "PathSource" is neither a file nor a folder here, so it must be resolved as a data source
    // name.
    ASSERT_TRUE(w.OpenPathDatabase(0, -1, S("By DSN"), S("PathSource"), {}, {}, {}, {},
                                   Columns({{pcFileName, "DBFILE"}}), S("ADO"), S("ADO")))
        << (ErrorTexts().empty() ? "" : ErrorTexts()[0].toStdString());
    EXPECT_EQ(w.CurTableName(), S("paths"));
    // The entry keeps the plain data source name, its connection string uses DSN=, and Drv comes
    // from the ini's Driver line.
    EXPECT_EQ(w.History()[0]->Name(), S("PathSource"));
    EXPECT_TRUE(w.History()[0]->ConString().contains(S("DSN=PathSource"), Qt::CaseInsensitive))
        << w.History()[0]->ConString().toStdString();
    EXPECT_EQ(w.History()[0]->Drv(), S("SQLite3"));
}

}  // namespace

namespace {

// The path button passes only the file: the engine follows the extension
// and the options (without the BDE, ADO either way), the parameters dialog
// maps the columns, and a path without a description is named by its file.
TEST_F(PathDatabaseTest, FileChosenAloneOpensThroughAdoWhateverTheOption)
{
    // A CSV with a header row and two data rows; the header gives the field names the dialog below
    // maps.
    testenv::WriteFile(Path(S("paths.csv")), "DBNUM,DBNAME,DIRNAME\r\n1,one,/data/one\r\n2,two,/data/two\r\n");
    const QString dbf = WriteExampleTable();
    struct Case {
        QString file;
        bool alwaysTryADO;
        const char* table;
        int rows;
    };
    // The CSV is tried with the ADO option on and off, and the dBase table with it off; with no
    // BDE every case must end on ADO.
    for (const Case& c : {Case{Path(S("paths.csv")), true, "paths", 2}, Case{Path(S("paths.csv")), false, "paths", 2},
                          Case{dbf, false, "DBFPath", 2}}) {
        SCOPED_TRACE(c.file.toStdString() + (c.alwaysTryADO ? " ADO on" : " ADO off"));
        prompter_.ClearRequests();
        // The workspace reads the settings through the pointer it is given, so each case changes
        // the option before the workspace is built.
        settings_.AlwaysTryADO = c.alwaysTryADO;
        TPathWorkspace w(&settings_);
        w.SetBDEInstalled(false);
        // Only number and folder are mapped by the dialog, which is enough for these tables to
        // open.
        w.OnPathParams = [](TPathParams& p, bool) {
            p.Columns[pcNumber] = S("DBNUM");
            p.Columns[pcFolder] = S("DIRNAME");
            return true;
        };
        ASSERT_TRUE(w.OpenPathDatabase(0, -1, {}, c.file, {}, {}, {}, {}, {}, {}, {}))
            << (ErrorTexts().empty() ? "" : ErrorTexts()[0].toStdString());
        EXPECT_EQ(w.CurTableName(), S(c.table));
        EXPECT_EQ(w.PathDataset()->RecordCount(), c.rows);
        ASSERT_EQ(w.History().Count(), 1);
        // With no description given, the entry and the caption use the file's name without its
        // folder.
        EXPECT_EQ(w.History()[0]->Description(), QFileInfo(c.file).fileName());
        EXPECT_EQ(w.History()[0]->BaseType(), dbtADO);
        // No method given: the parameters dialog offers ADO.
        EXPECT_EQ(w.History()[0]->AllDBBaseType(), dbtADO);
        EXPECT_EQ(w.Caption(), S("Sarnith - ") + QFileInfo(c.file).fileName() + S(" : ") + S(c.table));
    }
}

}  // namespace
