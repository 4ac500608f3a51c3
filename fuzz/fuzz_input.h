// Reading a fuzzer's input as a stream of small decisions. Every read is defined on any
// input: once the bytes run out, reads answer zeros, so a short input is simply a short run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct FuzzInput {
    const uint8_t* data;
    size_t size;
    size_t at;
};

inline FuzzInput fuzz_input(const uint8_t* data, size_t size) {
    return FuzzInput{data, size, 0};
}

inline bool fuzz_done(const FuzzInput& in) {
    return in.at >= in.size;
}

inline size_t fuzz_take_bytes(FuzzInput& in, void* destination, size_t n) {
    const size_t available = in.size - in.at;
    const size_t taken = n < available ? n : available;
    if (taken != 0) std::memcpy(destination, in.data + in.at, taken);
    if (taken < n) std::memset(static_cast<uint8_t*>(destination) + taken, 0, n - taken);
    in.at += taken;
    return taken;
}

inline uint8_t fuzz_u8(FuzzInput& in) {
    uint8_t value;
    fuzz_take_bytes(in, &value, 1);
    return value;
}

inline uint16_t fuzz_u16(FuzzInput& in) {
    uint8_t b[2];
    fuzz_take_bytes(in, b, 2);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

inline int32_t fuzz_i32(FuzzInput& in) {
    uint8_t b[4];
    fuzz_take_bytes(in, b, 4);
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 |
                                static_cast<uint32_t>(b[3]) << 24);
}

// A value in 0 .. count - 1 (count > 0).
inline uint32_t fuzz_below(FuzzInput& in, uint32_t count) {
    return count <= 256 ? fuzz_u8(in) % count : fuzz_u16(in) % count;
}

// One of the listed values, or (for the selector just past the list) any 32-bit word: the
// values that matter are reached at once, every other one stays reachable.
template <size_t N>
int32_t fuzz_pick_or_any(FuzzInput& in, const int32_t (&values)[N]) {
    const uint32_t choice = fuzz_below(in, N + 1);
    return choice < N ? values[choice] : fuzz_i32(in);
}

// The extreme words every field is tried with.
constexpr int32_t fuzz_extreme_words[] = {0, 1, -1, 2, INT32_MIN, INT32_MAX, 65536, -65536};
