// The plain grid view of a data set and the cell image rule shared with the
// data-aware grid.
#include "ExportGrid.h"

#include "PictureCodec.h"

#include <QHash>
#include <QMutex>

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

TCellPicture BlobCellPicture(const QByteArray& bytes, bool& isGlyph)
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
    const TCellPicture picture = format ? RequirePictureCodec().Decode(bytes, format) : TCellPicture();
    if (picture.IsNull()) return CellGlyph(cgBlob);
    isGlyph = false;
    return picture;
}

namespace {

// The check box of the boolean glyphs (13 x 13), "#" black, "." white; the
// tick is drawn in the true one only.
const char* const kCheckTrue[13] = {
    "#############", "#...........#", "#...........#", "#........#..#", "#.......#...#",
    "#......#....#", "#..#...#....#", "#..#..#.....#", "#...##......#", "#....#......#",
    "#...........#", "#...........#", "#############"};

TCellPicture DrawGlyph(int index)
{
    constexpr quint32 white = 0xFFFFFFFFu, black = 0xFF000000u;
    TCellPicture img;
    img.HasAlpha = false;
    if (index == cgTrue || index == cgFalse) {
        img.Width = img.Height = 13;
        img.Pixels.reserve(13 * 13);
        for (int y = 0; y < 13; ++y)
            for (int x = 0; x < 13; ++x) {
                const bool border = x == 0 || y == 0 || x == 12 || y == 12;
                const bool ink = border || (index == cgTrue && kCheckTrue[y][x] == '#');
                img.Pixels.append(ink ? black : white);
            }
        return img;
    }
    // A page with a band whose shade tells the kinds apart.
    static const quint32 bands[] = {0xFF808080u, 0xFFFFFF00u, 0xFF008000u, 0xFF800080u, 0xFF000000u,
                                    0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF0000FFu};
    const quint32 band = bands[(index >= 0 && index <= 8) ? index : 0];
    img.Width = 16;
    img.Height = 14;
    img.Pixels.reserve(16 * 14);
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 16; ++x) {
            quint32 px = white;
            if (x >= 2 && x <= 13 && (y == 0 || y == 13 || x == 2 || x == 13)) px = black;
            if (x >= 4 && x <= 11 && y >= 3 && y <= 6) px = band;
            img.Pixels.append(px);
        }
    return img;
}

}  // namespace

TCellPicture CellGlyph(int index)
{
    static QMutex mutex;
    static QHash<int, TCellPicture> cache;
    QMutexLocker lock(&mutex);
    auto it = cache.constFind(index);
    if (it != cache.constEnd()) return *it;
    TCellPicture img = DrawGlyph(index);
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

TCellPicture TDataSetExportGrid::GetCellGraphic(const TDBGridCellParams& params, TField* field, bool& isGlyph)
{
    isGlyph = false;
    if (params.Graphic && !params.Graphic->IsNull()) return *params.Graphic;
    switch (params.ImageKind) {
    case -1:
        return TCellPicture();
    case -2:
        if (dynamic_cast<TGraphicField*>(field)) return RequirePictureCodec().Decode(field->AsBytes(), nullptr);
        isGlyph = true;
        return TCellPicture();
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
        return TCellPicture();
    }
}
