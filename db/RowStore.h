// The client-side buffer of a data set's rows: column-wise storage filled by
// an engine (DbEngine.h) cell by cell, and the forward-only sources a data
// set read in blocks asks for further rows.
#pragma once

#include "FieldTypes.h"

#include <QStringList>

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// Storage kind of a field type (how TRowStore keeps its values).
TRowStore::TKind StorageKindOf(TFieldType type);
