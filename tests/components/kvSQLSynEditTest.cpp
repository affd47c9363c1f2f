// The SQL routines of the editor's unit: attribute at a position, reserved
// word outside brackets, dialect to product code; and generated scripts
// checked against the scanner and against a literal, slow reading of the
// routines that rescans at every column.
#include "KVSQLParser.h"
#include "kvSQLSynEdit.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(SQLEditRoutines, GetTokenAttrAt)
{
    EXPECT_EQ(GetTokenAttrAt(QPoint(1, 1), QStringLiteral("-- note\r\nselect 1")), QStringLiteral("Comment"));
    EXPECT_EQ(GetTokenAttrAt(QPoint(1, 2), QStringLiteral("-- note\r\nselect 1")), QStringLiteral("Reserved word"));
    EXPECT_EQ(GetTokenAttrAt(QPoint(3, 2), QStringLiteral("'a\r\nb^'^")), QStringLiteral("String"));
    EXPECT_EQ(GetTokenAttrAt(QPoint(5, 2), QStringLiteral("'a\r\nb^'^")), QString());
    EXPECT_EQ(GetTokenAttrAt(QPoint(4, 2), QStringLiteral("'a\r\nb^'^")), QStringLiteral("Symbol"));
    QString name = QStringLiteral("stale");
    GetTokenAttrAt(QPoint(1, 9), QStringLiteral("x"), name);
    EXPECT_EQ(name, QString());
    GetTokenAttrAt(QPoint(1, 1), QString(), name);
    EXPECT_EQ(name, QString());
}

TEST(SQLEditRoutines, FindReservedWordPos)
{
    const std::vector<std::pair<const char*, int>> cases = {
        {"select a from t", 10},
        {"select a, (select max(b) from u) m from t", 36},
        {"select 'from', \"from\", [from], :from, <<from>> /* from */ -- from\r\n from t", 69},
        {"select a,\r\n  b\r\nfrom t", 17},
        {"12345678\r\nfrom", 11},
        {"select a, b", 0},
        {"select a) from t", 0},
        {"SELECT X FROM T", 10},
        {"", 0},
        // Brackets inside comments and strings do not count, even as whole lines.
        {"/* x\r\n)\r\n*/ select a from t", 22},
        {"select ')\r\n)\r\n' a from t", 19},
    };
    for (const auto& [text, pos] : cases) EXPECT_EQ(FindReservedWordPos(QString::fromUtf8(text), QStringLiteral("from")), pos) << text;
    EXPECT_EQ(FindReservedWordPos(QStringLiteral("select a from t"), QStringLiteral("FROM")), 10);
    EXPECT_EQ(FindReservedWordPos(QStringLiteral("select a from t"), QStringLiteral("a")), 0);
    // A one-line SELECT of 10 KB is scanned whole.
    QString sql = QStringLiteral("select ");
    while (sql.size() < 10000) sql += QStringLiteral("col, ");
    sql += QStringLiteral("x ");
    const int from = static_cast<int>(sql.size()) + 1;
    sql += QStringLiteral("from t");
    EXPECT_EQ(FindReservedWordPos(sql, QStringLiteral("from")), from);
}

TEST(SQLEditRoutines, MapSQLDialectToKind)
{
    EXPECT_EQ(MapSQLDialectToKind(sqlStandard), 0);
    EXPECT_EQ(MapSQLDialectToKind(sqlInterbase6), 7);
    EXPECT_EQ(MapSQLDialectToKind(sqlMSSQL7), 11);
    EXPECT_EQ(MapSQLDialectToKind(sqlMySQL), 12);
    EXPECT_EQ(MapSQLDialectToKind(sqlOracle), 10);
    EXPECT_EQ(MapSQLDialectToKind(sqlSybase), 13);
    EXPECT_EQ(MapSQLDialectToKind(sqlIngres), 9);
    EXPECT_EQ(MapSQLDialectToKind(sqlMSSQL2K), 11);
    EXPECT_EQ(MapSQLDialectToKind(8), 0);
    EXPECT_EQ(MapSQLDialectToKind(0x80 + sqlMySQL), 12);
}

// --- generated scripts ------------------------------------------------------

QString GenerateScript(std::mt19937& rng)
{
    static const char* const pieces[] = {
        "select", "SELECT", "from", "From", "where", "a", "b_1", "t$x", "(", ")", ",", "*", "+", "-", "=",
        "<>", "^", ";", ".", "12", "3.5e-2", "1--x", "-7", ":p", ":p+1", ":<<m>>", "<<m>>", "<<a b>>", "::",
        ":=", "'str'", "'it''s'", "'a\r\nb'", "\"q\"", "\"a\"\"b\"", "\"x\r\ny\"", "-- c ' \"", "/* c */",
        "/* a\r\n -- b */", "[n m]", "[a\r\nb]", "# h", "`bq`", "`b\r\nq`", "{ x }", "\u00e9t\u00e9", "\u00e9from",
        "@v", "\\", "%", "from(", ")from", "'", "\"", "/*", "[", "`", "\t", "\0", "\x01"};
    static const char* const blanks[] = {" ", "  ", "\r\n", "\n", "\r", "\t", "", "", ""};
    std::uniform_int_distribution<int> count(0, 40);
    std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1);
    std::uniform_int_distribution<size_t> blank(0, std::size(blanks) - 1);
    QString s;
    const int n = count(rng);
    for (int i = 0; i < n; ++i) {
        const char* p = pieces[piece(rng)];
        s += *p ? QString::fromUtf8(p) : QString(QChar(0));
        s += QString::fromUtf8(blanks[blank(rng)]);
    }
    return s;
}

// Lines as the editor's text buffer splits them: at CR, LF or CR LF; a
// break after the last line makes no further line.
QStringList SplitLines(const QString& text)
{
    QStringList lines;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            lines << current;
            current.clear();
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        } else {
            current += c;
        }
    }
    if (!current.isEmpty()) lines << current;
    return lines;
}

// The routines read literally: store each line's start state, then for a
// place feed its line again and walk its tokens.
class LiteralScan {
public:
    LiteralScan(const QString& text, TSQLDialect dialect) : lines_(SplitLines(text))
    {
        hl_.SetSQLDialect(dialect);
        hl_.ResetRange();
        for (int i = 0; i < lines_.size(); ++i) {
            ranges_ << hl_.GetRange();
            for (hl_.SetLine(lines_[i], i); !hl_.GetEol(); hl_.Next()) {
            }
        }
    }

    bool Lookup(int x, int y, QString* token, QString* attr)
    {
        if (y < 1 || y > lines_.size() || x < 1 || x > lines_[y - 1].size()) return false;
        hl_.SetRange(ranges_[y - 1]);
        for (hl_.SetLine(lines_[y - 1], y); !hl_.GetEol(); hl_.Next()) {
            const int start = hl_.GetTokenPos() + 1;
            if (start <= x && x < start + hl_.GetToken().size()) {
                *token = hl_.GetToken();
                *attr = hl_.GetTokenAttribute()->Name();
                return true;
            }
        }
        return false;
    }

    int FindReservedWordPos(const QString& word)
    {
        int pos = 0, depth = 0;
        for (int y = 0; y < lines_.size(); ++y) {
            if (y > 0) pos += 2;
            for (int x = 1; x <= lines_[y].size(); ++x) {
                ++pos;
                QString token, attr;
                if (!Lookup(x, y + 1, &token, &attr)) continue;
                // Only bracket symbols count: a comment or string line that
                // holds just ")" is no bracket.
                if (attr == u"Symbol" && token == u"(") ++depth;
                if (attr == u"Symbol" && token == u")") --depth;
                if (attr == u"Reserved word" && token.compare(word, Qt::CaseInsensitive) == 0 && depth == 0) return pos;
            }
        }
        return 0;
    }

    const QStringList& Lines() const { return lines_; }

private:
    TSynSQLSyn hl_;
    QStringList lines_;
    QList<int> ranges_;
};

QString TrimTrailingBlanks(const QString& s)
{
    qsizetype n = s.size();
    while (n > 0 && s[n - 1].unicode() <= 32) --n;
    return s.left(n);
}

TEST(SQLEditProperties, GeneratedScripts)
{
    std::mt19937 rng(20240517);
    const TSQLDialect dialects[] = {sqlStandard, sqlMySQL, sqlOracle, sqlMSSQL2K};
    for (int round = 0; round < 2000; ++round) {
        const QString text = GenerateScript(rng);
        const TSQLDialect dialect = dialects[round % 4];
        const TDBKind kind = MapSQLDialectToKind(dialect);
        SCOPED_TRACE(::testing::Message() << "round " << round << " dialect " << dialect << " text \""
                                          << QString(text).replace(QChar(0), QStringLiteral("\\0")).toStdString()
                                          << "\"");

        // The tokens, each with its blanks, give the text back; only blanks
        // after the last token are left out.
        QStringList tokens;
        SplitSQLTokens(text, kind, 0, tokens, true, true, false);
        const QString joined = tokens.join(QString());
        ASSERT_TRUE(text.startsWith(joined)) << joined.toStdString();
        if (TrimTrailingBlanks(text).isEmpty())
            ASSERT_EQ(joined, text);  // a blank text is one item of its blanks
        else
            ASSERT_TRUE(TrimTrailingBlanks(text.mid(joined.size())).isEmpty()) << joined.toStdString();

        // One scan answers every place as the literal rescans do.
        const TSQLTextTokens scan(text, dialect);
        LiteralScan literal(text, dialect);
        ASSERT_EQ(scan.LineCount(), literal.Lines().size());
        for (int y = 0; y <= scan.LineCount() + 1; ++y) {
            const int width = y >= 1 && y <= scan.LineCount() ? static_cast<int>(scan.Line(y).size()) : 1;
            for (int x = 0; x <= width + 1; ++x) {
                QString token, attr;
                literal.Lookup(x, y, &token, &attr);
                ASSERT_EQ(scan.AttrNameAt(x, y), attr) << x << "," << y;
                ASSERT_EQ(scan.TokenTextAt(x, y), token) << x << "," << y;
            }
        }
        ASSERT_EQ(scan.FindReservedWordPos(QStringLiteral("from")), literal.FindReservedWordPos(QStringLiteral("from")));
        ASSERT_EQ(scan.FindReservedWordPos(QStringLiteral("SELECT")), literal.FindReservedWordPos(QStringLiteral("SELECT")));
        if (dialect == sqlStandard) {
            ASSERT_EQ(FindReservedWordPos(text, QStringLiteral("from")), literal.FindReservedWordPos(QStringLiteral("from")));
        }

        // Comments and strings stand where the scanner finds them, so the
        // statement splitter and the first-word and parameter readers agree.
        // (Informix brace comments have no highlighter dialect.)
        std::vector<char> scanner(static_cast<size_t>(text.size()), 'o');
        TKVSQLParser parser(text);
        parser.SetDBKind(kind);
        while (int t = parser.NextToken()) {
            if (t == toComment || t == toString)
                for (qsizetype i = parser.TokenPos(); i < parser.TokenPos() + parser.TokenView().size(); ++i)
                    scanner[static_cast<size_t>(i)] = t == toComment ? 'c' : 's';
        }
        qsizetype offset = 0;
        for (int y = 1; y <= scan.LineCount(); ++y) {
            const QStringView line = scan.Line(y);
            offset = line.data() - text.constData();
            for (int x = 1; x <= line.size(); ++x) {
                const QString attr = scan.AttrNameAt(x, y);
                const char h = attr == u"Comment" ? 'c' : attr == u"String" ? 's' : 'o';
                ASSERT_EQ(h, scanner[static_cast<size_t>(offset + x - 1)]) << "column " << x << " line " << y;
            }
        }
    }
}

}  // namespace
