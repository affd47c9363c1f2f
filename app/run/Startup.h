// What the program does before its first run, the same for the batch program
// and the window: the time zone, the ODBC driver manager, the C library's
// locale and the example files.
#pragma once

#include <QString>

// Names the system's time zone once and binds the ODBC driver manager. When
// the driver manager is missing it says so on standard error (and in the
// log a command line asked for) and returns the exit status to end with;
// else -1.
int PrepareProcess(int argc, char** argv);

// After the application object took the locale from the environment: the C
// library's number part back to C and its case rules to ASCII's where the
// locale's are not, and the desktop-table formats registered.
void PrepareLocale();

// The example path table and queries, written when missing beside the
// shipped example folders. A failure is said on standard error.
void WriteExamples(const QString& programFolder);

// Whether the environment names a display the window could open on: a
// platform other than offscreen or minimal, a Wayland display or an X
// display. A display named but not answering is found out by the window
// program itself.
bool EnvironmentNamesDisplay();
