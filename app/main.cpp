// The window program `sarn-window`, which `sarn` hands the process to when
// the environment names a display. Without arguments it opens the main
// window. With arguments and a display the window handles the command line
// itself; when the display does not answer the command line runs in batch
// mode and the program exits with its status. The ODBC driver manager is
// bound before anything else, so a missing one stops the program before any
// window.
#include "Application.h"
#include "Batch.h"
#include "Desktop.h"
#include "HelpWindow.h"
#include "Login.h"
#include "ParamDialog.h"
#include "PromptForm.h"
#include "MainWindow.h"
#include "Paths.h"
#include "QtPictureCodec.h"
#include "Startup.h"

#include <QApplication>

#include <cstdio>
#include <dlfcn.h>
#include <memory>

namespace {

// The application object of a batch run, kept until the process ends.
TApplication* g_batchApplication = nullptr;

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
    const int refused = PrepareProcess(argc, argv);
    if (refused >= 0) return refused;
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
    InstallDesktopServices();
    PrepareLocale();
    // Field pictures in the grid and in HTML and RTF pages are read and drawn
    // by Qt's image classes.
    InstallQtPictureCodec();

    const QString programFolder = paths::ProgramFolder();
    WriteExamples(programFolder);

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
