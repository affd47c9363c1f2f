// OpenOrExecute of the ADO and BDE queries: one statement run once, the
// engine deciding whether it gives rows; whatever happens, the next plain
// Open is a plain Open again.
#include "ADODB.h"
#include "BDE.h"
#include "SarnError.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

namespace {

// One query of either facade, seen through what the test needs of it.
struct TFacade {
    const char* name;
    std::function<TDataSet&()> query;
    std::function<void(const QString&)> setText;
    std::function<bool()> openOrExecute;
    std::function<int()> rowsAffected;
};

QString Count(TDataSet& ds)
{
    ds.First();
    return ds.Fields()[0]->AsString();
}

class OpenOrExecuteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // ADO on an SQLite file through its ODBC driver.
        const QString file = dir.filePath(QStringLiteral("t.db"));
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "create table t (id integer, name varchar(20));"
                                   "insert into t values (1,'a'),(2,'b'),(3,'c');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        conn.SetLoginPrompt(false);
        conn.SetConnectionString(QStringLiteral("Driver=SQLite3;Database=") + file + QLatin1Char(';'));
        ado.SetConnection(&conn);

        // BDE on a folder of dBase tables.
        aliasFile = dir.filePath(QStringLiteral("config/aliases.ini"));
        Session().SetConfigFile(aliasFile);
        const QDir src(testenv::ProgramDir() + QStringLiteral("/Examples/Example DB 1"));
        ASSERT_TRUE(src.exists()) << src.path().toStdString();
        const QString folder = dir.filePath(QStringLiteral("dbf"));
        QDir().mkpath(folder);
        for (const QString& f : src.entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(src.filePath(f), folder + QLatin1Char('/') + f));
        bde.SetDatabaseName(folder);
    }
    void TearDown() override { Session().SetConfigFile(dir.filePath(QStringLiteral("after/aliases.ini"))); }

    std::vector<TFacade> Facades()
    {
        return {
            {"ADO", [this]() -> TDataSet& { return ado; }, [this](const QString& t) { ado.SetSQLText(t); },
             [this] { return ado.OpenOrExecute(); }, [this] { return ado.RowsAffected(); }},
            {"BDE", [this]() -> TDataSet& { return bde; }, [this](const QString& t) { bde.SetSQLText(t); },
             [this] { return bde.OpenOrExecute(); }, [this] { return bde.RowsAffected(); }},
        };
    }

    QTemporaryDir dir;
    QString aliasFile;
    TADOConnection conn;
    TADOQuery ado;
    TQuery bde;
};

}  // namespace

TEST_F(OpenOrExecuteTest, RowsOpenTheQueryAndOtherStatementsRunOnce)
{
    struct Case {
        const char* facade;
        const char* select;  // a count of the rows the update changes
        const char* update;
        const char* count;   // before the update
        int changed;
    };
    const Case cases[] = {
        {"ADO", "select count(*) from t where name = 'z'", "update t set name = 'z' where id >= 2", "0", 2},
        {"BDE", "select count(*) from customer where custname = 'Z'", "update customer set custname = 'Z' where custno > 1001",
         "0", 4},
    };
    for (TFacade& f : Facades()) {
        const Case& c = std::string(f.name) == "ADO" ? cases[0] : cases[1];
        SCOPED_TRACE(f.name);
        f.setText(QString::fromLatin1(c.select));
        ASSERT_TRUE(f.openOrExecute());
        EXPECT_TRUE(f.query().Active());
        EXPECT_EQ(Count(f.query()), QString::fromLatin1(c.count));

        f.setText(QString::fromLatin1(c.update));
        EXPECT_FALSE(f.openOrExecute());
        EXPECT_FALSE(f.query().Active());
        const int changed = f.rowsAffected();
        EXPECT_EQ(changed, c.changed);

        // Run once: the count went up by the rows it changed, not twice that.
        f.setText(QString::fromLatin1(c.select));
        ASSERT_TRUE(f.openOrExecute());
        EXPECT_EQ(Count(f.query()).toInt(), changed);
        f.query().Close();
    }
}

TEST_F(OpenOrExecuteTest, APlainOpenAfterwardsDoesNotRunAStatementWithoutRows)
{
    for (TFacade& f : Facades()) {
        SCOPED_TRACE(f.name);
        const bool ado = std::string(f.name) == "ADO";
        const QString table = ado ? QStringLiteral("t") : QStringLiteral("customer");
        const QString insert = ado ? QStringLiteral("insert into t (id, name) values (9, 'new')")
                                   : QStringLiteral("insert into customer (custno, custname) values (9999, 'new')");
        const QString count = QStringLiteral("select count(*) from %1").arg(table);
        f.setText(count);
        ASSERT_TRUE(f.openOrExecute());
        const int before = Count(f.query()).toInt();

        // After a statement that failed, and after one that ran without rows.
        for (const QString& first : {QStringLiteral("select * from no_such_table"), insert}) {
            f.setText(first);
            if (first == insert) EXPECT_FALSE(f.openOrExecute());
            else EXPECT_THROW(f.openOrExecute(), std::exception);
            f.setText(insert);
            EXPECT_THROW(f.query().Open(), std::exception) << first.toStdString();
            EXPECT_FALSE(f.query().Active());
        }
        f.setText(count);
        ASSERT_TRUE(f.openOrExecute());
        EXPECT_EQ(Count(f.query()).toInt(), before + 1);  // the one insert OpenOrExecute ran
        f.query().Close();
    }
}

TEST_F(OpenOrExecuteTest, AnEmptyTextRunsNothingOnTheBdeQuery)
{
    bde.SetSQLText(QStringLiteral("  \r\n "));
    EXPECT_FALSE(bde.OpenOrExecute());
    EXPECT_EQ(bde.RowsAffected(), 0);
    EXPECT_FALSE(bde.Active());
}
