// The program as a process under faults: a full disk and a device that
// refuses every byte in all seven formats, runs killed with SIGKILL, stopped
// with SIGTERM and SIGINT in the middle of an export, two runs writing the
// same output, and command-line values that cannot be run. Whatever happens,
// the previous output stays whole, no cut file stands under the output name,
// the exit status and the log say what happened.
#include "ADODB.h"
#include "TestEnv.h"
#include "kvODBCUtils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

struct TResult {
    int status = -1;
    QString output;
};

QString S(const char* text) { return QString::fromUtf8(text); }

const char* const kFormats[] = {"xls", "htm", "rtf", "dbf", "txt", "csv", "xml"};

class BatchFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(StartODBC(&error)) << error.toStdString();
        ASSERT_TRUE(dir.isValid());
        // One SQLite database with a small table and a view of as many rows
        // as asked (made when read, so the database stays small).
        db = dir.filePath(S("one.db"));
        Exec(S("Driver=SQLite3;Database=") + db,
             {S("create table t (id integer, label varchar(20))"), S("insert into t values (1, 'a')"),
              S("insert into t values (2, 'b')"),
              S("create view big as with recursive c(x) as (select 1 union all select x + 1 from c where x < "
                "3000000) select x, 'label ' || x as label from c")});
        const QString paths = dir.filePath(S("paths.db"));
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
        if (program.isEmpty())
            p.start(testenv::ProgramDir() + S("/sarn"), arguments);
        else
            p.start(program, arguments);
        p.waitForFinished(300000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
    }
    QString Log() const { return QString::fromUtf8(testenv::ReadFile(log)); }
    // Files of the folder whose names mark them as unfinished or as locks.
    static QStringList Leftovers(const QString& folder)
    {
        return QDir(folder).entryList({S("*.part"), S("*.lock")}, QDir::Files | QDir::Hidden | QDir::System);
    }
    // Waits until a temporary output of `name` with some bytes in it exists.
    static bool WaitForTempOutput(const QString& folder, const QString& name, QProcess& p)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000 && p.state() == QProcess::Running) {
            const QString mine = S(".%1.%2-*.part").arg(name).arg(p.processId());
            for (const QFileInfo& f : QDir(folder).entryInfoList({mine}, QDir::Files | QDir::Hidden))
                if (f.size() > 100000) return true;
            QThread::msleep(5);
        }
        return false;
    }

    QTemporaryDir dir;
    QString db, pathConn, log;
};

// A device node that answers every write with "no space left" (the kind of
// /dev/full) inside the test's folder, so that nothing of the system's /dev
// is at stake; /dev/full itself where no device can be made.
QString FullDevice(const QString& folder, const QString& name)
{
    const QString path = QDir(folder).filePath(name);
    if (::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, 7)) == 0) return path;
    return QString();
}

bool CanMountSmallFileSystem()
{
    // In a mount namespace of its own: nothing of it is seen outside.
    return testenv::RunCommand(S("unshare -rm sh -c 'mount -t tmpfs -o size=64k tmpfs /mnt' >/dev/null 2>&1")) == 0;
}

TEST_F(BatchFaults, AFullDiskInEveryFormatExitsWithOneAndLeavesThePreviousFileWhole)
{
    const bool mountable = CanMountSmallFileSystem();
    const QString mnt = dir.filePath(S("small"));
    QDir().mkpath(mnt);
    for (const char* ext : kFormats) {
        SCOPED_TRACE(ext);
        const QString name = S("out.") + QLatin1String(ext);
        if (mountable) {
            // A file system of 64 KB, already holding the previous output; the
            // rows of the view need far more.
            const QString script =
                S("mount -t tmpfs -o size=64k tmpfs '%1' && printf previous > '%1/%2' && \"$0\" \"$@\"; s=$?; "
                  "ls -A '%1' > '%3'; cat '%1/%2' > '%4'; exit $s")
                    .arg(mnt, name, dir.filePath(S("listing")), dir.filePath(S("previous")));
            QStringList args{S("-rm"), S("sh"), S("-c"), script, testenv::ProgramDir() + S("/sarn")};
            args << Args(S("select * from big where x <= 20000"), mnt + S("/") + name);
            const TResult r = Run(args, S("unshare"));
            EXPECT_EQ(r.status, 1) << r.output.toStdString();
            EXPECT_EQ(testenv::ReadFile(dir.filePath(S("previous"))).toStdString(), "previous");
            // Nothing but the previous file: no cut output, no temporary file.
            EXPECT_EQ(QString::fromUtf8(testenv::ReadFile(dir.filePath(S("listing")))).trimmed().toStdString(),
                      name.toStdString());
            EXPECT_TRUE(Log().contains(S("The output file could not be written"))) << Log().toStdString();
            EXPECT_TRUE(Log().contains(S("No space left on device"))) << Log().toStdString();
        }
        // A device that takes nothing, under the output name itself.
        const QString device = FullDevice(dir.path(), S("dev.") + QLatin1String(ext));
        const QString target = device.isEmpty() ? S("/dev/full") : device;
        const TResult r = Run(Args(S("select * from t"), target) << S("/destformat=") + QLatin1String(ext));
        EXPECT_EQ(r.status, 1) << r.output.toStdString();
        EXPECT_TRUE(Log().contains(S("No space left on device"))) << Log().toStdString();
        if (!device.isEmpty()) {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(device).constData(), &st), 0);
            EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was replaced by a file";
            QFile::remove(device);
        }
        EXPECT_TRUE(Leftovers(dir.path()).isEmpty()) << Leftovers(dir.path()).join(S(", ")).toStdString();
    }
    if (!mountable) std::fprintf(stderr, "no small file system could be mounted; only the device was used\n");
}

// Killed or stopped in the middle of a long export: the previous output is
// untouched and the log does not claim a finished run.
TEST_F(BatchFaults, ARunKilledOrStoppedMidExportLeavesThePreviousOutputAndSaysSoInTheLog)
{
    struct TCase {
        int signo;
        const char* ext;
        const char* sql;
    };
    const TCase cases[] = {
        {SIGKILL, "csv", "select * from big"},
        {SIGKILL, "dbf", "select x from big"},
        {SIGTERM, "csv", "select * from big"},
        {SIGTERM, "dbf", "select x from big"},
        {SIGINT, "csv", "select * from big"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signo)) + " " + c.ext);
        const QString name = S("out.") + QLatin1String(c.ext);
        const QString out = dir.filePath(name);
        testenv::WriteFile(out, "the previous output");
        testenv::WriteFile(log, "Process has been finished: an old success\r\n");
        QProcess p;
        Prepare(p);
        p.start(testenv::ProgramDir() + S("/sarn"), Args(QLatin1String(c.sql), out));
        ASSERT_TRUE(p.waitForStarted());
        ASSERT_TRUE(WaitForTempOutput(dir.path(), name, p)) << QString::fromUtf8(p.readAll()).toStdString();
        ::kill(pid_t(p.processId()), c.signo);
        ASSERT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(testenv::ReadFile(out).toStdString(), "the previous output");
        const QString text = Log();
        EXPECT_FALSE(text.contains(S("an old success")));
        EXPECT_TRUE(text.startsWith(S("Run started: "))) << text.toStdString();
        if (c.signo == SIGKILL) {
            EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);
            EXPECT_TRUE(text.contains(S("The run has not finished"))) << text.toStdString();
            EXPECT_FALSE(text.contains(S("Process has been finished"))) << text.toStdString();
            // The killed run's temporary file goes with the next run of that name.
            const TResult again = Run(Args(S("select * from t"), out));
            EXPECT_EQ(again.status, 0) << again.output.toStdString();
            EXPECT_EQ(testenv::ReadFile(out).isEmpty(), false);
            testenv::WriteFile(out, "the previous output");
        } else {
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p.exitCode(), 1) << QString::fromUtf8(p.readAll()).toStdString();
            EXPECT_TRUE(text.contains(S(" (Aborted)"))) << text.toStdString();
            EXPECT_TRUE(text.contains(S("The run was stopped by ") + QLatin1String(c.signo == SIGTERM ? "SIGTERM" : "SIGINT")))
                << text.toStdString();
        }
        EXPECT_TRUE(Leftovers(dir.path()).isEmpty()) << Leftovers(dir.path()).join(S(", ")).toStdString();
        QFile::remove(out);
    }
}

TEST_F(BatchFaults, TwoRunsNeverWriteTheSameOutputAtOnce)
{
    const QString out = dir.filePath(S("shared.csv"));
    const QString lock = dir.filePath(S(".shared.csv.lock"));
    QProcess first;
    Prepare(first);
    first.start(testenv::ProgramDir() + S("/sarn"), Args(S("select * from big where x <= 400000"), out));
    ASSERT_TRUE(first.waitForStarted());
    // Held still while it holds the lock, so the second run surely meets it.
    // The lock file exists a moment before it is locked, so the kernel's
    // lock table, not the file, tells when the first run holds it.
    const qint64 firstPid = first.processId();
    auto holdsLock = [firstPid] {
        QFile locks(S("/proc/locks"));
        if (!locks.open(QIODevice::ReadOnly)) return false;
        for (const QByteArray& line : locks.readAll().split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            // "1: FLOCK ADVISORY WRITE <pid> <device>:<inode> 0 EOF"
            if (parts.size() >= 5 && parts[1] == "FLOCK" && parts[4].toLongLong() == firstPid) return true;
        }
        return false;
    };
    QElapsedTimer t;
    t.start();
    while (!holdsLock() && first.state() == QProcess::Running && t.elapsed() < 60000) QThread::usleep(200);
    ASSERT_TRUE(QFile::exists(lock) && holdsLock()) << "the first run never took the lock";
    ::kill(pid_t(first.processId()), SIGSTOP);
    const QString secondLog = dir.filePath(S("second.log"));
    QStringList args = Args(S("select * from t"), out);
    args.last() = S("/logfilename=") + secondLog;
    const TResult second = Run(args);
    ::kill(pid_t(first.processId()), SIGCONT);
    EXPECT_EQ(second.status, 2) << second.output.toStdString();
    EXPECT_TRUE(second.output.contains(S("is being written by another run"))) << second.output.toStdString();
    EXPECT_TRUE(QString::fromUtf8(testenv::ReadFile(secondLog)).contains(S("is being written by another run")));
    ASSERT_TRUE(first.waitForFinished(120000));
    EXPECT_EQ(first.exitCode(), 0) << QString::fromUtf8(first.readAll()).toStdString();
    // The first run's file, whole: the titles and every row, nothing else.
    const QByteArray bytes = testenv::ReadFile(out);
    EXPECT_EQ(bytes.count("\r\n"), 400001);
    EXPECT_TRUE(bytes.startsWith("x,label\r\n1,\"label 1\"\r\n"));
    EXPECT_TRUE(bytes.endsWith("400000,\"label 400000\"\r\n"));
    EXPECT_TRUE(Leftovers(dir.path()).isEmpty()) << Leftovers(dir.path()).join(S(", ")).toStdString();
}

TEST_F(BatchFaults, ValuesThatCannotBeRunAreRefusedWithTheirReason)
{
    QDir().mkpath(dir.filePath(S("folder")));
    const QString fifo = dir.filePath(S("pipe.sql"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString big = dir.filePath(S("big.sql"));
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(257LL * 1024 * 1024));  // sparse: no disk space used
    }
    struct TCase {
        QStringList extra;  // replaces the switch of the same name
        QString reason;
    };
    const TCase cases[] = {
        {{S("/destfilename=") + dir.filePath(S("folder"))}, S("is that of a folder")},
        {{S("/destfilename=") + dir.filePath(S("folder")) + S("/")}, S("is that of a folder")},
        {{S("/destformat=99")}, S("Unknown destination format \"99\"")},
        {{S("/sql=   ")}, S("The SQL given with /sql= is blank.")},
        {{S("/sqlfile=/dev/zero")}, S("is not a regular file")},
        {{S("/sqlfile=") + fifo}, S("is not a regular file")},
        {{S("/sqlfile=") + big}, S("is larger than 256 MB")},
        {{S("/pathdbconstring=File Name=/dev/zero")}, S("is not a regular file")},
        // One rule for the three encoding switches, whichever format is chosen.
        {{S("/dbfcodepage=cp1251")}, S("Unknown DBF code page \"cp1251\" (/dbfcodepage=): use one of the dBase language "
                                       "drivers DBASE DAN CP865, ")},
        {{S("/dbfcodepage=ANSI Cyrillic")}, S("DBASE RUS CP866, ")},
        {{S("/xmlencoding=bogus"), S("/destformat=xml")}, S("Unknown XML encoding \"bogus\" (/xmlencoding=): use UTF-8, ")},
        {{S("/htmlencoding=bogus"), S("/destformat=html")}, S("Unknown HTML encoding \"bogus\" (/htmlencoding=): use UTF-8")},
        // UTF-16 does not keep a page's markup as ASCII bytes.
        {{S("/htmlencoding=UTF-16"), S("/destformat=html")}, S("Unknown HTML encoding \"UTF-16\"")},
        {{S("/xmlencoding=bogus")}, S("(/xmlencoding=)")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.extra.join(S(" ")).toStdString());
        testenv::WriteFile(log, "Process has been finished: an old success\r\n");
        QStringList args = Args(S("select * from t"), dir.filePath(S("out.csv")));
        for (const QString& e : c.extra) {
            const QString name = e.left(e.indexOf(QLatin1Char('=')) + 1);
            bool replaced = false;
            for (QString& a : args)
                if (a.startsWith(name)) {
                    a = e;
                    replaced = true;
                }
            if (!replaced) args << e;
            if (name == S("/sqlfile=")) args.removeIf([](const QString& a) { return a.startsWith(S("/sql=")); });
        }
        const TResult r = Run(args);
        EXPECT_EQ(r.status, 2) << r.output.toStdString();
        EXPECT_TRUE(r.output.contains(c.reason)) << r.output.toStdString();
        const QString text = Log();
        EXPECT_TRUE(text.startsWith(S("The run was refused: "))) << text.toStdString();
        EXPECT_TRUE(text.contains(c.reason)) << text.toStdString();
    }
    EXPECT_FALSE(QFile::exists(dir.filePath(S("folder/.csv"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(S("out.csv"))));
}

TEST_F(BatchFaults, KnownEncodingNamesAreTaken)
{
    // Names of every kind the writers take: any case of a language driver,
    // UTF-8 and UTF-16 for XML, a code page for both.
    const QStringList cases[] = {
        {S("/dbfcodepage=dbase rus cp866")},
        {S("/dbfcodepage=DBASE ENU CP437")},
        {S("/xmlencoding=UTF-16"), S("/destformat=xml")},
        {S("/xmlencoding=windows-1251"), S("/htmlencoding=KOI8-R")},
        {S("/htmlencoding=utf-8"), S("/destformat=html")},
    };
    for (const QStringList& extra : cases) {
        SCOPED_TRACE(extra.join(S(" ")).toStdString());
        QStringList args = Args(S("select * from t"), dir.filePath(S("ok.out")));
        for (const QString& e : extra) {
            const QString name = e.left(e.indexOf(QLatin1Char('=')) + 1);
            args.removeIf([&](const QString& a) { return a.startsWith(name); });
            args << e;
        }
        const TResult r = Run(args);
        EXPECT_NE(r.status, 2) << r.output.toStdString();
    }
}

}  // namespace
