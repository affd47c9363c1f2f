// The path parameters dialog; see PathParam.h.
#include "PathParam.h"

#include "KVButton.h"
#include "PromptForm.h"
#include "kvHelpUtils.h"
#include "ui_PathParam.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

TPathParamFrm::TPathParamFrm(const TDBInfoList* history, QWidget* parent)
    : TKVDialog(parent), ui(std::make_unique<Ui::TPathParamFrm>()), history_(history)
{
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Combo i is stored at combos_[i - 1], in TDBInfo's column order, so ComboBox, SetParams,
    // GetParams and the pc indexes all rely on this order.
    combos_ = {ui->ComboBox1, ui->ComboBox2, ui->ComboBox3, ui->ComboBox4, ui->ComboBox5, ui->ComboBox6,
               ui->ComboBox7, ui->ComboBox8, ui->ComboBox9, ui->ComboBox10, ui->ComboBox11};
    ReplaceButtons(this);
    FitToLayout();
    connect(ui->OKBtn, &QAbstractButton::clicked, this, [this] { OkBtnClick(); });
    connect(ui->HelpBtn, &QAbstractButton::clicked, this, [] { ShowHelpTopic(QStringLiteral("path")); });
}

TPathParamFrm::~TPathParamFrm() = default;

QLabel* TPathParamFrm::PathLabel() const { return ui->PathLabel; }
QLineEdit* TPathParamFrm::DescEdit() const { return ui->DescEdit; }
QRadioButton* TPathParamFrm::ADOBtn() const { return ui->ADOBtn; }
QRadioButton* TPathParamFrm::BDEBtn() const { return ui->BDEBtn; }
// Indexing is 1-based; at() throws std::out_of_range for an index outside 1 to 11.
QComboBox* TPathParamFrm::ComboBox(int i) const { return combos_.at(size_t(i - 1)); }
TKVButton* TPathParamFrm::OKBtn() const { return ui->OKBtn; }
TKVButton* TPathParamFrm::CancelBtn() const { return ui->CancelBtn; }
TKVButton* TPathParamFrm::HelpBtn() const { return ui->HelpBtn; }

void TPathParamFrm::FillFieldCombos(const QStringList& fieldNames)
{
    QStringList items = fieldNames;
    // The empty first item means "not mapped". Every combo gets the same list and starts on that
    // item.
    items.prepend(QString());
    for (QComboBox* c : combos_) {
        c->clear();
        c->addItems(items);
        c->setCurrentIndex(0);
    }
}

void TPathParamFrm::SetParams(const TPathParams& params, bool readOnly)
{
    readOnly_ = readOnly;
    QString label = params.FileName;
    if (!params.TableName.isEmpty()) label += QStringLiteral(" : ") + params.TableName;
    ui->PathLabel->setText(label);
    ui->DescEdit->setText(params.Description);
    ui->BDEBtn->setChecked(params.AllDBBaseType == dbtBDE);
    ui->ADOBtn->setChecked(params.AllDBBaseType != dbtBDE);
    for (int i = 0; i < TDBInfo::FieldNameCount; ++i) {
        QComboBox* c = combos_[size_t(i)];
        const QString name = params.Columns[size_t(i)];
        // The match ignores case, and an empty stored name selects the blank item.
        int at = name.isEmpty() ? 0 : c->findText(name, Qt::MatchFixedString);
        // A stored column the dataset does not list (it is closed, or the
        // table changed) is kept rather than silently dropped.
        if (at < 0) {
            c->addItem(name);
            at = c->count() - 1;
        }
        c->setCurrentIndex(at);
    }
    // Only the description, the engine buttons and the combos are disabled, so OK and Cancel still
    // close a read-only dialog.
    const QList<QWidget*> controls = {ui->DescEdit, ui->ADOBtn, ui->BDEBtn};
    for (QWidget* w : controls) w->setEnabled(!readOnly);
    for (QComboBox* c : combos_) c->setEnabled(!readOnly);
}

void TPathParamFrm::GetParams(TPathParams& params) const
{
    // The description is stored trimmed, the same text OkBtnClick checked.
    params.Description = ui->DescEdit->text().trimmed();
    for (int i = 0; i < TDBInfo::FieldNameCount; ++i) params.Columns[size_t(i)] = combos_[size_t(i)]->currentText();
    // Anything other than ADO being checked is stored as BDE.
    params.AllDBBaseType = ui->ADOBtn->isChecked() ? dbtADO : dbtBDE;
}

void TPathParamFrm::OkBtnClick()
{
    // In read-only mode OK closes at once, with no checks.
    if (readOnly_) {
        done(mrOk);
        return;
    }
    const QString description = ui->DescEdit->text().trimmed();
    if (description.isEmpty()) {
        ShowPrompt(pbError, QStringLiteral("Please enter name for database path."));
        ui->DescEdit->setFocus(Qt::OtherFocusReason);
        return;
    }
    bool enough = false;
    // At least one of the folder, file name, alias, data source or connection string columns must
    // be mapped; the number, name, user or password columns alone are not enough.
    for (int i : {pcFolder, pcFileName, pcAlias, pcDataSource, pcConString})
        if (!combos_[size_t(i)]->currentText().isEmpty()) enough = true;
    if (!enough) {
        ShowPrompt(pbError, QStringLiteral("There is no enough information to connect databases."));
        return;
    }
    // When the description is already in the history, anything but Yes keeps the dialog open.
    if (history_ && history_->PathExists(description) &&
        ShowPrompt(pbQuestionYesNo, description + QStringLiteral(" already exists. Replace it?")) != 0)
        return;
    done(mrOk);
}

bool ShowPathParamsDialog(TPathParams& params, bool readOnly, const TDBInfoList* history)
{
    TPathParamFrm dialog(history);
    dialog.FillFieldCombos(params.FieldNames);
    dialog.SetParams(params, readOnly);
    const int result = dialog.ShowModal();
    // A read-only dialog always returns false, even when closed with OK, and leaves params
    // untouched.
    if (readOnly || result != mrOk) return false;
    dialog.GetParams(params);
    return true;
}

void InstallPathParamsDialog(TPathWorkspace& workspace)
{
    TPathWorkspace* ws = &workspace;
    // The lambda keeps a pointer to the workspace and reads its history at each call, so the
    // workspace must outlive OnPathParams.
    workspace.OnPathParams = [ws](TPathParams& params, bool readOnly) {
        return ShowPathParamsDialog(params, readOnly, &ws->History());
    };
}
