// Read-only tables that the desktop-table engine holds in memory: the sheets
// of an Excel workbook (ExcelTables.cpp, through FreeXL) and the <table>s of
// an HTML page (HtmlTables.cpp, through libxml2's HTML parser). The first row
// of each gives the column names, as Jet reads such files by default; the
// other rows are the records. Column types are chosen so that no value
// changes on the way: a column of whole numbers is INTEGER (BIGINT beyond 32
// bits), of numbers DOUBLE, of dates DATE, of date-times TIMESTAMP, of times
// TIME; a column that mixes kinds is VARCHAR(n) (TEXT beyond 255 characters)
// with each value as its text.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

namespace desktable {

struct TSheetTable {
    QString Name;
    QStringList Columns;        // unique without regard to case, none empty
    QStringList DeclaredTypes;  // one SQL type name per column
    // One entry per column: a null QVariant is NULL; qlonglong, double or
    // QString otherwise (dates and times as "YYYY-MM-DD", "YYYY-MM-DD
    // hh:mm:ss" and "hh:mm:ss" text).
    std::vector<std::vector<QVariant>> Rows;
};

// A cell as a reader found it, before the column's type is chosen.
struct TSheetCell {
    enum TKind { ckEmpty, ckInteger, ckDouble, ckText, ckDate, ckDateTime, ckTime };
    TKind Kind = ckEmpty;
    qlonglong Integer = 0;
    double Double = 0;
    QString Text;  // ckText, and the ISO text of ckDate, ckDateTime, ckTime
};

// Builds a table from a grid of cells: row 0 names the columns (an empty name
// becomes F1, F2, ... by position, a repeated one gets a number), rows without
// any value are left out, and each column gets its type. Without
// `firstRowHasNames` (Jet's HDR=No) every column is named F1, F2, ... and row
// 0 is a record like the others.
TSheetTable MakeSheetTable(const QString& name, const std::vector<std::vector<TSheetCell>>& grid,
                           bool firstRowHasNames = true);

// Every worksheet of an Excel workbook (BIFF 2 to 8, ".xls"), named as Jet
// names them: the sheet name followed by "$". Throws EDatabaseError naming
// the file when it cannot be read.
std::vector<TSheetTable> ReadExcelWorkbook(const QString& fileName, bool firstRowHasNames = true);

// Every <table> of an HTML file, named by its <caption>, else Table1, Table2,
// ... in document order (a table inside another counts on its own). Throws
// EDatabaseError naming the file when it cannot be read.
std::vector<TSheetTable> ReadHtmlTables(const QString& fileName, bool firstRowHasNames = true);

}  // namespace desktable
