// The lexical rules of SQL text per dialect: where strings, quoted names and
// comments begin and end. It is the one place these rules live: the token
// scanner (KVSQLParser), the highlighter, the run's statement splitter and
// the parameter finder all ask it, so they agree on every character. It works
// on plain text and holds no widget.
//
// Each scan is resumable: a state (an int, 0 outside any construct) says
// which construct is still open at the end of a piece of text, so the text
// may be fed whole or line by line (the highlighter) with the same result.
#pragma once

#include "KVTblUtils.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>

// The dialects whose lexical rules differ.
//   Standard    '' doubled; "..." to the next "; [...] names; -- and /* */ comments
//   SQLite      Standard, with "" doubled and `...` names (`` doubled)
//   PostgreSQL  '' doubled; E'...' with backslash escapes; "..." names; $tag$...$tag$
//               bodies; /* */ nested; no [...] names (array subscripts and slices)
//   MySQL       '...' and "..." with backslash escapes and doubling; `...` names;
//               # comments; "--" a comment only when a blank or control follows;
//               in /*!NNNNN ... */ and /*M!NNNNNN ... */ only the two markers
//               are comments, the text between them is code
//   SQLServer   SQL Server and Sybase: [...] names with ]] inside; "" doubled
//   InterBase   InterBase and Firebird: "" doubled
//   Oracle      "" doubled; q'[...]' (also (), {}, <> and any other delimiter)
//   Informix    Standard, with { } comments
enum TSQLLexDialect : int {
    sldStandard,
    sldSQLite,
    sldPostgreSQL,
    sldMySQL,
    sldSQLServer,
    sldInterBase,
    sldOracle,
    sldInformix,
};

enum TSQLSpanKind : std::uint8_t {
    skCode,
    skString,   // a literal: '...', MySQL "...", E'...', q'[...]', $$...$$
    skName,     // a quoted name: [...], `...`, "..." where it names
    skComment,
};

// The open construct a state stands for (its low 4 bits).
enum : int {
    slsNone = 0,
    slsComment = 1,
    slsSingle = 2,
    slsDouble = 3,
    slsBackQuote = 4,
    slsBracket = 5,
    slsDollar = 6,
    slsEscaped = 7,  // E'...' of PostgreSQL
    slsQQuote = 8,   // q'x...x' of Oracle
};

// The dialect for a product code (products without rules of their own get Standard).
TSQLLexDialect SQLLexDialectOfKind(TDBKind kind);
// The dialect of a connection from its driver's description ("PostgreSQL
// Unicode", "SQLite3", "MariaDB Unicode", ...).
TSQLLexDialect SQLLexDialectOfDriver(const QString& driverDescription);

// Word characters as the rules see them: a "$" or a prefix letter (E'..',
// q'..') right after one of these does not open anything.
inline bool IsSQLWordChar(char16_t c)
{
    if (c < 128)
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
               c == u'$';
    return QChar(c).isLetterOrNumber() || QChar(c).isMark() || QChar::isSurrogate(c);
}

// Whether a construct may start with the character in some dialect (a quick
// test before SQLConstructAt).
inline bool MayStartSQLConstruct(char16_t c)
{
    switch (c) {
    case u'\'': case u'"': case u'`': case u'[': case u'$': case u'-': case u'/': case u'#': case u'{': case u'*':
    case u'E': case u'e': case u'Q': case u'q': case u'N': case u'n':
        return true;
    default:
        return false;
    }
}

// When a string, quoted name or comment starts at `pos`: its end (past the
// closing character, or text.size() when still open; then `state` is set to
// resume it), its kind; otherwise -1.
qsizetype SQLConstructAt(QStringView text, qsizetype pos, TSQLLexDialect dialect, int& state, TSQLSpanKind& kind);

// Continues the construct `state` holds from `pos`: its end, with `state` 0
// when it closed, unchanged when it is still open at the end of the text.
qsizetype SQLConstructContinue(QStringView text, qsizetype pos, TSQLLexDialect dialect, int& state,
                               TSQLSpanKind& kind);

// The kind of span an open state stands for.
TSQLSpanKind SQLStateKind(int state, TSQLLexDialect dialect);

// Calls visit(start, end, kind) for every string, quoted name and comment of
// the text, in order; the code between them is not reported.
template <class Visit>
void ForEachSQLConstruct(QStringView text, TSQLLexDialect dialect, Visit&& visit)
{
    const qsizetype n = text.size();
    int state = 0;
    TSQLSpanKind kind;
    for (qsizetype pos = 0; pos < n;) {
        if (!MayStartSQLConstruct(text[pos].unicode())) {
            ++pos;
            continue;
        }
        const qsizetype end = SQLConstructAt(text, pos, dialect, state, kind);
        if (end < 0) {
            ++pos;
            continue;
        }
        visit(pos, end, kind);
        pos = end;
    }
}

// Cuts a script into statements at `terminator` (matched case-sensitively;
// "^" when empty) where it stands outside strings, quoted names and comments.
// A terminator that is a word cuts only as a whole word; with SQLServer (the
// "GO" of its tools) only where it stands alone on its line. Blank pieces
// are dropped; the statements keep their text as it stands.
QStringList SplitSQLStatements(const QString& script, const QString& terminator, TSQLLexDialect dialect);

// One statement of a script as the engine's own client cuts it.
struct TSQLScriptStatement {
    QString text;                // as it stands in the script, without its terminator
    bool clientCommand = false;  // a line for the client itself (psql's "\...", sqlite3's "."), not SQL
    // MySQL: how the statements after this one were read, as MySQLReadingFlags
    // gives it for the sql_mode the splitter took this one to leave.
    int myFlagsAfter = 0;
};

// Whether the dialect's own client cuts a script at ";" by rules of its own
// (sqlite3, psql, mariadb and mysql); the other dialects' pieces are sent as
// they are cut at the terminator.
bool SplitsLikeItsClient(TSQLLexDialect dialect);

// Cuts a script into the statements the engine's own client would send, one
// by one, in order with the client's own lines. The script is first cut at `terminator` as SplitSQLStatements
// does; then, for the dialects of SplitsLikeItsClient, every piece is cut
// further at ";" as their clients cut it:
//   SQLite      a CREATE TRIGGER ends at the ";" after its END (sqlite3_complete);
//               where no statement is pending, a line starting with "." is
//               the shell's own and one starting with "#" is passed over
//   PostgreSQL  no cut inside parentheses or in the BEGIN ... END of CREATE
//               FUNCTION / PROCEDURE; "SET standard_conforming_strings" decides
//               whether a backslash escapes in '...' from the next line on; a
//               "\" outside quotes starts a psql command to the end of its
//               line ("\g" sends the statement pending, others leave it)
//   MySQL       "DELIMITER x" lines (where no statement is pending) change the
//               terminator for what follows and are not returned; versioned
//               comments are code; with ";" as the terminator the BEGIN ... END
//               body of CREATE PROCEDURE / FUNCTION / TRIGGER / EVENT is not
//               cut, so no statement of a body ever runs on its own; outside
//               strings a backslash and the character after it are the
//               client's command ("\g" sends, "\c" drops the statement);
//               the session's sql_mode decides whether a backslash escapes
//               in strings (TSQLSession)
//   InterBase   (Firebird) the whole script as isql reads it: statements end
//               at the terminator, "SET TERM x" changes it and is not
//               returned, isql's own commands (SHOW, SET LIST, ...) are
//               client lines; it starts at the program's terminator, or at
//               isql's ";" when the script holds a SET TERM (written for isql)
// With ";" as the terminator the client's rules cut the whole script. Blank
// pieces are dropped; pieces holding only comments are kept.
// `backslashQuotes`: PostgreSQL's standard_conforming_strings is off when
// the script starts (the session's own setting).
QList<TSQLScriptStatement> SplitSQLScript(const QString& script, const QString& terminator,
                                          TSQLLexDialect dialect, bool backslashQuotes = false);

// What the session a script runs in says, when it connects, about how its
// client reads the script.
struct TSQLSession {
    // PostgreSQL: standard_conforming_strings is off.
    bool pgBackslashQuotes = false;
    // MySQL: the session's sql_mode, and the one "SET sql_mode = DEFAULT"
    // gives (the global one). With NO_BACKSLASH_ESCAPES a backslash in
    // '...' and "..." is an ordinary character, with ANSI_QUOTES (or a mode
    // holding it) in "..."; the mariadb client reads the server's flags
    // after every statement, so a "SET [SESSION] sql_mode = ..." of the
    // script counts from the next statement on.
    QString mySqlMode;
    QString myGlobalSqlMode;
    // MySQL: the server's version as NNNNNN (10.11.19 is 101119), which
    // decides whether the server runs a SET in a versioned comment; 0 when
    // unknown (every one runs).
    int myServerVersion = 0;
};
QList<TSQLScriptStatement> SplitSQLScript(const QString& script, const QString& terminator,
                                          TSQLLexDialect dialect, const TSQLSession& session);

// How the mariadb client reads strings under a sql_mode: 1 when a backslash
// is an ordinary character in '...' and "..." (NO_BACKSLASH_ESCAPES), 2 when
// in "..." (ANSI_QUOTES or a mode holding it); both may be set.
int MySQLReadingFlags(const QString& sqlMode);

// The version number of a server's version text ("10.11.19-MariaDB" gives
// 101119, "8.0.36" 80036); 0 when it cannot be read.
int MySQLVersionNumber(const QString& versionText);
