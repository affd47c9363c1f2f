// The sparse cell store of the string grid: a two-level pointer array that
// allocates nothing for empty cells, a list of pointers on top of it with
// insert, delete, move and exchange, and a text-and-object list whose items
// live in such a list. The string grid keeps one TSparseList of rows, each row
// a TStringSparseList indexed by column. TStrings, the list interface shared
// by the cell store and the grid's row and column views, is declared here too.
#pragma once

#include "SarnError.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// A list index that the store cannot serve: "List index out of bounds (%d)".
class EListError : public ESarnError {
public:
    using ESarnError::ESarnError;
};

// Raises EListError "List index out of bounds (<index>)".
[[noreturn]] void ListIndexError(int index);

// Section size of a sparse array, fixed for its lifetime.
enum TSPAQuantum : uint8_t {
    spaSmall,  // 16 slots per section
    spaLarge   // 256 slots per section
};

// Called with (index, item) for every stored item in ascending index order; a
// non-zero result stops the walk and becomes the walk's result.
using TSPAApply = std::function<int(int index, void* item)>;

// A two-level array of pointers indexed by a non-negative integer: a
// directory of sections, each section made on the first store into it. Items
// are not owned.
class TSparsePointerArray {
public:
    explicit TSparsePointerArray(TSPAQuantum quantum);
    TSparsePointerArray(const TSparsePointerArray&) = delete;
    TSparsePointerArray& operator=(const TSparsePointerArray&) = delete;

    // The item at index, nullptr for an empty slot or an index never stored.
    void* Get(int index) const;
    // Stores an item; nullptr clears the slot. An index the directory cannot
    // reach (Capacity() and above, or negative) raises EListError.
    void Put(int index, void* item);
    int ForAll(const TSPAApply& apply) const;
    // The high bound becomes the highest index at or below it that holds an item.
    void ResetHighBound();

    // Highest index that holds an item, -1 when empty.
    int HighBound() const { return highBound_; }
    int SlotsPerSection() const { return slotsPerSection_; }
    // Directory slots and sections made so far (what the array has allocated).
    int DirectorySlots() const { return int(directory_.size()); }
    int SectionsMade() const;
    // First index that no longer fits: the directory has 16-bit slot numbers,
    // so at most 65,535 sections.
    int Capacity() const { return kMaxSections * slotsPerSection_; }

    static constexpr int kMaxSections = 65535;

private:
    std::vector<std::unique_ptr<void*[]>> directory_;
    uint16_t indexMask_;
    uint16_t sectionShift_;
    int highBound_ = -1;
    uint16_t slotsPerSection_;
    mutable int cacheIndex_ = -1;
    mutable void* cacheItem_ = nullptr;
};

// A list of pointers that stores nothing for empty slots. Count is one past
// the last stored item; storing past the end extends the list.
class TSparseList {
public:
    explicit TSparseList(TSPAQuantum quantum);
    TSparseList(const TSparseList&) = delete;
    TSparseList& operator=(const TSparseList&) = delete;

    int Count() const { return count_; }
    TSPAQuantum Quantum() const { return quantum_; }
    // A negative index raises EListError; past the end Get gives nullptr.
    void* Get(int index) const;
    void Put(int index, void* item);
    // Removes the item at index (0 <= index < Count), moving later items down;
    // any other index does nothing.
    void Delete(int index);
    // Moves items from index on up one place and stores the item; an index
    // past the end leaves the gap empty and makes Count index + 1.
    void Insert(int index, void* item);
    void Exchange(int index1, int index2);
    void Move(int curIndex, int newIndex);
    // Empties the list (the items themselves are not freed).
    void Clear();
    int ForAll(const TSPAApply& apply) const;
    const TSparsePointerArray& Array() const { return *array_; }

private:
    std::unique_ptr<TSparsePointerArray> array_;
    int count_ = 0;
    TSPAQuantum quantum_;
};

// A list of texts, each with an object pointer (not owned): the interface of
// the cell store of one row and of the string grid's row and column views.
// Indices are 0-based.
class TStrings {
public:
    virtual ~TStrings() = default;

    virtual QString Get(int index) const = 0;
    virtual int GetCount() const = 0;
    virtual void* GetObject(int index) const;  // nullptr unless overridden
    virtual void Put(int index, const QString& s);
    virtual void PutObject(int index, void* object);  // ignored unless overridden
    virtual int Add(const QString& s);                // appends; the new index
    virtual void Insert(int index, const QString& s) = 0;
    virtual void Delete(int index) = 0;
    virtual void Clear() = 0;
    virtual void Exchange(int index1, int index2);
    // Replaces the contents with the texts and objects of another list.
    virtual void Assign(const TStrings& source);

    int Count() const { return GetCount(); }
    QString Strings(int index) const { return Get(index); }
    void SetStrings(int index, const QString& s) { Put(index, s); }
    void* Objects(int index) const { return GetObject(index); }
    void SetObjects(int index, void* object) { PutObject(index, object); }
    int AddObject(const QString& s, void* object);
    // First index of a text (compared without regard to case), -1 when none.
    int IndexOf(const QString& s) const;
    QStringList ToStringList() const;

    // Nested update brackets; SetUpdateState(true) runs at the first
    // BeginUpdate, SetUpdateState(false) at the matching last EndUpdate.
    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return updateCount_; }

protected:
    virtual void SetUpdateState(bool /*updating*/) {}

private:
    int updateCount_ = 0;
};

// The cells of one grid row: a text and an object per index, kept in a
// TSparseList. An item with an empty text and no object occupies nothing.
class TStringSparseList : public TStrings {
public:
    explicit TStringSparseList(TSPAQuantum quantum);
    ~TStringSparseList() override;

    QString Get(int index) const override;
    int GetCount() const override;
    void* GetObject(int index) const override;
    void Put(int index, const QString& s) override;
    void PutObject(int index, void* object) override;
    void Insert(int index, const QString& s) override;
    void Delete(int index) override;
    void Exchange(int index1, int index2) override;
    void Clear() override;

    // Items that hold a record (a text or an object).
    int RecordCount() const;
    const TSparseList& List() const { return list_; }

    // After every change but Exchange.
    std::function<void(TStringSparseList*)> OnChange;

private:
    struct TStrItem {
        void* object = nullptr;
        QString text;
    };
    TStrItem* Item(int index) const { return static_cast<TStrItem*>(list_.Get(index)); }
    void Changed();

    TSparseList list_;
};
