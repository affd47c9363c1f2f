// Opening a path database through the BDE: dBase tables of a folder, aliases
// of the session, and the files the BDE cannot serve (Paradox, InterBase)
// or serves through an alias (Access).
#include "PathDatabase.h"

#include "ADODB.h"
#include "BDE.h"
#include "DeskTable.h"
#include "Examples.h"
#include "Prompter.h"
#include "RunEngine.h"
#include "Settings.h"
#include "TestEnv.h"
#include "kvODBCUtils.h"
#include "kvbdeutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QString S(const char* s) { return QString::fromUtf8(s); }

TPathColumnNames ExampleColumns()
{
    TPathColumnNames c;
    c[pcNumber] = S("DBNUM");
    c[pcName] = S("DBNAME");
    c[pcFolder] = S("DIRNAME");
    c[pcDriver] = S("DRV");
    return c;
}

// Copies a folder with its subfolders.
bool CopyTree(const QString& from, const QString& to)
{
    QDir src(from);
    if (!src.exists() || !QDir().mkpath(to)) return false;
    for (const QFileInfo& fi : src.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = QDir(to).filePath(fi.fileName());
        if (fi.isDir()) {
            if (!CopyTree(fi.absoluteFilePath(), target)) return false;
        } else if (!QFile::copy(fi.absoluteFilePath(), target)) {
            return false;
        }
    }
    return true;
}

// The rows of a data set as text, field by field.
std::vector<QStringList> Rows(TDataSet* ds)
{
    std::vector<QStringList> rows;
    ds->First();
    while (!ds->Eof()) {
        QStringList row;
        for (int i = 0; i < ds->FieldCount(); ++i) row << ds->Fields()[i]->AsString();
        rows.push_back(row);
        ds->Next();
    }
    ds->First();
    return rows;
}

class PathDatabaseBDETest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(StartODBC(&error)) << error.toStdString();
        desktable::RegisterFormats();
        ASSERT_TRUE(dir_.isValid());
        SetPrompter(&prompter_);
        settings_.AlwaysTryADO = false;
        // The BDE's aliases go to a file of the test, never the user's.
        oldAliasFile_ = Session().ConfigFile();
        Session().SetConfigFile(AliasFile());
        AddedBDEAliases().clear();
    }
    void TearDown() override
    {
        AddedBDEAliases().clear();
        Session().SetConfigFile(oldAliasFile_);
        SetPrompter(nullptr);
    }

    QString Path(const QString& name) const { return QDir(dir_.path()).filePath(name); }
    QString AliasFile() const { return Path(S("bde-aliases.ini")); }

    // The shipped example table with its two example folders, copied. The
    // program writes the table on its first start; a build folder where it
    // never ran gets it from the same routine.
    QString CopyShippedExamples()
    {
        const QString shipped = testenv::ProgramDir() + S("/Examples");
        EXPECT_TRUE(CopyTree(shipped, Path(S("Examples")))) << shipped.toStdString();
        const QString table = examples::ExamplePathTableName(dir_.path());
        if (!QFileInfo::exists(table))
            examples::WriteExamplePathTable(dir_.path(), QDate(2024, 5, 6), examples::InstalledDBaseFormatText());
        EXPECT_TRUE(QFileInfo::exists(table));
        return table;
    }

    std::vector<QString> ErrorTexts() const
    {
        std::vector<QString> texts;
        for (const TPromptRequest& r : prompter_.Requests())
            if (r.Kind == pkError) texts.push_back(r.Text);
        return texts;
    }
    std::string FirstError() const { return ErrorTexts().empty() ? std::string() : ErrorTexts()[0].toStdString(); }

    // The aliases the test's alias file holds.
    QStringList AliasNames() const
    {
        QStringList names;
        QSettings s(AliasFile(), QSettings::IniFormat);
        const int n = s.beginReadArray(S("Aliases"));
        for (int i = 0; i < n; ++i) {
            s.setArrayIndex(i);
            names << s.value(S("Name")).toString();
        }
        s.endArray();
        return names;
    }

    QTemporaryDir dir_;
    TScriptedPrompter prompter_{mrOk};
    TSettingsValues settings_;
    QString oldAliasFile_;
};

TEST_F(PathDatabaseBDETest, EngineFollowsTheInstalledBDE)
{
    TPathWorkspace w(&settings_);
    EXPECT_EQ(w.BDEInstalled(), BDEVersionAtLeast(5));
    EXPECT_TRUE(w.BDEInstalled());
}

// The shipped example table read through the BDE gives the rows, fields and
// mapping that ADO gives; only the engine, the table's name and the
// connection string differ.
TEST_F(PathDatabaseBDETest, DbfThroughBdeGivesTheRowsAndMappingOfAdo)
{
    const QString file = CopyShippedExamples();

    TPathWorkspace ado(&settings_);
    ASSERT_TRUE(ado.OpenPathDatabase(0, -1, S("Paths"), file, {}, {}, {}, {}, ExampleColumns(), S("ADO"), S("ADO")))
        << FirstError();
    ASSERT_NE(ado.PathTable(), nullptr);

    TPathWorkspace bde(&settings_);
    ASSERT_TRUE(bde.OpenPathDatabase(0, -1, S("Paths"), file, {}, {}, {}, {}, ExampleColumns(), S("BDE"), S("BDE")))
        << FirstError();
    EXPECT_TRUE(ErrorTexts().empty());
    ASSERT_NE(bde.PathBDETable(), nullptr);
    EXPECT_EQ(bde.PathTable(), nullptr);
    EXPECT_EQ(bde.PathDataset(), static_cast<TDataSet*>(bde.PathBDETable()));
    EXPECT_TRUE(bde.PathOpen());
    EXPECT_EQ(bde.PathBDETable()->DatabaseName(), QDir::toNativeSeparators(QFileInfo(file).absolutePath()));

    QStringList adoFields, bdeFields;
    ado.PathDataset()->GetFieldNames(adoFields);
    bde.PathDataset()->GetFieldNames(bdeFields);
    EXPECT_EQ(bdeFields, adoFields);
    EXPECT_EQ(bdeFields, QStringList({S("DBNUM"), S("DBNAME"), S("DIRNAME"), S("DRV")}));
    const auto adoRows = Rows(ado.PathDataset());
    const auto bdeRows = Rows(bde.PathDataset());
    ASSERT_EQ(bdeRows.size(), 2u);
    EXPECT_EQ(bdeRows, adoRows);
    EXPECT_EQ(bdeRows[0][1], S("Sarnith example - dBase folder #1"));

    // The grid binds the same columns to the BDE table's fields.
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const TPathGridColumn& a = ado.PathGridColumns()[i];
        const TPathGridColumn& b = bde.PathGridColumns()[i];
        EXPECT_EQ(b.FieldName, a.FieldName);
        EXPECT_EQ(b.Width, a.Width);
        EXPECT_EQ(b.Field == nullptr, a.Field == nullptr);
        if (b.Field) {
            EXPECT_EQ(b.Field->DataSet(), bde.PathDataset());
            EXPECT_EQ(b.Field->FieldName(), a.Field->FieldName());
        }
    }

    // The history entry: the same mapping, the BDE as engine, no connection string.
    const TDBInfo* a = ado.History()[0];
    const TDBInfo* b = bde.History()[0];
    EXPECT_EQ(b->BaseType(), dbtBDE);
    EXPECT_EQ(a->BaseType(), dbtADO);
    EXPECT_EQ(b->AllDBBaseType(), dbtBDE);
    EXPECT_EQ(b->NameType(), a->NameType());
    EXPECT_EQ(b->NameType(), dntFolder);
    for (int i = 0; i < TDBInfo::FieldNameCount; ++i) EXPECT_EQ(b->FieldName(i), a->FieldName(i)) << i;
    EXPECT_EQ(b->Name(), file);
    EXPECT_TRUE(b->ConString().isEmpty());
    EXPECT_TRUE(bde.CurPathConString().isEmpty());
    EXPECT_EQ(b->TableName(), S("DBFPath.dbf"));
    EXPECT_EQ(bde.CurTableName(), S("DBFPath.dbf"));
    EXPECT_EQ(bde.Caption(), S("Sarnith - Paths : DBFPath.dbf"));
    EXPECT_EQ(bde.PathMenuItems()[0].Tag, 0);
    EXPECT_TRUE(bde.PathCommandsEnabled());
    EXPECT_FALSE(bde.SelectTableEnabled());

    // Closing clears the grid's bindings.
    bde.ClosePathDatabase();
    EXPECT_FALSE(bde.PathOpen());
    EXPECT_EQ(bde.PathDataset(), nullptr);
    EXPECT_EQ(bde.PathGridColumns()[0].Field, nullptr);
}

// Which engine a dBase file goes through, by the option and the method.
TEST_F(PathDatabaseBDETest, DbfEngineByOptionAndMethod)
{
    const QString file = CopyShippedExamples();
    struct Case {
        bool alwaysTryADO;
        const char* method;
        bool installed;
        bool viaBDE;
        TDBInfoBaseType baseType;
    };
    for (const Case& c : {Case{false, "BDE", true, true, dbtBDE}, Case{false, "", true, true, dbtBDE},
                          Case{true, "", true, false, dbtADO}, Case{true, "BDE", true, true, dbtBDE},
                          Case{false, "ADO", true, false, dbtADO}, Case{false, "BDE", false, false, dbtADO}}) {
        SCOPED_TRACE(std::string(c.alwaysTryADO ? "option on, " : "option off, ") + c.method
                     + (c.installed ? "" : ", no BDE"));
        prompter_.ClearRequests();
        settings_.AlwaysTryADO = c.alwaysTryADO;
        TPathWorkspace w(&settings_);
        w.SetBDEInstalled(c.installed);
        ASSERT_TRUE(w.OpenPathDatabase(0, -1, S("Paths"), file, {}, {}, {}, {}, ExampleColumns(), S(c.method),
                                       S(c.method)))
            << FirstError();
        EXPECT_EQ(w.PathBDETable() != nullptr, c.viaBDE);
        EXPECT_EQ(w.PathTable() != nullptr, !c.viaBDE);
        EXPECT_EQ(w.PathDataset()->RecordCount(), 2);
        EXPECT_EQ(w.History()[0]->BaseType(), c.baseType);
        if (!c.viaBDE) {
            EXPECT_TRUE(w.CurPathConString().contains(S("Microsoft dBase Driver (*.dbf)")))
                << w.CurPathConString().toStdString();
        }
    }
}

// A history entry stored for the BDE opens through the BDE and replaces its
// entry; opened again from the BDE table, the parameters dialog lists its
// fields and shows the BDE as engine.
TEST_F(PathDatabaseBDETest, HistoryEntryOfTheBdeReopensThroughTheBde)
{
    const QString file = CopyShippedExamples();
    settings_.AlwaysTryADO = true;
    TPathWorkspace w(&settings_);
    ASSERT_TRUE(w.OpenPathDatabase(0, -1, S("Paths"), file, {}, {}, {}, {}, ExampleColumns(), S("BDE"), S("ADO")))
        << FirstError();
    ASSERT_NE(w.PathBDETable(), nullptr);
    const QString other = Path(S("other.sqlite"));
    {
        TADOConnection c;
        c.SetLoginPrompt(false);
        c.SetConnectionString(S("Driver=SQLite3;Database=") + other + ';');
        c.Open();
        c.Execute(S("create table paths (DBNUM varchar(3), DBFILE varchar(200))"));
        c.Close();
    }
    TPathColumnNames fileColumn;
    fileColumn[pcFileName] = S("DBFILE");
    ASSERT_TRUE(w.OpenPathDatabase(0, -1, S("Lite"), {}, {}, S("Driver=SQLite3;Database=") + other + ';', {}, {},
                                   fileColumn, S("ADO"), S("ADO")))
        << FirstError();
    EXPECT_EQ(w.PathBDETable(), nullptr);

    TPathParams seen;
    w.OnPathParams = [&](TPathParams& p, bool) {
        seen = p;
        return true;
    };
    ASSERT_TRUE(w.OpenPathDatabase(1, 0, {}, {}, {}, {}, {}, {}, {}, {}, {})) << FirstError();
    ASSERT_NE(w.PathBDETable(), nullptr);
    EXPECT_EQ(seen.BaseType, dbtBDE);
    EXPECT_EQ(seen.FieldNames, QStringList({S("DBNUM"), S("DBNAME"), S("DIRNAME"), S("DRV")}));
    ASSERT_EQ(w.History().Count(), 2);
    EXPECT_EQ(w.History().ItemIndex(), 1);
    EXPECT_EQ(w.History()[1]->Description(), S("Paths"));
    EXPECT_EQ(w.History()[1]->BaseType(), dbtBDE);
    EXPECT_EQ(w.History()[1]->AllDBBaseType(), dbtADO);
    EXPECT_EQ(w.PathMenuItems()[0].Caption, S("Paths"));

    // Mode 2 shows the open BDE table's fields.
    seen = TPathParams();
    EXPECT_TRUE(w.OpenPathDatabase(2, 1, {}, file, {}, {}, {}, {}, {}, {}, {}));
    EXPECT_EQ(seen.FieldNames.size(), 4);
}

// A STANDARD alias naming a folder of dBase tables opens as the path
// database: the table given, else picked among the folder's tables.
TEST_F(PathDatabaseBDETest, StandardAliasOpensWithTheTableGivenOrPicked)
{
    const QString folder = Path(S("tables"));
    QDir().mkpath(folder);
    const QByteArray table = examples::ExamplePathTableBytes(dir_.path(), QDate(2024, 1, 2), S("Jet:  dBase IV"));
    testenv::WriteFile(QDir(folder).filePath(S("first.dbf")), table);
    testenv::WriteFile(QDir(folder).filePath(S("second.dbf")), table);
    Session().AddStandardAlias(S("PathFolder"), folder, S("DBASE"));

    // The table given: no pick; the alias is reached whatever the option says.
    settings_.AlwaysTryADO = true;
    TPathWorkspace w(&settings_);
    int picks = 0;
    QStringList offered;
    w.OnSelectPathTable = [&](const QString&, const QStringList& t) {
        ++picks;
        offered = t;
        return S("first");
    };
    ASSERT_TRUE(w.OpenPathDatabase(0, -1, S("Aliased"), S("PathFolder"), S("second"), {}, {}, {}, ExampleColumns(),
                                   {}, {}))
        << FirstError();
    EXPECT_EQ(picks, 0);
    ASSERT_NE(w.PathBDETable(), nullptr);
    EXPECT_EQ(w.PathBDETable()->DatabaseName(), S("PathFolder"));
    EXPECT_EQ(w.PathDataset()->RecordCount(), 2);
    EXPECT_EQ(w.CurTableName(), S("second"));
    EXPECT_EQ(w.History()[0]->Name(), S("PathFolder"));
    EXPECT_EQ(w.History()[0]->BaseType(), dbtBDE);
    EXPECT_TRUE(w.SelectTableEnabled());

    // No table (or one the alias lacks): the folder's tables are offered.
    for (const QString& given : {QString(), S("nosuch")}) {
        SCOPED_TRACE(given.toStdString());
        picks = 0;
        ASSERT_TRUE(w.OpenPathDatabase(0, -1, S("Aliased"), S("PathFolder"), given, {}, {}, {}, ExampleColumns(),
                                       S("BDE"), S("BDE")))
            << FirstError();
        EXPECT_EQ(picks, 1);
        offered.sort(Qt::CaseInsensitive);
        EXPECT_EQ(offered, QStringList({S("first"), S("second")}));
        EXPECT_EQ(w.CurTableName(), S("first"));
        EXPECT_EQ(w.PathDataset()->RecordCount(), 2);
    }
    EXPECT_TRUE(ErrorTexts().empty()) << FirstError();

    // Asked for through ADO, the alias is refused with a clear message;
    // without the BDE it names nothing that exists.
    prompter_.ClearRequests();
    EXPECT_FALSE(w.OpenPathDatabase(0, -1, S("Aliased"), S("PathFolder"), S("second"), {}, {}, {},
                                    ExampleColumns(), S("ADO"), S("ADO")));
    ASSERT_EQ(ErrorTexts().size(), 1u);
    EXPECT_EQ(ErrorTexts()[0], S("\"PathFolder\" is a BDE alias: it can be opened only through the BDE."));
    w.SetBDEInstalled(false);
    prompter_.ClearRequests();
    EXPECT_FALSE(w.OpenPathDatabase(0, -1, S("Aliased"), S("PathFolder"), S("second"), {}, {}, {},
                                    ExampleColumns(), S("BDE"), S("BDE")));
    ASSERT_EQ(ErrorTexts().size(), 1u);
    EXPECT_EQ(ErrorTexts()[0], S("File does not exist:\r\nPathFolder"));
    EXPECT_TRUE(w.PathOpen());  // refused before the open path is closed
}

// An alias whose folder holds no dBase table: "No tables were found.".
TEST_F(PathDatabaseBDETest, AliasWithoutTablesIsReported)
{
    QDir().mkpath(Path(S("empty")));
    Session().AddStandardAlias(S("EmptyFolder"), Path(S("empty")), {});
    TPathWorkspace w(&settings_);
    EXPECT_FALSE(w.OpenPathDatabase(0, -1, S("Empty"), S("EmptyFolder"), {}, {}, {}, {}, ExampleColumns(), S("BDE"),
                                    S("BDE")));
    ASSERT_EQ(ErrorTexts().size(), 1u);
    EXPECT_EQ(ErrorTexts()[0], S("No tables were found."));
    EXPECT_FALSE(w.PathOpen());
    EXPECT_EQ(w.History().Count(), 0);
}

// A ".db" file that is no Paradox table, and a damaged InterBase file (to
// the Firebird engine): the facade's or the engine's message, no path open,
// the history as it was. An InterBase file gets an alias of its own, added
// once and found again.
TEST_F(PathDatabaseBDETest, ParadoxAndInterBaseFailWithTheNotServedMessage)
{
    const QString example = CopyShippedExamples();
    const QString paradox = Path(S("paths.db"));
    testenv::WriteFile(paradox, QByteArray(2048, '\0'));
    const QString interbase = Path(S("paths.gdb"));
    testenv::WriteFile(interbase, QByteArray(1024, '\0'));

    TPathWorkspace w(&settings_);
    ASSERT_TRUE(w.OpenPathDatabase(0, -1, S("Paths"), example, {}, {}, {}, {}, ExampleColumns(), S("BDE"), S("BDE")))
        << FirstError();
    struct Case {
        QString file;
        QString message;
    };
    const QString damaged = S("file ") + interbase + S(" is not a valid database");
    for (const Case& c : {Case{paradox, QDir::toNativeSeparators(paradox) + S(": not a Paradox table")},
                          Case{interbase, damaged}, Case{interbase, damaged}}) {
        SCOPED_TRACE(c.file.toStdString());
        prompter_.ClearRequests();
        EXPECT_FALSE(w.OpenPathDatabase(0, -1, S("Other"), c.file, {}, {}, {}, {}, ExampleColumns(), S("BDE"),
                                        S("BDE")));
        ASSERT_EQ(ErrorTexts().size(), 1u);
        EXPECT_EQ(ErrorTexts()[0], c.message);
        EXPECT_FALSE(w.PathOpen());
        EXPECT_EQ(w.History().Count(), 1);
        EXPECT_EQ(w.History().ItemIndex(), 0);
    }
    // The InterBase file's alias: added by the first opening, found by the second.
    EXPECT_EQ(AliasNames(), QStringList({S("InterBaseDatabase1")}));
    QStringList params;
    Session().GetAliasParams(S("InterBaseDatabase1"), params);
    EXPECT_EQ(params, QStringList({S("SERVER NAME=") + interbase, S("USER NAME=SYSDBA")}));
    EXPECT_EQ(Session().GetAliasDriverName(S("InterBaseDatabase1")), S("INTRBASE"));
    EXPECT_EQ(AddedBDEAliases(), QStringList({S("InterBaseDatabase1")}));

    // An alias of that kind already in the file, named in other letters, is
    // another file on this platform: the file gets an alias of its own.
    const QString other = Path(S("second.ib"));
    testenv::WriteFile(other, QByteArray(16, '\0'));
    Session().AddAlias(S("interbasedatabase7"), S("INTRBASE"), {S("SERVER NAME=") + other.toUpper()});
    prompter_.ClearRequests();
    EXPECT_FALSE(w.OpenPathDatabase(0, -1, S("Other"), other, {}, {}, {}, {}, ExampleColumns(), S("BDE"), S("BDE")));
    EXPECT_EQ(FirstError(), (S("I/O error during \"read\" operation for file \"") + other +
                             S("\"\r\nFile size is less than expected"))
                                .toStdString());
    EXPECT_EQ(AliasNames().size(), 3);
    params.clear();
    Session().GetAliasParams(S("InterBaseDatabase2"), params);
    EXPECT_EQ(params, QStringList({S("SERVER NAME=") + other, S("USER NAME=SYSDBA")}));
}

// An Access file goes to the mdbtools driver, whose own message about a file
// it cannot read is shown unchanged: opened through ADO, and from a history
// entry of the BDE through an Access alias of its own. An Access alias whose
// file is missing gives the facade's message naming the file.
TEST_F(PathDatabaseBDETest, AccessFileGivesTheDriversMessage)
{
    const QString mdb = Path(S("paths.mdb"));
    testenv::WriteFile(mdb, QByteArray("not an Access file"));
    QString driverMessage;
    try {
        TADOConnection c;
        c.SetLoginPrompt(false);
        c.SetConnectionString(S("Driver={MDBTools};DBQ=") + mdb + ';');
        c.Open();
    } catch (const std::exception& e) {
        driverMessage = ExceptionMessage(e);
    }
    ASSERT_FALSE(driverMessage.isEmpty());

    TPathWorkspace w(&settings_);
    EXPECT_FALSE(w.OpenPathDatabase(0, -1, S("Access"), mdb, {}, {}, {}, {}, ExampleColumns(), S("BDE"), S("BDE")));
    ASSERT_EQ(ErrorTexts().size(), 1u);
    EXPECT_EQ(ErrorTexts()[0], driverMessage);
    EXPECT_EQ(w.PathDataset(), nullptr);
    EXPECT_TRUE(AliasNames().isEmpty());  // ADO: no alias

    TDBInfo* entry = w.History().AddPath(S("Access"), mdb, {}, {}, {}, {}, dntFolder, dbtBDE);
    entry->SetDBDirNameFieldName(S("DIRNAME"));
    prompter_.ClearRequests();
    EXPECT_FALSE(w.OpenPathDatabase(0, 0, {}, {}, {}, {}, {}, {}, {}, {}, {}));
    ASSERT_EQ(ErrorTexts().size(), 1u);
    EXPECT_EQ(ErrorTexts()[0], driverMessage);
    EXPECT_EQ(AliasNames(), QStringList({S("MSAccessDatabase1")}));
    QStringList params;
    Session().GetAliasParams(S("MSAccessDatabase1"), params);
    EXPECT_EQ(params, QStringList({S("DATABASE NAME=") + mdb}));
    EXPECT_EQ(w.History().Count(), 1);
    EXPECT_FALSE(w.PathOpen());

    const QString missing = Path(S("gone/paths.mdb"));
    Session().AddAlias(S("GoneAccess"), S("MSACCESS"), {S("DATABASE NAME=") + missing});
    prompter_.ClearRequests();
    EXPECT_FALSE(w.OpenPathDatabase(0, -1, S("Gone"), S("GoneAccess"), S("paths"), {}, {}, {}, ExampleColumns(),
                                    S("BDE"), S("BDE")));
    ASSERT_EQ(ErrorTexts().size(), 1u);
    EXPECT_EQ(ErrorTexts()[0], S("The Access file \"%1\" does not exist").arg(QDir::toNativeSeparators(missing)));
}

// A text table with a BDE schema file beside it goes to the BDE by the rules;
// the BDE's text driver is not served, so ADO reads it.
TEST_F(PathDatabaseBDETest, TextTableWithSchemaOpensThroughAdo)
{
    testenv::WriteFile(Path(S("paths.txt")), "DBNUM,DBNAME,DIRNAME\r\n1,one,/data/one\r\n2,two,/data/two\r\n");
    testenv::WriteFile(Path(S("paths.sch")), "FILETYPE = VARYING\r\nDELIMITER = \"\r\nSEPARATOR = ,\r\n");
    TPathWorkspace w(&settings_);
    TPathColumnNames c;
    c[pcNumber] = S("DBNUM");
    c[pcFolder] = S("DIRNAME");
    ASSERT_TRUE(w.OpenPathDatabase(0, -1, S("Text"), Path(S("paths.txt")), {}, {}, {}, {}, c, S("BDE"), S("BDE")))
        << FirstError();
    ASSERT_NE(w.PathTable(), nullptr);
    EXPECT_EQ(w.PathDataset()->RecordCount(), 2);
    EXPECT_EQ(w.History()[0]->BaseType(), dbtBDE);
}

}  // namespace
