// How long a sample waits in our resampler, for each quality: a click is written among
// silence in small writes, as a client paces them, and the writes that follow it are
// counted until the click comes out. The resampler makes output a block at a time, so the
// wait depends on where in its block the click falls: the click is put at 64 places across
// one block and the shortest and longest waits are printed, in ms of input, with the block
// itself, and where in the output stream the click lands against where it should (the
// filter's delay, which the resampler takes back by dropping its first output).
//
//   resampler_delay                  44100 to 48000, 48000 to 44100, 44100 to 96000 Hz
//   resampler_delay IN OUT           one pair of rates
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "resample/resampler_factory.h"

namespace {

constexpr int32_t channels = 2;
constexpr int32_t write_frames = 32;  // 0.7 ms at 44.1 kHz: finer than any block
constexpr float click = 0.9f;
constexpr double threshold = 0.45;  // half the click: above the filter's ringing
constexpr int32_t places = 64;

struct Wait {
    int64_t input_frames_after = -1;  // written after the click's frame until it came out
    double landed_frames = 0;         // its output frame less where it belongs
};

// Output frames so far, as doubles (the engine asks for binary64).
const double* output_of(const Resampler_base& r, int64_t& frames) {
    frames = r.output_buffer.size / (8 * channels);
    return reinterpret_cast<const double*>(r.output_buffer.data);
}

Wait wait_for_click(int32_t in_rate, int32_t out_rate, int32_t quality, int64_t click_frame) {
    std::unique_ptr<Resampler_base> r(create_resampler(in_rate, out_rate, 1, 1, 32, 64, channels, quality));
    Wait wait;
    if (!r) return wait;
    std::vector<float> block(static_cast<size_t>(write_frames) * channels);
    const int64_t limit = click_frame + 4 * int64_t{in_rate};
    int64_t peak = -1;
    int64_t scanned = 0;  // output frames looked at
    for (int64_t first = 0; first < limit; first += write_frames) {
        std::fill(block.begin(), block.end(), 0.0f);
        if (click_frame >= first && click_frame < first + write_frames) {
            for (int32_t c = 0; c < channels; ++c) block[(click_frame - first) * channels + c] = click;
        }
        append_bytes(&r->input_buffer, reinterpret_cast<const uint8_t*>(block.data()),
                     static_cast<int32_t>(block.size() * sizeof(float)));
        r->process_input(false);
        int64_t frames = 0;
        const double* out = output_of(*r, frames);
        for (int64_t f = scanned; f < frames; ++f) {
            const double level = std::fabs(out[f * channels]);
            if (level > threshold && (peak < 0 || level > std::fabs(out[peak * channels]))) peak = f;
        }
        scanned = frames;
        // Once past the threshold, the peak is within a few frames: wait for the main lobe
        // to come out whole before taking its place.
        if (peak >= 0 && peak + 16 < frames) {
            wait.input_frames_after = first + write_frames - 1 - click_frame;
            wait.landed_frames = static_cast<double>(peak) - static_cast<double>(click_frame) * out_rate / in_rate;
            return wait;
        }
    }
    return wait;
}

void measure(int32_t in_rate, int32_t out_rate) {
    std::printf("%d Hz to %d Hz\n", in_rate, out_rate);
    std::printf("quality  block (ms)  wait: shortest  longest (ms)  lands (output frames)\n");
    for (int32_t quality = 0; quality <= 3; ++quality) {
        std::unique_ptr<Resampler_base> probe(create_resampler(in_rate, out_rate, 1, 1, 32, 64, channels, quality));
        if (!probe) {
            std::printf("%7d  not supported\n", quality);
            continue;
        }
        const int64_t block = probe->block_input_frames;
        // Clicks two blocks in, past the first block's start-up, across one block.
        double shortest = 1e9, longest = -1, landed_low = 1e9, landed_high = -1e9;
        for (int32_t place = 0; place < places; ++place) {
            const Wait w = wait_for_click(in_rate, out_rate, quality, 2 * block + place * block / places);
            if (w.input_frames_after < 0) {
                std::printf("%7d  the click did not come out\n", quality);
                return;
            }
            const double ms = 1000.0 * static_cast<double>(w.input_frames_after) / in_rate;
            shortest = std::min(shortest, ms);
            longest = std::max(longest, ms);
            landed_low = std::min(landed_low, w.landed_frames);
            landed_high = std::max(landed_high, w.landed_frames);
        }
        std::printf("%7d  %10.1f  %14.1f  %12.1f  %+.1f to %+.1f\n", quality,
                    1000.0 * static_cast<double>(block) / in_rate, shortest, longest, landed_low, landed_high);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) {
        measure(std::atoi(argv[1]), std::atoi(argv[2]));
        return 0;
    }
    if (argc != 1) {
        std::fprintf(stderr, "usage: resampler_delay [IN_RATE OUT_RATE]\n");
        return 2;
    }
    measure(44100, 48000);
    measure(48000, 44100);
    measure(44100, 96000);
    return 0;
}
