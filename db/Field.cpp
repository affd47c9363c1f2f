// Field definitions and fields: reading and writing a column of the current
// record, and the text of its values in the process's locale.
#include "Field.h"

#include "CodePage.h"
#include "DataSet.h"
#include "SarnError.h"
#include "ShortDecimal.h"

#include <QIODevice>
#include <QLocale>
#include <QUuid>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Stored date and time values count milliseconds from the start of Julian day 0. So value /
// kMsPerDay is the Julian day and value % kMsPerDay the time of day: 2000-01-01 12:00 (Julian day
// 2451545) is 2451545 * 86400000 + 43200000.
constexpr int64_t kMsPerDay = 86400000;
// Day 0 of the VCL date serial (1899-12-30) as a Julian day.
constexpr int64_t kSerialZeroJulian = 2415019;

// Every error in this file leaves through here as EDatabaseError. Being noreturn lets callers end
// a branch that must yield a value with a call to Fail.
[[noreturn]] void Fail(const QString& message) { throw EDatabaseError(message); }

// These four kinds are stored as the millisecond count described at kMsPerDay; the getters and
// setters take their date branches on this test.
bool IsDateKind(TFieldType t) { return t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp; }
// Values of these kinds are read and written one byte per character (Latin-1) rather than as
// UTF-8. The memo kinds are not among them.
bool IsBinaryKind(TFieldType t)
{
    return t == ftBytes || t == ftVarBytes || t == ftBlob || t == ftGraphic || t == ftParadoxOle ||
           t == ftDBaseOle || t == ftTypedBinary || t == ftOraBlob;
}
// Decimal kinds are held as their digits in text, with a '.' point.
bool IsDecimalKind(TFieldType t) { return t == ftBCD || t == ftFMTBcd; }

// What the process's default locale says about numbers, dates and times,
// read once per thread and read again only when the default locale changes
// (QLocale::setDefault): building a QLocale and asking it for its formats on
// every cell costs more than formatting the cell.
struct TLocaleFormat {
    // Compared with a freshly built default QLocale on every LocaleFormat call; any difference
    // makes every other member be read again.
    QLocale base;             // the default locale these were read from
    // The numbers locale leaves group separators out of the text it writes, so 1234567 reads
    // "1234567".
    QLocale numbers;          // the same without group separators
    QString decimalPoint;
    QString shortDate;        // the short date format, always with four-digit years
    QString longTime;         // the long time format without a time-zone part
    // The locale writes numbers with ASCII digits, '-' and '+', and its
    // decimal point and exponent mark are one character each: floats are
    // then formatted without Qt.
    bool plainNumbers = false;
    // point and exponent stay '.' and 'e' unless plainNumbers holds.
    char16_t point = u'.';
    char16_t exponent = u'e';
    // The short date format cut into its parts, when it is made only of
    // days, months, four-digit years, names of both and other characters
    // than letters and quotes (dateParts empty otherwise): dates are then
    // written without Qt, as QLocale::toString writes them.
    struct TDatePart {
        char kind;  // 'd', 'D' (two digits), 'w'/'W' (short/long day name), 'm', 'N' (two digits),
                    // 'n'/'L' (short/long month name), 'y' (four digits), 't' (text)
        QString text;
        std::string text8;  // the same as UTF-8
    };
    std::vector<TDatePart> dateParts;
    // The long time format cut the same way, when it is made only of hours
    // of the 24-hour clock, minutes, seconds and other characters than
    // letters and quotes: 'H'/'h' hours (one or two digits), 'M'/'m'
    // minutes, 'S'/'s' seconds (the upper case with two digits), 't' text.
    std::vector<TDatePart> timeParts;
    // Counts the times the formats were read, so that text made with an
    // earlier locale's is not taken for the current one's.
    uint64_t generation = 0;
    // Index 0 of each row is never filled. Months run 1 to 12 and days 1 (Monday) to 7, as
    // QDate::dayOfWeek gives them, so both index these tables directly.
    QString monthNames[2][13];  // short, long; 1-based
    QString dayNames[2][8];     // short, long; 1 = Monday
    // The names and the point as UTF-8, for writers that take UTF-8 text.
    std::string monthNames8[2][13];
    std::string dayNames8[2][8];
    std::string point8;
};

// Cuts a date format into the parts TLocaleFormat::dateParts knows; false
// when it holds anything else.
bool CutDateFormat(const QString& format, std::vector<TLocaleFormat::TDatePart>& parts)
{
    // Parts from a previous format are dropped first. On a false return, parts hold only what was
    // cut before the character that stopped the cut, and LocaleFormat then clears them.
    parts.clear();
    const qsizetype n = format.size();
    // Each step takes a run of one repeated character. "dd.MM.yyyy" gives the runs "dd", ".",
    // "MM", ".", "yyyy", and so the parts D, t("."), N, t("."), y.
    for (qsizetype i = 0; i < n;) {
        const QChar c = format[i];
        qsizetype run = 1;
        while (i + run < n && format[i + run] == c) ++run;
        char kind = 0;
        // The run length picks the kind by position: d, dd, ddd and dddd become d, D, w and W, and
        // M to MMMM likewise become m, N, n and L. Five or more of either fall through to the
        // letter test and fail.
        if (c == QLatin1Char('d') && run <= 4) kind = "dDwW"[run - 1];
        else if (c == QLatin1Char('M') && run <= 4) kind = "mNnL"[run - 1];
        else if (c == QLatin1Char('y') && run == 4) kind = 'y';
        else if (c.isLetter() || c == QLatin1Char('\'') || c.isSurrogate()) return false;
        if (kind) {
            parts.push_back({kind, QString(), std::string()});
            i += run;
            continue;
        }
        // Literal characters gather into one text part, so ", " after a day name becomes a single
        // 't' part of two characters.
        if (parts.empty() || parts.back().kind != 't') parts.push_back({'t', QString(), std::string()});
        parts.back().text += c;
        ++i;
    }
    return true;
}

bool CutTimeFormat(const QString& format, std::vector<TLocaleFormat::TDatePart>& parts)
{
    parts.clear();
    // With AM/PM "h" is the 12-hour clock.
    if (format.contains(QLatin1Char('a'), Qt::CaseInsensitive)) return false;
    const qsizetype n = format.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = format[i];
        qsizetype run = 1;
        while (i + run < n && format[i + run] == c) ++run;
        char kind = 0;
        // Both "H" and "h" map to the 24-hour hour, which holds only because any AM/PM mark was
        // refused above. One letter gives 'h' (no padding) and two give 'H', so "HH:mm:ss" cuts
        // into H, t(":"), M, t(":"), S.
        if ((c == QLatin1Char('H') || c == QLatin1Char('h')) && run <= 2) kind = "hH"[run - 1];
        else if (c == QLatin1Char('m') && run <= 2) kind = "mM"[run - 1];
        else if (c == QLatin1Char('s') && run <= 2) kind = "sS"[run - 1];
        else if (c.isLetter() || c == QLatin1Char('\'') || c.isSurrogate()) return false;
        if (kind) {
            parts.push_back({kind, QString(), std::string()});
            i += run;
            continue;
        }
        if (parts.empty() || parts.back().kind != 't') parts.push_back({'t', QString(), std::string()});
        parts.back().text += c;
        ++i;
    }
    return true;
}

// A date format with each year of one to three letters ("yy") made whole
// ("yyyy").
static QString WholeYears(const QString& format)
{
    QString out;
    out.reserve(format.size() + 2);
    for (qsizetype i = 0; i < format.size();) {
        if (format.at(i) != QLatin1Char('y')) {
            out += format.at(i++);
            continue;
        }
        qsizetype end = i;
        while (end < format.size() && format.at(end) == QLatin1Char('y')) ++end;
        // A run of one to three 'y' becomes four, so "d/M/yy" gives "d/M/yyyy"; a longer run is
        // copied as it stands.
        out += end - i <= 3 ? QStringLiteral("yyyy") : format.mid(i, end - i);
        i = end;
    }
    return out;
}

TLocaleFormat& LocaleFormatData()
{
    // There is one copy per thread, so threads formatting at the same time each keep and refresh
    // their own cached formats.
    thread_local TLocaleFormat f;
    return f;
}

const TLocaleFormat& LocaleFormat()
{
    TLocaleFormat& f = LocaleFormatData();
    // read is false only before the first call on this thread. After that, only a changed default
    // locale causes another read.
    thread_local bool read = false;
    // A default-constructed QLocale is the process default at this moment, so a
    // QLocale::setDefault call made anywhere is seen here on the next call.
    const QLocale now;
    if (read && now == f.base) return f;
    f.base = now;
    f.numbers = now;
    f.numbers.setNumberOptions(QLocale::OmitGroupSeparator);
    f.decimalPoint = now.decimalPoint();
    // Two-digit years would make 1900-01-01 and 2000-01-01 the same text
    // ("1/1/00"), so the year is always written whole.
    f.shortDate = now.dateFormat(QLocale::ShortFormat);
    f.shortDate = WholeYears(f.shortDate);
    f.longTime = now.timeFormat(QLocale::LongFormat);
    // Removes the time-zone letter 't' so the time text fits what CutTimeFormat accepts, then
    // trims the space that stood before it.
    f.longTime.remove(QLatin1Char('t'));
    f.longTime = f.longTime.trimmed();
    const QString exponent = now.exponential();
    // plainNumbers requires a one-character point and exponent mark, an ASCII zero and the ASCII
    // signs. Only then do point and exponent take the locale's characters; otherwise both keep '.'
    // and 'e' and the fast writers below decline.
    f.plainNumbers = f.decimalPoint.size() == 1 && exponent.size() == 1 && now.zeroDigit() == QLatin1String("0") &&
                     now.negativeSign() == QLatin1String("-") && now.positiveSign() == QLatin1String("+");
    f.point = f.plainNumbers ? f.decimalPoint.at(0).unicode() : u'.';
    f.exponent = f.plainNumbers ? exponent.at(0).unicode() : u'e';
    // Date and time parts are kept only with plain numbers, because DateTextUtf8 and TimeTextUtf8
    // write ASCII digits. A format that either cut rejects is left with empty parts, which the
    // writers take as "use Qt".
    if (!f.plainNumbers || !CutDateFormat(f.shortDate, f.dateParts)) f.dateParts.clear();
    if (!f.plainNumbers || !CutTimeFormat(f.longTime, f.timeParts)) f.timeParts.clear();
    for (int m = 1; m <= 12; ++m) {
        f.monthNames[0][m] = now.monthName(m, QLocale::ShortFormat);
        f.monthNames[1][m] = now.monthName(m, QLocale::LongFormat);
        // The UTF-8 copies serve the writers that append to std::string without going through
        // QString.
        for (int k = 0; k < 2; ++k) f.monthNames8[k][m] = f.monthNames[k][m].toStdString();
    }
    for (int d = 1; d <= 7; ++d) {
        f.dayNames[0][d] = now.dayName(d, QLocale::ShortFormat);
        f.dayNames[1][d] = now.dayName(d, QLocale::LongFormat);
        for (int k = 0; k < 2; ++k) f.dayNames8[k][d] = f.dayNames[k][d].toStdString();
    }
    for (TLocaleFormat::TDatePart& p : f.dateParts) p.text8 = p.text.toStdString();
    for (TLocaleFormat::TDatePart& p : f.timeParts) p.text8 = p.text.toStdString();
    // point8 is the UTF-8 of the point and may be more than one byte long.
    f.point8 = QString(QChar(f.point)).toStdString();
    // generation changes on every reread, so DateTextUtf8's one-day cache drops text built with
    // the previous locale's names.
    ++f.generation;
    read = true;
    return f;
}

// The formats as they are now, checked against the default locale unless a
// TFixedLocaleScope holds them.
thread_local int fixedLocaleScopes = 0;
// While a scope is open, the cached data is returned as it is, without building and comparing a
// QLocale. It is current because TFixedLocaleScope reads it on construction.
const TLocaleFormat& CurrentLocaleFormat()
{
    return fixedLocaleScopes > 0 ? LocaleFormatData() : LocaleFormat();
}

// The short date text of a date (years 1 to 9999) into out without Qt;
// false when the locale's format is not one CutDateFormat took.
bool DateTextTo(const QDate& date, QString& out)
{
    const TLocaleFormat& f = CurrentLocaleFormat();
    if (f.dateParts.empty()) return false;
    int y = 0, m = 0, d = 0;
    date.getDate(&y, &m, &d);
    // Dates outside the years 1 to 9999 return false and leave out untouched, for the caller's Qt
    // path.
    if (y < 1 || y > 9999 || m < 1 || m > 12) return false;
    out.resize(0);
    // Writes v's digits, padded on the left with zeros to width: v = 5 with width 2 gives "05",
    // and year 50 with width 4 gives "0050". buf holds four digits, enough for values up to 9999.
    auto digits = [&](int v, int width) {
        char16_t buf[4];
        int k = 0;
        do {
            buf[k++] = char16_t(u'0' + v % 10);
            v /= 10;
        } while (v > 0);
        for (int pad = k; pad < width; ++pad) out += QLatin1Char('0');
        while (k > 0) out += QChar(buf[--k]);
    };
    for (const TLocaleFormat::TDatePart& p : f.dateParts) {
        switch (p.kind) {
        case 'd': digits(d, 1); break;
        case 'D': digits(d, 2); break;
        // dayOfWeek gives 1 for Monday through 7, the same index the name tables use.
        case 'w': out += f.dayNames[0][date.dayOfWeek()]; break;
        case 'W': out += f.dayNames[1][date.dayOfWeek()]; break;
        case 'm': digits(m, 1); break;
        case 'N': digits(m, 2); break;
        case 'n': out += f.monthNames[0][m]; break;
        case 'L': out += f.monthNames[1][m]; break;
        case 'y': digits(y, 4); break;
        default: out += p.text; break;
        }
    }
    return true;
}

// DateTextTo as UTF-8 appended to out, for a Julian day of the years 1 to
// 9999 (the proleptic Gregorian calendar, as QDate's).
bool DateTextUtf8(int64_t julianDay, std::string& out)
{
    const TLocaleFormat& f = CurrentLocaleFormat();
    // The two Julian-day bounds keep the date within the years 1 to 9999 named above, so the year
    // never needs more than four digits.
    if (f.dateParts.empty() || julianDay < 1721426 || julianDay > 5373484) return false;
    // Rows in order of time mostly repeat the day before them.
    thread_local struct {
        uint64_t generation = 0;
        int64_t day = -1;
        std::string text;
    } last;
    // A cache hit needs both the same day and the same locale generation. The initial day of -1
    // lies below the lower bound, so it never matches.
    if (last.day == julianDay && last.generation == f.generation) {
        out += last.text;
        return true;
    }
    const size_t start = out.size();
    // The Julian day becomes a Gregorian year, month and day by integer arithmetic alone, each
    // division truncating. For day 2415019: a = 2447063, b = 66, c = 36463, dd = 99, e = 304 and
    // mm = 9. So d = 304 - 275 + 1 = 30, m = 9 + 3 - 12 = 12 and y = 6600 + 99 - 4800 = 1899,
    // giving 1899-12-30.
    const int64_t a = julianDay + 32044;
    const int64_t b = (4 * a + 3) / 146097;
    const int64_t c = a - 146097 * b / 4;
    const int64_t dd = (4 * c + 3) / 1461;
    const int64_t e = c - 1461 * dd / 4;
    const int64_t mm = (5 * e + 2) / 153;
    const int d = int(e - (153 * mm + 2) / 5 + 1);
    // mm counts months from March (0) to February (11). From mm 10 on, the month belongs to the
    // next year, which mm / 10 adds to y and takes 12 from m.
    const int m = int(mm + 3 - 12 * (mm / 10));
    const int y = int(100 * b + dd - 4800 + mm / 10);
    // The weekday is asked of QDate only when the format names the day.
    const auto weekday = [julianDay] { return QDate::fromJulianDay(julianDay).dayOfWeek(); };
    // Numbers gather in a small buffer that goes to out before any name.
    char buf[16];
    int used = 0;
    auto flush = [&] {
        out.append(buf, size_t(used));
        used = 0;
    };
    auto digits = [&](int v, int width) {
        // The flush keeps room for the longest number, four characters, within the 16-byte buffer.
        if (used > int(sizeof buf) - 4) flush();
        char rev[4];
        int k = 0;
        do {
            rev[k++] = char('0' + v % 10);
            v /= 10;
        } while (v > 0);
        for (int pad = k; pad < width; ++pad) buf[used++] = '0';
        while (k > 0) buf[used++] = rev[--k];
    };
    for (const TLocaleFormat::TDatePart& p : f.dateParts) {
        switch (p.kind) {
        case 'd': digits(d, 1); break;
        case 'D': digits(d, 2); break;
        case 'w': flush(); out += f.dayNames8[0][weekday()]; break;
        case 'W': flush(); out += f.dayNames8[1][weekday()]; break;
        case 'm': digits(m, 1); break;
        case 'N': digits(m, 2); break;
        case 'n': flush(); out += f.monthNames8[0][m]; break;
        case 'L': flush(); out += f.monthNames8[1][m]; break;
        case 'y': digits(y, 4); break;
        default: flush(); out += p.text8; break;
        }
    }
    // Trailing digits are flushed before the appended text is copied into the cache.
    flush();
    last.generation = f.generation;
    last.day = julianDay;
    // Only what this call appended is cached, not what out already held before start.
    last.text.assign(out, start, std::string::npos);
    return true;
}

// The long time text of a time of day (milliseconds since midnight) as
// UTF-8 appended to out, as QLocale::toString writes it; false when the
// locale's format is not one CutTimeFormat took. With `fraction`, the
// milliseconds follow the seconds as the writers' own text of a moment has
// them (the locale's point and the digits without trailing zeros, right
// after the first two-digit seconds, else at the end).
bool TimeTextUtf8(int64_t ms, std::string& out, bool fraction = false)
{
    const TLocaleFormat& f = CurrentLocaleFormat();
    // Times outside a single day return false, and the caller then takes its other path.
    if (f.timeParts.empty() || ms < 0 || ms >= kMsPerDay) return false;
    const int secs = int(ms / 1000);
    auto digits = [&](int v, bool two) {
        // A one-letter field writes a tens digit only when the value has one: 7 minutes is "7"
        // with "m" and "07" with "mm".
        if (two || v >= 10) out.push_back(char('0' + v / 10));
        out.push_back(char('0' + v % 10));
    };
    // Without fraction, rest starts at 0, so addFraction writes nothing and the text matches
    // QLocale's long time.
    int rest = fraction ? int(ms % 1000) : 0;
    auto addFraction = [&] {
        if (rest == 0) return;
        out += f.point8;
        // Digits are written from the hundreds down and stop once rest is 0, so trailing zeros
        // never appear: rest 250 gives ".25", rest 5 gives ".005" and rest 0 gives nothing.
        for (int unit = 100; rest > 0; unit /= 10) {
            out.push_back(char('0' + rest / unit));
            rest %= unit;
        }
    };
    for (const TLocaleFormat::TDatePart& p : f.timeParts) {
        switch (p.kind) {
        case 'h': case 'H': digits(secs / 3600, p.kind == 'H'); break;
        case 'm': case 'M': digits(secs / 60 % 60, p.kind == 'M'); break;
        case 's': digits(secs % 60, false); break;
        // The fraction follows the first two-digit seconds. addFraction leaves rest at 0, so the
        // call after the loop then writes nothing.
        case 'S': digits(secs % 60, true); addFraction(); break;
        default: out += p.text8; break;
        }
    }
    // rest is still set here only when the format has no two-digit seconds, in which case the
    // fraction goes at the very end.
    addFraction();
    return true;
}

// These three go through LocaleFormat even inside a TFixedLocaleScope, so they always follow the
// default locale of the moment.
const QLocale& NumberLocale() { return LocaleFormat().numbers; }

QString LongTimeFormat() { return LocaleFormat().longTime; }

QString ShortDateFormat() { return LocaleFormat().shortDate; }

int64_t EncodeDateTime(const QDate& d, const QTime& t)
{
    // An invalid date counts as Julian day 0 and an invalid time as midnight, so a time alone
    // encodes to its milliseconds since midnight.
    int64_t day = d.isValid() ? d.toJulianDay() : 0;
    return day * kMsPerDay + (t.isValid() ? t.msecsSinceStartOfDay() : 0);
}

// Integer division and remainder undo EncodeDateTime for values that are not negative.
QDate DecodeDate(int64_t v) { return QDate::fromJulianDay(v / kMsPerDay); }
QTime DecodeTime(int64_t v) { return QTime::fromMSecsSinceStartOfDay(int(v % kMsPerDay)); }

// Decimal text with the locale's point, trailing zeros of the fraction dropped.
QString DecimalDisplay(std::string_view text)
{
    QString s = QString::fromLatin1(text.data(), qsizetype(text.size())).trimmed();
    int dot = s.indexOf(QLatin1Char('.'));
    // Text in exponent notation is returned as it is held, with a '.' point whatever the locale.
    if (dot >= 0 && !s.contains(QLatin1Char('e'), Qt::CaseInsensitive)) {
        // "12.500" loses its trailing zeros to become "12.5" and then gets the locale's point;
        // "3.000" loses the point as well and becomes "3".
        int end = s.size();
        while (end > dot + 1 && s[end - 1] == QLatin1Char('0')) --end;
        if (end == dot + 1) end = dot;
        s.truncate(end);
        // When only a sign or nothing is left, a 0 is added so the text is a number.
        if (s.isEmpty() || s == QLatin1String("-")) s += QLatin1Char('0');
        if (dot < s.size()) s.replace(dot, 1, LocaleFormat().decimalPoint);
    }
    // A negative zero left by the trimming, as from "-0.00", shows as "0".
    if (s == QLatin1String("-0")) s = QStringLiteral("0");
    return s;
}

// The shortest text that reads back as the same double (at most 17
// significant digits), in the locale's notation: fixed for exponents from -4
// to 14, else scientific with a signed exponent of at least two digits, as
// "%g" lays it out (psql writes doubles so). Negative zero keeps its sign
// ("-0"). The text is made from std::to_chars; a locale with its own digits,
// signs or exponent mark gets them put in; the non-finite values are left to
// Qt.
// The text of a finite double in the C locale's notation ("." point, "e"
// exponent mark) into text; returns its length.
qsizetype FloatChars(double v, char (&text)[64])
{
    char* o = text;
    int64_t shortDigits = 0;
    int scale = 0;
    // shortDigits and scale are read as an integer of digits and the count of those digits after
    // the point; the scientific path below runs only when ShortDecimal returns false.
    if (ShortDecimal(v, &shortDigits, &scale)) {
        // Fixed notation, as the exponent lies between -4 and 14.
        if (v < 0) *o++ = '-';
        char digits[24];
        // The sign has already been written, so these are the digits of the magnitude.
        const int count = int(std::to_chars(digits, digits + sizeof digits, shortDigits < 0 ? -shortDigits : shortDigits).ptr - digits);
        // shortDigits 12345 with scale 2 gives "123.45"; with scale 0 no point is written and the
        // text is "12345".
        if (count > scale) {
            for (int i = 0; i < count - scale; ++i) *o++ = digits[i];
            if (scale > 0) *o++ = '.';
            for (int i = count - scale; i < count; ++i) *o++ = digits[i];
        } else {
            *o++ = '0';
            *o++ = '.';
            // When the digits do not reach the point, zeros fill the gap: shortDigits 5 with scale
            // 3 gives "0.005".
            for (int i = count; i < scale; ++i) *o++ = '0';
            for (int i = 0; i < count; ++i) *o++ = digits[i];
        }
        return o - text;
    }
    if (v == 0) {
        // signbit keeps the "-0" of negative zero, which a comparison with 0 cannot tell apart
        // from zero.
        if (std::signbit(v)) *o++ = '-';
        *o++ = '0';
    } else {
        char buf[64];
        // The shortest scientific form that reads back as v, such as "1.2345e+20" or "-2.5e-07".
        // Its digits are gathered below without the point.
        const char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
        const char* p = buf;
        const bool negative = *p == '-';
        if (negative) ++p;
        char digits[20];
        int count = 0;
        for (; p < end && *p != 'e'; ++p)
            if (*p != '.' && count < 20) digits[count++] = *p;
        int exponent = 0;
        // from_chars takes no leading '+', so a '+' after the 'e' is stepped over; for
        // "1.2345e+20" the exponent becomes 20.
        if (p < end) std::from_chars(p + 1 + (p + 1 < end && p[1] == '+'), end, exponent);
        {
            if (negative) *o++ = '-';
            if (exponent >= -4 && exponent < 15) {
                if (exponent >= 0) {
                    // Digits fill the places up to the units, with zeros past the last digit:
                    // digits "12" at exponent 3 give "1200", and at exponent 1 give "12" with no
                    // point.
                    for (int i = 0; i <= exponent; ++i) *o++ = i < count ? digits[i] : '0';
                    if (count > exponent + 1) {
                        *o++ = '.';
                        for (int i = exponent + 1; i < count; ++i) *o++ = digits[i];
                    }
                } else {
                    *o++ = '0';
                    *o++ = '.';
                    // Exponent -3 with digits "25" writes "0.", then two zeros, then "25", giving
                    // "0.0025".
                    for (int i = 0; i < -exponent - 1; ++i) *o++ = '0';
                    for (int i = 0; i < count; ++i) *o++ = digits[i];
                }
            } else {
                *o++ = digits[0];
                if (count > 1) {
                    *o++ = '.';
                    for (int i = 1; i < count; ++i) *o++ = digits[i];
                }
                *o++ = 'e';
                *o++ = exponent < 0 ? '-' : '+';
                const int magnitude = exponent < 0 ? -exponent : exponent;
                // The exponent always has at least two digits: 1e20 is written "1e+20" and 1.5e-7
                // "1.5e-07".
                if (magnitude < 10) *o++ = '0';
                o = std::to_chars(o, text + sizeof text, magnitude).ptr;
            }
        }
    }
    return o - text;
}

void FloatTextTo(double v, QString& out)
{
    const TLocaleFormat& f = CurrentLocaleFormat();
    // Infinities and NaN are written by Qt, in the locale's own words.
    if (!std::isfinite(v)) {
        out = f.numbers.toString(v, 'g', QLocale::FloatingPointShortest);
        return;
    }
    char text[64];
    const qsizetype n = FloatChars(v, text);
    // In a locale with its own digits or signs, each C character is mapped. Digit k becomes the
    // locale's zero plus k when that zero is one UTF-16 unit, and each sign, the point and the 'e'
    // are replaced by the locale's text for them.
    if (!f.plainNumbers) {
        const QLocale& loc = f.numbers;
        out.clear();
        for (qsizetype i = 0; i < n; ++i) {
            const char c = text[i];
            if (c >= '0' && c <= '9') {
                QString zero = loc.zeroDigit();
                if (zero.size() == 1)
                    out += QChar(char16_t(zero.at(0).unicode() + (c - '0')));
                else
                    out += QLatin1Char(c);
            } else if (c == '-')
                out += loc.negativeSign();
            else if (c == '+')
                out += loc.positiveSign();
            else if (c == '.')
                out += loc.decimalPoint();
            else if (c == 'e')
                out += loc.exponential();
            else
                out += QLatin1Char(c);
        }
        return;
    }
    // With plain numbers every character is ASCII or the locale's one-unit point or exponent, so
    // out is sized once and filled in place.
    out.resize(n);
    char16_t* d = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = 0; i < n; ++i) d[i] = text[i] == '.' ? f.point : text[i] == 'e' ? f.exponent : char16_t(text[i]);
}

// FloatTextTo as UTF-8 appended to out; false for what it leaves to Qt (the
// values that are not finite, locales with digits or signs of their own).
bool FloatTextUtf8(double v, std::string& out)
{
    const TLocaleFormat& f = CurrentLocaleFormat();
    if (!std::isfinite(v) || !f.plainNumbers) return false;
    char text[64];
    const qsizetype n = FloatChars(v, text);
    // In C notation the ASCII text already is UTF-8 and is appended as it is.
    if (f.point == u'.' && f.exponent == u'e') {
        out.append(text, size_t(n));
        return true;
    }
    // A non-ASCII exponent mark cannot be written as one byte, so the caller goes back to the
    // QString path. The point goes in as UTF-8 through point8.
    if (f.exponent >= 0x80) return false;
    for (qsizetype i = 0; i < n; ++i) {
        if (text[i] == '.')
            out += f.point8;
        else
            out += text[i] == 'e' ? char(f.exponent) : text[i];
    }
    return true;
}

QString FloatText(double v)
{
    QString s;
    FloatTextTo(v, s);
    return s;
}

// Decimal digits of v into out, as QString::number writes them.
void IntTextTo(int64_t v, QString& out)
{
    char buf[24];
    // 24 bytes hold the longest int64 text, the 20 characters of INT64_MIN.
    const qsizetype n = std::to_chars(buf, buf + sizeof buf, v).ptr - buf;
    out.resize(n);
    char16_t* d = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = 0; i < n; ++i) d[i] = char16_t(buf[i]);
}

bool ParseFloat(const QString& text, double* out)
{
    bool ok = false;
    QString t = text.trimmed();
    double v = NumberLocale().toDouble(t, &ok);
    if (!ok) v = t.toDouble(&ok);
    if (ok) *out = v;
    return ok;
}

}  // namespace

// ---------------------------------------------------------------- field definitions

TFieldDef::TFieldDef(const QString& name, TFieldType dataType, int size, bool required)
    : name_(name), dataType_(dataType), size_(size), required_(required)
{
}

TFieldDef* TFieldDefs::Items(int index) const
{
    // The index is 0-based and checked before use; FieldNo, by contrast, is 1-based.
    if (index < 0 || index >= Count()) Fail(QStringLiteral("List index out of bounds (%1)").arg(index));
    return items_[size_t(index)].get();
}

int TFieldDefs::IndexOf(const QString& name) const
{
    // Names match regardless of case, and the first match in list order wins.
    for (int i = 0; i < Count(); ++i)
        if (items_[size_t(i)]->Name().compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

TFieldDef* TFieldDefs::Find(const QString& name) const
{
    int i = IndexOf(name);
    // Unlike IndexOf, a missing name throws instead of returning -1.
    if (i < 0) Fail(QStringLiteral("Field '%1' not found").arg(name));
    return items_[size_t(i)].get();
}

TFieldDef* TFieldDefs::AddFieldDef()
{
    // New definitions go at the end, and Renumber gives them a FieldNo equal to the new count.
    items_.push_back(std::make_unique<TFieldDef>());
    Renumber();
    return items_.back().get();
}

void TFieldDefs::Add(const QString& name, TFieldType dataType, int size, bool required)
{
    items_.push_back(std::make_unique<TFieldDef>(name, dataType, size, required));
    Renumber();
}

void TFieldDefs::Clear() { items_.clear(); }

void TFieldDefs::Assign(const TFieldDefs& other)
{
    // Self-assignment returns early, since clearing first would destroy the source.
    if (&other == this) return;
    items_.clear();
    // Each definition is copied into a new one owned by this list, so the two lists share no
    // objects.
    for (const auto& d : other.items_) items_.push_back(std::make_unique<TFieldDef>(*d));
    Renumber();
}

void TFieldDefs::Update()
{
    // Nothing happens without a dataset or while it is open. Otherwise it is opened and closed
    // again, which leaves it inactive as before.
    if (!dataSet_ || dataSet_->Active()) return;
    dataSet_->Open();
    dataSet_->Close();
}

void TFieldDefs::Renumber()
{
    // FieldNo is the 1-based position, so the third definition gets 3.
    for (size_t i = 0; i < items_.size(); ++i) items_[i]->fieldNo_ = int(i) + 1;
}

// ---------------------------------------------------------------- fields

TField::TField(TDataSet* dataSet, const TFieldDef& def, int index)
    : dataSet_(dataSet), fieldName_(def.Name()), dataType_(def.DataType()), size_(def.Size()),
      precision_(def.Precision()), required_(def.Required()), fieldNo_(def.FieldNo()), index_(index)
{
}

void TField::SetDisplayLabel(const QString& v)
{
    displayLabel_ = v;
    // Each layout setter stores its value and then, when the field belongs to a dataset, sends
    // deLayoutChange to it.
    if (dataSet_) dataSet_->DataEvent(deLayoutChange);
}

void TField::SetDisplayWidth(int v)
{
    displayWidth_ = v;
    if (dataSet_) dataSet_->DataEvent(deLayoutChange);
}

void TField::SetVisible(bool v)
{
    visible_ = v;
    if (dataSet_) dataSet_->DataEvent(deLayoutChange);
}

void TField::SetAlignment(TAlignment v)
{
    alignment_ = v;
    if (dataSet_) dataSet_->DataEvent(deLayoutChange);
}

// A field without a dataset can never be modified, whatever its own flag says.
bool TField::CanModify() const { return !readOnly_ && dataSet_ && dataSet_->CanModify(); }

bool TField::IsNull() const
{
    // With no dataset or no current row (row < 0), the field reads as null, and every getter then
    // returns its empty value.
    int64_t row = dataSet_ ? dataSet_->CurrentStoreRow() : -1;
    return row < 0 || dataSet_->Store().IsNull(index_, row);
}

const TRowStore::TUnheld* TField::Unheld() const
{
    // Returns nullptr when there is no dataset, the store holds no unheld values, or there is no
    // current row; otherwise it returns whatever the store gives for this column and row.
    if (!dataSet_ || !dataSet_->Store().HasUnheld()) return nullptr;
    const int64_t row = dataSet_->CurrentStoreRow();
    return row < 0 ? nullptr : dataSet_->Store().Unheld(index_, row);
}

QString TField::AsString() const
{
    // After the null test, every branch below can rely on a dataset and a row of 0 or more.
    if (IsNull()) return QString();
    const TRowStore& st = dataSet_->Store();
    int64_t row = dataSet_->CurrentStoreRow();
    switch (st.Kind(index_)) {
    case TRowStore::kInt: {
        int64_t v = st.Int(index_, row);
        // Boolean columns show "True" or "False" whatever the locale.
        if (dataType_ == ftBoolean) return v ? QStringLiteral("True") : QStringLiteral("False");
        if (IsDateKind(dataType_)) {
            const TLocaleFormat& f = CurrentLocaleFormat();
            // Dates go through Qt with the cached formats. A moment at midnight shows its date
            // alone, so 2000-01-01 00:00 and the date 2000-01-01 read the same.
            if (dataType_ == ftDate) return f.base.toString(DecodeDate(v), f.shortDate);
            if (dataType_ == ftTime) return f.base.toString(DecodeTime(v), f.longTime);
            QString s = f.base.toString(DecodeDate(v), f.shortDate);
            if (v % kMsPerDay != 0) s += QLatin1Char(' ') + f.base.toString(DecodeTime(v), f.longTime);
            return s;
        }
        return QString::number(v);
    }
    case TRowStore::kReal:
        return FloatText(st.Real(index_, row));
    case TRowStore::kBytes: {
        std::string_view b = st.Bytes(index_, row);
        // Decimal and currency text goes through DecimalDisplay, binary bytes map one to one to
        // characters, and any other text is decoded as UTF-8.
        if (IsDecimalKind(dataType_) || dataType_ == ftCurrency) return DecimalDisplay(b);
        if (IsBinaryKind(dataType_)) return QString::fromLatin1(b.data(), qsizetype(b.size()));
        return QString::fromUtf8(b.data(), qsizetype(b.size()));
    }
    }
    return QString();
}

qint64 TField::AsLargeInt() const
{
    if (IsNull()) return 0;
    const TRowStore& st = dataSet_->Store();
    int64_t row = dataSet_->CurrentStoreRow();
    switch (st.Kind(index_)) {
    case TRowStore::kInt:
        // Date kinds give the whole days of their serial, rounded down: 2000-01-01 12:00 (serial
        // 36526.5) gives 36526.
        if (IsDateKind(dataType_)) return qint64(std::floor(AsFloat()));
        return st.Int(index_, row);
    case TRowStore::kReal:
        // llround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
        return qint64(std::llround(st.Real(index_, row)));
    case TRowStore::kBytes: {
        QString s = AsString().trimmed();
        bool ok = false;
        qint64 v = s.toLongLong(&ok);
        if (ok) return v;
        double d = 0;
        // Text that is not an integer but reads as a float within this range is rounded, so "12.7"
        // gives 13; anything else throws.
        if (ParseFloat(s, &d) && std::abs(d) < 9.2e18) return qint64(std::llround(d));
        Fail(QStringLiteral("'%1' is not a valid integer value").arg(s));
    }
    }
    return 0;
}

int TField::AsInteger() const
{
    qint64 v = AsLargeInt();
    // Values that do not fit in 32 bits throw rather than being narrowed.
    if (v < INT32_MIN || v > INT32_MAX) Fail(QStringLiteral("'%1' is not a valid integer value").arg(v));
    return int(v);
}

double TField::AsFloat() const
{
    if (IsNull()) return 0;
    const TRowStore& st = dataSet_->Store();
    int64_t row = dataSet_->CurrentStoreRow();
    switch (st.Kind(index_)) {
    case TRowStore::kInt: {
        int64_t v = st.Int(index_, row);
        if (IsDateKind(dataType_)) {
            // Date kinds become a serial in days from 1899-12-30, with the time of day as a
            // fraction: Julian day 2451545 at 12:00 gives 36526 + 0.5. A time field gives only the
            // fraction, 0.5 for noon.
            int64_t day = v / kMsPerDay;
            double frac = double(v % kMsPerDay) / double(kMsPerDay);
            if (dataType_ == ftTime) return frac;
            return double(day - kSerialZeroJulian) + frac;
        }
        return double(v);
    }
    case TRowStore::kReal:
        return st.Real(index_, row);
    case TRowStore::kBytes: {
        std::string_view b = st.Bytes(index_, row);
        if (IsDecimalKind(dataType_) || dataType_ == ftCurrency) return QByteArray(b.data(), qsizetype(b.size())).trimmed().toDouble();
        double d = 0;
        QString s = AsString();
        // Other text goes through AsString and ParseFloat, and text that reads as no number
        // throws.
        if (ParseFloat(s, &d)) return d;
        Fail(QStringLiteral("'%1' is not a valid floating point value").arg(s));
    }
    }
    return 0;
}

bool TField::AsBoolean() const
{
    if (IsNull()) return false;
    const TRowStore& st = dataSet_->Store();
    switch (st.Kind(index_)) {
    // Numbers are true when they are not zero.
    case TRowStore::kInt: return st.Int(index_, dataSet_->CurrentStoreRow()) != 0;
    case TRowStore::kReal: return st.Real(index_, dataSet_->CurrentStoreRow()) != 0;
    case TRowStore::kBytes: {
        QString s = AsString().trimmed();
        // Text is true for true, t, yes or 1 and false for false, f, no, 0 or empty, with the
        // words compared regardless of case; anything else throws.
        if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || s.compare(QLatin1String("t"), Qt::CaseInsensitive) == 0 ||
            s.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0 || s == QLatin1String("1"))
            return true;
        if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || s.compare(QLatin1String("f"), Qt::CaseInsensitive) == 0 ||
            s.compare(QLatin1String("no"), Qt::CaseInsensitive) == 0 || s == QLatin1String("0") || s.isEmpty())
            return false;
        Fail(QStringLiteral("'%1' is not a valid boolean value").arg(s));
    }
    }
    return false;
}

QDateTime TField::AsDateTime() const
{
    if (IsNull()) return QDateTime();
    const TRowStore& st = dataSet_->Store();
    int64_t row = dataSet_->CurrentStoreRow();
    if (IsDateKind(dataType_)) {
        // Date kinds are read straight from the stored count. A time alone is placed on
        // 1899-12-30, day zero of the serial.
        int64_t v = st.Int(index_, row);
        QDate d = dataType_ == ftTime ? QDate(1899, 12, 30) : DecodeDate(v);
        return QDateTime(d, DecodeTime(v));
    }
    // Numbers are read as a serial: 36526.5 gives day 36526, which is Julian day 2451545
    // (2000-01-01), plus 43200000 ms, that is 12:00.
    if (st.Kind(index_) == TRowStore::kReal || IsDecimalKind(dataType_) || st.Kind(index_) == TRowStore::kInt) {
        double serial = AsFloat();
        double day = std::floor(serial);
        int ms = int(std::llround((serial - day) * double(kMsPerDay)));
        return QDateTime(QDate::fromJulianDay(int64_t(day) + kSerialZeroJulian), QTime(0, 0)).addMSecs(ms);
    }
    // Text is tried as ISO 8601 with milliseconds, then as the locale's short date and long time,
    // then as the short date alone at midnight. Text that none of these reads throws.
    QString s = AsString().trimmed();
    QDateTime dt = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (!dt.isValid()) dt = QLocale().toDateTime(s, ShortDateFormat() + QLatin1Char(' ') + LongTimeFormat());
    if (!dt.isValid()) {
        QDate d = QLocale().toDate(s, ShortDateFormat());
        if (d.isValid()) dt = QDateTime(d, QTime(0, 0));
    }
    if (!dt.isValid()) Fail(QStringLiteral("'%1' is not a valid date and time").arg(s));
    return dt;
}

QByteArray TField::AsBytes() const
{
    if (IsNull()) return QByteArray();
    const TRowStore& st = dataSet_->Store();
    // Stored bytes come back exactly as held; any other kind comes back as the UTF-8 of its text.
    if (st.Kind(index_) == TRowStore::kBytes) {
        std::string_view b = st.Bytes(index_, dataSet_->CurrentStoreRow());
        return QByteArray(b.data(), qsizetype(b.size()));
    }
    return AsString().toUtf8();
}

QVariant TField::Value() const
{
    if (IsNull()) return QVariant();
    // Whole-number kinds other than ftLargeint are returned as an int.
    switch (dataType_) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
        return QVariant(int(AsLargeInt()));
    case ftLargeint:
        return QVariant(qlonglong(AsLargeInt()));
    case ftBoolean:
        return QVariant(AsBoolean());
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
        return QVariant(AsFloat());
    // Dates and times return only the part of the QDateTime that their kind holds.
    case ftDate:
        return QVariant(AsDateTime().date());
    case ftTime:
        return QVariant(AsDateTime().time());
    case ftDateTime:
    case ftTimeStamp:
        return QVariant(AsDateTime());
    default:
        // Among the remaining kinds, binary ones are returned as bytes and all others as text.
        if (IsBinaryKind(dataType_)) return QVariant(AsBytes());
        return QVariant(AsString());
    }
}

void TField::GetDisplayText(QString& out) const
{
    // Whole numbers, floats and non-empty ASCII text are written into out's
    // own storage; everything else takes the DisplayText path.
    const int64_t row = dataSet_ ? dataSet_->CurrentStoreRow() : -1;
    // Blobs always take the DisplayText path, since they show a placeholder rather than their
    // content.
    if (row >= 0 && !IsBlob()) {
        const TRowStore& st = dataSet_->Store();
        if (st.IsNull(index_, row)) {
            out.clear();
            return;
        }
        switch (st.Kind(index_)) {
        case TRowStore::kInt: {
            const int64_t v = st.Int(index_, row);
            // Whole numbers other than booleans, currencies and dates are written in place by
            // IntTextTo.
            if (dataType_ != ftBoolean && dataType_ != ftCurrency && !IsDateKind(dataType_)) return IntTextTo(v, out);
            // A date, or a moment at midnight, is its date's text alone.
            if ((dataType_ == ftDate || ((dataType_ == ftDateTime || dataType_ == ftTimeStamp) && v % kMsPerDay == 0)) &&
                DateTextTo(DecodeDate(v), out))
                return;
            // A moment with a time of day, or a format the fast writer declined, takes the
            // DisplayText path.
            break;
        }
        case TRowStore::kReal:
            // Currency held as a double needs the locale's currency text, so it falls through.
            if (dataType_ != ftCurrency) return FloatTextTo(st.Real(index_, row), out);
            break;
        case TRowStore::kBytes: {
            // Decimal, currency, binary and memo values have display text of their own, so they
            // take the DisplayText path.
            if (IsDecimalKind(dataType_) || dataType_ == ftCurrency || IsBinaryKind(dataType_) || dataType_ == ftMemo ||
                dataType_ == ftFmtMemo || dataType_ == ftOraClob)
                break;
            const std::string_view b = st.Bytes(index_, row);
            const qsizetype n = qsizetype(b.size());
            // Empty text, and text with any byte of 0x80 or above, take the DisplayText path. Pure
            // ASCII reads the same as UTF-8, so it is widened byte by byte.
            if (n == 0) break;
            qsizetype i = 0;
            while (i < n && static_cast<unsigned char>(b[size_t(i)]) < 0x80) ++i;
            if (i < n) break;
            out.resize(n);
            char16_t* d = reinterpret_cast<char16_t*>(out.data());
            for (i = 0; i < n; ++i) d[i] = char16_t(b[size_t(i)]);
            return;
        }
        }
    }
    // Every case above that breaks out ends here.
    out = DisplayText();
}

uint8_t TField::Utf8Flags() const
{
    // What GetDisplayText writes without DisplayText, by storage kind.
    if (utf8Flags_ != 0xFF) return utf8Flags_;
    uint8_t f = 0;
    if (!IsBlob()) {
        // Each flag names a store kind that DisplayUtf8 may write itself: kUtf8Whole for integers,
        // kUtf8Date for dates and moments (not ftTime), kUtf8Float for doubles and kUtf8Text for
        // text.
        if (dataType_ != ftBoolean && dataType_ != ftCurrency && !IsDateKind(dataType_)) f |= kUtf8Whole;
        if (dataType_ == ftDate || dataType_ == ftDateTime || dataType_ == ftTimeStamp) f |= kUtf8Date;
        if (dataType_ != ftCurrency) f |= kUtf8Float;
        if (!(IsDecimalKind(dataType_) || dataType_ == ftCurrency || IsBinaryKind(dataType_) || dataType_ == ftMemo ||
              dataType_ == ftFmtMemo || dataType_ == ftOraClob))
            f |= kUtf8Text;
    }
    utf8Flags_ = f;
    return f;
}

bool TField::DisplayUtf8(int64_t row, std::string& scratch, std::string_view& text, bool withFraction) const
{
    // The cases GetDisplayText writes without DisplayText, and well-formed
    // text beyond ASCII, which reads into the same characters.
    const uint8_t flags = Utf8Flags();
    // With no row, or no fast case for this type, false sends the caller to the display text.
    if (row < 0 || flags == 0) return false;
    const TRowStore& st = dataSet_->Store();
    // A null value is empty text and counts as handled.
    if (st.IsNull(index_, row)) {
        text = {};
        return true;
    }
    switch (st.Kind(index_)) {
    case TRowStore::kInt: {
        const int64_t v = st.Int(index_, row);
        if (flags & kUtf8Whole) {
            char buf[24];
            scratch.assign(buf, size_t(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
            // text views scratch, so it stays valid only until scratch next changes.
            text = scratch;
            return true;
        }
        if (!(flags & kUtf8Date)) return false;
        // A moment with a fraction of a second: writers print the fraction,
        // which the display text (the locale's long time) leaves out; only a
        // writer's text of it holds the fraction, as its own text does.
        if (dataType_ != ftDate && v % 1000 != 0 && !withFraction) return false;
        scratch.clear();
        // Julian day 2451545 at 12:00, with "dd.MM.yyyy" and "HH:mm:ss", gives "01.01.2000
        // 12:00:00". With withFraction and a '.' point, 12:00:00.250 gives "01.01.2000
        // 12:00:00.25".
        if (!DateTextUtf8(v / kMsPerDay, scratch)) return false;
        // A date field ignores any time part, and a moment at midnight is its date alone, as in
        // GetDisplayText.
        if (dataType_ != ftDate && v % kMsPerDay != 0) {
            scratch.push_back(' ');
            if (!TimeTextUtf8(v % kMsPerDay, scratch, true)) return false;
        }
        text = scratch;
        return true;
    }
    case TRowStore::kReal:
        scratch.clear();
        // Doubles are written here only when FloatTextUtf8 can write them in the locale's plain
        // notation.
        if (!(flags & kUtf8Float) || !FloatTextUtf8(st.Real(index_, row), scratch)) return false;
        text = scratch;
        return true;
    case TRowStore::kBytes: {
        if (!(flags & kUtf8Text)) return false;
        const std::string_view b = st.Bytes(index_, row);
        // Plain ASCII, eight bytes at a time, before the full check.
        uint64_t high = 0;
        size_t i = 0;
        // memcpy reads eight bytes at any alignment. After OR-ing them, some byte of high has its
        // top bit set exactly when a byte of b is 0x80 or above.
        for (uint64_t w; i + 8 <= b.size(); i += 8) {
            std::memcpy(&w, b.data() + i, 8);
            high |= w;
        }
        // Tail bytes land in the lowest byte of high, which the mask still covers.
        for (; i < b.size(); ++i) high |= static_cast<unsigned char>(b[i]);
        // Only text with a byte of 0x80 or above is checked in full, and text that is not
        // well-formed UTF-8 goes back to the caller.
        if ((high & 0x8080808080808080ull) != 0 && !codepage::IsWellFormedUtf8(b.data(), b.size())) return false;
        // text views the stored bytes themselves, without a copy.
        text = b;
        return true;
    }
    }
    return false;
}

bool TField::AppendDisplayUtf8(std::string& out) const
{
    std::string scratch;
    std::string_view text;
    // Uses the current row. scratch is local, so the text is appended here before it goes out of
    // scope.
    if (!DisplayUtf8(dataSet_ ? dataSet_->CurrentStoreRow() : -1, scratch, text)) return false;
    out.append(text);
    return true;
}

QString TField::DisplayText() const
{
    // Non-memo blobs show a placeholder: "(BLOB)" or "(GRAPHIC)" in capitals when they hold data,
    // and "(Blob)" or "(Graphic)" when null.
    if (IsBlob() && dataType_ != ftMemo && dataType_ != ftFmtMemo && dataType_ != ftOraClob) {
        QString name = dataType_ == ftGraphic ? QStringLiteral("Graphic") : QStringLiteral("Blob");
        return QLatin1Char('(') + (IsNull() ? name : name.toUpper()) + QLatin1Char(')');
    }
    if (dataType_ == ftMemo || dataType_ == ftFmtMemo || dataType_ == ftOraClob)
        return IsNull() ? QStringLiteral("(Memo)") : QStringLiteral("(MEMO)");
    // Bytes are shown as they are held, never read through a code page.
    if ((dataType_ == ftBytes || dataType_ == ftVarBytes) && !IsNull()) return BinaryText();
    if (dataType_ == ftCurrency && !IsNull()) {
        // A currency held as its digits (more than a double keeps) shows
        // every one of them.
        const TRowStore& st = dataSet_->Store();
        if (st.Kind(index_) == TRowStore::kBytes) return DecimalDisplay(st.Bytes(index_, dataSet_->CurrentStoreRow()));
        // A currency held as a number uses the number locale's currency format.
        return NumberLocale().toCurrencyString(AsFloat());
    }
    return AsString();
}

QString TField::BinaryText() const
{
    const QByteArray b = AsBytes();
    // Empty bytes show as empty text, not "0x"; the bytes 0x0A 0xFF show as "0x0AFF".
    if (b.isEmpty()) return QString();
    return QStringLiteral("0x") + QString::fromLatin1(b.toHex().toUpper());
}

void TField::SaveToStream(QIODevice& stream) const
{
    QByteArray b = AsBytes();
    // Nothing is written for a null or empty value, and a short write throws with the device's
    // error text.
    if (!b.isEmpty() && stream.write(b) != b.size()) Fail(stream.errorString());
}

// Reads everything left in the device and goes through SetAsBytes, so the same edit-state and
// read-only checks apply.
void TField::LoadFromStream(QIODevice& stream) { SetAsBytes(stream.readAll()); }

namespace {

void CheckWritable(const TField* f, TDataSet* ds)
{
    // Writes are allowed only in the dsEdit or dsInsert state, and never to a read-only field.
    if (!ds || (ds->State() != dsEdit && ds->State() != dsInsert))
        Fail(QStringLiteral("Dataset not in edit or insert mode"));
    if (f->ReadOnly()) Fail(QStringLiteral("Field '%1' cannot be modified").arg(f->FieldName()));
}

}  // namespace

void TField::Clear()
{
    CheckWritable(this, dataSet_);
    // Writes go to the dataset's edit row, not to CurrentStoreRow, and each successful write is
    // followed by NotifyFieldChange.
    dataSet_->MutableStore().SetNull(index_, dataSet_->editRow_);
    dataSet_->NotifyFieldChange(this);
}

void TField::SetAsLargeInt(qint64 v)
{
    CheckWritable(this, dataSet_);
    TRowStore& st = dataSet_->MutableStore();
    int64_t row = dataSet_->editRow_;
    switch (st.Kind(index_)) {
    case TRowStore::kInt:
        if (IsDateKind(dataType_)) {
            // A whole number for a date kind is a serial day count, so 36526 stores 2000-01-01 at
            // midnight.
            SetAsFloat(double(v));
            return;
        }
        // Booleans are stored as 0 or 1, so 5 becomes 1.
        if (dataType_ == ftBoolean) v = v != 0;
        st.SetInt(index_, row, v);
        break;
    case TRowStore::kReal: st.SetReal(index_, row, double(v)); break;
    case TRowStore::kBytes: {
        // Text columns get the decimal digits, "-42" for -42.
        QByteArray b = QByteArray::number(v);
        st.SetBytes(index_, row, b.constData(), size_t(b.size()));
        break;
    }
    }
    dataSet_->NotifyFieldChange(this);
}

void TField::SetAsInteger(int v) { SetAsLargeInt(v); }

void TField::SetAsFloat(double v)
{
    CheckWritable(this, dataSet_);
    TRowStore& st = dataSet_->MutableStore();
    int64_t row = dataSet_->editRow_;
    switch (st.Kind(index_)) {
    case TRowStore::kInt:
        if (IsDateKind(dataType_)) {
            // A serial splits into whole days and a fraction: 36526.25 gives Julian day 2451545
            // and 21600000 ms (06:00). ftTime keeps only the milliseconds and ftDate only the day.
            double day = std::floor(v);
            int64_t ms = std::llround((v - day) * double(kMsPerDay));
            int64_t jd = dataType_ == ftTime ? 0 : int64_t(day) + kSerialZeroJulian;
            if (dataType_ == ftDate) ms = 0;
            st.SetInt(index_, row, jd * kMsPerDay + ms);
        } else if (dataType_ == ftBoolean) {
            st.SetInt(index_, row, v != 0);
        } else {
            // Other integers are rounded to nearest, with halves going away from zero.
            st.SetInt(index_, row, std::llround(v));
        }
        break;
    case TRowStore::kReal: st.SetReal(index_, row, v); break;
    case TRowStore::kBytes: {
        // Seventeen significant digits let the text read back as the same double.
        QByteArray b = QByteArray::number(v, 'g', 17);
        st.SetBytes(index_, row, b.constData(), size_t(b.size()));
        break;
    }
    }
    dataSet_->NotifyFieldChange(this);
}

void TField::SetAsBoolean(bool v)
{
    // Text columns get "True" or "False"; numeric and decimal columns get 1 or 0 through
    // SetAsLargeInt.
    if (StorageKindOf(dataType_) == TRowStore::kBytes && !IsDecimalKind(dataType_))
        SetAsString(v ? QStringLiteral("True") : QStringLiteral("False"));
    else
        SetAsLargeInt(v ? 1 : 0);
}

void TField::SetAsDateTime(const QDateTime& v)
{
    // An invalid QDateTime clears the value, through Clear's own checks.
    if (!v.isValid()) {
        Clear();
        return;
    }
    if (IsDateKind(dataType_)) {
        CheckWritable(this, dataSet_);
        // ftTime drops the date and stores milliseconds since midnight. ftDate drops the time,
        // which EncodeDateTime then counts as midnight.
        QDate d = dataType_ == ftTime ? QDate() : v.date();
        QTime t = dataType_ == ftDate ? QTime() : v.time();
        int64_t enc = dataType_ == ftTime ? int64_t(t.msecsSinceStartOfDay()) : EncodeDateTime(d, t);
        dataSet_->MutableStore().SetInt(index_, dataSet_->editRow_, enc);
        dataSet_->NotifyFieldChange(this);
        return;
    }
    if (StorageKindOf(dataType_) == TRowStore::kBytes && !IsDecimalKind(dataType_)) {
        // Text columns get ISO text with a space in place of the 'T': "2000-01-01T12:00:00"
        // becomes "2000-01-01 12:00:00".
        SetAsString(v.toString(Qt::ISODate).replace(QLatin1Char('T'), QLatin1Char(' ')));
        return;
    }
    // Numeric columns get the serial, so 2000-01-01 12:00 gives 36526.5.
    double serial = double(v.date().toJulianDay() - kSerialZeroJulian) +
                    double(v.time().msecsSinceStartOfDay()) / double(kMsPerDay);
    SetAsFloat(serial);
}

void TField::SetAsBytes(const QByteArray& v)
{
    CheckWritable(this, dataSet_);
    if (StorageKindOf(dataType_) != TRowStore::kBytes) {
        // Bytes for a column not held as bytes are read as UTF-8 text and parsed as SetAsString
        // does.
        SetAsString(QString::fromUtf8(v));
        return;
    }
    dataSet_->MutableStore().SetBytes(index_, dataSet_->editRow_, v.constData(), size_t(v.size()));
    dataSet_->NotifyFieldChange(this);
}

void TField::SetAsString(const QString& v)
{
    CheckWritable(this, dataSet_);
    TRowStore::TKind kind = StorageKindOf(dataType_);
    if (kind == TRowStore::kBytes) {
        if (IsDecimalKind(dataType_)) {
            // Blank text clears a decimal; otherwise the value is stored as text with a '.' point.
            if (v.trimmed().isEmpty()) return Clear();
            double d = 0;
            QString t = v.trimmed();
            QString normal = t;
            // The locale's point becomes '.', so "1,5" in a locale with a ',' point is stored as
            // "1.5". Text that then reads in C notation is stored as written, keeping every digit.
            normal.replace(QLocale().decimalPoint(), QStringLiteral("."));
            bool ok = false;
            normal.toDouble(&ok);
            if (!ok && !ParseFloat(t, &d)) Fail(QStringLiteral("'%1' is not a valid floating point value").arg(v));
            // Text that only the locale parser reads is stored through a double, with 17
            // significant digits.
            if (!ok) normal = QString::number(d, 'g', 17);
            QByteArray b = normal.toLatin1();
            dataSet_->MutableStore().SetBytes(index_, dataSet_->editRow_, b.constData(), size_t(b.size()));
        } else {
            // Binary kinds take one byte per character (Latin-1); other text is stored as UTF-8.
            QByteArray b = IsBinaryKind(dataType_) ? v.toLatin1() : v.toUtf8();
            dataSet_->MutableStore().SetBytes(index_, dataSet_->editRow_, b.constData(), size_t(b.size()));
        }
        dataSet_->NotifyFieldChange(this);
        return;
    }
    QString t = v.trimmed();
    // Blank text clears every kind not held as bytes.
    if (t.isEmpty()) return Clear();
    if (dataType_ == ftBoolean) {
        // Accepts true, t, yes, y or 1 and false, f, no, n or 0, with the words compared
        // regardless of case. Anything else throws, naming the field.
        if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || t.compare(QLatin1String("t"), Qt::CaseInsensitive) == 0 ||
            t.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0 || t.compare(QLatin1String("y"), Qt::CaseInsensitive) == 0 ||
            t == QLatin1String("1"))
            return SetAsLargeInt(1);
        if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || t.compare(QLatin1String("f"), Qt::CaseInsensitive) == 0 ||
            t.compare(QLatin1String("no"), Qt::CaseInsensitive) == 0 || t.compare(QLatin1String("n"), Qt::CaseInsensitive) == 0 ||
            t == QLatin1String("0"))
            return SetAsLargeInt(0);
        Fail(QStringLiteral("'%1' is not a valid boolean value for field '%2'").arg(v, fieldName_));
    }
    if (IsDateKind(dataType_)) {
        // Parsers are tried in order: ISO with milliseconds, "yyyy-MM-dd HH:mm:ss.zzz", the same
        // without milliseconds, and the locale's short date with long time. Then comes an ISO or
        // locale date alone, at midnight.
        QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
        if (!dt.isValid()) dt = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        if (!dt.isValid()) dt = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (!dt.isValid()) dt = QLocale().toDateTime(t, ShortDateFormat() + QLatin1Char(' ') + LongTimeFormat());
        if (!dt.isValid()) {
            QDate d = QDate::fromString(t, Qt::ISODate);
            if (!d.isValid()) d = QLocale().toDate(t, ShortDateFormat());
            if (d.isValid()) dt = QDateTime(d, QTime(0, 0));
        }
        // For a time field, text holding only a time is tried last and placed on 1899-12-30;
        // SetAsDateTime then keeps only its time.
        if (!dt.isValid() && dataType_ == ftTime) {
            QTime tm = QTime::fromString(t, Qt::ISODateWithMs);
            if (!tm.isValid()) tm = QLocale().toTime(t, LongTimeFormat());
            if (tm.isValid()) dt = QDateTime(QDate(1899, 12, 30), tm);
        }
        if (!dt.isValid()) Fail(QStringLiteral("'%1' is not a valid date and time").arg(v));
        return SetAsDateTime(dt);
    }
    if (kind == TRowStore::kInt) {
        bool ok = false;
        qint64 n = t.toLongLong(&ok);
        // Integer columns take whole numbers only, so "1.5" throws rather than being rounded.
        if (!ok) Fail(QStringLiteral("'%1' is not a valid integer value").arg(v));
        return SetAsLargeInt(n);
    }
    double d = 0;
    // What is left is parsed as a float, first in the locale's notation and then in C notation.
    if (!ParseFloat(t, &d)) Fail(QStringLiteral("'%1' is not a valid floating point value").arg(v));
    SetAsFloat(d);
}

void TField::SetValue(const QVariant& v)
{
    // Both a null and an invalid QVariant clear the field.
    if (v.isNull() || !v.isValid()) return Clear();
    switch (v.typeId()) {
    case QMetaType::Bool: return SetAsBoolean(v.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
        return SetAsLargeInt(v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return SetAsFloat(v.toDouble());
    // A date alone is set at midnight. A time alone is placed on 1899-12-30, day zero of the
    // serial, so a numeric column gets only the fraction of a day.
    case QMetaType::QDate: return SetAsDateTime(QDateTime(v.toDate(), QTime(0, 0)));
    case QMetaType::QTime: return SetAsDateTime(QDateTime(QDate(1899, 12, 30), v.toTime()));
    case QMetaType::QDateTime: return SetAsDateTime(v.toDateTime());
    case QMetaType::QByteArray: return SetAsBytes(v.toByteArray());
    // Any other type goes through its text.
    default: return SetAsString(v.toString());
    }
}

TStringField::TStringField(TDataSet* ds, const TFieldDef& def, int index) : TField(ds, def, index)
{
    // A string field is as wide as its size, or 20 characters when the size is 0 or less.
    displayWidth_ = size_ > 0 ? size_ : 20;
}
TNumericField::TNumericField(TDataSet* ds, const TFieldDef& def, int index) : TField(ds, def, index)
{
    // Numeric fields align to the right; their subclasses set only a width.
    alignment_ = taRightJustify;
}
TIntegerField::TIntegerField(TDataSet* ds, const TFieldDef& def, int index) : TNumericField(ds, def, index)
{
    displayWidth_ = 11;
}
TSmallintField::TSmallintField(TDataSet* ds, const TFieldDef& def, int index) : TIntegerField(ds, def, index)
{
    displayWidth_ = 6;
}
TWordField::TWordField(TDataSet* ds, const TFieldDef& def, int index) : TIntegerField(ds, def, index)
{
    displayWidth_ = 5;
}
TLargeintField::TLargeintField(TDataSet* ds, const TFieldDef& def, int index) : TNumericField(ds, def, index)
{
    displayWidth_ = 15;
}
TBCDField::TBCDField(TDataSet* ds, const TFieldDef& def, int index) : TNumericField(ds, def, index)
{
    // A decimal's width is its precision plus two, so precision 10 gives 12; without a precision
    // it is 10.
    displayWidth_ = precision_ > 0 ? precision_ + 2 : 10;
}
TBooleanField::TBooleanField(TDataSet* ds, const TFieldDef& def, int index) : TField(ds, def, index)
{
    displayWidth_ = 5;
}
TDateTimeField::TDateTimeField(TDataSet* ds, const TFieldDef& def, int index) : TField(ds, def, index)
{
    displayWidth_ = 18;
}
TDateField::TDateField(TDataSet* ds, const TFieldDef& def, int index) : TDateTimeField(ds, def, index)
{
    displayWidth_ = 10;
}
TTimeField::TTimeField(TDataSet* ds, const TFieldDef& def, int index) : TDateTimeField(ds, def, index)
{
    displayWidth_ = 10;
}

std::unique_ptr<TField> CreateField(TDataSet* ds, const TFieldDef& def, int index)
{
    // Maps each data type to a field class, and types not listed become string fields.
    switch (def.DataType()) {
    case ftString:
    case ftFixedChar: return std::make_unique<TStringField>(ds, def, index);
    case ftWideString: return std::make_unique<TWideStringField>(ds, def, index);
    case ftGuid: return std::make_unique<TGuidField>(ds, def, index);
    case ftSmallint: return std::make_unique<TSmallintField>(ds, def, index);
    case ftInteger: return std::make_unique<TIntegerField>(ds, def, index);
    case ftWord: return std::make_unique<TWordField>(ds, def, index);
    case ftAutoInc: return std::make_unique<TAutoIncField>(ds, def, index);
    case ftLargeint: return std::make_unique<TLargeintField>(ds, def, index);
    case ftFloat: return std::make_unique<TFloatField>(ds, def, index);
    case ftCurrency: return std::make_unique<TCurrencyField>(ds, def, index);
    case ftBCD:
    case ftFMTBcd: return std::make_unique<TBCDField>(ds, def, index);
    case ftBoolean: return std::make_unique<TBooleanField>(ds, def, index);
    case ftDate: return std::make_unique<TDateField>(ds, def, index);
    case ftTime: return std::make_unique<TTimeField>(ds, def, index);
    case ftDateTime:
    case ftTimeStamp: return std::make_unique<TDateTimeField>(ds, def, index);
    case ftBytes: return std::make_unique<TBytesField>(ds, def, index);
    case ftVarBytes: return std::make_unique<TVarBytesField>(ds, def, index);
    case ftMemo:
    case ftFmtMemo:
    case ftOraClob: return std::make_unique<TMemoField>(ds, def, index);
    case ftGraphic: return std::make_unique<TGraphicField>(ds, def, index);
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob: return std::make_unique<TBlobField>(ds, def, index);
    default: return std::make_unique<TStringField>(ds, def, index);
    }
}

TField* TFields::Fields(int index) const
{
    // The same bounds check as TFieldDefs::Items.
    if (index < 0 || index >= Count()) Fail(QStringLiteral("List index out of bounds (%1)").arg(index));
    return items_[size_t(index)].get();
}

int TFields::IndexOf(const TField* field) const
{
    // Finds a field by identity, not by name, and returns -1 when the field is not in this list.
    for (int i = 0; i < Count(); ++i)
        if (items_[size_t(i)].get() == field) return i;
    return -1;
}

TField* TFields::FindField(const QString& name) const
{
    // Names the same but for case are as long as each other (case is folded
    // one UTF-16 unit for one), so a name of another length is passed over
    // without comparing it.
    for (const auto& f : items_) {
        // Returns nullptr when no name matches, where TFieldDefs::Find throws instead.
        const QString& fieldName = f->FieldNameRef();
        if (fieldName.size() == name.size() && fieldName.compare(name, Qt::CaseInsensitive) == 0) return f.get();
    }
    return nullptr;
}

TFixedLocaleScope::TFixedLocaleScope()
{
    // Reads the formats once before fixing them, so the scope starts with the default locale of
    // this moment.
    LocaleFormat();
    // Scopes are counted, so nested ones keep the formats fixed until the outermost ends.
    ++fixedLocaleScopes;
}

// Once the count is back to 0, CurrentLocaleFormat checks the default locale again.
TFixedLocaleScope::~TFixedLocaleScope() { --fixedLocaleScopes; }
