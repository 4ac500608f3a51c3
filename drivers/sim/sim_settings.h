// The sim driver's configuration, read from the settings string of its registration:
// "key=value" items separated by ';', for example
//   outputs=2;types=18,18;buffer=512;rates=44100,48000;mode=fast;record=/tmp/out.wav
// Keys: inputs, outputs, types (sample type codes per output, the last one repeating),
// buffer (preferred frames), min, max, granularity, latency_in, latency_out (frames; both
// default to the preferred buffer size), rates (accepted rates; the first is current at
// start), init (ok|fail), init_error (the message of a failed init), output_ready (1|0),
// mode (realtime|fast), stop_wait (ms that stop waits for a switch in flight; -1: for
// ever), record (WAV path), log (path of a call log), name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "asio/asio.h"

enum class SimPacing { realtime, fast };

struct SimSettings {
    int32_t inputs = 0;
    int32_t outputs = 2;
    std::vector<ASIOSampleType> types{ASIOSTInt32LSB};
    int32_t buffer_min = 64;
    int32_t buffer_max = 4096;
    int32_t buffer_preferred = 512;
    int32_t buffer_granularity = -1;  // ASIO's "powers of two"
    int32_t latency_in = -1;          // -1: the preferred buffer size
    int32_t latency_out = -1;
    std::vector<double> rates{44100.0, 48000.0};
    bool init_ok = true;
    std::string init_error = "The simulated device is not available";
    bool output_ready = true;
    SimPacing pacing = SimPacing::realtime;
    int32_t stop_wait_ms = 100;
    std::string record_path;
    std::string log_path;
    std::string name;
    // Empty when the string was understood; otherwise what was wrong with it.
    std::string problem;
};

// Parses text over the defaults. A bad item leaves problem set and the rest parsed.
SimSettings sim_settings_parse(const std::string& text);

// The sample type of a channel: its own entry in types, else the last one.
ASIOSampleType sim_channel_type(const SimSettings& settings, int32_t channel);
