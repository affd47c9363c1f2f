// The HTML writer: the page against a golden file, the page read back by
// Python's html.parser in its declared encoding, characters the encoding
// lacks as references, pictures and glyphs saved as JPEG files beside the
// page, and the table and cell markup cases. Rows come from an in-memory data
// set and from a real SQLite result reached through ODBC.
#include "ExportTestData.h"
#include "kvDBGridExportHTML.h"

#include "ADODB.h"
#include "SarnError.h"
#include "TestEnv.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include "QtPictureCodec.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace exporttest;

namespace {

// A grid with fixed fonts, colours and widths, so the page does not depend on
// the machine's default font; lines, flatness, 3D look and fixed colour can
// be set.
class THtmlGrid : public TDataSetExportGrid {
public:
    // The column styling below is fixed so that the page does not depend on the machine's default
    // font; only Ctl3D and FixedColor can be changed by a test.
    explicit THtmlGrid(TDataSet* ds) : TDataSetExportGrid(ds) {}
    // Returned by Ctl3D. MarkupEdgeCases clears it together with row lines to get a table tag with
    // BORDER=0 CELLSPACING=1 CELLPADDING=2.
    bool ctl3D = true;
    // Returned by FixedColor. The default 192,192,192 shows up as BGCOLOR=#C0C0C0 on the TABLE tag
    // in the expected pages.
    TCellColor fixedColor = TCellColor(192, 192, 192);
    // Starts from the base column, so the field and its name are kept, then overwrites the fonts,
    // colours, title alignment and width. The width grows by 10 per index, so column 0 is WIDTH=60
    // and column 1 is WIDTH=70, the values the picture tests look for.
    TExportColumn Column(int index) const override
    {
        TExportColumn c = TDataSetExportGrid::Column(index);
        c.Font = TCellFont(QStringLiteral("Arial"), 10);
        // Appears in every data cell's FONT style as color: #000080, which the tests use to find a
        // cell's text.
        c.FontColor = TCellColor(0, 0, 0x80);
        // Unless a handler changes the background, every data cell gets BGCOLOR=#FFFFE0 from this
        // colour.
        c.Color = TCellColor(0xFF, 0xFF, 0xE0);
        c.TitleFont = TCellFont(QStringLiteral("Tahoma"), 9);
        // The bold title font makes each title cell's text come out wrapped in B tags, which is
        // how RecordsSideBySide counts title cells.
        c.TitleFont.Bold = true;
        c.TitleFontColor = TCellColor(0, 0, 0);
        c.TitleAlignment = taCenter;
        c.Width = 60 + 10 * index;
        return c;
    }
    bool Ctl3D() const override { return ctl3D; }
    TCellColor FixedColor() const override { return fixedColor; }
};

// An ADO query over an SQLite file; keeps its connection alive.
class TSqliteQuery : public TADOQuery {
public:
    // Owns the connection that SqliteQuery opens, so the connection lives as long as the query
    // object that uses it.
    std::unique_ptr<TADOConnection> conn;
};

// Opens the SQLite file through a connection string with the login prompt off, then runs the setup
// statements in order on the connection itself. Only after that does it bind the query to the
// connection and open the select, so the result sees every row the statements inserted. The caller
// owns the returned query and, through it, the connection.
std::unique_ptr<TSqliteQuery> SqliteQuery(const QString& file, const QStringList& statements, const QString& select)
{
    auto q = std::make_unique<TSqliteQuery>();
    q->conn = std::make_unique<TADOConnection>();
    q->conn->SetConnectionString("Driver=SQLite3;Database=" + file);
    q->conn->SetLoginPrompt(false);
    q->conn->Open();
    // Each statement runs on its own with no result read back; a statement that fails raises
    // whatever Execute raises, before the select is opened.
    for (const QString& s : statements) q->conn->Execute(s);
    q->SetConnection(q->conn.get());
    q->SetSQLText(select);
    q->Open();
    return q;
}

// The golden table: an escaped name, a right-aligned number with a null, a
// memo, and a negative quantity that the grid's handler paints red and bold.
std::unique_ptr<TMemDataSet> GoldenData()
{
    // Row one mixes the markup characters and a CRLF memo. Row two has a null memo, and row three
    // a null name and a null quantity. The nulls come back from the page as no-break spaces.
    auto ds = std::make_unique<TMemDataSet>(
        QList<TColDef>{{"Name", ftString, 20}, {"Qty", ftInteger}, {"Notes", ftMemo}},
        QList<QVariantList>{{"a<b & \"c\"", 3, "first line\r\nsecond > line"},
                            {"Bob", -12, QVariant()},
                            {QVariant(), QVariant(), "x"}});
    // Right alignment is set on the field, not on the grid column, so the Qty cells take it from
    // the data set.
    ds->Fields()[1]->SetAlignment(taRightJustify);
    return ds;
}

// Changes only Qty cells that are non-null and negative. The null check comes first so that a null
// Qty is never read as an integer. Of the golden rows, only the -12 in the second row matches.
void PaintNegativeRed(TDataSetExportGrid*, const TExportColumn& c, TDBGridCellParams& p)
{
    if (c.FieldName == "Qty" && c.Field && !c.Field->IsNull() && c.Field->AsInteger() < 0) {
        p.Background = TCellColor(255, 0, 0);
        p.FontColor = TCellColor(255, 255, 255);
        p.Font.Bold = true;
    }
}

// Reads a reference file from the source tree's fixtures folder, so expected pages live beside the
// sources and not in the build folder.
QByteArray Golden(const QString& name)
{
    return testenv::ReadFile(testenv::SourceDir() + "/fixtures/export/html/" + name);
}

// Runs Python's html.parser on a page, decoding it with the charset its META
// tag names. Gives {"charset": ..., "title": ..., "rows": [[cell texts]],
// "imgs": [[src, width, height]], "tables": [attrs]}.
QJsonObject ParsePage(const QString& file)
{
    // Takes the first charset= value up to a double quote from the raw bytes, falling back to
    // utf-8, and decodes the whole file with it. With convert_charrefs on, entities and numeric
    // references reach handle_data as characters, so the tests compare against the plain text and
    // U+00A0 rather than &nbsp;. Only td text is collected, one list per tr. Text is appended only
    // while a td is open, or for the title while inside the TITLE tag. The width and height of an
    // img are kept as the attribute strings.
    const QString script = QStringLiteral(
        "import html.parser, json, re, sys\n"
        "raw = open(sys.argv[1], 'rb').read()\n"
        "m = re.search(rb'charset=([^\"]+)\"', raw)\n"
        "cs = m.group(1).decode('ascii') if m else 'utf-8'\n"
        "text = raw.decode(cs)\n"
        "class P(html.parser.HTMLParser):\n"
        "    def __init__(self):\n"
        "        super().__init__(convert_charrefs=True)\n"
        "        self.rows=[]; self.cell=None; self.title=None; self.intitle=False; self.imgs=[]; self.tables=[]\n"
        "    def handle_starttag(self, tag, attrs):\n"
        "        a = dict(attrs)\n"
        "        if tag == 'tr': self.rows.append([])\n"
        "        elif tag == 'td': self.cell = ''\n"
        "        elif tag == 'title': self.intitle = True; self.title = ''\n"
        "        elif tag == 'img': self.imgs.append([a['src'], a['width'], a['height']])\n"
        "        elif tag == 'table': self.tables.append(a)\n"
        "    def handle_endtag(self, tag):\n"
        "        if tag == 'td': self.rows[-1].append(self.cell); self.cell = None\n"
        "        elif tag == 'title': self.intitle = False\n"
        "    def handle_data(self, d):\n"
        "        if self.cell is not None: self.cell += d\n"
        "        elif self.intitle: self.title += d\n"
        "p = P(); p.feed(text); p.close()\n"
        "print(json.dumps({'charset': cs, 'title': p.title, 'rows': p.rows, 'imgs': p.imgs, 'tables': p.tables}))\n");
    // The script is written next to the page so that it lands in the test's temporary folder, and
    // it is deleted once Python has run.
    const QString scriptFile = file + ".py";
    testenv::WriteFile(scriptFile, script.toUtf8());
    QString out;
    const int rc = testenv::RunCommand("/usr/bin/python3 '" + scriptFile + "' '" + file + "'", &out);
    // A non-zero exit, for example a decode error in the declared charset, is reported together
    // with Python's output, yet parsing still goes on.
    EXPECT_EQ(rc, 0) << out.toStdString();
    QFile::remove(scriptFile);
    // Output that is not a JSON object gives an empty object, so the later lookups find no rows or
    // images and the comparisons fail rather than crash.
    return QJsonDocument::fromJson(out.toUtf8()).object();
}

// Turns the nested JSON arrays into string lists so that tests can compare a whole page's rows
// with one QList<QStringList>.
QList<QStringList> Rows(const QJsonObject& page)
{
    QList<QStringList> rows;
    for (const auto& r : page["rows"].toArray()) {
        QStringList cells;
        // Each cell is read with toString, so a cell that is not a JSON string would come back
        // empty.
        for (const auto& c : r.toArray()) cells << c.toString();
        rows << cells;
    }
    return rows;
}

// Width and height read from a JPEG file's frame header by Python, or an
// error text; checks the start and end markers too.
QString PythonJpegSize(const QString& file)
{
    // Asserts the JPEG start and end markers, then walks the segments from offset 2 using each
    // segment's big-endian length. It stops at the first frame header of type C0, C1 or C2, where
    // the height comes before the width, and prints it as WIDTHxHEIGHT. For the 40 by 20 picture
    // that is 40x20. A failed assertion prints its message instead.
    const QString script = QStringLiteral(
        "import struct, sys\n"
        "d = open(sys.argv[1], 'rb').read()\n"
        "assert d[:2] == b'\\xff\\xd8' and d[-2:] == b'\\xff\\xd9', 'markers'\n"
        "i = 2\n"
        "while i < len(d):\n"
        "    assert d[i] == 0xff, 'segment'\n"
        "    mk = d[i+1]; ln = struct.unpack('>H', d[i+2:i+4])[0]\n"
        "    if mk in (0xc0, 0xc1, 0xc2):\n"
        "        h, w = struct.unpack('>HH', d[i+5:i+9]); print('%dx%d' % (w, h)); break\n"
        "    i += 2 + ln\n");
    const QString scriptFile = file + ".py";
    testenv::WriteFile(scriptFile, script.toUtf8());
    QString out;
    // stderr is merged into the output, so a failed assertion or traceback comes back as the error
    // text that the comparison shows.
    testenv::RunCommand("/usr/bin/python3 '" + scriptFile + "' '" + file + "' 2>&1", &out);
    QFile::remove(scriptFile);
    return out.trimmed();
}

// Attaches the grid, builds the column mappings from it, and saves without a file name. It then
// detaches the grid, so the writer holds no pointer to it after the call. With no file name,
// pictures stay as text (see NoImagesWithoutAFileOrWithoutTheOption).
QByteArray ExportToBytes(TKVExport2HTML& e, TExportGrid& grid)
{
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    QByteArray out = SaveToBytes(e);
    e.SetGrid(nullptr);
    return out;
}

// A 40 x 20 picture: red left half, blue right half.
QImage TwoColourPicture()
{
    // RGB32 has no alpha. The red fill covers x 0 to 19 and the blue rectangle x 20 to 39, so the
    // tests sample x=5 for red and x=35 for blue, well clear of the edge where JPEG blurs the two.
    QImage img(40, 20, QImage::Format_RGB32);
    img.fill(QColor(255, 0, 0));
    // The painter is still active when img is returned; it ends when p is destroyed at the end of
    // the function.
    QPainter p(&img);
    p.fillRect(20, 0, 20, 20, QColor(0, 0, 255));
    return img;
}

// Encodes into memory with Qt's image writer for the named format; if the format cannot be
// written, the result is empty.
QByteArray ImageBytes(const QImage& img, const char* format)
{
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, format);
    return bytes;
}

// Allows each channel to differ by up to 39, because JPEG is lossy. For example, a decoded
// 250,10,5 still counts as red 255,0,0.
bool Near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

// Pictures in a graphic field: one PNG, one JPEG, one null.
std::unique_ptr<TMemDataSet> PictureData(int records = 3)
{
    // The records argument keeps only the first rows: 1 gives just the PNG row, 2 the PNG and JPEG
    // rows, and 3 adds the null picture.
    const QList<QVariantList> all = {{"png", ImageBytes(TwoColourPicture(), "PNG")},
                                     {"jpeg", ImageBytes(TwoColourPicture(), "JPEG")},
                                     {"none", QVariant()}};
    return std::make_unique<TMemDataSet>(QList<TColDef>{{"Name", ftString, 10}, {"Pic", ftGraphic}},
                                         all.mid(0, records));
}

}  // namespace

// Compares the saved page byte for byte with the fixture, then checks the same page again through
// Python, so a golden file that is wrong but stable is still caught.
TEST(HtmlExport, GoldenPage)
{
    QTemporaryDir dir;
    auto ds = GoldenData();
    THtmlGrid grid(ds.get());
    grid.OnGetCellParams = PaintNegativeRed;
    TKVExport2HTML e;
    // IncludeMemo puts the memo text itself in the cell, which is why the expected row holds both
    // lines of the memo.
    e.SetIncludeMemo(true);
    e.SetTitle("Stock");
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    const QString page = dir.filePath("golden.htm");
    e.SaveToFile(page);
    EXPECT_EQ(testenv::ReadFile(page), Golden("golden.htm"));

    // With no encoding set, the page must declare UTF-8. The first row read back is the titles
    // row, because the title cells are TD cells too.
    const QJsonObject parsed = ParsePage(page);
    EXPECT_EQ(parsed["charset"].toString(), "UTF-8");
    EXPECT_EQ(parsed["title"].toString(), "Stock");
    // The writer emits &nbsp; for an empty or null cell, and the parser turns it into U+00A0.
    const QString nbsp(QChar(0xA0));
    const QList<QStringList> expected = {{"Name", "Qty", "Notes"},
                                         {"a<b & \"c\"", "3", "first line\r\nsecond > line"},
                                         {"Bob", "-12", nbsp},
                                         {nbsp, nbsp, "x"}};
    EXPECT_EQ(Rows(parsed), expected);
}

TEST(HtmlExport, SqliteResultReadsBack)
{
    QTemporaryDir dir;
    auto q = SqliteQuery(dir.filePath("src.db"),
                         {"create table t (id integer primary key, Name varchar(20), Qty integer)",
                          "insert into t (Name, Qty) values ('a<b & \"c\"', 3)",
                          "insert into t (Name, Qty) values ('Grüße €', -12)",
                          "insert into t (Name, Qty) values (null, null)"},
                         "select Name, Qty from t order by id");
    // The empty encoding is the default and must be declared as UTF-8. The single-byte encoding
    // must be declared by its own name and must still give the same text after decoding.
    for (const QString enc : {"", "windows-1252"}) {
        // A fresh grid and writer are made for each encoding over the same open query, so nothing
        // from the first export carries into the second.
        THtmlGrid grid(q.get());
        TKVExport2HTML e;
        e.SetHTMLEncoding(enc);
        e.SetGrid(&grid);
        e.BuildDefaultMappings();
        const QString page = dir.filePath("sqlite.htm");
        e.SaveToFile(page);
        const QJsonObject parsed = ParsePage(page);
        EXPECT_EQ(parsed["charset"].toString(), enc.isEmpty() ? "UTF-8" : enc);
        const QString nbsp(QChar(0xA0));
        const QList<QStringList> expected = {
            {"Name", "Qty"}, {"a<b & \"c\"", "3"}, {"Grüße €", "-12"}, {nbsp, nbsp}};
        EXPECT_EQ(Rows(parsed), expected) << enc.toStdString();
        // Checks the raw file bytes, because the parser gives the same text whether a character
        // was stored as bytes or as a reference and so could not tell the two apart.
        if (!enc.isEmpty()) { EXPECT_TRUE(testenv::ReadFile(page).contains("Gr\xFC\xDF" "e \x80")); }
    }
}

// Each case gives an encoding, the charset the page must declare, and the exact cell bytes. Where
// the encoding has a character, it is written as encoded bytes; where it lacks one, a decimal
// reference is written. The UTF-8 cases keep the text as raw UTF-8. UTF-16 and an unknown name
// both fall back to UTF-8, both in the declaration and in the bytes.
TEST(HtmlExport, EncodingsAndCharacterReferences)
{
    // One cell whose text mixes ASCII, Latin-1, the euro sign, a snowman and
    // a character beyond the BMP.
    const QString text = QStringLiteral("Grüße € ☃ 😀 日本");
    struct Case {
        const char* encoding;
        const char* declared;
        QByteArray cell;  // the bytes between the FONT tags
    };
    const Case cases[] = {
        {"", "UTF-8", text.toUtf8()},
        {"utf-8", "utf-8", text.toUtf8()},
        {"windows-1252", "windows-1252", "Gr\xFC\xDF" "e \x80 &#9731; &#128512; &#26085;&#26412;"},
        {"ISO-8859-1", "ISO-8859-1", "Gr\xFC\xDF" "e &#8364; &#9731; &#128512; &#26085;&#26412;"},
        {"Shift_JIS", "Shift_JIS", "Gr&#252;&#223;e &#8364; &#9731; &#128512; \x93\xFA\x96\x7B"},
        {"UTF-16", "UTF-8", text.toUtf8()},       // not ASCII-compatible: UTF-8
        {"no-such-set", "UTF-8", text.toUtf8()},  // unknown: UTF-8
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        // A single string column 40 wide, so none of the mixed text is cut short by the field
        // size.
        TMemDataSet ds({{"T", ftString, 40}}, {{text}});
        THtmlGrid grid(&ds);
        TKVExport2HTML e;
        e.SetHTMLEncoding(c.encoding);
        // Without the titles row, the single data cell is the whole of the parsed rows, as the
        // comparison below expects.
        e.SetNeedTitle(false);
        e.SetGrid(&grid);
        e.BuildDefaultMappings();
        const QString page = dir.filePath("enc.htm");
        e.SaveToFile(page);
        const QByteArray bytes = testenv::ReadFile(page);
        // The declared charset must close the META tag directly, followed by CRLF, so a prefix of
        // a longer name cannot match.
        EXPECT_TRUE(bytes.contains(QByteArray("charset=") + c.declared + "\">\r\n")) << c.encoding;
        // Searches from the end of the cell's FONT style, so the bytes in between must be exactly
        // the case's cell and nothing else.
        EXPECT_TRUE(bytes.contains("color: #000080\">" + c.cell + "</FONT>")) << c.encoding << "\n" << bytes.toStdString();
        const QJsonObject parsed = ParsePage(page);
        // Whatever bytes and references were used, decoding with the declared charset must give
        // back the original text.
        EXPECT_EQ(Rows(parsed), (QList<QStringList>{{text}})) << c.encoding;
    }
}

TEST(HtmlExport, MarkupEdgeCases)
{
    // Free routines of the writer.
    EXPECT_EQ(HTMLColor(TCellColor(255, 0, 0)), "FF0000");
    // A default-constructed colour comes out as 000000. The colours are six uppercase hex digits,
    // two per channel in red, green, blue order.
    EXPECT_EQ(HTMLColor(TCellColor()), "000000");
    EXPECT_EQ(HTMLColor(TCellColor(0x0A, 0xBC, 0x0D)), "0ABC0D");
    EXPECT_EQ(HTMLAlign(taLeftJustify), "LEFT");
    EXPECT_EQ(HTMLAlign(taRightJustify), "RIGHT");
    EXPECT_EQ(HTMLAlign(taCenter), "CENTER");

    struct Case {
        const char* name;
        std::function<void(THtmlGrid&, TKVExport2HTML&)> setUp;
        QList<QByteArray> present;
        QList<QByteArray> absent;
    };
    // Each case changes the fresh grid or writer in setUp, then lists byte strings the export must
    // contain and ones it must not. Cases with an empty setUp check the default output.
    const Case cases[] = {
        {"escaped text", [](THtmlGrid&, TKVExport2HTML&) {},
         {"<FONT STYLE=\"font-family: Arial; font-size: 10pt; color: #000080\">a&lt;b &amp; &quot;c&quot;</FONT>"},
         {}},
        {"empty cell", [](THtmlGrid&, TKVExport2HTML&) {}, {"color: #000080\">&nbsp;</FONT>"}, {}},
        {"title row in the title font and alignment", [](THtmlGrid&, TKVExport2HTML&) {},
         {"<TR>\r\n  <TD WIDTH=60 ALIGN=\"CENTER\"><FONT STYLE=\"font-family: Tahoma; font-size: 9pt; color: "
          "#000000\"><B>Name</B></FONT></TD>\r\n</TR>\r\n"},
         {}},
        {"flat, no lines",
         [](THtmlGrid& g, TKVExport2HTML&) {
             // Flat with only titles and no lines gives a borderless table with CELLPADDING=1, and
             // the background comes from fixedColor.
             g.SetFlat(true);
             g.SetOptions(TExportGrid::dgTitles);
             g.fixedColor = TCellColor(0x12, 0x34, 0x56);
         },
         {"<TABLE BORDER=0 CELLSPACING=0 CELLPADDING=1 BGCOLOR=#123456>\r\n"}, {}},
        {"lines and 3D", [](THtmlGrid&, TKVExport2HTML&) {},
         {"<TABLE BORDER=1 CELLSPACING=0 CELLPADDING=2 BGCOLOR=#C0C0C0>\r\n"}, {}},
        {"row lines without 3D",
         [](THtmlGrid& g, TKVExport2HTML&) {
             // Without 3D, row lines are shown through CELLSPACING=1 on a BORDER=0 table.
             g.ctl3D = false;
             g.SetOptions(TExportGrid::dgTitles | TExportGrid::dgRowLines);
         },
         {"<TABLE BORDER=0 CELLSPACING=1 CELLPADDING=2 BGCOLOR=#C0C0C0>\r\n"}, {}},
        {"no colour: 000000",
         [](THtmlGrid& g, TKVExport2HTML&) {
             // A default TCellColor set by the handler is written as BGCOLOR=#000000; the cell is
             // not left without a BGCOLOR.
             g.OnGetCellParams = [](TDataSetExportGrid*, const TExportColumn&, TDBGridCellParams& p) {
                 p.Background = TCellColor();
             };
         },
         {" <TD WIDTH=60 ALIGN=\"LEFT\" BGCOLOR=#000000>"}, {}},
        {"handler alignment and colour",
         [](THtmlGrid& g, TKVExport2HTML&) {
             g.OnGetCellParams = [](TDataSetExportGrid*, const TExportColumn&, TDBGridCellParams& p) {
                 // Alignment and background set by the handler replace the column's LEFT and
                 // FFFFE0 on the TD tag.
                 p.Alignment = taCenter;
                 p.Background = TCellColor(255, 0, 0);
             };
         },
         {" <TD WIDTH=60 ALIGN=\"CENTER\" BGCOLOR=#FF0000>"}, {}},
        {"title escaped", [](THtmlGrid&, TKVExport2HTML& e) { e.SetTitle("A & <B>"); },
         {"<TITLE>A &amp; &lt;B&gt;</TITLE>\r\n"}, {}},
        {"blank title omitted", [](THtmlGrid&, TKVExport2HTML& e) { e.SetTitle("   "); }, {}, {"<TITLE>"}},
        {"no titles row without dgTitles",
         [](THtmlGrid& g, TKVExport2HTML&) { g.SetOptions(TExportGrid::dgColLines); }, {}, {"<B>Name</B>"}},
    };
    // The same rows in memory and as an SQLite result.
    QTemporaryDir dir;
    // The same two names as the in-memory set, one with markup characters and one null, so every
    // case must give the same markup through either data set.
    auto sqlite = SqliteQuery(dir.filePath("edge.db"),
                              {"create table t (id integer primary key, Name varchar(20))",
                               "insert into t (Name) values ('a<b & \"c\"')", "insert into t (Name) values (null)"},
                              "select Name from t order by id");
    TMemDataSet memory({{"Name", ftString, 20}}, {{"a<b & \"c\""}, {QVariant()}});
    // Each case gets a new grid and writer for each data set, so a setUp that changes options,
    // colours or handlers cannot affect the next case.
    for (TDataSet* ds : {static_cast<TDataSet*>(&memory), static_cast<TDataSet*>(sqlite.get())}) {
        for (const auto& c : cases) {
            THtmlGrid grid(ds);
            TKVExport2HTML e;
            // setUp runs before ExportToBytes because BuildDefaultMappings reads the grid as setUp
            // left it.
            c.setUp(grid, e);
            const QByteArray out = ExportToBytes(e, grid);
            for (const QByteArray& s : c.present) EXPECT_TRUE(out.contains(s)) << c.name << "\n" << out.toStdString();
            for (const QByteArray& s : c.absent) EXPECT_FALSE(out.contains(s)) << c.name << "\n" << out.toStdString();
        }
    }
}

// The handler replaces the font, its styles and the font colour. Alignment and background are left
// alone, so the TD keeps the column's LEFT and #FFFFE0. The expected page is the whole output with
// no titles row and no TITLE element.
TEST(HtmlExport, FontStylesOpenAndCloseInOrder)
{
    TMemDataSet ds({{"Name", ftString, 20}}, {{"x"}});
    THtmlGrid grid(&ds);
    grid.OnGetCellParams = [](TDataSetExportGrid*, const TExportColumn&, TDBGridCellParams& p) {
        p.Font = TCellFont("Courier New", 12);
        p.Font.Bold = true;
        p.Font.Italic = true;
        p.Font.Underline = true;
        p.Font.StrikeOut = true;
        p.FontColor = TCellColor(1, 2, 3);
    };
    TKVExport2HTML e;
    e.SetNeedTitle(false);
    EXPECT_EQ(ExportToBytes(e, grid),
              QByteArray("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2//EN\">\r\n<HTML>\r\n<HEAD>\r\n"
                         "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\r\n</HEAD>\r\n"
                         "<BODY BGCOLOR=\"#FFFFFF\" TEXT=\"#000000\">\r\n"
                         "<TABLE BORDER=1 CELLSPACING=0 CELLPADDING=2 BGCOLOR=#C0C0C0>\r\n<TR>\r\n"
                         " <TD WIDTH=60 ALIGN=\"LEFT\" BGCOLOR=#FFFFE0>"
                         "<FONT STYLE=\"font-family: Courier New; font-size: 12pt; color: #010203\">"
                         "<B><I><U><STRIKE>x</B></I></U></STRIKE></FONT></TD>\r\n</TR>\r\n"
                         "</TABLE>\r\n</BODY>\r\n</HTML>\r\n"));
}

// Letters gives three records and two destination columns, so records are laid out two to a table
// row.
TEST(HtmlExport, RecordsSideBySide)
{
    auto ds = Letters(3);
    THtmlGrid grid(ds.get());
    TKVExport2HTML e;
    e.SetDestCols(2);
    const QByteArray out = ExportToBytes(e, grid);
    // Titles twice; two rows of records, the last opened and never closed.
    EXPECT_EQ(out.count("<B>Val</B>"), 2);
    const qsizetype table = out.indexOf("<TABLE");
    // Everything after the TABLE line; title cells start with two spaces and data cells with one,
    // which is what tells the shape letters apart.
    const QByteArray body = out.mid(out.indexOf("\r\n", table) + 2);
    QByteArray shape;
    for (const QByteArray& line : body.split('\n')) {
        if (line.startsWith("<TR>")) shape += "[";
        else if (line.startsWith("</TR>")) shape += "]";
        else if (line.startsWith(" <TD")) shape += "c";
        else if (line.startsWith("  <TD")) shape += "t";
    }
    // One title row with two cells, one full row of two records, then a row holding only the third
    // record.
    EXPECT_EQ(shape, "[tt][cc][c");
    // The third record's cell is followed directly by the closing TABLE tag.
    EXPECT_TRUE(body.contains(">C</FONT></TD>\r\n</TABLE>\r\n"));
}

TEST(HtmlExport, HeaderAndFooterEventsWriteInsideTheBody)
{
    auto ds = Letters(1);
    THtmlGrid grid(ds.get());
    TKVExport2HTML e;
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    int headers = 0;
    // Both handlers write to the same buffer the export writes to, so their text lands exactly
    // where in the stream each event fires.
    e.OnWriteHeader = [&](TKVExport* sender) {
        EXPECT_EQ(sender, &e);
        ++headers;
        buf.write("<P>before</P>\r\n");
    };
    e.OnWriteFooter = [&](TKVExport*) { buf.write("<P>after</P>\r\n"); };
    e.SaveToStream(&buf);
    const QByteArray out = buf.data();
    // The header event fires once per export, with the writer as sender. Its text goes after the
    // BODY tag and before TABLE, and the footer's text after TABLE and before the closing BODY
    // tag.
    EXPECT_EQ(headers, 1);
    EXPECT_TRUE(out.contains("<BODY BGCOLOR=\"#FFFFFF\" TEXT=\"#000000\">\r\n<P>before</P>\r\n<TABLE ")) << out.toStdString();
    EXPECT_TRUE(out.endsWith("</TABLE>\r\n<P>after</P>\r\n</BODY>\r\n</HTML>\r\n")) << out.toStdString();
}

// Pictures go to a folder named after the page's base name plus _files, numbered with six digits
// from 000001. The null picture gets no file, so ImageCount is 2.
TEST(HtmlExport, FieldPicturesBecomeJpegFiles)
{
    QTemporaryDir dir;
    auto ds = PictureData();
    THtmlGrid grid(ds.get());
    grid.SetDrawGraphic(true);
    TKVExport2HTML e;
    e.SetIncludeImages(true);
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    const QString page = dir.filePath("report.htm");
    e.SaveToFile(page);
    EXPECT_EQ(e.ImageCount(), 2);

    const QString folder = dir.filePath("report_files");
    EXPECT_EQ(QDir(folder).entryList(QDir::Files),
              (QStringList{"kelexp000001.jpg", "kelexp000002.jpg"}));
    // The PNG is converted; the JPEG is saved as it stands.
    const QByteArray first = testenv::ReadFile(folder + "/kelexp000001.jpg");
    const QByteArray second = testenv::ReadFile(folder + "/kelexp000002.jpg");
    EXPECT_TRUE(first.startsWith("\xFF\xD8\xFF"));
    // A field that already holds JPEG bytes is written out unchanged, while the PNG is re-encoded
    // and only has to begin with the JPEG markers.
    EXPECT_EQ(second, ImageBytes(TwoColourPicture(), "JPEG"));
    for (const QString name : {"kelexp000001.jpg", "kelexp000002.jpg"}) {
        // The size is checked both with the independent header walk in Python and with Qt's
        // decoder, and the colours of both halves are checked too.
        EXPECT_EQ(PythonJpegSize(folder + "/" + name), "40x20") << name.toStdString();
        QImage img(folder + "/" + name);
        ASSERT_FALSE(img.isNull()) << name.toStdString();
        EXPECT_EQ(img.size(), QSize(40, 20));
        EXPECT_TRUE(Near(img.pixelColor(5, 10), QColor(255, 0, 0))) << name.toStdString();
        EXPECT_TRUE(Near(img.pixelColor(35, 10), QColor(0, 0, 255))) << name.toStdString();
    }

    const QByteArray out = testenv::ReadFile(page);
    // The picture sits in column 1, so the cell is 70 wide. The img tag carries the picture's own
    // 40 by 20 size and a path relative to the page.
    EXPECT_TRUE(out.contains(" <TD WIDTH=70 ALIGN=\"CENTER\" BGCOLOR=#FFFFE0>"
                             "<img src=\"report_files/kelexp000001.jpg\" width=\"40\" height=\"20\"></TD>\r\n"));
    const QJsonObject parsed = ParsePage(page);
    const QJsonArray imgs = parsed["imgs"].toArray();
    ASSERT_EQ(imgs.size(), 2);
    EXPECT_EQ(imgs[0].toArray()[0].toString(), "report_files/kelexp000001.jpg");
    EXPECT_EQ(imgs[1].toArray()[0].toString(), "report_files/kelexp000002.jpg");
    // The null picture shows its text.
    EXPECT_EQ(Rows(parsed).last(), (QStringList{"none", "(Graphic)"}));

    // A second export to the same page starts again at 000001.
    e.SaveToFile(page);
    // Numbering restarts for each export, and the second run overwrites the same two files, so the
    // folder still holds exactly two.
    EXPECT_TRUE(testenv::ReadFile(page).contains("report_files/kelexp000001.jpg"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);
}

TEST(HtmlExport, TextCellAfterAPictureInTheSameColumnHasItsOwnTags)
{
    // A column's tags are kept from cell to cell: a picture between two text
    // cells changes the cell tag, and the text cell after it, centred by the
    // handler like the picture, must not get the tags of the first.
    QTemporaryDir dir;
    auto ds = std::make_unique<TMemDataSet>(
        QList<TColDef>{{"Name", ftString, 10}, {"Pic", ftGraphic}},
        QList<QVariantList>{{"first", QVariant()}, {"png", ImageBytes(TwoColourPicture(), "PNG")}, {"last", QVariant()}});
    THtmlGrid grid(ds.get());
    grid.SetDrawGraphic(true);
    // Only the Pic cell of the record named last is centred. The first record's Pic cell keeps the
    // default LEFT, and the middle record's picture is centred without help from the handler.
    grid.OnGetCellParams = [](TDataSetExportGrid* g, const TExportColumn& c, TDBGridCellParams& p) {
        if (c.FieldName == "Pic" && g->DataSet()->FieldByName("Name")->AsString() == "last") p.Alignment = taCenter;
    };
    TKVExport2HTML e;
    e.SetIncludeImages(true);
    e.SetNeedTitle(false);
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    const QString page = dir.filePath("mixed.htm");
    e.SaveToFile(page);
    const QByteArray out = testenv::ReadFile(page);
    const QByteArray font = "<FONT STYLE=\"font-family: Arial; font-size: 10pt; color: #000080\">(Graphic)</FONT></TD>\r\n";
    // The first record's null picture is a normal LEFT text cell with its FONT tag.
    EXPECT_TRUE(out.contains(" <TD WIDTH=70 ALIGN=\"LEFT\" BGCOLOR=#FFFFE0>" + font)) << out.toStdString();
    EXPECT_TRUE(out.contains(" <TD WIDTH=70 ALIGN=\"CENTER\" BGCOLOR=#FFFFE0><img src=\"mixed_files/kelexp000001.jpg\""))
        << out.toStdString();
    // The last record's text cell, centred like the picture before it, must still have its own
    // FONT tag rather than the picture's markup.
    EXPECT_TRUE(out.contains(" <TD WIDTH=70 ALIGN=\"CENTER\" BGCOLOR=#FFFFE0>" + font)) << out.toStdString();
}

TEST(HtmlExport, PictureFromTheCellHandlerAndFromSqliteBlob)
{
    QTemporaryDir dir;
    // A picture supplied by OnGetCellParams for a plain text column.
    {
        // The picture comes from the handler for a text column, so nothing here turns on drawing
        // graphics on the grid.
        auto ds = NameQty({{"Ann", 1}, {"Bob", 2}});
        THtmlGrid grid(ds.get());
        grid.OnGetCellParams = [](TDataSetExportGrid*, const TExportColumn& c, TDBGridCellParams& p) {
            if (c.FieldName != "Qty") return;
            // The width depends on the quantity: 8 + 1 = 9 for the first row and 8 + 2 = 10 for
            // the second, with a height of 6 in both. The sizes in the img tags show that each
            // cell got its own picture.
            QImage img(8 + c.Field->AsInteger(), 6, QImage::Format_ARGB32);
            img.fill(QColor(0, 128, 0));
            p.Graphic = std::make_unique<TCellPicture>(ToCellPicture(img));
            p.ImageKind = -2;
        };
        TKVExport2HTML e;
        e.SetIncludeImages(true);
        e.SetGrid(&grid);
        e.BuildDefaultMappings();
        const QString page = dir.filePath("handler.htm");
        e.SaveToFile(page);
        const QJsonArray imgs = ParsePage(page)["imgs"].toArray();
        ASSERT_EQ(imgs.size(), 2);
        // The parser gives width and height as attribute strings, so they are compared as strings.
        EXPECT_EQ(imgs[0].toArray(), (QJsonArray{"handler_files/kelexp000001.jpg", "9", "6"}));
        EXPECT_EQ(imgs[1].toArray(), (QJsonArray{"handler_files/kelexp000002.jpg", "10", "6"}));
        QImage img(dir.filePath("handler_files/kelexp000002.jpg"));
        EXPECT_EQ(img.size(), QSize(10, 6));
        EXPECT_TRUE(Near(img.pixelColor(5, 3), QColor(0, 128, 0)));
    }
    // A PNG in a blob column of an SQLite result (a binary column without a
    // size), found by the grid's blob detection.
    {
        const QByteArray png = ImageBytes(TwoColourPicture(), "PNG");
        // The PNG goes in as a hex blob literal. With SetDrawGraphic on, the grid has to recognise
        // the unsized binary column as a picture.
        auto q = SqliteQuery(dir.filePath("pics.db"),
                             {"create table p (id integer primary key, Pic longvarbinary)",
                              "insert into p (Pic) values (X'" + QString::fromLatin1(png.toHex()) + "')"},
                             "select id, Pic from p");
        THtmlGrid grid(q.get());
        grid.SetDrawGraphic(true);
        TKVExport2HTML e;
        e.SetIncludeImages(true);
        e.SetGrid(&grid);
        e.BuildDefaultMappings();
        const QString page = dir.filePath("sqlite pics.htm");
        e.SaveToFile(page);
        const QJsonArray imgs = ParsePage(page)["imgs"].toArray();
        ASSERT_EQ(imgs.size(), 1);
        // The space in the page name is written as %20 in the src, while the folder on disk keeps
        // the literal space, as the file path below shows.
        EXPECT_EQ(imgs[0].toArray(), (QJsonArray{"sqlite%20pics_files/kelexp000001.jpg", "40", "20"}));
        EXPECT_EQ(PythonJpegSize(dir.filePath("sqlite pics_files/kelexp000001.jpg")), "40x20");
    }
}

TEST(HtmlExport, GlyphFilesAreSharedAndWrittenOnce)
{
    QTemporaryDir dir;
    // The flags are true, false, true and null, so two TRUE glyphs, one FALSE glyph and no glyph
    // for the null. Three of the memos are non-null and show the MEMO glyph; the null memo shows
    // its text.
    TMemDataSet ds({{"Flag", ftBoolean}, {"Notes", ftMemo}},
                   {{true, "memo one"}, {false, "memo two"}, {true, QVariant()}, {QVariant(), "m"}});
    THtmlGrid grid(&ds);
    grid.SetDrawBool(true);
    TKVExport2HTML e;
    e.SetIncludeImages(true);
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    const QString page = dir.filePath("flags.htm");
    e.SaveToFile(page);
    const QString folder = dir.filePath("flags_files");
    EXPECT_EQ(QDir(folder).entryList(QDir::Files),
              (QStringList{"kelexpDBG_FALSE.jpg", "kelexpDBG_MEMO.jpg", "kelexpDBG_TRUE.jpg"}));
    // Glyph files do not count toward ImageCount, which counts only numbered pictures.
    EXPECT_EQ(e.ImageCount(), 0);
    EXPECT_EQ(QImage(folder + "/kelexpDBG_TRUE.jpg").size(), QSize(13, 13));
    EXPECT_EQ(QImage(folder + "/kelexpDBG_MEMO.jpg").size(), QSize(16, 14));
    const QByteArray out = testenv::ReadFile(page);
    EXPECT_EQ(out.count("<img src=\"flags_files/kelexpDBG_TRUE.jpg\" width=\"13\" height=\"13\">"), 2);
    EXPECT_EQ(out.count("<img src=\"flags_files/kelexpDBG_MEMO.jpg\" width=\"16\" height=\"14\">"), 3);
    // The null flag shows no glyph and an empty text, the null memo its text.
    EXPECT_EQ(out.count("&nbsp;</FONT>"), 1);
    EXPECT_EQ(out.count(">(Memo)</FONT>"), 1);

    // An existing glyph file is not written again, and still referenced.
    testenv::WriteFile(folder + "/kelexpDBG_TRUE.jpg", ImageBytes(ToQImage(CellGlyph(cgTrue)), "JPEG") + "kept");
    e.SaveToFile(page);
    EXPECT_TRUE(testenv::ReadFile(folder + "/kelexpDBG_TRUE.jpg").endsWith("kept"));
    EXPECT_EQ(testenv::ReadFile(page).count("kelexpDBG_TRUE.jpg\" width=\"13\" height=\"13\""), 2);

    // With IncludeMemo the memo text is shown instead of its glyph.
    e.SetIncludeMemo(true);
    e.SaveToFile(page);
    const QByteArray withMemo = testenv::ReadFile(page);
    EXPECT_FALSE(withMemo.contains("DBG_MEMO"));
    EXPECT_TRUE(withMemo.contains(">memo two</FONT>"));
}

TEST(HtmlExport, NoImagesWithoutAFileOrWithoutTheOption)
{
    QTemporaryDir dir;
    auto ds = PictureData(1);
    THtmlGrid grid(ds.get());
    grid.SetDrawGraphic(true);
    {
        // A stream without FileName: texts only.
        TKVExport2HTML e;
        e.SetIncludeImages(true);
        const QByteArray out = ExportToBytes(e, grid);
        EXPECT_FALSE(out.contains("<img"));
        EXPECT_TRUE(out.contains(">(GRAPHIC)</FONT>"));
        EXPECT_EQ(e.ImageCount(), 0);
    }
    {
        TKVExport2HTML e;  // IncludeImages off
        e.SetGrid(&grid);
        e.BuildDefaultMappings();
        e.SaveToFile(dir.filePath("plain.htm"));
        EXPECT_FALSE(testenv::ReadFile(dir.filePath("plain.htm")).contains("<img"));
        // With IncludeImages off, the folder is never created, even though the page has a picture
        // column.
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("plain_files")));
    }
}

TEST(HtmlExport, ImageFolderThatCannotBeMadeFailsClearly)
{
    QTemporaryDir dir;
    // A plain file takes the folder's name, so the writer cannot create the picture folder there.
    testenv::WriteFile(dir.filePath("blocked_files"), "a file, not a folder");
    auto ds = PictureData(1);
    THtmlGrid grid(ds.get());
    grid.SetDrawGraphic(true);
    TKVExport2HTML e;
    e.SetIncludeImages(true);
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    try {
        e.SaveToFile(dir.filePath("blocked.htm"));
        FAIL() << "no error";
    } catch (const ESarnError& err) {
        // The error names the folder it failed to create. Afterwards the writer's file name is
        // cleared and the data set's controls are enabled again.
        EXPECT_TRUE(err.Message().startsWith("Cannot create folder \"")) << err.Message().toStdString();
        EXPECT_TRUE(err.Message().contains("blocked_files")) << err.Message().toStdString();
    }
    EXPECT_TRUE(e.FileName().isEmpty());
    EXPECT_FALSE(ds->ControlsDisabled());
}

// Drives the export by hand: BeginExport, StartExport, two ExportRows calls with the grid switched
// to a second data set in between, then FinishExport. SetFileName supplies the page path that
// SaveToFile would otherwise set; the picture folder's name is taken from it.
TEST(HtmlExport, OneFileSequenceNumbersPicturesAcrossResults)
{
    QTemporaryDir dir;
    auto first = PictureData(1);
    auto second = PictureData(2);
    THtmlGrid grid(first.get());
    grid.SetDrawGraphic(true);
    TKVExport2HTML e;
    e.SetIncludeImages(true);
    e.SetFileName(dir.filePath("all.htm"));
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    QFile f(dir.filePath("all.htm"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    e.BeginExport();
    e.StartExport(&f);
    e.ExportRows(&f);
    // Picture numbers continue across the switch: the first result gives 000001, and the second
    // result's two pictures give 000002 and 000003.
    grid.SetDataSet(second.get());
    e.ExportRows(&f);
    e.FinishExport(&f);
    f.close();
    const QJsonObject parsed = ParsePage(dir.filePath("all.htm"));
    QStringList srcs;
    for (const auto& i : parsed["imgs"].toArray()) srcs << i.toArray()[0].toString();
    EXPECT_EQ(srcs, (QStringList{"all_files/kelexp000001.jpg", "all_files/kelexp000002.jpg",
                                 "all_files/kelexp000003.jpg"}));
    // The titles row appears only once for the two results, followed by the three records.
    EXPECT_EQ(Rows(parsed).size(), 4);  // titles and three records
}

TEST(HtmlExport, JpegEncoderKeepsSizeAndColours)
{
    // A fully transparent image must come out white, because JPEG has no alpha.
    QImage transparent(7, 5, QImage::Format_ARGB32);
    transparent.fill(Qt::transparent);
    struct Case {
        const char* name;
        QImage image;
        QColor at00;
    };
    // The one-pixel image is never filled, so its colour is unknown; an invalid QColor makes the
    // loop check only its size.
    const Case cases[] = {
        {"rgb", TwoColourPicture(), QColor(255, 0, 0)},
        {"transparent over white", transparent, QColor(255, 255, 255)},
        {"indexed", TwoColourPicture().convertToFormat(QImage::Format_Indexed8), QColor(255, 0, 0)},
        {"one pixel", QImage(1, 1, QImage::Format_RGB32), QColor()},
    };
    for (const auto& c : cases) {
        const QByteArray jpeg = EncodeJpeg(ToCellPicture(c.image));
        QImage back = QImage::fromData(jpeg, "JPEG");
        ASSERT_FALSE(back.isNull()) << c.name;
        EXPECT_EQ(back.size(), c.image.size()) << c.name;
        if (c.at00.isValid()) { EXPECT_TRUE(Near(back.pixelColor(0, 0), c.at00)) << c.name; }
    }
    // An empty picture encodes to empty bytes rather than to a JPEG.
    EXPECT_TRUE(EncodeJpeg(TCellPicture()).isEmpty());
}

TEST(HtmlExport, CellsTakenAsUtf8GiveTheSameBytes)
{
    // Without a handler on the grid most cells come to the writer as UTF-8
    // straight from their fields; with one they come as the cells' text. The
    // page must be the same byte for byte, in every encoding and for every
    // kind of value: markup characters, text beyond ASCII, NULLs, a NULL
    // field of bytes (shown as the grid shows it), numbers, dates, memos.
    QTemporaryDir dir;
    // The rows cover markup characters, a CRLF memo, an empty memo, text outside the BMP, nulls in
    // every column, a null bytes field and real bytes, a date and negative and zero numbers.
    const QStringList setup = {
        "create table t (id integer primary key, name varchar(30), qty integer, price real, day date, "
        "note text, raw varbinary(8))",
        "insert into t values (1, 'a<b & \"c\" > d', -12, 1.25, '2024-02-29', 'first line' || char(13, 10) || 'second', null)",
        "insert into t values (2, 'Grüße € 日本 😀', 0, -0.5, null, '', x'00ff')",
        "insert into t values (3, null, null, null, '1999-12-31', 'tab' || char(9) || 'x', null)",
    };
    auto q = SqliteQuery(dir.filePath("utf8.db"), setup, "select * from t order by id");
    auto mem = std::make_unique<TMemDataSet>(
        QList<TColDef>{{"Name", ftString, 20}, {"Qty", ftInteger}, {"Raw", ftVarBytes, 8}, {"Notes", ftMemo}},
        QList<QVariantList>{{"x&y", 3, QVariant(), "memo <text>"}, {QString::fromUtf8("Zürich"), QVariant(), QByteArray("\x01\x02", 2), QVariant()}});
    for (TDataSet* ds : {static_cast<TDataSet*>(q.get()), static_cast<TDataSet*>(mem.get())}) {
        for (const char* enc : {"", "windows-1252"}) {
            for (int memoImages = 0; memoImages < 4; ++memoImages) {
                // Bit 0 of memoImages turns memos on and bit 1 pictures, so the loop runs all four
                // combinations.
                const bool memo = memoImages & 1, images = memoImages & 2;
                SCOPED_TRACE(std::string(ds == q.get() ? "sqlite" : "memory") + " encoding '" + enc + "'" +
                             (memo ? " with memos" : "") + (images ? " with pictures" : ""));
                QByteArray pages[2];
                for (bool handled : {true, false}) {
                    THtmlGrid grid(ds);
                    // The empty handler changes no cell. Having a handler at all sends every cell
                    // through the handled path, so the two pages differ only in that path.
                    if (handled) grid.OnGetCellParams = [](TDataSetExportGrid*, const TExportColumn&, TDBGridCellParams&) {};
                    TKVExport2HTML e;
                    e.SetHTMLEncoding(enc);
                    e.SetIncludeMemo(memo);
                    e.SetIncludeImages(images);
                    e.SetGrid(&grid);
                    e.BuildDefaultMappings();
                    const QString page = dir.filePath("utf8.htm");
                    e.SaveToFile(page);
                    // pages[0] is the page from the handled path and pages[1] the page from the
                    // plain path. Both use the same file name, which is read back straight after
                    // each save.
                    pages[handled ? 0 : 1] = testenv::ReadFile(page);
                }
                EXPECT_EQ(pages[1], pages[0]);
                EXPECT_TRUE(pages[1].contains(ds == q.get() ? "a&lt;b &amp; &quot;c&quot; &gt; d" : "x&amp;y"));
                if (!images) {
                    // Without pictures, the bytes field is shown by its text, so (Blob) must
                    // appear between tags.
                    EXPECT_TRUE(pages[1].contains(">(Blob)<"));
                }
            }
        }
    }
}
