// The grid's in-place editor and pick list: loading a cell, the ellipsis
// button and Ctrl+Enter, the drop-down list (size, place, selection,
// accepting and cancelling, keys and mouse), type-ahead on key times, the
// keys handed to the grid, refused modification and the editor's geometry.
#include "kvgridsTestUtil.h"

#include "Shell.h"

#include <QScreen>

#include <gtest/gtest.h>

namespace {

// Fixture: a 4 by 4 grid with editing switched on and the editor always shown. Column 2 gets an
// ellipsis button and column 3 a pick list, and the counters record edit changes and button
// clicks.
class GridEditor : public ::testing::Test {
protected:
    void SetUp() override
    {
        grid.SetColCount(4);
        grid.SetRowCount(4);
        // goAlwaysShowEditor keeps the editor open on the current cell, so GoTo can assert that it
        // is visible without pressing F2 first.
        grid.SetOptions(grid.Options() + goEditing + goAlwaysShowEditor);
        // Only columns 2 and 3 get a style here. Other columns keep the style passed in, which
        // LoadingACellRaisesNoChange sees as ibsNone.
        grid.OnGetEditBtnStyle = [](TkvCustomGrid*, int c, int, TInplaceBtnStyle& s) {
            if (c == 2) s = ibsEllipsis;
            if (c == 3) s = ibsPickList;
        };
        // The handler reads the items member each time the list is filled. So a test that changes
        // items before DropDown, as PickListSizeCases does, gets the new list.
        grid.OnGetPicklist = [this](TkvCustomGrid*, int, int, QStringList& list) {
            EXPECT_TRUE(list.isEmpty()) << "the list is empty on entry";
            list = items;
        };
        grid.OnEditChange = [this](QObject*) { ++changes; };
        grid.OnEditButtonClick = [this](QObject*) { ++buttonClicks; };
        ShowGrid(grid);
        // The same editor object serves every cell, so it is fetched only once here.
        ed = grid.InplaceEditor();
        ASSERT_NE(ed, nullptr);
    }
    // TypeAheadComparesKeyTimes installs a tick source that captures one of its locals. Resetting
    // it here means later tests never call that lambda after its variable has gone.
    void TearDown() override { TPickListBox::SetTickSourceForTesting(nullptr); }

    // Makes (col, 1) current with the editor loaded on it.
    void GoTo(int col, int row = 1)
    {
        grid.SetCol(col);
        grid.SetRow(row);
        // Setting the column and row alone may leave the editor showing old text. The tests set
        // cell text first and then call InvalidateEditor so that the new text is loaded.
        grid.InvalidateEditor();  // loads the cell again
        ASSERT_TRUE(ed->isVisible());
    }
    TPickListBox* List() const { return ed->PickList(); }

    TTestGrid grid;
    TkvInplaceEdit* ed = nullptr;
    // "banana", "Cherry", "Apple" and "Durian" in the tests are matched against these three items,
    // at rows 0 to 2.
    QStringList items{"Apple", "Banana", "Cherry"};
    int changes = 0;
    int buttonClicks = 0;
};

TEST_F(GridEditor, LoadingACellRaisesNoChange)
{
    grid.cells[{1, 2}] = "loaded";
    GoTo(1, 2);
    EXPECT_EQ(ed->text(), "loaded");
    EXPECT_EQ(ed->EditStyle(), ibsNone);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(ed->selectedText(), "loaded") << "a loaded cell's text is selected";
    // end(false) drops the selection from the load and puts the caret after the text. The typed
    // "!" is therefore appended ("loaded!") rather than replacing the selection.
    ed->end(false);
    Type(ed, "!");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ((grid.cells[{1, 2}]), "loaded!");
    // The mask comes from the grid too.
    grid.OnGetEditMask = [](TkvCustomGrid*, int, int r, QString& m) {
        if (r == 3) m = "999";
    };
    grid.cells[{1, 3}] = "12";
    GoTo(1, 3);
    EXPECT_EQ(ed->inputMask(), "999");
    EXPECT_EQ(changes, 1);
}

TEST_F(GridEditor, EllipsisButtonClicksAndCtrlEnter)
{
    GoTo(2);
    EXPECT_EQ(ed->EditStyle(), ibsEllipsis);
    // The button is as wide as the grid's vertical scroll bar. It fills the editor's height at the
    // right edge, and the text area is inset 2 pixels from the left, the top and the button.
    EXPECT_EQ(ed->ButtonWidth(), grid.VScrollBarWidth());
    const TRect b = ed->ButtonRect();
    EXPECT_EQ(b, (TRect{ed->width() - ed->ButtonWidth(), 0, ed->width(), ed->height()}));
    EXPECT_EQ(ed->TextRect(), (TRect{2, 2, ed->width() - 2 - ed->ButtonWidth(), ed->height()}));
    // This point lies 3 pixels inside the button's left edge and 3 from the top.
    const QPoint inside(b.Left + 3, 3);
    MouseAt(ed, QEvent::MouseButtonPress, inside);
    EXPECT_TRUE(ed->Pressed());
    EXPECT_TRUE(ed->Tracking());
    MouseAt(ed, QEvent::MouseButtonRelease, inside);
    EXPECT_EQ(buttonClicks, 1);
    EXPECT_FALSE(ed->Pressed());
    // Released away from the button: no click.
    MouseAt(ed, QEvent::MouseButtonPress, inside);
    // Moving off the button while still tracking clears Pressed, so the release at (2, 3) raises
    // no click.
    MouseAt(ed, QEvent::MouseMove, {2, 3});
    EXPECT_FALSE(ed->Pressed());
    MouseAt(ed, QEvent::MouseButtonRelease, {2, 3});
    EXPECT_EQ(buttonClicks, 1);
    // Ctrl+Enter clicks and types nothing; the editor stays.
    const QString before = ed->text();
    Key(ed, Qt::Key_Return, Qt::ControlModifier, "\r");
    EXPECT_EQ(buttonClicks, 2);
    EXPECT_EQ(ed->text(), before);
    EXPECT_TRUE(grid.EditorMode());
}

TEST_F(GridEditor, CtrlEnterElsewhereIsAnOrdinaryKey)
{
    // Without goAlwaysShowEditor, F2 opens the editor. Column 1 has no button, so Ctrl+Enter here
    // behaves as Enter and closes the editor.
    grid.SetOptions(grid.Options() - goAlwaysShowEditor);
    grid.SetCol(1);
    Key(&grid, Qt::Key_F2);
    ASSERT_TRUE(grid.EditorMode());
    Key(ed, Qt::Key_Return, Qt::ControlModifier, "\r");
    EXPECT_EQ(buttonClicks, 0);
    EXPECT_FALSE(grid.EditorMode()) << "Enter closes the editor";
}

TEST_F(GridEditor, PickListDropsDownWithItsItems)
{
    grid.cells[{3, 1}] = "banana";
    GoTo(3);
    EXPECT_EQ(ed->EditStyle(), ibsPickList);
    ASSERT_NE(List(), nullptr);
    EXPECT_EQ(ed->ActiveList(), List());
    const TRect b = ed->ButtonRect();
    // The list opens on the press itself, which is why ListVisible is asserted before the release.
    MouseAt(ed, QEvent::MouseButtonPress, {b.Left + 2, 2});
    ASSERT_TRUE(ed->ListVisible());
    MouseAt(ed, QEvent::MouseButtonRelease, {b.Left + 2, 2});
    EXPECT_TRUE(List()->isVisible());
    EXPECT_EQ(List()->count(), 3);
    // The cell holds "banana" and the item is "Banana". The match ignores case, giving row 1.
    EXPECT_EQ(List()->currentRow(), 1) << "the editor's text, found without regard to case";
    EXPECT_TRUE(List()->currentItem()->isSelected());
    const int ih = List()->ItemHeight();
    // The item height is the font height plus 1, but never below 9.
    EXPECT_EQ(ih, std::max(9, QFontMetrics(List()->font()).height() + 1));
    // The list is as tall as its rows plus 4 pixels. With 3 items of height ih, that is 3 * ih +
    // 4.
    EXPECT_EQ(List()->height(), 3 * ih + 4);
    EXPECT_EQ(List()->width(), ed->width()) << "as wide as the editor when the items are narrower";
    const QPoint p = ed->mapToGlobal(QPoint(0, 0));
    // The list opens directly under the editor, in global coordinates.
    EXPECT_EQ(List()->pos(), QPoint(p.x(), p.y() + ed->height()));
    EXPECT_TRUE(ed->hasFocus()) << "the focus stays in the editor";
    // A second press on the button closes it without accepting.
    MouseAt(ed, QEvent::MouseButtonPress, {b.Left + 2, 2});
    MouseAt(ed, QEvent::MouseButtonRelease, {b.Left + 2, 2});
    EXPECT_FALSE(ed->ListVisible());
    EXPECT_FALSE(List()->isVisible());
    EXPECT_EQ(ed->text(), "banana");
    EXPECT_EQ(changes, 0);
}

TEST_F(GridEditor, PickListSizeCases)
{
    struct Case {
        int count;
        int width;  // of each item text, in letters
        bool scrollBarRoom;
    } cases[] = {{0, 1, false}, {1, 1, false}, {8, 1, false}, {9, 1, false}, {9, 40, true}, {8, 40, false}};
    GoTo(3);
    for (const Case& c : cases) {
        items.clear();
        for (int i = 0; i < c.count; ++i) items << QString(c.width, QChar('a' + i));
        ed->DropDown();
        const int ih = List()->ItemHeight();
        EXPECT_EQ(List()->height(), std::min(c.count, 8) * ih + 4) << c.count;
        const QFontMetrics fm(List()->font());
        int widest = 0;
        for (const QString& s : items) widest = std::max(widest, fm.horizontalAdvance(s));
        int client = std::max(ed->width() - 2, widest);
        if (c.count > 8) client += grid.VScrollBarWidth();
        EXPECT_EQ(List()->ClientWidth(), client) << c.count << " items of " << c.width;
        (void)c.scrollBarRoom;
        // Closing without accepting lets each case drop down afresh from a closed list with
        // unchanged text.
        ed->CloseUp(false);
    }
}

TEST_F(GridEditor, DataListStyleHasNoListInThisFamily)
{
    // With ibsDataList there is no list, so the button press and Alt+Down open nothing and raise
    // no OnEditButtonClick. The text area still leaves room for the button.
    grid.OnGetEditBtnStyle = [](TkvCustomGrid*, int, int, TInplaceBtnStyle& s) { s = ibsDataList; };
    GoTo(1);
    EXPECT_EQ(ed->EditStyle(), ibsDataList);
    EXPECT_EQ(ed->ActiveList(), nullptr);
    const TRect b = ed->ButtonRect();
    MouseAt(ed, QEvent::MouseButtonPress, {b.Left + 2, 2});
    MouseAt(ed, QEvent::MouseButtonRelease, {b.Left + 2, 2});
    Key(ed, Qt::Key_Down, Qt::AltModifier);
    EXPECT_FALSE(ed->ListVisible());
    EXPECT_EQ(buttonClicks, 0);
    // The text takes the room left of the button.
    EXPECT_EQ(ed->TextRect().Right, ed->width() - 2 - ed->ButtonWidth());
}

TEST_F(GridEditor, AcceptingAndCancelling)
{
    grid.cells[{3, 1}] = "Cherry";
    GoTo(3);
    // Esc leaves the text.
    Key(ed, Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(ed->ListVisible());
    // The list opened on "Cherry" at row 2, so Up moves to row 1.
    Key(ed, Qt::Key_Up);
    EXPECT_EQ(List()->currentRow(), 1) << "arrows work in the list";
    // Esc closes only the list. The text stays "Cherry" and no change is raised.
    Key(ed, Qt::Key_Escape, Qt::NoModifier, QString(QChar(27)));
    EXPECT_FALSE(ed->ListVisible());
    EXPECT_EQ(ed->text(), "Cherry");
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(grid.EditorMode()) << "Esc closed only the list";
    // Enter accepts the selected item, which raises OnEditChange and reaches the cell.
    Key(ed, Qt::Key_Down, Qt::AltModifier);
    Key(ed, Qt::Key_Up);
    // Enter takes row 1 ("Banana") into the editor, counts one change and writes it to the cell.
    Key(ed, Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_FALSE(ed->ListVisible());
    EXPECT_EQ(ed->text(), "Banana");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ((grid.cells[{3, 1}]), "Banana");
    // Alt+Up accepts too.
    Key(ed, Qt::Key_Down, Qt::AltModifier);
    // Down moves from "Banana" (row 1) to "Cherry" (row 2), and Alt+Up accepts it as Enter does.
    Key(ed, Qt::Key_Down);
    Key(ed, Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(ed->text(), "Cherry");
    // Text that is not among the items: nothing selected; Enter empties the text.
    ed->setText("Durian");
    Key(ed, Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(List()->currentRow(), -1);
    EXPECT_TRUE(List()->selectedItems().isEmpty());
    Key(ed, Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_EQ(ed->text(), "");
    EXPECT_EQ((grid.cells[{3, 1}]), "");
}

TEST_F(GridEditor, ARefusedModificationKeepsTheText)
{
    // An edit limit of -1 makes CanEditModify false. Every path below then leaves "Apple":
    // accepting an item, Backspace, Delete, Ctrl+X, Cut, Clear and typing.
    grid.OnGetEditLimit = [](TkvCustomGrid*, int& max) { max = -1; };
    grid.cells[{3, 2}] = "Apple";
    GoTo(3, 2);
    ASSERT_FALSE(grid.CanEditModify());
    Key(ed, Qt::Key_Down, Qt::AltModifier);
    Key(ed, Qt::Key_Down);
    Key(ed, Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_EQ(ed->text(), "Apple");
    Key(ed, Qt::Key_Backspace, Qt::NoModifier, "\b");
    Key(ed, Qt::Key_Delete);
    ed->selectAll();
    Key(ed, Qt::Key_X, Qt::ControlModifier, QString(QChar(0x18)));
    ed->Cut();
    ed->Clear();
    Type(ed, "q");
    EXPECT_EQ(ed->text(), "Apple");
}

TEST_F(GridEditor, CharactersTheGridRefusesBeep)
{
    TRecordingBeeper beeper;
    SetBeeper(&beeper);
    // Only digits are accepted. Of "1a2", the "a" is dropped with exactly one beep, leaving "12".
    grid.acceptKey = [](QChar c) { return c.isDigit(); };
    GoTo(1);
    ed->setText(QString());
    Type(ed, "1a2");
    EXPECT_EQ(ed->text(), "12");
    EXPECT_EQ(beeper.Count, 1);
    // The beeper is a local, so it is unregistered before it goes out of scope.
    SetBeeper(nullptr);
}

TEST_F(GridEditor, TypeAheadComparesKeyTimes)
{
    items = {"Alpha", "Alpine", "Beta", "Bet", "Gamma", QString(40, 'x')};
    quint32 now = 100000;
    // Key times come from `now`, which each step advances before typing.
    TPickListBox::SetTickSourceForTesting([&] { return now; });
    GoTo(3);
    Key(ed, Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(ed->ListVisible());
    struct Step {
        QString key;
        quint32 advance;
        QString search;
        int row;
    } steps[] = {
        {"a", 0, "a", 0},      {"l", 3999, "al", 0},  {"p", 4000, "alp", 0}, {"i", 10, "alpi", 1},
        {"b", 4001, "b", 2},   // a longer pause starts again
        {"e", 1, "be", 2},     {"t", 1, "bet", 2},    {"z", 1, "betz", 2},  // no match: the selection stays
    };
    // A pause of up to 4000 ticks extends the search ("p" after 4000 gives "alp"), while 4001
    // starts it again at "b". "alpi" moves to "Alpine" (row 1). "be" and "bet" keep "Beta" (row
    // 2), the first item with that prefix. "betz" matches nothing, so the row stays at 2.
    for (const Step& s : steps) {
        now += s.advance;
        Type(ed, s.key);
        EXPECT_EQ(List()->SearchText(), s.search) << s.key.toStdString();
        EXPECT_EQ(List()->currentRow(), s.row) << s.key.toStdString();
        // The list stores the time of the last key, which the next key is measured against.
        EXPECT_EQ(List()->SearchTickCount(), now);
    }
    EXPECT_EQ(ed->text(), "") << "type-ahead keys do not reach the text";
    // Backspace in the open list clears the search text instead of editing the editor's text.
    Key(ed, Qt::Key_Backspace, Qt::NoModifier, "\b");
    EXPECT_EQ(List()->SearchText(), "");
    // A 33rd character is not added.
    for (int i = 0; i < 40; ++i) Type(ed, "x");
    EXPECT_EQ(List()->SearchText(), QString(32, 'x'));
    EXPECT_EQ(List()->currentRow(), 5);
}

TEST_F(GridEditor, NearTheBottomOfTheScreenTheListOpensAbove)
{
    const QRect screen = grid.screen()->geometry();
    // Placing the grid 60 pixels above the screen's bottom makes a list below the editor overflow
    // the screen. The ASSERT confirms this before the list's position is checked.
    grid.move(10, screen.height() - 60);
    QCoreApplication::processEvents();
    GoTo(3);
    ed->DropDown();
    const QPoint p = ed->mapToGlobal(QPoint(0, 0));
    ASSERT_GT(p.y() + ed->height() + List()->height(), screen.height());
    // The list then sits above the editor, its bottom at the editor's top.
    EXPECT_EQ(List()->pos(), QPoint(p.x(), p.y() - List()->height()));
    ed->CloseUp(false);
}

TEST_F(GridEditor, MouseOnTheList)
{
    GoTo(3);
    ed->DropDown();
    const int ih = List()->ItemHeight();
    QWidget* vp = List()->viewport();
    // A left release on an item accepts it.
    MouseAt(vp, QEvent::MouseButtonPress, {5, 2 * ih + ih / 2});
    MouseAt(vp, QEvent::MouseButtonRelease, {5, 2 * ih + ih / 2});
    EXPECT_FALSE(ed->ListVisible());
    EXPECT_EQ(ed->text(), "Cherry");
    // A right release closes without accepting.
    ed->DropDown();
    // The right-button release is over "Apple", yet the text stays "Cherry": nothing is accepted.
    MouseAt(vp, QEvent::MouseButtonPress, {5, ih / 2}, Qt::RightButton);
    MouseAt(vp, QEvent::MouseButtonRelease, {5, ih / 2}, Qt::RightButton);
    EXPECT_FALSE(ed->ListVisible());
    EXPECT_EQ(ed->text(), "Cherry");
    // Losing the focus closes it without accepting.
    ed->DropDown();
    // Moving focus to another widget closes the list without accepting.
    QLineEdit other(&grid);
    other.show();
    other.setFocus();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ed->ListVisible());
    EXPECT_EQ(ed->text(), "Cherry");
}

TEST_F(GridEditor, DrawingTheItems)
{
    GoTo(3);
    ed->setText("Banana");
    ed->DropDown();
    QImage img = List()->viewport()->grab().toImage();
    const int ih = List()->ItemHeight();
    // The selected item is filled with the selection colour, the others with the window colour.
    EXPECT_EQ(Pixel(img, img.width() - 3, ih + ih / 2), ColorToRGB(clHighlight));
    EXPECT_EQ(Pixel(img, img.width() - 3, ih / 2), ColorToRGB(clWindow));
    ed->CloseUp(false);
    // The owner may draw every item itself.
    QStringList drawn;
    // The hook receives the editor's cell (3, 1) and a list canvas. Filling the item's rectangle
    // with lime replaces the default drawing.
    grid.OnDrawPickListItem = [&](TPickListBox* list, const QString& text, const TRect& r, int c, int row) {
        EXPECT_EQ(c, 3);
        EXPECT_EQ(row, 1);
        ASSERT_NE(list->Canvas(), nullptr);
        list->Canvas()->Brush.Color = clLime;
        list->Canvas()->FillRect(r);
        drawn << text;
    };
    ed->DropDown();
    img = List()->viewport()->grab().toImage();
    // Each item is passed to the hook in list order.
    EXPECT_EQ(drawn, items);
    EXPECT_EQ(Pixel(img, 3, ih + ih / 2), clLime);
    ed->CloseUp(false);
}

TEST_F(GridEditor, LeftAndRightLeaveTheCellOnlyAtTheEnds)
{
    grid.cells[{1, 1}] = "abc";
    grid.cells[{2, 1}] = "";
    GoTo(1);
    // The caret is at 3 in "abc". Left only moves it to 2. Right first returns it to 3, and the
    // next Right moves to column 2.
    ed->end(false);
    Key(ed, Qt::Key_Left);
    EXPECT_EQ(grid.Col(), 1);
    EXPECT_EQ(ed->cursorPosition(), 2);
    Key(ed, Qt::Key_Right);
    EXPECT_EQ(grid.Col(), 1) << "the caret reached the end";
    Key(ed, Qt::Key_Right);
    EXPECT_EQ(grid.Col(), 2) << "at the end Right leaves the cell";
    grid.SetCol(1);
    ed->setCursorPosition(1);
    // Column 0 is fixed, so Ctrl+Left from column 1 has nowhere to go. Ctrl+Right leaves at once,
    // even with the caret at 1.
    Key(ed, Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(grid.Col(), 1) << "no column left of the first scrollable one";
    Key(ed, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(grid.Col(), 3) << "Ctrl leaves at once, by a page of columns";
    // Without goAlwaysShowEditor the arrows stay in the text.
    grid.SetOptions(grid.Options() - goAlwaysShowEditor);
    grid.SetCol(1);
    Key(&grid, Qt::Key_F2);
    ASSERT_TRUE(ed->isVisible());
    ed->end(false);
    // Without goAlwaysShowEditor, Right at the end of the text stays in the cell.
    Key(ed, Qt::Key_Right);
    EXPECT_EQ(grid.Col(), 1);
    // Up and Down always go to the grid.
    Key(ed, Qt::Key_Down);
    EXPECT_EQ(grid.Row(), 2);
}

TEST_F(GridEditor, EnterSelectsTheTextWithAlwaysShowEditor)
{
    grid.cells[{1, 1}] = "abc";
    GoTo(1);
    ed->end(false);
    // With the caret at the end, the first Enter selects all the text. The second Enter clears the
    // selection and the editor stays open.
    Key(ed, Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_EQ(ed->selectedText(), "abc");
    Key(ed, Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_FALSE(ed->hasSelectedText());
    EXPECT_TRUE(grid.EditorMode());
    // F2 removes the selection and stays.
    ed->selectAll();
    // F2 clears the selection and leaves the caret at the end (3).
    Key(ed, Qt::Key_F2);
    EXPECT_FALSE(ed->hasSelectedText());
    EXPECT_EQ(ed->cursorPosition(), 3);
}

TEST_F(GridEditor, TabMovesBetweenCellsWithGoTabs)
{
    grid.SetOptions(grid.Options() + goTabs);
    GoTo(1);
    // Tab moves to column 2 and adds no tab character to the text. Shift+Tab moves back.
    Key(ed, Qt::Key_Tab, Qt::NoModifier, "\t");
    EXPECT_EQ(grid.Col(), 2);
    EXPECT_EQ(ed->text(), "");
    Key(ed, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(grid.Col(), 1);
}

TEST_F(GridEditor, GeometryLeavesRoomForTheSunkenRow)
{
    GoTo(1);
    EXPECT_EQ(ed->geometry(), grid.CellRect(1, 1).ToQRect());
    grid.SetCurRowSunken(true);
    grid.SetRow(2);
    TRect cell = grid.CellRect(1, 2);
    // With a sunken current row, the editor in column 1 is moved 2 pixels right and made 2
    // narrower, leaving the frame's left edge visible. In another column it fills the cell.
    EXPECT_EQ(ed->geometry(), QRect(cell.Left + 2, cell.Top, cell.Width() - 2, cell.Height()));
    EXPECT_EQ(grid.SunkenRow(), 2);
    grid.SetCol(2);
    cell = grid.CellRect(2, 2);
    EXPECT_EQ(ed->geometry(), cell.ToQRect()) << "only the first visible column";
    grid.SetFlat(true);
    grid.SetCol(1);
    cell = grid.CellRect(1, 2);
    // Flat frames need only a 1-pixel shift.
    EXPECT_EQ(ed->geometry(), QRect(cell.Left + 1, cell.Top, cell.Width() - 1, cell.Height()));
    // A row taller than the default keeps the editor at the row's top.
    grid.SetRowHeights(3, 30);
    grid.SetRow(3);
    EXPECT_EQ(ed->geometry().top(), grid.GetRowTop(3));
}

TEST_F(GridEditor, ASecondPressSoonAfterTheGridPressIsADoubleClick)
{
    int doubles = 0;
    grid.OnDblClick = [&](QObject*) { ++doubles; };
    GoTo(1);
    const QPoint cell = QPoint(grid.CellRect(1, 1).Left + 5, grid.CellRect(1, 1).Top + 5);
    // The grid press at time 5000 opens the editor and is kept as its ClickTime.
    MouseAt(grid.viewport(), QEvent::MouseButtonPress, cell, Qt::LeftButton, Qt::NoModifier, 5000);
    MouseAt(grid.viewport(), QEvent::MouseButtonRelease, cell, Qt::LeftButton, Qt::NoModifier, 5010);
    ASSERT_TRUE(ed->isVisible());
    EXPECT_EQ(ed->ClickTime(), 5000u);
    // A press on the editor 100 ms later counts as a double click and resets ClickTime to 0. The
    // later press at 9000 is therefore a single click.
    MouseAt(ed, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::NoModifier, 5100);
    EXPECT_EQ(doubles, 1);
    EXPECT_EQ(ed->ClickTime(), 0u);
    // Later presses are single clicks.
    MouseAt(ed, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::NoModifier, 9000);
    EXPECT_EQ(doubles, 1);
}

}  // namespace
