// Code pages; see CodePage.h.
#include "CodePage.h"

#include <QHash>
#include <QMutex>
#include <QStringConverter>
#include <array>
#include <cerrno>
#include <iconv.h>
#include <langinfo.h>

namespace codepage {
namespace {

// Single-byte code page tables: the character of every byte value.
// Bytes a code page leaves undefined keep their C1 control value.

const char16_t kCp437[256] = {
    0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007,
    0x0008, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x000E, 0x000F,
    0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x0016, 0x0017,
    0x0018, 0x0019, 0x001A, 0x001B, 0x001C, 0x001D, 0x001E, 0x001F,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x007F,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

const char16_t kCp850[256] = {
    0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007,
    0x0008, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x000E, 0x000F,
    0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x0016, 0x0017,
    0x0018, 0x0019, 0x001A, 0x001B, 0x001C, 0x001D, 0x001E, 0x001F,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x007F,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

const char16_t kCp1252[256] = {
    0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007,
    0x0008, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x000E, 0x000F,
    0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x0016, 0x0017,
    0x0018, 0x0019, 0x001A, 0x001B, 0x001C, 0x001D, 0x001E, 0x001F,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x007F,
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

using TTable = std::array<char16_t, 256>;

struct TEntry {
    TTable Chars;
    QHash<char32_t, uchar> Bytes;  // reverse map; the first byte wins
};

QMutex g_mutex;

QHash<QString, TEntry*>& Registry()
{
    static QHash<QString, TEntry*> r;
    return r;
}

// Names that iconv knows for a canonical name (set when a table is built).
QHash<QString, bool>& IconvFailures()
{
    static QHash<QString, bool> f;
    return f;
}

TEntry* MakeEntry(const char16_t* chars)
{
    auto* e = new TEntry;
    for (int i = 0; i < 256; ++i) e->Chars[size_t(i)] = chars[i];
    for (int i = 255; i >= 0; --i) {
        if (chars[i] != 0xFFFD) e->Bytes.insert(char32_t(chars[i]), uchar(i));
    }
    return e;
}

void RegisterLocked(const QString& name, const QStringList& aliases, const char16_t* chars)
{
    TEntry* e = MakeEntry(chars);  // shared by all names; never freed
    Registry().insert(CanonicalName(name), e);
    for (const QString& a : aliases) Registry().insert(CanonicalName(a), e);
}

void RegisterBuiltins()
{
    static bool done = false;
    if (done) return;
    done = true;
    RegisterLocked(QStringLiteral("437"), {QStringLiteral("oem-us")}, kCp437);
    RegisterLocked(QStringLiteral("850"), {}, kCp850);
    RegisterLocked(QStringLiteral("1252"), {}, kCp1252);
}

bool IsUtf8(const QString& canon) { return canon == QLatin1String("utf8") || canon == QLatin1String("65001"); }

// Names to try with iconv for a code page name.
QList<QByteArray> IconvNames(const QString& codePage)
{
    QList<QByteArray> names;
    names << codePage.trimmed().toLatin1();
    QString canon = CanonicalName(codePage);
    bool digits = !canon.isEmpty();
    for (QChar c : canon) digits = digits && c.isDigit();
    if (digits) names << ("CP" + canon.toLatin1());
    return names;
}

iconv_t OpenIconv(const QString& codePage, bool toCodePage)
{
    for (const QByteArray& n : IconvNames(codePage)) {
        iconv_t cd = toCodePage ? iconv_open(n.constData(), "UTF-32LE") : iconv_open("UTF-32LE", n.constData());
        if (cd != iconv_t(-1)) return cd;
    }
    return iconv_t(-1);
}

// Builds a table from iconv when every byte decodes to at most one character
// (a single-byte code page); nullptr otherwise.
TEntry* BuildFromIconv(const QString& codePage)
{
    iconv_t cd = OpenIconv(codePage, false);
    if (cd == iconv_t(-1)) return nullptr;
    char16_t chars[256];
    bool single = true;
    int defined = 0;
    for (int b = 0; b < 256 && single; ++b) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char in = char(b);
        char32_t out[4] = {};
        char* ip = &in;
        size_t il = 1;
        char* op = reinterpret_cast<char*>(out);
        size_t ol = sizeof out;
        size_t r = iconv(cd, &ip, &il, &op, &ol);
        size_t produced = (sizeof out - ol) / 4;
        if (r == size_t(-1) && errno == EINVAL) {
            single = false;  // a lead byte: multi-byte code page
        } else if (r == size_t(-1) || produced != 1 || out[0] > 0xFFFF) {
            chars[b] = 0xFFFD;
        } else {
            chars[b] = char16_t(out[0]);
            ++defined;
        }
    }
    iconv_close(cd);
    if (!single || defined < 128) return nullptr;
    return MakeEntry(chars);
}

TEntry* FindLocked(const QString& codePage)
{
    RegisterBuiltins();
    const QString canon = CanonicalName(codePage);
    if (canon.isEmpty() || IsUtf8(canon)) return nullptr;
    if (TEntry* e = Registry().value(canon)) return e;
    if (IconvFailures().contains(canon)) return nullptr;
    TEntry* e = BuildFromIconv(codePage);
    if (e) Registry().insert(canon, e);
    else IconvFailures().insert(canon, true);
    return e;
}

QByteArray EncodeIconv(const QString& text, const QString& codePage, int* unmappable, bool* ok)
{
    *ok = false;
    iconv_t cd = OpenIconv(codePage, true);
    if (cd == iconv_t(-1)) return {};
    *ok = true;
    QByteArray out;
    const QList<uint> cps = text.toUcs4();
    char buf[32];
    for (uint cp : cps) {
        char32_t c = cp;
        char* ip = reinterpret_cast<char*>(&c);
        size_t il = 4;
        char* op = buf;
        size_t ol = sizeof buf;
        if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1)) {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            out += '?';
            if (unmappable) ++*unmappable;
            continue;
        }
        out.append(buf, qsizetype(sizeof buf - ol));
    }
    char* op = buf;
    size_t ol = sizeof buf;
    iconv(cd, nullptr, nullptr, &op, &ol);  // closing shift sequence, if any
    out.append(buf, qsizetype(sizeof buf - ol));
    iconv_close(cd);
    return out;
}

QString DecodeIconv(const QByteArray& bytes, const QString& codePage, bool* ok)
{
    *ok = false;
    iconv_t cd = OpenIconv(codePage, false);
    if (cd == iconv_t(-1)) return {};
    *ok = true;
    QString result;
    QByteArray in = bytes;
    char* ip = in.data();
    size_t il = size_t(in.size());
    char32_t buf[256];
    while (il > 0) {
        char* op = reinterpret_cast<char*>(buf);
        size_t ol = sizeof buf;
        size_t r = iconv(cd, &ip, &il, &op, &ol);
        size_t n = (sizeof buf - ol) / 4;
        result += QString::fromUcs4(buf, qsizetype(n));
        if (r == size_t(-1) && errno != E2BIG) {
            // An invalid or cut-off sequence: one replacement character per byte.
            result += QChar(0xFFFD);
            ++ip;
            --il;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return result;
}

}  // namespace

QString CanonicalName(const QString& codePage)
{
    QString s = codePage.trimmed().toLower();
    s.remove(QLatin1Char('-'));
    s.remove(QLatin1Char('_'));
    s.remove(QLatin1Char(' '));
    for (const char* prefix : {"windows", "cp", "ibm", "ms", "x"}) {
        const QLatin1String p(prefix);
        if (s.startsWith(p) && s.size() > p.size()) {
            QString rest = s.mid(p.size());
            bool digits = true;
            for (QChar c : rest) digits = digits && c.isDigit();
            if (digits) return rest;
        }
    }
    if (s == QLatin1String("latin1") || s == QLatin1String("l1")) return QStringLiteral("iso88591");
    if (s == QLatin1String("usascii") || s == QLatin1String("ascii")) return QStringLiteral("20127");
    return s;
}

QString LocaleCodePageName()
{
    const char* cs = nl_langinfo(CODESET);
    QString name = cs ? QString::fromLatin1(cs) : QString();
    // The C locale reports ASCII; the program still reads and writes UTF-8.
    if (name.isEmpty() || CanonicalName(name) == QLatin1String("20127") ||
        CanonicalName(name) == QLatin1String("ansix3.41968"))
        return QStringLiteral("UTF-8");
    return name;
}

QByteArray ToLocal8Bit(const QString& text)
{
    return Encode(text, LocaleCodePageName());
}

QString FromLocal8Bit(const QByteArray& bytes)
{
    return Decode(bytes, LocaleCodePageName());
}

QByteArray ToWindows1252(const QString& text)
{
    return Encode(text, QStringLiteral("1252"));
}

QString FromWindows1252(const QByteArray& bytes)
{
    return Decode(bytes, QStringLiteral("1252"));
}

bool IsKnown(const QString& codePage)
{
    const QString canon = CanonicalName(codePage);
    if (IsUtf8(canon)) return true;
    if (IsSingleByte(codePage)) return true;
    iconv_t cd = OpenIconv(codePage, true);
    if (cd == iconv_t(-1)) return false;
    iconv_close(cd);
    return true;
}

bool IsSingleByte(const QString& codePage)
{
    return Table(codePage) != nullptr;
}

const char16_t* Table(const QString& codePage)
{
    QMutexLocker lock(&g_mutex);
    TEntry* e = FindLocked(codePage);
    return e ? e->Chars.data() : nullptr;
}

void RegisterTable(const QString& name, const QStringList& aliases, const char16_t (&table)[256])
{
    QMutexLocker lock(&g_mutex);
    RegisterBuiltins();
    RegisterLocked(name, aliases, table);
}

QByteArray Encode(const QString& text, const QString& codePage, int* unmappable)
{
    if (unmappable) *unmappable = 0;
    const QString canon = CanonicalName(codePage);
    if (IsUtf8(canon)) return text.toUtf8();
    TEntry* e = nullptr;
    {
        QMutexLocker lock(&g_mutex);
        e = FindLocked(codePage);
    }
    if (e) {
        QByteArray out;
        out.reserve(text.size());
        for (uint cp : text.toUcs4()) {
            auto it = e->Bytes.constFind(char32_t(cp));
            if (it == e->Bytes.constEnd()) {
                out += '?';
                if (unmappable) ++*unmappable;
            } else {
                out += char(*it);
            }
        }
        return out;
    }
    bool ok = false;
    QByteArray out = EncodeIconv(text, codePage, unmappable, &ok);
    if (!ok && unmappable) *unmappable = int(text.toUcs4().size());
    return out;
}

QString Decode(const QByteArray& bytes, const QString& codePage)
{
    const QString canon = CanonicalName(codePage);
    if (IsUtf8(canon)) return QString::fromUtf8(bytes);
    TEntry* e = nullptr;
    {
        QMutexLocker lock(&g_mutex);
        e = FindLocked(codePage);
    }
    if (e) {
        QString out(bytes.size(), Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i) out[i] = QChar(e->Chars[uchar(bytes[i])]);
        return out;
    }
    bool ok = false;
    QString out = DecodeIconv(bytes, codePage, &ok);
    if (!ok) return QString(bytes.size(), QChar(0xFFFD));
    return out;
}

}  // namespace codepage
