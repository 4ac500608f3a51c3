// Stand-ins for sound cards made of alsa-lib's own plugins, in a private configuration in
// the test's folder: nothing of the machine's ALSA setup is read, and no card is needed.
//   capture: a device that writes every frame it is given, raw, to a file. Restricted to a
//            format, rate and channel count where those are given (a plug device over the
//            file, which a driver that turns alsa-lib's conversions off sees as a device
//            taking only those), anything otherwise. Like alsa-lib's null device beneath it,
//            it takes frames as fast as they come: it keeps no time of its own.
//   busy:    a device that one opener at a time can have (alsa-lib's share plugin, whose
//            channels are exclusive within a process).
//   failing: a capture device whose file is /dev/full: it fails after its first writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class PcmKind { capture, busy, failing };

struct TestPcm {
    std::string name;
    PcmKind kind = PcmKind::capture;
    std::string format;  // ALSA's name; empty: any
    uint32_t rate = 0;   // 0: any
    int32_t channels = 0;  // 0: any
};

// Writes the configuration of these devices to a file of its own (named after config_name)
// and points alsa-lib at it: in this process, which reads it afresh, and in the servers it
// starts from now on (ALSA_CONFIG_PATH).
void use_test_pcms(const std::string& config_name, const std::vector<TestPcm>& pcms);

// Where the capture device of that name writes.
std::string capture_path(const std::string& pcm_name);
std::vector<uint8_t> read_capture(const std::string& pcm_name);
