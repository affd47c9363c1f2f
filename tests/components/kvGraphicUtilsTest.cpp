// The button-face painter and its helper routines, painted into images at
// 96 DPI and checked pixel by pixel where the geometry is fixed.
#include "kvGraphicUtils.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

constexpr TColor kSentinel = RGBColor(0, 200, 0);
constexpr TColor kFace = RGBColor(212, 208, 200);
constexpr TColor kShadow = RGBColor(128, 128, 128);

TColor At(const QImage& image, int x, int y)
{
    return FromQColor(image.pixelColor(x, y));
}

int Count(const QImage& image, TColor color)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (At(image, x, y) == color) ++n;
    return n;
}

// All arguments of DrawButtonFace, with the plainest defaults.
struct Face {
    int W = 40, H = 24;
    const QImage* Glyph = nullptr;
    QString Caption;
    TColor Color = clBtnFace, HiLightColor = clBtnFace, FocusedTextColor = clBlue;
    TColor FontColor = clWindowText;
    int NumGlyphs = 1, State = bfsUp;
    TkvBtnForm EdgeForm = efRect;
    int HiLightMode = 0;
    bool Focused = false, Flat = false, GlyphRight = false, Shadowed = false, DoFocusText = false,
         DrawFocus = false, Ellipsis = false, ComboArrow = false, DropDownPart = false, DropDownDown = false;

    QImage Paint() const
    {
        QImage image = MakeCanvasImage(W + 10, H + 10, kSentinel);
        TCanvas c(&image);
        c.Font.Font = QFont("DejaVu Sans", 8);
        c.Font.Color = FontColor;
        DrawButtonFace(c, nullptr, Glyph, Caption, {0, 0, W, H}, Color, HiLightColor, FocusedTextColor, NumGlyphs,
                       State, EdgeForm, HiLightMode, Focused, Flat, GlyphRight, Shadowed, DoFocusText, DrawFocus,
                       Ellipsis, ComboArrow, DropDownPart, DropDownDown);
        return image;
    }
};

struct ThemeCall {
    QString Class;
    int State;
};

class GraphicUtilsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetThemesActiveForTesting(false);
        uxtheme::SetThemeDrawHookForTesting(
            [this](const QString& cls, int, int state, const TRect&) { calls.push_back({cls, state}); });
    }
    void TearDown() override
    {
        SetThemesActiveForTesting(std::nullopt);
        SetScreenColorDepthForTesting(std::nullopt);
        uxtheme::SetThemeDrawHookForTesting(nullptr);
    }
    std::vector<ThemeCall> calls;
};

// A strip of solid images, each with a magenta bottom-left pixel (its
// transparent colour).
QImage Strip(const std::vector<TColor>& colors, int size = 8)
{
    QImage image(size * int(colors.size()), size, QImage::Format_RGB32);
    for (int i = 0; i < int(colors.size()); ++i)
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) image.setPixelColor(i * size + x, y, ToQColor(colors[i]));
    for (int i = 0; i < int(colors.size()); ++i) image.setPixelColor(i * size, size - 1, QColor(255, 0, 255));
    return image;
}

TEST_F(GraphicUtilsTest, DarkenAndLightenWorkPerByte)
{
    struct Case {
        TColor in;
        int amount;
        TColor dark, light;
    } cases[] = {
        {RGBColor(200, 100, 50), 30, RGBColor(168, 69, 20), RGBColor(230, 130, 80)},
        {clBlack, 10, clBlack, RGBColor(10, 10, 10)},
        {RGBColor(250, 0, 0), 5, RGBColor(243, 0, 0), RGBColor(255, 5, 5)},
        {clWhite, 1, RGBColor(252, 252, 252), clWhite},
        {clWhite, 200, RGBColor(53, 53, 53), clWhite},
        {RGBColor(245, 40, 30), 255, clBlack, clWhite},
        {RGBColor(245, 10, 10), 10, RGBColor(233, 0, 0), RGBColor(255, 20, 20)},  // 245 + 10 reaches 255
        {clBtnFace, 36, RGBColor(174, 170, 162), RGBColor(248, 244, 236)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DarkenColor(c.in, c.amount), c.dark) << std::hex << c.in << " " << std::dec << c.amount;
        EXPECT_EQ(LightenColor(c.in, c.amount), c.light) << std::hex << c.in << " " << std::dec << c.amount;
    }
}

TEST_F(GraphicUtilsTest, EllipsisTextShortensUntilItFits)
{
    QImage image = MakeCanvasImage(10, 10);
    TCanvas c(&image);
    c.Font.Font = QFont("DejaVu Sans", 8);
    const QString s = "Hello world";
    EXPECT_EQ(EllipsisText(s, c, c.TextWidth(s)), s);
    ASSERT_GT(c.TextWidth(s), c.TextWidth("Hello wor..."));
    ASSERT_GT(c.TextWidth("Hello wo..."), c.TextWidth("Hello w..."));
    // The first shortening drops two characters, each further one one more.
    EXPECT_EQ(EllipsisText(s, c, c.TextWidth(s) - 1), "Hello wor...");
    EXPECT_EQ(EllipsisText(s, c, c.TextWidth("Hello w...")), "Hello w...");
    EXPECT_EQ(EllipsisText("Hello", c, 1), "...");
    EXPECT_EQ(EllipsisText("", c, 0), "");
}

TEST_F(GraphicUtilsTest, PictureClassBySignature)
{
    auto bytes = [](std::initializer_list<int> head, int size, int fill = 0xFF) {
        QByteArray b(size, char(fill));
        int i = 0;
        for (int v : head) b[i++] = char(v);
        return b;
    };
    QByteArray emf(100, char(0xFF));
    emf.replace(40, 4, QByteArray(" EMF"));
    QByteArray shortEmf = emf.left(99);
    struct Case {
        const char* name;
        QByteArray data;
        TGraphicClass expected;
    } cases[] = {
        {"enhanced metafile", emf, gcMetafile},
        {"99 bytes with the metafile mark", shortEmf, gcNone},
        {"placeable metafile", bytes({0xD7, 0xCD, 0xC6, 0x9A}, 22), gcMetafile},
        {"placeable metafile, 21 bytes", bytes({0xD7, 0xCD, 0xC6, 0x9A}, 21), gcNone},
        {"bitmap", bytes({'B', 'M'}, 14), gcBitmap},
        {"bitmap too short for its header", bytes({'B', 'M'}, 13), gcNone},
        {"JFIF", bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'}, 10), gcJPEG},
        {"JPEG without JFIF marker", bytes({0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f'}, 40), gcNone},
        {"icon", bytes({0, 0, 1, 0, 1, 0}, 10), gcIcon},
        {"icon too short", bytes({0, 0, 1, 0, 1, 0}, 9), gcNone},
        {"empty", QByteArray(), gcNone},
    };
    for (const Case& c : cases) {
        QByteArray data = c.data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        if (data.size() > 5) buffer.seek(5);
        const qint64 pos = buffer.pos();
        EXPECT_EQ(GetGraphicClassOfStream(buffer), c.expected) << c.name;
        EXPECT_EQ(buffer.pos(), pos) << c.name;
    }
}

TEST_F(GraphicUtilsTest, TransparentBitmapsLeaveTheirKeyColourOut)
{
    QImage bmp(3, 2, QImage::Format_RGB32);
    bmp.fill(QColor(255, 0, 0));
    bmp.setPixelColor(0, 1, QColor(255, 0, 255));  // bottom-left
    bmp.setPixelColor(2, 0, QColor(0, 0, 255));
    struct Case {
        TColor transparent;
        TColor atBottomLeft, atBlue;
    } cases[] = {
        {clBottomLeftPixel, kSentinel, RGBColor(0, 0, 255)},
        {RGBColor(0, 0, 255), RGBColor(255, 0, 255), kSentinel},
        {clNoTransparency, RGBColor(255, 0, 255), RGBColor(0, 0, 255)},
    };
    for (const Case& k : cases) {
        QImage image = MakeCanvasImage(10, 10, kSentinel);
        {
            TCanvas c(&image);
            DrawTransparentBitmap(c, 2, 3, bmp, k.transparent);
        }
        EXPECT_EQ(At(image, 2, 4), k.atBottomLeft) << std::hex << k.transparent;
        EXPECT_EQ(At(image, 4, 3), k.atBlue) << std::hex << k.transparent;
        EXPECT_EQ(At(image, 3, 3), RGBColor(255, 0, 0));
        EXPECT_EQ(At(image, 5, 3), kSentinel);
    }

    // Stretched pixel for pixel; a part of the bitmap.
    QImage image = MakeCanvasImage(12, 12, kSentinel);
    {
        TCanvas c(&image);
        DrawTransparentBitmapRect(c, bmp, clBottomLeftPixel, 0, 0, 6, 4, 0, 0, 0, 0);
        DrawTransparentBitmapRect(c, bmp, clNoTransparency, 0, 6, 4, 4, 1, 0, 2, 1);
    }
    EXPECT_EQ(At(image, 1, 3), kSentinel);
    EXPECT_EQ(At(image, 4, 1), RGBColor(0, 0, 255));
    EXPECT_EQ(At(image, 5, 0), RGBColor(0, 0, 255));
    EXPECT_EQ(At(image, 1, 9), RGBColor(255, 0, 0));
    EXPECT_EQ(At(image, 3, 9), RGBColor(0, 0, 255));

    // A monochrome bitmap drops white whatever colour is named.
    QImage mono(4, 1, QImage::Format_Mono);
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    mono.setPixel(0, 0, 0);
    mono.setPixel(1, 0, 1);
    mono.setPixel(2, 0, 0);
    mono.setPixel(3, 0, 1);
    image = MakeCanvasImage(6, 3, kSentinel);
    {
        TCanvas c(&image);
        DrawTransparentBitmap(c, 0, 0, mono, clRed);
    }
    EXPECT_EQ(At(image, 0, 0), kSentinel);
    EXPECT_EQ(At(image, 1, 0), clBlack);
}

TEST_F(GraphicUtilsTest, DrawTextCalcMeasuresWithoutDrawing)
{
    QImage image = MakeCanvasImage(60, 60, clWhite);
    const QImage before = image;
    TCanvas c(&image);
    c.Font.Font = QFont("DejaVu Sans", 8);
    TRect one, wrapped;
    DrawTextCalc(c, {0, 0, 40, 10}, "alpha beta gamma", false, one);
    DrawTextCalc(c, {0, 0, 40, 10}, "alpha beta gamma", true, wrapped);
    EXPECT_EQ(one.Width(), c.TextWidth("alpha beta gamma"));
    EXPECT_GT(wrapped.Height(), one.Height());
    EXPECT_EQ(image, before);
}

TEST_F(GraphicUtilsTest, ShadowedNeedsNineBitsOrThemes)
{
    struct Case {
        int depth;
        bool themes, allowed;
    } cases[] = {{8, false, false}, {8, true, true}, {9, false, true}, {16, false, true}, {4, false, false}};
    for (const Case& c : cases) {
        SetScreenColorDepthForTesting(c.depth);
        SetThemesActiveForTesting(c.themes);
        EXPECT_EQ(GetScreenColorDepth(), c.depth);
        EXPECT_EQ(ShadowedAllowed(), c.allowed) << c.depth << " " << c.themes;
    }
}

// ---------------------------------------------------------------- classic faces

TEST_F(GraphicUtilsTest, RectangularFacesByState)
{
    constexpr TColor hi = RGBColor(255, 255, 0);
    struct Case {
        const char* name;
        int state;
        bool flat, drawFocus;
        TColor p00, p11, p22, inner, bottomRight, bottomRight1;
    } cases[] = {
        {"up", bfsUp, false, false, clWhite, kFace, kFace, kFace, kShadow, kFace},
        {"down", bfsDown, false, false, clBlack, kShadow, hi, hi, clBlack, kShadow},
        {"down flat", bfsDown, true, false, clBlack, hi, hi, hi, clBlack, hi},
        {"hot", bfsHot, false, false, kFace, clWhite, hi, hi, RGBColor(64, 64, 64), kShadow},
        {"hot flat", bfsHot, true, false, clWhite, hi, hi, hi, kShadow, hi},
        {"disabled", bfsDisabled, false, false, kShadow, kFace, kFace, kFace, kShadow, kFace},
        {"flat up, invisible outline", bfsUp, true, false, kFace, kFace, kFace, kFace, kFace, kFace},
        {"flat up with focus frame", bfsUp, true, true, kShadow, kFace, kFace, kFace, kShadow, kFace},
        {"flat disabled", bfsDisabled, true, false, kFace, kFace, kFace, kFace, kFace, kFace},
        {"unknown state", 7, false, false, kShadow, kFace, kFace, kFace, kShadow, kFace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Face f;
        f.HiLightColor = hi;
        f.State = c.state;
        f.Flat = c.flat;
        f.DrawFocus = c.drawFocus;
        const QImage image = f.Paint();
        EXPECT_EQ(At(image, 0, 0), c.p00);
        EXPECT_EQ(At(image, 1, 1), c.p11);
        EXPECT_EQ(At(image, 2, 2), c.p22);
        EXPECT_EQ(At(image, 20, 12), c.inner);
        EXPECT_EQ(At(image, 39, 23), c.bottomRight);
        EXPECT_EQ(At(image, 38, 22), c.bottomRight1);
        // Right and bottom edges are outside the face.
        EXPECT_EQ(At(image, 40, 12), kSentinel);
        EXPECT_EQ(At(image, 20, 24), kSentinel);
    }
}

TEST_F(GraphicUtilsTest, RoundAndEllipticOutlines)
{
    for (TkvBtnForm form : {efRoundRect, efEllipse}) {
        SCOPED_TRACE(int(form));
        Face f;
        f.EdgeForm = form;
        QImage image = f.Paint();
        EXPECT_EQ(At(image, 0, 0), kSentinel);  // outside the curve
        EXPECT_EQ(At(image, 39, 23), kSentinel);
        EXPECT_EQ(At(image, 20, 0), clWhite);   // highlight outline on top
        EXPECT_EQ(At(image, 20, 23), kShadow);  // shadow outline at the bottom
        EXPECT_EQ(At(image, 39, 12), kShadow);
        EXPECT_EQ(At(image, 20, 12), kFace);
        EXPECT_EQ(At(image, 40, 12), kSentinel);

        f.State = bfsDown;
        f.HiLightColor = clYellow;
        image = f.Paint();
        EXPECT_EQ(At(image, 20, 0), clBlack);  // window frame
        EXPECT_EQ(At(image, 20, 1), kShadow);
        EXPECT_EQ(At(image, 20, 12), clYellow);
        EXPECT_EQ(At(image, 0, 0), kSentinel);

        f.State = bfsHot;
        image = f.Paint();
        // Frame, shadow one pixel smaller, highlight inset on top of it.
        EXPECT_EQ(At(image, 20, 23), clBlack);
        EXPECT_EQ(At(image, 20, 0), kShadow);
        EXPECT_EQ(At(image, 20, 1), clWhite);
        EXPECT_EQ(At(image, 20, 22), clWhite);
        EXPECT_EQ(At(image, 20, 12), clYellow);
    }
}

TEST_F(GraphicUtilsTest, CornerSizeThreeUpToTwentyPixelsFiveAbove)
{
    Face small;
    small.EdgeForm = efRoundRect;
    small.W = small.H = 20;
    Face large = small;
    large.W = large.H = 21;
    // A 3-pixel corner keeps the corner pixel, a 5-pixel corner cuts it.
    EXPECT_NE(At(small.Paint(), 0, 0), kSentinel);
    EXPECT_EQ(At(large.Paint(), 0, 0), kSentinel);
}

TEST_F(GraphicUtilsTest, RaisedShadingBands)
{
    Face f;
    f.H = 29;  // region rows 1..27: Hb 27, q 3
    f.Shadowed = true;
    const QImage image = f.Paint();
    EXPECT_EQ(At(image, 20, 0), clWhite);                     // the edge stays
    EXPECT_EQ(At(image, 20, 1), LightenColor(kFace, 36));     // [0, 4)
    EXPECT_EQ(At(image, 20, 4), LightenColor(kFace, 30));     // [3, 7)
    EXPECT_EQ(At(image, 20, 7), LightenColor(kFace, 24));     // [6, 10)
    EXPECT_EQ(At(image, 20, 16), LightenColor(kFace, 6));     // [15, 19)
    EXPECT_EQ(At(image, 20, 19), kFace);                      // rows 19 and 20 keep the face
    EXPECT_EQ(At(image, 20, 20), kFace);
    EXPECT_EQ(At(image, 20, 22), DarkenColor(kFace, 6));      // [21, 25)
    EXPECT_EQ(At(image, 20, 26), DarkenColor(kFace, 12));     // [24, 28)
    EXPECT_EQ(At(image, 20, 28), kShadow);                    // the edge stays
    EXPECT_EQ(At(image, 39, 10), kShadow);
    EXPECT_EQ(At(image, 0, 10), clWhite);
}

TEST_F(GraphicUtilsTest, SunkenShadingBands)
{
    Face f;
    f.H = 29;  // region rows 2..26: Hb 25, q 2
    f.Shadowed = true;
    f.State = bfsDown;
    const QImage image = f.Paint();
    EXPECT_EQ(At(image, 20, 0), clBlack);
    EXPECT_EQ(At(image, 20, 1), kShadow);
    // Bands overlap by a row and the later one wins: with q 2 the darkest
    // band [0, 3) is covered by [2, 5) wherever the region begins.
    EXPECT_EQ(At(image, 20, 2), DarkenColor(kFace, 36));
    EXPECT_EQ(At(image, 20, 4), DarkenColor(kFace, 30));
    EXPECT_EQ(At(image, 20, 13), DarkenColor(kFace, 6));
    EXPECT_EQ(At(image, 20, 15), kFace);
    EXPECT_EQ(At(image, 20, 16), LightenColor(kFace, 6));
    EXPECT_EQ(At(image, 20, 25), LightenColor(kFace, 6));
    EXPECT_EQ(At(image, 20, 26), kFace);  // [16, Hb + 1) ends above the last region row
    EXPECT_EQ(At(image, 20, 27), kShadow);
    // Flat faces and disabled ones are not shaded.
    f.State = bfsDisabled;
    EXPECT_EQ(At(f.Paint(), 20, 2), kFace);
    f.State = bfsUp;
    f.Flat = true;
    EXPECT_EQ(At(f.Paint(), 20, 2), kFace);
}

TEST_F(GraphicUtilsTest, EllipsisDots)
{
    struct Case {
        int state;
        int dx;
        TColor color;
    } cases[] = {{bfsUp, 0, clBlack}, {bfsDown, 1, clBlack}, {bfsDisabled, 0, kShadow}};
    for (const Case& c : cases) {
        Face f;
        f.W = f.H = 16;  // gap 2, first dot at (3, 7)
        f.Ellipsis = true;
        f.Flat = true;
        f.State = c.state;
        f.Caption = "never drawn";
        const QImage image = f.Paint();
        for (int x : {3, 4, 7, 8, 11, 12})
            for (int y : {7, 8}) EXPECT_EQ(At(image, x + c.dx, y + c.dx), c.color) << x << "," << y;
        for (int x : {2, 5, 6, 9, 10, 13}) EXPECT_NE(At(image, x + c.dx, 7 + c.dx), c.color) << x;
        EXPECT_NE(At(image, 3 + c.dx, 6 + c.dx), c.color);
        EXPECT_NE(At(image, 3 + c.dx, 9 + c.dx), c.color);
    }
}

TEST_F(GraphicUtilsTest, FocusRectangleInsetByThreeAndShiftedWhenDown)
{
    const TColor inverted = RGBColor(255 - 212, 255 - 208, 255 - 200);
    Face f;
    f.Focused = true;
    f.DrawFocus = true;
    QImage image = f.Paint();
    EXPECT_EQ(At(image, 3, 3), inverted);
    EXPECT_EQ(At(image, 4, 3), kFace);
    EXPECT_EQ(At(image, 5, 3), inverted);
    EXPECT_EQ(At(image, 3, 5), inverted);
    EXPECT_EQ(At(image, 2, 2), kFace);

    f.State = bfsDown;
    f.HiLightColor = clBtnFace;
    image = f.Paint();
    EXPECT_EQ(At(image, 4, 4), inverted);
    EXPECT_EQ(At(image, 3, 3), kFace);

    f.State = bfsUp;
    f.DrawFocus = false;
    EXPECT_EQ(Count(f.Paint(), inverted), 0);
    f.DrawFocus = true;
    f.Focused = false;
    EXPECT_EQ(Count(f.Paint(), inverted), 0);
}

TEST_F(GraphicUtilsTest, EllipticFocusFrameHugsTheContent)
{
    const TColor inverted = RGBColor(255 - 212, 255 - 208, 255 - 200);
    Face f;
    f.EdgeForm = efEllipse;
    f.Focused = true;
    f.DrawFocus = true;
    f.Flat = true;
    // No caption, no glyph: TW 0, a = 20², k = 12, so the inset frame
    // (3, 3)-(37, 21) narrows to (17, 4)-(23, 20).
    QImage image = f.Paint();
    EXPECT_EQ(At(image, 17, 4), inverted);
    EXPECT_EQ(At(image, 16, 4), kFace);
    EXPECT_EQ(At(image, 18, 4), kFace);
    EXPECT_EQ(At(image, 22, 19), inverted);
    EXPECT_EQ(At(image, 17, 20), kFace);
    // A caption wider than the face: a counts as 0 and nothing fails.
    f.Caption = "A caption far wider than this small elliptic face";
    image = f.Paint();
    EXPECT_GT(Count(image, clBlack), 0);
}

TEST_F(GraphicUtilsTest, GlyphImageByStateAndCount)
{
    const std::vector<TColor> colors = {clRed, clLime, clBlue, clYellow, clAqua};
    struct Case {
        int numGlyphs, state;
        bool focused, flat, themes;
        int index;
    } cases[] = {
        {1, bfsUp, false, false, false, 0},   {2, bfsHot, false, false, false, 0},
        {2, bfsDown, false, false, false, 0}, {2, bfsDisabled, false, false, false, 1},
        {3, bfsHot, false, false, false, 2},  {3, bfsDown, false, false, false, 2},
        {4, bfsDown, false, false, false, 3}, {4, bfsHot, false, false, false, 2},
        {5, bfsUp, true, false, false, 4},    {5, bfsUp, false, false, false, 0},
        {4, bfsUp, true, false, false, 0},    {5, bfsUp, true, true, false, 0},
        {2, bfsDisabled, false, true, false, 1}, {2, bfsDisabled, false, false, true, 1},
        {4, bfsDown, false, false, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.numGlyphs << " images, state " << c.state << (c.themes ? " themed" : ""));
        SetThemesActiveForTesting(c.themes);
        const QImage strip = Strip({colors.begin(), colors.begin() + c.numGlyphs});
        Face f;
        f.Glyph = &strip;
        f.NumGlyphs = c.numGlyphs;
        f.State = c.state;
        f.Focused = c.focused;
        f.Flat = c.flat;
        f.Shadowed = c.themes;
        f.HiLightColor = clBtnFace;
        const QImage image = f.Paint();
        // Glyph at (16, 8) (+1 when down): (19, 11) is inside either way.
        EXPECT_EQ(At(image, 19, 11), colors[c.index]);
    }
}

TEST_F(GraphicUtilsTest, GlyphPlacementAndTransparency)
{
    const QImage strip = Strip({clRed});
    Face f;
    f.Glyph = &strip;
    QImage image = f.Paint();
    EXPECT_EQ(At(image, 16, 8), clRed);
    EXPECT_EQ(At(image, 15, 8), kFace);
    EXPECT_EQ(At(image, 16, 15), kFace);  // the transparent bottom-left pixel
    EXPECT_EQ(At(image, 23, 15), clRed);
    EXPECT_EQ(At(image, 24, 15), kFace);

    // Pressed: the face moves by one pixel and the image by one more.
    f.State = bfsDown;
    image = f.Paint();
    EXPECT_EQ(At(image, 18, 9), kFace);
    EXPECT_EQ(At(image, 17, 10), kFace);
    EXPECT_EQ(At(image, 18, 10), clRed);
    EXPECT_EQ(At(image, 25, 17), clRed);
    EXPECT_EQ(At(image, 26, 17), kFace);
    EXPECT_EQ(At(image, 18, 17), kFace);

    // Hot with mode 3: the image rises over a grey silhouette.
    f.State = bfsHot;
    f.HiLightMode = 3;
    f.HiLightColor = clBtnFace;
    image = f.Paint();
    EXPECT_EQ(At(image, 15, 7), clRed);
    EXPECT_EQ(At(image, 23, 15), clGray);
    EXPECT_EQ(At(image, 24, 16), clGray);

    // A one-image strip disabled is embossed: no red left.
    f.State = bfsDisabled;
    f.HiLightMode = 0;
    image = f.Paint();
    EXPECT_EQ(Count(image, clRed), 0);
    EXPECT_EQ(At(image, 17, 8), kShadow);
    EXPECT_EQ(At(image, 24, 15), clWhite);

    // With a caption the glyph stands left of it, or right with GlyphRight.
    f.State = bfsUp;
    f.W = 100;
    f.Caption = "Go";
    image = f.Paint();
    int firstRed = -1, firstText = -1;
    for (int x = 0; x < 100 && (firstRed < 0 || firstText < 0); ++x)
        for (int y = 2; y < 22; ++y) {
            if (firstRed < 0 && At(image, x, y) == clRed) firstRed = x;
            if (firstText < 0 && At(image, x, y) == clBlack) firstText = x;
        }
    EXPECT_GE(firstRed, 0);
    EXPECT_LT(firstRed, firstText);
    f.GlyphRight = true;
    image = f.Paint();
    firstRed = firstText = -1;
    for (int x = 0; x < 100 && (firstRed < 0 || firstText < 0); ++x)
        for (int y = 2; y < 22; ++y) {
            if (firstRed < 0 && At(image, x, y) == clRed) firstRed = x;
            if (firstText < 0 && At(image, x, y) == clBlack) firstText = x;
        }
    EXPECT_GT(firstRed, firstText);

    // A strip claimed to hold no image is drawn as one.
    f.NumGlyphs = 0;
    EXPECT_GT(Count(f.Paint(), clRed), 0);
}

TEST_F(GraphicUtilsTest, CaptionColourByStateAndHighlightMode)
{
    const TColor grey = kShadow;
    struct Case {
        const char* name;
        int state, mode;
        bool focused, doFocusText;
        std::vector<TColor> present, absent;
    } cases[] = {
        {"up: window text", bfsUp, 0, false, false, {clBlack}, {clRed, clWhite, grey}},
        {"up focused with focus text", bfsUp, 0, true, true, {clBlue}, {clBlack}},
        {"up focused without focus text", bfsUp, 0, true, false, {clBlack}, {clBlue}},
        {"hot: caller's colour", bfsHot, 0, false, false, {clRed}, {clBlack, clWhite}},
        // The effect's colour stays for the caption itself.
        {"hot mode 1: highlight over highlight", bfsHot, 1, false, false, {clWhite}, {clRed, clBlack}},
        {"hot mode 1 focused with focus text", bfsHot, 1, true, true, {clWhite, clBlue}, {clRed}},
        {"hot mode 2: grey shadow, grey caption", bfsHot, 2, false, false, {grey}, {clRed}},
        {"down mode 1", bfsDown, 1, false, false, {clWhite}, {clRed, clBlack}},
        {"down mode 0: caller's colour", bfsDown, 0, false, false, {clRed}, {clWhite, clBlack}},
        {"disabled: white under grey", bfsDisabled, 0, false, false, {clWhite, grey}, {clRed, clBlack}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Face f;
        f.W = 80;
        f.Flat = true;  // plain face: only the caption differs from it
        f.HiLightColor = clBtnFace;
        f.FontColor = clRed;
        f.Caption = "Mix";
        f.State = c.state;
        f.HiLightMode = c.mode;
        f.Focused = c.focused;
        f.DoFocusText = c.doFocusText;
        QImage image = f.Paint();
        // Look inside the face only, away from its outline.
        image = image.copy(2, 2, 76, 20);
        for (TColor p : c.present) EXPECT_GT(Count(image, p), 0) << std::hex << p;
        for (TColor a : c.absent) EXPECT_EQ(Count(image, a), 0) << std::hex << a;
    }
}

TEST_F(GraphicUtilsTest, DropDownArrow)
{
    struct Case {
        int state;
        bool down;
        int p;
        TColor color;
    } cases[] = {{bfsUp, false, 0, clBlack}, {bfsDown, true, 1, clBlack}, {bfsDisabled, true, 0, kShadow}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        Face f;
        f.DropDownPart = true;
        f.DropDownDown = c.down;
        f.State = c.state;
        f.Flat = true;
        const QImage image = f.Paint();
        const int cy = 12 + c.p;
        for (int x = 30; x <= 34; ++x) EXPECT_EQ(At(image, x + c.p, cy - 1), c.color) << x;
        EXPECT_EQ(At(image, 32 + c.p, cy), c.color);
        EXPECT_EQ(At(image, 32 + c.p, cy + 1), c.color);
        EXPECT_EQ(At(image, 29 + c.p, cy - 1), kFace);
        EXPECT_EQ(At(image, 31 + c.p, cy + 1), kFace);
    }
}

TEST_F(GraphicUtilsTest, ComboArrowIsAGlyphWhenClassic)
{
    Face f;
    f.ComboArrow = true;
    f.Caption = "";
    const QImage image = f.Paint();
    // The arrow bitmap (11 x 6) is centred: black ink, its background transparent.
    EXPECT_EQ(At(image, 20, 10), clBlack);
    EXPECT_EQ(At(image, 20, 13), clBlack);
    EXPECT_EQ(At(image, 15, 9), kFace);
    EXPECT_EQ(Count(image, clWhite) > 0, true);  // the raised edge only
    EXPECT_EQ(At(image, 15, 14), kFace);
}

// ---------------------------------------------------------------- themed faces

TEST_F(GraphicUtilsTest, ThemeClassAndStateIds)
{
    struct Case {
        const char* name;
        int W, H, state;
        bool flat, drawFocus, focused, combo;
        const char* cls;
        int stateId;
    } cases[] = {
        {"push button up", 40, 24, bfsUp, false, true, false, false, "button", 1},
        {"push button up focused", 40, 24, bfsUp, false, true, true, false, "button", 5},
        {"push button down", 40, 24, bfsDown, false, true, false, false, "button", 3},
        {"push button disabled", 40, 24, bfsDisabled, false, true, true, false, "button", 4},
        {"push button hot", 40, 24, bfsHot, false, true, false, false, "button", 2},
        {"hot, 17 wide", 17, 24, bfsHot, false, true, false, false, "button", 1},
        {"hot, 17 wide, focused", 17, 24, bfsHot, false, true, true, false, "button", 5},
        {"hot, 17 high", 40, 17, bfsHot, false, true, false, false, "button", 1},
        {"hot without focus frame", 40, 24, bfsHot, false, false, false, false, "button", 5 - 4},
        {"low, not flat", 40, 31, bfsUp, false, false, false, false, "button", 1},
        {"tall: toolbar", 40, 32, bfsUp, false, false, false, false, "toolbar", 2},
        {"flat: toolbar", 40, 24, bfsUp, true, false, false, false, "toolbar", 1},
        {"toolbar hot", 40, 40, bfsHot, true, false, false, false, "toolbar", 2},
        {"toolbar down", 40, 40, bfsDown, false, false, false, false, "toolbar", 3},
        {"toolbar disabled", 40, 40, bfsDisabled, true, false, false, false, "toolbar", 4},
        {"combo up", 17, 20, bfsUp, false, false, false, true, "combobox", 1},
        {"combo hot", 17, 20, bfsHot, false, false, false, true, "combobox", 1},
        {"combo down", 17, 20, bfsDown, false, false, false, true, "combobox", 3},
        {"combo disabled", 17, 20, bfsDisabled, false, false, false, true, "combobox", 4},
    };
    SetThemesActiveForTesting(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        Face f;
        f.W = c.W;
        f.H = c.H;
        f.State = c.state;
        f.Flat = c.flat;
        f.DrawFocus = c.drawFocus;
        f.Focused = c.focused;
        f.ComboArrow = c.combo;
        f.Shadowed = true;
        f.Paint();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].Class, c.cls);
        EXPECT_EQ(calls[0].State, c.stateId);
    }
}

TEST_F(GraphicUtilsTest, ThemeAppliesOnlyWhenShadowedActiveAndNotElliptic)
{
    struct Case {
        bool themes, shadowed;
        TkvBtnForm form;
        bool themed;
    } cases[] = {{true, true, efRect, true},      {true, true, efRoundRect, true}, {true, true, efEllipse, false},
                 {true, false, efRect, false},    {false, true, efRect, false}};
    for (const Case& c : cases) {
        calls.clear();
        SetThemesActiveForTesting(c.themes);
        Face f;
        f.Shadowed = c.shadowed;
        f.EdgeForm = c.form;
        f.H = 29;
        const QImage image = f.Paint();
        EXPECT_EQ(calls.size(), c.themed ? 1u : 0u) << c.themes << c.shadowed << int(c.form);
        if (c.themed) {
            // No classic outline and no shading bands over the theme part.
            EXPECT_EQ(Count(image, LightenColor(kFace, 36)), 0);
        }
    }
}

TEST_F(GraphicUtilsTest, ThemedComboArrowPaintsOnlyTheDropDownButton)
{
    SetThemesActiveForTesting(true);
    Face f;
    f.ComboArrow = true;
    f.Shadowed = true;
    f.Focused = true;
    f.DrawFocus = true;
    f.DropDownPart = true;
    const QImage bare = f.Paint();
    f.Caption = "Caption";
    EXPECT_EQ(f.Paint(), bare);
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(GraphicUtilsTest, ThemeIsAskedAtEveryPaint)
{
    Face f;
    f.Shadowed = true;
    SetThemesActiveForTesting(false);
    f.Paint();
    EXPECT_TRUE(calls.empty());
    SetThemesActiveForTesting(true);
    f.Paint();
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(GraphicUtilsTest, GridButtonIsAFaceWithoutGlyphOrCaption)
{
    struct Case {
        bool enabled, down;
        TColor p00, p11;
    } cases[] = {{true, false, clWhite, kFace}, {true, true, clBlack, kShadow}, {false, true, kShadow, kFace}};
    for (const Case& c : cases) {
        QImage image = MakeCanvasImage(30, 30, kSentinel);
        {
            TCanvas canvas(&image);
            DrawGridButton(canvas, nullptr, {0, 0, 17, 20}, false, c.enabled, c.down, true, false, false, efRect);
        }
        EXPECT_EQ(At(image, 0, 0), c.p00);
        EXPECT_EQ(At(image, 1, 1), c.p11);
        EXPECT_EQ(At(image, 17, 5), kSentinel);
        EXPECT_GT(Count(image, c.enabled ? clBlack : kShadow), 4);  // the dots
    }
}

}  // namespace

namespace {

TEST(ThemeLibraryTest, LoadedAtStartFreedAtEnd)
{
    uxtheme::SetThemeActiveForTesting(true);
    FreeThemeLibrary();
    EXPECT_FALSE(ThemesActive());
    LoadThemeLibrary();
    EXPECT_TRUE(uxtheme::Bound());
    EXPECT_TRUE(ThemesActive());
    LoadThemeLibrary();  // a second load changes nothing
    EXPECT_TRUE(ThemesActive());
    uxtheme::SetThemeActiveForTesting(false);
    EXPECT_FALSE(ThemesActive());
    uxtheme::SetThemeActiveForTesting(std::nullopt);
}

}  // namespace
