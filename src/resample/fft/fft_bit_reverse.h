// The final permutation of real_fft's complex transform: its stages leave the bins in
// bit-reversed order.
#pragma once

#include <cstdint>

// Puts the n/2 complex values of a (n doubles, n >= 64) from bit-reversed into natural
// order. The offset list is rebuilt in offsets (at least sqrt(n/2) entries) on every call.
void bit_reverse(double* a, int32_t n, int32_t* offsets);
// The same through one instruction set, negating every imaginary part moved when conjugate
// is set; the AVX2 one only where the processor has AVX2.
void bit_reverse_sse2(double* a, int32_t n, int32_t* offsets, bool conjugate);
void bit_reverse_avx2(double* a, int32_t n, int32_t* offsets, bool conjugate);
