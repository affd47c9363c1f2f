// The XLS writer: exact records against golden sheets made from the record
// layouts, the cell kind of every field type, records side by side, the
// sheet's limits (text length, rows, columns), the code page of texts, the
// one-file sequence, and sheets read back by python3-xlrd. The cases run on
// an in-memory data set and on a real SQLite result reached through ODBC.
#include "ExportTestData.h"

#include "ADODB.h"
#include "CodePage.h"
#include "SarnError.h"
#include "TestEnv.h"
#include "kvDBGridExportXLS.h"

#include <QBuffer>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sqlite3.h>

using namespace exporttest;

namespace {

// The stream "Workbook" of a compound file, read through the file's header,
// the FAT sectors it lists (in the header and along the DIFAT chain), the
// FAT and the directory. Empty, with *bad saying why, when any of it does
// not fit.
QByteArray WorkbookStream(const QByteArray& f, QString* bad)
{
    // Little-endian readers of the file's bytes.
    auto u16 = [&](qsizetype at) { return int(uchar(f[at])) | int(uchar(f[at + 1])) << 8; };
    auto u32 = [&](qsizetype at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    // The end-of-chain marker in the allocation table.
    const uint32_t kEnd = 0xFFFFFFFE;
    // The header must carry the compound file signature and fields that agree with 512-byte
    // sectors, and everything after the 512-byte header must be whole sectors.
    if (f.size() < 512 || f.left(8) != QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) || u16(0x1C) != 0xFFFE ||
        u16(0x1E) != 9 || (f.size() - 512) % 512 != 0) {
        *bad = "not a compound file of 512-byte sectors";
        return {};
    }
    // Sectors are numbered from 0 just after the header: sector s starts at byte 512 + 512·s.
    const qint64 sectors = (f.size() - 512) / 512;
    // The number of FAT sectors the header declares.
    const uint32_t fatCount = u32(0x2C);
    QList<uint32_t> fatSectors;
    // The header itself lists up to 109 FAT sector numbers, from offset 0x4C on.
    for (int i = 0; i < 109 && uint32_t(fatSectors.size()) < fatCount; ++i) fatSectors << u32(0x4C + 4 * i);
    // The first DIFAT sector; the count at 0x48 says how many DIFAT sectors the chain holds.
    uint32_t d = u32(0x44);
    for (uint32_t k = 0; k < u32(0x48); ++k) {
        if (d >= sectors) {
            *bad = "DIFAT sector beyond the file";
            return {};
        }
        const qsizetype at = 512 + qsizetype(d) * 512;
        // Each DIFAT sector lists up to 127 more FAT sector numbers, and its last 4 bytes link to
        // the next DIFAT sector.
        for (int i = 0; i < 127 && uint32_t(fatSectors.size()) < fatCount; ++i) fatSectors << u32(at + 4 * i);
        d = u32(at + 4 * 127);
    }
    // Every FAT sector must have been listed, and a DIFAT chain that was followed must end on the
    // end marker.
    if (uint32_t(fatSectors.size()) != fatCount || (u32(0x48) > 0 && d != kEnd)) {
        *bad = "FAT sectors not all listed";
        return {};
    }
    QList<uint32_t> fat;
    for (uint32_t s : fatSectors) {
        if (s >= sectors) {
            *bad = "FAT sector beyond the file";
            return {};
        }
        // Each 512-byte FAT sector holds 128 entries of 4 bytes; entry s names the sector after s.
        for (int i = 0; i < 128; ++i) fat << u32(512 + qsizetype(s) * 512 + 4 * i);
    }
    // Joins the sectors of a chain up to the end marker; a sector outside the file or the table
    // stops it, and so does output grown past the file's size, which ends a chain that loops.
    auto chain = [&](uint32_t start) {
        QByteArray out;
        for (uint32_t s = start; s != kEnd; s = fat[s]) {
            if (s >= sectors || s >= uint32_t(fat.size()) || out.size() > f.size()) {
                *bad = "broken sector chain";
                return QByteArray();
            }
            out += f.mid(512 + qsizetype(s) * 512, 512);
        }
        return out;
    };
    // The directory's own chain starts at the sector named at 0x30.
    const QByteArray dir = chain(u32(0x30));
    // The stream's name in UTF-16LE with its terminating null: 18 bytes.
    const QByteArray name = QByteArray("W\0o\0r\0k\0b\0o\0o\0k\0\0\0", 18);
    // Directory entries are 128 bytes; an entry counts only when its name matches and its byte at
    // offset 66 is 2.
    for (qsizetype e = 0; e + 128 <= dir.size(); e += 128) {
        if (dir.mid(e, 18) != name || dir[e + 66] != 2) continue;
        const uint32_t size = uint32_t(uchar(dir[e + 120])) | uint32_t(uchar(dir[e + 121])) << 8 |
                              uint32_t(uchar(dir[e + 122])) << 16 | uint32_t(uchar(dir[e + 123])) << 24;
        const uint32_t start = uint32_t(uchar(dir[e + 116])) | uint32_t(uchar(dir[e + 117])) << 8 |
                               uint32_t(uchar(dir[e + 118])) << 16 | uint32_t(uchar(dir[e + 119])) << 24;
        // Streams under 4096 bytes are held in the mini stream, which this reader does not follow,
        // so such a workbook is reported rather than read.
        if (size < 4096) {
            *bad = "workbook in the mini stream";
            return {};
        }
        const QByteArray stream = chain(start);
        if (stream.size() < qsizetype(size)) {
            *bad = "workbook shorter than its size";
            return {};
        }
        // The chain holds whole sectors; cutting it to the declared size drops the padding of its
        // last sector.
        return stream.left(size);
    }
    *bad = "no stream Workbook";
    return {};
}

// Lists the records of the workbook of an XLS file: the globals' start and
// code page, then the sheet's cells one line each ("LABEL 1,0 Ann",
// "RK 1,1 7", ...) and its end, checking every length, the sheet's place,
// its size (DIMENSIONS) against its cells and the file around them on the
// way. Damage shows as a line starting with "BAD".
QStringList Records(const QByteArray& file)
{
    QString why;
    const QByteArray b = WorkbookStream(file, &why);
    // A broken container gives a single BAD line.
    if (!why.isEmpty()) return {"BAD " + why};
    QStringList out;
    auto u16 = [&](qsizetype at) { return int(uchar(b[at])) | int(uchar(b[at + 1])) << 8; };
    auto u32 = [&](qsizetype at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    // Each record is a 2-byte type, a 2-byte length and that many data bytes.
    qsizetype pos = 0;
    bool inSheet = false;
    uint32_t sheetAt = 0;
    // The largest row and column of any cell seen, for the size check at the end.
    int lastRow = -1, lastCol = -1;
    QByteArray dimensions;
    while (pos < b.size()) {
        if (pos + 4 > b.size()) return out << "BAD truncated header";
        const int type = u16(pos);
        const int len = u16(pos + 2);
        const qsizetype d = pos + 4;
        if (d + len > b.size()) return out << "BAD truncated data";
        pos = d + len;
        // Before the sheet, only the workbook's globals may appear.
        if (!inSheet) {
            switch (type) {
            // The BOF data is kept as hex, so any change to it shows in the comparison with kBof.
            case 0x0809: out << "BOF " + b.mid(d, len).toHex(' '); break;
            case 0x0042: out << QStringLiteral("CODEPAGE %1").arg(u16(d)); break;
            case 0x0085:
                // This record gives the stream offset at which the sheet begins, followed by the
                // sheet's name, which must be Sheet1.
                sheetAt = u32(d);
                if (b.mid(d + 4, 10) != QByteArray("\0\0\x06\0Sheet1", 10)) return out << "BAD sheet name";
                break;
            // The end of the globals: the next record must start exactly at the offset given above
            // and be the fixed sheet start, whose 20 bytes are then stepped over.
            case 0x000A:
                if (sheetAt != pos) return out << "BAD sheet place";
                if (b.mid(pos, 20) != QByteArray::fromHex("0908100000061000bb0dcc070000000006000000"))
                    return out << "BAD sheet start";
                pos += 20;
                inSheet = true;
                break;
            // Other globals the writer emits are accepted without a line; any other type counts as
            // damage.
            case 0x003D: case 0x0031: case 0x00E0: case 0x0293: case 0x041E: break;
            default: return out << QStringLiteral("BAD globals type %1").arg(type, 4, 16, QLatin1Char('0'));
            }
            continue;
        }
        // Cell records begin with row and column; a record too short for them gets 0,0, used for
        // the text only.
        const int row = len >= 4 ? u16(d) : 0, col = len >= 4 ? u16(d + 2) : 0;
        const QString at = QStringLiteral("%1,%2").arg(row).arg(col);
        if (type == 0x0204 || type == 0x0203 || type == 0x027E || type == 0x0201) {
            // The plain cell format, or one of the three date formats.
            if (len < 6 || (type != 0x0201 && (u16(d + 4) < 15 || u16(d + 4) > 18))) return out << "BAD cell format";
            // Each cell's place widens the size the end record is checked against, blanks
            // included.
            lastRow = std::max(lastRow, row);
            lastCol = std::max(lastCol, col);
        }
        switch (type) {
        // The size record is kept until the end, when all cells are known.
        case 0x0200: dimensions = b.mid(d, len); break;
        // Accepted without a line; IntegerSevenIsRecordBytes calls it the window.
        case 0x023E: break;
        case 0x0204: {
            // n characters follow a flag byte, 0 for one byte each and 1 for two; the length must
            // match exactly, so "Ann" in one-byte form needs 9 + 3 = 12.
            const int n = u16(d + 6);
            const bool wide = b[d + 8] == 1;
            if (len != 9 + n * (wide ? 2 : 1) || (b[d + 8] & ~1) != 0) return out << "BAD label";
            QString text;
            // One-byte characters are read as Latin-1 code points, two-byte ones as UTF-16 units.
            for (int i = 0; i < n; ++i) text += wide ? QChar(char16_t(u16(d + 9 + 2 * i))) : QChar(uchar(b[d + 9 + i]));
            out << "LABEL " + at + " " + text;
            break;
        }
        case 0x0203: {
            if (len != 14) return out << "BAD number";
            double v;
            // The value is the 8 bytes after row, column and format, copied as a double in the
            // machine's byte order.
            std::memcpy(&v, b.constData() + d + 6, 8);
            out << "NUMBER " + at + " " + QString::number(v, 'g', 17) +
                       (u16(d + 4) != 15 ? QStringLiteral(" xf %1").arg(u16(d + 4)) : QString());
            break;
        }
        case 0x027E: {
            const uint32_t rk = u32(d + 6);
            // Only RKs whose two low bits are 2 are accepted; the value is the 32 bits shifted
            // right by 2 with their sign, so 7 is stored as 7·4 + 2 = 30.
            if (len != 10 || (rk & 3) != 2) return out << "BAD rk";
            out << "RK " + at + " " + QString::number(int32_t(rk) >> 2);
            break;
        }
        case 0x0201:
            if (len != 6) return out << "BAD blank";
            // The format is printed in hex, so 15 reads "fmt f".
            out << "BLANK " + at + QStringLiteral(" fmt %1").arg(u16(d + 4), 0, 16);
            break;
        case 0x000A: {
            if (len != 0) return out << "BAD eof";
            // The expected size record: one past the last cell's row in bytes 4 to 6, one past its
            // last column in bytes 10 and 11, zero elsewhere; cells up to row 2, column 1 give 3
            // and 2.
            QByteArray want(14, '\0');
            want[4] = char(lastRow + 1);
            want[5] = char((lastRow + 1) >> 8);
            want[6] = char((lastRow + 1) >> 16);
            want[10] = char(lastCol + 1);
            want[11] = char((lastCol + 1) >> 8);
            if (dimensions != want) return out << "BAD dimensions " + dimensions.toHex(' ');
            // Inside the stream's declared size, nothing but zeros may follow the end.
            if (b.mid(pos).count('\0') != b.size() - pos) return out << "BAD bytes after the end";
            return out << "EOF";
        }
        default: return out << QStringLiteral("BAD type %1").arg(type, 4, 16, QLatin1Char('0'));
        }
    }
    // The stream ran out without the sheet's end record.
    return out << "BAD no end";
}

// The globals' start and code page every file in these tests must show.
const QString kBof = "BOF 00 06 05 00 bb 0d cc 07 00 00 00 00 06 00 00 00";
// xlrd reports this code page as UTF-16LE (see XlrdReadsEveryKindOfValue).
const QString kCodePage = "CODEPAGE 1200";

QByteArray Export(TKVExport2XLS& e, TDataSet* ds)
{
    // The grid lives only in this call, so the writer is detached before returning.
    TDataSetExportGrid grid(ds);
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    QByteArray out = SaveToBytes(e);
    e.SetGrid(nullptr);
    return out;
}

QByteArray Golden(const QString& name)
{
    // Golden sheets are read from the source tree.
    return testenv::ReadFile(testenv::SourceDir() + "/fixtures/export/xls/" + name);
}

// An ADO query over an SQLite file; keeps its connection alive.
class TSqliteQuery : public TADOQuery {
public:
    // Owned by the query, so the connection lives as long as the data set does.
    std::unique_ptr<TADOConnection> conn;
};

std::unique_ptr<TSqliteQuery> SqliteQuery(const QString& folder, const QStringList& script, const QString& select)
{
    // Each call opens a fresh database file, x1.db, x2.db and so on, so no table is left from an
    // earlier call.
    static int serial = 0;
    auto q = std::make_unique<TSqliteQuery>();
    q->conn = std::make_unique<TADOConnection>();
    q->conn->SetConnectionString("Driver=SQLite3;Database=" + QDir(folder).filePath(QStringLiteral("x%1.db").arg(++serial)));
    q->conn->SetLoginPrompt(false);
    q->conn->Open();
    // The statements run in order before the select is opened.
    for (const QString& s : script) q->conn->Execute(s);
    q->SetConnection(q->conn.get());
    q->SetSQLText(select);
    q->Open();
    return q;
}

// Name (string) and Qty (float): the same rows in memory or in SQLite.
std::unique_ptr<TDataSet> NameQtyFloat(bool sqlite, const QString& folder)
{
    if (!sqlite)
        return std::make_unique<TMemDataSet>(QList<TColDef>{{"Name", ftString, 10}, {"Qty", ftFloat}},
                                             QList<QVariantList>{{"Ann", 3.0}, {"Bob", 2.5}});
    return SqliteQuery(folder,
                       {"create table t (id integer primary key, Name varchar(10), Qty double)",
                        "insert into t (Name, Qty) values ('Ann', 3)", "insert into t (Name, Qty) values ('Bob', 2.5)"},
                       "select Name, Qty from t order by id");
}

// Text, Int, Amount: the rows of the golden sheet "kinds.xls".
std::unique_ptr<TDataSet> Kinds(bool sqlite, const QString& folder)
{
    const QString text = QString::fromUtf8("Caf\u00e9 \u20ac \u201cq\u201d");
    const QString outside = QString::fromUtf8("\u03a9\U0001F600");  // both outside Windows-1252
    if (!sqlite)
        return std::make_unique<TMemDataSet>(
            QList<TColDef>{{"Text", ftString, 20}, {"Int", ftInteger}, {"Amount", ftFloat}},
            QList<QVariantList>{{text, 7, -1.5}, {QVariant(), -3, QVariant()}, {outside, 536870912, 0.1}});
    return SqliteQuery(folder,
                       {"create table t (id integer primary key, Text varchar(20), Int integer, Amount double)",
                        "insert into t (Text, Int, Amount) values ('" + text + "', 7, -1.5)",
                        "insert into t (Text, Int, Amount) values (null, -3, null)",
                        // built by SQLite itself, whatever the driver does with such text
                        "insert into t (Text, Int, Amount) values (char(937, 128512), 536870912, 0.1)"},
                       "select Text, Int, Amount from t order by id");
}

// Reads an XLS file with python3-xlrd: its BIFF version, encoding, size and
// every cell as [type, value] (xlrd types: 0 empty, 1 text, 2 number, 3 date).
QJsonObject ReadWithXlrd(const QString& file)
{
    const QString script = QStringLiteral(
        "import json,sys,xlrd\n"
        "b = xlrd.open_workbook(sys.argv[1], logfile=sys.stderr)\n"
        "s = b.sheet_by_index(0)\n"
        "cells = [[[c.ctype, c.value] for c in s.row(r)] for r in range(s.nrows)]\n"
        "print(json.dumps({'biff': b.biff_version, 'encoding': b.encoding, 'nrows': s.nrows,\n"
        "                  'ncols': s.ncols, 'cells': cells}))\n");
    const QString scriptFile = file + ".py";
    testenv::WriteFile(scriptFile, script.toUtf8());
    QString out;
    // stderr is dropped so only the JSON reaches out; a non-zero exit is recorded, and a failed
    // parse gives an empty object.
    const int rc = testenv::RunCommand("/usr/bin/python3 '" + scriptFile + "' '" + file + "' 2>/dev/null", &out);
    EXPECT_EQ(rc, 0) << "xlrd could not read " << file.toStdString() << ": " << out.toStdString();
    return QJsonDocument::fromJson(out.toUtf8()).object();
}

// A cell as xlrd gives it.
QJsonArray TextCell(const QString& s) { return QJsonArray{1, s}; }
// A number as xlrd gives it: type 2 and a double.
QJsonArray NumberCell(double v) { return QJsonArray{2, v}; }
// xlrd gives an empty cell as type 0 with an empty string.
QJsonArray EmptyCell() { return QJsonArray{0, ""}; }

// Keeps the process locale for a test and puts the old one back.
class TLocaleGuard {
public:
    // old_ captures the default locale before this body replaces it; the destructor restores it.
    explicit TLocaleGuard(const QLocale& loc) { QLocale::setDefault(loc); }
    ~TLocaleGuard() { QLocale::setDefault(old_); }

private:
    QLocale old_;
};

}  // namespace

TEST(XlsExport, TinySheetsMatchGoldenFiles)
{
    QTemporaryDir dir;
    // Both sources must give byte-identical files.
    for (bool sqlite : {false, true}) {
        const char* src = sqlite ? "sqlite" : "memory";
        {
            auto ds = NameQtyFloat(sqlite, dir.path());
            TKVExport2XLS e;
            const QByteArray out = Export(e, ds.get());
            // Hex with spaces gives a readable byte difference on failure.
            EXPECT_EQ(out.toHex(' '), Golden("name_qty.xls").toHex(' ')) << src;
            // The record list names the failing cell when the bytes differ.
            EXPECT_EQ(Records(out), (QStringList{kBof, kCodePage, "LABEL 0,0 Name", "LABEL 0,1 Qty", "LABEL 1,0 Ann",
                                                 "NUMBER 1,1 3", "LABEL 2,0 Bob", "NUMBER 2,1 2.5", "EOF"}))
                << src;
        }
        {
            auto ds = Kinds(sqlite, dir.path());
            TKVExport2XLS e;
            const QByteArray out = Export(e, ds.get());
            EXPECT_EQ(out.toHex(' '), Golden("kinds.xls").toHex(' ')) << src;
        }
    }
}

TEST(XlsExport, SaveToFileWritesTheSameBytes)
{
    QTemporaryDir dir;
    auto ds = NameQtyFloat(false, dir.path());
    TDataSetExportGrid grid(ds.get());
    TKVExport2XLS e;
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    const QString file = dir.filePath("out.xls");
    // The output equals the golden file exactly, so none of the older 500 bytes is left at the
    // end.
    testenv::WriteFile(file, QByteArray(500, 'x'));  // an older, longer file is replaced
    e.SaveToFile(file);
    EXPECT_EQ(testenv::ReadFile(file), Golden("name_qty.xls"));
    // The name is cleared once the save returns.
    EXPECT_TRUE(e.FileName().isEmpty());
}

// A stream that cannot go back, as a pipe is.
class TSequentialBuffer : public QBuffer {
public:
    // Claims to be sequential, so the writer must not seek it.
    bool isSequential() const override { return true; }
    bool seek(qint64 pos) override
    {
        // Any seek fails the test, though the buffer still carries it out.
        ADD_FAILURE() << "seek on a sequential stream";
        return QBuffer::seek(pos);
    }
};

TEST(XlsExport, AStreamThatCannotSeekGetsTheSameFile)
{
    // The writer goes back over the file's header and the sheet's size when
    // the sheet ends; on a pipe it holds the file until then instead.
    for (bool sequential : {false, true}) {
        auto ds = NameQtyFloat(false, QString());
        TDataSetExportGrid grid(ds.get());
        TKVExport2XLS e;
        e.SetGrid(&grid);
        e.BuildDefaultMappings();
        TSequentialBuffer pipe;
        QBuffer plain;
        // A plain QBuffer reference for both, so the calls below are the same in either case.
        QBuffer& buf = sequential ? static_cast<QBuffer&>(pipe) : plain;
        buf.open(QIODevice::WriteOnly);
        e.BeginExport();
        e.StartExport(&buf);
        e.ExportRows(&buf);
        if (sequential) {
            // Nothing reaches a sequential stream before the sheet ends.
            EXPECT_EQ(buf.data().size(), 0);
        }
        // EndExport before FinishExport, as a run calls them.
        e.EndExport();
        e.FinishExport(&buf);
        EXPECT_EQ(buf.data().toHex(' '), Golden("name_qty.xls").toHex(' ')) << sequential;
    }
}

TEST(XlsExport, AFullSheetBeyondTheHeadersTableListIsReadBackWhole)
{
    // Titles and 65,535 rows of 10 texts, over 10 MB: the compound file's
    // allocation table needs more sectors (about 6.8 MB of file each 109)
    // than its header lists, the rest listed in DIFAT sectors. xlrd and the
    // records' own reading follow them to every row.
    const int records = 65535, cols = 10;
    QList<TColDef> defs;
    for (int c = 0; c < cols; ++c) defs.append({QStringLiteral("C%1").arg(c), ftString, 40});
    QList<QVariantList> rows;
    rows.reserve(records);
    for (int r = 0; r < records; ++r) {
        QVariantList row;
        for (int c = 0; c < cols; ++c) row.append(QStringLiteral("row %1 column %2 \u00e9t\u00e9").arg(r).arg(c));
        rows.append(row);
    }
    TMemDataSet ds(defs, rows);
    TDataSetExportGrid grid(&ds);
    TKVExport2XLS e;
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    QTemporaryDir dir;
    const QString file = dir.filePath("full.xls");
    e.SaveToFile(file);
    EXPECT_FALSE(e.HasLosses());
    const QByteArray bytes = testenv::ReadFile(file);
    // 109 FAT sectors of 128 entries cover 109·128·512 bytes, so a larger file cannot be described
    // by the header's list alone.
    ASSERT_GT(bytes.size(), 109 * 128 * 512);
    const QStringList r = Records(bytes);
    // Globals BOF and code page, one label per cell of 65,536 rows of 10, and the end.
    ASSERT_EQ(r.size(), 2 + (records + 1) * cols + 1);
    EXPECT_EQ(r.last(), "EOF");
    // The last cell: row 65535 holds record 65534.
    EXPECT_EQ(r[r.size() - 2], QStringLiteral("LABEL 65535,9 row 65534 column 9 \u00e9t\u00e9"));

    const QString script = QStringLiteral(
        "import sys,xlrd\n"
        "s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
        "print(s.nrows, s.ncols, s.cell_value(0, 9), s.cell_value(16385, 3), s.cell_value(65535, 9))\n");
    testenv::WriteFile(file + ".py", script.toUtf8());
    QString out;
    EXPECT_EQ(testenv::RunCommand("/usr/bin/python3 '" + file + ".py' '" + file + "' 2>&1", &out), 0) << out.toStdString();
    EXPECT_EQ(out.trimmed(), QString::fromUtf8("65536 10 C9 row 16384 column 3 \u00e9t\u00e9 row 65534 column 9 \u00e9t\u00e9"));
}

TEST(XlsExport, CellKindByFieldType)
{
    struct Case {
        const char* name;
        TFieldType type;
        QVariant value;
        QString record;  // at row 1, column 0
    };
    // RK cells hold 30-bit signed integers, −536870912 to 536870911; integers outside that become
    // NUMBERs while a double holds them exactly (2^53 does), and past that LABELs of their digits,
    // so no digit is lost. A null of any type is a blank in the plain format.
    const Case cases[] = {
        {"integer 7", ftInteger, 7, "RK 1,0 7"},
        {"negative integer", ftInteger, -12, "RK 1,0 -12"},
        {"smallint", ftSmallint, 300, "RK 1,0 300"},
        {"word", ftWord, 65535, "RK 1,0 65535"},
        {"auto-increment", ftAutoInc, 1, "RK 1,0 1"},
        {"largest small integer", ftLargeint, qlonglong(536870911), "RK 1,0 536870911"},
        {"smallest small integer", ftLargeint, qlonglong(-536870912), "RK 1,0 -536870912"},
        {"beyond 30 bits: number", ftInteger, 536870912, "NUMBER 1,0 536870912"},
        {"below 30 bits: number", ftInteger, -536870913, "NUMBER 1,0 -536870913"},
        {"large integer exact in a double", ftLargeint, qlonglong(1) << 53, "NUMBER 1,0 9007199254740992"},
        {"large integer beyond a double: text", ftLargeint, qlonglong(9007199254740993), "LABEL 1,0 9007199254740993"},
        {"largest large integer", ftLargeint, qlonglong(9223372036854775807), "LABEL 1,0 9223372036854775807"},
        {"float", ftFloat, 2.5, "NUMBER 1,0 2.5"},
        {"negative float", ftFloat, -0.125, "NUMBER 1,0 -0.125"},
        {"currency", ftCurrency, 12.75, "NUMBER 1,0 12.75"},
        {"decimal", ftBCD, 1.5, "NUMBER 1,0 1.5"},
        {"string", ftString, "abc", "LABEL 1,0 abc"},
        {"empty string", ftString, "", "LABEL 1,0 "},
        {"boolean", ftBoolean, true, "LABEL 1,0 True"},
        {"memo with IncludeMemo", ftMemo, "long text", "LABEL 1,0 long text"},
        {"null string", ftString, QVariant(), "BLANK 1,0 fmt f"},
        {"null integer", ftInteger, QVariant(), "BLANK 1,0 fmt f"},
        {"null float", ftFloat, QVariant(), "BLANK 1,0 fmt f"},
        {"null date", ftDate, QVariant(), "BLANK 1,0 fmt f"},
    };
    for (const auto& c : cases) {
        // Strings get size 20; other types need no size.
        TMemDataSet ds({{"V", c.type, c.type == ftString ? 20 : 0}}, {{c.value}});
        TKVExport2XLS e;
        // So the memo case carries its text rather than a placeholder.
        e.SetIncludeMemo(true);
        const QStringList r = Records(Export(e, &ds));
        // The title at row 0 and the value alone at row 1.
        EXPECT_EQ(r, (QStringList{kBof, kCodePage, "LABEL 0,0 V", c.record, "EOF"})) << c.name;
    }
}

TEST(XlsExport, IntegerSevenIsRecordBytes)
{
    TMemDataSet ds({{"N", ftInteger}}, {{7}});
    TKVExport2XLS e;
    // No titles, so the value sits at row 0, column 0.
    e.SetNeedTitle(false);
    const QByteArray out = Export(e, &ds);
    // The sheet after its start: its size (rows 0 to 1, columns 0 to 1),
    // the integer cell in cell format 15, the window, the end.
    QString bad;
    const QByteArray stream = WorkbookStream(out, &bad);
    ASSERT_TRUE(bad.isEmpty()) << bad.toStdString();
    // Searching from offset 1 skips the globals' BOF at 0 and finds the sheet's.
    const qsizetype sheet = stream.indexOf(QByteArray::fromHex("0908100000061000"), 1);
    ASSERT_GT(sheet, 0);
    // The 20 bytes of the sheet start are skipped; then come the size (4 + 14 bytes), the RK (4 +
    // 10), the window (4 + 18) and the end (4 + 0).
    EXPECT_EQ(stream.mid(sheet + 20, 18 + 14 + 22 + 4).toHex(' '),
              QByteArray("00 02 0e 00 00 00 00 00 01 00 00 00 00 00 01 00 00 00 "
                         "7e 02 0a 00 00 00 00 00 0f 00 1e 00 00 00 "
                         "3e 02 12 00 b6 06 00 00 00 00 40 00 00 00 00 00 00 00 00 00 00 00 "
                         "0a 00 00 00"));
}

TEST(XlsExport, DatesAndOtherTextsAreLabelsOfTheCellText)
{
    // Dates from 1 March 1900 on are days since 1899-12-30 in the date
    // format (16); earlier ones and other texts are labels of the cell text.
    TLocaleGuard locale(QLocale(QLocale::English, QLocale::UnitedStates));
    // 2024-02-29 is 45351 days after 1899-12-30; 1900-02-28 is before March 1900 and becomes a
    // label. Without IncludeMemo a memo with text is a (MEMO) label and a null memo a blank.
    TMemDataSet ds({{"Day", ftDate}, {"Flag", ftBoolean}, {"Memo", ftMemo}},
                   {{QDate(2024, 2, 29), false, "all of it"}, {QDate(1900, 2, 28), true, QVariant()}});
    // The early date's label is its display text in the US locale set above.
    const QString early = DateDisplayText(QDate(1900, 2, 28));
    TKVExport2XLS e;
    e.SetNeedTitle(false);
    const QStringList got = Records(Export(e, &ds));
    EXPECT_EQ(got, (QStringList{kBof, kCodePage, "NUMBER 0,0 45351 xf 16", "LABEL 0,1 False",
                                                    "LABEL 0,2 (MEMO)", "LABEL 1,0 " + early, "LABEL 1,1 True",
                                                    "BLANK 1,2 fmt f", "EOF"}))
        << got.join(" | ").toStdString();

    // The grid's cell parameters shape the text of a label, not a number.
    TMemDataSet ds2({{"Name", ftString, 10}, {"Qty", ftFloat}}, {{"Ann", 3.0}});
    TDataSetExportGrid grid(&ds2);
    // Wraps every cell's text in angle brackets.
    grid.OnGetCellParams = [](TDataSetExportGrid*, const TExportColumn&, TDBGridCellParams& p) { p.Text = "<" + p.Text + ">"; };
    TKVExport2XLS e2;
    e2.SetNeedTitle(false);
    e2.SetGrid(&grid);
    e2.BuildDefaultMappings();
    // The label shows the brackets while the number keeps its value 3.
    EXPECT_EQ(Records(SaveToBytes(e2)), (QStringList{kBof, kCodePage, "LABEL 0,0 <Ann>", "NUMBER 0,1 3", "EOF"}));
}

TEST(XlsExport, RecordsSideBySide)
{
    struct Case {
        const char* name;
        int destCols;
        bool titles;
        QStringList cells;
    };
    // Records fill each row from the left, with titles above every record slot; in the first case
    // the last row holds only C.
    const Case cases[] = {
        {"two records a row", 2, true,
         {"LABEL 0,0 Name", "LABEL 0,1 Qty", "LABEL 0,2 Name", "LABEL 0,3 Qty", "LABEL 1,0 A", "RK 1,1 1", "LABEL 1,2 B",
          "RK 1,3 2", "LABEL 2,0 C", "RK 2,1 3"}},
        {"three records a row, no titles", 3, false,
         {"LABEL 0,0 A", "RK 0,1 1", "LABEL 0,2 B", "RK 0,3 2", "LABEL 0,4 C", "RK 0,5 3"}},
        {"one record a row", 1, false, {"LABEL 0,0 A", "RK 0,1 1", "LABEL 1,0 B", "RK 1,1 2", "LABEL 2,0 C", "RK 2,1 3"}},
    };
    for (const auto& c : cases) {
        auto ds = NameQty({{"A", 1}, {"B", 2}, {"C", 3}});
        TKVExport2XLS e;
        e.SetDestCols(c.destCols);
        e.SetNeedTitle(c.titles);
        QStringList expected = QStringList{kBof, kCodePage} + c.cells;
        expected << "EOF";
        EXPECT_EQ(Records(Export(e, ds.get())), expected) << c.name;
    }
}

TEST(XlsExport, LabelTexts)
{
    // €, one byte in Windows-1252, so 300 of them are cut to 255 bytes.
    const QString euro = QString::fromUtf8("\u20ac");
    struct Case {
        const char* name;
        QString text;
        QByteArray bytes;
    };
    // LabelBytes reduces a text to Windows-1252: one ? for each character it lacks (a surrogate
    // pair counts once), ? for the five code points it leaves undefined, line breaks and tabs
    // kept, and a cut at 255 bytes after the reduction.
    const Case cases[] = {
        {"ASCII", "plain", "plain"},
        {"Windows-1252 letters", QString::fromUtf8("\u00c9t\u00e9 \u00df \u00f1"), "\xc9t\xe9 \xdf \xf1"},
        {"Windows-1252 signs above 0x7F", QString::fromUtf8("\u20ac\u201e\u2026\u2122\u0152\u017e\u0178"),
         "\x80\x84\x85\x99\x8c\x9e\x9f"},
        {"outside Windows-1252: one ? each", QString::fromUtf8("a\u03a9b\u4e2dc"), "a?b?c"},
        {"a character beyond the BMP is one ?", QString::fromUtf8("x\U0001F600y"), "x?y"},
        {"the five bytes 1252 leaves undefined", QString(QChar(0x81)) + QChar(0x8D) + QChar(0x8F) + QChar(0x90) + QChar(0x9D),
         "?????"},
        {"line breaks and tabs stay", "a\r\nb\tc", "a\r\nb\tc"},
        {"255 characters stay whole", QString(255, 'x'), QByteArray(255, 'x')},
        {"256 characters are cut to 255", QString(256, 'x'), QByteArray(255, 'x')},
        {"a long 1252 text is cut to 255 bytes", euro.repeated(300), QByteArray(255, '\x80')},
        {"cut after ? for wide characters", QString::fromUtf8("\U0001F600").repeated(300), QByteArray(255, '?')},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        // Hex comparison shows which byte differs.
        EXPECT_EQ(TKVExport2XLS::LabelBytes(c.text).toHex(' '), c.bytes.toHex(' ')) << c.name;
        // Title and cell alike; the record length always matches the text.
        TMemDataSet ds({{"V", ftMemo}}, {{c.text}});
        TDataSetExportGrid grid(&ds);
        TKVExport2XLS e;
        e.SetIncludeMemo(true);
        e.SetGrid(&grid);
        // The mapping gives the column this text as its title, so title and cell carry the same
        // text.
        e.SetMappings({{"V", c.text}});
        // Records reads labels as characters, so the expected text is the reduced bytes decoded
        // back: the file holds the reduced text, not the original.
        const QString decoded = codepage::FromWindows1252(c.bytes);
        EXPECT_EQ(Records(SaveToBytes(e)), (QStringList{kBof, kCodePage, "LABEL 0,0 " + decoded, "LABEL 1,0 " + decoded, "EOF"}))
            << c.name;
    }
}

TEST(XlsExport, GeneratedLabelsMatchTheCodePage)
{
    // Texts drawn from ASCII, Latin-1, the signs Windows-1252 adds, the bytes
    // it leaves undefined, other BMP characters and pairs of surrogates, up
    // to past the cut: each cell holds what the code page module
    // makes of the text, and the losses are its counts.
    const char32_t pool[] = {'a', 'Z', '0', ' ', '\t', 0xE9, 0xFF, 0xA0, 0x20AC, 0x2122, 0x0152, 0x0081, 0x008D,
                             0x009D, 0x03A9, 0x0416, 0x4E2D, 0xFFFD, 0x1F600, 0x10FFFF};
    // A fixed seed gives the same 300 texts on every run.
    std::mt19937 rng(1252);
    for (int n = 0; n < 300; ++n) {
        QString text;
        // Lengths up to 319 characters, so many texts cross the 255 cut.
        const int length = int(rng() % 320);
        for (int i = 0; i < length; ++i) {
            const char32_t c = pool[rng() % std::size(pool)];
            text += QString::fromUcs4(&c, 1);
        }
        int bad = 0;
        bool cut = false;
        // LabelBytes reports the characters it replaced and whether it cut; held is what the cell
        // should show.
        const QString held = codepage::Decode(TKVExport2XLS::LabelBytes(text, &bad, &cut), QStringLiteral("1252"));
        TMemDataSet ds({{"V", ftMemo}}, {{text}});
        TDataSetExportGrid grid(&ds);
        TKVExport2XLS e;
        e.SetIncludeMemo(true);
        e.SetNeedTitle(false);
        e.SetGrid(&grid);
        e.BuildDefaultMappings();
        EXPECT_EQ(Records(SaveToBytes(e)), (QStringList{kBof, kCodePage, "LABEL 0,0 " + held, "EOF"})) << n;
        // The writer's loss counts match what LabelBytes reported for the one cell.
        EXPECT_EQ(e.Losses(elCodePage), bad) << n;
        EXPECT_EQ(e.Losses(elTextCut), cut ? 1 : 0) << n;
    }
}

TEST(XlsExport, RecordsSideBySidePastTheSheetAreCountedByRow)
{
    // Two records a row after the titles; a last record alone on its row is
    // completed by a blank one. Each row past the end counts once, with no
    // other loss (the texts of the refused rows would be cut and changed).
    struct Case {
        int records;
        int lost;
    };
    // Titles take row 0, so rows 1 to 65535 hold 2·65535 = 131070 records; 131071 or 131072 need
    // one more row, 131073 two, 131080 five.
    const Case cases[] = {{131070, 0}, {131071, 1}, {131072, 1}, {131073, 2}, {131080, 5}};
    for (const auto& c : cases) {
        QList<QVariantList> rows;
        for (int i = 0; i < c.records; ++i)
            rows.append(QVariantList{i < 131070 ? QStringLiteral("r%1").arg(i) : QString::fromUtf8("\u0416").repeated(300)});
        TMemDataSet ds({{"S", ftMemo}}, rows);
        TDataSetExportGrid grid(&ds);
        TKVExport2XLS e;
        e.SetIncludeMemo(true);
        e.SetDestCols(2);
        e.SetGrid(&grid);
        e.BuildDefaultMappings();
        const QStringList r = Records(SaveToBytes(e));
        // RowsWritten counts every record read, whether written or refused.
        EXPECT_EQ(e.RowsWritten(), c.records) << c.records;
        EXPECT_EQ(e.TakeLosses(), c.lost ? QStringList{QStringLiteral("%1 row(s) beyond what one sheet holds were not written.").arg(c.lost)}
                                         : QStringList())
            << c.records;
        // The last written cell is record 131069 in the second slot of row 65535.
        EXPECT_EQ(r[r.size() - 2], "LABEL 65535,1 r131069") << c.records;
    }
}

TEST(XlsExport, XlrdReadsEveryKindOfValue)
{
    TLocaleGuard locale(QLocale(QLocale::English, QLocale::UnitedStates));
    // Only letters and signs Windows-1252 has, so the text comes back unchanged.
    const QString text = QString::fromUtf8("Caf\u00e9 \u2013 \u0152uvre \u201c\u20ac\u201d \u00df\u00f1\u00fc");
    // 350 characters, cut to their first 255.
    const QString longText = QString::fromUtf8("Ab\u20ac\u00e9-").repeated(70);  // 350 characters
    const QDate day(2024, 2, 29);
    const QString dayText = DateDisplayText(day);
    const QList<TColDef> cols = {{"Text", ftString, 60}, {"Int", ftInteger},     {"Big", ftLargeint}, {"Amount", ftFloat},
                                 {"Day", ftDate},        {"Flag", ftBoolean}, {"Note", ftMemo}};
    const QList<QVariantList> rows = {
        {text, 42, qlonglong(9007199254740993), 3.25, day, true, longText},
        {QString::fromUtf8("\u03a9mega \U0001F600"), -7, qlonglong(-536870913), -0.001, QVariant(), false, "short"},
        {QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant()},
        {"", 0, qlonglong(-5), -2.5e-7, QDate(1899, 12, 30), QVariant(), ""},
    };
    // 2^53 + 1 stays text while −536870913 is a number; 2024-02-29 is a date cell (type 3) of
    // serial 45351; flags are labels and a null flag is empty; 1899-12-30 is before March 1900 and
    // stays its display text; Ω and the emoji each become ?.
    const QJsonArray expectedRows = {
        QJsonArray{TextCell("Text"), TextCell("Int"), TextCell("Big"), TextCell("Amount"), TextCell("Day"),
                   TextCell("Flag"), TextCell("Note")},
        QJsonArray{TextCell(text), NumberCell(42), TextCell("9007199254740993"), NumberCell(3.25), QJsonArray{3, 45351},
                   TextCell("True"), TextCell(longText.left(255))},
        QJsonArray{TextCell("?mega ?"), NumberCell(-7), NumberCell(-536870913), NumberCell(-0.001), EmptyCell(),
                   TextCell("False"), TextCell("short")},
        QJsonArray{EmptyCell(), EmptyCell(), EmptyCell(), EmptyCell(), EmptyCell(), EmptyCell(), EmptyCell()},
        QJsonArray{TextCell(""), NumberCell(0), NumberCell(-5), NumberCell(-2.5e-7),
                   TextCell(DateDisplayText(QDate(1899, 12, 30))),
                   EmptyCell(), TextCell("")},
    };
    QTemporaryDir dir;
    TMemDataSet ds(cols, rows);
    TDataSetExportGrid grid(&ds);
    TKVExport2XLS e;
    e.SetIncludeMemo(true);
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    const QString file = dir.filePath("kinds.xls");
    e.SaveToFile(file);
    const QJsonObject book = ReadWithXlrd(file);
    // xlrd reads the file as BIFF8 with UTF-16LE text.
    EXPECT_EQ(book["biff"].toInt(), 80);
    EXPECT_EQ(book["encoding"].toString(), "utf_16_le");
    EXPECT_EQ(book["nrows"].toInt(), 5);
    EXPECT_EQ(book["ncols"].toInt(), 7);
    const QJsonArray got = book["cells"].toArray();
    ASSERT_EQ(got.size(), expectedRows.size());
    for (int r = 0; r < got.size(); ++r) EXPECT_EQ(got[r], expectedRows[r]) << "row " << r;
}

TEST(XlsExport, XlrdReadsASqliteResult)
{
    TLocaleGuard locale(QLocale(QLocale::English, QLocale::UnitedStates));
    const QString text = QString::fromUtf8("Gr\u00fc\u00dfe \u20ac\u2122");
    const QString longText = QString::fromUtf8("\u00e9t\u00e9 ").repeated(100);
    QTemporaryDir dir;
    // The day goes in as plain text.
    auto q = SqliteQuery(dir.path(),
                         {"create table t (id integer primary key, Name varchar(40), Qty integer, Big bigint, "
                          "Price double, Day date, Note text)",
                          "insert into t values (1, '" + text + "', 3, 9007199254740993, 2.5, '2024-02-29', '" + longText + "')",
                          "insert into t values (2, null, -4, -1, -0.5, null, null)"},
                         "select Name, Qty, Big, Price, Day, Note from t order by id");
    // The query itself is the grid's source.
    TDataSetExportGrid grid(q.get());
    TKVExport2XLS e;
    e.SetIncludeMemo(true);
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    const QString file = dir.filePath("sqlite.xls");
    e.SaveToFile(file);
    const QJsonObject book = ReadWithXlrd(file);
    const QJsonArray expectedRows = {
        QJsonArray{TextCell("Name"), TextCell("Qty"), TextCell("Big"), TextCell("Price"), TextCell("Day"), TextCell("Note")},
        // SQLite holds the day as the text it was given (its DATE is no
        // type of its own), and sqlite3 and Python's sqlite3 give back that
        // text: a label, not a date serial.
        QJsonArray{TextCell(text), NumberCell(3), TextCell("9007199254740993"), NumberCell(2.5), TextCell("2024-02-29"),
                   TextCell(longText.left(255))},
        QJsonArray{EmptyCell(), NumberCell(-4), NumberCell(-1), NumberCell(-0.5), EmptyCell(), EmptyCell()},
    };
    const QJsonArray got = book["cells"].toArray();
    ASSERT_EQ(got.size(), expectedRows.size());
    for (int r = 0; r < got.size(); ++r) EXPECT_EQ(got[r], expectedRows[r]) << "row " << r;
}

TEST(XlsExport, RowsAndColumnsBeyondTheSheetAreCountedAsLosses)
{
    // The row field is 16 bits: 65,536 rows, titles included. What does not
    // fit is counted (for the run's summary) and the file is whole.
    struct Case {
        const char* name;
        int records;
        bool titles;
        int lost;  // records that do not fit
    };
    // Titles take one row, leaving 65535 for records; without titles all 65536 rows hold records.
    const Case cases[] = {
        {"titles and 65535 records fill the sheet", 65535, true, 0},
        {"65536 records without titles fill the sheet", 65536, false, 0},
        {"titles and 65542 records", 65542, true, 7},
        {"65537 records without titles", 65537, false, 1},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        QList<QVariantList> rows;
        for (int i = 0; i < c.records; ++i) rows.append(QVariantList{i});
        TMemDataSet ds({{"N", ftInteger}}, rows);
        TDataSetExportGrid grid(&ds);
        TKVExport2XLS e;
        e.SetNeedTitle(c.titles);
        e.SetGrid(&grid);
        e.BuildDefaultMappings();
        int afterRow = 0;
        // Counts the calls after each record; they come for records past the sheet too, as the
        // expectation below shows.
        e.OnAfterWriteRow = [&](TKVExport*) { ++afterRow; };
        const QString file = dir.filePath(QStringLiteral("rows%1.xls").arg(c.records));
        EXPECT_NO_THROW(e.SaveToFile(file)) << c.name;
        EXPECT_EQ(afterRow, c.records) << c.name;
        EXPECT_EQ(e.Losses(elRowsBeyondSheet), c.lost) << c.name;
        // TakeLosses returns the notes and clears them, so HasLosses is false afterwards.
        const QStringList lost = e.TakeLosses();
        if (c.lost > 0)
            EXPECT_EQ(lost, QStringList{QStringLiteral("%1 row(s) beyond what one sheet holds were not written.").arg(c.lost)})
                << c.name;
        else
            EXPECT_TRUE(lost.isEmpty()) << c.name;
        EXPECT_FALSE(e.HasLosses()) << c.name;
        const QStringList r = Records(testenv::ReadFile(file));
        // Globals BOF and code page, the title if any, the written records and the end.
        EXPECT_EQ(r.size(), 2 + (c.titles ? 1 : 0) + c.records - c.lost + 1) << c.name;
        EXPECT_EQ(r.last(), "EOF") << c.name;
        // The last written record: with titles and 65542 records, 7 are lost and value 65534 sits
        // at row 65535.
        EXPECT_EQ(r[r.size() - 2], QStringLiteral("RK 65535,0 %1").arg(c.records - c.lost - 1)) << c.name;
    }

    auto letters = Letters(3);
    TKVExport2XLS e;
    // Letters(3) has one field, Val, so each of the 258 record slots is one column; titles span
    // columns 0 to 257, and 256 and 257 are refused.
    e.SetDestCols(258);  // one column a record: titles and cells up to column 257
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    TDataSetExportGrid grid(letters.get());
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    EXPECT_NO_THROW(e.SaveToStream(&buf));
    EXPECT_EQ(e.TakeLosses(), QStringList{"2 column(s) beyond what one sheet holds were not written."});
    const QStringList r = Records(buf.data());
    // BOF and code page, 256 titles, three records in row 1 at columns 0 to 2, and the end.
    EXPECT_EQ(r.size(), 2 + 256 + 3 + 1);
    EXPECT_EQ(r[2 + 255], "LABEL 0,255 Val");
    EXPECT_EQ(r[2 + 256], "LABEL 1,0 A");
    EXPECT_EQ(r.last(), "EOF");
}

TEST(XlsExport, TextsCutAndCharactersOutsideTheCodePageAreCounted)
{
    // 300 x's are cut to 255; the second text has three characters Windows-1252 lacks besides a
    // real ?.
    TMemDataSet ds({{"S", ftString, 400}},
                   {{QString(300, QLatin1Char('x'))}, {QString::fromUtf8("Ж中?😀")}, {"plain"}});
    TKVExport2XLS e;
    const QStringList r = Records(Export(e, &ds));
    EXPECT_EQ(e.Losses(elTextCut), 1);
    // Zhe, the CJK character and the emoji; the "?" the text held is no loss.
    EXPECT_EQ(e.Losses(elCodePage), 3);
    // r[4] is the second record, row 2, its four characters all ?.
    EXPECT_EQ(r[4], "LABEL 2,0 ????");
}

TEST(XlsExport, OneFileForSeveralResults)
{
    // The run's sequence: header and titles once, rows per result, footer
    // at the end; rows go on below each other.
    auto first = NameQty({{"A", 1}, {"B", 2}});
    auto second = NameQty({{"C", 3}});
    TDataSetExportGrid grid(first.get());
    TKVExport2XLS e;
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    e.BeginExport();
    e.StartExport(&buf);
    e.ExportRows(&buf);
    grid.SetDataSet(second.get());
    e.ExportRows(&buf);
    // Set after the rows and before FinishExport, which calls it: the footer writes on the row
    // after the last result's records.
    e.OnWriteFooter = [](TKVExport* x) {
        auto* xls = static_cast<TKVExport2XLS*>(x);
        xls->WriteLabel("Total");
        // WriteLabel writes at the current column; SetCol moves to column 1 for the next label.
        xls->SetCol(1);
        xls->WriteLabel(QString::fromUtf8("3 r\u00e9sultats"));
    };
    e.FinishExport(&buf);
    EXPECT_EQ(Records(buf.data()),
              (QStringList{kBof, kCodePage, "LABEL 0,0 Name", "LABEL 0,1 Qty", "LABEL 1,0 A", "RK 1,1 1", "LABEL 2,0 B",
                           "RK 2,1 2", "LABEL 3,0 C", "RK 3,1 3", "LABEL 4,0 Total", QString::fromUtf8("LABEL 4,1 3 r\u00e9sultats"),
                           "EOF"}));
    // Finishing again (a caller tidying up after an error) adds nothing.
    const qsizetype size = buf.data().size();
    e.FinishExport(&buf);
    EXPECT_EQ(buf.data().size(), size);
}

TEST(XlsExport, AFailedFooterIsNotWrittenTwice)
{
    auto ds = Letters(2);
    TDataSetExportGrid grid(ds.get());
    TKVExport2XLS e;
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    // Fails every time it is called.
    e.OnWriteFooter = [](TKVExport*) { throw ESarnError(QStringLiteral("handler failed")); };
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    e.BeginExport();
    e.StartExport(&buf);
    e.ExportRows(&buf);
    EXPECT_THROW(e.FinishExport(&buf), ESarnError);
    const qsizetype size = buf.data().size();
    // The second call neither reruns the footer nor adds bytes.
    EXPECT_NO_THROW(e.FinishExport(&buf));
    EXPECT_EQ(buf.data().size(), size);
}

TEST(XlsExport, ANewFileStartsAtTheFirstCell)
{
    auto ds = NameQty({{"A", 1}});
    TDataSetExportGrid grid(ds.get());
    TKVExport2XLS e;
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    const QStringList once = Records(SaveToBytes(e));
    // A second save on the same writer starts again at row 0, column 0.
    EXPECT_EQ(Records(SaveToBytes(e)), once);
    // Also when driven step by step after another file.
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    e.BeginExport();
    e.StartExport(&buf);
    e.ExportRows(&buf);
    e.EndExport();
    e.FinishExport(&buf);
    EXPECT_EQ(Records(buf.data()), once);
}

TEST(XlsExport, MaxRowsAndEmptyResults)
{
    struct Case {
        const char* name;
        int maxRows;
        int records;
        QStringList cells;
    };
    // MaxRows −1 sets no limit, 0 keeps only the titles and 2 stops after two records; Letters'
    // one field is Val, with records A, B, C.
    const Case cases[] = {
        {"no records: titles only", -1, 0, {"LABEL 0,0 Val"}},
        {"MaxRows 0: titles only", 0, 3, {"LABEL 0,0 Val"}},
        {"MaxRows 2", 2, 3, {"LABEL 0,0 Val", "LABEL 1,0 A", "LABEL 2,0 B"}},
    };
    for (const auto& c : cases) {
        auto ds = Letters(c.records);
        TKVExport2XLS e;
        e.SetMaxRows(c.maxRows);
        QStringList expected = QStringList{kBof, kCodePage} + c.cells;
        expected << "EOF";
        EXPECT_EQ(Records(Export(e, ds.get())), expected) << c.name;
    }
}

TEST(XlsExport, AutomationIsRefusedWithAClearMessage)
{
    {
        TKVExport2XLS e;
        // Both are on by default.
        EXPECT_TRUE(e.ToStream());
        EXPECT_TRUE(e.CreateFile());
    }
    struct Case {
        const char* name;
        bool createFile;
        int maxRows;
    };
    // Whatever the automation options, nothing is written and nothing is
    // left running.
    const Case cases[] = {{"save and quit", true, -1}, {"leave the workbook open", false, -1}, {"MaxRows 0", true, 0}};
    QTemporaryDir dir;
    for (const auto& c : cases) {
        TKVExport2XLS e;
        auto ds = NameQty({{"A", 1}});
        TDataSetExportGrid grid(ds.get());
        e.SetGrid(&grid);
        e.BuildDefaultMappings();
        // Turning ToStream off asks for automation.
        e.SetToStream(false);
        e.SetCreateFile(c.createFile);
        e.SetMaxRows(c.maxRows);
        int afterRow = 0;
        e.OnAfterWriteRow = [&](TKVExport*) { ++afterRow; };
        const QString file = dir.filePath("auto.xls");
        try {
            e.SaveToFile(file);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ESarnError& err) {
            EXPECT_EQ(QString::fromUtf8(err.what()),
                      "Spreadsheet automation (\"Excel.Application\") is not available on this system; "
                      "the XLS file can only be written directly (ToStream on).")
                << c.name;
        }
        EXPECT_FALSE(QFile::exists(file)) << c.name;
        // Nothing stays active after the error.
        EXPECT_FALSE(e.Active()) << c.name;
        // No record was exported.
        EXPECT_EQ(afterRow, 0) << c.name;
        EXPECT_TRUE(e.FileName().isEmpty()) << c.name;
        // The records path stays available on the same writer.
        e.SetToStream(true);
        e.SetMaxRows(-1);
        e.SaveToFile(file);
        EXPECT_EQ(Records(testenv::ReadFile(file)).last(), "EOF") << c.name;
        QFile::remove(file);
    }
}

// Dates and times are numbers of days in date formats, so a reader takes
// them as dates in any locale (under ar_EG their text has digits Windows-1252
// lacks), milliseconds kept; days before March 1900 stay text. Decimals of
// more than 15 significant digits are their own text.
TEST(XlsExport, DatesAreSerialNumbersAndLongDecimalsText)
{
    QTemporaryDir dir;
    std::unique_ptr<TMemDataSet> ds;
    {
        // The data set is made under the C locale, so its decimal texts are read with a point.
        TLocaleGuard c(QLocale::c());
        ds = std::make_unique<TMemDataSet>(
            QList<TColDef>{{"D", ftDate}, {"S", ftDateTime}, {"T", ftTime}, {"N", ftBCD, 4, 30}},
            QList<QVariantList>{
                {QDate(2024, 2, 29), QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59, 999)), QTime(12, 34, 56, 789),
                 "99999999999999.9999"},
                {QDate(1900, 3, 1), QDateTime(QDate(9999, 12, 31), QTime(0, 0, 0, 5)), QTime(0, 0), "-1234.5"},
                {QDate(1, 1, 1), QVariant(), QVariant(), "123456789012345678901234567890.1234"}});
    }
    // The export runs under ar_EG, whose date texts use digits Windows-1252 lacks.
    TLocaleGuard g(QLocale(QStringLiteral("ar_EG")));
    TKVExport2XLS e;
    const QByteArray out = Export(e, ds.get());
    const QString file = dir.filePath("dates.xls");
    testenv::WriteFile(file, out);
    const QString script = QStringLiteral(
        "import json,sys,xlrd\n"
        "b = xlrd.open_workbook(sys.argv[1])\n"
        "s = b.sheet_by_index(0)\n"
        "def cell(c):\n"
        "    if c.ctype == xlrd.XL_CELL_DATE:\n"
        "        return ['date', xlrd.xldate_as_datetime(c.value, b.datemode).isoformat(timespec='milliseconds')]\n"
        "    return [c.ctype, c.value]\n"
        "print(json.dumps([[cell(c) for c in s.row(r)] for r in range(1, s.nrows)]))\n");
    testenv::WriteFile(file + ".py", script.toUtf8());
    QString text;
    ASSERT_EQ(testenv::RunCommand("/usr/bin/python3 '" + file + ".py' '" + file + "' 2>&1", &text), 0) << text.toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(text.toUtf8()).array();
    ASSERT_EQ(rows.size(), 3) << text.toStdString();
    auto date = [](const char* iso) { return QJsonArray{"date", iso}; };
    // A time alone is a fraction of a day, which xlrd puts on 1899-12-31; the 19-digit decimal
    // stays text.
    EXPECT_EQ(rows[0].toArray(), (QJsonArray{date("2024-02-29T00:00:00.000"), date("2024-12-31T23:59:59.999"),
                                             date("1899-12-31T12:34:56.789"), TextCell("99999999999999.9999")}))
        << text.toStdString();
    EXPECT_EQ(rows[1].toArray()[0].toArray(), date("1900-03-01T00:00:00.000"));
    EXPECT_EQ(rows[1].toArray()[1].toArray(), date("9999-12-31T00:00:00.005"));
    EXPECT_EQ(rows[1].toArray()[3].toArray(), NumberCell(-1234.5));
    // Before March 1900: the date's text, in the locale.
    EXPECT_EQ(rows[2].toArray()[0].toArray()[0].toInt(), 1);
    EXPECT_EQ(rows[2].toArray()[3].toArray(), TextCell("123456789012345678901234567890.1234"));
}

// A run reads a result forward in blocks and sizes its text first, which
// reads the whole result once: records past the sheet's end are then
// counted without being read again. File, counts, notes and the calls
// after each record are those of the same rows walked in memory.
TEST(XlsExport, RecordsPastTheSheetOfAForwardReadResultAreCountedUnread)
{
    struct Case {
        int records;
        bool titles;
        int destCols;
        int failAt;  // a record whose value fails the statement (0: none)
    };
    const Case cases[] = {{65535, true, 1, 0},  {65536, true, 1, 0},      {65542, true, 1, 0}, {70000, false, 1, 0},
                          {131073, true, 2, 0}, {70000, true, 1, 69000}, {70000, true, 1, 65000}};
    QTemporaryDir dir;
    for (const Case& c : cases) {
        // Prints the case with every failure inside the loop.
        SCOPED_TRACE(testing::Message() << c.records << " records, " << c.destCols << " a row, failing at " << c.failAt);
        // Text that is not UTF-8 in a row on the sheet and one past it: the
        // note on it names the rows read.
        const QString n = c.failAt ? QStringLiteral("case when id = %1 then abs(-9223372036854775807 - 1) else n end")
                                         .arg(c.failAt)
                                   : QStringLiteral("n");
        // Generates ids 1 up to the record count; rows 7 and 66000 get text that is not UTF-8, one
        // on the sheet and one past it.
        const QStringList script = {
            "create table t (id integer primary key, n integer, s text)",
            QStringLiteral("with recursive c(value) as (select 1 union all select value + 1 from c where value < %1) "
                           "insert into t select value, value, case when value in (7, 66000) then "
                           "cast(x'41ff42' as text) else 'row ' || value end from c")
                .arg(c.records)};
        const QString select = "select " + n + " as n, s from t order by id";
        struct TOut {
            QByteArray bytes;
            int written = 0, afterRow = 0;
            QStringList losses, notes;
            bool failed = false;
        };
        // forward=false runs the script and reads the result scrollable; forward=true reopens the
        // same database file without the script, so the whole run must come first.
        auto exportOnce = [&](bool forward) {
            TOut out;
            auto q = std::make_unique<TSqliteQuery>();
            q->conn = std::make_unique<TADOConnection>();
            q->conn->SetConnectionString("Driver=SQLite3;Database=" +
                                         dir.filePath(QStringLiteral("past%1_%2.db").arg(c.records).arg(c.failAt)));
            q->conn->SetLoginPrompt(false);
            q->conn->Open();
            if (!forward)
                for (const QString& s : script) q->conn->Execute(s);
            q->SetConnection(q->conn.get());
            q->SetSQLText(select);
            q->SetUnidirectional(forward);
            TKVExport2XLS e;
            e.SetNeedTitle(c.titles);
            e.SetDestCols(c.destCols);
            e.OnAfterWriteRow = [&](TKVExport*) { ++out.afterRow; };
            try {
                q->Open();
                // Sizing reads the whole forward result once before the export.
                if (forward) q->SizeFieldsFromData();
                out.bytes = Export(e, q.get());
            } catch (const std::exception&) {
                out.failed = true;
            }
            // Counts and notes are gathered after a failure as well.
            out.written = e.RowsWritten();
            out.losses = e.TakeLosses();
            out.notes = q->FetchNotes();
            return out;
        };
        const TOut whole = exportOnce(false);
        const TOut forward = exportOnce(true);
        EXPECT_EQ(forward.failed, c.failAt != 0);
        EXPECT_EQ(whole.failed, c.failAt != 0);
        if (c.failAt) continue;
        // The forward run must match the whole run in file, counts, calls after each record and
        // losses.
        EXPECT_EQ(forward.bytes, whole.bytes);
        EXPECT_EQ(forward.written, c.records);
        EXPECT_EQ(forward.written, whole.written);
        EXPECT_EQ(forward.afterRow, whole.afterRow);
        EXPECT_EQ(forward.losses, whole.losses);
        ASSERT_FALSE(forward.notes.isEmpty());
        // The first note is on row 7, the one on the sheet.
        EXPECT_TRUE(forward.notes.first().startsWith(QLatin1String("Row 7, column s:"))) << forward.notes.first().toStdString();
    }
}

// The count of the records past the sheet is that of the rows the open
// statement would still give: rows another connection commits meanwhile (a
// database in WAL mode, where it may) are not in it.
TEST(XlsExport, RecordsPastTheSheetAreThoseOfTheOpenStatement)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("wal.db");
    // Made with no script only to get a query and connection, which are then pointed at wal.db.
    auto q = SqliteQuery(dir.path(), {}, "select 1");
    q->Close();
    q->conn->Close();
    q->conn->SetConnectionString("Driver=SQLite3;Database=" + file);
    q->conn->Open();
    // In WAL mode another connection may commit while this statement stays open.
    q->conn->Execute("pragma journal_mode = wal");
    q->conn->Execute("create table t (id integer primary key, s text)");
    q->conn->Execute("with recursive c(v) as (select 1 union all select v + 1 from c where v < 70000) "
                     "insert into t select v, 'row ' || v from c");
    q->SetSQLText("select s from t order by id");
    q->SetUnidirectional(true);
    // The statement is opened before the other connection inserts.
    q->Open();
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &other), SQLITE_OK);
    // Adds 100 rows through a separate SQLite handle while the forward statement is open.
    ASSERT_EQ(sqlite3_exec(other, "insert into t (s) select s from t where id <= 100", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    // Sizing reads the result after the insert, yet the counts below keep to the 70000 rows of the
    // open statement.
    q->SizeFieldsFromData();
    TKVExport2XLS e;
    Export(e, q.get());
    EXPECT_EQ(e.RowsWritten(), 70000);
    // 70000 − 65535 = 4465 lost: the titles take one row, so 65535 records fit.
    EXPECT_EQ(e.TakeLosses(),
              QStringList{QStringLiteral("%1 row(s) beyond what one sheet holds were not written.").arg(70000 - 65535)});
}
