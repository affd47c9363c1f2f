// The program's help window: the HTML help pages shipped beside the program,
// shown in a browser of the program's own with Contents, Back and Forward.
// THelpWindowViewer puts it behind the help seam (platform/Shell.h), so F1,
// the Help buttons and the help links all open their topic here.
#pragma once

#include "Shell.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

class QTextBrowser;
class QToolButton;

class THelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit THelpWindow(QWidget* parent = nullptr);
    // Shows the page (an HTML file) at the anchor, and the window in front.
    bool ShowPage(const QString& page, const QString& anchor);
    QTextBrowser* Browser() const { return browser_; }
    // The page shown now (a local file name, without anchor).
    QString CurrentPage() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QTextBrowser* browser_ = nullptr;
    QToolButton* contentsBtn_ = nullptr;
    QToolButton* backBtn_ = nullptr;
    QToolButton* forwardBtn_ = nullptr;
    QUrl home_;
};

// The help seam answered by one help window, made on first use.
class THelpWindowViewer : public THelpViewer {
public:
    ~THelpWindowViewer() override;
    bool ShowPage(const QString& page, const QString& anchor) override;
    void CloseAll() override;
    // The window (nullptr before the first page or after CloseAll).
    THelpWindow* Window() const { return window_; }

private:
    QPointer<THelpWindow> window_;
};

// Installs one THelpWindowViewer as the help viewer of the program.
void InstallHelpWindow();
