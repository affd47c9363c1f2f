// Reading, rewriting and building ADO connection strings: a key's value, the
// string a data-link file (".udl") holds, the ODBC or Jet driver a string
// names, the user and password in it, the installed Jet ISAM formats, and a
// complete string for a database file chosen by its extension.
//
// A connection string is plain text of items "Key=value;". Keys are found
// without regard to case and only where an item begins (at the start of the
// text or after ";", blanks allowed), so "PASSWORD=" is never read inside
// "Jet OLEDB:Database Password=". A value ends at the first ";" after its key,
// else at the first double quote, else at the end of the text.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class TADOConnection;
class TCustomADODataSet;
class TSavedRecordset;

// The version of the system's ADO components; this platform has none, so
// the text is "" and the number 0.
QString GetADOVersionString();
// The first three characters of the version text as a number ("2.8" gives 2.8).
double GetADOVersion();

// A recordset saved in the ADO XML persistence format, read from its text.
// Throws EDatabaseError saying why when the text is not such a recordset.
std::shared_ptr<const TSavedRecordset> RecordsetFromString(const QString& text);
// Reads a saved recordset from a file (in the encoding its XML declaration
// names) and assigns it to the data set, which opens on its rows. Throws
// EDatabaseError when the file cannot be read or holds no saved recordset.
void LoadRecordsetFromFile(TCustomADODataSet& dataSet, const QString& fileName);

// The value of `key` (such as "DSN="), "" when the key is absent.
QString GetConStrValue(const QString& conStr, const QString& key);
// The same lookup; callers pass upper-case keys ("USER ID=", "PWD=").
QString GetConStrParam(const QString& conStr, const QString& key);

// For a string that begins "File Name=" (any case): the connection string held
// by the data-link file it names. Any other string comes back unchanged.
// A data-link file that cannot be read raises EDatabaseError naming the file.
QString ResolveUDLConStr(const QString& conStr);

// The ODBC driver a string names ("Driver={...}", else its "DriverId=" code),
// else, for a Jet string, the ISAM format it names; "" when none.
QString GetConStrDriver(const QString& conStr);
// The driver of the string's data source ("DSN="), else GetConStrDriver.
QString GetConStrDriverDescription(const QString& conStr);

// "USER ID=", else "UID=".
QString ExtractUserID(const QString& conStr);
// ExtractUserID of the string after ResolveUDLConStr.
QString GetConStrUserID(const QString& conStr);
// "PASSWORD=", else "PWD=".
QString ExtractPassword(const QString& conStr);
// ExtractPassword of the string after ResolveUDLConStr.
QString GetConStrPassword(const QString& conStr);

// Puts the user (when setUser) and the password (when setPassword) into the
// string: an existing item's value is replaced, a missing item appended
// ("User ID="/"Password=" when the string already uses those keys, else
// "UID="/"PWD="). A string that ends in a double quote keeps it last.
// Example: "DSN=x" with user "u" gives "DSN=x;UID=u;".
QString SetConStrUserPassword(const QString& conStr, const QString& user, const QString& password,
                              bool setPassword = true, bool setUser = true);

// The installed Jet version: the highest key under "Software\Microsoft\Jet"
// of the machine registry ("4.0"), "" when there is none.
QString GetJetVersion();
// Appends the installed ISAM format names (registry order) to `list`.
void GetJetISAMFormats(QStringList& list);
// The ISAM format for a keyword: the entry equal to it, else the highest
// sorted entry that begins with it followed by a blank ("Paradox" gives
// "Paradox 7.X"), else "".
QString GetJetISAMName(const QString& keyword);

// The first installed ODBC driver whose name holds every keyword (any case).
QString FindODBCDriverByKeywords(const QStringList& keywords);

// True when the connection has a table of that name (any case; system tables
// included). Errors of the connection pass to the caller.
bool ADOTableExists(TADOConnection& connection, const QString& tableName);

// Builds the connection string for a database file from its extension.
// `driver` is read on entry ("ISAM" asks for a Jet string for ".db", ".dbf",
// text files and ".xls") and holds the chosen driver on exit. `userID` and
// `password` are filled from a ".udl" file when they are empty on entry.
// `conStr` is "" when the extension is not known (or the format is missing).
void FileNameToConString(const QString& fileName, QString& driver, QString& userID, QString& conStr,
                         QString& password);

// Tests: the driver list that the builders above search in place of the
// driver manager's; an empty function restores the driver manager's.
void SetODBCDriverListForTests(std::function<QStringList()> source);
