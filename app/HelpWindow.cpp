// The help window; see HelpWindow.h.
#include "HelpWindow.h"

#include "PromptForm.h"
#include "Shell.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScreen>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

// Qt::Window makes this a top-level window even when it has a parent. WA_DeleteOnClose deletes it
// when it closes, and the viewer's QPointer then becomes null.
THelpWindow::THelpWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("HelpWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(ApplicationTitle() + QStringLiteral(" Help"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(4, 4, 4, 4);
    auto* tools = new QHBoxLayout;
    contentsBtn_ = new QToolButton(this);
    contentsBtn_->setText(QStringLiteral("Contents"));
    backBtn_ = new QToolButton(this);
    backBtn_->setText(QStringLiteral("Back"));
    forwardBtn_ = new QToolButton(this);
    forwardBtn_->setText(QStringLiteral("Forward"));
    tools->addWidget(contentsBtn_);
    tools->addWidget(backBtn_);
    tools->addWidget(forwardBtn_);
    tools->addStretch(1);
    v->addLayout(tools);
    browser_ = new QTextBrowser(this);
    browser_->setObjectName(QStringLiteral("HelpBrowser"));
    // Pages of the help open here; a web address goes to the desktop's browser.
    browser_->setOpenLinks(false);
    // Relative links resolve against the page shown now. For example, "keys.htm#f1" on
    // help/sql.htm opens help/keys.htm at that anchor.
    connect(browser_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        if (url.isLocalFile() || url.isRelative())
            browser_->setSource(browser_->source().resolved(url));
        else
            ShellOpener().Open(url.toString());
    });
    v->addWidget(browser_, 1);
    // Both buttons start disabled; the browser's backwardAvailable and forwardAvailable signals
    // enable them as its history grows.
    backBtn_->setEnabled(false);
    forwardBtn_->setEnabled(false);
    connect(browser_, &QTextBrowser::backwardAvailable, backBtn_, &QWidget::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forwardBtn_, &QWidget::setEnabled);
    connect(backBtn_, &QToolButton::clicked, browser_, &QTextBrowser::backward);
    connect(forwardBtn_, &QToolButton::clicked, browser_, &QTextBrowser::forward);
    // Does nothing until ShowPage has found an index.htm beside a page.
    connect(contentsBtn_, &QToolButton::clicked, this, [this] {
        if (home_.isValid()) browser_->setSource(home_);
    });
    connect(browser_, &QTextBrowser::sourceChanged, this, [this] {
        // The window title follows each page's own title. A page titled "Options" gives the
        // program title, " Help - Options"; a page without a title gives just " Help".
        const QString title = browser_->documentTitle();
        setWindowTitle(ApplicationTitle() + QStringLiteral(" Help") +
                       (title.isEmpty() ? QString() : QStringLiteral(" - ") + title));
    });
    resize(640, 560);
}

void THelpWindow::keyPressEvent(QKeyEvent* event)
{
    // Esc puts the help away, as it does a dialog.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

QString THelpWindow::CurrentPage() const
{
    QUrl u = browser_->source();
    // The fragment is dropped, so two anchors on one page give the same name.
    u.setFragment(QString());
    return u.isLocalFile() ? u.toLocalFile() : u.toString();
}

bool THelpWindow::ShowPage(const QString& page, const QString& anchor)
{
    const QFileInfo info(page);
    // A name that is not an existing file shows nothing and returns false, and the current page
    // and home stay as they were.
    if (!info.isFile()) return false;
    // The home is the index.htm in the page's own folder; without one, home_ is invalid and
    // Contents is disabled.
    home_ = QUrl::fromLocalFile(QDir(info.absolutePath()).filePath(QStringLiteral("index.htm")));
    if (!QFileInfo(home_.toLocalFile()).isFile()) home_ = QUrl();
    contentsBtn_->setEnabled(home_.isValid());
    QUrl url = QUrl::fromLocalFile(info.absoluteFilePath());
    if (!anchor.isEmpty()) url.setFragment(anchor);
    browser_->setSource(url);
    // Only a hidden window is placed; one already shown stays where the user put it.
    if (!isVisible()) {
        // Beside the window that asked, when there is one.
        if (QWidget* owner = PromptOwnerWindow(); owner && owner != this) {
            const QRect o = owner->frameGeometry();
            move(o.center() - QPoint(width() / 2, height() / 2));
        }
        show();
    }
    // A minimized window is restored before it is raised and activated.
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
    return true;
}

THelpWindowViewer::~THelpWindowViewer()
{
    // The pointer is null once the window has deleted itself on close; otherwise the viewer
    // deletes it here.
    if (window_) delete window_.data();
}

bool THelpWindowViewer::ShowPage(const QString& page, const QString& anchor)
{
    if (!window_) window_ = new THelpWindow;
    // Asked from a modal window, the help belongs to it: a window of its
    // own would be blocked behind it, neither raised nor scrolled. As the
    // modal window's child it stays in front of it and takes input; it is
    // put away with it.
    QWidget* modal = QApplication::activeModalWidget();
    // The help window being the active modal widget does not make it its own parent.
    if (modal == window_) modal = nullptr;
    // The window is hidden before re-parenting and shown again only under a modal parent. Without
    // one, the following ShowPage shows it, because it is then hidden.
    if (window_->parentWidget() != modal) {
        const bool shown = window_->isVisible();
        window_->hide();
        window_->setParent(modal, Qt::Window);
        if (shown && modal) window_->show();
    }
    return window_->ShowPage(page, anchor);
}

void THelpWindowViewer::CloseAll()
{
    // close() deletes the window through WA_DeleteOnClose, which clears window_, so the next page
    // makes a new one.
    if (window_) window_->close();
}

void InstallHelpWindow()
{
    // A function-local static: one viewer for the whole program, made on the first call. Later
    // calls install that same viewer again.
    static THelpWindowViewer viewer;
    SetHelpViewer(&viewer);
}
