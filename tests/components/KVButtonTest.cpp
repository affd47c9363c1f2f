// The soft, popup and owner-drawn buttons driven headless with mouse, key
// and hover events; their faces painted into images at 96 DPI.
#include "KVButton.h"
#include <QAccessible>

#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr TColor kSentinel = RGBColor(0, 200, 0);
constexpr TColor kFace = RGBColor(212, 208, 200);
constexpr TColor kShadow = RGBColor(128, 128, 128);

TColor At(const QImage& image, int x, int y)
{
    return FromQColor(image.pixelColor(x, y));
}

// What the widget paints itself, over a sentinel colour.
QImage Render(QWidget& w)
{
    QImage image = MakeCanvasImage(w.width() + 4, w.height() + 4, kSentinel);
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void Mouse(QWidget& w, QEvent::Type type, int x, int y, Qt::MouseButton button = Qt::LeftButton)
{
    const QPointF local(x, y);
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton
                                  : type == QEvent::MouseMove        ? Qt::MouseButtons(button)
                                                                     : Qt::MouseButtons(button);
    QMouseEvent e(type, local, w.mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : button, held,
                  Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

void Press(QWidget& w, int x, int y, Qt::MouseButton b = Qt::LeftButton)
{
    Mouse(w, QEvent::MouseButtonPress, x, y, b);
}
void Move(QWidget& w, int x, int y)
{
    Mouse(w, QEvent::MouseMove, x, y);
}
void Release(QWidget& w, int x, int y, Qt::MouseButton b = Qt::LeftButton)
{
    Mouse(w, QEvent::MouseButtonRelease, x, y, b);
}
void Click(QWidget& w, int x, int y)
{
    Press(w, x, y);
    Release(w, x, y);
}
void DoubleClick(QWidget& w, int x, int y)
{
    Click(w, x, y);
    Mouse(w, QEvent::MouseButtonDblClick, x, y);
    Release(w, x, y);
}
void Enter(QWidget& w)
{
    QEnterEvent e(QPointF(2, 2), QPointF(2, 2), w.mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(&w, &e);
}
void Leave(QWidget& w)
{
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(&w, &e);
}

class ButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetThemesActiveForTesting(false);
        SetScreenColorDepthForTesting(32);
        parent = std::make_unique<QWidget>();
        parent->resize(300, 200);
    }
    void TearDown() override
    {
        parent.reset();
        SetThemesActiveForTesting(std::nullopt);
        SetScreenColorDepthForTesting(std::nullopt);
        uxtheme::SetThemeDrawHookForTesting(nullptr);
    }
    std::unique_ptr<QWidget> parent;
};

// ---------------------------------------------------------------- properties

TEST_F(ButtonTest, SoftButtonDefaults)
{
    TkvSoftButton b(parent.get());
    EXPECT_EQ(b.size(), QSize(25, 25));
    EXPECT_FALSE(b.AllowAllUp());
    EXPECT_EQ(b.GroupIndex(), 0);
    EXPECT_FALSE(b.Down());
    EXPECT_TRUE(b.Shadowed());
    EXPECT_FALSE(b.Flat());
    EXPECT_EQ(b.NumGlyphs(), 1);
    EXPECT_EQ(b.Layout(), blGlyphLeft);
    EXPECT_EQ(b.EdgeForm(), efRoundRect);
    EXPECT_EQ(b.Margin(), -1);
    EXPECT_EQ(b.Spacing(), 4);
    EXPECT_TRUE(b.Transparent());
    EXPECT_EQ(b.HiLightMode(), 0);
    EXPECT_EQ(b.Color(), clBtnFace);
    EXPECT_EQ(b.focusPolicy(), Qt::NoFocus);

    TkvPopupButton p(parent.get());
    EXPECT_TRUE(p.DrawDropDown());
    EXPECT_FALSE(p.SeparateDropDown());
    EXPECT_EQ(p.DropDownComponent(), nullptr);

    TKVButton k(parent.get());
    EXPECT_EQ(k.NumGlyphs(), 1);
    EXPECT_FALSE(k.LeftText());
    EXPECT_EQ(k.Color(), clBtnFace);
    EXPECT_EQ(k.HiLightColor(), clBtnFace);
    EXPECT_EQ(k.FocusedTextColor(), clRed);
    EXPECT_FALSE(k.DoFocusText());
    EXPECT_TRUE(k.Shadowed());
    EXPECT_FALSE(k.Flat());
    EXPECT_TRUE(k.DrawFocus());
    EXPECT_EQ(k.EdgeForm(), efRoundRect);
    EXPECT_EQ(k.HiLightMode(), 0);
}

TEST_F(ButtonTest, AssistiveToolsSeeAPushButtonNamedByItsCaption)
{
    struct Case {
        const char* caption;
        const char* name;
    } cases[] = {{"History", "History"}, {"&Save", "Save"}, {"Salt && pepper", "Salt & pepper"}, {"", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        TkvSoftButton b(parent.get());
        b.SetCaption(QString::fromUtf8(c.caption));
        int clicks = 0;
        b.OnClick = [&](QObject*) { ++clicks; };
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&b);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), QAccessible::Button);
        EXPECT_EQ(a->text(QAccessible::Name), QString::fromUtf8(c.name));
        // Pressed through the tool, it clicks; disabled, it does not.
        QAccessibleActionInterface* act = a->actionInterface();
        ASSERT_NE(act, nullptr);
        act->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_EQ(clicks, 1);
        b.setEnabled(false);
        act->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_EQ(clicks, 1);
    }
    // A name given by the owner wins over the caption.
    TkvPopupButton p(parent.get());
    p.SetCaption(QStringLiteral("--"));
    p.setAccessibleName(QStringLiteral("Comment selection"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&p)->text(QAccessible::Name), QStringLiteral("Comment selection"));
}

TEST_F(ButtonTest, GlyphStripSetsTheImageCount)
{
    struct Case {
        int w, h, before, after;
    } cases[] = {{60, 20, 1, 3}, {120, 20, 2, 1}, {50, 20, 2, 2}, {20, 20, 4, 1}, {100, 20, 1, 5}, {20, 0, 3, 3}};
    for (const Case& c : cases) {
        QImage glyph(c.w, std::max(c.h, 1), QImage::Format_RGB32);
        if (c.h == 0) glyph = QImage();
        TkvSoftButton b(parent.get());
        TKVButton k(parent.get());
        b.SetNumGlyphs(c.before);
        k.SetNumGlyphs(c.before);
        b.SetGlyph(glyph);
        k.SetGlyph(glyph);
        EXPECT_EQ(b.NumGlyphs(), c.after) << c.w << "x" << c.h;
        EXPECT_EQ(k.NumGlyphs(), c.after) << c.w << "x" << c.h;
    }
}

TEST_F(ButtonTest, OutOfRangeAssignmentsAreClampedOrIgnored)
{
    TkvSoftButton b(parent.get());
    TKVButton k(parent.get());
    struct Case {
        int value, numGlyphs, mode;
    } cases[] = {{0, 1, 0}, {-3, 1, 0}, {3, 3, 3}, {9, 5, 3}, {5, 5, 3}};
    for (const Case& c : cases) {
        b.SetNumGlyphs(c.value);
        b.SetHiLightMode(c.value);
        k.SetNumGlyphs(c.value);
        k.SetHiLightMode(c.value);
        EXPECT_EQ(b.NumGlyphs(), c.numGlyphs);
        EXPECT_EQ(b.HiLightMode(), c.mode);
        EXPECT_EQ(k.NumGlyphs(), c.numGlyphs);
        EXPECT_EQ(k.HiLightMode(), c.mode);
    }
    b.SetMargin(5);
    b.SetMargin(-2);
    EXPECT_EQ(b.Margin(), 5);
    b.SetMargin(-1);
    EXPECT_EQ(b.Margin(), -1);
}

TEST_F(ButtonTest, ShadowedRefusedAtEightBitsWithoutThemes)
{
    struct Case {
        int depth;
        bool themes, accepted;
    } cases[] = {{8, false, false}, {8, true, true}, {9, false, true}, {24, false, true}};
    for (const Case& c : cases) {
        SetScreenColorDepthForTesting(c.depth);
        SetThemesActiveForTesting(c.themes);
        TkvSoftButton b(parent.get());
        TKVButton k(parent.get());
        b.SetShadowed(false);
        k.SetShadowed(false);
        b.SetShadowed(true);
        k.SetShadowed(true);
        EXPECT_EQ(b.Shadowed(), c.accepted) << c.depth << " " << c.themes;
        EXPECT_EQ(k.Shadowed(), c.accepted) << c.depth << " " << c.themes;
    }
}

// ---------------------------------------------------------------- soft button

TEST_F(ButtonTest, SoftButtonClicksWhenReleasedInside)
{
    struct Case {
        int x, y;
        bool clicks;
    } cases[] = {{10, 10, true}, {0, 0, true}, {24, 24, true}, {10, 25, true}, {25, 10, false},
                 {-1, 10, false}, {10, -1, false}, {10, 26, false}};
    for (const Case& c : cases) {
        TkvSoftButton b(parent.get());
        int clicks = 0;
        b.OnClick = [&](QObject* sender) {
            EXPECT_EQ(sender, &b);
            ++clicks;
        };
        Press(b, 10, 10);
        EXPECT_EQ(b.ButtonState(), bsDown);
        EXPECT_TRUE(b.Dragging());
        Release(b, c.x, c.y);
        EXPECT_EQ(clicks, c.clicks ? 1 : 0) << c.x << "," << c.y;
        EXPECT_EQ(b.ButtonState(), bsUp);
        EXPECT_FALSE(b.Dragging());
    }
}

TEST_F(ButtonTest, DraggingOutAndBackTogglesThePressedState)
{
    TkvSoftButton b(parent.get());
    int clicks = 0;
    b.OnClick = [&](QObject*) { ++clicks; };
    Press(b, 5, 5);
    Move(b, 40, 5);
    EXPECT_EQ(b.ButtonState(), bsUp);
    Move(b, 5, 5);
    EXPECT_EQ(b.ButtonState(), bsDown);
    Move(b, 5, 40);
    EXPECT_EQ(b.ButtonState(), bsUp);
    Release(b, 5, 40);
    EXPECT_EQ(clicks, 0);

    // Other buttons and disabled buttons do nothing.
    Press(b, 5, 5, Qt::RightButton);
    EXPECT_EQ(b.ButtonState(), bsUp);
    Release(b, 5, 5, Qt::RightButton);
    b.setEnabled(false);
    EXPECT_EQ(b.ButtonState(), bsDisabled);
    Click(b, 5, 5);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(b.ButtonState(), bsDisabled);
    b.setEnabled(true);
    EXPECT_EQ(b.ButtonState(), bsUp);
    Click(b, 5, 5);
    EXPECT_EQ(clicks, 1);
}

TEST_F(ButtonTest, MouseEventsReachTheHandlers)
{
    TkvSoftButton b(parent.get());
    std::vector<std::string> seen;
    b.OnMouseDown = [&](QObject*, Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y) {
        seen.push_back("down " + std::to_string(int(button)) + " " + std::to_string(x) + "," + std::to_string(y));
    };
    b.OnMouseMove = [&](QObject*, Qt::KeyboardModifiers, int x, int y) {
        seen.push_back("move " + std::to_string(x) + "," + std::to_string(y));
    };
    b.OnMouseUp = [&](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
        seen.push_back("up " + std::to_string(x) + "," + std::to_string(y));
    };
    b.OnClick = [&](QObject*) { seen.push_back("click"); };
    Press(b, 3, 4);
    Move(b, 6, 7);
    Release(b, 6, 7);
    EXPECT_EQ(seen, (std::vector<std::string>{"down 1 3,4", "move 6,7", "up 6,7", "click"}));
}

TEST_F(ButtonTest, GroupedButtonsLatchLikeRadioButtons)
{
    TkvSoftButton a(parent.get()), b(parent.get()), other(parent.get());
    a.SetGroupIndex(1);
    b.SetGroupIndex(1);
    other.SetGroupIndex(2);
    other.SetDown(true);
    int clicksA = 0;
    a.OnClick = [&](QObject*) { ++clicksA; };

    Click(a, 5, 5);
    EXPECT_TRUE(a.Down());
    EXPECT_EQ(a.ButtonState(), bsExclusive);
    EXPECT_EQ(clicksA, 1);

    // Without AllowAllUp a click leaves the down button down.
    Click(a, 5, 5);
    EXPECT_TRUE(a.Down());
    EXPECT_EQ(clicksA, 2);
    a.SetDown(false);
    EXPECT_TRUE(a.Down());

    // Clicking the other moves the latch; the other group is untouched.
    Click(b, 5, 5);
    EXPECT_TRUE(b.Down());
    EXPECT_FALSE(a.Down());
    EXPECT_EQ(a.ButtonState(), bsUp);
    EXPECT_TRUE(other.Down());

    // AllowAllUp spreads to the group; then a click releases.
    b.SetAllowAllUp(true);
    EXPECT_TRUE(a.AllowAllUp());
    Click(b, 5, 5);
    EXPECT_FALSE(b.Down());
    EXPECT_EQ(b.ButtonState(), bsUp);

    // A released press outside keeps a latched button latched.
    a.SetDown(true);
    Press(a, 5, 5);
    Release(a, 50, 5);
    EXPECT_TRUE(a.Down());
    EXPECT_EQ(a.ButtonState(), bsExclusive);
}

TEST_F(ButtonTest, DownNeedsAGroup)
{
    TkvSoftButton b(parent.get());
    b.SetDown(true);
    EXPECT_FALSE(b.Down());
    b.SetGroupIndex(3);
    b.SetDown(true);
    EXPECT_TRUE(b.Down());
    EXPECT_EQ(b.ButtonState(), bsExclusive);
}

TEST_F(ButtonTest, DoubleClickCountsOnlyOnALatchedButton)
{
    TkvSoftButton b(parent.get());
    int clicks = 0, doubles = 0;
    b.OnClick = [&](QObject*) { ++clicks; };
    b.OnDblClick = [&](QObject*) { ++doubles; };
    DoubleClick(b, 5, 5);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(doubles, 0);

    b.SetGroupIndex(1);
    b.SetAllowAllUp(true);
    clicks = 0;
    Click(b, 5, 5);
    EXPECT_TRUE(b.Down());
    Mouse(b, QEvent::MouseButtonDblClick, 5, 5);
    EXPECT_EQ(doubles, 1);
    Release(b, 5, 5);
}

TEST_F(ButtonTest, HoverFollowsEnterAndLeave)
{
    TkvSoftButton b(parent.get());
    b.SetEdgeForm(efRect);
    b.SetShadowed(false);
    parent->show();
    Enter(b);
    EXPECT_TRUE(b.MouseInControl());
    QImage image = Render(b);
    EXPECT_EQ(At(image, 0, 0), kFace);  // raised edge of the hot face: 3D light outside
    EXPECT_EQ(At(image, 1, 1), clWhite);
    EXPECT_EQ(At(image, 24, 24), RGBColor(64, 64, 64));
    Leave(b);
    EXPECT_FALSE(b.MouseInControl());
    image = Render(b);
    EXPECT_EQ(At(image, 0, 0), clWhite);
    EXPECT_EQ(At(image, 24, 24), kShadow);

    // A move over a button that missed its enter makes it hot; the release
    // of a drag re-evaluates the hover by where the mouse is.
    Move(b, 3, 3);
    EXPECT_TRUE(b.MouseInControl());
    Press(b, 3, 3);
    Release(b, 40, 3);
    EXPECT_FALSE(b.MouseInControl());

    // Disabled buttons ignore the mouse.
    b.setEnabled(false);
    Enter(b);
    EXPECT_FALSE(b.MouseInControl());
}

TEST_F(ButtonTest, SoftFacesByState)
{
    TkvSoftButton b(parent.get());
    b.SetEdgeForm(efRect);
    b.SetShadowed(false);
    QImage image = Render(b);
    EXPECT_EQ(At(image, 0, 0), clWhite);
    EXPECT_EQ(At(image, 25, 10), kSentinel);  // right edge excluded

    Press(b, 5, 5);
    image = Render(b);
    EXPECT_EQ(At(image, 0, 0), clBlack);
    EXPECT_EQ(At(image, 1, 1), kShadow);
    Release(b, 5, 5);

    b.setEnabled(false);
    image = Render(b);
    EXPECT_EQ(At(image, 0, 0), kShadow);
    EXPECT_EQ(At(image, 1, 1), kFace);

    // A latched button that is enabled again shows pressed.
    b.setEnabled(true);
    b.SetGroupIndex(1);
    b.SetDown(true);
    b.setEnabled(false);
    b.setEnabled(true);
    EXPECT_EQ(b.ButtonState(), bsUp);
    image = Render(b);
    EXPECT_EQ(At(image, 0, 0), clBlack);
    EXPECT_EQ(b.ButtonState(), bsDown);

    // Shaded when Shadowed: the top band is lighter than the face.
    TkvSoftButton s(parent.get());
    s.SetEdgeForm(efRect);
    s.resize(40, 29);
    image = Render(s);
    EXPECT_EQ(At(image, 20, 1), LightenColor(clBtnFace, 36));

    // Opaque buttons cover their corners with the face colour.
    TkvSoftButton round(parent.get());
    image = Render(round);
    EXPECT_EQ(At(image, 0, 0), kSentinel);
    round.SetTransparent(false);
    image = Render(round);
    EXPECT_EQ(At(image, 0, 0), kFace);
}

TEST_F(ButtonTest, ThemeIsAskedAtEveryPaint)
{
    int themed = 0;
    uxtheme::SetThemeDrawHookForTesting([&](const QString&, int, int, const TRect&) { ++themed; });
    TkvSoftButton b(parent.get());
    b.SetEdgeForm(efRect);
    Render(b);
    EXPECT_EQ(themed, 0);
    SetThemesActiveForTesting(true);
    Render(b);
    EXPECT_EQ(themed, 1);
    b.SetShadowed(false);  // themes need Shadowed
    Render(b);
    EXPECT_EQ(themed, 1);
}

TEST_F(ButtonTest, AcceleratorOfTheCaptionClicks)
{
    TkvSoftButton b(parent.get());
    b.SetCaption("&Open");
    int clicks = 0;
    b.OnClick = [&](QObject*) { ++clicks; };
    parent->show();
    EXPECT_FALSE(b.DialogChar('x'));
    EXPECT_TRUE(b.DialogChar('o'));
    EXPECT_TRUE(b.DialogChar('O'));
    EXPECT_EQ(clicks, 2);
    b.setEnabled(false);
    EXPECT_FALSE(b.DialogChar('o'));
    b.setEnabled(true);
    b.SetCaption("Save && quit");
    EXPECT_FALSE(b.DialogChar('q'));
    EXPECT_FALSE(b.DialogChar('&'));
    parent->hide();
    b.SetCaption("&Open");
    EXPECT_FALSE(b.DialogChar('o'));
    EXPECT_EQ(clicks, 2);
}

// ---------------------------------------------------------------- popup button

class PopupTest : public ButtonTest {
protected:
    void SetUp() override
    {
        ButtonTest::SetUp();
        button = new TkvPopupButton(parent.get());
        button->setGeometry(30, 40, 60, 22);
        menu = std::make_unique<QMenu>();
        menu->addAction("one");
        button->SetDropDownComponent(menu.get());
        button->OnClick = [this](QObject*) { order.push_back("click"); };
        button->OnPopup = [this](QObject* sender, bool& handled) {
            EXPECT_EQ(sender, button);
            order.push_back("popup");
            handled = handle;
        };
        parent->move(100, 100);
        parent->show();
    }
    void TearDown() override
    {
        menu->hide();
        menu.reset();
        ButtonTest::TearDown();
    }
    TkvPopupButton* button = nullptr;
    std::unique_ptr<QMenu> menu;
    std::vector<std::string> order;
    bool handle = false;
};

TEST_F(PopupTest, ClickFiresOnClickThenOnPopupThenTheMenuUnderTheLowerLeftCorner)
{
    Click(*button, 10, 10);
    EXPECT_EQ(order, (std::vector<std::string>{"click", "popup"}));
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(menu->pos(), parent->mapToGlobal(QPoint(30, 62)));
}

TEST_F(PopupTest, HandledSuppressesTheMenu)
{
    handle = true;
    Click(*button, 10, 10);
    EXPECT_EQ(order, (std::vector<std::string>{"click", "popup"}));
    EXPECT_FALSE(menu->isVisible());
}

TEST_F(PopupTest, SeparateDropDownPart)
{
    button->SetSeparateDropDown(true);
    // Left of the 14-pixel part: only the click.
    Click(*button, 10, 10);
    EXPECT_EQ(order, (std::vector<std::string>{"click"}));
    EXPECT_FALSE(menu->isVisible());

    // On the part: pressed part, then the popup without a click.
    order.clear();
    int downs = 0;
    button->OnMouseDown = [&](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { ++downs; };
    Press(*button, 50, 10);
    EXPECT_EQ(button->ButtonState(), bsDropDownDown);
    EXPECT_TRUE(button->DropDownTracking());
    EXPECT_EQ(downs, 0);
    Move(*button, 30, 10);
    EXPECT_EQ(button->ButtonState(), bsUp);
    Move(*button, 55, 10);
    EXPECT_EQ(button->ButtonState(), bsDropDownDown);
    Release(*button, 55, 10);
    EXPECT_EQ(order, (std::vector<std::string>{"popup"}));
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(button->ButtonState(), bsUp);
    EXPECT_FALSE(button->DropDownTracking());

    // Released off the part: nothing.
    menu->hide();
    order.clear();
    Press(*button, 50, 10);
    Release(*button, 20, 10);
    EXPECT_TRUE(order.empty());

    // The boundary: a press needs x > Width - 14; a release counts from
    // x = Width - 14.
    Press(*button, 47, 10);
    EXPECT_EQ(button->ButtonState(), bsDropDownDown);
    Release(*button, 46, 10);
    Press(*button, 46, 10);
    EXPECT_EQ(button->ButtonState(), bsDown);
    Release(*button, 46, 10);
    EXPECT_EQ(order, (std::vector<std::string>{"popup", "click"}));

    // Right button: ignored, no event.
    Press(*button, 50, 10, Qt::RightButton);
    EXPECT_EQ(button->ButtonState(), bsUp);
    EXPECT_EQ(downs, 1);
}

TEST_F(PopupTest, PressedPartPaintsDownWhileTheRestStaysUp)
{
    button->SetSeparateDropDown(true);
    button->SetEdgeForm(efRect);
    button->SetShadowed(false);
    QImage image = Render(*button);
    EXPECT_EQ(At(image, 0, 0), clWhite);
    EXPECT_EQ(At(image, 59, 0), kShadow);
    // The etched separator 14 pixels from the right.
    EXPECT_EQ(At(image, 46, 5), kShadow);
    EXPECT_EQ(At(image, 47, 5), clWhite);
    // The arrow near the right edge.
    EXPECT_EQ(At(image, 52, 10), clBlack);

    Press(*button, 50, 10);
    image = Render(*button);
    EXPECT_EQ(At(image, 0, 0), clWhite);    // the main part is up
    EXPECT_EQ(At(image, 59, 0), clBlack);   // the part keeps the pressed frame
    EXPECT_EQ(At(image, 58, 1), kShadow);
    EXPECT_EQ(At(image, 53, 11), clBlack);  // the arrow moved with the press
    Release(*button, 50, 10);

    // Flat, not hot, classic: no separator.
    button->SetFlat(true);
    image = Render(*button);
    EXPECT_EQ(At(image, 46, 5), kFace);
    // Without the arrow it is a soft button.
    button->SetDrawDropDown(false);
    image = Render(*button);
    EXPECT_EQ(At(image, 52, 10), kFace);
}

TEST_F(PopupTest, PanelDropDownIsShownUnderTheButton)
{
    QWidget panel(parent.get());
    panel.resize(50, 30);
    panel.hide();
    button->SetDropDownComponent(&panel);
    Click(*button, 10, 10);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.pos(), QPoint(30, 62));
}

// ---------------------------------------------------------------- owner-drawn button

TEST_F(ButtonTest, OwnerDrawnButtonClicksByMouseAndKey)
{
    TKVButton k("OK", parent.get());
    k.setGeometry(10, 10, 75, 25);
    k.SetEdgeForm(efRect);
    int clicks = 0;
    QObject::connect(&k, &QPushButton::clicked, [&] { ++clicks; });
    Click(k, 30, 12);
    EXPECT_EQ(clicks, 1);

    // A double click is a second press.
    DoubleClick(k, 30, 12);
    EXPECT_EQ(clicks, 3);

    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(&k, &press);
    EXPECT_EQ(k.FaceState(), bfsDown);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(&k, &release);
    EXPECT_EQ(clicks, 4);
    EXPECT_EQ(k.FaceState(), bfsUp);
}

TEST_F(ButtonTest, RoundAndEllipticButtonsTakeClicksOnlyInsideTheirShape)
{
    struct Case {
        TkvBtnForm form;
        bool cornerClicks;
    } cases[] = {{efRect, true}, {efRoundRect, false}, {efEllipse, false}};
    for (const Case& c : cases) {
        TKVButton k("Go", parent.get());
        k.setGeometry(0, 0, 60, 30);
        k.SetEdgeForm(c.form);
        int clicks = 0;
        QObject::connect(&k, &QPushButton::clicked, [&] { ++clicks; });
        Click(k, 0, 0);
        EXPECT_EQ(clicks, c.cornerClicks ? 1 : 0) << int(c.form);
        Click(k, 30, 15);
        EXPECT_EQ(clicks, c.cornerClicks ? 2 : 1) << int(c.form);
        EXPECT_EQ(k.mask().isEmpty(), c.form == efRect);
        if (c.form != efRect) { EXPECT_EQ(k.mask().boundingRect(), QRect(0, 0, 61, 31)); }
    }
    // The shape follows the size, also a size set before the button shows.
    TKVButton k("Go", parent.get());
    k.SetEdgeForm(efEllipse);
    k.resize(100, 40);
    int clicks = 0;
    QObject::connect(&k, &QPushButton::clicked, [&] { ++clicks; });
    Click(k, 90, 20);
    EXPECT_EQ(clicks, 1);
    parent->show();
    EXPECT_EQ(k.mask().boundingRect(), QRect(0, 0, 101, 41));
    k.resize(50, 20);
    EXPECT_EQ(k.mask().boundingRect(), QRect(0, 0, 51, 21));
    Click(k, 90, 20);
    EXPECT_EQ(clicks, 1);
}

TEST_F(ButtonTest, OwnerDrawnFaces)
{
    TKVButton k("OK", parent.get());
    k.setGeometry(0, 0, 75, 25);
    k.SetEdgeForm(efRect);
    k.SetShadowed(false);
    k.SetHiLightColor(clYellow);
    QImage image = Render(k);
    EXPECT_EQ(At(image, 0, 0), clWhite);
    EXPECT_EQ(At(image, 74, 24), kShadow);
    EXPECT_EQ(At(image, 75, 10), kSentinel);

    Enter(k);
    EXPECT_TRUE(k.MouseInControl());
    image = Render(k);
    EXPECT_EQ(At(image, 10, 12), clYellow);
    Leave(k);

    k.setDown(true);
    image = Render(k);
    EXPECT_EQ(At(image, 0, 0), clBlack);
    EXPECT_EQ(At(image, 10, 12), clYellow);
    k.setDown(false);

    k.setEnabled(false);
    image = Render(k);
    EXPECT_EQ(At(image, 0, 0), kShadow);
    bool white = false;
    for (int y = 2; y < 23; ++y)
        for (int x = 2; x < 73; ++x) white = white || At(image, x, y) == clWhite;
    EXPECT_TRUE(white);  // the embossed caption
    k.setEnabled(true);

    // The default button's caption is bold: more ink.
    auto ink = [](const QImage& img) {
        int n = 0;
        for (int y = 2; y < 23; ++y)
            for (int x = 2; x < 73; ++x) n += At(img, x, y) == clBlack;
        return n;
    };
    const int normal = ink(Render(k));
    k.setDefault(true);
    EXPECT_GT(ink(Render(k)), normal);
}

TEST_F(ButtonTest, FocusedButtonDrawsItsFrameAndColouredCaption)
{
    TKVButton k("OK", parent.get());
    k.setGeometry(10, 10, 75, 25);
    k.SetEdgeForm(efRect);
    k.SetShadowed(false);
    k.SetDoFocusText(true);
    k.SetFocusedTextColor(clBlue);
    parent->show();
    parent->activateWindow();
    k.setFocus();
    for (int i = 0; i < 100 && !k.hasFocus(); ++i) QApplication::processEvents();
    ASSERT_TRUE(k.hasFocus());
    const TColor inverted = RGBColor(255 - 212, 255 - 208, 255 - 200);
    QImage image = Render(k);
    EXPECT_EQ(At(image, 3, 3), inverted);
    int blue = 0;
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 75; ++x) blue += At(image, x, y) == clBlue;
    EXPECT_GT(blue, 0);

    // Without DrawFocus no frame; without DoFocusText a black caption.
    k.SetDrawFocus(false);
    k.SetDoFocusText(false);
    image = Render(k);
    EXPECT_EQ(At(image, 3, 3), kFace);
    blue = 0;
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 75; ++x) blue += At(image, x, y) == clBlue;
    EXPECT_EQ(blue, 0);
}

TEST_F(ButtonTest, SettersRepaintOnlyWhenItShows)
{
    TKVButton k("OK", parent.get());
    int before = k.RepaintCount();
    k.SetHiLightColor(clRed);  // the mouse is not over it
    EXPECT_EQ(k.RepaintCount(), before);
    k.SetFocusedTextColor(clBlue);  // not focused
    k.SetDoFocusText(true);
    k.SetDrawFocus(false);
    EXPECT_EQ(k.RepaintCount(), before);
    k.SetHiLightMode(2);
    EXPECT_EQ(k.RepaintCount(), before);
    Enter(k);
    before = k.RepaintCount();
    k.SetHiLightColor(clYellow);
    EXPECT_EQ(k.RepaintCount(), before + 1);
    k.SetColor(clWhite);
    k.SetFlat(true);
    EXPECT_EQ(k.RepaintCount(), before + 3);

    TkvSoftButton b(parent.get());
    before = b.RepaintCount();
    b.SetHiLightMode(3);
    EXPECT_EQ(b.RepaintCount(), before);
    b.SetFlat(true);
    EXPECT_EQ(b.RepaintCount(), before + 1);
}

TEST_F(ButtonTest, GlyphStripOnOwnerDrawnButton)
{
    QImage strip(16, 8, QImage::Format_RGB32);
    strip.fill(QColor(255, 0, 0));
    for (int y = 0; y < 8; ++y)
        for (int x = 8; x < 16; ++x) strip.setPixelColor(x, y, QColor(0, 0, 255));
    strip.setPixelColor(0, 7, QColor(255, 0, 255));
    strip.setPixelColor(8, 7, QColor(255, 0, 255));
    TKVButton k(parent.get());
    k.setGeometry(0, 0, 40, 24);
    k.SetEdgeForm(efRect);
    k.SetGlyph(strip);
    EXPECT_EQ(k.NumGlyphs(), 2);
    QImage image = Render(k);
    EXPECT_EQ(At(image, 19, 11), clRed);
    k.setEnabled(false);
    image = Render(k);
    EXPECT_EQ(At(image, 19, 11), clBlue);  // the disabled image
}

}  // namespace
