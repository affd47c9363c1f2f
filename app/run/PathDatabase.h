// The path database of the workspace: the table whose rows list the target
// databases, opened through ADO or the BDE (chosen by the file's extension
// and the options) from a file, a folder of tables, a BDE alias, an ODBC data
// source or a connection string; its columns mapped to the attributes of each
// target database; the path recorded in the path history. The run engine
// reads the open path dataset and the current path values from here; the main
// window shows them (path grid, path menu, caption) and answers the two
// dialogs of an opening through the seams below.
//
// Through the BDE a dBase file opens as a table of its folder, an InterBase
// or Access file through an alias found or added for it, and an alias as
// itself. Without the BDE, where the engine rules choose it, a path that ADO
// can serve (dBase and text tables, folders) is opened through ADO, and any
// other fails with a message saying so.
#pragma once

#include "PathModel.h"

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <vector>

class TADOTable;
class TTable;
class TDataSet;
class TField;
struct TSettingsValues;

// The eleven column names of a path table in the path model's order: number,
// name, address, folder, file name, alias, data source, connection string,
// user name, password, driver.
using TPathColumnNames = std::array<QString, TDBInfo::FieldNameCount>;

// Positions in TPathColumnNames.
enum : int {
    pcNumber = 0, pcName, pcAddress, pcFolder, pcFileName, pcAlias, pcDataSource,
    pcConString, pcUserName, pcPassword, pcDriver
};

// What the path parameters dialog shows and, when not read-only, returns.
struct TPathParams {
    // Shown only.
    QString FileName;
    QString TableName;
    QString ConString;
    QString UserName;
    TDBInfoBaseType BaseType = dbtADO;
    QStringList FieldNames;  // the path dataset's fields (empty when closed)
    // Shown and returned.
    QString Description;
    TPathColumnNames Columns;
    TDBInfoBaseType AllDBBaseType = dbtADO;
};

// One item of the path menu, newest history entry first.
struct TPathMenuItem {
    QString Caption;   // the entry's description
    QString Hint;      // its name, and " (" table ")" when a table is stored
    int Tag = 0;       // 1 for an entry opened through ADO
    int HistoryIndex = -1;
};

// One of the path grid's first ten columns.
struct TPathGridColumn {
    QString FieldName;        // the mapped column name ("" when unmapped)
    TField* Field = nullptr;  // the path dataset's field; nullptr when unmapped or absent
    int Width = 0;            // pixels
};

// The workspace values of the open path database and the opening itself.
class TPathWorkspace {
public:
    // `settings` (not owned, may be null) supplies "AlwaysTryADO".
    explicit TPathWorkspace(const TSettingsValues* settings = nullptr);
    ~TPathWorkspace();
    TPathWorkspace(const TPathWorkspace&) = delete;
    TPathWorkspace& operator=(const TPathWorkspace&) = delete;

    // The path history; MaxCount 14 as the window keeps it.
    TDBInfoList& History() { return history_; }
    const TDBInfoList& History() const { return history_; }

    // The path dataset (nullptr when none): the ADO table or the BDE table;
    // and whether it is open.
    TDataSet* PathDataset() const;
    // The path dataset when it is an ADO table (else nullptr).
    TADOTable* PathTable() const { return table_.get(); }
    // The path dataset when it is a BDE table (else nullptr).
    TTable* PathBDETable() const { return bdeTable_.get(); }
    bool PathOpen() const;

    QString CurPathFileName() const { return curPathFileName_; }
    QString CurPathConString() const { return curPathConString_; }
    QString CurTableName() const { return curTableName_; }

    // Whether the BDE counts as installed; at first the engine's own answer
    // (BDEVersionAtLeast(5)). Tests and a window that decided otherwise set it.
    bool BDEInstalled() const { return bdeInstalled_; }
    void SetBDEInstalled(bool v) { bdeInstalled_ = v; }

    // "Sarnith - " description [" : " table], or "Sarnith" before any opening.
    QString Caption() const { return caption_; }
    // "Select Another Table of the Database..." is offered.
    bool SelectTableEnabled() const { return selectTableEnabled_; }
    // "Reconnect", "Generate command line" and "Properties" are offered.
    bool PathCommandsEnabled() const { return PathOpen(); }

    // The path menu items (at most 14, newest entry first).
    std::vector<TPathMenuItem> PathMenuItems() const;
    // The path grid's first ten columns: number, name, address, folder, file
    // name, alias, data source, connection string, user name, driver.
    const std::vector<TPathGridColumn>& PathGridColumns() const { return gridColumns_; }

    // Opens a path database. Mode 0 opens; 1 opens and always asks the path
    // parameters; 2 shows the parameters of `historyIndex` read-only and
    // returns. historyIndex -1 takes the values from the arguments; 0 or more
    // takes every value from that history entry (fileName, when not empty,
    // still names the file). ConMethod and ConMethodAll are "ADO" or "BDE".
    // Returns true when a path database is open afterwards (for mode 2:
    // always true). Every failure is shown with the error prompt.
    bool OpenPathDatabase(int mode, int historyIndex, const QString& description,
                          const QString& fileName, const QString& tableName,
                          const QString& conString, const QString& userName,
                          const QString& password, const TPathColumnNames& columns,
                          const QString& conMethod, const QString& conMethodAll);

    // The start-up opening of the example path table (no history entry, no
    // parameters dialog): description "Example", the columns DBNUM, DBNAME,
    // DIRNAME and DRV, both engines ADO.
    bool OpenExamplePathDatabase(const QString& exampleFile);

    // Closes and frees the path dataset (failures ignored).
    void ClosePathDatabase();

    // Seams. Each has a default for a run without display.
    // The table list dialog: the caption and the table names; answers the
    // chosen name, "" for cancel. Default: a message that the table must be
    // named, and "".
    std::function<QString(const QString& caption, const QStringList& tables)> OnSelectPathTable;
    // The path parameters dialog; true for OK (then `params` holds the
    // answers). Default: false (for the mapping step with a message saying
    // which columns are missing).
    std::function<bool(TPathParams& params, bool readOnly)> OnPathParams;
    // The third status panel's text ("Opening paths...", then "").
    std::function<void(const QString& text)> OnStatusText;
    // Lets the window handle pending input and repaint (the status text shows
    // before a long opening); nothing without a window.
    std::function<void()> OnProcessMessages;
    // After an opening (successful or not): rebuild the path menu, the
    // caption, the path grid and the enabled commands from the values here.
    std::function<void()> OnPathChanged;
    // Waits on a server while a path database opens (connecting, listing
    // its tables, reading the table): a window makes each call on a worker
    // thread, keeps handling its events meanwhile and lets the user cancel
    // the wait (as dbengine::TWaitRunner, with `cancelled` set when the user
    // did). A cancelled opening ends with the status text "Opening of the
    // path database was cancelled." instead of an error box. Unset: the
    // calls are made at once.
    using TOpenWait = std::function<void(const std::function<void()>& call, const std::function<bool()>& cancel,
                                         int timeoutSeconds, bool& cancelled)>;
    TOpenWait OnOpenWait;

private:
    struct TOpening;
    bool DoOpen(TOpening& o);
    bool BuildFileConString(TOpening& o);
    bool ListTables(TOpening& o, const QString& conString);
    enum class TBDEResult { Opened, Failed, UseADO };
    TBDEResult OpenBDETable(TOpening& o);
    bool PickTable(TOpening& o);
    bool OpenADOTable(TOpening& o);
    QString SelectPathTable(const TOpening& o);
    bool AskPathParams(TPathParams& params, bool readOnly, bool mappingStep);
    void BindGridColumns();
    void ClearGridColumns();
    void Status(const QString& text);
    void Changed();

    const TSettingsValues* settings_;
    TDBInfoList history_;
    std::unique_ptr<TADOTable> table_;
    std::unique_ptr<TTable> bdeTable_;
    QString curPathFileName_;
    QString curPathConString_;
    QString curTableName_;
    QString caption_;
    bool bdeInstalled_ = false;
    bool selectTableEnabled_ = false;
    std::vector<TPathGridColumn> gridColumns_;
};

// The five columns that identify a target database: folder, file name, alias,
// data source, connection string. True when one of them is given.
bool PathColumnsIdentifyTargets(const TPathColumnNames& columns);
