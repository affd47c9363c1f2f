// One dBase table file (".dbf") with its memo file (".dbt" or ".fpt"):
// reads dBASE III, IV, V and VII and FoxPro / Visual FoxPro tables, and
// appends, changes and marks records of them. The desktop-table engine
// (DeskTable.h) puts a SQL face on it; this class knows only the bytes.
//
// Every header value is checked against the file before it is trusted: a
// table that does not fit its file, a field of an unknown type or a missing
// memo file gives an ESarnError naming the file.
//
// Writes go straight to the file, with an undo journal kept in memory from
// `Begin` to `Commit`: `Rollback` (or `RollbackTo` a savepoint) puts back the
// bytes of every changed record, cuts off appended records and memo blocks
// and restores both headers, so a failed statement leaves the table as it was.
#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace dbf {

// What a decoded field value is; text is UTF-8, dates are "YYYY-MM-DD" and
// time stamps "YYYY-MM-DD hh:mm:ss" (".zzz" when there are milliseconds).
struct TValue {
    enum TKind { vkNull, vkInt, vkDouble, vkText, vkBlob };
    TKind Kind = vkNull;
    int64_t Int = 0;
    double Double = 0;
    std::string Bytes;  // text or blob
};

struct TField {
    QString Name;
    char Type = 'C';
    int Length = 0;
    int Decimals = 0;
    int Offset = 0;     // within the record, after the deletion flag
    int NullBit = -1;   // Visual FoxPro nullable fields: bit in _NullFlags
    int VarBit = -1;    // Visual FoxPro varchar / varbinary: bit in _NullFlags set
                        // when the value is shorter than the field (its length
                        // is then in the field's last byte)
    bool Hidden = false;  // system fields (_NullFlags)
    bool Binary = false;  // Visual FoxPro "binary" memo or character field: read as blob
    // An N field holding a value of more digits than a double gives back:
    // every value of it is decoded as its decimal text (SettleNumberKinds),
    // so that the field's values are of one kind and sort as one.
    bool NumbersAsText = false;
};

// A field of a table to be created.
struct TFieldSpec {
    QString Name;
    char Type = 'C';
    int Length = 0;
    int Decimals = 0;
};

enum class TMemoStyle { msNone, msDBase3, msDBase4, msFoxPro };

class TTable {
public:
    // Opens an existing table (read-only unless `writable`).
    static std::unique_ptr<TTable> Open(const QString& fileName, bool writable);
    // Creates a new table (no records) and, when a field needs one, its
    // memo file. `dBase3` chooses the dBASE III layout (version byte 0x03 /
    // 0x83 and its memo file); otherwise dBASE IV (0x03 / 0x8B). Text and
    // field names are stored in the code page of the language byte
    // `language` (Windows-1252, 0x57, unless told otherwise; 0 stores UTF-8).
    // The files are written to temporary names and renamed, and an existing
    // table is never replaced.
    static void Create(const QString& fileName, const std::vector<TFieldSpec>& fields, bool dBase3,
                       uint8_t language = 0x57);
    // The memo file that belongs to a table, found without regard to case;
    // empty when there is none.
    static QString FindMemoFile(const QString& fileName, bool preferFpt);
    ~TTable();

    TTable(const TTable&) = delete;
    TTable& operator=(const TTable&) = delete;

    const QString& FileName() const { return fileName_; }
    const std::vector<TField>& Fields() const { return fields_; }
    uint32_t RecordCount() const { return count_; }
    int RecordLength() const { return recLen_; }
    uint8_t VersionByte() const { return version_; }
    uint8_t LanguageByte() const { return lang_; }
    // Header byte 28: 0x01 structural index, 0x02 memo, 0x04 database container.
    uint8_t TableFlags() const { return flags_; }
    // Bumped by every write, so that readers know their buffers are stale.
    uint64_t Generation() const { return generation_; }

    // The SQL type the engine declares for a field (VARCHAR(n), NUMERIC(n,d), ...).
    static QString DeclaredType(const TField& f);
    // An N field wide enough for more significant digits than a double
    // holds (N(19,15), N(30,10), N(20,0)).
    static bool WideNumbers(const TField& f);
    // Decides, for each wide N field, whether a value of the file needs
    // more digits than a double gives back; such a field then decodes every
    // value as text (NumbersAsText), the others as numbers. Read through
    // once for each state of the file (its generation and record count).
    void SettleNumberKinds();

    // Reads records [first, first + n) into `buffer` (n * RecordLength()
    // bytes); returns how many were read.
    uint32_t ReadRecords(uint32_t first, uint32_t n, uint8_t* buffer) const;
    static bool IsDeleted(const uint8_t* record) { return record[0] == '*'; }
    // Decodes one field of a record. Throws ESarnError for a memo that does
    // not fit its memo file.
    void Decode(const TField& f, const uint8_t* record, TValue& out) const;
    // The bytes of a memo field as stored, whatever its binary flag says;
    // empty for an empty or null memo.
    QByteArray MemoBytes(const TField& f, const uint8_t* record) const;

    // Takes up records another connection appended since the table was
    // opened (the header's record count, when the file holds them).
    void Refresh();

    // Writing. Values come as TValue (text in UTF-8); Encode throws
    // ESarnError naming the field when a value does not fit it.
    void Begin();
    void Savepoint(int level);
    void RollbackTo(int level);
    void Release(int level);
    void Commit();
    void Rollback();
    // Appends a record; returns its 1-based number.
    uint32_t Append(const std::vector<TValue>& values);
    // Replaces the values of record `recNo` (1-based).
    void Update(uint32_t recNo, const std::vector<TValue>& values);
    void Delete(uint32_t recNo);
    // Removes the table file and its memo file.
    static void Remove(const QString& fileName);

private:
    TTable() = default;
    void Parse(bool writable);
    QByteArray ReadMemo(uint32_t block, bool* binary) const;
    uint32_t WriteMemo(const std::string& data, bool binary);
    void EncodeRecord(const std::vector<TValue>& values, uint8_t* record);
    void EncodeField(const TField& f, const TValue& v, uint8_t* dst);
    std::string TextFromBytes(const uint8_t* p, size_t n) const;
    std::string BytesFromText(const std::string& utf8, const TField& f) const;
    void SaveRecord(uint32_t index);
    void WriteAt(int fd, int64_t pos, const void* data, size_t n);
    void FinishHeader();

    QString fileName_;
    QString memoName_;
    int fd_ = -1;
    int memoFd_ = -1;
    bool writable_ = false;
    uint8_t version_ = 0;
    uint8_t lang_ = 0;
    uint8_t flags_ = 0;
    bool dBase7_ = false;
    bool visualFox_ = false;
    uint32_t count_ = 0;
    int headerLen_ = 0;
    int recLen_ = 0;
    int64_t fileSize_ = 0;
    std::vector<TField> fields_;
    const TField* nullFlags_ = nullptr;
    TMemoStyle memoStyle_ = TMemoStyle::msNone;
    uint32_t memoBlock_ = 512;
    int64_t memoSize_ = 0;
    uint64_t generation_ = 0;
    uint64_t settledGeneration_ = ~uint64_t(0);
    uint32_t settledCount_ = 0;

    // Code page: UTF-8 of every byte (single-byte pages), or an iconv name.
    bool singleByte_ = true;
    bool guessUtf8_ = false;  // no language byte: UTF-8 when valid, else 1252
    QString codePage_;
    std::array<std::string, 256> toUtf8_;

    // Undo journal.
    struct TUndo { uint32_t Index; QByteArray Bytes; };
    struct TMark { size_t Undo; uint32_t Count; int64_t MemoSize; int Level; };
    bool inTransaction_ = false;
    std::vector<TUndo> undo_;
    std::unordered_set<uint32_t> saved_;
    std::vector<TMark> marks_;
    QByteArray origHeader_, origTail_, origMemoHeader_;
    uint32_t origCount_ = 0;
    int64_t origMemoSize_ = 0;
};

// Code page of a dBase language byte ("437", "1252", ...); empty for 0 and
// bytes not known.
QString CodePageOfLanguageByte(uint8_t lang);
// The language byte new tables take for a code page ("866", "cp1251",
// "1252", ...): 0 for "UTF-8", 0xFF for a code page dBase has no byte for.
uint8_t LanguageByteOfCodePage(const QString& codePage);

// A decimal given as text ("-12.5") as a numeric field of `length` bytes and
// `decimals` digits after the point holds it, digit for digit: the fraction
// padded with zeros (as many as fit). False when the text is no plain
// decimal or its fraction has more digits than the field.
bool ExactDecimalText(std::string text, int length, int decimals, std::string& out);

}  // namespace dbf
