// Connection strings of the MariaDB and MySQL drivers reach the server
// through its own client library: which strings go that way and which stay
// with the ODBC driver (saying why), statements as the mariadb client runs
// them (errors with the server's text, several statements in one text
// refused at once, statements without rows), the values of "?" put in as
// literals wherever the text has a marker and nowhere else, results read a
// block at a time with other statements run in between, and a running
// statement or a silent server cancelled without a hang.
#include "DbEngine.h"
#include "MariaEngine.h"
#include "SarnError.h"
#include "SqlFixtures.h"
#include "TestEnv.h"
#include "ByteBlocks.h"

#include <QDate>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

namespace {

using dbengine::TBoundParam;

QString Text(const TRowStore& store, int col, int64_t row)
{
    const std::string_view b = store.Bytes(col, row);
    return QString::fromUtf8(b.data(), qsizetype(b.size()));
}

std::unique_ptr<dbengine::TEngineConnection> Native(const QString& cs)
{
    QString why;
    auto conn = dbengine::ConnectMariaNative(cs, &why);
    EXPECT_TRUE(conn) << why.toStdString();
    return conn;
}

TEST(MariaRoute, StringsForOtherDriversOrWithItemsOnlyTheDriverKnowsStayWithOdbc)
{
    struct TCase {
        const char* connectionString;
        const char* why;  // empty: another driver, nothing to say
    };
    const TCase cases[] = {
        {"Driver={PostgreSQL Unicode};Server=127.0.0.1;Database=x", ""},
        {"Driver={SQLite3};Database=x.db", ""},
        {"Driver={Some MariaDB-like driver};Server=h", ""},
        {"Driver=/usr/lib/odbc/libpsqlodbcw.so;Server=h", ""},
        {"Driver=/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so;Server=h;Bogus=1", "BOGUS"},
        {"Driver={MariaDB};Server=h;NamedPipe=1", "named pipe"},
        {"DSN=no_such_source_here", ""},
        {"Driver={MariaDB Unicode};Server=h;FOO=1", "FOO"},
        {"Driver={MySQL ODBC 8.0 Unicode Driver};Server=h;OPTION=16777216", "ZERO_DATE_TO_MIN"},
        {"driver={mariadb};server=h;option=67108928", "NO_SCHEMA"},
        {"Driver={MariaDB};Server=h;OPTION=2147483648", "bits (2147483648)"},
        {"Driver={MariaDB};Server=h;OPTION=abc", "OPTION \"abc\""},
        {"Driver={MariaDB};Server=h;CHARSET=latin1", "CHARSET latin1"},
        {"Driver={MariaDB};Server=h;Port=x1", "PORT \"x1\""},
        {"Driver={MySQL ODBC 8.0 ANSI Driver};Server=h;SSLMODE=SOMETIMES", "SSLMODE SOMETIMES"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.connectionString);
        QString why = QStringLiteral("unset");
        EXPECT_EQ(dbengine::ConnectMariaNative(QString::fromUtf8(c.connectionString), &why), nullptr);
        if (!*c.why) {
            EXPECT_TRUE(why.isEmpty()) << why.toStdString();
        } else {
            EXPECT_TRUE(why.contains(QString::fromUtf8(c.why))) << why.toStdString();
            EXPECT_TRUE(why.contains(QStringLiteral("ODBC driver"))) << why.toStdString();
        }
    }
}

// A data source of the MariaDB driver is served natively with the items of
// its odbc.ini section; one with an item the native route cannot honour is
// not.
TEST(MariaRoute, DataSourcesOfTheDriverAreLookedUpInOdbcIni)
{
    SARN_REQUIRE_MY(my);
    QTemporaryDir dir;
    testenv::WriteFile(dir.filePath(QStringLiteral(".odbc.ini")),
                       QStringLiteral("[sarn_my]\nDriver=MariaDB Unicode\nServer=127.0.0.1\nPort=%1\nDatabase=sarn\n"
                                      "User=sarn\nPassword=sarn\n\n"
                                      "[sarn_my_odbc]\nDriver=MariaDB Unicode\nServer=127.0.0.1\nPort=%1\nOption=16384\n")
                           .arg(testenv::MyPort())
                           .toUtf8());
    const QByteArray ini = qgetenv("ODBCINI");
    const bool hadIni = qEnvironmentVariableIsSet("ODBCINI");
    qputenv("ODBCINI", dir.filePath(QStringLiteral(".odbc.ini")).toUtf8());
    struct TRestore {
        bool had;
        QByteArray value;
        ~TRestore() { had ? qputenv("ODBCINI", value) : qunsetenv("ODBCINI"); }
    } restore{hadIni, ini};
    QString why;
    auto conn = dbengine::ConnectMariaNative(QStringLiteral("DSN=sarn_my"), &why);
    ASSERT_TRUE(conn) << why.toStdString();
    TFieldDefs defs;
    TRowStore store;
    conn->Query(QStringLiteral("select database() as d, current_user() as u"), {}, defs, store);
    ASSERT_EQ(store.RowCount(), 1);
    EXPECT_EQ(Text(store, 0, 0), QStringLiteral("sarn"));
    EXPECT_EQ(Text(store, 1, 0), QStringLiteral("sarn@127.0.0.1"));
    // The string's own item wins over the data source's.
    conn = dbengine::ConnectMariaNative(QStringLiteral("DSN=sarn_my;Database=mysql"), &why);
    ASSERT_TRUE(conn) << why.toStdString();
    conn->Query(QStringLiteral("select database() as d"), {}, defs, store);
    EXPECT_EQ(Text(store, 0, 0), QStringLiteral("mysql"));
    EXPECT_EQ(dbengine::ConnectMariaNative(QStringLiteral("DSN=sarn_my_odbc"), &why), nullptr);
    EXPECT_TRUE(why.contains(QStringLiteral("NO_BIGINT"))) << why.toStdString();
}

// Each item of the string does what it does for the driver: the server, its
// port or its socket (a login from localhost or 127.0.0.1 is another user),
// TCP to "localhost", the database, the character set, a statement run at
// login, the rows an UPDATE found rather than changed, TLS insisted on.
TEST(MariaEngine, ItemsOfTheStringAreHonoured)
{
    SARN_REQUIRE_MY(my);
    const QString port = testenv::MyPort(), socket = testenv::MySocket();
    const QString login = QStringLiteral("Uid=sarn;Pwd={sarn}");
    struct TCase {
        QString items;
        const char* user;
        const char* database;
        const char* charset;
        const char* init;
    };
    const TCase cases[] = {
        {QStringLiteral("Server=127.0.0.1;Port=%1;Database=sarn").arg(port), "sarn@127.0.0.1", "sarn", "utf8mb4", nullptr},
        {QStringLiteral("SERVER=localhost;SOCKET=%1;DB=mysql").arg(socket), "sarn@localhost", "mysql", "utf8mb4", nullptr},
        {QStringLiteral("Server=localhost;Port=%1;TCPIP=1").arg(port), "sarn@127.0.0.1", nullptr, "utf8mb4", nullptr},
        {QStringLiteral("Server=127.0.0.1;Port=%1;CharSet=utf8").arg(port), "sarn@127.0.0.1", nullptr, "utf8mb3", nullptr},
        {QStringLiteral("Server=127.0.0.1;Port=%1;InitStmt={set @sarn_init = 'a;b'}").arg(port), "sarn@127.0.0.1", nullptr,
         "utf8mb4", "a;b"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.items.toStdString());
        auto conn = Native(QStringLiteral("Driver={MariaDB Unicode};") + c.items + QLatin1Char(';') + login);
        ASSERT_TRUE(conn);
        TFieldDefs defs;
        TRowStore store;
        conn->Query(QStringLiteral("select current_user(), database(), @@character_set_client, @sarn_init"), {}, defs, store);
        EXPECT_EQ(Text(store, 0, 0), QString::fromUtf8(c.user));
        EXPECT_EQ(store.IsNull(1, 0) ? QString() : Text(store, 1, 0), QString::fromUtf8(c.database));
        EXPECT_EQ(Text(store, 2, 0), QString::fromUtf8(c.charset));
        EXPECT_EQ(store.IsNull(3, 0) ? QString() : Text(store, 3, 0), QString::fromUtf8(c.init));
    }
    // OPTION=2: the rows an UPDATE found, as the driver counts them.
    const QString base = QStringLiteral("Driver={MariaDB Unicode};Server=127.0.0.1;Port=%1;Database=sarn;").arg(port) + login;
    for (const bool found : {false, true}) {
        auto conn = Native(base + (found ? QStringLiteral(";OPTION=2") : QString()));
        ASSERT_TRUE(conn);
        conn->Execute(QStringLiteral("create temporary table fr (a int)"), {});
        conn->Execute(QStringLiteral("insert into fr values (1), (1)"), {});
        EXPECT_EQ(conn->Execute(QStringLiteral("update fr set a = 1"), {}), found ? 2 : 0);
    }
    // The private server has no TLS: insisting on it fails the login.
    for (const char* tls : {";FORCETLS=1", ";SSLVERIFY=1", ";SSLMODE=REQUIRED", ";SslMode=verify_ca"}) {
        SCOPED_TRACE(tls);
        try {
            dbengine::ConnectMariaNative(base + QLatin1String(tls), nullptr);
            ADD_FAILURE() << "connected without TLS";
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("TLS"))) << e.Message().toStdString();
        }
    }
    // Where the server has it: in the clear here.
    EXPECT_TRUE(Native(base + QStringLiteral(";SSLMODE=PREFERRED")));
    EXPECT_TRUE(Native(base + QStringLiteral(";SSLMODE=DISABLED")));
}

TEST(MariaEngine, StatementsRunAsTheClientRunsThem)
{
    SARN_REQUIRE_MY(my);
    auto conn = Native(my);
    ASSERT_TRUE(conn);
    TFieldDefs defs;
    TRowStore store;
    int affected = -2;
    EXPECT_FALSE(conn->QueryOrExecute(QStringLiteral("drop table if exists st_rows"), {}, defs, store, &affected));
    EXPECT_FALSE(conn->QueryOrExecute(QStringLiteral("create table st_rows (a int)"), {}, defs, store, &affected));
    EXPECT_FALSE(conn->QueryOrExecute(QStringLiteral("insert into st_rows values (1), (2), (3)"), {}, defs, store, &affected));
    EXPECT_EQ(affected, 3);
    // A statement the first word does not tell returns rows all the same.
    EXPECT_TRUE(conn->QueryOrExecute(QStringLiteral("(select a from st_rows order by a)"), {}, defs, store, &affected));
    EXPECT_EQ(store.RowCount(), 3);
    EXPECT_FALSE(conn->QueryOrExecute(QStringLiteral("do 1"), {}, defs, store, &affected));
    EXPECT_EQ(conn->Execute(QStringLiteral("update st_rows set a = a + 1 where a > 1"), {}), 2);
    // Tables and views of the database, as the driver lists them.
    conn->Execute(QStringLiteral("create or replace view st_view as select a from st_rows"), {});
    const QStringList tables = conn->TableNames(false);
    EXPECT_TRUE(tables.contains(QStringLiteral("st_rows"))) << tables.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(tables.contains(QStringLiteral("st_view"))) << tables.join(QLatin1Char(' ')).toStdString();
    conn->Execute(QStringLiteral("drop view st_view"), {});
    // The server's own text.
    try {
        conn->Query(QStringLiteral("select * from st_no_such_table"), {}, defs, store);
        ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Table 'sarn.st_no_such_table' doesn't exist"));
    }
    // Several statements in one text are refused by the server at once
    // (nothing runs), and the connection goes on.
    QElapsedTimer timer;
    timer.start();
    for (const char* several : {"select 1 as v; insert into st_rows values (9)", "insert into st_rows values (9); select 1 as v",
                                "select ';' as v; /* ; */ insert into st_rows values (9) -- ;"}) {
        SCOPED_TRACE(several);
        try {
            conn->QueryOrExecute(QString::fromUtf8(several), {}, defs, store, &affected);
            ADD_FAILURE() << "ran";
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("You have an error in your SQL syntax"))) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(QStringLiteral("more than one statement"))) << e.Message().toStdString();
        }
    }
    // One statement and its ";" (or a ";" only in a text or a comment) run.
    for (const char* one : {"select 1 as v;", "select 1 as v ;  ", "select 'a;b' as v /* ; */"}) {
        SCOPED_TRACE(one);
        EXPECT_TRUE(conn->QueryOrExecute(QString::fromUtf8(one), {}, defs, store, &affected));
    }
    try {
        conn->Query(QStringLiteral("select from"), {}, defs, store);
        ADD_FAILURE() << "ran";
    } catch (const EDatabaseError& e) {
        EXPECT_FALSE(e.Message().contains(QStringLiteral("more than one statement"))) << e.Message().toStdString();
    }
    EXPECT_LT(timer.elapsed(), 5000);
    conn->Query(QStringLiteral("select count(*) from st_rows where a = 9"), {}, defs, store);
    EXPECT_EQ(store.Int(0, 0), 0);
    EXPECT_EQ(conn->Execute(QStringLiteral("drop table st_rows"), {}), 0);
}

// A procedure's result sets: the first is the result, the others are said
// in its notes, not dropped without a word; a failure after the first is
// said too.
TEST(MariaEngine, AProceduresFurtherResultSetsAreSaid)
{
    SARN_REQUIRE_MY(my);
    auto conn = Native(my);
    ASSERT_TRUE(conn);
    conn->Execute(QStringLiteral("drop procedure if exists st_two"), {});
    conn->Execute(QStringLiteral("create procedure st_two() begin select 1 as a; select 2 as b, 3 as c; end"), {});
    conn->Execute(QStringLiteral("drop procedure if exists st_fails"), {});
    conn->Execute(QStringLiteral("create procedure st_fails() begin select 1 as a; select * from st_no_such_table; end"), {});
    for (const int64_t block : {int64_t(0), int64_t(1)}) {
        SCOPED_TRACE(block);
        TFieldDefs defs;
        TRowStore store;
        int affected = 0;
        std::unique_ptr<TRowSource> rest;
        ASSERT_TRUE(conn->OpenCursorOrExecute(QStringLiteral("call st_two()"), {}, defs, store, block ? 1 : INT64_MAX, &affected, &rest));
        QStringList notes = store.Notes();
        if (rest) {
            store.ClearRows();
            rest->Fetch(store, 10);
            notes += store.Notes();
        }
        EXPECT_EQ(defs.Count(), 1);
        EXPECT_EQ(notes, QStringList{QStringLiteral("The statement gave 1 more result set(s) after the first, which were not exported")});
        TRowStore s2;
        conn->Query(QStringLiteral("call st_fails()"), {}, defs, s2);
        ASSERT_EQ(s2.Notes().size(), 1);
        EXPECT_EQ(s2.Notes()[0], QStringLiteral("The statement failed after its first result set: Table 'sarn.st_no_such_table' doesn't exist"));
    }
    conn->Execute(QStringLiteral("drop procedure st_two"), {});
    conn->Execute(QStringLiteral("drop procedure st_fails"), {});
}

// With OPTION's MULTI_STATEMENTS a text of several statements runs each in
// turn: the first that returns rows gives the result, the statements
// before it have run, and a later result set or failure is said.
TEST(MariaEngine, SeveralStatementsRunInTurnWhenTheStringAllowsThem)
{
    SARN_REQUIRE_MY(my);
    auto conn = Native(my + QStringLiteral(";OPTION=67108864"));
    ASSERT_TRUE(conn);
    TFieldDefs defs;
    TRowStore store;
    int affected = 0;
    EXPECT_FALSE(conn->QueryOrExecute(QStringLiteral("drop table if exists ms_rows; create table ms_rows (a int)"), {}, defs,
                                      store, &affected));
    EXPECT_TRUE(conn->QueryOrExecute(QStringLiteral("insert into ms_rows values (1), (2); select count(*) as n from ms_rows; "
                                                    "insert into ms_rows values (3)"),
                                     {}, defs, store, &affected));
    EXPECT_EQ(store.Int(0, 0), 2);
    EXPECT_TRUE(store.Notes().isEmpty()) << store.Notes().join(QLatin1Char('\n')).toStdString();
    conn->Query(QStringLiteral("select count(*) from ms_rows"), {}, defs, store);
    EXPECT_EQ(store.Int(0, 0), 3);
    conn->Query(QStringLiteral("select 1 as v; select 2 as w; select * from ms_no_such_table"), {}, defs, store);
    EXPECT_EQ(store.Int(0, 0), 1);
    EXPECT_EQ(store.Notes(), (QStringList{QStringLiteral("The statement gave 1 more result set(s) after the first, which were not exported"),
                                          QStringLiteral("The statement failed after its first result set: Table 'sarn.ms_no_such_table' doesn't exist")}));
    EXPECT_THROW(conn->Execute(QStringLiteral("insert into ms_rows values (4); insert into ms_no_such_table values (5)"), {}),
                 EDatabaseError);
    conn->Execute(QStringLiteral("drop table ms_rows"), {});
}

// Every "?" outside quotes, names and comments takes the next value as a
// literal; one inside them stays as written. Values of every kind come back
// as bound, also with the server taking backslashes literally.
TEST(MariaEngine, ParametersAreLiteralsWhereTheTextHasMarkers)
{
    SARN_REQUIRE_MY(my);
    auto conn = Native(my);
    ASSERT_TRUE(conn);
    const QString sql = QStringLiteral(
        "select ? as a, '?' as q1, \"?\"\"?\" as q2, `?` as q3, 'it''s ?' as q4 -- ? no marker\n"
        ", ? as b # ? neither\n"
        ", /* ? nor here */ ? as c, /*!100000 ? */ as d from (select 1 as `?`) x");
    for (const char* mode : {"", "NO_BACKSLASH_ESCAPES"}) {
        SCOPED_TRACE(mode);
        conn->Execute(QStringLiteral("set sql_mode = '%1'").arg(QLatin1String(mode)), {});
        const QString tricky = QStringLiteral("o'k \\' \\\\ \" ? -- # /* Привет 😀");
        const std::vector<TBoundParam> params{{QVariant(tricky), ftString},
                                              {QVariant(qint64(-9223372036854775807LL - 1)), ftLargeint},
                                              {QVariant(QByteArray("\0\x01'\\\xff", 5)), ftBlob},
                                              {QVariant(0.1), ftFloat}};
        TFieldDefs defs;
        TRowStore store;
        conn->Query(sql, params, defs, store);
        ASSERT_EQ(store.RowCount(), 1);
        ASSERT_EQ(defs.Count(), 8);
        EXPECT_EQ(Text(store, 0, 0), tricky);
        EXPECT_EQ(Text(store, 1, 0), QStringLiteral("?"));
        EXPECT_EQ(Text(store, 2, 0), QStringLiteral("?\"?"));
        EXPECT_EQ(store.Int(3, 0), 1);
        EXPECT_EQ(Text(store, 4, 0), QStringLiteral("it's ?"));
        EXPECT_EQ(store.Int(5, 0), -9223372036854775807LL - 1);
        EXPECT_EQ(store.Bytes(6, 0), std::string_view("\0\x01'\\\xff", 5));
        EXPECT_EQ(store.Real(7, 0), 0.1);
    }
    conn->Execute(QStringLiteral("set sql_mode = default"), {});
    // Seeded texts of any characters (a NUL, quotes, backslashes, letters
    // beyond the Basic Multilingual Plane) come back as bound.
    std::mt19937 rng(20261213);
    const char32_t alphabet[] = {0, '\'', '"', '\\', '?', '\n', '\t', '%', '_', 'a', 'Z', 0xE9, 0x416, 0x4E16, 0x1F600, 0x10FFFF};
    for (int round = 0; round < 200; ++round) {
        std::u32string s;
        const int n = int(rng() % 12);
        for (int i = 0; i < n; ++i) s += alphabet[rng() % std::size(alphabet)];
        const QString value = QString::fromUcs4(s.data(), qsizetype(s.size()));
        TFieldDefs defs;
        TRowStore store;
        conn->Query(QStringLiteral("select ? as v, length(?) as n"), {{QVariant(value), ftString}, {QVariant(value), ftString}},
                    defs, store);
        ASSERT_EQ(Text(store, 0, 0), value) << round;
        EXPECT_EQ(store.Int(1, 0), value.toUtf8().size()) << round;
    }
    TFieldDefs defs;
    TRowStore store;
    EXPECT_THROW(conn->Query(QStringLiteral("select ?, ?"), {{QVariant(1), ftInteger}}, defs, store), EDatabaseError);
    EXPECT_THROW(conn->Query(QStringLiteral("select ?"), {{QVariant(1), ftInteger}, {QVariant(2), ftInteger}}, defs, store),
                 EDatabaseError);
}

// The fields of a result are those the ODBC driver's columns give, type,
// size and precision, but where the driver's type cannot show the value as
// the server holds it: YEAR is its four digits (YEAR 0000), and a BIT(9)
// is two bytes (the driver says nine, its bits).
TEST(MariaEngine, FieldsAreThoseTheOdbcRouteGives)
{
    SARN_REQUIRE_MY(my);
    auto native = Native(my);
    ASSERT_TRUE(native);
    // An item the native route does not know keeps the string with the driver.
    QString why;
    ASSERT_EQ(dbengine::ConnectMariaNative(my + QStringLiteral(";SARN_ODBC_ONLY=1"), &why), nullptr);
    auto odbc = dbengine::ConnectOdbc(my + QStringLiteral(";SARN_ODBC_ONLY=1"));
    const QString create = QStringLiteral(
        "create table ft_types (ti tinyint, tu tinyint unsigned, t1 tinyint(1), si smallint, su smallint unsigned, "
        "mi mediumint, mu mediumint unsigned, i int, iu int unsigned, ai int auto_increment primary key, bi bigint, "
        "bu bigint unsigned, de decimal(30,10), du decimal(12,2) unsigned, fl float, do double, b1 bit(1), b9 bit(9), "
        "da date, dt datetime, ts timestamp null, tm time, ch char(5), vc varchar(300), vl varchar(9000), tt tinytext, "
        "tx text, mt mediumtext, bn binary(4), vb varbinary(100), bl blob, en enum('a','b'), se set('x','y'), js json, "
        "yr year) character set utf8mb4");
    native->Execute(QStringLiteral("drop table if exists ft_types"), {});
    native->Execute(create, {});
    native->Execute(QStringLiteral("insert into ft_types (ti, yr) values (1, 2024)"), {});
    TFieldDefs a, b;
    TRowStore sa, sb;
    native->Query(QStringLiteral("select * from ft_types"), {}, a, sa);
    odbc->Query(QStringLiteral("select * from ft_types"), {}, b, sb);
    ASSERT_EQ(a.Count(), b.Count());
    for (int c = 0; c < a.Count(); ++c) {
        SCOPED_TRACE(a[c]->Name().toStdString());
        EXPECT_EQ(a[c]->Name(), b[c]->Name());
        if (a[c]->Name() == QLatin1String("yr")) {
            EXPECT_EQ(a[c]->DataType(), ftString);
            EXPECT_EQ(a[c]->Size(), 4);
            continue;
        }
        EXPECT_EQ(a[c]->DataType(), b[c]->DataType());
        EXPECT_EQ(a[c]->Size(), a[c]->Name() == QLatin1String("b9") ? 2 : b[c]->Size());
        EXPECT_EQ(a[c]->Precision(), b[c]->Precision());
    }
    native->Execute(QStringLiteral("drop table ft_types"), {});
}

// Fractions of a second down to the millisecond are values of date-time
// and time fields (writers print them); a column holding a finer fraction
// is the server's text, every digit kept. Seeded, generated moments.
TEST(MariaEngine, FractionsOfASecondArriveToTheMillisecond)
{
    SARN_REQUIRE_MY(my);
    auto conn = Native(my);
    ASSERT_TRUE(conn);
    conn->Execute(QStringLiteral("drop table if exists fr_ms"), {});
    conn->Execute(QStringLiteral("create table fr_ms (id int, d3 datetime(3), d6 datetime(6), t3 time(3), d1 datetime(1), "
                                 "fine datetime(6))"),
                  {});
    std::mt19937 rng(11);
    struct TRow {
        QDateTime at;
        int micro;  // below the millisecond, only in "fine"
    };
    std::vector<TRow> rows;
    for (int k = 0; k < 40; ++k) {
        const QDate day = QDate(1000, 1, 1).addDays(int64_t(rng() % 3280000));
        const int ms = k < 3 ? std::array<int, 3>{0, 5, 999}[k] : int(rng() % 1000);
        rows.push_back({QDateTime(day, QTime(int(rng() % 24), int(rng() % 60), int(rng() % 60), ms)), int(rng() % 999) + 1});
    }
    for (size_t k = 0; k < rows.size(); ++k) {
        const QString at = rows[k].at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        const QString tenth = rows[k].at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.")) + QString::number(rows[k].at.time().msec() / 100);
        conn->Execute(QStringLiteral("insert into fr_ms values (%1, '%2', '%2', '%3', '%4', '%2%5')")
                          .arg(k)
                          .arg(at, at.mid(11), tenth, QStringLiteral("%1").arg(rows[k].micro, 3, 10, QLatin1Char('0'))),
                      {});
    }
    TFieldDefs defs;
    TRowStore store;
    conn->Query(QStringLiteral("select d3, d6, t3, d1, fine from fr_ms order by id"), {}, defs, store);
    ASSERT_EQ(store.RowCount(), int64_t(rows.size()));
    EXPECT_EQ(defs[0]->DataType(), ftDateTime);
    EXPECT_EQ(defs[1]->DataType(), ftDateTime);
    EXPECT_EQ(defs[2]->DataType(), ftTime);
    EXPECT_EQ(defs[3]->DataType(), ftDateTime);
    EXPECT_EQ(defs[4]->DataType(), ftString);
    for (size_t k = 0; k < rows.size(); ++k) {
        const QDateTime& at = rows[k].at;
        const int64_t ms = at.time().msecsSinceStartOfDay();
        const int64_t moment = at.date().toJulianDay() * 86400000 + ms;
        SCOPED_TRACE(at.toString(Qt::ISODateWithMs).toStdString());
        EXPECT_EQ(store.Int(0, int64_t(k)), moment);
        EXPECT_EQ(store.Int(1, int64_t(k)), moment);
        EXPECT_EQ(store.Int(2, int64_t(k)), ms);
        EXPECT_EQ(store.Int(3, int64_t(k)), moment - at.time().msec() % 100);
        EXPECT_EQ(Text(store, 4, int64_t(k)), at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
                                                    QStringLiteral("%1").arg(rows[k].micro, 3, 10, QLatin1Char('0')));
    }
    conn->Execute(QStringLiteral("drop table fr_ms"), {});
}

// A result read a block at a time: every row once, in order, also when the
// connection runs other statements between blocks (the rest is read aside
// first); a date no field holds in a later block is left empty and named
// with its row and text, one in the first block makes the column text.
TEST(MariaEngine, BlocksComeInOrderWithStatementsBetween)
{
    SARN_REQUIRE_MY(my);
    auto conn = Native(my);
    ASSERT_TRUE(conn);
    conn->Execute(QStringLiteral("set sql_mode = ''"), {});
    const QString select = QStringLiteral(
        "select cast(seq as signed) as id, concat('r', seq) as t, "
        "if(seq = %1, cast('0000-00-00' as date), date('2024-01-01') + interval seq day) as d "
        "from seq_1_to_10000 order by seq");
    TFieldDefs defs;
    TRowStore store;
    auto rest = conn->OpenCursor(select.arg(7777), {}, defs, store, 1000);
    ASSERT_TRUE(rest);
    ASSERT_EQ(store.RowCount(), 1000);
    EXPECT_EQ(defs[2]->DataType(), ftDate);
    int64_t next = 1;
    auto check = [&](const TRowStore& s) {
        for (int64_t r = 0; r < s.RowCount(); ++r, ++next) {
            ASSERT_EQ(s.Int(0, r), next);
            ASSERT_EQ(Text(s, 1, r), QStringLiteral("r%1").arg(next));
            EXPECT_EQ(s.IsNull(2, r), next == 7777) << next;
            // The server's text stays beside the NULL, with its row.
            const TRowStore::TUnheld* u = s.Unheld(2, r);
            EXPECT_EQ(u != nullptr, next == 7777) << next;
            if (u) {
                EXPECT_EQ(u->text, "0000-00-00");
                EXPECT_EQ(u->resultRow, 7777);
            }
        }
    };
    check(store);
    QStringList notes;
    for (int block = 0;; ++block) {
        if (block == 3) {
            // Another statement on the same connection in the middle.
            TFieldDefs d2;
            TRowStore s2;
            conn->Query(QStringLiteral("select 42 as x"), {}, d2, s2);
            EXPECT_EQ(s2.Int(0, 0), 42);
        }
        store.ClearRows();
        store.Notes().clear();
        rest->Fetch(store, 1000);
        notes += store.Notes();
        if (store.RowCount() == 0) break;
        check(store);
    }
    EXPECT_EQ(next, 10001);
    EXPECT_TRUE(notes.isEmpty()) << notes.join(QLatin1Char('\n')).toStdString();
    rest.reset();
    // In the first block the column becomes the server's text.
    rest = conn->OpenCursor(select.arg(3), {}, defs, store, 1000);
    EXPECT_EQ(defs[2]->DataType(), ftString);
    EXPECT_EQ(Text(store, 2, 2), QStringLiteral("0000-00-00"));
    EXPECT_EQ(Text(store, 2, 3), QStringLiteral("2024-01-05"));
    ASSERT_FALSE(store.Notes().isEmpty());
    EXPECT_TRUE(store.Notes()[0].startsWith(QStringLiteral("Column d: the server gave \"0000-00-00\" in row 3"))) << store.Notes()[0].toStdString();
    // Closed in the middle: the connection goes on.
    rest.reset();
    conn->Query(QStringLiteral("select 7 as x"), {}, defs, store);
    EXPECT_EQ(store.Int(0, 0), 7);
    // A result of 200 million rows closed after its first block does not
    // wait for the server to send the rest.
    QElapsedTimer timer;
    timer.start();
    rest = conn->OpenCursor(QStringLiteral("select a.seq, b.seq from seq_1_to_200000 a, seq_1_to_1000 b"), {}, defs, store, 1000);
    ASSERT_TRUE(rest);
    rest.reset();
    EXPECT_LT(timer.elapsed(), 10000);
    conn->Query(QStringLiteral("select 8 as x"), {}, defs, store);
    EXPECT_EQ(store.Int(0, 0), 8);
    // The connection closed before such a result: no wait, and the source
    // has no more rows.
    timer.restart();
    rest = conn->OpenCursor(QStringLiteral("select a.seq, b.seq from seq_1_to_200000 a, seq_1_to_1000 b"), {}, defs, store, 1000);
    ASSERT_TRUE(rest);
    conn.reset();
    store.ClearRows();
    rest->Fetch(store, 1000);
    EXPECT_EQ(store.RowCount(), 0);
    rest.reset();
    EXPECT_LT(timer.elapsed(), 10000);
}

// A runner that runs each waiting call on a thread and asks to cancel it
// after `after` milliseconds, as the window does on ESC.
struct TCancellingRunner {
    int after;
    bool cancelled = false;
    void operator()(const std::function<void()>& call, const dbengine::TWaitCancel& cancel, int)
    {
        std::exception_ptr error;
        bool done = false;
        std::mutex m;
        std::condition_variable cv;
        std::thread worker([&] {
            try {
                call();
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard<std::mutex> g(m);
            done = true;
            cv.notify_all();
        });
        {
            std::unique_lock<std::mutex> lock(m);
            if (!cv.wait_for(lock, std::chrono::milliseconds(after), [&] { return done; })) {
                cancelled = true;
                lock.unlock();
                cancel();
            }
        }
        worker.join();
        if (error) std::rethrow_exception(error);
    }
};

TEST(MariaEngine, ARunningStatementIsCancelledOnTheServer)
{
    SARN_REQUIRE_MY(my);
    testenv::ExecSQL(my, {QStringLiteral("drop table if exists st_logins"), QStringLiteral("create table st_logins (a int)")});
    // The statement at login runs on the connection, not on the one that
    // stops its statement.
    auto conn = Native(my + QStringLiteral(";INITSTMT={insert into st_logins values (1)}"));
    ASSERT_TRUE(conn);
    TCancellingRunner runner{1500};
    QElapsedTimer timer;
    {
        dbengine::TWaitRunnerScope scope(std::ref(runner));
        TFieldDefs defs;
        TRowStore store;
        timer.start();
        try {
            conn->Query(QStringLiteral("select count(*) from seq_1_to_1000000 a join seq_1_to_1000000 b on a.seq + b.seq = 3"), {}, defs, store);
            ADD_FAILURE() << "not cancelled";
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("interrupted"))) << e.Message().toStdString();
        }
    }
    EXPECT_TRUE(runner.cancelled);
    EXPECT_LT(timer.elapsed(), 15000);
    TFieldDefs defs;
    TRowStore store;
    conn->Query(QStringLiteral("select count(*) from st_logins"), {}, defs, store);
    EXPECT_EQ(store.Int(0, 0), 1);
    conn->Execute(QStringLiteral("drop table st_logins"), {});
}

// A server that takes the connection but never answers: the attempt ends
// with an error after the time-out the string gives.
TEST(MariaEngine, ASilentServerEndsTheLoginAfterItsTimeOut)
{
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(silent, 4), 0);
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    QElapsedTimer timer;
    timer.start();
    EXPECT_THROW(dbengine::ConnectMariaNative(
                     QStringLiteral("Driver={MariaDB Unicode};Server=127.0.0.1;Port=%1;Uid=x;Pwd=y;CONN_TIMEOUT=2").arg(ntohs(addr.sin_port)),
                     nullptr),
                 EDatabaseError);
    EXPECT_LT(timer.elapsed(), 12000);
    close(silent);
}


// A block ends once its rows hold the data set's byte limit.
TEST(MariaEngine, BlocksAreBoundedByBytes)
{
    SARN_REQUIRE_MY(my);
    auto conn = Native(my);
    ASSERT_TRUE(conn);
    const std::vector<int> lengths = testenv::SeededBodyLengths(300, 200000, 2032);
    QStringList rows;
    for (size_t i = 0; i < lengths.size(); ++i)
        rows << QStringLiteral("(%1, left(concat(%1, ':', repeat('x', %2)), %2))").arg(i + 1).arg(lengths[i]);
    conn->Execute(QStringLiteral("drop table if exists my_bytes"), {});
    conn->Execute(QStringLiteral("create table my_bytes (id integer, body longtext)"), {});
    conn->Execute(QStringLiteral("insert into my_bytes values %1").arg(rows.join(QLatin1Char(','))), {});
    testenv::ExpectBlocksBoundedByBytes(*conn, QStringLiteral("select id, body from my_bytes order by id"), lengths,
                                        64 * 1024);
    conn->Execute(QStringLiteral("drop table my_bytes"), {});
}
}  // namespace
