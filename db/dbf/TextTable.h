// A text table (".csv", ".txt", ".tab", ".asc"), read as the text drivers
// read it: by the file's section of "Schema.ini" in its folder, else by a
// ".sch" file of the same base name (the BDE text driver's), else as
// separated values with the column names on the first line: tabs in a
// ".tab" file, else commas, unless the first line holds no comma but tabs
// or semicolons (the program's own text files without a schema).
//
// Schema.ini keys read: Format (CSVDelimited, TabDelimited, Delimited(x),
// FixedLength), ColNameHeader, CharacterSet (ANSI, OEM, UTF-8, Unicode or a
// code page number), TextDelimiter, ColN=name type [Width n], DateTimeFormat,
// DecimalSymbol, CurrencySymbol, CurrencyDecimalSymbol,
// CurrencyThousandSymbol, MaxScanRows (see below). A ".sch" file gives FILETYPE (VARYING or FIXED), CHARSET,
// DELIMITER, SEPARATOR and FieldN = name,type,width,decimals,offset; such a
// file has no line of column names.
//
// Fields may be enclosed in the text delimiter (a doubled one inside stands
// for one, and line breaks may stand inside). Fields past the names of the
// title line (or of the ColN keys) are kept as columns named F<position>, as
// the Jet text driver names them; a missing name is named the same way.
//
// Text: a byte-order mark decides; else the character set named. ANSI (and
// none named) is the program's own 8-bit code page, the locale's (UTF-8),
// which is how the program's writers write the files they describe as ANSI;
// bytes that are not UTF-8 are read as Windows-1252, the ANSI code page of
// files made on Windows. OEM is the DOS code page of the locale's language
// (866 for Russian, 850 for Western Europe, 437 for US English and the C
// locale, ...). A code page number is that code page exactly.
//
// Column types: a ColN type is kept when every value of the column fits it
// (Integer, Long, Short, Byte: INTEGER; Single, Double, Float: DOUBLE;
// Currency, Decimal: NUMERIC; Bit: BOOLEAN; Date, DateTime: DATE, TIMESTAMP
// or TIME as the values hold; Char, Text: VARCHAR(n); Memo, LongChar: TEXT).
// Otherwise, and for columns without a type, the type comes from the values:
// INTEGER when every non-empty value is a whole number, DOUBLE when every one
// is a number of at most 17 significant digits, DATE or TIMESTAMP when every
// one is a date or a date-time (ISO, or the locale's short date and long time
// as the program writes them), else VARCHAR(longest). A value that does not
// fit the declared type makes the column text, never a NULL. MaxScanRows=n
// (1 to 32767; 0 and no key: every row) is applied as the text driver
// applies it where nothing is lost by it: a column without a type that
// holds no value in its first n rows is text. Where those rows hold values,
// the type still comes from every row (the driver would leave a later value
// that does not fit the first rows' type empty). Empty values
// are NULL, and so is "" in a column of numbers, dates or flags (only a text
// column tells it from NULL).
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <vector>

namespace dbf {

class TTextTable {
public:
    // Throws ESarnError naming the file when it cannot be read, has no
    // column names or its schema cannot be used.
    explicit TTextTable(const QString& fileName);

    const QString& FileName() const { return fileName_; }
    const QStringList& Names() const { return names_; }
    const QStringList& DeclaredTypes() const { return types_; }
    // Row r, column c: a null QVariant for NULL, else qlonglong, double or
    // QString.
    const std::vector<std::vector<QVariant>>& Rows() const { return rows_; }

private:
    QString fileName_;
    QStringList names_;
    QStringList types_;
    std::vector<std::vector<QVariant>> rows_;
};

// The DOS code page of the locale's language (the "OEM" code page).
QString OemCodePage();

}  // namespace dbf
