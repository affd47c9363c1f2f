// The program's exceptions. Every failure carries the message text that the
// user sees; `Message()` gives it back as a QString. Units derive their own
// kinds (EDatabaseError, EInvalidGridOperation, ...) from ESarnError.
#pragma once

#include <QString>
#include <stdexcept>

class ESarnError : public std::runtime_error {
public:
    explicit ESarnError(const QString& message)
        : std::runtime_error(message.toUtf8().toStdString()), message_(message) {}
    const QString& Message() const { return message_; }

private:
    QString message_;
};

// Failures of the data-access layer: the engine's or driver's own text.
class EDatabaseError : public ESarnError {
public:
    using ESarnError::ESarnError;
};

// Message text of any exception, as the program shows it.
inline QString ExceptionMessage(const std::exception& e)
{
    if (auto* s = dynamic_cast<const ESarnError*>(&e)) return s->Message();
    return QString::fromUtf8(e.what());
}
