/*
 * Fills a description of one driver's device, either from the driver already open or by loading
 * it, initialising it, asking and removing it again. Failures end up in reason, while answers the
 * driver does not give keep their defaults.
 */
#include "engine/device_description.h"

#include <cmath>
#include <cstring>

#include "asio/host.h"
#include "engine/device_session.h"
#include "protocol/common_buffer.h"

namespace {

// These tie the array sizes to the protocol's limits, so a change on one side alone fails to
// compile.
static_assert(sizeof(DeviceDescription::rates) / sizeof(int32_t) == device_info_max_rates);
static_assert(sizeof(DeviceDescription::driver_name) == driver_name_bytes);
static_assert(sizeof(DeviceDescription::driver_message) == device_info_message_bytes);

// Asks the current driver, which has been initialised.
void read_current_driver(DeviceDescription& out) {
    ASIOGetChannels(&out.inputs, &out.outputs);
    ASIOGetBufferSize(&out.buffer_min_frames, &out.buffer_max_frames,
                      &out.buffer_preferred_frames, &out.buffer_granularity);
    int32_t input_latency = 0;
    // A failed call may have written something to the latency, so it is put back to 0.
    if (ASIOGetLatencies(&input_latency, &out.output_latency_frames) != ASE_OK) {
        out.output_latency_frames = 0;
    }
    // Channel 0 stands for all outputs; without outputs there is no channel to ask about.
    if (out.outputs > 0) {
        ASIOChannelInfo channel = {};
        channel.channel = 0;
        channel.isInput = ASIOFalse;
        if (ASIOGetChannelInfo(&channel) == ASE_OK) out.output_sample_type = channel.type;
    }
    double rate = 0;
    // Rates outside these bounds, NaN included, leave current_rate at 0 and never reach the
    // narrowing cast.
    if (ASIOGetSampleRate(&rate) == ASE_OK && rate > 0 && rate < 1e7) {
        out.current_rate = static_cast<int32_t>(std::lround(rate));
    }
    for (const int32_t standard : standard_rates) {
        if (ASIOCanSampleRate(standard) == ASE_OK) out.rates[out.rate_count++] = standard;
    }
    if (out.outputs <= 0 || out.buffer_preferred_frames <= 0) out.reason = open_device_unusable;
}

}  // namespace

void describe_device(OutputEngine& e, int32_t driver_index, DeviceDescription& out) {
    out = DeviceDescription{};
    const int32_t count = asio_driver_list_count();
    if (driver_index < 0 || driver_index >= count ||
        getDriverName(driver_index, out.driver_name, driver_name_bytes) != 0) {
        out.reason = open_no_driver;
        return;
    }
    // An open device is never closed or replaced for a query, so this branch returns before the
    // load and removal below.
    if (e.device_open) {
        if (e.latched.driver_index == driver_index) {
            read_current_driver(out);
        } else {
            out.reason = device_info_busy;
        }
        return;
    }
    // A driver left loaded by an init that failed is released before another is loaded.
    close_device(e);
    if (!loadDriver(out.driver_name)) {
        out.reason = open_driver_not_loaded;
        return;
    }
    ASIODriverInfo info = {};
    info.asioVersion = 2;
    if (ASIOInit(&info) == ASE_OK) {
        read_current_driver(out);
    } else {
        out.reason = open_driver_not_started;
        std::memcpy(out.driver_message, info.errorMessage, sizeof out.driver_message);
        // The copied message may fill the whole array, so its last byte is overwritten to
        // guarantee termination.
        out.driver_message[sizeof out.driver_message - 1] = '\0';
    }
    // Reached after a failed ASIOInit too, because the driver was loaded either way.
    removeCurrentDriver();
}
