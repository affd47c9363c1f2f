// Reading 1,000,000 rows of 6 columns (two integers, two reals, two short
// texts) from an SQLite file through the ADO facade (ODBC, SQLite3 driver)
// into a buffered data set, beside the sqlite3 shell writing the same query
// as CSV to /dev/null, in one run. Counters give the memory figures: the
// bytes the data set holds, the size of the same data as CSV and the
// process's peak resident size.
#include "ADODB.h"
#include "SqliteMemory.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

constexpr int kRows = 1000000;
const char* kQuery = "select a, b, c, d, e, f from r";

// Resident sizes of this process in bytes: current (VmRSS) or peak (VmHWM).
double StatusBytes(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(int(strlen(key))).trimmed().split(' ').first().toDouble() * 1024.0;
    return 0;
}

struct TFixture {
    QTemporaryDir Dir;
    QString File;
    double CsvBytes = 0;
    TFixture()
    {
        File = Dir.filePath(QStringLiteral("rows.db"));
        sqlite3* db = nullptr;
        dbengine::SetUpSqlite();  // as the program's engines do before SQLite starts
        if (sqlite3_open(File.toUtf8().constData(), &db) != SQLITE_OK) throw std::runtime_error("cannot make the database");
        const char* sql =
            "create table r (a integer, b integer, c real, d real, e varchar(16), f varchar(16));"
            "insert into r with recursive n(i) as (select 1 union all select i + 1 from n where i < 1000000) "
            "select i, i * 7 % 100003, i / 3.0, (i % 1000) * 0.25, 'name' || (i % 9973), 'city-' || (i % 211) from n;";
        char* err = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) throw std::runtime_error(err ? err : "insert failed");
        sqlite3_close(db);
        QProcess p;
        p.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sqlite3 -csv '%1' '%2' | wc -c").arg(File, QLatin1String(kQuery))});
        p.waitForFinished(-1);
        CsvBytes = p.readAllStandardOutput().trimmed().toDouble();
    }
};

TFixture& Fixture()
{
    static TFixture f;
    return f;
}

void BM_AdoQueryRead(benchmark::State& state)
{
    TFixture& fx = Fixture();
    double before = StatusBytes("VmRSS:");
    double stored = 0;
    for (auto _ : state) {
        TADOConnection conn;
        conn.SetLoginPrompt(false);
        conn.SetConnectionString(QStringLiteral("Driver=SQLite3;Database=") + fx.File);
        TADOQuery q;
        q.SetConnection(&conn);
        q.SetSQLText(QLatin1String(kQuery));
        q.Open();
        if (q.RecordCount() != kRows) state.SkipWithError("wrong number of rows");
        stored = double(q.Store().MemoryUsed());
        benchmark::DoNotOptimize(q.Fields()[4]->AsString());
    }
    state.counters["data_MB"] = stored / 1e6;
    state.counters["csv_MB"] = fx.CsvBytes / 1e6;
    state.counters["rss_before_MB"] = before / 1e6;
    state.counters["peak_rss_MB"] = StatusBytes("VmHWM:") / 1e6;
    state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

void BM_Sqlite3ShellCsv(benchmark::State& state)
{
    TFixture& fx = Fixture();
    QByteArray cmd = QStringLiteral("sqlite3 -csv '%1' '%2' > /dev/null").arg(fx.File, QLatin1String(kQuery)).toUtf8();
    for (auto _ : state)
        if (std::system(cmd.constData()) != 0) state.SkipWithError("sqlite3 failed");
    state.counters["csv_MB"] = fx.CsvBytes / 1e6;
    state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

}  // namespace

BENCHMARK(BM_Sqlite3ShellCsv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AdoQueryRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
