#include "Batch.h"

#include "BDE.h"
#include "CmdLine.h"
#include "HeadlessHost.h"
#include "PathDatabase.h"
#include "RunEngine.h"
#include "Prompt.h"
#include "Prompter.h"
#include "SarnError.h"
#include "Settings.h"
#include "SettingsStore.h"
#include "kvbdeutils.h"
#include "myutils.h"

#include "Paths.h"
#include "SafeFile.h"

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
        SaveTextToFile(logFile, QStringLiteral("The run was refused: ") + why + QStringLiteral("\r\n"), false);
    } catch (const std::exception&) {
    }
}

// The signal that asked the run to stop (0: none). The first SIGTERM or
// SIGINT stops the run as ESC does; the handler is then the default again, so
// a second one ends the process at once.
volatile std::sig_atomic_t g_stopSignal = 0;

extern "C" void OnStopSignal(int signo) { g_stopSignal = signo; }

struct TStopSignals {
    TStopSignals()
    {
        g_stopSignal = 0;
        struct sigaction sa {};
        sa.sa_handler = OnStopSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND | SA_RESTART;
        sigaction(SIGTERM, &sa, &oldTerm);
        sigaction(SIGINT, &sa, &oldInt);
    }
    ~TStopSignals()
    {
        sigaction(SIGTERM, &oldTerm, nullptr);
        sigaction(SIGINT, &oldInt, nullptr);
    }
    struct sigaction oldTerm {}, oldInt {};
};

QString SignalName(int signo)
{
    switch (signo) {
    case SIGTERM: return QStringLiteral("SIGTERM");
    case SIGINT: return QStringLiteral("SIGINT");
    default: return QStringLiteral("signal %1").arg(signo);
    }
}

bool SwitchGiven(const QStringList& arguments, const char* prefix)
{
    for (const QString& a : arguments)
        if (a.toLower().startsWith(QLatin1String(prefix))) return true;
    return false;
}

}  // namespace

int RunBatch(const QStringList& arguments, const QString& programFolder)
{
    const TCmdLineRequest request = ParseCommandLine(arguments);
    const TCmdLineOptions& o = request.Options;
    TRecordingPrompter prompter(CurrentPrompter());
    TPrompterScope scope(&prompter);

    auto refuse = [&](const QString& why, bool prompt) {
        if (prompt) ShowPrompt(2, why);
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
    if (!o.DestFormat.isEmpty() && !IsKnownFormatText(o.DestFormat))
        return refuse(QStringLiteral("Unknown destination format \"%1\" (/destformat=): use XLS, HTM, RTF, DBF, "
                                     "TXT, CSV, XML or their numbers 0 to 6.")
                          .arg(o.DestFormat),
                      true);
    const QString destGiven = o.DestFileName.trimmed();
    if (!destGiven.isEmpty() &&
        (destGiven.endsWith(QLatin1Char('/')) || destGiven.endsWith(QLatin1Char('\\')) ||
         QFileInfo(paths::NormalizePath(destGiven)).isDir()))
        return refuse(QStringLiteral("The output file name \"%1\" (/destfilename=) is that of a folder; give a file "
                                     "name.")
                          .arg(o.DestFileName),
                      true);
    if (o.SQLFile.isEmpty() && SwitchGiven(arguments, "/sql=") && o.SQL.trimmed().isEmpty())
        return refuse(QStringLiteral("The SQL given with /sql= is blank."), true);

    TSettingsStore store;
    TSettingsValues settings;
    LoadSettings(store, settings, false);

    // BDE passwords of the command line go to the session.
    if (!o.UsePasswords.isEmpty() && BDEVersionAtLeast(5))
        for (const QString& password : o.UsePasswords) Session().AddPassword(password);

    TPathWorkspace workspace(&settings);
    TPathColumnNames columns = {o.PathDBNumFieldName,       o.PathDBNameFieldName,      o.PathDBIPAddressFieldName,
                                o.PathDBDirFieldName,       o.PathDBFileNameFieldName,  o.PathDBBDEAliasFieldName,
                                o.PathDBODBCDSNFieldName,   o.PathDBADOConStringFieldName,
                                o.PathDBUserNameFieldName,  o.PathDBPasswordFieldName,  o.PathDBDriverFieldName};
    QString description = request.PathDBDescription;
    if (description.isEmpty()) description = o.PathDBDescription;
    if (description.isEmpty() && !o.PathDBFile.isEmpty()) description = QStringLiteral("Command line");
    workspace.OpenPathDatabase(0, -1, description, o.PathDBFile, o.PathDBTable, o.PathDBConString,
                               o.PathDBUserName, o.PathDBPassword, columns, o.PathDBConMethod,
                               o.PathDBConMethodAll);

    QString sql;
    if (!o.SQLFile.isEmpty()) {
        if (!QFileInfo::exists(o.SQLFile)) return refuse(QStringLiteral("File does not exist:\r\n") + o.SQLFile, true);
        try {
            sql = ToCRLF(QString::fromUtf8(
                safefile::ReadFile(o.SQLFile, safefile::kSQLFileLimit, QStringLiteral("The SQL file"))));
        } catch (const std::exception& e) {
            return refuse(ExceptionMessage(e), true);
        }
    } else if (!o.SQL.trimmed().isEmpty()) {
        sql = ToCRLF(o.SQL);
    } else {
        return refuse(QStringLiteral("No SQL was given (/sql= or /sqlfile=)."), true);
    }
    if (!workspace.PathOpen())
        return refuse(prompter.lastError.isEmpty()
                          ? QStringLiteral("There is no connection to Path Database.")
                          : prompter.lastError + QStringLiteral("\r\nThere is no connection to Path Database."),
                      true);

    THeadlessRunHost host;
    host.batchMode = true;
    host.outputName = request.DestFileName;
    // A device or a pipe keeps its name: no extension is added to it.
    const QFileInfo given(paths::NormalizePath(destGiven));
    if (!destGiven.isEmpty() && given.exists() && !given.isFile() && !given.isDir()) host.outputName = destGiven;
    host.outputDir = settings.OutputPath;
    host.pingBefore = settings.PingBefore;
    host.pingTimeOut = settings.PingTimeOut;
    host.sqlTerm = settings.SQLTerm;
    host.programFolder = programFolder;
    host.pathInfo = workspace.History().ItemIndex() >= 0 ? workspace.History().Items(workspace.History().ItemIndex())
                                                          : nullptr;
    host.pathDataSet = workspace.PathDataset();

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
    in.Command = CommandLineForLog(arguments);

    try {
        SaveTextToFile(programFolder + QStringLiteral("/tempdata.dat"), sql, false);
    } catch (const std::exception&) {
        // Only a record of the last run's SQL; nothing reads it.
    }
    SetCmdLineArguments(arguments, true);
    TRunEngine engine(host);
    TStopSignals stopSignals;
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
