// The write path's inner loop: a batch of interleaved frames through each channel's
// converter into that channel's ring (one call per channel per run, converters chosen
// once), beside memcpy of the same number of output bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "asio/asio.h"
#include "convert/sample_converter.h"
#include "convert/sample_types.h"
#include "convert/select_converter.h"

namespace {

constexpr int batch_frames = 4096;
constexpr int channels = 2;

// One conversion: the ASIO sample type written, and the width and kind of the samples fed in. For
// 64 bits make_feed produces doubles without looking at feed_is_float.
struct WriteCase {
    int32_t sample_type;
    int32_t feed_bits;
    int32_t feed_is_float;
};

// The output of one batch over both channels; a 4-byte type gives 4096 * 2 * 4 = 32768 bytes.
int64_t output_bytes(WriteCase c) { return int64_t{batch_frames} * channels * bytes_per_sample_of(c.sample_type); }

// Feed samples as a player sends them: full-range integers, or floats within full scale.
std::vector<uint8_t> make_feed(WriteCase c) {
    const int sample_bytes = c.feed_bits / 8;
    std::vector<uint8_t> feed(size_t{batch_frames} * channels * sample_bytes);
    // The fixed seed gives each run the same feed, so timings are compared on equal data.
    std::mt19937 random(1);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (size_t i = 0; i < feed.size(); i += sample_bytes) {
        // Tested before the float flag, because the 64-bit case carries feed_is_float = 0 and
        // would otherwise reach the integer branch, which has only 4 random bytes to copy.
        if (c.feed_bits == 64) {
            double x = unit(random);
            std::memcpy(&feed[i], &x, 8);
        } else if (c.feed_is_float == 1) {
            float x = static_cast<float>(unit(random));
            std::memcpy(&feed[i], &x, 4);
        } else {
            uint32_t bits = random();
            // Copies just the sample's width out of the 32 random bits: 2 bytes for 16-bit feeds,
            // 3 for 24-bit ones.
            std::memcpy(&feed[i], &bits, sample_bytes);
        }
    }
    return feed;
}

// Feed, storage and converter choice are prepared before the timed loop, so only the conversion
// calls are measured.
void convert_batch(benchmark::State& state, WriteCase c) {
    const int bytes_per_sample = bytes_per_sample_of(c.sample_type);
    const int feed_sample_bytes = c.feed_bits / 8;
    const int feed_frame_bytes = feed_sample_bytes * channels;
    std::vector<uint8_t> feed = make_feed(c);
    std::vector<uint8_t> storage[channels];
    SampleConverter converters[channels];
    for (int ch = 0; ch < channels; ++ch) {
        storage[ch].assign(size_t{batch_frames} * bytes_per_sample, 0);
        converters[ch] = select_converter(c.sample_type, c.feed_bits, c.feed_is_float);
    }
    for (auto _ : state) {
        for (int ch = 0; ch < channels; ++ch) {
            // Each call picks one channel out of the interleaved feed: with 24-bit stereo, channel
            // 1 starts at byte 3 and advances 6 bytes per frame.
            converters[ch](feed.data() + ch * feed_sample_bytes, feed_frame_bytes,
                           storage[ch].data(), 0, batch_frames);
        }
        // Makes the compiler treat the stored samples as observed, so that it cannot drop the
        // writes.
        benchmark::ClobberMemory();
    }
    // Counts output bytes rather than feed bytes. copy_same_output counts the same number, which
    // makes the two rates directly comparable even where the feed is narrower than the output.
    state.SetBytesProcessed(state.iterations() * output_bytes(c));
}

void copy_same_output(benchmark::State& state, WriteCase c) {
    std::vector<uint8_t> source(output_bytes(c), 0x5A);
    std::vector<uint8_t> destination(output_bytes(c));
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), source.size());
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * output_bytes(c));
}

constexpr WriteCase s16_to_int32_lsb{ASIOSTInt32LSB, 16, 0};
constexpr WriteCase s24_to_int24_lsb{ASIOSTInt24LSB, 24, 0};
constexpr WriteCase f32_to_float32_lsb{ASIOSTFloat32LSB, 32, 1};
constexpr WriteCase f64_to_int32_msb{ASIOSTInt32MSB, 64, 0};

// Each case is registered twice under one case name, once converted and once copied, so the pairs
// stand together in the results.
BENCHMARK_CAPTURE(convert_batch, s16_stereo_to_Int32LSB, s16_to_int32_lsb);
BENCHMARK_CAPTURE(copy_same_output, s16_stereo_to_Int32LSB, s16_to_int32_lsb);
BENCHMARK_CAPTURE(convert_batch, s24_stereo_to_Int24LSB, s24_to_int24_lsb);
BENCHMARK_CAPTURE(copy_same_output, s24_stereo_to_Int24LSB, s24_to_int24_lsb);
BENCHMARK_CAPTURE(convert_batch, f32_stereo_to_Float32LSB, f32_to_float32_lsb);
BENCHMARK_CAPTURE(copy_same_output, f32_stereo_to_Float32LSB, f32_to_float32_lsb);
BENCHMARK_CAPTURE(convert_batch, f64_stereo_to_Int32MSB, f64_to_int32_msb);
BENCHMARK_CAPTURE(copy_same_output, f64_stereo_to_Int32MSB, f64_to_int32_msb);

}  // namespace

BENCHMARK_MAIN();
