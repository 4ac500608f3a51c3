// The WAV reader's header parsing over well-formed, unusual, truncated and malformed files:
// every one either yields the right layout or a clear reason, never a crash.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "wav_header.h"
#include "wav_writer.h"

namespace {

// The pattern starts 1, 8, 15 and, since 7 is odd, repeats only after 256 bytes. The product is
// formed in int32_t, so both arguments have to stay small and non-negative.
std::vector<uint8_t> frames_of(int32_t frames, int32_t frame_bytes) {
    std::vector<uint8_t> data(static_cast<size_t>(frames * frame_bytes));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    return data;
}

// The rate keeps WavSpec's default, so the 44100 the test expects has to come from there.
WavSpec spec_of(uint16_t tag, uint16_t bits, uint16_t channels = 2) {
    WavSpec spec;
    spec.tag = tag;
    spec.bits = bits;
    spec.channels = channels;
    return spec;
}

// The base for the cut and patched cases: 16-bit stereo makes 4-byte frames, so 100 frames are 400
// data bytes.
std::vector<uint8_t> pcm16() { return wav_bytes(spec_of(1, 16), frames_of(100, 4)); }

// The length must not exceed the current size, as resize would then append zeros. Sizes written in
// the header stay unchanged and may claim more than is left.
std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t length) {
    bytes.resize(length);
    return bytes;
}

std::vector<uint8_t> patched16(size_t at, uint16_t value) {
    std::vector<uint8_t> bytes = pcm16();
    put_u16(bytes, at, value);
    return bytes;
}

// Offsets in the usual file: RIFF header 12 bytes, fmt chunk header 8, fmt body from 20.
constexpr size_t fmt_body = 20;

// The bytes come from a function so that a file is built when its test runs, not while the table
// is initialised. Failing cases leave the layout fields at zero, and the test returns before
// reading them.
struct HeaderCase {
    const char* name;
    std::function<std::vector<uint8_t>()> bytes;
    bool ok;
    // Negative for float samples: -32 is 32-bit float, 32 is 32-bit integer.
    int32_t bits;      // when ok
    int32_t channels;  // when ok
    int64_t frames;    // when ok
    bool truncated;    // when ok
    const char* problem;  // when not ok: a part of the reason
};

class WavHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(WavHeader, GivesTheLayoutOrAClearReason) {
    const HeaderCase& c = GetParam();
    const std::vector<uint8_t> bytes = c.bytes();
    std::istringstream file(std::string(bytes.begin(), bytes.end()));
    WavLayout layout;
    std::string problem;
    const bool ok = read_wav_header(file, static_cast<int64_t>(bytes.size()), layout, problem);
    ASSERT_EQ(ok, c.ok) << problem;
    if (!ok) {
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        return;
    }
    EXPECT_EQ(layout.bits, c.bits);
    EXPECT_EQ(layout.channels, c.channels);
    EXPECT_EQ(layout.rate, 44100);
    EXPECT_EQ(layout.frames, c.frames);
    EXPECT_EQ(layout.truncated, c.truncated);
    // Float depths lose their sign first: stereo -32 gives 2 * 32 / 8 = 8 bytes a frame, stereo 24
    // gives 6.
    EXPECT_EQ(layout.block_align, c.channels * (c.bits < 0 ? -c.bits : c.bits) / 8);
    // The data starts where the data chunk's body starts.
    EXPECT_EQ(std::string(bytes.begin() + layout.data_offset - 8, bytes.begin() + layout.data_offset - 4),
              "data");
}

// The frame size follows bits, not valid_bits: 24 bits with 20 valid still take 2 * 24 / 8 = 6
// bytes a frame, and the reader is expected to report 24.
std::vector<uint8_t> extensible(uint16_t tag, uint16_t bits, uint16_t valid_bits, int32_t frames) {
    WavSpec spec = spec_of(tag, bits);
    spec.extensible = true;
    spec.valid_bits = valid_bits;
    return wav_bytes(spec, frames_of(frames, 2 * bits / 8));
}

// The truncated case loses 42 of 400 data bytes; the 358 left hold 89 whole 4-byte frames and a
// half one that is not counted. Cutting at fmt_body + 16 + 4 leaves the data chunk's name without
// its size, which counts as no data chunk. The unknown sub-format case changes a byte past the two
// that carry the format tag, so a known tag alone must not be enough to accept a file.
const HeaderCase header_cases[] = {
    {"pcm16", pcm16, true, 16, 2, 100, false, ""},
    {"pcm8_mono", [] { return wav_bytes(spec_of(1, 8, 1), frames_of(50, 1)); }, true, 8, 1, 50, false, ""},
    {"pcm24", [] { return wav_bytes(spec_of(1, 24), frames_of(30, 6)); }, true, 24, 2, 30, false, ""},
    {"pcm32", [] { return wav_bytes(spec_of(1, 32), frames_of(30, 8)); }, true, 32, 2, 30, false, ""},
    {"float32", [] { return wav_bytes(spec_of(3, 32), frames_of(30, 8)); }, true, -32, 2, 30, false, ""},
    {"float64", [] { return wav_bytes(spec_of(3, 64), frames_of(30, 16)); }, true, -64, 2, 30, false, ""},
    {"extensible_pcm24_with_20_valid_bits", [] { return extensible(1, 24, 20, 40); }, true, 24, 2, 40, false, ""},
    {"extensible_float32", [] { return extensible(3, 32, 32, 40); }, true, -32, 2, 40, false, ""},
    {"odd_sized_chunk_before_fmt_is_skipped_with_its_pad_byte",
     [] { return riff_wave({chunk("LIST", {1, 2, 3}), fmt_chunk(spec_of(1, 16)), chunk("data", frames_of(10, 4))}); },
     true, 16, 2, 10, false, ""},
    {"data_before_fmt",
     [] { return riff_wave({chunk("data", frames_of(10, 4)), fmt_chunk(spec_of(1, 16))}); }, true, 16, 2, 10, false, ""},
    {"truncated_data_keeps_the_whole_frames_present",
     [] { return cut(pcm16(), pcm16().size() - 42); }, true, 16, 2, 89, true, ""},
    {"empty_file", [] { return std::vector<uint8_t>(); }, false, 0, 0, 0, false, "too short"},
    {"cut_inside_the_riff_header", [] { return cut(pcm16(), 6); }, false, 0, 0, 0, false, "too short"},
    {"not_riff", [] { std::vector<uint8_t> b = pcm16(); b[0] = 'X'; return b; }, false, 0, 0, 0, false,
     "not a WAV file"},
    {"riff_but_not_wave", [] { std::vector<uint8_t> b = pcm16(); b[8] = 'A'; return b; }, false, 0, 0, 0, false,
     "not a WAV file"},
    {"big_endian_rifx", [] { std::vector<uint8_t> b = pcm16(); b[3] = 'X'; return b; }, false, 0, 0, 0, false,
     "unsupported format"},
    {"cut_inside_the_fmt_chunk", [] { return cut(pcm16(), fmt_body + 10); }, false, 0, 0, 0, false, "truncated"},
    {"cut_after_the_fmt_chunk", [] { return cut(pcm16(), fmt_body + 16 + 4); }, false, 0, 0, 0, false,
     "no data chunk"},
    {"no_fmt_chunk", [] { return riff_wave({chunk("data", frames_of(10, 4))}); }, false, 0, 0, 0, false,
     "no fmt chunk"},
    {"fmt_chunk_too_short",
     [] { return riff_wave({chunk("fmt ", std::vector<uint8_t>(14, 1)), chunk("data", frames_of(10, 4))}); },
     false, 0, 0, 0, false, "too short"},
    {"no_channels", [] { return patched16(fmt_body + 2, 0); }, false, 0, 0, 0, false, "no channels"},
    {"zero_rate", [] { std::vector<uint8_t> b = pcm16(); put_u32(b, fmt_body + 4, 0); return b; }, false, 0, 0,
     0, false, "sample rate"},
    {"adpcm", [] { return patched16(fmt_body, 2); }, false, 0, 0, 0, false, "unsupported format"},
    {"pcm12", [] { return patched16(fmt_body + 14, 12); }, false, 0, 0, 0, false, "unsupported format"},
    {"float16", [] { return wav_bytes(spec_of(3, 16), frames_of(10, 4)); }, false, 0, 0, 0, false,
     "unsupported format"},
    {"block_align_disagrees", [] { return patched16(fmt_body + 12, 6); }, false, 0, 0, 0, false, "block"},
    {"extensible_with_an_unknown_sub_format",
     [] { std::vector<uint8_t> b = extensible(1, 16, 16, 10); b[fmt_body + 30] = 0x77; return b; }, false, 0,
     0, 0, false, "sub-format"},
    {"extensible_fmt_too_short",
     [] {
         std::vector<uint8_t> fmt = fmt_chunk(spec_of(1, 16));
         // The chunk's own 8-byte header comes first, so 8 is the format tag. It now announces the
         // extensible form while the body keeps its plain 16 bytes, with no room for a sub-format.
         put_u16(fmt, 8, 0xFFFE);
         return riff_wave({fmt, chunk("data", frames_of(10, 4))});
     },
     false, 0, 0, 0, false, "too short"},
    {"chunk_claiming_more_than_the_file",
     [] {
         std::vector<uint8_t> b = riff_wave({chunk("LIST", {1, 2}), fmt_chunk(spec_of(1, 16))});
         // The LIST chunk follows the 12-byte RIFF header, so its size field is at 16. The claimed
         // size would be -16 if read as signed; read as unsigned it runs past the end, so the fmt
         // chunk behind it is not reached.
         put_u32(b, 16, 0xFFFFFFF0u);
         return b;
     },
     false, 0, 0, 0, false, "no fmt chunk"},
};

// GoogleTest needs these names to be unique and made of letters, digits and underscores, so name
// new cases accordingly.
INSTANTIATE_TEST_SUITE_P(Files, WavHeader, ::testing::ValuesIn(header_cases),
                         [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

}  // namespace
