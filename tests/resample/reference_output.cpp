/*
 * Makes a test signal for a case, encodes it in the case's input format and streams it through a
 * converter from the factory, gathering the output as doubles. The program that writes the stored
 * data and the test that checks it both go through run_reference_case. A change to the signal, the
 * piece size or the case table therefore makes the stored data out of date.
 */
#include "reference_output.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "resample/byte_buffer.h"
#include "resample/resampler_base.h"
#include "resample/resampler_factory.h"

// Upsamplers and downsamplers, each stage factor, every preset, stereo and mono, binary64
// and 16-bit input; each runs through at least two blocks and the finishing blocks.
const ReferenceCase reference_cases[] = {
    {"44100_to_48000_q0", 44100, 48000, 2, 0, 64, 3000},
    {"44100_to_48000_q1", 44100, 48000, 2, 1, 64, 16000},
    {"44100_to_48000_q2", 44100, 48000, 2, 2, 16, 16000},
    {"44100_to_48000_q3", 44100, 48000, 2, 3, 64, 50000},
    {"48000_to_44100_q0", 48000, 44100, 2, 0, 64, 3000},
    {"48000_to_44100_q3", 48000, 44100, 2, 3, 64, 60000},
    {"44100_to_192000_q0", 44100, 192000, 2, 0, 64, 1500},
    {"22050_to_44100_q0", 22050, 44100, 1, 0, 64, 3000},
    {"96000_to_48000_q1", 96000, 48000, 1, 1, 16, 40000},
    {"44100_to_32000_q0", 44100, 32000, 3, 0, 64, 3000},
};
// Stored outputs are matched to cases by position alone, so adding or reordering cases calls for
// new stored data.
const int32_t reference_case_count = sizeof(reference_cases) / sizeof(reference_cases[0]);

namespace {

// Two tones per channel and a little noise from a fixed generator: the same on every
// compiler and library up to the last bit of the sines.
std::vector<double> signal(const ReferenceCase& c) {
    std::vector<double> s(static_cast<size_t>(c.input_frames) * c.channels);
    uint32_t noise = 2024;
    for (int32_t n = 0; n < c.input_frames; n++) {
        for (int32_t ch = 0; ch < c.channels; ch++) {
            // Wraps modulo 2^32 by unsigned arithmetic. It steps once per sample, so the order of
            // the two loops is part of the signal.
            noise = noise * 1664525u + 1013904223u;
            double t = static_cast<double>(n) / c.input_rate;
            // The first tone differs by channel, 997 Hz then 1328 Hz, so swapped channels show up.
            // The peak is at most 0.45 + 0.25 + 0.05 = 0.75, which keeps 16-bit input from
            // overflowing.
            s[static_cast<size_t>(n) * c.channels + ch] =
                0.45 * std::sin(2 * std::numbers::pi * (997 + 331 * ch) * t) +
                0.25 * std::sin(2 * std::numbers::pi * 7919 * t) +
                0.1 * (static_cast<double>(noise) / 4294967296.0 - 0.5);
        }
    }
    return s;
}

std::vector<uint8_t> encode_input(const std::vector<double>& s, int32_t bits) {
    std::vector<uint8_t> bytes;
    if (bits == 16) {
        bytes.resize(s.size() * 2);
        for (size_t i = 0; i < s.size(); i++) {
            int16_t v = static_cast<int16_t>(std::lround(s[i] * 32767));
            std::memcpy(bytes.data() + 2 * i, &v, 2);
        }
    } else {
        bytes.resize(s.size() * 8);
        std::memcpy(bytes.data(), s.data(), bytes.size());
    }
    return bytes;
}

void take_output(Resampler_base& r, std::vector<double>* out) {
    size_t count = r.output_buffer.size / sizeof(double);
    size_t at = out->size();
    out->resize(at + count);
    // The data pointer is null until something has been written, and memcpy must not be given null
    // even for no bytes.
    if (count > 0) std::memcpy(out->data() + at, r.output_buffer.data, count * sizeof(double));
    // Empties the buffer so that the next call does not gather the same samples twice.
    r.output_buffer.size = 0;
}

}  // namespace

std::vector<double> run_reference_case(const ReferenceCase& c) {
    std::vector<double> out;
    Resampler_base* r = create_resampler(c.input_rate, c.output_rate, c.input_bits == 64 ? 1 : 0,
                                         1, c.input_bits, 64, c.channels, c.quality);
    if (r == nullptr) return out;
    const std::vector<uint8_t> input = encode_input(signal(c), c.input_bits);
    // Whole frames, so no append splits one: 65536 bytes for stereo binary64, 16384 for stereo
    // 16-bit.
    const int64_t piece = 4096LL * c.channels * (c.input_bits / 8);
    for (int64_t at = 0; at < static_cast<int64_t>(input.size()); at += piece) {
        int64_t n = std::min<int64_t>(piece, static_cast<int64_t>(input.size()) - at);
        append_bytes(&r->input_buffer, input.data() + at, static_cast<int32_t>(n));
        r->process_input(false);
        take_output(*r, &out);
    }
    r->process_input(true);
    // Called directly because process_input runs no block on an empty buffer.
    r->process(r->input_buffer.data, 0, true);
    take_output(*r, &out);
    delete r;
    return out;
}

int32_t reference_stride(int64_t output_samples) {
    // 100000 samples give 250, made odd as 251. Fewer than 800 give 1, which stores every sample.
    int32_t stride = static_cast<int32_t>(std::max<int64_t>(1, output_samples / 400));
    return stride | 1;
}
