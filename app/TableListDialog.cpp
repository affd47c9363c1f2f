// The table list; see TableListDialog.h.
#include "TableListDialog.h"

#include "KVButton.h"
#include "PathDatabase.h"
#include "Prompter.h"
#include "ui_TableListDialog.h"

#include <QListWidget>

TListFrm::TListFrm(QWidget* parent) : TKVDialog(parent), ui(std::make_unique<Ui::TListFrm>())
{
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    ReplaceButtons(this);
    FitToLayout();
    ui->OKBtn->setEnabled(false);
    connect(ui->ListBox1, &QListWidget::itemSelectionChanged, this, [this] { ListBox1Click(); });
    connect(ui->ListBox1, &QListWidget::itemClicked, this, [this] { ListBox1Click(); });
    connect(ui->ListBox1, &QListWidget::itemDoubleClicked, this, [this] { ListBox1DblClick(); });
}

TListFrm::~TListFrm() = default;

QLabel* TListFrm::Label1() const { return ui->Label1; }
QListWidget* TListFrm::ListBox1() const { return ui->ListBox1; }
TKVButton* TListFrm::OKBtn() const { return ui->OKBtn; }
TKVButton* TListFrm::CancelBtn() const { return ui->CancelBtn; }

QString TListFrm::SelectedTable() const
{
    const QListWidgetItem* item = ui->ListBox1->currentItem();
    return item && item->isSelected() ? item->text() : QString();
}

void TListFrm::ListBox1Click() { ui->OKBtn->setEnabled(!SelectedTable().isEmpty()); }

void TListFrm::ListBox1DblClick()
{
    if (!SelectedTable().isEmpty()) done(mrOk);
}

QString ShowTableListDialog(const QString& caption, const QStringList& tables)
{
    TListFrm dialog;
    if (!caption.isEmpty()) dialog.setWindowTitle(caption);
    dialog.ListBox1()->addItems(tables);
    if (dialog.ShowModal() != mrOk) return QString();
    return dialog.SelectedTable();
}

void InstallTableListDialog(TPathWorkspace& workspace)
{
    workspace.OnSelectPathTable = [](const QString& caption, const QStringList& tables) {
        return ShowTableListDialog(caption, tables);
    };
}
