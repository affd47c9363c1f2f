// A command-line run without the main window: the switches are parsed, the
// path database opened, the SQL loaded, the run made and its summary written
// to the log file. The exit status tells a script what happened.
#pragma once

#include <QString>
#include <QStringList>

enum : int {
    bxOk = 0,       // every database ran without an error
    bxErrors = 1,   // errors were collected, or the run was aborted
    bxRefused = 2,  // the run was refused (no SQL, no path database, no output name, ...)
};

// Runs the arguments (without the program name). `programFolder` holds the
// examples and "tempdata.dat".
int RunBatch(const QStringList& arguments, const QString& programFolder);
