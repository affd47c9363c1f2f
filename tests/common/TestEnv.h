// Shared test helpers: the private PostgreSQL and MariaDB servers started by
// the test script, temporary folders, and small file helpers.
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>

namespace testenv {

// ODBC connection string of the private PostgreSQL server, or empty when the
// tests run by hand without it.
QString PgConnectionString();

// True when the README's test command runs us: then a missing server is a
// failure, never a skip.
bool PgRequired();

// ODBC connection string of the private MariaDB server (user sarn, database
// sarn), or empty when the tests run by hand without it.
QString MyConnectionString();
bool MyRequired();
// Port and socket of that server, for its own client `mariadb`.
QString MyPort();
QString MySocket();

// Folder of the test sources (fixtures live below it).
QString SourceDir();

// Folder that holds the built program `sarn`.
QString ProgramDir();

QByteArray ReadFile(const QString& name);
void WriteFile(const QString& name, const QByteArray& bytes);

// Runs a command through /bin/sh; returns its exit status and fills its output.
int RunCommand(const QString& command, QString* output = nullptr);

// The built program run as a process: its exit status (-1 when it crashed or
// did not end in time) and what it wrote to standard output and error.
struct TProgramResult {
    int status = -1;
    QString output;
};
// Runs `sarn` with the arguments on the offscreen platform (so a command line
// runs in batch mode), with HOME and XDG_CONFIG_HOME ("home/config") in
// `home` so that no settings of the machine are read or written; `extraEnv`
// holds further NAME=VALUE pairs. Waits up to five minutes.
TProgramResult RunProgram(const QStringList& arguments, const QString& home, const QStringList& extraEnv = {});

// The private Firebird server ("127.0.0.1/port", for "server:path" names),
// or empty when the tests run by hand without it. SYSDBA's password is sarn,
// the user SARN's is secret.
QString FbServer();
bool FbRequired();

// Firebird: the folder of the embedded engine's lock files, set once as
// FIREBIRD_LOCK for this process and the isql-fb processes it starts (engines
// that open one database file must share it).
QString FirebirdLockDir();
// Runs the Firebird client isql-fb (embedded, UTF-8 connection) on a script
// given on its standard input; returns its exit status and fills its output
// (standard output, then standard error). Fails the test when isql-fb is
// missing.
int RunIsql(const QString& script, QString* output = nullptr, QString* errors = nullptr);
// The same with the connection character set given ("WIN1251"): the script
// and the output are bytes of that set.
int RunIsqlBytes(const QString& charset, const QByteArray& script, QByteArray* output, QByteArray* errors = nullptr);
// Creates a database file with isql-fb in the character set and runs the
// script in it (then commits). Returns false and adds a test failure when
// isql-fb reports an error.
bool CreateFirebirdDatabase(const QString& fileName, const QString& charset, const QString& script);

}  // namespace testenv

// Skips (by hand) or fails (under the test script) a test that needs the
// PostgreSQL server; puts its connection string into `var`.
#define SARN_REQUIRE_PG(var)                                                        \
    QString var = testenv::PgConnectionString();                                    \
    if (var.isEmpty()) {                                                            \
        if (testenv::PgRequired()) FAIL() << "the private PostgreSQL server is not running"; \
        GTEST_SKIP() << "needs the private PostgreSQL server that scripts/test.sh starts"; \
    }

// The same for the private Firebird server.
#define SARN_REQUIRE_FB(var)                                                        \
    QString var = testenv::FbServer();                                              \
    if (var.isEmpty()) {                                                            \
        if (testenv::FbRequired()) FAIL() << "the private Firebird server is not running"; \
        GTEST_SKIP() << "needs the private Firebird server that scripts/test.sh starts"; \
    }

// The same for the private MariaDB server.
#define SARN_REQUIRE_MY(var)                                                        \
    QString var = testenv::MyConnectionString();                                    \
    if (var.isEmpty()) {                                                            \
        if (testenv::MyRequired()) FAIL() << "the private MariaDB server is not running"; \
        GTEST_SKIP() << "needs the private MariaDB server that scripts/test.sh starts"; \
    }
