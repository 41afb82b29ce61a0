#pragma once

// How an export's memory budget is split over what it keeps in flight: the
// steps being worked ahead, the pictures waiting to be encoded as PNG, the
// pictures waiting for the video encoders. Each part holds at least one of
// its kind however small the budget, so a run too large for its budget
// still runs, one at a time. No share changes what is written, only how
// much is worked at once.

#include <cstddef>

struct memory_shares {
    size_t steps;           // the steps in flight, their images and buffers
    size_t pictures;        // pictures encoded as PNG or waiting to be
    size_t video_pictures;  // pictures waiting for the video encoders
};

// The shares of `budget` bytes, less `beside`: the bytes the run holds that no
// share bounds (the video encoders' look-ahead, fixed by their settings).
memory_shares share_memory(size_t budget, size_t beside);

// How many pictures of `picture_bytes` each fit in `bytes`: from 1 to `most`.
size_t pictures_within(size_t bytes, size_t picture_bytes, size_t most);
