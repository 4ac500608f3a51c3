/*
 * Fills caller-owned arrays with the cosines and sines that the passes of real_fft read.
 * Trigonometric functions run for the longest twiddle sub-table and for the split table, while the
 * shorter twiddle sub-tables are derived from the one before. The two builders share no state.
 */
#include "resample/fft/fft_tables.h"

#include <cmath>

void build_twiddle_table(int32_t nw, double* table) {
    int32_t h = nw / 2;
    double d = std::atan(1.0) / h;
    double* t = table;
    t[0] = 1;
    t[1] = std::cos(d * h);
    if (h >= 4) {
        t[2] = 0.5 / std::cos(2 * d);
        t[3] = 0.5 / std::cos(6 * d);
    }
    for (int32_t j = 4; j < h; j += 4) {
        t[j] = std::cos(j * d);
        t[j + 1] = std::sin(j * d);
        t[j + 2] = std::cos(3 * j * d);
        t[j + 3] = std::sin(3 * j * d);
    }
    // Each shorter sub-table takes every second group of its predecessor, whose step is
    // half as large, so no further trigonometry is needed.
    while (h > 2) {
        const double* previous = t;
        // For nw = 16 the sub-tables start at entries 0, 8 and 12 with 8, 4 and 2 entries; entries
        // 14 and 15 stay unwritten.
        t += h;
        h /= 2;
        t[0] = 1;
        t[1] = previous[1];
        if (h >= 4) {
            // previous[4] is the cosine of 4 old steps, which is cos(2d) at the doubled step.
            t[2] = 0.5 / previous[4];
            t[3] = 0.5 / previous[6];
        }
        for (int32_t j = 4; j < h; j += 4) {
            t[j] = previous[2 * j];
            t[j + 1] = previous[2 * j + 1];
            t[j + 2] = previous[2 * j + 2];
            t[j + 3] = previous[2 * j + 3];
        }
    }
}

void build_split_table(int32_t nc, double* c) {
    int32_t nh = nc / 2;
    double e = std::atan(1.0) / nh;
    c[0] = std::cos(e * nh);
    c[nh] = 0.5 * c[0];
    for (int32_t j = 1; j < nh; j++) {
        c[j] = 0.5 * std::cos(j * e);
        c[nc - j] = 0.5 * std::sin(j * e);
    }
}
