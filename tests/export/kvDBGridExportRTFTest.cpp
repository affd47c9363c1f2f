// The RTF writer: a golden document, the document read back by unrtf,
// escaping and encoding of text, table geometry, records side by side,
// the colour and font tables, and pictures checked down to their pixels.
// The cases run on an in-memory data set and on a real SQLite result.
#include "ExportTestData.h"
#include "kvDBGridExportRTF.h"

#include "ADODB.h"
#include "CodePage.h"
#include "SafeFile.h"
#include "SarnError.h"
#include "TestEnv.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include "QtPictureCodec.h"
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace exporttest;

namespace {

// A grid over a data set whose columns can be styled by the test.
class TStyledGrid : public TDataSetExportGrid {
public:
    using TDataSetExportGrid::TDataSetExportGrid;
    // Optional hook that runs after the fixed Arial 10 fonts are set, so a case can override any
    // part of the column; while it stays empty, every column keeps Arial 10 for both cells and
    // title.
    std::function<void(TExportColumn&)> Style;
    // Each call rebuilds the column from the base grid, so a change Style makes never carries over
    // to the next call. Style runs on every rebuild and can read state the caller changes between
    // results.
    TExportColumn Column(int index) const override
    {
        TExportColumn c = TDataSetExportGrid::Column(index);
        c.Font = TCellFont(QStringLiteral("Arial"), 10);
        c.TitleFont = TCellFont(QStringLiteral("Arial"), 10);
        if (Style) Style(c);
        return c;
    }
};

// An ADO query over an SQLite file; keeps its connection alive.
class TSqliteQuery : public TADOQuery {
public:
    // Owns the connection the query is bound to through SetConnection, so the connection lives
    // exactly as long as the returned data set.
    std::unique_ptr<TADOConnection> conn;
};

std::unique_ptr<TDataSet> SqliteQuery(const QString& folder, const QStringList& statements, const QString& select)
{
    // Counts calls across the whole process, so every call gets a new file name (rtf1.db, rtf2.db,
    // ...). Cases that share one temporary folder therefore never open a database filled by an
    // earlier case.
    static int serial = 0;
    const QString file = QDir(folder).filePath(QStringLiteral("rtf%1.db").arg(++serial));
    auto q = std::make_unique<TSqliteQuery>();
    q->conn = std::make_unique<TADOConnection>();
    // The driver and database file are named in the connection string. With the login prompt off,
    // Open needs no user interaction.
    q->conn->SetConnectionString("Driver=SQLite3;Database=" + file);
    q->conn->SetLoginPrompt(false);
    q->conn->Open();
    // Statements run in list order before the query opens, so a table's create statement must come
    // before its inserts.
    for (const QString& s : statements) q->conn->Execute(s);
    q->SetConnection(q->conn.get());
    q->SetSQLText(select);
    q->Open();
    return q;
}

// Name and Qty, from memory or from SQLite.
std::unique_ptr<TDataSet> NameQtyData(bool sqlite, const QString& folder, const QList<QPair<QString, int>>& rows)
{
    // The in-memory path builds one record per pair: Name as a 20-character string, Qty as an
    // integer.
    if (!sqlite) {
        QList<QVariantList> r;
        for (const auto& p : rows) r.append({p.first, p.second});
        return std::make_unique<TMemDataSet>(QList<TColDef>{{"Name", ftString, 20}, {"Qty", ftInteger}}, r);
    }
    // The integer primary key grows in insertion order, so "order by id" returns the rows in the
    // same order as the list, matching the in-memory data set.
    QStringList sql = {"create table t (id integer primary key, Name varchar(20), Qty integer)"};
    // The text goes in as UTF-8 bytes, so no character depends on how the
    // driver reads the statement's own text.
    for (const auto& p : rows)
        sql << QStringLiteral("insert into t (Name, Qty) values (cast(X'%1' as text), %2)")
                   .arg(QString::fromLatin1(p.first.toUtf8().toHex()))
                   .arg(p.second);
    // Only Name and Qty are selected; the id column orders the rows but never reaches the grid.
    return SqliteQuery(folder, sql, "select Name, Qty from t order by id");
}

// Attaches the grid, derives the default field-to-column mappings from it, and renders the whole
// document to bytes. It then detaches the grid, so the writer no longer points at a grid the
// caller may destroy. The same writer can then be given another grid, as the failing-record case
// does.
QByteArray Export(TKVExport& e, TExportGrid& grid)
{
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    QByteArray out = SaveToBytes(e);
    e.SetGrid(nullptr);
    return out;
}

// A small reader of RTF: control words in order, group balance, and the
// pictures (their control words and their hexadecimal data).
struct TRtfWord {
    // Letters only, without the backslash. For "\fs20", name is "fs" and param is 20.
    QByteArray name;
    bool hasParam = false;
    int param = 0;
};
struct TRtfPict {
    // Control words of the picture group, collected only before its first data character.
    QList<TRtfWord> words;
    QByteArray data;  // without white space
};
struct TRtfScan {
    QList<TRtfWord> words;
    QList<TRtfPict> picts;
    // Becomes false if a closing brace ever outnumbers the opening ones, or if groups are still
    // open at the end.
    bool balanced = true;
    // Counts control words with exactly this name. "row" does not match "rowd", because names are
    // compared whole.
    int Count(const char* name) const
    {
        int n = 0;
        for (const auto& w : words) n += w.name == name;
        return n;
    }
};

// Walks the bytes once and tracks group depth. Control words are recorded in order. Escaped
// characters are skipped so that "\{" and "\}" never change the depth. Text at the depth of an
// open \pict group is collected as picture data.
TRtfScan ScanRtf(const QByteArray& doc)
{
    TRtfScan s;
    int depth = 0;
    int pictDepth = -1;  // depth of the open picture group
    // Turns true at the first data character of the current picture. Control words after that
    // point no longer count as the picture's own words.
    bool pictText = false;
    for (qsizetype i = 0; i < doc.size(); ++i) {
        const char c = doc[i];
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            // pictDepth holds the depth inside the picture's group, so the comparison must come
            // before the decrement. A brace closing a deeper group inside the picture leaves
            // collection running.
            if (depth == pictDepth) pictDepth = -1;
            if (--depth < 0) s.balanced = false;
        } else if (c == '\\' && i + 1 < doc.size()) {
            const char d = doc[i + 1];
            // A control word is its letters, an optional minus sign with digits, and at most one
            // delimiting space, which belongs to the word. "\cellx960 abc" gives cellx with param
            // 960, and scanning resumes at "a".
            if (std::isalpha(uchar(d))) {
                TRtfWord w;
                qsizetype j = i + 1;
                while (j < doc.size() && std::isalpha(uchar(doc[j]))) w.name += doc[j++];
                qsizetype k = j;
                if (k < doc.size() && doc[k] == '-') ++k;
                if (k < doc.size() && std::isdigit(uchar(doc[k]))) {
                    while (k < doc.size() && std::isdigit(uchar(doc[k]))) ++k;
                    w.hasParam = true;
                    // The slice from the end of the letters includes the minus sign, so "-10179"
                    // converts to a negative int.
                    w.param = doc.mid(j, k - j).toInt();
                    j = k;
                }
                if (j < doc.size() && doc[j] == ' ') ++j;
                // One less than the next position, because the loop's own increment follows.
                i = j - 1;
                s.words << w;
                // A \pict word opens a new picture record at the current depth. Later words join
                // that record only at the same depth and before any data, so words in nested
                // groups are left out.
                if (w.name == "pict") {
                    pictDepth = depth;
                    pictText = false;
                    s.picts << TRtfPict();
                } else if (pictDepth == depth && !pictText) {
                    s.picts.last().words << w;
                }
            } else if (d == '\'') {
                // Skips the quote and the two hex digits; together with the loop's increment, all
                // four characters of "\'fc" are passed.
                i += 3;
            } else {
                // A control symbol such as "\{" or "\\" skips its second character, so an escaped
                // brace or backslash is never read as structure.
                ++i;
            }
        } else if (pictDepth == depth && c != '\r' && c != '\n' && c != ' ') {
            pictText = true;
            s.picts.last().data += c;
        }
    }
    // Groups still open at the end make the document unbalanced, just as an extra closing brace
    // does.
    if (depth != 0) s.balanced = false;
    return s;
}

// Every colour and font number the document uses stands in its tables.
void ExpectTablesCover(const QByteArray& doc)
{
    // Finds the first occurrence of each table; the asserts stop the check when either table is
    // missing.
    const qsizetype ct = doc.indexOf("{\\colortbl");
    const qsizetype ft = doc.indexOf("{\\fonttbl");
    ASSERT_GE(ct, 0);
    ASSERT_GE(ft, 0);
    // Counts entries by their semicolons up to the first closing brace after the table starts.
    // "{\colortbl\red0\green0\blue0;\red255\green255\blue255;}" has 2 entries, so only indexes 0
    // and 1 are valid. This relies on the tables holding no nested groups.
    const int colours = int(doc.mid(ct, doc.indexOf('}', ct) - ct).count(';'));
    const int fonts = int(doc.mid(ft, doc.indexOf('}', ft) - ft).count(';'));
    const TRtfScan s = ScanRtf(doc);
    EXPECT_TRUE(s.balanced);
    for (const auto& w : s.words) {
        if (w.name == "cf" || w.name == "cb" || w.name == "clcbpat" || w.name == "brdrcf") {
            EXPECT_LT(w.param, colours) << w.name.constData();
        }
        // A bare "\f" without a number is not a font reference. "\fs20" is named "fs" and never
        // matches.
        if (w.name == "f" && w.hasParam) { EXPECT_LT(w.param, fonts); }
    }
}

// The cells of a document: their control words and their content as text.
struct TRtfCell {
    // The control words before the cell's first space, kept as raw bytes, for example
    // "\ql\sb24\sa24\fs20\f0\cf0\cb1".
    QByteArray words;
    QString text;
};

QString DecodeRtfText(const QByteArray& rtf)
{
    QString out;
    for (qsizetype i = 0; i < rtf.size(); ++i) {
        const char c = rtf[i];
        if (c == '{' || c == '}') continue;
        if (c != '\\') {
            out += QChar(uchar(c));
            continue;
        }
        const char d = rtf[i + 1];
        if (d == '\'') {
            // Exactly two hex digits follow the quote. The loop's increment then steps past the
            // last of them.
            out += codepage::FromWindows1252(QByteArray::fromHex(rtf.mid(i + 2, 2)));
            i += 3;
        } else if (d == 'u' && (rtf[i + 2] == '-' || std::isdigit(uchar(rtf[i + 2])))) {
            qsizetype j = i + 2;
            while (rtf[j] != '?') ++j;
            // Casting through qint16 turns negative values back into units above 0x7FFF. A
            // surrogate pair arrives as two such groups, and the two units together make one
            // character in the QString.
            out += QChar(char16_t(qint16(rtf.mid(i + 2, j - i - 2).toInt())));
            i = j;
        } else if (rtf.mid(i, 6) == "\\line ") {
            out += '\n';
            i += 5;
        } else if (rtf.mid(i, 5) == "\\tab ") {
            out += '\t';
            i += 4;
        } else {
            out += QChar(uchar(d));
            ++i;
        }
    }
    return out;
}

// Each match is one table cell: "\pard\intbl{" then a run of lower-case control words, a space,
// the content, and "\cell}" with CRLF. The content match is lazy and runs across lines, so it
// stops at the first "\cell}". The row terminator line has no "{" after "\intbl" and is not
// matched.
QList<TRtfCell> Cells(const QByteArray& doc)
{
    static const QRegularExpression re(
        R"(\\pard\\intbl\{((?:\\[a-z]+-?\d*)*) (.*?)\\cell\}\r\n)",
        QRegularExpression::DotMatchesEverythingOption);
    QList<TRtfCell> cells;
    // Latin-1 maps each byte to one character, and toLatin1 below restores the same bytes. Offsets
    // and escapes therefore survive the regular expression untouched.
    auto it = re.globalMatch(QString::fromLatin1(doc));
    while (it.hasNext()) {
        auto m = it.next();
        cells << TRtfCell{m.captured(1).toLatin1(), DecodeRtfText(m.captured(2).toLatin1())};
    }
    return cells;
}

QStringList CellTexts(const QByteArray& doc)
{
    QStringList t;
    for (const auto& c : Cells(doc)) t << c.text;
    return t;
}

// unrtf's plain text of a document; characters beyond ASCII come back as
// numeric references through a configuration that names them, and are
// decoded here.
QString UnrtfText(const QString& file)
{
    // unrtf runs from the document's own folder with a configuration folder beside the document,
    // so nothing outside the temporary folder is written.
    const QString dir = QFileInfo(file).absolutePath();
    const QString cfg = dir + "/unrtf-cfg";
    QDir().mkpath(cfg);
    QByteArray conf = testenv::ReadFile("/usr/share/unrtf/text.conf");
    // Adds an output rule that prints each character beyond ASCII as "&#N;" with its decimal
    // number. The decoding below needs this form.
    conf += "\nunisymbol_print\n\t&#%;\n";
    testenv::WriteFile(cfg + "/text.conf", conf);
    QString out;
    const int rc =
        testenv::RunCommand("cd '" + dir + "' && unrtf -P '" + cfg + "' --text '" + file + "' 2>&1", &out);
    EXPECT_EQ(rc, 0) << out.toStdString();
    static const QRegularExpression ref(R"(&#(\d+);)");
    QString text;
    qsizetype last = 0;
    auto it = ref.globalMatch(out);
    while (it.hasNext()) {
        auto m = it.next();
        text += out.mid(last, m.capturedStart() - last);
        // Each reference becomes one UTF-16 unit. Two consecutive references for the halves of a
        // character beyond the BMP join into that character again.
        text += QChar(char16_t(m.captured(1).toUInt()));
        last = m.capturedEnd();
    }
    text += out.mid(last);
    return text;
}

// A picture with distinct pixels: a gradient with a red corner.
QImage TestPicture(int w, int h)
{
    // The red channel runs from 0 to 255 across, green from 0 to 255 down, and blue stays at 128.
    // With w = 40, x = 39 gives 39*255/39 = 255. max(1, w - 1) keeps a width or height of 1 from
    // dividing by zero.
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb((x * 255) / std::max(1, w - 1), (y * 255) / std::max(1, h - 1), 128));
    // The single red corner differs from every other pixel, so a decoder that flips or mirrors the
    // rows fails the pixel comparison.
    img.setPixel(0, 0, qRgb(255, 0, 0));
    return img;
}

QByteArray Png(const QImage& img)
{
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes;
}

// Reads a device-independent bitmap through Qt's BMP reader, after the
// 14-byte file header that a .bmp file puts before it.
QImage ReadDib(const QByteArray& dib)
{
    // A .bmp file begins with "BM" and the total file size. Four zero bytes follow (the single
    // u32(0)). The last field is the offset to the pixels: 14 + 40, which assumes a 40-byte info
    // header and no colour table. A 48-byte DIB gives a file size of 62 and an offset of 54.
    QByteArray file = "BM";
    auto u32 = [&](quint32 v) {
        for (int k = 0; k < 4; ++k) file += char((v >> (8 * k)) & 0xFF);
    };
    u32(quint32(14 + dib.size()));
    u32(0);
    u32(14 + 40);
    file += dib;
    return QImage::fromData(file, "BMP");
}

// Little-endian reads. The caller must keep at + 3 inside the array.
quint32 U32(const QByteArray& b, qsizetype at)
{
    return quint32(uchar(b[at])) | quint32(uchar(b[at + 1])) << 8 | quint32(uchar(b[at + 2])) << 16 |
           quint32(uchar(b[at + 3])) << 24;
}
quint16 U16(const QByteArray& b, qsizetype at)
{
    return quint16(uchar(b[at]) | uchar(b[at + 1]) << 8);
}

// Walks a metafile's records; gives the bitmap of its one StretchDIB record
// and checks the header, the mapping mode, the window and the end record.
QImage ReadWmf(const QByteArray& wmf, QSize expectWindow)
{
    // The header is 18 bytes. The 32-bit value at offset 6 gives the file size in 16-bit words, so
    // doubling it must give the byte length exactly.
    EXPECT_GE(wmf.size(), 18);
    EXPECT_EQ(U16(wmf, 0), 1);
    EXPECT_EQ(U16(wmf, 2), 9);
    EXPECT_EQ(U16(wmf, 4), 0x0300);
    EXPECT_EQ(qsizetype(U32(wmf, 6)) * 2, wmf.size());
    // The header's largest record size, in words. No record may exceed it.
    const quint32 maxRecord = U32(wmf, 12);
    qsizetype at = 18;
    QImage picture;
    bool sawEof = false, sawMode = false, sawExt = false;
    while (at + 6 <= wmf.size()) {
        // Each record starts with its size in 16-bit words and a 16-bit function number. Its
        // parameters start at byte 6.
        const quint32 words = U32(wmf, at);
        const quint16 func = U16(wmf, at + 4);
        EXPECT_GE(words, 3u);
        EXPECT_LE(words, maxRecord);
        EXPECT_LE(at + qsizetype(words) * 2, wmf.size());
        if (func == 0x0103) {
            EXPECT_EQ(U16(wmf, at + 6), 8);  // MM_ANISOTROPIC
            sawMode = true;
        } else if (func == 0x020C) {
            // The window's parameters come height first, then width.
            EXPECT_EQ(U16(wmf, at + 6), expectWindow.height());
            EXPECT_EQ(U16(wmf, at + 8), expectWindow.width());
            sawExt = true;
        } else if (func == 0x0F43) {
            EXPECT_EQ(U32(wmf, at + 6), 0x00CC0020u);
            EXPECT_EQ(U16(wmf, at + 20), expectWindow.height());  // destination height, width
            EXPECT_EQ(U16(wmf, at + 22), expectWindow.width());
            // The bitmap is the rest of the record after the 22 bytes of parameters that follow
            // the 6-byte record header.
            picture = ReadDib(wmf.mid(at + 28, qsizetype(words) * 2 - 28));
        } else if (func == 0) {
            sawEof = true;
            // The end record must be the last: once it is passed, at must equal the file size.
            at += qsizetype(words) * 2;
            break;
        }
        // A record shorter than 3 words would not move at forward, or would move it into its own
        // header, so the walk stops instead of looping.
        if (words < 3) break;
        at += qsizetype(words) * 2;
    }
    EXPECT_TRUE(sawMode && sawExt && sawEof);
    EXPECT_EQ(at, wmf.size());
    return picture;
}

// A picture's hex: even length, upper-case hexadecimal only.
void ExpectHex(const QByteArray& hex)
{
    // Each byte takes two hex digits. Lower-case letters, whitespace or other characters fail the
    // pattern.
    EXPECT_EQ(hex.size() % 2, 0);
    static const QRegularExpression upperHex("^[0-9A-F]+$");
    EXPECT_TRUE(upperHex.match(QString::fromLatin1(hex)).hasMatch()) << hex.left(64).constData();
}

void ExpectSamePixels(const QImage& got, const QImage& want)
{
    ASSERT_FALSE(got.isNull());
    ASSERT_EQ(got.size(), want.size());
    // Both images are converted to one format, so only pixel values are compared, not how each
    // decoder stores them.
    const QImage a = got.convertToFormat(QImage::Format_RGB32);
    const QImage b = want.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) ASSERT_EQ(a.pixel(x, y), b.pixel(x, y)) << x << "," << y;
}

QString GoldenPath(const QString& name)
{
    return testenv::SourceDir() + "/fixtures/export/rtf/" + name;
}

// Compares with a golden file; a difference leaves the bytes written beside
// the temporary folder's other files for a look.
void ExpectGolden(const QByteArray& got, const QString& name)
{
    const QByteArray want = testenv::ReadFile(GoldenPath(name));
    if (got != want) {
        // The actual bytes go to the system temporary folder under "rtf-actual-" plus the golden
        // name, for example rtf-actual-small.rtf.
        const QString actual = QDir::temp().filePath("rtf-actual-" + name);
        testenv::WriteFile(actual, got);
        ADD_FAILURE() << "differs from the golden " << name.toStdString() << "; written to " << actual.toStdString();
    }
}

const QList<QPair<QString, int>> kGoldenRows = {
    {QString::fromUtf8("Zürich € 日本"), 12},
    {"{a}\\b", -3},
    {"Ann", 7},
};

// The golden document's look: two columns of 64 and 100 pixels, a coloured
// and right-aligned Qty in another font, bold underlined titles, and a
// handler that shades negative quantities.
void StyleGolden(TStyledGrid& grid)
{
    // At 96 dpi these widths become cell boundaries at 64*15 = 960 and 960 + 100*15 = 2460 twips.
    grid.SetColumnWidth(0, 64);
    grid.SetColumnWidth(1, 100);
    grid.Style = [](TExportColumn& c) {
        c.TitleFont.Bold = true;
        c.TitleFont.Underline = true;
        // Field names are compared without regard to case, so mappings or data sources that spell
        // the name differently still match.
        if (c.FieldName.compare("Qty", Qt::CaseInsensitive) == 0) {
            c.Alignment = taRightJustify;
            c.Color = TCellColor(255, 255, 204);
            c.Font = TCellFont("Courier New", 9);
            c.Font.Italic = true;
            c.FontColor = TCellColor(128, 0, 0);
            c.TitleAlignment = taCenter;
        } else {
            c.Alignment = taLeftJustify;
        }
    };
    grid.OnGetCellParams = [](TDataSetExportGrid*, const TExportColumn& c, TDBGridCellParams& p) {
        // The null check on Field comes first. Only a Qty below zero, here the -3 row, is shaded
        // pink and struck out.
        if (c.Field && c.FieldName.compare("Qty", Qt::CaseInsensitive) == 0 && c.Field->AsInteger() < 0) {
            p.Background = TCellColor(255, 200, 200);
            p.Font.StrikeOut = true;
        }
    };
}

}  // namespace

TEST(RtfExport, SmallTableMatchesGoldenFromMemoryAndSqlite)
{
    QTemporaryDir dir;
    // Both sources must produce the very same golden bytes. The counter in SqliteQuery gives the
    // second pass its own database file in the shared folder.
    for (bool sqlite : {false, true}) {
        SCOPED_TRACE(sqlite ? "sqlite" : "memory");
        auto ds = NameQtyData(sqlite, dir.path(), kGoldenRows);
        TStyledGrid grid(ds.get());
        StyleGolden(grid);
        TKVExport2RTF e;
        const QByteArray doc = Export(e, grid);
        ExpectGolden(doc, "small.rtf");
        ExpectTablesCover(doc);
    }
}

TEST(RtfExport, UnrtfReadsEveryValueBack)
{
    QTemporaryDir dir;
    // "\par" in the data must come back as literal text, not as a paragraph break. The emoji
    // exercises a surrogate pair.
    const QList<QPair<QString, int>> rows = {
        {QString::fromUtf8("Zürich € 日本"), 1},
        {"{a}\\b \\par x", 2},
        {QString::fromUtf8("Ωmega ćević “q”"), 3},
        {QString::fromUtf8("emoji 😀 end"), 4},
    };
    for (bool sqlite : {false, true}) {
        SCOPED_TRACE(sqlite ? "sqlite" : "memory");
        auto ds = NameQtyData(sqlite, dir.path(), rows);
        TStyledGrid grid(ds.get());
        TKVExport2RTF e;
        const QString file = dir.filePath(sqlite ? "sqlite.rtf" : "memory.rtf");
        e.SetGrid(&grid);
        e.BuildDefaultMappings();
        e.SaveToFile(file);
        const QString text = UnrtfText(file);
        EXPECT_TRUE(text.contains("Name")) << text.toStdString();
        EXPECT_TRUE(text.contains("Qty"));
        for (const auto& r : rows) {
            // unrtf splits a character beyond the BMP into its two halves,
            // which the decoding above joins again.
            EXPECT_TRUE(text.contains(r.first)) << r.first.toStdString() << "\n" << text.toStdString();
            EXPECT_TRUE(text.contains(QString::number(r.second)));
        }
        // Our own reading of the cells agrees.
        QStringList want = {"Name", "Qty"};
        for (const auto& r : rows) want << r.first << QString::number(r.second);
        // The expected cells are the two titles, then each record's Name and Qty in row order.
        EXPECT_EQ(CellTexts(testenv::ReadFile(file)), want);
    }
}

TEST(RtfExport, TextEscapingAndEncoding)
{
    struct Case {
        const char* name;
        QString text;
        QByteArray rtf;
    };
    const Case cases[] = {
        {"plain", "abc 123", "abc 123"},
        {"braces and backslash", "{a}\\b", "\\{a\\}\\\\b"},
        {"Windows-1252 as hex", QString::fromUtf8("Zürich €"), "Z\\'fcrich \\'80"},
        {"typographic quotes from 0x80 to 0x9F", QString::fromUtf8("“x”…"), "\\'93x\\'94\\'85"},
        {"beyond Windows-1252", QString::fromUtf8("日本"), "{\\u26085?}{\\u26412?}"},
        {"above 0x7FFF negative", QString(QChar(0xFF21)), "{\\u-223?}"},
        {"a surrogate pair in one group", QString::fromUtf8("😀"), "{\\u-10179?\\u-8704?}"},
        {"line breaks", "a\r\nb\nc\rd", "a\\line b\\line c\\line d"},
        {"tab", "a\tb", "a\\tab b"},
        {"other control characters left out", QString("a") + QChar(1) + QChar(0x7F) + "b", "ab"},
        {"C1 control as Unicode", QString(QChar(0x81)), "{\\u129?}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TKVExport2RTF::RTFText(c.text), c.rtf);
        // Decoding must give back the input, except for the characters the writer drops (0x01 and
        // 0x7F) and the line breaks. CRLF, a lone LF and a lone CR all become "\line", so each
        // reads back as a single newline.
        EXPECT_EQ(DecodeRtfText(c.rtf), QString(c.text).remove(QChar(1)).remove(QChar(0x7F)).replace("\r\n", "\n").replace('\r', '\n'));
    }
}

TEST(RtfExport, EdgeCases)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        std::function<void(TStyledGrid&, TKVExport2RTF&)> setup;
        QList<QPair<QString, int>> rows;
        std::function<void(const QByteArray&)> check;
    };
    // Maps only Name, so the table has one column.
    auto oneColumnGrid = [](TStyledGrid& g, TKVExport2RTF& e) {
        (void)g;
        e.SetMappingLines({"Name=Name"});
    };
    const Case cases[] = {
        {"Arial 10 gives fs20 and f0; the font table names it", oneColumnGrid, {{"x", 1}},
         [](const QByteArray& doc) {
             // The font table has a single entry here. Ten points is written as 20 half-points,
             // "\fs20".
             EXPECT_TRUE(doc.contains("{\\fonttbl\\f0\\fnil Arial;}\r\n"));
             for (const auto& c : Cells(doc)) EXPECT_TRUE(c.words.contains("\\fs20\\f0\\cf0")) << c.words.constData();
         }},
        {"braces and backslash escaped", oneColumnGrid, {{"{x}\\y", 1}},
         [](const QByteArray& doc) { EXPECT_TRUE(doc.contains("\\cb1 \\{x\\}\\\\y\\cell}")); }},
        {"columns of 64 and 100 pixels at 96 dpi",
         [](TStyledGrid& g, TKVExport2RTF&) {
             g.SetColumnWidth(0, 64);
             g.SetColumnWidth(1, 100);
         },
         {{"x", 1}},
         [](const QByteArray& doc) {
             const TRtfScan s = ScanRtf(doc);
             QList<int> cellx;
             for (const auto& w : s.words)
                 if (w.name == "cellx") cellx << w.param;
             // Each boundary is cumulative. The pair appears twice: once for the title row and
             // once for the record row.
             EXPECT_EQ(cellx, (QList<int>{960, 2460, 960, 2460}));
         }},
        {"bold underlined title: b then ul after the size",
         [](TStyledGrid& g, TKVExport2RTF& e) {
             g.Style = [](TExportColumn& c) {
                 c.TitleFont.Bold = true;
                 c.TitleFont.Underline = true;
             };
             e.SetMappingLines({"Name=Name"});
         },
         {{"x", 1}},
         [](const QByteArray& doc) {
             const auto cells = Cells(doc);
             ASSERT_EQ(cells.size(), 2);
             // The title cell has background index 2 and the record cell index 1. In the colour
             // table checked below, those are grey 192 and white.
             EXPECT_EQ(cells[0].words, "\\ql\\sb24\\sa24\\fs20\\b\\ul\\f0\\cf0\\cb2");
             EXPECT_EQ(cells[1].words, "\\ql\\sb24\\sa24\\fs20\\f0\\cf0\\cb1");
         }},
        {"every style word in order", [](TStyledGrid& g, TKVExport2RTF& e) {
             g.Style = [](TExportColumn& c) {
                 c.Font = TCellFont("Arial", 12);
                 c.Font.Bold = true;
                 c.Font.Italic = true;
                 c.Font.StrikeOut = true;
                 c.Font.Underline = true;
             };
             e.SetMappingLines({"Name=Name"});
         },
         {{"x", 1}},
         [](const QByteArray& doc) { EXPECT_EQ(Cells(doc)[1].words, "\\ql\\sb24\\sa24\\fs24\\b\\i\\strike\\ul\\f0\\cf0\\cb1"); }},
        {"flat grid: sb12 sa12",
         [](TStyledGrid& g, TKVExport2RTF&) { g.SetFlat(true); }, {{"x", 1}},
         [](const QByteArray& doc) {
             // A flat grid changes the space before and after each paragraph from 24 to 12 in
             // every cell, titles included.
             for (const auto& c : Cells(doc)) EXPECT_TRUE(c.words.contains("\\sb12\\sa12"));
         }},
        {"no titles on a grid without dgTitles",
         [](TStyledGrid& g, TKVExport2RTF&) { g.SetOptions(g.Options() & ~TExportGrid::dgTitles); }, {{"x", 1}},
         [](const QByteArray& doc) { EXPECT_EQ(CellTexts(doc), (QStringList{"x", "1"})); }},
        {"an empty result: titles only", nullptr, {},
         [](const QByteArray& doc) {
             EXPECT_EQ(CellTexts(doc), (QStringList{"Name", "Qty"}));
             // The only row written is the title row.
             EXPECT_EQ(ScanRtf(doc).Count("row"), 1);
         }},
        {"the mapping's title heads the column",
         [](TStyledGrid&, TKVExport2RTF& e) { e.SetMappingLines({"QTY=Quantity", "name=Who"}); }, {{"x", 1}},
         [](const QByteArray& doc) { EXPECT_EQ(CellTexts(doc), (QStringList{"Quantity", "Who", "1", "x"})); }},
        {"alignment from the cell parameters",
         [](TStyledGrid& g, TKVExport2RTF& e) {
             e.SetMappingLines({"Name=Name"});
             g.OnGetCellParams = [](TDataSetExportGrid*, const TExportColumn&, TDBGridCellParams& p) {
                 p.Alignment = taCenter;
             };
         },
         {{"x", 1}},
         [](const QByteArray& doc) { EXPECT_TRUE(Cells(doc)[1].words.startsWith("\\qc")); }},
        {"borders: left, top, bottom, right, black", oneColumnGrid, {{"x", 1}},
         [](const QByteArray& doc) {
             // Every cell has single black borders on all four sides in the order left, top,
             // bottom, right, followed by its shading and its boundary.
             EXPECT_TRUE(doc.contains("\\trowd\\trgaph40\r\n\\clbrdrl\\brdrs\\brdrcf0\r\n\\clbrdrt\\brdrs\\brdrcf0\r\n"
                                      "\\clbrdrb\\brdrs\\brdrcf0\r\n\\clbrdrr\\brdrs\\brdrcf0\r\n"
                                      "\\clcbpat1\\cellx"));
             // The table starts with black, white and grey, in that order, which gives the indexes
             // 0, 1 and 2 used throughout.
             EXPECT_TRUE(doc.contains("{\\colortbl\\red0\\green0\\blue0;\\red255\\green255\\blue255;"
                                      "\\red192\\green192\\blue192;}"));
         }},
        {"a colour and font only a handler uses stand in the tables",
         [](TStyledGrid& g, TKVExport2RTF&) {
             g.OnGetCellParams = [](TDataSetExportGrid*, const TExportColumn& c, TDBGridCellParams& p) {
                 // Only the Qty cell of the second record changes, so these colours and the font
                 // appear nowhere else.
                 if (c.Index == 1 && c.Field->AsInteger() == 2) {
                     p.Background = TCellColor(1, 2, 3);
                     p.FontColor = TCellColor(250, 251, 252);
                     p.Font = TCellFont("Handler Font", 8);
                 }
             };
         },
         {{"a", 1}, {"b", 2}},
         [](const QByteArray& doc) {
             EXPECT_TRUE(doc.contains("\\red1\\green2\\blue3;"));
             EXPECT_TRUE(doc.contains("\\red250\\green251\\blue252;"));
             EXPECT_TRUE(doc.contains("\\fnil Handler Font;"));
             // Eight points gives "\fs16". The new font is index 1, after Arial. The background is
             // registered before the font colour and takes index 3, the font colour index 4.
             EXPECT_TRUE(doc.contains("\\fs16\\f1\\cf4\\cb3 2\\cell}"));
         }},
    };
    // Every case runs on both sources and builds a new data set from the case's rows each time.
    for (bool sqlite : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (sqlite ? " (sqlite)" : " (memory)"));
            auto ds = NameQtyData(sqlite, dir.path(), c.rows);
            TStyledGrid grid(ds.get());
            TKVExport2RTF e;
            if (c.setup) c.setup(grid, e);
            const QByteArray doc = Export(e, grid);
            // Every document opens with the header and the colour table right after it, and ends
            // by closing the last row and then the document.
            EXPECT_TRUE(doc.startsWith("{\\rtf1\\ansi\\ansicpg1252\r\n{\\colortbl"));
            EXPECT_TRUE(doc.endsWith("\\pard\\intbl\\row}\r\n}"));
            ExpectTablesCover(doc);
            c.check(doc);
        }
    }
}

TEST(RtfExport, RecordsSideBySide)
{
    struct Case {
        const char* name;
        int destCols;
        int records;
        TRecordRange range;
        QList<QStringList> rows;  // the record rows' cell texts
    };
    const Case cases[] = {
        {"DestCols 3, five records: the second row completed by one blank", 3, 5, rrAll,
         {{"A", "B", "C"}, {"D", "E", ""}}},
        {"DestCols 3, four records: two blanks", 3, 4, rrAll, {{"A", "B", "C"}, {"D", "", ""}}},
        {"DestCols 2, complete rows need no blank", 2, 4, rrAll, {{"A", "B"}, {"C", "D"}}},
        {"DestCols 3 backwards", 3, 4, rrToFirst, {{"D", "C", "B"}, {"A", "", ""}}},
        {"DestCols 4, fewer records than a row", 4, 2, rrAll, {{"A", "B", "", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ds = Letters(c.records);
        TStyledGrid grid(ds.get());
        // Each record's shading tells it from the others.
        grid.OnGetCellParams = [](TDataSetExportGrid*, const TExportColumn& col, TDBGridCellParams& p) {
            // Red is 100 plus the letter's offset from "A", so A gives (100,0,0) and B gives
            // (101,0,0), which tells each record's cells apart.
            p.Background = TCellColor(100 + col.Field->AsString()[0].unicode() - 'A', 0, 0);
        };
        TKVExport2RTF e;
        // Puts this many records side by side in one table row. The title row repeats the column
        // title once per slot.
        e.SetDestCols(c.destCols);
        e.SetRecordRange(c.range);
        const QByteArray doc = Export(e, grid);
        ExpectTablesCover(doc);
        const TRtfScan s = ScanRtf(doc);
        // One title row plus one row per group of records; each row has exactly one "\trowd" and
        // one "\row".
        EXPECT_EQ(s.Count("row"), 1 + c.rows.size());
        EXPECT_EQ(s.Count("trowd"), 1 + c.rows.size());
        QStringList want(c.destCols, "Val");
        for (const auto& r : c.rows) want += r;
        EXPECT_EQ(CellTexts(doc), want);
        // Each record's cell definition carries its own shading; a blank
        // cell has the column's colour.
        QList<int> shading;
        for (const auto& w : s.words)
            if (w.name == "clcbpat") shading << w.param;
        QStringList keys;
        // The colour list's keys are the three components, each padded to width 3. Grey becomes
        // "192192192" and (100,0,0) becomes "100  0  0".
        for (int i : shading) keys << e.ColorList().at(i);
        // Title cells are grey and blank cells are white. Each record cell has its handler colour.
        QStringList wantKeys(c.destCols, QString::asprintf("%3d%3d%3d", 192, 192, 192));
        for (const auto& r : c.rows)
            for (const QString& t : r)
                wantKeys << (t.isEmpty() ? QString::asprintf("%3d%3d%3d", 255, 255, 255)
                                         : QString::asprintf("%3d%3d%3d", 100 + t[0].unicode() - 'A', 0, 0));
        EXPECT_EQ(keys, wantKeys);
    }
}

TEST(RtfExport, OneFileSequenceCompletesTheLastRowWithBlanks)
{
    // The run's one-file mode never calls EndExport, so the footer runs
    // while the export is still active: the last row still gets blanks, not
    // the current record once more.
    auto first = Letters(3);
    // The two results of the sequence are 3 and 2 records, which with 2 per row gives A B / C A /
    // B and a blank.
    auto second = Letters(2);
    TStyledGrid grid(first.get());
    TKVExport2RTF e;
    e.SetDestCols(2);
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    e.BeginExport();
    e.StartExport(&buf);
    e.ExportRows(&buf);
    EXPECT_EQ(buf.size(), 0) << "the document is written whole at the end";
    // The second result replaces the data set while the export stays open, so its records continue
    // the table where the first stopped.
    grid.SetDataSet(second.get());
    e.ExportRows(&buf);
    e.FinishExport(&buf);
    const QByteArray doc = buf.data();
    EXPECT_EQ(CellTexts(doc), (QStringList{"Val", "Val", "A", "B", "C", "A", "B", ""}));
    ExpectTablesCover(doc);
}

TEST(RtfExport, FailingRecordLeavesNothingOfItself)
{
    // The handler throws on record B only while the 3-record set is attached, so the second set
    // exports normally.
    auto first = Letters(3);
    auto second = Letters(2);
    TStyledGrid grid(first.get());
    grid.OnGetCellParams = [](TDataSetExportGrid* g, const TExportColumn& c, TDBGridCellParams&) {
        if (g->DataSet()->RecordCount() == 3 && c.Field->AsString() == "B") throw ESarnError("bad record");
    };
    TKVExport2RTF e;
    e.SetDestCols(2);
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    e.BeginExport();
    e.StartExport(&buf);
    // Record A went through, B fails, and C is never reached. The table keeps A and nothing of B.
    EXPECT_THROW(e.ExportRows(&buf), ESarnError);
    grid.SetDataSet(second.get());
    e.ExportRows(&buf);
    e.FinishExport(&buf);
    const QByteArray doc = buf.data();
    // A from the first set, then A and B from the second, give the rows (A,A) and (B,blank).
    EXPECT_EQ(CellTexts(doc), (QStringList{"Val", "Val", "A", "A", "B", ""}));
    ExpectTablesCover(doc);

    // The same writer starts the next document clean, and its tables hold
    // what both documents use.
    TStyledGrid plain(second.get());
    // A new export with the same writer and a grid without a handler must contain only its own two
    // records.
    const QByteArray again = Export(e, plain);
    EXPECT_EQ(CellTexts(again), (QStringList{"Val", "Val", "A", "B"}));
    ExpectTablesCover(again);
}

TEST(RtfExport, PicturesAsMetafileAndBitmap)
{
    QTemporaryDir dir;
    // One picture fits the 100-pixel column. The other is wider and must be scaled down.
    const QImage small = TestPicture(40, 30);
    const QImage wide = TestPicture(200, 100);
    struct Source {
        const char* name;
        std::function<std::unique_ptr<TDataSet>()> make;
    };
    const Source sources[] = {
        {"memory graphic field",
         [&] {
             return std::make_unique<TMemDataSet>(QList<TColDef>{{"Name", ftString, 10}, {"Pic", ftGraphic}},
                                                  QList<QVariantList>{{"small", Png(small)}, {"wide", Png(wide)}});
         }},
        {"sqlite blob",
         [&] {
             return SqliteQuery(dir.path(),
                                {"create table p (id integer primary key, Name varchar(10), Pic longvarbinary)",
                                 "insert into p (Name, Pic) values ('small', X'" + Png(small).toHex() + "')",
                                 "insert into p (Name, Pic) values ('wide', X'" + Png(wide).toHex() + "')"},
                                "select Name, Pic from p order by id");
         }},
    };
    for (const auto& src : sources) {
        for (bool bmp : {false, true}) {
            SCOPED_TRACE(std::string(src.name) + (bmp ? " as bitmap" : " as metafile"));
            auto ds = src.make();
            TStyledGrid grid(ds.get());
            grid.SetDrawGraphic(true);
            // Only the picture column's width is set, and it decides the shown size of each
            // picture.
            grid.SetColumnWidth(1, 100);
            TKVExport2RTF e;
            e.SetIncludeImages(true);
            e.SetConvertImagesToBMP(bmp);
            const QString file = dir.filePath("pict.rtf");
            e.SetGrid(&grid);
            e.BuildDefaultMappings();
            e.SaveToFile(file);
            const QByteArray doc = testenv::ReadFile(file);
            ExpectTablesCover(doc);
            const TRtfScan s = ScanRtf(doc);
            ASSERT_EQ(s.picts.size(), 2);
            const QList<QImage> want = {small, wide};
            // Shown width: 40 fits the column (100 - 6); 200 is limited to 94
            // and the height scaled by 94/200, to 47.
            const QList<QPair<int, int>> goals = {{40 * 15, 30 * 15}, {94 * 15, 47 * 15}};
            for (int i = 0; i < 2; ++i) {
                const TRtfPict& p = s.picts[i];
                ExpectHex(p.data);
                QList<QByteArray> names;
                QMap<QByteArray, int> params;
                for (const auto& w : p.words) {
                    names << w.name;
                    params[w.name] = w.param;
                }
                EXPECT_EQ(params["picwgoal"], goals[i].first);
                EXPECT_EQ(params["pichgoal"], goals[i].second);
                const QByteArray bytes = QByteArray::fromHex(p.data);
                if (bmp) {
                    EXPECT_TRUE(names.contains("dibitmap"));
                    // For bitmaps, picw and pich give the source size in pixels, not the shown
                    // size.
                    EXPECT_EQ(params["picw"], want[i].width());
                    EXPECT_EQ(params["pich"], want[i].height());
                    ExpectSamePixels(ReadDib(bytes), want[i]);
                } else {
                    EXPECT_EQ(names.first(), "wmetafile");
                    // The metafile group must start with its own word, with 8 as its mapping mode.
                    EXPECT_EQ(params["wmetafile"], 8);
                    ExpectSamePixels(ReadWmf(bytes, want[i].size()), want[i]);
                }
            }
            // Picture cells are centred; the text cells keep their alignment.
            const auto cells = Cells(doc);
            // A title row and two records, with two cells each. cells[2] is the first record's
            // Name and cells[3] its picture.
            ASSERT_EQ(cells.size(), 6);
            EXPECT_TRUE(cells[3].words.startsWith("\\qc"));
            EXPECT_TRUE(cells[2].words.startsWith("\\ql"));
            // unrtf finds both pictures and every text.
            const QString text = UnrtfText(file);
            // unrtf reports each picture group it meets with this phrase, so the count must equal
            // the two pictures.
            EXPECT_EQ(text.count("picture data found"), 2) << text.toStdString();
            EXPECT_TRUE(text.contains("small") && text.contains("wide"));
        }
    }
}

TEST(RtfExport, GlyphsAndWhenPicturesAreLeftOut)
{
    auto ds = std::make_unique<TMemDataSet>(
        QList<TColDef>{{"Flag", ftBoolean}, {"Note", ftMemo}, {"Pic", ftGraphic}},
        QList<QVariantList>{{true, "line one\r\nline two", Png(TestPicture(4, 3))}, {QVariant(), QVariant(), QVariant()}});
    struct Case {
        const char* name;
        bool images, memo, drawBool, drawGraphic;
        int picts;
        QStringList cells;  // the record cells' texts ("" for a picture or a null)
    };
    const Case cases[] = {
        {"images off: text only", false, false, true, true, 0, {"True", "(MEMO)", "(GRAPHIC)", "", "(Memo)", "(Graphic)"}},
        {"glyphs for the boolean and the memo, the picture itself", true, false, true, true, 3,
         {"", "", "", "", "(Memo)", "(Graphic)"}},
        {"memo text wanted: the memo is text, not its glyph", true, true, true, true, 2,
         {"", "line one\nline two", "", "", "", "(Graphic)"}},
        {"booleans as text, pictures as glyphs", true, false, false, false, 2, {"True", "", "", "", "(Memo)", "(Graphic)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TStyledGrid grid(ds.get());
        grid.SetDrawBool(c.drawBool);
        grid.SetDrawGraphic(c.drawGraphic);
        TKVExport2RTF e;
        e.SetIncludeImages(c.images);
        e.SetIncludeMemo(c.memo);
        // Without titles, the cells are the two records' three cells each.
        e.SetNeedTitle(false);
        const QByteArray doc = Export(e, grid);
        const TRtfScan s = ScanRtf(doc);
        EXPECT_EQ(s.picts.size(), c.picts);
        for (const auto& p : s.picts) ExpectHex(p.data);
        // A picture cell's text is its picture group: reduce it to "".
        QStringList got;
        // A picture cell's decoded text still holds the control word names, so any text containing
        // "pict" stands for a picture.
        for (const auto& cell : Cells(doc)) got << (cell.text.contains("pict") ? QString() : cell.text);
        EXPECT_EQ(got, c.cells);
        ExpectTablesCover(doc);
    }
}

TEST(RtfExport, LargeDocumentPassesThroughTheTemporaryFile)
{
    // Three big pictures make a body of some 18 MB. With a handler that may
    // change the cells' looks it is kept aside in a temporary file until the
    // footer; without one it goes straight to the file. Both give the same
    // document.
    const QImage big = TestPicture(1000, 1000);
    auto ds = std::make_unique<TMemDataSet>(
        QList<TColDef>{{"Pic", ftGraphic}},
        QList<QVariantList>{{Png(big)}, {Png(big)}, {Png(big)}});
    QTemporaryDir dir;
    QByteArray docs[2];
    for (bool handled : {true, false}) {
        SCOPED_TRACE(handled ? "kept aside" : "straight");
        TStyledGrid grid(ds.get());
        grid.SetDrawGraphic(true);
        // A handler that does nothing still counts as one, which routes the body through the
        // temporary file.
        if (handled) grid.OnGetCellParams = [](TDataSetExportGrid*, const TExportColumn&, TDBGridCellParams&) {};
        TKVExport2RTF e;
        e.SetIncludeImages(true);
        e.SetConvertImagesToBMP(true);
        const QString file = dir.filePath("big.rtf");
        e.SetGrid(&grid);
        e.BuildDefaultMappings();
        e.SaveToFile(file);
        const QByteArray doc = testenv::ReadFile(file);
        EXPECT_GT(doc.size(), 18'000'000);
        const TRtfScan s = ScanRtf(doc);
        EXPECT_TRUE(s.balanced);
        ASSERT_EQ(s.picts.size(), 3);
        // Only the last picture is decoded, which shows the body survived to its end after the
        // temporary file.
        ExpectSamePixels(ReadDib(QByteArray::fromHex(s.picts[2].data)), big);
        docs[handled ? 0 : 1] = doc;
    }
    // EXPECT_TRUE on the comparison reports a mismatch without printing two documents of this
    // size.
    EXPECT_TRUE(docs[0] == docs[1]);
}

TEST(RtfExport, PictureHelpers)
{
    // Rows of a bitmap are padded to four bytes and stored bottom-up in BGR.
    QImage img(1, 2, QImage::Format_RGB32);
    img.setPixel(0, 0, qRgb(1, 2, 3));
    img.setPixel(0, 1, qRgb(4, 5, 6));
    const QByteArray dib = TKVExport2RTF::DIBBytes(ToCellPicture(img));
    // A 40-byte header, then two rows of one pixel: 3 bytes of colour padded to 4 each.
    ASSERT_EQ(dib.size(), 40 + 2 * 4);
    // The bottom row comes first. (4,5,6) is stored as 06 05 04 with one pad byte, then (1,2,3) as
    // 03 02 01 00.
    EXPECT_EQ(dib.mid(40), QByteArray::fromHex("06050400" "03020100"));
    EXPECT_EQ(TKVExport2RTF::DIBToHex(ToCellPicture(img)), dib.toHex().toUpper());
    // Transparent parts come out white.
    QImage clear(2, 1, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    // Both transparent pixels become FF FF FF, so the first 6 pixel bytes are all 0xFF.
    EXPECT_EQ(TKVExport2RTF::DIBBytes(ToCellPicture(clear)).mid(40, 6), QByteArray(6, char(0xFF)));
    const QByteArray wmf = TKVExport2RTF::WMFBytes(ToCellPicture(img));
    ExpectSamePixels(ReadWmf(wmf, QSize(1, 2)), img);
    // 100 * 1440 / 96 = 1500 and 10 * 1440 / 120 = 120. A resolution of 0 gives 7 * 15 = 105, the
    // same as 96 dpi.
    EXPECT_EQ(TKVExport2RTF::PixelsToTwips(100, 96), 1500);
    EXPECT_EQ(TKVExport2RTF::PixelsToTwips(1, 96), 15);
    EXPECT_EQ(TKVExport2RTF::PixelsToTwips(10, 120), 120);
    EXPECT_EQ(TKVExport2RTF::PixelsToTwips(7, 0), 105);
}

TEST(RtfExport, ColourAndFontIndexes)
{
    TKVExport2RTF e;
    // A new writer starts with empty lists. Indexes are given in order of first request, and
    // asking again returns the existing index.
    EXPECT_EQ(e.GetColorIndex(TCellColor(0, 0, 0)), 0);
    EXPECT_EQ(e.GetColorIndex(TCellColor(255, 128, 7)), 1);
    EXPECT_EQ(e.GetColorIndex(TCellColor(0, 0, 0)), 0);
    // Each key is the three components, each padded to width 3.
    EXPECT_EQ(e.ColorList(), (QStringList{"  0  0  0", "255128  7"}));
    EXPECT_EQ(e.GetFontIndex("Arial"), 0);
    EXPECT_EQ(e.GetFontIndex("Courier New"), 1);
    EXPECT_EQ(e.GetFontIndex("Arial"), 0);
    EXPECT_EQ(TKVExport2RTF::RTFAlign(taLeftJustify), "\\ql");
    EXPECT_EQ(TKVExport2RTF::RTFAlign(taRightJustify), "\\qr");
    EXPECT_EQ(TKVExport2RTF::RTFAlign(taCenter), "\\qc");
}

TEST(RtfExport, TablesWithTheHeaderGiveTheSameDocument)
{
    // Without a handler that could change a cell's look, the columns tell
    // every colour and font, the tables go out with the header and the body
    // straight after. The document must be the very one that keeping the
    // body aside gives (the handler below changes nothing), also when a later
    // result of a one-file sequence brings a look the tables lack, and when
    // the first result has no records.
    struct TCase {
        const char* name;
        QList<int> records;   // per result
        // Style reads the running result number, so from this result onward every column gets a
        // new font and new colours.
        int newLookFrom;      // the result from which the cells look new (-1 none)
        int destCols;
        bool titles;
    };
    const TCase cases[] = {
        {"one result", {3}, -1, 1, true},
        {"one result without titles", {2}, -1, 1, false},
        {"no records", {0}, -1, 1, true},
        {"the second result brings a new font and colours", {3, 2}, 1, 1, true},
        {"the first result is empty", {0, 3}, -1, 1, true},
        {"records side by side, the last row completed", {3, 2}, 1, 2, true},
    };
    enum TStream { sQBuffer, sFile, sOutputFile };
    QTemporaryDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The document of the sequence; `handled` makes the grid's handler
        // see every cell.
        auto run = [&](bool handled, QIODevice& stream, bool* bodyEarly) {
            std::vector<std::unique_ptr<TMemDataSet>> results;
            for (int n : c.records) results.push_back(Letters(n));
            TStyledGrid grid(results[0].get());
            int result = 0;
            // Captures result by reference. Each column rebuild after SetDataSet sees the index of
            // the result now being exported.
            grid.Style = [&](TExportColumn& col) {
                col.Font = TCellFont(QStringLiteral("Courier New"), 9);
                col.FontColor = TCellColor(0, 0, 200);
                col.Color = TCellColor(255, 255, 220);
                if (c.newLookFrom >= 0 && result >= c.newLookFrom) {
                    col.Font = TCellFont(QStringLiteral("Times New Roman"), 12);
                    col.FontColor = TCellColor(0, 120, 0);
                    col.Color = TCellColor(230, 240, 255);
                }
            };
            if (handled) grid.OnGetCellParams = [](TDataSetExportGrid*, const TExportColumn&, TDBGridCellParams&) {};
            grid.SetOptions(c.titles ? grid.Options() : grid.Options() & ~TExportGrid::dgTitles);
            TKVExport2RTF e;
            e.SetDestCols(c.destCols);
            e.SetGrid(&grid);
            e.BuildDefaultMappings();
            e.BeginExport();
            e.StartExport(&stream);
            for (size_t i = 0; i < results.size(); ++i) {
                result = int(i);
                grid.SetDataSet(results[i].get());
                e.ExportRows(&stream);
                // Records whether anything reached the stream after the first result, before
                // FinishExport.
                if (i == 0 && bodyEarly) *bodyEarly = stream.size() > 0;
            }
            e.FinishExport(&stream);
        };
        QBuffer kept;
        kept.open(QIODevice::WriteOnly);
        // The reference document comes from the no-op handler, which keeps the body aside until
        // the footer.
        run(true, kept, nullptr);
        const QByteArray want = kept.data();
        ExpectTablesCover(want);

        for (TStream how : {sQBuffer, sFile, sOutputFile}) {
            SCOPED_TRACE(how == sQBuffer ? "buffer" : how == sFile ? "file" : "output file");
            QBuffer buf;
            QFile file(dir.filePath("direct.rtf"));
            // The run's own output file, written under a temporary name.
            TOutputFile output(dir.filePath("output.rtf"));
            QIODevice* stream = &buf;
            if (how == sFile) stream = &file;
            if (how == sOutputFile) {
                output.Open();
                stream = output.Device();
            } else {
                // Truncate empties direct.rtf, which earlier cases reuse, so no leftover bytes
                // follow a shorter document.
                ASSERT_TRUE(stream->open(QIODevice::ReadWrite | QIODevice::Truncate));
            }
            bool bodyEarly = false;
            run(false, *stream, &bodyEarly);
            QByteArray got;
            if (how == sQBuffer) {
                got = buf.data();
            } else if (how == sFile) {
                file.close();
                got = testenv::ReadFile(file.fileName());
            } else {
                // Commit puts the output file under its final name, and the file is read from
                // there.
                output.Commit();
                got = testenv::ReadFile(output.FileName());
            }
            EXPECT_EQ(got, want);
            // The first result's rows were in the stream before the footer
            // unless a new look in them sent the body aside.
            if (c.records[0] > 0 && c.newLookFrom != 0) {
                EXPECT_TRUE(bodyEarly);
            }
        }
    }
}

TEST(RtfExport, CellsTakenAsUtf8GiveTheSameBytes)
{
    // Without a handler on the grid most cells come to the writer as UTF-8
    // straight from their fields; with one they come as the cells' text. The
    // document must be the same byte for byte for every kind of value: the
    // characters RTF escapes, text beyond ASCII, control characters, line
    // breaks and tabs, NULLs, a NULL field of bytes, numbers, dates, memos.
    QTemporaryDir dir;
    // Row 1 has RTF's special characters and a CRLF memo. Row 2 has text beyond ASCII and a
    // two-byte blob. Row 3 has a 0x01 character and a tab. Row 4 is entirely null.
    const QStringList setup = {
        "create table t (id integer primary key, name varchar(30), qty integer, price real, day date, "
        "note text, raw varbinary(8))",
        "insert into t values (1, '{a}\\b \\par x', -12, 1.25, '2024-02-29', 'first' || char(13, 10) || 'second', null)",
        "insert into t values (2, 'Zürich € 日本 😀', 0, -0.5, null, '', x'00ff')",
        "insert into t values (3, 'ctl' || char(1) || 'z', null, null, '1999-12-31', 'tab' || char(9) || 'x', null)",
        "insert into t values (4, null, null, null, null, null, null)",
    };
    auto ds = SqliteQuery(dir.path(), setup, "select * from t order by id");
    for (int memoImages = 0; memoImages < 4; ++memoImages) {
        // Bit 0 turns memos on and bit 1 pictures, so the four values cover every combination.
        const bool memo = memoImages & 1, images = memoImages & 2;
        SCOPED_TRACE(std::string(memo ? "with memos" : "without memos") + (images ? ", with pictures" : ""));
        QByteArray docs[2];
        int losses[2] = {};
        for (bool handled : {true, false}) {
            TStyledGrid grid(ds.get());
            // The no-op handler makes the writer take the cells' text. Without it, cells come as
            // UTF-8 from their fields.
            if (handled) grid.OnGetCellParams = [](TDataSetExportGrid*, const TExportColumn&, TDBGridCellParams&) {};
            TKVExport2RTF e;
            e.SetIncludeMemo(memo);
            e.SetIncludeImages(images);
            const QString file = dir.filePath("utf8.rtf");
            e.SetGrid(&grid);
            e.BuildDefaultMappings();
            e.SaveToFile(file);
            docs[handled ? 0 : 1] = testenv::ReadFile(file);
            losses[handled ? 0 : 1] = e.Losses(elControlChars);
        }
        EXPECT_EQ(docs[1], docs[0]);
        EXPECT_EQ(losses[1], losses[0]);
        // Only the 0x01 character in row 3's name is dropped. The tab and CRLF become "\tab" and
        // "\line", so the count is 1 in every combination.
        EXPECT_EQ(losses[1], 1);
        const QStringList cells = CellTexts(docs[1]);
        EXPECT_TRUE(cells.contains("{a}\\b \\par x"));
        EXPECT_TRUE(cells.contains(QString::fromUtf8("Zürich € 日本 😀")));
        if (!images) {
            // With pictures off, the binary column is shown as a text token.
            EXPECT_TRUE(cells.contains("(Blob)"));
        }
        ExpectTablesCover(docs[1]);
    }
}
