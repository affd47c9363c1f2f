// The path dialogs: the table list, the path parameters, the entry editor and
// the history window, on real widgets; the first two answering a path
// workspace that opens an SQLite path database.
#include "ADODB.h"
#include "DialogDriver.h"
#include "DeskTable.h"
#include "KVButton.h"
#include "PathParam.h"
#include "Prompter.h"
#include "Settings.h"
#include "PathEntryEditor.h"
#include "PathHistoryWindow.h"
#include "kvMainGrid.h"
#include "kvODBCUtils.h"
#include "TableListDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using dialogdriver::WhenModal;

namespace {

// Converts a UTF-8 literal to QString, so expected texts can be written as plain C strings.
QString S(const char* s) { return QString::fromUtf8(s); }

// Every prompt answered from a script and recorded.
class PathDialogs : public ::testing::Test {
protected:
    // The scripted prompter receives every message a dialog raises instead of a real message box;
    // TearDown removes it again because prompter_ is destroyed with the fixture.
    void SetUp() override { SetPrompter(&prompter_); }
    void TearDown() override { SetPrompter(nullptr); }
    // Collects the text of each recorded prompt in the order it was asked, so a test can compare
    // the whole sequence; an empty list means the code under test asked nothing.
    QStringList Texts() const
    {
        QStringList t;
        for (const TPromptRequest& r : prompter_.Requests()) t << r.Text;
        return t;
    }
    // Built with mrOk; tests change the answer with SetDefaultAnswer or queue one-off answers with
    // Queue.
    TScriptedPrompter prompter_{mrOk};
};

// Appends one history entry whose table is always "paths" and whose all-DB base type is always
// ADO; tests that need another all-DB type change it afterwards, as the history fixture does for
// its third entry.
void AddEntry(TDBInfoList& list, const char* description, const char* name, TDBInfoBaseType base)
{
    TDBInfo* i = list.Add();
    i->SetDescription(S(description));
    i->SetName(S(name));
    i->SetTableName(S("paths"));
    i->SetBaseType(base);
    i->SetAllDBBaseType(dbtADO);
}

}  // namespace

// ---------------------------------------------------------------------------
// Table list

TEST_F(PathDialogs, TableListEnablesOKOnlyForASelection)
{
    // A fresh list has no items, so OK starts disabled even though it is the default button.
    TListFrm f;
    EXPECT_EQ(f.windowTitle(), S("Table list"));
    EXPECT_EQ(f.Label1()->text(), S("The database consists of more than one table. Select a table to open:"));
    EXPECT_FALSE(f.OKBtn()->isEnabled());
    EXPECT_TRUE(f.OKBtn()->isDefault());
    // Making row 1 current selects "beta", which enables OK, and SelectedTable reports that row's
    // text.
    f.ListBox1()->addItems({S("alpha"), S("beta")});
    f.ListBox1()->setCurrentRow(1);
    EXPECT_TRUE(f.OKBtn()->isEnabled());
    EXPECT_EQ(f.SelectedTable(), S("beta"));
    // The list still holds items but none is selected, so OK must turn off again.
    f.ListBox1()->clearSelection();
    EXPECT_FALSE(f.OKBtn()->isEnabled());
}

// Each case drives the modal list in one way and checks the string that ShowTableListDialog
// returns; Cancel and Escape both give an empty string.
TEST_F(PathDialogs, TableListAnswers)
{
    // name labels the trace, act closes the dialog in the case's way, and answer is the expected
    // return value.
    struct Case {
        const char* name;
        std::function<void(TListFrm*)> act;
        const char* answer;
    } cases[] = {
        {"double click", [](TListFrm* f) {
             // Item 2 is "gamma"; it is made current and then the double-click signal is emitted
             // directly, so the answer arrives without OK being pressed.
             QListWidgetItem* item = f->ListBox1()->item(2);
             f->ListBox1()->setCurrentItem(item);
             emit f->ListBox1()->itemDoubleClicked(item);
         }, "gamma"},
        {"select and OK", [](TListFrm* f) {
             f->ListBox1()->setCurrentRow(0);
             f->OKBtn()->click();
         }, "alpha"},
        {"cancel", [](TListFrm* f) {
             f->ListBox1()->setCurrentRow(0);
             f->CancelBtn()->click();
         }, ""},
        {"escape", [](TListFrm* f) { QTest::keyClick(f, Qt::Key_Escape); }, ""},
    };
    // WhenModal has to be set up before ShowTableListDialog, because that call blocks in the
    // dialog's modal loop; the handler runs once the dialog is shown and must close it, or the
    // call would not return.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString title;
        WhenModal([&](QWidget* w) {
            auto* f = qobject_cast<TListFrm*>(w);
            ASSERT_NE(f, nullptr);
            title = f->windowTitle();
            c.act(f);
        });
        // The first argument becomes the window title, which the handler has already captured for
        // the check on the next line.
        EXPECT_EQ(ShowTableListDialog(S("Tables - x.sqlite"), {S("alpha"), S("beta"), S("gamma")}), S(c.answer));
        EXPECT_EQ(title, S("Tables - x.sqlite"));
    }
}

// ---------------------------------------------------------------------------
// Path parameters

TEST_F(PathDialogs, PathParamsOKChecks)
{
    // The history holds "Branches", and the last two cases type "branches", so the duplicate check
    // must match descriptions without regard to case.
    TDBInfoList history;
    AddEntry(history, "Branches", "b.sqlite", dbtADO);
    // combo picks which of the eleven combos gets "F" (1 number, 2 name, 4 folder, 5 file, 6
    // alias, 7 data source, 8 connection string, 9 user, 10 password); closes says whether OK ends
    // the dialog with mrOk; message is the only prompt expected.
    struct Case {
        const char* name;
        const char* description;
        int combo;  // 1..11 set to the field "F", 0 none
        int combo2;
        int answer;  // to the question
        bool closes;
        const char* message;
    } cases[] = {
        {"no description", "  ", 4, 0, mrYes, false, "Please enter name for database path."},
        {"only number and name", "New", 1, 2, mrYes, false,
         "There is no enough information to connect databases."},
        {"nothing chosen", "New", 0, 0, mrYes, false, "There is no enough information to connect databases."},
        {"folder", "New", 4, 0, mrYes, true, nullptr},
        {"file", "New", 5, 0, mrYes, true, nullptr},
        {"alias", "New", 6, 0, mrYes, true, nullptr},
        {"data source", "New", 7, 0, mrYes, true, nullptr},
        {"connection string", "New", 8, 0, mrYes, true, nullptr},
        {"user and password only", "New", 9, 10, mrYes, false,
         "There is no enough information to connect databases."},
        {"existing, replaced", "branches", 5, 0, mrYes, true, "branches already exists. Replace it?"},
        {"existing, kept", "branches", 5, 0, mrNo, false, "branches already exists. Replace it?"},
    };
    // The rule under test: a number, name, user or password alone is not enough, while any one of
    // folder, file, alias, data source or connection string is. A blank description is refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Requests are cleared for each case so that Texts shows only this case's prompts, and the
        // default answer decides the replace question.
        prompter_.ClearRequests();
        prompter_.SetDefaultAnswer(c.answer);
        TPathParamFrm f(&history);
        // Two field names give each combo the items "", "F" and "G", so index 1 selects "F".
        f.FillFieldCombos({S("F"), S("G")});
        f.DescEdit()->setText(S(c.description));
        if (c.combo) f.ComboBox(c.combo)->setCurrentIndex(1);
        if (c.combo2) f.ComboBox(c.combo2)->setCurrentIndex(1);
        // OkBtnClick is called directly on a dialog that is never shown; result stays mrNone when
        // the check refuses and becomes mrOk when it accepts.
        f.OkBtnClick();
        EXPECT_EQ(f.result(), c.closes ? mrOk : mrNone);
        if (c.message)
            EXPECT_EQ(Texts(), QStringList{S(c.message)});
        else
            EXPECT_TRUE(Texts().isEmpty());
    }
}

// SetParams loads stored column names into the combos and GetParams reads the choices back,
// including the radio button for the all-DB base type.
TEST_F(PathDialogs, PathParamsPresetAndAnswers)
{
    TPathParams p;
    p.FileName = S("/data/paths.sqlite");
    p.TableName = S("paths");
    p.FieldNames = {S("DBNUM"), S("DBNAME"), S("DBFILE"), S("DRV")};
    p.Description = S("Branches");
    p.Columns[pcNumber] = S("dbnum");  // matched without regard to case
    p.Columns[pcFileName] = S("DBFILE");
    p.Columns[pcDriver] = S("DRV");
    p.Columns[pcPassword] = S("GONE");  // a column the table no longer has
    p.AllDBBaseType = dbtBDE;

    TPathParamFrm f;
    EXPECT_EQ(f.windowTitle(), S("Database Path Parameters"));
    f.FillFieldCombos(p.FieldNames);
    for (int i = 1; i <= 11; ++i) {
        // Four table fields plus a leading blank give five items; this is checked before SetParams
        // runs.
        ASSERT_EQ(f.ComboBox(i)->count(), 5);
        EXPECT_EQ(f.ComboBox(i)->itemText(0), QString());
        EXPECT_FALSE(f.ComboBox(i)->isEditable());
    }
    // false means editable; the read-only variant further down passes true.
    f.SetParams(p, false);
    // The label joins the file name and the table name with " : ".
    EXPECT_EQ(f.PathLabel()->text(), S("/data/paths.sqlite : paths"));
    EXPECT_EQ(f.DescEdit()->text(), S("Branches"));
    // The preset all-DB type dbtBDE checks the BDE radio button.
    EXPECT_TRUE(f.BDEBtn()->isChecked());
    // The stored "dbnum" selects the field "DBNUM"; pcName was never set, so combo 2 stays blank;
    // "GONE" is still shown in combo 10 although the table has no such field.
    EXPECT_EQ(f.ComboBox(1)->currentText(), S("DBNUM"));
    EXPECT_EQ(f.ComboBox(2)->currentText(), QString());
    EXPECT_EQ(f.ComboBox(5)->currentText(), S("DBFILE"));
    EXPECT_EQ(f.ComboBox(11)->currentText(), S("DRV"));
    EXPECT_EQ(f.ComboBox(10)->currentText(), S("GONE"));

    // Index 2 is "DBNAME" (0 blank, 1 DBNUM), which fills pcName on the way out.
    f.ComboBox(2)->setCurrentIndex(2);
    f.ADOBtn()->setChecked(true);
    TPathParams out;
    f.GetParams(out);
    EXPECT_EQ(out.Description, S("Branches"));
    // GetParams returns the field's own spelling "DBNUM", not the preset's "dbnum".
    EXPECT_EQ(out.Columns[pcNumber], S("DBNUM"));
    EXPECT_EQ(out.Columns[pcName], S("DBNAME"));
    EXPECT_EQ(out.Columns[pcFileName], S("DBFILE"));
    // pcAddress was never set in the preset or in a combo, so it comes back empty.
    EXPECT_EQ(out.Columns[pcAddress], QString());
    EXPECT_EQ(out.AllDBBaseType, dbtADO);

    // Read-only: every control but the buttons is disabled, and nothing comes back.
    TPathParamFrm r;
    r.FillFieldCombos(p.FieldNames);
    r.SetParams(p, true);
    EXPECT_FALSE(r.DescEdit()->isEnabled());
    EXPECT_FALSE(r.ADOBtn()->isEnabled());
    for (int i = 1; i <= 11; ++i) EXPECT_FALSE(r.ComboBox(i)->isEnabled());
    EXPECT_TRUE(r.OKBtn()->isEnabled());
    EXPECT_TRUE(r.CancelBtn()->isEnabled());
    // In read-only mode ShowPathParamsDialog returns false even when OK is pressed, and it leaves
    // the passed params unchanged, so shown keeps its lowercase "dbnum".
    WhenModal([](QWidget* w) { qobject_cast<TPathParamFrm*>(w)->OKBtn()->click(); });
    TPathParams shown = p;
    EXPECT_FALSE(ShowPathParamsDialog(shown, true, nullptr));
    EXPECT_EQ(shown.Columns[pcNumber], S("dbnum"));
}

// ---------------------------------------------------------------------------
// Entry editor

TEST_F(PathDialogs, EditPathOKChecks)
{
    // Any one of file, table or connection string is enough to close the editor; fields that
    // contain only blanks count as empty, and a blank description is refused with its own message.
    struct Case {
        const char* name;
        const char* description;
        const char* file;
        const char* table;
        const char* conString;
        bool closes;
        const char* message;
    } cases[] = {
        {"only a table name", "D", "", "paths", "", true, nullptr},
        {"only a file", "D", "a.dbf", "", "", true, nullptr},
        {"only a connection string", "D", "", "", "DSN=x", true, nullptr},
        {"blanks only", "D", "  ", " ", "  ", false, "There is no enough information to connect path database."},
        {"no description", " ", "a.dbf", "", "", false, "Please enter name for database path."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case so that Texts holds only this editor's prompts.
        prompter_.ClearRequests();
        TEditPathFrm f;
        f.DescEdit()->setText(S(c.description));
        f.FileEdit()->setText(S(c.file));
        f.TableEdit()->setText(S(c.table));
        f.ConStrEdit()->setText(S(c.conString));
        // Called directly, as in the parameters test: result is mrOk on acceptance and mrNone when
        // the check refuses.
        f.OkBtnClick();
        EXPECT_EQ(f.result(), c.closes ? mrOk : mrNone);
        if (c.message) EXPECT_EQ(Texts(), QStringList{S(c.message)});
        else EXPECT_TRUE(Texts().isEmpty());
    }
}

// The connection string field is enabled only while the path method is ADO; the all-DB radio group
// has no effect on it.
TEST_F(PathDialogs, EditPathConnectionStringFollowsThePathMethod)
{
    TEditPathFrm f;
    EXPECT_EQ(f.windowTitle(), S("Editing path database entry"));
    EXPECT_TRUE(f.ADOBtn()->isChecked());
    EXPECT_TRUE(f.ConStrEdit()->isEnabled());
    // While enabled, the text uses the normal window-text colour; once disabled, the disabled
    // palette shows it in the button-face colour.
    EXPECT_EQ(f.ConStrEdit()->palette().color(QPalette::Text), ToQColor(clWindowText));
    f.BDEBtn()->setChecked(true);
    EXPECT_FALSE(f.ConStrEdit()->isEnabled());
    EXPECT_EQ(f.ConStrEdit()->palette().color(QPalette::Disabled, QPalette::Text), ToQColor(clBtnFace));
    // Switching the all-DB group must leave the field disabled, because the path method is still
    // BDE.
    f.AllBDEBtn()->setChecked(true);  // the other group leaves it as the path method says
    EXPECT_FALSE(f.ConStrEdit()->isEnabled());
    f.ADOBtn()->setChecked(true);
    EXPECT_TRUE(f.ConStrEdit()->isEnabled());
}

// ---------------------------------------------------------------------------
// History window

namespace {

// Three entries, of which the second (item index 1, grid row 2) is the open path. The form reads
// this same list, as later tests show by changing history and refilling the grid. history is
// declared before form, so the form is destroyed first.
struct HistoryFixture {
    TDBInfoList history;
    std::unique_ptr<TGridFrm> form;
    HistoryFixture()
    {
        AddEntry(history, "First", "/p/first.dbf", dbtADO);
        AddEntry(history, "Second", "/p/second.dbf", dbtBDE);
        AddEntry(history, "Third", "/p/third.dbf", dbtADO);
        history.Items(0)->SetUserID(S("sa"));
        history.Items(0)->SetPassword(S("secret"));
        history.Items(1)->SetDrv(S("dBase"));
        history.Items(2)->SetAllDBBaseType(dbtBDE);
        history.SetItemIndex(1);  // "Second" is open
        form = std::make_unique<TGridFrm>(history);
        form->SetupHistory();
    }
    // The grid inside the history window; row 0 holds the titles and rows 1..n hold the entries.
    TkvMainGrid* g() const { return form->Grid(); }
    // Returns the text of every column in grid row r, for comparing whole rows at once.
    QStringList Row(int r) const
    {
        QStringList out;
        for (int c = 0; c < g()->ColCount(); ++c) out << g()->Cells(c, r);
        return out;
    }
};

}  // namespace

TEST_F(PathDialogs, HistoryListsEveryEntry)
{
    HistoryFixture h;
    EXPECT_EQ(h.form->windowTitle(), S("Path history"));
    EXPECT_TRUE(h.form->DeleteBtn()->isVisibleTo(h.form.get()));
    EXPECT_TRUE(h.form->HelpBtn()->isVisibleTo(h.form.get()));
    // Ten columns; four rows, made of the title row plus one row per entry.
    ASSERT_EQ(h.g()->ColCount(), 10);
    ASSERT_EQ(h.g()->RowCount(), 4);
    EXPECT_EQ(h.Row(0), (QStringList{"#", "Description", "File name", "Table name", "Connection method",
                                     "Connection string", "Driver", "User name", "Password(s)",
                                     "Connection method (all)"}));
    const int widths[] = {26, 80, 180, 50, 80, 200, 60, 60, 60, 140};
    for (int c = 0; c < 10; ++c) EXPECT_EQ(h.g()->ColWidths(c), widths[c]);
    // Row 1 shows the user and password as stored. Row 2 shows BDE as its method and the driver
    // "dBase". Row 3's last column shows BDE because the fixture changed that entry's all-DB type.
    EXPECT_EQ(h.Row(1), (QStringList{"1", "First", "/p/first.dbf", "paths", "ADO", "", "", "sa", "secret", "ADO"}));
    EXPECT_EQ(h.Row(2), (QStringList{"2", "Second", "/p/second.dbf", "paths", "BDE", "", "dBase", "", "", "ADO"}));
    EXPECT_EQ(h.Row(3)[9], S("BDE"));
    EXPECT_EQ(h.g()->DefaultRowHeight(), 18);
    EXPECT_EQ(h.g()->FixedCols(), 0);
    EXPECT_TRUE(h.g()->ReadOnly());
    EXPECT_TRUE(h.g()->CellHints());
    EXPECT_EQ(h.g()->SortMarkerStyle(), sstRed);

    // BaseTypeText also names the types that no fixture entry uses.
    EXPECT_EQ(BaseTypeText(dbtODBC), S("ODBC"));
    EXPECT_EQ(BaseTypeText(dbtKV), S("KV"));

    // An empty history still gets one blank data row under the titles, and with no entry to act
    // on, Delete and Edit are disabled.
    TDBInfoList empty;
    TGridFrm e(empty);
    e.SetupHistory();
    EXPECT_EQ(e.Grid()->RowCount(), 2);  // one empty data row
    EXPECT_TRUE(e.Grid()->Cells(1, 1).isEmpty());
    EXPECT_FALSE(e.DeleteBtn()->isEnabled());
    EXPECT_FALSE(e.EditBtn()->isEnabled());
}

// GridGetCellParams changes the font and the background in place, so look resets both before each
// call; otherwise one cell's result would carry over into the next.
TEST_F(PathDialogs, HistoryCellLookAndNumberSort)
{
    HistoryFixture h;
    TkvMainGrid* g = h.g();
    TCellParams p;
    // The one-pixel image only gives the canvas a paint device; nothing is drawn on it.
    QImage scratch(1, 1, QImage::Format_RGB32);
    TCanvas canvas(&scratch);
    auto look = [&](int c, int r) {
        canvas.Font.Font = g->font();
        canvas.Font.Color = clWindowText;
        p.Font = &canvas.Font;
        p.Background = g->Color();
        p.State = TkvGridDrawState();
        h.form->GridGetCellParams(g, c, r, p);
    };
    // The title row comes out bold and blue, and the "#" column is bold in data rows as well.
    look(3, 0);
    EXPECT_TRUE(canvas.Font.Font.bold());
    EXPECT_EQ(canvas.Font.Color, clBlue);
    look(0, 1);
    EXPECT_TRUE(canvas.Font.Font.bold());
    // Row 1 is odd and keeps the grid colour with the normal text colour.
    look(1, 1);
    EXPECT_FALSE(canvas.Font.Font.bold());
    EXPECT_EQ(p.Background, g->Color());  // odd row
    EXPECT_EQ(canvas.Font.Color, clWindowText);
    // Row 2 holds the open entry (item index 1), so its text is red, and being an even row it gets
    // the tinted background.
    look(1, 2);  // the open path, an even row
    EXPECT_EQ(canvas.Font.Color, clRed);
    EXPECT_EQ(p.Background, RGBColor(0xDD, 0xFF, 0xFF));
    // In the selected state the highlight background is kept, so the selection wins over both the
    // stripe and the open-path look.
    p.State = TkvGridDrawState{gdSelected};
    canvas.Font.Font = g->font();
    p.Background = clHighlight;
    h.form->GridGetCellParams(g, 1, 2, p);
    EXPECT_EQ(p.Background, clHighlight);

    // "#" sorts as numbers: rows 10 and 9 in number order.
    for (int i = 0; i < 8; ++i) AddEntry(h.history, "More", "/p/more.dbf", dbtADO);
    h.form->FillGrid();
    TSortStyle style = 0;
    QString pre, suf;
    // Style 1 marks the "#" column as numeric and style 0 the description as text; style is reset
    // to 0 inline so that a leftover 1 cannot pass.
    h.form->GridGetColFormat(g, 0, style, pre, suf);
    EXPECT_EQ(style, 1);
    h.form->GridGetColFormat(g, 1, style = 0, pre, suf);
    EXPECT_EQ(style, 0);
    g->Sort(0);  // in text order "10" and "11" would come before "2"
    // After the numeric sort, row r holds the number r, from 1 to 11.
    for (int r = 1; r < g->RowCount(); ++r) EXPECT_EQ(g->Cells(0, r), QString::number(r));
}

// Deletion never touches the open entry; after a deletion above it, the item index moves with it
// so the same entry stays marked.
TEST_F(PathDialogs, HistoryDeleteKeepsTheOpenPath)
{
    HistoryFixture h;
    // The open path can be neither deleted nor edited.
    h.g()->SetRow(2);
    h.form->GridSelectionChanged();
    EXPECT_FALSE(h.form->DeleteBtn()->isEnabled());
    EXPECT_FALSE(h.form->EditBtn()->isEnabled());
    // Deleting the open row does nothing and asks nothing.
    h.form->DeleteBtnClick();
    EXPECT_EQ(h.history.Count(), 3);
    EXPECT_TRUE(Texts().isEmpty());

    // "No" keeps the entry.
    h.g()->SetRow(1);
    h.form->GridSelectionChanged();
    EXPECT_TRUE(h.form->DeleteBtn()->isEnabled());
    // Queue sets the answer to the next question; "No" leaves all three entries in place.
    prompter_.Queue(mrNo);
    h.form->DeleteBtnClick();
    EXPECT_EQ(Texts(), QStringList{S("Delete First?")});
    EXPECT_EQ(h.history.Count(), 3);

    // "Yes" deletes an entry before the open one: the open one stays marked.
    prompter_.Queue(mrYes);
    // The Delete key on the grid goes through the same path as the button. "First" is removed, the
    // item index drops from 1 to 0, and the refilled row 1 now shows "Second".
    QTest::keyClick(h.g(), Qt::Key_Delete);
    ASSERT_EQ(h.history.Count(), 2);
    EXPECT_EQ(h.history.Items(0)->Description(), S("Second"));
    EXPECT_EQ(h.history.ItemIndex(), 0);
    EXPECT_EQ(h.g()->Cells(1, 1), S("Second"));
    EXPECT_EQ(h.g()->Row(), 1);
    EXPECT_FALSE(h.form->DeleteBtn()->isEnabled());  // the same row now shows the open path

    // Deleting the last row selects the new last row.
    h.g()->SetRow(2);
    h.form->GridSelectionChanged();
    prompter_.Queue(mrYes);
    h.form->DeleteBtnClick();
    ASSERT_EQ(h.history.Count(), 1);
    EXPECT_EQ(h.history.ItemIndex(), 0);
    EXPECT_EQ(h.g()->RowCount(), 2);
    EXPECT_EQ(h.g()->Row(), 1);
}

// With item index -1 no entry is open, so every row can be deleted. The entry to delete is found
// from the row's "#" number, not from its grid position: row 1 shows "Third", so entry 2 goes and
// "Second" stays at index 1.
TEST_F(PathDialogs, HistoryDeleteFollowsTheNumberAfterSorting)
{
    HistoryFixture h;
    h.history.SetItemIndex(-1);
    h.form->FillGrid();
    h.g()->SetTitleButtons(true);
    // Sorting by file name keeps the order first, second, third, because those names already sort
    // that way.
    h.g()->Sort(2);  // by file name: first, second, third stays; now by description reversed
    // Put "Third" on row 1 by hand-sorting the description column descending.
    h.g()->SwapRows(1, 1, 3);
    // Confirms that the swap put "Third" on row 1 before the deletion is tested.
    ASSERT_EQ(h.g()->Cells(1, 1), S("Third"));
    h.g()->SetRow(1);
    h.form->GridSelectionChanged();
    prompter_.Queue(mrYes);
    h.form->DeleteBtnClick();
    EXPECT_EQ(Texts(), QStringList{S("Delete Third?")});
    ASSERT_EQ(h.history.Count(), 2);
    EXPECT_EQ(h.history.Items(1)->Description(), S("Second"));
}

// F2 opens the entry editor on the current row, row 3 ("Third"). The handler records what the
// editor shows, changes every field and accepts.
TEST_F(PathDialogs, HistoryEditThroughTheEditor)
{
    HistoryFixture h;
    h.g()->SetRow(3);
    h.form->GridSelectionChanged();
    ASSERT_TRUE(h.form->EditBtn()->isEnabled());
    QStringList shown;
    WhenModal([&](QWidget* w) {
        auto* e = qobject_cast<TEditPathFrm*>(w);
        ASSERT_NE(e, nullptr);
        // The two radio groups are recorded as text: the path method comes from the base type
        // (ADO) and the all-DB method from the fixture's change (BDE).
        shown << e->DescEdit()->text() << e->FileEdit()->text() << e->TableEdit()->text()
              << (e->ADOBtn()->isChecked() ? S("ADO") : S("BDE"))
              << (e->AllBDEBtn()->isChecked() ? S("BDE") : S("ADO"));
        e->DescEdit()->setText(S("Third renamed"));
        e->FileEdit()->setText(S("/p/other.dbf"));
        e->TableEdit()->setText(S("t2"));
        e->ConStrEdit()->setText(S("Provider=MSDASQL;DSN=x"));
        e->UserEdit()->setText(S("bob"));
        e->PasswordEdit()->setText(S("pw"));
        e->BDEBtn()->setChecked(true);
        e->AllADOBtn()->setChecked(true);
        e->OKBtn()->click();
    });
    QTest::keyClick(h.g(), Qt::Key_F2);
    EXPECT_EQ(shown, (QStringList{"Third", "/p/third.dbf", "paths", "ADO", "BDE"}));
    const TDBInfo* e = h.history.Items(2);
    EXPECT_EQ(e->Description(), S("Third renamed"));
    EXPECT_EQ(e->Name(), S("/p/other.dbf"));
    EXPECT_EQ(e->TableName(), S("t2"));
    // Written under the previous engine (ADO): user and password went into the string.
    EXPECT_TRUE(e->ConString().contains(S("bob")));
    EXPECT_TRUE(e->ConString().contains(S("pw")));
    EXPECT_EQ(e->UserID(), S("bob"));
    EXPECT_EQ(e->Password(), S("pw"));
    // The radio choices are stored back, and the grid is refreshed: row 3 shows the new
    // description and BDE in the method column.
    EXPECT_EQ(e->BaseType(), dbtBDE);
    EXPECT_EQ(e->AllDBBaseType(), dbtADO);
    EXPECT_EQ(h.g()->Cells(1, 3), S("Third renamed"));
    EXPECT_EQ(h.g()->Cells(4, 3), S("BDE"));

    // Cancel changes nothing; a double click on a data cell opens the editor too.
    bool opened = false;
    // The handler is set up before the double click; the form is resized and shown so that the
    // cell has on-screen geometry for the mouse event.
    WhenModal([&](QWidget* w) {
        opened = true;
        qobject_cast<TEditPathFrm*>(w)->CancelBtn()->click();
    });
    h.form->resize(900, 300);
    h.form->show();
    // A double click on row 1's description cell opens the editor for "First"; Cancel must leave
    // it unchanged.
    QTest::mouseDClick(h.g()->viewport(), Qt::LeftButton, {}, h.g()->CellRect(1, 1).ToQRect().center());
    EXPECT_TRUE(opened);
    EXPECT_EQ(h.history.Items(0)->Description(), S("First"));
}

TEST_F(PathDialogs, TheEntryEditorShowsALongConnectionStringFromItsBeginning)
{
    HistoryFixture h;
    // A connection string much wider than the edit field.
    const QString conStr = S("Driver={Microsoft dBase Driver (*.dbf)};DriverID=277;DefaultDir=/srv/branches/north/accounts/");
    h.history.Items(0)->SetConString(conStr);
    // SetupHistory runs again so the grid shows the new connection string.
    h.form->SetupHistory();
    h.form->resize(900, 300);
    h.form->show();
    bool opened = false;
    WhenModal([&](QWidget* w) {
        opened = true;
        auto* e = qobject_cast<TEditPathFrm*>(w);
        ASSERT_NE(e, nullptr);
        // The field must begin with the stored string, and both long fields must have their cursor
        // at 0 so the text is shown from its first character.
        EXPECT_TRUE(e->ConStrEdit()->text().startsWith(conStr)) << e->ConStrEdit()->text().toStdString();
        EXPECT_EQ(e->ConStrEdit()->cursorPosition(), 0);
        EXPECT_EQ(e->FileEdit()->cursorPosition(), 0);
        QTest::keyClick(e, Qt::Key_Escape);
    });
    // The double click lands on column 5, the connection string, of row 1.
    QTest::mouseDClick(h.g()->viewport(), Qt::LeftButton, {}, h.g()->CellRect(5, 1).ToQRect().center());
    EXPECT_TRUE(opened);
}

TEST_F(PathDialogs, HistoryCopyAndResize)
{
    HistoryFixture h;
    // Copy puts the titles and every row on the clipboard, with fields separated by tabs and every
    // line ending in CRLF, the last one included.
    h.form->CopyBtnClick();
    const QString text = QApplication::clipboard()->text();
    const QStringList lines = text.split(S("\r\n"));
    // Three entries plus the title line give four lines, and the final CRLF leaves an empty fifth
    // piece when the text is split.
    ASSERT_EQ(lines.size(), 5);  // titles, three entries, and the end of the last line
    EXPECT_TRUE(lines[0].startsWith(S("#\tDescription\tFile name")));
    EXPECT_EQ(lines[1], S("1\tFirst\t/p/first.dbf\tpaths\tADO\t\t\tsa\tsecret\tADO"));
    EXPECT_TRUE(lines[4].isEmpty());

    // Minimum size 280×180; after a resize, the close button must still end 3 pixels inside the
    // panel's right edge.
    EXPECT_EQ(h.form->minimumSize(), QSize(280, 180));
    h.form->resize(600, 300);
    h.form->show();
    h.form->resize(500, 250);
    // Processes the pending resize and layout events before the geometry is read.
    QApplication::processEvents();
    EXPECT_EQ(h.form->CloseBtn()->geometry().right() + 1, h.form->Panel1()->width() - 3);
}

// ---------------------------------------------------------------------------
// The dialogs behind a path workspace

TEST_F(PathDialogs, WorkspaceOpensThroughTheDialogs)
{
    QString error;
    // ODBC must be started and the desktop formats registered before an ADO connection to the
    // SQLite file can open.
    ASSERT_TRUE(StartODBC(&error)) << error.toStdString();
    desktable::RegisterFormats();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = QDir(dir.path()).filePath(S("many.sqlite"));
    {
        // Builds a file with two tables, each holding one row with the same three columns, so the
        // workspace has a choice to offer in the table list.
        TADOConnection c;
        c.SetLoginPrompt(false);
        c.SetConnectionString(S("Driver=SQLite3;Database=") + file + ';');
        c.Open();
        for (const char* t : {"alpha", "branches"}) {
            c.Execute(S("create table %1 (DBNUM varchar(3), DBNAME varchar(40), DBFILE varchar(200))").arg(S(t)));
            c.Execute(S("insert into %1 values ('1', 'first', 'a.db')").arg(S(t)));
        }
        c.Close();
    }
    TSettingsValues settings;
    settings.AlwaysTryADO = true;
    TPathWorkspace w(&settings);
    // Connects the workspace's table choice and parameter questions to the real dialogs tested
    // above.
    InstallTableListDialog(w);
    InstallPathParamsDialog(w);

    // The table list comes first, then the parameters dialog with the table's fields.
    QStringList offered, fields;
    QString pathLabel;
    WhenModal([&](QWidget* d) {
        auto* list = qobject_cast<TListFrm*>(d);
        ASSERT_NE(list, nullptr);
        for (int i = 0; i < list->ListBox1()->count(); ++i) offered << list->ListBox1()->item(i)->text();
        list->ListBox1()->setCurrentRow(int(offered.indexOf(S("branches"))));
        // Set up inside the list handler so that it is in place before OK leads on to the
        // parameters dialog.
        WhenModal([&](QWidget* d2) {
            auto* pp = qobject_cast<TPathParamFrm*>(d2);
            ASSERT_NE(pp, nullptr);
            pathLabel = pp->PathLabel()->text();
            // Index 0 is the blank item, so fields collects only the table's own columns.
            for (int i = 1; i < pp->ComboBox(1)->count(); ++i) fields << pp->ComboBox(1)->itemText(i);
            pp->DescEdit()->setText(S("Branches"));
            pp->ComboBox(1)->setCurrentText(S("DBNUM"));
            pp->ComboBox(2)->setCurrentText(S("DBNAME"));
            pp->ComboBox(5)->setCurrentText(S("DBFILE"));
            pp->OKBtn()->click();
        });
        list->OKBtn()->click();
    });
    const QString conStr = S("Driver=SQLite3;Database=") + file + ';';
    // No column names are passed here, so the mapping comes from the parameters dialog, as the
    // checks on the new history entry show.
    ASSERT_TRUE(w.OpenPathDatabase(0, -1, QString(), file, {}, conStr, {}, {}, TPathColumnNames{}, S("ADO"),
                                   S("ADO")));
    offered.sort();
    EXPECT_EQ(offered, (QStringList{"alpha", "branches"}));
    EXPECT_EQ(fields, (QStringList{"DBNUM", "DBNAME", "DBFILE"}));
    EXPECT_EQ(pathLabel, file + S(" : branches"));
    ASSERT_EQ(w.History().Count(), 1);
    const TDBInfo* e = w.History().Items(0);
    EXPECT_EQ(e->Description(), S("Branches"));
    EXPECT_EQ(e->TableName(), S("branches"));
    EXPECT_EQ(e->DBNumFieldName(), S("DBNUM"));
    EXPECT_EQ(e->DBNameFieldName(), S("DBNAME"));
    EXPECT_EQ(e->DBFileNameFieldName(), S("DBFILE"));
    EXPECT_EQ(e->AllDBBaseType(), dbtADO);

    // The "Properties" view: read-only, answered with OK, changes nothing.
    bool readOnlyShown = false;
    // The handler checks that the dialog is read-only and shows the saved file column; with OK the
    // call still succeeds and the history is unchanged.
    WhenModal([&](QWidget* d) {
        auto* pp = qobject_cast<TPathParamFrm*>(d);
        ASSERT_NE(pp, nullptr);
        readOnlyShown = !pp->DescEdit()->isEnabled() && pp->ComboBox(5)->currentText() == S("DBFILE");
        pp->OKBtn()->click();
    });
    EXPECT_TRUE(w.OpenPathDatabase(2, 0, {}, {}, {}, {}, {}, {}, TPathColumnNames{}, {}, {}));
    EXPECT_TRUE(readOnlyShown);

    // Opening again with Cancel in the table list opens nothing.
    WhenModal([](QWidget* d) { qobject_cast<TListFrm*>(d)->CancelBtn()->click(); });
    EXPECT_FALSE(w.OpenPathDatabase(0, -1, S("Again"), file, {}, conStr, {}, {}, TPathColumnNames{}, S("ADO"),
                                    S("ADO")));
    EXPECT_EQ(w.History().Count(), 1);
}

