// Audio whose every frame can be recognised in what the sim driver recorded, whatever feed
// format carried it, and the check that the recording is what the client wrote less only
// what may be dropped.
//
// Frame s of the client's stream (s counts every frame the client ever makes, so no two
// frames of a run share a number) holds on channel c a value v(s, c) on the 16-bit scale,
// never 0, encoded in the feed format so that an ASIOSTInt32LSB device stores v x 65536
// (the float feeds may be one code off, which rounding recovers). 8-bit feeds only carry
// multiples of 256, so they use a coarser pattern. Channel 0 never repeats with a short
// period, so that a few frames in a row tell where in the stream they belong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct StreamFormat {
    int32_t rate = 0;
    int32_t bits = 0;  // as sent with the open command: negative for floating point
    int32_t channels = 0;
};

int32_t frame_bytes_of(const StreamFormat& format);

// Frames first .. first + count - 1 of the sequence, completed by one write.
struct FrameRun {
    int64_t first = 0;
    int64_t count = 0;
    int32_t channels = 0;
    bool coarse = false;          // 8-bit feed
    bool may_follow_gap = false;  // audio written before this run may have been dropped
    bool must_play = false;       // the client saw it played out: none of it may be missing
    bool opaque = false;          // resampled on the way: not compared
};

// The client's side: frames cut into writes of any size.
struct FrameSource {
    StreamFormat format;
    int64_t next_frame = 1;
    int32_t frame_bytes_sent = 0;  // of frame next_frame
    std::vector<uint8_t> frame;    // its bytes
};

// Sets the format and starts a fresh frame (a new stream or a seek starts at a frame
// boundary; a partly sent frame is given up).
void frame_source_restart(FrameSource& source, const StreamFormat& format);
// Fills n bytes of the stream into out; the frames they complete become one run in runs.
void frame_source_take(FrameSource& source, uint8_t* out, int32_t n, std::vector<FrameRun>& runs,
                       bool after_gap, bool opaque);

// Recorded frames, each as up to four device values.
struct RecordedFrame {
    int32_t channels;
    int32_t values[4];
};

// Appends the frames of one sim recording (ASIOSTInt32LSB channels), leaving out silence.
// False when the file cannot be read.
bool append_recording(const std::string& path, std::vector<RecordedFrame>& frames);

// Whether recorded is exactly the runs' frames in order, with gaps only before runs that may
// follow one and never over a frame that must play. Empty when it is; otherwise what is wrong.
// Besides, up to pause_gaps gaps of at most pause_gap_frames frames may come anywhere: a
// driver stopped for a pause never plays the half-buffer it was last given, and the engine
// silences it (those frames count as played). And up to unseen_tail_frames frames that must
// play may be missing at the end: both time answers are whole milliseconds, so a client that
// waited until the play position reached the written time may end the stream with up to a
// millisecond of its frames still queued.
std::string compare_recording(const std::vector<FrameRun>& runs,
                              const std::vector<RecordedFrame>& recorded, int32_t pause_gaps = 0,
                              int32_t pause_gap_frames = 0, int32_t unseen_tail_frames = 0);

// Frames of a millisecond at this rate, rounded up: what a wait on the time answers can miss.
int32_t frames_of_a_millisecond(int32_t rate);
