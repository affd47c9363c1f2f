// Code pages: the locale's 8-bit code page (UTF-8 on Debian), Windows-1252,
// and single-byte code pages from tables (one byte per character, "?" for a
// character the code page cannot hold). Single-byte tables of our own cover
// CP437, CP850 and 1252, and the DOS code pages of the dBase language
// drivers once RegisterDBaseTables was called; any other single-byte code
// page that glibc's iconv knows gets its table built from iconv on first use;
// multi-byte code pages go through iconv directly.
//
// Names: "437", "cp437", "IBM437", "windows-1252", "1252", "ISO-8859-1",
// "latin1", "UTF-8", ... compared without regard to case, "-", "_" and blanks.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <QStringList>

#include <vector>

namespace codepage {

// The locale's code page name as the C library reports it (e.g. "UTF-8").
QString LocaleCodePageName();
QByteArray ToLocal8Bit(const QString& text);
QString FromLocal8Bit(const QByteArray& bytes);

QByteArray ToWindows1252(const QString& text);
QString FromWindows1252(const QByteArray& bytes);

// True when the name is a code page we can encode to (table, UTF or iconv).
bool IsKnown(const QString& codePage);
// True when every character takes one byte (a table exists or can be built).
bool IsSingleByte(const QString& codePage);

// Text in the code page. A character it cannot hold becomes "?" (one "?"
// per character, also for characters outside the Basic Multilingual Plane);
// `unmappable` (if given) counts them. An unknown code page encodes nothing
// and counts every character as unmappable.
QByteArray Encode(const QString& text, const QString& codePage, int* unmappable = nullptr);
// Bytes of the code page as text; a byte it does not define becomes U+FFFD
// (tables of our own map every byte).
QString Decode(const QByteArray& bytes, const QString& codePage);

// True for well-formed UTF-8: no stray continuation bytes, no overlong
// forms, no encoded surrogates, nothing above U+10FFFF.
bool IsWellFormedUtf8(const char* text, size_t n);

// UTF-16 code units as UTF-8, appended to `out`: the bytes QString::toUtf8
// gives, except that a surrogate without its other half becomes U+FFFD
// where Qt writes "?", which would pass for a character the text held (the
// program's rule for text that is not well-formed). A caller reading UTF-16
// in pieces keeps a high surrogate at a piece's end for the next one.
void AppendUtf8(std::string& out, const char16_t* units, size_t n);

// The 256 characters of a single-byte code page, or nullptr.
const char16_t* Table(const QString& codePage);
// Adds our tables of the DOS code pages the dBase language drivers name
// (852, 857, 860, 862, 863, 865, 866, 874, Kamenicky alias KEYBCS2, Mik);
// until then those names go through iconv, which has the same characters
// for all of them but Kamenicky. Calling it again does nothing.
void RegisterDBaseTables();
// Adds (or replaces) a single-byte table under a name and its aliases. The
// table is copied.
void RegisterTable(const QString& name, const QStringList& aliases, const char16_t (&table)[256]);

// One code page's encoder for writers that put something of their own (a
// character reference) where the code page lacks a character. The name is
// one IsKnown accepts other than UTF-8; a single-byte code page goes through
// its table, any other through iconv.
class TCharEncoder {
public:
    TCharEncoder() = default;
    explicit TCharEncoder(const QString& codePage);

    const QString& CodePage() const { return name_; }
    bool SingleByte() const { return !bytes_.empty(); }
    // Single-byte code pages: the byte of a character, -1 when it has none
    // (the lowest byte where two bytes show the same character).
    int ByteOf(char32_t c) const { return c < bytes_.size() ? bytes_[c] : -1; }
    // The bytes of one character; *ok is false when the code page lacks it.
    QByteArray EncodeChar(char32_t c, bool* ok) const;
    // Appends the whole text when the code page holds every character of it;
    // otherwise appends nothing and returns false.
    bool AppendAll(QByteArray& out, const QString& text) const;

private:
    QString name_;
    std::vector<short> bytes_;  // single-byte: the byte of each BMP character
};

// Canonical form of a code page name ("cp437" -> "437", "ISO_8859-1" -> "iso88591").
QString CanonicalName(const QString& codePage);

}  // namespace codepage
