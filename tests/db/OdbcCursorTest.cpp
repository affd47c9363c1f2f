// Results read through ODBC a block at a time (a unidirectional data set):
// every row arrives once with its value, whatever the engine, also values
// longer than the bound buffers and rows after the first block; the size of
// a text field without a declared length is that of the longest value of the
// whole result once a writer asks for it; a value the driver refuses in a
// later block is said in the notes with its text. The next block is read
// ahead while the data set works through the current one: other statements
// on the connection meanwhile, closing in the middle and a server error in a
// later block all behave as if each block were read when asked for.
#include "ADODB.h"
#include "SarnError.h"
#include "TestEnv.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

constexpr int kRows = 2500;

// The value of column t in row i (NULL for row 5): short text, one value of
// two-byte letters longer than any bound buffer, and the longest value near
// the end.
QString TextOf(int i)
{
    if (i == 1800) return QString(1200, QChar(0xFC));
    if (i == 2400) return QString(1300, QLatin1Char('a'));
    return QStringLiteral("r%1").arg(i);
}

QString Literal(const QString& s) { return QLatin1Char('\'') + QString(s).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\''); }

// Opens a connection without a login prompt.
void OpenConnection(TADOConnection& conn, const QString& connectionString)
{
    conn.SetLoginPrompt(false);
    conn.SetConnectionString(connectionString);
    conn.Open();
}

// Opens a query on the connection: read forward in blocks of the given
// number of rows, or whole when blockRows is 0.
void OpenQuery(TADOQuery& q, TADOConnection& conn, const QString& sql, int blockRows)
{
    q.SetConnection(&conn);
    q.SetSQLText(sql);
    if (blockRows > 0) {
        q.SetUnidirectional(true);
        q.SetBlockRows(blockRows);
    }
    q.Open();
}

// Makes the table by the given statement and fills it with kRows rows. Tests
// that run at once on the same server each use a table of their own.
void Fill(TADOConnection& conn, const QString& table, const QString& create)
{
    conn.Execute(QStringLiteral("drop table if exists ") + table);
    conn.Execute(create);
    for (int from = 1; from <= kRows; from += 250) {
        QStringList rows;
        for (int i = from; i < from + 250 && i <= kRows; ++i)
            rows << QStringLiteral("(%1, %2, 'v%3')").arg(i).arg(i == 5 ? QStringLiteral("null") : Literal(TextOf(i))).arg(i % 100);
        conn.Execute(QStringLiteral("insert into %1 (id, t, v) values ").arg(table) + rows.join(QLatin1Char(',')));
    }
}

// Walks the data set from its first record and checks every row.
void CheckWalk(TADOQuery& q, const char* what)
{
    int expected = 1;
    for (q.First(); !q.Eof(); q.Next(), ++expected) {
        ASSERT_EQ(q.FieldByName(QStringLiteral("id"))->AsInteger(), expected) << what;
        TField* t = q.FieldByName(QStringLiteral("t"));
        if (expected == 5)
            EXPECT_TRUE(t->IsNull()) << what;
        else
            EXPECT_EQ(t->AsString(), TextOf(expected)) << what << " row " << expected;
        EXPECT_EQ(q.FieldByName(QStringLiteral("v"))->AsString(), QStringLiteral("v%1").arg(expected % 100)) << what;
    }
    EXPECT_EQ(expected - 1, kRows) << what;
}

void CheckEngine(const QString& connectionString, const QString& create)
{
    TADOConnection conn;
    OpenConnection(conn, connectionString);
    Fill(conn, QStringLiteral("cur_rows"), create);
    const QString select = QStringLiteral("select id, t, v from cur_rows order by id");

    TADOQuery streamed;

    OpenQuery(streamed, conn, select, 100);
    CheckWalk(streamed, "first walk");
    EXPECT_LE(streamed.RecordCount(), 100) << "one block is held";
    EXPECT_TRUE(streamed.FetchNotes().isEmpty()) << streamed.FetchNotes().join(QLatin1Char('\n')).toStdString();
    // A writer's header asks for the sizes: the longest value is 1300
    // characters, in a block long gone.
    streamed.SizeFieldsFromData();
    EXPECT_EQ(streamed.FieldByName(QStringLiteral("t"))->Size(), 1300);
    EXPECT_EQ(streamed.FieldDefs().Find(QStringLiteral("t"))->Size(), 1300);
    EXPECT_EQ(streamed.FieldByName(QStringLiteral("id"))->AsInteger(), 1) << "back at the first record";
    CheckWalk(streamed, "walk after the sizes");
    EXPECT_EQ(streamed.FieldByName(QStringLiteral("t"))->Size(), 1300) << "the size holds when the statement runs again";
    streamed.Close();

    // Read whole, the same size at once.
    TADOQuery whole;
    OpenQuery(whole, conn, select, 0);
    EXPECT_EQ(whole.RecordCount(), kRows);
    EXPECT_EQ(whole.FieldByName(QStringLiteral("t"))->Size(), 1300);
    CheckWalk(whole, "whole");
    whole.Close();
    conn.Execute(QStringLiteral("drop table cur_rows"));
}

TEST(OdbcCursor, SqliteThroughItsDriverStreamsEveryRow)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CheckEngine(QStringLiteral("Driver=SQLite3;Database=%1").arg(dir.filePath(QStringLiteral("rows.db"))),
                QStringLiteral("create table cur_rows (id integer, t text, v varchar(8))"));
}

TEST(OdbcCursor, PostgreSqlStreamsEveryRow)
{
    SARN_REQUIRE_PG(pg);
    CheckEngine(pg, QStringLiteral("create table cur_rows (id integer, t text, v varchar(8))"));
}

TEST(OdbcCursor, MariaDbStreamsEveryRow)
{
    SARN_REQUIRE_MY(my);
    CheckEngine(my, QStringLiteral("create table cur_rows (id integer, t text, v varchar(8)) character set utf8mb4"));
}

// A TIME of 25:00:00 is no time of day: in the first block the column is
// read as the driver's text (see AdoDataSetTest); in a later block the
// column's type is fixed, so the value is said in the notes with its text,
// and no other row is lost or repeated.
TEST(OdbcCursor, AValueNoFieldHoldsInALaterBlockKeepsItsText)
{
    SARN_REQUIRE_MY(my);
    TADOConnection conn;
    OpenConnection(conn, my);
    conn.Execute(QStringLiteral("drop table if exists cur_times"));
    conn.Execute(QStringLiteral("create table cur_times (id int, tm time)"));
    QStringList rows;
    for (int i = 1; i <= 300; ++i) rows << QStringLiteral("(%1, '%2')").arg(i).arg(i == 250 ? QStringLiteral("25:00:00") : QStringLiteral("10:00:00"));
    conn.Execute(QStringLiteral("insert into cur_times values ") + rows.join(QLatin1Char(',')));
    TADOQuery q;
    OpenQuery(q, conn, QStringLiteral("select id, tm from cur_times order by id"), 100);
    EXPECT_EQ(q.FieldByName(QStringLiteral("tm"))->DataType(), ftTime);
    // The server's text stays beside the NULL, with its row, on every walk
    // (a second one after a writer's pre-pass, say); it is no note of the
    // engine's, since a writer whose format takes text writes it.
    for (int walk = 0; walk < 2; ++walk) {
        int expected = 1;
        for (q.First(); !q.Eof(); q.Next(), ++expected) {
            ASSERT_EQ(q.FieldByName(QStringLiteral("id"))->AsInteger(), expected);
            TField* tm = q.FieldByName(QStringLiteral("tm"));
            if (expected == 250) {
                EXPECT_TRUE(tm->IsNull());
                const TRowStore::TUnheld* u = tm->Unheld();
                ASSERT_TRUE(u);
                EXPECT_EQ(u->text, "25:00:00");
                EXPECT_EQ(u->resultRow, 250);
            } else {
                EXPECT_FALSE(tm->Unheld());
                EXPECT_EQ(tm->AsDateTime().time(), QTime(10, 0));
            }
        }
        EXPECT_EQ(expected - 1, 300);
        EXPECT_TRUE(q.FetchNotes().isEmpty()) << q.FetchNotes().join(QLatin1Char('\n')).toStdString();
    }
    q.Close();
    conn.Execute(QStringLiteral("drop table cur_times"));
}

// The engines of the tests below, by name; empty when a server is not there
// (SARN_REQUIRE_* makes that a failure under the test command).
std::vector<std::pair<const char*, QString>> Engines(const QString& sqliteFile)
{
    std::vector<std::pair<const char*, QString>> engines;
    engines.emplace_back("SQLite", QStringLiteral("Driver=SQLite3;Database=%1").arg(sqliteFile));
    if (!testenv::PgConnectionString().isEmpty() || testenv::PgRequired())
        engines.emplace_back("PostgreSQL", testenv::PgConnectionString());
    if (!testenv::MyConnectionString().isEmpty() || testenv::MyRequired())
        engines.emplace_back("MariaDB", testenv::MyConnectionString());
    return engines;
}

// Text of characters of one to four bytes in UTF-8 (two or four in UTF-16)
// arrives whole in every block, also where a value fills the bound buffer
// of a column without a declared length to its last byte or passes it by
// one character, and a column declared four characters long holds four
// characters of four bytes; the sizes count characters.
TEST(OdbcCursor, TextOfEveryCharacterWidthAroundTheBufferSize)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString values[] = {
        smile.repeated(255),  // 1,020 bytes
        smile.repeated(256),
        QString(511, QChar(0xE9)),  // 1,022 bytes
        QString(512, QChar(0xE9)),
        QString(341, QChar(0x20AC)),  // 1,023 bytes
        QString(342, QChar(0x20AC)),
        QString(1023, QLatin1Char('a')),
        QString(1024, QLatin1Char('a')),
        QStringLiteral("a") + QChar(0xE9) + QChar(0x20AC) + smile,
    };
    const QString four = smile + QChar(0xE9) + QChar(0x20AC) + QLatin1Char('a');
    constexpr int kCount = 300;
    for (const auto& [engine, constr] : Engines(dir.filePath(QStringLiteral("rows.db")))) {
        SCOPED_TRACE(engine);
        ASSERT_FALSE(constr.isEmpty()) << "no server";
        TADOConnection conn;
        OpenConnection(conn, constr);
        conn.Execute(QStringLiteral("drop table if exists cur_widths"));
        conn.Execute(QStringLiteral("create table cur_widths (id integer, t text, v varchar(4))") +
                     (QLatin1String(engine) == QLatin1String("MariaDB") ? QStringLiteral(" character set utf8mb4") : QString()));
        for (int from = 1; from <= kCount; from += 50) {
            QStringList rows;
            for (int i = from; i < from + 50; ++i)
                rows << QStringLiteral("(%1, %2, %3)").arg(i).arg(Literal(values[i % std::size(values)]), Literal(four));
            conn.Execute(QStringLiteral("insert into cur_widths (id, t, v) values ") + rows.join(QLatin1Char(',')));
        }
        TADOQuery q;
        OpenQuery(q, conn, QStringLiteral("select id, t, v from cur_widths order by id"), 100);
        int expected = 1;
        for (q.First(); !q.Eof(); q.Next(), ++expected) {
            ASSERT_EQ(q.FieldByName(QStringLiteral("id"))->AsInteger(), expected);
            EXPECT_EQ(q.FieldByName(QStringLiteral("t"))->AsString(), values[expected % std::size(values)]) << "row " << expected;
            EXPECT_EQ(q.FieldByName(QStringLiteral("v"))->AsString(), four) << "row " << expected;
        }
        EXPECT_EQ(expected - 1, kCount);
        EXPECT_TRUE(q.FetchNotes().isEmpty()) << q.FetchNotes().join(QLatin1Char('\n')).toStdString();
        q.SizeFieldsFromData();
        EXPECT_EQ(q.FieldByName(QStringLiteral("t"))->Size(), 1024);
        EXPECT_EQ(q.FieldByName(QStringLiteral("v"))->Size(), 4);
        q.Close();
        conn.Execute(QStringLiteral("drop table cur_widths"));
    }
}

// A PostgreSQL database in LATIN1 takes the bytes of the read-back that shows
// whether text may be bound narrow as Latin-1 letters, which come back
// otherwise than sent, so text is read wide there: its letters beyond ASCII
// arrive whole in every block, also in values longer than the bound buffer,
// and the connection works on.
TEST(OdbcCursor, TextOfAPostgreSqlDatabaseInLatin1ArrivesWhole)
{
    SARN_REQUIRE_PG(pg);
    {
        TADOConnection admin;
        OpenConnection(admin, pg);
        admin.Execute(QStringLiteral("drop database if exists sarn_latin1"));
        admin.Execute(QStringLiteral("create database sarn_latin1 encoding 'LATIN1' lc_collate 'C' lc_ctype 'C' template template0"));
    }
    const QString latin1 = QString(pg).replace(QStringLiteral("Database=sarn"), QStringLiteral("Database=sarn_latin1"));
    ASSERT_NE(latin1, pg);
    auto textOf = [](int i) {
        return QStringLiteral("caf") + QChar(0xE9) + QChar(0xFF) + QString::number(i) + QString(i % 7 == 0 ? 600 : i % 5, QChar(0xFC));
    };
    {
        TADOConnection conn;
        OpenConnection(conn, latin1);
        conn.Execute(QStringLiteral("create table cur_latin1 (id integer, t text)"));
        QStringList rows;
        for (int i = 1; i <= 300; ++i) rows << QStringLiteral("(%1, %2)").arg(i).arg(Literal(textOf(i)));
        conn.Execute(QStringLiteral("insert into cur_latin1 values ") + rows.join(QLatin1Char(',')));
        TADOQuery q;
        OpenQuery(q, conn, QStringLiteral("select id, t from cur_latin1 order by id"), 100);
        int expected = 1;
        for (q.First(); !q.Eof(); q.Next(), ++expected) {
            ASSERT_EQ(q.FieldByName(QStringLiteral("id"))->AsInteger(), expected);
            EXPECT_EQ(q.FieldByName(QStringLiteral("t"))->AsString(), textOf(expected)) << "row " << expected;
        }
        EXPECT_EQ(expected - 1, 300);
        q.Close();
        EXPECT_EQ(conn.Execute(QStringLiteral("update cur_latin1 set id = id where id <= 3")), 3);
    }
    TADOConnection admin;
    OpenConnection(admin, pg);
    admin.Execute(QStringLiteral("drop database sarn_latin1"));
}

// While a streamed result is read block by block, the same connection runs
// other statements and reads other results, and a streamed data set closed
// in the middle of its result leaves the connection usable; the walk goes on
// where it was, every row once.
TEST(OdbcCursor, OtherStatementsOnTheConnectionBetweenBlocksAndAnEarlyClose)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& [engine, constr] : Engines(dir.filePath(QStringLiteral("rows.db")))) {
        SCOPED_TRACE(engine);
        ASSERT_FALSE(constr.isEmpty()) << "no server";
        TADOConnection conn;
        OpenConnection(conn, constr);
        Fill(conn, QStringLiteral("cur_steps"), QStringLiteral("create table cur_steps (id integer, t text, v varchar(8))") +
                       (QLatin1String(engine) == QLatin1String("MariaDB") ? QStringLiteral(" character set utf8mb4") : QString()));
        TADOQuery streamed;
        OpenQuery(streamed, conn, QStringLiteral("select id, t, v from cur_steps order by id"), 100);
        int expected = 1;
        for (streamed.First(); !streamed.Eof(); streamed.Next(), ++expected) {
            ASSERT_EQ(streamed.FieldByName(QStringLiteral("id"))->AsInteger(), expected);
            if (expected != 5) {
                ASSERT_EQ(streamed.FieldByName(QStringLiteral("t"))->AsString(), TextOf(expected));
            }
            if (expected % 350 != 0) continue;
            // Between blocks: a statement and a whole result of their own.
            conn.Execute(QStringLiteral("update cur_steps set v = 'seen' where id = %1").arg(expected));
            TADOQuery other;
            OpenQuery(other, conn, QStringLiteral("select count(*) as n, sum(id) as s from cur_steps where v = 'seen'"), 0);
            EXPECT_EQ(other.FieldByName(QStringLiteral("n"))->AsInteger(), expected / 350);
            other.Close();
            // And a second streamed result, closed after a few blocks.
            TADOQuery early;
            OpenQuery(early, conn, QStringLiteral("select id from cur_steps order by id desc"), 50);
            for (int k = 0; k < 120; ++k) early.Next();
            EXPECT_EQ(early.FieldByName(QStringLiteral("id"))->AsInteger(), kRows - 120);
            early.Close();
        }
        EXPECT_EQ(expected - 1, kRows);
        EXPECT_TRUE(streamed.FetchNotes().isEmpty()) << streamed.FetchNotes().join(QLatin1Char('\n')).toStdString();
        streamed.Close();
        TADOQuery check;
        OpenQuery(check, conn, QStringLiteral("select count(*) as n from cur_steps where v = 'seen'"), 0);
        EXPECT_EQ(check.FieldByName(QStringLiteral("n"))->AsInteger(), kRows / 350);
        check.Close();
        conn.Execute(QStringLiteral("drop table cur_steps"));
    }
}

// A statement that fails on the server while its rows are read, in the
// first block or a later one (the driver fetches the rows of its server-side
// cursor 4,096 at a time): the rows before the failure come once and in
// order, and the read ends with the server's own message instead of a result
// cut short; the connection goes on.
TEST(OdbcCursor, AServerErrorWhileRowsAreReadIsTheStatementsError)
{
    SARN_REQUIRE_PG(pg);
    TADOConnection conn;
    OpenConnection(conn, pg);
    // A bytea column has no bound on its length: such a result is read row
    // by row instead of in blocks.
    // In blocks of 4,000 rows the block read ahead (rows 8,001 to 12,000)
    // fails after the driver has handed over rows of it: those rows come.
    // In blocks of 100 rows several blocks are read ahead when the server
    // fails (the driver fetches 4,096 rows at a time, so the failure comes
    // with the rows after 4,096): every row the driver handed over comes.
    struct TCase {
        int failingRow;
        bool streamed;
        bool rowByRow;
        int block = 100;
        int atLeast = 0;  // rows that must come before the error
    };
    for (const TCase& c : {TCase{450, true, false}, TCase{6000, true, false, 100, 4096}, TCase{6000, false, false},
                           TCase{6000, true, true}, TCase{9000, true, false, 4000, 8001}}) {
        SCOPED_TRACE(testing::Message() << "row " << c.failingRow << (c.streamed ? " streamed" : " whole")
                                        << (c.rowByRow ? " row by row" : ""));
        TADOQuery q;
        q.SetConnection(&conn);
        q.SetSQLText(QStringLiteral("select g, 100 / (g - %1) as q%2 from generate_series(1, 10000) g")
                         .arg(c.failingRow)
                         .arg(c.rowByRow ? QStringLiteral(", '\\x00ff'::bytea as b") : QString()));
        q.SetUnidirectional(c.streamed);
        q.SetBlockRows(c.block);
        int seen = 0;
        std::optional<QString> error;
        try {
            q.Open();
            for (q.First(); !q.Eof(); q.Next()) {
                ++seen;
                ASSERT_EQ(q.FieldByName(QStringLiteral("g"))->AsInteger(), seen);
            }
        } catch (const EDatabaseError& e) {
            error = ExceptionMessage(e);
        }
        ASSERT_TRUE(error.has_value()) << seen << " rows and no error; notes: "
                                       << q.FetchNotes().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(error->contains(QStringLiteral("division by zero"))) << error->toStdString();
        EXPECT_LT(seen, c.failingRow);
        EXPECT_GE(seen, c.atLeast);
        q.Close();
        TADOQuery after;
        OpenQuery(after, conn, QStringLiteral("select 42 as n"), 0);
        EXPECT_EQ(after.FieldByName(QStringLiteral("n"))->AsInteger(), 42);
    }
}

}  // namespace
