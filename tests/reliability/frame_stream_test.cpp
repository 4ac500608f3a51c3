// The recording comparison on a stream whose samples carry few levels (8-bit mono), where
// audio before and after a gap can look alike: a seek drops queued audio exactly one counter
// period long, which a periodic pattern cannot tell from audio that went on without a gap;
// the first frame after a gap equals, by chance, the dropped frame it replaces.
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

TEST(FrameStream, AFrameAfterAGapThatEqualsTheDroppedOneIsNotTakenForIt) {
    const StreamFormat format{32000, 8, 1};
    FrameSource source;
    std::vector<FrameRun> runs;
    frame_source_restart(source, format);
    std::vector<uint8_t> first(2000), second(100);
    frame_source_take(source, first.data(), static_cast<int32_t>(first.size()), runs, true, false);
    frame_source_restart(source, format);
    frame_source_take(source, second.data(), static_cast<int32_t>(second.size()), runs, true,
                      false);
    ASSERT_EQ(runs.size(), 2u);

    // The first run plays up to a frame that looks like the second run's first frame (and
    // whose successor does not look like the second run's second); the rest is dropped.
    int64_t cut = 10;
    while (cut + 1 < static_cast<int64_t>(first.size()) &&
           (first[static_cast<size_t>(cut)] != second[0] ||
            first[static_cast<size_t>(cut) + 1] == second[1])) {
        ++cut;
    }
    ASSERT_LT(cut + 1, static_cast<int64_t>(first.size())) << "no such frame in the first run";
    std::vector<RecordedFrame> recorded;
    record(first, 0, cut, recorded);
    record(second, 0, static_cast<int64_t>(second.size()), recorded);
    const std::string problem = compare_recording(runs, recorded);
    EXPECT_TRUE(problem.empty()) << problem;
}

}  // namespace
