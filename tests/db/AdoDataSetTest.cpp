// The data-set layer over real engines: the cursor rules, bookmarks, MoveBy,
// field types and values from SQLite (through its ODBC driver) and from
// PostgreSQL, unique field names, editing tables and client-side sorting.
#include "ADODB.h"
#include "DbEngine.h"
#include "EngineDataSet.h"
#include "SarnError.h"
#include "TestEnv.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <cstdio>
#include <sqlite3.h>

namespace {

// Makes an SQLite database file by running the statements.
QString MakeSqlite(const QTemporaryDir& dir, const QString& name, const QStringList& statements)
{
    // Creates the file if needed and runs each statement in turn. A failing statement is reported
    // with SQLite's message, but the remaining ones still run and the path is returned either way.
    // Called again with an existing name, it adds to that file.
    QString file = dir.filePath(name);
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    for (const QString& s : statements) {
        char* err = nullptr;
        EXPECT_EQ(sqlite3_exec(db, s.toUtf8().constData(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << " in " << s.toStdString();
        // sqlite3_exec allocates err only on failure; sqlite3_free accepts the null pointer a
        // success leaves.
        sqlite3_free(err);
    }
    sqlite3_close(db);
    return file;
}

// The trailing semicolon lets tests append more items, as the login tests do with UID and User ID.
QString SqliteConn(const QString& file) { return QStringLiteral("Driver=SQLite3;Database=") + file + QLatin1Char(';'); }

// ExceptionMessage's text as a std::string, used both for find() and for the failure output.
std::string Msg(const std::exception& e) { return ExceptionMessage(e).toStdString(); }

// Each test gets a fresh temporary folder holding t.db, whose table t has ids 1 to 5 named a to e.
// The connection is configured but not opened here; q is bound to it.
class AdoSqliteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        file = MakeSqlite(dir, QStringLiteral("t.db"),
                          {QStringLiteral("create table t (id integer, name varchar(20))"),
                           QStringLiteral("insert into t values (1,'a'),(2,'b'),(3,'c'),(4,'d'),(5,'e')")});
        // With the prompt on, Open asks OnLogin first, as LoginPromptAsksThroughTheHook shows;
        // these tests connect without that step.
        conn.SetLoginPrompt(false);
        conn.SetConnectionString(SqliteConn(file));
        q.SetConnection(&conn);
    }
    QTemporaryDir dir;
    QString file;
    TADOConnection conn;
    TADOQuery q;
};

// A data link that records what it is told.
class RecordingLink : public TDataLink {
public:
    // One counter per kind of notification; lastDistance keeps the distance of the most recent
    // DataSetScrolled.
    int changed = 0, scrolled = 0, active = 0, records = 0;
    int lastDistance = 0;

protected:
    void ActiveChanged() override { ++active; }
    void DataSetChanged() override { ++changed; }
    void DataSetScrolled(int distance) override
    {
        ++scrolled;
        lastDistance = distance;
    }
    void RecordChanged(TField*) override { ++records; }
};

}  // namespace

TEST_F(AdoSqliteTest, CursorMovesFollowTheRules)
{
    q.SetSQLText(QStringLiteral("select id, name from t order by id"));
    q.Open();
    EXPECT_EQ(q.ClassName(), QStringLiteral("TADOQuery"));
    ASSERT_EQ(q.RecordCount(), 5);
    // Open leaves the cursor on the first record, with Bof set and Eof clear.
    EXPECT_EQ(q.RecNo(), 1);
    EXPECT_TRUE(q.Bof());
    EXPECT_FALSE(q.Eof());

    struct Move {
        const char* what;
        std::function<int(TADOQuery&)> act;
        int recNo;
        bool bof, eof;
        int moved;  // MoveBy's answer, -99 when not a MoveBy
    };
    // The steps run in this order on one cursor, each starting where the previous one left it.
    // MoveBy answers the distance it actually moved: from record 4, MoveBy(-10) stops at 1 and
    // answers -3; from 1, MoveBy(10) stops at 5 and answers 4. Next on the last record sets Eof
    // but stays on record 5, so the Prior after it lands on 4.
    const Move moves[] = {
        {"Next", [](TADOQuery& d) { d.Next(); return -99; }, 2, false, false, -99},
        {"MoveBy(2)", [](TADOQuery& d) { return d.MoveBy(2); }, 4, false, false, 2},
        {"Next", [](TADOQuery& d) { d.Next(); return -99; }, 5, false, false, -99},
        {"Next on last", [](TADOQuery& d) { d.Next(); return -99; }, 5, false, true, -99},
        {"Next at Eof", [](TADOQuery& d) { d.Next(); return -99; }, 5, false, true, -99},
        {"Prior", [](TADOQuery& d) { d.Prior(); return -99; }, 4, false, false, -99},
        {"MoveBy(-10)", [](TADOQuery& d) { return d.MoveBy(-10); }, 1, true, false, -3},
        {"Prior at Bof", [](TADOQuery& d) { d.Prior(); return -99; }, 1, true, false, -99},
        {"MoveBy(0)", [](TADOQuery& d) { return d.MoveBy(0); }, 1, true, false, 0},
        {"MoveBy(10)", [](TADOQuery& d) { return d.MoveBy(10); }, 5, false, true, 4},
        {"First", [](TADOQuery& d) { d.First(); return -99; }, 1, true, false, -99},
        {"Last", [](TADOQuery& d) { d.Last(); return -99; }, 5, false, true, -99},
        {"RecNo := 3", [](TADOQuery& d) { d.SetRecNo(3); return -99; }, 3, false, false, -99},
    };
    for (const Move& m : moves) {
        int moved = m.act(q);
        EXPECT_EQ(q.RecNo(), m.recNo) << m.what;
        EXPECT_EQ(q.Bof(), m.bof) << m.what;
        EXPECT_EQ(q.Eof(), m.eof) << m.what;
        if (m.moved != -99) { EXPECT_EQ(moved, m.moved) << m.what; }
        // With order by id, a record's id equals its RecNo, so this checks that the field values
        // follow the cursor.
        EXPECT_EQ(q.FieldByName(QStringLiteral("id"))->AsInteger(), m.recNo) << m.what;
    }

    // The loop every export writes: First, then Next until Eof.
    QStringList names;
    // Next from 4 to 5 leaves Eof clear and only the Next tried on 5 sets it, so all five names
    // are collected. "NAME" finds the name column whatever its case.
    for (q.First(); !q.Eof(); q.Next()) names << q.FieldByName(QStringLiteral("NAME"))->AsString();
    EXPECT_EQ(names.join(QLatin1Char(',')), QStringLiteral("a,b,c,d,e"));
    // Backwards: Last, then Prior until Bof.
    names.clear();
    q.Last();
    // Prior from 2 to 1 leaves Bof clear; only the Prior tried on record 1 sets it. That is why
    // 'a' is collected before the loop ends.
    do {
        // The name column, taken by its position as the second column.
        names << q.Fields()[1]->AsString();
        q.Prior();
    } while (!q.Bof());
    EXPECT_EQ(names.join(QLatin1Char(',')), QStringLiteral("e,d,c,b,a"));
}

TEST_F(AdoSqliteTest, EmptyResultHasBothFlags)
{
    q.SetSQLText(QStringLiteral("select * from t where id > 100"));
    q.Open();
    EXPECT_TRUE(q.IsEmpty());
    EXPECT_TRUE(q.Eof());
    EXPECT_TRUE(q.Bof());
    // An empty result has both flags set and RecNo 0.
    EXPECT_EQ(q.RecNo(), 0);
    // Next and Last on an empty result throw nothing and change neither flag.
    q.Next();
    q.Last();
    EXPECT_TRUE(q.Eof() && q.Bof());
    EXPECT_TRUE(q.Bookmark().isEmpty());
    // Fields read as null with no record to read, while FieldCount still comes from the columns
    // the statement describes.
    EXPECT_TRUE(q.Fields()[0]->IsNull());
    EXPECT_EQ(q.FieldCount(), 2);
}

TEST_F(AdoSqliteTest, BookmarksSurviveSortingAndDieWithTheOpening)
{
    q.SetSQLText(QStringLiteral("select id, name from t"));
    q.Open();
    q.SetRecNo(2);
    TBookmark b2 = q.Bookmark();
    q.SetRecNo(4);
    TBookmark b4 = q.Bookmark();
    EXPECT_TRUE(q.BookmarkValid(b2));
    // An empty byte string or an arbitrary one is not a valid bookmark.
    EXPECT_FALSE(q.BookmarkValid(TBookmark()));
    EXPECT_FALSE(q.BookmarkValid(QByteArray("junk")));
    // Bookmarks compare by the records' current positions: record 2 before record 4 gives -1, the
    // reverse gives 1, and the same record gives 0.
    EXPECT_EQ(q.CompareBookmarks(b2, b4), -1);
    EXPECT_EQ(q.CompareBookmarks(b4, b2), 1);
    EXPECT_EQ(q.CompareBookmarks(b2, b2), 0);
    q.GotoBookmark(b2);
    EXPECT_EQ(q.FieldByName(QStringLiteral("id"))->AsInteger(), 2);

    // Sorting an open set reorders it on the client and puts the cursor on the new first record,
    // id 5.
    q.SetSort(QStringLiteral("id DESC"));
    EXPECT_EQ(q.FieldByName(QStringLiteral("id"))->AsInteger(), 5);
    EXPECT_EQ(q.CompareBookmarks(b2, b4), 1);  // positions now reversed
    // In descending order id 2 is at position 4 and id 4 at position 2, which is why the same
    // bookmarks now compare as 1. GotoBookmark still finds id 2, now at RecNo 5 - 2 + 1 = 4.
    q.GotoBookmark(b2);
    EXPECT_EQ(q.FieldByName(QStringLiteral("id"))->AsInteger(), 2);
    EXPECT_EQ(q.RecNo(), 4);

    q.Close();
    q.Open();
    // Reopening makes earlier bookmarks invalid even though the same rows come back, and going to
    // one of them throws.
    EXPECT_FALSE(q.BookmarkValid(b2));
    EXPECT_THROW(q.GotoBookmark(b2), EDatabaseError);
}

TEST_F(AdoSqliteTest, SortTextOrdersOnTheClient)
{
    // Adds table s to the fixture's own file, which q reaches through conn.
    MakeSqlite(dir, QStringLiteral("t.db"),
               {QStringLiteral("create table s (name varchar(10), qty integer, price numeric(8,2))"),
                QStringLiteral("insert into s values ('b',1,2.5),('a',2,10),('b',3,1),(null,4,null),('A',5,3)")});
    q.SetSQLText(QStringLiteral("select * from s"));
    // Sort keys match column names in any case and take effect when the set opens. Descending on
    // name gives b, b, a, A, then the NULL name last; within the b's QTY ascends, so 1 comes
    // before 3. The NULL name reads as empty, so that row shows only "4".
    q.SetSort(QStringLiteral("NAME DESC, QTY"));
    q.Open();
    QStringList got;
    for (q.First(); !q.Eof(); q.Next()) got << q.FieldByName(QStringLiteral("name"))->AsString() + q.FieldByName(QStringLiteral("qty"))->AsString();
    EXPECT_EQ(got.join(QLatin1Char(' ')), QStringLiteral("b1 b3 a2 A5 4"));
    // Ascending price puts the NULL first, then 1, 2.5, 3 and 10, giving qty 4 3 1 5 2. Because 10
    // comes after 3, the prices are compared as numbers, not as text.
    q.SetSort(QStringLiteral("price"));
    got.clear();
    for (q.First(); !q.Eof(); q.Next()) got << q.FieldByName(QStringLiteral("qty"))->AsString();
    EXPECT_EQ(got.join(QLatin1Char(' ')), QStringLiteral("4 3 1 5 2"));  // NULL first, then numerically
    // An empty sort text brings back the order the rows came in, where qty 1 is first.
    q.SetSort(QString());
    q.First();
    EXPECT_EQ(q.FieldByName(QStringLiteral("qty"))->AsInteger(), 1);
    try {
        // FAIL is reached only if SetSort accepts the unknown name.
        q.SetSort(QStringLiteral("nosuch"));
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_NE(Msg(e).find("Field 'nosuch' not found"), std::string::npos) << Msg(e);
    }
}

TEST_F(AdoSqliteTest, DuplicateColumnNamesBecomeUnique)
{
    // Names are made unique ignoring case, against every column of the result. The second id
    // becomes id_1. X clashes with x, and X_1 would clash with the later x_1, so X becomes X_2,
    // while x_1 keeps its own name.
    q.SetSQLText(QStringLiteral("select a.id, b.id, a.name as x, b.name as X, 1 as x_1 from t a join t b on a.id = b.id"));
    q.Open();
    QStringList names;
    q.GetFieldNames(names);
    EXPECT_EQ(names.join(QLatin1Char(',')), QStringLiteral("id,id_1,x,X_2,x_1"));
    EXPECT_EQ(q.FieldByName(QStringLiteral("id_1"))->AsInteger(), 1);
    // FieldDefs holds the renamed name too. FieldNo counts from 1, so the second column answers 2,
    // and "ID_1" finds it in any case.
    EXPECT_EQ(q.FieldDefs()[1]->Name(), QStringLiteral("id_1"));
    EXPECT_EQ(q.FieldByName(QStringLiteral("ID_1"))->FieldNo(), 2);
}

// A field is found by its name in any case, letters beyond ASCII folded one
// for one; a name that only starts like another, or folds to more letters,
// is another name.
TEST_F(AdoSqliteTest, FieldsAreFoundByNameInAnyCase)
{
    q.SetSQLText(QStringLiteral("select 1 as id, 2 as idx, 3 as \"Gr\u00f6\u00dfe\", 4 as \"\u00c9t\u00e9\""));
    q.Open();
    const struct {
        const char* name;
        int value;  // 0: not found
    } cases[] = {{"id", 1},       {"ID", 1},
                 {"iDx", 2},      {"i", 0},
                 {"idxx", 0},     {"gr\u00d6\u00dfE", 3},
                 {"GR\u00d6SSE", 0}, {"\u00e9T\u00c9", 4}};
    // A name that is only a prefix ("i") or has an extra letter ("idxx") finds nothing, and
    // neither does a spelling that needs one letter to become two.
    for (const auto& c : cases) {
        TField* f = q.FindField(QString::fromUtf8(c.name));
        if (c.value == 0) {
            EXPECT_EQ(f, nullptr) << c.name;
        } else {
            ASSERT_NE(f, nullptr) << c.name;
            EXPECT_EQ(f->AsInteger(), c.value) << c.name;
        }
    }
}

TEST_F(AdoSqliteTest, SqliteColumnTypesSizesAndValues)
{
    // This is a separate file, so the connection is closed and pointed at it, because the
    // fixture's string names t.db. The lb value is 1000 zero bytes and then 0x01, 1001 bytes in
    // all, so its final nonzero byte shows whether the tail survives. The second row is all NULL.
    QString f = MakeSqlite(dir, QStringLiteral("types.db"),
                           {QStringLiteral("create table ty (i integer, bi bigint, si smallint, r real, d double, "
                                           "n numeric(10,2), vc varchar(12), c char(3), tx text, b blob, "
                                           "dt date, tm time, ts timestamp, bo bit, lb longvarbinary)"),
                            QStringLiteral("insert into ty values (-7, 9000000000, 12, 1.5, -2.25, 12.50, "
                                           "'Zürich €', 'abc', 'long text ünïcödé 日本', x'00FF10', "
                                           "'2024-02-29', '13:45:10', '2023-12-31 23:59:58', 1, x'%1')").arg(QString(QByteArray(1000, '\0').toHex()) + QStringLiteral("01")),
                            QStringLiteral("insert into ty values (null,null,null,null,null,null,null,null,null,null,null,null,null,null,null)")});
    conn.Close();
    conn.SetConnectionString(SqliteConn(f));
    q.SetSQLText(QStringLiteral("select * from ty"));
    q.Open();
    struct Expect {
        const char* name;
        TFieldType type;
        int size;
        const char* cls;
        const char* text;
    };
    // Each column as SQLite stores its values: whole numbers of 64 bits,
    // reals (12.50 in NUMERIC is the real 12.5), text (dates too) and blobs.
    const Expect rows[] = {
        {"i", ftLargeint, 0, "TLargeintField", "-7"},
        {"bi", ftLargeint, 0, "TLargeintField", "9000000000"},
        {"si", ftLargeint, 0, "TLargeintField", "12"},
        {"r", ftFloat, 0, "TFloatField", "1.5"},
        {"d", ftFloat, 0, "TFloatField", "-2.25"},
        {"n", ftFloat, 0, "TFloatField", "12.5"},
        {"vc", ftString, 12, "TStringField", "Zürich €"},
        {"c", ftString, 3, "TStringField", "abc"},
        {"tx", ftString, 20, "TStringField", "long text ünïcödé 日本"},  // sized by its longest value
        {"b", ftVarBytes, 3, "TVarBytesField", nullptr},
        {"dt", ftString, 10, "TStringField", "2024-02-29"},
        {"tm", ftString, 8, "TStringField", "13:45:10"},
        {"ts", ftString, 19, "TStringField", "2023-12-31 23:59:58"},
        {"bo", ftLargeint, 0, "TLargeintField", "1"},
        {"lb", ftBlob, 0, "TBlobField", nullptr},  // a long binary type: a blob field
    };
    // One field per column, fifteen in the table's order.
    ASSERT_EQ(q.FieldCount(), int(std::size(rows)));
    for (const Expect& e : rows) {
        TField* fld = q.FieldByName(QLatin1String(e.name));
        EXPECT_EQ(fld->DataType(), e.type) << e.name;
        EXPECT_EQ(fld->ClassName(), QLatin1String(e.cls)) << e.name;
        // Size is checked only for string and byte fields; for a string the display text is its
        // plain value.
        if (e.type == ftString || e.type == ftVarBytes) { EXPECT_EQ(fld->Size(), e.size) << e.name; }
        if (e.type == ftString) { EXPECT_EQ(fld->DisplayText(), fld->AsString()) << e.name; }
        EXPECT_FALSE(fld->IsNull()) << e.name;
        if (e.text) { EXPECT_EQ(fld->AsString(), QString::fromUtf8(e.text)) << e.name; }
    }
    EXPECT_DOUBLE_EQ(q.FieldByName(QStringLiteral("n"))->AsFloat(), 12.5);
    EXPECT_EQ(q.FieldByName(QStringLiteral("bi"))->AsLargeInt(), 9000000000LL);
    // 9000000000 is past the 2147483647 that a 32-bit integer holds, so AsInteger throws while
    // AsLargeInt gives the value.
    EXPECT_THROW(q.FieldByName(QStringLiteral("bi"))->AsInteger(), EDatabaseError);
    EXPECT_EQ(q.FieldByName(QStringLiteral("b"))->AsBytes(), QByteArray("\x00\xFF\x10", 3));
    // The column declared blob comes as a byte field of varying size and is not a blob field. Only
    // lb is a blob field, and text stays a string.
    EXPECT_FALSE(q.FieldByName(QStringLiteral("b"))->IsBlob());
    EXPECT_TRUE(q.FieldByName(QStringLiteral("lb"))->IsBlob());
    EXPECT_FALSE(q.FieldByName(QStringLiteral("tx"))->IsBlob());
    EXPECT_EQ(q.FieldByName(QStringLiteral("lb"))->AsBytes(), QByteArray(1000, '\0') + '\x01');
    EXPECT_EQ(q.FieldByName(QStringLiteral("lb"))->AsBytes().size(), 1001);
    // A blob with a value shows "(BLOB)" and the NULL one on the next row shows "(Blob)"; byte
    // fields show 0x followed by upper-case hex.
    EXPECT_EQ(q.FieldByName(QStringLiteral("lb"))->DisplayText(), QStringLiteral("(BLOB)"));
    EXPECT_EQ(q.FieldByName(QStringLiteral("tx"))->DisplayText(), QStringLiteral("long text ünïcödé 日本"));
    EXPECT_EQ(q.FieldByName(QStringLiteral("b"))->DisplayText(), QStringLiteral("0x00FF10"));
    EXPECT_EQ(q.FieldByName(QStringLiteral("bo"))->AsLargeInt(), 1);
    EXPECT_EQ(q.FieldByName(QStringLiteral("r"))->Alignment(), taRightJustify);
    EXPECT_EQ(q.FieldByName(QStringLiteral("vc"))->Alignment(), taLeftJustify);
    // DisplayWidth follows the declared size of 12.
    EXPECT_EQ(q.FieldByName(QStringLiteral("vc"))->DisplayWidth(), 12);
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    // SaveToStream writes the field's raw three bytes.
    q.FieldByName(QStringLiteral("b"))->SaveToStream(buf);
    EXPECT_EQ(buf.data(), QByteArray("\x00\xFF\x10", 3));

    q.Next();
    // In the all-NULL row each field is null, reads as an empty string, and has an invalid
    // QVariant as its Value.
    for (int i = 0; i < q.FieldCount(); ++i) {
        EXPECT_TRUE(q.Fields()[i]->IsNull()) << i;
        EXPECT_EQ(q.Fields()[i]->AsString(), QString()) << i;
        EXPECT_FALSE(q.Fields()[i]->Value().isValid()) << i;
    }
    EXPECT_EQ(q.FieldByName(QStringLiteral("lb"))->DisplayText(), QStringLiteral("(Blob)"));
    EXPECT_EQ(q.FieldByName(QStringLiteral("tx"))->DisplayText(), QString());
}

TEST_F(AdoSqliteTest, TextLongerThanItsDeclaredSizeArrivesWhole)
{
    // SQLite keeps any length in any column; the driver declares 5 and 255.
    QString longText = QString(300, QChar(0x00E9)) + QStringLiteral("end");
    // The long value is 300 of one character plus "end", 303 in all; zeroblob(600) stores 600 zero
    // bytes. Both arrive whole despite the declared sizes.
    MakeSqlite(dir, QStringLiteral("t.db"), {QStringLiteral("create table lt (v varchar(5), b blob)"),
                                             QStringLiteral("insert into lt values ('ok', x'01')"),
                                             QStringLiteral("insert into lt values ('%1', zeroblob(600))").arg(longText)});
    q.SetSQLText(QStringLiteral("select v, b from lt"));
    q.Open();
    EXPECT_EQ(q.Fields()[0]->AsString(), QStringLiteral("ok"));
    q.Next();
    EXPECT_EQ(q.Fields()[0]->AsString(), longText);
    EXPECT_EQ(q.Fields()[1]->AsBytes(), QByteArray(600, '\0'));
}

TEST_F(AdoSqliteTest, ParametersAreBoundByName)
{
    q.SetSQLText(QStringLiteral("select id, ':x' as lit, name -- :comment\n from t where id >= :lo /* :no */ and id <= :HI and name <> :lo2"));
    EXPECT_EQ(q.Parameters().Names().join(QLatin1Char(',')), QStringLiteral("lo,HI,lo2"));
    q.Parameters().ParamByName(QStringLiteral("lo"))->SetValue(2);
    // Lookup ignores case, so "hi" finds HI; with its type set to integer, the text "4" goes to
    // the server as a number.
    q.Parameters().ParamByName(QStringLiteral("hi"))->SetDataType(ftInteger);
    q.Parameters().ParamByName(QStringLiteral("hi"))->SetValue(QStringLiteral("4"));
    q.Parameters().ParamByName(QStringLiteral("lo2"))->SetValue(QStringLiteral("c"));
    q.Open();
    // Ids 2 to 4 without the one named c leave ids 2 and 4.
    EXPECT_EQ(q.RecordCount(), 2);
    EXPECT_EQ(q.FieldByName(QStringLiteral("lit"))->AsString(), QStringLiteral(":x"));
    q.Close();
    // A new text keeps the values of parameters that keep their name.
    q.SetSQLText(QStringLiteral("select count(*) as n from t where id >= :lo"));
    EXPECT_EQ(q.Parameters().Count(), 1);
    EXPECT_EQ(q.Parameters()[0]->Value().toInt(), 2);
    q.Open();
    EXPECT_EQ(q.Fields()[0]->AsInteger(), 4);
    // Looking up a name the text does not have throws.
    EXPECT_THROW(q.Parameters().ParamByName(QStringLiteral("nosuch")), EDatabaseError);
}

// A statement's text is held as lines cut at CR LF, LF or CR; each break is
// one break, the text between two breaks one line (empty ones too).
TEST(SqlLines, EveryKindOfBreakCutsOnce)
{
    struct Case {
        const char* in;
        const char* lines;  // joined with "|"
        int count;
    };
    // "a\n\rb" is LF then CR, two breaks with an empty line between them; "a\r\r\nb" is CR then CR
    // LF, also two. A final break leaves an empty last line, and empty text has no lines at all.
    const Case cases[] = {
        {"", "", 0},
        {"select 1", "select 1", 1},
        {"a\r\nb", "a|b", 2},
        {"a\nb\rc", "a|b|c", 3},
        {"a\n\rb", "a||b", 3},
        {"a\r\r\nb", "a||b", 3},
        {"a\r\n", "a|", 2},
        {"\r\n", "|", 2},
        {"\n\n", "||", 3},
        {"x\r", "x|", 2},
    };
    for (const Case& c : cases) {
        const QStringList lines = dbengine::SQLLines(QString::fromLatin1(c.in));
        EXPECT_EQ(lines.size(), c.count) << c.in;
        EXPECT_EQ(lines.join(QLatin1Char('|')), QString::fromLatin1(c.lines)) << c.in;
    }
    // The text goes to the engine as it was set: a literal that spans lines
    // keeps its own line break. Lines changed afterwards are joined with the
    // text's first line break.
    TADOQuery q;
    // SQL() gives the lines, cut even inside the quoted literal, while SQLText returns the text
    // exactly as it was set, mixed breaks included.
    q.SetSQLText(QStringLiteral("select 'a\nb'\nfrom t\r\nwhere x = 2"));
    EXPECT_EQ(std::as_const(q).SQL(), (QStringList{"select 'a", "b'", "from t", "where x = 2"}));
    EXPECT_EQ(q.SQLText(), QStringLiteral("select 'a\nb'\nfrom t\r\nwhere x = 2"));
    q.SetSQLText(QStringLiteral("select 1\r\nfrom t\nwhere x = 2"));
    EXPECT_EQ(q.SQLText(), QStringLiteral("select 1\r\nfrom t\nwhere x = 2"));
    // Changing the lines through SQL() rebuilds the text from them with the first break, CR LF
    // here, between every two lines.
    q.SQL().append(QStringLiteral("and y = 3"));
    EXPECT_EQ(q.SQLText(), QStringLiteral("select 1\r\nfrom t\r\nwhere x = 2\r\nand y = 3"));
}

TEST(ParseSQLParameters, ScannerRules)
{
    struct Case {
        const char* in;
        const char* out;
        const char* names;
    };
    // Each :name outside quotes and comments becomes ? and its name is listed in order. A doubled
    // quote stays inside its literal, :: casts and := are not parameters, an unclosed quote leaves
    // the rest as text, and a repeated name is listed once per use.
    const Case cases[] = {
        {"select :a, :b_2 from t", "select ?, ? from t", "a,b_2"},
        {"select 'it''s :no', \"col :no\" from t where x = :yes", "select 'it''s :no', \"col :no\" from t where x = ?", "yes"},
        {"select x::int from t", "select x::int from t", ""},
        {"begin x := 1; end", "begin x := 1; end", ""},
        {"-- :c\nselect :p /* :d\n */", "-- :c\nselect ? /* :d\n */", "p"},
        {"select ':open", "select ':open", ""},
        {"select :a, :a", "select ?, ?", "a,a"},
    };
    for (const Case& c : cases) {
        TParsedSQL p = ParseSQLParameters(QString::fromUtf8(c.in));
        EXPECT_EQ(p.text, QString::fromUtf8(c.out)) << c.in;
        EXPECT_EQ(p.names.join(QLatin1Char(',')), QString::fromUtf8(c.names)) << c.in;
    }
}

TEST_F(AdoSqliteTest, FailingStatementsGiveTheDriversText)
{
    q.SetSQLText(QStringLiteral("select * from nosuchtable"));
    try {
        // A failed Open throws with the driver's own message and leaves the query inactive.
        q.Open();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_NE(Msg(e).find("no such table: nosuchtable"), std::string::npos) << Msg(e);
    }
    EXPECT_FALSE(q.Active());
    q.SetSQLText(QStringLiteral("delete from t where id > 3"));
    // ExecSQL answers the number of rows affected: ids 4 and 5.
    EXPECT_EQ(q.ExecSQL(), 2);
    q.SetSQLText(QStringLiteral("delete from t where id > 3"));
    try {
        // Open on a statement that returns no rows throws this fixed text.
        q.Open();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(Msg(e), "CommandText does not return a result set");
    }
    // The connection's Execute also answers the rows affected: the three left after the delete.
    EXPECT_EQ(conn.Execute(QStringLiteral("update t set name = 'z'")), 3);
}

TEST(AdoConnection, BadConnectionsSayWhy)
{
    struct Case {
        const char* cs;
        const char* expected;
    };
    const Case cases[] = {
        {"", "The connection string is empty"},
        {"just words", "is malformed"},
        {"Driver={No Such Driver};Database=x", "[unixODBC][Driver Manager]"},
        {"DSN=nosuchdsn", "Data source name not found"},
        {"Provider=SQLOLEDB.1;Data Source=srv", "The OLE DB provider \"SQLOLEDB.1\" is not available"},
        {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=folder;Extended Properties=\"Lotus WK4;\"", "\"Lotus WK4\" is not supported"},
        {"File Name=/nonexistent/x.udl", "The data link file \"/nonexistent/x.udl\" cannot be read"},
    };
    // Each case builds its own connection, and the expected text must appear in the message.
    // ADD_FAILURE lets the remaining cases run if one connects.
    for (const Case& c : cases) {
        TADOConnection conn;
        conn.SetLoginPrompt(false);
        conn.SetConnectionString(QString::fromUtf8(c.cs));
        try {
            conn.Open();
            ADD_FAILURE() << c.cs << " connected";
        } catch (const EDatabaseError& e) {
            EXPECT_NE(Msg(e).find(c.expected), std::string::npos) << c.cs << " -> " << Msg(e);
        }
        EXPECT_FALSE(conn.Connected());
    }
}

TEST(AdoConnection, RoutesConnectionStrings)
{
    struct Case {
        const char* cs;
        TADORoute::TKind kind;
        const char* odbc;
    };
    // RouteConnectionString only classifies and rewrites; nothing connects. ADO keys become ODBC
    // ones (User ID to UID, Password to PWD, Data Source to DSN, Initial Catalog to DATABASE),
    // Provider and Persist Security Info are dropped, Extended Properties is unwrapped, and every
    // item ends with a semicolon. A Jet .mdb becomes the MDBTools driver with DBQ. An SQLite3
    // string stays with the ODBC driver when it has LoadExt, a Timeout that is not a number, or an
    // empty Database.
    const Case cases[] = {
        {"Provider=MSDASQL.1;Persist Security Info=False;User ID=bob;Password=pw;Data Source=mydsn", TADORoute::rkOdbc,
         "UID=bob;PWD=pw;DSN=mydsn;"},
        {"Provider=MSDASQL;Extended Properties=\"DRIVER=SQLite3;Database=a;b.db\"", TADORoute::rkOdbc,
         "DRIVER=SQLite3;Database=a;b.db;"},
        // The SQLite3 driver's own files are read by the program's SQLite
        // engine, unless the string asks for an option only the driver has.
        {"Driver={SQLite3};Database=/x/y.db", TADORoute::rkSqlite, "Driver={SQLite3};Database=/x/y.db;"},
        {"Driver={SQLite3 ODBC Driver};Database={/x/a;b.db};Timeout=2000", TADORoute::rkSqlite,
         "Driver={SQLite3 ODBC Driver};Database={/x/a;b.db};Timeout=2000;"},
        {"Driver={SQLite3};Database=/x/y.db;LoadExt=/x/ext.so", TADORoute::rkOdbc,
         "Driver={SQLite3};Database=/x/y.db;LoadExt=/x/ext.so;"},
        {"Driver={SQLite3};Database=/x/y.db;Timeout=soon", TADORoute::rkOdbc, "Driver={SQLite3};Database=/x/y.db;Timeout=soon;"},
        {"Driver=SQLite3;Database=", TADORoute::rkOdbc, "Driver=SQLite3;Database=;"},
        {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/data/paths.mdb", TADORoute::rkOdbc, "Driver={MDBTools};DBQ=/data/paths.mdb;"},
        // Keys are matched in any case; a value with blanks at an end is braced.
        {"provider=msdasql;user id=bob;PASSWORD=pw;data SOURCE=mydsn;INITIAL catalog=c", TADORoute::rkOdbc,
         "UID=bob;PWD=pw;DSN=mydsn;DATABASE=c;"},
        {"DRIVER={SQLite3};database=/x/y.db;Description=\" a \";TimeOut=5;uid=u;Pwd=p", TADORoute::rkSqlite,
         "DRIVER={SQLite3};database=/x/y.db;Description={ a };TimeOut=5;uid=u;Pwd=p;"},
        // A key the driver alone knows, with letters beyond ASCII or longer
        // than any the engine takes, keeps the driver.
        {"Driver={SQLite3};Database=/x/y.db;Cl\u00e9=1", TADORoute::rkOdbc, "Driver={SQLite3};Database=/x/y.db;Cl\u00e9=1;"},
        {"Driver={SQLite3};Database=/x/y.db;DescriptionOfTheFile=1", TADORoute::rkOdbc,
         "Driver={SQLite3};Database=/x/y.db;DescriptionOfTheFile=1;"},
    };
    for (const Case& c : cases) {
        TADORoute r = RouteConnectionString(QString::fromUtf8(c.cs));
        // The route's own message is printed when the kind differs.
        EXPECT_EQ(r.kind, c.kind) << c.cs << " " << r.message.toStdString();
        EXPECT_EQ(r.odbcConnectionString, QString::fromUtf8(c.odbc)) << c.cs;
    }
    const TADORoute braced = RouteConnectionString(QStringLiteral("Driver={SQLite3 ODBC Driver};Database={/x/a;b.db};Timeout=2000"));
    // For the engine the braces come off the file name and the driver name, and Timeout becomes
    // the busy timeout in milliseconds.
    EXPECT_EQ(braced.sqlite.fileName, QStringLiteral("/x/a;b.db"));
    EXPECT_EQ(braced.sqlite.busyTimeoutMs, 2000);
    EXPECT_EQ(braced.sqlite.driverDescription, QStringLiteral("SQLite3 ODBC Driver"));
    // The last of the same key in any case wins.
    const TADORoute twice = RouteConnectionString(QStringLiteral("Driver=SQLite3;Database=/x/a.db;TIMEOUT=7;DATABASE=/x/b.db;timeout=9"));
    EXPECT_EQ(twice.kind, TADORoute::rkSqlite);
    EXPECT_EQ(twice.sqlite.fileName, QStringLiteral("/x/b.db"));
    EXPECT_EQ(twice.sqlite.busyTimeoutMs, 9);
    // The string the SQLite engine reports is the driver's, stepping asked
    // for once: added where the string does not name it in any case.
    const struct {
        const char* cs;
        const char* completed;
    } completions[] = {
        {"Driver={SQLite3};Database=/x/y.db", "Driver={SQLite3};Database=/x/y.db;StepAPI=1;"},
        {"Driver={SQLite3};Database=/x/y.db;stepapi=1", "Driver={SQLite3};Database=/x/y.db;stepapi=1;"},
        {"Driver={SQLite3};STEPAPI=0;Database=/x/\u00e9t\u00e9.db", "Driver={SQLite3};STEPAPI=0;Database=/x/\u00e9t\u00e9.db;"},
        {"Driver={SQLite3};Database=/x/\u00e9t\u00e9.db", "Driver={SQLite3};Database=/x/\u00e9t\u00e9.db;StepAPI=1;"},
    };
    // StepAPI=1 is appended only where no StepAPI key of any case is present; an existing
    // STEPAPI=0 is kept as written.
    for (const auto& c : completions) {
        const TADORoute r = RouteConnectionString(QString::fromUtf8(c.cs));
        EXPECT_EQ(r.kind, TADORoute::rkSqlite) << c.cs;
        EXPECT_EQ(r.sqlite.connectionString, QString::fromUtf8(c.completed)) << c.cs;
    }
}

// The FoxPro drivers and provider: a database container or a folder of free
// tables, by SourceType, or by what the source is.
TEST(AdoConnection, RoutesFoxProConnectionStrings)
{
    QTemporaryDir dir;
    const QString dbc = dir.filePath(QStringLiteral("shop.dbc"));
    // The .dbc file must exist, since routing decides by what the source is when SourceType does
    // not say; its content does not matter.
    testenv::WriteFile(dbc, QByteArray("x"));
    struct Case {
        QString cs;
        QString folder;  // empty: refused
        const char* format;
    } cases[] = {
        {"Driver={Microsoft Visual FoxPro Driver};SourceType=DBC;SourceDB=" + dbc + ";", dbc, "Visual FoxPro DBC"},
        {"Driver={Microsoft Visual FoxPro Driver};SourceType=DBF;SourceDB=" + dir.path() + ";", dir.path(), "dBase IV"},
        {"Driver={Microsoft FoxPro VFP Driver (*.dbf)};SourceType=dbc;SourceDB=" + dbc, dbc, "Visual FoxPro DBC"},
        {"Provider=MSDASQL.1;Extended Properties=\"Driver={Microsoft FoxPro VFP Driver (*.dbf)};SourceDB=" + dir.path() + "\"",
         dir.path(), "dBase IV"},
        {"Provider=VFPOLEDB.1;Data Source=" + dbc, dbc, "Visual FoxPro DBC"},
        {"Provider=VFPOLEDB.1;Data Source=" + dir.path(), dir.path(), "dBase IV"},
        {"Driver={Microsoft Visual FoxPro Driver};SourceType=DBC;", QString(), "names no database (SourceDB)"},
        {"Driver={Microsoft Visual FoxPro Driver};SourceType=XYZ;SourceDB=" + dbc, QString(), "is neither DBC nor DBF"},
    };
    // With SourceType DBC, in any case, the route's folder holds the .dbc file itself and the
    // format is the DBC one; with DBF it holds the folder as dBase IV. Provider strings without
    // SourceType read a file as DBC and a folder as dBase IV. Refused strings come back
    // unsupported with a message naming the reason.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cs.toStdString());
        const TADORoute r = RouteConnectionString(c.cs);
        if (c.folder.isEmpty()) {
            EXPECT_EQ(r.kind, TADORoute::rkUnsupported);
            EXPECT_TRUE(r.message.contains(QLatin1String(c.format))) << r.message.toStdString();
        } else {
            EXPECT_EQ(r.kind, TADORoute::rkDesktop) << r.message.toStdString();
            EXPECT_EQ(r.folder, c.folder);
            EXPECT_EQ(r.isamFormat, QLatin1String(c.format));
        }
    }
}

TEST(AdoConnection, DataLinkFileConnects)
{
    QTemporaryDir dir;
    QString db = MakeSqlite(dir, QStringLiteral("ü.db"), {QStringLiteral("create table k (v integer)"),
                                                          QStringLiteral("insert into k values (42)")});
    QString text = QStringLiteral("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                                  "Provider=MSDASQL.1;Persist Security Info=False;Extended Properties=\"DRIVER=SQLite3;Database=%1\"\r\n")
                       .arg(db);
    // FF FE is the UTF-16 little-endian byte order mark, followed by the text's UTF-16 units at
    // two bytes each.
    QByteArray bytes("\xFF\xFE");
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    QString udl = dir.filePath(QStringLiteral("link.udl"));
    testenv::WriteFile(udl, bytes);
    // ReadDataLinkFile answers the third line, the one after the comment, which section 2 cuts out
    // of the text.
    EXPECT_EQ(ReadDataLinkFile(udl), text.section(QStringLiteral("\r\n"), 2, 2));

    TADOConnection conn;
    conn.SetLoginPrompt(false);
    conn.SetConnectionString(QStringLiteral("File Name=") + udl);
    // Opening with File Name reads the file and connects through the string it holds, to a
    // database whose file name is not ASCII.
    conn.Open();
    EXPECT_EQ(conn.DriverDescription(), QStringLiteral("SQLite3"));
    TADOQuery q;
    q.SetConnection(&conn);
    q.SetSQLText(QStringLiteral("select v from k"));
    q.Open();
    EXPECT_EQ(q.Fields()[0]->AsInteger(), 42);

    // A file holding only a section header, in UTF-16 with its mark, has no string to read and
    // throws.
    testenv::WriteFile(udl, QByteArray("\xFF\xFE[\0o\0]\0", 8));
    try {
        ReadDataLinkFile(udl);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_NE(Msg(e).find("holds no connection string"), std::string::npos) << Msg(e);
    }
}

TEST(AdoConnection, TableNamesWithAndWithoutSystemTables)
{
    QTemporaryDir dir;
    QString db = MakeSqlite(dir, QStringLiteral("n.db"), {QStringLiteral("create table alpha (v integer)"),
                                                          QStringLiteral("create view beta as select * from alpha")});
    TADOConnection conn;
    conn.SetLoginPrompt(false);
    conn.SetConnectionString(SqliteConn(db));
    QStringList names;
    // Without system tables the list has tables and views but not sqlite_master; asking for system
    // tables still keeps the user tables.
    conn.GetTableNames(names, false);
    EXPECT_TRUE(names.contains(QStringLiteral("alpha")));
    EXPECT_TRUE(names.contains(QStringLiteral("beta")));
    EXPECT_FALSE(names.contains(QStringLiteral("sqlite_master")));
    conn.GetTableNames(names, true);
    EXPECT_TRUE(names.contains(QStringLiteral("alpha")));
}

TEST(AdoConnection, LoginPromptAsksThroughTheHook)
{
    QTemporaryDir dir;
    QString db = MakeSqlite(dir, QStringLiteral("l.db"), {QStringLiteral("create table k (v integer)")});
    TADOConnection conn;
    // The prompt is left on here, so Open goes through OnLogin, which is offered the UID item's
    // value.
    conn.SetConnectionString(SqliteConn(db) + QStringLiteral("UID=first;"));
    QString seenUser;
    conn.OnLogin = [&](QString& user, QString& password) {
        seenUser = user;
        password = QStringLiteral("secret");
        return false;
    };
    // Refusing makes Open throw and leaves the connection closed; accepting lets it connect.
    EXPECT_THROW(conn.Open(), EDatabaseError);
    EXPECT_EQ(seenUser, QStringLiteral("first"));
    EXPECT_FALSE(conn.Connected());
    conn.OnLogin = [&](QString&, QString&) { return true; };
    conn.Open();
    EXPECT_TRUE(conn.Connected());
    // The login the hook is offered is the string's, under either key in any
    // case; a string without one offers none.
    const struct {
        const char* items;
        const char* user;
        const char* password;
    } logins[] = {
        {"", "", ""},
        {"Description=uid and pwd;", "", ""},
        {"User ID=bob;Password={p;w};", "bob", "p;w"},
        {"uSeR iD = ann ;pwd=x;", "ann", "x"},
        {"PWD=only;", "", "only"},
        {"Description=\u00e9t\u00e9;Uid=\u00e9;", "\u00e9", ""},
        {"Description=\u00e9t\u00e9;", "", ""},
    };
    // Each case's hook refuses, so Open throws and the values recorded are the ones offered. They
    // start as "?", so the hook must be called even for a string with no login, and then it is
    // offered empty values. Keys match in any case with the blanks around them trimmed, braces
    // come off, and "uid" inside another item's value does not count.
    for (const auto& l : logins) {
        TADOConnection other;
        other.SetConnectionString(SqliteConn(dir.filePath(QStringLiteral("m.db"))) + QString::fromUtf8(l.items));
        QString user = QStringLiteral("?"), password = QStringLiteral("?");
        other.OnLogin = [&](QString& u, QString& p) {
            user = u;
            password = p;
            return false;
        };
        EXPECT_THROW(other.Open(), EDatabaseError) << l.items;
        EXPECT_EQ(user, QString::fromUtf8(l.user)) << l.items;
        EXPECT_EQ(password, QString::fromUtf8(l.password)) << l.items;
    }
}

TEST_F(AdoSqliteTest, TableAppendEditDeleteWriteThrough)
{
    TADOTable tbl;
    tbl.SetConnection(&conn);
    tbl.SetTableName(QStringLiteral("t"));
    tbl.Open();
    EXPECT_EQ(tbl.ClassName(), QStringLiteral("TADOTable"));
    // Append enters dsInsert, and Post writes the row and returns to dsBrowse with 6 records;
    // Cancel drops the second appended row.
    tbl.Append();
    EXPECT_EQ(tbl.State(), dsInsert);
    tbl.FieldByName(QStringLiteral("id"))->SetAsString(QStringLiteral("6"));
    tbl.FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("ñ"));
    tbl.Post();
    EXPECT_EQ(tbl.State(), dsBrowse);
    EXPECT_EQ(tbl.RecordCount(), 6);
    tbl.Append();
    tbl.Fields()[0]->SetAsInteger(7);
    tbl.Cancel();
    EXPECT_EQ(tbl.RecordCount(), 6);

    tbl.First();
    tbl.Edit();
    tbl.Fields()[1]->SetAsString(QStringLiteral("first"));
    tbl.Post();
    tbl.Next();
    // Deleting id 2 leaves the cursor on the next record, id 3.
    tbl.Delete();
    EXPECT_EQ(tbl.RecordCount(), 5);
    EXPECT_EQ(tbl.Fields()[0]->AsInteger(), 3);
    EXPECT_THROW(tbl.Fields()[0]->SetAsInteger(1), EDatabaseError);  // not editing

    TADOQuery check;
    check.SetConnection(&conn);
    // A separate query reads the table back sorted by id, so the result shows that every change
    // reached the database.
    check.SetSQLText(QStringLiteral("select group_concat(id || name, ' ') from (select * from t order by id)"));
    check.Open();
    EXPECT_EQ(check.Fields()[0]->AsString(), QStringLiteral("1first 3c 4d 5e 6ñ"));
}

TEST_F(AdoSqliteTest, DataLinksFollowAWindowOfRecords)
{
    q.SetSQLText(QStringLiteral("select id from t order by id"));
    TDataSource src;
    src.SetDataSet(&q);
    RecordingLink link;
    link.SetDataSource(&src);
    // The link keeps a window of 3 buffered records.
    link.SetBufferCount(3);
    EXPECT_FALSE(link.Active());
    q.Open();
    // Opening activates the link once, fills the window with records 1 to 3 and makes its first
    // row active.
    EXPECT_TRUE(link.Active());
    EXPECT_EQ(link.active, 1);
    EXPECT_EQ(link.RecordCount(), 3);
    EXPECT_EQ(link.ActiveRecord(), 0);
    q.MoveBy(3);  // record 4: the window slides to 2..4
    // The cursor stays in the window's last row, index 2, and the slide of one record is reported
    // as -1.
    EXPECT_EQ(link.ActiveRecord(), 2);
    EXPECT_EQ(link.lastDistance, -1);
    link.SetActiveRecord(0);  // fields read record 2 meanwhile
    EXPECT_EQ(q.Fields()[0]->AsInteger(), 2);
    link.SetActiveRecord(2);
    EXPECT_EQ(q.Fields()[0]->AsInteger(), 4);
    q.Last();
    // At the end the cursor stays in the window's last row, and at the start in its first.
    EXPECT_EQ(link.ActiveRecord(), 2);
    q.First();
    EXPECT_EQ(link.ActiveRecord(), 0);

    int scrolls = link.scrolled;
    // While controls are disabled, moving sends no DataSetScrolled; EnableControls then sends a
    // single DataSetChanged for all the moves.
    q.DisableControls();
    EXPECT_TRUE(q.ControlsDisabled());
    for (q.First(); !q.Eof(); q.Next()) {
    }
    EXPECT_EQ(link.scrolled, scrolls);
    int changes = link.changed;
    q.EnableControls();
    EXPECT_FALSE(q.ControlsDisabled());
    EXPECT_EQ(link.changed, changes + 1);
    q.Close();
    // Closing the data set deactivates the link.
    EXPECT_FALSE(link.Active());
}

TEST(AdoPostgres, ColumnTypesSizesAndUnicode)
{
    SARN_REQUIRE_PG(pg);
    TADOConnection conn;
    conn.SetLoginPrompt(false);
    conn.SetConnectionString(pg);
    conn.Open();
    // Each run starts from a fresh table.
    conn.Execute(QStringLiteral("drop table if exists h3_types"));
    conn.Execute(QStringLiteral(
        "create table h3_types (i integer, bi bigint, si smallint, r real, d double precision, n numeric(12,3), "
        "vc varchar(15), c char(4), tx text, b bytea, dt date, tm time, ts timestamp, bo boolean, u uuid)"));
    conn.Execute(QStringLiteral(
        "insert into h3_types values (-7, 9000000000, 12, 1.5, -2.25, 1234.500, 'Zürich € 日本', 'ab', "
        "'ünïcödé text', '\\x00ff10', '2024-02-29', '13:45:10', '2023-12-31 23:59:58.250', true, "
        "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11')"));
    conn.Execute(QStringLiteral("insert into h3_types (i) values (null)"));
    TADOQuery q;
    q.SetConnection(&conn);
    q.SetSQLText(QStringLiteral("select * from h3_types order by i nulls last"));
    q.Open();
    struct Expect {
        const char* name;
        TFieldType type;
        int size;
        const char* text;
    };
    // integer, smallint and bigint keep distinct types here, unlike SQLite's columns.
    // numeric(12,3) is ftBCD with size 3 and precision 12, char(4) keeps its padding, and text is
    // sized by its longest value.
    const Expect rows[] = {
        {"i", ftInteger, 0, "-7"},
        {"bi", ftLargeint, 0, "9000000000"},
        {"si", ftSmallint, 0, "12"},
        {"r", ftFloat, 0, "1.5"},
        {"d", ftFloat, 0, "-2.25"},
        {"n", ftBCD, 3, "1234.5"},
        {"vc", ftString, 15, "Zürich € 日本"},
        {"c", ftString, 4, "ab  "},
        {"tx", ftString, 12, "ünïcödé text"},  // text: sized by its longest value
        {"b", ftBlob, 0, nullptr},
        {"dt", ftDate, 0, nullptr},
        {"tm", ftTime, 0, nullptr},
        {"ts", ftDateTime, 0, nullptr},
        {"bo", ftBoolean, 0, nullptr},
        {"u", ftGuid, 38, nullptr},
    };
    ASSERT_EQ(q.FieldCount(), int(std::size(rows)));
    for (const Expect& e : rows) {
        TField* f = q.FieldByName(QLatin1String(e.name));
        EXPECT_EQ(f->DataType(), e.type) << e.name;
        if (e.size) { EXPECT_EQ(f->Size(), e.size) << e.name; }
        if (e.text) { EXPECT_EQ(f->AsString(), QString::fromUtf8(e.text)) << e.name; }
    }
    EXPECT_EQ(q.FieldByName(QStringLiteral("n"))->Precision(), 12);
    EXPECT_EQ(q.FieldByName(QStringLiteral("b"))->AsBytes(), QByteArray("\x00\xFF\x10", 3));
    // The timestamp keeps its 250 milliseconds.
    EXPECT_EQ(q.FieldByName(QStringLiteral("ts"))->AsDateTime(), QDateTime(QDate(2023, 12, 31), QTime(23, 59, 58, 250)));
    EXPECT_EQ(q.FieldByName(QStringLiteral("dt"))->AsDateTime().date(), QDate(2024, 2, 29));
    EXPECT_EQ(q.FieldByName(QStringLiteral("tm"))->AsDateTime().time(), QTime(13, 45, 10));
    EXPECT_TRUE(q.FieldByName(QStringLiteral("u"))->AsString().contains(QStringLiteral("a0eebc99"), Qt::CaseInsensitive));
    // The second row, sorted last by nulls last, holds only NULLs.
    q.Next();
    for (int i = 0; i < q.FieldCount(); ++i) EXPECT_TRUE(q.Fields()[i]->IsNull()) << i;

    // Parameters with text that is not ASCII, and a failing statement's own text.
    TADOQuery p;
    p.SetConnection(&conn);
    p.SetSQLText(QStringLiteral("select count(*) from h3_types where vc = :v"));
    // A non-ASCII value bound as a parameter still matches row 1.
    p.Parameters().ParamByName(QStringLiteral("v"))->SetValue(QStringLiteral("Zürich € 日本"));
    p.Open();
    EXPECT_EQ(p.Fields()[0]->AsInteger(), 1);
    p.SetSQLText(QStringLiteral("select * from h3_missing"));
    try {
        p.Open();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_NE(Msg(e).find("h3_missing"), std::string::npos) << Msg(e);
    }
    QStringList names;
    conn.GetTableNames(names, false);
    EXPECT_TRUE(names.contains(QStringLiteral("h3_types")));
    conn.Execute(QStringLiteral("drop table h3_types"));
}

// Dates, times and timestamps that no field of their type holds (years past
// 9999, infinity, BC timestamps, 24:00:00), which the driver as a date
// structure turns into other dates without a word (today's among them): the
// value is left empty and said with the row and the driver's text, whether
// the result is read whole or in blocks. The values around keep theirs.
TEST(AdoPostgres, DatesNoFieldHoldsAreNotOtherDates)
{
    SARN_REQUIRE_PG(pg);
    TADOConnection conn;
    conn.SetLoginPrompt(false);
    conn.SetConnectionString(pg);
    conn.Open();
    // The session runs in UTC, so timestamps come back as they were written.
    conn.Execute(QStringLiteral("set timezone = 'UTC'"));
    struct TCase {
        const char* type;
        const char* literal;  // of the rows a field holds
        const char* held;     // their value as yyyy-MM-dd HH:mm:ss.zzz
        const char* other;    // rows 2 and 500; null: every value is held
    };
    // Every row holds the literal except rows 2 and 500, which get the value no field holds. Held
    // values are cut, not rounded, to milliseconds (.250999 reads .250), and times read with the
    // date 1899-12-30.
    const TCase cases[] = {
        {"date", "2024-02-29", "2024-02-29 00:00:00.000", "10000-01-01"},
        {"date", "0001-01-01", "0001-01-01 00:00:00.000", "infinity"},
        {"date", "9999-12-31", "9999-12-31 00:00:00.000", "-infinity"},
        {"date", "1899-12-30", "1899-12-30 00:00:00.000", "5874897-12-31"},
        {"timestamp", "2023-12-31 23:59:58.250999", "2023-12-31 23:59:58.250", "10000-01-01 00:00:00"},
        {"timestamp", "1600-02-29 01:02:03.456789", "1600-02-29 01:02:03.456", "0044-03-15 12:00:00 BC"},
        {"timestamp", "9999-12-31 23:59:59.999999", "9999-12-31 23:59:59.999", "-infinity"},
        {"time", "13:45:10.5", "1899-12-30 13:45:10.500", "24:00:00"},
        {"time", "00:00:00", "1899-12-30 00:00:00.000", nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << (c.other ? c.other : "(all held)"));
        conn.Execute(QStringLiteral("drop table if exists h3_dates"));
        conn.Execute(QStringLiteral("create table h3_dates (i integer, v %1)").arg(QLatin1String(c.type)));
        conn.Execute(QStringLiteral("insert into h3_dates select g, '%1' from generate_series(1, 600) g")
                         .arg(QLatin1String(c.literal)));
        if (c.other) {
            conn.Execute(QStringLiteral("update h3_dates set v = '%1' where i in (2, 500)").arg(QLatin1String(c.other)));
        }
        // Read whole, then forward-only in blocks of 100, where row 500 comes in the fifth block.
        for (const bool streamed : {false, true}) {
            SCOPED_TRACE(streamed ? "in blocks of 100" : "whole");
            TADOQuery q;
            q.SetConnection(&conn);
            q.SetSQLText(QStringLiteral("select i, v from h3_dates order by i"));
            q.SetUnidirectional(streamed);
            q.SetBlockRows(100);
            q.Open();
            TField* v = q.FieldByName(QStringLiteral("v"));
            // The column keeps its date type despite the values it cannot hold.
            EXPECT_NE(v->DataType(), ftString);
            int rows = 0;
            for (q.First(); !q.Eof(); q.Next()) {
                ++rows;
                if (c.other && (rows == 2 || rows == 500)) {
                    ASSERT_TRUE(v->IsNull()) << "row " << rows << ": " << v->AsString().toStdString();
                    // The server's own text of the value, as psql shows it,
                    // beside the NULL (in whichever block it came).
                    const TRowStore::TUnheld* u = v->Unheld();
                    ASSERT_TRUE(u) << "row " << rows;
                    EXPECT_EQ(u->text, c.other);
                    // resultRow counts from 1, like rows.
                    EXPECT_EQ(u->resultRow, rows);
                } else {
                    EXPECT_FALSE(v->Unheld()) << "row " << rows;
                    ASSERT_EQ(v->AsDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")), QLatin1String(c.held))
                        << "row " << rows;
                }
            }
            EXPECT_EQ(rows, 600);
            // No note of the engine's (only the fractions cut to milliseconds):
            // a writer whose format takes no text says what it left empty.
            const QString notes = q.FetchNotes().join(QLatin1Char('\n'));
            EXPECT_FALSE(notes.contains(QStringLiteral("left empty"))) << notes.toStdString();
        }
    }
    conn.Execute(QStringLiteral("drop table h3_dates"));
}

TEST(AdoDesktop, JetDBaseFolderAndWindowsDriverStringUseTheDesktopEngine)
{
    QTemporaryDir dir;
    TADOConnection conn;
    conn.SetLoginPrompt(false);
    // A Jet provider with dBase IV on a folder goes to the desktop engine, whose tables are .dbf
    // files in that folder.
    conn.SetConnectionString(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Extended Properties=\"dBase IV;\"").arg(dir.path()));
    conn.Open();
    EXPECT_EQ(conn.DriverDescription(), QStringLiteral("dBase IV"));
    TADOCommand cmd;
    cmd.SetConnection(&conn);
    cmd.SetCommandText(QStringLiteral("create table people (name char(10), qty integer)"));
    cmd.Execute();
    // The file name's case is allowed to differ.
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("people.dbf"))) || QFile::exists(dir.filePath(QStringLiteral("PEOPLE.DBF"))));
    cmd.SetCommandText(QStringLiteral("insert into people values (:n, :q)"));
    cmd.Parameters().ParamByName(QStringLiteral("n"))->SetValue(QStringLiteral("Ann"));
    cmd.Parameters().ParamByName(QStringLiteral("q"))->SetValue(3);
    // The insert, with both parameters bound, affects one row.
    EXPECT_EQ(cmd.Execute(), 1);
    conn.Close();

    // The Windows dBase driver's string goes to the same engine.
    conn.SetConnectionString(QStringLiteral("Driver={Microsoft dBase Driver (*.dbf)};DriverID=277;DefaultDir=%1;").arg(dir.path()));
    TADOTable t;
    t.SetConnection(&conn);
    t.SetTableName(QStringLiteral("people"));
    t.Open();
    ASSERT_EQ(t.RecordCount(), 1);
    // char(10) is padded to 10, so the name is trimmed before comparing.
    EXPECT_EQ(t.FieldByName(QStringLiteral("name"))->AsString().trimmed(), QStringLiteral("Ann"));
    EXPECT_EQ(t.FieldByName(QStringLiteral("qty"))->AsInteger(), 3);
    EXPECT_EQ(t.FieldByName(QStringLiteral("name"))->DataType(), ftString);
    EXPECT_EQ(t.FieldByName(QStringLiteral("name"))->Size(), 10);
    QStringList names;
    conn.GetTableNames(names, false);
    EXPECT_TRUE(names.contains(QStringLiteral("people"), Qt::CaseInsensitive)) << names.join(QLatin1Char(',')).toStdString();

    TADOConnection missing;
    missing.SetLoginPrompt(false);
    missing.SetConnectionString(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1/nope;Extended Properties=dBase IV;").arg(dir.path()));
    // A Data Source folder that does not exist makes Open throw.
    EXPECT_THROW(missing.Open(), EDatabaseError);
}

// The private MariaDB server answers through its ODBC driver, and a value read
// by the program equals what the server's own client prints.
TEST(AdoDataSet, MariaDbServerAnswersLikeItsOwnClient)
{
    SARN_REQUIRE_MY(my);
    TADOConnection conn;
    conn.SetLoginPrompt(false);
    conn.SetConnectionString(my);
    conn.Open();
    conn.Execute(QStringLiteral("drop table if exists smoke_names"));
    conn.Execute(QStringLiteral("create table smoke_names (id int, n varchar(40)) character set utf8mb4"));
    conn.Execute(QStringLiteral("insert into smoke_names values (1, 'Zürich € 日本')"));
    TADOQuery q;
    q.SetConnection(&conn);
    q.SetSQLText(QStringLiteral("select n from smoke_names where id = 1"));
    q.Open();
    QString client;
    // -N -B prints bare, tab-separated values without column names; trimmed drops the final
    // newline.
    ASSERT_EQ(testenv::RunCommand(QStringLiteral("mariadb --no-defaults -N -B -h127.0.0.1 -P%1 -usarn -psarn sarn "
                                                 "-e 'select n from smoke_names where id = 1'")
                                      .arg(testenv::MyPort()),
                                  &client),
              0)
        << client.toStdString();
    EXPECT_EQ(q.FieldByName(QStringLiteral("n"))->AsString(), client.trimmed());
}

// Values the MariaDB driver hands over badly unless asked the right way: a
// TIME beyond a day (no time of day: read as the driver's text and said in
// the notes, no row dropped), BIT beside text, unsigned integers at their
// limits. Each equals what the server's own client prints.
TEST(AdoDataSet, MariaDbTimesBitsAndUnsignedKeepTheirValues)
{
    SARN_REQUIRE_MY(my);
    TADOConnection conn;
    conn.SetLoginPrompt(false);
    conn.SetConnectionString(my);
    conn.Open();
    conn.Execute(QStringLiteral("drop table if exists fetch_edges"));
    conn.Execute(QStringLiteral("create table fetch_edges (id int, t time, b bit(1), s varchar(10), u bigint unsigned, "
                                "ui int unsigned, si smallint unsigned, ti tinyint unsigned, tx text)"));
    conn.Execute(QStringLiteral("insert into fetch_edges values (1, '25:00:00', b'0', 'a', 18446744073709551615, "
                                "4294967295, 65535, 255, 'x'), (2, '-838:59:59', b'1', 'b', 9223372036854775808, 0, 0, 0, ''), "
                                "(3, '12:00:00', b'0', 'c', 0, 1, 1, 1, null)"));
    const QString select = QStringLiteral("select id, t, b, s, u, ui, si, ti, tx from fetch_edges order by id");
    TADOQuery q;
    q.SetConnection(&conn);
    q.SetSQLText(select);
    q.Open();
    QString client;
    ASSERT_EQ(testenv::RunCommand(QStringLiteral("mariadb --no-defaults -N -B -h127.0.0.1 -P%1 -usarn -psarn sarn -e '%2'")
                                      .arg(testenv::MyPort(), select),
                                  &client),
              0)
        << client.toStdString();
    // The client prints one line per row, cells separated by tabs and NULL as the word NULL.
    const QStringList lines = client.trimmed().split(QLatin1Char('\n'));
    // The result has as many records as the client printed lines.
    ASSERT_EQ(q.RecordCount(), lines.size());
    int row = 0;
    for (q.First(); !q.Eof(); q.Next(), ++row) {
        const QStringList cells = lines[row].split(QLatin1Char('\t'));
        ASSERT_EQ(cells.size(), q.FieldCount());
        for (int c = 0; c < q.FieldCount(); ++c) {
            TField* f = q.Fields()[c];
            QString want = cells[c];
            if (want == QLatin1String("NULL")) {
                EXPECT_TRUE(f->IsNull()) << row << " " << c;
                continue;
            }
            // The client prints BIT(1) as its byte.
            if (f->FieldName() == QLatin1String("b")) want = want == QLatin1String("\x01") ? QStringLiteral("True") : QStringLiteral("False");
            EXPECT_EQ(f->DisplayText(), want) << "row " << row << " column " << f->FieldName().toStdString();
        }
    }
    // t and tx come as strings, and the only note is for column t.
    EXPECT_EQ(q.FieldByName(QStringLiteral("t"))->DataType(), ftString);
    EXPECT_EQ(q.FieldByName(QStringLiteral("tx"))->DataType(), ftString);
    const QStringList notes = q.FetchNotes();
    ASSERT_EQ(notes.size(), 1) << notes.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(notes[0].startsWith(QStringLiteral("Column t: "))) << notes[0].toStdString();
    conn.Execute(QStringLiteral("drop table fetch_edges"));
}

// The text of a money value in the forms lc_monetary gives it.
TEST(MoneyText, DecimalOfEveryForm)
{
    struct TCase {
        const char* text;
        const char* decimal;  // null: no amount
    };
    // The decimal keeps the fraction digits as written ("0.00", "5.5"). Group marks of every kind
    // go, a decimal comma becomes a point, and a leading minus or parentheses make the amount
    // negative. Empty text or a lone symbol gives no amount.
    const TCase cases[] = {
        {"$92,233,720,368,547,758.07", "92233720368547758.07"},
        {"-$92,233,720,368,547,758.08", "-92233720368547758.08"},
        {"$0.00", "0.00"},
        {"-$1,234.50", "-1234.50"},
        {"($1,234.50)", "-1234.50"},
        {"-1.234,50 \xE2\x82\xAC", "-1234.50"},                 // de_DE
        {"1\xE2\x80\xAF" "234\xE2\x80\xAF" "567,89 \xE2\x82\xAC", "1234567.89"},  // fr_FR, narrow no-break spaces
        {"Fr. 1'234.05", "1234.05"},
        {"\xEF\xBF\xA5" "1,234", "1234"},                       // ja_JP: no fraction
        {"\xEF\xBF\xA5" "1,234,567", "1234567"},
        {"\xEF\xBF\xA5" "7", "7"},
        {"$5.5", "5.5"},
        {"", nullptr},
        {"$", nullptr},
    };
    for (const TCase& c : cases) {
        std::string out;
        // ok tells whether an amount was found; out is checked only then.
        const bool ok = dbengine::DecimalFromMoneyText(c.text, &out);
        EXPECT_EQ(ok, c.decimal != nullptr) << c.text;
        if (c.decimal) {
            EXPECT_EQ(out, c.decimal) << c.text;
        }
    }
}

// PostgreSQL's money, which the driver describes as a float: its text in
// lc_monetary's form is taken as a decimal, so every cent stays (as a double
// 92233720368547758.07 was 9.223372036854776e+16). psql gives the values as
// numeric; the result shows the same, whole or in blocks, in any form.
TEST(AdoPostgres, MoneyKeepsEveryCent)
{
    SARN_REQUIRE_PG(pg);
    // Reads one item's value from the pg string, with the key matched in any case; the psql
    // command is built from these values.
    auto key = [&](const QString& name) {
        const QRegularExpression re(QStringLiteral("(?:^|;)%1=([^;]*)").arg(name), QRegularExpression::CaseInsensitiveOption);
        return re.match(pg).captured(1);
    };
    TADOConnection conn;
    conn.SetLoginPrompt(false);
    conn.SetConnectionString(pg);
    conn.Open();
    conn.Execute(QStringLiteral("drop table if exists h3_money"));
    conn.Execute(QStringLiteral("create table h3_money (i integer, v money)"));
    // The rows cycle through eight values by g % 8, one of them NULL; 600 rows fill several blocks
    // of 100.
    conn.Execute(QStringLiteral(
        "insert into h3_money select g, (array[92233720368547758.07, -92233720368547758.08, 0, 1234.5, -0.01, 1000000, "
        "123456789012.34, null])[1 + g % 8]::numeric::money from generate_series(1, 600) g"));
    // -At prints bare values one per line, coalesce prints NULL for nulls, and the numeric cast
    // gives the exact decimal.
    const QString psql = QStringLiteral("PGPASSWORD='%1' psql -X -At -h '%2' -p '%3' -U '%4' '%5' -c '%6'")
                             .arg(key(QStringLiteral("Pwd")), key(QStringLiteral("Server")), key(QStringLiteral("Port")),
                                  key(QStringLiteral("Uid")), key(QStringLiteral("Database")),
                                  QStringLiteral("select coalesce(v::numeric::text, $$NULL$$) from h3_money order by i"));
    QString shown;
    ASSERT_EQ(testenv::RunCommand(psql, &shown), 0) << shown.toStdString();
    QStringList want = shown.trimmed().split(QLatin1Char('\n'));
    ASSERT_EQ(want.size(), 600);
    // A decimal field shows no zeros after the last digit of its fraction.
    for (QString& w : want) {
        // Only values with a point lose trailing zeros: "1234.50" becomes "1234.5" and
        // "1000000.00" becomes "1000000", while a "1000000" without a point keeps its zeros.
        if (w.contains(QLatin1Char('.'))) w.remove(QRegularExpression(QStringLiteral("\\.?0+$")));
    }
    // Whatever lc_monetary the session has: the form of the text follows it.
    for (const char* monetary : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
        try {
            // If the server lacks a locale, the set fails and that form is skipped with a note on
            // stderr.
            conn.Execute(QStringLiteral("set lc_monetary = '%1'").arg(QLatin1String(monetary)));
        } catch (const std::exception&) {
            std::fprintf(stderr, "lc_monetary %s is not installed on the server; not checked\n", monetary);
            continue;
        }
        for (const bool streamed : {false, true}) {
            SCOPED_TRACE(testing::Message() << monetary << (streamed ? " in blocks of 100" : " whole"));
            TADOQuery q;
            q.SetConnection(&conn);
            q.SetSQLText(QStringLiteral("select i, v from h3_money order by i"));
            q.SetUnidirectional(streamed);
            q.SetBlockRows(100);
            q.Open();
            TField* v = q.FieldByName(QStringLiteral("v"));
            // Money arrives as a decimal field, not as a float.
            EXPECT_EQ(v->DataType(), ftBCD);
            int rows = 0;
            for (q.First(); !q.Eof(); q.Next()) {
                const QString got = v->IsNull() ? QStringLiteral("NULL") : v->AsString();
                // ASSERT stops the check at the first row that differs.
                ASSERT_EQ(got, want[rows]) << "row " << rows + 1;
                ++rows;
            }
            EXPECT_EQ(rows, 600);
            // Reading money leaves no notes.
            EXPECT_TRUE(q.FetchNotes().isEmpty()) << q.FetchNotes().join(QLatin1Char('\n')).toStdString();
        }
    }
    conn.Execute(QStringLiteral("drop table h3_money"));
}
