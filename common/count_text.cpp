/*
 * Groups a count's digits with commas, then builds the counted and total phrases on that text.
 */
#include "common/count_text.h"

std::string with_thousands(long count)
{
    std::string digits = std::to_string(count < 0 ? -count : count);
    // Works from the right so earlier insertions shift nothing still to come: 1234567 takes commas
    // at 4, then 1; 123 starts at 0 and takes none.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<size_t>(at), ",");
    return count < 0 ? "-" + digits : digits;
}

std::string counted(long count, const char* singular, const char* plural)
{
    return with_thousands(count) + " " + (count == 1 ? singular : plural);
}

std::string of_total(long total) { return total > 0 ? " of " + with_thousands(total) : ""; }
