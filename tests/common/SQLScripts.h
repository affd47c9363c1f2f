// Scripts per dialect and the exact statements each is cut into: the one
// table the scanner, the highlighter and the run's tests all go through.
#pragma once

#include "SQLScanner.h"

#include <string>
#include <vector>

// One script cut by one dialect's rules, with the exact pieces the cut must give; each entry is
// self-contained, so a case can be added or dropped without touching the others.
struct SplitCase {
    // Picks the quoting and comment rules. The same text splits differently under each: under
    // sldStandard "$$a;b$$; select `c;d`" is cut at every semicolon into four pieces, while under
    // sldPostgreSQL a dollar body stays whole.
    TSQLLexDialect dialect;
    // The text that ends a statement, either one character or a word such as "GO". The word cuts
    // only when whole, so "GOAL" is not cut. Under sldSQLServer it cuts only when alone on its
    // line apart from spaces, so "select 1 GO" stays in one piece.
    const char* terminator;
    // The raw input, with CR LF line ends kept. A quote, dollar body or comment left open runs to
    // the end, so a terminator after it does not cut; "select $$x;" keeps its semicolon.
    const char* script;
    // The pieces in order, each exactly as it stands in the script: the terminator is removed, but
    // the spaces and line breaks around it are kept. An empty or whitespace-only piece is dropped,
    // so "^^" gives no empty statement and "  ^ \r\n ^" gives none. A piece that holds only a
    // comment is kept.
    std::vector<std::string> statements;
};

// The scanner, highlighter and run tests share this one table, so a changed expectation applies to
// all three.
inline const std::vector<SplitCase>& ScriptTable()
{
    // Built once on the first call, as a function-local static whose initialization C++11 makes
    // thread-safe; later calls return the same vector.
    static const std::vector<SplitCase> table = {

        // Standard rules (and the empty statement, the comment-only piece).
        SplitCase{sldStandard, "^", "select 'a^b'^select 2", {"select 'a^b'", "select 2"}},
        SplitCase{sldStandard, "^", "select 1 ^^ select 2", {"select 1 ", " select 2"}},
        SplitCase{sldStandard, "^", "select 1 /* ^ */^select 2 -- ^ x\r\n^", {"select 1 /* ^ */", "select 2 -- ^ x\r\n"}},
        SplitCase{sldStandard, "^", "select 'a\r\n^b'\r\n^select \"c^\"", {"select 'a\r\n^b'\r\n", "select \"c^\""}},
        SplitCase{sldStandard, "^", "select 'it''s^'^x", {"select 'it''s^'", "x"}},
        SplitCase{sldStandard, "^", "select [a^b] from t^select [GO]", {"select [a^b] from t", "select [GO]"}},
        SplitCase{sldStandard, "^", "/* only ^ a comment */", {"/* only ^ a comment */"}},
        SplitCase{sldStandard, "^", "select 'open ^ to the end", {"select 'open ^ to the end"}},
        SplitCase{sldStandard, "^", "  ^ \r\n ^", {}},
        SplitCase{sldStandard, "GO", "select 1 GO select GOAL\r\nGO", {"select 1 ", " select GOAL\r\n"}},
        SplitCase{sldStandard, ";", "select $$a;b$$; select `c;d`", {"select $$a", "b$$", " select `c", "d`"}},
        // A nested comment is two comments and code outside PostgreSQL.
        SplitCase{sldStandard, ";", "/* a /* b */ x; */ select 1", {"/* a /* b */ x", " */ select 1"}},
        // SQLite: "" and `` doubled, [] names.
        SplitCase{sldSQLite, "^", "select \"a\"\"^b\"^select `x``^y`^select [c^d]",
                  {"select \"a\"\"^b\"", "select `x``^y`", "select [c^d]"}},
        SplitCase{sldSQLite, ";", "with c as (select 1 as x) select * from c; select ';'",
                  {"with c as (select 1 as x) select * from c", " select ';'"}},
        // MySQL / MariaDB: backslash escapes, # comments, "-- " comments, `` names.
        SplitCase{sldMySQL, "^", "insert into names values ('O\\'Brien')^ select n from names^ select 2",
                  {"insert into names values ('O\\'Brien')", " select n from names", " select 2"}},
        SplitCase{sldMySQL, ";", "insert into t values ('it\\'s; fine');select 1;",
                  {"insert into t values ('it\\'s; fine')", "select 1"}},
        SplitCase{sldMySQL, ";", "# monthly; report\r\nselect 1;select \"a\\\";b\";",
                  {"# monthly; report\r\nselect 1", "select \"a\\\";b\""}},
        SplitCase{sldMySQL, ";", "select 1--1;select 2 -- c;d\r\n;select `a;``b`",
                  {"select 1--1", "select 2 -- c;d\r\n", "select `a;``b`"}},
        SplitCase{sldMySQL, ";", "select 'a\\\\';select 'b''c;'", {"select 'a\\\\'", "select 'b''c;'"}},
        SplitCase{sldMySQL, ";", "select 1 --\r\n;select 2", {"select 1 --\r\n", "select 2"}},
        // PostgreSQL: dollar bodies, nested comments, E'' strings, slices.
        SplitCase{sldPostgreSQL, ";",
                  "create function f(i int) returns int as $$ begin\r\n RETURN i+1; END; $$ language plpgsql;\r\nselect f(1);",
                  {"create function f(i int) returns int as $$ begin\r\n RETURN i+1; END; $$ language plpgsql",
                   "\r\nselect f(1)"}},
        SplitCase{sldPostgreSQL, ";", "DO $body$ begin perform 1; end $body$; select $x$a$$;b$x$",
                  {"DO $body$ begin perform 1; end $body$", " select $x$a$$;b$x$"}},
        SplitCase{sldPostgreSQL, ";", "/* a /* b */ x; */ select 1; select 2", {"/* a /* b */ x; */ select 1", " select 2"}},
        SplitCase{sldPostgreSQL, ";", "select E'a\\'; b', e'\\\\'; select 'c\\'; select 2",
                  {"select E'a\\'; b', e'\\\\'", " select 'c\\'", " select 2"}},
        SplitCase{sldPostgreSQL, ";", "select $1; select a$b$c; select $$x;", {"select $1", " select a$b$c", " select $$x;"}},
        SplitCase{sldPostgreSQL, ";", "select (array[1,2,3])[1:2]; select \"a;\"\"b\"",
                  {"select (array[1,2,3])[1:2]", " select \"a;\"\"b\""}},
        // SQL Server / Sybase: [] with ]] inside, GO alone on its line.
        SplitCase{sldSQLServer, "^", "select [a]]^b] from t^select [a;b]", {"select [a]]^b] from t", "select [a;b]"}},
        SplitCase{sldSQLServer, "GO", "select 1 GO\r\n  GO  \r\nselect 'GO'\r\nGO\r\nselect [GO] -- GO\r\nGO",
                  {"select 1 GO\r\n  ", "  \r\nselect 'GO'\r\n", "\r\nselect [GO] -- GO\r\n"}},
        // Oracle: q-quotes; InterBase: "" names; Informix: { } comments.
        SplitCase{sldOracle, "^", "select q'[it's ^ here]', nq'{^}', Q'!^!' from dual^select 2 from dual",
                  {"select q'[it's ^ here]', nq'{^}', Q'!^!' from dual", "select 2 from dual"}},
        SplitCase{sldInterBase, "^", "select \"a\"\"^\" from t^select 2", {"select \"a\"\"^\" from t", "select 2"}},
        SplitCase{sldInformix, "^", "select 1 { note\r\n ^ } ^ select 2", {"select 1 { note\r\n ^ } ", " select 2"}},
    };
    // The reference stays valid until the program ends, so callers may keep it or iterate it
    // without copying.
    return table;
}
