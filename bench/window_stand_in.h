#pragma once

// Stands in for OpenCV's window calls in the viewer benchmark: no window,
// no copy of what is shown. Each key wait looks for a set time, as a person
// would, then answers a space, or Esc once a set number of steps is shown.

#include <vector>

namespace stand_in {

// look_ms: how long each wait looks; steps: how many waits are answered
// with a space before one answers Esc (negative: never).
void configure(int look_ms, int steps);

// Milliseconds from each key (a wait's return) to the last show before the
// next wait: how long the viewer took to put up the next step.
const std::vector<double>& latencies_ms();

int waits();

}  // namespace stand_in
