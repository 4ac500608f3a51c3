// The arithmetic of real_fft's complex transform, one implementation per instruction set.
//
// Data is interleaved complex: point m of a block is (a[2m], a[2m+1]). A block of P points
// is of type 1 when it is to receive an ordinary DFT, Z[k] = sum z[m] e^(+2 pi i m k / P),
// and of type 2 when it is to receive the DFT at half-bin-shifted frequencies,
// Z[k] = sum z[m] e^(+2 pi i m (k + 1/2) / P). A stage splits a block into four quarters
// whose own transforms give the bins 4b, 4b+2, 4b+1, 4b+3 in that order of quarters:
// a type 1 block into quarters of types 1, 2, 1, 1, a type 2 block into types 1, 2, 1, 2.
// Kernels finish a block of 16 or 8 points; their bins come out in bit-reversed order.
// Twiddle sub-tables are those of fft_tables.h; nw is the twiddle table's length.
#pragma once

#include <cstdint>

// The quarter types of a block of the given type.
constexpr int32_t quarter_type(int32_t type, int32_t quarter) {
    if (quarter == 1) return 2;
    if (quarter == 3) return type;
    return 1;
}

struct FftStages {
    // The stage over all n doubles of a type 1 transform, with w the sub-table at
    // nw - n/4 (every second twiddle; the ones between are interpolated). The conjugated
    // variant reads every imaginary part negated.
    void (*first_stage)(double* a, int32_t n, const double* w);
    void (*first_stage_conjugated)(double* a, int32_t n, const double* w);
    // A stage on a block of length doubles; w is the sub-table at nw - length/2 (type 1)
    // or at nw - length (type 2).
    void (*stage_type1)(double* a, int32_t length, const double* w);
    void (*stage_type2)(double* a, int32_t length, const double* w);
    // Transforms a block of 16 to 512 doubles completely, bins left bit-reversed: stages
    // down to the kernels on 16 points (32 doubles) or 8 points (16 doubles). w is the whole
    // twiddle table. The 16-point kernels read the sub-table at nw - 8 (type 1) or nw - 32
    // (type 2), the 8-point ones the one at nw - 16, except that cos(pi/4) always comes
    // from entry 1, so that a lone 8-point kernel (nw = 4) needs nothing more.
    void (*finish_block)(double* a, int32_t length, int32_t type, const double* w, int32_t nw);
    // The real-to-complex split pass over n doubles with the split table c of nc entries,
    // after the forward complex transform, and its counterpart before the backward one.
    void (*split_forward)(double* a, int32_t n, int32_t nc, const double* c);
    void (*split_backward)(double* a, int32_t n, int32_t nc, const double* c);
    // Between the two complex transforms of a convolution (n >= 8): split_forward, the
    // product of each bin pair (2k, 2k+1), 0 < k < n/2 and k != n/4, with the packed
    // spectrum h, and split_backward, in one pass over the pairs of bins k and n/2 - k.
    // Bins 0, n/2 and n/4 are the caller's.
    void (*split_multiply_split)(double* a, int32_t n, int32_t nc, const double* c,
                                 const double* h);
    // The adjoints (conjugate transposes) of first_stage, stage_type1, stage_type2 and
    // finish_block, with the same twiddles; nullptr where an implementation has none. Run
    // in the reverse order of the forward stages, on bins in bit-reversed order, they make
    // the backward complex transform with its output in natural order.
    void (*first_stage_adjoint)(double* a, int32_t n, const double* w);
    void (*stage_type1_adjoint)(double* a, int32_t length, const double* w);
    void (*stage_type2_adjoint)(double* a, int32_t length, const double* w);
    void (*finish_block_adjoint)(double* a, int32_t length, int32_t type, const double* w,
                                 int32_t nw);
    // The spectrum product of a convolution on the complex transform's bins as its stages
    // leave them, in bit-reversed order, with the table of block_convolution.h; n >= 64.
    void (*pair_products)(double* a, int32_t n, const double* table);
    // first_stage for data whose upper half (the last n/2 doubles) is zero; it reads only
    // the lower half. nullptr where the adjoints are.
    void (*first_stage_upper_zero)(double* a, int32_t n, const double* w);
    // The permutation from bit-reversed into natural order of real_fft's complex transform
    // (fft_bit_reverse.h), negating the imaginary parts when conjugate is set.
    void (*bit_reverse)(double* a, int32_t n, int32_t* offsets, bool conjugate);
};

extern const FftStages fft_stages_sse2;
extern const FftStages fft_stages_avx2;

// The fastest implementation this processor runs, chosen once.
const FftStages& fft_stages();
// Whether this processor runs fft_stages_avx2.
bool fft_avx2_supported();

// real_fft (real_fft.h) with the given implementation.
void real_fft_using(const FftStages& stages, double* data, int32_t n, int32_t direction,
                    int32_t* fft_work, double* fft_table);

// The circular convolution that a forward real_fft, the product with the packed spectrum h
// (as block_convolution.h's multiply_spectra) and a backward real_fft make, with the split
// passes and the product fused into one pass between the two complex transforms.
void convolve_using(const FftStages& stages, double* data, int32_t n, const double* h,
                    int32_t* fft_work, double* fft_table);
