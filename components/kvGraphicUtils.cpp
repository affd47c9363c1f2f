// Button faces and the small drawing routines around them. Classic faces are
// drawn with the canvas's GDI-style shapes; themed ones through the theme
// stand-in. The theme test is asked at each decision, never cached.
#include "kvGraphicUtils.h"

#include <QColor>
#include <QVector>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Rebuilds the pixel as a TColor from its red, green and blue bytes and drops alpha. Callers use
// it to take a key colour from the bottom-left pixel, (0, height - 1).
TColor PixelColor(const QImage& image, int x, int y)
{
    const QRgb p = image.pixel(x, y);
    return RGBColor(qRed(p), qGreen(p), qBlue(p));
}

// The image with every pixel of `transparent` made see-through.
QImage WithTransparency(const QImage& image, TColor transparent)
{
    // The copy is converted to ARGB32 so that each pixel carries alpha. The key goes through
    // ColorToRGB first because each pixel is compared as an RGBColor. A matching pixel becomes 0,
    // which is fully transparent black.
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    const TColor key = ColorToRGB(transparent);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if (RGBColor(qRed(line[x]), qGreen(line[x]), qBlue(line[x])) == key) line[x] = 0;
    }
    return out;
}

// Replaces the 4-connected area of the colour at (x, y) with `fill`.
void FloodFillSurface(QImage& image, int x, int y, QRgb fill)
{
    // A start point outside the image does nothing.
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) return;
    const QRgb target = image.pixel(x, y);
    // This early return is required, not an optimisation. If fill equalled target, every repainted
    // pixel would still match and be pushed again, so the loop would never end.
    if (target == fill) return;
    // Uses an explicit stack instead of recursion. Neighbours are pushed without checks; bounds
    // and colour are tested when a point is popped, so edge pixels and already-filled pixels are
    // dropped there.
    std::vector<QPoint> todo{QPoint(x, y)};
    while (!todo.empty()) {
        const QPoint p = todo.back();
        todo.pop_back();
        if (p.x() < 0 || p.y() < 0 || p.x() >= image.width() || p.y() >= image.height()) continue;
        if (image.pixel(p) != target) continue;
        image.setPixel(p, fill);
        todo.push_back(p + QPoint(1, 0));
        todo.push_back(p + QPoint(-1, 0));
        todo.push_back(p + QPoint(0, 1));
        todo.push_back(p + QPoint(0, -1));
    }
}

// A silhouette of the pixels that are not `background`, in one colour.
QImage Silhouette(const QImage& image, TColor background, TColor ink, bool alsoWhiteIsBackground)
{
    // The output is the same size and starts fully transparent. Source pixels with alpha 0, pixels
    // of the background key and, when alsoWhiteIsBackground is set, white pixels stay transparent.
    // Every other pixel becomes ink. For example, a black arrow on grey with key grey gives an
    // arrow-shaped patch of ink.
    QImage out(image.size(), QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    const TColor key = ColorToRGB(background);
    const QRgb inkRgb = ToQColor(ink).rgb();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) == 0) continue;
            const TColor c = RGBColor(qRed(p), qGreen(p), qBlue(p));
            if (c == key || (alsoWhiteIsBackground && c == clWhite)) continue;
            out.setPixel(x, y, inkRgb);
        }
    return out;
}

// A bitmap drawn disabled: its ink embossed, highlight below-right, shadow on top.
void DrawDisabledBitmap(TCanvas& canvas, const QImage& bitmap, int x, int y, int w, int h)
{
    // The requested size is clipped to the bitmap and the copy starts at (0, 0). A zero or
    // negative w or h gives a null copy, so nothing is drawn.
    const QImage part = bitmap.copy(0, 0, std::min(w, bitmap.width()), std::min(h, bitmap.height()));
    if (part.isNull()) return;
    // The background is the bottom-left pixel of the clipped part. The highlight silhouette is
    // drawn first at (+1, +1), then the shadow silhouette on top at (x, y), so the highlight shows
    // only along the lower-right edges.
    const TColor bg = PixelColor(part, 0, part.height() - 1);
    canvas.Draw(x + 1, y + 1, Silhouette(part, bg, clBtnHighlight, true));
    canvas.Draw(x, y, Silhouette(part, bg, clBtnShadow, true));
}

}  // namespace

TColor DarkenColor(TColor color, unsigned char amount)
{
    const TColor c = ColorToRGB(color);
    // Bytes not above amount go to 0. The extra x / 100 darkens bright bytes a little more, and
    // max(0, …) catches the one case that would go negative. For example, x=200, amount=42 gives
    // 200-42-2=156; x=254, amount=253 gives 254-253-2=-1, which is clamped to 0.
    auto dark = [amount](int x) { return x > amount ? std::max(0, x - amount - x / 100) : 0; };
    return RGBColor(dark(GetRValue(c)), dark(GetGValue(c)), dark(GetBValue(c)));
}

TColor LightenColor(TColor color, unsigned char amount)
{
    const TColor c = ColorToRGB(color);
    // Adds amount and saturates at 255. For example, x=100, amount=36 gives 136; x=230, amount=36
    // fails 219 > 230 and gives 255.
    auto light = [amount](int x) { return 255 - amount > x ? x + amount : 255; };
    return RGBColor(light(GetRValue(c)), light(GetGValue(c)), light(GetBValue(c)));
}

void StretchBltTransparent(TCanvas& dst, int dstX, int dstY, int dstW, int dstH, const QImage& src, int srcX,
                           int srcY, int srcW, int srcH, TColor transparent)
{
    // A null source or any size of 0 or less draws nothing. Otherwise the source rectangle is cut
    // out, its key pixels are made transparent, and it is stretched into the destination
    // rectangle, given as left, top, right, bottom.
    if (src.isNull() || dstW <= 0 || dstH <= 0 || srcW <= 0 || srcH <= 0) return;
    const QImage part = WithTransparency(src.copy(srcX, srcY, srcW, srcH), transparent);
    dst.StretchDraw({dstX, dstY, dstX + dstW, dstY + dstH}, part, part.rect());
}

void DrawTransparentBitmapRect(TCanvas& canvas, const QImage& bitmap, TColor transparentColor, int x, int y,
                               int dstW, int dstH, int srcX, int srcY, int srcW, int srcH)
{
    if (bitmap.isNull()) return;
    // The destination sizes fall back one by one. The source rectangle is reset as a whole, origin
    // included, as soon as either its width or its height is below 1.
    if (dstW < 1) dstW = bitmap.width();
    if (dstH < 1) dstH = bitmap.height();
    if (srcW < 1 || srcH < 1) {
        srcX = srcY = 0;
        srcW = bitmap.width();
        srcH = bitmap.height();
    }
    const bool mono = bitmap.depth() == 1;
    // clNoTransparency stretches the bitmap as it is, with no keying.
    if (transparentColor == clNoTransparency) {
        canvas.StretchDraw({x, y, x + dstW, y + dstH}, bitmap, QRect(srcX, srcY, srcW, srcH));
        return;
    }
    TColor key;
    // clBottomLeftPixel keys on the bottom-left pixel of the whole bitmap, not of the source part.
    // For a 1-bit bitmap any other requested colour is replaced by white.
    if (transparentColor == clBottomLeftPixel)
        key = PixelColor(bitmap, 0, bitmap.height() - 1);
    else
        key = mono ? clWhite : ColorToRGB(transparentColor);
    StretchBltTransparent(canvas, x, y, dstW, dstH, bitmap, srcX, srcY, srcW, srcH, key);
}

void DrawTransparentBitmap(TCanvas& canvas, int x, int y, const QImage& bitmap, TColor transparentColor)
{
    // Draws the whole bitmap at its natural size.
    DrawTransparentBitmapRect(canvas, bitmap, transparentColor, x, y, bitmap.width(), bitmap.height(), 0, 0,
                              bitmap.width(), bitmap.height());
}

void DrawTextCalc(TCanvas& canvas, const TRect& rect, const QString& text, bool wordWrap, TRect& calcRect)
{
    // calcRect starts as a copy of rect. The DT_CALCRECT flag makes the canvas write the measured
    // bounds into calcRect. Word breaking is added only when wordWrap is set.
    calcRect = rect;
    canvas.DrawText(text, calcRect, DT_CALCRECT | DT_EXPANDTABS | (wordWrap ? DT_WORDBREAK : 0u));
}

void DrawDisabledText(TCanvas& canvas, const QString& text, int x, int y, int w, int h)
{
    canvas.DrawDisabledText(text, x, y, w, h);
}

int GetScreenColorDepth()
{
    return ScreenColorDepth();
}

bool ShadowedAllowed()
{
    // Screens of 8 bits per pixel or less allow shading only when themes are active.
    return GetScreenColorDepth() >= 9 || ThemesActive();
}

QString EllipsisText(const QString& s, TCanvas& canvas, int width)
{
    QString result = s;
    int i = 1;
    // The first pass tests the untouched string. Each later pass keeps s.size() - i characters and
    // appends "...", so the first shortened form already drops two characters. For example,
    // "Hello" goes through "Hel...", "He...", "H..." and ends at "..." when i reaches the string's
    // length, even if that still does not fit.
    while (i <= s.size() && canvas.TextWidth(result) > width) {
        ++i;
        result = s.left(std::max<qsizetype>(0, s.size() - i)) + "...";
    }
    return result;
}

TGraphicClass GetGraphicClassOfStream(QIODevice& stream)
{
    // A test runs only when the stream is at least as long as the bytes it reads, so a stream
    // under 10 bytes always gives gcNone. The tests run in the order shown and the first match
    // wins. Each one compares fixed signatures read little-endian at fixed offsets.
    const qint64 size = stream.size();
    // Each test reads from the start and puts the position back.
    auto head = [&stream](int n) {
        const qint64 pos = stream.pos();
        stream.seek(0);
        QByteArray bytes = stream.read(n);
        stream.seek(pos);
        return bytes;
    };
    if (size >= 100) {
        const QByteArray b = head(100);
        if (b.size() == 100 && qFromLittleEndian<quint32>(b.constData() + 40) == 0x464D4520u) return gcMetafile;
    }
    if (size >= 22) {
        const QByteArray b = head(22);
        if (b.size() == 22 && qFromLittleEndian<quint32>(b.constData()) == 0x9AC6CDD7u) return gcMetafile;
    }
    if (size >= 14) {
        const QByteArray b = head(14);
        if (b.size() == 14 && qFromLittleEndian<quint16>(b.constData()) == 0x4D42) return gcBitmap;
    }
    if (size >= 10) {
        static const QByteArray jfif("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10);
        if (head(10) == jfif) return gcJPEG;
        const QByteArray b = head(6);
        // The icon test is the last fallback. Any stream of 10 or more bytes whose 16-bit word at
        // offset 2 is 0 or 1 is reported as an icon.
        if (b.size() == 6 && qFromLittleEndian<quint16>(b.constData() + 2) < 2) return gcIcon;
    }
    return gcNone;
}

QImage ComboArrowBitmap()
{
    // Builds an 11×6 image on button face. Rows 1 to 4 get black runs at x 2..8, 3..7, 4..6 and 5
    // alone, which form a downward triangle. Rows 0 and 5 stay background.
    QImage image(11, 6, QImage::Format_RGB32);
    image.fill(ToQColor(clBtnFace));
    const QRgb ink = qRgb(0, 0, 0);
    for (int row = 0; row < 4; ++row)
        for (int x = 2 + row; x <= 8 - row; ++x) image.setPixel(x, 1 + row, ink);
    return image;
}

void DrawGridButton(TCanvas& canvas, QWidget* wnd, const TRect& rect, bool flat, bool enabled, bool down,
                    bool ellipsis, bool comboArrow, bool shadowed, TkvBtnForm edgeForm)
{
    // Disabled takes priority over down. The face is drawn with one glyph slot, no caption, no
    // focus and hiLightMode 0.
    const int state = !enabled ? bfsDisabled : down ? bfsDown : bfsUp;
    DrawButtonFace(canvas, wnd, nullptr, QString(), rect, clBtnFace, clBtnFace, canvas.Font.Color, 1, state, edgeForm,
                   0, false, flat, false, shadowed, false, false, ellipsis, comboArrow, false, false);
}

void DrawButtonFace(TCanvas& canvas, QWidget* wnd, const QImage* glyph, const QString& captionIn, const TRect& rect,
                    TColor color, TColor hiLightColor, TColor focusedTextColor, int numGlyphs, int state,
                    TkvBtnForm edgeForm, int hiLightMode, bool focused, bool flat, bool glyphRight, bool shadowed,
                    bool doFocusText, bool drawFocus, bool ellipsis, bool comboArrow, bool dropDownPart,
                    bool dropDownDown)
{
    // W and H come from the original rect. R is the working rectangle that later steps shift and
    // shrink.
    const int W = rect.Width();
    const int H = rect.Height();
    TRect R = rect;
    QString caption = captionIn;
    // A strip cannot hold fewer than one image.
    if (numGlyphs < 1) numGlyphs = 1;
    // The theme test is evaluated afresh on each call. Ellipse faces are never themed, so they
    // always take the classic path.
    auto themed = [&] { return shadowed && ThemesActive() && edgeForm != efEllipse; };

    // 1. Corner size of every rounded shape.
    const int r = (W > 20 && H > 20) ? 5 : 3;

    // 2. The combo arrow is the glyph (its background white, so transparent);
    // the caller's own glyph is left as it is.
    QImage comboGlyph;
    // The combo arrow is used as the glyph only when themes do not draw it. Filling from the
    // corner turns the arrow's surrounding face colour white. Step 11 then keys on the bottom-left
    // pixel, which lies in that same white area, so the arrow's background becomes transparent.
    if (comboArrow && !(shadowed && ThemesActive())) {
        comboGlyph = ComboArrowBitmap();
        FloodFillSurface(comboGlyph, 0, 0, qRgb(255, 255, 255));
        glyph = &comboGlyph;
    }

    // 3. Width of one image of the strip.
    const bool glyphCounts = glyph && !glyph->isNull() && glyph->width() > 0 && glyph->height() > 0;
    // The strip is split into numGlyphs images of equal width. For example, a 64-pixel strip with
    // 4 images gives glyphW 16. index later picks the slice for the state.
    const int glyphW = glyphCounts ? glyph->width() / numGlyphs : 0;
    int index = 0;
    bool drawn = false;

    // 4. Theme background.
    if (themed()) {
        QString cls;
        int stateId = 1;
        if (comboArrow) {
            cls = "combobox";
            stateId = state == bfsDisabled ? 4 : state == bfsDown ? 3 : 1;
        } else if (drawFocus || (H < 32 && !flat)) {
            cls = "button";
            if (state == bfsDown)
                stateId = 3;
            else if (state == bfsDisabled)
                stateId = 4;
            else if (state == bfsHot && W > 17 && H > 17 && drawFocus)
                stateId = 2;
            else
                stateId = focused ? 5 : 1;
        } else {
            cls = "toolbar";
            stateId = state == bfsDown ? 3 : state == bfsDisabled ? 4 : state == bfsHot ? 2 : (flat ? 1 : 2);
        }
        uxtheme::HTHEME theme = uxtheme::OpenThemeData(wnd, cls);
        uxtheme::DrawThemeBackground(theme, canvas, 1, stateId, R);
        uxtheme::CloseThemeData(theme);
        // A themed combo face ends here, with no caption, focus or drop-down arrow.
        if (comboArrow) return;
        drawn = true;
    }

    // 5. State faces; the region is what the shading of step 6 covers.
    const bool classic = !themed();
    QRegion region;
    bool hasRegion = false;
    // Records the face shape inset by the border width. Step 6 clips its shading to this region.
    // It is set only in classic branches, so themed faces are never shaded.
    auto setRegion = [&](int inset, int corner) {
        const TRect b = rect.Inflate(-inset, -inset);
        if (edgeForm == efRoundRect)
            region = CreateRoundRectRgn(b.Left, b.Top, b.Right, b.Bottom, corner, corner);
        else if (edgeForm == efEllipse)
            region = CreateEllipticRgn(b.Left, b.Top, b.Right, b.Bottom);
        else
            region = CreateRectRgn(b.Left, b.Top, b.Right, b.Bottom);
        hasRegion = true;
    };
    // Rounded rectangle or ellipse, by the edge form.
    auto shape = [&](int l, int t, int rr, int b, int corner) {
        if (edgeForm == efEllipse)
            canvas.Ellipse({l, t, rr, b});
        else
            canvas.RoundRect({l, t, rr, b}, corner, corner);
    };
    const int L = R.Left, T = R.Top, RR = R.Right, B = R.Bottom;
    canvas.Pen.Style = psSolid;
    // Image index per state: Up uses 4 when focused with more than 4 images; Down uses 3, or 2
    // with exactly 3 images; Hot uses 2; Disabled uses 1. Otherwise the index stays at 0. For
    // example, a 2-image strip shows image 0 when down.
    switch (state) {
    case bfsUp:
        // A flat Up face draws nothing here and leaves drawn false, so the fallback at step 5's
        // end outlines it.
        if (flat) break;
        canvas.Brush.Style = bsSolid;
        canvas.Brush.Color = color;
        if (classic) {
            if (edgeForm == efRect) {
                canvas.FillRect(R);
                canvas.DrawEdge(R, BDR_RAISEDINNER, BF_RECT);
            } else {
                canvas.Pen.Color = clBtnShadow;
                // The full outline is drawn in shadow, then a highlight outline one pixel smaller
                // on the right and bottom. This leaves shadow showing only on those two edges.
                shape(L, T, RR, B, r);
                canvas.Pen.Color = clBtnHighlight;
                shape(L, T, RR - 1, B - 1, r);
            }
            setRegion(1, r);
        }
        if (focused && numGlyphs > 4) index = 4;
        drawn = true;
        break;
    case bfsDown:
        canvas.Brush.Style = bsSolid;
        canvas.Pen.Color = clWindowFrame;
        canvas.Brush.Color = hiLightColor;
        if (classic) {
            if (edgeForm == efRect)
                canvas.Rectangle(R);
            else
                shape(L, T, RR, B, r);
            if (flat) {
                setRegion(1, r);
            } else {
                canvas.Pen.Color = clBtnShadow;
                if (edgeForm == efRect)
                    canvas.Rectangle({L + 1, T + 1, RR - 1, B - 1});
                else
                    shape(L + 1, T + 1, RR - 1, B - 1, r);
                // A non-flat down face has two borders, so its shading region is inset by 2
                // instead of 1.
                setRegion(2, r);
            }
        }
        if (numGlyphs > 3)
            index = 3;
        else if (numGlyphs > 2)
            index = 2;
        // Shifting R moves the caption and glyph one pixel down and right, so the button looks
        // pressed.
        R = R.Offset(1, 1);
        drawn = true;
        break;
    case bfsHot:
        canvas.Brush.Style = bsSolid;
        canvas.Brush.Color = hiLightColor;
        if (classic) {
            if (edgeForm == efRect) {
                canvas.FillRect(R);
                if (flat) {
                    canvas.DrawEdge(R, BDR_RAISEDINNER, BF_RECT);
                    setRegion(1, r);
                } else {
                    canvas.DrawEdge(R, EDGE_RAISED, BF_RECT);
                    setRegion(2, r);
                }
                canvas.Pen.Color = clWindowFrame;
            } else {
                if (flat) {
                    canvas.Pen.Color = clBtnShadow;
                    shape(L, T, RR, B, r);
                    canvas.Pen.Color = clBtnHighlight;
                    shape(L, T, RR - 1, B - 1, r);
                } else {
                    canvas.Pen.Color = clWindowFrame;
                    shape(L, T, RR, B, r);
                    canvas.Pen.Color = clBtnShadow;
                    shape(L, T, RR - 1, B - 1, r);
                    canvas.Pen.Color = clBtnHighlight;
                    shape(L + 1, T + 1, RR - 1, B - 1, r - 1);
                }
                setRegion(1, r);
            }
        }
        if (numGlyphs > 2) index = 2;
        drawn = true;
        break;
    case bfsDisabled:
        canvas.Brush.Color = color;
        // A flat disabled face leaves drawn false and gets the fallback outline. The disabled
        // image index is still chosen.
        if (!flat) {
            if (classic) {
                canvas.Pen.Color = clBtnShadow;
                if (edgeForm == efRect) {
                    canvas.Rectangle(R);
                } else {
                    shape(L, T, RR, B, r);
                    canvas.Pen.Color = clBtnHighlight;
                    shape(L, T, RR - 1, B - 1, r);
                }
            }
            drawn = true;
        }
        if (numGlyphs > 1) index = 1;
        break;
    default:
        break;
    }
    if (!drawn) {
        canvas.Brush.Style = bsSolid;
        canvas.Brush.Color = color;
        // A flat face without drawFocus is outlined in its own face colour, so no border shows.
        // This fallback also covers state values outside the four known ones.
        canvas.Pen.Color = flat ? (drawFocus ? clBtnShadow : color) : clBtnShadow;
        if (edgeForm == efRoundRect)
            canvas.RoundRect(R, r, r);
        else if (edgeForm == efEllipse)
            canvas.Ellipse({R.Left + 1, R.Top + 1, R.Right - 1, R.Bottom - 1});
        else
            canvas.Rectangle(R);
        canvas.Pen.Color = clWindowText;
    }

    // 6. Banded shading over the face region.
    if (shadowed && hasRegion && !themed() &&
        (state == bfsDown || state == bfsHot || (state == bfsUp && !flat))) {
        // Each of nine bands is hb/9 rows tall and extends one row into the next, so no gaps
        // appear. Hot shifts the box by (1, 1) and stretches each band two more rows. Rows count
        // from rect.Top, and every band is clipped to the face region. For example, hb=27 gives
        // q=3, so bands start at rows 0-4, 3-7 and so on.
        QRect box = region.boundingRect();
        if (state == bfsHot) box.translate(1, 1);
        const int bl = box.left(), br = box.left() + box.width();
        const int hb = box.height();
        const int q = hb / 9;
        const TColor base = canvas.Brush.Color;
        const int extra = state == bfsHot ? 2 : 0;
        auto band = [&](int y1, int y2, TColor c) {
            const QRegion rows = CreateRectRgn(bl, rect.Top + y1, br, rect.Top + y2 + extra);
            canvas.FillRegion(rows.intersected(region), c);
        };
        // Down shades from darkest at the top (42) to 6 and leaves band 7 unshaded. Its base is
        // hiLightColor. Up and Hot lighten at the top and darken the bottom two bands instead.
        if (state == bfsDown) {
            band(0, q + 1, DarkenColor(base, 42));
            band(q, 2 * q + 1, DarkenColor(base, 36));
            band(2 * q, 3 * q + 1, DarkenColor(base, 30));
            band(3 * q, 4 * q + 1, DarkenColor(base, 24));
            band(4 * q, 5 * q + 1, DarkenColor(base, 18));
            band(5 * q, 6 * q + 1, DarkenColor(base, 12));
            band(6 * q, 7 * q + 1, DarkenColor(base, 6));
            band(8 * q, hb + 1, LightenColor(base, 6));
        } else {
            band(0, q + 1, LightenColor(base, 36));
            band(q, 2 * q + 1, LightenColor(base, 30));
            band((2 * hb) / 9, 3 * q + 1, LightenColor(base, 24));
            band(3 * q, 4 * q + 1, LightenColor(base, 18));
            band(4 * q, 5 * q + 1, LightenColor(base, 12));
            band(5 * q, 6 * q + 1, LightenColor(base, 6));
            band(7 * q, 8 * q + 1, DarkenColor(base, 6));
            band(8 * q, hb + 1, DarkenColor(base, 12));
        }
    }

    // 7. Three dots in place of glyph and caption.
    if (ellipsis) {
        const int d = 2;
        // The dots are 2 pixels square, and the gap is (W-12)/2 clamped to 1..3. For example, W=20
        // gives gap 3 and a first dot at 4, so dots sit at 4, 9 and 14 with 4 pixels spare on each
        // side. The return skips the caption, glyph, focus and drop-down arrow.
        const int gap = std::clamp((W - 6 - 3 * d) / 2, 1, 3);
        int x = (W - 3 * d - 2 * gap) / 2 + rect.Left;
        int y = (H - d) / 2 + rect.Top;
        if (state == bfsDown) {
            ++x;
            ++y;
        }
        canvas.Brush.Style = bsSolid;
        canvas.Brush.Color = state == bfsDisabled ? clGrayText : clBtnText;
        canvas.PatBlt(x, y, d, d);
        canvas.PatBlt(x + gap + d, y, d, d);
        canvas.PatBlt(x + 2 * gap + 2 * d, y, d, d);
        return;
    }

    // 8. Layout of glyph and caption.
    int TW = 0;
    int GL = 0, GT = 0;
    // Reserves 13 pixels on the right for the drop-down arrow.
    if (dropDownPart) R.Right -= 13;
    if (glyphCounts) {
        GT = H / 2 + R.Top - glyph->height() / 2;
        if (!caption.isEmpty()) {
            // TW is the width of the text, the glyph and a 6-pixel gap, capped at W-19. The
            // caption is then fitted to W-22-glyphW. For example, W=100, glyphW=16 and text 90
            // wide give TW=81 and a caption fitted to 62.
            TW = canvas.TextWidth(caption) + glyphW + 6;
            if (TW > W - 19) {
                TW = W - 19;
                caption = EllipsisText(caption, canvas, W - 22 - glyphW);
            }
            // The glyph and text are centred as one block. For example, with R from 0 to 100,
            // TW=60 and glyphW=16, the glyph sits at 20 and the text starts at 42. With glyphRight
            // the glyph ends the block instead.
            if (glyphRight) {
                GL = (R.Right - R.Left) / 2 + R.Left + TW / 2 - glyphW;
                R.Right = rect.Left + W / 2 - TW / 2 + canvas.TextWidth(caption);
            } else {
                GL = (R.Right - R.Left) / 2 + R.Left - TW / 2;
                R.Left = (R.Right - R.Left) / 2 - TW / 2 + R.Left + glyphW + 6;
            }
            ++R.Top;
            --R.Bottom;
        } else {
            GL = (R.Right - R.Left) / 2 + R.Left - glyphW / 2;
        }
    }

    // 9. Caption with its effect.
    if (!caption.isEmpty()) {
        // TransparentText keeps the face showing behind the caption. With a glyph, the text is
        // aligned within R with 2-pixel margins; without one, it is centred in R.
        canvas.TransparentText = true;
        auto captionDraw = [&] {
            if (TW != 0) {
                TRect c{R.Left + 2, R.Top, R.Right - 2, R.Bottom};
                canvas.DrawText(caption, c, DT_SINGLELINE | DT_VCENTER | (glyphRight ? DT_RIGHT : DT_LEFT));
            } else {
                TRect c = R;
                canvas.DrawText(caption, c, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
            }
        };
        // Disabled draws a white copy at (+1, +1) and then grey text on top, which looks embossed.
        // Mode 1 adds a highlight copy at (-1, -1). In mode 2, Hot draws the final text 2 pixels
        // up and left of the grey copy.
        if (state == bfsDisabled) {
            canvas.Font.Color = clWhite;
            R = R.Offset(1, 1);
            captionDraw();
            R = R.Offset(-1, -1);
            canvas.Font.Color = clGrayText;
        } else if ((state == bfsDown || state == bfsHot) && hiLightMode == 1) {
            canvas.Font.Color = clBtnHighlight;
            R = R.Offset(-1, -1);
            captionDraw();
            R = R.Offset(1, 1);
        } else if ((state == bfsDown || state == bfsHot) && hiLightMode == 2) {
            canvas.Font.Color = clGrayText;
            captionDraw();
            if (state == bfsHot) R = R.Offset(-2, -2);
        }
        // The final pass uses focusedTextColor when focused with doFocusText, and clWindowText in
        // the Up state. Otherwise it keeps whatever colour is set at that point.
        if (focused && doFocusText)
            canvas.Font.Color = focusedTextColor;
        else if (state == bfsUp)
            canvas.Font.Color = clWindowText;
        if (glyphRight && state == bfsDown) R = R.Offset(1, 0);
        captionDraw();
    }

    // 10. Focus rectangle; on an ellipse it hugs the content inside the curve.
    if (focused && drawFocus) {
        // The focus rectangle is the face inset by 3. On an ellipse it spans the content width
        // plus 6, and its height follows the curve at that half-width. For example, W=60, H=30,
        // tw=40 gives hw=30, ht=20, sqrt(500)×15/30≈11, so shrink=5. a is clamped at 0 when the
        // content is wider than the ellipse.
        TRect F = rect.Inflate(-3, -3);
        if (edgeForm == efEllipse) {
            int tw = TW;
            if (tw == 0) tw = !caption.isEmpty() ? canvas.TextWidth(caption) : (glyphCounts ? glyphW : 0);
            F.Left = rect.Left + W / 2 - tw / 2 - 3;
            F.Right = F.Left + tw + 6;
            const long long hw = W / 2, ht = tw / 2;
            long long a = hw * hw - ht * ht;
            if (a < 0) a = 0;
            const int k = hw > 0 ? int(std::nearbyint(std::sqrt(double(a)) * (H / 2) / double(hw))) : 0;
            const int shrink = H / 2 - k + 1;
            F.Top += shrink;
            F.Bottom -= shrink;
        }
        // The focus rectangle follows the content's one-pixel press offset.
        if (state == bfsDown) F = F.Offset(1, 1);
        canvas.DrawFocusRect(F);
    }

    // 11. The glyph image of the state.
    if (glyphCounts) {
        // A single-image strip that is disabled is embossed from its ink. Otherwise the index
        // slice is drawn keyed on its own bottom-left pixel.
        if (numGlyphs == 1 && state == bfsDisabled) {
            DrawDisabledBitmap(canvas, *glyph, GL, GT, glyphW, glyph->height());
        } else {
            const QImage image = glyph->copy(index * glyphW, 0, glyphW, glyph->height());
            const TColor key = PixelColor(image, 0, image.height() - 1);
            // In hiLightMode 3, Hot draws a grey silhouette at (+1, +1) and the glyph at (-1, -1),
            // which makes the glyph look lifted by 2 pixels. Down shifts the glyph by 1 only when
            // the face is at least 20 pixels wide or high.
            if (state == bfsHot && hiLightMode == 3)
                canvas.Draw(GL + 1, GT + 1, Silhouette(image, key, clGray, false));
            int e = 0;
            if (state == bfsDown && hiLightMode != 3 && (W >= 20 || H >= 20))
                e = 1;
            else if (state == bfsHot && hiLightMode == 3)
                e = -1;
            DrawTransparentBitmapRect(canvas, image, key, GL + e, GT + e, 0, 0, 0, 0, 0, 0);
        }
    }

    // 12. The drop-down arrow.
    if (dropDownPart) {
        // The arrow is a filled triangle 4 pixels wide, centred on the full rect's height in the
        // 13-pixel strip reserved in step 8. It moves (1, 1) only when pressed and enabled.
        const int p = (dropDownDown && state != bfsDisabled) ? 1 : 0;
        const TColor c = state == bfsDisabled ? clBtnShadow : clBtnText;
        canvas.Pen.Color = c;
        canvas.Brush.Color = c;
        canvas.Brush.Style = bsSolid;
        const int cy = (rect.Top + rect.Bottom) / 2 + p;
        canvas.Polygon({QPoint(rect.Right - 10 + p, cy - 1), QPoint(rect.Right - 6 + p, cy - 1),
                        QPoint(rect.Right - 8 + p, cy + 1)});
    }
}
