/*
 * Carries a command line out through RunCmdLine. It sets the output name, refuses switches that
 * cannot run, opens the path entry and reads the SQL. It then hands the SQL to the site, checks
 * that the log does not name a file the run reads, and lets the site make the run. While it runs,
 * a recording prompter wraps the current one so the last error shown can be written to the log,
 * and the scope puts the previous prompter back on every return. The other functions are those
 * steps, each callable alone, and TCmdLineSite supplies what differs between batch mode and the
 * window.
 */
#include "CmdLineRun.h"

#include "Batch.h"
#include "EncodingNames.h"
#include "PathDatabase.h"
#include "Paths.h"
#include "Prompt.h"
#include "Prompter.h"
#include "SafeFile.h"
#include "SarnError.h"
#include "SharedRoutines.h"

#include <QDir>

#include <QFile>
#include <QFileInfo>

#include <utility>

namespace {

// Each argument is lowercased but the prefix is not, so the prefix must be passed in lower case:
// "/SQL=x" matches "/sql=", while "/sqlfile=a" does not.
bool SwitchGiven(const QStringList& arguments, const char* prefix)
{
    for (const QString& a : arguments)
        if (a.toLower().startsWith(QLatin1String(prefix))) return true;
    return false;
}

// Passes every request on, and keeps the last error message so that a
// refused run can say why in its log.
class TRecordingPrompter : public TPrompter {
public:
    explicit TRecordingPrompter(TPrompter& inner) : inner_(inner) {}
    int Ask(const TPromptRequest& request) override
    {
        // Only error prompts are recorded, and a later error replaces an earlier one; the inner
        // prompter's answer is returned unchanged.
        if (request.Kind == pkError) lastError = request.Text;
        return inner_.Ask(request);
    }
    QString lastError;

private:
    TPrompter& inner_;
};

// Installs a prompter for the lifetime of the object.
struct TPrompterScope {
    // The previous prompter is taken before the new one is set, so the destructor restores exactly
    // what was current, including on each early return of RunCmdLine.
    explicit TPrompterScope(TPrompter* p) : previous(&CurrentPrompter()) { SetPrompter(p); }
    ~TPrompterScope() { SetPrompter(previous); }
    TPrompter* previous;
};

}  // namespace

TCmdLineSite::~TCmdLineSite() = default;

QString SQLFileLoadMessage(const QString& reason)
{
    return QStringLiteral("Unable to load the file.\r\nMessage:\r\n\r\n") + reason;
}

void WriteRefusalLog(const QString& logFile, const QString& why)
{
    if (logFile.isEmpty()) return;
    // A failed write is swallowed so the refusal still reaches the caller; only exceptions derived
    // from std::exception are caught.
    try {
        safefile::WriteWhole(logFile, (QStringLiteral("The run was refused: ") + why + QStringLiteral("\r\n")).toUtf8());
    } catch (const std::exception&) {
    }
}

QString CmdLineRefusal(const TCmdLineRequest& request)
{
    const TCmdLineOptions& o = request.Options;
    // Every argument the run cannot take is said before anything runs.
    if (!request.Warnings.isEmpty())
        return QStringLiteral("The command line holds what the program cannot take (see the help page of the "
                              "command line):\r\n") +
               request.Warnings.join(QStringLiteral("\r\n"));
    // The checks run in a fixed order and only the first one that fails is returned.
    if (!o.DestFormat.isEmpty() && !IsKnownFormatText(o.DestFormat))
        return QStringLiteral("Unknown destination format \"%1\" (/destformat=): use XLS, HTM, RTF, DBF, TXT, CSV, "
                              "XML or their numbers 0 to 6.")
            .arg(o.DestFormat);
    if (OutputNameIsFolder(o.DestFileName))
        return QStringLiteral("The output file name \"%1\" (/destfilename=) is that of a folder; give a file name.")
            .arg(o.DestFileName);
    // An encoding or code page the writer would not take is refused before
    // the run, whichever format is chosen, by one rule for the three.
    for (const auto& [kind, value] : {std::pair{esHTMLEncoding, &o.HTMLEncoding}, std::pair{esXMLEncoding, &o.XMLEncoding},
                                      std::pair{esDBFCodePage, &o.DBFCodePage}}) {
        const QString why = EncodingNameRefusal(kind, *value);
        if (!why.isEmpty()) return why;
    }
    // Only a "/sql=" switch that is present but blank is refused here; with neither switch,
    // CmdLineSQL raises "No SQL was given" later, and a blank "/sql=" beside a "/sqlfile=" is not
    // refused because the file wins.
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
    // RunCmdLine ignores this result and asks workspace.PathOpen() afterwards instead.
    return workspace.OpenPathDatabase(0, -1, request.PathDBDescription, o.PathDBFile, o.PathDBTable,
                                      o.PathDBConString, o.PathDBUserName, o.PathDBPassword, columns,
                                      o.PathDBConMethod, o.PathDBConMethodAll);
}

QString CmdLineSQL(const TCmdLineRequest& request)
{
    const TCmdLineOptions& o = request.Options;
    // "/sqlfile=" takes precedence over "/sql=" when both are given.
    if (!o.SQLFile.isEmpty()) {
        try {
            return ReadSQLFile(o.SQLFile);
        } catch (const std::exception& e) {
            // Any read failure is rethrown as ESarnError carrying the same load message the window
            // uses.
            throw ESarnError(SQLFileLoadMessage(ExceptionMessage(e)));
        }
    }
    // Text that is only white space counts as no SQL.
    if (!o.SQL.trimmed().isEmpty()) return ToCRLF(o.SQL);
    throw ESarnError(QStringLiteral("No SQL was given (/sql= or /sqlfile=)."));
}

QString CmdLineSQLLineBreak(const TCmdLineRequest& request)
{
    const TCmdLineOptions& o = request.Options;
    if (o.SQLFile.isEmpty()) return LineBreakOf(o.SQL);
    QFile file(paths::NormalizePath(o.SQLFile));
    // An unreadable file falls back to "\n", the same answer as a file without any line break.
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("\n");
    // The first line break tells.
    char c = 0;
    while (file.getChar(&c)) {
        if (c == '\n') return QStringLiteral("\n");
        // Bytes are read up to the first CR or LF: "select 1\r\nfrom t" answers "\r\n"; a CR
        // followed by anything else, or at the end of the file, answers "\r".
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
    in.Arguments = request.Arguments;
    in.LineBreak = CmdLineSQLLineBreak(request);
    // What the switches name for the run to read, which its output may not
    // replace (the window's command line too).
    if (!o.SQLFile.isEmpty()) in.ReadFiles << paths::NormalizePath(o.SQLFile);
    // The path database counts only when it names an existing regular file; a folder or a missing
    // name adds nothing here, and PathTableFiles adds the table actually opened.
    if (QFileInfo(paths::NormalizePath(o.PathDBFile)).isFile()) in.ReadFiles << paths::NormalizePath(o.PathDBFile);
    in.ReadFiles << FilesOfConString(o.PathDBConString);
    return in;
}

QStringList PathTableFiles(const TPathWorkspace& workspace)
{
    QStringList files;
    const QString pathFile = workspace.CurPathFileName();
    if (!pathFile.isEmpty()) {
        // When the path file is a folder, the table is a file inside it and counts only if it
        // exists; any other non-empty name is added as it stands.
        if (QFileInfo(pathFile).isDir()) {
            const QString table = QDir(pathFile).filePath(workspace.CurTableName());
            if (QFileInfo(table).isFile()) files << table;
        } else {
            files << pathFile;
        }
    }
    files << FilesOfConString(workspace.CurPathConString());
    return files;
}

int RunCmdLine(const TCmdLineRequest& request, TCmdLineSite& site, bool* halted)
{
    // A null `halted` is pointed at a local, so every later write through it is valid.
    bool haltedHere = false;
    if (!halted) halted = &haltedHere;
    *halted = false;
    const TCmdLineOptions& o = request.Options;
    TRecordingPrompter prompter(CurrentPrompter());
    TPrompterScope scope(&prompter);
    // Shows `why` only when non-empty and logs `logged`, which may hold more than the prompt
    // showed.
    auto refuse = [&](const QString& why, const QString& logged) {
        if (!why.isEmpty()) ShowPrompt(pbError, why);
        WriteRefusalLog(o.LogFileName, logged);
        return int(bxRefused);
    };

    // The output name is passed on before any check, so the site has it even when the run is
    // refused.
    if (!request.DestFileName.isEmpty()) site.SetOutputName(request.DestFileName);
    // Values that cannot be run as given.
    const QString refusal = CmdLineRefusal(request);
    if (!refusal.isEmpty()) {
        *halted = true;
        return refuse(refusal, refusal);
    }

    TPathWorkspace& workspace = site.Workspace();
    // Opening comes before reading the SQL so that an opening error is recorded by the prompter;
    // success is judged below through PathOpen.
    OpenCmdLinePath(workspace, request);

    QString sql;
    try {
        sql = CmdLineSQL(request);
    } catch (const std::exception& e) {
        // A missing or unreadable SQL returns without setting *halted, so handling still goes on
        // to the close.
        return refuse(ExceptionMessage(e), ExceptionMessage(e));
    }
    // The site receives the SQL before the path check, so the window shows it even when no path
    // database opened.
    sql = site.TakeSQL(sql, o.SQLFile);
    if (!workspace.PathOpen()) {
        *halted = true;
        const QString why = QStringLiteral("There is no connection to Path Database.");
        // The log keeps what the opening said, which the prompt showed before.
        return refuse(why, prompter.lastError.isEmpty() ? why : prompter.lastError + QStringLiteral("\r\n") + why);
    }

    TRunInput in = CmdLineRunInput(request, sql);
    // What the run reads, which no output and no log may replace: besides
    // what the switches name, the path table as it was opened.
    in.ReadFiles << PathTableFiles(workspace);
    // A log that is the same file as anything the run reads is refused before any log is written,
    // since writing it would replace that file.
    for (const QString& name : in.ReadFiles)
        if (SameFile(o.LogFileName, name)) {
            // Refused without a log: the log would replace what the run reads.
            *halted = true;
            ShowPrompt(pbError, QStringLiteral("The log file \"%1\" is a file the run reads (\"%2\"); give "
                                               "another log name.")
                                    .arg(o.LogFileName, name));
            return bxRefused;
        }

    TRunEngine& engine = site.Run(in);
    // When the engine refuses, the log gets the last error the prompter recorded, or a generic
    // line when none was shown.
    if (engine.Refused())
        WriteRefusalLog(o.LogFileName,
                        prompter.lastError.isEmpty() ? QStringLiteral("The run was refused.") : prompter.lastError);
    return RunExitStatus(engine);
}
