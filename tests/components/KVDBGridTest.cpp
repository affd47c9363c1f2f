// The data-aware grid over real SQLite results: columns from fields,
// indicator, multi-row selection, zoom, panning, saved positions, boolean and
// picture cells read back from the painted pixels, titles and sort markers,
// exports from the grid; and the record navigator.
#include "ExportTestData.h"
#include "KVDBGrid.h"
#include "ExportGrid.h"

#include "ADODB.h"
#include "Prompter.h"
#include "Theme.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace exporttest;

namespace {

// Gives a query its own connection, so that one unique_ptr returned by SqliteQuery keeps the query
// and the connection it was opened on alive together.
class TSqliteQuery : public TADOQuery {
public:
    std::unique_ptr<TADOConnection> conn;
};

// Opens a SQLite file, runs the script statements in list order on the bare connection, then binds
// the query to that connection and opens the select. Each fixture has its own QTemporaryDir, so
// the create statements always meet a new, empty file.
std::unique_ptr<TSqliteQuery> SqliteQuery(const QString& file, const QStringList& script, const QString& select)
{
    auto q = std::make_unique<TSqliteQuery>();
    q->conn = std::make_unique<TADOConnection>();
    q->conn->SetConnectionString("Driver=SQLite3;Database=" + file);
    // Turns off the login prompt so that Open connects without asking for credentials.
    q->conn->SetLoginPrompt(false);
    q->conn->Open();
    for (const QString& s : script) q->conn->Execute(s);
    // The connection must be set before the SQL text and Open, because Open runs the select
    // through it.
    q->SetConnection(q->conn.get());
    q->SetSQLText(select);
    q->Open();
    return q;
}

// Twenty rows: id 1..20, Name "N1".."N20", Qty id*10.
QStringList TwentyRows()
{
    QStringList s{"create table t (id integer primary key, Name varchar(10), Qty integer)"};
    // The id column is an integer primary key and is left out of the insert, so the rows get ids
    // 1..20 in insert order. For example, i = 7 stores ('N7', 70).
    for (int i = 1; i <= 20; ++i) s << QStringLiteral("insert into t (Name, Qty) values ('N%1', %2)").arg(i).arg(i * 10);
    return s;
}

// Holds the pieces one grid test needs: a private temporary directory for the database file, the
// query, a data source and the grid.
struct TGridFixture : public ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<TSqliteQuery> q;
    TDataSource src;
    std::unique_ptr<TKVDBGrid> grid;

    // The grid is sized before it is bound to the data source and shown. processEvents lets the
    // show and layout settle before a test reads geometry or paints.
    void Open(const QStringList& script, const QString& select, QSize size = QSize(300, 200))
    {
        q = SqliteQuery(dir.filePath("g.db"), script, select);
        src.SetDataSet(q.get());
        grid = std::make_unique<TKVDBGrid>();
        grid->resize(size);
        grid->SetDataSource(&src);
        grid->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        // The grid goes first, then the source lets go of the query, so the grid is never left
        // bound to a source whose data set is being taken apart.
        grid.reset();
        src.SetDataSet(nullptr);
    }
    QImage Shot()
    {
        QImage img(grid->viewport()->size(), QImage::Format_RGB32);
        // Magenta marks every pixel the viewport does not paint, so colour checks only count
        // painted pixels.
        img.fill(Qt::magenta);
        // Only the viewport is rendered, so CellRect coordinates can index the image directly.
        grid->viewport()->render(&img);
        return img;
    }
};

TEST_F(TGridFixture, ColumnsAreRebuiltFromFieldsAndRowsFollowTheWindow)
{
    Open(TwentyRows(), "select Name, Qty from t order by id");
    ASSERT_EQ(grid->ColumnCount(), 2);
    EXPECT_EQ(grid->Columns(0)->FieldName(), "Name");
    EXPECT_EQ(grid->Columns(1)->Field(), q->FieldByName("Qty"));
    // The indicator takes grid column 0, so the two field columns become 1 and 2.
    EXPECT_EQ(grid->ColCount(), 3);  // indicator + 2
    EXPECT_EQ(grid->FixedCols(), 1);
    EXPECT_EQ(grid->FixedRows(), 1);
    // Rows: as many records as fit below the title.
    const int lh = grid->LineHeight();
    EXPECT_EQ(grid->RowHeights(0), lh);
    // Each data row is one line plus a one-pixel grid line, and the title row takes one line. For
    // example, with a client height of 200 and a line height of 18: (200 - 18) / 19 = 9 buffered
    // records. The max keeps at least one.
    EXPECT_EQ(grid->DataLink().BufferCount(), std::max(1, (grid->ClientHeight() - lh) / (lh + 1)));
    // The extra row is the title row.
    EXPECT_EQ(grid->RowCount(), grid->DataLink().RecordCount() + 1);
    // Moving the data set moves the grid's row; the last record sits at the
    // last row.
    q->Last();
    EXPECT_EQ(grid->Row(), grid->RowCount() - 1);
    q->First();
    EXPECT_EQ(grid->Row(), 1);
    // A new select with other fields rebuilds the columns.
    q->Close();
    // Closing the data set removes the field columns.
    EXPECT_EQ(grid->ColumnCount(), 0);
    q->SetSQLText("select id, Name, Qty from t");
    q->Open();
    EXPECT_EQ(grid->ColumnCount(), 3);
    // The lookup ignores case: "qty" finds Qty at index 2, and an unknown name gives -1.
    EXPECT_EQ(grid->FieldColumnIndex("qty"), 2);
    EXPECT_EQ(grid->FieldColumnIndex("none"), -1);
    // Without the indicator and titles.
    grid->SetOptions(grid->Options() & ~(TExportGrid::dgIndicator | TExportGrid::dgTitles));
    // Without the indicator, the three field columns are all the grid columns; without titles, no
    // row is fixed.
    EXPECT_EQ(grid->ColCount(), 3);
    EXPECT_EQ(grid->FixedCols(), 0);
    EXPECT_EQ(grid->FixedRows(), 0);
}

TEST_F(TGridFixture, ColumnListFixesColumnsByFieldName)
{
    Open(TwentyRows(), "select id, Name, Qty from t order by id");
    // Each pair is a field name and a width. "qty" binds to Qty regardless of case, "Missing" has
    // no field, and width 0 for Name lets the grid choose one.
    grid->SetColumnDefs({{"qty", 70}, {"Missing", 50}, {"Name", 0}});
    ASSERT_EQ(grid->ColumnCount(), 3);
    EXPECT_EQ(grid->Columns(0)->Field(), q->FieldByName("Qty"));
    EXPECT_EQ(grid->Columns(0)->Width(), 70);
    EXPECT_EQ(grid->Columns(1)->Field(), nullptr);
    EXPECT_EQ(grid->Columns(1)->TitleCaption, "Missing");
    EXPECT_EQ(grid->Columns(2)->Field(), q->FieldByName("Name"));
    EXPECT_GT(grid->Columns(2)->Width(), 0);
    EXPECT_EQ(grid->ColCount(), 4);
    // ColWidths counts the indicator, so grid column 1 is the first column def.
    EXPECT_EQ(grid->ColWidths(1), 70);
    // The index follows the order of the defs, not the order of the select.
    EXPECT_EQ(grid->FieldColumnIndex("name"), 2);
    // A column without a field paints (as an empty cell).
    QCoreApplication::processEvents();
    // This only has to paint without failing; the picture is not checked.
    Shot();
    // The list survives a reopen with other fields; the columns bind again.
    q->Close();
    q->SetSQLText("select Name from t");
    q->Open();
    ASSERT_EQ(grid->ColumnCount(), 3);
    // Qty is gone from the new select, so its column stays in place but unbound.
    EXPECT_EQ(grid->Columns(0)->Field(), nullptr);
    EXPECT_EQ(grid->Columns(2)->Field(), q->FieldByName("Name"));
    // An empty list: one column per field again.
    grid->SetColumnDefs({});
    // With no defs, the columns are rebuilt from the open fields, one per field.
    ASSERT_EQ(grid->ColumnCount(), 1);
    EXPECT_EQ(grid->Columns(0)->FieldName(), "Name");
}

TEST_F(TGridFixture, KeysAndClicksMoveTheDataSet)
{
    Open(TwentyRows(), "select Name, Qty from t order by id");
    grid->setFocus();
    // The data set starts on record 1, so Down moves it to record 2.
    QTest::keyClick(grid.get(), Qt::Key_Down);
    EXPECT_EQ(q->RecNo(), 2);
    QTest::keyClick(grid.get(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(q->RecNo(), 20);
    QTest::keyClick(grid.get(), Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(q->RecNo(), 1);
    // Grid column 2 is Qty. After Ctrl+Home, grid row 3 shows the third record, so the click moves
    // to record 3 and to column 2.
    const TRect r = grid->CellRect(2, 3);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(r.Left + 3, r.Top + 3));
    EXPECT_EQ(q->RecNo(), 3);
    EXPECT_EQ(grid->Col(), 2);
}

TEST_F(TGridFixture, IndicatorMarksTheCurrentRecord)
{
    Open(TwentyRows(), "select Name, Qty from t order by id");
    // From record 1, MoveBy(2) lands on record 3, which sits at grid row 3.
    q->MoveBy(2);
    const QImage img = Shot();
    auto blackIn = [&](int row) {
        const TRect r = grid->CellRect(0, row);
        int n = 0;
        for (int y = r.Top; y < r.Bottom; ++y)
            for (int x = r.Left; x < r.Right; ++x)
                if (img.pixelColor(x, y) == QColor(0, 0, 0)) ++n;
        return n;
    };
    // The indicator glyph is painted in pure black pixels. More than five black pixels in row 3
    // and none in row 2 shows the glyph sits only on the current row.
    EXPECT_GT(blackIn(3), 5);
    EXPECT_EQ(blackIn(2), 0);
}

TEST_F(TGridFixture, MultiSelectKeepsBookmarksInPickOrder)
{
    Open(TwentyRows(), "select Name, Qty from t order by id");
    grid->SetOptions(grid->Options() | TExportGrid::dgMultiSelect);
    struct TCase {
        const char* what;
        std::function<void()> act;
        QList<int> recs;  // RecNo of the picked rows in order
    };
    // A positive count picks downward and a negative count upward. With the second argument true,
    // the pick runs to the end of the data set in that direction. The current record is always
    // picked first.
    const TCase cases[] = {
        {"count 0 selects the current row only", [&] { q->SetRecNo(4); grid->SelectRows(0, false); }, {4}},
        {"three down", [&] { q->SetRecNo(4); grid->SelectRows(3, false); }, {4, 5, 6, 7}},
        {"two up", [&] { q->SetRecNo(4); grid->SelectRows(-2, false); }, {4, 3, 2}},
        {"to the end", [&] { q->SetRecNo(18); grid->SelectRows(1, true); }, {18, 19, 20}},
        {"to the start", [&] { q->SetRecNo(3); grid->SelectRows(-1, true); }, {3, 2, 1}},
        {"shift+page down",
         [&] {
             q->SetRecNo(1);
             int k = Qt::Key_PageDown;
             grid->setFocus();
             QTest::keyClick(grid.get(), Qt::Key(k), Qt::ShiftModifier);
         },
         [&] {
             QList<int> l;
             // Shift+PageDown from record 1 picks record 1 and one page of BufferCount records
             // after it. For example, 9 buffered rows give records 1..10.
             for (int i = 1; i <= 1 + grid->DataLink().BufferCount(); ++i) l << i;
             return l;
         }()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The selection is cleared so that each case starts from nothing.
        grid->SelectedBookmarks().Clear();
        c.act();
        const QList<TBookmark> rows = grid->SelectedRows();
        QList<int> recs;
        for (const TBookmark& bm : rows) {
            // Bookmarks are turned back into record numbers by moving the data set. Every case
            // sets its own start record, so this move does no harm.
            q->GotoBookmark(bm);
            recs << q->RecNo();
        }
        EXPECT_EQ(recs, c.recs);
    }
    // Ctrl+click toggles a row; a plain click clears the selection.
    grid->SelectedBookmarks().Clear();
    q->First();
    // After First, grid row 3 holds the third record. Column 1 is Name, so the click does not land
    // in the indicator.
    const TRect r3 = grid->CellRect(1, 3);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, QPoint(r3.Left + 2, r3.Top + 2));
    EXPECT_EQ(grid->SelectedRows().size(), 1);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(r3.Left + 2, r3.Top + 2));
    EXPECT_TRUE(grid->SelectedRows().isEmpty());
    // Shift+click extends from the current row to the clicked one.
    q->First();
    const TRect r5 = grid->CellRect(1, 5);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(r5.Left + 2, r5.Top + 2));
    // From record 1 to the clicked row 5 gives five rows, and the data set follows the click to
    // record 5.
    EXPECT_EQ(grid->SelectedRows().size(), 5);
    EXPECT_EQ(q->RecNo(), 5);
}

TEST_F(TGridFixture, ZoomStopsAtEightLinesAndAtOne)
{
    Open(TwentyRows(), "select Name, Qty from t order by id", QSize(300, 600));
    const int lh = grid->LineHeight();
    // Twelve steps are more than the cap, so ZoomLines stops at 7 extra lines, which is 8 lines a
    // row.
    for (int i = 0; i < 12; ++i) grid->ZoomIn();
    EXPECT_EQ(grid->ZoomLines(), 7);
    EXPECT_EQ(grid->DefaultRowHeight(), 8 * lh);
    // The same buffer formula as before, with an 8-line row plus one grid line. The taller
    // 600-pixel grid keeps at least one whole row on screen.
    EXPECT_EQ(grid->DataLink().BufferCount(), std::max(1, (grid->ClientHeight() - lh) / (8 * lh + 1)));
    for (int i = 0; i < 12; ++i) grid->ZoomOut();
    EXPECT_EQ(grid->ZoomLines(), 0);
    EXPECT_EQ(grid->DefaultRowHeight(), lh);
    // Shift + wheel zooms; Ctrl + plus and minus too.
    QTest::keyClick(grid.get(), Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(grid->ZoomLines(), 1);
    EXPECT_FALSE(grid->EditorMode());  // no "+" typed into the cell
    QTest::keyClick(grid.get(), Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(grid->ZoomLines(), 0);
    // One wheel notch (delta -120) with Shift held raises the zoom by one line.
    QWheelEvent w(QPointF(50, 50), grid->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120), Qt::NoButton,
                  Qt::ShiftModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(grid->viewport(), &w);
    EXPECT_EQ(grid->ZoomLines(), 1);
}

TEST_F(TGridFixture, PanningMovesByTheDistanceFromTheOrigin)
{
    Open(TwentyRows(), "select Name, Qty from t order by id", QSize(300, 300));
    // A middle-button press starts panning and records the press point as the origin.
    QTest::mousePress(grid->viewport(), Qt::MiddleButton, {}, QPoint(100, 100));
    ASSERT_TRUE(grid->Panning());
    EXPECT_EQ(grid->PanOrigin(), QPoint(100, 100));
    struct TCase {
        QPoint p;
        int from, to;
    };
    // Down: (dy * 2 div 75 + 1); up: (dy * 2 div 100 + 1); within 8 pixels nothing.
    const TCase cases[] = {{{100, 105}, 5, 5}, {{100, 110}, 5, 6}, {{100, 150}, 5, 7},
                           {{100, 90}, 5, 4},  {{100, 0}, 5, 2},   {{300, 100}, 5, 5}};
    for (const TCase& c : cases) {
        q->SetRecNo(c.from);
        // PanTick is called directly, so the test does not depend on a timer firing.
        grid->PanTick(c.p);
        EXPECT_EQ(q->RecNo(), c.to) << c.p.x() << "," << c.p.y();
    }
    // Any button press ends panning.
    QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_FALSE(grid->Panning());
}

TEST_F(TGridFixture, SavedPositionComesBackAfterAWalk)
{
    Open(TwentyRows(), "select Name, Qty from t order by id");
    const int n = grid->DataLink().BufferCount();
    // Enough rows must be visible for the saved row to differ between the starts, which include
    // both ends of the data set.
    ASSERT_GE(n, 4);
    for (int start : {1, 2, 10, 19, 20}) {
        SCOPED_TRACE(start);
        q->SetRecNo(start);
        const int row = grid->Row();
        grid->SavePosition();
        EXPECT_EQ(q->RecNo(), start);
        q->First();
        while (!q->Eof()) q->Next();
        grid->RestorePosition();
        EXPECT_EQ(q->RecNo(), start);
        EXPECT_EQ(grid->Row(), row);
        // Restoring consumes the saved bookmark. The check at the end relies on this: a second
        // restore finds nothing saved.
        EXPECT_TRUE(grid->SavedBookmark().isEmpty());
    }
    // A restore with nothing saved leaves the record alone.
    q->SetRecNo(7);
    grid->RestorePosition();
    EXPECT_EQ(q->RecNo(), 7);
}

TEST_F(TGridFixture, FixedColumnsAreCapped)
{
    Open({"create table w (a integer, b integer, c integer)", "insert into w values (1,2,3)"},
         "select a, b from w");
    // Indicator + 2 columns = 3 grid columns: 5 becomes 1.
    grid->SetFixedColumns(5);
    // With three grid columns, at most one field column can be fixed beyond the indicator. So 5 is
    // stored as 1, FixedCols becomes 2, and the current column moves to the first free one, 2.
    EXPECT_EQ(grid->FixedColumns(), 1);
    EXPECT_EQ(grid->FixedCols(), 2);
    EXPECT_EQ(grid->Col(), 2);
    // A negative count is stored as 0.
    grid->SetFixedColumns(-3);
    EXPECT_EQ(grid->FixedColumns(), 0);
    // One grid column: not stored.
    TKVDBGrid lone;
    lone.SetOptions(lone.Options() & ~TExportGrid::dgIndicator);
    ASSERT_EQ(lone.ColCount(), 1);
    lone.SetFixedColumns(2);
    // With a single grid column there is no column left to scroll, so the request is not kept.
    EXPECT_EQ(lone.FixedColumns(), 0);
}

QByteArray Png(QSize size, QColor color)
{
    // Encodes a solid-colour image as PNG bytes, ready to be written into a blob.
    QImage img(size, QImage::Format_RGB32);
    img.fill(color);
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return out;
}

QByteArray Bmp(QSize size, QColor color)
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(color);
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    // Same as Png, but encoded as a bitmap.
    img.save(&b, "BMP");
    return out;
}

TEST_F(TGridFixture, BlobsShowPicturesOrGlyphs)
{
    const QByteArray bmp = Bmp(QSize(100, 50), QColor(0, 0, 255));
    const QByteArray rtf = "{\\rtf1 hello world}";
    // Three blobs: a 100 x 50 blue bitmap, rich text, and ten plain bytes. Each is inserted as a
    // hex literal.
    Open({"create table b (id integer primary key, Pic longvarbinary)",
          "insert into b (Pic) values (X'" + QString::fromLatin1(bmp.toHex()) + "')",
          "insert into b (Pic) values (X'" + QString::fromLatin1(rtf.toHex()) + "')",
          "insert into b (Pic) values (X'00010203040506070809')"},
         "select id, Pic from b order by id", QSize(300, 200));
    TField* pic = q->FieldByName("Pic");
    ASSERT_TRUE(dynamic_cast<TBlobField*>(pic));
    // Grid column 1 of Columns is Pic, narrowed to 40 pixels for the painting check at the end.
    grid->Columns(1)->SetWidth(40);
    grid->SetDrawGraphic(true);
    TDBGridCellParams p;
    struct TCase {
        int rec;
        bool glyph;
        int glyphIndex;
    };
    const TCase cases[] = {{1, false, -1}, {2, true, cgRichText}, {3, true, cgBlob}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.rec);
        q->SetRecNo(c.rec);
        grid->GetCellParams(grid->Columns(1), p);
        // Every blob cell reports the blob image kind. Which picture it shows is decided only in
        // GetCellGraphic.
        EXPECT_EQ(p.ImageKind, cgBlob);
        bool isGlyph = false;
        const QImage g = ToQImage(grid->GetCellGraphic(p, pic, isGlyph));
        EXPECT_EQ(isGlyph, c.glyph);
        if (c.glyph) EXPECT_EQ(g, ToQImage(CellGlyph(c.glyphIndex)));
        else EXPECT_EQ(g.size(), QSize(100, 50));
    }
    // Without DrawGraphic every blob is the blob glyph.
    grid->SetDrawGraphic(false);
    q->SetRecNo(1);
    grid->GetCellParams(grid->Columns(1), p);
    bool isGlyph = false;
    EXPECT_EQ(ToQImage(grid->GetCellGraphic(p, pic, isGlyph)), ToQImage(CellGlyph(cgBlob)));
    EXPECT_TRUE(isGlyph);
    // The 100 x 50 picture in a 40 x h cell: scaled into it, centred
    // vertically, blue pixels painted.
    grid->SetDrawGraphic(true);
    q->First();
    q->Last();
    q->First();
    QCoreApplication::processEvents();
    const QImage img = Shot();
    // Grid column 2 is Pic (after the indicator and id), and row 1 holds record 1.
    const TRect cell = grid->CellRect(2, 1);
    ASSERT_FALSE(cell.IsEmpty());
    // Finds the bounding box of the pure blue pixels inside the cell.
    int minX = 1 << 20, maxX = -1, minY = 1 << 20, maxY = -1;
    for (int y = cell.Top; y < cell.Bottom; ++y)
        for (int x = cell.Left; x < cell.Right; ++x)
            if (img.pixelColor(x, y) == QColor(0, 0, 255)) {
                minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
    ASSERT_GE(maxX, 0);
    const int ch = cell.Height();
    // First the picture is fitted to the cell height minus 2. If that makes it 38 or more wide, it
    // is fitted to the width instead. For example, with a cell height of 18 the picture is 32 x
    // 16. With 22 the width would be 40, so it becomes 38 x 19, placed (22 - 19) / 2 = 1 pixel
    // down.
    int w = 100 * (ch - 2) / 50, h = ch - 2;
    if (w >= 40 - 2) w = 38, h = 50 * 38 / 100;
    EXPECT_EQ(maxX - minX + 1, w);
    EXPECT_EQ(maxY - minY + 1, h);
    EXPECT_EQ(minY - cell.Top, (ch - h) / 2);
}

// One rule says which picture a blob cell shows, in the grid and in every
// writer: a picture is known by its first bytes (a PNG shows itself in both),
// never guessed from text that an image reader might take for one.
TEST_F(TGridFixture, ABlobShowsTheSamePictureInTheGridAndInTheExport)
{
    QByteArray jpeg;
    {
        QImage img(8, 6, QImage::Format_RGB32);
        img.fill(Qt::red);
        QBuffer b(&jpeg);
        b.open(QIODevice::WriteOnly);
        img.save(&b, "JPEG");
    }
    // The same JPEG with an Exif header instead of JFIF.
    QByteArray exif = jpeg;
    exif[3] = char(0xE1);
    // The length is passed explicitly because the bytes contain zeros, which would otherwise end
    // the literal early.
    const QByteArray gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\x00\x00\x00\x00\x00!\xF9\x04\x01\x00\x00\x00"
                         "\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                         43);
    struct TCase {
        const char* name;
        QByteArray bytes;
        // A default QSize is not valid, so the case expects the glyph named in the next field.
        QSize picture;  // empty: the glyph below
        int glyph;
    };
    const TCase cases[] = {
        {"PNG", Png(QSize(30, 20), Qt::green), QSize(30, 20), -1},
        {"BMP", Bmp(QSize(12, 10), Qt::blue), QSize(12, 10), -1},
        {"JPEG (JFIF)", jpeg, QSize(8, 6), -1},
        {"JPEG (Exif)", exif, QSize(8, 6), -1},
        {"GIF", gif, QSize(1, 1), -1},
        {"rich text", "{\\rtf1 hello world}", QSize(), cgRichText},
        {"text an image reader would take for a bitmap", "P1\n2 2\n1 0\n0 1\n", QSize(), cgBlob},
        {"XPM-like text", "/* XPM */\nstatic char* x[] = {\"1 1 1 1\", \"a c #000000\", \"a\"};", QSize(), cgBlob},
        {"a damaged PNG", QByteArray("\x89PNG\r\n\x1A\n") + QByteArray(20, 'x'), QSize(), cgBlob},
    };
    QStringList script{"create table b (id integer primary key, Pic longvarbinary)"};
    // One row per case, in case order, so ++rec below lands on each case's row.
    for (const TCase& c : cases)
        script << "insert into b (Pic) values (X'" + QString::fromLatin1(c.bytes.toHex()) + "')";
    Open(script, "select id, Pic from b order by id");
    TField* pic = q->FieldByName("Pic");
    grid->SetDrawGraphic(true);
    // The export grid reads the same query, so both see the record the loop has just moved to.
    TDataSetExportGrid exportGrid(q.get());
    exportGrid.SetDrawGraphic(true);
    int rec = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        q->SetRecNo(++rec);
        TDBGridCellParams p;
        grid->GetCellParams(grid->Columns(1), p);
        bool gridGlyph = false;
        const QImage inGrid = ToQImage(grid->GetCellGraphic(p, pic, gridGlyph));
        TDBGridCellParams e;
        exportGrid.GetCellParams(exportGrid.Column(1), e);
        bool exportGlyph = false;
        const QImage inExport = ToQImage(exportGrid.GetCellGraphic(e, pic, exportGlyph));
        if (c.picture.isValid()) {
            EXPECT_FALSE(gridGlyph);
            EXPECT_EQ(inGrid.size(), c.picture);
        } else {
            EXPECT_TRUE(gridGlyph);
            EXPECT_EQ(inGrid, ToQImage(CellGlyph(c.glyph)));
        }
        EXPECT_EQ(exportGlyph, gridGlyph);
        // The export has to agree on the glyph flag and on the exact image.
        EXPECT_EQ(inExport, inGrid);
    }
}

TEST(KVDBGridBool, BooleansAreDrawnAndToggled)
{
    // Three rows: true, false and null in Flag.
    TMemDataSet ds({{"Flag", ftBoolean}, {"Name", ftString, 10}}, {{true, "a"}, {false, "b"}, {QVariant(), "c"}});
    TDataSource src;
    src.SetDataSet(&ds);
    TKVDBGrid grid;
    grid.resize(300, 200);
    grid.SetDrawBool(true);
    grid.SetDataSource(&src);
    grid.show();
    // Flag is field column 0, painted in grid column 1 after the indicator.
    grid.Columns(0)->SetWidth(40);
    QCoreApplication::processEvents();
    QImage img(grid.viewport()->size(), QImage::Format_RGB32);
    grid.viewport()->render(&img);
    auto glyphAt = [&](int row) {
        const TRect box = TKVDBGrid::CheckBoxRect(grid.CellRect(1, row));
        return img.copy(box.ToQRect());
    };
    // Both images are converted to one pixel format so that only the pixels are compared.
    EXPECT_EQ(glyphAt(1).convertToFormat(QImage::Format_RGB32), ToQImage(CellGlyph(cgTrue)).convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(glyphAt(2).convertToFormat(QImage::Format_RGB32), ToQImage(CellGlyph(cgFalse)).convertToFormat(QImage::Format_RGB32));
    // The null cell: no glyph, an empty text.
    TDBGridCellParams p;
    ds.SetRecNo(3);
    grid.GetCellParams(grid.Columns(0), p);
    // Image kind -1 means no glyph is drawn.
    EXPECT_EQ(p.ImageKind, -1);
    // Space cycles null -> true -> false -> null.
    grid.setFocus();
    // Makes Flag the current column so that Space acts on it. Record 3, the null one, is current.
    grid.SetSelectedIndex(0);
    TField* f = ds.FieldByName("Flag");
    QTest::keyClick(&grid, Qt::Key_Space);
    EXPECT_TRUE(!f->IsNull() && f->AsBoolean());
    QTest::keyClick(&grid, Qt::Key_Space);
    EXPECT_TRUE(!f->IsNull() && !f->AsBoolean());
    QTest::keyClick(&grid, Qt::Key_Space);
    EXPECT_TRUE(f->IsNull());
    EXPECT_FALSE(grid.EditorMode());  // Space toggles and opens no editor
    // A click inside the check box of the current cell toggles too.
    const TRect box = TKVDBGrid::CheckBoxRect(grid.CellRect(1, grid.Row()));
    // After three presses the value is null again, so a click 6 pixels inside the box takes it to
    // true.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, QPoint(box.Left + 6, box.Top + 6));
    EXPECT_TRUE(!f->IsNull() && f->AsBoolean());
}

TEST_F(TGridFixture, TitleClickSortsAndShowsTheMarker)
{
    // Themes are switched off so the title colours can be checked pixel by pixel. They are
    // restored at the end of the test.
    SetThemesActiveForTesting(false);
    Open(TwentyRows(), "select Name, Qty from t order by id");
    grid->SetTitleButtons(true);
    grid->SetAutoSort(true);
    grid->SetSortMarkerStyle(smsRed);
    // The title cell of grid column 2, Qty.
    const TRect t = grid->CellRect(2, 0);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(t.Left + 5, t.Top + 3));
    EXPECT_EQ(grid->SortFields().toLower(), "qty");
    q->First();
    // Sorted ascending, the first Qty is 10.
    EXPECT_EQ(q->FieldByName("Qty")->AsInteger(), 10);
    QCoreApplication::processEvents();
    QImage img = Shot();
    const TRect t2 = grid->CellRect(2, 0);
    int red = 0;
    // The red marker is looked for in the rightmost 14 pixels of the title.
    for (int y = t2.Top; y < t2.Bottom; ++y)
        for (int x = t2.Right - 14; x < t2.Right; ++x)
            if (img.pixelColor(x, y) == QColor(255, 0, 0)) ++red;
    EXPECT_GT(red, 5);
    // A second click sorts descending.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(t.Left + 5, t.Top + 3));
    q->First();
    // Sorted descending, the first Qty is 20 * 10 = 200.
    EXPECT_EQ(q->FieldByName("Qty")->AsInteger(), 200);
    // With a handler nothing is sorted; the handler hears the column.
    int heard = -1;
    grid->OnTitleBtnClick = [&](TKVDBGrid*, int col, TField*) { heard = col; };
    const TRect t1 = grid->CellRect(1, 0);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(t1.Left + 5, t1.Top + 3));
    EXPECT_EQ(heard, 1);
    // The handler took the click, so the sort set by the earlier clicks is kept.
    EXPECT_EQ(grid->SortFields().toLower(), "qty desc");
    // OnGetBtnParams sees the marker and may change the background.
    int seen = -1;
    grid->OnGetBtnParams = [&](TKVDBGrid*, TField* f, TCanvasFont&, TColor& bg, TSortMarker& m, bool) {
        if (f && f->FieldName() == "Qty") {
            seen = m;
            bg = clLime;
        }
    };
    // Painting calls OnGetBtnParams, which records the marker and sets the background.
    img = Shot();
    EXPECT_EQ(seen, smDown);
    // The title is a shadowed button face (Shadowed is on by default) in
    // that colour: the face shades it, so only its hue is certain.
    const QColor face = img.pixelColor(t2.Left + 3, t2.Bottom - 3);
    EXPECT_EQ(face.red(), 0);
    EXPECT_EQ(face.blue(), 0);
    EXPECT_GE(face.green(), 200);
    // Without a button face (not shadowed, square edges) the title is filled
    // with exactly that colour.
    grid->SetShadowed(false);
    grid->SetEdgeForm(efRect);
    img = Shot();
    // clLime here paints exactly (0, 255, 0).
    EXPECT_EQ(img.pixelColor(t2.Left + 3, t2.Bottom - 3), QColor(0, 255, 0));
    SetThemesActiveForTesting(std::nullopt);
}

TEST_F(TGridFixture, ExportFromTheGridMatchesThePlainGridAndFollowsTheHandler)
{
    Open(TwentyRows(), "select Name, Qty from t order by id");
    auto save = [&](TExportGrid* g) {
        TKVExport2CSV e;
        e.SetGrid(g);
        e.BuildDefaultMappings();
        return SaveToBytes(e);
    };
    // A plain export grid over the same query, used as the reference.
    TDataSetExportGrid plain(q.get());
    q->SetRecNo(6);
    const QByteArray fromPlain = save(&plain);
    const QByteArray fromGrid = save(grid.get());
    EXPECT_EQ(fromGrid, fromPlain);
    // The export walks every record, yet the data set ends on the same record it started on.
    EXPECT_EQ(q->RecNo(), 6);  // the position survives the walk
    // A cell handler changes both the painted and the exported cell.
    grid->OnGetCellParams = [](TKVDBGrid*, TColumn* c, TDBGridCellParams& p) {
        if (c && c->FieldName() == "Name" && p.Text == "N2") {
            p.Text = "changed";
            p.Background = TCellColor(255, 255, 0);
        }
    };
    const QByteArray changed = save(grid.get());
    EXPECT_TRUE(changed.contains("changed"));
    // Searching for "N2," or a quoted "N2" keeps N20 from matching.
    EXPECT_FALSE(changed.contains("N2,") || changed.contains("\"N2\""));
    q->First();
    QCoreApplication::processEvents();
    const QImage img = Shot();
    // After First, grid row 2 holds the second record, N2. The pixel near the right top corner is
    // away from the text.
    const TRect cell = grid->CellRect(1, 2);
    // Only the changed cell is yellow; the next row keeps its colour.
    EXPECT_EQ(img.pixelColor(cell.Right - 2, cell.Top + 1), QColor(255, 255, 0));
    const TRect other = grid->CellRect(1, 3);
    EXPECT_NE(img.pixelColor(other.Right - 2, other.Top + 1), QColor(255, 255, 0));
}

TEST_F(TGridFixture, HintsShowTypesAndTextsThatDoNotFit)
{
    Open({"create table h (Name varchar(40), Qty integer)",
          "insert into h values ('a rather long text that cannot fit', 1)", "insert into h values ('x', 2)"},
         "select Name, Qty from h");
    grid->SetColumnHints(true);
    grid->SetDataHints(true);
    grid->Columns(0)->SetWidth(40);
    const TRect t = grid->CellRect(1, 0);
    // A title hint starts with the field name and a colon.
    EXPECT_TRUE(grid->HintTextAt(t.Left + 3, t.Top + 3).startsWith("Name : "));
    grid->SetSelectedIndex(1);
    const TRect c1 = grid->CellRect(1, 1), c2 = grid->CellRect(1, 2);
    // A text wider than the 40-pixel cell gets the whole text as its hint. A text that fits gets
    // no hint.
    EXPECT_EQ(grid->HintTextAt(c1.Left + 3, c1.Top + 3), "a rather long text that cannot fit");
    EXPECT_EQ(grid->HintTextAt(c2.Left + 3, c2.Top + 3), "");
}

// ---------------------------------------------------------------------------
// Navigator

TEST(KVDBNavigator, EnabledStatesFollowTheDataSet)
{
    TMemDataSet ds({{"Name", ftString, 10}}, {{"a"}, {"b"}, {"c"}});
    TDataSource src;
    src.SetDataSet(&ds);
    TMemDataSet ro({{"Name", ftString, 10}}, {{"a"}, {"b"}, {"c"}});
    ro.SetReadOnly(true);
    TDataSource roSrc;
    roSrc.SetDataSet(&ro);
    TkvDBNavigator nav;
    // Without a data source every button is disabled.
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(nav.Buttons(TkvNavigateBtn(i))->isEnabled());
    nav.SetDataSource(&src);
    auto states = [&] {
        QString s;
        for (int i = 0; i < 10; ++i) s += nav.Buttons(TkvNavigateBtn(i))->isEnabled() ? '1' : '0';
        return s;
    };
    struct TCase {
        const char* what;
        std::function<void()> act;
        const char* expected;  // first prior next last insert delete edit post cancel refresh
    };
    // The cases run in order on the same data set, each starting where the last one left off. For
    // example, while editing, first and prior are on, next and last are off, insert and delete are
    // on, edit is off, and post, cancel and refresh are on.
    const TCase cases[] = {
        {"at the first record", [&] { ds.First(); }, "0011111001"},
        {"in the middle", [&] { ds.Next(); }, "1111111001"},
        {"at the end", [&] { ds.Last(); ds.Next(); }, "1100111001"},
        {"editing", [&] { ds.Edit(); }, "1100110111"},
        {"posted", [&] { ds.Post(); }, "1100111001"},
        {"closed", [&] { ds.Close(); }, "0000000000"},
        // This in-memory data set keeps its rows only until it closes, so the
        // read-only one is a second set, taken by a new data source.
        {"read-only at the first record", [&] { nav.SetDataSource(&roSrc); }, "0011000001"},
        {"read-only at the end", [&] { ro.Last(); }, "1100000001"},
    };
    for (const TCase& c : cases) {
        c.act();
        EXPECT_EQ(states(), c.expected) << c.what;
    }
    // Disabling the navigator disables every button, whatever the data set's state.
    nav.setEnabled(false);
    EXPECT_EQ(states(), "0000000000");
}

TEST(KVDBNavigator, EmptyDataSetAllowsInsertButNotDelete)
{
    TMemDataSet ds({{"Name", ftString, 10}}, {});
    TDataSource src;
    src.SetDataSet(&ds);
    TkvDBNavigator nav;
    nav.SetDataSource(&src);
    // With no records, insert is enabled and delete is not.
    EXPECT_TRUE(nav.Buttons(nbInsert)->isEnabled());
    EXPECT_FALSE(nav.Buttons(nbDelete)->isEnabled());
}

TEST(KVDBNavigator, ActionsEventsAndDeleteConfirmation)
{
    TMemDataSet ds({{"Name", ftString, 10}}, {{"a"}, {"b"}, {"c"}});
    TDataSource src;
    src.SetDataSet(&ds);
    TkvDBNavigator nav;
    QStringList log;
    nav.BeforeAction = [&](QObject*, TkvNavigateBtn b) { log << QStringLiteral("before %1").arg(int(b)); };
    nav.OnClick = [&](QObject*, TkvNavigateBtn b) { log << QStringLiteral("click %1").arg(int(b)); };
    // No data source: OnClick only.
    nav.BtnClick(nbNext);
    EXPECT_EQ(log, QStringList{"click 2"});
    log.clear();
    nav.SetDataSource(&src);
    nav.BtnClick(nbLast);
    EXPECT_EQ(ds.RecNo(), 3);
    // With a source, BeforeAction runs before OnClick, and last (button 3) moves to record 3.
    EXPECT_EQ(log, (QStringList{"before 3", "click 3"}));
    TScriptedPrompter prompter;
    SetPrompter(&prompter);
    // The first delete is answered Cancel and the second Ok.
    prompter.Queue({mrCancel, mrOk});
    nav.BtnClick(nbDelete);
    EXPECT_EQ(ds.RecordCount(), 3);
    ASSERT_EQ(prompter.Requests().size(), 1u);
    EXPECT_EQ(prompter.Requests()[0].Text, "Delete record?");
    nav.BtnClick(nbDelete);
    EXPECT_EQ(ds.RecordCount(), 2);
    nav.SetConfirmDelete(false);
    // With confirmation off, no prompt is shown, so the request count stays at two.
    nav.BtnClick(nbDelete);
    EXPECT_EQ(ds.RecordCount(), 1);
    EXPECT_EQ(prompter.Requests().size(), 2u);
    // Removes the scripted prompter so later tests do not see it.
    SetPrompter(nullptr);
}

TEST(KVDBNavigator, LayoutSpreadsLeftoverPixels)
{
    TkvDBNavigator nav;
    nav.SetVisibleButtons({nbFirst, nbPrior, nbNext});
    nav.SetBounds(0, 0, 100, 25);
    // Not aligned, the width is cut to a whole number of buttons: 3 * 33 = 99.
    EXPECT_EQ(nav.width(), 99);
    EXPECT_EQ(nav.ButtonWidth(), 33);
    nav.SetAligned(true);
    nav.SetBounds(0, 0, 100, 25);
    EXPECT_EQ(nav.width(), 100);
    EXPECT_EQ(nav.Buttons(nbFirst)->width(), 33);
    // Aligned, the width stays at 100 and the one leftover pixel goes to the middle button.
    EXPECT_EQ(nav.Buttons(nbPrior)->width(), 34);
    EXPECT_EQ(nav.Buttons(nbNext)->width(), 33);
    // A hidden button is placed beyond the navigator's width.
    EXPECT_GT(nav.Buttons(nbLast)->x(), nav.width());
    // The minimum: 20 pixels a button, 18 high.
    nav.SetAligned(false);
    nav.SetBounds(0, 0, 10, 5);
    // Three buttons at 20 pixels each give 60.
    EXPECT_EQ(nav.width(), 60);
    EXPECT_EQ(nav.height(), 18);
}

TEST(KVDBNavigator, HintsReplaceOnlyNonEmptyLines)
{
    TkvDBNavigator nav;
    // An empty line keeps that button's default hint.
    nav.SetHints({"Go to the top", ""});
    EXPECT_EQ(nav.Buttons(nbFirst)->toolTip(), "Go to the top");
    EXPECT_EQ(nav.Buttons(nbPrior)->toolTip(), "Prior record");
    nav.SetHints(TkvDBNavigator::DefaultHints());
    // Setting the default hints again stores no override.
    EXPECT_TRUE(nav.Hints().isEmpty());
}

TEST(KVDBNavigator, PriorAndNextRepeatWhileHeld)
{
    TMemDataSet ds({{"Name", ftString, 10}}, {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}});
    TDataSource src;
    src.SetDataSet(&ds);
    TkvDBNavigator nav;
    nav.SetDataSource(&src);
    nav.show();
    TkvNavButton* next = nav.Buttons(nbNext);
    // Only prior and next repeat; last does not.
    EXPECT_TRUE(next->AllowTimer());
    EXPECT_FALSE(nav.Buttons(nbLast)->AllowTimer());
    QTest::mousePress(next, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(next->RepeatTimer());
    EXPECT_TRUE(next->RepeatTimer()->isActive());
    EXPECT_EQ(next->RepeatTimer()->interval(), TkvNavButton::InitRepeatPause);
    // The press starts the timer but does not move the record.
    EXPECT_EQ(ds.RecNo(), 1);
    // Each tick while held clicks; the pause becomes 100 ms.
    next->TimerExpired();
    // The first tick switches to the shorter repeat pause. Two ticks move from record 1 to 3.
    EXPECT_EQ(next->RepeatTimer()->interval(), TkvNavButton::RepeatPause);
    next->TimerExpired();
    EXPECT_EQ(ds.RecNo(), 3);
    QTest::mouseRelease(next, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(next->RepeatTimer()->isActive());
    EXPECT_EQ(ds.RecNo(), 4);  // the release clicks once more
    next->TimerExpired();
    // After the release, a tick moves nothing.
    EXPECT_EQ(ds.RecNo(), 4);
}

}  // namespace
