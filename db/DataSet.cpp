// The cursor of a buffered data set: opening, blocks of a unidirectional
// result, navigation, bookmarks, editing and sorting.
#include "DataSet.h"

#include "SarnError.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Every failure in this file is an EDatabaseError that carries the message.
[[noreturn]] void Fail(const QString& message) { throw EDatabaseError(message); }

}  // namespace

// ---------------------------------------------------------------- data set

TDataSet::TDataSet() : fieldDefs_(this) {}

TDataSet::~TDataSet()
{
    // Sources still attached lose their pointer so that they never reach this freed set. Their
    // links are not notified.
    for (TDataSource* s : sources_) s->dataSet_ = nullptr;
}

// An unnamed set gets no prefix; a named one gets "name: " in front of its messages.
QString TDataSet::MessagePrefix() const { return name_.isEmpty() ? QString() : name_ + QStringLiteral(": "); }

void TDataSet::CheckActive() const
{
    if (!Active()) Fail(MessagePrefix() + QStringLiteral("Cannot perform this operation on a closed dataset"));
}

void TDataSet::SetActive(bool value)
{
    // opening_ makes a call from BeforeOpen or InternalOpen that opens or closes the set return at
    // once. On open, the definitions, store and source are cleared. InternalOpen then fills them,
    // the store's notes are taken, and names are made unique before the fields are made from them.
    if (value == Active() || opening_) return;
    if (value) {
        if (BeforeOpen) BeforeOpen(this);
        opening_ = true;
        try {
            fieldDefs_.Clear();
            store_.Clear();
            source_.reset();
            blockDropped_ = false;
            notes_.clear();
            dataSizes_.clear();
            resultRows_ = -1;
            blockStart_ = 0;
            blockIndex_ = 0;
            blocksNoted_ = 1;
            store_.SetByteLimit(BlockByteLimit());
            InternalOpen();
            notes_ = store_.Notes();
            MakeUniqueNames(fieldDefs_);
            BindFields();
            state_ = dsBrowse;
            cur_ = order_.empty() ? -1 : 0;
            InternalAfterOpen();
        } catch (...) {
            // A failure returns everything to the closed state. A failure of InternalClose is
            // swallowed so that the original exception is the one rethrown.
            opening_ = false;
            state_ = dsInactive;
            cur_ = -1;
            fields_.items_.clear();
            order_.clear();
            store_.Clear();
            source_.reset();
            try {
                InternalClose();
            } catch (...) {
            }
            throw;
        }
        opening_ = false;
        // Raising openSerial_ makes bookmarks taken before this open fail to decode.
        ++openSerial_;
        state_ = dsBrowse;
        cur_ = order_.empty() ? -1 : 0;
        bof_ = true;
        eof_ = order_.empty();
        DataEvent(deUpdateState);
        if (AfterOpen) AfterOpen(this);
    } else {
        // Closing discards a pending edit rather than posting it. state_ goes inactive and the
        // links hear deUpdateState before the store is cleared, so no link reads rows that are
        // gone.
        if (state_ == dsEdit || state_ == dsInsert) Cancel();
        if (BeforeClose) BeforeClose(this);
        state_ = dsInactive;
        DataEvent(deUpdateState);
        source_.reset();
        spare_.Clear();
        InternalClose();
        fields_.items_.clear();
        order_.clear();
        inverse_.clear();
        inverseValid_ = false;
        store_.Clear();
        cur_ = -1;
        bof_ = eof_ = true;
        readPos_ = -1;
        if (AfterClose) AfterClose(this);
    }
}

// Each name is compared with the earlier, possibly renamed, names, and a suffix is skipped if any
// column has already taken it. Example: "Id", "id", "ID" become "Id", "id_1", "ID_2". Example:
// "a", "a", "a_1" become "a", "a_2", "a_1".
void TDataSet::MakeUniqueNames(TFieldDefs& defs)
{
    QStringList taken;
    for (int i = 0; i < defs.Count(); ++i) taken << defs[i]->Name().toLower();
    for (int i = 0; i < defs.Count(); ++i) {
        QString name = defs[i]->Name();
        bool clash = false;
        for (int j = 0; j < i; ++j)
            if (defs[j]->Name().compare(name, Qt::CaseInsensitive) == 0) clash = true;
        if (!clash) continue;
        for (int n = 1;; ++n) {
            QString candidate = name + QLatin1Char('_') + QString::number(n);
            if (!taken.contains(candidate.toLower())) {
                defs[i]->SetName(candidate);
                taken << candidate.toLower();
                break;
            }
        }
    }
}

void TDataSet::BindFields()
{
    fields_.items_.clear();
    // Each definition gets one field, and the field's index is its store column.
    for (int i = 0; i < fieldDefs_.Count(); ++i) fields_.items_.push_back(CreateField(this, *fieldDefs_[i], i));
    if (store_.ColumnCount() != fieldDefs_.Count()) {
        // A subclass that did not set the store up gets an empty one.
        std::vector<TRowStore::TKind> kinds;
        for (int i = 0; i < fieldDefs_.Count(); ++i) kinds.push_back(StorageKindOf(fieldDefs_[i]->DataType()));
        store_.Reset(kinds);
    }
    // Positions are int and order_ holds uint32 store rows, so a store above INT32_MAX rows cannot
    // be indexed.
    if (store_.RowCount() > int64_t(INT32_MAX)) Fail(QStringLiteral("Too many records to buffer"));
    order_.resize(size_t(store_.RowCount()));
    // order_ starts as the store's own row order; sorting later permutes only this vector.
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = uint32_t(i);
    inverseValid_ = false;
}

void TDataSet::Resync()
{
    BindFields();
    cur_ = order_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = order_.empty();
    DataEvent(deDataSetChange);
}

// While editing without a row made active by a link, fields read editRow_, the row being changed.
// For an insert that row is also in order_ at the cursor. Without an active set or a record the
// result is -1.
int64_t TDataSet::CurrentStoreRow() const
{
    if (state_ == dsInactive) return -1;
    if ((state_ == dsEdit || state_ == dsInsert) && readPos_ < 0) return editRow_;
    int pos = readPos_ >= 0 ? readPos_ : cur_;
    if (pos < 0 || pos >= int(order_.size())) return -1;
    return order_[size_t(pos)];
}

int TDataSet::RecordCount() const { return Active() ? int(order_.size()) : 0; }

int TDataSet::RecNo() const
{
    // A record being inserted has no number yet, so RecNo gives 0.
    if (!Active() || cur_ < 0 || state_ == dsInsert) return 0;
    return cur_ + 1;
}

bool TDataSet::IsEmpty() const { return !Active() || (order_.empty()); }

void TDataSet::ScrollTo(int pos, bool eofFlag, bool bofFlag)
{
    int old = cur_;
    cur_ = pos;
    eof_ = eofFlag;
    bof_ = bofFlag;
    // readPos_ is cleared so the fields follow the new current record. The scroll info is old
    // minus new: moving from 3 to 7 sends -4.
    readPos_ = -1;
    DataEvent(deDataSetScroll, intptr_t(old - pos));
    if (AfterScroll) AfterScroll(this);
}

void TDataSet::First()
{
    CheckActive();
    CheckBrowseMode();
    // When the first block of a unidirectional set was dropped, First runs the statement again
    // through Rewind.
    if (blockDropped_) Rewind();
    if (order_.empty()) return ScrollTo(-1, true, true);
    ScrollTo(0, false, true);
}

void TDataSet::Last()
{
    CheckActive();
    CheckBrowseMode();
    if (order_.empty()) return ScrollTo(-1, true, true);
    // Last reads no further blocks of a unidirectional result: it goes to the last buffered row
    // and sets eof.
    ScrollTo(int(order_.size()) - 1, true, false);
}

void TDataSet::Next() { MoveBy(1); }
void TDataSet::Prior() { MoveBy(-1); }

// Reads the next block of a unidirectional data set into the spare store and,
// when it holds rows, makes it the current one (the current record stays
// when the result has ended). Bookmarks of the dropped block become invalid.
bool TDataSet::ReadNextBlock()
{
    if (!source_) return false;
    // spare_ keeps its buffers between blocks and is reshaped only when its columns differ from
    // the store's.
    if (spare_.ColumnCount() != store_.ColumnCount()) {
        std::vector<TRowStore::TKind> kinds;
        for (int c = 0; c < store_.ColumnCount(); ++c) kinds.push_back(store_.Kind(c));
        spare_.Reset(kinds);
    } else {
        spare_.ClearRows();
    }
    spare_.Notes().clear();
    spare_.SetByteLimit(BlockByteLimit());
    try {
        source_->Fetch(spare_, blockRows_);
    } catch (...) {
        // The rows read before the failure are kept; the failure comes with
        // the next block.
        spare_.DropUnfinishedRows();
        if (spare_.RowCount() == 0) throw;
        source_ = std::make_unique<TFailedRowSource>(std::current_exception());
    }
    // A block read again (after a rewind) gave its notes the first time.
    ++blockIndex_;
    // blocksNoted_ counts the blocks whose notes were already collected. Example: after a rewind,
    // blockIndex_ runs 1, 2, ... again, and with blocksNoted_ 3 the notes of blocks 1 and 2 are
    // skipped.
    if (blockIndex_ >= blocksNoted_) {
        notes_ += spare_.Notes();
        blocksNoted_ = blockIndex_ + 1;
    }
    if (spare_.RowCount() == 0) {
        source_.reset();
        spare_.Clear();
        return false;
    }
    if (spare_.RowCount() > int64_t(INT32_MAX)) Fail(QStringLiteral("Too many records to buffer"));
    // blockStart_ is the result-wide index of the block's first row, so it advances by the rows of
    // the block being replaced. The swap leaves the old buffers in spare_ for the next read.
    blockStart_ += store_.RowCount();
    std::swap(store_, spare_);
    order_.resize(size_t(store_.RowCount()));
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = uint32_t(i);
    inverseValid_ = false;
    // openSerial_ changes so that bookmarks into the dropped block no longer decode.
    ++openSerial_;
    blockDropped_ = true;
    return true;
}

size_t TDataSet::BlockByteLimit() const
{
    // Only a unidirectional set limits a block's bytes; a buffered set holds the whole result.
    return unidirectional_ ? size_t(blockBytes_) : TRowStore::kNoByteLimit;
}

// Going back to the start of a unidirectional data set whose first block is
// gone runs its statement again (a writer's pre-pass does this): the rows
// come back in their fields, which must keep their number.
void TDataSet::Rewind()
{
    // The column count is kept so that a rerun giving other columns is refused.
    const int columns = fieldDefs_.Count();
    source_.reset();
    spare_.Clear();
    store_.Clear();
    fieldDefs_.Clear();
    store_.SetByteLimit(BlockByteLimit());
    InternalOpen();
    blockIndex_ = 0;
    blockStart_ = 0;
    // The count of the rows was that of the reading now ended.
    resultRows_ = -1;
    MakeUniqueNames(fieldDefs_);
    if (fieldDefs_.Count() != columns || store_.ColumnCount() != columns)
        Fail(MessagePrefix() + QStringLiteral("The statement gave other columns when it was run again"));
    // Sizes measured once by SizeFieldsFromData are applied again because the definitions were
    // rebuilt.
    for (size_t c = 0; c < dataSizes_.size() && int(c) < columns; ++c)
        if (dataSizes_[c] > 0) fieldDefs_[int(c)]->SetSize(dataSizes_[c]);
    order_.resize(size_t(store_.RowCount()));
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = uint32_t(i);
    inverseValid_ = false;
    ++openSerial_;
    blockDropped_ = false;
    // The cursor is placed without ScrollTo, so no event is sent; callers such as First scroll
    // afterwards.
    cur_ = order_.empty() ? -1 : 0;
}

void TDataSet::SizeFieldsFromData()
{
    CheckActive();
    // This runs at most once per open: a non-empty dataSizes_ marks it done, which is why a set
    // without columns stores {0} further down.
    if (!unidirectional_ || !dataSizes_.empty()) return;
    if (blockDropped_) Rewind();
    if (!source_) return;  // every row is in the block: the sizes are final
    // A source that measures the whole result on its own keeps its place.
    std::vector<int> sizes = source_->FinalDataSizes();
    // The source counts the rows as it measures them, while the data set's
    // statement stays open in the same reading (SQLite: one read transaction
    // for both): the count is that of the rows still to come. A pre-pass
    // that runs the statement again (below) gives no such count: another
    // session may change the rows in between.
    if (!sizes.empty()) resultRows_ = source_->FinalRowCount();
    if (sizes.empty()) {
        if (source_->DataSizes().empty()) return;
        CheckBrowseMode();
        // The pre-pass: the rest of the result is read once and dropped (the
        // engine keeps the sizes its rows give); the rows come back when the
        // statement runs again, their notes with them.
        std::vector<TRowStore::TKind> kinds;
        for (int c = 0; c < store_.ColumnCount(); ++c) kinds.push_back(store_.Kind(c));
        spare_.Reset(kinds);
        spare_.SetByteLimit(BlockByteLimit());
        int64_t read = store_.RowCount();
        try {
            source_->ReadToEnd(spare_, &read);
        } catch (...) {
            // The count of rows read before the failure is kept for the caller to report.
            rowsReadBeforeFailure_ = read;
            throw;
        }
        sizes = source_->DataSizes();
        spare_.Clear();
        source_.reset();
        blockDropped_ = true;
    }
    // Missing sizes are padded with 0, meaning unknown, and extra ones are dropped.
    if (sizes.size() != size_t(fieldDefs_.Count())) sizes.resize(size_t(fieldDefs_.Count()), 0);
    dataSizes_ = sizes;
    for (int c = 0; c < fieldDefs_.Count(); ++c) {
        const int size = sizes[size_t(c)];
        if (size <= 0) continue;
        fieldDefs_[c]->SetSize(size);
        TField* f = fields_.items_[size_t(c)].get();
        if (f->size_ == size) continue;
        // A width nobody set follows the size, as it does for a field made with it.
        if (f->DataType() == ftString && f->displayWidth_ == (f->size_ > 0 ? f->size_ : 20)) f->displayWidth_ = size;
        f->size_ = size;
    }
    if (dataSizes_.empty()) dataSizes_.assign(1, 0);
    // The set ends at its first record, which reruns the statement if the pre-pass dropped the
    // block.
    First();
}

int64_t TDataSet::SkipRest()
{
    CheckActive();
    if (!unidirectional_ || resultRows_ < 0 || state_ != dsBrowse || cur_ < 0) return -1;
    // This gives the rows after the current one in the whole result, and only when the result's
    // row count is known. Example: 1000 rows, blockStart_ 800 and cur_ 49 give 1000 - 850 = 150.
    // The source is dropped and eof is set.
    const int64_t rest = resultRows_ - (blockStart_ + cur_ + 1);
    if (rest < 0) return -1;
    if (source_) {
        // What the source would have said at the result's end about the
        // rows it handed over.
        spare_.Notes().clear();
        source_->NoteBeforeDrop(spare_);
        ++blockIndex_;
        if (blockIndex_ >= blocksNoted_) {
            notes_ += spare_.Notes();
            blocksNoted_ = blockIndex_ + 1;
        }
        spare_.Clear();
        source_.reset();
    }
    blockDropped_ = true;
    eof_ = true;
    return rest;
}

int TDataSet::MoveBy(int distance)
{
    CheckActive();
    CheckBrowseMode();
    if (distance == 0) return 0;
    if (unidirectional_ && distance > 0 && source_) {
        // Forward past the block: read blocks until the target is in one.
        int from = cur_ < 0 ? 0 : cur_;
        int64_t target = int64_t(from) + distance;
        int moved = 0;
        // Example: a 100-row block, cur_ 90 and distance 25 give target 115. Nine rows are left in
        // the block, so a block is read and moved becomes 10. target becomes 115 - 10 - 90 = 15,
        // which lies in the new block, and the call returns 25. At the result's end, nothing has
        // moved and the code below clamps to the last row.
        while (target >= int64_t(order_.size()) && source_) {
            const int64_t inBlock = int64_t(order_.size()) - 1 - from;
            if (!ReadNextBlock()) break;
            moved += int(inBlock) + 1;
            target -= inBlock + 1 + from;
            from = 0;
            cur_ = -1;
            if (target < 0) target = 0;
        }
        if (moved > 0) {
            const int count = int(order_.size());
            bool eof = false;
            if (target >= count) {
                target = count - 1;
                eof = true;
            }
            ScrollTo(int(target), eof, false);
            return moved + int(target);
        }
    }
    int count = int(order_.size());
    if (count == 0) {
        ScrollTo(-1, true, true);
        return 0;
    }
    // The target is clamped into the buffered records and the return is the distance actually
    // moved. Example: 10 records, cursor 8, MoveBy(5) stops at 9 with eof and returns 1.
    int from = cur_ < 0 ? 0 : cur_;
    int64_t target = int64_t(from) + distance;
    bool eof = false, bof = false;
    if (target >= count) {
        target = count - 1;
        eof = true;
    } else if (target < 0) {
        target = 0;
        bof = true;
    }
    ScrollTo(int(target), eof, bof);
    return int(target) - from;
}

void TDataSet::SetRecNo(int recNo)
{
    CheckActive();
    CheckBrowseMode();
    if (order_.empty()) return;
    // Numbers outside 1 to the record count are clamped rather than refused.
    recNo = std::clamp(recNo, 1, int(order_.size()));
    ScrollTo(recNo - 1, false, false);
}

TBookmark TDataSet::Bookmark() const
{
    // The record a data link has made active (a grid painting its rows),
    // else the current one: the same record the fields read.
    const int pos = readPos_ >= 0 ? readPos_ : cur_;
    int64_t row = (!Active() || pos < 0 || (state_ == dsInsert && readPos_ < 0)) ? -1 : int64_t(order_[size_t(pos)]);
    if (row < 0) return TBookmark();
    // A bookmark is 12 bytes: the 4-byte open serial, then the 8-byte store row, both in host byte
    // order. It stays valid across sorting but not across a reopen or a block change.
    TBookmark b(12, Qt::Uninitialized);
    std::memcpy(b.data(), &openSerial_, 4);
    std::memcpy(b.data() + 4, &row, 8);
    return b;
}

// inverse_ maps a store row to its position in order_. Rows outside order_, such as a saved copy
// or a deleted row, map to -1.
void TDataSet::BuildInverse() const
{
    if (inverseValid_) return;
    inverse_.assign(size_t(store_.RowCount()), -1);
    for (size_t i = 0; i < order_.size(); ++i) inverse_[order_[i]] = int32_t(i);
    inverseValid_ = true;
}

int TDataSet::PositionOf(int64_t storeRow) const
{
    if (storeRow < 0 || storeRow >= store_.RowCount()) return -1;
    BuildInverse();
    // The store may have grown since inverse_ was built, so a row beyond it counts as not found.
    if (size_t(storeRow) >= inverse_.size()) return -1;
    return inverse_[size_t(storeRow)];
}

namespace {
bool DecodeBookmark(const TBookmark& b, uint32_t serial, int64_t* row)
{
    if (b.size() != 12) return false;
    uint32_t s;
    std::memcpy(&s, b.constData(), 4);
    if (s != serial) return false;
    std::memcpy(row, b.constData() + 4, 8);
    return true;
}
}  // namespace

bool TDataSet::BookmarkValid(const TBookmark& bookmark) const
{
    int64_t row;
    if (!Active() || !DecodeBookmark(bookmark, openSerial_, &row)) return false;
    return PositionOf(row) >= 0;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark)
{
    CheckActive();
    CheckBrowseMode();
    int64_t row;
    int pos = DecodeBookmark(bookmark, openSerial_, &row) ? PositionOf(row) : -1;
    if (pos < 0) Fail(MessagePrefix() + QStringLiteral("Record not found"));
    ScrollTo(pos, false, false);
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const
{
    // An empty bookmark sorts first. One from another open decodes to row -1, gets position -1 and
    // sorts with the empty ones.
    if (a.isEmpty() && b.isEmpty()) return 0;
    if (a.isEmpty()) return -1;
    if (b.isEmpty()) return 1;
    int64_t ra = -1, rb = -1;
    DecodeBookmark(a, openSerial_, &ra);
    DecodeBookmark(b, openSerial_, &rb);
    int pa = PositionOf(ra), pb = PositionOf(rb);
    return pa < pb ? -1 : (pa > pb ? 1 : 0);
}

void TDataSet::DisableControls()
{
    // The calls nest; only the outermost DisableControls clears the pending flag.
    if (disableCount_++ == 0) pendingChange_ = false;
}

void TDataSet::EnableControls()
{
    // An unmatched EnableControls is ignored. At the outermost call, any suppressed events are
    // replaced by one deUpdateState followed by one deDataSetChange.
    if (disableCount_ == 0) return;
    if (--disableCount_ == 0) {
        bool changed = pendingChange_;
        pendingChange_ = false;
        if (changed) {
            for (TDataSource* s : std::vector<TDataSource*>(sources_)) s->DataEvent(deUpdateState, 0);
            for (TDataSource* s : std::vector<TDataSource*>(sources_)) s->DataEvent(deDataSetChange, 0);
        }
    }
}

void TDataSet::DataEvent(TDataEvent event, intptr_t info)
{
    // While controls are disabled, every event, field changes included, collapses into the pending
    // flag.
    if (disableCount_ > 0) {
        pendingChange_ = true;
        return;
    }
    for (TDataSource* s : std::vector<TDataSource*>(sources_)) s->DataEvent(event, info);
}

void TDataSet::NotifyFieldChange(TField* f)
{
    // modified_ decides in CheckBrowseMode whether an insert is posted or cancelled.
    modified_ = true;
    DataEvent(deFieldChange, intptr_t(f));
}

void TDataSet::AttachSource(TDataSource* s)
{
    if (std::find(sources_.begin(), sources_.end(), s) == sources_.end()) sources_.push_back(s);
}

void TDataSet::DetachSource(TDataSource* s) { sources_.erase(std::remove(sources_.begin(), sources_.end(), s), sources_.end()); }

TField* TDataSet::FindField(const QString& name) const { return fields_.FindField(name); }

TField* TDataSet::FieldByName(const QString& name) const
{
    TField* f = fields_.FindField(name);
    if (!f) Fail(MessagePrefix() + QStringLiteral("Field '%1' not found").arg(name));
    return f;
}

void TDataSet::GetFieldNames(QStringList& list) const
{
    list.clear();
    if (Active())
        for (int i = 0; i < fields_.Count(); ++i) list << fields_[i]->FieldName();
    else
        for (int i = 0; i < fieldDefs_.Count(); ++i) list << fieldDefs_[i]->Name();
}

void TDataSet::SetState(TDataSetState s)
{
    if (state_ == s) return;
    state_ = s;
    DataEvent(deUpdateState);
}

void TDataSet::CheckBrowse(const char* what) const
{
    CheckActive();
    if (!CanModify()) Fail(MessagePrefix() + QStringLiteral("Cannot modify a read-only dataset"));
    Q_UNUSED(what);
}

void TDataSet::BeginEditRow(bool isNew, int insertPos)
{
    // For an insert, a new empty store row is placed in order_ at the position, and the cursor
    // goes there. For an edit, the current row's non-null values are copied into a new saved row
    // for Cancel. Nulls stay null in the fresh row.
    beforeEditPos_ = cur_;
    modified_ = false;
    if (isNew) {
        editRow_ = store_.AddEmptyRow();
        savedRow_ = -1;
        // The position is clamped to the records, so an insert past the end appends.
        insertPos_ = std::clamp(insertPos, 0, int(order_.size()));
        order_.insert(order_.begin() + insertPos_, uint32_t(editRow_));
        inverseValid_ = false;
        cur_ = insertPos_;
        eof_ = bof_ = false;
        readPos_ = -1;
        SetState(dsInsert);
        DataEvent(deDataSetChange);
    } else {
        editRow_ = order_[size_t(cur_)];
        savedRow_ = store_.AddEmptyRow();
        inverseValid_ = false;
        for (int c = 0; c < store_.ColumnCount(); ++c) {
            if (store_.IsNull(c, editRow_)) continue;
            switch (store_.Kind(c)) {
            case TRowStore::kInt: store_.SetInt(c, savedRow_, store_.Int(c, editRow_)); break;
            case TRowStore::kReal: store_.SetReal(c, savedRow_, store_.Real(c, editRow_)); break;
            case TRowStore::kBytes: {
                std::string_view b = store_.Bytes(c, editRow_);
                store_.SetBytes(c, savedRow_, b.data(), b.size());
                break;
            }
            }
        }
        readPos_ = -1;
        SetState(dsEdit);
    }
}

void TDataSet::Append()
{
    CheckBrowse("append");
    CheckBrowseMode();
    BeginEditRow(true, int(order_.size()));
}

void TDataSet::Insert()
{
    CheckBrowse("insert");
    CheckBrowseMode();
    BeginEditRow(true, cur_ < 0 ? 0 : cur_);
}

void TDataSet::Edit()
{
    if (state_ == dsEdit || state_ == dsInsert) return;
    CheckBrowse("edit");
    // Editing an empty set starts an append instead.
    if (order_.empty()) return Append();
    BeginEditRow(false, cur_);
}

void TDataSet::Post()
{
    CheckActive();
    if (state_ != dsEdit && state_ != dsInsert) return;
    // Controls first write pending input into the fields, so the required-field check sees it.
    // Auto-increment fields may be null.
    DataEvent(deUpdateRecord);
    if (BeforePost) BeforePost(this);
    for (int i = 0; i < fields_.Count(); ++i) {
        TField* f = fields_[i];
        if (f->Required() && f->DataType() != ftAutoInc && store_.IsNull(i, editRow_))
            Fail(MessagePrefix() + QStringLiteral("Field '%1' must have a value").arg(f->FieldName()));
    }
    bool isNew = state_ == dsInsert;
    InternalPost(editRow_, isNew, savedRow_);  // a failure leaves the record in its editing state
    // The saved copy stays in the store but is never in order_, so no position reads it.
    editRow_ = savedRow_ = -1;
    modified_ = false;
    SetState(dsBrowse);
    DataEvent(deRecordChange);
    if (AfterPost) AfterPost(this);
}

void TDataSet::Cancel()
{
    if (state_ != dsEdit && state_ != dsInsert) return;
    if (state_ == dsInsert) {
        // Cancelling an insert takes its position out of order_; the empty store row remains
        // unused. The cursor returns to where it was before, clamped to the records left.
        order_.erase(order_.begin() + insertPos_);
        inverseValid_ = false;
        int count = int(order_.size());
        cur_ = count == 0 ? -1 : std::clamp(beforeEditPos_, 0, count - 1);
        eof_ = bof_ = count == 0;
    } else {
        // Every column is restored from the saved copy, nulls included.
        for (int c = 0; c < store_.ColumnCount(); ++c) {
            if (store_.IsNull(c, savedRow_)) {
                store_.SetNull(c, editRow_);
                continue;
            }
            switch (store_.Kind(c)) {
            case TRowStore::kInt: store_.SetInt(c, editRow_, store_.Int(c, savedRow_)); break;
            case TRowStore::kReal: store_.SetReal(c, editRow_, store_.Real(c, savedRow_)); break;
            case TRowStore::kBytes: {
                std::string_view b = store_.Bytes(c, savedRow_);
                store_.SetBytes(c, editRow_, b.data(), b.size());
                break;
            }
            }
        }
    }
    editRow_ = savedRow_ = -1;
    modified_ = false;
    readPos_ = -1;
    // state_ is set directly; deUpdateState and deDataSetChange then follow in that order.
    state_ = dsBrowse;
    DataEvent(deUpdateState);
    DataEvent(deDataSetChange);
    if (AfterCancel) AfterCancel(this);
}

void TDataSet::Delete()
{
    CheckBrowse("delete");
    // During an insert, Delete only discards the new record. During an edit, the changes are
    // discarded before the record is deleted.
    if (state_ == dsInsert) return Cancel();
    if (order_.empty()) Fail(MessagePrefix() + QStringLiteral("Cannot perform this operation on an empty dataset"));
    if (state_ == dsEdit) Cancel();
    InternalDelete(order_[size_t(cur_)]);
    order_.erase(order_.begin() + cur_);
    inverseValid_ = false;
    int count = int(order_.size());
    if (count == 0) {
        cur_ = -1;
        eof_ = bof_ = true;
    } else {
        // The cursor stays at the same position, or moves to the new last record when the last one
        // was deleted.
        cur_ = std::min(cur_, count - 1);
        eof_ = bof_ = false;
    }
    DataEvent(deDataSetChange);
    if (AfterDelete) AfterDelete(this);
}

void TDataSet::CheckBrowseMode()
{
    if (!Active()) return;
    if (state_ == dsEdit || state_ == dsInsert) {
        DataEvent(deCheckBrowseMode);
        // An edit is always posted, even with no field changed; an insert in which no field was
        // assigned is cancelled.
        if (modified_ || state_ == dsEdit)
            Post();
        else
            Cancel();
    }
}

// The base set keeps changes only in its store. A subclass overrides these to write them
// elsewhere.
void TDataSet::InternalPost(int64_t, bool, int64_t) {}
void TDataSet::InternalDelete(int64_t) {}

void TDataSet::SortRecords(const std::function<bool(int64_t, int64_t)>& less, bool keepRecord)
{
    CheckActive();
    CheckBrowseMode();
    int64_t current = cur_ >= 0 ? int64_t(order_[size_t(cur_)]) : -1;
    // The sort is stable, so records with equal keys keep their previous order. With keepRecord,
    // the cursor follows the current record to its new position; otherwise it goes to the first
    // record.
    std::stable_sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) { return less(a, b); });
    inverseValid_ = false;
    if (keepRecord && current >= 0) {
        cur_ = PositionOf(current);
        eof_ = bof_ = false;
    } else {
        cur_ = order_.empty() ? -1 : 0;
        bof_ = true;
        eof_ = order_.empty();
    }
    readPos_ = -1;
    DataEvent(deDataSetChange);
}
