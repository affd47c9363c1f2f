// Temporary-table mode keeps every value: the rows of two databases gathered
// in a table of the first one and exported from there equal the source rows
// as the engines' own readers show them (psql, mariadb, dbfread): decimals
// digit for digit, booleans, 64-bit integers, and Cyrillic text and field
// names of dBase tables in code page 866.
#include "ADODB.h"
#include "TestEnv.h"
#include "kvODBCUtils.h"
#include "SqlFixtures.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString SqliteConn(const QString& file) { return QStringLiteral("Driver=SQLite3;Database=") + file; }

using testenv::ExecSQL;

struct TResult {
    int status = -1;
    QString output;
};

TResult RunSarn(const QStringList& arguments, const QString& home)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(testenv::ProgramDir() + QStringLiteral("/sarn"), arguments);
    p.waitForFinished(300000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

QString Client(const QString& command)
{
    QString output;
    EXPECT_EQ(testenv::RunCommand(command, &output), 0) << output.left(2000).toStdString();
    return output;
}

// One line per row, the cells separated by "|", NULL as "<NULL>".
QStringList Lines(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString& l : lines)
        if (l.endsWith(QLatin1Char('\r'))) l.chop(1);
    return lines;
}

class TempTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(StartODBC(&error)) << error.toStdString();
    }

    // Runs `select` over the path rows ("num|name|column value|driver")
    // through the program in temporary-table mode.
    TResult Run(const QString& column, const QStringList& rows, const QString& select, const QString& format,
                const QString& out, const QStringList& extra = {}, int status = 0)
    {
        const QString paths = dir.filePath(QStringLiteral("paths.db"));
        QFile::remove(paths);
        QStringList sql{QStringLiteral("create table dbs (num varchar(5), name varchar(30), target varchar(250), drv varchar(60))")};
        for (const QString& r : rows) {
            QStringList cells = r.split(QLatin1Char('|'));
            for (QString& c : cells) c = QLatin1Char('\'') + c.replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
            while (cells.size() < 4) cells << QStringLiteral("''");
            sql << QStringLiteral("insert into dbs values (%1)").arg(cells.join(QLatin1Char(',')));
        }
        ExecSQL(SqliteConn(paths), sql);
        const QString sqlFile = dir.filePath(QStringLiteral("q.sql"));
        testenv::WriteFile(sqlFile, select.toUtf8());
        QFile::remove(out);
        QStringList args{QStringLiteral("/pathdbconstring=") + SqliteConn(paths), QStringLiteral("/pathdbtable=dbs"),
                         QStringLiteral("/pathdbnumfieldname=num"), QStringLiteral("/pathdbnamefieldname=name"),
                         column + QStringLiteral("=target"), QStringLiteral("/pathdbdriverfieldname=drv"),
                         QStringLiteral("/sqlfile=") + sqlFile, QStringLiteral("/destformat=") + format,
                         QStringLiteral("/destfilename=") + out, QStringLiteral("/logfilename=") + dir.filePath(QStringLiteral("run.log")),
                         QStringLiteral("/usetemptable")};
        const TResult r = RunSarn(args + extra, dir.path());
        EXPECT_EQ(r.status, status) << r.output.toStdString() << testenv::ReadFile(dir.filePath(QStringLiteral("run.log"))).toStdString();
        return r;
    }

    QTemporaryDir dir;
};

// Over two PostgreSQL and two MariaDB databases: numeric(30,10) with 30
// digits, booleans (bit(1) in MariaDB), 64-bit integers at their limits and
// an unsigned one beyond them, Cyrillic and CJK text, NULL in every column.
TEST_F(TempTable, ServerDatabasesGiveBackEveryValueOfTheirRows)
{
    SARN_REQUIRE_PG(pg);
    SARN_REQUIRE_MY(my);
    struct TCase {
        const char* name;
        QString conStr;
        QString second;  // the second database
        QStringList create;
        QString rows1, rows2;  // VALUES lists
        QString select;
        QString client;  // prints the rows of database %1 for the select %2, "|" between cells, <NULL> for NULL
    };
    const QString pgClient = QStringLiteral("psql 'host=127.0.0.1 port=%3 user=sarn password=sarn dbname=%1' -X -q -A -t -F '|' -P null='<NULL>' -c '%2'")
                                 .replace(QStringLiteral("%3"), QString::fromUtf8(qgetenv("SARN_PG_PORT")));
    const QString myClient = QStringLiteral("mariadb --no-defaults --default-character-set=utf8mb4 -N -B --binary-as-hex -h127.0.0.1 -P%3 -usarn -psarn %1 -e '%2' | sed 's/\\t/|/g; s/NULL/<NULL>/g'")
                                 .replace(QStringLiteral("%3"), testenv::MyPort());
    QString pg2 = pg, my2 = my;
    pg2.replace(QStringLiteral("Database=sarn;"), QStringLiteral("Database=sarn_tt2;"));
    my2.replace(QStringLiteral("Database=sarn;"), QStringLiteral("Database=sarn_tt2;"));
    const QList<TCase> cases = {
        {"PostgreSQL", pg, pg2,
         {QStringLiteral("create table tt (id integer, n numeric(30,10), b boolean, big bigint, s text)")},
         QStringLiteral("(1, 12345678901234567890.0123456789, true, 9223372036854775807, 'Привет, 你好'), (2, -0.0000000001, false, -9223372036854775808, ''), (3, null, null, null, null)"),
         QStringLiteral("(4, 99999999999999999999.9999999999, false, 0, 'Ёлка')"),
         QStringLiteral("select id, n, b, big, s from tt order by id"), pgClient},
        {"MariaDB", my, my2,
         {QStringLiteral("create table tt (id int, n decimal(30,10), b bit(1), big bigint unsigned, s text) character set utf8mb4")},
         QStringLiteral("(1, 12345678901234567890.0123456789, b'1', 18446744073709551615, 'Привет, 你好'), (2, -0.0000000001, b'0', 0, ''), (3, null, null, null, null)"),
         QStringLiteral("(4, 99999999999999999999.9999999999, b'0', 9223372036854775808, 'Ёлка')"),
         QStringLiteral("select id, n, b, big, s from tt order by id"), myClient},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        ExecSQL(tc.conStr, {QStringLiteral("drop database if exists sarn_tt2"), QStringLiteral("create database sarn_tt2")});
        for (const auto& [cs, rows] : {std::pair{tc.conStr, tc.rows1}, std::pair{tc.second, tc.rows2}})
            ExecSQL(cs, QStringList{QStringLiteral("drop table if exists tt")} + tc.create + QStringList{QStringLiteral("insert into tt values ") + rows});
        const QString out = dir.filePath(QStringLiteral("gathered.csv"));
        Run(QStringLiteral("/pathdbadoconstringfieldname"),
            {QStringLiteral("1|one|") + tc.conStr, QStringLiteral("2|two|") + tc.second}, tc.select, QStringLiteral("csv"), out);
        // The client's rows, the number and name of their database first;
        // the program writes booleans as True and False, NULL as nothing.
        QStringList want{QStringLiteral("DBNUM|DBNAME|id|n|b|big|s")};
        for (const auto& [db, prefix] : {std::pair{QStringLiteral("sarn"), QStringLiteral("1|one|")},
                                         std::pair{QStringLiteral("sarn_tt2"), QStringLiteral("2|two|")}})
            for (const QString& line : Lines(Client(QString(tc.client).arg(db, tc.select)))) {
                QStringList cells = line.split(QLatin1Char('|'));
                // psql: t and f; mariadb --binary-as-hex: 0x01 and 0x00 (0x for NULL).
                const QString b = cells[2];
                cells[2] = b == QLatin1String("t") || b == QLatin1String("0x01") ? QStringLiteral("True")
                           : b == QLatin1String("f") || b == QLatin1String("0x00") ? QStringLiteral("False")
                           : b == QLatin1String("0x")                              ? QStringLiteral("<NULL>")
                                                                                   : b;
                for (QString& c : cells)
                    if (c == QLatin1String("<NULL>")) c.clear();
                want << prefix + cells.join(QLatin1Char('|'));
            }
        // The program's CSV with its quotes taken off (no value holds a
        // quote; the one comma stands in quoted text).
        QStringList got;
        for (QString line : Lines(QString::fromUtf8(testenv::ReadFile(out)))) {
            QStringList cells;
            QString cell;
            bool quoted = false;
            for (QChar c : line) {
                if (c == QLatin1Char('"')) quoted = !quoted;
                else if (c == QLatin1Char(',') && !quoted) {
                    cells << cell;
                    cell.clear();
                } else cell += c;
            }
            cells << cell;
            got << cells.join(QLatin1Char('|'));
        }
        EXPECT_EQ(got.join(QLatin1Char('\n')).toStdString(), want.join(QLatin1Char('\n')).toStdString());
        ExecSQL(tc.conStr, {QStringLiteral("drop table tt"), QStringLiteral("drop database sarn_tt2")});
    }
}

// A dBase table in code page 866 (language byte 0x26): ID N(5,0), the
// Cyrillic field name ИМЯ C(20), AMOUNT N(20,8), RATIO F(20,17).
QByteArray Cp866Table(const QList<QList<QByteArray>>& rows)
{
    struct TF {
        QByteArray name;
        char type;
        int length, decimals;
    };
    const QList<TF> fields{{"ID", 'N', 5, 0}, {QByteArray::fromHex("888c9f"), 'C', 20, 0}, {"AMOUNT", 'N', 20, 8}, {"RATIO", 'F', 20, 17}};
    QByteArray h(32, '\0');
    h[0] = 0x03;
    h[1] = char(126);
    h[2] = 1;
    h[3] = 1;
    const int count = int(rows.size()), headerLength = 32 + 32 * int(fields.size()) + 1, recordLength = 1 + 5 + 20 + 20 + 20;
    for (int i = 0; i < 4; ++i) h[4 + i] = char((count >> (8 * i)) & 0xFF);
    h[8] = char(headerLength & 0xFF);
    h[9] = char(headerLength >> 8);
    h[10] = char(recordLength & 0xFF);
    h[11] = char(recordLength >> 8);
    h[29] = 0x26;
    for (const TF& f : fields) {
        QByteArray d(32, '\0');
        d.replace(0, f.name.size(), f.name);
        d[11] = f.type;
        d[16] = char(f.length);
        d[17] = char(f.decimals);
        h += d;
    }
    h += '\r';
    for (const QList<QByteArray>& r : rows) {
        h += ' ';
        h += r[0].rightJustified(5, ' ');
        h += r[1].leftJustified(20, ' ');
        h += r[2].rightJustified(20, ' ');
        h += r[3].rightJustified(20, ' ');
    }
    h += '\x1a';
    return h;
}

// Over two folders of dBase tables in code page 866, through the desktop
// engine of ADO and through the BDE: the table gathered in the first folder
// keeps the Cyrillic text and field name and every digit of the decimals,
// and the DBF written from it (code page 866) holds the source rows;
// doubles keep all their digits and the sign of zero.
TEST_F(TempTable, DBaseFoldersInCodePage866GiveBackEveryValueOfTheirRows)
{
    const QString f1 = dir.filePath(QStringLiteral("one")), f2 = dir.filePath(QStringLiteral("two"));
    QDir().mkpath(f1);
    QDir().mkpath(f2);
    testenv::WriteFile(f1 + QStringLiteral("/t.dbf"),
                       Cp866Table({{"1", QByteArray::fromHex("8fe0a8a2a5e220aca8e0"), "12345678901.23456789", "0.30000000000000004"},
                                   {"2", QByteArray::fromHex("f0abaaa0"), "-0.00000001", "-0.00000000000000000"},
                                   {"3", "", "", ""}}));
    testenv::WriteFile(f2 + QStringLiteral("/t.dbf"),
                       Cp866Table({{"4", QByteArray::fromHex("99e3aaa020f1a6"), "-9999999999.99999999", "3.141592653589793"}}));
    // dbfread's rows: every field as dbfread decodes it (code page from the
    // language byte), numbers (N and F) as their exact decimal value.
    const QString reader = QStringLiteral(
        "/usr/bin/python3 -c \"\nimport sys, dbfread, decimal\n"
        "class P(dbfread.FieldParser):\n"
        " def parseN(self, field, data):\n"
        "  t = data.strip(b' \\\\x00').decode()\n"
        "  return None if t == '' else str(decimal.Decimal(t).normalize())\n"
        " parseF = parseN\n"
        "for name in sys.argv[1:]:\n"
        " t = dbfread.DBF(name, parserclass=P)\n"
        " print(hex(t.header.language_driver), '|'.join(f for f in t.field_names if f not in ('DBNUM', 'DBNAME')))\n"
        " for r in t: print('|'.join(str(v) for k, v in r.items() if k not in ('DBNUM', 'DBNAME')))\n\" ");
    const QString source = Client(reader + QStringLiteral("'%1/t.dbf' '%2/t.dbf'").arg(f1, f2));
    ASSERT_TRUE(source.contains(QStringLiteral("Привет мир"))) << source.toStdString();
    // Both tables' rows under the first one's header.
    QStringList want = Lines(source);
    want.removeAt(4);
    struct TCase {
        const char* name;
        const char* method;
        const char* driver;
    };
    for (const TCase& tc : {TCase{"ADO", "ADO", "Jet: dBase IV"}, TCase{"BDE", "BDE", ""}}) {
        SCOPED_TRACE(tc.name);
        const QString out = dir.filePath(QStringLiteral("gathered.dbf"));
        Run(QStringLiteral("/pathdbdirfieldname"),
            {QStringLiteral("1|one|%1|%2").arg(f1, QLatin1String(tc.driver)), QStringLiteral("2|two|%1|%2").arg(f2, QLatin1String(tc.driver))},
            QStringLiteral("select * from t"), QStringLiteral("dbf"), out,
            {QStringLiteral("/pathdbconmethodall=") + QLatin1String(tc.method), QStringLiteral("/dbfcodepage=DBASE RUS CP866")});
        EXPECT_EQ(Lines(Client(reader + QLatin1Char('\'') + out + QLatin1Char('\''))).join(QLatin1Char('\n')).toStdString(),
                  want.join(QLatin1Char('\n')).toStdString());
        // The gathered table is gone from the first folder.
        EXPECT_EQ(QDir(f1).entryList(QDir::Files), QStringList{QStringLiteral("t.dbf")});
    }
}

}  // namespace

// The temporary table takes the columns of the first database's result, but
// a later database's values of a column with more digits keep them:
// 1.2345 from PostgreSQL in a table made after a MariaDB decimal(10,2) came
// back as 1.23.
TEST_F(TempTable, ALaterDatabasesDecimalsKeepTheirDigits)
{
    SARN_REQUIRE_PG(pg);
    SARN_REQUIRE_MY(my);
    ExecSQL(my, {QStringLiteral("drop table if exists td"), QStringLiteral("create table td (id int, n decimal(10,2))"),
              QStringLiteral("insert into td values (1, 1.23), (2, -99999999.99)")});
    ExecSQL(pg, {QStringLiteral("drop table if exists td"), QStringLiteral("create table td (id int, n numeric(40,12))"),
              QStringLiteral("insert into td values (3, 1.2345), (4, -1234567890123456789012345678.123456789012)")});
    const QString out = dir.filePath(QStringLiteral("gathered.csv"));
    Run(QStringLiteral("/pathdbadoconstringfieldname"), {QStringLiteral("1|my|") + my, QStringLiteral("2|pg|") + pg},
        QStringLiteral("select id, n from td order by id"), QStringLiteral("csv"), out);
    EXPECT_EQ(QString::fromUtf8(testenv::ReadFile(out)).toStdString(),
              "DBNUM,DBNAME,id,n\r\n\"1\",\"my\",1,1.23\r\n\"1\",\"my\",2,-99999999.99\r\n\"2\",\"pg\",3,1.2345\r\n"
              "\"2\",\"pg\",4,-1234567890123456789012345678.123456789012\r\n");
    ExecSQL(my, {QStringLiteral("drop table td")});
    ExecSQL(pg, {QStringLiteral("drop table td")});
}

// Decimals past the scale of the table's column are rounded by the
// database that holds the table, and the summary says how many: a
// PostgreSQL numeric of 34 decimals gathered in MariaDB's decimal(65,30).
TEST_F(TempTable, ALaterDatabasesDecimalsPastTheColumnsScaleAreSaid)
{
    SARN_REQUIRE_PG(pg);
    SARN_REQUIRE_MY(my);
    ExecSQL(my, {QStringLiteral("drop table if exists tds"), QStringLiteral("create table tds (id int, n decimal(10,2))"),
              QStringLiteral("insert into tds values (1, 1.25)")});
    ExecSQL(pg, {QStringLiteral("drop table if exists tds"), QStringLiteral("create table tds (id int, n numeric)"),
              QStringLiteral("insert into tds values (2, 0.1234567890123456789012345678901234), (3, 1.5)")});
    const QString out = dir.filePath(QStringLiteral("gathered.csv"));
    Run(QStringLiteral("/pathdbadoconstringfieldname"), {QStringLiteral("1|my|") + my, QStringLiteral("2|pg|") + pg},
        QStringLiteral("select id, n from tds order by id"), QStringLiteral("csv"), out, {}, 1);
    EXPECT_EQ(QString::fromUtf8(testenv::ReadFile(out)).toStdString(),
              "DBNUM,DBNAME,id,n\r\n\"1\",\"my\",1,1.25\r\n\"2\",\"pg\",2,0.12345678901234567890123456789\r\n"
              "\"2\",\"pg\",3,1.5\r\n");
    const QString log = QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("run.log"))));
    EXPECT_TRUE(log.contains(QStringLiteral("1 decimal(s) had more decimals than the temporary table's column holds and "
                                            "were rounded to 30 decimal(s).")))
        << log.toStdString();
    ExecSQL(my, {QStringLiteral("drop table tds")});
    ExecSQL(pg, {QStringLiteral("drop table tds")});
}
