// Component stream: exact bytes of every value type, nesting, and damaged
// streams that must fail with a clear message.
#include "ComponentStream.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <cmath>

using namespace cstream;

namespace {

QByteArray Hex(const char* hex) { return QByteArray::fromHex(hex); }

// "TPF0", class "C", no name, one property "P" with the given value bytes,
// end of properties, end of children.
QByteArray OnePropertyStream(const QByteArray& valueBytes)
{
    return QByteArray("TPF0") + Hex("0143") + Hex("00") + Hex("0150") + valueBytes + Hex("0000");
}

TStreamComponent OneProperty(const TStreamValue& v)
{
    TStreamComponent c;
    c.ClassName = "C";
    c.Properties.push_back({"P", v});
    return c;
}

struct ValueCase {
    const char* label;
    TStreamValue value;
    QByteArray bytes;
};

std::vector<ValueCase> ValueCases()
{
    std::vector<ValueCase> cases;
    cases.push_back({"int8", TStreamValue::Integer(5), Hex("0205")});
    cases.push_back({"int8 negative", TStreamValue::Integer(-128), Hex("0280")});
    cases.push_back({"int16", TStreamValue::Integer(-129), Hex("037fff")});
    cases.push_back({"int16 max", TStreamValue::Integer(32767), Hex("03ff7f")});
    cases.push_back({"int32", TStreamValue::Integer(70000), Hex("0470110100")});
    cases.push_back({"int64", TStreamValue::Integer(Q_INT64_C(0x123456789A)), Hex("139a78563412000000")});
    cases.push_back({"short string", TStreamValue::String8("ab"), Hex("06026162")});
    cases.push_back({"empty string", TStreamValue::String8(""), Hex("0600")});
    cases.push_back({"string of 255", TStreamValue::String8(QByteArray(255, 'x')),
                     Hex("06ff") + QByteArray(255, 'x')});
    cases.push_back({"long string", TStreamValue::String8(QByteArray(256, 'y')),
                     Hex("0c00010000") + QByteArray(256, 'y')});
    cases.push_back({"identifier", TStreamValue::Ident("dbtADO"), Hex("0706") + QByteArray("dbtADO")});
    cases.push_back({"false", TStreamValue::Boolean(false), Hex("08")});
    cases.push_back({"true", TStreamValue::Boolean(true), Hex("09")});
    cases.push_back({"binary", TStreamValue::Binary(Hex("00ff10")), Hex("0a0300000000ff10")});
    cases.push_back({"set", TStreamValue::Set({"akLeft", "akTop"}),
                     Hex("0b06") + QByteArray("akLeft") + Hex("05") + QByteArray("akTop") + Hex("00")});
    cases.push_back({"empty set", TStreamValue::Set({}), Hex("0b00")});
    cases.push_back({"list", TStreamValue::List({TStreamValue::Integer(1), TStreamValue::String8("z")}),
                     Hex("01020106017a00")});
    {
        TStreamValue nil;
        nil.Type = vaNil;
        cases.push_back({"nil", nil, Hex("0d")});
    }
    cases.push_back({"wide string", TStreamValue::WideString(QString::fromUtf8("a\xc3\xa9")),
                     Hex("12020000006100e900")});
    cases.push_back({"utf-8 string", TStreamValue::Utf8String(QString::fromUtf8("\xc3\xa9")),
                     Hex("1402000000c3a9")});
    cases.push_back({"extended 1.0", TStreamValue::Floating(vaExtended, 1.0), Hex("050000000000000080ff3f")});
    cases.push_back({"extended -2.5", TStreamValue::Floating(vaExtended, -2.5), Hex("0500000000000000a000c0")});
    cases.push_back({"single", TStreamValue::Floating(vaSingle, 1.5), Hex("0f0000c03f")});
    cases.push_back({"double", TStreamValue::Floating(vaDouble, 1.0), Hex("15000000000000f03f")});
    cases.push_back({"date", TStreamValue::Floating(vaDate, 2.0), Hex("110000000000000040")});
    {
        TStreamValue cur;
        cur.Type = vaCurrency;
        cur.Int = 12345;  // 1.2345
        cases.push_back({"currency", cur, Hex("103930000000000000")});
    }
    {
        TStreamCollectionItem first;
        first.Properties.push_back({"A", TStreamValue::Integer(1)});
        TStreamCollectionItem second;
        second.HasOrder = true;
        second.Order = 7;
        cases.push_back({"collection", TStreamValue::CollectionOf({first, second}),
                         Hex("0e" "01" "0141" "0201" "00" "0207" "01" "00" "00")});
    }
    return cases;
}

void ExpectSameValue(const TStreamValue& a, const TStreamValue& b, const std::string& where)
{
    SCOPED_TRACE(where);
    if (a.IsInteger() || b.IsInteger()) {
        EXPECT_TRUE(a.IsInteger() && b.IsInteger());
        EXPECT_EQ(a.Int, b.Int);
        return;
    }
    EXPECT_EQ(a.Type, b.Type);
    EXPECT_EQ(a.Int, b.Int);
    EXPECT_EQ(a.Float, b.Float);
    EXPECT_EQ(a.Bytes, b.Bytes);
    EXPECT_EQ(a.Wide, b.Wide);
    EXPECT_EQ(a.Names, b.Names);
    ASSERT_EQ(a.Items.size(), b.Items.size());
    for (size_t i = 0; i < a.Items.size(); ++i) ExpectSameValue(a.Items[i], b.Items[i], where + " item");
    ASSERT_EQ(a.Collection.size(), b.Collection.size());
    for (size_t i = 0; i < a.Collection.size(); ++i) {
        EXPECT_EQ(a.Collection[i].HasOrder, b.Collection[i].HasOrder);
        EXPECT_EQ(a.Collection[i].Order, b.Collection[i].Order);
        ASSERT_EQ(a.Collection[i].Properties.size(), b.Collection[i].Properties.size());
        for (size_t j = 0; j < a.Collection[i].Properties.size(); ++j) {
            EXPECT_EQ(a.Collection[i].Properties[j].Name, b.Collection[i].Properties[j].Name);
            ExpectSameValue(a.Collection[i].Properties[j].Value, b.Collection[i].Properties[j].Value,
                            where + " collection property");
        }
    }
}

// A stream that uses every construct: prefix flags, children, a collection.
QByteArray RichStream()
{
    TStreamComponent root;
    root.ClassName = "TForm1";
    root.Name = "Form1";
    for (const ValueCase& c : ValueCases()) root.Properties.push_back({c.label, c.value});
    TStreamComponent child;
    child.Flags = ffInherited | ffChildPos;
    child.ChildPos = 3;
    child.ClassName = "TButton";
    child.Name = "Button1";
    child.Properties.push_back({"Caption", TStreamValue::String8("OK")});
    TStreamComponent grandChild;
    grandChild.ClassName = "TLabel";
    child.Children.push_back(grandChild);
    root.Children.push_back(child);
    return WriteComponentStream(root);
}

}  // namespace

TEST(ComponentStream, EveryValueTypeHasItsExactBytesAndReadsBack)
{
    for (const ValueCase& c : ValueCases()) {
        SCOPED_TRACE(c.label);
        QByteArray expected = OnePropertyStream(c.bytes);
        EXPECT_EQ(WriteComponentStream(OneProperty(c.value)).toHex(), expected.toHex());
        qsizetype end = -1;
        TStreamComponent read = ReadComponentStream(expected, &end);
        EXPECT_EQ(end, expected.size());
        EXPECT_EQ(read.ClassName, QByteArray("C"));
        EXPECT_TRUE(read.Name.isEmpty());
        ASSERT_EQ(read.Properties.size(), 1u);
        EXPECT_EQ(read.Properties[0].Name, QByteArray("P"));
        ExpectSameValue(read.Properties[0].Value, c.value, c.label);
        EXPECT_TRUE(read.Children.empty());
    }
}

TEST(ComponentStream, ExtendedFloatsConvertBothWays)
{
    for (double v : {0.0, 1.0, -2.5, 3.141592653589793, 1e-300, 1e300, 4.9e-324, -123456.789}) {
        unsigned char b[10];
        DoubleToExtended(v, b);
        EXPECT_EQ(ExtendedToDouble(b), v) << v;
    }
    unsigned char inf[10];
    DoubleToExtended(INFINITY, inf);
    EXPECT_TRUE(std::isinf(ExtendedToDouble(inf)));
    DoubleToExtended(NAN, inf);
    EXPECT_TRUE(std::isnan(ExtendedToDouble(inf)));
}

TEST(ComponentStream, PrefixFlagsAndNestedChildrenRoundTrip)
{
    QByteArray bytes = RichStream();
    TStreamComponent root = ReadComponentStream(bytes);
    EXPECT_EQ(root.ClassName, QByteArray("TForm1"));
    EXPECT_EQ(root.Name, QByteArray("Form1"));
    ASSERT_EQ(root.Children.size(), 1u);
    const TStreamComponent& child = root.Children[0];
    EXPECT_EQ(child.Flags, ffInherited | ffChildPos);
    EXPECT_EQ(child.ChildPos, 3);
    EXPECT_EQ(child.ClassName, QByteArray("TButton"));
    ASSERT_EQ(child.Children.size(), 1u);
    EXPECT_EQ(child.Children[0].ClassName, QByteArray("TLabel"));
    // Reading and writing again gives the same bytes.
    EXPECT_EQ(WriteComponentStream(root), bytes);
    // The child's prefix: 0xF3 then the integer 3.
    EXPECT_TRUE(bytes.contains(Hex("f30203") + Hex("07") + "TButton"));
}

TEST(ComponentStream, TrailingBytesAfterTheRootAreNotRead)
{
    QByteArray bytes = OnePropertyStream(Hex("0205"));
    qsizetype end = 0;
    ReadComponentStream(bytes + "garbage", &end);
    EXPECT_EQ(end, bytes.size());
}

TEST(ComponentStream, EveryTruncationFailsWithAClearMessage)
{
    QByteArray bytes = RichStream();
    for (qsizetype n = 0; n < bytes.size(); ++n) {
        try {
            ReadComponentStream(bytes.left(n));
            ADD_FAILURE() << "a stream cut to " << n << " bytes was accepted";
        } catch (const EStreamError& e) {
            EXPECT_TRUE(e.Message().startsWith("Invalid stream format: ")) << e.Message().toStdString();
        }
    }
}

TEST(ComponentStream, DamagedStreamsGiveTheFaultAndItsOffset)
{
    struct Case {
        const char* label;
        QByteArray bytes;
        const char* message;
    };
    const Case cases[] = {
        {"empty", QByteArray(), "Invalid stream format: the signature \"TPF0\" is missing at byte 0"},
        {"wrong signature", QByteArray("TPF1") + Hex("0143000000"),
         "Invalid stream format: the signature \"TPF0\" is missing at byte 0"},
        {"unknown value type", OnePropertyStream(Hex("63")), "Invalid stream format: unknown value type 99 at byte 9"},
        {"long string longer than the data", OnePropertyStream(Hex("0cffffffff41")),
         "Invalid stream format: long string runs past the end of the data (4294967295 bytes needed, 3 left) at byte 14"},
        {"wide string longer than the data", OnePropertyStream(Hex("12ffffff7f41")),
         "Invalid stream format: wide string runs past the end of the data (4294967294 bytes needed, 3 left) at byte 14"},
        {"binary longer than the data", OnePropertyStream(Hex("0a10000000")),
         "Invalid stream format: binary value runs past the end of the data (16 bytes needed, 2 left) at byte 14"},
        {"collection item without list", OnePropertyStream(Hex("0e0602")),
         "Invalid stream format: collection item expected vaList, found vaString at byte 10"},
        {"empty class name", QByteArray("TPF0") + Hex("00000000"), "Invalid stream format: empty class name at byte 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            ReadComponentStream(c.bytes);
            ADD_FAILURE() << "accepted";
        } catch (const EStreamError& e) {
            EXPECT_EQ(e.Message().toStdString(), c.message);
        }
    }
}

TEST(ComponentStream, DeepNestingIsRefusedNotOverflowed)
{
    // 100000 nested lists would overflow the stack of a naive reader.
    QByteArray deep = QByteArray(100000, char(vaList)) + QByteArray(100000, char(vaNull));
    try {
        ReadComponentStream(OnePropertyStream(deep));
        ADD_FAILURE() << "accepted";
    } catch (const EStreamError& e) {
        EXPECT_TRUE(e.Message().contains("nested more than 64 deep")) << e.Message().toStdString();
    }
    // Up to the limit it is read.
    QByteArray ok = QByteArray(MaxNesting, char(vaList)) + QByteArray(MaxNesting, char(vaNull));
    EXPECT_NO_THROW(ReadComponentStream(OnePropertyStream(ok)));
}

TEST(ComponentStream, RandomDamageNeverCrashes)
{
    QByteArray good = RichStream();
    QRandomGenerator rng(20240611);
    for (int round = 0; round < 3000; ++round) {
        QByteArray bad = good;
        int flips = 1 + rng.bounded(4);
        for (int i = 0; i < flips; ++i) bad[rng.bounded(bad.size())] = char(rng.bounded(256));
        try {
            ReadComponentStream(bad);
        } catch (const EStreamError&) {
        }
    }
}

TEST(ComponentStream, WriterRefusesWhatTheFormatCannotHold)
{
    TStreamComponent c;
    c.ClassName = QByteArray(256, 'T');
    EXPECT_THROW(WriteComponentStream(c), EStreamError);
    c.ClassName = "C";
    c.Properties.push_back({"", TStreamValue::Integer(1)});
    EXPECT_THROW(WriteComponentStream(c), EStreamError);
    c.Properties[0].Name = "I";
    c.Properties[0].Value = TStreamValue::Ident(QByteArray(300, 'x'));
    EXPECT_THROW(WriteComponentStream(c), EStreamError);
    c.Properties[0].Value.Type = static_cast<TValueType>(99);
    EXPECT_THROW(WriteComponentStream(c), EStreamError);
}

TEST(ComponentStream, TextOfTextValues)
{
    EXPECT_EQ(TStreamValue::String8("abc").Text(), QString("abc"));
    EXPECT_EQ(TStreamValue::String8(QByteArray(300, 'q')).Text().size(), 300);
    EXPECT_EQ(TStreamValue::WideString(QString::fromUtf8("\xc3\xa9")).Text(), QString::fromUtf8("\xc3\xa9"));
    EXPECT_EQ(TStreamValue::Utf8String(QString::fromUtf8("\xc3\xa9")).Text(), QString::fromUtf8("\xc3\xa9"));
    EXPECT_FALSE(TStreamValue::Ident("x").IsText());
}
