// The XML writer: the data packet and the element form against golden files,
// valid and unique names, field types, value escaping, numeric cells, the
// declared encoding (character references for what it cannot hold), and
// files read back by xmllint and by Python's XML parser. The cases run on an
// in-memory data set and on a real SQLite result reached through ODBC.
#include "ExportTestData.h"
#include "kvDBGridExportXML.h"

#include "ADODB.h"
#include "SarnError.h"
#include "TestEnv.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace exporttest;

namespace {

class TLocaleGuard {
public:
    explicit TLocaleGuard(const QLocale& loc) { QLocale::setDefault(loc); }
    ~TLocaleGuard() { QLocale::setDefault(old_); }

private:
    QLocale old_;
};

// A data set whose fields can be required; rows kept in memory.
class TTypedDataSet : public TDataSet {
public:
    struct TDef {
        QString name;
        TFieldType type;
        int size = 0;
        bool required = false;
    };
    TTypedDataSet(QList<TDef> defs, const QList<QVariantList>& rows) : defs_(std::move(defs))
    {
        Open();
        for (const QVariantList& row : rows) {
            Append();
            for (int i = 0; i < row.size(); ++i)
                if (!row[i].isNull()) Fields()[i]->SetValue(row[i]);
            Post();
        }
        First();
    }

protected:
    void InternalOpen() override
    {
        std::vector<TRowStore::TKind> kinds;
        for (const auto& d : defs_) {
            FieldDefs().Add(d.name, d.type, d.size, d.required);
            kinds.push_back(StorageKindOf(d.type));
        }
        MutableStore().Reset(kinds);
    }

private:
    QList<TDef> defs_;
};

// An ADO query over an SQLite file; keeps its connection alive.
class TSqliteQuery : public TADOQuery {
public:
    std::unique_ptr<TADOConnection> conn;
};

// One text column "Note" (and an integer "Qty") holding the values, in
// memory or in an SQLite file.
struct TSource {
    const char* name;
    std::function<std::unique_ptr<TDataSet>(const QString& folder, const QStringList& notes)> make;
};

std::unique_ptr<TDataSet> MemNotes(const QString&, const QStringList& notes)
{
    QList<QVariantList> rows;
    int i = 0;
    for (const QString& n : notes) rows.append({n, ++i});
    return std::make_unique<TMemDataSet>(QList<TColDef>{{"Note", ftString, 40}, {"Qty", ftInteger}}, rows);
}

std::unique_ptr<TDataSet> SqliteNotes(const QString& folder, const QStringList& notes)
{
    static int serial = 0;
    const QString file = QDir(folder).filePath(QStringLiteral("xml%1.db").arg(++serial));
    auto q = std::make_unique<TSqliteQuery>();
    q->conn = std::make_unique<TADOConnection>();
    q->conn->SetConnectionString("Driver=SQLite3;Database=" + file);
    q->conn->SetLoginPrompt(false);
    q->conn->Open();
    q->conn->Execute("create table t (id integer primary key, Note varchar(40), Qty integer)");
    int i = 0;
    for (const QString& n : notes) {
        // The text as SQLite's char() of its code points, so the statement
        // itself is plain ASCII whatever the value holds.
        QString expr = QStringLiteral("''");
        if (!n.isEmpty()) {
            QStringList cps;
            for (uint cp : n.toUcs4()) cps << QString::number(cp);
            expr = "char(" + cps.join(",") + ")";
        }
        q->conn->Execute(QStringLiteral("insert into t (Note, Qty) values (%1, %2)").arg(expr).arg(++i));
    }
    q->SetConnection(q->conn.get());
    q->SetSQLText("select Note, Qty from t order by id");
    q->Open();
    return q;
}

const TSource kSources[] = {{"memory", MemNotes}, {"sqlite", SqliteNotes}};

QByteArray Export(TKVExport2XML& e, TDataSet* ds, TDataSetExportGrid* grid = nullptr)
{
    TDataSetExportGrid own(ds);
    e.SetGrid(grid ? grid : &own);
    e.BuildDefaultMappings();
    QByteArray out = SaveToBytes(e);
    e.SetGrid(nullptr);
    return out;
}

QByteArray Golden(const QString& name)
{
    return testenv::ReadFile(testenv::SourceDir() + "/fixtures/export/xml/" + name);
}

// xmllint's verdict on a file: its exit status and messages.
int Xmllint(const QString& file, QString* messages)
{
    return testenv::RunCommand("xmllint --noout '" + file + "' 2>&1", messages);
}

// Python's XML parser on a file: the root tag, and per record element (ROW
// or the children of the root) its attributes and its child elements' texts,
// all as JSON with ASCII escapes so no byte depends on the terminal.
QJsonObject PythonParse(const QString& file)
{
    const QString script = QStringLiteral(
        "import json, sys\n"
        "import xml.etree.ElementTree as ET\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "rows = root.findall('./ROWDATA/ROW') if root.tag == 'DATAPACKET' else list(root)\n"
        "fields = [f.get('attrname') for f in root.findall('./METADATA/FIELDS/FIELD')]\n"
        "out = {'root': root.tag, 'fields': fields, 'rows': [\n"
        "    {'tag': r.tag, 'attrs': [[k, v] for k, v in r.attrib.items()],\n"
        "     'children': [[c.tag, c.text or ''] for c in r]} for r in rows]}\n"
        "print(json.dumps(out, ensure_ascii=True))\n");
    const QString scriptFile = file + ".py";
    testenv::WriteFile(scriptFile, script.toUtf8());
    QString out;
    const int rc = testenv::RunCommand("/usr/bin/python3 '" + scriptFile + "' '" + file + "' 2>&1", &out);
    EXPECT_EQ(rc, 0) << out.toStdString();
    return QJsonDocument::fromJson(out.toUtf8()).object();
}

// name=value pairs of one parsed record (attributes or child elements).
QList<QPair<QString, QString>> Pairs(const QJsonObject& row, bool attrs)
{
    QList<QPair<QString, QString>> list;
    for (const auto& p : row[attrs ? "attrs" : "children"].toArray())
        list.append({p.toArray()[0].toString(), p.toArray()[1].toString()});
    return list;
}

std::string Show(const QByteArray& b) { return b.toStdString(); }

}  // namespace

TEST(XMLExport, DefaultsAndProperties)
{
    TKVExport2XML e;
    EXPECT_EQ(e.XMLSchema(), 1);
    EXPECT_EQ(e.XMLEncoding(), "");
    EXPECT_EQ(e.XMLRSName(), "");
    EXPECT_EQ(e.XMLRSTagName(), "recordset");
    EXPECT_EQ(e.XMLRecordTagName(), "R1");
    EXPECT_FALSE(e.XMLUseCData());
    EXPECT_TRUE(e.NeedTitle());
    EXPECT_EQ(e.MaxRows(), -1);
}

TEST(XMLExport, ValidNameCharacters)
{
    struct Case {
        QString name;
        QString expected;
    };
    const Case cases[] = {
        {"Unit Price", "Unit_Price"},
        {"Unit-Price", "Unit-Price"},
        {"Unit/Price", "Unit_Price"},
        {"a\"b'c`d", "a_b_c_d"},
        {"!#$%&()*+,/:;<=>?@\\^|~", "______________________"},
        {"count(*)", "count___"},
        {"x.y_z-1", "x.y_z-1"},
        // Letters beyond ASCII stay.
        {QString::fromUtf8("Größe"), QString::fromUtf8("Größe")},
        {QString::fromUtf8("名前"), QString::fromUtf8("名前")},
        {QString::fromUtf8("Имя поля"), QString::fromUtf8("Имя_поля")},
        // What would still not be an XML name is mended too.
        {"1st", "_1st"},
        {"-x", "_-x"},
        {".x", "_.x"},
        {"", "_"},
        {"a[b]{c}", "a_b__c_"},
        {"tab\there", "tab_here"},
        {QString::fromUtf8("€uro"), "_uro"},
        {QString::fromUtf8("a§b"), "a_b"},
        {QString::fromUtf8("a\xF0\x9F\x98\x80" "b"), "a_b"},  // an emoji is one character
    };
    for (const auto& c : cases) EXPECT_EQ(XMLNameChars(c.name), c.expected) << c.name.toStdString();
}

TEST(XMLExport, UniqueNamesFromMappings)
{
    struct Case {
        const char* name;
        QStringList lines;  // field=title
        QStringList expectedTitles;
    };
    const Case cases[] = {
        {"space and minus keep apart", {"A=Unit Price", "B=Unit-Price"}, {"Unit_Price", "Unit-Price"}},
        {"space and slash collide", {"A=Unit Price", "B=Unit/Price"}, {"Unit_Price", "Unit_Price1"}},
        {"counter extends the name", {"A=a b", "B=a/b", "C=a:b", "D=a;b"}, {"a_b", "a_b1", "a_b12", "a_b123"}},
        {"a later line holding the mended name", {"A=a b", "B=a_b"}, {"a_b1", "a_b"}},
        {"case counts", {"A=Name", "B=name"}, {"Name", "name"}},
        // Two lines of one field each keep their own title.
        {"one field twice", {"Note=x y", "Note=x y"}, {"x_y", "x_y1"}},
    };
    auto ds = std::make_unique<TMemDataSet>(
        QList<TColDef>{{"A", ftString, 5}, {"B", ftString, 5}, {"C", ftString, 5}, {"D", ftString, 5},
                       {"Note", ftString, 5}},
        QList<QVariantList>{});
    TDataSetExportGrid grid(ds.get());
    for (const auto& c : cases) {
        TKVExport2XML e;
        e.SetGrid(&grid);
        e.SetMappingLines(c.lines);  // the setter mends the titles
        QStringList titles;
        for (const auto& m : e.Mappings()) titles << m.Title;
        EXPECT_EQ(titles, c.expectedTitles) << c.name;
        e.BuildDefaultMappings();  // mended titles stay as they are
        QStringList again;
        for (const auto& m : e.Mappings()) again << m.Title;
        EXPECT_EQ(again, c.expectedTitles) << c.name;
    }
}

TEST(XMLExport, DefaultMappingsUseFieldNames)
{
    auto ds = std::make_unique<TMemDataSet>(
        QList<TColDef>{{"Unit Price", ftFloat}, {"Hidden", ftInteger}, {"Unit/Price", ftFloat}, {"1st", ftString, 3}},
        QList<QVariantList>{});
    ds->Fields()[0]->SetDisplayLabel("Shown title");
    ds->Fields()[1]->SetVisible(false);
    TDataSetExportGrid grid(ds.get());
    TKVExport2XML e;
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    EXPECT_EQ(e.MappingLines(), QStringList({"Unit Price=Unit_Price", "Unit/Price=Unit_Price1", "1st=_1st"}));

    TKVExport2XML all;
    all.SetIncludeInvisibleColumns(true);
    all.SetGrid(&grid);
    all.BuildDefaultMappings();
    EXPECT_EQ(all.MappingLines(),
              QStringList({"Unit Price=Unit_Price", "Hidden=Hidden", "Unit/Price=Unit_Price1", "1st=_1st"}));

    // Without an open data set nothing is built.
    TKVExport2XML none;
    none.BuildDefaultMappings();
    EXPECT_TRUE(none.Mappings().isEmpty());
}

TEST(XMLExport, FieldTypes)
{
    struct Case {
        TFieldType type;
        int size;
        bool required;
        bool readOnly;
        QString expected;
    };
    const Case cases[] = {
        {ftSmallint, 0, false, false, "\"i4\""},
        {ftInteger, 0, false, false, "\"i4\""},
        {ftWord, 0, false, false, "\"i4\""},
        {ftBoolean, 0, false, false, "\"boolean\""},
        {ftFloat, 0, false, false, "\"r8\""},
        {ftBCD, 2, false, false, "\"r8\""},
        {ftCurrency, 0, false, false, "\"r8\" SUBTYPE=\"Money\""},
        {ftDate, 0, false, false, "\"date\""},
        {ftTime, 0, false, false, "\"time\""},
        {ftDateTime, 0, false, false, "\"datetime\""},
        {ftAutoInc, 0, false, false, "\"i4\" SUBTYPE=\"Autoinc\""},
        {ftString, 25, false, false, "\"string\" WIDTH=\"25\""},
        {ftMemo, 0, false, false, "\"string\" WIDTH=\"0\""},
        {ftString, 10, true, false, "\"string\" WIDTH=\"10\" required=\"true\""},
        {ftInteger, 0, false, true, "\"i4\" readonly=\"true\""},
        {ftFloat, 0, true, true, "\"r8\" required=\"true\" readonly=\"true\""},
    };
    for (const auto& c : cases) {
        TTypedDataSet ds({{"F", c.type, c.size, c.required}}, {});
        TField* f = ds.Fields()[0];
        f->SetReadOnly(c.readOnly);
        EXPECT_EQ(TKVExport2XML::GetXMLFieldType(f), c.expected) << int(c.type);
    }
    EXPECT_EQ(TKVExport2XML::GetXMLFieldType(nullptr), "\"string\" WIDTH=\"0\"");
}

namespace {

// The golden table: a name, a number, a float, a flag, a date and a text
// holding markup characters, with a null in every column but the first.
std::unique_ptr<TTypedDataSet> GoldenData()
{
    return std::make_unique<TTypedDataSet>(
        QList<TTypedDataSet::TDef>{{"Name", ftString, 20, true},
                                   {"Qty", ftInteger},
                                   {"Unit Price", ftFloat},
                                   {"Paid", ftBoolean},
                                   {"Born", ftDate},
                                   {"Note", ftString, 40}},
        QList<QVariantList>{{"Ann", 3, 2.5, true, QDate(2001, 2, 3), "Tom & Jerry <2> \"q\" 'a'"},
                            {"Bob", -12, -1234.25, false, QDate(1999, 12, 31), ""},
                            {"Cy", QVariant(), QVariant(), QVariant(), QVariant(), QVariant()}});
}

}  // namespace

TEST(XMLExport, GoldenFilesOfBothForms)
{
    TLocaleGuard c(QLocale::c());
    struct Case {
        const char* file;
        int schema;
    };
    const Case cases[] = {{"packet.xml", 1}, {"elements.xml", 0}};
    QTemporaryDir dir;
    for (const auto& k : cases) {
        auto ds = GoldenData();
        TDataSetExportGrid grid(ds.get());
        TKVExport2XML e;
        e.SetXMLSchema(k.schema);
        e.SetGrid(&grid);
        e.BuildDefaultMappings();
        const QString file = dir.filePath(k.file);
        e.SaveToFile(file);
        EXPECT_EQ(Show(testenv::ReadFile(file)), Show(Golden(k.file))) << k.file;
        QString msg;
        EXPECT_EQ(Xmllint(file, &msg), 0) << msg.toStdString();

        const QJsonObject doc = PythonParse(file);
        const QJsonArray rows = doc["rows"].toArray();
        ASSERT_EQ(rows.size(), 3) << k.file;
        const bool packet = k.schema == 1;
        EXPECT_EQ(doc["root"].toString(), packet ? "DATAPACKET" : "recordset");
        if (packet) {
            EXPECT_EQ(doc["fields"].toArray().size(), 6);
        }
        const auto first = Pairs(rows[0].toObject(), packet);
        ASSERT_EQ(first.size(), 6);
        EXPECT_EQ(first[2], qMakePair(QString("Unit_Price"), QString("2.5")));
        EXPECT_EQ(first[5], qMakePair(QString("Note"), QString("Tom & Jerry <2> \"q\" 'a'")));
        const auto second = Pairs(rows[1].toObject(), packet);
        EXPECT_EQ(second[2].second, "-1234.25");
        EXPECT_EQ(second[5].second, "");
    }
}

TEST(XMLExport, EdgeCasesInBothForms)
{
    TLocaleGuard c(QLocale::c());
    struct Case {
        const char* name;
        int schema;
        QStringList notes;
        QByteArray expectedRows;  // what stands between the header and the footer
    };
    const Case cases[] = {
        {"markup characters, packet", 1, {"Tom & Jerry <2> \"x\" 'y'"},
         "<ROW Note=\"Tom &amp; Jerry &lt;2&gt; &quot;x&quot; 'y'\" Qty=\"1\"/>\r\n"},
        {"markup characters, elements", 0, {"Tom & Jerry <2> \"x\" 'y'"},
         "  <R1>\r\n    <Note>Tom &amp; Jerry &lt;2&gt; \"x\" 'y'</Note>\r\n    <Qty>1</Qty>\r\n  </R1>\r\n"},
        {"empty value, packet", 1, {""}, "<ROW Note=\"\" Qty=\"1\"/>\r\n"},
        {"empty value, elements", 0, {""}, "  <R1>\r\n    <Note/>\r\n    <Qty>1</Qty>\r\n  </R1>\r\n"},
        {"no records, packet", 1, {}, ""},
        {"no records, elements", 0, {}, ""},
        {"line breaks and tab, packet", 1, {"a\tb\r\nc"}, "<ROW Note=\"a&#9;b&#13;&#10;c\" Qty=\"1\"/>\r\n"},
        {"line breaks and tab, elements", 0, {"a\tb\r\nc"},
         "  <R1>\r\n    <Note>a\tb&#13;\nc</Note>\r\n    <Qty>1</Qty>\r\n  </R1>\r\n"},
        {"control characters, packet", 1, {QString("a") + QChar(1) + "b" + QChar(0x1F) + QChar(0xFFFF)},
         "<ROW Note=\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\" Qty=\"1\"/>\r\n"},
        {"two records", 1, {"x", "y"}, "<ROW Note=\"x\" Qty=\"1\"/>\r\n<ROW Note=\"y\" Qty=\"2\"/>\r\n"},
        {"letters beyond ASCII, elements", 0, {QString::fromUtf8("Zo\xC3\xAB \xE5\x90\x8D \xF0\x9F\x98\x80")},
         "  <R1>\r\n    <Note>Zo\xC3\xAB \xE5\x90\x8D \xF0\x9F\x98\x80</Note>\r\n    <Qty>1</Qty>\r\n  </R1>\r\n"},
    };
    const QByteArray packetHead =
        "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n<DATAPACKET Version=\"2.0\">\r\n<METADATA>\r\n<FIELDS>\r\n"
        "<FIELD attrname=\"Note\" fieldtype=\"string\" WIDTH=\"40\"/>\r\n<FIELD attrname=\"Qty\" fieldtype=\"i4\"/>\r\n"
        "</FIELDS>\r\n</METADATA>\r\n<ROWDATA>\r\n";
    const QByteArray packetFoot = "</ROWDATA>\r\n</DATAPACKET>\r\n";
    const QByteArray elemHead = "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n<recordset>\r\n";
    const QByteArray elemFoot = "</recordset>\r\n";
    QTemporaryDir dir;
    for (const auto& src : kSources) {
        for (const auto& k : cases) {
            auto ds = src.make(dir.path(), k.notes);
            TKVExport2XML e;
            e.SetXMLSchema(k.schema);
            const QByteArray out = Export(e, ds.get());
            const QByteArray expected =
                k.schema == 1 ? packetHead + k.expectedRows + packetFoot : elemHead + k.expectedRows + elemFoot;
            if (QByteArray(src.name) == "sqlite" && k.schema == 1) {
                // The SQLite driver reports its own column sizes; the rows are what counts.
                const qsizetype from = out.indexOf("<ROWDATA>\r\n");
                ASSERT_GE(from, 0) << k.name;
                EXPECT_EQ(Show(out.mid(from)), Show("<ROWDATA>\r\n" + k.expectedRows + packetFoot)) << src.name << ": " << k.name;
            } else {
                EXPECT_EQ(Show(out), Show(expected)) << src.name << ": " << k.name;
            }
            const QString file = dir.filePath(QStringLiteral("edge.xml"));
            testenv::WriteFile(file, out);
            QString msg;
            EXPECT_EQ(Xmllint(file, &msg), 0) << src.name << ": " << k.name << " " << msg.toStdString();
            // The parser gives every value back (characters XML cannot carry as U+FFFD).
            const QJsonArray rows = PythonParse(file)["rows"].toArray();
            ASSERT_EQ(rows.size(), k.notes.size()) << k.name;
            for (int i = 0; i < k.notes.size(); ++i) {
                QString want = k.notes[i];
                for (QChar& ch : want)
                    if (ch.unicode() < 0x20 && ch != '\t' && ch != '\r' && ch != '\n') ch = QChar(0xFFFD);
                want.replace(QChar(0xFFFF), QChar(0xFFFD));
                EXPECT_EQ(Pairs(rows[i].toObject(), k.schema == 1).at(0).second, want) << src.name << ": " << k.name;
            }
        }
    }
}

TEST(XMLExport, NamesOfARealResult)
{
    TLocaleGuard c(QLocale::c());
    QTemporaryDir dir;
    TSqliteQuery q;
    q.conn = std::make_unique<TADOConnection>();
    q.conn->SetConnectionString("Driver=SQLite3;Database=" + dir.filePath("names.db"));
    q.conn->SetLoginPrompt(false);
    q.conn->Open();
    q.conn->Execute("create table t (Qty integer, Note varchar(20))");
    q.conn->Execute("insert into t values (4, 'a<b')");
    q.SetConnection(q.conn.get());
    q.SetSQLText("select Qty as \"Unit Price\", Note as \"Unit/Price\", Qty * 2 as \"1st\", "
                 "Note as \"x[y]\", Note as \"Unit-Price\" from t");
    q.Open();
    for (int schema : {1, 0}) {
        TKVExport2XML e;
        e.SetXMLSchema(schema);
        const QString file = dir.filePath(QStringLiteral("names%1.xml").arg(schema));
        testenv::WriteFile(file, Export(e, &q));
        QString msg;
        EXPECT_EQ(Xmllint(file, &msg), 0) << msg.toStdString();
        const auto pairs = Pairs(PythonParse(file)["rows"].toArray()[0].toObject(), schema == 1);
        const QList<QPair<QString, QString>> expected = {
            {"Unit_Price", "4"}, {"Unit_Price1", "a<b"}, {"_1st", "8"}, {"x_y_", "a<b"}, {"Unit-Price", "a<b"}};
        EXPECT_EQ(pairs, expected) << schema;
    }
}

TEST(XMLExport, DeclarationBySchema)
{
    struct Case {
        int schema;
        QString encoding;
        QByteArray firstLines;
    };
    const Case cases[] = {
        {1, "", "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n<DATAPACKET Version=\"2.0\">\r\n"},
        {0, "", "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n<recordset>\r\n"},
        {2, "", "<?xml version=\"1.0\"?>\r\n<recordset>\r\n"},
        {-1, "", "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n<recordset>\r\n"},
        {1, "UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<DATAPACKET"},
        {2, " ISO-8859-1 ", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<recordset>\r\n"},
        {1, "   ", "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n<DATAPACKET"},
    };
    for (const auto& k : cases) {
        auto ds = NameQty({{"Ann", 3}});
        TKVExport2XML e;
        e.SetXMLSchema(k.schema);
        e.SetXMLEncoding(k.encoding);
        const QByteArray out = Export(e, ds.get());
        EXPECT_TRUE(out.startsWith(k.firstLines)) << k.schema << " " << Show(out);
    }
}

TEST(XMLExport, RecordSetAndRecordTags)
{
    auto ds = NameQty({{"Ann", 3}});
    TKVExport2XML e;
    e.SetXMLSchema(0);
    e.SetXMLRSTagName("Orders");
    e.SetXMLRecordTagName("Order");
    e.SetXMLRSName("  name=\"q1\"  ");
    EXPECT_EQ(Show(Export(e, ds.get())),
              "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n<Orders name=\"q1\">\r\n  <Order>\r\n"
              "    <Name>Ann</Name>\r\n    <Qty>3</Qty>\r\n  </Order>\r\n</Orders>\r\n");

    // Names that would break the file are mended; empty ones take the defaults.
    TKVExport2XML m;
    m.SetXMLSchema(0);
    m.SetXMLRSTagName("my rows");
    m.SetXMLRecordTagName("");
    const QByteArray out = Export(m, ds.get());
    EXPECT_TRUE(out.contains("\r\n<my_rows>\r\n  <R1>\r\n")) << Show(out);
    EXPECT_TRUE(out.endsWith("  </R1>\r\n</my_rows>\r\n")) << Show(out);
}

TEST(XMLExport, NumericCellsKeepOnlyTheNumber)
{
    struct Case {
        QString locale;
        QString shown;  // the text the grid's cell step gives
        QByteArray written;
    };
    const Case cases[] = {
        {"C", "1,234.50", "1234.50"},
        {"C", "$-1,234.50", "-1234.50"},
        {"C", "12 345", "12345"},
        {"C", "1e+20", "1E20"},
        {"C", "1.5E-07", "1.5E-07"},
        {"C", "", ""},
        // Typed numbers are read with "." whatever the locale wrote.
        {"de_DE", "1.234,50", "1234.50"},
        {"de_DE", QString::fromUtf8("1.234,50 €"), "1234.50"},
        {"de_DE", "-0,5", "-0.5"},
    };
    for (const auto& k : cases) {
        TLocaleGuard g{QLocale(k.locale)};
        auto ds = std::make_unique<TMemDataSet>(QList<TColDef>{{"Price", ftFloat}, {"Text", ftString, 20}},
                                                QList<QVariantList>{{1.0, "1,234.50"}});
        TDataSetExportGrid grid(ds.get());
        grid.OnGetCellParams = [&](TDataSetExportGrid*, const TExportColumn& c, TDBGridCellParams& p) {
            if (c.FieldName == "Price") p.Text = k.shown;
        };
        TKVExport2XML e;
        const QByteArray out = Export(e, ds.get(), &grid);
        // Text cells keep their text.
        EXPECT_TRUE(out.contains("<ROW Price=\"" + k.written + "\" Text=\"1,234.50\"/>")) << Show(out);
    }
}

TEST(XMLExport, OneFieldShownTwiceUnderTwoNames)
{
    auto ds = NameQty({{"Ann", 3}});
    TDataSetExportGrid grid(ds.get());
    TKVExport2XML e;
    e.SetGrid(&grid);
    e.SetMappingLines({"Name=First", "Name=Second", "qty=Count"});
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    e.SaveToStream(&buf);
    EXPECT_TRUE(buf.data().contains("<ROW First=\"Ann\" Second=\"Ann\" Count=\"3\"/>")) << Show(buf.data());
}

TEST(XMLExport, TitlesMendedEvenWhenSetBeforeTheGrid)
{
    auto ds = NameQty({{"Ann", 3}});
    TDataSetExportGrid grid(ds.get());
    TKVExport2XML e;
    e.SetMappingLines({"Name=the name", "Qty=the/name"});  // no grid yet: left as given
    EXPECT_EQ(e.Mappings()[0].Title, "the name");
    e.SetGrid(&grid);
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    e.SaveToStream(&buf);
    EXPECT_TRUE(buf.data().contains("<ROW the_name=\"Ann\" the_name1=\"3\"/>")) << Show(buf.data());
}

TEST(XMLExport, EventsAndTheOneFileSequence)
{
    auto first = NameQty({{"Ann", 3}});
    auto second = NameQty({{"Bob", 5}, {"Cy", 7}});
    TDataSetExportGrid grid(first.get());
    TKVExport2XML e;
    QStringList events;
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    e.OnWriteHeader = [&](TKVExport* s) {
        EXPECT_EQ(s, &e);
        events << "header";
    };
    e.OnWriteFooter = [&](TKVExport* s) {
        EXPECT_EQ(s, &e);
        events << "footer";
    };
    e.OnAfterWriteRow = [&](TKVExport*) { events << "row"; };
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    e.BeginExport();
    e.StartExport(&buf);
    e.ExportRows(&buf);
    grid.SetDataSet(second.get());
    e.ExportRows(&buf);
    e.FinishExport(&buf);
    EXPECT_EQ(events, QStringList({"header", "row", "row", "row", "footer"}));
    const QByteArray out = buf.data();
    EXPECT_TRUE(out.contains("<ROWDATA>\r\n<ROW Name=\"Ann\" Qty=\"3\"/>\r\n<ROW Name=\"Bob\" Qty=\"5\"/>\r\n"
                             "<ROW Name=\"Cy\" Qty=\"7\"/>\r\n</ROWDATA>\r\n</DATAPACKET>\r\n"))
        << Show(out);
    EXPECT_EQ(out.count("<?xml"), 1);
}

TEST(XMLExport, SideBySideRecordsStayOnePerElement)
{
    auto ds = NameQty({{"A", 1}, {"B", 2}, {"C", 3}});
    TKVExport2XML e;
    e.SetDestCols(2);
    const QByteArray out = Export(e, ds.get());
    EXPECT_TRUE(out.contains("<ROW Name=\"A\" Qty=\"1\"/>\r\n<ROW Name=\"B\" Qty=\"2\"/>\r\n<ROW Name=\"C\" Qty=\"3\"/>\r\n"))
        << Show(out);
}

namespace {

// Text that no 8-bit code page holds whole: Latin, the euro sign, Greek,
// CJK, an emoji, and the markup characters.
QString WideText()
{
    return QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC \xCE\xA9 \xE5\x90\x8D \xF0\x9F\x98\x80 <&>\"'");
}

}  // namespace

TEST(XMLExport, DeclaredEncodingsReadBackByIndependentParsers)
{
    TLocaleGuard c(QLocale::c());
    struct Case {
        QString encoding;
        QByteArray valueBytes;  // how the packet writes WideText in the attribute
        bool python;            // Python's parser reads this encoding
        QString name;           // the field Größe; a name cannot carry a reference
    };
    const QString umlauts = QString::fromUtf8("Größe");
    const Case cases[] = {
        {"", "caf\xC3\xA9 \xE2\x82\xAC \xCE\xA9 \xE5\x90\x8D \xF0\x9F\x98\x80 &lt;&amp;&gt;&quot;'", true, umlauts},
        {"UTF-8", "caf\xC3\xA9 \xE2\x82\xAC \xCE\xA9 \xE5\x90\x8D \xF0\x9F\x98\x80 &lt;&amp;&gt;&quot;'", true, umlauts},
        {"ISO-8859-1", "caf\xE9 &#8364; &#937; &#21517; &#128512; &lt;&amp;&gt;&quot;'", true, umlauts},
        {"windows-1252", "caf\xE9 \x80 &#937; &#21517; &#128512; &lt;&amp;&gt;&quot;'", true, umlauts},
        {"ISO-8859-7", "caf&#233; \xA4 \xD9 &#21517; &#128512; &lt;&amp;&gt;&quot;'", true, "Gr__e"},
        {"US-ASCII", "caf&#233; &#8364; &#937; &#21517; &#128512; &lt;&amp;&gt;&quot;'", true, "Gr__e"},
        {"Shift_JIS", "caf&#233; &#8364; \x83\xB6 \x96\xBC &#128512; &lt;&amp;&gt;&quot;'", false, "Gr__e"},
    };
    QTemporaryDir dir;
    for (const auto& k : cases) {
        for (int schema : {1, 0}) {
            auto ds = std::make_unique<TMemDataSet>(QList<TColDef>{{QString::fromUtf8("Größe"), ftString, 40}},
                                                    QList<QVariantList>{{WideText()}});
            TKVExport2XML e;
            e.SetXMLEncoding(k.encoding);
            e.SetXMLSchema(schema);
            const QString file = dir.filePath(QStringLiteral("enc%1.xml").arg(schema));
            TDataSetExportGrid grid(ds.get());
            e.SetGrid(&grid);
            e.BuildDefaultMappings();
            e.SaveToFile(file);
            const QByteArray out = testenv::ReadFile(file);
            const std::string what = k.encoding.toStdString() + (schema == 1 ? " packet" : " elements");
            if (schema == 1) { EXPECT_TRUE(out.contains("=\"" + k.valueBytes + "\"/>")) << what << "\n" << Show(out); }
            QString msg;
            EXPECT_EQ(Xmllint(file, &msg), 0) << what << " " << msg.toStdString();
            if (!k.python) continue;
            const QJsonObject doc = PythonParse(file);
            const QJsonArray rows = doc["rows"].toArray();
            ASSERT_EQ(rows.size(), 1) << what;
            const auto pairs = Pairs(rows[0].toObject(), schema == 1);
            ASSERT_EQ(pairs.size(), 1) << what;
            EXPECT_EQ(pairs[0].first, k.name) << what;
            if (schema == 1) { EXPECT_EQ(doc["fields"].toArray()[0].toString(), k.name) << what; }
            EXPECT_EQ(pairs[0].second, WideText()) << what;
        }
    }
}

TEST(XMLExport, Utf16WithByteOrderMark)
{
    auto ds = NameQty({{QString::fromUtf8("Zoë"), 3}});
    TKVExport2XML e;
    e.SetXMLEncoding("UTF-16");
    const QByteArray out = Export(e, ds.get());
    ASSERT_TRUE(out.startsWith(QByteArray("\xFF\xFE<\0?\0x\0m\0l\0", 12))) << out.toHex().toStdString();
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(out.constData() + 2), (out.size() - 2) / 2);
    EXPECT_TRUE(text.contains(QString::fromUtf8("<ROW Name=\"Zoë\" Qty=\"3\"/>\r\n"))) << text.toStdString();
    QTemporaryDir dir;
    const QString file = dir.filePath("u16.xml");
    testenv::WriteFile(file, out);
    QString msg;
    EXPECT_EQ(Xmllint(file, &msg), 0) << msg.toStdString();
    const auto pairs = Pairs(PythonParse(file)["rows"].toArray()[0].toObject(), true);
    ASSERT_EQ(pairs.size(), 2);
    EXPECT_EQ(pairs[0].second, QString::fromUtf8("Zoë"));
}

TEST(XMLExport, UnknownEncodingFailsBeforeAnyByte)
{
    for (const QString& name : {QString("no-such-encoding"), QString("windows 1252"), QString("\"x\"")}) {
        auto ds = NameQty({{"Ann", 3}});
        TDataSetExportGrid grid(ds.get());
        TKVExport2XML e;
        e.SetXMLEncoding(name);
        e.SetGrid(&grid);
        e.BuildDefaultMappings();
        QBuffer buf;
        buf.open(QIODevice::WriteOnly);
        try {
            e.SaveToStream(&buf);
            ADD_FAILURE() << "no error for " << name.toStdString();
        } catch (const ESarnError& err) {
            EXPECT_EQ(err.Message(), QStringLiteral("Unknown encoding \"%1\"").arg(name.trimmed()));
        }
        EXPECT_TRUE(buf.data().isEmpty()) << name.toStdString();
        EXPECT_FALSE(e.Active());
    }
}

TEST(XMLExport, MarkupEncoderReferencesWhatTheEncodingLacks)
{
    struct Case {
        QString encoding;
        QString text;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"", QString::fromUtf8("é€"), "\xC3\xA9\xE2\x82\xAC"},
        {"latin1", QString::fromUtf8("é€"), "\xE9&#8364;"},
        {"cp1252", QString::fromUtf8("é€"), "\xE9\x80"},
        // C1 controls are written as references in 8-bit code pages.
        {"ISO-8859-1", QString(QChar(0x85)), "&#133;"},
        {"windows-1252", QString(QChar(0x81)), "&#129;"},
        {"UTF-8", QString(QChar(0x85)), "\xC2\x85"},
        // A lone surrogate is no character: U+FFFD.
        {"UTF-8", QString(QChar(0xD800)) + "x", "\xEF\xBF\xBDx"},
        {"ISO-8859-1", QString(QChar(0xDC00)), "&#65533;"},
        {"UTF-16BE", QString::fromUtf8("A\xC3\xA9"), QByteArray("\0A\0\xE9", 4)},
    };
    for (const auto& k : cases) {
        TXMLTextEncoder enc(k.encoding);
        QByteArray out;
        enc.Append(out, k.text);
        EXPECT_EQ(out.toHex(), k.bytes.toHex()) << k.encoding.toStdString();
    }
}

TEST(XMLExport, ControlCharactersAreReplacedAndCounted)
{
    // XML 1.0 cannot hold U+0001 or U+001F: each is written as U+FFFD and
    // counted for the run's summary; tab and line breaks are kept.
    auto ds = std::make_unique<TMemDataSet>(QList<TColDef>{{"Text", ftString, 20}},
                                            QList<QVariantList>{{QString::fromUtf8("a\x01" "b\tc\r\nd\x1f")}});
    TKVExport2XML e;
    const QByteArray out = Export(e, ds.get());
    EXPECT_TRUE(out.contains(QString::fromUtf8("Text=\"a\uFFFDb&#9;c&#13;&#10;d\uFFFD\"").toUtf8())) << Show(out);
    EXPECT_EQ(e.TakeLosses(),
              QStringList{"2 control character(s) the format cannot hold were left out or replaced."});
}
