// The Upsampler and the Downsampler through process and process_input, as the resampling
// worker drives them: block cadence, delay compensation, accuracy, partial input, finish
// and the worker's buffer reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "converter_support.h"
#include "resample/byte_buffer.h"

namespace {

struct BlockLog {
    std::vector<int32_t> taken;     // input frames each block consumed
    std::vector<int64_t> produced;  // output frames each block made, dropped ones included
    std::vector<int64_t> dropped;   // of which dropped by the delay compensation
};

// Runs `blocks` blocks through process directly, on a long 440 Hz sine.
BlockLog run_blocks(Resampler_base& r, int32_t blocks) {
    const int32_t ch = r.channels;
    std::vector<double> mono = sine(440, r.input_rate, 80000);
    std::vector<std::vector<double>> channels(ch, mono);
    std::vector<double> input = interleave(channels);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(input.data());
    int32_t available = static_cast<int32_t>(input.size() * sizeof(double));
    BlockLog log;
    for (int32_t b = 0; b < blocks; b++) {
        int64_t out_before = output_frames(r), discard_before = discard_frames(r);
        int32_t consumed = r.process(data, available, false);
        data += consumed;
        available -= consumed;
        int64_t dropped = discard_before - discard_frames(r);
        log.taken.push_back(consumed / (8 * ch));
        log.produced.push_back(output_frames(r) - out_before + dropped);
        log.dropped.push_back(dropped);
    }
    return log;
}

TEST(Converters, BlockCadenceAndDelayCompensation) {
    struct Case {
        int32_t in, out, channels;
        int32_t first_taken;                  // input frames of the first block
        std::vector<int32_t> later_taken;     // what each later block may take
        std::vector<int64_t> first_produced;  // output frames of the first blocks, in order
        std::vector<int64_t> later_produced;  // what each later block may make
        int64_t dropped;                      // output frames dropped at the start
    };
    const Case cases[] = {
        {44100, 48000, 1, 317, {313, 314}, {342, 341, 341, 342, 341, 341}, {341, 342}, 170},
        {44100, 48000, 2, 317, {313, 314}, {342, 341, 341, 342, 341, 341}, {341, 342}, 170},
        {22050, 44100, 1, 519, {511, 512}, {1024}, {1024}, 511},
        {48000, 44100, 1, 342, {341, 342}, {314, 314, 313}, {313, 314}, 159},
        {48000, 44100, 3, 342, {341, 342}, {314, 314, 313}, {313, 314}, 159},
        {96000, 48000, 2, 1024, {1024}, {513, 512}, {512}, 256},
        {44100, 32000, 1, 512, {512}, {}, {371, 372}, 190},
    };
    auto one_of = [](const auto& values, auto v) {
        return std::find(values.begin(), values.end(), v) != values.end();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " to " << c.out << ", " << c.channels << " ch");
        ConverterPtr r = make_converter(c.in, c.out, c.channels, 0);
        ASSERT_NE(r, nullptr);
        const int32_t blocks = 12;
        BlockLog log = run_blocks(*r, blocks);
        EXPECT_EQ(log.taken[0], c.first_taken);
        EXPECT_EQ(log.dropped[0], c.dropped);
        int64_t later_total = 0;
        for (int32_t b = 0; b < blocks; b++) {
            SCOPED_TRACE(testing::Message() << "block " << b);
            if (b > 0) {
                EXPECT_PRED2(one_of, c.later_taken, log.taken[b]);
                EXPECT_EQ(log.dropped[b], 0);
            }
            if (b < static_cast<int32_t>(c.first_produced.size())) {
                EXPECT_EQ(log.produced[b], c.first_produced[b]);
            } else {
                EXPECT_PRED2(one_of, c.later_produced, log.produced[b]);
            }
            if (b > 0) later_total += log.taken[b];
        }
        // The input taken keeps pace with the output made: no drift between the two.
        int64_t made = 0;
        for (int32_t b = 1; b < blocks; b++) made += log.produced[b];
        EXPECT_NEAR(static_cast<double>(later_total), static_cast<double>(made) * c.in / c.out,
                    2.0);
    }
}

// A 1 kHz sine, measured over every block of a second of input once the ringing of its own
// onset through the filters has died away.
TEST(Converters, OneKilohertzSineComesOutOnTimeAndClean) {
    struct Case {
        int32_t in, out, quality;
        int32_t settle;    // output frames before the measurement
        double delay;      // output frames late; NaN: not checked
        double tolerance;  // largest distance from the ideal sine
    };
    const double any = std::nan("");
    const Case cases[] = {
        {44100, 48000, 0, 200, 0.65, 3e-4},
        {48000, 44100, 0, 200, 0.8, 2e-5},
        {96000, 48000, 0, 200, 0.5, 1e-6},
        // Blocks that start with fir_time at M need one input frame more than the usual
        // count for the last window's final tap (every fifth block here).
        {44100, 192000, 2, 20000, any, 1e-7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " to " << c.out << ", quality " << c.quality);
        ConverterPtr r = make_converter(c.in, c.out, 1, c.quality);
        ASSERT_NE(r, nullptr);
        std::vector<double> input = sine(1000, c.in, c.in);
        // Uneven appends, as a client's blocks come.
        std::vector<double> output;
        for (size_t pos = 0; pos < input.size(); pos += 1237) {
            size_t n = std::min<size_t>(1237, input.size() - pos);
            append_and_process(*r, input.data() + pos, static_cast<int64_t>(n));
            std::vector<double> part = take_output(*r);
            output.insert(output.end(), part.begin(), part.end());
        }
        const int64_t first = c.settle;
        const int64_t count = static_cast<int64_t>(output.size()) - first;
        ASSERT_GT(count, c.out / 2);
        SineFit fit = fit_sine(output, first, count, 1000, c.out);
        if (!std::isnan(c.delay)) {
            EXPECT_NEAR(fit.delay_samples, c.delay, 0.1);
        }
        EXPECT_LT(fit.max_error, c.tolerance);
    }
}

// Pairs of conversions that cover both converters and all three stage factors.
struct Conversion {
    int32_t in, out;
};
const Conversion conversions[] = {
    {44100, 48000}, {22050, 44100}, {48000, 44100}, {96000, 48000}, {44100, 32000}};

TEST(Converters, AppendsShorterThanABlockWaitForTheRest) {
    for (const Conversion& c : conversions) {
        SCOPED_TRACE(testing::Message() << c.in << " to " << c.out);
        ConverterPtr r = make_converter(c.in, c.out, 2, 0);
        ConverterPtr reference = make_converter(c.in, c.out, 2, 0);
        ASSERT_NE(r, nullptr);
        BlockLog first = run_blocks(*reference, 1);
        const int64_t block = first.taken[0] * 2;  // samples of the first block
        std::vector<double> input = interleave({sine(1000, c.in, 4000), sine(300, c.in, 4000)});

        append_and_process(*r, input.data(), block - 2);  // one frame short
        EXPECT_EQ(r->output_buffer.size, 0);
        EXPECT_EQ(r->input_buffer.size, (block - 2) * 8);
        append_and_process(*r, input.data() + block - 2, 2);
        EXPECT_EQ(r->input_buffer.size, 0);
        EXPECT_EQ(output_frames(*r), first.produced[0] - first.dropped[0]);
    }
}

// finish on 100 frames gives what appending silence up to the block gives.
TEST(Converters, FinishPadsTheLastBlockWithSilence) {
    for (const Conversion& c : conversions) {
        SCOPED_TRACE(testing::Message() << c.in << " to " << c.out);
        ConverterPtr r = make_converter(c.in, c.out, 2, 0);
        ConverterPtr padded = make_converter(c.in, c.out, 2, 0);
        ConverterPtr reference = make_converter(c.in, c.out, 2, 0);
        ASSERT_NE(r, nullptr);
        const int64_t block = run_blocks(*reference, 1).taken[0] * 2;
        std::vector<double> input = interleave({sine(1000, c.in, 100), sine(300, c.in, 100)});

        append_and_process(*r, input);
        EXPECT_EQ(r->output_buffer.size, 0);
        r->process_input(true);
        EXPECT_EQ(r->input_buffer.size, 0);
        std::vector<double> finished = take_output(*r);

        input.resize(block, 0.0);
        append_and_process(*padded, input);
        EXPECT_EQ(finished, take_output(*padded));
        EXPECT_FALSE(finished.empty());

        r->process_input(true);  // nothing pending: nothing happens
        EXPECT_EQ(r->output_buffer.size, 0);
    }
}

TEST(Converters, FinishWithAPartialFrameAddsOneBlockOfSilenceAndKeepsIt) {
    struct Case {
        int32_t whole_frames;
        int32_t blocks;  // blocks that finish makes
    };
    const Case cases[] = {{100, 2}, {0, 1}};
    for (const Conversion& c : conversions) {
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.in << " to " << c.out << ", " << k.whole_frames << " frames");
            ConverterPtr r = make_converter(c.in, c.out, 2, 0);
            ConverterPtr reference = make_converter(c.in, c.out, 2, 0);
            ASSERT_NE(r, nullptr);
            std::vector<double> input(k.whole_frames * 2, 0.5);
            append_and_process(*r, input);
            const uint8_t partial[3] = {1, 2, 3};
            append_bytes(&r->input_buffer, partial, 3);
            r->process_input(true);

            ASSERT_EQ(r->input_buffer.size, 3);
            EXPECT_EQ(std::memcmp(r->input_buffer.data, partial, 3), 0);
            BlockLog log = run_blocks(*reference, k.blocks);
            int64_t made = 0;
            for (int32_t b = 0; b < k.blocks; b++) made += log.produced[b] - log.dropped[b];
            EXPECT_EQ(output_frames(*r), made);
        }
    }
}

// The worker's reset empties both buffers and leaves the filter state alone: output made
// afterwards continues the stream as if the dropped input had never been appended.
TEST(Converters, EmptyingTheBuffersKeepsTheFilterState) {
    for (const Conversion& c : conversions) {
        SCOPED_TRACE(testing::Message() << c.in << " to " << c.out);
        ConverterPtr r = make_converter(c.in, c.out, 2, 0);
        ConverterPtr unbroken = make_converter(c.in, c.out, 2, 0);
        ASSERT_NE(r, nullptr);
        std::vector<double> input = interleave({sine(1000, c.in, 9000), sine(300, c.in, 9000)});
        const int64_t first_part = 5000 * 2;

        append_and_process(*r, input.data(), first_part);
        const int64_t pending = r->input_buffer.size / 8;
        ASSERT_GT(pending, 0);
        r->input_buffer.size = 0;
        r->output_buffer.size = 0;

        append_and_process(*unbroken, input.data(), first_part - pending);
        take_output(*unbroken);

        const double* rest = input.data() + first_part;
        const int64_t rest_count = static_cast<int64_t>(input.size()) - first_part;
        append_and_process(*r, rest, rest_count);
        append_and_process(*unbroken, rest, rest_count);
        std::vector<double> after = take_output(*r);
        EXPECT_FALSE(after.empty());
        EXPECT_EQ(after, take_output(*unbroken));
    }
}

// Each channel of a multichannel stream comes out as the same signal converted alone.
TEST(Converters, ChannelsAreConvertedIndependently) {
    for (const Conversion& c : conversions) {
        for (int32_t channels : {2, 3}) {
            SCOPED_TRACE(testing::Message()
                         << c.in << " to " << c.out << ", " << channels << " ch");
            std::vector<std::vector<double>> signals;
            for (int32_t ch = 0; ch < channels; ch++) {
                signals.push_back(sine(400 + 1700 * ch, c.in, 6000, 0.3 * ch));
            }
            ConverterPtr r = make_converter(c.in, c.out, channels, 0);
            ASSERT_NE(r, nullptr);
            append_and_process(*r, interleave(signals));
            std::vector<double> together = take_output(*r);
            for (int32_t ch = 0; ch < channels; ch++) {
                ConverterPtr alone = make_converter(c.in, c.out, 1, 0);
                append_and_process(*alone, signals[ch]);
                std::vector<double> expected = take_output(*alone);
                std::vector<double> got = channel_of(together, channels, ch);
                ASSERT_EQ(got.size(), expected.size());
                for (size_t i = 0; i < got.size(); i++) {
                    ASSERT_NEAR(got[i], expected[i], 1e-13) << "channel " << ch << ", frame " << i;
                }
            }
        }
    }
}

// Level in dB of what is not the input tone: aliases of a stopband tone (Downsampler), images
// of a passband tone (Upsampler), relative to the tone at full scale.
TEST(Converters, StopbandTonesAreAttenuatedByThePresetsFigure) {
    struct Case {
        int32_t in, out, quality, tone;
        double limit_db;
    };
    const Case cases[] = {
        {48000, 44100, 0, 23000, -90},   // aliases to 21100 Hz
        {48000, 44100, 1, 22100, -115},  // aliases to 22000 Hz
        {96000, 48000, 0, 30000, -90},   // aliases to 18000 Hz
        {44100, 48000, 0, 20000, -90},   // image at 24100 Hz, folded to 23900 Hz
        {44100, 48000, 2, 21000, -160},  // image at 23100 Hz
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " to " << c.out << ", quality " << c.quality
                                        << ", " << c.tone << " Hz");
        ConverterPtr r = make_converter(c.in, c.out, 1, c.quality);
        ASSERT_NE(r, nullptr);
        const bool aliasing = c.tone > c.out / 2;
        append_and_process(*r, sine(c.tone, c.in, c.in));
        std::vector<double> out = take_output(*r);
        // Well after the filters' onset; the tone is a unit sine, 1/sqrt(2) rms.
        const int64_t first = static_cast<int64_t>(out.size()) / 2;
        const int64_t count = c.out / 8;
        ASSERT_GE(static_cast<int64_t>(out.size()), first + count);
        double rms;
        if (aliasing) {
            double sum = 0;
            for (int64_t i = first; i < first + count; i++) sum += out[i] * out[i];
            rms = std::sqrt(sum / count);
        } else {
            rms = fit_sine(out, first, count, c.tone, c.out).rms_error;
        }
        EXPECT_LT(20 * std::log10(rms * std::sqrt(2.0)), c.limit_db);
    }
}

}  // namespace
