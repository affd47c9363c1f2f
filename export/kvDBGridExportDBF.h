// The dBase table writer: the exported grid as a ".dbf" table (dBASE III,
// IV, V or level 7, Clipper or FoxPro layout) with its memo file (".dbt", or
// ".fpt" for FoxPro) for memo, long text and binary values. Values come from
// the fields themselves, not from the grid's display text; text is stored in
// the code page of the table's language driver, one byte per character (two
// for the East Asian double-byte pages), "?" for a character the code page
// cannot hold.
//
// A table is never left claiming records it does not hold: the record count
// in the header is written by the footer from the whole records actually in
// the file (0 until then), and SaveToFile writes both files under temporary
// names and renames them into place only when the export succeeded, so a
// failed export leaves the previous files whole (or none).
#pragma once

#include "CodePage.h"
#include "kvDBGridExport.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QFileDevice;
class QTemporaryFile;

// Table formats, in the order of their stored values.
enum TdBaseVersion : uint8_t { dUnknown, dClipper, dBaseIII, dBaseIV, dBaseV, dFoxPro, dBaseVII };

// A field of the table: type letter, length and decimal count.
struct TDBFFieldDef {
    char Type = 'C';
    int Length = 0;
    int Decimals = 0;
    bool operator==(const TDBFFieldDef&) const = default;
};

// The language driver byte of a dBase language driver name (compared without
// regard to case); 0x1B for a name not in the table.
uint8_t LanguageDriverToLDID(const QString& driverName);
// The driver names LanguageDriverToLDID knows, in table order.
QStringList LanguageDriverNames();
// The code page text is stored in under a language driver byte: "437",
// "850", "1252", "932", "kamenicky", "mik", ... Bytes outside the driver table
// take the code page dBase files commonly mean by them, else "437" (the OEM
// code page of byte 0 and 0x1B).
QString LanguageIDCodePage(uint8_t languageID);
// Registers with the code-page layer the single-byte tables the language
// drivers need (852, 857, 860, 862, 863, 865, 866, 874, "kamenicky" and
// "mik"), so that no driver depends on the C library's converters. Called by
// the writer itself; safe to call again.
void RegisterDBaseCodePages();

class TKVExport2DBF : public TKVExport {
public:
    // The fields are formatted by the table's own rules, never by their display text.
    bool UsesCellText() const override { return false; }
    // A value no field of its type holds goes into a character field (a
    // time of day is one) as the engine's text; a typed field (D, T, N, ...)
    // holds no text.
    bool TakesUnheldText(const TExportColumn& column) const override;
    TKVExport2DBF();
    ~TKVExport2DBF() override;

    TdBaseVersion Version() const { return version_; }
    // On a change: dBaseIII sets MemoBlockSize 512 and LanguageID 0, any other
    // version MemoBlockSize 1024 and LanguageID 0x1B.
    void SetVersion(TdBaseVersion v);
    uint8_t LanguageID() const { return languageID_; }
    // Ignored for dBaseIII tables, whose language byte stays 0.
    void SetLanguageID(uint8_t v);
    // Block size of dBase IV and later memo files and of FoxPro memo files;
    // dBase III style memo files (dBASE III, Clipper) always use 512-byte
    // blocks, and a dBase IV style size is taken up to a multiple of 512.
    uint16_t MemoBlockSize() const { return memoBlockSize_; }
    void SetMemoBlockSize(uint16_t v) { memoBlockSize_ = v; }
    // The memo file of the current (or last) export; empty when it had none.
    QString MemoFileName() const { return memoFileName_; }
    // The date the header carries; a null date (the default) means today.
    QDate HeaderDate() const { return headerDate_; }
    void SetHeaderDate(const QDate& d) { headerDate_ = d; }

    // Values of the current (or last) export that did not fit their numeric
    // field even without decimals: their field holds asterisks, as dBase
    // shows an overflow, and reads back as null.
    int NumericOverflows() const { return overflows_; }
    // Characters of the current (or last) export that the code page cannot
    // hold (each stored as "?").
    int UnmappableCharacters() const { return unmappable_; }

    // Type letter, length and decimals of a column's field in this Version.
    TDBFFieldDef GetFieldDef(const TExportColumn& column) const;

    // Mapping lines end as field name "=" valid dBase field name (at most 10
    // characters, unique); lines given as name "=" field are turned round.
    // Columns the table cannot hold are dropped. A second call with the same
    // lines changes nothing.
    void BuildDefaultMappings() override;
    // As the base; lines another dBase writer has put in shape stay so.
    void Assign(const TKVExport& source) override;

    // Writes the table and its memo file under temporary names and renames
    // them into place when the export succeeded.
    void SaveToFile(const QString& fileName) override;

protected:
    void MarkState() override;
    bool RewindState() override;
    void WriteHeader() override;
    void WriteFooter() override;
    void WriteRecord() override;
    void WriteField(const TExportColumn& column) override;

private:
    struct TOutField {
        TDBFFieldDef Def;
        TFieldType FieldType = ftUnknown;
        int Offset = 0;  // of its first byte in the record (byte 0 is the deletion flag)
        // A text of unknown or large declared size, begun as a character
        // field that widens to its values and becomes a memo field at the
        // end only when one of them is longer than a character field holds.
        bool Promotable = false;
        int Nulls = 0, Empties = 0;  // of a promotable field
    };

    bool DBase3Memo() const;
    bool FoxMemo() const;
    int EffectiveBlockSize() const;
    // The text in the table's code page; a text longer than maxBytes (when
    // not negative) is cut and counted as a loss, as are the characters the
    // code page lacks.
    QByteArray EncodeText(const QString& text, int maxBytes);
    void CountUnmappable(int count);
    void CountOverflow();
    void OpenMemo();
    uint32_t WriteMemo(const char* data, qint64 size, bool text, bool object);
    // Hands the memo blocks gathered so far to the memo file and brings its
    // next-free-block number up to date.
    void FlushMemo();
    void CloseMemo(bool keep);
    QByteArray NumberText(const TField* field, const TDBFFieldDef& def);
    // The usual cells written straight into their place in the record:
    // whole numbers, doubles, dates and text the code page holds byte for
    // byte. False leaves the cell to the general path.
    bool WriteFastField(const TField* field, const TOutField& of, char* dst);
    QByteArray HeaderBytes() const;
    // Character fields widen to the longest value when the stream can be read
    // back (a file or a buffer): a longer value is kept whole aside, and the
    // footer rewrites the records with the wider fields.
    bool CanWiden() const;
    QByteArray CutWhole(const QString& text, int maxBytes) const;
    void KeepLongValue(int field, const QByteArray& bytes);
    void WidenFields();
    void MakeNamesFit();
    bool promoteTexts_ = false;  // of the export under way (see TOutField::Promotable)
    static constexpr int kMaxCharLength = 254;

    TdBaseVersion version_ = dBaseIII;
    uint16_t memoBlockSize_ = 512;
    uint8_t languageID_ = 0;
    QString memoFileName_;
    std::unique_ptr<QFileDevice> memoStream_;
    bool saving_ = false;  // inside SaveToFile: files go under temporary names
    std::unique_ptr<QFileDevice> pendingMemo_;  // memo kept for SaveToFile to commit
    QDate headerDate_;

    // State of one export.
    std::vector<TOutField> fields_;
    QString codePage_;
    bool singleByte_ = true;
    bool hasMemo_ = false;
    int fieldIndex_ = 0;
    int recordLength_ = 0;
    int headerLength_ = 0;
    qint64 headerPos_ = -1;  // -1: the stream cannot seek back
    qint64 memoSize_ = 0;     // bytes of the memo file, the gathered blocks included
    qint64 memoWritten_ = 0;  // bytes of it handed to the file
    QByteArray memoBuffer_;   // memo blocks not yet handed to the file
    char* record_ = nullptr;  // the record being written, in the output buffer
    // Bytes 0-127 that the table's code page holds as the same character
    // (ASCII text is then copied as it stands).
    bool asciiSame_[128] = {};
    bool allAsciiSame_ = false;
    codepage::TCharEncoder encoder_;  // of a single-byte code page
    std::string scratch_;             // a text in the code page
    int overflows_ = 0;
    int unmappable_ = 0;
    QList<TExportMapping> lastBuilt_;
    std::unique_ptr<QTemporaryFile> longValues_;
    std::vector<int> needed_;  // bytes the longest value of each field takes
    // The memo file, the long values and the counts at the mark.
    struct {
        qint64 memoSize = 0;
        qint64 longValues = 0;
        std::vector<int> needed, neededWhole, neededDecimals, seenWhole;
        int overflows = 0, unmappable = 0;
    } mark_;
    // Decimal fields widen the same way to the digits of their values: the
    // whole digits (sign included) and the decimals the widest value needs.
    std::vector<int> neededWhole_, neededDecimals_;
    // The whole digits (sign included) of every decimal written, so that a
    // field widened for decimals gives up whole places no value uses.
    std::vector<int> seenWhole_;
    void NoteWhole(size_t field, std::string_view text);
    static constexpr int kMaxNumberLength = 32;
};
