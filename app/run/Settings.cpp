// Reading and writing the stored options; see Settings.h.
#include "Settings.h"

#include "SarnError.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Section names of the settings store: each option is read and written under kSettings, the two
// lists under their own sections and the window rectangle under kPlacement.
const QString kSettings = QStringLiteral("Settings");
const QString kRecentFiles = QStringLiteral("Recent SQL Files");
const QString kRecentOutputs = QStringLiteral("Recent Output Names");
const QString kPlacement = QStringLiteral("Placement");

// Fallback terminator and ping time-out in milliseconds; LoadSettings also puts them in place of a
// stored value it rejects, not only of a missing one.
const QString kDefaultTerm = QStringLiteral("^");
const QString kDefaultTimeOut = QStringLiteral("200");

// The first-start folder; on this platform the user's home folder stands in
// for the system drive's root.
QString DefaultFolder()
{
    return QDir::homePath();
}

}  // namespace

void SetDefaultSettings(TSettingsValues& values, bool bdeInstalled)
{
    values.OutputPath = DefaultFolder();
    values.InitDir = DefaultFolder();
    values.HTMLEncoding.clear();
    values.XMLEncoding.clear();
    values.DBFCodePage = QStringLiteral("DBASE ENU CP437");
    values.AlwaysTryADO = !bdeInstalled;
    values.SQLTerm = kDefaultTerm;
    values.BDELangDriver.clear();
    values.Format = ofXLS;
    values.PingTimeOut = kDefaultTimeOut;
    values.ShowButtonHints = false;
    values.AddDBNum = true;
    values.AddDBName = true;
    values.OpenDestination = true;
    values.LoginPrompt = true;
    values.PingBefore = false;
    values.UseTempTable = false;
    values.RecentSQLFiles.clear();
    values.RecentOutputNames.clear();
}

bool LoadSettings(const TSettingsStore& store, TSettingsValues& values, bool bdeInstalled)
{
    // Starting from a copy of the caller's values keeps their placement, since SetDefaultSettings
    // leaves it alone; that placement then serves as the default of each edge read below.
    TSettingsValues d = values;
    SetDefaultSettings(d, bdeInstalled);
    // An unreadable store still leaves the caller with complete first-start values rather than
    // whatever it held before.
    if (!store.Ok()) {
        values = d;
        return false;
    }
    // Fields are read into a copy and handed to `values` only at the end, so the caller's values
    // are replaced in one step.
    TSettingsValues v = d;

    auto str = [&](const char* name, const QString& def) {
        return store.ReadString(kSettings, QLatin1String(name), def);
    };
    auto flag = [&](const char* name, bool def) { return store.ReadBool(kSettings, QLatin1String(name), def); };

    v.OutputPath = str("Output Path", d.OutputPath);
    v.InitDir = str("InitDir", d.InitDir);
    v.HTMLEncoding = str("HTMLEncoding", d.HTMLEncoding);
    v.XMLEncoding = str("XMLEncoding", d.XMLEncoding);
    v.DBFCodePage = str("DBFCodePage", d.DBFCodePage);
    v.AlwaysTryADO = flag("AlwaysTryADO", d.AlwaysTryADO);
    v.SQLTerm = str("SQLTerm", d.SQLTerm);
    // A present but empty entry wins over the default in the read above, so it is replaced here,
    // which keeps SQLTerm never empty.
    if (v.SQLTerm.isEmpty()) v.SQLTerm = kDefaultTerm;
    v.BDELangDriver = str("BDELangDriver", d.BDELangDriver);
    v.Format = OutputFormatOf(store.ReadInteger(kSettings, QStringLiteral("Format"), d.Format));
    v.PingTimeOut = str("Ping TimeOut", d.PingTimeOut);
    bool isNumber = false;
    // The text is trimmed only for the check: " 150 " passes and is kept with its spaces, while
    // "abc", "0" or "-5" become "200".
    const int timeOut = v.PingTimeOut.trimmed().toInt(&isNumber);
    if (!isNumber || timeOut < 1) v.PingTimeOut = kDefaultTimeOut;
    v.ShowButtonHints = flag("Show Button Hints", d.ShowButtonHints);
    v.AddDBNum = flag("Add DBNum", d.AddDBNum);
    v.AddDBName = flag("Add DBName", d.AddDBName);
    v.OpenDestination = flag("Open destination", d.OpenDestination);
    v.LoginPrompt = flag("Login Prompt", d.LoginPrompt);
    v.PingBefore = flag("Ping Before", d.PingBefore);
    v.UseTempTable = flag("Use Temp Table", d.UseTempTable);

    // The store lists the names "0", "1", ... in numeric order, index 0 being
    // the top of the menu; the first 12 existing files are the most recent.
    for (const QString& name : store.ReadSection(kRecentFiles)) {
        if (v.RecentSQLFiles.size() >= kMaxRecentSQLFiles) break;
        const QString file = store.ReadString(kRecentFiles, name, QString());
        // QFileInfo::isFile rejects folders as well as paths that no longer exist.
        if (!file.isEmpty() && QFileInfo(file).isFile()) v.RecentSQLFiles << file;
    }

    // Unlike the file list, this counts every entry looked at, empty ones included, so at most 31
    // entries are read and fewer than 31 names may be kept.
    int listed = 0;
    for (const QString& name : store.ReadSection(kRecentOutputs)) {
        if (listed++ >= kMaxRecentOutputNamesRead) break;
        const QString entry = store.ReadString(kRecentOutputs, name, QString());
        // Names are kept as stored, without any check of the file system.
        if (!entry.isEmpty()) v.RecentOutputNames << entry;
    }

    // Maximized defaults to false rather than to the caller's value, while each edge defaults to
    // the rectangle held in `values`.
    v.Placement.Maximized = store.ReadBool(kPlacement, QStringLiteral("Maximized"), false);
    v.Placement.Left = store.ReadInteger(kPlacement, QStringLiteral("Left"), d.Placement.Left);
    v.Placement.Right = store.ReadInteger(kPlacement, QStringLiteral("Right"), d.Placement.Right);
    v.Placement.Top = store.ReadInteger(kPlacement, QStringLiteral("Top"), d.Placement.Top);
    v.Placement.Bottom = store.ReadInteger(kPlacement, QStringLiteral("Bottom"), d.Placement.Bottom);

    values = v;
    return true;
}

void SaveSettings(TSettingsStore& store, const TSettingsValues& values, const TPlacement* currentPlacement)
{
    auto str = [&](const char* name, const QString& value) {
        store.WriteString(kSettings, QLatin1String(name), value);
    };
    auto flag = [&](const char* name, bool value) { store.WriteBool(kSettings, QLatin1String(name), value); };

    // The keys match those LoadSettings reads; SQLTerm and Ping TimeOut are written as held,
    // without the corrections applied on reading.
    str("Output Path", values.OutputPath);
    str("InitDir", values.InitDir);
    str("HTMLEncoding", values.HTMLEncoding);
    str("XMLEncoding", values.XMLEncoding);
    str("DBFCodePage", values.DBFCodePage);
    flag("AlwaysTryADO", values.AlwaysTryADO);
    str("SQLTerm", values.SQLTerm);
    str("BDELangDriver", values.BDELangDriver);
    store.WriteInteger(kSettings, QStringLiteral("Format"), values.Format);
    str("Ping TimeOut", values.PingTimeOut);
    flag("Show Button Hints", values.ShowButtonHints);
    flag("Add DBNum", values.AddDBNum);
    flag("Add DBName", values.AddDBName);
    flag("Open destination", values.OpenDestination);
    flag("Login Prompt", values.LoginPrompt);
    flag("Ping Before", values.PingBefore);
    flag("Use Temp Table", values.UseTempTable);

    // Bottom item first, each under its menu index.
    store.EraseSection(kRecentFiles);
    // Writing from the last index down puts the bottom item first in the section, but each key is
    // still its menu index, so LoadSettings, which lists the names in numeric order, gets the same
    // order back.
    for (qsizetype i = values.RecentSQLFiles.size() - 1; i >= 0; --i)
        store.WriteString(kRecentFiles, QString::number(i), values.RecentSQLFiles[i]);

    // Erasing first drops entries beyond the new list's length that an earlier save left behind.
    store.EraseSection(kRecentOutputs);
    for (qsizetype i = 0; i < values.RecentOutputNames.size(); ++i)
        store.WriteString(kRecentOutputs, QString::number(i), values.RecentOutputNames[i]);

    const TPlacement& p = currentPlacement ? *currentPlacement : values.Placement;
    store.WriteInteger(kPlacement, QStringLiteral("Left"), p.Left);
    store.WriteInteger(kPlacement, QStringLiteral("Top"), p.Top);
    store.WriteInteger(kPlacement, QStringLiteral("Right"), p.Right);
    store.WriteInteger(kPlacement, QStringLiteral("Bottom"), p.Bottom);
    store.WriteBool(kPlacement, QStringLiteral("Maximized"), p.Maximized);

    // Ok() is checked once, after Flush, rather than after each write; when it reports failure the
    // error names the store's file and its status text.
    store.Flush();
    if (!store.Ok())
        throw ESarnError(QStringLiteral("The settings could not be saved to \"%1\" (%2).")
                             .arg(store.FileName(), store.StatusText()));
}
