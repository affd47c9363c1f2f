// Turning a grid of cells into a typed in-memory table; see SheetTable.h.
#include "SheetTable.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace desktable {
namespace {

// The shortest text that reads back as the same double.
QString NumberText(double d)
{
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) return QString::number(qlonglong(d));
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

QString CellText(const TSheetCell& c)
{
    switch (c.Kind) {
    case TSheetCell::ckEmpty: return QString();
    case TSheetCell::ckInteger: return QString::number(c.Integer);
    case TSheetCell::ckDouble: return NumberText(c.Double);
    default: return c.Text;
    }
}

bool IntegralDouble(double d)
{
    return std::isfinite(d) && d == std::floor(d) && d >= -9.0e15 && d <= 9.0e15;
}

}  // namespace

TSheetTable MakeSheetTable(const QString& name, const std::vector<std::vector<TSheetCell>>& grid,
                           bool firstRowHasNames)
{
    TSheetTable t;
    t.Name = name;
    // Columns: as far as any row has a value or the header a name.
    size_t width = 0;
    for (const auto& row : grid)
        for (size_t c = row.size(); c > width; --c)
            if (row[c - 1].Kind != TSheetCell::ckEmpty) {
                width = c;
                break;
            }
    const std::vector<TSheetCell> none;
    const std::vector<TSheetCell>& header = grid.empty() || !firstRowHasNames ? none : grid.front();
    for (size_t c = 0; c < width; ++c) {
        QString n = c < header.size() ? CellText(header[c]).simplified() : QString();
        if (n.isEmpty()) n = QStringLiteral("F%1").arg(c + 1);
        QString u = n;
        for (int k = 2; t.Columns.contains(u, Qt::CaseInsensitive); ++k) u = n + QString::number(k);
        t.Columns << u;
    }

    // Records: the rows after the header that hold a value.
    std::vector<const std::vector<TSheetCell>*> records;
    for (size_t r = firstRowHasNames ? 1 : 0; r < grid.size(); ++r) {
        bool any = false;
        for (const TSheetCell& c : grid[r]) any = any || c.Kind != TSheetCell::ckEmpty;
        if (any) records.push_back(&grid[r]);
    }
    auto cellAt = [&](size_t r, size_t c) -> const TSheetCell& {
        static const TSheetCell empty;
        const auto& row = *records[r];
        return c < row.size() ? row[c] : empty;
    };

    t.Rows.assign(records.size(), std::vector<QVariant>(width));
    for (size_t c = 0; c < width; ++c) {
        bool ints = true, numbers = true, dates = true, stamps = true, times = true, anyValue = false;
        bool wide = false;
        int longest = 1;
        for (size_t r = 0; r < records.size(); ++r) {
            const TSheetCell& cell = cellAt(r, c);
            if (cell.Kind == TSheetCell::ckEmpty) continue;
            anyValue = true;
            const bool isInt = cell.Kind == TSheetCell::ckInteger ||
                               (cell.Kind == TSheetCell::ckDouble && IntegralDouble(cell.Double));
            const bool isNumber = cell.Kind == TSheetCell::ckInteger || cell.Kind == TSheetCell::ckDouble;
            ints = ints && isInt;
            numbers = numbers && isNumber;
            dates = dates && cell.Kind == TSheetCell::ckDate;
            stamps = stamps && (cell.Kind == TSheetCell::ckDate || cell.Kind == TSheetCell::ckDateTime);
            times = times && cell.Kind == TSheetCell::ckTime;
            if (isInt) {
                const double v = cell.Kind == TSheetCell::ckInteger ? double(cell.Integer) : cell.Double;
                if (v < double(std::numeric_limits<int32_t>::min()) || v > double(std::numeric_limits<int32_t>::max()))
                    wide = true;
            }
            longest = std::max<int>(longest, int(CellText(cell).size()));
        }
        QString type;
        if (!anyValue) type = QStringLiteral("VARCHAR(255)");
        else if (ints) type = wide ? QStringLiteral("BIGINT") : QStringLiteral("INTEGER");
        else if (numbers) type = QStringLiteral("DOUBLE");
        else if (dates) type = QStringLiteral("DATE");
        else if (stamps) type = QStringLiteral("TIMESTAMP");
        else if (times) type = QStringLiteral("TIME");
        else type = longest <= 255 ? QStringLiteral("VARCHAR(%1)").arg(longest) : QStringLiteral("TEXT");
        t.DeclaredTypes << type;

        for (size_t r = 0; r < records.size(); ++r) {
            const TSheetCell& cell = cellAt(r, c);
            QVariant& out = t.Rows[r][c];
            if (cell.Kind == TSheetCell::ckEmpty) continue;
            if (ints) out = cell.Kind == TSheetCell::ckInteger ? cell.Integer : qlonglong(cell.Double);
            else if (numbers) out = cell.Kind == TSheetCell::ckInteger ? double(cell.Integer) : cell.Double;
            else if (stamps && !dates && cell.Kind == TSheetCell::ckDate) out = cell.Text + QStringLiteral(" 00:00:00");
            else out = CellText(cell);
        }
    }
    return t;
}

}  // namespace desktable
