/*
 * Transforms n real values in place by running a complex transform over them and a split step that
 * converts between its result and the real spectrum. Forward runs the transform first, backward
 * the split first. fft_work and fft_table carry the table sizes and tables from call to call.
 */
#include "resample/real_fft.h"

#include "resample/fft_complex.h"
#include "resample/fft_stages.h"
#include "resample/fft_tables.h"

void real_fft(double* a, int32_t n, int32_t direction, int32_t* fft_work, double* fft_table) {
    real_fft_using(fft_stages(), a, n, direction, fft_work, fft_table);
}

void real_fft_using(const FftStages& stages, double* a, int32_t n, int32_t direction,
                    int32_t* fft_work, double* fft_table) {
    // Tables built for a length serve every shorter one; a longer n rebuilds both.
    int32_t nw = fft_work[0];
    if (n > 4 * nw) {
        nw = n / 4;
        fft_work[0] = nw;
        // The split table starts right after the nw twiddle entries, so a new nw moves it;
        // resetting its size to 1 makes the next check rebuild it for n above 4.
        fft_work[1] = 1;
        if (nw > 2) build_twiddle_table(nw, fft_table);
    }
    int32_t nc = fft_work[1];
    if (n > 4 * nc) {
        nc = n / 4;
        fft_work[1] = nc;
        if (nc > 1) build_split_table(nc, fft_table + nw);
    }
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
        // Reverses the forward branch's closing sum and difference: 3, 1 became 4, 2, and here 0.5
        // x (4 - 2) = 1, then 4 - 1 = 3. a[1] must come first because a[0] uses it.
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
