#include "sudrik/edges.h"

#include <cstdio>
#include <cstring>

#include <opencv2/imgproc/imgproc_c.h>

namespace {

constexpr const char* not_one_channel_message = "Canny-obrazek ma vic nez jeden kanal\n";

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
    canny_edges_into(image, edges, threshold1, threshold2, aperture);
    return edges;
}

void canny_edges_into(const IplImage* image, IplImage* edges, double threshold1, double threshold2,
                      double aperture)
{
    cvCanny(image, edges, threshold1, threshold2, static_cast<int>(aperture));
}
