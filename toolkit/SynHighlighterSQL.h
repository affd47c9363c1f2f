// The SQL highlighter: splits one line at a time into tokens with attributes
// ("Comment", "Space", "Reserved word", "String", "Identifier", "Number",
// "Symbol", "Table name"), carrying a range state (inside a block comment, a
// string, a quoted name, a dollar-quoted body) from line to line. It has no
// widget: the editor colours with it. Strings, quoted names and comments
// are found by the lexical rules of the dialect (SQLScanner.h), the same
// rules the run splits and scans statements by, so the screen and the run
// agree: strings show as String, quoted names as Identifier, comments as
// Comment. Besides:
//   :name     parameter (as the SQL scanner ends it: ":p+1" holds ":p"), and
//   <<name>>  macro: Identifier, never a reserved word
// A word is a reserved word when it is in the dialect's list, a table name
// when it is in TableNames (case-insensitive), else an identifier.
#pragma once

#include "SQLScanner.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>

// The SQL dialects, in the order their stored values use.
enum TSQLDialect : int {
    sqlStandard,
    sqlInterbase6,
    sqlMSSQL7,
    sqlMySQL,
    sqlOracle,
    sqlSybase,
    sqlIngres,
    sqlMSSQL2K,
    sqlPostgreSQL,
    sqlSQLite,
};
constexpr int kSQLDialectCount = 10;

// The lexical rules a highlighter dialect colours by.
TSQLLexDialect SQLLexDialectOfHighlighter(TSQLDialect dialect);

// Range state at a line boundary: what the next line starts inside (the
// scanner's state; its low 4 bits name the construct).
enum TSQLRangeState : int {
    rsUnknown = slsNone,
    rsComment = slsComment,       // /* ... not yet closed
    rsString = slsSingle,         // '... not yet closed
    rsDoubleString = slsDouble,   // "... not yet closed
    rsBackQuote = slsBackQuote,   // `... not yet closed
    rsBracket = slsBracket,       // [... not yet closed
};

enum TSQLTokenKind : std::uint8_t {
    tkComment,
    tkSpace,
    tkKey,
    tkString,
    tkIdentifier,
    tkNumber,
    tkSymbol,
    tkTableName,
};
constexpr int kSQLTokenKindCount = 8;

// A named token attribute with the colour the editor paints it in.
class TSynHighlighterAttributes {
public:
    TSynHighlighterAttributes(const QString& name, std::uint32_t foreground, bool bold)
        : name_(name), foreground_(foreground), bold_(bold) {}
    const QString& Name() const { return name_; }
    std::uint32_t Foreground() const { return foreground_; }  // 0xRRGGBB
    void SetForeground(std::uint32_t rgb) { foreground_ = rgb; }
    bool Bold() const { return bold_; }
    void SetBold(bool bold) { bold_ = bold; }

private:
    QString name_;
    std::uint32_t foreground_;
    bool bold_;
};

class TSynSQLSyn {
public:
    TSynSQLSyn();

    TSQLDialect SQLDialect() const { return dialect_; }
    void SetSQLDialect(TSQLDialect dialect) { dialect_ = dialect; }
    const QStringList& TableNames() const { return tableNames_; }
    void SetTableNames(const QStringList& names);

    // Whether the active dialect lists the word as reserved (any case).
    bool IsKeyword(QStringView word) const;

    const TSynHighlighterAttributes& Attribute(TSQLTokenKind kind) const { return attributes_[kind]; }
    TSynHighlighterAttributes& Attribute(TSQLTokenKind kind) { return attributes_[kind]; }

    // Scans the token of `line` at `pos` (< line.size()) from `range`; returns
    // where it ends and sets its kind and the range after it.
    qsizetype ScanToken(QStringView line, qsizetype pos, int& range, TSQLTokenKind& kind) const;

    // Scans a whole line from a start state: visit(start, length, kind) for
    // each token; returns the state the next line starts in.
    template <class Visit>
    int ScanLine(QStringView line, int range, Visit&& visit) const
    {
        qsizetype pos = 0;
        while (pos < line.size()) {
            TSQLTokenKind kind;
            const qsizetype end = ScanToken(line, pos, range, kind);
            visit(pos, end - pos, kind);
            pos = end;
        }
        return range;
    }

    // Token walk over one fed line, in the editor's manner.
    void ResetRange() { range_ = rsUnknown; }
    int GetRange() const { return range_; }
    void SetRange(int range) { range_ = range; }
    void SetLine(const QString& line, int lineNumber);
    void Next();
    bool GetEol() const { return eol_; }
    QString GetToken() const { return line_.mid(tokenPos_, run_ - tokenPos_); }
    int GetTokenPos() const { return static_cast<int>(tokenPos_); }  // 0-based
    TSQLTokenKind GetTokenKind() const { return kind_; }
    const TSynHighlighterAttributes* GetTokenAttribute() const { return &attributes_[kind_]; }

private:
    TSQLDialect dialect_ = sqlStandard;
    QStringList tableNames_;
    QList<QString> tableKeys_;  // case-folded, sorted
    TSynHighlighterAttributes attributes_[kSQLTokenKindCount];

    QString line_;
    qsizetype tokenPos_ = 0;
    qsizetype run_ = 0;
    int range_ = rsUnknown;
    bool eol_ = true;
    TSQLTokenKind kind_ = tkSpace;
};
