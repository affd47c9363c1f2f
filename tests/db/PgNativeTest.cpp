// PostgreSQL strings of the ODBC driver reach the server through libpq:
// every value equals what psql shows for it, statements do what they do in
// psql, and a string with a key only the driver knows still goes through
// the driver, saying so once.
#include "ADODB.h"
#include "DbEngine.h"
#include "NativeRoute.h"
#include "SarnError.h"
#include "TestEnv.h"
#include "ByteBlocks.h"

#include <QDate>
#include <QProcess>
#include <QTemporaryDir>
#include <QTime>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

using namespace dbengine;

namespace {

constexpr int64_t kMsPerDay = 86400000;

// psql's unaligned rows: fields split at 0x1F, records at 0x1E.
QList<QStringList> Psql(const QString& sql, const QString& timeZone = QString())
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), QStringLiteral("sarn"));
    if (!timeZone.isEmpty()) env.insert(QStringLiteral("PGTZ"), timeZone);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("psql"), {QStringLiteral("-XAtq"), QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                     QString::fromUtf8(qgetenv("SARN_PG_PORT")), QStringLiteral("-U"), QStringLiteral("sarn"),
                                     QStringLiteral("-d"), QStringLiteral("sarn"), QStringLiteral("-F"), QString(QChar(0x1f)),
                                     QStringLiteral("-R"), QString(QChar(0x1e)), QStringLiteral("-P"), QStringLiteral("null=<NULL>"),
                                     QStringLiteral("-c"), sql});
    p.waitForFinished(120000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QString out = QString::fromUtf8(p.readAllStandardOutput());
    if (out.endsWith(QLatin1Char('\n'))) out.chop(1);
    QList<QStringList> rows;
    if (out.isEmpty()) return rows;
    for (const QString& line : out.split(QChar(0x1e))) rows << line.split(QChar(0x1f));
    return rows;
}

// A stored value as text in psql's form: whole numbers, text and decimals
// as they are; dates and times ISO with the fraction's zeros dropped; bytes
// as \x and hex; booleans t and f. Doubles are compared by value.
QString CellText(const TFieldDefs& defs, const TRowStore& st, int c, int64_t r)
{
    if (st.IsNull(c, r)) return QStringLiteral("<NULL>");
    const TFieldType t = defs[c]->DataType();
    switch (st.Kind(c)) {
    case TRowStore::kReal: return QString::number(st.Real(c, r), 'g', 17);
    case TRowStore::kBytes: {
        const std::string_view b = st.Bytes(c, r);
        if (t == ftBlob) return QStringLiteral("\\x") + QString::fromLatin1(QByteArray(b.data(), qsizetype(b.size())).toHex());
        return QString::fromUtf8(b.data(), qsizetype(b.size()));
    }
    case TRowStore::kInt: break;
    }
    const int64_t v = st.Int(c, r);
    if (t == ftBoolean) return v ? QStringLiteral("t") : QStringLiteral("f");
    auto timeText = [](int64_t ms) {
        QString s = QTime::fromMSecsSinceStartOfDay(int(ms)).toString(QStringLiteral("HH:mm:ss.zzz"));
        while (s.endsWith(QLatin1Char('0'))) s.chop(1);
        if (s.endsWith(QLatin1Char('.'))) s.chop(1);
        return s;
    };
    if (t == ftDate) return QDate::fromJulianDay(v / kMsPerDay).toString(Qt::ISODate);
    if (t == ftTime) return timeText(v % kMsPerDay);
    if (t == ftDateTime) return QDate::fromJulianDay(v / kMsPerDay).toString(Qt::ISODate) + QLatin1Char(' ') + timeText(v % kMsPerDay);
    return QString::number(v);
}

// Compares the engine's rows of `select` with psql's, value for value.
void ExpectSameAsPsql(TEngineConnection& engine, const QString& select, const QString& timeZone = QString())
{
    TFieldDefs defs;
    TRowStore st;
    engine.Query(select, {}, defs, st);
    const QList<QStringList> want = Psql(select, timeZone);
    ASSERT_EQ(st.RowCount(), want.size());
    for (int64_t r = 0; r < st.RowCount(); ++r) {
        ASSERT_EQ(st.ColumnCount(), want[int(r)].size());
        for (int c = 0; c < st.ColumnCount(); ++c) {
            const QString& client = want[int(r)][c];
            const QString program = CellText(defs, st, c, r);
            if (st.Kind(c) == TRowStore::kReal && !st.IsNull(c, r)) {
                const double a = st.Real(c, r), b = std::strtod(client.toLatin1().constData(), nullptr);
                const bool same = std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && client == QLatin1String("NaN"));
                EXPECT_TRUE(same) << "row " << r << " column " << defs[c]->Name().toStdString() << ": " << program.toStdString()
                                  << " vs " << client.toStdString();
                continue;
            }
            EXPECT_EQ(program, client) << "row " << r << " column " << defs[c]->Name().toStdString();
        }
    }
    EXPECT_TRUE(st.Notes().isEmpty()) << st.Notes().join(QLatin1Char('\n')).toStdString();
}

class PgNative : public ::testing::Test {
protected:
    void SetUp() override
    {
        pg = testenv::PgConnectionString();
        if (pg.isEmpty()) {
            if (testenv::PgRequired()) FAIL() << "the private PostgreSQL server is not running";
            GTEST_SKIP() << "needs the private PostgreSQL server that scripts/test.sh starts";
        }
        engine = ConnectOdbc(pg);
    }
    QStringList Column(const QString& select)
    {
        TFieldDefs defs;
        TRowStore st;
        engine->Query(select, {}, defs, st);
        QStringList out;
        for (int64_t r = 0; r < st.RowCount(); ++r) out << CellText(defs, st, 0, r);
        return out;
    }
    QString pg;
    std::unique_ptr<TEngineConnection> engine;
};

TEST_F(PgNative, ValuesNoFieldHoldsAndTypesTheDriverChangedEqualPsql)
{
    engine->Execute(QStringLiteral("set timezone = 'Asia/Kolkata'"), {});
    const QString select = QStringLiteral(
        "select v::text as t, u, tz, tt, m::numeric as mn, n, f4, f8, j, jb, iv, arr, b, by, bo "
        "from (values "
        "(1, 'infinity'::text, 'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid, '2024-01-01 10:00:00+00'::timestamptz, '13:45:10.25+05:30'::timetz, "
        " 92233720368547758.07::money, 123456789012345678901234567890.123456789012345678901234567890::numeric, 1.1::float4, "
        " 0.30000000000000004::float8, '{\"a\": [1, 2.50, null]}'::json, '{\"b\": 1, \"a\": \"x\"}'::jsonb, '1 year 2 mons -3 days 04:05:06.789'::interval, "
        " array['1', null, '3 x']::text[], B'1011'::bit(4), '\\x00ff'::bytea, true),"
        "(2, '-infinity', '00000000-0000-0000-0000-000000000000', 'infinity', '00:00:00-14:00', '-1.5'::money, 'NaN'::numeric, "
        " 'Infinity'::float4, '-1e-308'::float8, 'null'::json, '[]'::jsonb, '-178000000 years'::interval, '{{\"a b\",\"c\\\"d\"}}'::text[], "
        " B'0000', '\\x'::bytea, false),"
        "(3, '0044-03-15 BC', null, '0044-03-15 12:00:00+00 BC', null, 0::money, -0.000000000000000000001::numeric, 3.4028235e38::float4, "
        " 1e308::float8, null, null, '0'::interval, '{}'::text[], null, null, null)) "
        "as x(i, v, u, tz, tt, m, n, f4, f8, j, jb, iv, arr, b, by, bo) order by i");
    ExpectSameAsPsql(*engine, select, QStringLiteral("Asia/Kolkata"));
    // The offset stays as psql shows it under the session's zone.
    EXPECT_EQ(Column(QStringLiteral("select '2024-01-01 10:00:00+00'::timestamptz")),
              QStringList{QStringLiteral("2024-01-01 15:30:00+05:30")});
    EXPECT_EQ(Column(QStringLiteral("select 'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid")),
              QStringList{QStringLiteral("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11")});
}

// Dates, times and timestamps no field holds are left empty and said with
// the server's text; the others equal psql's.
TEST_F(PgNative, DatesNoFieldHoldsKeepTheServersText)
{
    TFieldDefs defs;
    TRowStore st;
    engine->Query(QStringLiteral("select d, ts from (values (1, 'infinity'::date, '-infinity'::timestamp), "
                                 "(2, '0044-03-15 BC', '10000-01-01 00:00:00'), (3, '2024-02-29', '2024-02-29 23:59:59.5')) "
                                 "x(i, d, ts) order by i"),
                  {}, defs, st);
    ASSERT_EQ(st.RowCount(), 3);
    EXPECT_EQ(defs[0]->DataType(), ftDate);
    EXPECT_EQ(defs[1]->DataType(), ftDateTime);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) EXPECT_TRUE(st.IsNull(c, r));
    EXPECT_EQ(CellText(defs, st, 0, 2), QStringLiteral("2024-02-29"));
    EXPECT_EQ(CellText(defs, st, 1, 2), QStringLiteral("2024-02-29 23:59:59.5"));
    // The server's own text stays beside the NULL, with the row's number,
    // for the writers whose format takes text.
    const struct {
        int col, row;
        const char* text;
    } unheld[] = {{0, 0, "infinity"}, {1, 0, "-infinity"}, {0, 1, "0044-03-15 BC"}, {1, 1, "10000-01-01 00:00:00"}};
    for (const auto& u : unheld) {
        const TRowStore::TUnheld* got = st.Unheld(u.col, u.row);
        ASSERT_TRUE(got) << u.text;
        EXPECT_EQ(got->text, u.text);
        EXPECT_EQ(got->resultRow, u.row + 1);
    }
    EXPECT_FALSE(st.Unheld(0, 2));
    EXPECT_TRUE(st.Notes().isEmpty()) << st.Notes().join(QLatin1Char('\n')).toStdString();
}

// psql's text of a time or timestamp with its fraction cut to milliseconds,
// its zeros dropped: what the program keeps.
QString CutToMilliseconds(QString s)
{
    const qsizetype point = s.indexOf(QLatin1Char('.'));
    if (point < 0) return s;
    s.truncate(std::min(s.size(), point + 4));
    while (s.endsWith(QLatin1Char('0'))) s.chop(1);
    if (s.endsWith(QLatin1Char('.'))) s.chop(1);
    return s;
}

// Microseconds past the millisecond are cut, never rounded into the next
// second or day, and said with the server's text; zeros there lose nothing.
TEST_F(PgNative, MicrosecondsAreCutToMillisecondsAndSaid)
{
    struct TCase {
        const char* literal;
        bool said;
    } cases[] = {
        {"'2024-01-01 12:34:56.789000'::timestamp(6)", false},
        {"'2024-01-01 12:34:56.789123'::timestamp(6)", true},
        {"'1999-12-31 23:59:59.999999'::timestamp(6)", true},
        {"'2024-02-29 00:00:00.000001'::timestamp(6)", true},
        {"'2024-01-01 12:34:56.78915'::timestamp(4)", true},
        {"'2024-01-01 12:34:56.5'::timestamp(6)", false},
        {"'23:59:59.999999'::time(6)", true},
        {"'12:00:00.120'::time(6)", false},
        {"'00:00:00.0009'::time(6)", true},
        {"'9999-12-31 23:59:59.999999'::timestamp", true},
    };
    for (const TCase& k : cases) {
        const QString select = QStringLiteral("select %1 as v").arg(QLatin1String(k.literal));
        SCOPED_TRACE(select.toStdString());
        TFieldDefs defs;
        TRowStore st;
        engine->Query(select, {}, defs, st);
        const QList<QStringList> want = Psql(select);
        ASSERT_EQ(st.RowCount(), 1);
        ASSERT_EQ(want.size(), 1);
        EXPECT_EQ(CellText(defs, st, 0, 0), CutToMilliseconds(want[0][0]));
        if (k.said) {
            ASSERT_EQ(st.Notes().size(), 1) << st.Notes().join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(st.Notes()[0], QStringLiteral("Row 1, column v: the server gave \"%1\", which was cut to milliseconds "
                                                    "(the digits of its fraction of a second past the third were dropped)")
                                         .arg(want[0][0]));
        } else {
            EXPECT_TRUE(st.Notes().isEmpty()) << st.Notes().join(QLatin1Char('\n')).toStdString();
        }
    }
}

// Seeded rows: every value is psql's cut to milliseconds, and each column
// with cut values is said once, with the first row, the server's text and
// the count of the others; whole and read in blocks.
TEST_F(PgNative, ManyCutTimesAreSaidOncePerColumn)
{
    std::mt19937_64 rng(1213);
    auto pick = [&](int n) { return int(rng() % uint64_t(n)); };
    QStringList rows;
    for (int i = 1; i <= 300; ++i) {
        // A third with microseconds, a third with zeros past the
        // millisecond, a third without a fraction.
        auto fraction = [&]() -> QString {
            switch (pick(3)) {
            case 0: return QStringLiteral(".%1").arg(pick(1000000), 6, 10, QLatin1Char('0'));
            case 1: return QStringLiteral(".%1").arg(pick(1000), 3, 10, QLatin1Char('0')) + QStringLiteral("000");
            default: return QString();
            }
        };
        const QDate date = QDate::fromJulianDay(1721426 + pick(3652059));
        const QString clock = QStringLiteral("%1:%2:%3").arg(pick(24)).arg(pick(60)).arg(pick(60));
        const QString tsFraction = fraction();
        const QString tmFraction = fraction();
        rows << QStringLiteral("(%1, '%2 %3%4'::timestamp(6), '%3%5'::time(6), '%3.%6'::time)")
                    .arg(i)
                    .arg(date.toString(Qt::ISODate), clock, tsFraction, tmFraction, QString::number(pick(1000)));
    }
    engine->Execute(QStringLiteral("drop table if exists pgn_cut"), {});
    engine->Execute(QStringLiteral("create table pgn_cut (i int, ts timestamp(6), tm time(6), ms time(3))"), {});
    engine->Execute(QStringLiteral("insert into pgn_cut values ") + rows.join(QLatin1Char(',')), {});
    const QString select = QStringLiteral("select ts, tm, ms from pgn_cut order by i");
    const QList<QStringList> want = Psql(select);
    ASSERT_EQ(want.size(), 300);

    // The note each column should have, from psql's text.
    QStringList expected;
    const char* names[] = {"ts", "tm", "ms"};
    for (int c = 0; c < 3; ++c) {
        int count = 0, first = 0, last = 0;
        for (int r = 0; r < want.size(); ++r) {
            const QString& v = want[r][c];
            const qsizetype point = v.indexOf(QLatin1Char('.'));
            if (point < 0 || v.mid(point + 4).count(QLatin1Char('0')) == v.mid(point + 4).size()) continue;
            if (count++ == 0) first = r + 1;
            last = r + 1;
        }
        if (count == 0) continue;
        ASSERT_GT(count, 2) << names[c];
        expected << QStringLiteral("Row %1, column %2: the server gave \"%3\", which was cut to milliseconds (the digits of "
                                   "its fraction of a second past the third were dropped); so were %4 more values of this "
                                   "column, the last in row %5")
                        .arg(first)
                        .arg(QLatin1String(names[c]), want[first - 1][c])
                        .arg(count - 1)
                        .arg(last);
    }
    ASSERT_EQ(expected.size(), 2);

    TFieldDefs defs;
    TRowStore st;
    engine->Query(select, {}, defs, st);
    ASSERT_EQ(st.RowCount(), 300);
    for (int r = 0; r < 300; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(CellText(defs, st, c, r), CutToMilliseconds(want[r][c])) << "row " << r + 1 << " column " << names[c];
    EXPECT_EQ(st.Notes(), expected);

    // In blocks: every value the same, and every cut value counted in
    // some note of its column.
    TRowStore blocks;
    std::unique_ptr<TRowSource> rest = engine->OpenCursor(select, {}, defs, blocks, 64);
    ASSERT_TRUE(rest);
    for (int64_t before = -1; blocks.RowCount() > before;) {
        before = blocks.RowCount();
        rest->Fetch(blocks, 64);
    }
    ASSERT_EQ(blocks.RowCount(), 300);
    for (int r = 0; r < 300; ++r)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(CellText(defs, blocks, c, r), CutToMilliseconds(want[r][c]));
    EXPECT_FALSE(blocks.Notes().isEmpty());
    for (const QString& note : blocks.Notes())
        EXPECT_FALSE(note.contains(QLatin1String("column ms"))) << note.toStdString();
    rest.reset();
    engine->Execute(QStringLiteral("drop table pgn_cut"), {});
}

// A numeric without a declared precision is described by the digits of its
// values (with room for 28 before the point), so that a writer that sizes
// its fields (DBF) takes them whole; a declared one keeps its own.
TEST_F(PgNative, NumericsWithoutAPrecisionAreSizedByTheirValues)
{
    TFieldDefs defs;
    TRowStore st;
    engine->Query(QStringLiteral("select * from (values (1.5::numeric, 123456789012345678901234567890.5::numeric, "
                                 "-0.001::numeric, 2.25::numeric(10,2)), (-12, 1, 7.25, null)) x"),
                  {}, defs, st);
    ASSERT_EQ(defs.Count(), 4);
    // The last column's rows differ in their declared scale, so the
    // server declares none.
    const int want[4][2] = {{29, 1}, {31, 1}, {31, 3}, {30, 2}};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(defs[c]->DataType(), ftBCD) << c;
        EXPECT_EQ(defs[c]->Precision(), want[c][0]) << c;
        EXPECT_EQ(defs[c]->Size(), want[c][1]) << c;
    }
    TRowStore st2;
    engine->Query(QStringLiteral("select 2.25::numeric(10,2), 123456789012345678901234567890.5::numeric(40,3)"), {}, defs, st2);
    EXPECT_EQ(defs[0]->Precision(), 10);
    EXPECT_EQ(defs[0]->Size(), 2);
    EXPECT_EQ(defs[1]->Precision(), 40);
    EXPECT_EQ(defs[1]->Size(), 3);
}

// Seeded rows of every kind, written as literals and read back: each value
// equals psql's, whole and read in blocks.
TEST_F(PgNative, GeneratedRowsEqualPsql)
{
    std::mt19937_64 rng(20261213);
    auto pick = [&](int n) { return int(rng() % uint64_t(n)); };
    auto digits = [&](int n) {
        QString s;
        for (int i = 0; i < n; ++i) s += QChar(u'0' + pick(10));
        return s;
    };
    const char16_t* letters[] = {u"a", u"Z", u"'", u"\"", u"\\", u"\n", u"\t", u" ", u"é", u"ж", u"世", u"😀", u"?", u";", u"$$"};
    QStringList rows;
    for (int i = 0; i < 400; ++i) {
        auto nullable = [&](const QString& v) { return pick(12) == 0 ? QStringLiteral("null") : v; };
        QString text;
        for (int k = pick(30); k > 0; --k) text += QString::fromUtf16(letters[pick(15)]);
        double d;
        const uint64_t bits = rng();
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d)) d = 0.5;
        const QDate date = QDate::fromJulianDay(1721426 + pick(3652059));  // 0001-01-01 .. 9999-12-31
        const QString ms = QString::number(pick(1000)).rightJustified(3, QLatin1Char('0'));
        QByteArray bytes;
        for (int k = pick(20); k > 0; --k) bytes.append(char(pick(256)));
        rows << QStringLiteral("(%1, %2, %3, %4, %5, %6, %7, %8, %9, %10, %11, %12, %13)")
                    .arg(i)
                    .arg(nullable(QString::number(qint64(rng()))))
                    .arg(nullable(QStringLiteral("%1%2.%3").arg(pick(2) ? "-" : "", digits(1 + pick(25)), digits(pick(15)))))
                    .arg(nullable(QStringLiteral("'%1'::float8").arg(QString::number(d, 'g', 17))))
                    .arg(nullable(QStringLiteral("'%1'::float4").arg(QString::number(double(float(pick(2000000) / 7.0)), 'g', 9))))
                    .arg(nullable(QStringLiteral("'%1'").arg(QString(text).replace(QLatin1Char('\''), QStringLiteral("''")))))
                    .arg(nullable(QStringLiteral("'%1'::date").arg(date.toString(Qt::ISODate))))
                    .arg(nullable(QStringLiteral("'%1 %2:%3:%4.%5'::timestamp").arg(date.toString(Qt::ISODate)).arg(pick(24)).arg(pick(60)).arg(pick(60)).arg(ms)))
                    .arg(nullable(QStringLiteral("'%1:%2:%3.%4'::time").arg(pick(24)).arg(pick(60)).arg(pick(60)).arg(pick(2) ? ms : QStringLiteral("0"))))
                    .arg(nullable(pick(2) ? QStringLiteral("true") : QStringLiteral("false")))
                    .arg(nullable(QStringLiteral("'\\x%1'::bytea").arg(QString::fromLatin1(bytes.toHex()))))
                    .arg(nullable(QStringLiteral("'%1.%2'::money").arg(digits(1 + pick(14)), digits(2))))
                    .arg(nullable(QStringLiteral("'%1 days %2:00:00'::interval").arg(pick(2000) - 1000).arg(pick(100))));
    }
    engine->Execute(QStringLiteral("drop table if exists pgn_gen"), {});
    engine->Execute(QStringLiteral("create table pgn_gen (i int, i8 bigint, n numeric, f8 float8, f4 float4, t text, d date, "
                                   "ts timestamp, tm time, b boolean, by bytea, m money, iv interval)"),
                    {});
    engine->Execute(QStringLiteral("insert into pgn_gen values ") + rows.join(QLatin1Char(',')), {});
    const QString select = QStringLiteral("select i, i8, n, f8, f4, t, d, ts, tm, b, by, m::numeric, iv from pgn_gen order by i");
    ExpectSameAsPsql(*engine, select);
    // In blocks of 7 rows, with another statement on the connection between
    // two blocks: the rows still come whole and in order.
    TFieldDefs defs;
    TRowStore st;
    std::unique_ptr<TRowSource> rest = engine->OpenCursor(select, {}, defs, st, 7);
    ASSERT_TRUE(rest);
    EXPECT_EQ(st.RowCount(), 7);
    int64_t before = 0;
    for (int block = 0; st.RowCount() > before; ++block) {
        before = st.RowCount();
        if (block == 3) {
            EXPECT_EQ(engine->Execute(QStringLiteral("update pgn_gen set i = i where i < 5"), {}), 5);
        }
        rest->Fetch(st, 7);
    }
    ASSERT_EQ(st.RowCount(), 400);
    const QList<QStringList> want = Psql(select);
    for (int64_t r = 0; r < st.RowCount(); r += 37)
        EXPECT_EQ(CellText(defs, st, 5, r), want[int(r)][5]) << "row " << r;
    rest.reset();
    engine->Execute(QStringLiteral("drop table pgn_gen"), {});
}

// Statements do what they do in psql.
TEST_F(PgNative, StatementsRunAsPsqlRunsThem)
{
    auto exec = [&](const QString& sql) { return engine->Execute(sql, {}); };
    exec(QStringLiteral("drop table if exists pgn_t"));
    exec(QStringLiteral("create table pgn_t (id int primary key, doc jsonb)"));
    // A writing WITH, with and without rows to return.
    TFieldDefs defs;
    TRowStore st;
    EXPECT_TRUE(engine->QueryOrExecute(QStringLiteral("with w as (insert into pgn_t values (1, '{\"a\": 1, \"b\": 2}') returning id) "
                                                      "select id from w"),
                                       {}, defs, st, nullptr));
    EXPECT_EQ(st.RowCount(), 1);
    int rows = -7;
    EXPECT_FALSE(engine->QueryOrExecute(QStringLiteral("with w as (select 2 as id) insert into pgn_t select id, '{\"c\": 3}' from w"),
                                        {}, defs, st, &rows));
    EXPECT_EQ(rows, 1);
    // jsonb's ?, ?| and ?& are operators, also beside a parameter of the program.
    EXPECT_EQ(Column(QStringLiteral("select id from pgn_t where doc ? 'a' and doc ?| array['b','x'] and doc ?& array['a','b']")),
              QStringList{QStringLiteral("1")});
    TBoundParam p;
    p.value = 2;
    TRowStore st2;
    const QString withParam = QStringLiteral("select id from pgn_t where doc ? 'c' and id = ? and '?' = '?'");
    p.position = withParam.indexOf(QLatin1String("id = ?")) + 5;
    engine->Query(withParam, {p}, defs, st2);
    ASSERT_EQ(st2.RowCount(), 1);
    EXPECT_EQ(st2.Int(0, 0), 2);
    // Without a known position the program's marker is the one "?" outside
    // literals, quoted names, comments and dollar quotes.
    p.position = -1;
    EXPECT_EQ(PostgresParameterMarkers(QStringLiteral("select '?', \"?\", $$?$$, $q$?$q$, E'\\'?' /* ? /* ? */ */ -- ?\n, ?"), {p}),
              QStringLiteral("select '?', \"?\", $$?$$, $q$?$q$, E'\\'?' /* ? /* ? */ */ -- ?\n, $1"));
    EXPECT_THROW(PostgresParameterMarkers(QStringLiteral("select doc ? 'a', ? from t"), {p}), EDatabaseError);
    // RETURNING without a row is an empty result.
    TRowStore st3;
    EXPECT_TRUE(engine->QueryOrExecute(QStringLiteral("delete from pgn_t where id = 99 returning id"), {}, defs, st3, nullptr));
    EXPECT_EQ(st3.RowCount(), 0);
    EXPECT_EQ(defs.Count(), 1);
    // An error inside a transaction leaves it failed until its end, and
    // COMMIT then rolls it back: no row of it is kept.
    exec(QStringLiteral("begin"));
    exec(QStringLiteral("set transaction isolation level serializable"));
    exec(QStringLiteral("insert into pgn_t values (10, '{}')"));
    EXPECT_THROW(exec(QStringLiteral("insert into pgn_t values (1, '{}')")), EDatabaseError);
    try {
        exec(QStringLiteral("insert into pgn_t values (11, '{}')"));
        ADD_FAILURE() << "a statement ran in a failed transaction";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.Message().contains(QLatin1String("current transaction is aborted"))) << e.Message().toStdString();
    }
    exec(QStringLiteral("commit"));
    EXPECT_EQ(Column(QStringLiteral("select count(*) from pgn_t where id >= 10")), QStringList{QStringLiteral("0")});
    EXPECT_EQ(Psql(QStringLiteral("select count(*) from pgn_t")), (QList<QStringList>{{QStringLiteral("2")}}));
    // A deferred constraint fails when the statement's own transaction
    // commits, after the server has counted the row: the statement fails and
    // the row is not kept, as in psql; the same for a statement with rows.
    exec(QStringLiteral("create temp table pgn_deferred (f1 int, constraint pgn_x exclude (f1 with =) initially deferred)"));
    exec(QStringLiteral("insert into pgn_deferred values (1)"));
    EXPECT_THROW(exec(QStringLiteral("insert into pgn_deferred values (1)")), EDatabaseError);
    TRowStore st4;
    EXPECT_THROW(engine->Query(QStringLiteral("insert into pgn_deferred values (1) returning f1"), {}, defs, st4), EDatabaseError);
    TRowStore st5;
    std::unique_ptr<TRowSource> more;
    EXPECT_THROW(
        {
            engine->OpenCursorOrExecute(QStringLiteral("insert into pgn_deferred select 1 from generate_series(1, 50) returning f1"),
                                        {}, defs, st5, 10, &rows, &more);
            while (more) {
                const int64_t before = st5.RowCount();
                more->Fetch(st5, 10);
                if (st5.RowCount() == before) break;
            }
        },
        EDatabaseError);
    more.reset();
    EXPECT_EQ(Column(QStringLiteral("select count(*) from pgn_deferred")), QStringList{QStringLiteral("1")});
    // Statements without rows are no errors; a zero-column SELECT is a result.
    EXPECT_FALSE(engine->QueryOrExecute(QStringLiteral("create temp table pgn_empty ()"), {}, defs, st, &rows));
    EXPECT_FALSE(engine->QueryOrExecute(QStringLiteral("-- nothing but a comment"), {}, defs, st, &rows));
    exec(QStringLiteral("drop table pgn_t"));
}

// A text of several statements is refused by the server before any of them
// runs, with a message that says so; COPY to or from the client is refused
// before it reaches the server, naming COPY and a SELECT.
TEST_F(PgNative, SeveralStatementsAndClientCopyAreRefusedWithoutRunning)
{
    engine->Execute(QStringLiteral("drop table if exists pgn_multi"), {});
    engine->Execute(QStringLiteral("create table pgn_multi (a int)"), {});
    try {
        engine->Execute(QStringLiteral("insert into pgn_multi values (1); insert into pgn_multi values (2)"), {});
        ADD_FAILURE() << "two statements ran as one";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.Message().contains(QLatin1String("several statements"))) << e.Message().toStdString();
    }
    EXPECT_EQ(Column(QStringLiteral("select count(*) from pgn_multi")), QStringList{QStringLiteral("0")});
    for (const char* copy : {"copy pgn_multi from stdin", "COPY (select 1) TO STDOUT", "/* x */ Copy pgn_multi to stdout with (format csv)",
                             "copy pgn_multi (a) from STDIN;"}) {
        const auto start = std::chrono::steady_clock::now();
        try {
            engine->Execute(QString::fromLatin1(copy), {});
            ADD_FAILURE() << copy;
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(e.Message().contains(QLatin1String("COPY")) && e.Message().contains(QLatin1String("SELECT")))
                << e.Message().toStdString();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    EXPECT_FALSE(IsPostgresClientCopy(QStringLiteral("copy pgn_multi to '/tmp/x' -- stdout")));
    EXPECT_FALSE(IsPostgresClientCopy(QStringLiteral("select 'copy x from stdin'")));
    EXPECT_FALSE(IsPostgresClientCopy(QStringLiteral("copy \"stdin\" from '/tmp/x'")));
    // The connection is still usable.
    EXPECT_EQ(Column(QStringLiteral("select 1")), QStringList{QStringLiteral("1")});
    engine->Execute(QStringLiteral("drop table pgn_multi"), {});
}

// A running statement is cancelled through the run's way of waiting.
TEST_F(PgNative, ARunningStatementIsCancelled)
{
    TWaitRunnerScope scope([](const std::function<void()>& call, const TWaitCancel& cancel, int) {
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cancel();
        });
        try {
            call();
        } catch (...) {
            canceller.join();
            throw;
        }
        canceller.join();
    });
    const auto start = std::chrono::steady_clock::now();
    try {
        engine->Execute(QStringLiteral("select pg_sleep(20)"), {});
        ADD_FAILURE() << "not cancelled";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.Message().contains(QLatin1String("cancel"))) << e.Message().toStdString();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A result longer than its first block is read a block ahead while the rows
// before it are handed over: whatever the block sizes asked for, every row
// comes once and in order, also when another statement needs the connection
// in the middle, when the reader stops early (the connection then runs the
// next statement at once) and when the statement fails part way (the rows
// before the failure come first). Seeded cases.
TEST_F(PgNative, ResultsReadAheadComeWholeAndInOrder)
{
    std::mt19937 rng(31);
    for (int round = 0; round < 40; ++round) {
        const int n = 1 + int(rng() % 20000);
        const int64_t first = 1 + int64_t(rng() % 5000);
        const int kind = round % 4;  // 0 whole, 1 a statement between, 2 stop early, 3 failure at row `fail`
        const int fail = 1 + int(rng() % n);
        const QString select = kind == 3 ? QStringLiteral("select g, repeat('x', g %% 37) as t, 1 / (g - %1) as q from "
                                                          "generate_series(1, %2) g").arg(fail).arg(n)
                                         : QStringLiteral("select g, repeat('x', g %% 37) as t from generate_series(1, %1) g").arg(n);
        const std::string where = "round " + std::to_string(round) + " rows " + std::to_string(n);
        TFieldDefs defs;
        TRowStore st;
        bool failed = false;
        std::unique_ptr<TRowSource> rest;
        try {
            rest = engine->OpenCursor(QString(select).replace(QStringLiteral("%%"), QStringLiteral("%")), {}, defs, st, first);
        } catch (const EDatabaseError&) {
            failed = true;
        }
        int64_t seen = 0;
        auto check = [&] {
            for (int64_t r = 0; r < st.RowCount(); ++r, ++seen) {
                ASSERT_EQ(st.Int(0, r), seen + 1) << where;
                ASSERT_EQ(st.Bytes(1, r).size(), size_t((seen + 1) % 37)) << where;
            }
            st.ClearRows();
        };
        check();
        int blocks = 0;
        while (rest && !failed) {
            if (kind == 1 && blocks == 1) {
                EXPECT_EQ(Column(QStringLiteral("select 'between'")), QStringList{"between"}) << where;
            }
            if (kind == 2 && blocks == 2) break;
            try {
                rest->Fetch(st, 1 + int64_t(rng() % 6000));
            } catch (const EDatabaseError& e) {
                EXPECT_TRUE(e.Message().contains(QLatin1String("division by zero"))) << where << " " << e.Message().toStdString();
                failed = true;
            }
            const bool none = st.RowCount() == 0;
            check();
            ++blocks;
            if (none && !failed) break;
        }
        rest.reset();
        if (kind == 3) {
            EXPECT_TRUE(failed) << where;
            // The server sends rows before the failing one in batches, so
            // some of them may not arrive; none comes after it.
            EXPECT_LT(seen, fail) << where;
        } else if (kind != 2) {
            EXPECT_FALSE(failed) << where;
            EXPECT_EQ(seen, n) << where;
        }
        // The connection is free for the next statement.
        EXPECT_EQ(Column(QStringLiteral("select %1").arg(round)), QStringList{QString::number(round)}) << where;
    }
}

// A block read ahead that waits on the server is cancelled as a read of the
// caller's own is: by the run's waiting (ESC) while the caller waits for it,
// and at once when the caller drops the result; the connection then runs
// the next statement.
TEST_F(PgNative, AReadAheadThatWaitsIsCancelled)
{
    // Rows wide enough that the server sends the first ones before it
    // sleeps (it holds back less than a buffer of 8 KB).
    const QString slow = QStringLiteral("select g, repeat('x', 200) as t, pg_sleep(case when g = 300 then 60 else 0 end) "
                                        "as s from generate_series(1, 1000) g");
    for (const bool dropped : {false, true}) {
        TFieldDefs defs;
        TRowStore st;
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<TRowSource> rest = engine->OpenCursor(slow, {}, defs, st, 100);
        ASSERT_TRUE(rest);
        EXPECT_EQ(st.RowCount(), 100);
        if (dropped) {
            rest.reset();
        } else {
            TWaitRunnerScope scope([](const std::function<void()>& call, const TWaitCancel& cancel, int) {
                std::thread canceller([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    cancel();
                });
                try {
                    call();
                } catch (...) {
                    canceller.join();
                    throw;
                }
                canceller.join();
            });
            bool cancelled = false;
            for (int i = 0; i < 20 && !cancelled; ++i) {
                st.ClearRows();
                try {
                    rest->Fetch(st, 100);
                } catch (const EDatabaseError& e) {
                    EXPECT_TRUE(e.Message().contains(QLatin1String("cancel"))) << e.Message().toStdString();
                    cancelled = true;
                }
            }
            EXPECT_TRUE(cancelled);
            rest.reset();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << dropped;
        EXPECT_EQ(Column(QStringLiteral("select 'next'")), QStringList{"next"}) << dropped;
    }
}

// The settings the server reports by itself are known without a statement
// and follow SET, SET LOCAL rolled back, RESET and ALTER DATABASE, equal to
// what the server's SHOW answers at each step.
TEST_F(PgNative, ReportedSettingsFollowTheSessionAsShowAnswers)
{
    const std::vector<const char*> steps = {
        "set standard_conforming_strings = off", "set standard_conforming_strings = on",
        "begin", "set local standard_conforming_strings = off", "rollback",
        "set standard_conforming_strings to 'off'", "reset standard_conforming_strings",
        "set session time zone 'Asia/Kolkata'", "set datestyle = 'German, DMY'", "reset all"};
    for (const char* step : steps) {
        engine->Execute(QString::fromLatin1(step), {});
        for (const char* name : {"standard_conforming_strings", "TimeZone", "DateStyle"}) {
            QString reported;
            ASSERT_TRUE(engine->ReportedSetting(QString::fromLatin1(name), &reported)) << name;
            EXPECT_EQ(reported, Column(QStringLiteral("show %1").arg(QLatin1String(name))).value(0))
                << "after " << step << ": " << name;
        }
    }
    QString unknown = QStringLiteral("kept");
    EXPECT_FALSE(engine->ReportedSetting(QStringLiteral("work_mem"), &unknown));
    EXPECT_EQ(unknown, "kept");
}

// Keys of the driver's strings: those the native route honours connect
// natively, others send the string through the driver, which says why with
// its first result only.
TEST_F(PgNative, KeysOnlyTheDriverKnowsGoThroughTheDriverAndAreSaidOnce)
{
    const QString native = pg + QStringLiteral(";BoolsAsChar=0;UseDeclareFetch=1;Fetch=100;sslmode=disable;"
                                               "pqopt={application_name=sarn_pqopt};ConnSettings={set search_path to public}");
    auto conn = ConnectOdbc(native);
    TFieldDefs defs;
    TRowStore st;
    conn->Query(QStringLiteral("select current_setting('application_name'), true, 'infinity'::timestamptz"), {}, defs, st);
    EXPECT_TRUE(st.Notes().isEmpty()) << st.Notes().join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(st.RowCount(), 1);
    EXPECT_EQ(st.Bytes(0, 0), "sarn_pqopt");
    EXPECT_EQ(defs[1]->DataType(), ftBoolean);
    EXPECT_EQ(st.Bytes(2, 0), "infinity");

    // A data source of the driver connects natively too, the string's items
    // over its own.
    QTemporaryDir dir;
    const std::vector<TOdbcItem> items = OdbcItems(pg);
    auto item = [&](const char* key) {
        for (const TOdbcItem& it : items)
            if (it.key.compare(QLatin1String(key), Qt::CaseInsensitive) == 0) return it.value;
        return QString();
    };
    testenv::WriteFile(dir.filePath(QStringLiteral(".odbc.ini")),
                       QStringLiteral("[sarn_pg_native]\nDriver=PostgreSQL Unicode\nServername=%1\nPort=%2\nDatabase=%3\n"
                                      "Username=%4\nPassword=wrong\nFetch=100\nBoolsAsChar=Yes\nReadOnly=No\nProtocol=7.4\n")
                           .arg(item("Server"), item("Port"), item("Database"), item("Uid"))
                           .toUtf8());
    const QByteArray oldIni = qgetenv("ODBCINI");
    const bool hadIni = qEnvironmentVariableIsSet("ODBCINI");
    qputenv("ODBCINI", dir.filePath(QStringLiteral(".odbc.ini")).toUtf8());
    {
        auto viaDsn = ConnectOdbc(QStringLiteral("DSN=sarn_pg_native;PWD=%1").arg(item("Pwd")));
        TRowStore s;
        viaDsn->Query(QStringLiteral("select 'infinity'::timestamptz"), {}, defs, s);
        ASSERT_EQ(s.RowCount(), 1);
        EXPECT_EQ(s.Bytes(0, 0), "infinity");
        EXPECT_TRUE(s.Notes().isEmpty());
        EXPECT_EQ(viaDsn->DriverDescription(), QStringLiteral("PostgreSQL Unicode"));
    }
    hadIni ? qputenv("ODBCINI", oldIni) : qunsetenv("ODBCINI");

    // A result read in blocks outlives its connection without harm.
    std::unique_ptr<TRowSource> rest;
    {
        auto shortLived = ConnectOdbc(pg);
        TRowStore s;
        rest = shortLived->OpenCursor(QStringLiteral("select g from generate_series(1, 100) g"), {}, defs, s, 10);
        ASSERT_TRUE(rest);
    }
    TRowStore more;
    more.Reset({TRowStore::kInt});
    EXPECT_THROW(rest->Fetch(more, 10), EDatabaseError);
    rest.reset();

    auto odbc = ConnectOdbc(pg + QStringLiteral(";BoolsAsChar=1;"));
    EXPECT_EQ(odbc->DriverDescription(), QStringLiteral("PostgreSQL Unicode"));
    for (int round = 0; round < 2; ++round) {
        TRowStore s;
        odbc->Query(QStringLiteral("select 1 as one"), {}, defs, s);
        ASSERT_EQ(s.RowCount(), 1);
        const QString notes = s.Notes().join(QLatin1Char('\n'));
        if (round == 0)
            EXPECT_TRUE(notes.contains(QLatin1String("ODBC driver")) && notes.contains(QLatin1String("BoolsAsChar=1")))
                << notes.toStdString();
        else
            EXPECT_TRUE(notes.isEmpty()) << notes.toStdString();
    }
}

}  // namespace

// A block ends once its rows hold the data set's byte limit: rows of long
// text do not make blocks of hundreds of megabytes.
TEST_F(PgNative, BlocksAreBoundedByBytes)
{
    const std::vector<int> lengths = testenv::SeededBodyLengths(300, 200000, 2031);
    QStringList rows;
    for (size_t i = 0; i < lengths.size(); ++i) rows << QStringLiteral("(%1, %2)").arg(i + 1).arg(lengths[i]);
    engine->Execute(QStringLiteral("drop table if exists pgn_bytes"), {});
    engine->Execute(QStringLiteral("create table pgn_bytes as select id, left(id || ':' || repeat('x', n), n) as body "
                                   "from (values %1) v(id, n)").arg(rows.join(QLatin1Char(','))),
                    {});
    testenv::ExpectBlocksBoundedByBytes(*engine, QStringLiteral("select id, body from pgn_bytes order by id"), lengths,
                                        64 * 1024);
    engine->Execute(QStringLiteral("drop table pgn_bytes"), {});
}
