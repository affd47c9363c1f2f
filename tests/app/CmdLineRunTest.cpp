// One command line, two ways to run it: the program in batch mode (a process
// without a display) and the main window that carries it out from its message
// loop. Both read the SQL file the same way and write the same output.
#include "MainWindow.h"

#include "Batch.h"
#include "Prompter.h"
#include "SettingsStore.h"
#include "SqlFixtures.h"
#include "TestEnv.h"
#include "kvODBCUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>

namespace {

QString S(const char* s) { return QString::fromUtf8(s); }

class CmdLineRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(StartODBC(&error)) << error.toStdString();
        ASSERT_TRUE(dir.isValid());
        SetPrompter(&prompter);
        const QString db = Path(S("one.db"));
        testenv::ExecSQL(testenv::SqliteConnection(db), {S("create table t (a integer)"), S("insert into t values (1)")});
        const QString paths = Path(S("paths.db"));
        testenv::ExecSQL(testenv::SqliteConnection(paths),
                         {S("create table dbs (constr varchar(250))"),
                          S("insert into dbs values ('%1')").arg(testenv::SqliteConnection(db))});
        pathConn = testenv::SqliteConnection(paths);
    }
    void TearDown() override { SetPrompter(nullptr); }

    QString Path(const QString& name) const { return QDir(dir.path()).filePath(name); }

    QStringList Args(const QString& sqlFileArgument, const QString& dest) const
    {
        return {S("/pathdbconstring=") + pathConn, S("/pathdbtable=dbs"), S("/pathdbadoconstringfieldname=constr"),
                S("/sqlfile=") + sqlFileArgument, S("/destfilename=") + dest};
    }

    // The window given the command line: it runs it from its message loop.
    int RunInWindow(const QStringList& args)
    {
        TSettingsStore store(Path(S("window.ini")));
        auto form = std::make_unique<TForm1>(args, dir.path(), &store);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return form->ExitStatus();
    }

    QTemporaryDir dir;
    TScriptedPrompter prompter{mrOk};
    QString pathConn;
};

TEST_F(CmdLineRunTest, TheSameSqlFileRunsTheSameInBatchModeAndInTheWindow)
{
    struct TCase {
        const char* name;
        QByteArray sqlBytes;
        bool backslashes;  // the file named with "\" between its folders
        QByteArray csv;
    };
    const TCase cases[] = {
        {"Windows-1252 text", QByteArray("select 'caf\xE9' as w from t"), false, "w\r\n\"caf\xC3\xA9\"\r\n"},
        {"UTF-8 with a byte-order mark", QByteArray("\xEF\xBB\xBFselect 'caf\xC3\xA9' as w from t"), false,
         "w\r\n\"caf\xC3\xA9\"\r\n"},
        {"a name with backslashes", QByteArray("select a from t"), true, "a\r\n1\r\n"},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        QDir().mkpath(Path(S("sql")));
        const QString file = Path(S("sql/q%1.sql").arg(++n));
        testenv::WriteFile(file, c.sqlBytes);
        QString argument = file;
        if (c.backslashes) argument.replace(QLatin1Char('/'), QLatin1Char('\\'));

        const QString batchOut = Path(S("batch%1.csv").arg(n));
        const testenv::TProgramResult r = testenv::RunProgram(Args(argument, batchOut), dir.path());
        EXPECT_EQ(r.status, int(bxOk)) << r.output.toStdString();
        EXPECT_EQ(testenv::ReadFile(batchOut), c.csv);

        const QString windowOut = Path(S("window%1.csv").arg(n));
        EXPECT_EQ(RunInWindow(Args(argument, windowOut)), int(bxOk)) << prompter.Requests().size();
        EXPECT_EQ(testenv::ReadFile(windowOut), c.csv);
    }
}

}  // namespace
