// The desktop-table engine: SQL over a folder of dBase and Paradox tables
// (or of text tables), an Excel workbook or the tables of an
// HTML page, standing in for the Jet ISAM formats and the BDE's standard
// driver. A folder is opened as an in-memory SQLite database in which every
// table file of the folder is a virtual table of ours, named by the file's
// base name (where a ".dbf" and a ".db" file share it, the one of the
// folder's format has it and the other is named with its extension); a
// workbook has one read-only table per worksheet, named as Jet names them
// ("Sheet1$"), and an HTML page one per <table> (its caption, else Table1,
// Table2, ...), see SheetTable.h. A Visual FoxPro database container
// (".dbc") has one read-only table per table it lists, named and with its
// columns named as the container names them (see dbf/DbcContainer.h). SQL
// is SQLite's (which also reads [bracketed] names).
//
// Column types are declared so that a reader of sqlite3_column_decltype can
// type them: VARCHAR(n), INTEGER, BIGINT, NUMERIC(n,d), DOUBLE, DATE
// ("YYYY-MM-DD" text), TIMESTAMP ("YYYY-MM-DD hh:mm:ss" text), BOOLEAN (0/1),
// TEXT (memo) and BLOB.
//
// Writing (dBase and Paradox tables):
// - INSERT appends records, UPDATE changes them, DELETE marks them deleted
//   (dBase) or removes them (Paradox, through pxlib); all straight on the
//   handle. A statement that fails leaves every table file as it was before
//   it (an undo journal, or for Paradox a copy of the files, is kept until
//   the commit). Keyed Paradox tables (with a primary index) are read-only.
// - DROP TABLE t removes t's table file and its memo file; straight on the
//   handle.
// - CREATE TABLE t (columns) makes a new, empty ".dbf" (and memo file), in a
//   Paradox folder a ".db" (and ".mb"): SMALLINT, INTEGER, COUNTER, MONEY,
//   TIME, TIMESTAMP and DECIMAL(n,d) become Paradox's own short, long,
//   auto-increment, money, time, time stamp and BCD fields. An
//   in-memory SQLite table would vanish with the connection, so a plain
//   CREATE TABLE must go through `ExecuteDDL`: callers pass every statement
//   that is not a SELECT to it first and run the statement on the handle
//   themselves only when it answers handled = false. Run directly on the
//   handle, a plain CREATE TABLE fails with a message saying so (nothing is
//   silently kept in memory). "CREATE VIRTUAL TABLE t USING dbf(columns)" is
//   the same thing in SQLite's own words and also works on the handle.
// Column types of CREATE TABLE, as SQL type names map to dBase fields:
// CHAR/VARCHAR/TEXT(n)/STRING(n) -> C(n) (n of 255 or more: memo), MEMO /
// TEXT / CLOB / LONGTEXT -> M, INTEGER / INT / LONG / COUNTER / AUTOINC ->
// N(11), SMALLINT / SHORT / WORD -> N(6), TINYINT / BYTE -> N(4), BIGINT /
// LARGEINT -> N(20), DECIMAL/NUMERIC/NUMBER(n,d) -> N(n,d), FLOAT / DOUBLE /
// REAL -> N(20,6) (with a size (n,d): F(n,d), which holds the shortest text
// of each double, so DOUBLE(24,15) keeps every one whole), MONEY / CURRENCY -> N(20,4), BOOLEAN / LOGICAL / BIT /
// YESNO -> L, DATE -> D, DATETIME / TIMESTAMP -> C(19) text, TIME -> C(12),
// GUID / UNIQUEIDENTIFIER -> C(38), BLOB / IMAGE / BINARY / BYTES / LONGBINARY
// / VARBINARY -> M (dBASE III, IV) or B (dBase 5.0). Constraints (NOT NULL,
// DEFAULT, PRIMARY KEY) are accepted and not kept: dBase has none. After the
// columns, "CHARACTER SET cp866" (or CHARSET, any code page dBase has a
// language driver for, or UTF8) sets the code page of the new dBase table's
// text and field names; without it the table is in Windows-1252. Text that
// the table's code page cannot hold is refused, never stored as "?".
#pragma once

#include <QString>

struct sqlite3;

namespace desktable {

// The format name under which OpenFolder opens a Visual FoxPro database
// container (the FoxPro drivers' "SourceType=DBC"); it is no Jet ISAM format.
inline constexpr char kFoxProContainer[] = "Visual FoxPro DBC";

// A new SQLite connection over the folder (the caller closes it with
// sqlite3_close). `isamFormat` is a Jet ISAM format name: "dBase III",
// "dBase IV", "dBase 5.0" (every ".dbf" and Paradox ".db" file a table; new
// tables made in that dBase version), "Paradox 3.X", "Paradox 4.X",
// "Paradox 5.X", "Paradox 7.X" (the same tables; new tables are Paradox
// tables) or "Text" (every ".csv", ".txt", ".tab" and ".asc" file a table,
// read by its Schema.ini or ".sch" file, see dbf/TextTable.h; read-only); or
// "Excel 3.0" to "Excel 8.0" and "HTML Import", for which `folder` names the
// workbook or the HTML file (read-only); or kFoxProContainer, for which it
// names the ".dbc" file (read-only).
// A table whose file is damaged is still listed; using it fails with the
// reason, naming the file. Throws ESarnError when the folder does not exist
// or the format is not served.
// For workbooks and HTML tables, `firstRowHasNames` false (Jet's HDR=No)
// names the columns F1, F2, ... and reads the first row as a record.
sqlite3* OpenFolder(const QString& folder, const QString& isamFormat, bool firstRowHasNames = true);

// Why a file cannot be an Access database, or an empty string when it can:
// it is missing, empty, does not begin as a Jet or ACE database does, or is
// no whole number of pages. The Access driver fails on such a file without
// a reason the program can show (it writes it to standard error), and on an
// empty one it even connects and fails at the first statement.
QString AccessFileProblem(const QString& fileName);

// True for the ISAM format names OpenFolder serves (compared without regard
// to case).
bool ServesFormat(const QString& isamFormat);

// Registers the Jet version "4.0" and the served ISAM formats with the
// machine-registry stand-in, under "Software\Microsoft\Jet\4.0\ISAM Formats"
// (made the first time the registry is read).
void RegisterFormats();

// Runs a CREATE TABLE statement on a desk-table handle as a new table file.
// For any other statement (or a CREATE TEMP TABLE) it does nothing and sets
// *handled = false. Returns the rows affected (0). Throws ESarnError with the
// reason when the statement is ours but fails.
int ExecuteDDL(sqlite3* db, const QString& sql, bool* handled);

// Why a statement on a desk-table handle that SQLite could not prepare
// fails when it names a table whose file is damaged: that table's reason,
// naming the file (such a table has no columns to name, so SQLite alone
// would only say "no such column"). Empty when it names none.
QString StatementProblem(sqlite3* db, const QString& sql);

}  // namespace desktable
