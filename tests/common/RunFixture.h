// The run over a path table without a window: a headless host, the prompter,
// beeper and shell seams answered by a script, a temporary folder as program
// and output folder, and the path table opened as the run reads it. The run
// tests of tests/app derive their fixtures from it.
#pragma once

#include "ADODB.h"
#include "HeadlessHost.h"
#include "Prompter.h"
#include "RunEngine.h"
#include "Shell.h"
#include "SqlFixtures.h"
#include "TestEnv.h"
#include "kvODBCUtils.h"
#include "PathModel.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>

namespace testenv {

// A value as an SQL string literal: in single quotes, quotes doubled.
inline QString SqlLiteral(const QString& value)
{
    return QLatin1Char('\'') + QString(value).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

class TRunFixtureBase : public ::testing::Test {
public:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(StartODBC(&error)) << error.toStdString();
        ASSERT_TRUE(dir.isValid());
        SetPrompter(&prompter);
        SetBeeper(&beeper);
        SetShellOpener(&opener);
        host.programFolder = dir.path();
        host.outputDir = dir.path();
    }
    void TearDown() override
    {
        pathTable.reset();
        pathConnection.Close();
        SetPrompter(nullptr);
        SetBeeper(nullptr);
        SetShellOpener(nullptr);
    }

public:
    // Opens the table of path rows on the connection string and hands it and
    // `info` (whose column names the caller sets) to the host.
    void OpenPathTable(const QString& conStr, const QString& tableName)
    {
        pathConnection.SetLoginPrompt(false);
        pathConnection.SetConnectionString(conStr);
        pathConnection.Open();
        pathTable = std::make_unique<TADOTable>();
        pathTable->SetConnection(&pathConnection);
        pathTable->SetTableName(tableName);
        pathTable->Open();
        info.SetAllDBBaseType(dbtADO);
        host.pathInfo = &info;
        host.pathDataSet = pathTable.get();
    }

    QTemporaryDir dir;
    TScriptedPrompter prompter{mrOk};
    TRecordingBeeper beeper;
    TRecordingShellOpener opener;
    THeadlessRunHost host;
    TADOConnection pathConnection;
    std::unique_ptr<TADOTable> pathTable;
    TDBInfo info;
};

}  // namespace testenv
