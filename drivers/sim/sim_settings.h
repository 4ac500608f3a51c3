// The sim driver's configuration, read from the settings string of its registration:
// "key=value" items separated by ';', for example
//   outputs=2;types=18,18;buffer=512;rates=44100,48000;mode=fast;record=/tmp/out.wav
// Device keys: inputs, outputs, types (sample type codes per output, the last one
// repeating), buffer (preferred frames), min, max, granularity, latency_in, latency_out
// (frames; both default to the preferred buffer size), rates (accepted rates; the first is
// current at start), init (ok|fail), init_error (the message of a failed init),
// output_ready (1|0), name.
// Callback keys: mode (realtime: switches paced like hardware; fast: back to back, yielding
// between switches), start_switch (1: start calls bufferSwitch(0) itself on the caller's
// thread before it returns, and the callback thread goes on with half 1), stop_wait (ms
// that stop, disposeBuffers and Release wait for a switch in flight; 2000 by default, long
// enough for a switch thread that a loaded machine has not run for a while; -1: for ever;
// called from inside a switch or a message they wait for no other thread of the driver),
// callback_priority (normal: the callback thread runs as the host's threads do, so a busy
// machine slows the device with the host; realtime: in realtime mode it asks for the
// system's real-time class, as a sound card driver's thread does, and the device keeps time
// whatever else runs).
// Driver messages, sent through the host's asioMessage and each sent once per driver
// object, its answer ignored:
//   message_in_create=3,6     selectors sent from inside the first createBuffers, on the
//                             caller's thread
//   message_after=200:3,400:6 selector sent on the callback thread once 200 switches of the
//                             driver object (all runs, start switches included) are done
//   message_thread=50:4       selector sent from a thread of the driver's own, 50 ms after the
//                             object's first start (dropped when no buffers exist by then)
// The value sent with kAsioBufferSizeChange is the preferred size reported from then on; other
// selectors get 0. Sending a message changes what the driver reports from then on:
// after_message_buffer (preferred frames, within min..max) on kAsioBufferSizeChange and
// kAsioResetRequest, after_message_latency (output latency frames) on kAsioLatenciesChanged
// and kAsioResetRequest; unset, the reports stay as they are.
// Crashes (an invalid memory access, as a faulty driver makes one): crash=switch:N (inside
// the Nth buffer switch of the driver object, on the callback thread), crash=start (inside
// start), crash=create (inside createBuffers); crash_once=PATH crashes only when PATH does
// not exist yet, creating it first, so that the driver of a restarted host plays on.
// Recording keys: record (WAV path), record_skip_silence (1: halves whose bytes are all zero
// in every channel are left out of the recording, so it holds what a host wrote however
// often it ran dry). Other: log (path of a call log), log_times (1: each log line starts
// with the wall clock in milliseconds).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "asio/asio.h"
#include "sim_crash.h"

enum class SimPacing { realtime, fast };

struct SimCountedMessage {
    int32_t after_switches;
    int32_t selector;
};

struct SimTimedMessage {
    int32_t after_ms;
    int32_t selector;
};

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
    bool start_switch = false;
    bool realtime_callback = false;
    int32_t stop_wait_ms = 2000;
    std::vector<int32_t> messages_in_create;
    std::vector<SimCountedMessage> messages_after;
    std::vector<SimTimedMessage> messages_thread;  // in time order
    int32_t after_message_buffer = -1;             // -1: unchanged
    int32_t after_message_latency = -1;            // -1: unchanged
    std::string record_path;
    bool record_skip_silence = false;
    std::string log_path;
    bool log_times = false;
    std::string name;
    SimCrash crash;
    // Empty when the string was understood; otherwise what was wrong with it.
    std::string problem;
};

// Parses text over the defaults. A bad item leaves problem set and the rest parsed.
SimSettings sim_settings_parse(const std::string& text);

// The sample type of a channel: its own entry in types, else the last one.
ASIOSampleType sim_channel_type(const SimSettings& settings, int32_t channel);
