// Machine-wide registry stand-in; see MachineRegistry.h.
#include "MachineRegistry.h"

#include <QHash>
#include <QMap>
#include <QMutex>

namespace machreg {
namespace {

struct TKey {
    QString Name;                         // last part as first registered
    QHash<QString, QString> Values;       // lower-cased value name -> value
    QMap<QString, QString> Children;      // lower-cased child name -> its name
};

QMutex g_mutex;
QHash<QString, TKey>& Keys()
{
    static QHash<QString, TKey> keys;
    return keys;
}

QStringList Parts(const QString& key)
{
    QString k = key;
    k.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return k.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

QString Normal(const QStringList& parts)
{
    return parts.join(QLatin1Char('\\')).toLower();
}

}  // namespace

void Register(const QString& key, const QString& valueName, const QString& value)
{
    QMutexLocker lock(&g_mutex);
    const QStringList parts = Parts(key);
    auto& keys = Keys();
    keys[QString()];  // the root
    // The normal name of each level grows from its parent's.
    QString parent;
    for (const QString& p : parts) {
        const QString lower = p.toLower();
        const QString path = parent.isEmpty() ? lower : parent + QLatin1Char('\\') + lower;
        TKey& k = keys[path];
        if (k.Name.isEmpty()) k.Name = p;
        keys[parent].Children.insert(lower, k.Name);
        parent = path;
    }
    keys[parent].Values.insert(valueName.toLower(), value);
}

QString Read(const QString& key, const QString& valueName)
{
    QMutexLocker lock(&g_mutex);
    auto it = Keys().constFind(Normal(Parts(key)));
    if (it == Keys().constEnd()) return {};
    return it->Values.value(valueName.toLower());
}

bool ValueExists(const QString& key, const QString& valueName)
{
    QMutexLocker lock(&g_mutex);
    auto it = Keys().constFind(Normal(Parts(key)));
    return it != Keys().constEnd() && it->Values.contains(valueName.toLower());
}

QStringList SubKeys(const QString& key)
{
    QMutexLocker lock(&g_mutex);
    auto it = Keys().constFind(Normal(Parts(key)));
    if (it == Keys().constEnd()) return {};
    return it->Children.values();
}

bool KeyExists(const QString& key)
{
    QMutexLocker lock(&g_mutex);
    QStringList parts = Parts(key);
    if (parts.isEmpty()) return !Keys().isEmpty();
    return Keys().contains(Normal(parts));
}

void Clear()
{
    QMutexLocker lock(&g_mutex);
    Keys().clear();
}

}  // namespace machreg
