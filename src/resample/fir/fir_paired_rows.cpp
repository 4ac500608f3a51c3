/*
 * Writes each input value twice in a row, so a, b becomes a, a, b, b.
 */
#include "resample/fir/fir_kernels.h"

void fill_paired_rows(const double* rows, int64_t count, double* paired) {
    for (int64_t i = 0; i < count; i++) {
        paired[2 * i] = rows[i];
        paired[2 * i + 1] = rows[i];
    }
}
