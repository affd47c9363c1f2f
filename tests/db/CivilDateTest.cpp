// The arithmetic Julian day of a date is QDate's for every day of the years
// it takes, and it declines exactly the dates QDate calls invalid there and
// every date of other years.
#include "CivilDate.h"

#include <QDate>

#include <gtest/gtest.h>

TEST(CivilDate, EveryDayOfYearsOneTo9999IsQDatesJulianDay)
{
    QDate date(1, 1, 1);
    const QDate end(9999, 12, 31);
    int64_t days = 0;
    for (; date <= end; date = date.addDays(1), ++days) {
        int64_t jd = 0;
        ASSERT_TRUE(CivilJulianDay(date.year(), date.month(), date.day(), &jd)) << date.toString(Qt::ISODate).toStdString();
        ASSERT_EQ(jd, date.toJulianDay()) << date.toString(Qt::ISODate).toStdString();
    }
    EXPECT_EQ(days, 3652059);
}

TEST(CivilDate, DeclinesWhatQDateCallsInvalidAndOtherYears)
{
    for (int year : {1, 4, 100, 400, 1900, 2000, 2023, 2024, 9999}) {
        for (int month = -1; month <= 13; ++month) {
            for (int day = -1; day <= 32; ++day) {
                int64_t jd = 0;
                EXPECT_EQ(CivilJulianDay(year, month, day, &jd), QDate(year, month, day).isValid())
                    << year << "-" << month << "-" << day;
            }
        }
    }
    const int others[][3] = {{0, 1, 1}, {-1, 12, 31}, {-4713, 1, 1}, {10000, 1, 1}, {32767, 12, 31}, {-32768, 1, 1}};
    for (const auto& d : others) {
        int64_t jd = 0;
        EXPECT_FALSE(CivilJulianDay(d[0], d[1], d[2], &jd)) << d[0];
    }
}
