// A video opened once, its steps of either viewer reached directly (Video).

#include <memory>
#include <string>

#include "common/run_end.h"
#include "common/space_pool.h"
#include "pelmar/pair_counts.h"
#include "python/bindings.h"
#include "python/convert.h"
#include "python/python_settings.h"
#include "python/step_dicts.h"
#include "viewers/corner_viewer.h"
#include "viewers/direct_steps.h"
#include "viewers/line_viewer.h"

namespace {

// A video opened once for steps reached directly (viewers/direct_steps.h).
// Steps are worked without the GIL, so other threads go on meanwhile.
class direct_video {
public:
    explicit direct_video(std::string path) : path_(std::move(path))
    {
        {
            py::gil_scoped_release released;
            video_ = open_viewer_video(path_.c_str());
        }
        // Frame 0 read once: a video that cannot be read is known at open.
        line_step first;
        bool readable = false;
        {
            py::gil_scoped_release released;
            readable = sudrik_step_at(video_, 1, {}, false, first) || first.end.problem != video_problem::cannot_read;
        }
        if (!readable) {
            const run_end end = first.end;
            close();
            raise_text(PyExc_OSError, run_end_line("open", path_, end));
        }
        if (first.shown)
            frame_size_ = cv::Size(first.frame->width, first.frame->height);
    }
    ~direct_video() { close(); }
    direct_video(const direct_video&) = delete;
    direct_video& operator=(const direct_video&) = delete;

    py::dict sudrik_step(const py::object& step, const py::kwargs& settings)
    {
        return step_of<line_viewer>("sudrik_step", step, settings, line_steps_,
                                    [](viewer_video* video, long k, const line_settings& chosen, line_step& s) {
                                        return sudrik_step_at(video, k, chosen, true, s, package_steps_measured);
                                    });
    }

    py::dict pelmar_step(const py::object& step, const py::kwargs& settings)
    {
        return step_of<corner_viewer>("pelmar_step", step, settings, pair_steps_,
                                      [](viewer_video* video, long k, const pair_settings& chosen, pair_step& s) {
                                          return pelmar_step_at(video, k, chosen, s, package_steps_measured);
                                      });
    }

    long frames()
    {
        py::gil_scoped_release released;
        return viewer_video_frames(open_video());
    }

    // The frames where they are known without decoding, else None, and
    // why not (an empty text where they are known).
    py::tuple known_frames()
    {
        std::string why;
        long frames = 0;
        {
            py::gil_scoped_release released;
            frames = viewer_video_known_frames(open_video(), why);
        }
        return py::make_tuple(frames < 0 ? py::object(py::none()) : py::object(py::int_(frames)), file_text(why));
    }

    // (width, height) of the first frame, or None where there is none.
    py::object frame_size()
    {
        open_video();
        if (frame_size_.empty())
            return py::none();
        return py::make_tuple(frame_size_.width, frame_size_.height);
    }

    // A corner step's counts from a whole run with these settings (the
    // explorer's pass for its plots), kept for later steps; see
    // pair_count_index::learn.
    void learn_pelmar_counts(long step, int corners1, int corners2, const py::kwargs& settings)
    {
        const pair_settings chosen = settings_from<corner_viewer>(settings, "learn_pelmar_counts");
        if (!chosen.carry_bound)
            return;
        py::gil_scoped_release released;
        viewer_video_counts(open_video(), chosen)->learn(step, corners1, corners2);
    }

    // Counts the corner viewer's carried counts under these settings' detection
    // through pair `pairs`, as a first step past it would: the explorer counts
    // them ahead, a few pairs at a time, while no step needs them. Returns
    // (the pairs counted by then, whether the whole run ends within them).
    py::tuple count_pelmar_ahead(long pairs, const py::kwargs& settings)
    {
        const pair_settings chosen = settings_from<corner_viewer>(settings, "count_pelmar_ahead");
        if (pairs < 0)
            throw py::value_error("count_pelmar_ahead(): pairs must be 0 or more");
        long counted = 0;
        bool ended = false;
        {
            py::gil_scoped_release released;
            const std::shared_ptr<pair_count_index> index = viewer_video_counts(open_video(), chosen);
            std::pair<int, int> carried;
            ended = !index->carried_into(pairs + 1, carried);
            counted = index->pairs_counted();
        }
        return py::make_tuple(counted, ended);
    }

    void close()
    {
        if (video_ != nullptr) {
            py::gil_scoped_release released;
            close_viewer_video(video_);
            video_ = nullptr;
        }
    }

private:
    viewer_video* open_video()
    {
        if (video_ == nullptr)
            throw py::value_error("the video is closed");
        return video_;
    }

    // Step step of Viewer, worked by step_at without the GIL into a step of
    // steps', as function (which its errors name) gives it.
    template <class Viewer, class step_at_function>
    py::dict step_of(const char* function, const py::object& step, const py::kwargs& settings,
                     space_pool<typename Viewer::step_type>& steps, step_at_function step_at)
    {
        const long k = first_step(step);
        const typename Viewer::settings_type chosen = settings_from<Viewer>(settings, function);
        pooled<typename Viewer::step_type> s{steps};
        bool shown = false;
        {
            py::gil_scoped_release released;
            shown = step_at(open_video(), k, chosen, *s);
        }
        if (!shown)
            past_the_end(function, k, Viewer::steps_in(s->frames_read), s->end);
        return step_dict(k, *s, chosen);
    }

    // A step the whole run does not reach: IndexError, saying how many steps
    // the whole run has (steps, by the viewer's rule from the frames it
    // reads) and why it ends there where the video ends early.
    [[noreturn]] void past_the_end(const char* function, long k, long steps, const run_end& end)
    {
        std::string line = "step " + std::to_string(k) + " is past the end: the video has " + steps_in_words(steps);
        if (end.problem != video_problem::none)
            line += " (" + run_end_line(function, path_, end) + ")";
        raise_text(PyExc_IndexError, line);
    }

    std::string path_;
    viewer_video* video_ = nullptr;
    cv::Size frame_size_;  // the first frame's, empty where there is none
    // The steps' images, kept from call to call: made afresh, a corner step
    // at 3840 x 2160 mapped and cleared 50 MB of pictures every call (a
    // third of its time where the call came from a thread of its own),
    // since blocks that large are never kept by the allocator.
    space_pool<pair_step> pair_steps_;
    space_pool<line_step> line_steps_;
};

}  // namespace

void bind_video(py::module_& m)
{
    py::class_<direct_video>(m, "Video")
        .def(py::init([](const py::object& path) { return std::make_unique<direct_video>(path_bytes(path)); }),
             py::arg("path"))
        .def("sudrik_step", &direct_video::sudrik_step, py::arg("step"))
        .def("pelmar_step", &direct_video::pelmar_step, py::arg("step"))
        .def("frames", &direct_video::frames)
        .def("known_frames", &direct_video::known_frames)
        .def("frame_size", &direct_video::frame_size)
        .def("learn_pelmar_counts", &direct_video::learn_pelmar_counts, py::arg("step"), py::arg("corners1"),
             py::arg("corners2"))
        .def("count_pelmar_ahead", &direct_video::count_pelmar_ahead, py::arg("pairs"))
        .def("close", &direct_video::close);
}
