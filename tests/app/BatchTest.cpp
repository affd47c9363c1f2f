// The program as a process in batch mode over real databases: a path table in
// SQLite listing SQLite databases and the PostgreSQL server, SQL from a file
// with a parameter and a macro from the command line, every output mode.
#include "ADODB.h"
#include "SqlFixtures.h"
#include "TestEnv.h"
#include "kvODBCUtils.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#define EXPECT_QEQ(a, b) EXPECT_EQ(QString(a).toStdString(), QString(b).toStdString())

namespace {

const auto SqliteConn = testenv::SqliteConnection;
const auto Exec = testenv::ExecSQL;

using TResult = testenv::TProgramResult;

TResult RunSarn(const QStringList& arguments, const QString& home)
{
    return testenv::RunProgram(arguments, home);
}

class BatchFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(StartODBC(&error)) << error.toStdString();
    }
    QString MakeDb(const QString& name, int base)
    {
        const QString file = dir.filePath(name + QStringLiteral(".db"));
        Exec(SqliteConn(file), {QStringLiteral("create table items (id integer, label varchar(20), since date)"),
                                QStringLiteral("insert into items values (%1, 'a%1', '2026-01-01')").arg(base),
                                QStringLiteral("insert into items values (%1, 'b%1', '2026-02-01')").arg(base + 1)});
        return file;
    }
    // The path table: (num, name, constr) rows in paths.db.
    QString MakePaths(const QList<QStringList>& rows)
    {
        const QString file = dir.filePath(QStringLiteral("paths.db"));
        QStringList sql{QStringLiteral("create table dbs (num varchar(5), name varchar(30), constr varchar(250))")};
        for (const QStringList& r : rows) {
            QStringList q;
            for (QString v : r) q << QLatin1Char('\'') + v.replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
            sql << QStringLiteral("insert into dbs values (%1)").arg(q.join(QLatin1Char(',')));
        }
        Exec(SqliteConn(file), sql);
        return SqliteConn(file);
    }
    QStringList Common(const QString& pathConn, const QString& sqlFile)
    {
        return {QStringLiteral("/pathdbconstring=") + pathConn, QStringLiteral("/pathdbtable=dbs"),
                QStringLiteral("/pathdbnumfieldname=num"), QStringLiteral("/pathdbnamefieldname=name"),
                QStringLiteral("/pathdbadoconstringfieldname=constr"), QStringLiteral("/sqlfile=") + sqlFile,
                QStringLiteral("/queryparam_MINID=[integer][2]"), QStringLiteral("/querymacro_TBL=[items]"),
                QStringLiteral("/logfilename=") + dir.filePath(QStringLiteral("run.log"))};
    }
    QTemporaryDir dir;
};

TEST_F(BatchFixture, ParametersMacrosAndEveryOutputModeOverSqliteAndPostgres)
{
    SARN_REQUIRE_PG(pg);
    Exec(pg, {QStringLiteral("drop table if exists items"),
              QStringLiteral("create table items (id integer, label varchar(20), since date)"),
              QStringLiteral("insert into items values (40, 'pg', '2026-03-01')")});
    const QString pathConn = MakePaths({{QStringLiteral("1"), QStringLiteral("one"), SqliteConn(MakeDb(QStringLiteral("one"), 1))},
                                        {QStringLiteral("2"), QStringLiteral("two"), SqliteConn(MakeDb(QStringLiteral("two"), 10))},
                                        {QStringLiteral("3"), QStringLiteral("three"), SqliteConn(MakeDb(QStringLiteral("three"), 20))},
                                        {QStringLiteral("4"), QStringLiteral("pg"), pg}});
    const QString sqlFile = dir.filePath(QStringLiteral("q.sql"));
    testenv::WriteFile(sqlFile, "select id, label from <<TBL>>\nwhere id >= :MINID\norder by id\n");

    // One CSV for the run.
    QStringList args = Common(pathConn, sqlFile);
    args << QStringLiteral("/destfilename=") + dir.filePath(QStringLiteral("all.csv"));
    TResult r = RunSarn(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
    EXPECT_QEQ(QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("all.csv")))),
               QStringLiteral("DBNUM,DBNAME,id,label\r\n"
                              "\"1\",\"one\",2,\"b2\"\r\n"
                              "\"2\",\"two\",10,\"a10\"\r\n\"2\",\"two\",11,\"b11\"\r\n"
                              "\"3\",\"three\",20,\"a20\"\r\n\"3\",\"three\",21,\"b21\"\r\n"
                              "\"4\",\"pg\",40,\"pg\"\r\n"));
    EXPECT_TRUE(QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("run.log"))))
                    .contains(QStringLiteral("Databases have been passed: 4")));

    // One TXT file per database.
    args = Common(pathConn, sqlFile);
    args << QStringLiteral("/destfilename=") + dir.filePath(QStringLiteral("per.txt")) << QStringLiteral("/separateoutput");
    r = RunSarn(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
    for (const char* n : {"per1.txt", "per2.txt", "per3.txt", "per4.txt"})
        EXPECT_TRUE(QFile::exists(dir.filePath(QLatin1String(n)))) << n;
    EXPECT_TRUE(QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("per4.txt")))).contains(QStringLiteral("pg")));
    Exec(pg, {QStringLiteral("drop table items")});
}

TEST_F(BatchFixture, AMissingDatabaseGivesStatusOneAndItsErrorInTheLog)
{
    const QString pathConn = MakePaths({{QStringLiteral("1"), QStringLiteral("one"), SqliteConn(MakeDb(QStringLiteral("one"), 1))},
                                        {QStringLiteral("2"), QStringLiteral("gone"),
                                         SqliteConn(dir.filePath(QStringLiteral("no/such/folder/x.db")))}});
    const QString sqlFile = dir.filePath(QStringLiteral("q.sql"));
    testenv::WriteFile(sqlFile, "select id from <<TBL>> where id >= :MINID");
    QStringList args = Common(pathConn, sqlFile);
    args << QStringLiteral("/destformat=csv") << QStringLiteral("/destfilename=") + dir.filePath(QStringLiteral("out"));
    const TResult r = RunSarn(args, dir.path());
    EXPECT_EQ(r.status, 1) << r.output.toStdString();
    const QString log = QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("run.log"))));
    EXPECT_TRUE(log.contains(QStringLiteral("db #2 (gone):\r\n"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Databases have been passed: 1"))) << log.toStdString();
    EXPECT_QEQ(QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("out.csv")))),
               QStringLiteral("DBNUM,DBNAME,id\r\n\"1\",\"one\",2\r\n"));
}

TEST_F(BatchFixture, ARefusedRunSaysWhyInItsLogAndExitsWithTwo)
{
    const QString log = dir.filePath(QStringLiteral("refused.log"));
    testenv::WriteFile(log, "Process has been finished: an old success\r\n");
    const TResult r = RunSarn({QStringLiteral("/pathdbfile=") + dir.filePath(QStringLiteral("nothere.dbf")),
                               QStringLiteral("/sql=select 1"), QStringLiteral("/logfilename=") + log},
                              dir.path());
    EXPECT_EQ(r.status, 2) << r.output.toStdString();
    const QString text = QString::fromUtf8(testenv::ReadFile(log));
    EXPECT_TRUE(text.startsWith(QStringLiteral("The run was refused: "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("File does not exist:"))) << text.toStdString();
}

}  // namespace
