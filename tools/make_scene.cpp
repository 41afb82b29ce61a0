// Writes the project's synthetic scene as a video, for trying the viewers.
// Nothing is downloaded.
//
//   make_scene OUTPUT [WIDTH HEIGHT FRAMES]
//
// The container follows OUTPUT's extension (.mov, .mp4, .avi, .mkv), the codec
// is MPEG-4 part 2.

#include <cstdio>
#include <cstdlib>

#include "tools/scene.h"

namespace {

constexpr int default_width = 640;
constexpr int default_height = 480;
constexpr int default_frames = 40;

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 5) {
        std::fprintf(stderr, "usage: %s OUTPUT [WIDTH HEIGHT FRAMES]\n", argv[0]);
        return 2;
    }
    const int width = argc == 5 ? std::atoi(argv[2]) : default_width;
    const int height = argc == 5 ? std::atoi(argv[3]) : default_height;
    const int frames = argc == 5 ? std::atoi(argv[4]) : default_frames;
    if (width < 2 || height < 2 || frames < 0) {
        std::fprintf(stderr, "%s: size must be at least 2x2 and frames not negative\n", argv[0]);
        return 2;
    }
    if (!write_scene_video(argv[1], width, height, frames)) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
