// The plain grid view of a data set and the cell image rule shared with the
// data-aware grid.
#include "ExportGrid.h"

#include <QHash>
#include <QMutex>
#include <QPainter>

int TExportGrid::FieldColumnIndex(const QString& fieldName) const
{
    const int n = ColumnCount();
    for (int i = 0; i < n; ++i) {
        TExportColumn c = Column(i);
        if (!c.FieldName.isEmpty() && c.FieldName.compare(fieldName, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

int CellImageKind(TField* field, bool drawBool, bool drawGraphic, bool zoomed)
{
    if (!field) return -1;
    // Most cells are neither: decide that without a type test.
    if (!field->IsBlob() && !(drawBool && field->DataType() == ftBoolean)) return -1;
    const bool isBool = drawBool && dynamic_cast<TBooleanField*>(field) != nullptr;
    const bool isBlob = dynamic_cast<TBlobField*>(field) != nullptr;
    if (!(isBlob || isBool) || field->IsNull()) return -1;
    if (isBool) {
        if (field->DisplayText().isEmpty()) return -1;
        return field->AsBoolean() ? cgTrue : cgFalse;
    }
    const bool isGraphic = dynamic_cast<TGraphicField*>(field) != nullptr;
    if (field->DataType() == ftFmtMemo) return cgRichText;
    if (dynamic_cast<TMemoField*>(field)) return zoomed ? -1 : cgMemo;
    if (isGraphic && (drawGraphic || zoomed)) return -2;
    if (!isGraphic) {
        return (field->DataType() == ftParadoxOle || field->DataType() == ftDBaseOle) ? cgOle : cgBlob;
    }
    return cgPicture;
}

QImage BlobCellPicture(const QByteArray& bytes, bool& isGlyph)
{
    isGlyph = true;
    if (bytes.size() >= 10 && bytes.left(5).toLower() == "{\\rtf") return CellGlyph(cgRichText);
    const char* format = nullptr;
    if (bytes.startsWith("BM") && bytes.size() >= 14)
        format = "BMP";
    else if (bytes.startsWith("\xFF\xD8\xFF"))
        format = "JPEG";
    else if (bytes.startsWith("\x89PNG\r\n\x1A\n"))
        format = "PNG";
    else if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        format = "GIF";
    else if (bytes.size() >= 6 && bytes.startsWith(QByteArray("\0\0\1\0", 4)))
        format = "ICO";
    const QImage picture = format ? QImage::fromData(bytes, format) : QImage();
    if (picture.isNull()) return CellGlyph(cgBlob);
    isGlyph = false;
    return picture;
}

QImage CellGlyph(int index)
{
    static QMutex mutex;
    static QHash<int, QImage> cache;
    QMutexLocker lock(&mutex);
    auto it = cache.constFind(index);
    if (it != cache.constEnd()) return *it;

    const bool check = index == cgTrue || index == cgFalse;
    QImage img(check ? 13 : 16, check ? 13 : 14, QImage::Format_RGB32);
    img.fill(QColor(255, 255, 255));
    QPainter p(&img);
    p.setPen(QColor(0, 0, 0));
    if (check) {
        p.drawRect(0, 0, 12, 12);
        if (index == cgTrue) {
            p.drawLine(3, 6, 5, 9);
            p.drawLine(5, 9, 9, 3);
        }
    } else {
        // A page with a band whose shade tells the kinds apart.
        static const QColor bands[] = {QColor(128, 128, 128), QColor(255, 255, 0), QColor(0, 128, 0),
                                       QColor(128, 0, 128), QColor(0, 0, 0),       QColor(0, 0, 0),
                                       QColor(0, 0, 0),     QColor(0, 0, 0),       QColor(0, 0, 255)};
        p.drawRect(2, 0, 11, 13);
        p.fillRect(4, 3, 8, 4, bands[(index >= 0 && index <= 8) ? index : 0]);
    }
    p.end();
    cache.insert(index, img);
    return img;
}

TDataSetExportGrid::TDataSetExportGrid(TDataSet* dataSet)
    : dataSet_(dataSet),
      options_(dgEditing | dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs |
               dgConfirmDelete | dgCancelOnExit)
{
}

void TDataSetExportGrid::SetColumnWidth(int index, int width)
{
    while (widths_.size() <= index) widths_.append(-1);
    widths_[index] = width;
}

int TDataSetExportGrid::ColumnCount() const
{
    return (dataSet_ && dataSet_->Active()) ? dataSet_->FieldCount() : 0;
}

TExportColumn TDataSetExportGrid::Column(int index) const
{
    TExportColumn c;
    TField* f = dataSet_->Fields().Fields(index);
    c.Index = index;
    c.Field = f;
    c.FieldName = f->FieldName();
    c.Visible = f->Visible();
    c.Alignment = f->Alignment();
    c.TitleCaption = f->DisplayLabel();
    // The width a grid gives a default column: the display width or the
    // title, whichever is wider, in average characters of 7 pixels, plus 4.
    c.Width = std::max(f->DisplayWidth(), int(c.TitleCaption.size())) * 7 + 4;
    if (index < widths_.size() && widths_[index] >= 0) c.Width = widths_[index];
    return c;
}

int TDataSetExportGrid::FieldColumnIndex(const QString& fieldName) const
{
    const int n = ColumnCount();
    for (int i = 0; i < n; ++i) {
        if (dataSet_->Fields().Fields(i)->FieldName().compare(fieldName, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

void TDataSetExportGrid::SavePosition()
{
    savedBookmark_ = (dataSet_ && dataSet_->Active()) ? dataSet_->Bookmark() : TBookmark();
}

void TDataSetExportGrid::RestorePosition()
{
    if (dataSet_ && dataSet_->Active() && !dataSet_->IsEmpty() && !savedBookmark_.isEmpty() &&
        dataSet_->BookmarkValid(savedBookmark_))
        dataSet_->GotoBookmark(savedBookmark_);
    savedBookmark_.clear();
}

void TDataSetExportGrid::GetCellParams(const TExportColumn& column, TDBGridCellParams& params)
{
    params.ImageKind = CellImageKind(column.Field, drawBool_, drawGraphic_, false);
    if (OnGetCellParams) OnGetCellParams(this, column, params);
}

QImage TDataSetExportGrid::GetCellGraphic(const TDBGridCellParams& params, TField* field, bool& isGlyph)
{
    isGlyph = false;
    if (params.Graphic && !params.Graphic->isNull()) return *params.Graphic;
    switch (params.ImageKind) {
    case -1:
        return QImage();
    case -2:
        if (dynamic_cast<TGraphicField*>(field)) return QImage::fromData(field->AsBytes());
        isGlyph = true;
        return QImage();
    case cgMemo:
    case cgPicture:
    case cgOle:
    case cgTrue:
    case cgFalse:
    case cgRichText:
        isGlyph = true;
        return CellGlyph(params.ImageKind);
    case cgBlob:
        isGlyph = true;
        if (!drawGraphic_ || !dynamic_cast<TBlobField*>(field)) return CellGlyph(cgBlob);
        return BlobCellPicture(field->AsBytes(), isGlyph);
    default:
        isGlyph = true;
        return QImage();
    }
}
