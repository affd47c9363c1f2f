// A unidirectional data set reads its result block by block: a walk from
// first to last sees every row once and in order whatever the block size, the
// last row is current at the end, and going back to the first record after
// its block was dropped runs the statement again.
#include "DataSet.h"
#include "DbEngine.h"
#include "SarnError.h"

#include <gtest/gtest.h>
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

}  // namespace
