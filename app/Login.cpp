// The database login dialog; see Login.h.
#include "Login.h"

#include "Canvas.h"
#include "KVButton.h"
#include "Prompter.h"
#include "ui_Login.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>

// The font, the bold caption and heading, the maroon heading colour and the button styling are
// applied after setupUi, so they take precedence over the form's own values. ReplaceButtons then
// runs on the styled dialog.
TLoginFrm::TLoginFrm(const QString& loginMessage, QWidget* parent)
    : TKVDialog(parent), ui(std::make_unique<Ui::TLoginFrm>())
{
    ui->setupUi(this);
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(11);
    setFont(f);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    QFont bold = ui->Label4->font();
    bold.setBold(true);
    ui->Label4->setFont(bold);
    ui->Label5->setFont(bold);
    QPalette pal = ui->Label5->palette();
    pal.setColor(QPalette::WindowText, ToQColor(clMaroon));
    ui->Label5->setPalette(pal);
    for (TKVButton* b : {ui->OKBtn, ui->CancelBtn, ui->AbortBtn}) {
        b->SetDoFocusText(true);
        b->SetFlat(false);
        b->SetEdgeForm(efRect);
        b->SetHiLightMode(0);
    }
    ReplaceButtons(this);

    // The heading stands above the panel, the box grown by it.
    const QString heading = HeadingText(loginMessage);
    // Without an error, the heading label stays as the form made it. With one, CR LF is turned
    // into LF for the label.
    if (!heading.isEmpty()) {
        QString shown = heading;
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        ui->Label5->setText(shown);
        ui->Label5->setVisible(true);
    }
    // Fitting runs after the heading text is set, so the box grows by the heading's height.
    SetFixedToLayout(true);
    FitToLayout();
}

TLoginFrm::~TLoginFrm() = default;

QString TLoginFrm::HeadingText(const QString& loginMessage)
{
    // An empty message gives no heading. A message containing "user name", "password" or
    // "ORA-01012" (matched case-sensitively) gets the short advice. Any other message is quoted
    // whole: "Network error" gives the fixed opening, then "Message:" and that text.
    if (loginMessage.isEmpty()) return {};
    QString text = QStringLiteral("Unable to connect the database.\r\n\r\n");
    if (loginMessage.contains(QLatin1String("user name")) || loginMessage.contains(QLatin1String("password")) ||
        loginMessage.contains(QLatin1String("ORA-01012")))
        text += QStringLiteral("Please, check your user name and password.");
    else
        text += QStringLiteral("Message:\r\n\r\n") + loginMessage;
    return text;
}

QLabel* TLoginFrm::Label4() const { return ui->Label4; }
QLabel* TLoginFrm::Label5() const { return ui->Label5; }
QFrame* TLoginFrm::Panel1() const { return ui->Panel1; }
QLineEdit* TLoginFrm::Edit1() const { return ui->Edit1; }
QLineEdit* TLoginFrm::Edit2() const { return ui->Edit2; }
TKVButton* TLoginFrm::OKBtn() const { return ui->OKBtn; }
TKVButton* TLoginFrm::CancelBtn() const { return ui->CancelBtn; }
TKVButton* TLoginFrm::AbortBtn() const { return ui->AbortBtn; }

void TLoginFrm::showEvent(QShowEvent* event)
{
    // The base handler runs first; focus then moves to the password only when a user name is
    // already filled in.
    TKVDialog::showEvent(event);
    // A user name already given: the password is what is asked for.
    if (!ui->Edit1->text().isEmpty()) ui->Edit2->setFocus(Qt::OtherFocusReason);
}

int ShowLoginDialog(TLoginRequest& request)
{
    TLoginFrm dialog(request.LoginMessage);
    QString caption = request.DBCaption;
    caption.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    dialog.Label4()->setText(caption);
    dialog.Edit1()->setText(request.UserName);
    dialog.Edit2()->setText(request.Password);
    const int result = dialog.ShowModal();
    // Only OK writes back the user name and password; skip and terminate leave the request as it
    // was.
    if (result == mrOk) {
        request.UserName = dialog.Edit1()->text();
        request.Password = dialog.Edit2()->text();
    }
    // Any result other than OK or abort, such as closing the box, is reported as mrCancel.
    return result == mrOk || result == mrAbort ? result : int(mrCancel);
}
