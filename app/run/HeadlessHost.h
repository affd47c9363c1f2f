// A run host without a window: the values the window's controls would hold,
// kept as plain members. The batch mode without display and the tests drive
// the run engine through it.
#pragma once

#include "RunEngine.h"

#include <functional>

class THeadlessRunHost : public TRunHost {
public:
    QString outputName;
    QString outputDir;
    bool selectedOnly = false;
    bool pingBefore = false;
    QString pingTimeOut = QStringLiteral("200");
    bool autoComplete = false;
    QString sqlTerm = QStringLiteral("^");
    bool batchMode = false;
    TDBInfo* pathInfo = nullptr;
    TDataSet* pathDataSet = nullptr;
    QList<TBookmark> selectedRows;
    QStringList recentOutputNames;
    QString programFolder;
    QString statusTexts[3];
    // Called whenever the run lets the window handle pending input.
    std::function<void()> onProcessMessages;

    QString OutputName() const override { return outputName; }
    QString OutputDir() const override { return outputDir; }
    void SetOutputDir(const QString& dir) override { outputDir = dir; }
    bool SelectedOnly() const override { return selectedOnly; }
    bool PingBefore() const override { return pingBefore; }
    QString PingTimeOut() const override { return pingTimeOut; }
    bool AutoComplete() const override { return autoComplete; }
    QString SQLTerm() const override { return sqlTerm; }
    bool BatchMode() const override { return batchMode; }
    TDBInfo* PathInfo() const override { return pathInfo; }
    TDataSet* PathDataSet() const override { return pathDataSet; }
    QList<TBookmark> SelectedPathRows() const override { return selectedRows; }
    QStringList* RecentOutputNames() override { return &recentOutputNames; }
    void SetStatusText(int panel, const QString& text) override
    {
        if (panel >= 0 && panel < 3) statusTexts[panel] = text;
    }
    void ProcessMessages() override
    {
        if (onProcessMessages) onProcessMessages();
    }
    void SetBusyCursor(bool) override {}
    QString ProgramFolder() const override { return programFolder; }
};
