// The text and CSV writers and their schema files ("Schema.ini" for the ADO
// text driver, ".sch" for the BDE text driver).
#include "kvDBGridExport.h"

#include "SarnError.h"
#include "kvIniSection.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>

#include <cstring>

namespace {

QString PadText(const QString& text, int width)
{
    if (width < 0) width = 0;
    if (text.size() >= width) return text.left(width);
    return text + QString(width - text.size(), QLatin1Char(' '));
}

// The usual case of PointDecimalText, decided without comparing strings: a
// "." point and no group separator in the text leave the text as it is.
bool KeepsNumberText(const QString& text, const QString& point, const QString& group)
{
    return point.size() == 1 && point.at(0) == QLatin1Char('.') &&
           (group.isEmpty() || (group.size() == 1 && !text.contains(group.at(0))));
}

// Whether the text holds one of four bytes; eight bytes at a time.
bool HoldsAnyOf(std::string_view text, char a, char b, char c, char d)
{
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    const uint64_t pa = kOnes * static_cast<unsigned char>(a), pb = kOnes * static_cast<unsigned char>(b),
                   pc = kOnes * static_cast<unsigned char>(c), pd = kOnes * static_cast<unsigned char>(d);
    // Nonzero exactly when some byte of x is zero.
    const auto zeroByte = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    size_t i = 0;
    for (uint64_t w; i + 8 <= text.size(); i += 8) {
        std::memcpy(&w, text.data() + i, 8);
        if (zeroByte(w ^ pa) | zeroByte(w ^ pb) | zeroByte(w ^ pc) | zeroByte(w ^ pd)) return true;
    }
    for (; i < text.size(); ++i) {
        const char x = text[i];
        if (x == a || x == b || x == c || x == d) return true;
    }
    return false;
}

bool NeedsCsvQuotes(const QString& text, QChar separator)
{
    const char16_t sep = separator.unicode();
    const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
    for (const char16_t* end = p + text.size(); p < end; ++p) {
        const char16_t c = *p;
        if (c == sep || (c <= u'"' && (c == u'"' || c == u'\r' || c == u'\n'))) return true;
    }
    return false;
}

// A separated text cell that would not read back as one cell: it holds the
// separator, a tab or a line break, or begins with a double quote.
bool NeedsTextQuotes(const QString& text, QChar separator)
{
    if (text.isEmpty()) return false;
    if (text.at(0) == QLatin1Char('"')) return true;
    const char16_t sep = separator.unicode();
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == sep || c == u'\t' || c == u'\r' || c == u'\n') return true;
    }
    return false;
}

// Fixed-width cells cannot be quoted: a tab or a line break becomes a blank.
int BlankBreaks(QString& text)
{
    int n = 0;
    for (QChar& c : text)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            c = QLatin1Char(' ');
            ++n;
        }
    return n;
}

}  // namespace

bool IsNumericFieldType(TFieldType type)
{
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
        return true;
    default:
        return false;
    }
}

QString PointDecimalText(const QString& text)
{
    const QLocale loc;
    return PointDecimalText(text, loc.decimalPoint(), loc.groupSeparator());
}

QString PointDecimalText(const QString& text, const QString& point, const QString& group)
{
    const bool pointIsDot = point == QLatin1String(".");
    if (pointIsDot && (group.isEmpty() || !text.contains(group))) return text;
    // Only the text of a number is touched; words a handler put in stay.
    for (QChar c : text) {
        if ((c.isLetter() && c != QLatin1Char('e') && c != QLatin1Char('E')) || c == QLatin1Char('"')) return text;
    }
    QString t = text;
    if (!group.isEmpty() && group != point) t.remove(group);
    if (!pointIsDot) t.replace(point, QLatin1String("."));
    return t;
}

QString QuotedCsvText(const QString& text)
{
    QString t = text;
    t.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + t + QLatin1Char('"');
}

void GetTextFieldType(const TExportColumn& column, bool includeMemo, int kind, int& width, QString& typeName)
{
    const bool ado = kind == 1;
    const TFieldType type = column.Field ? column.Field->DataType() : ftUnknown;
    switch (type) {
    case ftSmallint:
    case ftWord:
        width = 14;
        typeName = ado ? QStringLiteral("Integer") : QStringLiteral("NUMBER");
        break;
    case ftInteger:
    case ftAutoInc:
        width = 18;
        typeName = ado ? QStringLiteral("Integer") : QStringLiteral("NUMBER");
        break;
    case ftLargeint:
        width = 20;
        typeName = ado ? QStringLiteral("Integer") : QStringLiteral("LONGINT");
        break;
    case ftBoolean:
        width = 1;
        typeName = ado ? QStringLiteral("Bit") : QStringLiteral("BOOL");
        break;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:  // a decimal is a number too; its size counts digits after the point
        width = 20;
        typeName = ado ? QStringLiteral("Float") : QStringLiteral("FLOAT");
        break;
    case ftDate:
    case ftTime:
        width = ado ? 20 : 12;
        typeName = ado ? QStringLiteral("Date") : QStringLiteral("CHAR");
        break;
    case ftDateTime:
        width = 20;
        typeName = ado ? QStringLiteral("Date") : QStringLiteral("CHAR");
        break;
    default:
        width = column.Field ? column.Field->Size() : 0;
        if (width == 0) width = 255;
        if (type == ftMemo && !includeMemo) width = 6;
        typeName = ado ? QStringLiteral("Char") : QStringLiteral("CHAR");
        break;
    }
}

namespace {

TExportColumn ColumnOf(TExportGrid* grid, const TExportMapping& m)
{
    int col = grid ? grid->FieldColumnIndex(m.FieldName) : -1;
    if (col < 0) throw ESarnError(QStringLiteral("Field '%1' not found").arg(m.FieldName));
    return grid->Column(col);
}

}  // namespace

void WriteTextSchema(const QString& fileName, const QList<TExportMapping>& mappings, TExportGrid* grid,
                     const QString& charset, const QString& separator, bool isADO, bool textWriter,
                     bool needTitle, bool includeMemo, std::optional<QList<int>>& columnWidths)
{
    const QFileInfo info(fileName);
    if (isADO) {
        TIniSectionWriter ini(info.absoluteDir().filePath(QStringLiteral("Schema.ini")), info.fileName());
        ini.WriteString(QStringLiteral("ColNameHeader"), needTitle ? QStringLiteral("True") : QStringLiteral("False"));
        QString format;
        if (textWriter) {
            if (separator.isEmpty())
                format = QStringLiteral("FixedLength");
            else if (separator == QLatin1String("\t"))
                format = QStringLiteral("TABDelimited");
            else
                format = QStringLiteral("Delimited(") + separator.at(0) + QLatin1Char(')');
        } else {
            format = separator == QLatin1String(";") ? QStringLiteral("Delimited(;)") : QStringLiteral("CSVDelimited");
        }
        ini.WriteString(QStringLiteral("Format"), format);
        if (textWriter) ini.WriteString(QStringLiteral("FixedFormat"), QStringLiteral("RaggedEdge"));
        if (!textWriter || separator == QLatin1String(",")) {
            ini.WriteString(QStringLiteral("CurrencyThousandSymbol"), QString());
            ini.WriteString(QStringLiteral("CurrencyDecimalSymbol"), QStringLiteral("."));
            ini.WriteString(QStringLiteral("DecimalSymbol"), QStringLiteral("."));
        }
        ini.WriteString(QStringLiteral("MaxScanRows"), QStringLiteral("25"));
        ini.WriteString(QStringLiteral("CharacterSet"), charset);
        for (int i = 0; i < mappings.size(); ++i) {
            int width = 0;
            QString type;
            GetTextFieldType(ColumnOf(grid, mappings[i]), includeMemo, 1, width, type);
            const QString& title = mappings[i].Title;
            if (needTitle && title.size() > width) width = int(title.size());
            if (columnWidths) columnWidths->append(width);
            ini.WriteString(QStringLiteral("Col%1").arg(i + 1),
                            title + QLatin1Char(' ') + type + QStringLiteral(" Width ") + QString::number(width));
        }
        if (!fileName.isEmpty()) ini.Save();
        return;
    }

    QByteArray text = "[" + info.completeBaseName().toUtf8() + "]\r\n";
    text += "CHARSET = " + charset.toUtf8() + "\r\n";
    text += "FILETYPE = ";
    if (separator.isEmpty()) {
        text += "FIXED";
    } else {
        text += "VARYING\r\nDELIMITER =";
        if (!textWriter) text += "\"";
        text += "\r\nSEPARATOR =" + separator.toUtf8();
    }
    text += "\r\n";
    int offset = 0;
    for (int i = 0; i < mappings.size(); ++i) {
        int width = 0;
        QString type;
        GetTextFieldType(ColumnOf(grid, mappings[i]), includeMemo, 2, width, type);
        if (columnWidths) columnWidths->append(width);
        text += QStringLiteral("Field%1 = %2,%3,%4,%5,%6\r\n")
                    .arg(i + 1)
                    .arg(mappings[i].Title, type)
                    .arg(width)
                    .arg(type == QLatin1String("FLOAT") ? 2 : 0)
                    .arg(offset)
                    .toUtf8();
        offset += width;
    }
    if (fileName.isEmpty()) return;
    const QString schName = info.absoluteDir().filePath(info.completeBaseName() + QStringLiteral(".sch"));
    QSaveFile file(schName);
    if (!file.open(QIODevice::WriteOnly))
        throw ESarnError(QStringLiteral("Cannot create file \"%1\". %2").arg(schName, file.errorString()));
    if (file.write(text) != text.size() || !file.commit())
        throw ESarnError(QStringLiteral("Cannot write file \"%1\". %2").arg(schName, file.errorString()));
}

// ---------------------------------------------------------------------------
// TKVExport2Text

TKVExport2Text::TKVExport2Text() : separator_(QStringLiteral("\t")), charset_(QStringLiteral("ASCII"))
{
    ReadNumberFormat();
}

void TKVExport2Text::ReadNumberFormat()
{
    const QLocale loc;
    decimalPoint_ = loc.decimalPoint();
    groupSeparator_ = loc.groupSeparator();
    plainNumbers_ = loc.negativeSign() == QLatin1String("-") && loc.zeroDigit() == QLatin1String("0") &&
                    loc.exponential().compare(QLatin1String("e"), Qt::CaseInsensitive) == 0 &&
                    loc.positiveSign() == QLatin1String("+");
}

void TKVExport2Text::SetFixedFormat(bool v)
{
    if (v == fixedFormat_) return;
    fixedFormat_ = v;
    if (v)
        separator_.clear();
    else if (separator_.isEmpty())
        separator_ = QStringLiteral("\t");
}

void TKVExport2Text::SetSeparator(const QString& v)
{
    if (v == separator_) return;
    separator_ = v;
    fixedFormat_ = v.isEmpty();
}

void TKVExport2Text::SetSchema(TTextSchema v)
{
    if (v == schema_) return;
    schema_ = v;
    if (v == ttADO) {
        const QString upper = charset_.toUpper();
        if (upper != QLatin1String("OEM") && upper != QLatin1String("ANSI")) charset_ = QStringLiteral("ANSI");
    }
    SetFixedFormat(v == ttADO || v == ttBDE);
}

QChar TKVExport2Text::CellSeparator() const
{
    return separator_.isEmpty() ? QChar() : separator_.at(0);
}

bool TKVExport2Text::PointDecimals() const
{
    return CellSeparator() == QLatin1Char(',');
}

void TKVExport2Text::SaveToStream(QIODevice* stream)
{
    firstLine_ = true;
    TKVExport::SaveToStream(stream);
}

void TKVExport2Text::WriteLineBreak()
{
    if (firstLine_) {
        firstLine_ = false;
        return;
    }
    WriteString("\r\n");
}

void TKVExport2Text::WriteSeparator()
{
    if (firstField_) {
        firstField_ = false;
        return;
    }
    const QChar sep = CellSeparator();
    if (sep.isNull()) return;
    if (sep.unicode() < 0x80)
        WriteChar(char(sep.unicode()));
    else
        WriteString(QString(sep));
}

void TKVExport2Text::WriteHeader()
{
    // A file begins here, whichever way the export is driven.
    firstLine_ = true;
    ReadNumberFormat();
    auto& widths = MutableColumnWidths();
    if (fixedFormat_) {
        if (!widths) widths.emplace();
        widths->clear();
    } else {
        widths.reset();  // no widths left over from an earlier fixed export
    }
    // A schema and fixed-width columns take the width of text fields.
    if (schema_ == ttADO || schema_ == ttBDE || fixedFormat_) SizeFieldsFromData();
    if (schema_ == ttADO || schema_ == ttBDE) {
        SetDestCols(1);
        const QString sep = fixedFormat_ ? QString() : separator_;
        WriteTextSchema(FileName(), Mappings(), Grid(), charset_, sep, schema_ == ttADO, IsTextWriter(),
                        NeedTitle(), IncludeMemo(), widths);
    } else if (fixedFormat_) {
        for (int i = 0; i < Mappings().size(); ++i) {
            int width = 0;
            QString type;
            GetTextFieldType(MappingColumn(i), IncludeMemo(), 2, width, type);
            const QString& title = Mappings()[i].Title;
            if (NeedTitle() && title.size() > width) width = int(title.size());
            widths->append(width);
        }
    }
}

void TKVExport2Text::WriteFooter()
{
    if (RowsWritten() > 0) WriteString("\r\n");
}

void TKVExport2Text::WriteTitles()
{
    if (schema_ == ttBDE) return;
    WriteLineBreak();
    firstField_ = true;
    const auto& widths = ColumnWidths();
    for (int d = 0; d < DestCols(); ++d) {
        for (int i = 0; i < Mappings().size(); ++i) {
            WriteSeparator();
            QString title = Mappings()[i].Title;
            if (widths && i < widths->size()) {
                BlankBreaks(title);
                title = PadText(title, widths->at(i));
            }
            title = TitleText(title);
            if (!widths && IsTextWriter() && NeedsTextQuotes(title, CellSeparator()))
                WriteQuoted(title);
            else
                WriteString(title);
        }
    }
}

void TKVExport2Text::WriteRecord()
{
    MappedColumns();  // every column is found before the record's first byte
    firstField_ = true;
    asciiSeparator_ = AsciiSeparatorNow();
    if (RowsWritten() % DestCols() != 0)
        WriteSeparator();
    else
        WriteLineBreak();
    TKVExport::WriteRecord();
}

QString TKVExport2Text::CellText(const TExportColumn& column, const QString& text) const
{
    TField* f = column.Field;
    if (!f) return text;
    const TFieldType type = f->DataType();
    if (type == ftBoolean && (schema_ == ttADO || schema_ == ttBDE)) {
        if (schema_ == ttADO && text.trimmed().isEmpty()) return QStringLiteral("F");
        return text.left(1);
    }
    if (IsNumericFieldType(type) && PointDecimals()) {
        if (plainNumbers_ && KeepsNumberText(text, decimalPoint_, groupSeparator_)) return text;
        // The value itself, in the notation "." decimals stand for (ASCII
        // sign, digits and exponent), unless a handler of the grid wrote the
        // cell's text.
        if (!CellTextChanged()) {
            std::string exact;
            if (ExactNumberText(*f, exact) != nkNull) return QString::fromLatin1(exact.data(), qsizetype(exact.size()));
            return text;
        }
        return PointDecimalText(text, decimalPoint_, groupSeparator_);
    }
    return text;
}

void TKVExport2Text::WriteField(const TExportColumn& column)
{
    WriteSeparator();
    const QString& text = CellParams().Text;
    QString cell = CellText(column, text);
    // In fixed columns a cell shortened here (a flag cut to T or F) keeps the
    // width it was padded to, so the columns stay in line.
    if (ColumnWidths() && cell.size() != text.size()) cell = PadText(cell, int(text.size()));
    if (ColumnWidths()) {
        if (const int n = BlankBreaks(cell)) AddLoss(elBreaksBlanked, n);
        WriteString(cell);
    } else if (NeedsTextQuotes(cell, CellSeparator())) {
        // As CSV quotes it, so that the file reads back into the same rows
        // and columns.
        WriteQuoted(cell);
    } else {
        WriteString(cell);
    }
}

bool TKVExport2Text::KeepsNumberUtf8(std::string_view text) const
{
    if (!plainNumbers_) return false;
    if (decimalPoint_.size() != 1 || decimalPoint_.at(0) != QLatin1Char('.')) return false;
    if (groupSeparator_.isEmpty()) return true;
    if (groupSeparator_.size() != 1) return false;
    if (groupSeparator_.at(0).unicode() >= 0x80) {
        // A group separator beyond ASCII is in the text only where bytes beyond ASCII are.
        for (char c : text)
            if (static_cast<unsigned char>(c) >= 0x80) return false;
        return true;
    }
    return text.find(char(groupSeparator_.at(0).unicode())) == std::string_view::npos;
}

char TKVExport2Text::AsciiSeparatorNow() const
{
    const QChar sep = CellSeparator();
    return (!sep.isNull() && sep.unicode() < 0x80) ? char(sep.unicode()) : 0;
}

void TKVExport2Text::WriteFieldUtf8(const TExportColumn& column, std::string_view text)
{
    // What WriteField does, for the cells it would write without changing
    // them: no flag of a schema, no number to rewrite, an ASCII separator.
    const char sep = asciiSeparator_;
    const TFieldType type = column.Field ? column.Field->DataType() : ftUnknown;
    const bool changed = (type == ftBoolean && (schema_ == ttADO || schema_ == ttBDE)) ||
                         (IsNumericFieldType(type) && PointDecimals() && !KeepsNumberUtf8(text));
    if (!sep || changed) return TKVExport::WriteFieldUtf8(column, text);
    PutSeparator(sep);
    const bool quote = !text.empty() && (text.front() == '"' || HoldsAnyOf(text, sep, '\t', '\r', '\n'));
    if (quote)
        WriteQuoted(text);
    else
        WriteString(text);
}

// ---------------------------------------------------------------------------
// TKVExport2CSV

TKVExport2CSV::TKVExport2CSV()
{
    SetSeparator(QStringLiteral(","));
}

QChar TKVExport2CSV::CellSeparator() const
{
    // A CSV file always separates its cells: an empty separator means ",".
    const QChar sep = TKVExport2Text::CellSeparator();
    return sep.isNull() ? QLatin1Char(',') : sep;
}

void TKVExport2CSV::WriteHeader()
{
    firstLine_ = true;
    ReadNumberFormat();
    MutableColumnWidths().reset();
    if (Schema() == ttADO || Schema() == ttBDE) {
        SizeFieldsFromData();
        const QString sep = Separator().isEmpty() ? QStringLiteral(",") : Separator();
        WriteTextSchema(FileName(), Mappings(), Grid(), Charset(), sep, Schema() == ttADO, false, NeedTitle(),
                        IncludeMemo(), MutableColumnWidths());
    }
}

QString TKVExport2CSV::TitleText(const QString& title) const
{
    return NeedsCsvQuotes(title, CellSeparator()) ? QuotedCsvText(title) : title;
}

// A NULL is written as nothing and an empty text as "", as PostgreSQL's
// CSV writes them and the program's text tables read them back: a NULL
// cell is one whose field is NULL and whose text no handler changed.
bool TKVExport2CSV::NullCell(const TExportColumn& column, bool empty) const
{
    return empty && column.Field && !CellTextChanged() && column.Field->IsNull();
}

void TKVExport2CSV::WriteField(const TExportColumn& column)
{
    WriteSeparator();
    const QString& text = CellParams().Text;
    if (NullCell(column, text.isEmpty())) return;
    const TFieldType type = column.Field ? column.Field->DataType() : ftUnknown;
    const bool numeric = column.Field && IsNumericFieldType(type);
    // Cells that the text writer's CellText would hand back unchanged are
    // written from the cell itself (text, and numbers in the usual format).
    if (!numeric && (!column.Field || type != ftBoolean)) {
        WriteQuoted(text);
        return;
    }
    const bool unchanged = numeric && (!PointDecimals() || (plainNumbers_ && KeepsNumberText(text, decimalPoint_, groupSeparator_)));
    QString changed;
    const QString& t = unchanged ? text : (changed = TKVExport2Text::CellText(column, text));
    if (numeric && !NeedsCsvQuotes(t, CellSeparator()))
        WriteString(t);
    else
        WriteQuoted(t);
}

void TKVExport2CSV::WriteFieldUtf8(const TExportColumn& column, std::string_view text)
{
    // As WriteField: text in quotes; a number as it stands unless it must
    // be rewritten with "." decimals or holds what calls for quotes.
    const char sep = asciiSeparator_;
    const TFieldType type = column.Field ? column.Field->DataType() : ftUnknown;
    const bool numeric = column.Field && IsNumericFieldType(type);
    if (!sep || type == ftBoolean || (numeric && !KeepsNumberUtf8(text))) return TKVExport::WriteFieldUtf8(column, text);
    PutSeparator(sep);
    if (NullCell(column, text.empty())) return;
    if (!numeric) return WriteQuoted(text);
    bool quote = false;
    for (size_t i = 0; i < text.size() && !quote; ++i) {
        const char c = text[i];
        quote = c == sep || c == '"' || c == '\r' || c == '\n';
    }
    if (quote)
        WriteQuoted(text);
    else
        WriteString(text);
}

QString TKVExport2CSV::CellText(const TExportColumn& column, const QString& text) const
{
    const QString t = TKVExport2Text::CellText(column, text);
    if (column.Field && IsNumericFieldType(column.Field->DataType()) && !NeedsCsvQuotes(t, CellSeparator()))
        return t;
    return QuotedCsvText(t);
}
