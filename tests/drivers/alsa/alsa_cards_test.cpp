// The registrations zorvalin-register add-alsa makes from the machine's playback devices.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "alsa_cards.h"
#include "platform/driver_registry.h"
#include "platform/platform.h"
#include "test_folder.h"

namespace {

// Checks how playback devices become driver registrations, first as a plain mapping from device
// list to entries, then through the command-line tool. The mapping keeps the order of its input,
// so results are compared by index. The tool test points the registry at a test folder, seeds it
// with two entries, runs the tool as a separate process and reads the registry back.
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
    // Keys use the card id in lower case with the space and "!" turned into "_", so "My Card!"
    // device 2 becomes alsa-my_card_-2, while settings keep the id unchanged. An empty device name
    // leaves the card name alone as the description.
    struct Expected {
        const char* key;
        const char* description;
        const char* settings;
    } expected[] = {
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

// The tool makes the list afresh: drivers an earlier add-alsa made for devices no longer
// there go, those registered otherwise stay; it fails only when it finds no device.
TEST(AlsaRegistrations, AddAlsaReplacesWhatItMadeBefore) {
    char folder[1024];
    ASSERT_TRUE(executable_folder(folder, sizeof folder));
    const std::string library = std::string(folder) + ZORVALIN_ALSA_LIBRARY_NAME;
    // Must precede the first registration; the tool's process inherits the variable and so uses
    // the same folder.
    ASSERT_TRUE(environment_set("ZORVALIN_DRIVER_DIR", test_file("add-alsa-drivers").c_str()));
    ASSERT_TRUE(installed_driver_register("alsa-gone-0", "Unplugged DAC", "", library,
                                          "device=hw:CARD=gone,DEV=0"));
    // Shares the "alsa-" prefix but names a different library file, so the prefix alone must not
    // get an entry removed.
    ASSERT_TRUE(installed_driver_register(
        "alsa-mine", "Mine", "", std::string(folder) + "zorvalin-register", "device=default"));
    const std::string command = std::string(folder) + "zorvalin-register add-alsa --library " +
                                library + " > " + test_file("add-alsa-out.txt") + " 2>&1";
    const int status = std::system(command.c_str());
    int alsa_entries = 0;
    bool mine_kept = false;
    for (const InstalledDriver& d : installed_drivers_list()) {
        EXPECT_NE(d.key, "alsa-gone-0");
        if (d.key == "alsa-mine")
            mine_kept = true;
        else if (d.key.rfind("alsa-", 0) == 0)
            alsa_entries += 1;
    }
    EXPECT_TRUE(mine_kept);
    // The number of devices depends on the machine, so the test ties success to finding at least
    // one.
    EXPECT_EQ(status == 0, alsa_entries > 0) << "exit status " << status;
}

}  // namespace
