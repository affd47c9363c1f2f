// SQLite allocates and frees hundreds of small blocks for every connection
// it opens and closes (the schema, its functions and modules, statements), so
// a run over a thousand database files spent a quarter of its time in the C
// library's allocator, which keeps only a few freed blocks of each size at
// hand. Blocks of up to 4 KB are handed out here in sizes of powers of two and
// kept when freed, up to kSqliteMemoryKeptPerSize bytes for each size, so the
// next connection takes them back at the cost of a pointer; larger blocks go
// to the C library as they are. The kept blocks are bounded, so memory stays
// flat. One short lock guards the lists: SQLite runs in multi-thread mode and
// connections on different threads allocate at the same time.
#include "SqliteMemory.h"

#include <sqlite3.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace dbengine {
namespace {

constexpr int kMinShift = 4;   // the smallest block: 16 bytes
constexpr int kMaxShift = 12;  // the largest kept: 4 KB
constexpr int kSizes = kMaxShift - kMinShift + 1;
constexpr std::size_t kLargestKept = std::size_t(1) << kMaxShift;
// The usable size, in front of every block; SQLite needs 8-byte alignment.
constexpr std::size_t kHeader = 8;

struct TFreeBlock {
    TFreeBlock* next;
};

struct TPool {
    std::atomic<bool> busy{false};
    TFreeBlock* head[kSizes] = {};
    std::size_t kept[kSizes] = {};
};

// Constant-initialised and never destroyed: SQLite may free a block while
// the process ends.
constinit TPool g_pool;

class TPoolLock {
public:
    TPoolLock()
    {
        while (g_pool.busy.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    }
    ~TPoolLock() { g_pool.busy.store(false, std::memory_order_release); }
    TPoolLock(const TPoolLock&) = delete;
    TPoolLock& operator=(const TPoolLock&) = delete;
};

int SizeIndex(std::size_t n)
{
    return n <= (std::size_t(1) << kMinShift) ? 0 : int(std::bit_width(n - 1)) - kMinShift;
}

std::size_t UsableSize(void* p)
{
    std::uint64_t size;
    std::memcpy(&size, static_cast<char*>(p) - kHeader, kHeader);
    return std::size_t(size);
}

void* Allocate(int bytes)
{
    std::size_t size = bytes > 0 ? std::size_t(bytes) : 1;
    if (size <= kLargestKept) {
        const int i = SizeIndex(size);
        size = std::size_t(1) << (i + kMinShift);
        TPoolLock lock;
        if (TFreeBlock* block = g_pool.head[i]) {
            g_pool.head[i] = block->next;
            g_pool.kept[i] -= size;
            return block;
        }
    } else {
        size = (size + 7) & ~std::size_t(7);
    }
    char* raw = static_cast<char*>(std::malloc(size + kHeader));
    if (!raw) return nullptr;
    const std::uint64_t stored = size;
    std::memcpy(raw, &stored, kHeader);
    return raw + kHeader;
}

void Release(void* p)
{
    if (!p) return;
    const std::size_t size = UsableSize(p);
    if (size <= kLargestKept) {
        const int i = SizeIndex(size);
        TPoolLock lock;
        if (g_pool.kept[i] + size <= kSqliteMemoryKeptPerSize) {
            auto* block = static_cast<TFreeBlock*>(p);
            block->next = g_pool.head[i];
            g_pool.head[i] = block;
            g_pool.kept[i] += size;
            return;
        }
    }
    std::free(static_cast<char*>(p) - kHeader);
}

void* Reallocate(void* p, int bytes)
{
    if (!p) return Allocate(bytes);
    const std::size_t old = UsableSize(p);
    const std::size_t want = bytes > 0 ? std::size_t(bytes) : 1;
    // A block that still fits and is not mostly empty stays where it is.
    if (want <= old && (old <= 64 || want > old / 2)) return p;
    void* q = Allocate(bytes);
    if (!q) return nullptr;
    std::memcpy(q, p, old < want ? old : want);
    Release(p);
    return q;
}

int BlockSize(void* p) { return p ? int(UsableSize(p)) : 0; }

int RoundUp(int bytes)
{
    const std::size_t size = bytes > 0 ? std::size_t(bytes) : 1;
    if (size <= kLargestKept) return int(std::size_t(1) << (SizeIndex(size) + kMinShift));
    return int((size + 7) & ~std::size_t(7));
}

int Start(void*) { return SQLITE_OK; }
void Stop(void*) {}

}  // namespace

const sqlite3_mem_methods& SqliteMemoryMethods()
{
    static const sqlite3_mem_methods methods = {Allocate, Release, Reallocate, BlockSize, RoundUp, Start, Stop, nullptr};
    return methods;
}

std::size_t SqliteMemoryKeptBytes()
{
    TPoolLock lock;
    std::size_t total = 0;
    for (std::size_t k : g_pool.kept) total += k;
    return total;
}

}  // namespace dbengine
