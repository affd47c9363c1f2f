// The application object of the program: every event goes through notify,
// so a failure that escapes an event handler is shown in the standard error
// box and the program goes on in the state it was in.
#pragma once

#include <QApplication>

#include <exception>
#include <functional>

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

// Runs `handler`; a failure it raises is shown with the error prompt (its
// message, or "Unknown error." for anything that is not a std::exception)
// and false is returned, as an event nobody handled.
bool RunGuarded(const std::function<bool()>& handler);

// The error box for a failure that reached the application.
void ShowApplicationException(const std::exception_ptr& failure);
