// The program `sarn`. A command line without a display runs here, in batch
// mode, and the program exits with its status; it loads no GUI library, so
// a short run starts as fast as the engine's own client. Where the
// environment names a display, no argument is given, or an argument is one
// of Qt's own options ("-platform", "-style", ...), the window program beside
// it (`sarn-window`) takes over the process with the same arguments: it
// opens the main window, or runs the command line in the window, or in batch
// mode when the display does not answer.
#include "Batch.h"
#include "Paths.h"
#include "Startup.h"

#include <QCoreApplication>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <unistd.h>

namespace {

// The window program's file, beside this one.
std::string WindowProgram()
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "sarn-window";
    std::string path(self, size_t(n));
    const size_t slash = path.rfind('/');
    return path.substr(0, slash == std::string::npos ? 0 : slash + 1) + "sarn-window";
}

// Hands the process over to the window program; returns only when it could
// not be started, having said so.
void RunWindowProgram(char** argv)
{
    const std::string program = WindowProgram();
    ::execv(program.c_str(), argv);
    std::fprintf(stderr, "The window program %s could not be started: %s\n", program.c_str(), std::strerror(errno));
}

// Qt's own options ("-platform offscreen", "--style=fusion") are the window
// program's to read, as they were before the batch program stood apart: the
// program's switches start with "/".
bool HasQtOption(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-') return true;
    return false;
}

// The arguments without Qt's own options, as the window program's
// application object leaves them (for a command line run here when the
// window program could not be started).
QStringList WithoutQtOptions(const QStringList& arguments)
{
    // The options and whether each takes the next argument as its value.
    static const std::pair<QLatin1StringView, bool> kOptions[] = {
        {QLatin1StringView("platform"), true},   {QLatin1StringView("platformpluginpath"), true},
        {QLatin1StringView("platformtheme"), true}, {QLatin1StringView("plugin"), true},
        {QLatin1StringView("qwindowgeometry"), true}, {QLatin1StringView("geometry"), true},
        {QLatin1StringView("qwindowicon"), true}, {QLatin1StringView("icon"), true},
        {QLatin1StringView("qwindowtitle"), true}, {QLatin1StringView("title"), true},
        {QLatin1StringView("display"), true},    {QLatin1StringView("style"), true},
        {QLatin1StringView("stylesheet"), true}, {QLatin1StringView("session"), true},
        {QLatin1StringView("name"), true},       {QLatin1StringView("dialogs"), true},
        {QLatin1StringView("reverse"), false},   {QLatin1StringView("widgetcount"), false},
        {QLatin1StringView("nograb"), false},    {QLatin1StringView("dograb"), false},
        {QLatin1StringView("sync"), false},
    };
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        QStringView name(a);
        if (!name.startsWith(QLatin1Char('-'))) {
            kept << a;
            continue;
        }
        name = name.mid(name.startsWith(QLatin1String("--")) ? 2 : 1);
        const qsizetype eq = name.indexOf(QLatin1Char('='));
        if (eq >= 0) name = name.left(eq);
        bool known = false;
        for (const auto& [option, takesValue] : kOptions) {
            if (name != option) continue;
            known = true;
            if (takesValue && eq < 0) ++i;
            break;
        }
        if (!known) kept << a;
    }
    return kept;
}

// The application object of the run, never destroyed.
QCoreApplication* g_application = nullptr;

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || EnvironmentNamesDisplay() || HasQtOption(argc, argv)) {
        RunWindowProgram(argv);
        // Without the window program a command line still runs, in batch
        // mode, as it would where no display answers.
        if (argc < 2) return 2;
        std::fprintf(stderr, "The command line runs in batch mode.\n");
    }
    const int refused = PrepareProcess(argc, argv);
    if (refused >= 0) return refused;
    // The application object stays until the process ends, as the window
    // program's does in batch mode: threads a client library keeps (the
    // Firebird client's, ending its connections on a stop signal) may still
    // be about when main returns.
    g_application = new QCoreApplication(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Sarnith"));
    QCoreApplication::setOrganizationName(QStringLiteral("Pelmor"));
    PrepareLocale();
    const QString programFolder = paths::ProgramFolder();
    WriteExamples(programFolder);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return RunBatch(WithoutQtOptions(arguments), programFolder);
}
