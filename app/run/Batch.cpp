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

// The batch mode's side of a command line: a workspace and a run host of
// its own, the settings as stored, and a stop signal heard while the run
// lets input through.
class TBatchSite : public TCmdLineSite {
public:
    explicit TBatchSite(const QString& programFolder) : programFolder_(programFolder)
    {
        TSettingsStore store;
        LoadSettings(store, settings_, false);
        workspace_ = std::make_unique<TPathWorkspace>(&settings_);
    }
    TPathWorkspace& Workspace() override { return *workspace_; }
    void SetOutputName(const QString& name) override { host_.outputName = name; }
    QString TakeSQL(const QString& sql, const QString&) override { return sql; }
    TRunEngine& Run(const TRunInput& input) override
    {
        host_.batchMode = true;
        host_.outputDir = settings_.OutputPath;
        host_.pingBefore = settings_.PingBefore;
        host_.pingTimeOut = settings_.PingTimeOut;
        host_.sqlTerm = settings_.SQLTerm;
        host_.programFolder = programFolder_;
        TDBInfoList& history = workspace_->History();
        host_.pathInfo = history.ItemIndex() >= 0 ? history.Items(history.ItemIndex()) : nullptr;
        host_.pathDataSet = workspace_->PathDataset();
        try {
            SaveTextToFile(programFolder_ + QStringLiteral("/tempdata.dat"), input.SQL, false);
        } catch (const std::exception&) {
            // Only a record of the last run's SQL; nothing reads it.
        }
        engine_ = std::make_unique<TRunEngine>(host_);
        host_.onProcessMessages = [this] {
            if (g_stopSignal != 0) engine_->Stop(SignalName(g_stopSignal));
        };
        engine_->RunOnAllDatabases(input);
        return *engine_;
    }

private:
    QString programFolder_;
    TSettingsValues settings_;
    std::unique_ptr<TPathWorkspace> workspace_;
    THeadlessRunHost host_;
    std::unique_ptr<TRunEngine> engine_;
};

}  // namespace

int RunBatch(const QStringList& arguments, const QString& programFolder)
{
    // From the start: a hang-up while the path table opens ends the run as
    // one during the run does.
    TStopSignals stopSignals;
    const TCmdLineRequest request = ParseCommandLine(arguments);
    const TCmdLineOptions& o = request.Options;

    if (!request.SwitchSeen) {
        // Plain arguments name an SQL file, which only the window can show.
        const QString name = request.FileToOpen;
        const QString why = !name.isEmpty() && !QFileInfo::exists(name)
                                ? QStringLiteral("File does not exist:\r\n") + name
                                : QStringLiteral("No switches were given, so there is nothing to run.");
        ShowPrompt(pbError, why);
        WriteRefusalLog(o.LogFileName, why);
        return bxRefused;
    }

    // BDE passwords of the command line go to the session.
    if (!o.UsePasswords.isEmpty() && BDEVersionAtLeast(5))
        for (const QString& password : o.UsePasswords) Session().AddPassword(password);

    TBatchSite site(programFolder);
    return RunCmdLine(request, site);
}

int RunExitStatus(const TRunEngine& engine)
{
    if (engine.Refused()) return bxRefused;
    if (!engine.Errors().isEmpty() || !engine.Losses().isEmpty() || engine.Aborted() || engine.LogFailed() ||
        engine.Summary().contains(QStringLiteral("stopped by an error")) || !engine.OutputsFailed().isEmpty())
        return bxErrors;
    return bxOk;
}
