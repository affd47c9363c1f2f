// The text and CSV writers: separated and fixed-width layouts, schema files,
// quoting, decimals, the one-file sequence, and files read back by Python's
// csv module. The cases run on an in-memory data set and on a real SQLite
// result reached through ODBC.
#include "ExportTestData.h"

#include "ADODB.h"
#include "SarnError.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>

using namespace exporttest;

namespace {

// Keeps the process locale for a test and puts the old one back.
class TLocaleGuard {
public:
    // old_ is default-constructed before this body runs, so it captures the default locale before
    // it is replaced; the destructor puts that value back when the scope ends, also after a failed
    // ASSERT returns early.
    explicit TLocaleGuard(const QLocale& loc) { QLocale::setDefault(loc); }
    ~TLocaleGuard() { QLocale::setDefault(old_); }

private:
    // The locale that was the default when the guard was made.
    QLocale old_;
};

// A source of test rows: the same table in memory or in an SQLite file.
struct TSource {
    // Printed with each failing expectation, so a failure shows which source broke.
    const char* name;
    // Builds a fresh data set from (name, quantity) pairs; only the SQLite source uses the folder,
    // for its database file.
    std::function<std::unique_ptr<TDataSet>(const QString& folder, const QList<QPair<QString, int>>& rows)> make;
};

// Ignores the folder: the in-memory set needs no file.
std::unique_ptr<TDataSet> MemNameQty(const QString&, const QList<QPair<QString, int>>& rows)
{
    return NameQty(rows);
}

// An ADO query over an SQLite file; keeps its connection alive.
class TSqliteQuery : public TADOQuery {
public:
    // Owned by the query, so the connection lives as long as the data set handed to the test.
    std::unique_ptr<TADOConnection> conn;
};

std::unique_ptr<TDataSet> SqliteNameQty(const QString& folder, const QList<QPair<QString, int>>& rows)
{
    // Counts every call in the process, so each data set gets its own database file and "create
    // table t" never meets a table left by an earlier case in the same folder.
    static int serial = 0;
    const QString file = QDir(folder).filePath(QStringLiteral("src%1.db").arg(++serial));
    auto q = std::make_unique<TSqliteQuery>();
    q->conn = std::make_unique<TADOConnection>();
    q->conn->SetConnectionString("Driver=SQLite3;Database=" + file);
    q->conn->SetLoginPrompt(false);
    q->conn->Open();
    q->conn->Execute("create table t (id integer primary key, Name varchar(10), Qty integer)");
    // Rows go in one by one in list order and the id column numbers them, so "order by id" below
    // gives them back in that order, as the in-memory source does.
    for (const auto& r : rows)
        q->conn->Execute(QStringLiteral("insert into t (Name, Qty) values ('%1', %2)").arg(r.first).arg(r.second));
    q->SetConnection(q->conn.get());
    q->SetSQLText("select Name, Qty from t order by id");
    // Opened before returning, so callers get a data set ready to read, like the in-memory one.
    q->Open();
    return q;
}

// Every case that loops over this array runs twice, once per source, against the same expected
// output.
const TSource kSources[] = {{"memory", MemNameQty}, {"sqlite", SqliteNameQty}};

QByteArray Export(TKVExport& e, TDataSet* ds)
{
    // The grid lives only in this call, so the writer is detached from it before returning; a
    // writer reused for a second export (as in FixedWidthTitleWidensTheColumn) then never keeps a
    // pointer to a grid that is gone.
    TDataSetExportGrid grid(ds);
    e.SetGrid(&grid);
    // Mappings come from the grid's columns, so they are built after SetGrid.
    e.BuildDefaultMappings();
    QByteArray out = SaveToBytes(e);
    e.SetGrid(nullptr);
    return out;
}

// Runs Python's csv reader on a file; the rows as lists of strings.
QList<QStringList> PythonCsvRows(const QString& file)
{
    // newline='' lets csv.reader take a CR LF inside a quoted cell as part of the cell rather than
    // as a line end; the rows are printed as one JSON array.
    const QString script = QStringLiteral(
        "import csv,json,sys\n"
        "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
        "    print(json.dumps(list(csv.reader(f))))\n");
    const QString scriptFile = file + ".py";
    testenv::WriteFile(scriptFile, script.toUtf8());
    QString out;
    // Paths are single-quoted for the shell, so folders with spaces work; a non-zero exit is
    // recorded as a failure, and the parse below then gives an empty list.
    int rc = testenv::RunCommand("python3 '" + scriptFile + "' '" + file + "'", &out);
    EXPECT_EQ(rc, 0) << out.toStdString();
    QList<QStringList> rows;
    // Each inner JSON array is one CSV row, and every cell is a JSON string because csv.reader
    // only yields strings.
    for (const auto& r : QJsonDocument::fromJson(out.toUtf8()).array()) {
        QStringList cells;
        for (const auto& c : r.toArray()) cells << c.toString();
        rows << cells;
    }
    return rows;
}

}  // namespace

TEST(TextExport, SeparatedAndCsvCases)
{
    struct Case {
        const char* name;
        bool csv;
        QString separator;  // empty: the writer's default
        // Records per output line; the titles repeat once per record slot.
        int destCols;
        QList<QPair<QString, int>> rows;
        QByteArray expected;
    };
    const QList<QPair<QString, int>> annBob = {{"Ann", 3}, {"Bob", 5}};
    const QList<QPair<QString, int>> abc = {{"A", 1}, {"B", 2}, {"C", 3}};
    // CSV quotes texts but not numbers and doubles every quote inside a text; with no records only
    // the title line is written, with no CR LF after it; "; " gives ";" because only its first
    // character is used; with two records a line, C is left alone on the last line.
    const Case cases[] = {
        {"text default", false, "", 1, annBob, "Name\tQty\r\nAnn\t3\r\nBob\t5\r\n"},
        {"csv default", true, "", 1, annBob, "Name,Qty\r\n\"Ann\",3\r\n\"Bob\",5\r\n"},
        {"csv quotes doubled", true, "", 1, {{"\"\"hi\"\"", 1}}, "Name,Qty\r\n\"\"\"\"\"hi\"\"\"\"\",1\r\n"},
        {"only the first separator character", false, "; ", 1, annBob, "Name;Qty\r\nAnn;3\r\nBob;5\r\n"},
        {"csv semicolon", true, ";", 1, annBob, "Name;Qty\r\n\"Ann\";3\r\n\"Bob\";5\r\n"},
        {"no records: titles only", false, "", 1, {}, "Name\tQty"},
        {"csv no records", true, "", 1, {}, "Name,Qty"},
        {"two records side by side", false, "", 2, abc, "Name\tQty\tName\tQty\r\nA\t1\tB\t2\r\nC\t3\r\n"},
        {"csv side by side", true, "", 2, abc, "Name,Qty,Name,Qty\r\n\"A\",1,\"B\",2\r\n\"C\",3\r\n"},
    };
    // One folder for all cases; the serial in SqliteNameQty keeps their files apart.
    QTemporaryDir dir;
    for (const auto& src : kSources) {
        for (const auto& c : cases) {
            // A new data set per case, so each export starts from the first record.
            auto ds = src.make(dir.path(), c.rows);
            // Both branches convert to a pointer to the text writer, which the CSV writer derives
            // from.
            std::unique_ptr<TKVExport2Text> e = c.csv ? std::make_unique<TKVExport2CSV>() : std::make_unique<TKVExport2Text>();
            // An empty separator is not passed on: SetSeparator("") would switch the writer to
            // fixed width, as PropertySetters shows.
            if (!c.separator.isEmpty()) e->SetSeparator(c.separator);
            e->SetDestCols(c.destCols);
            EXPECT_EQ(Export(*e, ds.get()), c.expected) << src.name << ": " << c.name;
        }
    }
}

TEST(TextExport, PropertySetters)
{
    TKVExport2Text t;
    // Defaults: a tab, separated cells, ASCII and the standard schema.
    EXPECT_EQ(t.Separator(), "\t");
    EXPECT_FALSE(t.FixedFormat());
    EXPECT_EQ(t.Charset(), "ASCII");
    EXPECT_EQ(t.Schema(), ttStd);
    // Fixed format and separator are tied: fixing clears the separator, unfixing brings back the
    // tab, an empty separator fixes the writer and a non-empty one unfixes it.
    t.SetFixedFormat(true);
    EXPECT_EQ(t.Separator(), "");
    t.SetFixedFormat(false);
    EXPECT_EQ(t.Separator(), "\t");
    t.SetSeparator("|");
    EXPECT_FALSE(t.FixedFormat());
    t.SetSeparator("");
    EXPECT_TRUE(t.FixedFormat());
    t.SetSeparator(",");
    t.SetFixedFormat(false);  // no change: the separator stays
    EXPECT_EQ(t.Separator(), ",");

    struct Case {
        QString charsetBefore;
        TTextSchema schema;
        QString charsetAfter;
    };
    // Under ttADO the charset "ascii" in any letter case becomes "ANSI" and other names stay as
    // given; ttBDE leaves even "ascii" alone. Each schema set here switches the writer to fixed
    // width with no separator.
    const Case cases[] = {{"ascii", ttADO, "ANSI"}, {"ASCII", ttADO, "ANSI"}, {"oem", ttADO, "oem"},
                          {"Ansi", ttADO, "Ansi"},  {"ascii", ttBDE, "ascii"}};
    for (const auto& c : cases) {
        TKVExport2Text x;
        x.SetCharset(c.charsetBefore);
        x.SetSchema(c.schema);
        EXPECT_EQ(x.Charset(), c.charsetAfter) << c.charsetBefore.toStdString();
        EXPECT_TRUE(x.FixedFormat());
        EXPECT_EQ(x.Separator(), "");
    }
    TKVExport2CSV csv;
    // The CSV writer starts with a comma and separated cells.
    EXPECT_EQ(csv.Separator(), ",");
    EXPECT_FALSE(csv.FixedFormat());
}

TEST(TextExport, TextFieldTypes)
{
    struct Case {
        TFieldType type;
        int size;
        bool includeMemo;
        int adoWidth;
        const char* ado;
        int bdeWidth;
        const char* bde;
    };
    // Only dates and times differ between the two schemas: ADO gives width 20 and "Date", BDE
    // gives CHAR of 12 for a date or a time and 20 for both together. A string of size 0 is taken
    // as 255 wide; a memo is 6 wide unless memos are included, then 255.
    const Case cases[] = {
        {ftSmallint, 0, false, 14, "Integer", 14, "NUMBER"},
        {ftWord, 0, false, 14, "Integer", 14, "NUMBER"},
        {ftInteger, 0, false, 18, "Integer", 18, "NUMBER"},
        {ftAutoInc, 0, false, 18, "Integer", 18, "NUMBER"},
        {ftLargeint, 0, false, 20, "Integer", 20, "LONGINT"},
        {ftBoolean, 0, false, 1, "Bit", 1, "BOOL"},
        {ftFloat, 0, false, 20, "Float", 20, "FLOAT"},
        {ftCurrency, 0, false, 20, "Float", 20, "FLOAT"},
        {ftBCD, 4, false, 20, "Float", 20, "FLOAT"},
        {ftDate, 0, false, 20, "Date", 12, "CHAR"},
        {ftTime, 0, false, 20, "Date", 12, "CHAR"},
        {ftDateTime, 0, false, 20, "Date", 20, "CHAR"},
        {ftString, 33, false, 33, "Char", 33, "CHAR"},
        {ftString, 0, false, 255, "Char", 255, "CHAR"},
        {ftMemo, 0, false, 6, "Char", 6, "CHAR"},
        {ftMemo, 0, true, 255, "Char", 255, "CHAR"},
    };
    for (const auto& c : cases) {
        TMemDataSet ds({{"F", c.type, c.size}}, {});
        TDataSetExportGrid grid(&ds);
        int w = 0;
        QString name;
        // The third argument picks the schema's naming: 1 gives the ADO names and widths, 2 the
        // BDE ones, as the case table pairs them.
        GetTextFieldType(grid.Column(0), c.includeMemo, 1, w, name);
        EXPECT_EQ(w, c.adoWidth) << c.type;
        EXPECT_EQ(name, c.ado) << c.type;
        GetTextFieldType(grid.Column(0), c.includeMemo, 2, w, name);
        EXPECT_EQ(w, c.bdeWidth) << c.type;
        EXPECT_EQ(name, c.bde) << c.type;
    }
}

TEST(TextExport, FixedWidthTitleWidensTheColumn)
{
    // The field is 10 wide but its title "Description" has 11 characters, so the column becomes
    // 11: "short" is padded to 11 and the 22-character value is cut to its first 11, "exactly
    // ten".
    TMemDataSet ds({{"Descr", ftString, 10}}, {{"short"}, {"exactly ten chars plus"}});
    ds.Fields()[0]->SetDisplayLabel("Description");
    TKVExport2Text e;
    e.SetFixedFormat(true);
    EXPECT_EQ(Export(e, &ds), QByteArray("Description\r\nshort      \r\nexactly ten\r\n"));
    // The widths used stay on the writer after the export.
    ASSERT_TRUE(e.ColumnWidths().has_value());
    EXPECT_EQ(*e.ColumnWidths(), QList<int>{11});

    // Switched back to separated text, no width of the earlier export is used.
    e.SetFixedFormat(false);
    // In separated text the title and the values are written as they are, neither padded nor cut.
    EXPECT_EQ(Export(e, &ds), QByteArray("Description\r\nshort\r\nexactly ten chars plus\r\n"));
}

namespace {

// The golden-file table: a name, a number, a float, a flag and a text whose
// title is longer than its size, with a null in every column but the first.
std::unique_ptr<TMemDataSet> GoldenData()
{
    // "Bob Barker" fills Name's 10 characters exactly, and "too long text" is longer than Descr's
    // size; the third row is null in every column but Name.
    auto ds = std::make_unique<TMemDataSet>(
        QList<TColDef>{{"Name", ftString, 10}, {"Qty", ftInteger}, {"Price", ftFloat}, {"Paid", ftBoolean},
                       {"Descr", ftString, 10}},
        QList<QVariantList>{{"Ann", 3, 2.5, true, "red"},
                            {"Bob Barker", -12, -1000.25, false, "too long text"},
                            {"Cy", QVariant(), QVariant(), QVariant(), QVariant()}});
    ds->Fields()[4]->SetDisplayLabel("Description");
    return ds;
}

QByteArray Golden(const QString& name)
{
    // Golden files are read from the source tree.
    return testenv::ReadFile(testenv::SourceDir() + "/fixtures/export/" + name);
}

}  // namespace

TEST(TextExport, FixedWidthWithSchemaIniMatchesGoldenFiles)
{
    // The C locale keeps the texts of numbers and dates fixed, so the output matches the golden
    // bytes on any machine.
    TLocaleGuard c(QLocale::c());
    QTemporaryDir dir;
    const QString schema = dir.filePath("Schema.ini");
    // A section for another file, which must survive the export.
    testenv::WriteFile(schema, "[other.txt]\r\nFormat=TABDelimited\r\n");
    auto ds = GoldenData();
    TDataSetExportGrid grid(ds.get());
    TKVExport2Text e;
    e.SetSchema(ttADO);
    e.SetDestCols(3);  // a schema forces one record per line
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    e.SaveToFile(dir.filePath("fixed.txt"));
    EXPECT_EQ(testenv::ReadFile(dir.filePath("fixed.txt")), Golden("fixed.txt"));
    EXPECT_EQ(testenv::ReadFile(schema), Golden("fixed_Schema.ini"));
    // The schema brought DestCols back from 3 to 1.
    EXPECT_EQ(e.DestCols(), 1);

    // A second export replaces its own section and keeps the other one.
    e.SaveToFile(dir.filePath("fixed.txt"));
    // Equal again, so the section for fixed.txt was replaced, not added a second time.
    EXPECT_EQ(testenv::ReadFile(schema), Golden("fixed_Schema.ini"));
}

TEST(TextExport, BdeSchemaMatchesGoldenFiles)
{
    TLocaleGuard c(QLocale::c());
    QTemporaryDir dir;
    // A schema file from before, which the export replaces whole.
    testenv::WriteFile(dir.filePath("bde.sch"), "old content");
    auto ds = GoldenData();
    TDataSetExportGrid grid(ds.get());
    TKVExport2Text e;
    e.SetSchema(ttBDE);
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    // The BDE schema file takes the data file's name with ".sch".
    e.SaveToFile(dir.filePath("bde.txt"));
    EXPECT_EQ(testenv::ReadFile(dir.filePath("bde.txt")), Golden("bde.txt"));
    EXPECT_EQ(testenv::ReadFile(dir.filePath("bde.sch")), Golden("bde.sch"));
    // A BDE schema writes no Schema.ini.
    EXPECT_FALSE(QFile::exists(dir.filePath("Schema.ini")));
}

TEST(TextExport, SchemaKeysByWriterAndSeparator)
{
    struct Case {
        const char* name;
        bool csv;
        TTextSchema schema;
        QString separator;  // set after the schema; "-" leaves it
        QByteArray expected;
    };
    // ANSI comes from the default ASCII charset under ttADO; widths 10 and 18 are those
    // GetTextFieldType gives a 10-character string and an integer.
    const QByteArray cols = "MaxScanRows=25\r\nCharacterSet=ANSI\r\nCol1=Name Char Width 10\r\nCol2=Qty Integer Width 18\r\n";
    const QByteArray decimal = "CurrencyThousandSymbol=\r\nCurrencyDecimalSymbol=.\r\nDecimalSymbol=.\r\n";
    // The decimal keys appear for a comma or a semicolon but not for a tab or a bar; only the text
    // writer adds RaggedEdge; CSV with a comma is named CSVDelimited, any other separator
    // Delimited(x).
    const Case cases[] = {
        {"csv semicolon after schema", true, ttADO, ";",
         "[out.csv]\r\nColNameHeader=True\r\nFormat=Delimited(;)\r\n" + decimal + cols},
        {"csv comma", true, ttADO, ",", "[out.csv]\r\nColNameHeader=True\r\nFormat=CSVDelimited\r\n" + decimal + cols},
        {"text tab", false, ttADO, "\t",
         "[out.csv]\r\nColNameHeader=True\r\nFormat=TABDelimited\r\nFixedFormat=RaggedEdge\r\n" + cols},
        {"text comma", false, ttADO, ",",
         "[out.csv]\r\nColNameHeader=True\r\nFormat=Delimited(,)\r\nFixedFormat=RaggedEdge\r\n" + decimal + cols},
        {"text bar", false, ttADO, "|",
         "[out.csv]\r\nColNameHeader=True\r\nFormat=Delimited(|)\r\nFixedFormat=RaggedEdge\r\n" + cols},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        auto ds = NameQty({{"Ann", 3}});
        TDataSetExportGrid grid(ds.get());
        std::unique_ptr<TKVExport2Text> e = c.csv ? std::make_unique<TKVExport2CSV>() : std::make_unique<TKVExport2Text>();
        // The schema makes the writer fixed first; the separator set afterwards makes it separated
        // again.
        e->SetSchema(c.schema);
        e->SetSeparator(c.separator);
        e->SetGrid(&grid);
        e->BuildDefaultMappings();
        e->SaveToFile(dir.filePath("out.csv"));
        // The section is named after the data file, extension included.
        EXPECT_EQ(testenv::ReadFile(dir.filePath("Schema.ini")), c.expected) << c.name;
    }
}

TEST(TextExport, CsvBdeSchemaNamesTheQuoteDelimiter)
{
    QTemporaryDir dir;
    auto ds = NameQty({{"Ann", 3}});
    TDataSetExportGrid grid(ds.get());
    TKVExport2CSV e;
    e.SetSchema(ttBDE);
    e.SetSeparator(",");
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    e.SaveToFile(dir.filePath("out.csv"));
    // The BDE schema is named after the data file without its extension, and the data file holds
    // no title line, only the record.
    EXPECT_EQ(testenv::ReadFile(dir.filePath("out.sch")),
              QByteArray("[out]\r\nCHARSET = ASCII\r\nFILETYPE = VARYING\r\nDELIMITER =\"\r\nSEPARATOR =,\r\n"
                         "Field1 = Name,CHAR,10,0,0\r\nField2 = Qty,NUMBER,18,0,10\r\n"));
    EXPECT_EQ(testenv::ReadFile(dir.filePath("out.csv")), QByteArray("\"Ann\",3\r\n"));
}

TEST(TextExport, CsvAlwaysSeparatesItsCells)
{
    // A schema left with an empty separator still gives comma-separated cells.
    auto ds = NameQty({{"Ann", 3}});
    TKVExport2CSV e;
    e.SetSchema(ttADO);
    // The schema left the separator empty, yet the CSV output below still has commas.
    EXPECT_EQ(e.Separator(), "");
    EXPECT_EQ(Export(e, ds.get()), QByteArray("Name,Qty\r\n\"Ann\",3\r\n"));
}

TEST(TextExport, SchemaFailureStopsBeforeAnyData)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("Schema.ini"));  // cannot be written as a file
    auto ds = NameQty({{"Ann", 3}});
    TDataSetExportGrid grid(ds.get());
    TKVExport2Text e;
    e.SetSchema(ttADO);
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    // Schema.ini is a folder, so writing it fails, and the error comes before out.txt gets any
    // bytes.
    EXPECT_THROW(e.SaveToFile(dir.filePath("out.txt")), ESarnError);
    EXPECT_EQ(testenv::ReadFile(dir.filePath("out.txt")), QByteArray());
    // After the failure the writer holds no file name and the data set's controls are enabled
    // again.
    EXPECT_TRUE(e.FileName().isEmpty());
    EXPECT_FALSE(ds->ControlsDisabled());
}

TEST(TextExport, NumbersUsePointInCsvWhateverTheLocale)
{
    // German writes decimals with a comma, the CSV separator.
    TLocaleGuard de(QLocale(QLocale::German, QLocale::Germany));
    TMemDataSet ds({{"F", ftFloat}, {"I", ftLargeint}, {"S", ftString, 8}}, {{1234.5, 1234567, "1,5"}});
    // Checked first, so the test proves the locale took effect.
    ASSERT_EQ(ds.Fields()[0]->DisplayText(), "1234,5");
    TKVExport2CSV csv;
    // CSV writes the float with a point and quotes the text "1,5", so the line keeps three cells.
    EXPECT_EQ(Export(csv, &ds), QByteArray("F,I,S\r\n1234.5,1234567,\"1,5\"\r\n"));
    TKVExport2Text tab;
    // Tab text keeps the locale's display text, since a comma cannot split a cell there.
    EXPECT_EQ(Export(tab, &ds), QByteArray("F\tI\tS\r\n1234,5\t1234567\t1,5\r\n"));
    TKVExport2Text comma;
    // With a comma as separator, plain text writes numbers the way CSV does.
    comma.SetSeparator(",");
    // A text holding the separator is quoted, so it stays one cell.
    EXPECT_EQ(Export(comma, &ds), QByteArray("F,I,S\r\n1234.5,1234567,\"1,5\"\r\n"));

    // The same holds in the one-file sequence.
    TDataSetExportGrid grid(&ds);
    TKVExport2CSV one;
    one.SetGrid(&grid);
    one.BuildDefaultMappings();
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    // The one-file sequence: BeginExport, StartExport with the stream, ExportRows per result,
    // FinishExport.
    one.BeginExport();
    one.StartExport(&buf);
    one.ExportRows(&buf);
    one.FinishExport(&buf);
    EXPECT_EQ(buf.data(), QByteArray("F,I,S\r\n1234.5,1234567,\"1,5\"\r\n"));
}

TEST(TextExport, NumberOrTitleHoldingTheSeparatorIsQuoted)
{
    TLocaleGuard c(QLocale::c());
    TMemDataSet ds({{"Qty", ftInteger}}, {{5}, {6}, {7}});
    // A title holding a comma and quotes: it is quoted and each of its quotes doubled.
    ds.Fields()[0]->SetDisplayLabel("Qty, \"pcs\"");
    TDataSetExportGrid grid(&ds);
    // The handler changes a cell's text after formatting; the cell of 5 keeps its text.
    grid.OnGetCellParams = [](TDataSetExportGrid*, const TExportColumn&, TDBGridCellParams& p) {
        if (p.Text == "6") p.Text = "6,000";  // grouped: the group separator goes
        if (p.Text == "7") p.Text = "7 \"approx\", maybe";  // words stay as they are
    };
    TKVExport2CSV e;
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    // "6,000" still counts as a number: its group separator is dropped and it is written unquoted
    // as 6000; the third text is no number, so it is quoted with its quotes doubled.
    EXPECT_EQ(SaveToBytes(e), QByteArray("\"Qty, \"\"pcs\"\"\"\r\n5\r\n6000\r\n\"7 \"\"approx\"\", maybe\"\r\n"));
}

TEST(TextExport, BooleansInSchemaFilesKeepTheirWidth)
{
    // Paid is one character wide, its title "Paid" four, and N 18.
    TMemDataSet ds({{"Paid", ftBoolean}, {"N", ftInteger}}, {{true, 1}, {false, 2}, {QVariant(), 3}});
    TKVExport2Text ado;
    ado.SetSchema(ttADO);
    // Under ttADO the title widens Paid to 4 and a null flag is written as F.
    EXPECT_EQ(Export(ado, &ds), QByteArray("PaidN                 \r\nT   1                 \r\n"
                                           "F   2                 \r\nF   3                 \r\n"));
    TKVExport2Text bde;
    bde.SetSchema(ttBDE);
    // Under ttBDE there is no title line, Paid stays 1 wide and a null flag is a space.
    EXPECT_EQ(Export(bde, &ds), QByteArray("T1                 \r\nF2                 \r\n 3                 \r\n"));
}

TEST(TextExport, CsvOfAwkwardValuesReadsBackInPython)
{
    TLocaleGuard c(QLocale::c());
    QTemporaryDir dir;
    const QDate day(2024, 2, 29);
    // Values that trouble a CSV reader: separators, quotes, CR LF and a lone LF inside cells, the
    // largest 64-bit integer, a tiny float, text beyond Latin-1, padded text and a row of nulls.
    TMemDataSet ds({{"Text", ftString, 40}, {"Big", ftLargeint}, {"Real", ftFloat}, {"Day", ftDate}, {"Note", ftMemo}},
                   {{"a,b", QVariant::fromValue<qint64>(9223372036854775807LL), -1234.5, day, "x"},
                    {"say \"hi\"", -42, 1e-7, QVariant(), "two\r\nlines"},
                    {"line1\r\nline2\nline3", QVariant(), QVariant(), day, QVariant()},
                    {QString::fromUtf8("Zürich – 東京 €"), 0, 0.0, QVariant(), "  padded  "},
                    {QVariant(), QVariant(), QVariant(), QVariant(), QVariant()}});
    ds.Fields()[0]->SetDisplayLabel("Text, \"quoted\"");
    TDataSetExportGrid grid(&ds);
    TKVExport2CSV e;
    // Without it the memo column would not carry its text.
    e.SetIncludeMemo(true);
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    const QString file = dir.filePath("awkward.csv");
    e.SaveToFile(file);

    // The day is compared with the writer's own display text of it, whatever its format.
    const QString dayText = DateDisplayText(day);
    const QList<QStringList> expected = {
        {"Text, \"quoted\"", "Big", "Real", "Day", "Note"},
        {"a,b", "9223372036854775807", "-1234.5", dayText, "x"},
        {"say \"hi\"", "-42", "1e-07", "", "two\r\nlines"},
        {"line1\r\nline2\nline3", "", "", dayText, ""},
        {QString::fromUtf8("Zürich – 東京 €"), "0", "0", "", "  padded  "},
        {"", "", "", "", ""},
    };
    EXPECT_EQ(PythonCsvRows(file), expected);
    // The file opens with the title line, with no empty line before it.
    EXPECT_FALSE(testenv::ReadFile(file).startsWith("\r\n"));
}

TEST(TextExport, OneFileSequenceOverThreeResults)
{
    QTemporaryDir dir;
    for (const auto& src : kSources) {
        std::vector<std::unique_ptr<TDataSet>> results;
        // The second result is empty and adds no line; the third holds a comma and is quoted.
        results.push_back(src.make(dir.path(), {{"Ann", 1}, {"Bob", 2}}));
        results.push_back(src.make(dir.path(), {}));
        results.push_back(src.make(dir.path(), {{"Cy, Jr.", 3}}));
        // The grid starts on the first result; SetDataSet swaps in each result in turn while the
        // file stays open.
        TDataSetExportGrid grid(results[0].get());
        TKVExport2CSV e;
        e.SetGrid(&grid);
        e.BuildDefaultMappings();
        const QString file = dir.filePath(QStringLiteral("all_%1.csv").arg(src.name));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        e.BeginExport();
        e.StartExport(&out);
        for (auto& r : results) {
            grid.SetDataSet(r.get());
            e.ExportRows(&out);
        }
        e.FinishExport(&out);
        out.close();
        // RowsWritten totals the records of all three results.
        EXPECT_EQ(e.RowsWritten(), 3) << src.name;
        const QByteArray bytes = testenv::ReadFile(file);
        EXPECT_EQ(bytes, QByteArray("Name,Qty\r\n\"Ann\",1\r\n\"Bob\",2\r\n\"Cy, Jr.\",3\r\n")) << src.name;
        const QList<QStringList> expected = {{"Name", "Qty"}, {"Ann", "1"}, {"Bob", "2"}, {"Cy, Jr.", "3"}};
        EXPECT_EQ(PythonCsvRows(file), expected) << src.name;
    }
}

TEST(TextExport, OneFileSequenceOfTextBeginsWithTitles)
{
    auto ds = NameQty({{"Ann", 1}});
    TDataSetExportGrid grid(ds.get());
    TKVExport2Text e;
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    e.BeginExport();
    e.StartExport(&buf);
    e.ExportRows(&buf);
    // Each ExportRows call writes the data set from its first record, so its one record appears
    // twice under the single title line of StartExport.
    e.ExportRows(&buf);
    e.FinishExport(&buf);
    EXPECT_EQ(buf.data(), QByteArray("Name\tQty\r\nAnn\t1\r\nAnn\t1\r\n"));

    // Without titles the first record opens the file.
    TKVExport2Text n;
    n.SetNeedTitle(false);
    n.SetGrid(&grid);
    n.BuildDefaultMappings();
    QBuffer b2;
    b2.open(QIODevice::WriteOnly);
    n.BeginExport();
    n.StartExport(&b2);
    n.ExportRows(&b2);
    n.FinishExport(&b2);
    EXPECT_EQ(b2.data(), QByteArray("Ann\t1\r\n"));
}

// A moment with a fraction of a second is written by the quick UTF-8 route
// as the writer's own text of it (DateTimeTextWithFraction) has it, in every
// locale: the fraction after the seconds with the locale's point, trailing
// zeros dropped. Seeded moments, each locale's CSV and tab text compared
// cell by cell.
TEST(TextExport, MomentsWithFractionsAsTheWritersOwnTextInEveryLocale)
{
    // A fixed seed gives the same moments on every run.
    std::mt19937 rng(2031);
    QList<QVariantList> rows;
    for (int i = 0; i < 400; ++i) {
        // Up to 3652057 days after 1 January of year 1, so the days are spread over years 1 to
        // 9999.
        const QDate day = QDate(1, 1, 1).addDays(qint64(rng() % 3652058));
        // Milliseconds of every shape: none, one, two or three digits.
        const int ms = i % 4 == 0 ? 0 : i % 4 == 1 ? int(rng() % 10) * 100 : i % 4 == 2 ? int(rng() % 100) * 10 : int(rng() % 1000);
        // Whole seconds of the day plus the milliseconds, so every time stays below 24 hours.
        const QTime time = QTime(0, 0).addMSecs(int(rng() % 86400) * 1000 + ms);
        rows.append({QDateTime(day, time), QDateTime(day, time)});
    }
    // Two edge moments: 5 ms past midnight, and the last millisecond of year 9999.
    rows.append({QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0, 5)), QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999))});
    for (const QLocale& loc : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::Finnish, QLocale::Finland),
                               QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::Japanese, QLocale::Japan),
                               QLocale(QLocale::Arabic, QLocale::Egypt), QLocale(QLocale::Swedish, QLocale::Sweden)}) {
        TLocaleGuard guard(loc);
        // Built inside the guard, so the fields' texts are those of this locale.
        TMemDataSet ds({{"A", ftDateTime}, {"B", ftTimeStamp}}, rows);
        QStringList want;
        // The expected line per record: the two fields' texts joined by a tab, as the tab writer
        // should give them.
        for (ds.First(); !ds.Eof(); ds.Next())
            want << DateTimeTextWithFraction(*ds.Fields()[0]) + QLatin1Char('\t') + DateTimeTextWithFraction(*ds.Fields()[1]);
        // The loop above left the set at its end; it is rewound before the export.
        ds.First();
        TKVExport2Text tab;
        QStringList lines = QString::fromUtf8(Export(tab, &ds)).split(QStringLiteral("\r\n"));
        // Two lines more than the records: the title line and the empty piece after the last CR
        // LF.
        ASSERT_EQ(lines.size(), want.size() + 2) << loc.name().toStdString();
        EXPECT_EQ(lines.front(), "A\tB");
        for (int r = 0; r < want.size(); ++r)
            ASSERT_EQ(lines[r + 1], want[r]) << loc.name().toStdString() << " row " << r;
        // Rewound again for the CSV export.
        ds.First();
        TKVExport2CSV csv;
        lines = QString::fromUtf8(Export(csv, &ds)).split(QStringLiteral("\r\n"));
        ASSERT_EQ(lines.size(), want.size() + 2) << loc.name().toStdString();
        for (int r = 0; r < want.size(); ++r) {
            QStringList cells = want[r].split(QLatin1Char('\t'));
            // In CSV each moment is quoted, like a text.
            for (QString& c : cells) c = QLatin1Char('"') + c + QLatin1Char('"');
            ASSERT_EQ(lines[r + 1], cells.join(QLatin1Char(','))) << loc.name().toStdString() << " row " << r;
        }
    }
}
