// Visual FoxPro database containers; see DbcContainer.h.
#include "DbcContainer.h"

#include "DbfTable.h"
#include "SarnError.h"

#include <QDir>
#include <QFileInfo>
#include <map>

namespace dbf {
namespace {

[[noreturn]] void Fail(const QString& fileName, const QString& what)
{
    throw EDatabaseError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(fileName), what));
}

uint32_t Le32(const char* p)
{
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    return uint32_t(u[0]) | (uint32_t(u[1]) << 8) | (uint32_t(u[2]) << 16) | (uint32_t(u[3]) << 24);
}

// The text value of property `id` in a PROPERTY memo; empty when absent.
QByteArray Property(const QByteArray& memo, uint32_t id)
{
    qsizetype at = 0;
    while (at + 6 <= memo.size()) {
        const uint32_t len = Le32(memo.constData() + at);
        if (len < 6 || len > uint32_t(memo.size() - at)) break;  // damaged: no more properties
        const uint16_t idLen = uint16_t(uint8_t(memo[at + 4]) | (uint8_t(memo[at + 5]) << 8));
        if (idLen == 0 || idLen > 4 || 6 + uint32_t(idLen) > len) break;
        uint32_t pid = 0;
        for (int i = idLen - 1; i >= 0; --i) pid = (pid << 8) | uint8_t(memo[at + 6 + i]);
        if (pid == id) {
            QByteArray value = memo.mid(at + 6 + idLen, qsizetype(len) - 6 - idLen);
            const qsizetype z = value.indexOf('\0');
            if (z >= 0) value.truncate(z);
            return value;
        }
        at += qsizetype(len);
    }
    return QByteArray();
}

// `relative` (with "\" or "/" between its parts) below `dir`, each part
// matched without regard to case; empty when some part is not there.
QString FindPath(const QDir& dir, const QString& relative)
{
    QString path = relative.trimmed();
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || (path.size() > 1 && path[1] == QLatin1Char(':')))
        return QString();  // a path of another machine
    QDir at = dir;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (int i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        const bool last = i == parts.size() - 1;
        if (part == QLatin1String(".")) continue;
        if (part == QLatin1String("..")) {
            if (last || !at.cdUp()) return QString();
            continue;
        }
        QString found;
        if (at.exists(part)) found = part;
        else {
            const QStringList entries = at.entryList(last ? QDir::Files : QDir::Dirs | QDir::NoDotAndDotDot);
            for (const QString& e : entries)
                if (e.compare(part, Qt::CaseInsensitive) == 0) { found = e; break; }
        }
        if (found.isEmpty()) return QString();
        if (last) return QFileInfo(at.filePath(found)).isFile() ? at.filePath(found) : QString();
        if (!at.cd(found)) return QString();
    }
    return QString();
}

}  // namespace

std::vector<TDbcTable> ReadDbcContainer(const QString& fileName)
{
    std::unique_ptr<TTable> dbc = TTable::Open(fileName, false);
    const auto& fields = dbc->Fields();
    auto field = [&](const char* name) -> const TField* {
        for (const TField& f : fields)
            if (f.Name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return &f;
        return nullptr;
    };
    const TField* objectId = field("OBJECTID");
    const TField* parentId = field("PARENTID");
    const TField* objectType = field("OBJECTTYPE");
    const TField* objectName = field("OBJECTNAME");
    const TField* property = field("PROPERTY");
    if (!objectId || !parentId || !objectType || !objectName)
        Fail(fileName, QStringLiteral("not a Visual FoxPro database container (it lacks the fields OBJECTID, PARENTID, "
                                      "OBJECTTYPE and OBJECTNAME)"));

    struct TObject { int64_t Parent; QString Type; QString Name; QByteArray Property; };
    std::vector<std::pair<int64_t, TObject>> objects;
    std::vector<uint8_t> record(size_t(dbc->RecordLength()));
    TValue v;
    auto text = [&](const TField* f, const uint8_t* r) {
        dbc->Decode(*f, r, v);
        return v.Kind == TValue::vkText || v.Kind == TValue::vkBlob ? QString::fromUtf8(v.Bytes).trimmed() : QString();
    };
    auto number = [&](const TField* f, const uint8_t* r) -> int64_t {
        dbc->Decode(*f, r, v);
        if (v.Kind == TValue::vkInt) return v.Int;
        if (v.Kind == TValue::vkDouble) return int64_t(v.Double);
        return -1;
    };
    for (uint32_t i = 0; i < dbc->RecordCount(); ++i) {
        if (dbc->ReadRecords(i, 1, record.data()) != 1) break;
        if (TTable::IsDeleted(record.data())) continue;
        TObject o;
        o.Parent = number(parentId, record.data());
        o.Type = text(objectType, record.data());
        o.Name = text(objectName, record.data());
        if (property && o.Type.compare(QLatin1String("Table"), Qt::CaseInsensitive) == 0)
            o.Property = dbc->MemoBytes(*property, record.data());
        objects.emplace_back(number(objectId, record.data()), o);
    }

    // The database object: the parent of the tables (the first "Database"
    // object named "Database"; 1 where there is none).
    int64_t database = -1;
    for (const auto& [id, o] : objects)
        if (o.Type.compare(QLatin1String("Database"), Qt::CaseInsensitive) == 0 &&
            o.Name.compare(QLatin1String("Database"), Qt::CaseInsensitive) == 0) {
            database = id;
            break;
        }
    if (database < 0) database = 1;

    const QDir dir = QFileInfo(fileName).absoluteDir();
    std::vector<TDbcTable> tables;
    std::map<int64_t, size_t> byId;
    for (const auto& [id, o] : objects) {
        if (o.Type.compare(QLatin1String("Table"), Qt::CaseInsensitive) != 0 || o.Parent != database || o.Name.isEmpty())
            continue;
        TDbcTable t;
        t.Name = o.Name;
        const QString path = QString::fromLocal8Bit(Property(o.Property, 1));
        t.FileName = FindPath(dir, path);
        if (t.FileName.isEmpty()) t.FileName = FindPath(dir, o.Name + QStringLiteral(".dbf"));
        if (t.FileName.isEmpty() && !path.isEmpty()) t.FileName = FindPath(dir, QFileInfo(QString(path).replace('\\', '/')).fileName());
        if (t.FileName.isEmpty())
            t.FileName = dir.filePath(path.isEmpty() ? o.Name + QStringLiteral(".dbf") : QString(path).replace('\\', '/'));
        byId[id] = tables.size();
        tables.push_back(t);
    }
    for (const auto& [id, o] : objects) {
        if (o.Type.compare(QLatin1String("Field"), Qt::CaseInsensitive) != 0) continue;
        const auto t = byId.find(o.Parent);
        if (t != byId.end()) tables[t->second].FieldNames << o.Name;
    }
    return tables;
}

}  // namespace dbf
