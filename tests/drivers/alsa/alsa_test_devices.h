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
//   paced:   a device with a clock of its own, as a card has (paced_pcm.cpp): stereo S16_LE
//            or S32_LE at the listed rates, written to a file; its clock may run at a speed
//            other than the rate's, and it can stop advancing, or vanish as an unplugged
//            card does, after so many frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class PcmKind { capture, busy, failing, paced };

struct TestPcm {
    std::string name;
    PcmKind kind = PcmKind::capture;
    std::string format;    // ALSA's name; empty: any
    uint32_t rate = 0;     // 0: any
    int32_t channels = 0;  // 0: any
    // The paced device's.
    std::vector<uint32_t> rates = {48000};
    double speed = 1.0;
    int64_t stall_after = 0;   // frames; 0: never
    int64_t vanish_after = 0;  // frames; 0: never
};

// Writes the configuration of these devices to a file of its own (named after config_name)
// and points alsa-lib at it: in this process, which reads it afresh, and in the servers it
// starts from now on (ALSA_CONFIG_PATH).
void use_test_pcms(const std::string& config_name, const std::vector<TestPcm>& pcms);

// Where the capture device of that name writes.
std::string capture_path(const std::string& pcm_name);
std::vector<uint8_t> read_capture(const std::string& pcm_name);
