// The memory of the SQLite library in this process (see SqliteMemory.cpp).
#pragma once

#include <cstddef>

struct sqlite3_mem_methods;

namespace dbengine {

// The allocator SQLite is set to use (by SetUpSqlite).
const sqlite3_mem_methods& SqliteMemoryMethods();

// Makes the settings of the SQLite library in this process: its blocks from
// SqliteMemoryMethods, no allocation statistics, no locks inside one
// connection. SQLite takes them only before it starts, so every place that
// may start it calls this first: the SQLite engine, the desktop-table engine
// and the ODBC engine (the SQLite ODBC driver shares the library); so do
// programs that call SQLite themselves. The first call makes the settings,
// later ones only answer: true when SQLite took them.
bool SetUpSqlite();

// Bytes of freed blocks the calling thread keeps for use again (bounded,
// whatever was freed).
std::size_t SqliteMemoryKeptBytes();

// The most bytes a thread keeps for each block size.
constexpr std::size_t kSqliteMemoryKeptPerSize = 512 * 1024;

}  // namespace dbengine
