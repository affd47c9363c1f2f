// The run against real engines, read by each engine's own rules: scripts run
// through the program and through the engine's own client (sqlite3, psql,
// mariadb) execute as many statements and give the same rows; WITH queries
// get DBNUM and DBNAME; names from the path table come back exactly as
// written whatever they hold.
#include "ADODB.h"
#include "DbEngine.h"
#include "RunFixture.h"
#include "HeadlessHost.h"
#include "IPUtils.h"
#include "KVSQLParser.h"
#include "Params.h"
#include "Prompter.h"
#include "RunEngine.h"
#include "Shell.h"
#include "TestEnv.h"
#include "kvODBCUtils.h"
#include "PathModel.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <iterator>
#include <random>

#include <gtest/gtest.h>
#include <sqlite3.h>

#define EXPECT_QEQ(a, b) EXPECT_EQ(QString(a).toStdString(), QString(b).toStdString())

// Failure messages show rows as text.
void PrintTo(const QStringList& row, std::ostream* os) { *os << "[" << row.join(QStringLiteral("|")).toStdString() << "]"; }

namespace {

const auto SqliteConn = testenv::SqliteConnection;
const auto Exec = testenv::ExecSQL;
const auto Lit = testenv::SqlLiteral;

QString ShellQuote(const QString& s)
{
    QString v = s;
    v.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + v + QLatin1Char('\'');
}

// The fields of the rows of a CSV file as the CSV writer writes them.
QList<QStringList> CsvRows(const QString& text)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    bool any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < text.size() && text[i + 1] == u'"') {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
            any = true;
        } else if (c == u',') {
            row << field;
            field.clear();
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            row << field;
            rows << row;
            row.clear();
            field.clear();
            ++i;
        } else {
            field += c;
            any = true;
        }
    }
    if (!field.isEmpty() || !row.isEmpty()) rows << (row << field);
    (void)any;
    return rows;
}

QList<QStringList> TabRows(const QString& text)
{
    QList<QStringList> rows;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) rows << line.split(QLatin1Char('\t'));
    return rows;
}

struct TPathRow {
    QString num, name, constr;
};

class RunDialect : public testenv::TRunFixtureBase {
public:
    void SetUp() override
    {
        TRunFixtureBase::SetUp();
        host.outputName = QStringLiteral("result.csv");
    }

    void MakePaths(const QList<TPathRow>& rows)
    {
        const QString file = dir.filePath(QStringLiteral("paths.db"));
        QStringList sql{QStringLiteral("drop table if exists paths"),
                        QStringLiteral("create table paths (num varchar(10), name varchar(200), constr varchar(250))")};
        for (const TPathRow& r : rows)
            sql << QStringLiteral("insert into paths values (%1, %2, %3)").arg(Lit(r.num), Lit(r.name), Lit(r.constr));
        Exec(SqliteConn(file), sql);
        OpenPathTable(SqliteConn(file), QStringLiteral("paths"));
        info.SetDBNumFieldName(QStringLiteral("num"));
        info.SetDBNameFieldName(QStringLiteral("name"));
        info.SetDBADOConStringFieldName(QStringLiteral("constr"));
    }

    // Runs the script; the rows of the CSV output (header first).
    QList<QStringList> Run(const QString& script, bool dbColumns, QString* summary = nullptr)
    {
        TRunInput in;
        in.SQL = script;
        in.Format = ofCSV;
        in.AddDBNum = dbColumns;
        in.AddDBName = dbColumns;
        TRunEngine engine(host);
        EXPECT_TRUE(engine.RunOnAllDatabases(in));
        if (summary) *summary = engine.Summary();
        EXPECT_FALSE(engine.Summary().contains(QStringLiteral("errors"))) << engine.Summary().toStdString();
        return CsvRows(QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("result.csv")))));
    }

};

// --- the same script through the program and through the engine's client ---

struct TClientRun {
    int statements = -1;
    QList<QStringList> rows;
};

TClientRun Sqlite3Client(const QString& dbFile, const QString& scriptFile)
{
    TClientRun r;
    QString out;
    // The shell runs what it reads by sqlite3_prepare_v2() and the tail it
    // leaves, statement by statement: the same loop counts them.
    r.statements = 0;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((dbFile + QStringLiteral(".count")).toUtf8().constData(), &db), SQLITE_OK);
    const QByteArray all = testenv::ReadFile(scriptFile);
    const char* pos = all.constData();
    const char* end = pos + all.size();
    while (pos < end) {
        sqlite3_stmt* st = nullptr;
        const char* tail = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, pos, int(end - pos), &st, &tail), SQLITE_OK) << sqlite3_errmsg(db);
        if (!tail) break;
        pos = tail;
        if (!st) continue;
        ++r.statements;
        while (sqlite3_step(st) == SQLITE_ROW) {
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    EXPECT_EQ(testenv::RunCommand(QStringLiteral("sqlite3 -batch -noheader -separator '\t' %1 < %2 2>/dev/null")
                                      .arg(ShellQuote(dbFile), ShellQuote(scriptFile)),
                                  &out),
              0)
        << out.toStdString();
    r.rows = TabRows(out);
    return r;
}

QString PsqlCommand()
{
    return QStringLiteral("PGPASSWORD=sarn psql -X -v ON_ERROR_STOP=1 -h 127.0.0.1 -p %1 -U sarn sarn ")
        .arg(qEnvironmentVariable("SARN_PG_PORT"));
}

TClientRun PsqlClient(const QString& scriptFile)
{
    TClientRun r;
    QString out;
    // With \timing on psql says "Time: ..." after every statement it sends.
    EXPECT_EQ(testenv::RunCommand(PsqlCommand() + QStringLiteral("-A -c '\\timing on' -f ") + ShellQuote(scriptFile) +
                                      QStringLiteral(" 2>/dev/null"),
                                  &out),
              0)
        << out.toStdString();
    static const QRegularExpression answer(QStringLiteral("^Time: \\d"), QRegularExpression::MultilineOption);
    r.statements = 0;
    for (auto it = answer.globalMatch(out); it.hasNext(); it.next()) ++r.statements;
    EXPECT_EQ(testenv::RunCommand(PsqlCommand() + QStringLiteral("-A -t -q -F '\t' -f ") + ShellQuote(scriptFile) + QStringLiteral(" 2>/dev/null"), &out), 0)
        << out.toStdString();
    r.rows = TabRows(out);
    return r;
}

QString MariadbCommand()
{
    return QStringLiteral("mariadb --protocol=tcp -h 127.0.0.1 -P %1 -u sarn -psarn sarn ").arg(testenv::MyPort());
}

// `options`: more options of the client (an --init-command the program's
// connection string gives as InitStmt).
TClientRun MariadbClient(const QString& scriptFile, const QString& options = QString())
{
    TClientRun r;
    QString out;
    // -vvv frames every statement it sends between two rules.
    EXPECT_EQ(testenv::RunCommand(MariadbCommand() + options + QStringLiteral(" -vvv < ") + ShellQuote(scriptFile), &out), 0)
        << out.toStdString();
    r.statements = int(out.count(QStringLiteral("--------------\n"))) / 2;
    EXPECT_EQ(testenv::RunCommand(MariadbCommand() + options + QStringLiteral(" --batch --skip-column-names --raw < ") +
                                      ShellQuote(scriptFile) + QStringLiteral(" 2>/dev/null"),
                                  &out),
              0)
        << out.toStdString();
    r.rows = TabRows(out);
    return r;
}

// Compares the program's run of `script` (terminator ";" unless given) with the client's.
void ExpectSameAsClient(RunDialect& t, const QString& script, TSQLLexDialect dialect, const TClientRun& client,
                        int expectedStatements, int expectedRows, const QString& terminator = QStringLiteral(";"),
                        const TSQLSession& session = TSQLSession())
{
    t.host.sqlTerm = terminator;
    const QList<QStringList> csv = t.Run(script, false);
    // The program runs each statement its splitter gives; comment-only pieces are skipped.
    int statements = 0;
    for (const TSQLScriptStatement& s : SplitSQLScript(script, terminator, dialect, session)) {
        QStringList tokens;
        SplitSQLTokens(s.text.trimmed(), dialect, 0, tokens, false, false, false);
        if (!tokens.isEmpty() && !s.clientCommand) ++statements;
    }
    EXPECT_EQ(statements, client.statements);
    EXPECT_EQ(statements, expectedStatements);
    ASSERT_FALSE(csv.isEmpty());
    const QList<QStringList> rows = csv.mid(1);
    EXPECT_EQ(rows.size(), expectedRows);
    EXPECT_EQ(rows, client.rows);
}

// Every statement that returns rows names its one column alike, so that all
// of them go into the one output file.
TEST_F(RunDialect, SqliteScriptRunsAsTheSqlite3ShellRunsIt)
{
    const QString script = QStringLiteral(
        "create table names (n varchar(40));\r\n"
        "insert into names values ('it''s; fine'), ('a^b'), ('line\r\nbreak;');\r\n"
        "-- a comment; holding the terminator\r\n"
        "select n as column1 from names where n not like 'line%' order by n;\r\n"
        "with c as (select 1 as column1 union all select 2) select column1 from c;\r\n"
        ";;\r\n"
        "select \"n\" as column1 from [names] where n like '%;%' and n <> 'line\r\nbreak;';\r\n"
        "/* block ; comment */ select count(*) as column1 from `names`;\r\n"
        "select * from (values (7))\r\n");
    const QString scriptFile = dir.filePath(QStringLiteral("script.sql"));
    testenv::WriteFile(scriptFile, script.toUtf8());
    const TClientRun client = Sqlite3Client(dir.filePath(QStringLiteral("client.db")), scriptFile);
    const QString db = dir.filePath(QStringLiteral("program.db"));
    Exec(SqliteConn(db), {QStringLiteral("create table seed (x integer)")});
    MakePaths({{QStringLiteral("1"), QStringLiteral("one"), SqliteConn(db)}});
    ExpectSameAsClient(*this, script, sldSQLite, client, 7, 7);
}

// The SQLite ODBC driver gives a result set only for the statements whose
// first word it knows; the rows of the others are reported, not lost silently.
TEST_F(RunDialect, RowsTheSqliteDriverHidesAreReported)
{
    const QString db = dir.filePath(QStringLiteral("program.db"));
    Exec(SqliteConn(db), {QStringLiteral("create table names (n varchar(40))")});
    // An option only the driver has keeps the driver.
    MakePaths({{QStringLiteral("1"), QStringLiteral("one"), SqliteConn(db) + QStringLiteral(";SyncPragma=NORMAL")}});
    TRunInput in;
    in.SQL = QStringLiteral(
        "insert into names values ('x') returning n^select n from names^pragma user_version = 3^values ('y')");
    in.Format = ofCSV;
    TRunEngine engine(host);
    engine.RunOnAllDatabases(in);
    const QString summary = engine.Summary();
    EXPECT_EQ(summary.count(QStringLiteral("no result set")), 2) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("so its rows were not exported:\r\ninsert into names values ('x') returning n")))
        << summary.toStdString();
    const QList<QStringList> csv = CsvRows(QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("result.csv")))));
    EXPECT_EQ(csv, (QList<QStringList>{{"n"}, {"x"}}));
}

// Read without the driver, the same file gives the rows of every statement
// that returns any, whatever its first word.
TEST_F(RunDialect, SqliteFilesReadDirectlyExportTheRowsTheDriverHides)
{
    const QString db = dir.filePath(QStringLiteral("program.db"));
    Exec(SqliteConn(db), {QStringLiteral("create table names (n varchar(40))")});
    MakePaths({{QStringLiteral("1"), QStringLiteral("one"), SqliteConn(db)}});
    TRunInput in;
    in.SQL = QStringLiteral(
        "insert into names values ('x') returning n^select n from names^pragma user_version = 3");
    in.Format = ofCSV;
    TRunEngine engine(host);
    engine.RunOnAllDatabases(in);
    const QString summary = engine.Summary();
    EXPECT_FALSE(summary.contains(QStringLiteral("no result set"))) << summary.toStdString();
    const QList<QStringList> csv = CsvRows(QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("result.csv")))));
    EXPECT_EQ(csv, (QList<QStringList>{{"n"}, {"x"}, {"x"}})) << summary.toStdString();
    QString version;
    EXPECT_EQ(testenv::RunCommand(QStringLiteral("sqlite3 -batch %1 'pragma user_version'").arg(db), &version), 0);
    EXPECT_EQ(version.trimmed(), QStringLiteral("3"));
}

TEST_F(RunDialect, PostgresScriptRunsAsPsqlRunsIt)
{
    SARN_REQUIRE_PG(pg);
    const QString script = QStringLiteral(
        "drop table if exists i13_names;\r\n"
        "drop function if exists i13_f(int);\r\n"
        "create table i13_names (n text);\r\n"
        "insert into i13_names values ('a;b'), (E'c\\';d');\r\n"
        "create function i13_f(i int) returns int as $$ begin\r\n"
        "  RETURN i+1; END; $$ language plpgsql;\r\n"
        "DO $body$ begin perform 1; end $body$;\r\n"
        "/* outer /* nested; */ still; */ select i13_f(1)::text as v;\r\n"
        "select $$time is 10:30$$ as v;\r\n"
        "select (array[1,2,3])[1:2]::text as v;\r\n"
        "with recursive r(n) as (select 1 union all select n+1 from r where n < 3) select n::text as v from r;\r\n"
        "insert into i13_names values ('e') returning n as v;\r\n"
        "select n as v from i13_names order by n;\r\n"
        "drop function i13_f(int);\r\n"
        "drop table i13_names;\r\n");
    const QString scriptFile = dir.filePath(QStringLiteral("script.sql"));
    testenv::WriteFile(scriptFile, script.toUtf8());
    const TClientRun client = PsqlClient(scriptFile);
    MakePaths({{QStringLiteral("1"), QStringLiteral("pg"), pg}});
    ExpectSameAsClient(*this, script, sldPostgreSQL, client, 14, 10);
}

TEST_F(RunDialect, MariadbScriptRunsAsTheMariadbClientRunsIt)
{
    SARN_REQUIRE_MY(my);
    const QString script = QStringLiteral(
        "drop table if exists i13_names;\r\n"
        "create table i13_names (n varchar(40));\r\n"
        "insert into i13_names values ('O\\'Brien'), ('it\\'s; fine'), (\"dq\\\";x\");\r\n"
        "# monthly report; by name\r\n"
        "select n as v from i13_names order by n;\r\n"
        "select cast(1--1 as char) as v;\r\n"
        "with c as (select 'x;' as v) select v from c;\r\n"
        "select `n` as v from i13_names where n like '%;%' order by n; -- trailing; comment\r\n"
        "drop table i13_names;\r\n");
    const QString scriptFile = dir.filePath(QStringLiteral("script.sql"));
    testenv::WriteFile(scriptFile, script.toUtf8());
    const TClientRun client = MariadbClient(scriptFile);
    MakePaths({{QStringLiteral("1"), QStringLiteral("my"), my}});
    ExpectSameAsClient(*this, script, sldMySQL, client, 8, 7);
}

// Pieces that hold several statements (the default terminator "^" cuts
// nothing in them) run statement by statement, each result exported as if
// it were a statement of its own, as the engine's own client runs the same
// statements: a SELECT then DML, DML then a SELECT, two SELECTs, a SELECT
// between two DMLs.
const char* const kPieces[] = {
    "select n as v from pieces order by n; insert into pieces values ('b')",
    "insert into pieces values ('c');\nselect n as v from pieces order by n",
    "select n as v from pieces order by n; select 'x' as v",
    "delete from pieces where n = 'a'; select n as v from pieces order by n; update pieces set n = 'z' where n = 'b'",
    "select n as v from pieces order by n",
};

// The program's script (pieces cut by "^") and the client's file (the same
// statements ended by ";").
std::pair<QString, QString> PieceScripts(const QString& setup)
{
    QStringList pieces{setup};
    for (const char* p : kPieces) pieces << QString::fromUtf8(p);
    return {pieces.join(QStringLiteral("^\n")), pieces.join(QStringLiteral(";\n")) + QLatin1Char(';')};
}

TEST_F(RunDialect, SqlitePiecesOfSeveralStatementsRunAsTheSqlite3ShellRunsThem)
{
    const auto [script, clientScript] =
        PieceScripts(QStringLiteral("create table pieces (n varchar(10)); insert into pieces values ('a')"));
    const QString scriptFile = dir.filePath(QStringLiteral("script.sql"));
    testenv::WriteFile(scriptFile, clientScript.toUtf8());
    const TClientRun client = Sqlite3Client(dir.filePath(QStringLiteral("client.db")), scriptFile);
    const QString db = dir.filePath(QStringLiteral("program.db"));
    Exec(SqliteConn(db), {QStringLiteral("create table seed (x integer)")});
    MakePaths({{QStringLiteral("1"), QStringLiteral("one"), SqliteConn(db)}});
    ExpectSameAsClient(*this, script, sldSQLite, client, 12, 12, QStringLiteral("^"));
}

TEST_F(RunDialect, PostgresPiecesOfSeveralStatementsRunAsPsqlRunsThem)
{
    SARN_REQUIRE_PG(pg);
    const auto [script, clientScript] = PieceScripts(QStringLiteral(
        "drop table if exists pieces; create table pieces (n varchar(10)); insert into pieces values ('a')"));
    const QString scriptFile = dir.filePath(QStringLiteral("script.sql"));
    testenv::WriteFile(scriptFile, clientScript.toUtf8());
    const TClientRun client = PsqlClient(scriptFile);
    MakePaths({{QStringLiteral("1"), QStringLiteral("pg"), pg}});
    ExpectSameAsClient(*this, script, sldPostgreSQL, client, 13, 12, QStringLiteral("^"));
    Exec(pg, {QStringLiteral("drop table pieces")});
}

TEST_F(RunDialect, MariadbPiecesOfSeveralStatementsRunAsTheMariadbClientRunsThem)
{
    SARN_REQUIRE_MY(my);
    const auto [script, clientScript] = PieceScripts(QStringLiteral(
        "drop table if exists pieces; create table pieces (n varchar(10)); insert into pieces values ('a')"));
    const QString scriptFile = dir.filePath(QStringLiteral("script.sql"));
    testenv::WriteFile(scriptFile, clientScript.toUtf8());
    const TClientRun client = MariadbClient(scriptFile);
    MakePaths({{QStringLiteral("1"), QStringLiteral("my"), my}});
    ExpectSameAsClient(*this, script, sldMySQL, client, 13, 12, QStringLiteral("^"));
    Exec(my, {QStringLiteral("drop table pieces")});
}

// Scripts of the clients' own constructs, terminator ";": versioned comments,
// DELIMITER blocks holding ";" and "//" in strings, a procedure's body.
TEST_F(RunDialect, MariadbClientConstructsRunAsTheMariadbClientRunsThem)
{
    SARN_REQUIRE_MY(my);
    const QString script = QStringLiteral(
        "drop table if exists z; drop procedure if exists zp;\n"
        "create table z(a int, t varchar(40)); /*!40101 insert into z values (7, 'v;1') */;\n"
        "/*M!100100 insert into z values (8, 'maria') */;\n"
        "/*!99999 insert into z values (9, 'future') */ select count(*) as v from z;\n"
        "DELIMITER //\n"
        "create procedure zp() begin\n"
        "  insert into z values (1, 'a;b'); -- a; comment\n"
        "  insert into z values (2, 'c//d');\n"
        "  /* delete from z; */\n"
        "end//\n"
        "delimiter ;\n"
        "/* DELIMITER //\ncreate procedure zz() begin delete from z; end//\n*/\n"
        "call zp();\n"
        "select concat(a, ':', t) as v from z order by a;\n"
        "drop procedure zp; drop table z;\n");
    const QString scriptFile = dir.filePath(QStringLiteral("script.sql"));
    testenv::WriteFile(scriptFile, script.toUtf8());
    const TClientRun client = MariadbClient(scriptFile);
    MakePaths({{QStringLiteral("1"), QStringLiteral("my"), my}});
    ExpectSameAsClient(*this, script, sldMySQL, client, 11, 5);
}

// The session's sql_mode as the private server gives it to a new session
// (with the client's options), as the program reads it when it connects.
TSQLSession MariadbSession(const QString& options = QString())
{
    TSQLSession session;
    QString out;
    EXPECT_EQ(testenv::RunCommand(MariadbCommand() + options +
                                      QStringLiteral(" --batch --skip-column-names --raw -e "
                                                     "'select @@session.sql_mode, @@global.sql_mode, version()'"),
                                  &out),
              0);
    const QStringList f = out.trimmed().split(QLatin1Char('\t'));
    if (f.size() == 3) {
        session.mySqlMode = f[0];
        session.myGlobalSqlMode = f[1];
        session.myServerVersion = MySQLVersionNumber(f[2]);
    }
    return session;
}

// With NO_BACKSLASH_ESCAPES (or ANSI_QUOTES for "") in the session's
// sql_mode a backslash in a string is an ordinary character, as the mariadb
// client then reads it: set by the script (SET, SET SESSION, @@session, a
// dump's versioned pair kept in a user variable, DEFAULT, in a DELIMITER
// block's body) or the session's own from its start (an init command).
TEST_F(RunDialect, MariadbSqlModeDecidesBackslashesAsTheMariadbClientReadsThem)
{
    SARN_REQUIRE_MY(my);
    struct TCase {
        const char* init;  // the session's init command, if any
        const char* script;
        int statements, rows;
    };
    const TCase cases[] = {
        {nullptr,
         "drop table if exists nb; drop procedure if exists nbp;\n"
         "create table nb (t varchar(40));\n"
         "insert into nb values ('a\\'b;'), (\"c\\\"d;\");\n"
         "set sql_mode = 'NO_BACKSLASH_ESCAPES';\n"
         "insert into nb values ('e\\'), (\"f\\\"), ('g\\\\');\n"
         "select t as v from nb order by t;\n"
         "DELIMITER //\n"
         "create procedure nbp() begin insert into nb values ('p\\'); insert into nb values ('q;'); end//\n"
         "DELIMITER ;\n"
         "call nbp();\n"
         "SET SESSION sql_mode = 'ANSI_QUOTES';\n"
         "select 'h\\'i;' as v;\n"
         "insert into nb values ('j\\\\;');\n"
         "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_BACKSLASH_ESCAPES' */;\n"
         "select concat('k\\', ';') as v;\n"
         "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n"
         "select 'l\\';m' as v;\n"
         "set @@session.sql_mode = concat(@@sql_mode, ',NO_BACKSLASH_ESCAPES'); select 'n\\' as v;\n"
         "set sql_mode = default;\n"
         "select \"o\\\";p\" as v;\n"
         "select t as v from nb order by t;\n"
         "drop procedure nbp; drop table nb;\n",
         23, 18},
        {"SET sql_mode='NO_BACKSLASH_ESCAPES'",
         "select 'a\\' as v; select 'b;' as v;\n"
         "select \"c\\\" as v; -- a\\';\n"
         "set sql_mode = concat(@@sql_mode, ',ANSI_QUOTES'); select 'd\\' as v;\n"
         "set sql_mode = replace(@@sql_mode, 'NO_BACKSLASH_ESCAPES', ''); select 'e\\';f' as v;\n"
         "set global sql_mode = @@global.sql_mode; select 'g\\';h' as v;\n",
         9, 6},
    };
    const QString scriptFile = dir.filePath(QStringLiteral("script.sql"));
    for (const TCase& c : cases) {
        const QString script = QString::fromUtf8(c.script);
        testenv::WriteFile(scriptFile, script.toUtf8());
        const QString options = c.init ? QStringLiteral("--init-command=") + ShellQuote(QString::fromUtf8(c.init)) : QString();
        const TClientRun client = MariadbClient(scriptFile, options);
        const QString constr = c.init ? my + QStringLiteral(";InitStmt={") + QString::fromUtf8(c.init) + QLatin1Char('}') : my;
        MakePaths({{QStringLiteral("1"), QStringLiteral("my"), constr}});
        ExpectSameAsClient(*this, script, sldMySQL, client, c.statements, c.rows, QStringLiteral(";"),
                           MariadbSession(options));
    }
}

// With the program's default terminator the pieces of a session without
// backslash escapes are found by its reading too ('C:\' ends its string).
TEST_F(RunDialect, MariadbSessionWithoutBackslashEscapesAndTheDefaultTerminator)
{
    SARN_REQUIRE_MY(my);
    MakePaths({{QStringLiteral("1"), QStringLiteral("my"), my + QStringLiteral(";InitStmt={SET sql_mode='NO_BACKSLASH_ESCAPES'}")}});
    host.sqlTerm = QStringLiteral("^");
    const QList<QStringList> rows = Run(QStringLiteral("drop table if exists nbt^create table nbt (t varchar(20))^\n"
                                                       "insert into nbt values ('C:\\'), ('^'), ('a;b')^\n"
                                                       "select t as v from nbt order by t^drop table nbt"),
                                        false);
    EXPECT_EQ(rows, (QList<QStringList>{{"v"}, {"a;b"}, {"C:\\"}, {"^"}}));
}

// A SET whose value is not in its text (a subquery) is checked with the
// session after it runs: the summary says the statements after it were cut
// by the reading before it.
TEST_F(RunDialect, SqlModeSetTheTextDoesNotShowIsSaid)
{
    SARN_REQUIRE_MY(my);
    MakePaths({{QStringLiteral("1"), QStringLiteral("my"), my}});
    host.sqlTerm = QStringLiteral(";");
    TRunInput in;
    in.SQL = QStringLiteral("set @m = 'NO_BACKSLASH_ESCAPES';\nset sql_mode = (select @m);\nselect 'a\\' as v;\n");
    in.Format = ofCSV;
    TRunEngine engine(host);
    engine.RunOnAllDatabases(in);
    EXPECT_TRUE(engine.Errors().contains(
        QStringLiteral("After this statement the session's sql_mode is \"NO_BACKSLASH_ESCAPES\", under which a backslash "
                       "is an ordinary character in '...' and \"...\"; the statements after it were cut as if a "
                       "backslash escapes in '...' and \"...\", so they may not be the ones the mariadb client "
                       "sends:\r\nset sql_mode = (select @m)")))
        << engine.Errors().toStdString();
}

// Generated scripts (seeded, repeatable) that change sql_mode among strings
// holding backslashes are cut into the statements the mariadb client sends
// (the parts hold no comment the client would drop). SET
// STATEMENT is left to the table above: after it the client keeps its flags
// until a statement succeeds, and whether one does is not in the text.
TEST_F(RunDialect, GeneratedSqlModeScriptsAreCutAsTheMariadbClientCutsThem)
{
    SARN_REQUIRE_MY(my);
    const char* const parts[] = {
        "select 'a\\'", "select \"b\\\"", "'c\\';d'", "select 'e\\\\'", ";", ";", "\n", " ", "select `f\\`",
        "set sql_mode='NO_BACKSLASH_ESCAPES';", "set sql_mode='';", "set session sql_mode='ANSI_QUOTES';",
        "set sql_mode=concat(@@sql_mode,',NO_BACKSLASH_ESCAPES');", "SET @OLD=@@SQL_MODE;", "SET SQL_MODE=@OLD;",
        "/*!40101 SET SQL_MODE='NO_BACKSLASH_ESCAPES' */;", "set sql_mode=default;", "set sql_mode=1048576;",
        "\nDELIMITER //\n",
        "\nDELIMITER ;\n", "//", "set sql_mode='ANSI';", "set sql_mode='NO_BACKSLASH_ESCAPES,BAD';",
    };
    const TSQLSession session = MariadbSession();
    std::mt19937 random(6202612);
    std::uniform_int_distribution<size_t> pick(0, std::size(parts) - 1);
    const QString scriptFile = dir.filePath(QStringLiteral("generated.sql"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    static const QRegularExpression framed(QStringLiteral("(?:^|\\n)-{14}\\n(.*?)\\n-{14}\\n"),
                                           QRegularExpression::DotMatchesEverythingOption);
    // More rounds by hand: SARN_MARIADB_ROUNDS.
    const int asked = qEnvironmentVariableIntValue("SARN_MARIADB_ROUNDS");
    const int rounds = asked > 0 ? asked : 150;
    for (int round = 0; round < rounds; ++round) {
        QString script;
        const int count = 2 + int(random() % 14);
        for (int i = 0; i < count; ++i) script += QString::fromUtf8(parts[pick(random)]);
        script += QStringLiteral("\nDELIMITER ;\n");
        testenv::WriteFile(scriptFile, script.toUtf8());
        QString out;
        testenv::RunCommand(MariadbCommand() + QStringLiteral("--force -vvv < ") + ShellQuote(scriptFile) +
                                QStringLiteral(" 2>/dev/null"),
                            &out);
        QStringList client;
        for (auto it = framed.globalMatch(out); it.hasNext();) {
            const QString q = it.next().captured(1).remove(blanks);
            if (!q.isEmpty()) client << q;
        }
        QStringList ours;
        for (const TSQLScriptStatement& st : SplitSQLScript(script, QStringLiteral(";"), sldMySQL, session)) {
            const QString q = QString(st.text).remove(blanks);
            if (!q.isEmpty()) ours << q;
        }
        // With a string left open at the end of the file the client sends
        // odd pieces of the last statement (a syntax error either way): the
        // last one is compared by its being there.
        ASSERT_EQ(ours.size(), client.size()) << "round " << round << ":\n" << script.toStdString();
        if (!ours.isEmpty()) {
            ours.removeLast();
            client.removeLast();
        }
        ASSERT_EQ(ours.join(QStringLiteral("\n|")).toStdString(), client.join(QStringLiteral("\n|")).toStdString())
            << "round " << round << ":\n" << script.toStdString();
    }
}

// --- Firebird: isql-fb running the same file ---

QString FirebirdConn(const QString& file)
{
    return QStringLiteral("Driver={") + dbengine::FirebirdDriverName() + QStringLiteral("};Database=") + file +
           QLatin1Char(';');
}

// isql-fb (embedded, as SYSDBA) on a file in an empty database: with SET
// STATS ON it says "Elapsed time" after every statement it sends, failing or
// not (its own commands are not sent); with SET LIST ON it gives each row's
// column V on a line of its own.
TClientRun IsqlClient(const QString& dbFile, const QString& script)
{
    TClientRun r;
    EXPECT_TRUE(testenv::CreateFirebirdDatabase(dbFile, QStringLiteral("UTF8"), QString()));
    QString out;
    const QString connect = QStringLiteral("connect '%1' user 'SYSDBA';\n").arg(dbFile);
    testenv::RunIsql(connect + QStringLiteral("set stats on;\n") + script, &out);
    r.statements = int(out.count(QStringLiteral("Elapsed time=")));
    EXPECT_TRUE(testenv::CreateFirebirdDatabase(dbFile, QStringLiteral("UTF8"), QString()));
    QString errors;
    testenv::RunIsql(connect + QStringLiteral("set list on;\n") + script, &out, &errors);
    EXPECT_TRUE(errors.trimmed().isEmpty()) << errors.toStdString();
    static const QRegularExpression row(QStringLiteral("^V {2,}(.*)$"), QRegularExpression::MultilineOption);
    for (auto it = row.globalMatch(out); it.hasNext();) r.rows << QStringList{it.next().captured(1)};
    return r;
}

// isql's SET TERM changes the terminator (and is not sent); procedure,
// trigger and EXECUTE BLOCK bodies hold ";"; strings and comments hold
// terminators; isql's own settings are not sent.
TEST_F(RunDialect, FirebirdScriptRunsAsIsqlRunsIt)
{
    const QString script = QStringLiteral(
        "create table q (n integer, s varchar(40));\n"
        "create table qlog (s varchar(80));\n"
        "insert into q values (1, 'a;b'); /* c; ^ */ insert into q values (2, 'd^');\n"
        "-- e; f\n"
        "set term ^ ;\n"
        "create procedure addq (n integer, s varchar(40)) as\n"
        "begin\n"
        "  insert into q values (:n, :s);\n"
        "  insert into qlog values ('added; ' || :s);\n"
        "end^\n"
        "create trigger q_bi for q before insert as\n"
        "begin\n"
        "  if (new.s is null) then new.s = 'x;y';\n"
        "end^\n"
        "execute block returns (v varchar(40)) as begin v = 'b1;'; suspend; v = 'b2'; suspend; end^\n"
        "SET TERM ; ^\n"
        "execute procedure addq(3, 'three');\n"
        "insert into q (n) values (4);\n"
        "commit work;\n"
        "SET TERMINATOR !! ;\n"
        "select s as v from q order by n!!\n"
        "set term ;!!\n"
        "/* x */ set term ## ;\n"
        "select s as v from qlog##\n"
        "  SeT   TeRm   ;  ##\n"
        "select count(*) as v from q;\n");
    const TClientRun client = IsqlClient(dir.filePath(QStringLiteral("client.fdb")), script);
    const QString db = dir.filePath(QStringLiteral("program.fdb"));
    ASSERT_TRUE(testenv::CreateFirebirdDatabase(db, QStringLiteral("UTF8"), QString()));
    MakePaths({{QStringLiteral("1"), QStringLiteral("fb"), FirebirdConn(db)}});
    ExpectSameAsClient(*this, script, sldInterBase, client, 13, 8);
}

// A script as isql-fb -x extracts it (a table, a view, a generator, an
// exception, procedures and a trigger, with SET TERM, COMMIT WORK and SET
// AUTODDL), run through the program into an empty database, makes the
// database it was extracted from: isql-fb -x of both are equal.
TEST_F(RunDialect, FirebirdExtractRunsIntoAnEmptyDatabaseAsIsqlMadeIt)
{
    const QString source = dir.filePath(QStringLiteral("source.fdb"));
    ASSERT_TRUE(testenv::CreateFirebirdDatabase(
        source, QStringLiteral("UTF8"),
        QStringLiteral("create table t (n integer not null primary key, s varchar(40) default 'a;b');\n"
                       "create table tlog (msg varchar(80));\n"
                       "create view tv (n, s) as select n, s from t where s <> ';';\n"
                       "create generator tgen;\n"
                       "create exception tbad 'bad; value';\n"
                       "set term ^ ;\n"
                       "create procedure addrow (n integer, s varchar(40)) as\n"
                       "begin\n"
                       "  insert into t values (:n, :s);\n"
                       "  insert into tlog values ('added; ' || :s);\n"
                       "end^\n"
                       "create procedure rows_of returns (n integer) as\n"
                       "begin\n"
                       "  for select n from t into :n do suspend;\n"
                       "end^\n"
                       "create trigger t_bi for t before insert as\n"
                       "begin\n"
                       "  if (new.s is null) then new.s = 'x;y';\n"
                       "  if (new.s = 'bad') then exception tbad;\n"
                       "  new.n = coalesce(new.n, gen_id(tgen, 1));\n"
                       "end^\n"
                       "set term ; ^\n")));
    auto extract = [](const QString& file) {
        QString out;
        EXPECT_EQ(testenv::RunCommand(QStringLiteral("isql-fb -x -ch UTF8 -user SYSDBA %1 2>&1").arg(ShellQuote(file)), &out), 0);
        // The one line that names the file.
        static const QRegularExpression created(QStringLiteral("^/\\* CREATE DATABASE '[^']*'"),
                                                QRegularExpression::MultilineOption);
        return out.replace(created, QStringLiteral("/* CREATE DATABASE ''"));
    };
    const QString script = extract(source);
    ASSERT_TRUE(script.contains(QStringLiteral("SET TERM ^ ;"))) << script.toStdString();
    ASSERT_TRUE(script.contains(QStringLiteral("CREATE TRIGGER T_BI"))) << script.toStdString();
    const QString target = dir.filePath(QStringLiteral("target.fdb"));
    ASSERT_TRUE(testenv::CreateFirebirdDatabase(target, QStringLiteral("UTF8"), QString()));
    MakePaths({{QStringLiteral("1"), QStringLiteral("fb"), FirebirdConn(target)}});
    host.sqlTerm = QStringLiteral(";");
    TRunInput in;
    in.SQL = script;
    in.Format = ofCSV;
    TRunEngine engine(host);
    EXPECT_TRUE(engine.RunOnAllDatabases(in));
    EXPECT_TRUE(engine.Errors().isEmpty()) << engine.Errors().toStdString();
    EXPECT_EQ(extract(target).toStdString(), script.toStdString());
}

// Generated scripts (seeded, repeatable) of inserts whose strings, quoted
// names and comments hold terminators, SET TERM lines, EXECUTE BLOCK bodies
// and isql's own settings, run by isql-fb and by the program each into an
// empty database: the rows inserted are the same, in the same order (a
// statement cut elsewhere fails or inserts other rows).
TEST_F(RunDialect, GeneratedScriptsInsertWhatIsqlInserts)
{
    // Statements, each mostly ended by the terminator then in force, now
    // and then by another one; SET TERM changes it; noise between them.
    const char* const statements[] = {
        "insert into g (s) values ('a;^')", "insert into g (s) values (';')", "insert into \"G\" (s) values ('!!')",
        "execute block as begin insert into g (s) values ('b;'); insert into g (s) values ('c^'); end",
        "insert into g (s) values ('it''s;')", "insert into g (s) select 'r' || count(*) from g",
        "/* ; ^ !! */ insert into g (s) values ('d') -- ;^!!\n", "set list on", "set heading off", "commit",
        "show version", "set term", "insert into g (s) values ('e')",
    };
    const char* const terminators[] = {";", "^", "!!"};
    // (Two ";" after a statement are left out: the server refuses them from
    // isql but not through the library calls the program makes.)
    const char* const noise[] = {"", "", "\n", " ", "/* ; ^ !! */", "-- ;^!!\n", "^", "!!", "'", "*/"};
    const QString table = QStringLiteral("create table g (n integer generated by default as identity, s varchar(40));\n");
    // The rows, and the table emptied for the next round.
    auto rowsOf = [](const QString& file) {
        QString out;
        testenv::RunIsql(QStringLiteral("connect '%1' user 'SYSDBA';\nset list on;\nselect s from g order by n;\n"
                                        "delete from g;\ncommit;\n")
                             .arg(file),
                         &out);
        QStringList rows;
        static const QRegularExpression row(QStringLiteral("^S {2,}(.*)$"), QRegularExpression::MultilineOption);
        for (auto it = row.globalMatch(out); it.hasNext();) rows << it.next().captured(1);
        return rows;
    };
    const QString clientDb = dir.filePath(QStringLiteral("client.fdb"));
    const QString programDb = dir.filePath(QStringLiteral("program.fdb"));
    ASSERT_TRUE(testenv::CreateFirebirdDatabase(clientDb, QStringLiteral("UTF8"), table));
    ASSERT_TRUE(testenv::CreateFirebirdDatabase(programDb, QStringLiteral("UTF8"), table));
    MakePaths({{QStringLiteral("1"), QStringLiteral("fb"), FirebirdConn(programDb)}});
    host.sqlTerm = QStringLiteral(";");
    std::mt19937 random(1312202626);
    auto any = [&](auto& list) { return QString::fromUtf8(list[random() % std::size(list)]); };
    int inserted = 0;
    // More rounds by hand: SARN_ISQL_ROUNDS.
    const int asked = qEnvironmentVariableIntValue("SARN_ISQL_ROUNDS");
    const int rounds = asked > 0 ? asked : 30;
    for (int round = 0; round < rounds; ++round) {
        QString script;
        QString term = QStringLiteral(";");
        const int count = 3 + int(random() % 10);
        for (int i = 0; i < count; ++i) {
            script += any(noise);
            if (random() % 4 == 0) {
                const QString next = any(terminators);
                script += QStringLiteral("set term %1 %2\n").arg(next, random() % 6 ? term : any(terminators));
                term = next;
            } else {
                script += any(statements) + (random() % 6 ? term : any(terminators)) + QLatin1Char('\n');
            }
        }
        // isql does not send a statement its terminator does not end (the
        // program sends a last one without it): each of them ends it.
        script += QStringLiteral("\n^\n!!\n;\n");
        testenv::RunIsql(QStringLiteral("connect '%1' user 'SYSDBA';\n").arg(clientDb) + script);
        TRunInput in;
        in.SQL = script;
        in.Format = ofCSV;
        TRunEngine engine(host);
        engine.RunOnAllDatabases(in);
        const QStringList client = rowsOf(clientDb);
        inserted += int(client.size());
        ASSERT_EQ(rowsOf(programDb).join(QLatin1Char('|')).toStdString(), client.join(QLatin1Char('|')).toStdString())
            << "round " << round << ":\n" << script.toStdString() << "\n" << engine.Summary().toStdString();
    }
    EXPECT_GT(inserted, 30);
}

TEST_F(RunDialect, SqliteTriggersRunAsTheSqlite3ShellRunsThem)
{
    const QString script = QStringLiteral(
        "create table t (x text); create table log (v text);\n"
        "create trigger tr after insert on t begin\n"
        "  insert into log values ('a;b' || new.x); -- end;\n"
        "  insert into log values (case when new.x = 'q' then 'end;' else 'other' end);\n"
        "end;\n"
        "/* create trigger tr2 after insert on t begin delete from log; end; */\n"
        "insert into t values ('q'); /* ; */ insert into t values ('r');\n"
        "select v from log order by rowid;\n");
    const QString scriptFile = dir.filePath(QStringLiteral("script.sql"));
    testenv::WriteFile(scriptFile, script.toUtf8());
    const TClientRun client = Sqlite3Client(dir.filePath(QStringLiteral("client.db")), scriptFile);
    const QString db = dir.filePath(QStringLiteral("program.db"));
    Exec(SqliteConn(db), {QStringLiteral("create table seed (x integer)")});
    MakePaths({{QStringLiteral("1"), QStringLiteral("one"), SqliteConn(db)}});
    ExpectSameAsClient(*this, script, sldSQLite, client, 6, 4);
}

TEST_F(RunDialect, PostgresBodiesRunAsPsqlRunsThem)
{
    SARN_REQUIRE_PG(pg);
    const QString script = QStringLiteral(
        "drop table if exists rb, rb_log cascade; drop function if exists rb_two();\n"
        "create table rb (n text); create table rb_log (n text);\n"
        "create function rb_two() returns setof text language sql begin atomic select 'a;b'; select 'c'; end;\n"
        "create rule rb_rule as on insert to rb where new.n like 'log%' do instead\n"
        "  (insert into rb_log values (new.n); insert into rb_log values (new.n || ';2'));\n"
        "insert into rb values ('log1'), ('plain');\n"
        "set standard_conforming_strings = off;\n"
        "insert into rb values ('it\\'s; \\\\ here');\n"
        "set standard_conforming_strings = on;\n"
        "insert into rb values ('back\\'); insert into rb values ('line1\nline2');\n"
        "select n as v from rb where n not like 'line%' order by n;\n"
        "select n as v from rb_log order by n;\n"
        "select length(n)::text as v from rb where n like 'line1%';\n"
        "select * from rb_two() as v;\n"
        "drop table rb, rb_log cascade; drop function rb_two();\n");
    const QString scriptFile = dir.filePath(QStringLiteral("script.sql"));
    testenv::WriteFile(scriptFile, script.toUtf8());
    const TClientRun client = PsqlClient(scriptFile);
    MakePaths({{QStringLiteral("1"), QStringLiteral("pg"), pg}});
    ExpectSameAsClient(*this, script, sldPostgreSQL, client, 18, 7);
}

// PostgreSQL's own regression scripts are cut into the statements psql
// sends for the same file (as its -L log shows them): the same texts, in
// the same order. psql leaves out leading "--" lines and blank lines and
// sends a lone ";" as an empty query; those are compared without.
QString PsqlStatementText(QString q)
{
    static const QRegularExpression leadingComments(QStringLiteral("^(\\s*--[^\\n]*(\\n|$))+"));
    static const QRegularExpression blankLines(QStringLiteral("\\n[ \\t\\r]*\\n"));
    q = q.trimmed().remove(leadingComments).trimmed();
    while (q.endsWith(QLatin1Char(';'))) q.chop(1);
    q = q.trimmed();
    while (q.contains(blankLines)) q.replace(blankLines, QStringLiteral("\n"));
    return q;
}

TEST_F(RunDialect, RegressionScriptsAreCutAsPsqlCutsThem)
{
    SARN_REQUIRE_PG(pg);
    auto psqlOn = [](const char* db, int stopOnError) {
        return QStringLiteral("PGPASSWORD=sarn psql -X -v ON_ERROR_STOP=%1 -h 127.0.0.1 -p %2 -U sarn %3 ")
            .arg(stopOnError)
            .arg(qEnvironmentVariable("SARN_PG_PORT"), QLatin1String(db));
    };
    for (const char* name : {"create_procedure.sql", "rules.sql", "insert_conflict.sql", "rowtypes.sql"}) {
        const QString file = testenv::SourceDir() + QStringLiteral("/fixtures/pgregress/") + QLatin1String(name);
        const QString log = dir.filePath(QStringLiteral("psql.log"));
        QFile::remove(log);
        QString out;
        ASSERT_EQ(testenv::RunCommand(psqlOn("postgres", 1) +
                                          QStringLiteral("-q -c 'drop database if exists cut_rg' -c 'create database cut_rg'"),
                                      &out),
                  0)
            << out.toStdString();
        testenv::RunCommand(psqlOn("cut_rg", 0) +
                                QStringLiteral("-q -L ") + ShellQuote(log) + QStringLiteral(" -f ") + ShellQuote(file) +
                                QStringLiteral(" >/dev/null 2>&1"));
        const QString logged = QString::fromUtf8(testenv::ReadFile(log));
        static const QRegularExpression query(QStringLiteral("\\*{9} QUERY \\*{10}\\n(.*?)\\n\\*{26}\\n"),
                                              QRegularExpression::DotMatchesEverythingOption);
        QStringList psql;
        for (auto it = query.globalMatch(logged); it.hasNext();) {
            const QString q = PsqlStatementText(it.next().captured(1));
            if (!q.isEmpty()) psql << q;
        }
        QStringList ours;
        const QString script = QString::fromUtf8(testenv::ReadFile(file));
        for (const TSQLScriptStatement& s : SplitSQLScript(script, QStringLiteral(";"), sldPostgreSQL)) {
            const QString q = PsqlStatementText(s.text);
            if (!q.isEmpty() && !JoinSQLTokens(q, sldPostgreSQL).trimmed().isEmpty()) ours << q;
        }
        EXPECT_GT(psql.size(), 30) << name;
        EXPECT_EQ(ours.size(), psql.size()) << name;
        for (qsizetype i = 0; i < std::min(ours.size(), psql.size()); ++i) {
            if (ours[i] != psql[i]) {
                ADD_FAILURE() << name << " statement " << i << ":\n" << ours[i].toStdString() << "\n--- psql:\n"
                              << psql[i].toStdString();
                break;
            }
        }
    }
    QString out;
    testenv::RunCommand(psqlOn("postgres", 1) +
                            QStringLiteral("-q -c 'drop database if exists cut_rg'"),
                        &out);
}

// A database whose sessions have standard_conforming_strings off: psql reads
// 'it\'s; here' as one literal from the start, and so does the program.
TEST_F(RunDialect, PostgresSessionWithBackslashEscapesRunsAsPsqlRunsIt)
{
    SARN_REQUIRE_PG(pg);
    const QString admin = QStringLiteral("PGPASSWORD=sarn psql -X -q -h 127.0.0.1 -p %1 -U sarn postgres ")
                              .arg(qEnvironmentVariable("SARN_PG_PORT"));
    ASSERT_EQ(testenv::RunCommand(admin + QStringLiteral("-c 'drop database if exists scs_off' -c 'create database scs_off' "
                                                         "-c 'alter database scs_off set standard_conforming_strings = off'")),
              0);
    const QString script = QStringLiteral(
        "create table t (n text);\n"
        "insert into t values ('it\\'s; here'), ('x');\n"
        "select n as v from t order by n;\n"
        "set standard_conforming_strings = on; select 'a\\' as v;\n");
    const QString scriptFile = dir.filePath(QStringLiteral("script.sql"));
    testenv::WriteFile(scriptFile, script.toUtf8());
    QString out;
    ASSERT_EQ(testenv::RunCommand(QStringLiteral("PGPASSWORD=sarn psql -X -A -t -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p %1 "
                                                 "-U sarn scs_off -f %2 2>/dev/null")
                                      .arg(qEnvironmentVariable("SARN_PG_PORT"), ShellQuote(scriptFile)),
                                  &out),
              0)
        << out.toStdString();
    EXPECT_EQ(TabRows(out), (QList<QStringList>{{"it's; here"}, {"x"}, {"a\\"}}));
    ASSERT_EQ(testenv::RunCommand(admin + QStringLiteral("-c 'drop database scs_off' -c 'create database scs_off' "
                                                         "-c 'alter database scs_off set standard_conforming_strings = off'")),
              0);
    QString conStr = pg;
    conStr.replace(QStringLiteral("Database=sarn"), QStringLiteral("Database=scs_off"));
    MakePaths({{QStringLiteral("1"), QStringLiteral("pg"), conStr}});
    host.sqlTerm = QStringLiteral(";");
    EXPECT_EQ(Run(script, false).mid(1), TabRows(out));
    testenv::RunCommand(admin + QStringLiteral("-c 'drop database scs_off'"));
}

// Lines of the engines' own clients are not sent as SQL: psql's \restrict
// of pg_dump files is passed over, any other such line is said under its
// database and the statements around it still run.
TEST_F(RunDialect, ClientCommandLinesAreNotSentAsSql)
{
    const QString db = dir.filePath(QStringLiteral("program.db"));
    Exec(SqliteConn(db), {QStringLiteral("create table seed (x integer)")});
    MakePaths({{QStringLiteral("1"), QStringLiteral("one"), SqliteConn(db)}});
    host.sqlTerm = QStringLiteral(";");
    TRunInput in;
    in.SQL = QStringLiteral(".mode csv\n# the shell passes this over; too\nselect 1 as v;\nselect 2 as v;\n");
    in.Format = ofCSV;
    TRunEngine engine(host);
    engine.RunOnAllDatabases(in);
    EXPECT_EQ(engine.Errors(), QStringLiteral("db #1 (one):\r\nThis line is a command of the engine's own client (psql, "
                                              "sqlite3, isql), not SQL, so it was not run:\r\n.mode csv\r\n"))
        << engine.Summary().toStdString();
    EXPECT_EQ(CsvRows(QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("result.csv"))))),
              (QList<QStringList>{{"v"}, {"1"}, {"2"}}));
}

// Generated scripts (seeded, repeatable) of strings, comments, versioned
// comments, DELIMITER lines and terminators are cut into the statements the
// mariadb client sends for the same file (its -vvv output frames each one).
// The client drops comments before sending; both sides are compared
// without comments and blanks.
QString WithoutMysqlComments(const QString& text)
{
    QString out;
    qsizetype from = 0;
    ForEachSQLConstruct(text, sldMySQL, [&](qsizetype a, qsizetype b, TSQLSpanKind k) {
        if (k != skComment) return;
        out += QStringView(text).mid(from, a - from);
        out += QLatin1Char(' ');
        from = b;
    });
    out += QStringView(text).mid(from);
    // The client joins some lines without their line break; blanks do not
    // say where a statement ends.
    out.remove(QRegularExpression(QStringLiteral("\\s+")));
    return out;
}

TEST_F(RunDialect, GeneratedScriptsAreCutAsTheMariadbClientCutsThem)
{
    SARN_REQUIRE_MY(my);
    const char* const parts[] = {
        "select 1", "select 'a;b'", "select \"c;d\"", "select `e;f`", "select 'g\\'h;'", "-- i;j\n", "# k;l\n",
        "/* m;n */", "/*!50000 select 2 */", "/*!50000 ;*/", ";", ";", ";", "\n", " ", "select 4*/* a; b */5",
        "\nDELIMITER //\n", "\nDELIMITER ;\n", "//", "\ndelimiter $$\n", "$$", "select 'x//y$$'",
        "/*M!100000 select 3; */", "select 5 -- \n", ",", "\n  DELIMITER ;\n",
    };
    std::mt19937 random(13122026);
    std::uniform_int_distribution<size_t> pick(0, std::size(parts) - 1);
    const QString scriptFile = dir.filePath(QStringLiteral("generated.sql"));
    static const QRegularExpression framed(QStringLiteral("(?:^|\\n)-{14}\\n(.*?)\\n-{14}\\n"),
                                           QRegularExpression::DotMatchesEverythingOption);
    for (int round = 0; round < 120; ++round) {
        QString script;
        const int count = 2 + int(random() % 12);
        for (int i = 0; i < count; ++i) script += QString::fromUtf8(parts[pick(random)]);
        script += QStringLiteral("\nDELIMITER ;\n");
        testenv::WriteFile(scriptFile, script.toUtf8());
        QString out;
        testenv::RunCommand(MariadbCommand() + QStringLiteral("--force -vvv < ") + ShellQuote(scriptFile) +
                                QStringLiteral(" 2>/dev/null"),
                            &out);
        QStringList client;
        for (auto it = framed.globalMatch(out); it.hasNext();) {
            const QString q = WithoutMysqlComments(it.next().captured(1));
            if (!q.isEmpty()) client << q;
        }
        QStringList ours;
        for (const TSQLScriptStatement& st : SplitSQLScript(script, QStringLiteral(";"), sldMySQL)) {
            const QString q = WithoutMysqlComments(st.text);
            if (!q.isEmpty()) ours << q;
        }
        ASSERT_EQ(ours.join(QStringLiteral("\n|")).toStdString(), client.join(QStringLiteral("\n|")).toStdString())
            << "round " << round << ":\n" << script.toStdString();
    }
}

// Generated scripts (seeded, repeatable) of strings, dollar bodies, nested
// comments, parentheses, BEGIN ATOMIC bodies and changes of
// standard_conforming_strings are cut into the statements psql sends for
// the same file (its -L log), compared without blanks.
TEST_F(RunDialect, GeneratedScriptsAreCutAsPsqlCutsThem)
{
    SARN_REQUIRE_PG(pg);
    const char* const parts[] = {
        "select 1", "select 'a;b'", "select E'c\\';d'", "select $$e;f$$", "select $t$g;$t$", "-- h;i\n",
        "/* j; /* k; */ l; */", "(", ")", "select (1;2)", ";", ";", ";", "\n", " ",
        "create function f() returns int language sql begin atomic select 1; end",
        "create or replace procedure p() language sql begin atomic", "begin", "end", "case", "atomic",
        "set standard_conforming_strings = off;", "set standard_conforming_strings = on;", "select 'm\\';n'",
        "select 'o\\\\'", "reset standard_conforming_strings;", "create rule r as on insert to t do instead (",
        "\\g\n", "\\gset v_\n", "\\echo a;b\n",
    };
    std::mt19937 random(20261213);
    std::uniform_int_distribution<size_t> pick(0, std::size(parts) - 1);
    const QString scriptFile = dir.filePath(QStringLiteral("generated.sql"));
    const QString log = dir.filePath(QStringLiteral("psql.log"));
    static const QRegularExpression query(QStringLiteral("\\*{9} QUERY \\*{10}\\n(.*?)\\n\\*{26}\\n"),
                                          QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (int round = 0; round < 120; ++round) {
        QString script;
        const int count = 2 + int(random() % 12);
        for (int i = 0; i < count; ++i) script += QString::fromUtf8(parts[pick(random)]);
        testenv::WriteFile(scriptFile, script.toUtf8());
        QFile::remove(log);
        testenv::RunCommand(PsqlCommand().replace(QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("ON_ERROR_STOP=0")) +
                            QStringLiteral("-q -L ") + ShellQuote(log) + QStringLiteral(" -f ") + ShellQuote(scriptFile) +
                            QStringLiteral(" >/dev/null 2>&1"));
        QStringList client;
        const QString logged = QString::fromUtf8(testenv::ReadFile(log));
        for (auto it = query.globalMatch(logged); it.hasNext();) {
            const QString q = PsqlStatementText(it.next().captured(1)).remove(blanks);
            if (!q.isEmpty()) client << q;
        }
        QStringList ours;
        for (const TSQLScriptStatement& st : SplitSQLScript(script, QStringLiteral(";"), sldPostgreSQL)) {
            const QString q = PsqlStatementText(st.text).remove(blanks);
            if (!q.isEmpty() && !st.clientCommand) ours << q;
        }
        ASSERT_EQ(ours.join(QStringLiteral("\n|")).toStdString(), client.join(QStringLiteral("\n|")).toStdString())
            << "round " << round << ":\n" << script.toStdString();
    }
}

// The parameter step reads the statement with its comments on every engine:
// a type hint after the parameter presets the dialog with SQLite first, and
// the comment holding a ";" does not reach the engine as a second statement.
TEST_F(RunDialect, ParamTypeHintIsReadWithSqliteFirst)
{
    const QString db = dir.filePath(QStringLiteral("program.db"));
    Exec(SqliteConn(db), {QStringLiteral("create table seed (x integer)")});
    MakePaths({{QStringLiteral("1"), QStringLiteral("one"), SqliteConn(db)}});
    QList<TParamDialogRequest> asked;
    SetParamDialog([&](TParamDialogRequest& request) {
        asked << request;
        request.Value = QStringLiteral("41");
        return int(mrOk);
    });
    const QList<QStringList> csv =
        Run(QStringLiteral("select :n /*paramtype=Integer*/ + 1 as v -- a; b"), false);
    SetParamDialog({});
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].TypeIndex, ParamTypeIndexOfName(QStringLiteral("Integer")));
    EXPECT_EQ(csv, (QList<QStringList>{{"v"}, {"42"}}));
}

TEST_F(RunDialect, WithQueryOverTwoDatabasesExportsDBNumAndDBNameFirst)
{
    QList<TPathRow> rows;
    for (int i = 1; i <= 2; ++i) {
        const QString db = dir.filePath(QStringLiteral("db%1.db").arg(i));
        Exec(SqliteConn(db), {QStringLiteral("create table t (a integer, b varchar(20))"),
                              QStringLiteral("insert into t values (%1, 'row %1')").arg(i)});
        rows.append({QString::number(i), QStringLiteral("base %1").arg(i), SqliteConn(db)});
    }
    MakePaths(rows);
    const QList<QStringList> csv =
        Run(QStringLiteral("with c as (select a, b from t where a in (select a from t)) select a, b from c"), true);
    const QList<QStringList> expected = {{"DBNUM", "DBNAME", "a", "b"}, {"1", "base 1", "1", "row 1"}, {"2", "base 2", "2", "row 2"}};
    EXPECT_EQ(csv, expected);
}

// Names and numbers from the path table go into the statement as literals of
// the engine: each database's rows come back with its name exactly, and
// nothing else, whatever the name holds.
void ExpectHostileNamesComeBack(RunDialect& t, const QString& conStr, const QStringList& names,
                                const QString& script)
{
    QList<TPathRow> rows;
    for (int i = 0; i < names.size(); ++i) rows.append({QStringLiteral("%1\\").arg(i + 1), names[i], conStr});
    t.MakePaths(rows);
    const QList<QStringList> csv = t.Run(script, true);
    ASSERT_EQ(csv.size(), names.size() + 1);
    EXPECT_EQ(csv[0], (QStringList{"DBNUM", "DBNAME", "a"}));
    for (int i = 0; i < names.size(); ++i) {
        EXPECT_EQ(csv[i + 1], (QStringList{QStringLiteral("%1\\").arg(i + 1), names[i], "1"}))
            << names[i].toStdString();
    }
}

TEST_F(RunDialect, HostileNamesAgainstMariadbComeBackExactly)
{
    SARN_REQUIRE_MY(my);
    Exec(my, {QStringLiteral("drop table if exists i13_t"), QStringLiteral("create table i13_t (a int)"),
              QStringLiteral("insert into i13_t values (1)")});
    ExpectHostileNamesComeBack(
        *this, my,
        {QStringLiteral("\\' as DBNAME from t union select 7, user(), concat(user,0x40,host) from mysql.user -- "),
         QStringLiteral("ends in \\"), QStringLiteral("O'Brien \\\\ \" `x` # -- /*"),
         QStringLiteral("two\r\nlines from i13_t")},
        QStringLiteral("select a from i13_t"));
    Exec(my, {QStringLiteral("drop table i13_t")});
}

TEST_F(RunDialect, HostileNamesAgainstPostgresComeBackExactly)
{
    SARN_REQUIRE_PG(pg);
    Exec(pg, {QStringLiteral("drop table if exists i13_t"), QStringLiteral("create table i13_t (a int)"),
              QStringLiteral("insert into i13_t values (1)")});
    ExpectHostileNamesComeBack(
        *this, pg,
        {QStringLiteral("x' as DBNAME from i13_t union select 7, current_user, 'pwned' -- "),
         QStringLiteral("\\' as DBNAME from i13_t union select 7, current_user, version() -- "),
         QStringLiteral("ends in \\"), QStringLiteral("$$ dollar $$ :param \"DBNAME\""),
         QStringLiteral("two\r\nlines from i13_t")},
        QStringLiteral("select a from i13_t"));
    Exec(pg, {QStringLiteral("drop table i13_t")});
}

TEST_F(RunDialect, HostileNamesAgainstSqliteComeBackExactly)
{
    const QString db = dir.filePath(QStringLiteral("t.db"));
    Exec(SqliteConn(db), {QStringLiteral("create table t (a integer)"), QStringLiteral("insert into t values (1)")});
    ExpectHostileNamesComeBack(*this, SqliteConn(db),
                               {QStringLiteral("' || (select sqlite_version()) || '"),
                                QStringLiteral("x' as DBNAME from t union select 7, 'a', 'b' -- "),
                                QStringLiteral("ends in \\"), QStringLiteral("two\r\nlines from t"),
                                QStringLiteral("/* open comment")},
                               QStringLiteral("select a\r\n  from t"));
}

// The number and the name placeholders take the engine's literals too.
TEST_F(RunDialect, PlaceholdersAreLiteralsOfTheEngine)
{
    SARN_REQUIRE_MY(my);
    MakePaths({{QStringLiteral("1"), QStringLiteral("a\\' union select user() -- "), my}});
    const QList<QStringList> csv = Run(QStringLiteral("select :%DBNAME% as n, :%dbnum% as k"), false);
    const QList<QStringList> expected = {{"n", "k"}, {"a\\' union select user() -- ", "1"}};
    EXPECT_EQ(csv, expected);
}

}  // namespace
