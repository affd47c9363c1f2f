// A comma-separated text table (".csv", ".txt"): column names on the first
// line, one record a line after it; fields may be enclosed in double quotes
// (a doubled quote inside stands for one, and line breaks may stand inside).
// The whole file is read at once. Text is UTF-8 (a byte-order mark is
// skipped); a file that is not valid UTF-8 is read as Windows-1252.
//
// Each column is typed from all its values: INTEGER when every non-empty
// value is a whole number, DOUBLE when every one is a number, otherwise
// VARCHAR(longest). Empty values are NULL.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace dbf {

class TTextTable {
public:
    // Throws ESarnError naming the file when it cannot be read or has no
    // column names.
    explicit TTextTable(const QString& fileName);

    const QString& FileName() const { return fileName_; }
    const QStringList& Names() const { return names_; }
    const QStringList& DeclaredTypes() const { return types_; }
    // Row r, column c; a null QString for an empty value.
    const std::vector<std::vector<QString>>& Rows() const { return rows_; }
    bool IsInteger(int column) const { return types_[column] == QLatin1String("INTEGER"); }
    bool IsDouble(int column) const { return types_[column] == QLatin1String("DOUBLE"); }

private:
    QString fileName_;
    QStringList names_;
    QStringList types_;
    std::vector<std::vector<QString>> rows_;
};

}  // namespace dbf
