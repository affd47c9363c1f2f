// Tests of the sparse cell store: what the array allocates, how the list
// shifts and counts, which indices are refused with which text, and when a
// grid row's text-and-object list keeps a record.
#include "kvSparseList.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <functional>
#include <vector>

namespace {

// Distinct non-null pointers to store.
void* P(intptr_t n) { return reinterpret_cast<void*>(n * 16); }

// Runs f and returns the text of the EListError it throws, or "(no error)" when f returns
// normally; any other exception type passes through, so the tests compare messages as plain
// strings.
std::string ErrorText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EListError& e) {
        return e.Message().toStdString();
    }
    return "(no error)";
}

// Collects every stored (index, pointer) pair through ForAll. The callback returns 0 so the walk
// never stops early, and the pairs come out in ascending index order, as the ForAll test checks.
std::vector<std::pair<int, void*>> Items(const TSparseList& list)
{
    std::vector<std::pair<int, void*>> items;
    list.ForAll([&](int i, void* p) {
        items.emplace_back(i, p);
        return 0;
    });
    return items;
}

}  // namespace

// In each case the capacity is the section size times the largest directory size, 16 × 65535 =
// 1048560 or 256 × 65535 = 16776960. The directory slots needed are index / slots + 1: for
// spaSmall, index 40 gives 40 / 16 + 1 = 3, and index 1048559 gives 65535.
TEST(SparsePointerArray, QuantumFixesSectionSizeAndCapacity)
{
    struct TCase {
        TSPAQuantum quantum;
        int slotCount;
        int capacity;
        int index;          // stored at
        int directorySlots; // the directory grows to exactly the slot needed
    };
    const TCase cases[] = {
        {spaSmall, 16, 1048560, 0, 1},     {spaSmall, 16, 1048560, 15, 1},
        {spaSmall, 16, 1048560, 16, 2},    {spaSmall, 16, 1048560, 40, 3},
        {spaSmall, 16, 1048560, 1048559, 65535},
        {spaLarge, 256, 16776960, 40, 1},  {spaLarge, 256, 16776960, 256, 2},
        {spaLarge, 256, 16776960, 16776959, 65535},
    };
    for (const TCase& c : cases) {
        // A fresh array per case, so the directory and section counts reflect that case's single
        // Put alone.
        TSparsePointerArray a(c.quantum);
        EXPECT_EQ(a.SlotsPerSection(), c.slotCount);
        EXPECT_EQ(a.Capacity(), c.capacity);
        a.Put(c.index, P(7));
        EXPECT_EQ(a.DirectorySlots(), c.directorySlots) << c.index;
        // Only the section holding the index is made, even when the directory has to grow to
        // thousands of slots to reach it.
        EXPECT_EQ(a.SectionsMade(), 1) << c.index;
        EXPECT_EQ(a.HighBound(), c.index);
        EXPECT_EQ(a.Get(c.index), P(7));
        // For index 0 this reads index -1, which yields nullptr rather than an error.
        EXPECT_EQ(a.Get(c.index - 1), nullptr);
        // For the last case this reads exactly at the capacity, which Get answers with nullptr.
        EXPECT_EQ(a.Get(c.index + 1), nullptr);
        // One past the directory's reach is refused, not written out of bounds.
        EXPECT_EQ(ErrorText([&] { a.Put(c.capacity, P(1)); }),
                  "List index out of bounds (" + std::to_string(c.capacity) + ")");
        EXPECT_EQ(a.Get(c.capacity), nullptr);
        // The refused Put must leave the bound where the earlier store put it.
        EXPECT_EQ(a.HighBound(), c.index);
    }
}

// Storing nil where nothing was ever stored makes no directory slot and no section, and the high
// bound of -1 marks the array as empty.
TEST(SparsePointerArray, StoringNothingAllocatesNothing)
{
    TSparsePointerArray a(spaSmall);
    a.Put(0, nullptr);
    a.Put(5000, nullptr);
    EXPECT_EQ(a.HighBound(), -1);
    EXPECT_EQ(a.DirectorySlots(), 0);
    EXPECT_EQ(a.SectionsMade(), 0);
    EXPECT_EQ(a.Get(5000), nullptr);
    // Clearing a slot keeps its section; the directory only grows.
    a.Put(100, P(1));
    a.Put(100, nullptr);
    EXPECT_EQ(a.HighBound(), -1);
    // Index 100 with 16 slots per section lies in section 6, hence 7 directory slots, still
    // present after the item is cleared.
    EXPECT_EQ(a.DirectorySlots(), 7);
    EXPECT_EQ(a.SectionsMade(), 1);
}

// 300 lies in section 18 and 5 in section 0, so lowering the bound after clearing 300 has to
// search back across several empty sections. Item 299 is cleared first, so it is not found on the
// way down.
TEST(SparsePointerArray, ClearingTheTopItemLowersTheHighBoundAcrossSections)
{
    TSparsePointerArray a(spaSmall);
    a.Put(5, P(1));
    a.Put(3, P(2));
    a.Put(300, P(3));
    a.Put(299, P(4));
    a.Put(299, nullptr);  // below the bound: the bound stays
    EXPECT_EQ(a.HighBound(), 300);
    a.Put(300, nullptr);
    EXPECT_EQ(a.HighBound(), 5);
    a.Put(5, nullptr);
    EXPECT_EQ(a.HighBound(), 3);
    a.Put(3, nullptr);
    EXPECT_EQ(a.HighBound(), -1);
}

// Each Get follows a Put or a nil store to the same slot, so a read that reused an earlier answer
// would fail here.
TEST(SparsePointerArray, ReadCacheNeverServesAStaleItem)
{
    TSparsePointerArray a(spaSmall);
    EXPECT_EQ(a.Get(9), nullptr);  // cached as empty
    a.Put(9, P(1));
    EXPECT_EQ(a.Get(9), P(1));
    EXPECT_EQ(a.Get(9), P(1));  // the cached read
    a.Put(9, P(2));
    EXPECT_EQ(a.Get(9), P(2));
    a.Put(9, nullptr);
    EXPECT_EQ(a.Get(9), nullptr);
    // A negative index read on the array itself gives nullptr, unlike TSparseList::Get, which
    // raises.
    EXPECT_EQ(a.Get(-1), nullptr);
}

TEST(SparsePointerArray, ForAllWalksStoredItemsInOrderAndStopsAtTheFirstNonZero)
{
    TSparsePointerArray a(spaSmall);
    // Items go in out of order, and 15 and 16 sit on either side of a section boundary, so the
    // walk must cross sections in ascending order.
    for (int i : {700, 3, 16, 15, 42}) a.Put(i, P(i));
    std::vector<int> seen;
    EXPECT_EQ(a.ForAll([&](int i, void* p) {
        EXPECT_EQ(p, P(i));
        seen.push_back(i);
        return 0;
    }),
              0);
    EXPECT_EQ(seen, (std::vector<int>{3, 15, 16, 42, 700}));
    seen.clear();
    EXPECT_EQ(a.ForAll([&](int i, void*) {
        seen.push_back(i);
        // The walk stops at the first non-zero return, and ForAll hands that value back: items
        // after 16 are never visited.
        return i == 16 ? 77 : 0;
    }),
              77);
    EXPECT_EQ(seen, (std::vector<int>{3, 15, 16}));
}

// Each case must raise the error and leave both the count and the stored items untouched. Delete
// is absent because a negative Delete is a silent no-op (see EdgeCases).
TEST(SparseList, NegativeIndicesRaiseTheListError)
{
    const std::pair<const char*, std::function<void(TSparseList&)>> cases[] = {
        {"Get", [](TSparseList& l) { l.Get(-1); }},
        {"Put", [](TSparseList& l) { l.Put(-1, P(1)); }},
        {"Put nil", [](TSparseList& l) { l.Put(-1, nullptr); }},
        {"Insert", [](TSparseList& l) { l.Insert(-1, P(1)); }},
        {"Exchange first", [](TSparseList& l) { l.Exchange(-1, 0); }},
        {"Exchange second", [](TSparseList& l) { l.Exchange(0, -1); }},
        {"Move from", [](TSparseList& l) { l.Move(-1, 0); }},
        {"Move to", [](TSparseList& l) { l.Move(0, -1); }},
    };
    for (const auto& [name, fn] : cases) {
        // Binding a plain reference gives the lambda below a name it can capture, which a
        // structured binding name is not under C++17.
        const auto& op = fn;
        TSparseList l(spaSmall);
        l.Put(0, P(1));
        l.Put(1, P(2));
        EXPECT_EQ(ErrorText([&] { op(l); }), "List index out of bounds (-1)") << name;
        EXPECT_EQ(l.Count(), 2) << name;
        EXPECT_EQ(Items(l), (std::vector<std::pair<int, void*>>{{0, P(1)}, {1, P(2)}})) << name;
    }
}

// Each case starts from items at 0, 2 and 3 (count 4; slot 1 empty).
TEST(SparseList, EdgeCases)
{
    using TItems = std::vector<std::pair<int, void*>>;
    struct TCase {
        const char* name;
        std::function<void(TSparseList&)> op;
        int count;
        TItems items;
    };
    // Put of nil at the last item trims the count to just past the new top item (3). Insert beyond
    // the count sets the count to index + 1 even when the item is nil (41). "insert across a
    // section edge" moves the item at 15 into the next section at 16. Exchange with slot 9 grows
    // the count to 10 because an item lands there.
    const TCase cases[] = {
        {"store at 1000", [](TSparseList& l) { l.Put(1000, P(9)); }, 1001,
         {{0, P(1)}, {2, P(3)}, {3, P(4)}, {1000, P(9)}}},
        {"store at 1000 and clear it", [](TSparseList& l) { l.Put(1000, P(9)); l.Put(1000, nullptr); }, 4,
         {{0, P(1)}, {2, P(3)}, {3, P(4)}}},
        {"nil stored at the last item shortens the list", [](TSparseList& l) { l.Put(3, nullptr); }, 3,
         {{0, P(1)}, {2, P(3)}}},
        {"nil stored in the middle", [](TSparseList& l) { l.Put(2, nullptr); }, 4, {{0, P(1)}, {3, P(4)}}},
        {"delete the last item", [](TSparseList& l) { l.Delete(3); }, 3, {{0, P(1)}, {2, P(3)}}},
        {"delete the first item", [](TSparseList& l) { l.Delete(0); }, 3, {{1, P(3)}, {2, P(4)}}},
        {"delete an empty slot", [](TSparseList& l) { l.Delete(1); }, 3, {{0, P(1)}, {1, P(3)}, {2, P(4)}}},
        {"delete at the count", [](TSparseList& l) { l.Delete(4); }, 4, {{0, P(1)}, {2, P(3)}, {3, P(4)}}},
        {"delete past the count", [](TSparseList& l) { l.Delete(70); }, 4, {{0, P(1)}, {2, P(3)}, {3, P(4)}}},
        {"delete a negative index", [](TSparseList& l) { l.Delete(-1); }, 4,
         {{0, P(1)}, {2, P(3)}, {3, P(4)}}},
        {"insert at the front", [](TSparseList& l) { l.Insert(0, P(9)); }, 5,
         {{0, P(9)}, {1, P(1)}, {3, P(3)}, {4, P(4)}}},
        {"insert at the count", [](TSparseList& l) { l.Insert(4, P(9)); }, 5,
         {{0, P(1)}, {2, P(3)}, {3, P(4)}, {4, P(9)}}},
        {"insert beyond the count leaves a gap", [](TSparseList& l) { l.Insert(40, P(9)); }, 41,
         {{0, P(1)}, {2, P(3)}, {3, P(4)}, {40, P(9)}}},
        {"insert nil beyond the count", [](TSparseList& l) { l.Insert(40, nullptr); }, 41,
         {{0, P(1)}, {2, P(3)}, {3, P(4)}}},
        {"insert across a section edge", [](TSparseList& l) { l.Put(15, P(8)); l.Insert(1, P(9)); }, 17,
         {{0, P(1)}, {1, P(9)}, {3, P(3)}, {4, P(4)}, {16, P(8)}}},
        {"exchange", [](TSparseList& l) { l.Exchange(0, 3); }, 4, {{0, P(4)}, {2, P(3)}, {3, P(1)}}},
        {"exchange with an empty slot", [](TSparseList& l) { l.Exchange(1, 2); }, 4,
         {{0, P(1)}, {1, P(3)}, {3, P(4)}}},
        {"exchange with a slot past the end", [](TSparseList& l) { l.Exchange(3, 9); }, 10,
         {{0, P(1)}, {2, P(3)}, {9, P(4)}}},
        {"move forward", [](TSparseList& l) { l.Move(0, 3); }, 4, {{1, P(3)}, {2, P(4)}, {3, P(1)}}},
        {"move back", [](TSparseList& l) { l.Move(3, 0); }, 4, {{0, P(4)}, {1, P(1)}, {3, P(3)}}},
        {"move onto itself", [](TSparseList& l) { l.Move(2, 2); }, 4, {{0, P(1)}, {2, P(3)}, {3, P(4)}}},
        {"clear", [](TSparseList& l) { l.Clear(); }, 0, {}},
    };
    // Each case builds its own list from the same three items, so no case sees another's edits.
    for (const TCase& c : cases) {
        TSparseList l(spaSmall);
        l.Put(0, P(1));
        l.Put(2, P(3));
        l.Put(3, P(4));
        ASSERT_EQ(l.Count(), 4);
        c.op(l);
        EXPECT_EQ(l.Count(), c.count) << c.name;
        EXPECT_EQ(Items(l), c.items) << c.name;
    }
}

// After Clear, the quantum and the 256-slot section size survive, but the directory is emptied to
// 0 slots, so the section holding 5000 is gone.
TEST(SparseList, ClearKeepsTheQuantumAndFreesTheSections)
{
    TSparseList l(spaLarge);
    l.Put(5000, P(1));
    EXPECT_EQ(l.Array().SectionsMade(), 1);
    l.Clear();
    EXPECT_EQ(l.Count(), 0);
    EXPECT_EQ(l.Quantum(), spaLarge);
    EXPECT_EQ(l.Array().SlotsPerSection(), 256);
    EXPECT_EQ(l.Array().DirectorySlots(), 0);
    EXPECT_EQ(l.Get(5000), nullptr);
}

// Past the directory's reach a store, an insert or a move is refused and the
// list is left as it was.
TEST(SparseList, IndicesBeyondTheDirectoryAreRefusedWithoutChange)
{
    TSparseList l(spaSmall);
    // The last index the directory can reach is cap - 1; storing there makes the count exactly
    // cap.
    const int cap = l.Array().Capacity();
    l.Put(0, P(1));
    l.Put(cap - 1, P(2));
    const std::vector<std::pair<int, void*>> before = {{0, P(1)}, {cap - 1, P(2)}};
    const std::string outside = "List index out of bounds (" + std::to_string(cap) + ")";
    EXPECT_EQ(ErrorText([&] { l.Put(cap, P(3)); }), outside);
    EXPECT_EQ(ErrorText([&] { l.Insert(cap, P(3)); }), outside);
    EXPECT_EQ(ErrorText([&] { l.Insert(cap, nullptr); }), outside);
    // Inserting at 0 would shift the item at cap - 1 up to cap, so the refusal names cap, not the
    // insert index.
    EXPECT_EQ(ErrorText([&] { l.Insert(0, P(3)); }), outside);  // the last item would fall out
    EXPECT_EQ(ErrorText([&] { l.Move(0, cap); }), outside);
    EXPECT_EQ(ErrorText([&] { l.Exchange(0, cap); }), outside);
    EXPECT_EQ(l.Count(), cap);
    EXPECT_EQ(Items(l), before);
    // A nil store past the reach raises nothing and changes nothing, matching the no-allocation
    // rule for nil stores.
    l.Put(cap, nullptr);  // clearing what was never stored is no store
    EXPECT_EQ(l.Count(), cap);
}

// Random edits against a plain vector of the same items.
TEST(SparseList, BehavesAsAPlainListUnderRandomEdits)
{
    // Each quantum gets its own fixed seed, so a failing step number is reproducible.
    for (TSPAQuantum q : {spaSmall, spaLarge}) {
        QRandomGenerator rng(12345 + int(q));
        TSparseList l(q);
        std::vector<void*> model;
        auto trim = [&] {
            while (!model.empty() && !model.back()) model.pop_back();
        };
        for (int step = 0; step < 4000; ++step) {
            const int n = int(model.size());
            // Indices run up to 39 past the current count, so stores, inserts and exchanges past
            // the end are exercised too.
            const int index = int(rng.bounded(n + 40));
            // One item in four is nil, to exercise trimming and gaps.
            void* item = rng.bounded(4) == 0 ? nullptr : P(step + 1);
            switch (rng.bounded(5)) {
            case 0:
                l.Put(index, item);
                // Put past the end pads with nils, then trim drops trailing nils, because the
                // list's count never extends past its last item after a Put.
                if (index >= n) model.resize(size_t(index) + 1);
                model[size_t(index)] = item;
                trim();
                break;
            case 1:
                l.Delete(index);
                // Delete at or past the count changes nothing in the list, so the model is left
                // alone too.
                if (index < n) model.erase(model.begin() + index);
                break;
            case 2:
                l.Insert(index, item);
                // Insert is not trimmed: an inserted nil past the end still raises the count to
                // index + 1.
                if (index > n) model.resize(size_t(index));
                model.insert(model.begin() + index, item);
                break;
            case 3: {
                const int other = int(rng.bounded(n + 40));
                l.Exchange(index, other);
                // Both slots are made to exist before the swap. The trim then lets the count fall
                // back when the swap leaves only nils at the top.
                model.resize(std::max(model.size(), size_t(std::max(index, other)) + 1));
                std::swap(model[size_t(index)], model[size_t(other)]);
                trim();
                break;
            }
            case 4:
                // Moves are drawn only between existing indices, so the source always holds a
                // model entry.
                if (index < n && n > 0) {
                    const int to = int(rng.bounded(n));
                    l.Move(index, to);
                    void* moved = model[size_t(index)];
                    model.erase(model.begin() + index);
                    if (to > int(model.size())) model.resize(size_t(to));
                    model.insert(model.begin() + to, moved);
                }
                break;
            }
            // After every step, the count and every slot up to it must match the model.
            ASSERT_EQ(l.Count(), int(model.size())) << "step " << step;
            for (int i = 0; i < int(model.size()); ++i) ASSERT_EQ(l.Get(i), model[size_t(i)]) << step;
        }
    }
}

// A record exists while its text is non-empty or its object is non-null. Count follows the highest
// record, so it is 4 for a record at 3 and 0 once that record goes. All eight Put and PutObject
// calls below raise OnChange, including the one that stores nil where nothing exists.
TEST(StringSparseList, ARecordExistsOnlyWhileTextOrObjectIsSet)
{
    int dummy = 0;
    TStringSparseList s(spaSmall);
    int changes = 0;
    s.OnChange = [&](TStringSparseList* sender) {
        EXPECT_EQ(sender, &s);
        ++changes;
    };
    s.Put(3, "abc");
    EXPECT_EQ(s.Count(), 4);
    EXPECT_EQ(s.RecordCount(), 1);
    EXPECT_EQ(s.Get(3), "abc");
    EXPECT_EQ(s.Get(1), "");
    EXPECT_EQ(s.Get(100), "");
    EXPECT_EQ(s.GetObject(100), nullptr);
    s.Put(3, "");  // empty text, no object: the record goes
    EXPECT_EQ(s.RecordCount(), 0);
    EXPECT_EQ(s.Count(), 0);
    s.PutObject(2, nullptr);  // nothing to make
    EXPECT_EQ(s.RecordCount(), 0);
    s.PutObject(2, &dummy);  // an object alone makes a record
    EXPECT_EQ(s.RecordCount(), 1);
    EXPECT_EQ(s.Get(2), "");
    EXPECT_EQ(s.GetObject(2), &dummy);
    s.Put(2, "x");  // the text replaces, the object stays
    EXPECT_EQ(s.Get(2), "x");
    EXPECT_EQ(s.GetObject(2), &dummy);
    s.Put(2, "");  // the object keeps the record
    EXPECT_EQ(s.RecordCount(), 1);
    EXPECT_EQ(s.GetObject(2), &dummy);
    // The record stays here even though its text is already empty; only the Put of empty text at
    // 349 removes it.
    s.PutObject(2, nullptr);  // a record whose object is cleared stays
    EXPECT_EQ(s.RecordCount(), 1);
    EXPECT_EQ(s.Count(), 3);
    s.Put(2, "");  // now empty on both counts
    EXPECT_EQ(s.RecordCount(), 0);
    EXPECT_EQ(changes, 8);
}

// Before the insert, the records are "a" with o1 at 0, "c" at 2 and o2 at 4, for a count of 5.
TEST(StringSparseList, InsertDeleteExchangeAndClear)
{
    int o1 = 0, o2 = 0;
    TStringSparseList s(spaLarge);
    int changes = 0;
    s.OnChange = [&](TStringSparseList*) { ++changes; };
    s.Put(0, "a");
    s.PutObject(0, &o1);
    s.Put(2, "c");
    s.PutObject(4, &o2);
    changes = 0;
    // Everything from 1 shifts up by one: "c" moves to 3 and o2 to 5, giving a count of 6 and 4
    // records.
    s.Insert(1, "");  // an inserted item is a record even when empty
    EXPECT_EQ(s.ToStringList(), QStringList({"a", "", "", "c", "", ""}));
    EXPECT_EQ(s.RecordCount(), 4);
    EXPECT_EQ(s.GetObject(0), &o1);
    EXPECT_EQ(s.GetObject(5), &o2);
    // Deleting 0 removes the record for "a" and o1 and shifts the rest down by one, so o2 is now
    // at 4.
    s.Delete(0);
    EXPECT_EQ(s.ToStringList(), QStringList({"", "", "c", "", ""}));
    EXPECT_EQ(s.GetObject(4), &o2);
    EXPECT_EQ(s.GetObject(0), nullptr);
    EXPECT_EQ(s.RecordCount(), 3);
    s.Exchange(2, 0);  // no change event
    EXPECT_EQ(s.ToStringList(), QStringList({"c", "", "", "", ""}));
    // Insert and Delete each raised one event, and Exchange raised none.
    EXPECT_EQ(changes, 2);
    // "C" finds "c", so the search ignores letter case.
    EXPECT_EQ(s.IndexOf("C"), 0);
    EXPECT_EQ(s.IndexOf("zz"), -1);
    s.Delete(50);  // past the end: nothing to delete
    EXPECT_EQ(s.Count(), 5);
    s.Clear();
    EXPECT_EQ(s.Count(), 0);
    EXPECT_EQ(s.RecordCount(), 0);
    // The total rose from 2 to 4 over the Delete(50) and Clear calls.
    EXPECT_EQ(changes, 4);
}

// Unlike TSparseList::Delete, a negative Delete here raises the error.
TEST(StringSparseList, NegativeIndicesRaiseTheListError)
{
    const std::pair<const char*, std::function<void(TStringSparseList&)>> cases[] = {
        {"Get", [](TStringSparseList& s) { s.Get(-2); }},
        {"GetObject", [](TStringSparseList& s) { s.GetObject(-2); }},
        {"Put", [](TStringSparseList& s) { s.Put(-2, "x"); }},
        {"Put empty", [](TStringSparseList& s) { s.Put(-2, ""); }},
        {"PutObject", [](TStringSparseList& s) { s.PutObject(-2, &s); }},
        {"Insert", [](TStringSparseList& s) { s.Insert(-2, "x"); }},
        {"Delete", [](TStringSparseList& s) { s.Delete(-2); }},
        {"Exchange", [](TStringSparseList& s) { s.Exchange(0, -2); }},
    };
    for (const auto& [name, fn] : cases) {
        const auto& op = fn;
        TStringSparseList s(spaSmall);
        s.Put(0, "keep");
        EXPECT_EQ(ErrorText([&] { op(s); }), "List index out of bounds (-2)") << name;
        EXPECT_EQ(s.ToStringList(), QStringList({"keep"})) << name;
    }
}

TEST(Strings, AssignCopiesTextsAndObjectsInOneUpdate)
{
    // A subclass that logs the update-state transitions, to show how often they happen.
    class TUpdateLog : public TStringSparseList {
    public:
        using TStringSparseList::TStringSparseList;
        QStringList log;

    protected:
        // Called only when updating starts or stops, not on every nested BeginUpdate or EndUpdate.
        void SetUpdateState(bool updating) override { log << (updating ? "begin" : "end"); }
    };
    int o = 0;
    TStringSparseList src(spaSmall);
    src.Put(0, "one");
    src.PutObject(2, &o);
    src.Put(3, "four");
    TUpdateLog dst(spaSmall);
    dst.Put(9, "old");
    dst.BeginUpdate();
    // Assign runs inside the caller's update, so it adds no begin or end of its own, as the
    // two-entry log shows.
    dst.Assign(src);
    EXPECT_EQ(dst.UpdateCount(), 1);
    dst.EndUpdate();
    // The extra EndUpdate logs no second "end".
    dst.EndUpdate();  // unbalanced: ignored
    EXPECT_EQ(dst.log, QStringList({"begin", "end"}));
    // The old "old" at 9 is gone: Assign replaces the whole contents, objects included.
    EXPECT_EQ(dst.ToStringList(), QStringList({"one", "", "", "four"}));
    EXPECT_EQ(dst.GetObject(2), &o);
    // AddObject appends at the current count, 4, and returns that index.
    EXPECT_EQ(dst.AddObject("five", &o), 4);
    EXPECT_EQ(dst.Objects(4), &o);
}
