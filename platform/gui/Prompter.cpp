// Prompter seam; see Prompter.h.
#include "Prompter.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>

TPrompter::~TPrompter() = default;

namespace {

TPrompter* g_current = nullptr;

bool HasDisplay()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    const QString p = QGuiApplication::platformName();
    return p != QLatin1String("offscreen") && p != QLatin1String("minimal");
}

TPrompter& DefaultPrompter()
{
    static TStderrPrompter stderrPrompter;
    static TMessageBoxPrompter boxPrompter;
    if (HasDisplay()) return boxPrompter;
    return stderrPrompter;
}

QString StripAmpersand(QString s)
{
    s.remove(QLatin1Char('&'));
    return s.trimmed();
}

}  // namespace

TPrompter& CurrentPrompter()
{
    return g_current ? *g_current : DefaultPrompter();
}

void SetPrompter(TPrompter* prompter)
{
    g_current = prompter;
}

int Prompt(const TPromptRequest& request)
{
    return CurrentPrompter().Ask(request);
}

int ModalResultOfCaption(const QString& caption)
{
    const QString c = StripAmpersand(caption).toLower();
    if (c == QLatin1String("ok")) return mrOk;
    if (c == QLatin1String("cancel")) return mrCancel;
    if (c == QLatin1String("abort")) return mrAbort;
    if (c == QLatin1String("retry")) return mrRetry;
    if (c == QLatin1String("ignore")) return mrIgnore;
    if (c == QLatin1String("yes")) return mrYes;
    if (c == QLatin1String("no")) return mrNo;
    return mrNone;
}

TScriptedPrompter::TScriptedPrompter(int defaultAnswer) : defaultAnswer_(defaultAnswer) {}

int TScriptedPrompter::Ask(const TPromptRequest& request)
{
    requests_.push_back(request);
    if (answers_.empty()) return defaultAnswer_;
    int a = answers_.front();
    answers_.pop_front();
    return a;
}

void TScriptedPrompter::Queue(int answer)
{
    answers_.push_back(answer);
}

void TScriptedPrompter::Queue(std::initializer_list<int> answers)
{
    for (int a : answers) answers_.push_back(a);
}

int TStderrPrompter::Ask(const TPromptRequest& request)
{
    QString text;
    if (!request.Caption.isEmpty()) text += request.Caption + QStringLiteral(": ");
    if (!request.Dialog.isEmpty()) text += QStringLiteral("[") + request.Dialog + QStringLiteral("] ");
    QString body = request.Text;
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text += body;
    QByteArray bytes = text.toUtf8();
    bytes += '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    return mrCancel;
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
