// The worksheets of an Excel workbook as desktop tables, read with FreeXL
// (BIFF 2 to 8 in a compound document, the ".xls" formats up to Excel 2003;
// formulas give their cached results). A bare worksheet stream without the
// compound document around it, as simple writers (ours among them) make and
// Excel opens, is read here record by record: one sheet named after the file.
// See SheetTable.h.
#include "SheetTable.h"

#include "CodePage.h"
#include "SarnError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <freexl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

namespace desktable {
namespace {

QString FreeXLError(int rc)
{
    switch (rc) {
    case FREEXL_FILE_NOT_FOUND: return QStringLiteral("the file does not exist or cannot be read");
    case FREEXL_INSUFFICIENT_MEMORY: return QStringLiteral("not enough memory to read it");
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE:
        return QStringLiteral("it is not an Excel 97-2003 workbook (.xls)");
    case FREEXL_CFBF_READ_ERROR:
    case FREEXL_CFBF_SEEK_ERROR: return QStringLiteral("the file cannot be read to its end");
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND: return QStringLiteral("the file holds no workbook");
    case FREEXL_UNSUPPORTED_CHARSET: return QStringLiteral("its code page is not supported");
    case FREEXL_INVALID_CHARACTER: return QStringLiteral("it holds text that is not valid in its code page");
    default: return QStringLiteral("the workbook is damaged (FreeXL error %1)").arg(rc);
    }
}

uint16_t U16(const char* p) { return uint16_t(uint8_t(p[0]) | uint8_t(p[1]) << 8); }
uint32_t U32(const char* p) { return uint32_t(U16(p)) | uint32_t(U16(p + 2)) << 16; }

// A bare BIFF worksheet stream begins with a BOF record of BIFF 2 to 8.
bool IsBareBiff(const QByteArray& b)
{
    if (b.size() < 4) return false;
    const uint16_t type = U16(b.constData());
    return type == 0x0809 || type == 0x0409 || type == 0x0209 || type == 0x0009;
}

// The cells of a bare stream: LABEL (8-bit text in the stream's code page,
// or a BIFF 8 string), NUMBER, RK, INTEGER (BIFF 2), BOOLERR (a boolean as
// 0/1; an error value is left empty); formats, fonts and the rest are skipped.
std::vector<std::vector<TSheetCell>> ReadBareBiff(const QByteArray& b, const std::function<void(const QString&)>& fail)
{
    std::vector<std::vector<TSheetCell>> grid;
    QString codePage = QStringLiteral("1252");
    auto cellAt = [&](uint16_t row, uint16_t col) -> TSheetCell& {
        if (col >= 256) fail(QStringLiteral("a cell lies beyond column 256"));
        if (grid.size() <= row) grid.resize(size_t(row) + 1);
        if (grid[row].size() <= col) grid[row].resize(size_t(col) + 1);
        return grid[row][col];
    };
    qsizetype pos = 0;
    bool ended = false;
    while (pos + 4 <= b.size() && !ended) {
        const uint16_t type = U16(b.constData() + pos);
        const uint16_t len = U16(b.constData() + pos + 2);
        if (pos + 4 + len > b.size()) fail(QStringLiteral("the worksheet stream ends inside a record"));
        const char* d = b.constData() + pos + 4;
        pos += 4 + len;
        switch (type) {
        case 0x000A: ended = true; break;  // EOF
        case 0x0042:                       // CODEPAGE
            if (len >= 2) {
                const uint16_t cp = U16(d);
                codePage = cp == 1200 ? QStringLiteral("UTF-16LE") : QString::number(cp);
            }
            break;
        case 0x0204: {  // LABEL
            if (len < 8) fail(QStringLiteral("a text cell record is too short"));
            const uint16_t n = U16(d + 6);
            TSheetCell& cell = cellAt(U16(d), U16(d + 2));
            cell.Kind = TSheetCell::ckText;
            if (len == 8 + n) {
                const QByteArray text(d + 8, n);
                if (codePage == QLatin1String("UTF-16LE") || !codepage::IsKnown(codePage)) cell.Text = codepage::FromWindows1252(text);
                else cell.Text = codepage::Decode(text, codePage);
            } else if (len >= 9) {
                // BIFF 8: a flags byte, then 8-bit (compressed) or UTF-16 characters.
                const bool wide = uint8_t(d[8]) & 1;
                if (len < 9 + (wide ? 2 * n : n)) fail(QStringLiteral("a text cell record is too short"));
                cell.Text = wide ? QString::fromUtf16(reinterpret_cast<const char16_t*>(d + 9), n)
                                 : QString::fromLatin1(d + 9, n);
            }
            break;
        }
        case 0x0203: {  // NUMBER
            if (len < 14) fail(QStringLiteral("a number cell record is too short"));
            double v;
            std::memcpy(&v, d + 6, 8);
            TSheetCell& cell = cellAt(U16(d), U16(d + 2));
            cell.Kind = TSheetCell::ckDouble;
            cell.Double = v;
            break;
        }
        case 0x027E: {  // RK
            if (len < 10) fail(QStringLiteral("a number cell record is too short"));
            const uint32_t rk = U32(d + 6);
            TSheetCell& cell = cellAt(U16(d), U16(d + 2));
            if ((rk & 2) && !(rk & 1)) {
                cell.Kind = TSheetCell::ckInteger;
                cell.Integer = int32_t(rk) >> 2;
            } else {
                double v;
                if (rk & 2) v = double(int32_t(rk) >> 2);
                else {
                    const uint64_t bits = uint64_t(rk & 0xFFFFFFFCu) << 32;
                    std::memcpy(&v, &bits, 8);
                }
                if (rk & 1) v /= 100.0;
                cell.Kind = TSheetCell::ckDouble;
                cell.Double = v;
            }
            break;
        }
        case 0x0002: {  // INTEGER (BIFF 2)
            if (len < 9) fail(QStringLiteral("a number cell record is too short"));
            TSheetCell& cell = cellAt(U16(d), U16(d + 2));
            cell.Kind = TSheetCell::ckInteger;
            cell.Integer = U16(d + 7);
            break;
        }
        case 0x0205: {  // BOOLERR
            if (len < 8) fail(QStringLiteral("a boolean cell record is too short"));
            if (d[7] == 0) {
                TSheetCell& cell = cellAt(U16(d), U16(d + 2));
                cell.Kind = TSheetCell::ckInteger;
                cell.Integer = uint8_t(d[6]) ? 1 : 0;
            }
            break;
        }
        default: break;
        }
    }
    if (!ended) fail(QStringLiteral("the worksheet stream has no end record"));
    return grid;
}

struct TCloser {
    void operator()(const void* h) const { freexl_close(h); }
};

}  // namespace

std::vector<TSheetTable> ReadExcelWorkbook(const QString& fileName, bool firstRowHasNames)
{
    const QString native = QDir::toNativeSeparators(fileName);
    auto fail = [&](const QString& why) { throw EDatabaseError(QStringLiteral("%1: %2").arg(native, why)); };
    if (!QFileInfo(fileName).isFile()) fail(QStringLiteral("the file does not exist"));

    {
        QFile f(fileName);
        if (!f.open(QIODevice::ReadOnly)) fail(f.errorString());
        const QByteArray head = f.peek(4);
        if (IsBareBiff(head)) {
            if (f.size() > 256 * 1024 * 1024) fail(QStringLiteral("the worksheet stream is too large"));
            const QByteArray bytes = f.readAll();
            std::vector<TSheetTable> tables;
            tables.push_back(MakeSheetTable(QFileInfo(fileName).completeBaseName() + QLatin1Char('$'),
                                            ReadBareBiff(bytes, fail), firstRowHasNames));
            return tables;
        }
    }

    const void* raw = nullptr;
    int rc = freexl_open(QFile::encodeName(fileName).constData(), &raw);
    std::unique_ptr<const void, TCloser> handle(raw);
    if (rc != FREEXL_OK) {
        // What the file is, when it is no compound document at all.
        QFile f(fileName);
        const QByteArray head = f.open(QIODevice::ReadOnly) ? f.read(8) : QByteArray();
        if (head.startsWith("PK\x03\x04"))
            fail(QStringLiteral("it is an Excel 2007 or later workbook (.xlsx); only Excel 97-2003 workbooks (.xls) "
                                "can be read: save it in that format"));
        if (!head.isEmpty() && head != QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
            fail(FreeXLError(FREEXL_CFBF_INVALID_SIGNATURE));
        fail(FreeXLError(rc));
    }
    unsigned int info = 0;
    if (freexl_get_info(raw, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED)
        fail(QStringLiteral("the workbook is protected by a password"));
    unsigned int sheets = 0;
    if ((rc = freexl_get_info(raw, FREEXL_BIFF_SHEET_COUNT, &sheets)) != FREEXL_OK) fail(FreeXLError(rc));

    std::vector<TSheetTable> tables;
    for (unsigned int s = 0; s < sheets; ++s) {
        const char* name = nullptr;
        if ((rc = freexl_get_worksheet_name(raw, (unsigned short)s, &name)) != FREEXL_OK) fail(FreeXLError(rc));
        if ((rc = freexl_select_active_worksheet(raw, (unsigned short)s)) != FREEXL_OK) fail(FreeXLError(rc));
        unsigned int rows = 0;
        unsigned short cols = 0;
        if ((rc = freexl_worksheet_dimensions(raw, &rows, &cols)) != FREEXL_OK) fail(FreeXLError(rc));
        // Row by row, each without its empty tail: a sheet formatted down
        // whole columns reports many more cells than it holds.
        std::vector<std::vector<TSheetCell>> grid(rows);
        std::vector<TSheetCell> line(cols);
        for (unsigned int r = 0; r < rows; ++r) {
            std::fill(line.begin(), line.end(), TSheetCell());
            for (unsigned short c = 0; c < cols; ++c) {
                FreeXL_CellValue v;
                if ((rc = freexl_get_cell_value(raw, r, c, &v)) != FREEXL_OK)
                    fail(QStringLiteral("sheet \"%1\", row %2, column %3: %4")
                             .arg(QString::fromUtf8(name)).arg(r + 1).arg(c + 1).arg(FreeXLError(rc)));
                TSheetCell& cell = line[c];
                switch (v.type) {
                case FREEXL_CELL_INT:
                    cell.Kind = TSheetCell::ckInteger;
                    cell.Integer = v.value.int_value;
                    break;
                case FREEXL_CELL_DOUBLE:
                    cell.Kind = TSheetCell::ckDouble;
                    cell.Double = v.value.double_value;
                    break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT:
                    cell.Kind = TSheetCell::ckText;
                    cell.Text = QString::fromUtf8(v.value.text_value);
                    break;
                case FREEXL_CELL_DATE:
                    cell.Kind = TSheetCell::ckDate;
                    cell.Text = QString::fromUtf8(v.value.text_value);
                    break;
                case FREEXL_CELL_DATETIME:
                    cell.Kind = TSheetCell::ckDateTime;
                    cell.Text = QString::fromUtf8(v.value.text_value);
                    break;
                case FREEXL_CELL_TIME:
                    cell.Kind = TSheetCell::ckTime;
                    cell.Text = QString::fromUtf8(v.value.text_value);
                    break;
                default:
                    break;
                }
            }
            size_t used = line.size();
            while (used > 0 && line[used - 1].Kind == TSheetCell::ckEmpty) --used;
            grid[r].assign(line.begin(), line.begin() + qsizetype(used));
        }
        tables.push_back(MakeSheetTable(QString::fromUtf8(name ? name : "") + QLatin1Char('$'), grid, firstRowHasNames));
    }
    return tables;
}

}  // namespace desktable
