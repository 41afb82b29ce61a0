#pragma once

// Where-am-I text in a window's status bar, its counts in the words of
// common/count_text.h.

#include <string>

#include "common/count_text.h"

// Puts text into the status bar of the named window until the next text.
// Where highgui has no status bar (it raises), nothing is shown and nothing
// is said: the text is a help, the pictures are the viewer.
void show_status(const char* window, const std::string& text);
