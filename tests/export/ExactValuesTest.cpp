// Numbers and times written by the writers compared with the values they
// came from, under locales whose signs, digits, points and exponent marks
// differ from C: XML and CSV (and the DBF's numeric fields) must give back
// the value itself, whatever the process's locale.
#include "ADODB.h"
#include "ExportTestData.h"
#include "SavedRecordset.h"
#include "TestEnv.h"
#include "CodePage.h"
#include "kvDBGridExportDBF.h"
#include "kvDBGridExportHTML.h"
#include "kvDBGridExportXML.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QTemporaryDir>
#include <QLocale>
#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace exporttest;

namespace {

class TLocaleGuard {
public:
    explicit TLocaleGuard(const QLocale& loc) { QLocale::setDefault(loc); }
    ~TLocaleGuard() { QLocale::setDefault(old_); }

private:
    QLocale old_;
};

const char* const kLocales[] = {"C", "de_DE", "sv_SE", "fi_FI", "ar_EG", "ja_JP", "tr_TR", "nb_NO", "fa_IR"};

// A double read from C text, false for text that is not one whole number.
bool ReadDouble(const QString& text, double& v)
{
    const std::string s = text.toStdString();
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool SameDouble(double a, double b)
{
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

// A decimal text in its shortest form: no "+", no leading zeros, no
// trailing zeros after the point, "-0" as "0".
QString CanonicalDecimal(QString t)
{
    t = t.trimmed();
    bool negative = t.startsWith('-');
    if (negative || t.startsWith('+')) t.remove(0, 1);
    QString whole = t.section('.', 0, 0), frac = t.contains('.') ? t.section('.', 1) : QString();
    while (whole.size() > 1 && whole.startsWith('0')) whole.remove(0, 1);
    if (whole.isEmpty()) whole = "0";
    while (frac.endsWith('0')) frac.chop(1);
    if (whole == "0" && frac.isEmpty()) negative = false;
    return (negative ? "-" : "") + whole + (frac.isEmpty() ? QString() : "." + frac);
}

// Seeded doubles of every size and sign, with the awkward ones first.
QList<double> Doubles(uint32_t seed, int count)
{
    QList<double> v = {-2.5, 1.5e-7, -1e20, 0.1, -0.0, 123456789.125, 1e300, -1e-300, 5e-324,
                       std::numeric_limits<double>::max(), 9007199254740993.0, 1e15, 1e14, 0.0001, 0.00001};
    std::mt19937_64 rng(seed);
    for (int i = 0; i < count; ++i) {
        uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d)) continue;
        v << d;
    }
    return v;
}

QList<QString> Decimals(uint32_t seed, int count)
{
    QList<QString> v = {"-1234.5", "123456789012345678901234567890.123456789", "0.000000001", "-0.5", "99999999999999.9999",
                        "1.23456789"};
    std::mt19937 rng(seed);
    for (int i = 0; i < count; ++i) {
        QString s = rng() % 2 ? "-" : "";
        const int whole = int(rng() % 25) + 1, frac = int(rng() % 12);
        s += QString::number(rng() % 9 + 1);
        for (int k = 1; k < whole; ++k) s += QString::number(rng() % 10);
        if (frac > 0) {
            s += '.';
            for (int k = 0; k < frac; ++k) s += QString::number(rng() % 10);
        }
        v << s;
    }
    return v;
}

std::unique_ptr<TMemDataSet> NumberRows(const QList<double>& doubles, const QList<QString>& decimals)
{
    QList<QVariantList> rows;
    const qsizetype n = std::max(doubles.size(), decimals.size());
    for (qsizetype i = 0; i < n; ++i)
        rows.append({i < doubles.size() ? QVariant(doubles[i]) : QVariant(),
                     i < decimals.size() ? QVariant(decimals[i]) : QVariant(), QVariant(qint64(i) * 7919 - 500000)});
    TLocaleGuard c(QLocale::c());
    return std::make_unique<TMemDataSet>(QList<TColDef>{{"D", ftFloat}, {"N", ftBCD, 12, 40}, {"I", ftLargeint}}, rows);
}

QByteArray Save(TKVExport& e, TDataSet* ds)
{
    TDataSetExportGrid grid(ds);
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    QBuffer buf;
    buf.open(QIODevice::ReadWrite);
    e.SaveToStream(&buf);
    e.SetGrid(nullptr);
    return buf.data();
}

QString Seed(uint32_t seed, const char* locale) { return QStringLiteral("seed %1, locale %2").arg(seed).arg(locale); }

}  // namespace

TEST(ExactValues, XMLNumbersAreTheValuesUnderEveryLocale)
{
    const uint32_t seed = 20261213;
    const QList<double> doubles = Doubles(seed, 300);
    const QList<QString> decimals = Decimals(seed, 300);
    auto ds = NumberRows(doubles, decimals);
    for (const char* locale : kLocales) {
        TLocaleGuard g{QLocale(QString::fromLatin1(locale))};
        TKVExport2XML e;
        const QString out = QString::fromUtf8(Save(e, ds.get()));
        const QRegularExpression row(QStringLiteral("<ROW D=\"([^\"]*)\"(?: N=\"([^\"]*)\")? I=\"([^\"]*)\"/>"));
        int i = 0;
        for (auto m = row.globalMatch(out); m.hasNext(); ++i) {
            const auto r = m.next();
            ASSERT_LT(i, doubles.size());
            double d = 0;
            ASSERT_TRUE(ReadDouble(r.captured(1).replace('E', 'e'), d)) << r.captured(1).toStdString() << ", " << Seed(seed, locale).toStdString();
            EXPECT_TRUE(SameDouble(d, doubles[i])) << r.captured(1).toStdString() << " for " << doubles[i] << ", " << Seed(seed, locale).toStdString();
            EXPECT_EQ(r.captured(2), i < decimals.size() ? CanonicalDecimal(decimals[i]) : QString()) << Seed(seed, locale).toStdString();
            EXPECT_EQ(r.captured(3), QString::number(qint64(i) * 7919 - 500000)) << Seed(seed, locale).toStdString();
        }
        EXPECT_EQ(i, doubles.size()) << Seed(seed, locale).toStdString() << "\n" << out.left(2000).toStdString();
    }
}

TEST(ExactValues, CSVNumbersAreTheValuesUnderEveryLocale)
{
    const uint32_t seed = 77;
    const QList<double> doubles = Doubles(seed, 200);
    const QList<QString> decimals = Decimals(seed, 200);
    auto ds = NumberRows(doubles, decimals);
    for (const char* locale : kLocales) {
        TLocaleGuard g{QLocale(QString::fromLatin1(locale))};
        TKVExport2CSV e;
        const QStringList lines = QString::fromUtf8(Save(e, ds.get())).split("\r\n", Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), doubles.size() + 1) << Seed(seed, locale).toStdString();
        for (int i = 0; i < doubles.size(); ++i) {
            const QStringList cells = lines[i + 1].split(',');
            ASSERT_EQ(cells.size(), 3) << lines[i + 1].toStdString() << ", " << Seed(seed, locale).toStdString();
            double d = 0;
            ASSERT_TRUE(ReadDouble(cells[0], d)) << cells[0].toStdString() << ", " << Seed(seed, locale).toStdString();
            EXPECT_TRUE(SameDouble(d, doubles[i])) << cells[0].toStdString() << ", " << Seed(seed, locale).toStdString();
            if (i < decimals.size()) {
                EXPECT_EQ(CanonicalDecimal(cells[1]), CanonicalDecimal(decimals[i])) << Seed(seed, locale).toStdString();
            }
        }
    }
}

TEST(ExactValues, InfinityAndNaN)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // Decimals as the data layer takes them in (engines hand over the
    // server's "Infinity" and "NaN" as they stand).
    auto ds = NumberRows({inf, -inf, nan, 1.5}, {"inf", "-inf", "nan", "2"});
    for (const char* locale : {"C", "de_DE", "ar_EG"}) {
        TLocaleGuard g{QLocale(QString::fromLatin1(locale))};
        SCOPED_TRACE(locale);
        {
            // A data packet types the column r8: the value is left out (no
            // attribute, never an empty one) and said.
            TKVExport2XML e;
            const QByteArray out = Save(e, ds.get());
            EXPECT_TRUE(out.contains("<ROW I=\"-500000\"/>")) << out.toStdString();
            EXPECT_TRUE(out.contains("<ROW I=\"-492081\"/>")) << out.toStdString();
            EXPECT_TRUE(out.contains("<ROW I=\"-484162\"/>")) << out.toStdString();
            EXPECT_TRUE(out.contains("<ROW D=\"1.5\" N=\"2\" I=\"-476243\"/>")) << out.toStdString();
            EXPECT_FALSE(out.contains("=\"\"")) << out.toStdString();
            EXPECT_EQ(e.Losses(elNotFinite), 6);
        }
        {
            // The plain record set holds them as text.
            TKVExport2XML e;
            e.SetXMLSchema(0);
            const QByteArray out = Save(e, ds.get());
            EXPECT_EQ(out.count("<D>Infinity</D>"), 1) << out.toStdString();
            EXPECT_EQ(out.count("<D>-Infinity</D>"), 1) << out.toStdString();
            EXPECT_EQ(out.count("<D>NaN</D>"), 1) << out.toStdString();
            EXPECT_EQ(out.count("<N>-Infinity</N>"), 1) << out.toStdString();
            EXPECT_EQ(e.Losses(elNotFinite), 0);
        }
        {
            TKVExport2CSV e;
            const QByteArray out = Save(e, ds.get());
            EXPECT_TRUE(out.contains("\r\nInfinity,Infinity,-500000")) << out.toStdString();
            EXPECT_TRUE(out.contains("\r\n-Infinity,-Infinity,-492081")) << out.toStdString();
            EXPECT_TRUE(out.contains("\r\nNaN,NaN,-484162")) << out.toStdString();
        }
        {
            TKVExport2Text e;
            e.SetSeparator("\t");
            const QByteArray out = Save(e, ds.get());
            EXPECT_TRUE(out.contains("\r\nInfinity\tInfinity\t")) << out.toStdString();
            EXPECT_TRUE(out.contains("\r\nNaN\tNaN\t")) << out.toStdString();
        }
        {
            // A numeric field holds digits only: blank (NULL to readers), said.
            TKVExport2DBF e;
            e.SetVersion(dBaseIV);
            const QByteArray out = Save(e, ds.get());
            EXPECT_EQ(e.Losses(elNotFinite), 6);
            EXPECT_EQ(e.Losses(elNumberTooWide), 0);
            EXPECT_FALSE(out.contains('*'));
            EXPECT_FALSE(out.contains("inf")) << out.toStdString();
        }
    }
}

// The DBF's numeric fields from each value's own digits: a decimal with more
// digits than its field was described with widens the field; one that
// cannot fit any numeric field is said.
TEST(ExactValues, DBFDecimalsKeepTheirDigits)
{
    // Engines that read a decimal through a double may give its exponent
    // form ("-1.0e-08").
    const QList<QString> decimals = {"1.23456789", "-1234.5", "99999999999999.9999", "0.000000001", "12345678901234567890.12",
                                     "-1.0e-08", "2.5E+3"};
    QList<QVariantList> rows;
    for (const QString& d : decimals) rows.append({d});
    std::unique_ptr<TMemDataSet> ds;
    {
        TLocaleGuard c(QLocale::c());
        // Described as 28 digits, 6 after the point, as an unconstrained
        // numeric may be.
        ds = std::make_unique<TMemDataSet>(QList<TColDef>{{"N", ftBCD, 6, 28}}, rows);
    }
    TLocaleGuard g{QLocale(QStringLiteral("sv_SE"))};
    TKVExport2DBF e;
    e.SetVersion(dBaseIV);
    const QByteArray out = Save(e, ds.get());
    const int headerLength = uint8_t(out[8]) | uint8_t(out[9]) << 8;
    const int recordLength = uint8_t(out[10]) | uint8_t(out[11]) << 8;
    const int length = uint8_t(out[32 + 16]), dec = uint8_t(out[32 + 17]);
    EXPECT_EQ(dec, 9);
    EXPECT_EQ(length + 1, recordLength);
    for (int i = 0; i < decimals.size(); ++i) {
        const QString cell = QString::fromLatin1(out.mid(headerLength + i * recordLength + 1, length));
        const QString want = decimals[i] == "-1.0e-08" ? "-0.00000001" : decimals[i] == "2.5E+3" ? "2500" : decimals[i];
        EXPECT_EQ(CanonicalDecimal(cell), CanonicalDecimal(want)) << cell.toStdString();
    }
    EXPECT_EQ(e.Losses(elDigitsRounded), 0);
    EXPECT_EQ(e.Losses(elNumberTooWide), 0);

    // Past what the widest numeric field holds: the decimals are rounded
    // from the digits themselves, and said.
    std::unique_ptr<TMemDataSet> wide;
    {
        TLocaleGuard c(QLocale::c());
        wide = std::make_unique<TMemDataSet>(QList<TColDef>{{"N", ftBCD, 6, 28}},
                                             QList<QVariantList>{{"123456789012345678901234567890.123456789"}});
    }
    TKVExport2DBF w;
    w.SetVersion(dBaseIV);
    const QByteArray wout = Save(w, wide.get());
    const int wh = uint8_t(wout[8]) | uint8_t(wout[9]) << 8;
    const int wl = uint8_t(wout[32 + 16]);
    EXPECT_EQ(QString::fromLatin1(wout.mid(wh + 1, wl)).trimmed(), "123456789012345678901234567890.1");
    EXPECT_EQ(w.Losses(elDigitsRounded), 1);
}

TEST(ExactValues, SingleFloatsAreTheirShortestText)
{
    std::unique_ptr<TMemDataSet> ds;
    {
        TLocaleGuard c(QLocale::c());
        ds = std::make_unique<TMemDataSet>(QList<TColDef>{{"F", ftFloat, 0, 7}, {"D", ftFloat}},
                                           QList<QVariantList>{{double(0.1f), double(0.1f)}, {double(3.4028235e38f), 1.0 / 3}});
    }
    TKVExport2XML e;
    const QByteArray out = Save(e, ds.get());
    EXPECT_TRUE(out.contains("<ROW F=\"0.1\" D=\"0.10000000149011612\"/>")) << out.toStdString();
    EXPECT_TRUE(out.contains("<ROW F=\"3.4028235E38\" D=\"0.3333333333333333\"/>")) << out.toStdString();
}

TEST(ExactValues, FractionsOfASecondStayInTextFormats)
{
    std::unique_ptr<TMemDataSet> ds;
    {
        TLocaleGuard c(QLocale::c());
        ds = std::make_unique<TMemDataSet>(
            QList<TColDef>{{"T", ftTime}, {"S", ftDateTime}},
            QList<QVariantList>{{QTime(12, 34, 56, 789), QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59, 50))},
                                {QTime(1, 2, 3), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 5))}});
    }
    for (const char* locale : kLocales) {
        TLocaleGuard g{QLocale(QString::fromLatin1(locale))};
        TKVExport2Text e;
        e.SetSeparator("\t");
        const QStringList lines = QString::fromUtf8(Save(e, ds.get())).split("\r\n", Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 3);
        // The digits of each cell, whatever digits and separators the locale
        // writes them with.
        auto digits = [](const QString& text) {
            QString d;
            for (QChar c : text)
                if (c.isDigit()) d += QChar('0' + c.digitValue());
            return d;
        };
        const QStringList first = lines[1].split('\t'), second = lines[2].split('\t');
        EXPECT_TRUE(digits(first[0]).endsWith("3456789")) << first[0].toStdString() << " " << locale;
        EXPECT_TRUE(digits(first[1]).endsWith("595905")) << first[1].toStdString() << " " << locale;
        EXPECT_TRUE(digits(second[0]).endsWith("0203") || digits(second[0]).endsWith("203")) << second[0].toStdString();
        EXPECT_TRUE(digits(second[1]).endsWith("0405005")) << second[1].toStdString() << " " << locale;
        EXPECT_FALSE(e.HasLosses());
    }
}

// A dBase field name is bytes of the table's code page: names with
// characters it lacks, and empty names, become names it holds, unique, and
// the summary says so; names it holds stay.
TEST(ExactValues, DBFFieldNamesTheCodePageLacksAreSaid)
{
    std::unique_ptr<TMemDataSet> ds;
    {
        TLocaleGuard c(QLocale::c());
        ds = std::make_unique<TMemDataSet>(
            QList<TColDef>{{QString::fromUtf8("Имя"), ftString, 5}, {QString::fromUtf8("Цена"), ftInteger}, {"", ftInteger},
                           {"PLAIN", ftInteger}},
            QList<QVariantList>{{"a", 1, 2, 3}});
    }
    struct Case {
        uint8_t languageID;
        QStringList names;
        int notes;
    };
    const Case cases[] = {
        {0x26, {QString::fromUtf8("ИМЯ"), QString::fromUtf8("ЦЕНА"), "FIELD3", "PLAIN"}, 1},  // code page 866
        {0x1B, {"FIELD1", "FIELD2", "FIELD3", "PLAIN"}, 3},  // code page 437: nothing of the names is left
    };
    for (const Case& c : cases) {
        TKVExport2DBF e;
        e.SetVersion(dBaseIV);
        e.SetLanguageID(c.languageID);
        const QByteArray out = Save(e, ds.get());
        QStringList names;
        for (int i = 0; i < 4; ++i) {
            const QByteArray raw = out.mid(32 + 32 * i, 11);
            names << codepage::Decode(raw.left(raw.indexOf('\0')), c.languageID == 0x26 ? "866" : "437");
        }
        EXPECT_EQ(names, c.names);
        const QStringList lines = e.TakeLosses();
        EXPECT_EQ(lines.size(), c.notes) << lines.join("\n").toStdString();
        EXPECT_TRUE(lines.join("\n").contains("A field without a name was written as \"FIELD3\".")) << lines.join("\n").toStdString();
    }
}

// Texts of unknown size (a computed column such as DBNUM, a TEXT column)
// are character fields sized from their values; only a field with a value
// longer than a character field holds becomes a memo field, every value
// whole, and then a NULL stays NULL and an empty text becomes NULL (said).
TEST(ExactValues, DBFTextsOfUnknownSizeAreCharacterFieldsSizedFromTheirValues)
{
    QTemporaryDir dir;
    const QString longText = QString(300, QLatin1Char('x')) + QStringLiteral("end");
    auto ds = std::make_unique<TMemDataSet>(QList<TColDef>{{"DBNUM", ftString, 0}, {"SHORT", ftString, 300}, {"LONG", ftString, 0}},
                                            QList<QVariantList>{{"1", "a", "short"},
                                                                {"12", "", longText},
                                                                {"3", QVariant(), ""},
                                                                {"4", "abc", QVariant()}});
    TKVExport2DBF e;
    e.SetVersion(dBaseV);
    e.SetMemoBlockSize(512);  // as a run writes it (dbfread assumes it)
    TDataSetExportGrid grid(ds.get());
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    const QString file = dir.filePath("t.dbf");
    e.SaveToFile(file);
    e.SetGrid(nullptr);
    QString out;
    const QString script = dir.filePath("read.py");
    testenv::WriteFile(script, "import sys, dbfread\n"
                               "t = dbfread.DBF(sys.argv[1])\n"
                               "print([(f.name, f.type, f.length) for f in t.fields])\n"
                               // dbfread reads a dBase IV memo 8 bytes past its end.
                               "for r in t: print(repr([v.rstrip(' \\x00') if isinstance(v, str) else v for v in r.values()]))\n");
    ASSERT_EQ(testenv::RunCommand("/usr/bin/python3 '" + script + "' '" + file + "' 2>&1", &out), 0) << out.toStdString();
    EXPECT_EQ(out.toStdString(), "[('DBNUM', 'C', 2), ('SHORT', 'C', 3), ('LONG', 'M', 10)]\n"
                                 "['1', 'a', 'short']\n"
                                 "['12', '', '" + longText.toStdString() + "']\n"
                                 "['3', '', None]\n"
                                 "['4', 'abc', None]\n");
    const QStringList losses = e.TakeLosses();
    EXPECT_EQ(losses, (QStringList{"1 NULL text(s) were written as empty text: a character field holds no NULL.",
                                   "1 empty text(s) were written as NULL: a memo field holds no empty text."}))
        << losses.join("\n").toStdString();
}

// A data packet states the width of its text fields before the rows: a
// field of unknown size (a memo, a blob shown as hex) gets the width of its
// widest value once it is written, and a field whose declared size a value
// passes is said.
TEST(ExactValues, XMLWidthsAreAtLeastTheTextWritten)
{
    auto ds = std::make_unique<TMemDataSet>(
        QList<TColDef>{{"M", ftMemo}, {"S", ftString, 4}, {"B", ftBlob}},
        QList<QVariantList>{{QString::fromUtf8("éé long text"), "abcdefgh", QByteArray("\x01\x02\x03", 3)}, {"x", "ab", QVariant()}});
    TKVExport2XML e;
    e.SetIncludeMemo(true);
    const QByteArray out = Save(e, ds.get());
    // The width is written again in the room kept for it (twelve bytes).
    EXPECT_TRUE(out.contains("<FIELD attrname=\"M\" fieldtype=\"string\" WIDTH=\"12\"" + QByteArray(9, ' ') + "/>")) << out.toStdString();
    EXPECT_TRUE(out.contains("<FIELD attrname=\"S\" fieldtype=\"string\" WIDTH=\"4\"/>")) << out.toStdString();
    EXPECT_TRUE(out.contains("<FIELD attrname=\"B\" fieldtype=\"string\" WIDTH=\"8\"" + QByteArray(10, ' ') + "/>")) << out.toStdString();
    EXPECT_TRUE(out.contains("B=\"0x010203\"")) << out.toStdString();
    EXPECT_EQ(e.TakeLosses(), QStringList{"The width stated for S (4) is smaller than its widest value (8 characters)."});
}

// Saved recordsets (the ADO XML persistence format) type currency as
// "fixed.14.4" or as "number" with rs:dbtype="currency": a 64-bit count of
// ten-thousandths, up to 922337203685477.5807. Read into the program and
// written to XML and CSV, every value keeps its four decimals (a double
// held 15 digits of them), and the XML types the column as currency.
TEST(ExactValues, SavedRecordsetCurrencyKeepsItsFourDecimals)
{
    std::mt19937_64 rng(2027);
    QList<int64_t> units = {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(), 12345678901234567LL,
                            -1, 1, 0, 10000, -5, 99999999999999999LL};
    for (int i = 0; i < 300; ++i) {
        const int digits = int(rng() % 19) + 1;
        int64_t v = int64_t(rng() % uint64_t(std::pow(10.0, std::min(digits, 18))));
        if (rng() % 2) v = -v;
        units << v;
    }
    auto text = [](int64_t v) {
        const uint64_t m = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
        return QStringLiteral("%1%2.%3").arg(v < 0 ? "-" : "").arg(m / 10000).arg(m % 10000, 4, 10, QLatin1Char('0'));
    };
    QString xml = QStringLiteral(
        "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'"
        " xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'><s:Schema id='RowsetSchema'>"
        "<s:ElementType name='row' content='eltOnly'>"
        "<s:AttributeType name='F'><s:datatype dt:type='fixed.14.4'/></s:AttributeType>"
        "<s:AttributeType name='C'><s:datatype dt:type='number' rs:dbtype='currency' dt:maxLength='8'/></s:AttributeType>"
        "</s:ElementType></s:Schema><rs:data>");
    for (int64_t v : units) xml += QStringLiteral("<z:row F='%1' C='%1'/>").arg(text(v));
    xml += QStringLiteral("</rs:data></xml>");
    TADOTable t;
    t.SetRecordset(TSavedRecordset::FromXml(xml.toUtf8()));
    ASSERT_TRUE(t.Active());
    for (const char* locale : {"C", "de_DE", "ar_EG"}) {
        TLocaleGuard g{QLocale(QString::fromLatin1(locale))};
        TKVExport2XML x;
        const QString out = QString::fromUtf8(Save(x, &t));
        EXPECT_TRUE(out.contains(QStringLiteral("<FIELD attrname=\"F\" fieldtype=\"r8\" SUBTYPE=\"Money\"/>"))) << out.left(600).toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("<FIELD attrname=\"C\" fieldtype=\"r8\" SUBTYPE=\"Money\"/>"))) << out.left(600).toStdString();
        const QRegularExpression row(QStringLiteral("<ROW F=\"([^\"]*)\" C=\"([^\"]*)\"/>"));
        int i = 0;
        for (auto m = row.globalMatch(out); m.hasNext(); ++i) {
            const auto r = m.next();
            ASSERT_LT(i, units.size());
            EXPECT_EQ(CanonicalDecimal(r.captured(1)).toStdString(), CanonicalDecimal(text(units[i])).toStdString()) << locale;
            EXPECT_EQ(CanonicalDecimal(r.captured(2)).toStdString(), CanonicalDecimal(text(units[i])).toStdString()) << locale;
        }
        EXPECT_EQ(i, units.size()) << locale;
        TKVExport2CSV c;
        const QStringList lines = QString::fromUtf8(Save(c, &t)).split("\r\n", Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), units.size() + 1) << locale;
        for (int k = 0; k < units.size(); ++k) {
            const QStringList cells = lines[k + 1].split(',');
            ASSERT_EQ(cells.size(), 2) << lines[k + 1].toStdString();
            for (const QString& cell : cells)
                EXPECT_EQ(CanonicalDecimal(cell).toStdString(), CanonicalDecimal(text(units[k])).toStdString()) << locale;
        }
    }
}

// A Visual FoxPro currency field (Y: eight bytes, a 64-bit count of
// ten-thousandths) read by the desktop engine is a currency column: the
// XML types it as one (r8, SUBTYPE="Money"), and XML, CSV, HTML and DBF
// write each value to the fourth decimal, 1234567890123.4567 and the
// 64-bit limits among seeded ones.
TEST(ExactValues, FoxProCurrencyIsACurrencyColumnOfExactValues)
{
    std::mt19937_64 rng(5);
    QList<int64_t> units = {12345678901234567LL, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(),
                            15000, -1, 0, 10000};
    for (int i = 0; i < 200; ++i) {
        int64_t v = int64_t(rng() % uint64_t(std::pow(10.0, double(rng() % 19))));
        units << ((rng() & 1) ? -v : v);
    }
    auto text = [](int64_t v) {
        const uint64_t m = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
        return QStringLiteral("%1%2.%3").arg(v < 0 ? "-" : "").arg(m / 10000).arg(m % 10000, 4, 10, QLatin1Char('0'));
    };
    // The table: a header of 32 bytes, one field descriptor, the end mark,
    // the 263 bytes of the database container's name, then the records.
    QByteArray dbf(32, '\0');
    dbf[0] = 0x30;
    dbf[1] = 126;
    dbf[2] = 1;
    dbf[3] = 1;
    const int count = int(units.size()), headerLength = 32 + 32 + 1 + 263, recordLength = 1 + 8;
    for (int i = 0; i < 4; ++i) dbf[4 + i] = char((count >> (8 * i)) & 0xFF);
    dbf[8] = char(headerLength & 0xFF);
    dbf[9] = char(headerLength >> 8);
    dbf[10] = char(recordLength);
    dbf[29] = 0x03;  // Windows-1252
    QByteArray field(32, '\0');
    field.replace(0, 5, "MONEY");
    field[11] = 'Y';
    field[12] = 1;  // its offset in the record
    field[16] = 8;
    field[17] = 4;
    dbf += field;
    dbf += '\r';
    dbf += QByteArray(263, '\0');
    for (int64_t v : units) {
        dbf += ' ';
        for (int i = 0; i < 8; ++i) dbf += char((uint64_t(v) >> (8 * i)) & 0xFF);
    }
    dbf += '\x1a';
    QTemporaryDir dir;
    testenv::WriteFile(dir.filePath("vfp.dbf"), dbf);
    TADOConnection c;
    c.SetLoginPrompt(false);
    c.SetConnectionString("Driver={Microsoft Visual FoxPro Driver};SourceType=DBF;SourceDB=" + dir.path() + ";");
    c.Open();
    TADOQuery q;
    q.SetConnection(&c);
    q.SetSQL({"select money from vfp"});
    q.Open();
    ASSERT_EQ(q.RecordCount(), units.size());

    TLocaleGuard g{QLocale(QStringLiteral("de_DE"))};
    TKVExport2XML x;
    const QString xml = QString::fromUtf8(Save(x, &q));
    EXPECT_TRUE(xml.contains(QStringLiteral("fieldtype=\"r8\" SUBTYPE=\"Money\""))) << xml.left(600).toStdString();
    const QRegularExpression row(QStringLiteral("<ROW [A-Za-z]+=\"([^\"]*)\"/>"));
    int i = 0;
    for (auto m = row.globalMatch(xml); m.hasNext(); ++i) {
        const auto r = m.next();
        ASSERT_LT(i, units.size());
        EXPECT_EQ(CanonicalDecimal(r.captured(1)).toStdString(), CanonicalDecimal(text(units[i])).toStdString());
    }
    EXPECT_EQ(i, units.size());

    TKVExport2CSV csv;
    const QStringList lines = QString::fromUtf8(Save(csv, &q)).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), units.size() + 1);
    for (int k = 0; k < units.size(); ++k)
        EXPECT_EQ(CanonicalDecimal(lines[k + 1]).toStdString(), CanonicalDecimal(text(units[k])).toStdString());

    // The HTML shows the digits with the locale's decimal comma.
    TKVExport2HTML html;
    const QString page = QString::fromUtf8(Save(html, &q));
    EXPECT_TRUE(page.contains(QStringLiteral("1234567890123,4567"))) << page.left(2000).toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("-922337203685477,5808")));

    TKVExport2DBF d;
    d.SetVersion(dBaseIV);
    const QByteArray out = Save(d, &q);
    const int h = uint8_t(out[8]) | uint8_t(out[9]) << 8, rl = uint8_t(out[10]) | uint8_t(out[11]) << 8;
    const int length = uint8_t(out[32 + 16]);
    EXPECT_EQ(uint8_t(out[32 + 17]), 4);
    for (int k = 0; k < units.size(); ++k) {
        const QString cell = QString::fromLatin1(out.mid(h + k * rl + 1, length));
        // -922337203685477.5808 is 21 characters, one more than an N field of
        // dBase IV holds: left out and counted.
        if (units[k] == std::numeric_limits<int64_t>::min()) continue;
        EXPECT_EQ(CanonicalDecimal(cell).toStdString(), CanonicalDecimal(text(units[k])).toStdString());
    }
    EXPECT_EQ(d.Losses(elDigitsRounded), 0);
    EXPECT_EQ(d.Losses(elNumberTooWide), 1);

    // A FoxPro table's own currency field holds the same ten-thousandths.
    TKVExport2DBF fox;
    fox.SetVersion(dFoxPro);
    const QByteArray fout = Save(fox, &q);
    const int fh = uint8_t(fout[8]) | uint8_t(fout[9]) << 8, frl = uint8_t(fout[10]) | uint8_t(fout[11]) << 8;
    EXPECT_EQ(fout[32 + 11], 'Y');
    const int offset = uint8_t(fout[32 + 12]) | uint8_t(fout[32 + 13]) << 8;
    for (int k = 0; k < units.size(); ++k) {
        uint64_t u = 0;
        for (int b = 7; b >= 0; --b) u = (u << 8) | uint8_t(fout[fh + k * frl + (offset ? offset : 1) + b]);
        EXPECT_EQ(int64_t(u), units[k]) << k;
    }
    EXPECT_EQ(fox.Losses(elDigitsRounded), 0);
}
