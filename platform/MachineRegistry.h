// A read-only stand-in for the machine-wide registry values the toolkit looks
// up (the installed Jet ISAM formats and version, the BDE's "DLLPATH", the
// data-access components' version). It is empty until the program's own
// stand-ins register what they provide; nothing is read from the system.
// Keys are compared without regard to case; "\" and "/" both separate levels
// and leading or doubled separators are ignored.
#pragma once

#include <QString>
#include <QStringList>

namespace machreg {

// Sets a value (creating the key and its parents). An empty valueName is the
// key's default value.
void Register(const QString& key, const QString& valueName, const QString& value);
// Calls `fill` (which registers values) the first time anything is read, so
// that a process that never looks pays nothing for them. A fill registers
// only; it must not read the registry.
void RegisterOnFirstRead(void (*fill)());
// The value, or "" when the key or the value is missing.
QString Read(const QString& key, const QString& valueName);
// True when the value exists under the key.
bool ValueExists(const QString& key, const QString& valueName);
// Names of the keys directly below `key`, as first registered, in text order.
QStringList SubKeys(const QString& key);
bool KeyExists(const QString& key);
// Forgets everything, values still to be made on the first read too (tests).
void Clear();

}  // namespace machreg
