// The grid family. TkvCustomGrid is the one grid core of the program: a scroll
// area with the cell machinery of a classic grid (counts, fixed counts, column
// widths and row heights, selection, TopRow/LeftCol scrolling, sizing and
// moving with the mouse, keyboard navigation, the in-place editor) plus what
// the family adds: cell parameters, title buttons that sort, sort markers,
// button-face titles, the sunken current row, AutoFit, dropped files and
// per-cell editor buttons. TkvGrid is the draw grid that publishes it all;
// TkvInplaceEdit and TPickListBox are the editor and its drop-down list.
// kvgrids.cpp holds the cell machinery, kvgridsPaint.cpp the painting and
// title buttons, kvgridsEdit.cpp the editor and the pick list.
#pragma once

#include "Canvas.h"
#include "SarnError.h"
#include "kvGraphicUtils.h"

#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QListWidget>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

// Every misuse of a grid: "Grid index out of range", "Fixed column count must
// be less than column count", "Fixed row count must be less than row count",
// "Cannot insert or delete rows from grid", "Too many rows or columns
// deleted", "Grid too large for operation".
class EInvalidGridOperation : public ESarnError {
public:
    using ESarnError::ESarnError;
};

// A small set of enumeration values kept as bits (element i is bit i).
template <class E, class Bits>
class TSmallSet {
public:
    constexpr TSmallSet() = default;
    constexpr TSmallSet(std::initializer_list<E> items)
    {
        for (E e : items) bits_ = Bits(bits_ | (Bits(1) << unsigned(e)));
    }
    static constexpr TSmallSet FromBits(Bits bits)
    {
        TSmallSet s;
        s.bits_ = bits;
        return s;
    }
    constexpr bool Contains(E e) const { return (bits_ >> unsigned(e)) & 1u; }
    constexpr TSmallSet& Include(E e)
    {
        bits_ = Bits(bits_ | (Bits(1) << unsigned(e)));
        return *this;
    }
    constexpr TSmallSet& Exclude(E e)
    {
        bits_ = Bits(bits_ & ~(Bits(1) << unsigned(e)));
        return *this;
    }
    constexpr TSmallSet operator+(E e) const { return TSmallSet(*this).Include(e); }
    constexpr TSmallSet operator-(E e) const { return TSmallSet(*this).Exclude(e); }
    constexpr Bits ToBits() const { return bits_; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr bool operator==(const TSmallSet&) const = default;

private:
    Bits bits_ = 0;
};

enum TkvGridOption : unsigned char {
    goFixedVertLine = 0, goFixedHorzLine = 1, goVertLine = 2, goHorzLine = 3, goRangeSelect = 4,
    goDrawFocusSelected = 5, goRowSizing = 6, goColSizing = 7, goRowMoving = 8, goColMoving = 9,
    goEditing = 10, goTabs = 11, goRowSelect = 12, goAlwaysShowEditor = 13, goThumbTracking = 14
};
using TkvGridOptions = TSmallSet<TkvGridOption, std::uint16_t>;

enum TkvGridDrawStateItem : unsigned char { gdSelected = 0, gdFocused = 1, gdFixed = 2 };
using TkvGridDrawState = TSmallSet<TkvGridDrawStateItem, std::uint8_t>;

// Look of the sort marker: the classic bitmaps or a filled triangle.
enum TSortMarkStyle : unsigned char { sstClassic = 0, sstRed = 1, sstGreen = 2, sstBlue = 3, sstWhite = 4 };
// Kind of a column's values (0..14); the string grid gives the codes meaning.
using TSortStyle = unsigned char;
// The in-place editor's button for one cell.
enum TInplaceBtnStyle : unsigned char { ibsNone = 0, ibsEllipsis = 1, ibsPickList = 2, ibsDataList = 3 };

enum TGridState { gsNormal, gsSelecting, gsRowSizing, gsColSizing, gsRowMoving, gsColMoving };
enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };
enum TGridBorderStyle { gbsNone, gbsSingle };

struct TGridCoord {
    int X = 0, Y = 0;
    bool operator==(const TGridCoord&) const = default;
};
// A cell rectangle, both corners included.
struct TGridRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool operator==(const TGridRect&) const = default;
};

// The one cell-parameter object of a grid, handed to OnGetCellParams for each
// painted cell and when the editor loads a cell. Fields a pass does not
// preset keep what the previous cell left in them.
class TCellParams {
public:
    TCellParams() = default;
    TCellParams(const TCellParams&) = delete;
    TCellParams& operator=(const TCellParams&) = delete;

    TCanvasFont* Font = nullptr;  // not owned
    QImage* Bitmap = nullptr;     // the draw grid's bitmap pass only
    TkvGridDrawState State;
    TColor Background = clWindow;
    QString Text;
    int Indent = 0;
};

class TkvCustomGrid;
class TkvInplaceEdit;
class TPickListBox;

using TNotifyEvent = std::function<void(QObject* sender)>;

// The family's events; a unit of their own, since the SQL editor and the
// data-aware grid have events of the same names with other parameters.
namespace kvgrids {
using TGetCellParamsEvent = std::function<void(TkvCustomGrid* Sender, int ACol, int ARow, TCellParams& Params)>;
using TGetColFormatEvent =
    std::function<void(TkvCustomGrid* Sender, int ACol, TSortStyle& AStyle, QString& aPrefix, QString& aSuffix)>;
using TEditBtnStyleEvent = std::function<void(TkvCustomGrid* Sender, int ACol, int ARow, TInplaceBtnStyle& Style)>;
using TPicklistEvent = std::function<void(TkvCustomGrid* Sender, int ACol, int ARow, QStringList& PickList)>;
// Draws one item alone on Sender->Canvas().
using TDrawPicklistItemEvent =
    std::function<void(TPickListBox* Sender, const QString& ItemText, const TRect& Rect, int ACol, int ARow)>;
using TEditLimitEvent = std::function<void(TkvCustomGrid* Sender, int& MaxLength)>;
using TEditShowEvent = std::function<void(TkvCustomGrid* Sender, int ACol, int ARow, bool& CanShow)>;
using TDropFilesEvent = std::function<void(TkvCustomGrid* Sender, int X, int Y, const QStringList& AFiles)>;
// Control events. Key codes are Qt::Key values; 0 clears a key.
using TKeyEvent = std::function<void(QObject* Sender, int& Key, Qt::KeyboardModifiers Shift)>;
using TKeyPressEvent = std::function<void(QObject* Sender, QChar& Key)>;
using TMouseEvent =
    std::function<void(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(QObject* Sender, Qt::KeyboardModifiers Shift, int X, int Y)>;
using TMouseWheelUpDownEvent =
    std::function<void(QObject* Sender, Qt::KeyboardModifiers Shift, const QPoint& MousePos, bool& Handled)>;
// The draw grid's events.
using TDrawCellEvent =
    std::function<void(TkvCustomGrid* Sender, int ACol, int ARow, const TRect& Rect, TkvGridDrawState State)>;
using TSelectCellEvent = std::function<void(TkvCustomGrid* Sender, int ACol, int ARow, bool& CanSelect)>;
using TGetEditEvent = std::function<void(TkvCustomGrid* Sender, int ACol, int ARow, QString& Value)>;
using TSetEditEvent = std::function<void(TkvCustomGrid* Sender, int ACol, int ARow, const QString& Value)>;
using TMovedEvent = std::function<void(TkvCustomGrid* Sender, int FromIndex, int ToIndex)>;
}  // namespace kvgrids

// One axis of the geometry of a paint or hit test.
struct TGridAxisDrawInfo {
    int EffectiveLineWidth = 0;
    int FixedBoundary = 0;
    int GridBoundary = 0;
    int GridExtent = 0;
    int LastFullVisibleCell = 0;
    int FullVisBoundary = 0;
    int FixedCellCount = 0;
    int FirstGridCell = 0;
    int GridCellCount = 0;
    const TkvCustomGrid* Grid = nullptr;
    bool Horz = true;
    int GetExtent(int index) const;
};
struct TGridDrawInfo {
    TGridAxisDrawInfo Horz, Vert;
};

// The grid core. Pixel coordinates are those of the client area (the
// viewport); the border and scroll bars lie outside it.
class TkvCustomGrid : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TkvCustomGrid(QWidget* parent = nullptr);
    ~TkvCustomGrid() override;

    // Counts and extents.
    int ColCount() const { return colCount_; }
    void SetColCount(int value);
    int RowCount() const { return rowCount_; }
    void SetRowCount(int value);
    int FixedCols() const { return fixedCols_; }
    void SetFixedCols(int value);
    int FixedRows() const { return fixedRows_; }
    void SetFixedRows(int value);
    int DefaultColWidth() const { return defaultColWidth_; }
    void SetDefaultColWidth(int value);
    int DefaultRowHeight() const { return defaultRowHeight_; }
    void SetDefaultRowHeight(int value);
    int GridLineWidth() const { return gridLineWidth_; }
    void SetGridLineWidth(int value);
    int ColWidths(int index) const;
    void SetColWidths(int index, int value);
    int RowHeights(int index) const;
    void SetRowHeights(int index, int value);
    bool TabStops(int index) const;
    void SetTabStops(int index, bool value);
    // Whether the width (height) array exists, and its entries: what the
    // grid streams as "ColWidths" and "RowHeights".
    bool HasColWidths() const { return !colWidths_.empty(); }
    bool HasRowHeights() const { return !rowHeights_.empty(); }
    std::vector<int> ColWidthsList() const { return colWidths_; }
    std::vector<int> RowHeightsList() const { return rowHeights_; }

    // Current cell, selection and view.
    int Col() const { return current_.X; }
    void SetCol(int value);
    int Row() const { return current_.Y; }
    void SetRow(int value);
    int LeftCol() const { return topLeft_.X; }
    void SetLeftCol(int value);
    int TopRow() const { return topLeft_.Y; }
    void SetTopRow(int value);
    TGridRect Selection() const;
    void SetSelection(const TGridRect& value);
    int VisibleColCount() const;
    int VisibleRowCount() const;

    TkvGridOptions Options() const { return options_; }
    void SetOptions(TkvGridOptions value);
    TScrollStyle ScrollBars() const { return scrollBars_; }
    void SetScrollBars(TScrollStyle value);
    TGridBorderStyle BorderStyle() const { return borderStyle_; }
    void SetBorderStyle(TGridBorderStyle value);
    TColor FixedColor() const { return fixedColor_; }
    void SetFixedColor(TColor value);
    TColor Color() const { return color_; }
    void SetColor(TColor value);
    TColor FontColor() const { return fontColor_; }
    void SetFontColor(TColor value);
    bool DefaultDrawing() const { return defaultDrawing_; }
    void SetDefaultDrawing(bool value);
    bool Ctl3D() const { return ctl3D_; }
    void SetCtl3D(bool value);
    bool EditorMode() const { return editorMode_; }
    void SetEditorMode(bool value);
    TkvInplaceEdit* InplaceEditor() const { return inplaceEdit_; }
    TGridState GridState() const { return gridState_; }

    // The family's own properties.
    TkvBtnForm EdgeForm() const { return edgeForm_; }
    void SetEdgeForm(TkvBtnForm value);
    bool Shadowed() const { return shadowed_; }
    void SetShadowed(bool value);
    TCellParams& CellParams() { return cellParams_; }
    int FlatBorderWidth() const { return flatBorderWidth_; }
    int SunkenRow() const { return sunkenRow_; }
    TSortMarkStyle SortMarkerStyle() const { return sortMarkerStyle_; }
    void SetSortMarkerStyle(TSortMarkStyle value);
    int SortFactor() const { return sortFactor_; }
    bool SortDescending() const { return sortDescending_; }
    bool AutoSort() const { return autoSort_; }
    void SetAutoSort(bool value) { autoSort_ = value; }
    int TitleDownCol() const { return titleDownCol_; }
    QPoint TitleDownPos() const { return titleDownPos_; }
    bool TitlePressed() const { return titlePressed_; }
    bool TitleTracking() const { return titleTracking_; }
    int SortColumn() const { return sortColumn_; }
    bool TitleButtons() const { return titleButtons_; }
    void SetTitleButtons(bool value);
    bool AlwaysCanResizeCols() const { return alwaysCanResizeCols_; }
    void SetAlwaysCanResizeCols(bool value) { alwaysCanResizeCols_ = value; }
    int MinColWidth() const { return minColWidth_; }
    void SetMinColWidth(int value) { minColWidth_ = value; }
    bool AutoFit() const { return autoFit_; }
    void SetAutoFit(bool value);
    bool CurRowSunken() const { return curRowSunken_; }
    void SetCurRowSunken(bool value);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);
    bool Flat() const { return flat_; }
    void SetFlat(bool value);
    bool AcceptFiles() const { return acceptFiles_; }
    void SetAcceptFiles(bool value);

    // Operations.
    // The cell under a client point; both -1 when either part is outside.
    void MouseToCell(int X, int Y, int& ACol, int& ARow) const;
    TGridCoord MouseCoord(int X, int Y) const;
    // The cell's client rectangle; empty when the cell is not visible.
    TRect CellRect(int ACol, int ARow) const;
    TRect BoxRect(int ALeft, int ATop, int ARight, int ABottom) const;
    virtual void GetColFormat(int ACol, TSortStyle& AStyle, QString& aPrefix, QString& aSuffix);
    virtual void Sort(int ACol);
    virtual void ClearSort();
    virtual void Resort();
    void FitColumns(int FromCol);
    virtual void DeleteColumn(int ACol);
    virtual void DeleteRow(int ARow);
    void MoveColumn(int FromIndex, int ToIndex);
    void MoveRow(int FromIndex, int ToIndex);
    void InvalidateCell(int ACol, int ARow);
    void InvalidateRow(int ARow);
    void InvalidateCol(int ACol);
    void InvalidateGrid();
    void ShowEditor();
    void HideEditor();
    void ShowEditorChar(QChar ch);
    void InvalidateEditor();
    void UpdateScrollRange();
    // Top of a row in the sunken-row geometry (one pixel per grid line).
    int GetRowTop(int ARow) const;
    void InvalidateSunkenRow();
    void TrackTitleButton(int X, int Y);
    void StopTitleTracking();
    void DrawSortMarker(int X, int Y);
    // The canvas of the paint in progress (none outside painting).
    TCanvas* Canvas() const { return canvas_; }
    // Client width and height (the viewport's).
    int ClientWidth() const;
    int ClientHeight() const;
    // The grid or its editor has the keyboard focus of its window.
    bool IsActiveControl() const;
    bool UseRightToLeftAlignment() const { return false; }
    // Id of the auto-scroll timer while it runs (0 otherwise) and its period.
    int ScrollTimerId() const { return scrollTimer_; }
    static constexpr int ScrollTimerInterval = 60;
    // The system's vertical scroll-bar width.
    int VScrollBarWidth() const;

    // Events.
    kvgrids::TGetCellParamsEvent OnGetCellParams;
    kvgrids::TGetColFormatEvent OnGetColFormat;
    TNotifyEvent OnEditChange;
    kvgrids::TEditLimitEvent OnGetEditLimit;
    kvgrids::TEditShowEvent OnShowEditor;
    kvgrids::TDropFilesEvent OnDropFiles;
    kvgrids::TEditBtnStyleEvent OnGetEditBtnStyle;
    kvgrids::TPicklistEvent OnGetPicklist;
    TNotifyEvent OnEditButtonClick;
    kvgrids::TDrawPicklistItemEvent OnDrawPickListItem;
    // Control events.
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    kvgrids::TKeyEvent OnKeyDown;
    kvgrids::TKeyEvent OnKeyUp;
    kvgrids::TKeyPressEvent OnKeyPress;
    kvgrids::TMouseEvent OnMouseDown;
    kvgrids::TMouseEvent OnMouseUp;
    kvgrids::TMouseMoveEvent OnMouseMove;
    kvgrids::TMouseWheelUpDownEvent OnMouseWheelDown;
    kvgrids::TMouseWheelUpDownEvent OnMouseWheelUp;

protected:
    friend class TkvInplaceEdit;
    friend class TPickListBox;
    friend struct TGridAxisDrawInfo;

    // Virtual operations of the core.
    virtual void CalcSizingState(int X, int Y, TGridState& State, int& Index, int& SizingPos, int& SizingOfs,
                                 const TGridDrawInfo& FixedInfo);
    virtual TkvInplaceEdit* CreateEditor();
    virtual bool CanEditShow();
    virtual void DrawCell(int ACol, int ARow, const TRect& ARect, TkvGridDrawState AState) = 0;
    virtual bool SelectCell(int ACol, int ARow);
    virtual bool CanEditAcceptKey(QChar Key);
    virtual bool CanGridAcceptKey(int Key, Qt::KeyboardModifiers Shift);
    virtual bool CanEditModify();
    virtual QString GetEditText(int ACol, int ARow);
    virtual void SetEditText(int ACol, int ARow, const QString& Value);
    virtual QString GetEditMask(int ACol, int ARow);
    virtual int GetEditLimit();
    virtual void ColumnMoved(int FromIndex, int ToIndex);
    virtual void RowMoved(int FromIndex, int ToIndex);
    virtual void SizeChanged(int OldColCount, int OldRowCount);
    virtual void TopLeftChanged();
    virtual void TimedScroll(bool left, bool right, bool up, bool down);
    virtual void ColWidthsChanged();
    virtual void RowHeightsChanged();
    virtual bool BeginColumnDrag(int& Origin, int& Destination, const QPoint& MousePt);
    virtual bool CheckColumnDrag(int& Origin, int& Destination, const QPoint& MousePt);
    virtual bool EndColumnDrag(int& Origin, int& Destination, const QPoint& MousePt);
    virtual bool BeginRowDrag(int& Origin, int& Destination, const QPoint& MousePt);
    virtual bool CheckRowDrag(int& Origin, int& Destination, const QPoint& MousePt);
    virtual bool EndRowDrag(int& Origin, int& Destination, const QPoint& MousePt);
    virtual void DoEditChange();
    virtual void EditButtonClick();
    virtual TInplaceBtnStyle GetEditBtnStyle(int ACol, int ARow);
    virtual void GetPickList(int ACol, int ARow, QStringList& Items);
    virtual void GetCellParams(int ACol, int ARow, TkvGridDrawState State);

    // Control handlers (Qt events are turned into these).
    virtual void KeyDown(int& Key, Qt::KeyboardModifiers Shift);
    virtual void KeyUp(int& Key, Qt::KeyboardModifiers Shift);
    virtual void KeyPress(QChar& Key);
    virtual void MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y, bool Double);
    virtual void MouseMove(Qt::KeyboardModifiers Shift, int X, int Y);
    virtual void MouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    virtual bool DoMouseWheelDown(Qt::KeyboardModifiers Shift, const QPoint& MousePos);
    virtual bool DoMouseWheelUp(Qt::KeyboardModifiers Shift, const QPoint& MousePos);
    virtual void DoExit();
    virtual void Click();
    virtual void DblClick();
    virtual void Paint();
    // A character typed on the grid (after KeyDown).
    void CharMessage(QChar ch);

    void SetSortColumn(int value) { sortColumn_ = value; }
    void SetSortFactor(int value) { sortFactor_ = value; }
    void SetSortDescending(bool value) { sortDescending_ = value; }

    void CalcDrawInfo(TGridDrawInfo& info) const;
    void CalcDrawInfoXY(TGridDrawInfo& info, int UseWidth, int UseHeight) const;
    void CalcFixedInfo(TGridDrawInfo& info) const;
    TGridCoord CalcCoordFromPoint(int X, int Y, const TGridDrawInfo& info) const;
    TGridCoord CalcMaxTopLeft(const TGridCoord& Coord, const TGridDrawInfo& info) const;
    void GridRectToScreenRect(const TGridRect& gridRect, TRect& screenRect, bool includeLine) const;
    void InvalidateRect(const TGridRect& r);
    void MoveCurrent(int ACol, int ARow, bool MoveAnchor, bool Show);
    void MoveAnchor(const TGridCoord& NewAnchor);
    void FocusCell(int ACol, int ARow, bool MoveAnchor);
    void ClampInView(const TGridCoord& Coord);
    void MoveTopLeft(int ALeft, int ATop);
    void TopLeftMoved(const TGridCoord& OldTopLeft);
    void SelectionMoved(const TGridRect& OldSel);
    void ChangeSize(int NewColCount, int NewRowCount);
    void Initialize();
    void UpdateEdit();
    void HideEdit();
    void UpdateText();
    // The user changed the editor's text: a string grid takes it into the
    // cell at once; a data-aware grid keeps it until the cell is left.
    virtual void EditTextEdited();
    // A grid whose rows are a window on more data (a data set) gives the
    // vertical scroll bar its own range and follows it; false: the rows.
    virtual bool DataScrollRange(int& minimum, int& maximum, int& page, int& value);
    virtual bool DataScrollTo(int value);
    void DrawSizingLine(const TGridDrawInfo& info);
    void DrawMove();
    void MoveAndScroll(int Mouse, int CellHit, TGridDrawInfo& info, bool horz, const QPoint& MousePt);
    void ScrollTimerTick();
    // Runs DoExit when the focus has gone to a control outside the grid.
    void ExitIfFocusLeft();
    void StartScrollTimer();
    void StopScrollTimer();
    void UpdateBorder();
    int BorderWidth() const;

    // Qt plumbing.
    bool event(QEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void changeEvent(QEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void DrawCells(const TGridDrawInfo& info, int ACol, int ARow, int StartX, int StartY, int StopX, int StopY,
                   TColor AColor, TkvGridDrawState IncludeDrawState, const TGridRect& Sel, unsigned frame1,
                   unsigned frame2);
    void DrawLines(const TGridDrawInfo& info, bool DoHorz, bool DoVert, int ACol, int ARow, const int bounds[4],
                   TColor OnColor, TColor OffColor);
    void ResizeExtents(std::vector<int>& extents, int newCount, int defaultValue);
    void CheckCountLimit(int newCount) const;

    int colCount_ = 5, rowCount_ = 5;
    int fixedCols_ = 1, fixedRows_ = 1;
    TGridCoord current_, anchor_, topLeft_;
    std::vector<int> colWidths_, rowHeights_, tabStops_;
    int defaultColWidth_ = 64, defaultRowHeight_ = 20, gridLineWidth_ = 1;
    TkvGridOptions options_;
    TScrollStyle scrollBars_ = ssBoth;
    TGridBorderStyle borderStyle_ = gbsSingle;
    TColor fixedColor_ = clBtnFace, color_ = clWindow, fontColor_ = clWindowText;
    bool defaultDrawing_ = true;
    bool ctl3D_ = true;
    bool editorMode_ = false;
    bool canEditModify_ = true;
    TGridState gridState_ = gsNormal;
    int sizingIndex_ = 0, sizingPos_ = 0, sizingOfs_ = 0;
    int moveIndex_ = 0, movePos_ = 0;
    bool moveDrawn_ = false;
    QPoint hitTest_;
    TkvInplaceEdit* inplaceEdit_ = nullptr;  // child widget
    int inplaceCol_ = -1, inplaceRow_ = -1;
    int scrollTimer_ = 0;
    bool layoutDone_ = false;
    int scrollUpdating_ = 0;
    bool fitting_ = false;

    TkvBtnForm edgeForm_ = efRect;
    bool shadowed_ = true;
    TCellParams cellParams_;
    int flatBorderWidth_ = 0;
    int sunkenRow_ = -1;
    TSortMarkStyle sortMarkerStyle_ = sstClassic;
    int sortFactor_ = 1;
    bool sortDescending_ = false;
    bool autoSort_ = false;
    int titleDownCol_ = -1;
    QPoint titleDownPos_;
    bool titlePressed_ = false;
    bool titleTracking_ = false;
    int sortColumn_ = -1;
    bool titleButtons_ = false;
    bool alwaysCanResizeCols_ = false;
    int minColWidth_ = 2;
    bool autoFit_ = false;
    bool curRowSunken_ = false;
    bool readOnly_ = false;
    bool flat_ = false;
    bool acceptFiles_ = false;

    TCanvas* canvas_ = nullptr;
    QRegion paintRegion_;
};

// The draw grid: the core with every property public and the draw grid's
// events. Cells are drawn by the owner (OnDrawCell, OnGetCellParams with a
// bitmap to fill).
class TkvGrid : public TkvCustomGrid {
    Q_OBJECT
public:
    explicit TkvGrid(QWidget* parent = nullptr);

    void DeleteRow(int ARow) override;

    kvgrids::TDrawCellEvent OnDrawCell;
    kvgrids::TSelectCellEvent OnSelectCell;
    kvgrids::TGetEditEvent OnGetEditText;
    kvgrids::TGetEditEvent OnGetEditMask;
    kvgrids::TSetEditEvent OnSetEditText;
    kvgrids::TMovedEvent OnColumnMoved;
    kvgrids::TMovedEvent OnRowMoved;
    TNotifyEvent OnTopLeftChanged;

protected:
    void DrawCell(int ACol, int ARow, const TRect& ARect, TkvGridDrawState AState) override;
    bool SelectCell(int ACol, int ARow) override;
    QString GetEditText(int ACol, int ARow) override;
    QString GetEditMask(int ACol, int ARow) override;
    void SetEditText(int ACol, int ARow, const QString& Value) override;
    void ColumnMoved(int FromIndex, int ToIndex) override;
    void RowMoved(int FromIndex, int ToIndex) override;
    void TopLeftChanged() override;
};
// The draw grid under its other name.
using TkvDrawGrid = TkvGrid;

// The drop-down list of the in-place editor: a topmost, unfocused list that
// the editor feeds with keys; typing selects by prefix (type-ahead).
class TPickListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TPickListBox(TkvInplaceEdit* editor);

    // The list font's text height plus 1, at least 9.
    virtual int GetItemHeight() const;
    int ItemHeight() const { return itemHeight_; }
    void SetItemHeight(int value);
    QString SearchText() const { return searchText_; }
    quint32 SearchTickCount() const { return searchTickCount_; }
    // Client width and height (inside the one-pixel border).
    int ClientWidth() const;
    int ClientHeight() const;
    // The canvas of the item being drawn (none outside drawing).
    TCanvas* Canvas() const { return canvas_; }
    TkvInplaceEdit* Editor() const { return editor_; }

    // The millisecond tick count the type-ahead compares (a seam for tests).
    using TTickSource = std::function<quint32()>;
    static void SetTickSourceForTesting(TTickSource source);
    static quint32 TickCount();

    // Draws one item (the owner's event or the default look).
    void DrawItem(TCanvas& canvas, int index, const TRect& rect, bool selected);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    TkvInplaceEdit* editor_;
    QString searchText_;
    quint32 searchTickCount_ = 0;
    int itemHeight_ = 11;
    TCanvas* canvas_ = nullptr;
};

// The edit box laid over the current cell, with an optional ellipsis or
// drop-down button at its right edge.
class TkvInplaceEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TkvInplaceEdit(TkvCustomGrid* grid);
    ~TkvInplaceEdit() override;

    TkvCustomGrid* Grid() const { return grid_; }
    quint64 ClickTime() const { return clickTime_; }
    void SetClickTime(quint64 value) { clickTime_ = value; }
    int ButtonWidth() const { return buttonWidth_; }
    TPickListBox* PickList() const { return pickList_; }
    QListWidget* ActiveList() const { return activeList_; }
    TInplaceBtnStyle EditStyle() const { return editStyle_; }
    bool ListVisible() const { return listVisible_; }
    bool Tracking() const { return tracking_; }
    bool Pressed() const { return pressed_; }
    TRect ButtonRect() const;
    // The text rectangle (where the text is laid out).
    TRect TextRect() const { return textRect_; }
    // The length limit the grid gave (0 none; -1 refuses modification).
    int MaxLength() const { return maxLength_; }
    void SetMaxLength(int value);

    // Operations the grid calls.
    void Move(const TRect& loc);
    void UpdateLoc(const TRect& loc);
    void HideEditor();
    void InvalidateEditor();
    void Deselect();
    virtual void UpdateContents();
    void DropDown();
    void CloseUp(bool Accept);
    void SetEditStyle(TInplaceBtnStyle value);
    // Clipboard commands, refused when the grid refuses modification.
    void Paste();
    void Cut();
    void Clear();

    TNotifyEvent OnChange;

protected:
    friend class TPickListBox;
    virtual void BoundsChanged();
    virtual QListWidget* GetDataList() { return nullptr; }
    virtual void DropDownDataList() {}
    virtual void FillPickList(TPickListBox& list);
    virtual void GetEmptyListValue(QString& Value) { Value.clear(); }
    virtual void ApplyListValue(const std::optional<QString>& Value, bool Accept);
    void ListMouseUp(Qt::MouseButton Button, int X, int Y);
    void DoDropDownKeys(int& Key, Qt::KeyboardModifiers Shift);
    void TrackButton(int X, int Y);
    void StopTracking();
    void KeyDown(int& Key, Qt::KeyboardModifiers Shift);
    void KeyPress(QChar& Key);

    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    void SetBounds(const TRect& loc, bool repaintAlways);
    void TextChanged();

    TkvCustomGrid* grid_;
    quint64 clickTime_ = 0;
    int buttonWidth_ = 16;
    TPickListBox* pickList_ = nullptr;  // child window, owned by Qt
    QListWidget* activeList_ = nullptr;
    TInplaceBtnStyle editStyle_ = ibsNone;
    bool listVisible_ = false;
    bool tracking_ = false;
    bool pressed_ = false;
    bool loading_ = false;
    bool inBounds_ = false;
    int maxLength_ = 0;
    TRect textRect_;
};

// The sort marker bitmaps "SMUP" and "SMDOWN" (10 by 9, fuchsia transparent).
QImage SortMarkerBitmap(const QString& name);
