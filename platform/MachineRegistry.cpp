// Machine-wide registry stand-in; see MachineRegistry.h.
#include "MachineRegistry.h"

#include <QHash>
#include <QMap>
#include <QMutex>

#include <vector>

namespace machreg {
namespace {

struct TKey {
    QString Name;                         // last part as first registered
    QHash<QString, QString> Values;       // lower-cased value name -> value
    QMap<QString, QString> Children;      // lower-cased child name -> its name
};

QMutex g_mutex;
// Held while values registered to be made on the first read are made, so
// that no reader sees them half made.
QMutex g_fillMutex;

std::vector<void (*)()>& Pending()
{
    static std::vector<void (*)()> pending;
    return pending;
}

// Makes the values registered for the first read, once.
void Fill()
{
    QMutexLocker fill(&g_fillMutex);
    std::vector<void (*)()> todo;
    {
        QMutexLocker lock(&g_mutex);
        todo.swap(Pending());
    }
    for (void (*f)() : todo) f();
}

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

void RegisterOnFirstRead(void (*fill)())
{
    QMutexLocker lock(&g_mutex);
    Pending().push_back(fill);
}

QString Read(const QString& key, const QString& valueName)
{
    Fill();
    QMutexLocker lock(&g_mutex);
    auto it = Keys().constFind(Normal(Parts(key)));
    if (it == Keys().constEnd()) return {};
    return it->Values.value(valueName.toLower());
}

bool ValueExists(const QString& key, const QString& valueName)
{
    Fill();
    QMutexLocker lock(&g_mutex);
    auto it = Keys().constFind(Normal(Parts(key)));
    return it != Keys().constEnd() && it->Values.contains(valueName.toLower());
}

QStringList SubKeys(const QString& key)
{
    Fill();
    QMutexLocker lock(&g_mutex);
    auto it = Keys().constFind(Normal(Parts(key)));
    if (it == Keys().constEnd()) return {};
    return it->Children.values();
}

bool KeyExists(const QString& key)
{
    Fill();
    QMutexLocker lock(&g_mutex);
    QStringList parts = Parts(key);
    if (parts.isEmpty()) return !Keys().isEmpty();
    return Keys().contains(Normal(parts));
}

void Clear()
{
    // After a fill under way (in the order Fill takes the locks).
    QMutexLocker fill(&g_fillMutex);
    QMutexLocker lock(&g_mutex);
    Pending().clear();
    Keys().clear();
}

}  // namespace machreg
