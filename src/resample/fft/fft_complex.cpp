#include "resample/fft/fft_complex.h"

namespace {

// Transforms a block of length doubles of the given type, leaving its bins in bit-reversed
// order: blocks over 512 doubles by a stage and their four quarters depth first.
void finish_block(const FftStages& s, double* a, int32_t length, int32_t type, const double* w,
                  int32_t nw) {
    if (length <= 512) {
        s.finish_block(a, length, type, w, nw);
        return;
    }
    if (type == 1) {
        s.stage_type1(a, length, w + nw - length / 2);
    } else {
        s.stage_type2(a, length, w + nw - length);
    }
    int32_t quarter = length / 4;
    for (int32_t q = 0; q < 4; q++) {
        finish_block(s, a + q * quarter, quarter, quarter_type(type, q), w, nw);
    }
}

// finish_block's adjoint: the quarters depth first, then the block's own stage.
void finish_block_adjoint(const FftStages& s, double* a, int32_t length, int32_t type,
                          const double* w, int32_t nw) {
    if (length <= 512) {
        s.finish_block_adjoint(a, length, type, w, nw);
        return;
    }
    int32_t quarter = length / 4;
    for (int32_t q = 0; q < 4; q++) {
        finish_block_adjoint(s, a + q * quarter, quarter, quarter_type(type, q), w, nw);
    }
    if (type == 1) {
        s.stage_type1_adjoint(a, length, w + nw - length / 2);
    } else {
        s.stage_type2_adjoint(a, length, w + nw - length);
    }
}

// 4 points in natural order: the plain DFT with rotations by +i (forward) or -i.
void transform4(double* a, bool backward) {
    double x0r = a[0] + a[4], x0i = a[1] + a[5];
    double x1r = a[0] - a[4], x1i = a[1] - a[5];
    double x2r = a[2] + a[6], x2i = a[3] + a[7];
    // i (z1 - z3), or -i (z1 - z3) backward
    double x3r = a[7] - a[3], x3i = a[2] - a[6];
    if (backward) {
        x3r = -x3r;
        x3i = -x3i;
    }
    a[0] = x0r + x2r;
    a[1] = x0i + x2i;
    a[2] = x1r + x3r;
    a[3] = x1i + x3i;
    a[4] = x0r - x2r;
    a[5] = x0i - x2i;
    a[6] = x1r - x3r;
    a[7] = x1i - x3i;
}

int32_t reverse_bits(int32_t value, int32_t bits) {
    int32_t r = 0;
    for (int32_t b = 0; b < bits; b++) r |= ((value >> b) & 1) << (bits - 1 - b);
    return r;
}

// Reorders the bit-reversed bins of a lone 8- or 16-point kernel. Backward, position p
// takes bin points - p, because the backward bin k equals the forward bin points - k.
void reorder_kernel_output(double* a, int32_t points, int32_t bits, bool backward) {
    double copy[32];
    for (int32_t i = 0; i < 2 * points; i++) copy[i] = a[i];
    for (int32_t p = 0; p < points; p++) {
        int32_t bin = backward ? (points - p) % points : p;
        int32_t from = reverse_bits(bin, bits);
        a[2 * p] = copy[2 * from];
        a[2 * p + 1] = copy[2 * from + 1];
    }
}

}  // namespace

void complex_transform(const FftStages& s, double* a, int32_t n, bool backward,
                       int32_t* offsets, const double* w, int32_t nw) {
    if (n == 4) {
        double r = a[0] - a[2], i = a[1] - a[3];
        a[0] += a[2];
        a[1] += a[3];
        a[2] = r;
        a[3] = i;
        return;
    }
    if (n == 8) {
        transform4(a, backward);
        return;
    }
    if (n == 16 || n == 32) {
        s.finish_block(a, n, 1, w, nw);
        reorder_kernel_output(a, n / 2, n == 16 ? 3 : 4, backward);
        return;
    }
    // The backward transform is the conjugate of the forward transform of the conjugate.
    if (backward) {
        s.first_stage_conjugated(a, n, w + nw - n / 4);
    } else {
        s.first_stage(a, n, w + nw - n / 4);
    }
    int32_t quarter = n / 4;
    for (int32_t q = 0; q < 4; q++) {
        finish_block(s, a + q * quarter, quarter, quarter_type(1, q), w, nw);
    }
    s.bit_reverse(a, n, offsets, backward);
}

void complex_transform_to_bit_reversed(const FftStages& s, double* a, int32_t n, const double* w,
                                       int32_t nw, bool upper_zero) {
    if (upper_zero) {
        s.first_stage_upper_zero(a, n, w + nw - n / 4);
    } else {
        s.first_stage(a, n, w + nw - n / 4);
    }
    int32_t quarter = n / 4;
    for (int32_t q = 0; q < 4; q++) {
        finish_block(s, a + q * quarter, quarter, quarter_type(1, q), w, nw);
    }
}

void complex_transform_from_bit_reversed(const FftStages& s, double* a, int32_t n,
                                         const double* w, int32_t nw) {
    int32_t quarter = n / 4;
    for (int32_t q = 0; q < 4; q++) {
        finish_block_adjoint(s, a + q * quarter, quarter, quarter_type(1, q), w, nw);
    }
    s.first_stage_adjoint(a, n, w + nw - n / 4);
}
