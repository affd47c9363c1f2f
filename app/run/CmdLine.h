// The program's command line: the switch parser that turns the arguments of
// a start into a batch-run request (or a plain SQL file to open), and the
// generator that writes the current settings back as a command line.
//
// Switch names are matched without regard to case. On Linux an argument that
// begins with "/" is a switch only when its name is one of the names below or
// begins with "queryparam_" or "querymacro_"; any other such argument is a
// file path ("/home/me/q.sql").
#pragma once

#include "OutputFormat.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Every value the switches carry. The parser fills one from the arguments;
// the generator writes one out (the main window fills it from its state).
struct TCmdLineOptions {
    QString SQL;            // "/sql=": SQL text (generator: the editor's text)
    QString SQLFile;        // "/sqlfile="
    QString DestFileName;   // "/destfilename=" as given (generator: the output-name box)
    QString DestFormat;     // "/destformat=" as given: a format name or its index
    QString LogFileName;    // "/logfilename="
    QString DBFCodePage;    // "/dbfcodepage=": BDE language driver name
    QString XMLEncoding;    // "/xmlencoding="
    QString HTMLEncoding;   // "/htmlencoding="
    QString BDELangDriver;  // "/bdelangdriver="
    // "/usepasswords=": every occurrence, split at ";", empty pieces skipped.
    QStringList UsePasswords;

    QString PathDBDescription;   // "/pathdbdescription="
    QString PathDBFile;          // "/pathdbfile=": the path entry's Name
    QString PathDBTable;         // "/pathdbtable="
    QString PathDBConString;     // "/pathdbconstring="
    QString PathDBUserName;      // "/pathdbusername="
    QString PathDBPassword;      // "/pathdbpassword=" (plain text)
    QString PathDBNumFieldName;
    QString PathDBNameFieldName;
    QString PathDBIPAddressFieldName;
    QString PathDBDirFieldName;
    QString PathDBFileNameFieldName;
    QString PathDBBDEAliasFieldName;
    QString PathDBODBCDSNFieldName;
    QString PathDBADOConStringFieldName;
    QString PathDBUserNameFieldName;
    QString PathDBPasswordFieldName;
    QString PathDBDriverFieldName;
    // Engines, always "ADO" or "BDE" after parsing (anything else reads as "ADO").
    QString PathDBConMethod = QStringLiteral("ADO");
    QString PathDBConMethodAll = QStringLiteral("ADO");

    // "queryparam_NAME=VALUE" and "querymacro_NAME=VALUE" (after "/" or "-"),
    // name as typed and value as typed, in the order given.
    QList<QPair<QString, QString>> QueryParams;
    QList<QPair<QString, QString>> QueryMacros;

    bool SeparateOutput = false;   // "/separateoutput"
    bool LoginPrompt = false;      // "/loginprompt"
    bool Minimize = false;         // "/minimize"
    bool CloseWhenDone = false;    // "/closewhendone"
    bool OpenDestination = false;  // "/opendestination"
    bool UseTempTable = false;     // "/usetemptable"

    bool operator==(const TCmdLineOptions&) const = default;
};

// What a start with arguments asks for.
struct TCmdLineRequest {
    TCmdLineOptions Options;
    // The arguments as given (the query parameter and macro readers scan them).
    QStringList Arguments;
    // At least one switch was given: a batch run. Without one, FileToOpen
    // names an SQL file to load into the editor.
    bool SwitchSeen = false;
    QString FileToOpen;
    // Destination format: from "/destformat=", else from the output name's extension.
    TOutputFormat FormatIndex = ofXLS;
    // The output name by the one rule of NameWithFormatExtension ("out"
    // with CSV becomes "out.csv", "ex.csv " ex.csv, /dev/null stays);
    // empty when no output name was given.
    QString DestFileName;
    // The path description: "Command line" when a path file is given without one.
    QString PathDBDescription;
    // The DBNum / DBName columns are asked for (a non-empty number or name
    // column switch).
    bool AddDBNum = false;
    bool AddDBName = false;
    // Clear messages about arguments the run cannot take (a value switch
    // without "=", a flag with a value, a stray argument beside switches, a
    // query parameter or macro switch not in its form); the run is refused
    // when there is any.
    QStringList Warnings;
};

// Parses the arguments of a start (without the program's own name).
TCmdLineRequest ParseCommandLine(const QStringList& arguments);

// True when the start-up is to minimise the window: more than one argument
// and one of them is "/minimize" or "-minimize" (any case).
bool StartMinimized(const QStringList& arguments);

// True when a "/destformat=" value names a format: XLS, HTM, HTML, RTF, DBF,
// TXT, CSV, XML (any case) or an index 0 to 6.
bool IsKnownFormatText(const QString& text);
// The arguments as one line for the log, each quoted for a POSIX shell, with
// every password ("/pathdbpassword=", "/usepasswords=", a connection string's
// PWD or Password) replaced by "***".
QString CommandLineForLog(const QStringList& arguments);
// Destination format index from a "/destformat=" value ("htm", "html" or
// "1" is HTML, ...; anything else XLS).
TOutputFormat FormatIndexFromText(const QString& text);
// Destination format index from a file name's extension (".htm" or ".html"
// is HTML, ...; anything else XLS).
TOutputFormat FormatIndexFromFileName(const QString& fileName);
// The name of a format index as the generator writes it: "XLS", "HTM",
// "RTF", "DBF", "TXT", "CSV", "XML".
QString FormatName(TOutputFormat formatIndex);
// The one rule for an output name, whether it comes from a command line or
// the window's box: blanks around it dropped; a device, pipe or stream of the
// process (/dev/null, /dev/stdout) kept as named; else the format's extension
// appended unless it already has it (for HTML ".htm" and ".html" both count),
// compared without regard to case.
QString NameWithFormatExtension(const QString& fileName, TOutputFormat formatIndex);
// Whether an output name (blanks around it dropped) names a folder: it ends
// with a folder separator or an existing folder has that name.
bool OutputNameIsFolder(const QString& fileName);

// The command line that repeats the settings: the SQL (shortened for
// display), the ticked flags, the output name (put in `outputFolder` when it
// is relative), "/DestFormat=" from `formatIndex` with the encoding that
// format uses, the path entry and its engines. Each argument is quoted so that
// a POSIX shell gives it back unchanged. Log file, description, "/minimize"
// and "/closewhendone" are never written.
QString GenerateCommandLine(const TCmdLineOptions& options, TOutputFormat formatIndex,
                            const QString& outputFolder);

// One argument quoted for a POSIX shell: bare when it needs no quoting, in
// double quotes when only blanks or quotes-safe characters need it, else in
// single quotes.
QString ShellQuote(const QString& argument);
