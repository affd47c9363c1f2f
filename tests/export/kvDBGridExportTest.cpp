// The export base: record ranges, limits, mappings, the stop flag, the
// position kept around an export and the one-file sequence.
#include "ExportTestData.h"
#include "kvDBGridExportDBF.h"
#include "kvDBGridExportHTML.h"
#include "kvDBGridExportXML.h"

#include "SarnError.h"
#include "TestEnv.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

using namespace exporttest;

namespace {

struct Walk {
    std::unique_ptr<TMemDataSet> ds;
    std::unique_ptr<TDataSetExportGrid> grid;
    TRecordingExport exp;
    int events = 0;

    explicit Walk(int records)
    {
        ds = Letters(records);
        grid = std::make_unique<TDataSetExportGrid>(ds.get());
        exp.SetGrid(grid.get());
        exp.BuildDefaultMappings();
        exp.OnAfterWriteRow = [this](TKVExport*) { ++events; };
    }
    // The records written, in order, as one string ("CBA").
    QString Records()
    {
        QString s;
        for (const QString& l : exp.log)
            if (l != "H" && l != "T" && l != "F") s += l;
        return s;
    }
};

}  // namespace

// Each case builds a fresh Walk, selects bookmarks, puts the cursor on a record, sets the range
// and the limit, exports once, and then checks the records written, the events, the counted rows,
// the header, titles and footer marks, and that the grid is restored.
TEST(ExportBase, RecordRanges)
{
    struct Case {
        const char* name;
        int records;
        int cursor;  // 1-based record the cursor is on before the export
        TRecordRange range;
        // A limit of -1 sets no cap: the "all" case writes all three records. A limit of 0 writes
        // no record for every range, including a selection.
        int maxRows;
        QList<int> selected;  // 1-based records selected, 0 for a stale bookmark
        QString expected;
        // This count is kept apart from the expected text because "selected none" writes the
        // current record B without firing the after-write-row handler, so it expects 0 events for
        // one record.
        int events;
    };
    // rrToLast starts at the cursor ("BC" from B). rrToFirst goes backward from the last record
    // whatever the cursor: "CBA" from B, and "ED" from A with a limit of 2. rrSelected follows the
    // list order, so {4, 0, 2} gives "DB" with two events and the stale bookmark skipped. Empty
    // datasets have cursor 0.
    const Case cases[] = {
        {"all", 3, 2, rrAll, -1, {}, "ABC", 3},
        {"to last from B", 3, 2, rrToLast, -1, {}, "BC", 2},
        {"to first from B", 3, 2, rrToFirst, -1, {}, "CBA", 3},
        {"selected none: current only, no event", 3, 2, rrSelected, -1, {}, "B", 0},
        {"selected in list order, stale skipped", 4, 1, rrSelected, -1, {4, 0, 2}, "DB", 2},
        {"max 3 of 10", 10, 1, rrAll, 3, {}, "ABC", 3},
        {"max 2 to first", 5, 1, rrToFirst, 2, {}, "ED", 2},
        {"max 1 selected", 3, 1, rrSelected, 1, {3, 1}, "C", 1},
        {"max 0 all", 3, 1, rrAll, 0, {}, "", 0},
        {"max 0 to last", 3, 1, rrToLast, 0, {}, "", 0},
        {"max 0 to first", 3, 1, rrToFirst, 0, {}, "", 0},
        {"max 0 selected none", 3, 1, rrSelected, 0, {}, "", 0},
        {"max 0 selected", 3, 1, rrSelected, 0, {1}, "", 0},
        {"empty all", 0, 0, rrAll, -1, {}, "", 0},
        {"empty to last", 0, 0, rrToLast, -1, {}, "", 0},
        {"empty to first", 0, 0, rrToFirst, -1, {}, "", 0},
        {"empty selected none", 0, 0, rrSelected, -1, {}, "", 0},
    };
    for (const auto& c : cases) {
        Walk w(c.records);
        QList<TBookmark> sel;
        // Each selected record gets its bookmark by moving the cursor onto it. A 0 adds a bookmark
        // that names no record, so the export must skip it.
        for (int r : c.selected) {
            if (r == 0) {
                sel << TBookmark("no such record");
                continue;
            }
            w.ds->SetRecNo(r);
            sel << w.ds->Bookmark();
        }
        // The selection is set before the cursor is placed, because building the bookmarks moves
        // the cursor.
        w.grid->SetSelectedRows(sel);
        // An empty dataset has cursor 0, so there is no record to move to and the call is skipped.
        if (c.cursor > 0) w.ds->SetRecNo(c.cursor);
        w.exp.SetRecordRange(c.range);
        w.exp.SetMaxRows(c.maxRows);
        SaveToBytes(w.exp);
        EXPECT_EQ(w.Records(), c.expected) << c.name;
        EXPECT_EQ(w.events, c.events) << c.name;
        // RowsWritten counts the records written even when no event fired, as in the
        // current-record-only case.
        EXPECT_EQ(w.exp.RowsWritten(), c.expected.size()) << c.name;
        // Header, titles and footer are written even when no record is, so the log always has at
        // least three entries and the at(1) below is in range.
        EXPECT_EQ(w.exp.log.first(), "H") << c.name;
        EXPECT_EQ(w.exp.log.at(1), "T") << c.name;
        EXPECT_EQ(w.exp.log.last(), "F") << c.name;
        // The grid is back where it was and its controls work again.
        if (c.cursor > 0) { EXPECT_EQ(w.ds->RecNo(), c.cursor) << c.name; }
        // The export disables the dataset's controls while it walks, and this must be undone on
        // every path.
        EXPECT_FALSE(w.ds->ControlsDisabled()) << c.name;
        EXPECT_FALSE(w.exp.Active()) << c.name;
    }
}

// The limit counts rows across the whole export, not across one ExportRows call. Three passes over
// three records with a limit of 4 give "ABCA": each pass starts again at A, and the second pass
// stops after its first record.
TEST(ExportBase, MaxRowsHoldsAcrossSeveralExportRows)
{
    Walk w(3);
    w.exp.SetMaxRows(4);
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    // The sequence runs BeginExport, then StartExport, then any number of ExportRows calls, then
    // FinishExport. The one-file test further down drives the same order.
    w.exp.BeginExport();
    w.exp.StartExport(&buf);
    for (int i = 0; i < 3; ++i) w.exp.ExportRows(&buf);
    w.exp.FinishExport(&buf);
    EXPECT_EQ(w.Records(), "ABCA");
    EXPECT_EQ(w.exp.RowsWritten(), 4);
    EXPECT_EQ(w.events, 4);
}

// Clearing Active from inside the after-write-row handler ends the walk once the record in hand is
// done. With five records and the stop after the second, only "AB" is written.
TEST(ExportBase, ClearingActiveStopsAfterTheCurrentRecord)
{
    Walk w(5);
    w.exp.OnAfterWriteRow = [&](TKVExport* e) {
        // RowsWritten is already 2 when the second record's event fires, so the counter is updated
        // before the handler runs.
        if (e->RowsWritten() == 2) e->SetActive(false);
    };
    SaveToBytes(w.exp);
    EXPECT_EQ(w.Records(), "AB");
}

// Any value below 1, including 0 and negatives, reads back as 1. Values of 1 or more are kept.
TEST(ExportBase, DestColsIsAtLeastOne)
{
    TRecordingExport e;
    for (int v : {0, -5, 1}) {
        e.SetDestCols(v);
        EXPECT_EQ(e.DestCols(), 1) << v;
    }
    e.SetDestCols(3);
    EXPECT_EQ(e.DestCols(), 3);
}

// "CUSTNO" matches the field CustNo regardless of case, and of the two CustNo columns only the
// first is used. Name has no mapping and is not written, so the log holds the single cell "7".
TEST(ExportBase, MappingFindsColumnWithoutRegardToCaseAndTakesTheFirst)
{
    auto ds = std::make_unique<TMemDataSet>(QList<TColDef>{{"CustNo", ftInteger}, {"Name", ftString, 8}},
                                            QList<QVariantList>{{7, "Ann"}});
    // Columns: Name, CustNo (first), CustNo again.
    TColumnsGrid grid(ds.get(), {1, 0, 0});
    int calls = 0;
    int seenIndex = -1;
    // Records how often the cell handler runs and on which column. One call on index 1 shows that
    // the duplicate column and the unmapped Name column are never visited.
    grid.OnGetCellParams = [&](TDataSetExportGrid*, const TExportColumn& c, TDBGridCellParams&) {
        ++calls;
        seenIndex = c.Index;
    };
    TRecordingExport e;
    e.SetGrid(&grid);
    e.SetMappings({{"CUSTNO", "Customer"}});
    SaveToBytes(e);
    EXPECT_EQ(e.log, (QStringList{"H", "T", "7", "F"}));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seenIndex, 1);
}

// Default mappings pair each field name with its display label. Invisible fields are left out
// unless IncludeInvisibleColumns is set. An existing list is not rebuilt, and a grid without a
// dataset gives no mappings.
TEST(ExportBase, DefaultMappingsFollowTheGridColumns)
{
    auto ds = std::make_unique<TMemDataSet>(
        QList<TColDef>{{"A", ftInteger}, {"B", ftInteger}, {"C", ftInteger}}, QList<QVariantList>{{1, 2, 3}});
    ds->Fields()[1]->SetVisible(false);
    ds->Fields()[2]->SetDisplayLabel("Third");
    TDataSetExportGrid grid(ds.get());
    TRecordingExport e;
    e.SetGrid(&grid);
    e.SetMappings({});  // an empty list is filled at once
    EXPECT_EQ(e.MappingLines(), (QStringList{"A=A", "C=Third"}));

    TRecordingExport all;
    // The option is set before SetGrid and BuildDefaultMappings so that the hidden field B gets a
    // mapping.
    all.SetIncludeInvisibleColumns(true);
    all.SetGrid(&grid);
    all.BuildDefaultMappings();
    EXPECT_EQ(all.MappingLines(), (QStringList{"A=A", "B=B", "C=Third"}));
    all.BuildDefaultMappings();  // a filled list stays as it is
    EXPECT_EQ(all.Mappings().size(), 3);

    TRecordingExport closed;
    // A grid built over no dataset, the closed case.
    TDataSetExportGrid none(nullptr);
    closed.SetGrid(&none);
    closed.BuildDefaultMappings();
    EXPECT_TRUE(closed.Mappings().isEmpty());
}

// Each line splits at its first '=' only. "Qty=Quantity = pcs" gives field Qty and title "Quantity
// = pcs", and a line with no '=' gives an empty title.
TEST(ExportBase, MappingLinesSplitAtTheFirstEqualsSign)
{
    TRecordingExport e;
    e.SetMappingLines({"Qty=Quantity = pcs", "Name"});
    ASSERT_EQ(e.Mappings().size(), 2);
    EXPECT_EQ(e.Mappings()[0], (TExportMapping{"Qty", "Quantity = pcs"}));
    EXPECT_EQ(e.Mappings()[1], (TExportMapping{"Name", ""}));
}

// Passing the pair directly avoids splitting a line, so a field whose own name holds '=' can still
// be mapped. The line form would cut "a=b" at its '='.
TEST(ExportBase, FieldWithEqualsSignInItsNameCanBeMapped)
{
    auto ds = std::make_unique<TMemDataSet>(QList<TColDef>{{"a=b", ftString, 4}}, QList<QVariantList>{{"x"}});
    TDataSetExportGrid grid(ds.get());
    TRecordingExport e;
    e.SetGrid(&grid);
    e.SetMappings({{"a=b", "Title"}});
    SaveToBytes(e);
    EXPECT_EQ(e.log, (QStringList{"H", "T", "x", "F"}));
}

// The titles entry "T" is left out when the grid hides titles or when NeedTitle is off. Header and
// footer are written either way.
TEST(ExportBase, TitlesOnlyWhenTheGridShowsThem)
{
    Walk w(1);
    // Removes only the dgTitles bit and keeps the grid's other options.
    w.grid->SetOptions(w.grid->Options() & ~TExportGrid::dgTitles);
    SaveToBytes(w.exp);
    EXPECT_EQ(w.exp.log, (QStringList{"H", "A", "F"}));

    Walk off(1);
    off.exp.SetNeedTitle(false);
    SaveToBytes(off.exp);
    EXPECT_EQ(off.exp.log, (QStringList{"H", "A", "F"}));
}

// A width of 5 cuts "abcdefgh" to "abcde" and pads "ab" to "ab   ". The recording export joins
// cells with '|', and entry 2 is the first record after H and T.
TEST(ExportBase, WidthsCutOrPadTheCellText)
{
    auto ds = std::make_unique<TMemDataSet>(QList<TColDef>{{"S", ftString, 20}, {"T", ftString, 20}},
                                            QList<QVariantList>{{"abcdefgh", "ab"}});
    TDataSetExportGrid grid(ds.get());
    TRecordingExport e;
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    e.SetWidths({5, 5});
    SaveToBytes(e);
    EXPECT_EQ(e.log.at(2), "abcde|ab   ");
}

// Memo cells read "(MEMO)" unless IncludeMemo is set, in which case the memo text is used. The
// cell handler runs on every cell and can rewrite its text, as it does here for N.
TEST(ExportBase, CellTextMemoAndHandler)
{
    auto ds = std::make_unique<TMemDataSet>(
        QList<TColDef>{{"M", ftMemo}, {"N", ftInteger}}, QList<QVariantList>{{"long memo text", 5}});
    TDataSetExportGrid grid(ds.get());
    grid.OnGetCellParams = [](TDataSetExportGrid*, const TExportColumn& c, TDBGridCellParams& p) {
        if (c.FieldName == "N") p.Text = "<" + p.Text + ">";
    };
    TRecordingExport e;
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    SaveToBytes(e);
    EXPECT_EQ(e.log.at(2), "(MEMO)|<5>");
    EXPECT_EQ(e.CellParams().ImageKind, -1);  // the last cell, a number

    // The second save reuses the same export and grid, so the log is cleared to keep entry 2 the
    // new record.
    e.SetIncludeMemo(true);
    e.log.clear();
    SaveToBytes(e);
    EXPECT_EQ(e.log.at(2), "long memo text|<5>");
}

// With two records per destination row and three records, the last row lacks one. A record written
// from the footer hook after the walk, while the export is inactive, comes out blank (""). It does
// not add to RowsWritten, which stays 3.
TEST(ExportBase, BlankFillerCompletesARowAfterTheWalk)
{
    Walk w(3);
    w.exp.SetDestCols(2);
    w.exp.footerHook = [](TRecordingExport* e) {
        // Inactive with one record of a row of two missing: a blank record.
        e->CallWriteRecord();
    };
    SaveToBytes(w.exp);
    EXPECT_EQ(w.exp.log, (QStringList{"H", "T", "A", "B", "C", "", "F"}));
    EXPECT_EQ(w.exp.RowsWritten(), 3);
}

// The unknown field is reported before any record is written, so the buffer stays empty. The
// export is left inactive with the dataset's controls enabled again.
TEST(ExportBase, UnknownMappingFailsWithoutHalfARecord)
{
    auto ds = NameQty({{"Ann", 3}, {"Bob", 5}});
    TDataSetExportGrid grid(ds.get());
    TKVExport2Text e;
    e.SetGrid(&grid);
    e.SetMappings({{"Name", "Name"}, {"Nope", "Nope"}});
    // Titles are off, so an empty buffer also shows that no title line was written before the
    // failure.
    e.SetNeedTitle(false);
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    try {
        e.SaveToStream(&buf);
        FAIL() << "no error";
    } catch (const ESarnError& err) {
        EXPECT_EQ(err.Message(), "Field 'Nope' not found");
    }
    EXPECT_EQ(buf.data(), QByteArray());
    EXPECT_FALSE(e.Active());
    EXPECT_FALSE(ds->ControlsDisabled());
}

// The handler throws on Bob's Qty. Ann's record stays whole in the buffer, and nothing of Bob's,
// not even a line break, because the break after "Ann\t3" is missing. The cursor returns to record
// 1.
TEST(ExportBase, FailingRecordLeavesTheEarlierOnesWhole)
{
    auto ds = NameQty({{"Ann", 3}, {"Bob", 5}, {"Cy", 6}});
    TDataSetExportGrid grid(ds.get());
    grid.OnGetCellParams = [](TDataSetExportGrid*, const TExportColumn& c, TDBGridCellParams& p) {
        if (c.FieldName == "Qty" && p.Text == "5") throw ESarnError("handler failed");
    };
    TKVExport2Text e;
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    EXPECT_THROW(e.SaveToStream(&buf), ESarnError);
    EXPECT_EQ(buf.data(), QByteArray("Name\tQty\r\nAnn\t3"));
    EXPECT_EQ(ds->RecNo(), 1);
}

// Assign copies the range, mappings, destination columns, NeedTitle and IncludeMemo. MaxRows stays
// at its -1 default and IncludeInvisibleColumns stays off, so neither is copied.
TEST(ExportBase, AssignCopiesTheListedSettings)
{
    TRecordingExport a;
    a.SetRecordRange(rrToFirst);
    a.SetMappings({{"X", "Y"}});
    a.SetDestCols(3);
    a.SetNeedTitle(false);
    a.SetIncludeMemo(true);
    a.SetMaxRows(7);
    a.SetIncludeInvisibleColumns(true);
    TRecordingExport b;
    b.Assign(a);
    EXPECT_EQ(b.RecordRange(), rrToFirst);
    EXPECT_EQ(b.MappingLines(), QStringList{"X=Y"});
    EXPECT_EQ(b.DestCols(), 3);
    EXPECT_FALSE(b.NeedTitle());
    EXPECT_TRUE(b.IncludeMemo());
    EXPECT_EQ(b.MaxRows(), -1);
    EXPECT_FALSE(b.IncludeInvisibleColumns());
}

TEST(ExportBase, SaveToFileReplacesTheFileAndForgetsItsName)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("out.txt");
    // The old content is longer than the new output, so any leftover bytes would show that the
    // file was not replaced.
    testenv::WriteFile(file, QByteArray(1000, 'x'));
    auto ds = NameQty({{"Ann", 3}});
    TDataSetExportGrid grid(ds.get());
    TKVExport2Text e;
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    QString nameDuring;
    // Catches the file name as seen during the export, to compare with the name that is cleared
    // afterwards.
    e.OnAfterWriteRow = [&](TKVExport* x) { nameDuring = x->FileName(); };
    e.SaveToFile(file);
    EXPECT_EQ(testenv::ReadFile(file), QByteArray("Name\tQty\r\nAnn\t3\r\n"));
    EXPECT_EQ(nameDuring, file);
    EXPECT_TRUE(e.FileName().isEmpty());

    // The directory does not exist, so creating the file fails. The error names the path, and the
    // file name is cleared on this path too.
    const QString bad = dir.filePath("missing/out.txt");
    try {
        e.SaveToFile(bad);
        FAIL() << "no error";
    } catch (const ESarnError& err) {
        EXPECT_TRUE(err.Message().startsWith("Cannot create file \"" + bad + "\".")) << err.Message().toStdString();
    }
    EXPECT_TRUE(e.FileName().isEmpty());
}

// The plain grid picks an image kind per field type: memo, picture, blob and rich text. A boolean,
// and a memo that is null, stay -1 (text). Turning on bool drawing turns a true boolean into
// cgTrue, and turning on graphic drawing moves the picture to -2.
TEST(ExportBase, PlainGridImageKinds)
{
    auto ds = std::make_unique<TMemDataSet>(
        QList<TColDef>{{"M", ftMemo}, {"G", ftGraphic}, {"B", ftBlob}, {"L", ftBoolean}, {"F", ftFmtMemo},
                       {"E", ftMemo}},
        QList<QVariantList>{{"memo", QByteArray("\x89PNG"), QByteArray("xyz"), true, "{\\rtf1}", QVariant()}});
    TDataSetExportGrid grid(ds.get());
    TDBGridCellParams p;
    // Fills p for one column and returns its kind. p is shared, so each call overwrites it.
    auto kind = [&](int col) {
        grid.GetCellParams(grid.Column(col), p);
        return p.ImageKind;
    };
    EXPECT_EQ(kind(0), cgMemo);
    EXPECT_EQ(kind(1), cgPicture);
    EXPECT_EQ(kind(2), cgBlob);
    EXPECT_EQ(kind(3), -1);  // booleans are text unless drawn as glyphs
    EXPECT_EQ(kind(4), cgRichText);
    EXPECT_EQ(kind(5), -1);  // null memo
    grid.SetDrawBool(true);
    grid.SetDrawGraphic(true);
    EXPECT_EQ(kind(3), cgTrue);
    EXPECT_EQ(kind(1), -2);
    bool glyph = false;
    // GetCellGraphic reads the kind from p, so it is set by hand here. cgTrue gives a 13 by 13
    // glyph and sets the flag, while -1 gives a null picture.
    p.ImageKind = cgTrue;
    TCellPicture img = grid.GetCellGraphic(p, ds->Fields()[3], glyph);
    EXPECT_TRUE(glyph);
    EXPECT_EQ(img.Width, 13);
    EXPECT_EQ(img.Height, 13);
    p.ImageKind = -1;
    EXPECT_TRUE(grid.GetCellGraphic(p, ds->Fields()[0], glyph).IsNull());
}

// A run writing one file for several results starts the export with the
// first result. When the start fails (here the header handler), nothing of
// the header stays in the file and the export is not under way, so the next
// result starts it again: the file then equals one written without the
// failure, with one whole header.
TEST(ExportBase, FailedStartLeavesNoHeaderAndCanStartAgain)
{
    struct Case {
        const char* name;
        // A factory, so each case builds fresh writers for both the reference run and the failing
        // run.
        std::function<std::unique_ptr<TKVExport>()> make;
    };
    const Case cases[] = {
        {"xml", [] { return std::unique_ptr<TKVExport>(new TKVExport2XML); }},
        {"html", [] { return std::unique_ptr<TKVExport>(new TKVExport2HTML); }},
        {"dbf", [] {
             auto d = std::make_unique<TKVExport2DBF>();
             // A fixed header date, so the two DBF outputs compared below do not depend on the day
             // the test runs.
             d->SetHeaderDate(QDate(2024, 5, 6));
             return std::unique_ptr<TKVExport>(std::move(d));
         }},
    };
    for (const auto& c : cases) {
        auto ds = NameQty({{"Ann", 3}, {"Bob", 5}});
        TDataSetExportGrid grid(ds.get());
        // A second, identical dataset and grid for the reference run, kept apart from the one the
        // failing run moves through.
        auto cleanDs = NameQty({{"Ann", 3}, {"Bob", 5}});
        TDataSetExportGrid cleanGrid(cleanDs.get());
        // One result as the run drives it: start when not under way, then rows.
        auto result = [&](TKVExport& w, QBuffer& buf) {
            if (!w.Active()) {
                w.BeginExport();
                w.StartExport(&buf);
            }
            w.ExportRows(&buf);
        };
        auto make = [&](TExportGrid* g) {
            auto w = c.make();
            w->SetGrid(g);
            w->BuildDefaultMappings();
            return w;
        };

        // The failed result wrote nothing; the second is the file's only one.
        auto clean = make(&cleanGrid);
        QBuffer expected;
        expected.open(QIODevice::ReadWrite);
        result(*clean, expected);
        clean->FinishExport(&expected);

        auto w = make(&grid);
        int calls = 0;
        // Throws only on the first call, so the second result's start succeeds and writes one
        // whole header.
        w->OnWriteHeader = [&](TKVExport*) {
            if (++calls == 1) throw ESarnError("header failed");
        };
        QBuffer buf;
        buf.open(QIODevice::ReadWrite);
        EXPECT_THROW(result(*w, buf), ESarnError) << c.name;
        EXPECT_FALSE(w->Active()) << c.name;
        EXPECT_FALSE(ds->ControlsDisabled()) << c.name;
        EXPECT_TRUE(buf.data().isEmpty()) << c.name;
        result(*w, buf);
        w->FinishExport(&buf);
        EXPECT_EQ(buf.data(), expected.data()) << c.name;
    }
}

namespace {

// Keeps the process locale for a test and puts the old one back.
class TLocaleGuard {
public:
    // old_ is built before the constructor body runs, so it holds the previous default locale that
    // the destructor restores.
    explicit TLocaleGuard(const QLocale& loc) { QLocale::setDefault(loc); }
    ~TLocaleGuard() { QLocale::setDefault(old_); }

private:
    QLocale old_;
};

// Rows put straight into the buffer, text as raw bytes (ill-formed UTF-8
// among them), as an engine hands them over.
class TRawDataSet : public TDataSet {
public:
    struct TCol {
        const char* name;
        TFieldType type;
        int size;
    };
    // A value no field of the column's type holds, with the engine's text.
    struct TUnheld {
        std::string text;
    };
    using TCell = std::variant<std::monostate, int64_t, double, std::string, TUnheld>;
    TRawDataSet(std::vector<TCol> cols, std::vector<std::vector<TCell>> rows)
        : cols_(std::move(cols)), rows_(std::move(rows))
    {
        // Opened at construction, so a grid can wrap it at once.
        Open();
    }

protected:
    // Adds a field per column, resets the store with each column's storage kind, then adds each
    // row cell by cell according to the variant alternative it holds.
    void InternalOpen() override
    {
        std::vector<TRowStore::TKind> kinds;
        for (const TCol& c : cols_) {
            FieldDefs().Add(QString::fromLatin1(c.name), c.type, c.size);
            kinds.push_back(StorageKindOf(c.type));
        }
        TRowStore& st = MutableStore();
        st.Reset(kinds);
        for (const auto& row : rows_) {
            for (int c = 0; c < int(row.size()); ++c) {
                const TCell& v = row[size_t(c)];
                if (std::holds_alternative<int64_t>(v))
                    st.AddInt(c, std::get<int64_t>(v));
                else if (std::holds_alternative<double>(v))
                    st.AddReal(c, std::get<double>(v));
                else if (std::holds_alternative<std::string>(v))
                    st.AddBytes(c, std::get<std::string>(v).data(), std::get<std::string>(v).size());
                else if (std::holds_alternative<TUnheld>(v))
                    st.AddUnheld(c, st.RowCount() + 1, std::get<TUnheld>(v).text.data(), std::get<TUnheld>(v).text.size());
                else
                    st.AddNull(c);
            }
            // Closes the row just filled before the next one starts.
            st.FinishRows(1);
        }
    }

private:
    std::vector<TCol> cols_;
    std::vector<std::vector<TCell>> rows_;
};

}  // namespace

// Writers take the cells nobody else looks at as UTF-8 straight from the
// fields. A grid with a handler of the cells makes them take every cell's
// text instead: both ways must give the same bytes and count the same
// losses, for every kind of value,
// in locales with other points, group separators, digits and date formats,
// and in every layout and encoding of the writers.
TEST(ExportCells, Utf8CellsGiveTheBytesOfTheirText)
{
    // The milliseconds in a day. Date and time cells are built as a Julian day number times kDay,
    // plus milliseconds within the day for time parts (3600000 is one hour, 45000 is 45 seconds).
    constexpr int64_t kDay = 86400000;
    const int64_t day2000 = int64_t(QDate(2000, 1, 2).toJulianDay()) * kDay;
    using C = TRawDataSet::TCell;
    // Rows reach the edges of every type: zero, negatives, the int64 limits, negative zero, huge,
    // tiny and non-finite floats, the earliest and latest dates, text with quotes, separators,
    // line breaks, control bytes, markup characters, multi-byte and ill-formed bytes, an all-null
    // row, and unheld values.
    const std::vector<std::vector<C>> rows = {
        {int64_t(0), 0.0, day2000, day2000, std::string("plain"), int64_t(1), day2000 + 3600000},
        {int64_t(-5), 1.25, int64_t(QDate(1, 1, 1).toJulianDay()) * kDay, day2000 + 1, std::string(""), int64_t(0),
         day2000},
        {INT64_MIN, -0.0, int64_t(QDate(9999, 12, 31).toJulianDay()) * kDay, day2000, std::string("quo\"te"),
         int64_t(1), int64_t(45000)},
        {INT64_MAX, 1e20, day2000, day2000, std::string("tab\tcomma,semi;"), int64_t(0), day2000},
        {int64_t(1234567), 1e-5, day2000, day2000, std::string("line\r\nbreak"), int64_t(1), day2000},
        {int64_t(42), 0.1, day2000, day2000, std::string("Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80"), int64_t(1), day2000},
        {int64_t(7), 123456.789, day2000, day2000, std::string("\"starts"), int64_t(1), day2000},
        {int64_t(8), std::numeric_limits<double>::infinity(), day2000, day2000, std::string("ctl\x01" "x"), int64_t(0), day2000},
        {int64_t(9), std::nan(""), day2000, day2000, std::string("nc\xEF\xBF\xBE" "x"), int64_t(1), day2000},
        {int64_t(10), -2.5e-300, day2000, day2000, std::string("bad\xC0\xAF" "x\xFF"), int64_t(1), day2000},
        {int64_t(11), 1e15, day2000, day2000, std::string("<a & b> 'q'"), int64_t(1), day2000},
        // Long texts: what calls for quotes or a closer look lies past the first eight bytes.
        {int64_t(12), 2.5, day2000, day2000, std::string("abcdefghijklm,opqrstu"), int64_t(1), day2000},
        {int64_t(13), 2.5, day2000, day2000, std::string("abcdefghij\tlmnopqrstu"), int64_t(1), day2000},
        {int64_t(14), 2.5, day2000, day2000, std::string("abcdefghij\r\nklmnopq;"), int64_t(1), day2000},
        {int64_t(15), 2.5, day2000, day2000, std::string("abcdefghijklmnopqrstuvwxyz"), int64_t(1), day2000},
        {int64_t(16), 2.5, day2000, day2000, std::string("abcdefghij\xC3\xBC \xC0\xAF"), int64_t(1), day2000},
        {int64_t(17), 2.5, day2000, day2000, std::string("abcdefghijklmnop\xC2\xA7q\"&<>\x02"), int64_t(1), day2000},
        {C(), C(), C(), C(), C(), C(), C()},
        // Values no field of the type holds, as the engine's text.
        {int64_t(18), 2.5, TRawDataSet::TUnheld{"infinity"}, TRawDataSet::TUnheld{"-infinity"}, std::string("u"),
         int64_t(1), TRawDataSet::TUnheld{"24:00:00"}},
        {TRawDataSet::TUnheld{"18446744073709551615"}, TRawDataSet::TUnheld{"x\xC3\xBC,\"y\""},
         TRawDataSet::TUnheld{"0044-03-15 BC"}, TRawDataSet::TUnheld{"10000-01-01 00:00:00"}, C(), int64_t(0),
         TRawDataSet::TUnheld{"-838:59:59"}},
    };
    // The columns, in the same order as each row's cells.
    const std::vector<TRawDataSet::TCol> cols = {{"I", ftLargeint, 0}, {"F", ftFloat, 0},   {"D", ftDate, 0},
                                                 {"DT", ftDateTime, 0}, {"S", ftString, 40}, {"B", ftBoolean, 0},
                                                 {"T", ftTime, 0}};
    struct Writer {
        const char* name;
        std::function<std::unique_ptr<TKVExport>()> make;
    };
    // Each factory helper returns a maker that builds a fresh writer on every call. The separators
    // are string literals, so the captured pointers stay valid.
    auto text = [](const char* sep) {
        return [sep] {
            auto e = std::make_unique<TKVExport2Text>();
            e->SetSeparator(QString::fromUtf8(sep));
            return std::unique_ptr<TKVExport>(std::move(e));
        };
    };
    auto csv = [](const char* sep) {
        return [sep] {
            auto e = std::make_unique<TKVExport2CSV>();
            e->SetSeparator(QString::fromUtf8(sep));
            return std::unique_ptr<TKVExport>(std::move(e));
        };
    };
    auto xml = [](int schema, const char* encoding) {
        return [schema, encoding] {
            auto e = std::make_unique<TKVExport2XML>();
            e->SetXMLSchema(schema);
            e->SetXMLEncoding(QString::fromLatin1(encoding));
            return std::unique_ptr<TKVExport>(std::move(e));
        };
    };
    const Writer writers[] = {
        {"text tab", text("\t")},        {"text comma", text(",")},  {"text semicolon", text(";")},
        {"text section sign", text("\xC2\xA7")}, {"csv", csv(",")},  {"csv semicolon", csv(";")},
        {"csv tab", csv("\t")},          {"xml packet", xml(1, "")}, {"xml elements", xml(2, "")},
        {"xml utf-8", xml(1, "UTF-8")},  {"xml windows-1252", xml(1, "windows-1252")},
    };
    // Locales that differ in decimal point, grouping, digits and date formats. "C" is the neutral
    // one.
    const char* const locales[] = {"en_US", "de_DE", "fr_FR", "ar_EG", "de_CH", "C"};
    for (const char* name : locales) {
        TLocaleGuard guard(QLocale(QString::fromLatin1(name)));
        for (const Writer& w : writers) {
            QByteArray ways[2];
            QStringList losses[2];
            // Pass 0 takes the direct UTF-8 path. Pass 1 installs a handler that does nothing,
            // which makes the writer take every cell's text, so the two passes must agree.
            for (int handled = 0; handled < 2; ++handled) {
                TRawDataSet ds(cols, rows);
                TDataSetExportGrid grid(&ds);
                if (handled) grid.OnGetCellParams = [](TDataSetExportGrid*, const TExportColumn&, TDBGridCellParams&) {};
                std::unique_ptr<TKVExport> e = w.make();
                e->SetGrid(&grid);
                e->BuildDefaultMappings();
                ways[handled] = SaveToBytes(*e);
                losses[handled] = e->TakeLosses();
                // Detaches the grid before the dataset and grid leave scope at the end of the
                // pass.
                e->SetGrid(nullptr);
            }
            // Guards against both passes agreeing only because both wrote nothing.
            EXPECT_FALSE(ways[0].isEmpty());
            // Compared as std::string so that a failure prints the bytes.
            EXPECT_EQ(ways[0].toStdString(), ways[1].toStdString()) << w.name << " in " << name;
            EXPECT_EQ(losses[0], losses[1]) << w.name << " in " << name;
        }
    }
}

// A value no field of its type holds reads as NULL and keeps the engine's
// text: the writers write that text where the cell takes text, with nothing
// to say; where it does not (a data packet's typed attribute, a fixed-width
// column narrower than the text) the cell is left empty and the losses name
// the column's first row and text, and how many more there were.
TEST(ExportCells, ValuesNoFieldHoldsAreTheirTextWhereTheCellTakesText)
{
    using C = TRawDataSet::TCell;
    using U = TRawDataSet::TUnheld;
    const std::vector<TRawDataSet::TCol> cols = {{"N", ftInteger, 0}, {"D", ftDate, 0}, {"T", ftTime, 0}};
    const std::vector<std::vector<C>> rows = {
        {int64_t(1), U{"infinity"}, U{"24:00:00"}},
        {int64_t(2), U{"0044-03-15 BC"}, C()},
        {U{"99999999999"}, C(), U{"-838:59:59"}},
    };
    struct TCase {
        const char* name;
        std::function<std::unique_ptr<TKVExport>()> make;
        const char* bytes;  // the whole file; null: not compared
        std::vector<const char*> losses;
    };
    const TCase cases[] = {
        {"csv", [] { return std::unique_ptr<TKVExport>(new TKVExport2CSV()); },
         "N,D,T\r\n1,\"infinity\",\"24:00:00\"\r\n2,\"0044-03-15 BC\",\r\n99999999999,,\"-838:59:59\"",
         {}},
        {"text", [] { return std::unique_ptr<TKVExport>(new TKVExport2Text()); },
         "N\tD\tT\r\n1\tinfinity\t24:00:00\r\n2\t0044-03-15 BC\t\r\n99999999999\t\t-838:59:59",
         {}},
        {"xml elements",
         [] {
             auto e = std::make_unique<TKVExport2XML>();
             e->SetXMLSchema(2);
             return std::unique_ptr<TKVExport>(std::move(e));
         },
         nullptr, {}},
        {"xml packet", [] { return std::unique_ptr<TKVExport>(new TKVExport2XML()); }, nullptr,
         {"Row 1, column D: the database gave \"infinity\", which no date field holds and the file's column cannot "
          "take as text: the value was left empty; so was 1 more value of this column, in row 2.",
          "Row 1, column T: the database gave \"24:00:00\", which no time field holds and the file's column cannot "
          "take as text: the value was left empty; so was 1 more value of this column, in row 3.",
          "Row 3, column N: the database gave \"99999999999\", which no number field holds and the file's column "
          "cannot take as text: the value was left empty."}},
    };
    for (const TCase& c : cases) {
        TRawDataSet ds(cols, rows);
        TDataSetExportGrid grid(&ds);
        std::unique_ptr<TKVExport> e = c.make();
        e->SetGrid(&grid);
        e->BuildDefaultMappings();
        const QByteArray bytes = SaveToBytes(*e);
        const QStringList losses = e->TakeLosses();
        e->SetGrid(nullptr);
        if (c.bytes) {
            // Trimmed so that a trailing line break does not decide the comparison.
            EXPECT_EQ(bytes.trimmed().toStdString(), c.bytes) << c.name;
        }
        QStringList want;
        for (const char* l : c.losses) want << QString::fromUtf8(l);
        EXPECT_EQ(losses, want) << c.name;
        // In element layout, each unheld text appears as element content.
        if (QByteArray(c.name) == "xml elements") {
            for (const char* text : {"<D>infinity</D>", "<T>24:00:00</T>", "<D>0044-03-15 BC</D>", "<N>99999999999</N>",
                                     "<T>-838:59:59</T>"})
                EXPECT_TRUE(bytes.contains(text)) << text << "\n" << bytes.toStdString();
        }
        if (QByteArray(c.name) == "xml packet") {
            // Row 1 keeps only N, and row 3, with all of its values unheld or null, has no
            // attributes left.
            EXPECT_TRUE(bytes.contains("<ROW N=\"1\"/>")) << bytes.toStdString();
            EXPECT_TRUE(bytes.contains("<ROW/>")) << bytes.toStdString();
        }
    }
    // Fixed-width columns: a text that fits its column is written; a longer
    // one would be cut, so it is left out whole and said.
    TRawDataSet ds(cols, rows);
    TDataSetExportGrid grid(&ds);
    TKVExport2Text fixed;
    fixed.SetFixedFormat(true);
    fixed.SetGrid(&grid);
    fixed.BuildDefaultMappings();
    const QByteArray bytes = SaveToBytes(fixed);
    const QStringList losses = fixed.TakeLosses();
    fixed.SetGrid(nullptr);
    // "infinity" fits the date column's width, while the longer "0044-03-15 BC" is left out whole.
    // Only one value of D in row 2 is too long, so its message has no "more" clause.
    EXPECT_TRUE(bytes.contains("infinity")) << bytes.toStdString();
    EXPECT_FALSE(bytes.contains("BC")) << bytes.toStdString();
    EXPECT_TRUE(losses.contains(QStringLiteral("Row 2, column D: the database gave \"0044-03-15 BC\", which no date "
                                               "field holds and the file's column cannot take as text: the value "
                                               "was left empty.")))
        << losses.join(QLatin1Char('\n')).toStdString() << "\n" << bytes.toStdString();
}
