// One Paradox table (".db") with its blob file (".mb"), read and written
// through pxlib. The desktop-table engine (DeskTable.h) puts a SQL face on
// it beside the dBase tables; this class knows the records.
//
// Reading covers every field type of Paradox 3 to 7: alpha text in the
// table's code page, dates, times and time stamps, short, long and
// auto-increment numbers, numbers, money, BCD, logicals, bytes and the blob
// kinds (memo, formatted memo, binary, OLE, graphic). The blob file is read
// by this class itself: pxlib's own blob reader cannot be trusted with a
// blob file it did not create in the same run.
//
// Writing (append, change, delete records) goes through pxlib's record
// calls; memo and blob values are appended to the blob file here. Keyed
// tables (with a primary index ".px"), write-protected and encrypted tables
// are read-only: pxlib does not keep a primary index up to date.
//
// A transaction (`Begin` to `Commit`) keeps a copy of the table's files as
// they were before its first write; `Rollback` (or `RollbackTo` a savepoint)
// writes those bytes back, so a failed statement leaves the files exactly as
// they were.
#pragma once

#include "DbfTable.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

struct px_doc;

namespace dbf {

struct TParadoxField {
    QString Name;
    int Type = 0;       // pxlib's field type code (pxfAlpha, ...)
    int Length = 0;     // bytes in the record
    int Decimals = 0;   // BCD: digits after the point
    int Offset = 0;     // within the record
};

// A field of a Paradox table to be created: a type code of pxlib and the
// length (alpha: characters; memo and blob kinds: bytes kept in the record;
// BCD: Decimals digits after the point).
struct TParadoxFieldSpec {
    QString Name;
    int Type = 0;
    int Length = 0;
    int Decimals = 0;
};

class TParadoxTable {
public:
    static std::unique_ptr<TParadoxTable> Open(const QString& fileName, bool writable);
    // Creates a new table without records (and an empty blob file when a
    // field needs one). Text is stored in Windows-1252. Fails when the table
    // exists.
    static void Create(const QString& fileName, const std::vector<TParadoxFieldSpec>& fields);
    // Removes the table with its blob file and its index files.
    static void Remove(const QString& fileName);
    // True for a file that begins like a Paradox data table.
    static bool LooksLikeParadox(const QString& fileName);
    ~TParadoxTable();

    TParadoxTable(const TParadoxTable&) = delete;
    TParadoxTable& operator=(const TParadoxTable&) = delete;

    const QString& FileName() const { return fileName_; }
    const std::vector<TParadoxField>& Fields() const { return fields_; }
    uint32_t RecordCount() const;
    int RecordLength() const { return recLen_; }
    int FileVersion() const { return version_; }
    // The code page of the table's text ("866", "1252", ...).
    const QString& CodePage() const { return codePage_; }
    bool Writable() const { return writable_; }
    // Bumped by every write, so that readers know their buffers are stale.
    uint64_t Generation() const { return generation_; }

    // The SQL type the engine declares for a field.
    static QString DeclaredType(const TParadoxField& f);

    // Reads the raw bytes of record `pos` (0-based) into `buffer`
    // (RecordLength() bytes).
    void ReadRecord(uint32_t pos, std::vector<uint8_t>& buffer) const;
    // Decodes one field of a record read by ReadRecord.
    void Decode(const TParadoxField& f, const uint8_t* record, TValue& out) const;

    // Takes up changes another connection made since the table was opened.
    void Refresh();

    void Begin();
    void Savepoint(int level);
    void RollbackTo(int level);
    void Release(int level);
    void Commit();
    void Rollback();
    // Appends a record; returns its 0-based position.
    uint32_t Append(const std::vector<TValue>& values);
    // `keep` marks the fields whose present value stays (blob fields whose
    // value the statement did not fetch).
    void Update(uint32_t pos, const std::vector<TValue>& values, const std::vector<bool>& keep = {});
    void Delete(uint32_t pos);

private:
    TParadoxTable() = default;
    void OpenDoc();
    static void CheckBlocks(const QString& fileName);
    void CloseDoc();
    void CheckWritable() const;
    QByteArray ReadBlob(const TParadoxField& f, const uint8_t* p) const;
    // Writes the value of a blob field into the blob file; fills the
    // field's bytes of the record (leader, offset, length, modification).
    void PutBlob(const TParadoxField& f, const TValue& v, uint8_t* dst);
    // Appends (pos -1) or changes a record through pxlib; blob and BCD
    // fields are then written into the record directly.
    void WriteRecord(int pos, const std::vector<TValue>& values, bool append, uint32_t* outPos,
                     const std::vector<bool>& keep);
    void Snapshot();
    void Restore(const std::map<QString, QByteArray>& files);
    std::map<QString, QByteArray> ReadFiles() const;
    std::string TextFromBytes(const QByteArray& bytes) const;
    QByteArray BytesFromText(const std::string& utf8) const;

    QString fileName_;
    QString blobName_;
    QString indexName_;
    px_doc* doc_ = nullptr;
    bool writable_ = false;
    QString readOnlyWhy_;
    int recLen_ = 0;
    int version_ = 0;
    QString codePage_;
    std::vector<TParadoxField> fields_;
    bool hasBlobs_ = false;
    uint64_t generation_ = 0;
    int64_t fileSize_ = 0;
    int64_t fileTime_ = 0;

    bool inTransaction_ = false;
    bool dirty_ = false;
    std::map<QString, QByteArray> original_;  // files before the first write
    struct TMark { int Level; bool Dirty; std::map<QString, QByteArray> Files; };
    std::vector<TMark> marks_;
};

}  // namespace dbf
