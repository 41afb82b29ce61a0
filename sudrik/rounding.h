#pragma once

// The line viewer's one rule for turning a real value into a whole number:
// truncate toward zero, then add 1 when the dropped fraction is 0.5 or more.
// Non-negative values round to nearest with halves up (2.5 gives 3); negative
// values are never moved away from zero (-2.7 gives -2, -0.4 gives 0), which
// is where this differs from library rounding. Callers pass only values whose
// integer part fits in 32 bits, never a NaN.
inline int round_to_int(double x)
{
    const int t = static_cast<int>(x);
    const double f = x - t;
    return f >= 0.5 ? t + 1 : t;
}
