// See Desktop.h.
#include "Desktop.h"

#include "WaitCursor.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace {

QUrl UrlOf(const QString& target)
{
    QUrl url(target);
    // "C:/x" parses with scheme "c"; a one-letter scheme is a drive, not a URL.
    if (url.isValid() && url.scheme().size() > 1) return url;
    QString path = target;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QUrl::fromLocalFile(QDir::cleanPath(path));
}
bool HasDisplay()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    const QString p = QGuiApplication::platformName();
    return p != QLatin1String("offscreen") && p != QLatin1String("minimal");
}

class TDisplayPrompter : public TPrompter {
public:
    int Ask(const TPromptRequest& request) override
    {
        if (HasDisplay()) return box_.Ask(request);
        return stderr_.Ask(request);
    }

private:
    TMessageBoxPrompter box_;
    TStderrPrompter stderr_;
};

void ShowWaitCursor(bool busy)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    if (busy)
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QGuiApplication::restoreOverrideCursor();
}

}  // namespace

bool TDesktopShellOpener::Open(const QString& target)
{
    if (target.isEmpty()) return false;
    return QDesktopServices::openUrl(UrlOf(target));
}

void TDesktopBeeper::Beep()
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::beep();
}

bool TDesktopHelpViewer::ShowPage(const QString& page, const QString& anchor)
{
    if (page.isEmpty()) return false;
    QUrl url = UrlOf(page);
    if (!anchor.isEmpty()) url.setFragment(anchor);
    return QDesktopServices::openUrl(url);
}

int TMessageBoxPrompter::Ask(const TPromptRequest& request)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || request.Kind == pkDialog)
        return TStderrPrompter().Ask(request);
    // Owned by the window in front, so the box stands centred over it
    // rather than in the middle of the screen.
    QWidget* owner = QApplication::activeModalWidget();
    if (!owner) owner = QApplication::activeWindow();
    QMessageBox box(owner);
    switch (request.Kind) {
    case pkWarning: box.setIcon(QMessageBox::Warning); break;
    case pkError: box.setIcon(QMessageBox::Critical); break;
    case pkConfirmation: box.setIcon(QMessageBox::Question); break;
    default: box.setIcon(QMessageBox::Information); break;
    }
    box.setWindowTitle(request.Caption.isEmpty() ? QApplication::applicationName() : request.Caption);
    QString text = request.Text;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    box.setText(text);
    QStringList buttons = request.Buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : request.Buttons;
    QList<QPair<QAbstractButton*, int>> results;
    QAbstractButton* escape = nullptr;
    for (const QString& caption : buttons) {
        int mr = ModalResultOfCaption(caption);
        QMessageBox::ButtonRole role = mr == mrCancel || mr == mrNo || mr == mrAbort
                                           ? QMessageBox::RejectRole
                                           : QMessageBox::AcceptRole;
        QPushButton* b = box.addButton(caption, role);
        results.append({b, mr});
        if (mr == mrCancel) escape = b;
    }
    if (!escape && !results.isEmpty()) escape = results.last().first;
    box.setEscapeButton(escape);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    for (const auto& r : results)
        if (r.first == clicked) return r.second;
    return mrCancel;
}

void InstallDesktopServices()
{
    static TDisplayPrompter prompter;
    static TDesktopShellOpener opener;
    static TDesktopBeeper beeper;
    static TDesktopHelpViewer help;
    SetDefaultPrompter(&prompter);
    SetDefaultDesktopServices(&opener, &beeper, &help);
    SetWaitCursorHandler(ShowWaitCursor);
}
