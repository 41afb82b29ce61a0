/*
 * Checks how packets, listed in decoding order, become frames numbered by presentation time, and
 * where decoding has to start to reach a given frame. A table of packet lists covers the numbering
 * and each reason for not trusting the times. A longer list with an open group covers the starting
 * points. Both go through index_packets first, and look frames up by time with frame_at_time.
 */
#include <gtest/gtest.h>

#include "common/frame_index.h"

namespace {

constexpr int64_t none = missing_time;

// A packet that is neither hidden nor corrupt; cases that need either flag spell out all five
// fields.
packet_info shown(int64_t pts, int64_t dts, bool key = false) { return {pts, dts, key, false, false}; }

struct index_case {
    const char* name;
    std::vector<packet_info> packets;
    bool trusted;
    // Entry n is the position, in decoding order, of the packet shown as frame n.
    std::vector<long> frame_packet;  // where trusted
    const char* distrusted_because = "";  // where not
};

// In the first case packets 0 to 3 are shown at 0, 3, 1 and 2, so the frames in order of time are
// packets 0, 2, 3 and 1. Hidden packets get no frame number but still count as positions, so the
// second case starts at packet 2.
const index_case index_cases[] = {
    {"b_frames_in_presentation_order",
     {shown(0, -2, true), shown(3, -1), shown(1, 0), shown(2, 1)}, true, {0, 2, 3, 1}},
    {"edit_list_hides_the_first",
     {{-2, -4, true, true, false}, {-1, -3, false, true, false}, shown(0, -2), shown(1, -1)}, true, {2, 3}},
    {"a_shown_packet_without_time", {shown(0, 0, true), shown(none, 1)}, false, {},
     "a packet has no presentation time"},
    {"two_packets_at_one_time", {shown(0, 0, true), shown(1, 1), shown(1, 2)}, false, {},
     "two packets have one presentation time"},
    {"decode_time_going_back", {shown(0, 5, true), shown(1, 4)}, false, {}, "its decoding times go back"},
    {"first_packet_not_a_key_frame", {shown(0, 0), shown(1, 1, true)}, false, {}, "its first packet is no key frame"},
    {"a_packet_marked_corrupt", {shown(0, 0, true), {1, 1, false, false, true}}, false, {},
     "a packet is marked corrupt"},
    {"only_hidden_packets", {{0, 0, true, true, false}}, false, {}, "no packet is shown"},
    {"no_packets", {}, false, {}, "the video has no packet"},
};

class FrameIndex : public testing::TestWithParam<index_case> {};

TEST_P(FrameIndex, NumbersShownPacketsByPresentationTimeWhereTheTimesCanBeTrusted)
{
    const index_case& c = GetParam();
    const frame_index index = index_packets(c.packets);
    EXPECT_EQ(index.trusted, c.trusted) << c.name;
    EXPECT_EQ(index.distrusted_because, c.distrusted_because) << c.name;
    if (c.trusted) {
        EXPECT_EQ(index.frame_packet, c.frame_packet) << c.name;
    }
    // Looking up each frame's own time must give back its number.
    for (size_t n = 0; n < index.frame_pts.size(); ++n)
        EXPECT_EQ(frame_at_time(index, index.frame_pts[n]), static_cast<long>(n)) << c.name;
}

// The case's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Packets, FrameIndex, testing::ValuesIn(index_cases),
                         [](const testing::TestParamInfo<index_case>& info) { return std::string(info.param.name); });

// An open group: after key frame 5 (shown at 8) come pictures shown before
// it, which refer to the group before; they must be decoded from key frame 0.
TEST(FrameIndex, StartsLeadingPicturesOfAnOpenGroupAGroupFurtherBack)
{
    const frame_index index = index_packets({shown(0, -1, true), shown(4, 0), shown(1, 1), shown(2, 2), shown(3, 3),
                                             shown(8, 4, true), shown(5, 5), shown(6, 6), shown(7, 7),
                                             shown(12, 8), shown(9, 9)});
    ASSERT_TRUE(index.trusted);
    const long end = static_cast<long>(index.packets.size());
    const struct {
        int64_t pts;
        long start;
    } starts[] = {{0, 0}, {3, 0}, {4, 0}, {5, 0}, {7, 0}, {8, 5}, {9, 5}, {12, 5}};
    for (const auto& s : starts)
        EXPECT_EQ(start_packet(index, frame_at_time(index, s.pts), end), s.start) << "pts " << s.pts;
    // The last argument is a limit the start must stay below: 5 rules out the key frame at packet
    // 5 and leaves packet 0, and 0 leaves nothing.
    EXPECT_EQ(start_packet(index, frame_at_time(index, 9), 5), 0) << "a group further back";
    EXPECT_EQ(start_packet(index, frame_at_time(index, 9), 0), -1) << "none before the first";
    // No packet is shown at 10; the lookup does not settle for a neighbour.
    EXPECT_EQ(frame_at_time(index, 10), -1);
}

}  // namespace
