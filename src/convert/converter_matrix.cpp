// The 84 sample converters: every feed format into every supported ASIO sample type.
// Each one is an instance of convert_run, so every pair gets its own function; the
// value it stores is computed by stored_bits from the feed sample alone.

#include <bit>
#include <cstddef>
#include <cstdint>

#include "asio/asio.h"
#include "convert/sample_converter.h"
#include "convert/device_samples.h"
#include "convert/feed_formats.h"
#include "convert/sample_math.h"
#include "convert/select_converter.h"

namespace {

constexpr int integer_bits(StoredValue value) {
    return value == StoredValue::int16 ? 16 : value == StoredValue::int24 ? 24 : 32;
}

// Full scale of a signed integer of `bits` bits: 2^(bits-1) - 1.
constexpr int64_t full_scale(int bits) { return (int64_t{1} << (bits - 1)) - 1; }

// An integer feed sample as a float value: divided by its full scale, so the most
// negative code lies just beyond -1.0 until it is limited.
template <class Feed>
double integer_to_unit(int32_t sample) {
    constexpr double scale = static_cast<double>(full_scale(Feed::bits));
    return static_cast<double>(sample) / scale;
}

template <class Feed, int Bits>
int64_t to_integer(typename Feed::Sample sample) {
    constexpr double high = static_cast<double>(full_scale(Bits));
    constexpr double low = -high - 1;
    if constexpr (Feed::is_float) {
        return round_clamped(static_cast<double>(sample) * high, low, high);
    } else if constexpr (Bits >= Feed::bits) {
        // A wider integer: an exact left shift.
        return int64_t{sample} * (int64_t{1} << (Bits - Feed::bits));
    } else {
        // A narrower integer: scaled by an exact power of two, then rounded.
        constexpr double step = 1.0 / static_cast<double>(int64_t{1} << (Feed::bits - Bits));
        return round_clamped(static_cast<double>(sample) * step, low, high);
    }
}

template <class Feed>
float to_float32(typename Feed::Sample sample) {
    if constexpr (Feed::is_float) {
        return limit_to_unit(static_cast<float>(sample));
    } else {
        return limit_to_unit(static_cast<float>(integer_to_unit<Feed>(sample)));
    }
}

template <class Feed>
double to_float64(typename Feed::Sample sample) {
    if constexpr (Feed::is_float) {
        return limit_to_unit(static_cast<double>(sample));
    } else {
        return limit_to_unit(integer_to_unit<Feed>(sample));
    }
}

// The stored value as bits; integers are sign-extended to 64 bits, so a narrower value
// in a wider container (16 or 24 bits in 32) repeats its sign in the upper bytes.
template <class Feed, StoredValue Value>
uint64_t stored_bits(typename Feed::Sample sample) {
    if constexpr (Value == StoredValue::float32) {
        return std::bit_cast<uint32_t>(to_float32<Feed>(sample));
    } else if constexpr (Value == StoredValue::float64) {
        return std::bit_cast<uint64_t>(to_float64<Feed>(sample));
    } else {
        return static_cast<uint64_t>(to_integer<Feed, integer_bits(Value)>(sample));
    }
}

// One channel's run with the feed stride known at compile time (0: the run-time stride),
// so that the common interleavings become fixed-offset loads the compiler can vectorise.
template <class Feed, StoredValue Value, int Bytes, bool MostSignificantFirst, int FixedStride>
void convert_run_with_stride(const uint8_t* __restrict feed, int32_t feed_stride,
                             uint8_t* __restrict slots, int32_t count) {
    const ptrdiff_t stride = FixedStride != 0 ? FixedStride : feed_stride;
    for (int32_t i = 0; i < count; ++i) {
        store_sample<Bytes, MostSignificantFirst>(
            slots + static_cast<ptrdiff_t>(i) * Bytes,
            stored_bits<Feed, Value>(Feed::load(feed + i * stride)));
    }
}

// Bytes is the sample type's bytes_per_sample, fixed per converter, so the slot address
// needs no multiply by a run-time sample size. Mono, stereo and the resampler's 64-bit
// stereo feed take the fixed-stride loops.
template <class Feed, StoredValue Value, int Bytes, bool MostSignificantFirst>
void convert_run(const uint8_t* feed, int32_t feed_stride, uint8_t* ring, int32_t start,
                 int32_t count) {
    constexpr int sample_bytes = Feed::bits / 8;
    uint8_t* slots = ring + static_cast<ptrdiff_t>(start) * Bytes;
    if (feed_stride == 2 * sample_bytes) {
        convert_run_with_stride<Feed, Value, Bytes, MostSignificantFirst, 2 * sample_bytes>(
            feed, feed_stride, slots, count);
    } else if (feed_stride == sample_bytes) {
        convert_run_with_stride<Feed, Value, Bytes, MostSignificantFirst, sample_bytes>(
            feed, feed_stride, slots, count);
    } else {
        convert_run_with_stride<Feed, Value, Bytes, MostSignificantFirst, 0>(feed, feed_stride,
                                                                             slots, count);
    }
}

enum FeedRow { feed_u8, feed_s16, feed_s24, feed_s32, feed_f32, feed_f64, feed_row_count };

struct ConverterColumn {
    int32_t sample_type;
    SampleConverter by_feed[feed_row_count];  // indexed by FeedRow
};

template <StoredValue Value, int Bytes, bool MostSignificantFirst>
constexpr ConverterColumn column(int32_t sample_type) {
    return {sample_type,
            {
                &convert_run<FeedU8, Value, Bytes, MostSignificantFirst>,
                &convert_run<FeedS16, Value, Bytes, MostSignificantFirst>,
                &convert_run<FeedS24, Value, Bytes, MostSignificantFirst>,
                &convert_run<FeedS32, Value, Bytes, MostSignificantFirst>,
                &convert_run<FeedF32, Value, Bytes, MostSignificantFirst>,
                &convert_run<FeedF64, Value, Bytes, MostSignificantFirst>,
            }};
}

constexpr bool lsb = false;
constexpr bool msb = true;

constexpr ConverterColumn converter_columns[] = {
    column<StoredValue::int16, 2, lsb>(ASIOSTInt16LSB),
    column<StoredValue::int16, 2, msb>(ASIOSTInt16MSB),
    column<StoredValue::int24, 3, lsb>(ASIOSTInt24LSB),
    column<StoredValue::int24, 3, msb>(ASIOSTInt24MSB),
    column<StoredValue::int32, 4, lsb>(ASIOSTInt32LSB),
    column<StoredValue::int32, 4, msb>(ASIOSTInt32MSB),
    column<StoredValue::float32, 4, lsb>(ASIOSTFloat32LSB),
    column<StoredValue::float32, 4, msb>(ASIOSTFloat32MSB),
    column<StoredValue::float64, 8, lsb>(ASIOSTFloat64LSB),
    column<StoredValue::float64, 8, msb>(ASIOSTFloat64MSB),
    column<StoredValue::int16, 4, lsb>(ASIOSTInt32LSB16),
    column<StoredValue::int16, 4, msb>(ASIOSTInt32MSB16),
    column<StoredValue::int24, 4, lsb>(ASIOSTInt32LSB24),
    column<StoredValue::int24, 4, msb>(ASIOSTInt32MSB24),
};

// -1 for a feed format the server does not convert.
int feed_row(int32_t feed_bits, int32_t feed_is_float) {
    switch (feed_bits) {
    case 8:
        return feed_u8;
    case 16:
        return feed_s16;
    case 24:
        return feed_s24;
    case 32:
        return feed_is_float == 0 ? feed_s32 : feed_is_float == 1 ? feed_f32 : -1;
    case 64:
        return feed_f64;
    default:
        return -1;
    }
}

}  // namespace

SampleConverter select_converter(int32_t sample_type, int32_t feed_bits, int32_t feed_is_float) {
    int row = feed_row(feed_bits, feed_is_float);
    if (row < 0) {
        return nullptr;
    }
    for (const ConverterColumn& entry : converter_columns) {
        if (entry.sample_type == sample_type) {
            return entry.by_feed[row];
        }
    }
    return nullptr;
}
