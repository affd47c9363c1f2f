// The data-set layer: field definitions, fields, buffered scrollable data
// sets, data sources and data links. Every row the program reads (the path
// table, each SELECT of a run, the data-aware grid, the export writers) goes
// through a TDataSet. Rows are buffered on the client in column-wise storage
// (TRowStore) filled by an engine (DbEngine.h); the cursor, bookmarks,
// sorting and editing work on that buffer. Engines and facades (ADODB.h, the
// BDE facade) derive from TDataSet and fill the buffer in InternalOpen.
#pragma once

#include "FieldTypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QIODevice;
class TDataSet;
class TDataSource;
class TDataLink;
class TField;

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// What a data set tells its data links.
enum TDataEvent {
    deFieldChange,     // a field of the current record was assigned (info: the TField*)
    deRecordChange,    // the current record changed as a whole (Cancel, Post)
    deDataSetChange,   // the whole contents changed (open, sort, delete, insert)
    deDataSetScroll,   // the cursor moved (info: the distance in records)
    deLayoutChange,    // fields were added, removed or re-arranged
    deUpdateRecord,    // controls must write pending edits into the fields
    deUpdateState,     // state changed (active, editing)
    deCheckBrowseMode  // the data set is about to leave an editing state
};

// Position of a record that survives sorting and inserting; empty means none.
using TBookmark = QByteArray;

// Description of one column: name, type, size (characters for strings, digits
// after the point for ftBCD), precision (total digits for ftBCD) and whether
// NULL is refused.
class TFieldDef {
public:
    TFieldDef() = default;
    TFieldDef(const QString& name, TFieldType dataType, int size = 0, bool required = false);

    QString Name() const { return name_; }
    void SetName(const QString& v) { name_ = v; }
    QString DisplayName() const { return name_; }
    TFieldType DataType() const { return dataType_; }
    void SetDataType(TFieldType v) { dataType_ = v; }
    int Size() const { return size_; }
    void SetSize(int v) { size_ = v; }
    int Precision() const { return precision_; }
    void SetPrecision(int v) { precision_ = v; }
    bool Required() const { return required_; }
    void SetRequired(bool v) { required_ = v; }
    // 1-based position in its collection.
    int FieldNo() const { return fieldNo_; }
    int Index() const { return fieldNo_ - 1; }

private:
    friend class TFieldDefs;
    QString name_;
    TFieldType dataType_ = ftUnknown;
    int size_ = 0;
    int precision_ = 0;
    bool required_ = false;
    int fieldNo_ = 0;
};

// The column descriptions of a data set, in column order.
class TFieldDefs {
public:
    explicit TFieldDefs(TDataSet* dataSet = nullptr) : dataSet_(dataSet) {}

    int Count() const { return int(items_.size()); }
    TFieldDef* Items(int index) const;  // throws EDatabaseError when out of range
    TFieldDef* operator[](int index) const { return Items(index); }
    // -1 when no definition has that name (compared without regard to case).
    int IndexOf(const QString& name) const;
    TFieldDef* Find(const QString& name) const;  // throws "Field 'x' not found"
    TFieldDef* AddFieldDef();
    void Add(const QString& name, TFieldType dataType, int size = 0, bool required = false);
    void Clear();
    void Assign(const TFieldDefs& other);
    // Refreshes the definitions from the data set (opens its description
    // without keeping rows when it is closed).
    void Update();
    TDataSet* DataSet() const { return dataSet_; }

private:
    void Renumber();
    TDataSet* dataSet_;
    std::vector<std::unique_ptr<TFieldDef>> items_;
};

// Column-wise storage of buffered rows. Whole numbers, booleans, dates and
// times are kept as 64-bit integers, floating values as doubles, text (UTF-8),
// decimals (their text) and binary data as byte runs in chunked pools, so a
// million rows take a few contiguous blocks instead of millions of objects.
class TRowStore {
public:
    enum TKind : uint8_t { kInt, kReal, kBytes };

    void Reset(const std::vector<TKind>& kinds);
    // Clear and ClearRows keep the byte limit.
    void Clear();
    // Drops every row but keeps the columns and their kinds.
    void ClearRows();
    int ColumnCount() const { return int(columns_.size()); }
    TKind Kind(int col) const { return columns_[col].kind; }
    // Rows completed so far (engines append cells column by column and then
    // call FinishRows).
    int64_t RowCount() const { return rows_; }
    void ReserveRows(int64_t rows);

    // Appending, one cell per column; then FinishRows(n) for n appended rows.
    void AddNull(int col);
    void AddInt(int col, int64_t v);
    void AddReal(int col, double v);
    void AddBytes(int col, const char* data, size_t size);
    void FinishRows(int64_t n) { rows_ += n; }
    // Drops the cells appended after the last finished row (an engine that
    // stopped in the middle of a row to read it another way).
    void DropUnfinishedRows();
    // A new row of nulls; returns its index.
    int64_t AddEmptyRow();

    bool IsNull(int col, int64_t row) const
    {
        return (columns_[size_t(col)].nulls[size_t(row) >> 6] >> (size_t(row) & 63)) & 1u;
    }
    int64_t Int(int col, int64_t row) const { return columns_[col].ints[size_t(row)]; }
    double Real(int col, int64_t row) const { return columns_[col].reals[size_t(row)]; }
    std::string_view Bytes(int col, int64_t row) const;

    void SetNull(int col, int64_t row);
    void SetInt(int col, int64_t row, int64_t v);
    void SetReal(int col, int64_t row, double v);
    void SetBytes(int col, int64_t row, const char* data, size_t size);

    // Bytes held (for the memory figures of the benchmark).
    size_t MemoryUsed() const;

    // A value no field of the column's type holds (a date of infinity, a BC
    // date, a zero date): the cell is NULL to every field, and keeps the
    // engine's own text beside it for the writers whose format takes text;
    // `resultRow` is the row's number in the engine's result (1-based).
    struct TUnheld {
        int64_t row;
        int col;
        int64_t resultRow;
        std::string text;
    };
    void AddUnheld(int col, int64_t resultRow, const char* text, size_t size);
    // The unheld value of a NULL cell, nullptr for any other cell.
    const TUnheld* Unheld(int col, int64_t row) const { return unheld_.empty() ? nullptr : FindUnheld(col, row); }
    bool HasUnheld() const { return !unheld_.empty(); }
    // AddNull for a copy of a NULL cell of another store, its unheld text kept.
    void AddNullOf(const TRowStore& from, int col, int64_t row)
    {
        if (const TUnheld* u = from.Unheld(col, row))
            AddUnheld(col, u->resultRow, u->text.data(), u->text.size());
        else
            AddNull(col);
    }
    // A block of a unidirectional data set is bounded by bytes as well as by
    // rows, so that rows of long values do not make a block of hundreds of
    // megabytes: an engine filling a block asks Full() before each further
    // row (the first row of a block is always taken, whatever its size).
    // Without a limit (a result read whole) the store is never full.
    static constexpr size_t kNoByteLimit = SIZE_MAX;
    void SetByteLimit(size_t bytes) { byteLimit_ = bytes; }
    size_t ByteLimit() const { return byteLimit_; }
    bool Full() const { return heldBytes_ + size_t(rows_) * rowBytes_ >= byteLimit_; }
    // Whether a block being filled ends before a further row: appended rows
    // of this block reach maxRows, or the store is full after one row at
    // least. A call for the whole result (maxRows INT64_MAX) is never cut.
    bool BlockEnds(int64_t appended, int64_t maxRows) const
    {
        return appended >= maxRows || (appended > 0 && maxRows != INT64_MAX && Full());
    }

    // What the engine could not hand over as it is held (a row the driver
    // could not read, a value read as text instead of its own type), one
    // line each; emptied by Reset and Clear.
    QStringList& Notes() { return notes_; }
    const QStringList& Notes() const { return notes_; }

private:
    struct TColumn {
        TKind kind = kInt;
        std::vector<uint64_t> nulls;    // one bit a row
        size_t count = 0;               // cells appended
        std::vector<int64_t> ints;      // kInt
        std::vector<double> reals;      // kReal
        std::vector<uint64_t> refs;     // kBytes: chunk << 32 | offset
        std::vector<uint32_t> lengths;  // kBytes
    };
    uint64_t StoreBytes(const char* data, size_t size);
    // AddBytes of what does not fit the open chunk.
    void AddLargeBytes(int col, const char* data, size_t size);
    static void PushNullBit(TColumn& c, bool isNull);
    static void SetNullBit(TColumn& c, int64_t row, bool isNull);
    const TUnheld* FindUnheld(int col, int64_t row) const;
    // A cell given a value of its own loses its unheld text.
    void DropUnheld(int col, int64_t row)
    {
        if (!unheld_.empty()) DropUnheldNow(col, row);
    }
    void DropUnheldNow(int col, int64_t row);

    static constexpr size_t kChunkLimit = size_t(1) << 20;  // the largest ordinary chunk
    std::vector<TColumn> columns_;
    std::vector<std::unique_ptr<char[]>> chunks_;
    std::vector<size_t> chunkSizes_;
    size_t chunkUsed_ = 0;     // bytes used in the open ordinary chunk
    int64_t openChunk_ = -1;   // index of the open ordinary chunk
    int64_t rows_ = 0;
    size_t heldBytes_ = 0;     // bytes of the values appended since the rows were cleared
    size_t rowBytes_ = 0;      // what a row costs beside its values' bytes
    size_t byteLimit_ = kNoByteLimit;
    QStringList notes_;
    std::vector<TUnheld> unheld_;  // by row, then column (cells are appended so)
};

// Appending is inline: engines call it for every cell (the compiler is told
// so for the null bit, which it otherwise kept as a call of its own).
[[gnu::always_inline]] inline void TRowStore::PushNullBit(TColumn& c, bool isNull)
{
    const size_t i = c.count++;
    if ((i >> 6) >= c.nulls.size()) c.nulls.push_back(0);
    if (isNull) c.nulls[i >> 6] |= uint64_t(1) << (i & 63);
}

inline void TRowStore::AddNull(int col)
{
    TColumn& c = columns_[size_t(col)];
    PushNullBit(c, true);
    switch (c.kind) {
    case kInt: c.ints.push_back(0); break;
    case kReal: c.reals.push_back(0); break;
    case kBytes:
        c.refs.push_back(0);
        c.lengths.push_back(0);
        break;
    }
}

inline void TRowStore::AddInt(int col, int64_t v)
{
    TColumn& c = columns_[size_t(col)];
    PushNullBit(c, false);
    c.ints.push_back(v);
}

inline void TRowStore::AddReal(int col, double v)
{
    TColumn& c = columns_[size_t(col)];
    PushNullBit(c, false);
    c.reals.push_back(v);
}

inline void TRowStore::AddBytes(int col, const char* data, size_t size)
{
    // The usual value goes into the open chunk; anything else to StoreBytes.
    if (size == 0 || openChunk_ < 0 || chunkUsed_ + size > chunkSizes_[size_t(openChunk_)] || size > kChunkLimit / 4)
        return AddLargeBytes(col, data, size);
    TColumn& c = columns_[size_t(col)];
    const uint64_t ref = (uint64_t(openChunk_) << 32) | chunkUsed_;
    std::memcpy(chunks_[size_t(openChunk_)].get() + chunkUsed_, data, size);
    chunkUsed_ += size;
    heldBytes_ += size;
    PushNullBit(c, false);
    c.refs.push_back(ref);
    c.lengths.push_back(uint32_t(size));
}

// A forward-only supply of further rows, for a data set that reads its result
// in blocks (TDataSet::SetUnidirectional). Engines give one when they can keep
// a statement open between blocks.
class TRowSource {
public:
    virtual ~TRowSource() = default;
    // Appends up to maxRows rows to the store (whose columns are set up);
    // appends none when the result has no more. Notes on values go to the
    // store's Notes.
    virtual void Fetch(TRowStore& store, int64_t maxRows) = 0;
    // For an engine that sizes text fields by their longest value: the size
    // of each field with every row read so far (0 where the size stays as
    // described). Empty when no field's size depends on rows not yet read.
    virtual std::vector<int> DataSizes() const { return {}; }
    // Reads the rest of the result for DataSizes alone: no row is kept (the
    // scratch store, set up with the columns, may be used), and the source
    // has no rows afterwards. An engine may read less than whole rows.
    // *rowsRead, given the rows handed over so far, counts the rows of the
    // result read, as they come, so that a failure can say how many.
    virtual void ReadToEnd(TRowStore& scratch, int64_t* rowsRead)
    {
        do {
            scratch.ClearRows();
            try {
                Fetch(scratch, 4096);
            } catch (...) {
                *rowsRead += scratch.RowCount();
                throw;
            }
            *rowsRead += scratch.RowCount();
        } while (scratch.RowCount() > 0);
    }
    // The sizes DataSizes would give once every row is read, found by the
    // source on its own without handing the rows over (a statement that
    // changes nothing run once more for the lengths alone). Empty when the
    // source cannot (the data set then reads the rows through).
    virtual std::vector<int> FinalDataSizes() { return {}; }
    // The rows FinalDataSizes went through (the whole result), -1 when it
    // did not run or did not reach the result's end.
    virtual int64_t FinalRowCount() const { return -1; }
    // The source is dropped before its result has ended: notes it keeps
    // until the end of the result, on the rows handed over, go to the
    // store's Notes now.
    virtual void NoteBeforeDrop(TRowStore& store) { (void)store; }
};

// What is left of a result whose reading failed after some of its rows had
// been read: those rows are handed over, and the next block asked for fails
// with the error the read met.
class TFailedRowSource : public TRowSource {
public:
    explicit TFailedRowSource(std::exception_ptr error) : error_(std::move(error)) {}
    void Fetch(TRowStore&, int64_t) override { std::rethrow_exception(error_); }

private:
    std::exception_ptr error_;
};

// While one exists on a thread, the default locale is taken as fixed: the
// formats fields write numbers and dates in are read from it once instead of
// being checked for every cell (a writer walking a million records).
class TFixedLocaleScope {
public:
    TFixedLocaleScope();
    ~TFixedLocaleScope();
    TFixedLocaleScope(const TFixedLocaleScope&) = delete;
    TFixedLocaleScope& operator=(const TFixedLocaleScope&) = delete;
};

// Storage kind of a field type (how TRowStore keeps its values).
TRowStore::TKind StorageKindOf(TFieldType type);

// One column of the current record. The classes below it exist so callers can
// test the kind of a field (dynamic_cast<TBlobField*>) and ask ClassName().
class TField {
public:
    TField(TDataSet* dataSet, const TFieldDef& def, int index);
    virtual ~TField() = default;
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    virtual QString ClassName() const { return QStringLiteral("TField"); }

    TDataSet* DataSet() const { return dataSet_; }
    QString FieldName() const { return fieldName_; }
    const QString& FieldNameRef() const { return fieldName_; }
    int FieldNo() const { return fieldNo_; }  // 1-based position in the field definitions
    int Index() const { return index_; }      // position in the data set's Fields
    TFieldType DataType() const { return dataType_; }
    int Size() const { return size_; }
    int Precision() const { return precision_; }
    bool Required() const { return required_; }
    virtual bool IsBlob() const { return false; }

    QString DisplayLabel() const { return displayLabel_.isEmpty() ? fieldName_ : displayLabel_; }
    void SetDisplayLabel(const QString& v);
    QString DisplayName() const { return DisplayLabel(); }
    int DisplayWidth() const { return displayWidth_; }
    void SetDisplayWidth(int v);
    bool Visible() const { return visible_; }
    void SetVisible(bool v);
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment v);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool v) { readOnly_ = v; }
    bool CanModify() const;

    // Reading the current record.
    bool IsNull() const;
    // The engine's text of a value no field of the type holds, which the
    // field reads as NULL (see TRowStore::AddUnheld); nullptr otherwise.
    const TRowStore::TUnheld* Unheld() const;
    QString AsString() const;
    int AsInteger() const;
    qint64 AsLargeInt() const;
    double AsFloat() const;  // dates and times: the day count since 1899-12-30 with the time as fraction
    bool AsBoolean() const;
    QDateTime AsDateTime() const;
    QByteArray AsBytes() const;  // text as UTF-8, binary as it stands
    QVariant Value() const;      // a null QVariant for NULL
    // The text controls show: numbers and dates in the process's locale,
    // booleans "True"/"False", blobs a short placeholder such as "(MEMO)".
    // Binary fields (bytes, var bytes) show "0x" and their bytes in hex.
    QString DisplayText() const;
    // "0x" and the bytes in upper-case hex ("" for no bytes): how binary
    // values are written as text, never through a code page.
    QString BinaryText() const;
    // The same text put into out, reusing its storage where it can (a
    // writer asking for every cell of a million rows).
    void GetDisplayText(QString& out) const;
    // The same text as UTF-8 appended to out, for the values whose text is
    // made without Qt (whole numbers, floats, dates of the short format and
    // moments of whole seconds, well-formed text): false, with nothing
    // appended, for the rest, a moment with a fraction of a second among them
    // (a writer's text of it holds the fraction, the display text does not).
    bool AppendDisplayUtf8(std::string& out) const;
    // The same for store row `row` of the data set (its CurrentStoreRow, asked
    // once for a record's fields): text is set to the store's own bytes or to
    // scratch, which holds the text made for it. `withFraction` takes a
    // moment with a fraction of a second too, its text then holding the
    // fraction as a writer's own text of it does (DateTimeTextWithFraction).
    bool DisplayUtf8(int64_t row, std::string& scratch, std::string_view& text, bool withFraction = false) const;
    QString Text() const { return DisplayText(); }
    void SaveToStream(QIODevice& stream) const;

    // Writing the current record (the data set must be in dsEdit or dsInsert).
    void SetAsString(const QString& v);
    void SetAsInteger(int v);
    void SetAsLargeInt(qint64 v);
    void SetAsFloat(double v);
    void SetAsBoolean(bool v);
    void SetAsDateTime(const QDateTime& v);
    void SetAsBytes(const QByteArray& v);
    void SetValue(const QVariant& v);
    void SetText(const QString& v) { SetAsString(v); }
    void LoadFromStream(QIODevice& stream);
    void Clear();

protected:
    friend class TDataSet;  // sets the size once a pre-pass has found it
    TDataSet* dataSet_;
    QString fieldName_;
    TFieldType dataType_;
    int size_;
    int precision_;
    bool required_;
    int fieldNo_;
    int index_;
    QString displayLabel_;
    int displayWidth_ = 10;
    bool visible_ = true;
    TAlignment alignment_ = taLeftJustify;
    bool readOnly_ = false;

private:
    // Which values DisplayUtf8 makes, by the field's type (found once).
    enum : uint8_t { kUtf8Whole = 1, kUtf8Date = 2, kUtf8Float = 4, kUtf8Text = 8 };
    uint8_t Utf8Flags() const;
    mutable uint8_t utf8Flags_ = 0xFF;
};

class TStringField : public TField {
public:
    TStringField(TDataSet* ds, const TFieldDef& def, int index);
    QString ClassName() const override { return QStringLiteral("TStringField"); }
};
class TWideStringField : public TStringField {
public:
    using TStringField::TStringField;
    QString ClassName() const override { return QStringLiteral("TWideStringField"); }
};
class TGuidField : public TStringField {
public:
    using TStringField::TStringField;
    QString ClassName() const override { return QStringLiteral("TGuidField"); }
};
class TNumericField : public TField {
public:
    TNumericField(TDataSet* ds, const TFieldDef& def, int index);
    QString ClassName() const override { return QStringLiteral("TNumericField"); }
};
class TIntegerField : public TNumericField {
public:
    TIntegerField(TDataSet* ds, const TFieldDef& def, int index);
    QString ClassName() const override { return QStringLiteral("TIntegerField"); }
};
class TSmallintField : public TIntegerField {
public:
    TSmallintField(TDataSet* ds, const TFieldDef& def, int index);
    QString ClassName() const override { return QStringLiteral("TSmallintField"); }
};
class TWordField : public TIntegerField {
public:
    TWordField(TDataSet* ds, const TFieldDef& def, int index);
    QString ClassName() const override { return QStringLiteral("TWordField"); }
};
class TAutoIncField : public TIntegerField {
public:
    using TIntegerField::TIntegerField;
    QString ClassName() const override { return QStringLiteral("TAutoIncField"); }
};
class TLargeintField : public TNumericField {
public:
    TLargeintField(TDataSet* ds, const TFieldDef& def, int index);
    QString ClassName() const override { return QStringLiteral("TLargeintField"); }
};
class TFloatField : public TNumericField {
public:
    using TNumericField::TNumericField;
    QString ClassName() const override { return QStringLiteral("TFloatField"); }
};
class TCurrencyField : public TFloatField {
public:
    using TFloatField::TFloatField;
    QString ClassName() const override { return QStringLiteral("TCurrencyField"); }
};
class TBCDField : public TNumericField {
public:
    TBCDField(TDataSet* ds, const TFieldDef& def, int index);
    QString ClassName() const override { return QStringLiteral("TBCDField"); }
};
class TBooleanField : public TField {
public:
    TBooleanField(TDataSet* ds, const TFieldDef& def, int index);
    QString ClassName() const override { return QStringLiteral("TBooleanField"); }
};
class TDateTimeField : public TField {
public:
    TDateTimeField(TDataSet* ds, const TFieldDef& def, int index);
    QString ClassName() const override { return QStringLiteral("TDateTimeField"); }
};
class TDateField : public TDateTimeField {
public:
    TDateField(TDataSet* ds, const TFieldDef& def, int index);
    QString ClassName() const override { return QStringLiteral("TDateField"); }
};
class TTimeField : public TDateTimeField {
public:
    TTimeField(TDataSet* ds, const TFieldDef& def, int index);
    QString ClassName() const override { return QStringLiteral("TTimeField"); }
};
class TBytesField : public TField {
public:
    using TField::TField;
    QString ClassName() const override { return QStringLiteral("TBytesField"); }
};
class TVarBytesField : public TBytesField {
public:
    using TBytesField::TBytesField;
    QString ClassName() const override { return QStringLiteral("TVarBytesField"); }
};
class TBlobField : public TField {
public:
    using TField::TField;
    QString ClassName() const override { return QStringLiteral("TBlobField"); }
    bool IsBlob() const override { return true; }
};
class TMemoField : public TBlobField {
public:
    using TBlobField::TBlobField;
    QString ClassName() const override { return QStringLiteral("TMemoField"); }
};
class TGraphicField : public TBlobField {
public:
    using TBlobField::TBlobField;
    QString ClassName() const override { return QStringLiteral("TGraphicField"); }
};

// Makes the field object of the right class for a definition.
std::unique_ptr<TField> CreateField(TDataSet* dataSet, const TFieldDef& def, int index);

// The fields of a data set, in column order.
class TFields {
public:
    int Count() const { return int(items_.size()); }
    TField* Fields(int index) const;  // throws EDatabaseError when out of range
    TField* operator[](int index) const { return Fields(index); }
    int IndexOf(const TField* field) const;
    TField* FindField(const QString& name) const;  // nullptr when none

private:
    friend class TDataSet;
    std::vector<std::unique_ptr<TField>> items_;
};

// A buffered, scrollable set of records. The cursor follows the VCL rules:
// Next on the last record sets Eof and stays there; Prior on the first sets
// Bof; First and Last clear both flags but an empty set has both set.
class TDataSet {
public:
    TDataSet();
    virtual ~TDataSet();
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;

    virtual QString ClassName() const { return QStringLiteral("TDataSet"); }
    QString Name() const { return name_; }
    void SetName(const QString& v) { name_ = v; }

    // Opening and closing.
    bool Active() const { return state_ != dsInactive; }
    void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    TDataSetState State() const { return state_; }

    // Cursor.
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance);  // returns the distance actually moved
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    int RecordCount() const;
    int RecNo() const;  // 1-based; 0 when empty, inactive or appending a new record
    void SetRecNo(int recNo);
    bool IsEmpty() const;

    // Bookmarks.
    TBookmark Bookmark() const;
    void SetBookmark(const TBookmark& bookmark) { GotoBookmark(bookmark); }
    void GotoBookmark(const TBookmark& bookmark);  // throws for an invalid bookmark
    bool BookmarkValid(const TBookmark& bookmark) const;
    // -1, 0 or 1 by the records' positions; an empty bookmark comes first.
    int CompareBookmarks(const TBookmark& a, const TBookmark& b) const;

    // A unidirectional data set holds one block of rows at a time: Next past
    // the block's end drops it and reads the next one, so memory stays flat
    // whatever the size of the result. Going back before the block is not
    // possible; First after the first block was dropped runs the statement
    // again. Set before Open.
    bool Unidirectional() const { return unidirectional_; }
    void SetUnidirectional(bool v) { unidirectional_ = v; }
    int64_t BlockRows() const { return blockRows_; }
    void SetBlockRows(int64_t v) { blockRows_ = std::max<int64_t>(1, v); }
    // A block also ends once its rows hold this many bytes (after one row at
    // least): memory stays flat whatever the length of the values.
    int64_t BlockBytes() const { return blockBytes_; }
    void SetBlockBytes(int64_t v) { blockBytes_ = std::max<int64_t>(1, v); }
    // Field sizes that an engine takes from the data (text without a
    // declared length gets the length of its longest value) are known only
    // once every row has been read. A writer that puts sizes before the rows
    // (a schema, a table header) calls this first: a unidirectional data set
    // whose rows are not all read yet then reads its whole result once (a
    // pre-pass holding one block at a time), sets the sizes and goes back to
    // the first record, which runs the statement again. Nothing happens when
    // the sizes are final already.
    void SizeFieldsFromData();
    // For a writer that takes no more records (a sheet that is full): when
    // SizeFieldsFromData had the source count the whole result while the
    // statement stayed open (FinalRowCount), the records after the current
    // one are not read; the data set ends (Eof) and their number is
    // returned, for the writer to count them as it would have counted them
    // read. -1, with nothing done, otherwise.
    int64_t SkipRest();

    // Controls.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ > 0; }

    // Fields.
    TFieldDefs& FieldDefs() { return fieldDefs_; }
    const TFieldDefs& FieldDefs() const { return fieldDefs_; }
    TFields& Fields() { return fields_; }
    const TFields& Fields() const { return fields_; }
    int FieldCount() const { return fields_.Count(); }
    TField* FieldByName(const QString& name) const;  // throws "<name>: Field 'x' not found"
    TField* FindField(const QString& name) const;    // nullptr when none
    void GetFieldNames(QStringList& list) const;

    // Editing.
    virtual bool CanModify() const { return Active() && !readOnly_; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool v) { readOnly_ = v; }
    void Append();
    void Insert();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    void CheckBrowseMode();  // posts a pending edit
    bool Modified() const { return modified_; }

    // Events (called with this data set).
    std::function<void(TDataSet*)> BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    std::function<void(TDataSet*)> AfterScroll, BeforePost, AfterPost, AfterCancel, AfterDelete;

    // Used by data links and fields.
    const TRowStore& Store() const { return store_; }
    // The engine's notes on values it could not hand over as held (see
    // TRowStore::Notes); empty when every value arrived.
    // A unidirectional data set gathers them from every block read so far.
    QStringList FetchNotes() const { return notes_; }
    // After SizeFieldsFromData failed while it read the result through: the
    // rows read before the failure, -1 when the engine could not count them.
    int64_t RowsReadBeforeFailure() const { return rowsReadBeforeFailure_; }
    // The store row a field reads now (-1 when there is none).
    int64_t CurrentStoreRow() const;
    // 0-based position of the cursor (-1 when none).
    int CurrentPosition() const { return cur_; }
    void DataEvent(TDataEvent event, intptr_t info = 0);

protected:
    // Subclass hooks. InternalOpen fills FieldDefs() and Store(); the defaults
    // of the others keep rows on the client only.
    virtual void InternalOpen() = 0;
    virtual void InternalClose() {}
    // Called once the fields are bound, before AfterOpen (client-side sorting).
    virtual void InternalAfterOpen() {}
    // A record is written: isNew for Append/Insert. The values are in the
    // store row; `old` holds the values before editing (store row -1 for new).
    virtual void InternalPost(int64_t storeRow, bool isNew, int64_t oldStoreRow);
    virtual void InternalDelete(int64_t storeRow);
    // A name for messages ("Query1: Field 'x' not found").
    QString MessagePrefix() const;

    TRowStore& MutableStore() { return store_; }
    // Called by InternalOpen of a unidirectional data set whose engine keeps
    // the statement open: the rest of the result after the first block.
    void SetRowSource(std::unique_ptr<TRowSource> source) { source_ = std::move(source); }
    // Rebuilds fields from FieldDefs (unique names are made there) and the
    // record order from the store; called after InternalOpen.
    void BindFields();
    // Reorders records by a comparison of store rows, keeping the cursor on
    // its record when keepRecord, else going to the first.
    void SortRecords(const std::function<bool(int64_t, int64_t)>& less, bool keepRecord);
    // Gives every definition a unique name: a repeated "x" becomes "x_1", "x_2", ...
    static void MakeUniqueNames(TFieldDefs& defs);
    // Reopens the records from the store after a subclass refilled it.
    void Resync();

private:
    friend class TField;
    friend class TFieldDefs;
    friend class TDataSource;
    friend class TDataLink;
    void SetState(TDataSetState s);
    void CheckActive() const;
    void CheckBrowse(const char* what) const;
    void ScrollTo(int pos, bool eofFlag, bool bofFlag);
    bool ReadNextBlock();
    size_t BlockByteLimit() const;
    void Rewind();
    void BuildInverse() const;
    int PositionOf(int64_t storeRow) const;
    void BeginEditRow(bool isNew, int insertPos);
    void AttachSource(TDataSource* s);
    void DetachSource(TDataSource* s);
    void NotifyFieldChange(TField* f);

    QString name_;
    TDataSetState state_ = dsInactive;
    TFieldDefs fieldDefs_;
    TFields fields_;
    TRowStore store_;
    std::vector<uint32_t> order_;              // position -> store row
    mutable std::vector<int32_t> inverse_;     // store row -> position, -1 deleted
    mutable bool inverseValid_ = false;
    int cur_ = -1;
    bool eof_ = true;
    bool bof_ = true;
    int disableCount_ = 0;
    bool pendingChange_ = false;
    bool readOnly_ = false;
    bool modified_ = false;
    bool opening_ = false;
    int64_t editRow_ = -1;      // the store row being edited or inserted
    int64_t savedRow_ = -1;     // copy of the values before Edit
    int insertPos_ = -1;
    int beforeEditPos_ = -1;
    uint32_t openSerial_ = 0;
    int readPos_ = -1;          // a data link's window record being read, -1 the cursor
    std::vector<TDataSource*> sources_;
    bool unidirectional_ = false;
    int64_t blockRows_ = 4096;
    int64_t blockBytes_ = int64_t(4) << 20;
    bool blockDropped_ = false;            // a unidirectional set has left its first block
    std::unique_ptr<TRowSource> source_;
    TRowStore spare_;                      // the next block is read here first
    QStringList notes_;                    // the engine's notes on the rows read
    int64_t rowsReadBeforeFailure_ = -1;
    int64_t blockIndex_ = 0;               // blocks read since the statement ran
    int64_t blocksNoted_ = 1;              // blocks whose notes are in notes_
    std::vector<int> dataSizes_;           // sizes found by SizeFieldsFromData
    int64_t resultRows_ = -1;              // rows of the whole result, when SizeFieldsFromData read them
    int64_t blockStart_ = 0;               // rows of the blocks dropped before the current one
};

// Connects data links (controls) to a data set.
class TDataSource {
public:
    TDataSource() = default;
    ~TDataSource();
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;

    TDataSet* DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet* dataSet);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool v);
    TDataSetState State() const;

    // Events.
    std::function<void(TDataSource*, TField*)> OnDataChange;
    std::function<void(TDataSource*)> OnStateChange;

private:
    friend class TDataLink;
    friend class TDataSet;
    void DataEvent(TDataEvent event, intptr_t info);
    void AddLink(TDataLink* link);
    void RemoveLink(TDataLink* link);

    TDataSet* dataSet_ = nullptr;
    bool enabled_ = true;
    std::vector<TDataLink*> links_;
};

// A control's view of a data set: whether it is open, and a window of
// BufferCount records around the current one (the rows a grid shows).
// Subclasses override the notifications.
class TDataLink {
public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* DataSource() const { return dataSource_; }
    void SetDataSource(TDataSource* source);
    TDataSet* DataSet() const;
    bool Active() const { return active_; }
    bool Editing() const;
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool v) { readOnly_ = v; }

    int BufferCount() const { return bufferCount_; }
    void SetBufferCount(int count);
    // Index of the current record inside the window; setting it makes the
    // fields read that record of the window until it is set back.
    int ActiveRecord() const;
    void SetActiveRecord(int index);
    // Records in the window (at most BufferCount).
    int RecordCount() const;
    int MoveBy(int distance);
    void UpdateRecord();  // asks the control to write pending edits (UpdateData)

protected:
    virtual void ActiveChanged() {}
    virtual void DataSetChanged() {}
    virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void RecordChanged(TField* /*field*/) {}
    virtual void EditingChanged() {}
    virtual void UpdateData() {}
    virtual void CheckBrowseMode() {}

private:
    friend class TDataSource;
    friend class TDataSet;
    void DataEvent(TDataEvent event, intptr_t info);
    void UpdateWindow(bool full);
    void SetActive(bool v);

    TDataSource* dataSource_ = nullptr;
    bool active_ = false;
    bool editing_ = false;
    bool readOnly_ = false;
    int bufferCount_ = 1;
    int first_ = 0;  // position of the window's first record
    int activeOverride_ = -1;
};
