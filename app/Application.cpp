#include "Application.h"

#include "PromptForm.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    return RunGuarded([&] { return QApplication::notify(receiver, event); });
}

void ShowApplicationException(const std::exception_ptr& failure)
{
    QString message;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("Unknown error.");
    }
    if (message.isEmpty()) message = QStringLiteral("Unknown error.");
    // The message may hold a bar of its own: it is shown whole.
    try {
        ShowPromptCaption(pbError, message, ApplicationTitle());
    } catch (...) {
        // Nothing can be shown; the program goes on.
    }
}

bool RunGuarded(const std::function<bool()>& handler)
{
    try {
        return handler();
    } catch (...) {
        ShowApplicationException(std::current_exception());
        return false;
    }
}
