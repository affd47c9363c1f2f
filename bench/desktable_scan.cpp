// A full scan with GROUP BY over a 1,000,000-record dBase table through the
// desktop-table engine, beside the same query over the same rows in a native
// SQLite table, in one run.
#include "DeskTable.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstring>
#include <sqlite3.h>
#include <stdexcept>

namespace {

constexpr int kRows = 1000000;
const char* kQuery = "select custno, count(*), sum(ordersum), max(city) from orders group by custno";

// orders.dbf: ORDERNO N(8), CUSTNO N(6), CITY C(20), ORDERSUM N(12,2).
void WriteTable(const QString& fileName)
{
    // Each record is a one-byte deletion flag followed by the four fields: 1 + 8 + 6 + 20 + 12 =
    // 47 bytes.
    const int recLen = 1 + 8 + 6 + 20 + 12;
    // The header is 161 bytes: 32 for the table header, 32 for each of the four field descriptors
    // and one terminator byte. It is zero-filled, so shorter field names stay padded with zeros.
    QByteArray h(32 + 4 * 32 + 1, '\0');
    h[0] = 0x03;
    const uint32_t n = kRows;
    // The record count goes at offset 4, the header length at 8 and the record length at 10, each
    // copied in the host's byte order.
    std::memcpy(h.data() + 4, &n, 4);
    const uint16_t hl = uint16_t(h.size()), rl = recLen;
    std::memcpy(h.data() + 8, &hl, 2);
    std::memcpy(h.data() + 10, &rl, 2);
    h[29] = 0x57;
    struct { const char* Name; char Type; int Len; int Dec; } fields[] = {
        {"ORDERNO", 'N', 8, 0}, {"CUSTNO", 'N', 6, 0}, {"CITY", 'C', 20, 0}, {"ORDERSUM", 'N', 12, 2}};
    // Each descriptor holds the name at offset 0, the type at 11, the length at 16 and the
    // decimals at 17.
    for (int i = 0; i < 4; ++i) {
        char* d = h.data() + 32 + 32 * i;
        std::memcpy(d, fields[i].Name, std::strlen(fields[i].Name));
        d[11] = fields[i].Type;
        d[16] = char(fields[i].Len);
        d[17] = char(fields[i].Dec);
    }
    h[h.size() - 1] = 0x0D;
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the table");
    f.write(h);
    QByteArray rec;
    for (int i = 0; i < kRows; ++i) {
        char buf[64];
        // The leading space marks the record as not deleted. For example, i = 0 gives " ", "
        // 1", "  1000", "Portland" padded to 20 and "        0.00", which is 47 characters.
        std::snprintf(buf, sizeof buf, " %8d%6d%-20s%12.2f", i + 1, 1000 + i % 5000, i % 3 ? "Seattle" : "Portland",
                      (i % 100000) / 100.0);
        // Only recLen bytes are taken, so the terminating zero is left out.
        rec.append(buf, recLen);
        // Writing in chunks of about 1 MiB keeps the buffer bounded.
        if (rec.size() > (1 << 20)) { f.write(rec); rec.clear(); }
    }
    // The end-of-file mark follows the last record.
    rec.append('\x1A');
    f.write(rec);
}

struct TFixture {
    QTemporaryDir Dir;
    sqlite3* Desk = nullptr;
    sqlite3* Native = nullptr;
    TFixture()
    {
        WriteTable(Dir.filePath("orders.dbf"));
        Desk = desktable::OpenFolder(Dir.path(), "dBase IV");
        // The same rows in a native table, copied through the engine.
        sqlite3_open(":memory:", &Native);
        sqlite3_exec(Native, "create table orders (orderno integer, custno integer, city varchar(20), ordersum numeric(12,2))",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* in = nullptr;
        sqlite3_stmt* out = nullptr;
        sqlite3_prepare_v2(Desk, "select orderno, custno, city, ordersum from orders", -1, &in, nullptr);
        sqlite3_prepare_v2(Native, "insert into orders values (?, ?, ?, ?)", -1, &out, nullptr);
        // One transaction wraps the million inserts, so they are not committed one by one.
        sqlite3_exec(Native, "begin", nullptr, nullptr, nullptr);
        while (sqlite3_step(in) == SQLITE_ROW) {
            for (int c = 0; c < 4; ++c) sqlite3_bind_value(out, c + 1, sqlite3_column_value(in, c));
            sqlite3_step(out);
            sqlite3_reset(out);
        }
        sqlite3_exec(Native, "commit", nullptr, nullptr, nullptr);
        sqlite3_finalize(in);
        sqlite3_finalize(out);
    }
    ~TFixture()
    {
        sqlite3_close(Desk);
        sqlite3_close(Native);
    }
};

TFixture& Fixture()
{
    // The fixture is built on the first call, before the timed loop, so writing and copying the
    // table are not timed.
    static TFixture f;
    return f;
}

void RunQuery(benchmark::State& state, sqlite3* db)
{
    for (auto _ : state) {
        sqlite3_stmt* st = nullptr;
        // Preparing inside the loop times the statement's compilation too, equally for both
        // engines.
        sqlite3_prepare_v2(db, kQuery, -1, &st, nullptr);
        int groups = 0;
        while (sqlite3_step(st) == SQLITE_ROW) ++groups;
        sqlite3_finalize(st);
        // custno is 1000 + i % 5000, so the query yields exactly 5000 groups.
        if (groups != 5000) state.SkipWithError("wrong number of groups");
        benchmark::DoNotOptimize(groups);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

void BM_DeskTableGroupBy(benchmark::State& state) { RunQuery(state, Fixture().Desk); }
void BM_NativeSqliteGroupBy(benchmark::State& state) { RunQuery(state, Fixture().Native); }

}  // namespace

BENCHMARK(BM_DeskTableGroupBy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NativeSqliteGroupBy)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
