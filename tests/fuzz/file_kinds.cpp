// libFuzzer target for the readers of the file kinds that open without a
// server: a saved recordset (ADO XML), a bare worksheet stream (the records
// after a BOF record) and an HTML page, each read whole through the
// desktop-table engine or the data-set layer. Any crash or sanitizer report
// is a fault; errors are expected and ignored.
//
// Input: one byte choosing the kind (mod 3), then the file's bytes.
#include "DeskTable.h"
#include "SarnError.h"
#include "SavedRecordset.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <sqlite3.h>

namespace {

void Write(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

// Every row of every table of the handle.
void ReadAll(sqlite3* db)
{
    sqlite3_stmt* names = nullptr;
    if (sqlite3_prepare_v2(db, "select name from sqlite_master where type = 'table'", -1, &names, nullptr) != SQLITE_OK)
        return;
    while (sqlite3_step(names) == SQLITE_ROW) {
        const QByteArray sql = "select * from \"" +
                               QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(names, 0))).replace("\"", "\"\"") +
                               "\"";
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                for (int c = 0; c < sqlite3_column_count(st); ++c) sqlite3_column_text(st, c);
        sqlite3_finalize(st);
    }
    sqlite3_finalize(names);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    if (size < 1) return 0;
    const int kind = data[0] % 3;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    try {
        if (kind == 0) {
            auto rs = TSavedRecordset::FromXml(bytes);
            TFieldDefs defs;
            TRowStore store;
            rs->Fill(defs, store);
        } else if (kind == 1) {
            Write(dir.filePath("t.xls"), QByteArray("\x09\x08", 2) + bytes);
            sqlite3* db = desktable::OpenFolder(dir.filePath("t.xls"), QStringLiteral("Excel 8.0"));
            ReadAll(db);
            sqlite3_close(db);
        } else {
            Write(dir.filePath("t.html"), bytes);
            sqlite3* db = desktable::OpenFolder(dir.filePath("t.html"), QStringLiteral("HTML Import"));
            ReadAll(db);
            sqlite3_close(db);
        }
    } catch (const ESarnError&) {
    }
    return 0;
}
