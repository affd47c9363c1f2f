// The workspace's stored options, the recent SQL files, the recent output
// names and the main window's placement, kept in the settings store under the
// sections "Settings", "Recent SQL Files", "Recent Output Names" and
// "Placement". The main window and the batch mode hold the values in a
// TSettingsValues; LoadSettings fills it at start-up, SaveSettings writes it back.
#pragma once

#include "OutputFormat.h"

#include <QString>
#include <QStringList>

class TSettingsStore;

// The window's normal rectangle by its edges, and whether it is maximised.
struct TPlacement {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    bool Maximized = false;
};

// Everything the settings store keeps.
struct TSettingsValues {
    QString OutputPath;       // "Output Path": folder of output names without a folder
    QString InitDir;          // "InitDir": first folder of the open dialogs
    QString HTMLEncoding;     // "HTMLEncoding"
    QString XMLEncoding;      // "XMLEncoding"
    QString DBFCodePage;      // "DBFCodePage": language driver of DBF output
    bool AlwaysTryADO = true; // "AlwaysTryADO": "Connect via ADO" of the path opening
    QString SQLTerm;          // "SQLTerm": statement terminator, never empty
    QString BDELangDriver;    // "BDELangDriver": description of the default language driver
    TOutputFormat Format = ofXLS;  // "Format"
    QString PingTimeOut;      // "Ping TimeOut": milliseconds, a whole number of at least 1
    bool ShowButtonHints = false;
    bool AddDBNum = true;
    bool AddDBName = true;
    bool OpenDestination = true;
    bool LoginPrompt = true;
    bool PingBefore = false;
    bool UseTempTable = false;
    // Full names, index 0 the top item of the recent-files menu (at most 12).
    QStringList RecentSQLFiles;
    // The output-name list, in list order.
    QStringList RecentOutputNames;
    // As read at start-up (defaults: the rectangle the window had before).
    TPlacement Placement;
};

// Most recent SQL files kept; most recent output names read.
inline constexpr int kMaxRecentSQLFiles = 12;
inline constexpr int kMaxRecentOutputNamesRead = 31;

// The values of a first start. "Connect via ADO" is on exactly when no BDE 5
// or later is installed; the two folders are the user's home folder.
// The placement is left as it is in `values`.
void SetDefaultSettings(TSettingsValues& values, bool bdeInstalled);

// Reads every value; a missing one takes its first-start value (the placement
// keeps what `values` holds), and the stored values are corrected as read:
// "Format" outside 0..6 is 0, an empty "SQLTerm" is "^", a "Ping TimeOut" that
// is not a whole number of at least 1 is "200". Recent SQL files that no
// longer exist are dropped. When the store cannot be read, `values` gets the
// first-start values (its placement kept) and false is returned.
bool LoadSettings(const TSettingsStore& store, TSettingsValues& values, bool bdeInstalled);

// Writes every value and both lists (each list section erased first).
// `currentPlacement`, when given, is the window's placement now and is
// written; without it (the window is not in the state start-up gave it) the
// placement read at start-up is written back. Raises ESarnError when the
// store cannot be written.
void SaveSettings(TSettingsStore& store, const TSettingsValues& values,
                  const TPlacement* currentPlacement = nullptr);
