#include "resample/resampler_factory.h"

#include <algorithm>
#include <new>

#include "resample/downsampler.h"
#include "resample/fft/block_convolution.h"
#include "resample/fir/filter_design.h"
#include "resample/resampler_presets.h"
#include "resample/upsampler.h"

namespace {

// The most memory one converter's tables and buffers may take. Rates a device runs at (8 kHz
// to 768 kHz, any pair, any quality) need at most a few tens of megabytes; far-fetched
// rates (100 MHz to 8 kHz: 1.7 GB and seconds of design) are refused instead of stalling
// the worker and the engine waiting on it.
constexpr int64_t converter_memory_limit = int64_t{256} << 20;

// Adds up a converter's byte sizes; each must fit the int32 range the converter computes
// them in, and all together the memory limit.
struct MemoryBudget {
    int64_t total = 0;
    bool fits = true;

    void add(int64_t bytes) {
        if (bytes < 0 || bytes > INT32_MAX) fits = false;
        total += bytes;
        if (total > converter_memory_limit) fits = false;
    }
};

bool fits_int32(int64_t value) {
    return value >= 0 && value <= INT32_MAX;
}

// Every integer the converter derives from the design stays in the int32 range (its grid
// times, its block's input and output byte counts, the byte size of every array), and its
// arrays together stay within the memory limit.
bool upsampler_fits(const ResamplerDesign& d, int32_t channels, int32_t input_bytes,
                    int32_t output_bytes) {
    const int64_t h = d.block_length;
    const int64_t k = d.stage_factor;
    const int64_t m = d.phase_count;
    const int64_t frames_out = h / k + 1;
    MemoryBudget memory;
    memory.add((d.fir_taps + h) * channels * static_cast<int64_t>(sizeof(double)));
    memory.add((d.fir_taps + h) * channels * input_bytes);
    memory.add(frames_out * channels * std::max<int64_t>(output_bytes, sizeof(double)));
    memory.add(d.fft_length * channels * static_cast<int64_t>(sizeof(double)));
    memory.add(d.fft_length * static_cast<int64_t>(sizeof(double)));  // the filter spectrum
    memory.add(convolution_table_length(d.fft_length) * static_cast<int64_t>(sizeof(double)));
    memory.add(m * k * static_cast<int64_t>(sizeof(int32_t)));
    memory.add(m * d.fir_taps * static_cast<int64_t>(sizeof(double)));
    if (channels == 2) memory.add(2 * m * d.fir_taps * static_cast<int64_t>(sizeof(double)));
    return fits_int32(m + d.output_step * h) && memory.fits;
}

bool downsampler_fits(const ResamplerDesign& d, int32_t channels, int32_t input_bytes,
                      int32_t output_bytes) {
    const int64_t h = d.block_length;
    const int64_t m = d.phase_count;
    MemoryBudget memory;
    memory.add((h + d.fir_taps + 1) * channels * static_cast<int64_t>(sizeof(double)));
    memory.add((h + 1) * channels * std::max<int64_t>(input_bytes, sizeof(double)));
    memory.add((h + 1) * channels * std::max<int64_t>(output_bytes, sizeof(double)));
    memory.add(d.fft_length * channels * static_cast<int64_t>(sizeof(double)));
    memory.add(d.fft_length * static_cast<int64_t>(sizeof(double)));  // the filter spectrum
    memory.add(convolution_table_length(d.fft_length) * static_cast<int64_t>(sizeof(double)));
    memory.add(m * d.fir_taps * static_cast<int64_t>(sizeof(double)));
    memory.add(2 * m * static_cast<int64_t>(sizeof(int32_t)));  // phase and advance tables
    return fits_int32((h + 2) * m + d.output_step) && memory.fits;
}

template <typename Converter>
Resampler_base* built_or_none(Converter* converter) {
    if (converter != nullptr && !converter->allocated()) {
        delete converter;
        return nullptr;
    }
    return converter;
}

}  // namespace

Resampler_base* create_resampler(int32_t input_rate, int32_t output_rate, int32_t input_float,
                                 int32_t output_float, int32_t input_bits, int32_t output_bits,
                                 int32_t channels, int32_t quality) {
    if (input_rate == output_rate || !ratio_supported(input_rate, output_rate)) return nullptr;
    if (channels < 1) return nullptr;
    if (input_float != 0 && input_float != 1) return nullptr;
    if (output_float != 0 && output_float != 1) return nullptr;
    if (!sample_format_supported(input_float, input_bits) ||
        !sample_format_supported(output_float, output_bits)) {
        return nullptr;
    }
    quality = std::clamp(quality, 0, 3);

    // ratio_supported has checked that the common rate fits; the intermediate rate, a
    // divisor of it, fits too, so the design itself can be computed. It is computed once
    // here and handed to the converter.
    const ResamplerDesign design =
        design_resampler(input_rate, output_rate, resampler_preset(quality));
    const int32_t input_bytes = input_bits / 8;
    const int32_t output_bytes = output_bits / 8;
    if (input_rate < output_rate) {
        if (!upsampler_fits(design, channels, input_bytes, output_bytes)) return nullptr;
        return built_or_none(new (std::nothrow)
                                 Upsampler(design, input_rate, output_rate, input_float,
                                           output_float, input_bits, output_bits, channels,
                                           quality));
    }
    if (!downsampler_fits(design, channels, input_bytes, output_bytes)) return nullptr;
    return built_or_none(new (std::nothrow)
                             Downsampler(design, input_rate, output_rate, input_float,
                                         output_float, input_bits, output_bits, channels,
                                         quality));
}
