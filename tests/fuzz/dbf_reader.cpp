// libFuzzer target for the dBase table reader and writer: the input becomes a
// table file and its memo file, which the desktop-table engine then reads
// whole, changes and appends to. Any crash or sanitizer report is a fault;
// errors are expected and ignored.
//
// Input: two bytes (little-endian) giving the length of the table part, the
// table file, then the memo file.
#include "DeskTable.h"
#include "SarnError.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <sqlite3.h>

namespace {

void Write(const QString& name, const char* data, size_t n)
{
    QFile f(name);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(data, qint64(n));
}

void Run(sqlite3* db, const char* sql)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
        int rows = 0;
        while (sqlite3_step(st) == SQLITE_ROW && ++rows < 100000) {
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                sqlite3_column_text(st, c);
                sqlite3_column_bytes(st, c);
            }
        }
    }
    sqlite3_finalize(st);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    if (size < 2) return 0;
    size_t tableLen = size_t(data[0] | (data[1] << 8));
    const char* p = reinterpret_cast<const char*>(data) + 2;
    size -= 2;
    if (tableLen > size) tableLen = size;
    Write(dir.filePath("t.dbf"), p, tableLen);
    Write(dir.filePath("t.dbt"), p + tableLen, size - tableLen);
    Write(dir.filePath("t.fpt"), p + tableLen, size - tableLen);
    try {
        sqlite3* db = desktable::OpenFolder(dir.path(), QStringLiteral("dBase IV"));
        Run(db, "select * from t");
        Run(db, "delete from t where rowid % 3 = 0");
        Run(db, "update t set rowid = rowid where rowid % 3 = 1");
        Run(db, "insert into t default values");
        Run(db, "select count(*) from t");
        sqlite3_close(db);
    } catch (const ESarnError&) {
    }
    return 0;
}
