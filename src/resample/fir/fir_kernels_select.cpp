/*
 * Chooses FIR loops by tap count at run time, taking the AVX2 versions where the processor
 * supports them and the SSE2 versions otherwise.
 */
#include "resample/fft/fft_stages.h"
#include "resample/fir/fir_kernels.h"

UpsamplerFir select_upsampler_fir(int32_t taps, int32_t channels) {
    if (fft_avx2_supported()) {
        // A null answer here falls through to the SSE2 choice below.
        if (UpsamplerFir loop = upsampler_fir_avx2(taps, channels)) return loop;
    }
    return upsampler_fir_sse2(taps, channels);
}

DownsamplerFir select_downsampler_fir(int32_t taps) {
    return fft_avx2_supported() ? downsampler_fir_avx2(taps) : downsampler_fir_sse2(taps);
}

DownsamplerStereoFir select_downsampler_stereo_fir(int32_t taps) {
    return fft_avx2_supported() ? downsampler_stereo_fir_avx2(taps)
                                : downsampler_stereo_fir_sse2(taps);
}
