// The data-aware grid and the record navigator. TDBGrid is the small
// data-aware layer on the grid core: columns built from the data set's
// fields, the record indicator, selected rows kept as bookmarks and the data
// link's window of records shown as the grid's rows. TKVDBGrid adds sorting
// by title click, sort markers and title buttons, frozen columns, zoom of the
// row height, middle-button panning, boolean and picture cells, clipboard
// keys, hints and the cell-parameter step that the export writers read
// (it is their TExportGrid). TkvDBNavigator is the panel of ten buttons that
// moves through and edits the records of a data source.
// KVDBGrid.cpp holds the layer and the grid's state and input,
// KVDBGridDraw.cpp the cell painting, KVDBGridNav.cpp the navigator.
#pragma once

#include "CellLookQt.h"
#include "DBGridCellParams.h"
#include "DataSet.h"
#include "ExportGrid.h"
#include "KVButton.h"
#include "KVDBGridSort.h"
#include "PictureCodec.h"
#include "kvgrids.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class TDBGrid;
class TKVDBGrid;

// One column of a data-aware grid: a field and how it is shown.
class TColumn {
public:
    TField* Field() const { return field_; }
    QString FieldName() const { return fieldName_; }
    int Index() const { return index_; }
    bool Visible() const { return visible_; }
    void SetVisible(bool v);
    int Width() const { return width_; }
    void SetWidth(int v);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool v) { readOnly_ = v; }
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment v) { alignment_ = v; }
    TColor Color() const { return color_; }
    void SetColor(TColor v) { color_ = v; }
    TCanvasFont Font;
    // Title.
    QString TitleCaption;
    TAlignment TitleAlignment = taLeftJustify;
    TColor TitleColor = clBtnFace;
    TCanvasFont TitleFont;

private:
    friend class TDBGrid;
    TDBGrid* grid_ = nullptr;
    TField* field_ = nullptr;
    QString fieldName_;
    int index_ = -1;
    bool visible_ = true;
    int width_ = 64;
    bool readOnly_ = false;
    TAlignment alignment_ = taLeftJustify;
    TColor color_ = clWindow;
};

// The rows picked in a multi-select grid, as bookmarks in the order they
// were picked.
class TBookmarkList {
public:
    explicit TBookmarkList(TDBGrid* grid) : grid_(grid) {}
    int Count() const { return int(items_.size()); }
    const QList<TBookmark>& Items() const { return items_; }
    bool Contains(const TBookmark& bm) const { return items_.contains(bm); }
    bool CurrentRowSelected() const;
    void SetCurrentRowSelected(bool value);
    void Clear();
    // Drops the bookmarks the data set no longer knows.
    void Refresh();

private:
    TDBGrid* grid_;
    QList<TBookmark> items_;
};

// A column fixed by the program: the field it shows, by name, and its width
// (0 takes the width from the field).
struct TColumnDef {
    QString FieldName;
    int Width = 0;
};

// Events of the data-aware grid.
using TDrawColumnCellEvent =
    std::function<void(TDBGrid* Sender, const TRect& Rect, int DataCol, TColumn* Column, TkvGridDrawState State)>;
using TDBGridNotifyEvent = std::function<void(TDBGrid* Sender)>;

// The data-aware layer on the grid core.
class TDBGrid : public TkvCustomGrid {
    Q_OBJECT
public:
    explicit TDBGrid(QWidget* parent = nullptr);
    ~TDBGrid() override;

    TDataSource* DataSource() const;
    void SetDataSource(TDataSource* source);
    TDataLink& DataLink();
    const TDataLink& DataLink() const;
    bool LinkActive() const;

    // The grid's options (TExportGrid::TOption bits).
    unsigned Options() const { return dgOptions_; }
    void SetOptions(unsigned value);

    // Columns: one per field of the data set, in field order, rebuilt when
    // the data set opens or its fields change.
    // Fixed columns: with a non-empty list the grid shows one column per
    // entry, in its order, bound to the data set's field of that name (none
    // when the data set has no such field) instead; an empty list goes back
    // to one column per field.
    void SetColumnDefs(const QList<TColumnDef>& defs);
    const QList<TColumnDef>& ColumnDefs() const { return columnDefs_; }
    int ColumnCount() const { return int(columns_.size()); }
    TColumn* Columns(int index) const;
    // The column shown in a grid column (nullptr for the indicator or beyond).
    TColumn* ColumnAt(int gridCol) const;
    // The grid column of a column (-1 when hidden).
    int GridColOf(const TColumn* column) const;
    // 1 with dgIndicator, else 0.
    int IndicatorOffset() const { return (dgOptions_ & TExportGrid::dgIndicator) ? 1 : 0; }
    // 1 with dgTitles, else 0.
    int TitleRows() const { return (dgOptions_ & TExportGrid::dgTitles) ? 1 : 0; }
    // Index of the current column among the visible columns.
    int SelectedIndex() const;
    void SetSelectedIndex(int value);
    TField* SelectedField() const;

    TCanvasFont& Font() { return font_; }
    TCanvasFont& TitleFont() { return titleFont_; }
    TBookmarkList& SelectedBookmarks() { return selected_; }
    const TBookmarkList& SelectedBookmarks() const { return selected_; }

    // The link's record under a grid row (-1 for none).
    int RecordOfRow(int gridRow) const;

    TDrawColumnCellEvent OnDrawColumnCell;

protected:
    friend class TDBGridDataLink;
    friend class TColumn;
    // Link notifications.
    virtual void LinkActiveChanged(bool value);
    virtual void DataChanged();
    virtual void Scrolled(int distance);
    virtual void FieldsChanged();
    virtual void EditingChanged();
    virtual void RecordChanged(TField* field);
    // Recomputes row and column counts from the columns and the link.
    virtual void LayoutChanged();
    // Sets the current row to the link's active record.
    void UpdateActive();
    // Builds the columns from the column list, else from the fields.
    void RebuildColumns();
    // Whether the columns still show the fields they would be built from.
    bool ColumnsFollowFields() const;
    TField* DefField(const TColumnDef& def) const;
    int DefaultColumnWidth(TField* field, const QString& title);

    void DrawColumnCell(const TRect& rect, int dataCol, TColumn* column, TkvGridDrawState state);
    void DrawIndicator(const TRect& rect, int gridRow);

    bool SelectCell(int ACol, int ARow) override;
    void KeyDown(int& Key, Qt::KeyboardModifiers Shift) override;
    void MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y, bool Double) override;
    QString GetEditText(int ACol, int ARow) override;
    void SetEditText(int ACol, int ARow, const QString& Value) override;
    void EditTextEdited() override;
    void ColumnMoved(int FromIndex, int ToIndex) override;
    bool DataScrollRange(int& minimum, int& maximum, int& page, int& value) override;
    bool DataScrollTo(int value) override;
    void KeyPress(QChar& Key) override;
    // The data set asks for pending edits (it posts or leaves the record).
    void UpdateData();
    bool CanEditShow() override;
    void ColWidthsChanged() override;
    void resizeEvent(QResizeEvent* e) override;

    std::unique_ptr<TDataLink> link_;
    std::vector<std::unique_ptr<TColumn>> columns_;
    std::vector<int> visibleCols_;  // column indexes shown, in order
    QList<TColumnDef> columnDefs_;
    unsigned dgOptions_;
    TCanvasFont font_, titleFont_;
    TBookmarkList selected_;
    int updatingActive_ = 0;
    int layoutLock_ = 0;
    bool syncingWidths_ = false;
};

using TGetBtnParamsEvent = std::function<void(TKVDBGrid* Sender, TField* Field, TCanvasFont& AFont,
                                              TColor& Background, TSortMarker& SortMarker, bool IsDown)>;
using TTitleClickEvent = std::function<void(TKVDBGrid* Sender, int ACol, TField* Field)>;
using TCheckTitleBtnEvent = std::function<void(TKVDBGrid* Sender, int ACol, TField* Field, bool& Enabled)>;
using TDBEditShowEvent = std::function<void(TKVDBGrid* Sender, TField* Field, bool& AllowEdit)>;
using TDBGetCellParamsEvent = std::function<void(TKVDBGrid* Sender, TColumn* Column, TDBGridCellParams& Params)>;

enum TSortMarkerStyle : unsigned char { smsClassic = 0, smsRed = 1, smsGreen = 2, smsBlue = 3, smsWhite = 4 };
enum TIntelliPan : unsigned char { ipVert = 0, ipHorz = 1, ipBoth = 2, ipNone = 3 };

// The data-aware grid of the program, and the row source of every export
// writer.
class TKVDBGrid : public TDBGrid, public TExportGrid {
    Q_OBJECT
public:
    explicit TKVDBGrid(QWidget* parent = nullptr);
    ~TKVDBGrid() override;

    int FixedColumns() const { return fixedColumns_; }
    void SetFixedColumns(int value);
    bool ShowLogo() const { return showLogo_; }
    void SetShowLogo(bool value);
    TkvBtnForm EdgeForm() const { return TkvCustomGrid::EdgeForm(); }
    void SetEdgeForm(TkvBtnForm value);
    bool Shadowed() const { return shadowed_; }
    // True is refused on a screen below 9 bits per pixel without themes.
    void SetShadowed(bool value);
    void SetFlat(bool value);
    bool ColumnHints() const { return columnHints_; }
    void SetColumnHints(bool v) { columnHints_ = v; }
    bool DataHints() const { return dataHints_; }
    void SetDataHints(bool v) { dataHints_ = v; }
    bool DrawBool() const { return drawBool_; }
    void SetDrawBool(bool value);
    bool DrawGraphic() const { return drawGraphic_; }
    void SetDrawGraphic(bool value);
    bool AutoDetectBlobs() const { return autoDetectBlobs_; }
    void SetAutoDetectBlobs(bool value);
    TSortMarkerStyle SortMarkerStyle() const { return sortMarkerStyle_; }
    void SetSortMarkerStyle(TSortMarkerStyle value);
    bool AutoSort() const { return autoSort_; }
    void SetAutoSort(bool v) { autoSort_ = v; }
    bool TitleButtons() const { return titleButtons_; }
    void SetTitleButtons(bool value);
    TIntelliPan IntelliPan() const { return intelliPan_; }
    void SetIntelliPan(TIntelliPan v) { intelliPan_ = v; }
    bool IntelliZoom() const { return intelliZoom_; }
    void SetIntelliZoom(bool v) { intelliZoom_ = v; }

    // Run-time state.
    TDBGridCellParams& CellParams() { return cellParams_; }
    TKVDBGridSort& Sorting() { return sort_; }
    QString SortFields() const { return sort_.SortFields(); }
    int LineHeight() const { return lineHeight_; }
    int ZoomLines() const { return zoomLines_; }
    void ZoomIn();
    void ZoomOut();
    bool Panning() const { return panning_; }
    QPoint PanOrigin() const { return panOrigin_; }
    // One step of panning with the mouse at `p` (client coordinates).
    void PanTick(const QPoint& p);
    void StopPanning();
    static constexpr int PanInterval = 40;
    bool TitleDown() const { return titleShownDown_; }
    int PressedTitleCol() const { return trackCol_; }

    // Operations.
    int FieldColumnIndex(const QString& fieldName) const override;
    void SelectRows(int Count, bool ToEnd);
    void SavePosition() override;
    void RestorePosition() override;
    TBookmark SavedBookmark() const { return savedBookmark_; }
    int SavedOffset() const { return savedOffset_; }
    // The grid's cell-by-position hook stays reachable beside the column ones.
    using TDBGrid::GetCellParams;
    virtual void GetCellParams(TColumn* column, TDBGridCellParams& params);
    // The picture or glyph of a cell; a null picture for none (see TExportGrid).
    TCellPicture CellGraphic(const TDBGridCellParams& params, TField* field, bool& isGlyph);
    virtual void CheckTitleBtn(int ACol, bool& Enabled);
    virtual void TitleBtnClick(int ACol, TField* Field);
    // Toggles the boolean of the current cell (null, true, false, null ...).
    void ToggleBoolean();
    // The check box of a boolean cell (13 x 13, centred).
    static TRect CheckBoxRect(const TRect& cell);
    // The text a hint shows over a client point ("" for none).
    QString HintTextAt(int X, int Y);

    // Cell text writers.
    void WriteCellText(TCanvas& canvas, const TRect& rect, int dx, int dy, const QString& text,
                       TAlignment alignment, bool wordWrap);
    void DrawCellText(bool wordWrap, int vAlign, TAlignment alignment, const TRect& rect, const QString& text);

    // Events.
    TDBGetCellParamsEvent OnGetCellParams;
    TGetBtnParamsEvent OnGetBtnParams;
    TTitleClickEvent OnTitleBtnClick;
    TCheckTitleBtnEvent OnCheckButton;
    TDBEditShowEvent OnShowEditor;

    // TExportGrid.
    TDataSet* DataSet() const override;
    int ColumnCount() const override { return TDBGrid::ColumnCount(); }
    TExportColumn Column(int index) const override;
    unsigned Options() const override { return TDBGrid::Options(); }
    bool Flat() const override { return TkvCustomGrid::Flat(); }
    bool Ctl3D() const override { return TkvCustomGrid::Ctl3D(); }
    TCellColor FixedColor() const override { return ToCellColor(ToQColor(TkvCustomGrid::FixedColor())); }
    int PixelsPerInchX() const override { return ScreenPixelsPerInch(); }
    QList<TBookmark> SelectedRows() const override { return SelectedBookmarks().Items(); }
    void GetCellParams(const TExportColumn& column, TDBGridCellParams& params) override;
    TCellPicture GetCellGraphic(const TDBGridCellParams& params, TField* field, bool& isGlyph) override;

protected:
    void LinkActiveChanged(bool value) override;
    void LayoutChanged() override;
    void DrawCell(int ACol, int ARow, const TRect& ARect, TkvGridDrawState AState) override;
    void Paint() override;
    bool CanEditShow() override;
    bool SelectCell(int ACol, int ARow) override;
    void KeyDown(int& Key, Qt::KeyboardModifiers Shift) override;
    void MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y, bool Double) override;
    void MouseMove(Qt::KeyboardModifiers Shift, int X, int Y) override;
    void MouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) override;
    bool DoMouseWheelDown(Qt::KeyboardModifiers Shift, const QPoint& MousePos) override;
    bool DoMouseWheelUp(Qt::KeyboardModifiers Shift, const QPoint& MousePos) override;
    bool viewportEvent(QEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    void DrawDataCell(int ACol, int ARow, const TRect& ARect, TkvGridDrawState AState);
    void DrawTitleCell(int ACol, const TRect& ARect, TkvGridDrawState AState);
    void DrawPicture(const TRect& rect, const QImage& picture, bool isGlyph, TAlignment alignment);
    void DrawColumnFrame(int ACol, int ARow, const TRect& rect, TkvGridDrawState state);
    void DrawLogo();
    void DrawPanMark();
    bool CanToggle(bool needWidth) const;
    void RecalcLineHeight();
    void RecalcRows();
    bool TitleHit(int X, int Y) const;
    void StartPanning(const QPoint& origin);
    void ExtendSelectionTo(int gridRow);
    // Lays the window of visible records around the current record.
    void CentreActiveRecord();

    TDBGridCellParams cellParams_;
    TKVDBGridSort sort_;
    int fixedColumns_ = 0;
    bool showLogo_ = false;
    bool shadowed_ = true;
    bool columnHints_ = false;
    bool dataHints_ = false;
    bool drawBool_ = false;
    bool drawGraphic_ = false;
    bool autoDetectBlobs_ = true;
    TSortMarkerStyle sortMarkerStyle_ = smsClassic;
    bool autoSort_ = false;
    bool titleButtons_ = false;
    TIntelliPan intelliPan_ = ipVert;
    bool intelliZoom_ = true;

    TBookmark savedBookmark_;
    int savedOffset_ = 0;
    int lineHeight_ = 17;
    int zoomLines_ = 0;
    // Title-button tracking.
    bool tracking_ = false;
    int trackCol_ = -1;
    TColumn* trackColumn_ = nullptr;
    QPoint trackPos_;
    bool titleShownDown_ = false;
    bool boolClickPending_ = false;
    bool spaceHeld_ = false;  // a Space key press is being handled
    // Panning.
    bool panning_ = false;
    QPoint panOrigin_;
    QTimer panTimer_;
    int panCursor_ = 0;
};

// The navigator's buttons.
enum TkvNavigateBtn : unsigned char {
    nbFirst = 0, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh
};
using TkvButtonSet = TSmallSet<TkvNavigateBtn, std::uint16_t>;
using EkvNavClick = std::function<void(QObject* Sender, TkvNavigateBtn Button)>;

class TkvDBNavigator;

// One navigator button: a soft button that repeats while held (prior, next).
class TkvNavButton : public TkvSoftButton {
    Q_OBJECT
public:
    TkvNavButton(TkvNavigateBtn index, TkvDBNavigator* navigator);
    TkvNavigateBtn Index() const { return index_; }
    bool AllowTimer() const { return allowTimer_; }
    // The repeat timer (none before the first press).
    QTimer* RepeatTimer() const { return timer_.get(); }
    static constexpr int InitRepeatPause = 400;
    static constexpr int RepeatPause = 100;
    // One tick of the repeat timer.
    void TimerExpired();

protected:
    void Paint(TCanvas& canvas) override;
    void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) override;
    void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) override;

private:
    TkvNavigateBtn index_;
    TkvDBNavigator* navigator_;
    bool allowTimer_;
    std::unique_ptr<QTimer> timer_;
};

// The navigator's data link.
class TkvNavDataLink : public TDataLink {
public:
    explicit TkvNavDataLink(TkvDBNavigator* navigator) : navigator_(navigator) {}
    ~TkvNavDataLink() override { navigator_ = nullptr; }

protected:
    void ActiveChanged() override;
    void DataSetChanged() override;
    void EditingChanged() override;

private:
    TkvDBNavigator* navigator_;
};

// A panel of ten buttons that move through and edit a data source's records.
class TkvDBNavigator : public QWidget {
    Q_OBJECT
public:
    explicit TkvDBNavigator(QWidget* parent = nullptr);
    ~TkvDBNavigator() override;

    TDataSource* DataSource() const { return link_->DataSource(); }
    void SetDataSource(TDataSource* value);
    TkvButtonSet VisibleButtons() const { return visibleButtons_; }
    void SetVisibleButtons(TkvButtonSet value);
    bool Flat() const { return flat_; }
    void SetFlat(bool value);
    bool Shadowed() const { return shadowed_; }
    void SetShadowed(bool value);
    TkvBtnForm EdgeForm() const { return edgeForm_; }
    void SetEdgeForm(TkvBtnForm value);
    int HiLightMode() const { return hiLightMode_; }
    void SetHiLightMode(int value);
    QStringList Hints() const { return hints_; }
    void SetHints(const QStringList& value);
    bool ConfirmDelete() const { return confirmDelete_; }
    void SetConfirmDelete(bool v) { confirmDelete_ = v; }
    // Whether the navigator follows its parent's width (the alClient/alTop
    // alignment); off, its width is cut to a multiple of the button count.
    bool Aligned() const { return aligned_; }
    void SetAligned(bool v) { aligned_ = v; }
    bool TabStop() const { return focusPolicy() != Qt::NoFocus; }
    void SetTabStop(bool v) { setFocusPolicy(v ? Qt::StrongFocus : Qt::NoFocus); }

    TkvNavButton* Buttons(TkvNavigateBtn b) const { return buttons_[b]; }
    int ButtonWidth() const { return buttonWidth_; }
    TkvNavigateBtn FocusedButton() const { return focusedButton_; }
    static QStringList DefaultHints();

    // Places the navigator and lays its buttons out (the minimum size rule
    // first).
    void SetBounds(int left, int top, int width, int height);
    virtual void BtnClick(TkvNavigateBtn index);
    void ActiveChanged();
    void DataChanged();
    void EditingChanged();

    EkvNavClick BeforeAction;
    EkvNavClick OnClick;

protected:
    friend class TkvNavButton;
    void ButtonMouseDown(TkvNavigateBtn index);
    void KeyDown(int& key, Qt::KeyboardModifiers shift);
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void InitButtons();
    void InitHints();
    void AdjustSize(int& w, int& h) const;
    void Layout(int w, int h);

    std::unique_ptr<TkvNavDataLink> link_;
    std::array<TkvNavButton*, 10> buttons_{};
    TkvButtonSet visibleButtons_;
    bool flat_ = false;
    bool shadowed_ = true;
    TkvBtnForm edgeForm_ = efRoundRect;
    int hiLightMode_ = 0;
    QStringList hints_;
    bool confirmDelete_ = true;
    bool aligned_ = false;
    int buttonWidth_ = 0;
    TkvNavigateBtn focusedButton_ = nbFirst;
    bool laying_ = false;
};

// The glyph of a navigator button, its enabled and disabled images side by
// side.
QImage NavigatorGlyph(TkvNavigateBtn button);
