// Paradox tables in the desktop-table engine, against tables written by a
// small program of the tests on pxlib (tests/fixtures/paradox/pxfixture.c),
// which also reads the tables back as the independent reader.
#include "DeskTable.h"
#include "MachineRegistry.h"
#include "SarnError.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

QString Fixture() { return QStringLiteral(SARN_BINARY_DIR "/tests/pxfixture"); }

// Runs the fixture program; its output when asked.
QString RunFixture(const QString& args)
{
    QString out;
    const int rc = testenv::RunCommand(QStringLiteral("'%1' %2 2>&1").arg(Fixture(), args), &out);
    EXPECT_EQ(rc, 0) << args.toStdString() << ": " << out.toStdString();
    return out;
}

QStringList Dump(const QString& table)
{
    return RunFixture(QStringLiteral("dump '%1'").arg(table)).split('\n', Qt::SkipEmptyParts);
}

// Every row of a query, fields joined by "|" (NULL as "<null>", blobs as hex).
QStringList Query(sqlite3* db, const QString& sql, QString* error = nullptr)
{
    QStringList rows;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        QStringList row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            switch (sqlite3_column_type(st, c)) {
            case SQLITE_NULL: row << QStringLiteral("<null>"); break;
            case SQLITE_FLOAT: row << QString::number(sqlite3_column_double(st, c), 'g', 15); break;
            case SQLITE_BLOB:
                row << QByteArray(static_cast<const char*>(sqlite3_column_blob(st, c)), sqlite3_column_bytes(st, c)).toHex();
                break;
            default: row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)));
            }
        }
        rows << row.join('|');
        rc = SQLITE_OK;
    }
    const QString msg = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(st);
    if (error) *error = (rc == SQLITE_DONE || rc == SQLITE_OK) ? QString() : msg;
    else EXPECT_TRUE(rc == SQLITE_DONE || rc == SQLITE_OK) << sql.toStdString() << ": " << msg.toStdString();
    return rows;
}

QString Exec(sqlite3* db, const QString& sql)
{
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &err);
    const QString msg = rc == SQLITE_OK ? QString() : QString::fromUtf8(err ? err : sqlite3_errmsg(db));
    sqlite3_free(err);
    return msg;
}

struct TDb {
    sqlite3* Db;
    explicit TDb(const QString& folder, const QString& format = QStringLiteral("Paradox 7.X"))
        : Db(desktable::OpenFolder(folder, format)) {}
    ~TDb() { sqlite3_close(Db); }
    operator sqlite3*() const { return Db; }
};

QByteArray Bytes(const QString& file) { return testenv::ReadFile(file); }

}  // namespace

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << "{\n  " << l.join("\n  ").toStdString() << "\n}"; }
QT_END_NAMESPACE

// Every field type, NULLs and the memo kinds read back as pxlib wrote them
// (binary blobs, which pxlib does not write, are read back in CreateAndDropTable).
TEST(ParadoxTable, ReadsEveryFieldType)
{
    QTemporaryDir dir;
    RunFixture(QStringLiteral("alltypes '%1'").arg(dir.path()));
    TDb db(dir.path());
    const QStringList rows = Query(db, "select NAME, BORN, SMALL, BIG, PRICE, RATIO, OK, NOTE, AT, STAMP, ID, AMOUNT, RAW, "
                                       "PIC, FMT, OLEF, GRAPH from alltypes");
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].toStdString(), std::string("Müller & Co|1999-12-31|-1234|2000000001|1234.5|-0.125|1|A memo longer than its "
                                      "leader: the rest is in the blob file. Änderung.|13:45:30|2024-02-29 08:05:09|1|"
                                      "<null>|010203040506|<null>|formatted memo|<null>|<null>"));
    EXPECT_EQ(rows[1], "<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|2|<null>|<null>|<null>|"
                       "<null>|<null>|<null>");
    EXPECT_EQ(rows[2], "third|<null>|0|<null>|<null>|<null>|0|short|<null>|<null>|3|<null>|<null>|<null>|<null>|<null>|<null>");
    // The declared types type the columns for the data sets.
    const QStringList types = Query(db, "select type from pragma_table_info('alltypes')");
    EXPECT_EQ(types.join(','), "VARCHAR(20),DATE,SMALLINT,INTEGER,MONEY,DOUBLE,BOOLEAN,TEXT,TIME,TIMESTAMP,INTEGER,"
                               "NUMERIC(32,2),BINARY(6),BLOB,TEXT,BLOB,GRAPHIC");
}

// Text and memos in the table's own code page (866 here).
TEST(ParadoxTable, ReadsTheTablesCodePage)
{
    QTemporaryDir dir;
    RunFixture(QStringLiteral("alltypes '%1'").arg(dir.path()));
    EXPECT_TRUE(Bytes(dir.filePath("cp866.db")).contains(QByteArray("\x8f\xe0\xa8\xa2\xa5\xe2")));  // Привет in CP866
    TDb db(dir.path(), "Paradox 4.X");
    EXPECT_EQ(Query(db, "select WORD, NOTE from cp866"), QStringList{"Привет, мир|Длинная заметка ёЁ"});
}

// Writes go through pxlib's record calls: the fixture program reads them back.
TEST(ParadoxTable, InsertUpdateDeleteAsPxlibReadsThem)
{
    QTemporaryDir dir;
    RunFixture(QStringLiteral("alltypes '%1'").arg(dir.path()));
    {
        TDb db(dir.path());
        EXPECT_EQ(Exec(db, "insert into cp866 (WORD, NOTE) values ('Ещё строка', 'и заметка, длиннее начала')"), "");
        EXPECT_EQ(Exec(db, "insert into alltypes (NAME, BORN, SMALL, BIG, PRICE, RATIO, OK, AT, STAMP, AMOUNT, NOTE) values "
                           "('new', '2001-02-03', 7, -5, 9.75, 1.5, 1, '23:59:58', '2020-01-02 03:04:05', '-987.65', "
                           "'memo of the new row')"), "");
        EXPECT_EQ(Exec(db, "update alltypes set SMALL = SMALL + 100, NAME = 'changed' where ID = 3"), "");
        EXPECT_EQ(Exec(db, "delete from alltypes where ID = 2"), "");
        EXPECT_EQ(Query(db, "select ID, NAME, SMALL, NOTE, AMOUNT from alltypes order by ID"),
                  (QStringList{"1|Müller & Co|-1234|A memo longer than its leader: the rest is in the blob file. Änderung.|<null>",
                               "3|changed|100|short|<null>", "4|new|7|memo of the new row|-987.65"}));
    }
    const QStringList rows = Dump(dir.filePath("alltypes.db"));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_TRUE(rows[0].startsWith("Müller & Co|1999-12-31|-1234|")) << rows[0].toStdString();
    EXPECT_TRUE(rows[1].startsWith("changed|")) << rows[1].toStdString();
    // NAME, BORN, SMALL, BIG, PRICE, RATIO, OK, NOTE, AT (ms), STAMP (ms), ID, AMOUNT
    EXPECT_TRUE(rows[2].startsWith("new|2001-02-03|7|-5|9.75|1.5|1|<blob>|86398000|63713617445000|4|-987.65|"))
        << rows[2].toStdString();
    EXPECT_EQ(Dump(dir.filePath("cp866.db")), (QStringList{"Привет, мир|<blob>", "Ещё строка|<blob>"}));
    // A new connection reads the memos from the blob file.
    TDb again(dir.path());
    EXPECT_EQ(Query(again, "select NOTE from cp866 order by WORD"), (QStringList{"и заметка, длиннее начала", "Длинная заметка ёЁ"}));
}

// A statement that fails part-way leaves the table and blob files exactly as
// they were, whichever row fails.
TEST(ParadoxTable, FailedStatementLeavesFilesByteIdentical)
{
    QTemporaryDir dir;
    RunFixture(QStringLiteral("alltypes '%1'").arg(dir.path()));
    const QString dbFile = dir.filePath("alltypes.db"), mbFile = dir.filePath("alltypes.mb");
    const QByteArray db0 = Bytes(dbFile), mb0 = Bytes(mbFile);
    TDb db(dir.path());
    const struct { const char* Sql; const char* Error; } cases[] = {
        // The second row's name does not fit the 20 characters, after the first row and its memo were written.
        {"insert into alltypes (NAME, NOTE) values ('fits', 'a memo written to the blob file before the failure'), "
         "('a name that is far too long for the field', 'x')", "does not fit the field NAME"},
        {"insert into alltypes (NAME, BORN) values ('ok', '2001-01-01'), ('bad', 'not a date')", "is not a date"},
        {"update alltypes set NOTE = 'changed memo', SMALL = case when ID = 3 then 99999 else 1 end", "does not fit the field SMALL"},
        {"delete from alltypes where ID < 3 or json(case when ID = 3 then 'not json' else '1' end) = 1", "malformed JSON"},
    };
    for (const auto& c : cases) {
        const QString err = Exec(db, c.Sql);
        EXPECT_TRUE(err.contains(c.Error)) << c.Sql << ": " << err.toStdString();
        EXPECT_TRUE(Bytes(dbFile) == db0) << c.Sql;
        EXPECT_TRUE(Bytes(mbFile) == mb0) << c.Sql;
        EXPECT_EQ(Query(db, "select count(*) from alltypes"), QStringList{"3"}) << c.Sql;
    }
    // And the table still takes a good statement afterwards.
    EXPECT_EQ(Exec(db, "insert into alltypes (NAME, NOTE) values ('after', 'memo after the failures')"), "");
    EXPECT_EQ(Query(db, "select NAME, NOTE from alltypes where ID = 4"), QStringList{"after|memo after the failures"});
}

// CREATE TABLE in a Paradox folder makes a Paradox table; DROP TABLE removes
// it with its blob file.
TEST(ParadoxTable, CreateAndDropTable)
{
    QTemporaryDir dir;
    {
        TDb db(dir.path());
        bool handled = false;
        desktable::ExecuteDDL(db, "create table Results (DBNUM CHAR(3), NAME VARCHAR(40), N INTEGER, S SMALLINT, "
                                  "AMOUNT NUMERIC(12,2), PRICE MONEY, RATIO DOUBLE, BORN DATE, AT TIMESTAMP, OK BOOLEAN, "
                                  "NOTE MEMO, PIC BLOB)", &handled);
        EXPECT_TRUE(handled);
        ASSERT_TRUE(QFile::exists(dir.filePath("Results.db")));
        ASSERT_TRUE(QFile::exists(dir.filePath("Results.mb")));
        EXPECT_EQ(Exec(db, "insert into Results values ('1', 'Ärger', 123456, -2, 1234.56, 2.5, 0.25, '2023-05-06', "
                           "'2023-05-06 07:08:09', 1, 'a memo', x'00ff00')"), "");
        EXPECT_EQ(Query(db, "select * from Results"),
                  QStringList{"1|Ärger|123456|-2|1234.56|2.5|0.25|2023-05-06|2023-05-06 07:08:09|1|a memo|00ff00"});
    }
    EXPECT_EQ(Dump(dir.filePath("Results.db")),
              QStringList{"1|Ärger|123456|-2|1234.56|2.5|0.25|2023-05-06|63819040089000|1|<blob>|<blob>"});
    TDb db(dir.path());
    EXPECT_EQ(Query(db, "select NAME, NOTE from Results"), QStringList{"Ärger|a memo"});
    EXPECT_EQ(Exec(db, "drop table Results"), "");
    EXPECT_FALSE(QFile::exists(dir.filePath("Results.db")));
    EXPECT_FALSE(QFile::exists(dir.filePath("Results.mb")));
}

// A folder holds dBase and Paradox tables side by side; a ".db" file that is
// no Paradox table (a SQLite file) is left out.
TEST(ParadoxTable, MixedFolder)
{
    QTemporaryDir dir;
    RunFixture(QStringLiteral("alltypes '%1'").arg(dir.path()));
    testenv::WriteFile(dir.filePath("other.db"), QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\0'));
    {
        TDb db(dir.path(), "dBase IV");
        bool handled = false;
        desktable::ExecuteDDL(db, "create table people (NAME CHAR(20), CITY CHAR(20))", &handled);
        EXPECT_TRUE(QFile::exists(dir.filePath("people.dbf")));
        EXPECT_EQ(Exec(db, "insert into people values ('Müller & Co', 'Berlin'), ('third', 'Kyiv')"), "");
    }
    for (const char* format : {"dBase IV", "Paradox 7.X"}) {
        TDb db(dir.path(), format);
        EXPECT_EQ(Query(db, "select name from sqlite_master where type = 'table' order by name"),
                  (QStringList{"alltypes", "cp866", "people"})) << format;
        EXPECT_EQ(Query(db, "select a.NAME, p.CITY, a.SMALL from alltypes a join people p on p.NAME = a.NAME order by a.ID"),
                  (QStringList{"Müller & Co|Berlin|-1234", "third|Kyiv|0"})) << format;
    }
    // Both kinds under one base name: the folder's own kind takes the name.
    QFile::copy(dir.filePath("people.dbf"), dir.filePath("cp866.dbf"));
    TDb dbase(dir.path(), "dBase IV");
    EXPECT_EQ(Query(dbase, "select count(*) from cp866"), QStringList{"2"});
    EXPECT_EQ(Query(dbase, "select WORD from [cp866.db]"), QStringList{"Привет, мир"});
    TDb paradox(dir.path(), "Paradox 5.X");
    EXPECT_EQ(Query(paradox, "select WORD from cp866"), QStringList{"Привет, мир"});
    EXPECT_EQ(Query(paradox, "select count(*) from [cp866.dbf]"), QStringList{"2"});
}

// The Jet ISAM names Paradox 3.X to 7.X are registered and served.
TEST(ParadoxTable, RegisteredIsamFormats)
{
    machreg::Clear();
    desktable::RegisterFormats();
    for (const char* f : {"Paradox 3.X", "Paradox 4.X", "Paradox 5.X", "Paradox 7.X"}) {
        EXPECT_TRUE(desktable::ServesFormat(f)) << f;
        EXPECT_EQ(machreg::Read(QStringLiteral("Software\\Microsoft\\Jet\\4.0\\ISAM Formats\\") + f, "Engine"), "Paradox");
    }
    EXPECT_TRUE(machreg::KeyExists("Software\\Microsoft\\Jet\\4.0\\Engines\\Paradox"));
    machreg::Clear();
}
