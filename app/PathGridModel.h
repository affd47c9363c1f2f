// The rows of the open path table as the main window's path grid shows them:
// the mapped columns of the path table, read once when the table opens (or is
// reconnected) together with each row's bookmark. Painting never moves the
// path table's cursor, so a run that walks the table is not disturbed by the
// grid. The data-aware grid takes this model's place once it stands on the
// DB Paths page (see TForm1::BindPathGrid).
#pragma once

#include "DataSet.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>

class TPathGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct TColumn {
        QString Title;
        QString FieldName;
        int Width = 80;
    };

    explicit TPathGridModel(QObject* parent = nullptr);

    // Reads every row of `dataSet` for the columns (nullptr or a closed data
    // set empties the model); the data set's position is kept.
    void Load(TDataSet* dataSet, const QList<TColumn>& columns);
    void Clear();

    const QList<TColumn>& Columns() const { return columns_; }
    TBookmark BookmarkOf(int row) const;
    // The row showing a bookmark, -1 when none.
    int RowOf(const TBookmark& bookmark) const;
    QString CellText(int row, int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QList<TColumn> columns_;
    QList<QStringList> rows_;
    QList<TBookmark> bookmarks_;
};
