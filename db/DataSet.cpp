// Field definitions, the column-wise row store, fields and the cursor of a
// buffered data set, and the data source and data link that let controls
// follow it.
#include "DataSet.h"

#include "CodePage.h"
#include "SarnError.h"
#include "ShortDecimal.h"

#include <QIODevice>
#include <QLocale>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr size_t kChunkSize = size_t(1) << 20;       // largest ordinary pool chunk
constexpr size_t kFirstChunkSize = size_t(1) << 12;  // a small result needs no more
constexpr int64_t kMsPerDay = 86400000;
// Day 0 of the VCL date serial (1899-12-30) as a Julian day.
constexpr int64_t kSerialZeroJulian = 2415019;

[[noreturn]] void Fail(const QString& message) { throw EDatabaseError(message); }

bool IsDateKind(TFieldType t) { return t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp; }
bool IsBinaryKind(TFieldType t)
{
    return t == ftBytes || t == ftVarBytes || t == ftBlob || t == ftGraphic || t == ftParadoxOle ||
           t == ftDBaseOle || t == ftTypedBinary || t == ftOraBlob;
}
bool IsDecimalKind(TFieldType t) { return t == ftBCD || t == ftFMTBcd; }

// What the process's default locale says about numbers, dates and times,
// read once per thread and read again only when the default locale changes
// (QLocale::setDefault): building a QLocale and asking it for its formats on
// every cell costs more than formatting the cell.
struct TLocaleFormat {
    QLocale base;             // the default locale these were read from
    QLocale numbers;          // the same without group separators
    QString decimalPoint;
    QString shortDate;        // the short date format, always with four-digit years
    QString longTime;         // the long time format without a time-zone part
    // The locale writes numbers with ASCII digits, '-' and '+', and its
    // decimal point and exponent mark are one character each: floats are
    // then formatted without Qt.
    bool plainNumbers = false;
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
    parts.clear();
    const qsizetype n = format.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = format[i];
        qsizetype run = 1;
        while (i + run < n && format[i + run] == c) ++run;
        char kind = 0;
        if (c == QLatin1Char('d') && run <= 4) kind = "dDwW"[run - 1];
        else if (c == QLatin1Char('M') && run <= 4) kind = "mNnL"[run - 1];
        else if (c == QLatin1Char('y') && run == 4) kind = 'y';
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

TLocaleFormat& LocaleFormatData()
{
    thread_local TLocaleFormat f;
    return f;
}

const TLocaleFormat& LocaleFormat()
{
    TLocaleFormat& f = LocaleFormatData();
    thread_local bool read = false;
    const QLocale now;
    if (read && now == f.base) return f;
    f.base = now;
    f.numbers = now;
    f.numbers.setNumberOptions(QLocale::OmitGroupSeparator);
    f.decimalPoint = now.decimalPoint();
    // Two-digit years would make 1900-01-01 and 2000-01-01 the same text
    // ("1/1/00"), so the year is always written whole.
    f.shortDate = now.dateFormat(QLocale::ShortFormat);
    f.shortDate.replace(QRegularExpression(QStringLiteral("(?<!y)y{1,3}(?!y)")), QStringLiteral("yyyy"));
    f.longTime = now.timeFormat(QLocale::LongFormat);
    f.longTime.remove(QLatin1Char('t'));
    f.longTime = f.longTime.trimmed();
    const QString exponent = now.exponential();
    f.plainNumbers = f.decimalPoint.size() == 1 && exponent.size() == 1 && now.zeroDigit() == QLatin1String("0") &&
                     now.negativeSign() == QLatin1String("-") && now.positiveSign() == QLatin1String("+");
    f.point = f.plainNumbers ? f.decimalPoint.at(0).unicode() : u'.';
    f.exponent = f.plainNumbers ? exponent.at(0).unicode() : u'e';
    if (!f.plainNumbers || !CutDateFormat(f.shortDate, f.dateParts)) f.dateParts.clear();
    if (!f.plainNumbers || !CutTimeFormat(f.longTime, f.timeParts)) f.timeParts.clear();
    for (int m = 1; m <= 12; ++m) {
        f.monthNames[0][m] = now.monthName(m, QLocale::ShortFormat);
        f.monthNames[1][m] = now.monthName(m, QLocale::LongFormat);
        for (int k = 0; k < 2; ++k) f.monthNames8[k][m] = f.monthNames[k][m].toStdString();
    }
    for (int d = 1; d <= 7; ++d) {
        f.dayNames[0][d] = now.dayName(d, QLocale::ShortFormat);
        f.dayNames[1][d] = now.dayName(d, QLocale::LongFormat);
        for (int k = 0; k < 2; ++k) f.dayNames8[k][d] = f.dayNames[k][d].toStdString();
    }
    for (TLocaleFormat::TDatePart& p : f.dateParts) p.text8 = p.text.toStdString();
    for (TLocaleFormat::TDatePart& p : f.timeParts) p.text8 = p.text.toStdString();
    f.point8 = QString(QChar(f.point)).toStdString();
    ++f.generation;
    read = true;
    return f;
}

// The formats as they are now, checked against the default locale unless a
// TFixedLocaleScope holds them.
thread_local int fixedLocaleScopes = 0;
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
    if (y < 1 || y > 9999 || m < 1 || m > 12) return false;
    out.resize(0);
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
    if (f.dateParts.empty() || julianDay < 1721426 || julianDay > 5373484) return false;
    // Rows in order of time mostly repeat the day before them.
    thread_local struct {
        uint64_t generation = 0;
        int64_t day = -1;
        std::string text;
    } last;
    if (last.day == julianDay && last.generation == f.generation) {
        out += last.text;
        return true;
    }
    const size_t start = out.size();
    const int64_t a = julianDay + 32044;
    const int64_t b = (4 * a + 3) / 146097;
    const int64_t c = a - 146097 * b / 4;
    const int64_t dd = (4 * c + 3) / 1461;
    const int64_t e = c - 1461 * dd / 4;
    const int64_t mm = (5 * e + 2) / 153;
    const int d = int(e - (153 * mm + 2) / 5 + 1);
    const int m = int(mm + 3 - 12 * (mm / 10));
    const int y = int(100 * b + dd - 4800 + mm / 10);
    const auto weekday = [julianDay] { return QDate::fromJulianDay(julianDay).dayOfWeek(); };
    // Numbers gather in a small buffer that goes to out before any name.
    char buf[16];
    int used = 0;
    auto flush = [&] {
        out.append(buf, size_t(used));
        used = 0;
    };
    auto digits = [&](int v, int width) {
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
    flush();
    last.generation = f.generation;
    last.day = julianDay;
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
    if (f.timeParts.empty() || ms < 0 || ms >= kMsPerDay) return false;
    const int secs = int(ms / 1000);
    auto digits = [&](int v, bool two) {
        if (two || v >= 10) out.push_back(char('0' + v / 10));
        out.push_back(char('0' + v % 10));
    };
    int rest = fraction ? int(ms % 1000) : 0;
    auto addFraction = [&] {
        if (rest == 0) return;
        out += f.point8;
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
        case 'S': digits(secs % 60, true); addFraction(); break;
        default: out += p.text8; break;
        }
    }
    addFraction();
    return true;
}

const QLocale& NumberLocale() { return LocaleFormat().numbers; }

QString LongTimeFormat() { return LocaleFormat().longTime; }

QString ShortDateFormat() { return LocaleFormat().shortDate; }

int64_t EncodeDateTime(const QDate& d, const QTime& t)
{
    int64_t day = d.isValid() ? d.toJulianDay() : 0;
    return day * kMsPerDay + (t.isValid() ? t.msecsSinceStartOfDay() : 0);
}

QDate DecodeDate(int64_t v) { return QDate::fromJulianDay(v / kMsPerDay); }
QTime DecodeTime(int64_t v) { return QTime::fromMSecsSinceStartOfDay(int(v % kMsPerDay)); }

// Decimal text with the locale's point, trailing zeros of the fraction dropped.
QString DecimalDisplay(std::string_view text)
{
    QString s = QString::fromLatin1(text.data(), qsizetype(text.size())).trimmed();
    int dot = s.indexOf(QLatin1Char('.'));
    if (dot >= 0 && !s.contains(QLatin1Char('e'), Qt::CaseInsensitive)) {
        int end = s.size();
        while (end > dot + 1 && s[end - 1] == QLatin1Char('0')) --end;
        if (end == dot + 1) end = dot;
        s.truncate(end);
        if (s.isEmpty() || s == QLatin1String("-")) s += QLatin1Char('0');
        if (dot < s.size()) s.replace(dot, 1, LocaleFormat().decimalPoint);
    }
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
    if (ShortDecimal(v, &shortDigits, &scale)) {
        // Fixed notation, as the exponent lies between -4 and 14.
        if (v < 0) *o++ = '-';
        char digits[24];
        const int count = int(std::to_chars(digits, digits + sizeof digits, shortDigits < 0 ? -shortDigits : shortDigits).ptr - digits);
        if (count > scale) {
            for (int i = 0; i < count - scale; ++i) *o++ = digits[i];
            if (scale > 0) *o++ = '.';
            for (int i = count - scale; i < count; ++i) *o++ = digits[i];
        } else {
            *o++ = '0';
            *o++ = '.';
            for (int i = count; i < scale; ++i) *o++ = '0';
            for (int i = 0; i < count; ++i) *o++ = digits[i];
        }
        return o - text;
    }
    if (v == 0) {
        if (std::signbit(v)) *o++ = '-';
        *o++ = '0';
    } else {
        char buf[64];
        const char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
        const char* p = buf;
        const bool negative = *p == '-';
        if (negative) ++p;
        char digits[20];
        int count = 0;
        for (; p < end && *p != 'e'; ++p)
            if (*p != '.' && count < 20) digits[count++] = *p;
        int exponent = 0;
        if (p < end) std::from_chars(p + 1 + (p + 1 < end && p[1] == '+'), end, exponent);
        {
            if (negative) *o++ = '-';
            if (exponent >= -4 && exponent < 15) {
                if (exponent >= 0) {
                    for (int i = 0; i <= exponent; ++i) *o++ = i < count ? digits[i] : '0';
                    if (count > exponent + 1) {
                        *o++ = '.';
                        for (int i = exponent + 1; i < count; ++i) *o++ = digits[i];
                    }
                } else {
                    *o++ = '0';
                    *o++ = '.';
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
    if (!std::isfinite(v)) {
        out = f.numbers.toString(v, 'g', QLocale::FloatingPointShortest);
        return;
    }
    char text[64];
    const qsizetype n = FloatChars(v, text);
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
    if (f.point == u'.' && f.exponent == u'e') {
        out.append(text, size_t(n));
        return true;
    }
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
    if (index < 0 || index >= Count()) Fail(QStringLiteral("List index out of bounds (%1)").arg(index));
    return items_[size_t(index)].get();
}

int TFieldDefs::IndexOf(const QString& name) const
{
    for (int i = 0; i < Count(); ++i)
        if (items_[size_t(i)]->Name().compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

TFieldDef* TFieldDefs::Find(const QString& name) const
{
    int i = IndexOf(name);
    if (i < 0) Fail(QStringLiteral("Field '%1' not found").arg(name));
    return items_[size_t(i)].get();
}

TFieldDef* TFieldDefs::AddFieldDef()
{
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
    if (&other == this) return;
    items_.clear();
    for (const auto& d : other.items_) items_.push_back(std::make_unique<TFieldDef>(*d));
    Renumber();
}

void TFieldDefs::Update()
{
    if (!dataSet_ || dataSet_->Active()) return;
    dataSet_->Open();
    dataSet_->Close();
}

void TFieldDefs::Renumber()
{
    for (size_t i = 0; i < items_.size(); ++i) items_[i]->fieldNo_ = int(i) + 1;
}

// ---------------------------------------------------------------- row store

void TRowStore::Reset(const std::vector<TKind>& kinds)
{
    Clear();
    columns_.resize(kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) columns_[i].kind = kinds[i];
    // A cell's slot beside its bytes: a number, or a reference and a length.
    rowBytes_ = 1;
    for (TKind k : kinds) rowBytes_ += k == kBytes ? 12 : 8;
}

void TRowStore::Clear()
{
    columns_.clear();
    chunks_.clear();
    chunkSizes_.clear();
    chunkUsed_ = 0;
    openChunk_ = -1;
    rows_ = 0;
    heldBytes_ = 0;
    rowBytes_ = 0;
    notes_.clear();
    unheld_.clear();
}

void TRowStore::ClearRows()
{
    // The columns keep their capacity for the next block.
    for (auto& c : columns_) {
        c.nulls.clear();
        c.count = 0;
        c.ints.clear();
        c.reals.clear();
        c.refs.clear();
        c.lengths.clear();
    }
    // The largest ordinary chunk is kept, so a walk block by block does not
    // allocate a new one for every block.
    std::unique_ptr<char[]> keep;
    size_t keepSize = 0;
    for (size_t i = 0; i < chunks_.size(); ++i)
        if (chunkSizes_[i] <= kChunkSize && chunkSizes_[i] > keepSize) {
            keep = std::move(chunks_[i]);
            keepSize = chunkSizes_[i];
        }
    chunks_.clear();
    chunkSizes_.clear();
    chunkUsed_ = 0;
    openChunk_ = -1;
    if (keep) {
        chunks_.push_back(std::move(keep));
        chunkSizes_.push_back(keepSize);
        openChunk_ = 0;
    }
    rows_ = 0;
    unheld_.clear();
    heldBytes_ = 0;
}

void TRowStore::ReserveRows(int64_t rows)
{
    for (auto& c : columns_) {
        c.nulls.reserve(size_t(rows + 63) / 64);
        switch (c.kind) {
        case kInt: c.ints.reserve(size_t(rows)); break;
        case kReal: c.reals.reserve(size_t(rows)); break;
        case kBytes:
            c.refs.reserve(size_t(rows));
            c.lengths.reserve(size_t(rows));
            break;
        }
    }
}

uint64_t TRowStore::StoreBytes(const char* data, size_t size)
{
    if (size == 0) return 0;
    if (size > kChunkSize / 4) {
        // A large value gets a chunk of its own; the open ordinary chunk stays open.
        auto chunk = std::make_unique_for_overwrite<char[]>(size);
        std::memcpy(chunk.get(), data, size);
        chunks_.push_back(std::move(chunk));
        chunkSizes_.push_back(size);
        return uint64_t(chunks_.size() - 1) << 32;
    }
    if (openChunk_ < 0 || chunkUsed_ + size > chunkSizes_[size_t(openChunk_)]) {
        // Ordinary chunks double from a small first one, so a result of a few
        // rows does not pay for a megabyte; nothing is zero-filled.
        size_t next = openChunk_ < 0 ? kFirstChunkSize : std::min(kChunkSize, chunkSizes_[size_t(openChunk_)] * 2);
        while (next < size) next *= 2;
        chunks_.push_back(std::make_unique_for_overwrite<char[]>(next));
        chunkSizes_.push_back(next);
        openChunk_ = int64_t(chunks_.size() - 1);
        chunkUsed_ = 0;
    }
    uint64_t ref = (uint64_t(openChunk_) << 32) | chunkUsed_;
    std::memcpy(chunks_[size_t(openChunk_)].get() + chunkUsed_, data, size);
    chunkUsed_ += size;
    return ref;
}

void TRowStore::SetNullBit(TColumn& c, int64_t row, bool isNull)
{
    uint64_t bit = uint64_t(1) << (size_t(row) & 63);
    if (isNull)
        c.nulls[size_t(row) >> 6] |= bit;
    else
        c.nulls[size_t(row) >> 6] &= ~bit;
}

void TRowStore::AddLargeBytes(int col, const char* data, size_t size)
{
    if (size > 0xffffffffu) Fail(QStringLiteral("A value of more than 4 GB cannot be buffered"));
    TColumn& c = columns_[size_t(col)];
    uint64_t ref = StoreBytes(data, size);
    heldBytes_ += size;
    PushNullBit(c, false);
    c.refs.push_back(ref);
    c.lengths.push_back(uint32_t(size));
}

void TRowStore::AddUnheld(int col, int64_t resultRow, const char* text, size_t size)
{
    const int64_t row = int64_t(columns_[size_t(col)].count);
    AddNull(col);
    unheld_.push_back({row, col, resultRow, std::string(text, size)});
}

const TRowStore::TUnheld* TRowStore::FindUnheld(int col, int64_t row) const
{
    const auto it = std::lower_bound(unheld_.begin(), unheld_.end(), std::pair(row, col), [](const TUnheld& u, const auto& key) {
        return u.row < key.first || (u.row == key.first && u.col < key.second);
    });
    if (it == unheld_.end() || it->row != row || it->col != col) return nullptr;
    return IsNull(col, row) ? &*it : nullptr;
}

void TRowStore::DropUnheldNow(int col, int64_t row)
{
    std::erase_if(unheld_, [&](const TUnheld& u) { return u.row == row && u.col == col; });
}

void TRowStore::DropUnfinishedRows()
{
    std::erase_if(unheld_, [this](const TUnheld& u) { return u.row >= rows_; });
    const size_t rows = size_t(rows_);
    for (auto& c : columns_) {
        if (c.count <= rows) continue;
        c.count = rows;
        c.nulls.resize((rows + 63) / 64);
        if (rows & 63) c.nulls.back() &= (uint64_t(1) << (rows & 63)) - 1;
        switch (c.kind) {
        case kInt: c.ints.resize(rows); break;
        case kReal: c.reals.resize(rows); break;
        case kBytes:
            c.refs.resize(rows);
            c.lengths.resize(rows);
            break;
        }
    }
}

int64_t TRowStore::AddEmptyRow()
{
    for (int i = 0; i < ColumnCount(); ++i) AddNull(i);
    return rows_++;
}

std::string_view TRowStore::Bytes(int col, int64_t row) const
{
    const TColumn& c = columns_[size_t(col)];
    uint32_t len = c.lengths[size_t(row)];
    if (len == 0) return {};
    uint64_t ref = c.refs[size_t(row)];
    return {chunks_[size_t(ref >> 32)].get() + (ref & 0xffffffffu), len};
}

void TRowStore::SetNull(int col, int64_t row)
{
    DropUnheld(col, row);
    SetNullBit(columns_[size_t(col)], row, true);
}

void TRowStore::SetInt(int col, int64_t row, int64_t v)
{
    DropUnheld(col, row);
    TColumn& c = columns_[size_t(col)];
    SetNullBit(c, row, false);
    c.ints[size_t(row)] = v;
}

void TRowStore::SetReal(int col, int64_t row, double v)
{
    DropUnheld(col, row);
    TColumn& c = columns_[size_t(col)];
    SetNullBit(c, row, false);
    c.reals[size_t(row)] = v;
}

void TRowStore::SetBytes(int col, int64_t row, const char* data, size_t size)
{
    if (size > 0xffffffffu) Fail(QStringLiteral("A value of more than 4 GB cannot be buffered"));
    DropUnheld(col, row);
    uint64_t ref = StoreBytes(data, size);
    heldBytes_ += size;
    TColumn& c = columns_[size_t(col)];
    SetNullBit(c, row, false);
    c.refs[size_t(row)] = ref;
    c.lengths[size_t(row)] = uint32_t(size);
}

size_t TRowStore::MemoryUsed() const
{
    size_t n = 0;
    for (const auto& c : columns_)
        n += c.nulls.capacity() * 8 + c.ints.capacity() * 8 + c.reals.capacity() * 8 + c.refs.capacity() * 8 +
             c.lengths.capacity() * 4;
    for (size_t s : chunkSizes_) n += s;
    for (const TUnheld& u : unheld_) n += sizeof u + u.text.capacity();
    return n;
}

TRowStore::TKind StorageKindOf(TFieldType type)
{
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftBoolean:
    case ftAutoInc:
    case ftLargeint:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        return TRowStore::kInt;
    case ftFloat:
    case ftCurrency:
        return TRowStore::kReal;
    default:
        return TRowStore::kBytes;
    }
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

bool TField::CanModify() const { return !readOnly_ && dataSet_ && dataSet_->CanModify(); }

bool TField::IsNull() const
{
    int64_t row = dataSet_ ? dataSet_->CurrentStoreRow() : -1;
    return row < 0 || dataSet_->Store().IsNull(index_, row);
}

const TRowStore::TUnheld* TField::Unheld() const
{
    if (!dataSet_ || !dataSet_->Store().HasUnheld()) return nullptr;
    const int64_t row = dataSet_->CurrentStoreRow();
    return row < 0 ? nullptr : dataSet_->Store().Unheld(index_, row);
}

QString TField::AsString() const
{
    if (IsNull()) return QString();
    const TRowStore& st = dataSet_->Store();
    int64_t row = dataSet_->CurrentStoreRow();
    switch (st.Kind(index_)) {
    case TRowStore::kInt: {
        int64_t v = st.Int(index_, row);
        if (dataType_ == ftBoolean) return v ? QStringLiteral("True") : QStringLiteral("False");
        if (IsDateKind(dataType_)) {
            const TLocaleFormat& f = CurrentLocaleFormat();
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
        if (IsDateKind(dataType_)) return qint64(std::floor(AsFloat()));
        return st.Int(index_, row);
    case TRowStore::kReal:
        return qint64(std::llround(st.Real(index_, row)));
    case TRowStore::kBytes: {
        QString s = AsString().trimmed();
        bool ok = false;
        qint64 v = s.toLongLong(&ok);
        if (ok) return v;
        double d = 0;
        if (ParseFloat(s, &d) && std::abs(d) < 9.2e18) return qint64(std::llround(d));
        Fail(QStringLiteral("'%1' is not a valid integer value").arg(s));
    }
    }
    return 0;
}

int TField::AsInteger() const
{
    qint64 v = AsLargeInt();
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
    case TRowStore::kInt: return st.Int(index_, dataSet_->CurrentStoreRow()) != 0;
    case TRowStore::kReal: return st.Real(index_, dataSet_->CurrentStoreRow()) != 0;
    case TRowStore::kBytes: {
        QString s = AsString().trimmed();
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
        int64_t v = st.Int(index_, row);
        QDate d = dataType_ == ftTime ? QDate(1899, 12, 30) : DecodeDate(v);
        return QDateTime(d, DecodeTime(v));
    }
    if (st.Kind(index_) == TRowStore::kReal || IsDecimalKind(dataType_) || st.Kind(index_) == TRowStore::kInt) {
        double serial = AsFloat();
        double day = std::floor(serial);
        int ms = int(std::llround((serial - day) * double(kMsPerDay)));
        return QDateTime(QDate::fromJulianDay(int64_t(day) + kSerialZeroJulian), QTime(0, 0)).addMSecs(ms);
    }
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
    if (st.Kind(index_) == TRowStore::kBytes) {
        std::string_view b = st.Bytes(index_, dataSet_->CurrentStoreRow());
        return QByteArray(b.data(), qsizetype(b.size()));
    }
    return AsString().toUtf8();
}

QVariant TField::Value() const
{
    if (IsNull()) return QVariant();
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
    case ftDate:
        return QVariant(AsDateTime().date());
    case ftTime:
        return QVariant(AsDateTime().time());
    case ftDateTime:
    case ftTimeStamp:
        return QVariant(AsDateTime());
    default:
        if (IsBinaryKind(dataType_)) return QVariant(AsBytes());
        return QVariant(AsString());
    }
}

void TField::GetDisplayText(QString& out) const
{
    // Whole numbers, floats and non-empty ASCII text are written into out's
    // own storage; everything else takes the DisplayText path.
    const int64_t row = dataSet_ ? dataSet_->CurrentStoreRow() : -1;
    if (row >= 0 && !IsBlob()) {
        const TRowStore& st = dataSet_->Store();
        if (st.IsNull(index_, row)) {
            out.clear();
            return;
        }
        switch (st.Kind(index_)) {
        case TRowStore::kInt: {
            const int64_t v = st.Int(index_, row);
            if (dataType_ != ftBoolean && dataType_ != ftCurrency && !IsDateKind(dataType_)) return IntTextTo(v, out);
            // A date, or a moment at midnight, is its date's text alone.
            if ((dataType_ == ftDate || ((dataType_ == ftDateTime || dataType_ == ftTimeStamp) && v % kMsPerDay == 0)) &&
                DateTextTo(DecodeDate(v), out))
                return;
            break;
        }
        case TRowStore::kReal:
            if (dataType_ != ftCurrency) return FloatTextTo(st.Real(index_, row), out);
            break;
        case TRowStore::kBytes: {
            if (IsDecimalKind(dataType_) || dataType_ == ftCurrency || IsBinaryKind(dataType_) || dataType_ == ftMemo ||
                dataType_ == ftFmtMemo || dataType_ == ftOraClob)
                break;
            const std::string_view b = st.Bytes(index_, row);
            const qsizetype n = qsizetype(b.size());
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
    out = DisplayText();
}

uint8_t TField::Utf8Flags() const
{
    // What GetDisplayText writes without DisplayText, by storage kind.
    if (utf8Flags_ != 0xFF) return utf8Flags_;
    uint8_t f = 0;
    if (!IsBlob()) {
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
    if (row < 0 || flags == 0) return false;
    const TRowStore& st = dataSet_->Store();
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
            text = scratch;
            return true;
        }
        if (!(flags & kUtf8Date)) return false;
        // A moment with a fraction of a second: writers print the fraction,
        // which the display text (the locale's long time) leaves out; only a
        // writer's text of it holds the fraction, as its own text does.
        if (dataType_ != ftDate && v % 1000 != 0 && !withFraction) return false;
        scratch.clear();
        if (!DateTextUtf8(v / kMsPerDay, scratch)) return false;
        if (dataType_ != ftDate && v % kMsPerDay != 0) {
            scratch.push_back(' ');
            if (!TimeTextUtf8(v % kMsPerDay, scratch, true)) return false;
        }
        text = scratch;
        return true;
    }
    case TRowStore::kReal:
        scratch.clear();
        if (!(flags & kUtf8Float) || !FloatTextUtf8(st.Real(index_, row), scratch)) return false;
        text = scratch;
        return true;
    case TRowStore::kBytes: {
        if (!(flags & kUtf8Text)) return false;
        const std::string_view b = st.Bytes(index_, row);
        // Plain ASCII, eight bytes at a time, before the full check.
        uint64_t high = 0;
        size_t i = 0;
        for (uint64_t w; i + 8 <= b.size(); i += 8) {
            std::memcpy(&w, b.data() + i, 8);
            high |= w;
        }
        for (; i < b.size(); ++i) high |= static_cast<unsigned char>(b[i]);
        if ((high & 0x8080808080808080ull) != 0 && !codepage::IsWellFormedUtf8(b.data(), b.size())) return false;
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
    if (!DisplayUtf8(dataSet_ ? dataSet_->CurrentStoreRow() : -1, scratch, text)) return false;
    out.append(text);
    return true;
}

QString TField::DisplayText() const
{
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
        return NumberLocale().toCurrencyString(AsFloat());
    }
    return AsString();
}

QString TField::BinaryText() const
{
    const QByteArray b = AsBytes();
    if (b.isEmpty()) return QString();
    return QStringLiteral("0x") + QString::fromLatin1(b.toHex().toUpper());
}

void TField::SaveToStream(QIODevice& stream) const
{
    QByteArray b = AsBytes();
    if (!b.isEmpty() && stream.write(b) != b.size()) Fail(stream.errorString());
}

void TField::LoadFromStream(QIODevice& stream) { SetAsBytes(stream.readAll()); }

namespace {

void CheckWritable(const TField* f, TDataSet* ds)
{
    if (!ds || (ds->State() != dsEdit && ds->State() != dsInsert))
        Fail(QStringLiteral("Dataset not in edit or insert mode"));
    if (f->ReadOnly()) Fail(QStringLiteral("Field '%1' cannot be modified").arg(f->FieldName()));
}

}  // namespace

void TField::Clear()
{
    CheckWritable(this, dataSet_);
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
            SetAsFloat(double(v));
            return;
        }
        if (dataType_ == ftBoolean) v = v != 0;
        st.SetInt(index_, row, v);
        break;
    case TRowStore::kReal: st.SetReal(index_, row, double(v)); break;
    case TRowStore::kBytes: {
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
            double day = std::floor(v);
            int64_t ms = std::llround((v - day) * double(kMsPerDay));
            int64_t jd = dataType_ == ftTime ? 0 : int64_t(day) + kSerialZeroJulian;
            if (dataType_ == ftDate) ms = 0;
            st.SetInt(index_, row, jd * kMsPerDay + ms);
        } else if (dataType_ == ftBoolean) {
            st.SetInt(index_, row, v != 0);
        } else {
            st.SetInt(index_, row, std::llround(v));
        }
        break;
    case TRowStore::kReal: st.SetReal(index_, row, v); break;
    case TRowStore::kBytes: {
        QByteArray b = QByteArray::number(v, 'g', 17);
        st.SetBytes(index_, row, b.constData(), size_t(b.size()));
        break;
    }
    }
    dataSet_->NotifyFieldChange(this);
}

void TField::SetAsBoolean(bool v)
{
    if (StorageKindOf(dataType_) == TRowStore::kBytes && !IsDecimalKind(dataType_))
        SetAsString(v ? QStringLiteral("True") : QStringLiteral("False"));
    else
        SetAsLargeInt(v ? 1 : 0);
}

void TField::SetAsDateTime(const QDateTime& v)
{
    if (!v.isValid()) {
        Clear();
        return;
    }
    if (IsDateKind(dataType_)) {
        CheckWritable(this, dataSet_);
        QDate d = dataType_ == ftTime ? QDate() : v.date();
        QTime t = dataType_ == ftDate ? QTime() : v.time();
        int64_t enc = dataType_ == ftTime ? int64_t(t.msecsSinceStartOfDay()) : EncodeDateTime(d, t);
        dataSet_->MutableStore().SetInt(index_, dataSet_->editRow_, enc);
        dataSet_->NotifyFieldChange(this);
        return;
    }
    if (StorageKindOf(dataType_) == TRowStore::kBytes && !IsDecimalKind(dataType_)) {
        SetAsString(v.toString(Qt::ISODate).replace(QLatin1Char('T'), QLatin1Char(' ')));
        return;
    }
    double serial = double(v.date().toJulianDay() - kSerialZeroJulian) +
                    double(v.time().msecsSinceStartOfDay()) / double(kMsPerDay);
    SetAsFloat(serial);
}

void TField::SetAsBytes(const QByteArray& v)
{
    CheckWritable(this, dataSet_);
    if (StorageKindOf(dataType_) != TRowStore::kBytes) {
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
            if (v.trimmed().isEmpty()) return Clear();
            double d = 0;
            QString t = v.trimmed();
            QString normal = t;
            normal.replace(QLocale().decimalPoint(), QStringLiteral("."));
            bool ok = false;
            normal.toDouble(&ok);
            if (!ok && !ParseFloat(t, &d)) Fail(QStringLiteral("'%1' is not a valid floating point value").arg(v));
            if (!ok) normal = QString::number(d, 'g', 17);
            QByteArray b = normal.toLatin1();
            dataSet_->MutableStore().SetBytes(index_, dataSet_->editRow_, b.constData(), size_t(b.size()));
        } else {
            QByteArray b = IsBinaryKind(dataType_) ? v.toLatin1() : v.toUtf8();
            dataSet_->MutableStore().SetBytes(index_, dataSet_->editRow_, b.constData(), size_t(b.size()));
        }
        dataSet_->NotifyFieldChange(this);
        return;
    }
    QString t = v.trimmed();
    if (t.isEmpty()) return Clear();
    if (dataType_ == ftBoolean) {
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
        QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
        if (!dt.isValid()) dt = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        if (!dt.isValid()) dt = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (!dt.isValid()) dt = QLocale().toDateTime(t, ShortDateFormat() + QLatin1Char(' ') + LongTimeFormat());
        if (!dt.isValid()) {
            QDate d = QDate::fromString(t, Qt::ISODate);
            if (!d.isValid()) d = QLocale().toDate(t, ShortDateFormat());
            if (d.isValid()) dt = QDateTime(d, QTime(0, 0));
        }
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
        if (!ok) Fail(QStringLiteral("'%1' is not a valid integer value").arg(v));
        return SetAsLargeInt(n);
    }
    double d = 0;
    if (!ParseFloat(t, &d)) Fail(QStringLiteral("'%1' is not a valid floating point value").arg(v));
    SetAsFloat(d);
}

void TField::SetValue(const QVariant& v)
{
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
    case QMetaType::QDate: return SetAsDateTime(QDateTime(v.toDate(), QTime(0, 0)));
    case QMetaType::QTime: return SetAsDateTime(QDateTime(QDate(1899, 12, 30), v.toTime()));
    case QMetaType::QDateTime: return SetAsDateTime(v.toDateTime());
    case QMetaType::QByteArray: return SetAsBytes(v.toByteArray());
    default: return SetAsString(v.toString());
    }
}

TStringField::TStringField(TDataSet* ds, const TFieldDef& def, int index) : TField(ds, def, index)
{
    displayWidth_ = size_ > 0 ? size_ : 20;
}
TNumericField::TNumericField(TDataSet* ds, const TFieldDef& def, int index) : TField(ds, def, index)
{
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
    if (index < 0 || index >= Count()) Fail(QStringLiteral("List index out of bounds (%1)").arg(index));
    return items_[size_t(index)].get();
}

int TFields::IndexOf(const TField* field) const
{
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
        const QString& fieldName = f->FieldNameRef();
        if (fieldName.size() == name.size() && fieldName.compare(name, Qt::CaseInsensitive) == 0) return f.get();
    }
    return nullptr;
}

// ---------------------------------------------------------------- data set

TDataSet::TDataSet() : fieldDefs_(this) {}

TDataSet::~TDataSet()
{
    for (TDataSource* s : sources_) s->dataSet_ = nullptr;
}

QString TDataSet::MessagePrefix() const { return name_.isEmpty() ? QString() : name_ + QStringLiteral(": "); }

void TDataSet::CheckActive() const
{
    if (!Active()) Fail(MessagePrefix() + QStringLiteral("Cannot perform this operation on a closed dataset"));
}

void TDataSet::SetActive(bool value)
{
    if (value == Active() || opening_) return;
    if (value) {
        if (BeforeOpen) BeforeOpen(this);
        opening_ = true;
        try {
            fieldDefs_.Clear();
            store_.Clear();
            source_.reset();
            blockDropped_ = false;
            notes_.clear();
            dataSizes_.clear();
            resultRows_ = -1;
            blockStart_ = 0;
            blockIndex_ = 0;
            blocksNoted_ = 1;
            store_.SetByteLimit(BlockByteLimit());
            InternalOpen();
            notes_ = store_.Notes();
            MakeUniqueNames(fieldDefs_);
            BindFields();
            state_ = dsBrowse;
            cur_ = order_.empty() ? -1 : 0;
            InternalAfterOpen();
        } catch (...) {
            opening_ = false;
            state_ = dsInactive;
            cur_ = -1;
            fields_.items_.clear();
            order_.clear();
            store_.Clear();
            source_.reset();
            try {
                InternalClose();
            } catch (...) {
            }
            throw;
        }
        opening_ = false;
        ++openSerial_;
        state_ = dsBrowse;
        cur_ = order_.empty() ? -1 : 0;
        bof_ = true;
        eof_ = order_.empty();
        DataEvent(deUpdateState);
        if (AfterOpen) AfterOpen(this);
    } else {
        if (state_ == dsEdit || state_ == dsInsert) Cancel();
        if (BeforeClose) BeforeClose(this);
        state_ = dsInactive;
        DataEvent(deUpdateState);
        source_.reset();
        spare_.Clear();
        InternalClose();
        fields_.items_.clear();
        order_.clear();
        inverse_.clear();
        inverseValid_ = false;
        store_.Clear();
        cur_ = -1;
        bof_ = eof_ = true;
        readPos_ = -1;
        if (AfterClose) AfterClose(this);
    }
}

void TDataSet::MakeUniqueNames(TFieldDefs& defs)
{
    QStringList taken;
    for (int i = 0; i < defs.Count(); ++i) taken << defs[i]->Name().toLower();
    for (int i = 0; i < defs.Count(); ++i) {
        QString name = defs[i]->Name();
        bool clash = false;
        for (int j = 0; j < i; ++j)
            if (defs[j]->Name().compare(name, Qt::CaseInsensitive) == 0) clash = true;
        if (!clash) continue;
        for (int n = 1;; ++n) {
            QString candidate = name + QLatin1Char('_') + QString::number(n);
            if (!taken.contains(candidate.toLower())) {
                defs[i]->SetName(candidate);
                taken << candidate.toLower();
                break;
            }
        }
    }
}

void TDataSet::BindFields()
{
    fields_.items_.clear();
    for (int i = 0; i < fieldDefs_.Count(); ++i) fields_.items_.push_back(CreateField(this, *fieldDefs_[i], i));
    if (store_.ColumnCount() != fieldDefs_.Count()) {
        // A subclass that did not set the store up gets an empty one.
        std::vector<TRowStore::TKind> kinds;
        for (int i = 0; i < fieldDefs_.Count(); ++i) kinds.push_back(StorageKindOf(fieldDefs_[i]->DataType()));
        store_.Reset(kinds);
    }
    if (store_.RowCount() > int64_t(INT32_MAX)) Fail(QStringLiteral("Too many records to buffer"));
    order_.resize(size_t(store_.RowCount()));
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = uint32_t(i);
    inverseValid_ = false;
}

void TDataSet::Resync()
{
    BindFields();
    cur_ = order_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = order_.empty();
    DataEvent(deDataSetChange);
}

int64_t TDataSet::CurrentStoreRow() const
{
    if (state_ == dsInactive) return -1;
    if ((state_ == dsEdit || state_ == dsInsert) && readPos_ < 0) return editRow_;
    int pos = readPos_ >= 0 ? readPos_ : cur_;
    if (pos < 0 || pos >= int(order_.size())) return -1;
    return order_[size_t(pos)];
}

int TDataSet::RecordCount() const { return Active() ? int(order_.size()) : 0; }

int TDataSet::RecNo() const
{
    if (!Active() || cur_ < 0 || state_ == dsInsert) return 0;
    return cur_ + 1;
}

bool TDataSet::IsEmpty() const { return !Active() || (order_.empty()); }

void TDataSet::ScrollTo(int pos, bool eofFlag, bool bofFlag)
{
    int old = cur_;
    cur_ = pos;
    eof_ = eofFlag;
    bof_ = bofFlag;
    readPos_ = -1;
    DataEvent(deDataSetScroll, intptr_t(old - pos));
    if (AfterScroll) AfterScroll(this);
}

void TDataSet::First()
{
    CheckActive();
    CheckBrowseMode();
    if (blockDropped_) Rewind();
    if (order_.empty()) return ScrollTo(-1, true, true);
    ScrollTo(0, false, true);
}

void TDataSet::Last()
{
    CheckActive();
    CheckBrowseMode();
    if (order_.empty()) return ScrollTo(-1, true, true);
    ScrollTo(int(order_.size()) - 1, true, false);
}

void TDataSet::Next() { MoveBy(1); }
void TDataSet::Prior() { MoveBy(-1); }

// Reads the next block of a unidirectional data set into the spare store and,
// when it holds rows, makes it the current one (the current record stays
// when the result has ended). Bookmarks of the dropped block become invalid.
bool TDataSet::ReadNextBlock()
{
    if (!source_) return false;
    if (spare_.ColumnCount() != store_.ColumnCount()) {
        std::vector<TRowStore::TKind> kinds;
        for (int c = 0; c < store_.ColumnCount(); ++c) kinds.push_back(store_.Kind(c));
        spare_.Reset(kinds);
    } else {
        spare_.ClearRows();
    }
    spare_.Notes().clear();
    spare_.SetByteLimit(BlockByteLimit());
    try {
        source_->Fetch(spare_, blockRows_);
    } catch (...) {
        // The rows read before the failure are kept; the failure comes with
        // the next block.
        spare_.DropUnfinishedRows();
        if (spare_.RowCount() == 0) throw;
        source_ = std::make_unique<TFailedRowSource>(std::current_exception());
    }
    // A block read again (after a rewind) gave its notes the first time.
    ++blockIndex_;
    if (blockIndex_ >= blocksNoted_) {
        notes_ += spare_.Notes();
        blocksNoted_ = blockIndex_ + 1;
    }
    if (spare_.RowCount() == 0) {
        source_.reset();
        spare_.Clear();
        return false;
    }
    if (spare_.RowCount() > int64_t(INT32_MAX)) Fail(QStringLiteral("Too many records to buffer"));
    blockStart_ += store_.RowCount();
    std::swap(store_, spare_);
    order_.resize(size_t(store_.RowCount()));
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = uint32_t(i);
    inverseValid_ = false;
    ++openSerial_;
    blockDropped_ = true;
    return true;
}

size_t TDataSet::BlockByteLimit() const
{
    return unidirectional_ ? size_t(blockBytes_) : TRowStore::kNoByteLimit;
}

// Going back to the start of a unidirectional data set whose first block is
// gone runs its statement again (a writer's pre-pass does this): the rows
// come back in their fields, which must keep their number.
void TDataSet::Rewind()
{
    const int columns = fieldDefs_.Count();
    source_.reset();
    spare_.Clear();
    store_.Clear();
    fieldDefs_.Clear();
    store_.SetByteLimit(BlockByteLimit());
    InternalOpen();
    blockIndex_ = 0;
    blockStart_ = 0;
    // The count of the rows was that of the reading now ended.
    resultRows_ = -1;
    MakeUniqueNames(fieldDefs_);
    if (fieldDefs_.Count() != columns || store_.ColumnCount() != columns)
        Fail(MessagePrefix() + QStringLiteral("The statement gave other columns when it was run again"));
    for (size_t c = 0; c < dataSizes_.size() && int(c) < columns; ++c)
        if (dataSizes_[c] > 0) fieldDefs_[int(c)]->SetSize(dataSizes_[c]);
    order_.resize(size_t(store_.RowCount()));
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = uint32_t(i);
    inverseValid_ = false;
    ++openSerial_;
    blockDropped_ = false;
    cur_ = order_.empty() ? -1 : 0;
}

TFixedLocaleScope::TFixedLocaleScope()
{
    LocaleFormat();
    ++fixedLocaleScopes;
}

TFixedLocaleScope::~TFixedLocaleScope() { --fixedLocaleScopes; }

void TDataSet::SizeFieldsFromData()
{
    CheckActive();
    if (!unidirectional_ || !dataSizes_.empty()) return;
    if (blockDropped_) Rewind();
    if (!source_) return;  // every row is in the block: the sizes are final
    // A source that measures the whole result on its own keeps its place.
    std::vector<int> sizes = source_->FinalDataSizes();
    // The source counts the rows as it measures them, while the data set's
    // statement stays open in the same reading (SQLite: one read transaction
    // for both): the count is that of the rows still to come. A pre-pass
    // that runs the statement again (below) gives no such count: another
    // session may change the rows in between.
    if (!sizes.empty()) resultRows_ = source_->FinalRowCount();
    if (sizes.empty()) {
        if (source_->DataSizes().empty()) return;
        CheckBrowseMode();
        // The pre-pass: the rest of the result is read once and dropped (the
        // engine keeps the sizes its rows give); the rows come back when the
        // statement runs again, their notes with them.
        std::vector<TRowStore::TKind> kinds;
        for (int c = 0; c < store_.ColumnCount(); ++c) kinds.push_back(store_.Kind(c));
        spare_.Reset(kinds);
        spare_.SetByteLimit(BlockByteLimit());
        int64_t read = store_.RowCount();
        try {
            source_->ReadToEnd(spare_, &read);
        } catch (...) {
            rowsReadBeforeFailure_ = read;
            throw;
        }
        sizes = source_->DataSizes();
        spare_.Clear();
        source_.reset();
        blockDropped_ = true;
    }
    if (sizes.size() != size_t(fieldDefs_.Count())) sizes.resize(size_t(fieldDefs_.Count()), 0);
    dataSizes_ = sizes;
    for (int c = 0; c < fieldDefs_.Count(); ++c) {
        const int size = sizes[size_t(c)];
        if (size <= 0) continue;
        fieldDefs_[c]->SetSize(size);
        TField* f = fields_.items_[size_t(c)].get();
        if (f->size_ == size) continue;
        // A width nobody set follows the size, as it does for a field made with it.
        if (f->DataType() == ftString && f->displayWidth_ == (f->size_ > 0 ? f->size_ : 20)) f->displayWidth_ = size;
        f->size_ = size;
    }
    if (dataSizes_.empty()) dataSizes_.assign(1, 0);
    First();
}

int64_t TDataSet::SkipRest()
{
    CheckActive();
    if (!unidirectional_ || resultRows_ < 0 || state_ != dsBrowse || cur_ < 0) return -1;
    const int64_t rest = resultRows_ - (blockStart_ + cur_ + 1);
    if (rest < 0) return -1;
    if (source_) {
        // What the source would have said at the result's end about the
        // rows it handed over.
        spare_.Notes().clear();
        source_->NoteBeforeDrop(spare_);
        ++blockIndex_;
        if (blockIndex_ >= blocksNoted_) {
            notes_ += spare_.Notes();
            blocksNoted_ = blockIndex_ + 1;
        }
        spare_.Clear();
        source_.reset();
    }
    blockDropped_ = true;
    eof_ = true;
    return rest;
}

int TDataSet::MoveBy(int distance)
{
    CheckActive();
    CheckBrowseMode();
    if (distance == 0) return 0;
    if (unidirectional_ && distance > 0 && source_) {
        // Forward past the block: read blocks until the target is in one.
        int from = cur_ < 0 ? 0 : cur_;
        int64_t target = int64_t(from) + distance;
        int moved = 0;
        while (target >= int64_t(order_.size()) && source_) {
            const int64_t inBlock = int64_t(order_.size()) - 1 - from;
            if (!ReadNextBlock()) break;
            moved += int(inBlock) + 1;
            target -= inBlock + 1 + from;
            from = 0;
            cur_ = -1;
            if (target < 0) target = 0;
        }
        if (moved > 0) {
            const int count = int(order_.size());
            bool eof = false;
            if (target >= count) {
                target = count - 1;
                eof = true;
            }
            ScrollTo(int(target), eof, false);
            return moved + int(target);
        }
    }
    int count = int(order_.size());
    if (count == 0) {
        ScrollTo(-1, true, true);
        return 0;
    }
    int from = cur_ < 0 ? 0 : cur_;
    int64_t target = int64_t(from) + distance;
    bool eof = false, bof = false;
    if (target >= count) {
        target = count - 1;
        eof = true;
    } else if (target < 0) {
        target = 0;
        bof = true;
    }
    ScrollTo(int(target), eof, bof);
    return int(target) - from;
}

void TDataSet::SetRecNo(int recNo)
{
    CheckActive();
    CheckBrowseMode();
    if (order_.empty()) return;
    recNo = std::clamp(recNo, 1, int(order_.size()));
    ScrollTo(recNo - 1, false, false);
}

TBookmark TDataSet::Bookmark() const
{
    // The record a data link has made active (a grid painting its rows),
    // else the current one: the same record the fields read.
    const int pos = readPos_ >= 0 ? readPos_ : cur_;
    int64_t row = (!Active() || pos < 0 || (state_ == dsInsert && readPos_ < 0)) ? -1 : int64_t(order_[size_t(pos)]);
    if (row < 0) return TBookmark();
    TBookmark b(12, Qt::Uninitialized);
    std::memcpy(b.data(), &openSerial_, 4);
    std::memcpy(b.data() + 4, &row, 8);
    return b;
}

void TDataSet::BuildInverse() const
{
    if (inverseValid_) return;
    inverse_.assign(size_t(store_.RowCount()), -1);
    for (size_t i = 0; i < order_.size(); ++i) inverse_[order_[i]] = int32_t(i);
    inverseValid_ = true;
}

int TDataSet::PositionOf(int64_t storeRow) const
{
    if (storeRow < 0 || storeRow >= store_.RowCount()) return -1;
    BuildInverse();
    if (size_t(storeRow) >= inverse_.size()) return -1;
    return inverse_[size_t(storeRow)];
}

namespace {
bool DecodeBookmark(const TBookmark& b, uint32_t serial, int64_t* row)
{
    if (b.size() != 12) return false;
    uint32_t s;
    std::memcpy(&s, b.constData(), 4);
    if (s != serial) return false;
    std::memcpy(row, b.constData() + 4, 8);
    return true;
}
}  // namespace

bool TDataSet::BookmarkValid(const TBookmark& bookmark) const
{
    int64_t row;
    if (!Active() || !DecodeBookmark(bookmark, openSerial_, &row)) return false;
    return PositionOf(row) >= 0;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark)
{
    CheckActive();
    CheckBrowseMode();
    int64_t row;
    int pos = DecodeBookmark(bookmark, openSerial_, &row) ? PositionOf(row) : -1;
    if (pos < 0) Fail(MessagePrefix() + QStringLiteral("Record not found"));
    ScrollTo(pos, false, false);
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const
{
    if (a.isEmpty() && b.isEmpty()) return 0;
    if (a.isEmpty()) return -1;
    if (b.isEmpty()) return 1;
    int64_t ra = -1, rb = -1;
    DecodeBookmark(a, openSerial_, &ra);
    DecodeBookmark(b, openSerial_, &rb);
    int pa = PositionOf(ra), pb = PositionOf(rb);
    return pa < pb ? -1 : (pa > pb ? 1 : 0);
}

void TDataSet::DisableControls()
{
    if (disableCount_++ == 0) pendingChange_ = false;
}

void TDataSet::EnableControls()
{
    if (disableCount_ == 0) return;
    if (--disableCount_ == 0) {
        bool changed = pendingChange_;
        pendingChange_ = false;
        if (changed) {
            for (TDataSource* s : std::vector<TDataSource*>(sources_)) s->DataEvent(deUpdateState, 0);
            for (TDataSource* s : std::vector<TDataSource*>(sources_)) s->DataEvent(deDataSetChange, 0);
        }
    }
}

void TDataSet::DataEvent(TDataEvent event, intptr_t info)
{
    if (disableCount_ > 0) {
        pendingChange_ = true;
        return;
    }
    for (TDataSource* s : std::vector<TDataSource*>(sources_)) s->DataEvent(event, info);
}

void TDataSet::NotifyFieldChange(TField* f)
{
    modified_ = true;
    DataEvent(deFieldChange, intptr_t(f));
}

void TDataSet::AttachSource(TDataSource* s)
{
    if (std::find(sources_.begin(), sources_.end(), s) == sources_.end()) sources_.push_back(s);
}

void TDataSet::DetachSource(TDataSource* s) { sources_.erase(std::remove(sources_.begin(), sources_.end(), s), sources_.end()); }

TField* TDataSet::FindField(const QString& name) const { return fields_.FindField(name); }

TField* TDataSet::FieldByName(const QString& name) const
{
    TField* f = fields_.FindField(name);
    if (!f) Fail(MessagePrefix() + QStringLiteral("Field '%1' not found").arg(name));
    return f;
}

void TDataSet::GetFieldNames(QStringList& list) const
{
    list.clear();
    if (Active())
        for (int i = 0; i < fields_.Count(); ++i) list << fields_[i]->FieldName();
    else
        for (int i = 0; i < fieldDefs_.Count(); ++i) list << fieldDefs_[i]->Name();
}

void TDataSet::SetState(TDataSetState s)
{
    if (state_ == s) return;
    state_ = s;
    DataEvent(deUpdateState);
}

void TDataSet::CheckBrowse(const char* what) const
{
    CheckActive();
    if (!CanModify()) Fail(MessagePrefix() + QStringLiteral("Cannot modify a read-only dataset"));
    Q_UNUSED(what);
}

void TDataSet::BeginEditRow(bool isNew, int insertPos)
{
    beforeEditPos_ = cur_;
    modified_ = false;
    if (isNew) {
        editRow_ = store_.AddEmptyRow();
        savedRow_ = -1;
        insertPos_ = std::clamp(insertPos, 0, int(order_.size()));
        order_.insert(order_.begin() + insertPos_, uint32_t(editRow_));
        inverseValid_ = false;
        cur_ = insertPos_;
        eof_ = bof_ = false;
        readPos_ = -1;
        SetState(dsInsert);
        DataEvent(deDataSetChange);
    } else {
        editRow_ = order_[size_t(cur_)];
        savedRow_ = store_.AddEmptyRow();
        inverseValid_ = false;
        for (int c = 0; c < store_.ColumnCount(); ++c) {
            if (store_.IsNull(c, editRow_)) continue;
            switch (store_.Kind(c)) {
            case TRowStore::kInt: store_.SetInt(c, savedRow_, store_.Int(c, editRow_)); break;
            case TRowStore::kReal: store_.SetReal(c, savedRow_, store_.Real(c, editRow_)); break;
            case TRowStore::kBytes: {
                std::string_view b = store_.Bytes(c, editRow_);
                store_.SetBytes(c, savedRow_, b.data(), b.size());
                break;
            }
            }
        }
        readPos_ = -1;
        SetState(dsEdit);
    }
}

void TDataSet::Append()
{
    CheckBrowse("append");
    CheckBrowseMode();
    BeginEditRow(true, int(order_.size()));
}

void TDataSet::Insert()
{
    CheckBrowse("insert");
    CheckBrowseMode();
    BeginEditRow(true, cur_ < 0 ? 0 : cur_);
}

void TDataSet::Edit()
{
    if (state_ == dsEdit || state_ == dsInsert) return;
    CheckBrowse("edit");
    if (order_.empty()) return Append();
    BeginEditRow(false, cur_);
}

void TDataSet::Post()
{
    CheckActive();
    if (state_ != dsEdit && state_ != dsInsert) return;
    DataEvent(deUpdateRecord);
    if (BeforePost) BeforePost(this);
    for (int i = 0; i < fields_.Count(); ++i) {
        TField* f = fields_[i];
        if (f->Required() && f->DataType() != ftAutoInc && store_.IsNull(i, editRow_))
            Fail(MessagePrefix() + QStringLiteral("Field '%1' must have a value").arg(f->FieldName()));
    }
    bool isNew = state_ == dsInsert;
    InternalPost(editRow_, isNew, savedRow_);  // a failure leaves the record in its editing state
    editRow_ = savedRow_ = -1;
    modified_ = false;
    SetState(dsBrowse);
    DataEvent(deRecordChange);
    if (AfterPost) AfterPost(this);
}

void TDataSet::Cancel()
{
    if (state_ != dsEdit && state_ != dsInsert) return;
    if (state_ == dsInsert) {
        order_.erase(order_.begin() + insertPos_);
        inverseValid_ = false;
        int count = int(order_.size());
        cur_ = count == 0 ? -1 : std::clamp(beforeEditPos_, 0, count - 1);
        eof_ = bof_ = count == 0;
    } else {
        for (int c = 0; c < store_.ColumnCount(); ++c) {
            if (store_.IsNull(c, savedRow_)) {
                store_.SetNull(c, editRow_);
                continue;
            }
            switch (store_.Kind(c)) {
            case TRowStore::kInt: store_.SetInt(c, editRow_, store_.Int(c, savedRow_)); break;
            case TRowStore::kReal: store_.SetReal(c, editRow_, store_.Real(c, savedRow_)); break;
            case TRowStore::kBytes: {
                std::string_view b = store_.Bytes(c, savedRow_);
                store_.SetBytes(c, editRow_, b.data(), b.size());
                break;
            }
            }
        }
    }
    editRow_ = savedRow_ = -1;
    modified_ = false;
    readPos_ = -1;
    state_ = dsBrowse;
    DataEvent(deUpdateState);
    DataEvent(deDataSetChange);
    if (AfterCancel) AfterCancel(this);
}

void TDataSet::Delete()
{
    CheckBrowse("delete");
    if (state_ == dsInsert) return Cancel();
    if (order_.empty()) Fail(MessagePrefix() + QStringLiteral("Cannot perform this operation on an empty dataset"));
    if (state_ == dsEdit) Cancel();
    InternalDelete(order_[size_t(cur_)]);
    order_.erase(order_.begin() + cur_);
    inverseValid_ = false;
    int count = int(order_.size());
    if (count == 0) {
        cur_ = -1;
        eof_ = bof_ = true;
    } else {
        cur_ = std::min(cur_, count - 1);
        eof_ = bof_ = false;
    }
    DataEvent(deDataSetChange);
    if (AfterDelete) AfterDelete(this);
}

void TDataSet::CheckBrowseMode()
{
    if (!Active()) return;
    if (state_ == dsEdit || state_ == dsInsert) {
        DataEvent(deCheckBrowseMode);
        if (modified_ || state_ == dsEdit)
            Post();
        else
            Cancel();
    }
}

void TDataSet::InternalPost(int64_t, bool, int64_t) {}
void TDataSet::InternalDelete(int64_t) {}

void TDataSet::SortRecords(const std::function<bool(int64_t, int64_t)>& less, bool keepRecord)
{
    CheckActive();
    CheckBrowseMode();
    int64_t current = cur_ >= 0 ? int64_t(order_[size_t(cur_)]) : -1;
    std::stable_sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) { return less(a, b); });
    inverseValid_ = false;
    if (keepRecord && current >= 0) {
        cur_ = PositionOf(current);
        eof_ = bof_ = false;
    } else {
        cur_ = order_.empty() ? -1 : 0;
        bof_ = true;
        eof_ = order_.empty();
    }
    readPos_ = -1;
    DataEvent(deDataSetChange);
}

// ---------------------------------------------------------------- data source and link

TDataSource::~TDataSource()
{
    for (TDataLink* l : std::vector<TDataLink*>(links_)) l->SetDataSource(nullptr);
    if (dataSet_) dataSet_->DetachSource(this);
}

void TDataSource::SetDataSet(TDataSet* dataSet)
{
    if (dataSet == dataSet_) return;
    if (dataSet_) dataSet_->DetachSource(this);
    dataSet_ = dataSet;
    if (dataSet_) dataSet_->AttachSource(this);
    for (TDataLink* l : std::vector<TDataLink*>(links_)) l->DataEvent(deUpdateState, 0);
    if (OnStateChange) OnStateChange(this);
}

void TDataSource::SetEnabled(bool v)
{
    if (v == enabled_) return;
    enabled_ = v;
    for (TDataLink* l : std::vector<TDataLink*>(links_)) l->DataEvent(deUpdateState, 0);
}

TDataSetState TDataSource::State() const { return (dataSet_ && enabled_) ? dataSet_->State() : dsInactive; }

void TDataSource::DataEvent(TDataEvent event, intptr_t info)
{
    if (event == deUpdateState && OnStateChange) OnStateChange(this);
    if (!enabled_) return;
    for (TDataLink* l : std::vector<TDataLink*>(links_)) l->DataEvent(event, info);
    if (OnDataChange) {
        if (event == deFieldChange)
            OnDataChange(this, reinterpret_cast<TField*>(info));
        else if (event == deRecordChange || event == deDataSetChange || event == deDataSetScroll)
            OnDataChange(this, nullptr);
    }
}

void TDataSource::AddLink(TDataLink* link)
{
    if (std::find(links_.begin(), links_.end(), link) == links_.end()) links_.push_back(link);
}

void TDataSource::RemoveLink(TDataLink* link) { links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end()); }

TDataLink::~TDataLink()
{
    if (dataSource_) dataSource_->RemoveLink(this);
}

void TDataLink::SetDataSource(TDataSource* source)
{
    if (source == dataSource_) return;
    if (dataSource_) dataSource_->RemoveLink(this);
    dataSource_ = source;
    if (dataSource_) dataSource_->AddLink(this);
    DataEvent(deUpdateState, 0);
}

TDataSet* TDataLink::DataSet() const { return dataSource_ ? dataSource_->DataSet() : nullptr; }

bool TDataLink::Editing() const { return editing_; }

void TDataLink::SetBufferCount(int count)
{
    bufferCount_ = std::max(1, count);
    UpdateWindow(false);
}

int TDataLink::ActiveRecord() const
{
    TDataSet* ds = DataSet();
    if (!active_ || !ds) return 0;
    int pos = ds->readPos_ >= 0 ? ds->readPos_ : ds->cur_;
    return std::max(0, pos - first_);
}

void TDataLink::SetActiveRecord(int index)
{
    TDataSet* ds = DataSet();
    if (!active_ || !ds) return;
    int pos = first_ + index;
    ds->readPos_ = (pos == ds->cur_ || pos < 0 || pos >= ds->RecordCount()) ? -1 : pos;
}

int TDataLink::RecordCount() const
{
    TDataSet* ds = DataSet();
    if (!active_ || !ds) return 0;
    return std::clamp(ds->RecordCount() - first_, 0, bufferCount_);
}

int TDataLink::MoveBy(int distance)
{
    TDataSet* ds = DataSet();
    return ds ? ds->MoveBy(distance) : 0;
}

void TDataLink::UpdateRecord() { UpdateData(); }

void TDataLink::UpdateWindow(bool)
{
    TDataSet* ds = DataSet();
    if (!active_ || !ds) {
        first_ = 0;
        return;
    }
    int total = ds->RecordCount();
    int cur = ds->cur_;
    if (total == 0 || cur < 0) {
        first_ = 0;
        return;
    }
    if (cur < first_) first_ = cur;
    if (cur >= first_ + bufferCount_) first_ = cur - bufferCount_ + 1;
    if (first_ + bufferCount_ > total) first_ = std::max(0, total - bufferCount_);
}

void TDataLink::SetActive(bool v)
{
    if (v == active_) return;
    active_ = v;
    first_ = 0;
    UpdateWindow(true);
    ActiveChanged();
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info)
{
    TDataSet* ds = DataSet();
    switch (event) {
    case deUpdateState: {
        bool nowActive = dataSource_ && dataSource_->Enabled() && ds && ds->Active();
        SetActive(nowActive);
        bool nowEditing = nowActive && (ds->State() == dsEdit || ds->State() == dsInsert) && !readOnly_;
        if (nowEditing != editing_) {
            editing_ = nowEditing;
            EditingChanged();
        }
        break;
    }
    case deDataSetScroll:
        if (active_) {
            int old = first_;
            UpdateWindow(false);
            DataSetScrolled(old - first_);
        }
        break;
    case deDataSetChange:
        if (active_) {
            UpdateWindow(true);
            DataSetChanged();
        }
        break;
    case deLayoutChange:
        if (active_) {
            UpdateWindow(true);
            LayoutChanged();
        }
        break;
    case deFieldChange:
        if (active_) RecordChanged(reinterpret_cast<TField*>(info));
        break;
    case deRecordChange:
        if (active_) RecordChanged(nullptr);
        break;
    case deUpdateRecord:
        if (active_) UpdateData();
        break;
    case deCheckBrowseMode:
        if (active_) CheckBrowseMode();
        break;
    }
}
