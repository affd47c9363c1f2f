// The SQL highlighter: splits one line at a time into tokens with attributes
// ("Comment", "Space", "Reserved word", "String", "Identifier", "Number",
// "Symbol", "Table name"), carrying a range state (inside a block comment, a
// string, a back-quoted name) from line to line. It has no widget: the editor
// colours with it and the run asks it where comments and strings stand, so
// the screen and the run always agree. Rules, in every dialect unless said:
//   --        comment to the end of the line
//   /* */     comment, across lines
//   '...'     string, across lines, '' inside is a quote; "..." the same
//   [...]     bracketed name (Identifier), across lines
//   #         comment to the end of the line (MySQL only)
//   `...`     back-quoted name (Identifier), across lines (MySQL only)
//   :name     parameter (as the SQL scanner ends it: ":p+1" holds ":p"), and
//   <<name>>  macro: Identifier, never a reserved word
// Comments and strings stand exactly where the SQL scanner finds them.
// A word is a reserved word when it is in the dialect's list, a table name
// when it is in TableNames (case-insensitive), else an identifier.
#pragma once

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
};

// Range state at a line boundary: what the next line starts inside.
enum TSQLRangeState : int {
    rsUnknown = 0,
    rsComment = 1,       // /* ... not yet closed
    rsString = 2,        // '... not yet closed
    rsDoubleString = 3,  // "... not yet closed
    rsBackQuote = 4,     // `... not yet closed (MySQL)
    rsBracket = 5,       // [... not yet closed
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
