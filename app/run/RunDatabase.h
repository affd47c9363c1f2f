// How a run reaches the databases of the path table: it opens the database
// of one row, runs the run's statements on it and keeps the temporary table
// that gathers every database's rows in the first one. Each engine a path
// entry can name (ADO, BDE) has its implementation; the run's steps only
// talk to this interface.
#pragma once

#include <QString>
#include <QList>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

class TDataSet;
class TParameters;
struct TDBRecord;

// What the run found out about where a row's database lies.
struct TRunPlace {
    // A folder of tables (no file named), and whether it was found as
    // "//address/folder".
    bool IsFolder = false;
    bool UncExists = false;
    // The extension of the row's file, lower case with its dot (".gdb").
    QString FileExt;
};

// Why a row's database cannot be connected to: the heading and the text the
// run's errors list; Failed when it counts as the last statement failing.
struct TConnectRefusal {
    QString Heading;
    QString Message;
    bool Failed = false;
};

// The columns the temporary table gets before those of the first result.
struct TTempColumns {
    bool AddDBNum = false;
    bool AddDBName = false;
    // The sizes of the path table's number and name fields.
    int DBNumSize = 30;
    int DBNameSize = 30;
    // The run's DBF code page, and the texts of the database's row (number
    // and name) that a table of a folder must be able to hold.
    QString DBFCodePage;
    QStringList RowTexts;
};

// Opens a connection through `open`, asking for a login (which `setLogin`
// takes) when it is refused and the run asks for logins.
using TOpenWithLogin = std::function<void(const std::function<void()>& open,
                                          const std::function<void(const QString& user, const QString& password)>& setLogin)>;

class TRunDatabase {
public:
    virtual ~TRunDatabase();

    // Sets up the connection to the row's database (a user and password the
    // row's file names fill in those the row lacks); false with `refusal`
    // when the row gives no way to reach it.
    virtual bool Prepare(TDBRecord& rec, const TRunPlace& place, TConnectRefusal& refusal) = 0;
    virtual void Open() = 0;
    // The user and password of the login dialog, for the next Open.
    virtual void SetLogin(const QString& user, const QString& password) = 0;
    virtual void Close() = 0;
    // The driver of the open database, which decides the SQL dialect.
    virtual QString DriverName() const = 0;
    // Whether statements reach the open database through an ODBC driver
    // (rather than one of the program's own engines).
    virtual bool ThroughOdbcDriver() const { return false; }
    // A setting of the open database's session that its server reports by
    // itself (see TEngineConnection::ReportedSetting); false when unknown
    // without a statement.
    virtual bool ReportedSetting(const QString& /*name*/, QString* /*value*/) const { return false; }

    // The run's query, the same data set for the whole run.
    virtual TDataSet* Query() const = 0;
    virtual void SetStatement(const QString& sql, bool paramCheck) = 0;
    virtual QString StatementText() const = 0;
    virtual TParameters& Parameters() = 0;
    // Opens the statement's rows, or runs a statement without rows; true
    // when there are rows.
    virtual bool OpenOrExecute() = 0;

    // The temporary table, in the database open now: its connection opened
    // (through `openWithLogin`) and its unique name chosen.
    virtual void MakeTemp(const TDBRecord& rec, const TOpenWithLogin& openWithLogin) = 0;
    // Forgets a temporary table that could not be made whole.
    virtual void ResetTemp() = 0;
    // The table's data set; nullptr before MakeTemp.
    virtual TDataSet* TempTable() const = 0;
    virtual bool TempExists() = 0;
    // Creates the table, unless it exists, for the rows of `source`.
    virtual void CreateTemp(TDataSet& source, const TTempColumns& columns) = 0;
    // Stores one row in the temporary table as the values are given (text,
    // whole numbers, doubles, bytes, NULL), where its database keeps any
    // value in any column (SQLite): the table's own fields would turn a
    // later database's bytes, decimals and times into the first one's
    // kinds. Only where TempTakesValuesAsGiven; the others take rows
    // through the table's fields.
    virtual bool TempTakesValuesAsGiven() const { return false; }
    virtual void InsertTempRow(const QList<QVariant>& /*values*/) {}
    // The statement that reads the table's rows back in the order they went
    // in, and how many columns of its own (after the rows' columns) the
    // table has for that order.
    // Whether the table's decimal columns have a scale of their own, past
    // which its database rounds what is stored (not PostgreSQL's numeric,
    // which takes any decimal as it is).
    virtual bool TempDecimalsHaveAScale() const { return true; }
    virtual QString TempSelectStatement() const { return QStringLiteral("select * from ") + tempSqlName_; }
    virtual int TempOrderColumns() const { return 0; }
    // Points the run's query at the temporary table's database.
    virtual void QueryTemp() = 0;
    virtual void DropTemp() = 0;
    // Closes the temporary table's connection and lets it go.
    virtual void FreeTemp() = 0;
    QString TempTableName() const { return tempTableName_; }
    // The table's name as a statement names it.
    QString TempSqlName() const { return tempSqlName_; }

protected:
    QString tempTableName_;
    QString tempSqlName_;
};

// The databases reached through ADO connection strings.
std::unique_ptr<TRunDatabase> MakeADORunDatabase();
// The databases reached through the BDE session (aliases, folders, files
// given an alias); `bdeLangDriver` is the language driver of new aliases.
std::unique_ptr<TRunDatabase> MakeBDERunDatabase(const QString& bdeLangDriver);
