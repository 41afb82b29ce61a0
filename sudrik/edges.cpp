#include "sudrik/edges.h"

#include <cstdio>
#include <cstring>
#include <algorithm>

#include <opencv2/imgproc/imgproc_c.h>

namespace {

constexpr const char* not_one_channel_message = "Canny-obrazek ma vic nez jeden kanal\n";

// Canny takes its thresholds to whole numbers with cvFloor, which has no
// answer for a value beyond an int. A threshold above this one is above any
// gradient size Canny forms, so it finds what this one finds: no edge.
constexpr double highest_threshold = 1 << 30;

// cvCanny's own reading of its aperture: the Sobel aperture in the low byte,
// a flag above for the L2 norm.
constexpr int aperture_bits = 255;

void canny_or_opencv(const IplImage* image, IplImage* edges, double threshold1, double threshold2, int aperture,
                     canny_space& space)
{
    const cv::Mat source = cv::cvarrToMat(image);
    cv::Mat target = cv::cvarrToMat(edges);
    if (canny_covers(source.type(), source.size(), aperture & aperture_bits) && target.type() == CV_8UC1
        && target.size() == source.size())
        canny_into(source, target, threshold1, threshold2, (aperture & CV_CANNY_L2_GRADIENT) != 0, space);
    else
        cvCanny(image, edges, threshold1, threshold2, aperture);
}

}  // namespace

IplImage* canny_edges(const IplImage* image, double threshold1, double threshold2, double aperture)
{
    if (image->nChannels != 1) {
        std::printf("%s", not_one_channel_message);
        return nullptr;
    }
    IplImage* edges = cvCreateImage(cvGetSize(image), IPL_DEPTH_8U, 1);
    // The vote count reads every stored byte of a row; cvCreateImage leaves
    // the alignment bytes uninitialised and cvCanny does not write them.
    std::memset(edges->imageData, 0, edges->imageSize);
    canny_space space;
    canny_edges_into(image, edges, threshold1, threshold2, aperture, space);
    return edges;
}

void canny_edges_into(const IplImage* image, IplImage* edges, double threshold1, double threshold2,
                      double aperture, canny_space& space)
{
    canny_or_opencv(image, edges, threshold1, threshold2, static_cast<int>(aperture), space);
}

void canny_edges_into(const IplImage* image, IplImage* edges, const line_settings& settings, canny_space& space)
{
    const int aperture = settings.canny_aperture | (settings.l2_gradient ? CV_CANNY_L2_GRADIENT : 0);
    canny_or_opencv(image, edges, std::min(settings.canny_low, highest_threshold),
                    std::min(settings.canny_high, highest_threshold), aperture, space);
}
