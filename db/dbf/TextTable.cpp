// Comma-separated text tables; see TextTable.h.
#include "TextTable.h"

#include "CodePage.h"
#include "SafeFile.h"
#include "SarnError.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

namespace dbf {

TTextTable::TTextTable(const QString& fileName) : fileName_(fileName)
{
    QByteArray bytes;
    try {
        bytes = safefile::ReadFile(fileName, safefile::kTextTableLimit, QStringLiteral("The text table"));
    } catch (const ESarnError& e) {
        throw EDatabaseError(QStringLiteral("%1: cannot open the text table: %2")
                                 .arg(QDir::toNativeSeparators(fileName), e.Message()));
    }
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) text = codepage::FromWindows1252(bytes);

    // Split into records of fields.
    std::vector<std::vector<QString>> records;
    std::vector<QString> record;
    QString field;
    bool quoted = false, wasQuoted = false, any = false;
    const qsizetype n = text.size();
    auto endField = [&] {
        // An unquoted empty field is NULL; a quoted one ("") is an empty text.
        if (wasQuoted)
            record.push_back(field.isNull() ? QString(QLatin1String("")) : field);
        else
            record.push_back(field.isEmpty() ? QString() : field);
        field.clear();
        wasQuoted = false;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < n && text[i + 1] == QLatin1Char('"')) { field += c; ++i; }
                else quoted = false;
            } else field += c;
            continue;
        }
        if (c == QLatin1Char('"') && field.trimmed().isEmpty()) { field.clear(); quoted = true; wasQuoted = true; any = true; }
        else if (c == QLatin1Char(',')) { endField(); any = true; }
        else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n')) ++i;
            if (any || !field.isEmpty()) { endField(); records.push_back(std::move(record)); }
            record.clear();
            any = false;
        } else { field += c; any = true; }
    }
    if (any || !field.isEmpty()) { endField(); records.push_back(std::move(record)); }

    if (records.empty())
        throw EDatabaseError(QStringLiteral("%1: the text table has no line of column names").arg(QDir::toNativeSeparators(fileName)));
    for (qsizetype c = 0; c < qsizetype(records[0].size()); ++c) {
        QString name = records[0][size_t(c)].trimmed();
        if (name.isEmpty()) name = QStringLiteral("F%1").arg(c + 1);
        QString unique = name;
        for (int k = 2; names_.contains(unique, Qt::CaseInsensitive); ++k) unique = name + QString::number(k);
        names_ << unique;
    }
    const size_t cols = size_t(names_.size());
    std::vector<bool> allInt(cols, true), allNum(cols, true);
    std::vector<int> longest(cols, 1);
    for (size_t r = 1; r < records.size(); ++r) {
        std::vector<QString>& row = records[r];
        row.resize(cols);  // missing values are NULL, extra ones are dropped
        for (size_t c = 0; c < cols; ++c) {
            const QString& v = row[c];
            if (v.isNull()) continue;
            longest[c] = std::max<int>(longest[c], int(v.size()));
            bool ok = false;
            v.trimmed().toLongLong(&ok);
            if (!ok) allInt[c] = false;
            if (!ok) { v.trimmed().toDouble(&ok); if (!ok) allNum[c] = false; }
        }
        rows_.push_back(std::move(row));
    }
    for (size_t c = 0; c < cols; ++c)
        types_ << (rows_.empty() ? QStringLiteral("VARCHAR(255)")
                   : allInt[c]   ? QStringLiteral("INTEGER")
                   : allNum[c]   ? QStringLiteral("DOUBLE")
                                 : QStringLiteral("VARCHAR(%1)").arg(longest[c]));
}

}  // namespace dbf
