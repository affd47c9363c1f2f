// Painting of the grid family: grid lines in four areas, then the cells of
// the four areas (background, title button face, the owner's DrawCell, fixed
// frame, sort marker, focus rectangle), the free area and the sunken current
// row; the title buttons that sort by column; the cell-parameter hook; and
// the draw grid's cell drawing.
#include "kvgrids.h"

#include <QPaintEvent>

#include <algorithm>

namespace {

// The sort marker bitmaps, 10 by 9: '.' transparent, 'D' dark grey, 'W' white.
const char* const SortMarkerUp[9] = {"..........", "....DW....", "...D..W...", "...D..W...", "..D....W..",
                                     "..D....W..", ".D......W.", ".WWWWWWWW.", ".........."};
const char* const SortMarkerDown[9] = {"..........", ".DDDDDDDW.", ".D......W.", "..D....W..", "..D....W..",
                                       "...D..W...", "...D..W...", "....DW....", ".........."};

// Classic and any other style not listed map to black.
TColor SortMarkerColor(TSortMarkStyle style)
{
    switch (style) {
    case sstRed: return RGBColor(255, 0, 0);
    case sstGreen: return RGBColor(0, 128, 0);
    case sstBlue: return RGBColor(0, 0, 255);
    case sstWhite: return RGBColor(255, 255, 255);
    default: return clBlack;
    }
}

// All four bounds are inclusive.
bool InGridRect(int col, int row, const TGridRect& r)
{
    return col >= r.Left && col <= r.Right && row >= r.Top && row <= r.Bottom;
}

}  // namespace

// Only the names SMUP and SMDOWN, ignoring case, give an image; any other name gives a null image.
// '.' pixels get the key colour that DrawSortMarker passes as clFuchsia, so they are drawn
// transparent.
QImage SortMarkerBitmap(const QString& name)
{
    const char* const* rows = nullptr;
    if (name.compare("SMUP", Qt::CaseInsensitive) == 0)
        rows = SortMarkerUp;
    else if (name.compare("SMDOWN", Qt::CaseInsensitive) == 0)
        rows = SortMarkerDown;
    if (!rows) return QImage();
    QImage image(10, 9, QImage::Format_RGB32);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 10; ++x) {
            const char c = rows[y][x];
            image.setPixel(x, y, c == 'D' ? qRgb(128, 128, 128) : c == 'W' ? qRgb(255, 255, 255) : qRgb(255, 0, 255));
        }
    return image;
}

void TkvCustomGrid::paintEvent(QPaintEvent* e)
{
    TCanvas canvas(viewport());
    // canvas_ is valid only while Paint runs and is reset even if Paint throws.
    canvas_ = &canvas;
    // DrawCells skips cells that do not meet this region.
    paintRegion_ = e->region();
    try {
        Paint();
    } catch (...) {
        canvas_ = nullptr;
        throw;
    }
    canvas_ = nullptr;
}

void TkvCustomGrid::DrawLines(const TGridDrawInfo& info, bool doHorz, bool doVert, int col, int row,
                              const int bounds[4], TColor onColor, TColor offColor)
{
    // An area with zero width or zero height gets no lines.
    if (bounds[0] == bounds[2] || bounds[1] == bounds[3]) return;
    TCanvas& c = *canvas_;
    // One axis: lines after each visible cell from `cell` on, as strokes of
    // GridLineWidth pixels centred on the line position.
    auto axisLines = [&](const TGridAxisDrawInfo& a, int cell, int major, bool useOnColor) {
        if (a.EffectiveLineWidth == 0) return;
        const QColor color = ToQColor(useOnColor ? onColor : offColor);
        const int w = gridLineWidth_;
        // Bounds are {left, top, right, bottom}; major 0 draws vertical lines along x. The first
        // line lies after the starting cell: left 0, line width 1 and a 64-pixel cell give 64, and
        // a 3-pixel stroke then covers 63..65.
        int line = bounds[major] + (a.EffectiveLineWidth >> 1) + a.GetExtent(cell);
        const int startMinor = bounds[major ^ 1];
        const int stopMinor = bounds[2 + (major ^ 1)];
        // The end is extended by one line width so that the line after a cell ending at the area's
        // edge is still drawn.
        const int stopMajor = bounds[2 + major] + a.EffectiveLineWidth;
        for (;;) {
            const int from = line - (w >> 1);
            if (major == 0)
                c.Painter().fillRect(QRect(from, startMinor, w, stopMinor - startMinor), color);
            else
                c.Painter().fillRect(QRect(startMinor, from, stopMinor - startMinor, w), color);
            int lineIncr;
            // Cells whose extent plus line width is not positive add no line, and the loop moves
            // past them.
            do {
                ++cell;
                lineIncr = a.GetExtent(cell) + a.EffectiveLineWidth;
            } while (lineIncr <= 0 && cell <= a.LastFullVisibleCell);
            line += lineIncr;
            // Drawing stops past the area's end or after the last fully visible cell.
            if (line > stopMajor || cell > a.LastFullVisibleCell) break;
        }
    };
    // The lines drawn second cover the crossings. Horizontal lines go last when doHorz is set and
    // first otherwise.
    if (!doHorz) {
        axisLines(info.Vert, row, 1, doHorz);
        axisLines(info.Horz, col, 0, doVert);
    } else {
        axisLines(info.Horz, col, 0, doVert);
        axisLines(info.Vert, row, 1, doHorz);
    }
}

void TkvCustomGrid::DrawCells(const TGridDrawInfo& info, int ACol, int ARow, int startX, int startY, int stopX,
                              int stopY, TColor areaColor, TkvGridDrawState includeState, const TGridRect& sel,
                              unsigned frame1, unsigned frame2)
{
    TCanvas& c = *canvas_;
    const bool focused = IsActiveControl();
    const bool themes = ThemesActive();
    int curRow = ARow;
    TRect where;
    where.Top = startY;
    // Rows advance until the area's bottom or the row count, and columns until its right edge or
    // the column count; each step adds the cell's size plus the effective line width.
    while (where.Top < stopY && curRow < rowCount_) {
        int curCol = ACol;
        where.Left = startX;
        where.Bottom = where.Top + RowHeights(curRow);
        while (where.Left < stopX && curCol < colCount_) {
            where.Right = where.Left + ColWidths(curCol);
            // Zero-width cells and cells outside the paint region are skipped, but positions still
            // advance past them.
            if (where.Right > where.Left && paintRegion_.intersects(where.ToQRect())) {
                TkvGridDrawState state = includeState;
                if (focused && curRow == Row() && curCol == Col()) state.Include(gdFocused);
                if (InGridRect(curCol, curRow, sel)) state.Include(gdSelected);
                // The focused cell is left to the editor when editing is on and the editor is
                // shown.
                const bool editorCovers =
                    state.Contains(gdFocused) && options_.Contains(goEditing) && editorMode_;
                if (!editorCovers) {
                    const bool fixedCell = state.Contains(gdFixed);
                    const bool titleRow = curRow < fixedRows_;
                    const bool pressed = titlePressed_ && curCol == titleDownCol_ && titleRow;
                    // The frame rectangle: the cell widened by the line it owns.
                    TRect frameRect = where;
                    // Without BF_RIGHT in frame1 the rectangle takes in the line to its right;
                    // otherwise, without BF_BOTTOM, it takes in the line below.
                    if (!(frame1 & BF_RIGHT))
                        frameRect.Right += info.Horz.EffectiveLineWidth;
                    else if (!(frame1 & BF_BOTTOM))
                        frameRect.Bottom += info.Vert.EffectiveLineWidth;
                    // 1. Background.
                    if (defaultDrawing_) {
                        c.Font.Font = font();
                        c.Font.Color = fontColor_;
                        c.Brush.Style = bsSolid;
                        // Selected cells are highlighted unless they are focused, which still
                        // highlights with goDrawFocusSelected or goRowSelect; a disabled grid
                        // highlights nothing.
                        if (isEnabled() && state.Contains(gdSelected) &&
                            (!state.Contains(gdFocused) || options_.Contains(goDrawFocusSelected) ||
                             options_.Contains(goRowSelect))) {
                            c.Brush.Color = clHighlight;
                            c.Font.Color = clHighlightText;
                        } else
                            c.Brush.Color = areaColor;
                        c.FillRect(where);
                    }
                    // 2. Title button face.
                    const bool face = defaultDrawing_ && fixedCell && ctl3D_ && (frame1 | frame2) != 0 &&
                                      titleButtons_ && titleRow && (shadowed_ || edgeForm_ != efRect);
                    if (face) {
                        TRect r = frameRect;
                        // The face grows over the grid lines: under a theme by 1 pixel plus 1 for
                        // each line option, and otherwise by 1 pixel at the right or bottom for
                        // each line option.
                        if (themes)
                            r = r.Inflate(1 + (options_.Contains(goVertLine) ? 1 : 0),
                                          1 + (options_.Contains(goHorzLine) ? 1 : 0));
                        else {
                            if (options_.Contains(goHorzLine)) ++r.Bottom;
                            if (options_.Contains(goVertLine)) ++r.Right;
                        }
                        // A disabled grid under a theme shows disabled titles, pressed or not.
                        const int faceState = themes && !isEnabled() ? bfsDisabled : pressed ? bfsDown : bfsUp;
                        c.Painter().save();
                        // The enlarged face is clipped to the cell plus 2 pixels, within the
                        // viewport.
                        c.Painter().setClipRect(where.Inflate(2, 2).ToQRect().intersected(viewport()->rect()));
                        DrawButtonFace(c, viewport(), nullptr, QString(), r, fixedColor_, fixedColor_, fontColor_, 1,
                                       faceState, edgeForm_, 0, false, false, false, shadowed_, false, false, false,
                                       false, false, false);
                        c.Painter().restore();
                        // The font is set again because DrawButtonFace may have changed it before
                        // DrawCell runs.
                        c.Font.Font = font();
                        c.Font.Color = fontColor_;
                    }
                    // 3. The cell's content.
                    DrawCell(curCol, curRow, where, state);
                    // 4. Fixed-cell frame.
                    if (defaultDrawing_ && fixedCell && ctl3D_ && (frame1 | frame2) != 0 && !face) {
                        TRect r = frameRect;
                        // Non-flat cells get a raised or sunken inner edge; a flat pressed cell
                        // gets a sunken edge one pixel larger; a flat unpressed cell gets a raised
                        // outer right and bottom shifted by one, with an etched left and top.
                        if (!flat_) {
                            const unsigned edge = pressed ? BDR_SUNKENINNER : BDR_RAISEDINNER;
                            c.DrawEdge(r, edge, frame1);
                            c.DrawEdge(r, edge, frame2);
                        } else if (pressed) {
                            ++r.Right;
                            ++r.Bottom;
                            c.DrawEdge(r, BDR_SUNKENINNER, frame1);
                            c.DrawEdge(r, BDR_SUNKENINNER, frame2);
                        } else {
                            r = r.Offset(1, 1);
                            c.DrawEdge(r, BDR_RAISEDOUTER, BF_RIGHT);
                            c.DrawEdge(r, BDR_RAISEDOUTER, BF_BOTTOM);
                            r = r.Offset(-1, -1).Inflate(1, 0);
                            c.DrawEdge(r, EDGE_ETCHED, BF_LEFT);
                            r = r.Inflate(-1, 1);
                            c.DrawEdge(r, EDGE_ETCHED, BF_TOP);
                        }
                    }
                    // 5. Sort marker, 2 pixels below the top of the client area.
                    if (isEnabled() && defaultDrawing_ && titleRow && curCol == sortColumn_)
                        DrawSortMarker(frameRect.Right - 12, 2);
                    // 6. Focus rectangle.
                    if (defaultDrawing_ && state.Contains(gdFocused) &&
                        !(options_.Contains(goEditing) && options_.Contains(goAlwaysShowEditor)) &&
                        !options_.Contains(goRowSelect))
                        c.DrawFocusRect(where);
                }
            }
            where.Left = where.Right + info.Horz.EffectiveLineWidth;
            ++curCol;
        }
        where.Top = where.Bottom + info.Vert.EffectiveLineWidth;
        ++curRow;
    }
}

void TkvCustomGrid::Paint()
{
    TCanvas& c = *canvas_;
    TGridDrawInfo info;
    CalcDrawInfo(info);
    const TGridAxisDrawInfo& h = info.Horz;
    const TGridAxisDrawInfo& v = info.Vert;

    // Grid lines of the four areas.
    if (h.EffectiveLineWidth > 0 || v.EffectiveLineWidth > 0) {
        // Lines between scrollable cells are grey on a silver background and silver on any other.
        const TColor lineColor = ColorToRGB(color_) == clSilver ? clGray : clSilver;
        const bool fh = options_.Contains(goFixedHorzLine), fv = options_.Contains(goFixedVertLine);
        // The four areas are the fixed corner, the fixed title band, the fixed column band and the
        // scrollable cells; fixed areas draw enabled lines in black.
        const int b1[4] = {0, 0, h.FixedBoundary, v.FixedBoundary};
        const int b2[4] = {h.FixedBoundary, 0, h.GridBoundary, v.FixedBoundary};
        const int b3[4] = {0, v.FixedBoundary, h.FixedBoundary, v.GridBoundary};
        const int b4[4] = {h.FixedBoundary, v.FixedBoundary, h.GridBoundary, v.GridBoundary};
        DrawLines(info, fh, fv, 0, 0, b1, clBlack, fixedColor_);
        DrawLines(info, fh, fv, LeftCol(), 0, b2, clBlack, fixedColor_);
        DrawLines(info, fh, fv, 0, TopRow(), b3, clBlack, fixedColor_);
        DrawLines(info, options_.Contains(goHorzLine), options_.Contains(goVertLine), LeftCol(), TopRow(), b4,
                  lineColor, color_);
    }

    // Frame flags of the fixed cells.
    unsigned frame1 = 0, frame2 = 0;
    // frame1 carries the right and bottom edges and frame2 the left and top, each present only
    // when the matching fixed-line option is on.
    if (options_.Contains(goFixedVertLine)) {
        frame1 = BF_RIGHT;
        frame2 = BF_LEFT;
    }
    if (options_.Contains(goFixedHorzLine)) {
        frame1 |= BF_BOTTOM;
        frame2 |= BF_TOP;
    }
    const TGridRect sel = Selection();
    const TkvGridDrawState fixedState{gdFixed};
    // The scrollable bands start at LeftCol and TopRow, and only the last area uses the grid's
    // colour and no gdFixed state.
    DrawCells(info, 0, 0, 0, 0, h.FixedBoundary, v.FixedBoundary, fixedColor_, fixedState, sel, frame1, frame2);
    DrawCells(info, LeftCol(), 0, h.FixedBoundary, 0, h.GridBoundary, v.FixedBoundary, fixedColor_, fixedState, sel,
              frame1, frame2);
    DrawCells(info, 0, TopRow(), 0, v.FixedBoundary, h.FixedBoundary, v.GridBoundary, fixedColor_, fixedState, sel,
              frame1, frame2);
    DrawCells(info, LeftCol(), TopRow(), h.FixedBoundary, v.FixedBoundary, h.GridBoundary, v.GridBoundary, color_,
              TkvGridDrawState(), sel, frame1, frame2);

    // The focus rectangle around the selected rows.
    if (options_.Contains(goRowSelect) && defaultDrawing_ && (hasFocus() || viewport()->hasFocus())) {
        TRect focRect;
        GridRectToScreenRect(sel, focRect, false);
        c.DrawFocusRect(focRect);
    }

    // The free area right of the last column and below the last row.
    c.Brush.Style = bsSolid;
    c.Brush.Color = color_;
    // Space past the last column or the last row is filled with the grid's colour.
    if (h.GridBoundary < h.GridExtent) c.FillRect({h.GridBoundary, 0, h.GridExtent, v.GridBoundary});
    if (v.GridBoundary < v.GridExtent) c.FillRect({0, v.GridBoundary, h.GridExtent, v.GridExtent});

    // The sunken current row: a frame without a right side over the
    // scrollable columns.
    if (curRowSunken_ && editorMode_ && Row() >= TopRow() && options_.Contains(goAlwaysShowEditor)) {
        const int top = GetRowTop(Row());
        int x0 = 0;
        // Each column counts one pixel of line: two fixed columns of 64 give x0 = 130. The
        // scrollable width is summed in 64 bits and capped at the client width plus 2.
        for (int i = 0; i < fixedCols_; ++i) x0 += ColWidths(i) + 1;
        long long w = 0;
        for (int i = LeftCol(); i < colCount_; ++i) w += ColWidths(i) + 1;
        if (ClientWidth() + 2 < w) w = ClientWidth() + 2;
        // The frame runs from 2 pixels above the row to 2 below it, with no right side.
        c.DrawEdge({x0, top - 2, x0 + int(w) - 1, top + RowHeights(Row()) + 2}, flat_ ? BDR_SUNKENOUTER : EDGE_SUNKEN,
                   BF_LEFT | BF_TOP | BF_BOTTOM);
    }

    // The inverted line that follows a sizing or moving drag.
    if (gridState_ == gsColSizing || gridState_ == gsRowSizing || (moveDrawn_ && (gridState_ == gsColMoving ||
                                                                                  gridState_ == gsRowMoving))) {
        c.Painter().save();
        // XOR with white inverts the pixels under the sizing or moving line.
        c.Painter().setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        const QColor white(255, 255, 255);
        if (gridState_ == gsColSizing)
            c.Painter().fillRect(QRect(sizingPos_, 0, std::max(1, gridLineWidth_), ClientHeight()), white);
        else if (gridState_ == gsRowSizing)
            c.Painter().fillRect(QRect(0, sizingPos_, ClientWidth(), std::max(1, gridLineWidth_)), white);
        else {
            const TRect cell = gridState_ == gsColMoving ? CellRect(movePos_, 0) : CellRect(0, movePos_);
            if (gridState_ == gsColMoving) {
                // When the target is past the moved item, the line marks the target cell's far
                // edge, otherwise its near edge, as a 2-pixel line centred on it.
                const int x = movePos_ > moveIndex_ ? cell.Right : cell.Left;
                c.Painter().fillRect(QRect(x - 1, 0, 2, ClientHeight()), white);
            } else {
                const int y = movePos_ > moveIndex_ ? cell.Bottom : cell.Top;
                c.Painter().fillRect(QRect(0, y - 1, ClientWidth(), 2), white);
            }
        }
        c.Painter().restore();
    }
}

void TkvCustomGrid::GetCellParams(int ACol, int ARow, TkvGridDrawState State)
{
    // Without a handler, the canvas brush is left as it is.
    if (!OnGetCellParams) return;
    cellParams_.State = State;
    // The handler sees the current brush colour, or the grid's colour with no canvas, and its
    // choice becomes the brush used afterwards.
    cellParams_.Background = canvas_ ? canvas_->Brush.Color : color_;
    OnGetCellParams(this, ACol, ARow, cellParams_);
    if (canvas_) canvas_->Brush.Color = cellParams_.Background;
}

void TkvCustomGrid::DrawSortMarker(int X, int Y)
{
    if (!canvas_) return;
    TCanvas& c = *canvas_;
    if (sortMarkerStyle_ == sstClassic) {
        // Loaded for each marker and let go at once.
        const QImage bmp = SortMarkerBitmap(sortDescending_ ? "SMDOWN" : "SMUP");
        if (!bmp.isNull()) DrawTransparentBitmap(c, X, Y, bmp, clFuchsia);
        return;
    }
    const TColor color = SortMarkerColor(sortMarkerStyle_);
    c.Pen.Color = color;
    c.Pen.Style = psSolid;
    c.Brush.Color = color;
    c.Brush.Style = bsSolid;
    // Ascending gives a triangle pointing up, with its apex at (X+3, Y+2) and its base on Y+6 from
    // X-1 to X+7; descending flips it.
    if (!sortDescending_)
        c.Polygon({QPoint(X + 3, Y + 2), QPoint(X - 1, Y + 6), QPoint(X + 7, Y + 6)});
    else
        c.Polygon({QPoint(X + 3, Y + 6), QPoint(X - 1, Y + 2), QPoint(X + 7, Y + 2)});
}

int TkvCustomGrid::GetRowTop(int ARow) const
{
    // Rows count one pixel of line each: one fixed row of 20, TopRow 5, ARow 7 and heights of 18
    // give 21 + 19 + 19 = 59. For a row above TopRow only the fixed rows are counted.
    int top = 0;
    for (int i = 0; i < fixedRows_; ++i) top += RowHeights(i) + 1;
    for (int i = TopRow(); i < ARow; ++i) top += RowHeights(i) + 1;
    return top;
}

void TkvCustomGrid::InvalidateSunkenRow()
{
    // The bands of the previous and current sunken rows are repainted, each 2 pixels larger above
    // and below like the frame drawn in Paint. A sunkenRow_ of -1 means no row yet, and then only
    // the current band is repainted.
    if (curRowSunken_ && editorMode_ && options_.Contains(goAlwaysShowEditor) && Row() != sunkenRow_) {
        if (sunkenRow_ == -1) sunkenRow_ = Row();
        auto band = [this](int row) {
            const int top = GetRowTop(row) - 2;
            return QRect(0, top, ClientWidth(), RowHeights(row) + 4);
        };
        QRegion region(band(sunkenRow_));
        if (Row() != sunkenRow_) region += band(Row());
        // A visible viewport repaints at once, and a hidden one only schedules the update.
        if (viewport()->isVisible())
            viewport()->repaint(region);
        else
            viewport()->update(region);
    }
    sunkenRow_ = Row();
}

void TkvCustomGrid::TrackTitleButton(int X, int Y)
{
    bool pressed = false;
    // A title counts as pressed only while the pointer is inside the client area and over a fixed
    // row of the column where the press began.
    if (X >= 0 && Y >= 0 && X < ClientWidth() && Y < ClientHeight()) {
        const TGridCoord hit = MouseCoord(X, Y);
        pressed = hit.Y >= 0 && hit.Y < fixedRows_ && hit.X == titleDownCol_;
    }
    if (pressed != titlePressed_) {
        titlePressed_ = pressed;
        // On a change, every title cell of that column is repainted.
        for (int r = 0; r < fixedRows_; ++r) InvalidateCell(titleDownCol_, r);
    }
}

void TkvCustomGrid::StopTitleTracking()
{
    if (!titleTracking_) return;
    // Tracking -1, -1 releases the button and repaints it before tracking ends.
    TrackTitleButton(-1, -1);
    titleTracking_ = false;
}

// ---------------------------------------------------------------------------
// The draw grid's cells

void TkvGrid::DrawCell(int ACol, int ARow, const TRect& ARect, TkvGridDrawState AState)
{
    // The bitmap pass: an empty bitmap the owner may fill in OnGetCellParams.
    QImage bitmap;
    // The bitmap is a local, so the pointer is exposed only for the duration of GetCellParams.
    CellParams().Bitmap = &bitmap;
    GetCellParams(ACol, ARow, AState);
    CellParams().Bitmap = nullptr;
    if (!bitmap.isNull() && Canvas()) {
        const int x = ARect.Left + 2;
        // The bitmap is centred vertically 2 pixels from the left edge: a 20-pixel cell and a
        // 9-pixel bitmap give y = Top + 6, and when the cell is exactly one pixel taller than the
        // bitmap, y moves down one.
        int y = (ARect.Top + ARect.Bottom) / 2 - bitmap.height() / 2;
        if (ARect.Height() - bitmap.height() == 1) ++y;
        Canvas()->Draw(x, y, bitmap);
    }
    // The owner's OnDrawCell runs after the bitmap, so it can draw over it.
    if (OnDrawCell) OnDrawCell(this, ACol, ARow, ARect, AState);
}
