// The filters of one converter, built once from its design and used by every block: the FIR
// stage's coefficient rows and phase tables, and the FFT stage's long low-pass as a packed
// spectrum with real_fft's tables for its length and, where this processor's stages use
// one, the convolution table.
#pragma once

#include <cstdint>

#include "resample/fir/filter_design.h"
#include "resample/fir/fir_kernels.h"

struct FirFilter {
    double* rows = nullptr;            // phase_count rows of fir_taps values, row r at r x fir_taps
    double* paired_rows = nullptr;     // FirTables::paired_rows: Upsampler with two channels
    int32_t* phase_table = nullptr;    // the row of each FIR output
    int32_t* advance_table = nullptr;  // how far the window moves after each FIR output
    int32_t table_length = 0;          // entries of both tables: M x K (Up), M (Down)
    int32_t taps = 0;
};

struct FftFilter {
    int32_t fft_length = 0;               // F
    double* spectrum = nullptr;           // F values, packed as real_fft packs them
    int32_t* fft_work = nullptr;          // fft_work_length(F) entries
    double* fft_table = nullptr;          // F / 2 values
    double* convolution_table = nullptr;  // block_convolution.h; none where not supported
};

// Allocate a filter's arrays and fill them from the design (filter_design.h). Without
// memory for them they free what they had and answer false, leaving rows or spectrum nullptr.
bool build_upsampler_fir(FirFilter* filter, const ResamplerDesign& design, int32_t channels);
bool build_downsampler_fir(FirFilter* filter, const ResamplerDesign& design);
bool build_fft_filter(FftFilter* filter, const ResamplerDesign& design);
void free_fir_filter(FirFilter* filter);
void free_fft_filter(FftFilter* filter);

// The view of the filter the FIR loops take.
FirTables fir_tables(const FirFilter& filter);

// convolve_block of the first `filled` samples of block (F values) with the filter.
void convolve_with_filter(double* block, int32_t filled, FftFilter* filter);
