// SQL text scanned by the SQL highlighter without any editor, as the run and
// the editor both use it: the highlighter attribute of the token at a
// position (GetTokenAttrAt), where a reserved word stands outside brackets
// (FindReservedWordPos), and the product code of a highlighter dialect
// (MapSQLDialectToKind). Positions are 1-based; a line break counts as 2
// characters (CR LF), as in the editor's own text.
#pragma once

#include "KVTblUtils.h"
#include "SynHighlighterSQL.h"

#include <QPoint>
#include <QString>
#include <QStringView>
#include <vector>

// A text scanned once by the SQL highlighter, line by line with the range
// state carried over, to be asked about many positions. Lines end at CR, LF
// or CR LF; a break after the last line makes no further line.
class TSQLTextTokens {
public:
    struct TToken {
        int Start;   // 0-based column in its line
        int Length;
        TSQLTokenKind Kind;
    };

    // Scans the whole text, or only its first `maxLines` lines when >= 0.
    explicit TSQLTextTokens(const QString& text, TSQLDialect dialect = sqlStandard, int maxLines = -1);

    const TSynSQLSyn& Highlighter() const { return highlighter_; }
    int LineCount() const { return static_cast<int>(lines_.size()); }
    // Line y (1-based) without its break.
    QStringView Line(int y) const;

    // The token covering column x of line y (both 1-based), or nullptr.
    const TToken* TokenAt(int x, int y) const;
    // Its text and its attribute name ("" when no token covers the place).
    QString TokenTextAt(int x, int y) const;
    QString AttrNameAt(int x, int y) const;

    // 1-based offset (breaks counted as 2) of the first token named "Reserved
    // word" equal to `word` (any case) at bracket depth 0; 0 when none.
    int FindReservedWordPos(const QString& word) const;

    // All tokens of line y (1-based), in order.
    std::vector<TToken>::const_iterator LineBegin(int y) const;
    std::vector<TToken>::const_iterator LineEnd(int y) const;

private:
    struct TLine {
        qsizetype TextStart;   // index of the line's first character in text_
        qsizetype Length;
        size_t FirstToken;     // index into tokens_
    };
    QString text_;
    TSynSQLSyn highlighter_;
    std::vector<TLine> lines_;
    std::vector<TToken> tokens_;
};

// Sets AttrName to the highlighter attribute name of the token at column
// XY.x() of line XY.y() of Text (both 1-based), or "" when no token is there.
void GetTokenAttrAt(const QPoint& XY, const QString& Text, QString& AttrName);
QString GetTokenAttrAt(const QPoint& XY, const QString& Text);

// 1-based offset in Text (breaks counted as 2) of the reserved word `Word`
// (any case) at bracket depth 0; 0 when there is none.
int FindReservedWordPos(const QString& Text, const QString& Word);

// The product code of a highlighter dialect (unknown dialects: 0).
TDBKind MapSQLDialectToKind(int Dialect);
