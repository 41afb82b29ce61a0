/*
 * Defines the C window functions itself, so a viewer linked with it calls these instead of
 * highgui's and needs no display. Each call works on one process-wide record, which the
 * window_double accessors hand out by reference: a test resets it, scripts the keys, runs the
 * viewer, then reads the lists. The record has no lock, so calls and reads from different threads
 * must not overlap.
 */
#include "tests/window_double.h"

#include <cstdio>
#include <deque>

#include <malloc.h>

#include <opencv2/core/core_c.h>
#include <opencv2/highgui/highgui_c.h>

namespace {

constexpr int key_when_unscripted = ' ';

struct record {
    std::vector<std::string> windows;
    std::vector<int> flags;
    std::vector<window_double::shown_image> shows;
    std::vector<int> waits;
    std::vector<std::string> events;
    std::deque<int> keys;
    bool record_shows = true;
    std::vector<long> heap_kib;
    std::vector<window_double::status_text> status_texts;
    bool refuse_status_bar = false;
};

record& recorded()
{
    static record instance;
    return instance;
}

// Bytes handed out by malloc and not yet freed, in every arena, mapped
// blocks included.
long heap_kib()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

}  // namespace

namespace window_double {

// Assigns over the one record rather than replacing it, so references from the accessors stay
// valid and see the emptied lists.
void reset() { recorded() = record{}; }

void script_keys(const std::vector<int>& keys)
{
    recorded().keys.assign(keys.begin(), keys.end());
}

const std::vector<std::string>& windows() { return recorded().windows; }
const std::vector<int>& window_flags() { return recorded().flags; }
const std::vector<shown_image>& shows() { return recorded().shows; }
const std::vector<int>& waits() { return recorded().waits; }
void record_shows(bool record) { recorded().record_shows = record; }
const std::vector<long>& heap_kib_at_waits() { return recorded().heap_kib; }
const std::vector<std::string>& events() { return recorded().events; }
const std::vector<status_text>& status_texts() { return recorded().status_texts; }
void refuse_status_bar(bool refuse) { recorded().refuse_status_bar = refuse; }

}  // namespace window_double

// The C entry points the viewers call, in place of highgui's.
int cvNamedWindow(const char* name, int flags)
{
    recorded().windows.emplace_back(name);
    recorded().flags.push_back(flags);
    recorded().events.push_back(std::string("create ") + name);
    return 1;
}

void cvShowImage(const char* name, const CvArr* image)
{
    if (!recorded().record_shows)
        return;
    // cvarrToMat only wraps the caller's pixels; without the clone, a viewer redrawing into the
    // same buffer would alter images already recorded.
    recorded().shows.push_back({name, cv::cvarrToMat(image).clone()});
    recorded().events.push_back(std::string("show ") + name);
}

void cvDisplayStatusBar(const char* name, const char* text, int delayms)
{
    if (recorded().refuse_status_bar)
        CV_Error(cv::Error::StsNotImplemented, "The library is compiled without QT support");
    // The show count stands still while record_shows is off, so after_shows counts kept images
    // only.
    recorded().status_texts.push_back({name, text, delayms, recorded().shows.size()});
}

int cvWaitKey(int delay)
{
    record& r = recorded();
    r.waits.push_back(delay);
    // The figure includes the record's own lists, which live on the same heap.
    r.heap_kib.push_back(heap_kib());
    if (r.record_shows)
        r.events.emplace_back("wait");
    if (r.keys.empty())
        return key_when_unscripted;
    const int key = r.keys.front();
    r.keys.pop_front();
    return key;
}
