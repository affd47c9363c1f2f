// The record navigator: ten soft buttons over a data source, their enabled
// states, layout, hints, keyboard focus and the auto-repeat of prior/next.
#include "KVDBGrid.h"

#include "Prompter.h"

#include <QKeyEvent>
#include <QPainter>

namespace {
// Hint texts are in button order, so index i is the default tooltip of button i.
const char* const DefaultHintTexts[10] = {"First record", "Prior record", "Next record", "Last record",
                                          "Insert record", "Delete record", "Edit record", "Post edit",
                                          "Cancel edit", "Refresh data"};
constexpr int MinBtnWidth = 20;
constexpr int MinBtnHeight = 18;
}  // namespace

// Both states are drawn with the same shapes on fuchsia, the background colour, as in the grid's
// pan mark. The navigator passes two glyphs for each button.
QImage NavigatorGlyph(TkvNavigateBtn button)
{
    // Two 16 x 16 images side by side: black (enabled) and grey (disabled).
    QImage img(32, 16, QImage::Format_RGB32);
    img.fill(QColor(255, 0, 255));
    QPainter p(&img);
    for (int half = 0; half < 2; ++half) {
        const QColor ink = half == 0 ? QColor(0, 0, 0) : QColor(128, 128, 128);
        p.setPen(ink);
        p.setBrush(ink);
        const int x = half * 16;
        // tri draws a triangle with its apex at the middle height 8 and its base at the other x,
        // spanning y 3 to 13. left puts the apex at l.
        auto tri = [&](int l, int r, bool left) {
            if (left)
                p.drawPolygon(QPolygon({QPoint(x + l, 8), QPoint(x + r, 3), QPoint(x + r, 13)}));
            else
                p.drawPolygon(QPolygon({QPoint(x + r, 8), QPoint(x + l, 3), QPoint(x + l, 13)}));
        };
        switch (button) {
        case nbFirst: p.drawRect(x + 3, 3, 1, 10); tri(5, 11, true); break;
        case nbPrior: tri(5, 11, true); break;
        case nbNext: tri(5, 11, false); break;
        case nbLast: tri(4, 10, false); p.drawRect(x + 12, 3, 1, 10); break;
        case nbInsert: p.drawRect(x + 7, 3, 1, 10); p.drawRect(x + 3, 7, 9, 1); break;
        case nbDelete: p.drawRect(x + 3, 7, 9, 1); break;
        case nbEdit: p.drawLine(x + 4, 12, x + 11, 5); p.drawLine(x + 5, 12, x + 12, 5); break;
        case nbPost: p.drawLine(x + 3, 8, x + 6, 12); p.drawLine(x + 6, 12, x + 12, 4); break;
        case nbCancel: p.drawLine(x + 4, 4, x + 11, 11); p.drawLine(x + 11, 4, x + 4, 11); break;
        case nbRefresh:
            p.setBrush(Qt::NoBrush);
            p.drawArc(x + 3, 3, 10, 10, 30 * 16, 300 * 16);
            break;
        }
    }
    p.end();
    return img;
}

// ---------------------------------------------------------------------------
// TkvNavButton

TkvNavButton::TkvNavButton(TkvNavigateBtn index, TkvDBNavigator* navigator)
    : TkvSoftButton(navigator), index_(index), navigator_(navigator), allowTimer_(index == nbPrior || index == nbNext)
{
}

// The navigator records the pressed button first. Only prior and next then start auto-repeat,
// first after InitRepeatPause; the timer is created on first use and reused after that.
void TkvNavButton::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)
{
    TkvSoftButton::MouseDown(button, shift, x, y);
    if (button != Qt::LeftButton) return;
    navigator_->ButtonMouseDown(index_);
    if (allowTimer_ && isEnabled()) {
        if (!timer_) {
            timer_ = std::make_unique<QTimer>();
            QObject::connect(timer_.get(), &QTimer::timeout, this, [this] { TimerExpired(); });
        }
        timer_->start(InitRepeatPause);
    }
}

void TkvNavButton::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)
{
    // Any release stops the repeat before the base button handles the release.
    if (timer_) timer_->stop();
    TkvSoftButton::MouseUp(button, shift, x, y);
}

void TkvNavButton::TimerExpired()
{
    if (!timer_) return;
    // After the first firing the interval drops to RepeatPause. A click is sent only while the
    // button is still held and the mouse is grabbed or dragging, and an exception from Click stops
    // the repeat before it propagates.
    timer_->setInterval(RepeatPause);
    if (ButtonState() == bsDown && (mouseGrabber() == this || Dragging())) {
        try {
            Click();
        } catch (...) {
            timer_->stop();
            throw;
        }
    }
}

void TkvNavButton::Paint(TCanvas& canvas)
{
    TkvSoftButton::Paint(canvas);
    // The focus rect is inset 3 px and moves with the pressed face, and it is shown only on the
    // navigator's focused button.
    if (navigator_->hasFocus() && navigator_->FocusedButton() == index_) {
        TRect r = Rect(3, 3, width() - 3, height() - 3);
        if (ButtonState() == bsDown) r = r.Offset(1, 1);
        canvas.DrawFocusRect(r);
    }
}

// ---------------------------------------------------------------------------
// TkvNavDataLink

void TkvNavDataLink::ActiveChanged()
{
    // The link may outlive or precede its navigator, so every notification checks it first.
    if (!navigator_) return;
    navigator_->ActiveChanged();
}

void TkvNavDataLink::DataSetChanged()
{
    if (navigator_) navigator_->DataChanged();
}

void TkvNavDataLink::EditingChanged()
{
    if (navigator_) navigator_->EditingChanged();
}

// ---------------------------------------------------------------------------
// TkvDBNavigator

TkvDBNavigator::TkvDBNavigator(QWidget* parent)
    : QWidget(parent), link_(std::make_unique<TkvNavDataLink>(this))
{
    // All ten buttons start visible. The buttons exist before the hints and layout touch them, and
    // ActiveChanged last disables every button because no data source is attached yet.
    for (int i = 0; i < 10; ++i) visibleButtons_.Include(TkvNavigateBtn(i));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    InitButtons();
    InitHints();
    resize(241, 25);
    Layout(241, 25);
    ActiveChanged();
}

TkvDBNavigator::~TkvDBNavigator()
{
    // The data source is detached so the link is no longer attached to it once the navigator is
    // destroyed.
    link_->SetDataSource(nullptr);
}

QStringList TkvDBNavigator::DefaultHints()
{
    QStringList l;
    for (const char* h : DefaultHintTexts) l << QString::fromLatin1(h);
    return l;
}

void TkvDBNavigator::InitButtons()
{
    int x = 0;
    for (int i = 0; i < 10; ++i) {
        const auto b = TkvNavigateBtn(i);
        // Buttons start side by side at the minimum size; Layout later sets their real geometry.
        // Each click handler captures its own index.
        auto* btn = new TkvNavButton(b, this);
        btn->SetFlat(flat_);
        btn->SetEdgeForm(edgeForm_);
        btn->SetShadowed(shadowed_);
        btn->setVisible(visibleButtons_.Contains(b));
        btn->setGeometry(x, 0, MinBtnWidth, MinBtnHeight);
        btn->SetGlyph(NavigatorGlyph(b));
        btn->SetNumGlyphs(2);
        btn->OnClick = [this, b](QObject*) { BtnClick(b); };
        buttons_[size_t(i)] = btn;
        x += MinBtnWidth;
    }
}

void TkvDBNavigator::InitHints()
{
    const QStringList defaults = DefaultHints();
    // Defaults are applied first; then each non-empty custom entry overrides the hint at its
    // position. Entries past the tenth are ignored.
    for (int i = 0; i < 10; ++i) buttons_[size_t(i)]->setToolTip(defaults[i]);
    for (int i = 0; i < std::min<qsizetype>(10, hints_.size()); ++i)
        if (!hints_[i].isEmpty()) buttons_[size_t(i)]->setToolTip(hints_[i]);
}

void TkvDBNavigator::SetHints(const QStringList& value)
{
    // A list equal to the defaults is stored as empty, so only real overrides are kept.
    hints_ = value == DefaultHints() ? QStringList() : value;
    InitHints();
}

void TkvDBNavigator::SetDataSource(TDataSource* value)
{
    link_->SetDataSource(value);
    ActiveChanged();
}

void TkvDBNavigator::SetVisibleButtons(TkvButtonSet value)
{
    visibleButtons_ = value;
    for (int i = 0; i < 10; ++i) buttons_[size_t(i)]->setVisible(value.Contains(TkvNavigateBtn(i)));
    SetBounds(x(), y(), width(), height());
}

void TkvDBNavigator::SetFlat(bool value)
{
    flat_ = value;
    for (auto* b : buttons_) b->SetFlat(value);
}

void TkvDBNavigator::SetShadowed(bool value)
{
    // Turning shadows on is ignored when ShadowedAllowed() refuses; turning them off always
    // applies.
    if (value && !ShadowedAllowed()) return;
    shadowed_ = value;
    for (auto* b : buttons_) b->SetShadowed(value);
}

void TkvDBNavigator::SetEdgeForm(TkvBtnForm value)
{
    edgeForm_ = value;
    for (auto* b : buttons_) b->SetEdgeForm(value);
}

void TkvDBNavigator::SetHiLightMode(int value)
{
    hiLightMode_ = value;
    for (auto* b : buttons_) b->SetHiLightMode(value);
}

void TkvDBNavigator::AdjustSize(int& w, int& h) const
{
    int count = 0;
    for (int i = 0; i < 10; ++i)
        if (visibleButtons_.Contains(TkvNavigateBtn(i))) ++count;
    // With no visible buttons, count is 1. Width is at least count*20 and height at least 18.
    // Unless aligned_ is set, the width is rounded down to a multiple of count: 241 with 10
    // buttons gives 240.
    count = std::max(1, count);
    w = std::max(w, count * MinBtnWidth);
    h = std::max(h, MinBtnHeight);
    if (!aligned_) w = w / count * count;
}

void TkvDBNavigator::Layout(int w, int h)
{
    AdjustSize(w, h);
    int count = 0;
    for (int i = 0; i < 10; ++i)
        if (visibleButtons_.Contains(TkvNavigateBtn(i))) ++count;
    count = std::max(1, count);
    buttonWidth_ = w / count;
    if (!aligned_) w = count * buttonWidth_;
    // When aligned_ is set, the leftover pixels are spread one per button by an error accumulator.
    // For w = 245 and 10 buttons: width 24, space 5, temp starts at 5 and alternates 0 and -5, so
    // every second button gets 25 and the total is 245.
    int space = w - count * buttonWidth_;
    int temp = count / 2;
    int x = 0;
    for (int i = 0; i < 10; ++i) {
        TkvNavButton* b = buttons_[size_t(i)];
        if (visibleButtons_.Contains(TkvNavigateBtn(i))) {
            int bw = buttonWidth_;
            if (space > 0) {
                temp -= space;
                if (temp < 0) {
                    temp += count;
                    ++bw;
                }
            }
            b->setGeometry(x, 0, bw, h);
            x += bw;
        } else {
            // Hidden buttons are parked just past the right edge.
            b->setGeometry(w + 1, 0, buttonWidth_, h);
        }
    }
    // laying_ stops resizeEvent from running Layout again for this resize.
    laying_ = true;
    if (width() != w || height() != h) resize(w, h);
    laying_ = false;
}

void TkvDBNavigator::SetBounds(int left, int top, int w, int h)
{
    AdjustSize(w, h);
    move(left, top);
    Layout(w, h);
}

void TkvDBNavigator::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    if (!laying_) Layout(width(), height());
}

void TkvDBNavigator::BtnClick(TkvNavigateBtn index)
{
    TDataSource* src = DataSource();
    // Actions run only on an active source that has a dataset, with BeforeAction first. OnClick
    // fires in every case.
    if (src && src->State() != dsInactive && src->DataSet()) {
        if (BeforeAction) BeforeAction(this, index);
        TDataSet* ds = src->DataSet();
        switch (index) {
        case nbFirst: ds->First(); break;
        case nbPrior: ds->Prior(); break;
        case nbNext: ds->Next(); break;
        case nbLast: ds->Last(); break;
        case nbInsert: ds->Insert(); break;
        case nbDelete: {
            bool go = true;
            if (confirmDelete_) {
                TPromptRequest req;
                req.Kind = pkConfirmation;
                req.Text = QStringLiteral("Delete record?");
                req.Buttons = {QStringLiteral("OK"), QStringLiteral("Cancel")};
                // Any answer other than Cancel deletes the record.
                go = Prompt(req) != mrCancel;
            }
            if (go) ds->Delete();
            break;
        }
        case nbEdit: ds->Edit(); break;
        case nbPost: ds->Post(); break;
        case nbCancel: ds->Cancel(); break;
        case nbRefresh: {
            // Reopening keeps the rows fresh; the current record is kept
            // when it still exists.
            const TBookmark bm = ds->IsEmpty() ? TBookmark() : ds->Bookmark();
            ds->Close();
            ds->Open();
            if (!bm.isEmpty() && ds->BookmarkValid(bm)) ds->GotoBookmark(bm);
            break;
        }
        }
    }
    if (OnClick) OnClick(this, index);
}

void TkvDBNavigator::DataChanged()
{
    TDataSet* ds = link_->DataSet();
    // First and prior need the cursor away from the start, and next and last need it away from the
    // end. Delete needs a modifiable dataset that is not empty (Bof and Eof together). Insert,
    // edit, post and cancel are left to EditingChanged.
    const bool up = isEnabled() && link_->Active() && ds && !ds->Bof();
    const bool dn = isEnabled() && link_->Active() && ds && !ds->Eof();
    buttons_[nbFirst]->setEnabled(up);
    buttons_[nbPrior]->setEnabled(up);
    buttons_[nbNext]->setEnabled(dn);
    buttons_[nbLast]->setEnabled(dn);
    buttons_[nbDelete]->setEnabled(isEnabled() && link_->Active() && ds && ds->CanModify() &&
                                   !(ds->Bof() && ds->Eof()));
    buttons_[nbRefresh]->setEnabled(isEnabled() && link_->Active());
}

void TkvDBNavigator::EditingChanged()
{
    TDataSet* ds = link_->DataSet();
    const bool canModify = isEnabled() && link_->Active() && ds && ds->CanModify();
    // Post and cancel apply only while editing or inserting, and edit only outside those states.
    const bool editing = link_->Active() && ds && (ds->State() == dsEdit || ds->State() == dsInsert);
    buttons_[nbInsert]->setEnabled(canModify);
    buttons_[nbEdit]->setEnabled(canModify && !editing);
    buttons_[nbPost]->setEnabled(canModify && editing);
    buttons_[nbCancel]->setEnabled(canModify && editing);
}

void TkvDBNavigator::ActiveChanged()
{
    // A disabled navigator or an inactive link disables every button, hidden ones included.
    if (!(isEnabled() && link_->Active())) {
        for (auto* b : buttons_) b->setEnabled(false);
    } else {
        DataChanged();
        EditingChanged();
    }
}

void TkvDBNavigator::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::EnabledChange) ActiveChanged();
}

void TkvDBNavigator::ButtonMouseDown(TkvNavigateBtn index)
{
    const TkvNavigateBtn old = focusedButton_;
    focusedButton_ = index;
    // Focus is tracked only with TabStop. Taking focus repaints through focusInEvent, and
    // otherwise the old and new buttons are repainted here.
    if (TabStop() && !hasFocus()) {
        setFocus(Qt::MouseFocusReason);
    } else if (TabStop() && hasFocus() && old != index) {
        buttons_[old]->update();
        buttons_[index]->update();
    }
}

void TkvDBNavigator::KeyDown(int& key, Qt::KeyboardModifiers)
{
    const TkvNavigateBtn old = focusedButton_;
    switch (key) {
    // Left and Right move to the nearest visible button in that direction and stay put at either
    // end. Space clicks the focused button only when it is enabled.
    case Qt::Key_Right:
        for (int i = focusedButton_ + 1; i <= nbRefresh; ++i)
            if (visibleButtons_.Contains(TkvNavigateBtn(i))) {
                focusedButton_ = TkvNavigateBtn(i);
                break;
            }
        break;
    case Qt::Key_Left:
        for (int i = focusedButton_ - 1; i >= nbFirst; --i)
            if (visibleButtons_.Contains(TkvNavigateBtn(i))) {
                focusedButton_ = TkvNavigateBtn(i);
                break;
            }
        break;
    case Qt::Key_Space:
        if (buttons_[focusedButton_]->isEnabled()) buttons_[focusedButton_]->Click();
        break;
    // Other keys return with key unchanged, so keyPressEvent passes them to the base class. A
    // handled key is set to 0.
    default: return;
    }
    if (old != focusedButton_) {
        buttons_[old]->update();
        buttons_[focusedButton_]->update();
    }
    key = 0;
}

void TkvDBNavigator::keyPressEvent(QKeyEvent* e)
{
    int key = e->key();
    KeyDown(key, e->modifiers());
    if (key == 0)
        e->accept();
    else
        QWidget::keyPressEvent(e);
}

void TkvDBNavigator::focusInEvent(QFocusEvent* e)
{
    QWidget::focusInEvent(e);
    // The focused button is repainted whenever focus changes so its focus rect appears or
    // disappears.
    buttons_[focusedButton_]->update();
}

void TkvDBNavigator::focusOutEvent(QFocusEvent* e)
{
    QWidget::focusOutEvent(e);
    buttons_[focusedButton_]->update();
}
