// Theme binding and the theme test: bound only when every entry is found,
// active as the application style says unless a test pins it.
#include "Theme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

#include <gtest/gtest.h>

namespace {

class ThemeTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        uxtheme::SetMissingEntryForTesting(QString());
        uxtheme::SetLibraryMissingForTesting(false);
        uxtheme::SetThemeActiveForTesting(std::nullopt);
        uxtheme::SetThemeDrawHookForTesting(nullptr);
        SetThemesActiveForTesting(std::nullopt);
        uxtheme::Unbind();
        uxtheme::Bind();
    }
};

TEST_F(ThemeTest, FortyFiveEntriesInBindingOrder)
{
    QStringList names = uxtheme::EntryNames();
    ASSERT_EQ(names.size(), 45);
    EXPECT_EQ(names.first(), "OpenThemeData");
    EXPECT_EQ(names[34], "IsThemeActive");
    EXPECT_EQ(names.last(), "EnableTheming");
    EXPECT_EQ(names.removeDuplicates(), 0);
}

TEST_F(ThemeTest, ThemesActiveNeedsTheBindingAndAnActiveTheme)
{
    uxtheme::SetThemeActiveForTesting(true);
    uxtheme::Unbind();
    uxtheme::Bind();
    EXPECT_TRUE(uxtheme::Bound());
    EXPECT_TRUE(ThemesActive());

    uxtheme::SetThemeActiveForTesting(false);
    EXPECT_FALSE(ThemesActive());  // asked afresh, nothing cached
    uxtheme::SetThemeActiveForTesting(true);
    EXPECT_TRUE(ThemesActive());

    // One entry missing: loaded but not bound, so everything is classic.
    uxtheme::Unbind();
    uxtheme::SetMissingEntryForTesting("EnableTheming");
    uxtheme::Bind();
    EXPECT_TRUE(uxtheme::Loaded());
    EXPECT_FALSE(uxtheme::Bound());
    EXPECT_FALSE(ThemesActive());

    // No library at all.
    uxtheme::Unbind();
    uxtheme::SetMissingEntryForTesting(QString());
    uxtheme::SetLibraryMissingForTesting(true);
    uxtheme::Bind();
    EXPECT_FALSE(uxtheme::Loaded());
    EXPECT_FALSE(ThemesActive());

    // Freed at the end: no theme any more, and not reloaded behind our back.
    uxtheme::SetLibraryMissingForTesting(false);
    uxtheme::Bind();
    EXPECT_TRUE(ThemesActive());
    uxtheme::Unbind();
    EXPECT_FALSE(ThemesActive());
}

TEST_F(ThemeTest, TheClassicWindowsStyleMeansNoTheme)
{
    QStyle* windows = QStyleFactory::create("Windows");
    ASSERT_NE(windows, nullptr);
    const QString before = QApplication::style()->name();
    QApplication::setStyle(windows);
    EXPECT_FALSE(uxtheme::IsThemeActive());
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    EXPECT_TRUE(uxtheme::IsThemeActive());
    QApplication::setStyle(QStyleFactory::create(before));
}

TEST_F(ThemeTest, SeamPinsThemesActiveWhateverTheStyle)
{
    SetThemesActiveForTesting(true);
    uxtheme::Unbind();
    EXPECT_TRUE(ThemesActive());
    SetThemesActiveForTesting(false);
    uxtheme::Bind();
    uxtheme::SetThemeActiveForTesting(true);
    EXPECT_FALSE(ThemesActive());
}

TEST_F(ThemeTest, ThemeBackgroundPaintsThroughTheStyleAndReportsItsPart)
{
    QString cls;
    int part = 0, state = 0;
    TRect where;
    uxtheme::SetThemeDrawHookForTesting([&](const QString& c, int p, int s, const TRect& r) {
        cls = c;
        part = p;
        state = s;
        where = r;
    });
    for (const char* themeClass : {"button", "toolbar", "combobox"}) {
        SCOPED_TRACE(themeClass);
        QImage image = MakeCanvasImage(40, 24, RGBColor(0, 200, 0));
        const QImage before = image;
        {
            TCanvas c(&image);
            uxtheme::HTHEME t = uxtheme::OpenThemeData(nullptr, themeClass);
            ASSERT_NE(t, nullptr);
            uxtheme::DrawThemeBackground(t, c, 1, 3, {0, 0, 40, 24});
            uxtheme::CloseThemeData(t);
        }
        EXPECT_EQ(cls, themeClass);
        EXPECT_EQ(part, 1);
        EXPECT_EQ(state, 3);
        EXPECT_EQ(where, (TRect{0, 0, 40, 24}));
        EXPECT_NE(image, before);  // a pressed part always shows
    }
}

}  // namespace
