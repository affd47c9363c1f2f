// The common ground of the program's dialogs: TKVDialog gives every dialog
// the modal results of its buttons (a button's "ModalResult" property closes
// the dialog with that result, the button whose "Cancel" property is set
// answers Esc, the close box answers Cancel), and ReplaceButtons turns a
// form's standard push buttons into TKVButtons with one common look.
#pragma once

#include <QDialog>

class QAbstractButton;
class QPushButton;
class TKVButton;

// Dynamic properties a form's buttons carry (set in the .ui files).
inline constexpr const char* kModalResultProperty = "ModalResult";
inline constexpr const char* kCancelProperty = "Cancel";

// A modal dialog with the program's modal results (Prompter.h: mrOk ...).
class TKVDialog : public QDialog {
    Q_OBJECT
public:
    explicit TKVDialog(QWidget* parent = nullptr);

    // Shows the dialog modally; the modal result it closed with.
    int ShowModal();
    // The result it closed with (mrNone while open).
    int ModalResult() const { return result(); }
    // The visible, enabled button that answers Esc (nullptr when none).
    QAbstractButton* CancelButton() const;
    // Fits the dialog to the layout of its form: the smallest size holds
    // every control at the smallest width (wrapped texts on as many lines as
    // they then need, no button below what its caption needs in bold), and
    // the dialog is at least that large. A dialog of fixed size takes its
    // size now, grown to that smallest size. Runs again when it is shown, so
    // texts set after the form was made are held too.
    void FitToLayout();
    // The user cannot resize the dialog (the size is its form's size, or
    // more when its texts need more).
    void SetFixedToLayout(bool fixed) { fixedToLayout_ = fixed; }

public slots:
    // The close box: the dialog closes with mrCancel.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Connects every button's click to its modal result (once per button).
    void WireModalResults();

private:
    bool fixedToLayout_ = false;
    QSize formMinimum_{-1, -1};  // the least size the form itself gives
};

// Replaces every QPushButton of the form (its whole tree) that is not a
// TKVButton by a TKVButton with the same place, caption, parent, handlers
// connected by name (on_<name>_clicked ...), default and cancel roles, state,
// visibility, modal result and tab position; then gives every TKVButton the
// common look.
void ReplaceButtons(QWidget* form);

// Copies the old button's place, caption, state, roles and dynamic properties
// to the new one (which takes the old one's parent).
void CopyButtonToKVButton(TKVButton* newButton, QPushButton* oldButton);

// The common look: rectangular edge, not flat, highlight mode 3, focused
// caption in blue, highlight in the button-face colour, focus frame only on
// buttons at least 28 pixels wide.
void SetCommonButtonLook(TKVButton* button);
