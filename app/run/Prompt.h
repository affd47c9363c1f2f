// The one routine for messages and questions: a kind and a text holding the
// message, a bar "|" and the caption. It goes through the prompter seam, so
// the window answers with the program's own box (TPromptFrm, PromptForm.h),
// a batch run without display on standard error, and a test from a script.
#pragma once

#include "Prompter.h"

#include <QString>

// The boxes ShowPrompt shows: the icon and the buttons.
enum TPromptBox : int {
    pbPlain = 0,                // OK
    pbInformation = 1,          // information icon, OK
    pbError = 2,                // error icon, OK
    pbExclamation = 3,          // exclamation icon, OK
    pbExclamationYesNo = 4,     // exclamation icon, Yes and No
    pbQuestionYesNo = 5,        // question icon, Yes and No
    pbExclamationNoYes = 6,     // exclamation icon, Yes and No with No focused
    pbQuestionYesNoCancel = 7,  // question icon, Yes, No and Cancel
};

// Returns 0 for Yes or OK, 1 for No, 2 for Cancel or a closed box.
int ShowPrompt(TPromptBox kind, const QString& text);

// The same with the caption given apart: the message is shown whole even when
// it holds a bar (summaries, engine messages).
int ShowPromptCaption(TPromptBox kind, const QString& message, const QString& caption);

// Splits "message|caption"; a text without a bar, or one holding " | ", is all
// message and the caption is the application title.
void SplitPromptText(const QString& text, QString& message, QString& caption);

// The application title ("Sarnith").
QString ApplicationTitle();
