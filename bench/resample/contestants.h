// The sample-rate converters that bench_resampler and resampler_quality compare, behind one
// interface: ours at each preset, libsoxr (its HQ and VHQ recipes, and configured to each of
// our presets' own figures) and libsamplerate, the libraries where they were found.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Output samples. It grows without clearing the new room first, which would otherwise be
// timed with the converter.
struct SampleBuffer {
    std::unique_ptr<double[]> data;
    size_t size = 0;
    size_t capacity = 0;
    // Room for n more samples at data + size; the caller adds what it wrote to size.
    double* room(size_t n);
};

class StreamConverter {
public:
    virtual ~StreamConverter() = default;
    // Converts `frames` interleaved binary64 frames and appends the output made to *out.
    virtual void convert(const double* in, int64_t frames, SampleBuffer* out) = 0;
};

struct Contestant {
    std::string name;
    // Which of our presets it is or copies; -1 for a library's own recipe.
    int32_t preset;
    // nullptr when it cannot do the conversion.
    std::function<std::unique_ptr<StreamConverter>(int32_t in, int32_t out, int32_t channels)> make;
};

// Ours first ("ours q0" to "ours q3"), then libsoxr at each preset's figures ("soxr at q0
// figures" ...), the same computing in binary64 ("soxr at q0 figures, binary64" ...), its HQ
// and VHQ recipes, and libsamplerate's best and medium sinc converters.
std::vector<Contestant> all_contestants();

// One of our presets at a conversion, as a filter designer states it: stopband attenuation,
// the passband edge (where the long filter's transition starts) and the stopband edge
// (where it ends), in Hz.
struct PresetFigures {
    double attenuation_db;
    double passband_edge_hz;
    double stopband_edge_hz;
};
PresetFigures preset_figures(int32_t in, int32_t out, int32_t quality);

// libsoxr's quality figures for one of our presets: precision in bits from the attenuation,
// passband end and stopband begin relative to the lower rate's Nyquist frequency. Answers
// true when the transition band had to be widened (passband end lowered) to libsoxr's
// narrowest, 0.2 % of the Nyquist frequency.
bool soxr_figures(int32_t in, int32_t out, int32_t quality, double* precision_bits,
                  double* passband_end, double* stopband_begin);
