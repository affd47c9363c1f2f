// The grid core: construction values, counts and fixed counts, extents, cell
// geometry and hit tests, selection, scrolling by TopRow/LeftCol, keys,
// mouse selection, sizing and moving, the auto-scroll timer, AutoFit, the
// wheel, dropped files, the editor lifecycle and every misuse message.
#include "kvgridsTestUtil.h"

#include "Theme.h"

#include <QDropEvent>
#include <QScrollBar>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

namespace {

// A default grid without scroll bars: client 316 x 96 inside the 2-pixel
// sunken edge; columns at 0, 65, 130, 195, 260 (64 wide plus a 1-pixel line),
// rows at 0, 21, 42, 63, 84 (20 high plus a line).
class GridCore : public ::testing::Test {
protected:
    void SetUp() override { ShowGrid(grid); }
    TTestGrid grid;
};

// Checks every value a freshly built grid reports before it is shown. The five default options
// compare equal to a set of five flags, and ToBits gives 0x1F, so those five flags occupy the low
// five bits.
TEST(GridConstruction, ValuesAtConstruction)
{
    TTestGrid g;
    EXPECT_EQ(g.ColCount(), 5);
    EXPECT_EQ(g.RowCount(), 5);
    EXPECT_EQ(g.FixedCols(), 1);
    EXPECT_EQ(g.FixedRows(), 1);
    EXPECT_EQ(g.DefaultColWidth(), 64);
    EXPECT_EQ(g.DefaultRowHeight(), 20);
    EXPECT_EQ(g.RowHeights(3), 20);
    EXPECT_EQ(g.GridLineWidth(), 1);
    EXPECT_EQ(g.width(), 320);
    EXPECT_EQ(g.height(), 100);
    EXPECT_EQ(g.Options(), TkvGridOptions({goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goRangeSelect}));
    EXPECT_EQ(g.Options().ToBits(), 0x1F);
    EXPECT_EQ(g.ScrollBars(), ssBoth);
    EXPECT_EQ(g.BorderStyle(), gbsSingle);
    EXPECT_EQ(g.FixedColor(), clBtnFace);
    EXPECT_EQ(g.Color(), clWindow);
    EXPECT_TRUE(g.DefaultDrawing());
    EXPECT_EQ(g.focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(g.EdgeForm(), efRect);
    EXPECT_TRUE(g.Shadowed());
    EXPECT_FALSE(g.AlwaysCanResizeCols());
    EXPECT_EQ(g.MinColWidth(), 2);
    EXPECT_FALSE(g.AutoFit());
    EXPECT_FALSE(g.CurRowSunken());
    EXPECT_FALSE(g.ReadOnly());
    EXPECT_FALSE(g.AutoSort());
    EXPECT_FALSE(g.TitleButtons());
    EXPECT_FALSE(g.Flat());
    EXPECT_FALSE(g.AcceptFiles());
    EXPECT_EQ(g.SortColumn(), -1);
    EXPECT_FALSE(g.SortDescending());
    EXPECT_EQ(g.SunkenRow(), -1);
    EXPECT_FALSE(g.EditorMode());
    EXPECT_EQ(g.InplaceEditor(), nullptr);
    EXPECT_EQ(g.Col(), 1);
    EXPECT_EQ(g.Row(), 1);
    EXPECT_EQ(g.LeftCol(), 1);
    EXPECT_EQ(g.TopRow(), 1);
    EXPECT_EQ(g.Selection(), (TGridRect{1, 1, 1, 1}));
    EXPECT_FALSE(g.HasColWidths());
    EXPECT_FALSE(g.HasRowHeights());
    // The last column is still a tab stop by default, so Tab reaches every column until
    // SetTabStops turns one off.
    EXPECT_TRUE(g.TabStops(4));
}

TEST(GridConstruction, SortMarkerStyleFollowsTheTheme)
{
    // The theme override is set before each grid is built, and both grids keep the marker style
    // they got at construction after the override changes. Resetting to std::nullopt returns later
    // tests to real detection.
    SetThemesActiveForTesting(true);
    TTestGrid themed;
    SetThemesActiveForTesting(false);
    TTestGrid classic;
    SetThemesActiveForTesting(std::nullopt);
    EXPECT_EQ(themed.SortMarkerStyle(), sstRed);
    EXPECT_EQ(classic.SortMarkerStyle(), sstClassic);
}

TEST(GridConstruction, ShadowedIsRefusedOnLowDepthWithoutTheme)
{
    TTestGrid g;
    // Shadowed starts true, so it is first turned off. Otherwise a refused SetShadowed(true) would
    // leave true and the check below could not show the refusal.
    g.SetShadowed(false);
    SetThemesActiveForTesting(false);
    SetScreenColorDepthForTesting(8);
    g.SetShadowed(true);
    EXPECT_FALSE(g.Shadowed());
    // An active theme lifts the refusal even at 8-bit depth.
    SetThemesActiveForTesting(true);
    g.SetShadowed(true);
    EXPECT_TRUE(g.Shadowed());
    g.SetShadowed(false);
    SetThemesActiveForTesting(false);
    // Without a theme, a 16-bit depth is enough for the shadow to be accepted.
    SetScreenColorDepthForTesting(16);
    g.SetShadowed(true);
    EXPECT_TRUE(g.Shadowed());
    // Both overrides are cleared so that no later test runs at a forced depth or theme.
    SetScreenColorDepthForTesting(std::nullopt);
    SetThemesActiveForTesting(std::nullopt);
}

TEST_F(GridCore, ClientAreaAndVisibleCounts)
{
    // The client is 320 - 2 * 2 = 316 by 100 - 4 = 96. The visible counts include only whole
    // scrollable cells. Columns 1 to 3 end at 259, and column 4 would run from 260 to 324, past
    // 316. Rows 1 to 3 end at 83, and row 4 would run from 84 to 104, past 96. So both counts are
    // 3.
    EXPECT_EQ(grid.ClientWidth(), 316);
    EXPECT_EQ(grid.ClientHeight(), 96);
    EXPECT_EQ(grid.VisibleColCount(), 3);
    EXPECT_EQ(grid.VisibleRowCount(), 3);
}

// The rectangle's Right and Bottom stop before the grid line. Column 1 starts at 65 and ends at 65
// + 64 = 129.
TEST_F(GridCore, CellRectangles)
{
    struct Case {
        int col, row;
        TRect expected;
    } cases[] = {
        {0, 0, {0, 0, 64, 20}},     {1, 1, {65, 21, 129, 41}},   {3, 3, {195, 63, 259, 83}},
        {4, 1, {260, 21, 316, 41}},  // partly visible: cut at the client edge
        {1, 4, {65, 84, 129, 96}},
    };
    // The case coordinates are streamed after each failure, so a bad case names itself.
    for (const Case& c : cases) EXPECT_EQ(grid.CellRect(c.col, c.row), c.expected) << c.col << "," << c.row;
    // With TopRow 2, row 1 has no place on screen. Row 2 takes the position row 1 had, y 21 to 41.
    grid.SetTopRow(2);
    EXPECT_TRUE(grid.CellRect(1, 1).IsEmpty()) << "a row scrolled out of view has no rectangle";
    EXPECT_EQ(grid.CellRect(1, 2), (TRect{65, 21, 129, 41}));
}

TEST_F(GridCore, MouseToCell)
{
    struct Case {
        int x, y, col, row;
    } cases[] = {
        {0, 0, 0, 0},     {63, 19, 0, 0},   {64, 20, 0, 0},  // the line after a cell belongs to it
        {65, 21, 1, 1},   {70, 25, 1, 1},   {300, 90, 4, 4}, {315, 95, 4, 4},
        {400, 5, -1, -1}, {5, 200, -1, -1}, {-1, 5, -1, -1},
    };
    for (const Case& c : cases) {
        // Both outputs are seeded with 99, so every case, misses included, proves that MouseToCell
        // writes both. Points outside the client give -1.
        int col = 99, row = 99;
        grid.MouseToCell(c.x, c.y, col, row);
        EXPECT_EQ(col, c.col) << c.x << "," << c.y;
        EXPECT_EQ(row, c.row) << c.x << "," << c.y;
    }
}

// Every misuse is refused with its message and leaves the grid as it was.
TEST_F(GridCore, MisuseMessages)
{
    // Each case is a label, an action expected to throw, and the exact message it must carry.
    struct Case {
        const char* what;
        std::function<void()> action;
        QString message;
    } cases[] = {
        {"FixedCols = ColCount", [&] { grid.SetFixedCols(5); }, "Fixed column count must be less than column count"},
        {"FixedCols > ColCount", [&] { grid.SetFixedCols(9); }, "Fixed column count must be less than column count"},
        {"FixedRows = RowCount", [&] { grid.SetFixedRows(5); }, "Fixed row count must be less than row count"},
        {"FixedCols < 0", [&] { grid.SetFixedCols(-1); }, "Grid index out of range"},
        {"FixedRows < 0", [&] { grid.SetFixedRows(-1); }, "Grid index out of range"},
        {"ColWidths[count]", [&] { grid.SetColWidths(5, 10); }, "Grid index out of range"},
        {"ColWidths[-1]", [&] { grid.SetColWidths(-1, 10); }, "Grid index out of range"},
        {"RowHeights[count]", [&] { grid.SetRowHeights(5, 10); }, "Grid index out of range"},
        {"TabStops[count]", [&] { grid.SetTabStops(5, false); }, "Grid index out of range"},
        {"Col beyond", [&] { grid.SetCol(5); }, "Grid index out of range"},
        {"Row beyond", [&] { grid.SetRow(7); }, "Grid index out of range"},
        {"Selection outside", [&] { grid.SetSelection({1, 1, 6, 2}); }, "Grid index out of range"},
        {"MoveColumn outside", [&] { grid.MoveColumn(1, 5); }, "Grid index out of range"},
        {"MoveRow outside", [&] { grid.MoveRow(-1, 2); }, "Grid index out of range"},
        {"DeleteColumn outside", [&] { grid.DeleteColumn(8); }, "Grid index out of range"},
        {"DeleteRow outside", [&] { grid.DeleteRow(8); }, "Grid index out of range"},
        {"RowCount too large", [&] { grid.SetRowCount(134217726); }, "Grid too large for operation"},
        {"ColCount too large", [&] { grid.SetColCount(200000000); }, "Grid too large for operation"},
    };
    // A custom width is set before any case runs, so each case can also prove that the width array
    // survived the refusal.
    grid.SetColWidths(2, 40);
    for (const Case& c : cases) {
        // Each action must throw EInvalidGridOperation. An action that returns normally is
        // reported as a failure under its label.
        try {
            c.action();
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const EInvalidGridOperation& e) {
            EXPECT_EQ(e.Message(), c.message) << c.what;
        }
        // These state checks run after every case, whether it threw or not, so a setter that
        // changed something before throwing would be caught.
        EXPECT_EQ(grid.ColCount(), 5) << c.what;
        EXPECT_EQ(grid.RowCount(), 5) << c.what;
        EXPECT_EQ(grid.FixedCols(), 1) << c.what;
        EXPECT_EQ(grid.FixedRows(), 1) << c.what;
        EXPECT_EQ(grid.ColWidths(2), 40) << c.what;
        EXPECT_EQ(grid.Selection(), (TGridRect{1, 1, 1, 1})) << c.what;
    }
    // The errors are of the program's own kind.
    EXPECT_THROW(grid.SetFixedRows(5), ESarnError);
}

TEST_F(GridCore, CountSetters)
{
    // Each case gives a requested column count and the column and fixed counts it should produce.
    // Counts below 1 become 1, and a single column leaves no room for a fixed one, so FixedCols
    // drops to 0. With three columns, one fixed column remains.
    struct Case {
        int colCount, expectCols, expectFixedCols;
    } cases[] = {{0, 1, 0}, {-3, 1, 0}, {1, 1, 0}, {3, 3, 1}, {12, 12, 1}};
    for (const Case& c : cases) {
        // A fresh grid per case keeps one clamp from carrying into the next case.
        TTestGrid g;
        g.SetColCount(c.colCount);
        EXPECT_EQ(g.ColCount(), c.expectCols) << c.colCount;
        EXPECT_EQ(g.FixedCols(), c.expectFixedCols) << c.colCount;
    }
    // Shrinking moves the current cell and the anchor inside.
    grid.SetRowCount(20);
    grid.SetRow(15);
    // With 10 rows the last index is 9. Row 15 is pulled to 9, and the selection collapses to that
    // single cell.
    grid.SetRowCount(10);
    EXPECT_EQ(grid.Row(), 9);
    EXPECT_EQ(grid.Selection(), (TGridRect{1, 9, 1, 9}));
    EXPECT_LE(grid.TopRow(), 9);
    // Growing an existing width array fills the new columns with the default.
    grid.SetColWidths(1, 30);
    // SetColWidths has created the per-column array. Growing from 5 to 7 columns appends two
    // entries of the default 64 and keeps column 1 at 30.
    grid.SetColCount(7);
    EXPECT_EQ(grid.ColWidthsList(), (std::vector<int>{64, 30, 64, 64, 64, 64, 64}));
}

TEST_F(GridCore, FixedCountsResetTheCurrentCellAndView)
{
    grid.SetRowCount(20);
    grid.SetRow(12);
    // Raising FixedRows from 1 to 2 sends the current row from 12 to 2, the first scrollable row,
    // and scrolls the view there.
    grid.SetFixedRows(2);
    EXPECT_EQ(grid.Row(), 2);
    EXPECT_EQ(grid.TopRow(), 2);
    EXPECT_EQ(grid.Col(), 1);
    // With no fixed columns, column 0 becomes both the current and the leftmost column.
    grid.SetFixedCols(0);
    EXPECT_EQ(grid.Col(), 0);
    EXPECT_EQ(grid.LeftCol(), 0);
    // Col and Row are never set below the fixed counts.
    grid.SetFixedCols(2);
    // A column index below the fixed count is raised to the first scrollable column instead of
    // being refused. An index past the count throws, as the misuse cases show.
    grid.SetCol(0);
    EXPECT_EQ(grid.Col(), 2);
}

TEST_F(GridCore, DefaultExtentsDropTheArrays)
{
    grid.SetColWidths(1, 30);
    grid.SetRowHeights(2, 33);
    EXPECT_TRUE(grid.HasColWidths());
    EXPECT_EQ(grid.RowHeightsList(), (std::vector<int>{20, 20, 33, 20, 20}));
    // Changing either default discards the per-column and per-row arrays, so the custom 30 and 33
    // are lost. Every extent then reads the new default.
    grid.SetDefaultColWidth(50);
    grid.SetDefaultRowHeight(18);
    EXPECT_FALSE(grid.HasColWidths());
    EXPECT_FALSE(grid.HasRowHeights());
    EXPECT_EQ(grid.ColWidths(1), 50);
    EXPECT_EQ(grid.RowHeights(2), 18);
}

TEST_F(GridCore, TopRowAndLeftColStayInTheScrollableRange)
{
    struct Case {
        // Each case gives a requested TopRow and the value kept. With 5 rows and 3 visible, the
        // largest top is 5 - 3 = 2. Anything below the fixed count becomes 1.
        int set, expectTop;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {99, 2}};  // rows 2..4 fill the last page
    for (const Case& c : cases) {
        grid.SetTopRow(c.set);
        EXPECT_EQ(grid.TopRow(), c.expectTop) << c.set;
    }
    // Columns follow the same rule: 9 falls to 2 and -4 rises to 1.
    grid.SetLeftCol(9);
    EXPECT_EQ(grid.LeftCol(), 2);
    grid.SetLeftCol(-4);
    EXPECT_EQ(grid.LeftCol(), 1);
    // Making a cell current scrolls it into view.
    grid.SetTopRow(1);
    // With rows 1 to 3 in view, row 4 is out of sight. The view moves only as far as needed, to
    // top 2, so rows 2 to 4 show.
    grid.SetRow(4);
    EXPECT_EQ(grid.TopRow(), 2);
    grid.SetRow(1);
    EXPECT_EQ(grid.TopRow(), 1);
    // Column 4 is brought into view the same way, with LeftCol 2.
    grid.SetCol(4);
    EXPECT_EQ(grid.LeftCol(), 2);
}

TEST_F(GridCore, ScrollBarsFollowTheView)
{
    TTestGrid g;
    // A separate 30-row grid is used so that the vertical bar has a range to show.
    g.SetRowCount(30);
    ShowGrid(g, false);
    QScrollBar* v = g.verticalScrollBar();
    EXPECT_TRUE(v->isVisible());
    // The bar's minimum is the first scrollable row. Its value follows TopRow, and moving the bar
    // sets TopRow.
    EXPECT_EQ(v->minimum(), 1);
    g.SetTopRow(10);
    EXPECT_EQ(v->value(), 10);
    v->setValue(5);
    EXPECT_EQ(g.TopRow(), 5);
    EXPECT_EQ(g.horizontalScrollBar()->minimum(), 1);
    // The horizontal maximum is 5 columns minus 3 visible, which gives 2.
    EXPECT_EQ(g.horizontalScrollBar()->maximum(), 2) << "columns 2 to 4 fill the last page";
}

// The start and expected cells are (column, row). The selection is given as {Left, Top, Right,
// Bottom}, as the Shift+Up case {2, 1, 2, 2} shows.
struct KeyCase {
    const char* what;
    int key;
    Qt::KeyboardModifiers mods;
    TGridCoord start;
    TGridCoord expected;
    TGridRect selection;
};

TEST_F(GridCore, KeyboardNavigation)
{
    // On an 8 by 10 grid the last cell is (7, 9), which Ctrl+End and the Shift+Tab wrap from (1,
    // 1) both reach.
    grid.SetRowCount(10);
    grid.SetColCount(8);
    const KeyCase cases[] = {
        {"Down", Qt::Key_Down, {}, {2, 2}, {2, 3}, {2, 3, 2, 3}},
        {"Up", Qt::Key_Up, {}, {2, 2}, {2, 1}, {2, 1, 2, 1}},
        {"Up at the first scrollable row", Qt::Key_Up, {}, {2, 1}, {2, 1}, {2, 1, 2, 1}},
        {"Left", Qt::Key_Left, {}, {2, 2}, {1, 2}, {1, 2, 1, 2}},
        {"Left at the first scrollable column", Qt::Key_Left, {}, {1, 2}, {1, 2}, {1, 2, 1, 2}},
        {"Right", Qt::Key_Right, {}, {2, 2}, {3, 2}, {3, 2, 3, 2}},
        {"Home", Qt::Key_Home, {}, {5, 6}, {1, 6}, {1, 6, 1, 6}},
        {"End", Qt::Key_End, {}, {2, 6}, {7, 6}, {7, 6, 7, 6}},
        {"Ctrl+Home", Qt::Key_Home, Qt::ControlModifier, {5, 6}, {1, 1}, {1, 1, 1, 1}},
        {"Ctrl+End", Qt::Key_End, Qt::ControlModifier, {2, 2}, {7, 9}, {7, 9, 7, 9}},
        {"Shift+Down extends", Qt::Key_Down, Qt::ShiftModifier, {2, 2}, {2, 3}, {2, 2, 2, 3}},
        {"Shift+Up extends", Qt::Key_Up, Qt::ShiftModifier, {2, 2}, {2, 1}, {2, 1, 2, 2}},
        {"Page Down", Qt::Key_PageDown, {}, {2, 1}, {2, 3}, {2, 3, 2, 3}},
        {"Page Up at the top", Qt::Key_PageUp, {}, {2, 2}, {2, 1}, {2, 1, 2, 1}},
        {"Tab", Qt::Key_Tab, {}, {2, 2}, {3, 2}, {3, 2, 3, 2}},
        {"Tab wraps to the next row", Qt::Key_Tab, {}, {7, 2}, {1, 3}, {1, 3, 1, 3}},
        {"Tab wraps from the last row", Qt::Key_Tab, {}, {7, 9}, {1, 1}, {1, 1, 1, 1}},
        {"Shift+Tab", Qt::Key_Tab, Qt::ShiftModifier, {2, 2}, {1, 2}, {1, 2, 1, 2}},
        {"Shift+Tab wraps back", Qt::Key_Tab, Qt::ShiftModifier, {1, 2}, {7, 1}, {7, 1, 7, 1}},
        {"Shift+Tab from the first cell", Qt::Key_Tab, Qt::ShiftModifier, {1, 1}, {7, 9}, {7, 9, 7, 9}},
        {"Alt+Tab does nothing", Qt::Key_Tab, Qt::AltModifier, {2, 2}, {2, 2}, {2, 2, 2, 2}},
    };
    // Each case resets the view to the top left and selects one cell. The expected moves start
    // from that cell, so a one-cell SetSelection also makes the cell current and keeps the cases
    // independent.
    for (const KeyCase& c : cases) {
        grid.SetTopRow(1);
        grid.SetLeftCol(1);
        grid.SetSelection({c.start.X, c.start.Y, c.start.X, c.start.Y});
        Key(&grid, c.key, c.mods);
        EXPECT_EQ(grid.Col(), c.expected.X) << c.what;
        EXPECT_EQ(grid.Row(), c.expected.Y) << c.what;
        EXPECT_EQ(grid.Selection(), c.selection) << c.what;
    }
}

TEST_F(GridCore, KeysRespectTabStopsAndScrollWithCtrl)
{
    grid.SetColCount(6);
    // With tab stops off on columns 2 and 3, Tab from column 1 skips straight to column 4.
    grid.SetTabStops(2, false);
    grid.SetTabStops(3, false);
    grid.SetCol(1);
    Key(&grid, Qt::Key_Tab);
    EXPECT_EQ(grid.Col(), 4);
    // Ctrl+Down scrolls one row and leaves the current cell.
    grid.SetRowCount(12);
    grid.SetRow(1);
    // Ctrl with an arrow scrolls the view by one row but leaves Row where it was.
    Key(&grid, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(grid.TopRow(), 2);
    EXPECT_EQ(grid.Row(), 1);
    Key(&grid, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(grid.TopRow(), 1);
    Key(&grid, Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(grid.Row(), 3) << "Ctrl+Page Down goes to the last fully visible row";
    // OnKeyDown runs first and may take the key.
    grid.OnKeyDown = [](QObject*, int& key, Qt::KeyboardModifiers) {
        if (key == Qt::Key_Down) key = 0;
    };
    Key(&grid, Qt::Key_Down);
    EXPECT_EQ(grid.Row(), 3);
}

TEST_F(GridCore, ShiftLeftAndRightSizeTheCurrentColumn)
{
    grid.SetCol(2);
    // Each Shift+Right widens the current column by one pixel (64 to 65). Two Shift+Left presses
    // then give 63. The current cell and the selection do not move.
    Key(&grid, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(grid.ColWidths(2), 65);
    EXPECT_EQ(grid.Col(), 2);
    Key(&grid, Qt::Key_Left, Qt::ShiftModifier);
    Key(&grid, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(grid.ColWidths(2), 63);
    EXPECT_EQ(grid.Selection(), (TGridRect{2, 1, 2, 1}));
    // Narrower stops at 2, wider at the client width - 2.
    grid.SetColWidths(2, 3);
    // From 3, the first press gives 2. The second is refused at the lower limit of 2.
    Key(&grid, Qt::Key_Left, Qt::ShiftModifier);
    Key(&grid, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(grid.ColWidths(2), 2);
    grid.SetColWidths(2, 313);
    // From 313, the first press gives 314, which is 316 - 2. The second is refused.
    Key(&grid, Qt::Key_Right, Qt::ShiftModifier);
    Key(&grid, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(grid.ColWidths(2), 314);
    // With goRowSelect Shift+Right moves down a row instead.
    grid.SetColWidths(2, 64);
    // With row selection on, the same key moves the current row down one and leaves the width at
    // 64.
    grid.SetOptions(grid.Options() + goRowSelect);
    Key(&grid, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(grid.ColWidths(2), 64);
    EXPECT_EQ(grid.Row(), 2);
}

TEST_F(GridCore, RowSelectOption)
{
    // Both options are added in one call, and the set kept drops goAlwaysShowEditor. The selection
    // spans columns 1 to 4 of the current row.
    grid.SetOptions(grid.Options() + goRowSelect + goAlwaysShowEditor);
    EXPECT_FALSE(grid.Options().Contains(goAlwaysShowEditor)) << "goRowSelect removes goAlwaysShowEditor";
    EXPECT_EQ(grid.Selection(), (TGridRect{1, 1, 4, 1}));
    Key(&grid, Qt::Key_Down);
    EXPECT_EQ(grid.Selection(), (TGridRect{1, 2, 4, 2}));
    // With row selection, End goes to the last row, 4, rather than the last column.
    Key(&grid, Qt::Key_End);
    EXPECT_EQ(grid.Row(), 4);
    // Adding columns widens the row selection, so its Right becomes the new last index, 6.
    grid.SetColCount(7);
    EXPECT_EQ(grid.Selection().Right, 6);
}

TEST_F(GridCore, MouseSelection)
{
    int clicks = 0;
    grid.OnClick = [&](QObject*) { ++clicks; };
    // x 140 lies in column 2 (130 to 194) and y 50 in row 2 (42 to 62). A plain click fires
    // OnClick once and leaves no auto-scroll timer running.
    Click(grid, {140, 50});  // cell (2, 2)
    EXPECT_EQ(grid.Selection(), (TGridRect{2, 2, 2, 2}));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(grid.ScrollTimerId(), 0);
    // Drag from (1, 1) to (3, 3).
    Press(grid, {70, 25});
    EXPECT_EQ(grid.GridState(), gsSelecting);
    EXPECT_NE(grid.ScrollTimerId(), 0);
    Move(grid, {200, 70});
    Release(grid, {200, 70});
    EXPECT_EQ(grid.GridState(), gsNormal);
    EXPECT_EQ(grid.ScrollTimerId(), 0);
    EXPECT_EQ(grid.Selection(), (TGridRect{1, 1, 3, 3}));
    EXPECT_EQ(grid.Col(), 1);
    EXPECT_EQ(grid.Row(), 1);
    // Shift extends from the anchor... which the press on the current cell keeps.
    Click(grid, {140, 50}, Qt::ShiftModifier);
    EXPECT_EQ(grid.Selection(), (TGridRect{1, 1, 2, 2}));
    // Without goRangeSelect a drag moves the current cell.
    grid.SetOptions(grid.Options() - goRangeSelect);
    Press(grid, {70, 25});
    Move(grid, {200, 70});
    Release(grid, {200, 70});
    EXPECT_EQ(grid.Selection(), (TGridRect{3, 3, 3, 3}));
}

TEST_F(GridCore, AutoScrollTimerMovesTheAnchorTowardTheMouse)
{
    grid.SetRowCount(8);
    Press(grid, {70, 25});
    EXPECT_EQ(TkvCustomGrid::ScrollTimerInterval, 60);
    // y 150 is below the 96-pixel client. The move alone changes nothing, and each timer tick
    // extends the selection by one row.
    Move(grid, {70, 150});  // below the cells
    EXPECT_EQ(grid.Selection(), (TGridRect{1, 1, 1, 1}));
    Tick(grid);
    EXPECT_EQ(grid.Selection(), (TGridRect{1, 1, 1, 2}));
    Tick(grid);
    Tick(grid);
    Tick(grid);
    // After four ticks the bottom is row 5, and the view scrolls to top 3 so that rows 3 to 5
    // show.
    EXPECT_EQ(grid.Selection(), (TGridRect{1, 1, 1, 5}));
    EXPECT_EQ(grid.TopRow(), 3) << "the view follows the anchor";
    // Five more ticks would pass the end. The bottom stops at 7, the last of 8 rows.
    for (int i = 0; i < 5; ++i) Tick(grid);
    EXPECT_EQ(grid.Selection().Bottom, 7) << "stops at the last row";
    Move(grid, {-20, 150});  // left and below
    grid.SetCol(3);
    Press(grid, {140, 50});
    Move(grid, {-20, 50});
    const int anchorCol = grid.Selection().Left;
    // With the mouse left of the client, one tick moves the selection's left edge one column to
    // the left.
    Tick(grid);
    EXPECT_EQ(grid.Selection().Left, anchorCol - 1);
    Release(grid, {-20, 50});
    EXPECT_EQ(grid.ScrollTimerId(), 0);
}

TEST_F(GridCore, ColumnSizingWithTheMouse)
{
    grid.SetOptions(grid.Options() + goColSizing);
    // The boundary of column 1 is at x = 129; the grab zone runs from 126 to 133.
    Press(grid, {127, 10});
    EXPECT_EQ(grid.GridState(), gsColSizing);
    // That offset is kept, so releasing at 98 puts the edge at 100. The width becomes 100 - 65 =
    // 35.
    Move(grid, {98, 10});  // the grab offset of 2 pixels is kept
    Release(grid, {98, 10});
    EXPECT_EQ(grid.ColWidths(1), 35);
    // Narrower than MinColWidth keeps MinColWidth; 1 pixel or less is ignored.
    grid.SetMinColWidth(10);
    const int edge = grid.CellRect(1, 0).Right;
    // Drag grabs exactly on the edge. Dragging to 70 would leave 5 pixels, below the minimum of
    // 10, so the width becomes 10.
    Drag(grid, {edge, 10}, {70, 10});
    EXPECT_EQ(grid.ColWidths(1), 10);
    // The edge is now at 75. Dragging to 66 asks for a 1-pixel width, which is ignored, and the
    // width stays 10.
    Drag(grid, {grid.CellRect(1, 0).Right, 10}, {66, 10});
    EXPECT_EQ(grid.ColWidths(1), 10);
    // In the data rows a press selects, unless AlwaysCanResizeCols.
    const int e2 = grid.CellRect(2, 0).Right;
    // At y 50 the press is in a data row, so it selects even though it is on column 2's edge.
    Press(grid, {e2, 50});
    EXPECT_EQ(grid.GridState(), gsSelecting);
    Release(grid, {e2, 50});
    EXPECT_EQ(grid.ColWidths(2), 64);
    // With AlwaysCanResizeCols, the same press sizes the column, and dragging 20 pixels gives 64 +
    // 20 = 84.
    grid.SetAlwaysCanResizeCols(true);
    Press(grid, {e2, 50});
    EXPECT_EQ(grid.GridState(), gsColSizing);
    Move(grid, {e2 + 20, 50});
    Release(grid, {e2 + 20, 50});
    EXPECT_EQ(grid.ColWidths(2), 84);
}

TEST_F(GridCore, RowSizingWithTheMouse)
{
    grid.SetOptions(grid.Options() + goRowSizing);
    // Row 1 ends at 21 + 20 = 41. Dragging 10 pixels down gives a height of 30.
    Press(grid, {10, 41});  // bottom of row 1
    EXPECT_EQ(grid.GridState(), gsRowSizing);
    Move(grid, {10, 51});
    Release(grid, {10, 51});
    EXPECT_EQ(grid.RowHeights(1), 30);
    // Not in the scrollable columns.
    Press(grid, {100, grid.CellRect(0, 2).Bottom});
    EXPECT_EQ(grid.GridState(), gsSelecting);
    Release(grid, {100, 60});
}

TEST_F(GridCore, ColumnAndRowMoving)
{
    std::vector<std::pair<int, int>> moved;
    grid.OnColumnMoved = [&](TkvCustomGrid*, int from, int to) { moved.push_back({from, to}); };
    grid.SetOptions(grid.Options() + goColMoving + goRowMoving);
    // The width 50 and the tab stop set off here belong to column 1 and travel with it when it
    // moves.
    grid.SetColWidths(1, 50);
    grid.SetTabStops(1, false);
    grid.SetCol(1);
    // The press is in the fixed row over column 1, which now spans 65 to 114. After it, column 2
    // spans 116 to 180 and column 3 spans 181 to 245, so the release at 220 drops column 1 at
    // index 3.
    Press(grid, {80, 10});
    EXPECT_EQ(grid.GridState(), gsColMoving);
    Move(grid, {220, 10});
    Release(grid, {220, 10});
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0], std::make_pair(1, 3));
    // Columns 2 and 3 shift left one place, and the 50-pixel width lands at index 3.
    EXPECT_EQ(grid.ColWidthsList(), (std::vector<int>{64, 64, 64, 50, 64}));
    EXPECT_FALSE(grid.TabStops(3));
    EXPECT_EQ(grid.Col(), 3) << "the current cell moves with its column";

    std::vector<std::pair<int, int>> rows;
    grid.OnRowMoved = [&](TkvCustomGrid*, int from, int to) { rows.push_back({from, to}); };
    // Rows 63 to 83 hold row 3, and y 25 lies in row 1, so the move is reported as 3 to 1.
    Press(grid, {10, 70});  // fixed cell of row 3
    EXPECT_EQ(grid.GridState(), gsRowMoving);
    Move(grid, {10, 25});
    Release(grid, {10, 25});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], std::make_pair(3, 1));
}

TEST_F(GridCore, ColumnMovedKeepsTheSortColumnOnItsData)
{
    struct Case {
        // Each case gives the sort column, a move from one index to another, and where the sort
        // column must end up. Moving 4 to 1 shifts columns 1 to 3 right, so 2 becomes 3. Moving 1
        // to 3 shifts column 2 left to 1. Moving 0 to 1 leaves column 2 untouched. No sort column,
        // -1, stays -1.
        int sortCol, from, to, expected;
    } cases[] = {
        {2, 2, 4, 4}, {2, 4, 1, 3}, {2, 1, 3, 1}, {2, 0, 2, 1}, {2, 3, 2, 3}, {2, 3, 4, 2}, {2, 0, 1, 2}, {-1, 1, 2, -1},
    };
    for (const Case& c : cases) {
        TTestGrid g;
        g.SetSortColumn(c.sortCol);
        g.MoveColumn(c.from, c.to);
        EXPECT_EQ(g.SortColumn(), c.expected) << c.sortCol << ": " << c.from << "->" << c.to;
    }
}

TEST_F(GridCore, DeleteColumnAndRow)
{
    grid.SetColWidths(2, 30);
    // The deleted column's width of 30 leaves with it, so four default widths remain. The same
    // holds for the row height of 25.
    grid.DeleteColumn(2);
    EXPECT_EQ(grid.ColCount(), 4);
    EXPECT_EQ(grid.ColWidthsList(), (std::vector<int>{64, 64, 64, 64}));
    grid.SetRowHeights(1, 25);
    grid.DeleteRow(1);
    EXPECT_EQ(grid.RowCount(), 4);
    EXPECT_EQ(grid.RowHeightsList(), (std::vector<int>{20, 20, 20, 20}));
}

TEST_F(GridCore, SortHooksOnAnUnsortedGrid)
{
    // With no sort column, Resort records nothing in sorted. With column 2 descending set, it
    // records one (2, true) entry.
    grid.ClearSort();
    grid.Resort();
    EXPECT_TRUE(grid.sorted.empty());
    EXPECT_EQ(grid.SortColumn(), -1);
    EXPECT_FALSE(grid.SortDescending());
    grid.SetSortColumn(2);
    grid.SetSortDescending(true);
    grid.Resort();
    ASSERT_EQ(grid.sorted.size(), 1u);
    EXPECT_EQ(grid.sorted[0], std::make_pair(2, true));
    grid.ClearSort();
    EXPECT_EQ(grid.SortColumn(), -1);
    EXPECT_FALSE(grid.SortDescending());
    // GetColFormat leaves the preset values without a handler.
    TSortStyle style = 7;
    QString prefix = "$", suffix = "%";
    grid.GetColFormat(1, style, prefix, suffix);
    EXPECT_EQ(style, 7);
    grid.OnGetColFormat = [](TkvCustomGrid*, int col, TSortStyle& s, QString& p, QString&) {
        s = TSortStyle(col);
        p = "x";
    };
    grid.GetColFormat(3, style, prefix, suffix);
    EXPECT_EQ(style, 3);
    EXPECT_EQ(prefix, "x");
    EXPECT_EQ(suffix, "%");
}

// ---------------------------------------------------------------------------
// AutoFit

TEST(GridAutoFit, SwitchingOnFitsAndNarrowsTheScrollBars)
{
    TTestGrid g;
    g.SetRowCount(2);
    g.SetColCount(4);
    g.show();
    g.SetAutoFit(true);
    // With only two rows, the grid drops the horizontal bar, going from ssBoth to ssVertical. A
    // grid set to ssHorizontal ends with none.
    EXPECT_EQ(g.ScrollBars(), ssVertical);
    // W = 320 - 2 - 2 = 316; the gap 316 - 256 - 4 = 56 goes to column 1.
    EXPECT_EQ(g.ColWidthsList(), (std::vector<int>{64, 120, 64, 64}));
    TTestGrid h;
    h.SetScrollBars(ssHorizontal);
    h.SetAutoFit(true);
    EXPECT_EQ(h.ScrollBars(), ssNone);
}

TEST(GridAutoFit, ExcessComesFromTheRightFirstThenTheChangedColumn)
{
    TTestGrid g;
    g.SetRowCount(2);
    g.SetColCount(4);
    g.show();
    g.SetAutoFit(true);
    struct Case {
        int col, width;
        std::vector<int> expected;
    } cases[] = {
        {1, 200, {64, 200, 2, 46}},  // excess 80: column 2 gives 62, column 3 gives 18
        {1, 400, {64, 244, 2, 2}},   // excess 200: column 3 gives 44, column 1 the remaining 156
        {3, 40, {64, 244, 2, 2}},    // excess 38, nothing to the right: column 3 itself gives it
    };
    // The cases run on the same grid in order, so each one starts from the widths the previous
    // case left.
    for (const Case& c : cases) {
        g.SetColWidths(c.col, c.width);
        EXPECT_EQ(g.ColWidthsList(), c.expected) << c.col << "=" << c.width;
    }
}

TEST(GridAutoFit, FitColumnsCases)
{
    struct Case {
        const char* what;
        std::vector<int> widths;
        int fromCol;
        std::vector<int> expected;
    } cases[] = {
        {"gap to the next column", {10, 10, 10, 10}, 1, {10, 10, 282, 10}},
        {"gap from the last column goes left", {10, 10, 10, 10}, 3, {10, 10, 282, 10}},
        {"excess from the right", {100, 100, 100, 100}, 0, {100, 12, 100, 100}},
        {"a gap smaller than the lines is an excess", {100, 100, 100, 14}, 0, {100, 98, 100, 14}},
        {"the changed column keeps MinColWidth", {200, 200, 5, 5}, 3, {200, 200, 5, 2}},
        {"exact fit", {100, 100, 50, 62}, 0, {100, 100, 50, 62}},
    };
    // Each case builds a new 4-column grid. In the first case the widths plus the lines come to 40
    // + 4 = 44, and the gap 316 - 44 = 272 goes to column 2, giving 282. In the fourth case 314 +
    // 4 = 318 overruns 316 by 2, so column 1 gives 2. In the fifth case 410 + 4 = 414 overruns by
    // 98, but column 3 can only fall to the minimum of 2.
    for (const Case& c : cases) {
        TTestGrid g;
        g.SetRowCount(2);
        g.SetColCount(4);
        g.show();
        for (int i = 0; i < 4; ++i) g.SetColWidths(i, c.widths[i]);
        g.FitColumns(c.fromCol);
        EXPECT_EQ(g.ColWidthsList(), c.expected) << c.what;
    }
}

TEST(GridAutoFit, OneColumnFillsTheClientAndResizeRefits)
{
    TTestGrid g;
    g.SetColCount(1);
    g.SetRowCount(2);
    g.show();
    g.SetAutoFit(true);
    // The single column takes the whole client width and takes it again after the resize.
    // processEvents lets the resize arrive before the check.
    EXPECT_EQ(g.ColWidths(0), g.ClientWidth());
    g.resize(400, 100);
    QCoreApplication::processEvents();
    EXPECT_EQ(g.ColWidths(0), g.ClientWidth());
    TTestGrid m;
    m.SetRowCount(2);
    m.SetColCount(4);
    m.show();
    m.SetAutoFit(true);
    m.resize(420, 100);
    QCoreApplication::processEvents();
    // The client is 420 - 4 = 416. The other columns and lines take 192 + 4 = 196, so column 1
    // gets 416 - 196 = 220.
    EXPECT_EQ(m.ColWidthsList(), (std::vector<int>{64, 220, 64, 64}));
    // Flat changes the border and refits: W = 420 - 2.
    m.SetFlat(true);
    EXPECT_EQ(m.ColWidthsList(), (std::vector<int>{64, 222, 64, 64}));
    EXPECT_EQ(m.FlatBorderWidth(), 1);
    // Tall rows leave room for the vertical scroll bar.
    m.SetRowCount(20);
    // Twenty rows need the vertical bar, so column 1 gives up exactly that bar's width.
    m.FitColumns(0);
    EXPECT_EQ(m.ColWidthsList(), (std::vector<int>{64, 222 - m.VScrollBarWidth(), 64, 64}));
}

// ---------------------------------------------------------------------------
// Wheel

TEST_F(GridCore, WheelMovesTheCurrentRow)
{
    // Ten rows with three visible allow a largest top of 7, which the cases use.
    grid.SetRowCount(10);
    struct Case {
        const char* what;
        bool down;
        int startRow, startTop, expectedRow;
    } cases[] = {
        {"down: the first row below the visible ones", true, 1, 1, 4},
        {"down near the end: the next row", true, 8, 7, 9},
        {"down on the last row: nothing", true, 9, 7, 9},
        {"up with rows above the view: the row above", false, 6, 5, 4},
        {"up at the top of the view: the previous row", false, 3, 1, 2},
        {"up on the first scrollable row: nothing", false, 1, 1, 1},
    };
    // The current row is set before the top, because SetRow scrolls the view. The top is asserted
    // since SetTopRow clamps.
    for (const Case& c : cases) {
        grid.SetRow(c.startRow);
        grid.SetTopRow(c.startTop);
        ASSERT_EQ(grid.TopRow(), c.startTop) << c.what;
        // Each case checks that the wheel event is always reported handled, even when the row does
        // not move. Down from rows 1 to 3 in view goes to 4, the first row below the view.
        EXPECT_TRUE(Wheel(grid, c.down)) << c.what << ": always handled";
        EXPECT_EQ(grid.Row(), c.expectedRow) << c.what;
        EXPECT_EQ(grid.Selection(), (TGridRect{1, c.expectedRow, 1, c.expectedRow})) << c.what;
    }
    // A handler that takes the turn leaves the grid alone.
    grid.SetRow(1);
    // The handler sets handled, so the grid does not move.
    grid.OnMouseWheelDown = [](QObject*, Qt::KeyboardModifiers, const QPoint&, bool& handled) { handled = true; };
    EXPECT_TRUE(Wheel(grid, true));
    EXPECT_EQ(grid.Row(), 1);
}

// ---------------------------------------------------------------------------
// Dropped files

void Drop(TkvCustomGrid& g, QPoint p, const QStringList& files)
{
    // Each path becomes a local-file URL. A drag-enter and then a drop are sent to the viewport,
    // the widget whose acceptDrops the grid switches.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& f : files) urls << QUrl::fromLocalFile(f);
    data.setUrls(urls);
    QDragEnterEvent enter(p, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(g.viewport(), &enter);
    QDropEvent e(QPointF(p), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(g.viewport(), &e);
}

TEST_F(GridCore, DroppedFiles)
{
    int events = 0;
    QStringList got;
    QPoint at;
    // The handler receives the drop position and the local paths. A path with a space comes back
    // unchanged.
    grid.OnDropFiles = [&](TkvCustomGrid*, int x, int y, const QStringList& files) {
        ++events;
        got = files;
        at = {x, y};
    };
    Drop(grid, {30, 40}, {"/data/a.sql", "/data/b c.txt"});
    // With AcceptFiles off the drop reaches no handler. Switching it on also enables drops on the
    // viewport.
    EXPECT_EQ(events, 0) << "not while AcceptFiles is off";
    grid.SetAcceptFiles(true);
    EXPECT_TRUE(grid.viewport()->acceptDrops());
    Drop(grid, {30, 40}, {"/data/a.sql", "/data/b c.txt"});
    EXPECT_EQ(events, 1);
    EXPECT_EQ(got, (QStringList{"/data/a.sql", "/data/b c.txt"}));
    EXPECT_EQ(at, QPoint(30, 40));
    // Without a handler the drop is taken and nothing happens.
    grid.OnDropFiles = nullptr;
    // With no handler, the drop causes no call, and the event count stays 1.
    Drop(grid, {30, 40}, {"/data/a.sql"});
    EXPECT_EQ(events, 1);
    grid.SetAcceptFiles(false);
    EXPECT_FALSE(grid.viewport()->acceptDrops());
}

// ---------------------------------------------------------------------------
// Editor lifecycle

TEST_F(GridCore, EditorOpensWithF2TypingAndClicks)
{
    grid.SetOptions(grid.Options() + goEditing);
    grid.cells[{1, 1}] = "one";
    grid.cells[{2, 1}] = "two";
    // F2 opens the editor on the current cell with that cell's text, the caret at the end, the
    // cell's rectangle as its geometry, and keyboard focus.
    Key(&grid, Qt::Key_F2);
    ASSERT_TRUE(grid.EditorMode());
    ASSERT_NE(grid.InplaceEditor(), nullptr);
    TkvInplaceEdit* ed = grid.InplaceEditor();
    EXPECT_TRUE(ed->isVisible());
    EXPECT_EQ(ed->text(), "one");
    EXPECT_FALSE(ed->hasSelectedText()) << "F2 leaves the caret at the end";
    EXPECT_EQ(ed->geometry(), grid.CellRect(1, 1).ToQRect());
    EXPECT_TRUE(ed->hasFocus());
    // Typing writes back at once.
    Type(ed, "!");
    EXPECT_EQ((grid.cells[{1, 1}]), "one!");
    // Leaving the cell hides the editor (no goAlwaysShowEditor).
    Key(ed, Qt::Key_Down);
    EXPECT_FALSE(ed->isVisible());
    EXPECT_FALSE(grid.EditorMode());
    EXPECT_EQ(grid.Row(), 2);
    EXPECT_TRUE(grid.hasFocus());
    // A typed character opens the editor and lands in it.
    grid.SetRow(1);
    grid.SetCol(2);
    // A printable character typed on the grid opens the editor and becomes its whole text, which
    // is written to cell (2, 1). Posted events are flushed before the checks.
    Type(&grid, "x");
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(ed->isVisible());
    EXPECT_EQ(ed->text(), "x");
    EXPECT_EQ((grid.cells[{2, 1}]), "x");
    // Enter closes it, Enter opens it again.
    Key(ed, Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_FALSE(grid.EditorMode());
    Key(&grid, Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_TRUE(grid.EditorMode());
    Key(ed, Qt::Key_Escape, Qt::NoModifier, QString(QChar(27)));
    // A click on the current cell shows the editor; on another cell moves there.
    grid.SetEditorMode(false);
    // The current column was 2, so the first click on cell (1, 1) only moves there. The second
    // click, now on the current cell, opens the editor.
    Click(grid, {80, 25});
    EXPECT_EQ(grid.Col(), 1);
    EXPECT_FALSE(grid.EditorMode());
    Click(grid, {80, 25});
    EXPECT_TRUE(grid.EditorMode());
    EXPECT_TRUE(ed->isVisible());
}

TEST_F(GridCore, OnShowEditorCanVetoTheEditor)
{
    grid.SetOptions(grid.Options() + goEditing);
    bool allow = false;
    int asked = 0;
    // The handler is asked for the current cell (1, 1). Setting canShow false keeps editor mode
    // off. It may be asked more than once, so only at least one call is checked.
    grid.OnShowEditor = [&](TkvCustomGrid*, int c, int r, bool& canShow) {
        ++asked;
        EXPECT_EQ(c, 1);
        EXPECT_EQ(r, 1);
        canShow = allow;
    };
    Key(&grid, Qt::Key_F2);
    EXPECT_GE(asked, 1);
    EXPECT_FALSE(grid.EditorMode());
    // A vetoed editor may never have been made, or it may exist hidden, so either is accepted.
    EXPECT_TRUE(grid.InplaceEditor() == nullptr || !grid.InplaceEditor()->isVisible());
    allow = true;
    Key(&grid, Qt::Key_F2);
    EXPECT_TRUE(grid.EditorMode());
    EXPECT_TRUE(grid.InplaceEditor()->isVisible());
}

TEST_F(GridCore, ReadOnlyGridShowsAReadOnlyEditorAndAsksNoLimit)
{
    grid.SetOptions(grid.Options() + goEditing);
    int limits = 0;
    grid.OnGetEditLimit = [&](TkvCustomGrid*, int& max) {
        ++limits;
        max = 3;
    };
    // A read-only grid still shows the editor, but read-only, and never asks OnGetEditLimit.
    grid.SetReadOnly(true);
    Key(&grid, Qt::Key_F2);
    ASSERT_TRUE(grid.InplaceEditor()->isVisible());
    EXPECT_TRUE(grid.InplaceEditor()->isReadOnly());
    EXPECT_EQ(limits, 0);
    grid.SetReadOnly(false);
    // Clearing ReadOnly updates the editor that is already shown.
    EXPECT_FALSE(grid.InplaceEditor()->isReadOnly()) << "follows while shown";
    grid.SetRow(2);
    Key(&grid, Qt::Key_F2);
    EXPECT_EQ(limits, 1);
    // On row 2 the limit of 3 is asked once and applied, so typing six characters keeps "abc".
    EXPECT_EQ(grid.InplaceEditor()->MaxLength(), 3);
    Type(grid.InplaceEditor(), "abcdef");
    EXPECT_EQ(grid.InplaceEditor()->text(), "abc");
    // A limit of -1 refuses modification.
    grid.OnGetEditLimit = [](TkvCustomGrid*, int& max) { max = -1; };
    grid.SetRow(3);
    Key(&grid, Qt::Key_F2);
    // A limit of -1 makes CanEditModify false, and the editor refuses typed text.
    EXPECT_FALSE(grid.CanEditModify());
    Type(grid.InplaceEditor(), "zz");
    EXPECT_EQ(grid.InplaceEditor()->text(), "");
}

TEST_F(GridCore, AlwaysShowEditorFollowsTheCurrentCell)
{
    grid.cells[{1, 2}] = "b";
    // Adding goAlwaysShowEditor with goEditing opens the editor at once, without a key.
    grid.SetOptions(grid.Options() + goEditing + goAlwaysShowEditor);
    ASSERT_TRUE(grid.EditorMode());
    TkvInplaceEdit* ed = grid.InplaceEditor();
    ASSERT_TRUE(ed->isVisible());
    // Moving down from inside the editor keeps it shown on cell (1, 2) with that cell's text.
    Key(ed, Qt::Key_Down);
    EXPECT_TRUE(ed->isVisible());
    EXPECT_EQ(ed->text(), "b");
    EXPECT_EQ(ed->geometry(), grid.CellRect(1, 2).ToQRect());
    // Scrolling moves the shown editor with its cell.
    grid.SetTopRow(2);
    EXPECT_EQ(ed->geometry(), grid.CellRect(1, 2).ToQRect());
    // Leaving the grid for another control keeps EditorMode with goAlwaysShowEditor.
    QLineEdit other;
    other.show();
    other.activateWindow();
    (void)QTest::qWaitForWindowActive(&other);
    other.setFocus();
    QCoreApplication::processEvents();
    EXPECT_TRUE(grid.EditorMode());
}

TEST_F(GridCore, LeavingTheGridEndsEditorMode)
{
    grid.SetOptions(grid.Options() + goEditing);
    int exits = 0;
    grid.OnExit = [&](QObject*) { ++exits; };
    Key(&grid, Qt::Key_F2);
    ASSERT_TRUE(grid.InplaceEditor()->hasFocus());
    // The other control is a child of the grid, so focus stays in the same window. Moving focus
    // there fires OnExit once, ends editor mode, and hides the editor.
    QLineEdit other(&grid);  // another control of the same window
    other.show();
    other.setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(grid.EditorMode());
    EXPECT_FALSE(grid.InplaceEditor()->isVisible());
}

}  // namespace
