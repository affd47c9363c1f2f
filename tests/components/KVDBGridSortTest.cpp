// Tests of title-click sorting over real SQLite results and the shipped dBase
// examples: the client-side Sort of ADO data sets, the index field names of
// BDE tables, the rewritten and reopened ORDER BY of a BDE query, the sort
// list and markers the grid draws, the recovery of a query whose new text
// fails, and the order fields of a data set.
#include "KVDBGridSort.h"

#include "ADODB.h"
#include "BDE.h"
#include "ExportTestData.h"
#include "KVDBGrid.h"
#include "SarnError.h"
#include "TestEnv.h"
#include "Theme.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// An SQLite file with the table T (ID, NAME, QTY, PIC) of five rows whose
// every sort list below gives one order.
class SortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        conn.SetConnectionString("Driver=SQLite3;Database=" + dir.filePath("sort.db"));
        conn.SetLoginPrompt(false);
        conn.Open();
        conn.Execute("create table T (ID integer primary key, NAME varchar(20), QTY integer, PIC blob)");
        conn.Execute("insert into T (ID, NAME, QTY) values (1, 'pear', 3), (2, 'apple', 5), (3, 'fig', 4), "
                     "(4, 'banana', 1), (5, 'apple', 2)");
        // The same file as an ODBC data source of the BDE facade, named anew
        // for each test so no cached definition is reused.
        static int serial = 0;
        const QString dsn = QStringLiteral("SortSource%1").arg(++serial);
        const QString ini = dir.filePath("odbc.ini");
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(("[" + dsn + "]\nDriver=SQLite3\nDatabase=" + dir.filePath("sort.db") + "\n").toUtf8());
        f.close();
        oldIni = qgetenv("ODBCINI");
        qputenv("ODBCINI", ini.toLocal8Bit());
        db.SetDatabaseName(QStringLiteral("SortDB%1").arg(serial));
        db.SetDriverName("ODBC");
        db.Params() << "ODBC DSN=" + dsn;
        db.SetLoginPrompt(false);
        db.Open();
    }

    void TearDown() override
    {
        db.Close();
        oldIni.isNull() ? qunsetenv("ODBCINI") : qputenv("ODBCINI", oldIni);
    }

    // A BDE query over the same table: the kind of query whose SQL text a
    // title click rewrites.
    std::unique_ptr<TQuery> BdeQuery(const QString& sql)
    {
        auto q = std::make_unique<TQuery>();
        q->SetDatabaseName(db.DatabaseName());
        q->SetSQLText(sql);
        q->Open();
        return q;
    }

    template <class Q>
    std::unique_ptr<Q> Query(const QString& sql)
    {
        auto q = std::make_unique<Q>();
        q->SetConnection(&conn);
        q->SetSQLText(sql);
        q->Open();
        return q;
    }

    // The rows in their current order as "name qty".
    static QStringList Rows(TDataSet& ds)
    {
        QStringList rows;
        ds.First();
        while (!ds.Eof()) {
            rows << ds.FieldByName("NAME")->AsString() + " " + ds.FieldByName("QTY")->AsString();
            ds.Next();
        }
        return rows;
    }

    // Compares with the expected rows; where the expectation names only the
    // fruit (the sort leaves the two apples' order open), only names count.
    static void ExpectRows(TDataSet& ds, const QStringList& expected, const std::string& where)
    {
        QStringList rows = Rows(ds);
        if (!expected.isEmpty() && !expected[0].contains(' '))
            for (QString& r : rows) r = r.section(' ', 0, 0);
        EXPECT_EQ(rows, expected) << where;
    }

    QTemporaryDir dir;
    TADOConnection conn;
    TDatabase db;
    QByteArray oldIni;
};

const QStringList kNamesUp = {"apple", "apple", "banana", "fig", "pear"};
const QStringList kNamesDown = {"pear", "fig", "banana", "apple", "apple"};

const QStringList kByNameQty = {"apple 2", "apple 5", "banana 1", "fig 4", "pear 3"};

struct TClick {
    const char* field;
    bool add;  // Shift is down
    const char* sortFields;
    QStringList rows;
    TSortMarker name, qty, id;  // markers of the titles after the click
};

}  // namespace

// One grid's clicks in a row over ADO queries: the same steps and results
// whatever ORDER BY the query brings of its own.
TEST_F(SortTest, AdoQueryClicksSortOnTheClient)
{
    const TClick clicks[] = {
        {"NAME", false, "NAME", kNamesUp, smUp, smNone, smNone},
        {"NAME", false, "NAME DESC", kNamesDown, smDown, smNone, smNone},
        {"NAME", false, "NAME", kNamesUp, smUp, smNone, smNone},
        {"QTY", true, "NAME,QTY", kByNameQty, smUp, smUp, smNone},
        {"QTY", true, "NAME,QTY DESC", {"apple 5", "apple 2", "banana 1", "fig 4", "pear 3"}, smUp, smDown, smNone},
        {"NAME", true, "NAME DESC,QTY DESC", {"pear 3", "fig 4", "banana 1", "apple 5", "apple 2"}, smDown, smDown,
         smNone},
        {"NAME", true, "NAME,QTY DESC", {"apple 5", "apple 2", "banana 1", "fig 4", "pear 3"}, smUp, smDown, smNone},
        {"ID", true, "NAME,QTY DESC,ID", {"apple 5", "apple 2", "banana 1", "fig 4", "pear 3"}, smUp, smDown, smUp},
        {"QTY", false, "QTY", {"banana 1", "apple 2", "pear 3", "fig 4", "apple 5"}, smNone, smUp, smNone},
        // Shift + click on the only sorted column acts as a plain click.
        {"qty", true, "qty DESC", {"apple 5", "fig 4", "pear 3", "apple 2", "banana 1"}, smNone, smDown, smNone},
        {"QTY", true, "QTY", {"banana 1", "apple 2", "pear 3", "fig 4", "apple 5"}, smNone, smUp, smNone},
    };
    for (const char* sql : {"select * from T", "select ID, NAME, QTY from T order by QTY desc, ID",
                            "select * from T where ID > 0 order by 2"}) {
        auto q = Query<TADOQuery>(sql);
        TKVDBGridSort sort;
        int step = 0;
        for (const TClick& c : clicks) {
            ++step;
            sort.SortByField(q.get(), c.field, c.add);
            EXPECT_EQ(sort.SortFields(), c.sortFields) << sql << " step " << step;
            EXPECT_EQ(q->Sort(), c.sortFields) << sql << " step " << step;
            ExpectRows(*q, c.rows, std::string(sql) + " step " + std::to_string(step));
            EXPECT_EQ(q->SQLText(), sql) << "an ADO query keeps its text";
            EXPECT_EQ(sort.TitleSortMarker(q->FieldByName("NAME"), true, true), c.name) << step;
            EXPECT_EQ(sort.TitleSortMarker(q->FieldByName("QTY"), true, true), c.qty) << step;
            EXPECT_EQ(sort.TitleSortMarker(q->FieldByName("ID"), true, true), c.id) << step;
        }
    }
}

TEST_F(SortTest, AdoTableSortsByItsSortText)
{
    TADOTable t;
    t.SetConnection(&conn);
    t.SetTableName("T");
    t.Open();
    TKVDBGridSort sort;
    sort.SortByField(&t, "NAME", false);
    sort.SortByField(&t, "QTY", true);
    EXPECT_EQ(t.Sort(), "NAME,QTY");
    EXPECT_EQ(Rows(t), kByNameQty);
}

TEST_F(SortTest, MarkersShowOnlyWithTitleButtonsAutoSortAndAField)
{
    auto q = Query<TADOQuery>("select * from T");
    TKVDBGridSort sort;
    sort.SetSortFields("QTY DESC");
    TField* qty = q->FieldByName("QTY");
    EXPECT_EQ(sort.TitleSortMarker(qty, true, true), smDown);
    EXPECT_EQ(sort.TitleSortMarker(qty, false, true), smNone);
    EXPECT_EQ(sort.TitleSortMarker(qty, true, false), smNone);
    EXPECT_EQ(sort.TitleSortMarker(nullptr, true, true), smNone);
    sort.ClearSortFields();
    EXPECT_EQ(sort.TitleSortMarker(qty, true, true), smNone);
}

struct TQueryClick {
    const char* field;
    bool add;
    const char* sql;  // the query's text after the click
    const char* sortFields;
    QStringList rows;
};

TEST_F(SortTest, QueryClicksRewriteTheOrderByAndReopen)
{
    struct TCase {
        const char* sql;
        std::vector<TQueryClick> clicks;
    };
    const TCase cases[] = {
        {"select * from T",
         {
             {"NAME", false, "select * from T\r\norder by NAME", "NAME", kNamesUp},
             {"NAME", false, "select * from T\r\norder by NAME desc", "NAME desc", kNamesDown},
             {"NAME", false, "select * from T\r\norder by NAME", "NAME", kNamesUp},
             {"QTY", true, "select * from T\r\norder by NAME,QTY", "NAME,QTY", kByNameQty},
             {"QTY", true, "select * from T\r\norder by NAME,QTY desc", "NAME,QTY desc",
              {"apple 5", "apple 2", "banana 1", "fig 4", "pear 3"}},
             {"NAME", true, "select * from T\r\norder by NAME desc,QTY desc", "NAME desc,QTY desc",
              {"pear 3", "fig 4", "banana 1", "apple 5", "apple 2"}},
             {"QTY", false, "select * from T\r\norder by QTY", "QTY", {"banana 1", "apple 2", "pear 3", "fig 4", "apple 5"}},
         }},
        // A query with its own ORDER BY: the clause is replaced, not added to.
        {"select * from T where QTY > 1\r\norder by ID desc",
         {
             {"QTY", false, "select * from T where QTY > 1\r\norder by QTY", "QTY", {"apple 2", "pear 3", "fig 4", "apple 5"}},
             {"QTY", false, "select * from T where QTY > 1\r\norder by QTY desc", "QTY desc",
              {"apple 5", "fig 4", "pear 3", "apple 2"}},
         }},
        // Without a star in the select list the field goes by its position.
        {"select NAME, QTY from T order by NAME",
         {
             {"QTY", false, "select NAME, QTY from T\r\norder by 2", "QTY",
              {"banana 1", "apple 2", "pear 3", "fig 4", "apple 5"}},
             {"QTY", false, "select NAME, QTY from T\r\norder by 2 desc", "QTY desc",
              {"apple 5", "fig 4", "pear 3", "apple 2", "banana 1"}},
             {"NAME", true, "select NAME, QTY from T\r\norder by QTY desc,NAME", "QTY desc,NAME",
              {"apple 5", "fig 4", "pear 3", "apple 2", "banana 1"}},
         }},
        // A star after the start of the list also lets the name stand.
        {"select T.* from T",
         {{"NAME", false, "select T.* from T\r\norder by NAME", "NAME", kNamesUp}}},
    };
    for (const TCase& c : cases) {
        auto q = BdeQuery(c.sql);
        TKVDBGridSort sort;
        int afterClose = 0;
        q->AfterClose = [&](TDataSet*) { ++afterClose; };
        int step = 0;
        for (const TQueryClick& k : c.clicks) {
            ++step;
            afterClose = 0;
            sort.SortByField(q.get(), k.field, k.add);
            EXPECT_EQ(q->SQLText(), k.sql) << c.sql << " step " << step;
            EXPECT_EQ(sort.SortFields(), k.sortFields) << c.sql << " step " << step;
            EXPECT_TRUE(q->Active());
            EXPECT_FALSE(q->ControlsDisabled());
            EXPECT_EQ(afterClose, 1) << "closed once to reopen";
            ExpectRows(*q, k.rows, std::string(c.sql) + " step " + std::to_string(step));
        }
    }
}

TEST_F(SortTest, QueryKeepsItsParametersAndTheSelectedColumn)
{
    auto q = std::make_unique<TQuery>();
    q->SetDatabaseName(db.DatabaseName());
    q->SetSQLText("select * from T where QTY >= :lo and NAME <> :skip");
    q->Params().ParamByName("lo")->SetValue(3);
    q->Params().ParamByName("skip")->SetValue("fig");
    q->Open();
    TKVDBGridSort sort;
    int selected = 2;
    QList<int> restored;
    sort.GetSelectedIndex = [&] { return selected; };
    sort.SetSelectedIndex = [&](int i) { restored << i; };
    selected = 2;
    sort.SortByField(q.get(), "QTY", false);
    EXPECT_EQ(q->SQLText(), "select * from T where QTY >= :lo and NAME <> :skip\r\norder by QTY");
    EXPECT_EQ(Rows(*q), QStringList({"pear 3", "apple 5"}));
    EXPECT_EQ(q->Params().ParamByName("lo")->Value().toInt(), 3);
    EXPECT_EQ(q->Params().ParamByName("skip")->Value().toString(), "fig");
    EXPECT_EQ(restored, QList<int>({2}));
}

// A new text that does not open: the old one is opened again, the sort list
// is cleared and the engine's error reaches the caller.
TEST_F(SortTest, QueryWhoseNewTextFailsIsReopenedWithTheOldOne)
{
    const QString sql = "select NAME as \"Unit-Price\", * from T order by ID";
    auto q = BdeQuery(sql);
    TKVDBGridSort sort;
    sort.SetSortFields("NAME");
    int afterClose = 0;
    q->AfterClose = [&](TDataSet*) { ++afterClose; };
    QList<int> restored;
    sort.GetSelectedIndex = [] { return 4; };
    sort.SetSelectedIndex = [&](int i) { restored << i; };
    QString error;
    try {
        sort.SortByField(q.get(), "Unit-Price", false);  // "order by Unit-Price" names no column
    } catch (const std::exception& e) {
        error = ExceptionMessage(e);
    }
    EXPECT_TRUE(error.contains("no such column: Unit")) << error.toStdString();
    EXPECT_EQ(q->SQLText(), sql);
    EXPECT_TRUE(q->Active());
    EXPECT_EQ(sort.SortFields(), "");
    EXPECT_FALSE(q->ControlsDisabled());
    EXPECT_EQ(restored, QList<int>({4}));
    EXPECT_EQ(afterClose, 1);
    EXPECT_EQ(Rows(*q).first(), "pear 3");
}

// Neither text opens: the data set stays closed, AfterClose tells its owner,
// the first error goes on, and the controls are enabled again all the same.
TEST_F(SortTest, QueryThatCannotBeReopenedAtAllRaisesAfterClose)
{
    auto q = BdeQuery("select * from T");
    TKVDBGridSort sort;
    sort.SetSortFields("QTY");
    int afterClose = 0;
    q->AfterClose = [&](TDataSet* ds) {
        EXPECT_EQ(ds, q.get());
        ++afterClose;
    };
    QList<int> restored;
    sort.SetSelectedIndex = [&](int i) { restored << i; };
    conn.Execute("drop table T");
    QString error;
    try {
        sort.SortByField(q.get(), "NAME", false);
    } catch (const std::exception& e) {
        error = ExceptionMessage(e);
    }
    EXPECT_TRUE(error.contains("no such table")) << error.toStdString();
    EXPECT_FALSE(q->Active());
    EXPECT_EQ(q->SQLText(), "select * from T");
    EXPECT_EQ(sort.SortFields(), "");
    EXPECT_FALSE(q->ControlsDisabled());
    EXPECT_EQ(afterClose, 2) << "once by the close, once more for the failed reopen";
    EXPECT_TRUE(restored.isEmpty());
}

// A Sort text the data set refuses is not left behind to fail the next open.
TEST_F(SortTest, RefusedAdoSortKeepsThePreviousOne)
{
    auto q = Query<TADOQuery>("select * from T");
    TKVDBGridSort sort;
    sort.SortByField(q.get(), "QTY", false);
    QString error;
    try {
        sort.SortByField(q.get(), "NOPE", false);
    } catch (const std::exception& e) {
        error = ExceptionMessage(e);
    }
    EXPECT_TRUE(error.contains("Field 'NOPE' not found")) << error.toStdString();
    EXPECT_EQ(q->Sort(), "QTY");
    EXPECT_EQ(sort.SortFields(), "QTY");
    q->Close();
    q->Open();
    EXPECT_EQ(Rows(*q).first(), "banana 1");
}

TEST_F(SortTest, TitleClickRestoresTheCursorAlsoWhenTheSortRaises)
{
    auto q = BdeQuery("select * from T");
    TKVDBGridSort sort;
    conn.Execute("drop table T");
    EXPECT_ANY_THROW(sort.TitleClick(q->FieldByName("NAME"), false));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    auto q2 = Query<TADOQuery>("select 1 as NAME, 2 as QTY");
    sort.TitleClick(q2->FieldByName("QTY"), false);
    EXPECT_EQ(sort.SortFields(), "QTY");
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(KVDBGridSort, DataSetsOfNoKnownFamilyAreLeftAlone)
{
    auto ds = exporttest::NameQty({{"b", 2}, {"a", 1}});
    TKVDBGridSort sort;
    sort.SetSortFields("Qty");
    sort.SortByField(ds.get(), "Name", false);
    EXPECT_EQ(sort.SortFields(), "Qty");
    ds->First();
    EXPECT_EQ(ds->FieldByName("Name")->AsString(), "b");
    EXPECT_EQ(GetDataSetOrderFields(ds.get()), "");
    EXPECT_EQ(GetDataSetOrderFields(nullptr), "");
}

TEST(KVDBGridSort, TitleButtonsOfBlobColumnsCannotBePressed)
{
    exporttest::TMemDataSet ds({{"Name", ftString, 10}, {"Note", ftMemo}, {"Pic", ftGraphic}, {"Raw", ftBlob},
                                {"Bytes", ftVarBytes, 8}},
                               {});
    struct TCase {
        const char* field;
        bool autoSort;
        bool enabled;
    };
    const TCase cases[] = {
        {"Name", true, true},  {"Bytes", true, true}, {"Note", true, false}, {"Pic", true, false},
        {"Raw", true, false},  {"Name", false, false}, {nullptr, true, false},
    };
    for (const TCase& c : cases) {
        TField* f = c.field ? ds.FieldByName(c.field) : nullptr;
        EXPECT_EQ(TKVDBGridSort::TitleButtonEnabled(f, c.autoSort), c.enabled)
            << (c.field ? c.field : "(none)") << " " << c.autoSort;
    }
}

TEST(KVDBGridSort, FindSortFieldMatchesWholeItemsOnly)
{
    struct TCase {
        const char* list;
        const char* field;
        bool found;
        int pos;
        bool desc;
    };
    const TCase cases[] = {
        {"NAME", "name", true, 1, false},
        {"NAME desc", "Name", true, 1, true},
        {"NAME DESC", "NAME", true, 1, true},
        {"NAME,QTY", "QTY", true, 6, false},
        {"NAME desc,QTY", "name", true, 1, true},
        {"NAME,QTY desc", "QTY", true, 6, true},
        {"A,QTY DESC,B", "qty", true, 3, true},
        {"A,QTY,B", "QTY", true, 3, false},
        {"NAME,QTY", "ID", false, -7, false},
        {"", "NAME", false, -7, false},
        {"NAME", "", false, -7, false},
        // A name ending in another is not that other.
        {"XNAME desc,NAME", "name", true, 12, false},
        {"XNAME,QTY", "NAME", false, -7, false},
        {"NAMEX desc", "NAME", false, -7, false},
        {"QTY,XNAME desc", "NAME", false, -7, false},
    };
    for (const TCase& c : cases) {
        int pos = -7;
        bool desc = true;
        EXPECT_EQ(FindSortField(c.list, c.field, pos, desc), c.found) << c.list << " / " << c.field;
        EXPECT_EQ(pos, c.pos) << c.list << " / " << c.field;
        EXPECT_EQ(desc, c.desc) << c.list << " / " << c.field;
    }
}

TEST_F(SortTest, OrderFieldsOfDataSets)
{
    struct TCase {
        const char* sql;
        const char* sort;
        const char* fields;
    };
    const TCase cases[] = {
        {"select NAME, QTY, ID from T order by name, 2", "", "NAME;QTY"},
        {"select NAME, QTY, ID from T order by ID", "", "ID"},
        {"select NAME, QTY, ID from T", "", ""},
        {"select NAME, QTY, ID from T order by 3", "", "ID"},
        {"select NAME, QTY, ID from T order by upper(NAME)", "", ""},
        {"select NAME, QTY, ID from T order by NAME", "QTY", "QTY"},
        {"select NAME, QTY, ID from T", "QTY,ID", "QTY;ID"},
        {"select NAME, QTY, ID from T order by 'x', ID", "", ";ID"},
    };
    for (const TCase& c : cases) {
        auto q = Query<TADOQuery>(c.sql);
        q->SetSort(c.sort);
        EXPECT_EQ(GetDataSetOrderFields(q.get()), c.fields) << c.sql << " / " << c.sort;
    }
    // A BDE query is read by its ORDER BY alone.
    auto r = BdeQuery("select * from T order by qty");
    EXPECT_EQ(GetDataSetOrderFields(r.get()), "QTY");

    TADOTable t;
    t.SetConnection(&conn);
    t.SetTableName("T");
    t.Open();
    EXPECT_EQ(GetDataSetOrderFields(&t), "");
    t.SetSort("NAME DESC");
    EXPECT_EQ(GetDataSetOrderFields(&t), "NAME DESC");
    t.SetIndexFieldNames("QTY;ID");
    EXPECT_EQ(GetDataSetOrderFields(&t), "QTY;ID");
}

// A BDE table in an SQL database: its titles can be pressed and a click orders it by index field names, leaving the sort list alone.
TEST_F(SortTest, BdeTableInAnSqlDatabaseSortsByIndexFieldNames)
{
    TTable t;
    t.SetDatabaseName(db.DatabaseName());
    t.SetTableName("T");
    t.Open();
    EXPECT_EQ(t.IndexDefs().Count(), 0);
    EXPECT_TRUE(TKVDBGridSort::TitleButtonEnabled(t.FieldByName("NAME"), true));
    EXPECT_FALSE(TKVDBGridSort::TitleButtonEnabled(t.FieldByName("NAME"), false));
    TKVDBGridSort sort;
    sort.SortByField(&t, "NAME", false);
    EXPECT_EQ(t.IndexFieldNames(), "NAME");
    EXPECT_EQ(sort.SortFields(), "");
    EXPECT_EQ(Rows(t), (QStringList{"apple 5", "apple 2", "banana 1", "fig 4", "pear 3"}));
    sort.SortByField(&t, "QTY", true);
    EXPECT_EQ(GetDataSetOrderFields(&t), "NAME;QTY");
    EXPECT_EQ(Rows(t), kByNameQty);
    EXPECT_EQ(sort.TitleSortMarker(t.FieldByName("QTY"), true, true), smUp);
    EXPECT_EQ(sort.TitleSortMarker(t.FieldByName("ID"), true, true), smNone);
}

// Shift + click takes whole index fields: a field whose name ends another's
// leaves that other in the list.
TEST_F(SortTest, BdeTableShiftClickMovesWholeFieldsOnly)
{
    conn.Execute("create table U (CNAME varchar(10), NAME varchar(10), QTY integer)");
    TTable t;
    t.SetDatabaseName(db.DatabaseName());
    t.SetTableName("U");
    t.Open();
    TKVDBGridSort sort;
    t.SetIndexFieldNames("CNAME;NAME;QTY");
    sort.SortByField(&t, "NAME", true);
    EXPECT_EQ(t.IndexFieldNames(), "CNAME;QTY;NAME");
    sort.SortByField(&t, "qty", true);
    EXPECT_EQ(t.IndexFieldNames(), "CNAME;NAME;qty");
    t.SetIndexFieldNames("CNAME;QTY");
    sort.SortByField(&t, "NAME", true);
    EXPECT_EQ(t.IndexFieldNames(), "CNAME;QTY;NAME");
    EXPECT_EQ(sort.TitleSortMarker(t.FieldByName("CNAME"), true, true), smUp);
    t.SetIndexFieldNames("CNAME");
    EXPECT_EQ(sort.TitleSortMarker(t.FieldByName("NAME"), true, true), smNone);
}

namespace {

// The shipped example folder of dBase tables, copied so nothing touches the
// program's own, and a BDE table on its orders.
class ExampleTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        Session().SetConfigFile(dir.filePath("config/aliases.ini"));
        const QDir src(testenv::ProgramDir() + "/Examples/Example DB 1");
        ASSERT_TRUE(src.exists()) << src.path().toStdString();
        folder = dir.filePath("Example DB 1");
        QDir().mkpath(folder);
        for (const QString& f : src.entryList(QDir::Files)) ASSERT_TRUE(QFile::copy(src.filePath(f), folder + "/" + f));
        table.SetDatabaseName(folder);
        table.SetTableName("orders");
        table.Open();
    }
    void TearDown() override
    {
        table.Close();
        Session().SetConfigFile(dir.filePath("after/aliases.ini"));
    }

    QStringList Orders()
    {
        QStringList numbers;
        for (table.First(); !table.Eof(); table.Next()) numbers << table.FieldByName("ORDERNO")->AsString();
        return numbers;
    }

    QTemporaryDir dir;
    QString folder;
    TTable table;
};

QStringList Numbers(const char* text) { return QString::fromLatin1(text).split(' '); }

}  // namespace

// One grid's clicks in a row on a dBase table: ascending only, a second
// click changes nothing, Shift + click moves the field to the end of the
// index fields (the last one stays), and the titles of index fields show the
// ascending marker.
TEST_F(ExampleTableTest, ClicksSetTheIndexFieldNames)
{
    struct TTableClick {
        const char* field;
        bool add;
        const char* index;   // IndexFieldNames after the click
        const char* orders;  // ORDERNO of the rows in order
    };
    const TTableClick clicks[] = {
        {"CUSTNO", false, "CUSTNO", "50001 50003 50006 50002 50008 50004 50007 50005 50009"},
        {"CUSTNO", false, "CUSTNO", "50001 50003 50006 50002 50008 50004 50007 50005 50009"},
        {"custno", true, "CUSTNO", "50001 50003 50006 50002 50008 50004 50007 50005 50009"},
        {"PAID", true, "CUSTNO;PAID", "50006 50001 50003 50002 50008 50004 50007 50009 50005"},
        {"PAID", true, "CUSTNO;PAID", "50006 50001 50003 50002 50008 50004 50007 50009 50005"},
        {"CUSTNO", true, "PAID;CUSTNO", "50006 50004 50009 50001 50003 50002 50008 50007 50005"},
        {"ORDERSUM", true, "PAID;CUSTNO;ORDERSUM", "50006 50004 50009 50003 50001 50002 50008 50007 50005"},
        {"CUSTNO", true, "PAID;ORDERSUM;CUSTNO", "50009 50006 50004 50005 50002 50007 50003 50001 50008"},
        {"ORDERSUM", false, "ORDERSUM", "50005 50009 50002 50007 50003 50006 50001 50008 50004"},
        // A field the table cannot be ordered by keeps the previous order
        // without a message.
        {"NOSUCH", false, "ORDERSUM", "50005 50009 50002 50007 50003 50006 50001 50008 50004"},
        {"NOSUCH", true, "ORDERSUM", "50005 50009 50002 50007 50003 50006 50001 50008 50004"},
    };
    const char* const fields[] = {"ORDERNO", "CUSTNO", "ORDERDATE", "ORDERSUM", "PAID"};
    TKVDBGridSort sort;
    int step = 0;
    for (const TTableClick& c : clicks) {
        ++step;
        sort.SortByField(&table, c.field, c.add);
        EXPECT_EQ(table.IndexFieldNames(), c.index) << "step " << step;
        EXPECT_EQ(table.IndexName(), "") << "step " << step;
        EXPECT_EQ(GetDataSetOrderFields(&table), c.index) << "step " << step;
        EXPECT_EQ(Orders(), Numbers(c.orders)) << "step " << step;
        EXPECT_EQ(sort.SortFields(), "") << "a table leaves the sort list alone";
        const QStringList index = QString(c.index).split(';');
        for (const char* f : fields) {
            const TSortMarker expected = index.contains(f) ? smUp : smNone;
            EXPECT_EQ(sort.TitleSortMarker(table.FieldByName(f), true, true), expected) << "step " << step << " " << f;
            EXPECT_EQ(TKVDBGridSort::IsIndexField(table.FieldByName(f)), expected == smUp) << step << " " << f;
        }
        EXPECT_EQ(sort.TitleSortMarker(table.FieldByName("CUSTNO"), false, true), smNone);
        EXPECT_EQ(sort.TitleSortMarker(table.FieldByName("CUSTNO"), true, false), smNone);
    }
    // A sort list of an earlier data set does not mark a table's titles.
    sort.SetSortFields("ORDERNO DESC");
    EXPECT_EQ(sort.TitleSortMarker(table.FieldByName("ORDERNO"), true, true), smNone);
}

TEST_F(ExampleTableTest, OrderFieldsOfATable)
{
    EXPECT_EQ(GetDataSetOrderFields(&table), "");
    table.SetIndexFieldNames("PAID; CUSTNO");
    EXPECT_EQ(GetDataSetOrderFields(&table), "PAID; CUSTNO");
    table.SetIndexName("");
    EXPECT_EQ(GetDataSetOrderFields(&table), "");
    // A closed table tells the list it will open with.
    table.SetIndexFieldNames("ORDERDATE");
    table.Close();
    EXPECT_EQ(GetDataSetOrderFields(&table), "ORDERDATE");
}

// The titles of a dBase folder table (no stored index, no SQL database) are
// pressed only when OnCheckButton allows it; then a click sorts the table
// and its title shows the marker.
TEST_F(ExampleTableTest, GridTitlesOfAFolderTable)
{
    SetThemesActiveForTesting(false);
    TDataSource src;
    src.SetDataSet(&table);
    {
        TKVDBGrid grid;
        grid.resize(500, 240);
        grid.SetDataSource(&src);
        grid.SetTitleButtons(true);
        grid.SetAutoSort(true);
        grid.SetSortMarkerStyle(smsRed);
        grid.show();
        QCoreApplication::processEvents();
        const int col = grid.FieldColumnIndex("CUSTNO") + 1;  // past the indicator
        bool enabled = true;
        grid.CheckTitleBtn(col, enabled);
        EXPECT_FALSE(enabled);
        const TRect t = grid.CellRect(col, 0);
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, QPoint(t.Left + 5, t.Top + 3));
        EXPECT_EQ(table.IndexFieldNames(), "");

        grid.OnCheckButton = [](TKVDBGrid*, int, TField* field, bool& Enabled) { Enabled = field != nullptr; };
        grid.CheckTitleBtn(col, enabled);
        EXPECT_TRUE(enabled);
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, QPoint(t.Left + 5, t.Top + 3));
        EXPECT_EQ(table.IndexFieldNames(), "CUSTNO");
        EXPECT_EQ(Orders(), Numbers("50001 50003 50006 50002 50008 50004 50007 50005 50009"));
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

        // The red ascending marker on the CUSTNO title, none on ORDERNO's.
        QCoreApplication::processEvents();
        QImage img(grid.viewport()->size(), QImage::Format_RGB32);
        grid.viewport()->render(&img);
        auto redIn = [&img](const TRect& r) {
            int red = 0;
            for (int y = r.Top; y < r.Bottom; ++y)
                for (int x = r.Right - 14; x < r.Right; ++x)
                    if (img.pixelColor(x, y) == QColor(255, 0, 0)) ++red;
            return red;
        };
        EXPECT_GT(redIn(grid.CellRect(col, 0)), 5);
        EXPECT_EQ(redIn(grid.CellRect(grid.FieldColumnIndex("ORDERNO") + 1, 0)), 0);
    }
    src.SetDataSet(nullptr);
    SetThemesActiveForTesting(std::nullopt);
}
