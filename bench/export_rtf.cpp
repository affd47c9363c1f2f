// Exporting 100,000 rows of 6 columns (two integers, two reals, two short
// texts, some beyond Windows-1252) from an SQLite file to RTF through the
// path the program takes (ODBC into an ADO query, the grid view, the RTF
// writer to a file), beside the CSV writer over the same open query and the
// sqlite3 shell writing the query as HTML table rows, in one run.
#include "ADODB.h"
#include "SqliteMemory.h"
#include "ExportGrid.h"
#include "kvDBGridExport.h"
#include "kvDBGridExportRTF.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <stdexcept>

namespace {

constexpr int kRows = 100000;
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
            "insert into r with recursive n(i) as (select 1 union all select i + 1 from n where i < 100000) "
            "select i, i * 7 % 100003, i / 3.0, (i % 1000) * 0.25, 'Zürich {' || (i % 9973), '日本 ' || (i % 211) from n;";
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

void Export(TKVExport& writer, TDataSet* ds, const QString& file)
{
    TDataSetExportGrid grid(ds);
    writer.SetGrid(&grid);
    writer.BuildDefaultMappings();
    writer.SaveToFile(file);
    if (writer.RowsWritten() != kRows) throw std::runtime_error("rows missing");
}

// The RTF writer over an open query.
void BM_SarnRtfWrite(benchmark::State& state)
{
    TOpenQuery q;
    const QString out = Fixture().Out("sarn.rtf");
    for (auto _ : state) {
        TKVExport2RTF writer;
        writer.SetIncludeImages(true);
        Export(writer, &q.query, out);
    }
    state.counters["bytes"] = double(QFileInfo(out).size());
}
BENCHMARK(BM_SarnRtfWrite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The CSV writer over the same query: the cost of the walk and the cells.
void BM_SarnCsvWrite(benchmark::State& state)
{
    TOpenQuery q;
    const QString out = Fixture().Out("sarn.csv");
    for (auto _ : state) {
        TKVExport2CSV writer;
        Export(writer, &q.query, out);
    }
    state.counters["bytes"] = double(QFileInfo(out).size());
}
BENCHMARK(BM_SarnCsvWrite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The reference: the sqlite3 shell writing the query as table rows.
void BM_Sqlite3ShellHtmlRows(benchmark::State& state)
{
    const QString out = Fixture().Out("shell.html");
    for (auto _ : state) {
        QProcess p;
        p.setStandardOutputFile(out);
        p.start(QStringLiteral("sqlite3"), {QStringLiteral("-html"), QStringLiteral("-header"), Fixture().File,
                                            QLatin1String(kQuery)});
        if (!p.waitForFinished(-1) || p.exitCode() != 0) throw std::runtime_error("sqlite3 failed");
    }
    state.counters["bytes"] = double(QFileInfo(out).size());
}
BENCHMARK(BM_Sqlite3ShellHtmlRows)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
