// The path parameters dialog: names a path database (its description), maps
// the columns of its path table to the attributes of the listed databases
// and chooses the engine that connects them. Installs itself as the path
// workspace's parameters dialog.
#pragma once

#include "PathDatabase.h"
#include "ReplaceButtons.h"

#include <QStringList>

#include <array>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class TKVButton;
namespace Ui {
class TPathParamFrm;
}

class TPathParamFrm : public TKVDialog {
    Q_OBJECT
public:
    // `history` (not owned, may be null) is asked whether a description is taken.
    explicit TPathParamFrm(const TDBInfoList* history = nullptr, QWidget* parent = nullptr);
    ~TPathParamFrm() override;

    QLabel* PathLabel() const;
    QLineEdit* DescEdit() const;
    QRadioButton* ADOBtn() const;
    QRadioButton* BDEBtn() const;
    // Combo i (1..11) maps TDBInfo's column i - 1 (number, name, address,
    // folder, file, alias, data source, connection string, user, password,
    // driver).
    QComboBox* ComboBox(int i) const;
    TKVButton* OKBtn() const;
    TKVButton* CancelBtn() const;
    TKVButton* HelpBtn() const;

    // Combo 1 gets the field names; every other combo a copy of its list,
    // each headed by an empty item.
    void FillFieldCombos(const QStringList& fieldNames);
    // Shows the values; read-only disables every control but the buttons.
    void SetParams(const TPathParams& params, bool readOnly);
    // The description, the eleven column names and the engine.
    void GetParams(TPathParams& params) const;

    // Closes with OK when the answers are complete and the description may
    // be used; otherwise says why and stays.
    void OkBtnClick();

private:
    std::unique_ptr<Ui::TPathParamFrm> ui;
    std::array<QComboBox*, TDBInfo::FieldNameCount> combos_{};
    const TDBInfoList* history_;
    bool readOnly_ = false;
};

// Shows the dialog for `params`; true for OK (not read-only), and then
// `params` holds the answers.
bool ShowPathParamsDialog(TPathParams& params, bool readOnly, const TDBInfoList* history);

// Makes ShowPathParamsDialog, checked against the workspace's history, the
// workspace's OnPathParams.
void InstallPathParamsDialog(TPathWorkspace& workspace);
