#include "Examples.h"

#include "MachineRegistry.h"
#include "kvADOUtils.h"
#include "SarnError.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace examples;

namespace {

const QString kJet = QStringLiteral("Jet:  dBase IV");

// The table as the file layout lays it down, built field by field.
QByteArray ExpectedTable(const QString& folder, const QDate& day, const QString& drv)
{
    auto le16 = [](int v) { return QByteArray(1, char(v & 0xFF)) + QByteArray(1, char(v >> 8)); };
    auto le32 = [&](int v) { return le16(v & 0xFFFF) + le16(v >> 16); };
    auto padded = [](const QByteArray& v, int n) { return v + QByteArray(n - v.size(), '\0'); };

    QByteArray h;
    h += char(3);
    h += char(day.year() - 1900);
    h += char(day.month());
    h += char(day.day());
    h += le32(2) + le16(161) + le16(358) + QByteArray(20, '\0');
    struct F {
        const char* name;
        int offset, length;
    };
    for (const F& f : {F{"DBNUM", 1, 3}, F{"DBNAME", 4, 50}, F{"DIRNAME", 54, 254}, F{"DRV", 308, 50}})
        h += padded(f.name, 11) + 'C' + le32(f.offset) + char(f.length) + char(0) + QByteArray(14, '\0');
    h += char(13);
    for (int n = 1; n <= 2; ++n) {
        h += ' ';
        h += padded(QByteArray("0") + QByteArray::number(n), 3);
        h += padded("Sarnith example - dBase folder #" + QByteArray::number(n), 50);
        h += padded((folder + "/Examples/Example DB " + QString::number(n)).toUtf8(), 254);
        h += padded(drv.toUtf8(), 50);
    }
    h += char(26);
    return h;
}

void MakeExampleFolders(const QString& programFolder, bool db1 = true, bool db2 = true)
{
    QDir d(programFolder);
    ASSERT_TRUE(d.mkpath(QStringLiteral("Examples")));
    if (db1) { ASSERT_TRUE(d.mkpath(QStringLiteral("Examples/Example DB 1"))); }
    if (db2) { ASSERT_TRUE(d.mkpath(QStringLiteral("Examples/Example DB 2"))); }
}

// The records as python3-dbfread reads them, one line per record, fields
// separated by "|", after a first line with the field names.
QString ReadWithDbfread(const QString& table)
{
    const QString script = QStringLiteral(
        "import sys, dbfread\n"
        "t = dbfread.DBF(sys.argv[1], encoding='utf-8', char_decode_errors='strict')\n"
        "print('|'.join(t.field_names))\n"
        "for r in t:\n"
        "    print('|'.join(r.values()))\n");
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, table});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace

TEST(Examples, PathTableIsWrittenByteForByte)
{
    QTemporaryDir dir;
    MakeExampleFolders(dir.path());
    const QDate day(2024, 3, 9);
    ASSERT_TRUE(WriteExamplePathTable(dir.path(), day, kJet));

    const QByteArray bytes = testenv::ReadFile(dir.filePath(QStringLiteral("Examples/DBFPath.dbf")));
    ASSERT_EQ(bytes.size(), 878);
    EXPECT_EQ(bytes.at(0), 3);
    EXPECT_EQ(bytes.mid(1, 3), QByteArray("\x7c\x03\x09"));
    EXPECT_EQ(bytes.mid(4, 8), QByteArray("\x02\x00\x00\x00\xa1\x00\x66\x01", 8));  // 2 records, 161, 358
    EXPECT_EQ(bytes.at(160), 13);
    EXPECT_EQ(bytes.at(161), ' ');
    EXPECT_EQ(bytes.at(161 + 358), ' ');
    EXPECT_EQ(bytes.at(877), 26);
    EXPECT_EQ(bytes, ExpectedTable(dir.path(), day, kJet));
}

TEST(Examples, Dbfread_ReadsTheTwoExampleFolders)
{
    QTemporaryDir dir;
    MakeExampleFolders(dir.path());
    ASSERT_TRUE(WriteExamplePathTable(dir.path(), QDate::currentDate(), kJet));
    const QString text = ReadWithDbfread(dir.filePath(QStringLiteral("Examples/DBFPath.dbf")));
    const QString f = dir.path() + QStringLiteral("/Examples/Example DB ");
    EXPECT_EQ(text.toStdString(), (QStringLiteral("DBNUM|DBNAME|DIRNAME|DRV\n")
                                   + "01|Sarnith example - dBase folder #1|" + f + "1|Jet:  dBase IV\n"
                                   + "02|Sarnith example - dBase folder #2|" + f + "2|Jet:  dBase IV\n")
                                      .toStdString());
}

TEST(Examples, ALongProgramFolderIsCutToTheFieldAndTheTableStaysValid)
{
    QTemporaryDir dir;
    // A folder path of well over 254 bytes, with two-byte characters so the
    // cut must not split one.
    QString deep = dir.path();
    for (int i = 0; i < 14; ++i) deep += QStringLiteral("/ordnerü%1ééééé").arg(i);
    MakeExampleFolders(deep);
    ASSERT_TRUE(WriteExamplePathTable(deep, QDate::currentDate(), kJet));
    const QString table = QDir(deep).filePath(QStringLiteral("Examples/DBFPath.dbf"));
    const QByteArray bytes = testenv::ReadFile(table);
    ASSERT_EQ(bytes.size(), 878);
    const QByteArray dirField = bytes.mid(161 + 54, 254);
    const QByteArray stored = dirField.left(dirField.indexOf('\0') < 0 ? 254 : dirField.indexOf('\0'));
    EXPECT_GE(stored.size(), 253);
    EXPECT_TRUE((deep + QStringLiteral("/Examples/Example DB 1")).toUtf8().startsWith(stored));
    const QStringList lines = ReadWithDbfread(table).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("|Jet:  dBase IV")));
}

TEST(Examples, PathTableIsWrittenOnlyWhenMissingAndAllThreeFoldersExist)
{
    struct TCase {
        bool examples, db1, db2;
        bool written;
    };
    for (const TCase& c : {TCase{true, true, true, true}, TCase{true, false, true, false},
                           TCase{true, true, false, false}, TCase{false, false, false, false}}) {
        QTemporaryDir dir;
        if (c.examples) MakeExampleFolders(dir.path(), c.db1, c.db2);
        EXPECT_EQ(WriteExamplePathTable(dir.path(), QDate::currentDate(), kJet), c.written);
        EXPECT_EQ(QFile::exists(dir.filePath(QStringLiteral("Examples/DBFPath.dbf"))), c.written);
    }

    // An existing table is never rewritten.
    QTemporaryDir dir;
    MakeExampleFolders(dir.path());
    const QString table = dir.filePath(QStringLiteral("Examples/DBFPath.dbf"));
    testenv::WriteFile(table, "mine");
    EXPECT_FALSE(WriteExamplePathTable(dir.path(), QDate::currentDate(), kJet));
    EXPECT_EQ(testenv::ReadFile(table), QByteArray("mine"));
}

TEST(Examples, PathTableThatCannotBeWrittenRaisesAClearError)
{
    QTemporaryDir dir;
    MakeExampleFolders(dir.path());
    // A dangling link in place of the table: the table is missing, and its
    // target lies in a folder that does not exist (whatever the user's rights).
    const QString table = dir.filePath(QStringLiteral("Examples/DBFPath.dbf"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("no such folder/t.dbf")), table));
    try {
        WriteExamplePathTable(dir.path(), QDate::currentDate(), kJet);
        ADD_FAILURE() << "no error raised";
    } catch (const ESarnError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Cannot create file \""))) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("DBFPath.dbf"))) << e.Message().toStdString();
    }
}

TEST(Examples, DBaseFormatTextPrefersJetThenTheOdbcDriver)
{
    EXPECT_EQ(DBaseFormatText(QStringLiteral("dBase IV"), QStringLiteral("x")), QStringLiteral("Jet:  dBase IV"));
    EXPECT_EQ(DBaseFormatText({}, QStringLiteral("Microsoft dBase Driver (*.dbf)")),
              QStringLiteral("ODBC: Microsoft dBase Driver (*.dbf)"));
    EXPECT_EQ(DBaseFormatText({}, QStringLiteral("dBase Driver")), QStringLiteral("ODBC: dBase Driver"));
    EXPECT_EQ(DBaseFormatText({}, {}), QStringLiteral("ODBC: Microsoft dBase Driver (*.dbf)"));
}

TEST(Examples, InstalledDBaseFormatTextUsesTheRegisteredJetFormat)
{
    // The registry stand-in is shared by the whole test program: add to it,
    // never clear it.
    const QString formats = QStringLiteral("Software\\Microsoft\\Jet\\4.0\\ISAM formats\\");
    for (const char* f : {"dBase III", "dBase IV", "Paradox 7.X"})
        machreg::Register(formats + QLatin1String(f), QStringLiteral("Engine"), QStringLiteral("Xbase"));
    const QString isam = GetJetISAMName(QStringLiteral("dBase"));
    ASSERT_TRUE(isam.startsWith(QStringLiteral("dBase "))) << isam.toStdString();
    EXPECT_EQ(InstalledDBaseFormatText(), QStringLiteral("Jet:  ") + isam);
}

TEST(Examples, QueriesAreWrittenWithCrLfOnlyWhenMissing)
{
    QTemporaryDir dir;
    EXPECT_FALSE(WriteExampleQuery(dir.path(), 1));  // no "Examples" folder
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Examples")));

    ASSERT_TRUE(WriteExampleQuery(dir.path(), 1));
    ASSERT_TRUE(WriteExampleQuery(dir.path(), 2));
    EXPECT_EQ(testenv::ReadFile(dir.filePath(QStringLiteral("Examples/query1.sql"))),
              QByteArray("select c.custno, c.custname, o.orderno, o.orderdate, o.ordersum\r\n"
                         "from customer c, orders o\r\n"
                         "where c.custno = o.custno\r\n"
                         "order by c.custno, o.orderdate"));
    EXPECT_EQ(testenv::ReadFile(dir.filePath(QStringLiteral("Examples/query2.sql"))),
              QByteArray("select \r\n"
                         "  c.custno, c.custname, \r\n"
                         "  count(o.orderno) as ordercount, sum(o.ordersum) as ordersum\r\n"
                         "from customer c, orders o\r\n"
                         "where c.custno = o.custno\r\n"
                         "group by c.custno, c.custname"));
    EXPECT_EQ(ExampleQueryFileName(dir.path(), 2), dir.filePath(QStringLiteral("Examples/query2.sql")));

    // A query the user changed is kept.
    testenv::WriteFile(dir.filePath(QStringLiteral("Examples/query1.sql")), "select 1");
    EXPECT_FALSE(WriteExampleQuery(dir.path(), 1));
    EXPECT_EQ(testenv::ReadFile(dir.filePath(QStringLiteral("Examples/query1.sql"))), QByteArray("select 1"));
}
