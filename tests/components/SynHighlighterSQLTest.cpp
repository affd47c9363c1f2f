// The SQL highlighter's rules as one table of (dialect, text, column, line)
// -> attribute name, the reserved words that steer the run and the editor,
// and the line-by-line range state.
#include "SynHighlighterSQL.h"
#include "SQLScripts.h"
#include "kvSQLSynEdit.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct AttrCase {
    TSQLDialect dialect;
    const char* text;
    int x, y;          // 1-based column and line
    const char* attr;  // "" when no token is there
};

TEST(SQLHighlighter, RulesTable)
{
    const std::vector<AttrCase> cases = {
        // "--" comments to the end of the line.
        {sqlStandard, "-- c", 1, 1, "Comment"},
        {sqlStandard, "a -- c\r\nb", 3, 1, "Comment"},
        {sqlStandard, "a -- c\r\nb", 1, 2, "Identifier"},
        {sqlStandard, "1--x", 2, 1, "Comment"},
        {sqlStandard, "a-b", 2, 1, "Symbol"},
        // "/* */" comments across lines.
        {sqlStandard, "/* a\r\nb */ c", 1, 2, "Comment"},
        {sqlStandard, "/* a\r\nb */ c", 4, 2, "Comment"},
        {sqlStandard, "/* a\r\nb */ c", 5, 2, "Space"},
        {sqlStandard, "/* a\r\nb */ c", 6, 2, "Identifier"},
        {sqlStandard, "/* a\r\n\r\nfrom", 1, 3, "Comment"},
        {sqlStandard, "a/*b*/c", 7, 1, "Identifier"},
        // Single- and double-quoted texts: strings across lines, quote doubled inside.
        {sqlStandard, "'a''b' x", 4, 1, "String"},
        {sqlStandard, "'a''b' x", 8, 1, "Identifier"},
        {sqlStandard, "'a\r\nb' c", 2, 2, "String"},
        {sqlStandard, "'a\r\nb' c", 4, 2, "Identifier"},
        {sqlStandard, "\"x\r\ny\" z", 2, 2, "String"},
        {sqlStandard, "\"x\r\ny\" z", 4, 2, "Identifier"},
        {sqlStandard, "\"a\"\"b\" c", 4, 1, "String"},
        {sqlStandard, "'it''s ^' ^", 8, 1, "String"},
        {sqlStandard, "'it''s ^' ^", 11, 1, "Symbol"},
        {sqlStandard, "'-- no' x", 2, 1, "String"},
        {sqlStandard, "-- it's\r\nx", 1, 2, "Identifier"},
        {sqlMySQL, "'a\r\nb' c", 2, 2, "String"},
        // "#" comments and back-quoted names only in MySQL.
        {sqlStandard, "# c", 1, 1, "Symbol"},
        {sqlStandard, "# c", 3, 1, "Identifier"},
        {sqlMySQL, "# c", 3, 1, "Comment"},
        {sqlMySQL, "a # c\r\nb", 1, 2, "Identifier"},
        {sqlMySQL, "`a b` c", 3, 1, "Identifier"},
        {sqlMySQL, "`a\r\nfrom` c", 1, 2, "Identifier"},
        {sqlStandard, "`a b`", 1, 1, "Symbol"},
        {sqlStandard, "`a b`", 3, 1, "Space"},
        {sqlOracle, "# c", 1, 1, "Symbol"},
        // Bracketed names, parameters and macros are identifiers.
        {sqlStandard, "[from]", 2, 1, "Identifier"},
        {sqlStandard, "[a\r\nfrom] x", 2, 2, "Identifier"},
        {sqlStandard, "[a\r\nfrom] x", 7, 2, "Identifier"},
        {sqlStandard, ":from", 2, 1, "Identifier"},
        {sqlStandard, ":p+1", 3, 1, "Symbol"},
        {sqlStandard, ":<<from>>", 4, 1, "Identifier"},
        {sqlStandard, "<<m>> x", 3, 1, "Identifier"},
        {sqlStandard, "<<a b>>", 1, 1, "Symbol"},
        {sqlStandard, ":'x'", 2, 1, "String"},
        {sqlStandard, ":--x", 2, 1, "Comment"},
        {sqlOracle, "x:=1", 2, 1, "Symbol"},
        // Words, numbers, symbols, blanks.
        {sqlStandard, "select 12.5e3 from t", 1, 1, "Reserved word"},
        {sqlStandard, "select 12.5e3 from t", 10, 1, "Number"},
        {sqlStandard, "select 12.5e3 from t", 15, 1, "Reserved word"},
        {sqlStandard, "select 12.5e3 from t", 20, 1, "Identifier"},
        {sqlStandard, "x ^ y", 3, 1, "Symbol"},
        {sqlStandard, "  x", 1, 1, "Space"},
        {sqlStandard, "a\tb", 2, 1, "Space"},
        {sqlStandard, "\u00e9from x", 2, 1, "Identifier"},
        {sqlStandard, "FROM", 1, 1, "Reserved word"},
        // Lines end at CR, LF or CR LF; no token outside a line.
        {sqlStandard, "a\rb", 1, 2, "Identifier"},
        {sqlStandard, "a\nb", 1, 2, "Identifier"},
        {sqlStandard, "a\r\n\r\nb", 1, 2, ""},
        {sqlStandard, "a\r\n\r\nb", 1, 3, "Identifier"},
        {sqlStandard, "ab", 0, 1, ""},
        {sqlStandard, "ab", 3, 1, ""},
        {sqlStandard, "ab", 1, 2, ""},
        {sqlStandard, "ab", 1, 0, ""},
        {sqlStandard, "", 1, 1, ""},
    };
    for (const AttrCase& c : cases) {
        const TSQLTextTokens scan(QString::fromUtf8(c.text), c.dialect);
        EXPECT_EQ(scan.AttrNameAt(c.x, c.y), QString::fromUtf8(c.attr))
            << "dialect " << c.dialect << " text \"" << c.text << "\" at " << c.x << "," << c.y;
    }
}

TEST(SQLHighlighter, ReservedWordsThatSteerBehaviour)
{
    TSynSQLSyn hl;
    const char* always[] = {"FROM", "UPDATE", "INTO", "PROCEDURE", "CREATE", "ALTER", "DROP",
                            "INSERT", "DELETE", "SELECT", "from", "Into"};
    struct PerDialect {
        TSQLDialect dialect;
        bool execute, extract, grant, revoke;
    };
    const PerDialect table[] = {
        {sqlStandard, true, true, true, true},   {sqlInterbase6, true, true, true, true},
        {sqlMSSQL7, true, false, true, true},    {sqlMySQL, false, false, true, true},
        {sqlOracle, true, false, true, true},    {sqlSybase, true, false, true, true},
        {sqlIngres, true, false, true, true},    {sqlMSSQL2K, true, false, true, true},
    };
    for (const PerDialect& d : table) {
        hl.SetSQLDialect(d.dialect);
        for (const char* w : always) EXPECT_TRUE(hl.IsKeyword(QString::fromLatin1(w))) << d.dialect << " " << w;
        EXPECT_EQ(hl.IsKeyword(u"EXECUTE"), d.execute) << d.dialect;
        EXPECT_EQ(hl.IsKeyword(u"EXTRACT"), d.extract) << d.dialect;
        EXPECT_EQ(hl.IsKeyword(u"GRANT"), d.grant) << d.dialect;
        EXPECT_EQ(hl.IsKeyword(u"REVOKE"), d.revoke) << d.dialect;
        EXPECT_FALSE(hl.IsKeyword(u"customers"));
        EXPECT_FALSE(hl.IsKeyword(u""));
        EXPECT_FALSE(hl.IsKeyword(u"fr\u00f6m"));
    }
    hl.SetSQLDialect(sqlMSSQL2K);
    EXPECT_TRUE(hl.IsKeyword(u"bigint"));
    hl.SetSQLDialect(sqlMSSQL7);
    EXPECT_FALSE(hl.IsKeyword(u"bigint"));
}

TEST(SQLHighlighter, TableNames)
{
    TSynSQLSyn hl;
    hl.SetTableNames({QStringLiteral("Orders"), QStringLiteral("from")});
    std::vector<TSQLTokenKind> kinds;
    hl.ScanLine(u"select * from ORDERS o", rsUnknown, [&](qsizetype, qsizetype, TSQLTokenKind k) {
        if (k != tkSpace) kinds.push_back(k);
    });
    EXPECT_EQ(kinds, (std::vector<TSQLTokenKind>{tkKey, tkSymbol, tkKey, tkTableName, tkIdentifier}));
    EXPECT_EQ(hl.Attribute(tkTableName).Name(), QStringLiteral("Table name"));
}

// Each line starts in the state the previous one ended in, so an editor can
// colour one line at a time.
TEST(SQLHighlighter, RangeStateLineByLine)
{
    TSynSQLSyn hl;
    auto end = [&](const char16_t* line, int start) {
        return hl.ScanLine(QStringView(line), start, [](qsizetype, qsizetype, TSQLTokenKind) {});
    };
    EXPECT_EQ(end(u"select /* a", rsUnknown), rsComment);
    EXPECT_EQ(end(u"still", rsComment), rsComment);
    EXPECT_EQ(end(u"*/ x 'open", rsComment), rsString);
    EXPECT_EQ(end(u"it''s", rsString), rsString);
    EXPECT_EQ(end(u"done' \"q", rsString), rsDoubleString);
    EXPECT_EQ(end(u"q\" [a", rsDoubleString), rsBracket);
    EXPECT_EQ(end(u"b] -- /*", rsBracket), rsUnknown);
    hl.SetSQLDialect(sqlMySQL);
    EXPECT_EQ(end(u"`a", rsUnknown), rsBackQuote);
    EXPECT_EQ(end(u"b` # '", rsBackQuote), rsUnknown);

    // The editor-style walk gives the same tokens as the line scan.
    hl.SetSQLDialect(sqlStandard);
    const QString line = QStringLiteral("x 'a'' b' -- c");
    std::vector<std::tuple<qsizetype, qsizetype, TSQLTokenKind>> scanned, walked;
    hl.ScanLine(line, rsUnknown, [&](qsizetype p, qsizetype l, TSQLTokenKind k) { scanned.emplace_back(p, l, k); });
    hl.ResetRange();
    for (hl.SetLine(line, 0); !hl.GetEol(); hl.Next())
        walked.emplace_back(hl.GetTokenPos(), hl.GetToken().size(), hl.GetTokenKind());
    EXPECT_EQ(scanned, walked);
    EXPECT_EQ(walked.size(), 5u);
    EXPECT_EQ(hl.GetRange(), rsUnknown);
}

}  // namespace

// The highlighter and the run's splitter see the same strings, quoted names
// and comments on every character of every script of the table: a string
// shows as String, a quoted name as Identifier, a comment as Comment, and
// code never as String or Comment.
TEST(SynSQLSyn, AgreesWithTheSplitterOnEveryCharacter)
{
    auto highlighterDialect = [](TSQLLexDialect d) {
        switch (d) {
        case sldSQLite: return sqlSQLite;
        case sldPostgreSQL: return sqlPostgreSQL;
        case sldMySQL: return sqlMySQL;
        case sldSQLServer: return sqlMSSQL2K;
        case sldInterBase: return sqlInterbase6;
        case sldOracle: return sqlOracle;
        default: return sqlStandard;
        }
    };
    for (const SplitCase& c : ScriptTable()) {
        if (c.dialect == sldInformix) continue;  // no highlighter dialect of its own
        const QString text = QString::fromUtf8(c.script);
        const TSQLDialect hd = highlighterDialect(c.dialect);
        ASSERT_EQ(SQLLexDialectOfHighlighter(hd), c.dialect);
        std::vector<int> scanner(size_t(text.size()), skCode);
        ForEachSQLConstruct(text, c.dialect, [&](qsizetype a, qsizetype b, TSQLSpanKind k) {
            for (qsizetype i = a; i < b; ++i) scanner[size_t(i)] = k;
        });
        const TSQLTextTokens tokens(text, hd);
        qsizetype lineStart = 0;
        for (int y = 1; y <= tokens.LineCount(); ++y) {
            const QStringView line = tokens.Line(y);
            for (auto it = tokens.LineBegin(y); it != tokens.LineEnd(y); ++it) {
                for (int x = it->Start; x < it->Start + it->Length; ++x) {
                    const int want = scanner[size_t(lineStart + x)];
                    const TSQLTokenKind got = it->Kind;
                    const bool ok = want == skString    ? got == tkString
                                    : want == skComment ? got == tkComment
                                    : want == skName    ? got == tkIdentifier
                                                        : (got != tkString && got != tkComment);
                    EXPECT_TRUE(ok) << c.script << "\n  line " << y << " column " << x + 1 << ": scanner " << want
                                    << ", highlighter " << int(got);
                }
            }
            lineStart += line.size();
            if (lineStart < text.size() && text[lineStart] == u'\r') ++lineStart;
            if (lineStart < text.size() && text[lineStart] == u'\n') ++lineStart;
        }
    }
}
