// The example data the program writes on a first start: the example path
// table "Examples/DBFPath.dbf" (a dBase III table listing the two shipped
// example folders) and the two example queries. All of it goes into the
// program folder's "Examples" folder, beside the shipped example databases
// "Example DB 1" and "Example DB 2".
#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

namespace examples {

// "Examples" in the program folder, and the files and folders inside it.
QString ExamplesFolder(const QString& programFolder);
QString ExamplePathTableName(const QString& programFolder);
QString ExampleFolderName(const QString& programFolder, int number);  // 1 or 2
QString ExampleQueryFileName(const QString& programFolder, int number);  // 1 or 2

// The folder format the example table gives its two folders: "Jet:  " (two
// blanks) and the ISAM name found for "dBase"; without one, "ODBC: " and the
// ODBC driver found for "Microsoft dBase Driver", else that driver's usual
// name "Microsoft dBase Driver (*.dbf)". The caller does the two look-ups.
QString DBaseFormatText(const QString& jetIsamName, const QString& odbcDriver);
// The same with the look-ups done on this machine (GetJetISAMName of
// "dBase", then FindODBCDriver of "Microsoft dBase Driver").
QString InstalledDBaseFormatText();

// The bytes of the example path table written on `day`: 878 bytes, two
// records whose DIRNAME is the program folder's "Examples/Example DB 1" and
// "Examples/Example DB 2" and whose DRV is `formatText`. A value longer than
// its field is cut to the field's length.
QByteArray ExamplePathTableBytes(const QString& programFolder, const QDate& day,
                                 const QString& formatText);

// Writes the example path table when it is missing and the folders
// "Examples", "Examples/Example DB 1" and "Examples/Example DB 2" all exist.
// True when it was written. A file that cannot be written raises ESarnError.
bool WriteExamplePathTable(const QString& programFolder, const QDate& day,
                           const QString& formatText);

// The text of "query1.sql" or "query2.sql", lines ending in CR LF, no
// terminator after the last line.
QByteArray ExampleQueryText(int number);

// Writes "Examples/query1.sql" or "query2.sql" when it is missing and the
// "Examples" folder exists. True when it was written. A file that cannot be
// written raises ESarnError.
bool WriteExampleQuery(const QString& programFolder, int number);

}  // namespace examples
