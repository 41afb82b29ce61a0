/*
 * Times a caller's loop without a window, through one shared state: each show stamps the clock,
 * the next key wait turns that stamp into a latency, and configure clears it all before a run.
 */
#include "bench/window_stand_in.h"

#include <chrono>
#include <thread>

#include <opencv2/core/core_c.h>
#include <opencv2/highgui/highgui_c.h>  // the declarations these stand in for

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int space_key = ' ';
constexpr int esc_key = 27;

struct state {
    int look_ms = 0;
    int steps = -1;
    int waits = 0;
    bool key_pressed = false;
    clock_type::time_point key_at;
    clock_type::time_point last_show;
    std::vector<double> latencies;
};

state& current()
{
    static state s;
    return s;
}

}  // namespace

namespace stand_in {

void configure(int look_ms, int steps)
{
    current() = state{};
    current().look_ms = look_ms;
    current().steps = steps;
}

const std::vector<double>& latencies_ms() { return current().latencies; }
int waits() { return current().waits; }

}  // namespace stand_in

int cvNamedWindow(const char*, int) { return 1; }

void cvShowImage(const char*, const CvArr*) { current().last_show = clock_type::now(); }

void cvDisplayStatusBar(const char*, const char*, int) {}

int cvWaitKey(int)
{
    state& s = current();
    // The first wait has no earlier key to measure from, so three waits give two latencies.
    if (s.key_pressed)
        s.latencies.push_back(std::chrono::duration<double, std::milli>(s.last_show - s.key_at).count());
    ++s.waits;
    if (s.look_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(s.look_ms));
    // Read after the sleep, so the looking time is not counted as latency.
    s.key_at = clock_type::now();
    s.key_pressed = true;
    // The count already includes this call: with steps 2, the first two waits answer a space and
    // the third Esc.
    return s.steps >= 0 && s.waits > s.steps ? esc_key : space_key;
}
