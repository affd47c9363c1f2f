// What the ADO and BDE facades share on their way to the engines: listing
// from the ODBC driver manager, connecting a desktop-table folder, binding
// ":name" parameters to the "?" of a statement, and the statements that write
// one record of a data set back to its table. Internal to platform/.
#pragma once

#include "ADODB.h"
#include "DataSet.h"
#include "DbEngine.h"
#include "OdbcApi.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace dbengine {

// What the driver manager lists: the installed drivers (SQLDrivers) or the
// data sources (SQLDataSources).
enum class TOdbcList { Drivers, DataSources };
// The names in that list, through the program's environment (a temporary
// ODBC 3 one when it holds none); an empty list when the driver manager
// cannot be loaded or fails.
QStringList OdbcNames(TOdbcList what);

// The attributes of an installed ODBC driver (its section of odbcinst.ini:
// "DRIVER" the library, ...), keys in upper case; empty when no driver has
// that name or the driver manager cannot be loaded. Read once a process.
QMap<QString, QString> OdbcDriverAttributes(const QString& driver);
// The driver and the items of a data source (its odbc.ini section, the
// user's before the system's), keys in upper case; false when there is no
// such data source or its items cannot be read.
bool OdbcDataSourceItems(const QString& dsn, QString* driver, QMap<QString, QString>* items);

// Opens a folder of desktop tables in an ISAM format ("dBase IV", "Text") as
// an engine whose CREATE TABLE makes the table files; the engine's driver is
// the format. Desktop-table failures become EDatabaseError with their text.
// `firstRowHasNames` false reads a workbook's or page's first row as a record.
std::unique_ptr<TEngineConnection> ConnectDesktopFolder(const QString& folder, const QString& isamFormat,
                                                        const QString& connectionString, bool firstRowHasNames = true);

// How a facade turns the text value of a parameter into its data type, and
// what it says when a name of the statement has no parameter.
struct TParamBinding {
    QStringList trueTexts;   // lower case: the texts that are true for ftBoolean
    QStringList falseTexts;  // lower case: the texts that are false
    bool longTimeFirst;      // ftTime tries the locale's long format before the short one
    QString (*missingMessage)(const QString& name);
};

// A parameter's value as the engines bind it: a text value is converted to
// the parameter's data type (numbers, booleans, dates and times in the
// locale's short format or ISO 8601). Throws EDatabaseError "'x' is not a
// valid value for parameter 'p'" when it cannot be.
TBoundParam BoundValue(const TParameter& param, const TParamBinding& binding);

// A statement as the engine gets it: the text and the values of its "?".
struct TBoundStatement {
    QString text;
    std::vector<TBoundParam> params;
};
// With paramCheck the ":name" parameters of `sql` become "?" bound to the
// values of `params` in order of occurrence; without it the text goes as it is.
TBoundStatement BindStatement(const QString& sql, bool paramCheck, const TParameters& params,
                              const TParamBinding& binding);

// A query data set's Open, shared by the ADO and BDE queries: the rows of the
// statement go into `store`, all of them, or with blockRows > 0 (a
// unidirectional data set) the first block, the others coming from the
// returned source. With `orExecute` a statement that returns no rows runs as
// it is: `rowsAffected` gets its rows and TNoResultSet is thrown.
std::unique_ptr<TRowSource> OpenQueryRows(TEngineConnection& engine, const TBoundStatement& st, bool orExecute,
                                          int64_t blockRows, TFieldDefs& defs, TRowStore& store, int& rowsAffected);
// A query data set's OpenOrExecute, shared by the ADO and BDE queries: opens
// `query` with `orExecute` (the flag its InternalOpen hands to OpenQueryRows)
// raised for this one open. True when the statement gave a result set; false
// when it ran without one, the rows it changed already kept by the query.
// Any other failure reaches the caller; the flag is lowered in every case.
bool OpenOrExecute(TDataSet& query, bool& orExecute);

// An SQL text as the lines of an SQL property (none for an empty text).
QStringList SQLLines(const QString& text);
// The first line break of an SQL text (CR LF when it has none), which joins
// the lines again: a statement reaches the engine with its own line breaks,
// so a literal or a body that spans lines is stored as written.
QString SQLLineBreak(const QString& text);

// A stored cell as the engines bind it (NULL for row -1).
TBoundParam CellValue(const TRowStore& store, int col, TFieldType type, int64_t row);
// False for the types a WHERE clause cannot compare exactly (memos, blobs, floats).
bool UsableInWhere(TFieldType type);

// The statements that write one record back to its table, the values read
// from the data set's store rows. `column` gives the quoted column name of a
// field; `table` is quoted already.
using TColumnName = std::function<QString(const TField* field)>;
// Inserts the non-NULL values (the first column as NULL when all are NULL).
// Throws EDatabaseError "<messagePrefix>The table has no fields" for a data
// set without fields.
TBoundStatement InsertRowStatement(const TDataSet& ds, const QString& table, int64_t storeRow,
                                   const TColumnName& column, const QString& messagePrefix);
// Sets every column of the row that held the old values (compared where the
// type allows).
TBoundStatement UpdateRowStatement(const TDataSet& ds, const QString& table, int64_t storeRow,
                                   int64_t oldStoreRow, const TColumnName& column);
TBoundStatement DeleteRowStatement(const TDataSet& ds, const QString& table, int64_t storeRow,
                                   const TColumnName& column);

}  // namespace dbengine
