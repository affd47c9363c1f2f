// How controls follow a data set: a data source connects data links to it,
// and each link sees whether it is open and a window of its records.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class TDataSet;
class TDataSource;
class TDataLink;
class TField;

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// What a data set tells its data links.
enum TDataEvent {
    deFieldChange,     // a field of the current record was assigned (info: the TField*)
    deRecordChange,    // the current record changed as a whole (Cancel, Post)
    deDataSetChange,   // the whole contents changed (open, sort, delete, insert)
    deDataSetScroll,   // the cursor moved (info: the distance in records)
    deLayoutChange,    // fields were added, removed or re-arranged
    deUpdateRecord,    // controls must write pending edits into the fields
    deUpdateState,     // state changed (active, editing)
    deCheckBrowseMode  // the data set is about to leave an editing state
};

// Connects data links (controls) to a data set.
class TDataSource {
public:
    TDataSource() = default;
    ~TDataSource();
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;

    TDataSet* DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet* dataSet);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool v);
    TDataSetState State() const;

    // Events.
    std::function<void(TDataSource*, TField*)> OnDataChange;
    std::function<void(TDataSource*)> OnStateChange;

private:
    friend class TDataLink;
    friend class TDataSet;
    void DataEvent(TDataEvent event, intptr_t info);
    void AddLink(TDataLink* link);
    void RemoveLink(TDataLink* link);

    TDataSet* dataSet_ = nullptr;
    bool enabled_ = true;
    std::vector<TDataLink*> links_;
};

// A control's view of a data set: whether it is open, and a window of
// BufferCount records around the current one (the rows a grid shows).
// Subclasses override the notifications.
class TDataLink {
public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* DataSource() const { return dataSource_; }
    void SetDataSource(TDataSource* source);
    TDataSet* DataSet() const;
    bool Active() const { return active_; }
    bool Editing() const;
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool v) { readOnly_ = v; }

    int BufferCount() const { return bufferCount_; }
    void SetBufferCount(int count);
    // Index of the current record inside the window; setting it makes the
    // fields read that record of the window until it is set back.
    int ActiveRecord() const;
    void SetActiveRecord(int index);
    // Records in the window (at most BufferCount).
    int RecordCount() const;
    int MoveBy(int distance);
    void UpdateRecord();  // asks the control to write pending edits (UpdateData)

protected:
    virtual void ActiveChanged() {}
    virtual void DataSetChanged() {}
    virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void RecordChanged(TField* /*field*/) {}
    virtual void EditingChanged() {}
    virtual void UpdateData() {}
    virtual void CheckBrowseMode() {}

private:
    friend class TDataSource;
    friend class TDataSet;
    void DataEvent(TDataEvent event, intptr_t info);
    void UpdateWindow(bool full);
    void SetActive(bool v);

    TDataSource* dataSource_ = nullptr;
    bool active_ = false;
    bool editing_ = false;
    bool readOnly_ = false;
    int bufferCount_ = 1;
    int first_ = 0;  // position of the window's first record
    int activeOverride_ = -1;
};
