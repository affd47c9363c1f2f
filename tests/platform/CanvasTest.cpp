// The canvas keeps GDI's conventions: right and bottom edges excluded, no
// antialiasing, classic system colours, point fonts sized for the set DPI.
#include "Canvas.h"

#include <gtest/gtest.h>

namespace {

constexpr TColor kSentinel = RGBColor(0, 200, 0);

TColor At(const QImage& image, int x, int y)
{
    return FromQColor(image.pixelColor(x, y));
}

class CanvasTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        SetScreenPixelsPerInch(96);
        SetScreenColorDepthForTesting(std::nullopt);
    }
};

TEST_F(CanvasTest, ClassicSystemColoursResolveThroughTheFixedTable)
{
    struct Case {
        TColor color;
        TColor rgb;
    } cases[] = {
        {clBtnFace, RGBColor(212, 208, 200)},  {clBtnShadow, RGBColor(128, 128, 128)},
        {clBtnHighlight, clWhite},             {clWindowFrame, clBlack},
        {clWindowText, clBlack},               {clGrayText, RGBColor(128, 128, 128)},
        {cl3DDkShadow, RGBColor(64, 64, 64)},  {cl3DLight, RGBColor(212, 208, 200)},
        {clWindow, clWhite},                   {clInfoBk, RGBColor(255, 255, 225)},
        {clHighlight, RGBColor(10, 36, 106)},  {clSystemColor | 200, clBlack},
        {RGBColor(1, 2, 3), RGBColor(1, 2, 3)}, {clNone, 0xFFFFFF},
    };
    for (const Case& c : cases) EXPECT_EQ(ColorToRGB(c.color), c.rgb) << std::hex << c.color;
    EXPECT_EQ(ToQColor(clBtnFace), QColor(212, 208, 200));
}

TEST_F(CanvasTest, FillRectAndRectangleLeaveTheRightAndBottomEdgeOut)
{
    QImage image = MakeCanvasImage(12, 10, kSentinel);
    {
        TCanvas c(&image);
        c.Brush.Color = clRed;
        c.FillRect({2, 2, 6, 5});
    }
    EXPECT_EQ(At(image, 2, 2), clRed);
    EXPECT_EQ(At(image, 5, 4), clRed);
    EXPECT_EQ(At(image, 6, 4), kSentinel);
    EXPECT_EQ(At(image, 5, 5), kSentinel);
    EXPECT_EQ(At(image, 1, 2), kSentinel);

    image = MakeCanvasImage(12, 10, kSentinel);
    {
        TCanvas c(&image);
        c.Pen.Color = clBlack;
        c.Brush.Color = clRed;
        c.Rectangle({1, 1, 8, 6});
    }
    EXPECT_EQ(At(image, 1, 1), clBlack);
    EXPECT_EQ(At(image, 7, 5), clBlack);
    EXPECT_EQ(At(image, 4, 1), clBlack);
    EXPECT_EQ(At(image, 4, 3), clRed);
    EXPECT_EQ(At(image, 8, 5), kSentinel);
    EXPECT_EQ(At(image, 7, 6), kSentinel);

    // Without a pen the last column and row stay unpainted.
    image = MakeCanvasImage(12, 10, kSentinel);
    {
        TCanvas c(&image);
        c.Pen.Style = psClear;
        c.Brush.Color = clRed;
        c.Rectangle({1, 1, 8, 6});
    }
    EXPECT_EQ(At(image, 1, 1), clRed);
    EXPECT_EQ(At(image, 6, 4), clRed);
    EXPECT_EQ(At(image, 7, 4), kSentinel);
    EXPECT_EQ(At(image, 6, 5), kSentinel);
}

TEST_F(CanvasTest, EllipseAndRoundRectOutlinesStayInsideTheirRectangle)
{
    for (bool ellipse : {true, false}) {
        SCOPED_TRACE(ellipse ? "ellipse" : "round rect");
        QImage image = MakeCanvasImage(30, 20, kSentinel);
        {
            TCanvas c(&image);
            c.Pen.Color = clBlack;
            c.Brush.Color = clRed;
            if (ellipse)
                c.Ellipse({0, 0, 21, 11});
            else
                c.RoundRect({0, 0, 21, 11}, 7, 7);
        }
        EXPECT_EQ(At(image, 10, 0), clBlack);   // top
        EXPECT_EQ(At(image, 10, 10), clBlack);  // bottom row is the last inside
        EXPECT_EQ(At(image, 0, 5), clBlack);    // left
        EXPECT_EQ(At(image, 20, 5), clBlack);   // right
        EXPECT_EQ(At(image, 10, 5), clRed);     // inside
        EXPECT_EQ(At(image, 21, 5), kSentinel);
        EXPECT_EQ(At(image, 10, 11), kSentinel);
        EXPECT_EQ(At(image, 0, 0), kSentinel);  // rounded corner
        // Nothing antialiased: only the three colours occur.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const TColor p = At(image, x, y);
                ASSERT_TRUE(p == clBlack || p == clRed || p == kSentinel) << x << "," << y;
            }
    }
}

TEST_F(CanvasTest, RegionsFollowTheShapesPixelForPixel)
{
    const QRegion rect = CreateRectRgn(2, 3, 10, 8);
    EXPECT_EQ(rect.boundingRect(), QRect(2, 3, 8, 5));
    const QRegion ellipse = CreateEllipticRgn(0, 0, 21, 11);
    EXPECT_EQ(ellipse.boundingRect(), QRect(0, 0, 21, 11));
    EXPECT_FALSE(ellipse.contains(QPoint(0, 0)));
    EXPECT_TRUE(ellipse.contains(QPoint(10, 5)));
    const QRegion round = CreateRoundRectRgn(0, 0, 20, 20, 5, 5);
    EXPECT_FALSE(round.contains(QPoint(0, 0)));
    EXPECT_TRUE(round.contains(QPoint(10, 0)));
    EXPECT_TRUE(CreateRectRgn(5, 5, 5, 9).isEmpty());
}

TEST_F(CanvasTest, DrawEdgeUsesTheClassicEdgeColours)
{
    struct Case {
        unsigned edge;
        TColor outerTopLeft, outerBottomRight, innerTopLeft, innerBottomRight;
    } cases[] = {
        {BDR_RAISEDINNER, clWhite, RGBColor(128, 128, 128), kSentinel, kSentinel},
        {EDGE_RAISED, RGBColor(212, 208, 200), RGBColor(64, 64, 64), clWhite, RGBColor(128, 128, 128)},
        {EDGE_SUNKEN, RGBColor(128, 128, 128), clWhite, RGBColor(64, 64, 64), RGBColor(212, 208, 200)},
        {EDGE_ETCHED, RGBColor(128, 128, 128), clWhite, clWhite, RGBColor(128, 128, 128)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.edge);
        QImage image = MakeCanvasImage(12, 12, kSentinel);
        {
            TCanvas c(&image);
            c.DrawEdge({0, 0, 10, 10}, k.edge, BF_RECT);
        }
        EXPECT_EQ(At(image, 0, 0), k.outerTopLeft);
        EXPECT_EQ(At(image, 5, 0), k.outerTopLeft);
        EXPECT_EQ(At(image, 9, 5), k.outerBottomRight);
        EXPECT_EQ(At(image, 5, 9), k.outerBottomRight);
        EXPECT_EQ(At(image, 1, 5), k.innerTopLeft);
        EXPECT_EQ(At(image, 8, 5), k.innerBottomRight);
        EXPECT_EQ(At(image, 10, 5), kSentinel);
        EXPECT_EQ(At(image, 5, 10), kSentinel);
    }
    // Only the left side.
    QImage image = MakeCanvasImage(12, 12, kSentinel);
    {
        TCanvas c(&image);
        c.DrawEdge({4, 1, 6, 9}, EDGE_ETCHED, BF_LEFT);
    }
    EXPECT_EQ(At(image, 4, 3), RGBColor(128, 128, 128));
    EXPECT_EQ(At(image, 5, 3), clWhite);
    EXPECT_EQ(At(image, 4, 9), kSentinel);
    EXPECT_EQ(At(image, 6, 3), kSentinel);
}

TEST_F(CanvasTest, FocusRectInvertsEveryOtherPixelAndTwiceRemovesIt)
{
    QImage image = MakeCanvasImage(12, 10, clWhite);
    const QImage before = image;
    {
        TCanvas c(&image);
        c.DrawFocusRect({2, 2, 9, 7});
    }
    EXPECT_EQ(At(image, 2, 2), clBlack);
    EXPECT_EQ(At(image, 3, 2), clWhite);
    EXPECT_EQ(At(image, 4, 2), clBlack);
    EXPECT_EQ(At(image, 2, 4), clBlack);
    EXPECT_EQ(At(image, 5, 4), clWhite);  // inside untouched
    EXPECT_EQ(At(image, 9, 2), clWhite);  // right edge excluded
    {
        TCanvas c(&image);
        c.DrawFocusRect({2, 2, 9, 7});
    }
    EXPECT_EQ(image, before);
}

TEST_F(CanvasTest, PointFontsAreSizedForTheScreenDpi)
{
    QImage image = MakeCanvasImage(4, 4);
    TCanvas c(&image);
    c.Font.Font = QFont("DejaVu Sans", 9);
    EXPECT_EQ(c.EffectiveFont().pixelSize(), 12);
    SetScreenPixelsPerInch(120);
    EXPECT_EQ(c.EffectiveFont().pixelSize(), 15);
    SetScreenPixelsPerInch(0);  // nonsense falls back to 96
    EXPECT_EQ(ScreenPixelsPerInch(), 96);
    EXPECT_EQ(MakeCanvasImage(2, 2).dotsPerMeterX(), qRound(96 / 0.0254));
}

TEST_F(CanvasTest, ScreenDepthSeamPinsTheAnswer)
{
    SetScreenColorDepthForTesting(8);
    EXPECT_EQ(ScreenColorDepth(), 8);
    SetScreenColorDepthForTesting(24);
    EXPECT_EQ(ScreenColorDepth(), 24);
    SetScreenColorDepthForTesting(std::nullopt);
    EXPECT_GT(ScreenColorDepth(), 0);
}

TEST_F(CanvasTest, DrawTextMeasuresAndDrawsInsideItsRectangle)
{
    QImage image = MakeCanvasImage(80, 30, clWhite);
    TCanvas c(&image);
    c.Font.Font = QFont("DejaVu Sans", 9);
    c.Font.Color = clBlack;
    TRect calc{5, 5, 6, 6};
    const int h = c.DrawText("Wide text", calc, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_EQ(calc.Left, 5);
    EXPECT_EQ(calc.Right - calc.Left, c.TextWidth("Wide text"));
    EXPECT_EQ(calc.Bottom - calc.Top, h);
    EXPECT_GT(h, 0);

    // Word breaks make a narrow rectangle taller.
    TRect wrapped{0, 0, 30, 1};
    c.DrawText("one two three four", wrapped, DT_CALCRECT | DT_WORDBREAK);
    EXPECT_GT(wrapped.Height(), h);

    TRect box{10, 5, 60, 25};
    c.DrawText("&Go", box, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const TColor p = At(image, x, y);
            if (p == clWhite) continue;
            ASSERT_EQ(p, clBlack) << "antialiased text at " << x << "," << y;
            EXPECT_TRUE(x >= 10 && x < 60 && y >= 5 && y < 25) << x << "," << y;
            ++inked;
        }
    EXPECT_GT(inked, 10);
}

TEST_F(CanvasTest, ExcludedClipRectIsNotPainted)
{
    QImage image = MakeCanvasImage(20, 10, kSentinel);
    {
        TCanvas c(&image);
        c.ExcludeClipRect({8, 0, 20, 10});
        c.Brush.Color = clRed;
        c.FillRect({0, 0, 20, 10});
    }
    EXPECT_EQ(At(image, 7, 5), clRed);
    EXPECT_EQ(At(image, 8, 5), kSentinel);
    EXPECT_EQ(At(image, 19, 5), kSentinel);
}

}  // namespace
