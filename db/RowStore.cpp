// The column-wise row store: its pools of bytes, null bits and the values
// no field of a column's type holds.
#include "RowStore.h"

#include "SarnError.h"

#include <algorithm>
#include <cstring>

namespace {

// Values larger than a quarter of this size bypass the ordinary chunks and get a chunk of their
// own in StoreBytes.
constexpr size_t kChunkSize = size_t(1) << 20;       // largest ordinary pool chunk
// The first ordinary chunk has this size and each later one doubles it, e.g. 4096, 8192, 16384, up
// to kChunkSize.
constexpr size_t kFirstChunkSize = size_t(1) << 12;  // a small result needs no more

// Every failure of the store is thrown as EDatabaseError carrying the message.
[[noreturn]] void Fail(const QString& message) { throw EDatabaseError(message); }

}  // namespace

// ---------------------------------------------------------------- row store

void TRowStore::Reset(const std::vector<TKind>& kinds)
{
    // Clear also drops the rows, chunks, notes and unheld texts, so a reset store starts empty and
    // keeps only its byte limit.
    Clear();
    columns_.resize(kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) columns_[i].kind = kinds[i];
    // A cell's slot beside its bytes: a number, or a reference and a length.
    rowBytes_ = 1;
    // Worked: columns of kinds int, bytes and real give 1 + 8 + 12 + 8 = 29 bytes a row, which
    // Full adds to heldBytes_ for each finished row.
    for (TKind k : kinds) rowBytes_ += k == kBytes ? 12 : 8;
}

void TRowStore::Clear()
{
    columns_.clear();
    chunks_.clear();
    chunkSizes_.clear();
    chunkUsed_ = 0;
    openChunk_ = -1;
    rows_ = 0;
    heldBytes_ = 0;
    rowBytes_ = 0;
    notes_.clear();
    unheld_.clear();
}

void TRowStore::ClearRows()
{
    // The columns keep their capacity for the next block.
    for (auto& c : columns_) {
        c.nulls.clear();
        c.count = 0;
        c.ints.clear();
        c.reals.clear();
        c.refs.clear();
        c.lengths.clear();
    }
    // The largest ordinary chunk is kept, so a walk block by block does not
    // allocate a new one for every block.
    std::unique_ptr<char[]> keep;
    size_t keepSize = 0;
    // Only chunks of at most kChunkSize qualify, so a large value's own chunk is never kept; among
    // the rest the biggest is kept.
    for (size_t i = 0; i < chunks_.size(); ++i)
        if (chunkSizes_[i] <= kChunkSize && chunkSizes_[i] > keepSize) {
            keep = std::move(chunks_[i]);
            keepSize = chunkSizes_[i];
        }
    // The kept chunk becomes chunk 0 with chunkUsed_ at 0, so the next block overwrites its old
    // bytes; no ref of the cleared rows may be read after this.
    chunks_.clear();
    chunkSizes_.clear();
    chunkUsed_ = 0;
    openChunk_ = -1;
    if (keep) {
        chunks_.push_back(std::move(keep));
        chunkSizes_.push_back(keepSize);
        openChunk_ = 0;
    }
    rows_ = 0;
    unheld_.clear();
    // Notes are not cleared here, and the byte limit stays as set.
    heldBytes_ = 0;
}

void TRowStore::ReserveRows(int64_t rows)
{
    for (auto& c : columns_) {
        // One 64-bit word holds 64 null bits, so 100 rows reserve (100 + 63) / 64 = 2 words.
        c.nulls.reserve(size_t(rows + 63) / 64);
        switch (c.kind) {
        case kInt: c.ints.reserve(size_t(rows)); break;
        case kReal: c.reals.reserve(size_t(rows)); break;
        case kBytes:
            c.refs.reserve(size_t(rows));
            c.lengths.reserve(size_t(rows));
            break;
        }
    }
}

uint64_t TRowStore::StoreBytes(const char* data, size_t size)
{
    // A zero-length value takes no pool space; its ref of 0 is not read back, because Bytes
    // returns an empty view for length 0.
    if (size == 0) return 0;
    if (size > kChunkSize / 4) {
        // A large value gets a chunk of its own; the open ordinary chunk stays open.
        auto chunk = std::make_unique_for_overwrite<char[]>(size);
        std::memcpy(chunk.get(), data, size);
        chunks_.push_back(std::move(chunk));
        chunkSizes_.push_back(size);
        // The chunk index goes in the high 32 bits and offset 0 in the low; openChunk_ and
        // chunkUsed_ are untouched, so later small values keep filling the ordinary chunk.
        return uint64_t(chunks_.size() - 1) << 32;
    }
    // When a value does not fit, the unused tail of the old open chunk is abandoned.
    if (openChunk_ < 0 || chunkUsed_ + size > chunkSizes_[size_t(openChunk_)]) {
        // Ordinary chunks double from a small first one, so a result of a few
        // rows does not pay for a megabyte; nothing is zero-filled.
        size_t next = openChunk_ < 0 ? kFirstChunkSize : std::min(kChunkSize, chunkSizes_[size_t(openChunk_)] * 2);
        while (next < size) next *= 2;
        // Worked: a 5000-byte value with no open chunk starts at 4096 and doubles once to 8192;
        // only the ranges written through refs are ever read.
        chunks_.push_back(std::make_unique_for_overwrite<char[]>(next));
        chunkSizes_.push_back(next);
        openChunk_ = int64_t(chunks_.size() - 1);
        chunkUsed_ = 0;
    }
    // Same layout as a large value's ref: chunk index high, byte offset within the chunk low.
    uint64_t ref = (uint64_t(openChunk_) << 32) | chunkUsed_;
    std::memcpy(chunks_[size_t(openChunk_)].get() + chunkUsed_, data, size);
    chunkUsed_ += size;
    return ref;
}

void TRowStore::SetNullBit(TColumn& c, int64_t row, bool isNull)
{
    // Row 70 lands in word 70 >> 6 = 1 at bit 70 & 63 = 6; that word must already exist, so this
    // only rewrites cells already appended.
    uint64_t bit = uint64_t(1) << (size_t(row) & 63);
    if (isNull)
        c.nulls[size_t(row) >> 6] |= bit;
    else
        c.nulls[size_t(row) >> 6] &= ~bit;
}

void TRowStore::AddLargeBytes(int col, const char* data, size_t size)
{
    // Lengths are kept as uint32_t, so a value above 0xffffffff bytes is refused before anything
    // is stored.
    if (size > 0xffffffffu) Fail(QStringLiteral("A value of more than 4 GB cannot be buffered"));
    TColumn& c = columns_[size_t(col)];
    uint64_t ref = StoreBytes(data, size);
    // The value counts toward Full even when it went into a chunk of its own.
    heldBytes_ += size;
    PushNullBit(c, false);
    c.refs.push_back(ref);
    c.lengths.push_back(uint32_t(size));
}

void TRowStore::AddUnheld(int col, int64_t resultRow, const char* text, size_t size)
{
    // The cell's row is the column's count of appended cells before this null is added, so it may
    // belong to a row not yet finished.
    const int64_t row = int64_t(columns_[size_t(col)].count);
    AddNull(col);
    // Entries stay sorted by row, then column, only because cells are appended in that order;
    // FindUnheld's binary search depends on it.
    unheld_.push_back({row, col, resultRow, std::string(text, size)});
}

const TRowStore::TUnheld* TRowStore::FindUnheld(int col, int64_t row) const
{
    const auto it = std::lower_bound(unheld_.begin(), unheld_.end(), std::pair(row, col), [](const TUnheld& u, const auto& key) {
        return u.row < key.first || (u.row == key.first && u.col < key.second);
    });
    if (it == unheld_.end() || it->row != row || it->col != col) return nullptr;
    // An entry is returned only while its cell is still NULL, so a cell later given a value
    // reports none.
    return IsNull(col, row) ? &*it : nullptr;
}

void TRowStore::DropUnheldNow(int col, int64_t row)
{
    std::erase_if(unheld_, [&](const TUnheld& u) { return u.row == row && u.col == col; });
}

void TRowStore::DropUnfinishedRows()
{
    // Entries of the cells about to be dropped go first, since their rows are at or beyond rows_.
    std::erase_if(unheld_, [this](const TUnheld& u) { return u.row >= rows_; });
    const size_t rows = size_t(rows_);
    for (auto& c : columns_) {
        if (c.count <= rows) continue;
        c.count = rows;
        c.nulls.resize((rows + 63) / 64);
        // Clears the bits past the last kept row in the final word: with 70 rows the mask keeps
        // bits 0 to 5. PushNullBit only sets bits, so a stale 1 would make a later non-null cell
        // read as NULL.
        if (rows & 63) c.nulls.back() &= (uint64_t(1) << (rows & 63)) - 1;
        switch (c.kind) {
        case kInt: c.ints.resize(rows); break;
        case kReal: c.reals.resize(rows); break;
        case kBytes:
            c.refs.resize(rows);
            c.lengths.resize(rows);
            break;
        }
    }
}

int64_t TRowStore::AddEmptyRow()
{
    // The returned index matches the new cells only when every column holds exactly rows_ cells
    // beforehand.
    for (int i = 0; i < ColumnCount(); ++i) AddNull(i);
    return rows_++;
}

std::string_view TRowStore::Bytes(int col, int64_t row) const
{
    const TColumn& c = columns_[size_t(col)];
    uint32_t len = c.lengths[size_t(row)];
    // Null cells and empty values both have length 0, so this path never looks up chunks_ with a
    // ref of 0, which may name no chunk.
    if (len == 0) return {};
    uint64_t ref = c.refs[size_t(row)];
    return {chunks_[size_t(ref >> 32)].get() + (ref & 0xffffffffu), len};
}

void TRowStore::SetNull(int col, int64_t row)
{
    // The row must already exist; setting a cell in place drops its unheld text.
    DropUnheld(col, row);
    SetNullBit(columns_[size_t(col)], row, true);
}

void TRowStore::SetInt(int col, int64_t row, int64_t v)
{
    DropUnheld(col, row);
    TColumn& c = columns_[size_t(col)];
    SetNullBit(c, row, false);
    c.ints[size_t(row)] = v;
}

void TRowStore::SetReal(int col, int64_t row, double v)
{
    DropUnheld(col, row);
    TColumn& c = columns_[size_t(col)];
    SetNullBit(c, row, false);
    c.reals[size_t(row)] = v;
}

void TRowStore::SetBytes(int col, int64_t row, const char* data, size_t size)
{
    if (size > 0xffffffffu) Fail(QStringLiteral("A value of more than 4 GB cannot be buffered"));
    DropUnheld(col, row);
    // The new bytes are appended to the pool; the old value's bytes stay where they were, and
    // heldBytes_ grows by the new size.
    uint64_t ref = StoreBytes(data, size);
    heldBytes_ += size;
    TColumn& c = columns_[size_t(col)];
    SetNullBit(c, row, false);
    c.refs[size_t(row)] = ref;
    c.lengths[size_t(row)] = uint32_t(size);
}

size_t TRowStore::MemoryUsed() const
{
    // Sums reserved capacity rather than size, and whole chunk sizes rather than used bytes, so
    // the figure includes headroom.
    size_t n = 0;
    for (const auto& c : columns_)
        n += c.nulls.capacity() * 8 + c.ints.capacity() * 8 + c.reals.capacity() * 8 + c.refs.capacity() * 8 +
             c.lengths.capacity() * 4;
    for (size_t s : chunkSizes_) n += s;
    for (const TUnheld& u : unheld_) n += sizeof u + u.text.capacity();
    return n;
}

// Whole numbers, booleans, dates and times are kept as 64-bit integers, float and currency as
// doubles, and every other type, decimals and blobs included, as bytes.
TRowStore::TKind StorageKindOf(TFieldType type)
{
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftBoolean:
    case ftAutoInc:
    case ftLargeint:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        return TRowStore::kInt;
    case ftFloat:
    case ftCurrency:
        return TRowStore::kReal;
    default:
        return TRowStore::kBytes;
    }
}
