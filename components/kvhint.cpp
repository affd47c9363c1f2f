// Plain and two-part hint windows. Both measure and draw through the canvas
// helper, so a hint is laid out the same on screen and in a test image.
#include "kvhint.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QToolTip>

namespace {

// A one-pixel canvas for measuring text in `font`.
struct Measurer {
    QImage image = MakeCanvasImage(1, 1);
    TCanvas canvas{&image};
    explicit Measurer(const QFont& font) { canvas.Font.Font = font; }
};

}  // namespace

// ---------------------------------------------------------------- THintWindow

// The hint lies over the cell under the mouse: it lets the mouse through,
// so the grid below never sees the pointer leave and the hint stays up.
// The stay-on-top flag is given here because the X11 platform adds it to
// every tool tip window at its first show: given later, it makes the window
// anew, and the new window no longer lets the mouse through (the pointer
// then leaves the grid for the hint, and the grid takes the hint down at
// once).
THintWindow::THintWindow(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowTransparentForInput)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFont(QToolTip::font());
}

TRect THintWindow::CalcHintRect(int maxWidth, const QString& hint, const void* data)
{
    Q_UNUSED(data);
    Measurer m(HintFont());
    TRect r{0, 0, maxWidth, 0};
    m.canvas.DrawText(hint, r, DT_CALCRECT | DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
    r.Right += 6;
    r.Bottom += 2;
    return r;
}

void THintWindow::SetCaption(const QString& value)
{
    caption_ = value;
    update();
}

void THintWindow::ActivateHint(TRect rect, const QString& hint)
{
    caption_ = hint;
    rect.Bottom += 4;
    setGeometry(rect.ToQRect());
    show();
    update();
}

void THintWindow::ActivateHintData(TRect rect, const QString& hint, const void* data)
{
    Q_UNUSED(data);
    ActivateHint(rect, hint);
}

void THintWindow::ShowAt(const QPoint& screenPos, const QString& hint, const void* data)
{
    const QScreen* screen = QGuiApplication::screenAt(screenPos);
    if (!screen) screen = QGuiApplication::primaryScreen();
    const int maxWidth = screen ? screen->geometry().width() : 800;
    const TRect r = CalcHintRect(maxWidth, hint, data).Offset(screenPos.x(), screenPos.y());
    ActivateHintData(r, hint, data);
}

TRect THintWindow::ClientRect() const
{
    return {0, 0, std::max(0, width() - 2), std::max(0, height() - 2)};
}

void THintWindow::Paint(TCanvas& canvas)
{
    TRect r = ClientRect();
    r.Left += 2;
    r.Top += 2;
    canvas.Font.Color = clInfoText;
    canvas.DrawText(caption_, r, DT_LEFT | DT_NOPREFIX | DT_WORDBREAK);
}

void THintWindow::PaintWindow(QPainter& painter)
{
    painter.fillRect(rect(), ToQColor(clInfoBk));
    painter.setPen(ToQColor(clWindowFrame));
    painter.setBrush(Qt::NoBrush);
    if (width() > 0 && height() > 0) painter.drawRect(0, 0, width() - 1, height() - 1);
    painter.save();
    painter.translate(1, 1);
    const TRect client = ClientRect();
    painter.setClipRect(client.ToQRect());
    {
        TCanvas canvas(&painter);
        canvas.Font.Font = HintFont();
        canvas.Brush.Color = clInfoBk;
        Paint(canvas);
    }
    painter.restore();
}

QImage THintWindow::Render()
{
    QImage image = MakeCanvasImage(std::max(1, width()), std::max(1, height()), clInfoBk);
    QPainter painter(&image);
    PaintWindow(painter);
    return image;
}

void THintWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PaintWindow(painter);
}

// ---------------------------------------------------------------- TkvHint

TkvHint::TkvHint(QWidget* parent) : THintWindow(parent) {}

TRect TkvHint::CalcHintRect(int maxWidth, const QString& hint, const void* data)
{
    twoLine_ = false;
    separator_.clear();
    TRect r = THintWindow::CalcHintRect(maxWidth, hint, data);
    if (data) separator_ = *static_cast<const QString*>(data);
    if (separator_.isEmpty()) return r;
    const qsizetype p = hint.indexOf(separator_);
    if (p < 1) return r;  // absent, or the hint begins with it

    Measurer m(HintFont());
    const int lineHeight = m.canvas.TextHeight("I");
    if (2 * lineHeight >= r.Height()) {
        // One line: room for the title in bold.
        QString title = hint.left(p);
        qsizetype lead = 0;
        while (lead < title.size() && title[lead] == ' ') ++lead;
        title = title.mid(lead);
        const int normal = m.canvas.TextWidth(title);
        m.canvas.Font.Font.setBold(true);
        const int bold = m.canvas.TextWidth(title);
        m.canvas.Font.Font.setBold(false);
        if (bold - normal > 0) r.Right += bold - normal;
    } else {
        r.Bottom += lineHeight + 2;
        r.Right += 4;
        twoLine_ = true;
        // The remainder is drawn wrapped from 4 pixels further in; where that
        // takes more lines than the whole text did, the window grows so that
        // none of it is cut off.
        TRect rest{0, 0, std::max(1, r.Width() - 8), 0};
        m.canvas.DrawText(hint.mid(p + separator_.size()), rest,
                          DT_CALCRECT | DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
        r.Bottom = std::max(r.Bottom, r.Top + lineHeight + 2 + rest.Height() + 2);
    }
    return r;
}

void TkvHint::Paint(TCanvas& canvas)
{
    const QString caption = Caption();
    const qsizetype p = separator_.isEmpty() ? -1 : caption.indexOf(separator_);
    if (p < 1) {
        THintWindow::Paint(canvas);
        return;
    }
    TRect r = ClientRect();
    r.Left += 2;
    r.Top += 2;
    const QString title = caption.left(p);
    canvas.Font.Color = clInfoText;
    canvas.Font.Font.setBold(true);
    QString rest;
    unsigned restFlags = DT_NOPREFIX;
    if (twoLine_) {
        canvas.TextOut(r.Left, r.Top, title);
        r.Top += canvas.TextHeight("I") + 2;
        r.Left += 4;
        rest = caption.mid(p + separator_.size());
        // The window was sized for the text wrapped within the hint's width,
        // so the remainder wraps too rather than running out of the window.
        restFlags |= DT_WORDBREAK;
    } else {
        TRect t = r;
        canvas.DrawText(title, t, DT_NOPREFIX);
        // The rest starts where the bold title ends.
        r.Left += canvas.TextWidth(title);
        rest = caption.mid(p);
    }
    canvas.Font.Font.setBold(false);
    canvas.DrawText(rest, r, restFlags);
}
