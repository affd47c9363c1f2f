// The HTML writer, the JPEG encoder it saves pictures with, and the encoder
// that writes a page's text in its declared character set.
#include "kvDBGridExportHTML.h"

#include "CodePage.h"
#include "PictureCodec.h"
#include "SarnError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSize>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace {

// libjpeg reports fatal errors through error_exit, which must not return:
// jump back to the caller, which turns the message into an exception.
struct TJpegError {
    // Must stay the first member: libjpeg is handed a pointer to it, and JpegErrorExit casts that
    // pointer back to the whole TJpegError.
    jpeg_error_mgr pub;
    // Set by the setjmp in EncodeJpeg. JpegErrorExit jumps back to it, so libjpeg's error exit
    // never returns into the library.
    std::jmp_buf jump;
    // Filled by format_message just before the jump, and read by the error branch of EncodeJpeg to
    // build the exception text.
    char message[JMSG_LENGTH_MAX];
};

// Installed as error_exit. It formats libjpeg's message into the TJpegError and then jumps,
// because libjpeg requires that this handler does not return.
extern "C" void JpegErrorExit(j_common_ptr cinfo)
{
    // This cast is valid only because cinfo->err points at pub, the first member of TJpegError.
    auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    // Makes the setjmp in EncodeJpeg return 1, so control resumes in its cleanup-and-throw branch.
    std::longjmp(err->jump, 1);
}

// Resource names of the cell glyphs, by image kind.
QString GlyphName(int kind)
{
    // A kind with no glyph resource gives an empty name, which MakeImageTag takes to mean the cell
    // has no image.
    switch (kind) {
    case cgBlob: return QStringLiteral("DBG_BLOB");
    case cgMemo: return QStringLiteral("DBG_MEMO");
    case cgPicture: return QStringLiteral("DBG_PIC");
    case cgOle: return QStringLiteral("DBG_OLE");
    case cgSortDown: return QStringLiteral("DBG_SMDOWN");
    case cgSortUp: return QStringLiteral("DBG_SMUP");
    case cgTrue: return QStringLiteral("DBG_TRUE");
    case cgFalse: return QStringLiteral("DBG_FALSE");
    case cgRichText: return QStringLiteral("DBG_RTF");
    default: return QString();
    }
}

// Tests for the JPEG start-of-image marker FF D8 followed by the FF of the next marker. Anything
// of 3 bytes or fewer is rejected.
bool IsJpegData(const QByteArray& bytes)
{
    return bytes.size() > 3 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xD8 && uchar(bytes[2]) == 0xFF;
}

// Creates or truncates the file and throws ESarnError if it cannot be opened or if the write is
// short. The error text is read before close, so the message reports the write that failed.
void WriteWholeFile(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw ESarnError(QStringLiteral("Cannot create file \"%1\". %2").arg(QDir::toNativeSeparators(name), f.errorString()));
    if (f.write(bytes) != bytes.size()) {
        QString reason = f.errorString();
        f.close();
        throw ESarnError(QStringLiteral("Cannot write file \"%1\". %2").arg(QDir::toNativeSeparators(name), reason));
    }
    f.close();
}

}  // namespace

// A null picture gives an empty array. Otherwise the picture is flattened onto white as packed
// RGB, compressed into a memory buffer with libjpeg's default settings, and the bytes are returned
// as a copy.
QByteArray EncodeJpeg(const TCellPicture& image)
{
    if (image.IsNull()) return {};
    // A picture of its own size with a white ground, the picture drawn at 0,0.
    const QByteArray rgb = PictureOverWhite(image);
    // Three bytes per pixel, so a 100-pixel-wide picture is read in scanlines of 300 bytes.
    const qsizetype rowBytes = qsizetype(image.Width) * 3;

    jpeg_compress_struct cinfo;
    TJpegError err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
    // Declared before setjmp so the error branch can free whatever buffer jpeg_mem_dest had
    // allocated by the time of the failure.
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // Returns 0 on the first pass. It returns nonzero only after JpegErrorExit; that branch
    // destroys the compressor, frees the buffer and turns libjpeg's message into an exception.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(mem);
        throw ESarnError(QStringLiteral("JPEG error: %1").arg(QString::fromLocal8Bit(err.message)));
    }
    jpeg_create_compress(&cinfo);
    // libjpeg allocates and grows the output buffer itself; mem and size hold its final address
    // and length after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &mem, &size);
    cinfo.image_width = JDIMENSION(image.Width);
    cinfo.image_height = JDIMENSION(image.Height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Must follow the setting of in_color_space, because libjpeg's defaults depend on it.
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // Feeds one scanline per call. The library advances next_scanline, which also selects the next
    // row of rgb.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<char*>(rgb.constData() + rowBytes * cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The bytes are copied out before the library's buffer is freed below.
    QByteArray out(reinterpret_cast<const char*>(mem), qsizetype(size));
    jpeg_destroy_compress(&cinfo);
    std::free(mem);
    return out;
}

// ---- TMarkupEncoder

TMarkupEncoder::TMarkupEncoder(const QString& encoding)
{
    // Leading and trailing spaces are ignored. An empty name, an unknown one, or one that fails
    // the ASCII test keeps the UTF-8 declaration set next.
    const QString name = encoding.trimmed();
    declared_ = QStringLiteral("UTF-8");
    if (name.isEmpty()) return;
    const QString canon = codepage::CanonicalName(name);
    // A UTF-8 name, by either canonical form, is declared in the caller's own spelling.
    if (canon == QLatin1String("utf8") || canon == QLatin1String("65001")) {
        declared_ = name;
        return;
    }
    if (!codepage::IsKnown(name)) return;
    // Markup is written as ASCII bytes: an encoding that changes them cannot
    // carry the page.
    static const QString kMarkup =
        QStringLiteral("<>/=\"#&;:%-._ 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The ASCII markup set must encode to exactly its Latin-1 bytes with no unmappable characters.
    // An encoding that moves, for example, "<" to another byte is refused, and the page stays
    // UTF-8.
    int bad = 0;
    if (codepage::Encode(kMarkup, name, &bad) != kMarkup.toLatin1() || bad != 0) return;
    declared_ = name;
    chars_ = codepage::TCharEncoder(name);
    // A single-byte encoding is served by a per-character table lookup; any other goes through the
    // converter.
    kind_ = chars_.SingleByte() ? kTable : kConverter;
}

// A decimal numeric character reference, for example U+20AC becomes "&#8364;".
void TMarkupEncoder::AppendReference(QByteArray& out, char32_t cp)
{
    out += "&#";
    out += QByteArray::number(uint(cp));
    out += ';';
}

void TMarkupEncoder::Append(QByteArray& out, QStringView text) const
{
    switch (kind_) {
    case kUtf8:
        AppendUtf8(out, text);
        return;
    case kTable: {
        const qsizetype n = text.size();
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = text[i].unicode();
            // A surrogate pair becomes one reference to the combined code point, for example
            // U+1F600 becomes "&#128512;", rather than two references to its halves.
            if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
                AppendReference(out, QChar::surrogateToUcs4(c, text[i + 1].unicode()));
                ++i;
                continue;
            }
            // A negative result means the table has no byte for this character, so the character
            // is written as a reference.
            const int b = chars_.ByteOf(c);
            if (b >= 0)
                out += char(b);
            else
                AppendReference(out, c);
        }
        return;
    }
    case kConverter: {
        const QString s = text.toString();
        // The whole text is tried in one call first. Only if that fails is it redone one code
        // point at a time below.
        if (chars_.AppendAll(out, s)) return;
        // Character by character: only the ones the encoding lacks become
        // references.
        for (char32_t cp : s.toUcs4()) {
            bool ok = false;
            const QByteArray one = chars_.EncodeChar(cp, &ok);
            if (ok)
                out += one;
            else
                AppendReference(out, cp);
        }
        return;
    }
    }
}

QByteArray TMarkupEncoder::Encode(QStringView text) const
{
    QByteArray out;
    Append(out, text);
    return out;
}

// ---- free routines

QString HTMLColor(const TCellColor& color)
{
    // An invalid color falls back to black.
    if (!color.IsValid()) return QStringLiteral("000000");
    // Two uppercase hex digits per channel, so (255, 128, 0) gives "FF8000".
    return QStringLiteral("%1%2%3")
        .arg(color.Red(), 2, 16, QLatin1Char('0'))
        .arg(color.Green(), 2, 16, QLatin1Char('0'))
        .arg(color.Blue(), 2, 16, QLatin1Char('0'))
        .toUpper();
}

// Every alignment other than right and center is written as LEFT.
QString HTMLAlign(TAlignment alignment)
{
    switch (alignment) {
    case taRightJustify: return QStringLiteral("RIGHT");
    case taCenter: return QStringLiteral("CENTER");
    default: return QStringLiteral("LEFT");
    }
}

// Replaces only &, <, > and the double quote, which is enough for element text and double-quoted
// attributes; apostrophes pass through unchanged.
QString HTMLEscape(QStringView text)
{
    QString out;
    out.reserve(text.size() + 16);
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        default: out += c;
        }
    }
    return out;
}

// ---- TKVExport2HTML

TKVExport2HTML::TKVExport2HTML() { blobsAsHex_ = false; }

// For "/out/report.html" this gives "/out/report_files". Only the last suffix is dropped, so
// "a.b.html" gives "a.b_files".
QString TKVExport2HTML::ImageFolder(const QString& pageFile)
{
    const QFileInfo fi(pageFile);
    return QDir(fi.absolutePath()).filePath(fi.completeBaseName() + QStringLiteral("_files"));
}

const TMarkupEncoder& TKVExport2HTML::Encoder()
{
    // The encoder is rebuilt only when htmlEncoding_ differs from the one it was built for, so
    // changing the encoding between exports takes effect.
    if (!encoderValid_ || encoderFor_ != htmlEncoding_) {
        encoder_ = TMarkupEncoder(htmlEncoding_);
        encoderFor_ = htmlEncoding_;
        encoderValid_ = true;
    }
    return encoder_;
}

void TKVExport2HTML::WriteEncoded(QStringView text)
{
    // scratch_ is reused between writes, so its buffer is not reallocated on every call.
    scratch_.resize(0);
    Encoder().Append(scratch_, text);
    WriteString(scratch_);
}

// Uses whole points if given, then the rounded point size, then pixels converted at the grid's
// horizontal pixels per inch (96 without a grid). For example, 16 px at 96 ppi gives 12 pt.
// Returns 0 when no size is known.
int TKVExport2HTML::FontPoints(const TCellFont& font) const
{
    if (font.WholePoints() > 0) return font.WholePoints();
    if (font.PointSize > 0) return int(std::lround(font.PointSize));
    const int ppi = (Grid() && Grid()->PixelsPerInchX() > 0) ? Grid()->PixelsPerInchX() : 96;
    if (font.PixelSize > 0) return int(std::lround(font.PixelSize * 72.0 / ppi));
    return 0;
}

void TKVExport2HTML::FontTags(const TCellFont& font, const TCellColor& fontColor, QString* open, QString* close) const
{
    QString& s = *open;
    s = QStringLiteral("<FONT STYLE=\"font-family: ") + HTMLEscape(font.Family) + QStringLiteral("; font-size: ") +
        QString::number(FontPoints(font)) + QStringLiteral("pt; color: #") + HTMLColor(fontColor) +
        QStringLiteral("\">");
    if (font.Bold) s += QLatin1String("<B>");
    if (font.Italic) s += QLatin1String("<I>");
    if (font.Underline) s += QLatin1String("<U>");
    if (font.StrikeOut) s += QLatin1String("<STRIKE>");
    QString& e = *close;
    e.clear();
    if (font.Bold) e += QLatin1String("</B>");
    if (font.Italic) e += QLatin1String("</I>");
    if (font.Underline) e += QLatin1String("</U>");
    if (font.StrikeOut) e += QLatin1String("</STRIKE>");
    e += QLatin1String("</FONT>");
}

void TKVExport2HTML::WriteFontText(const TCellFont& font, const TCellColor& fontColor, const QString& text)
{
    QString open, close;
    FontTags(font, fontColor, &open, &close);
    // An empty text becomes "&nbsp;" so the cell is not left empty. Only the text is escaped; the
    // tags pass through as markup.
    WriteEncoded(open + (text.isEmpty() ? QStringLiteral("&nbsp;") : HTMLEscape(text)) + close);
}

void TKVExport2HTML::WriteHeader()
{
    // Column widths are measured from the data or reset before any width is written, because
    // titles and cells both use column.Width.
    if (FitColumnsToData())
        MeasureColumnWidths();
    else
        ClearMeasuredWidths();
    // Numbering of picture files restarts with each page.
    imageCount_ = 0;
    const TMarkupEncoder& enc = Encoder();
    WriteLine("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2//EN\">");
    WriteLine("<HTML>");
    WriteLine("<HEAD>");
    // The page always names the character set its bytes are in.
    WriteString("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=");
    WriteEncoded(HTMLEscape(enc.DeclaredName()));
    WriteLine("\">");
    if (!title_.trimmed().isEmpty()) {
        WriteString("<TITLE>");
        WriteEncoded(HTMLEscape(title_));
        WriteLine("</TITLE>");
    }
    WriteLine("</HEAD>");
    WriteLine("<BODY BGCOLOR=\"#FFFFFF\" TEXT=\"#000000\">");
    if (OnWriteHeader) {
        // What the handler writes to the stream follows the body tag.
        FlushBuffer();
        OnWriteHeader(this);
    }
    const TExportGrid* g = Grid();
    const unsigned opts = g ? g->Options() : 0;
    QString borders;
    // Without grid lines the cells touch. A 3D grid gets a one-pixel border. Otherwise a one-pixel
    // spacing lets the table's fixed color show between cells as lines.
    if (!(opts & (TExportGrid::dgColLines | TExportGrid::dgRowLines)))
        borders = QStringLiteral("BORDER=0 CELLSPACING=0 CELLPADDING=");
    else if (g && g->Ctl3D())
        borders = QStringLiteral("BORDER=1 CELLSPACING=0 CELLPADDING=");
    else
        borders = QStringLiteral("BORDER=0 CELLSPACING=1 CELLPADDING=");
    // Completes the CELLPADDING= value at the end of the border text: 1 for a flat grid, 2
    // otherwise.
    const QString pad = (g && g->Flat()) ? QStringLiteral("1") : QStringLiteral("2");
    const TCellColor fixed = g ? g->FixedColor() : TCellColor();
    WriteLine(QStringLiteral("<TABLE ") + borders + pad + QStringLiteral(" BGCOLOR=#") + HTMLColor(fixed) +
              QStringLiteral(">"));
}

void TKVExport2HTML::WriteTitles()
{
    // With no mappings there is no title row.
    if (Mappings().isEmpty()) return;
    const QList<TExportColumn>& cols = MappedColumns();
    WriteLine("<TR>");
    // Records sit DestCols to a table row, so the titles repeat as often. With DestCols 3, each
    // title appears three times in the row.
    for (int d = 0; d < DestCols(); ++d) {
        for (int i = 0; i < cols.size(); ++i) {
            const TExportColumn& c = cols[i];
            WriteString(QStringLiteral("  <TD WIDTH=%1 ALIGN=\"%2\">").arg(c.Width).arg(HTMLAlign(c.TitleAlignment)));
            WriteFontText(c.TitleFont, c.TitleFontColor, Mappings()[i].Title);
            WriteLine("</TD>");
        }
    }
    WriteLine("</TR>");
}

void TKVExport2HTML::WriteRecord()
{
    // The record's markup gathers in row_ and goes to the output whole; what
    // a failing record gathered is dropped with it.
    row_.Clear();
    // Read for AppendCellText's fast path, which copies ASCII as-is only when the page is UTF-8.
    utf8_ = Encoder().IsUtf8();
    // A new table row opens before the first record of each group of DestCols.
    if (RowsWritten() % DestCols() == 0) row_.Put("<TR>\r\n");
    // Cell tag caches are indexed by the cell's position within the record, counted from 0 for
    // each record.
    cellSlot_ = 0;
    TKVExport::WriteRecord();
    // The count is tested again after the base call has written the fields. When it is then a
    // multiple of DestCols, the row is closed.
    if (RowsWritten() % DestCols() == 0) row_.Put("</TR>\r\n");
    WriteString(row_.View());
    row_.Clear();
}

QString TKVExport2HTML::MakeImageTag(const TExportColumn& column)
{
    TDBGridCellParams& p = CellParams();
    // Pictures need a folder beside the page, so without a file name, or for a memo that is
    // written as text, no image tag is produced.
    if (!includeImages_ || p.ImageKind == -1 || FileName().isEmpty()) return {};
    if (p.ImageKind == cgMemo && IncludeMemo()) return {};

    bool isGlyph = false;
    const TCellPicture picture = Grid()->GetCellGraphic(p, column.Field, isGlyph);
    const bool handlerPicture = p.Graphic && !p.Graphic->IsNull();

    // A picture of the cell's own (the field's, or one the grid's handler
    // supplied) gets a numbered file; a glyph one file shared by all cells.
    QString part;
    QSize size;
    // A cell's own picture, or kind -2, takes the next number: after 6 pictures the file is
    // "kelexp000007.jpg". A glyph is stored once under its resource name, with a fixed size of
    // 13x13 for check boxes and 16x14 otherwise.
    if (!isGlyph || p.ImageKind == -2) {
        ++imageCount_;
        part = QStringLiteral("%1").arg(imageCount_, 6, 10, QLatin1Char('0'));
    } else {
        part = GlyphName(p.ImageKind);
        if (part.isEmpty()) return {};
        size = (p.ImageKind == cgTrue || p.ImageKind == cgFalse) ? QSize(13, 13) : QSize(16, 14);
    }
    const QString fileName = QStringLiteral("kelexp") + part + QStringLiteral(".jpg");
    const QString folder = ImageFolder(FileName());
    // Throws if the folder cannot be created, which stops the export.
    if (!QDir().mkpath(folder))
        throw ESarnError(QStringLiteral("Cannot create folder \"%1\".").arg(QDir::toNativeSeparators(folder)));
    const QString path = QDir(folder).filePath(fileName);

    // A glyph file already on disk is reused with its fixed size and not written again.
    const bool glyphSaved = isGlyph && p.ImageKind != -2 && QFile::exists(path);
    if (!glyphSaved && !picture.IsNull()) {
        size = QSize(picture.Width, picture.Height);
        QByteArray jpeg;
        // A field that holds a JPEG is saved as it stands.
        if (!isGlyph && !handlerPicture && dynamic_cast<TGraphicField*>(column.Field)) {
            QByteArray raw = column.Field->AsBytes();
            if (IsJpegData(raw)) jpeg = std::move(raw);
        }
        if (jpeg.isEmpty()) jpeg = EncodeJpeg(picture);
        WriteWholeFile(path, jpeg);
    } else if (!glyphSaved) {
        // With no picture to save, the size is made invalid, so no tag is produced below.
        size = QSize();
    }
    // A tag is produced only for a picture with a positive size whose file exists.
    if (size.width() <= 0 || size.height() <= 0 || !QFile::exists(path)) return {};

    // The image cell is centered; WriteField also opens its cell with center alignment.
    p.Alignment = taCenter;
    const QString folderName = QFileInfo(folder).fileName();
    // The src is relative to the page: the percent-encoded folder name, then the file name. It is
    // HTML-escaped afterwards because it sits inside an attribute.
    const QString src = QString::fromLatin1(QUrl::toPercentEncoding(folderName, "!$'()*+,;=@")) +
                        QLatin1Char('/') + fileName;
    return QStringLiteral("<img src=\"%1\" width=\"%2\" height=\"%3\">")
        .arg(HTMLEscape(src))
        .arg(size.width())
        .arg(size.height());
}

namespace {

// Alignments that give the same ALIGN word give the same number.
int AlignWord(TAlignment a) { return a == taRightJustify ? 1 : a == taCenter ? 2 : 0; }

// The four characters HTMLEscape replaces.
bool IsMarkupSpecial(char16_t c) { return c == u'&' || c == u'<' || c == u'>' || c == u'"'; }

}  // namespace

void TKVExport2HTML::AppendCellText(const QString& text)
{
    const qsizetype n = text.size();
    // An empty cell gets "&nbsp;" so it still shows.
    if (n == 0) {
        row_.Put("&nbsp;");
        return;
    }
    const char16_t* src = reinterpret_cast<const char16_t*>(text.utf16());
    if (utf8_) {
        // ASCII without markup characters (the usual cell) is copied as it
        // is; anything else takes the general way below.
        char* dst = row_.Room(size_t(n));
        qsizetype i = 0;
        for (; i < n; ++i) {
            const char16_t c = src[i];
            if (c >= 0x80 || IsMarkupSpecial(c)) break;
            dst[i] = char(c);
        }
        if (i == n) {
            row_.Added(size_t(n));
            return;
        }
    }
    scratch_.resize(0);
    // Escaping is done only when a markup character occurs, so the usual text avoids building an
    // extra string.
    if (std::any_of(src, src + n, IsMarkupSpecial))
        Encoder().Append(scratch_, HTMLEscape(text));
    else
        Encoder().Append(scratch_, text);
    row_.Put(scratch_);
}

TKVExport2HTML::TCellTags& TKVExport2HTML::CellTags(const TExportColumn& column, TAlignment align, bool withFont)
{
    const TDBGridCellParams& p = CellParams();
    // The cache grows to the number of cells in a record. Each slot keeps the tags last built for
    // that position, so they are rebuilt only when they would differ.
    if (cellSlot_ >= cellTags_.size()) cellTags_.resize(cellSlot_ + 1);
    TCellTags& t = cellTags_[cellSlot_++];
    // Alignments that give the same ALIGN word do not force a rebuild. After any rebuild, the
    // combined head and tail are rebuilt too.
    if (!t.tdValid || t.width != column.Width || AlignWord(t.align) != AlignWord(align) ||
        !(t.background == p.Background)) {
        t.width = column.Width;
        t.align = align;
        t.background = p.Background;
        t.td = QStringLiteral(" <TD WIDTH=%1 ALIGN=\"%2\" BGCOLOR=#%3>")
                   .arg(column.Width)
                   .arg(HTMLAlign(align), HTMLColor(p.Background))
                   .toUtf8();
        t.tdValid = true;
        t.headValid = false;
    }
    if (!withFont) return t;
    // Font tags are re-encoded only when the cell's font or font color changes. This is checked
    // only for text cells, because image cells take just the TD tag.
    if (!t.fontValid || !(t.font == p.Font) || !(t.fontColor == p.FontColor)) {
        QString open, close;
        FontTags(p.Font, p.FontColor, &open, &close);
        t.open = Encoder().Encode(open);
        t.close = Encoder().Encode(close);
        t.font = p.Font;
        t.fontColor = p.FontColor;
        t.fontValid = true;
        t.headValid = false;
    }
    if (!t.headValid) {
        t.textHead = t.td + t.open;
        t.textTail = t.close + "</TD>\r\n";
        t.headValid = true;
    }
    return t;
}

void TKVExport2HTML::WriteField(const TExportColumn& column)
{
    TDBGridCellParams& p = CellParams();
    const QString tag = includeImages_ ? MakeImageTag(column) : QString();
    // An image cell gets a centered TD without font tags. The tag itself passes through the
    // encoder like any other text.
    if (!tag.isEmpty()) {
        row_.Put(CellTags(column, taCenter, false).td);
        scratch_.resize(0);
        Encoder().Append(scratch_, tag);
        row_.Put(scratch_);
        row_.Put("</TD>\r\n");
        return;
    }
    const TCellTags& t = CellTags(column, p.Alignment, true);
    row_.Put(t.textHead);
    AppendCellText(p.Text);
    row_.Put(t.textTail);
}

void TKVExport2HTML::WriteFieldUtf8(const TExportColumn& column, std::string_view text)
{
    // A field of bytes shows what the grid shows for it, not its text.
    TDBGridCellParams& p = CellParams();
    // Bytes fields show "(Blob)" when null and "(BLOB)" otherwise, and then take the ordinary text
    // path.
    const TFieldType type = column.Field ? column.Field->DataType() : ftUnknown;
    if (type == ftBytes || type == ftVarBytes) {
        p.Text = column.Field->IsNull() ? QStringLiteral("(Blob)") : QStringLiteral("(BLOB)");
        WriteField(column);
        return;
    }
    // A cell that may show a picture goes the way of every cell.
    if (includeImages_ && p.ImageKind != -1) {
        TKVExport::WriteFieldUtf8(column, text);
        return;
    }
    const TCellTags& t = CellTags(column, p.Alignment, true);
    row_.Put(t.textHead);
    if (text.empty()) {
        row_.Put("&nbsp;");
    } else {
        // The page is UTF-8 and the text well-formed UTF-8: only the markup
        // characters change (no byte of a longer character is ASCII).
        static const std::array<bool, 256> special = [] {
            std::array<bool, 256> k{};
            for (const char c : {'&', '<', '>', '"'}) k[uchar(c)] = true;
            return k;
        }();
        bool any = false;
        // A first pass only tests for markup bytes, so the usual text is copied in a single Put.
        for (const char c : text) any |= special[uchar(c)];
        if (!any) {
            row_.Put(text);
            row_.Put(t.textTail);
            return;
        }
        // Each byte becomes at most "&quot;", six bytes, so six times the text length always fits.
        // For example, three quotes give 18 bytes.
        char* const start = row_.Room(text.size() * 6);
        char* out = start;
        for (const char c : text) {
            switch (c) {
            case '&': out = std::copy_n("&amp;", 5, out); break;
            case '<': out = std::copy_n("&lt;", 4, out); break;
            case '>': out = std::copy_n("&gt;", 4, out); break;
            case '"': out = std::copy_n("&quot;", 6, out); break;
            default: *out++ = c;
            }
        }
        // Only the bytes actually produced are committed, not the whole reserved room.
        row_.Added(size_t(out - start));
    }
    row_.Put(t.textTail);
}

void TKVExport2HTML::WriteFooter()
{
    WriteLine("</TABLE>");
    if (OnWriteFooter) {
        // What the handler writes to the stream lands inside the body.
        FlushBuffer();
        OnWriteFooter(this);
    }
    WriteLine("</BODY>");
    WriteLine("</HTML>");
}

bool TKVExport2HTML::RewindState()
{
    // The pictures of the rows taken back are no part of the page.
    if (imageCount_ > markImageCount_ && !FileName().isEmpty()) {
        const QDir folder(ImageFolder(FileName()));
        for (int n = markImageCount_ + 1; n <= imageCount_; ++n)
            QFile::remove(folder.filePath(QStringLiteral("kelexp%1.jpg").arg(n, 6, 10, QLatin1Char('0'))));
    }
    imageCount_ = markImageCount_;
    return true;
}
