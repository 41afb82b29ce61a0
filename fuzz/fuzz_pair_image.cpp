// The pair image on random sizes, with corners marked and circled anywhere
// in both halves, as the pair loop draws them: the whole image must equal the
// two halves drawn as frames of their own and put side by side, and the
// alignment bytes past the halves stay untouched.

#include <cstdlib>
#include <cstring>

#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/imgproc_c.h>

#include "fuzz/fuzz_input.h"
#include "pelmar/corners.h"
#include "pelmar/pair_image.h"

namespace {

constexpr int match_radius = 5;

void draw(IplImage* half, cv::Mat& alone, const CvPoint2D32f& corner)
{
    const int one = 1;
    mark_corners_color(half, &corner, &one, 0, 255, 0);
    cvCircle(half, cvPoint(static_cast<int>(corner.x), static_cast<int>(corner.y)), match_radius,
             cvScalar(10, 20, 180, 0), 1, 8, 0);
    IplImage alone_header = cvIplImage(alone);
    mark_corners_color(&alone_header, &corner, &one, 0, 255, 0);
    cvCircle(&alone_header, cvPoint(static_cast<int>(corner.x), static_cast<int>(corner.y)), match_radius,
             cvScalar(10, 20, 180, 0), 1, 8, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_input in{data, size};
    const int width = in.next_in(1, 400);
    const int height = in.next_in(1, 60);
    pair_image pair;
    fit_pair_image(pair, cvSize(width, height));
    IplImage* whole = pair.for_print.get();
    for (int i = 0; i < whole->imageSize; ++i)
        whole->imageData[i] = static_cast<char>(alignment_mark);
    cv::Mat left(height, width, CV_8UC3), right(height, width, CV_8UC3);
    for (cv::Mat* m : {&left, &right})
        for (int r = 0; r < height; ++r)
            for (int b = 0; b < 3 * width; ++b)
                m->ptr(r)[b] = static_cast<uchar>(in.next_byte());
    left.copyTo(cv::cvarrToMat(&pair.ramec1));
    right.copyTo(cv::cvarrToMat(&pair.ramec2));
    const int corners = in.next_in(0, 12);
    for (int i = 0; i < corners; ++i) {
        // Corners lie inside their frame, as the detector finds them.
        const CvPoint2D32f corner = {in.next_in(0, width * 8 - 1) / 8.0f, in.next_in(0, height * 8 - 1) / 8.0f};
        if (in.next_byte() & 1)
            draw(&pair.ramec2, right, corner);
        else
            draw(&pair.ramec1, left, corner);
    }
    cv::Mat expected;
    cv::hconcat(left, right, expected);
    if (cv::norm(cv::cvarrToMat(whole), expected, cv::NORM_INF) != 0 || !alignment_untouched(whole))
        std::abort();
    return 0;
}
