// The database login dialog: asks for a user name and password when a
// database refuses a connection, headed by a short explanation of the last
// connection error; OK tries again, "Skip this database" goes on with the
// next one, "Terminate process" ends the run.
#pragma once

#include "ReplaceButtons.h"
#include "RunEngine.h"

#include <QString>

#include <memory>

class QFrame;
class QLabel;
class QLineEdit;
class TKVButton;
namespace Ui {
class TLoginFrm;
}

class TLoginFrm : public TKVDialog {
    Q_OBJECT
public:
    // `loginMessage`: the last connection error, empty when none.
    explicit TLoginFrm(const QString& loginMessage, QWidget* parent = nullptr);
    ~TLoginFrm() override;

    // The heading's text for a connection error ("" for none).
    static QString HeadingText(const QString& loginMessage);

    QLabel* Label4() const;  // the database's caption
    QLabel* Label5() const;  // the error heading
    QFrame* Panel1() const;
    QLineEdit* Edit1() const;  // user name
    QLineEdit* Edit2() const;  // password
    TKVButton* OKBtn() const;
    TKVButton* CancelBtn() const;
    TKVButton* AbortBtn() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TLoginFrm> ui;
};

// Shows the dialog for the request (database caption, user name, the last
// error) and, on OK, gives back the user name and password typed. The modal
// result: mrOk, mrCancel (skip, also the close box) or mrAbort (terminate).
// Fits TRunEngine::OnLogin.
int ShowLoginDialog(TLoginRequest& request);
