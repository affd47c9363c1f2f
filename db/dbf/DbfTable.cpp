// dBase table files; see DbfTable.h.
//
// Layout in brief: a 32-byte header (version byte, date of the last change,
// record count, header length, record length, language byte at 29), one
// descriptor per field (32 bytes; 48 in dBASE VII, whose header has 36 more
// bytes), 0x0D, then the records: a deletion flag ("*" deleted, " " present)
// followed by the fields in order, and 0x1A after the last record. Visual
// FoxPro tables (0x30, 0x31, 0x32) add 263 bytes after the 0x0D (the name of
// the database container the table belongs to, or zeros) and keep a hidden
// last field, _NullFlags, with one bit per nullable field and one per
// varchar / varbinary field, in field order (for a nullable varchar field the
// length bit comes first).
#include "DbfTable.h"

#include "CodePage.h"
#include "SarnError.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dbf {
namespace {

// Little-endian readers for header and field fields. The Put forms take a uint32_t and keep only
// its low bytes, so PutLe16 of 0x12345 writes 0x45, 0x23.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
// Big-endian readers serve FoxPro memo block headers and the dBASE VII integer and number fields.
uint32_t Be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]); }
uint16_t Be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
void PutLe16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void PutLe32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
void PutBe32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i)); }

// Every error in this file leaves through here as an EDatabaseError that starts with the file's
// path in native form. It never returns, so callers need no branch after it.
[[noreturn]] void Fail(const QString& fileName, const QString& what)
{
    throw EDatabaseError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(fileName), what));
}

// Julian day number <-> Gregorian date.
void FromJulian(int64_t jd, int& y, int& m, int& d)
{
    // All integer arithmetic, relying on division that truncates for the positive day numbers used
    // here. Trace for day 2451545: l=2520114, n=68, l=36465, i=99, l=337, j=11, d=1, l=1, m=1,
    // y=2000, which gives 2000-01-01.
    int64_t l = jd + 68569;
    int64_t n = 4 * l / 146097;
    l = l - (146097 * n + 3) / 4;
    int64_t i = 4000 * (l + 1) / 1461001;
    l = l - 1461 * i / 4 + 31;
    int64_t j = 80 * l / 2447;
    d = int(l - 2447 * j / 80);
    l = j / 11;
    m = int(j + 2 - 12 * l);
    y = int(100 * (n - 49) + i + l);
}

// Inverse of FromJulian with the same truncating divisions: ToJulian(2000, 1, 1) gives 2451545
// again. EncodeField uses it for '@' and 8-byte 'T' stamps.
int64_t ToJulian(int y, int m, int d)
{
    return d - 32075 + 1461 * (int64_t(y) + 4800 + (m - 14) / 12) / 4 + 367 * (m - 2 - (m - 14) / 12 * 12) / 12 -
           3 * ((int64_t(y) + 4900 + (m - 14) / 12) / 100) / 4;
}

// Splits milliseconds within a day into clock parts and adds ".mmm" only when they are non-zero.
// For example, 45296789 gives 12:34:56.789, and 45296000 gives 12:34:56 with no fraction.
void FormatStamp(std::string& out, int y, int mo, int d, int64_t ms)
{
    char buf[40];
    int h = int(ms / 3600000), mi = int(ms / 60000 % 60), s = int(ms / 1000 % 60), z = int(ms % 1000);
    int n = z ? std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, s, z)
              : std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
    out.assign(buf, size_t(n));
}

// dBASE VII stores numbers big-endian with the sign bit flipped, so that
// their bytes sort like their values.
double Level7Double(const uint8_t* p)
{
    // The 8 bytes are read big-endian. A set top bit marks a non-negative value and is cleared;
    // otherwise every bit was inverted, so all are inverted back. For example, 1.0 (bits
    // 0x3FF0...) is stored as 0xBFF0..., and -1.0 as 0x400F....
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u = (u << 8) | p[i];
    if (u & 0x8000000000000000ULL) u &= ~0x8000000000000000ULL;
    else u = ~u;
    double v;
    std::memcpy(&v, &u, 8);
    return v;
}

// Inverse of Level7Double: negatives are inverted whole, and non-negatives get the top bit set.
// The bytes go out most significant first.
void PutLevel7Double(uint8_t* p, double v)
{
    uint64_t u;
    std::memcpy(&u, &v, 8);
    if (u & 0x8000000000000000ULL) u = ~u;
    else u |= 0x8000000000000000ULL;
    for (int i = 7; i >= 0; --i) { p[i] = uint8_t(u); u >>= 8; }
}

// True when each of the n bytes is a or b, and also for n = 0. Decode uses it to spot blank or
// zero-filled fields, which read as NULL.
bool AllBytes(const uint8_t* p, int n, uint8_t a, uint8_t b)
{
    for (int i = 0; i < n; ++i)
        if (p[i] != a && p[i] != b) return false;
    return true;
}

// The trimmed ASCII text of a numeric field.
std::string_view Trimmed(const uint8_t* p, int n)
{
    // The view points into the record buffer, so it is valid only while that buffer lives. Leading
    // and trailing NULs are stripped as well as blanks.
    const char* b = reinterpret_cast<const char*>(p);
    const char* e = b + n;
    while (b < e && (*b == ' ' || *b == '\0')) ++b;
    while (e > b && (e[-1] == ' ' || e[-1] == '\0')) --e;
    return std::string_view(b, size_t(e - b));
}

// Checks only that lead bytes fall in C2–DF, E0–EF or F0–F4 and that the 1 to 3 following bytes
// have the form 10xxxxxx. A sequence cut off by the end of the buffer fails.
bool ValidUtf8(const uint8_t* p, size_t n)
{
    size_t i = 0;
    while (i < n) {
        const uint8_t c = p[i];
        if (c < 0x80) { ++i; continue; }
        const size_t k = (c >= 0xC2 && c <= 0xDF) ? 1 : (c >= 0xE0 && c <= 0xEF) ? 2 : (c >= 0xF0 && c <= 0xF4) ? 3 : 0;
        if (k == 0 || i + k >= n) return false;
        for (size_t j = 1; j <= k; ++j)
            if ((p[i + j] & 0xC0) != 0x80) return false;
        i += k + 1;
    }
    return true;
}

// Field types whose record bytes hold a memo block number rather than the value. 'B' is a memo,
// except in Visual FoxPro tables with length 8, where it holds a double in place.
bool IsMemoType(char t, bool visualFox, int len)
{
    if (t == 'M' || t == 'G' || t == 'P' || t == 'W') return true;
    if (t == 'B') return !(visualFox && len == 8);
    return false;
}

}  // namespace

// A decimal given as text ("-12.5") in a numeric field of `length` bytes and
// `decimals` digits after the point, digit for digit: the fraction padded
// with zeros (or, where the whole part needs the room, only as many as it
// has). False when the text is no plain decimal or its fraction has more
// digits than the field, which the caller then rounds.
bool ExactDecimalText(std::string s, int length, int decimals, std::string& out)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    // Blank-only text is no decimal. Trace for "-012.500" with length 8 and 3 decimals: whole
    // "12", fraction "5", text "-12.5". The loop then pads to "-12.500" (7 bytes). With length 6
    // it gives "-12.50". With length 4, "-12.5" comes back longer than the field, and the caller
    // rejects it.
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return false;
    s = s.substr(b);
    std::string sign;
    if (s[0] == '-' || s[0] == '+') {
        if (s[0] == '-') sign = "-";
        s = s.substr(1);
    }
    const size_t point = s.find('.');
    std::string whole = s.substr(0, point), frac = point == std::string::npos ? std::string() : s.substr(point + 1);
    if (whole.empty() && frac.empty()) return false;
    // Only digits are allowed once the sign and one point are taken off, so "1e5", "1,5" or a
    // second point fall back to the caller's double path.
    for (char c : whole + frac)
        if (c < '0' || c > '9') return false;
    while (whole.size() > 1 && whole[0] == '0') whole.erase(0, 1);
    if (whole.empty()) whole = "0";
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    // More significant fraction digits than the field has decimals means rounding is needed. For
    // example, "1.234" for 2 decimals returns false, and the caller rounds through a double.
    if (int(frac.size()) > decimals) return false;
    if (whole == "0" && frac.empty()) sign.clear();  // no "-0"
    std::string text = sign + whole;
    if (!frac.empty()) text += '.' + frac;
    // As many of the field's decimals as fit.
    for (int dec = decimals; dec > int(frac.size()); --dec) {
        const std::string padded = sign + whole + '.' + frac + std::string(size_t(dec) - frac.size(), '0');
        if (int(padded.size()) <= length) {
            text = padded;
            break;
        }
    }
    out = text;
    return true;
}

// Maps a table's language byte to the number of its code page as text; several bytes can name the
// same page. An empty result means no code page is known, which Parse treats as text that may be
// UTF-8.
QString CodePageOfLanguageByte(uint8_t lang)
{
    switch (lang) {
    case 0x01: case 0x09: case 0x0B: case 0x0D: case 0x0F: case 0x11: case 0x15: case 0x18: case 0x19: case 0x1B:
        return QStringLiteral("437");
    case 0x02: case 0x0A: case 0x0E: case 0x10: case 0x12: case 0x14: case 0x16: case 0x1A: case 0x1D: case 0x25:
    case 0x37:
        return QStringLiteral("850");
    case 0x03: case 0x57: case 0x58: case 0x59: return QStringLiteral("1252");
    case 0x08: case 0x17: case 0x66: return QStringLiteral("865");
    case 0x13: case 0x7B: return QStringLiteral("932");
    case 0x1C: case 0x6C: return QStringLiteral("863");
    case 0x1F: case 0x22: case 0x23: case 0x40: case 0x64: case 0x87: return QStringLiteral("852");
    case 0x24: return QStringLiteral("860");
    case 0x26: case 0x65: return QStringLiteral("866");
    case 0x4D: case 0x7A: return QStringLiteral("936");
    case 0x4E: case 0x79: return QStringLiteral("949");
    case 0x4F: case 0x78: return QStringLiteral("950");
    case 0x50: case 0x7C: return QStringLiteral("874");
    case 0x67: return QStringLiteral("861");
    case 0x6A: case 0x86: return QStringLiteral("737");
    case 0x6B: case 0x88: return QStringLiteral("857");
    case 0x7D: return QStringLiteral("1255");
    case 0x7E: return QStringLiteral("1256");
    case 0x85: return QStringLiteral("862");
    case 0xC8: return QStringLiteral("1250");
    case 0xC9: return QStringLiteral("1251");
    case 0xCA: return QStringLiteral("1254");
    case 0xCB: return QStringLiteral("1253");
    case 0xCC: return QStringLiteral("1257");
    default: return QString();
    }
}

// Accepts forms such as "CP1252" or "windows-1252" in any case. UTF-8 maps to 0, a table without a
// language byte. Any page not in the list gives 0xFF. Each listed byte maps back to its own page
// through CodePageOfLanguageByte.
uint8_t LanguageByteOfCodePage(const QString& codePage)
{
    QString cp = codePage.trimmed().toLower();
    if (cp.startsWith(QLatin1String("cp"))) cp = cp.mid(2);
    if (cp.startsWith(QLatin1String("windows-"))) cp = cp.mid(8);
    if (cp == QLatin1String("utf8") || cp == QLatin1String("utf-8")) return 0;
    static const struct {
        const char* page;
        uint8_t lang;
    } kBytes[] = {{"437", 0x01}, {"850", 0x02}, {"1252", 0x57}, {"865", 0x66}, {"932", 0x7B}, {"863", 0x6C},
                  {"852", 0x64}, {"860", 0x24}, {"866", 0x26}, {"936", 0x7A}, {"949", 0x79}, {"950", 0x78},
                  {"874", 0x7C}, {"861", 0x67}, {"737", 0x6A}, {"857", 0x6B}, {"1255", 0x7D}, {"1256", 0x7E},
                  {"862", 0x85}, {"1250", 0xC8}, {"1251", 0xC9}, {"1254", 0xCA}, {"1253", 0xCB}, {"1257", 0xCC}};
    for (const auto& b : kBytes)
        if (cp == QLatin1String(b.page)) return b.lang;
    return 0xFF;
}

// For each extension in order of preference, an exact name is tried first, then a case-insensitive
// match among the directory's files. An empty string means no memo file was found.
QString TTable::FindMemoFile(const QString& fileName, bool preferFpt)
{
    QFileInfo fi(fileName);
    QDir dir = fi.absoluteDir();
    const QString base = fi.completeBaseName();
    QStringList exts = preferFpt ? QStringList{"fpt", "dbt"} : QStringList{"dbt", "fpt"};
    // A database container keeps its memos in ".dct".
    if (fi.suffix().compare(QLatin1String("dbc"), Qt::CaseInsensitive) == 0) exts = QStringList{"dct"};
    const QStringList entries = dir.entryList(QDir::Files);
    for (const QString& ext : exts) {
        const QString want = base + QLatin1Char('.') + ext;
        if (dir.exists(want)) return dir.filePath(want);
        for (const QString& e : entries)
            if (e.compare(want, Qt::CaseInsensitive) == 0) return dir.filePath(e);
    }
    return QString();
}

// Parse throws on any problem. The unique_ptr then frees the partly built table, whose destructor
// closes whatever descriptors were opened.
std::unique_ptr<TTable> TTable::Open(const QString& fileName, bool writable)
{
    std::unique_ptr<TTable> t(new TTable);
    t->fileName_ = fileName;
    t->Parse(writable);
    return t;
}

TTable::~TTable()
{
    // An open transaction is undone on destruction. Errors are swallowed because a destructor must
    // not throw.
    if (inTransaction_) {
        try { Rollback(); } catch (...) {}
    }
    if (fd_ >= 0) ::close(fd_);
    if (memoFd_ >= 0) ::close(memoFd_);
}

void TTable::Parse(bool writable)
{
    const QByteArray native = QFile::encodeName(fileName_);
    // O_CLOEXEC keeps the descriptor out of child processes.
    fd_ = ::open(native.constData(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    // A writable open refused for permission or a read-only file system falls back to read-only.
    // writable_ records the mode actually obtained, so a later Begin fails with "read-only" rather
    // than here.
    if (fd_ < 0 && writable && (errno == EACCES || errno == EROFS)) {
        writable = false;
        fd_ = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    }
    if (fd_ < 0) Fail(fileName_, QStringLiteral("cannot open the table: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    writable_ = writable;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) Fail(fileName_, QStringLiteral("cannot read the table"));
    fileSize_ = st.st_size;
    if (fileSize_ < 32) Fail(fileName_, QStringLiteral("the file is too short to be a dBase table"));

    uint8_t h[68] = {};
    // Up to 68 bytes are read, enough for the longer dBASE VII header, but a file needs only the
    // 32-byte base header.
    if (::pread(fd_, h, std::min<int64_t>(68, fileSize_), 0) < 32) Fail(fileName_, QStringLiteral("cannot read the table header"));
    version_ = h[0];
    // Only these version bytes are accepted; any other byte means the file is not taken for a
    // table at all.
    switch (version_) {
    case 0x02: case 0x03: case 0x05: case 0x43: case 0x63: case 0x83: case 0x8B: case 0x8E: case 0xCB: case 0x7B:
    case 0xF5: case 0xFB: case 0x30: case 0x31: case 0x32: case 0x04: case 0x8C:
        break;
    default:
        Fail(fileName_, QStringLiteral("not a dBase table (version byte 0x%1)").arg(version_, 2, 16, QLatin1Char('0')));
    }
    // Of the accepted version bytes, only 0x04 and 0x8C have 4 in their low three bits, so only
    // those get the dBASE VII layout: 48-byte descriptors from offset 68, and big-endian integers.
    dBase7_ = (version_ & 0x07) == 4;
    visualFox_ = version_ == 0x30 || version_ == 0x31 || version_ == 0x32;
    count_ = Le32(h + 4);
    headerLen_ = Le16(h + 8);
    recLen_ = Le16(h + 10);
    lang_ = h[29];
    flags_ = h[28];
    const int descStart = dBase7_ ? 68 : 32;
    const int descSize = dBase7_ ? 48 : 32;
    // The header must at least reach past the descriptor start to hold the 0x0D terminator, and it
    // cannot be longer than the file.
    if (headerLen_ < descStart + 1 || headerLen_ > fileSize_)
        Fail(fileName_, QStringLiteral("the header length %1 does not fit the file").arg(headerLen_));
    if (recLen_ < 2) Fail(fileName_, QStringLiteral("the record length %1 is invalid").arg(recLen_));
    // Checks that all counted records lie inside the file. For example, with header 97, record
    // length 10, count 100 and a file of 600 bytes, (600 - 97) / 10 + 1 = 51, so the message says
    // the file ends inside record 51 of the 100.
    if (int64_t(headerLen_) + int64_t(count_) * recLen_ > fileSize_)
        Fail(fileName_, QStringLiteral("the record count %1 does not fit the file: it ends inside record %2 of the %1 "
                                       "its header counts (it is cut short at %3 bytes, or its header is damaged)")
                            .arg(count_)
                            .arg((fileSize_ - headerLen_) / recLen_ + 1)
                            .arg(fileSize_));

    // Code page.
    codePage_ = CodePageOfLanguageByte(lang_);
    // A single-byte page gets its 256-entry table. A page that has no table and is unknown to
    // codepage is dropped. With no page, text is taken as UTF-8 when valid, with code page 1252 as
    // the fallback for other bytes.
    const char16_t* table = codePage_.isEmpty() ? nullptr : codepage::Table(codePage_);
    if (!table && !codePage_.isEmpty() && !codepage::IsKnown(codePage_)) codePage_.clear();
    if (codePage_.isEmpty()) {
        guessUtf8_ = true;
        table = codepage::Table(QStringLiteral("1252"));
    }
    // singleByte_ chooses the per-byte lookup in TextFromBytes. Multi-byte pages, which have no
    // table, go through codepage::Decode as a whole.
    singleByte_ = table != nullptr;
    // toUtf8_ caches the UTF-8 bytes of each of the 256 byte values, so decoding a single-byte
    // text is one lookup per byte.
    for (int b = 0; b < 256; ++b) {
        toUtf8_[size_t(b)].clear();
        const char16_t unit = table ? table[b] : char16_t(b);
        codepage::AppendUtf8(toUtf8_[size_t(b)], &unit, 1);
    }

    QByteArray header(headerLen_, '\0');
    if (::pread(fd_, header.data(), size_t(headerLen_), 0) != headerLen_) Fail(fileName_, QStringLiteral("cannot read the table header"));
    const auto* hp = reinterpret_cast<const uint8_t*>(header.constData());
    int offset = 1;
    int nullable = 0;
    // Descriptors follow each other until the 0x0D byte or the end of the header. A descriptor cut
    // off by the header's end fails rather than being read past it.
    for (int pos = descStart; pos < headerLen_ && hp[pos] != 0x0D; pos += descSize) {
        if (pos + descSize > headerLen_) Fail(fileName_, QStringLiteral("the field descriptors run past the header"));
        const uint8_t* d = hp + pos;
        TField f;
        // A name ends at its first NUL byte or at 11 bytes (32 in dBASE VII).
        const int nameMax = dBase7_ ? 32 : 11;
        int nl = 0;
        while (nl < nameMax && d[nl] != 0) ++nl;
        // Field names are in the table's code page, like its text.
        f.Name = QString::fromStdString(TextFromBytes(d, size_t(nl))).trimmed();
        f.Type = char(d[dBase7_ ? 32 : 11]);
        // Lower-case type letters are accepted as their upper-case forms.
        if (f.Type >= 'a' && f.Type <= 'z') f.Type = char(f.Type - 32);
        f.Length = d[dBase7_ ? 33 : 16];
        f.Decimals = d[dBase7_ ? 34 : 17];
        // For example, a decimals byte of 1 with a length byte of 44 gives 256 + 44 = 300
        // characters, and the field then has no decimals.
        if (f.Type == 'C' && !dBase7_) {  // FoxPro and Clipper keep long lengths in the decimals byte
            f.Length |= f.Decimals << 8;
            f.Decimals = 0;
        }
        const QString label = f.Name.isEmpty() ? QStringLiteral("#%1").arg(fields_.size() + 1) : f.Name;
        auto badLength = [&] {
            Fail(fileName_, QStringLiteral("field %1 of type %2 has the invalid length %3").arg(label, QChar(f.Type)).arg(f.Length));
        };
        // Each type's length is checked so that the offsets computed below and the fixed-size
        // reads in Decode stay inside the record.
        switch (f.Type) {
        case 'C': if (f.Length < 1) badLength(); break;
        case 'N': case 'F': if (f.Length < 1 || f.Length > 32) badLength(); break;
        case 'D': if (f.Length != 8) badLength(); break;
        case 'L': if (f.Length != 1) badLength(); break;
        case 'M': case 'G': case 'P': if (f.Length != 10 && f.Length != 4) badLength(); break;
        case 'W': if (f.Length != 4) badLength(); break;
        case 'V': case 'Q': if (f.Length < 1 || f.Length > 254) badLength(); break;
        case 'B': if (f.Length != 10 && f.Length != 8 && f.Length != 4) badLength(); break;
        case 'I': case '+': if (f.Length != 4) badLength(); break;
        case 'O': case '@': case 'Y': if (f.Length != 8) badLength(); break;
        case 'T': if (f.Length != 8 && f.Length != 14) badLength(); break;
        // Type '0' marks system fields such as _NullFlags. They are kept for their offsets but
        // hidden from callers and from value numbering.
        case '0': f.Hidden = true; break;
        default:
            Fail(fileName_, QStringLiteral("field %1 has the unknown type '%2'").arg(label, QChar(f.Type).isPrint() ? QString(QChar(f.Type)) : QStringLiteral("\\x%1").arg(uint8_t(f.Type), 2, 16, QLatin1Char('0'))));
        }
        // Bits count up in field order, and a field's length bit is taken before its null bit. For
        // example, with nullable C "A", nullable V "B" and non-nullable V "C": A's null bit is 0,
        // B's length bit is 1 and its null bit 2, and C's length bit is 3.
        if (visualFox_ && !f.Hidden && (f.Type == 'V' || f.Type == 'Q')) f.VarBit = nullable++;
        if (visualFox_ && !f.Hidden && (d[18] & 0x02)) f.NullBit = nullable++;
        if (visualFox_ && (d[18] & 0x04) && (f.Type == 'M' || f.Type == 'C' || f.Type == 'V')) f.Binary = true;
        if (f.Type == 'G' || f.Type == 'P' || f.Type == 'W' || f.Type == 'Q' || (f.Type == 'B' && !(visualFox_ && f.Length == 8)))
            f.Binary = true;
        // Offsets start at 1 because byte 0 of each record is the deletion flag.
        f.Offset = offset;
        offset += f.Length;
        if (offset > recLen_) Fail(fileName_, QStringLiteral("the fields do not fit the record length %1").arg(recLen_));
        fields_.push_back(f);
    }
    int visible = 0;
    for (const TField& f : fields_) {
        // nullFlags_ points into fields_, which is taken only after the vector is complete. From
        // here on, the vector must not grow or shrink, or the pointer dangles.
        if (f.Hidden && f.Name.compare(QLatin1String("_NullFlags"), Qt::CaseInsensitive) == 0) nullFlags_ = &f;
        if (!f.Hidden) ++visible;
    }
    if (visible == 0) Fail(fileName_, QStringLiteral("the table has no fields"));
    // A flags field too short for the counted bits is ignored, so null and length bits are then
    // neither read nor written. For example, 9 bits need (9 + 7) / 8 = 2 bytes.
    if (nullFlags_ && (nullable + 7) / 8 > nullFlags_->Length) nullFlags_ = nullptr;

    // Memo file.
    bool needsMemo = false;
    for (const TField& f : fields_)
        if (IsMemoType(f.Type, visualFox_, f.Length)) needsMemo = true;
    if (needsMemo) {
        // FoxPro-style tables look for ".fpt" before ".dbt"; the others look the other way round.
        const bool fox = visualFox_ || version_ == 0xF5 || version_ == 0xFB;
        memoName_ = FindMemoFile(fileName_, fox);
        if (memoName_.isEmpty()) {
            QFileInfo fi(fileName_);
            const bool dbc = fi.suffix().compare(QLatin1String("dbc"), Qt::CaseInsensitive) == 0;
            Fail(fileName_, QStringLiteral("the memo file %1 is missing").arg(fi.completeBaseName() + (dbc ? ".dct" : fox ? ".fpt" : ".dbt")));
        }
        // The memo file is opened in the table's mode. Unlike the table, it falls back to
        // read-only after any failed writable open, not only on permission errors.
        memoFd_ = ::open(QFile::encodeName(memoName_).constData(), (writable_ ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        if (memoFd_ < 0 && writable_) memoFd_ = ::open(QFile::encodeName(memoName_).constData(), O_RDONLY | O_CLOEXEC);
        if (memoFd_ < 0) Fail(memoName_, QStringLiteral("cannot open the memo file"));
        struct stat ms {};
        ::fstat(memoFd_, &ms);
        memoSize_ = ms.st_size;
        uint8_t mh[32] = {};
        if (memoSize_ < 32 || ::pread(memoFd_, mh, 32, 0) != 32) Fail(memoName_, QStringLiteral("the memo file is too short"));
        // The memo style follows the file name, then the version byte. FoxPro and container memos
        // hold a big-endian block size at offset 6; dBASE III memos use fixed 512-byte blocks;
        // dBASE IV memos read a little-endian size at 20. A size of zero means 512.
        if (memoName_.endsWith(QLatin1String(".fpt"), Qt::CaseInsensitive) ||
            memoName_.endsWith(QLatin1String(".dct"), Qt::CaseInsensitive)) {
            memoStyle_ = TMemoStyle::msFoxPro;
            memoBlock_ = Be16(mh + 6);
            if (memoBlock_ == 0) memoBlock_ = 512;
        } else if (version_ == 0x83) {
            memoStyle_ = TMemoStyle::msDBase3;
            memoBlock_ = 512;
        } else {
            memoStyle_ = TMemoStyle::msDBase4;
            memoBlock_ = Le16(mh + 20);
            if (memoBlock_ == 0) memoBlock_ = 512;
        }
    }
}

bool TTable::WideNumbers(const TField& f)
{
    // A numeric field is wide when its digits, without the point, exceed 15. For example, N(19,15)
    // has 18 and N(16,0) has 16, so both are wide, while N(16,1) has 15 and is not.
    return f.Type == 'N' && f.Length - (f.Decimals > 0 ? 1 : 0) > 15;
}

void TTable::SettleNumberKinds()
{
    // The result is cached per generation_ and record count. Any write or Refresh that changes
    // them makes the next call scan again.
    if (settledGeneration_ == generation_ && settledCount_ == count_) return;
    std::vector<size_t> wide;
    for (size_t i = 0; i < fields_.size(); ++i) {
        // Every flag is reset first, so Decode below reads each wide field as a number. This shows
        // whether any record needs text.
        fields_[i].NumbersAsText = false;
        if (WideNumbers(fields_[i])) wide.push_back(i);
    }
    if (!wide.empty() && recLen_ > 0) {
        // Records are read in batches of about 64 KiB. For example, a record length of 100 gives
        // 655 records per read, and a record longer than 65536 bytes still gives 1.
        const uint32_t per = uint32_t(std::max(1, 65536 / recLen_));
        std::vector<uint8_t> buffer(size_t(per) * size_t(recLen_));
        std::vector<size_t> open = wide;
        TValue v;
        for (uint32_t first = 0; first < count_ && !open.empty();) {
            const uint32_t n = ReadRecords(first, per, buffer.data());
            if (n == 0) break;
            for (uint32_t r = 0; r < n && !open.empty(); ++r) {
                const uint8_t* record = buffer.data() + size_t(r) * size_t(recLen_);
                // Deleted records do not count towards a column's kind.
                if (IsDeleted(record)) continue;
                for (size_t k = 0; k < open.size();) {
                    v = TValue();
                    Decode(fields_[open[k]], record, v);
                    // One live value that reads only as text turns the whole column to text, so
                    // that a column always yields one kind. The field then leaves the open list
                    // and is not decoded again.
                    if (v.Kind == TValue::vkText) {
                        fields_[open[k]].NumbersAsText = true;
                        open.erase(open.begin() + qsizetype(k));
                    } else {
                        ++k;
                    }
                }
            }
            first += n;
        }
    }
    settledGeneration_ = generation_;
    settledCount_ = count_;
}

QString TTable::DeclaredType(const TField& f)
{
    // SQL type names for the fields. An N field without decimals is INTEGER up to 9 digits
    // (999999999 fits 32 bits) and BIGINT up to 18, while wider ones and those with decimals are
    // NUMERIC with the field's length and scale.
    switch (f.Type) {
    case 'C': case 'V': return f.Binary ? QStringLiteral("BLOB") : QStringLiteral("VARCHAR(%1)").arg(f.Length);
    case 'Q': case 'W': return QStringLiteral("BLOB");
    case 'N':
        if (f.Decimals == 0 && f.Length <= 9) return QStringLiteral("INTEGER");
        if (f.Decimals == 0 && f.Length <= 18) return QStringLiteral("BIGINT");
        return QStringLiteral("NUMERIC(%1,%2)").arg(f.Length).arg(f.Decimals);
    case 'F': return QStringLiteral("DOUBLE");
    case 'D': return QStringLiteral("DATE");
    case 'L': return QStringLiteral("BOOLEAN");
    case 'M': return f.Binary ? QStringLiteral("BLOB") : QStringLiteral("TEXT");
    case 'G': case 'P': return QStringLiteral("BLOB");
    case 'B': return f.Binary ? QStringLiteral("BLOB") : QStringLiteral("DOUBLE");
    case 'I': case '+': return QStringLiteral("INTEGER");
    case 'O': return QStringLiteral("DOUBLE");
    case '@': case 'T': return QStringLiteral("TIMESTAMP");
    case 'Y': return QStringLiteral("CURRENCY(19,4)");
    default: return QStringLiteral("BLOB");
    }
}

uint32_t TTable::ReadRecords(uint32_t first, uint32_t n, uint8_t* buffer) const
{
    // The count is clamped to the records left, so a read past the end returns 0 and a partial
    // last batch returns fewer. A short read throws rather than returning fewer, so when it
    // returns, the result equals the clamped count.
    if (first >= count_) return 0;
    n = std::min(n, count_ - first);
    const size_t want = size_t(n) * size_t(recLen_);
    ssize_t got = ::pread(fd_, buffer, want, int64_t(headerLen_) + int64_t(first) * recLen_);
    if (got < 0) Fail(fileName_, QStringLiteral("cannot read the records"));
    // A file cut short holds fewer records than its header counts: what
    // follows the cut is lost, and said, never left out without a word.
    if (size_t(got) < want)
        Fail(fileName_, QStringLiteral("the file ends inside record %1 of the %2 its header counts (it is cut short "
                                       "at %3 bytes)")
                            .arg(first + uint32_t(size_t(got) / size_t(recLen_)) + 1)
                            .arg(count_)
                            .arg(int64_t(headerLen_) + int64_t(first) * recLen_ + got));
    return uint32_t(size_t(got) / size_t(recLen_));
}

std::string TTable::TextFromBytes(const uint8_t* p, size_t n) const
{
    std::string out;
    // In the UTF-8 guessing mode, ASCII or valid UTF-8 comes back unchanged. Anything else is read
    // as code page 1252 through the table built by Parse.
    if (guessUtf8_) {
        bool ascii = true;
        for (size_t i = 0; i < n && ascii; ++i) ascii = p[i] < 0x80;
        if (ascii || ValidUtf8(p, n)) return std::string(reinterpret_cast<const char*>(p), n);
    }
    if (singleByte_) {
        out.reserve(n + 8);
        for (size_t i = 0; i < n; ++i) {
            // ASCII bytes are copied as they are, and only bytes from 0x80 up go through the
            // table.
            if (p[i] < 0x80) out += char(p[i]);
            else out += toUtf8_[p[i]];
        }
        return out;
    }
    return codepage::Decode(QByteArray(reinterpret_cast<const char*>(p), qsizetype(n)), codePage_).toUtf8().toStdString();
}

std::string TTable::BytesFromText(const std::string& utf8, const TField& f) const
{
    bool ascii = true;
    for (char c : utf8) if (uint8_t(c) >= 0x80) { ascii = false; break; }
    // ASCII text is returned unchanged, whatever the table's code page.
    if (ascii) return utf8;
    // A table without a language byte holds UTF-8 (its reader takes text
    // that is valid UTF-8 as such).
    if (guessUtf8_) return utf8;
    const QString text = QString::fromStdString(utf8);
    int unmappable = 0;
    std::string bytes = codepage::Encode(text, codePage_, &unmappable).toStdString();
    // A letter the table's code page cannot hold is refused, never turned
    // into "?".
    if (unmappable > 0)
        Fail(fileName_, QStringLiteral("the value \"%1\" of the field %2 holds %3 character(s) that code page %4 of the table cannot hold")
                            .arg(text.left(40), f.Name).arg(unmappable).arg(codePage_));
    return bytes;
}

// Block 0 holds the memo file's header, so a value never starts there. The position is block times
// block size: for example, block 3 with 64-byte blocks starts at byte 192.
QByteArray TTable::ReadMemo(uint32_t block, bool* binary) const
{
    *binary = false;
    const int64_t pos = int64_t(block) * memoBlock_;
    auto beyond = [&] {
        Fail(memoName_, QStringLiteral("memo block %1 lies beyond the end of the memo file").arg(block));
    };
    if (memoFd_ < 0) Fail(fileName_, QStringLiteral("the memo file is missing"));
    if (pos >= memoSize_ || block == 0) beyond();
    const int64_t avail = memoSize_ - pos;
    // A FoxPro block starts with a big-endian type and length, and the data follows. Type 1 is
    // text; any other type is reported as binary. The length must fit in what the file holds after
    // the 8-byte header.
    if (memoStyle_ == TMemoStyle::msFoxPro) {
        uint8_t bh[8];
        if (avail < 8 || ::pread(memoFd_, bh, 8, pos) != 8) beyond();
        const uint32_t type = Be32(bh), len = Be32(bh + 4);
        if (int64_t(len) > avail - 8) Fail(memoName_, QStringLiteral("the memo in block %1 runs past the end of the memo file").arg(block));
        *binary = type != 1;
        QByteArray data(qsizetype(len), '\0');
        if (len && ::pread(memoFd_, data.data(), len, pos + 8) != int64_t(len)) beyond();
        return data;
    }
    // A dBASE IV block starts with FF FF 08 00 and a length that counts those 8 bytes. A block
    // without that signature is read as dBASE III text.
    if (memoStyle_ == TMemoStyle::msDBase4) {
        uint8_t bh[8];
        if (avail >= 8 && ::pread(memoFd_, bh, 8, pos) == 8 && bh[0] == 0xFF && bh[1] == 0xFF && bh[2] == 0x08 && bh[3] == 0x00) {
            const uint32_t len = Le32(bh + 4);
            if (len < 8 || int64_t(len) > avail) Fail(memoName_, QStringLiteral("the memo in block %1 runs past the end of the memo file").arg(block));
            QByteArray data(qsizetype(len - 8), '\0');
            if (len > 8 && ::pread(memoFd_, data.data(), len - 8, pos + 8) != int64_t(len - 8)) beyond();
            return data;
        }
    }
    // dBASE III: the text runs to the first 0x1A.
    QByteArray data;
    int64_t at = pos;
    char buf[4096];
    // Reads in 4 KiB chunks until the first 0x1A, the end of the file or a failed read.
    while (at < memoSize_) {
        const ssize_t got = ::pread(memoFd_, buf, sizeof buf, at);
        if (got <= 0) break;
        const void* end = std::memchr(buf, 0x1A, size_t(got));
        if (end) {
            data.append(buf, qsizetype(static_cast<const char*>(end) - buf));
            return data;
        }
        data.append(buf, qsizetype(got));
        at += got;
    }
    return data;  // no terminator: the text ends with the file
}

void TTable::Decode(const TField& f, const uint8_t* record, TValue& out) const
{
    const uint8_t* p = record + f.Offset;
    // The kind starts as NULL, so each early return below yields NULL. The null bit is checked
    // before the type, so a nullable field marked null reads NULL whatever its bytes hold.
    out.Kind = TValue::vkNull;
    if (f.NullBit >= 0 && nullFlags_) {
        const uint8_t* nf = record + nullFlags_->Offset;
        if (nf[f.NullBit / 8] & (1u << (f.NullBit % 8))) return;
    }
    switch (f.Type) {
    case 'C': {
        int n = f.Length;
        if (f.Binary) {  // bytes kept as they are, blanks and all
            out.Kind = TValue::vkBlob;
            out.Bytes.assign(reinterpret_cast<const char*>(p), size_t(n));
            return;
        }
        while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
        out.Kind = TValue::vkText;
        bool ascii = true;
        for (int i = 0; i < n; ++i) if (p[i] >= 0x80) { ascii = false; break; }
        if (ascii) out.Bytes.assign(reinterpret_cast<const char*>(p), size_t(n));
        else out.Bytes = TextFromBytes(p, size_t(n));
        return;
    }
    case 'V': case 'Q': {
        // The whole field, unless the length bit says the value is shorter;
        // its length is then in the last byte. Trailing blanks are data.
        int n = f.Length;
        if (f.VarBit >= 0 && nullFlags_) {
            const uint8_t* nf = record + nullFlags_->Offset;
            // The stored length is capped at the field length minus one, since the last byte holds
            // the length itself. For example, a V(10) field holding "abc" has the bit set and 3 in
            // its tenth byte.
            if (nf[f.VarBit / 8] & (1u << (f.VarBit % 8))) n = std::min<int>(p[f.Length - 1], f.Length - 1);
        }
        if (f.Binary) {
            out.Kind = TValue::vkBlob;
            out.Bytes.assign(reinterpret_cast<const char*>(p), size_t(n));
        } else {
            out.Kind = TValue::vkText;
            out.Bytes = TextFromBytes(p, size_t(n));
        }
        return;
    }
    case 'N': case 'F': {
        std::string_view s = Trimmed(p, f.Length);
        // A blank field, or one filled only with '*' or '?', reads as NULL.
        if (s.empty() || s.find_first_not_of("*?") == std::string_view::npos) return;
        // An N field without decimals reads as a 64-bit integer when its whole text parses as one.
        // A leading '+' is skipped first, since from_chars refuses it.
        if (f.Decimals == 0 && f.Type == 'N' && !f.NumbersAsText) {
            int64_t v = 0;
            const char* b = s.data();
            if (*b == '+') ++b;
            auto r = std::from_chars(b, s.data() + s.size(), v);
            if (r.ec == std::errc() && r.ptr == s.data() + s.size()) {
                out.Kind = TValue::vkInt;
                out.Int = v;
                return;
            }
        }
        std::string tmp(s);
        // A decimal comma is read as a point.
        std::replace(tmp.begin(), tmp.end(), ',', '.');
        const char* b = tmp.c_str();
        if (*b == '+') ++b;
        // A number, whatever its scale, so that it sorts and compares as
        // one ("9.500000000000000" of an N(19,15) field is 9.5): a double
        // when the double gives back the field's digits, by its shortest
        // text (zeros ending the fraction say nothing of the value) or
        // written at the field's scale (as writers of doubles fill an
        // N(19,15) field: 996.34106 as "996.341059999999997"); only where
        // the field holds more digits than a double does, the digits as
        // text, so that the value arrives whole (a float field holds
        // doubles).
        if (f.Type == 'N') {
            bool plain = *b != 0;
            // Plain means an optional '-' followed by digits and points only. Text with an
            // exponent or other signs goes to the general double parse below.
            for (const char* c = *b == '-' ? b + 1 : b; *c; ++c)
                if ((*c < '0' || *c > '9') && *c != '.') { plain = false; break; }
            if (plain) {
                std::string t(b);
                if (t.find('.') != std::string::npos) {
                    while (t.back() == '0') t.pop_back();
                    if (t.back() == '.') t.pop_back();
                }
                const bool negative = !t.empty() && t[0] == '-';
                std::string digits = negative ? t.substr(1) : t;
                while (digits.size() > 1 && digits[0] == '0' && digits[1] != '.') digits.erase(0, 1);
                if (digits.empty() || digits[0] == '.') digits.insert(0, "0");
                const std::string normal = (negative && digits != "0" ? "-" : "") + digits;
                double d = 0;
                auto r = std::from_chars(normal.data(), normal.data() + normal.size(), d);
                char shortest[64];
                auto w = std::to_chars(shortest, shortest + sizeof shortest, d, std::chars_format::fixed);
                // The value is a double when printing the double in shortest fixed form gives back
                // the normal text exactly. For example, "9.5" reads as 9.5.
                bool same = r.ec == std::errc() && w.ec == std::errc() &&
                            std::string_view(shortest, size_t(w.ptr - shortest)) == normal;
                // Second test: the double printed at the field's scale is compared with the stored
                // text as it was written, before trimming.
                if (!same && r.ec == std::errc() && f.Decimals > 0 && f.Decimals <= 30) {
                    auto z = std::to_chars(shortest, shortest + sizeof shortest, d, std::chars_format::fixed, f.Decimals);
                    same = z.ec == std::errc() && std::string_view(shortest, size_t(z.ptr - shortest)) == std::string_view(b);
                }
                // A column that SettleNumberKinds marked as text stays text even where a double
                // would round-trip.
                if (same && !f.NumbersAsText) {
                    out.Kind = TValue::vkDouble;
                    out.Double = d;
                } else {
                    out.Kind = TValue::vkText;
                    out.Bytes = normal;
                }
                return;
            }
        }
        double d = 0;
        auto r = std::from_chars(b, tmp.c_str() + tmp.size(), d);
        // Only text that parses entirely as a double is kept; anything else stays NULL.
        if (r.ec == std::errc() && r.ptr == tmp.c_str() + tmp.size()) {
            out.Kind = TValue::vkDouble;
            out.Double = d;
        }
        return;
    }
    case 'D': {
        // Blank or all-zero dates read as NULL, as does anything that is not eight digits. Month
        // and day are checked only against 1–12 and 1–31. The value comes out as "YYYY-MM-DD"
        // text.
        if (AllBytes(p, 8, ' ', 0) || AllBytes(p, 8, '0', '0')) return;
        for (int i = 0; i < 8; ++i) if (p[i] < '0' || p[i] > '9') return;
        const int y = (p[0] - '0') * 1000 + (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
        const int m = (p[4] - '0') * 10 + (p[5] - '0'), d = (p[6] - '0') * 10 + (p[7] - '0');
        if (m < 1 || m > 12 || d < 1 || d > 31) return;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
        out.Kind = TValue::vkText;
        out.Bytes.assign(buf, 10);
        return;
    }
    case 'L':
        // T, t, Y and y read as 1; F, f, N and n read as 0. Any other byte, such as '?' or a
        // blank, reads as NULL.
        switch (p[0]) {
        case 'T': case 't': case 'Y': case 'y': out.Kind = TValue::vkInt; out.Int = 1; return;
        case 'F': case 'f': case 'N': case 'n': out.Kind = TValue::vkInt; out.Int = 0; return;
        default: return;
        }
    case 'I': case '+': {
        // dBASE VII integers are big-endian with the sign bit flipped, and all-zero bytes mean
        // NULL. For example, 1 is stored as 80 00 00 01. In other tables, the four bytes are
        // little-endian two's complement and are never NULL.
        if (dBase7_) {
            if (AllBytes(p, 4, 0, 0)) return;
            out.Kind = TValue::vkInt;
            out.Int = int32_t(Be32(p) ^ 0x80000000u);
        } else {
            out.Kind = TValue::vkInt;
            out.Int = int32_t(Le32(p));
        }
        return;
    }
    case 'O':
        // All-zero bytes mean NULL. Anything else is read as a byte-sortable dBASE VII double.
        if (AllBytes(p, 8, 0, 0)) return;
        out.Kind = TValue::vkDouble;
        out.Double = Level7Double(p);
        return;
    case 'Y': {
        int64_t v = 0;
        // An 8-byte little-endian two's-complement count of ten-thousandths. For example, 125000
        // is 12.5.
        for (int i = 7; i >= 0; --i) v = int64_t((uint64_t(v) << 8) | p[i]);
        // Ten-thousandths: a number while its 15 significant digits (what
        // SQL reads of a double) give it back, else the decimal text itself,
        // as 1234567890123.4567 has 17.
        const uint64_t magnitude = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
        // Below 10^14 ten-thousandths, the value has at most 15 significant digits and is returned
        // as a double. Above that, it is exact text: for example, 12345678901234567 gives
        // "1234567890123.4567".
        if (magnitude < 100000000000000ull) {
            out.Kind = TValue::vkDouble;
            out.Double = double(v) / 10000.0;
            return;
        }
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s%llu.%04llu", v < 0 ? "-" : "", (unsigned long long)(magnitude / 10000),
                      (unsigned long long)(magnitude % 10000));
        out.Kind = TValue::vkText;
        out.Bytes = buf;
        return;
    }
    case '@': {
        if (AllBytes(p, 8, 0, 0)) return;
        // The double counts milliseconds from Julian day zero. The whole-day part gives the date
        // and the remainder the clock time. NaN, negative or huge values read as NULL.
        const double ms = Level7Double(p);
        if (!std::isfinite(ms) || ms < 0 || ms > 1e17) return;
        const int64_t total = int64_t(ms);
        int y, m, d;
        FromJulian(total / 86400000, y, m, d);
        out.Kind = TValue::vkText;
        FormatStamp(out.Bytes, y, m, d, total % 86400000);
        return;
    }
    case 'T': {
        // A 14-byte stamp is "yyyyMMddHHmmss" in digits. An all-zero date part means NULL.
        if (f.Length == 14) {
            for (int i = 0; i < 14; ++i) if (p[i] < '0' || p[i] > '9') return;
            auto num = [&](int at, int n) { int v = 0; for (int i = 0; i < n; ++i) v = v * 10 + (p[at + i] - '0'); return v; };
            if (num(0, 8) == 0) return;
            out.Kind = TValue::vkText;
            FormatStamp(out.Bytes, num(0, 4), num(4, 2), num(6, 2),
                        int64_t(num(8, 2)) * 3600000 + num(10, 2) * 60000 + num(12, 2) * 1000);
            return;
        }
        if (AllBytes(p, 8, ' ', 0)) return;
        // An 8-byte stamp is a little-endian Julian day followed by little-endian milliseconds in
        // the day. For example, 2451545 and 43200000 give "2000-01-01 12:00:00". Day 0 or
        // milliseconds beyond a day read as NULL.
        const uint32_t jd = Le32(p), ms = Le32(p + 4);
        if (jd == 0 || ms >= 86400000u) return;
        int y, m, d;
        FromJulian(jd, y, m, d);
        out.Kind = TValue::vkText;
        FormatStamp(out.Bytes, y, m, d, ms);
        return;
    }
    case 'B':
        if (!f.Binary) {  // Visual FoxPro double
            double v;
            // The double is copied in host byte order, as EncodeField writes it.
            std::memcpy(&v, p, 8);
            out.Kind = TValue::vkDouble;
            out.Double = v;
            return;
        }
        [[fallthrough]];
    case 'M': case 'G': case 'P': case 'W': {
        uint32_t block = 0;
        // A 4-byte pointer is a little-endian block number. A 10-byte one is right-aligned ASCII
        // digits, and blanks or text that is not a number read as NULL. Block 0 is also NULL.
        if (f.Length == 4) block = Le32(p);
        else {
            std::string_view s = Trimmed(p, f.Length);
            if (s.empty()) return;
            auto r = std::from_chars(s.data(), s.data() + s.size(), block);
            if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return;
        }
        if (block == 0) return;
        bool binary = false;
        const QByteArray data = ReadMemo(block, &binary);
        // Binary fields always give a blob. In FoxPro memos, a non-text block type makes a blob
        // too, except in an 'M' field, which stays text.
        if (f.Binary || (binary && memoStyle_ == TMemoStyle::msFoxPro && f.Type != 'M')) {
            out.Kind = TValue::vkBlob;
            out.Bytes.assign(data.constData(), size_t(data.size()));
        } else {
            out.Kind = TValue::vkText;
            qsizetype n = data.size();
            // dBASE IV texts may end in a zero byte and blank filler.
            const qsizetype z = data.indexOf('\0');
            if (z >= 0) n = z;
            out.Bytes = TextFromBytes(reinterpret_cast<const uint8_t*>(data.constData()), size_t(n));
        }
        return;
    }
    default:
        return;
    }
}

QByteArray TTable::MemoBytes(const TField& f, const uint8_t* record) const
{
    // The raw memo bytes, whether the field reads as text or binary. An empty result covers
    // non-memo fields, NULL, a missing block and an empty memo alike.
    if (!IsMemoType(f.Type, visualFox_, f.Length)) return QByteArray();
    const uint8_t* p = record + f.Offset;
    if (f.NullBit >= 0 && nullFlags_ && (record[nullFlags_->Offset + f.NullBit / 8] & (1u << (f.NullBit % 8))))
        return QByteArray();
    uint32_t block = 0;
    if (f.Length == 4) block = Le32(p);
    else {
        std::string_view s = Trimmed(p, f.Length);
        if (s.empty() || std::from_chars(s.data(), s.data() + s.size(), block).ptr != s.data() + s.size()) return QByteArray();
    }
    if (block == 0) return QByteArray();
    bool binary = false;
    return ReadMemo(block, &binary);
}

// ---- writing ---------------------------------------------------------------

void TTable::WriteAt(int fd, int64_t pos, const void* data, size_t n)
{
    const auto* p = static_cast<const char*>(data);
    // Loops until all bytes are written, since pwrite may write fewer. An interrupted call is
    // retried, and other errors throw naming the file behind the descriptor.
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, pos);
        if (w < 0) {
            if (errno == EINTR) continue;
            Fail(fd == memoFd_ ? memoName_ : fileName_, QStringLiteral("cannot write: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
        p += w;
        pos += w;
        n -= size_t(w);
    }
}

void TTable::Refresh()
{
    // Picks up changes other writers made to the file, but never inside a transaction, where
    // count_ already holds uncommitted appends.
    if (inTransaction_) return;
    struct stat st {};
    uint8_t c[4];
    if (::fstat(fd_, &st) != 0 || ::pread(fd_, c, 4, 4) != 4) return;
    const uint32_t n = Le32(c);
    if (st.st_size != fileSize_ || n != count_) {
        fileSize_ = st.st_size;
        // The record count on disk is taken only if its records fit the current size; otherwise
        // the old count stays. Either way, generation_ moves on, which invalidates the
        // SettleNumberKinds cache.
        if (int64_t(headerLen_) + int64_t(n) * recLen_ <= fileSize_) count_ = n;
        ++generation_;
    }
    if (memoFd_ >= 0 && ::fstat(memoFd_, &st) == 0) memoSize_ = st.st_size;
}

void TTable::Begin()
{
    // Begin is refused on read-only tables. A second Begin inside a transaction does nothing, so
    // nesting goes through Savepoint instead.
    if (!writable_) Fail(fileName_, QStringLiteral("the table is read-only"));
    if (inTransaction_) return;
    Refresh();
    inTransaction_ = true;
    undo_.clear();
    saved_.clear();
    marks_.clear();
    // The snapshot that Rollback restores: the record count, the memo size, the 32-byte header, up
    // to 64 KiB of bytes after the records (such as the 0x1A end mark) and up to the first 512
    // bytes of the memo file, which hold its next-free-block pointer.
    origCount_ = count_;
    origMemoSize_ = memoSize_;
    origHeader_ = QByteArray(32, '\0');
    if (::pread(fd_, origHeader_.data(), 32, 0) != 32) Fail(fileName_, QStringLiteral("cannot read the table header"));
    const int64_t dataEnd = int64_t(headerLen_) + int64_t(count_) * recLen_;
    origTail_ = QByteArray(qsizetype(std::min<int64_t>(fileSize_ - dataEnd, 1 << 16)), '\0');
    if (!origTail_.isEmpty()) ::pread(fd_, origTail_.data(), size_t(origTail_.size()), dataEnd);
    origMemoHeader_.clear();
    if (memoFd_ >= 0) {
        origMemoHeader_ = QByteArray(qsizetype(std::min<int64_t>(memoSize_, 512)), '\0');
        ::pread(memoFd_, origMemoHeader_.data(), size_t(origMemoHeader_.size()), 0);
    }
}

void TTable::Savepoint(int level)
{
    if (!inTransaction_) return;
    // Each mark remembers how deep the undo list was, the record count and the memo size at its
    // level.
    marks_.push_back({undo_.size(), count_, memoSize_, level});
    saved_.clear();  // a record changed after the mark needs its state at the mark
}

void TTable::Release(int level)
{
    while (!marks_.empty() && marks_.back().Level >= level) marks_.pop_back();
}

void TTable::RollbackTo(int level)
{
    if (!inTransaction_) return;
    while (!marks_.empty() && marks_.back().Level > level) marks_.pop_back();
    if (marks_.empty() || marks_.back().Level != level) return;
    const TMark m = marks_.back();
    // Images are restored newest first, so a record saved more than once ends with its oldest
    // image. Records at or past the mark's count are not rewritten, since the truncation below
    // removes them.
    while (undo_.size() > m.Undo) {
        const TUndo& u = undo_.back();
        if (u.Index < m.Count) WriteAt(fd_, int64_t(headerLen_) + int64_t(u.Index) * recLen_, u.Bytes.constData(), size_t(recLen_));
        undo_.pop_back();
    }
    saved_.clear();
    count_ = m.Count;
    const int64_t dataEnd = int64_t(headerLen_) + int64_t(count_) * recLen_;
    // Truncating also removes any 0x1A mark after the records. FinishHeader writes it again at
    // commit, because the file then ends at the data.
    if (::ftruncate(fd_, dataEnd) != 0) Fail(fileName_, QStringLiteral("cannot restore the table"));
    fileSize_ = dataEnd;
    if (memoFd_ >= 0 && memoSize_ != m.MemoSize) {
        if (::ftruncate(memoFd_, m.MemoSize) != 0) Fail(memoName_, QStringLiteral("cannot restore the memo file"));
        memoSize_ = m.MemoSize;
    }
    ++generation_;
}

void TTable::Rollback()
{
    if (!inTransaction_) return;
    // The flag is cleared first, so an error below leaves the table out of the transaction and the
    // destructor does not try again.
    inTransaction_ = false;
    while (!undo_.empty()) {
        const TUndo& u = undo_.back();
        if (u.Index < origCount_) WriteAt(fd_, int64_t(headerLen_) + int64_t(u.Index) * recLen_, u.Bytes.constData(), size_t(recLen_));
        undo_.pop_back();
    }
    count_ = origCount_;
    const int64_t dataEnd = int64_t(headerLen_) + int64_t(count_) * recLen_;
    // The 32-byte header comes back whole, including the original count and date, and the saved
    // tail is written again after the original records.
    WriteAt(fd_, 0, origHeader_.constData(), 32);
    if (::ftruncate(fd_, dataEnd) != 0) Fail(fileName_, QStringLiteral("cannot restore the table"));
    if (!origTail_.isEmpty()) WriteAt(fd_, dataEnd, origTail_.constData(), size_t(origTail_.size()));
    fileSize_ = dataEnd + origTail_.size();
    if (memoFd_ >= 0) {
        if (memoSize_ != origMemoSize_ && ::ftruncate(memoFd_, origMemoSize_) != 0) Fail(memoName_, QStringLiteral("cannot restore the memo file"));
        memoSize_ = origMemoSize_;
        // Restoring the memo file's leading bytes also restores its next-free-block pointer.
        if (!origMemoHeader_.isEmpty()) WriteAt(memoFd_, 0, origMemoHeader_.constData(), size_t(origMemoHeader_.size()));
    }
    undo_.clear();
    saved_.clear();
    marks_.clear();
    ++generation_;
}

void TTable::FinishHeader()
{
    uint8_t h[8];
    const QDate today = QDate::currentDate();
    h[0] = version_;
    // The date of the last change is stored as year minus 1900 (clamped to one byte), then month
    // and day. The count follows at offset 4.
    h[1] = uint8_t(std::clamp(today.year() - 1900, 0, 255));
    h[2] = uint8_t(today.month());
    h[3] = uint8_t(today.day());
    PutLe32(h + 4, count_);
    WriteAt(fd_, 0, h, 8);
    const int64_t dataEnd = int64_t(headerLen_) + int64_t(count_) * recLen_;
    const uint8_t eof = 0x1A;
    // The 0x1A end mark is written only when the file ends at or before the last record, as after
    // appends or truncation. Bytes already after the records are left alone.
    if (fileSize_ <= dataEnd) {
        WriteAt(fd_, dataEnd, &eof, 1);
        fileSize_ = dataEnd + 1;
    }
}

void TTable::Commit()
{
    if (!inTransaction_) return;
    // The header is rewritten only if the count changed or some record image was saved, so a
    // transaction that wrote nothing leaves the file's date untouched.
    if (count_ != origCount_ || !undo_.empty()) FinishHeader();
    inTransaction_ = false;
    undo_.clear();
    saved_.clear();
    marks_.clear();
}

void TTable::SaveRecord(uint32_t index)
{
    // A record appended in this transaction needs no image while there are no savepoints, since
    // Rollback truncates it away. Once a mark exists, RollbackTo may need its state at the mark.
    if (index >= origCount_ && marks_.empty()) return;  // appended in this transaction: cut off on rollback
    // saved_ holds each record once per savepoint interval, so only the first image, the state at
    // the start or at the last mark, is kept.
    if (!saved_.insert(index).second) return;
    QByteArray bytes(recLen_, '\0');
    if (::pread(fd_, bytes.data(), size_t(recLen_), int64_t(headerLen_) + int64_t(index) * recLen_) != recLen_)
        Fail(fileName_, QStringLiteral("cannot read record %1").arg(index + 1));
    undo_.push_back({index, bytes});
}

uint32_t TTable::WriteMemo(const std::string& data, bool binary)
{
    if (memoFd_ < 0) Fail(fileName_, QStringLiteral("the memo file is missing"));
    // A new value always starts at the block boundary after the current end of the file. For
    // example, with 512-byte blocks and a size of 1000, it starts at 1024, which is block 2.
    const int64_t start = (memoSize_ + memoBlock_ - 1) / memoBlock_ * memoBlock_;
    if (start / memoBlock_ > 0xFFFFFFFFLL) Fail(memoName_, QStringLiteral("the memo file is full"));
    const uint32_t block = uint32_t(start / memoBlock_);
    std::string out;
    switch (memoStyle_) {
    case TMemoStyle::msDBase3:
        out = data;
        // dBASE III memos end their text with 0x1A bytes, as ReadMemo expects.
        out += "\x1A\x1A";
        break;
    case TMemoStyle::msDBase4: {
        uint8_t bh[8] = {0xFF, 0xFF, 0x08, 0x00};
        // The dBASE IV length counts the 8-byte block header, matching what ReadMemo subtracts.
        PutLe32(bh + 4, uint32_t(data.size() + 8));
        out.assign(reinterpret_cast<char*>(bh), 8);
        out += data;
        break;
    }
    case TMemoStyle::msFoxPro: {
        uint8_t bh[8];
        // FoxPro block type 1 marks text and 0 marks binary. The length is big-endian and excludes
        // the header.
        PutBe32(bh, binary ? 0 : 1);
        PutBe32(bh + 4, uint32_t(data.size()));
        out.assign(reinterpret_cast<char*>(bh), 8);
        out += data;
        break;
    }
    case TMemoStyle::msNone:
        Fail(fileName_, QStringLiteral("the memo file is missing"));
    }
    // The value is padded with zeros to whole blocks. For example, 100 data bytes plus 8 header
    // bytes in 64-byte blocks take 128 bytes.
    const size_t padded = (out.size() + memoBlock_ - 1) / memoBlock_ * memoBlock_;
    out.resize(padded, '\0');
    WriteAt(memoFd_, start, out.data(), out.size());
    memoSize_ = start + int64_t(out.size());
    // The first 4 bytes of the memo file hold the next free block, big-endian for FoxPro and
    // little-endian otherwise. Rollback restores them from its snapshot.
    const uint32_t next = uint32_t(memoSize_ / memoBlock_);
    uint8_t nb[4];
    if (memoStyle_ == TMemoStyle::msFoxPro) PutBe32(nb, next);
    else PutLe32(nb, next);
    WriteAt(memoFd_, 0, nb, 4);
    return block;
}

void TTable::EncodeField(const TField& f, const TValue& v, uint8_t* dst)
{
    auto tooLong = [&](const QString& what) {
        Fail(fileName_, QStringLiteral("the value %1 does not fit the field %2 (%3)").arg(what, f.Name, QStringLiteral("%1(%2%3)").arg(QChar(f.Type)).arg(f.Length).arg(f.Decimals ? QStringLiteral(",%1").arg(f.Decimals) : QString())));
    };
    auto notA = [&](const QString& kind) {
        Fail(fileName_, QStringLiteral("the value \"%1\" of the field %2 is not %3").arg(QString::fromStdString(v.Bytes.substr(0, 40)), f.Name, kind));
    };
    // Ints and doubles pass straight through. Text is trimmed and its comma read as a point. Blank
    // text returns false, and each caller decides what blank means. Text that is not a number
    // throws.
    auto asDouble = [&](double& d) -> bool {
        if (v.Kind == TValue::vkInt) { d = double(v.Int); return true; }
        if (v.Kind == TValue::vkDouble) { d = v.Double; return true; }
        std::string s(v.Bytes);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        size_t b = s.find_first_not_of(' ');
        if (b == std::string::npos) return false;
        s = s.substr(b);
        std::replace(s.begin(), s.end(), ',', '.');
        const char* p = s.c_str();
        if (*p == '+') ++p;
        auto r = std::from_chars(p, s.c_str() + s.size(), d);
        if (r.ec != std::errc() || r.ptr != s.c_str() + s.size()) notA(QStringLiteral("a number"));
        return true;
    };
    // The field starts as blanks, which is what NULL or an empty value leaves in text, numeric and
    // date fields.
    std::memset(dst, ' ', size_t(f.Length));
    const bool null = v.Kind == TValue::vkNull;
    if (f.NullBit >= 0 && nullFlags_) {
        // dst must point at record + f.Offset, so stepping back by the offset reaches the record's
        // own _NullFlags bytes.
        uint8_t* nf = dst - f.Offset + nullFlags_->Offset;
        if (null) nf[f.NullBit / 8] |= uint8_t(1u << (f.NullBit % 8));
        else nf[f.NullBit / 8] &= uint8_t(~(1u << (f.NullBit % 8)));
    }
    switch (f.Type) {
    case 'V': case 'Q': {
        // Shorter values set the length bit and keep their length in the
        // field's last byte.
        std::memset(dst, f.Binary ? 0 : ' ', size_t(f.Length));
        std::string s;
        if (!null) {
            s = v.Kind == TValue::vkInt ? std::to_string(v.Int)
              : v.Kind == TValue::vkDouble ? QString::number(v.Double, 'g', 15).toStdString()
              : (f.Binary || v.Kind == TValue::vkBlob) ? v.Bytes : BytesFromText(v.Bytes, f);
            if (int(s.size()) > f.Length) tooLong(QStringLiteral("of %1 %2").arg(s.size()).arg(f.Binary ? "bytes" : "characters"));
            std::memcpy(dst, s.data(), s.size());
        }
        if (f.VarBit >= 0 && nullFlags_) {
            uint8_t* nf = dst - f.Offset + nullFlags_->Offset;
            const uint8_t bit = uint8_t(1u << (f.VarBit % 8));
            // A value shorter than the field sets the length bit and writes its length into the
            // last byte: for example, "abc" in V(10) puts 3 in the tenth byte. A full-length value
            // clears the bit, so its last byte is data.
            if (!null && int(s.size()) < f.Length) {
                nf[f.VarBit / 8] |= bit;
                dst[f.Length - 1] = uint8_t(s.size());
            } else {
                nf[f.VarBit / 8] &= uint8_t(~bit);
            }
        }
        return;
    }
    case 'C': {
        // NULL leaves the blanks, so a non-nullable C field reads back as empty text.
        if (null) return;
        if (f.Binary) {
            const std::string b = v.Kind == TValue::vkInt ? std::to_string(v.Int)
                                : v.Kind == TValue::vkDouble ? QString::number(v.Double, 'g', 15).toStdString()
                                                             : v.Bytes;
            if (int(b.size()) > f.Length) tooLong(QStringLiteral("of %1 bytes").arg(b.size()));
            std::memcpy(dst, b.data(), b.size());
            return;
        }
        std::string s = v.Kind == TValue::vkInt ? std::to_string(v.Int)
                      : v.Kind == TValue::vkDouble ? QString::number(v.Double, 'g', 15).toStdString()
                                                   : BytesFromText(v.Bytes, f);
        // The limit applies to the encoded bytes, so in a multi-byte code page fewer characters
        // fit than the field length.
        if (int(s.size()) > f.Length) tooLong(QStringLiteral("of %1 characters").arg(s.size()));
        std::memcpy(dst, s.data(), s.size());
        return;
    }
    case 'N': case 'F': {
        if (null) return;
        std::string exact;
        // A decimal's digits go in as they are, never through a double.
        if (v.Kind == TValue::vkText && ExactDecimalText(v.Bytes, f.Length, f.Decimals, exact)) {
            if (int(exact.size()) > f.Length) tooLong(QString::fromStdString(exact));
            std::memcpy(dst + (f.Length - int(exact.size())), exact.data(), exact.size());
            return;
        }
        double d;
        // Blank text leaves the field blank, which reads back as NULL.
        if (!asDouble(d)) return;
        if (!std::isfinite(d)) notA(QStringLiteral("a finite number"));
        std::string s;
        // An integer for a field without decimals is written digit for digit, so large values such
        // as 2^62 keep every digit.
        if (v.Kind == TValue::vkInt && f.Decimals == 0) s = std::to_string(v.Int);
        else if (f.Type == 'F') {
            // A float field holds the double whole: the shortest text that
            // reads back as it, with the field's decimals where they fit, in
            // fixed notation where it fits, else with an exponent.
            s = QString::number(d, 'f', QLocale::FloatingPointShortest).toStdString();
            std::string padded;
            if (ExactDecimalText(s, f.Length, f.Decimals, padded)) s = padded;
            // -0.0 prints as "0" and ExactDecimalText drops the minus sign of zero, so the sign is
            // added back here. For example, F(8,2) gets "-0.00".
            if (std::signbit(d) && s[0] != '-') s.insert(0, 1, '-');
            if (int(s.size()) > f.Length) s = QString::number(d, 'g', QLocale::FloatingPointShortest).toStdString();
        } else {
            // Fewer decimals than the field's when the whole part needs the room.
            for (int dec = f.Decimals; dec >= 0; --dec) {
                s = QString::number(d, 'f', dec).toStdString();
                if (int(s.size()) <= f.Length) break;
            }
        }
        if (int(s.size()) > f.Length) tooLong(QString::fromStdString(s));
        std::memcpy(dst + (f.Length - int(s.size())), s.data(), s.size());
        return;
    }
    case 'D': {
        if (null) return;
        // ISO dates are tried on the first 10 characters, so a time stamp gives its date. Then the
        // first blank-separated word is tried in the listed forms. Blank text leaves the field
        // blank.
        QString s = QString::fromStdString(v.Bytes).trimmed();
        if (s.isEmpty()) return;
        QDate date = QDate::fromString(s.left(10), Qt::ISODate);
        const QString day = s.section(QLatin1Char(' '), 0, 0);
        for (const char* format : {"yyyyMMdd", "M/d/yyyy", "d.M.yyyy", "yyyy/M/d"})
            if (!date.isValid()) date = QDate::fromString(day, QLatin1String(format));
        if (!date.isValid() || date.year() < 1 || date.year() > 9999) notA(QStringLiteral("a date"));
        const QByteArray t = date.toString(QStringLiteral("yyyyMMdd")).toLatin1();
        std::memcpy(dst, t.constData(), 8);
        return;
    }
    case 'L': {
        // NULL and empty text store '?', which Decode reads back as NULL.
        if (null) { dst[0] = '?'; return; }
        if (v.Kind == TValue::vkInt || v.Kind == TValue::vkDouble) { dst[0] = (v.Kind == TValue::vkInt ? v.Int != 0 : v.Double != 0) ? 'T' : 'F'; return; }
        const QString s = QString::fromStdString(v.Bytes).trimmed().toLower();
        if (s == "t" || s == "true" || s == "y" || s == "yes" || s == "1") dst[0] = 'T';
        else if (s == "f" || s == "false" || s == "n" || s == "no" || s == "0") dst[0] = 'F';
        else if (s.isEmpty()) dst[0] = '?';
        else notA(QStringLiteral("a logical value"));
        return;
    }
    case 'I': case '+': {
        double d = 0;
        // NULL and blank values store four zero bytes: dBASE VII reads them back as NULL, other
        // tables as 0.
        if (null || !asDouble(d)) { std::memset(dst, 0, 4); return; }
        if (!std::isfinite(d)) notA(QStringLiteral("a finite number"));
        // The bounds allow half a unit beyond the 32-bit range, since llround brings such values
        // back in. For example, 2147483647.4 rounds to 2147483647, while 2147483647.5 is refused.
        if (v.Kind != TValue::vkInt && (d < double(INT32_MIN) - 0.5 || d >= double(INT32_MAX) + 0.5))
            tooLong(QString::number(d, 'g', 17));
        const int64_t i = v.Kind == TValue::vkInt ? v.Int : int64_t(std::llround(d));
        if (i < INT32_MIN || i > INT32_MAX) tooLong(QString::number(i));
        if (dBase7_) PutBe32(dst, uint32_t(int32_t(i)) ^ 0x80000000u);
        else PutLe32(dst, uint32_t(int32_t(i)));
        return;
    }
    case 'O': {
        double d = 0;
        // Zero bytes are what Decode reads as NULL for this type.
        if (null || !asDouble(d)) { std::memset(dst, 0, 8); return; }
        PutLevel7Double(dst, d);
        return;
    }
    case 'Y': {
        double d = 0;
        // NULL and blank text store 0, since d stays zero when asDouble is skipped or returns
        // false.
        if (!null) asDouble(d);
        if (!std::isfinite(d)) notA(QStringLiteral("a finite number"));
        // Four decimals in a signed 64-bit whole number.
        if (std::fabs(d * 10000.0) >= 9223372036854775807.0) tooLong(QString::number(d, 'g', 17));
        // For example, 12.34567 becomes llround(123456.7) = 123457 ten-thousandths, stored
        // little-endian.
        const int64_t c = int64_t(std::llround(d * 10000.0));
        for (int i = 0; i < 8; ++i) dst[i] = uint8_t(uint64_t(c) >> (8 * i));
        return;
    }
    case '@': case 'T': {
        // NULL or empty values store zero bytes, or blanks in the 14-byte form; Decode reads each
        // of these back as NULL.
        if (null || v.Bytes.empty()) { std::memset(dst, f.Type == 'T' && f.Length == 14 ? ' ' : 0, size_t(f.Length)); return; }
        const QString s = QString::fromStdString(v.Bytes).trimmed();
        QDateTime dt = QDateTime::fromString(s, Qt::ISODateWithMs);
        // Text without a valid time, such as "2000-01-01", is taken as that date at midnight.
        if (!dt.isValid()) dt = QDateTime(QDate::fromString(s.left(10), Qt::ISODate), QTime(0, 0));
        if (!dt.isValid()) notA(QStringLiteral("a time stamp"));
        const QDate dd = dt.date();
        const int64_t jd = ToJulian(dd.year(), dd.month(), dd.day());
        const int64_t ms = dt.time().msecsSinceStartOfDay();
        // '@' stores milliseconds from Julian day zero as a dBASE VII double. For example,
        // 2000-01-01 00:00 gives 2451545 × 86400000 = 211813488000000.
        if (f.Type == '@') PutLevel7Double(dst, double(jd * 86400000 + ms));
        else if (f.Length == 14) {
            const QByteArray t = dt.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
            std::memcpy(dst, t.constData(), 14);
        } else {
            PutLe32(dst, uint32_t(jd));
            PutLe32(dst + 4, uint32_t(ms));
        }
        return;
    }
    case 'B':
        if (!f.Binary) {
            double d = 0;
            if (!null) asDouble(d);
            // NULL and blank values are written as 0.0, in host byte order, as Decode reads them.
            std::memcpy(dst, &d, 8);
            return;
        }
        [[fallthrough]];
    case 'M': case 'G': case 'P': case 'W': {
        // A 4-byte pointer starts at zero, and a 10-byte one stays blank; both read back as NULL
        // when no memo is written.
        if (f.Length == 4) std::memset(dst, 0, 4);
        if (null) return;
        std::string data;
        bool binary = f.Binary || v.Kind == TValue::vkBlob;
        if (v.Kind == TValue::vkInt) data = std::to_string(v.Int);
        else if (v.Kind == TValue::vkDouble) data = QString::number(v.Double, 'g', 15).toStdString();
        else data = binary ? v.Bytes : BytesFromText(v.Bytes, f);
        // A dBASE III memo ends at its first 0x1A, so storing one would cut the value short when
        // read back.
        if (memoStyle_ == TMemoStyle::msDBase3 && data.find('\x1A') != std::string::npos)
            Fail(fileName_, QStringLiteral("the value of the memo field %1 holds the byte 0x1A, which a dBASE III memo file cannot store").arg(f.Name));
        const uint32_t block = WriteMemo(data, binary);
        if (f.Length == 4) PutLe32(dst, block);
        else {
            const std::string s = std::to_string(block);
            if (int(s.size()) > f.Length) tooLong(QString::fromStdString(s));
            // The block number is written as right-aligned digits, the same form Decode parses.
            std::memcpy(dst + (f.Length - int(s.size())), s.data(), s.size());
        }
        return;
    }
    default:
        Fail(fileName_, QStringLiteral("the field %1 of type %2 cannot be written").arg(f.Name, QChar(f.Type)));
    }
}

void TTable::EncodeRecord(const std::vector<TValue>& values, uint8_t* record)
{
    // Memo values are written last, once every other value has been checked,
    // so that a value that does not fit costs no memo block.
    size_t i = 0;
    // values holds one entry per visible field in field order, with hidden fields skipped. Missing
    // trailing entries are written as NULL. The index i counts the same way in both passes.
    for (int pass = 0; pass < 2; ++pass) {
        i = 0;
        for (const TField& f : fields_) {
            if (f.Hidden) continue;
            const bool memo = IsMemoType(f.Type, visualFox_, f.Length);
            if (memo == (pass == 1)) {
                // A shared NULL value stands in for each missing entry.
                static const TValue kNull;
                EncodeField(f, i < values.size() ? values[i] : kNull, record + f.Offset);
            }
            ++i;
        }
    }
}

uint32_t TTable::Append(const std::vector<TValue>& values)
{
    if (!inTransaction_) Fail(fileName_, QStringLiteral("write outside a transaction"));
    // The new record starts blank, which also leaves the deletion flag blank for a present record,
    // and its null and length bits start at zero.
    std::vector<uint8_t> rec(size_t(recLen_), ' ');
    if (nullFlags_) std::memset(rec.data() + nullFlags_->Offset, 0, size_t(nullFlags_->Length));
    EncodeRecord(values, rec.data());
    const uint32_t index = count_;
    if (index == 0xFFFFFFFFu) Fail(fileName_, QStringLiteral("the table is full"));
    // The record goes at the end of the data, over any 0x1A mark; FinishHeader writes the mark
    // again at commit.
    WriteAt(fd_, int64_t(headerLen_) + int64_t(index) * recLen_, rec.data(), rec.size());
    ++count_;
    fileSize_ = std::max<int64_t>(fileSize_, int64_t(headerLen_) + int64_t(count_) * recLen_);
    ++generation_;
    // The result is the 1-based record number, the form Update and Delete take.
    return index + 1;
}

void TTable::Update(uint32_t recNo, const std::vector<TValue>& values)
{
    if (!inTransaction_) Fail(fileName_, QStringLiteral("write outside a transaction"));
    if (recNo < 1 || recNo > count_) Fail(fileName_, QStringLiteral("there is no record %1").arg(recNo));
    // The current record is read first, so its deletion flag and hidden fields keep their bytes
    // apart from the bits EncodeRecord sets. Every visible field is rewritten, and any missing
    // value becomes NULL.
    std::vector<uint8_t> rec(static_cast<size_t>(recLen_));
    if (::pread(fd_, rec.data(), rec.size(), int64_t(headerLen_) + int64_t(recNo - 1) * recLen_) != recLen_)
        Fail(fileName_, QStringLiteral("cannot read record %1").arg(recNo));
    // Encoding comes before SaveRecord and the write, so a value that is refused leaves the record
    // untouched. Memo blocks written by then are cut off by a rollback.
    EncodeRecord(values, rec.data());
    SaveRecord(recNo - 1);
    WriteAt(fd_, int64_t(headerLen_) + int64_t(recNo - 1) * recLen_, rec.data(), rec.size());
    ++generation_;
}

void TTable::Delete(uint32_t recNo)
{
    if (!inTransaction_) Fail(fileName_, QStringLiteral("write outside a transaction"));
    if (recNo < 1 || recNo > count_) Fail(fileName_, QStringLiteral("there is no record %1").arg(recNo));
    SaveRecord(recNo - 1);
    // Deletion only sets the flag. The record keeps its place and the count does not change.
    const uint8_t mark = '*';
    WriteAt(fd_, int64_t(headerLen_) + int64_t(recNo - 1) * recLen_, &mark, 1);
    ++generation_;
}

void TTable::Create(const QString& fileName, const std::vector<TFieldSpec>& specs, bool dBase3, uint8_t language)
{
    const QString namePage = CodePageOfLanguageByte(language);
    // Language byte 0 is allowed and stores names as UTF-8. Any other byte must name a code page
    // that codepage knows.
    if (language != 0 && (namePage.isEmpty() || !codepage::IsKnown(namePage)))
        Fail(fileName, QStringLiteral("the language byte 0x%1 names no code page").arg(language, 2, 16, QLatin1Char('0')));
    if (QFileInfo::exists(fileName)) Fail(fileName, QStringLiteral("the table already exists"));
    if (specs.empty()) Fail(fileName, QStringLiteral("a table needs at least one field"));
    if (specs.size() > 1024) Fail(fileName, QStringLiteral("too many fields"));
    bool memo = false;
    // The record length starts at 1 for the deletion flag. The header holds 32 bytes, one 32-byte
    // descriptor per field and the 0x0D byte.
    int recLen = 1;
    QByteArray header(int(32 + 32 * specs.size() + 1), '\0');
    auto* h = reinterpret_cast<uint8_t*>(header.data());
    QStringList names;
    for (size_t i = 0; i < specs.size(); ++i) {
        const TFieldSpec& s = specs[i];
        // The name in the table's code page, so that it keeps its letters;
        // only ASCII letters are upper-cased, as dBase has them (SQL names
        // them without regard to case), the others stay as they were given.
        QString upper = s.Name;
        // Only ASCII letters are upper-cased, so "straße" becomes "STRAßE".
        for (QChar& c : upper)
            if (c.unicode() < 0x80) c = c.toUpper();
        int unmappable = 0;
        const QByteArray name = language == 0 ? upper.toUtf8() : codepage::Encode(upper, namePage, &unmappable);
        if (unmappable > 0)
            Fail(fileName, QStringLiteral("the field name \"%1\" holds letters that code page %2 cannot hold").arg(s.Name, namePage));
        // The limit counts encoded bytes, so a name in a multi-byte encoding allows fewer than 10
        // letters.
        if (name.isEmpty() || name.size() > 10)
            Fail(fileName, QStringLiteral("the field name \"%1\" must have 1 to 10 bytes").arg(s.Name));
        if (names.contains(upper, Qt::CaseInsensitive)) Fail(fileName, QStringLiteral("the field name \"%1\" is used twice").arg(s.Name));
        names << upper;
        uint8_t* d = h + 32 + 32 * i;
        std::memcpy(d, name.constData(), size_t(name.size()));
        d[11] = uint8_t(s.Type);
        // Bytes 12 to 15 of each descriptor get the field's offset within the record.
        PutLe32(d + 12, uint32_t(recLen));
        int len = s.Length;
        if (s.Type == 'C') {
            if (len < 1 || len > 254) Fail(fileName, QStringLiteral("the character field %1 must hold 1 to 254 characters").arg(s.Name));
        }
        // dBase itself stops at 20 digits; wider decimals (up to the 32 bytes
        // readers take) keep their digits rather than fail.
        if ((s.Type == 'N' || s.Type == 'F') && (len < 1 || len > 32 || s.Decimals < 0 || (s.Decimals > 0 && s.Decimals > len - 2)))
            Fail(fileName, QStringLiteral("the numeric field %1 cannot have length %2 with %3 decimals").arg(s.Name).arg(len).arg(s.Decimals));
        d[16] = uint8_t(len);
        d[17] = uint8_t(s.Decimals);
        recLen += len;
        if (s.Type == 'M' || s.Type == 'B' || s.Type == 'G') memo = true;
    }
    if (recLen > 65535) Fail(fileName, QStringLiteral("the record is longer than 65535 bytes"));
    const QDate today = QDate::currentDate();
    // Tables with memo fields get a dBASE III or dBASE IV memo version byte. The others get the
    // plain dBASE III byte.
    h[0] = memo ? (dBase3 ? 0x83 : 0x8B) : 0x03;
    h[1] = uint8_t(today.year() - 1900);
    h[2] = uint8_t(today.month());
    h[3] = uint8_t(today.day());
    PutLe16(h + 8, uint32_t(header.size()));
    PutLe16(h + 10, uint32_t(recLen));
    h[29] = language;
    h[header.size() - 1] = 0x0D;
    // The 0x1A after the header marks the end of a table that has no records yet.
    header.append('\x1A');

    const QString memoName = QFileInfo(fileName).absoluteDir().filePath(QFileInfo(fileName).completeBaseName() + ".dbt");
    // An existing memo file under either extension is refused rather than being reused or
    // overwritten.
    if (memo && !FindMemoFile(fileName, false).isEmpty())
        Fail(fileName, QStringLiteral("a memo file of that name already exists"));
    // Each file is written whole under a ".new~" name first. On failure, that file is removed
    // before throwing.
    auto writeNew = [&](const QString& name, const QByteArray& bytes) {
        const QString tmp = name + QStringLiteral(".new~");
        QFile f(tmp);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() || !f.flush()) {
            f.remove();
            Fail(name, QStringLiteral("cannot write the table: %1").arg(f.errorString()));
        }
        f.close();
        return tmp;
    };
    QString memoTmp;
    if (memo) {
        QByteArray mh(512, '\0');
        auto* m = reinterpret_cast<uint8_t*>(mh.data());
        // The new memo file's first free block is 1, after its 512-byte header. Only the dBASE IV
        // form stores the base name and the block size of 512 at offset 20, where Parse reads it.
        PutLe32(m, 1);
        if (!dBase3) {
            const QByteArray base = QFileInfo(fileName).completeBaseName().toUpper().toLatin1().left(8);
            std::memcpy(m + 8, base.constData(), size_t(base.size()));
            PutLe16(m + 20, 512);
        }
        memoTmp = writeNew(memoName, mh);
    }
    const QString tmp = writeNew(fileName, header);
    // The table appears last, so that its memo file is there when it does.
    if (memo && ::rename(QFile::encodeName(memoTmp).constData(), QFile::encodeName(memoName).constData()) != 0) {
        QFile::remove(memoTmp);
        QFile::remove(tmp);
        Fail(memoName, QStringLiteral("cannot create the memo file"));
    }
    // link makes the table appear under its name only if nothing has that name yet, after which
    // the temporary name is removed.
    if (::link(QFile::encodeName(tmp).constData(), QFile::encodeName(fileName).constData()) != 0) {
        // link() refuses to replace a table made meanwhile; fall back to rename
        // where the file system has no hard links.
        if (errno == EEXIST || QFileInfo::exists(fileName) ||
            ::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(fileName).constData()) != 0) {
            QFile::remove(tmp);
            // On failure, the memo file already renamed into place is removed too, so no orphan
            // memo is left.
            if (memo) QFile::remove(memoName);
            Fail(fileName, QStringLiteral("cannot create the table"));
        }
    } else {
        QFile::remove(tmp);
    }
}

void TTable::Remove(const QString& fileName)
{
    // The memo file is looked up before the table is removed. If the table cannot be removed and
    // still exists, the memo is left too. Errors in removing the memo file are ignored.
    const QString memo = FindMemoFile(fileName, false);
    if (!QFile::remove(fileName) && QFileInfo::exists(fileName)) Fail(fileName, QStringLiteral("cannot delete the table"));
    if (!memo.isEmpty()) QFile::remove(memo);
}

}  // namespace dbf
