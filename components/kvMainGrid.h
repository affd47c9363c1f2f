// The string grid of the grid family: TkvMainGrid keeps a text and an object
// per cell in the sparse cell store, sorts its rows by one column with the
// column's value kind (TSortStyle), swaps, clears and copies cell ranges,
// shows the texts that do not fit as two-part hints and lets its owner fold
// rows away (collapsible rows). TkvMainGridStrings is the TStrings view of one
// of its rows or columns. The comparison rules of the sort styles are free
// routines so that other code (and tests) can use them without a grid.
#pragma once

#include "kvSparseList.h"
#include "kvgrids.h"

#include <QLocale>
#include <QString>

#include <functional>
#include <memory>

class TkvHint;
class TkvMainGrid;

// The number and date conventions the comparisons read: the locale's unless
// a caller pins others.
struct TSortFormatSettings {
    QChar ThousandSeparator = QLatin1Char(',');
    QChar DecimalSeparator = QLatin1Char('.');
    QLocale Locale;  // date and time formats, and the locale-aware text comparisons

    // From QLocale() (the process's default locale).
    static TSortFormatSettings FromLocale(const QLocale& locale = QLocale());
};

// The comparison of two cell texts of a column: 1 when A sorts after B, 0
// when they are equal, -1 when A sorts before B.
//   0, 4 and the styles without a kind of their own (5, 6, 7, 11, 12, 13):
//        ordinal, case-sensitive
//   1    number; 8 number with thousands separators (removed first)
//   2    date and time in the locale's format (empty or unreadable: 0)
//   3    ordinal after upper-casing ASCII letters
//   9    locale-aware; 10 locale-aware ignoring case
//   14   Boolean: "true" (any case) after every other text
// Numbers: the first occurrence of the prefix and then of the suffix is
// removed, the decimal separator becomes "."; an empty text counts as 0; a
// text that does not read as a number sorts after every number, and two
// such texts compare equal.
int CompareSortTexts(TSortStyle style, const QString& a, const QString& b, const QString& prefix,
                     const QString& suffix, const TSortFormatSettings& format);
// The number a numeric cell holds (style 1 or 8); false when it is not one.
bool SortTextToNumber(TSortStyle style, QString text, const QString& prefix, const QString& suffix,
                      const TSortFormatSettings& format, double& value);

// A row's fold marker: the part of the text between its first "|" and its
// first "/" (at least two characters after the bar), "+N" when N hidden rows
// can be shown, "-N" when N rows can be hidden. Sign is '+' or '-'.
struct TRowMarker {
    QChar Sign;
    int Count = 0;
};
// False when the text carries no marker, or its count is not a whole number.
bool ParseRowMarker(const char* text, TRowMarker& marker);

using TExpandEvent = std::function<void(TkvMainGrid* Sender, int ARow, int IncCount)>;
using TCollapseEvent = std::function<void(TkvMainGrid* Sender, int ARow, int DecCount)>;

// A row (Index > 0: row Index - 1) or column (Index < 0: column -Index - 1)
// of a grid as a list of texts and objects; Index 0 is no view at all.
class TkvMainGridStrings : public TStrings {
public:
    TkvMainGridStrings(TkvMainGrid* grid, int index);

    QString Get(int index) const override;
    int GetCount() const override;
    void* GetObject(int index) const override;
    void Put(int index, const QString& s) override;
    void PutObject(int index, void* object) override;
    // Puts the text (a blank for an empty one) into the first empty item;
    // its index, -1 when every item holds a text.
    int Add(const QString& s) override;
    // Both raise EInvalidGridOperation "Cannot insert or delete rows from grid".
    void Insert(int index, const QString& s) override;
    void Delete(int index) override;
    void Clear() override;
    // From another list: its first items' texts and objects, in one update.
    void Assign(const TStrings& source) override;

    int ViewIndex() const { return index_; }

protected:
    void SetUpdateState(bool updating) override;

private:
    void CellOf(int item, int& col, int& row) const;

    TkvMainGrid* grid_;
    int index_;
};

// What a hint over a cell would show (CellHintAt).
struct TCellHint {
    bool Show = false;
    QString Text;
    QString Separator;  // " : " for the two-part hint of a two-column grid
    TRect CursorRect;   // client coordinates
};

// The string grid.
class TkvMainGrid : public TkvGrid {
    Q_OBJECT
public:
    explicit TkvMainGrid(QWidget* parent = nullptr);
    ~TkvMainGrid() override;

    QString Cells(int ACol, int ARow) const;
    void SetCells(int ACol, int ARow, const QString& value);
    void* Objects(int ACol, int ARow) const;
    void SetObjects(int ACol, int ARow, void* value);
    // The row's view, made on first use; writing a row assigns the view.
    TStrings& Rows(int index);
    void SetRows(int index, const TStrings& value);
    TStrings& Cols(int index);
    void SetCols(int index, const TStrings& value);

    virtual void SwapRows(int ACol, int ARow1, int ARow2);
    // Empties the texts of the range (objects stay).
    virtual void ClearCells(int Left, int Top, int Right, int Bottom);
    void Sort(int ACol) override;
    int CompareCells(int ACol, int ARow1, int ARow2);
    // The range as text: cells joined by TAB; with more than one row each
    // row ends with CR LF. A range given the wrong way round is turned.
    QString CopyText(int Left, int Top, int Right, int Bottom) const;
    // CopyText on the clipboard as plain text.
    void CopyToClipboard(int Left, int Top, int Right, int Bottom);

    bool CellHints() const { return cellHints_; }
    void SetCellHints(bool value) { cellHints_ = value; }
    bool CanHideRows() const { return canHideRows_; }
    void SetCanHideRows(bool value);
    // The control's ShowHint: hints are shown at all.
    bool ShowHint() const { return showHint_; }
    void SetShowHint(bool value) { showHint_ = value; }
    // The hint for a client point (the rules of the cell hints).
    TCellHint CellHintAt(int X, int Y);
    // The hint window on show (nullptr before the first hint).
    TkvHint* HintWindow() const { return hintWindow_.get(); }

    // Fires OnExpandRow (OnCollapseRow) when the row's column-0 object holds
    // a "+" ("-") marker; true when it fired.
    bool ExpandRow(int ARow);
    bool CollapseRow(int ARow);

    // Number and date conventions of the comparisons (the locale's at
    // construction).
    const TSortFormatSettings& FormatSettings() const { return format_; }
    void SetFormatSettings(const TSortFormatSettings& value) { format_ = value; }

    // The store of one row (nullptr while nothing was written to it).
    const TStringSparseList* RowData(int row) const { return RowList(row); }

    bool Updating() const { return updating_; }
    bool NeedsRepaint() const { return needsRepaint_; }

    TExpandEvent OnExpandRow;
    TCollapseEvent OnCollapseRow;

protected:
    friend class TkvMainGridStrings;
    void DrawCell(int ACol, int ARow, const TRect& ARect, TkvGridDrawState AState) override;
    void GetCellParams(int ACol, int ARow, TkvGridDrawState State) override;
    QString GetEditText(int ACol, int ARow) override;
    void SetEditText(int ACol, int ARow, const QString& Value) override;
    void ColumnMoved(int FromIndex, int ToIndex) override;
    void RowMoved(int FromIndex, int ToIndex) override;
    void MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y, bool Double) override;
    bool viewportEvent(QEvent* e) override;

private:
    TStringSparseList* RowList(int row) const;
    TStringSparseList& EnsureRowList(int row);
    TkvMainGridStrings& EnsureView(TSparseList& views, int index, int viewIndex);
    void CellChanged(int ACol, int ARow);
    void SetUpdating(bool value);
    bool FireMarker(int ARow, QChar sign);
    // The font a cell is drawn in (after OnGetCellParams).
    QFont CellFont(int ACol, int ARow);

    std::unique_ptr<TSparseList> data_;
    std::unique_ptr<TSparseList> rowViews_;
    std::unique_ptr<TSparseList> colViews_;
    bool updating_ = false;
    bool needsRepaint_ = false;
    int editUpdate_ = 0;
    bool cellHints_ = false;
    bool canHideRows_ = false;
    bool showHint_ = false;
    bool destroying_ = false;
    TSortFormatSettings format_;
    std::unique_ptr<TkvHint> hintWindow_;
    QString hintSeparator_;
};
