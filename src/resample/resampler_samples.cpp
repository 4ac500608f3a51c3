// The sample formats of Resampler_base: decoding input into binary64, encoding output.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "convert/rounding.h"
#include "resample/resampler_base.h"

namespace {

enum class SampleFormat { unknown, int8, int16, int24, int32, float32, float64 };

SampleFormat format_of(int32_t is_float, int32_t bytes) {
    if (is_float) {
        if (bytes == 4) return SampleFormat::float32;
        if (bytes == 8) return SampleFormat::float64;
        return SampleFormat::unknown;
    }
    switch (bytes) {
        case 1: return SampleFormat::int8;
        case 2: return SampleFormat::int16;
        case 3: return SampleFormat::int24;
        case 4: return SampleFormat::int32;
        default: return SampleFormat::unknown;
    }
}

uint32_t little_endian(const uint8_t* p, int32_t bytes) {
    uint32_t v = 0;
    for (int32_t i = 0; i < bytes; i++) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

// A float sample with no level, as the converters of the direct path store it: NaN as
// silence, an infinity as full scale of its sign. Inside the filters either would spread
// over a whole block (infinity less infinity is NaN).
double finite_sample(double x) {
    if (std::isfinite(x)) return x;
    return std::isnan(x) ? 0.0 : (x > 0 ? 1.0 : -1.0);
}

double decode_sample(SampleFormat format, const uint8_t* p) {
    switch (format) {
        case SampleFormat::int8:
            return (p[0] - 128) / 127.0;
        case SampleFormat::int16:
            return static_cast<int16_t>(little_endian(p, 2)) / 32767.0;
        case SampleFormat::int24: {
            // Sign from the third byte: shift it to the top, then back down arithmetically.
            int32_t s = static_cast<int32_t>(little_endian(p, 3) << 8) >> 8;
            return s / 8388607.0;
        }
        case SampleFormat::int32:
            return static_cast<int32_t>(little_endian(p, 4)) / 2147483647.0;
        case SampleFormat::float32: {
            uint32_t bits = little_endian(p, 4);
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return finite_sample(f);
        }
        case SampleFormat::float64: {
            uint64_t bits = little_endian(p, 4) | static_cast<uint64_t>(little_endian(p + 4, 4)) << 32;
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return finite_sample(d);
        }
        case SampleFormat::unknown:
            break;
    }
    return 0;
}

void store_little_endian(uint8_t* p, uint64_t v, int32_t bytes) {
    for (int32_t i = 0; i < bytes; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Encodes one sample of a known format into `bytes` bytes at p.
void encode_sample(SampleFormat format, int32_t bytes, double x, uint8_t* p) {
    switch (format) {
        case SampleFormat::float32: {
            float f = static_cast<float>(x);
            uint32_t bits;
            std::memcpy(&bits, &f, sizeof bits);
            store_little_endian(p, bits, 4);
            return;
        }
        case SampleFormat::float64: {
            uint64_t bits;
            std::memcpy(&bits, &x, sizeof bits);
            store_little_endian(p, bits, 8);
            return;
        }
        case SampleFormat::int8:
        case SampleFormat::int16:
        case SampleFormat::int24:
        case SampleFormat::int32: {
            static constexpr double scales[5] = {0, 127, 32767, 8388607, 2147483647};
            int64_t top = (int64_t{1} << (8 * bytes - 1)) - 1;
            int64_t v = round_half_even_64(x * scales[bytes]);
            v = std::clamp(v, -top - 1, top);
            if (format == SampleFormat::int8) v += 128;
            store_little_endian(p, static_cast<uint64_t>(v), bytes);
            return;
        }
        case SampleFormat::unknown:
            break;
    }
}

}  // namespace

void Resampler_base::decode_frames(const uint8_t* source, int32_t frames, int32_t first_frame,
                                   double* destination, int32_t block_frames) const {
    SampleFormat format = format_of(input_float, input_sample_bytes);
    int64_t samples = static_cast<int64_t>(frames) * channels;
    double* out = destination + static_cast<int64_t>(first_frame) * channels;
    if (format == SampleFormat::float64) {
        // Little-endian binary64 in, on a little-endian host: a plain copy.
        if (samples > 0) std::memcpy(out, source, samples * sizeof(double));
        for (int64_t i = 0; i < samples; i++) out[i] = finite_sample(out[i]);
    } else {
        for (int64_t i = 0; i < samples; i++) {
            out[i] = decode_sample(format, source + i * input_sample_bytes);
        }
    }
    int64_t padding = static_cast<int64_t>(block_frames - frames) * channels;
    if (padding > 0) std::fill(out + samples, out + samples + padding, 0.0);
}

void Resampler_base::encode_frames(int32_t frames, const double* source) {
    int32_t n = frames * channels;
    int32_t dropped = std::min(discard_samples, n);
    discard_samples -= dropped;
    const double* kept = source + dropped;
    int32_t count = n - dropped;
    if (count <= 0) return;

    SampleFormat format = format_of(output_float, output_sample_bytes);
    if (format == SampleFormat::float64) {
        // The engine's format, the host's byte order: the block goes out in one copy.
        append_bytes(&output_buffer, reinterpret_cast<const uint8_t*>(kept),
                     count * static_cast<int32_t>(sizeof(double)));
        return;
    }
    if (format == SampleFormat::unknown) return;  // nothing to encode into
    // The other formats go through a small staging area, a chunk of samples at a time.
    int32_t bytes = output_sample_bytes;
    constexpr int32_t chunk_samples = 1024;
    uint8_t chunk[chunk_samples * 4];
    for (int32_t start = 0; start < count; start += chunk_samples) {
        int32_t m = std::min(chunk_samples, count - start);
        for (int32_t i = 0; i < m; i++) {
            encode_sample(format, bytes, kept[start + i], chunk + i * bytes);
        }
        append_bytes(&output_buffer, chunk, m * bytes);
    }
}
