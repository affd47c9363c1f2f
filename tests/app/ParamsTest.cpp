// Parameter and macro values from the command line and the system values,
// and the value texts they turn into.
#include "Params.h"

#include <QLocale>
#include <gtest/gtest.h>

namespace {

struct TLocaleScope {
    explicit TLocaleScope(const QLocale& l) { QLocale::setDefault(l); }
    ~TLocaleScope() { QLocale::setDefault(QLocale::c()); }
};

TEST(ParamValues, DatesKeepTheirCenturyInLocalesWithTwoDigitYears)
{
    TLocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    SetParamClock([] { return QDateTime(QDate(2024, 3, 15), QTime(9, 30)); });
    TFieldType type = ftUnknown;
    QString value;
    ASSERT_TRUE(GetCmdLineParamValue(QStringLiteral("<<SYSTEM_DATE>>"), type, value, {}));
    EXPECT_EQ(type, ftDate);
    EXPECT_EQ(ParamValueOfText(ftDate, value).toDate(), QDate(2024, 3, 15)) << value.toStdString();
    // A short date typed with two digits lands in this century.
    EXPECT_EQ(ParamValueOfText(ftDate, QStringLiteral("15.03.24")).toDate(), QDate(2024, 3, 15));
    EXPECT_EQ(ParamValueOfText(ftDate, QStringLiteral("2024-03-15")).toDate(), QDate(2024, 3, 15));
    ASSERT_TRUE(GetCmdLineParamValue(QStringLiteral("<<SYSTEM_DATETIME>>"), type, value, {}));
    EXPECT_EQ(ParamValueOfText(ftDateTime, value).toDateTime().date(), QDate(2024, 3, 15)) << value.toStdString();
    SetParamClock(nullptr);
}

TEST(ParamValues, SwitchesAreReadOnlyInBatchModeAndOnlyWhenWellFormed)
{
    const QStringList args = {QStringLiteral("/queryparam_ID=[integer][7]"), QStringLiteral("-queryparam_N=[string][NULL]"),
                              QStringLiteral("/queryparam_BAD=[nosuchtype][1]"), QStringLiteral("/queryparam_BAD=[float][2.5]"),
                              QStringLiteral("/querymacro_TBL=[orders]"), QStringLiteral("/querymacro_X=orders")};
    struct TCase {
        bool batch;
        const char* name;
        bool found;
        TFieldType type;
        const char* value;
    } cases[] = {
        {true, "ID", true, ftInteger, "7"},   {true, "id", true, ftInteger, "7"},  // names match in any case
        {true, "N", true, ftString, "NULL"},  {true, "BAD", true, ftFloat, "2.5"},
        {false, "ID", false, ftUnknown, ""},
    };
    for (const TCase& c : cases) {
        // A run without a command line (the window's button) hands in none.
        const QStringList given = c.batch ? args : QStringList();
        TFieldType type = ftUnknown;
        QString value;
        EXPECT_EQ(GetCmdLineParamValue(QString::fromLatin1(c.name), type, value, given), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(type, c.type) << c.name;
            EXPECT_EQ(value, QString::fromLatin1(c.value)) << c.name;
        }
    }
    QString macro;
    EXPECT_TRUE(GetCmdLineMacroValue(QStringLiteral("tbl"), macro, args));
    EXPECT_EQ(macro, QStringLiteral("orders"));
    EXPECT_FALSE(GetCmdLineMacroValue(QStringLiteral("X"), macro, args));
    EXPECT_FALSE(GetCmdLineMacroValue(QStringLiteral("tbl"), macro, {}));
}

}  // namespace
