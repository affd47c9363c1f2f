// Connection strings of ODBC drivers whose servers the program reaches
// through the server's own client library instead (PgEngine.cpp): the values
// then arrive as the server gives them and statements do what they do in the
// server's own client, without the driver's conversions and rewriting.
#pragma once

#include "DbEngine.h"

#include <QString>

#include <memory>
#include <vector>

namespace dbengine {

// One key=value item of an ODBC connection string, its value unbraced.
struct TOdbcItem {
    QString key;
    QString value;
};
// The items of an ODBC connection string ("}}" inside braces is "}").
std::vector<TOdbcItem> OdbcItems(const QString& connectionString);

// A connection through the server's own client library when the string
// names such a server (by its ODBC driver or a data source of it); null when
// it does not, and null with *odbcNote set when it does but asks for
// something only the ODBC driver does (the string then goes to the driver,
// and the note says why).
std::unique_ptr<TEngineConnection> ConnectNative(const QString& connectionString, QString* odbcNote);

// PostgreSQL through libpq. `items` are the data source's items (if any)
// overlaid by the string's; null with *whyNot when a key cannot be honoured.
bool IsPostgresOdbcDriver(const QString& driverName);
std::unique_ptr<TEngineConnection> ConnectPostgres(const std::vector<TOdbcItem>& items, const QString& driverName,
                                                   const QString& connectionString, QString* whyNot);

// The statement's text with the given "?" markers as $1..$n (by their
// positions when every parameter has one, else every "?" outside
// PostgreSQL's literals, quoted names and comments; a count that does not
// match the parameters throws EDatabaseError). Exposed for tests.
QString PostgresParameterMarkers(const QString& sql, const std::vector<TBoundParam>& params);
// Whether the statement is a COPY from or to the client (STDIN, STDOUT).
bool IsPostgresClientCopy(const QString& sql);

}  // namespace dbengine
