// The data-set layer: buffered scrollable data sets. Every row the program
// reads (the path table, each SELECT of a run, the data-aware grid, the
// export writers) goes through a TDataSet. Rows are buffered on the client in
// column-wise storage (TRowStore, RowStore.h) filled by an engine
// (DbEngine.h); the cursor, bookmarks, sorting and editing work on that
// buffer. Its columns are fields (Field.h) and controls follow it through data
// links (DataLink.h); this header brings all three, so its users need no other.
// Engines and facades (ADODB.h, the BDE facade) derive from TDataSet and fill
// the buffer in InternalOpen.
#pragma once

#include "DataLink.h"
#include "Field.h"
#include "FieldTypes.h"
#include "RowStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QIODevice;
class TDataSet;
class TDataSource;
class TDataLink;
class TField;

// Position of a record that survives sorting and inserting; empty means none.
using TBookmark = QByteArray;

// A buffered, scrollable set of records. The cursor follows the VCL rules:
// Next on the last record sets Eof and stays there; Prior on the first sets
// Bof; First and Last clear both flags but an empty set has both set.
class TDataSet {
public:
    TDataSet();
    virtual ~TDataSet();
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;

    virtual QString ClassName() const { return QStringLiteral("TDataSet"); }
    QString Name() const { return name_; }
    void SetName(const QString& v) { name_ = v; }

    // Opening and closing.
    bool Active() const { return state_ != dsInactive; }
    void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    TDataSetState State() const { return state_; }

    // Cursor.
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance);  // returns the distance actually moved
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    int RecordCount() const;
    int RecNo() const;  // 1-based; 0 when empty, inactive or appending a new record
    void SetRecNo(int recNo);
    bool IsEmpty() const;

    // Bookmarks.
    TBookmark Bookmark() const;
    void SetBookmark(const TBookmark& bookmark) { GotoBookmark(bookmark); }
    void GotoBookmark(const TBookmark& bookmark);  // throws for an invalid bookmark
    bool BookmarkValid(const TBookmark& bookmark) const;
    // -1, 0 or 1 by the records' positions; an empty bookmark comes first.
    int CompareBookmarks(const TBookmark& a, const TBookmark& b) const;

    // A unidirectional data set holds one block of rows at a time: Next past
    // the block's end drops it and reads the next one, so memory stays flat
    // whatever the size of the result. Going back before the block is not
    // possible; First after the first block was dropped runs the statement
    // again. Set before Open.
    bool Unidirectional() const { return unidirectional_; }
    void SetUnidirectional(bool v) { unidirectional_ = v; }
    int64_t BlockRows() const { return blockRows_; }
    void SetBlockRows(int64_t v) { blockRows_ = std::max<int64_t>(1, v); }
    // A block also ends once its rows hold this many bytes (after one row at
    // least): memory stays flat whatever the length of the values.
    int64_t BlockBytes() const { return blockBytes_; }
    void SetBlockBytes(int64_t v) { blockBytes_ = std::max<int64_t>(1, v); }
    // Field sizes that an engine takes from the data (text without a
    // declared length gets the length of its longest value) are known only
    // once every row has been read. A writer that puts sizes before the rows
    // (a schema, a table header) calls this first: a unidirectional data set
    // whose rows are not all read yet then reads its whole result once (a
    // pre-pass holding one block at a time), sets the sizes and goes back to
    // the first record, which runs the statement again. Nothing happens when
    // the sizes are final already.
    void SizeFieldsFromData();
    // For a writer that takes no more records (a sheet that is full): when
    // SizeFieldsFromData had the source count the whole result while the
    // statement stayed open (FinalRowCount), the records after the current
    // one are not read; the data set ends (Eof) and their number is
    // returned, for the writer to count them as it would have counted them
    // read. -1, with nothing done, otherwise.
    int64_t SkipRest();

    // Controls.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ > 0; }

    // Fields.
    TFieldDefs& FieldDefs() { return fieldDefs_; }
    const TFieldDefs& FieldDefs() const { return fieldDefs_; }
    TFields& Fields() { return fields_; }
    const TFields& Fields() const { return fields_; }
    int FieldCount() const { return fields_.Count(); }
    TField* FieldByName(const QString& name) const;  // throws "<name>: Field 'x' not found"
    TField* FindField(const QString& name) const;    // nullptr when none
    void GetFieldNames(QStringList& list) const;

    // Editing.
    virtual bool CanModify() const { return Active() && !readOnly_; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool v) { readOnly_ = v; }
    void Append();
    void Insert();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    void CheckBrowseMode();  // posts a pending edit
    bool Modified() const { return modified_; }

    // Events (called with this data set).
    std::function<void(TDataSet*)> BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    std::function<void(TDataSet*)> AfterScroll, BeforePost, AfterPost, AfterCancel, AfterDelete;

    // Used by data links and fields.
    const TRowStore& Store() const { return store_; }
    // The engine's notes on values it could not hand over as held (see
    // TRowStore::Notes); empty when every value arrived.
    // A unidirectional data set gathers them from every block read so far.
    QStringList FetchNotes() const { return notes_; }
    // After SizeFieldsFromData failed while it read the result through: the
    // rows read before the failure, -1 when the engine could not count them.
    int64_t RowsReadBeforeFailure() const { return rowsReadBeforeFailure_; }
    // The store row a field reads now (-1 when there is none).
    int64_t CurrentStoreRow() const;
    // 0-based position of the cursor (-1 when none).
    int CurrentPosition() const { return cur_; }
    void DataEvent(TDataEvent event, intptr_t info = 0);

protected:
    // Subclass hooks. InternalOpen fills FieldDefs() and Store(); the defaults
    // of the others keep rows on the client only.
    virtual void InternalOpen() = 0;
    virtual void InternalClose() {}
    // Called once the fields are bound, before AfterOpen (client-side sorting).
    virtual void InternalAfterOpen() {}
    // A record is written: isNew for Append/Insert. The values are in the
    // store row; `old` holds the values before editing (store row -1 for new).
    virtual void InternalPost(int64_t storeRow, bool isNew, int64_t oldStoreRow);
    virtual void InternalDelete(int64_t storeRow);
    // A name for messages ("Query1: Field 'x' not found").
    QString MessagePrefix() const;

    TRowStore& MutableStore() { return store_; }
    // Called by InternalOpen of a unidirectional data set whose engine keeps
    // the statement open: the rest of the result after the first block.
    void SetRowSource(std::unique_ptr<TRowSource> source) { source_ = std::move(source); }
    // Rebuilds fields from FieldDefs (unique names are made there) and the
    // record order from the store; called after InternalOpen.
    void BindFields();
    // Reorders records by a comparison of store rows, keeping the cursor on
    // its record when keepRecord, else going to the first.
    void SortRecords(const std::function<bool(int64_t, int64_t)>& less, bool keepRecord);
    // Gives every definition a unique name: a repeated "x" becomes "x_1", "x_2", ...
    static void MakeUniqueNames(TFieldDefs& defs);
    // Reopens the records from the store after a subclass refilled it.
    void Resync();

private:
    friend class TField;
    friend class TFieldDefs;
    friend class TDataSource;
    friend class TDataLink;
    void SetState(TDataSetState s);
    void CheckActive() const;
    void CheckBrowse(const char* what) const;
    void ScrollTo(int pos, bool eofFlag, bool bofFlag);
    bool ReadNextBlock();
    size_t BlockByteLimit() const;
    void Rewind();
    void BuildInverse() const;
    int PositionOf(int64_t storeRow) const;
    void BeginEditRow(bool isNew, int insertPos);
    void AttachSource(TDataSource* s);
    void DetachSource(TDataSource* s);
    void NotifyFieldChange(TField* f);

    QString name_;
    TDataSetState state_ = dsInactive;
    TFieldDefs fieldDefs_;
    TFields fields_;
    TRowStore store_;
    std::vector<uint32_t> order_;              // position -> store row
    mutable std::vector<int32_t> inverse_;     // store row -> position, -1 deleted
    mutable bool inverseValid_ = false;
    int cur_ = -1;
    bool eof_ = true;
    bool bof_ = true;
    int disableCount_ = 0;
    bool pendingChange_ = false;
    bool readOnly_ = false;
    bool modified_ = false;
    bool opening_ = false;
    int64_t editRow_ = -1;      // the store row being edited or inserted
    int64_t savedRow_ = -1;     // copy of the values before Edit
    int insertPos_ = -1;
    int beforeEditPos_ = -1;
    uint32_t openSerial_ = 0;
    int readPos_ = -1;          // a data link's window record being read, -1 the cursor
    std::vector<TDataSource*> sources_;
    bool unidirectional_ = false;
    int64_t blockRows_ = 4096;
    int64_t blockBytes_ = int64_t(4) << 20;
    bool blockDropped_ = false;            // a unidirectional set has left its first block
    std::unique_ptr<TRowSource> source_;
    TRowStore spare_;                      // the next block is read here first
    QStringList notes_;                    // the engine's notes on the rows read
    int64_t rowsReadBeforeFailure_ = -1;
    int64_t blockIndex_ = 0;               // blocks read since the statement ran
    int64_t blocksNoted_ = 1;              // blocks whose notes are in notes_
    std::vector<int> dataSizes_;           // sizes found by SizeFieldsFromData
    int64_t resultRows_ = -1;              // rows of the whole result, when SizeFieldsFromData read them
    int64_t blockStart_ = 0;               // rows of the blocks dropped before the current one
};
