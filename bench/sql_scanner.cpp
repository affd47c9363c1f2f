// Scanning and splitting a 10 MB SQL script: the scanner's token loop, the
// token list, comment removal, the parameter list, the highlighter's one-pass
// token map, the reserved-word search and the run's statement splitting per
// dialect; sqlite3_complete over the same text as a reference tokenizer. Figures are bytes of the script per second.
#include "KVSQLParser.h"
#include "SQLScanner.h"
#include "SQLTextTokens.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <random>

namespace {

const QString& Script()
{
    static const QString text = [] {
        static const char* const statements[] = {
            "select o.id, o.customer_name, sum(l.amount * 1.19) as gross -- per order\r\n"
            "  from orders o join lines l on l.order_id = o.id\r\n"
            " where o.created >= :from_date and o.state <> 'closed' and o.note not like '%^%'\r\n"
            " group by o.id, o.customer_name order by 3 desc\r\n^\r\n",
            ("/* monthly figures,\r\n   kept for the audit */\r\n"
             "insert into totals (month, total) select extract(month from created), sum(amount) from <<tbl>> group by 1\r\n^\r\n"),
            "update customers set name = 'O''Brien', city = \"Dublin\" where id = :id + 1\r\n^\r\n",
            "select * from (select a, b, c from t1 union select a, b, c from t2) x where x.a in (1, 2, 3)\r\n^\r\n",
        };
        std::mt19937 rng(7);
        std::uniform_int_distribution<size_t> pick(0, std::size(statements) - 1);
        QString s;
        s.reserve(10 * 1024 * 1024 + 1024);
        while (s.size() < 10 * 1024 * 1024) s += QString::fromUtf8(statements[pick(rng)]);
        return s;
    }();
    return text;
}

void SetBytes(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Script().toUtf8().size());
}

void BM_ScannerTokens(benchmark::State& state)
{
    for (auto _ : state) {
        TKVSQLParser p(Script());
        int count = 0;
        while (p.NextToken() != toEOF) ++count;
        benchmark::DoNotOptimize(count);
    }
    SetBytes(state);
}

void BM_SplitSQLTokens(benchmark::State& state)
{
    for (auto _ : state) {
        QStringList list;
        SplitSQLTokens(Script(), dbkStandard, 0, list, true, true, false);
        benchmark::DoNotOptimize(list.size());
    }
    SetBytes(state);
}

void BM_JoinSQLTokens(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(JoinSQLTokens(Script(), dbkStandard).size());
    SetBytes(state);
}

void BM_ParameterList(benchmark::State& state)
{
    for (auto _ : state) {
        QStringList list;
        SplitSQLTokens(Script(), dbkStandard, toParam, list, false, false, true);
        benchmark::DoNotOptimize(list.size());
    }
    SetBytes(state);
}

void BM_HighlighterTokenMap(benchmark::State& state)
{
    for (auto _ : state) {
        TSQLTextTokens scan(Script());
        benchmark::DoNotOptimize(scan.LineCount());
    }
    SetBytes(state);
}

void BM_FindReservedWordPos(benchmark::State& state)
{
    // No FROM outside brackets: the whole text is searched.
    const QString text = QStringLiteral("select (") + Script() + QStringLiteral(")");
    for (auto _ : state) benchmark::DoNotOptimize(FindReservedWordPos(text, QStringLiteral("from")));
    SetBytes(state);
}

// The run's statement splitting: one highlighter scan, then every "^" is
// asked whether it stands outside comments and strings.
void BM_StatementTerminators(benchmark::State& state)
{
    for (auto _ : state) {
        const TSQLTextTokens scan(Script());
        int statements = 0;
        for (int y = 1; y <= scan.LineCount(); ++y) {
            const QStringView line = scan.Line(y);
            for (qsizetype x = line.indexOf(u'^'); x >= 0; x = line.indexOf(u'^', x + 1)) {
                const QString attr = scan.AttrNameAt(static_cast<int>(x) + 1, y);
                if (attr != u"Comment" && attr != u"String") ++statements;
            }
        }
        benchmark::DoNotOptimize(statements);
    }
    SetBytes(state);
}

// The run's statement splitting as it is now: one pass of the dialect's
// lexical rules over the script.
void BM_SplitSQLStatements(benchmark::State& state)
{
    const auto dialect = TSQLLexDialect(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(SplitSQLStatements(Script(), QStringLiteral("^"), dialect).size());
    SetBytes(state);
}

// The scan of each statement on the run's path: comments dropped, first
// word, parameters, the FROM of the select list.
void BM_PerStatementScans(benchmark::State& state)
{
    const QStringList statements = SplitSQLStatements(Script(), QStringLiteral("^"), sldPostgreSQL);
    for (auto _ : state) {
        qsizetype n = 0;
        for (const QString& s : statements) {
            n += JoinSQLTokens(s, sldPostgreSQL).size();
            n += ParseSQLText(s, sldPostgreSQL).size();
            QStringList params;
            SplitSQLTokens(s, sldPostgreSQL, toParam, params, false, false, true);
            n += params.size();
        }
        benchmark::DoNotOptimize(n);
    }
    SetBytes(state);
}

void BM_Reference_sqlite3_complete(benchmark::State& state)
{
    const QByteArray bytes = Script().toUtf8();
    for (auto _ : state) benchmark::DoNotOptimize(sqlite3_complete(bytes.constData()));
    SetBytes(state);
}

}  // namespace

BENCHMARK(BM_ScannerTokens)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitSQLTokens)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JoinSQLTokens)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParameterList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HighlighterTokenMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindReservedWordPos)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatementTerminators)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitSQLStatements)->Arg(sldStandard)->Arg(sldPostgreSQL)->Arg(sldMySQL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerStatementScans)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference_sqlite3_complete)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
