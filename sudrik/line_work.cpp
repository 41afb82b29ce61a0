#include "sudrik/line_work.h"

#include "common/gray.h"
#include "sudrik/edges.h"
#include "sudrik/hough_acc.h"

vote_table line_space::table_for(const line_settings& settings)
{
    if (given_table != nullptr && settings.distances == hough_distances)
        return {given_table, hough_rows, hough_distances};
    // The count overwrites every row it counts: what the table held before
    // is never read.
    own_table.resize(static_cast<size_t>(settings.angles) * settings.distances);
    return {own_table.data(), settings.angles, settings.distances};
}

namespace {

// OpenCV's maximum is vectorised, where a walk with std::max_element takes a
// cell at a time (a fiftieth of a tables-only export's processor time). A
// count's cells are whole numbers, which a double holds exactly.
int most_votes_of(const int* table, int cells)
{
    double most = 0;
    cv::minMaxLoc(cv::Mat(1, cells, CV_32SC1, const_cast<int*>(table)), nullptr, &most);
    return static_cast<int>(most);
}

}  // namespace

bool work_line_frame(const cv::Mat& frame, const line_settings& settings, const line_keeping& keeping,
                     line_step& step, line_space& space, const std::function<void()>& frame_copied,
                     const std::function<bool()>& stopping, const std::function<bool(owned_image&)>& take_frame)
{
    const CvSize size = cvSize(frame.cols, frame.rows);
    fit_image(step.frame, size, IPL_DEPTH_8U, 3);
    fit_image(step.edges, size, IPL_DEPTH_8U, 1);
    fit_image(space.gray, size, IPL_DEPTH_8U, 1);
    if (!take_frame || !take_frame(step.frame))
        copy_pixels(frame, step.frame.get());
    if (frame_copied)
        frame_copied();
    to_gray_into(step.frame.get(), space.gray.get());
    canny_edges_into(space.gray.get(), step.edges.get(), settings, space.canny);
    // A run being closed drops this step: it stops between stages.
    if (stopping())
        return false;
    const vote_table table = space.table_for(settings);
    count_hough_votes(step.edges.get(), space.points, table, settings.angles);
    if (stopping())
        return false;
    // The points the votes were counted from are the edge image's non-zero
    // bytes, alignment bytes included: its edge pixels, where its rows have
    // no alignment bytes.
    const IplImage* edges = step.edges.get();
    step.edge_pixels = edges->widthStep == edges->width ? static_cast<long>(space.points.count())
                                                        : cv::countNonZero(cv::cvarrToMat(edges));
    const int counted_cells = settings.angles * table.distances;
    step.distances = table.distances;
    if (keeping.votes)
        step.votes.assign(table.cells, table.cells + counted_cells);
    if (keeping.most_votes)
        step.most_votes = most_votes_of(table.cells, counted_cells);
    // The count left the rows past the angles at 0, which no threshold
    // (at least 0) draws.
    find_peaks(table.cells, settings.vote_threshold, step.peaks, settings.angles, table.distances);
    if (keeping.measures)
        step.quality = measure_line_quality(step.peaks, nullptr, cv::cvarrToMat(edges), step.edge_pixels, space.quality);
    if (keeping.painted)
        paint_lines(step.frame.get(), step.peaks);
    step.shown = true;
    return true;
}
