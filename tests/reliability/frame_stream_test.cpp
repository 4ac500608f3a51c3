// The recording comparison on a stream whose samples carry few levels (8-bit mono): a seek
// drops queued audio exactly one counter period long, which a periodic pattern cannot tell
// from audio that went on without a gap.
#include <gtest/gtest.h>

#include <vector>

#include "frame_stream.h"

namespace {

// Frames from .. from + count - 1 of bytes (an 8-bit mono feed) as an ASIOSTInt32LSB device
// records them: one channel holding the byte's value on the 16-bit scale.
void record(const std::vector<uint8_t>& bytes, int64_t from, int64_t count,
            std::vector<RecordedFrame>& recorded) {
    for (int64_t i = from; i < from + count; ++i) {
        const int32_t value = (static_cast<int32_t>(bytes[static_cast<size_t>(i)]) - 128) * 256;
        recorded.push_back(RecordedFrame{1, {value, 0, 0, 0}});
    }
}

struct SeekCase {
    const char* name;
    int64_t second_run_recorded;  // of its 100 frames
    bool passes;
};

TEST(FrameStream, AudioDroppedAtASeekIsToldFromAudioThatPlayed) {
    const SeekCase cases[] = {
        {"the whole second run played", 100, true},
        {"the second run's end is missing", 60, false},
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.name);
        const StreamFormat format{32000, 8, 1};
        FrameSource source;
        std::vector<FrameRun> runs;
        frame_source_restart(source, format);
        std::vector<uint8_t> first(127 + 50), second(100);
        frame_source_take(source, first.data(), static_cast<int32_t>(first.size()), runs, true,
                          false);
        frame_source_restart(source, format);  // a seek: what was queued may be dropped
        frame_source_take(source, second.data(), static_cast<int32_t>(second.size()), runs, true,
                          false);
        ASSERT_EQ(runs.size(), 2u);
        runs[1].must_play = true;  // a drain saw it played out

        // The seek dropped the first run's last 127 frames.
        std::vector<RecordedFrame> recorded;
        record(first, 0, 50, recorded);
        record(second, 0, c.second_run_recorded, recorded);
        const std::string problem = compare_recording(runs, recorded);
        EXPECT_EQ(problem.empty(), c.passes) << problem;
    }
}

}  // namespace
