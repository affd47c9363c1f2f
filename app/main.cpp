// The program `sarn`. Without arguments it opens the main window. With
// arguments and a display the window handles the command line itself; without
// a display the command line runs in batch mode and the program exits with its
// status. The ODBC driver manager is bound before anything else, so a missing
// one stops the program before any window.
#include "SharedRoutines.h"
#include "Application.h"
#include "Batch.h"
#include "CmdLine.h"
#include "CmdLineRun.h"
#include "DeskTable.h"
#include "Examples.h"
#include "HelpWindow.h"
#include "Login.h"
#include "ParamDialog.h"
#include "Prompt.h"
#include "MainWindow.h"
#include "Paths.h"
#include "QtPictureCodec.h"
#include "SafeFile.h"
#include "kvADOUtils.h"
#include "kvODBCUtils.h"

#include <QApplication>

#include <cctype>
#include <clocale>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>

namespace {

// The application object of a batch run, kept until the process ends.
TApplication* g_batchApplication = nullptr;

// The example path table and queries are written when missing, beside the
// shipped example folders.
void WriteExamples(const QString& programFolder)
{
    if (!QDir(examples::ExamplesFolder(programFolder)).exists()) return;
    // The dBase format and driver of the path table are looked up only when
    // it is written.
    if (!QFileInfo::exists(examples::ExamplePathTableName(programFolder))) {
        const QString format = examples::DBaseFormatText(GetJetISAMName(QStringLiteral("dBase")),
                                                     FindODBCDriver(QStringLiteral("Microsoft dBase Driver")));
        examples::WriteExamplePathTable(programFolder, QDate::currentDate(), format);
    }
    examples::WriteExampleQuery(programFolder, 1);
    examples::WriteExampleQuery(programFolder, 2);
}

// Whether the X display named by DISPLAY answers: connected to once with
// the X client library the platform plugin itself uses (loaded only here),
// since the plugin ends the process when it cannot connect. A command line
// given with a stale DISPLAY (a scheduled run, a closed session) then runs
// as a batch run instead of aborting.
//
// The connection is held until the application has made its own: a server
// resets when its last client leaves and refuses connections meanwhile, so
// on a display with no other client (a bare virtual server) letting go at
// once made the plugin's connection, a moment later, fail.
class TXDisplayProbe {
public:
    bool Answers()
    {
        lib_ = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!lib_) return false;
        using TConnect = void* (*)(const char*, int*);
        using THasError = int (*)(void*);
        const auto connect = reinterpret_cast<TConnect>(::dlsym(lib_, "xcb_connect"));
        const auto hasError = reinterpret_cast<THasError>(::dlsym(lib_, "xcb_connection_has_error"));
        disconnect_ = reinterpret_cast<TDisconnect>(::dlsym(lib_, "xcb_disconnect"));
        if (!connect || !hasError || !disconnect_) return false;
        connection_ = connect(nullptr, nullptr);
        return connection_ && hasError(connection_) == 0;
    }
    void Release()
    {
        if (connection_ && disconnect_) disconnect_(connection_);
        connection_ = nullptr;
        if (lib_) ::dlclose(lib_);
        lib_ = nullptr;
    }
    ~TXDisplayProbe() { Release(); }

private:
    using TDisconnect = void (*)(void*);
    void* lib_ = nullptr;
    void* connection_ = nullptr;
    TDisconnect disconnect_ = nullptr;
};

}  // namespace

int main(int argc, char** argv)
{
    // Without TZ the C library looks at /etc/localtime again for every local
    // time it works out (a date cell written costs a file status call); named
    // once, the zone is read once. The zone is the one the system sets.
    if (!std::getenv("TZ") && QFile::exists(QStringLiteral("/etc/localtime"))) setenv("TZ", ":/etc/localtime", 0);
    QString odbcError;
    if (!StartODBC(&odbcError)) {
        odbcError.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        odbcError.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        std::fprintf(stderr, "%s\n", odbcError.toLocal8Bit().constData());
        // A command line asked for a log: it says why nothing ran, so an old
        // log never reads as success.
        QStringList arguments;
        for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
        const TCmdLineRequest request = ParseCommandLine(arguments);
        if (!request.SwitchSeen) return 1;
        WriteRefusalLog(request.Options.LogFileName, odbcError);
        return bxRefused;
    }
    // Without a display the program still runs a command line; so it does
    // with a DISPLAY whose server does not answer.
    bool fallbackSet = false;
    TXDisplayProbe probe;
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || !probe.Answers()) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        } else {
            // A display that answered just now can still refuse the plugin's
            // own connection a moment later (a server resetting as another
            // client leaves, or stopping); the plugin would then end the
            // process. Offscreen after it makes that a batch run, as with no
            // display at all.
            qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
            fallbackSet = true;
        }
    }
    // The application object of a batch run is not destroyed: its platform's
    // font database, which a batch run never opens, would read the whole
    // font configuration only to release it (a quarter of a short run's
    // time). The process ends right after the run; what the run wrote is
    // closed by then. The window's application is destroyed as usual.
    auto* application = new TApplication(argc, argv);
    std::unique_ptr<TApplication> windowApplication(application);
    probe.Release();
    // What the program starts (a viewer for the output) picks its own.
    if (fallbackSet) qunsetenv("QT_QPA_PLATFORM");
    QApplication::setApplicationName(QStringLiteral("Sarnith"));
    QApplication::setOrganizationName(QStringLiteral("Pelmor"));
    // The application took the C library's locale from the environment; its
    // number part stays C. The program formats numbers through QLocale, and
    // drivers that turn a value into text with the C library (the
    // PostgreSQL ODBC driver's numeric as text) would otherwise hand over
    // "-1,5000" under de_DE, which no reader takes for -1.5.
    std::setlocale(LC_NUMERIC, "C");
    // Where the locale's case rules are not ASCII's (tr_TR and az_AZ: "I"
    // is no capital "i"), the ODBC driver manager found no "DRIVER=" in a
    // connection string and every ODBC database failed with "Data source
    // name not found". Characters keep their encoding; the case rules of
    // the C library become ASCII's.
    if (std::tolower('I') != 'i' || std::toupper('i') != 'I') {
        if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "C");
    }
    desktable::RegisterFormats();
    // Field pictures in the grid and in HTML and RTF pages are read and drawn
    // by Qt's image classes.
    InstallQtPictureCodec();

    const QString programFolder = paths::ProgramFolder();
    try {
        WriteExamples(programFolder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }

    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    const QString platform = QGuiApplication::platformName();
    const bool display = platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
    if (!display) {
        if (arguments.isEmpty()) {
            std::fprintf(stderr, "There is no display to open the window on; give switches to run a command line.\n");
            return 2;
        }
        g_batchApplication = windowApplication.release();
        return RunBatch(arguments, programFolder);
    }

    InstallPromptForm();
    InstallParamDialog();
    InstallHelpWindow();
    TForm1 form(arguments, programFolder);
    form.OnLogin = ShowLoginDialog;
    form.show();
    const int status = application->exec();
    // A command line ends with the same status with a display as without.
    return status != 0 ? status : form.ExitStatus();
}
