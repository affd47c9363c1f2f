// libFuzzer target for the text tables of the desktop-table engine: a folder
// holding one comma-separated table ("t.csv") and a "Schema.ini" beside it,
// read whole through the engine. Any crash, hang or sanitizer report is a
// fault; errors are expected and ignored. Every value of a column typed
// INTEGER or DOUBLE must come back as a number.
//
// Input: two bytes (little-endian) giving the length of the Schema.ini part,
// Schema.ini, then the table.
#include "DeskTable.h"
#include "SarnError.h"
#include "dbf/TextTable.h"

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

void ReadAll(sqlite3* db, const char* sql)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const char* type = sqlite3_column_decltype(st, c);
                const int kind = sqlite3_column_type(st, c);
                if (type && kind != SQLITE_NULL) {
                    const QByteArray t(type);
                    if (t == "INTEGER" && kind != SQLITE_INTEGER) __builtin_trap();
                    if (t == "DOUBLE" && kind != SQLITE_FLOAT) __builtin_trap();
                }
                sqlite3_column_text(st, c);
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
    size_t schemaLen = size_t(data[0] | (data[1] << 8));
    const char* p = reinterpret_cast<const char*>(data) + 2;
    size -= 2;
    if (schemaLen > size) schemaLen = size;
    Write(dir.filePath(QStringLiteral("Schema.ini")), p, schemaLen);
    Write(dir.filePath(QStringLiteral("t.csv")), p + schemaLen, size - schemaLen);
    try {
        const dbf::TTextTable table(dir.filePath(QStringLiteral("t.csv")));
        for (const auto& row : table.Rows())
            if (row.size() != size_t(table.Names().size())) __builtin_trap();
    } catch (const ESarnError&) {
    }
    try {
        sqlite3* db = desktable::OpenFolder(dir.path(), QStringLiteral("Text"));
        ReadAll(db, "select * from t");
        ReadAll(db, "select * from t order by 1 desc");
        sqlite3_close(db);
    } catch (const ESarnError&) {
    }
    return 0;
}
