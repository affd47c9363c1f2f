// The path model (TDBInfo, TDBInfoList) and the history file "path.dat".
#include "PathModel.h"

#include "ComponentStream.h"
#include "SharedRoutines.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "TestEnv.h"

#include <sys/stat.h>

#include <functional>

namespace {

// Turns a hex literal into raw bytes so that test streams can be composed and compared byte for
// byte.
QByteArray Hex(const char* hex) { return QByteArray::fromHex(hex); }

// A short string of the stream: its length byte, then its bytes.
QByteArray Short(const QByteArray& s) { return char(s.size()) + s; }

// The header every "path.dat" starts with: signature, class name
// "TDBListWrapper", empty component name, property "DBInfoList" of type
// collection (14).
QByteArray Header()
{
    // The first 0e is the length byte of "TDBListWrapper" (14 characters) and 0a is the length of
    // "DBInfoList" (10); only the last 0e is the collection type. The result is what
    // ReadDBInfoList expects before the first item.
    return QByteArray("TPF0") + Hex("0e") + "TDBListWrapper" + Hex("00") + Hex("0a") + "DBInfoList" + Hex("0e");
}

// End of the collection, of the wrapper's properties, of its children.
QByteArray Footer() { return Hex("000000"); }

// One property record: the name as a short string, the value-type byte 06, then the value as a
// short string. The refusal test shows that 06 is read as vaString. Short stores the length in one
// char, so this form only fits values of at most 255 bytes; FullEntryFile uses the long-string
// form for a longer value.
QByteArray TextProp(const QByteArray& name, const QByteArray& value)
{
    return Short(name) + Hex("06") + Short(value);
}

// Same layout as TextProp with value-type byte 07, which is read as an identifier. The
// enumerations NameType, BaseType and AllDBBaseType are stored this way by their identifiers, and
// TextProp in their place is refused.
QByteArray IdentProp(const QByteArray& name, const QByteArray& ident)
{
    return Short(name) + Hex("07") + Short(ident);
}

// Goes through AddPath rather than Add, so the MaxCount trimming and the replacement of an equal
// description apply. The Name is the description plus ".dbf", so a "*" Name never comes from here.
TDBInfo* AddNamed(TDBInfoList& list, const QString& description)
{
    return list.AddPath(description, description + ".dbf", QString(), QString(), QString(), QString(), dntFile, dbtBDE);
}

// Collects descriptions in index order, so comparisons also check order: AddPath appends at the
// end and trims from the front.
QStringList Descriptions(const TDBInfoList& list)
{
    QStringList r;
    for (int i = 0; i < list.Count(); ++i) r << list[i]->Description();
    return r;
}

// Serializes into an in-memory buffer, with no file involved, so tests can compare exact bytes
// against streams composed by hand.
QByteArray ToBytes(const TDBInfoList& list)
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    WriteDBInfoList(list, buf);
    return buf.data();
}

// Copies the bytes because QBuffer needs a non-const array, while the argument is const. Errors
// from ReadDBInfoList are not caught here, so callers can catch EStreamError themselves.
void FromBytes(TDBInfoList& list, const QByteArray& bytes)
{
    QByteArray copy = bytes;
    QBuffer buf(&copy);
    buf.open(QIODevice::ReadOnly);
    ReadDBInfoList(list, buf);
}

// Every property of a path, for comparisons.
QStringList Snapshot(const TDBInfo& d)
{
    // The first seven entries are the texts Name through Description, which the defaults test
    // checks by taking mid(0, 7). The password is included both as text and as the hex of its held
    // bytes, so one comparison covers both. Enumerations become identifiers so that a mismatch
    // prints readably.
    QStringList r{d.Name(),  d.ConString(), d.UserID(), d.Password(), QString::fromLatin1(d.PasswordField().toHex()),
                  d.Drv(),   d.Description(), NameTypeIdent(d.NameType()), BaseTypeIdent(d.BaseType()),
                  BaseTypeIdent(d.AllDBBaseType()), d.TableName()};
    // Field names are appended by index. The same index order is used by SetFieldName in the tests
    // and by the DBNumFieldName to DBDriverFieldName records in FullEntryFile.
    for (int i = 0; i < TDBInfo::FieldNameCount; ++i) r << d.FieldName(i);
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// The model

TEST(PathModel, NewItemsAndListsHaveTheirDefaults)
{
    TDBInfoList list;
    // A fresh list has no open entry (-1) and room for 40 paths.
    EXPECT_EQ(list.ItemIndex(), -1);
    EXPECT_EQ(list.MaxCount(), 40);
    // Add appends an entry without going through AddPath, so all its texts start empty and it
    // takes index 0.
    TDBInfo* d = list.Add();
    for (const QString& s : Snapshot(*d).mid(0, 7)) EXPECT_TRUE(s.isEmpty());
    EXPECT_EQ(d->NameType(), dntFolder);
    EXPECT_EQ(d->BaseType(), dbtBDE);
    EXPECT_EQ(d->AllDBBaseType(), dbtBDE);
    EXPECT_EQ(d->Index(), 0);
    // Each entry knows its position and points back at the list that owns it.
    EXPECT_EQ(d->Collection(), &list);
}

TEST(PathModel, MaxCountIsClampedAndDropsTheOldest)
{
    // The value is clamped to 4..254: for example 2 and -5 become 4, while 255 and 1000 become
    // 254.
    const struct {
        int value, expected;
    } cases[] = {{2, 4}, {-5, 4}, {4, 4}, {14, 14}, {254, 254}, {255, 254}, {1000, 254}};
    for (const auto& c : cases) {
        TDBInfoList list;
        list.SetMaxCount(c.value);
        EXPECT_EQ(list.MaxCount(), c.expected) << c.value;
    }

    TDBInfoList list;
    // Ten entries p0..p9 are added, and p7 at index 7 is opened.
    for (int i = 0; i < 10; ++i) AddNamed(list, QStringLiteral("p%1").arg(i));
    list.SetItemIndex(7);
    // Going from 10 to 6 entries drops the four oldest (p0..p3), so the open index moves from 7 to
    // 7 - 4 = 3.
    list.SetMaxCount(6);
    EXPECT_EQ(Descriptions(list), QStringList({"p4", "p5", "p6", "p7", "p8", "p9"}));
    // The open path keeps being the open path.
    EXPECT_EQ(list[list.ItemIndex()]->Description(), QString("p7"));
    // Going from 6 to 4 entries drops p4 and p5, so the index moves from 3 to 1, still pointing at
    // p7.
    list.SetMaxCount(4);
    EXPECT_EQ(list.ItemIndex(), 1);
    EXPECT_EQ(list[1]->Description(), QString("p7"));
    // When the open path itself is dropped, none is open.
    list.SetItemIndex(0);
    // The list is full at 4 entries, so appending "x" drops the oldest, p7, which is the open one
    // at index 0. ItemIndex then becomes -1 rather than staying 0.
    AddNamed(list, "x");
    EXPECT_EQ(Descriptions(list), QStringList({"p7", "p8", "p9", "x"}));
    EXPECT_EQ(list.ItemIndex(), -1);
}

TEST(PathModel, ItemIndexIsClampedToTheList)
{
    // A value above the last index clamps to it (5 with 3 entries gives 2). Anything below -1
    // becomes -1, and an empty list gives -1 whatever value is set.
    const struct {
        int count, value, expected;
    } cases[] = {{3, 5, 2}, {3, -7, -1}, {3, 1, 1}, {3, -1, -1}, {3, 2, 2}, {0, 3, -1}, {0, 0, -1}, {0, -3, -1}};
    for (const auto& c : cases) {
        TDBInfoList list;
        for (int i = 0; i < c.count; ++i) list.Add();
        list.SetItemIndex(c.value);
        EXPECT_EQ(list.ItemIndex(), c.expected) << c.count << " entries, " << c.value;
    }
}

TEST(PathModel, AddPathKeepsMaxCountAndStarNamesOneMore)
{
    TDBInfoList list;
    list.SetMaxCount(14);
    // Fills the list exactly to its maximum of 14.
    for (int i = 0; i < 14; ++i) AddNamed(list, QStringLiteral("p%1").arg(i));
    // The fifteenth path pushes out p0, so the count stays 14 and p1 becomes the oldest.
    AddNamed(list, "new");
    EXPECT_EQ(list.Count(), 14);
    EXPECT_EQ(list[0]->Description(), QString("p1"));
    EXPECT_EQ(list[13]->Description(), QString("new"));

    // A path whose Name is "*" is let in beyond MaxCount: the count becomes 15 and no entry is
    // dropped.
    list.AddPath("star", "*", "", "", "", "", dntFile, dbtADO);
    EXPECT_EQ(list.Count(), 15);
    EXPECT_EQ(list[0]->Description(), QString("p1"));
    // The next ordinary path brings it back to 14.
    AddNamed(list, "after");
    EXPECT_EQ(list.Count(), 14);
    EXPECT_EQ(list[0]->Description(), QString("p3"));
}

TEST(PathModel, DescriptionsStayUniqueWithoutRegardToCase)
{
    TDBInfoList list;
    AddNamed(list, "Sales");
    AddNamed(list, "Stock");
    AddNamed(list, "Staff");
    // "SALES" equals "Sales" without regard to case. The old entry is removed and the new one is
    // appended at the end with the new Name and types, rather than updated in its place.
    TDBInfo* d = list.AddPath("SALES", "new.mdb", "", "", "", "", dntConString, dbtADO);
    EXPECT_EQ(Descriptions(list), QStringList({"Stock", "Staff", "SALES"}));
    EXPECT_EQ(d->Name(), QString("new.mdb"));
    EXPECT_EQ(d->NameType(), dntConString);
    EXPECT_EQ(d->BaseType(), dbtADO);
    // PathExists and IndexOfDescription compare without regard to case as well. "Sale" is only a
    // prefix of an existing description, so it is not found.
    EXPECT_TRUE(list.PathExists("sales"));
    EXPECT_TRUE(list.PathExists(QString::fromUtf8("STAFF")));
    EXPECT_FALSE(list.PathExists("Sale"));
    EXPECT_EQ(list.IndexOfDescription("stock"), 0);
    // Non-ASCII letters compare without regard to case too.
    AddNamed(list, QString::fromUtf8("\xc3\x84rzte"));
    // The two descriptions differ only in the case of their letters, including the non-ASCII first
    // one. The second therefore replaces the first and the count goes from 3 to 4, not to 5.
    AddNamed(list, QString::fromUtf8("\xc3\xa4RZTE"));
    EXPECT_EQ(list.Count(), 4);
}

TEST(PathModel, AddPathTrimsNameAndConStringAndSetsFieldsDirectly)
{
    TDBInfoList list;
    // The Name and ConString are given with leading and trailing spaces, tabs and a CR LF. Only
    // these two are trimmed by AddPath.
    TDBInfo* d = list.AddPath(" Desc ", " \t/data/paths.dbf\r\n", "\tDSN=x;UID=a;PWD=b; ", " user ", "secret", "drv",
                              dntAlias, dbtADO);
    EXPECT_EQ(d->Name(), QString("/data/paths.dbf"));
    EXPECT_EQ(d->ConString(), QString("DSN=x;UID=a;PWD=b;"));
    // The other texts are kept as given; user and password are not taken from the string.
    EXPECT_EQ(d->Description(), QString(" Desc "));
    EXPECT_EQ(d->UserID(), QString(" user "));
    EXPECT_EQ(d->Password(), QString("secret"));
    EXPECT_EQ(d->Drv(), QString("drv"));
}

TEST(PathModel, PasswordIsHeldScrambled)
{
    TDBInfoList list;
    // AddPath passes the password through the same setter. PasswordField holds the scrambled
    // bytes, one byte per ASCII character here, and Password gives back the plain text.
    TDBInfo* d = list.AddPath("d", "n", "", "", "abc", "", dntFile, dbtBDE);
    EXPECT_EQ(d->PasswordField(), Hex("a09e9c"));
    EXPECT_EQ(d->Password(), QString("abc"));
    // For a non-ASCII password, the scrambling is applied to the UTF-8 bytes, as the comparison
    // with ScramblePassword of those bytes shows.
    d->SetPassword(QString::fromUtf8("p\xc3\xa4ss"));
    EXPECT_EQ(d->PasswordField(), ScramblePassword(QByteArray("p\xc3\xa4ss")));
    EXPECT_EQ(d->Password(), QString::fromUtf8("p\xc3\xa4ss"));
    // An empty password gives an empty held field, so nothing is scrambled or stored.
    d->SetPassword("");
    EXPECT_TRUE(d->PasswordField().isEmpty());
    EXPECT_TRUE(d->Password().isEmpty());
}

TEST(PathModel, UserAndPasswordWritesRewriteTheStringOnlyForADO)
{
    // For every base type, setting the user or password is seen by UserID and Password. Only ADO
    // also rewrites the User ID and Password keys inside the connection string; BDE and ODBC leave
    // the string unchanged.
    const struct {
        TDBInfoBaseType base;
        const char* afterUser;
        const char* afterPassword;
    } cases[] = {
        {dbtADO, "Provider=X;User ID=u;Password=b;", "Provider=X;User ID=u;Password=p;"},
        {dbtBDE, "Provider=X;User ID=a;Password=b;", "Provider=X;User ID=a;Password=b;"},
        {dbtODBC, "Provider=X;User ID=a;Password=b;", "Provider=X;User ID=a;Password=b;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(BaseTypeIdent(c.base).toStdString());
        TDBInfo d;
        d.SetBaseType(c.base);
        // SetConString takes User ID and Password from the string whatever the base type, as the
        // first two expectations show for all three cases.
        d.SetConString("Provider=X;User ID=a;Password=b;");
        EXPECT_EQ(d.UserID(), QString("a"));
        EXPECT_EQ(d.Password(), QString("b"));
        d.SetUserID("u");
        EXPECT_EQ(d.ConString(), QString(c.afterUser));
        d.SetPassword("p");
        EXPECT_EQ(d.ConString(), QString(c.afterPassword));
        EXPECT_EQ(d.UserID(), QString("u"));
        EXPECT_EQ(d.Password(), QString("p"));
    }
}

TEST(PathModel, ConStringWriteTakesUserAndPasswordFromTheString)
{
    TDBInfo d;
    d.SetUserID("old");
    d.SetPassword("oldpw");
    // The UID and PWD keys are recognized too, and they replace the user and password that were
    // set before.
    d.SetConString("DSN=a;UID=jo;PWD=pw;");
    EXPECT_EQ(d.UserID(), QString("jo"));
    EXPECT_EQ(d.Password(), QString("pw"));
    // The same string again changes nothing.
    d.SetUserID("kept");
    // Assigning the identical string again does not parse it anew, so the user set after the first
    // assignment survives.
    d.SetConString("DSN=a;UID=jo;PWD=pw;");
    EXPECT_EQ(d.UserID(), QString("kept"));
    // A string without them clears them.
    d.SetConString("DSN=b;");
    EXPECT_TRUE(d.UserID().isEmpty());
    EXPECT_TRUE(d.Password().isEmpty());
    // A data-link file that cannot be read holds no user and no password.
    EXPECT_NO_THROW(d.SetConString("File Name=/nonexistent/x.udl;"));
    EXPECT_TRUE(d.UserID().isEmpty());
}

TEST(PathModel, AssignCopiesEveryPropertyAndThePasswordAsHeld)
{
    TDBInfo src;
    src.SetName("n");
    src.SetConString("DSN=a;UID=fromstring;PWD=fromstring;");
    src.SetUserID("user");  // BDE: the string keeps its own user
    src.SetPassword("pw");
    src.SetDrv("drv");
    src.SetDescription("desc");
    src.SetNameType(dntAlias);
    // dbtKV is not ADO, so the user and password set above stay apart from what the string names.
    src.SetBaseType(dbtKV);
    src.SetAllDBBaseType(dbtADO);
    src.SetTableName("t");
    for (int i = 0; i < TDBInfo::FieldNameCount; ++i) src.SetFieldName(i, QStringLiteral("f%1").arg(i));

    TDBInfoList list;
    TDBInfo* dst = list.Add();
    // Assign copies the held password bytes (the snapshot compares their hex) and the user as it
    // stands. It does not take "fromstring" from the copied connection string.
    dst->Assign(src);
    EXPECT_EQ(Snapshot(*dst), Snapshot(src));
    EXPECT_EQ(dst->UserID(), QString("user"));
    EXPECT_EQ(dst->Password(), QString("pw"));
    // Assign leaves the list's update counter back at zero.
    EXPECT_EQ(list.UpdateCount(), 0);
}

TEST(PathModel, OutOfRangeIndexGivesTheListMessage)
{
    TDBInfoList list;
    list.Add();
    try {
        // Items with an index past the end throws ESarnError, and the message carries the index
        // that was asked for.
        list.Items(1);
        FAIL();
    } catch (const ESarnError& e) {
        EXPECT_EQ(e.Message(), QString("List index out of bounds (1)"));
    }
    // Delete refuses a negative index the same way.
    EXPECT_THROW(list.Delete(-1), ESarnError);
}

// ---------------------------------------------------------------------------
// "path.dat"

TEST(PathHistoryFile, EmptyListIsTheHeaderAndThreeZeros)
{
    // An empty list writes only the header and Footer's three zero bytes, with no item in the
    // collection.
    TDBInfoList list;
    QByteArray expected = Hex("54504630"                          // TPF0
                              "0e" "5444424c6973745772617070" "6572"  // "TDBListWrapper"
                              "00"                                  // no component name
                              "0a" "4442496e666f4c697374"           // "DBInfoList"
                              "0e" "000000");
    // Compared as hex so that a failing test prints readable bytes.
    EXPECT_EQ(ToBytes(list).toHex(), expected.toHex());
    // Cross-checks the Header and Footer helpers against the literal bytes the other tests rely
    // on.
    EXPECT_EQ(expected, Header() + Footer());
}

// One entry with every property, composed by hand from the format.
QByteArray FullEntryFile(const QByteArray& longTable)
{
    // Each item starts with byte 01 and ends with 00. Known properties come in a fixed order:
    // Name, ConString, UserID, Password, Drv, Description, the three enumerations, TableName, then
    // the field names. TableName uses type 0c with a four-byte little-endian length: 2c 01 00 00
    // is 0x012c = 300. The second item shows that empty texts are not written, while enumerations
    // are written even when they hold their defaults.
    return Header() + Hex("01") +
           TextProp("Name", "/data/paths.mdb") +
           TextProp("ConString", "DSN=paths;UID=jo;PWD=secret;") +
           TextProp("UserID", "jo") +
           TextProp("Password", "secret") +  // plain text in the file
           TextProp("Drv", "SQLite3") +
           TextProp("Description", "Br\xc3\xbc" "cke") +
           IdentProp("NameType", "dntConString") +
           IdentProp("BaseType", "dbtADO") +
           IdentProp("AllDBBaseType", "dbtODBC") +
           Short("TableName") + Hex("0c") + Hex("2c010000") + longTable +  // 300 bytes: long string
           TextProp("DBNumFieldName", "NUM") +
           TextProp("DBNameFieldName", "NAME") +
           TextProp("DBIPAddressFieldName", "IP") +
           TextProp("DBDirNameFieldName", "DIR") +
           TextProp("DBFileNameFieldName", "FILE") +
           TextProp("DBBDEAliasFieldName", "ALIAS") +
           TextProp("DBODBCDSNFieldName", "DSN") +
           TextProp("DBADOConStringFieldName", "CONSTR") +
           TextProp("DBUserNameFieldName", "USR") +
           TextProp("DBPasswordFieldName", "PWD") +
           TextProp("DBDriverFieldName", "DRV") +
           Hex("00") +
           // A second entry with nothing but its enumerations.
           Hex("01") + IdentProp("NameType", "dntFolder") + IdentProp("BaseType", "dbtBDE") +
           IdentProp("AllDBBaseType", "dbtKV") + Hex("00") +
           Footer();
}

TEST(PathHistoryFile, WrittenAndReadBackByteForByte)
{
    QByteArray longTable(300, 'T');
    QByteArray expected = FullEntryFile(longTable);

    TDBInfoList list;
    // The entry is ADO, and the user and password given match what the string names, so both ways
    // of setting them agree.
    TDBInfo* d = list.AddPath(QString::fromUtf8("Br\xc3\xbc" "cke"), "/data/paths.mdb", "DSN=paths;UID=jo;PWD=secret;",
                              "jo", "secret", "SQLite3", dntConString, dbtADO);
    d->SetAllDBBaseType(dbtODBC);
    d->SetTableName(QString::fromLatin1(longTable));
    const char* fields[] = {"NUM", "NAME", "IP", "DIR", "FILE", "ALIAS", "DSN", "CONSTR", "USR", "PWD", "DRV"};
    // The eleven field names go in by index and appear in the file as DBNumFieldName through
    // DBDriverFieldName.
    for (int i = 0; i < TDBInfo::FieldNameCount; ++i) d->SetFieldName(i, fields[i]);
    // The second entry keeps every default except AllDBBaseType.
    TDBInfo* e = list.Add();
    e->SetAllDBBaseType(dbtKV);

    QTemporaryDir dir;
    QString file = dir.filePath("path.dat");
    // The whole saved file must equal the stream composed by hand.
    SaveDBInfoList(list, file);
    EXPECT_EQ(testenv::ReadFile(file).toHex(), expected.toHex());

    // The composed file reads back into the same entries.
    testenv::WriteFile(file, expected);
    TDBInfoList loaded;
    LoadDBInfoList(loaded, file);
    ASSERT_EQ(loaded.Count(), 2);
    EXPECT_EQ(Snapshot(*loaded[0]), Snapshot(*d));
    EXPECT_EQ(Snapshot(*loaded[1]), Snapshot(*e));
    EXPECT_EQ(loaded[0]->Password(), QString("secret"));
    // A password read as plain text from the file is held scrambled, just as SetPassword stores
    // it.
    EXPECT_EQ(loaded[0]->PasswordField(), ScramblePassword(QByteArray("secret")));
    // Writing the loaded list again reproduces the composed bytes exactly.
    EXPECT_EQ(ToBytes(loaded), expected);
}

TEST(PathHistoryFile, EveryPropertyAndValueRoundTrips)
{
    TDBInfoList list;
    for (int n = 0; n < 4; ++n) {
        TDBInfo* d = list.Add();
        d->SetName(QStringLiteral("name%1").arg(n));
        d->SetDescription(QString::fromUtf8("d\xe2\x82\xac%1").arg(n));
        // Casting n = 0..3 gives each entry different enumeration values, and AllDBBaseType runs
        // in the opposite order, so a swap between the two types would show.
        d->SetNameType(static_cast<TDBInfoNameType>(n));
        d->SetBaseType(static_cast<TDBInfoBaseType>(n));
        d->SetAllDBBaseType(static_cast<TDBInfoBaseType>(3 - n));
        d->SetUserID(QStringLiteral("u%1").arg(n));
        // Each repeat is three UTF-8 bytes, so every non-empty password is at least 300 bytes,
        // beyond what a short string holds. Entry 0 has no password and so writes no Password
        // record.
        d->SetPassword(n == 0 ? QString() : QString::fromUtf8("p\xc3\xa4").repeated(n * 100));  // up to 600 bytes
        d->SetDrv(QStringLiteral("drv%1").arg(n));
        // Table names of 0, 100, 200 and 300 characters cover both the short and the long string
        // forms.
        d->SetTableName(QString(n * 100, QChar('t')));
        for (int i = 0; i < TDBInfo::FieldNameCount; ++i) d->SetFieldName(i, QStringLiteral("F%1_%2").arg(n).arg(i));
    }
    // The user and password of entry 2 are set after its string, so the round trip must bring back
    // these values rather than re-take them from the string.
    list.Items(2)->SetConString("Provider=X;User ID=a;Password=b;");
    list.Items(2)->SetUserID("u2");
    list.Items(2)->SetPassword("other");
    list.SetMaxCount(10);
    // MaxCount and ItemIndex are set on the source only to show that they are not carried in the
    // stream.
    list.SetItemIndex(2);

    TDBInfoList loaded;
    // 5 is above the four entries, so no trimming occurs; the point is that the loaded list keeps
    // its own MaxCount.
    loaded.SetMaxCount(5);
    FromBytes(loaded, ToBytes(list));
    ASSERT_EQ(loaded.Count(), 4);
    for (int n = 0; n < 4; ++n) EXPECT_EQ(Snapshot(*loaded[n]), Snapshot(*list[n])) << n;
    // ItemIndex and MaxCount are not in the file.
    EXPECT_EQ(loaded.ItemIndex(), -1);
    EXPECT_EQ(loaded.MaxCount(), 5);
}

TEST(PathHistoryFile, EmptyPasswordWritesNoRecordAndPasswordsArePlainText)
{
    TDBInfoList list;
    list.AddPath("a", "n", "", "", "", "", dntFile, dbtBDE);
    // An empty password produces no Password record at all, not an empty one.
    EXPECT_FALSE(ToBytes(list).contains("Password"));
    list.Items(0)->SetPassword("Zz9");
    // A set password is written as a plain short string, not as the scrambled bytes held in
    // memory.
    EXPECT_TRUE(ToBytes(list).contains(TextProp("Password", "Zz9")));
}

TEST(PathHistoryFile, LoadingMoreThanMaxCountKeepsThemAll)
{
    TDBInfoList big;
    // The source list has the default room of 40, so all 20 entries are written.
    for (int i = 0; i < 20; ++i) AddNamed(big, QStringLiteral("p%1").arg(i));
    TDBInfoList loaded;
    loaded.SetMaxCount(14);
    // Reading does not trim to MaxCount the way AddPath does, so all 20 entries come back under a
    // limit of 14.
    FromBytes(loaded, ToBytes(big));
    EXPECT_EQ(loaded.Count(), 20);
}

TEST(PathHistoryFile, ReadsTheGeneralGrammar)
{
    // Properties in another order, absent ones at their defaults, an item
    // preceded by its order number, texts as long, wide and UTF-8 strings.
    QByteArray bytes = Header() +
                       Hex("0205") + Hex("01") + IdentProp("BaseType", "dbtADO") +
                       Short("Description") + Hex("0c03000000") + "abc" +
                       Short("TableName") + Hex("1202000000") + Hex("7400e900") +
                       Short("Name") + Hex("1402000000") + "\xc3\xa9" +
                       Hex("00") + Footer();
    TDBInfoList list;
    FromBytes(list, bytes);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0]->BaseType(), dbtADO);
    EXPECT_EQ(list[0]->Description(), QString("abc"));
    EXPECT_EQ(list[0]->TableName(), QString::fromUtf8("t\xc3\xa9"));
    EXPECT_EQ(list[0]->Name(), QString::fromUtf8("\xc3\xa9"));
    // Properties absent from the item keep their defaults, such as dntFolder and an empty
    // ConString.
    EXPECT_EQ(list[0]->NameType(), dntFolder);
    EXPECT_TRUE(list[0]->ConString().isEmpty());
}

TEST(PathHistoryFile, TextsInAWindowsCodePageAreNotLost)
{
    // "Müller" in Windows-1252 is not valid UTF-8.
    TDBInfoList list;
    // The raw byte goes into a short string; since it is not valid UTF-8, the reader falls back to
    // the Windows-1252 reading.
    FromBytes(list, Header() + Hex("01") + TextProp("Description", "M\xfcller") + Hex("00") + Footer());
    EXPECT_EQ(list[0]->Description(), QString::fromUtf8("M\xc3\xbcller"));
}

TEST(PathHistoryFile, WideTextsUtf8CannotCarryAreWrittenBackUnchanged)
{
    // A wide-string description holding a lone surrogate and a NUL (found by
    // the path history fuzz target): written back as UTF-8 it became U+FFFD.
    const QByteArray wide = Hex("6edc0000ef00");
    // The expected text is built from the same code units, because converting through UTF-8 would
    // not keep them.
    const QString description = QString::fromUtf16(reinterpret_cast<const char16_t*>(wide.constData()), 3);
    const QByteArray file = Header() + Hex("01") + Short("Description") + Hex("1203000000") + wide +
                            TextProp("Name", "n") + Hex("00") + Footer();
    TDBInfoList list;
    FromBytes(list, file);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0]->Description(), description);
    const QByteArray written = ToBytes(list);
    // The writer keeps the wide form with its original length rather than UTF-8, so the units
    // survive.
    EXPECT_TRUE(written.contains(Short("Description") + Hex("1203000000") + wide));
    TDBInfoList again;
    FromBytes(again, written);
    ASSERT_EQ(again.Count(), 1);
    EXPECT_EQ(again[0]->Description(), description);
    EXPECT_EQ(again[0]->Name(), QString("n"));
    // A second round trip gives the same bytes, so the form is stable.
    EXPECT_EQ(ToBytes(again), written);
}

TEST(PathHistoryFile, AUserAndPasswordClearedBesideAStringThatNamesThemStayCleared)
{
    // The connection string names a user and a password, the entry's own
    // were cleared after it (found by the path history fuzz target: the user
    // came back from the string after a save).
    const QByteArray file = Header() + Hex("01") + TextProp("ConString", "DSN=paths;UID=jo;PWD=secret;") +
                            TextProp("UserID", "") + TextProp("Password", "") + Hex("00") + Footer();
    TDBInfoList list;
    FromBytes(list, file);
    ASSERT_EQ(list.Count(), 1);
    // Records are applied in the order they appear, so the empty records override what the
    // connection string named.
    EXPECT_EQ(list[0]->UserID(), QString());
    EXPECT_EQ(list[0]->Password(), QString());
    TDBInfoList again;
    // After a save and reload, the user must not be taken from the string again.
    FromBytes(again, ToBytes(list));
    ASSERT_EQ(again.Count(), 1);
    EXPECT_EQ(again[0]->ConString(), QString("DSN=paths;UID=jo;PWD=secret;"));
    EXPECT_EQ(again[0]->UserID(), QString());
    EXPECT_EQ(again[0]->Password(), QString());
    // The bytes written after the reload equal those of the first save.
    EXPECT_EQ(ToBytes(again), ToBytes(list));
}

TEST(PathHistoryFile, StreamsOfAnotherShapeAreRefusedAndTheListIsKept)
{
    const struct {
        const char* label;
        QByteArray bytes;
        const char* message;
    } cases[] = {
        {"text as integer", Header() + Hex("01") + Short("Name") + Hex("0205") + Hex("00") + Footer(),
         "Invalid property value: TDBInfo.Name expects a string, found vaInt8"},
        {"enumeration as text", Header() + Hex("01") + TextProp("BaseType", "dbtADO") + Hex("00") + Footer(),
         "Invalid property value: TDBInfo.BaseType expects an identifier, found vaString"},
        {"other class", QByteArray("TPF0") + Short("TForm1") + Hex("000000"),
         "Invalid stream format: a TDBListWrapper was expected, the stream holds a TForm1"},
        {"list not a collection", QByteArray("TPF0") + Short("TDBListWrapper") + Hex("00") + Short("DBInfoList") +
                                      Hex("0d0000"),
         "Invalid property value: TDBListWrapper.DBInfoList expects a collection, found vaNil"},
        {"child component", QByteArray("TPF0") + Short("TDBListWrapper") + Hex("00") + Hex("00") + Short("TButton") +
                                Hex("000000") + Hex("00"),
         "Invalid stream format: TDBListWrapper has no child components"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TDBInfoList list;
        AddNamed(list, "kept");
        try {
            // The refused read must leave the list as it was, including the entry added before the
            // read.
            FromBytes(list, c.bytes);
            ADD_FAILURE() << "accepted";
        } catch (const cstream::EStreamError& e) {
            EXPECT_EQ(e.Message().toStdString(), c.message);
        }
        EXPECT_EQ(Descriptions(list), QStringList({"kept"}));
    }
}

// A history written by another version: a property this one lacks, values of
// its enumerations it does not know, a property of the wrapper.
QByteArray ForeignEntryFile()
{
    // Weight is an Int8 7. After the second item, one 00 ends the collection; Theme is a property
    // of the wrapper itself, and the final 00 00 end its properties and its children.
    return QByteArray("TPF0") + Short("TDBListWrapper") + Hex("00") + Short("DBInfoList") + Hex("0e") +
           Hex("01") + TextProp("Name", "p.sqlite") + TextProp("Description", "Sales") +
           IdentProp("NameType", "dntFile") + IdentProp("BaseType", "dbtCloud") + IdentProp("AllDBBaseType", "dbtADO") +
           TextProp("TableName", "paths") + TextProp("Colour", "red") + Short("Weight") + Hex("0207") + Hex("00") +
           Hex("01") + TextProp("Description", "Plain") + IdentProp("NameType", "dntMesh") +
           IdentProp("BaseType", "dbtADO") + IdentProp("AllDBBaseType", "dbtADO") + Hex("00") + Hex("00") +
           Short("Theme") + Hex("06") + Short("dark") + Hex("0000");
}

TEST(PathHistoryFile, WhatThisVersionDoesNotKnowIsSkippedWithANoteAndKeptInTheFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("path.dat");
    testenv::WriteFile(file, ForeignEntryFile());
    TDBInfoList list;
    QStringList notes;
    // The notes list collects one message per skipped or replaced thing, in reading order.
    LoadDBInfoList(list, file, &notes);
    ASSERT_EQ(Descriptions(list), QStringList({"Sales", "Plain"}));
    EXPECT_EQ(list[0]->Name(), QString("p.sqlite"));
    EXPECT_EQ(list[0]->NameType(), dntFile);
    // The unknown dbtCloud is replaced by the default dbtBDE in memory, while the known
    // AllDBBaseType is read normally.
    EXPECT_EQ(list[0]->BaseType(), dbtBDE);
    EXPECT_EQ(list[0]->AllDBBaseType(), dbtADO);
    EXPECT_EQ(list[0]->TableName(), QString("paths"));
    // The unknown dntMesh falls back to dntFolder.
    EXPECT_EQ(list[1]->NameType(), dntFolder);
    EXPECT_EQ(list[1]->BaseType(), dbtADO);
    EXPECT_EQ(notes, QStringList({
                         "Path \"Sales\": BaseType \"dbtCloud\" is not a value this version knows, \"dbtBDE\" is used.",
                         "Path \"Sales\": property \"Colour\" is not known to this version, skipped.",
                         "Path \"Sales\": property \"Weight\" is not known to this version, skipped.",
                         "Path \"Plain\": NameType \"dntMesh\" is not a value this version knows, \"dntFolder\" is used.",
                         "The history's property \"Theme\" is not known to this version, skipped.",
                     }));

    // Written back, the entries keep what they did not understand (after
    // the known properties); the wrapper's own unknown property is not kept.
    SaveDBInfoList(list, file);
    // The unknown identifier is written back where BaseType goes, and Colour and Weight follow the
    // known properties with their raw values. Theme is not written.
    const QByteArray sales = Hex("01") + TextProp("Name", "p.sqlite") + TextProp("Description", "Sales") +
                             IdentProp("NameType", "dntFile") + IdentProp("BaseType", "dbtCloud") +
                             IdentProp("AllDBBaseType", "dbtADO") + TextProp("TableName", "paths") +
                             TextProp("Colour", "red") + Short("Weight") + Hex("0207") + Hex("00");
    const QByteArray plain = Hex("01") + TextProp("Description", "Plain") + IdentProp("NameType", "dntMesh") +
                             IdentProp("BaseType", "dbtADO") + IdentProp("AllDBBaseType", "dbtADO") + Hex("00");
    EXPECT_EQ(testenv::ReadFile(file).toHex(), (Header() + sales + plain + Footer()).toHex());

    // A value set in this version replaces the one it did not know.
    list[0]->SetBaseType(dbtADO);
    list[1]->SetNameType(dntAlias);
    const QByteArray bytes = ToBytes(list);
    EXPECT_TRUE(bytes.contains(IdentProp("BaseType", "dbtADO") + IdentProp("AllDBBaseType", "dbtADO") +
                               TextProp("TableName", "paths")));
    EXPECT_FALSE(bytes.contains("dbtCloud"));
    EXPECT_FALSE(bytes.contains("dntMesh"));
    EXPECT_TRUE(bytes.contains(TextProp("Colour", "red")));
    // An entry without a description is named by its place.
    QStringList more;
    TDBInfoList other;
    // This entry has no Description, so the note names it by its place, counted from 1.
    QByteArray anon = Header() + Hex("01") + IdentProp("BaseType", "dbtX") + Hex("00") + Footer();
    QBuffer buf(&anon);
    buf.open(QIODevice::ReadOnly);
    // ReadDBInfoList takes the same notes argument as LoadDBInfoList.
    ReadDBInfoList(other, buf, &more);
    EXPECT_EQ(more, QStringList({"Entry 1: BaseType \"dbtX\" is not a value this version knows, \"dbtBDE\" is used."}));
}

// Two windows load the same history, each changes its own, and both close:
// the second close merges with what the first one saved.
TEST(PathHistoryFile, SavingMergesWithWhatAnotherWindowSavedSinceTheLoad)
{
    // Each case starts from a file holding Old (table "t") and Keep. For example, in "each adds a
    // path", one saves Old, Keep, A; two then merges, and its own list Old, Keep, B comes first
    // while A, which only the file holds, follows. In the "full" case, MaxCount is 4: the merge
    // gives 6 entries, so the oldest two, Old and Keep, go.
    const struct {
        const char* label;
        std::function<void(TDBInfoList&)> first, second;
        QStringList expected;
        const char* oldTable;  // Old's table name in the end ("" when Old is gone)
    } cases[] = {
        {"each adds a path", [](TDBInfoList& l) { AddNamed(l, "A"); }, [](TDBInfoList& l) { AddNamed(l, "B"); },
         {"Old", "Keep", "B", "A"}, "t"},
        {"the first deletes one, the second adds",
         [](TDBInfoList& l) { l.Delete(0); }, [](TDBInfoList& l) { AddNamed(l, "B"); }, {"Keep", "B"}, ""},
        {"the second deletes what the first added nothing to",
         [](TDBInfoList& l) { AddNamed(l, "A"); }, [](TDBInfoList& l) { l.Delete(0); }, {"Keep", "A"}, ""},
        {"the first changes one the second left alone",
         [](TDBInfoList& l) { l[0]->SetTableName("first"); }, [](TDBInfoList& l) { AddNamed(l, "B"); },
         {"Old", "Keep", "B"}, "first"},
        {"both change the same one: the last close wins",
         [](TDBInfoList& l) { l[0]->SetTableName("first"); }, [](TDBInfoList& l) { l[0]->SetTableName("second"); },
         {"Old", "Keep"}, "second"},
        {"the same description added in both, letters differing in case",
         [](TDBInfoList& l) { AddNamed(l, "New"); }, [](TDBInfoList& l) { AddNamed(l, "NEW"); },
         {"Old", "Keep", "NEW"}, "t"},
        {"the history is full: the oldest go",
         [](TDBInfoList& l) { AddNamed(l, "A1"); AddNamed(l, "A2"); },
         [](TDBInfoList& l) { AddNamed(l, "B1"); AddNamed(l, "B2"); }, {"B1", "B2", "A1", "A2"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir dir;
        const QString file = dir.filePath("path.dat");
        TDBInfoList start;
        AddNamed(start, "Old")->SetTableName("t");
        AddNamed(start, "Keep");
        SaveDBInfoList(start, file);

        TDBInfoList one, two;
        // A limit of 4 makes the two additions from each window overflow; 14 leaves room in every
        // other case.
        one.SetMaxCount(QString(c.label).contains("full") ? 4 : 14);
        two.SetMaxCount(one.MaxCount());
        LoadDBInfoList(one, file);
        LoadDBInfoList(two, file);
        c.first(one);
        c.second(two);
        // The order matters: one's save comes first, so two's save is the one that must merge with
        // it.
        SaveDBInfoListMerged(one, file);
        SaveDBInfoListMerged(two, file);

        TDBInfoList back;
        LoadDBInfoList(back, file);
        EXPECT_EQ(Descriptions(back), c.expected);
        // When Old is gone, the empty string stands for its table name, so the comparison with ""
        // in the cases works.
        const int old = back.IndexOfDescription("Old");
        EXPECT_EQ(old >= 0 ? back[old]->TableName() : QString(), QString(c.oldTable));
        // The window's list is what it saved; no lock file is left.
        EXPECT_EQ(Descriptions(two), c.expected);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"path.dat"}));
    }
}

TEST(PathHistoryFile, MergedSavingKeepsTheOpenEntryAndSurvivesAnUnreadableFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("path.dat");
    TDBInfoList start;
    AddNamed(start, "Old");
    AddNamed(start, "Open");
    SaveDBInfoList(start, file);
    TDBInfoList one, two;
    LoadDBInfoList(one, file);
    LoadDBInfoList(two, file);
    // Window two has "Open" open at index 1.
    two.SetItemIndex(1);
    // The first window deletes both; the second has "Open" open: it stays,
    // the untouched "Old" goes, and ItemIndex follows "Open".
    one.Clear();
    // Window one saves an empty history, so both entries count as deleted there.
    SaveDBInfoListMerged(one, file);
    // Two did not touch Old, so its deletion stands. "Open" is open in two, so it stays despite
    // the deletion, and ItemIndex moves from 1 to 0.
    SaveDBInfoListMerged(two, file);
    EXPECT_EQ(Descriptions(two), QStringList({"Open"}));
    EXPECT_EQ(two.ItemIndex(), 0);

    // A file damaged since the load is set aside; this window's history is
    // still saved and the error says where the damaged file went.
    testenv::WriteFile(file, "TPF0 damaged");
    AddNamed(two, "Later");
    try {
        // The damaged file is moved to .bak, two's list is written, and only then is
        // EPathHistoryError thrown.
        SaveDBInfoListMerged(two, file);
        FAIL() << "no error";
    } catch (const EPathHistoryError& e) {
        EXPECT_TRUE(e.Message().endsWith("The file has been kept as \"" + file +
                                         ".bak\"; this window's path history was saved."))
            << e.Message().toStdString();
    }
    EXPECT_EQ(testenv::ReadFile(file + ".bak"), QByteArray("TPF0 damaged"));
    TDBInfoList back;
    LoadDBInfoList(back, file);
    // Nothing is merged from the damaged file, so the file holds exactly two's list.
    EXPECT_EQ(Descriptions(back), QStringList({"Open", "Later"}));

    // A file that is gone deletes nothing.
    QFile::remove(file);
    // A file that is missing offers no entries to merge, so none of two's entries count as deleted
    // and its list is written as it stands.
    SaveDBInfoListMerged(two, file);
    LoadDBInfoList(back, file);
    EXPECT_EQ(Descriptions(back), QStringList({"Open", "Later"}));
}

TEST(PathHistoryFile, SavedFileIsReadableByItsOwnerOnly)
{
    QTemporaryDir dir;
    QString file = dir.filePath("path.dat");
    testenv::WriteFile(file, "old");
    // The old file is set readable by group and others, so the save must change the mode and not
    // just keep it.
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                    QFileDevice::ReadOther);
    TDBInfoList list;
    AddNamed(list, "a");
    SaveDBInfoList(list, file);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    // The mask 07777 keeps only the permission bits; only the owner may read and write the file.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"path.dat"}));
    TDBInfoList back;
    LoadDBInfoList(back, file);
    EXPECT_EQ(Descriptions(back), QStringList({"a"}));
}

TEST(PathHistoryFile, SaveIntoAMissingFolderFailsClearly)
{
    QTemporaryDir dir;
    QString file = dir.filePath("no/such/folder/path.dat");
    TDBInfoList list;
    try {
        SaveDBInfoList(list, file);
        FAIL();
    } catch (const EPathHistoryError& e) {
        // The message begins with the quoted path; startsWith allows more text to follow.
        EXPECT_TRUE(e.Message().startsWith("Cannot create file \"" + file + "\".")) << e.Message().toStdString();
    }
}

TEST(PathHistoryFile, DamagedFileIsKeptAsideAndSurvivesTheNextSave)
{
    QTemporaryDir dir;
    QString file = dir.filePath("path.dat");
    TDBInfoList original;
    AddNamed(original, "first");
    AddNamed(original, "second");
    SaveDBInfoList(original, file);
    QByteArray whole = testenv::ReadFile(file);

    // The cuts cover an empty file, a file shorter than the signature, half of the file, and all
    // but the last byte. Each must be refused.
    for (qsizetype cut : {qsizetype(0), qsizetype(3), whole.size() / 2, whole.size() - 1}) {
        SCOPED_TRACE(cut);
        QByteArray damaged = whole.left(cut);
        testenv::WriteFile(file, damaged);
        // The .bak from the previous cut is removed, so each cut is kept as .bak rather than
        // .bak2.
        QFile::remove(file + ".bak");

        TDBInfoList list;
        AddNamed(list, "in memory");
        // An entry is opened so it can be seen that a failed load changes neither the entries nor
        // ItemIndex.
        list.SetItemIndex(0);
        try {
            LoadDBInfoList(list, file);
            FAIL() << "a damaged file was loaded";
        } catch (const EPathHistoryError& e) {
            // The reader's own error follows the path after a CR LF.
            EXPECT_TRUE(e.Message().startsWith("The path history \"" + file + "\" could not be read:\r\nInvalid stream format: "))
                << e.Message().toStdString();
            EXPECT_TRUE(e.Message().endsWith("The file has been kept as \"" + file +
                                             ".bak\"; the path history starts empty."))
                << e.Message().toStdString();
        }
        // The list is as it was, the file is aside with its bytes.
        EXPECT_EQ(Descriptions(list), QStringList({"in memory"}));
        EXPECT_EQ(list.ItemIndex(), 0);
        // The damaged file has been moved, not copied, so a later load does not meet it again.
        EXPECT_FALSE(QFileInfo::exists(file));
        EXPECT_EQ(testenv::ReadFile(file + ".bak"), damaged);

        // The next save writes a new history and leaves the kept file alone.
        SaveDBInfoList(list, file);
        // The save writes a new path.dat and does not touch the kept bytes.
        EXPECT_EQ(testenv::ReadFile(file + ".bak"), damaged);
        TDBInfoList back;
        LoadDBInfoList(back, file);
        EXPECT_EQ(Descriptions(back), QStringList({"in memory"}));
    }
}

TEST(PathHistoryFile, ASecondDamagedFileDoesNotReplaceTheFirstKeptOne)
{
    QTemporaryDir dir;
    QString file = dir.filePath("path.dat");
    testenv::WriteFile(file, "TPF0 first damage");
    TDBInfoList list;
    // The first damaged file goes to .bak.
    EXPECT_THROW(LoadDBInfoList(list, file), EPathHistoryError);
    testenv::WriteFile(file, "TPF0 second damage");
    try {
        LoadDBInfoList(list, file);
        FAIL();
    } catch (const EPathHistoryError& e) {
        // Since .bak already exists, the second damaged file goes to .bak2.
        EXPECT_TRUE(e.Message().contains("kept as \"" + file + ".bak2\"")) << e.Message().toStdString();
    }
    EXPECT_EQ(testenv::ReadFile(file + ".bak"), QByteArray("TPF0 first damage"));
    EXPECT_EQ(testenv::ReadFile(file + ".bak2"), QByteArray("TPF0 second damage"));
}

TEST(PathHistoryFile, MissingFileIsReportedAndNothingIsMoved)
{
    QTemporaryDir dir;
    QString file = dir.filePath("path.dat");
    TDBInfoList list;
    try {
        LoadDBInfoList(list, file);
        FAIL();
    } catch (const EPathHistoryError& e) {
        // A missing file gives this exact message, not the damaged-file one.
        EXPECT_EQ(e.Message(), "Cannot open file \"" + file + "\". The file does not exist.");
    }
    // Nothing is created or moved: the folder is still empty.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}
