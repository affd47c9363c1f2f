// What the export writers read of a grid: its data set, its columns (field,
// title, fonts, colours, width, alignment), its options, selected rows and
// position, and the per-cell parameter step. The data-aware grid implements
// it; TDataSetExportGrid is a plain implementation over a data set that shows
// every field as a column, for runs and tests without a visible grid.
#pragma once

#include "DBGridCellParams.h"
#include "DataSet.h"

#include <QList>
#include <QString>

#include <functional>

// One grid column as the writers see it (a snapshot of its properties).
struct TExportColumn {
    int Index = -1;          // position among the grid's columns
    TField* Field = nullptr;  // none for a column without a field
    QString FieldName;
    bool Visible = true;
    int Width = 64;  // pixels
    TAlignment Alignment = taLeftJustify;
    TCellColor Color = TCellColor(255, 255, 255);
    TCellFont Font;
    TCellColor FontColor = TCellColor(0, 0, 0);
    QString TitleCaption;
    TAlignment TitleAlignment = taLeftJustify;
    TCellColor TitleColor = TCellColor(192, 192, 192);
    TCellFont TitleFont;
    TCellColor TitleFontColor = TCellColor(0, 0, 0);
};

class TExportGrid {
public:
    // The grid's Options bits that the writers test.
    enum TOption : unsigned {
        dgEditing = 1u << 0,
        dgAlwaysShowEditor = 1u << 1,
        dgTitles = 1u << 2,
        dgIndicator = 1u << 3,
        dgColumnResize = 1u << 4,
        dgColLines = 1u << 5,
        dgRowLines = 1u << 6,
        dgTabs = 1u << 7,
        dgRowSelect = 1u << 8,
        dgAlwaysShowSelection = 1u << 9,
        dgConfirmDelete = 1u << 10,
        dgCancelOnExit = 1u << 11,
        dgMultiSelect = 1u << 12
    };

    virtual ~TExportGrid() = default;

    // The data set shown (Grid.DataSource.DataSet); none when unbound.
    virtual TDataSet* DataSet() const = 0;
    virtual int ColumnCount() const = 0;
    virtual TExportColumn Column(int index) const = 0;
    // Index of the first column whose field name equals fieldName, compared
    // without regard to case; -1 when none.
    virtual int FieldColumnIndex(const QString& fieldName) const;
    virtual unsigned Options() const = 0;
    virtual bool Flat() const = 0;
    virtual bool Ctl3D() const = 0;
    virtual TCellColor FixedColor() const = 0;
    // Horizontal resolution of the grid's canvas (pixels per inch).
    virtual int PixelsPerInchX() const = 0;
    // Bookmarks of the selected rows, in selection order.
    virtual QList<TBookmark> SelectedRows() const = 0;
    // Remember and restore the visible window and the current record.
    virtual void SavePosition() = 0;
    virtual void RestorePosition() = 0;
    // Sets params.ImageKind for the column's field by the grid's rule and
    // raises the grid's OnGetCellParams.
    virtual void GetCellParams(const TExportColumn& column, TDBGridCellParams& params) = 0;
    // Whether a handler of the grid sees the cells a writer reads (and may
    // look at their text). False promises that GetCellParams does no more
    // than set the image kind by CellImageKind: writers may then set it
    // themselves.
    virtual bool CellParamsHandled() const { return true; }
    // The picture or glyph to show for a cell, a null picture for none.
    // isGlyph tells a shared glyph from a picture made for this call. A
    // picture read from a field needs the picture codec (PictureCodec.h):
    // without one, ESarnError.
    virtual TCellPicture GetCellGraphic(const TDBGridCellParams& params, TField* field, bool& isGlyph) = 0;
};

// Image kind of a cell by the grid's rule, for a grid that draws booleans as
// glyphs when drawBool and pictures when drawGraphic (zoomed rows count as
// drawGraphic).
int CellImageKind(TField* field, bool drawBool, bool drawGraphic, bool zoomed);

// What a blob cell shows, one rule for the grid and every writer: rich text
// ("{\rtf") shows its glyph; a picture in a format the program reads (BMP,
// JPEG, PNG, GIF, icon: known by its first bytes, never guessed) shows
// itself; anything else, a metafile among them, shows the blob glyph.
// isGlyph tells a shared glyph from the picture. Reading the picture needs
// the picture codec (PictureCodec.h): without one, ESarnError.
TCellPicture BlobCellPicture(const QByteArray& bytes, bool& isGlyph);

// A glyph picture of the given index (13 x 13 for the boolean glyphs, 16 x 14
// for the others), made once and shared; drawn without a graphics library.
TCellPicture CellGlyph(int index);

// A grid view of a data set: one column per field in field order, hidden
// where the field is not visible; titles are the fields' display labels.
class TDataSetExportGrid : public TExportGrid {
public:
    explicit TDataSetExportGrid(TDataSet* dataSet = nullptr);

    void SetDataSet(TDataSet* dataSet) { dataSet_ = dataSet; }
    void SetOptions(unsigned options) { options_ = options; }
    void SetSelectedRows(const QList<TBookmark>& rows) { selected_ = rows; }
    void SetFlat(bool v) { flat_ = v; }
    bool DrawBool() const { return drawBool_; }
    void SetDrawBool(bool v) { drawBool_ = v; }
    bool DrawGraphic() const { return drawGraphic_; }
    void SetDrawGraphic(bool v) { drawGraphic_ = v; }
    // Column widths in pixels, overriding the computed ones (by column index).
    void SetColumnWidth(int index, int width);

    // Raised for every cell a writer reads, after the image kind is set.
    std::function<void(TDataSetExportGrid*, const TExportColumn&, TDBGridCellParams&)> OnGetCellParams;

    bool CellParamsHandled() const override { return bool(OnGetCellParams); }
    TDataSet* DataSet() const override { return dataSet_; }
    int ColumnCount() const override;
    TExportColumn Column(int index) const override;
    int FieldColumnIndex(const QString& fieldName) const override;
    unsigned Options() const override { return options_; }
    bool Flat() const override { return flat_; }
    bool Ctl3D() const override { return true; }
    TCellColor FixedColor() const override { return TCellColor(192, 192, 192); }
    int PixelsPerInchX() const override { return 96; }
    QList<TBookmark> SelectedRows() const override { return selected_; }
    void SavePosition() override;
    void RestorePosition() override;
    void GetCellParams(const TExportColumn& column, TDBGridCellParams& params) override;
    TCellPicture GetCellGraphic(const TDBGridCellParams& params, TField* field, bool& isGlyph) override;

private:
    TDataSet* dataSet_;
    unsigned options_;
    QList<TBookmark> selected_;
    QList<int> widths_;
    TBookmark savedBookmark_;
    bool flat_ = false;
    bool drawBool_ = false;
    bool drawGraphic_ = false;
};
