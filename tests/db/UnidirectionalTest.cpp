// A unidirectional data set reads its result block by block: a walk from
// first to last sees every row once and in order whatever the block size, the
// last row is current at the end, and going back to the first record after
// its block was dropped runs the statement again.
#include "DataSet.h"
#include "DbEngine.h"
#include "SarnError.h"
#include "ByteBlocks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <optional>
#include <sqlite3.h>

namespace {

class TSqliteQuery : public TDataSet {
public:
    explicit TSqliteQuery(dbengine::TEngineConnection* conn, QString sql) : conn_(conn), sql_(std::move(sql)) {}

protected:
    void InternalOpen() override
    {
        if (Unidirectional())
            SetRowSource(conn_->OpenCursor(sql_, {}, FieldDefs(), MutableStore(), BlockRows()));
        else
            conn_->Query(sql_, {}, FieldDefs(), MutableStore());
    }

private:
    dbengine::TEngineConnection* conn_;
    QString sql_;
};

std::unique_ptr<dbengine::TEngineConnection> Numbers(int rows)
{
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    const QByteArray sql = QStringLiteral(
                               "create table t (n integer, s text); "
                               "with recursive c(i) as (select 1 union all select i + 1 from c where i < %1) "
                               "insert into t select i, 'row ' || i from c where i <= %1;")
                               .arg(rows)
                               .toUtf8();
    sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
    return dbengine::ConnectSqlite(db, true, QStringLiteral("memory"), QStringLiteral("SQLite"));
}

QStringList Walk(TDataSet& ds)
{
    QStringList seen;
    ds.First();
    while (!ds.Eof()) {
        seen << ds.FieldByName(QStringLiteral("n"))->AsString() + QLatin1Char('=') +
                    ds.FieldByName(QStringLiteral("s"))->AsString();
        ds.Next();
    }
    return seen;
}

TEST(Unidirectional, AWalkSeesEveryRowOnceWhateverTheBlockSize)
{
    struct Case {
        int rows;
        int block;
    };
    const Case cases[] = {{0, 3}, {1, 3}, {3, 3}, {4, 3}, {10, 3}, {10, 1}, {10, 100}, {10000, 4096}};
    for (const Case& c : cases) {
        auto conn = Numbers(c.rows);
        TSqliteQuery buffered(conn.get(), QStringLiteral("select n, s from t order by n"));
        buffered.Open();
        const QStringList expected = Walk(buffered);
        ASSERT_EQ(expected.size(), c.rows);

        TSqliteQuery q(conn.get(), QStringLiteral("select n, s from t order by n"));
        q.SetUnidirectional(true);
        q.SetBlockRows(c.block);
        q.Open();
        EXPECT_EQ(Walk(q), expected) << c.rows << " rows in blocks of " << c.block;
        EXPECT_TRUE(q.Eof());
        if (c.rows > 0) { EXPECT_EQ(q.FieldByName(QStringLiteral("n"))->AsInteger(), c.rows) << "the last row stays current"; }
        // Only one block is held.
        EXPECT_LE(q.RecordCount(), c.block);
    }
}

TEST(Unidirectional, FirstAfterADroppedBlockReadsTheResultAgainAndOldBookmarksAreInvalid)
{
    auto conn = Numbers(10);
    TSqliteQuery q(conn.get(), QStringLiteral("select n, s from t order by n"));
    q.SetUnidirectional(true);
    q.SetBlockRows(4);
    q.Open();
    const TBookmark first = q.Bookmark();
    q.First();  // still in the first block: allowed
    EXPECT_EQ(q.MoveBy(5), 5);
    EXPECT_EQ(q.FieldByName(QStringLiteral("n"))->AsInteger(), 6);
    EXPECT_FALSE(q.BookmarkValid(first));
    // A second walk (a writer's pre-pass, then its writing pass) sees the rows again.
    const QStringList once = Walk(q);
    EXPECT_EQ(once.size(), 10);
    EXPECT_EQ(once.front(), QStringLiteral("1=row 1"));
    EXPECT_EQ(Walk(q), once);
}

// A statement that fails while its rows are read (SQLite's integer overflow
// in row `failing`, read in the table's order: a sort would meet it before the
// first row): the walk sees every row before the failure once and in
// order, also those of the block the failure cut short and those of a first
// block, and then the statement's own error; a failure in the first row
// fails the opening.
TEST(Unidirectional, RowsBeforeAFailureComeAndThenTheFailure)
{
    struct Case {
        int failing;
        int block;
    };
    const Case cases[] = {{1, 4}, {2, 4}, {4, 4}, {5, 4}, {6, 4}, {9, 4}, {10, 4}, {3500, 1000}, {3001, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "failing row " << c.failing << ", blocks of " << c.block);
        auto conn = Numbers(std::max(10, c.failing + 100));
        TSqliteQuery q(conn.get(), QStringLiteral("select n, case when n = %1 then abs(-9223372036854775808) "
                                                  "else 'row ' || n end as s from t")
                                       .arg(c.failing));
        q.SetUnidirectional(true);
        q.SetBlockRows(c.block);
        QStringList seen;
        std::optional<QString> error;
        try {
            q.Open();
            for (q.First(); !q.Eof(); q.Next())
                seen << q.FieldByName(QStringLiteral("n"))->AsString() + QLatin1Char('=') +
                            q.FieldByName(QStringLiteral("s"))->AsString();
        } catch (const EDatabaseError& e) {
            error = ExceptionMessage(e);
        }
        ASSERT_TRUE(error.has_value()) << seen.size() << " rows and no error";
        EXPECT_TRUE(error->contains(QStringLiteral("integer overflow"))) << error->toStdString();
        ASSERT_EQ(seen.size(), c.failing - 1) << error->toStdString();
        for (int i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], QStringLiteral("%1=row %1").arg(i + 1));
    }
}

// Text read in blocks whose size follows its values gets the length of the
// longest value of the whole result, later blocks included, and the walk
// then starts at the first row; a statement that changes the database is
// read whole at once and runs only once.
TEST(Unidirectional, TextSizesCoverTheWholeResult)
{
    sqlite3* raw = nullptr;
    const QString file = QStringLiteral("%1/sizes-%2.db").arg(QDir::tempPath()).arg(QCoreApplication::applicationPid());
    QFile::remove(file);
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &raw), SQLITE_OK);
    sqlite3_exec(raw,
                 "create table t (n integer, s text, v varchar(3)); "
                 "with recursive c(i) as (select 1 union all select i + 1 from c where i < 50) "
                 "insert into t select i, 'row ' || i, 'abc' from c; "
                 "update t set s = 'the longest value of all, near the end' where n = 47",
                 nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    dbengine::TSqliteFileParams p;
    p.fileName = file;
    p.driverDescription = QStringLiteral("SQLite3");
    auto conn = dbengine::ConnectSqliteFile(p);
    for (const char* sql : {"select * from t", "select s, n from t where n > 0 order by n"}) {
        SCOPED_TRACE(sql);
        TSqliteQuery q(conn.get(), QString::fromLatin1(sql));
        q.SetUnidirectional(true);
        q.SetBlockRows(10);
        q.Open();
        TField* s = q.FieldByName(QStringLiteral("s"));
        EXPECT_EQ(s->Size(), 6);  // the longest value of the first block, "row 10"
        q.SizeFieldsFromData();
        EXPECT_EQ(s->Size(), 38);
        EXPECT_EQ(s->DisplayWidth(), 38);
        EXPECT_EQ(q.FieldByName(QStringLiteral("n"))->AsInteger(), 1);
        int rows = 0;
        for (q.First(); !q.Eof(); q.Next()) ++rows;
        EXPECT_EQ(rows, 50);
    }
    {
        TSqliteQuery q(conn.get(), QStringLiteral("insert into t (n, s) values (51, 'new') returning n, s"));
        q.SetUnidirectional(true);
        q.SetBlockRows(1);
        q.Open();
        EXPECT_EQ(q.FieldByName(QStringLiteral("s"))->Size(), 3);
        q.SizeFieldsFromData();
        EXPECT_EQ(q.FieldByName(QStringLiteral("n"))->AsInteger(), 51);
    }
    TFieldDefs defs;
    TRowStore store;
    conn->Query(QStringLiteral("select count(*) from t where n = 51"), {}, defs, store);
    EXPECT_EQ(store.Int(0, 0), 1);  // a whole number, as SQLite gives it
    conn.reset();
    QFile::remove(file);
}

// The pre-pass that measures text alone gives each text field the size a
// whole read gives it, whatever the column holds: characters beyond ASCII,
// ill-formed UTF-8, a NUL inside, numbers, blobs and NULLs.
TEST(Unidirectional, MeasuredTextSizesAreThoseOfAWholeRead)
{
    const char* const values[] = {"'Z\u00fcrich \u20ac \U0001F600'", "cast(x'c0af41' as text)", "cast(x'41004243' as text)",
                                  "cast(x'e282' as text)", "x'00ff41'", "123456789012", "2.5", "null", "''",
                                  "'" "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9" "'"};
    const QString file = QStringLiteral("%1/measure-%2.db").arg(QDir::tempPath()).arg(QCoreApplication::applicationPid());
    for (const char* v : values) {
        SCOPED_TRACE(v);
        QFile::remove(file);
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &raw), SQLITE_OK);
        const QString sql = QStringLiteral("create table t (n integer, s text); insert into t values (1, 'ab'); "
                                           "insert into t values (2, %1); insert into t values (3, 'c');")
                                .arg(QString::fromUtf8(v));
        ASSERT_EQ(sqlite3_exec(raw, sql.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
        dbengine::TSqliteFileParams p;
        p.fileName = file;
        p.driverDescription = QStringLiteral("SQLite3");
        auto conn = dbengine::ConnectSqliteFile(p);
        TSqliteQuery whole(conn.get(), QStringLiteral("select * from t"));
        whole.Open();
        TSqliteQuery blocks(conn.get(), QStringLiteral("select * from t"));
        blocks.SetUnidirectional(true);
        blocks.SetBlockRows(1);
        blocks.Open();
        blocks.SizeFieldsFromData();
        EXPECT_EQ(blocks.FieldByName(QStringLiteral("s"))->Size(), whole.FieldByName(QStringLiteral("s"))->Size());
        conn.reset();
    }
    QFile::remove(file);
}

}  // namespace

// The engine's text of a value no field holds stays with its own cell: not
// with a row dropped unfinished, not once the cell gets a value of its own,
// and it goes along when a NULL is copied to another store.
TEST(RowStore, UnheldTextStaysWithItsCellOnly)
{
    TRowStore st;
    st.Reset({TRowStore::kInt, TRowStore::kBytes});
    st.AddInt(0, 1);
    st.AddUnheld(1, 1, "x", 1);
    st.FinishRows(1);
    st.AddUnheld(0, 2, "infinity", 8);
    st.AddBytes(1, "a", 1);
    st.FinishRows(1);
    st.AddUnheld(0, 3, "zz", 2);  // a row left unfinished
    st.DropUnfinishedRows();
    ASSERT_EQ(st.RowCount(), 2);
    EXPECT_TRUE(st.IsNull(1, 0));
    EXPECT_TRUE(st.IsNull(0, 1));
    ASSERT_TRUE(st.Unheld(1, 0));
    EXPECT_EQ(st.Unheld(1, 0)->text, "x");
    EXPECT_EQ(st.Unheld(1, 0)->resultRow, 1);
    ASSERT_TRUE(st.Unheld(0, 1));
    EXPECT_EQ(st.Unheld(0, 1)->text, "infinity");
    EXPECT_FALSE(st.Unheld(0, 0));
    EXPECT_FALSE(st.Unheld(1, 1));
    st.AddInt(0, 4);  // the dropped row's place, taken by another value
    st.AddNull(1);
    st.FinishRows(1);
    EXPECT_FALSE(st.Unheld(0, 2));
    EXPECT_FALSE(st.Unheld(1, 2));

    TRowStore copy;
    copy.Reset({TRowStore::kInt, TRowStore::kBytes});
    for (int64_t r = 0; r < st.RowCount(); ++r) {
        for (int c = 0; c < 2; ++c) {
            if (st.IsNull(c, r))
                copy.AddNullOf(st, c, r);
            else if (c == 0)
                copy.AddInt(c, st.Int(c, r));
            else
                copy.AddBytes(c, st.Bytes(c, r).data(), st.Bytes(c, r).size());
        }
        copy.FinishRows(1);
    }
    ASSERT_TRUE(copy.Unheld(0, 1));
    EXPECT_EQ(copy.Unheld(0, 1)->text, "infinity");
    EXPECT_EQ(copy.Unheld(0, 1)->resultRow, 2);
    EXPECT_FALSE(copy.Unheld(1, 2));

    st.SetInt(0, 1, 5);
    EXPECT_FALSE(st.Unheld(0, 1));
    st.SetNull(1, 0);
    EXPECT_FALSE(st.Unheld(1, 0));
    EXPECT_FALSE(st.HasUnheld());
    copy.ClearRows();
    EXPECT_FALSE(copy.HasUnheld());
}

namespace {

// A table b (id, body) of the seeded bodies.
std::unique_ptr<dbengine::TEngineConnection> Bodies(const std::vector<int>& lengths)
{
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "create table b (id integer, body text)", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "insert into b values (?, ?)", -1, &st, nullptr);
    for (size_t i = 0; i < lengths.size(); ++i) {
        const std::string body = testenv::BodyOf(int(i + 1), lengths[i]);
        sqlite3_bind_int64(st, 1, int64_t(i + 1));
        sqlite3_bind_text(st, 2, body.data(), int(body.size()), SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    return dbengine::ConnectSqlite(db, true, QStringLiteral("memory"), QStringLiteral("SQLite"));
}

class TBlockWatch : public TSqliteQuery {
public:
    using TSqliteQuery::TSqliteQuery;
    const TRowStore& Block() { return MutableStore(); }
};

}  // namespace

// A block of long values ends once it holds the block's bytes (after one
// row at least), through the engine and through a unidirectional data set.
TEST(Unidirectional, BlocksAreBoundedByBytes)
{
    const std::vector<int> lengths = testenv::SeededBodyLengths(400, 300000, 2030);
    auto conn = Bodies(lengths);
    testenv::ExpectBlocksBoundedByBytes(*conn, QStringLiteral("select id, body from b order by id"), lengths, 128 * 1024);

    TBlockWatch q(conn.get(), QStringLiteral("select id, body from b order by id"));
    q.SetUnidirectional(true);
    q.SetBlockBytes(128 * 1024);
    q.Open();
    int64_t id = 0;
    size_t biggest = 0;
    for (q.First(); !q.Eof(); q.Next()) {
        ++id;
        ASSERT_EQ(q.FieldByName(QStringLiteral("id"))->AsLargeInt(), id);
        ASSERT_EQ(q.FieldByName(QStringLiteral("body"))->AsString().toStdString(),
                  testenv::BodyOf(int(id), lengths[size_t(id - 1)]));
        if (q.RecNo() == 1) {
            // A new block: its bodies but the last hold less than the limit.
            const TRowStore& b = q.Block();
            size_t before = 0;
            for (int64_t r = 0; r + 1 < b.RowCount(); ++r) before += b.Bytes(1, r).size();
            biggest = std::max(biggest, before);
            ASSERT_LT(before, size_t(128 * 1024)) << "the block from row " << id;
        }
    }
    EXPECT_EQ(id, int64_t(lengths.size()));
    EXPECT_GT(biggest, size_t(0));
}
