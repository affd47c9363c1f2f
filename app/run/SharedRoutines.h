// Small routines the workspace shares: month-boundary dates for the date
// shortcuts, writing the summary and log files, shortening texts for display,
// unique names for the temporary result table, the database kind of an ADO
// connection and the scrambling of the passwords the path model holds.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>

class TADOConnection;

// Days of month 1..12 of a Gregorian year.
int DaysInMonth(int month, int year);

// Today's date as the routines below see it; tests set their own clock
// (an empty function restores the system date).
QDate Today();
void SetTodayProvider(std::function<QDate()> provider);

// 0 (and any other value): first day of this month; 1: last day of this
// month; 2: first day of the previous month; 3: last day of the previous month.
QDate MonthBoundaryDate(int kind);

// Writes the text as UTF-8 bytes, whole; with `append` the file must exist
// and the text goes at its end, otherwise the file is created or emptied.
// Raises ESarnError when the file cannot be opened or written.
void SaveTextToFile(const QString& fileName, const QString& text, bool append);

// The text with every line break as CR LF, as SQL text is held inside the
// program (positions count a break as 2 characters).
QString ToCRLF(const QString& text);

// The text of an SQL file, with CR LF line breaks: the name may use "\" or
// "/" between folders; the bytes are UTF-8 (a byte-order mark dropped), and
// a file that is not valid UTF-8 was written in the Windows code page and is
// read as such, so no character turns into a replacement mark. Raises
// ESarnError when the file cannot be read or is larger than an SQL file may be.
QString ReadSQLFile(const QString& fileName);

// The text when it is at most maxLength characters, else its first
// maxLength - 3 characters and "...".
QString ShortenText(const QString& text, int maxLength);

// base + ext, else base1 + ext, base2 + ext, ... : the first that is not
// among `existing` (compared without regard to case).
QString UniqueTableName(const QStringList& existing, const QString& base, const QString& ext);
// UniqueTableName over the connection's tables (system tables included).
QString UniqueADOTableName(TADOConnection& connection, const QString& base, const QString& ext);

// The database product of a connection from its driver description (TDBKind code).
int GetADODatabaseKind(TADOConnection& connection);
// The same rule for a driver description.
int DatabaseKindOfDriver(const QString& driverDescription);

// Byte i (1-based) of L bytes becomes (255 - b + (L - i)) mod 256; no key.
QByteArray ScramblePassword(const QByteArray& text);
QByteArray UnscramblePassword(const QByteArray& scrambled);
// Text forms: the UTF-8 bytes of the password, scrambled, held one byte per
// character (Latin-1), so any password survives the round trip.
QString ScramblePassword(const QString& text);
QString UnscramblePassword(const QString& scrambled);
