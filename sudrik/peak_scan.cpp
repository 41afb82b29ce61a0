#include "sudrik/peak_scan.h"

#include "sudrik/hough_acc.h"
#include "sudrik/line_renderer.h"

namespace {

constexpr int vote_threshold = 100;  // a cell is drawn above this

}  // namespace

void paint_peaks(IplImage* frame)
{
    for (int a = 0; a < hough_rows; ++a)
        for (int d = 0; d < hough_distances; ++d)
            if (hough_acc[a * hough_distances + d] > vote_threshold)
                draw_hough_line(frame, static_cast<unsigned>(d), static_cast<unsigned>(a));
}
