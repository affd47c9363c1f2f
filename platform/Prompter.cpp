// Prompter seam; see Prompter.h.
#include "Prompter.h"

#include <cstdio>

TPrompter::~TPrompter() = default;

namespace {

// Neither pointer is owned; while a pointer is null, the lookups fall back to the next choice.
TPrompter* g_current = nullptr;
TPrompter* g_default = nullptr;

TPrompter& DefaultPrompter()
{
    // Created on first use and used whenever no default has been installed.
    static TStderrPrompter stderrPrompter;
    return g_default ? *g_default : stderrPrompter;
}

QString StripAmpersand(QString s)
{
    // The "&" access-key marker and surrounding spaces are removed, so "&Yes " becomes "Yes".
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

void SetDefaultPrompter(TPrompter* prompter)
{
    g_default = prompter;
}

int Prompt(const TPromptRequest& request)
{
    return CurrentPrompter().Ask(request);
}

int ModalResultOfCaption(const QString& caption)
{
    // Lower-casing makes the match ignore case: "&Cancel" gives "cancel" and so mrCancel.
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
    // Every request is recorded, including those answered by the default.
    requests_.push_back(request);
    // Once the queue runs out, every later request gets the default answer.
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
    // Caption "Save", Dialog "Open" and Text "a\r\nb" give "Save: [Open] a\nb" followed by a
    // newline.
    if (!request.Caption.isEmpty()) text += request.Caption + QStringLiteral(": ");
    if (!request.Dialog.isEmpty()) text += QStringLiteral("[") + request.Dialog + QStringLiteral("] ");
    QString body = request.Text;
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text += body;
    QByteArray bytes = text.toUtf8();
    bytes += '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    // The flush makes the message appear before the caller goes on with the mrCancel answer.
    std::fflush(stderr);
    return mrCancel;
}
