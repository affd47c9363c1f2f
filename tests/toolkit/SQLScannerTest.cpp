// Scripts per dialect and the exact statements they are cut into; the spans
// of strings, quoted names and comments, fed whole and line by line.
#include "SQLScanner.h"
#include "SQLScripts.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <iterator>
#include <random>

#include <string>
#include <vector>

namespace {

std::string Show(const QStringList& list)
{
    std::string s;
    for (const QString& x : list) s += "[" + x.toStdString() + "]";
    return s;
}

class SplitCases : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCases, ExactStatements)
{
    const SplitCase& c = GetParam();
    QStringList expected;
    for (const std::string& s : c.statements) expected << QString::fromStdString(s);
    const QStringList got = SplitSQLStatements(QString::fromUtf8(c.script), QString::fromUtf8(c.terminator), c.dialect);
    EXPECT_EQ(Show(got), Show(expected)) << "dialect " << int(c.dialect) << ": " << c.script;
}

INSTANTIATE_TEST_SUITE_P(Scripts, SplitCases, ::testing::ValuesIn(ScriptTable()));

// The spans of a text fed line by line with the state carried over equal
// those of the whole text: what the highlighter sees is what the run sees.
TEST(SQLScanner, LineByLineEqualsWholeText)
{
    const char* scripts[] = {
        "select 'a\r\nb' /* c\r\n /* d */ e */ x -- f\r\n$t$ g\r\n h $t$ [i\r\nj] `k\r\nl` \"m\r\nn\" E'o\\\r\np'",
        "q'[a\r\nb]' { c\r\n d } # e\r\n'f\\'\r\n'",
    };
    for (const char* raw : scripts) {
        const QString text = QString::fromUtf8(raw);
        for (int d = sldStandard; d <= sldInformix; ++d) {
            const auto dialect = TSQLLexDialect(d);
            std::vector<int> whole(size_t(text.size()), skCode);
            ForEachSQLConstruct(text, dialect, [&](qsizetype a, qsizetype b, TSQLSpanKind k) {
                for (qsizetype i = a; i < b; ++i) whole[size_t(i)] = k;
            });
            std::vector<int> lines(size_t(text.size()), skCode);
            int state = 0;
            qsizetype start = 0;
            while (start < text.size()) {
                qsizetype end = start;
                while (end < text.size() && text[end] != u'\r' && text[end] != u'\n') ++end;
                const QStringView line = QStringView(text).mid(start, end - start);
                // Line breaks inside a construct belong to it.
                const int before = state;
                qsizetype pos = 0;
                while (pos < line.size()) {
                    TSQLSpanKind k;
                    qsizetype e;
                    if (state != 0) {
                        e = SQLConstructContinue(line, pos, dialect, state, k);
                    } else {
                        // The character before a line start is its line break.
                        const QString withBreak = QStringLiteral("\n") + line.toString();
                        e = MayStartSQLConstruct(line[pos].unicode())
                                ? SQLConstructAt(withBreak, pos + 1, dialect, state, k) - 1
                                : -2;
                        if (e < 0) {
                            ++pos;
                            continue;
                        }
                    }
                    for (qsizetype i = pos; i < e; ++i) lines[size_t(start + i)] = k;
                    pos = e;
                }
                (void)before;
                qsizetype next = end;
                if (next < text.size() && text[next] == u'\r') ++next;
                if (next < text.size() && text[next] == u'\n') ++next;
                if (state != 0)
                    for (qsizetype i = end; i < next; ++i) lines[size_t(i)] = SQLStateKind(state, dialect);
                start = next;
            }
            EXPECT_EQ(lines, whole) << "dialect " << d << ": " << raw;
        }
    }
}

// Scripts cut as sqlite3, psql and mariadb cut them: the statements each
// client sends, in order; a client's own line is marked "!".
struct ClientCase {
    TSQLLexDialect dialect;
    const char* terminator;
    const char* script;
    std::vector<std::string> statements;
};

std::string ShowScript(const QList<TSQLScriptStatement>& list)
{
    std::string s;
    for (const TSQLScriptStatement& x : list) s += std::string("[") + (x.clientCommand ? "!" : "") + x.text.toStdString() + "]";
    return s;
}

const ClientCase kClientCases[] = {
    // SQLite: trigger bodies end at the ";" after their END.
    {sldSQLite, ";",
     "create trigger tr after insert on t begin insert into log values ('a;b'); insert into log values (new.x); end; select 1;",
     {"create trigger tr after insert on t begin insert into log values ('a;b'); insert into log values (new.x); end",
      " select 1"}},
    {sldSQLite, ";",
     "CREATE TEMP TRIGGER x BEFORE DELETE ON t BEGIN SELECT CASE WHEN 1 THEN 2 END; END\n;select 2",
     {"CREATE TEMP TRIGGER x BEFORE DELETE ON t BEGIN SELECT CASE WHEN 1 THEN 2 END; END\n", "select 2"}},
    {sldSQLite, ";", "create table end_(x); select [a;b], \"c;d\", `e;f` from t -- g;h\n;select 2",
     {"create table end_(x)", " select [a;b], \"c;d\", `e;f` from t -- g;h\n", "select 2"}},
    {sldSQLite, "^", "select 1; insert into t values (';')^select 2 ;", {"select 1", " insert into t values (';')", "select 2 "}},
    // An unfinished trigger goes as it is, as the shell sends it at the end.
    {sldSQLite, ";", "create trigger t2 after insert on t begin select 1; select 2;",
     {"create trigger t2 after insert on t begin select 1; select 2;"}},
    // The shell's own lines, only where no statement is pending.
    {sldSQLite, ";", ".mode csv\n# a note; here\nselect 1,\n.5;\n  .x\nselect 2; .y\n-- c\n.headers on",
     {"!.mode csv", "\nselect 1,\n.5", "\n  .x\nselect 2", " .y\n-- c\n.headers on"}},
    {sldSQLite, ";", "select 1;\n-- c\n.headers on\nselect 2", {"select 1", "!.headers on", "\nselect 2"}},
    // PostgreSQL: BEGIN ATOMIC bodies and parentheses stay whole.
    {sldPostgreSQL, ";",
     "create function f() returns int language sql begin atomic select 1; select 2; end; select f();",
     {"create function f() returns int language sql begin atomic select 1; select 2; end", " select f()"}},
    {sldPostgreSQL, ";",
     "CREATE OR REPLACE PROCEDURE p() LANGUAGE sql BEGIN ATOMIC insert into t values (case when true then 1 else 2 "
     "end); select case when 1 = 1 then 1 end; END;call p()",
     {"CREATE OR REPLACE PROCEDURE p() LANGUAGE sql BEGIN ATOMIC insert into t values (case when true then 1 else 2 "
      "end); select case when 1 = 1 then 1 end; END",
      "call p()"}},
    {sldPostgreSQL, ";",
     "create rule r as on insert to t do instead (insert into a values (1); insert into b values (2)); select 1",
     {"create rule r as on insert to t do instead (insert into a values (1); insert into b values (2))", " select 1"}},
    {sldPostgreSQL, ";", "begin; select 1; end; create table begin_(x int);",
     {"begin", " select 1", " end", " create table begin_(x int)"}},
    // psql reads the setting again on each new line.
    {sldPostgreSQL, ";",
     "set standard_conforming_strings = off;\nselect 'it\\'s; here'; SET standard_conforming_strings TO 'on';\nselect 'a\\'; select 2",
     {"set standard_conforming_strings = off", "\nselect 'it\\'s; here'", " SET standard_conforming_strings TO 'on'",
      "\nselect 'a\\'", " select 2"}},
    {sldPostgreSQL, ";", "set standard_conforming_strings = off; select 'b\\'; select 3",
     {"set standard_conforming_strings = off", " select 'b\\'", " select 3"}},
    {sldPostgreSQL, ";", "\\restrict k1\nselect 1;\n  \\unrestrict k1\nselect '\n\\x';",
     {"!\\restrict k1", "\nselect 1", "!\\unrestrict k1", "\nselect '\n\\x'"}},
    // psql's commands anywhere outside quotes: \g sends, others leave the
    // statement pending.
    {sldPostgreSQL, ";", "select 1 \\gset p_\nselect 2\n\\echo x ; y\n, 3 \\g\nselect '\\g' \\gx\nselect 4",
     {"select 1 ", "!\\gset p_", "!\\echo x ; y", "\nselect 2\n\n, 3 ", "\nselect '\\g' ", "\nselect 4"}},
    {sldPostgreSQL, ";", "select 1;\n\\g\nselect 2", {"select 1", "select 1", "\nselect 2"}},
    // The lines after COPY ... FROM STDIN are its data, up to "\." (as
    // pg_dump writes it) or the end of the script; TO STDOUT has none.
    {sldPostgreSQL, ";", "copy t (a, b) from stdin;\n1\tx;y\n2\t'\n\\.\nselect 1;\r\nCOPY t FROM STDOUT; -- c\r\n3\r\n\\.\r\nselect 2",
     {"copy t (a, b) from stdin", "select 1", "\r\nCOPY t FROM STDOUT", "select 2"}},
    {sldPostgreSQL, ";", "copy t from stdin;\n1\tbaz\nselect 1;\ndrop table t;", {"copy t from stdin"}},
    {sldPostgreSQL, ";", "copy t to stdout;\nselect 1; copy (select 'from stdin') to stdout; select 2",
     {"copy t to stdout", "\nselect 1", " copy (select 'from stdin') to stdout", " select 2"}},
    {sldPostgreSQL, "^", "select 1; select (2; 3)^ select $$;$$; select 4", {"select 1", " select (2; 3)", " select $$;$$", " select 4"}},
    // MariaDB / MySQL: versioned comments are code, DELIMITER lines.
    {sldMySQL, ";", "create table z(a int); /*!40101 insert into z values (7) */; select count(*) as v from z;",
     {"create table z(a int)", " /*!40101 insert into z values (7) */", " select count(*) as v from z"}},
    {sldMySQL, ";", "select 1 /*!50000 , 2; */; /*M!100100 select 3 */;select 4 /* a; b */",
     {"select 1 /*!50000 , 2", " */", " /*M!100100 select 3 */", "select 4 /* a; b */"}},
    {sldMySQL, ";",
     "DELIMITER //\ncreate procedure p() begin insert into t values ('a;b'); insert into t values ('c//d'); end//\n"
     "DELIMITER ;\ncall p();",
     {"\ncreate procedure p() begin insert into t values ('a;b'); insert into t values ('c//d'); end", "\ncall p()"}},
    {sldMySQL, ";",
     "delimiter ;;\n/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER tr BEFORE INSERT ON t "
     "FOR EACH ROW BEGIN set new.a = new.a + 1; END */;;\ndelimiter ;\nselect 1;",
     {"\n/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER tr BEFORE INSERT ON t "
      "FOR EACH ROW BEGIN set new.a = new.a + 1; END */",
      "\nselect 1"}},
    {sldMySQL, ";", "delimiter $$\nselect 1$$ select 2 $$\n-- note\ndelimiter ;\nselect 3",
     {"\nselect 1", " select 2 ", "\nselect 3"}},
    {sldMySQL, ";", "select 1,\ndelimiter ;", {"select 1,\ndelimiter "}},
    {sldMySQL, ";", "select 4*/* a; b */5; select 6", {"select 4*/* a; b */5", " select 6"}},
    {sldMySQL, ";", "delimiter //\n/*!50000 select 2 *//*!50000 select 3 */",
     {"\n/*!50000 select 2 *", "*!50000 select 3 */"}},
    // Without DELIMITER a stored program's body is not cut either.
    {sldMySQL, ";",
     "create definer=`a`@`%` procedure p() lbl: begin if 1 then insert into t values (1); end if; case when 1 then "
     "select 1; end case; while 0 do select 2; end while; select case when 1 then 2 end; end lbl; select 2;",
     {"create definer=`a`@`%` procedure p() lbl: begin if 1 then insert into t values (1); end if; case when 1 then "
      "select 1; end case; while 0 do select 2; end while; select case when 1 then 2 end; end lbl",
      " select 2"}},
    {sldMySQL, "^", "create procedure p() begin insert into t values (1); insert into t values (2); end^call p(); select 1",
     {"create procedure p() begin insert into t values (1); insert into t values (2); end", "call p()", " select 1"}},
    {sldMySQL, ";", "create table t (function int, begin int); select 1", {"create table t (function int, begin int)", " select 1"}},
    // Bodies and client commands inside comments are comments.
    {sldMySQL, ";", "/* DELIMITER //\ncreate procedure x() begin select 1; end//\n*/ select 1; # delimiter //\nselect 2;",
     {"/* DELIMITER //\ncreate procedure x() begin select 1; end//\n*/ select 1", " # delimiter //\nselect 2"}},
    {sldSQLite, ";", "/* create trigger t after insert on x begin select 1; */ select 2; -- create trigger\nselect 3",
     {"/* create trigger t after insert on x begin select 1; */ select 2", " -- create trigger\nselect 3"}},
    {sldPostgreSQL, ";", "/* create function f() begin atomic; ( /* nested; */ */ select 1; -- (\nselect 2",
     {"/* create function f() begin atomic; ( /* nested; */ */ select 1", " -- (\nselect 2"}},
    // Firebird as isql reads it, from the program's terminator on: SET TERM
    // changes it (and is not sent), bodies hold ";", isql's own settings
    // are its commands (SET TRANSACTION and SET GENERATOR are SQL).
    {sldInterBase, "^", "select 1 from rdb$database; select 2 from rdb$database",
     {"select 1 from rdb$database; select 2 from rdb$database"}},
    {sldInterBase, ";",
     "set term ^ ;\ncreate procedure p as begin x; y; end^\nSET TERM ; ^\nselect ';^' from rdb$database; /* ; */",
     {"\ncreate procedure p as begin x; y; end", "\nselect ';^' from rdb$database", " /* ; */"}},
    {sldInterBase, "^", "select 1 from t^ select 2 from t; select 3 from t^",
     {"select 1 from t", " select 2 from t; select 3 from t"}},
    // A script of SET TERM lines is isql's, read from isql's ";" whatever
    // the program's terminator.
    {sldInterBase, "^", "select 1 from t; set term ^ ;\nexecute block as begin x; end^\nset term ; ^ select 2 from t;",
     {"select 1 from t", "\nexecute block as begin x; end", " select 2 from t"}},
    {sldInterBase, ";", "SET TERMINATOR !! ;\nexecute block as begin x; end!!\n/* c */ set term ;!! select 1 from t;",
     {"\nexecute block as begin x; end", " select 1 from t"}},
    {sldInterBase, ";", "set sql dialect 3; SHOW TABLES; set transaction; set generator g to 1; set time zone 'UTC'; set list on;",
     {"!set sql dialect 3", "!SHOW TABLES", " set transaction", " set generator g to 1", " set time zone 'UTC'",
      "!set list on"}},
    {sldInterBase, ";", "insert into t values ('it''s; \"x;\"'); -- a; b\ncommit work;",
     {"insert into t values ('it''s; \"x;\"')", " -- a; b\ncommit work"}},
    // Other dialects keep their pieces whole.
    {sldStandard, ";", "select 1; select 2", {"select 1", " select 2"}},
};

TEST(SQLScanner, ScriptsAreCutAsTheirClientsCutThem)
{
    for (const ClientCase& c : kClientCases) {
        std::string expected;
        for (const std::string& st : c.statements) expected += "[" + st + "]";
        const QList<TSQLScriptStatement> got =
            SplitSQLScript(QString::fromUtf8(c.script), QString::fromUtf8(c.terminator), c.dialect);
        EXPECT_EQ(ShowScript(got), expected) << "dialect " << int(c.dialect) << ": " << c.script;
    }
}

// A session whose standard_conforming_strings is off from the start reads
// backslashes in '' as escapes until the script sets it on; RESET goes back
// to the session's own setting.
TEST(SQLScanner, PostgresSessionSettingDecidesBackslashes)
{
    const QString script = QStringLiteral(
        "select 'a\\'; b'; set standard_conforming_strings = on;\nselect 'c\\'; reset standard_conforming_strings;\n"
        "select 'd\\'; e'");
    const QList<TSQLScriptStatement> off = SplitSQLScript(script, QStringLiteral(";"), sldPostgreSQL, true);
    EXPECT_EQ(ShowScript(off), "[select 'a\\'; b'][ set standard_conforming_strings = on][\nselect 'c\\']"
                               "[ reset standard_conforming_strings][\nselect 'd\\'; e']");
    const QList<TSQLScriptStatement> on = SplitSQLScript(script, QStringLiteral(";"), sldPostgreSQL, false);
    EXPECT_EQ(ShowScript(on).substr(0, 13), "[select 'a\\']");
    // With another terminator than ";" the pieces are found by the same reading.
    EXPECT_EQ(ShowScript(SplitSQLScript(QStringLiteral("select 'a\\'^b'^select 2"), QStringLiteral("^"), sldPostgreSQL, true)),
              "[select 'a\\'^b'][select 2]");
    EXPECT_EQ(ShowScript(SplitSQLScript(QStringLiteral("set standard_conforming_strings = off^\nselect 'a\\'^b'^select 2"),
                                        QStringLiteral("^"), sldPostgreSQL, false)),
              "[set standard_conforming_strings = off][\nselect 'a\\'^b'][select 2]");
}

// A MariaDB session's sql_mode decides how backslashes in '' and "" are
// read, from its value when the session starts and through the SETs of the
// script (the statement after the SET is read the new way); a SET the server
// refuses, a SET GLOBAL, a versioned SET too new for the server and SET
// STATEMENT ... FOR leave it as it was.
struct ModeCase {
    const char* mode;  // the session's own sql_mode
    int version;
    const char* script;
    const char* statements;
};

const ModeCase kModeCases[] = {
    {"STRICT_TRANS_TABLES", 101119, "select 'a\\'; b'; select 1", "[select 'a\\'; b'][ select 1]"},
    {"NO_BACKSLASH_ESCAPES", 101119, "select 'a\\'; b'; select 1", "[select 'a\\'][ b'; select 1]"},
    {"STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES", 0, "select \"a\\\"; b\"", "[select \"a\\\"][ b\"]"},
    {"", 0, "set sql_mode='no_backslash_escapes'; select 'a\\'; select 2",
     "[set sql_mode='no_backslash_escapes'][ select 'a\\'][ select 2]"},
    {"", 0, "SET SESSION sql_mode = 'ANSI_QUOTES'; select \"a\\\"; select 'b\\'; c'",
     "[SET SESSION sql_mode = 'ANSI_QUOTES'][ select \"a\\\"][ select 'b\\'; c']"},
    {"", 0, "set @@session.sql_mode = 'ORACLE'; select \"a\\\"; select 2",
     "[set @@session.sql_mode = 'ORACLE'][ select \"a\\\"][ select 2]"},
    {"", 0, "set sql_mode = 1048576; select 'a\\'; select 2", "[set sql_mode = 1048576][ select 'a\\'][ select 2]"},
    {"", 0, "set sql_mode = concat(@@sql_mode, ',NO_BACKSLASH_ESCAPES'); select 'a\\'; select 2",
     "[set sql_mode = concat(@@sql_mode, ',NO_BACKSLASH_ESCAPES')][ select 'a\\'][ select 2]"},
    // mariadb-dump's pair: kept in a user variable, given back at the end.
    {"NO_BACKSLASH_ESCAPES", 101119,
     "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;\nselect 'a\\';b';\n"
     "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\nselect 'c\\';d'",
     "[/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */][\nselect 'a\\';b'][\n"
     "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */][\nselect 'c\\'][d']"},
    {"NO_BACKSLASH_ESCAPES", 0, "set sql_mode = default; select 'a\\';b'", "[set sql_mode = default][ select 'a\\';b']"},
    {"NO_BACKSLASH_ESCAPES", 0, "set sql_mode = replace(@@sql_mode, 'NO_BACKSLASH_ESCAPES', ''); select 'a\\';b'",
     "[set sql_mode = replace(@@sql_mode, 'NO_BACKSLASH_ESCAPES', '')][ select 'a\\';b']"},
    // Left as they were.
    {"", 0, "set sql_mode = 'NO_BACKSLASH_ESCAPES,NO_SUCH_MODE'; select 'a\\';b'",
     "[set sql_mode = 'NO_BACKSLASH_ESCAPES,NO_SUCH_MODE'][ select 'a\\';b']"},
    {"", 0, "set global sql_mode = 'NO_BACKSLASH_ESCAPES'; select 'a\\';b'",
     "[set global sql_mode = 'NO_BACKSLASH_ESCAPES'][ select 'a\\';b']"},
    {"", 101119, "/*!110000 set sql_mode = 'NO_BACKSLASH_ESCAPES' */; select 'a\\';b'",
     "[/*!110000 set sql_mode = 'NO_BACKSLASH_ESCAPES' */][ select 'a\\';b']"},
    // SET STATEMENT: the flags of its answer are its statement's mode; the
    // next answer's are the session's again (outside a string "\'" is one
    // of the client's commands, not a quote).
    {"", 0, "set statement sql_mode = 'NO_BACKSLASH_ESCAPES' for select 1; select 'a\\';b'; select 'c\\';d'",
     "[set statement sql_mode = 'NO_BACKSLASH_ESCAPES' for select 1][ select 'a\\'][b'; select 'c\\'][d']"},
    {"", 0, "-- set sql_mode = 'NO_BACKSLASH_ESCAPES';\nselect 'a\\';b'",
     "[-- set sql_mode = 'NO_BACKSLASH_ESCAPES';\nselect 'a\\';b']"},
    // The SET itself is read by the mode it starts in.
    {"NO_BACKSLASH_ESCAPES", 0, "set sql_mode = 'a\\'; select 'b\\';c'", "[set sql_mode = 'a\\'][ select 'b\\'][c']"},
};

TEST(SQLScanner, MariadbSessionModeDecidesBackslashes)
{
    for (const ModeCase& c : kModeCases) {
        TSQLSession session;
        session.mySqlMode = QString::fromUtf8(c.mode);
        session.myGlobalSqlMode = QStringLiteral("STRICT_TRANS_TABLES");
        session.myServerVersion = c.version;
        const QList<TSQLScriptStatement> got =
            SplitSQLScript(QString::fromUtf8(c.script), QStringLiteral(";"), sldMySQL, session);
        EXPECT_EQ(ShowScript(got), c.statements) << c.script;
    }
    // With another terminator than ";" the pieces are found by the same reading.
    TSQLSession noEscapes;
    noEscapes.mySqlMode = QStringLiteral("NO_BACKSLASH_ESCAPES");
    EXPECT_EQ(ShowScript(SplitSQLScript(QStringLiteral("insert into t values ('C:\\')^select '^' from t"),
                                        QStringLiteral("^"), sldMySQL, noEscapes)),
              "[insert into t values ('C:\\')][select '^' from t]");
    EXPECT_EQ(ShowScript(SplitSQLScript(QStringLiteral("set sql_mode='NO_BACKSLASH_ESCAPES'^select 'a\\'^select 2"),
                                        QStringLiteral("^"), sldMySQL, TSQLSession())),
              "[set sql_mode='NO_BACKSLASH_ESCAPES'][select 'a\\'][select 2]");
    EXPECT_EQ(MySQLVersionNumber(QStringLiteral("10.11.19-MariaDB-0+deb12u1")), 101119);
    EXPECT_EQ(MySQLVersionNumber(QStringLiteral("8.0.36")), 80036);
    EXPECT_EQ(MySQLVersionNumber(QStringLiteral("unknown")), 0);
}

// Versioned comments hold code: a statement made of one is not empty, and
// its first word is the one inside.
TEST(SQLScanner, VersionedCommentsAreCode)
{
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    const QString text = QStringLiteral("/*!40101 SET a = '*/' */ /* x */ /*M!100100 b*/");
    ForEachSQLConstruct(text, sldMySQL, [&](qsizetype a, qsizetype b, TSQLSpanKind k) {
        if (k == skComment) spans.emplace_back(a, b - a);
    });
    const std::vector<std::pair<qsizetype, qsizetype>> expected = {{0, 8}, {22, 2}, {25, 7}, {33, 10}, {45, 2}};
    EXPECT_EQ(spans, expected);
}

// Generated SQLite scripts (seeded, repeatable) cut as sqlite3_complete()
// reads them: every statement with its ";" is complete, and none is
// complete at an earlier ";" of it.
TEST(SQLScanner, SqliteScriptsAreCutWhereSqlite3CompleteSaysSo)
{
    const char* const parts[] = {
        "select 1", "'a;b'", "\"c;d\"", "[e;f]", "`g;h`", "-- i;j\n", "/* k;l */", "create", "temp", "trigger",
        "tr", "after insert on t", "begin", "end", "case when x then 1 end", "insert into t values (1)", ";",
        ";", ";", "explain", "\n", " ", "(", ")", "values(';')", "end;", "begin;",
    };
    std::mt19937 random(20261213);
    std::uniform_int_distribution<size_t> pick(0, std::size(parts) - 1);
    for (int round = 0; round < 3000; ++round) {
        QString script;
        const int count = 1 + int(random() % 14);
        for (int i = 0; i < count; ++i) script += QString::fromUtf8(parts[pick(random)]) + QLatin1Char(' ');
        const QList<TSQLScriptStatement> statements = SplitSQLScript(script, QStringLiteral(";"), sldSQLite);
        for (qsizetype i = 0; i < statements.size(); ++i) {
            const QString& text = statements[i].text;
            const bool last = i + 1 == statements.size();
            // Every statement but a last one left open ends complete.
            if (!last || sqlite3_complete((text + QLatin1Char(';')).toUtf8().constData())) {
                EXPECT_TRUE(sqlite3_complete((text + QLatin1Char(';')).toUtf8().constData()))
                    << script.toStdString() << " | " << text.toStdString();
            }
            for (qsizetype k = text.indexOf(u';'); k >= 0; k = text.indexOf(u';', k + 1))
                EXPECT_FALSE(sqlite3_complete(text.left(k + 1).toUtf8().constData()))
                    << script.toStdString() << " | " << text.toStdString();
        }
    }
}

TEST(SQLScanner, DialectOfDriver)
{
    EXPECT_EQ(SQLLexDialectOfDriver(QStringLiteral("PostgreSQL Unicode")), sldPostgreSQL);
    EXPECT_EQ(SQLLexDialectOfDriver(QStringLiteral("SQLite3")), sldSQLite);
    EXPECT_EQ(SQLLexDialectOfDriver(QStringLiteral("MariaDB Unicode")), sldMySQL);
    EXPECT_EQ(SQLLexDialectOfDriver(QStringLiteral("MySQL ODBC 8.0")), sldMySQL);
    EXPECT_EQ(SQLLexDialectOfDriver(QStringLiteral("FreeTDS")), sldSQLServer);
    EXPECT_EQ(SQLLexDialectOfDriver(QStringLiteral("Firebird")), sldInterBase);
    EXPECT_EQ(SQLLexDialectOfDriver(QStringLiteral("dBase")), sldStandard);
}

}  // namespace
