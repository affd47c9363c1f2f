// What a command line asks of a run, once for the batch mode and the window:
// the checks that refuse values which cannot be run, the opening of the path
// entry the switches name, the SQL they give, the run's input and the one
// driver that carries a command line out (RunCmdLine). The window adds only
// what needs a window (the editor, the output-name box, closing).
#pragma once

#include "CmdLine.h"
#include "RunEngine.h"

class TPathWorkspace;

// Why the switches cannot be run as given (an unknown "/destformat=", an
// output name that is a folder, a blank "/sql="); empty when they can.
QString CmdLineRefusal(const TCmdLineRequest& request);

// Opens the path entry the switches name; true when a path database is open
// afterwards. Failures are shown with the error prompt.
bool OpenCmdLinePath(TPathWorkspace& workspace, const TCmdLineRequest& request);

// The SQL the switches give: the file of "/sqlfile=" read by ReadSQLFile, else
// the text of "/sql=" with CR LF line breaks. Raises ESarnError with the
// reason when there is none or the file cannot be read ("Unable to load the
// file." and the system's reason, as the window says it for any SQL file).
QString CmdLineSQL(const TCmdLineRequest& request);

// The line break the script of the switches is written with: the first one
// of the "/sqlfile=" file or of the "/sql=" text ("\n" when it has none).
QString CmdLineSQLLineBreak(const TCmdLineRequest& request);

// The run's input for the SQL and the switches (the command for the log
// with its passwords hidden).
TRunInput CmdLineRunInput(const TCmdLineRequest& request, const QString& sql);

// The files of the path table as the workspace opened it (its file, or its
// table's file in a folder, and the files its connection string names),
// which a run reads and no output or log may replace, whether the run was
// started from a command line or from the window.
QStringList PathTableFiles(const TPathWorkspace& workspace);

// The message of an SQL file that cannot be read, the same wherever it is
// loaded from.
QString SQLFileLoadMessage(const QString& reason);

// What differs between the batch mode and the window when a command line
// runs; everything else is the driver's.
class TCmdLineSite {
public:
    virtual ~TCmdLineSite();
    // The path workspace the switches' path entry opens in.
    virtual TPathWorkspace& Workspace() = 0;
    // Takes the output name "/destfilename=" gives, settled (the window puts
    // it into its output-name box).
    virtual void SetOutputName(const QString& name) = 0;
    // Takes the SQL read from the switches (`fileName` empty for "/sql=");
    // answers the text the run is to take (the window shows it in its editor).
    virtual QString TakeSQL(const QString& sql, const QString& fileName) = 0;
    // Makes the run and answers the engine that made it.
    virtual TRunEngine& Run(const TRunInput& input) = 0;
};

// Carries out a command line that holds switches: refuses what cannot be
// run, opens the path entry, reads the SQL, makes the run. Every refusal is
// shown as an error and written to "/logfilename=" the same way whichever
// site runs it (a log that is a file the run reads is never written). The
// exit status: bxRefused, or RunExitStatus of the run. `halted` (when
// given) tells whether the handling ended before its close: switches refused,
// no path database, a log that the run reads; the window then stays open
// whatever "/closewhendone" asks. No SQL, or a run made or refused by the
// engine, go on to the close.
int RunCmdLine(const TCmdLineRequest& request, TCmdLineSite& site, bool* halted = nullptr);

// Writes "The run was refused: " and the reason to the log file (none when
// the name is empty; a log that cannot be written is let go).
void WriteRefusalLog(const QString& logFile, const QString& why);
