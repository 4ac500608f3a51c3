/*
 * Allocates and fills the arrays behind both filter stages, and releases them. Each builder
 * requests its storage first, checks it, and only then computes values, so a failed build leaves a
 * struct reset to its defaults rather than a half-filled one. The filter structs own the arrays;
 * the FIR loops borrow them through a view, while convolution goes through the wrapper at the end.
 */
#include "resample/converter_filters.h"

#include "resample/aligned_arrays.h"
#include "resample/fft/block_convolution.h"

namespace {

// The rows of the design's coefficients (and, with paired, each coefficient twice as well)
// and phase and advance tables of table_length entries; false when memory is short.
bool allocate_fir(FirFilter* filter, const ResamplerDesign& design, int32_t table_length,
                  bool paired) {
    // Widened before multiplying, so the product is formed in 64 bits.
    const int64_t coefficients = static_cast<int64_t>(design.phase_count) * design.fir_taps;
    filter->table_length = table_length;
    filter->taps = design.fir_taps;
    filter->rows = allocate_doubles(coefficients);
    if (paired) filter->paired_rows = allocate_doubles(2 * coefficients);
    filter->phase_table = allocate_int32s(table_length);
    filter->advance_table = allocate_int32s(table_length);
    // paired_rows counts as a failure only when it was requested; otherwise it stays nullptr.
    if (!filter->rows || (paired && !filter->paired_rows) || !filter->phase_table ||
        !filter->advance_table) {
        free_fir_filter(filter);
        return false;
    }
    // The paired rows are derived from rows, so rows must be filled first.
    fill_fir_coefficients(filter->rows, design);
    if (paired) fill_paired_rows(filter->rows, coefficients, filter->paired_rows);
    return true;
}

}  // namespace

bool build_upsampler_fir(FirFilter* filter, const ResamplerDesign& design, int32_t channels) {
    // The tables outnumber the rows: 160 phases with a stage factor of 2 give 320 entries that
    // select among 160 rows.
    if (!allocate_fir(filter, design, design.phase_count * design.stage_factor, channels == 2)) {
        return false;
    }
    fill_upsampler_phase_tables(filter->phase_table, filter->advance_table, design, channels);
    return true;
}

bool build_downsampler_fir(FirFilter* filter, const ResamplerDesign& design) {
    if (!allocate_fir(filter, design, design.phase_count, false)) return false;
    fill_downsampler_phase_tables(filter->phase_table, filter->advance_table, design);
    return true;
}

bool build_fft_filter(FftFilter* filter, const ResamplerDesign& design) {
    const int32_t f = design.fft_length;
    filter->fft_length = f;
    filter->spectrum = allocate_doubles(f);
    filter->fft_work = allocate_int32s(fft_work_length(f));
    filter->fft_table = allocate_doubles(f / 2);
    if (convolution_table_supported(f)) {
        filter->convolution_table = allocate_doubles(convolution_table_length(f));
    }
    // A missing convolution_table is no failure, because convolve_block accepts nullptr for it.
    if (!filter->spectrum || !filter->fft_work || !filter->fft_table) {
        free_fft_filter(filter);
        return false;
    }
    // Must precede the convolution table, which reads the finished spectrum and the fft_work and
    // fft_table contents set up by this transform.
    fill_filter_spectrum(filter->spectrum, design, filter->fft_work, filter->fft_table);
    // Without the table (no memory, or stages that do not take one) the convolution goes
    // through real_fft's own steps.
    if (filter->convolution_table != nullptr &&
        !build_convolution_table(filter->spectrum, f, filter->fft_work, filter->fft_table,
                                 filter->convolution_table)) {
        // The pointer has to become nullptr as well, since convolve_block chooses its path by it.
        free_aligned(filter->convolution_table);
        filter->convolution_table = nullptr;
    }
    return true;
}

// Resetting the struct lets a converter's destructor call this again after a failed build without
// freeing anything twice.
void free_fir_filter(FirFilter* filter) {
    free_aligned(filter->rows);
    free_aligned(filter->paired_rows);
    free_aligned(filter->phase_table);
    free_aligned(filter->advance_table);
    *filter = FirFilter{};
}

void free_fft_filter(FftFilter* filter) {
    free_aligned(filter->spectrum);
    free_aligned(filter->fft_work);
    free_aligned(filter->fft_table);
    free_aligned(filter->convolution_table);
    *filter = FftFilter{};
}

// The view copies pointers, not coefficients, so it must not outlive the filter's storage.
FirTables fir_tables(const FirFilter& filter) {
    return {filter.rows, filter.paired_rows, filter.phase_table, filter.advance_table,
            filter.table_length, filter.taps};
}

void convolve_with_filter(double* block, int32_t filled, FftFilter* filter) {
    convolve_block(block, filled, filter->spectrum, filter->convolution_table,
                   filter->fft_length, filter->fft_work, filter->fft_table);
}
