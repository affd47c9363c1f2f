// Blocks of a result bounded by bytes: what every engine's cursor must do
// with a store that has a byte limit. The rows are (id, body) with the ids
// 1, 2, ... in order; the bodies' lengths are drawn with a fixed seed so that
// blocks end at many different places, some after one long row alone.
#pragma once

#include "DataSet.h"
#include "DbEngine.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace testenv {

// Lengths of `rows` bodies, between 0 and `longest` bytes, about half of
// them short.
inline std::vector<int> SeededBodyLengths(int rows, int longest, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<int> lengths;
    for (int r = 0; r < rows; ++r) {
        const bool shortOne = gen() % 2 == 0;
        lengths.push_back(int(gen() % unsigned(shortOne ? 40 : longest + 1)));
    }
    return lengths;
}

// The body of row id: `length` bytes, its id first so that a row handed
// over twice or out of order shows.
inline std::string BodyOf(int id, int length)
{
    std::string s = std::to_string(id) + ":";
    if (int(s.size()) >= length) return s.substr(0, size_t(length));
    return s + std::string(size_t(length) - s.size(), 'x');
}

// Reads `select` (giving id, body) through the engine's cursor into stores
// bounded by `limit` bytes, as a unidirectional data set reads it (a current
// store and a spare, cleared between blocks): every row comes once and in
// order; a block stops at the first row that makes it full (the rows before
// its last one hold fewer than `limit` bytes of bodies), and no block but the
// last ends before it is full or has its `blockRows` rows.
inline void ExpectBlocksBoundedByBytes(dbengine::TEngineConnection& engine, const QString& select,
                                       const std::vector<int>& lengths, size_t limit, int64_t blockRows = 4096)
{
    TFieldDefs defs;
    TRowStore stores[2];
    stores[0].SetByteLimit(limit);
    std::unique_ptr<TRowSource> rest = engine.OpenCursor(select, {}, defs, stores[0], blockRows);
    size_t next = 0;
    int blocks = 0;
    bool longRowAlone = false;
    for (int cur = 0;; cur ^= 1) {
        TRowStore& store = stores[cur];
        const int64_t rows = store.RowCount();
        if (rows == 0) break;
        ++blocks;
        size_t before = 0;  // bytes of the bodies before the block's last row
        for (int64_t r = 0; r < rows; ++r, ++next) {
            ASSERT_LT(next, lengths.size()) << "more rows than the table holds";
            ASSERT_FALSE(store.IsNull(1, r));
            const std::string_view body = store.Bytes(1, r);
            ASSERT_EQ(body, BodyOf(int(next + 1), lengths[next])) << "row " << next + 1;
            if (r + 1 < rows) before += body.size();
        }
        ASSERT_LT(before, limit) << "block " << blocks << " went on after it was full";
        const bool last = next == lengths.size();
        if (!last && rows < blockRows) {
            // A row costs a few bytes beside its body (two cells' slots).
            size_t all = before + size_t(lengths[next - 1]) + size_t(rows) * 32;
            EXPECT_GE(all, limit) << "block " << blocks << " ended before it was full";
        }
        if (rows == 1 && size_t(lengths[next - 1]) >= limit) longRowAlone = true;
        if (!rest) break;
        TRowStore& spare = stores[cur ^ 1];
        std::vector<TRowStore::TKind> kinds;
        for (int c = 0; c < store.ColumnCount(); ++c) kinds.push_back(store.Kind(c));
        if (spare.ColumnCount() != store.ColumnCount())
            spare.Reset(kinds);
        else
            spare.ClearRows();
        spare.SetByteLimit(limit);
        rest->Fetch(spare, blockRows);
    }
    EXPECT_EQ(next, lengths.size());
    EXPECT_GT(blocks, 3);
    EXPECT_TRUE(longRowAlone) << "no row longer than a block came alone";
}

}  // namespace testenv
