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
//               # comments; "--" a comment only when a blank or control follows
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
    case u'\'': case u'"': case u'`': case u'[': case u'$': case u'-': case u'/': case u'#': case u'{':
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
