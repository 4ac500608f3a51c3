/*
 * Picks the AVX2 or SSE2 stage table from the processor's features.
 */
#include "resample/fft/fft_stages.h"

bool fft_avx2_supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

const FftStages& fft_stages() {
    // The static initialiser runs once, thread-safely; later calls skip detection.
    static const FftStages& chosen = fft_avx2_supported() ? fft_stages_avx2 : fft_stages_sse2;
    return chosen;
}
