// The table list: asks which table of a path database holds the paths when
// the database has more than one. Installs itself as the path workspace's
// table choice.
#pragma once

#include "ReplaceButtons.h"

#include <QString>
#include <QStringList>

#include <memory>

class QLabel;
class QListWidget;
class TKVButton;
class TPathWorkspace;
namespace Ui {
class TListFrm;
}

class TListFrm : public TKVDialog {
    Q_OBJECT
public:
    explicit TListFrm(QWidget* parent = nullptr);
    ~TListFrm() override;

    QLabel* Label1() const;
    QListWidget* ListBox1() const;
    TKVButton* OKBtn() const;
    TKVButton* CancelBtn() const;

    // The selected table ("" when none).
    QString SelectedTable() const;

private:
    // A click enables OK when an item is selected; a double click on an
    // item closes with OK.
    void ListBox1Click();
    void ListBox1DblClick();

    std::unique_ptr<Ui::TListFrm> ui;
};

// Shows the list under `caption`; the chosen table, "" for Cancel.
QString ShowTableListDialog(const QString& caption, const QStringList& tables);

// Makes ShowTableListDialog the workspace's OnSelectPathTable.
void InstallTableListDialog(TPathWorkspace& workspace);
