// The main window on the offscreen platform with real widgets: start-up in a
// program folder made by the test, runs over SQLite databases through the
// window, the query history, recent files, SQL files, keys, option editors,
// help topics, the shell, the command line posted to itself, and the close.
#include "MainWindow.h"

#include "ADODB.h"
#include "DialogDriver.h"
#include "Application.h"
#include "BDE.h"
#include "Examples.h"
#include "KVButton.h"
#include "ParamDialog.h"
#include "Params.h"
#include "KVDBGrid.h"
#include "Prompter.h"
#include "SarnError.h"
#include "SettingsStore.h"
#include "Shell.h"
#include "TestEnv.h"
#include "kvHelpUtils.h"
#include "kvODBCUtils.h"
#include "kvSQLSynEdit.h"
#include "PathModel.h"
#include "SqlFixtures.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <deque>
#include <iterator>
#include <tuple>
#include <gtest/gtest.h>

// Compares through std::string so a failing check prints both texts readably; QString(a) accepts
// either a QString or a UTF-8 literal on either side.
#define EXPECT_QEQ(a, b) EXPECT_EQ(QString(a).toStdString(), QString(b).toStdString())

namespace {

// Every literal in the tests goes through here, so escaped bytes such as \xC3\xA9 are read as
// UTF-8 characters and not as Latin-1.
QString S(const char* s) { return QString::fromUtf8(s); }

using testenv::ExecSQL;

// Each test gets a fresh temporary folder as the program folder, with a settings store on
// settings.ini inside it. Recording prompter, beeper, shell opener and help viewer are installed
// globally, so the window's messages, beeps, opened files and help pages can be checked
// afterwards.
class MainWindowTest : public ::testing::Test {
protected:
    // ODBC must start before anything else; if it fails, the ASSERT ends the test and shows the
    // error text. The recorders are installed before any window is built, so messages raised
    // during construction are recorded too.
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(StartODBC(&error)) << error.toStdString();
        ASSERT_TRUE(dir.isValid());
        SetPrompter(&prompter);
        SetBeeper(&beeper);
        SetShellOpener(&opener);
        SetHelpViewer(&help);
        // Built only after the folder is known to be valid. A test that writes settings.ini
        // directly must build a new store afterwards, because this one has already read the file.
        store = std::make_unique<TSettingsStore>(Path(S("settings.ini")));
    }
    // The window is destroyed first, while the recorders are still installed, so anything it
    // reports on destruction is still recorded. The globals are then cleared so no later test sees
    // pointers into this fixture.
    void TearDown() override
    {
        form.reset();
        SetPrompter(nullptr);
        SetBeeper(nullptr);
        SetShellOpener(nullptr);
        SetHelpViewer(nullptr);
    }

    QString Path(const QString& name) const { return QDir(dir.path()).filePath(name); }

    // The new window is built before the previous one is released, so tests that need the old
    // window gone first call form.reset() themselves. Both hooks are set only after the
    // constructor returns, so they answer only requests made after construction.
    TForm1& Make(const QStringList& args = {})
    {
        form = std::make_unique<TForm1>(args, dir.path(), store.get());
        // Logs each file dialog's caption, with " (save)" added for save dialogs. It answers from
        // fileAnswers in order and returns an empty string once the queue is used up.
        form->OnFileDialog = [this](const QString& caption, const QString&, const QString&, bool save) {
            dialogs << caption + (save ? S(" (save)") : S(""));
            if (fileAnswers.empty()) return QString();
            const QString a = fileAnswers.front();
            fileAnswers.pop_front();
            return a;
        };
        // Logs "caption: current value". With no queued answer it returns false and leaves the
        // value alone. Otherwise it writes the next answer into value and returns true, so one
        // queue can feed several successive prompts.
        form->OnInputQuery = [this](const QString& caption, const QString&, QString& value) {
            inputs << caption + S(": ") + value;
            if (inputAnswers.empty()) return false;
            value = inputAnswers.front();
            inputAnswers.pop_front();
            return true;
        };
        return *form;
    }

    // A SQLite database with table t(a, b) and its rows.
    QString MakeDb(const QString& name, int first, int count)
    {
        // Row values run from first to first+count-1, with b being 'r' followed by a. For example,
        // first 10 and count 2 give (10,'r10') and (11,'r11').
        const QString file = Path(name + S(".db"));
        QStringList sql{S("create table t (a integer, b varchar(20))")};
        for (int i = 0; i < count; ++i) sql << S("insert into t values (%1, 'r%1')").arg(first + i);
        ExecSQL(S("Driver=SQLite3;Database=") + file, sql);
        return file;
    }

    // A path table "paths" (num, name, constr) over `count` databases, opened
    // in the window.
    void OpenPaths(TForm1& f, int count)
    {
        // Row i of the path table has num 'i', name 'dbi' and a connection string to dbi.db, which
        // holds a = i*10 and i*10+1. With count 2 that is db1 with 10 and 11 and db2 with 20 and
        // 21, the values the CSV checks look for.
        const QString file = Path(S("paths.sqlite"));
        QStringList sql{S("create table paths (num varchar(10), name varchar(40), constr varchar(250))")};
        for (int i = 1; i <= count; ++i)
            sql << S("insert into paths values ('%1', 'db%1', 'Driver=SQLite3;Database=%2')")
                       .arg(i)
                       .arg(MakeDb(S("db%1").arg(i), i * 10, 2));
        ExecSQL(S("Driver=SQLite3;Database=") + file, sql);
        // Only the number, name and connection-string columns are mapped; every other column kind
        // stays unset.
        TPathColumnNames columns;
        columns[pcNumber] = S("num");
        columns[pcName] = S("name");
        columns[pcConString] = S("constr");
        // An ASSERT inside a void helper returns only from the helper, so the calling test goes on
        // even after a failed open and then fails on its own checks.
        ASSERT_TRUE(f.Workspace().OpenPathDatabase(0, -1, S("Lite"), QString(), S("paths"),
                                                   S("Driver=SQLite3;Database=") + file + ';', {}, {}, columns,
                                                   S("ADO"), S("ADO")));
    }

    // Format button 5 is the one whose run writes "out.csv" into the folder typed into Edit1.
    // setEditText fills the output-name combo without choosing from its list.
    void PrepareCsvRun(TForm1& f, const QString& sql)
    {
        f.Controls().FormatGrp->button(5)->click();
        f.Controls().OutNameEdit->setEditText(S("out"));
        f.Controls().Edit1->setText(dir.path());
        f.Controls().sqlMemo->SetText(sql);
    }

    // sendEvent delivers the key press synchronously, so any run the key starts has finished by
    // the time this returns. No key release is sent.
    void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QKeyEvent e(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(w, &e);
    }

    // A negative kind returns the text of every recorded prompt; otherwise only prompts of that
    // kind are returned, such as pkError or pkInformation.
    QStringList Texts(int kind) const
    {
        QStringList t;
        for (const TPromptRequest& r : prompter.Requests())
            if (kind < 0 || r.Kind == kind) t << r.Text;
        return t;
    }

    // Returns the first end-of-run message, or an empty string if no run reached that box. Tests
    // use the empty result to show that a run never started, or that it ended without a box.
    QString Summary() const
    {
        for (const QString& t : Texts(-1))
            if (t.startsWith(S("Process has been finished: "))) return t;
        return QString();
    }

    // Declared first, so it is destroyed last: the window and the store are gone before the
    // temporary folder is removed.
    QTemporaryDir dir;
    // Answers mrOk to every question unless a test queues another answer for the next one.
    TScriptedPrompter prompter{mrOk};
    TRecordingBeeper beeper;
    TRecordingShellOpener opener;
    TRecordingHelpViewer help;
    std::unique_ptr<TSettingsStore> store;
    // Declared after store, so the window, which holds a raw pointer to the store, is destroyed
    // before it.
    std::unique_ptr<TForm1> form;
    QStringList dialogs;
    // Consumed from the front; an empty queue makes the file-dialog hook return an empty string.
    std::deque<QString> fileAnswers;
    QStringList inputs;
    // Consumed from the front; an empty queue makes the input hook report a cancel.
    std::deque<QString> inputAnswers;
};

TEST_F(MainWindowTest, FirstStartWritesAndOpensTheExamplePathTableAndLoadsBothQueries)
{
    // Both example database folders are created, and with them the Examples folder; with only one
    // of them, no path table is written.
    ASSERT_TRUE(QDir(dir.path()).mkpath(S("Examples/Example DB 1")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(S("Examples/Example DB 2")));
    TForm1& f = Make();
    const QString table = examples::ExamplePathTableName(dir.path());
    ASSERT_TRUE(QFileInfo::exists(table));
    EXPECT_EQ(QFileInfo(table).size(), 878);
    EXPECT_TRUE(f.Workspace().PathOpen());
    EXPECT_QEQ(f.windowTitle(), S("Sarnith - Example : DBFPath"));
    // The grid is bound to the window's own path dataset, and the example table holds two rows.
    EXPECT_EQ(f.Controls().PathGrid->DataLink().DataSet(), f.PathDataSet());
    EXPECT_EQ(f.Controls().PathGrid->DataLink().RecordCount(), 2);
    const QString q1 = QString::fromUtf8(examples::ExampleQueryText(1));
    const QString q2 = QString::fromUtf8(examples::ExampleQueryText(2));
    // The two example queries are loaded in order, so the editor ends on the second query. The
    // history index is 1, the last slot, which enables Prev and disables Next.
    EXPECT_QEQ(f.Controls().sqlMemo->Text(), q2);
    ASSERT_EQ(f.SQLHistory().size(), 2);
    EXPECT_QEQ(f.SQLHistory()[0], q1);
    EXPECT_QEQ(f.SQLHistory()[1], q2);
    EXPECT_EQ(f.HistoryIndex(), 1);
    EXPECT_TRUE(f.Controls().PrevQBtn->isEnabled());
    EXPECT_FALSE(f.Controls().NextQBtn->isEnabled());
    // The recent-files list is newest first, so it holds query 2 then query 1, the reverse of the
    // history order.
    EXPECT_EQ(f.RecentSQLFiles(), (QStringList{examples::ExampleQueryFileName(dir.path(), 2),
                                              examples::ExampleQueryFileName(dir.path(), 1)}));
    // The first-start settings.
    EXPECT_QEQ(f.Controls().TermEdit->text(), S("^"));
    EXPECT_QEQ(f.Controls().PingEdit->text(), S("200"));
    EXPECT_EQ(f.Controls().FormatGrp->checkedId(), 0);
    EXPECT_TRUE(f.Controls().DBNumCheck->isChecked());
    EXPECT_TRUE(f.Controls().DBNameCheck->isChecked());
    EXPECT_TRUE(f.Controls().OpenDestCheck->isChecked());
    EXPECT_TRUE(f.Controls().LoginCheck->isChecked());
    EXPECT_FALSE(f.Controls().PingCheck->isChecked());
    // The ping editor follows PingCheck, which is unticked on a first start.
    EXPECT_FALSE(f.Controls().PingEdit->isEnabled());
    EXPECT_FALSE(f.Controls().TempTableCheck->isChecked());
    EXPECT_FALSE(f.Controls().HintCheck->isChecked());
    // The encoding editor is enabled only for formats that use one; format 0 does not.
    EXPECT_FALSE(f.Controls().EncodeEdit->isEnabled());
    EXPECT_TRUE(f.Controls().VersionLabel->text().contains(S("ODBC ver: ")));
    // Any error text is streamed into the failure message, so a broken start-up shows why.
    EXPECT_TRUE(Texts(pkError).isEmpty()) << Texts(pkError).join('\n').toStdString();

    // An existing table is never rewritten.
    const QDateTime written = QFileInfo(table).lastModified();
    // path.dat is removed so the second start is treated as a first start again and opens the
    // table that is already on disk.
    QFile::remove(Path(S("path.dat")));
    // The first window is destroyed before the second is built, so the two never share the table
    // at once.
    form.reset();
    TForm1& again = Make();
    // An unchanged modification time shows the table file was opened as it was and not written
    // again.
    EXPECT_EQ(QFileInfo(table).lastModified(), written);
    EXPECT_TRUE(again.Workspace().PathOpen());
}

TEST_F(MainWindowTest, WithoutAllThreeExampleFoldersNoTableIsWrittenAndNothingOpens)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath(S("Examples/Example DB 1")));
    TForm1& f = Make();
    EXPECT_FALSE(QFileInfo::exists(examples::ExamplePathTableName(dir.path())));
    EXPECT_FALSE(f.Workspace().PathOpen());
    // The queries are still written and loaded: the "Examples" folder exists.
    EXPECT_QEQ(f.Controls().sqlMemo->Text(), QString::fromUtf8(examples::ExampleQueryText(2)));
}

TEST_F(MainWindowTest, PathDatIsLoadedWithAtMost14EntriesAndNothingOpens)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath(S("Examples/Example DB 1")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(S("Examples/Example DB 2")));
    TDBInfoList list;
    // The list's own limit is raised to 40 so all twenty entries reach the file; the window
    // applies a limit of its own when it loads them.
    list.SetMaxCount(40);
    for (int i = 1; i <= 20; ++i)
        list.AddPath(S("P%1").arg(i), Path(S("p%1.dbf").arg(i)), {}, {}, {}, {}, dntFile, dbtADO);
    SaveDBInfoList(list, Path(S("path.dat")));
    TForm1& f = Make();
    EXPECT_FALSE(f.Workspace().PathOpen());
    // Twenty saved entries are cut to fourteen by dropping the oldest: 20 - 14 = 6, so P1 to P6 go
    // and History()[0] is P7.
    ASSERT_EQ(f.Workspace().History().Count(), 14);
    EXPECT_QEQ(f.Workspace().History()[0]->Description(), S("P7"));
    EXPECT_QEQ(f.windowTitle(), S("Sarnith"));
    QStringList captions;
    // The path entries come before the first separator in the popup, so collecting stops there.
    // The popup lists newest first, so P20 is on top.
    for (QAction* a : f.PathPopup()->actions()) {
        if (a->isSeparator()) break;
        captions << a->text();
    }
    ASSERT_EQ(captions.size(), 14);
    EXPECT_QEQ(captions.first(), S("P20"));
    EXPECT_TRUE(f.Controls().sqlMemo->Text().isEmpty());
    // A single empty entry is the editor's own slot in the query history.
    EXPECT_EQ(f.SQLHistory(), QStringList{QString()});
}

TEST_F(MainWindowTest, StoredSettingsAreShownAndWrittenBackAtCloseWithPathDat)
{
    {
        QSettings ini(Path(S("settings.ini")), QSettings::IniFormat);
        ini.setValue(S("Settings/Format"), 3);
        ini.setValue(S("Settings/SQLTerm"), S("go"));
        ini.setValue(S("Settings/Ping Before"), true);
        // A value that is not a number is shown as the default 200.
        ini.setValue(S("Settings/Ping TimeOut"), S("abc"));
        ini.setValue(S("Settings/DBFCodePage"), S("DBASE RUS CP866"));
    }
    store = std::make_unique<TSettingsStore>(Path(S("settings.ini")));
    TForm1& f = Make();
    EXPECT_EQ(f.Controls().FormatGrp->checkedId(), 3);
    // Format 3 enables the encoding editor and shows the stored code page in it.
    EXPECT_TRUE(f.Controls().EncodeEdit->isEnabled());
    EXPECT_QEQ(f.Controls().EncodeEdit->text(), S("DBASE RUS CP866"));
    EXPECT_QEQ(f.Controls().TermEdit->text(), S("go"));
    EXPECT_TRUE(f.Controls().PingEdit->isEnabled());
    EXPECT_QEQ(f.Controls().PingEdit->text(), S("200"));

    f.Controls().FormatGrp->button(4)->click();
    f.Controls().OutNameEdit->setEditText(S("x"));
    // Closing writes path.dat (an empty history too) and the settings.
    AddedBDEAliases().clear();
    Session().SetConfigFile(Path(S("aliases.ini")));
    Session().AddStandardAlias(S("SarnAdded1"), dir.path(), S("DBASE"));
    AddedBDEAliases() << S("SarnAdded1");
    // Closing writes path.dat even though the path history is empty.
    EXPECT_TRUE(f.close());
    EXPECT_TRUE(QFileInfo::exists(Path(S("path.dat"))));
    EXPECT_TRUE(AddedBDEAliases().isEmpty());
    EXPECT_FALSE(Session().IsAlias(S("SarnAdded1")));
    // The store may hold writes in memory, so it is flushed before the file is read back through
    // QSettings.
    store->Flush();
    QSettings ini(Path(S("settings.ini")), QSettings::IniFormat);
    EXPECT_EQ(ini.value(S("Settings/Format")).toInt(), 4);
    EXPECT_QEQ(ini.value(S("Settings/SQLTerm")).toString(), S("go"));
    EXPECT_TRUE(ini.contains(S("Placement/Left")));
}

TEST_F(MainWindowTest, F9RunsTheScriptOverTwoDatabasesIntoOneCsvAndUpdatesTheHistory)
{
    TForm1& f = Make();
    OpenPaths(f, 2);
    PrepareCsvRun(f, S("select a, b from t order by a"));
    // F9 pressed in the editor starts the run; because Key delivers the event synchronously, both
    // databases have been run over when it returns.
    Key(f.Controls().sqlMemo, Qt::Key_F9);
    const QString out = Path(S("out.csv"));
    ASSERT_TRUE(QFileInfo::exists(out)) << Texts(-1).join('\n').toStdString();
    const QString csv = QString::fromUtf8(testenv::ReadFile(out));
    // "10" to "21" are rows from both databases, and "db1" and "db2" are the DBNAME values, so
    // both databases reach the one file.
    for (const char* row : {"10", "11", "20", "21", "r10", "r21", "db1", "db2"})
        EXPECT_TRUE(csv.contains(S(row))) << row << "\n" << csv.toStdString();
    EXPECT_TRUE(Summary().contains(S("\r\nDatabases have been passed: 2"))) << Summary().toStdString();
    // The output is opened once after the run because OpenDestCheck is ticked on a first start.
    EXPECT_EQ(opener.Opened, QStringList{out});
    // The run's SQL text is written to tempdata.dat in the program folder.
    EXPECT_QEQ(QString::fromUtf8(testenv::ReadFile(Path(S("tempdata.dat")))), S("select a, b from t order by a"));
    // A successful run appends its SQL to the history and clears the editor into a fresh empty
    // slot, so the index 1 points at that slot.
    EXPECT_EQ(f.SQLHistory(), (QStringList{S("select a, b from t order by a"), QString()}));
    EXPECT_EQ(f.HistoryIndex(), 1);
    EXPECT_TRUE(f.Controls().sqlMemo->Text().isEmpty());
    EXPECT_TRUE(f.Controls().PrevQBtn->isEnabled());
    EXPECT_FALSE(f.Controls().NextQBtn->isEnabled());
    // The output name used by the run goes to the top of the name combo's list, at index 0.
    EXPECT_EQ(f.Controls().OutNameEdit->findText(S("out")), 0);
    EXPECT_QEQ(f.StatusPanelText(2), QString());

    // Previous brings the query back; editing makes the edited text the newest.
    f.PrevQBtnClick();
    EXPECT_QEQ(f.Controls().sqlMemo->Text(), S("select a, b from t order by a"));
    EXPECT_EQ(f.HistoryIndex(), 0);
    EXPECT_TRUE(f.Controls().NextQBtn->isEnabled());
    f.NextQBtnPopup();
    // The Next popup lists the entries after the current one, here only the empty slot.
    ASSERT_EQ(f.TempPopup()->actions().size(), 1);
    // Editing an older entry does not overwrite it: the edited text becomes the last slot and the
    // index moves there, so Next is disabled again.
    f.Controls().sqlMemo->SetText(S("select 1"));
    EXPECT_EQ(f.HistoryIndex(), 1);
    EXPECT_QEQ(f.SQLHistory().last(), S("select 1"));
    EXPECT_FALSE(f.Controls().NextQBtn->isEnabled());
}

// An output name typed into the window that names the path table's own
// file is refused before anything is written, as on the command line: the
// path table here is a SQLite file named paths.csv, and a CSV output named
// "paths" would have replaced it with the results.
TEST_F(MainWindowTest, AWindowRunNeverReplacesItsPathTable)
{
    TForm1& f = Make();
    const QString file = Path(S("paths.csv"));
    ExecSQL(S("Driver=SQLite3;Database=") + file,
         {S("create table paths (num varchar(10), name varchar(40), constr varchar(250))"),
          S("insert into paths values ('1', 'db1', 'Driver=SQLite3;Database=%1')").arg(MakeDb(S("db1"), 10, 2))});
    TPathColumnNames columns;
    columns[pcNumber] = S("num");
    columns[pcName] = S("name");
    columns[pcConString] = S("constr");
    ASSERT_TRUE(f.Workspace().OpenPathDatabase(0, -1, S("Lite"), QString(), S("paths"),
                                               S("Driver=SQLite3;Database=") + file + ';', {}, {}, columns, S("ADO"),
                                               S("ADO")));
    // The path table's bytes are captured first so any change made by the run can be seen.
    const QByteArray before = testenv::ReadFile(file);
    PrepareCsvRun(f, S("select a, b from t order by a"));
    QComboBox* name = f.Controls().OutNameEdit;
    // The typed text replaces "out". keyClicks sends real key events, so the combo's edit signals
    // fire as they would when a person types.
    name->lineEdit()->selectAll();
    QTest::keyClicks(name->lineEdit(), S("paths"));
    Key(f.Controls().sqlMemo, Qt::Key_F9);
    // A byte-for-byte comparison shows the run never wrote over the file.
    EXPECT_EQ(testenv::ReadFile(file), before) << "the path table was replaced";
    EXPECT_TRUE(Texts(-1).join('\n').contains(S("which a run never replaces"))) << Texts(-1).join('\n').toStdString();
}

// With a SQLite database first, the parameter dialog of a window run opens
// with the type its hint names; the value is typed and Enter accepts it.
TEST_F(MainWindowTest, TheParameterDialogPresetsTheHintedTypeWithSqliteFirst)
{
    TForm1& f = Make();
    OpenPaths(f, 1);
    // Installs the program's real parameter dialog, so the type combo shown is the dialog's own.
    InstallParamDialog();
    PrepareCsvRun(f, S("select a, b from t where a = :lo /*paramtype=Integer*/ order by a"));
    QString shownType;
    // The callback runs once the dialog is shown modally. It reads the preset type before typing,
    // then types 11 and presses Return to accept.
    dialogdriver::WhenModal([&](QWidget* w) {
        auto* dialog = qobject_cast<TParamFrm*>(w);
        ASSERT_NE(dialog, nullptr);
        shownType = dialog->TypeCombo()->currentText();
        QTest::keyClicks(dialog->ValueCombo()->lineEdit(), S("11"));
        QTest::keyClick(dialog->ValueCombo()->lineEdit(), Qt::Key_Return);
    });
    Key(f.Controls().sqlMemo, Qt::Key_F9);
    // The dialog is removed so later tests go back to the default.
    SetParamDialog(nullptr);
    EXPECT_QEQ(shownType, S("Integer"));
    // Only a = 11 matches. Text values are quoted, integers are not, and lines end in CRLF after
    // the DBNUM and DBNAME header columns.
    EXPECT_QEQ(QString::fromUtf8(testenv::ReadFile(Path(S("out.csv")))),
               S("DBNUM,DBNAME,a,b\r\n\"1\",\"db1\",11,\"r11\"\r\n"));
}

// A window run fills ":<<SYSTEM_DATE>>" with today's date, without a dialog.
TEST_F(MainWindowTest, SystemDateParameterFiltersAWindowRunWithoutADialog)
{
    TForm1& f = Make();
    OpenPaths(f, 1);
    // A fixed clock makes the value of :<<SYSTEM_DATE>> the same on every run.
    SetParamClock([] { return QDateTime(QDate(2026, 12, 13), QTime(9, 0)); });
    // The table d is added to db1.db, the database OpenPaths pointed row 1 at, and one of its rows
    // is dated on the clock's day.
    ExecSQL(S("Driver=SQLite3;Database=") + Path(S("db1.db")),
         {S("create table d (n varchar(10), day date)"),
          S("insert into d values ('before', '2026-12-12'), ('today', '2026-12-13'), ('after', '2026-12-14')")});
    int dialogs = 0;
    // Any dialog call would be counted and cancelled, so a count of 0 shows the value was filled
    // without asking.
    SetParamDialog([&](TParamDialogRequest&) {
        ++dialogs;
        return int(mrCancel);
    });
    PrepareCsvRun(f, S("select n from d where day = :<<SYSTEM_DATE>>"));
    Key(f.Controls().sqlMemo, Qt::Key_F9);
    SetParamDialog(nullptr);
    SetParamClock(nullptr);
    EXPECT_EQ(dialogs, 0);
    EXPECT_QEQ(QString::fromUtf8(testenv::ReadFile(Path(S("out.csv")))), S("DBNUM,DBNAME,n\r\n\"1\",\"db1\",\"today\"\r\n"));
}

// The same in the window, F9 pressed, over PostgreSQL (its private server)
// and a dBase folder: ":<<SYSTEM_DATE>>" keeps the row dated today and
// ":<<SYSTEM_YEAR>>" the one of this year, of rows of yesterday, today,
// tomorrow and of last, this and next year.
TEST_F(MainWindowTest, SystemValueParametersFilterWindowRunsOnPostgresAndADbaseFolder)
{
    TForm1& f = Make();
    SetParamClock([] { return QDateTime(QDate(2026, 12, 13), QTime(9, 0)); });
    int dialogs = 0;
    SetParamDialog([&](TParamDialogRequest&) {
        ++dialogs;
        return int(mrCancel);
    });
    // Date rows carry year 0 and year rows carry dates far from the clock's day, so each filter
    // below can match exactly one row.
    struct TRow {
        const char* n;
        QDate d;
        int y;
    };
    const TRow rows[] = {{"yesterday", QDate(2026, 12, 12), 0},    {"today", QDate(2026, 12, 13), 0},
                         {"tomorrow", QDate(2026, 12, 14), 0},     {"last year", QDate(1999, 1, 1), 2025},
                         {"this year", QDate(1999, 1, 2), 2026},   {"next year", QDate(1999, 1, 3), 2027}};

    // A dBase IV table of the rows: N C(12), D D, Y N(6).
    const QString folder = Path(S("dbase"));
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        QByteArray dbf;
        // A record is one deletion-flag byte plus the three field widths: 1 + 12 + 8 + 6 = 27.
        const int recordLength = 1 + 12 + 8 + 6;
        // The 32-byte header, one 32-byte descriptor per field and one terminator byte: 32 + 96 +
        // 1 = 129.
        const int headerLength = 32 + 32 * 3 + 1;
        dbf.append(char(3)).append(char(124)).append(char(12)).append(char(13));
        const int count = int(std::size(rows));
        // The record count is stored as four little-endian bytes; the count here is 6, so only the
        // lowest byte is non-zero.
        dbf.append(char(count & 0xff)).append(char(count >> 8)).append(2, '\0');
        dbf.append(char(headerLength & 0xff)).append(char(headerLength >> 8));
        // The record length, its high byte and 20 zero bytes complete the 32-byte header: 4 + 4 +
        // 2 + 2 + 20 = 32.
        dbf.append(char(recordLength)).append('\0').append(20, '\0');
        // Each 32-byte descriptor holds the one-letter name at offset 0, the type letter at offset
        // 11 and the length at offset 16; every other byte is zero.
        for (const auto& [name, type, size] : {std::tuple{"N", 'C', 12}, {"D", 'D', 8}, {"Y", 'N', 6}}) {
            QByteArray field(32, '\0');
            field.replace(0, 1, name);
            field[11] = type;
            field[16] = char(size);
            dbf.append(field);
        }
        // A carriage return ends the descriptor list, the last of the 129 header bytes.
        dbf.append('\r');
        // Each record is a blank (not deleted), the name padded to 12, the date as yyyyMMdd and
        // the year right-aligned in 6, so year 0 is stored as five blanks then 0.
        for (const TRow& r : rows)
            dbf.append(' ')
                .append(QByteArray(r.n).leftJustified(12, ' '))
                .append(r.d.toString(S("yyyyMMdd")).toLatin1())
                .append(QByteArray::number(r.y).rightJustified(6, ' '));
        // Byte 0x1A marks the end of the file after the last record.
        dbf.append('\x1a');
        testenv::WriteFile(folder + S("/dates.dbf"), dbf);
    }
    QStringList values;
    // One VALUES tuple per row for PostgreSQL, with the date in ISO form; the row names hold no
    // quotes, so no escaping is needed here.
    for (const TRow& r : rows)
        values << S("('%1', '%2', %3)").arg(QLatin1String(r.n), r.d.toString(Qt::ISODate)).arg(r.y);

    struct TEngine {
        // "dir" puts the value in the path table's folder column; "constr" puts it in the
        // connection-string column.
        QString name, column;  // the path table's column naming the database
        QString value;
    };
    // The dBase folder is always tested; PostgreSQL is added only when a connection string is
    // configured.
    QList<TEngine> engines{{S("dbase"), S("dir"), folder}};
    const QString pg = testenv::PgConnectionString();
    if (!pg.isEmpty()) {
        // The table is dropped before it is created, so a run left over from an earlier attempt
        // does not break this one.
        ExecSQL(pg, {S("drop table if exists dates"), S("create table dates (n text, d date, y integer)"),
                  S("insert into dates values ") + values.join(S(", "))});
        engines << TEngine{S("postgres"), S("constr"), pg};
    } else if (testenv::PgRequired()) {
        // FAIL() is fatal and returns from the test at once, so nothing runs without the required
        // server.
        FAIL() << "the private PostgreSQL server is not running";
    }
    // Quotes a value as an SQL string and doubles any quotes inside it; for example O'Brien
    // becomes 'O''Brien'.
    auto literal = [](QString v) { return S("'") + v.replace(S("'"), S("''")) + S("'"); };
    int opened = 0;
    for (const TEngine& e : engines) {
        // Each engine gets its own path-table file: paths-1.sqlite, then paths-2.sqlite.
        const QString file = Path(S("paths-%1.sqlite").arg(++opened));
        // The driver column is always filled but is mapped only for the folder row; the column not
        // used by this engine is null.
        ExecSQL(S("Driver=SQLite3;Database=") + file,
             {S("create table paths (num varchar(10), name varchar(40), dir varchar(250), drv varchar(60),"
                " constr varchar(250))"),
              S("insert into paths values ('1', '%1', %2, 'ODBC: Microsoft dBase Driver (*.dbf)', %3)")
                  .arg(e.name, e.column == S("dir") ? literal(e.value) : S("null"),
                       e.column == S("constr") ? literal(e.value) : S("null"))});
        TPathColumnNames columns;
        columns[pcNumber] = S("num");
        columns[pcName] = S("name");
        // A folder path needs both the folder and the driver mapped; a connection-string path
        // needs only the connection string.
        if (e.column == S("dir")) {
            columns[pcFolder] = S("dir");
            columns[pcDriver] = S("drv");
        } else {
            columns[pcConString] = S("constr");
        }
        ASSERT_TRUE(f.Workspace().OpenPathDatabase(0, -1, S("Dates"), QString(), S("paths"),
                                                   S("Driver=SQLite3;Database=") + file + ';', {}, {}, columns,
                                                   S("ADO"), S("ADO")));
        for (const auto& [sql, expected] :
             {std::pair{"select n from dates where d = :<<SYSTEM_DATE>> order by n", "today"},
              std::pair{"select n from dates where y = :<<SYSTEM_YEAR>> order by n", "this year"}}) {
            // The previous output is deleted and old prompts are cleared, so neither a missing
            // file nor an old summary can pass for this run's.
            QFile::remove(Path(S("out.csv")));
            prompter.ClearRequests();
            PrepareCsvRun(f, S(sql));
            Key(f.Controls().sqlMemo, Qt::Key_F9);
            const QString csv = QString::fromUtf8(testenv::ReadFile(Path(S("out.csv"))));
            QStringList got;
            // The header line is skipped. section() from field 2 onward drops DBNUM and DBNAME;
            // for example "1","dbase","today" becomes today once the quotes are removed.
            for (const QString& line : csv.split(S("\r\n"), Qt::SkipEmptyParts).mid(1))
                got << line.section(QLatin1Char(','), 2).trimmed().remove(QLatin1Char('"'));
            EXPECT_EQ(got, QStringList{S(expected)})
                << e.name.toStdString() << ": " << sql << "\n" << csv.toStdString() << Summary().toStdString();
            EXPECT_TRUE(Summary().contains(S("Databases have been passed: 1"))) << Summary().toStdString();
        }
    }
    SetParamDialog(nullptr);
    SetParamClock(nullptr);
    EXPECT_EQ(dialogs, 0);
    // The PostgreSQL table is dropped again so the server keeps nothing from this test.
    if (!pg.isEmpty()) ExecSQL(pg, {S("drop table dates")});
}

TEST_F(MainWindowTest, RefusalsOfTheExecuteCommand)
{
    TForm1& f = Make();
    // With no path database open, a click is refused with an error and the window switches to page
    // 1, the DB Paths page.
    f.Controls().sqlMemo->SetText(S("select 1"));
    f.ExecBtnClick();
    EXPECT_EQ(Texts(pkError), QStringList{S("Path Database was not loaded.")});
    EXPECT_EQ(f.Controls().PageControl1->currentIndex(), 1);

    OpenPaths(f, 2);
    prompter.ClearRequests();
    f.Controls().PageControl1->setCurrentIndex(0);
    // SQL made only of blanks and line breaks is refused with a single beep and no message.
    f.Controls().sqlMemo->SetText(S("  \r\n "));
    f.ExecBtnClick();
    EXPECT_EQ(beeper.Count, 1);
    EXPECT_TRUE(prompter.Requests().empty());
    f.Controls().sqlMemo->SetText(S("select a from t"));
    f.ExecBtnClick();
    // A missing output name is refused, and the refused SQL is not added to the history.
    EXPECT_EQ(Texts(pkError), QStringList{S("Output file name required!")});
    EXPECT_EQ(f.SQLHistory().size(), 1);

    // Selected rows without "Process selected records only": asked once; Cancel ends the click.
    prompter.ClearRequests();
    f.Controls().OutNameEdit->setEditText(S("o"));
    f.PathDataSet()->First();
    // Selects the first path row while SelCheck is still unticked, which triggers the question
    // checked below.
    f.Controls().PathGrid->SelectRows(0, false);
    // The queued Cancel answers that question, so the click ends and no run starts.
    prompter.Queue(mrCancel);
    f.ExecBtnClick();
    ASSERT_EQ(prompter.Requests().size(), 1u);
    EXPECT_TRUE(prompter.Requests()[0].Text.startsWith(S("There are selected records in Path Database")));
    EXPECT_TRUE(Summary().isEmpty());
    // Asked once per program run: the next click runs the selected row... only when ticked.
    prompter.ClearRequests();
    // With SelCheck ticked only the selected row is run: one of the two databases.
    f.Controls().SelCheck->setChecked(true);
    f.Controls().FormatGrp->button(5)->click();
    f.Controls().Edit1->setText(dir.path());
    f.ExecBtnClick();
    EXPECT_TRUE(Summary().contains(S("Databases have been passed: 1"))) << Summary().toStdString();
}

TEST_F(MainWindowTest, EscStopsTheRunAfterTheCurrentDatabaseAndExecuteAndCloseAreRefusedMeanwhile)
{
    TForm1& f = Make();
    OpenPaths(f, 3);
    PrepareCsvRun(f, S("select a, b from t"));
    // Starts as true, so a false value proves close() was actually called and refused.
    bool closed = true;
    // Seen while the first database is connected: a second execute, a close
    // of the window and an opening of another path database are refused,
    // then ESC.
    QTimer::singleShot(0, &f, [&] {
        f.ExecBtnClick();
        closed = f.close();
        f.LoadPathBtnClick();
        Key(f.Controls().sqlMemo, Qt::Key_Escape);
    });
    // Returns only after the run has stopped.
    f.ExecBtnClick();
    EXPECT_FALSE(closed);
    const QStringList errors = Texts(pkError);
    EXPECT_TRUE(errors.contains(S("A run is already in progress."))) << errors.join('\n').toStdString();
    // Two of the refusals name ESC: the close and the opening of another path database.
    EXPECT_EQ(errors.count(S("A run is in progress. Press ESC to stop it.")), 2);
    // The path database was refused before its file dialog opened.
    EXPECT_TRUE(dialogs.isEmpty());
    const QString summary = Summary();
    // ESC stops the run after the database in progress, so one of the three databases is counted.
    EXPECT_TRUE(summary.contains(S(" (Aborted)\r\nDatabases have been passed: 1"))) << summary.toStdString();
    // A cancelled run leaves the history and the editor alone.
    EXPECT_EQ(f.SQLHistory().size(), 1);
    EXPECT_QEQ(f.Controls().sqlMemo->Text(), S("select a, b from t"));
    // The refused close did not write path.dat.
    EXPECT_FALSE(QFileInfo::exists(Path(S("path.dat"))));
    // ESC without a run does nothing; the window closes after the run.
    Key(f.Controls().sqlMemo, Qt::Key_Escape);
    // Once the run is over the close succeeds and writes path.dat.
    EXPECT_TRUE(f.close());
    EXPECT_TRUE(QFileInfo::exists(Path(S("path.dat"))));
}

TEST_F(MainWindowTest, TheQueryHistoryKeepsTwelveEntriesAndItsMenusShowOneLineCaptions)
{
    TForm1& f = Make();
    OpenPaths(f, 1);
    // Each update appends one entry. With a cap of twelve slots, eleven runs plus the editor's
    // slot remain: runs 3 to 13, so runs 1 and 2 are dropped.
    for (int i = 1; i <= 13; ++i) {
        f.Controls().sqlMemo->SetText(S("update t set a = a + %1").arg(i));
        // These update statements are accepted without an output name being set.
        f.ExecBtnClick();
    }
    ASSERT_EQ(f.SQLHistory().size(), kMaxSQLHistory);
    EXPECT_QEQ(f.SQLHistory()[0], S("update t set a = a + 3"));
    EXPECT_QEQ(f.SQLHistory()[10], S("update t set a = a + 13"));
    // Running an entry again moves it to the end.
    f.Controls().sqlMemo->SetText(S("update t set a = a + 5"));
    f.ExecBtnClick();
    EXPECT_EQ(f.SQLHistory().count(S("update t set a = a + 5")), 1);
    EXPECT_QEQ(f.SQLHistory()[f.SQLHistory().size() - 2], S("update t set a = a + 5"));

    // Multi-line text with a long literal is used to check how popup captions are shortened.
    f.Controls().sqlMemo->SetText(S("select\r\n  a,  b\r\nfrom t where b = '") + QString(60, 'x') + S("'"));
    f.PrevQBtnPopup();
    // The Prev popup lists the entries before the current index, newest first.
    const QList<QAction*> items = f.TempPopup()->actions();
    // The rerun dropped its older copy: eleven entries, the newest run last
    // but the editor's slot.
    ASSERT_EQ(f.SQLHistory().size(), 11);
    ASSERT_EQ(items.size(), 10);
    EXPECT_QEQ(items[0]->text(), S("update t set a = a + 5"));
    // Each item carries its history index: runs 3, 4, 6 to 13 and 5 make ten entries, so run 5 is
    // at index 9.
    EXPECT_EQ(items[0]->data().toInt(), 9);
    // Picking an item loads that history entry into the editor.
    f.TempPopupClick(2);
    EXPECT_QEQ(f.Controls().sqlMemo->Text(), f.SQLHistory()[2]);
    f.NextQBtnPopup();
    // The multi-line text is the last entry after index 2, so it is the last item of the Next
    // popup.
    const QString caption = f.TempPopup()->actions().last()->text();
    // Cut to 60 first, then each break a blank and one pass over doubled blanks.
    EXPECT_QEQ(caption, S("select  a, b from t where b = '") + QString(22, 'x') + S("..."));
}

TEST_F(MainWindowTest, SqlFilesLoadAsCrLfSaveAsCrLfAndFillTheRecentFilesMenu)
{
    TForm1& f = Make();
    // The empty placeholder item shows only while the recent-files list is empty.
    EXPECT_TRUE(f.EmptyItemVisible());
    const QString a = Path(S("a.sql"));
    testenv::WriteFile(a, "select 1\nfrom t\n");
    // Bare LF line ends are turned into CRLF on loading, the editor is not marked as modified, and
    // the text becomes the last history entry.
    ASSERT_TRUE(f.LoadSQLFile(a));
    EXPECT_QEQ(f.Controls().sqlMemo->Text(), S("select 1\r\nfrom t\r\n"));
    EXPECT_FALSE(f.Controls().sqlMemo->isModified());
    EXPECT_QEQ(f.SQLHistory().last(), S("select 1\r\nfrom t\r\n"));
    // Loading the same file twice leaves a single entry in the recent list.
    ASSERT_TRUE(f.LoadSQLFile(a));
    EXPECT_EQ(f.RecentSQLFiles(), QStringList{a});
    EXPECT_FALSE(f.EmptyItemVisible());

    f.Controls().sqlMemo->SetText(S("select 2\nfrom u"));
    fileAnswers = {Path(S("b.sql"))};
    // Ctrl+Shift+S opens no file dialog.
    Key(f.Controls().sqlMemo, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(dialogs.isEmpty());
    // Ctrl+S asks for a file name through the save dialog; the queued b.sql is used, and the saved
    // text gets CRLF line ends.
    Key(f.Controls().sqlMemo, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(dialogs, QStringList{S("Saving SQL text (save)")});
    EXPECT_EQ(testenv::ReadFile(Path(S("b.sql"))), QByteArray("select 2\r\nfrom u"));
    EXPECT_EQ(f.RecentSQLFiles().first(), Path(S("b.sql")));

    // Thirteen files keep the twelve newest.
    for (int i = 1; i <= 13; ++i) {
        const QString n = Path(S("f%1.sql").arg(i));
        testenv::WriteFile(n, "select 1");
        ASSERT_TRUE(f.LoadSQLFile(n));
    }
    ASSERT_EQ(f.RecentSQLFiles().size(), 12);
    EXPECT_EQ(f.RecentSQLFiles().first(), Path(S("f13.sql")));
    EXPECT_FALSE(f.EmptyItemVisible());

    // A file deleted since: the loading's own message, the menu unchanged.
    const QStringList before = f.RecentSQLFiles();
    QFile::remove(Path(S("f13.sql")));
    // Reopening a file that was deleted shows one loading error and leaves both the menu and the
    // editor as they were.
    f.ReopenFile(Path(S("f13.sql")));
    ASSERT_EQ(Texts(pkError).size(), 1);
    EXPECT_TRUE(Texts(pkError)[0].startsWith(S("Unable to load the file.\r\nMessage:\r\n\r\n")));
    EXPECT_EQ(f.RecentSQLFiles(), before);
    EXPECT_QEQ(f.Controls().sqlMemo->Text(), S("select 1"));

    // Ctrl+O opens an SQL file on the SQL page, a path database on the DB Paths page.
    dialogs.clear();
    // On the SQL page the file dialog goes through the OnFileDialog hook; with no answer queued it
    // opens nothing.
    Key(f.Controls().sqlMemo, Qt::Key_O, Qt::ControlModifier);
    f.Controls().PageControl1->setCurrentIndex(1);
    // The path database's open dialog is the program's own, with its box.
    dialogdriver::WhenModal([this](QWidget* w) {
        dialogs << w->windowTitle();
        QTest::keyClick(w, Qt::Key_Escape);
    });
    // On the DB Paths page the program's own modal dialog opens; the callback records its title
    // and closes it with Escape.
    Key(f.Controls().PathGrid, Qt::Key_O, Qt::ControlModifier);
    f.Controls().PageControl1->setCurrentIndex(2);
    // On page 2 Ctrl+O opens nothing, so only two dialogs are recorded.
    Key(f.Controls().EncodeEdit, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(dialogs, (QStringList{S("Opening SQL text"), S("Open Database File with DB Paths")}));

    // The recent files come back at the next start in the same order.
    const QStringList files = f.RecentSQLFiles();
    ASSERT_TRUE(f.close());
    form.reset();
    TForm1& g = Make();
    QStringList expected = files;
    // A recent file that no longer exists on disk is left out at the next start; the order of the
    // rest is kept.
    expected.removeAll(Path(S("f13.sql")));
    EXPECT_EQ(g.RecentSQLFiles(), expected);
}

TEST_F(MainWindowTest, OptionEditorsAndTheStatusBar)
{
    TForm1& f = Make();
    // Ticking PingCheck enables the ping editor.
    f.Controls().PingCheck->click();
    EXPECT_TRUE(f.Controls().PingEdit->isEnabled());
    // An empty answer and -5 are each refused with "Invalid number." and the question is asked
    // again; 300 is then accepted.
    inputAnswers = {QString(), S("-5"), S("300")};
    f.PingEditEditButtonClick();
    EXPECT_EQ(Texts(pkError), (QStringList{S("Invalid number."), S("Invalid number.")}));
    EXPECT_QEQ(f.Controls().PingEdit->text(), S("300"));

    // Format 6 enables the encoding editor, and the typed name is stored as XMLEncoding.
    f.Controls().FormatGrp->button(6)->click();
    EXPECT_TRUE(f.Controls().EncodeEdit->isEnabled());
    inputAnswers = {S("windows-1251")};
    f.EncodeEditEditButtonClick();
    EXPECT_QEQ(f.Settings().XMLEncoding, S("windows-1251"));
    // Switching to format 4 disables the encoding editor and clears it.
    f.Controls().FormatGrp->button(4)->click();
    EXPECT_FALSE(f.Controls().EncodeEdit->isEnabled());
    EXPECT_TRUE(f.Controls().EncodeEdit->text().isEmpty());
    f.Controls().FormatGrp->button(3)->click();
    QString shown;
    QStringList offered;
    // Format 3 picks the code page from a list: 41 sorted names, with the default CP437
    // preselected.
    f.OnSelectFromList = [&](const QString&, const QString&, const QStringList& items, const QString& current) {
        offered = items;
        shown = current;
        return S("DBASE RUS CP866");
    };
    f.EncodeEditEditButtonClick();
    EXPECT_EQ(offered.size(), 41);
    EXPECT_TRUE(std::is_sorted(offered.begin(), offered.end()));
    EXPECT_QEQ(shown, S("DBASE ENU CP437"));
    EXPECT_QEQ(f.Controls().EncodeEdit->text(), S("DBASE RUS CP866"));

    inputAnswers = {S(";")};
    f.TermEditEditButtonClick();
    EXPECT_QEQ(f.SQLTerm(), S(";"));

    // Only the part after '|' goes to status panel 2; a hint containing a line break leaves the
    // panel as it was.
    f.AppHint(S("short|Runs the SQL"));
    EXPECT_QEQ(f.StatusPanelText(2), S("Runs the SQL"));
    f.AppHint(S("two\r\nlines"));
    EXPECT_QEQ(f.StatusPanelText(2), S("Runs the SQL"));

    // Ticking HintCheck gives the buttons tooltips that name their key; unticking it empties them
    // again.
    f.Controls().HintCheck->click();
    EXPECT_QEQ(f.Controls().ExecBtn->toolTip(), S("Execute  (F9)"));
    f.Controls().HintCheck->click();
    EXPECT_TRUE(f.Controls().ExecBtn->toolTip().isEmpty());

    // The first panel follows the current path row.
    OpenPaths(f, 2);
    f.PathDataSet()->First();
    // Down moves to the second path row; panel 0 shows its number and the caption adds its name in
    // brackets.
    Key(f.Controls().PathGrid, Qt::Key_Down);
    EXPECT_QEQ(f.StatusPanelText(0), S("db #2"));
    EXPECT_QEQ(f.CurrentDBCaption(), S("db #2 (db2)"));
}

TEST_F(MainWindowTest, PathGridShowsTheMappedColumnsAndGivesSelectedRowsInTableOrder)
{
    TForm1& f = Make();
    OpenPaths(f, 3);
    TKVDBGrid* g = f.Controls().PathGrid;
    EXPECT_EQ(g->DataLink().DataSet(), f.PathDataSet());
    // Number, name and connection string are mapped: those columns, in that
    // order, with their widths.
    QStringList names;
    QList<int> widths;
    for (int i = 0; i < g->ColumnCount(); ++i) {
        names << g->Columns(i)->FieldName();
        widths << g->Columns(i)->Width();
        EXPECT_TRUE(g->Columns(i)->Field()) << i;
    }
    EXPECT_EQ(names, (QStringList{S("num"), S("name"), S("constr")}));
    // Columns come in the order number, name, connection string, with widths 60, 90 and 120, and
    // each is bound to a field.
    EXPECT_EQ(widths, (QList<int>{60, 90, 120}));
    EXPECT_TRUE(g->Options() & TExportGrid::dgMultiSelect);
    // Rows picked upwards from the last come back in the table's order.
    f.PathDataSet()->Last();
    // The last row is selected first and the first row afterwards, so rows are picked out of table
    // order.
    g->SelectRows(-1, false);
    f.PathDataSet()->First();
    g->SelectedBookmarks().SetCurrentRowSelected(true);
    ASSERT_EQ(g->SelectedRows().size(), 3);
    QList<int> recs;
    for (const TBookmark& b : f.SelectedPathRows()) {
        f.PathDataSet()->GotoBookmark(b);
        recs << f.PathDataSet()->RecNo();
    }
    // SelectedPathRows returns its bookmarks in table order, 1 to 3, whatever order the rows were
    // picked in.
    EXPECT_EQ(recs, (QList<int>{1, 2, 3}));
    // Closing the path database leaves the grid without columns.
    f.Workspace().ClosePathDatabase();
    // Closing the path database removes every grid column.
    EXPECT_EQ(g->ColumnCount(), 0);
}

TEST_F(MainWindowTest, HelpTopicsGoThroughTheHelpViewer)
{
    // The pages lie in the folder "help" beside the program.
    const QString pages = Path(S("help"));
    // The help pages are empty files in the "help" folder beside the program; only their names are
    // checked.
    QDir().mkpath(pages);
    for (const char* p : {"sql", "path", "options", "intr", "start", "comline", "keystrokes", "dbgkeystrokes", "index"})
        testenv::WriteFile(pages + S("/") + S(p) + S(".htm"), "<html></html>");
    TForm1& f = Make();
    // The help button opens one page per tab: sql, path, options and index for tabs 0 to 3.
    for (int page : {0, 1, 2, 3}) {
        f.Controls().PageControl1->setCurrentIndex(page);
        f.HelpBtnClick();
    }
    f.Controls().PageControl1->setCurrentIndex(0);
    // F1 in the editor opens the SQL page, and the hot-keys item opens one key list for the SQL
    // tab and another for the DB Paths tab.
    Key(f.Controls().sqlMemo, Qt::Key_F1);
    f.NSQLHotKeysClick();
    f.Controls().PageControl1->setCurrentIndex(1);
    f.NSQLHotKeysClick();
    // Emitting the "How to start" label's link opens start.htm.
    for (QLabel* l : f.findChildren<QLabel*>())
        if (l->objectName() == S("How to start")) emit l->linkActivated(S("start"));
    QStringList names;
    for (const QString& p : help.Pages) names << QFileInfo(p).fileName();
    EXPECT_EQ(names, (QStringList{S("sql.htm"), S("path.htm"), S("options.htm"), S("index.htm"), S("sql.htm"),
                                  S("keystrokes.htm"), S("dbgkeystrokes.htm"), S("start.htm")}));
    // Closing the window closes the help viewer once.
    f.close();
    EXPECT_EQ(help.Closed, 1);
}

TEST_F(MainWindowTest, ShellLinksAndTheContextMenuOfTheEditorAndThePathGrid)
{
    TForm1& f = Make();
    // A text with '@' is opened with mailto: in front of it; a web address is passed on unchanged.
    f.Label20Click(S("someone@example.org"));
    f.Label20Click(S("https://example.org/"));
    EXPECT_EQ(opener.Opened, (QStringList{S("mailto:someone@example.org"), S("https://example.org/")}));

    f.Controls().sqlMemo->SetText(S("select 1"));
    f.Controls().sqlMemo->SelectAll();
    f.SQLPopupPopup();
    // Item 503 is enabled while the editor has a selection and copies that selection to the
    // clipboard.
    EXPECT_TRUE(f.SQLPopupItem(503)->isEnabled());
    f.NCancelClick(503);
    EXPECT_QEQ(QGuiApplication::clipboard()->text(), S("select 1"));

    OpenPaths(f, 2);
    f.Controls().PageControl1->setCurrentIndex(1);
    f.PathDataSet()->First();
    Key(f.Controls().PathGrid, Qt::Key_Down);
    // On the DB Paths page with the second row current and column 1 selected, only items 503 and
    // 505 are enabled.
    f.Controls().PathGrid->SetSelectedIndex(1);
    f.SQLPopupPopup();
    EXPECT_FALSE(f.SQLPopupItem(501)->isEnabled());
    EXPECT_FALSE(f.SQLPopupItem(502)->isEnabled());
    EXPECT_FALSE(f.SQLPopupItem(504)->isEnabled());
    EXPECT_TRUE(f.SQLPopupItem(503)->isEnabled());
    EXPECT_TRUE(f.SQLPopupItem(505)->isEnabled());
    f.NCancelClick(503);
    // Copying from the grid takes the current cell: row 2's name column, db2.
    EXPECT_QEQ(QGuiApplication::clipboard()->text(), S("db2"));
    f.NCancelClick(505);
    // Item 505 leaves both path rows selected.
    EXPECT_EQ(f.SelectedPathRows().size(), 2);

    // Blank selections beep for the comment commands.
    f.Controls().PageControl1->setCurrentIndex(0);
    // SetText leaves no selection, so the comment, uncomment and shift commands each beep: 3 beeps
    // in all.
    f.Controls().sqlMemo->SetText(S("select 1"));
    f.CommentBtnClick();
    f.RemoveCommentBtnClick();
    f.LeftBtnClick(1);
    EXPECT_EQ(beeper.Count, 3);
}

TEST_F(MainWindowTest, CommandLineWithSwitchesRunsInTheWindowAndClosesWhenDone)
{
    // A first window only builds paths.sqlite with its two databases; it is then destroyed and its
    // path.dat removed, so the command-line window starts from nothing.
    TForm1* probe = &Make();
    OpenPaths(*probe, 2);
    form.reset();
    QFile::remove(Path(S("path.dat")));
    const QString pathsFile = Path(S("paths.sqlite"));
    const QStringList args = {S("/pathdbfile=") + pathsFile, S("/pathdbtable=paths"),
                              S("/pathdbconstring=Driver=SQLite3;Database=") + pathsFile + ';',
                              S("/pathdbnumfieldname=num"), S("/pathdbnamefieldname=name"),
                              S("/pathdbadoconstringfieldname=constr"), S("/sql=select a from t"),
                              S("/destfilename=") + Path(S("cl.csv")), S("/logfilename=") + Path(S("cl.log")),
                              S("/closewhendone")};
    TForm1& f = Make(args);
    EXPECT_FALSE(QFileInfo::exists(Path(S("cl.csv"))));  // handled from the message loop
    // Two passes of the event loop are needed before the posted command line has run.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_TRUE(QFileInfo::exists(Path(S("cl.csv")))) << Texts(-1).join('\n').toStdString();
    EXPECT_TRUE(QString::fromUtf8(testenv::ReadFile(Path(S("cl.log")))).contains(S("Databases have been passed: 2")));
    // A run that closes when done and does not fail shows no end-of-run box and writes its summary
    // to the log.
    EXPECT_TRUE(Summary().isEmpty());  // close when done without failure: no box
    EXPECT_FALSE(f.CommandLineRun());
    EXPECT_QEQ(f.windowTitle(), S("Sarnith - Command line : paths"));
    // A path.dat on disk shows the window closed itself once the run ended.
    EXPECT_TRUE(QFileInfo::exists(Path(S("path.dat"))));
}

// A command line that cannot start (switches refused, no path database)
// ends its handling there: the window stays open for the person to see why,
// "/closewhendone" or not; the window closes only after a run or no SQL.
TEST_F(MainWindowTest, ACommandLineThatCannotStartLeavesTheWindowOpen)
{
    const QStringList base = {S("/sql=select 1"), S("/destfilename=") + Path(S("x.csv")), S("/closewhendone")};
    // Each case adds switches to a run that closes when done; closes says whether the window is
    // expected to close, which is seen from path.dat being written.
    const struct {
        const char* name;
        QStringList extra;
        bool closes;
    } cases[] = {
        {"an unknown format", {S("/destformat=foo")}, false},
        {"a missing path table", {S("/pathdbfile=") + Path(S("nothere.dbf"))}, false},
        {"a missing SQL file", {S("/pathdbfile=") + Path(S("nothere.dbf")), S("/sqlfile=") + Path(S("none.sql"))}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no window and no path.dat, so a path.dat can only come from this
        // case's close.
        form.reset();
        QFile::remove(Path(S("path.dat")));
        TForm1& f = Make(base + c.extra);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // Every case ends with exit status 2, whether or not the window closes.
        EXPECT_EQ(f.ExitStatus(), 2);
        // Closing writes the path history.
        EXPECT_EQ(QFileInfo::exists(Path(S("path.dat"))), c.closes) << Texts(-1).join('\n').toStdString();
    }
}

TEST_F(MainWindowTest, CommandLineWithoutSwitchesOpensTheNamedFile)
{
    QDir().mkpath(Path(S("my")));
    testenv::WriteFile(Path(S("my query.sql")), "select 7");
    // Arguments without switches are joined with a blank, so "my" and "query.sql" name the file
    // "my query.sql" in the program folder.
    TForm1& f = Make({Path(S("my")), S("query.sql")});
    QCoreApplication::processEvents();
    EXPECT_QEQ(f.Controls().sqlMemo->Text(), S("select 7"));
    form.reset();
    TForm1& g = Make({Path(S("missing.sql"))});
    QCoreApplication::processEvents();
    // A file that does not exist shows one error naming the path, and the editor stays empty.
    EXPECT_EQ(Texts(pkError), QStringList{S("File does not exist:\r\n") + Path(S("missing.sql"))});
    EXPECT_TRUE(g.Controls().sqlMemo->Text().isEmpty());
}

TEST_F(MainWindowTest, ADamagedPathDatIsReportedAndStartUpGoesOnWithTheQueryHistory)
{
    // The settings are written and flushed before the window is built, so it starts with format 3.
    testenv::WriteFile(Path(S("path.dat")), QByteArray("not a path history"));
    store->WriteInteger(S("Settings"), S("Format"), 3);
    store->Flush();
    TForm1& f = Make();
    ASSERT_EQ(Texts(pkError).size(), 1);
    // The damaged file is reported once and kept as path.dat.bak, and the path history starts
    // empty.
    EXPECT_TRUE(Texts(pkError)[0].contains(S("could not be read"))) << Texts(pkError)[0].toStdString();
    EXPECT_TRUE(QFileInfo::exists(Path(S("path.dat.bak"))));
    EXPECT_EQ(f.Workspace().History().Count(), 0);
    // The rest of the start-up ran: the query history follows the editor and
    // the format-dependent controls are set.
    EXPECT_EQ(f.SQLHistory(), QStringList{QString()});
    f.Controls().sqlMemo->SetText(S("select 3"));
    EXPECT_EQ(f.SQLHistory(), QStringList{S("select 3")});
    EXPECT_TRUE(f.Controls().EncodeEdit->isEnabled());
    EXPECT_QEQ(f.Controls().EncodeEdit->text(), S("DBASE ENU CP437"));
}

TEST_F(MainWindowTest, TwoWindowsClosedOneAfterTheOtherKeepBothNewPathsAndWhatTheyDoNotKnow)
{
    // A history written by another version: one property and one value of
    // BaseType this version does not know.
    auto shortStr = [](const QByteArray& b) { return char(b.size()) + b; };
    // A name followed by a one-byte type tag and the value; text and ident differ only in the tag.
    auto text = [&](const QByteArray& n, const QByteArray& v) { return shortStr(n) + '\x06' + shortStr(v); };
    auto ident = [&](const QByteArray& n, const QByteArray& v) { return shortStr(n) + '\x07' + shortStr(v); };
    // The entry begins with one byte and ends with a zero byte. It holds one BaseType value and
    // one property, Colour, that the program does not know.
    const QByteArray oldEntry = QByteArray(1, '\x01') + text("Name", "old.sqlite") + text("Description", "Old") +
                                ident("NameType", "dntFile") + ident("BaseType", "dbtCloud") +
                                ident("AllDBBaseType", "dbtADO") + text("Colour", "red") + QByteArray(1, '\0');
    testenv::WriteFile(Path(S("path.dat")), QByteArray("TPF0") + shortStr("TDBListWrapper") + QByteArray(1, '\0') +
                                                shortStr("DBInfoList") + '\x0e' + oldEntry + QByteArray(3, '\0'));

    TForm1& first = Make();
    // A second window is built over the same folder and store while the first is still open.
    auto second = std::make_unique<TForm1>(QStringList{}, dir.path(), store.get());
    // Each window loaded the history and told what it skipped, as information.
    const QString note = S("The path history \"%1\" holds settings this version does not know.\r\nThe rest of the "
                           "history was loaded; these are not used:\r\n"
                           "Path \"Old\": BaseType \"dbtCloud\" is not a value this version knows, \"dbtBDE\" is used.\r\n"
                           "Path \"Old\": property \"Colour\" is not known to this version, skipped.")
                             .arg(Path(S("path.dat")));
    // Each window reports the unknown value and property as information, not as an error. The
    // unknown BaseType is replaced by dbtBDE and Colour is skipped.
    EXPECT_EQ(Texts(pkInformation), (QStringList{note, note}));
    EXPECT_TRUE(Texts(pkError).isEmpty()) << Texts(pkError).join('\n').toStdString();
    ASSERT_EQ(first.Workspace().History().Count(), 1);
    ASSERT_EQ(second->Workspace().History().Count(), 1);
    QStringList captions;
    for (QAction* a : second->PathPopup()->actions()) {
        if (a->isSeparator()) break;
        captions << a->text();
    }
    EXPECT_EQ(captions, QStringList{S("Old")});

    // Each window opens a path database of its own under its own name.
    const QString pathsFile = Path(S("paths.sqlite"));
    ExecSQL(S("Driver=SQLite3;Database=") + pathsFile, {S("create table paths (num varchar(10), constr varchar(250))")});
    TPathColumnNames columns;
    columns[pcNumber] = S("num");
    columns[pcConString] = S("constr");
    // Each window opens the same table under its own description, Alpha or Beta.
    for (auto [w, name] : {std::pair{&first, S("Alpha")}, std::pair{second.get(), S("Beta")}})
        ASSERT_TRUE(w->Workspace().OpenPathDatabase(0, -1, name, QString(), S("paths"),
                                                    S("Driver=SQLite3;Database=") + pathsFile + ';', {}, {}, columns,
                                                    S("ADO"), S("ADO")));

    // The first window is closed before the second, so the second writes path.dat last.
    EXPECT_TRUE(first.close());
    EXPECT_TRUE(second->close());
    second.reset();
    EXPECT_TRUE(Texts(pkError).isEmpty()) << Texts(pkError).join('\n').toStdString();

    // Both new paths are in the history, after the old one, which kept what
    // this version did not know, byte for byte.
    const QByteArray saved = testenv::ReadFile(Path(S("path.dat")));
    // The old entry, with the value and property the program does not know, is written back byte
    // for byte.
    EXPECT_TRUE(saved.contains(oldEntry)) << saved.toHex().toStdString();
    TDBInfoList back;
    LoadDBInfoList(back, Path(S("path.dat")));
    // Three entries are read back: the old one, then Beta, then Alpha, which is the one with table
    // "paths".
    ASSERT_EQ(back.Count(), 3);
    EXPECT_QEQ(back[0]->Description(), S("Old"));
    EXPECT_QEQ(back[1]->Description(), S("Beta"));
    EXPECT_QEQ(back[2]->Description(), S("Alpha"));
    EXPECT_QEQ(back[2]->TableName(), S("paths"));
    // No lock file is left behind after both windows close.
    EXPECT_FALSE(QFileInfo::exists(Path(S("path.dat.lock"))));
}

TEST_F(MainWindowTest, SqlFilesWithAByteOrderMarkOrInWindows1252KeepEveryCharacter)
{
    TForm1& f = Make();
    const QString bom = Path(S("bom.sql"));
    // The byte-order mark is dropped and the rest is read as UTF-8.
    testenv::WriteFile(bom, "\xEF\xBB\xBFselect 'caf\xC3\xA9' from t");
    ASSERT_TRUE(f.LoadSQLFile(bom));
    EXPECT_QEQ(f.Controls().sqlMemo->Text(), S("select 'caf\xC3\xA9' from t"));

    const QString ansi = Path(S("ansi.sql"));
    // Bytes that are not valid UTF-8 are read as Windows-1252, so E9 becomes é and 93 and 94
    // become curly quotes.
    testenv::WriteFile(ansi, "select 'caf\xE9 \x93q\x94' from t");
    ASSERT_TRUE(f.LoadSQLFile(ansi));
    EXPECT_QEQ(f.Controls().sqlMemo->Text(), S("select 'caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D' from t"));
    // Saving writes UTF-8 without a byte-order mark, whatever encoding the file was read in.
    ASSERT_TRUE(f.SaveSQLFile(ansi));
    EXPECT_EQ(testenv::ReadFile(ansi), QByteArray("select 'caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D' from t"));
}

TEST(ApplicationTest, AFailureThatEscapesAHandlerIsShownAndTheProgramGoesOn)
{
    TScriptedPrompter prompter(mrOk);
    SetPrompter(&prompter);
    // The error's message is shown whole as an error, '|' included, and the call returns false.
    EXPECT_FALSE(RunGuarded([]() -> bool { throw ESarnError(QStringLiteral("Disk full | try again")); }));
    // A handler that returns true passes that result through and shows nothing.
    EXPECT_TRUE(RunGuarded([] { return true; }));
    // Anything thrown that is not an exception object gives "Unknown error." and false.
    EXPECT_FALSE(RunGuarded([]() -> bool { throw 42; }));
    SetPrompter(nullptr);
    ASSERT_EQ(prompter.Requests().size(), 2u);
    EXPECT_EQ(prompter.Requests()[0].Kind, pkError);
    EXPECT_EQ(prompter.Requests()[0].Text.toStdString(), "Disk full | try again");
    EXPECT_EQ(prompter.Requests()[1].Text.toStdString(), "Unknown error.");
}

}  // namespace
