// Text tables of a folder read through the desktop-table engine: an empty
// field written as "" is an empty text, an empty field without quotes is NULL;
// Schema.ini and ".sch" files of every kind.
#include "ADODB.h"
#include "DeskTable.h"
#include "SarnError.h"
#include "TestEnv.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// The file has a title line and three rows: row 1 writes name as a quoted empty field, row 2
// leaves name bare and writes note as a quoted empty field, and row 3 puts a comma inside quotes
// and doubles each quote inside a quoted field, which must come back as one quote each.
TEST(TextTable, QuotedEmptyFieldsAreEmptyTextAndBareOnesAreNull)
{
    QTemporaryDir dir;
    testenv::WriteFile(dir.filePath(QStringLiteral("people.csv")),
                       "id,name,note\r\n1,\"\",x\r\n2,,\"\"\r\n3,\"Ann, B.\",\"say \"\"hi\"\"\"\r\n");
    // The folder is opened as a database of text tables, so people.csv is read as the table
    // "people".
    sqlite3* db = desktable::OpenFolder(dir.path(), QStringLiteral("Text"));
    ASSERT_NE(db, nullptr);
    sqlite3_stmt* st = nullptr;
    // Each value sits beside its own "is null" flag, so a NULL and an empty text, which look alike
    // when read back as text, can be told apart.
    ASSERT_EQ(sqlite3_prepare_v2(db, "select id, name is null, name, note is null, note from people order by id", -1,
                                 &st, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    // The flags are the expected 0 or 1 of the "is null" columns; a null name means the text is
    // not compared, as in row 2, where name is NULL.
    struct TRow {
        int nameNull;
        const char* name;
        int noteNull;
        const char* note;
    } expected[] = {{0, "", 0, "x"}, {1, nullptr, 0, ""}, {0, "Ann, B.", 0, "say \"hi\""}};
    for (const TRow& row : expected) {
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(st, 1), row.nameNull);
        // Only row 2 skips this, because its name is NULL and only its flag says so.
        if (row.name) { EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)), row.name); }
        EXPECT_EQ(sqlite3_column_int(st, 3), row.noteNull);
        // The note is compared in every row; row 2's note must be an empty text, not NULL, because
        // it was written as a quoted empty field.
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 4)), row.note);
    }
    // Exactly three rows: the title line gives the column names and is not a row.
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// Every row of a query with each value's kind: "<null>", "i:<integer>",
// "d:<shortest double>", "t:<text>".
std::vector<QStringList> TypedRows(sqlite3* db, const char* sql, QString* error)
{
    // The loop first needs a prepared statement, then steps until SQLITE_DONE or an error; every
    // row is kept, so a failure part way returns the rows read so far together with the error.
    std::vector<QStringList> rows;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        QStringList row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            switch (sqlite3_column_type(st, c)) {
            case SQLITE_NULL: row << QStringLiteral("<null>"); break;
            case SQLITE_INTEGER: row << QStringLiteral("i:%1").arg(sqlite3_column_int64(st, c)); break;
            // Seventeen significant digits print a double in full, and 'g' drops trailing zeros;
            // the cases use values exact in binary, so 2.5 prints as "d:2.5" and -1e3 as
            // "d:-1000".
            case SQLITE_FLOAT: row << QStringLiteral("d:%1").arg(QString::number(sqlite3_column_double(st, c), 'g', 17)); break;
            // Text and blob values both fall here and are both marked "t:".
            default: row << QStringLiteral("t:") + QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)));
            }
        }
        rows.push_back(row);
        // rc is set back to SQLITE_OK so the loop condition lets the next step run.
        rc = SQLITE_OK;
    }
    *error = (rc == SQLITE_DONE || rc == SQLITE_OK) ? QString() : QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(st);
    return rows;
}

// Only prepares the query, so names and declared types are known without reading any row; when
// prepare fails, a one-item list holding the error is returned, so the comparison with the
// expected list fails and shows the message.
QStringList Columns(sqlite3* db, const char* sql, bool declared)
{
    QStringList out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return {QString::fromUtf8(sqlite3_errmsg(db))};
    for (int c = 0; c < sqlite3_column_count(st); ++c)
        out << QString::fromUtf8(declared ? sqlite3_column_decltype(st, c) : sqlite3_column_name(st, c));
    sqlite3_finalize(st);
    return out;
}

// Text tables described the way people write Schema.ini and ".sch" files by
// hand, after the published key lists of the text drivers; each case gives
// the files, a query, the column names and types, and the rows.
TEST(TextTable, SchemaFilesOfEveryKind)
{
    // In the tab-delimited case, name is VARCHAR(7) because its longest value, "Beta, B", has
    // seven characters; the comma stays inside the value since tabs separate the fields there.
    struct TCase {
        const char* name;
        // Each pair is a file name and its exact bytes, written into a fresh folder.
        std::vector<std::pair<const char*, QByteArray>> files;
        const char* sql;
        QStringList columns;
        QStringList types;  // empty: not checked
        // The expected output of TypedRows, one list per row in the order the query returns them.
        std::vector<QStringList> rows;
    };
    // Two worked cases: "1.234,50 €", read with "." as the thousands symbol and "," as the decimal
    // symbol, becomes 1234.5 and prints as "d:1234.5"; "12345678901234567890" has more digits than
    // a 64-bit integer can hold, and "007" would lose its zeros, so those columns stay text,
    // VARCHAR(20) and VARCHAR(3), as does "0.12345678901234567891", 22 characters long.
    const TCase cases[] = {
        {"tab-delimited",
         {{"Schema.ini", "[t.txt]\r\nFormat=TabDelimited\r\nColNameHeader=True\r\n"},
          {"t.txt", "id\tname\r\n1\tAlpha\r\n2\tBeta, B\r\n"}},
         "select * from t",
         {"id", "name"},
         {"INTEGER", "VARCHAR(7)"},
         {{"i:1", "t:Alpha"}, {"i:2", "t:Beta, B"}}},
        {"delimited by a semicolon, decimal comma",
         {{"Schema.ini", "[t.csv]\nFormat=Delimited(;)\nDecimalSymbol=,\n"}, {"t.csv", "a;b\n1,5;x\n-2,25;\"y;z\"\n"}},
         "select * from t",
         {"a", "b"},
         {"DOUBLE", "VARCHAR(3)"},
         {{"d:1.5", "t:x"}, {"d:-2.25", "t:y;z"}}},
        {"fixed length without titles, ragged last field",
         {{"schema.ini",
           "[T.TXT]\r\nColNameHeader=False\r\nFormat=FixedLength\r\nCol1=code Char Width 3\r\n"
           "Col2=qty Integer Width 5\r\nCol3=name Text Width 8\r\n"},
          {"t.txt", "AB 00012Zed     \r\nC  -0003Ann\r\n        x\r\n"}},
         "select * from t",
         {"code", "qty", "name"},
         {"VARCHAR(3)", "INTEGER", "VARCHAR(3)"},
         {{"t:AB", "i:12", "t:Zed"}, {"t:C", "i:-3", "t:Ann"}, {"<null>", "<null>", "t:x"}}},
        {"fixed length with titles and names with blanks",
         {{"Schema.ini",
           "[t.txt]\r\nColNameHeader=True\r\nFormat=FixedLength\r\nCol1=Unit Price Float Width 8\r\n"
           "Col2=\"Full Name\" Char Width 6\r\n"},
          {"t.txt", "Unit PriFull N\r\n2.5     Ann   \r\n-1e3    Bo Li \r\n"}},
         "select * from t",
         {"Unit Price", "Full Name"},
         {"DOUBLE", "VARCHAR(6)"},
         {{"d:2.5", "t:Ann"}, {"d:-1000", "t:Bo Li"}}},
        {"no title line",
         {{"Schema.ini", "[t.csv]\nColNameHeader=False\n"}, {"t.csv", "1,2\n3,4\n"}},
         "select * from t",
         {"F1", "F2"},
         {},
         {{"i:1", "i:2"}, {"i:3", "i:4"}}},
        {"code page 866",
         {{"Schema.ini", "[t.csv]\nCharacterSet=866\n"}, {"t.csv", "w\n\x8F\xE0\xA8\xA2\xA5\xE2\n"}},
         "select * from t",
         {"w"},
         {},
         {{"t:Привет"}}},
        {"code page 1252 over UTF-8 bytes",
         {{"Schema.ini", "[t.csv]\nCharacterSet=1252\n"}, {"t.csv", "w\nCaf\xC3\xA9\n"}},
         "select * from t",
         {"w"},
         {},
         {{"t:CafÃ©"}}},
        {"ANSI over Windows-1252 bytes",
         {{"Schema.ini", "[t.csv]\nCharacterSet=ANSI\n"}, {"t.csv", "w\nCaf\xE9 \x80\n"}},
         "select * from t",
         {"w"},
         {},
         {{"t:Café €"}}},
        {"UTF-8 by number",
         {{"Schema.ini", "[t.csv]\nCharacterSet=65001\n"}, {"t.csv", "w\n\xD0\x9C\xC3\xA9\n"}},
         "select * from t",
         {"w"},
         {},
         {{"t:Мé"}}},
        {"Unicode with its byte-order mark",
         {{"Schema.ini", "[t.csv]\nCharacterSet=Unicode\n"},
          {"t.csv", QByteArray("\xFF\xFEw\0\n\0\x1F\x04\n\0", 10)}},
         "select * from t",
         {"w"},
         {},
         {{"t:П"}}},
        {"fields past the titles",
         {{"t.csv", "A,B\r\n1,2,3,4\r\n5\r\n"}},
         "select * from t",
         {"A", "B", "F3", "F4"},
         {"INTEGER", "INTEGER", "INTEGER", "INTEGER"},
         {{"i:1", "i:2", "i:3", "i:4"}, {"i:5", "<null>", "<null>", "<null>"}}},
        {".tab and .asc files",
         {{"Schema.ini", "[a.tab]\nFormat=TabDelimited\n"}, {"a.tab", "x\ty\n1\t2\n"}, {"b.asc", "z\nq\n"}},
         "select a.x, a.y, b.z from a, b",
         {"x", "y", "z"},
         {},
         {{"i:1", "i:2", "t:q"}}},
        {"date-times in their format",
         {{"Schema.ini", "[t.csv]\nDateTimeFormat=dd.mm.yyyy hh:nn:ss\nCol1=id Integer\nCol2=at DateTime\n"},
          {"t.csv", "id,at\n1,31.12.2023 23:59:58\n2,01.02.2024 00:00:00\n3,\n"}},
         "select * from t",
         {"id", "at"},
         {"INTEGER", "TIMESTAMP"},
         {{"i:1", "t:2023-12-31 23:59:58"}, {"i:2", "t:2024-02-01 00:00:00"}, {"i:3", "<null>"}}},
        {"days in their format",
         {{"Schema.ini", "[t.csv]\nDateTimeFormat=d/m/yyyy\nCol1=day Date\n"}, {"t.csv", "day\n29/2/2024\n1/12/1999\n"}},
         "select * from t",
         {"day"},
         {"DATE"},
         {{"t:2024-02-29"}, {"t:1999-12-01"}}},
        {"currency with its symbols",
         {{"Schema.ini",
           "[t.csv]\nFormat=Delimited(;)\nCurrencySymbol=\xE2\x82\xAC\nCurrencyDecimalSymbol=,\n"
           "CurrencyThousandSymbol=.\nCol1=amt Currency\nCol2=n Char Width 5\n"},
          {"t.csv", "amt;n\n1.234,50 \xE2\x82\xAC;a\n-7,25 \xE2\x82\xAC;b\n"}},
         "select * from t",
         {"amt", "n"},
         {"NUMERIC(19,4)", "VARCHAR(5)"},
         {{"d:1234.5", "t:a"}, {"d:-7.25", "t:b"}}},
        {"another text delimiter",
         {{"Schema.ini", "[t.csv]\nTextDelimiter='\n"}, {"t.csv", "a,b\n'x, y',\"q\"\n"}},
         "select * from t",
         {"a", "b"},
         {},
         {{"t:x, y", "t:\"q\""}}},
        {"no text delimiter",
         {{"Schema.ini", "[t.csv]\nTextDelimiter=none\n"}, {"t.csv", "a,b\n\"x,y\"\n"}},
         "select * from t",
         {"a", "b"},
         {},
         {{"t:\"x", "t:y\""}}},
        {"a value the declared type cannot hold makes the column text",
         {{"Schema.ini", "[t.csv]\nCol1=n Integer\nCol2=b Bit\nCol3=d Date\n"},
          {"t.csv", "n,b,d\n1,1,2024-01-02\nabc,maybe,soon\n"}},
         "select * from t",
         {"n", "b", "d"},
         {"VARCHAR(3)", "VARCHAR(5)", "VARCHAR(10)"},
         {{"t:1", "t:1", "t:2024-01-02"}, {"t:abc", "t:maybe", "t:soon"}}},
        {"bits",
         {{"Schema.ini", "[t.csv]\nCol1=b Bit\n"}, {"t.csv", "b\nTrue\nF\n-1\n0\n"}},
         "select * from t",
         {"b"},
         {"BOOLEAN"},
         {{"i:1"}, {"i:0"}, {"i:1"}, {"i:0"}}},
        {"numbers that would lose digits stay text",
         {{"t.csv", "z,big,long\n007,12345678901234567890,0.12345678901234567891\n-01,1,2\n"}},
         "select * from t",
         {"z", "big", "long"},
         {"VARCHAR(3)", "VARCHAR(20)", "VARCHAR(22)"},
         {{"t:007", "t:12345678901234567890", "t:0.12345678901234567891"}, {"t:-01", "t:1", "t:2"}}},
        {"dates without a declared type; an empty value of a typed column is NULL",
         {{"t.csv", "d,s,n,clock\n2024-02-29,2024-02-29 10:00:00,1,10:30\n\"\",1999-12-31,\"\",11:45\n"}},
         "select * from t",
         {"d", "s", "n", "clock"},
         {"DATE", "TIMESTAMP", "INTEGER", "VARCHAR(5)"},
         {{"t:2024-02-29", "t:2024-02-29 10:00:00", "i:1", "t:10:30"}, {"<null>", "t:1999-12-31 00:00:00", "<null>", "t:11:45"}}},
        {"MaxScanRows: a column empty in the rows scanned is text; one they type keeps every row's type",
         {{"Schema.ini", "[t.csv]\nMaxScanRows=2\n"},
          {"t.csv", "late,ints,wide,typed\n,1,1,\n,2,2,\n5,3,2.5,7\n12,x,3,8\n"},
},
         "select * from t",
         {"late", "ints", "wide", "typed"},
         {"VARCHAR(2)", "VARCHAR(1)", "DOUBLE", "VARCHAR(1)"},
         {{"<null>", "t:1", "d:1", "<null>"}, {"<null>", "t:2", "d:2", "<null>"}, {"t:5", "t:3", "d:2.5", "t:7"},
          {"t:12", "t:x", "d:3", "t:8"}}},
        {"MaxScanRows=0 and a value beyond the file's rows scan every row",
         {{"Schema.ini", "[t.csv]\nMaxScanRows=0\n[u.csv]\nMaxScanRows=5\n"},
          {"t.csv", "late\n\n\n5\n"}, {"u.csv", "late\n\n\n5\n"}},
         "select t.late, u.late from t, u where t.late is not null",
         {"late", "late"},
         {"INTEGER", "INTEGER"},
         {{"i:5", "i:5"}}},
        {"the section of another file does not apply",
         {{"Schema.ini", "[other.csv]\nFormat=TabDelimited\nColNameHeader=False\n"}, {"t.csv", "a,b\n1,2\n"}},
         "select * from t",
         {"a", "b"},
         {},
         {{"i:1", "i:2"}}},
        {"BDE varying with tabs",
         {{"t.sch", "[t]\r\nCHARSET = ascii\r\nFILETYPE = VARYING\r\nDELIMITER =\"\r\nSEPARATOR =\t\r\n"
                    "Field1 = Name,CHAR,10,0,0\r\nField2 = Qty,LONGINT,11,0,10\r\nField3 = Price,FLOAT,20,2,21\r\n"},
          {"t.txt", "\"Ann\"\t3\t2.50\r\n\"Bob\tB\"\t-4\t\r\n"}},
         "select * from t",
         {"Name", "Qty", "Price"},
         {"VARCHAR(10)", "INTEGER", "DOUBLE"},
         {{"t:Ann", "i:3", "d:2.5"}, {"t:Bob\tB", "i:-4", "<null>"}}},
        {"BDE language driver as the character set",
         {{"t.sch", "[t]\nFILETYPE = VARYING\nCHARSET = DB866RU0\nSEPARATOR = ;\nField1 = w,CHAR,10,00,00\n"},
          {"t.txt", "\x8F\xE0\xA8\xA2\xA5\xE2\n"}},
         "select * from t",
         {"w"},
         {},
         {{"t:Привет"}}},
        {"BDE fixed at offsets",
         {{"T.SCH", "[T]\nFILETYPE = FIXED\nCHARSET = ANSII850\nField1 = Code,CHAR,2,00,04\nField2 = Num,NUMBER,4,00,00\n"},
          {"t.txt", "  12AB\n-3.5CD\n"}},
         "select * from t",
         {"Code", "Num"},
         {"VARCHAR(2)", "DOUBLE"},
         {{"t:AB", "d:12"}, {"t:CD", "d:-3.5"}}},
    };
    // Each case gets its own folder, so one case's Schema.ini or table files cannot change how
    // another case is read.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        for (const auto& [file, bytes] : c.files) testenv::WriteFile(dir.filePath(QString::fromUtf8(file)), bytes);
        sqlite3* db = nullptr;
        // A throw from opening the folder is recorded as this case's failure, and the loop goes on
        // with the next case instead of ending the test.
        try {
            db = desktable::OpenFolder(dir.path(), QStringLiteral("Text"));
        } catch (const std::exception& e) {
            ADD_FAILURE() << ExceptionMessage(e).toStdString();
            continue;
        }
        // Names are checked in every case, and declared types only where the case lists them; rows
        // and the error come after.
        EXPECT_EQ(Columns(db, c.sql, false), c.columns);
        if (!c.types.isEmpty()) { EXPECT_EQ(Columns(db, c.sql, true), c.types); }
        QString error;
        EXPECT_EQ(TypedRows(db, c.sql, &error), c.rows);
        // An empty error means the query was stepped through to its end without a failure.
        EXPECT_EQ(error, QString());
        sqlite3_close(db);
    }
}

// A schema the engine cannot follow is said, naming the table's file and
// the schema file, when the table is used.
TEST(TextTable, SchemaItCannotFollowIsSaid)
{
    // The schema text is written as Schema.ini; message is a fragment the error must contain.
    struct TCase {
        const char* schema;
        const char* message;
    } cases[] = {
        {"[t.csv]\nFormat=Delimited(ab)\n", "Delimited(ab)"},
        {"[t.csv]\nCharacterSet=99999\n", "99999"},
        {"[t.csv]\nFormat=FixedLength\nCol1=a Char\n", "no width"},
        {"[t.csv]\nFormat=FixedLength\n", "no columns"},
        {"[t.csv]\nCharacterSet=UTF-8\n", "not UTF-8"},
    };
    // Every case uses the same t.csv: a title "a" and one row holding the single byte 0xE9, which
    // is not valid UTF-8 on its own, so the last case must fail on it.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.schema);
        QTemporaryDir dir;
        testenv::WriteFile(dir.filePath("Schema.ini"), c.schema);
        testenv::WriteFile(dir.filePath("t.csv"), "a\n\xE9\n");
        // No null check: opening is expected to succeed, and the schema's fault must show only
        // once the query uses the table.
        sqlite3* db = desktable::OpenFolder(dir.path(), QStringLiteral("Text"));
        QString error;
        // No rows may come back; the fault must surface as the prepare or step error.
        EXPECT_TRUE(TypedRows(db, "select * from t", &error).empty());
        // All three must appear: the fragment, the table's file and the schema file, so the
        // message points to both files.
        EXPECT_TRUE(error.contains(QLatin1String(c.message)) && error.contains(QLatin1String("t.csv")) &&
                    error.contains(QLatin1String("Schema.ini")))
            << error.toStdString();
        sqlite3_close(db);
    }
}

}  // namespace

namespace {

// Opening a table again after its file changed outside the program (the
// path table's Reconnect closes and opens its table on the same connection)
// shows the rows the file holds now; a file whose columns changed says so.
TEST(TextTable, OpeningAgainReadsTheChangedFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("paths.csv"));
    // A title line and one row, so the table has the columns DBNUM and DBNAME.
    testenv::WriteFile(file, "DBNUM,DBNAME\r\n1,one\r\n");
    desktable::RegisterFormats();
    TADOConnection c;
    c.SetLoginPrompt(false);
    // DBQ names the folder; the table "paths" is read from paths.csv in it.
    c.SetConnectionString(QStringLiteral("Driver={Microsoft Text Driver (*.txt; *.csv)};DBQ=%1;Extensions=asc,csv,tab,txt;").arg(dir.path()));
    c.Open();
    TADOTable t;
    t.SetConnection(&c);
    t.SetTableName(QStringLiteral("paths"));
    t.Open();
    // The one row the file held when the table was first opened.
    EXPECT_EQ(t.RecordCount(), 1);
    QFile f(file);
    // Appending adds a row without touching the title line, so the columns stay the same and
    // reopening must succeed.
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("2,two\r\n");
    f.close();
    // Close then Open reads the file again; the count goes from 1 to 2 only if the changed file is
    // read, not what was read before.
    t.Close();
    t.Open();
    ASSERT_EQ(t.RecordCount(), 2);
    // Record 2 is the appended row, so its name must be "two".
    t.SetRecNo(2);
    EXPECT_EQ(t.FieldByName(QStringLiteral("DBNAME"))->AsString(), QStringLiteral("two"));

    // A schema written beside it counts as a change too.
    testenv::WriteFile(dir.filePath(QStringLiteral("Schema.ini")), "[paths.csv]\r\nColNameHeader=False\r\n");
    // With ColNameHeader=False the title line becomes a row, and the columns would take generated
    // names such as F1 and F2 instead of DBNUM and DBNAME, so reopening now meets different
    // columns.
    t.Close();
    // Open must throw; reaching the next line means the table was opened with the new columns.
    try {
        t.Open();
        ADD_FAILURE() << "opened with other columns";
    } catch (const std::exception& e) {
        // The message must name the table's file and say that its columns changed.
        const QString msg = ExceptionMessage(e);
        EXPECT_TRUE(msg.contains(QStringLiteral("paths.csv")) && msg.contains(QStringLiteral("columns changed"))) << msg.toStdString();
    }
}

}  // namespace
