// The MariaDB and MySQL engine: connection strings written for the MariaDB or
// MySQL ODBC driver (Driver={MariaDB ...}, {MySQL ...}, or a data source of
// such a driver) are served through MariaDB Connector/C instead, so values
// arrive as the server's own text and results stream row by row.
#pragma once

#include "DbEngine.h"

#include <QString>

#include <memory>

namespace dbengine {

// Connects through the MariaDB client library when the string names a
// MariaDB or MySQL driver (directly or through its data source) and every
// one of its items can be honoured. Returns nullptr when the string is for
// another driver, or when it holds an item only the ODBC driver can honour;
// then *whyNotNative says which (empty for another driver). Throws
// EDatabaseError with the server's or the library's text when the
// connection fails.
std::unique_ptr<TEngineConnection> ConnectMariaNative(const QString& connectionString, QString* whyNotNative);

}  // namespace dbengine
