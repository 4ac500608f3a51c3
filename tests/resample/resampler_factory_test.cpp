// create_resampler: which converter it builds, and everything it refuses.
#include "resample/resampler_factory.h"

#include <gtest/gtest.h>

#include <memory>

#include "resample/downsampler.h"
#include "resample/upsampler.h"

namespace {

using ConverterPtr = std::unique_ptr<Resampler_base>;

// The defaults describe a request the factory accepts (16-bit integer stereo in, 64-bit float out,
// quality 0), so a test names just the arguments it varies. The returned pointer owns the
// converter and deletes it at the end of the scope.
ConverterPtr create(int32_t in, int32_t out, int32_t channels = 2, int32_t quality = 0,
                    int32_t input_float = 0, int32_t input_bits = 16, int32_t output_float = 1,
                    int32_t output_bits = 64) {
    return ConverterPtr(create_resampler(in, out, input_float, output_float, input_bits,
                                         output_bits, channels, quality));
}

// The concrete class is read with dynamic_cast on the base pointer: 44100 to 48000 must give an
// Upsampler, the reverse a Downsampler.
TEST(ResamplerFactory, BuildsTheConverterOfTheDirection) {
    ConverterPtr up = create(44100, 48000);
    ASSERT_NE(up, nullptr);
    EXPECT_NE(dynamic_cast<Upsampler*>(up.get()), nullptr);
    ConverterPtr down = create(48000, 44100);
    ASSERT_NE(down, nullptr);
    EXPECT_NE(dynamic_cast<Downsampler*>(down.get()), nullptr);
    EXPECT_EQ(down->channels, 2);
    // Sizes are per sample, not per frame: 16 / 8 = 2 and 64 / 8 = 8, although there are two
    // channels.
    EXPECT_EQ(down->input_sample_bytes, 2);
    EXPECT_EQ(down->output_sample_bytes, 8);
}

TEST(ResamplerFactory, RefusesWhatItCannotConvert) {
    struct Case {
        const char* what;
        int32_t in, out;
        int32_t quality = 0;
    };
    // The rows meet different limits. 44100:47952 reduces to 1225:1332 and its common rate,
    // 58741200, still fits int32, so the ratio itself is refused. 99999 and 100000 share no
    // factor, so their common rate is 9999900000, past 2147483647. 1000000000 to 2000000000 is a
    // plain 1:2 whose common rate does fit, which leaves the filter size at quality 3 as the
    // reason.
    const Case cases[] = {
        {"equal rates", 48000, 48000},
        {"unsupported ratio", 44100, 47952},
        {"no input rate", 0, 48000},
        {"no output rate", 44100, 0},
        {"negative rate", -44100, 48000},
        {"common rate past int32", 99999, 100000},
        {"FFT filter past the int32 byte range", 1000000000, 2000000000, 3},
        {"tables past the memory limit, down", 100000000, 8000, 3},
        {"tables past the memory limit, up", 8000, 100000000, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(create(c.in, c.out, 2, c.quality), nullptr) << c.what;
    }
}

// The memory limit leaves room for every pair of rates a device runs at.
TEST(ResamplerFactory, BuildsTheWidestRatiosOfDeviceRates) {
    // Reduced, these are 1:96 and 1:64 in both directions, tried with 8 channels and quality 3,
    // which already has the longest base filter in the quality table below.
    const int32_t pairs[][2] = {{8000, 768000}, {768000, 8000}, {11025, 705600}, {705600, 11025}};
    for (const auto& pair : pairs) {
        EXPECT_NE(create(pair[0], pair[1], 8, 3), nullptr) << pair[0] << " to " << pair[1];
    }
}

// Flag and width count as a pair: 64 bits pass as floating point and fail as integers, 16 bits the
// other way round. Both outcomes share one table, so a format that becomes supported just needs
// its last column changed.
TEST(ResamplerFactory, RefusesFormatsTheConvertersDoNotKnow) {
    struct Case {
        int32_t input_float, input_bits, output_float, output_bits, channels;
        bool built;
    };
    const Case cases[] = {
        {0, 8, 1, 64, 2, true},      // the six input formats decode_frames knows
        {0, 16, 1, 64, 2, true},     //
        {0, 24, 1, 64, 2, true},     //
        {0, 32, 1, 64, 1, true},     //
        {1, 32, 1, 64, 2, true},     //
        {1, 64, 1, 64, 6, true},     //
        {1, 64, 0, 16, 2, true},     // an integer output
        {0, 12, 1, 64, 2, false},    // integers of other widths
        {0, 64, 1, 64, 2, false},    //
        {0, 0, 1, 64, 2, false},     //
        {0, -16, 1, 64, 2, false},   //
        {1, 16, 1, 64, 2, false},    // half-precision floating point
        {0, 16, 1, 48, 2, false},    // an output format encode_frames does not know
        {2, 32, 1, 64, 2, false},    // a float flag that is neither 0 nor 1
        {0, 16, 1, 64, 0, false},    // no channels
        {0, 16, 1, 64, -1, false},   //
    };
    for (const Case& c : cases) {
        ConverterPtr r = create(44100, 48000, c.channels, 0, c.input_float, c.input_bits,
                                c.output_float, c.output_bits);
        EXPECT_EQ(r != nullptr, c.built)
            << "input " << c.input_float << "/" << c.input_bits << ", output " << c.output_float
            << "/" << c.output_bits << ", " << c.channels << " channels";
    }
}

TEST(ResamplerFactory, ClampsTheQualityIntoItsRange) {
    struct Case {
        int32_t quality;
        double attenuation_db;
        int32_t base_filter_length;
    };
    // Values below 0 act as 0, and 1000 gives what 3 and 4 give. The filter length is compared as
    // well because 2 and 3 share the attenuation of 170 and differ in length alone.
    const Case cases[] = {{-5, 96, 1024},  {0, 96, 1024},   {2, 170, 16384},
                          {3, 170, 65536}, {4, 170, 65536}, {1000, 170, 65536}};
    for (const Case& c : cases) {
        ConverterPtr r = create(96000, 48000, 1, c.quality);
        ASSERT_NE(r, nullptr) << c.quality;
        EXPECT_EQ(r->attenuation_db, c.attenuation_db) << c.quality;
        EXPECT_EQ(r->base_filter_length, c.base_filter_length) << c.quality;
    }
}

}  // namespace
