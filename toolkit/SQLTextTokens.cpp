// SQL routines on plain text: one scan by the highlighter, then lookups by
// position.
#include "SQLTextTokens.h"

#include <algorithm>

TSQLTextTokens::TSQLTextTokens(const QString& text, TSQLDialect dialect, int maxLines) : text_(text)
{
    highlighter_.SetSQLDialect(dialect);
    highlighter_.ResetRange();
    const QChar* s = text_.constData();
    const qsizetype n = text_.size();
    int range = rsUnknown;
    qsizetype start = 0;
    while (start < n && (maxLines < 0 || static_cast<int>(lines_.size()) < maxLines)) {
        qsizetype end = start;
        while (end < n && s[end].unicode() != u'\r' && s[end].unicode() != u'\n') ++end;
        lines_.push_back({start, end - start, tokens_.size()});
        const QStringView line(s + start, end - start);
        range = highlighter_.ScanLine(line, range, [&](qsizetype pos, qsizetype len, TSQLTokenKind kind) {
            tokens_.push_back({static_cast<int>(pos), static_cast<int>(len), kind});
        });
        if (end < n && s[end].unicode() == u'\r') ++end;
        if (end < n && s[end].unicode() == u'\n') ++end;
        start = end;
    }
    highlighter_.SetRange(range);
}

QStringView TSQLTextTokens::Line(int y) const
{
    if (y < 1 || y > LineCount()) return {};
    const TLine& l = lines_[static_cast<size_t>(y - 1)];
    return QStringView(text_).mid(l.TextStart, l.Length);
}

std::vector<TSQLTextTokens::TToken>::const_iterator TSQLTextTokens::LineBegin(int y) const
{
    if (y < 1 || y > LineCount()) return tokens_.end();
    return tokens_.begin() + static_cast<std::ptrdiff_t>(lines_[static_cast<size_t>(y - 1)].FirstToken);
}

std::vector<TSQLTextTokens::TToken>::const_iterator TSQLTextTokens::LineEnd(int y) const
{
    if (y < 1 || y > LineCount()) return tokens_.end();
    if (y == LineCount()) return tokens_.end();
    return tokens_.begin() + static_cast<std::ptrdiff_t>(lines_[static_cast<size_t>(y)].FirstToken);
}

const TSQLTextTokens::TToken* TSQLTextTokens::TokenAt(int x, int y) const
{
    if (y < 1 || y > LineCount()) return nullptr;
    if (x < 1 || x > lines_[static_cast<size_t>(y - 1)].Length) return nullptr;
    const auto begin = LineBegin(y);
    const auto end = LineEnd(y);
    // The last token that starts at or before column x covers it.
    auto it = std::upper_bound(begin, end, x - 1, [](int col, const TToken& t) { return col < t.Start; });
    if (it == begin) return nullptr;
    --it;
    return (x - 1 < it->Start + it->Length) ? &*it : nullptr;
}

QString TSQLTextTokens::TokenTextAt(int x, int y) const
{
    const TToken* t = TokenAt(x, y);
    return t ? Line(y).mid(t->Start, t->Length).toString() : QString();
}

QString TSQLTextTokens::AttrNameAt(int x, int y) const
{
    const TToken* t = TokenAt(x, y);
    return t ? highlighter_.Attribute(t->Kind).Name() : QString();
}

int TSQLTextTokens::FindReservedWordPos(const QString& word) const
{
    int depth = 0;
    qsizetype lineOffset = 1;  // offset of the current line's first character
    for (int y = 1; y <= LineCount(); ++y) {
        if (y > 1) lineOffset += lines_[static_cast<size_t>(y - 2)].Length + 2;
        const QStringView line = Line(y);
        for (auto it = LineBegin(y); it != LineEnd(y); ++it) {
            const QStringView token = line.mid(it->Start, it->Length);
            if (it->Kind == tkSymbol) {
                if (token == u"(") ++depth;
                else if (token == u")") --depth;
                continue;
            }
            if (it->Kind == tkKey && depth == 0 && token.compare(word, Qt::CaseInsensitive) == 0)
                return static_cast<int>(lineOffset + it->Start);
        }
    }
    return 0;
}

void GetTokenAttrAt(const QPoint& XY, const QString& Text, QString& AttrName)
{
    // Only the lines up to the asked one matter for its range state.
    if (XY.y() < 1) {
        AttrName.clear();
        return;
    }
    const TSQLTextTokens scan(Text, sqlStandard, XY.y());
    AttrName = scan.AttrNameAt(XY.x(), XY.y());
}

QString GetTokenAttrAt(const QPoint& XY, const QString& Text)
{
    QString name;
    GetTokenAttrAt(XY, Text, name);
    return name;
}

int FindReservedWordPos(const QString& Text, const QString& Word)
{
    return TSQLTextTokens(Text).FindReservedWordPos(Word);
}

TDBKind MapSQLDialectToKind(int Dialect)
{
    switch (Dialect & 0x7F) {
    case sqlStandard: return dbkStandard;
    case sqlInterbase6: return dbkInterBase;
    case sqlMSSQL7: return dbkSQLServer;
    case sqlMySQL: return dbkMySQL;
    case sqlOracle: return dbkOracle;
    case sqlSybase: return dbkSybase;
    case sqlIngres: return dbkIngres;
    case sqlMSSQL2K: return dbkSQLServer;
    default: return dbkStandard;
    }
}
