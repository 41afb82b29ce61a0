#pragma once

// Counts in words, as the status bars and the pages write them.

#include <string>

// A count with thousands separated by commas: 21,734.
std::string with_thousands(long count);

// "1 corner", "87 corners", "21,734 edge pixels".
std::string counted(long count, const char* singular, const char* plural);

// " of 221", or nothing where the container gives no total.
std::string of_total(long total);
