// The grid's in-place editor and its pick list. The editor asks the grid for
// everything each time it loads a cell (button style, mask, text, limit,
// font, read-only state), so one editor serves cells of every kind; it hands
// navigation keys, double clicks and wheel turns back to the grid. The pick
// list never takes the focus: the editor feeds it the keys while it is down.
#include "kvgrids.h"

#include "Shell.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QWheelEvent>

#include <algorithm>

namespace {

// Shift+Tab arrives as Backtab; it is reported as Tab here so that the editor and grid handlers
// only have to test for Tab, while ShiftOf adds the Shift that Backtab implies.
int KeyOf(const QKeyEvent* e)
{
    return e->key() == Qt::Key_Backtab ? int(Qt::Key_Tab) : e->key();
}

Qt::KeyboardModifiers ShiftOf(const QKeyEvent* e)
{
    // Only Shift, Ctrl and Alt are kept, so keypad and meta flags never make a modifier test such
    // as shift == Qt::NoModifier fail.
    Qt::KeyboardModifiers m = e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (e->key() == Qt::Key_Backtab) m |= Qt::ShiftModifier;
    return m;
}

bool IsEnter(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// The character a key event types, if any (Delete types none).
QChar CharOf(const QKeyEvent* e)
{
    const QString t = e->text();
    // Key events whose text is empty or longer than one character, and Delete even when it carries
    // text, count as typing nothing.
    if (t.size() != 1 || e->key() == Qt::Key_Delete) return QChar(0);
    return t.at(0);
}

// Items of fixed height, drawn by the list's DrawItem.
class TPickListDelegate : public QStyledItemDelegate {
public:
    explicit TPickListDelegate(TPickListBox* list) : QStyledItemDelegate(list), list_(list) {}

    // Every row has the same height, taken from the list's cached ItemHeight; the width comes from
    // the view's option.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return QSize(option.rect.width(), list_->ItemHeight());
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        TCanvas canvas(painter);
        // DrawItem may change the painter's pen, brush and font, so they are saved and restored
        // for each item and one item cannot affect the next.
        painter->save();
        list_->DrawItem(canvas, index.row(), TRect::FromQRect(option.rect),
                        option.state.testFlag(QStyle::State_Selected));
        painter->restore();
    }

private:
    TPickListBox* list_;
};

TPickListBox::TTickSource& TickSource()
{
    // One function-local source is shared by every pick list; while it is empty, TickCount reads
    // the elapsed-time clock.
    static TPickListBox::TTickSource source;
    return source;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pick list

TPickListBox::TPickListBox(TkvInplaceEdit* editor) : QListWidget(editor), editor_(editor)
{
    // The list is a frameless, topmost tool window that neither accepts nor takes focus when
    // shown, so the keyboard focus stays in the editor while the list is down.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setItemDelegate(new TPickListDelegate(this));
    hide();
    // The height is cached here and recomputed by changeEvent when the font changes.
    itemHeight_ = GetItemHeight();
}

int TPickListBox::GetItemHeight() const
{
    // The font's line height plus one pixel, never below 9: a 13-pixel font gives items 14 pixels
    // high.
    return std::max(9, QFontMetrics(font()).height() + 1);
}

void TPickListBox::SetItemHeight(int value)
{
    if (value == itemHeight_) return;
    itemHeight_ = value;
    // Rows are laid out again because the delegate's sizeHint reads the new height.
    doItemsLayout();
}

// The frame is taken off both sides: a width of 100 with a 1-pixel frame gives 98.
int TPickListBox::ClientWidth() const { return width() - 2 * frameWidth(); }
int TPickListBox::ClientHeight() const { return height() - 2 * frameWidth(); }

void TPickListBox::SetTickSourceForTesting(TTickSource source)
{
    // This replaces the source for all pick lists at once; an empty source brings back the real
    // clock.
    TickSource() = std::move(source);
}

quint32 TPickListBox::TickCount()
{
    if (TickSource()) return TickSource()();
    // The clock starts on the first call, so the first reading is close to zero; elapsed
    // milliseconds are cut to 32 bits.
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return quint32(clock.elapsed());
}

void TPickListBox::DrawItem(TCanvas& canvas, int index, const TRect& rect, bool selected)
{
    // A row with no item is drawn with empty text.
    const QString text = item(index) ? item(index)->text() : QString();
    TkvCustomGrid* grid = editor_->Grid();
    // With an OnDrawPickListItem handler the owner draws the whole item; canvas_ points at the
    // canvas only for the duration of that call.
    if (grid->OnDrawPickListItem) {
        canvas_ = &canvas;
        grid->OnDrawPickListItem(this, text, rect, grid->Col(), grid->Row());
        canvas_ = nullptr;
        return;
    }
    canvas.Font.Font = font();
    canvas.Brush.Color = selected ? clHighlight : clWindow;
    canvas.FillRect(rect);
    canvas.Font.Color = selected ? clHighlightText : clWindowText;
    // The text is inset one pixel from the left and top edges of the item.
    TRect r{rect.Left + 1, rect.Top + 1, rect.Right, rect.Bottom};
    canvas.TransparentText = true;
    canvas.DrawText(text, r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

void TPickListBox::keyPressEvent(QKeyEvent* e)
{
    const QChar ch = CharOf(e);
    if (e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Escape) {
        // Backspace and Escape end the current search and then fall through to the list's default
        // handling.
        searchText_.clear();
    } else if (!ch.isNull() && ch.unicode() >= 32 && ch.unicode() != 127) {
        // Type-ahead: keys less than 4000 ms apart extend the search text.
        const quint32 now = TickCount();
        // The difference is unsigned, so it stays right when the 32-bit count wraps; keys at 1000
        // and 3500 ms extend the search, while a key at 9000 ms is 5500 ms later and starts a new
        // search.
        if (quint32(now - searchTickCount_) > 4000) searchText_.clear();
        searchTickCount_ = now;
        // After 32 characters, further keys do not lengthen the search text, but the search runs
        // again.
        if (searchText_.size() < 32) searchText_ += ch;
        // The first item whose text starts with the search text, ignoring case, becomes current;
        // when nothing matches, the current row is unchanged.
        for (int i = 0; i < count(); ++i)
            if (item(i)->text().startsWith(searchText_, Qt::CaseInsensitive)) {
                setCurrentRow(i);
                break;
            }
        e->accept();
        return;
    }
    QListWidget::keyPressEvent(e);
}

void TPickListBox::mouseReleaseEvent(QMouseEvent* e)
{
    QListWidget::mouseReleaseEvent(e);
    // This releases the grab that the editor gives the list viewport during a press-and-drag
    // gesture, so later mouse events reach other widgets again.
    if (QWidget::mouseGrabber() == viewport() || QWidget::mouseGrabber() == this) QWidget::mouseGrabber()->releaseMouse();
    const QPoint p = e->position().toPoint();
    // A left release inside the viewport accepts the item and a right release cancels; after
    // either, the CloseUp call below returns at once because the list is already closed.
    editor_->ListMouseUp(e->button(), p.x(), p.y());
    // A release the editor did not take (the middle button) closes the list too.
    editor_->CloseUp(p.x() >= 0 && p.x() < width() && p.y() >= 0 && p.y() < height());
}

void TPickListBox::changeEvent(QEvent* e)
{
    QListWidget::changeEvent(e);
    // Item height follows the font: a font change recomputes it and lays out the rows again.
    if (e->type() == QEvent::FontChange) SetItemHeight(GetItemHeight());
}

// ---------------------------------------------------------------------------
// Editor

TkvInplaceEdit::TkvInplaceEdit(TkvCustomGrid* grid) : QLineEdit(grid->viewport()), grid_(grid)
{
    // The editor is a frameless child of the grid's viewport and stays hidden until SetBounds
    // places it; it takes focus only on click or when SetBounds and DropDown give it.
    setFrame(false);
    setFocusPolicy(Qt::ClickFocus);
    hide();
    // The button is as wide as the grid's vertical scroll bar.
    buttonWidth_ = grid->VScrollBarWidth();
    setFont(grid->font());
    connect(this, &QLineEdit::textChanged, this, [this](const QString&) { TextChanged(); });
    // What the user types goes to the grid (a string grid writes the cell at
    // once, a data-aware grid when the cell is left).
    connect(this, &QLineEdit::textEdited, this, [this](const QString&) { grid_->EditTextEdited(); });
}

TkvInplaceEdit::~TkvInplaceEdit() = default;

void TkvInplaceEdit::TextChanged()
{
    // Text set by UpdateContents while loading_ is true does not fire OnChange; only later changes
    // do.
    if (!loading_ && OnChange) OnChange(this);
}

void TkvInplaceEdit::SetMaxLength(int value)
{
    maxLength_ = value;
    // A limit of zero or less means no limit and leaves QLineEdit at its default of 32767
    // characters.
    setMaxLength(value > 0 ? value : 32767);
}

TRect TkvInplaceEdit::ButtonRect() const
{
    // The button spans the full height at the left edge in right-to-left layouts and at the right
    // edge otherwise: width 100 and button 16 give 84..100.
    if (grid_->UseRightToLeftAlignment()) return {0, 0, buttonWidth_, height()};
    return {width() - buttonWidth_, 0, width(), height()};
}

void TkvInplaceEdit::UpdateContents()
{
    // The style is set first so that the list matches the new cell; the text is cleared before the
    // mask is applied so that the old cell's text is never formatted by the new cell's mask.
    SetEditStyle(grid_->GetEditBtnStyle(grid_->Col(), grid_->Row()));
    loading_ = true;
    // On an exception, loading_ is reset before rethrowing so that OnChange does not stay muted.
    try {
        setText(QString());
        setInputMask(grid_->GetEditMask(grid_->Col(), grid_->Row()));
        setText(grid_->GetEditText(grid_->Col(), grid_->Row()));
        SetMaxLength(grid_->GetEditLimit());
    } catch (...) {
        loading_ = false;
        throw;
    }
    loading_ = false;
}

void TkvInplaceEdit::SetEditStyle(TInplaceBtnStyle value)
{
    // Setting the same style again changes nothing, including the read-only state and bounds.
    if (value == editStyle_) return;
    editStyle_ = value;
    switch (value) {
    case ibsPickList:
        // The pick list is created once, on first use, as a child of the editor and then reused;
        // data lists come from GetDataList and may be null.
        if (!pickList_) pickList_ = new TPickListBox(this);
        activeList_ = pickList_;
        break;
    case ibsDataList: activeList_ = GetDataList(); break;
    default: activeList_ = nullptr; break;
    }
    // The editor's own read-only state is combined with the grid's.
    setReadOnly(isReadOnly() || grid_->ReadOnly());
    BoundsChanged();
    update();
}

void TkvInplaceEdit::BoundsChanged()
{
    // 1. The text keeps clear of the button.
    TRect r{2, 2, width() - 2, height()};
    // For width 100 and button 16, left to right, r is {2, 2, 84, height}, giving margins of 2
    // left, 2 top, 16 right and 0 bottom.
    if (editStyle_ != ibsNone) {
        if (grid_->UseRightToLeftAlignment())
            r.Left += buttonWidth_ - 2;
        else
            r.Right -= buttonWidth_;
    }
    textRect_ = r;
    setTextMargins(r.Left, r.Top, std::max(0, width() - r.Right), std::max(0, height() - r.Bottom));
    // If BoundsChanged is entered again during the setGeometry below, the margins are updated but
    // steps 2 and 3 are not repeated.
    if (inBounds_) return;
    inBounds_ = true;
    QRect g = geometry();
    // 2. A row taller than the default keeps the editor at the row's top.
    if (grid_->DefaultRowHeight() < height()) g.moveTop(grid_->GetRowTop(grid_->Row()));
    // 3. Room for the left edge of the sunken row.
    if (grid_->CurRowSunken() && grid_->Col() == grid_->LeftCol()) {
        // The sunken frame drawn in Paint is 1 pixel wide when flat and 2 when not, so the editor
        // moves right by that much.
        const int d = grid_->Flat() ? 1 : 2;
        g.setLeft(g.left() + d);
    }
    if (g != geometry()) setGeometry(g);
    inBounds_ = false;
    // 4.
    if (grid_->CurRowSunken()) grid_->InvalidateSunkenRow();
}

void TkvInplaceEdit::SetBounds(const TRect& loc, bool repaintAlways)
{
    // An empty rectangle means the cell is not visible, so the editor is hidden instead of placed.
    if (loc.IsEmpty()) {
        HideEditor();
        return;
    }
    // Visibility is read before show so that the first showing always repaints.
    const bool wasHidden = !isVisible();
    // The area the editor is leaving is invalidated before it moves so that the grid repaints it.
    InvalidateEditor();
    setGeometry(loc.ToQRect());
    raise();
    show();
    BoundsChanged();
    if (repaintAlways || wasHidden) update();
    // The editor takes focus only from the grid or its viewport, so placing it never pulls focus
    // from another control.
    if (grid_->hasFocus() || grid_->viewport()->hasFocus()) setFocus(Qt::OtherFocusReason);
}

void TkvInplaceEdit::Move(const TRect& loc)
{
    // Move always repaints, while UpdateLoc repaints only when the editor was hidden.
    SetBounds(loc, true);
}

void TkvInplaceEdit::UpdateLoc(const TRect& loc)
{
    SetBounds(loc, false);
}

void TkvInplaceEdit::HideEditor()
{
    if (!isVisible()) return;
    // An open list is cancelled before hiding, so nothing is written to the cell.
    if (listVisible_) CloseUp(false);
    InvalidateEditor();
    const bool hadFocus = hasFocus();
    // Focus goes back to the grid before hide so that it does not move to some other widget.
    if (hadFocus) grid_->setFocus(Qt::OtherFocusReason);
    hide();
}

void TkvInplaceEdit::InvalidateEditor()
{
    update();
    // The grid behind the editor is repainted too, covering the area the editor occupies.
    if (isVisible()) grid_->viewport()->update(geometry());
}

void TkvInplaceEdit::Deselect()
{
    // The cursor moves to the end of the text and the selection is cleared.
    end(false);
}

void TkvInplaceEdit::Paste()
{
    // Paste, Cut and Clear do nothing when the grid refuses changes to the cell.
    if (grid_->CanEditModify()) paste();
}

void TkvInplaceEdit::Cut()
{
    if (grid_->CanEditModify()) cut();
}

void TkvInplaceEdit::Clear()
{
    if (grid_->CanEditModify()) del();
}

// ---------------------------------------------------------------------------
// The button

void TkvInplaceEdit::paintEvent(QPaintEvent* e)
{
    QLineEdit::paintEvent(e);
    if (editStyle_ == ibsNone) return;
    TCanvas canvas(static_cast<QWidget*>(this));
    canvas.Font.Font = font();
    canvas.Font.Color = clBtnText;
    // The ellipsis button follows the widget's enabled state, while list buttons are enabled only
    // when a list exists.
    const bool enabled = editStyle_ == ibsEllipsis ? isEnabled() : activeList_ != nullptr;
    DrawGridButton(canvas, this, ButtonRect(), false, enabled, pressed_, editStyle_ == ibsEllipsis,
                   editStyle_ == ibsPickList || editStyle_ == ibsDataList, grid_->Shadowed(), grid_->EdgeForm());
}

void TkvInplaceEdit::TrackButton(int X, int Y)
{
    const TRect b = ButtonRect();
    // The test is half-open; StopTracking passes -1, -1, which is always outside, so the button
    // pops up.
    const bool newPressed = X >= b.Left && X < b.Right && Y >= b.Top && Y < b.Bottom;
    if (newPressed != pressed_) {
        pressed_ = newPressed;
        // Only the button area is repainted when its pressed state changes.
        update(b.ToQRect());
    }
}

void TkvInplaceEdit::StopTracking()
{
    if (!tracking_) return;
    TrackButton(-1, -1);
    tracking_ = false;
}

void TkvInplaceEdit::mousePressEvent(QMouseEvent* e)
{
    // A press soon after the press on the grid that showed the editor is a
    // double click.
    if (e->button() == Qt::LeftButton && clickTime_ != 0 &&
        e->timestamp() - clickTime_ < quint64(QApplication::doubleClickInterval())) {
        clickTime_ = 0;
        mouseDoubleClickEvent(e);
        return;
    }
    const QPoint p = e->position().toPoint();
    const TRect b = ButtonRect();
    // A left press on the button closes an open list without accepting it; otherwise it starts
    // tracking and opens the list if one exists.
    if (e->button() == Qt::LeftButton && editStyle_ != ibsNone && p.x() >= b.Left && p.x() < b.Right &&
        p.y() >= b.Top && p.y() < b.Bottom) {
        if (listVisible_)
            CloseUp(false);
        else {
            tracking_ = true;
            TrackButton(p.x(), p.y());
            if (activeList_) DropDown();
        }
    }
    QLineEdit::mousePressEvent(e);
}

void TkvInplaceEdit::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    // While the button is tracked, moves only update the button, so the text selection does not
    // follow the drag.
    if (tracking_) {
        TrackButton(p.x(), p.y());
        if (listVisible_ && activeList_) {
            // Press, drag into the list and release picks an item in one gesture.
            const QPoint lp = activeList_->viewport()->mapFromGlobal(mapToGlobal(p));
            if (activeList_->viewport()->rect().contains(lp)) {
                StopTracking();
                // A synthetic press selects the item under the pointer, and the grab sends the
                // rest of the drag and the release to the list, whose release handler closes it.
                QMouseEvent press(QEvent::MouseButtonPress, QPointF(lp), QPointF(activeList_->viewport()->mapToGlobal(lp)),
                                  Qt::LeftButton, Qt::LeftButton, e->modifiers());
                QCoreApplication::sendEvent(activeList_->viewport(), &press);
                activeList_->viewport()->grabMouse();
                return;
            }
        }
        return;
    }
    QLineEdit::mouseMoveEvent(e);
}

void TkvInplaceEdit::mouseReleaseEvent(QMouseEvent* e)
{
    // pressed_ is read before StopTracking clears it, so the ellipsis click fires only if the
    // release happens over the button.
    const bool wasPressed = pressed_;
    StopTracking();
    if (e->button() == Qt::LeftButton && editStyle_ == ibsEllipsis && wasPressed) grid_->EditButtonClick();
    QLineEdit::mouseReleaseEvent(e);
}

void TkvInplaceEdit::mouseDoubleClickEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    // Double clicks within buttonWidth_ of the right edge go neither to the grid nor to the line
    // edit.
    if (editStyle_ != ibsNone && p.x() >= width() - buttonWidth_ && p.x() < width()) return;
    grid_->DblClick();
    QLineEdit::mouseDoubleClickEvent(e);
}

void TkvInplaceEdit::wheelEvent(QWheelEvent* e)
{
    // Wheel turns go to the grid unchanged.
    QCoreApplication::sendEvent(grid_->viewport(), e);
}

// ---------------------------------------------------------------------------
// The list

void TkvInplaceEdit::FillPickList(TPickListBox& list)
{
    list.clear();
    QStringList items;
    grid_->GetPickList(grid_->Col(), grid_->Row(), items);
    list.addItems(items);
    // The list shows at most 8 rows plus 4 pixels: 12 items of 14 pixels give 116, and 3 items
    // give 46.
    list.resize(list.width(), std::min(list.count(), 8) * list.ItemHeight() + 4);
    // Only an exact match with the editor's text, ignoring case, is made current and selected;
    // without one, no row is selected, so CloseUp falls back to GetEmptyListValue.
    int found = -1;
    for (int i = 0; i < list.count(); ++i)
        if (list.item(i)->text().compare(text(), Qt::CaseInsensitive) == 0) {
            found = i;
            break;
        }
    list.clearSelection();
    list.setCurrentRow(found);
    if (found < 0) list.clearSelection();
}

void TkvInplaceEdit::DropDown()
{
    if (listVisible_ || !activeList_) return;
    // The list starts as wide as the editor; a pick list is then widened to fit its longest item.
    activeList_->resize(width(), activeList_->height());
    if (activeList_ == pickList_) {
        pickList_->setFont(font());
        pickList_->setPalette(palette());
        FillPickList(*pickList_);
        // The width starts at the client width: client width 98, longest item 140 and 10 items
        // with a 16-pixel scroll bar give 156, plus the frame on both sides.
        int j = pickList_->ClientWidth();
        const QFontMetrics fm(pickList_->font());
        for (int i = 0; i < pickList_->count(); ++i) j = std::max(j, fm.horizontalAdvance(pickList_->item(i)->text()));
        if (pickList_->count() > 8) j += grid_->VScrollBarWidth();
        pickList_->resize(j + 2 * pickList_->frameWidth(), pickList_->height());
    } else {
        DropDownDataList();
    }
    const QPoint p = mapToGlobal(QPoint(0, 0));
    int y = p.y() + height();
    const QScreen* scr = screen() ? screen() : QGuiApplication::primaryScreen();
    const int screenHeight = scr ? scr->geometry().height() : 0;
    // The list opens below the editor unless it would pass the screen's height, in which case it
    // opens above: a bottom edge at 700 with a list of 116 on a 768-pixel screen opens upward.
    if (y + activeList_->height() > screenHeight) y = p.y() - activeList_->height();
    activeList_->move(p.x(), y);
    activeList_->show();  // a topmost window
    listVisible_ = true;
    InvalidateEditor();
    // Focus is pulled back only while the grid is the active control.
    if (!hasFocus() && grid_->IsActiveControl()) setFocus(Qt::OtherFocusReason);
}

void TkvInplaceEdit::CloseUp(bool accept)
{
    if (!listVisible_) return;
    // Any mouse grab, such as the one from the drag gesture, is released first.
    if (QWidget* g = QWidget::mouseGrabber()) g->releaseMouse();
    std::optional<QString> value;
    // Only the pick list yields a value: the selected current item, or else GetEmptyListValue; for
    // a data list the value stays empty and the text is not changed.
    if (activeList_ == pickList_ && pickList_) {
        QListWidgetItem* cur = pickList_->currentItem();
        if (cur && cur->isSelected())
            value = cur->text();
        else {
            QString v;
            GetEmptyListValue(v);
            value = v;
        }
    }
    // The list is hidden and the flag cleared before the value is applied, so code run by
    // UpdateText sees the list closed.
    if (activeList_) activeList_->hide();
    listVisible_ = false;
    ApplyListValue(value, accept);
}

void TkvInplaceEdit::ApplyListValue(const std::optional<QString>& value, bool accept)
{
    InvalidateEditor();
    // A value is written only when it is accepted, present and the grid allows changes.
    if (accept && value && grid_->CanEditModify()) {
        setText(*value);
        // A chosen value reaches the cell at once, as typed text does.
        grid_->UpdateText();
    }
}

void TkvInplaceEdit::ListMouseUp(Qt::MouseButton button, int X, int Y)
{
    // A left release inside the viewport accepts, a right release cancels, and any other button
    // leaves the decision to the list's release handler.
    if (button == Qt::LeftButton)
        CloseUp(activeList_ && activeList_->viewport()->rect().contains(X, Y));
    else if (button == Qt::RightButton)
        CloseUp(false);
}

// ---------------------------------------------------------------------------
// Keys

void TkvInplaceEdit::DoDropDownKeys(int& key, Qt::KeyboardModifiers shift)
{
    // Alt+Up or Alt+Down toggles the list, accepting on close; while the list is open, Enter
    // accepts and Escape cancels, unless Alt is held. A key set to 0 has been consumed.
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (shift & Qt::AltModifier) {
            if (listVisible_)
                CloseUp(true);
            else
                DropDown();
            key = 0;
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        if (listVisible_ && !(shift & Qt::AltModifier)) {
            CloseUp(key != Qt::Key_Escape);
            key = 0;
        }
        break;
    default: break;
    }
}

void TkvInplaceEdit::KeyDown(int& key, Qt::KeyboardModifiers shift)
{
    // A key sent to the grid is handled by the grid's KeyDown and then consumed, so the line edit
    // never sees it and OnKeyDown is not called again below.
    auto sendToGrid = [&] {
        grid_->KeyDown(key, shift);
        key = 0;
    };
    // Without a selection, the start is the cursor position and the length is zero.
    int selStart = hasSelectedText() ? selectionStart() : cursorPosition();
    int selLen = hasSelectedText() ? int(selectedText().size()) : 0;
    const int textLen = int(text().size());
    const bool ctrl = shift & Qt::ControlModifier;
    const bool always = grid_->Options().Contains(goAlwaysShowEditor);
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Escape: sendToGrid(); break;
    // Plain Insert goes to the grid; Shift+Insert (paste) is dropped when the grid refuses
    // changes; other combinations reach the line edit.
    case Qt::Key_Insert:
        if (shift == Qt::NoModifier)
            sendToGrid();
        else if (shift == Qt::ShiftModifier && !grid_->CanEditModify())
            key = 0;
        break;
    case Qt::Key_Left:
    case Qt::Key_Home:
        // With the editor always shown, Left or Home leaves the cell only with Ctrl or at the very
        // start: for text "abc", a cursor at 0 or all three characters selected goes to the grid,
        // but a cursor at 1 stays in the editor.
        if (always && (ctrl || (selStart == 0 && (selLen == 0 || selLen == textLen)))) sendToGrid();
        break;
    case Qt::Key_Right:
    case Qt::Key_End:
        // Right or End leaves the cell when the selection or cursor ends at the text's end and
        // either nothing or everything is selected.
        if (always && (ctrl || (selStart + selLen == textLen && (selLen == 0 || selStart == 0)))) sendToGrid();
        break;
    case Qt::Key_F2:
        // OnKeyDown may change or clear F2 first; if it is still F2, the text is deselected and
        // the method returns so that OnKeyDown is not called a second time.
        if (grid_->OnKeyDown) grid_->OnKeyDown(grid_, key, shift);
        if (key == Qt::Key_F2) {
            Deselect();
            key = 0;
            return;
        }
        break;
    case Qt::Key_Tab:
        // Tab and Shift+Tab move between cells unless Alt is held.
        if (!(shift & Qt::AltModifier)) sendToGrid();
        break;
    case Qt::Key_Delete:
        // Delete is dropped when the grid refuses changes to the cell.
        if (!grid_->CanEditModify()) key = 0;
        break;
    default: break;
    }
    if (key != 0 && grid_->OnKeyDown) grid_->OnKeyDown(grid_, key, shift);
}

void TkvInplaceEdit::KeyPress(QChar& key)
{
    // The grid's KeyPress runs first and may replace or clear the character before the checks
    // below.
    grid_->KeyPress(key);
    const ushort c = key.unicode();
    // A printable character the grid will not accept is dropped with a beep.
    if (c >= 32 && c != 127 && !grid_->CanEditAcceptKey(key)) {
        key = QChar(0);
        Beeper().Beep();
        return;
    }
    // Tab and Escape never type into the cell. Enter toggles between selecting all the text and
    // deselecting it. Backspace, Ctrl+V and Ctrl+X are dropped when the grid refuses changes to
    // the cell.
    switch (c) {
    case 9:
    case 27: key = QChar(0); break;
    case 13:
        if (hasSelectedText() && selectedText().size() == text().size())
            Deselect();
        else
            selectAll();
        key = QChar(0);
        break;
    case 8:
    case 0x16:  // Ctrl+V
    case 0x18:  // Ctrl+X
        if (!grid_->CanEditModify()) key = QChar(0);
        break;
    default:
        if (c >= 32 && c != 127 && !grid_->CanEditModify()) key = QChar(0);
        break;
    }
}

void TkvInplaceEdit::keyPressEvent(QKeyEvent* e)
{
    int key = KeyOf(e);
    const Qt::KeyboardModifiers shift = ShiftOf(e);
    // Alt with a printable key is a mnemonic of the window (or nothing):
    // it never types into the cell. Alt+Up/Down still open the list.
    if ((e->modifiers() & (Qt::AltModifier | Qt::ControlModifier)) == Qt::AltModifier && !CharOf(e).isNull() &&
        CharOf(e).isPrint()) {
        e->ignore();
        return;
    }
    if (editStyle_ == ibsPickList || editStyle_ == ibsDataList) {
        DoDropDownKeys(key, shift);
        if (key == 0) {
            e->accept();
            return;
        }
        // While the list is open, keys the list handlers did not consume go to the list, which
        // does navigation and type-ahead; the editor keeps the focus.
        if (listVisible_ && activeList_) {
            // Arrows, paging and type-ahead work in the list; the focus stays here.
            QCoreApplication::sendEvent(activeList_, e);
            return;
        }
    }
    // Grid handlers called below may destroy the editor, so self is checked after each call.
    QPointer<TkvInplaceEdit> self(this);
    // Ctrl+Enter in an ellipsis cell clicks the button and types nothing.
    if (IsEnter(key) && shift == Qt::ControlModifier && editStyle_ == ibsEllipsis) {
        grid_->EditButtonClick();
        e->accept();
        return;
    }
    KeyDown(key, shift);
    if (!self) return;
    QChar ch = CharOf(e);
    if (!ch.isNull()) {
        KeyPress(ch);
        if (!self) return;
    }
    // The line edit gets the event only if the key survived and either the event types nothing or
    // its character survived KeyPress: a refused 'a' is dropped, while an arrow moves the cursor.
    const bool typeIt = key != 0 && (CharOf(e).isNull() || !ch.isNull());
    // Handlers may have hidden the editor, and a hidden editor takes no typing.
    if (typeIt && isVisible())
        QLineEdit::keyPressEvent(e);
    else
        e->accept();
}

void TkvInplaceEdit::keyReleaseEvent(QKeyEvent* e)
{
    int key = KeyOf(e);
    // Every release is reported to the grid's KeyUp, with Backtab as Tab, before the line edit
    // handles it.
    grid_->KeyUp(key, ShiftOf(e));
    QLineEdit::keyReleaseEvent(e);
}

bool TkvInplaceEdit::event(QEvent* e)
{
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        // Tab is normally taken for focus movement before keyPressEvent runs; with goTabs, Tab and
        // Backtab without Ctrl or Alt are routed through keyPressEvent so that the grid moves
        // between cells.
        if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) && grid_->Options().Contains(goTabs) &&
            !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            keyPressEvent(k);
            return true;
        }
    }
    return QLineEdit::event(e);
}

void TkvInplaceEdit::focusOutEvent(QFocusEvent* e)
{
    QLineEdit::focusOutEvent(e);
    // Losing focus to the pick list's window keeps the list open.
    if (pickList_ && QApplication::activeWindow() == pickList_) return;
    CloseUp(false);
    // The grid is told that focus left, except when the loss came only from window activation or a
    // popup.
    if (e->reason() != Qt::ActiveWindowFocusReason && e->reason() != Qt::PopupFocusReason) grid_->ExitIfFocusLeft();
}

void TkvInplaceEdit::contextMenuEvent(QContextMenuEvent* e)
{
    QMenu* menu = createStandardContextMenu();
    // When the grid refuses changes, the actions of the standard menu that modify text are
    // disabled by object name, and copy and select-all stay enabled.
    if (!grid_->CanEditModify())
        for (QAction* a : menu->actions()) {
            const QString n = a->objectName();
            if (n == "edit-cut" || n == "edit-paste" || n == "edit-delete" || n == "edit-undo" || n == "edit-redo")
                a->setEnabled(false);
        }
    // The menu is shown without blocking and deletes itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}
