/*
 * Turns a prompt text into a request and an answer code. ShowPrompt splits the text at its first
 * bar into message and caption, and ShowPromptCaption chooses the prompter kind and button
 * captions from the box. The result of Prompt is then folded into 0, 1 or 2.
 */
#include "Prompt.h"

#include "Prompter.h"

#include <QStringList>

QString ApplicationTitle() { return QStringLiteral("Sarnith"); }

void SplitPromptText(const QString& text, QString& message, QString& caption)
{
    const qsizetype bar = text.indexOf(QLatin1Char('|'));
    // "Save?|Edit" gives message "Save?" and caption "Edit"; "a | b" stays whole under the
    // application title.
    if (bar < 0 || text.contains(QStringLiteral(" | "))) {
        message = text;
        caption = ApplicationTitle();
        return;
    }
    message = text.left(bar);
    // Only the first bar splits, so "a|b|c" has caption "b|c".
    caption = text.mid(bar + 1);
}

int ShowPromptCaption(TPromptBox kind, const QString& message, const QString& caption)
{
    // The program's own box knows every kind by its Box; other prompters read
    // the kind and the buttons.
    TPromptRequest request;
    request.Box = kind;
    request.Caption = caption;
    request.Text = message;
    switch (kind) {
    case pbPlain: case pbInformation: case pbError: case pbExclamation:
        // Plain and information both map to pkInformation.
        request.Kind = kind == pbError ? pkError : kind == pbExclamation ? pkWarning : pkInformation;
        request.Buttons = {QStringLiteral("OK")};
        break;
    case pbExclamationYesNo: case pbExclamationNoYes:
        request.Kind = pkWarning;
        // Button order follows the box, so No comes first for pbExclamationNoYes.
        request.Buttons = kind == pbExclamationNoYes ? QStringList{QStringLiteral("No"), QStringLiteral("Yes")}
                                    : QStringList{QStringLiteral("Yes"), QStringLiteral("No")};
        break;
    case pbQuestionYesNoCancel:
        request.Kind = pkConfirmation;
        request.Buttons = {QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Cancel")};
        break;
    case pbQuestionYesNo:
        request.Kind = pkConfirmation;
        request.Buttons = {QStringLiteral("Yes"), QStringLiteral("No")};
        break;
    }
    const int answer = Prompt(request);
    if (answer == mrYes || answer == mrOk) return 0;
    // mrNone counts as Cancel; every other answer, such as No, gives 1.
    if (answer == mrCancel || answer == mrNone) return 2;
    return 1;
}

int ShowPrompt(TPromptBox kind, const QString& text)
{
    QString message, caption;
    SplitPromptText(text, message, caption);
    return ShowPromptCaption(kind, message, caption);
}
