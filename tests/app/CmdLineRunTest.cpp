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
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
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

// What one side made of a command line: its status, the messages it showed
// (as the batch mode writes them to standard error), its log and every file
// of the output folder with its bytes.
struct TSideResult {
    int status = -1;
    QString messages;
    QString log;
    QStringList files;
};

// The run's clock and its own process are the only things the two sides may
// differ in.
QString Comparable(QString text)
{
    static const QRegularExpression stamp(QStringLiteral("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}"));
    static const QRegularExpression seconds(QStringLiteral("\\d+(\\.\\d+)? s\\b"));
    static const QRegularExpression clock(QStringLiteral("\\b\\d{2}:\\d{2}:\\d{2}\\b"));
    // Qt's own notes about the environment are not the program's messages.
    static const QRegularExpression qtNote(QStringLiteral("^QStandardPaths: [^\\n]*\\n"),
                                           QRegularExpression::MultilineOption);
    text.replace(qtNote, QString());
    text.replace(stamp, QStringLiteral("<time>"));
    text.replace(clock, QStringLiteral("<time>"));
    text.replace(seconds, QStringLiteral("<n> s"));
    return text;
}

class CmdLineParityTest : public CmdLineRunTest {
protected:
    // The output folder as it is after a side ran, each file with its bytes.
    QStringList OutFolder() const
    {
        QStringList files;
        QDirIterator it(Path(S("out")), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString name = it.next();
            const QString rel = QDir(Path(S("out"))).relativeFilePath(name);
            if (QFileInfo(name).isDir()) {
                files << rel + S("/");
                continue;
            }
            // Text as it is; a binary file (a workbook written by mistake)
            // by its size and digest, so that a difference stays readable.
            const QByteArray bytes = testenv::ReadFile(name);
            files << rel + S(" = ") +
                         (bytes.contains('\0') ? S("%1 bytes, sha1 %2")
                                                     .arg(bytes.size())
                                                     .arg(QString::fromLatin1(
                                                         QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()))
                                               : QString::fromUtf8(bytes));
        }
        files.sort();
        return files;
    }
    // A fresh output folder: an old ex.csv that a run writing elsewhere
    // would leave behind, and a folder named as an output might be.
    void FreshOutFolder()
    {
        QDir(Path(S("out"))).removeRecursively();
        QDir().mkpath(Path(S("out/sub")));
        testenv::WriteFile(Path(S("out/ex.csv")), "old data");
        QFile::remove(Path(S("run.log")));
    }
    TSideResult Batch(const QStringList& args)
    {
        FreshOutFolder();
        const testenv::TProgramResult r = testenv::RunProgram(args, dir.path());
        return {r.status, r.output, QString::fromUtf8(testenv::ReadFile(Path(S("run.log")))), OutFolder()};
    }
    TSideResult Window(const QStringList& args)
    {
        FreshOutFolder();
        prompter.ClearRequests();
        TSideResult r;
        r.status = RunInWindow(args);
        // Written as the batch mode's standard-error prompter writes them.
        for (const TPromptRequest& q : prompter.Requests()) {
            QString line = q.Caption.isEmpty() ? QString() : q.Caption + S(": ");
            if (!q.Dialog.isEmpty()) line += S("[") + q.Dialog + S("] ");
            line += QString(q.Text).replace(S("\r\n"), S("\n"));
            r.messages += line + S("\n");
        }
        r.log = QString::fromUtf8(testenv::ReadFile(Path(S("run.log"))));
        r.files = OutFolder();
        return r;
    }
};

// The same command line, run in batch mode by the program and by the window
// started with it, ends with the same status, shows the same messages,
// writes the same log and leaves the output folder with the same bytes.
TEST_F(CmdLineParityTest, EveryCommandLineEndsTheSameInBatchModeAndInTheWindow)
{
    testenv::WriteFile(Path(S("q.sql")), "select a from t");
    testenv::WriteFile(Path(S("bad.sql")), "select * from no_such_table");
    const QString out = Path(S("out"));
    struct TCase {
        const char* name;
        QStringList extra;
        int status;
        // What the output folder holds afterwards ("" for nothing expected
        // beyond what both sides agree on).
        const char* exCsv;
    };
    const std::vector<TCase> cases = {
        {"a good run", {S("/sqlfile=") + Path(S("q.sql")), S("/destfilename=") + out + S("/ex.csv")}, 0, "a\r\n1\r\n"},
        {"a trailing blank", {S("/sqlfile=") + Path(S("q.sql")), S("/destfilename=") + out + S("/ex.csv ")}, 0,
         "a\r\n1\r\n"},
        {"leading blanks and no extension",
         {S("/sqlfile=") + Path(S("q.sql")), S("/destformat=csv"), S("/destfilename=  ") + out + S("/ex")}, 0,
         "a\r\n1\r\n"},
        {"a blank after the format", {S("/sqlfile=") + Path(S("q.sql")), S("/destformat=csv "),
                                      S("/destfilename=") + out + S("/ex")}, 0, "a\r\n1\r\n"},
        {"the null device", {S("/sqlfile=") + Path(S("q.sql")), S("/destformat=csv"), S("/destfilename=/dev/null")}, 0,
         "old data"},
        {"the null device with a blank",
         {S("/sqlfile=") + Path(S("q.sql")), S("/destformat=xml"), S("/destfilename=/dev/null ")}, 0, "old data"},
        {"a folder", {S("/sqlfile=") + Path(S("q.sql")), S("/destformat=csv"), S("/destfilename=") + out + S("/sub")}, 2,
         "old data"},
        {"a folder with a separator",
         {S("/sqlfile=") + Path(S("q.sql")), S("/destformat=csv"), S("/destfilename=") + out + S("/sub/")}, 2, "old data"},
        {"an unknown format", {S("/sqlfile=") + Path(S("q.sql")), S("/destformat=foo"), S("/destfilename=") + out + S("/ex.csv")},
         2, "old data"},
        {"a missing SQL file",
         {S("/sqlfile=") + Path(S("missing.sql")), S("/destfilename=") + out + S("/ex.csv")}, 2, "old data"},
        {"a blank /sql=", {S("/sql=  "), S("/destfilename=") + out + S("/ex.csv")}, 2, "old data"},
        {"no SQL at all", {S("/destfilename=") + out + S("/ex.csv")}, 2, "old data"},
        {"a failing statement", {S("/sqlfile=") + Path(S("bad.sql")), S("/destfilename=") + out + S("/ex.csv")}, 1, ""},
        {"a missing path table",
         {S("/pathdbfile=") + Path(S("nothere.dbf")), S("/sqlfile=") + Path(S("q.sql")),
          S("/destfilename=") + out + S("/ex.csv")},
         2, "old data"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList args = {S("/pathdbconstring=") + pathConn, S("/pathdbtable=dbs"),
                            S("/pathdbadoconstringfieldname=constr"), S("/logfilename=") + Path(S("run.log"))};
        args += c.extra;
        const TSideResult batch = Batch(args);
        const TSideResult window = Window(args);
        EXPECT_EQ(batch.status, c.status) << batch.messages.toStdString();
        EXPECT_EQ(window.status, c.status) << window.messages.toStdString();
        EXPECT_EQ(Comparable(batch.messages).toStdString(), Comparable(window.messages).toStdString());
        EXPECT_EQ(Comparable(batch.log).toStdString(), Comparable(window.log).toStdString());
        EXPECT_FALSE(batch.log.isEmpty());
        EXPECT_EQ(batch.files.join(S("\n")).toStdString(), window.files.join(S("\n")).toStdString());
        if (*c.exCsv) {
            EXPECT_TRUE(window.files.contains(S("ex.csv = ") + S(c.exCsv))) << window.files.join(S("\n")).toStdString();
        }
        // A refused run writes nothing; a run never writes beside the name.
        for (const QString& f : window.files)
            EXPECT_TRUE(f == S("sub/") || f.startsWith(S("ex.csv = "))) << f.toStdString();
    }
}

}  // namespace
