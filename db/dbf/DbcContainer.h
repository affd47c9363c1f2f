// A Visual FoxPro database container (".dbc", with its memo file ".dct" and
// its index ".dcx"): a Visual FoxPro table of its own that lists the objects
// of the database, one record each (OBJECTID, PARENTID, OBJECTTYPE,
// OBJECTNAME, PROPERTY, ...). A "Table" object (its parent the database)
// names a table; the "Field" objects whose parent it is give the table's
// field names in field order, up to 128 characters long, while the table
// file's own header keeps only 10 characters of each. The PROPERTY memo of a
// table holds its file name among other properties, each stored as a 4-byte
// length of the whole property (little-endian), a 2-byte length of the
// property's id, the id, and the value (text ends with a zero byte); id 1 is
// the table's path, relative to the container's folder.
//
// The index is not needed to read the objects and is not read.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace dbf {

struct TDbcTable {
    QString Name;          // the table's name in the container
    QString FileName;      // the table file, found without regard to case
                           // (where it is missing: the name it was looked for under)
    QStringList FieldNames;  // the long field names in field order
};

// The container's tables, in the order of the container's records. Throws
// ESarnError naming the file when it cannot be read or is no container.
std::vector<TDbcTable> ReadDbcContainer(const QString& fileName);

}  // namespace dbf
