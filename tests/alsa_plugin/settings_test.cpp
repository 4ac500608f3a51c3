// The plug-in's settings as a configuration writes them, the cache file of what a device
// takes (written privately, read defensively), and the S24_LE repacking.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "device_cache.h"
#include "plugin_config.h"
#include "sample_repack.h"
#include "test_folder.h"

namespace {

// The fields of "pcm.x { ... }" as alsa-lib hands them to the plug-in.
int parse(const std::string& fields, PluginConfig& config, std::string& problem) {
    // The fields are wrapped in a compound named x: "driver 3" becomes "x { type zorvalin driver 3
    // }".
    const std::string text = "x { type zorvalin " + fields + " }";
    snd_input_t* input = nullptr;
    snd_config_t* top = nullptr;
    snd_config_t* node = nullptr;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function answers
    // an int.
    EXPECT_EQ(snd_input_buffer_open(&input, text.c_str(), static_cast<ssize_t>(text.size())), 0);
    EXPECT_EQ(snd_config_top(&top), 0);
    EXPECT_EQ(snd_config_load(top, input), 0) << text;
    snd_input_close(input);
    EXPECT_EQ(snd_config_search(top, "x", &node), 0);
    const int answer = plugin_config_parse(node, config, problem);
    // node points into the tree that top owns, so the tree may go only after the parse.
    snd_config_delete(top);
    return answer;
}

TEST(PluginSettings, ReadsEveryField) {
    PluginConfig config;
    std::string problem;
    ASSERT_EQ(parse("driver \"Zorvalin Sim\" instance kitchen buffer_depth 2 first_channel 2 "
                    "resample_rate 48000 resample_quality 3 keep_open false server \"/opt/z/bin/s\"",
                    config, problem), 0) << problem;
    EXPECT_EQ(config.driver, "Zorvalin Sim");
    // A name that is not a number has no index, which reads as -1.
    EXPECT_EQ(plugin_config_driver_index(config), -1);
    EXPECT_TRUE(config.instance_set);
    EXPECT_EQ(config.instance, "kitchen");
    EXPECT_EQ(config.buffer_depth, 2);
    EXPECT_EQ(config.first_channel, 2);
    EXPECT_EQ(config.resample_rate, 48000);
    EXPECT_EQ(config.resample_quality, 3);
    EXPECT_FALSE(config.keep_open);
    EXPECT_EQ(config.server, "/opt/z/bin/s");

    // A fresh config for each parse, so that no value left from the one before can satisfy a
    // check.
    PluginConfig by_index;
    ASSERT_EQ(parse("driver 3", by_index, problem), 0) << problem;
    EXPECT_EQ(plugin_config_driver_index(by_index), 3);
    PluginConfig by_text;
    // alsa-lib hands a quoted number over as a string and a bare one as an integer; both forms
    // have to give the same setting.
    ASSERT_EQ(parse("driver \"1\" buffer_depth \"4\"", by_text, problem), 0) << problem;
    EXPECT_EQ(plugin_config_driver_index(by_text), 1);
    EXPECT_EQ(by_text.buffer_depth, 4);
}

TEST(PluginSettings, RefusesWhatItCannotUse) {
    // One field per case: an unknown name, a word where a number belongs, a negative count, values
    // out of range, a word that is no boolean, an empty driver and a number with a tail.
    for (const char* fields : {"volume 3", "buffer_depth many", "buffer_depth -1", "resample_rate 100",
                               "resample_quality 4", "keep_open maybe", "driver \"\"", "first_channel 2x"}) {
        PluginConfig config;
        std::string problem;
        EXPECT_EQ(parse(fields, config, problem), -EINVAL) << fields;
        // The error code alone does not tell the user which field is wrong, so a refusal must come
        // with a text as well.
        EXPECT_FALSE(problem.empty()) << fields;
    }
}

// A valid description that the cache tests start from. The rates stand in ascending order because
// the parser refuses any other.
DeviceCaps sample_caps() {
    DeviceCaps caps;
    caps.driver_index = 1;
    caps.driver_name = "Zorvalin Sim";
    caps.outputs = 8;
    caps.rates = {44100, 48000, 96000};
    caps.buffer_preferred = 512;
    caps.latency_frames = 640;
    return caps;
}

// A field added to DeviceCaps has to be added here and in sample_caps, or losing it in the cache
// file would go unnoticed.
bool same(const DeviceCaps& a, const DeviceCaps& b) {
    return a.driver_index == b.driver_index && a.driver_name == b.driver_name && a.outputs == b.outputs &&
           a.rates == b.rates && a.buffer_preferred == b.buffer_preferred && a.latency_frames == b.latency_frames;
}

TEST(DeviceCache, WritesPrivatelyAndReadsBack) {
    // The key has line breaks in it while the cache file is read line by line, so this also shows
    // that such a key survives the round trip.
    const std::string key = "driver=Sim\ndrivers=/d\nserver=\nfirst_channel=0";
    const std::string path = device_cache_path(key, test_file("cache-folder/zorvalin"));
    ASSERT_TRUE(device_cache_write(path, key, sample_caps()));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner and
    // nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    DeviceCaps read;
    ASSERT_TRUE(device_cache_read(path, key, read));
    EXPECT_TRUE(same(read, sample_caps()));
    // Another definition's key names another file, and this file is no answer for it.
    EXPECT_NE(device_cache_path(key + "x", test_file("cache-folder/zorvalin")), path);
    // The path is the right one here, so the refusal has to come from the key kept inside the
    // file.
    EXPECT_FALSE(device_cache_read(path, key + "x", read));
}

TEST(DeviceCache, AnythingMalformedIsNoAnswer) {
    const std::string key = "k";
    const std::string good = device_caps_text(key, sample_caps());
    DeviceCaps read;
    // The undamaged text must parse first; otherwise the cases below could be refused for some
    // reason other than their own damage.
    ASSERT_TRUE(device_caps_parse(good, key, read));
    // Replaces from the first place the label occurs up to the end of that line, keeping the line
    // break. The label must therefore not occur earlier in the text. An empty replacement leaves
    // an empty line.
    auto replaced = [&](const std::string& line, const std::string& with) {
        std::string text = good;
        const size_t at = text.find(line);
        EXPECT_NE(at, std::string::npos) << line;
        return text.replace(at, text.find('\n', at) - at, with);
    };
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"another format", "zorvalin-alsa-device 2\n" + good.substr(good.find('\n') + 1)},
        {"another key", replaced("key ", "key 6a")},
        {"a rate no device has", replaced("rates", "rates 44100 47999")},
        {"rates out of order", replaced("rates", "rates 48000 44100")},
        {"no rates", replaced("rates", "rates")},
        {"no outputs", replaced("outputs", "outputs 0")},
        {"outputs beyond reason", replaced("outputs", "outputs 99999")},
        {"a number with a tail", replaced("driver_index", "driver_index 1x")},
        {"a control character in the name", replaced("driver_name", "driver_name 0a41")},
        {"the outputs missing", replaced("outputs", "")},
    };
    for (const auto& c : cases) {
        DeviceCaps untouched = sample_caps();
        // 77 differs from the 8 in the good text, so a parser that stored the outputs before it
        // met the bad line would be caught by the check below.
        untouched.outputs = 77;
        EXPECT_FALSE(device_caps_parse(c.text, key, untouched)) << c.what;
        EXPECT_EQ(untouched.outputs, 77) << c.what << ": a refused file changed the answer";
    }
}

// Each sample moves up by 8 bits, which puts its sign bit at the top of the word: 0x00800000, the
// lowest 24-bit value, becomes 0x80000000, the lowest 32-bit one. Whatever was in the top byte is
// pushed out.
TEST(SampleRepack, S24InFourBytesShiftsExactlyIntoS32) {
    const struct {
        uint32_t in, out;
    } cases[] = {{0x007FFFFF, 0x7FFFFF00}, {0x00800000, 0x80000000}, {0x00000001, 0x00000100},
                 {0xFF000001, 0x00000100},  // the top byte is not part of the sample
                 {0x00FFFFFF, 0xFFFFFF00}};
    for (const auto& c : cases) {
        uint8_t in[4], out[4];
        std::memcpy(in, &c.in, 4);
        shift_24_to_32(in, out, 1);
        uint32_t got;
        std::memcpy(&got, out, 4);
        EXPECT_EQ(got, c.out) << std::hex << c.in;
    }
    // S24_LE keeps 24 bits in a four-byte word and so needs the shift, while S24_3LE is packed in
    // three bytes. The big-endian form is answered as unknown.
    EXPECT_TRUE(stream_format(SND_PCM_FORMAT_S24_LE).shift_24_to_32);
    EXPECT_EQ(stream_format(SND_PCM_FORMAT_S24_LE).bits_word, 32);
    EXPECT_EQ(stream_format(SND_PCM_FORMAT_S24_3LE).bits_word, 24);
    EXPECT_EQ(stream_format(SND_PCM_FORMAT_S24_BE).alsa, SND_PCM_FORMAT_UNKNOWN);
}

}  // namespace
