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

class TRunEngine;

// The exit status of a finished run, the same for a batch run and for a
// command line the window carried out: bxRefused when the engine refused to
// start, bxErrors when errors were collected, the run was aborted or
// stopped or its log could not be written, else bxOk.
int RunExitStatus(const TRunEngine& engine);

// Runs the arguments (without the program name). `programFolder` holds the
// examples and "tempdata.dat".
int RunBatch(const QStringList& arguments, const QString& programFolder);
