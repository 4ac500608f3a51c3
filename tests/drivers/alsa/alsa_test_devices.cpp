/*
 * Turns the devices a test asks for into the text of an alsa-lib configuration, writes it to the
 * test's folder and makes it the one alsa-lib reads. Devices that record write to the path
 * capture_path derives from their name, and read_capture opens that same path, so the name alone
 * ties the writer to the reader.
 */
#include "alsa_test_devices.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/platform.h"
#include "test_folder.h"

namespace {

std::string capture_pcm(const std::string& file) {
    return "{ type file slave.pcm \"null\" file \"" + file + "\" format \"raw\" }";
}

std::string definition(const TestPcm& pcm) {
    std::ostringstream text;
    text << "pcm." << pcm.name << " {\n";
    switch (pcm.kind) {
    case PcmKind::capture:
        text << "  type plug\n  slave {\n    pcm " << capture_pcm(capture_path(pcm.name)) << "\n";
        // A key left out leaves that property open, so a device with an empty format and zeros
        // gets a slave with nothing but its pcm.
        if (!pcm.format.empty()) text << "    format " << pcm.format << "\n";
        if (pcm.rate != 0) text << "    rate " << pcm.rate << "\n";
        if (pcm.channels != 0) text << "    channels " << pcm.channels << "\n";
        text << "  }\n";
        break;
    case PcmKind::busy:
        // The pairs bind channel 0 to slave channel 0 and 1 to 1: one opener takes both, leaving
        // none for a second.
        text << "  type share\n  slave { pcm \"null\" channels 2 }\n  bindings { 0 0 1 1 }\n";
        break;
    case PcmKind::failing:
        text << "  type file\n  slave.pcm \"null\"\n  file \"/dev/full\"\n  format \"raw\"\n";
        break;
    case PcmKind::paced:
        text << "  type paced\n  file \"" << capture_path(pcm.name) << "\"\n  rates [";
        for (uint32_t rate : pcm.rates) text << " " << rate;
        text << " ]\n  speed " << pcm.speed << "\n  stall_after " << pcm.stall_after
             << "\n  vanish_after " << pcm.vanish_after << "\n";
        break;
    }
    text << "}\n";
    return text.str();
}

}  // namespace

void use_test_pcms(const std::string& config_name, const std::vector<TestPcm>& pcms) {
    const std::string path = test_file(config_name + ".conf");
    {
        // The block closes the stream, and so flushes the file, before alsa-lib is pointed at it.
        std::ofstream config(path, std::ios::trunc);
        // This configuration replaces the system's, so the null device that other definitions use
        // as their slave must be defined here too.
        config << "pcm.null { type null }\n";
#ifdef ZORVALIN_PACED_PCM
        config << "pcm_type.paced { lib \"" ZORVALIN_PACED_PCM "\" }\n";
#endif
        for (const TestPcm& pcm : pcms) config << definition(pcm);
        ASSERT_TRUE(config.good()) << path;
    }
    ASSERT_TRUE(environment_set("ALSA_CONFIG_PATH", path.c_str()));
    // alsa-lib keeps the configuration it read; devices already open keep their own.
    snd_config_update_free_global();
}

std::string capture_path(const std::string& pcm_name) { return test_file(pcm_name + ".raw"); }

std::vector<uint8_t> read_capture(const std::string& pcm_name) {
    std::ifstream file(capture_path(pcm_name), std::ios::binary);
    // A file that cannot be opened gives an empty vector, not an error.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file),
                                std::istreambuf_iterator<char>());
}
