// The shared block and the C records, proved at compile time: every build of the client
// (Linux, Windows x64, Windows x86) compiles these same checks, so a 32-bit client and a
// 64-bit server agree on every byte. The block holds 32-bit words only; nothing in it is
// as wide as a pointer, and the client window travels as the 32-bit word at offset 8.
#include <cstddef>
#include <cstdint>

#include "protocol/common_buffer.h"
#include "protocol/settings_words.h"
#include "zorvalin/client.h"

// The block.
static_assert(sizeof(int32_t) == 4 && sizeof(uint32_t) == 4);
static_assert(common_buffer_size == 16777216);
static_assert(keep_open_request_offset == 0);
static_assert(realtime_command_offset == 4);
static_assert(realtime_argument_offset == 8);
static_assert(settings_offset == 8);
static_assert(driver_name_offset == 4 && driver_name_bytes == 64);
static_assert(driver_name_offset + driver_name_bytes == 68);
static_assert(control_command_offset == 260);
static_assert(control_argument1_offset == 264);
static_assert(control_argument2_offset == 268);
static_assert(control_argument3_offset == 272);
static_assert(pcm_data_offset == 268);
static_assert(max_pcm_bytes == 16776948);
static_assert(max_pcm_bytes == ZORVALIN_MAX_WRITE_BYTES);
static_assert(driver_name_bytes == ZORVALIN_DRIVER_NAME_BYTES);
// The channels' areas do not overlap: the real-time one ends before the control one.
static_assert(driver_name_offset + driver_name_bytes <= control_command_offset);
static_assert(settings_offset + 4 * settings_word_count <= control_command_offset);
// The window is the first settings word, one 32-bit word like the others.
static_assert(setting_client_window == 0 && setting_driver_index == 1);

// Real-time command 14's answer lies inside the real-time area, and its reasons are the
// public ones.
static_assert(realtime_open_failure == 14);
static_assert(realtime_underruns == 15);
static_assert(underruns_high_offset + 4 <= driver_name_offset + driver_name_bytes);
static_assert(open_failure_message_offset + open_failure_message_bytes <= control_command_offset);
static_assert(open_failure_message_bytes == ZORVALIN_DRIVER_MESSAGE_BYTES);
static_assert(open_ok == ZORVALIN_OPEN_OK && open_no_driver == ZORVALIN_OPEN_NO_DRIVER);
static_assert(open_driver_not_loaded == ZORVALIN_OPEN_DRIVER_NOT_LOADED);
static_assert(open_driver_not_started == ZORVALIN_OPEN_DRIVER_NOT_STARTED);
static_assert(open_device_unusable == ZORVALIN_OPEN_DEVICE_UNUSABLE);
static_assert(open_bad_settings == ZORVALIN_OPEN_BAD_SETTINGS);
static_assert(open_bad_format == ZORVALIN_OPEN_BAD_FORMAT);
static_assert(open_too_many_channels == ZORVALIN_OPEN_TOO_MANY_CHANNELS);
static_assert(open_first_channel_past_outputs == ZORVALIN_OPEN_FIRST_CHANNEL_PAST_OUTPUTS);
static_assert(open_rate_refused == ZORVALIN_OPEN_RATE_REFUSED);
static_assert(open_sample_type_unsupported == ZORVALIN_OPEN_SAMPLE_TYPE_UNSUPPORTED);
static_assert(open_buffers_not_created == ZORVALIN_OPEN_BUFFERS_NOT_CREATED);

// The records of the C interface: the same offsets in every build.
static_assert(sizeof(ZorvalinStartFailure) == 12);
static_assert(offsetof(ZorvalinStartFailure, reason) == 0);
static_assert(offsetof(ZorvalinStartFailure, server_exit_code) == 4);
static_assert(offsetof(ZorvalinStartFailure, other_server_process) == 8);

// Every settings word has its member, in block order (the table's own offsets are checked
// where it is defined).
static_assert(sizeof(ZorvalinSettings) == public_settings_size);
// Aligned as its 64-bit member: 8 bytes, but 4 under the i386 System V ABI (32-bit Linux),
// which places int64_t on 4-byte boundaries; the offsets and the size are the same.
static_assert(alignof(ZorvalinSettings) == alignof(int64_t));
static_assert(sizeof(ZorvalinSettings::client_window) == 8);
#define ZORVALIN_PUBLIC_SETTING_PLACE(name, offset, kind, initial)                    \
    static_assert(offsetof(ZorvalinSettings, name) == public_settings_offset(offset), \
                  "ZorvalinSettings." #name " out of place");
ZORVALIN_SETTINGS_WORDS(ZORVALIN_PUBLIC_SETTING_PLACE)
#undef ZORVALIN_PUBLIC_SETTING_PLACE

static_assert(sizeof(ZorvalinOpenFailure) == 144);
static_assert(offsetof(ZorvalinOpenFailure, reason) == 0);
static_assert(offsetof(ZorvalinOpenFailure, device_outputs) == 4);
static_assert(offsetof(ZorvalinOpenFailure, rate) == 8);
static_assert(offsetof(ZorvalinOpenFailure, channels) == 12);
static_assert(offsetof(ZorvalinOpenFailure, first_channel) == 16);
static_assert(offsetof(ZorvalinOpenFailure, driver_message) == 20);

// The records added for frames, devices and restarts: the same in 32- and 64-bit builds.
static_assert(offsetof(ZorvalinStreamClock, played_frames) == 0);
static_assert(offsetof(ZorvalinStreamClock, underrun_frames) == 24);
static_assert(offsetof(ZorvalinStreamClock, stream_rate) == 32);
static_assert(offsetof(ZorvalinStreamClock, state) == 40);
static_assert(sizeof(ZorvalinStreamClock) == 48);
static_assert(offsetof(ZorvalinDeviceInfo, rates) == 44);
static_assert(offsetof(ZorvalinDeviceInfo, driver_name) == 44 + 4 * ZORVALIN_MAX_DEVICE_RATES);
static_assert(sizeof(ZorvalinDeviceInfo) ==
              44 + 4 * ZORVALIN_MAX_DEVICE_RATES + ZORVALIN_DRIVER_NAME_BYTES + ZORVALIN_DRIVER_MESSAGE_BYTES);
static_assert(offsetof(ZorvalinRestartInfo, resumed_at_frame) == 16);
static_assert(sizeof(ZorvalinRestartInfo) == 24);
static_assert(device_info_message_offset + device_info_message_bytes <= 1024);
static_assert(clock_state_offset + 4 <= control_command_offset);
static_assert(open_failure_message_offset + open_failure_message_bytes <= write_and_arm_wanted_offset);
static_assert(write_and_arm_wanted_offset + 4 == control_command_offset);
