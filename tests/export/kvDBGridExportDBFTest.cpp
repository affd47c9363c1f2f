// The dBase table writer: field definitions by version, header and record
// bytes, memo files of the three styles, language drivers and code pages,
// mappings, the record count after failures, golden tables, and tables read
// back by Python's dbfread and by the program's own desktop-table engine.
#include "ExportTestData.h"

#include "ADODB.h"
#include "CodePage.h"
#include "DeskTable.h"
#include "SarnError.h"
#include "TestEnv.h"
#include "kvDBGridExportDBF.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sqlite3.h>

using namespace exporttest;

namespace {

const QDate kDay(2024, 3, 9);

// Reads a little-endian 32-bit value at byte `at`. Each byte goes through uint8_t first, so a char
// above 0x7F is not sign-extended into the upper bits. There is no bounds check: the caller must
// know that four bytes exist there.
uint32_t Le32At(const QByteArray& b, int at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

// Same for 16 bits, returned as an int. The tests use it for the header length at byte 8, the
// record length at byte 10 and the memo block size at byte 20.
int Le16At(const QByteArray& b, int at) { return uint8_t(b[at]) | uint8_t(b[at + 1]) << 8; }

// Writes the data set as a table file with the writer; gives the table bytes.
QByteArray ExportFile(TKVExport2DBF& e, TDataSet* ds, const QString& file)
{
    TDataSetExportGrid grid(ds);
    e.SetGrid(&grid);
    // Mappings are built from the grid's columns, so this must follow SetGrid. A writer that
    // already has mappings keeps them (checked in MappingsCleanNamesAndDropColumns), so a reused
    // writer keeps its first mappings.
    e.BuildDefaultMappings();
    e.SaveToFile(file);
    e.SetGrid(nullptr);
    return testenv::ReadFile(file);
}

// The bytes of record i (0-based) of a table.
QByteArray Record(const QByteArray& table, int i)
{
    // Records start right after the header and all have the same length. In TwoFieldTableBytes the
    // header is 97 bytes and each record 32, so record 1 starts at byte 129. The first byte of
    // each record is the deletion flag, which is why every expected record here begins with a
    // blank.
    const int hl = Le16At(table, 8), rl = Le16At(table, 10);
    return table.mid(hl + i * rl, rl);
}

QByteArray Golden(const QString& name)
{
    // Golden tables are kept under the source tree, not the build tree, so SARN_WRITE_GOLDEN in
    // GoldenTables can rewrite them in place.
    return testenv::ReadFile(testenv::SourceDir() + "/fixtures/export/dbf/" + name);
}

// Reads a table with Python's dbfread; every record as a JSON object (dates
// in ISO form, binary values as hex, decimals as text).
QJsonArray DbfRead(const QString& file, const QString& encoding = QString())
{
    // char_decode_errors='strict' makes any byte that the chosen code page cannot decode fail the
    // run, instead of slipping in a replacement character. Without an encoding argument, dbfread
    // takes the code page from the table's language byte. That is why dBASE III tables, whose
    // language byte is 0, are read with "cp437" passed in.
    const QString script = QStringLiteral(
        "import sys, json, datetime, decimal\n"
        "from dbfread import DBF\n"
        "enc = sys.argv[2] if len(sys.argv) > 2 else None\n"
        "t = DBF(sys.argv[1], encoding=enc, char_decode_errors='strict')\n"
        "def conv(v):\n"
        "    if isinstance(v, (datetime.date, datetime.datetime)): return v.isoformat()\n"
        "    if isinstance(v, bytes): return 'hex:' + v.hex()\n"
        "    if isinstance(v, decimal.Decimal): return 'dec:' + str(v)\n"
        "    return v\n"
        "print(json.dumps({'fields': [[f.name, f.type, f.length, f.decimal_count] for f in t.fields],\n"
        "                  'records': [{k: conv(v) for k, v in r.items()} for r in t]}))\n");
    // The script is written next to the table, so it lives and goes with the test's temporary
    // folder.
    const QString scriptFile = file + ".py";
    testenv::WriteFile(scriptFile, script.toUtf8());
    QString out;
    // Standard error is merged into `out`, so a Python traceback shows up in the EXPECT message
    // below when the exit code is not zero.
    const int rc = testenv::RunCommand("/usr/bin/python3 '" + scriptFile + "' '" + file + "'" +
                                       (encoding.isEmpty() ? QString() : " " + encoding) + " 2>&1",
                                       &out);
    EXPECT_EQ(rc, 0) << out.toStdString();
    // Output that is not JSON gives a null document and so an empty array, which the callers' size
    // assertions then catch. The "fields" part of the output is printed but not used here.
    const QJsonObject o = QJsonDocument::fromJson(out.toUtf8()).object();
    return o.value("records").toArray();
}

// Rows of a query on the folder through the desktop-table engine, each row's
// values joined by "|" (NULL as "<null>", blobs as hex).
QStringList DeskRows(const QString& folder, const QString& sql)
{
    // The engine is opened over the whole folder, and the queries name a table by its file name
    // without ".dbf" ("all", "res").
    sqlite3* db = desktable::OpenFolder(folder, "dBase IV");
    QStringList rows;
    sqlite3_stmt* st = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr);
    EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db);
    // When the prepare fails, `st` stays null. The loop is then skipped and an empty list is
    // returned, after the EXPECT above has reported the engine's message.
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        QStringList cells;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            // Cells are rendered by SQLite storage class: NULL as "<null>", blobs as hex, and
            // everything else through the text form. So numbers come back as SQLite prints them,
            // for example "3.25", and a true flag comes back as "1".
            switch (sqlite3_column_type(st, i)) {
            case SQLITE_NULL: cells << "<null>"; break;
            case SQLITE_BLOB:
                cells << "hex:" + QByteArray(static_cast<const char*>(sqlite3_column_blob(st, i)), sqlite3_column_bytes(st, i)).toHex();
                break;
            default: cells << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
            }
        }
        rows << cells.join('|');
    }
    // sqlite3_finalize accepts a null statement, so this is fine after a failed prepare.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// One column of the given type holding the given values.
std::unique_ptr<TMemDataSet> OneColumn(TFieldType type, int size, const QVariantList& values)
{
    // Each value becomes a one-cell row of the single column "Val". An empty list gives a data set
    // with no rows, which the definition tests use because only the field type matters there.
    QList<QVariantList> rows;
    for (const QVariant& v : values) rows.append({v});
    return std::make_unique<TMemDataSet>(QList<TColDef>{{"Val", type, size}}, rows);
}

// An in-memory grid column over the first field of a data set.
TExportColumn FirstColumn(TDataSet* ds)
{
    // The column is taken from a grid that exists only inside this helper. Callers pass it
    // straight to GetFieldDef and keep nothing else.
    TDataSetExportGrid grid(ds);
    return grid.Column(0);
}

}  // namespace

TEST(DbfExport, VersionAndLanguageSetters)
{
    TKVExport2DBF e;
    // A new writer is dBASE III with 512-byte memo blocks and language byte 0.
    EXPECT_EQ(e.Version(), dBaseIII);
    EXPECT_EQ(e.MemoBlockSize(), 512);
    EXPECT_EQ(e.LanguageID(), 0);
    // Switching to dBASE V brings that version's own defaults: 1024-byte blocks and driver 0x1B.
    e.SetVersion(dBaseV);
    EXPECT_EQ(e.MemoBlockSize(), 1024);
    EXPECT_EQ(e.LanguageID(), 0x1B);
    e.SetLanguageID(0x26);
    EXPECT_EQ(e.LanguageID(), 0x26);
    e.SetVersion(dBaseV);  // no change: the language driver stays
    EXPECT_EQ(e.LanguageID(), 0x26);
    // Going back to dBASE III resets both the block size and the driver, whatever had been chosen.
    e.SetVersion(dBaseIII);
    EXPECT_EQ(e.LanguageID(), 0);
    EXPECT_EQ(e.MemoBlockSize(), 512);
    // On dBASE III a language driver is refused and the ID stays 0, since that version writes no
    // language byte (see TextInTheLanguageDriversCodePage).
    e.SetLanguageID(0x57);
    EXPECT_EQ(e.LanguageID(), 0);
}

TEST(DbfExport, LanguageDriverTable)
{
    struct Case {
        const char* name;
        uint8_t id;
        const char* codePage;
    };
    // The lookup ignores letter case, as the lower-case first entry shows. An unknown name and an
    // empty name both fall back to 0x1B, code page 437.
    const Case cases[] = {
        {"dbase deu cp850", 0x10, "850"},   {"DBASE DAN CP865", 0x08, "865"}, {"DBASE RUS CP866", 0x26, "866"},
        {"DBASE CSY CP867", 0x20, "kamenicky"}, {"DBASE BUL 868", 0x8E, "mik"}, {"'WEUROPE' ANSI", 0x58, "1252"},
        {"dBASE JPN CP932", 0x13, "932"},   {"HEBREW DBASE", 0x85, "862"},    {"DBASE TRK CP857", 0x88, "857"},
        {"DBASE THA CP874", 0x50, "874"},   {"no such driver", 0x1B, "437"},  {"", 0x1B, "437"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LanguageDriverToLDID(c.name), c.id) << c.name;
        EXPECT_EQ(LanguageIDCodePage(LanguageDriverToLDID(c.name)), QString(c.codePage)) << c.name;
    }
    // Every one of the 40 driver names must lead to a code page that the codepage module knows, so
    // no driver can produce text that the writer cannot encode.
    EXPECT_EQ(LanguageDriverNames().size(), 40);
    for (const QString& n : LanguageDriverNames()) {
        const QString cp = LanguageIDCodePage(LanguageDriverToLDID(n));
        EXPECT_TRUE(codepage::IsKnown(cp)) << n.toStdString() << " " << cp.toStdString();
    }
    EXPECT_EQ(LanguageIDCodePage(0), "437");  // dBASE III: the OEM code page
}

// The single-byte tables the drivers need agree with the C library's
// converters wherever it has them; the two it lacks hold known letters.
TEST(DbfExport, RegisteredCodePagesMatchIconv)
{
    RegisterDBaseCodePages();
    // Only bytes 0x80 to 0xFF are compared, since the ASCII half is the same in all of these
    // pages.
    for (const char* cp : {"852", "857", "860", "862", "863", "865", "866", "874", "mik"}) {
        const char16_t* table = codepage::Table(cp);
        ASSERT_NE(table, nullptr) << cp;
        // iconv knows these pages as "CP" plus the number, except "mik", which it calls "MIK".
        const QByteArray iconvName = QByteArray(cp) == "mik" ? QByteArray("MIK") : "CP" + QByteArray(cp);
        iconv_t cd = iconv_open("UTF-32LE", iconvName.constData());
        // A page this C library cannot open is skipped rather than failed. The spot checks below
        // cover "mik" and "kamenicky" on their own.
        if (cd == iconv_t(-1)) continue;
        for (int b = 0x80; b < 0x100; ++b) {
            // The converter's state is reset before each byte, so one byte's result cannot depend
            // on the one before it.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            char in = char(b);
            char32_t out = 0;
            char* ip = &in;
            char* op = reinterpret_cast<char*>(&out);
            size_t il = 1, ol = 4;
            // A byte counts as converted only when iconv succeeds and fills all four output bytes
            // with one code point. A byte iconv rejects must be U+FFFD in the registered table.
            const bool ok = iconv(cd, &ip, &il, &op, &ol) != size_t(-1) && ol == 0;
            EXPECT_EQ(uint32_t(table[b]), ok ? uint32_t(out) : 0xFFFDu) << cp << " byte " << b;
        }
        iconv_close(cd);
    }
    // "kamenicky" is not in the iconv loop at all, so these known words stand in for the
    // comparison.
    EXPECT_EQ(codepage::Encode(QStringLiteral("Čeština"), "kamenicky"), QByteArray("\x80" "e\xa8tina"));
    EXPECT_EQ(codepage::Encode(QStringLiteral("Žluťoučký kůň"), "kamenicky"),
              QByteArray("\x92lu\x9fou\x87k\x98 k\x96\xa4"));
    EXPECT_EQ(codepage::Encode(QStringLiteral("Привет"), "mik"), QByteArray("\x8f\xb0\xa8\xa2\xa5\xb2"));
}

TEST(DbfExport, FieldDefinitionsByVersion)
{
    QLocale::setDefault(QLocale::c());
    struct Case {
        TFieldType type;
        int size;
        TdBaseVersion version;
        TDBFFieldDef def;
    };
    // The width of a text time field is the long time format, with its time-zone letter 't'
    // removed and trimmed, plus one. In the C locale this comes to 9, matching "07:08:09 " in
    // FieldValueBytes.
    const int timeLen = int(QLocale().timeFormat(QLocale::LongFormat).remove('t').trimmed().size()) + 1;
    // The character field stops at 254: a string of 255, of 70000 or with no size (0) becomes a
    // memo. A date-time is text of 30 on dBASE III, a date that loses its time on IV and V, and a
    // binary timestamp on VII and FoxPro. Binary and OLE types are a one-character placeholder
    // where the version has no binary memo.
    const Case cases[] = {
        {ftString, 20, dBaseIII, {'C', 20, 0}},   {ftString, 254, dBaseV, {'C', 254, 0}},
        {ftString, 255, dBaseV, {'M', 10, 0}},    {ftString, 70000, dBaseIII, {'M', 10, 0}},
        {ftString, 0, dBaseIV, {'M', 10, 0}},     {ftSmallint, 0, dBaseV, {'N', 6, 0}},
        {ftWord, 0, dBaseIII, {'N', 5, 0}},       {ftInteger, 0, dBaseV, {'N', 11, 0}},
        {ftInteger, 0, dBaseVII, {'I', 4, 0}},    {ftAutoInc, 0, dBaseVII, {'+', 4, 0}},
        {ftAutoInc, 0, dFoxPro, {'N', 11, 0}},     {ftLargeint, 0, dBaseV, {'N', 20, 0}},
        {ftLargeint, 0, dBaseVII, {'N', 20, 0}},  {ftGuid, 38, dBaseVII, {'C', 38, 0}},
        {ftFloat, 0, dBaseV, {'N', 24, 15}},      {ftCurrency, 0, dBaseIII, {'N', 18, 4}},
        {ftCurrency, 0, dBaseV, {'N', 20, 4}},    {ftCurrency, 0, dFoxPro, {'Y', 8, 4}},
        {ftBCD, 2, dBaseV, {'N', 20, 2}},         {ftBCD, 2, dFoxPro, {'Y', 8, 4}},
        {ftBoolean, 0, dBaseIII, {'L', 1, 0}},    {ftDate, 0, dBaseIII, {'D', 8, 0}},
        {ftTime, 0, dBaseV, {'C', timeLen, 0}},   {ftTime, 0, dBaseVII, {'@', 8, 0}},
        {ftTime, 0, dFoxPro, {'T', 8, 0}},        {ftDateTime, 0, dBaseIII, {'C', 30, 0}},
        {ftDateTime, 0, dBaseIV, {'D', 8, 0}},    {ftDateTime, 0, dBaseV, {'D', 8, 0}},
        {ftDateTime, 0, dBaseVII, {'@', 8, 0}},   {ftDateTime, 0, dFoxPro, {'T', 8, 0}},
        {ftBlob, 0, dBaseIV, {'C', 1, 0}},        {ftBlob, 0, dBaseV, {'B', 10, 0}},
        {ftGraphic, 0, dFoxPro, {'B', 10, 0}},    {ftDBaseOle, 0, dBaseV, {'G', 10, 0}},
        {ftDBaseOle, 0, dBaseIII, {'C', 1, 0}},   {ftMemo, 0, dBaseIII, {'M', 10, 0}},
        {ftFmtMemo, 0, dBaseVII, {'M', 10, 0}},   {ftWideString, 12, dClipper, {'C', 12, 0}},
        // Bytes go to the memo file whole, never as text of the code page.
        {ftVarBytes, 300, dBaseV, {'B', 10, 0}},  {ftBytes, 16, dBaseV, {'B', 10, 0}},
    };
    // Each case gets a fresh writer, so version defaults such as the language driver cannot leak
    // from one case into the next.
    for (const Case& c : cases) {
        auto ds = OneColumn(c.type, c.size, {});
        TKVExport2DBF e;
        e.SetVersion(c.version);
        const TDBFFieldDef d = e.GetFieldDef(FirstColumn(ds.get()));
        EXPECT_EQ(d, c.def) << "type " << int(c.type) << " size " << c.size << " version " << int(c.version) << ": got "
                            << d.Type << " " << d.Length << "," << d.Decimals;
    }
    QLocale::setDefault(QLocale::system());
}

TEST(DbfExport, TwoFieldTableBytes)
{
    QTemporaryDir dir;
    // Name is declared 20 wide; Qty is an integer, whose field width (11) comes from the type.
    auto ds = std::make_unique<TMemDataSet>(QList<TColDef>{{"Name", ftString, 20}, {"Qty", ftInteger}},
                                            QList<QVariantList>{{"Ann", 3}, {"Bob", -12345}});
    TKVExport2DBF e;
    // A fixed header date makes bytes 1 to 3 predictable.
    e.SetHeaderDate(kDay);
    const QByteArray t = ExportFile(e, ds.get(), dir.filePath("two.dbf"));
    // 97 header bytes are 32 for the table header, 32 for each of the two field descriptors, and 1
    // for the terminator at byte 96. Each record is 32 bytes (1 deletion flag + 20 + 11), and one
    // end-of-file byte follows the records.
    ASSERT_EQ(t.size(), 97 + 2 * 32 + 1);
    // The version byte of a table without memo fields; memo tables get another value (see
    // MemoBlocksOfDBaseV and MemoFileOfDBaseIIIAndFoxPro).
    EXPECT_EQ(uint8_t(t[0]), 0x03);
    // 0x7C is 124, that is 2024 less 1900, followed by month 3 and day 9 from kDay.
    EXPECT_EQ(t.mid(1, 3), QByteArray("\x7C\x03\x09"));
    EXPECT_EQ(Le32At(t, 4), 2u);
    EXPECT_EQ(Le16At(t, 8), 97);
    EXPECT_EQ(Le16At(t, 10), 32);
    // Byte 29 is the language byte, which dBASE III leaves at 0.
    EXPECT_EQ(uint8_t(t[29]), 0);
    // The field name is upper-cased and padded with zero bytes to 11.
    EXPECT_EQ(t.mid(32, 11), QByteArray("NAME\0\0\0\0\0\0\0", 11));
    EXPECT_EQ(t[43], 'C');
    // Bytes 12 to 15 of a descriptor hold the field's offset within the record: 1 for NAME, right
    // after the deletion flag, and 21 (1 + 20) for QTY.
    EXPECT_EQ(Le32At(t, 44), 1u);
    EXPECT_EQ(uint8_t(t[48]), 20);
    EXPECT_EQ(t.mid(64, 4), QByteArray("QTY\0", 4));
    EXPECT_EQ(t[75], 'N');
    EXPECT_EQ(Le32At(t, 76), 21u);
    EXPECT_EQ(uint8_t(t[80]), 11);  // every integer fits, sign included
    EXPECT_EQ(uint8_t(t[96]), 0x0D);
    // Text is left-aligned and padded with blanks; numbers are right-aligned in their 11
    // characters.
    EXPECT_EQ(Record(t, 0), QByteArray(" Ann") + QByteArray(17, ' ') + "          3");
    EXPECT_EQ(Record(t, 1), QByteArray(" Bob") + QByteArray(17, ' ') + "     -12345");
    EXPECT_EQ(t.right(1), QByteArray("\x1A"));
    // Without memo fields, no memo file is created beside the table.
    EXPECT_FALSE(QFile::exists(dir.filePath("two.dbt")));
}

TEST(DbfExport, FieldValueBytes)
{
    QLocale::setDefault(QLocale::c());
    struct Case {
        const char* name;
        TFieldType type;
        int size;
        TdBaseVersion version;
        QVariant value;
        QByteArray bytes;
        int overflows;
    };
    // Each case is one cell in a one-row table, with the expected record bytes after the deletion
    // flag. For ftBCD the size is the number of decimals, so a size of 2 gives N(20,2). Only the
    // 33-digit decimal overflows the widest numeric field: it is written as 20 asterisks and
    // counted once, both as a numeric overflow and as elNumberTooWide.
    const Case cases[] = {
        // Doubles: the shortest text that reads back as the same double, in
        // N(24,15), with the field's decimals where they fit.
        {"float in N(24,15)", ftFloat, 0, dBaseV, 3.5, "       3.500000000000000", 0},
        {"negative float", ftFloat, 0, dBaseV, -0.25, "      -0.250000000000000", 0},
        {"all 17 digits of a double", ftFloat, 0, dBaseV, 0.30000000000000004, "     0.30000000000000004", 0},
        {"sixteen digits", ftFloat, 0, dBaseV, 3.141592653589793, "       3.141592653589793", 0},
        {"a big double keeps its digits", ftFloat, 0, dBaseV, 1234567890.123456789, "1234567890.1234567000000", 0},
        {"beyond fixed notation: an exponent", ftFloat, 0, dBaseV, 1e25, "                   1e+25", 0},
        {"the smallest normal double", ftFloat, 0, dBaseV, -2.2250738585072014e-308, "-2.2250738585072014e-308", 0},
        {"negative zero keeps its sign", ftFloat, 0, dBaseV, -0.0, "      -0.000000000000000", 0},
        {"a small double", ftFloat, 0, dBaseV, 1e-7, "       0.000000100000000", 0},
        {"beyond 2^53: the shortest digits, then zeros", ftFloat, 0, dBaseV, 123456789012345678.0,
         "123456789012345680.00000", 0},
        {"no room for a decimal", ftFloat, 0, dBaseV, -1234567890123456789012.0, " -1234567890123456800000", 0},
        {"all the field's room", ftFloat, 0, dBaseV, 1.5e23, "150000000000000000000000", 0},
        // Decimals: their own digits, never through a double.
        {"decimal digit for digit", ftBCD, 10, dBaseV, QStringLiteral("1234567.0123456789"), "  1234567.0123456789", 0},
        {"decimal of 20 digits", ftBCD, 0, dBaseV, QStringLiteral("18446744073709551615"), "18446744073709551615", 0},
        {"decimal with a plus sign and leading zeros", ftBCD, 4, dBaseV, QStringLiteral("+007.50"), "              7.5000", 0},
        {"negative decimal zero", ftBCD, 4, dBaseV, QStringLiteral("-0.000"), "              0.0000", 0},
        // A decimal with more digits than its field was described with
        // widens the field to them (the file is read back and rewritten).
        {"decimal of more decimals than its field", ftBCD, 2, dBaseV, QStringLiteral("1.125"), "               1.125", 0},
        {"decimal too wide for its field", ftBCD, 10, dBaseV, QStringLiteral("123456789012.0123456789"), "123456789012.0123456789", 0},
        {"decimal past the widest numeric field", ftBCD, 10, dBaseV, QStringLiteral("123456789012345678901234567890123"),
         QByteArray(20, '*'), 1},
        {"the widest integers fit", ftInteger, 0, dBaseV, -2147483647 - 1, "-2147483648", 0},
        {"ten-digit integer", ftInteger, 0, dBaseV, 1234567890, " 1234567890", 0},
        {"largest smallint", ftSmallint, 0, dBaseV, 32767, " 32767", 0},
        {"smallest smallint", ftSmallint, 0, dBaseV, -32768, "-32768", 0},
        {"largest word", ftWord, 0, dBaseV, 65535, "65535", 0},
        {"largeint", ftLargeint, 0, dBaseV, QVariant(qint64(-9223372036854775807LL)), "-9223372036854775807", 0},
        {"currency", ftCurrency, 0, dBaseV, 12.5, "             12.5000", 0},
        {"tiny negative rounds to zero", ftCurrency, 0, dBaseV, -0.00001, "              0.0000", 0},
        {"date", ftDate, 0, dBaseIII, QDate(2024, 1, 31), "20240131", 0},
        {"early year keeps four digits", ftDate, 0, dBaseIII, QDate(987, 6, 5), "09870605", 0},
        {"datetime as date", ftDateTime, 0, dBaseV, QDateTime(QDate(2023, 12, 1), QTime(13, 5)), "20231201", 0},
        {"first day of year 1", ftDate, 0, dBaseIII, QDate(1, 1, 1), "00010101", 0},
        {"last day of year 9999", ftDate, 0, dBaseIII, QDate(9999, 12, 31), "99991231", 0},
        {"a year the field cannot hold is blank", ftDate, 0, dBaseIII, QDate(10000, 1, 1), "        ", 0},
        {"true", ftBoolean, 0, dBaseIII, true, "T", 0},
        {"false", ftBoolean, 0, dBaseIII, false, "F", 0},
        {"text longer than its declared size widens the field", ftString, 3, dBaseIII, "abcdef", "abcdef", 0},
        {"text padded with blanks", ftString, 5, dBaseIII, "ab", "ab   ", 0},
        {"time as text", ftTime, 0, dBaseV, QTime(7, 8, 9), "07:08:09 ", 0},
        {"null text", ftString, 4, dBaseIII, QVariant(), "    ", 0},
        {"null number", ftInteger, 0, dBaseIII, QVariant(), "           ", 0},
        {"null date", ftDate, 0, dBaseIII, QVariant(), "        ", 0},
        {"null memo", ftMemo, 0, dBaseIII, QVariant(), "          ", 0},
        {"level 7 integer", ftInteger, 0, dBaseVII, 1, QByteArray("\x80\x00\x00\x01", 4), 0},
        {"level 7 negative", ftInteger, 0, dBaseVII, -2, QByteArray("\x7F\xFF\xFF\xFE", 4), 0},
        {"level 7 null integer", ftInteger, 0, dBaseVII, QVariant(), QByteArray(4, '\0'), 0},
        {"FoxPro currency", ftCurrency, 0, dFoxPro, 1.5, QByteArray("\x98\x3A\0\0\0\0\0\0", 8), 0},
        {"FoxPro date-time", ftDateTime, 0, dFoxPro, QDateTime(QDate(2000, 1, 1), QTime(0, 0, 1)),
         QByteArray("\x59\x68\x25\x00\xE8\x03\x00\x00", 8), 0},
    };
    // Every case gets its own folder and writer, so the loss counters checked below belong to that
    // single value.
    for (const Case& c : cases) {
        QTemporaryDir dir;
        auto ds = OneColumn(c.type, c.size, {c.value});
        TKVExport2DBF e;
        e.SetVersion(c.version);
        // Memo output is switched on so that the "null memo" case gets an M field and not a
        // dropped column.
        e.SetIncludeMemo(true);
        const QByteArray t = ExportFile(e, ds.get(), dir.filePath("v.dbf"));
        // The leading blank is the record's deletion flag.
        EXPECT_EQ(Record(t, 0), QByteArray(" ") + c.bytes) << c.name;
        EXPECT_EQ(e.NumericOverflows(), c.overflows) << c.name;
        // Every change the format forced is counted for the run's summary.
        EXPECT_EQ(e.Losses(elNumberTooWide), c.overflows) << c.name;
        EXPECT_EQ(e.Losses(elTextCut), 0) << c.name;
    }
    QLocale::setDefault(QLocale::system());
}

TEST(DbfExport, TextInTheLanguageDriversCodePage)
{
    struct Case {
        TdBaseVersion version;
        uint8_t ldid;
        QString text;
        QByteArray bytes;
        int unmappable;
    };
    // With dBASE III the driver passed in is ignored and text is written in code page 437, the
    // same bytes as driver 0x1B. A character that the page lacks becomes '?' and is counted once,
    // even when it takes two UTF-16 units: the emoji counts as 1. A zero-width space also counts.
    const Case cases[] = {
        {dBaseV, 0x26, QStringLiteral("Жёлтый"), "\x86\xF1\xAB\xE2\xEB\xA9", 0},
        {dBaseV, 0x57, QStringLiteral("Müller"), "M\xFCller", 0},
        {dBaseV, 0x1B, QStringLiteral("Müller"), "M\x81ller", 0},
        {dBaseIII, 0, QStringLiteral("Müller"), "M\x81ller", 0},
        {dBaseV, 0x10, QStringLiteral("Ø€"), "\x9D?", 1},
        {dBaseV, 0x26, QStringLiteral("日本"), "??", 2},
        {dBaseV, 0x20, QStringLiteral("Řeka"), "\x9E" "eka", 0},
        {dBaseV, 0x1B, QStringLiteral("a😀é"), "a?\x82", 1},
        {dBaseV, 0x57, QStringLiteral("\u00A0½\u200B"), "\xA0\xBD?", 1},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        auto ds = OneColumn(ftString, 8, {c.text});
        TKVExport2DBF e;
        e.SetVersion(c.version);
        e.SetLanguageID(c.ldid);
        const QByteArray t = ExportFile(e, ds.get(), dir.filePath("t.dbf"));
        // The language byte holds the chosen driver, except on dBASE III, which writes 0 whatever
        // was set.
        EXPECT_EQ(uint8_t(t[29]), c.version == dBaseIII ? 0 : c.ldid);
        // Only as many bytes as the expected encoding are compared, since the rest of the 8-wide
        // field is blank padding.
        EXPECT_EQ(Record(t, 0).mid(1, c.bytes.size()), c.bytes) << c.text.toStdString();
        EXPECT_EQ(e.UnmappableCharacters(), c.unmappable) << c.text.toStdString();
    }
}

TEST(DbfExport, DoubleByteTextIsCutBetweenCharacters)
{
    QTemporaryDir dir;
    // The field is declared 5 wide, but the three characters take 6 bytes in code page 932.
    auto ds = OneColumn(ftString, 5, {QStringLiteral("日本語")});
    TKVExport2DBF e;
    e.SetVersion(dBaseV);
    e.SetLanguageID(LanguageDriverToLDID("DBASE JPN CP932"));
    // A file widens the field to the value (6 bytes).
    const QByteArray t = ExportFile(e, ds.get(), dir.filePath("j.dbf"));
    // The rest of the record is exactly the 6 encoded bytes, so the field was widened to the value
    // and not padded past it.
    EXPECT_EQ(Record(t, 0).mid(1), codepage::Encode(QStringLiteral("日本語"), "932"));
    EXPECT_FALSE(e.HasLosses());
    // A stream that cannot be read back keeps the field's 5 bytes: two
    // characters of two bytes fit; half of the third is never written.
    TDataSetExportGrid grid(ds.get());
    TKVExport2DBF w;
    w.SetVersion(dBaseV);
    w.SetLanguageID(LanguageDriverToLDID("DBASE JPN CP932"));
    w.SetGrid(&grid);
    w.BuildDefaultMappings();
    // A write-only buffer cannot be read back and rewritten, so here the field keeps its declared
    // width.
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    w.SaveToStream(&sink);
    // 5 bytes hold two 2-byte characters plus one blank. The third character's lead byte is not
    // written alone, since that would leave a broken character.
    EXPECT_EQ(Record(sink.data(), 0).mid(1), codepage::Encode(QStringLiteral("日本"), "932") + QByteArray(1, ' '));
    EXPECT_EQ(w.Losses(elTextCut), 1);
}

TEST(DbfExport, MemoBlocksOfDBaseV)
{
    QTemporaryDir dir;
    // Three values: one that fits a block, one that spans two blocks, and a null.
    auto ds = std::make_unique<TMemDataSet>(QList<TColDef>{{"Note", ftMemo}},
                                            QList<QVariantList>{{QString(10, 'a')}, {QString(2000, 'b')}, {QVariant()}});
    TKVExport2DBF e;
    e.SetVersion(dBaseV);
    e.SetIncludeMemo(true);
    const QByteArray t = ExportFile(e, ds.get(), dir.filePath("memo.dbf"));
    // A table with memo fields gets a version byte different from that of the memo-less tables.
    EXPECT_EQ(uint8_t(t[0]), 0x8B);
    EXPECT_EQ(Record(t, 0), QByteArray("          1"));
    EXPECT_EQ(Record(t, 1), QByteArray("          2"));
    EXPECT_EQ(Record(t, 2), QByteArray("           "));
    EXPECT_EQ(e.MemoFileName(), dir.filePath("memo.dbt"));
    const QByteArray m = testenv::ReadFile(dir.filePath("memo.dbt"));
    // Four 1024-byte blocks: block 0 is the memo header, 'a' takes block 1, and the 2000 b's, with
    // their 8-byte head and terminator (2009 bytes), take blocks 2 and 3.
    ASSERT_EQ(m.size(), 4 * 1024);
    // The header's first word is the next free block, which is 4 by the count above.
    EXPECT_EQ(Le32At(m, 0), 4u);
    // Bytes 8 to 15 hold the table's name, upper-cased and padded with zero bytes.
    EXPECT_EQ(m.mid(8, 8), QByteArray("MEMO\0\0\0\0", 8));
    EXPECT_EQ(Le16At(m, 20), 1024);
    // 0x12 is 18, that is the 10 characters plus the 8-byte head.
    EXPECT_EQ(m.mid(1024, 8), QByteArray("\xFF\xFF\x08\x00\x12\x00\x00\x00", 8));
    EXPECT_EQ(m.mid(1032, 11), QByteArray(10, 'a') + '\0');
    // After 8 head bytes, 10 characters and one terminator (19 bytes in all), blanks fill the rest
    // of the block.
    EXPECT_EQ(m.mid(1043, 1024 - 19), QByteArray(1024 - 19, ' '));
    // 0x07D8 is 2008, that is 2000 + 8.
    EXPECT_EQ(m.mid(2048, 8), QByteArray("\xFF\xFF\x08\x00\xD8\x07\x00\x00", 8));
    EXPECT_EQ(m.mid(2056, 2001), QByteArray(2000, 'b') + '\0');
    EXPECT_FALSE(e.HasLosses());
}

// Hundreds of memo values (more than the writer gathers before it writes,
// one larger than that on its own, text of one byte and of two bytes a
// character) in every memo style: each record points at its own value, the
// header at the next free block, and dbfread gives every value back.
TEST(DbfExport, ManyMemoValuesReadBackWhole)
{
    QList<QVariantList> rows;
    QStringList values;
    // Lengths run from 1 to 1500 (i * 37 % 1500, plus one). Every 50th value from the 7th gets
    // non-ASCII text, which takes one byte per character in code page 850.
    for (int i = 0; i < 500; ++i) {
        QString v = QString(1 + i * 37 % 1500, QChar(u'a' + i % 26));
        if (i % 50 == 7) v += QStringLiteral(" Grüße");
        // One value of 300003 characters, far larger than any other.
        if (i == 250) v = QString(300000, QChar(u'L')) + QStringLiteral("end");
        values << v;
        rows.append({v});
    }
    struct Case {
        TdBaseVersion version;
        int blockSize;
        const char* memoFile;
    };
    // The three memo styles: dBASE III ends a value with two 0x1A bytes, FoxPro uses big-endian
    // heads, and dBASE V uses little-endian heads.
    for (const Case& c : {Case{dBaseIII, 512, "t.dbt"}, Case{dFoxPro, 64, "t.fpt"}, Case{dBaseV, 512, "t.dbt"}}) {
        QTemporaryDir dir;
        auto ds = std::make_unique<TMemDataSet>(QList<TColDef>{{"Note", ftMemo}}, rows);
        TKVExport2DBF e;
        e.SetVersion(c.version);
        // 512 is set for dBASE V instead of its default 1024, so dbfread, which reads dBASE IV
        // style memos in 512-byte blocks only, can read them.
        e.SetMemoBlockSize(uint16_t(c.blockSize));
        e.SetLanguageID(LanguageDriverToLDID("DBASE DEU CP850"));
        e.SetIncludeMemo(true);
        const QByteArray t = ExportFile(e, ds.get(), dir.filePath("t.dbf"));
        const QByteArray m = testenv::ReadFile(dir.filePath(c.memoFile));
        // The memo file is whole blocks, and the header's next free block points right at its end.
        ASSERT_EQ(m.size() % c.blockSize, 0) << c.memoFile;
        // FoxPro stores the next free block big-endian; the other two styles store it
        // little-endian.
        const uint32_t next = c.version == dFoxPro ? qFromBigEndian<uint32_t>(m.constData()) : Le32At(m, 0);
        EXPECT_EQ(qint64(next) * c.blockSize, m.size()) << c.version;
        // dBASE III ignores the driver set above, so its values are encoded in code page 437 (ID
        // 0).
        const QString codePage = LanguageIDCodePage(c.version == dBaseIII ? 0 : e.LanguageID());
        for (int i = 0; i < values.size(); ++i) {
            // The record's memo field gives the block number; multiplied by the block size, that
            // is the byte offset of the value.
            const qint64 at = Record(t, i).trimmed().toLongLong() * c.blockSize;
            const QByteArray bytes = codepage::Encode(values[i], codePage);
            if (c.version == dBaseIII) {
                ASSERT_EQ(m.mid(at, bytes.size() + 2), bytes + "\x1A\x1A") << i;
            } else if (c.version == dFoxPro) {
                QByteArray head(8, '\0');
                // A FoxPro head is a big-endian type word, 1 for text, followed by the value's
                // big-endian byte length, which here does not count the head.
                qToBigEndian<uint32_t>(1, head.data());  // text
                qToBigEndian<uint32_t>(uint32_t(bytes.size()), head.data() + 4);
                ASSERT_EQ(m.mid(at, 8), head) << i;
                ASSERT_EQ(m.mid(at + 8, bytes.size()), bytes) << i;
            } else {
                ASSERT_EQ(m.mid(at, 4), QByteArray("\xFF\xFF\x08\x00", 4)) << i;
                // dBASE V's stored length counts the 8-byte head, as in MemoBlocksOfDBaseV.
                ASSERT_EQ(Le32At(m, int(at) + 4), uint32_t(bytes.size() + 8)) << i;
                ASSERT_EQ(m.mid(at + 8, bytes.size()), bytes) << i;
            }
        }
        // Only dBASE III needs the code page passed in, since the other two tables carry a
        // language byte.
        const QJsonArray read = DbfRead(dir.filePath("t.dbf"), c.version == dBaseIII ? "cp437" : QString());
        ASSERT_EQ(read.size(), values.size()) << c.version;
        for (int i = 0; i < values.size(); ++i) {
            const QString got = read[i].toObject()["NOTE"].toString();
            // dbfread takes a dBase IV style length (which counts the 8-byte
            // head) for the value's own, so 8 more bytes follow the value.
            if (c.version == dBaseV)
                ASSERT_EQ(got.left(values[i].size()), values[i]) << i;
            else
                ASSERT_EQ(got, values[i]) << c.version << " " << i;
        }
    }
}

// What a field cannot hold is counted once for every cell it happens in.
TEST(DbfExport, LossesAreCountedForEveryCell)
{
    QTemporaryDir dir;
    // Times of 13:05 and of 1 ms are lost on a date field, while midnight loses nothing: 2
    // elTimeDropped. Name is null twice (2 elNullText). Note is "" twice (2 elEmptyText), and the
    // null note in the last row is not counted as empty.
    auto ds = std::make_unique<TMemDataSet>(
        QList<TColDef>{{"Stamp", ftDateTime}, {"Name", ftString, 4}, {"Note", ftMemo}},
        QList<QVariantList>{{QDateTime(QDate(2023, 12, 1), QTime(13, 5)), "a", ""},
                            {QDateTime(QDate(2023, 12, 2), QTime(0, 0)), QVariant(), "x"},
                            {QDateTime(QDate(2023, 12, 3), QTime(0, 0, 0, 1)), QVariant(), ""},
                            {QVariant(), "b", QVariant()}});
    TKVExport2DBF e;
    e.SetVersion(dBaseIV);
    e.SetIncludeMemo(true);
    const QByteArray t = ExportFile(e, ds.get(), dir.filePath("l.dbf"));
    // On dBASE IV the date-time goes into a date field and only the date is kept.
    EXPECT_EQ(Record(t, 0).left(9), " 20231201");
    EXPECT_EQ(Record(t, 2).left(9), " 20231203");
    EXPECT_EQ(e.Losses(elTimeDropped), 2);
    EXPECT_EQ(e.Losses(elNullText), 2);
    EXPECT_EQ(e.Losses(elEmptyText), 2);
}

// Text goes into the table as each language driver's code page has it: the
// ASCII characters in a character field, and every character of the Basic
// Multilingual Plane up to U+2FFF (and one beyond it) in a memo, with each one
// the code page lacks counted.
TEST(DbfExport, TextInEveryLanguageDriversCodePage)
{
    QString ascii, wide;
    // Characters 1 to 127: every ASCII character except NUL.
    for (int c = 1; c < 128; ++c) ascii += QChar(char16_t(c));
    for (int c = 1; c < 0x3000; ++c)
        if (c < 0xD800) wide += QChar(char16_t(c));
    // One character outside the Basic Multilingual Plane, taking two UTF-16 units, is added to the
    // memo text.
    wide += QStringLiteral("😀");
    for (const QString& driver : LanguageDriverNames()) {
        QTemporaryDir dir;
        // The Name field is 200 wide, so all 127 ASCII characters fit without widening or cutting.
        auto ds = std::make_unique<TMemDataSet>(QList<TColDef>{{"Name", ftString, 200}, {"Note", ftMemo}},
                                                QList<QVariantList>{{ascii, wide}});
        TKVExport2DBF e;
        e.SetVersion(dBaseV);
        e.SetLanguageID(LanguageDriverToLDID(driver));
        e.SetIncludeMemo(true);
        const QByteArray t = ExportFile(e, ds.get(), dir.filePath("a.dbf"));
        const QString codePage = LanguageIDCodePage(e.LanguageID());
        int badAscii = 0, badWide = 0;
        // Encode counts the characters the page lacks, and the writer's count must equal the two
        // counts together.
        const QByteArray wantAscii = codepage::Encode(ascii, codePage, &badAscii);
        const QByteArray wantWide = codepage::Encode(wide, codePage, &badWide);
        EXPECT_EQ(Record(t, 0).mid(1, wantAscii.size()), wantAscii) << driver.toStdString();
        const QByteArray m = testenv::ReadFile(dir.filePath("a.dbt"));
        // On dBASE V, block 0 (1024 bytes) is the header, so the one memo value starts at 1024.
        // Its stored length counts the 8-byte head.
        EXPECT_EQ(Le32At(m, 1024 + 4), uint32_t(wantWide.size() + 8)) << driver.toStdString();
        EXPECT_EQ(m.mid(1024 + 8, wantWide.size()), wantWide) << driver.toStdString();
        EXPECT_EQ(e.UnmappableCharacters(), badAscii + badWide) << driver.toStdString();
    }
}

TEST(DbfExport, ALongTableNameInTheMemoHeaderIsNoLoss)
{
    // The memo header keeps 8 characters of the table's name; no value of
    // the export is changed by that.
    QTemporaryDir dir;
    auto ds = std::make_unique<TMemDataSet>(QList<TColDef>{{"Note", ftMemo}}, QList<QVariantList>{{"n"}});
    TKVExport2DBF e;
    e.SetVersion(dBaseV);
    e.SetIncludeMemo(true);
    ExportFile(e, ds.get(), dir.filePath("a_long_table_name.dbf"));
    // "a_long_table_name" is cut to its first 8 characters and upper-cased.
    EXPECT_EQ(testenv::ReadFile(dir.filePath("a_long_table_name.dbt")).mid(8, 8), QByteArray("A_LONG_T"));
    EXPECT_FALSE(e.HasLosses()) << e.TakeLosses().join(' ').toStdString();
}

TEST(DbfExport, MemoFileOfDBaseIIIAndFoxPro)
{
    QTemporaryDir dir;
    auto ds = std::make_unique<TMemDataSet>(QList<TColDef>{{"Note", ftMemo}}, QList<QVariantList>{{"hi"}, {QString(600, 'x')}});
    {
        TKVExport2DBF e;
        // The default version (dBASE III) with its default 512-byte blocks.
        e.SetIncludeMemo(true);
        const QByteArray t = ExportFile(e, ds.get(), dir.filePath("d3.dbf"));
        EXPECT_EQ(uint8_t(t[0]), 0x83);
        // "hi" takes block 1, so the 600 x's start in block 2.
        EXPECT_EQ(Record(t, 1), QByteArray("          2"));
        const QByteArray m = testenv::ReadFile(dir.filePath("d3.dbt"));
        // "hi" with its two 0x1A bytes fits block 1, and the 600 x's with their two 0x1A bytes
        // (602 bytes) take blocks 2 and 3, so the file is 4 blocks.
        ASSERT_EQ(m.size(), 512 * 4);
        EXPECT_EQ(Le32At(m, 0), 4u);
        EXPECT_EQ(m.mid(512, 5), QByteArray("hi\x1A\x1A\0", 5));
        EXPECT_EQ(m.mid(1024 + 600, 2), QByteArray("\x1A\x1A"));
    }
    {
        TKVExport2DBF e;
        e.SetVersion(dFoxPro);
        // FoxPro blocks of 64 bytes, while its header still fills the first 512 bytes.
        e.SetMemoBlockSize(64);
        e.SetIncludeMemo(true);
        const QByteArray t = ExportFile(e, ds.get(), dir.filePath("fox.dbf"));
        EXPECT_EQ(uint8_t(t[0]), 0xF5);
        // The 512-byte header fills blocks 0 to 7, so the first value starts at block 8.
        EXPECT_EQ(Record(t, 0), QByteArray("          8"));
        // "hi" and its 8-byte head fit in one 64-byte block.
        EXPECT_EQ(Record(t, 1), QByteArray("          9"));
        const QByteArray m = testenv::ReadFile(dir.filePath("fox.fpt"));
        EXPECT_EQ(m.left(8), QByteArray("\0\0\0\x13\0\0\0\x40", 8));  // next block 19, block size 64
        EXPECT_EQ(m.mid(512, 10), QByteArray("\0\0\0\x01\0\0\0\x02hi", 10));
        // 600 x's plus the 8-byte head are 608 bytes, which take 10 blocks (9 to 18), so the file
        // ends where block 19 would start.
        EXPECT_EQ(m.size(), 19 * 64);
    }
}

TEST(DbfExport, GoldenTables)
{
    QLocale::setDefault(QLocale::c());
    // Non-ASCII text, a memo longer than one 512-byte block, and a row that is all nulls.
    auto ds = std::make_unique<TMemDataSet>(
        QList<TColDef>{{"Name", ftString, 12}, {"Qty", ftInteger}, {"Price", ftFloat}, {"Paid", ftBoolean},
                       {"Born", ftDate}, {"Note", ftMemo}},
        QList<QVariantList>{{QStringLiteral("Zoë"), 3, 2.5, true, QDate(1990, 5, 17), QStringLiteral("first note, café")},
                            {"Bob", -12, -1000.25, false, QDate(2001, 12, 1), QString(600, 'n')},
                            {QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant()}});
    struct Case {
        TdBaseVersion version;
        const char* name;
    };
    for (const Case& c : {Case{dBaseIII, "dbase3"}, Case{dBaseV, "dbase5"}}) {
        QTemporaryDir dir;
        TKVExport2DBF e;
        e.SetVersion(c.version);
        // Only dBASE V carries a language driver; dBASE III would ignore it.
        if (c.version == dBaseV) e.SetLanguageID(LanguageDriverToLDID("DBASE DEU CP850"));
        e.SetIncludeMemo(true);
        e.SetHeaderDate(kDay);
        const QString base = QString::fromLatin1(c.name);
        const QByteArray t = ExportFile(e, ds.get(), dir.filePath(base + ".dbf"));
        // Regeneration writes the fixtures before they are compared, so a run with
        // SARN_WRITE_GOLDEN set compares the tables with themselves.
        if (qEnvironmentVariableIsSet("SARN_WRITE_GOLDEN")) {  // regenerate after a deliberate format change
            const QString to = testenv::SourceDir() + "/fixtures/export/dbf/";
            QDir().mkpath(to);
            testenv::WriteFile(to + base + ".dbf", t);
            testenv::WriteFile(to + base + ".dbt", testenv::ReadFile(dir.filePath(base + ".dbt")));
        }
        // The fixed header date and the C locale make these bytes the same on every run.
        EXPECT_EQ(t, Golden(base + ".dbf")) << c.name;
        EXPECT_EQ(testenv::ReadFile(dir.filePath(base + ".dbt")), Golden(base + ".dbt")) << c.name;
    }
    QLocale::setDefault(QLocale::system());
}

TEST(DbfExport, MappingsCleanNamesAndDropColumns)
{
    // The first two names share their first 10 characters. "Order Date" holds a blank. No rows are
    // needed, since only the column list is mapped.
    auto ds = std::make_unique<TMemDataSet>(
        QList<TColDef>{{"Customer_Name", ftString, 5}, {"Customer_Nam", ftString, 5}, {"Order Date", ftDate},
                       {"Note", ftMemo}, {"Pic", ftBlob}},
        QList<QVariantList>{});
    TDataSetExportGrid grid(ds.get());
    struct Case {
        TdBaseVersion version;
        bool memo;
        QStringList lines;
    };
    // Names are cut to 10 characters and upper-cased; the second name that cuts to "CUSTOMER_N"
    // ends in "_1" instead, and the blank becomes '_'. The Note memo is kept only with memo output
    // on. Pic is dropped on dBASE III and IV and kept on dBASE V even with memo output off.
    const Case cases[] = {
        {dBaseIII, false, {"Customer_Name=CUSTOMER_N", "Customer_Nam=CUSTOMER_1", "Order Date=ORDER_DATE"}},
        {dBaseIV, true,
         {"Customer_Name=CUSTOMER_N", "Customer_Nam=CUSTOMER_1", "Order Date=ORDER_DATE", "Note=NOTE"}},
        {dBaseV, true,
         {"Customer_Name=CUSTOMER_N", "Customer_Nam=CUSTOMER_1", "Order Date=ORDER_DATE", "Note=NOTE", "Pic=PIC"}},
        {dBaseV, false, {"Customer_Name=CUSTOMER_N", "Customer_Nam=CUSTOMER_1", "Order Date=ORDER_DATE", "Pic=PIC"}},
    };
    for (const Case& c : cases) {
        TKVExport2DBF e;
        e.SetVersion(c.version);
        e.SetIncludeMemo(c.memo);
        e.SetGrid(&grid);
        e.BuildDefaultMappings();
        EXPECT_EQ(e.MappingLines(), c.lines) << int(c.version) << c.memo;
        e.BuildDefaultMappings();  // a second call leaves them alone
        EXPECT_EQ(e.MappingLines(), c.lines);
    }
    {
        // A copy of a writer's lines is not turned round again.
        TKVExport2DBF first, copy;
        first.SetGrid(&grid);
        first.BuildDefaultMappings();
        // After Assign, the copy's BuildDefaultMappings leaves the copied lines as they are.
        copy.Assign(first);
        copy.SetGrid(&grid);
        copy.BuildDefaultMappings();
        EXPECT_EQ(copy.MappingLines(), first.MappingLines());
    }
    // Lines given as name "=" field are turned round, names made valid.
    TKVExport2DBF e;
    e.SetGrid(&grid);
    e.SetMappingLines({"Customer name=customer_name", " Date=Order Date", "Qty"});
    // "name=field" lines are turned round into "field=name". A name is cut to 10 characters with
    // its blank made '_' and its letter case kept. " Date" becomes "XDate". A line with no "="
    // maps a name to itself.
    EXPECT_EQ(e.MappingLines(), QStringList({"customer_name=Customer_n", "Order Date=XDate", "Qty=Qty"}));
}

TEST(DbfExport, FailedSaveLeavesThePreviousTableWhole)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("keep.dbf");
    auto ds = std::make_unique<TMemDataSet>(QList<TColDef>{{"Name", ftString, 5}, {"Note", ftMemo}},
                                            QList<QVariantList>{{"a", "one"}, {"b", "two"}, {"c", "three"}});
    TKVExport2DBF e;
    // With memo output on, a table and a memo file are both at stake.
    e.SetIncludeMemo(true);
    const QByteArray before = ExportFile(e, ds.get(), file);
    const QByteArray memoBefore = testenv::ReadFile(dir.filePath("keep.dbt"));

    auto more = std::make_unique<TMemDataSet>(QList<TColDef>{{"Name", ftString, 5}, {"Note", ftMemo}},
                                              QList<QVariantList>{{"x", "new"}, {"y", "newer"}, {"z", "newest"}});
    // The hook throws once the second row of the new export is written, partway through it.
    e.OnAfterWriteRow = [](TKVExport* w) {
        if (w->RowsWritten() == 2) throw ESarnError("stopped");
    };
    EXPECT_THROW(ExportFile(e, more.get(), file), ESarnError);
    // Both files keep their earlier bytes, so the new table never replaced them, not even in part.
    EXPECT_EQ(testenv::ReadFile(file), before);
    EXPECT_EQ(testenv::ReadFile(dir.filePath("keep.dbt")), memoBefore);
    // Hidden files count too, so no working file from the failed run is left in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2) << QDir(dir.path()).entryList().join(' ').toStdString();
    EXPECT_TRUE(e.FileName().isEmpty());

    // Without an earlier table, a failed export leaves no file at all.
    EXPECT_THROW(ExportFile(e, more.get(), dir.filePath("new.dbf")), ESarnError);
    EXPECT_FALSE(QFile::exists(dir.filePath("new.dbf")));
    EXPECT_FALSE(QFile::exists(dir.filePath("new.dbt")));
}

namespace {

// A file that refuses writes once it holds `limit` bytes, keeping a part of
// the write that crosses the limit (as a full disk does).
class TFullDisk : public QFile {
public:
    // `limit` is the file size in bytes at which writes start to fail.
    TFullDisk(const QString& name, qint64 limit) : QFile(name), limit_(limit) {}

protected:
    qint64 writeData(const char* data, qint64 len) override
    {
        // The room left is measured from the current position, so a write that crosses the limit
        // is cut to fit.
        const qint64 room = limit_ - pos();
        // With no room left, -1 reports the write as failed, as the write of a full disk does.
        if (room <= 0) return -1;
        // A partly kept write returns fewer bytes than asked for, so the caller sees a short
        // write, not an error.
        return QFile::writeData(data, std::min(len, room));
    }

private:
    qint64 limit_;
};

}  // namespace

// In the step-by-step sequence the caller owns the file: the header claims no
// record until the footer, which counts the whole records the file holds.
TEST(DbfExport, RecordCountMatchesTheRecordsInTheFile)
{
    QTemporaryDir dir;
    // One 5-wide text field: the header is 65 bytes (32 + 32 + 1) and each record 6 (1 + 5).
    auto ds = std::make_unique<TMemDataSet>(QList<TColDef>{{"Name", ftString, 5}}, QList<QVariantList>{{"a"}, {"b"}, {"c"}});
    TDataSetExportGrid grid(ds.get());
    {
        const QString file = dir.filePath("steps.dbf");
        QFile f(file);
        // The test opens and truncates the file; the writer only writes to the device it is given.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite | QIODevice::Truncate));
        TKVExport2DBF e;
        e.SetFileName(file);
        e.SetGrid(&grid);
        e.BuildDefaultMappings();
        // The step sequence is BeginExport, StartExport, then ExportRows as often as needed,
        // FinishExport and EndExport.
        e.BeginExport();
        e.StartExport(&f);
        e.ExportRows(&f);
        f.flush();
        // After a full set of rows the header still claims 0 records. Only FinishExport writes the
        // count.
        EXPECT_EQ(Le32At(testenv::ReadFile(file), 4), 0u);
        // RowsWritten counts across ExportRows calls: 3 from the first pass and 2 from this one
        // make 5.
        e.OnAfterWriteRow = [](TKVExport* w) {
            if (w->RowsWritten() == 5) throw ESarnError("database failed");
        };
        EXPECT_THROW(e.ExportRows(&f), ESarnError);
        // The footer is still written after the failure, and it counts the 5 whole records.
        e.FinishExport(&f);
        f.close();
        const QByteArray t = testenv::ReadFile(file);
        EXPECT_EQ(Le32At(t, 4), 5u);
        // 65 + 5 × 6 + 1: the header, five records and the end-of-file byte.
        EXPECT_EQ(t.size(), 65 + 5 * 6 + 1);
        EXPECT_EQ(DbfRead(file).size(), 5);
    }
    {
        // The disk fills in the middle of the third record.
        const QString file = dir.filePath("full.dbf");
        // The limit is 80 bytes: the header, two 6-byte records and 3 bytes of the third.
        TFullDisk f(file, 65 + 2 * 6 + 3);
        // Unbuffered makes each write reach writeData at once, so the limit applies where the
        // records are written.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered));
        TKVExport2DBF e;
        e.SetFileName(file);
        e.SetGrid(&grid);
        e.BuildDefaultMappings();
        e.BeginExport();
        e.StartExport(&f);
        EXPECT_THROW(e.ExportRows(&f), ESarnError);
        e.FinishExport(&f);  // the part of the third record makes room for the end mark
        f.close();
        const QByteArray t = testenv::ReadFile(file);
        EXPECT_EQ(Le32At(t, 4), 2u);  // never the three records written
        // The end mark goes right after the second record, at byte 77, within the limit. The third
        // record's 3 bytes are not left in the file.
        EXPECT_EQ(t.size(), 65 + 2 * 6 + 1);
        EXPECT_EQ(t.right(1), QByteArray("\x1A"));
        const QJsonArray rows = DbfRead(file);
        ASSERT_EQ(rows.size(), 2);
        EXPECT_EQ(rows[1].toObject().value("NAME").toString(), "b");
    }
}

// A run that writes several results into one table: the memo values of
// every result (more than the writer gathers before it writes) are in the
// memo file once the footer is written, also when a result failed halfway.
TEST(DbfExport, MemoValuesOfEveryResultOfOneTable)
{
    QTemporaryDir dir;
    QList<QVariantList> rows;
    QStringList values;
    for (int i = 0; i < 300; ++i) {
        // Values of 900 to 1199 characters plus their number each take two or three 512-byte
        // blocks, and 300 of them exceed what the writer gathers before writing.
        values << QString(900 + i, QChar(u'a' + i % 26)) + QString::number(i);
        rows.append({i, values.back()});
    }
    auto ds = std::make_unique<TMemDataSet>(QList<TColDef>{{"Id", ftInteger}, {"Note", ftMemo}}, rows);
    TDataSetExportGrid grid(ds.get());
    const QString file = dir.filePath("runs.dbf");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite | QIODevice::Truncate));
    TKVExport2DBF e;
    e.SetIncludeMemo(true);
    e.SetFileName(file);
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    e.BeginExport();
    e.StartExport(&f);
    // The first pass writes all 300 rows.
    e.ExportRows(&f);
    e.OnAfterWriteRow = [](TKVExport* w) {
        // 450 is 300 + 150, so the second pass fails halfway through the data set.
        if (w->RowsWritten() == 450) throw ESarnError("database failed");
    };
    EXPECT_THROW(e.ExportRows(&f), ESarnError);
    e.FinishExport(&f);
    e.EndExport();
    f.close();
    const QByteArray m = testenv::ReadFile(dir.filePath("runs.dbt"));
    // Every gathered value is in the memo file, and the header's next free block matches its size.
    EXPECT_EQ(qint64(Le32At(m, 0)) * 512, m.size());
    // The default version is dBASE III, whose table has no language byte.
    const QJsonArray read = DbfRead(file, "cp437");
    ASSERT_EQ(read.size(), 450);
    for (int i = 0; i < 450; ++i) {
        // Rows 300 to 449 repeat the first 150, each pointing at its own copy of the memo.
        ASSERT_EQ(read[i].toObject()["ID"].toInt(), i % 300) << i;
        ASSERT_EQ(read[i].toObject()["NOTE"].toString(), values[i % 300]) << i;
    }
}

TEST(DbfExport, MemoFieldsNeedAFileName)
{
    auto ds = std::make_unique<TMemDataSet>(QList<TColDef>{{"Note", ftMemo}}, QList<QVariantList>{{"x"}});
    TDataSetExportGrid grid(ds.get());
    TKVExport2DBF e;
    e.SetIncludeMemo(true);
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    try {
        // SaveToBytes gives the writer no file name, so the memo file, which is named after the
        // table, cannot be named.
        SaveToBytes(e);
        FAIL() << "no error";
    } catch (const ESarnError& err) {
        EXPECT_EQ(err.Message(),
                  "The table has memo fields, and its memo file is named after the table: set the file name first.");
    }
}

namespace {

// Every field type the writer maps, with text outside ASCII, a null row and
// binary values holding every byte.
std::unique_ptr<TMemDataSet> AllTypes()
{
    // Every byte value from 0 to 255 once, so any change to binary data shows.
    QByteArray blob;
    for (int i = 0; i < 256; ++i) blob += char(i);
    return std::make_unique<TMemDataSet>(
        QList<TColDef>{{"Name", ftString, 16}, {"Small", ftSmallint}, {"Int", ftInteger}, {"Big", ftLargeint},
                       {"Auto", ftAutoInc}, {"Flt", ftFloat}, {"Money", ftCurrency}, {"Dec", ftBCD, 2},
                       {"Flag", ftBoolean}, {"Day", ftDate}, {"Clock", ftTime}, {"Stamp", ftDateTime},
                       {"Note", ftMemo}, {"Pic", ftBlob}, {"Ole", ftDBaseOle}},
        QList<QVariantList>{
            {QStringLiteral("Größe Ärger"), 12, 123456, QVariant(qint64(9007199254740993LL)), 7, 3.25, 19.99, 1234.5,
             true, QDate(2024, 2, 29), QTime(13, 45, 30), QDateTime(QDate(2023, 11, 5), QTime(8, 30, 15)),
             QStringLiteral("Übermäßig lange Notiz: ") + QString(700, QChar(0xE9)), blob, QByteArray("OLE\x01\x1A\x1F")},
            {"plain", -5, -1, QVariant(qint64(-2)), 8, -0.5, 0.0, -2.25, false, QDate(1999, 1, 2), QTime(0, 0, 1),
             QDateTime(QDate(2000, 1, 1), QTime(0, 0)), "short", QByteArray("b"), QByteArray("g")},
            {QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(),
             QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant()}});
}

}  // namespace

TEST(DbfExport, DbfreadReadsEveryFieldType)
{
    QLocale::setDefault(QLocale::c());
    QTemporaryDir dir;
    auto ds = AllTypes();
    const QString longNote = QStringLiteral("Übermäßig lange Notiz: ") + QString(700, QChar(0xE9));
    QByteArray blob;
    for (int i = 0; i < 256; ++i) blob += char(i);

    // FoxPro: every letter dbfread knows, memo values in the ".fpt" file.
    {
        TKVExport2DBF e;
        e.SetVersion(dFoxPro);
        e.SetLanguageID(LanguageDriverToLDID("DBASE DEU CP850"));
        e.SetIncludeMemo(true);
        ExportFile(e, ds.get(), dir.filePath("fox.dbf"));
        const QJsonArray rows = DbfRead(dir.filePath("fox.dbf"));
        ASSERT_EQ(rows.size(), 3);
        const QJsonObject r = rows[0].toObject();
        EXPECT_EQ(r["NAME"].toString(), QStringLiteral("Größe Ärger"));
        EXPECT_EQ(r["SMALL"].toInt(), 12);
        EXPECT_EQ(r["INT"].toInt(), 123456);
        EXPECT_EQ(r["BIG"].toVariant().toLongLong(), 9007199254740993LL);
        EXPECT_EQ(r["AUTO"].toInt(), 7);
        EXPECT_DOUBLE_EQ(r["FLT"].toDouble(), 3.25);
        // FoxPro writes currency and the decimal as Y fields, which dbfread returns as Decimal
        // values, here "dec:".
        EXPECT_EQ(r["MONEY"].toString(), "dec:19.99");
        EXPECT_EQ(r["DEC"].toString(), "dec:1234.5");
        EXPECT_EQ(r["FLAG"].toBool(), true);
        EXPECT_EQ(r["DAY"].toString(), "2024-02-29");
        // A FoxPro time is a date-time with the date 1899-12-30.
        EXPECT_EQ(r["CLOCK"].toString(), "1899-12-30T13:45:30");
        EXPECT_EQ(r["STAMP"].toString(), "2023-11-05T08:30:15");
        EXPECT_EQ(r["NOTE"].toString(), longNote);
        EXPECT_EQ(r["PIC"].toString(), "hex:" + blob.toHex());
        EXPECT_EQ(r["OLE"].toString(), "hex:" + QByteArray("OLE\x01\x1A\x1F").toHex());
        const QJsonObject r2 = rows[1].toObject();
        EXPECT_EQ(r2["SMALL"].toInt(), -5);
        EXPECT_DOUBLE_EQ(r2["FLT"].toDouble(), -0.5);
        EXPECT_EQ(r2["FLAG"].toBool(), false);
        EXPECT_EQ(r2["NOTE"].toString(), "short");
        const QJsonObject r3 = rows[2].toObject();
        // Blank text reads as an empty string, not a null. AUTO, MONEY and DEC are not in the null
        // list below.
        for (const char* k : {"NAME"}) EXPECT_EQ(r3[k].toString(), "") << k;
        for (const char* k : {"SMALL", "INT", "BIG", "FLT", "FLAG", "DAY", "CLOCK", "STAMP", "NOTE", "PIC", "OLE"})
            EXPECT_TRUE(r3[k].isNull()) << k;
    }
    // dBASE III: the text types and the ".dbt" memo; blobs are left out.
    // Its tables carry no language byte, so the reader is told the OEM page.
    {
        TKVExport2DBF e;
        e.SetIncludeMemo(true);
        ExportFile(e, ds.get(), dir.filePath("d3.dbf"));
        const QJsonArray rows = DbfRead(dir.filePath("d3.dbf"), "cp437");
        ASSERT_EQ(rows.size(), 3);
        const QJsonObject r = rows[0].toObject();
        // 13 is the 15 columns less Pic and Ole, which dBASE III leaves out.
        EXPECT_EQ(r.keys().size(), 13);
        EXPECT_EQ(r["NAME"].toString(), QStringLiteral("Größe Ärger"));
        EXPECT_EQ(r["BIG"].toVariant().toLongLong(), 9007199254740993LL);
        // On dBASE III currency and the decimal are N fields and come back as numbers, not Decimal
        // values.
        EXPECT_EQ(r["MONEY"].toDouble(), 19.99);
        EXPECT_EQ(r["DEC"].toDouble(), 1234.5);
        EXPECT_EQ(r["DAY"].toString(), "2024-02-29");
        EXPECT_EQ(r["CLOCK"].toString(), "13:45:30");
        // dBASE III keeps the date-time as text, here in the C locale's form.
        EXPECT_EQ(r["STAMP"].toString(), "5 Nov 2023 08:30:15");
        EXPECT_EQ(r["NOTE"].toString(), longNote);
        EXPECT_TRUE(rows[2].toObject()["NOTE"].isNull());
    }
    // dBASE V with the app's language driver for Russian text. dbfread reads
    // dBASE IV style memo files in 512-byte blocks only and takes the stored
    // length (which counts the 8-byte block header) as the value's, so the
    // memo values come back with the terminator and filler behind them.
    {
        auto ru = std::make_unique<TMemDataSet>(
            QList<TColDef>{{"Name", ftString, 10}, {"Note", ftMemo}, {"Pic", ftBlob}, {"Ole", ftDBaseOle}},
            QList<QVariantList>{{QStringLiteral("Жёлтый"), QStringLiteral("Длинная заметка"), QByteArray("\x01\x02"), QByteArray("g")}});
        TKVExport2DBF e;
        e.SetVersion(dBaseV);
        // 512-byte blocks, for dbfread's sake, instead of dBASE V's default of 1024.
        e.SetMemoBlockSize(512);
        e.SetLanguageID(LanguageDriverToLDID("DBASE RUS CP866"));
        e.SetIncludeMemo(true);
        ExportFile(e, ru.get(), dir.filePath("d5.dbf"));
        const QJsonArray rows = DbfRead(dir.filePath("d5.dbf"));
        ASSERT_EQ(rows.size(), 1);
        const QJsonObject r = rows[0].toObject();
        EXPECT_EQ(r["NAME"].toString(), QStringLiteral("Жёлтый"));
        // The value comes back followed by its zero terminator and the blank filler, as the
        // comment above says.
        EXPECT_TRUE(r["NOTE"].toString().startsWith(QStringLiteral("Длинная заметка\u0000 ")));
        EXPECT_TRUE(r["PIC"].toString().startsWith("hex:0102"));
        EXPECT_TRUE(r["OLE"].toString().startsWith("hex:67"));
    }
    QLocale::setDefault(QLocale::system());
}

TEST(DbfExport, DesktopTableEngineReadsEveryVersion)
{
    QLocale::setDefault(QLocale::c());
    auto ds = AllTypes();
    const QString longNote = QStringLiteral("Übermäßig lange Notiz: ") + QString(700, QChar(0xE9));
    struct Case {
        TdBaseVersion version;
        const char* driver;
        // The expected text of the first row's first ten cells, in DeskRows form, with the flag as
        // 1.
        QString first;   // NAME|SMALL|INT|BIG|AUTO|FLT|MONEY|DEC|FLAG|DAY of the first row
        QString clock;   // CLOCK, STAMP
    };
    const Case cases[] = {
        {dBaseIII, "", "Größe Ärger|12|123456|9007199254740993|7|3.25|19.99|1234.5|1|2024-02-29",
         "13:45:30|5 Nov 2023 08:30:15"},
        {dBaseV, "DBASE DEU CP850", "Größe Ärger|12|123456|9007199254740993|7|3.25|19.99|1234.5|1|2024-02-29",
         "13:45:30|2023-11-05"},
        {dBaseVII, "'WEUROPE' ANSI", "Größe Ärger|12|123456|9007199254740993|7|3.25|19.99|1234.5|1|2024-02-29",
         "1899-12-30 13:45:30|2023-11-05 08:30:15"},
        {dFoxPro, "DBASE DEU CP850", "Größe Ärger|12|123456|9007199254740993|7|3.25|19.99|1234.5|1|2024-02-29",
         "1899-12-30 13:45:30|2023-11-05 08:30:15"},
        {dClipper, "DBASE ENU CP850", "Größe Ärger|12|123456|9007199254740993|7|3.25|19.99|1234.5|1|2024-02-29",
         "13:45:30|2023-11-05"},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        TKVExport2DBF e;
        e.SetVersion(c.version);
        // An empty driver leaves the writer's default; dBASE III would ignore one anyway.
        if (*c.driver) e.SetLanguageID(LanguageDriverToLDID(c.driver));
        e.SetIncludeMemo(true);
        ExportFile(e, ds.get(), dir.filePath("all.dbf"));
        const QStringList rows = DeskRows(dir.path(),
            "select NAME, SMALL, INT, BIG, AUTO, FLT, MONEY, DEC, FLAG, DAY, CLOCK, STAMP, NOTE from \"all\"");
        ASSERT_EQ(rows.size(), 3) << int(c.version);
        QStringList first = rows[0].split('|');
        // dBASE III tables carry no language byte: the engine reads their
        // non-ASCII text as it can; the other versions name their code page.
        if (c.version != dBaseIII) {
            EXPECT_EQ(first.mid(0, 10).join('|'), c.first) << int(c.version);
            EXPECT_EQ(first.value(12), longNote) << int(c.version);
        } else {
            // NAME is skipped here, since its non-ASCII text has no named code page.
            EXPECT_EQ(first.mid(1, 9).join('|'), c.first.section('|', 1)) << int(c.version);
        }
        EXPECT_EQ(first.mid(10, 2).join('|'), c.clock) << int(c.version);
        // Nulls: blank text reads as empty text; FoxPro 2 currency has no
        // null and reads as 0.
        QStringList nulls(13, "<null>");
        nulls[0] = "";
        // CLOCK is a text field on dBASE III, V and Clipper, so its null reads as empty text.
        if (c.version == dBaseIII || c.version == dBaseV || c.version == dClipper) nulls[10] = "";
        // STAMP is text only on dBASE III; on dBASE V and Clipper it is a date field, whose null
        // stays NULL.
        if (c.version == dBaseIII) nulls[11] = "";
        if (c.version == dFoxPro) nulls[6] = nulls[7] = "0.0";
        EXPECT_EQ(rows[2], nulls.join('|')) << int(c.version);
        // Only these versions write Pic and Ole, so only they are queried for blobs.
        if (c.version == dBaseV || c.version == dBaseVII || c.version == dFoxPro) {
            const QStringList blobs = DeskRows(dir.path(), "select PIC, OLE from \"all\"");
            QByteArray blob;
            for (int i = 0; i < 256; ++i) blob += char(i);
            EXPECT_EQ(blobs.value(0), "hex:" + blob.toHex() + "|hex:" + QByteArray("OLE\x01\x1A\x1F").toHex()) << int(c.version);
        }
    }
    QLocale::setDefault(QLocale::system());
}

// A real SQLite result through ODBC, written as the run writes it (dBASE V,
// language driver from the settings) and read back by both readers.
TEST(DbfExport, SqliteResultReadsBack)
{
    QTemporaryDir dir;
    TADOConnection conn;
    conn.SetConnectionString("Driver=SQLite3;Database=" + dir.filePath("src.db"));
    // No login prompt, so opening the connection never waits for input.
    conn.SetLoginPrompt(false);
    conn.Open();
    conn.Execute("create table t (id integer primary key, name varchar(12), qty integer, price double, note text)");
    conn.Execute("insert into t (name, qty, price, note) values ('Ærø', 3, 2.5, 'første linje')");
    conn.Execute("insert into t (name, qty, price, note) values ('Bob', -7, null, null)");
    TADOQuery q;
    q.SetConnection(&conn);
    // "order by id" fixes the row order that the reads below expect.
    q.SetSQLText("select name, qty, price, note from t order by id");
    q.Open();
    TKVExport2DBF e;
    e.SetVersion(dBaseV);
    e.SetLanguageID(LanguageDriverToLDID("DBASE DAN CP865"));
    e.SetIncludeMemo(true);
    // The table goes into its own folder, so the desktop engine is pointed at a folder holding
    // only the export's files and not the source database.
    const QString out = dir.filePath("out") ;
    QDir().mkpath(out);
    ExportFile(e, &q, out + "/res.dbf");
    const QJsonArray rows = DbfRead(out + "/res.dbf");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toObject()["NAME"].toString(), QStringLiteral("Ærø"));
    EXPECT_EQ(rows[0].toObject()["QTY"].toInt(), 3);
    EXPECT_EQ(rows[1].toObject()["QTY"].toInt(), -7);
    // A null double stays null through dbfread.
    EXPECT_TRUE(rows[1].toObject()["PRICE"].isNull());
    const QStringList desk = DeskRows(out, "select NAME, QTY, PRICE, NOTE from res");
    // The text column has no declared length: a character field as wide as
    // its longest value, where NULL is blank like in every character field.
    EXPECT_EQ(desk, QStringList({QStringLiteral("Ærø|3|2.5|første linje"), "Bob|-7|<null>|"}));
}

TEST(DbfExport, ALaterLongerValueWidensItsFieldInsteadOfBeingCut)
{
    // One table for two results, as a run writes it: the first result's
    // field holds 10 characters, the second result brings 50. The table is
    // rewritten with the wider field, so dbfread gives back every value whole
    // and nothing is counted as lost.
    QTemporaryDir dir;
    const QString name50 = QString(45, QLatin1Char('y')) + QStringLiteral("Zoë!!");
    // The first result declares Name 10 wide, and its longest value is exactly 10 characters.
    TMemDataSet first({{"Name", ftString, 10}, {"Qty", ftInteger}}, {{"short", 1}, {"ten chars!", 2}});
    // The second result brings a 50-character name with a non-ASCII letter.
    TMemDataSet second({{"Name", ftString, 50}, {"Qty", ftInteger}}, {{name50, 3}, {"s", 4}});
    TDataSetExportGrid grid(&first);
    TKVExport2DBF e;
    e.SetVersion(dBaseV);
    e.SetLanguageID(LanguageDriverToLDID("DBASE DEU CP850"));
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    const QString file = dir.filePath("run.dbf");
    e.SetFileName(file);
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::ReadWrite | QIODevice::Truncate));
    e.BeginExport();
    e.StartExport(&out);
    e.ExportRows(&out);
    // The data set is switched under the same grid between the two ExportRows calls, as a run
    // writes several results into one table.
    grid.SetDataSet(&second);
    e.ExportRows(&out);
    e.FinishExport(&out);
    out.close();
    EXPECT_FALSE(e.HasLosses()) << e.TakeLosses().join(' ').toStdString();
    const QByteArray t = testenv::ReadFile(file);
    // The first descriptor starts at byte 32, and its length byte is at 16 within it.
    EXPECT_EQ(uint8_t(t[32 + 16]), 50);  // the name field's length
    // 1 deletion flag + 50 + 11 for the integer.
    EXPECT_EQ(Le16At(t, 10), 1 + 50 + 11);
    // A header of two descriptors (32 × 3 + 1), four 62-byte records and the end-of-file byte.
    EXPECT_EQ(t.size(), 32 * 3 + 1 + 4 * (1 + 50 + 11) + 1);
    const QJsonArray rows = DbfRead(file);
    ASSERT_EQ(rows.size(), 4);
    const QStringList names{"short", "ten chars!", name50, "s"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rows[i].toObject()["NAME"].toString(), names[i]) << i;
        EXPECT_EQ(rows[i].toObject()["QTY"].toInt(), i + 1) << i;
    }

    // A stream that cannot be read back keeps the field and reports the cut.
    TDataSetExportGrid grid2(&first);
    // This writer keeps the default version and language.
    TKVExport2DBF w;
    w.SetGrid(&grid2);
    w.BuildDefaultMappings();
    // A write-only buffer cannot be read back, so the table cannot be rewritten with a wider
    // field.
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    w.BeginExport();
    w.StartExport(&sink);
    w.ExportRows(&sink);
    grid2.SetDataSet(&second);
    w.ExportRows(&sink);
    w.FinishExport(&sink);
    // Only the 50-character name is cut to the field's 10; "s" fits, so the count is 1.
    EXPECT_EQ(w.Losses(elTextCut), 1);
}
