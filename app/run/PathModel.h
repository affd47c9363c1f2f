// The path model: one path database with the column mapping of its path
// table (TDBInfo), the ordered history of the paths the user has opened
// (TDBInfoList), and the history file "path.dat", the component stream of
// one TDBListWrapper.
//
// Passwords are held scrambled in memory (ScramblePassword) and written to
// "path.dat" as plain text through the Password property, as stored files
// expect; "path.dat" is therefore created readable by its owner only.
#pragma once

#include "ComponentStream.h"
#include "SarnError.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class QIODevice;

// How the path table identifies its target databases.
enum TDBInfoNameType : quint8 { dntFolder = 0, dntFile = 1, dntAlias = 2, dntConString = 3 };
// The engine that opens a database.
enum TDBInfoBaseType : quint8 { dbtBDE = 0, dbtADO = 1, dbtODBC = 2, dbtKV = 3 };

// Identifier of a value as it stands in the stream ("dntFile", "dbtADO").
QString NameTypeIdent(TDBInfoNameType t);
QString BaseTypeIdent(TDBInfoBaseType t);

class TDBInfoList;

// One path: how to open the path database and which of its table's columns
// describe each target database. Every text is empty and every enumeration
// is value 0 in a new item.
class TDBInfo {
public:
    explicit TDBInfo(TDBInfoList* collection = nullptr);
    TDBInfo(const TDBInfo&) = delete;
    TDBInfo& operator=(const TDBInfo&) = delete;

    // The owning list (nullptr for a free item) and the position in it.
    TDBInfoList* Collection() const { return collection_; }
    int Index() const;

    // Copies every property of `source`; the connection string goes through
    // its write, the user and the scrambled password are copied as held.
    void Assign(const TDBInfo& source);

    QString Name() const { return name_; }
    void SetName(const QString& v) { name_ = v; }
    QString ConString() const { return conString_; }
    // A changed string also sets the user (field only) and the password
    // (through SetPassword) to those the string holds.
    void SetConString(const QString& v);
    QString UserID() const { return userID_; }
    // A changed user is written into ConString when BaseType is dbtADO.
    void SetUserID(const QString& v);
    // The plain password (the field holds it scrambled).
    QString Password() const;
    // A changed password is held scrambled and, when BaseType is dbtADO,
    // written into ConString.
    void SetPassword(const QString& v);
    // The password as held: the scrambled bytes, empty for no password.
    QByteArray PasswordField() const { return password_; }
    QString Drv() const { return drv_; }
    void SetDrv(const QString& v) { drv_ = v; }
    QString Description() const { return description_; }
    void SetDescription(const QString& v) { description_ = v; }
    TDBInfoNameType NameType() const { return nameType_; }
    void SetNameType(TDBInfoNameType v) { nameType_ = v; foreignIdents_[0].clear(); }
    TDBInfoBaseType BaseType() const { return baseType_; }
    void SetBaseType(TDBInfoBaseType v) { baseType_ = v; foreignIdents_[1].clear(); }
    TDBInfoBaseType AllDBBaseType() const { return allDBBaseType_; }
    void SetAllDBBaseType(TDBInfoBaseType v) { allDBBaseType_ = v; foreignIdents_[2].clear(); }
    QString TableName() const { return tableName_; }
    void SetTableName(const QString& v) { tableName_ = v; }

    QString DBNumFieldName() const { return fields_[0]; }
    void SetDBNumFieldName(const QString& v) { fields_[0] = v; }
    QString DBNameFieldName() const { return fields_[1]; }
    void SetDBNameFieldName(const QString& v) { fields_[1] = v; }
    QString DBIPAddressFieldName() const { return fields_[2]; }
    void SetDBIPAddressFieldName(const QString& v) { fields_[2] = v; }
    QString DBDirNameFieldName() const { return fields_[3]; }
    void SetDBDirNameFieldName(const QString& v) { fields_[3] = v; }
    QString DBFileNameFieldName() const { return fields_[4]; }
    void SetDBFileNameFieldName(const QString& v) { fields_[4] = v; }
    QString DBBDEAliasFieldName() const { return fields_[5]; }
    void SetDBBDEAliasFieldName(const QString& v) { fields_[5] = v; }
    QString DBODBCDSNFieldName() const { return fields_[6]; }
    void SetDBODBCDSNFieldName(const QString& v) { fields_[6] = v; }
    QString DBADOConStringFieldName() const { return fields_[7]; }
    void SetDBADOConStringFieldName(const QString& v) { fields_[7] = v; }
    QString DBUserNameFieldName() const { return fields_[8]; }
    void SetDBUserNameFieldName(const QString& v) { fields_[8] = v; }
    QString DBPasswordFieldName() const { return fields_[9]; }
    void SetDBPasswordFieldName(const QString& v) { fields_[9] = v; }
    QString DBDriverFieldName() const { return fields_[10]; }
    void SetDBDriverFieldName(const QString& v) { fields_[10] = v; }

    // The eleven column names in property order (DBNumFieldName first).
    static constexpr int FieldNameCount = 11;
    QString FieldName(int i) const { return fields_[i]; }
    void SetFieldName(int i, const QString& v) { fields_[i] = v; }
    static const char* FieldNameProperty(int i);

    // What a history written by another version held that this one does not
    // know: properties it lacks, and identifiers of NameType, BaseType and
    // AllDBBaseType (in that order) that are none of its values. They are not
    // used, but written back as they were read, so that the version that
    // wrote them finds them again. Setting an enumeration drops its identifier.
    const std::vector<cstream::TStreamProperty>& ForeignProperties() const { return foreign_; }
    void AddForeignProperty(const cstream::TStreamProperty& p) { foreign_.push_back(p); }
    QByteArray ForeignIdent(int which) const { return foreignIdents_[which]; }
    void SetForeignIdent(int which, const QByteArray& ident) { foreignIdents_[which] = ident; }

private:
    friend class TDBInfoList;
    std::vector<cstream::TStreamProperty> foreign_;
    QByteArray foreignIdents_[3];
    TDBInfoList* collection_;
    QString name_, conString_, userID_, drv_, description_, tableName_;
    QByteArray password_;  // scrambled
    TDBInfoNameType nameType_ = dntFolder;
    TDBInfoBaseType baseType_ = dbtBDE;
    TDBInfoBaseType allDBBaseType_ = dbtBDE;
    QString fields_[FieldNameCount];
};

// The path history, oldest entry first. ItemIndex (the open path, -1 for
// none) and MaxCount are not streamed.
class TDBInfoList {
public:
    TDBInfoList();
    ~TDBInfoList();
    TDBInfoList(const TDBInfoList&) = delete;
    TDBInfoList& operator=(const TDBInfoList&) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    // Raises ESarnError "List index out of bounds (%d)" outside 0 .. Count - 1.
    TDBInfo* Items(int index) const;
    TDBInfo* operator[](int index) const { return Items(index); }
    int IndexOf(const TDBInfo* item) const;
    // A new empty item at the end.
    TDBInfo* Add();
    // Frees the item at `index`; ItemIndex is left to the caller.
    void Delete(int index);
    void Clear();
    // Clears this list and copies every entry of `source` (TDBInfo::Assign).
    // ItemIndex and MaxCount stay as they are.
    void Assign(const TDBInfoList& source);
    void BeginUpdate() { ++updateCount_; }
    void EndUpdate() { if (updateCount_ > 0) --updateCount_; }
    int UpdateCount() const { return updateCount_; }

    int ItemIndex() const { return itemIndex_; }
    // Clamped to -1 .. Count - 1.
    void SetItemIndex(int v);
    int MaxCount() const { return maxCount_; }
    // Clamped to 4 .. 254; a lower limit drops the oldest entries.
    void SetMaxCount(int v);

    // Adds a path at the end: an entry with the same description (without
    // regard to case) is removed first, and the oldest entries are dropped
    // beyond MaxCount (MaxCount + 1 when `name` is "*"). Name and ConString
    // are trimmed. Returns the new entry; the caller completes it.
    TDBInfo* AddPath(const QString& description, const QString& name, const QString& conString,
                     const QString& userID, const QString& password, const QString& drv,
                     TDBInfoNameType nameType, TDBInfoBaseType baseType);
    // True when an entry has this description (without regard to case).
    bool PathExists(const QString& description) const;
    // Index of the entry with this description (without regard to case), -1 if none.
    int IndexOfDescription(const QString& description) const;

    // The entries as the history file held them when this list was loaded
    // from it or last saved into it with SaveDBInfoListMerged: each entry's
    // stream record, by its description folded to one case. Known() is
    // false until then.
    struct TFileState {
        bool Known = false;
        QHash<QString, QByteArray> Records;
    };
    const TFileState& FileState() const { return fileState_; }
    void SetFileState(TFileState state) { fileState_ = std::move(state); }

private:
    // Frees the entry at `index`, keeping ItemIndex on the same entry (or -1
    // when that entry goes).
    void DropKeepingItemIndex(int index);

    std::vector<std::unique_ptr<TDBInfo>> items_;
    int itemIndex_ = -1;
    int maxCount_ = 40;
    int updateCount_ = 0;
    TFileState fileState_;
};

// The component through which the list is streamed. It neither creates nor
// frees the list.
class TDBListWrapper {
public:
    TDBListWrapper() = default;
    TDBInfoList* DBInfoList() const { return list_; }
    void SetDBInfoList(TDBInfoList* list) { list_ = list; }

    // The component stream of this wrapper and its list.
    QByteArray WriteComponent() const;
    // Reads a component stream into the list: its entries are added to the
    // list as they are read. Raises cstream::EStreamError for a stream that
    // is not one of this class. A property or an enumeration value this
    // version does not know is skipped, and a line saying so is appended to
    // `notes` when given.
    void ReadComponent(const QByteArray& data, QStringList* notes = nullptr);

private:
    TDBInfoList* list_ = nullptr;
};

// A history file that cannot be read or written. The message says what
// happened to the file and why.
class EPathHistoryError : public ESarnError {
public:
    using ESarnError::ESarnError;
};

// The largest history file read (a larger one is damaged).
constexpr qint64 MaxPathHistorySize = 64 * 1024 * 1024;

// Reads the component stream from `stream` into `list` (its entries are
// replaced; ItemIndex and MaxCount stay). On any failure the list is left as
// it was and cstream::EStreamError or EPathHistoryError is raised. What this
// version does not know is skipped and told in `notes` (see ReadComponent).
void ReadDBInfoList(TDBInfoList& list, QIODevice& stream, QStringList* notes = nullptr);
// Writes the list as the component stream of a TDBListWrapper.
void WriteDBInfoList(const TDBInfoList& list, QIODevice& stream);

// Loads "path.dat". A file that exists but cannot be read or parsed is
// renamed aside (to fileName + ".bak", or ".bak2", ".bak3", ... when that is
// taken) so that the next save cannot overwrite it; then EPathHistoryError
// is raised with the reason and the name the file now has. The list is left
// as it was. Settings this version does not know are skipped and told in
// `notes`; the file state of the list (for SaveDBInfoListMerged) is what was
// loaded, or an empty one when the file was set aside.
void LoadDBInfoList(TDBInfoList& list, const QString& fileName, QStringList* notes = nullptr);
// Writes "path.dat" to a temporary file beside it, readable by its owner
// only, and renames it into place; a failed write leaves the previous file
// whole and raises EPathHistoryError.
void SaveDBInfoList(const TDBInfoList& list, const QString& fileName);

// Saves the history of one window while other windows may have saved theirs
// into the same file since it was loaded. Under a lock beside the file, the
// file is read again and merged with `list` by description:
// - an entry the file holds that the list's file state does not (another
//   window added it) is kept, after the list's entries;
// - an entry the file state holds but the list no longer does (this window
//   deleted it) stays deleted;
// - an entry this window left as it was loaded takes what the file holds
//   now, and goes when another window deleted it;
// - every other entry of the list is written as the list holds it.
// The oldest entries go beyond MaxCount. The list becomes the merged history
// (ItemIndex stays on its entry) and its file state what was written. The
// file is replaced as SaveDBInfoList does. A file that cannot be read is set
// aside first (as LoadDBInfoList does); the history is still saved and
// EPathHistoryError then tells where the unreadable file went.
void SaveDBInfoListMerged(TDBInfoList& list, const QString& fileName);
