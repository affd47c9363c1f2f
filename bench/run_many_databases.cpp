// One SELECT over 1,000 small SQLite databases into one CSV through the whole
// run (path table, connecting each database, statement, export), beside a
// shell loop that runs the sqlite3 shell on each file and appends to one CSV.
// Prints both times and the run's overhead per database.
#include "ADODB.h"
#include "HeadlessHost.h"
#include "Prompter.h"
#include "RunEngine.h"
#include "Shell.h"
#include "kvODBCUtils.h"
#include "PathModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv)
{
    // Qt reads this variable when QApplication is constructed, so it has to be set first; the run
    // then needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    QString error;
    // StartODBC writes its reason into error when it fails; the bench then stops with status 1
    // before any database is made.
    if (!StartODBC(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // The directory holds every database, the path table and both CSV files; QTemporaryDir removes
    // it when main returns.
    QTemporaryDir dir;
    // The databases, made with the sqlite3 shell, and the path table.
    QString script = QStringLiteral("set -e\ncd '%1'\n").arg(dir.path());
    // Each dbN.db gets a table t with two rows whose a is N, so each database answers the query
    // with two rows, 2,000 for the default 1,000 databases.
    script += QStringLiteral("for i in $(seq 1 %1); do sqlite3 db$i.db \"create table t (a integer, b text); "
                             "insert into t values ($i, 'row one'); insert into t values ($i, 'row two');\"; done\n")
                  .arg(count);
    // One row per database: num 'N', name 'dbN' and constr, a connection string to that file in
    // the directory filled in as %2. The statements are piped into one sqlite3 process.
    script += QStringLiteral("{ echo 'create table paths (num text, name text, constr text);'; "
                             "for i in $(seq 1 %1); do echo \"insert into paths values ('$i', 'db$i', "
                             "'Driver=SQLite3;Database=%2/db$i.db');\"; done; } | sqlite3 paths.db\n")
                  .arg(count)
                  .arg(dir.path());
    // With set -e the script stops at the first failing sqlite3 call, and any nonzero exit ends
    // the bench with 1.
    if (QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}) != 0) return 1;

    TADOConnection paths;
    paths.SetLoginPrompt(false);
    paths.SetConnectionString(QStringLiteral("Driver=SQLite3;Database=") + dir.filePath(QStringLiteral("paths.db")));
    paths.Open();
    TADOTable table;
    table.SetConnection(&paths);
    table.SetTableName(QStringLiteral("paths"));
    table.Open();
    // The field names match the columns of the paths table created above.
    TDBInfo info;
    info.SetDBNumFieldName(QStringLiteral("num"));
    info.SetDBNameFieldName(QStringLiteral("name"));
    info.SetDBADOConStringFieldName(QStringLiteral("constr"));
    info.SetAllDBBaseType(dbtADO);

    // The prompter and beeper are set before the run so that it needs no user; both are unset
    // before return.
    TScriptedPrompter prompter(mrOk);
    SetPrompter(&prompter);
    TRecordingBeeper beeper;
    SetBeeper(&beeper);
    THeadlessRunHost host;
    host.pathInfo = &info;
    host.pathDataSet = &table;
    host.outputDir = dir.path();
    host.programFolder = dir.path();
    host.outputName = QStringLiteral("run.csv");
    TRunInput in;
    in.SQL = QStringLiteral("select a, b from t");
    in.Format = ofCSV;
    // The shell loop selects '$i' and 'db$i' ahead of a and b, so both CSV files carry the same
    // columns.
    in.AddDBNum = in.AddDBName = true;

    // The timing covers building the engine and the run, not the setup above.
    QElapsedTimer timer;
    timer.start();
    TRunEngine engine(host);
    engine.RunOnAllDatabases(in);
    const double runMs = timer.nsecsElapsed() / 1e6;

    // ': > shell.csv' empties the file once; each sqlite3 -csv call then appends its rows.
    timer.restart();
    const QString loop = QStringLiteral("cd '%1' && : > shell.csv && for i in $(seq 1 %2); do "
                                        "sqlite3 -csv db$i.db \"select '$i', 'db$i', a, b from t\" >> shell.csv; done")
                             .arg(dir.path())
                             .arg(count);
    QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), loop});
    const double shellMs = timer.nsecsElapsed() / 1e6;

    std::printf("databases: %d (passed %d, errors: %s)\n", count, engine.Passed(),
                engine.Errors().isEmpty() ? "none" : "yes");
    std::printf("run:        %.0f ms (%.2f ms per database)\n", runMs, runMs / count);
    std::printf("shell loop: %.0f ms (%.2f ms per database)\n", shellMs, shellMs / count);
    // Unset so that no global pointer is left to the prompter and beeper destroyed at return.
    SetPrompter(nullptr);
    SetBeeper(nullptr);
    return 0;
}
