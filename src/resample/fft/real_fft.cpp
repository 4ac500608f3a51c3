/*
 * Computes a real transform of length n through a complex one on the same array, with split passes
 * converting between the two spectra. Forward splits after the complex transform, backward before
 * it, and convolve_using puts the filter product between the two. fft_work[0] and fft_work[1] keep
 * the table sizes nw and nc from call to call, and fft_table holds the twiddles, then the split
 * table from entry nw.
 */
#include "resample/fft/real_fft.h"

#include "resample/fft/fft_complex.h"
#include "resample/fft/fft_stages.h"
#include "resample/fft/fft_tables.h"

void real_fft(double* a, int32_t n, int32_t direction, int32_t* fft_work, double* fft_table) {
    real_fft_using(fft_stages(), a, n, direction, fft_work, fft_table);
}

namespace {

// Builds the tables where they were built for a shorter n, or not yet: tables built for a
// length serve every shorter one, a longer n rebuilds both. Answers nw and nc.
void prepare_tables(int32_t n, int32_t* fft_work, double* fft_table, int32_t* nw_out,
                    int32_t* nc_out) {
    int32_t nw = fft_work[0];
    if (n > 4 * nw) {
        nw = n / 4;
        fft_work[0] = nw;
        // The split table starts at entry nw, so a new nw moves it; the size 1 makes the test
        // below rebuild it for n >= 8. For n = 16, nw = nc = 4 and it takes entries 4 to 7.
        fft_work[1] = 1;
        if (nw > 2) build_twiddle_table(nw, fft_table);
    }
    int32_t nc = fft_work[1];
    if (n > 4 * nc) {
        nc = n / 4;
        fft_work[1] = nc;
        if (nc > 1) build_split_table(nc, fft_table + nw);
    }
    *nw_out = nw;
    *nc_out = nc;
}

}  // namespace

void real_fft_using(const FftStages& stages, double* a, int32_t n, int32_t direction,
                    int32_t* fft_work, double* fft_table) {
    int32_t nw = 0, nc = 0;
    prepare_tables(n, fft_work, fft_table, &nw, &nc);
    const double* split = fft_table + nw;
    int32_t* offsets = fft_work + 2;

    if (direction >= 0) {
        if (n > 4) {
            complex_transform(stages, a, n, false, offsets, fft_table, nw);
            stages.split_forward(a, n, nc, split);
        } else if (n == 4) {
            complex_transform(stages, a, n, false, offsets, fft_table, nw);
        }
        double a0 = a[0], a1 = a[1];
        a[0] = a0 + a1;
        a[1] = a0 - a1;
    } else {
        // Undoes the forward sum and difference: for n = 2, (3, 5) went to (8, -2) and comes back
        // as (3, 5). a[1] goes first because a[0] is derived from it.
        a[1] = 0.5 * (a[0] - a[1]);
        a[0] -= a[1];
        if (n > 4) {
            stages.split_backward(a, n, nc, split);
            complex_transform(stages, a, n, true, offsets, fft_table, nw);
        } else if (n == 4) {
            complex_transform(stages, a, n, true, offsets, fft_table, nw);
        }
    }
}

void convolve_using(const FftStages& stages, double* a, int32_t n, const double* h,
                    int32_t* fft_work, double* fft_table) {
    // With n = 4 the one complex bin is a[2], a[3]; with n = 2 there is none.
    if (n < 8) {
        real_fft_using(stages, a, n, 1, fft_work, fft_table);
        a[0] *= h[0];
        a[1] *= h[1];
        if (n == 4) {
            double re = a[2] * h[2] - a[3] * h[3];
            a[3] = a[2] * h[3] + a[3] * h[2];
            a[2] = re;
        }
        real_fft_using(stages, a, n, -1, fft_work, fft_table);
        return;
    }
    int32_t nw = 0, nc = 0;
    prepare_tables(n, fft_work, fft_table, &nw, &nc);
    int32_t* offsets = fft_work + 2;
    complex_transform(stages, a, n, false, offsets, fft_table, nw);
    stages.split_multiply_split(a, n, nc, fft_table + nw, h);
    // Bins 0 and n/2 (packed in elements 0 and 1) are real; the split passes leave bin n/4
    // as it is.
    double r0 = (a[0] + a[1]) * h[0];
    double r1 = (a[0] - a[1]) * h[1];
    a[1] = 0.5 * (r0 - r1);
    a[0] = r0 - a[1];
    const int32_t m = n / 2;
    // Bin n/4 sits at element n/2. The real part waits in re because the next line still needs the
    // old a[m].
    double re = a[m] * h[m] - a[m + 1] * h[m + 1];
    a[m + 1] = a[m] * h[m + 1] + a[m + 1] * h[m];
    a[m] = re;
    complex_transform(stages, a, n, true, offsets, fft_table, nw);
}
