// The ADO facade: connections, queries, tables and commands with the names
// the program uses. A connection string is routed to an engine: ODBC for
// Provider=MSDASQL, DSN=, Driver= and Extended Properties="..."; a data-link
// file for File Name=x.udl; the desktop-table engine (SQLite over a folder of
// dBase or text tables) for Provider=Microsoft.Jet.OLEDB.* with a folder, and
// the mdbtools ODBC driver for .mdb files; the Firebird engine for a driver
// named like InterBase or Firebird that no ODBC driver answers to, and for a
// database ending ".gdb", ".ib" or ".fdb" without a driver. Any other provider
// fails with a message that names it. Data sets buffer all rows on the client, as ADO's
// client cursor does, and sort them by a Sort text ("NAME DESC, QTY").
#pragma once

#include "DataSet.h"
#include "DbEngine.h"
#include "SavedRecordset.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace dbengine {
class TEngineConnection;
}

// Reads the connection string stored in a data-link (.udl) file: UTF-16 LE
// text with a byte-order mark whose connection string follows the line
// "; Everything after this line is an OLE DB initstring". Throws
// EDatabaseError with a clear message when the file cannot be read.
QString ReadDataLinkFile(const QString& fileName);

// How a connection string is served, as the facade decides it.
struct TADORoute {
    enum TKind { rkOdbc, rkDesktop, rkFirebird, rkSqlite, rkUnsupported };
    TKind kind = rkUnsupported;
    dbengine::TFirebirdParams firebird;  // rkFirebird: database, user, password, role
    dbengine::TSqliteFileParams sqlite;  // rkSqlite: a file the SQLite3 ODBC driver's string names
    QString odbcConnectionString;  // rkOdbc: the string given to SQLDriverConnect (rkSqlite: the ODBC string)
    QString folder;                // rkDesktop: the folder of the tables
    QString isamFormat;            // rkDesktop: "dBase III", "Text", ...
    bool firstRowHasNames = true;  // rkDesktop: false for HDR=No / FirstRowHasNames=0
    QString message;               // rkUnsupported: why
};
// Works out the route of an ADO connection string (a .udl file is read).
TADORoute RouteConnectionString(const QString& connectionString);

class TADOConnection {
public:
    TADOConnection();
    ~TADOConnection();
    TADOConnection(const TADOConnection&) = delete;
    TADOConnection& operator=(const TADOConnection&) = delete;

    QString ClassName() const { return QStringLiteral("TADOConnection"); }

    // After a successful open: the string completed by the driver (ODBC) or
    // as given (other engines).
    QString ConnectionString() const;
    void SetConnectionString(const QString& v);
    bool LoginPrompt() const { return loginPrompt_; }
    void SetLoginPrompt(bool v) { loginPrompt_ = v; }
    // Asked before connecting when LoginPrompt is on; false cancels the open.
    std::function<bool(QString& userName, QString& password)> OnLogin;

    bool Connected() const;
    void SetConnected(bool v);
    void Open();
    void Open(const QString& userName, const QString& password);
    void Close();

    // Runs a statement that returns no rows; the result is the number of rows
    // affected (-1 when the engine cannot tell).
    int Execute(const QString& commandText);
    // Table names; with systemTables also the engine's own tables.
    void GetTableNames(QStringList& list, bool systemTables = false);

    // The provider named in the connection string ("MSDASQL" when none).
    QString Provider() const;
    // The database the connection opens by default (Database=, DBQ=,
    // Initial Catalog=, the desktop folder), else empty.
    QString DefaultDatabase() const;
    // The ODBC driver (its name in the driver list) or the desktop format the
    // connection goes through, e.g. "SQLite3", "PostgreSQL Unicode", "dBase".
    QString DriverDescription() const;

    // The engine behind an open connection (nullptr while closed).
    dbengine::TEngineConnection* Engine() const { return engine_.get(); }

private:
    QString connectionString_;
    QString openedString_;
    bool loginPrompt_ = true;
    QString driverDescription_;
    std::unique_ptr<dbengine::TEngineConnection> engine_;
};

// One parameter of a query or command.
class TParameter {
public:
    explicit TParameter(const QString& name = QString()) : name_(name) {}
    QString Name() const { return name_; }
    void SetName(const QString& v) { name_ = v; }
    TFieldType DataType() const { return dataType_; }
    void SetDataType(TFieldType v) { dataType_ = v; }
    // A null QVariant is SQL NULL.
    QVariant Value() const { return value_; }
    void SetValue(const QVariant& v);
    bool IsNull() const { return value_.isNull(); }

private:
    QString name_;
    TFieldType dataType_ = ftUnknown;
    QVariant value_;
};

// The parameters of a query, in the order their names first occur.
class TParameters {
public:
    int Count() const { return int(items_.size()); }
    TParameter* Items(int index) const;  // throws when out of range
    TParameter* operator[](int index) const { return Items(index); }
    TParameter* FindParam(const QString& name) const;  // nullptr when none
    TParameter* ParamByName(const QString& name) const;  // throws "Parameter 'x' not found"
    TParameter* AddParameter(const QString& name);
    void Clear();
    void Assign(const TParameters& other);
    QStringList Names() const;
    // Re-reads the parameter names from an SQL text; parameters that keep
    // their name keep their type and value.
    void ParseSQL(const QString& sql);

private:
    std::vector<std::unique_ptr<TParameter>> items_;
};

// The ":name" parameters of an SQL text turned into "?" with the names in
// order of occurrence. Strings ('...' and "..." with doubled quotes) and
// comments (-- to the line end, /* */) are skipped; "::" and ":=" stay.
struct TParsedSQL {
    QString text;
    QStringList names;
    QList<qsizetype> positions;  // where in text each name's "?" stands
};
TParsedSQL ParseSQLParameters(const QString& sql);

// A plain value (a user name, a password, a folder) as ODBC reads it: braced,
// with "}}" for a brace inside, when it holds ";", "=", a brace or blanks at
// an end.
QString PlainOdbcValue(const QString& v);

// What the ADO data sets share: the connection, the client-side Sort.
class TCustomADODataSet : public TDataSet {
public:
    TCustomADODataSet();
    ~TCustomADODataSet() override;

    QString ClassName() const override { return QStringLiteral("TCustomADODataSet"); }

    TADOConnection* Connection() const { return connection_; }
    void SetConnection(TADOConnection* connection);
    // A connection string of the data set's own (an internal connection is
    // made for it when opened); with a Connection set, that one's string.
    QString ConnectionString() const;
    void SetConnectionString(const QString& v);

    // Client-side order: field names separated by ",", each optionally
    // followed by ASC or DESC; empty keeps the order of the engine.
    QString Sort() const { return sort_; }
    void SetSort(const QString& v);
    QString IndexFieldNames() const { return indexFieldNames_; }
    void SetIndexFieldNames(const QString& v);
    QString IndexName() const { return QString(); }

    bool ParamCheck() const { return paramCheck_; }
    void SetParamCheck(bool v) { paramCheck_ = v; }
    TParameters& Parameters() { return parameters_; }

    // A saved recordset as the data set's rows: assigning one opens the data
    // set on its rows, held on the client (edits stay there); assigning none,
    // a connection or a connection string ends it.
    std::shared_ptr<const TSavedRecordset> Recordset() const { return recordset_; }
    void SetRecordset(std::shared_ptr<const TSavedRecordset> recordset);

protected:
    TADOConnection* ActiveConnection();  // the connection to use, opened
    // Fills the buffers from the assigned recordset; false when there is none.
    bool OpenRecordset();
    void ApplySort();
    void InternalClose() override;
    void InternalAfterOpen() override;

    TADOConnection* connection_ = nullptr;
    std::unique_ptr<TADOConnection> ownConnection_;
    QString sort_;
    QString indexFieldNames_;
    bool paramCheck_ = true;
    TParameters parameters_;
    std::shared_ptr<const TSavedRecordset> recordset_;
};

class TADOQuery : public TCustomADODataSet {
public:
    QString ClassName() const override { return QStringLiteral("TADOQuery"); }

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

    // Runs a statement that returns no rows; the rows affected (-1 unknown).
    int ExecSQL();
    int RowsAffected() const { return rowsAffected_; }
    // Runs the statement once and lets the engine decide: opened on its
    // result set (true), or run without one (false, RowsAffected set).
    bool OpenOrExecute();

protected:
    void InternalOpen() override;

private:
    QStringList sql_;
    QString lineBreak_ = QStringLiteral("\r\n");  // the line break of the text set
    QString text_;
    bool textKept_ = false;
    int rowsAffected_ = -1;
    bool openOrExecute_ = false;
};

class TADOTable : public TCustomADODataSet {
public:
    QString ClassName() const override { return QStringLiteral("TADOTable"); }

    QString TableName() const { return tableName_; }
    void SetTableName(const QString& v) { tableName_ = v; }
    // Opens the table by name rather than by a SELECT (kept for callers; the
    // rows are the same).
    bool TableDirect() const { return tableDirect_; }
    void SetTableDirect(bool v) { tableDirect_ = v; }

protected:
    void InternalOpen() override;
    void InternalPost(int64_t storeRow, bool isNew, int64_t oldStoreRow) override;
    void InternalDelete(int64_t storeRow) override;

private:
    QString QuotedTableName() const;
    QString tableName_;
    bool tableDirect_ = false;
    QString quote_;
};

class TADOCommand {
public:
    QString ClassName() const { return QStringLiteral("TADOCommand"); }
    TADOConnection* Connection() const { return connection_; }
    void SetConnection(TADOConnection* c) { connection_ = c; }
    QString CommandText() const { return commandText_; }
    void SetCommandText(const QString& v);
    bool ParamCheck() const { return paramCheck_; }
    void SetParamCheck(bool v) { paramCheck_ = v; }
    TParameters& Parameters() { return parameters_; }
    // Runs the command; the rows affected (-1 unknown).
    int Execute();

private:
    TADOConnection* connection_ = nullptr;
    QString commandText_;
    bool paramCheck_ = true;
    TParameters parameters_;
};
