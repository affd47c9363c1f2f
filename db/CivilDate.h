// Julian day numbers (QDate's count of days, on the proleptic Gregorian
// calendar) of the dates of years 1 to 9999 by arithmetic alone: an engine
// turns every date value of a result into one, and QDate's general path
// (other calendars, any year) costs several times as much.
#pragma once

#include <cstdint>

// The Julian day of the date when its year is 1 to 9999 and the month and day
// exist in it; false for any other date (QDate then decides).
inline bool CivilJulianDay(int year, int month, int day, int64_t* julianDay)
{
    static constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kMonthDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
    // Days since 1 March of year 0, counting years from March so that the
    // leap day comes last; 1,721,120 is the Julian day of that 1 March.
    const int y = month <= 2 ? year - 1 : year;
    const int era = y / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    *julianDay = int64_t(era) * 146097 + dayOfEra + 1721120;
    return true;
}
