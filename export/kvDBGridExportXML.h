// The XML writer: a data packet (field metadata, then one empty ROW element
// per record whose attributes carry the values) or plain nested elements
// (record set, record, field). The file is written in the encoding it
// declares (UTF-8 when none); a character that encoding cannot hold is
// written as a character reference (TXMLTextEncoder).
#pragma once

#include "CodePage.h"
#include "kvDBGridExport.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringView>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Text of an XML file in the encoding its declaration names. A character
// the encoding cannot hold is written as the decimal reference "&#N;", so no
// character is lost. Known: UTF-8 (also for an empty name), UTF-16 and
// UTF-32 (plain name: byte-order mark and little-endian; LE/BE names: no
// mark), every single-byte code page of the code-page layer, and the
// multi-byte code pages iconv knows.
class TXMLTextEncoder {
public:
    // Throws ESarnError "Unknown encoding "x"" for a name that is not a valid
    // encoding name or that the code-page layer cannot write.
    explicit TXMLTextEncoder(const QString& encoding = QString());

    // The encoding name as given, trimmed; empty for the UTF-8 default.
    const QString& Name() const { return name_; }
    // Bytes that start the file (a byte-order mark), usually none.
    QByteArray Preamble() const;
    // Appends the text in the encoding. A lone surrogate becomes U+FFFD. C1
    // control characters (U+0080 to U+009F) are written as references in the
    // 8-bit code pages, whose decoders disagree on them.
    void Append(QByteArray& out, QStringView text) const;
    // True when the encoding holds the character as itself.
    bool CanEncode(char32_t cp) const;
    // True for UTF-8 (the default).
    bool IsUtf8() const { return kind_ == kUtf8; }
    // ASCII text is written as its own bytes.
    bool AsciiCompatible() const { return asciiCompatible_; }

private:
    enum TKind { kUtf8, kUtf16LE, kUtf16BE, kUtf32LE, kUtf32BE, kTable, kIconv };
    void AppendCodePoint(QByteArray& out, char32_t cp) const;
    void AppendReference(QByteArray& out, char32_t cp) const;
    void AppendAscii(QByteArray& out, const char* text) const;

    QString name_;
    TKind kind_ = kUtf8;
    bool bom_ = false;
    bool asciiCompatible_ = true;
    codepage::TCharEncoder chars_;  // kTable and kIconv
};

// Appends the text escaped for XML: "&", "<" and ">" as entities; in an
// attribute value also the double quote, tab and line feed (as references, so
// a reader gets them back instead of blanks); carriage return always as a
// reference (readers fold line ends otherwise). Characters XML 1.0 cannot
// carry at all (control characters other than tab, line feed and carriage
// return, U+FFFE, U+FFFF, lone surrogates) become U+FFFD.
void AppendXMLEscaped(QString& out, QStringView text, bool attribute);

// The name with every character that cannot stand in an XML name replaced by
// "_": a blank, a double quote, an apostrophe, a grave accent, one of
// !#$%&()*+,/:;<=>?@\^|~, and any other character outside the XML name
// characters (control characters, brackets, symbols). A name that cannot
// begin an XML name (empty, or starting with a digit, "-" or ".") gets a
// leading "_". Letters beyond ASCII stay, except where the given encoding
// cannot hold them: a name cannot carry a character reference.
QString XMLNameChars(const QString& name, const TXMLTextEncoder* encoding = nullptr);

// XMLSchema 1: the data packet; any other value: one element per record.
class TKVExport2XML : public TKVExport {
public:
    TKVExport2XML();

    int XMLSchema() const { return xmlSchema_; }
    void SetXMLSchema(int v) { xmlSchema_ = v; }
    // Named in the XML declaration and used for the bytes; UTF-8 when empty.
    QString XMLEncoding() const { return xmlEncoding_; }
    void SetXMLEncoding(const QString& v) { xmlEncoding_ = v; }
    // Extra text inside the record-set start tag (element form), written as
    // it stands after trimming: attributes such as name="x".
    QString XMLRSName() const { return xmlRSName_; }
    void SetXMLRSName(const QString& v) { xmlRSName_ = v; }
    QString XMLRSTagName() const { return xmlRSTagName_; }
    void SetXMLRSTagName(const QString& v) { xmlRSTagName_ = v; }
    QString XMLRecordTagName() const { return xmlRecordTagName_; }
    void SetXMLRecordTagName(const QString& v) { xmlRecordTagName_ = v; }
    // Kept with the settings; values are never written as CDATA sections.
    bool XMLUseCData() const { return xmlUseCData_; }
    void SetXMLUseCData(bool v) { xmlUseCData_ = v; }

    // XMLNameChars of the name, then made unique against the titles of the
    // other mapping lines (index excluded) by appending 1, 2, 3, ... in turn:
    // name, name1, name12, name123, ...
    QString MakeValidXMLName(const QString& name, int index) const;
    // The data packet's fieldtype text, quotes included, e.g. "i4" or
    // "string" WIDTH="10", with required and readonly marks.
    static QString GetXMLFieldType(const TField* field);

    // With the grid's data set open: an empty list gets one line per column
    // (field name, valid name of the field name); otherwise every title is
    // made a valid, unique XML name.
    void BuildDefaultMappings() override;

protected:
    void WriteHeader() override;
    void WriteFooter() override;
    void WriteTitles() override {}
    void WriteRecord() override;
    void WriteField(const TExportColumn& column) override;
    bool WritesUtf8Cells() const override { return true; }
    void WriteFieldUtf8(const TExportColumn& column, std::string_view text) override;
    // A data packet types its dates and numbers: the text of a value no
    // field of the type holds cannot go there. The plain record set takes it.
    bool TakesUnheldText(const TExportColumn& column) const override { (void)column; return !DataPacket(); }

private:
    bool DataPacket() const { return xmlSchema_ == 1; }
    // A data packet types its numbers (r8): an infinity or NaN is left out
    // there; the plain record set holds it as text.
    bool NotFiniteAsText() const { return !DataPacket(); }
    void MakeTitlesValid();
    const TXMLTextEncoder& Encoder();
    // The encoder of XMLEncoding for names; none when the name is unknown.
    const TXMLTextEncoder* NameEncoder() const;
    // Encodes and writes the text; PutLine adds CR LF.
    void Put(QStringView text);
    void PutLine(QStringView text);
    QString RecordSetTag() const;
    QString RecordTag() const;

    int xmlSchema_ = 1;
    QString xmlEncoding_;
    QString xmlRSName_;
    QString xmlRSTagName_ = QStringLiteral("recordset");
    QString xmlRecordTagName_ = QStringLiteral("R1");
    bool xmlUseCData_ = false;

    std::optional<TXMLTextEncoder> encoder_;
    mutable std::optional<TXMLTextEncoder> nameEncoder_;
    // Makes titles8_ the mappings' titles as UTF-8 (kept while the mappings stay).
    void TitlesUtf8();

    int fieldIndex_ = 0;
    // Text fields' stated widths: the width stated, the widest value written
    // (characters), and where in the file the stated width can be written
    // again (-1: nowhere). A field whose size is not known states one the
    // footer makes the widest value's.
    std::vector<int> widthStated_, widthSeen_;
    std::vector<qint64> widthAt_;
    static constexpr int kWidthRoom = 12;  // digits, the closing quote and blanks
    void NoteWidth(int index, qsizetype bytes)
    {
        if (size_t(index) < widthSeen_.size() && bytes > widthSeen_[size_t(index)]) widthSeen_[size_t(index)] = int(bytes);
    }
    QString text_;       // reused for each cell
    QByteArray bytes_;  // reused for each encoded piece
    std::string number_;  // a number's text, reused for each cell
    std::vector<std::string> titles8_;
    bool utf8File_ = false;   // of the record being written
    QList<TExportMapping> titlesOf_;  // the mappings titles8_ was made from
};
