// Grid painting checked pixel by pixel on the classic look: grid lines and
// their colours, fixed-cell frames (raised, flat, pressed), title button
// faces, the sort markers (bitmaps and coloured triangles), title clicks that
// sort, the sunken current row, selection and focus, the free area and the
// cell-parameter hook with the draw grid's bitmap pass.
#include "kvgridsTestUtil.h"

#include "Theme.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const TColor kFace = ColorToRGB(clBtnFace);
const TColor kWindow = ColorToRGB(clWindow);
const TColor kShadow = ColorToRGB(clBtnShadow);
const TColor kHighlight = ColorToRGB(clBtnHighlight);
const TColor kDkShadow = ColorToRGB(cl3DDkShadow);
const TColor kLight = ColorToRGB(cl3DLight);
const TColor kMarkerGrey = RGBColor(128, 128, 128);

QImage Snap(TkvCustomGrid& g)
{
    return g.viewport()->grab().toImage();
}

// Geometry of the default grid without scroll bars: columns start at
// 0, 65, 130, 195, 260 and rows at 0, 21, 42, 63, 84; lines lie at 64, 129, ...
// and 20, 41, ...
class GridPaint : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetThemesActiveForTesting(false);
        ShowGrid(grid);
    }
    void TearDown() override
    {
        SetThemesActiveForTesting(std::nullopt);
        uxtheme::SetThemeDrawHookForTesting(nullptr);
    }
    // A click on the title of column `col`.
    void ClickTitle(int col)
    {
        const TRect r = grid.CellRect(col, 0);
        Click(grid, {r.Left + 10, 10});
    }
    TTestGrid grid;
};

TEST_F(GridPaint, GridLinesOfTheFourAreas)
{
    QImage img = Snap(grid);
    struct Case {
        const char* what;
        int x, y;
        TColor color;
    } cases[] = {
        {"fixed vertical line", 64, 30, clBlack},    {"fixed horizontal line", 100, 20, clBlack},
        {"corner line", 64, 10, clBlack},            {"data vertical line", 129, 30, clSilver},
        {"data horizontal line", 100, 41, clSilver}, {"data cell", 100, 50, kWindow},
    };
    for (const Case& c : cases) EXPECT_EQ(Pixel(img, c.x, c.y), c.color) << c.what;

    // A grid whose colour is silver draws its data lines grey.
    grid.SetColor(clSilver);
    img = Snap(grid);
    EXPECT_EQ(Pixel(img, 129, 30), clGray);
    EXPECT_EQ(Pixel(img, 100, 41), clGray);
    // Without an option the line keeps its place in the area's colour.
    grid.SetColor(clWindow);
    grid.SetOptions(grid.Options() - goVertLine - goFixedHorzLine);
    img = Snap(grid);
    EXPECT_EQ(Pixel(img, 129, 30), kWindow);
    EXPECT_EQ(Pixel(img, 100, 41), clSilver);
    EXPECT_EQ(Pixel(img, 100, 20), kFace);
    // A wider line moves the cells.
    grid.SetOptions(grid.Options() + goVertLine + goFixedHorzLine);
    grid.SetGridLineWidth(2);
    EXPECT_EQ(grid.CellRect(1, 1), (TRect{66, 22, 130, 42}));
    img = Snap(grid);
    EXPECT_EQ(Pixel(img, 64, 30), clBlack);
    EXPECT_EQ(Pixel(img, 65, 30), clBlack);
    EXPECT_EQ(Pixel(img, 130, 30), clSilver);
    EXPECT_EQ(Pixel(img, 131, 30), clSilver);
}

TEST_F(GridPaint, RaisedFramesOfFixedCells)
{
    const QImage img = Snap(grid);
    // Cell (1, 0) spans 65..128 x 0..19: light at the left and top, shadow at
    // the right and bottom.
    EXPECT_EQ(Pixel(img, 65, 10), kHighlight);
    EXPECT_EQ(Pixel(img, 100, 0), kHighlight);
    EXPECT_EQ(Pixel(img, 128, 10), kShadow);
    EXPECT_EQ(Pixel(img, 100, 19), kShadow);
    EXPECT_EQ(Pixel(img, 100, 10), kFace);
    // Fixed column cells too.
    EXPECT_EQ(Pixel(img, 0, 30), kHighlight);
    EXPECT_EQ(Pixel(img, 63, 30), kShadow);
    // Without Ctl3D no frame at all.
    grid.SetCtl3D(false);
    const QImage plain = Snap(grid);
    EXPECT_EQ(Pixel(plain, 65, 10), kFace);
    EXPECT_EQ(Pixel(plain, 128, 10), kFace);
}

TEST_F(GridPaint, FlatFramesOfFixedCells)
{
    grid.SetColCount(2);
    grid.SetFlat(true);
    const QImage img = Snap(grid);
    // Offset raised outer edge on the right and bottom, etched on the left and top.
    EXPECT_EQ(Pixel(img, 129, 10), kDkShadow);
    EXPECT_EQ(Pixel(img, 100, 20), kDkShadow);
    EXPECT_EQ(Pixel(img, 64, 10), kShadow);
    EXPECT_EQ(Pixel(img, 65, 10), kHighlight);
    EXPECT_EQ(Pixel(img, 100, 0), kHighlight);
    EXPECT_EQ(Pixel(img, 100, 10), kFace);
}

TEST_F(GridPaint, PressedTitlesLookSunken)
{
    grid.SetTitleButtons(true);
    grid.SetAutoSort(true);
    grid.SetShadowed(false);  // plain frames, not button faces
    Press(grid, {100, 10});
    ASSERT_TRUE(grid.TitlePressed());
    QImage img = Snap(grid);
    EXPECT_EQ(Pixel(img, 65, 10), kDkShadow);
    EXPECT_EQ(Pixel(img, 128, 10), kLight);
    EXPECT_EQ(Pixel(img, 130, 10), kHighlight) << "the next title is up";
    // Flat and pressed: the sunken edge one pixel larger.
    grid.SetFlat(true);
    img = Snap(grid);
    EXPECT_EQ(Pixel(img, 65, 10), kDkShadow);
    EXPECT_EQ(Pixel(img, 100, 0), kDkShadow);
    EXPECT_EQ(Pixel(img, 100, 20), kLight) << "on the line below the title";
    Release(grid, {100, 10});
    EXPECT_FALSE(grid.TitlePressed());
}

TEST_F(GridPaint, TitleButtonFacesAreButtonFaces)
{
    grid.SetTitleButtons(true);
    const QImage img = Snap(grid);
    // The same face painted alone: the cell widened by the grid lines.
    QImage ref = MakeCanvasImage(grid.ClientWidth(), grid.ClientHeight(), clFuchsia);
    {
        TCanvas c(&ref);
        DrawButtonFace(c, nullptr, nullptr, QString(), {65, 0, 130, 21}, clBtnFace, clBtnFace, clWindowText, 1, bfsUp,
                       efRect, 0, false, false, false, true, false, false, false, false, false, false);
    }
    int differing = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 65; x < 129; ++x)
            if (Pixel(img, x, y) != Pixel(ref, x, y)) ++differing;
    EXPECT_EQ(differing, 0);
    // Shadowed off with efRect: plain raised edges again; efRoundRect: a face.
    grid.SetShadowed(false);
    EXPECT_EQ(Pixel(Snap(grid), 65, 10), kHighlight);
    grid.SetEdgeForm(efRoundRect);
    EXPECT_NE(Snap(grid).pixel(65, 0), img.pixel(65, 0)) << "a round face leaves its corner";
}

TEST_F(GridPaint, ThemedTitleFaces)
{
    struct Call {
        QString cls;
        int state;
        TRect r;
    };
    std::vector<Call> calls;
    uxtheme::SetThemeDrawHookForTesting(
        [&](const QString& cls, int, int state, const TRect& r) { calls.push_back({cls, state, r}); });
    SetThemesActiveForTesting(true);
    grid.SetTitleButtons(true);
    (void)Snap(grid);
    // Title (1, 0) inflated by 2 each way (one more for each line option).
    bool found = false;
    for (const Call& c : calls)
        if (c.r == TRect{63, -2, 131, 22}) {
            found = true;
            EXPECT_EQ(c.state, 1) << c.cls.toStdString();
        }
    EXPECT_TRUE(found);
    // A disabled grid under a theme shows disabled titles, also a pressed one.
    calls.clear();
    grid.setEnabled(false);
    (void)Snap(grid);
    ASSERT_FALSE(calls.empty());
    for (const Call& c : calls) EXPECT_EQ(c.state, 4) << c.cls.toStdString();
    grid.setEnabled(true);
}

TEST_F(GridPaint, TitleClicksSortAndShowTheClassicMarker)
{
    grid.SetSortMarkerStyle(sstClassic);
    grid.SetTitleButtons(true);
    grid.SetAutoSort(true);
    int mouseDowns = 0;
    grid.OnMouseDown = [&](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { ++mouseDowns; };
    // The marker's top-left corner: 12 pixels left of the title's right edge, 2 below the top.
    const int x2 = grid.CellRect(2, 0).Right - 12;
    ClickTitle(2);
    EXPECT_EQ(mouseDowns, 0) << "a title press does nothing else";
    EXPECT_EQ(grid.Selection(), (TGridRect{1, 1, 1, 1}));
    ASSERT_EQ(grid.sorted.size(), 1u);
    EXPECT_EQ(grid.sorted[0], std::make_pair(2, false));
    EXPECT_EQ(grid.SortColumn(), 2);
    QImage img = Snap(grid);
    // "SMUP" row 1: ....DW....
    EXPECT_EQ(Pixel(img, x2 + 4, 3), kMarkerGrey);
    EXPECT_EQ(Pixel(img, x2 + 5, 3), clWhite);
    EXPECT_NE(Pixel(img, x2, 2), clFuchsia) << "fuchsia is transparent";
    // A second click: descending, "SMDOWN" row 1: .DDDDDDDW.
    ClickTitle(2);
    EXPECT_TRUE(grid.SortDescending());
    EXPECT_EQ(grid.sorted.back(), std::make_pair(2, true));
    img = Snap(grid);
    EXPECT_EQ(Pixel(img, x2 + 1, 3), kMarkerGrey);
    EXPECT_EQ(Pixel(img, x2 + 8, 3), clWhite);
    // Another title: ascending there, the old marker gone.
    ClickTitle(3);
    EXPECT_FALSE(grid.SortDescending());
    EXPECT_EQ(grid.sorted.back(), std::make_pair(3, false));
    img = Snap(grid);
    EXPECT_NE(Pixel(img, x2 + 1, 3), kMarkerGrey);
    const int x3 = grid.CellRect(3, 0).Right - 12;
    EXPECT_EQ(Pixel(img, x3 + 4, 3), kMarkerGrey);
    // A disabled grid shows no marker.
    grid.setEnabled(false);
    img = Snap(grid);
    EXPECT_NE(Pixel(img, x3 + 4, 3), kMarkerGrey);
    grid.setEnabled(true);
    // ClearSort removes it.
    grid.ClearSort();
    EXPECT_NE(Pixel(Snap(grid), x3 + 4, 3), kMarkerGrey);
}

TEST_F(GridPaint, ColouredTriangleMarkers)
{
    struct Case {
        TSortMarkStyle style;
        TColor color;
    } cases[] = {{sstRed, RGBColor(255, 0, 0)},
                 {sstGreen, RGBColor(0, 128, 0)},
                 {sstBlue, RGBColor(0, 0, 255)},
                 {sstWhite, RGBColor(255, 255, 255)}};
    grid.SetSortColumn(2);
    const int x = grid.CellRect(2, 0).Right - 12, y = 2;
    for (const Case& c : cases) {
        grid.SetSortMarkerStyle(c.style);
        grid.SetSortDescending(false);
        QImage img = Snap(grid);
        // Ascending: apex (x + 3, y + 2), base from (x - 1, y + 6) to (x + 7, y + 6).
        EXPECT_EQ(Pixel(img, x + 3, y + 2), c.color) << int(c.style);
        EXPECT_EQ(Pixel(img, x - 1, y + 6), c.color) << int(c.style);
        EXPECT_EQ(Pixel(img, x + 7, y + 6), c.color) << int(c.style);
        EXPECT_EQ(Pixel(img, x + 3, y + 4), c.color) << int(c.style);
        EXPECT_NE(Pixel(img, x + 3, y + 1), c.color) << int(c.style);
        EXPECT_NE(Pixel(img, x - 1, y + 3), c.color) << int(c.style);
        grid.SetSortDescending(true);
        grid.InvalidateGrid();
        img = Snap(grid);
        // Descending: apex (x + 3, y + 6), base from (x - 1, y + 2) to (x + 7, y + 2).
        EXPECT_EQ(Pixel(img, x + 3, y + 6), c.color) << int(c.style);
        EXPECT_EQ(Pixel(img, x - 1, y + 2), c.color) << int(c.style);
        EXPECT_EQ(Pixel(img, x + 7, y + 2), c.color) << int(c.style);
        EXPECT_NE(Pixel(img, x + 3, y + 7), c.color) << int(c.style);
    }
}

TEST_F(GridPaint, MarkerBitmaps)
{
    const QImage up = SortMarkerBitmap("SMUP"), down = SortMarkerBitmap("SMDOWN");
    ASSERT_EQ(up.size(), QSize(10, 9));
    ASSERT_EQ(down.size(), QSize(10, 9));
    const char* upRows[9] = {"..........", "....DW....", "...D..W...", "...D..W...", "..D....W..",
                             "..D....W..", ".D......W.", ".WWWWWWWW.", ".........."};
    const char* downRows[9] = {"..........", ".DDDDDDDW.", ".D......W.", "..D....W..", "..D....W..",
                               "...D..W...", "...D..W...", "....DW....", ".........."};
    auto code = [](const QImage& img, int x, int y) {
        const TColor c = Pixel(img, x, y);
        return c == kMarkerGrey ? 'D' : c == clWhite ? 'W' : c == clFuchsia ? '.' : '?';
    };
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 10; ++x) {
            EXPECT_EQ(code(up, x, y), upRows[y][x]) << x << "," << y;
            EXPECT_EQ(code(down, x, y), downRows[y][x]) << x << "," << y;
        }
    EXPECT_TRUE(SortMarkerBitmap("OTHER").isNull());
}

TEST_F(GridPaint, TitlePressFollowsTheMouse)
{
    grid.SetTitleButtons(true);
    grid.SetAutoSort(true);
    // Released outside the pressed title: nothing sorted.
    Press(grid, {100, 10});
    EXPECT_TRUE(grid.TitleTracking());
    EXPECT_EQ(grid.TitleDownCol(), 1);
    EXPECT_EQ(grid.TitleDownPos(), QPoint(100, 10));
    Move(grid, {100, 30});  // a data row
    EXPECT_FALSE(grid.TitlePressed());
    Release(grid, {100, 30});
    EXPECT_TRUE(grid.sorted.empty());
    EXPECT_FALSE(grid.TitleTracking());
    EXPECT_EQ(grid.TitleDownPos().x(), 0);
    // Outside the grid.
    Press(grid, {100, 10});
    Move(grid, {100, -20});
    Release(grid, {100, -20});
    EXPECT_TRUE(grid.sorted.empty());
    // Back over the title before the release: sorted.
    Press(grid, {100, 10});
    Move(grid, {100, 50});
    Move(grid, {102, 12});
    EXPECT_TRUE(grid.TitlePressed());
    Release(grid, {102, 12});
    ASSERT_EQ(grid.sorted.size(), 1u);
    EXPECT_EQ(grid.sorted[0].first, 1);
    // Without goColMoving a sideways drag keeps the title pressed.
    Press(grid, {80, 10});
    Move(grid, {90, 10});
    EXPECT_TRUE(grid.TitleTracking());
    EXPECT_TRUE(grid.TitlePressed());
    Release(grid, {90, 10});
    EXPECT_EQ(grid.sorted.size(), 2u);
    // Without AutoSort a title press selects as usual (nothing tracked).
    grid.SetAutoSort(false);
    Press(grid, {100, 10});
    EXPECT_FALSE(grid.TitleTracking());
    Release(grid, {100, 10});
}

TEST_F(GridPaint, TitleDraggedSidewaysMovesTheColumn)
{
    grid.SetTitleButtons(true);
    grid.SetAutoSort(true);
    grid.SetOptions(grid.Options() + goColMoving);
    std::vector<std::pair<int, int>> moved;
    grid.OnColumnMoved = [&](TkvCustomGrid*, int from, int to) { moved.push_back({from, to}); };
    Press(grid, {80, 10});
    Move(grid, {83, 10});
    EXPECT_TRUE(grid.TitleTracking()) << "3 pixels are not a drag";
    Move(grid, {84, 10});
    EXPECT_FALSE(grid.TitleTracking());
    EXPECT_EQ(grid.GridState(), gsColMoving);
    EXPECT_EQ(grid.TitleDownPos().x(), 0);
    Move(grid, {220, 10});
    Release(grid, {220, 10});
    EXPECT_TRUE(grid.sorted.empty());
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0], std::make_pair(1, 3));
}

TEST_F(GridPaint, SunkenCurrentRow)
{
    grid.SetCurRowSunken(true);
    grid.SetOptions(grid.Options() + goEditing);
    Key(&grid, Qt::Key_F2);
    ASSERT_TRUE(grid.EditorMode());
    EXPECT_EQ(Pixel(Snap(grid), 200, 42), kWindow) << "nothing without goAlwaysShowEditor";
    grid.SetOptions(grid.Options() + goAlwaysShowEditor);
    ASSERT_TRUE(grid.EditorMode());
    EXPECT_EQ(grid.GetRowTop(1), 21);
    // Frame (65, 19, 324, 43), sunken, without a right side.
    QImage img = Snap(grid);
    EXPECT_EQ(Pixel(img, 200, 19), kShadow);
    EXPECT_EQ(Pixel(img, 200, 20), kDkShadow);
    EXPECT_EQ(Pixel(img, 200, 42), kHighlight);
    EXPECT_EQ(Pixel(img, 200, 41), kLight);
    EXPECT_EQ(Pixel(img, 65, 30), kShadow);
    EXPECT_EQ(Pixel(img, 66, 30), kDkShadow);
    EXPECT_EQ(grid.InplaceEditor()->geometry().left(), 67) << "the editor leaves the left edge visible";
    // It follows the current row.
    Key(grid.InplaceEditor(), Qt::Key_Down);
    EXPECT_EQ(grid.SunkenRow(), 2);
    img = Snap(grid);
    EXPECT_EQ(Pixel(img, 200, 40), kShadow);
    EXPECT_EQ(Pixel(img, 200, 41), kDkShadow);
    EXPECT_EQ(Pixel(img, 200, 62), kLight);
    EXPECT_EQ(Pixel(img, 200, 63), kHighlight);
    EXPECT_EQ(Pixel(img, 200, 19), kShadow) << "the fixed row's own frame";
    EXPECT_EQ(Pixel(img, 200, 20), clBlack) << "the old frame is gone";
    // Flat: the outer sunken line only.
    grid.SetFlat(true);
    img = Snap(grid);
    EXPECT_EQ(Pixel(img, 65, 50), kShadow);
    EXPECT_NE(Pixel(img, 66, 50), kDkShadow);
}

TEST_F(GridPaint, SelectionFocusAndTheFreeArea)
{
    grid.SetSelection({2, 2, 1, 1});  // anchor (2, 2), current (1, 1)
    QImage img = Snap(grid);
    const TColor highlight = ColorToRGB(clHighlight);
    EXPECT_EQ(Pixel(img, 150, 50), highlight);
    EXPECT_EQ(Pixel(img, 100, 50), highlight);
    EXPECT_EQ(Pixel(img, 100, 30), kWindow) << "the focused cell is not highlighted";
    EXPECT_EQ(Pixel(img, 65, 21), clBlack) << "but framed by the dotted focus rectangle";
    EXPECT_EQ(Pixel(img, 66, 21), kWindow);
    grid.SetOptions(grid.Options() + goDrawFocusSelected);
    EXPECT_EQ(Pixel(Snap(grid), 100, 30), highlight);
    // A disabled grid shows no selection.
    grid.setEnabled(false);
    img = Snap(grid);
    EXPECT_EQ(Pixel(img, 150, 50), kWindow);
    grid.setEnabled(true);
    // Right of the last column and below the last row: the grid's colour.
    grid.SetColCount(2);
    grid.SetRowCount(2);
    grid.SetColor(clAqua);
    img = Snap(grid);
    EXPECT_EQ(Pixel(img, 250, 10), clAqua);
    EXPECT_EQ(Pixel(img, 10, 80), clAqua);
    EXPECT_EQ(Pixel(img, 10, 10), kFace);
}

TEST_F(GridPaint, Borders)
{
    struct Case {
        const char* what;
        bool ctl3D, flat;
        TGridBorderStyle style;
        int clientWidth;
        TColor outer, inner, bottomRight;  // inner: the first client pixel (a title's raised left edge)
    } cases[] = {
        {"sunken client edge", true, false, gbsSingle, 316, kShadow, kDkShadow, kHighlight},
        {"flat one-pixel sunken frame", true, true, gbsSingle, 318, kShadow, kHighlight, kHighlight},
        {"plain border without Ctl3D", false, false, gbsSingle, 318, clBlack, kFace, clBlack},
        {"no border", true, false, gbsNone, 320, kHighlight, kFace, kWindow},
    };
    for (const Case& c : cases) {
        TTestGrid g;
        g.SetCtl3D(c.ctl3D);
        g.SetFlat(c.flat);
        g.SetBorderStyle(c.style);
        ShowGrid(g);
        EXPECT_EQ(g.ClientWidth(), c.clientWidth) << c.what;
        EXPECT_EQ(g.FlatBorderWidth(), c.flat && c.style == gbsSingle ? 1 : 0) << c.what;
        const QImage img = g.grab().toImage();
        EXPECT_EQ(Pixel(img, 0, 50), c.outer) << c.what;
        EXPECT_EQ(Pixel(img, 1, 50), c.inner) << c.what;
        EXPECT_EQ(Pixel(img, 319, 99), c.bottomRight) << c.what;
    }
}

TEST_F(GridPaint, RowSelectDrawsOneFocusRectangle)
{
    grid.SetOptions(grid.Options() + goRowSelect);
    const QImage img = Snap(grid);
    const TColor highlight = ColorToRGB(clHighlight);
    EXPECT_EQ(Pixel(img, 100, 30), highlight);
    EXPECT_EQ(Pixel(img, 200, 30), highlight);
    // The dotted rectangle around the row, not around a cell.
    TRect sel = grid.BoxRect(1, 1, 4, 1);
    EXPECT_NE(Pixel(img, sel.Left, sel.Top), highlight);
    EXPECT_EQ(Pixel(img, 129 + 2, 21 + 1), highlight);
}

TEST_F(GridPaint, CellParametersAndTheBitmapPass)
{
    struct Seen {
        int col, row;
        TkvGridDrawState state;
        TColor background;
        bool bitmap;
    };
    std::vector<Seen> seen;
    grid.SetSelection({3, 2, 2, 2});
    grid.OnGetCellParams = [&](TkvCustomGrid*, int c, int r, TCellParams& p) {
        seen.push_back({c, r, p.State, p.Background, p.Bitmap != nullptr});
        if (c == 3 && r == 3) p.Background = clYellow;
        if (c == 1 && r == 3 && p.Bitmap) {
            *p.Bitmap = QImage(8, 8, QImage::Format_RGB32);
            p.Bitmap->fill(QColor(255, 0, 0));
        }
    };
    int drawCells = 0;
    TRect lastRect;
    grid.OnDrawCell = [&](TkvCustomGrid* g, int c, int r, const TRect& rect, TkvGridDrawState) {
        ++drawCells;
        if (c == 3 && r == 3) {
            // The owner draws with the brush the parameters left.
            ASSERT_NE(g->Canvas(), nullptr);
            EXPECT_EQ(g->Canvas()->Brush.Color, clYellow);
            g->Canvas()->FillRect(rect);
            lastRect = rect;
        }
    };
    const QImage img = Snap(grid);
    auto find = [&](int c, int r) -> const Seen* {
        for (const Seen& s : seen)
            if (s.col == c && s.row == r) return &s;
        return nullptr;
    };
    ASSERT_NE(find(0, 0), nullptr);
    EXPECT_EQ(find(0, 0)->state, TkvGridDrawState({gdFixed}));
    EXPECT_EQ(find(0, 0)->background, clBtnFace);
    EXPECT_TRUE(find(0, 0)->bitmap);
    EXPECT_EQ(find(2, 2)->state, TkvGridDrawState({gdFocused, gdSelected}));
    EXPECT_EQ(find(3, 2)->state, TkvGridDrawState({gdSelected}));
    EXPECT_EQ(find(3, 2)->background, clHighlight);
    EXPECT_EQ(find(1, 1)->state, TkvGridDrawState());
    EXPECT_EQ(find(1, 1)->background, clWindow);
    EXPECT_GE(drawCells, 20);
    EXPECT_EQ(lastRect, (TRect{195, 63, 259, 83}));
    EXPECT_EQ(Pixel(img, 220, 70), clYellow);
    // The bitmap: 2 pixels from the left, centred: y = (63 + 83) / 2 - 4 = 69.
    EXPECT_EQ(Pixel(img, 67, 69), RGBColor(255, 0, 0));
    EXPECT_EQ(Pixel(img, 74, 76), RGBColor(255, 0, 0));
    EXPECT_EQ(Pixel(img, 66, 69), kWindow);
    EXPECT_EQ(Pixel(img, 67, 68), kWindow);
    EXPECT_EQ(Pixel(img, 75, 69), kWindow);
    EXPECT_EQ(grid.CellParams().Bitmap, nullptr) << "the bitmap lives for one cell";
    // Only cells inside the repainted region are asked again.
    QCoreApplication::processEvents();
    seen.clear();
    grid.viewport()->repaint(grid.CellRect(2, 3).ToQRect());
    for (const Seen& s : seen) EXPECT_TRUE(s.col == 2 && s.row == 3) << s.col << "," << s.row;
}

TEST_F(GridPaint, EditorLoadAsksTheCellParametersForItsFont)
{
    TCanvasFont big;
    big.Font = QFont("DejaVu Sans", 17);
    std::vector<std::pair<int, int>> asked;
    grid.OnGetCellParams = [&](TkvCustomGrid*, int c, int r, TCellParams& p) {
        asked.push_back({c, r});
        p.Font = &big;
    };
    grid.SetOptions(grid.Options() + goEditing);
    grid.SetCol(2);
    asked.clear();
    Key(&grid, Qt::Key_F2);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), std::make_pair(2, 1));
    EXPECT_EQ(grid.InplaceEditor()->font().pointSize(), 17);
}

}  // namespace
