// The path entry editor; see editpath.h.
#include "editpath.h"

#include "Canvas.h"
#include "KVButton.h"
#include "Prompt.h"
#include "kvHelpUtils.h"
#include "ui_editpath.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRadioButton>

TEditPathFrm::TEditPathFrm(QWidget* parent) : TKVDialog(parent), ui(std::make_unique<Ui::TEditPathFrm>())
{
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    ReplaceButtons(this);
    // A grid that fits its labels at the font in use: texts on the left,
    // edits on the right, the two method choices under them.
    auto* grid = new QGridLayout(this);
    int row = 0;
    const std::pair<QWidget*, QWidget*> rows[] = {{ui->DescLabel, ui->DescEdit},   {ui->FileLabel, ui->FileEdit},
                                                 {ui->TableLabel, ui->TableEdit}, {ui->ConStrLabel, ui->ConStrEdit},
                                                 {ui->UserLabel, ui->UserEdit},   {ui->PasswordLabel, ui->PasswordEdit}};
    for (const auto& [label, edit] : rows) {
        edit->setMinimumWidth(320);
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row++, 1);
    }
    auto* method = new QHBoxLayout(ui->MethodGroup);
    method->setContentsMargins(0, 0, 0, 0);
    method->addWidget(ui->ADOBtn);
    method->addWidget(ui->BDEBtn);
    method->addStretch(1);
    grid->addWidget(ui->MethodLabel, row, 0);
    grid->addWidget(ui->MethodGroup, row++, 1);
    auto* all = new QHBoxLayout(ui->Panel1);
    all->setContentsMargins(0, 0, 0, 0);
    all->addWidget(ui->AllMethodLabel);
    all->addWidget(ui->AllADOBtn);
    all->addWidget(ui->AllBDEBtn);
    all->addStretch(1);
    grid->addWidget(ui->Panel1, row++, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QWidget* b : {static_cast<QWidget*>(ui->OKBtn), static_cast<QWidget*>(ui->CancelBtn),
                       static_cast<QWidget*>(ui->HelpBtn)}) {
        b->setMinimumSize(75, 25);
        buttons->addWidget(b);
    }
    grid->addLayout(buttons, row++, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    adjustSize();
    connect(ui->OKBtn, &QAbstractButton::clicked, this, [this] { OkBtnClick(); });
    connect(ui->HelpBtn, &QAbstractButton::clicked, this, [] { ShowHelpTopic(QStringLiteral("path")); });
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
    if (ui->DescEdit->text().trimmed().isEmpty()) {
        ShowPrompt(pbError, QStringLiteral("Please enter name for database path."));
        ui->DescEdit->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (!ui->FileEdit->text().trimmed().isEmpty() || !ui->TableEdit->text().trimmed().isEmpty() ||
        !ui->ConStrEdit->text().trimmed().isEmpty()) {
        done(mrOk);
        return;
    }
    ShowPrompt(pbError, QStringLiteral("There is no enough information to connect path database."));
}

void TEditPathFrm::UpdateConStrEdit()
{
    const bool ado = ui->ADOBtn->isChecked();
    ui->ConStrEdit->setEnabled(ado);
    QPalette pal = ui->ConStrEdit->palette();
    const QColor text = ToQColor(ado ? clWindowText : clBtnFace);
    pal.setColor(QPalette::Active, QPalette::Text, text);
    pal.setColor(QPalette::Inactive, QPalette::Text, text);
    pal.setColor(QPalette::Disabled, QPalette::Text, text);
    ui->ConStrEdit->setPalette(pal);
}
