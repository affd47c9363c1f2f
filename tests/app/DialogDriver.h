// Drives a modal dialog from inside its own event loop: once the dialog is
// the active modal widget, the action runs on it (keys, clicks, reading its
// controls). A dialog that never comes up fails the test instead of hanging.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace dialogdriver {

inline void WhenModal(std::function<void(QWidget*)> action)
{
    auto tries = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [action, tries, poll] {
        QWidget* w = QApplication::activeModalWidget();
        if (w && w->isVisible()) {
            action(w);
            *poll = nullptr;  // breaks the self-reference
            return;
        }
        if (++*tries > 500) {
            ADD_FAILURE() << "no modal dialog came up";
            *poll = nullptr;
            return;
        }
        QTimer::singleShot(10, [poll] { if (*poll) (*poll)(); });
    };
    QTimer::singleShot(0, [poll] { if (*poll) (*poll)(); });
}

}  // namespace dialogdriver
