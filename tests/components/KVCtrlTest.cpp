// The edit with buttons, driven with real key and mouse events on the
// offscreen platform; its buttons painted into images (classic) or recorded
// through the theme hook (themed).
#include "KVCtrl.h"

#include <QDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using KVCtrl::TAutoList;

namespace {

TColor At(const QImage& image, int x, int y)
{
    return FromQColor(image.pixelColor(x, y));
}

struct ThemeCall {
    QString Class;
    int State;
    TRect Rect;
};

class KVEditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetThemesActiveForTesting(false);
        uxtheme::SetThemeDrawHookForTesting([this](const QString& cls, int, int state, const TRect& r) {
            calls.push_back({cls, state, r});
        });
        form = std::make_unique<QWidget>();
        form->resize(300, 100);
        form->move(100, 100);
        edit = new TKVEdit(form.get());
        edit->move(10, 10);
        edit->setFont(QFont("DejaVu Sans", 9));
        form->show();
        form->activateWindow();
        QApplication::setActiveWindow(form.get());
        edit->setFocus();
    }
    void TearDown() override
    {
        form.reset();
        SetThemesActiveForTesting(std::nullopt);
        SetScreenColorDepthForTesting(std::nullopt);
        uxtheme::SetThemeDrawHookForTesting(nullptr);
    }

    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(edit, Qt::Key(key), mods); }

    std::unique_ptr<QWidget> form;
    TKVEdit* edit = nullptr;
    std::vector<ThemeCall> calls;
};

const QStringList kItems = {"one", "two", "three"};

}  // namespace

TEST_F(KVEditTest, ConstructedDefaults)
{
    EXPECT_EQ(edit->EditClickKey(), 16424);  // Ctrl+Down
    EXPECT_EQ(edit->AutoClickKey(), 32808);  // Alt+Down
    EXPECT_EQ(ShortCutOf(Qt::Key_Down, Qt::ControlModifier), 16424);
    EXPECT_EQ(ShortCutOf(Qt::Key_Down, Qt::AltModifier), 32808);
    EXPECT_EQ(edit->ButtonKind(), bkBoth);
    EXPECT_EQ(edit->EditButtonWidth(), 21);
    EXPECT_EQ(edit->AutoButtonWidth(), kScrollBarWidth);
    EXPECT_EQ(edit->height(), 21);
    EXPECT_EQ(edit->DropDownCount(), 8);
    EXPECT_EQ(edit->ItemHeight(), 9);
    EXPECT_EQ(edit->GlyphKind(), gkCustom);
    EXPECT_EQ(edit->NumGlyphs(), 1);
    EXPECT_EQ(edit->EdgeForm(), efRect);
    EXPECT_EQ(edit->ItemIndex(), -1);
    EXPECT_FALSE(edit->DropDownList());
    EXPECT_EQ(DefaultEditGlyph().size(), QSize(16, 13));
}

TEST_F(KVEditTest, ButtonKindSetsTheButtonWidthsAndTheTextArea)
{
    struct Case {
        TButtonKind kind;
        int edit, autoW;
    } cases[] = {{bkNone, 0, 0}, {bkAuto, 0, 17}, {bkCustom, 21, 0}, {bkBoth, 21, 17}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        edit->SetButtonKind(c.kind);
        EXPECT_EQ(edit->EditButtonWidth(), c.edit);
        EXPECT_EQ(edit->AutoButtonWidth(), c.autoW);
        EXPECT_EQ(edit->textMargins().right(), c.edit + c.autoW + 2);
        EXPECT_EQ(edit->EditButtonRect(), QRect(2 + 117 - c.edit, 2, c.edit, 17));
        EXPECT_EQ(edit->AutoButtonRect(), QRect(2 + 117 - c.edit - c.autoW, 2, c.autoW, 17));
    }
}

TEST_F(KVEditTest, PropertySetters)
{
    edit->resize(30, 21);
    edit->SetEditButtonWidth(26);  // not below Width - 4
    EXPECT_EQ(edit->EditButtonWidth(), 21);
    edit->SetEditButtonWidth(25);
    EXPECT_EQ(edit->EditButtonWidth(), 25);
    edit->resize(121, 21);

    edit->SetEditButtonWidth(10);
    edit->SetGlyphKind(gkDefault);  // max(Glyph width / NumGlyphs + 6, width)
    EXPECT_EQ(edit->EditButtonWidth(), 10);
    edit->SetGlyph(QImage(64, 16, QImage::Format_RGB32));
    EXPECT_EQ(edit->GlyphKind(), gkCustom);
    EXPECT_EQ(edit->NumGlyphs(), 4);
    edit->SetGlyphKind(gkDefault);
    EXPECT_EQ(edit->EditButtonWidth(), 22);
    edit->SetGlyphKind(gkAuto);
    EXPECT_EQ(edit->EditButtonWidth(), kScrollBarWidth);

    edit->SetGlyph(QImage(160, 16, QImage::Format_RGB32));
    EXPECT_EQ(edit->NumGlyphs(), 5);  // clamped
    edit->SetGlyph(QImage(20, 16, QImage::Format_RGB32));
    EXPECT_EQ(edit->NumGlyphs(), 5);  // not a strip: kept
    edit->SetGlyph(QImage());         // an empty picture counts nothing
    EXPECT_EQ(edit->NumGlyphs(), 5);
    edit->SetNumGlyphs(0);
    EXPECT_EQ(edit->NumGlyphs(), 1);

    edit->SetFlat(true);
    EXPECT_FALSE(edit->Ctl3D());
    EXPECT_EQ(edit->BorderWidth(), 1);
    edit->SetFlat(false);
    EXPECT_EQ(edit->BorderWidth(), 2);

    edit->SetItems(kItems);
    edit->SetItemIndex(7);
    EXPECT_EQ(edit->ItemIndex(), 2);
    EXPECT_EQ(edit->text(), "three");
    EXPECT_TRUE(edit->isModified());
    edit->SetItemIndex(-5);
    EXPECT_EQ(edit->ItemIndex(), -1);
    EXPECT_EQ(edit->text(), "");
    edit->SetItemIndex(1);
    edit->SetItems(kItems);
    EXPECT_EQ(edit->ItemIndex(), -1);
    EXPECT_EQ(edit->text(), "two");
}

TEST_F(KVEditTest, ShadowedOnlyWithNineBitsOrThemes)
{
    struct Case {
        int depth;
        bool themes, accepted;
    } cases[] = {{8, false, false}, {8, true, true}, {9, false, true}, {24, false, true}};
    for (const Case& c : cases) {
        SetScreenColorDepthForTesting(c.depth);
        SetThemesActiveForTesting(c.themes);
        TKVEdit e;
        e.SetShadowed(false);
        e.SetShadowed(true);
        EXPECT_EQ(e.Shadowed(), c.accepted) << c.depth << c.themes;
    }
}

TEST_F(KVEditTest, UpAndDownStepThroughTheItems)
{
    struct Case {
        const char* name;
        int chosenBefore;  // -1: none
        QString text;
        int key;
        QString wantText;
        int wantIndex;
    } cases[] = {
        {"down from a text not in the list", -1, "zzz", Qt::Key_Down, "one", 0},
        {"up from a text not in the list", -1, "zzz", Qt::Key_Up, "zzz", -1},
        {"up after a choice empties the text", 1, "zzz", Qt::Key_Up, "", -1},
        {"down", -1, "two", Qt::Key_Down, "three", 2},
        {"down at the last item", -1, "three", Qt::Key_Down, "three", 2},
        {"up", -1, "two", Qt::Key_Up, "one", 0},
        {"up at the first item", -1, "one", Qt::Key_Up, "one", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        edit->SetItems(kItems);
        if (c.chosenBefore >= 0) edit->SetItemIndex(c.chosenBefore);
        edit->setText(c.text);
        Key(c.key);
        EXPECT_EQ(edit->text(), c.wantText);
        EXPECT_EQ(edit->ItemIndex(), c.wantIndex);
        EXPECT_FALSE(edit->ListVisible());
        if (!c.wantText.isEmpty()) { EXPECT_EQ(edit->selectedText(), c.wantText); }
    }
}

TEST_F(KVEditTest, MouseWheelStepsThroughTheItems)
{
    edit->SetItems(kItems);
    auto wheel = [&](int dy) {
        QWheelEvent e(QPointF(5, 5), edit->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, dy), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(edit, &e);
    };
    wheel(-120);
    EXPECT_EQ(edit->text(), "one");
    wheel(-120);
    wheel(-120);
    wheel(-120);
    EXPECT_EQ(edit->text(), "three");
    wheel(120);
    EXPECT_EQ(edit->text(), "two");
    wheel(120);
    wheel(120);
    EXPECT_EQ(edit->ItemIndex(), 0);
}

TEST_F(KVEditTest, TypingOpensTheListWhichFollowsTheText)
{
    edit->SetItems({"alpha", "beta", "Berlin", "gamma"});
    QTest::keyClicks(edit, "b");
    ASSERT_TRUE(edit->ListVisible());
    TAutoList* list = edit->List();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(list->currentRow(), 1);
    QTest::keyClicks(edit, "er");  // case does not matter
    EXPECT_EQ(edit->text(), "ber");
    EXPECT_EQ(list->currentRow(), 2);
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(list->currentRow(), 1);
    QTest::keyClicks(edit, "x");
    EXPECT_EQ(list->currentRow(), -1);
    // The focus stays in the edit while the list shows.
    EXPECT_TRUE(edit->hasFocus());
}

TEST_F(KVEditTest, EnterAcceptsEscCancels)
{
    struct Case {
        const char* name;
        QString typed;
        int key;
        QString wantText;
        int changes;
    } cases[] = {
        {"enter takes the selected item", "be", Qt::Key_Return, "beta", 1},
        {"enter with no item selected empties the text", "bx", Qt::Key_Return, "", 1},
        {"esc keeps the typed text", "be", Qt::Key_Escape, "be", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        edit->clear();
        edit->SetItems({"alpha", "beta"});
        QTest::keyClicks(edit, c.typed);
        ASSERT_TRUE(edit->ListVisible());
        int changes = 0;
        edit->OnChange = [&](QObject*) { ++changes; };
        Key(c.key);
        edit->OnChange = nullptr;
        EXPECT_FALSE(edit->ListVisible());
        EXPECT_FALSE(edit->List()->isVisible());
        EXPECT_EQ(edit->text(), c.wantText);
        // One change notification for one accepted change.
        EXPECT_EQ(changes, c.changes);
    }
}

TEST_F(KVEditTest, UpAndDownMoveInTheShownList)
{
    edit->SetItems(kItems);
    Key(Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(edit->ListVisible());
    EXPECT_EQ(edit->List()->currentRow(), -1);
    Key(Qt::Key_Down);
    Key(Qt::Key_Down);
    EXPECT_EQ(edit->List()->currentRow(), 1);
    EXPECT_EQ(edit->text(), "");  // the edit's text follows only on accepting
    Key(Qt::Key_Up, Qt::AltModifier);
    EXPECT_FALSE(edit->ListVisible());
    EXPECT_EQ(edit->text(), "two");
}

TEST_F(KVEditTest, ShortcutsPressTheButtons)
{
    int clicks = 0;
    edit->OnEditButtonClick = [&](QObject* sender) {
        EXPECT_EQ(sender, edit);
        ++clicks;
    };
    Key(Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(clicks, 1);
    edit->SetItems(kItems);
    Key(Qt::Key_Down, Qt::AltModifier);  // the auto button's key opens the list
    EXPECT_TRUE(edit->ListVisible());
    Key(Qt::Key_Escape);
    EXPECT_FALSE(edit->ListVisible());
    // Without an edit button its key does nothing.
    edit->SetItems({});
    edit->SetButtonKind(bkAuto);
    Key(Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(clicks, 1);
    // Another key assigned.
    edit->SetButtonKind(bkBoth);
    edit->SetEditClickKey(ShortCutOf(Qt::Key_F4, Qt::NoModifier));
    Key(Qt::Key_F4);
    EXPECT_EQ(clicks, 2);
}

TEST_F(KVEditTest, EnterWithTheListClosedReachesTheDefaultButton)
{
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* e = new TKVEdit(&dialog);
    auto* ok = new QPushButton("OK", &dialog);
    ok->setDefault(true);
    layout->addWidget(e);
    layout->addWidget(ok);
    int clicked = 0;
    QObject::connect(ok, &QPushButton::clicked, [&] { ++clicked; });
    dialog.show();
    e->setFocus();
    QTest::keyClick(e, Qt::Key_Return);
    EXPECT_EQ(clicked, 1);
    // With the list shown Enter only closes it.
    e->SetItems(kItems);
    e->DropDown();
    QTest::keyClick(e, Qt::Key_Return);
    EXPECT_EQ(clicked, 1);
    EXPECT_FALSE(e->ListVisible());
    // Esc: closes an open list first, then reaches the dialog (cancel).
    e->DropDown();
    QTest::keyClick(e, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    QTest::keyClick(e, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    // A form that is not a dialog: its default button is clicked too.
    auto* def = new QPushButton("Go", form.get());
    def->setDefault(true);
    def->show();
    int go = 0;
    QObject::connect(def, &QPushButton::clicked, [&] { ++go; });
    Key(Qt::Key_Return);
    EXPECT_EQ(go, 1);
}

TEST_F(KVEditTest, ListSizeAndWidth)
{
    QStringList twenty;
    for (int i = 0; i < 20; ++i) twenty << QString("item %1").arg(i);
    struct Case {
        const char* name;
        QStringList items;
        bool integral;
        int rows;
    } cases[] = {
        {"twenty items, eight rows", twenty, false, 8},
        {"three items", kItems, false, 3},
        {"integral width with a scroll bar", twenty, true, 8},
        {"integral width, a long item", {QString(200, 'W'), "x"}, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        edit->SetItems(c.items);
        edit->SetIntegralWidth(c.integral);
        edit->DropDown();
        TAutoList* list = edit->List();
        const int frame = 2 * list->frameWidth();
        EXPECT_EQ(list->ItemHeight(), std::max(9, QFontMetrics(edit->font()).height() + 1));
        EXPECT_EQ(list->height(), c.rows * list->ItemHeight() + 4);
        if (!c.integral) {
            EXPECT_EQ(list->width(), edit->width());
        } else {
            const QFontMetrics fm(list->font());
            int w = edit->width() - frame;
            for (const QString& s : c.items) w = std::max(w, fm.horizontalAdvance(s));
            if (c.items.size() > 8) w += kScrollBarWidth;
            EXPECT_EQ(list->width() - frame, std::min(w, 400));
            EXPECT_LE(list->width() - frame, 400);
            if (c.items.size() > 8) { EXPECT_GT(list->width(), edit->width()); }
        }
        edit->CloseUp(false);
    }
    edit->SetItemHeight(30);
    edit->SetItems(kItems);
    edit->DropDown();
    EXPECT_EQ(edit->List()->height(), 3 * 30 + 4);
    edit->CloseUp(false);
    // Nothing to show: no list.
    edit->SetItems({});
    edit->DropDown();
    EXPECT_FALSE(edit->ListVisible());
}

TEST_F(KVEditTest, ListPlacementOnTheScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    struct Case {
        const char* name;
        QPoint at;  // the edit's top-left on the screen
        bool integral;
        bool above;
        int wantX;  // -1: right edges aligned
    } cases[] = {
        {"below, same width", {200, 100}, false, false, 200},
        {"at the bottom of the screen: above", {200, screen.height() - 30}, false, true, 200},
        {"wider list: right edges aligned", {300, 100}, true, false, -1},
        {"wider list near the left edge: left edges aligned", {5, 100}, true, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget top;
        top.setWindowFlags(Qt::FramelessWindowHint);
        top.setGeometry(c.at.x(), c.at.y(), 121, 21);
        TKVEdit e(&top);
        e.SetItems({"a", "b", QString(60, 'W')});
        e.SetIntegralWidth(c.integral);
        top.show();
        const QPoint p = e.mapToGlobal(QPoint(0, 0));
        ASSERT_EQ(p, c.at);
        e.DropDown();
        const QRect g = e.List()->geometry();
        if (c.integral) { ASSERT_GT(g.width(), e.width()); }
        EXPECT_EQ(g.y(), c.above ? p.y() - g.height() : p.y() + e.height());
        EXPECT_EQ(g.x(), c.wantX < 0 ? p.x() + e.width() - g.width() : c.wantX);
    }
}

TEST_F(KVEditTest, MouseOnTheButtons)
{
    int clicks = 0;
    edit->OnEditButtonClick = [&](QObject*) { ++clicks; };
    const QPoint onEdit = edit->EditButtonRect().center();
    const QPoint onAuto = edit->AutoButtonRect().center();

    QTest::mousePress(edit, Qt::LeftButton, Qt::NoModifier, onEdit);
    EXPECT_TRUE(edit->EditTracking());
    EXPECT_TRUE(edit->EditPressed());
    QTest::mouseRelease(edit, Qt::LeftButton, Qt::NoModifier, onEdit);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(edit->EditTracking());

    // Pressed, then released away from it: no click.
    QTest::mousePress(edit, Qt::LeftButton, Qt::NoModifier, onEdit);
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), edit->mapToGlobal(QPointF(5, 5)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit, &move);
    EXPECT_FALSE(edit->EditPressed());
    QTest::mouseRelease(edit, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(clicks, 1);

    // The auto button drops the list down; a press anywhere closes it.
    edit->SetItems(kItems);
    QTest::mousePress(edit, Qt::LeftButton, Qt::NoModifier, onAuto);
    EXPECT_TRUE(edit->ListVisible());
    EXPECT_TRUE(edit->AutoPressed());
    QTest::mouseRelease(edit, Qt::LeftButton, Qt::NoModifier, onAuto);
    EXPECT_TRUE(edit->ListVisible());
    EXPECT_FALSE(edit->AutoPressed());
    QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, onAuto);
    EXPECT_FALSE(edit->ListVisible());
}

TEST_F(KVEditTest, ADragFromTheAutoButtonSelectsInTheList)
{
    edit->SetItems(kItems);
    QTest::mousePress(edit, Qt::LeftButton, Qt::NoModifier, edit->AutoButtonRect().center());
    ASSERT_TRUE(edit->ListVisible());
    TAutoList* list = edit->List();
    const QRect second = list->visualItemRect(list->item(1));
    const QPoint global = list->viewport()->mapToGlobal(second.center());
    const QPoint local = edit->mapFromGlobal(global);
    QMouseEvent move(QEvent::MouseMove, QPointF(local), QPointF(global), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(edit, &move);
    EXPECT_FALSE(edit->AutoTracking());
    EXPECT_EQ(list->currentRow(), 1);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(local), QPointF(global), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(edit, &release);
    EXPECT_FALSE(edit->ListVisible());
    EXPECT_EQ(edit->text(), "two");
}

TEST_F(KVEditTest, ClickingAnItemOfTheListAcceptsIt)
{
    edit->SetItems(kItems);
    edit->DropDown();
    TAutoList* list = edit->List();
    const QPoint third = list->visualItemRect(list->item(2)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, third);
    EXPECT_FALSE(edit->ListVisible());
    EXPECT_EQ(edit->text(), "three");
    // The right button closes without accepting.
    edit->DropDown();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(0)).center());
    EXPECT_EQ(edit->text(), "one");
    edit->DropDown();
    list->setCurrentRow(1);
    QTest::mouseClick(list->viewport(), Qt::RightButton, Qt::NoModifier, list->visualItemRect(list->item(1)).center());
    EXPECT_FALSE(edit->ListVisible());
    EXPECT_EQ(edit->text(), "one");
}

TEST_F(KVEditTest, APressOnAnotherControlClosesTheList)
{
    auto* other = new QPushButton("other", form.get());
    other->move(10, 50);
    other->show();
    edit->SetItems(kItems);
    edit->DropDown();
    edit->List()->setCurrentRow(2);
    QTest::mouseClick(other, Qt::LeftButton);
    EXPECT_FALSE(edit->ListVisible());
    EXPECT_EQ(edit->text(), "");
}

TEST_F(KVEditTest, ArrowCursorOverTheButtonsOnly)
{
    struct Case {
        TButtonKind kind;
        int x;
        Qt::CursorShape shape;
    } cases[] = {{bkBoth, 110, Qt::ArrowCursor}, {bkBoth, 85, Qt::ArrowCursor}, {bkBoth, 40, Qt::IBeamCursor},
                 {bkCustom, 85, Qt::IBeamCursor}, {bkNone, 110, Qt::IBeamCursor}};
    for (const Case& c : cases) {
        edit->SetButtonKind(c.kind);
        QTest::mouseMove(edit, QPoint(c.x, 10));
        QMouseEvent move(QEvent::MouseMove, QPointF(c.x, 10), edit->mapToGlobal(QPointF(c.x, 10)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(edit, &move);
        EXPECT_EQ(edit->cursor().shape(), c.shape) << int(c.kind) << " x " << c.x;
    }
}

TEST_F(KVEditTest, HintsOverTheButtonsAndTheText)
{
    edit->SetEditButtonHint("Browse");
    edit->SetAutoButtonHint("History");
    edit->setToolTip("File name");
    // Width 121, height 21, border 2: client 117 x 17.
    struct Case {
        bool themes;
        QPoint at;
        QString text;
        QRect rect;
    } cases[] = {
        {false, {105, 10}, "Browse", QRect(2 + 121 - 21 - 4, 2, 21, 17)},
        {false, {85, 10}, "History", QRect(2 + 121 - 17 - 21 - 4, 2, 17, 17)},
        {false, {20, 10}, "File name", QRect(2, 2, 121 - 21 - 17, 17)},
        {true, {105, 10}, "Browse", QRect(2 + 121 - 21 - 3, 2 - 1, 21, 19)},
        {true, {85, 10}, "History", QRect(2 + 121 - 17 - 21 - 3, 2 - 1, 17, 19)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + (c.themes ? " themed" : " classic"));
        SetThemesActiveForTesting(c.themes);
        const TCustomKVEdit::THintInfo info = edit->HintAt(c.at);
        EXPECT_TRUE(info.Show);
        EXPECT_EQ(info.Text, c.text);
        EXPECT_EQ(info.CursorRect, c.rect);
    }
    edit->SetShowHint(false);
    EXPECT_FALSE(edit->HintAt({105, 10}).Show);
}

TEST_F(KVEditTest, ClassicButtonsAreDrawnWithTheirGlyphs)
{
    edit->SetGlyphKind(gkEllipsis);
    edit->SetShadowed(false);
    edit->clearFocus();
    const QImage image = edit->Render();
    // Edit button (98, 2) 21 x 17: three 2 x 2 dots, 3 apart, at y 9.
    for (int x : {102, 103, 107, 108, 112, 113})
        for (int y : {9, 10}) EXPECT_EQ(At(image, x, y), clBlack) << x << "," << y;
    for (int x : {101, 104, 106, 109, 111, 114}) EXPECT_NE(At(image, x, 9), clBlack) << x;
    // Raised edges: dark shadow on the right and bottom, light on the left.
    EXPECT_EQ(At(image, 118, 10), GetSysColor(COLOR_3DDKSHADOW));
    EXPECT_EQ(At(image, 108, 18), GetSysColor(COLOR_3DDKSHADOW));
    EXPECT_EQ(At(image, 98, 10), GetSysColor(COLOR_3DLIGHT));
    // Auto button (81, 2) 17 x 17: the 11 x 6 arrow at (84, 7).
    for (int x = 86; x <= 92; ++x) EXPECT_EQ(At(image, x, 8), clBlack) << x;
    for (int x = 87; x <= 91; ++x) EXPECT_EQ(At(image, x, 9), clBlack) << x;
    EXPECT_EQ(At(image, 89, 11), clBlack);
    EXPECT_NE(At(image, 85, 8), clBlack);
    EXPECT_NE(At(image, 93, 8), clBlack);
    EXPECT_NE(At(image, 88, 11), clBlack);
    EXPECT_NE(At(image, 89, 12), clBlack);
    EXPECT_EQ(At(image, 97, 10), GetSysColor(COLOR_3DDKSHADOW));

    // While pressed the edit button is sunken and its dots move by one.
    QTest::mousePress(edit, Qt::LeftButton, Qt::NoModifier, edit->EditButtonRect().center());
    const QImage down = edit->Render();
    QTest::mouseRelease(edit, Qt::LeftButton, Qt::NoModifier, edit->EditButtonRect().center());
    EXPECT_EQ(At(down, 103, 10), clBlack);
    EXPECT_NE(At(down, 102, 9), clBlack);
    EXPECT_EQ(At(down, 98, 10), GetSysColor(COLOR_WINDOWFRAME));
}

TEST_F(KVEditTest, DefaultGlyphAndDisabledDots)
{
    edit->SetGlyphKind(gkDefault);
    edit->SetButtonKind(bkCustom);
    edit->clearFocus();
    QImage image = edit->Render();
    // The folder (16 x 13) centred in the 21 x 17 button at (98, 2), at
    // (100, 4): black outline, yellow inside.
    const int gl = 98 + 10 - 8, gt = 2 + 8 - 6;
    EXPECT_EQ(At(image, gl + 1, gt + 2), clBlack);
    EXPECT_EQ(At(image, gl, gt + 3), clBlack);
    EXPECT_EQ(At(image, gl + 1, gt + 4), RGBColor(255, 255, 0));
    EXPECT_EQ(At(image, gl + 2, gt + 4), RGBColor(255, 255, 0));
    // The teal background is left out.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ASSERT_NE(At(image, x, y), RGBColor(0, 128, 128));

    edit->SetGlyphKind(gkEllipsis);
    edit->setEnabled(false);
    image = edit->Render();
    EXPECT_EQ(At(image, 102, 9), GetSysColor(COLOR_GRAYTEXT));
}

TEST_F(KVEditTest, WithoutButtonsNothingIsPaintedOverTheText)
{
    edit->SetButtonKind(bkNone);
    edit->clearFocus();
    const QImage image = edit->Render();
    const TColor base = FromQColor(edit->palette().color(QPalette::Base));
    for (int x = 60; x < 119; ++x)
        for (int y = 2; y < 19; ++y) ASSERT_EQ(At(image, x, y), base) << x << "," << y;
    EXPECT_FALSE(edit->HintAt({110, 10}).Show);
}

TEST_F(KVEditTest, ThemedButtons)
{
    SetThemesActiveForTesting(true);
    edit->SetGlyphKind(gkEllipsis);
    calls.clear();
    const QImage image = edit->Render();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].Class, "combobox");
    EXPECT_EQ(calls[0].State, 1);
    EXPECT_EQ(calls[0].Rect, (TRect{79, 0, 96, 17}));
    EXPECT_EQ(calls[1].Class, "button");
    EXPECT_EQ(calls[1].Rect, (TRect{96, 0, 117, 17}));
    // The dots are drawn over the themed face.
    EXPECT_EQ(At(image, 102, 9), clBlack);

    calls.clear();
    QTest::mousePress(edit, Qt::LeftButton, Qt::NoModifier, edit->AutoButtonRect().center());
    edit->Render();
    QTest::mouseRelease(edit, Qt::LeftButton, Qt::NoModifier, edit->AutoButtonRect().center());
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].Class, "combobox");
    EXPECT_EQ(calls[0].State, 3);  // pressed

    calls.clear();
    edit->setEnabled(false);
    edit->Render();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].State, 4);
    EXPECT_EQ(calls[1].State, 4);
}

TEST_F(KVEditTest, DropDownListIsAReadOnlyPickField)
{
    edit->SetItems(kItems);
    edit->setText("two");
    edit->SetDropDownList(true);
    EXPECT_TRUE(edit->isReadOnly());
    EXPECT_EQ(edit->ItemIndex(), 1);
    QTest::keyClicks(edit, "x");
    EXPECT_EQ(edit->text(), "two");
    EXPECT_FALSE(edit->ListVisible());
    Key(Qt::Key_Down);
    EXPECT_EQ(edit->text(), "three");
    EXPECT_EQ(edit->selectedText(), "");
    // A click anywhere drops the list down; accepting sets the index.
    QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    ASSERT_TRUE(edit->ListVisible());
    edit->List()->setCurrentRow(0);
    Key(Qt::Key_Return);
    EXPECT_EQ(edit->text(), "one");
    EXPECT_EQ(edit->ItemIndex(), 0);

    // Focused, the text part is painted highlighted.
    ASSERT_TRUE(edit->hasFocus());
    QImage image = edit->Render();
    EXPECT_EQ(At(image, 6, 5), GetSysColor(COLOR_HIGHLIGHT));
    int highlightText = 0;
    for (int y = 3; y < 18; ++y)
        for (int x = 4; x < 40; ++x)
            if (At(image, x, y) == GetSysColor(COLOR_HIGHLIGHTTEXT)) ++highlightText;
    EXPECT_GT(highlightText, 5);

    // Owner drawing of the chosen item.
    int drawnIndex = -2;
    edit->OnDrawPopupListItem = [&](QObject* sender, TCanvas& canvas, int index, const TRect& r,
                                    TOwnerDrawState state) {
        EXPECT_EQ(sender, edit);
        EXPECT_EQ(state, TOwnerDrawState(odSelected));
        EXPECT_EQ(r.Left, 2);
        drawnIndex = index;
        canvas.Brush.Color = clRed;
        canvas.FillRect(r);
    };
    image = edit->Render();
    EXPECT_EQ(drawnIndex, 0);
    EXPECT_EQ(At(image, 10, 10), clRed);

    // Switching the pick field off gives the editing back.
    edit->SetDropDownList(false);
    EXPECT_FALSE(edit->isReadOnly());
    // An edit that was read-only before stays so.
    edit->setReadOnly(true);
    edit->SetDropDownList(true);
    edit->SetDropDownList(false);
    EXPECT_TRUE(edit->isReadOnly());
}

TEST_F(KVEditTest, OwnerDrawnListItems)
{
    std::vector<int> drawn;
    edit->OnDrawPopupListItem = [&](QObject* sender, TCanvas&, int index, const TRect&, TOwnerDrawState) {
        EXPECT_NE(sender, edit);
        drawn.push_back(index);
    };
    edit->SetItems(kItems);
    edit->DropDown();
    edit->List()->grab();
    EXPECT_EQ(drawn.size(), 3u);
}

TEST(KVAutoList, TypeAheadOfAListOwnedByAnotherControl)
{
    qint64 now = 100000;
    TAutoList::SetClockForTesting([&] { return now; });
    QWidget owner;
    TAutoList list(&owner);
    list.addItems({"apple", "apricot", "banana"});
    list.KeyPress('a');
    list.KeyPress('p');
    list.KeyPress('r');
    EXPECT_EQ(list.currentRow(), 1);
    now += 4000;  // a pause starts a new search
    list.KeyPress('b');
    EXPECT_EQ(list.SearchText(), "b");
    EXPECT_EQ(list.currentRow(), 2);
    for (int i = 0; i < 40; ++i) list.KeyPress('z');
    EXPECT_EQ(list.SearchText().size(), 32);
    EXPECT_EQ(list.currentRow(), -1);
    EXPECT_FALSE(list.KeyPress(QChar(27)));
    EXPECT_TRUE(list.SearchText().isEmpty());
    TAutoList::SetClockForTesting(nullptr);
}

TEST_F(KVEditTest, LeastHeightFollowsTheFont)
{
    const int least = 4 + std::min(QFontMetrics(QApplication::font()).height(), QFontMetrics(edit->font()).height()) + 1;
    edit->resize(121, 3);
    EXPECT_EQ(edit->height(), least);
    edit->resize(121, least + 10);
    EXPECT_EQ(edit->height(), least + 10);
}

TEST_F(KVEditTest, LeavingTheEditClosesTheListWithoutAccepting)
{
    auto* other = new QLineEdit(form.get());
    other->move(10, 50);
    other->show();
    edit->SetItems(kItems);
    edit->setText("t");
    edit->DropDown();
    edit->List()->setCurrentRow(1);
    EXPECT_TRUE(edit->HasFocus());
    other->setFocus();
    EXPECT_FALSE(edit->HasFocus());
    EXPECT_FALSE(edit->ListVisible());
    EXPECT_EQ(edit->text(), "t");
    // The focus went where it was sent.
    EXPECT_TRUE(other->hasFocus());
}

TEST_F(KVEditTest, AKeyClearedByOnKeyDownPressesNoButton)
{
    int clicks = 0;
    edit->OnEditButtonClick = [&](QObject*) { ++clicks; };
    std::vector<int> seen;
    edit->OnKeyDown = [&](QObject*, int& key, Qt::KeyboardModifiers) {
        seen.push_back(key);
        if (key == Qt::Key_Down) key = 0;
    };
    Key(Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(clicks, 0);
    edit->OnKeyDown = nullptr;
    Key(Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(clicks, 1);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), Qt::Key_Down);
}

TEST_F(KVEditTest, PickFieldTextFollowsTheAlignment)
{
    // The leftmost and rightmost text pixel of the unfocused pick field.
    auto inkSpan = [&](Qt::Alignment alignment) {
        edit->SetAlignment(alignment);
        const QImage image = edit->Render();
        int first = -1, last = -1;
        for (int x = 2; x < 2 + 117 - 21 - 17 - 1; ++x)
            for (int y = 3; y < 18; ++y)
                if (At(image, x, y) == clBlack) {
                    if (first < 0) first = x;
                    last = x;
                }
        return std::pair(first, last);
    };
    edit->SetItems(kItems);
    edit->setText("one");
    edit->SetDropDownList(true);
    edit->clearFocus();
    ASSERT_FALSE(edit->HasFocus());
    const auto left = inkSpan(Qt::AlignLeft);
    const auto right = inkSpan(Qt::AlignRight);
    const auto centre = inkSpan(Qt::AlignHCenter);
    ASSERT_GE(left.first, 0);
    // Left: one pixel past the margin (2 + 1) inside the client at x 2.
    EXPECT_LE(left.first, 2 + 3 + 1 + 2);
    EXPECT_GT(right.first, left.first + 20);
    EXPECT_GT(centre.first, left.first);
    EXPECT_LT(centre.first, right.first);
    EXPECT_EQ(right.second - right.first, left.second - left.first);
    // The buttons keep their place: nothing of the text reaches them.
    EXPECT_LT(right.second, 2 + 117 - 21 - 17);
}
