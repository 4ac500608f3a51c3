// The ALSA driver's configuration, read from the settings string of its registration:
// "key=value" items separated by ';', for example
//   device=hw:CARD=DAC,DEV=0;period=256;periods=3
// device: the ALSA PCM to play through (default "default"; "hw:..." for the device's own
// formats and rates with nothing in between). period: the frames of one period, which is
// the driver's buffer size (default 512; the device may round it). periods: the periods
// the device buffers (default 3, at least 2). format: the sample format by its ALSA name
// (S16_LE, S24_3LE, S24_LE, S32_LE, FLOAT_LE, FLOAT64_LE or a big-endian twin; default:
// the first the device takes, in the order of alsa_formats.h). channels: the outputs
// offered (default: the device's, or 2 for a device that takes any number).
#pragma once

#include <cstdint>
#include <string>

struct AlsaSettings {
    std::string device = "default";
    int32_t period = 512;
    int32_t periods = 3;
    std::string format;    // empty: the device's choice
    int32_t channels = 0;  // 0: the device's
    // Empty when the string was understood; otherwise what was wrong with it.
    std::string problem;
};

// Parses text over the defaults. A bad item leaves problem set and the rest parsed.
AlsaSettings alsa_settings_parse(const std::string& text);
