// Excel workbooks and HTML tables through the desktop-table engine, with
// fixtures made by other programs: LibreOffice converts a CSV file to ".xls"
// and to ".html", python3-xlwt writes a workbook of every cell kind. Each is
// reached through the connection strings that name it (Jet ISAM names, the
// Excel driver name, "HTML Import"), and each table must give back the rows
// that were put in.
#include "ADODB.h"
#include "DeskTable.h"
#include "SarnError.h"
#include "SheetTable.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Wraps QString::fromUtf8 so every literal in these tests, including the accented and Cyrillic
// expected texts in the cell checks, is read as UTF-8.
QString S(const char* s) { return QString::fromUtf8(s); }

// The CSV that LibreOffice turns into a workbook and a page: whole numbers,
// decimals, text with accents and a comma, an empty cell, a header cell
// left empty, a blank line.
const char* kCsv =
    "NUM,NAME,AMOUNT,,NOTE\r\n"
    "1,Caf\xC3\xA9 \xE2\x82\xAC,1.5,x,\"a, b\"\r\n"
    "2,two,-7,,\r\n"
    "\r\n"
    "30000000000,\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0,0.125,z,last\r\n";

// Converts files with LibreOffice headless into `outDir` ("xls:MS Excel 97",
// "html:HTML (StarCalc)"); the CSV is read as UTF-8 with commas.
void Convert(const QTemporaryDir& dir, const QString& input, const QString& target)
{
    QString out;
    // Each run gets its own LibreOffice profile inside the temporary directory. LibreOffice names
    // the output after the input, so "book.csv" becomes "book.xls", which the callers then look
    // for. With 2>&1, error text reaches `out` and is printed when the command fails.
    const QString cmd = S("soffice -env:UserInstallation=file://%1/lo-profile --headless --infilter=CSV:44,34,76,1 "
                          "--convert-to '%2' --outdir '%3' '%4' 2>&1")
                            .arg(dir.path(), target, dir.path(), input);
    // An ASSERT in a void helper only returns from Convert and not from the test. For that reason
    // each caller checks with ASSERT_TRUE that the converted file exists before it opens it.
    ASSERT_EQ(testenv::RunCommand(cmd, &out), 0) << out.toStdString();
}

// One expected cell. `row` is the 1-based record number that SetRecNo takes, and `column` is a
// field name. The type held in `value` picks how CheckTable compares the cell: Double, LongLong,
// QDateTime, null, or anything else as a string.
struct TCellCheck {
    int row;
    const char* column;
    QVariant value;  // null: the cell is NULL
};

// Each test gets a fresh temporary directory for its fixtures and converted files. The directory
// is removed with the fixture.
class SheetTablesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If no temporary directory can be made, the test stops here instead of writing files to
        // an empty path.
        ASSERT_TRUE(dir_.isValid());
        // The table formats must be registered before any connection string naming them is opened.
        desktable::RegisterFormats();
    }
    QString Path(const QString& name) const { return dir_.filePath(name); }

    // Opens the table through the connection string and checks its rows.
    void CheckTable(const QString& conStr, const QString& table, const QStringList& columns, int rows,
                    const std::vector<TCellCheck>& cells, const QStringList& tables = {})
    {
        // Every failure inside this call is labelled with the connection string, so the loops over
        // several strings show which one failed.
        SCOPED_TRACE(conStr.toStdString());
        TADOConnection c;
        c.SetLoginPrompt(false);
        c.SetConnectionString(conStr);
        try {
            c.Open();
        } catch (const std::exception& e) {
            // FAIL() returns from CheckTable. No query is therefore run on a connection that did
            // not open.
            FAIL() << ExceptionMessage(e).toStdString();
        }
        // The table list is checked only when one is given. QStringList equality is ordered, so
        // the names must come back in sheet or page order.
        if (!tables.isEmpty()) {
            QStringList names;
            c.GetTableNames(names);
            EXPECT_EQ(names, tables);
        }
        TADOQuery q;
        q.SetConnection(&c);
        // Table names are bracketed because they hold "$" and spaces, as in "book$" and "Second
        // sheet$".
        q.SetSQLText(S("select * from [%1]").arg(table));
        q.Open();
        QStringList names;
        q.GetFieldNames(names);
        // The field names are compared in order. A header cell left empty is named after its
        // 1-based position, so the CSV's fourth, nameless column is expected as "F4".
        EXPECT_EQ(names, columns);
        // This is an ASSERT so that the cell loop never calls SetRecNo past the last record.
        ASSERT_EQ(q.RecordCount(), rows);
        for (const TCellCheck& k : cells) {
            SCOPED_TRACE(std::string(k.column) + " of row " + std::to_string(k.row));
            q.SetRecNo(k.row);
            TField* f = q.FieldByName(S(k.column));
            // The null test comes first. S("") holds an empty string, not a null variant, so it
            // goes to the string branch and expects "" rather than NULL.
            if (k.value.isNull()) {
                EXPECT_TRUE(f->IsNull()) << f->AsString().toStdString();
            } else if (k.value.typeId() == QMetaType::Double) {
                // EXPECT_DOUBLE_EQ allows a few units in the last place. Values such as 1.5, 0.125
                // and -1e-05 are therefore compared as the reader converted them.
                EXPECT_DOUBLE_EQ(f->AsFloat(), k.value.toDouble());
            } else if (k.value.typeId() == QMetaType::LongLong) {
                // The expected value must be a qlonglong to reach this branch. A plain int would
                // fall through to the string branch and compare "1". The value 30000000000 does
                // not fit in 32 bits, so it checks that the field is 64-bit.
                EXPECT_EQ(f->AsLargeInt(), k.value.toLongLong());
            } else if (k.value.typeId() == QMetaType::QDateTime) {
                EXPECT_EQ(f->AsDateTime(), k.value.toDateTime());
            } else {
                // Texts are compared through AsString. This includes numbers kept as text, such as
                // "007" and "1.50".
                EXPECT_EQ(f->AsString(), k.value.toString());
            }
        }
    }

    QTemporaryDir dir_;
};

// The CSV's blank line gives no record, so the 30000000000 line is record 3. Empty CSV cells read
// as NULL, as F4 and NOTE of record 2 show. AMOUNT -7 is written as -7.0 so that it is compared as
// a float.
const std::vector<TCellCheck> kCsvCells = {
    {1, "NUM", qlonglong(1)},     {1, "NAME", S("Café €")},     {1, "AMOUNT", 1.5},     {1, "F4", S("x")},
    {1, "NOTE", S("a, b")},       {2, "NUM", qlonglong(2)},     {2, "AMOUNT", -7.0},    {2, "F4", QVariant()},
    {2, "NOTE", QVariant()},      {3, "NUM", qlonglong(30000000000)}, {3, "NAME", S("Москва")},
    {3, "AMOUNT", 0.125},         {3, "NOTE", S("last")},
};

TEST_F(SheetTablesTest, LibreOfficeWorkbookThroughEveryExcelName)
{
    // The CSV bytes go to disk unchanged. LibreOffice's CSV filter is told to read them as UTF-8.
    testenv::WriteFile(Path(S("book.csv")), kCsv);
    Convert(dir_, Path(S("book.csv")), S("xls:MS Excel 97"));
    const QString xls = Path(S("book.xls"));
    ASSERT_TRUE(QFile::exists(xls));
    // "F4" stands for the header cell left empty in the fourth column.
    const QStringList columns{S("NUM"), S("NAME"), S("AMOUNT"), S("F4"), S("NOTE")};
    // Four ways of naming the same workbook must all give the same table. The sheet takes the CSV
    // file's base name, so its table is "book$".
    for (const QString& cs :
         {S("Provider=Microsoft.Jet.OLEDB.4.0;Excel 8.0;DATABASE=%1;").arg(xls),
          S("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Extended Properties=\"Excel 8.0;HDR=Yes\";").arg(xls),
          S("Provider=Microsoft.Jet.OLEDB.4.0;Excel 5.0;DATABASE=%1;").arg(xls),
          S("Driver={Microsoft Excel Driver (*.xls)};DriverId=790;DBQ=%1;DefaultDir=%2;").arg(xls, dir_.path())})
        CheckTable(cs, S("book$"), columns, 3, kCsvCells, {S("book$")});

    // Told that the first row holds no names, the columns are F1, F2, ... and
    // that row is a record (its texts turn the number columns into text).
    for (const QString& cs :
         {S("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Extended Properties=\"Excel 8.0;HDR=No;IMEX=1\";").arg(xls),
          S("Driver={Microsoft Excel Driver (*.xls)};DriverId=790;DBQ=%1;FirstRowHasNames=0;").arg(xls)})
        CheckTable(cs, S("book$"), {S("F1"), S("F2"), S("F3"), S("F4"), S("F5")}, 4,
                   {{1, "F1", S("NUM")}, {1, "F4", QVariant()}, {2, "F1", S("1")}, {2, "F2", S("Café €")},
                    {2, "F3", S("1.5")}, {4, "F1", S("30000000000")}, {4, "F5", S("last")}});
}

TEST_F(SheetTablesTest, LibreOfficePageAsHtmlImport)
{
    // The same CSV and the same expected cells are used as for the workbook. The page's table must
    // therefore type its columns in the same way: NUM as whole numbers and AMOUNT as floats.
    testenv::WriteFile(Path(S("page.csv")), kCsv);
    Convert(dir_, Path(S("page.csv")), S("html:HTML (StarCalc)"));
    const QString html = Path(S("page.html"));
    ASSERT_TRUE(QFile::exists(html));
    // The converted page has no caption, so its one table is named by position as "Table1".
    CheckTable(S("Provider=Microsoft.Jet.OLEDB.4.0;HTML Import;DATABASE=%1;\"").arg(html), S("Table1"),
               {S("NUM"), S("NAME"), S("AMOUNT"), S("F4"), S("NOTE")}, 3, kCsvCells, {S("Table1")});
}

TEST_F(SheetTablesTest, XlwtWorkbookOfEveryCellKindAndTwoSheets)
{
    const QString xls = Path(S("kinds.xls"));
    // Sheet row 3 is never written, so the row written at index 4 follows a blank row. The reader
    // skips it, which makes that row record 3. None values are skipped, so NAME of record 2 is an
    // absent cell. MIXED holds 5 and "five", one number and one text.
    const QString script = S(R"PY(
import sys, datetime, xlwt
wb = xlwt.Workbook(encoding="utf-8")
ws = wb.add_sheet("Kinds")
date = xlwt.easyxf(num_format_str="YYYY-MM-DD")
stamp = xlwt.easyxf(num_format_str="YYYY-MM-DD HH:MM:SS")
clock = xlwt.easyxf(num_format_str="HH:MM:SS")
for c, h in enumerate(["ID", "REAL", "TEXT", "DAY", "STAMP", "CLOCK", "MIXED", "NAME"]):
    ws.write(0, c, h)
rows = [
    (1, 2.25, "plain", datetime.date(2024, 5, 6), datetime.datetime(2024, 5, 6, 7, 8, 9), datetime.time(13, 14, 15), 5, "Grüße"),
    (-2147483648, -1e-05, "", datetime.date(1999, 12, 31), datetime.datetime(2000, 1, 1, 0, 0, 0), datetime.time(0, 0, 1), "five", None),
]
for r, row in enumerate(rows, start=1):
    for c, v in enumerate(row):
        if v is None: continue
        style = {3: date, 4: stamp, 5: clock}.get(c)
        ws.write(r, c, v, style) if style else ws.write(r, c, v)
ws.write(4, 0, 3)
ws.write(4, 7, "after a blank row")
other = wb.add_sheet("Second sheet")
other.write(0, 0, "A")
other.write(1, 0, 42)
wb.save(sys.argv[1])
)PY");
    // The script takes the workbook path as its first argument, so the same script could write
    // anywhere.
    testenv::WriteFile(Path(S("make.py")), script.toUtf8());
    QString out;
    ASSERT_EQ(testenv::RunCommand(S("/usr/bin/python3 '%1' '%2' 2>&1").arg(Path(S("make.py")), xls), &out), 0)
        << out.toStdString();

    const QString cs = S("Provider=Microsoft.Jet.OLEDB.4.0;Excel 8.0;DATABASE=%1;").arg(xls);
    // A time-only cell reads as a QDateTime on 1899-12-30, and a date-only cell reads at midnight.
    // MIXED comes back as text, so the number 5 reads as "5". The blank sheet row is gone, and
    // record 3's unwritten REAL is NULL. The two sheets are listed in workbook order, each with
    // "$".
    CheckTable(cs, S("Kinds$"), {S("ID"), S("REAL"), S("TEXT"), S("DAY"), S("STAMP"), S("CLOCK"), S("MIXED"), S("NAME")}, 3,
               {
                   {1, "ID", qlonglong(1)},
                   {1, "REAL", 2.25},
                   {1, "TEXT", S("plain")},
                   {1, "DAY", QDateTime(QDate(2024, 5, 6), QTime(0, 0))},
                   {1, "STAMP", QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9))},
                   {1, "CLOCK", QDateTime(QDate(1899, 12, 30), QTime(13, 14, 15))},
                   {1, "MIXED", S("5")},
                   {1, "NAME", S("Grüße")},
                   {2, "ID", qlonglong(-2147483648LL)},
                   {2, "REAL", -1e-05},
                   {2, "TEXT", S("")},
                   {2, "DAY", QDateTime(QDate(1999, 12, 31), QTime(0, 0))},
                   {2, "STAMP", QDateTime(QDate(2000, 1, 1), QTime(0, 0))},
                   {2, "MIXED", S("five")},
                   {2, "NAME", QVariant()},
                   {3, "ID", qlonglong(3)},
                   {3, "REAL", QVariant()},
                   {3, "NAME", S("after a blank row")},
               },
               {S("Kinds$"), S("Second sheet$")});
    // The second sheet has the single column "A" and one record. Its number 42 is expected as a
    // whole number.
    CheckTable(cs, S("Second sheet$"), {S("A")}, 1, {{1, "A", qlonglong(42)}});

    // The sheets are read-only, and no table can be added to the workbook.
    TADOConnection c;
    c.SetLoginPrompt(false);
    c.SetConnectionString(cs);
    // Each statement must throw EDatabaseError carrying the read-only message. If no exception is
    // thrown, ADD_FAILURE records it. An exception of another type leaves the test and fails it.
    for (const char* sql : {"insert into [Kinds$] (ID) values (9)", "delete from [Kinds$]", "create table t (a int)"}) {
        SCOPED_TRACE(sql);
        try {
            c.Execute(S(sql));
            ADD_FAILURE() << "no error";
        } catch (const EDatabaseError& e) {
            // Only part of the message is matched, so any further text the engine adds does not
            // break the check.
            EXPECT_TRUE(e.Message().contains(S("Excel workbooks are opened read-only"))) << e.Message().toStdString();
        }
    }
}

TEST_F(SheetTablesTest, HtmlTablesByCaptionOrPositionWithSpansAndNesting)
{
    const QString html = Path(S("tables.htm"));
    // The caption " Price  list " is trimmed and its double space collapsed, so it names the first
    // table "Price list". Markup inside a cell such as <b> is dropped and its text joined. A
    // colspan cell fills its first column and leaves the covered one NULL. A nested table becomes
    // a table of its own, its text kept out of the "nested" cell. A cell of &nbsp; alone is NULL.
    testenv::WriteFile(html, R"(<html><body>
<table><caption> Price  list </caption>
<thead><tr><th>Item<th>Price</thead>
<tbody><tr><td>Tea <b>green</b><td>3.5
<tr><td colspan=2>both columns
<tr><td>nested<table><tr><td>inner head</td></tr><tr><td>inner value</td></tr></table><td>&nbsp;
</tbody></table>
<p>text between</p>
<table><tr><td>a</td><td>a</td><td></td></tr><tr><td>line<br>break</td><td>007</td><td>1.50</td></tr></table>
</body></html>)");
    const QString cs = S("Provider=Microsoft.Jet.OLEDB.4.0;HTML Import;DATABASE=%1;\"").arg(html);
    // The first table's names come from its <thead> <th> cells, and its three body rows are the
    // records.
    CheckTable(cs, S("Price list"), {S("Item"), S("Price")}, 3,
               {{1, "Item", S("Tea green")}, {1, "Price", 3.5}, {2, "Item", S("both columns")}, {2, "Price", QVariant()},
                {3, "Item", S("nested")}, {3, "Price", QVariant()}},
               {S("Price list"), S("Table2"), S("Table3")});
    CheckTable(cs, S("Table2"), {S("inner head")}, 1, {{1, "inner head", S("inner value")}});
    // Repeated header "a" becomes "a2", and the empty header cell becomes "F3". <br> turns into a
    // newline. "007" and "1.50" are expected back as the same strings.
    CheckTable(cs, S("Table3"), {S("a"), S("a2"), S("F3")}, 1,
               {{1, "a", S("line\nbreak")}, {1, "a2", S("007")}, {1, "F3", S("1.50")}});
}

TEST_F(SheetTablesTest, FilesThatCannotBeReadSayWhichAndWhy)
{
    // The file holds CSV text under an .xls name. Opening it must fail with a message naming the
    // file in native separators and saying it is not an Excel 97-2003 workbook.
    testenv::WriteFile(Path(S("fake.xls")), "NUM,NAME\r\n1,a\r\n");
    struct {
        QString conStr;
        QString message;
    } cases[] = {
        {S("Provider=Microsoft.Jet.OLEDB.4.0;Excel 8.0;DATABASE=%1;").arg(Path(S("fake.xls"))),
         QDir::toNativeSeparators(Path(S("fake.xls"))) + S(": it is not an Excel 97-2003 workbook (.xls)")},
        {S("Provider=Microsoft.Jet.OLEDB.4.0;Excel 8.0;DATABASE=%1;").arg(Path(S("missing.xls"))),
         S("The file \"%1\" does not exist.").arg(QDir::toNativeSeparators(Path(S("missing.xls"))))},
        {S("Provider=Microsoft.Jet.OLEDB.4.0;HTML Import;DATABASE=%1;\"").arg(Path(S("missing.html"))),
         S("The file \"%1\" does not exist.").arg(QDir::toNativeSeparators(Path(S("missing.html"))))},
    };
    // Each case needs a new connection. Open must throw EDatabaseError, and its whole message must
    // match the case exactly.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conStr.toStdString());
        TADOConnection conn;
        conn.SetLoginPrompt(false);
        conn.SetConnectionString(c.conStr);
        try {
            conn.Open();
            ADD_FAILURE() << "no error";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.Message().toStdString(), c.message.toStdString());
        }
    }
}

}  // namespace

// Formula cells of a workbook LibreOffice saved give the results it stored
// with them: numbers, texts (one longer than a record, so that it goes on in
// CONTINUE records), an empty text, booleans of TRUE()/FALSE() and error
// values; compared cell by cell with xlrd, another reader of the same file.
TEST(SheetTables, FormulaCellsGiveTheirStoredResults)
{
    QTemporaryDir dir;
    // This builds a formula cell with no stored value, so LibreOffice computes the result and
    // saves it into the .xls. Escaping keeps the quotes, "&" and ">" of the formulas from breaking
    // the XML attribute.
    auto cell = [](const char* formula) {
        return QStringLiteral("<table:table-cell table:formula=\"of:=%1\"/>").arg(QString::fromUtf8(formula).toHtmlEscaped());
    };
    // Like `cell`, but with a cell style whose data style shows the result as a date, a time or a
    // time stamp.
    auto styled = [](const char* style, const char* formula) {
        return QStringLiteral("<table:table-cell table:style-name=\"%1\" table:formula=\"of:=%2\"/>")
            .arg(QString::fromUtf8(style), QString::fromUtf8(formula).toHtmlEscaped());
    };
    auto value = [](double v) {
        return QStringLiteral("<table:table-cell office:value-type=\"float\" office:value=\"%1\"><text:p>%1</text:p></table:table-cell>").arg(v);
    };
    auto text = [](const char* t) {
        return QStringLiteral("<table:table-cell office:value-type=\"string\"><text:p>%1</text:p></table:table-cell>").arg(QString::fromUtf8(t));
    };
    // The header row names the six columns: the number, twice the number, a text formula, a
    // boolean formula, an error formula and an empty-text formula.
    QString rows = QStringLiteral("<table:table-row>") + text("n") + text("twice") + text("word") + text("flag") + text("err") +
                   text("blank") + QStringLiteral("</table:table-row>");
    // "%1" stands for the sheet row of the formula. REPT("ж";5000) gives a text of 5000
    // characters, which is longer than one record. OpenFormula separates arguments with ";".
    const char* const words[] = {"\"ab\"&[.A%1]", "REPT(\"ж\";5000)", "\"\"&[.A%1]&\"é\"", "LOWER(\"ÄÖ\")"};
    const char* const flags[] = {"TRUE()", "FALSE()", "[.A%1]>2", "ISNUMBER(\"x\")"};
    const char* const errors[] = {"1/0", "NA()", "SQRT(-1)", "[.A%1]+\"x\""};
    // Record 1 holds 21, so its "twice" formula must give 42, as checked at the end.
    const double numbers[] = {21, 1.25, -3, 1e100};
    for (int r = 0; r < 4; ++r) {
        // Sheet row 1 is the header, so loop index 0 writes sheet row 2. For example, r = 0 turns
        // "[.A%1]*2" into "[.A2]*2", which refers to the number in the same row.
        const int row = r + 2;
        auto at = [&](const char* f) { return QString::fromUtf8(f).replace(QLatin1String("%1"), QString::number(row)).toUtf8(); };
        rows += QStringLiteral("<table:table-row>") + value(numbers[r]) + cell(at("[.A%1]*2").constData()) +
                cell(at(words[r]).constData()) + cell(at(flags[r]).constData()) + cell(at(errors[r]).constData()) +
                cell("\"\"") + QStringLiteral("</table:table-row>");
    }
    // The flat OpenDocument spreadsheet declares one date style, one time style and one
    // date-and-time style, and binds them to the cell styles "day", "clock" and "stamp". Sheet
    // "Other" has a header row and one row of a SUM over Data's numbers plus the three styled
    // formulas.
    const QString fods = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\" "
        "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
        "xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\" office:version=\"1.2\" "
        "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\"><office:automatic-styles>"
        "<number:date-style style:name=\"N1\"><number:year number:style=\"long\"/><number:text>-</number:text>"
        "<number:month number:style=\"long\"/><number:text>-</number:text><number:day number:style=\"long\"/></number:date-style>"
        "<number:time-style style:name=\"N2\"><number:hours number:style=\"long\"/><number:text>:</number:text>"
        "<number:minutes number:style=\"long\"/><number:text>:</number:text><number:seconds number:style=\"long\"/></number:time-style>"
        "<number:date-style style:name=\"N3\"><number:year number:style=\"long\"/><number:text>-</number:text>"
        "<number:month number:style=\"long\"/><number:text>-</number:text><number:day number:style=\"long\"/>"
        "<number:text> </number:text><number:hours number:style=\"long\"/><number:text>:</number:text>"
        "<number:minutes number:style=\"long\"/><number:text>:</number:text><number:seconds number:style=\"long\"/></number:date-style>"
        "<style:style style:name=\"day\" style:family=\"table-cell\" style:data-style-name=\"N1\"/>"
        "<style:style style:name=\"clock\" style:family=\"table-cell\" style:data-style-name=\"N2\"/>"
        "<style:style style:name=\"stamp\" style:family=\"table-cell\" style:data-style-name=\"N3\"/>"
        "</office:automatic-styles><office:body><office:spreadsheet>"
        "<table:table table:name=\"Data\">%1</table:table>"
        "<table:table table:name=\"Other\"><table:table-row>%2</table:table-row><table:table-row>%3</table:table-row></table:table>"
        "</office:spreadsheet></office:body></office:document>\n")
                             .arg(rows, text("sum") + text("day") + text("clock") + text("stamp"),
                                  cell("SUM($Data.A2:A5)") +
                                      styled("day", "DATE(2024;2;29)") + styled("clock", "TIME(13;14;15)") +
                                      styled("stamp", "DATE(1999;12;31)+TIME(23;59;58)"));
    testenv::WriteFile(dir.filePath("f.fods"), fods.toUtf8());
    QString out;
    // The .fods file is converted to a Excel 97 .xls in the same directory, which gives "f.xls".
    ASSERT_EQ(testenv::RunCommand(QStringLiteral("soffice -env:UserInstallation=file://%1/lo-profile --headless "
                                                 "--convert-to 'xls:MS Excel 97' --outdir '%1' '%1/f.fods' 2>&1")
                                      .arg(dir.path()),
                                  &out),
              0)
        << out.toStdString();
    // xlrd reads the same file as a second opinion. Header rows are skipped (range starts at 1).
    // Each cell is tagged "t" for text, "d" for a number or "i" for a boolean as 0/1. Errors
    // become their text, such as "#DIV/0!". Dates become text: a serial below 1 as a time, a whole
    // serial as a date, otherwise as a stamp. Anything else is tagged "n" for null. Sheets are
    // keyed by name plus "$".
    testenv::WriteFile(dir.filePath("dump.py"), R"PY(
import sys, json, xlrd
b = xlrd.open_workbook(sys.argv[1])
out = {}
for s in b.sheets():
    rows = []
    for r in range(1, s.nrows):
        row = []
        for c in s.row(r):
            if c.ctype == xlrd.XL_CELL_TEXT: row.append(['t', c.value])
            elif c.ctype == xlrd.XL_CELL_NUMBER: row.append(['d', c.value])
            elif c.ctype == xlrd.XL_CELL_BOOLEAN: row.append(['i', int(c.value)])
            elif c.ctype == xlrd.XL_CELL_ERROR: row.append(['t', xlrd.error_text_from_code[c.value]])
            elif c.ctype == xlrd.XL_CELL_DATE:
                y, mo, d, h, mi, sec = xlrd.xldate_as_tuple(c.value, b.datemode)
                if c.value < 1: row.append(['t', '%02d:%02d:%02d' % (h, mi, sec)])
                elif c.value == int(c.value): row.append(['t', '%04d-%02d-%02d' % (y, mo, d)])
                else: row.append(['t', '%04d-%02d-%02d %02d:%02d:%02d' % (y, mo, d, h, mi, sec)])
            else: row.append(['n', None])
        rows.append(row)
    out[s.name + '$'] = rows
print(json.dumps(out))
)PY");
    ASSERT_EQ(testenv::RunCommand(QStringLiteral("/usr/bin/python3 '%1/dump.py' '%1/f.xls' 2>&1").arg(dir.path()), &out), 0)
        << out.toStdString();
    const QJsonObject expected = QJsonDocument::fromJson(out.toUtf8()).object();
    // Both sheets, Data$ and Other$, must be in xlrd's output before they are compared.
    ASSERT_EQ(expected.size(), 2) << out.toStdString();
    // The workbook is read straight from the file, without a connection. The rows exclude the
    // header row, as xlrd's dump does.
    const std::vector<desktable::TSheetTable> sheets = desktable::ReadExcelWorkbook(dir.filePath("f.xls"));
    ASSERT_EQ(sheets.size(), 2u);
    for (const desktable::TSheetTable& t : sheets) {
        SCOPED_TRACE(t.Name.toStdString());
        const QJsonArray rowsExpected = expected[t.Name].toArray();
        ASSERT_EQ(t.Rows.size(), size_t(rowsExpected.size()));
        for (size_t r = 0; r < t.Rows.size(); ++r) {
            const QJsonArray cells = rowsExpected[qsizetype(r)].toArray();
            // Row widths must match xlrd's exactly, so trailing empty cells count as well.
            ASSERT_EQ(t.Rows[r].size(), size_t(cells.size()));
            for (size_t c = 0; c < t.Rows[r].size(); ++c) {
                SCOPED_TRACE(QStringLiteral("row %1, column %2").arg(r + 1).arg(c + 1).toStdString());
                const QVariant& v = t.Rows[r][c];
                const QString kind = cells[qsizetype(c)].toArray()[0].toString();
                const QJsonValue x = cells[qsizetype(c)].toArray()[1];
                if (kind == QLatin1String("t")) {
                    // Texts, error values and dates must all come back as QString, with dates in
                    // the same formats the script writes.
                    EXPECT_EQ(v.typeId(), QMetaType::QString);
                    EXPECT_EQ(v.toString(), x.toString());
                } else if (kind == QLatin1String("d")) {
                    // Numbers may come back as Double or as LongLong, but their values must equal
                    // xlrd's exactly.
                    ASSERT_TRUE(v.typeId() == QMetaType::Double || v.typeId() == QMetaType::LongLong) << v.typeName();
                    EXPECT_EQ(v.toDouble(), x.toDouble());
                } else if (kind == QLatin1String("i")) {
                    // Booleans must come back as 64-bit integers 0 or 1.
                    EXPECT_EQ(v.typeId(), QMetaType::LongLong);
                    EXPECT_EQ(v.toLongLong(), x.toInt());
                } else {
                    // Cells that xlrd tags "n" must be null variants.
                    EXPECT_TRUE(v.isNull()) << v.toString().toStdString();
                }
            }
        }
    }
    // The formulas' results were there to read.
    EXPECT_EQ(sheets[0].Rows[0][1].toDouble(), 42);
    // This is record 2's REPT result, read whole across its CONTINUE records.
    EXPECT_EQ(sheets[0].Rows[1][2].toString(), QString(5000, QChar(0x0436)));
    // Record 1's error formula is 1/0.
    EXPECT_EQ(sheets[0].Rows[0][4].toString(), QStringLiteral("#DIV/0!"));
    // The second sheet's declared column types come from its styled cells. The plain SUM is a
    // DOUBLE, and the "day", "clock" and "stamp" styles give DATE, TIME and TIMESTAMP.
    EXPECT_EQ(sheets[1].DeclaredTypes, (QStringList{"DOUBLE", "DATE", "TIME", "TIMESTAMP"}));
    EXPECT_EQ(sheets[1].Rows[0][1].toString(), QStringLiteral("2024-02-29"));
    EXPECT_EQ(sheets[1].Rows[0][3].toString(), QStringLiteral("1999-12-31 23:59:58"));
}

// HTML tables follow the table model of HTML for rowspan and colspan, as
// LibreOffice's HTML import places the cells: each page's table read without
// names is compared row by row with the CSV LibreOffice saves from it (a
// covered slot is empty in both).
TEST(SheetTables, HtmlSpansPlaceCellsAsLibreOfficeDoes)
{
    // Each page is one table body covering a different span layout. A cell named by a letter tells
    // where each cell should land.
    const char* const pages[] = {
        // A two-level header.
        "<tr><th rowspan=2>Item<th colspan=2>Price</tr><tr><th>Net<th>Gross</tr><tr><td>Tea<td>one<td>two</tr>",
        // A cell reaching down three rows, then a row of its own.
        "<tr><td rowspan=3>A<td>b</tr><tr><td>c</tr><tr><td>d</tr><tr><td>E<td>f</tr>",
        // A block of two by two in the middle, cells flowing round it.
        "<tr><td>a<td rowspan=2 colspan=2>b<td>c</tr><tr><td>d<td>e</tr><tr><td>f<td>g<td>h<td>i</tr>",
        // Two rowspans side by side of different lengths.
        "<tr><td rowspan=2>a<td rowspan=3>b<td>c</tr><tr><td>d</tr><tr><td>e<td>f</tr>",
    };
    QTemporaryDir dir;
    int n = 0;
    for (const char* body : pages) {
        SCOPED_TRACE(body);
        // Pages are named p1.html, p2.html and so on, so that the CSV LibreOffice writes for each
        // is pN.csv.
        const QString page = dir.filePath(QStringLiteral("p%1.html").arg(++n));
        testenv::WriteFile(page, QByteArray("<html><body><table border=1>") + body + "</table></body></html>");
        QString out;
        // LibreOffice's HTML filter lays out the table and saves it as CSV. The same `dir` profile
        // is reused for every page.
        ASSERT_EQ(testenv::RunCommand(
                      QStringLiteral("soffice -env:UserInstallation=file://%1/lo-profile --headless --infilter='HTML (StarCalc)' "
                                     "--convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' --outdir '%1' '%2' 2>&1")
                          .arg(dir.path(), page),
                      &out),
                  0)
            << out.toStdString();
        QString csvOut;
        // Python's csv reader turns LibreOffice's CSV into a JSON list of rows, so that quoting is
        // parsed by a standard reader.
        ASSERT_EQ(testenv::RunCommand(QStringLiteral("/usr/bin/python3 -c 'import csv,json,sys; "
                                                     "print(json.dumps(list(csv.reader(open(sys.argv[1], newline=\"\")))))' '%1'")
                                          .arg(dir.filePath(QStringLiteral("p%1.csv").arg(n))),
                                      &csvOut),
                  0)
            << csvOut.toStdString();
        // Trailing empty fields are dropped from each row here and in `got`. Only cells that carry
        // text then decide whether the rows match.
        std::vector<QStringList> expected;
        for (const auto& r : QJsonDocument::fromJson(csvOut.toUtf8()).array()) {
            QStringList row;
            for (const auto& c : r.toArray()) row << c.toString();
            while (!row.isEmpty() && row.back().isEmpty()) row.removeLast();
            expected.push_back(row);
        }
        // The page is read without header names, so every <tr>, header rows included, is a record
        // just as in the CSV.
        const std::vector<desktable::TSheetTable> tables = desktable::ReadHtmlTables(page, false);
        ASSERT_EQ(tables.size(), 1u);
        std::vector<QStringList> got;
        for (const auto& r : tables[0].Rows) {
            QStringList row;
            // A null (covered) slot's toString() is "", which matches the empty CSV field in the
            // same place.
            for (const QVariant& v : r) row << v.toString();
            while (!row.isEmpty() && row.back().isEmpty()) row.removeLast();
            got.push_back(row);
        }
        EXPECT_EQ(got, expected);
    }
}

// A rowspan ends with its row group, as in a browser (LibreOffice lets it
// run on into the next group); a rowspan of 0 reaches the group's end.
TEST(SheetTables, HtmlRowspanEndsWithItsRowGroup)
{
    QTemporaryDir dir;
    const QString page = dir.filePath(QStringLiteral("g.html"));
    // The thead cell "h" asks for 3 rows but its group has only one, so it must not spill into the
    // tbody. "p" with rowspan=0 covers every row left in the tbody. The tfoot row must not be
    // shifted by either.
    testenv::WriteFile(page, "<table><thead><tr><td rowspan=3>h<td>x</tr></thead>"
                             "<tbody><tr><td rowspan=0>p<td>q</tr><tr><td>r</tr><tr><td>s</tr></tbody>"
                             "<tfoot><tr><td>t<td>u</tr></tfoot></table>");
    const std::vector<desktable::TSheetTable> tables = desktable::ReadHtmlTables(page, false);
    ASSERT_EQ(tables.size(), 1u);
    std::vector<QStringList> got;
    for (const auto& r : tables[0].Rows) {
        QStringList row;
        // Covered slots are null and show as "-". The spanned text appears only in its first slot.
        for (const QVariant& v : r) row << (v.isNull() ? QStringLiteral("-") : v.toString());
        got.push_back(row);
    }
    EXPECT_EQ(got, (std::vector<QStringList>{{"h", "x"}, {"p", "q"}, {"-", "r"}, {"-", "s"}, {"t", "u"}}));
}

// Character references and markup a browser reads in its own way: legacy
// references without their ";", CDATA in HTML (a comment to a browser), a
// no-break space kept as U+00A0 inside a text and a cell of no-break spaces
// alone empty.
TEST(SheetTables, HtmlTextAsBrowsersReadIt)
{
    QTemporaryDir dir;
    const QString page = dir.filePath(QStringLiteral("e.html"));
    testenv::WriteFile(page,
                       "<table><tr><th>a<th>b<th>c<th>d<th>e</tr>"
                       "<tr><td>Tom &amp Jerry<td>&copy2024 &AMP; &eacute;t&eacute<td>x<![CDATA[hidden]]>y"
                       "<td>a&nbsp;&nbsp;b  c<td>&nbsp;</tr>"
                       "<tr><td>&notin; &not <td>a&b&c;&#65;<td>&lt;p&gt<td><a href=\"?x=1&copy=2\">link</a><td>q</tr>"
                       "</table>");
    // With the default second argument, the first row gives the column names, so the two data rows
    // are the records.
    const std::vector<desktable::TSheetTable> tables = desktable::ReadHtmlTables(page);
    ASSERT_EQ(tables.size(), 1u);
    ASSERT_EQ(tables[0].Rows.size(), 2u);
    auto text = [&](size_t r) {
        QStringList row;
        for (const QVariant& v : tables[0].Rows[r]) row << (v.isNull() ? QStringLiteral("<null>") : v.toString());
        return row;
    };
    // "&amp" and "&copy" work without ";" and "&eacute" at the end of a cell. CDATA is dropped,
    // which leaves "xy". No-break spaces stay as U+00A0, while the two plain spaces fold into one.
    // A cell holding only &nbsp; is NULL.
    EXPECT_EQ(text(0), (QStringList{QStringLiteral("Tom & Jerry"), QStringLiteral("©2024 & été"), QStringLiteral("xy"),
                                    QStringLiteral("a\u00A0\u00A0b c"), QStringLiteral("<null>")}));
    // "&notin;" is a whole reference, while "&not " is the legacy one before a space. "&b" and
    // "&c;" are no references and stay as written, and "&#65;" gives "A". "&gt" works without ";".
    // Only the link text counts, not its href.
    EXPECT_EQ(text(1), (QStringList{QStringLiteral("∉ ¬"), QStringLiteral("a&b&c;A"), QStringLiteral("<p>"),
                                    QStringLiteral("link"), QStringLiteral("q")}));
}

// A workbook or a page changed outside the program shows its new rows when
// its table is opened again on the same connection (as the path table's
// Reconnect does); one whose columns changed says so.
TEST(SheetTables, OpeningAgainReadsTheChangedFile)
{
    QTemporaryDir dir;
    // No fixture runs here, so the formats are registered by hand before any connection is opened.
    desktable::RegisterFormats();
    const QString page = dir.filePath(QStringLiteral("paths.html"));
    const QString book = dir.filePath(QStringLiteral("paths.xls"));
    // The workbook is written by Python with a header of DBNUM plus `second` and then `rows`
    // numbered records whose text is "db N". The "%d" survives QString::arg, which replaces only
    // the numbered markers %1 to %3.
    auto writeBook = [&](int rows, const char* second) {
        QString out;
        ASSERT_EQ(testenv::RunCommand(QStringLiteral("/usr/bin/python3 -c 'import sys, xlwt\n"
                                                     "wb = xlwt.Workbook(); ws = wb.add_sheet(\"Paths\")\n"
                                                     "ws.write(0, 0, \"DBNUM\"); ws.write(0, 1, \"%1\")\n"
                                                     "for r in range(1, %2 + 1): ws.write(r, 0, r); ws.write(r, 1, \"db %d\" % r)\n"
                                                     "wb.save(sys.argv[1])' '%3' 2>&1")
                                          .arg(QString::fromLatin1(second))
                                          .arg(rows)
                                          .arg(book),
                                      &out),
                  0)
            << out.toStdString();
    };
    auto writePage = [&](int rows, const char* second) {
        // The page leaves <tr> and <td> unclosed, so each new tag ends the one before.
        QByteArray html = "<table><tr><th>DBNUM<th>" + QByteArray(second);
        for (int r = 1; r <= rows; ++r) html += "<tr><td>" + QByteArray::number(r) + "<td>db " + QByteArray::number(r);
        testenv::WriteFile(page, html + "</table>");
    };
    // Each case pairs a connection string and table name with the writer that rebuilds its file.
    // The same steps then run for the workbook and for the page.
    struct TCase {
        QString conStr, table;
        std::function<void(int, const char*)> write;
    } cases[] = {
        {QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Excel 8.0;DATABASE=%1;").arg(book), QStringLiteral("[Paths$]"), writeBook},
        {QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;HTML Import;DATABASE=%1;").arg(page), QStringLiteral("Table1"), writePage},
    };
    for (TCase& c : cases) {
        SCOPED_TRACE(c.conStr.toStdString());
        // The first version has one record under the columns DBNUM and DBNAME.
        c.write(1, "DBNAME");
        TADOConnection conn;
        conn.SetLoginPrompt(false);
        conn.SetConnectionString(c.conStr);
        conn.Open();
        TADOTable t;
        t.SetConnection(&conn);
        t.SetTableName(c.table);
        t.Open();
        EXPECT_EQ(t.RecordCount(), 1);
        QThread::msleep(20);  // a later modification time
        // The file is rewritten with three records while the table is still open. Only the Close
        // and Open that follow have to pick up the change.
        c.write(3, "DBNAME");
        t.Close();
        t.Open();
        ASSERT_EQ(t.RecordCount(), 3);
        t.SetRecNo(3);
        // Record 3 exists only in the rewritten file, so its text proves the new content was read.
        EXPECT_EQ(t.FieldByName(QStringLiteral("DBNAME"))->AsString(), QStringLiteral("db 3"));
        t.Close();
        QThread::msleep(20);
        // Renaming the second column to OTHER changes the table's columns. Opening again must then
        // throw, with a message containing "changed".
        c.write(2, "OTHER");
        try {
            t.Open();
            ADD_FAILURE() << "opened with other columns";
        } catch (const std::exception& e) {
            EXPECT_TRUE(ExceptionMessage(e).contains(QStringLiteral("changed"))) << ExceptionMessage(e).toStdString();
        }
    }
}
