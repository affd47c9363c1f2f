// Data sources and data links: how controls follow a data set.
#include "DataLink.h"

#include "DataSet.h"

#include <algorithm>

// ---------------------------------------------------------------- data source and link

TDataSource::~TDataSource()
{
    // The loop walks a copy of links_ because each SetDataSource(nullptr) calls RemoveLink, which
    // erases from links_. Each link then gets deUpdateState and goes inactive before the source is
    // gone.
    for (TDataLink* l : std::vector<TDataLink*>(links_)) l->SetDataSource(nullptr);
    if (dataSet_) dataSet_->DetachSource(this);
}

// The old data set is detached first so it stops sending events to this source. Then every link
// recomputes whether it is active against the new set, and OnStateChange fires once.
void TDataSource::SetDataSet(TDataSet* dataSet)
{
    if (dataSet == dataSet_) return;
    if (dataSet_) dataSet_->DetachSource(this);
    dataSet_ = dataSet;
    if (dataSet_) dataSet_->AttachSource(this);
    for (TDataLink* l : std::vector<TDataLink*>(links_)) l->DataEvent(deUpdateState, 0);
    if (OnStateChange) OnStateChange(this);
}

// Links re-check their state because deUpdateState makes a link active only when its source is
// Enabled().
void TDataSource::SetEnabled(bool v)
{
    if (v == enabled_) return;
    enabled_ = v;
    for (TDataLink* l : std::vector<TDataLink*>(links_)) l->DataEvent(deUpdateState, 0);
}

TDataSetState TDataSource::State() const { return (dataSet_ && enabled_) ? dataSet_->State() : dsInactive; }

// OnStateChange fires even while the source is disabled; the links and OnDataChange hear nothing
// then. OnDataChange gets the assigned field only for deFieldChange, where info carries the
// TField*, and nullptr for record, data set and scroll events. The layout, update-record, state
// and check-browse events never reach it.
void TDataSource::DataEvent(TDataEvent event, intptr_t info)
{
    if (event == deUpdateState && OnStateChange) OnStateChange(this);
    if (!enabled_) return;
    for (TDataLink* l : std::vector<TDataLink*>(links_)) l->DataEvent(event, info);
    if (OnDataChange) {
        if (event == deFieldChange)
            OnDataChange(this, reinterpret_cast<TField*>(info));
        else if (event == deRecordChange || event == deDataSetChange || event == deDataSetScroll)
            OnDataChange(this, nullptr);
    }
}

// A link added twice keeps a single entry, so it gets each event once.
void TDataSource::AddLink(TDataLink* link)
{
    if (std::find(links_.begin(), links_.end(), link) == links_.end()) links_.push_back(link);
}

void TDataSource::RemoveLink(TDataLink* link) { links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end()); }

TDataLink::~TDataLink()
{
    if (dataSource_) dataSource_->RemoveLink(this);
}

// The final deUpdateState makes the link recompute its active and editing flags against the new
// source, which calls ActiveChanged or EditingChanged when either flag changes.
void TDataLink::SetDataSource(TDataSource* source)
{
    if (source == dataSource_) return;
    if (dataSource_) dataSource_->RemoveLink(this);
    dataSource_ = source;
    if (dataSource_) dataSource_->AddLink(this);
    DataEvent(deUpdateState, 0);
}

TDataSet* TDataLink::DataSet() const { return dataSource_ ? dataSource_->DataSet() : nullptr; }

bool TDataLink::Editing() const { return editing_; }

// A count of zero or less becomes 1, so the window always holds at least one record.
void TDataLink::SetBufferCount(int count)
{
    bufferCount_ = std::max(1, count);
    UpdateWindow(false);
}

// The record made active by SetActiveRecord (readPos_) wins over the cursor. A position before the
// window's first record gives 0.
int TDataLink::ActiveRecord() const
{
    TDataSet* ds = DataSet();
    if (!active_ || !ds) return 0;
    int pos = ds->readPos_ >= 0 ? ds->readPos_ : ds->cur_;
    return std::max(0, pos - first_);
}

// Example: first_ 10 and index 3 give position 13. If 13 is the cursor, or lies outside the
// records, readPos_ goes back to -1 and the fields follow the current record again.
void TDataLink::SetActiveRecord(int index)
{
    TDataSet* ds = DataSet();
    if (!active_ || !ds) return;
    int pos = first_ + index;
    ds->readPos_ = (pos == ds->cur_ || pos < 0 || pos >= ds->RecordCount()) ? -1 : pos;
}

// Example: 25 records, first_ 20 and BufferCount 10 give min(25 - 20, 10) = 5.
int TDataLink::RecordCount() const
{
    TDataSet* ds = DataSet();
    if (!active_ || !ds) return 0;
    return std::clamp(ds->RecordCount() - first_, 0, bufferCount_);
}

int TDataLink::MoveBy(int distance)
{
    TDataSet* ds = DataSet();
    return ds ? ds->MoveBy(distance) : 0;
}

void TDataLink::UpdateRecord() { UpdateData(); }

// The window is moved as little as it takes to hold the cursor, and it stays full when there are
// enough records. Example: BufferCount 5, 20 records, first_ 0 and cursor 7 give first_ 3 (rows 3
// to 7). If the cursor moves to 2, first_ becomes 2. If only 4 records remain, first_ becomes
// max(0, 4 - 5) = 0.
void TDataLink::UpdateWindow(bool)
{
    TDataSet* ds = DataSet();
    if (!active_ || !ds) {
        first_ = 0;
        return;
    }
    int total = ds->RecordCount();
    int cur = ds->cur_;
    if (total == 0 || cur < 0) {
        first_ = 0;
        return;
    }
    if (cur < first_) first_ = cur;
    if (cur >= first_ + bufferCount_) first_ = cur - bufferCount_ + 1;
    if (first_ + bufferCount_ > total) first_ = std::max(0, total - bufferCount_);
}

void TDataLink::SetActive(bool v)
{
    if (v == active_) return;
    active_ = v;
    // first_ is reset so the window is worked out afresh for the newly opened or closed set.
    first_ = 0;
    UpdateWindow(true);
    ActiveChanged();
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info)
{
    TDataSet* ds = DataSet();
    switch (event) {
    case deUpdateState: {
        bool nowActive = dataSource_ && dataSource_->Enabled() && ds && ds->Active();
        SetActive(nowActive);
        // ds is dereferenced only when nowActive is true, which already required ds to be
        // non-null. A read-only link never counts as editing.
        bool nowEditing = nowActive && (ds->State() == dsEdit || ds->State() == dsInsert) && !readOnly_;
        if (nowEditing != editing_) {
            editing_ = nowEditing;
            EditingChanged();
        }
        break;
    }
    case deDataSetScroll:
        if (active_) {
            // DataSetScrolled receives old minus new first row. Example: a window that moves from
            // first_ 3 to first_ 5 passes -2.
            int old = first_;
            UpdateWindow(false);
            DataSetScrolled(old - first_);
        }
        break;
    case deDataSetChange:
        if (active_) {
            UpdateWindow(true);
            DataSetChanged();
        }
        break;
    case deLayoutChange:
        if (active_) {
            UpdateWindow(true);
            LayoutChanged();
        }
        break;
    case deFieldChange:
        if (active_) RecordChanged(reinterpret_cast<TField*>(info));
        break;
    case deRecordChange:
        if (active_) RecordChanged(nullptr);
        break;
    case deUpdateRecord:
        if (active_) UpdateData();
        break;
    case deCheckBrowseMode:
        if (active_) CheckBrowseMode();
        break;
    }
}
