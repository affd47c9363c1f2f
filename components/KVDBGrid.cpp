// The data-aware layer on the grid core (columns, indicator, selected rows,
// the link's window as rows) and the state and input handling of TKVDBGrid:
// frozen columns, zoom, panning, title buttons, multi-row selection, boolean
// toggling, clipboard keys, hints and the remembered position.
#include "KVDBGrid.h"

#include "KVTblUtils.h"
#include "WaitCursor.h"
#include "kvhint.h"

#include <QApplication>
#include <QHash>
#include <QMimeData>
#include <QClipboard>
#include <QCursor>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolTip>
#include <QScopedValueRollback>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>

// ---------------------------------------------------------------------------
// The grid's data link

class TDBGridDataLink : public TDataLink {
public:
    // Holds a plain pointer back to the grid and forwards each link notification to it; every
    // override checks the pointer first, so a notification after the destructor has cleared it
    // does nothing.
    explicit TDBGridDataLink(TDBGrid* grid) : grid_(grid) {}
    ~TDBGridDataLink() override { grid_ = nullptr; }

protected:
    // The grid ignores the flag it is passed and rebuilds its columns and layout from the link's
    // current state.
    void ActiveChanged() override
    {
        if (grid_) grid_->LinkActiveChanged(Active());
    }
    void DataSetChanged() override
    {
        if (grid_) grid_->DataChanged();
    }
    // The distance is not used: the grid repaints, puts its current row on the link's active
    // record and refreshes the scroll range.
    void DataSetScrolled(int distance) override
    {
        if (grid_) grid_->Scrolled(distance);
    }
    // A change in the data set's field layout rebuilds every column from the fields or the column
    // definitions.
    void LayoutChanged() override
    {
        if (grid_) grid_->FieldsChanged();
    }
    void EditingChanged() override
    {
        if (grid_) grid_->EditingChanged();
    }
    // Only the current row and the in-place editor are repainted; the field argument is not used.
    void RecordChanged(TField* field) override
    {
        if (grid_) grid_->RecordChanged(field);
    }
    // Called before the record is written, so that text still in a visible editor reaches the
    // field first.
    void UpdateData() override
    {
        if (grid_) grid_->UpdateData();
    }

private:
    // Not owned; the grid owns the link, not the other way round.
    TDBGrid* grid_;
};

// ---------------------------------------------------------------------------
// TColumn, TBookmarkList

void TColumn::SetVisible(bool v)
{
    // An unchanged value returns early, so the grid is not laid out again for nothing.
    if (visible_ == v) return;
    visible_ = v;
    if (grid_) grid_->LayoutChanged();
}

// The width is always stored. It goes on to the grid column only while the grid is not copying
// widths itself (syncingWidths_); otherwise ColWidthsChanged would copy it straight back. A hidden
// column has no grid column (GridColOf gives -1), so only the stored width changes.
void TColumn::SetWidth(int v)
{
    width_ = v;
    if (grid_ && !grid_->syncingWidths_) {
        const int gc = grid_->GridColOf(this);
        if (gc >= 0) grid_->SetColWidths(gc, v);
    }
}

// Answers whether the current record's bookmark is in the list; with no active link, no data set
// or an empty set the answer is false.
bool TBookmarkList::CurrentRowSelected() const
{
    TDataSet* ds = grid_->DataLink().DataSet();
    if (!grid_->LinkActive() || !ds || ds->IsEmpty()) return false;
    return items_.contains(ds->Bookmark());
}

// Adds or removes the current record's bookmark. A bookmark is never added twice, and the row is
// repainted only when the list really changed.
void TBookmarkList::SetCurrentRowSelected(bool value)
{
    TDataSet* ds = grid_->DataLink().DataSet();
    if (!grid_->LinkActive() || !ds || ds->IsEmpty()) return;
    const TBookmark bm = ds->Bookmark();
    const qsizetype at = items_.indexOf(bm);
    if (value && at < 0)
        items_.append(bm);
    else if (!value && at >= 0)
        items_.removeAt(at);
    else
        return;
    // The grid's current row shows the current record, so only that row needs repainting.
    grid_->InvalidateRow(grid_->Row());
}

// An empty list returns before the repaint, so clearing twice costs nothing.
void TBookmarkList::Clear()
{
    if (items_.isEmpty()) return;
    items_.clear();
    grid_->InvalidateGrid();
}

// Drops every bookmark the data set no longer accepts as valid; a missing or closed set empties
// the list outright without a repaint.
void TBookmarkList::Refresh()
{
    TDataSet* ds = grid_->DataLink().DataSet();
    if (!ds || !ds->Active()) {
        items_.clear();
        return;
    }
    items_.removeIf([ds](const TBookmark& bm) { return !ds->BookmarkValid(bm); });
}

// ---------------------------------------------------------------------------
// TDBGrid

namespace {
// Width in pixels of grid column 0 when the indicator is shown.
constexpr int IndicatorWidth = 11;

// Maps the data-grid option flags to core options. Fixed lines, focus-selected drawing and thumb
// tracking are always on. Column resizing also turns on column moving, and row select wins over
// editing: with dgRowSelect set, goEditing is never included.
TkvGridOptions CoreOptionsOf(unsigned dg)
{
    TkvGridOptions o{goFixedVertLine, goFixedHorzLine, goDrawFocusSelected, goThumbTracking};
    if (dg & TExportGrid::dgColLines) o.Include(goVertLine);
    if (dg & TExportGrid::dgRowLines) o.Include(goHorzLine);
    if (dg & TExportGrid::dgColumnResize) {
        o.Include(goColSizing);
        o.Include(goColMoving);
    }
    if (dg & TExportGrid::dgTabs) o.Include(goTabs);
    if (dg & TExportGrid::dgRowSelect) o.Include(goRowSelect);
    else if (dg & TExportGrid::dgEditing) o.Include(goEditing);
    if (dg & TExportGrid::dgAlwaysShowEditor) o.Include(goAlwaysShowEditor);
    return o;
}
}  // namespace

// The link exists before anything can notify it. The title font starts as a copy of the grid font,
// only the horizontal scroll bar shows until a set is linked, and LayoutChanged leaves at least
// one column and one data row.
TDBGrid::TDBGrid(QWidget* parent)
    : TkvCustomGrid(parent),
      link_(std::make_unique<TDBGridDataLink>(this)),
      dgOptions_(TExportGrid::dgEditing | TExportGrid::dgTitles | TExportGrid::dgIndicator |
                 TExportGrid::dgColumnResize | TExportGrid::dgColLines | TExportGrid::dgRowLines |
                 TExportGrid::dgTabs | TExportGrid::dgConfirmDelete | TExportGrid::dgCancelOnExit),
      selected_(this)
{
    titleFont_ = font_;
    TkvCustomGrid::SetOptions(CoreOptionsOf(dgOptions_));
    SetScrollBars(ssHorizontal);
    LayoutChanged();
}

// Detaching the source first stops notifications from reaching a grid that is being destroyed.
TDBGrid::~TDBGrid()
{
    link_->SetDataSource(nullptr);
}

TDataSource* TDBGrid::DataSource() const { return link_->DataSource(); }

// Attaching forwards to the link; the explicit call below covers the case where the link stays
// inactive and would otherwise send no notification.
void TDBGrid::SetDataSource(TDataSource* source)
{
    link_->SetDataSource(source);
    // A source whose set is already open makes the link active on attach;
    // a closed one leaves an empty grid.
    if (!link_->Active()) LinkActiveChanged(false);
}

TDataLink& TDBGrid::DataLink() { return *link_; }
const TDataLink& TDBGrid::DataLink() const { return *link_; }
bool TDBGrid::LinkActive() const { return link_->Active(); }

// Equal options return at once. Turning multi-select off clears the selected rows. A layout pass
// runs only when titles, indicator or row lines change, because those alter the fixed rows, fixed
// columns or row heights.
void TDBGrid::SetOptions(unsigned value)
{
    if (value == dgOptions_) return;
    const unsigned old = dgOptions_;
    dgOptions_ = value;
    TkvCustomGrid::SetOptions(CoreOptionsOf(value));
    if (!(value & TExportGrid::dgMultiSelect)) selected_.Clear();
    // The XOR keeps only the bits that differ between the old and new options.
    if ((old ^ value) & (TExportGrid::dgTitles | TExportGrid::dgIndicator | TExportGrid::dgRowLines))
        LayoutChanged();
    InvalidateGrid();
}

// An index out of range gives null rather than failing, so callers test the result.
TColumn* TDBGrid::Columns(int index) const
{
    if (index < 0 || index >= int(columns_.size())) return nullptr;
    return columns_[size_t(index)].get();
}

// Maps a grid column to a column through the visible list. Example: with the indicator (offset 1),
// grid column 3 is visibleCols_[2]; the indicator column and anything past the last visible column
// give null.
TColumn* TDBGrid::ColumnAt(int gridCol) const
{
    const int i = gridCol - IndicatorOffset();
    if (i < 0 || i >= int(visibleCols_.size())) return nullptr;
    return Columns(visibleCols_[size_t(i)]);
}

// The reverse of ColumnAt; a hidden column, or one that is not in this grid, gives -1.
int TDBGrid::GridColOf(const TColumn* column) const
{
    for (size_t i = 0; i < visibleCols_.size(); ++i)
        if (Columns(visibleCols_[i]) == column) return IndicatorOffset() + int(i);
    return -1;
}

// The position among visible columns, not the index in columns_; with hidden columns the two
// differ.
int TDBGrid::SelectedIndex() const { return Col() - IndicatorOffset(); }

// Values that would land in a fixed column or past the last column are ignored.
void TDBGrid::SetSelectedIndex(int value)
{
    const int c = value + IndicatorOffset();
    if (c >= FixedCols() && c < ColCount()) SetCol(c);
}

TField* TDBGrid::SelectedField() const
{
    TColumn* c = ColumnAt(Col());
    return c ? c->Field() : nullptr;
}

// Turns a grid row into an index in the link's window of records. Example: one title row, grid row
// 1 is record 0. Title rows, rows past the window and an inactive link give -1.
int TDBGrid::RecordOfRow(int gridRow) const
{
    const int rec = gridRow - TitleRows();
    if (!link_->Active() || rec < 0 || rec >= link_->RecordCount()) return -1;
    return rec;
}

// Measured on a 1 x 1 image canvas: DisplayWidth digits of "0" plus 4 pixels, and with titles at
// least the title's width plus 4. No field counts as 10 characters. Example: DisplayWidth 8 and a
// 7-pixel "0" give 60.
int TDBGrid::DefaultColumnWidth(TField* field, const QString& title)
{
    QImage img = MakeCanvasImage(1, 1);
    TCanvas c(&img);
    c.Font = font_;
    int w = (field ? field->DisplayWidth() : 10) * c.TextWidth(QStringLiteral("0")) + 4;
    if (dgOptions_ & TExportGrid::dgTitles) {
        c.Font = titleFont_;
        w = std::max(w, c.TextWidth(title) + 4);
    }
    return w;
}

// New definitions rebuild the columns from them at once, then lay the grid out again.
void TDBGrid::SetColumnDefs(const QList<TColumnDef>& defs)
{
    columnDefs_ = defs;
    RebuildColumns();
    LayoutChanged();
}

// The field a definition names; null with an inactive link, no data set or an empty name,
// otherwise whatever FindField returns.
TField* TDBGrid::DefField(const TColumnDef& def) const
{
    TDataSet* ds = link_->DataSet();
    return (link_->Active() && ds && !def.FieldName.isEmpty()) ? ds->FindField(def.FieldName) : nullptr;
}

// Tells whether the columns still refer to the data set's current field objects. With definitions,
// counts must match and each column must hold its definition's field, in order. Without, counts
// must match and each field must appear in some column, in any order. With no data set it holds
// only when there are no columns.
bool TDBGrid::ColumnsFollowFields() const
{
    TDataSet* ds = link_->DataSet();
    if (!ds) return columns_.empty();
    if (!columnDefs_.isEmpty()) {
        bool same = int(columns_.size()) == int(columnDefs_.size());
        for (size_t i = 0; same && i < columns_.size(); ++i) same = columns_[i]->field_ == DefField(columnDefs_[int(i)]);
        return same;
    }
    // The columns may stand in another order than the fields: a person
    // moved them.
    if (int(columns_.size()) != ds->FieldCount()) return false;
    for (int i = 0; i < ds->FieldCount(); ++i) {
        TField* f = ds->Fields().Fields(i);
        if (std::none_of(columns_.begin(), columns_.end(), [f](const auto& c) { return c->field_ == f; }))
            return false;
    }
    return true;
}

// Drops every column and the selected rows; with an inactive link or no data set the grid is left
// with no columns.
void TDBGrid::RebuildColumns()
{
    columns_.clear();
    selected_.Clear();
    TDataSet* ds = link_->DataSet();
    if (!link_->Active() || !ds) return;
    // Each new column takes visibility and alignment from its field (visible and left-aligned
    // without one), the grid's colours and fonts, and a given width if positive, otherwise the
    // measured default.
    auto add = [&](TField* f, const QString& name, int width) {
        auto c = std::make_unique<TColumn>();
        c->grid_ = this;
        c->field_ = f;
        c->fieldName_ = name;
        // The index is the column's position at creation; ColumnMoved and DataChanged renumber it
        // after reordering.
        c->index_ = int(columns_.size());
        c->visible_ = f ? f->Visible() : true;
        c->alignment_ = f ? f->Alignment() : taLeftJustify;
        c->color_ = Color();
        c->Font = font_;
        c->TitleFont = titleFont_;
        c->TitleColor = TkvCustomGrid::FixedColor();
        c->TitleCaption = f ? f->DisplayLabel() : name;
        c->width_ = width > 0 ? width : DefaultColumnWidth(f, c->TitleCaption);
        columns_.push_back(std::move(c));
    };
    // Every definition yields a column, even one whose field is not found; such a column has a
    // null field and its name as caption.
    if (!columnDefs_.isEmpty()) {
        for (const TColumnDef& def : columnDefs_) add(DefField(def), def.FieldName, def.Width);
        return;
    }
    for (int i = 0; i < ds->FieldCount(); ++i) {
        TField* f = ds->Fields().Fields(i);
        add(f, f->FieldName(), 0);
    }
}

// layoutLock_ blocks re-entry, since setting counts and widths calls back into the grid.
// updatingActive_ makes SelectCell accept the row and column moves this causes without moving the
// data set.
void TDBGrid::LayoutChanged()
{
    if (layoutLock_) return;
    ++layoutLock_;
    ++updatingActive_;
    try {
        visibleCols_.clear();
        for (size_t i = 0; i < columns_.size(); ++i)
            if (columns_[i]->Visible()) visibleCols_.push_back(int(i));
        const int ind = IndicatorOffset();
        // Keeps at least one non-fixed column even when no column is visible.
        const int cols = ind + std::max(1, int(visibleCols_.size()));
        // The fixed count must stay below the column count, so it drops to 0 before the count
        // shrinks and is set back to the indicator offset afterwards.
        if (FixedCols() >= cols) SetFixedCols(0);
        SetColCount(cols);
        SetFixedCols(ind);
        // While set, ColWidthsChanged and TColumn::SetWidth stop copying widths between grid and
        // columns, because the grid is being filled from the columns.
        syncingWidths_ = true;
        if (ind) SetColWidths(0, IndicatorWidth);
        for (size_t i = 0; i < visibleCols_.size(); ++i)
            SetColWidths(ind + int(i), columns_[size_t(visibleCols_[i])]->Width());
        // With no visible column, the placeholder column gets the core's default width.
        if (visibleCols_.empty()) SetColWidths(ind, DefaultColWidth());
        syncingWidths_ = false;
        // Rows: titles plus the link's window (at least one row).
        const int titles = TitleRows();
        // The row count must exceed the title rows before they can be fixed.
        if (RowCount() <= titles) SetRowCount(titles + 1);
        SetFixedRows(titles);
        int records = link_->Active() ? link_->RecordCount() : 0;
        // An inactive link or an empty window still leaves one data row. Example: one title row
        // and 14 records give 15 rows.
        SetRowCount(titles + std::max(1, records));
    } catch (...) {
        syncingWidths_ = false;
        --updatingActive_;
        --layoutLock_;
        throw;
    }
    --updatingActive_;
    --layoutLock_;
    // Runs after the locks are released, because UpdateActive does nothing while layoutLock_ is
    // held.
    UpdateActive();
    InvalidateGrid();
}

// Puts the grid's current row on the link's active record. Example: active record 3 with one title
// row is row 4. A target past the last row is skipped; an inactive link, a lock or an empty set
// does nothing.
void TDBGrid::UpdateActive()
{
    if (!link_->Active() || layoutLock_) return;
    TDataSet* ds = link_->DataSet();
    if (!ds || ds->IsEmpty()) return;
    const int target = link_->ActiveRecord() + TitleRows();
    if (target < RowCount() && target != Row()) {
        // The counter makes SelectCell take this row change without moving the data set back.
        ++updatingActive_;
        try {
            SetRow(target);
        } catch (...) {
            --updatingActive_;
            throw;
        }
        --updatingActive_;
    }
    // The editor is refreshed even when the row stays, since the record under it may have changed.
    InvalidateEditor();
}

// The flag is ignored; columns and layout are rebuilt from the link's state either way.
void TDBGrid::LinkActiveChanged(bool)
{
    RebuildColumns();
    LayoutChanged();
}

// Runs on any data set change. Columns are rebuilt only when they no longer follow the fields;
// selected bookmarks are always checked and the layout always redone.
void TDBGrid::DataChanged()
{
    // Fields may have been rebuilt by a reopen without a close in between
    // (a sort does it). The same fields keep the places and widths a person
    // gave their columns.
    if (!ColumnsFollowFields()) {
        // Names and widths in the current column order, taken before the rebuild replaces the
        // column objects.
        std::vector<std::pair<QString, int>> before;
        for (const auto& c : columns_) before.emplace_back(c->fieldName_, c->width_);
        RebuildColumns();
        // The old order and widths come back only if the rebuild gives as many columns as before.
        // Names match without regard to case, and each matched column is moved out, leaving null
        // behind, so two columns of the same name match distinct new ones.
        if (before.size() == columns_.size()) {
            std::vector<std::unique_ptr<TColumn>> ordered;
            for (const auto& entry : before) {
                const QString& name = entry.first;
                const int width = entry.second;
                auto it = std::find_if(columns_.begin(), columns_.end(), [&name](const auto& c) {
                    return c && c->fieldName_.compare(name, Qt::CaseInsensitive) == 0;
                });
                // A name with no column left stops the walk; the partial order is then thrown
                // away.
                if (it == columns_.end()) break;
                (*it)->width_ = width;
                ordered.push_back(std::move(*it));
            }
            if (ordered.size() == before.size()) {
                columns_ = std::move(ordered);
                for (size_t i = 0; i < columns_.size(); ++i) columns_[i]->index_ = int(i);
            } else {
                // Some columns were moved out and left nulls, so a second rebuild gives a complete
                // set in the default order.
                RebuildColumns();
            }
        }
    }
    // Removes selected bookmarks the data set no longer accepts.
    selected_.Refresh();
    LayoutChanged();
}

// The distance is not used; the scroll range follows the new first record.
void TDBGrid::Scrolled(int)
{
    InvalidateGrid();
    UpdateActive();
    UpdateScrollRange();
}

void TDBGrid::FieldsChanged()
{
    RebuildColumns();
    LayoutChanged();
}

// Repaints the current row so the indicator shows the new editing state.
void TDBGrid::EditingChanged() { InvalidateRow(Row()); }

void TDBGrid::RecordChanged(TField*)
{
    InvalidateRow(Row());
    InvalidateEditor();
}

// While updatingActive_ is held, or the link is inactive, any cell is accepted. Moving to another
// data row moves the data set by the gap in records, and the link's notifications then set the
// grid row. Example: active record 2 and a click on row 5 with one title row give want 4 and
// MoveBy(2). Title rows, the same row and an empty set are accepted without moving data.
bool TDBGrid::SelectCell(int ACol, int ARow)
{
    if (updatingActive_ || !link_->Active()) return true;
    if (ARow >= TitleRows() && ARow != Row()) {
        TDataSet* ds = link_->DataSet();
        if (!ds || ds->IsEmpty()) return true;
        const int want = ARow - TitleRows();
        link_->MoveBy(want - link_->ActiveRecord());
        // The link has moved the current row itself; a window that shifted
        // under the move leaves the row where the link put it.
        return link_->ActiveRecord() == want && Row() == ARow;
    }
    (void)ACol;
    return true;
}

// With an active link, Up and Down (without Ctrl) and PageUp and PageDown move the data set rather
// than the grid row. Each such move clears the multi-selection unless Shift is held, closes the
// editor and calls CheckBrowseMode before MoveBy.
void TDBGrid::KeyDown(int& key, Qt::KeyboardModifiers shift)
{
    TDataSet* ds = link_->DataSet();
    if (link_->Active() && ds && key != 0) {
        const bool ctrl = shift & Qt::ControlModifier;
        // A page is the link's buffer count, and never less than one record.
        const int page = std::max(1, link_->BufferCount());
        auto move = [&](int by) {
            if (!(shift & Qt::ShiftModifier) && (dgOptions_ & TExportGrid::dgMultiSelect)) selected_.Clear();
            HideEditor();
            ds->CheckBrowseMode();
            ds->MoveBy(by);
            key = 0;
        };
        switch (key) {
        case Qt::Key_Up:
            if (!ctrl) move(-1);
            break;
        case Qt::Key_Down:
            if (!ctrl) move(1);
            break;
        case Qt::Key_PageUp: move(-page); break;
        case Qt::Key_PageDown: move(page); break;
        // Home and End go to the first or last record only with Ctrl or row select; otherwise they
        // reach the core for moves within the row.
        case Qt::Key_Home:
            if (ctrl || (dgOptions_ & TExportGrid::dgRowSelect)) {
                ds->First();
                key = 0;
            }
            break;
        case Qt::Key_End:
            if (ctrl || (dgOptions_ & TExportGrid::dgRowSelect)) {
                ds->Last();
                key = 0;
            }
            break;
        // Escape acts only while the editor is open or the record is being edited or inserted;
        // otherwise it reaches the core.
        case Qt::Key_Escape:
            if (EditorMode() || ds->State() == dsEdit || ds->State() == dsInsert) {
                // The typed text is dropped: the editor takes the field's
                // own text back before it closes, so nothing is written.
                if (InplaceEditor() && InplaceEditor()->isVisible()) InplaceEditor()->UpdateContents();
                HideEditor();
                if (ds->State() == dsEdit || ds->State() == dsInsert) ds->Cancel();
                key = 0;
            }
            break;
        default: break;
        }
        // A key this method used returns without reaching the core.
        if (key == 0) {
            if (OnKeyDown) {
                // The key was used here; the owner's handler still hears of it.
            }
            return;
        }
    }
    // Keys not used above, and every key with no active link, go to the core.
    TkvCustomGrid::KeyDown(key, shift);
}

// With multi-select and an active link, a left single click on a data cell handles selection. Ctrl
// lets the core move first and then flips the selection of the record the click landed on; a plain
// click clears the selection, and Shift keeps it.
void TDBGrid::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y, bool isDouble)
{
    if ((dgOptions_ & TExportGrid::dgMultiSelect) && link_->Active() && button == Qt::LeftButton && !isDouble) {
        int c, r;
        MouseToCell(X, Y, c, r);
        if (r >= TitleRows() && c >= IndicatorOffset()) {
            if (shift & Qt::ControlModifier) {
                TkvCustomGrid::MouseDown(button, shift, X, Y, isDouble);
                // The flip happens only if the core's move really reached the clicked record.
                if (RecordOfRow(r) == link_->ActiveRecord())
                    selected_.SetCurrentRowSelected(!selected_.CurrentRowSelected());
                return;
            }
            if (!(shift & Qt::ShiftModifier)) selected_.Clear();
        }
    }
    TkvCustomGrid::MouseDown(button, shift, X, Y, isDouble);
}

// The editor starts with the field's display text; a cell without a field gives empty text.
QString TDBGrid::GetEditText(int ACol, int)
{
    TColumn* c = ColumnAt(ACol);
    return (c && c->Field()) ? c->Field()->DisplayText() : QString();
}

// Unchanged text returns early so the record does not enter its editing state for nothing. A
// record in browse state is put into edit before the write.
void TDBGrid::SetEditText(int ACol, int, const QString& value)
{
    TColumn* c = ColumnAt(ACol);
    TDataSet* ds = link_->DataSet();
    if (!c || !c->Field() || !ds || !link_->Active()) return;
    if (c->Field()->DisplayText() == value) return;
    if (ds->State() == dsBrowse) ds->Edit();
    c->Field()->SetAsString(value);
}

// The typed text stays in the editor; the record enters its editing state
// so that leaving it (another row, Enter, the data set's post) takes the
// text into the field whole.
void TDBGrid::EditTextEdited()
{
    TDataSet* ds = link_->DataSet();
    if (!ds || !link_->Active()) return;
    if (ds->State() == dsBrowse && ds->CanModify()) ds->Edit();
}

// A title dragged to another place: the column itself moves there (the
// core has moved the widths), so the data, the title and the width stay
// together, and the export follows the new order.
void TDBGrid::ColumnMoved(int fromIndex, int toIndex)
{
    // Grid indices become visible positions, then indices in columns_, so the move also works when
    // hidden columns lie between.
    const int ind = IndicatorOffset();
    const int vf = fromIndex - ind, vt = toIndex - ind;
    if (vf >= 0 && vt >= 0 && vf < int(visibleCols_.size()) && vt < int(visibleCols_.size()) && vf != vt) {
        const size_t from = size_t(visibleCols_[size_t(vf)]);
        const size_t to = size_t(visibleCols_[size_t(vt)]);
        // Each rotate moves one element and shifts those between by one. Example: columns A B C D,
        // from 1 to 3, give A C D B.
        auto move = [from, to](auto first) {
            if (from < to)
                std::rotate(first + long(from), first + long(from) + 1, first + long(to) + 1);
            else
                std::rotate(first + long(to), first + long(from), first + long(from) + 1);
        };
        move(columns_.begin());
        // Columns given by definitions are rebuilt from them whenever the
        // data set's fields are (a sort reopens it): the definitions take
        // the new place too, or the column would jump back.
        if (size_t(columnDefs_.size()) == columns_.size()) move(columnDefs_.begin());
        // Positions and the visible list are rebuilt from the new order before the core's own
        // handling.
        for (size_t i = 0; i < columns_.size(); ++i) columns_[i]->index_ = int(i);
        visibleCols_.clear();
        for (size_t i = 0; i < columns_.size(); ++i)
            if (columns_[i]->Visible()) visibleCols_.push_back(int(i));
    }
    TkvCustomGrid::ColumnMoved(fromIndex, toIndex);
    InvalidateGrid();
}

// The vertical scroll bar stands for the whole data set: its page is the
// rows shown, its value the first record shown.
bool TDBGrid::DataScrollRange(int& minimum, int& maximum, int& page, int& value)
{
    // The first record shown is RecNo - 1 - ActiveRecord, counted from 0. Example: 100 records, 20
    // shown, RecNo 31 and active record 5 give first 25, maximum 80, page 20 and value 25. With no
    // active link or data set the answer is false and nothing is set.
    TDataSet* ds = link_->DataSet();
    if (!link_->Active() || !ds) return false;
    const int count = ds->RecordCount();
    const int shown = std::max(1, link_->RecordCount());
    const int first = std::max(0, ds->RecNo() - 1 - link_->ActiveRecord());
    minimum = 0;
    maximum = std::max(0, count - shown);
    page = shown;
    value = std::min(first, maximum);
    return true;
}

// Moves the current record by the same amount the top of the view is asked to move. Example: first
// 25 and value 30 give MoveBy(5). The editor closes and CheckBrowseMode runs before the move.
bool TDBGrid::DataScrollTo(int value)
{
    TDataSet* ds = link_->DataSet();
    if (!link_->Active() || !ds || ds->IsEmpty()) return false;
    const int first = std::max(0, ds->RecNo() - 1 - link_->ActiveRecord());
    if (value != first) {
        HideEditor();
        ds->CheckBrowseMode();
        ds->MoveBy(value - first);
    }
    UpdateScrollRange();
    return true;
}

// The editor's text is written only while the editor is open and visible.
void TDBGrid::UpdateData()
{
    if (EditorMode() && InplaceEditor() && InplaceEditor()->isVisible()) UpdateText();
}

// Enter is detected before the core's handling, which closes the editor and would turn EditorMode
// off.
void TDBGrid::KeyPress(QChar& key)
{
    const bool enter = key == QChar(13) && EditorMode();
    TkvCustomGrid::KeyPress(key);
    // Enter closes the editor (the text is in the field now) and posts the record.
    TDataSet* ds = link_->DataSet();
    if (enter && ds && link_->Active() && (ds->State() == dsEdit || ds->State() == dsInsert)) ds->Post();
}

// The editor opens only with editing on, an active link, a column with a field, nothing read-only
// and a data set that can be modified. Blobs other than memo fields never get one. The core then
// has the final say.
bool TDBGrid::CanEditShow()
{
    if (!(dgOptions_ & TExportGrid::dgEditing) || !link_->Active()) return false;
    TColumn* c = ColumnAt(Col());
    TDataSet* ds = link_->DataSet();
    if (!c || !c->Field() || c->ReadOnly() || c->Field()->ReadOnly() || !ds || !ds->CanModify()) return false;
    if (c->Field()->IsBlob() && !dynamic_cast<TMemoField*>(c->Field())) return false;
    return TkvCustomGrid::CanEditShow();
}

// After the core's widths change, the widths of visible columns are copied back into the columns.
// The flag skips this while the grid sets widths itself, and also keeps TColumn::SetWidth from
// pushing the widths back.
void TDBGrid::ColWidthsChanged()
{
    TkvCustomGrid::ColWidthsChanged();
    if (syncingWidths_) return;
    syncingWidths_ = true;
    for (size_t i = 0; i < visibleCols_.size(); ++i)
        columns_[size_t(visibleCols_[i])]->width_ = ColWidths(IndicatorOffset() + int(i));
    syncingWidths_ = false;
}

// A new height changes how many records fit, so the layout is redone.
void TDBGrid::resizeEvent(QResizeEvent* e)
{
    TkvCustomGrid::resizeEvent(e);
    LayoutChanged();
}

// Cell drawing is left to the owner's handler; without one nothing extra is drawn.
void TDBGrid::DrawColumnCell(const TRect& rect, int dataCol, TColumn* column, TkvGridDrawState state)
{
    if (OnDrawColumnCell) OnDrawColumnCell(this, rect, dataCol, column, state);
}

// The cell is filled with the fixed colour; rows without a record stay blank. The current record
// shows an I-beam while being edited or inserted and a triangle otherwise; a selected record that
// is not current shows a small circle; a current and selected record shows an extra dot.
void TDBGrid::DrawIndicator(const TRect& rect, int gridRow)
{
    TCanvas& c = *Canvas();
    c.Brush.Color = TkvCustomGrid::FixedColor();
    c.Brush.Style = bsSolid;
    c.FillRect(rect);
    const int rec = RecordOfRow(gridRow);
    if (rec < 0) return;
    const int mid = (rect.Top + rect.Bottom) / 2;
    const int x = rect.Left + 2;
    const TDataSet* ds = link_->DataSet();
    const bool current = rec == link_->ActiveRecord();
    bool picked = false;
    if (dgOptions_ & TExportGrid::dgMultiSelect) {
        // The bookmark list only answers for the active record, so the active record is switched
        // to this row's record and then set back.
        const int old = link_->ActiveRecord();
        link_->SetActiveRecord(rec);
        picked = selected_.CurrentRowSelected();
        link_->SetActiveRecord(old);
    }
    c.Pen.Color = clBlack;
    c.Brush.Color = clBlack;
    if (current && ds && (ds->State() == dsEdit || ds->State() == dsInsert)) {
        // An I-beam for a record being edited.
        c.Painter().fillRect(QRect(x + 3, mid - 4, 1, 9), Qt::black);
        c.Painter().fillRect(QRect(x + 1, mid - 4, 5, 1), Qt::black);
        c.Painter().fillRect(QRect(x + 1, mid + 4, 5, 1), Qt::black);
    } else if (current) {
        c.Polygon({QPoint(x + 1, mid - 4), QPoint(x + 5, mid), QPoint(x + 1, mid + 4)});
    } else if (picked) {
        c.Ellipse(Rect(x + 1, mid - 2, x + 5, mid + 2));
    }
    if (current && picked) c.Painter().fillRect(QRect(x + 6, mid - 1, 2, 2), Qt::black);
}

// ---------------------------------------------------------------------------
// TKVDBGrid: creation and properties

TKVDBGrid::TKVDBGrid(QWidget* parent) : TDBGrid(parent)
{
    // Round-rect title edges and shadows where allowed. The sort helper gets callbacks to read and
    // set the selected column index. Each pan tick passes the cursor position in viewport
    // coordinates. Mouse tracking delivers moves without a pressed button.
    TkvCustomGrid::SetEdgeForm(efRoundRect);
    shadowed_ = ShadowedAllowed();
    sortMarkerStyle_ = ThemesActive() ? smsRed : smsClassic;
    sort_.GetSelectedIndex = [this] { return SelectedIndex(); };
    sort_.SetSelectedIndex = [this](int v) { SetSelectedIndex(v); };
    panTimer_.setInterval(PanInterval);
    connect(&panTimer_, &QTimer::timeout, this, [this] { PanTick(viewport()->mapFromGlobal(QCursor::pos())); });
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    // The line height must exist before LayoutChanged, because RecalcRows builds row heights from
    // it.
    RecalcLineHeight();
    LayoutChanged();
}

TKVDBGrid::~TKVDBGrid()
{
    // The pan timer stops before the source is detached, so no tick runs while the grid is torn
    // down.
    panTimer_.stop();
    link_->SetDataSource(nullptr);
}

// Negative values become 0. Fewer than two grid columns leave nothing to freeze. The value is
// capped at ColCount - 2; example: six grid columns with the indicator allow 4, so five columns
// are fixed and one scrolls. The equality check runs before the cap.
void TKVDBGrid::SetFixedColumns(int value)
{
    if (value == fixedColumns_) return;
    if (value < 0) value = 0;
    if (ColCount() <= 1) return;
    value = std::min(value, ColCount() - 2);
    fixedColumns_ = value;
    // Freezing closes the editor, and a current column left inside the fixed part moves to the
    // first scrolling column.
    if (value >= 1 && EditorMode()) HideEditor();
    SetFixedCols(IndicatorOffset() + value);
    if (Col() < FixedCols()) SetCol(FixedCols());
}

void TKVDBGrid::SetShowLogo(bool value)
{
    showLogo_ = value;
    // Only an inactive grid is repainted for this setting.
    if (!LinkActive()) InvalidateGrid();
}

void TKVDBGrid::SetEdgeForm(TkvBtnForm value)
{
    TkvCustomGrid::SetEdgeForm(value);
    // Row 0 is the title row, the only row these title settings touch.
    InvalidateRow(0);
}

void TKVDBGrid::SetShadowed(bool value)
{
    // True is refused where shadows are not allowed; false is always taken.
    if (value && !ShadowedAllowed()) return;
    shadowed_ = value;
    InvalidateRow(0);
}

void TKVDBGrid::SetFlat(bool value) { TkvCustomGrid::SetFlat(value); }

void TKVDBGrid::SetDrawBool(bool value)
{
    drawBool_ = value;
    // Cell drawing changes only with data, so an inactive grid is not repainted.
    if (LinkActive()) InvalidateGrid();
}

void TKVDBGrid::SetDrawGraphic(bool value)
{
    drawGraphic_ = value;
    if (LinkActive()) InvalidateGrid();
}

void TKVDBGrid::SetAutoDetectBlobs(bool value)
{
    autoDetectBlobs_ = value;
    if (LinkActive()) InvalidateGrid();
}

void TKVDBGrid::SetSortMarkerStyle(TSortMarkerStyle value)
{
    sortMarkerStyle_ = value;
    InvalidateRow(0);
}

void TKVDBGrid::SetTitleButtons(bool value)
{
    titleButtons_ = value;
    InvalidateRow(0);
}

// ---------------------------------------------------------------------------
// Layout, zoom

void TKVDBGrid::RecalcLineHeight()
{
    // One line is the height of "Wg" on the grid font plus 3 pixels, plus the grid line when row
    // lines are on; rows and zoom are built from it.
    QImage img = MakeCanvasImage(1, 1);
    TCanvas c(&img);
    c.Font = font_;
    lineHeight_ = c.TextHeight(QStringLiteral("Wg")) + 3;
    if (dgOptions_ & dgRowLines) lineHeight_ += GridLineWidth();
}

// The selected column index is kept across the base layout, which may reset the current column,
// and set back if it is still in range.
void TKVDBGrid::LayoutChanged()
{
    if (layoutLock_) return;
    const int selIndex = SelectedIndex();
    TDBGrid::LayoutChanged();
    RecalcLineHeight();
    RecalcRows();
    if (selIndex + IndicatorOffset() >= FixedCols() && selIndex + IndicatorOffset() < ColCount()) {
        // The counter lets SetSelectedIndex move the column without SelectCell moving the data
        // set.
        ++updatingActive_;
        SetSelectedIndex(selIndex);
        --updatingActive_;
    }
    // Frozen columns are applied again only when more columns are visible than are frozen.
    if (fixedColumns_ > 0 && LinkActive() && int(visibleCols_.size()) > fixedColumns_) {
        SetFixedCols(IndicatorOffset() + std::min(fixedColumns_, ColCount() - 2));
        if (Col() < FixedCols()) {
            ++updatingActive_;
            SetCol(FixedCols());
            --updatingActive_;
        }
    }
}

// Rows are (zoomLines_ + 1) lines high and the title is one line. The link's buffer is as many
// records as fit: example, client height 300, title 19, rows 19 and a 1-pixel line give (300 - 19)
// / 20 = 14 records. Locks and counters work as in the base layout.
void TKVDBGrid::RecalcRows()
{
    ++layoutLock_;
    ++updatingActive_;
    try {
        SetDefaultRowHeight((zoomLines_ + 1) * lineHeight_);
        const int titles = TitleRows();
        int titleHeight = 0;
        if (RowCount() <= titles) SetRowCount(titles + 1);
        if (titles) {
            SetRowHeights(0, lineHeight_);
            titleHeight = lineHeight_;
        }
        SetFixedRows(titles);
        TDataSet* ds = link_->DataSet();
        if (LinkActive() && ds && !ds->IsEmpty()) {
            const int lw = (dgOptions_ & dgRowLines) ? GridLineWidth() : 0;
            link_->SetBufferCount(std::max(1, (ClientHeight() - titleHeight) / (DefaultRowHeight() + lw)));
            SetRowCount(link_->RecordCount() + titles);
            // With row select the view returns to the first data row, so it never stays scrolled
            // past the link's window.
            if (dgOptions_ & dgRowSelect) SetTopRow(FixedRows());
        } else {
            SetRowCount(titles + 1);
        }
    } catch (...) {
        --updatingActive_;
        --layoutLock_;
        throw;
    }
    --updatingActive_;
    --layoutLock_;
    // Once the locks are released, a grid row that no longer matches the active record is synced,
    // closing the editor first unless it is always shown.
    if (LinkActive() && link_->ActiveRecord() + TitleRows() != Row()) {
        if (!(dgOptions_ & dgAlwaysShowEditor)) HideEditor();
        UpdateActive();
    }
    InvalidateGrid();
}

void TKVDBGrid::ZoomIn()
{
    if (lineHeight_ * 8 > DefaultRowHeight()) {
        ++zoomLines_;
        RecalcRows();
    }
}

void TKVDBGrid::ZoomOut()
{
    // Stops at one line per row, where zoomLines_ is back to 0.
    if (DefaultRowHeight() > lineHeight_) {
        --zoomLines_;
        RecalcRows();
    }
}

// The vertical bar shows only with an active link. On opening, fixedColumns_ is set to -1 first so
// SetFixedColumns' equality check does not skip freezing the new columns; the sort fields are then
// cleared.
void TKVDBGrid::LinkActiveChanged(bool value)
{
    TDBGrid::LinkActiveChanged(value);
    SetScrollBars(value ? ssBoth : ssHorizontal);
    if (value) {
        if (fixedColumns_ >= 1) {
            const int v = fixedColumns_;
            fixedColumns_ = -1;
            SetFixedColumns(v);
        }
        sort_.ClearSortFields();
    }
}

// The base may refuse the cell. A click into a frozen column moves to the first scrolling column
// and refuses the click. When the column changes, the title cells of the old and new column are
// repainted.
bool TKVDBGrid::SelectCell(int ACol, int ARow)
{
    const int oldCol = Col();
    if (!TDBGrid::SelectCell(ACol, ARow)) return false;
    if (ACol < FixedCols()) {
        if (FixedCols() < ColCount()) {
            ++updatingActive_;
            SetCol(FixedCols());
            --updatingActive_;
        }
        return false;
    }
    if (ACol != oldCol && TitleRows()) {
        InvalidateCell(oldCol, 0);
        InvalidateCell(ACol, 0);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Export interface and cell parameters

TDataSet* TKVDBGrid::DataSet() const { return link_->DataSet(); }

// Copies a column's state into an export record, converting colours and fonts. The index counts
// every column, hidden ones included; out of range gives a default record.
TExportColumn TKVDBGrid::Column(int index) const
{
    TExportColumn e;
    TColumn* c = Columns(index);
    if (!c) return e;
    e.Index = index;
    e.Field = c->Field();
    e.FieldName = c->FieldName();
    e.Visible = c->Visible();
    e.Width = c->Width();
    e.Alignment = c->Alignment();
    e.Color = ToCellColor(ToQColor(c->Color()));
    e.Font = ToCellFont(c->Font.Font);
    e.FontColor = ToCellColor(ToQColor(c->Font.Color));
    e.TitleCaption = c->TitleCaption;
    e.TitleAlignment = c->TitleAlignment;
    e.TitleColor = ToCellColor(ToQColor(c->TitleColor));
    e.TitleFont = ToCellFont(c->TitleFont.Font);
    e.TitleFontColor = ToCellColor(ToQColor(c->TitleFont.Color));
    return e;
}

// The first column whose field name matches without regard to case; -1 when none does.
int TKVDBGrid::FieldColumnIndex(const QString& fieldName) const
{
    for (int i = 0; i < TDBGrid::ColumnCount(); ++i)
        if (Columns(i)->FieldName().compare(fieldName, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

void TKVDBGrid::GetCellParams(TColumn* column, TDBGridCellParams& params)
{
    // A null column gets kind -1. Otherwise the kind depends on the field and the boolean and
    // graphic flags, and a zoom of one extra line or more is passed as a flag. The owner's handler
    // may change any parameter after.
    params.ImageKind = column ? CellImageKind(column->Field(), drawBool_, drawGraphic_, zoomLines_ >= 1) : -1;
    if (OnGetCellParams) OnGetCellParams(this, column, params);
}

void TKVDBGrid::GetCellParams(const TExportColumn& column, TDBGridCellParams& params)
{
    // The export record's index leads back to the column, so both paths share one handler.
    GetCellParams(Columns(column.Index), params);
}

TCellPicture TKVDBGrid::GetCellGraphic(const TDBGridCellParams& params, TField* field, bool& isGlyph)
{
    return CellGraphic(params, field, isGlyph);
}

TCellPicture TKVDBGrid::CellGraphic(const TDBGridCellParams& params, TField* field, bool& isGlyph)
{
    // A picture set by the handler wins. Kind -1 gives no picture. Kind -2 decodes a graphic field
    // and otherwise marks a glyph with no picture. The fixed kinds give their built-in glyph.
    isGlyph = false;
    if (params.Graphic && !params.Graphic->IsNull()) return *params.Graphic;
    switch (params.ImageKind) {
    case -1: return TCellPicture();
    case -2:
        if (dynamic_cast<TGraphicField*>(field)) return RequirePictureCodec().Decode(field->AsBytes(), nullptr);
        isGlyph = true;
        return TCellPicture();
    case cgMemo:
    case cgPicture:
    case cgOle:
    case cgTrue:
    case cgFalse:
    case cgRichText: isGlyph = true; return CellGlyph(params.ImageKind);
    // A blob shows its glyph unless auto-detection is on, graphics are drawn or the grid is
    // zoomed, and the field is a blob field. Only then are its bytes handed to BlobCellPicture
    // together with isGlyph.
    case cgBlob:
        if (!autoDetectBlobs_) {
            isGlyph = true;
            return CellGlyph(cgBlob);
        }
        isGlyph = true;
        if (!(drawGraphic_ || zoomLines_ >= 1) || !dynamic_cast<TBlobField*>(field)) return CellGlyph(cgBlob);
        return BlobCellPicture(field->AsBytes(), isGlyph);
    default: isGlyph = true; return TCellPicture();
    }
}

// ---------------------------------------------------------------------------
// Selection, position

void TKVDBGrid::SelectRows(int count, bool toEnd)
{
    // Marks the current record, then steps over count records in the sign's direction, marking
    // each; a move of 0 means the end was reached. Example: count -3 makes three steps of -1. A
    // count of 0 marks only the current record. With toEnd the walk goes to the first or last
    // record with controls disabled, so the grid is not redrawn on every step.
    TDataSet* ds = DataSet();
    if (!LinkActive() || !ds || ds->IsEmpty()) return;
    // Updates stay off for the whole walk and are restored on every path, including an exception.
    setUpdatesEnabled(false);
    try {
        if (!selected_.CurrentRowSelected()) selected_.SetCurrentRowSelected(true);
        const int step = count < 1 ? -1 : 1;
        if (!toEnd) {
            for (int i = 0; i < std::abs(count); ++i) {
                if (ds->MoveBy(step) == 0) break;
                if (!selected_.CurrentRowSelected()) selected_.SetCurrentRowSelected(true);
            }
        } else {
            ds->DisableControls();
            try {
                while (step < 0 ? !ds->Bof() : !ds->Eof()) {
                    if (ds->MoveBy(step) == 0) break;
                    if (!selected_.CurrentRowSelected()) selected_.SetCurrentRowSelected(true);
                }
            } catch (...) {
                ds->EnableControls();
                throw;
            }
            ds->EnableControls();
        }
    } catch (...) {
        setUpdatesEnabled(true);
        throw;
    }
    setUpdatesEnabled(true);
    InvalidateGrid();
}

void TKVDBGrid::ExtendSelectionTo(int gridRow)
{
    // Marks every record from the active one to the clicked one. Example: active record 2 and a
    // click on record 6 give SelectRows(4).
    const int rec = RecordOfRow(gridRow);
    if (rec < 0) return;
    SelectRows(rec - link_->ActiveRecord(), false);
}

void TKVDBGrid::SavePosition()
{
    // Stores the bookmark of the record in the middle of the window and the distance from it back
    // to the current record. Example: ten records shown and active record 7 give offset 7 - 5 + 1
    // = 3, so record 4 is saved with offset 3; nine shown give 7 - 4 + 0 = 3 as well.
    TDataSet* ds = DataSet();
    savedBookmark_.clear();
    savedOffset_ = 0;
    if (!LinkActive() || !ds || ds->IsEmpty()) return;
    const int n = link_->RecordCount();
    const int offset = link_->ActiveRecord() - n / 2 + (n + 1) % 2;
    // Near either end the move may fall short; what was moved is what
    // RestorePosition must move back.
    const int moved = ds->MoveBy(-offset);
    savedBookmark_ = ds->Bookmark();
    savedOffset_ = -moved;
    ds->MoveBy(savedOffset_);
}

void TKVDBGrid::RestorePosition()
{
    // Restores only if the bookmark is still valid; the saved bookmark is cleared either way.
    TDataSet* ds = DataSet();
    if (LinkActive() && ds && !ds->IsEmpty() && !savedBookmark_.isEmpty() && ds->BookmarkValid(savedBookmark_)) {
        ds->GotoBookmark(savedBookmark_);
        CentreActiveRecord();
        ds->MoveBy(savedOffset_);
    }
    savedBookmark_.clear();
}

// The saved record was the middle of the visible records; going to its
// bookmark only scrolls the window as far as needed, so the window is laid
// around it again before the saved offset moves back to the current record.
// Without this the record comes back but the rows shown do not: after a walk
// to the end the window stays at the last records.
void TKVDBGrid::CentreActiveRecord()
{
    // Example: ten records shown out of 100, current record 50 at the top of the window (first
    // 50). Then want = clamp(46, 0, 90) = 46, so MoveBy(-4) puts the window's top at 46, and
    // MoveBy(4) back leaves record 50 in row 4.
    TDataSet* ds = DataSet();
    const int n = link_->BufferCount();
    const int total = ds->RecordCount();
    // Nothing to do when every record fits in the window, or when the set has no record number for
    // the current record.
    if (n <= 0 || total <= n) return;  // every record is in the window
    const int cur = ds->RecNo() - 1;
    if (cur < 0) return;
    const int first = cur - link_->ActiveRecord();
    const int want = std::clamp(cur - (n - 1) / 2, 0, total - n);
    if (want == first) return;
    // Moving above the window puts its top at the record reached, moving
    // below it puts its bottom there.
    const int target = want < first ? want : want + n - 1;
    const int moved = ds->MoveBy(target - cur);
    ds->MoveBy(-moved);
}

// ---------------------------------------------------------------------------
// Title buttons

void TKVDBGrid::CheckTitleBtn(int ACol, bool& Enabled)
{
    // Enabled by default as the sort helper judges the field under auto-sort; the owner's handler
    // may change that and gets a null field for a column without one.
    Enabled = false;
    TColumn* c = ColumnAt(ACol);
    if (c) Enabled = TKVDBGridSort::TitleButtonEnabled(c->Field(), autoSort_);
    if (OnCheckButton) OnCheckButton(this, ACol, c ? c->Field() : nullptr, Enabled);
}

void TKVDBGrid::TitleBtnClick(int ACol, TField* Field)
{
    // An owner's handler replaces the built-in sort entirely.
    if (OnTitleBtnClick) {
        OnTitleBtnClick(this, ACol, Field);
        return;
    }
    if (!Field) return;
    // Shift adds the field to the sort instead of replacing it; the wait cursor lasts only while
    // the sort runs.
    const bool add = QApplication::keyboardModifiers() & Qt::ShiftModifier;
    TDataSet* ds = DataSet();
    if (!ds) return;
    {
        TWaitCursor wait;
        sort_.SortByField(ds, Field->FieldName(), add);
    }
    InvalidateGrid();
}

bool TKVDBGrid::TitleHit(int X, int Y) const
{
    // True only inside the client area and over a title cell of the tracked column; the pressed
    // look follows it.
    if (X < 0 || Y < 0 || X >= ClientWidth() || Y >= ClientHeight()) return false;
    int c, r;
    MouseToCell(X, Y, c, r);
    return r >= 0 && r < TitleRows() && c == trackCol_;
}

// ---------------------------------------------------------------------------
// Booleans

bool TKVDBGrid::CanToggle(bool needWidth) const
{
    // Toggling needs booleans drawn, an active modifiable set and a writable boolean field in the
    // current column. With needWidth the column must be wider than 13 pixels, the check box size.
    TDataSet* ds = DataSet();
    TColumn* c = ColumnAt(Col());
    if (!drawBool_ || !LinkActive() || !ds || !ds->CanModify() || !c || c->ReadOnly() || !c->Field() ||
        c->Field()->ReadOnly() || !dynamic_cast<TBooleanField*>(c->Field()))
        return false;
    return !needWidth || ColWidths(Col()) > 13;
}

TRect TKVDBGrid::CheckBoxRect(const TRect& cell)
{
    // A 13 x 13 box around the cell's centre. Example: a cell 0..40 wide and 0..20 high gives the
    // box from (14, 4) to (27, 17).
    const int left = (cell.Left + cell.Right) / 2 - 6;
    const int top = (cell.Top + cell.Bottom) / 2 - 6;
    return Rect(left, top, left + 13, top + 13);
}

void TKVDBGrid::ToggleBoolean()
{
    // Cycles null to true, true to false and false back to null, putting a browsing record into
    // edit first.
    if (!CanToggle(false)) return;
    TDataSet* ds = DataSet();
    TField* f = SelectedField();
    if (ds->State() == dsBrowse) ds->Edit();
    if (f->IsNull())
        f->SetAsBoolean(true);
    else if (f->AsBoolean())
        f->SetAsBoolean(false);
    else
        f->Clear();
    InvalidateCell(Col(), Row());
}

// ---------------------------------------------------------------------------
// Keyboard

void TKVDBGrid::KeyDown(int& key, Qt::KeyboardModifiers shift)
{
    // Space without Ctrl or Alt toggles a boolean cell outside the editor. Shift with PageUp,
    // PageDown, Home, End, Up or Down extends the multi-selection instead of moving plainly.
    TDataSet* ds = DataSet();
    const bool ctrl = shift & Qt::ControlModifier;
    if (key == Qt::Key_Space && !(shift & (Qt::ControlModifier | Qt::AltModifier)) && !EditorMode() &&
        CanToggle(false)) {
        ToggleBoolean();
        key = 0;
        return;
    }
    if ((shift & Qt::ShiftModifier) && !ctrl) {
        if ((dgOptions_ & dgMultiSelect) &&
            (key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_End || key == Qt::Key_Home)) {
            const int page = std::max(1, link_->BufferCount());
            if (key == Qt::Key_PageUp) SelectRows(-page, false);
            if (key == Qt::Key_PageDown) SelectRows(page, false);
            // Positive count with toEnd walks to the last record; Home walks to the first.
            if (key == Qt::Key_End) SelectRows(1, true);
            if (key == Qt::Key_Home) SelectRows(-1, true);
            key = 0;
            return;
        }
        if ((dgOptions_ & dgMultiSelect) && (key == Qt::Key_Up || key == Qt::Key_Down)) {
            SelectRows(key == Qt::Key_Up ? -1 : 1, false);
            key = 0;
            return;
        }
    }
    // Selecting all walks to the first record marking each, then to the last.
    if (ctrl && key == Qt::Key_A && (dgOptions_ & dgMultiSelect)) {
        SelectRows(-1, true);
        SelectRows(1, true);
    } else if (ctrl && (key == Qt::Key_C || key == Qt::Key_X || key == Qt::Key_V) && !EditorMode() && LinkActive()) {
        TColumn* c = ColumnAt(Col());
        TField* f = c ? c->Field() : nullptr;
        if (f && (!f->IsBlob() || dynamic_cast<TMemoField*>(f))) {
            if (key == Qt::Key_C) {
                QApplication::clipboard()->setText(f->AsString());
            } else if (ds && ds->CanModify() && !c->ReadOnly() && !f->ReadOnly()) {
                if (key == Qt::Key_X) {
                    if (ds->State() == dsBrowse) ds->Edit();
                    QApplication::clipboard()->setText(f->AsString());
                    f->Clear();
                } else if (QApplication::clipboard()->mimeData() &&
                           QApplication::clipboard()->mimeData()->hasText()) {
                    if (ds->State() == dsBrowse) ds->Edit();
                    f->SetAsString(QApplication::clipboard()->text());
                }
            }
            key = 0;
            return;
        }
    }
    TDBGrid::KeyDown(key, shift);
}

void TKVDBGrid::keyPressEvent(QKeyEvent* e)
{
    // Any key while panning ends the panning first.
    if (panning_ && LinkActive()) StopPanning();
    const Qt::KeyboardModifiers m = e->modifiers();
    if ((m & Qt::ControlModifier) && (m & Qt::KeypadModifier) &&
        (e->key() == Qt::Key_Plus || e->key() == Qt::Key_Minus)) {
        // Ctrl + numeric-pad plus or minus: the usual key handling, then the
        // zoom. The key's character is not passed on: it would open the
        // editor with a "+" or "-" typed into the cell, and the editor then
        // keeps the next zoom key from working.
        int key = e->key();
        // The keypad flag is left out of the modifiers passed on.
        KeyDown(key, m & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
        // Zoom applies only when the editor is not open.
        if (LinkActive() && !EditorMode()) {
            if (e->key() == Qt::Key_Plus) ZoomIn();
            else ZoomOut();
        }
        e->accept();
        return;
    }
    if (e->key() == Qt::Key_Space) {
        // While Space is down a boolean cell gets no editor (CanEditShow):
        // its character would otherwise open one after the toggle.
        QScopedValueRollback<bool> held(spaceHeld_, true);
        TDBGrid::keyPressEvent(e);
        return;
    }
    TDBGrid::keyPressEvent(e);
}

// ---------------------------------------------------------------------------
// Mouse

void TKVDBGrid::mousePressEvent(QMouseEvent* e)
{
    // Any press while panning only ends panning. A middle press starts panning when enabled,
    // linked and with data rows, and never reaches the base.
    const QPoint p = e->position().toPoint();  // viewport coordinates
    if (panning_) {
        StopPanning();
        e->accept();
        return;
    }
    if (e->button() == Qt::MiddleButton) {
        if (intelliPan_ != ipNone && RowCount() > FixedRows() && LinkActive()) StartPanning(p);
        e->accept();
        return;
    }
    TDBGrid::mousePressEvent(e);
}

void TKVDBGrid::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y, bool isDouble)
{
    // Double clicks and presses in a sizing zone go straight to the base, so resizing and moving
    // columns work unchanged.
    if (isDouble) {
        TDBGrid::MouseDown(button, shift, X, Y, isDouble);
        return;
    }
    int c, r;
    MouseToCell(X, Y, c, r);
    TGridDrawInfo info;
    CalcDrawInfo(info);
    TGridState st;
    int idx, pos, ofs;
    CalcSizingState(X, Y, st, idx, pos, ofs, info);
    if (st != gsNormal) {
        TDBGrid::MouseDown(button, shift, X, Y, isDouble);
        return;
    }
    if (c >= IndicatorOffset() && LinkActive()) {
        // A left press on an enabled title grabs the mouse and tracks the button instead of
        // passing the press on; a disabled title goes to the base.
        if (button == Qt::LeftButton && r >= 0 && r < TitleRows() && titleButtons_) {
            bool enabled = true;
            CheckTitleBtn(c, enabled);
            if (enabled) {
                // Focus is taken here because the press does not reach the base.
                if (focusPolicy() != Qt::NoFocus && isEnabled() && !hasFocus()) setFocus(Qt::MouseFocusReason);
                viewport()->grabMouse();
                tracking_ = true;
                trackCol_ = c;
                trackColumn_ = ColumnAt(c);
                trackPos_ = {X, Y};
                titleShownDown_ = TitleHit(X, Y);
                InvalidateCell(c, 0);
                return;
            }
            TDBGrid::MouseDown(button, shift, X, Y, isDouble);
            return;
        }
        // A press on the current boolean cell's check box only marks a pending click; MouseUp
        // toggles it if the release lands in the same box.
        if (button == Qt::LeftButton && r >= TitleRows() && r == Row() && c == Col() && CanToggle(true) &&
            RecordOfRow(r) >= 0) {
            const TRect box = CheckBoxRect(CellRect(c, r));
            if (X >= box.Left && X < box.Right && Y >= box.Top && Y < box.Bottom) boolClickPending_ = true;
        }
    }
    // Shift with a press on another data row extends the selection. The base is skipped, so its
    // handling does not run, but the owner's mouse-down handler still fires.
    if (LinkActive() && (dgOptions_ & dgMultiSelect) && (shift & Qt::ShiftModifier) && r >= TitleRows() &&
        r != Row() && RecordOfRow(r) >= 0) {
        ExtendSelectionTo(r);
        if (TkvCustomGrid::OnMouseDown) TkvCustomGrid::OnMouseDown(this, button, shift, X, Y);
        return;
    }
    TDBGrid::MouseDown(button, shift, X, Y, isDouble);
}

void TKVDBGrid::MouseMove(Qt::KeyboardModifiers shift, int X, int Y)
{
    // The pressed look follows whether the pointer is over the title. Moves within 3 pixels
    // sideways change nothing else.
    if (tracking_) {
        const bool down = TitleHit(X, Y);
        if (down != titleShownDown_) {
            titleShownDown_ = down;
            InvalidateCell(trackCol_, 0);
        }
        if (std::abs(X - trackPos_.x()) <= 3) {
            TDBGrid::MouseMove(shift, X, Y);
            return;
        }
        // A wider sideways drag, with resizing on and the grid idle, ends the button and replays
        // the press at its original point so the core starts a column drag.
        if ((dgOptions_ & dgColumnResize) && GridState() == gsNormal) {
            // A sideways drag: the title stops being a button and the core
            // drags the column instead.
            viewport()->releaseMouse();
            tracking_ = false;
            titleShownDown_ = false;
            InvalidateCell(trackCol_, 0);
            // The column moved is the one the button went down on, wherever
            // the first motion lands (a quick drag can skip a column).
            if (trackPos_.y() > 0) TDBGrid::MouseDown(Qt::LeftButton, shift, trackPos_.x(), trackPos_.y(), false);
        }
    }
    TDBGrid::MouseMove(shift, X, Y);
}

void TKVDBGrid::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y)
{
    // The base handles the release first. The current column's field is noted so every visible
    // column showing it can be repainted at the end.
    TDBGrid::MouseUp(button, shift, X, Y);
    TField* before = SelectedField();
    if (tracking_) {
        const bool over = TitleHit(X, Y);
        tracking_ = false;
        titleShownDown_ = false;
        viewport()->releaseMouse();
        InvalidateCell(trackCol_, 0);
        const int col = trackCol_;
        const int dataCol = col - IndicatorOffset();
        // The click fires only when released over the same title and the column there is still the
        // one pressed, so a layout change during the press cannot sort another column.
        if (over && dataCol >= 0 && dataCol < int(visibleCols_.size()) && ColumnAt(col) == trackColumn_)
            TitleBtnClick(col, trackColumn_ ? trackColumn_->Field() : nullptr);
    } else if (boolClickPending_ && button == Qt::LeftButton) {
        int c, r;
        MouseToCell(X, Y, c, r);
        if (c == Col() && r == Row()) {
            const TRect box = CheckBoxRect(CellRect(c, r));
            if (X >= box.Left && X < box.Right && Y >= box.Top && Y < box.Bottom) ToggleBoolean();
        }
    }
    // A pending check-box click lasts only until the next release.
    boolClickPending_ = false;
    if (before) {
        for (size_t i = 0; i < visibleCols_.size(); ++i)
            if (columns_[size_t(visibleCols_[i])]->Field() == before) InvalidateCol(IndicatorOffset() + int(i));
    }
}

// ---------------------------------------------------------------------------
// Wheel, zoom and panning

void TKVDBGrid::wheelEvent(QWheelEvent* e)
{
    if (panning_) StopPanning();
    // With Shift and zoom on, wheeling down (negative) zooms in and up zooms out; the wheel then
    // does nothing else.
    if ((e->modifiers() & Qt::ShiftModifier) && LinkActive() && intelliZoom_) {
        // Shift may turn the wheel horizontal; either axis zooms.
        const int d = e->angleDelta().y() != 0 ? e->angleDelta().y() : e->angleDelta().x();
        if (d < 0) ZoomIn();
        if (d > 0) ZoomOut();
        e->accept();
        return;
    }
    TDBGrid::wheelEvent(e);
}

bool TKVDBGrid::DoMouseWheelDown(Qt::KeyboardModifiers shift, const QPoint&)
{
    // Clears the selection. When not on the last row and the rows roughly fill the client, it
    // first jumps to the window's last row: example, row 3 of 15 gives MoveBy(11). Otherwise it
    // moves 1 record, or 10 with Ctrl alone. Always answers true, so the wheel is used up.
    TDataSet* ds = DataSet();
    if (!LinkActive() || !ds) return true;
    selected_.Clear();
    if (Row() != RowCount() - 1 && RowCount() >= ClientHeight() / (DefaultRowHeight() + 1) - 1)
        ds->MoveBy(RowCount() - Row() - 1);
    else
        ds->MoveBy(shift == Qt::ControlModifier ? 10 : 1);
    return true;
}

bool TKVDBGrid::DoMouseWheelUp(Qt::KeyboardModifiers shift, const QPoint&)
{
    // The upward twin: it first jumps to the first data row, then moves 1 or 10 records back.
    TDataSet* ds = DataSet();
    if (!LinkActive() || !ds) return true;
    selected_.Clear();
    if (Row() != TitleRows() && ClientHeight() / (DefaultRowHeight() + 1) - 1 <= RowCount())
        ds->MoveBy(TitleRows() - Row());
    else
        ds->MoveBy(shift == Qt::ControlModifier ? -10 : -1);
    return true;
}

// The origin is in viewport coordinates. The mouse is grabbed, so the next press anywhere comes
// back to mousePressEvent and stops panning.
void TKVDBGrid::StartPanning(const QPoint& origin)
{
    panning_ = true;
    panOrigin_ = origin;
    panCursor_ = 401;
    viewport()->setCursor(Qt::SizeAllCursor);
    panTimer_.start();
    viewport()->grabMouse();
    viewport()->update();
}

void TKVDBGrid::StopPanning()
{
    // Repaints the 32 x 32 area at the origin once panning ends.
    if (!panning_) return;
    viewport()->releaseMouse();
    panTimer_.stop();
    viewport()->unsetCursor();
    panning_ = false;
    viewport()->update(QRect(panOrigin_, QSize(32, 32)));
}

void TKVDBGrid::PanTick(const QPoint& p)
{
    TDataSet* ds = DataSet();
    // The pointer must leave a zone of 24 pixels sideways and 8 up or down before anything moves;
    // ipHorz and ipVert keep only one axis.
    if (!panning_ || intelliPan_ == ipNone || !LinkActive() || !ds) return;
    int dx = p.x() < panOrigin_.x() - 24 ? -1 : (p.x() > panOrigin_.x() + 24 ? 1 : 0);
    int dy = p.y() < panOrigin_.y() - 8 ? -1 : (p.y() > panOrigin_.y() + 8 ? 1 : 0);
    if (intelliPan_ == ipHorz) dy = 0;
    if (intelliPan_ == ipVert) dx = 0;
    // Indexed by [dy + 1][dx + 1]; the hash below turns the value into a cursor shape, and an
    // unknown value falls back to SizeAll.
    static const int cursors[3][3] = {{407, 405, 406}, {403, 401, 404}, {409, 402, 408}};
    panCursor_ = cursors[dy + 1][dx + 1];
    // Sideways steps one column per tick, staying within the scrolling columns.
    if ((dx < 0 && Col() > FixedCols()) || (dx > 0 && Col() < ColCount() - 1)) {
        viewport()->update(QRect(panOrigin_, QSize(32, 32)));
        SetCol(Col() + dx);
    }
    // Vertical speed grows with distance: example, 158 pixels below the origin gives 158 * 2 / 75
    // + 1 = 5 records per tick; upward uses 100 in place of 75.
    if ((dy < 0 && !ds->Bof()) || (dy > 0 && !ds->Eof())) {
        viewport()->update(QRect(panOrigin_, QSize(32, 32)));
        selected_.Clear();
        if (dy < 0)
            ds->MoveBy(((panOrigin_.y() - p.y()) * 2 / 100 + 1) * dy);
        else
            ds->MoveBy(((p.y() - panOrigin_.y()) * 2 / 75 + 1) * dy);
    }
    static const QHash<int, Qt::CursorShape> shapes = {
        {401, Qt::SizeAllCursor}, {402, Qt::SizeVerCursor}, {403, Qt::SizeHorCursor}, {404, Qt::SizeHorCursor},
        {405, Qt::SizeVerCursor}, {406, Qt::SizeBDiagCursor}, {407, Qt::SizeFDiagCursor},
        {408, Qt::SizeFDiagCursor}, {409, Qt::SizeBDiagCursor}};
    viewport()->setCursor(shapes.value(panCursor_, Qt::SizeAllCursor));
    viewport()->update(QRect(panOrigin_, QSize(32, 32)));
}

// ---------------------------------------------------------------------------
// Hints

QString TKVDBGrid::HintTextAt(int X, int Y)
{
    // No hint while panning, tracking a title, with hints off, inactive, in a sizing zone, over a
    // column without a field, or over the current cell unless it holds a memo.
    if (panning_ || !(columnHints_ || dataHints_) || tracking_ || !LinkActive()) return QString();
    TGridDrawInfo info;
    CalcDrawInfo(info);
    TGridState st;
    int idx, pos, ofs;
    CalcSizingState(X, Y, st, idx, pos, ofs, info);
    if (st != gsNormal) return QString();
    int c, r;
    MouseToCell(X, Y, c, r);
    TColumn* col = ColumnAt(c);
    if (!col || !col->Field() || r < 0) return QString();
    TField* f = col->Field();
    if (c == Col() && r == Row() && !dynamic_cast<TMemoField*>(f)) return QString();
    if (r < TitleRows()) {
        if (!columnHints_) return QString();
        // A title hint is the field name, " : " and the type name, with the size in brackets when
        // not zero.
        QString text = f->FieldName() + QStringLiteral(" : ") + FieldTypeName(f->DataType());
        if (f->Size() != 0) text += QStringLiteral("(%1)").arg(f->Size());
        return text;
    }
    const int rec = RecordOfRow(r);
    if (!dataHints_ || rec < 0) return QString();
    const TFieldType t = f->DataType();
    // Blob-like types get no hint, nor do strings and memos once the grid is zoomed.
    if (t == ftUnknown || t == ftBlob || t == ftGraphic || t == ftFmtMemo || t == ftParadoxOle || t == ftDBaseOle ||
        t == ftTypedBinary || ((t == ftString || t == ftMemo) && zoomLines_ >= 1))
        return QString();
    // The value is read by switching the active record to this row's record and back; any
    // exception gives an empty hint.
    const int old = link_->ActiveRecord();
    link_->SetActiveRecord(rec);
    QString text;
    try {
        text = f->DisplayText();
        if (dynamic_cast<TMemoField*>(f)) text = f->AsString();
    } catch (...) {
        text.clear();
    }
    link_->SetActiveRecord(old);
    while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
    if (text.isEmpty()) return text;
    // Non-memo text is measured with the column's style on the grid font and shown only if it is
    // wider than the column, taller than a row or holds a line break.
    if (!dynamic_cast<TMemoField*>(f)) {
        QImage img = MakeCanvasImage(1, 1);
        TCanvas cv(&img);
        cv.Font = font_;
        cv.Font.Font.setBold(col->Font.Font.bold());
        cv.Font.Font.setItalic(col->Font.Font.italic());
        cv.Font.Font.setUnderline(col->Font.Font.underline());
        cv.Font.Font.setStrikeOut(col->Font.Font.strikeOut());
        TRect rr = Rect(0, 0, ColWidths(c), 0);
        cv.DrawText(text, rr, DT_CALCRECT | DT_LEFT | DT_NOPREFIX);
        if (rr.Width() <= ColWidths(c) && rr.Height() <= DefaultRowHeight() && !text.contains('\n'))
            return QString();
    }
    return text;
}

bool TKVDBGrid::viewportEvent(QEvent* e)
{
    // The tooltip is tied to the cell's rectangle so it goes when the pointer leaves the cell;
    // empty text hides any tooltip and ignores the event. Either way the event counts as handled.
    if (e->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(e);
        const QString text = HintTextAt(he->pos().x(), he->pos().y());
        if (text.isEmpty()) {
            QToolTip::hideText();
            e->ignore();
        } else {
            int c, r;
            MouseToCell(he->pos().x(), he->pos().y(), c, r);
            const TRect cr = CellRect(c, r);
            QToolTip::showText(viewport()->mapToGlobal(QPoint(cr.Left, cr.Top)), text, viewport(), cr.ToQRect());
        }
        return true;
    }
    return TDBGrid::viewportEvent(e);
}
