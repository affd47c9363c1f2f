// Doubles that are short decimals: the common case of stored prices and
// measures (1.25, 0.5, 1234.5) recognised with a few multiplications instead
// of a shortest-digits search.
#pragma once

#include <cmath>
#include <cstdint>

// A double from 1e-4 up to 1e15 that is the nearest double to a decimal of at
// most 15 significant digits: that decimal as digits / 10^scale, digits
// without trailing zeros where scale > 0 (1.25 gives 125 and 2). No other
// decimal of 15 digits or fewer reads as the same double, so these are its
// shortest digits. False for any other double.
inline bool ShortDecimal(double v, int64_t* digits, int* scale)
{
    static constexpr double kPow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const double a = std::fabs(v);
    if (!(a >= 1e-4 && a < 1e15)) return false;
    for (int k = 0; k < 16; ++k) {
        const double r = v * kPow10[k];
        if (!(std::fabs(r) < 1e15)) return false;
        const int64_t n = int64_t(r);
        // Both operands of the division are exact, so it gives the double
        // nearest to the decimal n / 10^k.
        if (double(n) != r || double(n) / kPow10[k] != v) continue;
        int64_t d = n;
        int s = k;
        while (s > 0 && d % 10 == 0) {
            d /= 10;
            --s;
        }
        *digits = d;
        *scale = s;
        return true;
    }
    return false;
}
