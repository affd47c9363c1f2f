// The BDE facade: a session with aliases, databases, queries and tables with
// the names the program calls, served by the engines the ADO facade uses.
// Drivers:
//  - "STANDARD": a folder of dBase and Paradox tables (the desktop-table
//    engine; new tables are dBase IV, or Paradox with "DEFAULT DRIVER=PARADOX");
//    a folder path used as a database name is one too; "PARADOX" is the same
//    with new tables in Paradox;
//  - "ODBC": an ODBC data source ("ODBC DSN=" parameter). Every data source
//    the driver manager lists is also an alias of the session by its name;
//  - "MSACCESS": an Access file ("DATABASE NAME=") through the mdbtools ODBC
//    driver, read-only;
//  - "INTRBASE": an InterBase or Firebird database ("SERVER NAME=" a file,
//    or host:path of a server) through the Firebird engine;
//  - any other driver fails with a message that names the
//    driver.
// Aliases are kept in an INI file of ours (QSettings) in the user's config
// folder; every change is written at once, through a temporary file, and
// merged with what another process wrote meanwhile.
#pragma once

#include "ADODB.h"
#include "DataSet.h"
#include "DbEngine.h"
#include "SarnError.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TDatabase;

// Failures of the BDE facade itself (unknown alias, driver not served,
// configuration file unreadable); engine failures keep their own text.
class EDBEngineError : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

namespace bde {

// One language driver: its short name ("DB437US0") and its description
// ("dBASE ENU cp437"). Upper-cased, the descriptions of the dBase drivers are
// the names the DBF writer maps to its language-driver bytes.
struct TLanguageDriver {
    QString Name;
    QString Description;
};
// The fixed list the engine offers, in its own order.
const std::vector<TLanguageDriver>& LanguageDrivers();

// One engine driver: its type name ("STANDARD") and a description.
struct TDriverType {
    QString Name;
    QString Description;
    bool Served;  // false: opening a database of it fails with a clear message
};
const std::vector<TDriverType>& DriverTypes();

// The engine lives in the program itself: its "library" is the running
// executable and its interface level is EngineVersion(). Switching it off
// (tests of the program without the BDE) makes EngineLibraryPath() empty.
QString EngineLibraryPath();
QString EngineVersion();
void SetEngineInstalled(bool installed);

// The alias file used when none is set: "bde-aliases.ini" in the per-user
// config folder of Pelmor/Sarnith.
QString DefaultConfigFile();

// The message of a driver the facade does not serve.
QString DriverNotServedMessage(const QString& driverName);

}  // namespace bde

// The parameters of a BDE query (the ADO parameter list with removal).
class TParams : public TParameters {
public:
    // Removes the parameter (nothing when it is not in the list).
    void RemoveParam(TParameter* param);
};
using TParam = TParameter;

// The default session: aliases, passwords, the databases that are open.
class TSession {
public:
    TSession();
    ~TSession();
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    // The alias file; setting it closes the session.
    QString ConfigFile() const { return configFile_; }
    void SetConfigFile(const QString& fileName);

    // Active once the alias file was read. Open throws EDBEngineError when it
    // cannot be read; the operations below open the session themselves.
    bool Active() const { return active_; }
    void SetActive(bool v) { v ? Open() : Close(); }
    void Open();
    // Closes and forgets the databases the session made for itself.
    void Close();

    // Aliases (names compared without regard to case). IsAlias also knows
    // the ODBC data sources, each an "ODBC" alias with "ODBC DSN=" its name.
    bool IsAlias(const QString& name);
    void GetAliasNames(QStringList& list);
    QString GetAliasDriverName(const QString& name);  // throws for an unknown alias
    void GetAliasParams(const QString& name, QStringList& list);  // "NAME=value" lines
    // Adds an alias of the driver with "NAME=value" parameters; throws when
    // the name is taken, empty or holds a line break.
    void AddAlias(const QString& name, const QString& driver, const QStringList& params);
    // A "STANDARD" alias on a folder ("PATH=", "DEFAULT DRIVER=").
    void AddStandardAlias(const QString& name, const QString& path, const QString& defaultDriver);
    // Sets the given parameters (others stay as they are).
    void ModifyAlias(const QString& name, const QStringList& params);
    void DeleteAlias(const QString& name);

    // Passwords of encrypted desktop tables: accepted, but dBase tables have none.
    void AddPassword(const QString& password);
    void RemoveAllPasswords();

    // The database object named so (nullptr when none), made by the program
    // or by the session for a data set that named an alias or folder.
    TDatabase* FindDatabase(const QString& databaseName) const;
    // Frees a database the session made; one the program owns is closed.
    void FreeDatabase(TDatabase* database);
    // The database a data set of that name uses, opened: the one named so,
    // else a new one the session keeps for it.
    TDatabase* OpenDatabase(const QString& databaseName);

    // Table names of a database (an alias, a folder or a database object's
    // name); a folder lists its ".dbf" files, with the extension when asked.
    // `pattern` is a file pattern ("*.*", "*.dbf").
    void GetTableNames(const QString& databaseName, const QString& pattern, bool extensions, bool systemTables,
                       QStringList& list);

    // The language drivers as "name (description)" lines.
    void GetLanguageDriverList(QStringList& list);
    // The engine drivers as "name (description)" lines.
    void GetDriverList(QStringList& list);

private:
    friend class TDatabase;
    struct TAlias {
        QString Name;
        QString Driver;
        QStringList Params;
    };
    std::vector<TAlias> ReadAliases() const;  // throws EDBEngineError
    void WriteAliases(const std::vector<TAlias>& aliases);
    const TAlias* FindConfigured(const QString& name) const;
    void Register(TDatabase* db);
    void Unregister(TDatabase* db);

    QString configFile_;
    bool active_ = false;
    std::vector<TAlias> aliases_;
    std::vector<TDatabase*> databases_;
    std::vector<std::unique_ptr<TDatabase>> owned_;
};

// The process's default session.
TSession& Session();

// A connection to one database: an alias (AliasName, else DatabaseName when
// it is an alias), a driver with Params, or a folder.
class TDatabase {
public:
    TDatabase();
    ~TDatabase();
    TDatabase(const TDatabase&) = delete;
    TDatabase& operator=(const TDatabase&) = delete;

    QString ClassName() const { return QStringLiteral("TDatabase"); }

    // The name data sets use to reach this database. Taking a name that a
    // database of the program already has throws; one the session made for
    // itself under that name is freed.
    QString DatabaseName() const { return databaseName_; }
    void SetDatabaseName(const QString& v);
    QString AliasName() const { return aliasName_; }
    void SetAliasName(const QString& v);
    QString DriverName() const { return driverName_; }
    void SetDriverName(const QString& v);
    // "NAME=value" lines; they override the alias's own. "USER NAME" and
    // "PASSWORD" log in to ODBC data sources.
    QStringList& Params() { return params_; }
    const QStringList& Params() const { return params_; }

    // With LoginPrompt on, OnLogin is called before a database that takes a
    // login (not a folder) is connected, with the login parameters ("USER
    // NAME=" filled in); what it leaves in them is used. An exception it
    // throws ends the connecting.
    bool LoginPrompt() const { return loginPrompt_; }
    void SetLoginPrompt(bool v) { loginPrompt_ = v; }
    std::function<void(TDatabase* database, QStringList& loginParams)> OnLogin;

    bool Connected() const { return engine_ != nullptr; }
    void SetConnected(bool v) { v ? Open() : Close(); }
    void Open();
    void Close();

    // The driver the database goes through once resolved ("STANDARD", "ODBC", ...).
    QString ResolvedDriver() const { return resolvedDriver_; }
    // The folder of a STANDARD database (empty for others).
    QString Directory() const { return directory_; }
    bool IsSQLBased() const { return resolvedDriver_ != QLatin1String("STANDARD"); }
    bool ReadOnly() const { return readOnly_; }

    void GetTableNames(QStringList& list, bool systemTables = false);
    // Runs a statement that returns no rows; rows affected (-1 unknown).
    int Execute(const QString& sql);

    // The open engine (nullptr while closed).
    dbengine::TEngineConnection* Engine() const { return engine_.get(); }

private:
    friend class TSession;
    TSession* session_ = nullptr;  // cleared when the session goes first
    QString databaseName_, aliasName_, driverName_;
    QStringList params_;
    bool loginPrompt_ = true;
    bool sessionOwned_ = false;
    bool readOnly_ = false;
    QString resolvedDriver_, directory_;
    std::unique_ptr<dbengine::TEngineConnection> engine_;
};

// What TQuery and TTable share: the database they reach by name.
class TDBDataSet : public TDataSet {
public:
    QString DatabaseName() const { return databaseName_; }
    void SetDatabaseName(const QString& v);
    // The database object, opened (through the session).
    TDatabase* Database();

protected:
    QString databaseName_;
};

class TQuery : public TDBDataSet {
public:
    ~TQuery() override;
    QString ClassName() const override { return QStringLiteral("TQuery"); }

    // The statement text, one line per entry.
    QStringList& SQL()
    {
        textKept_ = false;
        return sql_;
    }
    const QStringList& SQL() const { return sql_; }
    // The text as it was set, byte for byte, until the lines are changed.
    QString SQLText() const { return textKept_ ? text_ : sql_.join(lineBreak_); }
    // Sets the text; with ParamCheck the parameters are read from it.
    void SetSQLText(const QString& text);
    void SetSQL(const QStringList& lines);

    bool ParamCheck() const { return paramCheck_; }
    void SetParamCheck(bool v) { paramCheck_ = v; }
    TParams& Params() { return params_; }
    int ParamCount() const { return params_.Count(); }
    TParam* ParamByName(const QString& name) const { return params_.ParamByName(name); }

    // Runs the statement once and lets the engine decide: opened on its
    // result set (true), or run without one (false, RowsAffected set). An
    // empty text runs nothing (false, RowsAffected 0).
    bool OpenOrExecute();
    // Runs a statement that returns no rows; rows affected (-1 unknown). An
    // empty text does nothing.
    int ExecSQL();
    int RowsAffected() const { return rowsAffected_; }

protected:
    void InternalOpen() override;

private:
    bool openOrExecute_ = false;
    QStringList sql_;
    QString lineBreak_ = QStringLiteral("\r\n");  // the line break of the text set
    QString text_;
    bool textKept_ = false;
    bool paramCheck_ = true;
    TParams params_;
    int rowsAffected_ = -1;
};

// One stored index of a table: its name and the fields it orders by,
// separated by ";".
class TIndexDef {
public:
    TIndexDef(const QString& name, const QString& fields) : name_(name), fields_(fields) {}
    QString Name() const { return name_; }
    QString Fields() const { return fields_; }

private:
    QString name_;
    QString fields_;
};

// The stored indexes of a table, as Update last read them. The facade knows
// no stored index: a dBase folder table is read without its index files
// (".mdx", ".ndx") and the indexes of an SQL table are not asked for, so the
// list is empty after every Update. A table is ordered all the same, by any
// of its fields, through IndexFieldNames.
class TIndexDefs {
public:
    int Count() const { return int(items_.size()); }
    TIndexDef* Items(int index) const;  // throws EDatabaseError when out of range
    TIndexDef* operator[](int index) const { return Items(index); }
    // -1 when no index has that name (compared without regard to case).
    int IndexOf(const QString& name) const;
    // Reads the table's stored indexes again.
    void Update();

private:
    std::vector<std::unique_ptr<TIndexDef>> items_;
};

class TTable : public TDBDataSet {
public:
    ~TTable() override;
    QString ClassName() const override { return QStringLiteral("TTable"); }

    // In a folder: a file name; ".dbf" or no extension is a dBase table, ".db"
    // a Paradox table (not served).
    QString TableName() const { return tableName_; }
    void SetTableName(const QString& v);

    // Creates the table from FieldDefs (throws when it exists).
    void CreateTable();
    // The code page of the text of a dBase table CreateTable makes in a
    // folder ("866", "UTF8"; empty: Windows-1252).
    QString CharacterSet() const { return characterSet_; }
    void SetCharacterSet(const QString& v) { characterSet_ = v; }
    bool Exists();
    // Drops the table (closing it first).
    void DeleteTable();

    // The order of the rows: field names separated by ";", each ascending,
    // compared as the ADO data sets' Sort compares (NULL first, text without
    // regard to case, rows of equal keys in the table's own order). The rows
    // are ordered on the client, so any field will do; empty keeps the
    // table's own order. Setting it clears IndexName. While the table is
    // open the rows are reordered at once and the current record stays
    // current; a name that is no field of the table throws and leaves the
    // order, the list and IndexName as they were. A closed table takes the
    // list as it stands and orders its rows when it opens (the open fails on
    // a name that is no field).
    QString IndexFieldNames() const { return indexFieldNames_; }
    void SetIndexFieldNames(const QString& v);
    // A stored index by name, one of IndexDefs, whose fields then order the
    // rows; setting it clears IndexFieldNames. A name IndexDefs does not hold
    // throws "Index 'x' not found" (at once while open, else when opening)
    // and changes nothing; empty goes back to the table's own order.
    QString IndexName() const { return indexName_; }
    void SetIndexName(const QString& v);
    TIndexDefs& IndexDefs() { return indexDefs_; }
    const TIndexDefs& IndexDefs() const { return indexDefs_; }

protected:
    void InternalOpen() override;
    void InternalAfterOpen() override;
    void InternalPost(int64_t storeRow, bool isNew, int64_t oldStoreRow) override;
    void InternalDelete(int64_t storeRow) override;

private:
    // The name as the engine knows it (a folder: the file's base name),
    // checking the driver of its extension.
    QString EngineTableName(TDatabase* db) const;
    QString Quoted(TDatabase* db, const QString& name) const;
    // The fields an index name orders by; throws when IndexDefs lacks it.
    QString IndexNameFields(const QString& name) const;
    // Orders the open table's rows by fields separated by ";" (empty: the
    // table's own order); throws before anything moves.
    void OrderRows(const QString& fields);
    QString tableName_;
    QString characterSet_;
    QString indexFieldNames_;
    QString indexName_;
    TIndexDefs indexDefs_;
};
