// The dBase table writer; see kvDBGridExportDBF.h.
//
// Layout written (all numbers little-endian unless said):
// - header: version byte, date (year - 1900, month, day), record count,
//   header length, record length, language driver byte at 29; then one
//   32-byte descriptor per field (name, type letter at 11, offset in the
//   record at 12, length at 16, decimals at 17) and 0x0D. Level 7 tables
//   (dBaseVII) use their own layout: a 68-byte header and 48-byte
//   descriptors (name of 32 bytes, letter at 32, length 33, decimals 34).
// - records: a blank (record present) and the fields; C, D and L values are
//   left-aligned and padded with blanks as dBase itself writes them, numbers
//   and memo block numbers right-aligned and padded with blanks as every
//   dBase reader expects.
// - 0x1A after the last record.
// Memo files: dBASE III style (".dbt", 512-byte blocks, text ended by
// 0x1A 0x1A) for dBaseIII, Clipper and unknown versions; dBASE IV style
// (".dbt", blocks of MemoBlockSize, each value behind FF FF 08 00 and its
// length + 8) for dBaseIV, dBaseV and dBaseVII; FoxPro style (".fpt",
// big-endian block size at 6, each value behind its big-endian type and
// length) for dFoxPro.
#include "kvDBGridExportDBF.h"

#include "CodePage.h"
#include "KVTblUtils.h"
#include "SafeFile.h"
#include "SarnError.h"
#include "dbf/DbfTable.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QTemporaryFile>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

struct TDriver {
    const char* Name;
    uint8_t ID;
    const char* CodePage;
};

// The dBase language drivers: name, byte of the table header, code page.
const TDriver kDrivers[] = {
    {"DBASE DAN CP865", 0x08, "865"},   {"DBASE NLD CP437", 0x09, "437"},   {"DBASE NLD CP850", 0x0A, "850"},
    {"DBASE FIN CP437", 0x0B, "437"},   {"DBASE FRA CP437", 0x0D, "437"},   {"DBASE FRA CP850", 0x0E, "850"},
    {"DBASE DEU CP437", 0x0F, "437"},   {"DBASE DEU CP850", 0x10, "850"},   {"DBASE ITA CP437", 0x11, "437"},
    {"DBASE ITA CP850", 0x12, "850"},   {"DBASE JPN CP932", 0x13, "932"},   {"DBASE ESP CP850", 0x14, "850"},
    {"DBASE SVE CP437", 0x15, "437"},   {"DBASE SVE CP850", 0x16, "850"},   {"DBASE NOR CP865", 0x17, "865"},
    {"DBASE ESP CP437", 0x18, "437"},   {"DBASE ENG CP437", 0x19, "437"},   {"DBASE ENG CP850", 0x1A, "850"},
    {"DBASE FRC CP863", 0x1C, "863"},   {"DBASE FRC CP850", 0x1D, "850"},   {"DBASE CSY CP852", 0x1F, "852"},
    {"DBASE CSY CP867", 0x20, "kamenicky"}, {"DBASE HUN CP852", 0x22, "852"}, {"DBASE PLK CP852", 0x23, "852"},
    {"DBASE PTG CP860", 0x24, "860"},   {"DBASE PTB CP850", 0x25, "850"},   {"DBASE RUS CP866", 0x26, "866"},
    {"DBASE ENU CP850", 0x37, "850"},   {"DBASE CHS CP936", 0x4D, "936"},   {"DBASE KOR CP949", 0x4E, "949"},
    {"DBASE CHT CP950", 0x4F, "950"},   {"DBASE THA CP874", 0x50, "874"},   {"DBASE JPN DIC932", 0x56, "932"},
    {"'ASCII' ANSI", 0x57, "1252"},     {"'WEUROPE' ANSI", 0x58, "1252"},   {"'SPANISH' ANSI", 0x59, "1252"},
    {"HEBREW DBASE", 0x85, "862"},      {"DBASE SLO CP852", 0x87, "852"},   {"DBASE TRK CP857", 0x88, "857"},
    {"DBASE BUL 868", 0x8E, "mik"},
};

constexpr uint8_t kDefaultLDID = 0x1B;

// The long time format of the locale without a time-zone part, as the data
// layer writes times.
QString LongTimeFormat()
{
    QString f = QLocale().timeFormat(QLocale::LongFormat);
    f.remove(QLatin1Char('t'));
    return f.trimmed();
}

void PutLe16(char* p, uint32_t v)
{
    p[0] = char(v & 0xFF);
    p[1] = char((v >> 8) & 0xFF);
}

void PutLe32(char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = char((v >> (8 * i)) & 0xFF);
}

void PutBe32(char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = char((v >> (8 * (3 - i))) & 0xFF);
}

QByteArray Le32(uint32_t v)
{
    QByteArray b(4, '\0');
    PutLe32(b.data(), v);
    return b;
}

QByteArray Be32(uint32_t v)
{
    QByteArray b(4, '\0');
    PutBe32(b.data(), v);
    return b;
}

// A level 7 double: big-endian, sign bit set for positive values and all
// bits inverted for negative ones, so that the bytes sort like the numbers.
QByteArray Level7Double(double v)
{
    uint64_t u;
    std::memcpy(&u, &v, 8);
    if (u & 0x8000000000000000ULL) u = ~u;
    else u |= 0x8000000000000000ULL;
    QByteArray b(8, '\0');
    for (int i = 7; i >= 0; --i) {
        b[i] = char(u & 0xFF);
        u >>= 8;
    }
    return b;
}

bool IsIntegerType(TFieldType t)
{
    return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint;
}

bool IsDecimalType(TFieldType t) { return t == ftBCD || t == ftFMTBcd; }

// The ten-thousandths of a decimal text ("-1234567890123.4567"), a fifth
// decimal and beyond rounded half away from zero (`rounded` says so);
// false for what is not a plain decimal or lies past 64 bits.
bool CurrencyUnits(const QByteArray& text, int64_t& units, bool& rounded)
{
    const QByteArray t = text.trimmed();
    qsizetype i = 0;
    const bool negative = i < t.size() && t[i] == '-';
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    const uint64_t limit = negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
    uint64_t magnitude = 0;
    auto push = [&](unsigned digit) {
        if (magnitude > (limit - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
        return true;
    };
    int decimals = -1;
    bool any = false, roundUp = false;
    rounded = false;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '.' && decimals < 0) {
            decimals = 0;
            continue;
        }
        if (c < '0' || c > '9') return false;
        any = true;
        if (decimals >= 4) {
            if (decimals == 4) roundUp = c >= '5';
            rounded = rounded || c != '0';
            ++decimals;
            continue;
        }
        if (!push(unsigned(c - '0'))) return false;
        if (decimals >= 0) ++decimals;
    }
    if (!any) return false;
    for (int d = std::max(decimals, 0); d < 4; ++d)
        if (!push(0)) return false;
    if (roundUp) {
        if (magnitude == limit) return false;
        ++magnitude;
    }
    units = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    return true;
}

// Field types a dBASE III or IV table can hold.
bool DBase34Type(TFieldType t)
{
    switch (t) {
    case ftString: case ftSmallint: case ftInteger: case ftWord: case ftBoolean: case ftFloat: case ftCurrency:
    case ftBCD: case ftDate: case ftTime: case ftDateTime: case ftAutoInc: case ftMemo: case ftFmtMemo:
    case ftFixedChar: case ftWideString: case ftLargeint: case ftGuid: case ftFMTBcd: case ftTimeStamp:
        return true;
    default:
        return false;
    }
}

// Milliseconds since midnight of a date-time.
uint32_t MsOfDay(const QDateTime& dt)
{
    return uint32_t(std::max(0, dt.time().msecsSinceStartOfDay()));
}

// The date of a time-only value: the day the data layer counts from.
const QDate kZeroDate(1899, 12, 30);
// Its Julian day: a date's serial day count (TField::AsFloat) plus this.
constexpr qint64 kZeroJulianDay = 2415019;

// Memo blocks are handed to the memo file once this many bytes are gathered.
constexpr qsizetype kMemoFlushSize = 256 * 1024;

// Field types whose stored bytes are their text in UTF-8.
bool IsStoredText(TFieldType t)
{
    return t == ftString || t == ftFixedChar || t == ftWideString || t == ftMemo || t == ftFmtMemo || t == ftGuid;
}

// Whether every byte of the text is below 0x80 (eight at a time).
bool IsAscii(std::string_view text)
{
    const char* p = text.data();
    size_t n = text.size();
    uint64_t high = 0;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        high |= w;
    }
    for (; n > 0; ++p, --n) high |= uint8_t(*p);
    return (high & 0x8080808080808080ULL) == 0;
}

// Whether every byte of the text is below 0x80 and one of those marked same.
bool IsAsciiOf(std::string_view text, const bool (&same)[128])
{
    for (const char c : text)
        if (uint8_t(c) >= 0x80 || !same[uint8_t(c)]) return false;
    return true;
}

// Well-formed UTF-8 text in a single-byte code page, into out: "?" for a
// character the code page lacks, counted in unmappable. False for text that
// is not well-formed UTF-8 (or holds a byte order mark or a noncharacter),
// which the general path then takes.
bool SingleByteText(std::string_view in, const codepage::TCharEncoder& encoder, std::string& out, int& unmappable)
{
    out.resize(in.size());
    const auto* p = reinterpret_cast<const uint8_t*>(in.data());
    const auto* end = p + in.size();
    char* o = out.data();
    auto next = [&](int i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
    while (p < end) {
        const uint8_t b = *p;
        char32_t c;
        if (b < 0x80) {
            c = b;
            p += 1;
        } else if (b >= 0xC2 && b <= 0xDF && next(1)) {
            c = char32_t(b & 0x1F) << 6 | (p[1] & 0x3F);
            p += 2;
        } else if (b >= 0xE0 && b <= 0xEF && next(1) && next(2)) {
            c = char32_t(b & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
            if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return false;
            p += 3;
        } else if (b >= 0xF0 && b <= 0xF4 && next(1) && next(2) && next(3)) {
            c = char32_t(b & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
            if (c < 0x10000 || c > 0x10FFFF) return false;
            p += 4;
        } else {
            return false;
        }
        if (c == 0xFEFF || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return false;
        const int byte = encoder.ByteOf(c);
        if (byte < 0) {
            *o++ = '?';
            ++unmappable;
        } else {
            *o++ = char(byte);
        }
    }
    out.resize(size_t(o - out.data()));
    return true;
}

// A decimal's own digits in a numeric field of the given length and
// decimals: the sign, the whole part without leading zeros, the fraction
// without trailing zeros and then with as many of the field's decimals as
// fit ("-0" is "0"). Gives the length of the text, or -1 when the text is no
// plain decimal number or has more decimals than the field (the general path
// then takes it); the same text as dbf::ExactDecimalText.
int DecimalFieldText(std::string_view s, const TDBFFieldDef& def, char* out, int cap)
{
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    if (s.empty()) return -1;
    bool negative = false;
    if (s.front() == '-' || s.front() == '+') {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    const size_t point = s.find('.');
    std::string_view whole = s.substr(0, point);
    std::string_view frac = point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
    if (whole.empty() && frac.empty()) return -1;
    for (const std::string_view part : {whole, frac})
        for (const char c : part)
            if (c < '0' || c > '9') return -1;
    while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
    if (whole.empty()) whole = "0";
    while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
    if (int(frac.size()) > def.Decimals) return -1;
    if (whole == "0" && frac.empty()) negative = false;
    int decimals = int(frac.size());
    for (int dec = def.Decimals; dec > int(frac.size()); --dec)
        if (int(negative) + int(whole.size()) + 1 + dec <= def.Length) {
            decimals = dec;
            break;
        }
    const int length = int(negative) + int(whole.size()) + (decimals > 0 ? 1 + decimals : 0);
    if (length > cap) return -1;
    char* o = out;
    if (negative) *o++ = '-';
    o = std::copy(whole.begin(), whole.end(), o);
    if (decimals > 0) {
        *o++ = '.';
        o = std::copy(frac.begin(), frac.end(), o);
        o = std::fill_n(o, decimals - int(frac.size()), '0');
    }
    return int(o - out);
}

// The shortest text that reads back as the double, in fixed notation (the
// same text as QByteArray::number(v, 'f', QLocale::FloatingPointShortest),
// "0" for either zero). Gives its length, or -1 when it takes more than cap
// bytes.
int ShortestFixedText(double v, char* out, int cap)
{
    if (v == 0) {
        if (cap < 1) return -1;
        out[0] = '0';
        return 1;
    }
    // The shortest digits and the exponent, laid out again without it.
    char sci[40];
    const auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    if (r.ec != std::errc()) return -1;
    const char* p = sci;
    const bool negative = *p == '-';
    if (negative) ++p;
    char digits[24];
    int count = 0;
    for (; p < r.ptr && *p != 'e'; ++p)
        if (*p != '.' && count < int(sizeof digits)) digits[count++] = *p;
    if (p >= r.ptr) return -1;
    ++p;
    if (*p == '+') ++p;
    int exponent = 0;
    if (std::from_chars(p, r.ptr, exponent).ec != std::errc()) return -1;
    const int point = exponent + 1;  // digits before the decimal point
    const int length = int(negative) + (point <= 0 ? 2 - point + count : count <= point ? point : count + 1);
    if (length > cap) return -1;
    char* o = out;
    if (negative) *o++ = '-';
    if (point <= 0) {
        *o++ = '0';
        *o++ = '.';
        o = std::fill_n(o, -point, '0');
        o = std::copy_n(digits, count, o);
    } else if (count <= point) {
        o = std::copy_n(digits, count, o);
        o = std::fill_n(o, point - count, '0');
    } else {
        o = std::copy_n(digits, point, o);
        *o++ = '.';
        o = std::copy_n(digits + point, count - point, o);
    }
    return int(o - out);
}

// The sign, whole digits and decimals of a decimal text ("-12.340", "+5",
// ".5", "-1.0e-08" with its exponent worked into the digits); false for
// anything else (words, an exponent past a thousand places).
bool DecimalParts(std::string_view text, bool& negative, std::string& whole, std::string& fraction)
{
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int exponent = 0;
    if (const size_t e = text.find_first_of("eE"); e != std::string_view::npos) {
        std::string_view digits = text.substr(e + 1);
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
        if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || exponent > 1000 || exponent < -1000)
            return false;
        text = text.substr(0, e);
    }
    const size_t dot = text.find('.');
    whole.assign(text.substr(0, dot));
    fraction.assign(dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1));
    if (whole.empty() && fraction.empty()) return false;
    for (char c : whole + fraction)
        if (c < '0' || c > '9') return false;
    // The point moved by the exponent, over zeros where the digits end.
    if (exponent > 0) {
        if (fraction.size() < size_t(exponent)) fraction.append(size_t(exponent) - fraction.size(), '0');
        whole += fraction.substr(0, size_t(exponent));
        fraction.erase(0, size_t(exponent));
    } else if (exponent < 0) {
        if (whole.size() < size_t(-exponent)) whole.insert(0, size_t(-exponent) - whole.size(), '0');
        fraction.insert(0, whole.substr(whole.size() - size_t(-exponent)));
        whole.resize(whole.size() - size_t(-exponent));
    }
    const size_t lead = whole.find_first_not_of('0');
    whole = lead == std::string::npos ? std::string("0") : whole.substr(lead);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (whole == "0" && fraction.empty()) negative = false;
    return true;
}

// The room a decimal text needs in a numeric field: whole digits with the
// sign, and decimals. False for a text that is no plain decimal.
bool DecimalShape(std::string_view text, int& whole, int& decimals)
{
    bool negative = false;
    std::string w, f;
    if (!DecimalParts(text, negative, w, f)) return false;
    whole = int(w.size()) + (negative ? 1 : 0);
    decimals = int(f.size());
    return true;
}

// A decimal text in a numeric field of the given length and decimals, from
// its own digits and never through a double: padded with zeros to the
// field's decimals, or rounded half away from zero to them (rounded is then
// set). False when the whole part does not fit.
bool FitDecimal(std::string_view text, int length, int decimals, std::string& out, bool& rounded)
{
    rounded = false;
    bool negative = false;
    std::string whole, fraction;
    if (!DecimalParts(text, negative, whole, fraction)) return false;
    if (int(fraction.size()) > decimals) {
        rounded = true;
        const bool up = fraction[size_t(decimals)] >= '5';
        fraction.resize(size_t(decimals));
        if (up) {
            std::string digits = whole + fraction;
            int i = int(digits.size()) - 1;
            for (; i >= 0 && digits[size_t(i)] == '9'; --i) digits[size_t(i)] = '0';
            if (i < 0)
                digits.insert(digits.begin(), '1');
            else
                ++digits[size_t(i)];
            whole = digits.substr(0, digits.size() - fraction.size());
            fraction = digits.substr(digits.size() - fraction.size());
        }
        if (whole.find_first_not_of('0') == std::string::npos && fraction.find_first_not_of('0') == std::string::npos)
            negative = false;
    }
    fraction.resize(size_t(decimals), '0');
    out = (negative ? "-" : "") + whole;
    if (decimals > 0) out += '.' + fraction;
    return int(out.size()) <= length;
}

// A double's text in a numeric field of the given length and decimals: the
// shortest text that reads back as it, with as many of the field's decimals
// as fit, a negative zero with its sign. Gives the length of the text, or -1
// when the value needs the general path (no finite value, or more than the
// field's length in fixed notation).
int FloatFieldText(double v, const TDBFFieldDef& def, char* out)
{
    if (!std::isfinite(v)) return -1;
    char s[40];
    const int n = ShortestFixedText(v, s, std::min<int>(def.Length, int(sizeof s)));
    if (n < 0) return -1;
    int at = 0;
    const bool negative = s[0] == '-';
    if (negative) ++at;
    const char* dot = static_cast<const char*>(std::memchr(s + at, '.', size_t(n - at)));
    const int wholeEnd = dot ? int(dot - s) : n;
    int fracEnd = n;
    if (dot)
        while (fracEnd > wholeEnd + 1 && s[fracEnd - 1] == '0') --fracEnd;
    const int fracLength = dot ? fracEnd - wholeEnd - 1 : 0;
    int length = n;
    if (fracLength <= def.Decimals) {
        // The digits as they stand, then as many of the field's decimals as
        // fit; "-0" is "0".
        int wholeStart = at;
        while (wholeEnd - wholeStart > 1 && s[wholeStart] == '0') ++wholeStart;
        const int wholeLength = wholeEnd - wholeStart;
        const bool sign = negative && !(wholeLength == 1 && s[wholeStart] == '0' && fracLength == 0);
        int decimals = fracLength;
        for (int dec = def.Decimals; dec > fracLength; --dec)
            if (int(sign) + wholeLength + 1 + dec <= def.Length) {
                decimals = dec;
                break;
            }
        char* o = out;
        if (sign) *o++ = '-';
        o = std::copy_n(s + wholeStart, wholeLength, o);
        if (decimals > 0) {
            *o++ = '.';
            o = std::copy_n(s + wholeEnd + 1, fracLength, o);
            o = std::fill_n(o, decimals - fracLength, '0');
        }
        length = int(o - out);
    } else {
        std::memcpy(out, s, size_t(n));
    }
    if (std::signbit(v) && out[0] != '-' && length < def.Length) {
        std::memmove(out + 1, out, size_t(length));
        out[0] = '-';
        ++length;
    }
    return length;
}

}  // namespace

void RegisterDBaseCodePages() { codepage::RegisterDBaseTables(); }

uint8_t LanguageDriverToLDID(const QString& driverName)
{
    const QString name = driverName.toUpper();
    for (const TDriver& d : kDrivers)
        if (name == QLatin1String(d.Name)) return d.ID;
    return kDefaultLDID;
}

QStringList LanguageDriverNames()
{
    QStringList names;
    for (const TDriver& d : kDrivers) names << QString::fromLatin1(d.Name);
    return names;
}

QString LanguageIDCodePage(uint8_t languageID)
{
    RegisterDBaseCodePages();
    for (const TDriver& d : kDrivers)
        if (d.ID == languageID) return QString::fromLatin1(d.CodePage);
    QString cp = dbf::CodePageOfLanguageByte(languageID);
    if (cp.isEmpty() || !codepage::IsKnown(cp)) cp = QStringLiteral("437");
    return cp;
}

// ---- TKVExport2DBF ---------------------------------------------------------

TKVExport2DBF::TKVExport2DBF()
{
    RegisterDBaseCodePages();
}

TKVExport2DBF::~TKVExport2DBF()
{
    // A memo file not yet committed belongs to an export that did not finish.
    CloseMemo(false);
}

void TKVExport2DBF::SetVersion(TdBaseVersion v)
{
    if (v == version_) return;
    version_ = v;
    if (v == dBaseIII) {
        memoBlockSize_ = 512;
        languageID_ = 0;
    } else {
        memoBlockSize_ = 1024;
        languageID_ = kDefaultLDID;
    }
}

void TKVExport2DBF::SetLanguageID(uint8_t v)
{
    if (version_ == dBaseIII) return;
    languageID_ = v;
}

bool TKVExport2DBF::DBase3Memo() const
{
    return version_ == dBaseIII || version_ == dClipper || version_ == dUnknown;
}

bool TKVExport2DBF::FoxMemo() const { return version_ == dFoxPro; }

int TKVExport2DBF::EffectiveBlockSize() const
{
    if (DBase3Memo()) return 512;
    const int b = memoBlockSize_ == 0 ? 512 : int(memoBlockSize_);
    if (FoxMemo()) return b;
    return (b + 511) / 512 * 512;  // dBase IV style blocks are whole 512-byte units
}

TDBFFieldDef TKVExport2DBF::GetFieldDef(const TExportColumn& column) const
{
    TField* f = column.Field;
    if (!f) return {'C', 1, 0};
    const TFieldType t = f->DataType();
    const bool v7 = version_ == dBaseVII, fox = version_ == dFoxPro, d3 = version_ == dBaseIII;
    const bool d34 = d3 || version_ == dBaseIV;
    TDBFFieldDef d;
    switch (t) {
    case ftSmallint: case ftWord: case ftFloat: case ftLargeint:
        d.Type = 'N';
        break;
    case ftInteger:
        d.Type = v7 ? 'I' : 'N';
        break;
    case ftAutoInc:
        d.Type = v7 ? '+' : 'N';
        break;
    case ftBoolean:
        d.Type = 'L';
        break;
    case ftCurrency: case ftBCD: case ftFMTBcd:
        d.Type = fox ? 'Y' : 'N';
        break;
    case ftDate:
        d.Type = 'D';
        break;
    case ftTime:
        d.Type = v7 ? '@' : fox ? 'T' : 'C';
        if (d.Type == 'C') d.Length = int(LongTimeFormat().size()) + 1;
        break;
    case ftDateTime: case ftTimeStamp:
        d.Type = v7 ? '@' : fox ? 'T' : d3 ? 'C' : 'D';
        if (d.Type == 'C') d.Length = 30;
        break;
    // Bytes go to the memo file whole (never as text through the code page).
    case ftBlob: case ftGraphic: case ftParadoxOle: case ftTypedBinary: case ftBytes: case ftVarBytes:
        d.Type = d34 ? 'C' : 'B';
        if (d34) d.Length = 1;
        break;
    case ftDBaseOle:
        d.Type = d34 ? 'C' : 'G';
        if (d34) d.Length = 1;
        break;
    case ftMemo: case ftFmtMemo:
        d.Type = 'M';
        break;
    case ftGuid:
        // A GUID is text ("{...}", 38 characters), never a number.
        d.Type = 'C';
        d.Length = f->Size() > 0 ? f->Size() : 38;
        break;
    default:
        d.Type = 'C';
        break;
    }

    switch (d.Type) {
    case '+': case 'I': d.Length = 4; break;
    case '@': case 'D': case 'O': d.Length = 8; break;
    case 'B': case 'G': case 'M': d.Length = 10; break;
    case 'L': d.Length = 1; break;
    case 'Y': d.Length = 8; d.Decimals = 4; break;
    case 'T': d.Length = (d3 || fox) ? 8 : 14; break;
    case 'C':
        if (d.Length == 0) d.Length = f->Size();
        // A character field holds at most 254 bytes: longer text (or text of
        // unknown size) goes to the memo file whole instead of being cut or
        // given a length the descriptor cannot store.
        if (d.Length < 1 || d.Length > 254) {
            d.Type = 'M';
            d.Length = 10;
        }
        break;
    case 'N': {
        switch (t) {
        // Wide enough for every value of the type, sign included: narrower
        // fields would turn 32767 or 1234567890 into stars.
        case ftSmallint: d.Length = 6; break;
        case ftWord: d.Length = 5; break;
        case ftInteger: case ftAutoInc: d.Length = 11; break;
        case ftLargeint: d.Length = 20; break;  // every 64-bit value fits
        // The shortest text that reads back as the same double has at most
        // 17 digits, a sign, a point and an exponent of five: 24 bytes.
        case ftFloat: d.Length = 24; d.Decimals = 15; break;
        case ftCurrency: d.Length = d3 ? 18 : 20; d.Decimals = 4; break;
        default:  // decimals: the column's own digits when the source says them
            if (f->Precision() > 0) {
                d.Decimals = std::max(0, f->Size());
                d.Length = f->Precision() + 1 + (d.Decimals > 0 ? 1 : 0);
            } else {
                d.Length = 20;
                d.Decimals = f->Size() > 0 ? f->Size() : 4;
            }
            break;
        }
        // dBase stops at 20; doubles and decimals of more digits take up to
        // the 32 bytes readers of numeric fields take, so that no digit of
        // theirs is lost.
        d.Length = std::clamp(d.Length, 1, t == ftFloat || IsDecimalType(t) ? 32 : 20);
        d.Decimals = std::clamp(d.Decimals, 0, std::max(0, d.Length - 2));
        break;
    }
    default:
        break;
    }
    return d;
}

void TKVExport2DBF::BuildDefaultMappings()
{
    TExportGrid* grid = Grid();
    if (!grid || !grid->DataSet() || !grid->DataSet()->Active()) return;
    QList<TExportMapping>& maps = MutableMappings();
    // Lines this call has already put in shape stay as they are (turning
    // them round again would swap field and name back).
    if (!maps.isEmpty() && maps == lastBuilt_) return;
    if (maps.isEmpty()) {
        for (int i = 0; i < grid->ColumnCount(); ++i) {
            const TExportColumn c = grid->Column(i);
            if (!c.Visible && !IncludeInvisibleColumns()) continue;
            maps.append({c.FieldName.toUpper(), c.FieldName});
        }
    }
    // Lines are name "=" field here; a line without a field names the field
    // itself.
    QStringList lines;
    for (const TExportMapping& m : maps) lines << m.FieldName + QLatin1Char('=') + (m.Title.isEmpty() ? m.FieldName : m.Title);
    MakeValidFieldNames(lines, dbkDBase);
    QList<TExportMapping> built;
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        built.append({line.mid(eq + 1), line.left(eq)});
    }
    // Columns the table cannot hold are left out.
    auto dropped = [&](const TExportMapping& m) {
        const int idx = grid->FieldColumnIndex(m.FieldName);
        if (idx < 0) return false;  // the export reports the missing field
        TField* f = grid->Column(idx).Field;
        if (!f) return true;
        const TFieldType t = f->DataType();
        if (!IncludeMemo() && (t == ftMemo || t == ftFmtMemo)) return true;
        if ((version_ == dBaseIII || version_ == dBaseIV) && !DBase34Type(t)) return true;
        return false;
    };
    built.erase(std::remove_if(built.begin(), built.end(), dropped), built.end());
    maps = built;
    lastBuilt_ = built;
}

void TKVExport2DBF::Assign(const TKVExport& source)
{
    TKVExport::Assign(source);
    const auto* dbf = dynamic_cast<const TKVExport2DBF*>(&source);
    lastBuilt_ = dbf && dbf->Mappings() == dbf->lastBuilt_ ? dbf->lastBuilt_ : QList<TExportMapping>();
}

QByteArray TKVExport2DBF::EncodeText(const QString& text, int maxBytes)
{
    int bad = 0;
    QByteArray b = codepage::Encode(text, codePage_, &bad);
    if (maxBytes < 0 || b.size() <= maxBytes) {
        CountUnmappable(bad);
        return b;
    }
    AddLoss(elTextCut);
    if (singleByte_) {
        // Only what stays in the field counts.
        codepage::Encode(text.left(maxBytes), codePage_, &bad);
        CountUnmappable(bad);
        b.truncate(maxBytes);
        return b;
    }
    // A double-byte code page: the longest run of whole characters that fits.
    const QList<uint> cps = text.toUcs4();
    qsizetype lo = 0, hi = cps.size();
    while (lo < hi) {
        const qsizetype mid = (lo + hi + 1) / 2;
        if (codepage::Encode(QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()), mid), codePage_).size() <= maxBytes)
            lo = mid;
        else
            hi = mid - 1;
    }
    b = codepage::Encode(QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()), lo), codePage_, &bad);
    CountUnmappable(bad);
    return b;
}

void TKVExport2DBF::CountUnmappable(int count)
{
    unmappable_ += count;
    if (count > 0) AddLoss(elCodePage, count);
}

void TKVExport2DBF::CountOverflow()
{
    ++overflows_;
    AddLoss(elNumberTooWide);
}

QByteArray TKVExport2DBF::HeaderBytes() const
{
    const bool v7 = version_ == dBaseVII;
    const int n = int(fields_.size());
    QByteArray h(headerLength_, '\0');
    char* p = h.data();
    uint8_t vb;
    switch (version_) {
    case dBaseIV: case dBaseV: vb = hasMemo_ ? 0x8B : 0x03; break;
    case dBaseVII: vb = hasMemo_ ? 0x8C : 0x04; break;
    case dFoxPro: vb = hasMemo_ ? 0xF5 : 0x03; break;
    default: vb = hasMemo_ ? 0x83 : 0x03; break;
    }
    const QDate today = headerDate_.isValid() ? headerDate_ : QDate::currentDate();
    p[0] = char(vb);
    p[1] = char(std::clamp(today.year() - 1900, 0, 255));
    p[2] = char(today.month());
    p[3] = char(today.day());
    PutLe32(p + 4, 0);
    PutLe16(p + 8, uint32_t(headerLength_));
    PutLe16(p + 10, uint32_t(recordLength_));
    p[29] = char(languageID_);

    int offset = 1;
    for (int i = 0; i < n; ++i) {
        const TDBFFieldDef& d = fields_[size_t(i)].Def;
        // Field names are made valid before (10 characters); no value is lost.
        QByteArray name = codepage::Encode(Mappings().at(i).Title, codePage_).left(10);
        if (v7) {
            char* q = p + 68 + 48 * i;
            std::memcpy(q, name.constData(), size_t(name.size()));
            q[32] = d.Type;
            q[33] = char(d.Length);
            q[34] = char(d.Decimals);
        } else {
            char* q = p + 32 + 32 * i;
            std::memcpy(q, name.constData(), size_t(name.size()));
            q[11] = d.Type;
            PutLe32(q + 12, uint32_t(offset));
            q[16] = char(d.Length);
            q[17] = char(d.Decimals);
        }
        offset += d.Length;
    }
    p[headerLength_ - 1] = 0x0D;
    return h;
}

void TKVExport2DBF::WriteHeader()
{
    CloseMemo(false);  // what an earlier, failed export left open
    memoFileName_.clear();
    overflows_ = 0;
    unmappable_ = 0;
    fields_.clear();
    longValues_.reset();
    needed_.clear();
    codePage_ = LanguageIDCodePage(languageID_);
    singleByte_ = codepage::IsSingleByte(codePage_);
    encoder_ = singleByte_ ? codepage::TCharEncoder(codePage_) : codepage::TCharEncoder();
    for (int c = 0; c < 128; ++c) {
        int bad = 0;
        const QByteArray b = codepage::Encode(QString(QChar(char16_t(c))), codePage_, &bad);
        asciiSame_[c] = bad == 0 && b.size() == 1 && uint8_t(b[0]) == c;
    }
    allAsciiSame_ = std::all_of(std::begin(asciiSame_), std::end(asciiSame_), [](bool same) { return same; });

    MakeNamesFit();
    // The field descriptors take the width of text fields.
    SizeFieldsFromData();
    const QList<TExportColumn>& cols = MappedColumns();
    const bool v7 = version_ == dBaseVII;
    hasMemo_ = false;
    int recLen = 1;
    // Texts of unknown size start as character fields where the file can be
    // read back and rewritten (a file with a name for its memo file).
    {
        QIODevice* st = Stream();
        promoteTexts_ = st && st->isReadable() && !st->isSequential() && !FileName().isEmpty();
    }
    for (const TExportColumn& c : cols) {
        TOutField of;
        of.Def = GetFieldDef(c);
        of.FieldType = c.Field ? c.Field->DataType() : ftUnknown;
        if (promoteTexts_ && of.Def.Type == 'M' && c.Field && IsStoredText(of.FieldType) && of.FieldType != ftMemo &&
            of.FieldType != ftFmtMemo) {
            of.Def.Type = 'C';
            of.Def.Length = 1;
            of.Promotable = true;
        }
        if (of.Def.Type == 'B' || of.Def.Type == 'G' || of.Def.Type == 'M') hasMemo_ = true;
        of.Offset = recLen;
        recLen += of.Def.Length;
        fields_.push_back(of);
    }
    const int n = int(fields_.size());
    const qint64 headerLen = v7 ? 68 + 48 * qint64(n) + 1 : 32 * qint64(n) + 33;
    if (headerLen > 65535)
        throw ESarnError(QStringLiteral("A dBase table cannot hold %1 fields.").arg(n));
    if (recLen > 65535)
        throw ESarnError(QStringLiteral("The fields of a dBase table take at most 65535 bytes a record; these take %1.").arg(recLen));
    recordLength_ = recLen;
    headerLength_ = int(headerLen);
    needed_.assign(fields_.size(), 0);
    neededWhole_.assign(fields_.size(), 0);
    neededDecimals_.assign(fields_.size(), 0);
    seenWhole_.assign(fields_.size(), 0);

    FlushBuffer();
    QIODevice* s = Stream();
    headerPos_ = (s && !s->isSequential()) ? s->pos() : -1;

    const QByteArray h = HeaderBytes();
    WriteString(h);
    if (hasMemo_) OpenMemo();
    if (OnWriteHeader) OnWriteHeader(this);
}

void TKVExport2DBF::MakeNamesFit()
{
    // A field name is at most ten bytes of the table's code page: a name
    // with characters the code page lacks, or none at all, is made one the
    // table holds (those characters as "_", an empty name FIELD and its
    // place), unique among the others, and the summary says so.
    QList<TExportMapping>& maps = MutableMappings();
    QStringList taken;
    for (const TExportMapping& m : maps) taken << m.Title.toUpper();
    for (int i = 0; i < maps.size(); ++i) {
        const QString old = maps[i].Title;
        int bad = 0;
        codepage::Encode(old, codePage_, &bad);
        if (bad == 0 && !old.trimmed().isEmpty()) continue;
        QString name;
        for (QChar c : old) {
            int cbad = 0;
            codepage::Encode(QString(c), codePage_, &cbad);
            name += (cbad > 0 || c.isSpace()) ? QLatin1Char('_') : c;
        }
        if (name.isEmpty() || name.count(QLatin1Char('_')) == name.size()) name = QStringLiteral("FIELD%1").arg(i + 1);
        name = name.left(10);
        for (int n = 2; taken.contains(name.toUpper()); ++n) {
            const QString suffix = QString::number(n);
            name = name.left(10 - int(suffix.size())) + suffix;
        }
        taken[i] = name.toUpper();
        maps[i].Title = name;
        AddLossNote(old.trimmed().isEmpty()
                        ? QStringLiteral("A field without a name was written as \"%1\".").arg(name)
                        : QStringLiteral("The field name \"%1\" was written as \"%2\": the table's code page lacks its characters.")
                              .arg(old, name));
    }
}

void TKVExport2DBF::OpenMemo()
{
    if (FileName().isEmpty())
        throw ESarnError(QStringLiteral("The table has memo fields, and its memo file is named after the table: set the file name first."));
    const QFileInfo fi(FileName());
    memoFileName_ = fi.dir().filePath(fi.completeBaseName() + (FoxMemo() ? QStringLiteral(".fpt") : QStringLiteral(".dbt")));
    // Under a temporary name until the table is whole, also when the export
    // is driven step by step: a failed or killed export leaves the previous
    // memo file as it was.
    std::unique_ptr<QFileDevice> f;
    auto sf = std::make_unique<QSaveFile>(memoFileName_);
    const bool ok = sf->open(QIODevice::WriteOnly);
    f = std::move(sf);
    if (!ok) {
        const QString why = f->errorString();
        throw ESarnError(QStringLiteral("Cannot create file \"%1\". %2").arg(memoFileName_, why));
    }
    const int b = EffectiveBlockSize();
    QByteArray h;
    if (DBase3Memo()) {
        h = QByteArray(512, '\0');
        PutLe32(h.data(), 1);
    } else if (FoxMemo()) {
        const int headerBlocks = (512 + b - 1) / b;
        h = QByteArray(headerBlocks * b, '\0');
        PutBe32(h.data(), uint32_t(headerBlocks));
        h[6] = char((b >> 8) & 0xFF);
        h[7] = char(b & 0xFF);
    } else {
        h = QByteArray(b, '\0');
        PutLe32(h.data(), 1);
        // The header holds the first 8 characters of the table's name.
        const QByteArray base = codepage::Encode(fi.completeBaseName().toUpper(), codePage_).left(8);
        std::memcpy(h.data() + 8, base.constData(), size_t(base.size()));
        PutLe16(h.data() + 20, uint32_t(b));
    }
    if (f->write(h) != h.size())
        throw ESarnError(QStringLiteral("Cannot write file \"%1\". %2").arg(memoFileName_, f->errorString()));
    memoSize_ = h.size();
    memoWritten_ = h.size();
    memoBuffer_.clear();
    memoStream_ = std::move(f);
}

uint32_t TKVExport2DBF::WriteMemo(const char* data, qint64 size, bool text, bool object)
{
    if (!memoStream_) OpenMemo();
    const int b = EffectiveBlockSize();
    if (size > qint64(0xFFFFFFFFLL) - 8)
        throw ESarnError(QStringLiteral("A memo value of %1 bytes is too large for a memo file.").arg(size));
    const qint64 block = memoSize_ / b;
    if (block > qint64(9999999999LL) || block > qint64(0xFFFFFFFFLL))
        throw ESarnError(QStringLiteral("The memo file \"%1\" is full.").arg(memoFileName_));
    // The value's own head, the value, its end mark, and the rest of its
    // last block filled.
    char head[8];
    int headLength = 0;
    QByteArrayView tail;
    char fill = '\0';
    if (DBase3Memo()) {
        tail = QByteArrayView("\x1A\x1A", 2);
    } else if (FoxMemo()) {
        PutBe32(head, text ? 1u : object ? 2u : 0u);
        PutBe32(head + 4, uint32_t(size));
        headLength = 8;
    } else {
        std::memcpy(head, "\xFF\xFF\x08\x00", 4);
        PutLe32(head + 4, uint32_t(size + 8));
        headLength = 8;
        if (text) {
            if ((headLength + size) % b != 0) tail = QByteArrayView("\0", 1);
            fill = ' ';
        }
    }
    const qint64 used = headLength + size + tail.size();
    const qint64 padding = used % b == 0 ? 0 : b - used % b;
    if (memoBuffer_.size() + used + padding > kMemoFlushSize) FlushMemo();
    memoBuffer_.append(head, headLength);
    if (size > kMemoFlushSize) {
        // A large value goes to the file as it stands, not through the buffer.
        FlushMemo();
        QFileDevice* f = memoStream_.get();
        if (!f->seek(memoWritten_) || f->write(data, size) != size)
            throw ESarnError(QStringLiteral("Cannot write file \"%1\". %2").arg(memoFileName_, f->errorString()));
        memoWritten_ += size;
    } else {
        memoBuffer_.append(data, qsizetype(size));
    }
    memoBuffer_.append(tail);
    memoBuffer_.append(qsizetype(padding), fill);
    memoSize_ += used + padding;
    if (memoBuffer_.size() >= kMemoFlushSize) FlushMemo();
    return uint32_t(block);
}

void TKVExport2DBF::FlushMemo()
{
    QFileDevice* f = memoStream_.get();
    if (!f) return;
    auto fail = [&] {
        throw ESarnError(QStringLiteral("Cannot write file \"%1\". %2").arg(memoFileName_, f->errorString()));
    };
    if (!memoBuffer_.isEmpty()) {
        if (!f->seek(memoWritten_) || f->write(memoBuffer_) != memoBuffer_.size()) fail();
        memoWritten_ += memoBuffer_.size();
        memoBuffer_.resize(0);  // keeps the buffer's capacity
    }
    // The next free block, so that the file is whole after every flush.
    char next[4];
    const uint32_t n = uint32_t(memoSize_ / EffectiveBlockSize());
    if (FoxMemo()) PutBe32(next, n);
    else PutLe32(next, n);
    if (!f->seek(0) || f->write(next, 4) != 4) fail();
}

void TKVExport2DBF::CloseMemo(bool keep)
{
    if (!memoStream_) return;
    if (keep) FlushMemo();
    memoBuffer_.clear();
    std::unique_ptr<QFileDevice> f = std::move(memoStream_);
    if (auto* sf = dynamic_cast<QSaveFile*>(f.get())) {
        if (!keep) {
            sf->cancelWriting();
        } else if (saving_) {
            pendingMemo_ = std::move(f);  // SaveToFile commits it with the table
        } else if (!sf->commit()) {
            throw ESarnError(QStringLiteral("Cannot write file \"%1\". %2").arg(memoFileName_, sf->errorString()));
        }
        return;
    }
    f->close();
}

void TKVExport2DBF::WriteRecord()
{
    fieldIndex_ = 0;
    // A record that fails is taken back whole (from the output buffer, where
    // the fields fill their places in it), its long values too.
    const qint64 mark = longValues_ ? longValues_->pos() : 0;
    record_ = AppendRoom(recordLength_);
    std::memset(record_, ' ', size_t(recordLength_));
    try {
        TKVExport::WriteRecord();
    } catch (...) {
        record_ = nullptr;
        if (longValues_) {
            longValues_->resize(mark);
            longValues_->seek(mark);
        }
        throw;
    }
    record_ = nullptr;
}

QByteArray TKVExport2DBF::NumberText(const TField* field, const TDBFFieldDef& def)
{
    QByteArray s;
    // A currency held as its digits is written as a decimal is.
    const TFieldType t = field->DataType() == ftCurrency && field->DataSet()->Store().Kind(field->Index()) == TRowStore::kBytes
                             ? ftBCD
                             : field->DataType();
    std::string exact;
    if (IsDecimalType(t) && dbf::ExactDecimalText(field->AsBytes().toStdString(), def.Length, def.Decimals, exact)) {
        // A decimal's own digits, never through a double.
        s = QByteArray::fromStdString(exact);
    } else if (IsDecimalType(t)) {
        // Rounded to the field's decimals from its own digits, and said.
        bool rounded = false;
        if (FitDecimal(field->AsBytes().toStdString(), def.Length, def.Decimals, exact, rounded)) {
            if (rounded) AddLoss(elDigitsRounded);
            s = QByteArray::fromStdString(exact);
        }
    } else if (t == ftFloat) {
        // The shortest text that reads back as the same double, in fixed
        // notation where it fits (with the field's decimals where they
        // fit), else with an exponent; a negative zero keeps its sign.
        const double v = field->AsFloat();
        if (std::isfinite(v)) {
            s = QByteArray::number(v, 'f', QLocale::FloatingPointShortest);
            if (s.size() <= def.Length) {
                if (dbf::ExactDecimalText(s.toStdString(), def.Length, def.Decimals, exact)) s = QByteArray::fromStdString(exact);
                if (std::signbit(v) && !s.startsWith('-') && s.size() < def.Length) s.prepend('-');
            } else {
                s = QByteArray::number(v, 'g', QLocale::FloatingPointShortest);
            }
        }
    } else if (IsIntegerType(t) || (IsDecimalType(t) && def.Decimals == 0 && field->Size() <= 0)) {
        s = QByteArray::number(field->AsLargeInt());
        if (def.Decimals > 0) s += '.' + QByteArray(def.Decimals, '0');
    } else {
        const double v = field->AsFloat();
        if (std::isfinite(v)) {
            // Fewer decimals before no value at all: 1234567890.123456789 in
            // N(18,9) keeps seven of them.
            for (int dec = def.Decimals; dec >= 0; --dec) {
                s = QByteArray::number(v, 'f', dec);
                if (s.startsWith('-') && s.count('0') + s.count('.') == s.size() - 1) s.remove(0, 1);  // no "-0.00"
                if (s.size() <= def.Length) break;
            }
        }
    }
    if (s.isEmpty() || s.size() > def.Length) {
        CountOverflow();
        return QByteArray(def.Length, '*');
    }
    return QByteArray(def.Length - s.size(), ' ') + s;
}

bool TKVExport2DBF::WriteFastField(const TField* field, const TOutField& of, char* dst)
{
    const TDataSet* ds = field->DataSet();
    const int64_t row = ds ? ds->CurrentStoreRow() : -1;
    if (row < 0) return false;
    const TRowStore& store = ds->Store();
    const int col = field->Index();
    if (col < 0 || col >= store.ColumnCount() || store.IsNull(col, row)) return false;
    const TDBFFieldDef& d = of.Def;
    const TRowStore::TKind kind = store.Kind(col);
    // Stored text in the code page: ASCII that the code page holds byte for
    // byte as it is stored, other well-formed UTF-8 through the table of a
    // single-byte code page ("?" for a character it lacks, counted in
    // unmappable). False leaves the text to the general path.
    auto codePageText = [&](std::string_view& text, int& unmappable) {
        if (kind != TRowStore::kBytes || !IsStoredText(of.FieldType)) return false;
        text = store.Bytes(col, row);
        unmappable = 0;
        if (allAsciiSame_ ? IsAscii(text) : IsAsciiOf(text, asciiSame_)) return true;
        if (!encoder_.SingleByte() || !SingleByteText(text, encoder_, scratch_, unmappable)) return false;
        text = scratch_;
        return true;
    };
    switch (d.Type) {
    case 'N': {
        char text[64];
        int n = -1;
        if (kind == TRowStore::kInt && IsIntegerType(of.FieldType)) {
            const auto r = std::to_chars(text, text + 24, store.Int(col, row));
            n = int(r.ptr - text);
            if (d.Decimals > 0) {
                if (n + 1 + d.Decimals > int(sizeof text)) return false;
                text[n++] = '.';
                std::memset(text + n, '0', size_t(d.Decimals));
                n += d.Decimals;
            }
        } else if (kind == TRowStore::kReal && of.FieldType == ftFloat) {
            n = FloatFieldText(store.Real(col, row), d, text);
        } else if (kind == TRowStore::kBytes && IsDecimalType(of.FieldType)) {
            n = DecimalFieldText(store.Bytes(col, row), d, text, int(sizeof text));
            if (n >= 0) NoteWhole(size_t(&of - fields_.data()), std::string_view(text, size_t(n)));
        }
        // Values too wide for their field are counted by the general path.
        if (n < 0 || n > d.Length) return false;
        std::memset(dst, ' ', size_t(d.Length - n));
        std::memcpy(dst + (d.Length - n), text, size_t(n));
        return true;
    }
    case 'D': {
        if (kind != TRowStore::kInt || d.Length != 8 ||
            (of.FieldType != ftDate && of.FieldType != ftDateTime && of.FieldType != ftTimeStamp))
            return false;
        const double serial = field->AsFloat();
        const double day = std::floor(serial);
        if (of.FieldType != ftDate && serial != day) AddLoss(elTimeDropped);
        int y = 0, m = 0, dd = 0;
        const QDate date = QDate::fromJulianDay(qint64(day) + kZeroJulianDay);
        date.getDate(&y, &m, &dd);
        if (!date.isValid() || y < 1 || y > 9999) {
            std::memset(dst, ' ', size_t(d.Length));
            return true;
        }
        const int parts[] = {y / 1000, y / 100 % 10, y / 10 % 10, y % 10, m / 10, m % 10, dd / 10, dd % 10};
        for (int i = 0; i < 8; ++i) dst[i] = char('0' + parts[i]);
        return true;
    }
    case 'L':
        if (kind != TRowStore::kInt || of.FieldType != ftBoolean || d.Length != 1) return false;
        dst[0] = store.Int(col, row) != 0 ? 'T' : 'F';
        return true;
    case 'C': {
        std::string_view text;
        int unmappable = 0;
        if (!codePageText(text, unmappable) || qsizetype(text.size()) > d.Length) return false;
        if (of.Promotable && text.empty()) ++fields_[size_t(&of - fields_.data())].Empties;
        CountUnmappable(unmappable);
        std::memcpy(dst, text.data(), text.size());
        std::memset(dst + text.size(), ' ', size_t(d.Length) - text.size());
        return true;
    }
    case 'M': {
        // Block numbers take at most ten digits (WriteMemo sees to it).
        std::string_view text;
        int unmappable = 0;
        if (d.Length < 10 || !codePageText(text, unmappable) || text.empty()) return false;
        CountUnmappable(unmappable);
        const uint32_t block = WriteMemo(text.data(), qint64(text.size()), true, false);
        char number[16];
        const int n = int(std::to_chars(number, number + sizeof number, block).ptr - number);
        std::memset(dst, ' ', size_t(d.Length - n));
        std::memcpy(dst + (d.Length - n), number, size_t(n));
        return true;
    }
    default:
        return false;
    }
}

bool TKVExport2DBF::TakesUnheldText(const TExportColumn& column) const
{
    (void)column;  // asked just before WriteField of the same column
    return record_ && fieldIndex_ < int(fields_.size()) && fields_[size_t(fieldIndex_)].Def.Type == 'C';
}

void TKVExport2DBF::WriteField(const TExportColumn& column)
{
    if (!record_ || fieldIndex_ >= int(fields_.size())) return;
    const TOutField& of = fields_[size_t(fieldIndex_++)];
    const TDBFFieldDef& d = of.Def;
    char* dst = record_ + of.Offset;
    TField* f = column.Field;
    const bool unheldText = UnheldCell();  // the engine's text for a C field
    if (f && !unheldText && WriteFastField(f, of, dst)) return;
    // The field's bytes in its place: cut to its length, the rest filled.
    auto put = [&](const QByteArray& bytes, char fill = ' ') {
        const qsizetype n = std::min<qsizetype>(bytes.size(), d.Length);
        std::memcpy(dst, bytes.constData(), size_t(n));
        std::memset(dst + n, fill, size_t(d.Length - n));
    };
    const bool binaryField = d.Type == 'I' || d.Type == '+' || d.Type == '@' || d.Type == 'Y' || d.Type == 'T';
    if (!f || (f->IsNull() && !unheldText)) {
        // A character field has no NULL of its own: blanks, which read back
        // as empty text.
        if (f && d.Type == 'C') AddLoss(elNullText);
        if (of.Promotable) ++fields_[size_t(fieldIndex_ - 1)].Nulls;
        // Binary fields are null when all zero; the others when blank.
        put({}, binaryField ? '\0' : ' ');
        return;
    }
    QByteArray v;
    switch (d.Type) {
    case 'N': {
        std::string exact;
        if (IsNumericFieldType(of.FieldType) && ExactNumberText(*f, exact) == nkNotFinite) {
            // A numeric field holds digits only: left blank (NULL), and said.
            AddLoss(elNotFinite);
            put({});
            return;
        }
        int whole = 0, decimals = 0;
        if (IsDecimalType(of.FieldType) && CanWiden() && DecimalShape(exact, whole, decimals) &&
            whole < kMaxNumberLength) {
            // A decimal wider than its field, or with more decimals: kept
            // aside, and the field is widened to it at the end.
            const size_t i = size_t(fieldIndex_ - 1);
            neededWhole_[i] = std::max(neededWhole_[i], whole);
            neededDecimals_[i] = std::max(neededDecimals_[i], decimals);
            KeepLongValue(int(i), QByteArray::fromStdString(exact));
            put({});
            return;
        }
        const QByteArray number = NumberText(f, d);
        if (IsDecimalType(of.FieldType)) NoteWhole(size_t(fieldIndex_ - 1), std::string_view(number.constData(), size_t(number.size())));
        put(number);
        return;
    }
    case 'C': {
        // A time kept as text keeps its fraction of a second too.
        const QString text = unheldText                 ? CellParams().Text
                             : FieldMilliseconds(*f) != 0 ? DateTimeTextWithFraction(*f)
                                                          : f->AsString();
        int bad = 0;
        const QByteArray whole = codepage::Encode(text, codePage_, &bad);
        if (of.Promotable) {
            if (text.isEmpty()) ++fields_[size_t(fieldIndex_ - 1)].Empties;
            if (whole.size() > d.Length) {
                // Kept whole aside: the field widens to it, or becomes a
                // memo field if it is longer than a character field holds.
                CountUnmappable(bad);
                KeepLongValue(fieldIndex_ - 1, whole);
                v = whole.left(d.Length);
                break;
            }
        }
        // A value longer than its field (a later result of a one-file run, or
        // text longer than its declared size) widens the field when the file
        // can be read back: it is kept whole aside and the table is rewritten
        // with the wider field at the end.
        if (whole.size() > d.Length && CanWiden() && d.Length < kMaxCharLength) {
            v = EncodeText(text, kMaxCharLength);
            KeepLongValue(fieldIndex_ - 1, v);
            v = CutWhole(text, d.Length);
            break;
        }
        if (whole.size() <= d.Length) {
            CountUnmappable(bad);
            v = whole;
        } else {
            v = EncodeText(text, d.Length);
        }
        break;
    }
    case 'D': {
        const QDateTime whole = f->AsDateTime();
        const QDate date = whole.date();
        if ((of.FieldType == ftDateTime || of.FieldType == ftTimeStamp) && whole.time().isValid() &&
            whole.time().msecsSinceStartOfDay() != 0)
            AddLoss(elTimeDropped);
        if (!date.isValid() || date.year() < 1 || date.year() > 9999) {
            put({});
            return;
        }
        char text[16];
        std::snprintf(text, sizeof text, "%04d%02d%02d", date.year(), date.month(), date.day());
        v = QByteArray(text, 8);
        break;
    }
    case 'L':
        v = f->AsBoolean() ? "T" : "F";
        break;
    case 'I': case '+': {
        // Level 7 integers: big-endian with the sign bit flipped.
        const qint64 x = f->AsLargeInt();
        if (x < INT32_MIN || x > INT32_MAX) {
            CountOverflow();
            put({}, '\0');
            return;
        }
        v = Be32(uint32_t(int32_t(x)) ^ 0x80000000u);
        break;
    }
    case 'Y': {
        // A currency held as its digits: its ten-thousandths counted from
        // them, every one of 19 digits kept (a double keeps 15 or so).
        if (f->DataSet()->Store().Kind(f->Index()) == TRowStore::kBytes) {
            int64_t units = 0;
            bool rounded = false;
            if (!CurrencyUnits(f->AsBytes(), units, rounded)) {
                CountOverflow();
                put({}, '\0');
                return;
            }
            if (rounded) AddLoss(elDigitsRounded);
            const auto u = uint64_t(units);
            v = Le32(uint32_t(u & 0xFFFFFFFFu)) + Le32(uint32_t(u >> 32));
            break;
        }
        const double x = std::round(f->AsFloat() * 10000.0);
        if (!std::isfinite(x)) {
            AddLoss(elNotFinite);
            put({}, '\0');
            return;
        }
        if (std::fabs(x) >= 9.2e18) {
            CountOverflow();
            put({}, '\0');
            return;
        }
        const auto u = uint64_t(int64_t(x));
        v = Le32(uint32_t(u & 0xFFFFFFFFu)) + Le32(uint32_t(u >> 32));
        break;
    }
    case 'T': case '@': {
        const QDateTime dt = f->AsDateTime();
        const QDate date = of.FieldType == ftTime ? kZeroDate : dt.date();
        if (!date.isValid()) {
            put({}, '\0');
            return;
        }
        if (d.Type == 'T')
            v = Le32(uint32_t(date.toJulianDay())) + Le32(MsOfDay(dt));
        else
            v = Level7Double(double(date.toJulianDay()) * 86400000.0 + MsOfDay(dt));
        break;
    }
    case 'M': case 'B': case 'G': {
        QByteArray data;
        const bool text = d.Type == 'M';
        if (text) {
            const QString s = f->AsString();
            if (s.isEmpty()) {
                // No memo block: read back as NULL.
                AddLoss(elEmptyText);
                put({});
                return;
            }
            data = EncodeText(s, -1);
        } else {
            QBuffer buf(&data);
            buf.open(QIODevice::WriteOnly);
            f->SaveToStream(buf);
        }
        const uint32_t block = WriteMemo(data.constData(), data.size(), text, d.Type == 'G');
        const QByteArray num = QByteArray::number(block);
        put(QByteArray(d.Length - num.size(), ' ') + num);
        return;
    }
    default:
        v = EncodeText(f->AsString(), d.Length);
        break;
    }
    put(v);
}

void TKVExport2DBF::NoteWhole(size_t field, std::string_view text)
{
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    const size_t dot = text.find('.');
    const int whole = int(dot == std::string_view::npos ? text.size() : dot);
    if (field < seenWhole_.size()) seenWhole_[field] = std::max(seenWhole_[field], whole);
}

bool TKVExport2DBF::CanWiden() const
{
    const QIODevice* s = Stream();
    return s && headerPos_ >= 0 && s->isReadable() && !s->isSequential();
}

QByteArray TKVExport2DBF::CutWhole(const QString& text, int maxBytes) const
{
    QByteArray b = codepage::Encode(text, codePage_);
    if (b.size() <= maxBytes) return b;
    if (singleByte_) return b.left(maxBytes);
    const QList<uint> cps = text.toUcs4();
    qsizetype lo = 0, hi = cps.size();
    while (lo < hi) {
        const qsizetype mid = (lo + hi + 1) / 2;
        if (codepage::Encode(QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()), mid), codePage_).size() <= maxBytes)
            lo = mid;
        else
            hi = mid - 1;
    }
    return codepage::Encode(QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()), lo), codePage_);
}

void TKVExport2DBF::KeepLongValue(int field, const QByteArray& bytes)
{
    if (!longValues_) {
        longValues_ = std::make_unique<QTemporaryFile>();
        if (!longValues_->open())
            throw ESarnError(QStringLiteral("Cannot create a temporary file. %1").arg(longValues_->errorString()));
    }
    // Record number, field number, length, bytes; in record order.
    QByteArray entry(12, '\0');
    PutLe32(entry.data(), uint32_t(RowsWritten()));
    PutLe32(entry.data() + 4, uint32_t(field));
    PutLe32(entry.data() + 8, uint32_t(bytes.size()));
    entry += bytes;
    if (longValues_->write(entry) != entry.size())
        throw ESarnError(QStringLiteral("Cannot write a temporary file. %1").arg(longValues_->errorString()));
    needed_[size_t(field)] = std::max(needed_[size_t(field)], int(bytes.size()));
}

void TKVExport2DBF::WidenFields()
{
    std::unique_ptr<QTemporaryFile> values = std::move(longValues_);
    QIODevice* s = Stream();
    const qint64 dataStart = headerPos_ + headerLength_;
    const int oldLength = recordLength_;
    const qint64 count = std::min<qint64>(RowsWritten(), std::max<qint64>(0, s->size() - dataStart) / oldLength);
    std::vector<int> oldWidths, oldOffsets, newOffsets;
    std::vector<bool> promoted(fields_.size(), false);
    int oldOffset = 1, newOffset = 1;
    for (size_t i = 0; i < fields_.size(); ++i) {
        TDBFFieldDef& d = fields_[i].Def;
        oldWidths.push_back(d.Length);
        oldOffsets.push_back(oldOffset);
        oldOffset += d.Length;
        if (d.Type == 'C') d.Length = std::max(d.Length, needed_[i]);
        if (d.Type == 'C' && fields_[i].Promotable && d.Length > kMaxCharLength) {
            // Longer than a character field holds: a memo field, every value
            // whole. A NULL is a memo field's blank again, an empty text one
            // too (said as such).
            d.Type = 'M';
            d.Length = 10;
            hasMemo_ = true;
            promoted[i] = true;
            AddLoss(elNullText, -fields_[i].Nulls);
            AddLoss(elEmptyText, fields_[i].Empties);
        }
        if (d.Type == 'N' && (neededWhole_[i] > 0 || neededDecimals_[i] > 0)) {
            // Room for the whole digits of the old layout and of the values
            // kept aside, and for the most decimals either has, within the
            // widest numeric field readers take (decimals give way first).
            const int whole = std::max({1, seenWhole_[i], neededWhole_[i]});
            int decimals = std::max(d.Decimals, neededDecimals_[i]);
            if (whole + (decimals > 0 ? decimals + 1 : 0) > kMaxNumberLength)
                decimals = std::max(0, kMaxNumberLength - whole - 1);
            d.Length = std::min(kMaxNumberLength, std::max(d.Length, whole + (decimals > 0 ? decimals + 1 : 0)));
            d.Decimals = decimals;
        }
        fields_[i].Offset = newOffset;
        newOffsets.push_back(newOffset);
        newOffset += d.Length;
    }
    const int newLength = newOffset;
    // Numeric fields whose layout changed: every value is laid out again.
    std::vector<bool> renumber(fields_.size(), false);
    for (size_t i = 0; i < fields_.size(); ++i) renumber[i] = fields_[i].Def.Type == 'N' && (neededWhole_[i] > 0 || neededDecimals_[i] > 0);
    auto PutNumber = [&](char* to, size_t i, std::string_view text) {
        const TDBFFieldDef& d = fields_[i].Def;
        std::memset(to, ' ', size_t(d.Length));
        std::string out;
        bool rounded = false;
        if (text.find_first_not_of(' ') == std::string_view::npos) return;  // NULL
        if (text.find('*') != std::string_view::npos || !FitDecimal(text, d.Length, d.Decimals, out, rounded)) {
            std::memset(to, '*', size_t(d.Length));
            if (text.find('*') == std::string_view::npos) CountOverflow();
            return;
        }
        if (rounded) AddLoss(elDigitsRounded);
        std::memcpy(to + (d.Length - int(out.size())), out.data(), out.size());
    };
    if (newLength > 65535)
        throw ESarnError(QStringLiteral("The fields of a dBase table take at most 65535 bytes a record; these take %1.").arg(newLength));
    recordLength_ = newLength;

    // The records in their new layout go to a temporary file first, then
    // replace the old ones.
    QTemporaryFile rewritten;
    if (!rewritten.open())
        throw ESarnError(QStringLiteral("Cannot create a temporary file. %1").arg(rewritten.errorString()));
    auto fail = [&](QIODevice* d) {
        throw ESarnError(QStringLiteral("Stream write error. %1").arg(d->errorString()));
    };
    if (!values->seek(0)) fail(values.get());
    auto nextValue = [&](uint32_t& rec, uint32_t& field, QByteArray& bytes) {
        const QByteArray head = values->read(12);
        if (head.size() < 12) return false;
        auto le32 = [&](int at) {
            return uint32_t(uint8_t(head[at])) | uint32_t(uint8_t(head[at + 1])) << 8 |
                   uint32_t(uint8_t(head[at + 2])) << 16 | uint32_t(uint8_t(head[at + 3])) << 24;
        };
        rec = le32(0);
        field = le32(4);
        bytes = values->read(le32(8));
        return true;
    };
    uint32_t vRec = 0, vField = 0;
    QByteArray vBytes;
    bool haveValue = nextValue(vRec, vField, vBytes);
    constexpr qint64 kChunk = 4096;
    for (qint64 first = 0; first < count; first += kChunk) {
        const qint64 n = std::min(kChunk, count - first);
        if (!s->seek(dataStart + first * oldLength)) fail(s);
        const QByteArray old = s->read(n * oldLength);
        if (old.size() != n * oldLength) fail(s);
        QByteArray out(n * newLength, ' ');
        for (qint64 r = 0; r < n; ++r) {
            const char* from = old.constData() + r * oldLength;
            char* to = out.data() + r * newLength;
            to[0] = from[0];
            // The values kept aside for this record, by field.
            std::vector<QByteArray> kept(fields_.size());
            std::vector<bool> isKept(fields_.size(), false);
            while (haveValue && vRec == uint32_t(first + r)) {
                if (vField < fields_.size()) {
                    kept[vField] = vBytes;
                    isKept[vField] = true;
                }
                haveValue = nextValue(vRec, vField, vBytes);
            }
            for (size_t i = 0; i < fields_.size(); ++i) {
                const std::string_view old(from + oldOffsets[i], size_t(oldWidths[i]));
                if (promoted[i]) {
                    // A memo value: the text kept aside, or the field's own
                    // (without the blanks that filled it).
                    QByteArray value = isKept[i] ? kept[i] : QByteArray(old.data(), qsizetype(old.size()));
                    if (!isKept[i])
                        while (value.endsWith(' ')) value.chop(1);
                    std::memset(to + newOffsets[i], ' ', 10);
                    if (!value.isEmpty()) {
                        const QByteArray number = QByteArray::number(WriteMemo(value.constData(), value.size(), true, false));
                        std::memcpy(to + newOffsets[i] + (10 - number.size()), number.constData(), size_t(number.size()));
                    }
                } else if (renumber[i]) {
                    PutNumber(to + newOffsets[i], i,
                              isKept[i] ? std::string_view(kept[i].constData(), size_t(kept[i].size())) : old);
                } else if (isKept[i]) {
                    std::memcpy(to + newOffsets[i], kept[i].constData(),
                                size_t(std::min<qsizetype>(kept[i].size(), fields_[i].Def.Length)));
                } else {
                    std::memcpy(to + newOffsets[i], old.data(), old.size());
                }
            }
        }
        if (rewritten.write(out) != out.size()) fail(&rewritten);
    }
    // Values whose record is not in the file (a record taken back) are not
    // written; nothing else remains.
    if (!s->seek(headerPos_) || s->write(HeaderBytes()) != headerLength_ || !rewritten.seek(0)) fail(s);
    while (true) {
        const QByteArray block = rewritten.read(1 << 20);
        if (block.isEmpty()) break;
        if (s->write(block) != block.size()) fail(s);
    }
    const qint64 end = dataStart + count * newLength;
    if (auto* fd = dynamic_cast<QFileDevice*>(s)) {
        if (fd->size() > end) fd->resize(end);
    } else if (auto* buffer = dynamic_cast<QBuffer*>(s)) {
        buffer->buffer().truncate(end);
    }
    if (!s->seek(end)) fail(s);
}

void TKVExport2DBF::WriteFooter()
{
    FlushBuffer();
    // Fields widen first: a text field may become a memo field.
    if (longValues_) WidenFields();
    if (memoStream_ && !memoStream_->flush())
        throw ESarnError(QStringLiteral("Cannot write file \"%1\". %2").arg(memoFileName_, memoStream_->errorString()));
    CloseMemo(true);
    if (OnWriteFooter) OnWriteFooter(this);
    FlushBuffer();
    QIODevice* s = Stream();
    if (s && headerPos_ >= 0 && recordLength_ > 0) {
        // The count of whole records the file holds: never more than the
        // table really has, even after a failed write.
        const qint64 dataStart = headerPos_ + headerLength_;
        const qint64 end = s->size();
        const qint64 whole = std::max<qint64>(0, end - dataStart) / recordLength_;
        const qint64 count = std::min<qint64>({qint64(RowsWritten()), whole, qint64(0xFFFFFFFFLL)});
        const qint64 dataEnd = dataStart + count * recordLength_;
        auto fail = [&] {
            throw ESarnError(QStringLiteral("Stream write error. %1").arg(s->errorString()));
        };
        if (end > dataEnd)
            if (auto* fd = dynamic_cast<QFileDevice*>(s)) fd->resize(dataEnd);
        if (!s->seek(headerPos_ + 4) || s->write(Le32(uint32_t(count))) != 4 || !s->seek(dataEnd)) fail();
    }
    WriteChar(0x1A);
}

void TKVExport2DBF::SaveToFile(const QString& fileName)
{
    SetFileName(fileName);
    TOutputFile file(fileName);
    try {
        file.Open();
    } catch (...) {
        SetFileName(QString());
        throw;
    }
    saving_ = true;
    pendingMemo_.reset();
    try {
        SaveToStream(file.Device());
        if (auto* memo = dynamic_cast<QSaveFile*>(pendingMemo_.get()))
            if (!memo->commit())
                throw ESarnError(QStringLiteral("Cannot write file \"%1\". %2").arg(memoFileName_, memo->errorString()));
        pendingMemo_.reset();
        file.Commit();
    } catch (...) {
        file.Discard();
        CloseMemo(false);
        pendingMemo_.reset();
        saving_ = false;
        SetFileName(QString());
        throw;
    }
    saving_ = false;
    SetFileName(QString());
}

void TKVExport2DBF::MarkState()
{
    mark_.memoSize = memoSize_;
    mark_.longValues = longValues_ ? longValues_->pos() : 0;
    mark_.needed = needed_;
    mark_.neededWhole = neededWhole_;
    mark_.neededDecimals = neededDecimals_;
    mark_.seenWhole = seenWhole_;
    mark_.overflows = overflows_;
    mark_.unmappable = unmappable_;
}

bool TKVExport2DBF::RewindState()
{
    // The record count is written at the end from the rows written; the
    // memo blocks of the records taken back go too, so the next memo starts
    // where theirs did.
    bool ok = true;
    if (memoSize_ > mark_.memoSize) {
        if (memoWritten_ <= mark_.memoSize) {
            memoBuffer_.resize(qsizetype(mark_.memoSize - memoWritten_));
        } else {
            memoBuffer_.clear();
            ok = memoStream_ && memoStream_->resize(mark_.memoSize);
            memoWritten_ = mark_.memoSize;
        }
        memoSize_ = mark_.memoSize;
    }
    if (longValues_) {
        ok = longValues_->resize(mark_.longValues) && longValues_->seek(mark_.longValues) && ok;
        if (mark_.needed.size() == needed_.size()) needed_ = mark_.needed;
        if (mark_.neededWhole.size() == neededWhole_.size()) {
            neededWhole_ = mark_.neededWhole;
            neededDecimals_ = mark_.neededDecimals;
            seenWhole_ = mark_.seenWhole;
        }
    }
    overflows_ = mark_.overflows;
    unmappable_ = mark_.unmappable;
    return ok;
}
