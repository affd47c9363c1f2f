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
#include <QDate>
#include <QFileInfo>
#include <QTime>

#include <freexl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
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

// UTF-16LE characters at any address of a record (records hold them
// unaligned).
QString Utf16At(const char* p, qsizetype n)
{
    QString out(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i) out[i] = QChar(U16(p + 2 * i));
    return out;
}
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
                cell.Text = wide ? Utf16At(d + 9, n)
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

// ---- cached results of formulas ----------------------------------------------
// FreeXL leaves formula cells empty. Their results, which Excel and
// LibreOffice store with each formula, are read here from the workbook
// stream of the compound document: the FORMULA record's result (a number,
// or a boolean, an error code or an empty text) and the STRING record after
// it for a text result.

// One stream of a compound document by name ("Workbook", else "Book"); an
// empty array when there is none. `fail` is called on a damaged file.
QByteArray CompoundStream(const QByteArray& file, const std::function<void(const QString&)>& fail)
{
    auto damaged = [&] { fail(QStringLiteral("the compound document is damaged (its sector chains are broken)")); };
    if (file.size() < 512) damaged();
    const char* h = file.constData();
    const uint16_t shift = U16(h + 30), miniShift = U16(h + 32);
    if (shift < 7 || shift > 16 || miniShift > shift) damaged();
    const qsizetype sector = qsizetype(1) << shift, mini = qsizetype(1) << miniShift;
    const qsizetype sectors = (file.size() - 512 + sector - 1) / sector;
    // A last sector cut short reads as if filled with zeros.
    QByteArray padded;
    const char* base = file.constData();
    if ((file.size() - 512) % sector) {
        padded = file;
        padded.append(QByteArray(sector - (file.size() - 512) % sector, '\0'));
        base = padded.constData();
    }
    auto sectorData = [&](uint32_t s) -> const char* {
        if (s >= uint32_t(sectors)) damaged();
        return base + 512 + qsizetype(s) * sector;
    };
    // The allocation table, from the header's 109 entries and the DIFAT chain.
    std::vector<uint32_t> fatSectors;
    for (int i = 0; i < 109; ++i) {
        const uint32_t s = U32(h + 76 + 4 * i);
        if (s < 0xFFFFFFFAu) fatSectors.push_back(s);
    }
    uint32_t difat = U32(h + 68);
    for (uint32_t guard = 0; difat < 0xFFFFFFFAu; ++guard) {
        if (guard > uint32_t(sectors)) damaged();
        const char* d = sectorData(difat);
        const qsizetype n = sector / 4 - 1;
        for (qsizetype i = 0; i < n; ++i) {
            const uint32_t s = U32(d + 4 * i);
            if (s < 0xFFFFFFFAu) fatSectors.push_back(s);
        }
        difat = U32(d + 4 * n);
    }
    std::vector<uint32_t> fat;
    for (uint32_t s : fatSectors) {
        const char* d = sectorData(s);
        for (qsizetype i = 0; i < sector / 4; ++i) fat.push_back(U32(d + 4 * i));
    }
    auto chain = [&](uint32_t start, qsizetype size) {
        QByteArray out;
        for (uint32_t s = start, guard = 0; s < 0xFFFFFFFAu && (size < 0 || out.size() < size); s = fat[s], ++guard) {
            if (s >= fat.size() || guard > fat.size()) damaged();
            const char* d = sectorData(s);
            out.append(d, sector);
        }
        if (size >= 0) {
            if (out.size() < size) damaged();
            out.truncate(size);
        }
        return out;
    };
    const QByteArray dir = chain(U32(h + 48), -1);
    const uint32_t cutoff = U32(h + 56);
    QByteArray root;
    for (qsizetype at = 0; at + 128 <= dir.size(); at += 128) {
        const char* e = dir.constData() + at;
        const uint16_t nameBytes = U16(e + 64);
        if (nameBytes < 2 || nameBytes > 64) continue;
        const QString name = Utf16At(e, nameBytes / 2 - 1);
        const uint8_t type = uint8_t(e[66]);
        const uint32_t start = U32(e + 116), size = U32(e + 120);
        if (type == 5) root = chain(start, size);
        if (type != 2) continue;
        if (name.compare(QLatin1String("Workbook"), Qt::CaseInsensitive) != 0 &&
            name.compare(QLatin1String("Book"), Qt::CaseInsensitive) != 0)
            continue;
        if (size >= cutoff) return chain(start, size);
        // A small stream lives in the mini stream, chained by the mini table.
        const QByteArray miniFat = chain(U32(h + 60), -1);
        QByteArray out;
        for (uint32_t s = start, guard = 0; s < 0xFFFFFFFAu && out.size() < qsizetype(size); ++guard) {
            if (qsizetype(s + 1) * mini > root.size() || qsizetype(s) * 4 + 4 > miniFat.size() || guard > 1u << 20) damaged();
            out.append(root.constData() + qsizetype(s) * mini, mini);
            s = U32(miniFat.constData() + qsizetype(s) * 4);
        }
        if (out.size() < qsizetype(size)) damaged();
        out.truncate(size);
        return out;
    }
    return QByteArray();
}

QString ErrorText(uint8_t code)
{
    switch (code) {
    case 0x00: return QStringLiteral("#NULL!");
    case 0x07: return QStringLiteral("#DIV/0!");
    case 0x0F: return QStringLiteral("#VALUE!");
    case 0x17: return QStringLiteral("#REF!");
    case 0x1D: return QStringLiteral("#NAME?");
    case 0x24: return QStringLiteral("#NUM!");
    case 0x2A: return QStringLiteral("#N/A");
    default: return QStringLiteral("#ERR%1!").arg(code);
    }
}

struct TFormulaCell {
    uint16_t Row = 0, Col = 0;
    TSheetCell Cell;
};

// What a number format shows: a date, a time, both, or neither.
enum TDateShown { dsNone = 0, dsDate = 1, dsTime = 2, dsBoth = 3 };

TDateShown ShownByBuiltInFormat(uint16_t index)
{
    if ((index >= 14 && index <= 17) || index == 0x1E || (index >= 27 && index <= 36) || (index >= 50 && index <= 58))
        return dsDate;
    if (index == 22) return dsBoth;
    if ((index >= 18 && index <= 21) || (index >= 45 && index <= 47)) return dsTime;
    return dsNone;
}

// A format code's date and time parts, outside quoted text, escapes and
// [colour] brackets ([h] of elapsed hours is a time).
TDateShown ShownByFormatCode(const QString& code)
{
    int shown = dsNone;
    bool quoted = false;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (quoted) { quoted = c != QLatin1Char('"'); continue; }
        if (c == QLatin1Char('"')) { quoted = true; continue; }
        if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('*')) { ++i; continue; }
        if (c == QLatin1Char(';')) break;  // the first section decides
        if (c == QLatin1Char('[')) {
            const qsizetype e = code.indexOf(QLatin1Char(']'), i);
            const QString inner = code.mid(i + 1, e < 0 ? -1 : e - i - 1).toLower();
            if (inner == QLatin1String("h") || inner == QLatin1String("hh") || inner == QLatin1String("m") ||
                inner == QLatin1String("mm") || inner == QLatin1String("s") || inner == QLatin1String("ss"))
                shown |= dsTime;
            i = e < 0 ? code.size() : e;
            continue;
        }
        const QChar l = c.toLower();
        if (l == QLatin1Char('y') || l == QLatin1Char('d')) shown |= dsDate;
        else if (l == QLatin1Char('h') || l == QLatin1Char('s')) shown |= dsTime;
        else if (l == QLatin1Char('m')) shown |= (shown & dsTime) ? dsTime : dsDate;
    }
    return TDateShown(shown);
}

// A serial day number of the workbook's date system as the text of a date,
// a time or both; false where it is no day the calendar has.
bool SerialToCell(double serial, bool from1904, TDateShown shown, TSheetCell& cell)
{
    if (!(serial >= 0 && serial < 2958466)) return false;
    qint64 seconds = qint64(std::llround(serial * 86400.0));
    const qint64 days = seconds / 86400;
    seconds %= 86400;
    QDate date;
    if (from1904) date = QDate(1904, 1, 1).addDays(days);
    else if (days >= 61) date = QDate(1899, 12, 30).addDays(days);
    else if (days == 60) return false;  // 1900-02-29, which the 1900 system counts and no calendar has
    else date = QDate(1899, 12, 31).addDays(days);
    const QTime time = QTime(0, 0).addSecs(int(seconds));
    if (shown == dsTime && days == 0) {
        cell.Kind = TSheetCell::ckTime;
        cell.Text = time.toString(QStringLiteral("HH:mm:ss"));
    } else if (shown == dsDate && seconds == 0) {
        cell.Kind = TSheetCell::ckDate;
        cell.Text = date.toString(QStringLiteral("yyyy-MM-dd"));
    } else {
        cell.Kind = TSheetCell::ckDateTime;
        cell.Text = date.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') + time.toString(QStringLiteral("HH:mm:ss"));
    }
    return true;
}

// The cached results of every formula of each worksheet, by sheet name.
std::map<QString, std::vector<TFormulaCell>> FormulaResults(const QByteArray& stream,
                                                             const std::function<void(const QString&)>& fail)
{
    std::map<QString, std::vector<TFormulaCell>> out;
    auto record = [&](qsizetype pos, uint16_t* type, uint16_t* len) {
        if (pos + 4 > stream.size()) return false;
        *type = U16(stream.constData() + pos);
        *len = U16(stream.constData() + pos + 2);
        if (pos + 4 + *len > stream.size()) fail(QStringLiteral("the workbook stream ends inside a record"));
        return true;
    };
    // The globals: the BIFF version, the code page and the sheets' places.
    uint16_t type = 0, len = 0;
    if (!record(0, &type, &len) || type != 0x0809 || len < 4) return out;
    const bool biff8 = U16(stream.constData() + 4) == 0x0600;
    QString codePage = QStringLiteral("1252");
    std::vector<std::pair<QString, uint32_t>> sheets;
    std::map<uint16_t, QString> formats;  // FORMAT records by index
    std::vector<uint16_t> xfFormats;       // each XF's format index
    bool from1904 = false;
    for (qsizetype pos = 0; record(pos, &type, &len); pos += 4 + len) {
        const char* d = stream.constData() + pos + 4;
        if (type == 0x000A) break;
        if (type == 0x0042 && len >= 2) codePage = QString::number(U16(d));
        if (type == 0x0022 && len >= 2) from1904 = U16(d) == 1;
        if (type == 0x00E0 && len >= 4) xfFormats.push_back(U16(d + 2));
        if (type == 0x041E && len >= 4) {
            const uint16_t n = U16(d + 2);
            if (biff8 && len >= 5) {
                const bool wide = uint8_t(d[4]) & 1;
                const qsizetype have = wide ? (len - 5) / 2 : len - 5;
                const qsizetype take = std::min<qsizetype>(n, have);
                formats[U16(d)] = wide ? Utf16At(d + 5, take)
                                       : QString::fromLatin1(d + 5, take);
            } else if (!biff8 && len >= 3) {
                formats[U16(d)] = QString::fromLatin1(d + 3, std::min<qsizetype>(uint8_t(d[2]), len - 3));
            }
        }
        if (type == 0x0085 && len >= 8) {
            const uint8_t n = uint8_t(d[6]);
            QString name;
            if (biff8) {
                const bool wide = uint8_t(d[7]) & 1;
                if (len < 8 + (wide ? 2 * n : n)) fail(QStringLiteral("a sheet record is too short"));
                name = wide ? Utf16At(d + 8, n) : QString::fromLatin1(d + 8, n);
            } else {
                if (len < 7 + n) fail(QStringLiteral("a sheet record is too short"));
                name = codepage::IsKnown(codePage) ? codepage::Decode(QByteArray(d + 7, n), codePage)
                                                   : codepage::FromWindows1252(QByteArray(d + 7, n));
            }
            sheets.emplace_back(name, U32(d));
        }
    }
    for (const auto& [name, offset] : sheets) {
        std::vector<TFormulaCell>& cells = out[name];
        TFormulaCell* pendingText = nullptr;
        int depth = 0;
        for (qsizetype pos = offset; record(pos, &type, &len); pos += 4 + len) {
            const char* d = stream.constData() + pos + 4;
            if (type == 0x0809) ++depth;
            if (type == 0x000A && --depth <= 0) break;
            if (type == 0x0006 && len >= 20) {  // FORMULA
                TFormulaCell f;
                f.Row = U16(d);
                f.Col = U16(d + 2);
                const char* r = d + 6;
                pendingText = nullptr;
                bool text = false;
                if (uint8_t(r[6]) == 0xFF && uint8_t(r[7]) == 0xFF) {
                    switch (uint8_t(r[0])) {
                    case 0: f.Cell.Kind = TSheetCell::ckText; text = true; break;  // the STRING record follows
                    case 1: f.Cell.Kind = TSheetCell::ckInteger; f.Cell.Integer = r[2] ? 1 : 0; break;
                    case 2: f.Cell.Kind = TSheetCell::ckText; f.Cell.Text = ErrorText(uint8_t(r[2])); break;
                    case 3: f.Cell.Kind = TSheetCell::ckText; f.Cell.Text = QLatin1String(""); break;
                    default: break;
                    }
                } else {
                    f.Cell.Kind = TSheetCell::ckDouble;
                    std::memcpy(&f.Cell.Double, r, 8);
                    // A number shown as a date or a time is one, as FreeXL
                    // reads such cells of other kinds.
                    const uint16_t xf = U16(d + 4);
                    if (xf < xfFormats.size()) {
                        const uint16_t fmt = xfFormats[xf];
                        const auto custom = formats.find(fmt);
                        const TDateShown shown =
                            custom != formats.end() ? ShownByFormatCode(custom->second) : ShownByBuiltInFormat(fmt);
                        if (shown != dsNone) {
                            TSheetCell dated;
                            if (SerialToCell(f.Cell.Double, from1904, shown, dated)) f.Cell = dated;
                        }
                    }
                }
                cells.push_back(f);
                if (text) pendingText = &cells.back();
            } else if (type == 0x0207 && pendingText) {  // STRING
                QByteArray body(d, len);
                // A long text goes on in CONTINUE records, each beginning
                // (in BIFF 8) with its own flags byte.
                qsizetype next = pos + 4 + len;
                std::vector<qsizetype> continues;
                uint16_t t2 = 0, l2 = 0;
                while (record(next, &t2, &l2) && t2 == 0x003C) {
                    continues.push_back(next);
                    next += 4 + l2;
                }
                if (body.size() < 2) fail(QStringLiteral("a formula's text result is damaged"));
                const uint16_t n = U16(body.constData());
                QString text;
                if (biff8) {
                    if (body.size() < 3) fail(QStringLiteral("a formula's text result is damaged"));
                    bool wide = uint8_t(body[2]) & 1;
                    QByteArray chunk = body.mid(3);
                    size_t part = 0;
                    for (;;) {
                        const qsizetype want = (n - text.size()) * (wide ? 2 : 1);
                        const QByteArray take = chunk.left(want);
                        text += wide ? Utf16At(take.constData(), take.size() / 2)
                                     : QString::fromLatin1(take);
                        if (text.size() >= n || part >= continues.size()) break;
                        const qsizetype c = continues[part++];
                        const QByteArray cont = stream.mid(c + 4, U16(stream.constData() + c + 2));
                        if (cont.isEmpty()) break;
                        wide = uint8_t(cont[0]) & 1;
                        chunk = cont.mid(1);
                    }
                } else {
                    const QByteArray bytes = body.mid(2, n);
                    text = codepage::IsKnown(codePage) ? codepage::Decode(bytes, codePage) : codepage::FromWindows1252(bytes);
                }
                if (text.size() < n) fail(QStringLiteral("a formula's text result is cut short"));
                pendingText->Cell.Text = text;
                pendingText = nullptr;
            }
        }
    }
    return out;
}

// FreeXL trusts the records of a workbook and can crash on damaged ones,
// which would end the whole run. It reads the workbook once in a child
// process first; only a workbook it comes back from is read here. False,
// with the reason, when the child died or did not end in two minutes.
bool FreeXLComesBack(const QByteArray& nativeName, QString* why)
{
    const pid_t pid = ::fork();
    if (pid < 0) return true;  // no child to try it in: read as before
    if (pid == 0) {
        const void* h = nullptr;
        if (freexl_open(nativeName.constData(), &h) == FREEXL_OK) {
            unsigned int sheets = 0;
            freexl_get_info(h, FREEXL_BIFF_SHEET_COUNT, &sheets);
            for (unsigned int s = 0; s < sheets; ++s) {
                unsigned int rows = 0;
                unsigned short cols = 0;
                if (freexl_select_active_worksheet(h, (unsigned short)s) != FREEXL_OK ||
                    freexl_worksheet_dimensions(h, &rows, &cols) != FREEXL_OK)
                    break;
                for (unsigned int r = 0; r < rows; ++r)
                    for (unsigned short c = 0; c < cols; ++c) {
                        FreeXL_CellValue v;
                        freexl_get_cell_value(h, r, c, &v);
                    }
            }
            freexl_close(h);
        }
        ::_exit(0);
    }
    int status = 0;
    for (long waited = 0, step = 200;; waited += step, step = std::min(step * 2, 20000L)) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) return true;
        if (waited > 120L * 1000 * 1000) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            *why = QStringLiteral("the workbook is damaged: reading it does not end");
            return false;
        }
        ::usleep(useconds_t(step));
    }
    if (WIFSIGNALED(status)) {
        *why = QStringLiteral("the workbook is damaged: its records do not hold together (its reader stopped on signal %1)")
                   .arg(WTERMSIG(status));
        return false;
    }
    return true;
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

    // The compound document and the workbook stream are walked by our own
    // checked reader first (for the formulas' results): FreeXL trusts
    // their structure and can crash on a damaged one.
    std::map<QString, std::vector<TFormulaCell>> formulas;
    {
        QFile f(fileName);
        if (!f.open(QIODevice::ReadOnly)) fail(f.errorString());
        if (f.size() > qint64(1) << 31) fail(QStringLiteral("the workbook is too large"));
        const QByteArray bytes = f.readAll();
        if (bytes.startsWith(QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))) {
            const QByteArray stream = CompoundStream(bytes, fail);
            if (stream.isEmpty()) fail(QStringLiteral("the file holds no workbook"));
            formulas = FormulaResults(stream, fail);
        }
    }

    if (QString why; !FreeXLComesBack(QFile::encodeName(fileName), &why)) fail(why);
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
        // Formula cells, which FreeXL leaves empty, take their cached results.
        const auto found = formulas.find(QString::fromUtf8(name ? name : ""));
        if (found != formulas.end()) {
            for (const TFormulaCell& fc : found->second) {
                if (fc.Row >= grid.size() || fc.Col >= cols) continue;
                std::vector<TSheetCell>& row = grid[fc.Row];
                if (row.size() <= fc.Col) row.resize(size_t(fc.Col) + 1);
                if (row[fc.Col].Kind == TSheetCell::ckEmpty) row[fc.Col] = fc.Cell;
            }
        }
        tables.push_back(MakeSheetTable(QString::fromUtf8(name ? name : "") + QLatin1Char('$'), grid, firstRowHasNames));
    }
    return tables;
}

}  // namespace desktable
