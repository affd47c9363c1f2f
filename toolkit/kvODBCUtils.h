// The process's one ODBC 3 environment and the driver manager's lists: the
// installed drivers, the driver of a data source, the driver that matches a
// keyword. No connection or statement is made here.
#pragma once

#include <QString>
#include <QStringList>

// Makes the environment when there is none: loads the driver manager
// (raises EODBCError when that fails), allocates the environment and asks for
// ODBC 3 behaviour. An allocation that the driver manager refuses leaves no
// environment and raises nothing.
void AllocODBCEnv();
// Frees the environment, when there is one.
void FreeODBCEnv();
bool ODBCEnvAllocated();

// Start-up of the program: AllocODBCEnv, and the environment is freed when
// the process ends. False with the message in `error` when the driver
// manager or one of its entries is missing.
bool StartODBC(QString* error);

// Appends the description of every installed driver, in the driver manager's
// order. Nothing is appended when ODBC answers with an error.
void GetODBCDrivers(QStringList& list);
QStringList GetODBCDrivers();

// The driver of the data source `dsn` (name compared without regard to
// case), or "" when there is none.
void GetDSNDriver(const QString& dsn, QString& driver);
QString GetDSNDriver(const QString& dsn);

// Every data source as "name" (user ones first, as the driver manager lists them).
QStringList GetODBCDataSources();

// The installed driver that matches the keyword, or "":
//  1. a driver whose name equals the keyword without regard to case;
//  2. else, of the drivers whose name contains the keyword (any case) with a
//     blank right after its first occurrence, the last in case-blind order.
// "Interbase" among "InterBase Driver" and "InterBase 6 ODBC Driver" gives the
// latter; among "InterBase6" alone it gives "".
void FindODBCDriver(const QString& keyword, QString& driver);
QString FindODBCDriver(const QString& keyword);
// The same rule over a given list (no driver manager involved).
QString FindODBCDriverIn(const QStringList& drivers, const QString& keyword);

// The driver manager's own version text as it reports it (SQL_DM_VER, e.g.
// "03.52.0002.0011"), else its file version, else "".
QString GetODBCVersionText();
