// The registrations zorvalin-register add-alsa makes from the machine's playback devices.
#include <gtest/gtest.h>

#include "alsa_cards.h"

namespace {

TEST(AlsaRegistrations, OnePerDeviceNamedAfterItsCardAndPlayingItsHwDevice) {
    const std::vector<AlsaPlaybackDevice> devices = {
        {"PCH", "HDA Intel PCH", 0, "ALC892 Analog"},
        {"PCH", "HDA Intel PCH", 3, "HDMI 0"},
        {"DAC", "USB Audio DAC", 0, "USB Audio"},
        {"DAC_1", "USB Audio DAC", 0, "USB Audio"},
        {"My Card!", "Odd Card", 2, ""},
    };
    const std::vector<AlsaRegistration> r = alsa_registrations(devices);
    ASSERT_EQ(r.size(), devices.size());
    struct Expected { const char* key; const char* description; const char* settings; } expected[] = {
        {"alsa-pch-0", "HDA Intel PCH: ALC892 Analog", "device=hw:CARD=PCH,DEV=0"},
        {"alsa-pch-3", "HDA Intel PCH: HDMI 0", "device=hw:CARD=PCH,DEV=3"},
        // Two cards of one model are told apart by their ids.
        {"alsa-dac-0", "USB Audio DAC (DAC, device 0)", "device=hw:CARD=DAC,DEV=0"},
        {"alsa-dac_1-0", "USB Audio DAC (DAC_1, device 0)", "device=hw:CARD=DAC_1,DEV=0"},
        {"alsa-my_card_-2", "Odd Card", "device=hw:CARD=My Card!,DEV=2"},
    };
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].key, expected[i].key);
        EXPECT_EQ(r[i].description, expected[i].description);
        EXPECT_EQ(r[i].settings, expected[i].settings);
    }
}

}  // namespace
