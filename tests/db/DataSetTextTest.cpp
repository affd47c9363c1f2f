// The texts a data set shows for its values: floating values as the
// process's locale writes the shortest text that reads back as the same
// double (negative zero with its sign), whatever locale is the default at the
// moment of the call.
#include "DataSet.h"

#include <QLocale>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <limits>
#include <optional>
#include <random>

namespace {

// One float column filled straight into the row store.
class TFloatDataSet : public TDataSet {
public:
    explicit TFloatDataSet(std::vector<double> values) : values_(std::move(values)) { Open(); }

protected:
    void InternalOpen() override
    {
        FieldDefs().Add(QStringLiteral("X"), ftFloat);
        MutableStore().Reset({TRowStore::kReal});
        for (double v : values_) {
            MutableStore().AddReal(0, v);
            MutableStore().FinishRows(1);
        }
    }

private:
    std::vector<double> values_;
};

class TLocaleGuard {
public:
    explicit TLocaleGuard(const QLocale& loc) { QLocale::setDefault(loc); }
    ~TLocaleGuard() { QLocale::setDefault(old_); }

private:
    QLocale old_;
};

// Checks a float's text in the default locale: it reads back as the same
// double (the sign of zero included), it has no more significant digits than
// the shortest such text, and it is in scientific notation exactly when the
// decimal exponent is below -4 or above 14 (as psql writes doubles).
::testing::AssertionResult IsShortestText(const QString& text, double v)
{
    QLocale loc;
    if (!std::isfinite(v)) {
        if (text == loc.toString(v, 'g', QLocale::FloatingPointShortest)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << text.toStdString();
    }
    // Read back in the C locale once the locale's own marks are replaced
    // (Qt reads no exponent of the form "×10^").
    QString plain = text;
    plain.replace(loc.exponential(), QStringLiteral("e")).replace(loc.negativeSign(), QStringLiteral("-"));
    plain.replace(loc.positiveSign(), QStringLiteral("+")).replace(loc.decimalPoint(), QStringLiteral("."));
    bool ok = false;
    const double back = QLocale::c().toDouble(plain, &ok);
    if (!ok || std::memcmp(&back, &v, sizeof v) != 0)
        return ::testing::AssertionFailure() << text.toStdString() << " does not read back as " << v;
    char buf[64];
    const char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
    const std::string sci(static_cast<const char*>(buf), end);
    const size_t e = sci.find('e');
    int shortest = 0;
    for (size_t i = 0; i < e; ++i) shortest += std::isdigit(static_cast<unsigned char>(sci[i])) != 0;
    const int exponent = std::stoi(sci.substr(e + 1));
    int digits = 0;
    bool leading = true;
    const QString mantissa = text.section(loc.exponential(), 0, 0, QString::SectionCaseInsensitiveSeps);
    QString significant;
    for (QChar c : mantissa)
        if (c.isDigit()) {
            if (leading && c == QLatin1Char('0')) continue;
            leading = false;
            significant += c;
        }
    while (significant.endsWith(QLatin1Char('0')) && significant.size() > shortest) significant.chop(1);
    digits = int(significant.size());
    if (v != 0 && digits > shortest)
        return ::testing::AssertionFailure() << text.toStdString() << " has " << digits << " digits, " << shortest << " do";
    const bool scientific = text.contains(loc.exponential(), Qt::CaseInsensitive);
    if (v != 0 && scientific != (exponent < -4 || exponent > 14))
        return ::testing::AssertionFailure() << text.toStdString() << " notation for exponent " << exponent;
    return ::testing::AssertionSuccess();
}

std::vector<double> Values()
{
    std::vector<double> v = {0.0, -0.0, 1, -1, 0.1, 0.5, -2.5, 100, 123456.789, 1.0 / 3, 2.0 / 3,
                             1e14, 1e15, 1e16, 999999999999999.0, 9999999999999998.0, 123456789012345678.0,
                             1e-4, 1e-5, 0.0001234, 1e21, 1e-300, 5e-324, std::numeric_limits<double>::max(),
                             // exact ties at the 15th digit, which Qt rounds away from zero
                             112589990684262.5, -112589990684262.5, 112589990684263.5, 0.1000000000000005,
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
    std::mt19937_64 rng(20240229);
    std::uniform_int_distribution<uint64_t> bits;
    for (int i = 0; i < 20000; ++i) {
        uint64_t b = bits(rng);
        double d;
        std::memcpy(&d, &b, sizeof d);
        v.push_back(d);
    }
    std::uniform_real_distribution<double> near(-1e6, 1e6);
    for (int i = 0; i < 20000; ++i) v.push_back(near(rng));
    for (int i = 1; i < 20000; ++i) {
        v.push_back(i / 3.0);
        // The same after a trip through 15-digit text, as drivers hand values over.
        char text[40];
        std::snprintf(text, sizeof text, "%.15g", i / 3.0);
        v.push_back(std::strtod(text, nullptr));
    }
    // Prices and measures: a few decimals, up to 15 digits, near the edges of fixed notation.
    for (int i = 1; i < 20000; ++i) {
        v.push_back(i * 1.25);
        v.push_back(-i / 100.0);
        v.push_back(i * 0.001);
        v.push_back(i * 1e-8);
        v.push_back(999999999999999.0 - i / 10.0);
        v.push_back(std::nextafter(i * 0.01, 1e300));
    }
    for (double d : {1e-4, 0.00012, 0.0001000000000001, 99999999999999.95, 999999999999999.9, 123456789012.345})
        for (double e : {d, -d, std::nextafter(d, 0.0), std::nextafter(d, 1e300)}) v.push_back(e);
    // Short values in every decade, the subnormal ones included.
    for (int e = -324; e <= 308; ++e)
        for (const char* m : {"1", "7", "1.5", "123456789012345", "999999999999999"}) {
            const double d = std::strtod((std::string(m) + "e" + std::to_string(e)).c_str(), nullptr);
            v.push_back(d);
            v.push_back(-d);
        }
    // Values of 16 digits ending in 5 (many of them exact ties) and their neighbours.
    for (int i = 0; i < 20000; ++i) {
        double d = std::strtod((std::to_string(bits(rng) % 100000000000000ull) + "5e" + std::to_string(int(bits(rng) % 30) - 15)).c_str(),
                               nullptr);
        v.push_back(d);
        v.push_back(std::nextafter(d, 0.0));
    }
    return v;
}

TEST(DataSetTextTest, FloatTextsAreTheLocalesShortestExactTexts)
{
    const std::vector<double> values = Values();
    TFloatDataSet ds(values);
    ASSERT_EQ(ds.RecordCount(), int(values.size()));
    TField* f = ds.Fields()[0];
    // Plain locales, one with a comma and a capital exponent mark, and one with
    // its own minus sign and exponent text.
    const QLocale locales[] = {QLocale::c(), QLocale(QLocale::German, QLocale::Germany),
                               QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::Swedish, QLocale::Sweden)};
    for (const QLocale& loc : locales) {
        TLocaleGuard guard(loc);
        int failures = 0;
        size_t i = 0;
        for (ds.First(); !ds.Eof(); ds.Next(), ++i) {
            const bool good = IsShortestText(f->DisplayText(), values[i]);
            EXPECT_TRUE(IsShortestText(f->DisplayText(), values[i])) << loc.name().toStdString();
            EXPECT_EQ(f->AsString(), f->DisplayText());
            if (!good && ++failures > 10) break;
        }
    }
    // Doubles that 15 digits would change, and zero of either sign.
    TLocaleGuard guard(QLocale::c());
    TFloatDataSet exact({3.141592653589793, 0.30000000000000004, -0.0, 0.0, 1e15, 1e14, 0.0001, 0.00001});
    const char* want[] = {"3.141592653589793", "0.30000000000000004", "-0", "0", "1e+15", "100000000000000", "0.0001", "1e-05"};
    int i = 0;
    for (exact.First(); !exact.Eof(); exact.Next(), ++i) EXPECT_EQ(exact.Fields()[0]->DisplayText(), QLatin1String(want[i]));
}

TEST(DataSetTextTest, TextsFollowTheDefaultLocaleWhenItChanges)
{
    TFloatDataSet ds({1234.5, -0.25});
    TField* f = ds.Fields()[0];
    {
        TLocaleGuard c(QLocale::c());
        EXPECT_EQ(f->DisplayText(), "1234.5");
        {
            TLocaleGuard de(QLocale(QLocale::German, QLocale::Germany));
            EXPECT_EQ(f->DisplayText(), "1234,5");
            ds.Next();
            EXPECT_EQ(f->AsString(), "-0,25");
        }
        EXPECT_EQ(f->AsString(), "-0.25");
        ds.First();
        EXPECT_EQ(f->DisplayText(), "1234.5");
    }
}

}  // namespace

namespace {

// Columns of every kind, filled through the editing interface.
class TMixedDataSet : public TDataSet {
public:
    struct TCol {
        const char* name;
        TFieldType type;
        int size;
    };
    TMixedDataSet(std::vector<TCol> cols, const std::vector<QVariantList>& rows) : cols_(std::move(cols))
    {
        Open();
        for (const QVariantList& row : rows) {
            Append();
            for (int i = 0; i < int(row.size()); ++i)
                if (!row[i].isNull()) Fields()[i]->SetValue(row[i]);
            Post();
        }
    }

protected:
    void InternalOpen() override
    {
        std::vector<TRowStore::TKind> kinds;
        for (const TCol& c : cols_) {
            FieldDefs().Add(QLatin1String(c.name), c.type, c.size);
            kinds.push_back(StorageKindOf(c.type));
        }
        MutableStore().Reset(kinds);
    }

private:
    std::vector<TCol> cols_;
};

TEST(DataSetTextTest, DisplayTextIntoABufferIsDisplayText)
{
    const std::vector<TMixedDataSet::TCol> cols = {
        {"I", ftInteger, 0},  {"L", ftLargeint, 0}, {"S", ftSmallint, 0}, {"F", ftFloat, 0},   {"C", ftCurrency, 0},
        {"T", ftString, 20},  {"B", ftBoolean, 0},  {"D", ftDate, 0},     {"DT", ftDateTime, 0}, {"M", ftMemo, 0},
        {"BL", ftBlob, 0},    {"BY", ftBytes, 4},   {"N", ftBCD, 2},      {"G", ftGuid, 38}};
    const QVariantList nulls(qsizetype(cols.size()));
    const std::vector<QVariantList> rows = {
        {7, QVariant::fromValue<qint64>(INT64_MIN), -3, 0.1, 12.5, "plain", true, QDate(2024, 2, 29),
         QDateTime(QDate(2023, 12, 31), QTime(23, 59, 58)), "memo", QByteArray("\x01\x02"), QByteArray("ab"), "12.50",
         "{00000000-0000-0000-0000-000000000001}"},
        nulls,
        {0, QVariant::fromValue<qint64>(INT64_MAX), 0, -0.0, 0.0, "", false, QDate(1899, 12, 30), QDateTime(QDate(2000, 1, 1), QTime(0, 0)),
         "", QByteArray(), QByteArray(), "-0.0", ""},
        {-1, 1, 1, 1e300, -1.5, "Zürich € 😀", true, QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), "3", "x"},
    };
    TMixedDataSet ds(cols, rows);
    QString out;    // one buffer for every cell, as a writer keeps it
    QString held;   // sometimes shares the buffer, so it must not be written into
    for (const QLocale& loc : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany)}) {
        TLocaleGuard guard(loc);
        int n = 0;
        for (ds.First(); !ds.Eof(); ds.Next()) {
            for (int i = 0; i < ds.FieldCount(); ++i) {
                TField* f = ds.Fields()[i];
                const QString before = held;
                f->GetDisplayText(out);
                const QString want = f->DisplayText();
                EXPECT_EQ(out, want) << f->FieldName().toStdString() << " record " << ds.RecNo();
                std::string utf8 = "kept";
                if (f->AppendDisplayUtf8(utf8))
                    EXPECT_EQ(utf8, "kept" + want.toStdString()) << f->FieldName().toStdString() << " record " << ds.RecNo();
                else
                    EXPECT_EQ(utf8, "kept") << f->FieldName().toStdString() << " record " << ds.RecNo();
                EXPECT_EQ(out.isNull(), want.isNull()) << f->FieldName().toStdString() << " record " << ds.RecNo();
                EXPECT_EQ(held, before);
                if (++n % 3 == 0) held = out;
            }
        }
    }
}

}  // namespace

namespace {

// Dates are written without Qt where the locale's short date format allows:
// the text must be Qt's own, in every locale, for every month and weekday,
// the smallest and largest years, and moments at and after midnight; inside
// a TFixedLocaleScope too, and a locale set after the scope is followed.
TEST(DataSetTextTest, DatesIntoABufferAreQtsTextInEveryLocale)
{
    const std::vector<TMixedDataSet::TCol> cols = {{"D", ftDate, 0}, {"DT", ftDateTime, 0}};
    std::vector<QVariantList> rows;
    for (const QDate& d : {QDate(1, 1, 1), QDate(999, 12, 31), QDate(1899, 12, 30), QDate(1970, 1, 1), QDate(2000, 2, 29),
                           QDate(9999, 12, 31)})
        rows.push_back({d, QDateTime(d, QTime(0, 0))});
    for (int m = 1; m <= 12; ++m) rows.push_back({QDate(2021, m, m + 3), QDateTime(QDate(2021, m, 28), QTime(m, 5, 6))});
    // Every hour, minutes and seconds of one and two digits, fractions.
    for (int h = 0; h < 24; ++h)
        rows.push_back({QDate(2024, 2, 29), QDateTime(QDate(2024, 2, 29), QTime(h, (h * 7) % 60, (h * 13) % 60, h * 41))});
    rows.push_back({QDate(9999, 12, 31), QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999))});
    rows.push_back({QDate(1, 1, 1), QDateTime(QDate(1, 1, 1), QTime(0, 0, 0, 1))});
    // Days spread over every century, leap days among them.
    for (qint64 jd = QDate(1, 1, 1).toJulianDay(); jd <= QDate(9999, 12, 31).toJulianDay(); jd += 1461 * 7 + 1) {
        const QDate d = QDate::fromJulianDay(jd);
        rows.push_back({d, QDateTime(d.addDays(59), QTime(0, 0))});
    }
    TMixedDataSet ds(cols, rows);
    const QLocale locales[] = {QLocale::c(),
                               QLocale(QLocale::English, QLocale::UnitedStates),
                               QLocale(QLocale::English, QLocale::UnitedKingdom),
                               QLocale(QLocale::German, QLocale::Germany),
                               QLocale(QLocale::French, QLocale::France),
                               QLocale(QLocale::Russian, QLocale::Russia),
                               QLocale(QLocale::Japanese, QLocale::Japan),
                               QLocale(QLocale::Chinese, QLocale::China),
                               QLocale(QLocale::Korean, QLocale::SouthKorea),
                               QLocale(QLocale::Arabic, QLocale::Egypt),
                               QLocale(QLocale::Persian, QLocale::Iran),
                               QLocale(QLocale::Hindi, QLocale::India),
                               QLocale(QLocale::Spanish, QLocale::Spain),
                               QLocale(QLocale::Polish, QLocale::Poland),
                               QLocale(QLocale::Hungarian, QLocale::Hungary),
                               QLocale(QLocale::Finnish, QLocale::Finland)};
    QString out;
    for (const QLocale& loc : locales) {
        TLocaleGuard guard(loc);
        for (int fixed = 0; fixed < 2; ++fixed) {
            std::optional<TFixedLocaleScope> scope;
            if (fixed) scope.emplace();
            for (ds.First(); !ds.Eof(); ds.Next()) {
                for (int i = 0; i < ds.FieldCount(); ++i) {
                    TField* f = ds.Fields()[i];
                    f->GetDisplayText(out);
                    const QDateTime v = f->AsDateTime();
                    // Qt's text of the date in the locale's short format (years whole).
                    QString format = loc.dateFormat(QLocale::ShortFormat);
                    format.replace(QRegularExpression(QStringLiteral("(?<!y)y{1,3}(?!y)")), QStringLiteral("yyyy"));
                    const std::string where = loc.name().toStdString() + " " + f->FieldName().toStdString() + " " +
                                              v.toString(Qt::ISODate).toStdString();
                    if (v.time() == QTime(0, 0)) { EXPECT_EQ(out, loc.toString(v.date(), format)) << where; }
                    EXPECT_EQ(out, f->DisplayText()) << where;
                    std::string utf8;
                    if (f->AppendDisplayUtf8(utf8)) {
                        EXPECT_EQ(utf8, out.toStdString()) << where;
                    }
                }
            }
        }
    }
}

}  // namespace
