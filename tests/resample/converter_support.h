// Driving a converter the way the resampling worker does, on binary64 frames.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "resample/resampler_base.h"

using ConverterPtr = std::unique_ptr<Resampler_base>;

// A converter for binary64 frames in and out, from create_resampler.
ConverterPtr make_converter(int32_t input_rate, int32_t output_rate, int32_t channels,
                            int32_t quality);

// Appends the samples to the input buffer and converts every whole block (the worker's
// append_and_process).
void append_and_process(Resampler_base& converter, const double* samples, int64_t count);
void append_and_process(Resampler_base& converter, const std::vector<double>& samples);

// Takes the whole output buffer as binary64 samples and empties it.
std::vector<double> take_output(Resampler_base& converter);

// Pending output and discard, in frames, and the frames that a block produced: the growth
// of the output plus what the discard swallowed.
int64_t output_frames(const Resampler_base& converter);
int64_t discard_frames(const Resampler_base& converter);

// sin(2 pi f n / rate + phase) for n = 0 ... frames - 1, with the phase reduced exactly.
std::vector<double> sine(int32_t frequency, int32_t rate, int32_t frames, double phase = 0);
// Interleaves equally long channels.
std::vector<double> interleave(const std::vector<std::vector<double>>& channels);
// Channel c of interleaved samples.
std::vector<double> channel_of(const std::vector<double>& samples, int32_t channels, int32_t c);

// The least-squares fit a sin(w n) + b cos(w n) of samples [first, first + count) with
// w = 2 pi f / rate: amplitude, the delay in samples against sin(w n), the largest distance
// from the ideal sin(w (n - delay)) of amplitude 1, and the root-mean-square residual of
// the fit (noise, images and aliases).
struct SineFit {
    double amplitude;
    double delay_samples;
    double max_error;
    double rms_error;
};
SineFit fit_sine(const std::vector<double>& samples, int64_t first, int64_t count, double frequency,
                 double rate);
