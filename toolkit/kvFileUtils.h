// File version texts and path rules. Paths accept "\" and "/" alike.
#pragma once

#include <QString>

// The shown form of a four-part version: up to the third "."; a single last
// digit after the second "." is dropped when "0" (2.0.0.5 -> 2.0) and joined
// otherwise (1.5.1.94 -> 1.51); 1.5.12.3 -> 1.5.12; 1.5 stays.
void ShortVersionText(const QString& version, QString& result);
QString ShortVersionText(const QString& version);

// The file's version text ("" when it has none): the program's own version for
// its executable, the numbers of a versioned shared library's name.
void GetFileVersion(const QString& fileName, QString& version);
QString GetFileVersion(const QString& fileName);

// True when the path names an existing folder (links followed).
bool DirectoryExists(const QString& path);

// The path with a separator appended (the platform's), unless it is empty or
// already ends in "\" or "/".
void IncludeTrailingBackslash(const QString& path, QString& result);
QString IncludeTrailingBackslash(const QString& path);

// A path of two or more characters loses its final "\" or "/", except a drive
// root such as "C:\", which stays; shorter paths ("\", "/") stay.
void ExcludeTrailingBackslash(const QString& path, QString& result);
QString ExcludeTrailingBackslash(const QString& path);
