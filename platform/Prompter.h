// The one place where the program asks the user something: message boxes,
// confirmations and dialogs go through the current prompter, which the GUI
// answers with a box, a batch without display answers on standard error and
// a test answers from a script.
#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <vector>

// Modal results, as the dialogs return them.
enum : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
};

// Kinds of request.
enum TRequestKind : int {
    pkInformation = 0,
    pkWarning = 1,
    pkError = 2,
    pkConfirmation = 3,
    pkDialog = 100,  // a dialog named by TPromptRequest::Dialog
};

struct TPromptRequest {
    TRequestKind Kind = pkInformation;
    QString Caption;
    QString Text;
    // Button captions; for a box the answer is the modal result of the button
    // (callers map captions to results: "OK" mrOk, "Cancel" mrCancel, "Yes"
    // mrYes, "No" mrNo, "Abort" mrAbort, "Retry" mrRetry, "Ignore" mrIgnore).
    QStringList Buttons;
    // Free for dialogs: which dialog is asked.
    QString Dialog;
    // The program's own box the request was made for (a TPromptBox of
    // ShowPrompt), -1 when none: a prompter showing that box shows it as
    // asked; others read Kind and Buttons.
    int Box = -1;
};

class TPrompter {
public:
    virtual ~TPrompter();
    // Shows the request modally and answers a modal result.
    virtual int Ask(const TPromptRequest& request) = 0;
};

// The prompter in use: the one installed, else the default. The default is
// the standard-error prompter unless a program with a window installed its
// own (InstallDesktopServices: message boxes while there is a display).
TPrompter& CurrentPrompter();
// Installs a prompter (not owned); nullptr restores the default.
void SetPrompter(TPrompter* prompter);
// Replaces the default (not owned); nullptr makes it the standard-error one.
void SetDefaultPrompter(TPrompter* prompter);

// Shorthand: CurrentPrompter().Ask(request).
int Prompt(const TPromptRequest& request);

// Answers from a queue and records every request (tests).
class TScriptedPrompter : public TPrompter {
public:
    explicit TScriptedPrompter(int defaultAnswer = mrCancel);
    int Ask(const TPromptRequest& request) override;
    void Queue(int answer);
    void Queue(std::initializer_list<int> answers);
    const std::vector<TPromptRequest>& Requests() const { return requests_; }
    void SetDefaultAnswer(int answer) { defaultAnswer_ = answer; }
    void ClearRequests() { requests_.clear(); }

private:
    std::deque<int> answers_;
    std::vector<TPromptRequest> requests_;
    int defaultAnswer_;
};

// Writes the request to standard error and answers as closing the box would
// (mrCancel): for a batch run without display.
class TStderrPrompter : public TPrompter {
public:
    int Ask(const TPromptRequest& request) override;
};

// The modal result of a button caption ("OK", "&Yes", "Cancel", ...); mrNone
// when unknown.
int ModalResultOfCaption(const QString& caption);
