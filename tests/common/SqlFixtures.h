// Small databases for tests: statements run through the program's own ADO
// facade on a connection string (SQLite files through their ODBC driver, the
// private servers).
#pragma once

#include "ADODB.h"

#include <QString>
#include <QStringList>

namespace testenv {

// "Driver=SQLite3;Database=" and the file.
inline QString SqliteConnection(const QString& file) { return QStringLiteral("Driver=SQLite3;Database=") + file; }

// Runs the statements one by one on a new connection, then closes it.
inline void ExecSQL(const QString& conStr, const QStringList& statements)
{
    TADOConnection c;
    c.SetLoginPrompt(false);
    c.SetConnectionString(conStr);
    c.Open();
    for (const QString& s : statements) c.Execute(s);
    c.Close();
}

}  // namespace testenv
