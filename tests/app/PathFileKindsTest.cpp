// Path tables kept in the file kinds that open without a server: saved
// recordsets (".xml"), Excel workbooks (".xls") and HTML tables (".htm",
// ".html"). Each opens as the path dataset with its columns mapped; files of
// another form are refused with the program's messages.
#include "PathDatabase.h"

#include "BDE.h"
#include "DeskTable.h"
#include "Prompter.h"
#include "Settings.h"
#include "TestEnv.h"
#include "kvODBCUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Converts a UTF-8 literal to QString, which matters for the non-ASCII names checked below.
QString S(const char* s) { return QString::fromUtf8(s); }

// A saved recordset of three path rows, written by hand in the ADO format.
const char* kPathRecordset = R"(<xml xmlns:s="uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882"
 xmlns:dt="uuid:C2F41010-65B3-11d1-A29F-00AA00C14882" xmlns:rs="urn:schemas-microsoft-com:rowset" xmlns:z="#RowsetSchema">
<s:Schema id="RowsetSchema"><s:ElementType name="row" content="eltOnly">
<s:AttributeType name="DBNUM" rs:number="1"><s:datatype dt:type="int" dt:maxLength="4" rs:maybenull="false"/></s:AttributeType>
<s:AttributeType name="DBNAME" rs:number="2" rs:nullable="true"><s:datatype dt:type="string" dt:maxLength="40"/></s:AttributeType>
<s:AttributeType name="DIRNAME" rs:number="3" rs:nullable="true"><s:datatype dt:type="string" dt:maxLength="200"/></s:AttributeType>
</s:ElementType></s:Schema>
<rs:data>
<z:row DBNUM="1" DBNAME="first" DIRNAME="/data/one"/>
<z:row DBNUM="2" DBNAME="second"/>
<z:row DBNUM="3" DBNAME="th&#237;rd" DIRNAME="/data/three"/>
</rs:data></xml>
)";

// SetUp starts ODBC, registers the file formats, routes prompts to the script, prefers ADO, and
// points the session's alias file into the temporary folder; TearDown restores the previous alias
// file.
class PathFileKindsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(StartODBC(&error)) << error.toStdString();
        desktable::RegisterFormats();
        ASSERT_TRUE(dir_.isValid());
        SetPrompter(&prompter_);
        settings_.AlwaysTryADO = true;
        oldAliasFile_ = Session().ConfigFile();
        Session().SetConfigFile(Path(S("bde-aliases.ini")));
    }
    void TearDown() override
    {
        Session().SetConfigFile(oldAliasFile_);
        SetPrompter(nullptr);
    }

    // Full path of a file inside the test's temporary folder.
    QString Path(const QString& name) const { return QDir(dir_.path()).filePath(name); }

    // Keeps only the prompts of kind pkError, in the order they were asked.
    std::vector<QString> ErrorTexts() const
    {
        std::vector<QString> texts;
        for (const TPromptRequest& r : prompter_.Requests())
            if (r.Kind == pkError) texts.push_back(r.Text);
        return texts;
    }
    // Used in failure messages; it is empty when no error was raised.
    std::string FirstError() const { return ErrorTexts().empty() ? std::string() : ErrorTexts()[0].toStdString(); }

    // Maps number, name and folder to the column names that every sample file here uses.
    TPathColumnNames NumberNameFolder() const
    {
        TPathColumnNames c;
        c[pcNumber] = S("DBNUM");
        c[pcName] = S("DBNAME");
        c[pcFolder] = S("DIRNAME");
        return c;
    }

    QTemporaryDir dir_;
    TScriptedPrompter prompter_{mrOk};
    TSettingsValues settings_;
    QString oldAliasFile_;
};

// The schema decides the field types: int becomes ftInteger, maybenull false makes the field
// required, and maxLength 200 sets the size. A row with no DIRNAME attribute reads as null, and
// the character reference reads back as "thírd".
TEST_F(PathFileKindsTest, SavedRecordsetOpensAsThePathTable)
{
    const QString file = Path(S("paths.xml"));
    testenv::WriteFile(file, kPathRecordset);
    TPathWorkspace w(&settings_);
    // With BDE reported absent, only the ADO route is tried.
    w.SetBDEInstalled(false);
    ASSERT_TRUE(w.OpenPathDatabase(0, -1, S("Saved"), file, {}, {}, {}, {}, NumberNameFolder(), S("ADO"), S("ADO")))
        << FirstError();
    EXPECT_TRUE(ErrorTexts().empty());
    TDataSet* ds = w.PathDataset();
    ASSERT_EQ(ds->RecordCount(), 3);
    ds->First();
    EXPECT_EQ(ds->FieldByName(S("DBNUM"))->DataType(), ftInteger);
    EXPECT_TRUE(ds->FieldByName(S("DBNUM"))->Required());
    EXPECT_EQ(ds->FieldByName(S("DIRNAME"))->Size(), 200);
    ds->Next();
    EXPECT_TRUE(ds->FieldByName(S("DIRNAME"))->IsNull());
    ds->Next();
    EXPECT_EQ(ds->FieldByName(S("DBNAME"))->AsString(), S("thírd"));
    // The table name is the file's own name, and the caption joins the description and that name.
    EXPECT_EQ(w.CurTableName(), S("paths.xml"));
    EXPECT_EQ(w.Caption(), S("Sarnith - Saved : paths.xml"));
    ASSERT_EQ(w.History().Count(), 1);
    EXPECT_EQ(w.History()[0]->Name(), file);
    EXPECT_EQ(w.History()[0]->BaseType(), dbtADO);
    // Grid column 1 is bound to the field that was mapped as pcName.
    ASSERT_NE(w.PathGridColumns()[1].Field, nullptr);
    EXPECT_EQ(w.PathGridColumns()[1].Field->FieldName(), S("DBNAME"));
}

// The first file has the wrong root element, and the second uses an undeclared prefix, which makes
// it not well-formed. Each gives exactly one error that starts with its reason and ends with the
// note; nothing opens and the history stays empty.
TEST_F(PathFileKindsTest, XmlOfAnotherFormIsRefusedWithTheNote)
{
    const QString note = S("\r\n\r\nNote, that Sarnith can open only those XML files, which were created by it using "
                           "'ADO specific' schema.");
    struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS/></METADATA><ROWDATA/></DATAPACKET>",
         "The XML text is not a saved recordset: its root element is <DATAPACKET>, not <xml> (line 1)"},
        {"<xml><z:row/></xml>", "The XML text is not well-formed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        prompter_.ClearRequests();
        const QString file = Path(S("other.xml"));
        testenv::WriteFile(file, c.text);
        TPathWorkspace w(&settings_);
        w.SetBDEInstalled(false);
        EXPECT_FALSE(w.OpenPathDatabase(0, -1, {}, file, {}, {}, {}, {}, NumberNameFolder(), S("ADO"), S("ADO")));
        ASSERT_EQ(ErrorTexts().size(), 1u);
        EXPECT_TRUE(ErrorTexts()[0].startsWith(S(c.reason))) << FirstError();
        EXPECT_TRUE(ErrorTexts()[0].endsWith(note)) << FirstError();
        EXPECT_FALSE(w.PathOpen());
        EXPECT_EQ(w.History().Count(), 0);
    }
}

// A workbook of two sheets whose second name contains a blank; the script is run through the
// system python3, and its output is shown if it fails.
TEST_F(PathFileKindsTest, WorkbookSheetPickedByNameEvenWithABlankInIt)
{
    // A workbook of two sheets written by python3-xlwt.
    const QString xls = Path(S("paths.xls"));
    testenv::WriteFile(Path(S("make.py")), R"PY(
import sys, xlwt
wb = xlwt.Workbook(encoding="utf-8")
a = wb.add_sheet("Old list")
a.write(0, 0, "X")
b = wb.add_sheet("My paths")
for c, h in enumerate(["DBNUM", "DBNAME", "DIRNAME"]):
    b.write(0, c, h)
b.write(1, 0, 1); b.write(1, 1, "first"); b.write(1, 2, "/data/one")
b.write(2, 0, 2); b.write(2, 1, "zweite Stra\u00dfe"); b.write(2, 2, "/data/two")
wb.save(sys.argv[1])
)PY");
    QString out;
    ASSERT_EQ(testenv::RunCommand(S("/usr/bin/python3 '%1' '%2' 2>&1").arg(Path(S("make.py")), xls), &out), 0)
        << out.toStdString();

    TPathWorkspace w(&settings_);
    w.SetBDEInstalled(false);
    QStringList offered;
    // Replaces the table dialog: the handler receives the sheet names in workbook order, each with
    // "$" appended, and returns the one to open.
    w.OnSelectPathTable = [&](const QString&, const QStringList& tables) {
        offered = tables;
        return S("My paths$");
    };
    ASSERT_TRUE(w.OpenPathDatabase(0, -1, {}, xls, {}, {}, {}, {}, NumberNameFolder(), S("ADO"), S("ADO")))
        << FirstError();
    EXPECT_EQ(offered, (QStringList{S("Old list$"), S("My paths$")}));
    // The chosen name is stored in brackets, because the blank makes the plain name invalid as a
    // table reference.
    EXPECT_EQ(w.CurTableName(), S("[My paths$]"));  // the blank made the plain name a syntax error
    EXPECT_TRUE(w.SelectTableEnabled());
    TDataSet* ds = w.PathDataset();
    ASSERT_EQ(ds->RecordCount(), 2);
    ds->Last();
    EXPECT_EQ(ds->FieldByName(S("DBNUM"))->AsInteger(), 2);
    EXPECT_EQ(ds->FieldByName(S("DBNAME"))->AsString(), S("zweite Straße"));
    // The workbook is opened through the spreadsheet ODBC driver, whose name appears in the built
    // connection string.
    EXPECT_TRUE(w.CurPathConString().contains(S("Microsoft Excel Driver (*.xls)"))) << w.CurPathConString().toStdString();
}

// A table on an HTML page is named by its caption; a page without tables fails with one error. The
// same workspace is used for both opens.
TEST_F(PathFileKindsTest, HtmlPageTablesByCaptionAndAPageWithoutTables)
{
    const QString html = Path(S("paths.html"));
    testenv::WriteFile(html, "<html><body><table><caption>Paths</caption>"
                             "<tr><th>DBNUM<th>DBNAME<th>DIRNAME<tr><td>7<td>seven<td>/data/seven</table></body></html>");
    TPathWorkspace w(&settings_);
    w.SetBDEInstalled(false);
    ASSERT_TRUE(w.OpenPathDatabase(0, -1, {}, html, {}, {}, {}, {}, NumberNameFolder(), S("ADO"), S("ADO")))
        << FirstError();
    EXPECT_EQ(w.CurTableName(), S("Paths"));
    ASSERT_EQ(w.PathDataset()->RecordCount(), 1);
    EXPECT_EQ(w.PathDataset()->FieldByName(S("DBNAME"))->AsString(), S("seven"));
    EXPECT_TRUE(w.CurPathConString().contains(S("HTML Import"))) << w.CurPathConString().toStdString();

    const QString empty = Path(S("empty.htm"));
    testenv::WriteFile(empty, "<html><body><p>no tables here</p></body></html>");
    // The failed open adds the only error prompt; the successful open before it raised none.
    EXPECT_FALSE(w.OpenPathDatabase(0, -1, {}, empty, {}, {}, {}, {}, NumberNameFolder(), S("ADO"), S("ADO")));
    ASSERT_EQ(ErrorTexts().size(), 1u);
    EXPECT_EQ(ErrorTexts()[0], S("No tables were found."));
}

}  // namespace
