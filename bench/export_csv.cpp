// Exporting 1,000,000 rows of 6 columns (two integers, two reals, two short
// texts) from an SQLite file to CSV through the whole path the program takes:
// ODBC (SQLite3 driver) into an ADO query's buffered data set, the grid view
// the writers read, and the CSV writer to a file; beside the sqlite3 shell
// writing the same query as CSV with a header, in one run. The open and the
// write are also timed apart, and the data set's display texts alone, so the
// share of each is visible.
#include "ADODB.h"
#include "SqliteMemory.h"
#include "ExportGrid.h"
#include "kvDBGridExport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <stdexcept>

namespace {

constexpr int kRows = 1000000;
const char* kQuery = "select a, b, c, d, e, f from r";

struct TFixture {
    QTemporaryDir Dir;
    QString File;
    TFixture()
    {
        File = Dir.filePath(QStringLiteral("rows.db"));
        sqlite3* db = nullptr;
        dbengine::SetUpSqlite();  // as the program's engines do before SQLite starts
        if (sqlite3_open(File.toUtf8().constData(), &db) != SQLITE_OK) throw std::runtime_error("cannot make the database");
        const char* sql =
            "create table r (a integer, b integer, c real, d real, e varchar(16), f varchar(16));"
            "insert into r with recursive n(i) as (select 1 union all select i + 1 from n where i < 1000000) "
            "select i, i * 7 % 100003, i / 3.0, (i % 1000) * 0.25, 'name' || (i % 9973), 'city, ' || (i % 211) from n;";
        char* err = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) throw std::runtime_error(err ? err : "insert failed");
        sqlite3_close(db);
    }
    QString Out(const char* name) const { return Dir.filePath(QLatin1String(name)); }
};

TFixture& Fixture()
{
    static TFixture f;
    return f;
}

struct TOpenQuery {
    TADOConnection conn;
    TADOQuery query;
    TOpenQuery()
    {
        conn.SetConnectionString(QStringLiteral("Driver=SQLite3;Database=") + Fixture().File);
        conn.SetLoginPrompt(false);
        conn.Open();
        query.SetConnection(&conn);
        query.SetSQLText(QLatin1String(kQuery));
        query.Open();
    }
};

void Export(TDataSet* ds, const QString& file)
{
    TDataSetExportGrid grid(ds);
    TKVExport2CSV writer;
    writer.SetGrid(&grid);
    writer.BuildDefaultMappings();
    writer.SaveToFile(file);
    if (writer.RowsWritten() != kRows) throw std::runtime_error("rows missing");
}

// The whole path: query, data set, grid view, writer.
void BM_SarnCsvWholePath(benchmark::State& state)
{
    const QString out = Fixture().Out("sarn.csv");
    for (auto _ : state) {
        TOpenQuery q;
        Export(&q.query, out);
    }
    state.counters["rows"] = kRows;
    state.counters["bytes"] = double(QFileInfo(out).size());
}
BENCHMARK(BM_SarnCsvWholePath)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Only the ODBC fetch into the buffered data set.
void BM_SarnOpenOnly(benchmark::State& state)
{
    for (auto _ : state) {
        TOpenQuery q;
        benchmark::DoNotOptimize(q.query.RecordCount());
    }
}
BENCHMARK(BM_SarnOpenOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Only the writer, over a data set that is already open.
void BM_SarnWriteOnly(benchmark::State& state)
{
    TOpenQuery q;
    const QString out = Fixture().Out("write.csv");
    for (auto _ : state) Export(&q.query, out);
}
BENCHMARK(BM_SarnWriteOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Only the cell texts the writer starts from (the data set's display
// texts), without any writing: the share of the data layer in the write.
void BM_DisplayTextOnly(benchmark::State& state)
{
    TOpenQuery q;
    TDataSet* ds = &q.query;
    for (auto _ : state) {
        qint64 chars = 0;
        for (ds->First(); !ds->Eof(); ds->Next())
            for (int i = 0; i < ds->FieldCount(); ++i) chars += ds->Fields()[i]->DisplayText().size();
        benchmark::DoNotOptimize(chars);
    }
}
BENCHMARK(BM_DisplayTextOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The reference: the sqlite3 shell writing the same query as CSV.
void BM_Sqlite3ShellCsv(benchmark::State& state)
{
    const QString out = Fixture().Out("shell.csv");
    for (auto _ : state) {
        QProcess p;
        p.setStandardOutputFile(out);
        p.start(QStringLiteral("sqlite3"), {QStringLiteral("-csv"), QStringLiteral("-header"), Fixture().File,
                                            QLatin1String(kQuery)});
        if (!p.waitForFinished(-1) || p.exitCode() != 0) throw std::runtime_error("sqlite3 failed");
    }
    state.counters["bytes"] = double(QFileInfo(out).size());
}
BENCHMARK(BM_Sqlite3ShellCsv)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
