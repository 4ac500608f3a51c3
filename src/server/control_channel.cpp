#include "server/control_channel.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/device_description.h"
#include "engine/stream_operations.h"
#include "protocol/common_buffer.h"
#include "server/realtime_hold.h"

// A write never reads outside the block: a count beyond it is cut to what the block holds,
// and a negative count is taken as an empty write.
static int32_t pcm_byte_count(int32_t count) {
    if (count < 0) return 0;
    if (count > max_pcm_bytes) return max_pcm_bytes;
    return count;
}

// A driver that does not start says why only through its error message: the server's
// standard error, which is the client's, carries it, once for as long as it stays the same
// (a client trying several formats would otherwise see it each time).
static void say_driver_error(OutputEngine& e) {
    const char* message = untold_driver_error(e);
    if (message == nullptr) return;
    std::fprintf(stderr, "zorvalin-server: the driver did not start: %s\n", message);
    std::fflush(stderr);
}

static void answer_device_info(OutputEngine& e, uint8_t* block) {
    DeviceDescription d;
    describe_device(e, load_word(block, control_argument1_offset), d);
    store_word(block, device_info_reason_offset, d.reason);
    store_word(block, device_info_outputs_offset, d.outputs);
    store_word(block, device_info_inputs_offset, d.inputs);
    store_word(block, device_info_sample_type_offset, d.output_sample_type);
    store_word(block, device_info_buffer_min_offset, d.buffer_min_frames);
    store_word(block, device_info_buffer_max_offset, d.buffer_max_frames);
    store_word(block, device_info_buffer_preferred_offset, d.buffer_preferred_frames);
    store_word(block, device_info_buffer_granularity_offset, d.buffer_granularity);
    store_word(block, device_info_output_latency_offset, d.output_latency_frames);
    store_word(block, device_info_current_rate_offset, d.current_rate);
    store_word(block, device_info_rate_count_offset, d.rate_count);
    for (int32_t k = 0; k < device_info_max_rates; ++k) {
        store_word(block, device_info_rates_offset + 4 * static_cast<size_t>(k), d.rates[k]);
    }
    std::memcpy(block + device_info_name_offset, d.driver_name, sizeof d.driver_name);
    std::memcpy(block + device_info_message_offset, d.driver_message, sizeof d.driver_message);
    // Written last: the answer word tells the client that this server knows the command.
    store_word(block, device_info_answer_offset, 0);
}

int32_t execute_control_command(OutputEngine& e, uint8_t* block, bool* quit) {
    const int32_t code = load_word(block, control_command_offset);
    switch (code) {
        case control_quit:
            close_device(e);
            *quit = true;
            return 0;
        case control_open_stream: {
            const int32_t latency =
                open_stream(e, static_cast<uint32_t>(load_word(block, control_argument1_offset)),
                            load_word(block, control_argument2_offset),
                            load_word(block, control_argument3_offset));
            if (latency < 0) say_driver_error(e);
            return latency;
        }
        case control_end_stream:
            end_stream(e, load_word(block, keep_open_request_offset) != 0);
            return 0;
        case control_writable_bytes:
            return reopen_if_reset_then_writable_bytes(e);
        case control_write:
            return write_stream(e, block + pcm_data_offset,
                                pcm_byte_count(load_word(block, control_argument1_offset)));
        case control_is_playing:
            return flush_then_report_playing(e);
        case control_pause:
            return pause_stream(e, load_word(block, control_argument1_offset) != 0);
        case control_seek:
            seek_stream(e, load_word(block, control_argument1_offset));
            return 0;
        case control_device_info:
            answer_device_info(e, block);
            return 0;
        case control_write_and_arm: {
            const int32_t taken = write_stream(e, block + pcm_data_offset,
                                               pcm_byte_count(load_word(block, control_argument1_offset)));
            if (taken != 0) return no_stream_answer;
            return reopen_if_reset_then_arm_room(e, load_word(block, write_and_arm_wanted_offset));
        }
        case control_arm_writable: {
            const int32_t room =
                reopen_if_reset_then_arm_room(e, load_word(block, control_argument1_offset));
            store_word(block, arm_writable_answer_offset, 0);
            return room;
        }
        default:
            return 0;
    }
}

void serve_control_channel(OutputEngine& e, uint8_t* block, PlatformEvent* request, PlatformEvent* reply,
                           const std::atomic<bool>& end_requested) {
    bool quit = false;
    RealtimeHold hold;
    hold.block = block;
    while (!quit) {
        // Work that a reset request or the client's end left for this thread goes first, so
        // it is done before the next command touches the device.
        const WaitResult woken = event_wait_either(e.service_event, request, wait_forever);
        if (woken == WaitResult::first) {
            std::lock_guard<std::mutex> command(e.command_lock);
            if (end_requested) {
                close_device(e);
                release_realtime_hold(hold);
                return;
            }
            service_engine(e);
            follow_realtime_device(e, hold);
            continue;
        }
        if (woken != WaitResult::second) break;
        int32_t result;
        {
            std::lock_guard<std::mutex> command(e.command_lock);
            result = execute_control_command(e, block, &quit);
            follow_realtime_device(e, hold);
        }
        store_word(block, control_command_offset, result);
        event_set(reply);
    }
    release_realtime_hold(hold);
}
