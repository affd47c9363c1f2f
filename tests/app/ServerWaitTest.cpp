// Servers that keep a run waiting: a listener that accepts connections and
// never answers, and statements that sleep for an hour on the private
// PostgreSQL and MariaDB servers. A connection gives up after its login
// time-out and the run goes on with the next database; SIGINT in batch mode
// and ESC in the window end a wait at once, and the window keeps handling
// events while a database works.
#include "ADODB.h"
#include "Prompter.h"
#include "SettingsStore.h"
#include "TestEnv.h"
#include "MainWindow.h"
#include "kvODBCUtils.h"
#include "kvSQLSynEdit.h"
#include "PathDatabase.h"
#include "Shell.h"
#include "PathModel.h"
#include "SqlFixtures.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString S(const char* s) { return QString::fromUtf8(s); }

using testenv::ExecSQL;

// A port on 127.0.0.1 whose connections the system accepts (they wait in the
// listen queue) and that never says a word.
class TSilentListener {
public:
    TSilentListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0) return;
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~TSilentListener()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

class ServerWait : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(StartODBC(&error)) << error.toStdString();
        ASSERT_TRUE(dir.isValid());
        lite = S("Driver=SQLite3;Database=") + Path(S("lite.db"));
        ExecSQL(lite, {S("create table t (a integer, b varchar(20))"), S("insert into t values (7, 'lite')")});
    }
    QString Path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    // The path table: (num, name, constr) rows.
    QString MakePaths(const QList<QStringList>& rows)
    {
        const QString file = Path(S("paths.db"));
        QFile::remove(file);
        QStringList sql{S("create table dbs (num varchar(5), name varchar(30), constr varchar(250))")};
        for (const QStringList& r : rows) {
            QStringList q;
            for (QString v : r) q << QLatin1Char('\'') + v.replace(QLatin1Char('\''), S("''")) + QLatin1Char('\'');
            sql << S("insert into dbs values (%1)").arg(q.join(QLatin1Char(',')));
        }
        ExecSQL(S("Driver=SQLite3;Database=") + file, sql);
        return S("Driver=SQLite3;Database=") + file;
    }
    QStringList Args(const QString& pathConn, const QString& sql) const
    {
        return {S("/pathdbconstring=") + pathConn, S("/pathdbtable=dbs"), S("/pathdbnumfieldname=num"),
                S("/pathdbnamefieldname=name"), S("/pathdbadoconstringfieldname=constr"), S("/sql=") + sql,
                S("/destfilename=") + Path(S("out.csv")), S("/logfilename=") + Path(S("run.log"))};
    }
    void Prepare(QProcess& p) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(S("HOME"), dir.path());
        env.insert(S("XDG_CONFIG_HOME"), Path(S("config")));
        env.insert(S("QT_QPA_PLATFORM"), S("offscreen"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
    }
    QString Log() const { return QString::fromUtf8(testenv::ReadFile(Path(S("run.log")))); }

    QTemporaryDir dir;
    QString lite;
};

TEST_F(ServerWait, ASilentServerTimesOutAndTheRunGoesOnWithTheNextDatabase)
{
    SARN_REQUIRE_PG(pg);
    SARN_REQUIRE_MY(my);
    TSilentListener silent;
    ASSERT_GT(silent.Port(), 0);
    const QString port = QString::number(silent.Port());
    const QString pathConn = MakePaths(
        {{S("1"), S("pg silent"), S("Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=%1;Database=x;Uid=u;Pwd=p").arg(port)},
         {S("2"), S("my silent"), S("Driver={MariaDB Unicode};Server=127.0.0.1;Port=%1;Database=x;Uid=u;Pwd=p").arg(port)},
         {S("3"), S("lite"), lite}});
    QProcess p;
    Prepare(p);
    p.start(testenv::ProgramDir() + S("/sarn"), Args(pathConn, S("select a, b from t")));
    ASSERT_TRUE(p.waitForFinished(240000)) << "the run still waits";
    EXPECT_EQ(p.exitCode(), 1) << QString::fromUtf8(p.readAll()).toStdString();
    const QString log = Log();
    EXPECT_TRUE(log.contains(S("db #1 (pg silent):\r\n"))) << log.toStdString();
    EXPECT_TRUE(log.contains(S("db #2 (my silent):\r\n"))) << log.toStdString();
    EXPECT_TRUE(log.contains(S("Databases have been passed: 1"))) << log.toStdString();
    EXPECT_EQ(testenv::ReadFile(Path(S("out.csv"))).toStdString(),
              "DBNUM,DBNAME,a,b\r\n\"3\",\"lite\",7,\"lite\"\r\n");
}

TEST_F(ServerWait, SigintCancelsAStatementThatSleepsAndTheRunEnds)
{
    SARN_REQUIRE_PG(pg);
    SARN_REQUIRE_MY(my);
    struct TCase {
        QString conStr;
        const char* sql;
        const char* message;  // the server's own words for a cancelled statement
    };
    const TCase cases[] = {
        {pg, "select pg_sleep(3600) as s", "canceling statement due to user request"},
        {my, "select sleep(3600) as s", "Query execution was interrupted"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.sql);
        const QString pathConn = MakePaths({{S("1"), S("server"), c.conStr}, {S("2"), S("lite"), lite}});
        QProcess p;
        Prepare(p);
        p.start(testenv::ProgramDir() + S("/sarn"), Args(pathConn, QLatin1String(c.sql)));
        ASSERT_TRUE(p.waitForStarted());
        // Once the statement runs: the log exists and no summary is there yet.
        QElapsedTimer t;
        t.start();
        while (!Log().contains(S("The run has not finished")) && t.elapsed() < 30000) QTest::qWait(50);
        QTest::qWait(1000);
        ASSERT_EQ(p.state(), QProcess::Running) << QString::fromUtf8(p.readAll()).toStdString();
        ::kill(pid_t(p.processId()), SIGINT);
        ASSERT_TRUE(p.waitForFinished(30000)) << "the statement was not cancelled";
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 1);
        const QString log = Log();
        EXPECT_TRUE(log.contains(QLatin1String(c.message))) << log.toStdString();
        EXPECT_TRUE(log.contains(S(" (Aborted)"))) << log.toStdString();
        EXPECT_TRUE(log.contains(S("The run was stopped by SIGINT."))) << log.toStdString();
        // Stopped after the database that was waiting.
        EXPECT_FALSE(log.contains(S("Databases have been passed: 2"))) << log.toStdString();
    }
}

// The window: F9 starts the run, ESC (a key press on the editor, as a person
// gives it) ends the wait on the server, and events go on being handled.
class ServerWaitWindow : public ServerWait {
protected:
    void SetUp() override
    {
        ServerWait::SetUp();
        SetPrompter(&prompter);
        SetBeeper(&beeper);
        SetShellOpener(&opener);
        store = std::make_unique<TSettingsStore>(Path(S("settings.ini")));
    }
    void TearDown() override
    {
        form.reset();
        SetPrompter(nullptr);
        SetBeeper(nullptr);
        SetShellOpener(nullptr);
    }
    TForm1& Open(const QList<QStringList>& rows, const QString& sql)
    {
        form = std::make_unique<TForm1>(QStringList{}, dir.path(), store.get());
        const QString file = Path(S("paths.db"));
        MakePaths(rows);
        TPathColumnNames columns;
        columns[pcNumber] = S("num");
        columns[pcName] = S("name");
        columns[pcConString] = S("constr");
        EXPECT_TRUE(form->Workspace().OpenPathDatabase(0, -1, S("Waits"), QString(), S("dbs"),
                                                       S("Driver=SQLite3;Database=") + file + ';', {}, {}, columns,
                                                       S("ADO"), S("ADO")));
        form->Controls().FormatGrp->button(5)->click();
        form->Controls().OutNameEdit->setEditText(S("out"));
        form->Controls().Edit1->setText(dir.path());
        form->Controls().sqlMemo->SetText(sql);
        form->show();
        return *form;
    }
    QString Summary() const
    {
        for (const TPromptRequest& r : prompter.Requests())
            if (r.Text.startsWith(S("Process has been finished: "))) return r.Text;
        return QString();
    }

    TScriptedPrompter prompter{mrOk};
    TRecordingBeeper beeper;
    TRecordingShellOpener opener;
    std::unique_ptr<TSettingsStore> store;
    std::unique_ptr<TForm1> form;
};

TEST_F(ServerWaitWindow, EscEndsTheWaitOnAStatementOrAConnectionAndTheWindowKeepsHandlingEvents)
{
    SARN_REQUIRE_PG(pg);
    SARN_REQUIRE_MY(my);
    TSilentListener silent;
    struct TCase {
        QStringList row;
        const char* sql;
        const char* message;
    };
    const TCase cases[] = {
        {{S("1"), S("sleeper"), pg}, "select pg_sleep(3600) as s", "canceling statement due to user request"},
        {{S("1"), S("sleeper"), my}, "select sleep(3600) as s", "Query execution was interrupted"},
        {{S("1"), S("silent"),
          S("Driver={MariaDB Unicode};Server=127.0.0.1;Port=%1;Database=x;Uid=u;Pwd=p").arg(silent.Port())},
         "select 1 as s", "Cancelled while waiting for the server to answer."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.sql);
        TForm1& f = Open({c.row, {S("2"), S("lite"), lite}}, QLatin1String(c.sql));
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(100);
        QElapsedTimer sinceEsc;
        int ticksBeforeEsc = -1;
        QTimer::singleShot(1500, &f, [&] {
            ticksBeforeEsc = ticks;
            sinceEsc.start();
            QTest::keyClick(f.Controls().sqlMemo, Qt::Key_Escape);
        });
        QTest::keyClick(f.Controls().sqlMemo, Qt::Key_F9);
        const qint64 afterEsc = sinceEsc.isValid() ? sinceEsc.elapsed() : -1;
        ticker.stop();
        ASSERT_GE(afterEsc, 0) << "the run ended before ESC";
        std::fprintf(stderr, "%s: the run ended %lld ms after ESC\n", c.sql, static_cast<long long>(afterEsc));
        // A hang detector, not a measurement: the wait must not outlive ESC.
        EXPECT_LT(afterEsc, 10000);
        // The window handled its timers while the server kept the run waiting.
        EXPECT_GE(ticksBeforeEsc, 5);
        const QString summary = Summary();
        EXPECT_TRUE(summary.contains(S(" (Aborted)\r\nDatabases have been passed: "))) << summary.toStdString();
        EXPECT_TRUE(summary.contains(QLatin1String(c.message))) << summary.toStdString();
        EXPECT_FALSE(summary.contains(S("db #2 (lite)"))) << summary.toStdString();
        prompter.ClearRequests();
        form.reset();
    }
}

}  // namespace
