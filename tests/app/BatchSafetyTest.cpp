// A run never replaces what it reads and touches nothing but its output,
// its log and their temporary and lock files; stops from outside (a
// hang-up, a closed pipe) end it as SIGTERM does; waits on pipes end at
// once; the log is written as the outputs are; connection strings are
// echoed with their passwords starred. Each case as a process: its exit
// status, the files left on disk and the summary.
#include "ADODB.h"
#include "TestEnv.h"
#include "kvODBCUtils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString S(const char* text) { return QString::fromUtf8(text); }

struct TResult {
    int status = -1;
    QString output;
};

class BatchSafety : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(StartODBC(&error)) << error.toStdString();
        ASSERT_TRUE(dir.isValid());
        db = dir.filePath(S("one.db"));
        Exec(S("Driver=SQLite3;Database=") + db,
             {S("create table t (id integer, label varchar(20))"), S("insert into t values (1, 'a'), (2, 'b')"),
              S("create view big as with recursive c(x) as (select 1 union all select x + 1 from c where x < "
                "3000000) select x, 'label ' || x as label from c")});
        paths = dir.filePath(S("paths.db"));
        Exec(S("Driver=SQLite3;Database=") + paths,
             {S("create table dbs (num varchar(5), name varchar(30), constr varchar(250))"),
              S("insert into dbs values ('1', 'one', 'Driver=SQLite3;Database=%1')").arg(db)});
        pathConn = S("Driver=SQLite3;Database=") + paths;
        log = dir.filePath(S("run.log"));
    }
    static void Exec(const QString& conStr, const QStringList& statements)
    {
        TADOConnection c;
        c.SetLoginPrompt(false);
        c.SetConnectionString(conStr);
        c.Open();
        for (const QString& s : statements) c.Execute(s);
    }
    QStringList Args(const QString& sql, const QString& dest) const
    {
        return {S("/pathdbconstring=") + pathConn, S("/pathdbtable=dbs"), S("/pathdbnumfieldname=num"),
                S("/pathdbnamefieldname=name"), S("/pathdbadoconstringfieldname=constr"), S("/sql=") + sql,
                S("/destfilename=") + dest, S("/logfilename=") + log};
    }
    static QStringList Replace(QStringList args, const QString& value)
    {
        const QString name = value.left(value.indexOf(QLatin1Char('=')) + 1);
        bool replaced = false;
        for (QString& a : args)
            if (a.startsWith(name)) {
                a = value;
                replaced = true;
            }
        if (!replaced) args << value;
        return args;
    }
    void Prepare(QProcess& p) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(S("HOME"), dir.path());
        env.insert(S("XDG_CONFIG_HOME"), dir.filePath(S("config")));
        env.insert(S("QT_QPA_PLATFORM"), S("offscreen"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
    }
    TResult Run(const QStringList& arguments, const QString& program = QString()) const
    {
        QProcess p;
        Prepare(p);
        p.start(program.isEmpty() ? testenv::ProgramDir() + S("/sarn") : program, arguments);
        p.waitForFinished(300000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
    }
    QString Log() const { return QString::fromUtf8(testenv::ReadFile(log)); }
    QStringList Leftovers() const
    {
        return QDir(dir.path()).entryList({S("*.part"), S("*.lock")}, QDir::Files | QDir::Hidden | QDir::System);
    }
    bool WaitForTempOutput(const QString& name, QProcess& p) const
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000 && p.state() == QProcess::Running) {
            for (const QFileInfo& f : QDir(dir.path()).entryInfoList({S(".%1.*.part").arg(name)}, QDir::Files | QDir::Hidden))
                if (f.size() > 100000) return true;
            QThread::msleep(5);
        }
        return false;
    }

    QTemporaryDir dir;
    QString db, paths, pathConn, log;
};

// An output or log named like a file the run reads, directly or through a
// link, is refused before anything is written, and that file stays as it was.
TEST_F(BatchSafety, AnOutputOrLogThatIsAFileTheRunReadsIsRefused)
{
    const QByteArray script = "select * from t";
    const QString sqlCsv = dir.filePath(S("q.csv"));
    const QString sql = dir.filePath(S("q.sql"));
    testenv::WriteFile(sqlCsv, script);
    testenv::WriteFile(sql, script);
    ASSERT_EQ(::symlink(QFile::encodeName(sql).constData(), QFile::encodeName(dir.filePath(S("sym.csv"))).constData()), 0);
    ASSERT_EQ(::link(QFile::encodeName(paths).constData(), QFile::encodeName(dir.filePath(S("paths.csv"))).constData()), 0);
    ASSERT_EQ(::link(QFile::encodeName(db).constData(), QFile::encodeName(dir.filePath(S("db.csv"))).constData()), 0);
    const QByteArray pathsBefore = testenv::ReadFile(paths);
    const QByteArray dbBefore = testenv::ReadFile(db);
    struct TCase {
        QStringList extra;
        QString reason;
        bool logWritten;
    };
    const TCase cases[] = {
        {{S("/sqlfile=") + sqlCsv, S("/destfilename=") + sqlCsv}, S("a file the run reads"), true},
        {{S("/sqlfile=") + sql, S("/destfilename=") + dir.filePath(S("sym.csv"))}, S("a file the run reads"), true},
        {{S("/destfilename=") + dir.filePath(S("paths.csv"))}, S("a file the run reads"), true},
        {{S("/destfilename=") + dir.filePath(S("db.csv"))}, S("the database of db #1 (one)"), true},
        {{S("/destfilename=") + dir.filePath(S("run.csv")), S("/logfilename=") + dir.filePath(S("run.csv"))},
         S("the log file"), true},
        {{S("/sqlfile=") + sql, S("/logfilename=") + sql}, S("The log file"), false},
        {{S("/logfilename=") + paths}, S("The log file"), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.extra.join(S(" ")).toStdString());
        testenv::WriteFile(log, "old log");
        QStringList args = Args(QString::fromUtf8(script), dir.filePath(S("out.csv")));
        for (const QString& e : c.extra) args = Replace(args, e);
        if (c.extra.join(S(" ")).contains(S("/sqlfile="))) args.removeIf([](const QString& a) { return a.startsWith(S("/sql=")); });
        const TResult r = Run(args);
        EXPECT_EQ(r.status, 2) << r.output.toStdString();
        EXPECT_TRUE(r.output.contains(c.reason)) << r.output.toStdString();
        EXPECT_EQ(testenv::ReadFile(sqlCsv), script);
        EXPECT_EQ(testenv::ReadFile(sql), script);
        EXPECT_EQ(testenv::ReadFile(paths), pathsBefore);
        EXPECT_EQ(testenv::ReadFile(db), dbBefore);
        QString logName = log;
        for (const QString& a : args)
            if (a.startsWith(S("/logfilename="))) logName = a.mid(13);
        const QString written = QString::fromUtf8(testenv::ReadFile(logName));
        if (c.logWritten)
            EXPECT_TRUE(written.startsWith(S("The run was refused: "))) << written.toStdString();
        else
            EXPECT_EQ(Log(), S("old log"));
        EXPECT_FALSE(QFile::exists(dir.filePath(S("out.csv"))));
        EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(S(", ")).toStdString();
    }
    EXPECT_TRUE(QFileInfo(dir.filePath(S("sym.csv"))).isSymLink());
}

// With one file per database, a database's file named like a file the run
// reads is not written; the other databases' files are.
TEST_F(BatchSafety, OneFilePerDatabaseNeverReplacesAFileTheRunReads)
{
    Exec(pathConn, {S("insert into dbs values ('2', 'two', 'Driver=SQLite3;Database=%1')").arg(db)});
    const QString sql = dir.filePath(S("q1.csv"));
    testenv::WriteFile(sql, "select * from t");
    QStringList args = Replace(Args(S("x"), dir.filePath(S("q.csv"))), S("/sqlfile=") + sql);
    args.removeIf([](const QString& a) { return a.startsWith(S("/sql=")); });
    const TResult r = Run(args << S("/separateoutput"));
    EXPECT_EQ(r.status, 1) << r.output.toStdString();
    EXPECT_EQ(testenv::ReadFile(sql), QByteArray("select * from t"));
    EXPECT_TRUE(testenv::ReadFile(dir.filePath(S("q2.csv"))).contains("\"b\""));
    EXPECT_TRUE(Log().contains(S("which a run never replaces; this database's rows were not written")))
        << Log().toStdString();
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(S(", ")).toStdString();
}

// A link planted at the lock's name is never followed: its target is not
// made, the run still writes its output, and the link stays a link.
TEST_F(BatchSafety, ALinkAtTheLockNameIsNotFollowed)
{
    const QString target = dir.filePath(S("elsewhere/made-by-the-run"));
    QDir().mkpath(dir.filePath(S("elsewhere")));
    const QString lock = dir.filePath(S(".out.csv.lock"));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(lock).constData()), 0);
    const TResult r = Run(Args(S("select * from t"), dir.filePath(S("out.csv"))));
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(QFileInfo(lock).isSymLink());
    const QByteArray out = testenv::ReadFile(dir.filePath(S("out.csv")));
    EXPECT_TRUE(out.startsWith("id,label\r\n") && out.contains("\"a\"") && out.contains("\"b\"")) << out.toStdString();
}

// SIGHUP in the middle of an export ends the run as SIGTERM does.
TEST_F(BatchSafety, AHangUpEndsTheRunWithItsSummaryAndNoLeftovers)
{
    const QString out = dir.filePath(S("out.csv"));
    testenv::WriteFile(out, "the previous output");
    QProcess p;
    Prepare(p);
    p.start(testenv::ProgramDir() + S("/sarn"), Args(S("select * from big"), out));
    ASSERT_TRUE(p.waitForStarted());
    ASSERT_TRUE(WaitForTempOutput(S("out.csv"), p));
    QElapsedTimer t;
    t.start();
    ::kill(pid_t(p.processId()), SIGHUP);
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_EQ(testenv::ReadFile(out), QByteArray("the previous output"));
    EXPECT_TRUE(Log().contains(S("The run was stopped by SIGHUP."))) << Log().toStdString();
    EXPECT_TRUE(Log().contains(S("Process has been finished"))) << Log().toStdString();
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(S(", ")).toStdString();
}

// The reader of an output pipe goes away: the run ends with its summary
// and log, exit 1, not killed by SIGPIPE.
TEST_F(BatchSafety, AClosedOutputPipeEndsTheRunWithItsSummary)
{
    const QString script = S("set -o pipefail; \"$0\" \"$@\" | head -c1 >/dev/null");
    QStringList args{S("-c"), script, testenv::ProgramDir() + S("/sarn")};
    args << Args(S("select * from big"), S("/dev/stdout"));
    const TResult r = Run(args, S("bash"));
    EXPECT_EQ(r.status, 1) << r.output.toStdString();
    const QString text = Log();
    EXPECT_TRUE(text.contains(S("Process has been finished"))) << text.toStdString();
    EXPECT_FALSE(text.contains(S("The run has not finished"))) << text.toStdString();
    EXPECT_TRUE(text.contains(S("Broken pipe")) || text.contains(S("stopped by SIGPIPE"))) << text.toStdString();
}

// Pipes where files are expected: nothing waits for a reader or a writer,
// and the message says what the name is.
TEST_F(BatchSafety, PipesAsOutputLogPathTableOrDataLinkEndAtOnceWithTheirReason)
{
    const QString fifo = dir.filePath(S("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString udl = dir.filePath(S("link.udl"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(udl).constData(), 0600), 0);
    Exec(pathConn, {S("insert into dbs values ('2', 'two', 'File Name=%1')").arg(udl)});
    struct TCase {
        QStringList extra;
        int status;
        QString reason;
    };
    const TCase cases[] = {
        {{S("/destfilename=") + fifo}, 1, S("a pipe that no process reads")},
        {{S("/logfilename=") + fifo}, 1, S("The log file cannot be written")},
        {{S("/pathdbfile=") + fifo, S("/pathdbconstring=")}, 2, S("is not a regular file")},
        {{}, 1, S("link.udl\" is not a regular file")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.extra.join(S(" ")).toStdString());
        QStringList args = Args(S("select * from t"), dir.filePath(S("out.csv")));
        for (const QString& e : c.extra) args = Replace(args, e);
        args.removeIf([](const QString& a) { return a == S("/pathdbconstring="); });
        QElapsedTimer t;
        t.start();
        const TResult r = Run(args);
        EXPECT_LT(t.elapsed(), 20000);
        EXPECT_EQ(r.status, c.status) << r.output.toStdString();
        EXPECT_TRUE(r.output.contains(c.reason)) << r.output.toStdString();
        EXPECT_FALSE(r.output.contains(S("File does not exist"))) << r.output.toStdString();
        QFile::remove(dir.filePath(S("out.csv")));
        EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(S(", ")).toStdString();
    }
}

// A pipe whose reader stopped reading (the output, "/dev/stdout" piped into
// a reader that never reads, or the log) holds a write; a stop request ends
// that wait within two seconds: exit 1, the reason and the signal in the
// summary, nothing left beside the files, a regular output untouched.
TEST_F(BatchSafety, AStopEndsAWriteToAPipeWhoseReaderStalled)
{
    enum TKind { kOutputPipe, kStdoutIntoPipe, kLogPipe };
    struct TCase {
        TKind kind;
        int signo;
        const char* name;
    };
    const TCase cases[] = {
        {kOutputPipe, SIGTERM, "SIGTERM"}, {kStdoutIntoPipe, SIGINT, "SIGINT"},
        {kStdoutIntoPipe, SIGTERM, "SIGTERM"}, {kOutputPipe, SIGHUP, "SIGHUP"},
        {kLogPipe, SIGTERM, "SIGTERM"},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << n << " " << c.name);
        const QString pipe = dir.filePath(S("stalled%1").arg(++n));
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        // The reader that never reads; for the log, the pipe is full before
        // the run starts, so its very first write waits.
        const int reader = ::open(QFile::encodeName(pipe).constData(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        int filler = -1;
        if (c.kind == kLogPipe) {
            filler = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
            ASSERT_GE(filler, 0);
            const QByteArray block(4096, 'x');
            while (::write(filler, block.constData(), size_t(block.size())) > 0) {
            }
        }
        const QString out = dir.filePath(S("out.csv"));
        testenv::WriteFile(out, "the previous output");
        QStringList args = Args(S("select * from big"), c.kind == kOutputPipe ? pipe : S("/dev/stdout"));
        args << S("/destformat=csv");
        if (c.kind == kLogPipe) args = Replace(Replace(args, S("/destfilename=") + out), S("/logfilename=") + pipe);
        QProcess p;
        Prepare(p);
        p.setProcessChannelMode(QProcess::SeparateChannels);
        if (c.kind == kStdoutIntoPipe) {
            p.start(S("bash"), QStringList{S("-c"), S("exec \"$0\" \"$@\" > '%1'").arg(pipe),
                                           testenv::ProgramDir() + S("/sarn")} + args);
        } else {
            p.start(testenv::ProgramDir() + S("/sarn"), args);
        }
        ASSERT_TRUE(p.waitForStarted());
        // Held: the pipe full (its size depends on the system's limits) and
        // no byte more for half a second.
        QElapsedTimer wait, still;
        wait.start();
        still.start();
        int queued = 0, before = -1;
        while (wait.elapsed() < 60000 && p.state() == QProcess::Running) {
            if (::ioctl(reader, FIONREAD, &queued) != 0) queued = -1;
            if (queued != before) still.restart();
            before = queued;
            if (queued > 0 && still.elapsed() >= 500) break;
            QThread::msleep(20);
        }
        ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
        if (n == 2) {
            // Meanwhile another run writes its own standard output: no lock
            // on "/dev/stdout" keeps one run from another.
            const TResult other = Run(QStringList{S("-c"), S("exec \"$0\" \"$@\" > '%1'").arg(dir.filePath(S("other.csv"))),
                                                  testenv::ProgramDir() + S("/sarn")} +
                                          Replace(Args(S("select * from t"), S("/dev/stdout")), S("/logfilename=") + dir.filePath(S("other.log"))) +
                                          QStringList{S("/destformat=csv")},
                                      S("bash"));
            EXPECT_EQ(other.status, 0) << other.output.toStdString();
            EXPECT_EQ(testenv::ReadFile(dir.filePath(S("other.csv"))), QByteArray("id,label\r\n1,\"a\"\r\n2,\"b\"\r\n"));
        }
        QElapsedTimer t;
        t.start();
        ::kill(pid_t(p.processId()), c.signo);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_LT(t.elapsed(), 2000);
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 1);
        const QString summary = QString::fromUtf8(p.readAllStandardError());
        EXPECT_TRUE(summary.contains(S("The run was stopped by %1.").arg(S(c.name)))) << summary.toStdString();
        EXPECT_TRUE(summary.contains(S("The reader of the pipe or device took no more data"))) << summary.toStdString();
        if (c.kind == kLogPipe) {
            EXPECT_TRUE(summary.contains(S("The log file cannot be written"))) << summary.toStdString();
        } else {
            EXPECT_TRUE(summary.contains(S("The output file could not be opened or written"))) << summary.toStdString();
            EXPECT_TRUE(Log().contains(S("The run was stopped by %1.").arg(S(c.name)))) << Log().toStdString();
        }
        EXPECT_EQ(testenv::ReadFile(out), QByteArray("the previous output"));
        EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(S(", ")).toStdString();
        ::close(reader);
        if (filler >= 0) ::close(filler);
    }
}

// "/dev/stdout" redirected to a file is written through the redirection
// (appended after what ">>" kept), never by a file made in /dev beside it
// or renamed over it; "/dev/fd/N" alike.
TEST_F(BatchSafety, AStandardOutputRedirectedToAFileIsWrittenThroughIt)
{
    const QString target = dir.filePath(S("redirected.csv"));
    for (const QString& name : {S("/dev/stdout"), S("/dev/fd/5"), S("/proc/self/fd/5")}) {
        SCOPED_TRACE(name.toStdString());
        testenv::WriteFile(target, "kept line\n");
        const QString redirect = name == S("/dev/stdout") ? S(">>") : S("5>>");
        QStringList args{S("-c"), S("exec \"$0\" \"$@\" %1 '%2'").arg(redirect, target), testenv::ProgramDir() + S("/sarn")};
        args << Args(S("select * from t"), name) << S("/destformat=csv");
        const TResult r = Run(args, S("bash"));
        EXPECT_EQ(r.status, 0) << r.output.toStdString();
        EXPECT_EQ(testenv::ReadFile(target), QByteArray("kept line\nid,label\r\n1,\"a\"\r\n2,\"b\"\r\n"));
        EXPECT_TRUE(Log().contains(S("Output file: ") + name)) << Log().toStdString();
        const QStringList made = QDir(S("/dev")).entryList({S("stdout.*"), S(".stdout*"), S("fd.*"), S(".fd*")},
                                                           QDir::Files | QDir::Hidden | QDir::System);
        EXPECT_TRUE(made.isEmpty()) << made.join(S(", ")).toStdString();
        EXPECT_TRUE(QFileInfo(S("/dev/stdout")).isSymLink());
    }
}

// A log that cannot be written whole (the file-size limit reached) leaves
// the previous log as it was, and the message gives the system's reason.
TEST_F(BatchSafety, ALogThatCannotBeWrittenWholeKeepsThePreviousOne)
{
    testenv::WriteFile(log, "the previous log");
    // A long command makes a log beyond the limit of 1 KB.
    const QString sql = S("select * from t /* ") + QString(3000, QLatin1Char('x')) + S(" */");
    QStringList args{S("-c"), S("trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\""), testenv::ProgramDir() + S("/sarn")};
    args << Args(sql, S("/dev/null"));
    const TResult r = Run(args, S("bash"));
    EXPECT_EQ(r.status, 1) << r.output.toStdString();
    EXPECT_EQ(Log(), S("the previous log"));
    EXPECT_TRUE(r.output.contains(S("The log file cannot be written"))) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(S("File too large"))) << r.output.toStdString();
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(S(", ")).toStdString();
    const QStringList parts = QDir(dir.path()).entryList({S(".run.log.*")}, QDir::Files | QDir::Hidden);
    EXPECT_TRUE(parts.isEmpty()) << parts.join(S(", ")).toStdString();

    // A full file system of 64 KB (in a mount namespace of its own, where
    // one can be made) holding the previous log; the new one needs more.
    if (testenv::RunCommand(S("unshare -rm sh -c 'mount -t tmpfs -o size=64k tmpfs /mnt' >/dev/null 2>&1")) != 0) {
        std::fprintf(stderr, "no small file system could be mounted; only the size limit was used\n");
        return;
    }
    const QString mnt = dir.filePath(S("small"));
    QDir().mkpath(mnt);
    const QString big = S("select * from t /* ") + QString(100000, QLatin1Char('y')) + S(" */");
    QStringList small{S("-rm"), S("sh"), S("-c"),
                      S("mount -t tmpfs -o size=64k tmpfs '%1' && printf 'the previous log' > '%1/run.log' && "
                        "\"$0\" \"$@\"; s=$?; ls -A '%1' > '%2'; cat '%1/run.log' > '%3'; exit $s")
                          .arg(mnt, dir.filePath(S("listing")), dir.filePath(S("previous"))),
                      testenv::ProgramDir() + S("/sarn")};
    QStringList args2 = Args(big, S("/dev/null"));
    args2 = Replace(args2, S("/logfilename=") + mnt + S("/run.log"));
    small << args2;
    const TResult full = Run(small, S("unshare"));
    EXPECT_EQ(full.status, 1) << full.output.toStdString();
    EXPECT_TRUE(full.output.contains(S("No space left on device"))) << full.output.toStdString();
    EXPECT_EQ(testenv::ReadFile(dir.filePath(S("previous"))), QByteArray("the previous log"));
    EXPECT_EQ(QString::fromUtf8(testenv::ReadFile(dir.filePath(S("listing")))).trimmed(), S("run.log"));
}

// A connection string where a path-table file may stand is taken as one; a
// name that is none is echoed with its password starred; no name at all is
// said as such.
TEST_F(BatchSafety, PathDatabaseNamesAreTakenAsConnectionStringsAndPasswordsStarred)
{
    struct TCase {
        QString pathArg;
        int status;
        QString said;
    };
    const TCase cases[] = {
        {S("/pathdbfile=") + pathConn + S(";Pwd=secret"), 0, S("")},
        {S("/pathdbfile=") + dir.filePath(S("missing;Pwd=secret")), 2, S("File does not exist:")},
        {S("/pathdbfile="), 2, S("No path database was given")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.pathArg.toStdString());
        QStringList args = Args(S("select * from t"), dir.filePath(S("out.csv")));
        args.removeIf([](const QString& a) { return a.startsWith(S("/pathdbconstring=")); });
        args << c.pathArg;
        const TResult r = Run(args);
        EXPECT_EQ(r.status, c.status) << r.output.toStdString();
        EXPECT_TRUE(r.output.contains(c.said)) << r.output.toStdString();
        EXPECT_TRUE(Log().contains(c.said)) << Log().toStdString();
        EXPECT_FALSE(r.output.contains(S("secret"))) << r.output.toStdString();
        EXPECT_FALSE(Log().contains(S("secret"))) << Log().toStdString();
        EXPECT_FALSE(Log().contains(S("File does not exist:\r\n\r\n"))) << Log().toStdString();
        QFile::remove(dir.filePath(S("out.csv")));
    }
}

// Folders whose names hold the marks of connection strings (";", "=",
// braces, quotes) are found by every route to a folder of dBase tables.
TEST_F(BatchSafety, FolderNamesWithConnectionStringMarksAreFound)
{
    const QString examples = testenv::ProgramDir() + S("/Examples/Example DB 1");
    ASSERT_TRUE(QFileInfo(examples + S("/customer.dbf")).isFile());
    const QStringList names{S("semi;colon"), S("br{ace}=eq"), S("quo\"te'd;x"), S(" blank")};
    const QString folderPaths = dir.filePath(S("folders.db"));
    QStringList rows;
    int n = 0;
    for (const QString& name : names) {
        const QString folder = dir.filePath(name);
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const char* file : {"customer.dbf", "customer.dbt"})
            ASSERT_TRUE(QFile::copy(examples + S("/") + QLatin1String(file), folder + S("/") + QLatin1String(file)));
        for (const char* driver : {"Jet:  dBase IV", "ODBC: Microsoft dBase Driver (*.dbf)"}) {
            ++n;
            rows << S("insert into dbs values ('%1', 'n%1', %2, '%3')")
                        .arg(n)
                        .arg(S("'") + QString(folder).replace(S("'"), S("''")) + S("'"), QLatin1String(driver));
        }
    }
    Exec(S("Driver=SQLite3;Database=") + folderPaths,
         QStringList{S("create table dbs (num varchar(5), name varchar(30), dir varchar(250), drv varchar(60))")} + rows);
    const QString out = dir.filePath(S("folders.csv"));
    const TResult r = Run({S("/pathdbconstring=Driver=SQLite3;Database=") + folderPaths, S("/pathdbtable=dbs"),
                           S("/pathdbnumfieldname=num"), S("/pathdbnamefieldname=name"), S("/pathdbdirfieldname=dir"),
                           S("/pathdbdriverfieldname=drv"), S("/sql=select count(*) as c from customer"),
                           S("/destfilename=") + out, S("/logfilename=") + log});
    EXPECT_EQ(r.status, 0) << Log().toStdString();
    const QByteArray bytes = testenv::ReadFile(out);
    // One count for each database, all of the same table.
    EXPECT_EQ(bytes.count("\r\n"), 1 + n) << bytes.toStdString();
}

// Database files in folders whose names hold the marks of connection
// strings are found too: a workbook, a data-link file and a Firebird file.
TEST_F(BatchSafety, DatabaseFilesInFoldersWithConnectionStringMarksAreFound)
{
    const QString folder = dir.filePath(S("semi;colon=x{y}"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(testenv::SourceDir() + S("/fixtures/export/xls/name_qty.xls"), folder + S("/book.xls")));
    // A data-link file naming the SQLite database of the fixture.
    const QString udlText = S("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                              "Provider=MSDASQL.1;Extended Properties=\"Driver=SQLite3;Database=%1\"\r\n")
                                .arg(db);
    QByteArray udl("\xFF\xFE", 2);
    for (QChar c : udlText) {
        udl.append(char(c.unicode() & 0xFF));
        udl.append(char(c.unicode() >> 8));
    }
    testenv::WriteFile(folder + S("/link.udl"), udl);
    QStringList files{folder + S("/book.xls"), folder + S("/link.udl")};
    QStringList sql{S("select count(*) as c from [Sheet1$]"), S("select count(*) as c from t")};
    if (testenv::RunCommand(S("command -v isql-fb >/dev/null")) == 0) {
        ASSERT_TRUE(testenv::CreateFirebirdDatabase(folder + S("/fire.fdb"), S("UTF8"),
                                                    S("create table t (n integer);\ninsert into t values (1);\n"
                                                      "insert into t values (2);\n")));
        files << folder + S("/fire.fdb");
        sql << S("select count(*) as c from t");
    }
    const QString filePaths = dir.filePath(S("files.db"));
    QStringList rows{S("create table dbs (num varchar(5), name varchar(30), file varchar(250))")};
    for (int i = 0; i < files.size(); ++i)
        rows << S("insert into dbs values ('%1', 'f%1', '%2')").arg(i + 1).arg(QString(files[i]).replace(S("'"), S("''")));
    Exec(S("Driver=SQLite3;Database=") + filePaths, rows);
    for (int i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].toStdString());
        const QString out = dir.filePath(S("files%1.csv").arg(i));
        const TResult r = Run({S("/pathdbconstring=Driver=SQLite3;Database=") + filePaths, S("/pathdbtable=dbs"),
                               S("/pathdbnumfieldname=num"), S("/pathdbnamefieldname=name"),
                               S("/pathdbfilenamefieldname=file"), S("/sql=") + sql[i], S("/destfilename=") + out,
                               S("/logfilename=") + log});
        // Each database answers its own query; the others' queries fail
        // (their tables are not there), but every file is reached.
        const QString text = Log();
        EXPECT_FALSE(text.contains(S("does not exist"))) << text.toStdString();
        EXPECT_FALSE(text.contains(S("not supported"))) << text.toStdString();
        const QByteArray bytes = testenv::ReadFile(out);
        const QByteArray mine = QByteArray("\"f") + QByteArray::number(i + 1) + "\",";
        EXPECT_TRUE(bytes.contains(mine + "2\r\n") || bytes.contains(mine + "\"2\"\r\n"))
            << bytes.toStdString() << text.toStdString();
        (void)r;
    }
}

// The temporary table of a run is the session's own: a run killed while it
// fills the table leaves nothing in the user's database, and one stopped by
// SIGTERM ends at once, not when the last row is in.
TEST_F(BatchSafety, ATemporaryTableRunStopsAtOnceAndAKilledOneLeavesNoTable)
{
    const QString pg = testenv::PgConnectionString();
    if (pg.isEmpty()) {
        if (testenv::PgRequired()) FAIL() << "SARN_PG_CONNSTR is required";
        GTEST_SKIP() << "no PostgreSQL server";
    }
    Exec(pg, {S("create or replace view sarn_temp_rows as select x, 'row ' || x as label from "
                "generate_series(1, 200000) x")});
    Exec(S("Driver=SQLite3;Database=") + paths,
         {S("delete from dbs"), S("insert into dbs values ('1', 'pg', %1)").arg(S("'") + QString(pg).replace(S("'"), S("''")) + S("'"))});
    auto tables = [&] {
        TADOConnection c;
        c.SetLoginPrompt(false);
        c.SetConnectionString(pg);
        c.Open();
        TADOQuery q;
        q.SetConnection(&c);
        q.SetSQL({S("select count(*) from pg_class where relname ilike 'vadiriro%' and relkind = 'r'")});
        q.Open();
        return q.Fields().Fields(0)->AsInteger();
    };
    ASSERT_EQ(tables(), 0);
    for (const int signo : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(signo));
        const QString out = dir.filePath(S("temp.csv"));
        QProcess p;
        Prepare(p);
        p.start(testenv::ProgramDir() + S("/sarn"),
                Args(S("select x, label from sarn_temp_rows"), out) << S("/usetemptable"));
        ASSERT_TRUE(p.waitForStarted());
        QElapsedTimer t;
        t.start();
        while (tables() == 0 && p.state() == QProcess::Running && t.elapsed() < 60000) QThread::msleep(20);
        ASSERT_EQ(tables(), 1) << "the run made no temporary table";
        QThread::msleep(500);
        ASSERT_EQ(p.state(), QProcess::Running) << "the filling ended before the signal";
        t.restart();
        ::kill(pid_t(p.processId()), signo);
        ASSERT_TRUE(p.waitForFinished(120000));
        // Within moments of the stop (it used to wait for the last row).
        EXPECT_LT(t.elapsed(), 10000);
        if (signo == SIGTERM) {
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p.exitCode(), 1);
            EXPECT_TRUE(Log().contains(S("The run was stopped by SIGTERM."))) << Log().toStdString();
            EXPECT_FALSE(QFile::exists(out));
        }
        // The killed run's session ends with its connection, and its table with it.
        t.restart();
        while (tables() != 0 && t.elapsed() < 20000) QThread::msleep(50);
        EXPECT_EQ(tables(), 0);
        EXPECT_TRUE(Leftovers().isEmpty() || signo == SIGKILL) << Leftovers().join(S(", ")).toStdString();
    }
    Exec(pg, {S("drop view sarn_temp_rows")});
}

// Firebird has no temporary table that goes with its connection, only
// global ones whose rows do: the run's is one of those, named by its
// connection. A SIGKILL (or a SIGTERM, on which the client library ends
// the connection) leaves its definition (with no rows); the next run into
// that database drops it, while the table of a run still going is left
// alone by a run beside it.
TEST_F(BatchSafety, AKilledFirebirdTemporaryTableRunLeavesNothingTheNextRunKeeps)
{
    SARN_REQUIRE_FB(server);
    const QString file = dir.filePath(S("gathered.fdb"));
    const QString connect = S("connect '%1:%2' user 'SYSDBA' password 'sarn';\n").arg(server, file);
    QString out, err;
    testenv::RunIsql(S("create database '%1:%2' user 'SYSDBA' password 'sarn';\n"
                       "create table n (x integer);\ncommit;\nset term ^;\n"
                       "execute block as declare i integer = 0; begin while (i < 600) do begin "
                       "insert into n values (:i); i = i + 1; end end^\nset term ;^\ncommit;\n"
                       "create view big_rows (x, label) as select a.x * 600 + b.x, 'row ' || (a.x * 600 + b.x) "
                       "from n a cross join n b;\ncommit;\n")
                         .arg(server, file),
                     &out, &err);
    ASSERT_TRUE(err.trimmed().isEmpty()) << err.toStdString();
    Exec(S("Driver=SQLite3;Database=") + paths,
         {S("delete from dbs"),
          S("insert into dbs values ('1', 'fb', 'Driver={Firebird/InterBase(r) driver};Database=%1:%2;UID=SYSDBA;PWD=sarn')")
              .arg(server, file)});
    // The run's tables as the engine's own client lists them: name, kind
    // (4: global temporary, rows kept to the connection's end; 0: ordinary).
    auto tables = [&] {
        QString listed, problem;
        testenv::RunIsql(connect + S("set list on;\nselect trim(rdb$relation_name) || ' ' || rdb$relation_type as t "
                                     "from rdb$relations where rdb$relation_name starting with 'VADIRIRO' order by 1;\n"),
                         &listed, &problem);
        EXPECT_TRUE(problem.trimmed().isEmpty()) << problem.toStdString();
        QStringList names;
        for (const QString& line : listed.split(QLatin1Char('\n')))
            if (line.startsWith(S("T "))) names << line.mid(2).trimmed();
        return names;
    };
    ASSERT_TRUE(tables().isEmpty());
    // Started, and on until it made a table of its own.
    auto startLong = [&](QProcess& p, const QString& output, const QStringList& before) {
        Prepare(p);
        p.start(testenv::ProgramDir() + S("/sarn"),
                Args(S("select x, label from big_rows"), dir.filePath(output)) << S("/usetemptable"));
        EXPECT_TRUE(p.waitForStarted());
        QElapsedTimer t;
        t.start();
        auto made = [&] {
            QStringList mine = tables();
            for (const QString& b : before) mine.removeAll(b);
            return !mine.isEmpty();
        };
        while (!made() && p.state() == QProcess::Running && t.elapsed() < 60000) QThread::msleep(50);
    };

    QProcess killed;
    startLong(killed, S("killed.csv"), {});
    const QStringList left = tables();
    ASSERT_EQ(left.size(), 1) << "the run made no temporary table";
    EXPECT_TRUE(left.first().contains(QRegularExpression(S("^VADIRIRO_A[0-9]+ 4$")))) << left.first().toStdString();
    QThread::msleep(300);
    ASSERT_EQ(killed.state(), QProcess::Running) << "the filling ended before the signal";
    ::kill(pid_t(killed.processId()), SIGKILL);
    ASSERT_TRUE(killed.waitForFinished(60000));
    // Only the definition stays, its rows gone with the connection.
    EXPECT_EQ(tables(), left);

    // A run still going keeps its table while another run passes by.
    QProcess going;
    startLong(going, S("going.csv"), left);
    // Its own table made, the killed run's dropped before it.
    const QStringList now = tables();
    ASSERT_EQ(now.size(), 1) << now.join(S(", ")).toStdString();
    EXPECT_NE(now.first(), left.first());
    const TResult beside = Run(Replace(Args(S("select count(*) as c from n"), dir.filePath(S("beside.csv"))),
                                       S("/logfilename=") + dir.filePath(S("beside.log"))) << S("/usetemptable"));
    EXPECT_EQ(beside.status, 0) << beside.output.toStdString();
    EXPECT_EQ(testenv::ReadFile(dir.filePath(S("beside.csv"))), QByteArray("DBNUM,DBNAME,C\r\n\"1\",\"fb\",600\r\n"));
    EXPECT_EQ(tables(), now);
    ASSERT_EQ(going.state(), QProcess::Running) << "the run beside ended first";
    ::kill(pid_t(going.processId()), SIGTERM);
    ASSERT_TRUE(going.waitForFinished(60000));
    EXPECT_EQ(going.exitCode(), 1);
    EXPECT_TRUE(Log().contains(S("The run was stopped by SIGTERM."))) << Log().toStdString();
    // The Firebird client library ends its connections on SIGTERM itself,
    // so the stopped run may not drop its table: the next run does.
    const TResult after = Run(Replace(Args(S("select count(*) as c from n"), dir.filePath(S("after.csv"))),
                                      S("/logfilename=") + dir.filePath(S("after.log"))) << S("/usetemptable"));
    EXPECT_EQ(after.status, 0) << after.output.toStdString();
    EXPECT_TRUE(tables().isEmpty()) << tables().join(S(", ")).toStdString();
    // The killed run's lock file may stay (its lock went with it); nothing else.
    EXPECT_EQ(Leftovers(), QStringList{S(".killed.csv.lock")});
}

// A command line given with a DISPLAY whose server does not answer runs as
// a batch run.
TEST_F(BatchSafety, AStaleDisplayRunsTheCommandLineInBatchMode)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(S("HOME"), dir.path());
    env.insert(S("XDG_CONFIG_HOME"), dir.filePath(S("config")));
    env.remove(S("QT_QPA_PLATFORM"));
    env.remove(S("WAYLAND_DISPLAY"));
    env.insert(S("DISPLAY"), S(":987"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(testenv::ProgramDir() + S("/sarn"), Args(S("select * from t"), dir.filePath(S("out.csv"))));
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << QString::fromUtf8(p.readAll()).toStdString();
    EXPECT_EQ(p.exitCode(), 0);
    const QByteArray out = testenv::ReadFile(dir.filePath(S("out.csv")));
    EXPECT_TRUE(out.startsWith("id,label\r\n") && out.contains("\"a\"") && out.contains("\"b\"")) << out.toStdString();
}

}  // namespace
