// The RTF writer: one table, a row per output row, the colour and font
// tables built from every cell, pictures as metafiles or bitmaps in hex.
#include "kvDBGridExportRTF.h"

#include "CodePage.h"
#include "PictureCodec.h"
#include "SarnError.h"
#include "kvMiscUtils.h"

#include <QBuffer>
#include <QFileDevice>
#include <QTemporaryFile>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// The body goes to a temporary file once it holds this much.
constexpr qsizetype kSpillSize = 8 * 1024 * 1024;
constexpr qint64 kCopyChunk = 1024 * 1024;

// The button face of the classic colour scheme (the title background).
constexpr TCellColor kButtonFace(192, 192, 192);

QByteArray Num(qint64 n)
{
    return QByteArray::number(n);
}

// Appends the decimal number without a temporary.
void AppendNum(QByteArray& out, qint64 n)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr - buf);
}

// The Windows-1252 byte of a character from 0xA0 up or of one of the
// typographic characters at 0x80 to 0x9F; 0 when the code page lacks it.
uchar Windows1252Byte(char16_t c)
{
    static const std::array<uchar, 0x10000> table = [] {
        std::array<uchar, 0x10000> t{};
        const char16_t* cp = codepage::Table(QStringLiteral("1252"));
        for (int b = 0x80; b <= 0xFF; ++b) {
            const char16_t u = cp ? cp[b] : char16_t(b >= 0xA0 ? b : 0);
            // Bytes the code page leaves undefined map to C1 controls: not those.
            if (u >= 0xA0) t[u] = uchar(b);
        }
        return t;
    }();
    return table[c];
}

void PutU16(QByteArray& out, quint16 v)
{
    out += char(v & 0xFF);
    out += char(v >> 8);
}

void PutU32(QByteArray& out, quint32 v)
{
    PutU16(out, quint16(v & 0xFFFF));
    PutU16(out, quint16(v >> 16));
}

// Upper-case hexadecimal of the bytes, as the toolkit's stream routine gives it.
QByteArray Hex(const QByteArray& bytes)
{
    return StreamToHex(bytes).toLatin1();
}

// Twice the font's size in points.
int HalfPoints(const TCellFont& font, int pixelsPerInch)
{
    if (font.PointSize > 0) return std::max(1, int(std::lround(font.PointSize * 2)));
    if (font.PixelSize > 0) return std::max(1, int(std::lround(font.PixelSize * 144.0 / pixelsPerInch)));
    return 20;
}

}  // namespace

TKVExport2RTF::TKVExport2RTF() { blobsAsHex_ = false; }
TKVExport2RTF::~TKVExport2RTF() = default;

int TKVExport2RTF::GetColorIndex(const TCellColor& color)
{
    const quint32 rgb = color.Rgb();
    auto it = colorIndex_.constFind(rgb);
    if (it != colorIndex_.constEnd()) return *it;
    if (direct_) LeaveDirect();
    const int i = int(colorList_.size());
    colorList_.append(QString::asprintf("%3d%3d%3d", int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)));
    colorIndex_.insert(rgb, i);
    return i;
}

int TKVExport2RTF::GetFontIndex(const QString& name)
{
    auto it = fontIndex_.constFind(name);
    if (it != fontIndex_.constEnd()) return *it;
    if (direct_) LeaveDirect();
    const int i = int(fontList_.size());
    fontList_.append(name);
    fontIndex_.insert(name, i);
    return i;
}

QByteArray TKVExport2RTF::RTFAlign(TAlignment alignment)
{
    switch (alignment) {
    case taRightJustify:
        return "\\qr";
    case taCenter:
        return "\\qc";
    default:
        return "\\ql";
    }
}

QByteArray TKVExport2RTF::RTFText(QStringView text)
{
    TByteBuffer out;
    AppendRTFText(out, text);
    return QByteArray(out.Data(), qsizetype(out.Size()));
}

int TKVExport2RTF::AppendRTFText(TByteBuffer& buffer, QStringView text)
{
    static const char hexDigits[] = "0123456789abcdef";
    const qsizetype n = text.size();
    // At most "{\u-12345?}" for one UTF-16 unit.
    char* const start = buffer.Room(size_t(n) * 11);
    char* out = start;
    int leftOut = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x20 && c < 0x7F) {
            if (c == u'\\' || c == u'{' || c == u'}') *out++ = '\\';
            *out++ = char(c);
        } else if (c == u'\t') {
            out = std::copy_n("\\tab ", 5, out);
        } else if (c == u'\r' || c == u'\n') {
            // CR LF, a lone CR and a lone LF are each one line break.
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') ++i;
            out = std::copy_n("\\line ", 6, out);
        } else if (c < 0x20 || c == 0x7F) {
            // Other control characters have no place in a document's text.
            ++leftOut;
        } else if (const uchar b = Windows1252Byte(c)) {
            *out++ = '\\';
            *out++ = '\'';
            *out++ = hexDigits[b >> 4];
            *out++ = hexDigits[b & 0xF];
        } else {
            // Each character in its own group, so that readers that take the
            // text after "\uN?" as part of the control word lose nothing; a
            // surrogate pair stays in one group.
            *out++ = '{';
            const qsizetype units = (QChar::isHighSurrogate(c) && i + 1 < n && text[i + 1].isLowSurrogate()) ? 2 : 1;
            for (qsizetype k = 0; k < units; ++k) {
                *out++ = '\\';
                *out++ = 'u';
                out = std::to_chars(out, out + 8, int(qint16(text[i + k].unicode()))).ptr;
                *out++ = '?';
            }
            i += units - 1;
            *out++ = '}';
        }
    }
    buffer.Added(size_t(out - start));
    return leftOut;
}

int TKVExport2RTF::PixelsToTwips(int pixels, int pixelsPerInch)
{
    if (pixelsPerInch <= 0) pixelsPerInch = 96;
    return int(std::lround(double(pixels) * 1440.0 / pixelsPerInch));
}

QByteArray TKVExport2RTF::DIBBytes(const TCellPicture& picture)
{
    // Drawn on a white bitmap of its size, as a picture with transparent
    // parts shows on a new bitmap.
    const QByteArray rgb = PictureOverWhite(picture);
    const int w = picture.IsNull() ? 0 : picture.Width;
    const int h = picture.IsNull() ? 0 : picture.Height;
    const int rowBytes = (w * 3 + 3) & ~3;
    QByteArray out;
    out.reserve(40 + qsizetype(rowBytes) * h);
    PutU32(out, 40);                      // biSize
    PutU32(out, quint32(w));              // biWidth
    PutU32(out, quint32(h));              // biHeight: positive, rows bottom-up
    PutU16(out, 1);                       // biPlanes
    PutU16(out, 24);                      // biBitCount
    PutU32(out, 0);                       // biCompression: BI_RGB
    PutU32(out, quint32(rowBytes) * h);   // biSizeImage
    PutU32(out, 3780);                    // biXPelsPerMeter (96 dpi)
    PutU32(out, 3780);                    // biYPelsPerMeter
    PutU32(out, 0);                       // biClrUsed
    PutU32(out, 0);                       // biClrImportant
    QByteArray row(rowBytes, '\0');
    for (int y = h - 1; y >= 0; --y) {
        const uchar* src = reinterpret_cast<const uchar*>(rgb.constData()) + qsizetype(y) * w * 3;
        char* dst = row.data();
        for (int x = 0; x < w; ++x) {
            dst[x * 3] = char(src[x * 3 + 2]);
            dst[x * 3 + 1] = char(src[x * 3 + 1]);
            dst[x * 3 + 2] = char(src[x * 3]);
        }
        out += row;
    }
    return out;
}

QByteArray TKVExport2RTF::DIBToHex(const TCellPicture& picture)
{
    return Hex(DIBBytes(picture));
}

QByteArray TKVExport2RTF::WMFBytes(const TCellPicture& picture)
{
    // Metafile coordinates are 16-bit: a larger picture is scaled to fit.
    TCellPicture pic = picture;
    if (pic.Width > 32767 || pic.Height > 32767) pic = RequirePictureCodec().ScaledToFit(pic, 32767, 32767);
    const quint16 w = quint16(pic.IsNull() ? 0 : pic.Width);
    const quint16 h = quint16(pic.IsNull() ? 0 : pic.Height);
    const QByteArray dib = DIBBytes(pic);

    QByteArray records;
    // META_SETMAPMODE MM_ANISOTROPIC
    PutU32(records, 4);
    PutU16(records, 0x0103);
    PutU16(records, 8);
    // META_SETWINDOWORG 0,0 (y first)
    PutU32(records, 5);
    PutU16(records, 0x020B);
    PutU16(records, 0);
    PutU16(records, 0);
    // META_SETWINDOWEXT width, height (y first)
    PutU32(records, 5);
    PutU16(records, 0x020C);
    PutU16(records, h);
    PutU16(records, w);
    // META_STRETCHDIB: the whole bitmap onto 0,0 .. width,height
    const quint32 stretchWords = quint32((28 + dib.size()) / 2);
    PutU32(records, stretchWords);
    PutU16(records, 0x0F43);
    PutU32(records, 0x00CC0020);  // SRCCOPY
    PutU16(records, 0);           // DIB_RGB_COLORS
    PutU16(records, h);           // source height, width, y, x
    PutU16(records, w);
    PutU16(records, 0);
    PutU16(records, 0);
    PutU16(records, h);  // destination height, width, y, x
    PutU16(records, w);
    PutU16(records, 0);
    PutU16(records, 0);
    records += dib;
    // META_EOF
    PutU32(records, 3);
    PutU16(records, 0);

    QByteArray out;
    PutU16(out, 1);       // memory metafile
    PutU16(out, 9);       // header words
    PutU16(out, 0x0300);  // version
    PutU32(out, quint32((18 + records.size()) / 2));
    PutU16(out, 0);  // objects
    PutU32(out, stretchWords);
    PutU16(out, 0);
    out += records;
    return out;
}

QByteArray TKVExport2RTF::WMFToHex(const TCellPicture& picture)
{
    return Hex(WMFBytes(picture));
}

void TKVExport2RTF::WriteCellText(QByteArray& out, const TCellFont& font, const TCellColor& fontColor,
                                  const QByteArray& content, const TCellColor& background)
{
    out += "\\fs";
    AppendNum(out, HalfPoints(font, Grid() ? Grid()->PixelsPerInchX() : 96));
    if (font.Bold) out += "\\b";
    if (font.Italic) out += "\\i";
    if (font.StrikeOut) out += "\\strike";
    if (font.Underline) out += "\\ul";
    out += "\\f";
    AppendNum(out, GetFontIndex(font.Family));
    out += "\\cf";
    AppendNum(out, GetColorIndex(fontColor));
    out += "\\cb";
    AppendNum(out, GetColorIndex(background));
    out += ' ';
    out += content;
}

void TKVExport2RTF::WriteCellBorders(QByteArray& out, bool left, bool top, bool right, bool bottom)
{
    if (left) out += "\\clbrdrl\\brdrs\\brdrcf0\r\n";
    if (top) out += "\\clbrdrt\\brdrs\\brdrcf0\r\n";
    if (bottom) out += "\\clbrdrb\\brdrs\\brdrcf0\r\n";
    if (right) out += "\\clbrdrr\\brdrs\\brdrcf0\r\n";
}

QByteArray TKVExport2RTF::SpaceWords() const
{
    return (Grid() && Grid()->Flat()) ? QByteArray("\\sb12\\sa12") : QByteArray("\\sb24\\sa24");
}

void TKVExport2RTF::BeginRow()
{
    rowDefs_.Clear();
    rowDefs_.Put("\\trowd\\trgaph40\r\n");
    rowCells_.Clear();
    rowBoundary_ = 0;
    rowCellCount_ = 0;
    rowOpen_ = true;
}

void TKVExport2RTF::EndRow()
{
    // A row without cells (no mappings) is left out: it is no table row.
    if (!rowCells_.Empty()) {
        rowDefs_.Put("{\\trrh0\r\n");
        rowDefs_.Put(rowCells_.Data(), rowCells_.Size());
        rowDefs_.Put("\\pard\\intbl\\row}\r\n");
        AppendBody(rowDefs_.View());
    }
    rowDefs_.Clear();
    rowCells_.Clear();
    rowBoundary_ = 0;
    rowCellCount_ = 0;
    rowOpen_ = false;
}

void TKVExport2RTF::AddCell(const TExportColumn& column, const TCellFont& font, const TCellColor& fontColor,
                            TAlignment alignment, const TCellColor& background, const QByteArray& content,
                            bool isPicture)
{
    BeginCell(column, font, fontColor, alignment, background, isPicture);
    rowCells_.Put(content);
    EndCell();
}

void TKVExport2RTF::BeginCell(const TExportColumn& column, const TCellFont& font, const TCellColor& fontColor,
                              TAlignment alignment, const TCellColor& background, bool isPicture)
{
    const int ppi = Grid() ? Grid()->PixelsPerInchX() : 96;
    const bool flat = Grid() && Grid()->Flat();
    if (looks_.size() <= size_t(rowCellCount_)) looks_.resize(size_t(rowCellCount_) + 1);
    TCellLook& look = looks_[size_t(rowCellCount_)];
    const bool same = look.valid && look.picture == isPicture && look.alignment == alignment &&
                      look.left == rowBoundary_ && look.width == column.Width && look.pixelsPerInch == ppi &&
                      look.flat == flat && look.fontColor == fontColor.Rgb() &&
                      look.background == background.Rgb() && look.font == font;
    if (!same) {
        const quint32 fg = fontColor.Rgb(), bg = background.Rgb();
        look = TCellLook();
        look.picture = isPicture;
        look.alignment = alignment;
        look.font = font;
        look.fontColor = fg;
        look.background = bg;
        look.left = rowBoundary_;
        look.width = column.Width;
        look.pixelsPerInch = ppi;
        look.flat = flat;
        look.right = rowBoundary_ + PixelsToTwips(column.Width, ppi);
        WriteCellBorders(look.defs, true, true, true, true);
        // The background as the cell's own colour: a full-strength pattern in it
        // ("\\clshdng10000\\clcfpat") is drawn black by common word processors.
        look.defs += "\\clcbpat";
        AppendNum(look.defs, GetColorIndex(background));
        look.defs += "\\cellx";
        AppendNum(look.defs, look.right);
        look.defs += "\r\n";
        look.prefix += "\\pard\\intbl{";
        look.prefix += isPicture ? QByteArray("\\qc") : RTFAlign(alignment);
        look.prefix += SpaceWords();
        WriteCellText(look.prefix, font, fontColor, QByteArray(), background);
        look.valid = true;
    }
    rowDefs_.Put(look.defs);
    rowBoundary_ = look.right;
    rowCells_.Put(look.prefix);
}

void TKVExport2RTF::EndCell()
{
    rowCells_.Put("\\cell}\r\n");
    ++rowCellCount_;
}

QByteArray TKVExport2RTF::PictureGroup(const TExportColumn& column)
{
    const TDBGridCellParams& p = CellParams();
    if (!includeImages_ || !Grid() || p.ImageKind == -1 || (p.ImageKind == cgMemo && IncludeMemo())) return {};
    bool isGlyph = false;
    const TCellPicture img = Grid()->GetCellGraphic(p, column.Field, isGlyph);
    if (img.IsNull()) return {};
    const int w = img.Width;
    const int h = img.Height;
    const int limit = std::max(1, column.Width - 6);
    int shownW = w;
    int shownH = h;
    if (w > limit) {
        shownW = limit;
        shownH = std::max(1, int(std::lround(double(h) * limit / w)));
    }
    const int dpi = Grid()->PixelsPerInchX();
    const QByteArray goals = "\\picwgoal" + Num(PixelsToTwips(shownW, dpi)) + "\\pichgoal" +
                             Num(PixelsToTwips(shownH, dpi));
    if (convertImagesToBMP_)
        return "{\\pict\\dibitmap0\\picw" + Num(w) + "\\pich" + Num(h) + goals + " " + DIBToHex(img) + " }";
    return "{\\pict\\wmetafile8" + goals + "\r\n" + WMFToHex(img) + " }";
}

void TKVExport2RTF::WriteHeader()
{
    // A new document: nothing of an export that ended without its footer.
    ResetBody();
    rowDefs_.Clear();
    rowCells_.Clear();
    rowCellCount_ = 0;
    looks_.clear();
    if (FitColumnsToData())
        MeasureColumnWidths();
    else
        ClearMeasuredWidths();
    rowBoundary_ = 0;
    rowOpen_ = false;
    direct_ = false;
    // A new writer thus has colours 0, 1 and 2 for these (borders use 0).
    GetColorIndex(TCellColor(0, 0, 0));
    GetColorIndex(TCellColor(255, 255, 255));
    GetColorIndex(kButtonFace);
    if (!RegisterKnownLooks()) return;
    FlushBuffer();
    docStart_ = Stream()->pos();
    WriteString(Tables());
    FlushBuffer();
    bodyStart_ = Stream()->pos();
    direct_ = true;
}

void TKVExport2RTF::RegisterLook(const TCellFont& font, const TCellColor& fontColor, const TCellColor& background)
{
    GetColorIndex(background);
    GetFontIndex(font.Family);
    GetColorIndex(fontColor);
}

bool TKVExport2RTF::RegisterKnownLooks()
{
    // The file must let the body be read back and taken back, should a look
    // turn up that the tables lack.
    QIODevice* stream = Stream();
    if (!Grid() || Grid()->CellParamsHandled() || !stream || stream->isSequential() || !stream->isReadable() ||
        !(qobject_cast<QFileDevice*>(stream) || qobject_cast<QBuffer*>(stream)))
        return false;
    if (Mappings().isEmpty()) return true;
    QList<TExportColumn> cols;
    try {
        cols = MappedColumns();
    } catch (const std::exception&) {
        return false;  // the rows report the field that is missing
    }
    if (TitlesWanted()) {
        for (int d = 0; d < DestCols(); ++d)
            for (const TExportColumn& c : cols) RegisterLook(c.TitleFont, c.TitleFontColor, c.TitleColor);
    }
    // The cells' looks only when there are records to write, so that an
    // empty result's tables hold what its titles use and nothing more.
    const TDataSet* ds = Grid()->DataSet();
    if (ds && ds->Active() && !ds->IsEmpty() && MaxRows() != 0) {
        for (const TExportColumn& c : cols) RegisterLook(c.Font, c.FontColor, c.Color);
    }
    return true;
}

void TKVExport2RTF::WriteTitles()
{
    if (Mappings().isEmpty()) return;
    const QList<TExportColumn>& cols = MappedColumns();
    BeginRow();
    for (int d = 0; d < DestCols(); ++d) {
        for (int i = 0; i < cols.size(); ++i) {
            const TExportColumn& c = cols[i];
            AddCell(c, c.TitleFont, c.TitleFontColor, c.TitleAlignment, c.TitleColor, RTFText(Mappings()[i].Title),
                    false);
        }
    }
    EndRow();
}

void TKVExport2RTF::WriteRecord()
{
    const int n = DestCols();
    if (RowsWritten() % n == 0 || !rowOpen_) BeginRow();
    const size_t defs = rowDefs_.Size();
    const size_t cells = rowCells_.Size();
    const int boundary = rowBoundary_;
    const int cellCount = rowCellCount_;
    try {
        TKVExport::WriteRecord();
    } catch (...) {
        // A record that failed leaves nothing in its row.
        rowDefs_.Truncate(defs);
        rowCells_.Truncate(cells);
        rowBoundary_ = boundary;
        rowCellCount_ = cellCount;
        throw;
    }
    if (RowsWritten() % n == 0) EndRow();
}

void TKVExport2RTF::WriteField(const TExportColumn& column)
{
    const TDBGridCellParams& p = CellParams();
    if (includeImages_) {
        const QByteArray picture = PictureGroup(column);
        if (!picture.isEmpty()) {
            AddCell(column, p.Font, p.FontColor, p.Alignment, p.Background, picture, true);
            return;
        }
    }
    BeginCell(column, p.Font, p.FontColor, p.Alignment, p.Background, false);
    // The control characters a document cannot show are left out.
    const int leftOut = AppendRTFText(rowCells_, p.Text);
    if (leftOut > 0) AddLoss(elControlChars, leftOut);
    EndCell();
}

void TKVExport2RTF::WriteFieldUtf8(const TExportColumn& column, std::string_view text)
{
    // Printable ASCII (the usual cell) is written as it stands but for the
    // three characters RTF escapes; anything else goes the way of every cell.
    const TFieldType type = column.Field ? column.Field->DataType() : ftUnknown;
    if (type == ftBytes || type == ftVarBytes) {
        // A field of bytes shows what the grid shows for it, not its text.
        CellParams().Text = column.Field->IsNull() ? QStringLiteral("(Blob)") : QStringLiteral("(BLOB)");
        WriteField(column);
        return;
    }
    const TDBGridCellParams& p = CellParams();
    // By byte: 0 written as it is, 1 escaped, 2 anything else (controls and
    // characters beyond ASCII).
    static const std::array<uchar, 256> kind = [] {
        std::array<uchar, 256> k{};
        for (int c = 0; c < 256; ++c) k[size_t(c)] = (c < 0x20 || c >= 0x7F) ? 2 : (c == '\\' || c == '{' || c == '}') ? 1 : 0;
        return k;
    }();
    uchar worst = 0;
    for (const char c : text) worst |= kind[uchar(c)];
    // A cell that may show a picture goes the way of every cell.
    if ((includeImages_ && p.ImageKind != -1) || (worst & 2)) {
        TKVExport::WriteFieldUtf8(column, text);
        return;
    }
    BeginCell(column, p.Font, p.FontColor, p.Alignment, p.Background, false);
    if (worst == 0) {
        rowCells_.Put(text);
    } else {
        char* const start = rowCells_.Room(text.size() * 2);
        char* out = start;
        for (const char c : text) {
            if (c == '\\' || c == '{' || c == '}') *out++ = '\\';
            *out++ = c;
        }
        rowCells_.Added(size_t(out - start));
    }
    EndCell();
}

void TKVExport2RTF::WriteFooter()
{
    // A row left incomplete by DestCols gets blank cells for the records it
    // lacks, in the columns' own look.
    if (rowOpen_) {
        const int rest = RowsWritten() % DestCols();
        if (rest != 0 && !rowCells_.Empty()) {
            const QList<TExportColumn>& cols = MappedColumns();
            for (int k = rest; k < DestCols(); ++k) {
                for (const TExportColumn& c : cols) AddCell(c, c.Font, c.FontColor, c.Alignment, c.Color, {}, false);
            }
        }
        EndRow();
    }

    if (!direct_) {
        WriteString(Tables());
        EmitBody();
    }
    WriteString("}");
    direct_ = false;
}

QByteArray TKVExport2RTF::Tables() const
{
    QByteArray head = "{\\rtf1\\ansi\\ansicpg1252\r\n{\\colortbl";
    for (const QString& key : colorList_) {
        head += "\\red" + key.mid(0, 3).trimmed().toLatin1();
        head += "\\green" + key.mid(3, 3).trimmed().toLatin1();
        head += "\\blue" + key.mid(6, 3).trimmed().toLatin1();
        head += ';';
    }
    head += "}\r\n{\\fonttbl";
    for (int i = 0; i < fontList_.size(); ++i) {
        // A ";" would end the entry early.
        QByteArray name = RTFText(fontList_[i]);
        name.replace(';', "\\'3b");
        head += "\\f" + Num(i) + "\\fnil " + name + ';';
    }
    head += "}\r\n";
    return head;
}

void TKVExport2RTF::BeginSpill()
{
    if (spill_) return;
    spill_ = std::make_unique<QTemporaryFile>();
    if (!spill_->open()) {
        const QString reason = spill_->errorString();
        spill_.reset();
        throw ESarnError(QStringLiteral("Cannot create a temporary file. %1").arg(reason));
    }
}

void TKVExport2RTF::LeaveDirect()
{
    direct_ = false;
    FlushBuffer();
    QIODevice* stream = Stream();
    const qint64 end = stream ? stream->pos() : -1;
    if (!stream || end < bodyStart_ || !stream->seek(bodyStart_))
        throw ESarnError(QStringLiteral("Cannot read back the document being written."));
    BeginSpill();
    for (qint64 at = bodyStart_; at < end;) {
        const QByteArray chunk = stream->read(std::min<qint64>(kCopyChunk, end - at));
        if (chunk.isEmpty())
            throw ESarnError(QStringLiteral("Cannot read back the document being written. %1").arg(stream->errorString()));
        if (spill_->write(chunk) != chunk.size())
            throw ESarnError(QStringLiteral("Cannot write a temporary file. %1").arg(spill_->errorString()));
        at += chunk.size();
    }
    bool cut = stream->seek(docStart_);
    if (cut) {
        if (auto* file = qobject_cast<QFileDevice*>(stream))
            cut = file->resize(docStart_);
        else if (auto* buffer = qobject_cast<QBuffer*>(stream))
            buffer->buffer().truncate(docStart_);
    }
    if (!cut) throw ESarnError(QStringLiteral("Cannot take back the document being written. %1").arg(stream->errorString()));
}

void TKVExport2RTF::AppendBody(const QByteArray& bytes)
{
    if (direct_) {
        WriteString(bytes);
        return;
    }
    body_ += bytes;
    if (body_.size() < kSpillSize) return;
    BeginSpill();
    // In pieces of the size the output is written in: one write of many
    // megabytes costs the system far more than the same bytes in pieces.
    for (qsizetype at = 0; at < body_.size(); at += kCopyChunk) {
        const qsizetype n = std::min<qsizetype>(kCopyChunk, body_.size() - at);
        if (spill_->write(body_.constData() + at, n) != n)
            throw ESarnError(QStringLiteral("Cannot write a temporary file. %1").arg(spill_->errorString()));
    }
    body_.resize(0);
}

void TKVExport2RTF::ResetBody()
{
    body_.clear();
    spill_.reset();
    direct_ = false;
}

void TKVExport2RTF::EmitBody()
{
    if (spill_) {
        FlushBuffer();
        if (!spill_->seek(0))
            throw ESarnError(QStringLiteral("Cannot read a temporary file. %1").arg(spill_->errorString()));
        while (!spill_->atEnd()) {
            const QByteArray chunk = spill_->read(kCopyChunk);
            if (chunk.isEmpty())
                throw ESarnError(QStringLiteral("Cannot read a temporary file. %1").arg(spill_->errorString()));
            WriteString(chunk);
            FlushBuffer();
        }
    }
    WriteString(body_);
    ResetBody();
}

void TKVExport2RTF::MarkState()
{
    const qint64 at = MarkStreamPos();
    markBody_ = direct_ ? (at >= bodyStart_ ? at - bodyStart_ : -1)
                        : (spill_ ? spill_->size() : 0) + qint64(body_.size());
    markRowOpen_ = rowOpen_;
}

bool TKVExport2RTF::RewindState()
{
    if (!markRowOpen_) {
        rowDefs_.Clear();
        rowCells_.Clear();
        rowBoundary_ = 0;
        rowCellCount_ = 0;
        rowOpen_ = false;
    }
    // Still written straight to the stream: the base took the bytes back.
    if (direct_) return true;
    if (markBody_ < 0) return false;
    // The body moved aside (to body_ and the spill file) since the mark, or
    // was there already: cut it to its length at the mark.
    const qint64 spilled = spill_ ? spill_->size() : 0;
    if (markBody_ >= spilled) {
        if (markBody_ - spilled < qint64(body_.size())) body_.resize(qsizetype(markBody_ - spilled));
        return true;
    }
    body_.clear();
    return spill_->resize(markBody_) && spill_->seek(markBody_);
}
