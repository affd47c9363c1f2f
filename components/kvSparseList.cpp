// The sparse cell store: sections of 16 or 256 pointer slots made on the
// first store into them, a pointer list that shifts items through that array,
// and the text-and-object list of one grid row.
#include "kvSparseList.h"

#include <algorithm>

void ListIndexError(int index)
{
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

// ---------------------------------------------------------------- TSparsePointerArray

TSparsePointerArray::TSparsePointerArray(TSPAQuantum quantum)
    : indexMask_(quantum == spaLarge ? 255 : 15),
      sectionShift_(quantum == spaLarge ? 8 : 4),
      slotsPerSection_(quantum == spaLarge ? 256 : 16)
{
}

int TSparsePointerArray::SectionsMade() const
{
    return int(std::count_if(directory_.begin(), directory_.end(), [](const auto& s) { return bool(s); }));
}

void* TSparsePointerArray::Get(int index) const
{
    if (index == cacheIndex_ && index >= 0) return cacheItem_;
    void* item = nullptr;
    if (index >= 0) {
        const size_t section = size_t(index) >> sectionShift_;
        if (section < directory_.size() && directory_[section])
            item = directory_[section][size_t(index) & indexMask_];
    }
    cacheIndex_ = index;
    cacheItem_ = item;
    return item;
}

void TSparsePointerArray::Put(int index, void* item)
{
    if (index < 0) ListIndexError(index);
    cacheIndex_ = -1;
    const size_t section = size_t(index) >> sectionShift_;
    if (!item) {
        // Nothing stored there: nothing to clear and nothing to allocate.
        if (section >= directory_.size() || !directory_[section]) return;
        directory_[section][size_t(index) & indexMask_] = nullptr;
        if (index == highBound_) ResetHighBound();
        return;
    }
    if (index >= Capacity()) ListIndexError(index);
    if (section >= directory_.size()) directory_.resize(section + 1);
    if (!directory_[section]) directory_[section].reset(new void*[slotsPerSection_]());
    directory_[section][size_t(index) & indexMask_] = item;
    if (index > highBound_) highBound_ = index;
}

int TSparsePointerArray::ForAll(const TSPAApply& apply) const
{
    for (size_t s = 0; s < directory_.size(); ++s) {
        if (!directory_[s]) continue;
        for (int i = 0; i < slotsPerSection_; ++i) {
            void* item = directory_[s][i];
            if (!item) continue;
            if (int r = apply(int((s << sectionShift_) | size_t(i)), item)) return r;
        }
    }
    return 0;
}

void TSparsePointerArray::ResetHighBound()
{
    int index = highBound_;
    highBound_ = -1;
    while (index >= 0) {
        const size_t section = size_t(index) >> sectionShift_;
        if (section >= directory_.size() || !directory_[section]) {
            // Skip the whole section in one step.
            index = int(section << sectionShift_) - 1;
            continue;
        }
        if (directory_[section][size_t(index) & indexMask_]) {
            highBound_ = index;
            return;
        }
        --index;
    }
}

// ---------------------------------------------------------------- TSparseList

TSparseList::TSparseList(TSPAQuantum quantum)
    : array_(std::make_unique<TSparsePointerArray>(quantum)), quantum_(quantum)
{
}

void* TSparseList::Get(int index) const
{
    if (index < 0) ListIndexError(index);
    return array_->Get(index);
}

void TSparseList::Put(int index, void* item)
{
    if (index < 0) ListIndexError(index);
    array_->Put(index, item);
    count_ = array_->HighBound() + 1;
}

void TSparseList::Delete(int index)
{
    if (index < 0 || index >= count_) return;
    for (int i = index; i < count_; ++i) array_->Put(i, array_->Get(i + 1));
    array_->Put(count_, nullptr);
    --count_;
}

void TSparseList::Insert(int index, void* item)
{
    if (index < 0) ListIndexError(index);
    // Refused before anything moves when the new item or the last one would
    // fall outside the array, so a failed insert changes nothing.
    if (index >= array_->Capacity()) ListIndexError(index);
    if (count_ >= array_->Capacity()) ListIndexError(count_);
    for (int i = count_ - 1; i >= index; --i) array_->Put(i + 1, array_->Get(i));
    array_->Put(index, item);
    if (index > count_) count_ = index;
    ++count_;
}

void TSparseList::Exchange(int index1, int index2)
{
    void* item1 = Get(index1);
    void* item2 = Get(index2);
    // Both targets checked first, so a refused exchange loses nothing.
    if (item1 && index2 >= array_->Capacity()) ListIndexError(index2);
    if (item2 && index1 >= array_->Capacity()) ListIndexError(index1);
    Put(index1, item2);
    Put(index2, item1);
}

void TSparseList::Move(int curIndex, int newIndex)
{
    if (curIndex == newIndex) return;
    // Checked first, so a refused move loses nothing.
    if (newIndex < 0 || newIndex >= array_->Capacity()) ListIndexError(newIndex);
    void* item = Get(curIndex);
    Delete(curIndex);
    Insert(newIndex, item);
}

void TSparseList::Clear()
{
    array_ = std::make_unique<TSparsePointerArray>(quantum_);
    count_ = 0;
}

int TSparseList::ForAll(const TSPAApply& apply) const { return array_->ForAll(apply); }

// ---------------------------------------------------------------- TStrings

void* TStrings::GetObject(int /*index*/) const { return nullptr; }

void TStrings::PutObject(int /*index*/, void* /*object*/) {}

void TStrings::Put(int index, const QString& s)
{
    void* object = GetObject(index);
    Delete(index);
    Insert(index, s);
    PutObject(index, object);
}

int TStrings::Add(const QString& s)
{
    const int index = GetCount();
    Insert(index, s);
    return index;
}

int TStrings::AddObject(const QString& s, void* object)
{
    const int index = Add(s);
    if (index >= 0) PutObject(index, object);
    return index;
}

void TStrings::Exchange(int index1, int index2)
{
    const QString s1 = Get(index1);
    void* o1 = GetObject(index1);
    Put(index1, Get(index2));
    PutObject(index1, GetObject(index2));
    Put(index2, s1);
    PutObject(index2, o1);
}

void TStrings::Assign(const TStrings& source)
{
    if (&source == this) return;
    BeginUpdate();
    try {
        Clear();
        for (int i = 0; i < source.GetCount(); ++i) AddObject(source.Get(i), source.GetObject(i));
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

int TStrings::IndexOf(const QString& s) const
{
    for (int i = 0; i < GetCount(); ++i)
        if (Get(i).compare(s, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

QStringList TStrings::ToStringList() const
{
    QStringList list;
    for (int i = 0; i < GetCount(); ++i) list << Get(i);
    return list;
}

void TStrings::BeginUpdate()
{
    if (updateCount_++ == 0) SetUpdateState(true);
}

void TStrings::EndUpdate()
{
    if (updateCount_ == 0) return;
    if (--updateCount_ == 0) SetUpdateState(false);
}

// ---------------------------------------------------------------- TStringSparseList

TStringSparseList::TStringSparseList(TSPAQuantum quantum) : list_(quantum) {}

TStringSparseList::~TStringSparseList()
{
    list_.ForAll([](int, void* item) {
        delete static_cast<TStrItem*>(item);
        return 0;
    });
}

QString TStringSparseList::Get(int index) const
{
    const TStrItem* item = Item(index);
    return item ? item->text : QString();
}

int TStringSparseList::GetCount() const { return list_.Count(); }

void* TStringSparseList::GetObject(int index) const
{
    const TStrItem* item = Item(index);
    return item ? item->object : nullptr;
}

void TStringSparseList::Put(int index, const QString& s)
{
    TStrItem* old = Item(index);
    void* object = old ? old->object : nullptr;
    if (s.isEmpty() && !object) {
        list_.Put(index, nullptr);
    } else {
        auto item = std::make_unique<TStrItem>();
        item->object = object;
        item->text = s;
        list_.Put(index, item.get());
        item.release();
    }
    delete old;
    Changed();
}

void TStringSparseList::PutObject(int index, void* object)
{
    if (TStrItem* item = Item(index)) {
        item->object = object;
    } else if (object) {
        auto fresh = std::make_unique<TStrItem>();
        fresh->object = object;
        list_.Put(index, fresh.get());
        fresh.release();
    }
    Changed();
}

void TStringSparseList::Insert(int index, const QString& s)
{
    auto item = std::make_unique<TStrItem>();
    item->text = s;
    list_.Insert(index, item.get());
    item.release();
    Changed();
}

void TStringSparseList::Delete(int index)
{
    TStrItem* item = Item(index);
    if (index < list_.Count()) {
        list_.Delete(index);
        delete item;
    }
    Changed();
}

void TStringSparseList::Exchange(int index1, int index2) { list_.Exchange(index1, index2); }

void TStringSparseList::Clear()
{
    list_.ForAll([](int, void* item) {
        delete static_cast<TStrItem*>(item);
        return 0;
    });
    list_.Clear();
    Changed();
}

int TStringSparseList::RecordCount() const
{
    int n = 0;
    list_.ForAll([&n](int, void*) {
        ++n;
        return 0;
    });
    return n;
}

void TStringSparseList::Changed()
{
    if (OnChange) OnChange(this);
}
