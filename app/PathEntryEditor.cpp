// The path entry editor; see PathEntryEditor.h.
#include "PathEntryEditor.h"

#include "Canvas.h"
#include "KVButton.h"
#include "PromptForm.h"
#include "kvHelpUtils.h"
#include "ui_PathEntryEditor.h"

#include <QLineEdit>
#include <QRadioButton>

TEditPathFrm::TEditPathFrm(QWidget* parent) : TKVDialog(parent), ui(std::make_unique<Ui::TEditPathFrm>())
{
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    ReplaceButtons(this);
    FitToLayout();
    // OK closes the dialog only after OkBtnClick's checks pass.
    connect(ui->OKBtn, &QAbstractButton::clicked, this, [this] { OkBtnClick(); });
    connect(ui->HelpBtn, &QAbstractButton::clicked, this, [] { ShowHelpTopic(QStringLiteral("path")); });
    // Every toggle of the four engine buttons refreshes the connection-string box. The call below
    // sets its state for the form's starting checks.
    for (QRadioButton* b : {ui->ADOBtn, ui->BDEBtn, ui->AllADOBtn, ui->AllBDEBtn})
        connect(b, &QAbstractButton::toggled, this, [this] { UpdateConStrEdit(); });
    UpdateConStrEdit();
}

TEditPathFrm::~TEditPathFrm() = default;

QLineEdit* TEditPathFrm::DescEdit() const { return ui->DescEdit; }
QLineEdit* TEditPathFrm::FileEdit() const { return ui->FileEdit; }
QLineEdit* TEditPathFrm::TableEdit() const { return ui->TableEdit; }
QLineEdit* TEditPathFrm::ConStrEdit() const { return ui->ConStrEdit; }
QLineEdit* TEditPathFrm::UserEdit() const { return ui->UserEdit; }
QLineEdit* TEditPathFrm::PasswordEdit() const { return ui->PasswordEdit; }
QRadioButton* TEditPathFrm::ADOBtn() const { return ui->ADOBtn; }
QRadioButton* TEditPathFrm::BDEBtn() const { return ui->BDEBtn; }
QRadioButton* TEditPathFrm::AllADOBtn() const { return ui->AllADOBtn; }
QRadioButton* TEditPathFrm::AllBDEBtn() const { return ui->AllBDEBtn; }
TKVButton* TEditPathFrm::OKBtn() const { return ui->OKBtn; }
TKVButton* TEditPathFrm::CancelBtn() const { return ui->CancelBtn; }
TKVButton* TEditPathFrm::HelpBtn() const { return ui->HelpBtn; }

void TEditPathFrm::OkBtnClick()
{
    // The name is trimmed, so a name of only spaces counts as missing.
    if (ui->DescEdit->text().trimmed().isEmpty()) {
        ShowPrompt(pbError, QStringLiteral("Please enter name for database path."));
        ui->DescEdit->setFocus(Qt::OtherFocusReason);
        return;
    }
    // One non-blank field out of file, table and connection string is enough. Example: only a
    // table filled in is accepted. The connection string counts even while its box is disabled.
    if (!ui->FileEdit->text().trimmed().isEmpty() || !ui->TableEdit->text().trimmed().isEmpty() ||
        !ui->ConStrEdit->text().trimmed().isEmpty()) {
        done(mrOk);
        return;
    }
    // With none of them filled, the error is shown and the dialog stays open.
    ShowPrompt(pbError, QStringLiteral("There is no enough information to connect path database."));
}

void TEditPathFrm::UpdateConStrEdit()
{
    // Only ADOBtn enables the box; AllADOBtn does not.
    const bool ado = ui->ADOBtn->isChecked();
    ui->ConStrEdit->setEnabled(ado);
    QPalette pal = ui->ConStrEdit->palette();
    // The text colour is set in all three palette groups: window-text when enabled, button-face
    // when disabled, so that disabled text blends into the face.
    const QColor text = ToQColor(ado ? clWindowText : clBtnFace);
    pal.setColor(QPalette::Active, QPalette::Text, text);
    pal.setColor(QPalette::Inactive, QPalette::Text, text);
    pal.setColor(QPalette::Disabled, QPalette::Text, text);
    ui->ConStrEdit->setPalette(pal);
}
