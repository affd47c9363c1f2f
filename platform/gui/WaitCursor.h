// The hourglass while something slow runs, restored on every way out
// (exceptions included). Without a GUI application it does nothing.
#pragma once

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>

class TWaitCursor {
public:
    TWaitCursor()
    {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
            active_ = true;
        }
    }
    ~TWaitCursor()
    {
        if (active_) QGuiApplication::restoreOverrideCursor();
    }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;

private:
    bool active_ = false;
};
