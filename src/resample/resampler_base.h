// The common part of the two sample-rate converters (Upsampler, Downsampler): the stream
// format on both sides, the growable input and output buffers, the decoding of input
// samples into binary64 and the encoding of results into the output format, the count of
// leading output samples still to be dropped, and the quality preset. A derived class
// supplies process, which turns one block's worth of input bytes into output.
//
// Frames are interleaved on both sides (sample c of frame f at f x channels + c) and
// little-endian. The object lives on the resampling worker and is only used there.
#pragma once

#include <cstdint>

#include "resample/byte_buffer.h"

// Whether a converter can take rate a to rate b: a = b, or, with g = gcd(a, b) and
// r = min(a, b) / g, when r = 1, r is even or 3 divides r (a stage factor of 1, 2 or 3
// divides r). Rates must be positive and their least common multiple must fit in int32.
bool ratio_supported(int32_t a, int32_t b);

// The sample formats decode_frames and encode_frames know: integers of 8, 16, 24 or 32
// bits, binary32 and binary64. is_float is 0 or 1, bits the positive bit count.
bool sample_format_supported(int32_t is_float, int32_t bits);

class Resampler_base {
public:
    // Both buffers empty with no storage; the preset from quality (resampler_presets.h);
    // the sample sizes are the bit counts divided by 8.
    Resampler_base(int32_t input_rate, int32_t output_rate, int32_t input_float,
                   int32_t output_float, int32_t input_bits, int32_t output_bits,
                   int32_t channels, int32_t quality);
    // The derived destructor frees its tables first; then this one frees the storage of
    // output_buffer, then that of input_buffer.
    virtual ~Resampler_base();
    Resampler_base(const Resampler_base&) = delete;
    Resampler_base& operator=(const Resampler_base&) = delete;

    // One block from the available input bytes at data; answers the bytes consumed.
    // Without finish: exactly one block's input, or nothing (0) when available is short of
    // it. With finish: every whole frame offered (fewer than a block), padded with silence
    // to one block; offered less than one frame, it makes one block of pure padding and
    // answers 0.
    virtual int32_t process(const uint8_t* data, int32_t available, bool finish) = 0;

    // Runs process over input_buffer until it consumes nothing or the buffer is used up,
    // then moves the unconsumed tail to the front once.
    void process_input(bool finish);

    // Decodes frames x channels input samples from source into destination from element
    // first_frame x channels on, then writes zeros over the following
    // (block_frames - frames) x channels elements. Integers are divided by 127, 32767,
    // 8388607 or 2147483647, unlimited; samples of an unknown format decode as 0.
    void decode_frames(const uint8_t* source, int32_t frames, int32_t first_frame,
                       double* destination, int32_t block_frames) const;

    // Encodes frames x channels samples from source and appends them to output_buffer,
    // dropping the first discard_samples of them (and counting discard_samples down).
    void encode_frames(int32_t frames, const double* source);

    // Input bytes still wanted before the next block can be made; 0 while output is pending
    // (the caller has something to take) or the block is complete.
    int32_t input_bytes_wanted(int32_t output_bytes_taken) const;

    ByteBuffer input_buffer;       // client bytes not yet consumed by process
    ByteBuffer output_buffer;      // encoded output not yet taken by the engine
    double attenuation_db;         // preset
    double max_transition_hz;      // preset
    int32_t base_filter_length;    // preset
    int32_t channels;              // interleaved channels per frame, input and output
    int32_t input_rate;            // Hz
    int32_t output_rate;           // Hz
    int32_t input_float;           // 1 = input samples are floating point
    int32_t output_float;          // 1 = output samples are floating point
    int32_t input_sample_bytes;    // input bits / 8
    int32_t output_sample_bytes;   // output bits / 8
    // Output samples (not frames) still to be dropped before anything reaches
    // output_buffer: set by the derived constructor to its delay compensation, counts down
    // to 0 and stays there.
    int32_t discard_samples;
    // Input frames the next block of process takes without finish: kept by the derived
    // class from its construction on, after every block.
    int32_t block_input_frames = 0;
};
