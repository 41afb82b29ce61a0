#pragma once

// Any frame of a video by its number, exactly as reading the video from the
// start with OpenCV's FFmpeg capture (video_reader) gives it, without decoding
// the frames before its key frame. Exactly, that is, for a sound stream: how a
// damaged picture is concealed varies with the decoder's threads (with several
// threads, from run to run, in the capture too).
//
// Opening reads every packet of the video once without decoding, which
// numbers the frames from their timestamps. A frame is then decoded from the
// last key frame before it (a group further back where the pictures of an
// open group need it), and a frame past the last one given out is decoded
// onward from there. Where the container's timestamps cannot number the
// frames (missing, repeated or going back, packets marked corrupt, pictures
// the decoder gives out that the packets do not account for), frames are
// decoded from the start instead: slower, never different.
//
// A seeker's calls may come from any threads: they take turns on its lock.
// The pictures it gives out are not written again and stay valid after the
// seeker is closed.

#include <cstddef>
#include <string>

#include <opencv2/core.hpp>

struct frame_seeker;

// Opens the file at path and indexes its video's packets. Null where it
// cannot be opened or has no video stream that can be decoded; error (if
// given) then says why, naming the file.
frame_seeker* open_frame_seeker(const char* path, std::string* error = nullptr);

// A second seeker on the file of `seeker`, for reading part of the video side
// by side with the first. It reuses the first's packet index (no second pass
// over the file), and has a decoder of `decoder_threads` threads (0: FFmpeg's
// choice) and a cache of its own that keeps only the last frame (see
// set_seeker_cache). It gives the first's frames; on a damaged stream a
// concealed picture may differ where the thread counts differ. Null where the
// file cannot be opened again; `error` (if given) then says why, naming the
// file.
frame_seeker* copy_frame_seeker(frame_seeker* seeker, int decoder_threads, std::string* error = nullptr);

// Sets how many bytes of the frames it gave out last the seeker keeps: 64 MiB
// unless set, and never more than 8 frames nor fewer than the last one. A
// caller that works the same few frames again and again (a step's pair and the
// pair before it) sets room for all of them.
void set_seeker_cache(frame_seeker* seeker, size_t bytes);

// Number of frames a sequential read gives: from the index, or where the
// timestamps cannot be trusted by decoding the whole video once.
long frame_count(frame_seeker* seeker);

// The same number where it is known without decoding: from the index, or
// from a whole decode made already. Else -1, and `why` says why the index
// cannot give it.
long known_frame_count(frame_seeker* seeker, std::string& why);

// Frame n (from 0): 8-bit, 3 channels, blue-green-red, rows packed, as the
// n-th read of a sequential read gives it. Empty where n is outside the
// video or the frame cannot be decoded. The buffer is shared with the
// seeker's cache of its last frames: read it, clone it before writing.
cv::Mat seek_frame(frame_seeker* seeker, long n);

// The packet where a decode that reaches frame `n` begins: its key frame's, or
// one further back where the pictures of an open group need it. Frames with
// different starts can be reached without decoding each other's groups. -1
// where the timestamps do not number the frames, or `n` is outside the video.
long decode_start(frame_seeker* seeker, long n);

// What a seeker has done so far, for the tests and the benchmark.
struct seeker_work {
    long starts;              // decodes begun afresh: at a key frame, or from the start
    long starts_at_first;     // of them, at the video's first packet
    long packets_decoded;     // packets sent to the decoder
    long pictures_converted;  // pictures turned into blue-green-red
    bool timestamps_trusted;  // frames are reached from their key frames
};
seeker_work seeker_work_done(frame_seeker* seeker);

void close_frame_seeker(frame_seeker* seeker);
