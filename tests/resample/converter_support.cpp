/*
 * Feeds binary64 samples to a converter through its own byte buffers and measures what comes back.
 * Samples enter as raw bytes at the end of input_buffer, process_input converts them, and output
 * gathers in output_buffer across appends until take_output copies it out. The remaining functions
 * build test signals and reduce a stretch of output to amplitude, delay and error figures.
 */
#include "converter_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "resample/byte_buffer.h"
#include "resample/resampler_factory.h"

ConverterPtr make_converter(int32_t input_rate, int32_t output_rate, int32_t channels,
                            int32_t quality) {
    return ConverterPtr(create_resampler(input_rate, output_rate, 1, 1, 64, 64, channels, quality));
}

void append_and_process(Resampler_base& converter, const double* samples, int64_t count) {
    append_bytes(&converter.input_buffer, reinterpret_cast<const uint8_t*>(samples),
                 static_cast<int32_t>(count * sizeof(double)));
    converter.process_input(false);
}

void append_and_process(Resampler_base& converter, const std::vector<double>& samples) {
    append_and_process(converter, samples.data(), static_cast<int64_t>(samples.size()));
}

std::vector<double> take_output(Resampler_base& converter) {
    std::vector<double> out(converter.output_buffer.size / sizeof(double));
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!out.empty())
        std::memcpy(out.data(), converter.output_buffer.data, out.size() * sizeof(double));
    converter.output_buffer.size = 0;
    return out;
}

int64_t output_frames(const Resampler_base& converter) {
    return converter.output_buffer.size / (8 * converter.channels);
}

int64_t discard_frames(const Resampler_base& converter) {
    // The count spans all channels: 340 samples in stereo are 170 frames.
    return converter.discard_samples / converter.channels;
}

std::vector<double> sine(int32_t frequency, int32_t rate, int32_t frames, double phase) {
    std::vector<double> out(frames);
    for (int32_t n = 0; n < frames; n++) {
        // The 64-bit product cannot overflow, and whole turns drop out before rounding: 1000 Hz at
        // 48000, n = 50 gives 2000, the same phase as n = 2.
        int64_t cycle = static_cast<int64_t>(frequency) * n % rate;
        out[n] = std::sin(2 * std::numbers::pi * static_cast<double>(cycle) / rate + phase);
    }
    return out;
}

std::vector<double> interleave(const std::vector<std::vector<double>>& channels) {
    size_t ch = channels.size();
    // Needs at least one channel, and none longer than the first, which sets the size.
    std::vector<double> out(channels[0].size() * ch);
    for (size_t c = 0; c < ch; c++) {
        for (size_t f = 0; f < channels[c].size(); f++) out[f * ch + c] = channels[c][f];
    }
    return out;
}

std::vector<double> channel_of(const std::vector<double>& samples, int32_t channels, int32_t c) {
    std::vector<double> out;
    for (size_t i = c; i < samples.size(); i += channels) out.push_back(samples[i]);
    return out;
}

// Indices count from sample 0, not from first, and so does the delay. atan2 confines it to half a
// period either way: 24 samples for 1000 Hz at 48000.
SineFit fit_sine(const std::vector<double>& samples, int64_t first, int64_t count, double frequency,
                 double rate) {
    const double w = 2 * std::numbers::pi * frequency / rate;
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (int64_t n = first; n < first + count; n++) {
        double s = std::sin(w * n), c = std::cos(w * n);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += samples[n] * s;
        yc += samples[n] * c;
    }
    // Solves the 2x2 normal equations by Cramer's rule; det is zero for a single sample.
    double det = ss * cc - sc * sc;
    double a = (ys * cc - yc * sc) / det;
    double b = (yc * ss - ys * sc) / det;
    SineFit fit{};
    fit.amplitude = std::hypot(a, b);
    // a sin(wn) + b cos(wn) = A sin(w n + phi) = A sin(w (n - delay))
    fit.delay_samples = -std::atan2(b, a) / w;
    double sum = 0;
    for (int64_t n = first; n < first + count; n++) {
        double e = samples[n] - (a * std::sin(w * n) + b * std::cos(w * n));
        sum += e * e;
        // Takes the fitted delay but not the fitted amplitude, so a gain error shows here and not
        // in rms_error.
        double ideal = std::sin(w * (static_cast<double>(n) - fit.delay_samples));
        fit.max_error = std::max(fit.max_error, std::abs(samples[n] - ideal));
    }
    fit.rms_error = std::sqrt(sum / count);
    return fit;
}
