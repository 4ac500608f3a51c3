// The command codes of both channels: what the client writes into a channel's command word.
#pragma once

#include <cstdint>

enum ControlCommand : int32_t {
    control_quit = 2,
    control_open_stream = 5,
    control_end_stream = 6,
    control_writable_bytes = 7,
    control_write = 8,
    control_is_playing = 9,
    control_pause = 10,
    control_seek = 11,
    control_device_info = 12,
    control_arm_writable = 13,
    control_write_and_arm = 14,
};

enum RealtimeCommand : uint32_t {
    realtime_driver_count = 0,
    realtime_driver_name = 1,
    realtime_store_settings = 3,
    realtime_reset_request = 4,
    realtime_play_position = 12,
    realtime_written_time = 13,
    realtime_open_failure = 14,
    realtime_underruns = 15,
    realtime_stream_clock = 16,
};
