/*
 * Turns an open data set into a fixed table of strings for a Qt view. Load walks the data set once
 * with its controls disabled and fills two parallel lists, the display text of each mapped column
 * and the bookmark of each row, then puts the cursor back. Views read only these cached strings
 * through data and headerData. BookmarkOf and RowOf convert between view rows and data set
 * positions. Clear and Load both reset the model, so attached views rebuild from scratch.
 */
#include "PathGridModel.h"

TPathGridModel::TPathGridModel(QObject* parent) : QAbstractTableModel(parent) {}

void TPathGridModel::Clear()
{
    beginResetModel();
    columns_.clear();
    rows_.clear();
    bookmarks_.clear();
    endResetModel();
}

void TPathGridModel::Load(TDataSet* dataSet, const QList<TColumn>& columns)
{
    beginResetModel();
    columns_ = columns;
    rows_.clear();
    bookmarks_.clear();
    if (dataSet && dataSet->Active()) {
        QList<TField*> fields;
        // A column with no field name, or one naming a field the data set lacks, gets a null
        // entry, so its cells stay empty but later columns keep their positions.
        for (const TColumn& c : columns_) fields << (c.FieldName.isEmpty() ? nullptr : dataSet->FindField(c.FieldName));
        const TBookmark here = dataSet->Bookmark();
        // Disabling controls stops attached controls from following each Next during the walk.
        dataSet->DisableControls();
        try {
            for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) {
                QStringList texts;
                for (TField* f : fields) texts << (f ? f->DisplayText() : QString());
                rows_ << texts;
                // bookmarks_ stays index-aligned with rows_: the bookmark for row i is
                // bookmarks_[i].
                bookmarks_ << dataSet->Bookmark();
            }
            // If the saved position is empty or no longer valid, the cursor goes to the first row
            // instead.
            if (!here.isEmpty() && dataSet->BookmarkValid(here))
                dataSet->GotoBookmark(here);
            else
                dataSet->First();
        } catch (...) {
            // Controls are re-enabled and the reset pair is closed before rethrowing, so the view
            // is not left mid-reset; the rows read so far stay in the model.
            dataSet->EnableControls();
            endResetModel();
            throw;
        }
        dataSet->EnableControls();
    }
    endResetModel();
}

TBookmark TPathGridModel::BookmarkOf(int row) const
{
    // A row out of range gives an empty bookmark instead of failing.
    return row >= 0 && row < bookmarks_.size() ? bookmarks_[row] : TBookmark();
}

// If two rows hold equal bookmarks, the first one wins.
int TPathGridModel::RowOf(const TBookmark& bookmark) const { return int(bookmarks_.indexOf(bookmark)); }

QString TPathGridModel::CellText(int row, int column) const
{
    if (row < 0 || row >= rows_.size() || column < 0 || column >= rows_[row].size()) return QString();
    return rows_[row][column];
}

int TPathGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int TPathGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant TPathGridModel::data(const QModelIndex& index, int role) const
{
    // The tooltip repeats the cell text, so a value cut off by a narrow column can still be read.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
    return CellText(index.row(), index.column());
}

QVariant TPathGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal)
        return section >= 0 && section < columns_.size() ? QVariant(columns_[section].Title) : QVariant();
    // Rows are numbered from 1 in the vertical header: section 0 shows 1.
    return section + 1;
}
