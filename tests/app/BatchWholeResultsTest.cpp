// The one output file of a run holds whole results only. A statement whose
// rows stop in the middle (a row the engine refuses, a damaged table, a
// connection ended by the server or by its restart) leaves none of its rows
// in the file; what the database's statements before it returned stays, and
// so do the other databases' results; the summary says how many rows were
// read and dropped, and the run exits with 1. Every format, as a process.
#include "ADODB.h"
#include "TestEnv.h"
#include "kvODBCUtils.h"
#include "SqlFixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

QString S(const char* text) { return QString::fromUtf8(text); }

const char* const kFormats[] = {"xls", "htm", "rtf", "dbf", "txt", "csv", "xml"};

using testenv::ExecSQL;

// A SQLite database whose statement `select s from nums` returns `rows`
// rows "<who> row <n>" and, when `failAt` > 0, fails with an integer
// overflow in row `failAt` (read in the table's order); `good` returns two
// rows "<who> good <n>".
// The memo fields a DBF file's header declares.
int MemoFields(const QByteArray& dbf)
{
    int memos = 0;
    for (int at = 32; at + 32 <= dbf.size() && dbf[at] != '\r'; at += 32)
        if (dbf[at + 11] == 'M') ++memos;
    return memos;
}

QString MakeSqlite(const QString& file, const QString& who, int rows, int failAt)
{
    const QString conStr = S("Driver=SQLite3;Database=") + file;
    ExecSQL(conStr,
         {S("create table good (id integer)"), S("insert into good values (1), (2)"),
          S("create table nums (n integer)"),
          S("insert into nums with recursive c(x) as (select 1 union all select x + 1 from c where x < %1) "
            "select x from c")
              .arg(rows),
          S("create view v as select n, case when n = %1 then abs(-9223372036854775808) else '%2 row ' || n end "
            "as s from nums")
              .arg(failAt)
              .arg(who),
          S("create view g as select '%1 good ' || id as s from good").arg(who)});
    return conStr;
}

class WholeResults : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(StartODBC(&error)) << error.toStdString();
        ASSERT_TRUE(dir.isValid());
        log = dir.filePath(S("run.log"));
    }
    // The path table: one row per (name, connection string, folder, driver).
    void MakePaths(const QList<QStringList>& rows)
    {
        const QString paths = dir.filePath(S("paths.db"));
        QFile::remove(paths);
        QStringList statements{
            S("create table dbs (num varchar(5), name varchar(30), constr varchar(250), dir varchar(250), "
              "drv varchar(60))")};
        int n = 0;
        for (const QStringList& r : rows)
            statements << S("insert into dbs values ('%1', '%2', '%3', '%4', '%5')")
                              .arg(++n)
                              .arg(r.value(0), r.value(1), r.value(2), r.value(3));
        ExecSQL(S("Driver=SQLite3;Database=") + paths, statements);
        pathConn = S("Driver=SQLite3;Database=") + paths;
    }
    QStringList Args(const QString& sql, const QString& dest, const char* format) const
    {
        return {S("/pathdbconstring=") + pathConn,
                S("/pathdbtable=dbs"),
                S("/pathdbnumfieldname=num"),
                S("/pathdbnamefieldname=name"),
                S("/pathdbadoconstringfieldname=constr"),
                S("/pathdbdirfieldname=dir"),
                S("/pathdbdriverfieldname=drv"),
                S("/sql=") + sql,
                S("/destfilename=") + dest,
                S("/destformat=") + QLatin1String(format),
                S("/logfilename=") + log};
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
    int Run(const QStringList& arguments) const
    {
        QProcess p;
        Prepare(p);
        p.start(testenv::ProgramDir() + S("/sarn"), arguments);
        p.waitForFinished(300000);
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    QString Log() const { return QString::fromUtf8(testenv::ReadFile(log)); }
    QStringList Leftovers() const
    {
        return QDir(dir.path()).entryList({S("*.part"), S("*.lock")}, QDir::Files | QDir::Hidden | QDir::System);
    }

    QTemporaryDir dir;
    QString log, pathConn;
};

// The rows of a file written in any of the formats, as the texts of the "s"
// column it holds: every format keeps these ASCII texts as they are (dBase
// in its memo file).
int Count(const QByteArray& bytes, const QByteArray& what) { return int(bytes.count(what)); }

QByteArray Texts(const QString& file)
{
    QByteArray bytes = testenv::ReadFile(file);
    if (file.endsWith(QLatin1String(".dbf"))) {
        const QString memo = file.left(file.size() - 4) + QStringLiteral(".dbt");
        if (QFile::exists(memo)) bytes += testenv::ReadFile(memo);
    }
    return bytes;
}

// dBase: the record count of the header matches the records in the file.
void ExpectDbfWhole(const QByteArray& b, int records)
{
    ASSERT_GT(b.size(), 32);
    const auto u32 = [&](int at) { return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 |
                                          quint32(quint8(b[at + 2])) << 16 | quint32(quint8(b[at + 3])) << 24; };
    const int header = quint8(b[8]) | quint8(b[9]) << 8;
    const int length = quint8(b[10]) | quint8(b[11]) << 8;
    EXPECT_EQ(int(u32(4)), records);
    EXPECT_EQ(b.size(), header + qint64(records) * length + 1);
    EXPECT_EQ(b.back(), '\x1a');
}

// What the formats' readers read back from a file of the first case: the
// rows of both databases' first statements and of the second database's
// long one, none of the first's long one (LibreOffice for XLS and dBase,
// unrtf for RTF, xmllint for HTML and XML).
void ExpectReadersAgree(const QString& file, const char* ext)
{
    const QString e = QLatin1String(ext);
    QString text;
    int rc = 0;
    if (e == S("xls") || e == S("dbf")) {
        if (testenv::RunCommand(S("command -v soffice >/dev/null")) != 0) return;
        const QString folder = file + S("-lo");
        rc = testenv::RunCommand(S("soffice --headless --norestore '-env:UserInstallation=file://%1/profile' "
                                   "--convert-to csv --outdir '%1' '%2' >/dev/null 2>&1")
                                     .arg(folder, file));
        const QString csv = folder + S("/") + QFileInfo(file).completeBaseName() + S(".csv");
        text = QString::fromUtf8(testenv::ReadFile(csv));
        QDir(folder).removeRecursively();
    } else if (e == S("rtf")) {
        rc = testenv::RunCommand(S("unrtf --text '%1' 2>/dev/null").arg(file), &text);
    } else if (e == S("htm")) {
        rc = testenv::RunCommand(S("xmllint --html --noout '%1' 2>&1").arg(file), &text);
        EXPECT_EQ(rc, 0) << text.toStdString();
        return;
    } else {
        return;
    }
    ASSERT_EQ(rc, 0) << text.toStdString();
    EXPECT_EQ(int(text.count(S("alpha good "))), 2);
    EXPECT_EQ(int(text.count(S("alpha row "))), 0);
    EXPECT_EQ(int(text.count(S("beta good "))), 2);
    EXPECT_EQ(int(text.count(S("beta row "))), 3000);
}

// A row the engine refuses in the middle of a result, near the start of it,
// in its first block and at its last row: none of the result's rows stay,
// the statement before it keeps its rows, the next database keeps all.
TEST_F(WholeResults, ARowTheEngineRefusesTakesBackItsWholeResultInEveryFormat)
{
    struct TCase {
        int failAt;
        int rows;
    };
    const TCase cases[] = {{5000, 10000}, {2, 10000}, {4097, 4200}, {10000, 10000}};
    for (const TCase& c : cases) {
        const QString one = dir.filePath(S("one%1.db").arg(c.failAt));
        const QString two = dir.filePath(S("two%1.db").arg(c.failAt));
        MakePaths({{S("alpha"), MakeSqlite(one, S("alpha"), c.rows, c.failAt)},
                   {S("beta"), MakeSqlite(two, S("beta"), 3000, 0)}});
        for (const char* ext : kFormats) {
            SCOPED_TRACE(testing::Message() << ext << ", failing row " << c.failAt);
            const QString out = dir.filePath(S("out.") + QLatin1String(ext));
            QFile::remove(out);
            const int status = Run(Args(S("select s from g^\nselect s from v"), out, ext));
            EXPECT_EQ(status, 1) << Log().toStdString();
            const QByteArray bytes = Texts(out);
            EXPECT_EQ(Count(bytes, "alpha good "), 2);
            EXPECT_EQ(Count(bytes, "alpha row "), 0);
            EXPECT_EQ(Count(bytes, "beta good "), 2);
            EXPECT_EQ(Count(bytes, "beta row "), 3000);
            EXPECT_TRUE(bytes.contains("beta row 3000"));
            const QString text = Log();
            EXPECT_TRUE(text.contains(S("integer overflow"))) << text.toStdString();
            EXPECT_TRUE(text.contains(S("The result stopped after %1 row(s) were read; they were dropped, so the "
                                        "output file holds none of this result's rows.")
                                          .arg(c.failAt - 1)))
                << text.toStdString();
            EXPECT_TRUE(text.contains(S("Output file: ") + out)) << text.toStdString();
            if (QLatin1String(ext) == QLatin1String("dbf")) {
                ExpectDbfWhole(testenv::ReadFile(out), 2 + 2 + 3000);
                // Each memo column takes one block a row after the header
                // block: no block of the rows taken back is left.
                const int memos = MemoFields(testenv::ReadFile(out));
                if (memos > 0) {
                    EXPECT_EQ(QFileInfo(dir.filePath(S("out.dbt"))).size(), (1 + memos * (2 + 2 + 3000)) * 512);
                }
            }
            if (QLatin1String(ext) == QLatin1String("xml")) {
                QString lint;
                EXPECT_EQ(testenv::RunCommand(S("xmllint --noout '%1' 2>&1").arg(out), &lint), 0) << lint.toStdString();
            }
            if (c.failAt == 5000) ExpectReadersAgree(out, ext);
            EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(S(", ")).toStdString();
        }
    }
}

// The temporary table gathers whole results only too.
TEST_F(WholeResults, TheTemporaryTableGathersWholeResultsOnly)
{
    MakePaths({{S("alpha"), MakeSqlite(dir.filePath(S("one.db")), S("alpha"), 10000, 5000)},
               {S("beta"), MakeSqlite(dir.filePath(S("two.db")), S("beta"), 3000, 0)}});
    const QString out = dir.filePath(S("temp.csv"));
    const int status = Run(Args(S("select s from g^\nselect s from v"), out, "csv") << S("/usetemptable"));
    EXPECT_EQ(status, 1) << Log().toStdString();
    const QByteArray bytes = testenv::ReadFile(out);
    EXPECT_EQ(Count(bytes, "alpha good "), 2);
    EXPECT_EQ(Count(bytes, "alpha row "), 0);
    EXPECT_EQ(Count(bytes, "beta good "), 2);
    EXPECT_EQ(Count(bytes, "beta row "), 3000);
    EXPECT_TRUE(Log().contains(S("integer overflow"))) << Log().toStdString();
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(S(", ")).toStdString();
}

// One file per database: the database whose rows stop keeps its previous
// file and is said once, as a database's failure, not also as an output
// that could not be written.
TEST_F(WholeResults, OneFilePerDatabaseKeepsThePreviousFileOfTheDatabaseThatStops)
{
    MakePaths({{S("alpha"), MakeSqlite(dir.filePath(S("one.db")), S("alpha"), 10000, 5000)},
               {S("beta"), MakeSqlite(dir.filePath(S("two.db")), S("beta"), 3000, 0)}});
    const QString base = dir.filePath(S("sep.csv"));
    testenv::WriteFile(dir.filePath(S("sep1.csv")), "previous");
    const int status = Run(Args(S("select s from v"), base, "csv") << S("/separateoutput"));
    EXPECT_EQ(status, 1) << Log().toStdString();
    EXPECT_EQ(testenv::ReadFile(dir.filePath(S("sep1.csv"))), QByteArray("previous"));
    EXPECT_EQ(Count(testenv::ReadFile(dir.filePath(S("sep2.csv"))), "beta row "), 3000);
    const QString text = Log();
    EXPECT_TRUE(text.contains(S("integer overflow"))) << text.toStdString();
    EXPECT_FALSE(text.contains(S("could not be opened or written"))) << text.toStdString();
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(S(", ")).toStdString();
}

// A Paradox table cut in half: its chain of blocks is checked before a row
// is read, so the table is refused whole; none of its rows is in the file,
// the other database's rows are, and the run ends with status 1.
TEST_F(WholeResults, ADamagedParadoxTableLeavesNoneOfItsRows)
{
    const QString folder = dir.filePath(S("pdx"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QByteArray csv = "s:C:30\n";
    for (int i = 1; i <= 3000; ++i) csv += "gamma row " + QByteArray::number(i) + "\n";
    testenv::WriteFile(dir.filePath(S("rows.csv")), csv);
    QString out;
    ASSERT_EQ(testenv::RunCommand(S("'%1/tests/pxfixture' csv '%2' '%3/v.db' 2>&1")
                                      .arg(S(SARN_BINARY_DIR), dir.filePath(S("rows.csv")), folder),
                                  &out),
              0)
        << out.toStdString();
    const QString table = folder + S("/v.db");
    QFile f(table);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(f.size() / 2));
    f.close();
    MakePaths({{S("gamma"), QString(), folder, S("Jet: Paradox")},
               {S("beta"), MakeSqlite(dir.filePath(S("two.db")), S("beta"), 1000, 0)}});
    for (const char* ext : kFormats) {
        SCOPED_TRACE(ext);
        const QString dest = dir.filePath(S("out.") + QLatin1String(ext));
        const int status = Run(Args(S("select s from v"), dest, ext));
        EXPECT_EQ(status, 1) << Log().toStdString();
        const QByteArray bytes = Texts(dest);
        EXPECT_EQ(Count(bytes, "gamma row "), 0);
        EXPECT_EQ(Count(bytes, "beta row "), 1000);
        // The cut table is refused before a row of it is read, by the file
        // and the first record it lacks, though the statement names one of
        // its columns.
        const QString text = Log();
        const QRegularExpression said(
            S("\\Q%1\\E: the file ends inside record ([0-9]+) of the 3000 its header counts").arg(QDir::toNativeSeparators(table)));
        const QRegularExpressionMatch m = said.match(text);
        ASSERT_TRUE(m.hasMatch()) << text.toStdString();
        EXPECT_GT(m.captured(1).toInt(), 1);
        EXPECT_LT(m.captured(1).toInt(), 3000);
        EXPECT_FALSE(text.contains(S("no such column"))) << text.toStdString();
        if (QLatin1String(ext) == QLatin1String("dbf")) ExpectDbfWhole(testenv::ReadFile(dest), 1000);
        EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(S(", ")).toStdString();
    }
}

// A private PostgreSQL server of this test alone (it is restarted).
class PgServer {
public:
    bool Start(const QString& scripts)
    {
        scripts_ = scripts;
        QString out;
        if (testenv::RunCommand(S("bash '%1/pg.sh' start 2>&1").arg(scripts), &out) != 0) {
            error = out;
            return false;
        }
        for (const QString& line : out.split(QLatin1Char('\n'))) {
            const QRegularExpression re(S("^export (SARN_PG_[A-Z]+)='(.*)'$"));
            const QRegularExpressionMatch m = re.match(line.trimmed());
            if (!m.hasMatch()) continue;
            if (m.captured(1) == S("SARN_PG_DIR")) folder = m.captured(2);
            if (m.captured(1) == S("SARN_PG_CONNSTR")) conStr = m.captured(2);
        }
        return !folder.isEmpty() && !conStr.isEmpty();
    }
    ~PgServer()
    {
        if (!folder.isEmpty()) testenv::RunCommand(S("bash '%1/pg.sh' stop '%2' >/dev/null 2>&1").arg(scripts_, folder));
    }
    // pg_ctl restart, as the user who runs the server.
    int Restart() const
    {
        return testenv::RunCommand(
            S("b=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1); "
              "if [ \"$(id -u)\" -eq 0 ]; then r='runuser -u postgres --'; else r=; fi; "
              "$r \"$b/pg_ctl\" -D '%1/data' -m fast -w -t 60 restart >/dev/null 2>&1")
                .arg(folder));
    }
    QString folder, conStr, error;

private:
    QString scripts_;
};

// A long PostgreSQL result whose connection ends while its rows are read:
// its backend ended by pg_terminate_backend, and the server restarted.
TEST_F(WholeResults, APostgreSQLConnectionLostMidResultLeavesNoneOfItsRows)
{
    if (!QFile::exists(S("/usr/lib/postgresql"))) {
        if (testenv::PgRequired()) FAIL() << "PostgreSQL is required but not installed";
        GTEST_SKIP() << "PostgreSQL is not installed";
    }
    PgServer pg;
    ASSERT_TRUE(pg.Start(testenv::SourceDir() + S("/../scripts"))) << pg.error.toStdString();
    ExecSQL(pg.conStr, {S("create view g as select 'pg good ' || x as s from generate_series(1, 2) x"),
                     S("create view v as select 'pg row ' || x as s from generate_series(1, 3000000) x")});
    MakePaths({{S("pg"), pg.conStr}, {S("beta"), MakeSqlite(dir.filePath(S("two.db")), S("beta"), 1000, 0)}});
    for (const bool restart : {false, true}) {
        for (const char* ext : {"csv", "dbf", "xls"}) {
            SCOPED_TRACE(testing::Message() << ext << (restart ? ", restart" : ", pg_terminate_backend"));
            const QString name = S("out.") + QLatin1String(ext);
            const QString dest = dir.filePath(name);
            QFile::remove(dest);
            QProcess p;
            Prepare(p);
            p.start(testenv::ProgramDir() + S("/sarn"), Args(S("select s from g^\nselect s from v"), dest, ext));
            ASSERT_TRUE(p.waitForStarted());
            // Once rows of the long result are in the temporary file.
            QElapsedTimer t;
            t.start();
            bool writing = false;
            while (!writing && t.elapsed() < 60000 && p.state() == QProcess::Running) {
                for (const QFileInfo& fi : QDir(dir.path()).entryInfoList({S(".") + name + S(".*.part")},
                                                                           QDir::Files | QDir::Hidden))
                    if (fi.size() > 200000) writing = true;
                QThread::msleep(10);
            }
            ASSERT_TRUE(writing) << QString::fromUtf8(p.readAll()).toStdString();
            if (restart)
                ASSERT_EQ(pg.Restart(), 0);
            else
                // The run's connection: the only other client of this server.
                ExecSQL(pg.conStr, {S("select pg_terminate_backend(pid) from pg_stat_activity where pid <> "
                                   "pg_backend_pid() and backend_type = 'client backend'")});
            ASSERT_TRUE(p.waitForFinished(300000));
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p.exitCode(), 1) << Log().toStdString();
            const QByteArray bytes = Texts(dest);
            EXPECT_EQ(Count(bytes, "pg good "), 2);
            EXPECT_EQ(Count(bytes, "pg row "), 0);
            EXPECT_EQ(Count(bytes, "beta row "), 1000);
            EXPECT_EQ(Count(bytes, "beta good "), 2);
            const QString text = Log();
            const QRegularExpression said(S("The result stopped after ([0-9]+) row\\(s\\) were read; they were dropped"));
            const QRegularExpressionMatch m = said.match(text);
            ASSERT_TRUE(m.hasMatch()) << text.toStdString();
            EXPECT_GT(m.captured(1).toInt(), 1000);
            if (QLatin1String(ext) == QLatin1String("dbf")) ExpectDbfWhole(testenv::ReadFile(dest), 2 + 2 + 1000);
            EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(S(", ")).toStdString();
        }
    }
}

}  // namespace
