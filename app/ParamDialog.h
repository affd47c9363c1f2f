// The "Query parameter" dialog: the data type of one query parameter and its
// value, with the month's boundary dates and today, yesterday, tomorrow or
// now offered for date and time types, "Null Value", and keys limited to
// what a number can hold for the numeric types.
#pragma once

#include "Params.h"
#include "ReplaceButtons.h"

#include <QString>
#include <QTimer>

#include <memory>

class QCheckBox;
class QComboBox;
class QPushButton;
namespace Ui {
class TParamFrm;
}

class TParamFrm : public TKVDialog {
    Q_OBJECT
public:
    explicit TParamFrm(QWidget* parent = nullptr);
    ~TParamFrm() override;

    // Shortcut items of the value list.
    static QString TodayItem();
    static QString YesterdayItem();
    static QString TomorrowItem();
    static QString NowItem();
    // The error shown when OK is pressed without a data type.
    static QString NoTypeMessage();

    // Centred on the screen, `offset` pixels right and down of the centre place.
    void PlaceOnScreen(int offset);

    QComboBox* TypeCombo() const;
    QComboBox* ValueCombo() const;
    QCheckBox* NullCheck() const;
    QPushButton* OkBtn() const;
    QPushButton* CancelBtn() const;
    // The one-shot 90 ms timer that replaces a picked shortcut item.
    QTimer& ShortcutTimer() { return shortcutTimer_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    // Bound by name, so it follows the button that ReplaceButtons puts in.
    void on_OkBtn_clicked();

private:
    void TypeComboChange();
    void ValueComboChange(int index);
    void ShortcutTimerFired();
    void NullCheckClick();
    // Refills the value list for the selected type.
    void FillValueList();
    // A typed character the value box takes for the selected type.
    bool KeyAllowed(QChar ch) const;

    std::unique_ptr<Ui::TParamFrm> ui;
    QTimer shortcutTimer_;
};

// Shows the dialog for the request (caption, preset type, value, offset) and
// on OK gives back the type, the value text and the Null tick. The modal
// result: mrOk, or mrCancel (Cancel, Esc, the close box). Fits SetParamDialog.
int ShowParamFrm(TParamDialogRequest& request);

// Makes the dialog the one the run asks parameters with (SetParamDialog).
void InstallParamDialog();
