// Soft, popup and owner-drawn buttons. State follows the speed-button model:
// ButtonState 0 up, 1 disabled, 2 pressed while tracking, 3 latched down,
// 4 drop-down part pressed; the face state passed to DrawButtonFace is
// derived from it at each paint.
#include "KVButton.h"


#include <QAccessible>
#include <QAccessibleWidget>
#include <QCursor>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcutEvent>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include <algorithm>

namespace {

// A strip of square images gives its own count (1 when 6 or more);
// anything else keeps the current one.
int GlyphCountOf(const QImage& glyph, int current)
{
    // A 64x16 image gives 4 images; 96x16 gives 6 and so 1; width 0 gives 0 and so 1; height 0
    // keeps the current count.
    if (glyph.height() > 0 && glyph.width() % glyph.height() == 0) {
        const int n = glyph.width() / glyph.height();
        return n < 6 ? std::max(1, n) : 1;
    }
    return current;
}

// The character after a single "&" of the caption.
QChar AcceleratorOf(const QString& caption)
{
    // A "&&" pair is skipped as a literal ampersand, so "Save && &Close" gives 'C'; a "&" as the
    // last character gives none.
    for (int i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != '&') continue;
        if (caption[i + 1] == '&') {
            ++i;
            continue;
        }
        return caption[i + 1];
    }
    return QChar();
}

// The caption as read aloud: single "&" dropped, "&&" read as "&".
QString PlainCaption(const QString& caption)
{
    QString out;
    for (int i = 0; i < caption.size(); ++i) {
        // The character after any "&" is kept as it is, so "&Save" reads "Save" and "&&" reads
        // "&"; a final "&" stays.
        if (caption[i] == '&' && i + 1 < caption.size()) ++i;
        out += caption[i];
    }
    return out;
}

// What assistive tools (screen readers, the window walk of the tests) see of
// a soft button: a push button named by its caption, pressed by its click.
class TSoftButtonAccessible : public QAccessibleWidget {
public:
    explicit TSoftButtonAccessible(TkvSoftButton* button) : QAccessibleWidget(button, QAccessible::Button) {}
    QString text(QAccessible::Text t) const override
    {
        // An accessible name set on the widget wins over the caption.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return PlainCaption(Button()->Caption());
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // Pressed shows the latched Down state, not a press being tracked by the mouse.
        s.pressed = Button()->Down();
        return s;
    }
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& name) override
    {
        if (name == pressAction()) {
            // A disabled button ignores the press action.
            if (widget()->isEnabled()) Button()->Click();
        } else {
            QAccessibleWidget::doAction(name);
        }
    }

private:
    TkvSoftButton* Button() const { return static_cast<TkvSoftButton*>(widget()); }
};

QAccessibleInterface* SoftButtonAccessible(const QString&, QObject* object)
{
    // Returning nullptr for any other object leaves it to Qt's other factories.
    if (auto* b = qobject_cast<TkvSoftButton*>(object)) return new TSoftButtonAccessible(b);
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- soft button

TkvSoftButton::TkvSoftButton(QWidget* parent) : QWidget(parent)
{
    // A function-local static runs once per process, so only the first soft button installs the
    // factory; the comma expression makes the call usable as its initializer.
    static const bool accessible = (QAccessible::installFactory(SoftButtonAccessible), true);
    Q_UNUSED(accessible);
    resize(25, 25);
    setMouseTracking(true);
    // By default the button takes no focus; the focus frame and the key handling below only matter
    // once a window gives it a focus policy.
    setFocusPolicy(Qt::NoFocus);
}

TkvSoftButton::~TkvSoftButton() = default;

void TkvSoftButton::Invalidate()
{
    // Every repaint request passes through here, so repaints_ counts them.
    ++repaints_;
    update();
}

void TkvSoftButton::SetAllowAllUp(bool value)
{
    if (allowAllUp_ == value) return;
    allowAllUp_ = value;
    // The siblings in the group copy the new flag in ButtonPressed, so a whole group shares one
    // AllowAllUp.
    UpdateExclusive();
}

void TkvSoftButton::SetGroupIndex(int value)
{
    if (groupIndex_ == value) return;
    groupIndex_ = value;
    UpdateExclusive();
}

void TkvSoftButton::SetDown(bool value)
{
    // A button in no group (index 0) never latches; SetDown(true) leaves it up.
    if (groupIndex_ == 0) value = false;
    if (value == down_) return;
    // The last down button of a group stays down unless all may be up.
    if (down_ && !allowAllUp_) return;
    down_ = value;
    if (value) {
        if (state_ == bsUp) {
            state_ = bsDown;
            Invalidate();
        }
        // bsExclusive marks the latched state; UpdateExclusive then makes every other down button
        // of the group go up.
        state_ = bsExclusive;
        UpdateExclusive();
    } else {
        state_ = bsUp;
        Invalidate();
    }
}

void TkvSoftButton::UpdateExclusive()
{
    // A group is the direct soft-button children of one parent with the same index; without a
    // parent there is no group.
    if (groupIndex_ == 0 || !parentWidget()) return;
    const auto siblings = parentWidget()->findChildren<TkvSoftButton*>(Qt::FindDirectChildrenOnly);
    for (TkvSoftButton* b : siblings)
        if (b != this) b->ButtonPressed(groupIndex_, this);
}

void TkvSoftButton::ButtonPressed(int groupIndex, TkvSoftButton* sender)
{
    if (groupIndex != groupIndex_ || sender == this) return;
    // Only a sender that is down releases this one; a message sent on an AllowAllUp change only
    // copies the flag.
    if (sender->down_ && down_) {
        down_ = false;
        state_ = bsUp;
        Invalidate();
    }
    allowAllUp_ = sender->allowAllUp_;
}

void TkvSoftButton::SetShadowed(bool value)
{
    // Turning the shadow on is ignored when ShadowedAllowed refuses it; turning it off always
    // applies.
    if (value && !ShadowedAllowed()) return;
    shadowed_ = value;
    Invalidate();
}

void TkvSoftButton::SetFlat(bool value)
{
    flat_ = value;
    Invalidate();
}

void TkvSoftButton::SetGlyph(const QImage& value)
{
    glyph_ = value;
    numGlyphs_ = GlyphCountOf(glyph_, numGlyphs_);
    // The size hint includes the width of one glyph image.
    updateGeometry();
    Invalidate();
}

void TkvSoftButton::SetNumGlyphs(int value)
{
    // Out-of-range counts are clamped: 0 gives 1, 9 gives 5.
    numGlyphs_ = std::clamp(value, 1, 5);
    Invalidate();
}

void TkvSoftButton::SetLayout(TkvButtonLayout value)
{
    layout_ = value;
    Invalidate();
}

void TkvSoftButton::SetEdgeForm(TkvBtnForm value)
{
    edgeForm_ = value;
    Invalidate();
}

void TkvSoftButton::SetMargin(int value)
{
    // -1 is the lowest margin accepted; smaller values leave the margin as it was.
    if (value < -1) return;
    margin_ = value;
    Invalidate();
}

void TkvSoftButton::SetSpacing(int value)
{
    spacing_ = value;
    Invalidate();
}

void TkvSoftButton::SetTransparent(bool value)
{
    transparent_ = value;
    // A transparent button is not opaque, so Qt draws the parent under it and paintEvent skips its
    // fill.
    setAttribute(Qt::WA_OpaquePaintEvent, !value);
    Invalidate();
}

void TkvSoftButton::SetHiLightMode(int value)
{
    // Clamped to 0..3; no repaint is asked for here.
    hiLightMode_ = std::clamp(value, 0, 3);
}

void TkvSoftButton::SetCaption(const QString& value)
{
    if (caption_ == value) return;
    caption_ = value;
    // The keyboard shortcut follows the caption's "&" letter.
    UpdateShortcut();
    updateGeometry();
    Invalidate();
}

QSize TkvSoftButton::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    QString caption = caption_;
    caption.remove(QLatin1Char('&'));
    // Every "&" is removed before measuring; a 40-pixel caption gives 56, the result is at least
    // 28 wide and at least 26 high.
    int w = caption.isEmpty() ? 0 : fm.horizontalAdvance(caption) + 16;
    // One image of the strip is added, e.g. 16 for a 64-pixel strip of 4, plus 8 without caption
    // or the spacing with one.
    if (!glyph_.isNull()) w += glyph_.width() / std::max(1, numGlyphs_) + (caption.isEmpty() ? 8 : spacing_);
    return QSize(std::max(w, 28), std::max(fm.height() + 8, 26));
}

QSize TkvSoftButton::sizeHint() const { return minimumSizeHint(); }

void TkvSoftButton::UpdateShortcut()
{
    // The old shortcut is released first so that the previous letter no longer clicks the button.
    if (shortcutId_) releaseShortcut(shortcutId_);
    shortcutId_ = 0;
    // QKeySequence::mnemonic gives Alt plus the letter after "&", or an empty sequence when there
    // is none.
    const QKeySequence key = QKeySequence::mnemonic(caption_);
    if (!key.isEmpty()) shortcutId_ = grabShortcut(key);
}

void TkvSoftButton::Loaded()
{
    // A latched button goes back to up here; FaceState turns it pressed again at the next paint
    // while down_ holds.
    state_ = isEnabled() ? bsUp : bsDisabled;
    Invalidate();
}

bool TkvSoftButton::DialogChar(QChar ch)
{
    const QChar accel = AcceleratorOf(caption_);
    // The letter is compared case-blind, so 's' clicks "&Save".
    if (accel.isNull() || accel.toUpper() != ch.toUpper()) return false;
    if (!isEnabled() || !isVisible() || !parentWidget() || !parentWidget()->isVisible()) return false;
    // A hidden button, a disabled one or one in a hidden window does not take the character.
    Click();
    return true;
}

void TkvSoftButton::Click()
{
    if (OnClick) OnClick(this);
}

bool TkvSoftButton::Inside(int x, int y) const
{
    // One row below the button still counts, one column right of it does not.
    return x >= 0 && x < width() && y >= 0 && y <= height();
}

void TkvSoftButton::UpdateTracking(const QPoint& pos)
{
    if (!isEnabled()) return;
    // A hidden button never counts as hovered.
    const bool over = isVisible() && rect().contains(pos);
    if (over == mouseInControl_) return;
    mouseInControl_ = over;
    Invalidate();
}

void TkvSoftButton::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)
{
    // OnMouseDown hears every press, even right-button presses and those on a disabled button;
    // only a left press on an enabled button starts tracking.
    if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
    if (button != Qt::LeftButton || !isEnabled()) return;
    // A latched button keeps its state while tracking starts.
    if (!down_) {
        state_ = bsDown;
        Invalidate();
    }
    dragging_ = true;
}

void TkvSoftButton::MouseMove(Qt::KeyboardModifiers shift, int x, int y)
{
    if (OnMouseMove) OnMouseMove(this, shift, x, y);
    if (dragging_) {
        // A latched button stays exclusive; otherwise the face is pressed inside, counting the row
        // below, and up outside.
        const int next = down_ ? bsExclusive : Inside(x, y) ? bsDown : bsUp;
        if (next != state_) {
            state_ = next;
            Invalidate();
        }
    } else if (!mouseInControl_) {
        // Without a press, moves only turn the hover on; turning it off is leaveEvent's work.
        UpdateTracking(QPoint(x, y));
    }
}

void TkvSoftButton::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)
{
    if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
    // A release with no tracked press only reaches OnMouseUp.
    if (!dragging_) return;
    dragging_ = false;
    const bool doClick = Inside(x, y);
    if (groupIndex_ == 0) {
        const int before = state_;
        state_ = bsUp;
        mouseInControl_ = false;
        // Also repaint a press released outside that no move had undone.
        if (doClick || before != state_) Invalidate();
    } else if (doClick) {
        // When down_ stays true, because it latched or because the group keeps its last down
        // button, the face is repainted.
        SetDown(!down_);
        if (down_) Invalidate();
    } else {
        // A latched button goes back to exclusive; otherwise the state the last move left, up once
        // outside, is repainted.
        if (down_) state_ = bsExclusive;
        Invalidate();
    }
    // Click comes after the state has settled, so OnClick sees the new Down.
    if (doClick) Click();
    // The hover is worked out again from the release point, so a button still under the cursor
    // lights up again.
    UpdateTracking(QPoint(x, y));
}

int TkvSoftButton::FaceState()
{
    // This write to state_ makes a button that is down but up in state paint pressed, e.g. after
    // Loaded or an enable change.
    if (isEnabled() && down_ && state_ == bsUp) state_ = bsDown;
    // Pressed is checked before disabled, so a disabled latched button still paints pressed.
    if (state_ == bsDown || state_ == bsExclusive) return bfsDown;
    if (!isEnabled()) return bfsDisabled;
    if (mouseInControl_) return bfsHot;
    return bfsUp;
}

void TkvSoftButton::Paint(TCanvas& canvas)
{
    const int face = FaceState();
    canvas.Font.Font = font();
    DrawButtonFace(canvas, parentWidget(), &glyph_, caption_, TRect::FromQRect(rect()), color_, color_,
                   canvas.Font.Color, numGlyphs_, face, edgeForm_, hiLightMode_, false, flat_,
                   layout_ == blGlyphRight, shadowed_, false, false, false, false, false, false);
}

void TkvSoftButton::paintEvent(QPaintEvent*)
{
    // No painting without a parent widget, which DrawButtonFace is given.
    if (!parentWidget()) return;
    TCanvas canvas(this);
    if (!transparent_) {
        canvas.Brush.Color = color_;
        canvas.FillRect(TRect::FromQRect(rect()));
    }
    Paint(canvas);
    if (hasFocus()) {
        // A button reached by Tab shows it, as the style's own buttons do.
        QPainter painter(this);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        // The frame is drawn 3 pixels inside each edge.
        option.rect = rect().adjusted(3, 3, -3, -3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

void TkvSoftButton::keyPressEvent(QKeyEvent* e)
{
    // A button the window lets Tab reach is pressed by Space or Enter.
    if ((e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
        !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && isEnabled()) {
        Click();
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

void TkvSoftButton::focusInEvent(QFocusEvent* e)
{
    Invalidate();
    QWidget::focusInEvent(e);
}

void TkvSoftButton::focusOutEvent(QFocusEvent* e)
{
    Invalidate();
    QWidget::focusOutEvent(e);
}

void TkvSoftButton::mousePressEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    MouseDown(e->button(), e->modifiers(), p.x(), p.y());
}

void TkvSoftButton::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    MouseMove(e->modifiers(), p.x(), p.y());
}

void TkvSoftButton::mouseReleaseEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    MouseUp(e->button(), e->modifiers(), p.x(), p.y());
}

void TkvSoftButton::mouseDoubleClickEvent(QMouseEvent* e)
{
    // The second press of a double click presses the button again; the
    // double click itself counts only on a latched button.
    mousePressEvent(e);
    if (down_ && OnDblClick) OnDblClick(this);
}

void TkvSoftButton::enterEvent(QEnterEvent*)
{
    // No hover while another widget holds the mouse grab, as during a drag begun elsewhere.
    if (mouseInControl_ || !isEnabled() || QWidget::mouseGrabber()) return;
    mouseInControl_ = true;
    Invalidate();
}

void TkvSoftButton::leaveEvent(QEvent*)
{
    // Leaving during a tracked press keeps the hover; MouseUp clears it.
    if (!mouseInControl_ || !isEnabled() || dragging_) return;
    mouseInControl_ = false;
    Invalidate();
}

void TkvSoftButton::changeEvent(QEvent* e)
{
    switch (e->type()) {
    case QEvent::EnabledChange:
        // down_ is kept when state_ is reset, so a latched button paints pressed again through
        // FaceState.
        state_ = isEnabled() ? bsUp : bsDisabled;
        if (!isEnabled()) {
            mouseInControl_ = false;
        } else {
            // A button enabled under a resting cursor lights up without waiting for a move.
            UpdateTracking(mapFromGlobal(QCursor::pos()));
        }
        Invalidate();
        break;
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
        Invalidate();
        break;
    default:
        break;
    }
    QWidget::changeEvent(e);
}

bool TkvSoftButton::event(QEvent* e)
{
    if (e->type() == QEvent::Shortcut) {
        auto* se = static_cast<QShortcutEvent*>(e);
        // Only this button's own shortcut id clicks it, and only while it and its parent are shown
        // and it is enabled; any other event goes to the base class.
        if (se->shortcutId() == shortcutId_ && isEnabled() && isVisible() && parentWidget() &&
            parentWidget()->isVisible()) {
            Click();
            return true;
        }
    }
    return QWidget::event(e);
}

// --------------------------------------------------------------- popup button

TkvPopupButton::TkvPopupButton(QWidget* parent) : TkvSoftButton(parent) {}

QSize TkvPopupButton::minimumSizeHint() const
{
    QSize size = TkvSoftButton::minimumSizeHint();
    // 14 pixels for the drop-down part, the same width InDropDownPart tests.
    if (drawDropDown_) size.rwidth() += 14;
    return size;
}

void TkvPopupButton::SetDrawDropDown(bool value)
{
    drawDropDown_ = value;
    updateGeometry();
    Invalidate();
}

void TkvPopupButton::SetSeparateDropDown(bool value)
{
    separateDropDown_ = value;
    Invalidate();
}

void TkvPopupButton::keyPressEvent(QKeyEvent* e)
{
    // Alt+Down and F4 open the drop-down part, as they open a combo box.
    if (((e->key() == Qt::Key_Down && (e->modifiers() & Qt::AltModifier)) ||
         (e->key() == Qt::Key_F4 && e->modifiers() == Qt::NoModifier)) &&
        isEnabled()) {
        DoPopup();
        e->accept();
        return;
    }
    TkvSoftButton::keyPressEvent(e);
}

void TkvPopupButton::Click()
{
    TkvSoftButton::Click();
    // Without a separate part the whole button opens the drop-down after OnClick.
    if (!separateDropDown_) DoPopup();
}

void TkvPopupButton::DoPopup()
{
    bool handled = false;
    // OnPopup can set handled to take over, and then nothing is shown.
    if (OnPopup) OnPopup(this, handled);
    if (handled || !dropDownComponent_) return;
    // Under the lower-left corner, in screen coordinates.
    const QPoint local(x(), y() + height());
    // The lower-left corner is (x, y + height) in the parent's coordinates, or (0, height) in the
    // button's own when it has no parent.
    const QPoint p = parentWidget() ? parentWidget()->mapToGlobal(local) : mapToGlobal(QPoint(0, height()));
    if (auto* menu = qobject_cast<QMenu*>(dropDownComponent_)) {
        menu->popup(p);
    } else if (auto* panel = qobject_cast<QWidget*>(dropDownComponent_)) {
        // A panel inside a window is placed in its parent's coordinates so
        // that it appears under the button wherever the window stands.
        panel->move(panel->parentWidget() ? panel->parentWidget()->mapFromGlobal(p) : p);
        panel->setVisible(true);
        panel->raise();
    }
}

bool TkvPopupButton::InDropDownPart(int x, int y) const
{
    // Unlike Inside, the row below the button does not count.
    return x >= width() - 14 && x < width() && y >= 0 && y < height();
}

void TkvPopupButton::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)
{
    // A right press or a press on a disabled button returns before the base class, so OnMouseDown
    // does not hear it.
    if (button != Qt::LeftButton || !isEnabled()) return;
    // With width 80, presses at x 67 to 79 track the drop-down part; x 66 goes to the main part
    // although InDropDownPart counts it.
    if (separateDropDown_ && drawDropDown_ && x > width() - 14) {
        state_ = bsDropDownDown;
        Invalidate();
        dropDownTracking_ = true;
        return;
    }
    TkvSoftButton::MouseDown(button, shift, x, y);
}

void TkvPopupButton::MouseMove(Qt::KeyboardModifiers shift, int x, int y)
{
    if (!dropDownTracking_) {
        TkvSoftButton::MouseMove(shift, x, y);
        return;
    }
    const bool in = InDropDownPart(x, y);
    const int next = in ? bsDropDownDown : bsUp;
    // Entering the part turns the hover on; leaving it does not turn it off before the release.
    if (in) mouseInControl_ = true;
    if (next != state_) {
        state_ = next;
        Invalidate();
    }
}

void TkvPopupButton::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)
{
    if (!dropDownTracking_) {
        TkvSoftButton::MouseUp(button, shift, x, y);
        return;
    }
    dragging_ = false;
    dropDownTracking_ = false;
    const int before = state_;
    state_ = bsUp;
    mouseInControl_ = false;
    // The drop-down opens only on a release over the part; elsewhere the face is repainted only if
    // the state changed.
    if (InDropDownPart(x, y)) {
        Invalidate();
        DoPopup();
    } else if (before != state_) {
        Invalidate();
    }
}

void TkvPopupButton::Paint(TCanvas& canvas)
{
    if (!drawDropDown_) {
        TkvSoftButton::Paint(canvas);
        return;
    }
    int face;
    // The same derivation as FaceState, including its write to state_.
    if (isEnabled() && Down() && state_ == bsUp) state_ = bsDown;
    if (state_ == bsDown || state_ == bsExclusive)
        face = bfsDown;
    else if (!isEnabled())
        face = bfsDisabled;
    else if (mouseInControl_)
        face = bfsHot;
    else
        face = bfsUp;
    canvas.Font.Font = font();
    const TRect client = TRect::FromQRect(rect());
    auto paint = [&](int faceState, bool dropDownDown) {
        DrawButtonFace(canvas, parentWidget(), &Glyph(), Caption(), client, Color(), Color(), canvas.Font.Color,
                       NumGlyphs(), faceState, EdgeForm(), HiLightMode(), false, Flat(), Layout() == blGlyphRight,
                       Shadowed(), false, false, false, false, true, dropDownDown);
    };
    if (state_ == bsDropDownDown) {
        // The pressed part keeps its pressed look; the rest is painted over.
        paint(bfsDown, true);
        canvas.ExcludeClipRect({width() - 12, 0, width(), height()});
    }
    // The part is marked pressed whenever the whole face is.
    paint(face, face == bfsDown);
    // The etched separator line stands 14 pixels left of the right edge, one pixel lower with
    // themes.
    if (separateDropDown_ && isEnabled() && (mouseInControl_ || !Flat() || ThemesActive())) {
        const int x = client.Right - 14;
        const int top = client.Top + 1 + (ThemesActive() ? 1 : 0);
        canvas.DrawEdge({x, top, x + 2, client.Bottom - 2}, EDGE_ETCHED, BF_LEFT);
    }
}

// ------------------------------------------------------------- owner-drawn button

TKVButton::TKVButton(QWidget* parent) : TKVButton(QString(), parent) {}

TKVButton::TKVButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent)
{
    // No opaque flag and no automatic fill, so a masked shape is painted without a background
    // block.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(false);
    // The mask is set at once for the initial edge form.
    UpdateRegion();
}

void TKVButton::Invalidate()
{
    ++repaints_;
    update();
}

void TKVButton::SetGlyph(const QImage& value)
{
    glyph_ = value;
    numGlyphs_ = GlyphCountOf(glyph_, numGlyphs_);
    Invalidate();
}

void TKVButton::SetNumGlyphs(int value)
{
    numGlyphs_ = std::clamp(value, 1, 5);
    Invalidate();
}

void TKVButton::SetLeftText(bool value)
{
    leftText_ = value;
    Invalidate();
}

void TKVButton::SetColor(TColor value)
{
    color_ = value;
    Invalidate();
}

void TKVButton::SetHiLightColor(TColor value)
{
    hiLightColor_ = value;
    // Only a hovered button is repainted for the new colour.
    if (mouseInControl_) Invalidate();
}

void TKVButton::SetFocusedTextColor(TColor value)
{
    focusedTextColor_ = value;
    if (hasFocus()) Invalidate();
}

void TKVButton::SetDoFocusText(bool value)
{
    doFocusText_ = value;
    if (hasFocus()) Invalidate();
}

void TKVButton::SetShadowed(bool value)
{
    if (value && !ShadowedAllowed()) return;
    shadowed_ = value;
    Invalidate();
}

void TKVButton::SetFlat(bool value)
{
    flat_ = value;
    Invalidate();
}

void TKVButton::SetDrawFocus(bool value)
{
    drawFocus_ = value;
    if (hasFocus()) Invalidate();
}

void TKVButton::SetEdgeForm(TkvBtnForm value)
{
    edgeForm_ = value;
    UpdateRegion();
    Invalidate();
}

void TKVButton::SetHiLightMode(int value)
{
    hiLightMode_ = std::clamp(value, 0, 3);
}

int TKVButton::FaceState() const
{
    // Disabled is checked before pressed, the reverse of the soft button's order.
    if (!isEnabled()) return bfsDisabled;
    if (isDown()) return bfsDown;
    if (mouseInControl_) return bfsHot;
    return bfsUp;
}

QRegion TKVButton::Shape() const
{
    // An empty region means no mask: the rectangle form clears it.
    if (edgeForm_ == efRect) return {};
    const QRect c = rect();
    // The region goes one past the size: an 80x25 button gives 0, 0, 81, 26, with 5-pixel corners
    // for the rounded form.
    const int r = c.left() + c.width() + 1, b = c.top() + c.height() + 1;
    return edgeForm_ == efEllipse ? CreateEllipticRgn(c.left(), c.top(), r, b)
                                  : CreateRoundRectRgn(c.left(), c.top(), r, b, 5, 5);
}

void TKVButton::UpdateRegion()
{
    const QRegion shape = Shape();
    if (shape.isEmpty())
        clearMask();
    else
        setMask(shape);
}

bool TKVButton::hitButton(const QPoint& pos) const
{
    // The shape of the size now: a hidden button gets its resize late.
    const QRegion shape = Shape();
    // With a shape, a press in a cut-off corner does not hit the button.
    return shape.isEmpty() ? rect().contains(pos) : shape.contains(pos);
}

void TKVButton::showEvent(QShowEvent* e)
{
    QPushButton::showEvent(e);
    // The size may have changed while the button was hidden, so the mask is rebuilt on show.
    UpdateRegion();
}

void TKVButton::paintEvent(QPaintEvent*)
{
    TCanvas canvas(this);
    QFont f = font();
    // The default button paints its caption bold; minimumSizeHint always measures bold so that the
    // caption fits either way.
    if (isDefault()) f.setBold(true);
    canvas.Font.Font = f;
    canvas.Brush.Color = color_;
    DrawButtonFace(canvas, this, &glyph_, text(), TRect::FromQRect(rect()), color_, hiLightColor_, focusedTextColor_,
                   numGlyphs_, FaceState(), edgeForm_, hiLightMode_, hasFocus(), flat_, leftText_, shadowed_,
                   doFocusText_, drawFocus_, false, false, false, false);
}

QSize TKVButton::minimumSizeHint() const
{
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics fm(bold);
    QString caption = text();
    caption.remove(QLatin1Char('&'));
    int w = fm.horizontalAdvance(caption) + 16;
    // One image of the glyph strip plus a 4-pixel gap.
    if (!glyph_.isNull()) w += glyph_.width() / std::max(1, numGlyphs_) + 4;
    return QSize(w, std::max(fm.height() + 8, 23));
}

QSize TKVButton::sizeHint() const
{
    const QSize least = minimumSizeHint();
    // At least 75 by 25 even for a short caption.
    return QSize(std::max(least.width(), 75), std::max(least.height(), 25));
}

void TKVButton::resizeEvent(QResizeEvent* e)
{
    QPushButton::resizeEvent(e);
    // The mask follows the new size.
    UpdateRegion();
    Invalidate();
}

void TKVButton::enterEvent(QEnterEvent* e)
{
    QPushButton::enterEvent(e);
    // The base class gets the event first; a disabled button keeps the hover flag it had.
    if (!isEnabled()) return;
    mouseInControl_ = true;
    Invalidate();
}

void TKVButton::leaveEvent(QEvent* e)
{
    QPushButton::leaveEvent(e);
    if (!isEnabled()) return;
    mouseInControl_ = false;
    Invalidate();
}

void TKVButton::focusInEvent(QFocusEvent* e)
{
    QPushButton::focusInEvent(e);
    Invalidate();
}

void TKVButton::focusOutEvent(QFocusEvent* e)
{
    QPushButton::focusOutEvent(e);
    Invalidate();
}

void TKVButton::mouseDoubleClickEvent(QMouseEvent* e)
{
    // A double click is a second press.
    mousePressEvent(e);
}

void TKVButton::changeEvent(QEvent* e)
{
    QPushButton::changeEvent(e);
    // Repainted for an enable change or a new font; other changes are left to the base class.
    if (e->type() == QEvent::EnabledChange || e->type() == QEvent::FontChange) Invalidate();
}
