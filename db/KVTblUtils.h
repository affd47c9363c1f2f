// Target database products (TDBKind) and what they demand of SQL text: the
// column type names of each product, the quoting and length rules of field
// names, and the CREATE TABLE text that the temporary-table mode and the
// table writers run. The SQL scanner takes its dialect rules from the same
// product table.
#pragma once

#include "FieldTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

// Integer code of a target database product. Codes without a name (3, 8,
// 17 to 22) have no producer; they occur only as rows of the type tables.
using TDBKind = int;

enum : int {
    dbkStandard = 0,
    dbkDBase = 1,
    dbkParadox = 2,
    dbkText = 4,
    dbkHTML = 5,
    dbkAccess = 6,
    dbkInterBase = 7,
    dbkIngres = 9,
    dbkOracle = 10,
    dbkSQLServer = 11,
    dbkMySQL = 12,
    dbkSybase = 13,
    dbkInformix = 14,
    dbkDB2 = 15,
    dbkLotus = 16,
};

// One row of the product table: every rule that hangs on a product code.
struct TDBKindInfo {
    TDBKind Code;
    const char* Name;        // "dbkStandard", ... ("" for codes without a name)
    const char* Product;     // "none recognised", "dBase, FoxPro", ...
    int MaxNameLength;       // longest field name MakeValidFieldNames leaves
    bool HashComments;       // scanner: "#" starts a comment to the line end
    bool BraceComments;      // scanner: "{" ... "}" is a comment
    bool ColonAssign;        // scanner: ":=" is an assignment, not a parameter
};

// The row for a code; codes outside 0..22 get the row of a code without a name.
const TDBKindInfo& DBKindInfo(TDBKind kind);

// A column as the data layer defines it (the TFieldDef of a result): for
// ftBCD and ftFMTBcd Size is the scale and Precision the total digits (0 or
// below when unknown).
struct TFieldDefInfo {
    QString Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;
    int Precision = 0;
    bool Required = false;
};

// A column description for CREATE TABLE, with Size and Precision as the type
// mapping reads them: Size is the length (or, for decimals, the total digits),
// Precision the digits after the point (-1 when there is none).
struct TFieldDescription {
    QString Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;
    int Precision = -1;
    bool Required = false;
    QString DefaultValue;   // put after " DEFAULT " when not empty
};

// The description of a data-layer field definition: precision -1; a decimal
// gets its scale as precision and its total digits (12 when unknown) as size.
TFieldDescription FieldDescFromDef(const TFieldDefInfo& def);

// True when the first character is a double quote and the next one is the last.
bool IsQuoted(const QString& name);

// True when the name holds a control character, blank, DEL or one of
// " ` @ ! # % & ' ( ) * + , / : ; < = > ? [ \ ] ^ { | } ~.
bool NeedsQuotes(const QString& name);

// Column type text of one field for a product, with " DEFAULT x" and
// " NOT NULL" appended as the description asks.
QString FieldTypeToSQL(TDBKind kind, const TFieldDescription& field, bool throughADO);

// The CREATE TABLE statement for a product. The columns come from `fieldDefs`
// when given, else from `descriptions`. With a name map ("target=source"
// lines) the map is first cleaned by MakeValidFieldNames and gives the columns
// in its order: each target name takes the type of its source field. Raises
// ESarnError "Field '<name>' not found" for a source field that is missing.
QString CreateTableSQL(TDBKind kind, const QList<TFieldDefInfo>* fieldDefs,
                       const QList<TFieldDescription>* descriptions, const QString& tableName,
                       QStringList* nameMap, bool throughADO);

// A column name as CREATE TABLE writes it for the product and table.
QString QuoteColumnName(TDBKind kind, const QString& name, const QString& tableName,
                        bool throughADO);

// Cleans every target name of a "target=source" map in place: cut to the
// product's length, bad characters replaced, clashes numbered.
void MakeValidFieldNames(QStringList& nameMap, TDBKind kind);

// Index of the definition of that name (case-insensitive), -1 when none.
int FieldDefIndex(const QList<TFieldDefInfo>& fieldDefs, const QString& name);
// Index of the name among field names (case-insensitive), -1 when none.
int FieldNameIndex(const QStringList& fieldNames, const QString& name);

// Display name of a field type ("String", "SmallInt", ..., "Unknown").
QString FieldTypeName(TFieldType type);

// The fields an ORDER BY clause names, separated by ";": each item is a field
// of `fieldNames` (an ordinal N names the N-th of `fieldDefNames`); an item
// naming no field gives an empty item; a clause holding "(" gives "".
QString OrderFieldsFromClause(const QString& clause, const QStringList& fieldDefNames,
                              const QStringList& fieldNames);

// Products whose own type names keep every value of a result whole in a
// table made for it (the temporary table): booleans as booleans, decimals at
// their precision, 64-bit and unsigned integers, text of any length, bytes.
enum TWholeValueProduct { wvpNone, wvpPostgreSQL, wvpMySQL, wvpDBaseFolder };

// The product of a connection's driver ("PostgreSQL Unicode", "MariaDB
// Unicode", the "dBase IV" folder format); wvpNone for every other.
TWholeValueProduct WholeValueProductOfDriver(const QString& driverDescription);

// The product's own type name for a field.
QString WholeValueColumnType(TWholeValueProduct product, const TFieldDefInfo& def);

// CREATE TABLE for the product: "create table " + name + " (", each column
// on its own line ("\r\n  " + quoted name + " " + type + ","), the last
// comma dropped, "\r\n)". Names are quoted as the product quotes them and
// kept whole; for a dBase folder they are cut to the 10 bytes a field name
// holds in `characterSet` (numbered where two then clash), and the table
// text ends with " CHARACTER SET " + `characterSet` when one is given.
QString WholeValueCreateTableSQL(TWholeValueProduct product, const QString& tableName,
                                 const QList<TFieldDefInfo>& defs, const QString& characterSet = QString());

// A column name quoted as the product quotes names.
QString WholeValueQuotedName(TWholeValueProduct product, const QString& name);
