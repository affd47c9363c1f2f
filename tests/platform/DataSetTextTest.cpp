// The texts a data set shows for its values: floating values as the
// process's locale writes them with 15 significant digits, whatever locale
// is the default at the moment of the call.
#include "DataSet.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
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

// The text Qt writes for the value in the default locale, without groups.
QString QtText(double v)
{
    QLocale loc;
    loc.setNumberOptions(QLocale::OmitGroupSeparator);
    return loc.toString(v, 'g', 15);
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
    for (int i = 1; i < 20000; ++i) v.push_back(i / 3.0);
    // Values of 16 digits ending in 5 (many of them exact ties) and their neighbours.
    for (int i = 0; i < 20000; ++i) {
        double d = std::strtod((std::to_string(bits(rng) % 100000000000000ull) + "5e" + std::to_string(int(bits(rng) % 30) - 15)).c_str(),
                               nullptr);
        v.push_back(d);
        v.push_back(std::nextafter(d, 0.0));
    }
    return v;
}

TEST(DataSetTextTest, FloatTextsAreTheLocalesFifteenDigitTexts)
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
            const QString want = QtText(values[i]);
            EXPECT_EQ(f->DisplayText(), want) << loc.name().toStdString() << " value " << values[i];
            EXPECT_EQ(f->AsString(), want);
            if (f->DisplayText() != want && ++failures > 10) break;
        }
    }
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
