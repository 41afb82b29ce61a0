#pragma once

// True when a window can be opened: DISPLAY or WAYLAND_DISPLAY is set, or
// QT_QPA_PLATFORM names a platform. Without one, Qt aborts the process on the
// first window, so the programs check this before creating any.
bool display_available();

// The one standard-error line a program prints when there is no display.
void report_no_display(const char* program);
