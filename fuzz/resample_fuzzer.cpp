// Fuzzes the resampling code: real_fft on its own (any power-of-two length, either
// direction, any values, tables built once and reused for shorter and longer lengths), and
// the converters made by create_resampler (any rates, formats, channel counts and presets)
// driven the way the resampling worker drives them: appends of any size, processing,
// finish calls at any point, the engine's peek-and-consume of the output and buffer resets.
//
// Besides the sanitizers, two properties are checked: a forward then backward transform of
// modest finite values gives n/2 times the input, and a converter fed integer samples
// produces finite output of plausible level (a wild value means it read memory it never
// wrote).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "resample/fft/real_fft.h"
#include "resample/resampler_base.h"
#include "resample/resampler_factory.h"

namespace {

// ZORVALIN_FUZZ_TRACE=1 prints what an input does, to read a saved case.
bool tracing = false;

constexpr int32_t max_fft_log2 = 16;
constexpr int32_t max_steps = 48;
constexpr int32_t max_append_bytes = 1 << 15;
// Output frames one input may make at most: a large ratio turns little input into a lot.
constexpr double max_output_frames = 1 << 20;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "resample fuzzer: %s\n", what);
    std::abort();
}

// fft_work and fft_table sized for the longest length tried; tables persist across the
// transforms of one input, as a converter's do.
struct FftScratch {
    std::vector<int32_t> work = std::vector<int32_t>(2 + (1 << (max_fft_log2 / 2)) + 2);
    std::vector<double> table = std::vector<double>(1 << (max_fft_log2 - 1));
};

double fuzz_sample(FuzzInput& in, bool raw) {
    if (raw) {
        double value;
        fuzz_take_bytes(in, &value, sizeof value);
        return value;
    }
    return static_cast<int16_t>(fuzz_u16(in)) / 1024.0;
}

void fuzz_fft(FuzzInput& in) {
    FftScratch scratch;
    scratch.work[0] = 0;
    for (int32_t step = 0; step < 8 && !fuzz_done(in); ++step) {
        const int32_t n = 1 << (1 + fuzz_below(in, max_fft_log2));
        const uint8_t mode = fuzz_u8(in);
        if (mode & 1) scratch.work[0] = 0;  // a fresh table build
        const bool raw = (mode & 2) != 0;
        const bool backward_only = (mode & 4) != 0;
        std::vector<double> data(static_cast<size_t>(n));
        const int32_t given = static_cast<int32_t>(fuzz_below(in, 64));
        for (int32_t i = 0; i < n; ++i) {
            data[i] = i < given ? fuzz_sample(in, raw) : std::sin(0.37 * i + given);
        }
        if (backward_only) {
            real_fft(data.data(), n, -1, scratch.work.data(), scratch.table.data());
            continue;
        }
        const std::vector<double> input = data;
        real_fft(data.data(), n, 1, scratch.work.data(), scratch.table.data());
        real_fft(data.data(), n, -1, scratch.work.data(), scratch.table.data());
        if (raw) continue;  // any bit pattern: only the sanitizers judge
        double largest = 0;
        for (double x : input) largest = std::fmax(largest, std::fabs(x));
        const double tolerance = 1e-12 * (largest + 1) * n * (max_fft_log2 + 1);
        for (int32_t i = 0; i < n; ++i) {
            if (std::fabs(data[i] - input[i] * (n / 2)) > tolerance) fail("real_fft round trip");
        }
    }
}

struct Format {
    int32_t is_float;
    int32_t bits;
};

Format fuzz_format(FuzzInput& in) {
    static const Format formats[] = {{0, 16}, {0, 24}, {0, 32}, {0, 8}, {1, 32}, {1, 64},
                                     {0, 64}, {1, 16}, {2, 32}, {0, 0}, {-1, 12}};
    return formats[fuzz_below(in, sizeof formats / sizeof formats[0])];
}

// Mostly rates a device runs at (8 kHz to 768 kHz); sometimes any int32, which the factory
// refuses or, within its memory limit, builds.
int32_t fuzz_rate(FuzzInput& in) {
    static const int32_t rates[] = {44100, 48000, 96000, 22050,  32000,  88200,  192000, 8000,
                                    11025, 16000, 24000, 176400, 384000, 768000, 7350,   705600};
    const uint32_t choice = fuzz_below(in, 18);
    if (choice < 16) return rates[choice];
    if (choice == 16)
        return 8000 + static_cast<int32_t>(static_cast<uint32_t>(fuzz_i32(in)) % 760001);
    return fuzz_i32(in);
}

// Integer input decodes to -1 .. 1; filters overshoot a little, never by this much.
void check_output_level(const Resampler_base& r, int32_t checked_from) {
    if (r.output_float != 1 || r.output_sample_bytes != 8) return;
    for (int32_t at = checked_from & ~7; at + 8 <= r.output_buffer.size; at += 8) {
        double y;
        std::memcpy(&y, r.output_buffer.data + at, 8);
        if (!(std::fabs(y) <= 4.0)) {
            std::fprintf(stderr, "output byte %d of %d holds %g\n", at, r.output_buffer.size, y);
            fail("converter output out of range for integer input");
        }
    }
}

void fuzz_converter(FuzzInput& in) {
    const int32_t input_rate = fuzz_rate(in);
    const int32_t output_rate = fuzz_rate(in);
    const Format input = fuzz_format(in);
    const Format output = fuzz_format(in);
    static const int32_t channel_counts[] = {2, 1, 3, 6, 8, 0, -1};
    const int32_t channels = channel_counts[fuzz_below(in, 7)];
    static const int32_t qualities[] = {0, 1, 2, 3, -1, 4};
    const int32_t quality = qualities[fuzz_below(in, 6)];
    Resampler_base* r = create_resampler(input_rate, output_rate, input.is_float, output.is_float,
                                         input.bits, output.bits, channels, quality);
    if (tracing) {
        std::fprintf(stderr, "create %d -> %d, in %d/%d, out %d/%d, channels %d, quality %d: %s\n",
                     input_rate, output_rate, input.is_float, input.bits, output.is_float,
                     output.bits, channels, quality, r != nullptr ? "made" : "refused");
    }
    if (r == nullptr) return;
    const bool integer_input = input.is_float == 0;
    const double input_frame_bytes = static_cast<double>(input.bits / 8) * channels;
    const double ratio = static_cast<double>(output_rate) / input_rate;
    double output_frames_made = 0;

    std::vector<uint8_t> bytes;
    for (int32_t step = 0; step < max_steps && !fuzz_done(in); ++step) {
        const uint32_t operation = fuzz_below(in, 6);
        if (tracing) {
            std::fprintf(stderr, "op %u (input %d, output %d bytes)\n", operation,
                         r->input_buffer.size, r->output_buffer.size);
        }
        switch (operation) {
            case 0:
            case 1: {  // append and process, as the worker's append_and_process
                int32_t n = static_cast<int32_t>(fuzz_below(in, max_append_bytes + 1));
                const double frames = n / input_frame_bytes;
                if (output_frames_made + frames * ratio > max_output_frames) n = 0;
                output_frames_made += frames * ratio;
                bytes.resize(static_cast<size_t>(n));
                const size_t wanted = fuzz_below(in, 257);
                const size_t given = fuzz_take_bytes(in, bytes.data(),
                                                     wanted < bytes.size() ? wanted : bytes.size());
                for (size_t i = given; i < bytes.size(); ++i)
                    bytes[i] = static_cast<uint8_t>(i * 37 + step);
                const int32_t before = r->output_buffer.size;
                if (!append_bytes(&r->input_buffer, bytes.data(), n)) break;
                r->process_input(false);
                if (integer_input) check_output_level(*r, before);
                break;
            }
            case 2: {  // finish
                const int32_t before = r->output_buffer.size;
                r->process_input(true);
                if (integer_input) check_output_level(*r, before);
                break;
            }
            case 3: {  // the engine takes some of the output, in whole frames
                const int32_t frame = r->output_sample_bytes * channels;
                const int32_t n =
                    static_cast<int32_t>(fuzz_below(in, max_append_bytes + 1)) / frame * frame;
                if (n >= r->output_buffer.size) {
                    r->output_buffer.size = 0;
                } else {
                    std::memmove(r->output_buffer.data, r->output_buffer.data + n,
                                 static_cast<size_t>(r->output_buffer.size - n));
                    r->output_buffer.size -= n;
                }
                break;
            }
            case 4:  // a seek empties both buffers
                r->input_buffer.size = 0;
                r->output_buffer.size = 0;
                break;
            default:  // the worker drops output it is never asked for: keep memory bounded
                if (r->output_buffer.size > (1 << 22)) r->output_buffer.size = 0;
                break;
        }
    }
    delete r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* trace = std::getenv("ZORVALIN_FUZZ_TRACE");
    tracing = trace != nullptr && trace[0] == '1';
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in = fuzz_input(data, size);
    if (fuzz_u8(in) % 2 == 0) {
        fuzz_fft(in);
    } else {
        fuzz_converter(in);
    }
    return 0;
}
