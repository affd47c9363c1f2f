// What a command line asks of a run, once for the batch mode and the window:
// the checks that refuse values which cannot be run, the opening of the path
// entry the switches name, the SQL they give and the run's input. The window
// adds only what needs a window (the editor, the output-name box, closing).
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
// reason when there is none or the file cannot be read.
QString CmdLineSQL(const TCmdLineRequest& request);

// The line break the script of the switches is written with: the first one
// of the "/sqlfile=" file or of the "/sql=" text ("\n" when it has none).
QString CmdLineSQLLineBreak(const TCmdLineRequest& request);

// The run's input for the SQL and the switches (the command for the log
// with its passwords hidden).
TRunInput CmdLineRunInput(const TCmdLineRequest& request, const QString& sql);
