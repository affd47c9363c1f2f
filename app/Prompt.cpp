/*
 * Turns the program's numbered message kinds into prompter requests, and the prompter's answer
 * into 0, 1 or 2. ShowPrompt splits its text with SplitPromptText and passes the parts to
 * ShowPromptCaption, which chooses the box kind and button captions and calls Prompt.
 */
#include "Prompt.h"

#include "Prompter.h"

#include <QStringList>

QString ApplicationTitle() { return QStringLiteral("Sarnith"); }

void SplitPromptText(const QString& text, QString& message, QString& caption)
{
    const qsizetype bar = text.indexOf(QLatin1Char('|'));
    // Splits at the first bar only: "Saved|Export" gives message "Saved" and caption "Export",
    // while "a | b" stays whole.
    if (bar < 0 || text.contains(QStringLiteral(" | "))) {
        message = text;
        caption = ApplicationTitle();
        return;
    }
    message = text.left(bar);
    caption = text.mid(bar + 1);
}

int ShowPromptCaption(int kind, const QString& message, const QString& caption)
{
    TPromptRequest request;
    request.Caption = caption;
    request.Text = message;
    switch (kind) {
    case 0: case 1: case 2: case 3:
        // Kinds 0 and 1 both show as information.
        request.Kind = kind == 2 ? pkError : kind == 3 ? pkWarning : pkInformation;
        request.Buttons = {QStringLiteral("OK")};
        break;
    case 4: case 6:
        request.Kind = pkWarning;
        // Kind 6 lists No first; its other difference from kind 4 lies in that order.
        request.Buttons = kind == 6 ? QStringList{QStringLiteral("No"), QStringLiteral("Yes")}
                                    : QStringList{QStringLiteral("Yes"), QStringLiteral("No")};
        break;
    case 7:
        request.Kind = pkConfirmation;
        request.Buttons = {QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Cancel")};
        break;
    default:
        request.Kind = pkConfirmation;
        request.Buttons = {QStringLiteral("Yes"), QStringLiteral("No")};
        break;
    }
    const int answer = Prompt(request);
    // Yes or OK gives 0, and Cancel or a closed box gives 2; any other answer, No included, gives
    // 1.
    if (answer == mrYes || answer == mrOk) return 0;
    if (answer == mrCancel || answer == mrNone) return 2;
    return 1;
}

int ShowPrompt(int kind, const QString& text)
{
    QString message, caption;
    SplitPromptText(text, message, caption);
    return ShowPromptCaption(kind, message, caption);
}
