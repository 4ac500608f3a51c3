// A fixed set of conversions run on a fixed signal, whose output was stored once
// (reference_output_data.cpp, written by make_reference_output) so that any later change
// to the converters' arithmetic is checked against it sample for sample.
#pragma once

#include <cstdint>
#include <vector>

struct ReferenceCase {
    const char* name;
    int32_t input_rate;
    int32_t output_rate;
    int32_t channels;
    int32_t quality;
    int32_t input_bits;    // 16: signed 16-bit input; 64: binary64
    int32_t input_frames;  // enough for a few blocks
};

extern const ReferenceCase reference_cases[];
extern const int32_t reference_case_count;

// Runs a case as the worker runs a stream: appends in pieces of 4096 frames, then finishes
// (the rest padded to a block, then one block of pure padding). Answers every output sample.
std::vector<double> run_reference_case(const ReferenceCase& c);

// Every stride-th output sample of a case is stored, from sample 0 on, beside the count of
// output samples the case made.
struct StoredReference {
    int64_t output_samples;
    int32_t stride;
    int32_t stored_count;
    const double* stored;
};
extern const StoredReference stored_references[];

// The stride for a case that made output_samples samples: odd, so that every channel of a
// stereo stream is sampled, and about 400 values per case.
int32_t reference_stride(int64_t output_samples);
