// The trigonometric tables of real_fft, built into the caller's fft_table.
#pragma once

#include <cstdint>

// Twiddle table of nw entries (nw a power of two, at least 4): a chain of sub-tables, the
// first of nw/2 entries with angle step d = (pi/4) / (nw/2), each next one half as long
// with twice the step, the last one of 2 entries. A sub-table of h entries starts at entry
// nw - 2h and holds, relative to its start:
//   [0] = 1, [1] = cos(pi/4), and when h >= 4: [2] = 0.5 / cos(2d), [3] = 0.5 / cos(6d);
//   [j..j+3] = cos(j d), sin(j d), cos(3 j d), sin(3 j d) for j = 4, 8, ... below h.
void build_twiddle_table(int32_t nw, double* table);

// Split table of nc entries (nc a power of two, at least 2), with nh = nc/2 and
// e = (pi/4) / nh: c[0] = cos(pi/4), c[nh] = c[0] / 2, c[j] = cos(j e) / 2 and
// c[nc - j] = sin(j e) / 2 for 0 < j < nh.
void build_split_table(int32_t nc, double* c);
