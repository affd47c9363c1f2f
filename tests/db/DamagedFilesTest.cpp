// Damaged table files: Paradox and dBase tables cut in the middle of their
// records or at the end of their header, a Paradox table with a wrong
// header, workbooks cut short. Each gives an error naming the file (and the
// record where there is one), no row is made up from what is missing, and
// the other tables of the folder still read.
#include "ADODB.h"
#include "BDE.h"
#include "DeskTable.h"
#include "SarnError.h"
#include "SheetTable.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

namespace {

QString Fixture() { return QStringLiteral(SARN_BINARY_DIR "/tests/pxfixture"); }

uint16_t Le16(const QByteArray& b, int at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }

// The rows of a query as text; the error, if any.
QStringList Rows(sqlite3* db, const char* sql, QString* error)
{
    QStringList rows;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        QStringList row;
        for (int c = 0; c < sqlite3_column_count(st); ++c)
            row << (sqlite3_column_type(st, c) == SQLITE_NULL ? QStringLiteral("<null>")
                                                              : QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c))));
        rows << row.join('|');
        rc = SQLITE_OK;
    }
    *error = rc == SQLITE_DONE || rc == SQLITE_OK ? QString() : QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(st);
    return rows;
}

// A Paradox table of 300 records (several data blocks) written by pxlib.
void MakeParadox(const QString& dir)
{
    QByteArray csv = "NAME:C:40,N:N:0\n";
    for (int i = 1; i <= 300; ++i) csv += "name " + QByteArray::number(i) + "," + QByteArray::number(i) + "\n";
    testenv::WriteFile(dir + "/in.csv", csv);
    QString out;
    ASSERT_EQ(testenv::RunCommand(QStringLiteral("'%1' csv '%2/in.csv' '%2/t.db' 2>&1").arg(Fixture(), dir), &out), 0)
        << out.toStdString();
    QFile::remove(dir + "/in.csv");
}

// A dBase table of 50 records written by python3-dbf.
void MakeDbf(const QString& dir, const QString& name)
{
    QString out;
    testenv::WriteFile(dir + "/make.py", QStringLiteral("import dbf\nt = dbf.Table('%1/%2', 'name C(20); n N(5,0)', dbf_type='db3')\n"
                                                         "t.open(mode=dbf.READ_WRITE)\n"
                                                         "for i in range(1, 51): t.append(('name %d' % i, i))\n"
                                                         "t.close()\n")
                                             .arg(dir, name)
                                             .toUtf8());
    ASSERT_EQ(testenv::RunCommand(QStringLiteral("/usr/bin/python3 '%1/make.py' 2>&1").arg(dir), &out), 0) << out.toStdString();
    QFile::remove(dir + "/make.py");
}

void Truncate(const QString& file, qint64 size)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(size));
}

void Patch(const QString& file, qint64 at, const QByteArray& bytes)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(at);
    f.write(bytes);
}

}  // namespace

TEST(DamagedFiles, TablesOfAFolderSayWhereTheyAreDamaged)
{
    struct TCase {
        const char* name;
        const char* format;
        const char* table;  // the damaged table
        std::function<void(const QString& dir)> damage;
        QStringList said;  // what the error must hold besides the file's name
    };
    const TCase cases[] = {
        {"Paradox cut inside record 3", "Paradox 7.X", "t",
         [](const QString& dir) {
             const QString f = dir + "/t.db";
             const QByteArray h = testenv::ReadFile(f).left(0x60);
             // Records begin after the header and the first block's six bytes.
             Truncate(f, Le16(h, 2) + 6 + 2 * Le16(h, 0) + Le16(h, 0) / 2);
         },
         {"record 3 of the 300"}},
        {"Paradox cut at the end of its header", "Paradox 7.X", "t",
         [](const QString& dir) {
             const QString f = dir + "/t.db";
             Truncate(f, Le16(testenv::ReadFile(f), 2));
         },
         {"record 1 of the 300"}},
        {"Paradox cut in its last block", "Paradox 7.X", "t",
         [](const QString& dir) {
             const QString f = dir + "/t.db";
             const QByteArray b = testenv::ReadFile(f);
             const int recLen = Le16(b, 0), header = Le16(b, 2), blockSize = uint8_t(b[5]) * 1024;
             // Each block holds (size - 6) / record length records, the last one the rest.
             const int perBlock = (blockSize - 6) / recLen;
             const int blocks = (300 + perBlock - 1) / perBlock;
             const qint64 last = header + qint64(blocks - 1) * blockSize;
             Truncate(f, last + 6 + recLen);
             testenv::WriteFile(dir + "/expected", QByteArray::number((blocks - 1) * perBlock + 2));
         },
         {"record %expected of the 300"}},
        {"Paradox whose chain of blocks comes back", "Paradox 7.X", "t",
         [](const QString& dir) {
             const QString f = dir + "/t.db";
             const QByteArray h = testenv::ReadFile(f).left(0x60);
             // The second block's "next" names the first (pxlib went round for ever).
             Patch(f, Le16(h, 2) + uint8_t(h[5]) * 1024, QByteArray("\x01\x00", 2));
         },
         {"comes back to block 1"}},
        {"Paradox with a wrong header", "Paradox 7.X", "t",
         [](const QString& dir) { Patch(dir + "/t.db", 2, QByteArray("\x01\x00\x55", 3)); },
         {"not a Paradox table", "header"}},
        {"dBase cut inside record 3", "dBase IV", "d",
         [](const QString& dir) {
             const QString f = dir + "/d.dbf";
             const QByteArray h = testenv::ReadFile(f).left(32);
             Truncate(f, Le16(h, 8) + 2 * Le16(h, 10) + 4);
         },
         {"record 3 of the 50"}},
        {"dBase cut at the end of its header", "dBase IV", "d",
         [](const QString& dir) {
             const QString f = dir + "/d.dbf";
             Truncate(f, Le16(testenv::ReadFile(f), 8));
         },
         {"record 1 of the 50"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        MakeParadox(dir.path());
        MakeDbf(dir.path(), QStringLiteral("d.dbf"));
        MakeDbf(dir.path(), QStringLiteral("good.dbf"));
        c.damage(dir.path());
        sqlite3* db = nullptr;
        try {
            db = desktable::OpenFolder(dir.path(), QString::fromUtf8(c.format));
        } catch (const std::exception& e) {
            ADD_FAILURE() << ExceptionMessage(e).toStdString();
            continue;
        }
        const QString file = QDir::toNativeSeparators(dir.filePath(QString::fromUtf8(c.table) +
                                                                   (QByteArray(c.table) == "t" ? ".db" : ".dbf")));
        const QByteArray expected = testenv::ReadFile(dir.filePath("expected"));
        for (const char* sql : {"select * from %1", "select count(*) from %1", "select max(rowid) from %1"}) {
            SCOPED_TRACE(sql);
            QString error;
            const QStringList rows = Rows(db, QString::fromUtf8(sql).arg(QString::fromUtf8(c.table)).toUtf8().constData(), &error);
            EXPECT_TRUE(rows.isEmpty()) << rows.join('\n').left(200).toStdString();
            EXPECT_TRUE(error.contains(file)) << error.toStdString();
            for (QString s : c.said) {
                s.replace(QLatin1String("%expected"), QString::fromLatin1(expected));
                EXPECT_TRUE(error.contains(s)) << error.toStdString() << " lacks " << s.toStdString();
            }
        }
        // A statement naming one of the damaged table's columns fails to
        // prepare ("no such column"): the connection says the table's reason.
        for (const char* sql : {"select n from %1", "select N, name from good join %1 using (n)"}) {
            SCOPED_TRACE(sql);
            const QString why = desktable::StatementProblem(db, QString::fromUtf8(sql).arg(QString::fromUtf8(c.table)));
            EXPECT_TRUE(why.contains(file)) << why.toStdString();
            for (QString s : c.said) {
                s.replace(QLatin1String("%expected"), QString::fromLatin1(expected));
                EXPECT_TRUE(why.contains(s)) << why.toStdString() << " lacks " << s.toStdString();
            }
        }
        EXPECT_EQ(desktable::StatementProblem(db, QStringLiteral("select n from good, tt, dd, t_1, d$x")), QString());
        QString error;
        EXPECT_EQ(Rows(db, "select count(*), sum(n) from good", &error), QStringList{"50|1275"});
        EXPECT_EQ(error, QString());
        sqlite3_close(db);
    }
}

// Workbooks cut short: reading them says which file, and no sheet comes
// back with rows made up of what is missing.
TEST(DamagedFiles, WorkbooksCutShortAreRefused)
{
    QTemporaryDir dir;
    QByteArray csv = "n,name\n";
    for (int i = 1; i <= 2000; ++i) csv += QByteArray::number(i) + ",name " + QByteArray::number(i) + "\n";
    testenv::WriteFile(dir.filePath("book.csv"), csv);
    QString out;
    ASSERT_EQ(testenv::RunCommand(QStringLiteral("soffice -env:UserInstallation=file://%1/lo-profile --headless "
                                                 "--infilter=CSV:44,34,76,1 --convert-to 'xls:MS Excel 97' --outdir '%1' '%1/book.csv' 2>&1")
                                      .arg(dir.path()),
                                  &out),
              0)
        << out.toStdString();
    const QByteArray whole = testenv::ReadFile(dir.filePath("book.xls"));
    ASSERT_GT(whole.size(), 8192);
    ASSERT_EQ(desktable::ReadExcelWorkbook(dir.filePath("book.xls"))[0].Rows.size(), 2000u);
    for (const double part : {0.9, 0.5, 0.1, 0.01}) {
        SCOPED_TRACE(part);
        const QString cut = dir.filePath(QStringLiteral("cut.xls"));
        testenv::WriteFile(cut, whole.left(qsizetype(whole.size() * part)));
        try {
            const auto sheets = desktable::ReadExcelWorkbook(cut);
            size_t rows = 0;
            for (const auto& s : sheets) rows += s.Rows.size();
            ADD_FAILURE() << "read " << sheets.size() << " sheets of " << rows << " rows";
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(e.Message().startsWith(QDir::toNativeSeparators(cut))) << e.Message().toStdString();
        }
    }
}

// Files that cannot be Access databases give their reason through every way
// the program reaches the Access driver (a Jet string, the driver's ODBC
// string, a BDE alias), where the driver itself only writes to standard
// error (or, for an empty file, connects and fails at the first statement).
TEST(DamagedFiles, AccessFilesSayWhyTheyCannotBeOpened)
{
    QTemporaryDir dir;
    QByteArray random(8192, '\0');
    uint32_t x = 28;
    for (char& c : random) c = char((x = x * 1103515245u + 12345u) >> 24);
    QByteArray jet4(4096 * 3, '\0');
    jet4.replace(0, 19, QByteArray("\x00\x01\x00\x00Standard Jet DB", 19));
    jet4[0x14] = 1;
    struct TCase {
        const char* file;
        QByteArray bytes;  // empty with `write` false: no file
        bool write;
        const char* said;
    } cases[] = {
        {"missing.mdb", {}, false, "does not exist"},
        {"empty.mdb", {}, true, "is empty (0 bytes)"},
        {"junk.mdb", "DBNUM,DBNAME\r\n1,a\r\n", true, "is not an Access database"},
        {"random.mdb", random, true, "is not an Access database"},
        {"cut.mdb", jet4.left(4096 * 2 + 100), true, "no whole number of pages of 4096 bytes"},
    };
    desktable::RegisterFormats();
    // Aliases go to a file of this test only.
    Session().SetConfigFile(dir.filePath(QStringLiteral("config/aliases.ini")));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = dir.filePath(QString::fromUtf8(c.file));
        if (c.write) testenv::WriteFile(file, c.bytes);
        const QString native = QDir::toNativeSeparators(file);
        for (const QString& cs : {QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;").arg(file),
                                  QStringLiteral("Driver={Microsoft Access Driver (*.mdb)};DBQ=%1;").arg(file)}) {
            SCOPED_TRACE(cs.toStdString());
            TADOConnection conn;
            conn.SetLoginPrompt(false);
            conn.SetConnectionString(cs);
            try {
                conn.Open();
                ADD_FAILURE() << "opened";
            } catch (const std::exception& e) {
                const QString msg = ExceptionMessage(e);
                EXPECT_TRUE(msg.contains(native) && msg.contains(QLatin1String(c.said))) << msg.toStdString();
            }
        }
        const QString alias = QStringLiteral("AccessCase%1").arg(QString::fromUtf8(c.file).section('.', 0, 0));
        Session().AddAlias(alias, QStringLiteral("MSACCESS"), {QStringLiteral("DATABASE NAME=") + file});
        TDatabase db;
        db.SetDatabaseName(alias);
        try {
            db.Open();
            ADD_FAILURE() << "opened through the alias";
        } catch (const std::exception& e) {
            const QString msg = ExceptionMessage(e);
            EXPECT_TRUE(msg.contains(native)) << msg.toStdString();
        }
        Session().DeleteAlias(alias);
    }
    Session().SetConfigFile(dir.filePath(QStringLiteral("after/aliases.ini")));
}

// Workbooks damaged anywhere (seeded changes of bytes and cuts of a
// LibreOffice workbook): each is read or refused with an error naming it;
// none ends the process, as the workbook reader used to on some of them.
TEST(DamagedFiles, DamagedWorkbooksNeverEndTheRun)
{
    QTemporaryDir dir;
    QByteArray csv = "n,name,amount\n";
    for (int i = 1; i <= 2000; ++i)
        csv += QByteArray::number(i) + ",name " + QByteArray::number(i) + "," + QByteArray::number(i * 1.25) + "\n";
    testenv::WriteFile(dir.filePath("book.csv"), csv);
    QString out;
    ASSERT_EQ(testenv::RunCommand(QStringLiteral("soffice -env:UserInstallation=file://%1/lo-profile --headless "
                                                 "--infilter=CSV:44,34,76,1 --convert-to 'xls:MS Excel 97' --outdir '%1' '%1/book.csv' 2>&1")
                                      .arg(dir.path()),
                                  &out),
              0)
        << out.toStdString();
    const QByteArray whole = testenv::ReadFile(dir.filePath("book.xls"));
    ASSERT_GT(whole.size(), 4096);
    uint32_t seed = 28;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    const QString file = dir.filePath(QStringLiteral("damaged.xls"));
    const QString native = QDir::toNativeSeparators(file);
    int refused = 0;
    for (int round = 0; round < 1500; ++round) {
        QByteArray b = whole;
        const uint32_t changes = 1 + next(20);
        for (uint32_t k = 0; k < changes; ++k) {
            const uint32_t at = next(uint32_t(b.size()));
            const uint32_t kind = next(10);
            if (kind < 6) b[at] = char(next(256));
            else if (kind < 8 && at + 1 < uint32_t(b.size())) b[at] = char(next(256)), b[at + 1] = char(next(256));
            else if (kind == 9) b.truncate(std::max<qsizetype>(1, at));
        }
        testenv::WriteFile(file, b);
        try {
            desktable::ReadExcelWorkbook(file);
        } catch (const EDatabaseError& e) {
            ++refused;
            EXPECT_TRUE(e.Message().startsWith(native)) << round << ": " << e.Message().toStdString();
        }
    }
    EXPECT_GT(refused, 0);
}
