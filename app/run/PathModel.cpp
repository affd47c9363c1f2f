// The path model and its history file "path.dat".
#include "PathModel.h"

#include "SafeFile.h"
#include "ComponentStream.h"
#include "kvADOUtils.h"
#include "SharedRoutines.h"

#include <algorithm>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QLockFile>
#include <QSet>
#include <QSaveFile>

using namespace cstream;

namespace {

// The identifiers streamed for the name types, indexed by the enumeration value: NameTypeIdent
// reads entry t, and IdentOf turns a read identifier back into its position here.
const char* const NameTypeIdents[] = {"dntFolder", "dntFile", "dntAlias", "dntConString"};
// The identifiers for both base type properties; ItemFromStream searches exactly four entries of
// this table and of NameTypeIdents.
const char* const BaseTypeIdents[] = {"dbtBDE", "dbtADO", "dbtODBC", "dbtKV"};

// The stream property of each of the eleven column names, in the path model's field order;
// ItemFromStream finds a read name's position by searching this table.
const char* const FieldNameProperties[TDBInfo::FieldNameCount] = {
    "DBNumFieldName",      "DBNameFieldName",     "DBIPAddressFieldName",    "DBDirNameFieldName",
    "DBFileNameFieldName", "DBBDEAliasFieldName", "DBODBCDSNFieldName",      "DBADOConStringFieldName",
    "DBUserNameFieldName", "DBPasswordFieldName", "DBDriverFieldName"};

// The user or password a connection string holds. A data-link file that
// cannot be read holds none: the path stays usable (and loadable) without it.
QString ConStrUserOrEmpty(const QString& conStr, bool password)
{
    // Only ESarnError is caught; any other exception from the connection string parsers reaches
    // the caller.
    try {
        return password ? GetConStrPassword(conStr) : GetConStrUserID(conStr);
    } catch (const ESarnError&) {
        return QString();
    }
}

// Leading and trailing blanks and control characters go.
QString TrimControls(const QString& s)
{
    // Anything at or below U+0020 counts as a blank (space, tab, CR, LF, other C0 controls); DEL
    // and U+00A0 are kept. Example: "\t a\r\n" gives "a"; a string of blanks only gives "", as b
    // meets e.
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 0x20) ++b;
    while (e > b && s[e - 1].unicode() <= 0x20) --e;
    return s.mid(b, e - b);
}

// Case-insensitive, so descriptions "Sales" and "SALES" are one entry and the identifier "dbtado"
// matches "dbtADO".
bool SameText(const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) == 0; }

// Brackets an item's changes in BeginUpdate and EndUpdate of its list; the destructor runs
// EndUpdate even when a setter throws. An item without a list (null) brackets nothing.
class CollectionUpdate {
public:
    explicit CollectionUpdate(TDBInfoList* list) : list_(list)
    {
        if (list_) list_->BeginUpdate();
    }
    ~CollectionUpdate()
    {
        if (list_) list_->EndUpdate();
    }
    CollectionUpdate(const CollectionUpdate&) = delete;
    CollectionUpdate& operator=(const CollectionUpdate&) = delete;

private:
    TDBInfoList* list_;
};

}  // namespace

// Values past the table are written as their number instead of reading outside it.
QString NameTypeIdent(TDBInfoNameType t)
{
    return t <= dntConString ? QString::fromLatin1(NameTypeIdents[t]) : QString::number(t);
}

QString BaseTypeIdent(TDBInfoBaseType t)
{
    return t <= dbtKV ? QString::fromLatin1(BaseTypeIdents[t]) : QString::number(t);
}

// ---------------------------------------------------------------------------
// TDBInfo

TDBInfo::TDBInfo(TDBInfoList* collection) : collection_(collection) {}

// A linear search of the owning list on each call; -1 for an item that belongs to no list.
int TDBInfo::Index() const { return collection_ ? collection_->IndexOf(this) : -1; }

// No range check: i must lie in 0..FieldNameCount-1.
const char* TDBInfo::FieldNameProperty(int i) { return FieldNameProperties[i]; }

// A new string replaces the user and password with the ones it holds, empty when it holds none or
// cannot be read; an equal string returns at once without parsing.
void TDBInfo::SetConString(const QString& v)
{
    if (v == conString_) return;
    conString_ = v;
    userID_ = ConStrUserOrEmpty(v, false);
    SetPassword(ConStrUserOrEmpty(v, true));
}

// For an ADO entry the user is also written into the connection string; entries of other base
// types keep the string as it is.
void TDBInfo::SetUserID(const QString& v)
{
    if (v == userID_) return;
    userID_ = v;
    if (baseType_ == dbtADO) conString_ = SetConStrUserPassword(conString_, userID_, QString(), false, true);
}

// The password is kept scrambled and unscrambled on each read; an empty store gives "" without
// calling UnscramblePassword.
QString TDBInfo::Password() const
{
    if (password_.isEmpty()) return QString();
    return QString::fromUtf8(UnscramblePassword(password_));
}

// Compared with the unscrambled current value, so setting the same password neither scrambles
// again nor rewrites the ADO connection string; an empty value clears the stored bytes.
void TDBInfo::SetPassword(const QString& v)
{
    if (v == Password()) return;
    password_ = v.isEmpty() ? QByteArray() : ScramblePassword(v.toUtf8());
    if (baseType_ == dbtADO) conString_ = SetConStrUserPassword(conString_, QString(), v, true, false);
}

// SetConString first sets user and password from the string; the next two lines then overwrite
// them with the source's own values, so a user or password that differs from its string survives
// the copy. The item keeps its own collection.
void TDBInfo::Assign(const TDBInfo& source)
{
    if (&source == this) return;
    CollectionUpdate update(collection_);
    name_ = source.name_;
    SetConString(source.conString_);
    userID_ = source.userID_;
    password_ = source.password_;
    drv_ = source.drv_;
    description_ = source.description_;
    nameType_ = source.nameType_;
    baseType_ = source.baseType_;
    allDBBaseType_ = source.allDBBaseType_;
    tableName_ = source.tableName_;
    for (int i = 0; i < FieldNameCount; ++i) fields_[i] = source.fields_[i];
    foreign_ = source.foreign_;
    for (int i = 0; i < 3; ++i) foreignIdents_[i] = source.foreignIdents_[i];
}

// ---------------------------------------------------------------------------
// TDBInfoList

TDBInfoList::TDBInfoList() = default;
TDBInfoList::~TDBInfoList() = default;

// Out-of-range indexes throw ESarnError naming the index. The list keeps ownership; the pointer
// stays valid until that item is deleted, cleared or replaced by Assign.
TDBInfo* TDBInfoList::Items(int index) const
{
    if (index < 0 || index >= Count())
        throw ESarnError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return items_[static_cast<size_t>(index)].get();
}

int TDBInfoList::IndexOf(const TDBInfo* item) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == item) return static_cast<int>(i);
    return -1;
}

// The new item is appended last and knows this list as its collection; AddPath and the trims treat
// the end as newest and index 0 as oldest.
TDBInfo* TDBInfoList::Add()
{
    items_.push_back(std::make_unique<TDBInfo>(this));
    return items_.back().get();
}

// Items throws for an index out of range before erase could be handed an invalid iterator.
void TDBInfoList::Delete(int index)
{
    Items(index);  // range check
    items_.erase(items_.begin() + index);
}

void TDBInfoList::Clear() { items_.clear(); }

// Rebuilt from copies made through TDBInfo::Assign, so the source keeps its own items; one
// BeginUpdate/EndUpdate pair spans the whole rebuild.
void TDBInfoList::Assign(const TDBInfoList& source)
{
    if (&source == this) return;
    BeginUpdate();
    Clear();
    for (const auto& item : source.items_) Add()->Assign(*item);
    EndUpdate();
}

// Clamped to -1..Count()-1. Example: with 3 entries, 7 gives 2; on an empty list any value gives
// -1.
void TDBInfoList::SetItemIndex(int v)
{
    if (v < -1) v = -1;
    if (v > Count() - 1) v = Count() - 1;
    itemIndex_ = v;
}

// Clamped to 4..254. Lowering it drops the oldest entries at index 0 until the count fits: 20
// entries and MaxCount 14 drop six.
void TDBInfoList::SetMaxCount(int v)
{
    if (v < 4) v = 4;
    if (v > 254) v = 254;
    if (v == maxCount_) return;
    maxCount_ = v;
    while (Count() > maxCount_) DropKeepingItemIndex(0);
}

// The item index follows its entry: cleared when that entry goes, lowered by one when the entry
// was after the dropped one. Example: item index 5, drop 0, index 4.
void TDBInfoList::DropKeepingItemIndex(int index)
{
    Delete(index);
    if (itemIndex_ == index) itemIndex_ = -1;
    else if (itemIndex_ > index) --itemIndex_;
}

TDBInfo* TDBInfoList::AddPath(const QString& description, const QString& name, const QString& conString,
                              const QString& userID, const QString& password, const QString& drv,
                              TDBInfoNameType nameType, TDBInfoBaseType baseType)
{
    // A name "*" lets the list hold one entry more than MaxCount: 15 with MaxCount 14.
    int limit = maxCount_ + (name == QLatin1String("*") ? 1 : 0);
    QString trimmedName = TrimControls(name);
    QString trimmedConString = TrimControls(conString);
    // An entry with the same description, compared case-insensitively, is removed first, so adding
    // it again moves it to the end instead of duplicating it.
    int same = IndexOfDescription(description);
    if (same >= 0) DropKeepingItemIndex(same);
    // The new item is added before trimming so that it counts; trimming takes the oldest from
    // index 0, and the new last item survives because the limit is at least 4.
    TDBInfo* item = Add();
    while (Count() > limit) DropKeepingItemIndex(0);
    // Fields are set directly, not through the setters, so the connection string does not replace
    // the given user and password.
    item->name_ = trimmedName;
    item->description_ = description;
    item->conString_ = trimmedConString;
    item->userID_ = userID;
    item->SetPassword(password);  // BaseType is still dbtBDE: the string stays as given
    item->drv_ = drv;
    item->nameType_ = nameType;
    item->baseType_ = baseType;
    return item;
}

bool TDBInfoList::PathExists(const QString& description) const { return IndexOfDescription(description) >= 0; }

// The first match, case-insensitive; -1 when no entry has that description.
int TDBInfoList::IndexOfDescription(const QString& description) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (SameText(items_[i]->description_, description)) return static_cast<int>(i);
    return -1;
}

// ---------------------------------------------------------------------------
// Streaming

namespace {

// The class name written as the stream's root and required when reading.
const QByteArray WrapperClass = "TDBListWrapper";
const QByteArray ListProperty = "DBInfoList";

// Empty values are left out unless evenEmpty, so reading keeps the item's default for them.
void AddText(std::vector<TStreamProperty>& props, const char* name, const QString& value, bool evenEmpty = false)
{
    if (value.isEmpty() && !evenEmpty) return;
    // Text that UTF-8 cannot carry (a lone surrogate, as a wide string of the
    // file may hold) is written as a wide string, which keeps it unchanged.
    const QByteArray utf8 = value.toUtf8();
    // The UTF-8 form is kept only when it decodes back to the same text.
    if (QString::fromUtf8(utf8) == value)
        props.push_back({name, TStreamValue::String8(utf8)});
    else
        props.push_back({name, TStreamValue::WideString(value)});
}

TStreamCollectionItem ItemToStream(const TDBInfo& item)
{
    TStreamCollectionItem rec;
    auto& p = rec.Properties;
    AddText(p, "Name", item.Name());
    // ConString is written before UserID and Password: on reading, SetConString sets both from the
    // string, and the later properties then override them.
    AddText(p, "ConString", item.ConString());
    // A user or password cleared while the connection string still names one
    // is written as empty: reading the string back would otherwise bring the
    // string's own again.
    AddText(p, "UserID", item.UserID(), !ConStrUserOrEmpty(item.ConString(), false).isEmpty());
    AddText(p, "Password", item.Password(), !ConStrUserOrEmpty(item.ConString(), true).isEmpty());
    AddText(p, "Drv", item.Drv());
    AddText(p, "Description", item.Description());
    // An identifier of another version goes back as it was read.
    auto ident = [&](int which, const QString& known) {
        // An identifier read from a stream and not known here is kept on the item and replaces the
        // known value that the item holds instead.
        const QByteArray foreign = item.ForeignIdent(which);
        return TStreamValue::Ident(foreign.isEmpty() ? known.toLatin1() : foreign);
    };
    // The three enumerations are written always, even at their default value.
    p.push_back({"NameType", ident(0, NameTypeIdent(item.NameType()))});
    p.push_back({"BaseType", ident(1, BaseTypeIdent(item.BaseType()))});
    p.push_back({"AllDBBaseType", ident(2, BaseTypeIdent(item.AllDBBaseType()))});
    AddText(p, "TableName", item.TableName());
    for (int i = 0; i < TDBInfo::FieldNameCount; ++i) AddText(p, TDBInfo::FieldNameProperty(i), item.FieldName(i));
    // Properties read and not known here go after the known ones, so a save keeps them.
    for (const TStreamProperty& f : item.ForeignProperties()) p.push_back(f);
    return rec;
}

// Message example: "Invalid property value: TDBInfo.Name expects a string, found ..." with the
// found type's name.
[[noreturn]] void InvalidValue(const QByteArray& className, const QByteArray& prop, const QString& why)
{
    throw EStreamError(QStringLiteral("Invalid property value: %1.%2 %3")
                           .arg(QString::fromLatin1(className), QString::fromLatin1(prop), why));
}

// A value that is not text throws EStreamError instead of being converted.
QString TextOf(const TStreamProperty& p)
{
    if (!p.Value.IsText())
        InvalidValue("TDBInfo", p.Name,
                     QStringLiteral("expects a string, found %1").arg(TStreamValue::TypeName(p.Value.Type)));
    return p.Value.Text();
}

// The value of an enumeration; -1 for an identifier this version does not know.
int IdentOf(const TStreamProperty& p, const char* const* idents, int count)
{
    // A value that is not an identifier throws; one that is gets compared case-insensitively with
    // each of the count names, and its position is returned.
    if (p.Value.Type != vaIdent)
        InvalidValue("TDBInfo", p.Name,
                     QStringLiteral("expects an identifier, found %1").arg(TStreamValue::TypeName(p.Value.Type)));
    for (int i = 0; i < count; ++i)
        if (SameText(QString::fromLatin1(p.Value.Bytes), QString::fromLatin1(idents[i]))) return i;
    return -1;
}

// At most 80 bytes, read as Latin-1, so a long or binary name keeps messages short.
QString Shown(const QByteArray& bytes) { return QString::fromLatin1(bytes.left(80)); }

// Properties are applied through their writes in the order they stand, as
// the stream was written; absent ones keep their defaults. What this version
// does not know is kept on the item (written back, not used) and told in
// `notes`.
void ItemFromStream(TDBInfo& item, const TStreamCollectionItem& rec, int number, QStringList* notes)
{
    // Messages are gathered here and prefixed with the entry's label at the end, when the
    // description is known.
    QStringList skipped;
    // An identifier this version does not know gives value 0 and is kept.
    auto enumeration = [&](const TStreamProperty& p, int which, const char* const* idents, auto set) {
        // Four for either table, both having four identifiers.
        const int v = IdentOf(p, idents, 4);
        set(v >= 0 ? v : 0);
        // Unknown values are stored under `which` (0 name type, 1 base type, 2 base type for all
        // databases) for ItemToStream to write back.
        if (v >= 0) return;
        item.SetForeignIdent(which, p.Value.Bytes);
        // idents[0] is named because the setter has just been given value 0.
        skipped << QStringLiteral("%1 \"%2\" is not a value this version knows, \"%3\" is used.")
                       .arg(QString::fromLatin1(p.Name), Shown(p.Value.Bytes), QLatin1String(idents[0]));
    };
    // Stream order matters: SetConString resets user and password, and SetUserID or SetPassword
    // rewrite the string only if BaseType is already dbtADO when they run.
    for (const TStreamProperty& p : rec.Properties) {
        const QByteArray& n = p.Name;
        if (n == "Name") item.SetName(TextOf(p));
        else if (n == "ConString") item.SetConString(TextOf(p));
        else if (n == "UserID") item.SetUserID(TextOf(p));
        else if (n == "Password") item.SetPassword(TextOf(p));
        else if (n == "Drv") item.SetDrv(TextOf(p));
        else if (n == "Description") item.SetDescription(TextOf(p));
        else if (n == "NameType")
            enumeration(p, 0, NameTypeIdents, [&](int v) { item.SetNameType(static_cast<TDBInfoNameType>(v)); });
        else if (n == "BaseType")
            enumeration(p, 1, BaseTypeIdents, [&](int v) { item.SetBaseType(static_cast<TDBInfoBaseType>(v)); });
        else if (n == "AllDBBaseType")
            enumeration(p, 2, BaseTypeIdents, [&](int v) { item.SetAllDBBaseType(static_cast<TDBInfoBaseType>(v)); });
        else if (n == "TableName") item.SetTableName(TextOf(p));
        else {
            // Searches the eleven column properties; a name outside them ends with i equal to
            // FieldNameCount.
            int i = 0;
            while (i < TDBInfo::FieldNameCount && n != TDBInfo::FieldNameProperty(i)) ++i;
            if (i < TDBInfo::FieldNameCount) {
                item.SetFieldName(i, TextOf(p));
            } else {
                // Kept on the item and returned by ForeignProperties, so it is written back on
                // save.
                item.AddForeignProperty(p);
                skipped << QStringLiteral("property \"%1\" is not known to this version, skipped.").arg(Shown(n));
            }
        }
    }
    // The label is the description when set, else the entry's number counted from 1.
    if (notes && !skipped.isEmpty()) {
        const QString which = item.Description().isEmpty() ? QStringLiteral("Entry %1").arg(number)
                                                           : QStringLiteral("Path \"%1\"").arg(item.Description());
        for (const QString& s : skipped) *notes << which + QStringLiteral(": ") + s;
    }
}

}  // namespace

// A wrapper without a list writes a root with no properties.
QByteArray TDBListWrapper::WriteComponent() const
{
    TStreamComponent root;
    root.ClassName = WrapperClass;
    if (list_) {
        std::vector<TStreamCollectionItem> items;
        // Entries are written in list order, oldest first.
        for (int i = 0; i < list_->Count(); ++i) items.push_back(ItemToStream(*list_->Items(i)));
        root.Properties.push_back({ListProperty, TStreamValue::CollectionOf(std::move(items))});
    }
    return WriteComponentStream(root);
}

void TDBListWrapper::ReadComponent(const QByteArray& data, QStringList* notes)
{
    // Errors of the stream format come from ReadComponentStream and propagate unchanged.
    TStreamComponent root = ReadComponentStream(data);
    if (root.ClassName != WrapperClass)
        throw EStreamError(QStringLiteral("Invalid stream format: a %1 was expected, the stream holds a %2")
                               .arg(QString::fromLatin1(WrapperClass), QString::fromLatin1(root.ClassName.left(80))));
    if (!root.Children.empty())
        throw EStreamError(QStringLiteral("Invalid stream format: %1 has no child components")
                               .arg(QString::fromLatin1(WrapperClass)));
    for (const TStreamProperty& p : root.Properties) {
        if (p.Name == ListProperty) {
            if (p.Value.Type != vaCollection)
                InvalidValue(WrapperClass, p.Name,
                             QStringLiteral("expects a collection, found %1").arg(TStreamValue::TypeName(p.Value.Type)));
            // Without a list the collection's type is checked but its entries are not read.
            if (!list_) continue;
            // The list's old entries are cleared before the stream's entries are added.
            list_->Clear();
            int number = 0;
            for (const TStreamCollectionItem& rec : p.Value.Collection) ItemFromStream(*list_->Add(), rec, ++number, notes);
        } else if (p.Name == "Tag") {
            // A published property of every component; it carries nothing here.
            if (!p.Value.IsInteger())
                InvalidValue(WrapperClass, p.Name,
                             QStringLiteral("expects an integer, found %1").arg(TStreamValue::TypeName(p.Value.Type)));
        } else if (notes) {
            *notes << QStringLiteral("The history's property \"%1\" is not known to this version, skipped.")
                          .arg(Shown(p.Name));
        }
    }
}

// ---------------------------------------------------------------------------
// Files

void ReadDBInfoList(TDBInfoList& list, QIODevice& stream, QStringList* notes)
{
    // Read in pieces up to one byte past the limit: asking the device for the
    // whole limit at once would allocate it (64 MB) for every history read.
    QByteArray data;
    // Each read asks at most 64 KiB and never more than one byte past the limit in all; that extra
    // byte tells an oversized input from one of exactly the limit. Example: input exactly the
    // limit long reads it whole, then gets an empty piece and is accepted.
    while (data.size() <= MaxPathHistorySize) {
        const QByteArray piece = stream.read(std::min<qint64>(64 * 1024, MaxPathHistorySize + 1 - data.size()));
        // An empty piece ends the loop, whether at the end of the data or on a read error.
        if (piece.isEmpty()) break;
        data += piece;
    }
    if (data.size() > MaxPathHistorySize)
        throw EPathHistoryError(QStringLiteral("The path history is larger than %1 bytes").arg(MaxPathHistorySize));
    // Parsing goes into a fresh list, so a stream that fails partway leaves `list` and `notes`
    // unchanged; both are filled only after a full read.
    TDBInfoList fresh;
    TDBListWrapper wrapper;
    wrapper.SetDBInfoList(&fresh);
    QStringList found;
    wrapper.ReadComponent(data, &found);
    list.Assign(fresh);
    if (notes) *notes << found;
}

void WriteDBInfoList(const TDBInfoList& list, QIODevice& stream)
{
    TDBListWrapper wrapper;
    // The cast only attaches the list; WriteComponent reads it.
    wrapper.SetDBInfoList(const_cast<TDBInfoList*>(&list));
    QByteArray data = wrapper.WriteComponent();
    // A short write throws with the device's error text.
    if (stream.write(data) != data.size())
        throw EPathHistoryError(QStringLiteral("Cannot write the path history: %1").arg(stream.errorString()));
}

namespace {

// Moves a history file that could not be read out of the way; the name it
// now has, or empty when it could be neither renamed nor copied.
QString KeepAside(const QString& fileName)
{
    // Tried in turn: name.bak, then name.bak2 up to name.bak9999; when all exist nothing is moved
    // and "" comes back.
    QString bak = fileName + QStringLiteral(".bak");
    for (int n = 2; QFileInfo::exists(bak) && n < 10000; ++n) bak = fileName + QStringLiteral(".bak%1").arg(n);
    if (QFileInfo::exists(bak)) return QString();
    // A rename is tried first; a copy followed by removal of the original is the fallback.
    if (QFile::rename(fileName, bak)) return bak;
    if (QFile::copy(fileName, bak)) {
        QFile::remove(fileName);
        return bak;
    }
    return QString();
}

}  // namespace

namespace {

// The stream record of one entry, to tell whether an entry changed.
QByteArray RecordOf(const TDBInfo& item)
{
    // Only the bytes are compared, to tell whether an entry changed; this record is never read
    // back.
    TStreamComponent one;
    one.ClassName = "TDBInfo";
    std::vector<TStreamCollectionItem> items{ItemToStream(item)};
    one.Properties.push_back({ListProperty, TStreamValue::CollectionOf(std::move(items))});
    return WriteComponentStream(one);
}

// Case-folded to match SameText's case-insensitivity, so keys in hashes and sets agree with
// IndexOfDescription.
QString DescriptionKey(const QString& description) { return description.toCaseFolded(); }

// The first entry with each key is recorded; Known marks a state taken from a file read or save.
TDBInfoList::TFileState StateOf(const TDBInfoList& list)
{
    TDBInfoList::TFileState state;
    state.Known = true;
    for (int i = 0; i < list.Count(); ++i) {
        const QString key = DescriptionKey(list[i]->Description());
        if (!state.Records.contains(key)) state.Records.insert(key, RecordOf(*list[i]));
    }
    return state;
}

// Reads a history file that exists; EPathHistoryError or EStreamError when
// it cannot be read.
void ReadHistoryFile(TDBInfoList& list, const QString& fileName, QStringList* notes)
{
    // Read whole, with its limit: a device or a pipe under the name is refused.
    QByteArray data = safefile::ReadFile(fileName, MaxPathHistorySize, QStringLiteral("The path history"));
    // ReadDBInfoList checks the size limit again on the buffer.
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    ReadDBInfoList(list, buffer, notes);
}

// The message for a history file that could not be read and was set aside
// as `bak` (empty when it could not be).
QString SetAsideMessage(const QString& fileName, const QString& reason, const QString& bak, const QString& then)
{
    // Lines end in CR LF.
    QString text = QStringLiteral("The path history \"%1\" could not be read:\r\n%2\r\n").arg(fileName, reason);
    if (!bak.isEmpty())
        text += QStringLiteral("The file has been kept as \"%1\"; %2").arg(bak, then);
    else
        text += QStringLiteral("The file could not be set aside; it may be replaced when the path history is saved.");
    return text;
}

}  // namespace

// A missing file throws before the list or its file state is touched.
void LoadDBInfoList(TDBInfoList& list, const QString& fileName, QStringList* notes)
{
    QFile file(fileName);
    if (!file.exists())
        throw EPathHistoryError(QStringLiteral("Cannot open file \"%1\". The file does not exist.").arg(fileName));
    // On a failed read `list` itself is unchanged, since ReadDBInfoList assigns only after a full
    // read.
    QString reason;
    try {
        ReadHistoryFile(list, fileName, notes);
        list.SetFileState(StateOf(list));
        return;
    } catch (const ESarnError& e) {
        reason = e.Message();
    }
    // After a failed read the state is known and empty, so the next merged save keeps every disk
    // entry as new and every entry here as changed.
    QString bak = KeepAside(fileName);
    TDBInfoList::TFileState none;
    none.Known = true;
    list.SetFileState(none);
    throw EPathHistoryError(SetAsideMessage(fileName, reason, bak, QStringLiteral("the path history starts empty.")));
}

void SaveDBInfoList(const TDBInfoList& list, const QString& fileName)
{
    // QSaveFile writes beside the file and replaces it only on commit, so a failed write leaves
    // the old file as it was.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw EPathHistoryError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, file.errorString()));
    // It holds passwords: readable by its owner only, whatever the old file allowed.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    WriteDBInfoList(list, file);
    if (!file.commit())
        throw EPathHistoryError(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, file.errorString()));
}

// Three-way merge against the file state of the last load or save. Example: at load the file held
// A and B; here B was changed and C added; the file now holds A changed elsewhere and D. The
// result is that A, our B, C, then D.
void SaveDBInfoListMerged(TDBInfoList& list, const QString& fileName)
{
    // One window at a time reads, merges and replaces the file. A lock that
    // cannot be had in a few seconds (a stale one is taken over) does not
    // keep the history from being saved.
    QLockFile lock(fileName + QStringLiteral(".lock"));
    // A lock older than 30 s counts as stale; tryLock waits up to 5 s.
    lock.setStaleLockTime(30000);
    const bool locked = lock.tryLock(5000);

    TDBInfoList onDisk;
    bool readable = false;  // a file that is gone has deleted nothing
    QString setAside;
    // An unreadable file is set aside and counts as empty; readable stays false, so entries here
    // that it lacks are kept.
    if (QFileInfo::exists(fileName)) {
        try {
            ReadHistoryFile(onDisk, fileName, nullptr);
            readable = true;
        } catch (const ESarnError& e) {
            const QString bak = KeepAside(fileName);
            setAside = SetAsideMessage(fileName, e.Message(), bak, QStringLiteral("this window's path history was saved."));
        }
    }
    const TDBInfoList::TFileState& base = list.FileState();

    QHash<QString, int> onDiskIndex;
    for (int i = 0; i < onDisk.Count(); ++i) {
        const QString key = DescriptionKey(onDisk[i]->Description());
        if (!onDiskIndex.contains(key)) onDiskIndex.insert(key, i);
    }
    QSet<QString> ours;
    TDBInfoList merged;
    // 254 so that nothing is trimmed while merging; the trim to this window's MaxCount comes
    // after.
    merged.SetMaxCount(254);
    const bool hasOpen = list.ItemIndex() >= 0;
    const QString openKey = hasOpen ? DescriptionKey(list[list.ItemIndex()]->Description()) : QString();
    for (int i = 0; i < list.Count(); ++i) {
        const TDBInfo& item = *list[i];
        const QString key = DescriptionKey(item.Description());
        // Of several entries with one key, only the first is kept.
        if (ours.contains(key)) continue;
        ours.insert(key);
        // Unchanged means its record equals the one recorded at the last load or save.
        const bool unchanged = base.Known && base.Records.contains(key) && base.Records.value(key) == RecordOf(item);
        const auto there = onDiskIndex.constFind(key);
        if (unchanged && there != onDiskIndex.constEnd()) {
            merged.Add()->Assign(*onDisk[*there]);  // as another window may have changed it
        } else if (unchanged && readable && base.Known) {
            if (hasOpen && key == openKey) merged.Add()->Assign(item);  // deleted elsewhere, but open here
            // else another window deleted it
        } else {
            merged.Add()->Assign(item);
        }
    }
    for (int i = 0; i < onDisk.Count(); ++i) {
        const QString key = DescriptionKey(onDisk[i]->Description());
        if (ours.contains(key)) continue;
        ours.insert(key);
        // Known at the last load or save and no longer here, so this window deleted it.
        if (base.Known && base.Records.contains(key)) continue;  // deleted in this window
        merged.Add()->Assign(*onDisk[i]);
    }
    while (merged.Count() > list.MaxCount()) merged.Delete(0);

    // A throwing save leaves `list` untouched; the QLockFile destructor releases a held lock.
    SaveDBInfoList(merged, fileName);
    if (locked) lock.unlock();

    // The open entry is found again by its description key; -1 when trimming dropped it.
    list.Assign(merged);
    int openIndex = -1;
    if (hasOpen)
        for (int i = 0; i < list.Count() && openIndex < 0; ++i)
            if (DescriptionKey(list[i]->Description()) == openKey) openIndex = i;
    list.SetItemIndex(openIndex);
    list.SetFileState(StateOf(list));
    // Thrown only after the save and the update of `list`, so this window's history is already
    // stored.
    if (!setAside.isEmpty()) throw EPathHistoryError(setAside);
}
