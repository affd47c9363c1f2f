// The grid's fonts and colours as the export's cell look and back: what a
// handler leaves alone comes back as it was, what it changes changes alone.
#include "CellLookQt.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <functional>

TEST(CellLookQt, FontsComeBackWithWhatTheHandlerChanged)
{
    QFont base(QStringLiteral("DejaVu Serif"), 11);
    base.setWeight(QFont::DemiBold);
    base.setKerning(false);
    base.setStyleHint(QFont::Monospace);
    QFont pixels(QStringLiteral("Mono"));
    pixels.setPixelSize(13);
    struct TCase {
        const char* name;
        QFont base;
        std::function<void(TCellFont&)> change;
        std::function<void(QFont&)> want;
    };
    const TCase cases[] = {
        {"nothing", base, [](TCellFont&) {}, [](QFont&) {}},
        {"nothing, pixel size", pixels, [](TCellFont&) {}, [](QFont&) {}},
        {"bold off", base, [](TCellFont& f) { f.Bold = false; }, [](QFont& f) { f.setBold(false); }},
        {"italic", base, [](TCellFont& f) { f.Italic = true; }, [](QFont& f) { f.setItalic(true); }},
        {"underline and strike", base, [](TCellFont& f) { f.Underline = f.StrikeOut = true; },
         [](QFont& f) {
             f.setUnderline(true);
             f.setStrikeOut(true);
         }},
        {"family", base, [](TCellFont& f) { f.Family = "Courier New"; },
         [](QFont& f) { f.setFamily(QStringLiteral("Courier New")); }},
        {"points", pixels, [](TCellFont& f) { f.PointSize = 12.5; f.PixelSize = -1; },
         [](QFont& f) { f.setPointSizeF(12.5); }},
        {"pixels", base, [](TCellFont& f) { f.PixelSize = 20; f.PointSize = -1; }, [](QFont& f) { f.setPixelSize(20); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TCellFont f = ToCellFont(c.base);
        c.change(f);
        const QFont got = WithCellFont(c.base, f);
        QFont want = c.base;
        c.want(want);
        EXPECT_EQ(got, want);
        EXPECT_EQ(got.resolveMask(), want.resolveMask());
        EXPECT_EQ(got.kerning(), c.base.kerning());
        EXPECT_EQ(ToCellFont(got), f);
    }
}

TEST(CellLookQt, ColoursKeepTheirRgbAndValidity)
{
    EXPECT_FALSE(ToCellColor(QColor()).IsValid());
    EXPECT_FALSE(ToQColor(TCellColor()).isValid());
    EXPECT_EQ(ToCellColor(QColor(1, 2, 3, 4)), TCellColor(1, 2, 3));
    EXPECT_EQ(ToQColor(TCellColor(0xAB, 0xCD, 0xEF)), QColor(0xAB, 0xCD, 0xEF));
    EXPECT_EQ(ToCellColor(QColor::fromHsv(120, 255, 255)), TCellColor(0, 255, 0));
    EXPECT_EQ(TCellColor::FromRgb(0x123456).Rgb(), 0x123456u);
}

// A column of a run without a window had the application's default font:
// on the platform without a display (the tests' platform too) that is what
// the cell font's default describes, so pages keep their font words.
TEST(CellLookQt, DefaultCellFontIsTheDefaultFontWithoutADisplay)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    EXPECT_EQ(ToCellFont(QFont()), TCellFont());
    EXPECT_EQ(TCellFont().Family, QStringLiteral("Sans Serif"));
    EXPECT_EQ(TCellFont().WholePoints(), 9);
}
