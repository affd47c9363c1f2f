// The grid core's cell machinery: geometry of the four areas (fixed corner,
// fixed rows, fixed columns, scrollable cells), the current cell and anchor,
// scrolling by whole cells, extent arrays, sizing and moving with the mouse,
// keyboard navigation, the editor lifecycle, AutoFit, wheel and dropped files.
// Painting and title buttons are in kvgridsPaint.cpp.
#include "kvgrids.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTimerEvent>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>

namespace {

// Messages for EInvalidGridOperation, raised through InvalidOp. For example, SetFixedCols(3) on a
// three-column grid raises SFixedColTooBig, and a count of 134217726 or more raises SGridTooLarge.
const char* const SIndexOutOfRange = "Grid index out of range";
const char* const SFixedColTooBig = "Fixed column count must be less than column count";
const char* const SFixedRowTooBig = "Fixed row count must be less than row count";
const char* const STooManyDeleted = "Too many rows or columns deleted";
const char* const SGridTooLarge = "Grid too large for operation";

// Counts at or above this cannot be held by the extent arrays.
constexpr int MaxGridCount = 134217726;

// Converts the message as Latin-1 and throws. Because it never returns, code after each range
// check runs only for valid input.
[[noreturn]] void InvalidOp(const char* message)
{
    throw EInvalidGridOperation(QString::fromLatin1(message));
}

// A cell position after moving one entry from FromIndex to ToIndex.
void MoveAdjust(int& cellPos, int fromIndex, int toIndex)
{
    // Keeps a stored index on the same entry after MoveExtent shifts the array. Moving 2 to 5: a
    // position at 2 becomes 5, a position at 4 becomes 3, and 6 stays 6. Moving 5 to 2: a position
    // at 3 becomes 4.
    if (cellPos == fromIndex)
        cellPos = toIndex;
    else if (fromIndex < cellPos && cellPos <= toIndex)
        --cellPos;
    else if (toIndex <= cellPos && cellPos < fromIndex)
        ++cellPos;
}

// An empty vector means every entry has its default value, so there is nothing to shift. Otherwise
// the vector holds one entry per column or row, so both indices must be below its size; MoveColumn
// and MoveRow check this. Example: {10,20,30,40} moving 1 to 3 saves 20, shifts to {10,30,40,40},
// then stores 20 at 3, giving {10,30,40,20}.
void MoveExtent(std::vector<int>& extents, int fromIndex, int toIndex)
{
    if (extents.empty() || fromIndex == toIndex) return;
    const int value = extents[fromIndex];
    if (fromIndex < toIndex)
        std::move(extents.begin() + fromIndex + 1, extents.begin() + toIndex + 1, extents.begin() + fromIndex);
    else
        std::move_backward(extents.begin() + toIndex, extents.begin() + fromIndex, extents.begin() + fromIndex + 1);
    extents[toIndex] = value;
}

// Normalises two corners into a rectangle with Left <= Right and Top <= Bottom. For example, (5,2)
// and (3,7) give Left 3, Top 2, Right 5, Bottom 7.
TGridRect GridRect(TGridCoord a, TGridCoord b)
{
    return {std::min(a.X, b.X), std::min(a.Y, b.Y), std::max(a.X, b.X), std::max(a.Y, b.Y)};
}

// Shift+Tab arrives as Key_Backtab. It is reported as Tab so KeyDown has a single Tab case, and
// ShiftOf adds the Shift that marks it as backward.
int QtKeyOf(const QKeyEvent* e)
{
    return e->key() == Qt::Key_Backtab ? int(Qt::Key_Tab) : e->key();
}

// Keeps only Shift, Control and Alt, so keypad or meta flags do not change the modifier tests in
// KeyDown and the key hooks.
Qt::KeyboardModifiers ShiftOf(const QKeyEvent* e)
{
    Qt::KeyboardModifiers m = e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (e->key() == Qt::Key_Backtab) m |= Qt::ShiftModifier;
    return m;
}

}  // namespace

// Lets one lambda serve both axes: a horizontal axis reads column widths and a vertical axis reads
// row heights, both falling back to the grid defaults.
int TGridAxisDrawInfo::GetExtent(int index) const
{
    return Horz ? Grid->ColWidths(index) : Grid->RowHeights(index);
}

// ---------------------------------------------------------------------------
// Construction

TkvCustomGrid::TkvCustomGrid(QWidget* parent) : QAbstractScrollArea(parent)
{
    // By default the grid draws lines between cells and fixed cells and allows range selection;
    // editing, sizing and moving are off until enabled.
    options_ = {goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goRangeSelect};
    sortMarkerStyle_ = ThemesActive() ? sstRed : sstClassic;
    setFocusPolicy(Qt::StrongFocus);
    // Tracking is enabled on both the widget and the viewport so MouseMove also runs with no
    // button pressed. The default branch of MouseMove needs this to show the split cursor over a
    // sizing boundary.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    // Painting covers the whole viewport, so Qt does not clear it first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // scrollUpdating_ is non-zero while the grid sets scroll bar values itself, so the handler
    // ignores those changes and only user scrolling moves the view. DataScrollTo lets a subclass
    // take over the vertical bar; it returns false here.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        if (scrollUpdating_ != 0) return;
        if (DataScrollTo(v)) return;
        if (v != TopRow()) MoveTopLeft(LeftCol(), v);
    });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        if (scrollUpdating_ == 0 && v != LeftCol()) MoveTopLeft(v, TopRow());
    });
    // With tracking off, the value changes only when the thumb is released. UpdateScrollRange
    // switches tracking on when goThumbTracking is set.
    verticalScrollBar()->setTracking(false);
    horizontalScrollBar()->setTracking(false);
    // Order matters: Initialize places the current cell, UpdateBorder sets the frame and scroll
    // bar policies that affect the viewport size, and the scroll range is computed last.
    // layoutDone_ is still false here, so the range is not yet used to clamp the view.
    Initialize();
    UpdateBorder();
    resize(colCount_ * defaultColWidth_, rowCount_ * defaultRowHeight_);
    UpdateScrollRange();
}

TkvCustomGrid::~TkvCustomGrid()
{
    // The scroll timer is stopped first so no tick arrives for a grid being destroyed.
    StopScrollTimer();
    // The editor goes while the grid is still whole: closing a grid that is a
    // window moves the focus, and the editor's focus-out calls the grid.
    delete inplaceEdit_;
    inplaceEdit_ = nullptr;
}

// Places the view, the current cell and the anchor on the first scrollable cell. With goRowSelect
// the anchor moves to the last column so the selection spans the whole row.
void TkvCustomGrid::Initialize()
{
    topLeft_ = {fixedCols_, fixedRows_};
    current_ = topLeft_;
    anchor_ = current_;
    if (options_.Contains(goRowSelect)) anchor_.X = colCount_ - 1;
}

int TkvCustomGrid::BorderWidth() const
{
    // Returns 0 without a single border, 1 for a plain or flat border, and 2 for the sunken 3D
    // edge. The paint branch of event() draws a border of this width.
    if (borderStyle_ != gbsSingle) return 0;
    if (!ctl3D_) return 1;          // a plain one-pixel border
    return flat_ ? 1 : 2;           // the flat border, else the sunken client edge
}

void TkvCustomGrid::UpdateBorder()
{
    // flatBorderWidth_ is 1 only for a flat, 3D, single border; event() uses it to draw the
    // thinner sunken edge.
    flatBorderWidth_ = (flat_ && ctl3D_ && borderStyle_ == gbsSingle) ? 1 : 0;
    // The frame's width makes room for the border; event() paints it.
    const int b = BorderWidth();
    setFrameStyle(b > 0 ? QFrame::Box | QFrame::Plain : QFrame::NoFrame);
    setLineWidth(b);
    // Each bar appears only when the scroll style includes its direction, and even then only when
    // it is needed.
    setVerticalScrollBarPolicy(scrollBars_ == ssVertical || scrollBars_ == ssBoth ? Qt::ScrollBarAsNeeded
                                                                                  : Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(scrollBars_ == ssHorizontal || scrollBars_ == ssBoth ? Qt::ScrollBarAsNeeded
                                                                                      : Qt::ScrollBarAlwaysOff);
    update();
}

int TkvCustomGrid::VScrollBarWidth() const
{
    return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
}

int TkvCustomGrid::ClientWidth() const { return viewport()->width(); }
int TkvCustomGrid::ClientHeight() const { return viewport()->height(); }

bool TkvCustomGrid::IsActiveControl() const
{
    // Falls back to the application focus widget when the window has none. The grid counts as
    // active when the focus is on the grid, its viewport or the in-place editor. CanEditShow uses
    // this when goAlwaysShowEditor is off.
    const QWidget* fw = window()->focusWidget();
    if (!fw) fw = QApplication::focusWidget();
    return fw && (fw == this || fw == viewport() || (inplaceEdit_ && fw == inplaceEdit_));
}

// ---------------------------------------------------------------------------
// Geometry

void TkvCustomGrid::CalcFixedInfo(TGridDrawInfo& info) const
{
    // FixedBoundary is the pixel edge of the fixed cells: each fixed cell's extent plus one line
    // width. For example, one fixed column 64 wide with 1-pixel lines gives 65. Lines count only
    // when an option draws them on that axis.
    auto fixedAxis = [this](TGridAxisDrawInfo& a, bool horz, bool lines, int fixedCount, int firstCell, int count) {
        a.Grid = this;
        a.Horz = horz;
        a.EffectiveLineWidth = lines ? gridLineWidth_ : 0;
        a.FixedBoundary = 0;
        for (int i = 0; i < fixedCount; ++i) a.FixedBoundary += a.GetExtent(i) + a.EffectiveLineWidth;
        a.FixedCellCount = fixedCount;
        a.FirstGridCell = firstCell;
        a.GridCellCount = count;
    };
    // Columns are separated by vertical lines, so the horizontal axis takes its line width from
    // the vertical-line options.
    fixedAxis(info.Horz, true, options_.Contains(goFixedVertLine) || options_.Contains(goVertLine), fixedCols_,
              LeftCol(), colCount_);
    fixedAxis(info.Vert, false, options_.Contains(goFixedHorzLine) || options_.Contains(goHorzLine), fixedRows_,
              TopRow(), rowCount_);
}

void TkvCustomGrid::CalcDrawInfo(TGridDrawInfo& info) const
{
    // Uses the viewport size; CalcDrawInfoXY is for callers that measure against another width or
    // height.
    CalcDrawInfoXY(info, ClientWidth(), ClientHeight());
}

void TkvCustomGrid::CalcDrawInfoXY(TGridDrawInfo& info, int useWidth, int useHeight) const
{
    CalcFixedInfo(info);
    // Walks from the first visible scrollable cell. A cell counts as fully visible while its right
    // or bottom edge fits, even if its trailing line does not. Example: FixedBoundary 65, width
    // 200, cells of 64 plus 1: 130, then 195 <= 201, so two cells are full; 260 > 201 sets
    // GridBoundary to 200. LastFullVisibleCell starts at FirstGridCell even when that cell does
    // not fit.
    auto axis = [](TGridAxisDrawInfo& a, int useExtent) {
        a.GridExtent = useExtent;
        a.GridBoundary = a.FixedBoundary;
        a.FullVisBoundary = a.FixedBoundary;
        a.LastFullVisibleCell = a.FirstGridCell;
        for (int i = a.FirstGridCell; i < a.GridCellCount; ++i) {
            a.GridBoundary += a.GetExtent(i) + a.EffectiveLineWidth;
            if (a.GridBoundary > a.GridExtent + a.EffectiveLineWidth) {
                a.GridBoundary = a.GridExtent;
                break;
            }
            a.LastFullVisibleCell = i;
            a.FullVisBoundary = a.GridBoundary;
        }
    };
    axis(info.Horz, useWidth);
    axis(info.Vert, useHeight);
}

// Finds the cell under a pixel on one axis. Points before FixedBoundary search the fixed cells
// from pixel 0; other points search from FirstGridCell starting at FixedBoundary. The result is -1
// for negative points, for points past the last cell, and for points past the viewport extent. A
// point on a cell's trailing line belongs to that cell.
TGridCoord TkvCustomGrid::CalcCoordFromPoint(int X, int Y, const TGridDrawInfo& info) const
{
    auto calc = [](const TGridAxisDrawInfo& a, int n) {
        int start, stop, line;
        if (n < a.FixedBoundary) {
            start = 0;
            stop = a.FixedCellCount - 1;
            line = 0;
        } else {
            start = a.FirstGridCell;
            stop = a.GridCellCount - 1;
            line = a.FixedBoundary;
        }
        if (n < 0) return -1;
        for (int i = start; i <= stop; ++i) {
            line += a.GetExtent(i) + a.EffectiveLineWidth;
            if (n < line) return i;
            // Stops once the running edge passes the viewport, so cells scrolled past the end are
            // never reported.
            if (line > a.GridExtent) break;
        }
        return -1;
    };
    return {calc(info.Horz, X), calc(info.Vert, Y)};
}

TGridCoord TkvCustomGrid::MouseCoord(int X, int Y) const
{
    TGridDrawInfo info;
    CalcDrawInfo(info);
    TGridCoord r = CalcCoordFromPoint(X, Y, info);
    // Any point outside the viewport gives (-1,-1). A miss on one axis clears the other too, so
    // callers can test a single coordinate.
    if (X < 0 || Y < 0 || X >= ClientWidth() || Y >= ClientHeight()) r = {-1, -1};
    if (r.X < 0)
        r.Y = -1;
    else if (r.Y < 0)
        r.X = -1;
    return r;
}

void TkvCustomGrid::MouseToCell(int X, int Y, int& ACol, int& ARow) const
{
    const TGridCoord c = MouseCoord(X, Y);
    ACol = c.X;
    ARow = c.Y;
}

TGridCoord TkvCustomGrid::CalcMaxTopLeft(const TGridCoord& coord, const TGridDrawInfo& info) const
{
    auto maxCell = [](const TGridAxisDrawInfo& a, int start) {
        int result = start;
        int line = a.GridExtent + a.EffectiveLineWidth;
        for (int i = start; i >= a.FixedCellCount; --i) {
            const int extent = a.GetExtent(i);
            if (extent > 0) {
                line -= extent + a.EffectiveLineWidth;
                if (line < a.FixedBoundary) {
                    // When start has zero extent and the first real cell already overflows, that
                    // cell becomes the result, so the view never begins on a hidden cell.
                    if (result == start && a.GetExtent(start) <= 0) result = i;
                    break;
                }
                result = i;
            }
        }
        return result;
    };
    return {maxCell(info.Horz, coord.X), maxCell(info.Vert, coord.Y)};
}

void TkvCustomGrid::GridRectToScreenRect(const TGridRect& gridRectIn, TRect& screen, bool includeLine) const
{
    screen = {};
    TGridRect g = gridRectIn;
    // An inverted rectangle, or one that starts more than one cell past the last fully visible
    // cell, maps to an empty screen rectangle.
    if (g.Left > g.Right || g.Top > g.Bottom) return;
    TGridDrawInfo info;
    CalcDrawInfo(info);
    if (g.Left > info.Horz.LastFullVisibleCell + 1 || g.Top > info.Vert.LastFullVisibleCell + 1) return;

    // Gives the pixel edge where cell `line` begins. A zero result means either the origin or a
    // position beyond the viewport. A scrollable cell before FirstGridCell also gives 0, because
    // the loop starts at FirstGridCell.
    auto linePos = [](const TGridAxisDrawInfo& a, int line) {
        int result = 0, start;
        if (line < a.FixedCellCount)
            start = 0;
        else {
            if (line >= a.FirstGridCell) result = a.FixedBoundary;
            start = a.FirstGridCell;
        }
        for (int i = start; i < line; ++i) {
            result += a.GetExtent(i) + a.EffectiveLineWidth;
            if (result > a.GridExtent) return 0;
        }
        return result;
    };
    // Clips the range to what is on screen. A range that lies wholly in the cells scrolled off
    // gives false. The far end is limited to the partly visible cell after the last full one, and
    // steps back if that cell starts beyond the viewport. When the far end maps to 0, the width is
    // taken from the near cell alone.
    auto calcAxis = [&](const TGridAxisDrawInfo& a, int mn, int mx, int& smin, int& smax) {
        if (mn >= a.FixedCellCount && mn < a.FirstGridCell) {
            if (mx < a.FirstGridCell) return false;
            mn = a.FirstGridCell;
        }
        if (mx > a.LastFullVisibleCell) {
            mx = a.LastFullVisibleCell;
            if (mx < a.GridCellCount - 1) ++mx;
            if (linePos(a, mx) == 0) --mx;
        }
        smin = linePos(a, mn);
        smax = linePos(a, mx);
        if (smax == 0)
            smax = smin + a.GetExtent(mn);
        else
            smax += a.GetExtent(mx);
        if (smax > a.GridExtent) smax = a.GridExtent;
        // includeLine adds the trailing grid line so that repainting a cell also repaints its
        // line.
        if (includeLine) smax += a.EffectiveLineWidth;
        return true;
    };
    TRect r;
    if (!calcAxis(info.Horz, g.Left, g.Right, r.Left, r.Right)) return;
    if (!calcAxis(info.Vert, g.Top, g.Bottom, r.Top, r.Bottom)) return;
    screen = r;
}

TRect TkvCustomGrid::BoxRect(int ALeft, int ATop, int ARight, int ABottom) const
{
    TRect r;
    // Leaves out the trailing line. A box that is not on screen gives an empty rectangle.
    GridRectToScreenRect({ALeft, ATop, ARight, ABottom}, r, false);
    return r;
}

TRect TkvCustomGrid::CellRect(int ACol, int ARow) const
{
    return BoxRect(ACol, ARow, ACol, ARow);
}

int TkvCustomGrid::VisibleColCount() const
{
    TGridDrawInfo info;
    CalcDrawInfo(info);
    // LastFullVisibleCell is at least LeftCol, so the result is at least 1 even when the first
    // column does not fit.
    return info.Horz.LastFullVisibleCell - LeftCol() + 1;
}

int TkvCustomGrid::VisibleRowCount() const
{
    TGridDrawInfo info;
    CalcDrawInfo(info);
    return info.Vert.LastFullVisibleCell - TopRow() + 1;
}

// ---------------------------------------------------------------------------
// Invalidation

void TkvCustomGrid::InvalidateRect(const TGridRect& r)
{
    TRect s;
    // Includes the trailing lines so their colour follows selection changes; off-screen cells give
    // an empty rectangle and nothing is queued.
    GridRectToScreenRect(r, s, true);
    if (!s.IsEmpty()) viewport()->update(s.ToQRect());
}

void TkvCustomGrid::InvalidateCell(int ACol, int ARow)
{
    InvalidateRect({ACol, ARow, ACol, ARow});
}

void TkvCustomGrid::InvalidateRow(int ARow)
{
    InvalidateRect({0, ARow, colCount_ - 1, ARow});
}

void TkvCustomGrid::InvalidateCol(int ACol)
{
    InvalidateRect({ACol, 0, ACol, rowCount_ - 1});
}

void TkvCustomGrid::InvalidateGrid()
{
    viewport()->update();
}

void TkvCustomGrid::InvalidateEditor()
{
    // Forgets which cell the editor was loaded for. UpdateEdit then sees the current cell as a new
    // one and reloads the editor's contents.
    inplaceCol_ = -1;
    inplaceRow_ = -1;
    UpdateEdit();
}

// ---------------------------------------------------------------------------
// Counts and extents

void TkvCustomGrid::CheckCountLimit(int newCount) const
{
    // A negative count comes from deleting more rows or columns than exist; counts at MaxGridCount
    // and above are refused before any array grows.
    if (newCount < 0) InvalidOp(STooManyDeleted);
    if (newCount >= MaxGridCount) InvalidOp(SGridTooLarge);
}

void TkvCustomGrid::ResizeExtents(std::vector<int>& extents, int newCount, int defaultValue)
{
    // An empty array stands for "all default" and stays empty; otherwise new entries get the
    // default and removed entries are dropped.
    if (extents.empty()) return;
    CheckCountLimit(newCount);
    extents.resize(size_t(newCount), defaultValue);
}

void TkvCustomGrid::ChangeSize(int newColCount, int newRowCount)
{
    // Both counts are checked before anything changes, so an invalid count leaves the grid
    // untouched.
    CheckCountLimit(newColCount);
    CheckCountLimit(newRowCount);
    const int oldColCount = colCount_, oldRowCount = rowCount_;
    const int oldFixedCols = fixedCols_, oldFixedRows = fixedRows_;
    const auto oldWidths = colWidths_, oldHeights = rowHeights_, oldTabs = tabStops_;
    const TGridCoord oldCurrent = current_, oldAnchor = anchor_, oldTopLeft = topLeft_;
    // Runs after the new counts are stored. It pulls the current cell, anchor and view back inside
    // the grid and repaints. SizeChanged receives the old counts so a subclass can compare them
    // with the new ones.
    auto doChange = [&] {
        ResizeExtents(colWidths_, colCount_, defaultColWidth_);
        ResizeExtents(tabStops_, colCount_, 1);
        ResizeExtents(rowHeights_, rowCount_, defaultRowHeight_);
        TGridCoord coord = current_;
        if (Row() >= rowCount_) coord.Y = rowCount_ - 1;
        if (Col() >= colCount_) coord.X = colCount_ - 1;
        if (current_.X != coord.X || current_.Y != coord.Y) MoveCurrent(coord.X, coord.Y, true, true);
        if (anchor_.X != coord.X || anchor_.Y != coord.Y) MoveAnchor(coord);
        if (topLeft_.X >= colCount_ || topLeft_.Y >= rowCount_)
            MoveTopLeft(std::min(topLeft_.X, colCount_ - 1), std::min(topLeft_.Y, rowCount_ - 1));
        InvalidateGrid();
        UpdateScrollRange();
        SizeChanged(oldColCount, oldRowCount);
    };
    colCount_ = newColCount;
    rowCount_ = newRowCount;
    // The fixed counts shrink before doChange runs so they stay below the new counts.
    if (fixedCols_ > newColCount) fixedCols_ = newColCount - 1;
    if (fixedRows_ > newRowCount) fixedRows_ = newRowCount - 1;
    try {
        doChange();
    } catch (...) {
        // The grid is left as it was before the operation.
        colCount_ = oldColCount;
        rowCount_ = oldRowCount;
        fixedCols_ = oldFixedCols;
        fixedRows_ = oldFixedRows;
        colWidths_ = oldWidths;
        rowHeights_ = oldHeights;
        tabStops_ = oldTabs;
        current_ = oldCurrent;
        anchor_ = oldAnchor;
        topLeft_ = oldTopLeft;
        UpdateScrollRange();
        InvalidateGrid();
        throw;
    }
}

// Counts below 1 become 1. When the new count would leave no scrollable column, the fixed columns
// are reduced first: with 2 fixed columns, SetColCount(2) sets 1 fixed column and then resizes.
void TkvCustomGrid::SetColCount(int value)
{
    if (colCount_ == value) return;
    if (value < 1) value = 1;
    CheckCountLimit(value);
    if (value <= fixedCols_) SetFixedCols(value - 1);
    ChangeSize(value, rowCount_);
    // In row-select mode the anchor follows the new last column so the selection still spans whole
    // rows.
    if (options_.Contains(goRowSelect)) {
        anchor_.X = colCount_ - 1;
        InvalidateGrid();
    }
}

void TkvCustomGrid::SetRowCount(int value)
{
    if (rowCount_ == value) return;
    if (value < 1) value = 1;
    CheckCountLimit(value);
    if (value <= fixedRows_) SetFixedRows(value - 1);
    ChangeSize(colCount_, value);
}

void TkvCustomGrid::SetFixedCols(int value)
{
    // A value out of range raises an error. Initialize then puts the view, current cell and anchor
    // back on the first scrollable cell, so a change to the fixed columns loses the current
    // position.
    if (fixedCols_ == value) return;
    if (value < 0) InvalidOp(SIndexOutOfRange);
    if (value >= colCount_) InvalidOp(SFixedColTooBig);
    fixedCols_ = value;
    Initialize();
    UpdateScrollRange();
    InvalidateGrid();
}

void TkvCustomGrid::SetFixedRows(int value)
{
    // Same rules as SetFixedCols, on rows.
    if (fixedRows_ == value) return;
    if (value < 0) InvalidOp(SIndexOutOfRange);
    if (value >= rowCount_) InvalidOp(SFixedRowTooBig);
    fixedRows_ = value;
    Initialize();
    UpdateScrollRange();
    InvalidateGrid();
}

int TkvCustomGrid::ColWidths(int index) const
{
    // No explicit widths, or an index outside them, gives the default width. Reading past the
    // count never raises, which lets GetExtent probe any index.
    if (colWidths_.empty() || index < 0 || index >= int(colWidths_.size())) return defaultColWidth_;
    return colWidths_[index];
}

int TkvCustomGrid::RowHeights(int index) const
{
    if (rowHeights_.empty() || index < 0 || index >= int(rowHeights_.size())) return defaultRowHeight_;
    return rowHeights_[index];
}

bool TkvCustomGrid::TabStops(int index) const
{
    // Tab stops are stored as 1 or 0; a column without an entry is a tab stop.
    if (tabStops_.empty() || index < 0 || index >= int(tabStops_.size())) return true;
    return tabStops_[index] != 0;
}

void TkvCustomGrid::SetColWidths(int index, int value)
{
    // The first explicit width creates the array at the default width, so the other columns keep
    // their size. With AutoFit, FitColumns(index) takes the difference from the other columns.
    // ColWidthsChanged then updates the scroll range and the editor's position.
    if (index < 0 || index >= colCount_) InvalidOp(SIndexOutOfRange);
    if (colWidths_.empty()) colWidths_.assign(size_t(colCount_), defaultColWidth_);
    if (colWidths_[index] == value) return;
    colWidths_[index] = value;
    if (autoFit_) FitColumns(index);
    ColWidthsChanged();
    InvalidateGrid();
}

void TkvCustomGrid::SetRowHeights(int index, int value)
{
    // Same pattern as SetColWidths, on rows; AutoFit does not apply to heights.
    if (index < 0 || index >= rowCount_) InvalidOp(SIndexOutOfRange);
    if (rowHeights_.empty()) rowHeights_.assign(size_t(rowCount_), defaultRowHeight_);
    if (rowHeights_[index] == value) return;
    rowHeights_[index] = value;
    RowHeightsChanged();
    InvalidateGrid();
}

void TkvCustomGrid::SetTabStops(int index, bool value)
{
    if (index < 0 || index >= colCount_) InvalidOp(SIndexOutOfRange);
    // Only records the flag; the Tab key in KeyDown reads it on the next move.
    if (tabStops_.empty()) tabStops_.assign(size_t(colCount_), 1);
    tabStops_[index] = value ? 1 : 0;
}

void TkvCustomGrid::SetDefaultColWidth(int value)
{
    // Discards every explicit width, so columns that were sized by hand take the new default too.
    if (defaultColWidth_ == value) return;
    colWidths_.clear();
    defaultColWidth_ = value;
    ColWidthsChanged();
    InvalidateGrid();
}

void TkvCustomGrid::SetDefaultRowHeight(int value)
{
    if (defaultRowHeight_ == value) return;
    rowHeights_.clear();
    defaultRowHeight_ = value;
    RowHeightsChanged();
    InvalidateGrid();
}

void TkvCustomGrid::SetGridLineWidth(int value)
{
    // A negative width is stored as 0. The equality test runs before the clamp, so setting -1
    // twice still repaints.
    if (gridLineWidth_ == value) return;
    gridLineWidth_ = std::max(0, value);
    UpdateScrollRange();
    InvalidateGrid();
}

void TkvCustomGrid::ColWidthsChanged()
{
    UpdateScrollRange();
    UpdateEdit();
}

void TkvCustomGrid::RowHeightsChanged()
{
    UpdateScrollRange();
    UpdateEdit();
}

void TkvCustomGrid::SizeChanged(int, int) {}

// Shifts widths and tab stops with the column, then moves the current cell, the anchor and the
// editor's column by the same rule. Moving inplaceCol_ as well keeps it equal to Col(), so
// UpdateEdit does not reload the editor. ColWidthsChanged runs only when explicit widths existed,
// because default widths are unchanged by a move.
void TkvCustomGrid::MoveColumn(int fromIndex, int toIndex)
{
    if (fromIndex == toIndex) return;
    if (fromIndex < 0 || toIndex < 0 || fromIndex >= colCount_ || toIndex >= colCount_) InvalidOp(SIndexOutOfRange);
    const bool hadWidths = !colWidths_.empty();
    MoveExtent(colWidths_, fromIndex, toIndex);
    MoveExtent(tabStops_, fromIndex, toIndex);
    MoveAdjust(current_.X, fromIndex, toIndex);
    MoveAdjust(anchor_.X, fromIndex, toIndex);
    MoveAdjust(inplaceCol_, fromIndex, toIndex);
    InvalidateGrid();
    ColumnMoved(fromIndex, toIndex);
    if (hadWidths) ColWidthsChanged();
    UpdateEdit();
}

void TkvCustomGrid::MoveRow(int fromIndex, int toIndex)
{
    if (fromIndex == toIndex) return;
    // Same steps as MoveColumn, on rows; rows have no tab stops.
    if (fromIndex < 0 || toIndex < 0 || fromIndex >= rowCount_ || toIndex >= rowCount_) InvalidOp(SIndexOutOfRange);
    const bool hadHeights = !rowHeights_.empty();
    MoveExtent(rowHeights_, fromIndex, toIndex);
    MoveAdjust(current_.Y, fromIndex, toIndex);
    MoveAdjust(anchor_.Y, fromIndex, toIndex);
    MoveAdjust(inplaceRow_, fromIndex, toIndex);
    InvalidateGrid();
    RowMoved(fromIndex, toIndex);
    if (hadHeights) RowHeightsChanged();
    UpdateEdit();
}

void TkvCustomGrid::DeleteColumn(int ACol)
{
    // Moves the column to the end and then drops the last one, so its width and tab stop go with
    // it. Example: with 5 columns, DeleteColumn(1) moves 1 to 4 and sets the count to 4.
    MoveColumn(ACol, colCount_ - 1);
    SetColCount(colCount_ - 1);
}

void TkvCustomGrid::DeleteRow(int ARow)
{
    MoveRow(ARow, rowCount_ - 1);
    SetRowCount(rowCount_ - 1);
}

void TkvCustomGrid::ColumnMoved(int fromIndex, int toIndex)
{
    // Keep the sort column on the same data.
    if (sortColumn_ < 0) return;
    // Same arithmetic as MoveAdjust. With the sort column at 3, moving 1 to 4 makes it 2; moving 5
    // to 2 makes it 4.
    if (fromIndex == sortColumn_)
        sortColumn_ = toIndex;
    else if (fromIndex < sortColumn_ && toIndex >= sortColumn_)
        --sortColumn_;
    else if (fromIndex > sortColumn_ && toIndex <= sortColumn_)
        ++sortColumn_;
}

void TkvCustomGrid::RowMoved(int, int) {}

// ---------------------------------------------------------------------------
// Current cell, selection, view

TGridRect TkvCustomGrid::Selection() const
{
    // The selection is the rectangle spanned by the current cell and the anchor, in either order.
    return GridRect(current_, anchor_);
}

void TkvCustomGrid::SetSelection(const TGridRect& value)
{
    // Both corners must be inside the grid, fixed cells included. The anchor becomes the top-left
    // corner and the current cell the bottom-right. The view and the editor do not move; only the
    // old and new rectangles are repainted.
    auto inside = [this](int c, int r) { return c >= 0 && r >= 0 && c < colCount_ && r < rowCount_; };
    if (!inside(value.Left, value.Top) || !inside(value.Right, value.Bottom)) InvalidOp(SIndexOutOfRange);
    const TGridRect oldSel = Selection();
    anchor_ = {value.Left, value.Top};
    current_ = {value.Right, value.Bottom};
    SelectionMoved(oldSel);
}

void TkvCustomGrid::SelectionMoved(const TGridRect& oldSel)
{
    InvalidateRect(oldSel);
    InvalidateRect(Selection());
}

bool TkvCustomGrid::SelectCell(int, int)
{
    // A subclass returns false to refuse a cell, and MoveCurrent then leaves everything as it was.
    return true;
}

void TkvCustomGrid::MoveCurrent(int ACol, int ARow, bool moveAnchor, bool show)
{
    // A cell outside the grid raises an error; a refused cell returns silently.
    if (ACol < 0 || ARow < 0 || ACol >= colCount_ || ARow >= rowCount_) InvalidOp(SIndexOutOfRange);
    if (!SelectCell(ACol, ARow)) return;
    const TGridRect oldSel = Selection();
    InvalidateCell(current_.X, current_.Y);
    current_ = {ACol, ARow};
    // Unless goAlwaysShowEditor is set, moving hides the editor, which first writes its text back
    // through HideEdit.
    if (!options_.Contains(goAlwaysShowEditor)) HideEditor();
    // The anchor follows the current cell unless the move extends a range. In row-select mode the
    // current cell is pinned to the first scrollable column and the anchor to the last. Example
    // with 1 fixed and 6 columns: MoveCurrent(4,7) gives current (1,7) and anchor (5,7), a full
    // row.
    if (moveAnchor || !options_.Contains(goRangeSelect)) {
        anchor_ = current_;
        if (options_.Contains(goRowSelect)) anchor_.X = colCount_ - 1;
    }
    if (options_.Contains(goRowSelect)) current_.X = fixedCols_;
    if (show) ClampInView(current_);
    SelectionMoved(oldSel);
    InvalidateCell(current_.X, current_.Y);
}

void TkvCustomGrid::MoveAnchor(const TGridCoord& newAnchor)
{
    // A range grows only with goRangeSelect and without goEditing; otherwise the anchor move
    // becomes a move of the current cell. The view follows the anchor, the end being dragged.
    if (options_.Contains(goRangeSelect) && !options_.Contains(goEditing)) {
        const TGridRect oldSel = Selection();
        anchor_ = newAnchor;
        if (options_.Contains(goRowSelect)) anchor_.X = colCount_ - 1;
        ClampInView(newAnchor);
        SelectionMoved(oldSel);
    } else {
        MoveCurrent(newAnchor.X, newAnchor.Y, true, true);
    }
}

void TkvCustomGrid::FocusCell(int ACol, int ARow, bool moveAnchor)
{
    // The user-level move: it also updates the editor and fires Click, which MoveCurrent alone
    // does not.
    MoveCurrent(ACol, ARow, moveAnchor, true);
    UpdateEdit();
    Click();
}

void TkvCustomGrid::SetCol(int value)
{
    // Values below the fixed columns become the first scrollable column. A value past the last
    // column reaches MoveCurrent, which raises an error.
    value = std::max(value, fixedCols_);
    if (value != Col()) FocusCell(value, Row(), true);
}

void TkvCustomGrid::SetRow(int value)
{
    value = std::max(value, fixedRows_);
    if (value != Row()) FocusCell(Col(), value, true);
}

void TkvCustomGrid::ClampInView(const TGridCoord& coord)
{
    // Does nothing before the first resize, when the viewport size is not known yet.
    if (!layoutDone_) return;
    TGridDrawInfo info;
    CalcDrawInfo(info);
    // Scrolls only the axes on which coord is out of view. Moving left or up makes coord the first
    // visible cell. Moving right or down uses CalcMaxTopLeft so that coord becomes the last fully
    // visible cell.
    if (coord.X > info.Horz.LastFullVisibleCell || coord.Y > info.Vert.LastFullVisibleCell || coord.X < LeftCol() ||
        coord.Y < TopRow()) {
        const TGridCoord oldTopLeft = topLeft_;
        const TGridCoord maxTopLeft = CalcMaxTopLeft(coord, info);
        if (coord.X < LeftCol())
            topLeft_.X = std::max(coord.X, fixedCols_);
        else if (coord.X > info.Horz.LastFullVisibleCell)
            topLeft_.X = maxTopLeft.X;
        if (coord.Y < TopRow())
            topLeft_.Y = std::max(coord.Y, fixedRows_);
        else if (coord.Y > info.Vert.LastFullVisibleCell)
            topLeft_.Y = maxTopLeft.Y;
        TopLeftMoved(oldTopLeft);
    }
}

void TkvCustomGrid::MoveTopLeft(int ALeft, int ATop)
{
    // No range check; callers clamp the position first.
    if (ALeft == topLeft_.X && ATop == topLeft_.Y) return;
    const TGridCoord old = topLeft_;
    topLeft_ = {ALeft, ATop};
    TopLeftMoved(old);
}

void TkvCustomGrid::TopLeftMoved(const TGridCoord& oldTopLeft)
{
    // Scroll bar values are set under scrollUpdating_ so the valueChanged handlers do not call
    // MoveTopLeft again. The whole viewport is repainted because scrolling works by cells.
    if (oldTopLeft == topLeft_) return;
    ++scrollUpdating_;
    verticalScrollBar()->setValue(topLeft_.Y);
    horizontalScrollBar()->setValue(topLeft_.X);
    --scrollUpdating_;
    InvalidateGrid();
    TopLeftChanged();
}

void TkvCustomGrid::TopLeftChanged()
{
    // Keeps a visible editor over the current cell after the view moves.
    if (editorMode_ && inplaceEdit_) inplaceEdit_->UpdateLoc(CellRect(Col(), Row()));
}

// The view stays within the scrollable range: a scrollable cell at least,
// at most where the last cells are fully visible.
void TkvCustomGrid::SetLeftCol(int value)
{
    // Clamps to the range that UpdateScrollRange gives the horizontal bar, from the first
    // scrollable column up to the left column at which the last column is fully visible.
    TGridDrawInfo info;
    CalcDrawInfo(info);
    const int maxLeft = CalcMaxTopLeft({colCount_ - 1, rowCount_ - 1}, info).X;
    value = std::clamp(value, fixedCols_, std::max(fixedCols_, maxLeft));
    if (value != LeftCol()) MoveTopLeft(value, TopRow());
}

void TkvCustomGrid::SetTopRow(int value)
{
    TGridDrawInfo info;
    CalcDrawInfo(info);
    const int maxTop = CalcMaxTopLeft({colCount_ - 1, rowCount_ - 1}, info).Y;
    value = std::clamp(value, fixedRows_, std::max(fixedRows_, maxTop));
    if (value != TopRow()) MoveTopLeft(LeftCol(), value);
}

// Guarded against re-entry through scrollUpdating_. The ranges run from the fixed count to the
// largest useful top-left cell, and the page step is the number of visible cells. After the first
// layout, a view that is now past its range is pulled back, for example when the columns shrink.
// DataScrollRange can then replace the vertical range, page and value.
void TkvCustomGrid::UpdateScrollRange()
{
    if (scrollUpdating_ > 0) return;
    ++scrollUpdating_;
    TGridDrawInfo info;
    CalcDrawInfo(info);
    const TGridCoord maxTL = CalcMaxTopLeft({colCount_ - 1, rowCount_ - 1}, info);
    QScrollBar* v = verticalScrollBar();
    QScrollBar* h = horizontalScrollBar();
    v->setRange(fixedRows_, std::max(fixedRows_, maxTL.Y));
    v->setPageStep(std::max(1, info.Vert.LastFullVisibleCell - TopRow() + 1));
    h->setRange(fixedCols_, std::max(fixedCols_, maxTL.X));
    h->setPageStep(std::max(1, info.Horz.LastFullVisibleCell - LeftCol() + 1));
    v->setTracking(options_.Contains(goThumbTracking));
    h->setTracking(options_.Contains(goThumbTracking));
    --scrollUpdating_;
    if (layoutDone_) {
        const TGridCoord old = topLeft_;
        TGridCoord tl = topLeft_;
        tl.X = std::clamp(tl.X, fixedCols_, std::max(fixedCols_, maxTL.X));
        tl.Y = std::clamp(tl.Y, fixedRows_, std::max(fixedRows_, maxTL.Y));
        if (!(tl == old)) {
            topLeft_ = tl;
            TopLeftMoved(old);
        }
    }
    ++scrollUpdating_;
    v->setValue(TopRow());
    h->setValue(LeftCol());
    int minimum = 0, maximum = 0, page = 1, value = 0;
    if (DataScrollRange(minimum, maximum, page, value)) {
        v->setRange(minimum, std::max(minimum, maximum));
        v->setPageStep(std::max(1, page));
        v->setValue(value);
    }
    --scrollUpdating_;
}

bool TkvCustomGrid::DataScrollRange(int&, int&, int&, int&) { return false; }
bool TkvCustomGrid::DataScrollTo(int) { return false; }

// Does nothing; the view is repainted through TopLeftMoved, so the scroll area never scrolls
// pixels.
void TkvCustomGrid::scrollContentsBy(int, int)
{
    // The view scrolls by whole cells through TopRow and LeftCol.
}

// ---------------------------------------------------------------------------
// Options and simple properties

void TkvCustomGrid::SetOptions(TkvGridOptions value)
{
    if (options_ == value) return;
    // Row selection and an always-visible editor exclude each other; row selection wins.
    if (value.Contains(goRowSelect)) value.Exclude(goAlwaysShowEditor);
    options_ = value;
    // Outside editor mode the editor is shown or hidden to match goAlwaysShowEditor; ShowEditor
    // also turns editor mode on.
    if (!editorMode_) {
        if (value.Contains(goAlwaysShowEditor))
            ShowEditor();
        else
            HideEditor();
    }
    // Re-pins the current cell and the anchor to whole rows without scrolling.
    if (value.Contains(goRowSelect)) MoveCurrent(Col(), Row(), true, false);
    UpdateScrollRange();
    InvalidateGrid();
}

void TkvCustomGrid::SetScrollBars(TScrollStyle value)
{
    if (scrollBars_ == value) return;
    scrollBars_ = value;
    UpdateBorder();
    UpdateScrollRange();
}

void TkvCustomGrid::SetBorderStyle(TGridBorderStyle value)
{
    if (borderStyle_ == value) return;
    borderStyle_ = value;
    UpdateBorder();
}

void TkvCustomGrid::SetCtl3D(bool value)
{
    if (ctl3D_ == value) return;
    ctl3D_ = value;
    UpdateBorder();
    InvalidateGrid();
}

void TkvCustomGrid::SetFixedColor(TColor value)
{
    if (fixedColor_ == value) return;
    fixedColor_ = value;
    InvalidateGrid();
}

void TkvCustomGrid::SetColor(TColor value)
{
    if (color_ == value) return;
    color_ = value;
    InvalidateGrid();
}

void TkvCustomGrid::SetFontColor(TColor value)
{
    if (fontColor_ == value) return;
    fontColor_ = value;
    InvalidateGrid();
}

void TkvCustomGrid::SetDefaultDrawing(bool value)
{
    if (defaultDrawing_ == value) return;
    defaultDrawing_ = value;
    InvalidateGrid();
}

void TkvCustomGrid::SetEdgeForm(TkvBtnForm value)
{
    // The edge form affects title cells and the editor, so only the fixed rows and the editor are
    // repainted.
    if (edgeForm_ == value) return;
    edgeForm_ = value;
    for (int r = 0; r < fixedRows_; ++r) InvalidateRow(r);
    if (inplaceEdit_) inplaceEdit_->update();
}

void TkvCustomGrid::SetShadowed(bool value)
{
    if (shadowed_ == value) return;
    // Turning shadows on is ignored when ShadowedAllowed refuses; turning them off is always
    // accepted.
    if (value && !ShadowedAllowed()) return;
    shadowed_ = value;
    for (int r = 0; r < fixedRows_; ++r) InvalidateRow(r);
    if (inplaceEdit_) inplaceEdit_->update();
}

void TkvCustomGrid::SetSortMarkerStyle(TSortMarkStyle value)
{
    if (sortMarkerStyle_ == value) return;
    sortMarkerStyle_ = value;
    for (int r = 0; r < fixedRows_; ++r) InvalidateRow(r);
}

void TkvCustomGrid::SetTitleButtons(bool value)
{
    if (titleButtons_ == value) return;
    titleButtons_ = value;
    for (int r = 0; r < fixedRows_; ++r) InvalidateRow(r);
}

void TkvCustomGrid::SetCurRowSunken(bool value)
{
    if (curRowSunken_ == value) return;
    curRowSunken_ = value;
    InvalidateGrid();
}

void TkvCustomGrid::SetReadOnly(bool value)
{
    // A visible editor takes the new state at once; a hidden one receives it in GetEditLimit when
    // it is next loaded.
    if (readOnly_ == value) return;
    readOnly_ = value;
    if (inplaceEdit_ && inplaceEdit_->isVisible()) inplaceEdit_->setReadOnly(value);
}

void TkvCustomGrid::SetFlat(bool value)
{
    if (flat_ == value) return;
    // The border width changes the usable width, so AutoFit fits the columns again.
    flat_ = value;
    UpdateBorder();
    if (autoFit_) {
        FitColumns(0);
        ColWidthsChanged();
    }
    InvalidateGrid();
}

void TkvCustomGrid::SetAcceptFiles(bool value)
{
    // Both the widget and its viewport must accept drops, because drops arrive at the viewport.
    if (acceptFiles_ == value) return;
    acceptFiles_ = value;
    setAcceptDrops(value);
    viewport()->setAcceptDrops(value);
}

void TkvCustomGrid::SetAutoFit(bool value)
{
    // Fitted columns always fill the width, so turning AutoFit on removes the horizontal bar.
    // Turning it off changes nothing else.
    if (autoFit_ == value) return;
    autoFit_ = value;
    if (value) {
        if (scrollBars_ == ssHorizontal)
            SetScrollBars(ssNone);
        else if (scrollBars_ == ssBoth)
            SetScrollBars(ssVertical);
        FitColumns(0);
        ColWidthsChanged();
        InvalidateGrid();
    }
}

// ---------------------------------------------------------------------------
// Sorting hooks

void TkvCustomGrid::GetColFormat(int ACol, TSortStyle& AStyle, QString& aPrefix, QString& aSuffix)
{
    // The handler may change the style, prefix and suffix that a subclass uses to format a column
    // for sorting.
    if (OnGetColFormat) OnGetColFormat(this, ACol, AStyle, aPrefix, aSuffix);
}

void TkvCustomGrid::Sort(int) {}

// Repaints the title cells of the old sort column so its marker disappears.
void TkvCustomGrid::ClearSort()
{
    const int old = sortColumn_;
    sortColumn_ = -1;
    sortDescending_ = false;
    if (old >= 0)
        for (int r = 0; r < fixedRows_; ++r) InvalidateCell(old, r);
}

void TkvCustomGrid::Resort()
{
    // Sorts again by the current column in the current direction.
    if (sortColumn_ > -1) Sort(sortColumn_);
}

// ---------------------------------------------------------------------------
// AutoFit

void TkvCustomGrid::FitColumns(int fromCol)
{
    // Re-entry is ignored, as is an invalid column. A single column takes the whole client width.
    // Otherwise w is the widget width less the border (2 for a single border, 2 more for a raised
    // 3D edge) and less the scroll bar when all rows plus their lines exceed the client height.
    if (fitting_) return;
    if (fromCol < 0 || fromCol >= colCount_) return;
    fitting_ = true;
    if (colWidths_.empty()) colWidths_.assign(size_t(colCount_), defaultColWidth_);
    if (colCount_ == 1) {
        colWidths_[0] = ClientWidth();
        fitting_ = false;
        return;
    }
    int w = width();
    if (borderStyle_ == gbsSingle) w -= 2;
    if (ctl3D_ && !flat_) w -= 2;
    long long rowsHeight = 0;
    for (int r = 0; r < rowCount_; ++r) rowsHeight += RowHeights(r) + 1;
    if (rowsHeight > ClientHeight()) w -= VScrollBarWidth();
    // Each column also takes one pixel of line. Example: w 400 with four columns of 100 gives
    // excess 4; four columns of 80 give gap 76.
    long long s = 0;
    for (int c = 0; c < colCount_; ++c) s += colWidths_[c];
    // One pixel of grid line per column.
    long long excess = 0, gap = 0;
    if (s >= w)
        excess = s - w + colCount_;
    else
        gap = w - s - colCount_;
    // A gap smaller than the grid lines is an excess too.
    if (gap < 0) {
        excess = -gap;
        gap = 0;
    }
    if (excess > 0) {
        // Takes the excess from the columns to the right of the changed one, left to right, never
        // below MinColWidth. Example: excess 4 and a neighbour of 100 gives 96 and no excess left.
        for (int c = fromCol + 1; c < colCount_ && excess > 0; ++c) {
            const int cw = colWidths_[c];
            if (cw <= minColWidth_) continue;
            const int nw = int(std::max<long long>(minColWidth_, cw - excess));
            excess -= cw - nw;
            colWidths_[c] = nw;
        }
        // What remains comes from the changed column, which keeps MinColWidth.
        colWidths_[fromCol] = int(std::max<long long>(minColWidth_, colWidths_[fromCol] - excess));
    } else if (gap != 0) {
        // A gap goes to the right neighbour, or to the left one when the changed column is the
        // last.
        const int target = fromCol == colCount_ - 1 ? fromCol - 1 : fromCol + 1;
        colWidths_[target] += int(gap);
    }
    fitting_ = false;
}

// ---------------------------------------------------------------------------
// Editor lifecycle

TkvInplaceEdit* TkvCustomGrid::CreateEditor()
{
    // The editor is a child of the grid, and its changes reach OnEditChange through DoEditChange.
    auto* edit = new TkvInplaceEdit(this);
    edit->OnChange = [this](QObject*) { DoEditChange(); };
    return edit;
}

bool TkvCustomGrid::CanEditShow()
{
    // Shows the editor only with goEditing, without goRowSelect, in editor mode, and either with
    // goAlwaysShowEditor or while the grid has the focus. When OnShowEditor refuses, editor mode
    // ends, so later UpdateEdit calls stay quiet until ShowEditor runs again.
    bool result = options_.Contains(goEditing) && !options_.Contains(goRowSelect) && editorMode_ &&
                  (options_.Contains(goAlwaysShowEditor) || IsActiveControl());
    if (result && OnShowEditor) {
        OnShowEditor(this, Col(), Row(), result);
        if (!result) editorMode_ = false;
    }
    return result;
}

bool TkvCustomGrid::CanEditAcceptKey(QChar) { return true; }
bool TkvCustomGrid::CanGridAcceptKey(int, Qt::KeyboardModifiers) { return true; }
bool TkvCustomGrid::CanEditModify() { return canEditModify_; }
QString TkvCustomGrid::GetEditText(int, int) { return QString(); }
void TkvCustomGrid::SetEditText(int, int, const QString&) {}
QString TkvCustomGrid::GetEditMask(int, int) { return QString(); }

int TkvCustomGrid::GetEditLimit()
{
    // Besides the limit, this applies read-only mode and the font from OnGetCellParams to the
    // editor. The limit stays 0 in read-only mode or when no handler sets it.
    if (inplaceEdit_) {
        inplaceEdit_->setReadOnly(readOnly_);
        if (OnGetCellParams) {
            OnGetCellParams(this, Col(), Row(), cellParams_);
            if (cellParams_.Font) inplaceEdit_->setFont(cellParams_.Font->Font);
        }
    }
    int result = 0;
    if (!readOnly_ && OnGetEditLimit) OnGetEditLimit(this, result);
    return result;
}

TInplaceBtnStyle TkvCustomGrid::GetEditBtnStyle(int ACol, int ARow)
{
    TInplaceBtnStyle style = ibsNone;
    if (OnGetEditBtnStyle) OnGetEditBtnStyle(this, ACol, ARow, style);
    return style;
}

void TkvCustomGrid::GetPickList(int ACol, int ARow, QStringList& items)
{
    if (OnGetPicklist) OnGetPicklist(this, ACol, ARow, items);
}

void TkvCustomGrid::EditButtonClick()
{
    if (OnEditButtonClick) OnEditButtonClick(this);
}

void TkvCustomGrid::DoEditChange()
{
    if (OnEditChange) OnEditChange(this);
}

void TkvCustomGrid::UpdateEdit()
{
    // Loads the editor for the current cell: records the cell, fetches contents, notes whether a
    // length limit exists through canEditModify_, and selects the whole text.
    auto updateEditor = [this] {
        inplaceCol_ = Col();
        inplaceRow_ = Row();
        inplaceEdit_->UpdateContents();
        canEditModify_ = inplaceEdit_->MaxLength() != -1;
        inplaceEdit_->selectAll();
    };
    if (!CanEditShow()) return;
    // The editor is created when first needed. Moving to another cell first writes the old text
    // back through HideEdit and then reloads. The second CanEditShow call decides whether the
    // editor is placed over the cell.
    if (!inplaceEdit_) {
        inplaceEdit_ = CreateEditor();
        updateEditor();
    } else if (Col() != inplaceCol_ || Row() != inplaceRow_) {
        HideEdit();
        updateEditor();
    }
    if (CanEditShow()) inplaceEdit_->Move(CellRect(Col(), Row()));
}

void TkvCustomGrid::UpdateText()
{
    // Writes the editor text back to the cell it was loaded for. Nothing is written after
    // InvalidateEditor or HideEdit has cleared that cell.
    if (inplaceEdit_ && inplaceCol_ != -1 && inplaceRow_ != -1)
        SetEditText(inplaceCol_, inplaceRow_, inplaceEdit_->text());
}

void TkvCustomGrid::EditTextEdited() { UpdateText(); }

void TkvCustomGrid::HideEdit()
{
    if (!inplaceEdit_) return;
    // If writing the text back throws, the editor is still forgotten and hidden before the error
    // passes on, so a failing SetEditText cannot leave it open on a stale cell.
    try {
        UpdateText();
    } catch (...) {
        inplaceCol_ = -1;
        inplaceRow_ = -1;
        inplaceEdit_->HideEditor();
        throw;
    }
    inplaceCol_ = -1;
    inplaceRow_ = -1;
    inplaceEdit_->HideEditor();
}

void TkvCustomGrid::ShowEditor()
{
    // ShowEditor and HideEditor set the mode that CanEditShow tests and then show or hide the
    // editor.
    editorMode_ = true;
    UpdateEdit();
}

void TkvCustomGrid::HideEditor()
{
    editorMode_ = false;
    HideEdit();
}

void TkvCustomGrid::ShowEditorChar(QChar ch)
{
    // A key the editor hands back to the grid (a pick list may) is not sent
    // to the editor again.
    static bool sending = false;
    if (sending) return;
    ShowEditor();
    if (inplaceEdit_ && inplaceEdit_->isVisible()) {
        // The editor takes the focus now and the character at once, so the
        // keys typed after it reach the editor too, in order.
        if (hasFocus() || viewport()->hasFocus() || (window() && window()->focusWidget() == this))
            inplaceEdit_->setFocus(Qt::OtherFocusReason);
        const QString text(ch);
        // Builds a key press carrying the character. The key code is Backspace for character 8 and
        // otherwise the upper-case code of the character.
        const int key = ch == QChar(8) ? int(Qt::Key_Backspace) : int(ch.toUpper().unicode());
        QKeyEvent ev(QEvent::KeyPress, key, Qt::NoModifier, text);
        sending = true;
        QPointer<TkvInplaceEdit> editor(inplaceEdit_);
        try {
            QCoreApplication::sendEvent(editor, &ev);
        } catch (...) {
            sending = false;
            throw;
        }
        sending = false;
    }
}

void TkvCustomGrid::SetEditorMode(bool value)
{
    // Turning the mode on also clears the selection that UpdateEdit set, so the next typed key
    // does not replace the whole text.
    if (!value)
        HideEditor();
    else {
        ShowEditor();
        if (inplaceEdit_) inplaceEdit_->Deselect();
    }
}

// ---------------------------------------------------------------------------
// Keys

void TkvCustomGrid::KeyDown(int& key, Qt::KeyboardModifiers shift)
{
    // OnKeyDown can consume a key by setting it to 0, and CanGridAcceptKey can refuse it the same
    // way; a zero key changes nothing below.
    if (OnKeyDown) OnKeyDown(this, key, shift);
    if (key == 0) return;
    if (!CanGridAcceptKey(key, shift)) key = 0;
    const bool rowSelect = options_.Contains(goRowSelect);
    TGridCoord newCurrent = current_, newTopLeft = topLeft_;
    TGridDrawInfo info;
    CalcDrawInfo(info);
    // A page is the visible count minus one, at least 1, so paging keeps one row or column in
    // view. Example: TopRow 1 with rows up to 10 fully visible gives a page of 9.
    const int pageWidth = std::max(1, info.Horz.LastFullVisibleCell - LeftCol());
    const int pageHeight = std::max(1, info.Vert.LastFullVisibleCell - TopRow());
    bool moveAnchor = !(shift & Qt::ShiftModifier);

    // With Control, Up and Down scroll the view without moving the current cell, and Left and
    // Right move by a page. PageUp and PageDown go to the first and last visible rows, and Home
    // and End to the first scrollable cell and the last cell.
    if (shift & Qt::ControlModifier) {
        switch (key) {
        case Qt::Key_Up: --newTopLeft.Y; break;
        case Qt::Key_Down: ++newTopLeft.Y; break;
        case Qt::Key_Left:
            if (!rowSelect) {
                newCurrent.X -= pageWidth;
                newTopLeft.X -= pageWidth;
            }
            break;
        case Qt::Key_Right:
            if (!rowSelect) {
                newCurrent.X += pageWidth;
                newTopLeft.X += pageWidth;
            }
            break;
        case Qt::Key_PageUp: newCurrent.Y = TopRow(); break;
        case Qt::Key_PageDown: newCurrent.Y = info.Vert.LastFullVisibleCell; break;
        case Qt::Key_Home: newCurrent = {fixedCols_, fixedRows_}; break;
        case Qt::Key_End: newCurrent = {colCount_ - 1, rowCount_ - 1}; break;
        default: break;
        }
    } else {
        switch (key) {
        case Qt::Key_Up: --newCurrent.Y; break;
        case Qt::Key_Down: ++newCurrent.Y; break;
        case Qt::Key_Left:
        case Qt::Key_Right: {
            const int step = key == Qt::Key_Left ? -1 : 1;
            // In row-select mode Left and Right move between rows. Shift+Left and Shift+Right
            // outside editor mode size the column instead, as the comment below says.
            if (rowSelect)
                newCurrent.Y += step;
            else if ((shift & Qt::ShiftModifier) && !editorMode_) {
                // Shift+Left and Shift+Right size the current column.
                const int w = ColWidths(Col());
                // The width is kept between 2 and the client width minus 2, and the key is
                // consumed so no navigation follows.
                if (step < 0 && w > 2)
                    SetColWidths(Col(), w - 1);
                else if (step > 0 && w < ClientWidth() - 2)
                    SetColWidths(Col(), w + 1);
                key = 0;
                return;
            } else
                newCurrent.X += step;
            break;
        }
        case Qt::Key_PageDown:
            newCurrent.Y += pageHeight;
            newTopLeft.Y += pageHeight;
            break;
        case Qt::Key_PageUp:
            newCurrent.Y -= pageHeight;
            newTopLeft.Y -= pageHeight;
            break;
        case Qt::Key_Home:
            if (rowSelect)
                newCurrent.Y = fixedRows_;
            else
                newCurrent.X = fixedCols_;
            break;
        case Qt::Key_End:
            if (rowSelect)
                newCurrent.Y = rowCount_ - 1;
            else
                newCurrent.X = colCount_ - 1;
            break;
        case Qt::Key_Tab:
            // Alt+Tab is ignored. Tab always moves the anchor and wraps from the last column to
            // the next row, and from the last row to the first. The guard ends the search even
            // when no column is a tab stop; in that case it stops at the starting column of
            // another row.
            if (!(shift & Qt::AltModifier)) {
                const bool back = shift & Qt::ShiftModifier;
                moveAnchor = true;
                // Stops when a tab stop is found or the search is back where it began.
                for (int guard = 0; guard <= colCount_ * 2 + 2; ++guard) {
                    if (back) {
                        if (--newCurrent.X < fixedCols_) {
                            newCurrent.X = colCount_ - 1;
                            if (--newCurrent.Y < fixedRows_) newCurrent.Y = rowCount_ - 1;
                        }
                    } else {
                        if (++newCurrent.X >= colCount_) {
                            newCurrent.X = fixedCols_;
                            if (++newCurrent.Y >= rowCount_) newCurrent.Y = fixedRows_;
                        }
                    }
                    if (TabStops(newCurrent.X) || newCurrent.X == current_.X) break;
                }
            }
            break;
        // F2 enters editor mode and shows the editor when CanEditShow allows.
        case Qt::Key_F2: SetEditorMode(true); break;
        default: break;
        }
    }
    // The new view is clamped to the scrollable range and the new cell to the scrollable cells, so
    // PageDown near the end stops at the last row. Only real changes move the view or the cell.
    const TGridCoord maxTopLeft = CalcMaxTopLeft({colCount_ - 1, rowCount_ - 1}, info);
    newTopLeft.X = std::clamp(newTopLeft.X, fixedCols_, std::max(fixedCols_, maxTopLeft.X));
    newTopLeft.Y = std::clamp(newTopLeft.Y, fixedRows_, std::max(fixedRows_, maxTopLeft.Y));
    if (newTopLeft.X != LeftCol() || newTopLeft.Y != TopRow()) MoveTopLeft(newTopLeft.X, newTopLeft.Y);
    newCurrent.X = std::clamp(newCurrent.X, fixedCols_, colCount_ - 1);
    newCurrent.Y = std::clamp(newCurrent.Y, fixedRows_, rowCount_ - 1);
    if (newCurrent.X != Col() || newCurrent.Y != Row()) FocusCell(newCurrent.X, newCurrent.Y, moveAnchor);
}

void TkvCustomGrid::KeyUp(int& key, Qt::KeyboardModifiers shift)
{
    if (OnKeyUp) OnKeyUp(this, key, shift);
}

void TkvCustomGrid::KeyPress(QChar& key)
{
    if (OnKeyPress) OnKeyPress(this, key);
    // Unless the editor is always shown, Enter toggles editor mode; the key is then cleared so no
    // one else acts on it.
    if (!options_.Contains(goAlwaysShowEditor) && key == QChar(13)) {
        if (editorMode_)
            HideEditor();
        else
            ShowEditor();
        key = QChar(0);
    }
}

void TkvCustomGrid::CharMessage(QChar ch)
{
    // With goEditing, backspace and printable characters open the editor and go to it. Other
    // characters, such as Enter, go through KeyPress.
    if (options_.Contains(goEditing) && (ch == QChar(8) || ch.unicode() >= 32)) {
        ShowEditorChar(ch);
        return;
    }
    KeyPress(ch);
}

void TkvCustomGrid::keyPressEvent(QKeyEvent* e)
{
    int key = QtKeyOf(e);
    const QString text = e->text();
    // Alt with a letter is a mnemonic of the window (or nothing), never a
    // character typed into a cell.
    if ((e->modifiers() & (Qt::AltModifier | Qt::ControlModifier)) == Qt::AltModifier && text.size() == 1 &&
        text[0].isPrint()) {
        e->ignore();
        return;
    }
    // The key-down handling runs first, then the character is delivered. This happens even when
    // KeyDown cleared the key; only the Delete key's text is held back.
    KeyDown(key, ShiftOf(e));
    if (text.size() == 1 && key != Qt::Key_Delete) CharMessage(text.at(0));
    e->accept();
}

void TkvCustomGrid::keyReleaseEvent(QKeyEvent* e)
{
    int key = QtKeyOf(e);
    KeyUp(key, ShiftOf(e));
    e->accept();
}

bool TkvCustomGrid::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::KeyPress: {
        // Tab moves between cells with goTabs instead of leaving the grid.
        auto* k = static_cast<QKeyEvent*>(e);
        // Tab and Shift+Tab normally move the focus between widgets. With goTabs, and without row
        // selection, Control or Alt, they are handled here as cell moves before that happens.
        if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) && options_.Contains(goTabs) &&
            !options_.Contains(goRowSelect) && !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            keyPressEvent(k);
            return true;
        }
        break;
    }
    case QEvent::Paint: {
        // The border around scroll bars and client area.
        QAbstractScrollArea::event(e);
        const int b = BorderWidth();
        if (b > 0) {
            TCanvas canvas(static_cast<QWidget*>(this));
            const TRect r{0, 0, width(), height()};
            // The flat style gets a single sunken outer edge, the width-2 style a full sunken
            // edge, and the plain style a rectangle in the window frame colour.
            if (flatBorderWidth_ > 0)
                canvas.DrawEdge(r, BDR_SUNKENOUTER, BF_RECT);
            else if (b == 2)
                canvas.DrawEdge(r, EDGE_SUNKEN, BF_RECT);
            else {
                canvas.Pen.Color = clWindowFrame;
                canvas.Brush.Style = bsClear;
                canvas.Rectangle(r);
            }
        }
        return true;
    }
    default: break;
    }
    return QAbstractScrollArea::event(e);
}

// ---------------------------------------------------------------------------
// Mouse

void TkvCustomGrid::CalcSizingState(int X, int Y, TGridState& state, int& index, int& sizingPos, int& sizingOfs,
                                    const TGridDrawInfo& fixedInfo)
{
    // The grab zone is as wide as the line but at least 7 pixels, starting
    // (7 - line width) / 2 pixels before the line.
    auto calcAxisState = [&](const TGridAxisDrawInfo& a, int pos, TGridState newState) {
        // The grab zone surrounds each boundary. With a 1-pixel line the zone is 7 wide with a
        // back of 3, so a boundary at pixel 130 can be taken from 127 to 134. The boundary is the
        // cell's far edge, before its line.
        int line = a.FixedBoundary;
        int range = a.EffectiveLineWidth;
        int back = 0;
        if (range < 7) {
            range = 7;
            back = (range - a.EffectiveLineWidth) >> 1;
        }
        for (int i = a.FirstGridCell; i < a.GridCellCount; ++i) {
            line += a.GetExtent(i);
            if (line > a.GridBoundary) break;
            if (pos >= line - back && pos <= line - back + range) {
                state = newState;
                sizingPos = line;
                sizingOfs = line - pos;
                index = i;
                return;
            }
            line += a.EffectiveLineWidth;
        }
        // When the last cell is only partly visible, the viewport edge acts as its boundary, and
        // index is that partly visible cell.
        if (a.GridBoundary == a.GridExtent && pos >= a.GridExtent - back && pos <= a.GridExtent) {
            state = newState;
            sizingPos = a.GridExtent;
            sizingOfs = a.GridExtent - pos;
            index = a.LastFullVisibleCell + 1;
        }
    };
    state = gsNormal;
    index = -1;
    if (!options_.Contains(goColSizing) && !options_.Contains(goRowSizing)) return;
    const TGridAxisDrawInfo& h = fixedInfo.Horz;
    const TGridAxisDrawInfo& v = fixedInfo.Vert;
    // Columns are sized in the title rows, or anywhere with AlwaysCanResizeCols; rows are sized
    // only in the fixed columns.
    if (X > h.FixedBoundary && options_.Contains(goColSizing)) {
        // Column boundaries are taken in the title rows, or anywhere with
        // AlwaysCanResizeCols.
        if (Y >= v.FixedBoundary && !alwaysCanResizeCols_) return;
        calcAxisState(h, X, gsColSizing);
    } else if (Y > v.FixedBoundary && options_.Contains(goRowSizing)) {
        if (X >= h.FixedBoundary) return;
        calcAxisState(v, Y, gsRowSizing);
    }
    // A boundary past the last cell cannot be sized.
    if ((state == gsColSizing && index >= colCount_) || (state == gsRowSizing && index >= rowCount_)) {
        state = gsNormal;
        index = -1;
    }
}

void TkvCustomGrid::StartScrollTimer()
{
    // Only one timer runs at a time; ticks come to timerEvent.
    if (scrollTimer_ == 0) scrollTimer_ = startTimer(ScrollTimerInterval);
}

void TkvCustomGrid::StopScrollTimer()
{
    if (scrollTimer_ != 0) killTimer(scrollTimer_);
    scrollTimer_ = 0;
}

void TkvCustomGrid::DrawSizingLine(const TGridDrawInfo&)
{
    // Repaints the whole viewport; the draw info passed in is not used here.
    viewport()->update();
}

void TkvCustomGrid::DrawMove()
{
    // Flips the flag that records whether the move marker is shown, then repaints.
    moveDrawn_ = !moveDrawn_;
    viewport()->update();
}

void TkvCustomGrid::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y, bool isDouble)
{
    // The position is kept for ScrollTimerTick, which acts between mouse moves.
    hitTest_ = {X, Y};
    // Title buttons: a left press on a title only starts following it.
    if (titleButtons_ && autoSort_ && button == Qt::LeftButton && !isDouble && titleDownPos_.x() == 0 &&
        !titleTracking_) {
        TGridDrawInfo info;
        CalcDrawInfo(info);
        TGridState st;
        int idx, pos, ofs;
        CalcSizingState(X, Y, st, idx, pos, ofs, info);
        const TGridCoord hit = CalcCoordFromPoint(X, Y, info);
        if (st == gsNormal && hit.Y >= 0 && hit.Y < fixedRows_ && hit.X >= 0) {
            // The press holds the mouse for the viewport until the release.
            titleTracking_ = true;
            titleDownCol_ = hit.X;
            titleDownPos_ = {X, Y};
            TrackTitleButton(X, Y);
            return;
        }
    }
    // Any other press first writes back and hides the editor, then takes the focus unless the grid
    // or its editor already has it.
    HideEdit();
    if (focusPolicy() != Qt::NoFocus && isEnabled()) {
        if (!hasFocus() && !(inplaceEdit_ && inplaceEdit_->hasFocus())) setFocus(Qt::MouseFocusReason);
    }
    if (button == Qt::LeftButton && isDouble)
        DblClick();
    else if (button == Qt::LeftButton) {
        TGridDrawInfo info;
        CalcDrawInfo(info);
        CalcSizingState(X, Y, gridState_, sizingIndex_, sizingPos_, sizingOfs_, info);
        // A press on a boundary starts sizing and reports OnMouseDown at once; the size is applied
        // in MouseUp.
        if (gridState_ != gsNormal) {
            DrawSizingLine(info);
            if (OnMouseDown) OnMouseDown(this, button, shift, X, Y);
            return;
        }
        const TGridCoord hit = CalcCoordFromPoint(X, Y, info);
        if (hit.X >= fixedCols_ && hit.Y >= fixedRows_) {
            // With editing, a press on the current cell opens the editor and a press elsewhere
            // moves to that cell; no range is dragged. Without editing, the press starts a
            // selection drag, and the timer keeps the drag scrolling when the mouse leaves the
            // cells.
            if (options_.Contains(goEditing)) {
                if (hit.X == current_.X && hit.Y == current_.Y)
                    ShowEditor();
                else {
                    MoveCurrent(hit.X, hit.Y, true, true);
                    UpdateEdit();
                }
                Click();
            } else {
                gridState_ = gsSelecting;
                StartScrollTimer();
                if (shift & Qt::ShiftModifier)
                    MoveAnchor(hit);
                else
                    MoveCurrent(hit.X, hit.Y, true, true);
            }
        } else if (options_.Contains(goRowMoving) && hit.X >= 0 && hit.X < fixedCols_ && hit.Y >= fixedRows_) {
            // A press in the fixed columns of a scrollable row starts a row move. The source and
            // target both begin at that row, and BeginRowDrag may refuse.
            moveIndex_ = hit.Y;
            movePos_ = moveIndex_;
            if (BeginRowDrag(moveIndex_, movePos_, {X, Y})) {
                gridState_ = gsRowMoving;
                moveDrawn_ = false;
                DrawMove();
                StartScrollTimer();
            }
        } else if (options_.Contains(goColMoving) && hit.Y >= 0 && hit.Y < fixedRows_ && hit.X >= fixedCols_) {
            // Same as a row move, for a press in the title rows of a scrollable column.
            moveIndex_ = hit.X;
            movePos_ = moveIndex_;
            if (BeginColumnDrag(moveIndex_, movePos_, {X, Y})) {
                gridState_ = gsColMoving;
                moveDrawn_ = false;
                DrawMove();
                StartScrollTimer();
            }
        }
    }
    if (OnMouseDown) OnMouseDown(this, button, shift, X, Y);
}

void TkvCustomGrid::MoveAndScroll(int mouse, int cellHit, TGridDrawInfo& info, bool horz, const QPoint& mousePt)
{
    TGridAxisDrawInfo* axis = horz ? &info.Horz : &info.Vert;
    // Acts only when the target would change, and not when it already sits at an end with the
    // mouse beyond that end. A mouse over the fixed cells scrolls back one and targets the first
    // visible cell. A mouse past the fully visible cells scrolls on one when the target is the
    // last visible cell, and targets that cell. Any other miss keeps the target.
    if (cellHit != movePos_ && !(movePos_ == axis->FixedCellCount && mouse < axis->FixedBoundary) &&
        !(movePos_ == axis->GridCellCount - 1 && mouse > axis->GridBoundary)) {
        if (mouse < axis->FixedBoundary) {
            if (movePos_ > axis->FixedCellCount) {
                if (horz)
                    SetLeftCol(LeftCol() - 1);
                else
                    SetTopRow(TopRow() - 1);
                CalcDrawInfo(info);
            }
            cellHit = axis->FirstGridCell;
        } else if (mouse >= axis->FullVisBoundary) {
            if (movePos_ == axis->LastFullVisibleCell && movePos_ <= axis->GridCellCount - 1) {
                if (horz)
                    SetLeftCol(LeftCol() + 1);
                else
                    SetTopRow(TopRow() + 1);
                CalcDrawInfo(info);
            }
            cellHit = axis->LastFullVisibleCell;
        } else if (cellHit < 0)
            cellHit = movePos_;
        int dest = cellHit;
        // The Check hook may change the proposed target or refuse it; a refusal keeps the old
        // target.
        if ((gridState_ == gsColMoving && CheckColumnDrag(moveIndex_, dest, mousePt)) ||
            (gridState_ == gsRowMoving && CheckRowDrag(moveIndex_, dest, mousePt)))
            movePos_ = dest;
        viewport()->update();
    }
}

void TkvCustomGrid::MouseMove(Qt::KeyboardModifiers shift, int X, int Y)
{
    hitTest_ = {X, Y};
    if (titleTracking_) {
        TrackTitleButton(X, Y);
        // A title dragged more than 3 pixels sideways replays the press at its original point. The
        // replay runs after tracking stops but before the pending x is cleared, so MouseDown skips
        // its title branch and starts a column move instead.
        if (std::abs(X - titleDownPos_.x()) > 3 && options_.Contains(goColMoving)) {
            // A title dragged sideways becomes a column move.
            StopTitleTracking();
            MouseDown(Qt::LeftButton, shift, titleDownPos_.x(), titleDownPos_.y(), false);
            titleDownPos_.setX(0);
        }
        return;
    }
    TGridDrawInfo info;
    CalcDrawInfo(info);
    switch (gridState_) {
    case gsSelecting:
    case gsColMoving:
    case gsRowMoving: {
        const TGridCoord hit = CalcCoordFromPoint(X, Y, info);
        // A selection extends only over scrollable cells up to one past the last visible cell. Row
        // and column moves also react to positions off the cells, so they can scroll.
        if (hit.X >= fixedCols_ && hit.Y >= fixedRows_ && hit.X <= info.Horz.LastFullVisibleCell + 1 &&
            hit.Y <= info.Vert.LastFullVisibleCell + 1) {
            if (gridState_ == gsSelecting) {
                if (hit.X != anchor_.X || hit.Y != anchor_.Y) MoveAnchor(hit);
            } else if (gridState_ == gsColMoving)
                MoveAndScroll(X, hit.X, info, true, {X, Y});
            else
                MoveAndScroll(Y, hit.Y, info, false, {X, Y});
        } else if (gridState_ == gsColMoving)
            MoveAndScroll(X, hit.X, info, true, {X, Y});
        else if (gridState_ == gsRowMoving)
            MoveAndScroll(Y, hit.Y, info, false, {X, Y});
        break;
    }
    case gsRowSizing:
    case gsColSizing:
        // The grab offset from the press is kept, so the sizing line stays where the boundary was
        // grabbed.
        sizingPos_ = (gridState_ == gsRowSizing ? Y : X) + sizingOfs_;
        DrawSizingLine(info);
        break;
    default: {
        // The split cursor over a sizing boundary.
        TGridState st;
        int idx, pos, ofs;
        // With no button action under way, the cursor shows whether a boundary can be sized here.
        CalcSizingState(X, Y, st, idx, pos, ofs, info);
        viewport()->setCursor(st == gsColSizing   ? Qt::SplitHCursor
                              : st == gsRowSizing ? Qt::SplitVCursor
                                                  : Qt::ArrowCursor);
        break;
    }
    }
    if (OnMouseMove) OnMouseMove(this, shift, X, Y);
}

void TkvCustomGrid::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y)
{
    hitTest_ = {X, Y};
    if (titleTracking_) {
        const TGridCoord hit = MouseCoord(X, Y);
        // A release counts as a click only inside the viewport, on a title row and in the column
        // that was pressed. The same column reverses the direction; another column sorts
        // ascending.
        const bool click = QRect(0, 0, ClientWidth(), ClientHeight()).contains(X, Y) && hit.Y >= 0 &&
                           hit.Y < fixedRows_ && hit.X == titleDownCol_;
        StopTitleTracking();
        titleDownPos_.setX(0);
        if (click) {
            const int oldSortColumn = sortColumn_;
            sortDescending_ = titleDownCol_ == oldSortColumn ? !sortDescending_ : false;
            Sort(titleDownCol_);
            // Repaints the old sort column's cell in the release row and all title cells of the
            // new column, so the markers move.
            if (oldSortColumn > -1) InvalidateCell(oldSortColumn, hit.Y);
            for (int r = 0; r < fixedRows_; ++r) InvalidateCell(titleDownCol_, r);
        }
        if (OnMouseUp) OnMouseUp(this, button, shift, X, Y);
        gridState_ = gsNormal;
        return;
    }
    auto resizeLine = [this](const TGridAxisDrawInfo& a) {
        int result = a.FixedBoundary;
        for (int i = a.FirstGridCell; i < sizingIndex_; ++i) result += a.GetExtent(i) + a.EffectiveLineWidth;
        return sizingPos_ - result;
    };
    // Every release returns the grid to gsNormal, even when a handler throws.
    try {
        switch (gridState_) {
        case gsSelecting:
            // A last MouseMove extends the selection to the release point before the editor
            // updates and Click fires.
            MouseMove(shift, X, Y);
            StopScrollTimer();
            UpdateEdit();
            Click();
            break;
        case gsColSizing:
        case gsRowSizing: {
            TGridDrawInfo info;
            CalcDrawInfo(info);
            DrawSizingLine(info);
            if (gridState_ == gsColSizing) {
                int newSize = resizeLine(info.Horz);
                // Sizes of 1 or less are ignored; a column keeps at least MinColWidth.
                if (newSize > 1) SetColWidths(sizingIndex_, std::max(newSize, minColWidth_));
            } else {
                const int newSize = resizeLine(info.Vert);
                if (newSize > 1) SetRowHeights(sizingIndex_, newSize);
            }
            break;
        }
        case gsColMoving: {
            DrawMove();
            StopScrollTimer();
            QPoint pt(X, Y);
            // EndColumnDrag may refuse or change the target; dropping on the source column moves
            // nothing.
            if (EndColumnDrag(moveIndex_, movePos_, pt) && moveIndex_ != movePos_) MoveColumn(moveIndex_, movePos_);
            UpdateEdit();
            break;
        }
        case gsRowMoving: {
            DrawMove();
            StopScrollTimer();
            QPoint pt(X, Y);
            if (EndRowDrag(moveIndex_, movePos_, pt) && moveIndex_ != movePos_) MoveRow(moveIndex_, movePos_);
            UpdateEdit();
            break;
        }
        default: UpdateEdit(); break;
        }
        if (OnMouseUp) OnMouseUp(this, button, shift, X, Y);
    } catch (...) {
        gridState_ = gsNormal;
        moveDrawn_ = false;
        throw;
    }
    gridState_ = gsNormal;
    moveDrawn_ = false;
}

// By default every drag is allowed and its target kept.
bool TkvCustomGrid::BeginColumnDrag(int&, int&, const QPoint&) { return true; }
bool TkvCustomGrid::CheckColumnDrag(int&, int&, const QPoint&) { return true; }
bool TkvCustomGrid::EndColumnDrag(int&, int&, const QPoint&) { return true; }
bool TkvCustomGrid::BeginRowDrag(int&, int&, const QPoint&) { return true; }
bool TkvCustomGrid::CheckRowDrag(int&, int&, const QPoint&) { return true; }
bool TkvCustomGrid::EndRowDrag(int&, int&, const QPoint&) { return true; }

void TkvCustomGrid::Click()
{
    if (OnClick) OnClick(this);
}

void TkvCustomGrid::DblClick()
{
    if (OnDblClick) OnDblClick(this);
}

void TkvCustomGrid::TimedScroll(bool left, bool right, bool up, bool down)
{
    // Moves the anchor one cell toward each requested side, within the scrollable cells.
    // MoveAnchor brings it into view, so the view scrolls one cell per tick.
    TGridCoord newAnchor = anchor_;
    if (left && anchor_.X > fixedCols_) --newAnchor.X;
    if (right && anchor_.X < colCount_ - 1) ++newAnchor.X;
    if (up && anchor_.Y > fixedRows_) --newAnchor.Y;
    if (down && anchor_.Y < rowCount_ - 1) ++newAnchor.Y;
    if (!(newAnchor == anchor_)) MoveAnchor(newAnchor);
}

void TkvCustomGrid::ScrollTimerTick()
{
    if (gridState_ != gsSelecting && gridState_ != gsRowMoving && gridState_ != gsColMoving) return;
    // Uses the last mouse position, because the mouse may stay still while the view scrolls under
    // it.
    const QPoint p = hitTest_;
    TGridDrawInfo info;
    CalcDrawInfo(info);
    const TGridCoord hit = CalcCoordFromPoint(p.x(), p.y(), info);
    switch (gridState_) {
    case gsColMoving: MoveAndScroll(p.x(), hit.X, info, true, p); break;
    case gsRowMoving: MoveAndScroll(p.y(), hit.Y, info, false, p); break;
    default: {
        // Scrolls in the directions in which the mouse lies over the fixed cells or past the fully
        // visible cells; left excludes right and up excludes down.
        const bool left = p.x() < info.Horz.FixedBoundary;
        const bool right = !left && p.x() > info.Horz.FullVisBoundary;
        const bool up = p.y() < info.Vert.FixedBoundary;
        const bool down = !up && p.y() > info.Vert.FullVisBoundary;
        if (left || right || up || down) TimedScroll(left, right, up, down);
        break;
    }
    }
}

void TkvCustomGrid::timerEvent(QTimerEvent* e)
{
    // Only the scroll timer is handled here; other timers go to the scroll area.
    if (e->timerId() == scrollTimer_ && scrollTimer_ != 0)
        ScrollTimerTick();
    else
        QAbstractScrollArea::timerEvent(e);
}

void TkvCustomGrid::mousePressEvent(QMouseEvent* e)
{
    // Left presses pass their time to the editor; a zero timestamp is passed as 1, so the editor
    // always gets a non-zero time.
    if (e->button() == Qt::LeftButton && inplaceEdit_) inplaceEdit_->SetClickTime(e->timestamp() ? e->timestamp() : 1);
    const QPoint p = e->position().toPoint();
    MouseDown(e->button(), e->modifiers(), p.x(), p.y(), false);
    e->accept();
}

void TkvCustomGrid::mouseDoubleClickEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    MouseDown(e->button(), e->modifiers(), p.x(), p.y(), true);
    e->accept();
}

void TkvCustomGrid::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    MouseMove(e->modifiers(), p.x(), p.y());
    e->accept();
}

void TkvCustomGrid::mouseReleaseEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    MouseUp(e->button(), e->modifiers(), p.x(), p.y());
    e->accept();
}

// ---------------------------------------------------------------------------
// Wheel

bool TkvCustomGrid::DoMouseWheelDown(Qt::KeyboardModifiers shift, const QPoint& mousePos)
{
    bool handled = false;
    if (OnMouseWheelDown) OnMouseWheelDown(this, shift, mousePos, handled);
    if (handled) return true;
    // Moves the current cell to the first row below the view, and FocusCell then scrolls it in.
    // Example: TopRow 1, 10 visible rows, Row 3: the current row becomes 11 and TopRow 2. Without
    // rows below the view it steps down one. A handled wheel is never passed on.
    if (Row() < rowCount_ - 1) {
        const int n = TopRow() + VisibleRowCount();
        SetRow(n < rowCount_ ? n : Row() + 1);
    }
    return true;
}

bool TkvCustomGrid::DoMouseWheelUp(Qt::KeyboardModifiers shift, const QPoint& mousePos)
{
    bool handled = false;
    if (OnMouseWheelUp) OnMouseWheelUp(this, shift, mousePos, handled);
    if (handled) return true;
    // When scrolled down, the current cell goes to the row above the view, which scrolls back one
    // row; at the top it steps up one.
    if (Row() > fixedRows_) SetRow(TopRow() > fixedRows_ ? TopRow() - 1 : Row() - 1);
    return true;
}

void TkvCustomGrid::wheelEvent(QWheelEvent* e)
{
    // Only vertical wheel motion is used; a negative delta turns toward later rows.
    const int dy = e->angleDelta().y();
    if (dy == 0) {
        e->ignore();
        return;
    }
    const QPoint pos = e->position().toPoint();
    const bool handled = dy < 0 ? DoMouseWheelDown(e->modifiers(), pos) : DoMouseWheelUp(e->modifiers(), pos);
    e->setAccepted(handled);
}

// ---------------------------------------------------------------------------
// Focus, size, enabled state, dropped files

void TkvCustomGrid::focusInEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusInEvent(e);
    // OnEnter is skipped when the focus returns only because the window was activated. The
    // selection is repainted in its focused look, and the editor may appear now that the grid is
    // active.
    if (OnEnter && e->reason() != Qt::ActiveWindowFocusReason) OnEnter(this);
    InvalidateRect(Selection());
    UpdateEdit();
}

void TkvCustomGrid::ExitIfFocusLeft()
{
    // Exits only when the focus went to another widget. The editor and the editor's pick list
    // window do not count, and a null focus does not count.
    QWidget* now = QApplication::focusWidget();
    const bool inside = now && (now == this || now == viewport() || (inplaceEdit_ && now == inplaceEdit_));
    const bool toList = inplaceEdit_ && inplaceEdit_->PickList() && QApplication::activeWindow() == inplaceEdit_->PickList();
    if (!inside && !toList && now) DoExit();
}

void TkvCustomGrid::focusOutEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusOutEvent(e);
    InvalidateRect(Selection());
    QWidget* now = QApplication::focusWidget();
    // The editor is hidden unless the focus moved into it or the focus loss came from a window
    // switch or a popup.
    if (inplaceEdit_ && now != inplaceEdit_ && e->reason() != Qt::ActiveWindowFocusReason &&
        e->reason() != Qt::PopupFocusReason)
        inplaceEdit_->HideEditor();
    if (e->reason() != Qt::ActiveWindowFocusReason && e->reason() != Qt::PopupFocusReason) ExitIfFocusLeft();
}

void TkvCustomGrid::DoExit()
{
    if (OnExit) OnExit(this);
    // Leaving the grid ends editor mode unless the editor is always shown.
    if (!options_.Contains(goAlwaysShowEditor)) HideEditor();
}

void TkvCustomGrid::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    // From the first resize on, the viewport size is known, so ClampInView and UpdateScrollRange
    // start moving the view.
    layoutDone_ = true;
    if (autoFit_) {
        FitColumns(0);
        ColWidthsChanged();
    }
    UpdateScrollRange();
    InvalidateGrid();
}

void TkvCustomGrid::changeEvent(QEvent* e)
{
    QAbstractScrollArea::changeEvent(e);
    // Enable changes repaint the grid, and a font change is passed on to the editor.
    if (e->type() == QEvent::EnabledChange) InvalidateGrid();
    if (e->type() == QEvent::FontChange && inplaceEdit_) inplaceEdit_->setFont(font());
}

void TkvCustomGrid::dragEnterEvent(QDragEnterEvent* e)
{
    // Only drags that carry URLs are accepted, and only with AcceptFiles.
    if (acceptFiles_ && e->mimeData()->hasUrls())
        e->acceptProposedAction();
    else
        e->ignore();
}

void TkvCustomGrid::dragMoveEvent(QDragMoveEvent* e)
{
    if (acceptFiles_ && e->mimeData()->hasUrls())
        e->acceptProposedAction();
    else
        e->ignore();
}

void TkvCustomGrid::dropEvent(QDropEvent* e)
{
    // Only local files reach OnDropFiles, together with the drop point; if none are local the
    // handler is not called.
    if (acceptFiles_ && OnDropFiles && e->mimeData()->hasUrls()) {
        QStringList files;
        for (const QUrl& url : e->mimeData()->urls())
            if (url.isLocalFile()) files << url.toLocalFile();
        const QPoint p = e->position().toPoint();
        if (!files.isEmpty()) OnDropFiles(this, p.x(), p.y(), files);
    }
    e->acceptProposedAction();
}

bool TkvCustomGrid::viewportEvent(QEvent* e)
{
    // Viewport events go straight to the scroll area.
    return QAbstractScrollArea::viewportEvent(e);
}

// ---------------------------------------------------------------------------
// The draw grid

TkvGrid::TkvGrid(QWidget* parent) : TkvCustomGrid(parent) {}

void TkvGrid::DeleteRow(int ARow)
{
    // Same steps as the base DeleteRow: move the row to the end, then drop the last row.
    MoveRow(ARow, RowCount() - 1);
    SetRowCount(RowCount() - 1);
}

bool TkvGrid::SelectCell(int ACol, int ARow)
{
    bool result = true;
    // OnSelectCell can refuse a cell by clearing the flag; MoveCurrent then leaves the current
    // cell where it was.
    if (OnSelectCell) OnSelectCell(this, ACol, ARow, result);
    return result;
}

QString TkvGrid::GetEditText(int ACol, int ARow)
{
    QString value;
    // Each edit hook gives an empty text or mask unless a handler fills it in.
    if (OnGetEditText) OnGetEditText(this, ACol, ARow, value);
    return value;
}

QString TkvGrid::GetEditMask(int ACol, int ARow)
{
    QString value;
    if (OnGetEditMask) OnGetEditMask(this, ACol, ARow, value);
    return value;
}

void TkvGrid::SetEditText(int ACol, int ARow, const QString& value)
{
    if (OnSetEditText) OnSetEditText(this, ACol, ARow, value);
}

void TkvGrid::ColumnMoved(int fromIndex, int toIndex)
{
    // The base runs first, so the sort column already follows the move when OnColumnMoved runs.
    TkvCustomGrid::ColumnMoved(fromIndex, toIndex);
    if (OnColumnMoved) OnColumnMoved(this, fromIndex, toIndex);
}

void TkvGrid::RowMoved(int fromIndex, int toIndex)
{
    if (OnRowMoved) OnRowMoved(this, fromIndex, toIndex);
}

void TkvGrid::TopLeftChanged()
{
    // The base moves the editor first, so OnTopLeftChanged sees it already over its cell.
    TkvCustomGrid::TopLeftChanged();
    if (OnTopLeftChanged) OnTopLeftChanged(this);
}
