// The XLS writer's records and their compound file. Every number is
// little-endian; each record is its 16-bit type, the 16-bit length of its
// data, then the data.
#include "kvDBGridExportXLS.h"

#include "CodePage.h"
#include "SarnError.h"

#include <QDateTime>
#include <QIODevice>
#include <QString>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

constexpr uint16_t kBOF = 0x0809;
constexpr uint16_t kCodePage = 0x0042;
constexpr uint16_t kWindow1 = 0x003D;
constexpr uint16_t kFont = 0x0031;
constexpr uint16_t kXF = 0x00E0;
constexpr uint16_t kStyle = 0x0293;
constexpr uint16_t kBoundSheet = 0x0085;
constexpr uint16_t kDimensions = 0x0200;
constexpr uint16_t kWindow2 = 0x023E;
constexpr uint16_t kLabel = 0x0204;
constexpr uint16_t kNumber = 0x0203;
constexpr uint16_t kRK = 0x027E;
constexpr uint16_t kBlank = 0x0201;
constexpr uint16_t kEOF = 0x000A;
constexpr uint16_t kFormat = 0x041E;
// The cell format of every cell: the first after the 15 style formats; dates,
// date-times and times are numbers of days since 1899-12-30 in the three
// formats after it, their own number formats (the first numbers a workbook
// may define) showing the milliseconds too.
constexpr uint16_t kCellXF = 15;
constexpr uint16_t kDateXF = 16, kDateTimeXF = 17, kTimeXF = 18;
const char* const kDateFormats[] = {"yyyy\\-mm\\-dd", "yyyy\\-mm\\-dd\\ hh:mm:ss.000", "hh:mm:ss.000"};
constexpr uint16_t kFirstOwnFormat = 164;
// Integers up to 2^53 are exact in a double.
constexpr qint64 kMaxExactDouble = qint64(1) << 53;

// The compound file: 512-byte sectors after a 512-byte header; the
// allocation table (FAT) chains each stream's sectors. The header lists the
// first 109 sectors of the FAT, each further DIFAT sector 127 more and the
// next DIFAT sector.
constexpr qint64 kSector = 512;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSect = 0xFFFFFFFF;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kDifSect = 0xFFFFFFFC;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr int kHeaderFatEntries = 109;
constexpr int kDifatEntries = 127;
constexpr int kFatEntries = 128;
// A smaller stream would belong in the mini stream: the workbook is filled
// up to this size after its last record instead.
constexpr qint64 kMiniStreamCutoff = 4096;

void Put16(QByteArray& b, uint16_t v)
{
    b.append(char(v & 0xFF));
    b.append(char(v >> 8));
}

void Put32(QByteArray& b, uint32_t v)
{
    Put16(b, uint16_t(v & 0xFFFF));
    Put16(b, uint16_t(v >> 16));
}

void Record(QByteArray& b, uint16_t type, const QByteArray& data)
{
    Put16(b, type);
    Put16(b, uint16_t(data.size()));
    b.append(data);
}

// A BIFF8 start record: version 0x0600 and the substream's kind.
QByteArray Bof(uint16_t kind)
{
    QByteArray d;
    Put16(d, 0x0600);
    Put16(d, kind);
    Put16(d, 0x0DBB);  // build
    Put16(d, 0x07CC);  // year
    Put32(d, 0);
    Put32(d, 0x0006);  // lowest version that reads the file: BIFF8
    return d;
}

// A name of up to 255 characters of Latin-1, one byte each.
QByteArray ShortName(const char* name)
{
    QByteArray d;
    d.append(char(std::strlen(name)));
    d.append('\0');
    d.append(name);
    return d;
}

// The workbook's globals for one sheet named Sheet1 that starts where they end.
QByteArray Globals()
{
    QByteArray b;
    Record(b, kBOF, Bof(0x0005));
    QByteArray d;
    Put16(d, 1200);  // texts are UTF-16
    Record(b, kCodePage, d);
    d.clear();
    for (uint16_t v : {0, 0, 0x3000, 0x2000, 0x0038, 0, 0, 1, 0x0258}) Put16(d, v);
    Record(b, kWindow1, d);
    // Four fonts (the fifth index is never used): Arial, 10 points.
    for (int i = 0; i < 4; ++i) {
        d.clear();
        for (uint16_t v : {200, 0, 0x7FFF, 400, 0}) Put16(d, v);
        d.append(QByteArray(4, '\0'));
        d.append(ShortName("Arial"));
        Record(b, kFont, d);
    }
    for (uint16_t i = 0; i < 3; ++i) {
        // The format's number and its text: length, one byte a character.
        d.clear();
        Put16(d, uint16_t(kFirstOwnFormat + i));
        Put16(d, uint16_t(std::strlen(kDateFormats[i])));
        d.append('\0');
        d.append(kDateFormats[i]);
        Record(b, kFormat, d);
    }
    // Fifteen style formats, then the cells' ones.
    for (int i = 0; i <= int(kTimeXF); ++i) {
        d.clear();
        Put16(d, 0);                                       // font
        Put16(d, uint16_t(i <= int(kCellXF) ? 0 : kFirstOwnFormat + (i - kDateXF)));  // General, or a date's
        Put16(d, i < int(kCellXF) ? 0xFFF5 : 0x0001);     // style (parent none) or cell of style 0; locked
        d.append(char(0x20));                              // aligned to the bottom
        d.append(QByteArray(11, '\0'));
        Put16(d, 0x20C0);                                  // pattern colours: automatic
        Record(b, kXF, d);
    }
    d.clear();
    Put16(d, 0x8000);  // built-in style of format 0
    d.append('\0');    // Normal
    d.append(char(0xFF));
    Record(b, kStyle, d);
    d.clear();
    Put32(d, 0);  // the sheet's place, below
    d.append('\0');
    d.append('\0');
    d.append(ShortName("Sheet1"));
    const qsizetype placeAt = b.size() + 4;
    Record(b, kBoundSheet, d);
    Record(b, kEOF, QByteArray());
    const uint32_t place = uint32_t(b.size());
    for (int i = 0; i < 4; ++i) b[placeAt + i] = char(place >> (8 * i));
    return b;
}

bool IsIntegerType(TFieldType t)
{
    return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint;
}

bool IsFloatType(TFieldType t)
{
    return t == ftFloat || t == ftCurrency || t == ftBCD || t == ftFMTBcd;
}

bool IsDateType(TFieldType t) { return t == ftDate || t == ftDateTime || t == ftTimeStamp || t == ftTime; }
// The Julian day of 1899-12-30, day 0 of the sheet's dates, and the first
// day every reader counts alike (1900-03-01).
constexpr qint64 kSerialZeroDay = 2415019;
constexpr qint64 kFirstSafeSerial = 61;

// A number's text read in the C notation, never the process's locale.
double CDouble(const std::string& text)
{
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

// Digits of a number's text from its first to its last that is not 0.
int SignificantDigits(const std::string& text)
{
    const size_t e = text.find_first_of("eE");
    std::string digits;
    for (size_t i = 0; i < std::min(e, text.size()); ++i)
        if (text[i] >= '0' && text[i] <= '9') digits += text[i];
    const size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return 0;
    const size_t last = digits.find_last_not_of('0');
    return int(last - first + 1);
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

bool TKVExport2XLS::CountIfOutside()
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
    return !fits;
}

bool TKVExport2XLS::BeginCell(uint16_t type, uint16_t length, uint16_t xf)
{
    if (CountIfOutside()) return false;
    PutU16(type);
    PutU16(length);
    PutU16(uint16_t(row_));
    PutU16(uint16_t(col_));
    PutU16(xf);
    lastRow_ = std::max(lastRow_, row_);
    lastCol_ = std::max(lastCol_, col_);
    return true;
}

bool TKVExport2XLS::SkipsRecord(int cells)
{
    // A record's cells share one row; on a row past the sheet's end none is
    // written, so they are only counted, not made.
    if (row_ >= 0 && row_ < kMaxRows) return false;
    for (int i = 0; i < cells; ++i) {
        CountIfOutside();
        Advance();
    }
    return true;
}

bool TKVExport2XLS::RefusesFurtherRecords() const
{
    // Rows only go down the sheet.
    return row_ >= kMaxRows;
}

void TKVExport2XLS::WriteLabel(const QString& text)
{
    if (!encoder_) encoder_ = std::make_unique<codepage::TCharEncoder>(QStringLiteral("1252"));
    // What Windows-1252 holds, in the workbook's UTF-16 (the text read back
    // from its bytes): one byte a character while every character is below
    // 256, two otherwise. As LabelBytes: "?" for what the code page lacks
    // (a pair of surrogates is one character), the five bytes it leaves
    // undefined included, cut to kMaxLabelLength.
    label_.clear();
    int bad = 0, chars = 0;
    bool wide = false;
    const char16_t* u = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i, ++chars) {
        char32_t c = u[i];
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(u[i + 1]))
            c = QChar::surrogateToUcs4(char16_t(c), u[++i]);
        // Characters past the cut still count among those the code page lacks.
        const bool kept = chars < kMaxLabelLength;
        const bool undefined = c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
        if (undefined || encoder_->ByteOf(c) < 0) {
            if (kept) label_.push_back(u'?');
            ++bad;
        } else if (kept) {
            label_.push_back(char16_t(c));
            wide = wide || c > 0xFF;
        }
    }
    const bool cut = chars > kMaxLabelLength;
    const int n = int(label_.size());
    if (!BeginCell(kLabel, uint16_t(6 + 3 + n * (wide ? 2 : 1)))) return;
    if (bad > 0) AddLoss(elCodePage, bad);
    if (cut) AddLoss(elTextCut);
    PutU16(uint16_t(n));
    WriteChar(wide ? '\1' : '\0');
    for (char16_t c : label_) {
        if (wide)
            PutU16(c);
        else
            WriteChar(char(c));
    }
}

void TKVExport2XLS::WriteNumber(double value, uint16_t xf)
{
    if (!BeginCell(kNumber, 14, xf)) return;
    uint64_t bits;
    static_assert(sizeof bits == sizeof value);
    std::memcpy(&bits, &value, sizeof bits);
    PutU32(uint32_t(bits));
    PutU32(uint32_t(bits >> 32));
}

void TKVExport2XLS::WriteRK(qint64 value)
{
    if (!BeginCell(kRK, 10)) return;
    // The integer shifted left by two with bit 1 set: 7 is 0x1E.
    PutU32((uint32_t(int32_t(value)) << 2) | 2u);
}

void TKVExport2XLS::WriteBlank()
{
    BeginCell(kBlank, 6);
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
    lastRow_ = -1;
    lastCol_ = -1;
    footerDone_ = false;
    // The header, directory and tables of the file are written when it
    // ends, over the file's first sector and after the workbook; a stream
    // that cannot go back holds the whole file until then.
    QIODevice* s = Stream();
    held_ = !s || s->isSequential();
    SetHoldOutput(held_);
    fileStart_ = held_ ? qint64(OutputSize()) : s->pos() + qint64(OutputSize());
    WriteString(QByteArray(int(kSector), '\0'));
    WriteString(Globals());
    QByteArray sheetStart;
    Record(sheetStart, kBOF, Bof(0x0010));
    WriteString(sheetStart);
    dimensionsAt_ = kSector + Globals().size() + 4 + 16;
    WriteString(Dimensions());
}

QByteArray TKVExport2XLS::Dimensions() const
{
    QByteArray b, d;
    // First row, last row + 1, first column, last column + 1 (all 0 when
    // the sheet is empty).
    Put32(d, 0);
    Put32(d, uint32_t(lastRow_ + 1));
    Put16(d, 0);
    Put16(d, uint16_t(lastCol_ + 1));
    Put16(d, 0);
    Record(b, kDimensions, d);
    return b;
}

void TKVExport2XLS::Overwrite(qint64 at, const QByteArray& bytes)
{
    if (held_) {
        std::memcpy(OutputAt(size_t(fileStart_ + at)), bytes.constData(), size_t(bytes.size()));
        return;
    }
    QIODevice* s = Stream();
    const qint64 end = s->pos();
    if (!s->seek(fileStart_ + at) || s->write(bytes) != bytes.size() || !s->seek(end))
        throw ESarnError(QStringLiteral("Stream write error. %1").arg(s->errorString()));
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
    if (UnheldCell()) {
        // A cell's type is its own: the engine's text of a value no number
        // or date holds is a text cell among them.
        WriteLabel(CellParams().Text);
    } else if (!f || f->IsNull()) {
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
        // A number cell holds a double; a decimal past the 15 significant
        // digits a double keeps whatever its digits is written as its text,
        // as a whole number past 2^53 is, and so are infinities and NaN.
        const TNumberKind kind = ExactNumberText(*f, number_);
        const bool decimal = f->DataType() == ftBCD || f->DataType() == ftFMTBcd ||
                             (f->DataType() == ftCurrency && f->DataSet()->Store().Kind(f->Index()) == TRowStore::kBytes);
        if (kind == nkNotFinite || (decimal && SignificantDigits(number_) > 15))
            WriteLabel(QString::fromLatin1(number_.data(), qsizetype(number_.size())));
        else if (decimal)
            WriteNumber(CDouble(number_));
        else
            WriteNumber(f->AsFloat());
    } else if (IsDateType(f->DataType()) && !CellTextChanged()) {
        // A date or time is a number of days in a date format, so readers
        // take it as one whatever the locale; days before 1 March 1900
        // (which readers count differently or not at all) stay text.
        const QDateTime dt = f->AsDateTime();
        const qint64 day = f->DataType() == ftTime ? 0 : dt.date().toJulianDay() - kSerialZeroDay;
        const double serial = double(day) + double(dt.time().msecsSinceStartOfDay()) / 86400000.0;
        if (f->DataType() != ftTime && day < kFirstSafeSerial)
            WriteLabel(CellParams().Text);
        else
            WriteNumber(serial, f->DataType() == ftDate ? kDateXF : f->DataType() == ftTime ? kTimeXF : kDateTimeXF);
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
    // The sheet's window: grid lines, headings, zeros shown; selected.
    PutU16(kWindow2);
    PutU16(18);
    for (uint16_t v : {0x06B6, 0, 0, 0x40, 0, 0, 0, 0, 0}) PutU16(v);
    PutU16(kEOF);
    PutU16(0);
    FlushBuffer();

    // The workbook stream, filled to whole sectors and at least the size
    // that keeps it out of the mini stream.
    const qint64 fileEnd = held_ ? qint64(OutputSize()) : Stream()->pos();
    const qint64 used = fileEnd - fileStart_ - kSector;
    const qint64 size = std::max(kMiniStreamCutoff, (used + kSector - 1) / kSector * kSector);
    WriteString(QByteArray(int(size - used), '\0'));
    // Sectors: the workbook's, one of the directory, the FAT's, the DIFAT's.
    const qint64 streamSectors = size / kSector;
    qint64 fat = 1, difat = 0;
    for (;;) {
        difat = fat > kHeaderFatEntries ? (fat - kHeaderFatEntries + kDifatEntries - 1) / kDifatEntries : 0;
        if (streamSectors + 1 + fat + difat <= fat * kFatEntries) break;
        ++fat;
    }
    if (size > qint64(0xFFFFFFFF) || streamSectors + 1 + fat + difat > qint64(kFatSect))
        throw ESarnError(QStringLiteral("The sheet is too large for an XLS file."));
    const uint32_t dirSector = uint32_t(streamSectors);
    const uint32_t firstFat = dirSector + 1;
    const uint32_t firstDifat = firstFat + uint32_t(fat);

    // The directory: the root and the stream "Workbook".
    QByteArray dir;
    auto entry = [&dir](const QString& name, uint8_t type, uint32_t child, uint32_t start, uint32_t bytes) {
        QByteArray e(128, '\0');
        for (int i = 0; i < name.size(); ++i) {
            e[2 * i] = char(name[i].unicode() & 0xFF);
            e[2 * i + 1] = char(name[i].unicode() >> 8);
        }
        QByteArray t;
        Put16(t, uint16_t(name.isEmpty() ? 0 : (name.size() + 1) * 2));
        t.append(char(type));
        t.append(char(type ? 1 : 0));  // black
        Put32(t, kNoStream);
        Put32(t, kNoStream);
        Put32(t, child);
        e.replace(64, t.size(), t);
        QByteArray tail;
        Put32(tail, start);
        Put32(tail, bytes);
        e.replace(116, tail.size(), tail);
        dir.append(e);
    };
    entry(QStringLiteral("Root Entry"), 5, 1, kEndOfChain, 0);
    entry(QStringLiteral("Workbook"), 2, kNoStream, 0, uint32_t(size));
    entry(QString(), 0, kNoStream, 0, 0);
    entry(QString(), 0, kNoStream, 0, 0);
    WriteString(dir);

    QByteArray table;
    table.reserve(int(fat * kSector));
    for (qint64 i = 0; i + 1 < streamSectors; ++i) Put32(table, uint32_t(i + 1));
    Put32(table, kEndOfChain);  // the workbook's last sector
    Put32(table, kEndOfChain);  // the directory
    for (qint64 i = 0; i < fat; ++i) Put32(table, kFatSect);
    for (qint64 i = 0; i < difat; ++i) Put32(table, kDifSect);
    while (table.size() < fat * kSector) Put32(table, kFreeSect);
    WriteString(table);
    for (qint64 d = 0; d < difat; ++d) {
        QByteArray sector;
        for (int i = 0; i < kDifatEntries; ++i) {
            const qint64 f = kHeaderFatEntries + d * kDifatEntries + i;
            Put32(sector, f < fat ? firstFat + uint32_t(f) : kFreeSect);
        }
        Put32(sector, d + 1 < difat ? firstDifat + uint32_t(d + 1) : kEndOfChain);
        WriteString(sector);
    }
    if (!held_) FlushBuffer();

    QByteArray header;
    header.append("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    header.append(QByteArray(16, '\0'));
    for (uint16_t v : {0x003E, 0x0003, 0xFFFE, 9, 6, 0, 0, 0}) Put16(header, v);
    Put32(header, 0);  // directory sectors (none counted in version 3)
    Put32(header, uint32_t(fat));
    Put32(header, dirSector);
    Put32(header, 0);
    Put32(header, uint32_t(kMiniStreamCutoff));
    Put32(header, kEndOfChain);  // no mini FAT
    Put32(header, 0);
    Put32(header, difat > 0 ? firstDifat : kEndOfChain);
    Put32(header, uint32_t(difat));
    for (int i = 0; i < kHeaderFatEntries; ++i) Put32(header, i < fat ? firstFat + uint32_t(i) : kFreeSect);
    Overwrite(0, header);
    Overwrite(dimensionsAt_, Dimensions());
    if (held_) {
        held_ = false;
        SetHoldOutput(false);
    }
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

void TKVExport2XLS::MarkState() { mark_ = {row_, col_, lastLostRow_, widestCol_, lastRow_, lastCol_}; }

bool TKVExport2XLS::RewindState()
{
    // The sheet's size is written at its end from these: cells taken back
    // leave no rows behind in it.
    row_ = mark_.row;
    col_ = mark_.col;
    lastLostRow_ = mark_.lastLostRow;
    widestCol_ = mark_.widestCol;
    lastRow_ = mark_.lastRow;
    lastCol_ = mark_.lastCol;
    return true;
}
