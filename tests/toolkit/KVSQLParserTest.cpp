// The SQL scanner: token kinds and texts per product, first words,
// parameter lists, comment removal and the ORDER BY routines.
#include "KVSQLParser.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Tokens = std::vector<std::pair<int, QString>>;

Tokens Scan(const QString& text, TDBKind kind = dbkStandard)
{
    TKVSQLParser p(text);
    p.SetDBKind(kind);
    Tokens out;
    while (p.NextToken() != toEOF) out.emplace_back(p.Token(), p.TokenString());
    return out;
}

QString Str(const Tokens& tokens)
{
    QString s;
    for (const auto& [kind, text] : tokens) {
        if (!s.isEmpty()) s += u' ';
        s += (kind < 32 ? QString::number(kind) : QString(QChar(kind))) + u'~' + text;
    }
    return s;
}

struct ScanCase {
    const char* text;
    TDBKind kind;
    const char* tokens;  // kind~text, blank separated; kinds >= 32 shown as the character
};

class ScannerCases : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScannerCases, TokensAndKinds)
{
    const ScanCase& c = GetParam();
    EXPECT_EQ(Str(Scan(QString::fromUtf8(c.text), c.kind)), QString::fromUtf8(c.tokens)) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScannerCases,
    ::testing::Values(
        ScanCase{"x := 1", dbkOracle, "1~x :~: =~= 3~1"},
        ScanCase{"x := 1", dbkStandard, "1~x 6~:= 3~1"},
        ScanCase{"# note", dbkMySQL, "5~# note"},
        ScanCase{"# note", dbkStandard, "#~# 1~note"},
        ScanCase{"a - b", dbkStandard, "1~a 3~- 1~b"},
        ScanCase{"<<m>>", dbkStandard, "7~<<m>>"},
        ScanCase{"<<a b>>", dbkStandard, "<~< <~< 1~a 1~b >~> >~>"},
        ScanCase{"<<a>b>>", dbkStandard, "<~< <~< 1~a >~> 1~b >~> >~>"},
        ScanCase{"/* x", dbkStandard, "5~/* x"},
        ScanCase{"a/*b*/c", dbkStandard, "1~a 5~/*b*/ 1~c"},
        ScanCase{"-- c\r\nx", dbkStandard, "5~-- c 1~x"},
        ScanCase{"'it''s' \"a\"\"b\"", dbkStandard, "2~'it''s' 2~\"a\" 2~\"b\""},
        ScanCase{"'open", dbkStandard, "2~'open"},
        ScanCase{"12-3 1.5e-3 7d -5", dbkStandard, "4~12-3 4~1.5e-3 4~7d 3~-5"},
        ScanCase{"1--2", dbkStandard, "3~1 5~--2"},
        ScanCase{"[my col] t$1 _x", dbkStandard, "1~[my col] 1~t$1 1~_x"},
        ScanCase{"{c} x", dbkInformix, "5~{c} 1~x"},
        ScanCase{"{c}", dbkStandard, "{~{ 1~c }~}"},
        ScanCase{"`a b`", dbkMySQL, "1~`a b`"},
        ScanCase{"<> <= ||", dbkStandard, "<~< >~> <~< =~= |~| |~|"},
        // Parameters: the first character after ":" is taken unless it ends
        // a parameter; operators end it after that.
        ScanCase{":p+1", dbkStandard, "6~:p +~+ 3~1"},
        ScanCase{":a, :b)", dbkStandard, "6~:a ,~, 6~:b )~)"},
        ScanCase{": x", dbkStandard, "6~: 1~x"},
        ScanCase{":<<SYSTEM_DATE>>", dbkStandard, "6~:<<SYSTEM_DATE>>"},
        ScanCase{":%DBNUM%", dbkStandard, "6~:%DBNUM%"},
        ScanCase{":a<>1", dbkStandard, "6~:a <~< >~> 3~1"},
        ScanCase{"a::int", dbkStandard, "1~a :~:: 1~int"},
        ScanCase{":--x", dbkStandard, "6~: 5~--x"},
        ScanCase{":/*c*/", dbkStandard, "6~: 5~/*c*/"},
        ScanCase{":a#c", dbkMySQL, "6~:a 5~#c"},
        ScanCase{":a#c", dbkStandard, "6~:a#c"}));

TEST(SQLScanner, TokensWithBlanksGiveTheTextBack)
{
    const QString text = QStringLiteral("  select a,\r\n\t'x''y' -- c\r\n/* d */ from [t] where :p=1");
    TKVSQLParser p(text);
    QString joined;
    while (p.NextToken() != toEOF) joined += p.SavedText() + p.TokenString();
    EXPECT_EQ(joined, text);
    EXPECT_EQ(p.SourceLine(), 3);
}

TEST(SQLScanner, FloatSuffixAndErrorText)
{
    TKVSQLParser p(QStringLiteral("12.5C\nx"));
    EXPECT_EQ(p.NextToken(), toFloat);
    EXPECT_EQ(p.NumberSuffix(), u'C');
    p.NextToken();
    try {
        p.ErrorStr(QStringLiteral("Line too long"));
        FAIL();
    } catch (const EParserError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Line too long on line 2"));
    }
}

TEST(SQLScanner, FirstWord)
{
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"/* c */ ( SELECT 1)", "select"},
        {"-- x\r\n  Update t set a=1", "update"},
        {"", ""},
        {"/* only a comment */", ""},
        {"((( ", ""},
        {"'txt'", "'txt'"},
    };
    for (const auto& [text, word] : cases) EXPECT_EQ(ParseSQLText(QString::fromUtf8(text), dbkStandard), word) << text;
    EXPECT_EQ(ParseSQLText(QStringLiteral("# c\nselect"), dbkMySQL), QStringLiteral("select"));
}

// Lines have no length limit: a 10 KB one-line SELECT is still a select.
TEST(SQLScanner, LongLineIsScannedWhole)
{
    QString sql = QStringLiteral("select ");
    while (sql.size() < 10000) sql += QStringLiteral("column_name, ");
    sql += QStringLiteral("x from t -- tail");
    EXPECT_EQ(ParseSQLText(sql, dbkStandard), QStringLiteral("select"));
    const QString joined = JoinSQLTokens(sql + QStringLiteral("\r\nwhere :p = 1"), dbkStandard);
    EXPECT_TRUE(joined.endsWith(QStringLiteral("x from t\r\nwhere :p = 1"))) << joined.right(40).toStdString();
    QStringList params;
    SplitSQLTokens(sql + QStringLiteral("\r\nwhere :p = 1"), dbkStandard, toParam, params, false, false, true);
    EXPECT_EQ(params, QStringList{QStringLiteral(":p")});
}

TEST(SQLScanner, ParameterLists)
{
    QStringList list;
    SplitSQLTokens(QStringLiteral("select :a, :b"), dbkStandard, toParam, list, false, false, false);
    EXPECT_EQ(list, (QStringList{QStringLiteral(":a"), QStringLiteral(":b")}));
    list.clear();
    SplitSQLTokens(QStringLiteral("select :a, :A, ':x' /* :y */ -- :z"), dbkStandard, toParam, list, false, false,
                   true);
    EXPECT_EQ(list, QStringList{QStringLiteral(":a")});
    // Unique also against what the list held before.
    list = QStringList{QStringLiteral(":B")};
    SplitSQLTokens(QStringLiteral(":b :c"), dbkStandard, toParam, list, false, false, true);
    EXPECT_EQ(list, (QStringList{QStringLiteral(":B"), QStringLiteral(":c")}));
    list.clear();
    SplitSQLTokens(QStringLiteral("select <<m>> from <<t>> where <<m>>"), dbkStandard, toMacro, list, false, false,
                   true);
    EXPECT_EQ(list, (QStringList{QStringLiteral("<<m>>"), QStringLiteral("<<t>>")}));
}

TEST(SQLScanner, SplitEndTokenAndWhitespace)
{
    QStringList list;
    SplitSQLTokens(QStringLiteral("  \r\n"), dbkStandard, 0, list, true, true, false);
    EXPECT_EQ(list, QStringList{QStringLiteral("  \r\n")});
    list.clear();
    SplitSQLTokens(QStringLiteral("a  "), dbkStandard, 0, list, true, true, false);
    EXPECT_EQ(list, QStringList{QStringLiteral("a")});
    list.clear();
    SplitSQLTokens(QStringLiteral("a /*x*/ b"), dbkStandard, 0, list, true, true, false);
    EXPECT_EQ(list, (QStringList{QStringLiteral("a"), QStringLiteral(" /*x*/"), QStringLiteral(" b")}));
}

TEST(SQLScanner, JoinDropsComments)
{
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"a /* c */ b", "a b"},
        {"a/*c*/b", "a b"},
        {"a\r\n  -- c\r\nb", "a\r\nb"},
        {"a --c\r\n", "a"},
        {"select '-- no' from t", "select '-- no' from t"},
        {"a /* c */\r\n/* d */b", "a\r\nb"},
    };
    for (const auto& [text, joined] : cases)
        EXPECT_EQ(JoinSQLTokens(QString::fromUtf8(text), dbkStandard), QString::fromUtf8(joined)) << text;
    EXPECT_EQ(JoinSQLTokens(QStringLiteral("a # c\nb"), dbkMySQL), QStringLiteral("a\nb"));
    EXPECT_EQ(JoinSQLTokens(QStringLiteral("a {c} b"), dbkInformix), QStringLiteral("a b"));
}

TEST(SQLScanner, OrderByClause)
{
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"select * from t order by a, b", "a, b"},
        {"(select a from t order by a)", "a"},
        {"select a from t", ""},
        {"select a from t /* order by x */ order  by a desc, b", "a desc, b"},
        {"select * from (select a from t order by a) x", "a) x"},
    };
    for (const auto& [text, clause] : cases)
        EXPECT_EQ(GetOrderByClause(QString::fromUtf8(text), dbkStandard), QString::fromUtf8(clause)) << text;
}

TEST(SQLScanner, RemoveOrderBy)
{
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"select * from (select a from t order by a)", "select * from (select a from t order by a)"},
        {"select a from t order by a", "select a from t"},
        {"select a from t", "select a from t"},
        {"(select a from t order by a)", "select a from t"},
        {"select * from (select a from t order by a) order by b", "select * from (select a from t order by a)"},
        {"select a /* x */ from t order by a", "select a from t"},
        // Only brackets that close each other are taken off.
        {"(select a from t) union (select b from u)", "(select a from t) union (select b from u)"},
        {"(select a from t) union (select b from u) order by 1", "(select a from t) union (select b from u)"},
    };
    for (const auto& [text, result] : cases)
        EXPECT_EQ(RemoveOrderByClause(QString::fromUtf8(text), dbkStandard), QString::fromUtf8(result)) << text;
    EXPECT_EQ(GetOrderByClause(QStringLiteral("(select a from t) union (select b from u) order by 1"), dbkStandard),
              QStringLiteral("1"));
}

}  // namespace
