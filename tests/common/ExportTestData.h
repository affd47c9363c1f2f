// Fixtures of the export writer tests: an in-memory data set filled through
// the data-set layer's own editing calls, a grid over it whose columns can
// repeat a field, and a writer that records the steps the base calls.
#pragma once

#include "DataSet.h"
#include "ExportGrid.h"
#include "kvDBGridExport.h"

#include <QBuffer>
#include <QDate>
#include <QList>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <QVariant>

namespace exporttest {

// A date as the data layer shows it: the locale's short format with the
// year always written with four digits.
inline QString DateDisplayText(const QDate& d)
{
    QString f = QLocale().dateFormat(QLocale::ShortFormat);
    f.replace(QRegularExpression(QStringLiteral("(?<!y)y{1,3}(?!y)")), QStringLiteral("yyyy"));
    return QLocale().toString(d, f);
}

struct TColDef {
    QString name;
    TFieldType type;
    int size = 0;
    int precision = 0;  // digits of a decimal; 7 marks a single-precision float
};

// Rows are kept in the data set's buffer only.
class TMemDataSet : public TDataSet {
public:
    TMemDataSet(QList<TColDef> cols, const QList<QVariantList>& rows) : cols_(std::move(cols))
    {
        Open();
        for (const QVariantList& row : rows) {
            Append();
            for (int i = 0; i < row.size(); ++i)
                if (!row[i].isNull()) Fields()[i]->SetValue(row[i]);
            Post();
        }
        First();
    }

protected:
    void InternalOpen() override
    {
        std::vector<TRowStore::TKind> kinds;
        for (const auto& c : cols_) {
            FieldDefs().Add(c.name, c.type, c.size);
            FieldDefs()[FieldDefs().Count() - 1]->SetPrecision(c.precision);
            kinds.push_back(StorageKindOf(c.type));
        }
        MutableStore().Reset(kinds);
    }

private:
    QList<TColDef> cols_;
};

// Name (string 10) and Qty (integer) with the given rows.
inline std::unique_ptr<TMemDataSet> NameQty(const QList<QPair<QString, int>>& rows)
{
    QList<QVariantList> r;
    for (const auto& p : rows) r.append({p.first, p.second});
    return std::make_unique<TMemDataSet>(QList<TColDef>{{"Name", ftString, 10}, {"Qty", ftInteger}}, r);
}

// One string column "Val" with the given values (A, B, C, ...).
inline std::unique_ptr<TMemDataSet> Letters(int count)
{
    QList<QVariantList> r;
    for (int i = 0; i < count; ++i) r.append({QString(QChar('A' + i))});
    return std::make_unique<TMemDataSet>(QList<TColDef>{{"Val", ftString, 5}}, r);
}

// A grid whose columns show the given fields (by index), so one field can be
// shown twice; titles can be overridden.
class TColumnsGrid : public TDataSetExportGrid {
public:
    TColumnsGrid(TDataSet* ds, QList<int> fieldIndexes, QStringList titles = {})
        : TDataSetExportGrid(ds), idx_(std::move(fieldIndexes)), titles_(std::move(titles))
    {
    }
    int ColumnCount() const override { return int(idx_.size()); }
    TExportColumn Column(int index) const override
    {
        TExportColumn c = TDataSetExportGrid::Column(idx_[index]);
        c.Index = index;
        if (index < titles_.size()) c.TitleCaption = titles_[index];
        return c;
    }
    int FieldColumnIndex(const QString& fieldName) const override { return TExportGrid::FieldColumnIndex(fieldName); }

private:
    QList<int> idx_;
    QStringList titles_;
};

// Records what the base hands to a writer: "H" header, "T" titles, "F"
// footer, and per record the cells joined by "|" with the column index.
class TRecordingExport : public TKVExport {
public:
    QStringList log;
    QString current;
    void SetWidths(const QList<int>& w) { MutableColumnWidths() = w; }
    void CallWriteRecord() { WriteRecord(); }
    std::function<void(TRecordingExport*)> footerHook;

protected:
    void WriteHeader() override { log << "H"; }
    void WriteTitles() override { log << "T"; }
    void WriteFooter() override
    {
        if (footerHook) footerHook(this);
        log << "F";
    }
    void WriteRecord() override
    {
        current.clear();
        TKVExport::WriteRecord();
        log << current;
    }
    void WriteField(const TExportColumn& column) override
    {
        if (!current.isEmpty()) current += "|";
        current += CellParams().Text;
        (void)column;
    }
};

// Runs SaveToStream into memory and gives the bytes.
inline QByteArray SaveToBytes(TKVExport& e)
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    e.SaveToStream(&buf);
    return buf.data();
}

}  // namespace exporttest
