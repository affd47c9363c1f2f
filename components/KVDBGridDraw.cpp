// Painting of the data-aware grid: data cells (text, boolean glyphs,
// pictures, blob glyphs), titles as buttons with sort markers, the indicator,
// the current-column frame, the pan mark and the logo of an empty grid.
#include "KVDBGrid.h"

#include <QApplication>
#include <QIcon>

namespace {
bool SameFont(const TCanvasFont& a, const TCanvasFont& b)
{
    return a.Font == b.Font && a.Color == b.Color;
}
}  // namespace

// ---------------------------------------------------------------------------
// Text

void TKVDBGrid::WriteCellText(TCanvas& canvas, const TRect& rect, int dx, int dy, const QString& text,
                              TAlignment alignment, bool wordWrap)
{
    // Single-line text is placed by its measured width and drawn with TextOut. Text with CR or LF,
    // or with wrapping asked for, takes the DrawText path below. Either way the clip is
    // intersected with the cell so that overlong text never paints into neighbouring cells, and
    // save/restore drops the clip again.
    QPainter& p = canvas.Painter();
    if (!wordWrap && !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n'))) {
        const int w = canvas.TextWidth(text);
        int left = rect.Left + dx;
        // For a cell from 0 to 100 with w = 40 and dx = 2, right-justified text starts at max(57,
        // 2) = 57 and centred text at max(30, 2) = 30. The max keeps text that is wider than the
        // cell from starting left of the padding; the clip then cuts off its right end.
        if (alignment == taRightJustify)
            left = std::max(rect.Right - w - 3, rect.Left + dx);
        else if (alignment == taCenter)
            left = std::max(rect.Left + rect.Width() / 2 - w / 2, rect.Left + dx);
        p.save();
        p.setClipRect(rect.ToQRect(), Qt::IntersectClip);
        canvas.TextOut(left, rect.Top + dy, text);
        p.restore();
        return;
    }
    // The multi-line path fills the whole cell with the brush before drawing, whereas the
    // single-line path relies on TextOut alone.
    canvas.FillRect(rect);
    unsigned flags = DT_EXPANDTABS | DT_NOPREFIX | (wordWrap ? DT_WORDBREAK : 0u);
    flags |= alignment == taRightJustify ? DT_RIGHT : (alignment == taCenter ? DT_CENTER : DT_LEFT);
    // Right-justified text uses dx as right padding; the other alignments use it as left padding.
    TRect r = alignment == taRightJustify
                  ? Rect(rect.Left + 1, rect.Top + dy, rect.Right - 1 - dx, rect.Bottom - 1)
                  : Rect(rect.Left + dx, rect.Top + dy, rect.Right - 1, rect.Bottom - 1);
    p.save();
    p.setClipRect(rect.ToQRect(), Qt::IntersectClip);
    canvas.DrawText(text, r, flags);
    p.restore();
}

// vAlign 0 is top (dy 2), 1 is centre and 2 is bottom, measured with the height of "W". For a 24
// px cell and a 16 px text height, centre gives max(1, 4) = 4 and bottom gives max(2, 8) = 8.
// Horizontal padding is always 2.
void TKVDBGrid::DrawCellText(bool wordWrap, int vAlign, TAlignment alignment, const TRect& rect, const QString& text)
{
    TCanvas& c = *Canvas();
    int dy = 2;
    if (vAlign == 1) dy = std::max(1, (rect.Height() - c.TextHeight(QStringLiteral("W"))) / 2);
    if (vAlign == 2) dy = std::max(2, rect.Height() - c.TextHeight(QStringLiteral("W")));
    WriteCellText(c, rect, 2, dy, text, alignment, wordWrap);
}

// ---------------------------------------------------------------------------
// Cells

void TKVDBGrid::DrawCell(int ACol, int ARow, const TRect& ARect, TkvGridDrawState AState)
{
    // Rows before TitleRows() are titles. Their indicator cell is only a fixed-colour box, with a
    // raised edge in a 3D grid that is not flat.
    if (ARow < TitleRows()) {
        if (ACol < IndicatorOffset()) {
            TCanvas& c = *Canvas();
            c.Brush.Color = TkvCustomGrid::FixedColor();
            c.FillRect(ARect);
            if (!TkvCustomGrid::Flat() && TkvCustomGrid::Ctl3D())
                c.DrawEdge(ARect, BDR_RAISEDINNER, BF_RECT);
            return;
        }
        DrawTitleCell(ACol, ARect, AState);
        return;
    }
    DrawDataCell(ACol, ARow, ARect, AState);
}

// The picture is scaled down to fit inside a 1 px margin with its aspect ratio kept, and it is
// never enlarged. For a 100x50 picture in a 42x22 cell: w = 100*20/50 = 40, which is >= 40, so h =
// 50*40/100 = 20. For a 30x60 picture: w = 30*20/60 = 10 < 40, so h = 20.
void TKVDBGrid::DrawPicture(const TRect& rect, const QImage& picture, bool isGlyph, TAlignment alignment)
{
    TCanvas& c = *Canvas();
    c.FillRect(rect);
    int w = picture.width(), h = picture.height();
    const int cw = rect.Width(), ch = rect.Height();
    // An empty picture leaves just the filled cell. This also keeps h from being zero in the
    // division below.
    if (w <= 0 || h <= 0) return;
    if (w > cw - 2 || h > ch - 2) {
        const int natW = w;
        // The products are computed in 64 bits so large pictures cannot overflow int.
        w = int(qint64(w) * (ch - 2) / h);
        if (w >= cw - 2) {
            w = cw - 2;
            h = int(qint64(h) * (cw - 2) / natW);
        } else {
            h = ch - 2;
        }
    }
    // A glyph takes the odd pixel on its left and top, as the check box of
    // a boolean cell does ((left + right) div 2 - 6), so the box painted is
    // the box a click toggles.
    int left;
    if (isGlyph)
        left = rect.Left + (cw - w + 1) / 2;
    else if (alignment == taCenter)
        left = rect.Left + (cw - w) / 2;
    else if (alignment == taRightJustify)
        left = rect.Right - 1 - w;
    else
        left = rect.Left + 1;
    const int top = rect.Top + (isGlyph ? (ch - h + 1) / 2 : (ch - h) / 2);
    c.StretchDraw(Rect(left, top, left + w, top + h), picture, picture.rect());
}

// A frame is drawn only when both row and column lines are shown, and only on fixed cells of a
// flat grid or on data cells of the current column while the grid is enabled. The rect is grown
// one pixel right and down so the sunken edge covers the grid lines.
void TKVDBGrid::DrawColumnFrame(int ACol, int ARow, const TRect& rect, TkvGridDrawState state)
{
    if (!((dgOptions_ & dgRowLines) && (dgOptions_ & dgColLines))) return;
    const bool fixed = state.Contains(gdFixed);
    const bool titleDown = ARow < TitleRows() && tracking_ && titleShownDown_ && ACol == trackCol_;
    if (!((fixed && TkvCustomGrid::Flat()) || (isEnabled() && ARow >= TitleRows() && ACol == Col()))) return;
    TCanvas& c = *Canvas();
    const TRect grown = Rect(rect.Left, rect.Top, rect.Right + 1, rect.Bottom + 1);
    if (titleDown)
        c.DrawEdge(grown, BDR_SUNKENINNER, BF_RECT);
    else if (ACol == Col() && TkvCustomGrid::Flat())
        c.DrawEdge(grown, BDR_SUNKENINNER, BF_RECT);
}

// The data link's active record is switched to the record behind this row so that field reads
// return that row's values. It is restored on normal exit and before rethrowing any exception.
void TKVDBGrid::DrawDataCell(int ACol, int ARow, const TRect& ARect, TkvGridDrawState AState)
{
    TCanvas& c = *Canvas();
    TColumn* column = ColumnAt(ACol);
    const int rec = RecordOfRow(ARow);
    if (ACol < IndicatorOffset()) {
        DrawIndicator(ARect, ARow);
        if (!TkvCustomGrid::Flat() && TkvCustomGrid::Ctl3D() && (dgOptions_ & dgRowLines) &&
            (dgOptions_ & dgColLines))
            c.DrawEdge(ARect, BDR_RAISEDINNER, BF_RECT);
        return;
    }
    // A column without a field, or a row without a record, gets only its background and frame.
    if (!column || !column->Field() || rec < 0) {
        c.Brush.Color = AState.Contains(gdFixed) ? TkvCustomGrid::FixedColor() : Color();
        c.FillRect(ARect);
        DrawColumnFrame(ACol, ARow, ARect, AState);
        return;
    }
    TField* field = column->Field();
    const int oldActive = link_->ActiveRecord();
    link_->SetActiveRecord(rec);
    QImage picture;
    try {
        c.Font = column->Font;
        // Highlight: a picked row of a multi-select grid, or the selected
        // cell while the grid shows its selection.
        bool highlight = false;
        // A row picked in a multi-select grid is always highlighted. The selected cell, or any
        // non-fixed cell of the current record in row-select mode, is highlighted only while the
        // grid is focused or set to always show its selection.
        if (dgOptions_ & dgMultiSelect) highlight = selected_.CurrentRowSelected();
        if (!highlight && AState.Contains(gdSelected) && !AState.Contains(gdFixed))
            highlight = (dgOptions_ & dgAlwaysShowSelection) || IsActiveControl();
        if (!highlight && (dgOptions_ & dgRowSelect) && rec == oldActive && !AState.Contains(gdFixed))
            highlight = (dgOptions_ & dgAlwaysShowSelection) || IsActiveControl();
        if (highlight) {
            c.Brush.Color = clHighlight;
            c.Font.Color = clHighlightText;
        } else if (AState.Contains(gdFixed)) {
            c.Brush.Color = TkvCustomGrid::FixedColor();
            // A fixed data cell takes the title font only when the column still uses the grid's
            // own font and colour, so a font set on the column is kept.
            if (SameFont(column->Font, font_)) c.Font = titleFont_;
        } else {
            c.Brush.Color = column->Color();
        }
        if (!isEnabled()) c.Font.Color = clGrayText;
        c.Brush.Style = bsSolid;

        // The shared cellParams_ is refilled for every cell and handed to GetCellParams, which may
        // change text, colours, font, alignment and state. The state flags are then mapped back
        // into the draw-state bits (selected 1, focused 2, fixed 4), so every later step sees any
        // change.
        TDBGridCellParams& p = cellParams_;
        p.Graphic.reset();
        p.State = (AState.Contains(gdSelected) ? cdsSelected : 0u) | (AState.Contains(gdFocused) ? cdsFocused : 0u) |
                  (AState.Contains(gdFixed) ? cdsFixed : 0u);
        p.Font = ToCellFont(c.Font.Font);
        p.FontColor = ToCellColor(ToQColor(c.Font.Color));
        p.Background = ToCellColor(ToQColor(c.Brush.Color));
        field->GetDisplayText(p.Text);
        p.Alignment = column->Alignment();
        GetCellParams(column, p);
        AState = TkvGridDrawState::FromBits(std::uint8_t(((p.State & cdsSelected) ? 1u : 0u) |
                                                         ((p.State & cdsFocused) ? 2u : 0u) |
                                                         ((p.State & cdsFixed) ? 4u : 0u)));
        c.Font.Font = WithCellFont(c.Font.Font, p.Font);
        c.Font.Color = FromQColor(ToQColor(p.FontColor));
        c.Brush.Color = FromQColor(ToQColor(p.Background));

        if (DefaultDrawing()) {
            bool isGlyph = false;
            // When CellGraphic yields a picture, for example a boolean or blob glyph, it is drawn
            // instead of text.
            picture = ToQImage(CellGraphic(p, field, isGlyph));
            if (!picture.isNull())
                DrawPicture(ARect, picture, isGlyph, p.Alignment);
            else if (dynamic_cast<TMemoField*>(field) && zoomLines_ > 0) {
                c.FillRect(ARect);
                DrawCellText(true, 0, p.Alignment, ARect, field->AsString());
            } else {
                c.FillRect(ARect);
                // Wrapping applies only in a zoomed grid and never to null fields.
                DrawCellText(zoomLines_ != 0 && !field->IsNull(), 0, p.Alignment, ARect, p.Text);
            }
        }
        // The graphic is released before DrawColumnCell, so that hook never sees this cell's
        // picture in cellParams_.
        p.Graphic.reset();
        DrawColumnCell(ARect, ACol - IndicatorOffset(), column, AState);
        if (DefaultDrawing() && AState.Contains(gdFocused) && IsActiveControl() && !(dgOptions_ & dgRowSelect))
            c.DrawFocusRect(ARect);
    } catch (...) {
        link_->SetActiveRecord(oldActive);
        throw;
    }
    link_->SetActiveRecord(oldActive);
    // The frame and 3D edge are drawn after the record is restored; they depend only on the cell
    // and its state.
    DrawColumnFrame(ACol, ARow, ARect, AState);
    if (!TkvCustomGrid::Flat() && TkvCustomGrid::Ctl3D() && AState.Contains(gdFixed) && (dgOptions_ & dgRowLines) &&
        (dgOptions_ & dgColLines))
        c.DrawEdge(ARect, BDR_RAISEDINNER, BF_RECT);
}

// ---------------------------------------------------------------------------
// Titles

void TKVDBGrid::DrawTitleCell(int ACol, const TRect& cell, TkvGridDrawState AState)
{
    TCanvas& c = *Canvas();
    TColumn* column = ColumnAt(ACol);
    TField* field = column ? column->Field() : nullptr;
    // A title is shown pressed only while the mouse is tracking its column and the press is
    // currently displayed.
    const bool down = tracking_ && titleShownDown_ && ACol == trackCol_;
    const bool current = ACol == Col() && isEnabled();
    TRect r = cell;
    c.Pen.Color = clWindowFrame;
    // With both kinds of grid lines, the frame and edge take the outer pixel, so the face and text
    // are shrunk by one pixel on each side.
    if ((dgOptions_ & dgRowLines) && (dgOptions_ & dgColLines)) {
        DrawColumnFrame(ACol, 0, r, AState);
        if (!TkvCustomGrid::Flat() && !current)
            c.DrawEdge(r, down ? BDR_SUNKENINNER : BDR_RAISEDINNER, BF_RECT);
        r = r.Inflate(-1, -1);
    }
    auto setTitleLook = [&] {
        c.Font = column ? column->TitleFont : titleFont_;
        c.Brush.Color = column ? column->TitleColor : TkvCustomGrid::FixedColor();
        c.Brush.Style = bsSolid;
    };
    setTitleLook();
    TSortMarker marker = smNone;
    // Sort markers need a field, title buttons and auto sort. OnGetBtnParams may then change the
    // font, background, marker and pressed state.
    if (titleButtons_ && field && autoSort_) marker = sort_.TitleSortMarker(field, titleButtons_, autoSort_);
    TColor background = c.Brush.Color;
    if (OnGetBtnParams) OnGetBtnParams(this, field, c.Font, background, marker, down);
    c.Brush.Color = background;
    // A pressed title moves its content one pixel right and down.
    if (down) r = r.Offset(1, 1);
    if ((shadowed_ || EdgeForm() != efRect) && titleButtons_ && TkvCustomGrid::Ctl3D()) {
        TRect face = r;
        // A themed, shadowed face grows by 2 px on each axis that has grid lines and by 1 px
        // otherwise. The unthemed face only grows right and down by one pixel to cover the line.
        if (ThemesActive() && shadowed_) {
            const int h = (dgOptions_ & dgColLines) ? 2 : 1;
            const int v = (dgOptions_ & dgRowLines) ? 2 : 1;
            face = face.Inflate(h, v);
        } else {
            if (dgOptions_ & dgColLines) face.Right += 1;
            if (dgOptions_ & dgRowLines) face.Bottom += 1;
        }
        const int state = down ? bfsDown : ((current && ThemesActive()) ? bfsHot : bfsUp);
        const TColor faceColor = c.Brush.Color;
        const TColor textColor = c.Font.Color;
        DrawButtonFace(c, this, nullptr, QString(), face, faceColor, faceColor, textColor, 1, state, EdgeForm(), 0,
                       false, TkvCustomGrid::Flat(), false, shadowed_, false, false, false, false, false, false);
        // The title font and brush are set again after the button face so the caption is drawn
        // with the column's title look.
        setTitleLook();
    } else {
        c.FillRect(r);
    }
    QImage markerGlyph;
    int markerWidth = 0;
    // The text area gives up room for the marker: the classic bitmap's width plus 4, or 12 px for
    // drawn triangles.
    if (marker != smNone) {
        if (sortMarkerStyle_ == smsClassic) {
            markerGlyph = SortMarkerBitmap(marker == smDown ? QStringLiteral("SMDOWN") : QStringLiteral("SMUP"));
            markerWidth = markerGlyph.width() + 4;
        } else {
            markerWidth = 12;
        }
    }
    if (column) {
        TRect textRect = r;
        textRect.Right -= markerWidth;
        // A title row no taller than one line gets an ellipsised, vertically centred caption.
        // Taller title rows wrap the caption from the top.
        if (RowHeights(0) <= lineHeight_) {
            const QString caption = EllipsisText(column->TitleCaption, c, textRect.Width() - 2);
            DrawCellText(false, 1, column->TitleAlignment, textRect, caption);
        } else {
            DrawCellText(true, 0, column->TitleAlignment, textRect, column->TitleCaption);
        }
    }
    if (marker != smNone) {
        if (sortMarkerStyle_ == smsClassic) {
            // The classic bitmap sits 1 px in from the right and 2 px down, with fuchsia as its
            // transparent colour, and is skipped when it would reach the left edge.
            const int left = r.Right - markerGlyph.width() - 1;
            if (left > r.Left) DrawTransparentBitmap(c, left, r.Top + 2, markerGlyph, clFuchsia);
        } else {
            static const TColor colors[] = {clRed, clRed, clGreen, clBlue, clWhite};
            c.Pen.Color = colors[sortMarkerStyle_];
            c.Brush.Color = colors[sortMarkerStyle_];
            // Triangles fill the right 12 px band. With R = 100, the up marker has its apex at x
            // 93, y T+3 and its base from x 89 to 97 at T+7; the down marker is the same shape
            // flipped.
            const int M = 12, R = r.Right, T = r.Top;
            if (marker == smUp)
                c.Polygon({QPoint(R - M / 2 - 1, T + 3), QPoint(R - M + 1, T + 7), QPoint(R - 3, T + 7)});
            else
                c.Polygon({QPoint(R - M / 2 - 1, T + 7), QPoint(R - M + 1, T + 3), QPoint(R - 3, T + 3)});
        }
    }
}

// ---------------------------------------------------------------------------
// Whole grid

void TKVDBGrid::Paint()
{
    // Without an active link, only the background and the optional logo are painted, never the
    // grid.
    if (!LinkActive()) {
        DrawLogo();
        return;
    }
    TkvCustomGrid::Paint();
    // The pan mark is painted over the grid, after it.
    if (panning_) DrawPanMark();
}

void TKVDBGrid::DrawLogo()
{
    TCanvas& c = *Canvas();
    c.Brush.Color = Color();
    c.Brush.Style = bsSolid;
    const int w = ClientWidth(), h = ClientHeight();
    c.FillRect(Rect(0, 0, w, h));
    c.Font = font_;
    // The logo appears only when it is enabled and the client area is larger than 240x160. For h =
    // 300, the ellipse is inset by 300/10 + 20 = 50 px.
    if (!showLogo_ || h <= 160 || w <= 240) return;
    const int inset = h / 10 + 20;
    c.Ellipse(Rect(inset, inset, w - inset, h - inset));
    const TCanvasFont saved = c.Font;
    c.Font.Font.setBold(true);
    // A font sized in pixels reports no point size, so 16 pt is used instead of double the size.
    c.Font.Font.setPointSizeF(saved.Font.pointSizeF() > 0 ? saved.Font.pointSizeF() * 2 : 16);
    const QString title = QApplication::applicationDisplayName().isEmpty() ? QApplication::applicationName()
                                                                            : QApplication::applicationDisplayName();
    const int tw = c.TextWidth(title), th = c.TextHeight(title);
    // The title is drawn disabled just above the centre, and the 32 px window icon just below it.
    DrawDisabledText(c, title, (w - tw) / 2, h / 2 - 14 - th, tw, th);
    c.Font = saved;
    const QIcon icon = QApplication::windowIcon();
    if (!icon.isNull()) c.Draw(w / 2 - 16, h / 2 + 12, icon.pixmap(32, 32).toImage());
}

void TKVDBGrid::DrawPanMark()
{
    TCanvas& c = *Canvas();
    // Arrows for the directions panning follows, black on fuchsia.
    QImage mark(32, 32, QImage::Format_RGB32);
    // Fuchsia is the transparent colour passed to DrawTransparentBitmap below, so only the black
    // dot and arrows show.
    mark.fill(QColor(255, 0, 255));
    QPainter p(&mark);
    p.setPen(Qt::black);
    p.setBrush(Qt::black);
    p.drawEllipse(QPoint(16, 16), 2, 2);
    // Vertical arrows are drawn unless panning is horizontal only, and horizontal arrows unless it
    // is vertical only.
    if (intelliPan_ != ipHorz) {
        p.drawPolygon(QPolygon({QPoint(16, 3), QPoint(12, 9), QPoint(20, 9)}));
        p.drawPolygon(QPolygon({QPoint(16, 29), QPoint(12, 23), QPoint(20, 23)}));
    }
    if (intelliPan_ != ipVert) {
        p.drawPolygon(QPolygon({QPoint(3, 16), QPoint(9, 12), QPoint(9, 20)}));
        p.drawPolygon(QPolygon({QPoint(29, 16), QPoint(23, 12), QPoint(23, 20)}));
    }
    p.end();
    DrawTransparentBitmap(c, panOrigin_.x(), panOrigin_.y(), mark, clFuchsia);
}

// ---------------------------------------------------------------------------
// Editor

bool TKVDBGrid::CanEditShow()
{
    bool result = TDBGrid::CanEditShow();
    TColumn* column = ColumnAt(Col());
    TField* f = column ? column->Field() : nullptr;
    if (result && LinkActive() && f) {
        // Pictures drawn in the grid and zoomed memos never get the in-place editor.
        if ((dynamic_cast<TGraphicField*>(f) && drawGraphic_) || (dynamic_cast<TMemoField*>(f) && zoomLines_ >= 1))
            result = false;
        else if (dynamic_cast<TBooleanField*>(f) && drawBool_ && ColWidths(Col()) >= 13) {
            bool inBox = false;
            const QPoint m = viewport()->mapFromGlobal(QCursor::pos());
            int mc, mr;
            MouseToCell(m.x(), m.y(), mc, mr);
            if (mc == Col() && mr == Row()) {
                const TRect box = CheckBoxRect(CellRect(mc, mr));
                inBox = m.x() >= box.Left && m.x() < box.Right && m.y() >= box.Top && m.y() < box.Bottom;
            }
            if (spaceHeld_ || boolClickPending_ || inBox) {
                result = false;
                SetEditorMode(false);
            }
        }
    }
    // OnShowEditor gets the final say, and may change the result either way.
    if (result && OnShowEditor) OnShowEditor(this, f, result);
    return result;
}
