// Run-time binding of the ODBC driver manager for the toolkit: loads the
// library once (unixODBC's libodbc.so.2 unless another name is set) and binds
// its 40 entries by name through platform/OdbcApi. A missing library or entry
// raises EODBCError with the system's text; at start-up that stops the program
// before any window opens.
#pragma once

#include "SarnError.h"

#include <QString>

// Failure to load or bind the driver manager.
class EODBCError : public ESarnError {
public:
    using ESarnError::ESarnError;
};

// The library file to load; empty (the default) means the platform's choice:
// the environment variable SARN_ODBC_LIBRARY, else "libodbc.so.2".
void SetODBCLibraryName(const QString& name);
QString ODBCLibraryName();

// Loads the library and binds the entries once. Raises EODBCError with the
// system's error text when the library cannot be loaded, and with
// "Error Getting adress for " + name + "\r" + system text when an entry is
// missing. Records the library's version (GetModuleVersion).
void LoadODBC();
bool ODBCLoaded();

// The address of an entry of the loaded library; raises EODBCError
// ("Error Getting adress for " + name + "\r" + system text) when missing or
// when nothing is loaded.
void* GetODBCProc(const QString& name);

// Product version of a loaded module (a dlopen handle) as major * 256 + minor,
// from its file's version text (libodbc.so.2.0.0 gives 2.0, so 512); 0 when
// the file name or version cannot be read. Records the file version text.
int GetModuleVersion(void* module);

// What LoadODBC recorded: the driver manager's product version and file
// version text ("" until loaded and after UnloadODBC).
int ODBCVersion();
QString ODBCFileVersion();

// Frees the environment if one is left, then the library; the handles and the
// recorded version become 0 / "". A failing close raises EODBCError with the
// system's text.
void UnloadODBC();
