// The main window as a person uses it: every step below is a key or mouse
// event on a widget a person sees (the tab bar, the path grid, the open
// dialog's check box and file name, the buttons of the program's own boxes),
// and modal dialogs are answered by events sent to them while they are up.
#include "MainWindow.h"

#include "ADODB.h"
#include "BDE.h"
#include "DeskTable.h"
#include "Examples.h"
#include "HelpWindow.h"
#include "KVButton.h"
#include "KVDBGrid.h"
#include "ParamDialog.h"
#include "PathParam.h"
#include "Params.h"
#include "PathHistoryWindow.h"
#include "kvMainGrid.h"
#include "PromptForm.h"
#include "Prompter.h"
#include "SettingsStore.h"
#include "Shell.h"
#include "TestEnv.h"
#include "kvDialog.h"
#include "kvODBCUtils.h"
#include "kvSQLSynEdit.h"
#include "TableListDialog.h"
#include "PathModel.h"
#include "SqlFixtures.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString S(const char* s) { return QString::fromUtf8(s); }

using testenv::ExecSQL;

// Runs `action` on the first visible modal dialog of type T, once it is up
// (polled from the event loop the dialog runs); fails when none comes.
template <class T>
void WhenModal(std::function<void(T*)> action)
{
    auto tries = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [action, tries, poll] {
        auto* w = qobject_cast<T*>(QApplication::activeModalWidget());
        if (w && w->isVisible()) {
            // The poll goes before the action runs (the action may wait in
            // a dialog of its own); the action is kept alive apart.
            const auto run = action;
            *poll = nullptr;
            run(w);
            return;
        }
        if (++*tries > 800) {
            // Whatever stands in the way is named and closed, so the test
            // fails instead of hanging.
            QWidget* other = QApplication::activeModalWidget();
            QString what = other ? QString::fromLatin1(other->metaObject()->className()) : QStringLiteral("none");
            if (auto* p = qobject_cast<TPromptFrm*>(other))
                what += QStringLiteral(": ") + (p->Label1()->isHidden() ? p->Memo1()->toPlainText() : p->Label1()->text());
            ADD_FAILURE() << "no modal " << T::staticMetaObject.className() << " came up; in front: "
                          << what.toStdString();
            *poll = nullptr;
            if (auto* d = qobject_cast<QDialog*>(other)) d->reject();
            return;
        }
        QTimer::singleShot(10, [poll] { if (*poll) (*poll)(); });
    };
    QTimer::singleShot(0, [poll] { if (*poll) (*poll)(); });
}

void Click(QWidget* w, QPoint at = QPoint())
{
    ASSERT_NE(w, nullptr);
    // A click on a window makes it the active one (the offscreen platform
    // does not give the focus back when a dialog closes).
    if (QApplication::activeWindow() != w->window() && !QApplication::activeModalWidget()) {
        w->window()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w->window()));
    }
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at.isNull() ? w->rect().center() : at);
}

// Types the file's name into the open dialog and clicks its Open button.
void TypeFileAndOpen(QFileDialog* d, const QString& file)
{
    auto* edit = d->findChild<QLineEdit*>(S("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    // The dialog reads its folder in the background; typing waits for it,
    // as a person's eyes do.
    QTest::qWait(300);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, file);
    EXPECT_EQ(edit->text(), file);
    auto* buttons = d->findChild<QDialogButtonBox*>(S("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    QPushButton* open = buttons->button(QDialogButtonBox::Open);
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(open->isEnabled());
    Click(open);
}

// Picks the item of a drop-down list by typing its text, as a person does.
void PickByTyping(QComboBox* combo, const QString& text)
{
    ASSERT_NE(combo, nullptr);
    combo->setFocus();
    QTest::keyClicks(combo, text);
    EXPECT_EQ(combo->currentText(), text);
}

class MainWindowInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(StartODBC(&error)) << error.toStdString();
        desktable::RegisterFormats();
        ASSERT_TRUE(dir.isValid());
        // The program's own boxes and help window, answered by events.
        SetPrompter(&boxes);
        SetBeeper(&beeper);
        SetShellOpener(&opener);
        SetHelpViewer(&help);
        oldAliasFile_ = Session().ConfigFile();
        Session().SetConfigFile(Path(S("bde-aliases.ini")));
        store = std::make_unique<TSettingsStore>(Path(S("settings.ini")));
        // The program folder holds the help pages and no examples: nothing
        // opens by itself.
        ASSERT_TRUE(QDir(dir.path()).mkpath(S("help")));
        const QDir pages(QDir(testenv::ProgramDir()).filePath(S("help")));
        for (const QString& name : pages.entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(pages.filePath(name), Path(S("help/") + name)));
    }
    void TearDown() override
    {
        if (form) {
            form->FormClose();
            form.reset();
        }
        SetPrompter(nullptr);
        SetBeeper(nullptr);
        SetShellOpener(nullptr);
        SetHelpViewer(nullptr);
        Session().SetConfigFile(oldAliasFile_);
    }

    QString Path(const QString& name) const { return QDir(dir.path()).filePath(name); }

    TForm1& Make()
    {
        form = std::make_unique<TForm1>(QStringList{}, dir.path(), store.get());
        form->resize(1000, 700);
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        return *form;
    }

    void ClickTab(TForm1& f, int index)
    {
        QTabBar* bar = f.Controls().PageControl1->tabBar();
        Click(bar, bar->tabRect(index).center());
        ASSERT_EQ(f.Controls().PageControl1->currentIndex(), index);
    }

    // Ctrl+O on the DB Paths page, the file typed into the open dialog, the
    // "Connect via ADO" box set by a click when it differs from `viaADO`.
    void OpenPathByDialog(TForm1& f, const QString& file, bool viaADO)
    {
        ClickTab(f, 1);
        WhenModal<TKVOpenDialog>([=, this](TKVOpenDialog* d) {
            auto* box = d->findChild<QCheckBox*>(S("ConnectViaADO"));
            ASSERT_NE(box, nullptr);
            EXPECT_TRUE(box->isVisible());
            EXPECT_EQ(box->text(), S("Connect via ADO"));
            boxWasTicked = box->isChecked();
            if (box->isChecked() != viaADO) Click(box, QPoint(8, box->height() / 2));
            EXPECT_EQ(box->isChecked(), viaADO);
            auto* edit = d->findChild<QLineEdit*>(S("fileNameEdit"));
            ASSERT_NE(edit, nullptr);
            TypeFileAndOpen(d, file);
        });
        QTest::keyClick(f.Controls().PathGrid, Qt::Key_O, Qt::ControlModifier);
    }

    // Answers the path parameters dialog: a description and the mapped
    // columns (combo number → field name), then OK.
    void AnswerPathParams(const QString& description, std::map<int, QString> columns, bool bde = false)
    {
        WhenModal<TPathParamFrm>([=, this](TPathParamFrm* d) {
            paramsSeen = true;
            paramsPresetADO = d->ADOBtn()->isChecked();
            d->DescEdit()->setFocus();
            QTest::keyClicks(d->DescEdit(), description);
            for (const auto& [i, name] : columns) PickByTyping(d->ComboBox(i), name);
            Click(bde ? static_cast<QWidget*>(d->BDEBtn()) : static_cast<QWidget*>(d->ADOBtn()), QPoint(6, 8));
            Click(d->OKBtn());
        });
    }

    // An SQLite path table "paths" (num, name, constr) over `count` SQLite
    // databases with table t(a, b).
    QString MakeSqlitePaths(int count)
    {
        const QString file = Path(S("paths.sqlite"));
        QStringList sql{S("create table paths (num varchar(10), name varchar(40), constr varchar(250))")};
        for (int i = 1; i <= count; ++i) {
            const QString db = Path(S("db%1.db").arg(i));
            ExecSQL(S("Driver=SQLite3;Database=") + db,
                 {S("create table t (a integer, b varchar(20))"), S("insert into t values (%1, 'r%1')").arg(i)});
            sql << S("insert into paths values ('%1', 'db%1', 'Driver=SQLite3;Database=%2')").arg(i).arg(db);
        }
        ExecSQL(S("Driver=SQLite3;Database=") + file, sql);
        return file;
    }

    QTemporaryDir dir;
    TPromptFormPrompter boxes;
    TRecordingBeeper beeper;
    TRecordingShellOpener opener;
    THelpWindowViewer help;
    std::unique_ptr<TSettingsStore> store;
    std::unique_ptr<TForm1> form;
    QString oldAliasFile_;
    bool boxWasTicked = false;
    bool paramsSeen = false;
    bool paramsPresetADO = false;
};

TEST_F(MainWindowInputTest, PathCommandsAreDisabledUntilAPathDatabaseIsOpen)
{
    TForm1& f = Make();
    ClickTab(f, 1);
    EXPECT_FALSE(f.Controls().ReconnectBtn->isEnabled());
    EXPECT_FALSE(f.Controls().ComLineBtn->isEnabled());
    EXPECT_FALSE(f.Controls().PropertiesBtn->isEnabled());
    EXPECT_TRUE(f.Controls().LoadPathBtn->isEnabled());
    EXPECT_TRUE(f.Controls().HistoryBtn->isEnabled());
}

TEST_F(MainWindowInputTest, AnSqlitePathDatabaseOpensWithConnectViaADOTicked)
{
    const QString file = MakeSqlitePaths(3);
    TForm1& f = Make();
    AnswerPathParams(S("Three SQLite files"), {{1, S("num")}, {2, S("name")}, {8, S("constr")}});
    OpenPathByDialog(f, file, true);
    EXPECT_TRUE(paramsSeen);
    EXPECT_TRUE(paramsPresetADO);
    ASSERT_NE(f.PathDataSet(), nullptr);
    EXPECT_EQ(f.PathDataSet()->RecordCount(), 3);
    EXPECT_EQ(f.windowTitle(), S("Sarnith - Three SQLite files : paths"));
    EXPECT_TRUE(f.Controls().ReconnectBtn->isEnabled());
    EXPECT_TRUE(f.Controls().PropertiesBtn->isEnabled());
    EXPECT_TRUE(f.Settings().AlwaysTryADO);
}

TEST_F(MainWindowInputTest, ADBaseTableOpensWithoutConnectViaADO)
{
    // A dBase path table written by the program itself: DBNUM, DBNAME, DIRNAME, DRV.
    ASSERT_TRUE(QDir(dir.path()).mkpath(S("tables/Examples/Example DB 1")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(S("tables/Examples/Example DB 2")));
    examples::WriteExamplePathTable(Path(S("tables")), QDate(2024, 5, 6), S("Jet:  dBase IV"));
    const QString dbf = examples::ExamplePathTableName(Path(S("tables")));
    ASSERT_TRUE(QFileInfo::exists(dbf));
    store->WriteBool(S("Settings"), S("AlwaysTryADO"), true);
    TForm1& f = Make();
    AnswerPathParams(S("Two folders"), {{1, S("DBNUM")}, {2, S("DBNAME")}, {4, S("DIRNAME")}, {11, S("DRV")}});
    OpenPathByDialog(f, dbf, false);
    EXPECT_TRUE(boxWasTicked);
    ASSERT_NE(f.PathDataSet(), nullptr);
    EXPECT_EQ(f.PathDataSet()->RecordCount(), 2);
    ASSERT_NE(f.PathInfo(), nullptr);
    EXPECT_EQ(f.PathInfo()->BaseType(), dbtBDE);
    // The choice is kept for the next opening.
    EXPECT_FALSE(f.Settings().AlwaysTryADO);
}

TEST_F(MainWindowInputTest, APostgreSQLPathTableOpensThroughADataLinkFile)
{
    SARN_REQUIRE_PG(pg);
    ExecSQL(pg, {S("drop table if exists winpaths"), S("drop table if exists winother"),
              S("create table winother (x integer)"),
              S("create table winpaths (num varchar(10), name varchar(40), constr varchar(250))"),
              S("insert into winpaths values ('7', 'seven', 'DSN=none')"),
              S("insert into winpaths values ('8', 'eight', 'DSN=none')")});
    // A data-link file as the system's editor writes it: UTF-16 LE with a BOM.
    const QString text = S("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n") +
                         S("Provider=MSDASQL.1;Extended Properties=\"") + pg + S("\"\r\n");
    QByteArray bytes("\xFF\xFE", 2);
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    const QString udl = Path(S("paths.udl"));
    testenv::WriteFile(udl, bytes);

    TForm1& f = Make();
    // The database holds two tables: the table list asks which one.
    bool listed = false;
    WhenModal<TListFrm>([&](TListFrm* d) {
        listed = true;
        auto* list = d->findChild<QListWidget*>();
        ASSERT_NE(list, nullptr);
        const auto items = list->findItems(S("winpaths"), Qt::MatchEndsWith);
        ASSERT_FALSE(items.isEmpty());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualItemRect(items.first()).center());
        AnswerPathParams(S("Server paths"), {{1, S("num")}, {2, S("name")}, {8, S("constr")}});
        Click(d->OKBtn());
    });
    OpenPathByDialog(f, udl, true);
    ASSERT_NE(f.PathDataSet(), nullptr);
    EXPECT_EQ(f.PathDataSet()->RecordCount(), 2);
    EXPECT_TRUE(f.windowTitle().startsWith(S("Sarnith - Server paths : ")));
    EXPECT_TRUE(listed);
    ExecSQL(pg, {S("drop table winpaths"), S("drop table winother")});
}

// Two windows of the program over one program folder, each opening a path
// database through its open dialog and naming it in the parameters dialog,
// closed one after the other: the history keeps both new paths and the
// entry written by another version, with what this one does not know.
TEST_F(MainWindowInputTest, TwoWindowsOpeningPathsByTheDialogKeepBothInTheHistory)
{
    auto shortStr = [](const QByteArray& b) { return char(b.size()) + b; };
    auto text = [&](const QByteArray& n, const QByteArray& v) { return shortStr(n) + '\x06' + shortStr(v); };
    auto ident = [&](const QByteArray& n, const QByteArray& v) { return shortStr(n) + '\x07' + shortStr(v); };
    const QByteArray oldEntry = QByteArray(1, '\x01') + text("Name", "old.sqlite") + text("Description", "Old") +
                                ident("NameType", "dntFile") + ident("BaseType", "dbtADO") +
                                ident("AllDBBaseType", "dbtQuantum") + text("Colour", "red") + QByteArray(1, '\0');
    const QString pathDat = Path(S("path.dat"));
    testenv::WriteFile(pathDat, QByteArray("TPF0") + shortStr("TDBListWrapper") + QByteArray(1, '\0') +
                                    shortStr("DBInfoList") + '\x0e' + oldEntry + QByteArray(3, '\0'));
    const QString file = MakeSqlitePaths(2);

    // Each window tells at start, in the program's box, what it skipped.
    QStringList notes;
    auto answerNote = [&] {
        WhenModal<TPromptFrm>([&](TPromptFrm* p) {
            notes << (p->Label1()->isHidden() ? p->Memo1()->toPlainText() : p->Label1()->text());
            QTest::keyClick(p, Qt::Key_Return);
        });
    };
    answerNote();
    TForm1& first = Make();
    answerNote();
    auto second = std::make_unique<TForm1>(QStringList{}, dir.path(), store.get());
    second->resize(1000, 700);
    second->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second.get()));
    ASSERT_EQ(notes.size(), 2);
    for (const QString& n : notes) {
        EXPECT_TRUE(n.contains(S("Path \"Old\": AllDBBaseType \"dbtQuantum\" is not a value this version knows")))
            << n.toStdString();
        EXPECT_TRUE(n.contains(S("Path \"Old\": property \"Colour\" is not known to this version, skipped.")))
            << n.toStdString();
    }

    AnswerPathParams(S("Alpha"), {{1, S("num")}, {2, S("name")}, {8, S("constr")}});
    OpenPathByDialog(first, file, true);
    EXPECT_EQ(first.windowTitle(), S("Sarnith - Alpha : paths"));
    AnswerPathParams(S("Beta"), {{1, S("num")}, {2, S("name")}, {8, S("constr")}});
    OpenPathByDialog(*second, file, true);
    EXPECT_EQ(second->windowTitle(), S("Sarnith - Beta : paths"));

    EXPECT_TRUE(first.close());
    EXPECT_TRUE(second->close());
    second.reset();

    const QByteArray saved = testenv::ReadFile(pathDat);
    EXPECT_TRUE(saved.contains(oldEntry)) << saved.toHex().toStdString();
    TDBInfoList back;
    LoadDBInfoList(back, pathDat);
    QStringList names;
    for (int i = 0; i < back.Count(); ++i) names << back[i]->Description();
    EXPECT_EQ(names, (QStringList{S("Old"), S("Beta"), S("Alpha")}));
    for (int i = 1; i < back.Count(); ++i) {
        EXPECT_EQ(back[i]->TableName(), S("paths"));
        EXPECT_EQ(back[i]->DBADOConStringFieldName(), S("constr"));
    }
}

// A server that hangs while a path database opens: a data-link file to a
// port on 127.0.0.1 that accepts connections and never says a word. ESC, a
// key press on the path grid as a person gives it, ends the wait; the window
// handles its events meanwhile and is usable afterwards.
TEST_F(MainWindowInputTest, EscCancelsOpeningAPathDatabaseWhoseServerNeverAnswers)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 64), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const QString port = QString::number(ntohs(a.sin_port));
    struct TClose {
        int fd;
        ~TClose() { ::close(fd); }
    } closeListener{listener};

    const char* const drivers[] = {"PostgreSQL Unicode", "MariaDB Unicode"};
    for (const char* driver : drivers) {
        SCOPED_TRACE(driver);
        const QString udl = Path(S("silent.udl"));
        testenv::WriteFile(udl, (S("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                                   "Provider=MSDASQL.1;Extended Properties=\"Driver={%1};Server=127.0.0.1;Port=%2;"
                                   "Database=x;Uid=u;Pwd=p\"\r\n")
                                     .arg(QLatin1String(driver), port))
                                    .toUtf8());
        // What the program says is recorded: a box would be a fault here.
        TScriptedPrompter said(mrOk);
        SetPrompter(&said);
        TForm1& f = Make();
        const int historyBefore = f.Workspace().History().Count();
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        QElapsedTimer sinceEsc;
        int ticksBeforeEsc = -1;
        QString statusWhileWaiting;
        ClickTab(f, 1);
        WhenModal<TKVOpenDialog>([&](TKVOpenDialog* d) {
            auto* box = d->findChild<QCheckBox*>(S("ConnectViaADO"));
            ASSERT_NE(box, nullptr);
            if (!box->isChecked()) Click(box, QPoint(8, box->height() / 2));
            // Once the dialog has gone and the server keeps the opening
            // waiting: a click and a key that would start something else are
            // held off, then ESC.
            QTimer::singleShot(1500, &f, [&] {
                ticksBeforeEsc = ticks;
                statusWhileWaiting = f.StatusPanelText(2);
                QTest::keyClick(f.Controls().PathGrid, Qt::Key_F9);
                QTest::mouseClick(f.Controls().PageControl1->tabBar(), Qt::LeftButton, Qt::NoModifier,
                                  f.Controls().PageControl1->tabBar()->tabRect(0).center());
                sinceEsc.start();
                QTest::keyClick(f.Controls().PathGrid, Qt::Key_Escape);
            });
            ticker.start(100);
            TypeFileAndOpen(d, udl);
        });
        QTest::keyClick(f.Controls().PathGrid, Qt::Key_O, Qt::ControlModifier);
        const qint64 afterEsc = sinceEsc.isValid() ? sinceEsc.elapsed() : -1;
        ticker.stop();
        ASSERT_GE(afterEsc, 0) << "the opening ended before ESC";
        std::fprintf(stderr, "%s: the opening ended %lld ms after ESC\n", driver, static_cast<long long>(afterEsc));
        // A hang detector, not a measurement: the wait must not outlive ESC.
        EXPECT_LT(afterEsc, 10000);
        EXPECT_GE(ticksBeforeEsc, 5) << "the window did not handle its timers while the server waited";
        EXPECT_EQ(statusWhileWaiting, S("Waiting for the server of the path database... Press ESC to cancel."));
        // Nothing opened, nothing was added to the history, no box: the
        // status bar says what happened. F9 and the click did nothing.
        EXPECT_EQ(f.PathDataSet(), nullptr);
        EXPECT_EQ(f.windowTitle(), S("Sarnith"));
        EXPECT_EQ(f.Workspace().History().Count(), historyBefore);
        EXPECT_EQ(f.StatusPanelText(2), S("Opening of the path database was cancelled."));
        EXPECT_EQ(f.Controls().PageControl1->currentIndex(), 1);
        QStringList texts;
        for (const TPromptRequest& r : said.Requests()) texts << r.Text;
        EXPECT_TRUE(texts.isEmpty()) << texts.join('\n').toStdString();
        // The window answers again: the SQL page by a click.
        ClickTab(f, 0);
        form->FormClose();
        form.reset();
        SetPrompter(&boxes);
    }
}

TEST_F(MainWindowInputTest, ADataLinkFileWithoutTheBoxIsRefusedAndTheDialogAsksAgain)
{
    const QString udl = Path(S("some.udl"));
    testenv::WriteFile(udl, QByteArray("[oledb]\r\nProvider=MSDASQL.1\r\n"));
    TForm1& f = Make();
    ClickTab(f, 1);
    QString refusal;
    bool askedAgain = false;
    WhenModal<TKVOpenDialog>([&](TKVOpenDialog* d) {
        auto* box = d->findChild<QCheckBox*>(S("ConnectViaADO"));
        if (box->isChecked()) Click(box, QPoint(8, box->height() / 2));
        WhenModal<TPromptFrm>([&](TPromptFrm* p) {
            refusal = p->Label1()->isHidden() ? p->Memo1()->toPlainText() : p->Label1()->text();
            QTest::keyClick(p, Qt::Key_Return);
            WhenModal<TKVOpenDialog>([&](TKVOpenDialog* again) {
                askedAgain = true;
                QTest::keyClick(again, Qt::Key_Escape);
            });
        });
        TypeFileAndOpen(d, udl);
    });
    QTest::keyClick(f.Controls().PathGrid, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(refusal, S("UDL data can be opened only with 'Connect via ADO' option."));
    EXPECT_TRUE(askedAgain);
    EXPECT_EQ(f.PathDataSet(), nullptr);
}

TEST_F(MainWindowInputTest, EscOnTheSelectedRecordsQuestionRunsNothing)
{
    const QString file = MakeSqlitePaths(3);
    TForm1& f = Make();
    AnswerPathParams(S("Three"), {{1, S("num")}, {2, S("name")}, {8, S("constr")}});
    OpenPathByDialog(f, file, true);
    ASSERT_NE(f.PathDataSet(), nullptr);
    // Ctrl+click picks the second row only.
    TKVDBGrid* grid = f.Controls().PathGrid;
    const QRect cell = grid->CellRect(1, 2).ToQRect();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, cell.center());
    ASSERT_EQ(grid->SelectedRows().size(), 1);

    ClickTab(f, 0);
    f.Controls().sqlMemo->setFocus();
    QTest::keyClicks(f.Controls().sqlMemo, S("update t set b = 'gone'"));
    QString question;
    WhenModal<TPromptFrm>([&](TPromptFrm* p) {
        question = p->Label1()->isHidden() ? p->Memo1()->toPlainText() : p->Label1()->text();
        EXPECT_FALSE(p->CancelBtn()->isHidden());
        QTest::keyClick(p->focusWidget() ? p->focusWidget() : p, Qt::Key_Escape);
    });
    QTest::keyClick(f.Controls().sqlMemo, Qt::Key_F9);
    EXPECT_TRUE(question.startsWith(S("There are selected records in Path Database")));
    for (int i = 1; i <= 3; ++i) {
        QString out;
        ASSERT_EQ(testenv::RunCommand(S("sqlite3 '%1' 'select b from t'").arg(Path(S("db%1.db").arg(i))), &out), 0);
        EXPECT_EQ(out.trimmed(), S("r%1").arg(i)) << "database " << i << " was changed";
    }
    EXPECT_FALSE(f.Controls().SelCheck->isChecked());
}

TEST_F(MainWindowInputTest, F1OnTheSqlPageShowsTheSqlHelpPage)
{
    TForm1& f = Make();
    ClickTab(f, 0);
    f.Controls().sqlMemo->setFocus();
    QTest::keyClick(f.Controls().sqlMemo, Qt::Key_F1);
    ASSERT_NE(help.Window(), nullptr);
    EXPECT_TRUE(help.Window()->isVisible());
    EXPECT_EQ(QFileInfo(help.Window()->CurrentPage()).fileName(), S("sql.htm"));
    EXPECT_TRUE(help.Window()->Browser()->toPlainText().contains(S("The SQL page")));

    // F1 on the DB Paths page: the path databases page, in the same window.
    ClickTab(f, 1);
    QTest::keyClick(f.Controls().PathGrid, Qt::Key_F1);
    EXPECT_EQ(QFileInfo(help.Window()->CurrentPage()).fileName(), S("path.htm"));

    // The links of the Help page open their topics.
    ClickTab(f, 3);
    auto* start = f.findChild<QLabel*>(S("How to start"));
    ASSERT_NE(start, nullptr);
    Click(start, QPoint(10, start->height() / 2));
    EXPECT_EQ(QFileInfo(help.Window()->CurrentPage()).fileName(), S("start.htm"));
}

TEST_F(MainWindowInputTest, AnSqlFileDroppedOnTheEditorIsOpened)
{
    const QString sql = Path(S("dropped.sql"));
    testenv::WriteFile(sql, QByteArray("select 42 as answer"));
    TForm1& f = Make();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(sql)});
    QWidget* target = f.Controls().sqlMemo->viewport();
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_EQ(f.Controls().sqlMemo->Text(), S("select 42 as answer"));
    EXPECT_EQ(f.RecentSQLFiles().value(0), QFileInfo(sql).absoluteFilePath());
}

// The dBase path table of the examples, opened without "Connect via ADO".
class PathGridInputTest : public MainWindowInputTest {
protected:
    QString OpenDBasePaths(TForm1& f)
    {
        EXPECT_TRUE(QDir(dir.path()).mkpath(S("tables/Examples/Example DB 1")));
        EXPECT_TRUE(QDir(dir.path()).mkpath(S("tables/Examples/Example DB 2")));
        examples::WriteExamplePathTable(Path(S("tables")), QDate(2024, 5, 6), S("Jet:  dBase IV"));
        const QString dbf = examples::ExamplePathTableName(Path(S("tables")));
        AnswerPathParams(S("Two folders"), {{1, S("DBNUM")}, {2, S("DBNAME")}, {4, S("DIRNAME")}, {11, S("DRV")}});
        OpenPathByDialog(f, dbf, false);
        return dbf;
    }

    // The DBNAME values of the table as an independent reader sees them.
    QStringList DbfNames(const QString& dbf)
    {
        QString out;
        const int rc = testenv::RunCommand(
            S("/usr/bin/python3 -c \"import dbfread,sys; [print(r['DBNAME']) for r in dbfread.DBF(sys.argv[1])]\" '%1'")
                .arg(dbf),
            &out);
        EXPECT_EQ(rc, 0) << out.toStdString();
        return out.trimmed().split(QLatin1Char('\n'));
    }
};

TEST_F(PathGridInputTest, AWordTypedIntoACellStaysUntilEnterAndEscGivesTheOldValueBack)
{
    TForm1& f = Make();
    const QString dbf = OpenDBasePaths(f);
    ASSERT_NE(f.PathDataSet(), nullptr);
    TKVDBGrid* grid = f.Controls().PathGrid;
    grid->setFocus();
    // The DBNAME cell of the first row (column 2 after the indicator).
    const int nameCol = grid->IndicatorOffset() + 1;
    Click(grid->viewport(), grid->CellRect(nameCol, 1).ToQRect().center());
    ASSERT_EQ(grid->Col(), nameCol);

    // Typing opens the editor; every key of the word stays in it.
    QWidget* typing = QApplication::focusWidget() ? QApplication::focusWidget() : grid;
    QTest::keyClicks(typing, S("Harbour"));
    TkvInplaceEdit* editor = grid->InplaceEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(editor->hasFocus());
    EXPECT_EQ(editor->text(), S("Harbour"));

    // Esc gives the old value back and writes nothing.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(f.PathDataSet()->FieldByName(S("DBNAME"))->AsString(), S("Sarnith example - dBase folder #1"));
    EXPECT_EQ(DbfNames(dbf).value(0), S("Sarnith example - dBase folder #1"));

    // Again, and Enter posts the whole word.
    QTest::keyClicks(QApplication::focusWidget(), S("Harbour"));
    EXPECT_EQ(editor->text(), S("Harbour"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(DbfNames(dbf), (QStringList{S("Harbour"), S("Sarnith example - dBase folder #2")}));

    // A change left by clicking another row is posted whole too.
    Click(grid->viewport(), grid->CellRect(nameCol, 2).ToQRect().center());
    QTest::keyClicks(QApplication::focusWidget(), S("Quay"));
    EXPECT_EQ(editor->text(), S("Quay"));
    Click(grid->viewport(), grid->CellRect(nameCol, 1).ToQRect().center());
    EXPECT_EQ(DbfNames(dbf), (QStringList{S("Harbour"), S("Quay")}));
}

TEST_F(MainWindowInputTest, WorkbookPageAndSavedRecordsetOpenWithConnectViaADO)
{
    // The same two path rows as an Excel workbook and an HTML page written by
    // LibreOffice, and as a saved recordset written by hand.
    testenv::WriteFile(Path(S("paths.csv")), "DBNUM,DBNAME,DIRNAME\r\n1,one,/data/one\r\n2,two,/data/two\r\n");
    for (const char* target : {"xls:MS Excel 97", "html:HTML (StarCalc)"}) {
        QString out;
        ASSERT_EQ(testenv::RunCommand(S("soffice -env:UserInstallation=file://%1/lo-profile --headless "
                                        "--infilter=CSV:44,34,76,1 --convert-to '%2' --outdir '%1' '%3' 2>&1")
                                          .arg(dir.path(), S(target), Path(S("paths.csv"))),
                                      &out),
                  0)
            << out.toStdString();
    }
    testenv::WriteFile(Path(S("paths.xml")), R"(<xml xmlns:s="uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882"
 xmlns:dt="uuid:C2F41010-65B3-11d1-A29F-00AA00C14882" xmlns:rs="urn:schemas-microsoft-com:rowset" xmlns:z="#RowsetSchema">
<s:Schema id="RowsetSchema"><s:ElementType name="row" content="eltOnly">
<s:AttributeType name="DBNUM" rs:number="1"><s:datatype dt:type="int"/></s:AttributeType>
<s:AttributeType name="DBNAME" rs:number="2"><s:datatype dt:type="string" dt:maxLength="20"/></s:AttributeType>
<s:AttributeType name="DIRNAME" rs:number="3"><s:datatype dt:type="string" dt:maxLength="50"/></s:AttributeType>
</s:ElementType></s:Schema>
<rs:data><z:row DBNUM="1" DBNAME="one" DIRNAME="/data/one"/><z:row DBNUM="2" DBNAME="two" DIRNAME="/data/two"/></rs:data>
</xml>)");

    TForm1& f = Make();
    struct {
        const char* file;
        const char* description;
        const char* table;
    } cases[] = {{"paths.xls", "Workbook", "paths$"}, {"paths.html", "Page", "Table1"}, {"paths.xml", "Saved", "paths.xml"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        paramsSeen = false;
        AnswerPathParams(S(c.description), {{1, S("DBNUM")}, {2, S("DBNAME")}, {4, S("DIRNAME")}});
        OpenPathByDialog(f, Path(S(c.file)), true);
        EXPECT_TRUE(paramsSeen);
        ASSERT_NE(f.PathDataSet(), nullptr);
        EXPECT_EQ(f.PathDataSet()->RecordCount(), 2);
        EXPECT_EQ(f.windowTitle(), S("Sarnith - %1 : %2").arg(S(c.description), S(c.table)));
        f.PathDataSet()->Last();
        EXPECT_EQ(f.PathDataSet()->FieldByName(S("DBNAME"))->AsString(), S("two"));
        EXPECT_EQ(f.PathDataSet()->FieldByName(S("DBNUM"))->AsInteger(), 2);
    }
}

TEST_F(PathGridInputTest, DraggingAColumnTitleMovesTheColumn)
{
    TForm1& f = Make();
    OpenDBasePaths(f);
    ASSERT_NE(f.PathDataSet(), nullptr);
    TKVDBGrid* grid = f.Controls().PathGrid;
    const int first = grid->IndicatorOffset();
    auto titles = [&] {
        QStringList t;
        for (int c = first; c < grid->ColCount(); ++c)
            if (TColumn* col = grid->ColumnAt(c)) t << col->FieldName();
        return t;
    };
    ASSERT_EQ(titles(), (QStringList{S("DBNUM"), S("DBNAME"), S("DIRNAME"), S("DRV")}));
    QList<int> widths;
    for (int c = first; c < grid->ColCount(); ++c) widths << grid->ColWidths(c);

    // DBNUM's title dragged onto DRV's: DBNUM becomes the last column.
    QWidget* vp = grid->viewport();
    const QPoint from = grid->CellRect(first, 0).ToQRect().center();
    const QPoint to = grid->CellRect(first + 3, 0).ToQRect().center();
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= 10; ++i) {
        QMouseEvent move(QEvent::MouseMove, QPointF(from + (to - from) * i / 10), vp->mapToGlobal(QPointF(from + (to - from) * i / 10)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &move);
    }
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, to);
    EXPECT_EQ(titles(), (QStringList{S("DBNAME"), S("DIRNAME"), S("DRV"), S("DBNUM")}));
    // Each column keeps its own width.
    EXPECT_EQ(grid->ColWidths(first + 3), widths[0]);
    EXPECT_EQ(grid->ColWidths(first), widths[1]);
}

// The first motion of a quick drag can land two columns away: the column
// moved is still the one the button went down on. Clicks on a title then
// leave every column where it was put.
TEST_F(PathGridInputTest, AQuickDragMovesItsOwnColumnAndSortingKeepsTheOrder)
{
    TForm1& f = Make();
    OpenDBasePaths(f);
    ASSERT_NE(f.PathDataSet(), nullptr);
    TKVDBGrid* grid = f.Controls().PathGrid;
    const int first = grid->IndicatorOffset();
    auto titles = [&] {
        QStringList t;
        for (int c = first; c < grid->ColCount(); ++c)
            if (TColumn* col = grid->ColumnAt(c)) t << col->FieldName();
        return t.join(S(",")).toStdString();
    };
    ASSERT_EQ(titles(), "DBNUM,DBNAME,DIRNAME,DRV");
    QWidget* vp = grid->viewport();
    auto mouse = [vp](QEvent::Type type, QPoint at, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(at), QPointF(vp->mapToGlobal(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(vp, &e);
    };
    const QPoint from = grid->CellRect(first, 0).ToQRect().center();
    const QPoint to = grid->CellRect(first + 2, 0).ToQRect().center();
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, from);
    mouse(QEvent::MouseMove, to, Qt::LeftButton);
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, to);
    EXPECT_EQ(titles(), "DBNAME,DIRNAME,DBNUM,DRV");

    // Two clicks on DBNUM's title.
    const QPoint title = grid->CellRect(first + 2, 0).ToQRect().center();
    for (int i = 0; i < 2; ++i) {
        QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, title);
        EXPECT_EQ(titles(), "DBNAME,DIRNAME,DBNUM,DRV") << "click " << i + 1;
        QTest::qWait(QApplication::doubleClickInterval() + 50);
    }
}


// Clicks on titles that really sort the path table (an SQLite table opened
// with "Connect via ADO") after a column was dragged to another place: the
// rows come in the clicked column's order, ascending then descending, and
// every column stays where the drag put it, with its width.
TEST_F(MainWindowInputTest, SortingByATitleAfterADragKeepsTheMovedColumnWhereItWasPut)
{
    const QString file = Path(S("sortpaths.sqlite"));
    // Rows in neither name nor number order, with numbers that sort
    // differently as text and as numbers would ("10" before "2").
    const QList<std::pair<QString, QString>> rows = {
        {S("2"), S("carol")}, {S("10"), S("alice")}, {S("3"), S("erin")}, {S("1"), S("bob")}, {S("7"), S("dave")}};
    QStringList sql{S("create table paths (num varchar(10), name varchar(40), constr varchar(250))")};
    for (const auto& [num, name] : rows)
        sql << S("insert into paths values ('%1', '%2', 'Driver=SQLite3;Database=%3')").arg(num, name, Path(name + S(".db")));
    ExecSQL(S("Driver=SQLite3;Database=") + file, sql);

    TForm1& f = Make();
    AnswerPathParams(S("Sorted paths"), {{1, S("num")}, {2, S("name")}, {8, S("constr")}});
    OpenPathByDialog(f, file, true);
    ASSERT_NE(f.PathDataSet(), nullptr);
    ASSERT_EQ(f.PathDataSet()->RecordCount(), int(rows.size()));
    TKVDBGrid* grid = f.Controls().PathGrid;
    const int first = grid->IndicatorOffset();
    auto titles = [&] {
        QStringList t;
        for (int c = first; c < grid->ColCount(); ++c)
            if (TColumn* col = grid->ColumnAt(c)) t << col->FieldName();
        return t.join(S(",")).toStdString();
    };
    auto widths = [&] {
        QList<int> w;
        for (int c = first; c < grid->ColCount(); ++c) w << grid->ColWidths(c);
        return w;
    };
    // The rows as the grid shows them, top to bottom: the field's values.
    auto column = [&](const char* field) {
        TDataSet* ds = f.PathDataSet();
        QStringList values;
        ds->First();
        while (!ds->Eof()) {
            values << ds->FieldByName(S(field))->AsString();
            ds->Next();
        }
        ds->First();
        return values.join(S(",")).toStdString();
    };
    ASSERT_EQ(titles(), "num,name,constr");
    ASSERT_EQ(column("name"), "carol,alice,erin,bob,dave");

    // "num" dragged by its title onto "constr": it becomes the last column.
    QWidget* vp = grid->viewport();
    const QPoint from = grid->CellRect(first, 0).ToQRect().center();
    const QPoint to = grid->CellRect(first + 2, 0).ToQRect().center();
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= 10; ++i) {
        const QPointF at(from + (to - from) * i / 10);
        QMouseEvent move(QEvent::MouseMove, at, vp->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &move);
    }
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, to);
    ASSERT_EQ(titles(), "name,constr,num");
    const QList<int> moved = widths();

    const struct {
        int column;         // grid column clicked, after the indicator
        const char* field;  // the field whose values are then in order
        const char* order;
    } clicks[] = {
        {0, "name", "alice,bob,carol,dave,erin"},
        {0, "name", "erin,dave,carol,bob,alice"},
        {2, "num", "1,10,2,3,7"},
        {2, "num", "7,3,2,10,1"},
        {0, "name", "alice,bob,carol,dave,erin"},
    };
    for (const auto& c : clicks) {
        SCOPED_TRACE(std::string("title of ") + c.field);
        QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, grid->CellRect(first + c.column, 0).ToQRect().center());
        EXPECT_EQ(column(c.field), c.order);
        EXPECT_EQ(titles(), "name,constr,num");
        EXPECT_EQ(widths(), moved);
        // Each click is a click of its own, not half of a double click.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
    }
}

TEST_F(MainWindowInputTest, RowsTwoAndFourOfSixtyArePaintedAsPickedAndNoOther)
{
    const QString file = MakeSqlitePaths(60);
    TForm1& f = Make();
    AnswerPathParams(S("Sixty"), {{1, S("num")}, {2, S("name")}, {8, S("constr")}});
    OpenPathByDialog(f, file, true);
    ASSERT_NE(f.PathDataSet(), nullptr);
    TKVDBGrid* grid = f.Controls().PathGrid;
    // Sixty rows do not fit: the grid scrolls vertically.
    EXPECT_TRUE(grid->verticalScrollBar()->isVisible());

    const int col = grid->IndicatorOffset() + 1;
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, grid->CellRect(col, 2).ToQRect().center());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, grid->CellRect(col, 4).ToQRect().center());
    ASSERT_EQ(grid->SelectedRows().size(), 2);
    // The current cell moves away by a click on row 6 with Ctrl held twice
    // (picked and unpicked), so the focus mark does not stand on a picked row.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, grid->CellRect(col, 6).ToQRect().center());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, grid->CellRect(col, 6).ToQRect().center());
    ASSERT_EQ(grid->SelectedRows().size(), 2);

    const QImage shot = grid->viewport()->grab().toImage();
    // The highlight of a picked row: the classic selection colour, dark blue.
    auto pickedRow = [&](int row) {
        // A point of the name cell's background, left of its text.
        const QRect r = grid->CellRect(col, row).ToQRect();
        const QColor c = shot.pixelColor(r.left() + 1, r.center().y());
        return c.blue() > 100 && c.red() < 60 && c.green() < 60;
    };
    for (int row = 1; row <= 8; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(pickedRow(row), row == 2 || row == 4);
    }
}

TEST_F(MainWindowInputTest, TheSummaryNamesTheOutputFileOrSaysItCouldNotBeOpened)
{
    const QString file = MakeSqlitePaths(2);
    TForm1& f = Make();
    AnswerPathParams(S("Two"), {{1, S("num")}, {2, S("name")}, {8, S("constr")}});
    OpenPathByDialog(f, file, true);
    ASSERT_NE(f.PathDataSet(), nullptr);

    // Options, Output: CSV, and the output folder typed in.
    ClickTab(f, 2);
    auto* pages = qobject_cast<QTabWidget*>(f.Controls().PageControl1->currentWidget());
    ASSERT_NE(pages, nullptr);
    Click(pages->tabBar(), pages->tabBar()->tabRect(1).center());
    Click(f.Controls().FormatGrp->button(5), QPoint(6, f.Controls().FormatGrp->button(5)->height() / 2));
    ASSERT_EQ(f.Controls().FormatGrp->checkedId(), 5);

    // A plain file where the output's folder should be: the output cannot be opened.
    testenv::WriteFile(Path(S("afile")), QByteArray("x"));
    Click(f.Controls().Edit1);
    f.Controls().Edit1->selectAll();
    QTest::keyClicks(f.Controls().Edit1, dir.path());
    ASSERT_EQ(f.Controls().Edit1->text(), dir.path());
    struct Case {
        QString output;
        QString expected;
    } cases[] = {
        {S("out"), S("Output file: ") + QDir::toNativeSeparators(Path(S("out.csv")))},
        {Path(S("afile/out")), S("The output file could not be opened or written: ") +
                                   QDir::toNativeSeparators(Path(S("afile/out.csv")))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output.toStdString());
        ClickTab(f, 0);
        Click(f.Controls().OutNameEdit->lineEdit());
        f.Controls().OutNameEdit->lineEdit()->selectAll();
        QTest::keyClicks(f.Controls().OutNameEdit->lineEdit(), c.output);
        ASSERT_EQ(f.OutputName(), c.output);
        f.Controls().sqlMemo->setFocus();
        QTest::keyClicks(f.Controls().sqlMemo, S("select a, b from t"));
        ASSERT_EQ(f.Controls().sqlMemo->Text(), S("select a, b from t"));
        QString summary;
        WhenModal<TPromptFrm>([&](TPromptFrm* p) {
            summary = p->Label1()->isHidden() ? p->Memo1()->toPlainText() : p->Label1()->text();
            QTest::keyClick(p, Qt::Key_Return);
        });
        QTest::keyClick(f.Controls().sqlMemo, Qt::Key_F9);
        EXPECT_TRUE(summary.startsWith(S("Process has been finished: "))) << summary.toStdString();
        EXPECT_TRUE(summary.contains(c.expected)) << summary.toStdString();
    }
}

// The "..." button of an option edit, found by the name assistive tools read.
QToolButton* OptionButton(TForm1& f, const char* name)
{
    for (QToolButton* b : f.findChildren<QToolButton*>())
        if (b->accessibleName() == S(name)) return b;
    ADD_FAILURE() << "no button " << name;
    return nullptr;
}

TEST_F(MainWindowInputTest, ThePingTimeoutButtonWorksOnlyWhileCheckPingIsTicked)
{
    TForm1& f = Make();
    ClickTab(f, 2);
    QToolButton* button = OptionButton(f, "Change ping timeout");
    ASSERT_NE(button, nullptr);
    ASSERT_FALSE(f.Controls().PingCheck->isChecked());
    EXPECT_FALSE(f.Controls().PingEdit->isEnabled());
    EXPECT_FALSE(button->isEnabled());
    // A click on the disabled button asks nothing.
    Click(button);
    QTest::qWait(100);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    Click(f.Controls().PingCheck, QPoint(8, f.Controls().PingCheck->height() / 2));
    ASSERT_TRUE(f.Controls().PingCheck->isChecked());
    EXPECT_TRUE(button->isEnabled());
    bool asked = false;
    WhenModal<QInputDialog>([&](QInputDialog* box) {
        asked = true;
        auto* edit = box->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        edit->selectAll();
        QTest::keyClicks(edit, S("350"));
        QTest::keyClick(edit, Qt::Key_Return);
    });
    Click(button);
    EXPECT_TRUE(asked);
    EXPECT_EQ(f.Controls().PingEdit->text(), S("350"));

    Click(f.Controls().PingCheck, QPoint(8, f.Controls().PingCheck->height() / 2));
    EXPECT_FALSE(button->isEnabled());
}

TEST_F(MainWindowInputTest, AnInputBoxHasRoomForItsCaptionAndTheWholeValue)
{
    TForm1& f = Make();
    ClickTab(f, 2);
    auto* pages = qobject_cast<QTabWidget*>(f.Controls().PageControl1->currentWidget());
    ASSERT_NE(pages, nullptr);
    Click(pages->tabBar(), pages->tabBar()->tabRect(1).center());
    const QString folder = S("/srv/exports/branches/north/accounts/2026/december/weekly");
    Click(f.Controls().Edit1);
    f.Controls().Edit1->selectAll();
    QTest::keyClicks(f.Controls().Edit1, folder);
    QToolButton* button = OptionButton(f, "Choose output directory");
    ASSERT_NE(button, nullptr);
    bool asked = false;
    WhenModal<QInputDialog>([&](QInputDialog* box) {
        asked = true;
        EXPECT_EQ(box->windowTitle(), S("Output directory"));
        QFont title = box->font();
        title.setBold(true);
        EXPECT_GE(box->width(), QFontMetrics(title).horizontalAdvance(box->windowTitle()) + 100);
        auto* edit = box->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), folder);
        EXPECT_GT(edit->width(), edit->fontMetrics().horizontalAdvance(folder));
        // Esc leaves the value as it was.
        QTest::keyClicks(edit, S("/x"));
        QTest::keyClick(edit, Qt::Key_Escape);
    });
    Click(button);
    EXPECT_TRUE(asked);
    EXPECT_EQ(f.Controls().Edit1->text(), folder);
}

TEST_F(MainWindowInputTest, TheEngineOfTheListedDatabasesCanBeChangedFromThePathMenu)
{
    const QString file = MakeSqlitePaths(2);
    TForm1& f = Make();
    AnswerPathParams(S("Two"), {{1, S("num")}, {2, S("name")}, {8, S("constr")}});
    OpenPathByDialog(f, file, true);
    ASSERT_NE(f.PathInfo(), nullptr);
    EXPECT_EQ(f.PathInfo()->AllDBBaseType(), dbtADO);

    // The arrow of the path button opens the path menu; its item
    // "Change Path Parameters..." shows the dialog again, where BDE is chosen.
    bool replaced = false;
    auto menuPoll = std::make_shared<std::function<void()>>();
    auto tries = std::make_shared<int>(0);
    auto opened = std::make_shared<bool>(false);
    // The poll stays alive while it runs (clearing it from inside would free
    // the running closure); the test clears it at the end.
    *menuPoll = [&, menuPoll, tries, opened] {
        if (*opened) return;
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible()) {
            if (++*tries < 300) QTimer::singleShot(10, [menuPoll] { if (*menuPoll) (*menuPoll)(); });
            else ADD_FAILURE() << "the path menu did not open";
            return;
        }
        *opened = true;
        QAction* item = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == S("Change Path Parameters...")) item = a;
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(item->isEnabled());
        WhenModal<TPathParamFrm>([&](TPathParamFrm* d) {
            EXPECT_TRUE(d->ADOBtn()->isChecked());
            Click(d->BDEBtn(), QPoint(6, d->BDEBtn()->height() / 2));
            WhenModal<TPromptFrm>([&](TPromptFrm* p) {
                replaced = true;  // "Two already exists. Replace it?"
                Click(p->YesBtn());
            });
            Click(d->OKBtn());
        });
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(item).center());
    };
    QTimer::singleShot(0, [menuPoll] { if (*menuPoll) (*menuPoll)(); });
    ClickTab(f, 1);
    Click(f.Controls().LoadPathBtn, QPoint(f.Controls().LoadPathBtn->width() - 6, f.Controls().LoadPathBtn->height() / 2));
    QTest::qWait(200);
    *menuPoll = nullptr;  // the closure holds itself
    EXPECT_TRUE(replaced);
    ASSERT_NE(f.PathInfo(), nullptr);
    EXPECT_EQ(f.PathInfo()->AllDBBaseType(), dbtBDE);
}

TEST_F(MainWindowInputTest, AStoredPlacementAboveTheScreenKeepsTheTitleBarOnIt)
{
    // The outer rectangle stored with its top above the screen and its left
    // beyond the right edge, as a moved monitor leaves it.
    store->WriteInteger(S("Placement"), S("Left"), 5000);
    store->WriteInteger(S("Placement"), S("Top"), -120);
    store->WriteInteger(S("Placement"), S("Right"), 5700);
    store->WriteInteger(S("Placement"), S("Bottom"), 380);
    form = std::make_unique<TForm1>(QStringList{}, dir.path(), store.get());
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // The outer rectangle is met once the frame is known, which the window
    // looks for over two seconds after it is shown.
    const QRect avail = form->screen()->availableGeometry();
    QElapsedTimer waited;
    waited.start();
    while (!avail.contains(form->frameGeometry()) && waited.elapsed() < 2500) QTest::qWait(20);
    const QRect screen = form->screen()->availableGeometry();
    const QRect frame = form->frameGeometry();
    EXPECT_GE(frame.top(), screen.top());
    EXPECT_GE(frame.left(), screen.left());
    EXPECT_LE(frame.right(), screen.right());
    // What is stored at the close is the outer rectangle as it stands.
    form->FormClose();
    EXPECT_EQ(store->ReadInteger(S("Placement"), S("Top"), -1), frame.top());
    EXPECT_EQ(store->ReadInteger(S("Placement"), S("Left"), -1), frame.left());
    EXPECT_EQ(store->ReadInteger(S("Placement"), S("Right"), -1), frame.left() + frame.width());
}

// Path databases that are not one file per table: a Paradox table among
// others in its folder, and a Visual FoxPro database container, opened from
// the window and run over.
class FolderPathInputTest : public MainWindowInputTest {
protected:
    // Options, Output: CSV into the test's folder under `name`; then the SQL
    // typed into the editor and F9; returns the summary the run shows.
    QString RunToCsv(TForm1& f, const QString& name, const QString& sql)
    {
        ClickTab(f, 2);
        auto* pages = qobject_cast<QTabWidget*>(f.Controls().PageControl1->currentWidget());
        EXPECT_NE(pages, nullptr);
        if (!pages) return QString();
        Click(pages->tabBar(), pages->tabBar()->tabRect(1).center());
        Click(f.Controls().FormatGrp->button(5), QPoint(6, f.Controls().FormatGrp->button(5)->height() / 2));
        EXPECT_EQ(f.Controls().FormatGrp->checkedId(), 5);
        Click(f.Controls().Edit1);
        f.Controls().Edit1->selectAll();
        QTest::keyClicks(f.Controls().Edit1, dir.path());
        ClickTab(f, 0);
        Click(f.Controls().OutNameEdit->lineEdit());
        f.Controls().OutNameEdit->lineEdit()->selectAll();
        QTest::keyClicks(f.Controls().OutNameEdit->lineEdit(), name);
        f.Controls().sqlMemo->setFocus();
        QTest::keyClicks(f.Controls().sqlMemo, sql);
        EXPECT_EQ(f.Controls().sqlMemo->Text(), sql);
        QString summary;
        WhenModal<TPromptFrm>([&](TPromptFrm* p) {
            summary = p->Label1()->isHidden() ? p->Memo1()->toPlainText() : p->Label1()->text();
            QTest::keyClick(p, Qt::Key_Return);
        });
        QTest::keyClick(f.Controls().sqlMemo, Qt::Key_F9);
        return summary;
    }

    // Rows of a CSV file as "a|b|..." of the given columns, read by
    // python's csv module (`skip` header lines left out).
    QStringList CsvColumns(const QString& file, const QString& columns, int skip = 1)
    {
        QString out;
        const int rc = testenv::RunCommand(
            S("/usr/bin/python3 -c \"import csv,sys; rows=list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))[%1:]; "
              "[print('|'.join(r[int(c)] for c in sys.argv[2].split(','))) for r in rows]\" '%2' '%3'")
                .arg(skip)
                .arg(file, columns),
            &out);
        EXPECT_EQ(rc, 0) << out.toStdString();
        return out.trimmed().split(QLatin1Char('\n'));
    }

    QString Fixture(const QString& args)
    {
        QString out;
        EXPECT_EQ(testenv::RunCommand(S("'%1/tests/pxfixture' %2 2>&1").arg(S(SARN_BINARY_DIR), args), &out), 0)
            << out.toStdString();
        return out;
    }
};

TEST_F(FolderPathInputTest, AParadoxPathTableOpensWithoutConnectViaADOAndARunGoesOverItsFolders)
{
    // Two folders of Paradox tables written by pxlib from the examples'
    // source data, and the path table itself a Paradox table beside others.
    const QString src = testenv::SourceDir() + S("/../resources/Examples/src/");
    QStringList expected;
    for (int i = 1; i <= 2; ++i) {
        const QString folder = Path(S("pdx%1").arg(i));
        ASSERT_TRUE(QDir().mkpath(folder));
        Fixture(S("csv '%1Example DB %2/customer.csv' '%3/customer.db'").arg(src).arg(i).arg(folder));
        for (const QString& row : CsvColumns(S("%1Example DB %2/customer.csv").arg(src).arg(i), S("0,1")))
            expected << QString::number(i) + QLatin1Char('|') + row;
    }
    ASSERT_GE(expected.size(), 6);
    ASSERT_TRUE(QDir().mkpath(Path(S("pdxpaths"))));
    testenv::WriteFile(Path(S("paths.csv")), S("DBNUM:C:3,DBNAME:C:40,DIRNAME:C:200,DRV:C:60\n"
                                               "1,first,%1,Jet: Paradox\n2,second,%2,Jet: Paradox\n")
                                                 .arg(Path(S("pdx1")), Path(S("pdx2")))
                                                 .toUtf8());
    Fixture(S("csv '%1' '%2'").arg(Path(S("paths.csv")), Path(S("pdxpaths/paths.db"))));
    Fixture(S("csv '%1Example DB 1/orders.csv' '%2'").arg(src, Path(S("pdxpaths/orders.db"))));

    store->WriteBool(S("Settings"), S("AlwaysTryADO"), true);
    TForm1& f = Make();
    AnswerPathParams(S("Paradox folders"), {{1, S("DBNUM")}, {2, S("DBNAME")}, {4, S("DIRNAME")}, {11, S("DRV")}});
    OpenPathByDialog(f, Path(S("pdxpaths/paths.db")), false);
    EXPECT_TRUE(boxWasTicked);
    EXPECT_TRUE(paramsSeen);
    ASSERT_NE(f.PathDataSet(), nullptr);
    EXPECT_EQ(f.PathDataSet()->RecordCount(), 2);
    ASSERT_NE(f.PathInfo(), nullptr);
    EXPECT_EQ(f.PathInfo()->BaseType(), dbtBDE);
    EXPECT_EQ(f.windowTitle(), S("Sarnith - Paradox folders : paths.db"));
    f.PathDataSet()->Last();
    EXPECT_EQ(f.PathDataSet()->FieldByName(S("DBNAME"))->AsString(), S("second"));

    const QString summary = RunToCsv(f, S("pdxout"), S("select CUSTNO, CUSTNAME from customer order by CUSTNO"));
    EXPECT_TRUE(summary.contains(S("Databases have been passed: 2"))) << summary.toStdString();
    EXPECT_EQ(CsvColumns(Path(S("pdxout.csv")), S("0,2,3")), expected);
}

TEST_F(FolderPathInputTest, AFoxProContainerOpensFromTheDialogAndItsTableIsPickedFromTheList)
{
    // The container's table database_paths lists the two example folders;
    // its columns are known by their long names only.
    const QString examples = testenv::ProgramDir() + S("/Examples/");
    QString out;
    ASSERT_EQ(testenv::RunCommand(S("/usr/bin/python3 '%1/fixtures/foxpro/make_container.py' '%2' "
                                    "'1|Example one|%3Example DB 1|Jet: dBase IV' '2|Example two|%3Example DB 2|Jet: dBase IV' 2>&1")
                                      .arg(testenv::SourceDir(), Path(S("fox")), examples),
                                  &out),
              0)
        << out.toStdString();
    TForm1& f = Make();
    QStringList listed;
    WhenModal<TListFrm>([&](TListFrm* d) {
        auto* list = d->findChild<QListWidget*>();
        ASSERT_NE(list, nullptr);
        for (int i = 0; i < list->count(); ++i) listed << list->item(i)->text();
        const auto items = list->findItems(S("database_paths"), Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(items.first()).center());
        AnswerPathParams(S("Shop"), {{1, S("database_number")}, {2, S("name_of_database")}, {4, S("folder_of_database")},
                                     {11, S("format_driver")}});
        Click(d->OKBtn());
    });
    // Either way the box stands: a container is opened through ADO.
    OpenPathByDialog(f, Path(S("fox/shop.dbc")), false);
    EXPECT_EQ(listed, (QStringList{S("customer"), S("order_lines"), S("database_paths"), S("variable")}));
    EXPECT_TRUE(paramsSeen);
    ASSERT_NE(f.PathDataSet(), nullptr);
    EXPECT_EQ(f.PathDataSet()->RecordCount(), 2);
    EXPECT_EQ(f.windowTitle(), S("Sarnith - Shop : database_paths"));
    ASSERT_NE(f.PathInfo(), nullptr);
    EXPECT_EQ(f.PathInfo()->BaseType(), dbtADO);
    EXPECT_TRUE(f.PathInfo()->ConString().contains(S("SourceType=DBC"))) << f.PathInfo()->ConString().toStdString();
    f.PathDataSet()->Last();
    EXPECT_EQ(f.PathDataSet()->FieldByName(S("name_of_database"))->AsString(), S("Example two"));

    // A run over the two folders it lists gives the examples' customers.
    const QString summary = RunToCsv(f, S("foxout"), S("select CUSTNO, CUSTNAME from customer order by CUSTNO"));
    EXPECT_TRUE(summary.contains(S("Databases have been passed: 2"))) << summary.toStdString();
    const QString srcDir = testenv::SourceDir() + S("/../resources/Examples/src/");
    QStringList expected;
    for (int i = 1; i <= 2; ++i)
        for (const QString& row : CsvColumns(S("%1Example DB %2/customer.csv").arg(srcDir).arg(i), S("0,1")))
            expected << QString::number(i) + QLatin1Char('|') + row;
    ASSERT_GE(expected.size(), 6);
    EXPECT_EQ(CsvColumns(Path(S("foxout.csv")), S("0,2,3")), expected);
}

// ---------------------------------------------------------------------------
// The window by keyboard: mnemonics, Tab, the page keys, the editor's keys.

class KeyboardInputTest : public FolderPathInputTest {
protected:
    // The letters that are no mnemonic of the main window (&SQL, DB &Paths,
    // &Options, &Help, &About, O&utput file).
    static QList<Qt::Key> PlainLetters()
    {
        QList<Qt::Key> keys;
        for (char c = 'A'; c <= 'Z'; ++c)
            if (!QByteArray("SPOHAU").contains(c)) keys << Qt::Key(Qt::Key_A + (c - 'A'));
        return keys;
    }

    static QString Text(TPromptFrm* p) { return p->Label1()->isHidden() ? p->Memo1()->toPlainText() : p->Label1()->text(); }

    static QStringList Names(const QList<QWidget*>& widgets)
    {
        QStringList names;
        for (QWidget* w : widgets)
            names << QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(':') + w->objectName() +
                         QLatin1Char(':') + w->accessibleName();
        return names;
    }

    // Tab (or Shift+Tab) from the focus, which stands on the page tab bar,
    // until the focus is back on it or reaches `sink` (the SQL editor, where
    // Tab indents); the widgets the focus went through.
    static QList<QWidget*> TabWalk(QWidget* bar, bool back = false, QWidget* sink = nullptr)
    {
        QList<QWidget*> seen;
        EXPECT_EQ(QApplication::focusWidget(), bar);
        for (int i = 0; i < 100; ++i) {
            QWidget* w = QApplication::focusWidget();
            if (!w) break;
            if (back)
                QTest::keyClick(w, Qt::Key_Backtab, Qt::ShiftModifier);
            else
                QTest::keyClick(w, Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            if (!now || now == bar) return seen;
            seen << now;
            if (sink && (now == sink || sink->isAncestorOf(now))) return seen;
        }
        ADD_FAILURE() << "Tab did not come back to the page tabs: " << Names(seen).join(S(", ")).toStdString();
        return seen;
    }

    // Every control of `page` a person can reach (shown, enabled, taking
    // the focus by Tab) that the walk did not reach. Of a group of radio
    // buttons Tab reaches the checked one (the arrows move in the group).
    static QStringList Unreached(QWidget* page, const QList<QWidget*>& seen)
    {
        QStringList missed;
        for (QWidget* w : page->findChildren<QWidget*>()) {
            if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus) || w->isWindow()) continue;
            const bool reached = std::any_of(seen.begin(), seen.end(), [w](QWidget* s) {
                return s == w || s->focusProxy() == w || w->focusProxy() == s || w->isAncestorOf(s) ||
                       (s->isAncestorOf(w) && !qobject_cast<QTabBar*>(s)) ||
                       (qobject_cast<QRadioButton*>(w) && qobject_cast<QRadioButton*>(s) &&
                        s->parentWidget() == w->parentWidget());
            });
            if (!reached) missed << Names({w});
        }
        return missed;
    }

    // The window active again after a modal dialog closed (the offscreen
    // platform does not give the focus back by itself).
    static void BackTo(TForm1& f)
    {
        if (QApplication::activeWindow() != &f) {
            f.activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&f));
        }
    }

    // Options, Output: CSV into the test's folder under `name`, the SQL
    // typed into the editor (RunToCsv without the F9).
    void PrepareCsvRun(TForm1& f, const QString& name, const QString& sql)
    {
        ClickTab(f, 2);
        auto* pages = qobject_cast<QTabWidget*>(f.Controls().PageControl1->currentWidget());
        ASSERT_NE(pages, nullptr);
        Click(pages->tabBar(), pages->tabBar()->tabRect(1).center());
        Click(f.Controls().FormatGrp->button(5), QPoint(6, f.Controls().FormatGrp->button(5)->height() / 2));
        Click(f.Controls().Edit1);
        f.Controls().Edit1->selectAll();
        QTest::keyClicks(f.Controls().Edit1, dir.path());
        ClickTab(f, 0);
        Click(f.Controls().OutNameEdit->lineEdit());
        f.Controls().OutNameEdit->lineEdit()->selectAll();
        QTest::keyClicks(f.Controls().OutNameEdit->lineEdit(), name);
        f.Controls().sqlMemo->setFocus();
        QTest::keyClicks(f.Controls().sqlMemo, sql);
    }

    QString OpenThreePaths(TForm1& f)
    {
        const QString file = MakeSqlitePaths(3);
        AnswerPathParams(S("Three"), {{1, S("num")}, {2, S("name")}, {8, S("constr")}});
        OpenPathByDialog(f, file, true);
        EXPECT_NE(f.PathDataSet(), nullptr);
        return file;
    }

    // The path table as sqlite3 prints it.
    QString PathRows(const QString& file)
    {
        QString out;
        EXPECT_EQ(testenv::RunCommand(S("sqlite3 '%1' 'select * from paths order by num'").arg(file), &out), 0);
        return out;
    }
};

TEST_F(KeyboardInputTest, AltWithALetterTypesNothingIntoThePathGridOrTheEditor)
{
    TForm1& f = Make();
    const QString file = OpenThreePaths(f);
    ASSERT_NE(f.PathDataSet(), nullptr);
    const QByteArray bytesBefore = testenv::ReadFile(file);
    const QString rowsBefore = PathRows(file);
    TKVDBGrid* grid = f.Controls().PathGrid;
    // The connection-string cell of the first row.
    int conCol = -1;
    for (int c = grid->IndicatorOffset(); c < grid->ColCount(); ++c)
        if (grid->ColumnAt(c) && grid->ColumnAt(c)->FieldName() == S("constr")) conCol = c;
    ASSERT_GE(conCol, 0);
    Click(grid->viewport(), grid->CellRect(conCol, 1).ToQRect().center());
    ASSERT_EQ(grid->Col(), conCol);
    for (Qt::Key k : PlainLetters()) QTest::keyClick(QApplication::focusWidget(), k, Qt::AltModifier);
    EXPECT_FALSE(grid->InplaceEditor() && grid->InplaceEditor()->isVisible());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    // In the cell's editor too (F2 opens it).
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
    ASSERT_NE(grid->InplaceEditor(), nullptr);
    ASSERT_TRUE(grid->InplaceEditor()->isVisible());
    const QString cellText = grid->InplaceEditor()->text();
    for (Qt::Key k : PlainLetters()) QTest::keyClick(QApplication::focusWidget(), k, Qt::AltModifier);
    EXPECT_EQ(grid->InplaceEditor()->text().toStdString(), cellText.toStdString());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(f.Controls().PageControl1->currentIndex(), 1);
    EXPECT_EQ(PathRows(file).toStdString(), rowsBefore.toStdString());
    EXPECT_EQ(testenv::ReadFile(file), bytesBefore);

    // A mnemonic does its work: Alt+S brings the SQL page.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::AltModifier);
    EXPECT_EQ(f.Controls().PageControl1->currentIndex(), 0);

    Tsqledit* editor = f.Controls().sqlMemo;
    Click(editor->viewport());
    QTest::keyClicks(editor, S("select a from t"));
    const QString script = editor->Text();
    for (Qt::Key k : PlainLetters()) QTest::keyClick(QApplication::focusWidget(), k, Qt::AltModifier);
    // With Shift as well.
    for (Qt::Key k : PlainLetters())
        QTest::keyClick(QApplication::focusWidget(), k, Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_EQ(editor->Text().toStdString(), script.toStdString());
    // Alt+U goes to the output file box, Alt+P to the path page.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_U, Qt::AltModifier);
    EXPECT_TRUE(f.Controls().OutNameEdit->isAncestorOf(QApplication::focusWidget()) ||
                QApplication::focusWidget() == f.Controls().OutNameEdit);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_P, Qt::AltModifier);
    EXPECT_EQ(f.Controls().PageControl1->currentIndex(), 1);
    EXPECT_EQ(editor->Text().toStdString(), script.toStdString());
}

TEST_F(KeyboardInputTest, TabAndCtrlTabReachEveryControlOfEveryPage)
{
    TForm1& f = Make();
    OpenThreePaths(f);
    ASSERT_NE(f.PathDataSet(), nullptr);
    QTabWidget* pages = f.Controls().PageControl1;
    QTabBar* bar = pages->tabBar();
    TKVDBGrid* grid = f.Controls().PathGrid;

    // From a cell of the grid: Tab and Shift+Tab leave it.
    Click(grid->viewport(), grid->CellRect(grid->IndicatorOffset() + 1, 1).ToQRect().center());
    ASSERT_TRUE(grid->hasFocus());
    QTest::keyClick(grid, Qt::Key_Tab);
    EXPECT_FALSE(grid == QApplication::focusWidget() || grid->isAncestorOf(QApplication::focusWidget()));
    Click(grid->viewport(), grid->CellRect(grid->IndicatorOffset() + 1, 2).ToQRect().center());
    ASSERT_TRUE(grid->hasFocus());
    QTest::keyClick(grid, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_FALSE(grid == QApplication::focusWidget() || grid->isAncestorOf(QApplication::focusWidget()));

    // Ctrl+PgDn and Ctrl+PgUp from the grid, Ctrl+Tab and Ctrl+Shift+Tab
    // from the editor.
    Click(grid->viewport(), grid->CellRect(grid->IndicatorOffset() + 1, 1).ToQRect().center());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(pages->currentIndex(), 2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp, Qt::ControlModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp, Qt::ControlModifier);
    ASSERT_EQ(pages->currentIndex(), 0);
    Click(f.Controls().sqlMemo->viewport());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(pages->currentIndex(), 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(pages->currentIndex(), 0);
    ASSERT_EQ(QApplication::focusWidget(), bar);

    // Each page walked by Tab, then Ctrl+Tab from its last control.
    for (int page = 0; page < pages->count(); ++page) {
        ASSERT_EQ(pages->currentIndex(), page);
        QWidget* shown = pages->currentWidget();
        if (auto* inner = qobject_cast<QTabWidget*>(shown)) {
            // A page of pages: each of its own pages, chosen by the arrow
            // keys on its tab bar.
            for (int sub = 0; sub < inner->count(); ++sub) {
                const QList<QWidget*> seen = TabWalk(bar);
                EXPECT_TRUE(seen.contains(inner->tabBar()));
                EXPECT_EQ(Unreached(inner->currentWidget(), seen), QStringList()) << "options page " << sub;
                if (sub + 1 == inner->count()) break;
                QTest::keyClick(bar, Qt::Key_Tab);
                ASSERT_EQ(QApplication::focusWidget(), inner->tabBar());
                QTest::keyClick(inner->tabBar(), Qt::Key_Right);
                ASSERT_EQ(inner->currentIndex(), sub + 1);
                QTest::keyClick(inner->tabBar(), Qt::Key_Backtab, Qt::ShiftModifier);
                ASSERT_EQ(QApplication::focusWidget(), bar);
            }
            QTest::keyClick(bar, Qt::Key_Backtab, Qt::ShiftModifier);
        } else if (page == 0) {
            // The editor comes last: Tab there indents the script.
            const QList<QWidget*> seen = TabWalk(bar, false, f.Controls().sqlMemo);
            EXPECT_EQ(Unreached(shown, seen), QStringList());
            ASSERT_FALSE(seen.isEmpty());
            EXPECT_TRUE(f.Controls().sqlMemo->isAncestorOf(seen.last()) || seen.last() == f.Controls().sqlMemo);
            EXPECT_TRUE(seen.contains(f.Controls().ExecBtn));
        } else {
            const QList<QWidget*> seen = TabWalk(bar);
            EXPECT_EQ(Unreached(shown, seen), QStringList()) << "page " << page;
            // Backwards the same controls.
            const QList<QWidget*> back = TabWalk(bar, true);
            EXPECT_EQ(QSet<QWidget*>(back.begin(), back.end()), QSet<QWidget*>(seen.begin(), seen.end()))
                << "page " << page << ": " << Names(seen).join(S(", ")).toStdString() << " / back "
                << Names(back).join(S(", ")).toStdString();
            if (page == 1) {
                for (QWidget* w : {static_cast<QWidget*>(f.Controls().LoadPathBtn),
                                   static_cast<QWidget*>(f.Controls().ReconnectBtn),
                                   static_cast<QWidget*>(f.Controls().HistoryBtn),
                                   static_cast<QWidget*>(f.Controls().ComLineBtn),
                                   static_cast<QWidget*>(f.Controls().PropertiesBtn), static_cast<QWidget*>(grid)})
                    EXPECT_TRUE(seen.contains(w)) << w->accessibleName().toStdString();
                // A button reached by Tab is pressed by Space.
                bool historyShown = false;
                WhenModal<TGridFrm>([&](TGridFrm* d) {
                    historyShown = true;
                    QTest::keyClick(d->Grid(), Qt::Key_Escape);
                });
                for (int i = 0; i < 20 && QApplication::focusWidget() != f.Controls().HistoryBtn; ++i)
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                ASSERT_EQ(QApplication::focusWidget(), f.Controls().HistoryBtn);
                QTest::keyClick(f.Controls().HistoryBtn, Qt::Key_Space);
                EXPECT_TRUE(historyShown);
                BackTo(f);
                // Ctrl+Tab from the grid.
                for (int i = 0; i < 20 && QApplication::focusWidget() != grid; ++i)
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                ASSERT_EQ(QApplication::focusWidget(), grid);
            } else if (page == 3) {
                // A topic link reached by Tab opens by Enter.
                QTest::keyClick(bar, Qt::Key_Tab);
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
                ASSERT_NE(help.Window(), nullptr);
                EXPECT_EQ(QFileInfo(help.Window()->CurrentPage()).fileName(), S("intr.htm"));
                help.Window()->close();
                BackTo(f);
            } else {
                QTest::keyClick(bar, Qt::Key_Backtab, Qt::ShiftModifier);
            }
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
        ASSERT_EQ(QApplication::focusWidget(), bar);
    }
    EXPECT_EQ(pages->currentIndex(), 0);
}

TEST_F(KeyboardInputTest, TheEditorsIndentAndRedoKeysAreTheOnesTheHelpNames)
{
    TForm1& f = Make();
    Tsqledit* editor = f.Controls().sqlMemo;
    Click(editor->viewport());
    QTest::keyClicks(editor, S("select 'abc' as a"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, S("from t where b = 'xyz'"));
    // (The editor may have completed the first word as a key word.)
    const QString typed = editor->Text();
    ASSERT_TRUE(typed.endsWith(S("select 'abc' as a\r\nfrom t where b = 'xyz'"))) << typed.toStdString();
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
    const QString indented = S("  ") + QString(typed).replace(S("\r\n"), S("\r\n  "));
    EXPECT_EQ(editor->Text().toStdString(), indented.toStdString());
    QTest::keyClick(editor, Qt::Key_U, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(editor->Text().toStdString(), typed.toStdString());
    // Ctrl+Z takes the decrease back, Ctrl+Shift+Z does it again.
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor->Text().toStdString(), indented.toStdString());
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(editor->Text().toStdString(), typed.toStdString());
    // No key of the editor changes the case of a text (literals hold data).
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_U, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_U, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(editor, Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(editor->Text().toStdString(), indented.toStdString());
}

TEST_F(KeyboardInputTest, EscStopsALongExportAndTheSummarySaysWhere)
{
    TForm1& f = Make();
    const QString file = MakeSqlitePaths(2);
    AnswerPathParams(S("Two"), {{1, S("num")}, {2, S("name")}, {8, S("constr")}});
    OpenPathByDialog(f, file, true);
    ASSERT_NE(f.PathDataSet(), nullptr);
    // Esc once the export has written some rows (the status counts them).
    auto escSent = std::make_shared<bool>(false);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [&f, escSent, poll] {
        if (f.Controls().StatusPanels[1]->text().startsWith(S("Records done:"))) {
            *escSent = true;
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &f, Qt::Key_Escape);
            *poll = nullptr;
            return;
        }
        QTimer::singleShot(5, [poll] { if (*poll) (*poll)(); });
    };
    QTimer::singleShot(0, [poll] { if (*poll) (*poll)(); });
    const int total = 5000000;
    const QString summary =
        RunToCsv(f, S("long"),
                 S("with recursive c(x) as (select 1 union all select x + 1 from c where x < %1) "
                   "select x, 'row ' || x as label from c").arg(total));
    *poll = nullptr;
    ASSERT_TRUE(*escSent);
    EXPECT_TRUE(summary.contains(S("(Aborted)"))) << summary.toStdString();
    const qsizetype at = summary.indexOf(S("The export was stopped by ESC after "));
    ASSERT_GE(at, 0) << summary.toStdString();
    const int written = summary.mid(at + 36).section(QLatin1Char(' '), 0, 0).toInt();
    EXPECT_GT(written, 0);
    EXPECT_LT(written, total);
    // ESC is the user's stop, not a fault of the result: the rows written
    // stay, and nothing in the summary says otherwise.
    EXPECT_TRUE(summary.mid(at).startsWith(
        S("The export was stopped by ESC after %1 row(s) of this result; those rows are in the output file, and "
          "the rows after them, if any, were not read.").arg(written)))
        << summary.toStdString();
    EXPECT_FALSE(summary.contains(S("dropped"))) << summary.toStdString();
    // The second database did not run; the rows written stand whole in the
    // file, numbered without a gap.
    EXPECT_FALSE(summary.contains(S("db #2"))) << summary.toStdString();
    QFile csv(Path(S("long.csv")));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    csv.readLine();
    int rows = 0;
    bool ordered = true;
    while (!csv.atEnd()) {
        const QByteArray line = csv.readLine().trimmed();
        ++rows;
        const QByteArray n = QByteArray::number(rows);
        if (ordered && line != "\"1\",\"db1\"," + n + ",\"row " + n + "\"") {
            ordered = false;
            ADD_FAILURE() << "row " << rows << ": " << line.toStdString();
        }
    }
    EXPECT_EQ(rows, written);
}

TEST_F(KeyboardInputTest, F1InADialogOpensAHelpWindowThatTakesClicks)
{
    TForm1& f = Make();
    OpenThreePaths(f);
    ASSERT_NE(f.PathDataSet(), nullptr);
    // The parameters of the open path (Properties), F1 there.
    bool checked = false;
    WhenModal<TPathParamFrm>([&](TPathParamFrm* d) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : d, Qt::Key_F1);
        THelpWindow* w = help.Window();
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(QFileInfo(w->CurrentPage()).fileName(), S("path.htm"));
        // The help belongs to the dialog (in front of it) and takes the
        // mouse: its Contents button brings the contents.
        EXPECT_EQ(w->parentWidget(), d);
        QToolButton* contents = nullptr;
        for (QToolButton* b : w->findChildren<QToolButton*>())
            if (b->text() == S("Contents")) contents = b;
        ASSERT_NE(contents, nullptr);
        QTest::mouseClick(contents, Qt::LeftButton);
        EXPECT_EQ(QFileInfo(w->CurrentPage()).fileName(), S("index.htm"));
        checked = true;
        QTest::keyClick(d->OKBtn(), Qt::Key_Escape);
    });
    ClickTab(f, 1);
    Click(f.Controls().PropertiesBtn);
    EXPECT_TRUE(checked);

    // The same from the path history window, which fits the screen.
    checked = false;
    WhenModal<TGridFrm>([&](TGridFrm* d) {
        EXPECT_LE(d->height(), d->screen()->availableGeometry().height());
        QTest::keyClick(d->Grid(), Qt::Key_F1);
        THelpWindow* w = help.Window();
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->parentWidget(), d);
        QToolButton* contents = nullptr;
        for (QToolButton* b : w->findChildren<QToolButton*>())
            if (b->text() == S("Contents")) contents = b;
        ASSERT_NE(contents, nullptr);
        QTest::mouseClick(contents, Qt::LeftButton);
        EXPECT_EQ(QFileInfo(w->CurrentPage()).fileName(), S("index.htm"));
        checked = true;
        QTest::keyClick(d->Grid(), Qt::Key_Escape);
    });
    Click(f.Controls().HistoryBtn);
    EXPECT_TRUE(checked);
}

TEST_F(KeyboardInputTest, ACancelledMappingOfANewPathLeavesNoOldTitleBehind)
{
    TForm1& f = Make();
    OpenThreePaths(f);
    ASSERT_EQ(f.windowTitle(), S("Sarnith - Three : paths"));
    // Another path table, its mapping cancelled by Esc.
    const QString other = Path(S("other.sqlite"));
    ExecSQL(S("Driver=SQLite3;Database=") + other, {S("create table list (k varchar(10), v varchar(10))")});
    bool asked = false;
    WhenModal<TPathParamFrm>([&](TPathParamFrm* d) {
        asked = true;
        QTest::keyClick(d->DescEdit(), Qt::Key_Escape);
    });
    OpenPathByDialog(f, other, true);
    EXPECT_TRUE(asked);
    EXPECT_EQ(f.windowTitle(), S("Sarnith"));
    QString said;
    WhenModal<TPromptFrm>([&](TPromptFrm* p) {
        said = Text(p);
        QTest::keyClick(p, Qt::Key_Return);
    });
    ClickTab(f, 0);
    Click(f.Controls().sqlMemo->viewport());
    QTest::keyClicks(f.Controls().sqlMemo, S("select 1"));
    QTest::keyClick(f.Controls().sqlMemo, Qt::Key_F9);
    EXPECT_EQ(said, S("Path Database was not loaded."));
}

TEST_F(KeyboardInputTest, ACancelledParameterIsAskedOnceARun)
{
    InstallParamDialog();
    struct TReset {
        ~TReset() { SetParamDialog(nullptr); }
    } reset;
    TForm1& f = Make();
    OpenThreePaths(f);
    // Every parameter dialog that comes up is cancelled by Esc and counted.
    int asked = 0;
    QPointer<TParamFrm> last;
    bool pressed = false;
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* d = qobject_cast<TParamFrm*>(QApplication::activeModalWidget());
        if (!d || !d->isVisible()) return;
        if (d != last) {
            last = d;
            ++asked;
            pressed = false;
        }
        // The key goes where the focus is once the dialog has it, as a
        // person presses it on the dialog they see; before that it would
        // reach the window behind (and stop the run).
        QWidget* focus = QApplication::focusWidget();
        if (pressed || !focus || focus->window() != d) return;
        pressed = true;
        QTest::keyClick(focus, Qt::Key_Escape);
    });
    answer.start();
    const QString summary = RunToCsv(f, S("params"), S("select a from t where a = :wanted"));
    answer.stop();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(summary.count(S("Parameters were not filled.")), 3) << summary.toStdString();
}

TEST_F(KeyboardInputTest, AnOpenedFileNothingCanShowIsSaid)
{
    TForm1& f = Make();
    OpenThreePaths(f);
    opener.Result = false;
    ClickTab(f, 2);
    auto* pages = qobject_cast<QTabWidget*>(f.Controls().PageControl1->currentWidget());
    ASSERT_NE(pages, nullptr);
    Click(pages->tabBar(), pages->tabBar()->tabRect(1).center());
    QCheckBox* open = f.Controls().OpenDestCheck;
    if (!open->isChecked()) Click(open, QPoint(8, open->height() / 2));
    ASSERT_TRUE(open->isChecked());
    ClickTab(f, 0);
    PrepareCsvRun(f, S("shown"), S("select a from t"));
    QString summary, second;
    WhenModal<TPromptFrm>([&](TPromptFrm* p) {
        summary = Text(p);
        WhenModal<TPromptFrm>([&](TPromptFrm* q) {
            second = Text(q);
            QTest::keyClick(q, Qt::Key_Return);
        });
        QTest::keyClick(p, Qt::Key_Return);
    });
    QTest::keyClick(f.Controls().sqlMemo, Qt::Key_F9);
    EXPECT_TRUE(summary.contains(S("Databases have been passed: 3"))) << summary.toStdString();
    EXPECT_EQ(opener.Opened, QStringList{Path(S("shown.csv"))});
    EXPECT_TRUE(second.startsWith(S("The created file could not be opened"))) << second.toStdString();
}

TEST_F(KeyboardInputTest, CtrlEndScrollsALongSummary)
{
    TForm1& f = Make();
    int lines = 0;
    int before = -1, after = -1, maximum = -1;
    QSize size;
    WhenModal<TPromptFrm>([&](TPromptFrm* p) {
        QPlainTextEdit* memo = p->Memo1();
        lines = memo->blockCount();
        size = memo->size();
        before = memo->verticalScrollBar()->value();
        // On the OK button, which has the focus when a box comes up.
        QTest::keyClick(p->YesBtn(), Qt::Key_End, Qt::ControlModifier);
        after = memo->verticalScrollBar()->value();
        maximum = memo->verticalScrollBar()->maximum();
        QTest::keyClick(p->YesBtn(), Qt::Key_Space);
    });
    QStringList text;
    for (int i = 1; i <= 80; ++i) text << S("db #%1 (somewhere):").arg(i);
    ShowPromptCaption(pbInformation, text.join(S("\r\n")), S("Summary"));
    (void)f;
    EXPECT_EQ(lines, 80);
    EXPECT_GE(size.width(), 500);
    EXPECT_GE(size.height(), 250);
    EXPECT_EQ(before, 0);
    EXPECT_GT(maximum, 0);
    EXPECT_EQ(after, maximum);
}


// The window's own layout at the smallest size it allows, the size of a
// small screen and a large one: on every page each text (label, check box,
// radio button, tool button, box) has at least the room its text needs,
// lies inside its parent, and no two of them overlap.
TEST_F(MainWindowInputTest, EveryTextOfEveryPageFitsAtTheSmallestAndLargerSizes)
{
    TForm1& f = Make();
    const TForm1::TControls c = f.Controls();
    EXPECT_EQ(f.minimumSize(), QSize(640, 440));
    auto texts = [](QWidget* page) {
        QList<QWidget*> found;
        for (QWidget* w : page->findChildren<QWidget*>()) {
            if (!w->isVisible() || w->isWindow()) continue;
            if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) || qobject_cast<TkvSoftButton*>(w) ||
                qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w))
                found << w;
        }
        return found;
    };
    auto name = [](QWidget* w) {
        return (QString::fromLatin1(w->metaObject()->className()) + S(" ") + w->objectName() + S(" \"") +
                (qobject_cast<TkvSoftButton*>(w)     ? qobject_cast<TkvSoftButton*>(w)->Caption()
                 : qobject_cast<QAbstractButton*>(w) ? qobject_cast<QAbstractButton*>(w)->text()
                 : qobject_cast<QLabel*>(w)          ? qobject_cast<QLabel*>(w)->text()
                                                     : QString()) +
                S("\""))
            .toStdString();
    };
    auto check = [&](const char* where) {
        SCOPED_TRACE(where);
        QTabWidget* pages = c.PageControl1;
        for (int page = 0; page < pages->count(); ++page) {
            pages->setCurrentIndex(page);
            auto* inner = qobject_cast<QTabWidget*>(pages->currentWidget());
            for (int sub = 0; sub < (inner ? inner->count() : 1); ++sub) {
                if (inner) inner->setCurrentIndex(sub);
                QApplication::processEvents();
                QWidget* shown = inner ? inner->currentWidget() : pages->currentWidget();
                SCOPED_TRACE(QString(pages->tabText(page) + S(" ") + (inner ? inner->tabText(sub) : QString()))
                                 .toStdString());
                const QList<QWidget*> all = texts(shown);
                ASSERT_FALSE(all.isEmpty());
                for (QWidget* w : all) {
                    const QSize need = w->minimumSizeHint();
                    EXPECT_GE(w->width(), need.width()) << name(w);
                    EXPECT_GE(w->height(), need.height()) << name(w);
                    EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry())) << name(w);
                    for (QWidget* o : all) {
                        if (o != w && o->parentWidget() == w->parentWidget()) {
                            EXPECT_FALSE(w->geometry().intersects(o->geometry())) << name(w) << " / " << name(o);
                        }
                    }
                }
            }
        }
        // The status bar's numbered panels hold their longest texts.
        for (int i = 0; i < 2; ++i) {
            const QString longest = i == 0 ? S("db #00000") : S("Records done: 00000000");
            EXPECT_GE(c.StatusPanels[i]->contentsRect().width(),
                      c.StatusPanels[i]->fontMetrics().horizontalAdvance(longest));
        }
        pages->setCurrentIndex(0);
    };
    f.resize(1, 1);
    QApplication::processEvents();
    EXPECT_EQ(f.size(), QSize(640, 440));
    check("smallest");
    f.resize(800, 600);
    QApplication::processEvents();
    check("800 x 600");
    f.resize(1920, 1050);
    QApplication::processEvents();
    check("1920 x 1050");
}

}  // namespace
