#include "Batch.h"

#include "BDE.h"
#include "CmdLineRun.h"
#include "HeadlessHost.h"
#include "PathDatabase.h"
#include "RunEngine.h"
#include "Prompt.h"
#include "Prompter.h"
#include "SarnError.h"
#include "Settings.h"
#include "SettingsStore.h"
#include "kvbdeutils.h"
#include "SharedRoutines.h"

#include "Paths.h"
#include "SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>

namespace {

// Passes every request on, and keeps the last error message so that a
// refused run can say why in its log.
class TRecordingPrompter : public TPrompter {
public:
    explicit TRecordingPrompter(TPrompter& inner) : inner_(inner) {}
    int Ask(const TPromptRequest& request) override
    {
        if (request.Kind == pkError) lastError = request.Text;
        return inner_.Ask(request);
    }
    QString lastError;

private:
    TPrompter& inner_;
};

// Installs a prompter for the lifetime of the object.
struct TPrompterScope {
    explicit TPrompterScope(TPrompter* p) : previous(&CurrentPrompter()) { SetPrompter(p); }
    ~TPrompterScope() { SetPrompter(previous); }
    TPrompter* previous;
};

void WriteRefusalLog(const QString& logFile, const QString& why)
{
    if (logFile.isEmpty()) return;
    try {
        safefile::WriteWhole(logFile, (QStringLiteral("The run was refused: ") + why + QStringLiteral("\r\n")).toUtf8());
    } catch (const std::exception&) {
    }
}

// The signal that asked the run to stop (0: none). The first SIGTERM, SIGINT
// or SIGHUP (the terminal or the session that started the run went away)
// stops the run as ESC does; the handler is then the default again, so a
// second one ends the process at once. SIGPIPE (the reader of an output or
// log that is a pipe went away) stops it too, and the writes to that pipe
// then fail with their reason instead of ending the process before its
// summary, log and clean-up.
volatile std::sig_atomic_t g_stopSignal = 0;

extern "C" void OnStopSignal(int signo)
{
    g_stopSignal = signo;
    // A write waiting for a stalled pipe reader sees it too.
    safefile::NoteStopRequest();
}

struct TStopSignals {
    TStopSignals()
    {
        g_stopSignal = 0;
        safefile::ClearStopRequest();
        struct sigaction sa {};
        sa.sa_handler = OnStopSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND | SA_RESTART;
        sigaction(SIGTERM, &sa, &oldTerm);
        sigaction(SIGINT, &sa, &oldInt);
        sigaction(SIGHUP, &sa, &oldHup);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGPIPE, &sa, &oldPipe);
    }
    ~TStopSignals()
    {
        sigaction(SIGTERM, &oldTerm, nullptr);
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGHUP, &oldHup, nullptr);
        // The summary may still go to a closed pipe: no signal ends the
        // process for it.
        signal(SIGPIPE, SIG_IGN);
    }
    struct sigaction oldTerm {}, oldInt {}, oldHup {}, oldPipe {};
};

QString SignalName(int signo)
{
    switch (signo) {
    case SIGTERM: return QStringLiteral("SIGTERM");
    case SIGINT: return QStringLiteral("SIGINT");
    case SIGHUP: return QStringLiteral("SIGHUP");
    case SIGPIPE: return QStringLiteral("SIGPIPE");
    default: return QStringLiteral("signal %1").arg(signo);
    }
}

}  // namespace

int RunBatch(const QStringList& arguments, const QString& programFolder)
{
    // From the start: a hang-up while the path table opens ends the run as
    // one during the run does.
    TStopSignals stopSignals;
    const TCmdLineRequest request = ParseCommandLine(arguments);
    const TCmdLineOptions& o = request.Options;
    TRecordingPrompter prompter(CurrentPrompter());
    TPrompterScope scope(&prompter);

    auto refuse = [&](const QString& why, bool prompt) {
        if (prompt) ShowPrompt(pbError, why);
        WriteRefusalLog(o.LogFileName, why);
        return int(bxRefused);
    };

    if (!request.SwitchSeen) {
        // Plain arguments name an SQL file, which only the window can show.
        const QString name = request.FileToOpen;
        if (!name.isEmpty() && !QFileInfo::exists(name))
            return refuse(QStringLiteral("File does not exist:\r\n") + name, true);
        return refuse(QStringLiteral("No switches were given, so there is nothing to run."), true);
    }

    // Values that cannot be run as given.
    const QString refusal = CmdLineRefusal(request);
    if (!refusal.isEmpty()) return refuse(refusal, true);
    const QString destGiven = o.DestFileName.trimmed();

    TSettingsStore store;
    TSettingsValues settings;
    LoadSettings(store, settings, false);

    // BDE passwords of the command line go to the session.
    if (!o.UsePasswords.isEmpty() && BDEVersionAtLeast(5))
        for (const QString& password : o.UsePasswords) Session().AddPassword(password);

    TPathWorkspace workspace(&settings);
    OpenCmdLinePath(workspace, request);

    QString sql;
    try {
        sql = CmdLineSQL(request);
    } catch (const std::exception& e) {
        return refuse(ExceptionMessage(e), true);
    }
    if (!workspace.PathOpen())
        return refuse(prompter.lastError.isEmpty()
                          ? QStringLiteral("There is no connection to Path Database.")
                          : prompter.lastError + QStringLiteral("\r\nThere is no connection to Path Database."),
                      true);

    THeadlessRunHost host;
    host.batchMode = true;
    host.outputName = request.DestFileName;
    // A device or a pipe keeps its name: no extension is added to it; nor
    // to a stream of the process (/dev/stdout) redirected to a file.
    const QFileInfo given(paths::NormalizePath(destGiven));
    if (!destGiven.isEmpty() && given.exists() &&
        ((!given.isFile() && !given.isDir()) || safefile::ProcessStreamOf(given.absoluteFilePath()) >= 0))
        host.outputName = destGiven;
    host.outputDir = settings.OutputPath;
    host.pingBefore = settings.PingBefore;
    host.pingTimeOut = settings.PingTimeOut;
    host.sqlTerm = settings.SQLTerm;
    host.programFolder = programFolder;
    host.pathInfo = workspace.History().ItemIndex() >= 0 ? workspace.History().Items(workspace.History().ItemIndex())
                                                          : nullptr;
    host.pathDataSet = workspace.PathDataset();

    TRunInput in = CmdLineRunInput(request, sql);
    // What the run reads, which no output and no log may replace: besides
    // what the switches name, the path table as it was opened.
    const QString pathFile = workspace.CurPathFileName();
    if (!pathFile.isEmpty()) {
        if (QFileInfo(pathFile).isDir()) {
            const QString table = QDir(pathFile).filePath(workspace.CurTableName());
            if (QFileInfo(table).isFile()) in.ReadFiles << table;
        } else {
            in.ReadFiles << pathFile;
        }
    }
    in.ReadFiles << FilesOfConString(workspace.CurPathConString());
    for (const QString& name : in.ReadFiles)
        if (SameFile(o.LogFileName, name)) {
            // Refused without a log: the log would replace what the run reads.
            ShowPrompt(pbError, QStringLiteral("The log file \"%1\" is a file the run reads (\"%2\"); give "
                                               "another log name.")
                                    .arg(o.LogFileName, name));
            return bxRefused;
        }

    try {
        SaveTextToFile(programFolder + QStringLiteral("/tempdata.dat"), sql, false);
    } catch (const std::exception&) {
        // Only a record of the last run's SQL; nothing reads it.
    }
    SetCmdLineArguments(arguments, true);
    TRunEngine engine(host);
    host.onProcessMessages = [&engine] {
        if (g_stopSignal != 0) engine.Stop(SignalName(g_stopSignal));
    };
    engine.RunOnAllDatabases(in);
    SetCmdLineArguments({}, false);
    if (engine.Refused())
        return refuse(prompter.lastError.isEmpty() ? QStringLiteral("The run was refused.") : prompter.lastError, false);
    return RunExitStatus(engine);
}

int RunExitStatus(const TRunEngine& engine)
{
    if (engine.Refused()) return bxRefused;
    if (!engine.Errors().isEmpty() || !engine.Losses().isEmpty() || engine.Aborted() || engine.LogFailed() ||
        engine.Summary().contains(QStringLiteral("stopped by an error")) || !engine.OutputsFailed().isEmpty())
        return bxErrors;
    return bxOk;
}
