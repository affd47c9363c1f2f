// The one routine for messages and questions: a kind and a text holding the
// message, a bar "|" and the caption. It goes through the prompter seam, so
// the window answers with a box, a batch run without display on standard
// error, and a test from a script.
#pragma once

#include <QString>

// Kinds: 0 plain OK, 1 information, 2 error, 3 exclamation (all OK only);
// 4 exclamation Yes/No, 5 question Yes/No, 6 exclamation Yes/No with No
// focused, 7 question Yes/No/Cancel; any other Yes/No.
// Returns 0 for Yes or OK, 1 for No, 2 for Cancel or a closed box.
int ShowPrompt(int kind, const QString& text);

// The same with the caption given apart: the message is shown whole even when
// it holds a bar (summaries, engine messages).
int ShowPromptCaption(int kind, const QString& message, const QString& caption);

// Splits "message|caption"; a text without a bar, or one holding " | ", is all
// message and the caption is the application title.
void SplitPromptText(const QString& text, QString& message, QString& caption);

// The application title ("Sarnith").
QString ApplicationTitle();
