// What a driver's device takes, asked before a stream is opened: its outputs, sample type,
// buffer sizes, latency and the standard rates it accepts.
#pragma once

#include <cstdint>

#include "engine/engine.h"

struct DeviceDescription {
    int32_t reason = 0;  // OpenFailureReason, or device_info_busy
    int32_t outputs = 0;
    int32_t inputs = 0;
    int32_t output_sample_type = 0;
    int32_t buffer_min_frames = 0;
    int32_t buffer_max_frames = 0;
    int32_t buffer_preferred_frames = 0;
    int32_t buffer_granularity = 0;
    int32_t output_latency_frames = 0;
    int32_t current_rate = 0;
    int32_t rate_count = 0;
    int32_t rates[24] = {};
    char driver_name[64] = {};
    char driver_message[124] = {};
};

// Describes the device of driver driver_index. With the device closed the driver is
// loaded, asked and released again; the open device of that driver is asked as it runs;
// the open device of another driver leaves the answer at busy. Main thread, holding
// command_lock.
void describe_device(OutputEngine& e, int32_t driver_index, DeviceDescription& out);
