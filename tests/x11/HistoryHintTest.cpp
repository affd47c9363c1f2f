// The path history window on a real X server: the pointer, moved by the
// server itself, rests on a cell whose text is cut, and the cell's hint comes
// up and stays up until the pointer moves on.
#include "PathHistoryWindow.h"
#include "kvMainGrid.h"
#include "kvhint.h"
#include "PathModel.h"

#include <QApplication>
#include <QCursor>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QString S(const char* s) { return QString::fromUtf8(s); }

TEST(HistoryHintOnX11, TheHintOfACutCellStaysWhileThePointerRestsOnIt)
{
    ASSERT_EQ(QGuiApplication::platformName(), S("xcb"));
    const QString longName = S("/srv/branches/north/accounts/2026/paths-of-every-branch.dbf");
    TDBInfoList history;
    TDBInfo* entry = history.Add();
    entry->SetDescription(S("Branches"));
    entry->SetName(longName);
    entry->SetTableName(S("paths"));
    TGridFrm form(history);
    form.SetupHistory();
    form.resize(720, 260);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // On a loaded machine the window manager may take a while to hand the
    // focus over; asking again is what a person clicking the window does.
    bool active = false;
    for (int attempt = 0; attempt < 4 && !active; ++attempt) {
        form.activateWindow();
        active = QTest::qWaitForWindowActive(&form, 5000);
    }
    ASSERT_TRUE(active) << "the window manager never made the window active";
    TkvMainGrid* grid = form.Grid();
    const QRect fileCell = grid->CellRect(2, 1).ToQRect();
    const QRect emptyCell = grid->CellRect(2, 1).ToQRect().translated(0, 120);

    // The pointer starts on an empty part of the grid and moves onto the
    // file name, as a hand moves it.
    QCursor::setPos(grid->viewport()->mapToGlobal(emptyCell.center()));
    QTest::qWait(300);
    QCursor::setPos(grid->viewport()->mapToGlobal(fileCell.center() + QPoint(-20, 0)));
    QTest::qWait(50);
    QCursor::setPos(grid->viewport()->mapToGlobal(fileCell.center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->HintWindow() && grid->HintWindow()->isVisible(); }, 4000))
        << "no hint came up over the cut file name";
    EXPECT_EQ(grid->HintWindow()->Caption(), longName);
    // It lies over the cell and stays while the pointer rests there.
    EXPECT_TRUE(grid->HintWindow()->geometry().contains(QCursor::pos()));
    QTest::qWait(1500);
    EXPECT_TRUE(grid->HintWindow()->isVisible()) << "the hint went away under a resting pointer";
    EXPECT_TRUE(grid->viewport()->underMouse()) << "the hint took the pointer from the grid";

    // The pointer moved off the cell takes the hint down.
    QCursor::setPos(grid->viewport()->mapToGlobal(emptyCell.center()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !grid->HintWindow()->isVisible(); }, 4000));
}

}  // namespace
