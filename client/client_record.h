// The record behind a ZorvalinClient handle, and the exchanges every command is made of.
// Internal to the library: authors see only the opaque handle of include/zorvalin/client.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/platform.h"

struct ZorvalinClient {
    PlatformProcess* server = nullptr;  // none when connected to a running server
    SharedBlock* block = nullptr;
    uint8_t* view = nullptr;
    PlatformEvent* control_request = nullptr;
    PlatformEvent* control_reply = nullptr;
    PlatformEvent* realtime_request = nullptr;
    PlatformEvent* realtime_reply = nullptr;
    std::mutex control_channel;
    std::mutex realtime_channel;
    FailureNoticeListener* notices = nullptr;

    // What the library knows of the stream, for the drain. The device stays open between
    // streams when the settings of the open that opened it asked for it.
    std::atomic<bool> keep_open_setting{false};
    bool device_kept_open = false;  // the open device latched keep-open
    bool device_open = false;       // as far as this client's calls tell
    bool stream_open = false;
    int32_t frame_bytes = 0;
    int32_t stream_rate = 0;
    std::atomic<int32_t> largest_room{0};  // the most writable bytes seen: the rings' length
    uint8_t silence_byte = 0;        // 0x80 for unsigned 8-bit samples
    int64_t bytes_since_origin = 0;  // written since the open or the last seek
    int32_t drain_end_ms = -1;       // the position a drain waits for; -1: none begun
};

// One exchange on a channel, the caller holding the channel's mutex: the command word
// written, the request set, the reply awaited. False when the server has gone.
bool control_exchange_locked(ZorvalinClient* c, int32_t code);
bool realtime_exchange_locked(ZorvalinClient* c, int32_t code);

// A control command with up to three arguments, answering the result word or
// ZORVALIN_NO_ANSWER.
int32_t control_call(ZorvalinClient* c, int32_t code, int32_t a1 = 0, int32_t a2 = 0,
                     int32_t a3 = 0);
// A real-time command answering the word at its command offset, or ZORVALIN_NO_ANSWER.
int32_t realtime_query(ZorvalinClient* c, int32_t code);
