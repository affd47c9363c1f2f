// Scripts per dialect and the exact statements they are cut into; the spans
// of strings, quoted names and comments, fed whole and line by line.
#include "SQLScanner.h"
#include "SQLScripts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Show(const QStringList& list)
{
    std::string s;
    for (const QString& x : list) s += "[" + x.toStdString() + "]";
    return s;
}

class SplitCases : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCases, ExactStatements)
{
    const SplitCase& c = GetParam();
    QStringList expected;
    for (const std::string& s : c.statements) expected << QString::fromStdString(s);
    const QStringList got = SplitSQLStatements(QString::fromUtf8(c.script), QString::fromUtf8(c.terminator), c.dialect);
    EXPECT_EQ(Show(got), Show(expected)) << "dialect " << int(c.dialect) << ": " << c.script;
}

INSTANTIATE_TEST_SUITE_P(Scripts, SplitCases, ::testing::ValuesIn(ScriptTable()));

// The spans of a text fed line by line with the state carried over equal
// those of the whole text: what the highlighter sees is what the run sees.
TEST(SQLScanner, LineByLineEqualsWholeText)
{
    const char* scripts[] = {
        "select 'a\r\nb' /* c\r\n /* d */ e */ x -- f\r\n$t$ g\r\n h $t$ [i\r\nj] `k\r\nl` \"m\r\nn\" E'o\\\r\np'",
        "q'[a\r\nb]' { c\r\n d } # e\r\n'f\\'\r\n'",
    };
    for (const char* raw : scripts) {
        const QString text = QString::fromUtf8(raw);
        for (int d = sldStandard; d <= sldInformix; ++d) {
            const auto dialect = TSQLLexDialect(d);
            std::vector<int> whole(size_t(text.size()), skCode);
            ForEachSQLConstruct(text, dialect, [&](qsizetype a, qsizetype b, TSQLSpanKind k) {
                for (qsizetype i = a; i < b; ++i) whole[size_t(i)] = k;
            });
            std::vector<int> lines(size_t(text.size()), skCode);
            int state = 0;
            qsizetype start = 0;
            while (start < text.size()) {
                qsizetype end = start;
                while (end < text.size() && text[end] != u'\r' && text[end] != u'\n') ++end;
                const QStringView line = QStringView(text).mid(start, end - start);
                // Line breaks inside a construct belong to it.
                const int before = state;
                qsizetype pos = 0;
                while (pos < line.size()) {
                    TSQLSpanKind k;
                    qsizetype e;
                    if (state != 0) {
                        e = SQLConstructContinue(line, pos, dialect, state, k);
                    } else {
                        // The character before a line start is its line break.
                        const QString withBreak = QStringLiteral("\n") + line.toString();
                        e = MayStartSQLConstruct(line[pos].unicode())
                                ? SQLConstructAt(withBreak, pos + 1, dialect, state, k) - 1
                                : -2;
                        if (e < 0) {
                            ++pos;
                            continue;
                        }
                    }
                    for (qsizetype i = pos; i < e; ++i) lines[size_t(start + i)] = k;
                    pos = e;
                }
                (void)before;
                qsizetype next = end;
                if (next < text.size() && text[next] == u'\r') ++next;
                if (next < text.size() && text[next] == u'\n') ++next;
                if (state != 0)
                    for (qsizetype i = end; i < next; ++i) lines[size_t(i)] = SQLStateKind(state, dialect);
                start = next;
            }
            EXPECT_EQ(lines, whole) << "dialect " << d << ": " << raw;
        }
    }
}

TEST(SQLScanner, DialectOfDriver)
{
    EXPECT_EQ(SQLLexDialectOfDriver(QStringLiteral("PostgreSQL Unicode")), sldPostgreSQL);
    EXPECT_EQ(SQLLexDialectOfDriver(QStringLiteral("SQLite3")), sldSQLite);
    EXPECT_EQ(SQLLexDialectOfDriver(QStringLiteral("MariaDB Unicode")), sldMySQL);
    EXPECT_EQ(SQLLexDialectOfDriver(QStringLiteral("MySQL ODBC 8.0")), sldMySQL);
    EXPECT_EQ(SQLLexDialectOfDriver(QStringLiteral("FreeTDS")), sldSQLServer);
    EXPECT_EQ(SQLLexDialectOfDriver(QStringLiteral("Firebird")), sldInterBase);
    EXPECT_EQ(SQLLexDialectOfDriver(QStringLiteral("dBase")), sldStandard);
}

}  // namespace
