// The path history window: every entry of the path history in a string grid,
// with commands to delete, edit (in TEditPathFrm) and copy entries. The entry
// of the path database now open is drawn in red and can be neither deleted
// nor edited.
#pragma once

#include "ReplaceButtons.h"
#include "kvgrids.h"

#include <QString>

#include <functional>
#include <memory>

class QFrame;
class TDBInfoList;
class TkvMainGrid;
class TkvSoftButton;
class TCellParams;
namespace Ui {
class TGridFrm;
}

class TGridFrm : public TKVDialog {
    Q_OBJECT
public:
    explicit TGridFrm(TDBInfoList& history, QWidget* parent = nullptr);
    ~TGridFrm() override;

    TkvMainGrid* Grid() const;
    QFrame* Panel1() const;
    TkvSoftButton* CloseBtn() const;
    TkvSoftButton* DeleteBtn() const;
    TkvSoftButton* HelpBtn() const;
    TkvSoftButton* CopyBtn() const;
    TkvSoftButton* EditBtn() const;

    // Titles, widths and the history's rows ("Path history" set-up).
    void SetupHistory();
    // The history into the grid, oldest entry first.
    void FillGrid();

    // The commands.
    void DeleteBtnClick();
    void EditBtnClick();
    void CopyBtnClick();
    void HelpBtnClick();
    // The current row's entry: enables "Delete entry" and "Edit entry".
    void GridSelectionChanged();
    // The history index the grid row shows (-1 for none).
    int EntryOfRow(int row) const;

    // The BDE is in use (the driver column names BDE drivers), and the driver
    // of a BDE alias ("" when there is no such alias).
    bool BDEInUse = false;
    std::function<QString(const QString& alias)> AliasDriver;

    // The cell look and the "#" column's number sorting.
    void GridGetCellParams(TkvCustomGrid* sender, int ACol, int ARow, TCellParams& params);
    void GridGetColFormat(TkvCustomGrid* sender, int ACol, TSortStyle& style, QString& prefix, QString& suffix);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString DriverText(int index) const;

    std::unique_ptr<Ui::TGridFrm> ui;
    TDBInfoList& history_;
};

// The engine as the window shows it: "ADO", "ODBC", "KV", else "BDE".
QString BaseTypeText(int baseType);

// "Path history": the history window sized from `form` (the main window,
// may be null), shown modally and freed.
void ShowPathHistory(TDBInfoList& history, QWidget* form, bool bdeInUse = false,
                     std::function<QString(const QString&)> aliasDriver = {});
