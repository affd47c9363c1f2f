// Shared helpers of the grid family's tests: a draw grid that records its
// sorting and editing, shown as its own window with the keyboard focus, and
// event senders for keys, the mouse, the wheel and the auto-scroll timer.
#pragma once

#include "kvgrids.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QTimerEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>

class TTestGrid : public TkvGrid {
public:
    explicit TTestGrid(QWidget* parent = nullptr) : TkvGrid(parent)
    {
        // Cells hold texts, so the editor's write-backs can be seen.
        OnGetEditText = [this](TkvCustomGrid*, int c, int r, QString& v) { v = cells[{c, r}]; };
        OnSetEditText = [this](TkvCustomGrid*, int c, int r, const QString& v) {
            cells[{c, r}] = v;
            ++setEditCount;
        };
    }

    // A string grid makes the clicked column its sort column.
    void Sort(int ACol) override
    {
        sorted.push_back({ACol, SortDescending()});
        SetSortColumn(ACol);
    }
    bool CanEditAcceptKey(QChar key) override { return acceptKey ? acceptKey(key) : true; }

    using TkvCustomGrid::SetSortColumn;
    using TkvCustomGrid::SetSortDescending;
    using TkvCustomGrid::ColumnMoved;
    using TkvCustomGrid::GetCellParams;
    using TkvCustomGrid::CanEditModify;

    std::map<std::pair<int, int>, QString> cells;
    std::vector<std::pair<int, bool>> sorted;
    int setEditCount = 0;
    std::function<bool(QChar)> acceptKey;
};

// Shows a grid as an active window with the focus; geometry is fixed by
// turning the scroll bars off unless asked otherwise.
inline void ShowGrid(TkvCustomGrid& grid, bool noScrollBars = true)
{
    if (noScrollBars) grid.SetScrollBars(ssNone);
    grid.show();
    grid.activateWindow();
    (void)QTest::qWaitForWindowActive(&grid);
    grid.setFocus();
    QCoreApplication::processEvents();
}

inline void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = QString())
{
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(w, &release);
}

inline void Type(QWidget* w, const QString& text)
{
    for (QChar ch : text) Key(w, ch.toUpper().unicode(), Qt::NoModifier, QString(ch));
}

inline void MouseAt(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button = Qt::LeftButton,
                    Qt::KeyboardModifiers mods = Qt::NoModifier, quint64 timestamp = 0)
{
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease ? Qt::MouseButtons() : Qt::MouseButtons(type == QEvent::MouseMove ? Qt::LeftButton : button);
    QMouseEvent e(type, QPointF(p), QPointF(w->mapToGlobal(p)), type == QEvent::MouseMove ? Qt::NoButton : button,
                  buttons, mods);
    if (timestamp) e.setTimestamp(timestamp);
    QApplication::sendEvent(w, &e);
}

inline void Press(TkvCustomGrid& g, QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    MouseAt(g.viewport(), QEvent::MouseButtonPress, p, Qt::LeftButton, mods);
}
inline void Move(TkvCustomGrid& g, QPoint p) { MouseAt(g.viewport(), QEvent::MouseMove, p); }
inline void Release(TkvCustomGrid& g, QPoint p) { MouseAt(g.viewport(), QEvent::MouseButtonRelease, p); }
inline void Drag(TkvCustomGrid& g, QPoint from, QPoint to)
{
    Press(g, from);
    Move(g, to);
    Release(g, to);
}
inline void Click(TkvCustomGrid& g, QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    Press(g, p, mods);
    Release(g, p);
}

// One turn of the wheel; answers whether the grid took it.
inline bool Wheel(TkvCustomGrid& g, bool down)
{
    const QPoint p(80, 30);
    QWheelEvent e(QPointF(p), QPointF(g.viewport()->mapToGlobal(p)), QPoint(), QPoint(0, down ? -120 : 120),
                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    e.setAccepted(false);
    QApplication::sendEvent(g.viewport(), &e);
    return e.isAccepted();
}

// One tick of the 60 ms auto-scroll timer.
inline void Tick(TkvCustomGrid& g)
{
    ASSERT_NE(g.ScrollTimerId(), 0);
    QTimerEvent e(g.ScrollTimerId());
    QApplication::sendEvent(&g, &e);
}

inline TColor Pixel(const QImage& image, int x, int y)
{
    return FromQColor(image.pixelColor(x, y));
}
