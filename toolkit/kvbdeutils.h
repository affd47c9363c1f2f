// The few routines the program needs around the BDE besides the facade's
// classes (platform/BDE.h): a free alias name, a one-time engine start, the
// engine's library path and version test that decide at start-up whether the
// BDE is usable, and the driver lists as display text.
#pragma once

#include <QString>
#include <QStringList>

// A name that is not yet an alias of the default session: the base name cut
// to 29 characters followed by 1, 2, 3, ... (the first that is free).
void UniqueAliasName(const QString& baseName, QString& name);
QString UniqueAliasName(const QString& baseName);

// Makes sure the engine has been started once. A failed start is swallowed;
// the next call tries again.
void StartBDESession();

// The engine library's full path, or "" when the engine is not installed.
void GetBDEDLLPath(QString& path);
QString GetBDEDLLPath();

// True when the engine library exists and its version is high enough (the
// program asks for 5).
bool BDEVersionAtLeast(int minimumMajor);
// The rule on a version text: the first character must be a digit not below
// the minimum ("5.0.0.0" with 5 is true, "4.51" false, "x.1" false).
bool BDEVersionTextAtLeast(const QString& versionText, int minimumMajor);
// The engine's version text for the About page ("" when not installed).
QString GetBDEVersionText();

// The language drivers, one line each: name + " (" + description + ")", as
// the start-up lists them. The list is cleared first; an engine that cannot
// be started raises EDBEngineError and leaves the list as it was.
void GetBDEDriverList(QStringList& list);
// The engine's drivers ("STANDARD", "ODBC", ...) in the same form.
void GetBDEEngineDriverList(QStringList& list);
