// The edit with buttons and its drop-down list. Geometry is kept in client
// coordinates (inside the border) as the painting routine expects; the
// widget's own coordinates differ by the border width.
#include "KVCtrl.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>

// ---------------------------------------------------------------- shortcuts

TShortCut ShortCutOf(int qtKey, Qt::KeyboardModifiers modifiers)
{
    int vk = 0;
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        vk = 'A' + (qtKey - Qt::Key_A);
    else if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        vk = '0' + (qtKey - Qt::Key_0);
    else if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        vk = 0x70 + (qtKey - Qt::Key_F1);
    else {
        switch (qtKey) {
        case Qt::Key_Backspace: vk = 0x08; break;
        case Qt::Key_Tab: vk = 0x09; break;
        case Qt::Key_Return:
        case Qt::Key_Enter: vk = 0x0D; break;
        case Qt::Key_Escape: vk = 0x1B; break;
        case Qt::Key_Space: vk = 0x20; break;
        case Qt::Key_PageUp: vk = 0x21; break;
        case Qt::Key_PageDown: vk = 0x22; break;
        case Qt::Key_End: vk = 0x23; break;
        case Qt::Key_Home: vk = 0x24; break;
        case Qt::Key_Left: vk = 0x25; break;
        case Qt::Key_Up: vk = 0x26; break;
        case Qt::Key_Right: vk = 0x27; break;
        case Qt::Key_Down: vk = 0x28; break;
        case Qt::Key_Insert: vk = 0x2D; break;
        case Qt::Key_Delete: vk = 0x2E; break;
        default: return 0;
        }
    }
    TShortCut sc = TShortCut(vk);
    if (modifiers & Qt::ShiftModifier) sc |= scShift;
    if (modifiers & Qt::ControlModifier) sc |= scCtrl;
    if (modifiers & Qt::AltModifier) sc |= scAlt;
    return sc;
}

// ---------------------------------------------------------------- glyph

QImage DefaultEditGlyph()
{
    // A 16-colour picture: teal background (the bottom-left pixel, so it
    // is left out when drawn), a yellow folder with a black outline and a
    // darker open flap.
    static const char* const rows[13] = {
        "................",
        "................",
        ".#####..........",
        "#yyyyy#.........",
        "#yyyyyy#######..",
        "#yyyyyyyyyyyyy#.",
        "#yyy###########.",
        "#yy#ooooooooooo#",
        "#y#ooooooooooo#.",
        "#y#oooooooooo#..",
        "##ooooooooooo#..",
        "##############..",
        "................",
    };
    QImage image(16, 13, QImage::Format_Indexed8);
    image.setColorCount(16);
    static const QRgb palette[16] = {
        qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),     qRgb(128, 128, 0),
        qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128),   qRgb(192, 192, 192),
        qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),     qRgb(255, 255, 0),
        qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255),   qRgb(255, 255, 255)};
    for (int i = 0; i < 16; ++i) image.setColor(i, palette[i]);
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 16; ++x) {
            const char c = rows[y][x];
            image.setPixel(x, y, c == '#' ? 0 : c == 'y' ? 11 : c == 'o' ? 3 : 6);
        }
    return image.convertToFormat(QImage::Format_RGB32);
}

// ---------------------------------------------------------------- TAutoList

namespace KVCtrl {
namespace {

std::function<qint64()>& ListClock()
{
    static std::function<qint64()> clock;
    return clock;
}

qint64 NowMs()
{
    return ListClock() ? ListClock()() : QDateTime::currentMSecsSinceEpoch();
}

// Rows of the list: fixed height; owner drawn through the edit's event.
class AutoListDelegate : public QStyledItemDelegate {
public:
    explicit AutoListDelegate(TAutoList* list) : QStyledItemDelegate(list), list_(list) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), list_->ItemHeight());
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        TCustomKVEdit* edit = list_->Edit();
        if (edit && edit->OnDrawPopupListItem) {
            TCanvas canvas(painter);
            canvas.Font.Font = list_->font();
            TOwnerDrawState state = 0;
            if (option.state & QStyle::State_Selected) state |= odSelected;
            if (option.state & QStyle::State_HasFocus) state |= odFocused;
            if (!(option.state & QStyle::State_Enabled)) state |= odDisabled;
            edit->OnDrawPopupListItem(list_, canvas, index.row(), TRect::FromQRect(option.rect), state);
            return;
        }
        QStyledItemDelegate::paint(painter, option, index);
    }

private:
    TAutoList* list_;
};

}  // namespace

void TAutoList::SetClockForTesting(std::function<qint64()> clock)
{
    ListClock() = std::move(clock);
}

TAutoList::TAutoList(TCustomKVEdit* edit)
    : QListWidget(edit), edit_(edit)
{
    Setup();
}

TAutoList::TAutoList(QWidget* owner) : QListWidget(owner)
{
    Setup();
}

void TAutoList::Setup()
{
    if (edit_) {
        // Its own window above all others, never activated, never focused.
        setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setFocusPolicy(Qt::NoFocus);
    }
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(2);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setItemDelegate(new AutoListDelegate(this));
    itemHeight_ = FontItemHeight();
    hide();
}

int TAutoList::FontItemHeight() const
{
    return std::max(9, QFontMetrics(font()).height() + 1);
}

void TAutoList::SetItemHeight(int value)
{
    itemHeight_ = std::max(1, value);
    doItemsLayout();
}

bool TAutoList::KeyPress(QChar key)
{
    const ushort c = key.unicode();
    if (c == 27) {
        searchText_.clear();
        return false;
    }
    if (c < 32 && c != 8) return false;
    if (edit_) {
        searchText_ = edit_->text();
    } else {
        // Type-ahead of its own: characters typed within 4 seconds gather.
        const qint64 now = NowMs();
        if (now - lastKeyTime_ >= 4000) searchText_.clear();
        lastKeyTime_ = now;
        if (c == 8)
            searchText_.chop(1);
        else if (searchText_.size() < 32)
            searchText_ += key;
    }
    int found = -1;
    for (int i = 0; i < count(); ++i)
        if (item(i)->text().startsWith(searchText_, Qt::CaseInsensitive)) {
            found = i;
            break;
        }
    setCurrentRow(found);
    if (found < 0) clearSelection();
    return true;
}

void TAutoList::mouseReleaseEvent(QMouseEvent* event)
{
    QListWidget::mouseReleaseEvent(event);
    if (!edit_) return;
    if (event->button() == Qt::LeftButton) {
        const QPoint p = event->position().toPoint();
        const QSize s = viewport()->size();
        edit_->CloseUp(p.x() >= 0 && p.x() < s.width() && p.y() >= 0 && p.y() < s.height());
    } else if (event->button() == Qt::RightButton) {
        edit_->CloseUp(false);
    }
}

}  // namespace KVCtrl

using KVCtrl::TAutoList;

// ---------------------------------------------------------------- TCustomKVEdit

TCustomKVEdit::TCustomKVEdit(QWidget* parent) : QLineEdit(parent)
{
    setFrame(false);
    setMouseTracking(true);
    resize(121, 21);
    connect(this, &QLineEdit::textChanged, this, [this] { Change(); });
    UpdateEditRect();
}

TCustomKVEdit::~TCustomKVEdit()
{
    if (filtering_) qApp->removeEventFilter(this);
}

void TCustomKVEdit::Change()
{
    if (OnChange) OnChange(this);
}

int TCustomKVEdit::BorderWidth() const
{
    if (!borderSingle_) return 0;
    return ctl3D_ ? 2 : 1;
}

QRect TCustomKVEdit::EditButtonRect() const
{
    const int b = BorderWidth();
    return QRect(b + ClientWidth() - editButtonWidth_, b, editButtonWidth_, ClientHeight());
}

QRect TCustomKVEdit::AutoButtonRect() const
{
    const int b = BorderWidth();
    return QRect(b + ClientWidth() - editButtonWidth_ - autoButtonWidth_, b, autoButtonWidth_, ClientHeight());
}

void TCustomKVEdit::UpdateEditRect()
{
    const int b = BorderWidth();
    setContentsMargins(b, b, b, b);
    setTextMargins(0, 0, editButtonWidth_ + autoButtonWidth_ + 2, 0);
    update();
}

// ---- properties

void TCustomKVEdit::SetItems(const QStringList& value)
{
    items_ = value;
    itemIndex_ = -1;
}

void TCustomKVEdit::SetItemIndex(int value)
{
    value = std::clamp(value, -1, int(items_.size()) - 1);
    if (value == itemIndex_) return;
    itemIndex_ = value;
    setText(value >= 0 ? items_[value] : QString());
    setModified(true);
}

void TCustomKVEdit::SetAlignment(Qt::Alignment value)
{
    alignment_ = value & Qt::AlignHorizontal_Mask;
    QLineEdit::setAlignment(alignment_ | Qt::AlignVCenter);
    update();
}

void TCustomKVEdit::SetButtonKind(TButtonKind value)
{
    buttonKind_ = value;
    const int ew = (value == bkCustom || value == bkBoth) ? 21 : 0;
    const int aw = (value == bkAuto || value == bkBoth) ? kScrollBarWidth : 0;
    if (ew < width() - 4) editButtonWidth_ = ew;
    if (aw < width() - 4) autoButtonWidth_ = aw;
    UpdateEditRect();
}

void TCustomKVEdit::SetEditButtonWidth(int value)
{
    if (value < 0 || value >= width() - 4) return;
    editButtonWidth_ = value;
    UpdateEditRect();
}

void TCustomKVEdit::SetGlyphKind(TGlyphKind value)
{
    glyphKind_ = value;
    if (value == gkDefault)
        SetEditButtonWidth(std::max(glyph_.width() / numGlyphs_ + 6, editButtonWidth_));
    else if (value == gkAuto)
        SetEditButtonWidth(kScrollBarWidth);
    update();
}

void TCustomKVEdit::SetGlyph(const QImage& value)
{
    glyph_ = value;
    glyphKind_ = gkCustom;
    // An empty picture has no strip to count.
    if (value.height() > 0 && value.width() > 0 && value.width() % value.height() == 0)
        SetNumGlyphs(value.width() / value.height());
    update();
}

void TCustomKVEdit::SetNumGlyphs(int value)
{
    numGlyphs_ = std::clamp(value, 1, 5);
    update();
}

void TCustomKVEdit::SetFlat(bool value)
{
    flat_ = value;
    SetCtl3D(!value);
}

void TCustomKVEdit::SetCtl3D(bool value)
{
    ctl3D_ = value;
    UpdateEditRect();
}

void TCustomKVEdit::SetBorderSingle(bool value)
{
    borderSingle_ = value;
    UpdateEditRect();
}

void TCustomKVEdit::SetEdgeForm(TkvBtnForm value)
{
    edgeForm_ = value;
    update();
}

void TCustomKVEdit::SetShadowed(bool value)
{
    if (value && !ShadowedAllowed()) return;
    shadowed_ = value;
    update();
}

void TCustomKVEdit::SetColor(TColor value)
{
    color_ = value;
    QPalette pal = palette();
    pal.setColor(QPalette::Base, ToQColor(value));
    setPalette(pal);
    update();
}

void TCustomKVEdit::SetDropDownList(bool value)
{
    if (value == dropDownList_) return;
    dropDownList_ = value;
    // The pick field is read-only; switching it off gives back the editing
    // only when the pick field itself took it away.
    if (value && !isReadOnly()) {
        setReadOnly(true);
        readOnlyByList_ = true;
    } else if (!value && readOnlyByList_) {
        setReadOnly(false);
        readOnlyByList_ = false;
    }
    if (value) {
        setCursor(Qt::ArrowCursor);
        SetItemIndex(int(items_.indexOf(text())));
    } else {
        setCursor(Qt::IBeamCursor);
    }
    update();
}

// ---- buttons and list

void TCustomKVEdit::EditButtonClick()
{
    if (OnEditButtonClick) OnEditButtonClick(this);
}

void TCustomKVEdit::AutoButtonClick()
{
    if (!listVisible_)
        DropDown();
    else
        CloseUp(true);
}

void TCustomKVEdit::DropDown()
{
    if (listVisible_) return;
    if (!list_) {
        list_ = new TAutoList(this);
        list_->SetItemHeight(std::max(list_->ItemHeight(), itemHeight_));
    }
    list_->setFont(font());
    list_->SetItemHeight(std::max(list_->FontItemHeight(), itemHeight_));
    list_->clear();
    list_->addItems(items_);
    if (items_.isEmpty()) return;

    const int frame = 2 * list_->frameWidth();
    int listWidth = width();
    if (integralWidth_) {
        const QFontMetrics fm(list_->font());
        int w = listWidth - frame;
        for (const QString& item : items_) w = std::max(w, fm.horizontalAdvance(item));
        if (items_.size() > dropDownCount_) w += kScrollBarWidth;
        w = std::min(w, 400);
        listWidth = w + frame;
    }
    const int rows = std::min(int(items_.size()), dropDownCount_);
    const int listHeight = rows * list_->ItemHeight() + 4;
    const int current = int(items_.indexOf(text()));
    list_->setCurrentRow(current);
    if (current < 0) list_->clearSelection();

    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect screenRect = screen ? screen->geometry() : QRect(0, 0, 800, 600);
    const QPoint p = mapToGlobal(QPoint(0, 0));
    int y = p.y() + height();
    if (y + listHeight > screenRect.height()) y = p.y() - listHeight;
    int x = p.x() - (listWidth - width());
    if (x < 0) x = p.x();
    if (x < 0)
        x = 0;
    else if (x + listWidth > screenRect.width())
        x = screenRect.width() - listWidth;
    list_->setGeometry(x, y, listWidth, listHeight);
    list_->show();
    listVisible_ = true;
    if (!filtering_) {
        qApp->installEventFilter(this);
        filtering_ = true;
    }
    update();
    setFocus();
}

void TCustomKVEdit::CloseUp(bool accept)
{
    if (!listVisible_) return;
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
    StopTracking();
    dragToList_ = false;
    const QListWidgetItem* selected = list_->currentRow() >= 0 && list_->currentItem()->isSelected()
                                          ? list_->currentItem()
                                          : nullptr;
    const QString s = selected ? selected->text() : QString();
    list_->hide();
    listVisible_ = false;
    if (filtering_) {
        qApp->removeEventFilter(this);
        filtering_ = false;
    }
    update();
    // Closing because the focus left keeps it where it went.
    if (!losingFocus_ && isEnabled() && isVisible() && focusPolicy() != Qt::NoFocus) setFocus();
    if (accept && text() != s) {
        if (dropDownList_) itemIndex_ = int(items_.indexOf(s));
        // One change notification: the one of the text assignment.
        setText(s);
        setModified(true);
        if (hasFocus() && !dropDownList_) selectAll();
    }
}

bool TCustomKVEdit::eventFilter(QObject* watched, QEvent* event)
{
    // A press on any other control cancels the list.
    if (listVisible_ && event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        QWidget* w = static_cast<QWidget*>(watched);
        const bool ours = w == this || (list_ && (w == list_ || list_->isAncestorOf(w)));
        if (!ours) CloseUp(false);
    }
    return QLineEdit::eventFilter(watched, event);
}

// ---- hints

TCustomKVEdit::THintInfo TCustomKVEdit::HintAt(const QPoint& pos) const
{
    THintInfo info;
    if (!showHint_) return info;
    const int b = BorderWidth();
    const int W = width(), H = height();
    QRect editArea, autoArea;
    if (ThemesActive()) {
        editArea = QRect(W - editButtonWidth_ - 3, -1, editButtonWidth_, H - 2);
        autoArea = QRect(W - autoButtonWidth_ - editButtonWidth_ - 3, -1, autoButtonWidth_, H - 2);
    } else {
        editArea = QRect(W - editButtonWidth_ - 2 * b, 0, editButtonWidth_, H - 2 * b);
        autoArea = QRect(W - autoButtonWidth_ - editButtonWidth_ - 2 * b, 0, autoButtonWidth_, H - 2 * b);
    }
    // The areas are in client coordinates.
    editArea.translate(b, b);
    autoArea.translate(b, b);
    if (editButtonWidth_ > 0 && editArea.contains(pos)) {
        info.Show = !editButtonHint_.isEmpty();
        info.Text = editButtonHint_;
        info.CursorRect = editArea;
    } else if (autoButtonWidth_ > 0 && autoArea.contains(pos)) {
        info.Show = !autoButtonHint_.isEmpty();
        info.Text = autoButtonHint_;
        info.CursorRect = autoArea;
    } else {
        info.Text = toolTip();
        info.Show = !info.Text.isEmpty();
        info.CursorRect = QRect(b, b, ClientWidth(), ClientHeight());
        if (editButtonWidth_ > 0 || autoButtonWidth_ > 0)
            info.CursorRect.setRight(info.CursorRect.left() + W - editButtonWidth_ - autoButtonWidth_ - 1);
    }
    return info;
}

bool TCustomKVEdit::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip && buttonKind_ != bkNone) {
        auto* help = static_cast<QHelpEvent*>(event);
        const THintInfo info = HintAt(help->pos());
        if (info.Show)
            QToolTip::showText(help->globalPos(), info.Text, this, info.CursorRect);
        else
            QToolTip::hideText();
        return true;
    }
    if (event->type() == QEvent::ToolTip && !showHint_) return true;
    return QLineEdit::event(event);
}

// ---- painting

void TCustomKVEdit::PaintBorder(QPainter& painter)
{
    const int b = BorderWidth();
    if (b == 0) return;
    TCanvas canvas(&painter);
    const TRect r{0, 0, width(), height()};
    if (b == 2) {
        canvas.DrawEdge(r, EDGE_SUNKEN, BF_RECT);
    } else {
        canvas.Brush.Color = clWindowFrame;
        canvas.FillRect({0, 0, width(), 1});
        canvas.FillRect({0, height() - 1, width(), height()});
        canvas.FillRect({0, 0, 1, height()});
        canvas.FillRect({width() - 1, 0, width(), height()});
    }
}

void TCustomKVEdit::PaintControl(QPainter& painter, bool buttonsOnly)
{
    const int b = BorderWidth();
    const int cw = ClientWidth(), ch = ClientHeight();
    painter.save();
    painter.translate(b, b);
    TCanvas canvas(&painter);
    canvas.Font.Font = font();
    canvas.Font.Color = clWindowText;
    if (!isEnabled() && color_ != clGrayText) canvas.Font.Color = clGrayText;

    TRect r{0, 0, cw, ch};
    if (!buttonsOnly) {
        if (!ctl3D_ && borderSingle_) {
            canvas.Brush.Color = clWindowFrame;
            canvas.FillRect({r.Left, r.Top, r.Right, r.Top + 1});
            canvas.FillRect({r.Left, r.Bottom - 1, r.Right, r.Bottom});
            canvas.FillRect({r.Left, r.Top, r.Left + 1, r.Bottom});
            canvas.FillRect({r.Right - 1, r.Top, r.Right, r.Bottom});
            r = r.Inflate(-1, -1);
        }
        r.Right -= editButtonWidth_ + autoButtonWidth_ + 1;
        if (hasFocus_ && !listVisible_) {
            canvas.Brush.Color = clHighlight;
            canvas.Font.Color = clHighlightText;
            r = r.Inflate(-1, -1);
        } else {
            canvas.Brush.Color = color_;
        }
        canvas.Brush.Style = bsSolid;
        canvas.FillRect(r);
        if (OnDrawPopupListItem && itemIndex_ > -1) {
            TRect item = r;
            item.Left += 1;
            OnDrawPopupListItem(this, canvas, itemIndex_, item, hasFocus_ ? TOwnerDrawState(odSelected) : TOwnerDrawState(0));
        } else {
            const int y = !borderSingle_ ? 0 : ctl3D_ ? 1 : 2;
            const int x = 2 + y;  // the edit's left margin plus y
            int left = x;
            if (!listVisible_) {
                const int tw = canvas.TextWidth(text()) + (editButtonWidth_ > 0 ? 2 : 0);
                if (alignment_ & Qt::AlignRight)
                    left = cw - editButtonWidth_ - autoButtonWidth_ - tw - x - 2;
                else if (alignment_ & Qt::AlignHCenter)
                    left = (cw - editButtonWidth_ - autoButtonWidth_ - tw) / 2;
            }
            painter.save();
            painter.setClipRect(r.ToQRect(), Qt::IntersectClip);
            canvas.TextOut(left + 1, y + 1, text());
            painter.restore();
        }
    }

    const auto faceState = [this](bool pressed) { return !isEnabled() ? bfsDisabled : pressed ? bfsDown : bfsHot; };
    const QRect autoRect = AutoButtonRect().translated(-b, -b);
    const QRect editRect = EditButtonRect().translated(-b, -b);
    if (autoButtonWidth_ > 0)
        DrawButtonFace(canvas, this, nullptr, QString(), TRect::FromQRect(autoRect), clBtnFace, clBtnFace,
                       canvas.Font.Color, numGlyphs_, faceState(autoPressed_), edgeForm_, 0, false, flat_, false,
                       shadowed_, false, false, false, true, false, false);
    if (editButtonWidth_ > 0) {
        QImage glyph;
        if (glyphKind_ == gkDefault)
            glyph = DefaultEditGlyph();
        else if (glyphKind_ == gkCustom)
            glyph = glyph_;
        DrawButtonFace(canvas, this, glyph.isNull() ? nullptr : &glyph, QString(), TRect::FromQRect(editRect),
                       clBtnFace, clBtnFace, canvas.Font.Color, numGlyphs_, faceState(editPressed_), edgeForm_, 0,
                       false, flat_, false, shadowed_, false, false, glyphKind_ == gkEllipsis,
                       glyphKind_ == gkAuto, false, false);
    }
    if (hasFocus_ && !listVisible_ && !buttonsOnly && !ThemesActive()) canvas.DrawFocusRect(r);
    painter.restore();
}

void TCustomKVEdit::paintEvent(QPaintEvent* event)
{
    if (dropDownList_) {
        QPainter painter(this);
        painter.fillRect(rect(), ToQColor(color_));
        PaintBorder(painter);
        PaintControl(painter, false);
        return;
    }
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    PaintBorder(painter);
    if (buttonKind_ != bkNone) PaintControl(painter, true);
}

QImage TCustomKVEdit::Render()
{
    return grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void TCustomKVEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    const int least = 4 * 1 +
                      std::min(QFontMetrics(QApplication::font()).height(), QFontMetrics(font()).height()) + 1;
    if (height() < least) resize(width(), least);
    UpdateEditRect();
}

void TCustomKVEdit::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange) UpdateEditRect();
    if (event->type() == QEvent::EnabledChange) update();
}

// ---- focus

void TCustomKVEdit::focusInEvent(QFocusEvent* event)
{
    hasFocus_ = true;
    QLineEdit::focusInEvent(event);
    if (!autoSelect_ && !dropDownList_) deselect();
    update();
}

void TCustomKVEdit::focusOutEvent(QFocusEvent* event)
{
    hasFocus_ = false;
    losingFocus_ = true;
    CloseUp(false);
    losingFocus_ = false;
    QLineEdit::focusOutEvent(event);
    update();
}

// ---- mouse

void TCustomKVEdit::TrackStep(const QPoint& pos)
{
    if (editTracking_) {
        const bool pressed = EditButtonRect().contains(pos);
        if (pressed != editPressed_) {
            editPressed_ = pressed;
            update(EditButtonRect());
        }
    }
    if (autoTracking_) {
        const bool pressed = AutoButtonRect().contains(pos);
        if (pressed != autoPressed_) {
            autoPressed_ = pressed;
            update(AutoButtonRect());
        }
    }
}

void TCustomKVEdit::StopTracking()
{
    TrackStep(QPoint(-1, -1));
    editPressed_ = autoPressed_ = false;
    editTracking_ = autoTracking_ = false;
    update();
}

void TCustomKVEdit::UpdateCursor(const QPoint& pos)
{
    const int b = BorderWidth();
    const int x = pos.x() - b;
    const int cw = ClientWidth();
    if (buttonKind_ != bkNone && x >= cw - autoButtonWidth_ - editButtonWidth_ && x < cw)
        setCursor(Qt::ArrowCursor);
    else
        setCursor(dropDownList_ ? Qt::ArrowCursor : Qt::IBeamCursor);
}

void TCustomKVEdit::ForwardToList(QEvent::Type type, const QPoint& globalPos, Qt::MouseButton button,
                                  Qt::MouseButtons buttons)
{
    QWidget* viewport = list_->viewport();
    const QPointF local = viewport->mapFromGlobal(globalPos);
    QMouseEvent forwarded(type, local, QPointF(globalPos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &forwarded);
}

void TCustomKVEdit::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const QPoint pos = event->position().toPoint();
        if (listVisible_) {
            CloseUp(false);
        } else if (editButtonWidth_ > 0 && EditButtonRect().contains(pos)) {
            editTracking_ = true;
            TrackStep(pos);
            return;
        } else if (autoButtonWidth_ > 0 && AutoButtonRect().contains(pos)) {
            autoTracking_ = true;
            TrackStep(pos);
            DropDown();
            return;
        } else if (dropDownList_) {
            DropDown();
        }
    }
    QLineEdit::mousePressEvent(event);
}

void TCustomKVEdit::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const QPoint global = event->globalPosition().toPoint();
    if (dragToList_ && listVisible_) {
        ForwardToList(QEvent::MouseMove, global, Qt::NoButton, event->buttons());
        return;
    }
    if (editTracking_ || autoTracking_) {
        TrackStep(pos);
        if (listVisible_ && list_->viewport()->rect().contains(list_->viewport()->mapFromGlobal(global))) {
            // A drag from the button goes on in the list.
            editTracking_ = autoTracking_ = false;
            editPressed_ = autoPressed_ = false;
            update();
            dragToList_ = true;
            ForwardToList(QEvent::MouseButtonPress, global, Qt::LeftButton, Qt::LeftButton);
            return;
        }
    }
    UpdateCursor(pos);
    QLineEdit::mouseMoveEvent(event);
}

void TCustomKVEdit::mouseReleaseEvent(QMouseEvent* event)
{
    if (dragToList_) {
        dragToList_ = false;
        if (listVisible_) {
            ForwardToList(QEvent::MouseButtonRelease, event->globalPosition().toPoint(), event->button(),
                          event->buttons());
            return;
        }
    }
    const QPoint pos = event->position().toPoint();
    const bool wasEditPressed = editPressed_;
    StopTracking();
    if (event->button() == Qt::LeftButton && wasEditPressed && EditButtonRect().contains(pos)) EditButtonClick();
    QLineEdit::mouseReleaseEvent(event);
}

void TCustomKVEdit::wheelEvent(QWheelEvent* event)
{
    const int dy = event->angleDelta().y();
    if (dy < 0) {
        if (itemIndex_ < int(items_.size()) - 1) SetItemIndex(itemIndex_ + 1);
    } else if (dy > 0) {
        if (itemIndex_ > 0) SetItemIndex(itemIndex_ - 1);
    }
    event->accept();
}

// ---- keyboard

void TCustomKVEdit::SendDialogKey(QKeyEvent* event)
{
    // A dialog acts on the key itself (default button, Esc rejects).
    QWidget* form = window();
    if (qobject_cast<QDialog*>(form)) {
        event->ignore();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        for (QPushButton* button : form->findChildren<QPushButton*>())
            if (button->isDefault() && button->isVisible() && button->isEnabled()) {
                button->click();
                event->accept();
                return;
            }
    }
    event->ignore();
}

void TCustomKVEdit::keyPressEvent(QKeyEvent* event)
{
    int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool alt = mods & Qt::AltModifier;
    const bool upDown = key == Qt::Key_Up || key == Qt::Key_Down;

    // Before the edit sees the key.
    if (upDown && !alt && !listVisible_ && !items_.isEmpty()) {
        SetItemIndex(int(items_.indexOf(text())));
        if (key == Qt::Key_Up && itemIndex_ >= 1)
            SetItemIndex(itemIndex_ - 1);
        else if (key == Qt::Key_Down)
            SetItemIndex(itemIndex_ + 1);
        if (!dropDownList_) selectAll();
        return;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
        if (!listVisible_) {
            SendDialogKey(event);
            return;
        }
        if (!alt) {
            CloseUp(key != Qt::Key_Escape);
            return;
        }
    }
    if (upDown && alt) {
        if (listVisible_)
            CloseUp(true);
        else
            DropDown();
        return;
    }

    // KeyDown: the handler first, then the buttons' shortcuts.
    if (OnKeyDown) {
        OnKeyDown(this, key, mods);
        if (key == 0) return;
    }
    const TShortCut sc = ShortCutOf(key, mods);
    if (sc != 0 && sc == editClickKey_ && editButtonWidth_ > 0) {
        EditButtonClick();
        return;
    }
    if (sc != 0 && sc == autoClickKey_ && autoButtonWidth_ > 0) {
        AutoButtonClick();
        return;
    }

    // Characters: typing opens the list, which then follows the text.
    const QString typed = event->text();
    ushort ch = typed.isEmpty() ? 0 : typed.at(0).unicode();
    if (ch == 127) ch = 0;  // Delete is a key, not a character
    if (ch != 0 && OnKeyPress) {
        QChar c(ch);
        OnKeyPress(this, c);
        if (c.isNull()) return;
    }
    if (!dropDownList_ && !listVisible_ && ch >= 32) DropDown();

    QLineEdit::keyPressEvent(event);

    if (listVisible_) {
        if (!dropDownList_ && ch != 0) {
            list_->KeyPress(QChar(ch));
        } else if (key == Qt::Key_Delete) {
            list_->KeyPress(QChar(0x2E));
        } else if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp ||
                   key == Qt::Key_PageDown) {
            QKeyEvent forwarded(QEvent::KeyPress, key, Qt::NoModifier);
            QCoreApplication::sendEvent(list_, &forwarded);
        }
    }
    if (!dropDownList_ && (key == Qt::Key_Return || key == Qt::Key_Enter)) event->accept();
}
