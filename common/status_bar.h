#pragma once

// Where-am-I text in a window's status bar.

#include <string>

// Puts text into the status bar of the named window until the next text.
// Where highgui has no status bar (it raises), nothing is shown and nothing
// is said: the text is a help, the pictures are the viewer.
void show_status(const char* window, const std::string& text);

// A count with thousands separated by commas: 21,734.
std::string with_thousands(long count);

// "1 corner", "87 corners", "21,734 edge pixels".
std::string counted(long count, const char* singular, const char* plural);

// " of 221", or nothing where the container gives no total.
std::string of_total(long total);
