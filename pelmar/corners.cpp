#include "pelmar/corners.h"

#include <opencv2/imgproc/imgproc_c.h>

namespace {

constexpr double quality_level = 0.1;
constexpr double min_distance = 10.0;
constexpr int block_size = 3;
constexpr int use_harris = 0;      // the minimum-eigenvalue measure
constexpr double harris_k = 0.4;   // unused by that measure

constexpr int mark_radius = 3;
constexpr int mark_thickness = 1;
constexpr int line_type = 8;
constexpr int shift = 0;
constexpr unsigned char white = 255;

constexpr int harris_block_size = 3;
constexpr int harris_aperture = 3;
constexpr double harris_response_k = 0.05;
constexpr double harris_threshold = 0.0001;
constexpr double harris_map_max = 255.0;

// The byte row of an image; a corner's x gives the column and its y the row,
// both truncated toward zero.
unsigned char* row_of(IplImage* image, float y)
{
    return reinterpret_cast<unsigned char*>(image->imageData)
           + static_cast<long>(static_cast<int>(y)) * image->widthStep;
}

}  // namespace

void detect_corners(const IplImage* gray, IplImage* eig_image, IplImage* temp_image,
                    CvPoint2D32f* corners, int* count)
{
    // The detector writes every corner it finds: an unbounded request could
    // run past the array, so "no bound" means the array's capacity.
    if (*count == 0)
        *count = corner_capacity;
    cvGoodFeaturesToTrack(gray, eig_image, temp_image, corners, count, quality_level,
                          min_distance, nullptr, block_size, use_harris, harris_k);
}

void mark_corners_gray(IplImage* image, const CvPoint2D32f* corners, const int* count)
{
    for (int i = 0; i < *count; ++i)
        row_of(image, corners[i].y)[static_cast<int>(corners[i].x)] = white;
}

void mark_corners_color(IplImage* image, const CvPoint2D32f* corners, const int* count,
                        double blue, double green, double red)
{
    const CvScalar color = cvScalar(blue, green, red, 0);
    for (int i = 0; i < *count; ++i) {
        const CvPoint center = cvPoint(static_cast<int>(corners[i].x),
                                       static_cast<int>(corners[i].y));
        unsigned char* pixel = row_of(image, corners[i].y) + 3 * center.x;
        pixel[0] = 0;
        pixel[1] = 255;
        pixel[2] = 0;
        cvCircle(image, center, mark_radius, color, mark_thickness, line_type, shift);
    }
}

void compute_harris_map(const IplImage* gray, IplImage* harris_input,
                        IplImage* harris_response, IplImage* harris_map)
{
    cvConvertScale(gray, harris_input, 1.0, 0.0);
    cvCornerHarris(harris_input, harris_response, harris_block_size, harris_aperture,
                   harris_response_k);
    cvThreshold(harris_response, harris_map, harris_threshold, harris_map_max,
                CV_THRESH_BINARY_INV);
}
