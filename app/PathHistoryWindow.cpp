// The path history window; see PathHistoryWindow.h.
#include "PathHistoryWindow.h"

#include "KVButton.h"
#include "PromptForm.h"
#include "PathEntryEditor.h"
#include "kvHelpUtils.h"
#include "kvMainGrid.h"
#include "PathModel.h"
#include "ui_PathHistoryWindow.h"

#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScreen>

#include <algorithm>

namespace {

// The grid columns in the order FillGrid fills them. SetupHistory reads this array and kWidths for
// c = 0..9, so both must keep ten entries in step.
const char* const kTitles[] = {"#", "Description", "File name", "Table name", "Connection method",
                               "Connection string", "Driver", "User name", "Password(s)",
                               "Connection method (all)"};
// Starting widths in pixels, matched by index to kTitles.
const int kWidths[] = {26, 80, 180, 50, 80, 200, 60, 60, 60, 140};

// Resolves system colours to RGB first, then averages each channel with integer division; for
// example, red channels 255 and 100 give 177.
TColor MixColors(TColor a, TColor b)
{
    a = ColorToRGB(a);
    b = ColorToRGB(b);
    return RGBColor((GetRValue(a) + GetRValue(b)) / 2, (GetGValue(a) + GetGValue(b)) / 2,
                    (GetBValue(a) + GetBValue(b)) / 2);
}

}  // namespace

// Any value other than ADO, ODBC or KV, unknown values included, shows as "BDE". EditBtnClick
// reads this text back to set its radio buttons.
QString BaseTypeText(int baseType)
{
    switch (baseType) {
    case dbtADO: return QStringLiteral("ADO");
    case dbtODBC: return QStringLiteral("ODBC");
    case dbtKV: return QStringLiteral("KV");
    default: return QStringLiteral("BDE");
    }
}

TGridFrm::TGridFrm(TDBInfoList& history, QWidget* parent)
    : TKVDialog(parent), ui(std::make_unique<Ui::TGridFrm>()), history_(history)
{
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setSizeGripEnabled(true);
    // Each button's caption is copied from its "Caption" property before Loaded is called.
    for (TkvSoftButton* b : {ui->CloseBtn, ui->DeleteBtn, ui->HelpBtn, ui->CopyBtn, ui->EditBtn}) {
        b->SetCaption(b->property("Caption").toString());
        b->Loaded();
        // A longer caption widens its button instead of being cut.
        QString caption = b->Caption();
        caption.remove(QLatin1Char('&'));
        // Adds 16 pixels of padding: a caption 60 pixels wide makes the button at least 76 wide.
        b->setMinimumWidth(std::max(b->minimumWidth(), b->fontMetrics().horizontalAdvance(caption) + 16));
    }
    // Edits and deletions change the history in place, so the window has no result to report, and
    // Close simply cancels.
    ui->CloseBtn->OnClick = [this](QObject*) { done(mrCancel); };
    ui->DeleteBtn->OnClick = [this](QObject*) { DeleteBtnClick(); };
    ui->EditBtn->OnClick = [this](QObject*) { EditBtnClick(); };
    ui->CopyBtn->OnClick = [this](QObject*) { CopyBtnClick(); };
    ui->HelpBtn->OnClick = [this](QObject*) { HelpBtnClick(); };

    TkvMainGrid* g = ui->Grid;
    g->SetReadOnly(true);
    // Columns can be resized, but cells cannot be edited.
    g->SetOptions((g->Options() + goColSizing) - goEditing);
    g->SetTitleButtons(true);
    g->SetSortMarkerStyle(sstRed);
    g->SetAutoSort(false);
    g->SetCellHints(true);
    g->SetShowHint(true);
    g->SetDefaultRowHeight(18);
    g->SetFixedCols(0);
    g->OnGetCellParams = [this](TkvCustomGrid* s, int c, int r, TCellParams& p) { GridGetCellParams(s, c, r, p); };
    g->OnGetColFormat = [this](TkvCustomGrid* s, int c, TSortStyle& st, QString& pre, QString& suf) {
        GridGetColFormat(s, c, st, pre, suf);
    };
    // Deferred through the event queue, so the button state is worked out after the select handler
    // has returned and the grid's current row has moved.
    g->OnSelectCell = [this](TkvCustomGrid*, int, int, bool&) {
        QMetaObject::invokeMethod(this, [this] { GridSelectionChanged(); }, Qt::QueuedConnection);
    };
    // A handled key is set to 0 so the grid does not act on it as well.
    g->OnKeyDown = [this](QObject*, int& key, Qt::KeyboardModifiers) {
        // While a cell editor is active, Delete and Esc are left to the editor.
        if (key == Qt::Key_Delete && !ui->Grid->EditorMode()) {
            key = 0;
            // Delete acts only when the button is shown and enabled, which is never the case for
            // the open path's entry.
            if (!ui->DeleteBtn->isHidden() && ui->DeleteBtn->isEnabled()) DeleteBtnClick();
        } else if (key == Qt::Key_F2) {
            key = 0;
            if (ui->EditBtn->isEnabled()) EditBtnClick();
        } else if (key == Qt::Key_F1) {
            key = 0;
            HelpBtnClick();
        } else if (key == Qt::Key_Escape && !ui->Grid->EditorMode()) {
            // Esc closes the window, as Close does.
            key = 0;
            // Deferred so the dialog finishes only after the grid's key handler has returned.
            QMetaObject::invokeMethod(this, [this] { done(mrCancel); }, Qt::QueuedConnection);
        }
    };
    // Double clicks on the grid's cells reach eventFilter through this filter.
    g->viewport()->installEventFilter(this);
}

TGridFrm::~TGridFrm() = default;

TkvMainGrid* TGridFrm::Grid() const { return ui->Grid; }
QFrame* TGridFrm::Panel1() const { return ui->Panel1; }
TkvSoftButton* TGridFrm::CloseBtn() const { return ui->CloseBtn; }
TkvSoftButton* TGridFrm::DeleteBtn() const { return ui->DeleteBtn; }
TkvSoftButton* TGridFrm::HelpBtn() const { return ui->HelpBtn; }
TkvSoftButton* TGridFrm::CopyBtn() const { return ui->CopyBtn; }
TkvSoftButton* TGridFrm::EditBtn() const { return ui->EditBtn; }

bool TGridFrm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->Grid->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        auto* m = static_cast<QMouseEvent*>(event);
        int col = -1, row = -1;
        ui->Grid->MouseToCell(int(m->position().x()), int(m->position().y()), col, row);
        // Only left double clicks outside column 0 and the title row open the editor; any other
        // double click falls through to the default handling.
        if (m->button() == Qt::LeftButton && col >= 1 && row >= 1) {
            // The row is set and the buttons refreshed right away, because EditBtnClick reads
            // Grid->Row() and the Edit button has to be enabled for the clicked row.
            ui->Grid->SetRow(row);
            GridSelectionChanged();
            if (ui->EditBtn->isEnabled()) EditBtnClick();
            // The event is consumed so the grid does not handle the double click too.
            return true;
        }
    }
    return TKVDialog::eventFilter(watched, event);
}

void TGridFrm::SetupHistory()
{
    setWindowTitle(QStringLiteral("Path history"));
    ui->DeleteBtn->setVisible(true);
    ui->HelpBtn->setVisible(true);
    TkvMainGrid* g = ui->Grid;
    g->SetColCount(10);
    // Two rows, the title row plus one data row, so the grid has a body even when the history is
    // empty.
    g->SetRowCount(2);
    g->SetFixedRows(1);
    for (int c = 0; c < 10; ++c) {
        g->SetCells(c, 0, QString::fromLatin1(kTitles[c]));
        g->SetColWidths(c, kWidths[c]);
    }
    FillGrid();
}

// A driver stored on the entry wins. Otherwise a driver is shown only while the BDE is in use and
// the entry is BDE or ADO, and it is then taken from AliasDriver for the entry's name.
QString TGridFrm::DriverText(int index) const
{
    const TDBInfo* info = history_.Items(index);
    if (!info->Drv().isEmpty()) return info->Drv();
    if (!BDEInUse || (info->BaseType() != dbtBDE && info->BaseType() != dbtADO)) return QString();
    const QString aliasDriver = AliasDriver ? AliasDriver(info->Name()) : QString();
    if (!aliasDriver.isEmpty()) {
        // An alias whose driver is STANDARD shows no driver for an ADO entry.
        if (aliasDriver.compare(QLatin1String("STANDARD"), Qt::CaseInsensitive) == 0 && info->BaseType() == dbtADO)
            return QString();
        return aliasDriver;
    }
    // With no alias driver, a BDE entry whose name is an existing folder shows as STANDARD.
    if (info->BaseType() == dbtBDE && !info->Name().isEmpty() && QFileInfo(info->Name()).isDir())
        return QStringLiteral("STANDARD");
    return QString();
}

void TGridFrm::FillGrid()
{
    TkvMainGrid* g = ui->Grid;
    const int n = history_.Count();
    // One row per entry plus the title row, and at least two rows: 0 entries give one blank data
    // row, and 3 entries give rows 1 to 3.
    g->SetRowCount(std::max(1, n) + 1);
    // Clears any leftover text from a previous fill, such as the blank row that remains after the
    // last entry is deleted.
    g->ClearCells(0, 1, g->ColCount() - 1, g->RowCount() - 1);
    for (int i = 0; i < n; ++i) {
        const TDBInfo* info = history_.Items(i);
        const int r = i + 1;
        // This order must match kTitles. Column 0 holds the entry's 1-based number, which
        // EntryOfRow parses back.
        const QString cells[] = {QString::number(i + 1), info->Description(), info->Name(), info->TableName(),
                                 BaseTypeText(info->BaseType()), info->ConString(), DriverText(i),
                                 info->UserID(), info->Password(), BaseTypeText(info->AllDBBaseType())};
        for (int c = 0; c < 10 && c < g->ColCount(); ++c) g->SetCells(c, r, cells[c]);
    }
    GridSelectionChanged();
}

// The index comes from the number in column 0, not from the row's position. A cell "3" gives entry
// 2; an empty, non-numeric or out-of-range cell gives -1.
int TGridFrm::EntryOfRow(int row) const
{
    if (row < 1 || row >= ui->Grid->RowCount()) return -1;
    bool ok = false;
    const int n = ui->Grid->Cells(0, row).toInt(&ok);
    return ok && n >= 1 && n <= history_.Count() ? n - 1 : -1;
}

void TGridFrm::GridSelectionChanged()
{
    const int entry = EntryOfRow(ui->Grid->Row());
    // The open path's entry (ItemIndex) is excluded, and the blank row of an empty history gives
    // -1, so both buttons are disabled there.
    const bool can = history_.Count() > 0 && entry >= 0 && entry != history_.ItemIndex();
    ui->DeleteBtn->setEnabled(can);
    ui->EditBtn->setEnabled(can);
}

void TGridFrm::DeleteBtnClick()
{
    const int row = ui->Grid->Row();
    const int entry = EntryOfRow(row);
    if (entry < 0 || entry == history_.ItemIndex()) return;
    // ShowPrompt returns 0 only for Yes; No, or closing the box, leaves the history unchanged.
    if (ShowPrompt(pbQuestionYesNo, QStringLiteral("Delete %1?").arg(history_.Items(entry)->Description())) != 0) return;
    const int open = history_.ItemIndex();
    history_.Delete(entry);
    // Entries after the deleted one move up by one, so the open index is adjusted: with entry 4
    // open, deleting entry 1 leaves it at 3.
    if (open > entry) history_.SetItemIndex(open - 1);
    else history_.SetItemIndex(open);
    FillGrid();
    // Keeps the same row number, clamped to the last row when the bottom entry was removed.
    ui->Grid->SetRow(std::min(row, ui->Grid->RowCount() - 1));
    GridSelectionChanged();
}

void TGridFrm::EditBtnClick()
{
    const int row = ui->Grid->Row();
    const int entry = EntryOfRow(row);
    if (entry < 0 || entry == history_.ItemIndex()) return;
    TkvMainGrid* g = ui->Grid;
    TEditPathFrm dialog(this);
    dialog.DescEdit()->setText(g->Cells(1, row));
    dialog.FileEdit()->setText(g->Cells(2, row));
    dialog.TableEdit()->setText(g->Cells(3, row));
    // The fields are filled from the grid's text. Any engine text other than "BDE", including ODBC
    // or KV, preselects ADO.
    const bool bde = g->Cells(4, row) == QLatin1String("BDE");
    dialog.BDEBtn()->setChecked(bde);
    dialog.ADOBtn()->setChecked(!bde);
    dialog.ConStrEdit()->setText(g->Cells(5, row));
    dialog.UserEdit()->setText(g->Cells(7, row));
    dialog.PasswordEdit()->setText(g->Cells(8, row));
    const bool allBDE = g->Cells(9, row) == QLatin1String("BDE");
    dialog.AllBDEBtn()->setChecked(allBDE);
    dialog.AllADOBtn()->setChecked(!allBDE);
    // Long names and connection strings are shown from their beginning.
    for (QLineEdit* e : {dialog.FileEdit(), dialog.TableEdit(), dialog.ConStrEdit(), dialog.UserEdit()})
        e->setCursorPosition(0);
    // The entry changes only when the editor closes with OK.
    if (dialog.ShowModal() != mrOk) return;
    TDBInfo* info = history_.Items(entry);
    info->SetDescription(dialog.DescEdit()->text());
    info->SetName(dialog.FileEdit()->text());
    info->SetTableName(dialog.TableEdit()->text());
    // Under the entry's previous engine, so an ADO entry's user and password
    // go into its connection string.
    info->SetConString(dialog.ConStrEdit()->text());
    info->SetUserID(dialog.UserEdit()->text());
    info->SetPassword(dialog.PasswordEdit()->text());
    // Only BDE or ADO can be written back, whichever radio button is checked.
    info->SetBaseType(dialog.BDEBtn()->isChecked() ? dbtBDE : dbtADO);
    info->SetAllDBBaseType(dialog.AllBDEBtn()->isChecked() ? dbtBDE : dbtADO);
    FillGrid();
    // FillGrid resets the buttons for the current row; the edited row is then selected again.
    g->SetRow(row);
}

void TGridFrm::CopyBtnClick()
{
    TkvMainGrid* g = ui->Grid;
    // Copies every cell, the title row included.
    g->CopyToClipboard(0, 0, g->ColCount() - 1, g->RowCount() - 1);
}

void TGridFrm::HelpBtnClick() { ShowHelpTopic(QStringLiteral("path")); }

void TGridFrm::GridGetCellParams(TkvCustomGrid*, int ACol, int ARow, TCellParams& params)
{
    TkvMainGrid* g = ui->Grid;
    if (!params.Font) return;
    QFont& f = params.Font->Font;
    // The title row is drawn bold and blue.
    if (ARow < g->FixedRows()) {
        f.setBold(true);
        params.Font->Color = clBlue;
        return;
    }
    const bool firstTitled = !g->Cells(0, 0).isEmpty();
    // Column 0 is bold when it has a title, as "#" does here; column 1 is bold only when column 0
    // has no title and column 1 has one.
    f.setBold((ACol == 0 && firstTitled) || (ACol == 1 && !g->Cells(1, 0).isEmpty() && !firstTitled));
    // Even data rows that are not selected are shaded. With a colour depth of 9 bits or more the
    // shade is a blend of a fixed colour and the grid colour; otherwise it is the system info
    // background.
    if (g->ColCount() >= 3 && ARow % 2 == 0 && !params.State.Contains(gdSelected))
        params.Background = GetScreenColorDepth() >= 9 ? MixColors(TColor(0xFFFFBB), g->Color()) : clInfoBk;
    bool ok = false;
    const int n = g->Cells(0, ARow).toInt(&ok);
    // The open entry is drawn in red: with ItemIndex 2, the row numbered 3.
    if (ok && n == history_.ItemIndex() + 1) params.Font->Color = clRed;
}

void TGridFrm::GridGetColFormat(TkvCustomGrid*, int ACol, TSortStyle& style, QString&, QString&)
{
    // Only the column titled "#" gets sort style 1; the other columns keep the style the grid
    // passes in.
    if (ui->Grid->Cells(ACol, 0) == QLatin1String("#")) style = 1;
}

void ShowPathHistory(TDBInfoList& history, QWidget* form, bool bdeInUse,
                     std::function<QString(const QString&)> aliasDriver)
{
    TGridFrm dialog(history, form);
    dialog.BDEInUse = bdeInUse;
    dialog.AliasDriver = std::move(aliasDriver);
    // Falls back to the primary screen, and then to a 1024 by 768 area when no screen is known.
    const QScreen* screen = form && form->screen() ? form->screen() : QGuiApplication::primaryScreen();
    const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const int baseW = form ? form->width() : dialog.width();
    const int baseH = form ? form->height() : dialog.height();
    // Larger than the window it belongs to, but never past the screen (a
    // maximised window is as large as the screen already); the frame the
    // window manager adds is left room.
    const int frame = 40;
    // For example, a form of 800 by 600 on a 1920 by 1040 area gives min(1000, 1904) = 1000 by
    // min(700, 1000) = 700, never below the dialog's minimum size.
    dialog.resize(std::max(dialog.minimumWidth(), std::min(baseW + 200, avail.width() - 16)),
                  std::max(dialog.minimumHeight(), std::min(baseH + 100, avail.height() - frame)));
    // Centres the dialog in the available area, counting the frame into its height so the title
    // bar fits as well.
    dialog.move(avail.center() - QPoint(dialog.width() / 2, (dialog.height() + frame) / 2));
    dialog.SetupHistory();
    dialog.ShowModal();
}
