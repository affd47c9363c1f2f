// SQL scanner: splits SQL text into tokens without understanding the grammar.
// It tells a statement's first word, lists ":name" parameters and "<<name>>"
// macros, drops comments keeping the rest of the text as it stands, and finds
// or removes a SELECT's trailing ORDER BY. Every token's text is exactly the
// source it covers, so the tokens, each with the blanks before it, give the
// text back. Strings, quoted names and comments follow the lexical rules of a
// dialect (SQLScanner.h), given directly or as a product code (TDBKind);
// ":=" is an assignment for Oracle.
#pragma once

#include "KVTblUtils.h"
#include "SQLScanner.h"
#include "SarnError.h"

#include <QString>
#include <QStringList>
#include <QStringView>

class EParserError : public ESarnError {
public:
    using ESarnError::ESarnError;
};

// Token kinds. Any other kind is the single character itself ('(', ',', ...).
enum : int {
    toEOF = 0,
    toSymbol = 1,    // name: letters, digits, "_", "$"; or a quoted name ([...], `...`)
    toString = 2,    // a literal ('...', E'...', $$...$$, q'[...]') or "..."
    toInteger = 3,   // digits, optionally after "-"; a lone "-" too
    toFloat = 4,     // an integer followed by . + - E e and digits, or a C D S suffix
    toComment = 5,   // -- to the line end, /* */, MySQL #, Informix { }
    toParam = 6,     // :name
    toMacro = 7,     // <<name>>
};

// Scanner over one text. The text is held (implicitly shared), so the caller
// may drop its copy.
class TKVSQLParser {
public:
    explicit TKVSQLParser(const QString& text);

    // Product code whose rules apply; set before the first token. It sets
    // the dialect of that product too.
    TDBKind DBKind() const { return dbKind_; }
    void SetDBKind(TDBKind kind)
    {
        dbKind_ = kind;
        dialect_ = SQLLexDialectOfKind(kind);
    }
    // The lexical dialect; set before the first token.
    TSQLLexDialect Dialect() const { return dialect_; }
    void SetDialect(TSQLLexDialect dialect) { dialect_ = dialect; }

    // Reads the next token and returns its kind (toEOF at the end).
    int NextToken();
    int Token() const { return token_; }
    QString TokenString() const { return TokenView().toString(); }
    QStringView TokenView() const { return QStringView(text_).mid(tokenStart_, end_ - tokenStart_); }
    // The blanks (characters up to code 32) skipped before the current token.
    QString SavedText() const { return SavedView().toString(); }
    QStringView SavedView() const { return QStringView(text_).mid(blankStart_, tokenStart_ - blankStart_); }
    // 0-based offset of the current token in the text.
    qsizetype TokenPos() const { return tokenStart_; }
    // Line of the scan position, 1 at the start; every line feed counts.
    int SourceLine() const { return line_; }
    // The C, D or S suffix letter of a float token, 0 when none.
    char16_t NumberSuffix() const { return suffix_; }

    // Raises EParserError "<message> on line <n>".
    [[noreturn]] void ErrorStr(const QString& message) const;

private:
    void CountLines(qsizetype from, qsizetype to);

    QString text_;
    const QChar* s_ = nullptr;
    qsizetype n_ = 0;
    qsizetype pos_ = 0;
    qsizetype blankStart_ = 0;
    qsizetype tokenStart_ = 0;
    qsizetype end_ = 0;
    int line_ = 1;
    int token_ = toEOF;
    char16_t suffix_ = 0;
    int brackets_ = 0;  // PostgreSQL: depth of [ ], where ":" is a slice
    TDBKind dbKind_ = dbkStandard;
    TSQLLexDialect dialect_ = sldStandard;
};

// End of the parameter token whose ":" stands at `colon` (colon + 1 for a
// lone ":"). The highlighter marks parameters by the same rule.
qsizetype SQLParamEnd(QStringView text, qsizetype colon, TDBKind kind);
qsizetype SQLParamEnd(QStringView text, qsizetype colon, TSQLLexDialect dialect);

// The statement's first token that is neither a comment nor "(", lower-cased.
QString ParseSQLText(const QString& sql, TDBKind kind);
QString ParseSQLText(const QString& sql, TSQLLexDialect dialect);

// Appends the tokens of `sql` to `list`. filter: only tokens of that kind (0:
// all); keepWhitespace: each item starts with the blanks before its token (a
// dropped comment's blanks, or one blank, go to the next token that has none);
// keepComments: comment tokens are listed; unique: a token text the list
// already holds (case-insensitive) is not added again.
void SplitSQLTokens(const QString& sql, TDBKind kind, int filter, QStringList& list,
                    bool keepWhitespace, bool keepComments, bool unique);
void SplitSQLTokens(const QString& sql, TSQLLexDialect dialect, int filter, QStringList& list,
                    bool keepWhitespace, bool keepComments, bool unique);

// The text without its comments (blanks at the very end dropped).
QString JoinSQLTokens(const QString& sql, TDBKind kind);
QString JoinSQLTokens(const QString& sql, TSQLLexDialect dialect);

// The column list of the trailing ORDER BY ("a, b"), or "".
QString GetOrderByClause(const QString& sql, TDBKind kind);

// The text before its last ORDER BY outside brackets; the text unchanged when
// that ORDER BY stands inside brackets.
QString RemoveOrderByClause(const QString& sql, TDBKind kind);
