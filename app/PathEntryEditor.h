// The path entry editor: description, file, table, connection string, user
// and password of one path history entry, and the engines of the path
// database and of the databases it lists. The history window opens it.
#pragma once

#include "ReplaceButtons.h"

#include <memory>

class QLineEdit;
class QRadioButton;
class TKVButton;
namespace Ui {
class TEditPathFrm;
}

class TEditPathFrm : public TKVDialog {
    Q_OBJECT
public:
    explicit TEditPathFrm(QWidget* parent = nullptr);
    ~TEditPathFrm() override;

    QLineEdit* DescEdit() const;
    QLineEdit* FileEdit() const;
    QLineEdit* TableEdit() const;
    QLineEdit* ConStrEdit() const;
    QLineEdit* UserEdit() const;
    QLineEdit* PasswordEdit() const;
    QRadioButton* ADOBtn() const;     // path database through ADO
    QRadioButton* BDEBtn() const;
    QRadioButton* AllADOBtn() const;  // the listed databases through ADO
    QRadioButton* AllBDEBtn() const;
    TKVButton* OKBtn() const;
    TKVButton* CancelBtn() const;
    TKVButton* HelpBtn() const;

    // Closes with OK when the entry is complete; otherwise says what is
    // missing and stays.
    void OkBtnClick();
    // The connection string is editable only for a path opened through ADO.
    void UpdateConStrEdit();

private:
    std::unique_ptr<Ui::TEditPathFrm> ui;
};
