#include "Startup.h"

#include "Batch.h"
#include "CmdLine.h"
#include "CmdLineRun.h"
#include "DeskTable.h"
#include "Examples.h"
#include "kvADOUtils.h"
#include "kvODBCUtils.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>

int PrepareProcess(int argc, char** argv)
{
    // Without TZ the C library looks at /etc/localtime again for every local
    // time it works out (a date cell written costs a file status call); named
    // once, the zone is read once. The zone is the one the system sets.
    if (!std::getenv("TZ") && QFile::exists(QStringLiteral("/etc/localtime"))) setenv("TZ", ":/etc/localtime", 0);
    QString odbcError;
    if (StartODBC(&odbcError)) return -1;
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

void PrepareLocale()
{
    // The number part of the C library's locale stays C. The program formats
    // numbers through QLocale, and drivers that turn a value into text with
    // the C library (the PostgreSQL ODBC driver's numeric as text) would
    // otherwise hand over "-1,5000" under de_DE, which no reader takes for
    // -1.5.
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
}

void WriteExamples(const QString& programFolder)
{
    try {
        if (!QDir(examples::ExamplesFolder(programFolder)).exists()) return;
        // The dBase format and driver of the path table are looked up only
        // when it is written.
        if (!QFileInfo::exists(examples::ExamplePathTableName(programFolder))) {
            const QString format = examples::DBaseFormatText(GetJetISAMName(QStringLiteral("dBase")),
                                                             FindODBCDriver(QStringLiteral("Microsoft dBase Driver")));
            examples::WriteExamplePathTable(programFolder, QDate::currentDate(), format);
        }
        examples::WriteExampleQuery(programFolder, 1);
        examples::WriteExampleQuery(programFolder, 2);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
}

bool EnvironmentNamesDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty()) {
        // The first of a list ("xcb;offscreen") is tried first; its options
        // follow a colon.
        const QByteArray first = platform.split(';').first().split(':').first().trimmed();
        return first != "offscreen" && first != "minimal";
    }
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || !qEnvironmentVariableIsEmpty("DISPLAY");
}
