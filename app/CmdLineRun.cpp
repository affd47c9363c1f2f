/*
 * Turns a parsed command line into what a run needs, for both the batch mode and the window.
 * CmdLineRefusal comes first and returns only the first reason the switches cannot run, checked in
 * a fixed order: parser warnings, the format, an output name that is a folder, each encoding, then
 * a blank /sql=. OpenCmdLinePath then opens the path entry the switches name, and CmdLineSQL gives
 * the script text or throws. CmdLineRunInput copies the options into a TRunInput, adding the
 * script's line break and the files the run reads, so that no output may replace them.
 */
#include "CmdLineRun.h"

#include "EncodingNames.h"
#include "PathDatabase.h"
#include "Paths.h"
#include "SarnError.h"
#include "SharedRoutines.h"

#include <QFile>
#include <QFileInfo>

#include <utility>

namespace {

// True when any argument starts with `prefix`. Only the argument is lowercased, so `prefix` must
// itself be lowercase: "/SQL=select" matches "/sql=".
bool SwitchGiven(const QStringList& arguments, const char* prefix)
{
    for (const QString& a : arguments)
        if (a.toLower().startsWith(QLatin1String(prefix))) return true;
    return false;
}

}  // namespace

QString CmdLineRefusal(const TCmdLineRequest& request)
{
    const TCmdLineOptions& o = request.Options;
    // Every argument the run cannot take is said before anything runs.
    if (!request.Warnings.isEmpty())
        return QStringLiteral("The command line holds what the program cannot take (see the help page of the "
                              "command line):\r\n") +
               request.Warnings.join(QStringLiteral("\r\n"));
    // An empty value leaves the format to the rest of the request; only a format that is given but
    // unknown is refused.
    if (!o.DestFormat.isEmpty() && !IsKnownFormatText(o.DestFormat))
        return QStringLiteral("Unknown destination format \"%1\" (/destformat=): use XLS, HTM, RTF, DBF, TXT, CSV, "
                              "XML or their numbers 0 to 6.")
            .arg(o.DestFormat);
    const QString destGiven = o.DestFileName.trimmed();
    // A trailing slash or backslash refuses the name even when no such folder exists yet, as
    // "out/" does. Without one, the normalized name is refused only when it names an existing
    // folder.
    if (!destGiven.isEmpty() &&
        (destGiven.endsWith(QLatin1Char('/')) || destGiven.endsWith(QLatin1Char('\\')) ||
         QFileInfo(paths::NormalizePath(destGiven)).isDir()))
        return QStringLiteral("The output file name \"%1\" (/destfilename=) is that of a folder; give a file name.")
            .arg(o.DestFileName);
    // An encoding or code page the writer would not take is refused before
    // the run, whichever format is chosen, by one rule for the three.
    for (const auto& [kind, value] : {std::pair{esHTMLEncoding, &o.HTMLEncoding}, std::pair{esXMLEncoding, &o.XMLEncoding},
                                      std::pair{esDBFCodePage, &o.DBFCodePage}}) {
        // The three checks run in the listed order and the first reason that is not empty is
        // returned.
        const QString why = EncodingNameRefusal(kind, *value);
        if (!why.isEmpty()) return why;
    }
    // Refused only when a /sql= switch appears on the line with a blank value and no /sqlfile= is
    // given. With neither switch, CmdLineSQL raises its own message later.
    if (o.SQLFile.isEmpty() && SwitchGiven(request.Arguments, "/sql=") && o.SQL.trimmed().isEmpty())
        return QStringLiteral("The SQL given with /sql= is blank.");
    return {};
}

bool OpenCmdLinePath(TPathWorkspace& workspace, const TCmdLineRequest& request)
{
    const TCmdLineOptions& o = request.Options;
    const TPathColumnNames columns = {o.PathDBNumFieldName,       o.PathDBNameFieldName,
                                      o.PathDBIPAddressFieldName, o.PathDBDirFieldName,
                                      o.PathDBFileNameFieldName,  o.PathDBBDEAliasFieldName,
                                      o.PathDBODBCDSNFieldName,   o.PathDBADOConStringFieldName,
                                      o.PathDBUserNameFieldName,  o.PathDBPasswordFieldName,
                                      o.PathDBDriverFieldName};
    // The same call the window's open dialog makes (mode 0, history index -1), here given every
    // column name and connection method of the switches.
    return workspace.OpenPathDatabase(0, -1, request.PathDBDescription, o.PathDBFile, o.PathDBTable,
                                      o.PathDBConString, o.PathDBUserName, o.PathDBPassword, columns,
                                      o.PathDBConMethod, o.PathDBConMethodAll);
}

QString CmdLineSQL(const TCmdLineRequest& request)
{
    const TCmdLineOptions& o = request.Options;
    // /sqlfile= takes precedence over /sql= when both are given.
    if (!o.SQLFile.isEmpty()) {
        // Checked against the normalized name, but the message quotes the name as typed.
        if (!QFileInfo::exists(paths::NormalizePath(o.SQLFile)))
            throw ESarnError(QStringLiteral("File does not exist:\r\n") + o.SQLFile);
        return ReadSQLFile(o.SQLFile);
    }
    // The /sql= text is used only when it is not blank, and its line breaks go through ToCRLF.
    if (!o.SQL.trimmed().isEmpty()) return ToCRLF(o.SQL);
    throw ESarnError(QStringLiteral("No SQL was given (/sql= or /sqlfile=)."));
}

QString CmdLineSQLLineBreak(const TCmdLineRequest& request)
{
    const TCmdLineOptions& o = request.Options;
    // Taken from the /sql= text as given, because the text CmdLineSQL returns has already had its
    // breaks converted to CR LF.
    if (o.SQLFile.isEmpty()) return LineBreakOf(o.SQL);
    QFile file(paths::NormalizePath(o.SQLFile));
    // A file that cannot be opened falls back to "\n", as a file with no line break does.
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("\n");
    // The first line break tells.
    char c = 0;
    while (file.getChar(&c)) {
        if (c == '\n') return QStringLiteral("\n");
        // A CR followed by LF gives "\r\n". A lone CR, or a CR that is the file's last byte, gives
        // "\r". For example, the bytes "a\r\nb" yield "\r\n".
        if (c == '\r') {
            char next = 0;
            return file.getChar(&next) && next == '\n' ? QStringLiteral("\r\n") : QStringLiteral("\r");
        }
    }
    return QStringLiteral("\n");
}

TRunInput CmdLineRunInput(const TCmdLineRequest& request, const QString& sql)
{
    const TCmdLineOptions& o = request.Options;
    TRunInput in;
    in.SQL = sql;
    in.LogFile = o.LogFileName;
    in.XMLEncoding = o.XMLEncoding;
    in.HTMLEncoding = o.HTMLEncoding;
    in.BDELangDriver = o.BDELangDriver;
    in.DBFCodePage = o.DBFCodePage;
    in.Format = request.FormatIndex;
    in.LoginPrompt = o.LoginPrompt;
    in.CloseWhenDone = o.CloseWhenDone;
    in.OpenDest = o.OpenDestination;
    in.AddDBNum = request.AddDBNum;
    in.AddDBName = request.AddDBName;
    in.Separate = o.SeparateOutput;
    in.UseTempTable = o.UseTempTable;
    in.Command = CommandLineForLog(request.Arguments);
    // Computed from the source named by the switches, not from `sql`.
    in.LineBreak = CmdLineSQLLineBreak(request);
    // What the switches name for the run to read, which its output may not
    // replace (the window's command line too).
    if (!o.SQLFile.isEmpty()) in.ReadFiles << paths::NormalizePath(o.SQLFile);
    // Only an existing file is added. A folder given as /pathdbfile= adds nothing here; the batch
    // run adds the table it opened in that folder.
    if (QFileInfo(paths::NormalizePath(o.PathDBFile)).isFile()) in.ReadFiles << paths::NormalizePath(o.PathDBFile);
    // Files named inside the connection string are protected as well.
    in.ReadFiles << FilesOfConString(o.PathDBConString);
    return in;
}
