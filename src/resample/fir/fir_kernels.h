// The inner loops of the FIR stage, the converters' hot loop: one multiply-add per tap per
// output sample and channel. Unrolled variants for the tap counts of common rate pairs (2,
// 5, 6, 7, 8, 10, 13, 17, 19, 24 and 34) and a general loop for every other count compute
// the same sums; they differ only in the order of the additions within one output and,
// with FMA, in the rounding of the products.
#pragma once

#include <cstdint>

// The FIR stage's tables, shared by every block of one converter.
struct FirTables {
    const double* rows;            // coefficient rows of `taps` values, row r at r x taps
    // The same rows with every coefficient twice, row r at r x 2 x taps, so that the stereo
    // loops load the coefficients of both channels of a frame whole; nullptr except for
    // two channels (fill_paired_rows).
    const double* paired_rows;
    const int32_t* phase_table;    // the row of each output
    const int32_t* advance_table;  // how far the window moves after each output
    int32_t table_length;          // entries of both tables; the pattern repeats after it
    int32_t taps;
};

// Upsampler: `count` outputs of every channel from interleaved frames of `channels`
// samples. The first output's window starts at `window`; advance entries count samples.
// Output j of channel c goes to outputs[c x output_stride + j]. Starts at table index
// `phase` and answers the index after the last output.
using UpsamplerFir = int32_t (*)(const FirTables& fir, const double* window, int32_t channels,
                                 int32_t phase, int32_t count, double* outputs,
                                 int64_t output_stride);

// Downsampler: the outputs of one channel from contiguous samples, from the window at
// element `start` on, for as long as the window starts below `end`; advance entries count
// samples. Output n goes to outputs[n x output_stride]. Starts at table index *phase and
// leaves there the index after the last output; answers the number of outputs.
using DownsamplerFir = int32_t (*)(const FirTables& fir, const double* samples, int32_t start,
                                   int32_t end, int32_t* phase, double* outputs,
                                   int32_t output_stride);

// Downsampler, two channels at once: for the samples of left and of right the same sums,
// bit for bit, as DownsamplerFir, with output n's pair at frames[2n] and frames[2n + 1].
using DownsamplerStereoFir = int32_t (*)(const FirTables& fir, const double* left,
                                         const double* right, int32_t start, int32_t end,
                                         int32_t* phase, double* frames);

// paired[2i] = paired[2i + 1] = rows[i] for the count coefficients of all rows.
void fill_paired_rows(const double* rows, int64_t count, double* paired);

// The fastest loops for this processor: AVX2 with FMA where it has them (as the FFT
// chooses, fft_stages.h), SSE2 otherwise.
UpsamplerFir select_upsampler_fir(int32_t taps, int32_t channels);
DownsamplerFir select_downsampler_fir(int32_t taps);
DownsamplerStereoFir select_downsampler_stereo_fir(int32_t taps);

// The loops of each instruction set. The AVX2 ones serve one and two channels only (nullptr
// otherwise) and may be called only where fft_avx2_supported() holds.
UpsamplerFir upsampler_fir_sse2(int32_t taps, int32_t channels);
DownsamplerFir downsampler_fir_sse2(int32_t taps);
UpsamplerFir upsampler_fir_avx2(int32_t taps, int32_t channels);
DownsamplerFir downsampler_fir_avx2(int32_t taps);
DownsamplerStereoFir downsampler_stereo_fir_sse2(int32_t taps);
DownsamplerStereoFir downsampler_stereo_fir_avx2(int32_t taps);
