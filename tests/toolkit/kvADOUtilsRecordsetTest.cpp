// Saved recordsets in the ADO XML persistence format, written here by hand
// after the published description of the format: the declared field types,
// sizes and nullability, every value type, NULL as a missing attribute, and
// clear messages for XML of another form or values a type cannot take.
#include "ADODB.h"
#include "SarnError.h"
#include "SavedRecordset.h"
#include "kvADOUtils.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString S(const char* s) { return QString::fromUtf8(s); }

// Every type of the format; the schema and row prefixes are not the usual
// ones, since only the namespaces count. Column 3 is declared before column
// 2 in the text, and rs:number puts it back in place.
const char* kEveryType = R"(<?xml version="1.0" encoding="utf-8"?>
<xml xmlns:sc="uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882"
     xmlns:dt="uuid:C2F41010-65B3-11d1-A29F-00AA00C14882"
     xmlns:rs="urn:schemas-microsoft-com:rowset"
     xmlns:r="#RowsetSchema">
  <sc:Schema id="RowsetSchema">
    <sc:ElementType name="row" content="eltOnly" rs:updatable="true">
      <sc:AttributeType name="ID" rs:number="1" rs:keycolumn="true">
        <sc:datatype dt:type="int" dt:maxLength="4" rs:precision="10" rs:fixedlength="true" rs:maybenull="false"/>
      </sc:AttributeType>
      <sc:AttributeType name="c2" rs:name="Tiny Signed" rs:number="3" rs:nullable="true">
        <sc:datatype dt:type="i1" dt:maxLength="1"/>
      </sc:AttributeType>
      <sc:AttributeType name="Title" rs:number="2" rs:nullable="true" rs:write="true">
        <sc:datatype dt:type="string" dt:maxLength="40"/>
      </sc:AttributeType>
      <sc:AttributeType name="Byte" rs:number="4"><sc:datatype dt:type="ui1" dt:maxLength="1"/></sc:AttributeType>
      <sc:AttributeType name="Small" rs:number="5"><sc:datatype dt:type="i2" dt:maxLength="2"/></sc:AttributeType>
      <sc:AttributeType name="Word" rs:number="6"><sc:datatype dt:type="ui2" dt:maxLength="2"/></sc:AttributeType>
      <sc:AttributeType name="Unsigned" rs:number="7"><sc:datatype dt:type="ui4" dt:maxLength="4"/></sc:AttributeType>
      <sc:AttributeType name="Big" rs:number="8"><sc:datatype dt:type="i8" dt:maxLength="8"/></sc:AttributeType>
      <sc:AttributeType name="Single" rs:number="9"><sc:datatype dt:type="r4" dt:maxLength="4"/></sc:AttributeType>
      <sc:AttributeType name="Double" rs:number="10"><sc:datatype dt:type="float" dt:maxLength="8"/></sc:AttributeType>
      <sc:AttributeType name="Money" rs:number="11"><sc:datatype dt:type="number" rs:dbtype="currency" dt:maxLength="8"/></sc:AttributeType>
      <sc:AttributeType name="Amount" rs:number="12"><sc:datatype dt:type="number" rs:dbtype="numeric" dt:maxLength="19" rs:scale="3" rs:precision="12"/></sc:AttributeType>
      <sc:AttributeType name="Flag" rs:number="13"><sc:datatype dt:type="boolean" dt:maxLength="2"/></sc:AttributeType>
      <sc:AttributeType name="Day" rs:number="14"><sc:datatype dt:type="date" dt:maxLength="6"/></sc:AttributeType>
      <sc:AttributeType name="Clock" rs:number="15"><sc:datatype dt:type="time" dt:maxLength="6"/></sc:AttributeType>
      <sc:AttributeType name="Stamp" rs:number="16"><sc:datatype dt:type="dateTime" rs:dbtype="timestamp" dt:maxLength="16"/></sc:AttributeType>
      <sc:AttributeType name="Key" rs:number="17"><sc:datatype dt:type="uuid" dt:maxLength="16"/></sc:AttributeType>
      <sc:AttributeType name="Raw" rs:number="18"><sc:datatype dt:type="bin.hex" dt:maxLength="8"/></sc:AttributeType>
      <sc:AttributeType name="Picture" rs:number="19"><sc:datatype dt:type="bin.base64" dt:maxLength="2147483647" rs:long="true"/></sc:AttributeType>
      <sc:AttributeType name="Notes" rs:number="20"><sc:datatype dt:type="string" dt:maxLength="1073741823" rs:long="true"/></sc:AttributeType>
      <sc:AttributeType name="Code" rs:number="21"><sc:datatype dt:type="string" rs:dbtype="str" dt:maxLength="3" rs:fixedlength="true" rs:maybenull="false"/></sc:AttributeType>
      <sc:extends type="rs:rowbase"/>
    </sc:ElementType>
  </sc:Schema>
  <rs:data>
    <r:row ID="1" c2="-128" Title="Caf&#233; &amp; &quot;bar&quot;" Byte="255" Small="-32768" Word="65535"
           Unsigned="4294967295" Big="-9223372036854775808" Single="1.5" Double="3.1415926535897931"
           Money="1234.5678" Amount="-12345.678" Flag="True" Day="2008-01-25" Clock="13:04:05"
           Stamp="2008-01-25T13:04:00.250" Key="{8AC68D3D-8A09-4403-8860-D0E494BBE894}" Raw="00000000499602d2"
           Picture="/9j/AAEC" Notes="line one&#xD;&#xA;line two" Code="ABC"/>
    <r:row ID="2" Code="X"/>
    <r:row ID="3" Title="" Flag="0" Stamp="2000-02-29T00:00:00" Notes="" Code="" Extra="not a column"/>
    <rs:insert>
      <r:row ID="4" Title="inserted" Code="N"/>
    </rs:insert>
    <rs:delete>
      <r:row ID="5" Title="deleted" Code="D"/>
    </rs:delete>
  </rs:data>
</xml>
)";

TEST(SavedRecordsetTest, DeclaredTypesSizesAndNullability)
{
    auto rs = TSavedRecordset::FromXml(QByteArray(kEveryType));
    const TFieldDefs& d = rs->FieldDefs();
    struct {
        const char* name;
        TFieldType type;
        int size;
        bool required;
    } expected[] = {
        {"ID", ftInteger, 0, true},          {"Title", ftWideString, 40, false}, {"Tiny Signed", ftSmallint, 0, false},
        {"Byte", ftWord, 0, false},          {"Small", ftSmallint, 0, false},    {"Word", ftWord, 0, false},
        {"Unsigned", ftLargeint, 0, false},  {"Big", ftLargeint, 0, false},      {"Single", ftFloat, 0, false},
        {"Double", ftFloat, 0, false},       {"Money", ftCurrency, 0, false},    {"Amount", ftBCD, 3, false},
        {"Flag", ftBoolean, 0, false},       {"Day", ftDate, 0, false},          {"Clock", ftTime, 0, false},
        {"Stamp", ftDateTime, 0, false},     {"Key", ftGuid, 38, false},         {"Raw", ftVarBytes, 8, false},
        {"Picture", ftBlob, 0, false},       {"Notes", ftMemo, 0, false},        {"Code", ftFixedChar, 3, true},
    };
    ASSERT_EQ(d.Count(), int(std::size(expected)));
    for (int i = 0; i < d.Count(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(d[i]->Name(), S(expected[i].name));
        EXPECT_EQ(d[i]->DataType(), expected[i].type);
        EXPECT_EQ(d[i]->Size(), expected[i].size);
        EXPECT_EQ(d[i]->Required(), expected[i].required);
    }
    EXPECT_EQ(d[11]->Precision(), 12);
    EXPECT_EQ(rs->RowCount(), 4);  // three rows, one inserted, the deleted one gone
}

TEST(SavedRecordsetTest, EveryValueTypeAndNullsThroughATable)
{
    TADOTable t;
    t.SetRecordset(RecordsetFromString(QString::fromUtf8(kEveryType)));
    ASSERT_TRUE(t.Active());
    ASSERT_EQ(t.RecordCount(), 4);
    auto f = [&](const char* name) { return t.FieldByName(S(name)); };

    t.First();
    EXPECT_EQ(f("ID")->AsInteger(), 1);
    EXPECT_EQ(f("Tiny Signed")->AsInteger(), -128);
    EXPECT_EQ(f("Title")->AsString(), S("Café & \"bar\""));
    EXPECT_EQ(f("Byte")->AsInteger(), 255);
    EXPECT_EQ(f("Small")->AsInteger(), -32768);
    EXPECT_EQ(f("Word")->AsInteger(), 65535);
    EXPECT_EQ(f("Unsigned")->AsLargeInt(), 4294967295LL);
    EXPECT_EQ(f("Big")->AsLargeInt(), std::numeric_limits<qint64>::min());
    EXPECT_DOUBLE_EQ(f("Single")->AsFloat(), 1.5);
    EXPECT_DOUBLE_EQ(f("Double")->AsFloat(), 3.1415926535897931);
    EXPECT_DOUBLE_EQ(f("Money")->AsFloat(), 1234.5678);
    EXPECT_DOUBLE_EQ(f("Amount")->AsFloat(), -12345.678);
    EXPECT_TRUE(f("Flag")->AsBoolean());
    EXPECT_EQ(f("Day")->AsDateTime().date(), QDate(2008, 1, 25));
    EXPECT_EQ(f("Clock")->AsDateTime().time(), QTime(13, 4, 5));
    EXPECT_EQ(f("Stamp")->AsDateTime(), QDateTime(QDate(2008, 1, 25), QTime(13, 4, 0, 250)));
    EXPECT_EQ(f("Key")->AsString(), S("{8AC68D3D-8A09-4403-8860-D0E494BBE894}"));
    EXPECT_EQ(f("Raw")->AsBytes(), QByteArray::fromHex("00000000499602d2"));
    EXPECT_EQ(f("Picture")->AsBytes(), QByteArray("\xFF\xD8\xFF\x00\x01\x02", 6));
    EXPECT_EQ(f("Notes")->AsString(), S("line one\r\nline two"));
    EXPECT_EQ(f("Code")->AsString(), S("ABC"));

    // A row with the attributes missing: every such column is NULL.
    t.Next();
    EXPECT_EQ(f("ID")->AsInteger(), 2);
    for (int i = 1; i < t.FieldCount() - 1; ++i) {
        SCOPED_TRACE(t.Fields()[i]->FieldName().toStdString());
        EXPECT_TRUE(t.Fields()[i]->IsNull());
    }

    // An empty attribute is an empty value, not NULL.
    t.Next();
    EXPECT_FALSE(f("Title")->IsNull());
    EXPECT_EQ(f("Title")->AsString(), QString());
    EXPECT_FALSE(f("Notes")->IsNull());
    EXPECT_FALSE(f("Code")->IsNull());
    EXPECT_FALSE(f("Flag")->AsBoolean());
    EXPECT_FALSE(f("Flag")->IsNull());
    EXPECT_EQ(f("Stamp")->AsDateTime(), QDateTime(QDate(2000, 2, 29), QTime(0, 0)));

    t.Next();
    EXPECT_EQ(f("Title")->AsString(), S("inserted"));

    // The rows stay on the client: editing works and reopening gives the file's rows again.
    t.First();
    t.Edit();
    f("Title")->SetAsString(S("changed"));
    t.Post();
    EXPECT_EQ(f("Title")->AsString(), S("changed"));
    t.Close();
    t.Open();
    EXPECT_EQ(f("Title")->AsString(), S("Café & \"bar\""));
}

// The smallest recordset the format allows, with another root prefix style.
QString Minimal(const QString& columnType, const QString& value)
{
    return S("<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
             "xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'><s:Schema id='RowsetSchema'>"
             "<s:ElementType name='row' content='eltOnly'><s:AttributeType name='v' rs:number='1'>"
             "<s:datatype dt:type='%1'/></s:AttributeType></s:ElementType></s:Schema>"
             "<rs:data><z:row v='%2'/></rs:data></xml>")
        .arg(columnType, value);
}

TEST(SavedRecordsetTest, TextsThatAreNoSavedRecordsetSayWhy)
{
    struct {
        QString text;
        const char* message;
    } cases[] = {
        {S("<xml><unclosed></xml>"), "The XML text is not well-formed"},
        {S("<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\"><METADATA/><ROWDATA/></DATAPACKET>"),
         "its root element is <DATAPACKET>, not <xml>"},
        {S("<xml><rows/></xml>"), "it holds no rowset schema (s:Schema)"},
        {S(""), "The XML text holds no element"},
        {Minimal(S("i2"), S("40000")), "Row 1, column \"v\": \"40000\" is not a valid i2 value"},
        {Minimal(S("ui1"), S("-1")), "\"-1\" is not a valid ui1 value"},
        {Minimal(S("int"), S("12abc")), "\"12abc\" is not a valid int value"},
        {Minimal(S("dateTime"), S("2008-02-30T10:00:00")), "is not a valid datetime value"},
        {Minimal(S("boolean"), S("maybe")), "\"maybe\" is not a valid boolean value"},
        {Minimal(S("bin.hex"), S("ABC")), "\"ABC\" is not a valid bin.hex value"},
        {Minimal(S("number"), S("1,5")), "\"1,5\" is not a valid number value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        try {
            RecordsetFromString(c.text);
            ADD_FAILURE() << "no error";
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(e.Message().contains(S(c.message))) << e.Message().toStdString();
        }
    }
    // The same minimal text with a valid value reads.
    auto rs = RecordsetFromString(Minimal(S("i2"), S("-7")));
    EXPECT_EQ(rs->RowCount(), 1);
}

TEST(SavedRecordsetTest, FileIsReadInItsDeclaredEncoding)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(S("paths.xml"));
    QByteArray text = Minimal(S("string"), S("Grüße")).toUtf8();
    text.replace("Grüße", "Gr\xFC\xDF" "e");
    text.prepend("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    TADOTable t;
    LoadRecordsetFromFile(t, file);
    ASSERT_TRUE(t.Active());
    EXPECT_EQ(t.Fields()[0]->AsString(), S("Grüße"));

    try {
        LoadRecordsetFromFile(t, dir.filePath(S("missing.xml")));
        ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.Message().startsWith(S("Cannot open file"))) << e.Message().toStdString();
    }
}

}  // namespace
