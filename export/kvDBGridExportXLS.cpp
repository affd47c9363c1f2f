// The XLS writer's BIFF records. Every number is little-endian; each record
// is its 16-bit type, the 16-bit length of its data, then the data.
#include "kvDBGridExportXLS.h"

#include "CodePage.h"
#include "SarnError.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr uint16_t kBOF = 0x0809;
constexpr uint16_t kCodePage = 0x0042;
constexpr uint16_t kLabel = 0x0204;
constexpr uint16_t kNumber = 0x0203;
constexpr uint16_t kRK = 0x027E;
constexpr uint16_t kBlank = 0x0201;
constexpr uint16_t kEOF = 0x000A;
// Cell format of a blank cell; the other cells carry 0.
constexpr uint16_t kBlankFormat = 0x17;
// Integers up to 2^53 are exact in a double.
constexpr qint64 kMaxExactDouble = qint64(1) << 53;

bool IsIntegerType(TFieldType t)
{
    return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint;
}

bool IsFloatType(TFieldType t)
{
    return t == ftFloat || t == ftCurrency || t == ftBCD || t == ftFMTBcd;
}

}  // namespace

TKVExport2XLS::TKVExport2XLS() = default;

void TKVExport2XLS::PutU16(uint16_t v)
{
    WriteChar(char(v & 0xFF));
    WriteChar(char(v >> 8));
}

void TKVExport2XLS::PutU32(uint32_t v)
{
    PutU16(uint16_t(v & 0xFFFF));
    PutU16(uint16_t(v >> 16));
}

QByteArray TKVExport2XLS::LabelBytes(const QString& text, int* unmappable, bool* cut)
{
    // Windows maps the five bytes that Windows-1252 leaves undefined to the
    // control characters of the same number; readers that follow the code
    // page reject those bytes, so the characters become "?" like any other
    // character the code page cannot hold.
    QString t = text;
    int bad = 0;
    for (QChar& c : t) {
        const char16_t u = c.unicode();
        if (u == 0x81 || u == 0x8D || u == 0x8F || u == 0x90 || u == 0x9D) {
            c = QLatin1Char('?');
            ++bad;
        }
    }
    int unknown = 0;
    QByteArray bytes = codepage::Encode(t, QStringLiteral("1252"), &unknown);
    bad += unknown;
    const bool tooLong = bytes.size() > kMaxLabelLength;
    if (tooLong) bytes.truncate(kMaxLabelLength);
    if (unmappable) *unmappable = bad;
    if (cut) *cut = tooLong;
    return bytes;
}

bool TKVExport2XLS::BeginCell(uint16_t type, uint16_t length)
{
    bool fits = true;
    if (row_ < 0 || row_ >= kMaxRows) {
        if (row_ != lastLostRow_) {
            AddLoss(elRowsBeyondSheet);
            lastLostRow_ = row_;
        }
        fits = false;
    }
    if (col_ < 0 || col_ >= kMaxCols) {
        // Each column once per file, on the first row that reaches it.
        if (col_ > widestCol_) {
            AddLoss(elColsBeyondSheet, col_ - std::max(widestCol_, kMaxCols - 1));
            widestCol_ = col_;
        }
        fits = false;
    }
    if (!fits) return false;
    PutU16(type);
    PutU16(length);
    PutU16(uint16_t(row_));
    PutU16(uint16_t(col_));
    return true;
}

void TKVExport2XLS::WriteLabel(const QString& text)
{
    int bad = 0;
    bool cut = false;
    const QByteArray bytes = LabelBytes(text, &bad, &cut);
    if (!BeginCell(kLabel, uint16_t(bytes.size() + 8))) return;
    if (bad > 0) AddLoss(elCodePage, bad);
    if (cut) AddLoss(elTextCut);
    PutU16(0);
    PutU16(uint16_t(bytes.size()));
    WriteString(bytes);
}

void TKVExport2XLS::WriteNumber(double value)
{
    if (!BeginCell(kNumber, 14)) return;
    PutU16(0);
    uint64_t bits;
    static_assert(sizeof bits == sizeof value);
    std::memcpy(&bits, &value, sizeof bits);
    PutU32(uint32_t(bits));
    PutU32(uint32_t(bits >> 32));
}

void TKVExport2XLS::WriteRK(qint64 value)
{
    if (!BeginCell(kRK, 10)) return;
    PutU16(0);
    // The integer shifted left by two with bit 1 set: 7 is 0x1E.
    PutU32((uint32_t(int32_t(value)) << 2) | 2u);
}

void TKVExport2XLS::WriteBlank()
{
    if (!BeginCell(kBlank, 6)) return;
    PutU16(kBlankFormat);
}

void TKVExport2XLS::Advance()
{
    if (col_ + 1 >= int(Mappings().size()) * DestCols()) {
        ++row_;
        col_ = 0;
    } else {
        ++col_;
    }
}

void TKVExport2XLS::WriteHeader()
{
    // A new sheet starts at its first cell.
    row_ = 0;
    col_ = 0;
    lastLostRow_ = -1;
    widestCol_ = -1;
    footerDone_ = false;
    // Version 0, a worksheet, no build or year.
    PutU16(kBOF);
    PutU16(8);
    PutU16(0);
    PutU16(0x0010);
    PutU16(0);
    PutU16(0);
    // Without this record a reader has to guess the texts' code page.
    PutU16(kCodePage);
    PutU16(2);
    PutU16(1252);
}

void TKVExport2XLS::WriteTitles()
{
    for (int n = 0; n < DestCols(); ++n) {
        for (const TExportMapping& m : Mappings()) {
            WriteLabel(m.Title);
            ++col_;
        }
    }
    ++row_;
    col_ = 0;
}

void TKVExport2XLS::WriteField(const TExportColumn& column)
{
    TField* f = column.Field;
    if (!f || f->IsNull()) {
        WriteBlank();
    } else if (IsIntegerType(f->DataType())) {
        const qint64 v = f->AsLargeInt();
        if (v >= kMinRK && v <= kMaxRK)
            WriteRK(v);
        else if (v >= -kMaxExactDouble && v <= kMaxExactDouble)
            WriteNumber(double(v));
        else
            WriteLabel(QString::number(v));  // every digit kept
    } else if (IsFloatType(f->DataType())) {
        const double v = f->AsFloat();
        if (std::isfinite(v))
            WriteNumber(v);
        else
            WriteLabel(CellParams().Text);  // a number cell cannot hold it
    } else {
        WriteLabel(CellParams().Text);
    }
    Advance();
}

void TKVExport2XLS::WriteFooter()
{
    // Once the end record is written the file is whole; a second call (a
    // caller finishing again after an error) adds nothing.
    if (footerDone_) return;
    footerDone_ = true;
    if (OnWriteFooter) OnWriteFooter(this);
    PutU16(kEOF);
    PutU16(0);
}

void TKVExport2XLS::SaveToStream(QIODevice* stream)
{
    row_ = 0;
    col_ = 0;
    TKVExport::SaveToStream(stream);
}

void TKVExport2XLS::SaveToFile(const QString& fileName)
{
    if (!toStream_)
        throw ESarnError(QStringLiteral(
            "Spreadsheet automation (\"Excel.Application\") is not available on this system; "
            "the XLS file can only be written directly (ToStream on)."));
    TKVExport::SaveToFile(fileName);
}
