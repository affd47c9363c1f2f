// Text tables of a folder read through the desktop-table engine: an empty
// field written as "" is an empty text, an empty field without quotes is NULL.
#include "DeskTable.h"
#include "TestEnv.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

TEST(TextTable, QuotedEmptyFieldsAreEmptyTextAndBareOnesAreNull)
{
    QTemporaryDir dir;
    testenv::WriteFile(dir.filePath(QStringLiteral("people.csv")),
                       "id,name,note\r\n1,\"\",x\r\n2,,\"\"\r\n3,\"Ann, B.\",\"say \"\"hi\"\"\"\r\n");
    sqlite3* db = desktable::OpenFolder(dir.path(), QStringLiteral("Text"));
    ASSERT_NE(db, nullptr);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "select id, name is null, name, note is null, note from people order by id", -1,
                                 &st, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    struct TRow {
        int nameNull;
        const char* name;
        int noteNull;
        const char* note;
    } expected[] = {{0, "", 0, "x"}, {1, nullptr, 0, ""}, {0, "Ann, B.", 0, "say \"hi\""}};
    for (const TRow& row : expected) {
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(st, 1), row.nameNull);
        if (row.name) { EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)), row.name); }
        EXPECT_EQ(sqlite3_column_int(st, 3), row.noteNull);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 4)), row.note);
    }
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

}  // namespace
