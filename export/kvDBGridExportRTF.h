// The RTF writer: the exported grid as one RTF table. Each output row is a
// table row whose cells have the grid column's width in twips (or widths
// fitted to the data, FitColumnsToData), single black borders, the cell's
// background as the cell colour ("\clcbpat") and the cell's font, colour and
// alignment; cell pictures and glyphs can be embedded as metafiles or as
// device-independent bitmaps. Text is Windows-1252 ("\'hh") with "\uN"
// escapes for every other character.
//
// The colour and font tables stand at the top of the document. When no
// handler of the grid can change the look of a cell, the columns tell every
// colour and font before the first row: the tables are written with the
// header and the body goes straight to the file. Otherwise only the cells
// tell, so the body is kept aside (in memory, then in a temporary file once
// it grows) and the whole document is written when the footer runs; a
// document begun the first way that meets a colour or font its tables lack
// moves what it has written of its body aside and goes on the second way.
#pragma once

#include "ByteBuffer.h"
#include "CellLook.h"
#include "kvDBGridExport.h"

#include <QByteArray>
#include <QHash>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <vector>

class QTemporaryFile;

class TKVExport2RTF : public TKVExport {
public:
    TKVExport2RTF();
    ~TKVExport2RTF() override;

    // Widths fitted to the data need no field sizes (and no pass over a
    // result to find them).
    bool SizesColumnsByFields() const override { return !FitColumnsToData(); }

    // Embed cell pictures and glyphs.
    bool IncludeImages() const { return includeImages_; }
    void SetIncludeImages(bool v) { includeImages_ = v; }
    // Embed pictures as device-independent bitmaps instead of metafiles.
    bool ConvertImagesToBMP() const { return convertImagesToBMP_; }
    void SetConvertImagesToBMP(bool v) { convertImagesToBMP_ = v; }

    // Colour table keys ("%3d%3d%3d" of red, green, blue) and font names; the
    // position of an entry is its number in the document. Entries gather over
    // every export of one writer.
    const QStringList& ColorList() const { return colorList_; }
    const QStringList& FontList() const { return fontList_; }

    // The colour's number, registering it when new.
    int GetColorIndex(const TCellColor& color);
    // The font name's number, registering it when new.
    int GetFontIndex(const QString& name);

    // "\ql", "\qr" or "\qc".
    static QByteArray RTFAlign(TAlignment alignment);
    // Text as it stands in an RTF document: "\", "{" and "}" escaped, tabs and
    // line breaks as "\tab" and "\line", Windows-1252 characters as "\'hh",
    // any other character as "{\uN?}", other control characters left out.
    static QByteArray RTFText(QStringView text);
    // The same appended to a buffer; gives the number of control characters
    // left out.
    static int AppendRTFText(TByteBuffer& buffer, QStringView text);
    // Pixels to twips at the given resolution, to the nearest whole twip.
    static int PixelsToTwips(int pixels, int pixelsPerInch);
    // The picture as a device-independent bitmap (40-byte header, 24-bit
    // rows bottom-up, each padded to 4 bytes); transparency over white
    // (which needs the picture codec, PictureCodec.h).
    static QByteArray DIBBytes(const TCellPicture& picture);
    static QByteArray DIBToHex(const TCellPicture& picture);
    // A Windows metafile in anisotropic mode, window origin 0,0 and extent
    // the picture's size, holding the picture stretched onto that rectangle
    // (a picture wider or taller than 32767 pixels is scaled by the codec).
    static QByteArray WMFBytes(const TCellPicture& picture);
    static QByteArray WMFToHex(const TCellPicture& picture);

protected:
    void MarkState() override;
    bool RewindState() override;
    void WriteHeader() override;
    void WriteFooter() override;
    void WriteTitles() override;
    void WriteRecord() override;
    void WriteField(const TExportColumn& column) override;
    bool WritesUtf8Cells() const override { return true; }
    void WriteFieldUtf8(const TExportColumn& column, std::string_view text) override;

    // "\fs", the style words, "\f", "\cf", "\cb", a blank and the content,
    // which is already RTF (see RTFText).
    void WriteCellText(QByteArray& out, const TCellFont& font, const TCellColor& fontColor, const QByteArray& content,
                       const TCellColor& background);
    // "\clbrdrl", "\clbrdrt", "\clbrdrb", "\clbrdrr" (as flagged), each a
    // single black line on its own line.
    static void WriteCellBorders(QByteArray& out, bool left, bool top, bool right, bool bottom);

private:
    // One cell of the pending row: its definition and its content.
    void AddCell(const TExportColumn& column, const TCellFont& font, const TCellColor& fontColor, TAlignment alignment,
                 const TCellColor& background, const QByteArray& content, bool isPicture);
    // The same in two steps: the cell up to its content, which the caller
    // then appends to rowCells_, and the end of the cell.
    void BeginCell(const TExportColumn& column, const TCellFont& font, const TCellColor& fontColor, TAlignment alignment,
                   const TCellColor& background, bool isPicture);
    void EndCell();
    void BeginRow();
    void EndRow();
    QByteArray PictureGroup(const TExportColumn& column);
    QByteArray SpaceWords() const;

    void AppendBody(const QByteArray& bytes);
    void ResetBody();
    void EmitBody();
    // The colour and font tables, as they stand now.
    QByteArray Tables() const;
    // Registers the colours and font of a cell of this look, in the order
    // the cell itself registers them.
    void RegisterLook(const TCellFont& font, const TCellColor& fontColor, const TCellColor& background);
    // Whether the tables can be written with the header (see above); when so,
    // registers every look the document's cells will have.
    bool RegisterKnownLooks();
    void BeginSpill();
    // A colour or font is new while the tables are already in the file: the
    // body written so far moves to the temporary file, and the header and
    // body are taken back from the file, to be written again at the end.
    void LeaveDirect();

    QStringList colorList_;
    QStringList fontList_;
    // Lookups of the two lists, kept beside them.
    QHash<quint32, int> colorIndex_;
    QHash<QString, int> fontIndex_;
    bool includeImages_ = false;
    bool convertImagesToBMP_ = false;

    // The row being gathered: cell definitions, cell contents, the running
    // right boundary in twips.
    TByteBuffer rowDefs_;
    TByteBuffer rowCells_;
    int rowBoundary_ = 0;
    int rowCellCount_ = 0;
    bool rowOpen_ = false;

    // What a cell writes besides its content depends only on its look and
    // place: kept for each place in a row and used again while the look of
    // the cell there stays the same (as it does in every row of a run).
    struct TCellLook {
        bool valid = false;
        bool picture = false;
        TAlignment alignment = taLeftJustify;
        TCellFont font;
        quint32 fontColor = 0, background = 0;
        int left = 0, width = 0, pixelsPerInch = 0;
        bool flat = false;
        QByteArray defs;    // the cell's definition (borders, shading, right boundary)
        QByteArray prefix;  // the cell's text up to its content
        int right = 0;
    };
    std::vector<TCellLook> looks_;

    // The body kept aside until the footer.
    QByteArray body_;
    std::unique_ptr<QTemporaryFile> spill_;
    // The tables went out with the header and the body goes straight to the
    // stream; where the document and its body begin in the stream.
    bool direct_ = false;
    qint64 docStart_ = 0;
    qint64 bodyStart_ = 0;
    // How long the body was at the mark, wherever it stood then.
    qint64 markBody_ = 0;
    bool markRowOpen_ = false;
};
