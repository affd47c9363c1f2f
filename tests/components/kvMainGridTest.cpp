// The string grid: the cell store and its views, sorting by every value kind,
// swapping, clearing and copying ranges, cell hints and collapsible rows, on
// real widgets.
#include "kvMainGrid.h"
#include "kvhint.h"

#include <QApplication>
#include <QClipboard>
#include <QHelpEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Opens the sort direction to the tests.
struct TestGrid : TkvMainGrid {
    using TkvCustomGrid::SetSortDescending;
};

// A grid with one title row and no fixed column; column 0 holds the values,
// column 1 the original position of each row.
struct SortGrid {
    // The grid under test; TestGrid only adds access to SetSortDescending, which
    // TheCurrentRecordStaysCurrent uses.
    TestGrid grid;
    // The sort style that OnGetColFormat reports for column 0. The hook captures this and reads
    // the field on each call, so a test can change it after construction and the next sort uses
    // the new value.
    TSortStyle style = 0;
    // The prefix and suffix handed to the sort for column 0. ThousandsWithBlankAndSuffix sets the
    // suffix to " kg" so that "1 000 kg" reads as a number.
    QString prefix, suffix;

    // Builds values.size() + 1 rows with the title in row 0. Row i + 1 holds values[i] with the
    // tag "i" beside it; for {"c","a"}, row 1 is c/0 and row 2 is a/1. A tag read back after a
    // sort names the input index the row came from.
    explicit SortGrid(const QStringList& values)
    {
        grid.SetColCount(2);
        grid.SetRowCount(int(values.size()) + 1);
        grid.SetFixedCols(0);
        grid.SetFixedRows(1);
        grid.SetCells(0, 0, QStringLiteral("value"));
        for (int i = 0; i < values.size(); ++i) {
            grid.SetCells(0, i + 1, values[i]);
            grid.SetCells(1, i + 1, QString::number(i));
        }
        // Fills the format only for column 0. For the tag column the out parameters stay as the
        // grid passed them in.
        grid.OnGetColFormat = [this](TkvCustomGrid*, int ACol, TSortStyle& s, QString& p, QString& x) {
            if (ACol == 0) {
                s = style;
                p = prefix;
                x = suffix;
            }
        };
    }
    // Reads one column from row 1 to the last row and skips the title, so the result lines up
    // index for index with the expected lists.
    QStringList Column(int col) const
    {
        QStringList out;
        for (int r = 1; r < grid.RowCount(); ++r) out << grid.Cells(col, r);
        return out;
    }
};

// US English settings. The cases with "1,000" under style 8 depend on this locale grouping with a
// comma.
TSortFormatSettings UsFormat()
{
    return TSortFormatSettings::FromLocale(QLocale(QLocale::English, QLocale::UnitedStates));
}

}  // namespace

// Checks CompareSortTexts directly for each style number against a sign of -1, 0 or 1, with no
// prefix or suffix. For numbers, text that is not a number sorts after the numbers. Two texts that
// are both not numbers compare equal.
TEST(kvMainGridCompare, EveryStyleByItsOwnRule)
{
    const TSortFormatSettings us = UsFormat();
    struct Case {
        TSortStyle style;
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {0, "B", "a", -1},        // ordinal: upper case first
        {0, "a", "a", 0},
        {4, "B", "a", -1},
        {3, "B", "a", 1},         // upper-cased: "B" > "A"
        {3, "abc", "ABC", 0},
        {1, "10", "9", 1},        // numeric, not text order
        {1, "", "0", 0},          // empty counts as 0
        {1, "-1", "", -1},
        {1, "x", "5", 1},         // not a number: after the numbers
        {1, "x", "y", 0},         // neither is a number
        {1, "2.5", "2.50", 0},
        {8, "1,000", "999", 1},
        {8, "1,000,000", "1,000,001", -1},
        {9, "\u00e9", "f", -1},   // locale order: accented e before f
        {0, "\u00e9", "f", 1},    // ordinal: after
        {10, "A", "a", 0},
        {10, "b", "A", 1},
        {14, "true", "false", 1},
        {14, "TRUE", "true", 0},
        {14, "yes", "TRUE", -1},
        {14, "x", "y", 0},
        {5, "b", "a", 1},
        {13, "a", "a", 0},
    };
    // SCOPED_TRACE puts the style and both texts on any failure, because the cases differ only in
    // data.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.style) << " " << c.a << " " << c.b);
        EXPECT_EQ(CompareSortTexts(c.style, QString::fromUtf8(c.a), QString::fromUtf8(c.b), {}, {}, us), c.expected);
    }
}

// Checks how SortTextToNumber strips text and reads separators. Style 8 removes the "$" prefix and
// the " kg" suffix, drops the blank grouping and reads the comma as the decimal point, so "$1
// 234,5 kg" gives 1234.5.
TEST(kvMainGridCompare, NumbersWithPrefixSuffixAndLocaleSeparators)
{
    // Replaces the US separators with blank grouping and a comma decimal. Every call below reads
    // numbers with these.
    TSortFormatSettings f = UsFormat();
    f.ThousandSeparator = QLatin1Char(' ');
    f.DecimalSeparator = QLatin1Char(',');
    double v = 0;
    EXPECT_TRUE(SortTextToNumber(8, QStringLiteral("$1 234,5 kg"), QStringLiteral("$"), QStringLiteral(" kg"), f, v));
    EXPECT_DOUBLE_EQ(v, 1234.5);
    // Only the first prefix and suffix go.
    EXPECT_FALSE(SortTextToNumber(1, QStringLiteral("$$5"), QStringLiteral("$"), {}, f, v));
    // Style 1 accepts leading blanks: "  7" reads as 7.
    EXPECT_TRUE(SortTextToNumber(1, QStringLiteral("  7"), {}, {}, f, v));
    EXPECT_DOUBLE_EQ(v, 7);
    // Style 1 keeps the blank, so a grouped number does not read.
    EXPECT_FALSE(SortTextToNumber(1, QStringLiteral("1 000"), {}, {}, f, v));
}

// Dates are written with the locale's own short format, so the test never fixes a format string.
TEST(kvMainGridCompare, DatesInTheLocaleFormat)
{
    const TSortFormatSettings us = UsFormat();
    const QString fmt = us.Locale.dateFormat(QLocale::ShortFormat);
    const QString early = us.Locale.toString(QDate(2020, 1, 2), fmt);
    const QString late = us.Locale.toString(QDate(2020, 11, 1), fmt);
    // Adds 21:05:00 to the later date, so it sorts after the same day with no time.
    const QString lateEvening = late + QLatin1Char(' ') + us.Locale.toString(QTime(21, 5, 0), QStringLiteral("H:mm:ss"));
    EXPECT_EQ(CompareSortTexts(2, early, late, {}, {}, us), -1);
    EXPECT_EQ(CompareSortTexts(2, lateEvening, late, {}, {}, us), 1);
    // An empty text and a non-date text compare equal.
    EXPECT_EQ(CompareSortTexts(2, QString(), QStringLiteral("not a date"), {}, {}, us), 0);
    // A text that is not a date sorts before a real date here. With numbers such text sorts after.
    EXPECT_EQ(CompareSortTexts(2, QStringLiteral("garbage"), early, {}, {}, us), -1);
}

// Sorts a real grid for each case and checks the order. It also checks that whole rows moved
// together. Equal texts keep their input order, and each descending case is the ascending case
// turned round.
TEST(kvMainGridSort, EveryStyleOnTheGrid)
{
    struct Case {
        TSortStyle style;
        bool descending;
        QStringList values;
        QStringList expected;
    } cases[] = {
        {0, false, {"b", "B", "a", "A"}, {"A", "B", "a", "b"}},
        {4, false, {"b", "B", "a", "A"}, {"A", "B", "a", "b"}},
        {3, false, {"b", "a", "B"}, {"a", "b", "B"}},  // equal texts keep their order
        {1, false, {"10", "9", "x", "", "-1"}, {"-1", "", "9", "10", "x"}},
        {1, true, {"10", "9", "x", "", "-1"}, {"x", "10", "9", "", "-1"}},
        {8, false, {"1,000", "999", "2,500.5", "12"}, {"12", "999", "1,000", "2,500.5"}},
        {9, false, {"f", "\u00e9", "e"}, {"e", "\u00e9", "f"}},
        {10, false, {"b", "A", "a", "B"}, {"A", "a", "b", "B"}},
        {14, false, {"true", "false", "TRUE", "x"}, {"false", "x", "true", "TRUE"}},
        {14, true, {"false", "true", "x"}, {"true", "false", "x"}},
        {6, false, {"c", "a", "b"}, {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.style) << (c.descending ? " desc" : " asc"));
        // Builds a new grid for each case, so no sort order or sort column carries over from the
        // case before.
        SortGrid g(c.values);
        g.grid.SetFormatSettings(UsFormat());
        g.style = c.style;
        // A title click sorts; a second click on the same title turns the order.
        const QPoint title = g.grid.CellRect(0, 0).ToQRect().center();
        // Title buttons and auto sort both have to be on for a click on the title to sort.
        g.grid.SetTitleButtons(true);
        g.grid.SetAutoSort(true);
        // Two press-and-release pairs on the title give a descending sort, shown by
        // SortDescending() and a SortFactor of -1. Ascending cases call Sort(0) instead.
        if (c.descending) {
            QTest::mousePress(g.grid.viewport(), Qt::LeftButton, {}, title);
            QTest::mouseRelease(g.grid.viewport(), Qt::LeftButton, {}, title);
            QTest::mousePress(g.grid.viewport(), Qt::LeftButton, {}, title);
            QTest::mouseRelease(g.grid.viewport(), Qt::LeftButton, {}, title);
            EXPECT_TRUE(g.grid.SortDescending());
            EXPECT_EQ(g.grid.SortFactor(), -1);
        } else
            g.grid.Sort(0);
        // Either path leaves column 0 as the recorded sort column.
        EXPECT_EQ(g.grid.SortColumn(), 0);
        QStringList expected;
        for (const QString& s : c.expected) expected << s;
        EXPECT_EQ(g.Column(0), expected);
        // Rows moved whole: the tag column followed its value.
        for (int r = 1; r < g.grid.RowCount(); ++r)
            EXPECT_EQ(g.grid.Cells(0, r), c.values[g.grid.Cells(1, r).toInt()]);
    }
}

// Style 8 with a blank as the thousand separator and the " kg" suffix. "25 000 kg" reads as 25000,
// so it sorts last even though "2" < "9" as text.
TEST(kvMainGridSort, ThousandsWithBlankAndSuffix)
{
    SortGrid g({QStringLiteral("1 000 kg"), QStringLiteral("900 kg"), QStringLiteral("25 000 kg")});
    TSortFormatSettings f = UsFormat();
    f.ThousandSeparator = QLatin1Char(' ');
    g.grid.SetFormatSettings(f);
    g.style = 8;
    g.suffix = QStringLiteral(" kg");
    g.grid.Sort(0);
    EXPECT_EQ(g.Column(0), (QStringList{"900 kg", "1 000 kg", "25 000 kg"}));
}

// With one fixed row and one data row there is nothing to reorder. The title "z" stays above "a"
// even though "a" sorts first.
TEST(kvMainGridSort, TwoRowsWithOneFixedRowStay)
{
    TkvMainGrid grid;
    grid.SetColCount(2);
    grid.SetRowCount(2);
    grid.SetFixedRows(1);
    grid.SetCells(0, 0, QStringLiteral("z"));
    grid.SetCells(0, 1, QStringLiteral("a"));
    grid.Sort(0);
    EXPECT_EQ(grid.Cells(0, 0), QStringLiteral("z"));
    EXPECT_EQ(grid.Cells(0, 1), QStringLiteral("a"));
}

// The current row follows its record through a sort. "c" starts at row 1, and after the ascending
// sort a, b, c, d it is at row 3.
TEST(kvMainGridSort, TheCurrentRecordStaysCurrent)
{
    SortGrid g({QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("d"), QStringLiteral("b")});
    g.grid.SetCol(0);
    g.grid.SetRow(1);  // "c"
    g.grid.Sort(0);
    EXPECT_EQ(g.grid.Row(), 3);
    EXPECT_EQ(g.grid.Cells(0, g.grid.Row()), QStringLiteral("c"));
    // "d" is at row 4 after the ascending sort. The descending sort d, c, b, a moves the current
    // row to row 1.
    g.grid.SetRow(4);  // "d"
    g.grid.SetSortDescending(true);
    g.grid.Sort(0);
    EXPECT_EQ(g.Column(0), (QStringList{"d", "c", "b", "a"}));
    EXPECT_EQ(g.grid.Row(), 1);
}

// Swaps rows 1 and 2, passing 1 as the first argument. Texts and row heights move in every column,
// but the objects of column 1 stay where they were.
TEST(kvMainGridRows, SwapKeepsTheSortColumnsObjects)
{
    TkvMainGrid grid;
    grid.SetColCount(3);
    grid.SetRowCount(3);
    // The elements of o serve only as distinct addresses. The test compares pointers and never
    // reads through them.
    int o[6];
    for (int c = 0; c < 3; ++c) {
        grid.SetCells(c, 1, QStringLiteral("r1c%1").arg(c));
        grid.SetCells(c, 2, QStringLiteral("r2c%1").arg(c));
    }
    grid.SetObjects(1, 1, &o[0]);
    grid.SetObjects(1, 2, &o[1]);
    grid.SetObjects(2, 1, &o[2]);
    grid.SetObjects(2, 2, &o[3]);
    // Only row 1 gets a height. After the swap that height of 30 belongs to row 2, and row 1 is
    // back to the default.
    grid.SetRowHeights(1, 30);
    grid.SwapRows(1, 1, 2);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(grid.Cells(c, 1), QStringLiteral("r2c%1").arg(c));
        EXPECT_EQ(grid.Cells(c, 2), QStringLiteral("r1c%1").arg(c));
    }
    EXPECT_EQ(grid.Objects(1, 1), &o[0]);  // column 1's objects did not move
    EXPECT_EQ(grid.Objects(1, 2), &o[1]);
    EXPECT_EQ(grid.Objects(2, 1), &o[3]);  // the others moved with their rows
    EXPECT_EQ(grid.Objects(2, 2), &o[2]);
    EXPECT_EQ(grid.RowHeights(1), grid.DefaultRowHeight());
    EXPECT_EQ(grid.RowHeights(2), 30);
}

// Works on the grid's default size with no SetColCount. It fills a 3 by 3 block of "x" and then
// clears parts of it.
TEST(kvMainGridRows, ClearCellsEmptiesTextsAndKeepsObjects)
{
    TkvMainGrid grid;
    int obj = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) grid.SetCells(c, r, QStringLiteral("x"));
    grid.SetObjects(1, 1, &obj);
    // The arguments are left, top, right and bottom. They empty columns 1–2 in rows 1–2 and leave
    // column 0 and row 0 untouched.
    grid.ClearCells(1, 1, 2, 2);
    EXPECT_EQ(grid.Cells(0, 1), QStringLiteral("x"));
    EXPECT_EQ(grid.Cells(1, 0), QStringLiteral("x"));
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c) EXPECT_TRUE(grid.Cells(c, r).isEmpty());
    EXPECT_EQ(grid.Objects(1, 1), &obj);
    // A range given the wrong way round is the same range.
    grid.ClearCells(0, 2, 0, 0);
    EXPECT_TRUE(grid.Cells(0, 0).isEmpty());
}

// CopyText joins cells with tabs. Each row ends in "\r\n" unless the range is a single row. Ranges
// given the wrong way round are ordered first.
TEST(kvMainGridRows, CopyText)
{
    TkvMainGrid grid;
    grid.SetColCount(3);
    grid.SetRowCount(3);
    // The table is indexed row first: cells[r][c] goes to SetCells(c, r).
    const char* cells[3][3] = {{"#", "Description", ""}, {"1", "first", "x"}, {"2", "", "z"}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) grid.SetCells(c, r, QString::fromLatin1(cells[r][c]));
    struct Case {
        int l, t, r, b;
        const char* text;
    } cases[] = {
        {0, 1, 2, 1, "1\tfirst\tx"},                     // one row: no line break
        {0, 0, 2, 1, "#\tDescription\t\r\n1\tfirst\tx\r\n"},
        {1, 2, 1, 2, ""},
        {1, 0, 1, 2, "Description\r\nfirst\r\n\r\n"},
        {2, 2, 0, 1, "1\tfirst\tx\r\n2\t\tz\r\n"},      // turned round
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(grid.CopyText(c.l, c.t, c.r, c.b), QString::fromLatin1(c.text));
    }
    // The clipboard receives the same text that CopyText gives for the whole 3 by 3 grid.
    grid.CopyToClipboard(0, 0, 2, 2);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("#\tDescription\t\r\n1\tfirst\tx\r\n2\t\tz\r\n"));
}

// The store is sparse. A cell never set reads as empty, with a null object and no row record.
// Setting a text creates a record. Clearing the text removes the record unless an object still
// holds it, and the row list stays in both cases.
TEST(kvMainGridStore, CellsObjectsAndRecords)
{
    TkvMainGrid grid;
    EXPECT_TRUE(grid.Cells(3, 4).isEmpty());
    EXPECT_EQ(grid.Objects(3, 4), nullptr);
    EXPECT_EQ(grid.RowData(4), nullptr);
    grid.SetCells(3, 4, QStringLiteral("a"));
    ASSERT_NE(grid.RowData(4), nullptr);
    EXPECT_EQ(grid.RowData(4)->RecordCount(), 1);
    grid.SetCells(3, 4, QString());
    EXPECT_EQ(grid.RowData(4)->RecordCount(), 0);  // the record is gone, the row list stays
    int obj = 0;
    grid.SetObjects(2, 4, &obj);
    grid.SetCells(2, 4, QString());
    EXPECT_EQ(grid.RowData(4)->RecordCount(), 1);  // an object keeps it
    // A negative row index throws EListError.
    EXPECT_THROW(grid.SetCells(0, -1, QStringLiteral("x")), EListError);
    try {
        grid.SetCells(-2, 0, QStringLiteral("x"));
        FAIL();
    } catch (const EListError& e) {
        // The message carries the bad index, here -2 for the column.
        EXPECT_STREQ(e.what(), "List index out of bounds (-2)");
    }
}

// Rows(r) is a view as wide as ColCount and Cols(c) one as long as RowCount. Both read and write
// the same cells as Cells.
TEST(kvMainGridStore, RowAndColumnViews)
{
    TkvMainGrid grid;
    grid.SetColCount(3);
    grid.SetRowCount(4);
    TStrings& row = grid.Rows(1);
    TStrings& col = grid.Cols(2);
    EXPECT_EQ(row.Count(), 3);
    EXPECT_EQ(col.Count(), 4);
    // Add puts text into the next unused slot of the row and returns its index. It returns -1 once
    // all 3 slots are used.
    EXPECT_EQ(row.Add(QStringLiteral("a")), 0);
    // An empty text is stored as " ", so the slot counts as used and the next Add goes to slot 2.
    EXPECT_EQ(row.Add(QString()), 1);  // an empty text goes in as a blank
    EXPECT_EQ(grid.Cells(1, 1), QStringLiteral(" "));
    EXPECT_EQ(row.Add(QStringLiteral("c")), 2);
    EXPECT_EQ(row.Add(QStringLiteral("d")), -1);  // full
    // Index 1 of column 2 is the cell that the row view filled third, "c".
    EXPECT_EQ(col.Get(1), QStringLiteral("c"));
    col.Put(3, QStringLiteral("bottom"));
    EXPECT_EQ(grid.Cells(2, 3), QStringLiteral("bottom"));
    // Insert on a row view and Delete on a column view throw the same EInvalidGridOperation with
    // the same message.
    for (auto op : {0, 1}) {
        try {
            if (op == 0) row.Insert(0, QStringLiteral("x"));
            else col.Delete(0);
            FAIL();
        } catch (const EInvalidGridOperation& e) {
            EXPECT_STREQ(e.what(), "Cannot insert or delete rows from grid");
        }
    }
    int obj = 0;
    // Clear on a view removes objects as well as texts, unlike ClearCells.
    row.PutObject(0, &obj);
    row.Clear();
    for (int c = 0; c < 3; ++c) {
        EXPECT_TRUE(grid.Cells(c, 1).isEmpty());
        EXPECT_EQ(grid.Objects(c, 1), nullptr);
    }
    // Assign copies as many items as both have, in one update.
    TStringSparseList src(spaSmall);
    for (int i = 0; i < 5; ++i) src.Put(i, QStringLiteral("s%1").arg(i));
    src.PutObject(1, &obj);
    grid.SetRows(2, src);
    EXPECT_EQ(grid.Rows(2).ToStringList(), (QStringList{"s0", "s1", "s2"}));
    EXPECT_EQ(grid.Objects(1, 2), &obj);
    // Assign closes the update it opened, so the grid is no longer updating.
    EXPECT_FALSE(grid.Updating());
    // Inside an update a change only marks the grid for one repaint at the end.
    row.BeginUpdate();
    EXPECT_TRUE(grid.Updating());
    row.Put(0, QStringLiteral("u"));
    EXPECT_TRUE(grid.NeedsRepaint());
    row.EndUpdate();
    EXPECT_FALSE(grid.Updating());
    EXPECT_FALSE(grid.NeedsRepaint());
}

namespace {
// Makes the editor's protected get and set methods callable from the test.
struct EditGrid : TkvMainGrid {
    using TkvMainGrid::GetEditText;
    using TkvMainGrid::SetEditText;
};
}  // namespace

TEST(kvMainGridStore, EditorWritesBackThroughTheStore)
{
    EditGrid grid;
    std::vector<QString> written;
    // Records each value that the editor writes, so the test can count how many times the event
    // fires.
    grid.OnSetEditText = [&](TkvCustomGrid*, int, int, const QString& v) { written.push_back(v); };
    // The hook appends "!" to the text read from the store, so GetEditText returns "old!" while
    // the cell still holds "old".
    grid.OnGetEditText = [](TkvCustomGrid*, int, int, QString& v) { v += QStringLiteral("!"); };
    grid.SetCells(1, 1, QStringLiteral("old"));
    EXPECT_EQ(grid.GetEditText(1, 1), QStringLiteral("old!"));
    grid.SetEditText(1, 1, QStringLiteral("typed"));
    grid.SetEditText(1, 1, QStringLiteral("typed"));  // unchanged: the event still fires
    EXPECT_EQ(grid.Cells(1, 1), QStringLiteral("typed"));
    EXPECT_EQ(written, (std::vector<QString>{"typed", "typed"}));
}

// ---------------------------------------------------------------------------
// Hints

namespace {

// Two columns 60 pixels wide, a title row, no fixed column, and cell hints with ShowHint switched
// on. The widget is sized so both columns are on screen.
struct HintGrid {
    TkvMainGrid grid;
    HintGrid()
    {
        grid.SetColCount(2);
        grid.SetRowCount(3);
        grid.SetFixedCols(0);
        grid.SetFixedRows(1);
        grid.SetColWidths(0, 60);
        grid.SetColWidths(1, 60);
        grid.SetCellHints(true);
        grid.SetShowHint(true);
        grid.resize(200, 100);
    }
    // Returns the middle of a cell in viewport coordinates, which is where the tests hover or
    // click.
    QPoint Center(int c, int r) const { return grid.CellRect(c, r).ToQRect().center(); }
};

// Wider than a 60 pixel column in the grid's font, so any cell holding it overflows.
const QString kLong = QStringLiteral("a text much wider than sixty pixels");

}  // namespace

// Hovering column 0 gives a two-part hint when either cell overflows, joined by " : ". The
// trailing blanks of "cd  " are dropped. An empty second cell gives no separator, and hovering
// column 1 shows only its own text. The title row and an empty hovered cell give no hint.
TEST(kvMainGridHints, TwoColumnRules)
{
    struct Case {
        const char* name;
        QString col0, col1;
        int hoverCol;
        bool canHide;
        bool show;
        QString text, separator;
    } cases[] = {
        {"both fit", "ab", "cd", 0, false, false, {}, {}},
        {"second too wide", "ab", kLong, 0, false, true, "ab : " + kLong, " : "},
        {"first too wide", kLong, "cd  ", 0, false, true, kLong + " : cd", " : "},
        {"first too wide, second empty", kLong, "", 0, false, true, kLong, ""},
        {"hover the second", "ab", kLong, 1, false, true, kLong, ""},
        {"title row", "ab", kLong, 0, false, false, {}, {}},
        {"empty cell", "", kLong, 0, false, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HintGrid h;
        // Only the "title row" case puts its texts into row 0.
        const int row = QString(c.name) == "title row" ? 0 : 1;
        h.grid.SetCells(0, row, c.col0);
        h.grid.SetCells(1, row, c.col1);
        const QPoint p = h.Center(c.hoverCol, row);
        // CellHintAt takes viewport coordinates.
        const TCellHint hint = h.grid.CellHintAt(p.x(), p.y());
        EXPECT_EQ(hint.Show, c.show);
        if (!c.show) continue;
        EXPECT_EQ(hint.Text, c.text);
        EXPECT_EQ(hint.Separator, c.separator);
        const TRect cell = h.grid.CellRect(c.hoverCol, row);
        // The hint's cursor rectangle starts 2 pixels right of and 1 pixel below the cell's
        // top-left corner. It is as wide as the grid's client area.
        EXPECT_EQ(hint.CursorRect.Left, cell.Left + 2);
        EXPECT_EQ(hint.CursorRect.Top, cell.Top + 1);
        EXPECT_EQ(hint.CursorRect.Right, hint.CursorRect.Left + h.grid.ClientWidth());
    }
}

// With CanHideRows on, column 0 keeps room for the fold box. A text that fits 60 pixels can then
// count as too wide.
TEST(kvMainGridHints, FoldColumnLeavesRoomForItsBox)
{
    HintGrid h;
    // A 1 by 1 image gives a canvas that measures text in the grid's font. The loop grows the text
    // until it is wider than 46 pixels but no wider than 60.
    QImage scratch(1, 1, QImage::Format_RGB32);
    TCanvas canvas(&scratch);
    canvas.Font.Font = h.grid.font();
    // A text that fits the column, but not the column less the box.
    QString text = QStringLiteral("a");
    while (canvas.TextWidth(text) <= 46) text += QLatin1Char('a');
    ASSERT_LE(canvas.TextWidth(text), 60);
    h.grid.SetCells(0, 1, text);
    const QPoint p = h.Center(0, 1);
    EXPECT_FALSE(h.grid.CellHintAt(p.x(), p.y()).Show);
    h.grid.SetCanHideRows(true);
    EXPECT_TRUE(h.grid.CellHintAt(p.x(), p.y()).Show);
}

// The overflow is measured in the font chosen by OnGetCellParams. "WWW" fits at the default size
// but not at 40 points, and a row raised to 40 pixels shows no hint again.
TEST(kvMainGridHints, MeasuredInTheCellsFont)
{
    HintGrid h;
    h.grid.SetColCount(3);
    h.grid.SetCells(0, 1, QStringLiteral("WWW"));
    const QPoint p = h.Center(0, 1);
    EXPECT_FALSE(h.grid.CellHintAt(p.x(), p.y()).Show);
    h.grid.OnGetCellParams = [](TkvCustomGrid*, int, int, TCellParams& cp) {
        if (cp.Font) cp.Font->Font.setPointSize(40);
    };
    EXPECT_TRUE(h.grid.CellHintAt(p.x(), p.y()).Show);
    // A tall row shows no hint for its own text.
    h.grid.SetRowHeights(1, 40);
    EXPECT_FALSE(h.grid.CellHintAt(p.x(), p.y()).Show);
}

// Sends a real tooltip event to the viewport. The hint window then shows the same two-part caption
// and separator that CellHintAt gives.
TEST(kvMainGridHints, ToolTipEventShowsTheTwoPartHint)
{
    HintGrid h;
    h.grid.SetCells(0, 1, QStringLiteral("ab"));
    h.grid.SetCells(1, 1, kLong);
    h.grid.show();
    const QPoint p = h.Center(0, 1);
    // The event carries the local point and its global position, which the hint window is placed
    // from.
    QHelpEvent tip(QEvent::ToolTip, p, h.grid.viewport()->mapToGlobal(p));
    QApplication::sendEvent(h.grid.viewport(), &tip);
    ASSERT_NE(h.grid.HintWindow(), nullptr);
    EXPECT_TRUE(h.grid.HintWindow()->isVisible());
    EXPECT_EQ(h.grid.HintWindow()->Caption(), QStringLiteral("ab : ") + kLong);
    EXPECT_EQ(h.grid.HintWindow()->Separator(), QStringLiteral(" : "));
    // Without ShowHint nothing is shown.
    h.grid.HintWindow()->hide();
    h.grid.SetShowHint(false);
    QApplication::sendEvent(h.grid.viewport(), &tip);
    EXPECT_FALSE(h.grid.HintWindow()->isVisible());
}

// ---------------------------------------------------------------------------
// Collapsible rows

TEST(kvMainGridFold, MarkersParse)
{
    // A marker is text, "|", a sign of + or -, a count and "/". Parsing gives the sign and the
    // count, for example "name|-12/" gives '-' and 12.
    struct Case {
        const char* text;
        bool ok;
        char sign;
        int count;
    } cases[] = {
        {"name|+3/rest", true, '+', 3},
        {"name|-12/", true, '-', 12},
        {"|+3/", true, '+', 3},
        {"name|+/x", false, 0, 0},     // "/" too close to "|"
        {"name|3/", false, 0, 0},      // no sign
        {"name|+x/", false, 0, 0},     // not a count
        {"name+3/", false, 0, 0},      // no bar
        {"name|+3", false, 0, 0},      // no slash
        {"a/b|+3/", false, 0, 0},      // the first "/" stands before the bar
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TRowMarker m;
        EXPECT_EQ(ParseRowMarker(c.text, m), c.ok);
        if (c.ok) {
            EXPECT_EQ(m.Sign, QLatin1Char(c.sign));
            EXPECT_EQ(m.Count, c.count);
        }
    }
    TRowMarker m;
    // A null marker text is rejected without a crash.
    EXPECT_FALSE(ParseRowMarker(nullptr, m));
}

TEST(kvMainGridFold, DoubleClickAndBoxClick)
{
    // The objects of column 0 point into these marker strings. They are static, so they outlive
    // the grid.
    static const char plus[] = "group|+3/x";
    static const char minus[] = "group|-3/x";
    static const char bad[] = "group|+z/x";
    TkvMainGrid grid;
    grid.SetColCount(2);
    grid.SetRowCount(4);
    grid.SetCells(0, 1, QStringLiteral("group"));
    grid.SetObjects(0, 1, const_cast<char*>(plus));
    grid.SetObjects(0, 2, const_cast<char*>(minus));
    grid.SetObjects(0, 3, const_cast<char*>(bad));
    std::vector<std::pair<int, int>> expanded, collapsed;
    // Each hook records the row and the count from the marker: "+3" expands with 3 and "-3"
    // collapses with 3.
    grid.OnExpandRow = [&](TkvMainGrid*, int r, int n) { expanded.push_back({r, n}); };
    grid.OnCollapseRow = [&](TkvMainGrid*, int r, int n) { collapsed.push_back({r, n}); };
    grid.show();
    // Double-clicks the middle of a cell, away from the fold box.
    auto dclick = [&](int c, int r) {
        QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, grid.CellRect(c, r).ToQRect().center());
    };
    dclick(0, 1);
    // Nothing folds while CanHideRows is off, even with a valid marker.
    EXPECT_TRUE(expanded.empty());  // CanHideRows off
    grid.SetCanHideRows(true);
    dclick(0, 1);
    ASSERT_EQ(expanded.size(), 1u);
    EXPECT_EQ(expanded[0], std::make_pair(1, 3));
    dclick(0, 2);
    ASSERT_EQ(collapsed.size(), 1u);
    EXPECT_EQ(collapsed[0], std::make_pair(2, 3));
    // A double-click on column 1 does nothing, and neither does one on the damaged marker in row
    // 3. Both counts stay at one.
    dclick(1, 1);   // not column 0
    dclick(0, 3);   // a damaged marker folds nothing and raises nothing
    EXPECT_EQ(expanded.size(), 1u);
    EXPECT_EQ(collapsed.size(), 1u);
    // A single press acts only inside the box 4 pixels in from the corner.
    const TRect cell = grid.CellRect(0, 1);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, QPoint(cell.Left + 20, cell.Top + 8));
    EXPECT_EQ(expanded.size(), 1u);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, QPoint(cell.Left + 8, cell.Top + 8));
    EXPECT_EQ(expanded.size(), 2u);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, QPoint(cell.Left + 13, cell.Top + 8));
    EXPECT_EQ(expanded.size(), 2u);  // just right of the box
    // ExpandRow and CollapseRow succeed only for a row whose marker has the matching sign. They
    // return false for rows outside 0 to 3.
    EXPECT_TRUE(grid.ExpandRow(1));
    EXPECT_FALSE(grid.ExpandRow(2));
    EXPECT_TRUE(grid.CollapseRow(2));
    EXPECT_FALSE(grid.ExpandRow(-1));
    EXPECT_FALSE(grid.ExpandRow(4));
}

// Paints the grid for real and checks pixels. A number in a numeric column is drawn at the right
// edge, and a background from OnGetCellParams fills its cell.
TEST(kvMainGridPaint, NumbersRightAlignedAndParamsApplied)
{
    TkvMainGrid grid;
    grid.SetColCount(2);
    grid.SetRowCount(3);
    grid.SetFixedCols(0);
    grid.SetColWidths(0, 100);
    grid.SetCells(0, 2, QStringLiteral("1"));
    // Reports style 1 for every column, which makes "1" right-aligned.
    grid.OnGetColFormat = [](TkvCustomGrid*, int, TSortStyle& s, QString&, QString&) { s = 1; };
    grid.OnGetCellParams = [](TkvCustomGrid*, int c, int r, TCellParams& p) {
        if (c == 1 && r == 2) p.Background = clRed;
    };
    grid.resize(220, 80);
    // Grabs the viewport as an image, so the checks read the painted pixels.
    const QImage image = grid.viewport()->grab().toImage();
    const TRect cell = grid.CellRect(0, 2);
    // Reports whether any pixel in the given x range over the cell's height has a gray level below
    // 100, which marks drawn text.
    auto darkIn = [&](int x0, int x1) {
        for (int x = x0; x < x1; ++x)
            for (int y = cell.Top; y < cell.Bottom; ++y)
                if (qGray(image.pixel(x, y)) < 100) return true;
        return false;
    };
    // The left 50 pixels of the 100 pixel cell stay light and the right 20 are not, so the digit
    // sits at the right edge.
    EXPECT_FALSE(darkIn(cell.Left, cell.Left + 50));
    EXPECT_TRUE(darkIn(cell.Right - 20, cell.Right));
    const TRect red = grid.CellRect(1, 2);
    // A point 3 pixels in from the left and 2 above the bottom of cell (1,2) has the red
    // background.
    EXPECT_EQ(QColor(image.pixel(red.Left + 3, red.Bottom - 2)), ToQColor(clRed));
}
