// The Firebird engine against isql-fb: every column type of a Firebird 3
// database, NULLs and Cyrillic text in a WIN1251 and a UTF8 database read
// through the ADO facade must give what isql-fb prints for the same query;
// parameters, transactions, the table list and the engine's error texts.
#include "ADODB.h"
#include "BDE.h"
#include "DbEngine.h"
#include "SarnError.h"
#include "TestEnv.h"
#include "ByteBlocks.h"

#include <QCoreApplication>
#include <QDate>
#include <QProcess>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <random>

namespace {

QString S(const char* s) { return QString::fromUtf8(s); }

const char* kTable =
    "create table t (id integer not null, c_small smallint, c_int integer, c_big bigint,"
    " c_num numeric(18,4), c_dec decimal(9,2), c_num4 numeric(4,1), c_float float, c_double double precision,"
    " c_date date, c_time time, c_ts timestamp, c_char char(10), c_varchar varchar(40),"
    " c_memo blob sub_type text, c_bin blob sub_type binary, c_bool boolean, c_oct varchar(8) character set octets);\n"
    "insert into t values (1, -32768, 2147483647, -9223372036854775808, -922337203685477.5808, 1234567.89, -999.9,"
    " 1.5, 3.141592653589793, '2024-02-29', '13:45:10.123', '2024-02-29 13:45:10.123', 'Привет',"
    " 'Съешь же ещё этих мягких булок', 'Многострочный\ntext ёЁ', x'00FF41', true, x'DEADBEEF');\n"
    "insert into t values (2, 32767, -2147483648, 9223372036854775807, 922337203685477.5807, -0.01, 0,"
    " -0.25, -1e300, '0001-01-01', '00:00:00', '9999-12-31 23:59:59.999', 'abc', '', '', x'', false, x'');\n"
    "insert into t (id) values (3);\n";

// The column names of the table, in order, and how isql-fb shows each.
enum TShow { shInt, shNum, shFloat, shDate, shTime, shStamp, shChar, shText, shMemo, shHexBlob, shBool, shHex };
struct TCol {
    const char* name;
    TShow show;
    TFieldType type;
};
const TCol kCols[] = {
    {"ID", shInt, ftInteger},         {"C_SMALL", shInt, ftSmallint},  {"C_INT", shInt, ftInteger},
    {"C_BIG", shInt, ftLargeint},     {"C_NUM", shNum, ftBCD},         {"C_DEC", shNum, ftBCD},
    {"C_NUM4", shNum, ftBCD},         {"C_FLOAT", shFloat, ftFloat},   {"C_DOUBLE", shFloat, ftFloat},
    {"C_DATE", shDate, ftDate},       {"C_TIME", shTime, ftTime},      {"C_TS", shStamp, ftDateTime},
    {"C_CHAR", shChar, ftString},     {"C_VARCHAR", shText, ftString}, {"C_MEMO", shMemo, ftMemo},
    {"C_BIN", shHexBlob, ftBlob},     {"C_BOOL", shBool, ftBoolean},   {"C_OCT", shHex, ftVarBytes},
};

// isql-fb's list output ("NAME   value" lines, a blob's text on the lines
// after its id) as one map per row.
std::vector<std::map<QString, QString>> ParseIsqlList(const QString& out)
{
    std::vector<std::map<QString, QString>> rows;
    const QStringList lines = out.split(QLatin1Char('\n'));
    std::map<QString, QString> row;
    QString memoName;
    QStringList memo;
    auto flushMemo = [&] {
        if (!memoName.isEmpty()) {
            while (!memo.isEmpty() && memo.last().isEmpty()) memo.removeLast();
            row[memoName] = memo.join(QLatin1Char('\n'));
        }
        memoName.clear();
        memo.clear();
    };
    static const QRegularExpression item(QStringLiteral("^([A-Z_0-9]+) +(.*)$"));
    for (const QString& line : lines) {
        QRegularExpressionMatch m = item.match(line);
        bool known = false;
        if (m.hasMatch())
            for (const TCol& c : kCols) known = known || m.captured(1) == QLatin1String(c.name);
        if (known || (m.hasMatch() && m.captured(1) == QLatin1String("HEXBIN"))) {
            flushMemo();
            if (m.captured(1) == QLatin1String("ID") && !row.empty()) {
                rows.push_back(row);
                row.clear();
            }
            row[m.captured(1)] = m.captured(2);
            if (m.captured(1) == QLatin1String("C_MEMO") && m.captured(2) != QLatin1String("<null>")) memoName = m.captured(1);
            continue;
        }
        if (!memoName.isEmpty()) memo << line;
    }
    flushMemo();
    if (!row.empty()) rows.push_back(row);
    return rows;
}

// A field's value written as isql-fb writes it.
QString AsIsql(const TField* f, TShow show)
{
    if (f->IsNull()) return QStringLiteral("<null>");
    const TDataSet* ds = f->DataSet();
    switch (show) {
    case shInt: return QString::number(f->AsLargeInt());
    case shNum: {
        std::string_view b = ds->Store().Bytes(f->Index(), ds->CurrentStoreRow());
        return QString::fromLatin1(b.data(), qsizetype(b.size()));
    }
    case shFloat: return QString::number(f->AsFloat(), 'g', 17);
    case shDate: return f->AsDateTime().date().toString(QStringLiteral("yyyy-MM-dd"));
    case shTime: return f->AsDateTime().time().toString(QStringLiteral("HH:mm:ss.zzz")) + QLatin1Char('0');
    case shStamp: return f->AsDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char('0');
    case shChar:
    case shText:
    case shMemo: return f->AsString();
    case shBool: return f->AsBoolean() ? QStringLiteral("<true>") : QStringLiteral("<false>");
    case shHex:
    case shHexBlob: return QString::fromLatin1(f->AsBytes().toHex().toUpper());
    }
    return QString();
}

class FirebirdEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::FirebirdLockDir();
        ASSERT_TRUE(dir_.isValid());
    }
    QString Path(const QString& name) const { return QDir(dir_.path()).filePath(name); }
    static QString ConString(const QString& file)
    {
        return S("Driver={") + dbengine::FirebirdDriverName() + S("};Server=localhost;Database=localhost:") + file +
               S(";");
    }

    QTemporaryDir dir_;
};

// Every type, the extremes of each, NULLs and Cyrillic text in both database
// character sets: what the facade reads is what isql-fb prints.
TEST_F(FirebirdEngineTest, TypeMatrixEqualsIsql)
{
    for (const char* charset : {"WIN1251", "UTF8"}) {
        SCOPED_TRACE(charset);
        const QString db = Path(S("matrix_") + S(charset) + S(".fdb"));
        ASSERT_TRUE(testenv::CreateFirebirdDatabase(db, S(charset), S(kTable)));
        QString out, err;
        testenv::RunIsql(S("connect '") + db + S("';\nset list on;\nset blob all;\nselect * from t order by id;\n") +
                             S("select id, cast(c_bin as varchar(10) character set octets) as hexbin from t order by id;\n"),
                         &out, &err);
        ASSERT_TRUE(err.trimmed().isEmpty()) << err.toStdString();
        std::vector<std::map<QString, QString>> all = ParseIsqlList(out);
        ASSERT_EQ(all.size(), 6u) << out.toStdString();
        // The second query's rows carry the binary blobs as hexadecimal.
        for (int r = 0; r < 3; ++r) all[size_t(r)][S("C_BIN")] = all[size_t(r + 3)][S("HEXBIN")];

        TADOConnection c;
        c.SetLoginPrompt(false);
        c.SetConnectionString(ConString(db));
        TADOQuery q;
        q.SetConnection(&c);
        q.SetSQLText(S("select * from t order by id"));
        q.Open();
        ASSERT_EQ(q.RecordCount(), 3);
        for (const TCol& col : kCols) {
            TField* f = q.FieldByName(S(col.name));
            EXPECT_EQ(f->DataType(), col.type) << col.name;
        }
        EXPECT_EQ(q.FieldByName(S("C_CHAR"))->Size(), 10);
        EXPECT_EQ(q.FieldByName(S("C_VARCHAR"))->Size(), 40);
        EXPECT_EQ(q.FieldByName(S("C_NUM"))->Size(), 4);
        EXPECT_EQ(q.FieldByName(S("C_NUM"))->Precision(), 18);
        int r = 0;
        for (q.First(); !q.Eof(); q.Next(), ++r) {
            const std::map<QString, QString>& want = all[size_t(r)];
            for (const TCol& col : kCols) {
                SCOPED_TRACE(std::string(col.name) + " row " + std::to_string(r + 1));
                const TField* f = q.FieldByName(S(col.name));
                QString expected = want.at(S(col.name));
                QString got = AsIsql(f, col.show);
                if (col.show == shFloat && expected != QLatin1String("<null>")) {
                    // isql-fb writes the shortest text of the stored value.
                    const double e = expected.toDouble();
                    EXPECT_EQ(f->AsFloat(), col.name == std::string("C_FLOAT") ? double(float(e)) : e) << expected.toStdString();
                    continue;
                }
                if (col.show == shChar && !f->IsNull()) {
                    // isql-fb pads CHAR(10) to its length in bytes; the value is 10 characters.
                    EXPECT_EQ(got.size(), 10);
                    expected = expected.trimmed();
                    got = got.trimmed();
                }
                EXPECT_EQ(got.toStdString(), expected.toStdString());
            }
        }
        EXPECT_EQ(r, 3);
    }
}

// ":name" parameters of every kind are bound, and the values come back as
// isql-fb sees them.
TEST_F(FirebirdEngineTest, ParametersOfEveryKindAreBound)
{
    const QString db = Path(S("params.fdb"));
    ASSERT_TRUE(testenv::CreateFirebirdDatabase(
        db, S("WIN1251"),
        S("create table p (i bigint, n numeric(9,2), d double precision, dt date, tm time, ts timestamp,"
          " s varchar(20), m blob sub_type text, b boolean);")));
    {
        TADOConnection c;
        c.SetLoginPrompt(false);
        c.SetConnectionString(ConString(db));
        TADOCommand cmd;
        cmd.SetConnection(&c);
        cmd.SetCommandText(S("insert into p values (:i, :n, :d, :dt, :tm, :ts, :s, :m, :b)"));
        TParameters& ps = cmd.Parameters();
        ps.ParamByName(S("i"))->SetValue(QVariant(qint64(-9000000000LL)));
        ps.ParamByName(S("n"))->SetValue(QVariant(S("12.34")));
        ps.ParamByName(S("d"))->SetValue(QVariant(0.5));
        ps.ParamByName(S("dt"))->SetValue(QVariant(QDate(2001, 12, 31)));
        ps.ParamByName(S("tm"))->SetValue(QVariant(QTime(23, 59, 58, 500)));
        ps.ParamByName(S("ts"))->SetValue(QVariant(QDateTime(QDate(1999, 1, 2), QTime(3, 4, 5))));
        ps.ParamByName(S("s"))->SetValue(QVariant(S("Ёлка")));
        ps.ParamByName(S("m"))->SetValue(QVariant(S("Длинный текст")));
        ps.ParamByName(S("b"))->SetValue(QVariant(true));
        EXPECT_EQ(cmd.Execute(), 1);
        ps.ParamByName(S("s"))->SetValue(QVariant());
        ps.ParamByName(S("b"))->SetValue(QVariant(false));
        EXPECT_EQ(cmd.Execute(), 1);
    }
    QString out, err;
    testenv::RunIsql(S("connect '") + db + S("';\nset list on;\nset blob all;\nselect * from p;\n"), &out, &err);
    EXPECT_TRUE(err.trimmed().isEmpty()) << err.toStdString();
    for (const char* want : {"I                               -9000000000", "N                               12.34",
                             "D                               0.5", "DT                              2001-12-31",
                             "TM                              23:59:58.5000",
                             "TS                              1999-01-02 03:04:05.0000",
                             "S                               Ёлка", "Длинный текст",
                             "B                               <true>", "S                               <null>",
                             "B                               <false>"})
        EXPECT_TRUE(out.contains(S(want))) << want << "\n" << out.toStdString();
}

// Each statement commits on its own; SET TRANSACTION holds the script's
// statements together until ROLLBACK or COMMIT; a failed statement leaves
// nothing behind.
TEST_F(FirebirdEngineTest, TransactionsAndTableList)
{
    const QString db = Path(S("tx.gdb"));
    ASSERT_TRUE(testenv::CreateFirebirdDatabase(db, S("UTF8"), S("create table a (x integer);\ncreate view v as select x from a;")));
    {
        TADOConnection c;
        c.SetLoginPrompt(false);
        c.SetConnectionString(ConString(db));
        EXPECT_EQ(c.Execute(S("insert into a values (1)")), 1);
        c.Execute(S("set transaction"));
        EXPECT_EQ(c.Execute(S("insert into a values (2)")), 1);
        c.Execute(S("rollback"));
        c.Execute(S("set transaction"));
        EXPECT_EQ(c.Execute(S("update a set x = 3 where x = 1")), 1);
        c.Execute(S("commit"));
        EXPECT_THROW(c.Execute(S("insert into a values ('not a number')")), EDatabaseError);
        c.Execute(S("create table b (y varchar(5))"));
        QStringList names;
        c.GetTableNames(names, false);
        EXPECT_EQ(names, QStringList({S("A"), S("B"), S("V")}));
        c.GetTableNames(names, true);
        EXPECT_TRUE(names.contains(S("RDB$RELATIONS")));
        EXPECT_EQ(c.DriverDescription(), dbengine::FirebirdDriverName());
    }
    QString out, err;
    testenv::RunIsql(S("connect '") + db + S("';\nset list on;\nselect x from a;\n"), &out, &err);
    EXPECT_EQ(out.simplified(), S("X 3"));
}

// Failures carry the engine's own lines, as isql-fb prints them.
TEST_F(FirebirdEngineTest, ErrorsCarryTheEngineText)
{
    const QString db = Path(S("err.fdb"));
    ASSERT_TRUE(testenv::CreateFirebirdDatabase(db, S("UTF8"), S("create table a (x integer);")));
    QString out, err;
    testenv::RunIsql(S("connect '") + db + S("';\nselect * from nope;\n"), &out, &err);
    QStringList want;
    for (QString line : err.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("Statement failed")) || line.startsWith(QLatin1String("After line"))) continue;
        if (line.startsWith(QLatin1Char('-'))) line.remove(0, 1);
        want << line;
    }
    ASSERT_FALSE(want.isEmpty()) << err.toStdString();

    TADOConnection c;
    c.SetLoginPrompt(false);
    c.SetConnectionString(ConString(db));
    TADOQuery q;
    q.SetConnection(&c);
    q.SetSQLText(S("select * from nope"));
    try {
        q.Open();
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message().split(S("\r\n")), want);
    }
    // A statement without rows opened as a query.
    q.SetSQLText(S("insert into a values (1)"));
    try {
        q.Open();
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), S("CommandText does not return a result set"));
    }
    // A file that does not exist.
    TADOConnection missing;
    missing.SetLoginPrompt(false);
    missing.SetConnectionString(ConString(Path(S("none.gdb"))));
    try {
        missing.Open();
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.Message().contains(S("none.gdb"))) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(S("No such file or directory"))) << e.Message().toStdString();
    }
}

// How connection strings reach the engine.
TEST(FirebirdRouteTest, DriverNamesAndFiles)
{
    struct Case {
        const char* cs;
        TADORoute::TKind kind;
        const char* database;
    };
    for (const Case& k : {Case{"Driver={InterBase/Firebird (embedded)};Server=localhost;Database=localhost:/d/x.gdb;",
                               TADORoute::rkFirebird, "localhost:/d/x.gdb"},
                          Case{"Driver={Firebird/InterBase(r) driver};Database=/d/x.fdb;UID=a;PWD=b;",
                               TADORoute::rkFirebird, "/d/x.fdb"},
                          Case{"Driver={Interbase};Server=srv;Database=/d/x.ib;", TADORoute::rkFirebird, "srv:/d/x.ib"},
                          Case{"Database=/d/y.GDB;", TADORoute::rkFirebird, "/d/y.GDB"},
                          // Named in any case, letters beyond ASCII in the name too.
                          Case{"Driver={FIREBIRD \u00dcbersicht};Database=/d/z.fdb;", TADORoute::rkFirebird, "/d/z.fdb"},
                          Case{"Driver={InterBase};Database=/d/w.gdb;", TADORoute::rkFirebird, "/d/w.gdb"},
                          Case{"Driver={SQLite3};Database=/d/y.gdb;", TADORoute::rkSqlite, ""},
                          Case{"DSN=x;Database=/d/y.gdb;", TADORoute::rkOdbc, ""}}) {
        SCOPED_TRACE(k.cs);
        TADORoute r = RouteConnectionString(S(k.cs));
        EXPECT_EQ(r.kind, k.kind);
        if (k.kind == TADORoute::rkFirebird) { EXPECT_EQ(r.firebird.database, S(k.database)); }
    }
    TADORoute r = RouteConnectionString(S("Driver={Firebird};Database=/d/x.fdb;User ID=u;Password=p;Role=R1;"));
    EXPECT_EQ(r.firebird.user, S("u"));
    EXPECT_EQ(r.firebird.password, S("p"));
    EXPECT_EQ(r.firebird.role, S("R1"));
}

}  // namespace

namespace {

// The BDE's INTRBASE driver: an alias names the file ("SERVER NAME"), its
// tables are listed and read, the login parameters reach the engine.
TEST_F(FirebirdEngineTest, BDEIntrbaseAliasOpensTheFile)
{
    const QString db = Path(S("bde.gdb"));
    ASSERT_TRUE(testenv::CreateFirebirdDatabase(
        db, S("WIN1251"), S("create table paths (num integer, name varchar(20));\ninsert into paths values (1, 'Один');")));
    const QString config = Path(S("aliases.ini"));
    Session().SetConfigFile(config);
    Session().AddAlias(S("InterBaseDatabase1"), S("INTRBASE"), {S("SERVER NAME=") + db, S("USER NAME=SYSDBA")});
    QStringList tables;
    Session().GetTableNames(S("InterBaseDatabase1"), S("*.*"), false, false, tables);
    EXPECT_EQ(tables, QStringList({S("PATHS")}));
    TTable t;
    t.SetDatabaseName(S("InterBaseDatabase1"));
    t.SetTableName(S("PATHS"));
    t.Open();
    ASSERT_EQ(t.RecordCount(), 1);
    EXPECT_EQ(t.FieldByName(S("NAME"))->AsString(), S("Один"));
    t.Close();

    // A user without rights on the table: the login parameter is the user.
    TDatabase d;
    d.SetDatabaseName(S("D"));
    d.SetAliasName(S("InterBaseDatabase1"));
    d.Params() << S("USER NAME=NOBODY");
    d.SetLoginPrompt(false);
    d.Open();
    TFieldDefs defs;
    TRowStore store;
    d.Engine()->Query(S("select current_user from rdb$database"), {}, defs, store);
    std::string_view u = store.Bytes(0, 0);
    EXPECT_EQ(QString::fromUtf8(u.data(), qsizetype(u.size())).trimmed(), S("NOBODY"));
    EXPECT_THROW(d.Engine()->Query(S("select * from paths"), {}, defs, store), EDatabaseError);
    d.Close();
    Session().SetConfigFile(bde::DefaultConfigFile());
}

}  // namespace

namespace {

// Without the client library the program still runs; opening an InterBase
// file says what to install. (The library is loaded once a process, so a
// child process runs without it.)
TEST(FirebirdClientChild, DISABLED_MissingLibrary)
{
    ASSERT_FALSE(dbengine::FirebirdClientAvailable());
    TADOConnection c;
    c.SetLoginPrompt(false);
    c.SetConnectionString(S("Driver={InterBase/Firebird (embedded)};Database=localhost:/nonexistent/x.gdb;"));
    try {
        c.Open();
        FAIL() << "opened";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), S("The Firebird client library (libfbclient.so.2) is not installed, so InterBase and "
                                 "Firebird databases cannot be opened. Install the packages libfbclient2 and "
                                 "firebird3.0-server-core."));
    }
    EXPECT_FALSE(c.Connected());
}

TEST(FirebirdClient, MissingLibraryGivesAClearMessage)
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(S("SARN_FIREBIRD_CLIENT"), S("/nonexistent/libfbclient.so.2"));
    p.setProcessEnvironment(e);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QCoreApplication::applicationFilePath(), {S("--gtest_filter=FirebirdClientChild.DISABLED_MissingLibrary"),
                                                      S("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(p.readAll());
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(S("[  PASSED  ] 1 test"))) << out.toStdString();
}

}  // namespace

namespace {

// A row another transaction holds is waited for only the lock time-out (a
// wait without end would hang this test); the statement then fails with the
// engine's text and the run can go on.
TEST_F(FirebirdEngineTest, ALockedRowIsWaitedForOnlyTheLockTimeOut)
{
    const QString db = Path(S("lock.fdb"));
    ASSERT_TRUE(testenv::CreateFirebirdDatabase(db, S("UTF8"), S("create table a (x integer not null);\ninsert into a values (1);")));
    TADOConnection holder, waiter;
    for (TADOConnection* c : {&holder, &waiter}) {
        c->SetLoginPrompt(false);
        c->SetConnectionString(ConString(db) + S("Lock Timeout=1;"));
    }
    holder.Execute(S("set transaction"));
    EXPECT_EQ(holder.Execute(S("update a set x = 2")), 1);
    try {
        waiter.Execute(S("update a set x = 3"));
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        // The engine's words for a lock time-out on an updated row.
        EXPECT_TRUE(e.Message().startsWith(S("deadlock\r\nupdate conflicts with concurrent update")))
            << e.Message().toStdString();
    }
    holder.Execute(S("commit"));
    EXPECT_EQ(waiter.Execute(S("update a set x = 3")), 1);
    // The NOT NULL column is a required field.
    TADOQuery q;
    q.SetConnection(&waiter);
    q.SetSQLText(S("select x, x + 1 as y from a"));
    q.Open();
    EXPECT_TRUE(q.FieldDefs()[0]->Required());
    EXPECT_EQ(q.FieldByName(S("X"))->AsInteger(), 3);
}

}  // namespace

namespace {

// A database of the character set NONE whose text was written in Windows-1251
// (as older InterBase programs did): with "CharacterSet=WIN1251" the text,
// the CHAR and the text blob read as isql-fb shows them with that character
// set, and a parameter written back lands as the same bytes.
TEST_F(FirebirdEngineTest, NoneColumnsReadInTheNamedCharacterSet)
{
    const QString db = Path(S("none.gdb"));
    QByteArray out, err;
    testenv::RunIsqlBytes(S("WIN1251"),
                          (S("create database '") + db + S("' user 'SYSDBA';\n")).toUtf8() +
                              "create table t (n integer, s varchar(10), c char(8), m blob sub_type text);\n"
                              "insert into t values (1, x'CFF0E8E2E5F2', x'CFF0E8E2E5F2', x'CFF0E8E2E5F20D0AEBE8F1');\n"
                              "commit;\n",
                          &out, &err);
    ASSERT_TRUE(err.trimmed().isEmpty()) << err.toStdString();
    {
        TADOConnection c;
        c.SetLoginPrompt(false);
        c.SetConnectionString(S("Driver={Firebird};Database=") + db + S(";CharacterSet=WIN1251;"));
        TADOQuery q;
        q.SetConnection(&c);
        q.SetSQLText(S("select s, c, m from t"));
        q.Open();
        EXPECT_EQ(q.FieldByName(S("S"))->AsString(), S("Привет"));
        EXPECT_EQ(q.FieldByName(S("C"))->AsString(), S("Привет  "));
        EXPECT_EQ(q.FieldByName(S("M"))->AsString(), S("Привет\r\nлис"));
        q.Close();
        TADOCommand cmd;
        cmd.SetConnection(&c);
        cmd.SetCommandText(S("insert into t (n, s) values (2, :s)"));
        cmd.Parameters().ParamByName(S("s"))->SetValue(QVariant(S("Ёж")));
        EXPECT_EQ(cmd.Execute(), 1);
    }
    // Without the character set the bytes are no UTF-8 and read as Latin-1.
    {
        TADOConnection c;
        c.SetLoginPrompt(false);
        c.SetConnectionString(S("Driver={Firebird};Database=") + db + S(";"));
        TADOQuery q;
        q.SetConnection(&c);
        q.SetSQLText(S("select s from t where n = 1"));
        q.Open();
        EXPECT_EQ(q.FieldByName(S("S"))->AsString(), QString::fromLatin1("\xCF\xF0\xE8\xE2\xE5\xF2"));
    }
    testenv::RunIsqlBytes(S("WIN1251"),
                          (S("connect '") + db + S("';\nset list on;\nselect s from t where n = 2;\n")).toUtf8(), &out, &err);
    EXPECT_EQ(out.simplified(), QByteArray("S \xA8\xE6"));  // "Ёж" in Windows-1251
    // A character set the program does not know.
    TADOConnection bad;
    bad.SetLoginPrompt(false);
    bad.SetConnectionString(S("Driver={Firebird};Database=") + db + S(";CharacterSet=NOSUCH;"));
    try {
        bad.Open();
        FAIL() << "opened";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), S("The character set \"NOSUCH\" is not known"));
    }
}

}  // namespace

namespace {

// Times and timestamps of seeded random ten-thousandths of a second, many of
// them the last ones before a second, a day or the year 10000, and single
// floats of random bits: each read as isql-fb shows it. A time keeps its
// first three digits of the fraction (what the program's fields hold), never
// rounded up into the next second, and a value whose fourth digit is not 0 is
// said; a float is the double whose shortest text is the float's own.
TEST_F(FirebirdEngineTest, TimesAndFloatsEqualIsqlWithoutCarry)
{
    const QString db = Path(S("times.fdb"));
    QString script = S("create table t (id integer not null, tm time, ts timestamp, f float);\n");
    std::mt19937_64 rnd(20261213);
    const int rows = 400;
    for (int i = 0; i < rows; ++i) {
        unsigned fraction = unsigned(rnd() % 10000);
        if (i % 3 == 0) fraction = 9995 + unsigned(rnd() % 5);
        const bool last = i % 4 == 0;  // the last second of the day
        const unsigned second = last ? 86399 : unsigned(rnd() % 86400);
        const QString time = QStringLiteral("%1:%2:%3.%4")
                                 .arg(second / 3600, 2, 10, QLatin1Char('0'))
                                 .arg(second / 60 % 60, 2, 10, QLatin1Char('0'))
                                 .arg(second % 60, 2, 10, QLatin1Char('0'))
                                 .arg(fraction, 4, 10, QLatin1Char('0'));
        QDate day = QDate(1, 1, 1).addDays(qint64(rnd() % 3652059));
        if (i % 5 == 0) day = QDate(9999, 12, 31);
        if (i % 7 == 0) day = QDate(2024, 12, 31);
        float f = 0;
        do {
            const uint32_t bits = uint32_t(rnd());
            std::memcpy(&f, &bits, 4);
        } while (!std::isfinite(f) || std::fabs(f) > 3.4e38f);  // the engine refuses the largest floats
        if (i < 6) f = std::array<float, 6>{0.1f, 1.5f, -0.25f, 16777216.0f, 3.4e38f, 1.17549435e-38f}[size_t(i)];
        script += QStringLiteral("insert into t values (%1, '%2', '%3 %2', %4);\n")
                      .arg(i)
                      .arg(time, day.toString(S("yyyy-MM-dd")))
                      .arg(QString::number(double(f), 'g', 17));
    }
    ASSERT_TRUE(testenv::CreateFirebirdDatabase(db, S("UTF8"), script));
    QString out, err;
    testenv::RunIsql(S("connect '") + db + S("';\nset list on;\n") +
                         S("select id, tm, ts, cast(f as double precision) as fd from t order by id;\n"),
                     &out, &err);
    ASSERT_TRUE(err.trimmed().isEmpty()) << err.toStdString();
    std::vector<QStringList> isql;  // id, time, timestamp, float as a double
    static const QRegularExpression item(QStringLiteral("^(ID|TM|TS|FD) +(.*)$"));
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = item.match(line);
        if (!m.hasMatch()) continue;
        if (m.captured(1) == QLatin1String("ID")) isql.emplace_back();
        isql.back() << m.captured(2).trimmed();
    }
    ASSERT_EQ(int(isql.size()), rows);

    TADOConnection c;
    c.SetLoginPrompt(false);
    c.SetConnectionString(ConString(db));
    TADOQuery q;
    q.SetConnection(&c);
    q.SetUnidirectional(true);
    q.SetBlockRows(64);
    q.SetSQLText(S("select id, tm, ts, f from t order by id"));
    q.Open();
    int r = 0;
    // The values whose fourth digit is not 0, by column: count, first and
    // last row (from 1), the first as isql-fb shows it.
    struct TCut {
        int count = 0, first = 0, last = 0;
        QString text;
    } cuts[2];
    for (; !q.Eof(); q.Next(), ++r) {
        ASSERT_LT(r, rows);
        const QStringList& want = isql[size_t(r)];
        SCOPED_TRACE(want.join(S(" | ")).toStdString());
        EXPECT_EQ(q.Fields()[0]->AsInteger(), want[0].toInt());
        // "23:59:59.9999": the first three digits of the fraction.
        EXPECT_EQ(q.Fields()[1]->AsDateTime().time().toString(S("HH:mm:ss.zzz")), want[1].left(12));
        EXPECT_EQ(q.Fields()[2]->AsDateTime().toString(S("yyyy-MM-dd HH:mm:ss.zzz")), want[2].left(23));
        for (int k = 0; k < 2; ++k) {
            if (want[1 + k].endsWith(QLatin1Char('0'))) continue;
            if (cuts[k].count++ == 0) {
                cuts[k].first = r + 1;
                cuts[k].text = want[1 + k];
            }
            cuts[k].last = r + 1;
        }
        const float f = float(want[3].toDouble());
        // The same shortest digits.
        char shortest[32];
        *std::to_chars(shortest, shortest + sizeof shortest - 1, f, std::chars_format::scientific).ptr = 0;
        char got[32];
        *std::to_chars(got, got + sizeof got - 1, q.Fields()[3]->AsFloat(), std::chars_format::scientific).ptr = 0;
        EXPECT_STREQ(got, shortest);
    }
    EXPECT_EQ(r, rows);
    QStringList want;
    for (int k = 0; k < 2; ++k) {
        ASSERT_GT(cuts[k].count, 2);
        want << S("Row %1, column %2: %3 was cut to milliseconds (the last digit of its fraction of a second was "
                  "dropped); so were %4 more values of this column, the last in row %5")
                    .arg(cuts[k].first)
                    .arg(k == 0 ? S("TM") : S("TS"), cuts[k].text)
                    .arg(cuts[k].count - 1)
                    .arg(cuts[k].last);
    }
    EXPECT_EQ(q.FetchNotes(), want);
}

// The fixed rows: the last ten-thousandth of a day, of a year and of 9999
// stay in their second; the note names the first value as isql-fb shows it.
TEST_F(FirebirdEngineTest, TheLastTenThousandthStaysInItsSecond)
{
    const QString db = Path(S("carry.fdb"));
    ASSERT_TRUE(testenv::CreateFirebirdDatabase(
        db, S("UTF8"),
        S("create table t (id integer, tm time, ts timestamp);\n"
          "insert into t values (1, '23:59:59.9999', '9999-12-31 23:59:59.9999');\n"
          "insert into t values (2, '12:00:00.9995', '2024-12-31 23:59:59.9996');\n"
          "insert into t values (3, '00:00:00.1230', '2024-02-29 00:00:00.0000');\n")));
    auto conn = dbengine::ConnectFirebird(dbengine::TFirebirdParams{S("localhost:") + db, {}, {}, {}, 0, 60, {}}, {}, {});
    TFieldDefs defs;
    TRowStore store;
    conn->Query(S("select tm, ts from t order by id"), {}, defs, store);
    ASSERT_EQ(store.RowCount(), 3);
    constexpr int64_t kDay = 86400000;
    EXPECT_EQ(store.Int(0, 0), kDay - 1);
    EXPECT_EQ(store.Int(1, 0), QDate(9999, 12, 31).toJulianDay() * kDay + kDay - 1);
    EXPECT_EQ(store.Int(0, 1), 12 * 3600000 + 999);
    EXPECT_EQ(store.Int(1, 1), QDate(2024, 12, 31).toJulianDay() * kDay + kDay - 1);
    EXPECT_EQ(store.Int(0, 2), 123);
    EXPECT_EQ(store.Notes(),
              (QStringList{S("Row 1, column TM: 23:59:59.9999 was cut to milliseconds (the last digit of its fraction "
                             "of a second was dropped); so was 1 more value of this column, in row 2"),
                           S("Row 1, column TS: 9999-12-31 23:59:59.9999 was cut to milliseconds (the last digit of "
                             "its fraction of a second was dropped); so was 1 more value of this column, in row 2")}));
}

// A result is read a block at a time, the statement open between blocks in
// a transaction of its own: other statements of the connection run and
// commit meanwhile, and a failure in a later row comes after the rows before
// it.
TEST_F(FirebirdEngineTest, ResultsAreReadInBlocks)
{
    const QString db = Path(S("blocks.fdb"));
    ASSERT_TRUE(testenv::CreateFirebirdDatabase(
        db, S("UTF8"),
        S("create table t (id integer, s varchar(20));\ncreate table log (x integer);\n"
          "set term ^ ;\nexecute block as declare i integer = 1; begin while (i <= 20000) do begin "
          "insert into t values (:i, 'row ' || :i); i = i + 1; end end^\nset term ; ^\n")));
    auto conn = dbengine::ConnectFirebird(dbengine::TFirebirdParams{S("localhost:") + db, {}, {}, {}, 0, 60, {}}, {}, {});
    TFieldDefs defs;
    TRowStore store;
    auto rest = conn->OpenCursor(S("select id, s from t order by id"), {}, defs, store, 1000);
    ASSERT_TRUE(rest);
    ASSERT_EQ(store.RowCount(), 1000);
    int64_t next = 1;
    auto check = [&] {
        for (int64_t r = 0; r < store.RowCount(); ++r, ++next) {
            ASSERT_EQ(store.Int(0, r), next);
            ASSERT_EQ(store.Bytes(1, r), "row " + std::to_string(next));
        }
    };
    check();
    for (int block = 0;; ++block) {
        // Another statement between blocks commits on its own.
        EXPECT_EQ(conn->Execute(S("insert into log values (%1)").arg(block), {}), 1);
        store.ClearRows();
        rest->Fetch(store, 1000);
        if (store.RowCount() == 0) break;
        check();
    }
    EXPECT_EQ(next, 20001);
    rest.reset();
    // Committed: another connection sees them.
    auto other = dbengine::ConnectFirebird(dbengine::TFirebirdParams{S("localhost:") + db, {}, {}, {}, 0, 60, {}}, {}, {});
    TFieldDefs countDefs;
    TRowStore count;
    other->Query(S("select count(*) from log"), {}, countDefs, count);
    EXPECT_EQ(count.Int(0, 0), 20);

    // Row 15000 divides by zero: the rows before it arrive, then the error.
    TFieldDefs defs2;
    TRowStore store2;
    rest = conn->OpenCursor(S("select id, 1 / (id - 15000) from t order by id"), {}, defs2, store2, 4096);
    ASSERT_TRUE(rest);
    int64_t rows = store2.RowCount();
    try {
        for (;;) {
            store2.ClearRows();
            rest->Fetch(store2, 4096);
            rows += store2.RowCount();
            if (store2.RowCount() == 0) break;
        }
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        rows += store2.RowCount();
        EXPECT_TRUE(e.Message().contains(S("divide by zero")) || e.Message().contains(S("Integer divide by zero")))
            << e.Message().toStdString();
    }
    EXPECT_EQ(rows, 14999);
    // The connection goes on.
    TFieldDefs defs3;
    TRowStore store3;
    conn->Query(S("select count(*) from t"), {}, defs3, store3);
    EXPECT_EQ(store3.Int(0, 0), 20000);
}

}  // namespace

// A block ends once its rows hold the data set's byte limit.
TEST_F(FirebirdEngineTest, BlocksAreBoundedByBytes)
{
    const QString db = Path(S("bytes.fdb"));
    ASSERT_TRUE(testenv::CreateFirebirdDatabase(db, S("UTF8"), S("create table b (id integer, body varchar(8000));\n")));
    auto conn = dbengine::ConnectFirebird(dbengine::TFirebirdParams{S("localhost:") + db, {}, {}, {}, 0, 60, {}}, {}, {});
    const std::vector<int> lengths = testenv::SeededBodyLengths(300, 8000, 2033);
    for (size_t i = 0; i < lengths.size(); ++i)
        conn->Execute(S("insert into b values (%1, left(%1 || ':' || lpad('', %2, 'x'), %2))").arg(i + 1).arg(lengths[i]),
                      {});
    testenv::ExpectBlocksBoundedByBytes(*conn, S("select id, body from b order by id"), lengths, 4 * 1024);
}
