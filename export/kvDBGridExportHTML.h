// The HTML writer: one HTML 3.2 page holding a table that looks like the
// grid (fixed colour as table background, column widths, cell alignment and
// colour, the cell font as an inline style). Pictures and cell glyphs can be
// saved as JPEG files in a folder named after the page plus "_files". The page
// is written in the encoding that HTMLEncoding names (UTF-8 when none); a
// character the encoding cannot hold is written as a character reference.
#pragma once

#include "CodePage.h"
#include "ByteBuffer.h"
#include "CellLook.h"
#include "kvDBGridExport.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <string_view>
#include <vector>

// The image as a baseline JPEG with the JPEG library's default settings;
// transparent parts are laid over white (which needs the picture codec,
// PictureCodec.h). Throws ESarnError when the library fails; an empty
// picture gives empty bytes.
QByteArray EncodeJpeg(const TCellPicture& image);

// Writes text in a character encoding for an HTML or XML file: what the
// encoding cannot hold becomes a decimal character reference ("&#8364;").
// An empty name, a name no converter knows, and an encoding that does not
// keep ASCII as it is (UTF-16, UTF-32) all give UTF-8.
class TMarkupEncoder {
public:
    explicit TMarkupEncoder(const QString& encoding = QString());

    // The name to declare in the file: the given name, or "UTF-8".
    QString DeclaredName() const { return declared_; }
    bool IsUtf8() const { return kind_ == kUtf8; }
    void Append(QByteArray& out, QStringView text) const;
    QByteArray Encode(QStringView text) const;

private:
    enum TKind { kUtf8, kTable, kConverter };
    static void AppendReference(QByteArray& out, char32_t cp);

    TKind kind_ = kUtf8;
    QString declared_;
    codepage::TCharEncoder chars_;  // kTable and kConverter
};

// Six upper-case hexadecimal digits RRGGBB; no colour gives "000000".
QString HTMLColor(const TCellColor& color);
// "LEFT", "RIGHT" or "CENTER".
QString HTMLAlign(TAlignment alignment);
// The text with "&", "<", ">" and double quotes written as entities.
QString HTMLEscape(QStringView text);

class TKVExport2HTML : public TKVExport {
public:
    TKVExport2HTML();

    // Widths fitted to the data need no field sizes (and no pass over a
    // result to find them).
    bool SizesColumnsByFields() const override { return !FitColumnsToData(); }

    // Field pictures saved by this export (restarts with every header).
    int ImageCount() const { return imageCount_; }
    bool IncludeImages() const { return includeImages_; }
    void SetIncludeImages(bool v) { includeImages_ = v; }
    QString Title() const { return title_; }
    void SetTitle(const QString& v) { title_ = v; }
    // The character set named in the page head and used for its bytes.
    QString HTMLEncoding() const { return htmlEncoding_; }
    void SetHTMLEncoding(const QString& v) { htmlEncoding_ = v; }

    // The folder that holds the pictures of a page: beside it, named after
    // it without extension plus "_files".
    static QString ImageFolder(const QString& pageFile);

protected:
    void WriteHeader() override;
    void WriteFooter() override;
    void WriteTitles() override;
    void WriteRecord() override;
    void WriteField(const TExportColumn& column) override;
    // Cells come as UTF-8 when the page is UTF-8.
    bool WritesUtf8Cells() const override { return utf8_; }
    void WriteFieldUtf8(const TExportColumn& column, std::string_view text) override;
    void MarkState() override { markImageCount_ = imageCount_; }
    bool RewindState() override;

    // The styled text of one cell or title, without a line break.
    void FontTags(const TCellFont& font, const TCellColor& fontColor, QString* open, QString* close) const;
    void WriteFontText(const TCellFont& font, const TCellColor& fontColor, const QString& text);
    // Saves the prepared cell's picture or glyph and gives its image tag, or
    // an empty text when the cell shows its text.
    QString MakeImageTag(const TExportColumn& column);
    // Writes markup or text in the page's encoding.
    void WriteEncoded(QStringView text);
    const TMarkupEncoder& Encoder();

private:
    int FontPoints(const TCellFont& font) const;

    int imageCount_ = 0;
    int markImageCount_ = 0;
    bool includeImages_ = false;
    QString title_;
    QString htmlEncoding_;
    TMarkupEncoder encoder_;
    QString encoderFor_;
    bool encoderValid_ = false;
    QByteArray scratch_;
    // The fixed parts of a cell (its <TD> tag and the font tags around its
    // text) are the same for most cells of a column: kept per column of the
    // record and rebuilt only when what they are made of changes.
    struct TCellTags {
        int width = -1;
        TAlignment align = taLeftJustify;
        TCellColor background;
        TCellFont font;
        TCellColor fontColor;
        bool tdValid = false;
        bool fontValid = false;
        bool headValid = false;  // textHead and textTail follow td and the font tags
        QByteArray td, open, close;
        // td + open, and close + "</TD>" and the line break: what a text cell
        // writes around its text.
        QByteArray textHead, textTail;
    };
    // Appends the cell's text (escaped, in the page's encoding) to row_.
    void AppendCellText(const QString& text);

    std::vector<TCellTags> cellTags_;
    size_t cellSlot_ = 0;
    // The tags of the cell about to be written, brought up to date with its
    // look; a picture cell needs no font tags.
    TCellTags& CellTags(const TExportColumn& column, TAlignment align, bool withFont);

    // The record being written: its cells gather here and go to the output
    // in one piece.
    TByteBuffer row_;
    bool utf8_ = true;  // the page's encoding is UTF-8 (for the record being written)
};
