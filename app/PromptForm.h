// The program's own message box and the prompter that shows ShowPrompt's
// questions in it (see Prompt.h for the routine itself).
#pragma once

#include "Prompt.h"
#include "ReplaceButtons.h"

#include <QString>

#include <memory>

class QLabel;
class QPlainTextEdit;
class QWidget;
class TKVButton;
namespace Ui {
class TPromptFrm;
}

// The program's message box: sizes itself to the text, shows column-aligned
// text in a fixed-pitch font and long texts (or texts under a caption of
// their own) in a read-only memo the user can select and copy from.
class TPromptFrm : public TKVDialog {
    Q_OBJECT
public:
    explicit TPromptFrm(QWidget* parent = nullptr);
    ~TPromptFrm() override;

    // Icon and buttons by kind, then Arrange (the box is ready to show).
    void Prepare(TPromptBox kind, const QString& message, const QString& caption);
    // The Cancel button shows; the box grows by its width.
    void ShowCancel();
    // One centred "OK" button (the Yes button), which also answers Esc.
    void SetOKOnly();
    // Caption, font, width, label or memo layout for the message.
    void Arrange(const QString& caption, const QString& message);
    // The answer of ShowPrompt for a modal result: Yes 0, Cancel 2, else 1.
    static int PromptAnswer(int modalResult);

    TKVButton* YesBtn() const;
    TKVButton* NoBtn() const;
    TKVButton* CancelBtn() const;
    QLabel* Label1() const;
    QPlainTextEdit* Memo1() const;
    QLabel* PromptImage() const;
    QLabel* ExclamImage() const;
    QLabel* InfImage() const;
    QLabel* ErrImage() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::unique_ptr<Ui::TPromptFrm> ui;
};

// The window a box or dialog belongs to: the modal dialog in front, else the
// active window, else the visible main window (nullptr when none).
QWidget* PromptOwnerWindow();

// Shows TPromptFrm modally; the answer as ShowPrompt gives it.
int ShowPromptForm(TPromptBox kind, const QString& message, const QString& caption);

// The prompter of a program with a display: ShowPrompt's questions in
// TPromptFrm; other boxes of the seam in TPromptFrm when their buttons are
// one of ShowPrompt's sets, else in a plain message box; dialog requests as
// the standard-error prompter answers them (closed).
class TPromptFormPrompter : public TPrompter {
public:
    int Ask(const TPromptRequest& request) override;
};

// Installs TPromptFormPrompter as the prompter when the application has a
// display (not the offscreen or minimal platform); true when installed.
bool InstallPromptForm();
