// SQLite allocates and frees hundreds of small blocks for every connection
// it opens and closes (the schema, its functions and modules, statements), so
// a run over a thousand database files spent a quarter of its time in the C
// library's allocator, which keeps only a few freed blocks of each size at
// hand. Blocks of up to 4 KB are handed out here in sizes of powers of two and
// kept when freed, up to kSqliteMemoryKeptPerSize bytes for each size, so the
// next connection takes them back at the cost of a pointer; larger blocks go
// to the C library as they are. SQLite runs in multi-thread mode: connections
// on different threads allocate at the same time. Each thread keeps the
// blocks it frees in lists of its own, so no call takes a lock (a lock taken
// and given back for every block cost more than the rest of the call); a
// block may be freed on another thread than the one it came from, since
// every block is alike. The kept blocks are bounded for each thread, and a
// thread that ends gives its blocks back to the C library, so memory stays
// flat.
#include "SqliteMemory.h"

#include <sqlite3.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

// The blocks one thread keeps. Constant-initialised and trivially
// destroyed, so it is there for every call of the thread, also after the
// thread's drain below has given its blocks back (SQLite may free a block
// while the process ends): then blocks go straight to the C library.
struct TPool {
    enum TState : unsigned char { psNew, psOpen, psClosed };
    TFreeBlock* head[kSizes];
    std::size_t kept[kSizes];
    // psNew until the first block is kept (the drain at the thread's end is
    // set up then), psClosed once the thread is ending: nothing more is kept.
    TState state;
};

constinit thread_local TPool t_pool = {};

// Gives the thread's kept blocks back to the C library when the thread ends.
struct TPoolDrain {
    TPoolDrain() = default;
    TPoolDrain(const TPoolDrain&) = delete;
    TPoolDrain& operator=(const TPoolDrain&) = delete;
    ~TPoolDrain()
    {
        t_pool.state = TPool::psClosed;
        for (int i = 0; i < kSizes; ++i) {
            while (TFreeBlock* block = t_pool.head[i]) {
                t_pool.head[i] = block->next;
                std::free(reinterpret_cast<char*>(block) - kHeader);
            }
            t_pool.kept[i] = 0;
        }
    }
};

void Keep(TPool& pool, void* p, int i, std::size_t size)
{
    auto* block = static_cast<TFreeBlock*>(p);
    block->next = pool.head[i];
    pool.head[i] = block;
    pool.kept[i] += size;
}

// The first block a thread keeps: the drain of its pool is set up first. Out
// of line, so the common call stays short.
[[gnu::noinline]] void KeepFirst(void* p, int i, std::size_t size)
{
    thread_local TPoolDrain drain;
    (void)drain;
    t_pool.state = TPool::psOpen;
    Keep(t_pool, p, i, size);
}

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
        TPool& pool = t_pool;
        if (TFreeBlock* block = pool.head[i]) {
            pool.head[i] = block->next;
            pool.kept[i] -= size;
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
        TPool& pool = t_pool;
        if (pool.kept[i] + size <= kSqliteMemoryKeptPerSize) {
            if (pool.state == TPool::psOpen) return Keep(pool, p, i, size);
            if (pool.state == TPool::psNew) return KeepFirst(p, i, size);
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

// - Allocation statistics off: they are kept under a lock on every
//   allocation, the SQLite ODBC driver allocates for every value it hands
//   over, and nothing reads them.
// - No locks inside one database connection or statement ("multi-thread"
//   mode): every connection of the program is used by one thread at a time
//   (the ODBC driver manager serialises its handles as well), and the driver
//   calls SQLite several times for every value. Different connections may
//   still be used from different threads.
bool SetUpSqlite()
{
    static const bool applied = [] {
        const bool memory = sqlite3_config(SQLITE_CONFIG_MALLOC, &SqliteMemoryMethods()) == SQLITE_OK;
        const bool statistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
        const bool threads = sqlite3_config(SQLITE_CONFIG_MULTITHREAD) == SQLITE_OK;
        return memory && statistics && threads;
    }();
    return applied;
}

std::size_t SqliteMemoryKeptBytes()
{
    std::size_t total = 0;
    for (std::size_t k : t_pool.kept) total += k;
    return total;
}

}  // namespace dbengine
