// The XML writer and the encoder of markup text shared with other writers
// that declare their encoding.
#include "kvDBGridExportXML.h"

#include "CodePage.h"
#include "SarnError.h"

#include <QIODevice>
#include <QLocale>

#include <array>
#include <cstdio>
#include <cstring>

namespace {

// The code point at text[i], advancing i; a lone surrogate gives U+FFFD.
char32_t NextCodePoint(QStringView text, qsizetype& i)
{
    // Reads one UTF-16 unit and moves i past it. A unit outside the surrogate range D800–DFFF is a
    // whole code point by itself.
    const char16_t c = text[i++].unicode();
    if (c < 0xD800 || c > 0xDFFF) return c;
    if (c <= 0xDBFF && i < text.size()) {
        const char16_t d = text[i].unicode();
        if (d >= 0xDC00 && d <= 0xDFFF) {
            ++i;
            // A high surrogate followed by a low one makes one code point. For example, D83D DE00
            // gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600, and i ends past both units.
            return 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(d) - 0xDC00);
        }
    }
    // A low surrogate standing first, or a high one at the end or before a non-low unit, gives
    // U+FFFD. Here i has moved one unit only, so the unit after it is read on its own next time.
    return 0xFFFD;
}

// Lets Append copy each unit as one byte when the encoding keeps ASCII bytes as they are.
bool IsAsciiOnly(QStringView text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80) return false;
    return true;
}

// The name an encoding declaration may carry: [A-Za-z] ([A-Za-z0-9._] | '-')*.
bool IsEncodingName(const QString& name)
{
    if (name.isEmpty()) return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        // Only the first character must be a letter; "-", ".", "_" and digits may follow. So
        // "utf-8" and "cp1252" pass, while "8bit" and "" fail.
        if (i == 0 && !letter) return false;
        if (!letter && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

// Characters that may stand in an XML name. Outside ASCII a character must
// be a letter (or, after the first place, a digit, mark or middle dot) in the
// Basic Multilingual Plane and lie in the name ranges of XML 1.0, so that
// readers keeping the older, narrower name rules accept it too.
bool InNameStartRanges(char32_t c)
{
    // Only ranges in the Basic Multilingual Plane are listed. Callers check c <= 0xFFFF before, or
    // rely on these bounds.
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD);
}

bool IsNameStartChar(char32_t c)
{
    if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    // Outside ASCII, being in the ranges is not enough: Qt's Unicode data must also call the
    // character a letter, so non-letters inside the ranges are refused.
    return c <= 0xFFFF && InNameStartRanges(c) && QChar::isLetter(c);
}

bool IsNameChar(char32_t c)
{
    // ASCII adds digits, "-" and "." after the first place. ":" is never allowed, so a name never
    // carries a namespace prefix.
    if (c < 0x80) return IsNameStartChar(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (c > 0xFFFF) return false;
    // The middle dot is allowed after the first place even though it is no letter, digit or mark.
    if (c == 0xB7) return true;
    // Combining marks U+0300–U+036F and U+203F–U+2040 are allowed after the first place, on top of
    // the start ranges.
    const bool inRanges = InNameStartRanges(c) || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
    return inRanges && (QChar::isLetterOrNumber(c) || QChar::isMark(c));
}

// The characters the naming rule always replaces.
bool IsReplacedPunctuation(char32_t c)
{
    // XMLNameChars turns each of these into "_". "-", "." and "_" are not listed, so they stay in
    // a name where the other rules allow them.
    switch (c) {
    case ' ': case '"': case '\'': case '`': case '!': case '#': case '$': case '%': case '&': case '(':
    case ')': case '*': case '+': case ',': case '/': case ':': case ';': case '<': case '=': case '>':
    case '?': case '@': case '\\': case '^': case '|': case '~':
        return true;
    default:
        return false;
    }
}

// A numeric cell's text as a handler of the grid left it: only the sign,
// digits and the decimal separator stay (grouping characters and currency
// symbols go), written as ASCII "-", digits and "." whatever the locale
// writes them with, as XML numbers are read. An exponent ("E", an optional
// sign, digits) after a digit stays too, so 1e+20 keeps its value.
QString NumberText(const QString& text, const QLocale& loc)
{
    const QString point = loc.decimalPoint();
    const QString minus = loc.negativeSign();
    const QString plus = loc.positiveSign();
    const QString exponent = loc.exponential();
    // True when the locale's string begins at i. An empty locale string never matches, so it
    // cannot match at every place.
    const auto at = [&text](qsizetype i, const QString& what) {
        return !what.isEmpty() && QStringView(text).mid(i).startsWith(what);
    };
    const auto isMinus = [&](qsizetype i, qsizetype* len) {
        // The ASCII hyphen and U+2212 MINUS SIGN count as a minus whatever the locale. len tells
        // the loop how many units to skip.
        if (text[i] == QLatin1Char('-') || text[i] == QChar(0x2212)) {
            *len = 1;
            return true;
        }
        if (at(i, minus)) {
            *len = minus.size();
            return true;
        }
        return false;
    };
    const auto isPlus = [&](qsizetype i, qsizetype* len) {
        // Used only inside an exponent. A "+" before the number is dropped like other unknown
        // text, so "+5" gives "5".
        if (text[i] == QLatin1Char('+')) {
            *len = 1;
            return true;
        }
        if (at(i, plus)) {
            *len = plus.size();
            return true;
        }
        return false;
    };
    QString out;
    out.reserve(text.size());
    bool digitSeen = false;
    // Any character that no branch takes is dropped. For example, in a German locale "-1.234,50 €"
    // gives "-1234.50": the grouping ".", the space and the symbol go, and "," becomes ".".
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        qsizetype len = 0;
        // Directional marks some locales put around signs are no part of the number.
        if (c == QChar(0x200E) || c == QChar(0x200F) || c == QChar(0x061C)) continue;
        // Any Unicode decimal digit, such as Arabic-Indic digits, is written as its ASCII digit.
        if (c.isDigit() && c.digitValue() >= 0) {
            out += QLatin1Char(char('0' + c.digitValue()));
            digitSeen = true;
        } else if (isMinus(i, &len)) {
            out += QLatin1Char('-');
            // Adding len - 1 here plus the loop's ++i skips a sign several units long in one step.
            i += len - 1;
        } else if (at(i, point) || (point.isEmpty() && c == QLatin1Char('.'))) {
            out += QLatin1Char('.');
            i += point.isEmpty() ? 0 : point.size() - 1;
        } else if (digitSeen && (c == QLatin1Char('e') || c == QLatin1Char('E') || at(i, exponent))) {
            // j steps past the exponent mark, any directional marks and an optional sign, checking
            // what follows.
            qsizetype j = i + (at(i, exponent) ? exponent.size() : 1);
            while (j < text.size() && (text[j] == QChar(0x200E) || text[j] == QChar(0x200F) || text[j] == QChar(0x061C))) ++j;
            bool negative = false;
            if (j < text.size() && isMinus(j, &len)) {
                negative = true;
                j += len;
            } else if (j < text.size() && isPlus(j, &len)) {
                j += len;
            }
            // "E" is written only when a digit follows. Otherwise the "e" is dropped and i stays,
            // so "1e" gives "1". "1.5e-3" gives "1.5E-3", and "2e+20" gives "2E20", since a "+" is
            // never written.
            if (j < text.size() && text[j].isDigit()) {
                out += QLatin1Char('E');
                if (negative) out += QLatin1Char('-');
                // The loop resumes at the first exponent digit, which the digit branch then
                // writes.
                i = j - 1;
            }
        }
    }
    return out;
}

// The XML text of a number written exactly: "1e+20" as "1E20", as the
// handler's text is written too.
void ExactXMLNumber(std::string& text)
{
    // Only the first "e" is changed. "1e-07" becomes "1E-07" and "1e+20" becomes "1E20", while
    // "12.5" has no "e" and stays as it is.
    const size_t e = text.find('e');
    if (e == std::string::npos) return;
    text[e] = 'E';
    if (e + 1 < text.size() && text[e + 1] == '+') text.erase(e + 1, 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// TXMLTextEncoder

TXMLTextEncoder::TXMLTextEncoder(const QString& encoding) : name_(encoding.trimmed())
{
    // An empty name means no encoding: the defaults stay, and WriteHeader writes the declaration
    // without an encoding attribute.
    if (name_.isEmpty()) return;
    // The error is built only when thrown, for a name that fails the syntax check or that no
    // branch below knows.
    const auto unknown = [this] { return ESarnError(QStringLiteral("Unknown encoding \"%1\"").arg(name_)); };
    if (!IsEncodingName(name_)) throw unknown();
    const QString canon = codepage::CanonicalName(name_);
    // Names are compared in canonical form, so spelling variants of one encoding meet here. The
    // code page number 65001 is taken as UTF-8 too.
    if (canon == QLatin1String("utf8") || canon == QLatin1String("65001")) {
        kind_ = kUtf8;
    } else if (canon == QLatin1String("utf16") || canon == QLatin1String("utf16le")) {
        kind_ = kUtf16LE;
        // Only a name without a byte order gets a byte order mark, and it is written
        // little-endian. "utf16le" and "utf16be" get no mark.
        bom_ = canon == QLatin1String("utf16");
        // In the UTF-16 and UTF-32 forms, ASCII characters take several bytes, so AppendAscii must
        // encode them one by one.
        asciiCompatible_ = false;
    } else if (canon == QLatin1String("utf16be")) {
        kind_ = kUtf16BE;
        asciiCompatible_ = false;
    } else if (canon == QLatin1String("utf32") || canon == QLatin1String("utf32le")) {
        kind_ = kUtf32LE;
        bom_ = canon == QLatin1String("utf32");
        asciiCompatible_ = false;
    } else if (canon == QLatin1String("utf32be")) {
        kind_ = kUtf32BE;
        asciiCompatible_ = false;
    } else if (const char16_t* table = codepage::Table(name_)) {
        kind_ = kTable;
        chars_ = codepage::TCharEncoder(name_);
        // A table code page keeps ASCII when its first 128 entries map each byte to itself. The
        // loop stops at the first byte that does not.
        for (int b = 0; b < 0x80 && asciiCompatible_; ++b) asciiCompatible_ = table[b] == b;
    } else if (codepage::IsKnown(name_)) {
        kind_ = kIconv;
        chars_ = codepage::TCharEncoder(name_);
        QString ascii;
        // Other encodings are tested by encoding the printable ASCII characters plus tab, CR and
        // LF. Any byte that differs from Latin-1, or any character that cannot be encoded, turns
        // the direct ASCII path off.
        for (char16_t c = 0x20; c < 0x7F; ++c) ascii += QChar(c);
        ascii += QStringLiteral("\t\r\n");
        int bad = 0;
        asciiCompatible_ = codepage::Encode(ascii, name_, &bad) == ascii.toLatin1() && bad == 0;
    } else {
        throw unknown();
    }
}

QByteArray TXMLTextEncoder::Preamble() const
{
    // bom_ is set only for the unqualified "utf16" and "utf32", both little-endian. So the last
    // return serves every other kind.
    if (!bom_) return {};
    if (kind_ == kUtf16LE) return QByteArray("\xFF\xFE", 2);
    if (kind_ == kUtf32LE) return QByteArray("\xFF\xFE\x00\x00", 4);
    return {};
}

bool TXMLTextEncoder::CanEncode(char32_t cp) const
{
    // Tells XMLNameChars whether a name character can be written as such. A name cannot hold a
    // character reference, so what fails here becomes "_".
    switch (kind_) {
    case kUtf8:
    case kUtf16LE:
    case kUtf16BE:
    case kUtf32LE:
    case kUtf32BE:
        return true;
    case kTable:
        // The one-byte code pages refuse the C1 controls U+0080–U+009F even where a byte exists
        // for them. A negative ByteOf means the code page has no byte for the character.
        return !(cp >= 0x80 && cp <= 0x9F) && chars_.ByteOf(cp) >= 0;
    case kIconv: {
        if (cp >= 0x80 && cp <= 0x9F) return false;
        bool ok = false;
        return !chars_.EncodeChar(cp, &ok).isEmpty() && ok;
    }
    }
    return false;
}

void TXMLTextEncoder::AppendAscii(QByteArray& out, const char* text) const
{
    // Character references and fixed markup are ASCII, so they are copied as they are when the
    // encoding keeps ASCII. Otherwise each character goes through AppendCodePoint.
    if (asciiCompatible_) {
        out += text;
        return;
    }
    for (const char* p = text; *p; ++p) AppendCodePoint(out, char32_t(static_cast<unsigned char>(*p)));
}

void TXMLTextEncoder::AppendReference(QByteArray& out, char32_t cp) const
{
    char ref[16];
    // The reference is written in decimal, so U+20AC gives "&#8364;". Even the largest code point
    // takes 10 digits plus 3 characters, which fits the 16 bytes.
    std::snprintf(ref, sizeof ref, "&#%u;", unsigned(cp));
    AppendAscii(out, ref);
}

void TXMLTextEncoder::AppendCodePoint(QByteArray& out, char32_t cp) const
{
    switch (kind_) {
    case kUtf8: {
        const QString s = QString::fromUcs4(&cp, 1);
        out += s.toUtf8();
        return;
    }
    case kUtf16LE:
    case kUtf16BE: {
        char16_t units[2];
        int n = 1;
        // Code points above the BMP become a surrogate pair. For example, U+1F600: (0xF600 >> 10)
        // = 0x3D gives D83D, and 0xF600 & 0x3FF = 0x200 gives DE00.
        if (cp >= 0x10000) {
            units[0] = char16_t(0xD800 + ((cp - 0x10000) >> 10));
            units[1] = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
            n = 2;
        } else {
            units[0] = char16_t(cp);
        }
        for (int k = 0; k < n; ++k) {
            const char lo = char(units[k] & 0xFF), hi = char(units[k] >> 8);
            if (kind_ == kUtf16LE) {
                out += lo;
                out += hi;
            } else {
                out += hi;
                out += lo;
            }
        }
        return;
    }
    case kUtf32LE:
    case kUtf32BE:
        // Little-endian writes the low byte first: U+20AC gives AC 20 00 00, and big-endian gives
        // 00 00 20 AC.
        for (int k = 0; k < 4; ++k) {
            const int shift = kind_ == kUtf32LE ? 8 * k : 8 * (3 - k);
            out += char((cp >> shift) & 0xFF);
        }
        return;
    case kTable: {
        // A C1 control, or a character without a byte, is written as a numeric reference. An XML
        // reader takes the reference as the same character.
        if (!(cp >= 0x80 && cp <= 0x9F)) {
            const int b = chars_.ByteOf(cp);
            if (b >= 0) {
                out += char(b);
                return;
            }
        }
        AppendReference(out, cp);
        return;
    }
    case kIconv: {
        if (!(cp >= 0x80 && cp <= 0x9F)) {
            bool ok = false;
            const QByteArray b = chars_.EncodeChar(cp, &ok);
            // Both the success flag and at least one byte are needed before the encoder's output
            // is used. Otherwise the character goes to a reference.
            if (ok && !b.isEmpty()) {
                out += b;
                return;
            }
        }
        AppendReference(out, cp);
        return;
    }
    }
}

void TXMLTextEncoder::Append(QByteArray& out, QStringView text) const
{
    if (text.isEmpty()) return;
    // UTF-8 text without surrogates is written in one call. Any surrogate sends the text through
    // the per-code-point path, so a lone one becomes U+FFFD.
    if (kind_ == kUtf8) {
        bool clean = true;
        for (QChar c : text) clean = clean && !c.isSurrogate();
        if (clean) {
            AppendUtf8(out, text);
            return;
        }
    } else if (asciiCompatible_ && IsAsciiOnly(text)) {
        const qsizetype old = out.size();
        out.resize(old + text.size());
        char* dst = out.data() + old;
        for (QChar c : text) *dst++ = char(c.unicode());
        return;
    } else if (kind_ == kIconv) {
        // The whole text at once when it all fits and nothing needs a reference.
        bool c1 = false;
        // c1 marks C1 controls or surrogates, which need references or pairing. The whole-text
        // conversion is tried only without them, and the per-code-point path follows when
        // AppendAll reports false.
        for (QChar c : text) c1 = c1 || (c.unicode() >= 0x80 && c.unicode() <= 0x9F) || c.isSurrogate();
        if (!c1 && chars_.AppendAll(out, text.toString())) return;
    }
    // The general path handles each code point on its own, using a reference wherever the encoding
    // has no bytes for it.
    for (qsizetype i = 0; i < text.size();) AppendCodePoint(out, NextCodePoint(text, i));
}

// AppendXMLEscaped of well-formed UTF-8 text, as UTF-8, written at dst
// (room for six bytes a byte of the text); returns the end of what it wrote.
// controls counts the characters XML cannot carry (replaced by U+FFFD).
static char* PutXMLEscapedUtf8(char* dst, std::string_view text, bool attribute, int& controls)
{
    // Bytes that need a look: controls, & < > " and the lead byte of U+FFFE and U+FFFF.
    static const auto special = [] {
        // Marks the bytes that need a look: controls below 0x20, "&", "<", ">", the double quote,
        // and 0xEF, the lead byte of U+FFFE and U+FFFF. The apostrophe is not escaped, as
        // attributes here are written in double quotes.
        std::array<bool, 256> t{};
        for (int c = 0; c < 0x20; ++c) t[size_t(c)] = true;
        for (const unsigned char c : std::string_view("&<>\"\xEF")) t[c] = true;
        return t;
    }();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    // Every escape is at most six bytes for one input byte ("&quot;"), which is the room the
    // caller gives.
    auto put = [&dst](const char* s, size_t n) {
        std::memcpy(dst, s, n);
        dst += n;
    };
    while (p < end) {
        const unsigned char c = *p;
        if (!special[c]) {
            *dst++ = char(c);
            ++p;
            continue;
        }
        ++p;
        switch (c) {
        case '&': put("&amp;", 5); break;
        case '<': put("&lt;", 4); break;
        case '>': put("&gt;", 4); break;
        case '"':
            // In an attribute, the quote, tab and LF are written as references, because a reader
            // would end the value at the quote and turn a literal tab or LF into a space. In
            // element content they stay literal.
            if (attribute) put("&quot;", 6);
            else *dst++ = '"';
            break;
        case '\t':
            if (attribute) put("&#9;", 4);
            else *dst++ = '\t';
            break;
        case '\n':
            if (attribute) put("&#10;", 5);
            else *dst++ = '\n';
            break;
        // CR is always a reference, because a reader would turn CR or CR LF into LF.
        case '\r': put("&#13;", 5); break;
        case 0xEF:
            // EF BF BE and EF BF BF (U+FFFE and U+FFFF) match because the last byte is taken with
            // its low bit masked. Any other EF-led character is copied a byte at a time.
            if (end - p >= 2 && p[0] == 0xBF && (p[1] & 0xFE) == 0xBE) {
                put("\xEF\xBF\xBD", 3);
                p += 2;
                ++controls;
            } else {
                *dst++ = char(c);
            }
            break;
        default:  // a control character
            // Other control bytes become U+FFFD (EF BF BD) and are counted for the caller's loss
            // report.
            put("\xEF\xBF\xBD", 3);
            ++controls;
            break;
        }
    }
    return dst;
}

// ---------------------------------------------------------------------------
// Free helpers

void AppendXMLEscaped(QString& out, QStringView text, bool attribute)
{
    // Follows the same escaping rules as PutXMLEscapedUtf8, but on a QString and without counting.
    // WriteField counts the replaced characters itself before calling this.
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype start = i;
        const char32_t cp = NextCodePoint(text, i);
        switch (cp) {
        case '&': out += QLatin1String("&amp;"); continue;
        case '<': out += QLatin1String("&lt;"); continue;
        case '>': out += QLatin1String("&gt;"); continue;
        case '"':
            if (attribute) out += QLatin1String("&quot;");
            else out += QLatin1Char('"');
            continue;
        case '\t':
            if (attribute) out += QLatin1String("&#9;");
            else out += QLatin1Char('\t');
            continue;
        case '\n':
            if (attribute) out += QLatin1String("&#10;");
            else out += QLatin1Char('\n');
            continue;
        case '\r': out += QLatin1String("&#13;"); continue;
        default: break;
        }
        // Only a U+FFFD made from a lone surrogate (one unit that is a surrogate) is written as
        // U+FFFD here. A real U+FFFD in the text, and every other code point, is copied as its
        // original one or two units.
        if (cp < 0x20 || cp == 0xFFFE || cp == 0xFFFF || (cp == 0xFFFD && i - start == 1 && text[start].isSurrogate()))
            out += QChar(0xFFFD);
        else
            out += text.mid(start, i - start);
    }
}

// Each character that cannot stand in a name becomes one "_", one per code point. With no encoder,
// names are checked only against XML's rules, and ASCII is taken as always encodable.
QString XMLNameChars(const QString& name, const TXMLTextEncoder* encoding)
{
    QString out;
    out.reserve(name.size() + 1);
    QStringView v(name);
    bool first = true;
    for (qsizetype i = 0; i < v.size();) {
        const qsizetype start = i;
        const char32_t cp = NextCodePoint(v, i);
        const bool ok = !IsReplacedPunctuation(cp) && IsNameChar(cp) && !(cp == 0xFFFD && v[start].isSurrogate()) &&
                        (!encoding || cp < 0x80 || encoding->CanEncode(cp));
        // A valid name character that cannot start a name gets "_" before it. "1st" gives "_1st",
        // "order date" gives "order_date", and "#" gives "_" with no prefix.
        if (first && ok && !IsNameStartChar(cp)) out += QLatin1Char('_');  // "1st" -> "_1st"
        first = false;
        if (ok)
            out += v.mid(start, i - start);
        else
            out += QLatin1Char('_');
    }
    // An empty input gives "_", so a tag or attribute always has a name.
    if (out.isEmpty()) out = QStringLiteral("_");
    return out;
}

// ---------------------------------------------------------------------------
// TKVExport2XML

TKVExport2XML::TKVExport2XML() = default;

QString TKVExport2XML::MakeValidXMLName(const QString& name, int index) const
{
    // The name is checked against the encoding the file will use, so each character of a title can
    // be written as itself.
    QString result = XMLNameChars(name, NameEncoder());
    const auto& maps = Mappings();
    const auto taken = [&](const QString& candidate) {
        for (int j = 0; j < maps.size(); ++j)
            if (j != index && maps[j].Title == candidate) return true;
        return false;
    };
    // The counter is appended on top of what is already there. If "a" is taken, the result is
    // "a1"; if "a1" is taken too, it is "a12". Only other mappings (index excluded) count as
    // taken.
    for (int counter = 1; taken(result); ++counter) result += QString::number(counter);
    return result;
}

QString TKVExport2XML::GetXMLFieldType(const TField* field)
{
    QString type;
    // Yields the fieldtype attribute with its quotes. WriteHeader looks for the exact text `
    // WIDTH="` to find a text field's width. A missing field is written as a string of width 0.
    switch (field ? field->DataType() : ftUnknown) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
        type = QStringLiteral("\"i4\"");
        break;
    case ftLargeint:
        type = QStringLiteral("\"i8\"");
        break;
    case ftBoolean:
        type = QStringLiteral("\"boolean\"");
        break;
    case ftFloat:
    case ftBCD:
        type = QStringLiteral("\"r8\"");
        break;
    case ftCurrency:
        type = QStringLiteral("\"r8\" SUBTYPE=\"Money\"");
        break;
    case ftDate:
        type = QStringLiteral("\"date\"");
        break;
    case ftTime:
        type = QStringLiteral("\"time\"");
        break;
    case ftDateTime:
        type = QStringLiteral("\"datetime\"");
        break;
    case ftAutoInc:
        type = QStringLiteral("\"i4\" SUBTYPE=\"Autoinc\"");
        break;
    default:
        type = QStringLiteral("\"string\" WIDTH=\"%1\"").arg(field ? field->Size() : 0);
        break;
    }
    if (field && field->Required()) type += QStringLiteral(" required=\"true\"");
    if (field && field->ReadOnly()) type += QStringLiteral(" readonly=\"true\"");
    return type;
}

void TKVExport2XML::MakeTitlesValid()
{
    // Each line gets its own valid title, also where two lines name the same
    // field, so no two attributes or elements of a record share a name.
    auto& maps = MutableMappings();
    // Titles are made valid in order. Earlier ones are compared in their valid form and later ones
    // as they still stand, so a later title is moved aside when it would clash.
    for (int i = 0; i < maps.size(); ++i) {
        const QString title = MakeValidXMLName(maps[i].Title, i);
        maps[i].Title = title;
    }
}

void TKVExport2XML::BuildDefaultMappings()
{
    TExportGrid* grid = Grid();
    // Nothing happens without an active dataset. Mappings already given are kept, and only their
    // titles are made valid.
    if (!grid || !grid->DataSet() || !grid->DataSet()->Active()) return;
    if (!Mappings().isEmpty()) {
        MakeTitlesValid();
        return;
    }
    auto& maps = MutableMappings();
    const int n = grid->ColumnCount();
    for (int i = 0; i < n; ++i) {
        const TExportColumn c = grid->Column(i);
        if (!c.Visible && !IncludeInvisibleColumns()) continue;
        // maps.size() is the index the new mapping will take, so its title is compared against
        // every mapping added before it.
        const QString title = MakeValidXMLName(c.FieldName, int(maps.size()));
        maps.append({c.FieldName, title});
    }
}

const TXMLTextEncoder* TKVExport2XML::NameEncoder() const
{
    const QString wanted = xmlEncoding_.trimmed();
    // The file's own encoder is reused when it has the same name. Otherwise a separate one is
    // built and kept until the name changes.
    if (encoder_ && encoder_->Name() == wanted) return &*encoder_;
    if (!nameEncoder_ || nameEncoder_->Name() != wanted) {
        nameEncoder_.reset();
        try {
            nameEncoder_.emplace(wanted);
        } catch (const ESarnError&) {
            // An unknown encoding gives nullptr, so names are checked only against XML's rules.
            // The same name later makes WriteHeader throw.
            return nullptr;  // the header reports the unknown encoding
        }
    }
    return &*nameEncoder_;
}

const TXMLTextEncoder& TKVExport2XML::Encoder()
{
    // The encoder is built on first use and throws ESarnError for an unknown name. WriteHeader
    // drops it first, so each file uses the current xmlEncoding_.
    if (!encoder_) encoder_.emplace(xmlEncoding_);
    return *encoder_;
}

void TKVExport2XML::Put(QStringView text)
{
    // bytes_ is reused for each piece, so only its contents matter, not its earlier length.
    bytes_.resize(0);
    Encoder().Append(bytes_, text);
    WriteString(bytes_);
}

void TKVExport2XML::PutLine(QStringView text)
{
    Put(text);
    // The line end is encoded too, so in UTF-16 it takes four bytes.
    Put(u"\r\n");
}

QString TKVExport2XML::RecordSetTag() const
{
    // A given name goes through XMLNameChars, so text such as "my set" becomes "my_set" rather
    // than breaking the markup.
    return xmlRSTagName_.trimmed().isEmpty() ? QStringLiteral("recordset") : XMLNameChars(xmlRSTagName_.trimmed(), NameEncoder());
}

QString TKVExport2XML::RecordTag() const
{
    return xmlRecordTagName_.trimmed().isEmpty() ? QStringLiteral("R1") : XMLNameChars(xmlRecordTagName_.trimmed(), NameEncoder());
}

void TKVExport2XML::WriteHeader()
{
    // A file begins here: its encoding is fixed before its first byte, and
    // an unknown one fails before anything is written.
    encoder_.reset();
    const TXMLTextEncoder& enc = Encoder();
    MakeTitlesValid();

    // The byte order mark, when there is one, must come before the declaration's first byte.
    WriteString(enc.Preamble());
    QString decl = QStringLiteral("<?xml version=\"1.0\"");
    if (!enc.Name().isEmpty()) decl += QStringLiteral(" encoding=\"") + enc.Name() + QLatin1Char('"');
    if (xmlSchema_ < 2) decl += QStringLiteral(" standalone=\"yes\"");
    decl += QStringLiteral("?>");
    PutLine(decl);
    if (OnWriteHeader) OnWriteHeader(this);

    if (DataPacket()) {
        // The field list states the width of text fields.
        SizeFieldsFromData();
        PutLine(u"<DATAPACKET Version=\"2.0\">");
        PutLine(u"<METADATA>");
        PutLine(u"<FIELDS>");
        const int n = int(Mappings().size());
        // Three vectors per mapping: the width stated (-1 when none), the widest value seen, and
        // the stream position of the width's digits (-1 when it cannot be stated again).
        widthStated_.assign(size_t(n), -1);
        widthSeen_.assign(size_t(n), 0);
        widthAt_.assign(size_t(n), -1);
        QIODevice* st = Stream();
        // Stating a width again needs a seekable stream and ASCII written as single bytes, because
        // WriteFooter overwrites the place with Latin-1 bytes.
        const bool canRestate = st && !st->isSequential() && enc.AsciiCompatible();
        for (int i = 0; i < n; ++i) {
            const TExportColumn c = MappingColumn(i);
            const QString type = GetXMLFieldType(c.Field);
            const qsizetype w = type.indexOf(QLatin1String(" WIDTH=\""));
            if (w < 0) {
                PutLine(QStringLiteral("<FIELD attrname=\"") + Mappings()[i].Title + QStringLiteral("\" fieldtype=") + type +
                        QStringLiteral("/>"));
                continue;
            }
            // A text field: its stated width is checked against what is
            // written; one the data may pass gets room to be stated again.
            const qsizetype digitsEnd = type.indexOf(QLatin1Char('"'), w + 8);
            // w + 8 skips ` WIDTH="`, which is 8 characters. For `"string" WIDTH="20"`, w is 8 and
            // the digits are "20".
            widthStated_[size_t(i)] = type.mid(w + 8, digitsEnd - w - 8).toInt();
            const TFieldType t = c.Field ? c.Field->DataType() : ftUnknown;
            // Text fields with a positive declared size keep that size as stated. Only other
            // types, or a size of 0, may be stated again.
            const bool sized = (t == ftString || t == ftFixedChar || t == ftWideString) && c.Field->Size() > 0;
            if (sized || !canRestate) {
                PutLine(QStringLiteral("<FIELD attrname=\"") + Mappings()[i].Title + QStringLiteral("\" fieldtype=") + type +
                        QStringLiteral("/>"));
                continue;
            }
            Put(QStringLiteral("<FIELD attrname=\"") + Mappings()[i].Title + QStringLiteral("\" fieldtype=") + type.left(w + 8));
            // The buffer is flushed first, so pos() counts every byte written before the width's
            // digits.
            FlushBuffer();
            widthAt_[size_t(i)] = st->pos();
            QString room = type.mid(w + 8, digitsEnd - w - 8) + QLatin1Char('"');
            // The digits and the closing quote are padded with spaces to kWidthRoom characters.
            // Spaces between attributes are allowed, so a wider number can later be written over
            // them.
            room += QString(kWidthRoom - room.size(), QLatin1Char(' '));
            PutLine(room + type.mid(digitsEnd + 1) + QStringLiteral("/>"));
        }
        PutLine(u"</FIELDS>");
        PutLine(u"</METADATA>");
        PutLine(u"<ROWDATA>");
    } else {
        QString tag = QLatin1Char('<') + RecordSetTag();
        const QString extra = xmlRSName_.trimmed();
        if (!extra.isEmpty()) tag += QLatin1Char(' ') + extra;
        tag += QLatin1Char('>');
        PutLine(tag);
    }
}

void TKVExport2XML::TitlesUtf8()
{
    const QList<TExportMapping>& maps = Mappings();
    // The encoded titles are cached. They are rebuilt when the list's data pointer or size differs
    // from the copy kept at the last build.
    if (titlesOf_.constData() != maps.constData() || titlesOf_.size() != maps.size() || titles8_.size() != size_t(maps.size())) {
        titles8_.clear();
        for (const TExportMapping& m : maps) {
            bytes_.resize(0);
            Encoder().Append(bytes_, m.Title);
            titles8_.emplace_back(bytes_.constData(), size_t(bytes_.size()));
        }
        titlesOf_ = maps;
    }
}

void TKVExport2XML::WriteFieldUtf8(const TExportColumn& column, std::string_view text)
{
    // What WriteField writes, for a file in UTF-8 and numbers with a "." point.
    const bool numeric = column.Field && IsNumericFieldType(column.Field->DataType());
    // A file in any other encoding takes the base class's path.
    if (!utf8File_) return TKVExport::WriteFieldUtf8(column, text);
    if (numeric) {
        // The value itself, never the locale's text of it.
        if (ExactNumberText(*column.Field, number_) == nkNotFinite && !NotFiniteAsText())
            return TKVExport::WriteFieldUtf8(column, text);
        ExactXMLNumber(number_);
        text = number_;
    }
    // Shares the running index with WriteField, which WriteRecord resets for each record.
    const int index = fieldIndex_++;
    const std::string& name = titles8_[size_t(index)];
    if (size_t(index) < widthStated_.size() && widthStated_[size_t(index)] >= 0) {
        // Characters: the bytes that begin one.
        qsizetype chars = 0;
        // Counts characters by the bytes that are not continuation bytes: "äb" is 3 bytes but 2
        // characters.
        for (const char b : text) chars += (static_cast<unsigned char>(b) & 0xC0) != 0x80;
        NoteWidth(index, chars);
    }
    // In a data packet, a NULL is left out as an attribute. An empty text of a non-NULL field
    // still gives an empty attribute.
    if (DataPacket() && text.empty() && column.Field && column.Field->IsNull()) return;
    int controls = 0;
    // The room reserved: the name twice, up to six bytes per text byte, and at most 16 bytes of
    // fixed markup.
    char* const start = OutputRoom(2 * name.size() + 6 * text.size() + 16);
    char* dst = start;
    auto put = [&dst](const char* s, size_t n) {
        std::memcpy(dst, s, n);
        dst += n;
    };
    if (DataPacket()) {
        *dst++ = ' ';
        put(name.data(), name.size());
        put("=\"", 2);
        dst = PutXMLEscapedUtf8(dst, text, true, controls);
        *dst++ = '"';
    } else if (text.empty()) {
        put("    <", 5);
        put(name.data(), name.size());
        put("/>\r\n", 4);
    } else {
        put("    <", 5);
        put(name.data(), name.size());
        *dst++ = '>';
        dst = PutXMLEscapedUtf8(dst, text, false, controls);
        put("</", 2);
        put(name.data(), name.size());
        put(">\r\n", 3);
    }
    // Only the bytes actually written are committed, usually far fewer than the room reserved.
    CommitOutput(size_t(dst - start));
    if (controls > 0) AddLoss(elControlChars, controls);
}

void TKVExport2XML::WriteRecord()
{
    // The index is reset before each record, so the n-th field written names the n-th mapping.
    fieldIndex_ = 0;
    // What the cells of the record taken as UTF-8 need to know.
    utf8File_ = Encoder().IsUtf8();
    if (utf8File_) TitlesUtf8();
    if (DataPacket()) {
        // In UTF-8, the ASCII markup needs no encoding and is written as bytes directly.
        if (Encoder().IsUtf8()) {
            WriteString("<ROW");
            TKVExport::WriteRecord();
            WriteString("/>\r\n");
            return;
        }
        Put(u"<ROW");
        TKVExport::WriteRecord();
        PutLine(u"/>");
    } else {
        const QString tag = RecordTag();
        PutLine(QStringLiteral("  <") + tag + QLatin1Char('>'));
        TKVExport::WriteRecord();
        PutLine(QStringLiteral("  </") + tag + QLatin1Char('>'));
    }
}

void TKVExport2XML::WriteField(const TExportColumn& column)
{
    // The base calls this once per mapping in order, so the running index
    // names the line being written, even where two lines show one field.
    const int index = fieldIndex_++;
    // at() throws when more fields come than there are mappings.
    const QString& name = Mappings().at(index).Title;
    QString value = CellParams().Text;
    if (size_t(index) < widthStated_.size() && widthStated_[size_t(index)] >= 0) {
        qsizetype chars = 0;
        // A surrogate pair counts as one character, the same as the byte count in WriteFieldUtf8.
        for (const QChar c : value) chars += !c.isLowSurrogate();
        NoteWidth(index, chars);
    }
    bool leftOut = false;
    if (column.Field && IsNumericFieldType(column.Field->DataType()) && !UnheldCell()) {
        // Text a handler changed is cleaned to a plain number. Otherwise the field's exact value
        // is written, whatever the locale's text of it.
        if (CellTextChanged()) {
            value = NumberText(value, QLocale());
        } else {
            // The value itself, never the locale's text of it.
            const TNumberKind kind = ExactNumberText(*column.Field, number_);
            ExactXMLNumber(number_);
            value = QString::fromLatin1(number_.data(), qsizetype(number_.size()));
            if (kind == nkNotFinite && !NotFiniteAsText()) {
                // A typed number holds no infinity: the attribute is left
                // out, as for NULL, and said.
                AddLoss(elNotFinite);
                leftOut = true;
            }
        }
    }
    // XML 1.0 holds no control character but tab and the line breaks: the
    // others become U+FFFD (AppendXMLEscaped) and are counted.
    int control = 0;
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        // Counts what AppendXMLEscaped will replace: controls other than tab, LF and CR, plus
        // U+FFFE and U+FFFF.
        if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0xFFFE || u == 0xFFFF) ++control;
    }
    if (control > 0) AddLoss(elControlChars, control);

    text_.resize(0);
    if (DataPacket()) {
        // A NULL is no attribute at all, as data packet readers take it; an
        // empty attribute is an empty value.
        if ((column.Field && column.Field->IsNull()) || leftOut) return;
        text_ += QLatin1Char(' ');
        text_ += name;
        text_ += QLatin1String("=\"");
        AppendXMLEscaped(text_, value, true);
        text_ += QLatin1Char('"');
    } else if (value.isEmpty()) {
        text_ += QLatin1String("    <");
        text_ += name;
        text_ += QLatin1String("/>\r\n");
    } else {
        text_ += QLatin1String("    <");
        text_ += name;
        text_ += QLatin1Char('>');
        AppendXMLEscaped(text_, value, false);
        text_ += QLatin1String("</");
        text_ += name;
        text_ += QLatin1String(">\r\n");
    }
    // The whole element or attribute is encoded and written in one Put.
    Put(text_);
}

void TKVExport2XML::WriteFooter()
{
    if (DataPacket()) {
        PutLine(u"</ROWDATA>");
        PutLine(u"</DATAPACKET>");
        // Stated widths smaller than a value written are stated again where
        // there is room, and said where there is none.
        for (size_t i = 0; i < widthStated_.size(); ++i) {
            // Fields with no stated width, or whose widest value fits, are skipped.
            if (widthStated_[i] < 0 || widthSeen_[i] <= widthStated_[i]) continue;
            QString room = QString::number(widthSeen_[i]) + QLatin1Char('"');
            // The width is stated again only where its place was recorded and the new digits plus
            // the quote fit the room. Otherwise a loss note is added.
            if (widthAt_[i] >= 0 && room.size() <= kWidthRoom) {
                room += QString(kWidthRoom - room.size(), QLatin1Char(' '));
                FlushBuffer();
                QIODevice* st = Stream();
                // The end is remembered and sought again after the overwrite, so later writes go
                // on at the file's end.
                const qint64 end = st->pos();
                if (!st->seek(widthAt_[i]) || st->write(room.toLatin1()) != kWidthRoom || !st->seek(end))
                    throw ESarnError(QStringLiteral("Stream write error. %1").arg(st->errorString()));
            } else {
                AddLossNote(QStringLiteral("The width stated for %1 (%2) is smaller than its widest value (%3 characters).")
                                .arg(Mappings().at(int(i)).Title)
                                .arg(widthStated_[i])
                                .arg(widthSeen_[i]));
            }
        }
    } else {
        PutLine(QStringLiteral("</") + RecordSetTag() + QLatin1Char('>'));
    }
    // The handler runs after the closing tags, so what it writes follows the document.
    if (OnWriteFooter) OnWriteFooter(this);
}
