// The canvas: GDI-style drawing over QPainter. Shapes are rasterised as
// regions (pixel centres inside the shape) so that outline, fill and the
// face regions that callers shade all agree to the pixel.
#include "Canvas.h"

#include <QBitmap>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainterPath>
#include <QScreen>

#include <cmath>

namespace {

// The classic desktop scheme, one entry per system colour index.
constexpr TColor kClassic[COLOR_COUNT] = {
    RGBColor(212, 208, 200),  // scroll bar
    RGBColor(58, 110, 165),   // desktop
    RGBColor(10, 36, 106),    // active caption
    RGBColor(128, 128, 128),  // inactive caption
    RGBColor(212, 208, 200),  // menu
    RGBColor(255, 255, 255),  // window
    RGBColor(0, 0, 0),        // window frame
    RGBColor(0, 0, 0),        // menu text
    RGBColor(0, 0, 0),        // window text
    RGBColor(255, 255, 255),  // caption text
    RGBColor(212, 208, 200),  // active border
    RGBColor(212, 208, 200),  // inactive border
    RGBColor(128, 128, 128),  // application workspace
    RGBColor(10, 36, 106),    // highlight
    RGBColor(255, 255, 255),  // highlight text
    RGBColor(212, 208, 200),  // button face
    RGBColor(128, 128, 128),  // button shadow
    RGBColor(128, 128, 128),  // grey text
    RGBColor(0, 0, 0),        // button text
    RGBColor(212, 208, 200),  // inactive caption text
    RGBColor(255, 255, 255),  // button highlight
    RGBColor(64, 64, 64),     // 3D dark shadow
    RGBColor(212, 208, 200),  // 3D light
    RGBColor(0, 0, 0),        // tooltip text
    RGBColor(255, 255, 225),  // tooltip background
    RGBColor(181, 181, 181),  // (unused index)
    RGBColor(0, 0, 128),      // hot-tracked item
    RGBColor(166, 202, 240),  // active caption gradient
    RGBColor(192, 192, 192),  // inactive caption gradient
    RGBColor(10, 36, 106),    // menu highlight
    RGBColor(212, 208, 200),  // menu bar
};

std::optional<int> g_depthOverride;
int g_dpi = 96;

// The pixels whose centres lie inside `path` (within `bounds`).
QRegion PathRegion(const QPainterPath& path, const QRect& bounds)
{
    if (bounds.isEmpty()) return {};
    QImage mask(bounds.size(), QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.translate(-bounds.topLeft());
        p.fillPath(path, Qt::black);
    }
    QRegion region(QBitmap::fromImage(mask.createAlphaMask()));
    return region.translated(bounds.topLeft());
}

}  // namespace

TColor GetSysColor(int index)
{
    if (index < 0 || index >= COLOR_COUNT) return clBlack;
    return kClassic[index];
}

TColor ColorToRGB(TColor color)
{
    if ((color & 0xFF000000u) == clSystemColor) return GetSysColor(int(color & 0xFF));
    return color & 0xFFFFFFu;
}

QColor ToQColor(TColor color)
{
    const TColor c = ColorToRGB(color);
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

TColor FromQColor(const QColor& color)
{
    return RGBColor(color.red(), color.green(), color.blue());
}

QRegion CreateRectRgn(int l, int t, int r, int b)
{
    if (r <= l || b <= t) return {};
    return QRegion(l, t, r - l, b - t);
}

QRegion CreateRoundRectRgn(int l, int t, int r, int b, int cornerW, int cornerH)
{
    if (r <= l || b <= t) return {};
    QPainterPath path;
    path.addRoundedRect(QRectF(l, t, r - l, b - t), std::max(0, cornerW) / 2.0, std::max(0, cornerH) / 2.0);
    return PathRegion(path, QRect(l, t, r - l, b - t));
}

QRegion CreateEllipticRgn(int l, int t, int r, int b)
{
    if (r <= l || b <= t) return {};
    QPainterPath path;
    path.addEllipse(QRectF(l, t, r - l, b - t));
    return PathRegion(path, QRect(l, t, r - l, b - t));
}

TCanvas::TCanvas(QPaintDevice* device) : own_(std::make_unique<QPainter>(device)), painter_(own_.get())
{
    painter_->setRenderHint(QPainter::Antialiasing, false);
    painter_->setRenderHint(QPainter::TextAntialiasing, false);
    painter_->setRenderHint(QPainter::SmoothPixmapTransform, false);
}

TCanvas::TCanvas(QPainter* painter) : painter_(painter)
{
    painter_->setRenderHint(QPainter::Antialiasing, false);
    painter_->setRenderHint(QPainter::TextAntialiasing, false);
    painter_->setRenderHint(QPainter::SmoothPixmapTransform, false);
}

TCanvas::~TCanvas() = default;

QRect TCanvas::DeviceBounds() const
{
    QPaintDevice* d = painter_->device();
    return d ? QRect(0, 0, d->width(), d->height()) : QRect();
}

void TCanvas::ApplyPen()
{
    if (Pen.Style == psClear) {
        painter_->setPen(Qt::NoPen);
    } else {
        QPen pen(ToQColor(Pen.Color));
        pen.setWidth(0);  // cosmetic: one pixel whatever the transform
        painter_->setPen(pen);
    }
}

void TCanvas::ApplyBrush()
{
    if (Brush.Style == bsClear)
        painter_->setBrush(Qt::NoBrush);
    else
        painter_->setBrush(ToQColor(Brush.Color));
}

void TCanvas::FillRect(const TRect& r)
{
    if (r.IsEmpty() || Brush.Style == bsClear) return;
    painter_->fillRect(r.ToQRect(), ToQColor(Brush.Color));
}

void TCanvas::Rectangle(const TRect& r)
{
    if (r.IsEmpty()) return;
    if (Pen.Style == psClear) {
        FillRect({r.Left, r.Top, r.Right - 1, r.Bottom - 1});
        return;
    }
    FillRect(r.Inflate(-1, -1));
    const QColor pen = ToQColor(Pen.Color);
    painter_->fillRect(QRect(r.Left, r.Top, r.Width(), 1), pen);
    painter_->fillRect(QRect(r.Left, r.Bottom - 1, r.Width(), 1), pen);
    painter_->fillRect(QRect(r.Left, r.Top, 1, r.Height()), pen);
    painter_->fillRect(QRect(r.Right - 1, r.Top, 1, r.Height()), pen);
}

void TCanvas::RoundRect(const TRect& r, int cornerW, int cornerH)
{
    if (r.IsEmpty()) return;
    if (Pen.Style == psClear) {
        if (Brush.Style == bsSolid)
            FillRegion(CreateRoundRectRgn(r.Left, r.Top, r.Right - 1, r.Bottom - 1, cornerW, cornerH), Brush.Color);
        return;
    }
    const QRegion outer = CreateRoundRectRgn(r.Left, r.Top, r.Right, r.Bottom, cornerW, cornerH);
    const QRegion inner =
        CreateRoundRectRgn(r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1, cornerW - 2, cornerH - 2);
    if (Brush.Style == bsSolid) FillRegion(inner, Brush.Color);
    FillRegion(outer.subtracted(inner), Pen.Color);
}

void TCanvas::Ellipse(const TRect& r)
{
    if (r.IsEmpty()) return;
    if (Pen.Style == psClear) {
        if (Brush.Style == bsSolid)
            FillRegion(CreateEllipticRgn(r.Left, r.Top, r.Right - 1, r.Bottom - 1), Brush.Color);
        return;
    }
    const QRegion outer = CreateEllipticRgn(r.Left, r.Top, r.Right, r.Bottom);
    const QRegion inner = CreateEllipticRgn(r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1);
    if (Brush.Style == bsSolid) FillRegion(inner, Brush.Color);
    FillRegion(outer.subtracted(inner), Pen.Color);
}

void TCanvas::Polygon(const QVector<QPoint>& points)
{
    if (points.size() < 2) return;
    ApplyPen();
    ApplyBrush();
    painter_->drawPolygon(points.data(), int(points.size()), Qt::OddEvenFill);
}

void TCanvas::MoveTo(int x, int y)
{
    penPos_ = QPoint(x, y);
}

void TCanvas::LineTo(int x, int y)
{
    const QPoint from = penPos_;
    penPos_ = QPoint(x, y);
    if (Pen.Style == psClear || from == penPos_) return;
    const QColor pen = ToQColor(Pen.Color);
    if (from.y() == y) {
        const int l = std::min(from.x(), x + (x < from.x() ? 1 : 0));
        painter_->fillRect(QRect(l, y, std::abs(x - from.x()), 1), pen);
    } else if (from.x() == x) {
        const int t = std::min(from.y(), y + (y < from.y() ? 1 : 0));
        painter_->fillRect(QRect(x, t, 1, std::abs(y - from.y())), pen);
    } else {
        ApplyPen();
        painter_->drawLine(from, penPos_);
    }
}

void TCanvas::FillRegion(const QRegion& region, TColor color)
{
    if (region.isEmpty()) return;
    const QColor c = ToQColor(color);
    for (const QRect& r : region) painter_->fillRect(r, c);
}

void TCanvas::PatBlt(int x, int y, int w, int h)
{
    FillRect({x, y, x + w, y + h});
}

void TCanvas::DrawEdge(const TRect& rect, unsigned edge, unsigned flags)
{
    TRect r = rect;
    auto layer = [&](TColor topLeft, TColor bottomRight) {
        if (r.IsEmpty()) return;
        const QColor tl = ToQColor(topLeft), br = ToQColor(bottomRight);
        if (flags & BF_LEFT) painter_->fillRect(QRect(r.Left, r.Top, 1, r.Height() - 1), tl);
        if (flags & BF_TOP) painter_->fillRect(QRect(r.Left, r.Top, r.Width() - 1, 1), tl);
        if (flags & BF_RIGHT) painter_->fillRect(QRect(r.Right - 1, r.Top, 1, r.Height()), br);
        if (flags & BF_BOTTOM) painter_->fillRect(QRect(r.Left, r.Bottom - 1, r.Width(), 1), br);
        if (flags & BF_LEFT) ++r.Left;
        if (flags & BF_TOP) ++r.Top;
        if (flags & BF_RIGHT) --r.Right;
        if (flags & BF_BOTTOM) --r.Bottom;
    };
    if (edge & BDR_RAISEDOUTER)
        layer(cl3DLight, cl3DDkShadow);
    else if (edge & BDR_SUNKENOUTER)
        layer(clBtnShadow, clBtnHighlight);
    if (edge & BDR_RAISEDINNER)
        layer(clBtnHighlight, clBtnShadow);
    else if (edge & BDR_SUNKENINNER)
        layer(cl3DDkShadow, cl3DLight);
}

void TCanvas::DrawFocusRect(const TRect& r)
{
    if (r.IsEmpty()) return;
    painter_->save();
    painter_->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    auto dot = [&](int x, int y) {
        if (((x - r.Left) + (y - r.Top)) % 2 == 0) painter_->fillRect(QRect(x, y, 1, 1), Qt::white);
    };
    for (int x = r.Left; x < r.Right; ++x) {
        dot(x, r.Top);
        if (r.Bottom - 1 > r.Top) dot(x, r.Bottom - 1);
    }
    for (int y = r.Top + 1; y < r.Bottom - 1; ++y) {
        dot(r.Left, y);
        if (r.Right - 1 > r.Left) dot(r.Right - 1, y);
    }
    painter_->restore();
}

QFont TCanvas::EffectiveFont() const
{
    QFont f = Font.Font;
    if (f.pixelSize() <= 0 && f.pointSizeF() > 0) f.setPixelSize(qRound(f.pointSizeF() * ScreenPixelsPerInch() / 72.0));
    f.setStyleStrategy(QFont::NoAntialias);
    return f;
}

int TCanvas::TextWidth(const QString& text)
{
    return QFontMetrics(EffectiveFont()).horizontalAdvance(text);
}

int TCanvas::TextHeight(const QString& text)
{
    Q_UNUSED(text);
    return QFontMetrics(EffectiveFont()).height();
}

int TCanvas::DrawText(const QString& text, TRect& r, unsigned flags)
{
    int qt = 0;
    if (flags & DT_CENTER)
        qt |= Qt::AlignHCenter;
    else if (flags & DT_RIGHT)
        qt |= Qt::AlignRight;
    else
        qt |= Qt::AlignLeft;
    if (flags & DT_SINGLELINE) {
        qt |= Qt::TextSingleLine;
        if (flags & DT_VCENTER)
            qt |= Qt::AlignVCenter;
        else if (flags & DT_BOTTOM)
            qt |= Qt::AlignBottom;
        else
            qt |= Qt::AlignTop;
    } else {
        qt |= Qt::AlignTop;
    }
    if (flags & DT_WORDBREAK) qt |= Qt::TextWordWrap;
    if (flags & DT_EXPANDTABS) qt |= Qt::TextExpandTabs;
    if (!(flags & DT_NOPREFIX)) qt |= Qt::TextShowMnemonic;

    const QFont font = EffectiveFont();
    if (flags & DT_CALCRECT) {
        QFontMetrics fm(font);
        int width = 0, height = 0;
        if (flags & DT_WORDBREAK) {
            const QRect b = fm.boundingRect(QRect(r.Left, r.Top, std::max(1, r.Width()), 1 << 20),
                                            (qt & ~int(Qt::AlignVertical_Mask)) | Qt::AlignTop, text);
            width = b.width();
            height = b.height();
        } else {
            // Advance widths, as the text is laid out; "&&" shows one "&",
            // a single "&" none.
            QString shown = text;
            if (!(flags & DT_NOPREFIX)) {
                shown.clear();
                for (int i = 0; i < text.size(); ++i) {
                    if (text[i] == '&' && i + 1 < text.size()) ++i;
                    shown += text[i];
                }
            }
            const QStringList lines =
                (flags & DT_SINGLELINE) ? QStringList{shown} : shown.split('\n');
            for (QString line : lines) {
                if (flags & DT_EXPANDTABS) line.replace('\t', QString(8, ' '));
                width = std::max(width, fm.horizontalAdvance(line));
            }
            height = int(lines.size()) * fm.height();
        }
        r.Right = r.Left + width;
        r.Bottom = r.Top + height;
        return height;
    }
    painter_->setFont(font);
    if (!TransparentText) painter_->fillRect(r.ToQRect(), ToQColor(Brush.Color));
    painter_->setPen(ToQColor(Font.Color));
    QRect bounding;
    painter_->drawText(r.ToQRect(), qt, text, &bounding);
    return bounding.height();
}

void TCanvas::TextOut(int x, int y, const QString& text)
{
    const QFont font = EffectiveFont();
    QFontMetrics fm(font);
    painter_->setFont(font);
    const QRect box(x, y, fm.horizontalAdvance(text), fm.height());
    if (!TransparentText) painter_->fillRect(box, ToQColor(Brush.Color));
    painter_->setPen(ToQColor(Font.Color));
    painter_->drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}

void TCanvas::DrawDisabledText(const QString& text, int x, int y, int w, int h)
{
    painter_->save();
    painter_->setClipRect(QRect(x, y, w + 1, h + 1), Qt::IntersectClip);
    const TColor saved = Font.Color;
    const bool savedMode = TransparentText;
    TransparentText = true;
    Font.Color = clBtnHighlight;
    TextOut(x + 1, y + 1, text);
    Font.Color = clBtnShadow;
    TextOut(x, y, text);
    Font.Color = saved;
    TransparentText = savedMode;
    painter_->restore();
}

void TCanvas::Draw(int x, int y, const QImage& image)
{
    if (image.isNull()) return;
    painter_->drawImage(QPoint(x, y), image);
}

void TCanvas::StretchDraw(const TRect& dst, const QImage& image, const QRect& src)
{
    if (image.isNull() || dst.IsEmpty() || src.isEmpty()) return;
    painter_->drawImage(dst.ToQRect(), image, src);
}

void TCanvas::SetClipRegion(const QRegion& region)
{
    painter_->setClipRegion(region);
}

void TCanvas::ClearClip()
{
    painter_->setClipping(false);
}

void TCanvas::ExcludeClipRect(const TRect& r)
{
    const QRegion current = painter_->hasClipping() ? painter_->clipRegion() : QRegion(DeviceBounds());
    painter_->setClipRegion(current.subtracted(QRegion(r.ToQRect())));
}

int ScreenColorDepth()
{
    if (g_depthOverride) return *g_depthOverride;
    if (auto* screen = QGuiApplication::primaryScreen()) return screen->depth();
    return 32;
}

void SetScreenColorDepthForTesting(std::optional<int> bitsPerPixel)
{
    g_depthOverride = bitsPerPixel;
}

int ScreenPixelsPerInch()
{
    return g_dpi;
}

void SetScreenPixelsPerInch(int dpi)
{
    g_dpi = dpi > 0 ? dpi : 96;
}

QImage MakeCanvasImage(int width, int height, TColor fill)
{
    QImage image(std::max(1, width), std::max(1, height), QImage::Format_RGB32);
    const int dpm = qRound(ScreenPixelsPerInch() / 0.0254);
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    image.fill(ToQColor(fill));
    return image;
}
