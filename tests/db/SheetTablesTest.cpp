// Excel workbooks and HTML tables through the desktop-table engine, with
// fixtures made by other programs: LibreOffice converts a CSV file to ".xls"
// and to ".html", python3-xlwt writes a workbook of every cell kind. Each is
// reached through the connection strings that name it (Jet ISAM names, the
// Excel driver name, "HTML Import"), and each table must give back the rows
// that were put in.
#include "ADODB.h"
#include "DeskTable.h"
#include "SarnError.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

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
    const QString cmd = S("soffice -env:UserInstallation=file://%1/lo-profile --headless --infilter=CSV:44,34,76,1 "
                          "--convert-to '%2' --outdir '%3' '%4' 2>&1")
                            .arg(dir.path(), target, dir.path(), input);
    ASSERT_EQ(testenv::RunCommand(cmd, &out), 0) << out.toStdString();
}

struct TCellCheck {
    int row;
    const char* column;
    QVariant value;  // null: the cell is NULL
};

class SheetTablesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        desktable::RegisterFormats();
    }
    QString Path(const QString& name) const { return dir_.filePath(name); }

    // Opens the table through the connection string and checks its rows.
    void CheckTable(const QString& conStr, const QString& table, const QStringList& columns, int rows,
                    const std::vector<TCellCheck>& cells, const QStringList& tables = {})
    {
        SCOPED_TRACE(conStr.toStdString());
        TADOConnection c;
        c.SetLoginPrompt(false);
        c.SetConnectionString(conStr);
        try {
            c.Open();
        } catch (const std::exception& e) {
            FAIL() << ExceptionMessage(e).toStdString();
        }
        if (!tables.isEmpty()) {
            QStringList names;
            c.GetTableNames(names);
            EXPECT_EQ(names, tables);
        }
        TADOQuery q;
        q.SetConnection(&c);
        q.SetSQLText(S("select * from [%1]").arg(table));
        q.Open();
        QStringList names;
        q.GetFieldNames(names);
        EXPECT_EQ(names, columns);
        ASSERT_EQ(q.RecordCount(), rows);
        for (const TCellCheck& k : cells) {
            SCOPED_TRACE(std::string(k.column) + " of row " + std::to_string(k.row));
            q.SetRecNo(k.row);
            TField* f = q.FieldByName(S(k.column));
            if (k.value.isNull()) {
                EXPECT_TRUE(f->IsNull()) << f->AsString().toStdString();
            } else if (k.value.typeId() == QMetaType::Double) {
                EXPECT_DOUBLE_EQ(f->AsFloat(), k.value.toDouble());
            } else if (k.value.typeId() == QMetaType::LongLong) {
                EXPECT_EQ(f->AsLargeInt(), k.value.toLongLong());
            } else if (k.value.typeId() == QMetaType::QDateTime) {
                EXPECT_EQ(f->AsDateTime(), k.value.toDateTime());
            } else {
                EXPECT_EQ(f->AsString(), k.value.toString());
            }
        }
    }

    QTemporaryDir dir_;
};

const std::vector<TCellCheck> kCsvCells = {
    {1, "NUM", qlonglong(1)},     {1, "NAME", S("Café €")},     {1, "AMOUNT", 1.5},     {1, "F4", S("x")},
    {1, "NOTE", S("a, b")},       {2, "NUM", qlonglong(2)},     {2, "AMOUNT", -7.0},    {2, "F4", QVariant()},
    {2, "NOTE", QVariant()},      {3, "NUM", qlonglong(30000000000)}, {3, "NAME", S("Москва")},
    {3, "AMOUNT", 0.125},         {3, "NOTE", S("last")},
};

TEST_F(SheetTablesTest, LibreOfficeWorkbookThroughEveryExcelName)
{
    testenv::WriteFile(Path(S("book.csv")), kCsv);
    Convert(dir_, Path(S("book.csv")), S("xls:MS Excel 97"));
    const QString xls = Path(S("book.xls"));
    ASSERT_TRUE(QFile::exists(xls));
    const QStringList columns{S("NUM"), S("NAME"), S("AMOUNT"), S("F4"), S("NOTE")};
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
    testenv::WriteFile(Path(S("page.csv")), kCsv);
    Convert(dir_, Path(S("page.csv")), S("html:HTML (StarCalc)"));
    const QString html = Path(S("page.html"));
    ASSERT_TRUE(QFile::exists(html));
    CheckTable(S("Provider=Microsoft.Jet.OLEDB.4.0;HTML Import;DATABASE=%1;\"").arg(html), S("Table1"),
               {S("NUM"), S("NAME"), S("AMOUNT"), S("F4"), S("NOTE")}, 3, kCsvCells, {S("Table1")});
}

TEST_F(SheetTablesTest, XlwtWorkbookOfEveryCellKindAndTwoSheets)
{
    const QString xls = Path(S("kinds.xls"));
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
    testenv::WriteFile(Path(S("make.py")), script.toUtf8());
    QString out;
    ASSERT_EQ(testenv::RunCommand(S("/usr/bin/python3 '%1' '%2' 2>&1").arg(Path(S("make.py")), xls), &out), 0)
        << out.toStdString();

    const QString cs = S("Provider=Microsoft.Jet.OLEDB.4.0;Excel 8.0;DATABASE=%1;").arg(xls);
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
    CheckTable(cs, S("Second sheet$"), {S("A")}, 1, {{1, "A", qlonglong(42)}});

    // The sheets are read-only, and no table can be added to the workbook.
    TADOConnection c;
    c.SetLoginPrompt(false);
    c.SetConnectionString(cs);
    for (const char* sql : {"insert into [Kinds$] (ID) values (9)", "delete from [Kinds$]", "create table t (a int)"}) {
        SCOPED_TRACE(sql);
        try {
            c.Execute(S(sql));
            ADD_FAILURE() << "no error";
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(e.Message().contains(S("Excel workbooks are opened read-only"))) << e.Message().toStdString();
        }
    }
}

TEST_F(SheetTablesTest, HtmlTablesByCaptionOrPositionWithSpansAndNesting)
{
    const QString html = Path(S("tables.htm"));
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
    CheckTable(cs, S("Price list"), {S("Item"), S("Price")}, 3,
               {{1, "Item", S("Tea green")}, {1, "Price", 3.5}, {2, "Item", S("both columns")}, {2, "Price", QVariant()},
                {3, "Item", S("nested")}, {3, "Price", QVariant()}},
               {S("Price list"), S("Table2"), S("Table3")});
    CheckTable(cs, S("Table2"), {S("inner head")}, 1, {{1, "inner head", S("inner value")}});
    CheckTable(cs, S("Table3"), {S("a"), S("a2"), S("F3")}, 1,
               {{1, "a", S("line\nbreak")}, {1, "a2", S("007")}, {1, "F3", S("1.50")}});
}

TEST_F(SheetTablesTest, FilesThatCannotBeReadSayWhichAndWhy)
{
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
