// Why a stream open failed: the reasons real-time command 14 answers, as the engine
// records them and the client library reads them.
#pragma once

#include <cstdint>

enum OpenFailureReason : int32_t {
    open_ok = 0,                        // the last open succeeded, or none was made
    open_no_driver = 1,                 // the driver index names no listed driver
    open_driver_not_loaded = 2,         // the driver could not be loaded
    open_driver_not_started = 3,        // its init failed; the message is the driver's own
    open_device_unusable = 4,           // it reports no outputs or no usable buffer size
    open_bad_settings = 5,              // buffer depth or first channel out of range
    open_bad_format = 6,                // rate, bits or channel count not playable
    open_too_many_channels = 7,         // the stream's outputs from the first channel on
    open_first_channel_past_outputs = 8,
    open_rate_refused = 9,              // the device does not take the rate asked
    open_sample_type_unsupported = 10,  // an output's sample type has no converter
    open_buffers_not_created = 11,      // the rings or the driver's buffers could not be made
};

// What the engine keeps of the last open for that command.
constexpr int32_t open_failure_text_bytes = 124;

struct OpenFailureRecord {
    int32_t reason = open_ok;
    int32_t device_outputs = 0;  // 0 when not known
    int32_t rate = 0;            // the rate asked of the device; 0 when none was asked
    int32_t channels = 0;        // the outputs the stream needs
    int32_t first_channel = 0;
    char driver_message[open_failure_text_bytes] = {};  // with open_driver_not_started
};
