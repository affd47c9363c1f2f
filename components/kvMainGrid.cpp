// The string grid; see kvMainGrid.h.
#include "kvMainGrid.h"

#include "kvhint.h"

#include <QApplication>
#include <QClipboard>
#include <QCollator>
#include <QCursor>
#include <QDateTime>
#include <QEvent>
#include <QHelpEvent>
#include <QImage>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

const char* const SInsertDeleteRows = "Cannot insert or delete rows from grid";

int Sign(int v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

int CompareOrdinal(const QString& a, const QString& b) { return Sign(QString::compare(a, b, Qt::CaseSensitive)); }

// Shifts only the ASCII letters a to z down by 32 to their capitals; every other character,
// accented letters included, stays as it is, so "é" and "É" still compare as different.
QString UpperAscii(const QString& s)
{
    QString r = s;
    for (QChar& c : r)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 32);
    return r;
}

// Date and time as the locale writes them: date and time, the date alone,
// the time alone; ISO as the last resort. 0 when nothing reads.
double DateTimeValue(const QString& text, const QLocale& locale)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) return 0;
    static const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
    // Converts a date-time into days after the fixed epoch, with the time of day as the fraction;
    // for example, noon on the epoch day gives 0.5.
    auto days = [](const QDateTime& dt) { return double(epoch.msecsTo(dt)) / 86400000.0; };
    const QString date = locale.dateFormat(QLocale::ShortFormat);
    const QStringList times = {locale.timeFormat(QLocale::LongFormat), locale.timeFormat(QLocale::ShortFormat),
                               QStringLiteral("H:mm:ss"), QStringLiteral("H:mm")};
    // The combined date and time is tried first with each time format in turn, long before short,
    // so a text that also carries seconds is read with them.
    for (const QString& tf : times) {
        const QDateTime dt = locale.toDateTime(t, date + QLatin1Char(' ') + tf);
        if (dt.isValid()) return days(dt);
    }
    QDate d = locale.toDate(t, date);
    if (d.isValid()) return days(QDateTime(d, QTime(0, 0)));
    // A time alone counts as a fraction of one day with no date part; for example, "14:30" gives
    // 14.5 / 24, about 0.604.
    for (const QString& tf : times) {
        const QTime tm = locale.toTime(t, tf);
        if (tm.isValid()) return double(tm.msecsSinceStartOfDay()) / 86400000.0;
    }
    // ISO forms are tried only after every locale form has failed.
    QDateTime iso = QDateTime::fromString(t, Qt::ISODate);
    if (iso.isValid()) return days(iso);
    d = QDate::fromString(t, Qt::ISODate);
    if (d.isValid()) return days(QDateTime(d, QTime(0, 0)));
    return 0;
}

}  // namespace

TSortFormatSettings TSortFormatSettings::FromLocale(const QLocale& locale)
{
    TSortFormatSettings f;
    const QString group = locale.groupSeparator();
    const QString decimal = locale.decimalPoint();
    // Only the first character of each separator is kept; an empty separator from the locale falls
    // back to ',' and '.'.
    f.ThousandSeparator = group.isEmpty() ? QLatin1Char(',') : group.at(0);
    f.DecimalSeparator = decimal.isEmpty() ? QLatin1Char('.') : decimal.at(0);
    f.Locale = locale;
    return f;
}

bool SortTextToNumber(TSortStyle style, QString text, const QString& prefix, const QString& suffix,
                      const TSortFormatSettings& format, double& value)
{
    value = 0;
    // An empty text counts as the number 0 and succeeds. A text that becomes empty only after the
    // prefix, suffix or blanks are removed fails instead; for example, "$" with prefix "$" fails.
    if (text.isEmpty()) return true;
    if (!prefix.isEmpty()) {
        const int p = int(text.indexOf(prefix));
        if (p >= 0) text.remove(p, prefix.size());
    }
    if (!suffix.isEmpty()) {
        const int p = int(text.indexOf(suffix));
        if (p >= 0) text.remove(p, suffix.size());
    }
    // Every thousands separator is removed, but only for style 8; for example, "$1,234.50" with
    // prefix "$" becomes "1234.50", which reads as 1234.5.
    if (style == 8) text.remove(format.ThousandSeparator);
    // Only the first decimal separator becomes '.', so the C locale can read the number whatever
    // the grid's locale uses.
    if (format.DecimalSeparator != QLatin1Char('.')) {
        const int p = int(text.indexOf(format.DecimalSeparator));
        if (p >= 0) text[p] = QLatin1Char('.');
    }
    // Leading blanks are allowed, as the conversion always allowed them.
    int start = 0;
    while (start < text.size() && text.at(start) == QLatin1Char(' ')) ++start;
    text = text.mid(start);
    if (text.isEmpty()) return false;
    bool ok = false;
    value = QLocale::c().toDouble(text, &ok);
    if (!ok) value = 0;
    return ok;
}

int CompareSortTexts(TSortStyle style, const QString& a, const QString& b, const QString& prefix,
                     const QString& suffix, const TSortFormatSettings& format)
{
    switch (style) {
    case 1:
    case 8: {
        double va = 0, vb = 0;
        // Both texts are converted whether or not the other one reads, so the success flags decide
        // the order of mixed pairs.
        const bool oka = SortTextToNumber(style, a, prefix, suffix, format, va);
        const bool okb = SortTextToNumber(style, b, prefix, suffix, format, vb);
        if (oka && okb) return va > vb ? 1 : va < vb ? -1 : 0;
        // Two texts that are not numbers compare equal whatever they hold; for example, "n/a" and
        // "abc" give 0.
        if (!oka && !okb) return 0;
        return oka ? -1 : 1;  // a text that is not a number goes after the numbers
    }
    case 2: {
        // Unreadable and empty dates both become 0, so they tie with each other and with the epoch
        // itself.
        const double va = DateTimeValue(a, format.Locale), vb = DateTimeValue(b, format.Locale);
        return va > vb ? 1 : va < vb ? -1 : 0;
    }
    case 3: return CompareOrdinal(UpperAscii(a), UpperAscii(b));
    // A new collator is built from the locale on each call; the default collator keeps case
    // differences, while style 10 turns them off.
    case 9: return Sign(QCollator(format.Locale).compare(a, b));
    case 10: {
        QCollator c(format.Locale);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return Sign(c.compare(a, b));
    }
    case 14: {
        const bool ta = a.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        const bool tb = b.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        // Only the whole word "true", in any case, is true. Every other text, "yes" and "1"
        // included, ties with the rest and sorts before it.
        return ta == tb ? 0 : ta ? 1 : -1;
    }
    default: return CompareOrdinal(a, b);
    }
}

bool ParseRowMarker(const char* text, TRowMarker& marker)
{
    if (!text) return false;
    // Both searches find the first occurrence in the whole text, so a '/' that comes before the
    // '|' makes the marker fail even if a later '/' follows the bar.
    const char* bar = std::strchr(text, '|');
    const char* slash = std::strchr(text, '/');
    // At least two characters must lie between the bar and the slash: the sign and at least one
    // digit.
    if (!bar || !slash || slash - bar <= 2) return false;
    const QString part = QString::fromLatin1(bar + 1, int(slash - bar - 1));
    if (part.size() < 2 || (part.at(0) != QLatin1Char('+') && part.at(0) != QLatin1Char('-'))) return false;
    bool ok = false;
    // Blanks around the count are trimmed; for example, "x|-12 /y" gives Sign '-' and Count 12.
    const int n = part.mid(1).trimmed().toInt(&ok);
    if (!ok) return false;  // a damaged marker folds nothing
    marker.Sign = part.at(0);
    marker.Count = n;
    return true;
}

// ---------------------------------------------------------------------------
// TkvMainGridStrings

TkvMainGridStrings::TkvMainGridStrings(TkvMainGrid* grid, int index) : grid_(grid), index_(index) {}

void TkvMainGridStrings::CellOf(int item, int& col, int& row) const
{
    // Positive view indexes map to rows and negative ones to columns; for example, index 3 is row
    // 2 with the item as its column, and index -1 is column 0 with the item as its row.
    if (index_ > 0) {
        col = item;
        row = index_ - 1;
    } else {
        col = -index_ - 1;
        row = item;
    }
}

int TkvMainGridStrings::GetCount() const
{
    if (index_ == 0) return 0;
    // A row view has one item per column, and a column view has one item per row.
    return index_ > 0 ? grid_->ColCount() : grid_->RowCount();
}

QString TkvMainGridStrings::Get(int index) const
{
    if (index_ == 0) return {};
    int c, r;
    CellOf(index, c, r);
    return grid_->Cells(c, r);
}

void* TkvMainGridStrings::GetObject(int index) const
{
    if (index_ == 0) return nullptr;
    int c, r;
    CellOf(index, c, r);
    return grid_->Objects(c, r);
}

void TkvMainGridStrings::Put(int index, const QString& s)
{
    if (index_ == 0) return;
    int c, r;
    CellOf(index, c, r);
    grid_->SetCells(c, r, s);
}

void TkvMainGridStrings::PutObject(int index, void* object)
{
    if (index_ == 0) return;
    int c, r;
    CellOf(index, c, r);
    grid_->SetObjects(c, r, object);
}

int TkvMainGridStrings::Add(const QString& s)
{
    // Add never grows the grid; it only fills the first item whose text is empty.
    for (int i = 0; i < GetCount(); ++i)
        if (Get(i).isEmpty()) {
            // An empty text is stored as a blank so that the slot no longer counts as empty on the
            // next Add.
            Put(i, s.isEmpty() ? QStringLiteral(" ") : s);
            return i;
        }
    return -1;
}

void TkvMainGridStrings::Insert(int, const QString&) { throw EInvalidGridOperation(SInsertDeleteRows); }

void TkvMainGridStrings::Delete(int) { throw EInvalidGridOperation(SInsertDeleteRows); }

void TkvMainGridStrings::Clear()
{
    if (index_ == 0) return;
    BeginUpdate();
    // The guard's destructor pairs EndUpdate with BeginUpdate even when a write throws, so the
    // grid cannot stay in the updating state.
    struct Guard {
        TkvMainGridStrings* s;
        ~Guard() { s->EndUpdate(); }
    } guard{this};
    if (index_ > 0) {
        // Only the cells the row holds.
        TStringSparseList* row = grid_->RowList(index_ - 1);
        if (!row) return;
        // The indexes are collected before any cell is written, so the row list is not changed
        // while ForAll is walking it.
        std::vector<int> items;
        row->List().ForAll([&items](int i, void*) {
            items.push_back(i);
            return 0;
        });
        for (int i : items) {
            grid_->SetObjects(i, index_ - 1, nullptr);
            grid_->SetCells(i, index_ - 1, QString());
        }
    } else {
        for (int i = 0; i < GetCount(); ++i) {
            PutObject(i, nullptr);
            Put(i, QString());
        }
    }
}

void TkvMainGridStrings::Assign(const TStrings& source)
{
    BeginUpdate();
    struct Guard {
        TkvMainGridStrings* s;
        ~Guard() { s->EndUpdate(); }
    } guard{this};
    // Only as many items as both lists share are copied. Extra source items are dropped, and the
    // view's items beyond the source keep their contents.
    const int n = std::min(source.Count(), GetCount());
    for (int i = 0; i < n; ++i) {
        Put(i, source.Get(i));
        PutObject(i, source.GetObject(i));
    }
}

// Forwards the list's update state to the grid, so cell changes made inside an update are
// repainted once when it ends.
void TkvMainGridStrings::SetUpdateState(bool updating) { grid_->SetUpdating(updating); }

// ---------------------------------------------------------------------------
// TkvMainGrid

TkvMainGrid::TkvMainGrid(QWidget* parent) : TkvGrid(parent)
{
    // Each sparse list's size class is chosen from the column or row count at construction time
    // and is not changed afterwards.
    colViews_ = std::make_unique<TSparseList>(ColCount() >= 513 ? spaLarge : spaSmall);
    rowViews_ = std::make_unique<TSparseList>(RowCount() >= 257 ? spaLarge : spaSmall);
    data_ = std::make_unique<TSparseList>(RowCount() >= 257 ? spaLarge : spaSmall);
    SetSortDescending(false);
    format_ = TSortFormatSettings::FromLocale();
}

TkvMainGrid::~TkvMainGrid()
{
    // Set first so that ClearCells returns at once once teardown has begun.
    destroying_ = true;
    // The views and row lists are raw pointers owned by the sparse lists; each one is deleted here
    // before its list is cleared.
    auto freeViews = [](TSparseList& list) {
        list.ForAll([](int, void* p) {
            delete static_cast<TkvMainGridStrings*>(p);
            return 0;
        });
        list.Clear();
    };
    freeViews(*rowViews_);
    freeViews(*colViews_);
    data_->ForAll([](int, void* p) {
        delete static_cast<TStringSparseList*>(p);
        return 0;
    });
    data_->Clear();
}

// Null for a row that has never been written to, so readers must treat null as all-empty.
TStringSparseList* TkvMainGrid::RowList(int row) const { return static_cast<TStringSparseList*>(data_->Get(row)); }

TStringSparseList& TkvMainGrid::EnsureRowList(int row)
{
    TStringSparseList* list = RowList(row);
    if (!list) {
        // A negative row raises the index error before anything is allocated.
        if (row < 0) ListIndexError(row);
        // The unique_ptr frees the new list if Put throws; once Put succeeds, data_ owns the list
        // until the destructor deletes it.
        auto made = std::make_unique<TStringSparseList>(ColCount() >= 513 ? spaLarge : spaSmall);
        data_->Put(row, made.get());
        list = made.release();
    }
    return *list;
}

TkvMainGridStrings& TkvMainGrid::EnsureView(TSparseList& views, int index, int viewIndex)
{
    auto* view = static_cast<TkvMainGridStrings*>(views.Get(index));
    if (!view) {
        auto made = std::make_unique<TkvMainGridStrings>(this, viewIndex);
        views.Put(index, made.get());
        view = made.release();
    }
    return *view;
}

QString TkvMainGrid::Cells(int ACol, int ARow) const
{
    const TStringSparseList* list = RowList(ARow);
    return list ? list->Get(ACol) : QString();
}

void* TkvMainGrid::Objects(int ACol, int ARow) const
{
    const TStringSparseList* list = RowList(ARow);
    return list ? list->GetObject(ACol) : nullptr;
}

void TkvMainGrid::SetCells(int ACol, int ARow, const QString& value)
{
    EnsureRowList(ARow).Put(ACol, value);
    // Writing a cell also creates the view for its column and its row. For example, SetCells(2, 5,
    // …) ensures column view -3 and row view 6.
    EnsureView(*colViews_, ACol, -ACol - 1);
    EnsureView(*rowViews_, ARow, ARow + 1);
    CellChanged(ACol, ARow);
}

void TkvMainGrid::SetObjects(int ACol, int ARow, void* value)
{
    EnsureRowList(ARow).PutObject(ACol, value);
    EnsureView(*colViews_, ACol, -ACol - 1);
    EnsureView(*rowViews_, ARow, ARow + 1);
    CellChanged(ACol, ARow);
}

TStrings& TkvMainGrid::Rows(int index)
{
    if (index < 0) ListIndexError(index);
    return EnsureView(*rowViews_, index, index + 1);
}

void TkvMainGrid::SetRows(int index, const TStrings& value) { Rows(index).Assign(value); }

TStrings& TkvMainGrid::Cols(int index)
{
    if (index < 0) ListIndexError(index);
    return EnsureView(*colViews_, index, -index - 1);
}

void TkvMainGrid::SetCols(int index, const TStrings& value) { Cols(index).Assign(value); }

void TkvMainGrid::CellChanged(int ACol, int ARow)
{
    // While an update is running, the change is only recorded; SetUpdating later repaints the
    // whole grid once.
    if (updating_)
        needsRepaint_ = true;
    else {
        InvalidateCell(ACol, ARow);
        // The editor is refreshed only when the change did not come from the editor itself through
        // SetEditText, which holds editUpdate_ above 0 while it writes.
        if (ACol == Col() && ARow == Row() && editUpdate_ == 0) InvalidateEditor();
    }
}

void TkvMainGrid::SetUpdating(bool value)
{
    updating_ = value;
    // Leaving the update state repaints the grid only if some cell changed during the update.
    if (!value && needsRepaint_) {
        InvalidateGrid();
        needsRepaint_ = false;
    }
}

void TkvMainGrid::SetCanHideRows(bool value)
{
    if (canHideRows_ == value) return;
    canHideRows_ = value;
    InvalidateGrid();
}

// ---------------------------------------------------------------------------
// Rows: swapping, clearing, sorting, copying

void TkvMainGrid::SwapRows(int ACol, int ARow1, int ARow2)
{
    // The sort column's objects are saved before the swap so they can be put back in their
    // original rows afterwards.
    void* obj1 = Objects(ACol, ARow1);
    void* obj2 = Objects(ACol, ARow2);
    const int h1 = RowHeights(ARow1), h2 = RowHeights(ARow2);
    const int n = ColCount();
    std::vector<QString> texts(static_cast<size_t>(n));
    std::vector<void*> objects(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) {
        texts[size_t(c)] = Cells(c, ARow1);
        objects[size_t(c)] = Objects(c, ARow1);
    }
    // Each row is swapped whole, texts and objects of every column, through SetCells and
    // SetObjects, so each written cell goes through CellChanged.
    for (int c = 0; c < n; ++c) {
        SetCells(c, ARow1, Cells(c, ARow2));
        SetObjects(c, ARow1, Objects(c, ARow2));
    }
    for (int c = 0; c < n; ++c) {
        SetCells(c, ARow2, texts[size_t(c)]);
        SetObjects(c, ARow2, objects[size_t(c)]);
    }
    // The sort column's objects stay in their rows.
    SetObjects(ACol, ARow1, obj1);
    SetObjects(ACol, ARow2, obj2);
    // Row heights are exchanged only when they differ.
    if (h1 != h2) {
        SetRowHeights(ARow1, h2);
        SetRowHeights(ARow2, h1);
    }
}

void TkvMainGrid::ClearCells(int Left, int Top, int Right, int Bottom)
{
    if (destroying_) return;
    // A range given in the wrong direction is turned around before the loops run.
    if (Left > Right) std::swap(Left, Right);
    if (Top > Bottom) std::swap(Top, Bottom);
    // Only cells that are not already empty are written, so objects stay as they are and unchanged
    // cells cause no repaint.
    for (int r = Top; r <= Bottom; ++r)
        for (int c = Left; c <= Right; ++c)
            if (!Cells(c, r).isEmpty()) SetCells(c, r, QString());
}

int TkvMainGrid::CompareCells(int ACol, int ARow1, int ARow2)
{
    // Starts at style 0, which CompareSortTexts treats as the ordinal comparison.
    TSortStyle style = 0;
    QString prefix, suffix;
    GetColFormat(ACol, style, prefix, suffix);
    return CompareSortTexts(style, Cells(ACol, ARow1), Cells(ACol, ARow2), prefix, suffix, format_);
}

void TkvMainGrid::Sort(int ACol)
{
    // The sort column is recorded even when there are too few rows to sort.
    SetSortColumn(ACol);
    if (RowCount() < 2) return;
    // The factor is 1 for ascending order and -1 for descending.
    SetSortFactor(SortDescending() ? -1 : 1);
    const int n = ColCount();
    std::vector<QString> current(static_cast<size_t>(n));
    const int curRow = Row();
    // The current row's texts are saved so that the selection can follow that row after the sort.
    for (int c = 0; c < n; ++c) current[size_t(c)] = Cells(c, curRow);
    bool swapped = true;
    while (swapped) {
        swapped = false;
        // Repeated passes over adjacent rows swap a pair only when its comparison equals the
        // factor. Equal rows are never swapped, so their order holds, and the fixed rows never
        // move.
        for (int r = FixedRows(); r <= RowCount() - 2; ++r)
            if (CompareCells(ACol, r, r + 1) == SortFactor()) {
                SwapRows(ACol, r, r + 1);
                swapped = true;
            }
    }
    // The selection moves to the first row whose texts all match the saved ones; with duplicate
    // rows this can be a different row than before, and objects are not compared.
    for (int r = FixedRows(); r < RowCount(); ++r) {
        bool same = true;
        for (int c = 0; c < n && same; ++c) same = Cells(c, r) == current[size_t(c)];
        if (same) {
            if (r != Row()) SetRow(r);
            break;
        }
    }
    InvalidateGrid();
}

QString TkvMainGrid::CopyText(int Left, int Top, int Right, int Bottom) const
{
    if (Left > Right) std::swap(Left, Right);
    if (Top > Bottom) std::swap(Top, Bottom);
    // The capacity is an estimate: one extra character per cell for its TAB, and one more per row
    // for the line end when the range has several rows.
    qsizetype length = 0;
    for (int r = Top; r <= Bottom; ++r)
        for (int c = Left; c <= Right; ++c) length += Cells(c, r).size() + 1;
    if (Top < Bottom) length += Bottom - Top + 1;
    QString text;
    text.reserve(length);
    for (int r = Top; r <= Bottom; ++r) {
        for (int c = Left; c <= Right; ++c) {
            if (c > Left) text += QLatin1Char('\t');
            text += Cells(c, r);
        }
        // For example, a 2 by 2 range with "a", "b", "c", "d" gives "a\tb\r\nc\td\r\n", while a
        // single row "a", "b" gives "a\tb" with no line end.
        if (Top < Bottom) text += QStringLiteral("\r\n");
    }
    return text;
}

void TkvMainGrid::CopyToClipboard(int Left, int Top, int Right, int Bottom)
{
    QApplication::clipboard()->setText(CopyText(Left, Top, Right, Bottom));
}

// ---------------------------------------------------------------------------
// Painting and editing

void TkvMainGrid::GetCellParams(int ACol, int ARow, TkvGridDrawState State)
{
    TCellParams& p = CellParams();
    TCanvas* c = Canvas();
    p.State = State;
    // The parameters start from the canvas's font and brush; without a canvas the font is null and
    // the background is the control's Color.
    p.Font = c ? &c->Font : nullptr;
    p.Background = c ? c->Brush.Color : Color();
    p.Text = Cells(ACol, ARow);
    p.Indent = 2;
    if (OnGetCellParams) OnGetCellParams(this, ACol, ARow, p);
    if (c) {
        c->Brush.Color = p.Background;
        // The font is copied back only when the handler pointed Font at a different font object;
        // changes made to the canvas font in place are already there.
        if (p.Font && p.Font != &c->Font) c->Font = *p.Font;
    }
}

void TkvMainGrid::DrawCell(int ACol, int ARow, const TRect& ARect, TkvGridDrawState AState)
{
    TCanvas* c = Canvas();
    if (DefaultDrawing() && c) {
        GetCellParams(ACol, ARow, AState);
        QString text = CellParams().Text;
        const int indent = CellParams().Indent;
        const TBrushStyle oldStyle = c->Brush.Style;
        // The title cells of title buttons are left unfilled, with a clear brush, so the
        // background drawn for them shows through.
        const bool clearBrush = TitleButtons() && ARow < FixedRows();
        if (clearBrush) c->Brush.Style = bsClear;
        // The cell's background as the parameters asked for it.
        if (!clearBrush) c->FillRect(ARect);
        TRect r = ARect;
        // A pressed title cell's text is drawn one pixel down and to the right.
        if (TitlePressed() && TitleDownCol() == ACol && ARow == 0) {
            ++r.Left;
            ++r.Top;
        }
        // Only the sort column's title text in row 0 is shortened with an ellipsis, and only while
        // the control is enabled; 16 pixels of the cell's width are left free.
        if (isEnabled() && ACol == SortColumn() && ARow == 0) text = EllipsisText(text, *c, r.Width() - 16);
        TSortStyle style = 0;
        QString prefix, suffix;
        GetColFormat(ACol, style, prefix, suffix);
        // Numeric styles 1 and 8 are right-aligned with 3 pixels of margin in the data rows;
        // titles and every other style start at the indent from the left.
        const int x = (style == 1 || style == 8) && ARow >= FixedRows() ? r.Right - c->TextWidth(text) - 3
                                                                         : r.Left + indent;
        c->Painter().save();
        // The text is clipped to the cell, and the painter's state is restored afterwards.
        c->Painter().setClipRect(r.ToQRect());
        c->TextOut(x, r.Top + 2, text);
        c->Painter().restore();
        c->Brush.Style = oldStyle;
    }
    // The base class draws after this, whether or not default drawing ran.
    TkvGrid::DrawCell(ACol, ARow, ARect, AState);
}

QString TkvMainGrid::GetEditText(int ACol, int ARow)
{
    QString value = Cells(ACol, ARow);
    // The handler may replace the text the editor starts with, without changing the cell.
    if (OnGetEditText) OnGetEditText(this, ACol, ARow, value);
    return value;
}

void TkvMainGrid::SetEditText(int ACol, int ARow, const QString& Value)
{
    // editUpdate_ stays raised while the cell is written so that CellChanged does not refresh the
    // editor that supplied the text; the catch lowers it again before rethrowing.
    ++editUpdate_;
    try {
        if (Cells(ACol, ARow) != Value) SetCells(ACol, ARow, Value);
    } catch (...) {
        --editUpdate_;
        throw;
    }
    --editUpdate_;
    // The handler runs even when the text was unchanged and nothing was written.
    if (OnSetEditText) OnSetEditText(this, ACol, ARow, Value);
}

void TkvMainGrid::ColumnMoved(int FromIndex, int ToIndex)
{
    // Each stored row shifts its items between the two positions by one, then puts the moved item
    // at its new index. For example, from 1 to 3 moves items 2 and 3 to 1 and 2, and the old item
    // 1 goes to 3.
    data_->ForAll([FromIndex, ToIndex](int, void* p) {
        auto* row = static_cast<TStringSparseList*>(p);
        // The row list moves its item: take it out and put it in again.
        const QString text = row->Get(FromIndex);
        void* obj = row->GetObject(FromIndex);
        if (FromIndex < ToIndex)
            for (int i = FromIndex; i < ToIndex; ++i) {
                row->Put(i, row->Get(i + 1));
                row->PutObject(i, row->GetObject(i + 1));
            }
        else
            for (int i = FromIndex; i > ToIndex; --i) {
                row->Put(i, row->Get(i - 1));
                row->PutObject(i, row->GetObject(i - 1));
            }
        row->Put(ToIndex, text);
        row->PutObject(ToIndex, obj);
        return 0;
    });
    InvalidateGrid();
    TkvGrid::ColumnMoved(FromIndex, ToIndex);
}

void TkvMainGrid::RowMoved(int FromIndex, int ToIndex)
{
    // Whole row lists move within data_, so each row's texts and objects travel together.
    data_->Move(FromIndex, ToIndex);
    InvalidateGrid();
    if (OnRowMoved) OnRowMoved(this, FromIndex, ToIndex);
}

// ---------------------------------------------------------------------------
// Collapsible rows

bool TkvMainGrid::FireMarker(int ARow, QChar sign)
{
    // Nothing fires unless rows can be hidden and the row exists.
    if (!canHideRows_ || ARow < 0 || ARow >= RowCount()) return false;
    TRowMarker marker;
    // Column 0's object is read as the marker's character text; the marker's sign must be the one
    // asked for.
    if (!ParseRowMarker(static_cast<const char*>(Objects(0, ARow)), marker) || marker.Sign != sign) return false;
    if (marker.Count < 1) return false;
    if (sign == QLatin1Char('+')) {
        if (OnExpandRow) OnExpandRow(this, ARow, marker.Count);
    } else if (OnCollapseRow)
        OnCollapseRow(this, ARow, marker.Count);
    // True means a marker matched, even when no handler is assigned.
    return true;
}

bool TkvMainGrid::ExpandRow(int ARow) { return FireMarker(ARow, QLatin1Char('+')); }

bool TkvMainGrid::CollapseRow(int ARow) { return FireMarker(ARow, QLatin1Char('-')); }

void TkvMainGrid::MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y, bool Double)
{
    TkvGrid::MouseDown(Button, Shift, X, Y, Double);
    if (!canHideRows_) return;
    int col = -1, row = -1;
    MouseToCell(X, Y, col, row);
    // Only clicks in column 0 can fold or unfold rows.
    if (col != 0 || row < 0) return;
    bool act = false;
    if (Button == Qt::LeftButton && Double)
        act = true;
    else if (Button == Qt::LeftButton) {
        const TRect cell = CellRect(col, row);
        const int bx = cell.Left + 4, by = cell.Top + 4;
        // A single left click acts only inside the 9 by 9 pixel box that starts 4 pixels in from
        // the cell's top-left corner; a double left click acts anywhere in the cell.
        act = X >= bx && X < bx + 9 && Y >= by && Y < by + 9;
    }
    if (!act) return;
    // Expanding is tried first; collapsing runs only when the row has no '+' marker.
    if (!ExpandRow(row)) CollapseRow(row);
}

// ---------------------------------------------------------------------------
// Cell hints

QFont TkvMainGrid::CellFont(int ACol, int ARow)
{
    if (!OnGetCellParams) return font();
    // A 1 by 1 scratch image gives the handler a canvas to set the font on without painting the
    // control.
    QImage scratch(1, 1, QImage::Format_RGB32);
    TCanvas canvas(&scratch);
    canvas.Font.Font = font();
    TCellParams& p = CellParams();
    p.State = TkvGridDrawState();
    p.Font = &canvas.Font;
    p.Background = Color();
    p.Text = Cells(ACol, ARow);
    p.Indent = 2;
    OnGetCellParams(this, ACol, ARow, p);
    const QFont f = p.Font ? p.Font->Font : font();
    // Font pointed into the local canvas, which goes away on return, so the pointer is cleared
    // before returning.
    p.Font = nullptr;
    return f;
}

TCellHint TkvMainGrid::CellHintAt(int X, int Y)
{
    TCellHint hint;
    int col = -1, row = -1;
    MouseToCell(X, Y, col, row);
    // Fixed rows, cells outside the grid and empty cells never get a hint.
    if (col < 0 || row < FixedRows()) return hint;
    const QString text = Cells(col, row);
    if (text.isEmpty()) return hint;
    auto width = [this](int c, int r, const QString& s) {
        QImage scratch(1, 1, QImage::Format_RGB32);
        TCanvas canvas(&scratch);
        canvas.Font.Font = CellFont(c, r);
        return canvas.TextWidth(s);
    };
    // While rows can be hidden, 15 pixels are taken off the available width in the width checks.
    const int less = canHideRows_ ? 15 : 0;
    // In a two-column grid, hovering over column 0 shows "name : value" when either text is too
    // wide; trailing spaces of the value are removed.
    if (ColCount() == 2 && col == 0) {
        const QString second = Cells(1, row);
        if (!second.isEmpty() &&
            (width(0, row, text) > ColWidths(0) - less || width(1, row, second) > ColWidths(1))) {
            QString trimmed = second;
            while (!trimmed.isEmpty() && trimmed.back().isSpace()) trimmed.chop(1);
            hint.Show = true;
            hint.Text = text + QStringLiteral(" : ") + trimmed;
            hint.Separator = QStringLiteral(" : ");
        }
    }
    // Otherwise the cell's own text is shown, but only for rows no taller than the default height
    // whose text is too wide for its column.
    if (!hint.Show && RowHeights(row) <= DefaultRowHeight() && width(col, row, text) > ColWidths(col) - less) {
        hint.Show = true;
        hint.Text = text;
    }
    if (hint.Show) {
        TRect r = CellRect(col, row).Inflate(-1, -1);
        ++r.Left;
        // The hint area starts just inside the cell and reaches one client width to the right of
        // it.
        r.Right = r.Left + ClientWidth();
        hint.CursorRect = r;
    }
    return hint;
}

bool TkvMainGrid::viewportEvent(QEvent* e)
{
    if (e->type() == QEvent::ToolTip) {
        // With hints off, the tooltip event goes to the base class unchanged.
        if (!showHint_ || !cellHints_) return TkvGrid::viewportEvent(e);
        auto* help = static_cast<QHelpEvent*>(e);
        const TCellHint hint = CellHintAt(help->pos().x(), help->pos().y());
        if (!hint.Show) {
            if (hintWindow_) hintWindow_->hide();
            // The event is consumed even when there is no hint, so no other tooltip shows over the
            // cell.
            return true;
        }
        if (!hintWindow_) hintWindow_ = std::make_unique<TkvHint>();
        // The separator is kept in a member so the pointer given to the hint window stays valid
        // after the local hint is gone.
        hintSeparator_ = hint.Separator;
        const QPoint at = viewport()->mapToGlobal(QPoint(hint.CursorRect.Left, hint.CursorRect.Top));
        hintWindow_->ShowAt(at, hint.Text, hint.Separator.isEmpty() ? nullptr : &hintSeparator_);
        return true;
    }
    // Leaving the viewport, pressing a mouse button or turning the wheel hides a visible hint.
    if (hintWindow_ && hintWindow_->isVisible() &&
        (e->type() == QEvent::Leave || e->type() == QEvent::MouseButtonPress || e->type() == QEvent::Wheel))
        hintWindow_->hide();
    return TkvGrid::viewportEvent(e);
}
