// SQLite files reached by the SQLite3 ODBC driver's connection strings are
// read by the program's own SQLite engine. Whatever a column holds, the
// engine must describe and hand over the same fields and values as the
// driver does: every declared type below gets every kind of stored value,
// and both readings are compared definition by definition, cell by cell.
#include "ADODB.h"
#include "DbEngine.h"
#include "TestEnv.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <clocale>
#include <cstring>

namespace {

void Exec(sqlite3* db, const QString& sql)
{
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &err), SQLITE_OK)
        << (err ? err : "") << " in " << sql.toStdString();
    sqlite3_free(err);
}

// Declared column types, as people write them.
const char* const kDeclared[] = {
    "integer", "int", "INT", "bigint", "smallint", "tinyint", "mediumint", "int unsigned", "integer(5)",
    "numeric", "numeric(10,2)", "decimal(10,2)", "decimal", "real", "double", "double precision", "float",
    "money", "currency", "boolean", "bool", "bit", "logical", "date", "datetime", "timestamp", "time",
    "text", "TEXT(100)", "varchar(10)", "char(5)", "character(3)", "nvarchar(20)", "nchar(4)", "varchar",
    "varchar(254)", "varchar(255)", "varchar(256)", "varchar(300)", "varchar(8000)", "varchar(9000)",
    "varchar(65535)", "text(70000)", "varchar(0)", "varchar(-3)", "varchar(10, 2)", "clob", "memo", "longvarchar", "ntext", "blob", "varbinary(8)", "binary(4)",
    "longvarbinary", "image", "guid", "uuid", "interval", "string", "", "tinytext", "json",
};

// Stored values of every storage class and of the texts people keep.
const char* const kValues[] = {
    "1", "-5", "9223372036854775807", "-9223372036854775808", "1.5", "0.1", "2.5", "-0.0", "1e300",
    "0.30000000000000004", "123456789.123456789", "'12'", "'abc'", "''", "' 42 '", "'1.9'", "'-1.5'",
    "'2024-02-29'", "'2024-02-29 13:45:12.345'", "'2024-02-29T13:45:12'", "'13:45'", "'13:45:12'",
    "'true'", "'yes'", "'T'", "2460000.5", "x'00ff41'", "x''", "null", "'Zürich € 😀'",
    "'a' || char(10) || 'b'", "'0x12'", "'1e5'", "'on'", "'no'", "'false'", "'Y'", "'012'", "' 7'", "'2024-13-01'",
    "'2023-02-29'", "'24:00:00'", "'12:60'", "'235959'", "'20240229'", "'20240229 101010'", "'2024-2-9 1:2:3.45'",
    "'-2024-01-01'", "'99999-01-01'", "'0000-00-00'", "'1999-12-31 23:59:59.9999'", "'   '", "'x1'", "'+3'",
    "'1,5'", "' 1.5e3x'", "'2024/01/02'", "'2024-01-02x'", "'5:6:7'", "'2024-01-02 25:00'", "'a' || char(0) || 'b'", "'inf'", "'nan'", "'0x'", "'18446744073709551615'", "'99999999999999999999'",
    "100.0", "1e15", "1e16", "123456789012345.6", "1234567890123456.7", "0.1 + 0.2", "5e-324", "-2.5e-308",
    "1.7976931348623157e308", "9007199254740993", "-9007199254740993", "1e308 * 10", "-1e308 * 10",
    "'2000-01-01'", "'2024-02-30'", "'1900-02-29'", "'1600-02-29'", "'9999-12-31'", "'1582-10-10'", "'2000-1-01'", "'2000-01-01 '", "'2000-01-0x'",
    "'caf' || char(233)", "cast(x'c0af' as text)", "cast(x'eda080' as text)", "cast(x'41004200' as text)",
};

// Expressions without a declared type.
const char* const kComputed[] = {
    "1 + 1", "1.5 * 2", "'a' || 'b'", "x'0102'", "null", "date('2020-01-02')", "count(*)", "max(c0)",
    "sum(c0)", "avg(c0)", "typeof(c0)", "length(c0)", "c0 + 0", "cast(c0 as text)",
};

QString Describe(const TFieldDefs& defs, int c)
{
    const TFieldDef* d = defs[c];
    return QStringLiteral("%1 type %2 size %3 precision %4 required %5")
        .arg(d->Name())
        .arg(int(d->DataType()))
        .arg(d->Size())
        .arg(d->Precision())
        .arg(d->Required());
}

QString Cell(const TRowStore& s, int c, int64_t r)
{
    if (s.IsNull(c, r)) return QStringLiteral("NULL");
    switch (s.Kind(c)) {
    case TRowStore::kInt: return QStringLiteral("int %1").arg(s.Int(c, r));
    case TRowStore::kReal: {
        const double v = s.Real(c, r);
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        return QStringLiteral("real %1 (%2)").arg(v, 0, 'g', 17).arg(bits, 16, 16, QLatin1Char('0'));
    }
    case TRowStore::kBytes: {
        const std::string_view b = s.Bytes(c, r);
        return QStringLiteral("bytes %1").arg(QString::fromLatin1(QByteArray(b.data(), qsizetype(b.size())).toHex()));
    }
    }
    return QString();
}

class SqliteDirect : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath(QStringLiteral("m.db"));
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
        QStringList cols;
        for (size_t i = 0; i < std::size(kDeclared); ++i) cols << QStringLiteral("c%1 %2").arg(i).arg(QLatin1String(kDeclared[i]));
        Exec(db, QStringLiteral("create table m (%1)").arg(cols.join(QStringLiteral(", "))));
        for (const char* v : kValues) {
            QStringList vals;
            for (size_t i = 0; i < std::size(kDeclared); ++i) vals << QLatin1String(v);
            Exec(db, QStringLiteral("insert into m values (%1)").arg(vals.join(QStringLiteral(", "))));
        }
        Exec(db, QStringLiteral("create table k (id integer primary key, a integer not null, b text not null default '', "
                                "\"odd name\" varchar(3), [x.y] int)"));
        Exec(db, QStringLiteral("insert into k values (1, 2, 'b', 'abc', 3), (2, 4, '', null, null)"));
        sqlite3_close(db);
    }

    // Reads one statement through both engines and compares what they give.
    void Compare(const QString& sql)
    {
        const QString cs = QStringLiteral("Driver=SQLite3;Database=") + file + QLatin1Char(';');
        auto driver = dbengine::ConnectOdbc(cs);
        dbengine::TSqliteFileParams p;
        p.fileName = file;
        p.connectionString = cs;
        p.driverDescription = QStringLiteral("SQLite3");
        auto direct = dbengine::ConnectSqliteFile(p);
        TFieldDefs d1, d2;
        TRowStore s1, s2;
        driver->Query(sql, {}, d1, s1);
        direct->Query(sql, {}, d2, s2);
        ASSERT_EQ(d1.Count(), d2.Count()) << sql.toStdString();
        for (int c = 0; c < d1.Count(); ++c)
            EXPECT_EQ(Describe(d1, c).toStdString(), Describe(d2, c).toStdString()) << sql.toStdString();
        ASSERT_EQ(s1.RowCount(), s2.RowCount()) << sql.toStdString();
        for (int c = 0; c < d1.Count(); ++c)
            for (int64_t r = 0; r < s1.RowCount(); ++r)
                EXPECT_EQ(Cell(s1, c, r).toStdString(), Cell(s2, c, r).toStdString())
                    << Describe(d1, c).toStdString() << " value " << (r < qsizetype(std::size(kValues)) ? kValues[r] : "")
                    << " in " << sql.toStdString();
        // The engine also says what the driver changes in text without a
        // word (a NUL ends it, bytes that are not UTF-8 are replaced); its
        // other notes are the driver's.
        QStringList others;
        for (const QString& n : s2.Notes())
            if (!n.contains(QLatin1String(": the text was cut at a NUL character")) &&
                !n.contains(QLatin1String(": bytes of the text that are not UTF-8 were replaced")))
                others << n;
        EXPECT_EQ(s1.Notes(), others);
    }

    QTemporaryDir dir;
    QString file;
};

TEST_F(SqliteDirect, EveryDeclaredTypeAndStoredValueReadsAsThroughTheDriver)
{
    for (size_t i = 0; i < std::size(kDeclared); ++i) Compare(QStringLiteral("select c%1 from m").arg(i));
}

TEST_F(SqliteDirect, ComputedColumnsReadAsThroughTheDriver)
{
    for (const char* e : kComputed) Compare(QStringLiteral("select %1 from m").arg(QLatin1String(e)));
    for (const char* e : kComputed) Compare(QStringLiteral("select %1 from m where 0").arg(QLatin1String(e)));
    Compare(QStringLiteral("select c0 + 1, c27 || 'x', * from m where rowid = 3"));
}

// Text the driver changes without a word is said once for each column and
// change, with its first row, whether the result is read whole or in blocks.
TEST_F(SqliteDirect, TextTheDriverChangesIsSaidOnceForTheColumn)
{
    auto row = [](const char* value) {
        for (size_t i = 0; i < std::size(kValues); ++i)
            if (std::strcmp(kValues[i], value) == 0) return qsizetype(i + 1);
        return qsizetype(0);
    };
    const QStringList expected{
        QStringLiteral("Row %1, column c27: the text was cut at a NUL character (the bytes after it were not kept); "
                       "so was 1 more value of this column, in row %2")
            .arg(row("'a' || char(0) || 'b'"))
            .arg(row("cast(x'41004200' as text)")),
        QStringLiteral("Row %1, column c27: bytes of the text that are not UTF-8 were replaced (dropped, read as "
                       "Latin-1 characters or made U+FFFD, as the SQLite3 driver reads them); so was 1 more value of "
                       "this column, in row %2")
            .arg(row("cast(x'c0af' as text)"))
            .arg(row("cast(x'eda080' as text)")),
    };
    ASSERT_STREQ(kDeclared[27], "text");
    dbengine::TSqliteFileParams p;
    p.fileName = file;
    p.connectionString = QStringLiteral("Driver=SQLite3;Database=") + file + QLatin1Char(';');
    auto direct = dbengine::ConnectSqliteFile(p);
    const QString sql = QStringLiteral("select m.c27, c0 from m");
    {
        TFieldDefs defs;
        TRowStore store;
        direct->Query(sql, {}, defs, store);
        EXPECT_EQ(store.Notes(), expected);
    }
    // Three rows a block: the notes come with the block that ends the result.
    TFieldDefs defs;
    TRowStore store;
    auto rest = direct->OpenCursor(sql, {}, defs, store, 3);
    ASSERT_TRUE(rest);
    QStringList notes = store.Notes();
    int64_t rows = store.RowCount();
    for (int block = 0; block < 1000; ++block) {
        store.ClearRows();
        store.Notes().clear();
        rest->Fetch(store, 3);
        notes += store.Notes();
        rows += store.RowCount();
        if (store.RowCount() == 0) break;
    }
    EXPECT_EQ(rows, int64_t(std::size(kValues)));
    EXPECT_EQ(notes, expected);
}

// The decimal point of the program's locale changes no value.
TEST_F(SqliteDirect, NumbersReadTheSameUnderALocaleWithADecimalComma)
{
    const std::string before = setlocale(LC_NUMERIC, nullptr);
    if (!setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale";
    for (int c : {13, 14, 16, 9}) Compare(QStringLiteral("select c%1 from m").arg(c));
    Compare(QStringLiteral("select 1.5 * 2, 1e-7"));
    setlocale(LC_NUMERIC, before.c_str());
}

TEST_F(SqliteDirect, KeysNamesAndConstraintsReadAsThroughTheDriver)
{
    Compare(QStringLiteral("select * from k"));
    Compare(QStringLiteral("select k.id, k.a as \"A.B\", b, 1 as \"a.b.c\", 2 as \"d.\" from k"));
    Compare(QStringLiteral("select * from k, m where k.id = m.rowid"));
}

}  // namespace
