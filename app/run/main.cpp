// The program `sarn`. A command line without a display runs here, in batch
// mode, and the program exits with its status; it loads no GUI library, so
// a short run starts as fast as the engine's own client. Where the
// environment names a display, or no switch is given, the window program
// beside it (`sarn-window`) takes over the process with the same arguments:
// it opens the main window, or runs the command line in the window, or in
// batch mode when the display does not answer.
#include "Batch.h"
#include "Paths.h"
#include "Startup.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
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

int RunWindowProgram(char** argv)
{
    const std::string program = WindowProgram();
    ::execv(program.c_str(), argv);
    std::fprintf(stderr, "The window program %s could not be started: %s\n", program.c_str(), std::strerror(errno));
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || EnvironmentNamesDisplay()) return RunWindowProgram(argv);
    const int refused = PrepareProcess(argc, argv);
    if (refused >= 0) return refused;
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Sarnith"));
    QCoreApplication::setOrganizationName(QStringLiteral("Pelmor"));
    PrepareLocale();
    const QString programFolder = paths::ProgramFolder();
    WriteExamples(programFolder);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return RunBatch(arguments, programFolder);
}
