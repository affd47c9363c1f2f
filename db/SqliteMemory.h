// The memory of the SQLite library in this process (see SqliteMemory.cpp).
#pragma once

#include <cstddef>

struct sqlite3_mem_methods;

namespace dbengine {

// The allocator SQLite is set to use; installed by the SQLite settings made
// before SQLite starts (OdbcEngine.cpp).
const sqlite3_mem_methods& SqliteMemoryMethods();

// Bytes of freed blocks the calling thread keeps for use again (bounded,
// whatever was freed).
std::size_t SqliteMemoryKeptBytes();

// The most bytes a thread keeps for each block size.
constexpr std::size_t kSqliteMemoryKeptPerSize = 512 * 1024;

}  // namespace dbengine
