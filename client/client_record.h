// The record behind a ZorvalinClient handle, and the exchanges every command is made of.
// Internal to the library: authors see only the opaque handle of include/zorvalin/client.h.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "zorvalin/client.h"

// What a fresh server needs to take over from one that crashed, and what came of the
// restarts so far (zorvalin_set_restart).
struct RestartState {
    int32_t crash_limit = 0;  // 0: no restarts
    int32_t window_ms = 0;
    std::vector<int64_t> crash_times_ms;
    ZorvalinRestartInfo info{};
    bool quitting = false;  // a server that ends under the quit is no crash
    bool retry = true;      // false: the interrupted call answers ZORVALIN_RESTARTED
    std::vector<PlatformProcess*> dead_servers;  // closed with the handle
};

// The room signal carried to a file descriptor for poll(): a thread of the library waits
// on the server's event and sets the descriptor.
struct PollBridge {
    PollSignal* signal = nullptr;
    PlatformEvent* stop = nullptr;
    PlatformThread* thread = nullptr;
    PlatformEvent* room = nullptr;
    ZorvalinClient* client = nullptr;  // whose server it watches
};

struct ZorvalinClient {
    // The server this handle started (none when connected); a restart replaces it while no
    // exchange is in flight.
    std::atomic<PlatformProcess*> server{nullptr};
    std::string server_program;  // as started, for a restart
    std::string instance;
    int32_t ready_timeout_ms = 0;

    SharedBlock* block = nullptr;
    uint8_t* view = nullptr;
    PlatformEvent* control_request = nullptr;
    PlatformEvent* control_reply = nullptr;
    PlatformEvent* realtime_request = nullptr;
    PlatformEvent* realtime_reply = nullptr;
    PlatformEvent* room = nullptr;  // set by the server when armed room is there
    std::mutex control_channel;
    std::mutex realtime_channel;
    FailureNoticeListener* notices = nullptr;

    // Every exchange passes the gate; a restart closes it and waits until none is in flight.
    std::mutex gate;
    std::condition_variable gate_changed;
    int32_t exchanges_in_flight = 0;
    bool restarting = false;
    uint32_t generation = 0;  // servers started by this handle so far, less one
    RestartState restart;     // under gate

    // The room waits: whether the server knows command 13 (-1 not yet asked), and the
    // descriptor for poll() once asked for.
    std::atomic<int32_t> arm_supported{-1};
    std::mutex bridge_lock;
    PollBridge* bridge = nullptr;

    // What the library knows of the stream, for the drain and a restart. The device stays
    // open between streams when the settings of the open that opened it asked for it.
    std::atomic<bool> keep_open_setting{false};
    bool settings_stored = false;
    std::mutex settings_copy;      // the copy below, written after the exchange that sent it
    ZorvalinSettings settings{};   // the last stored, for a restart
    bool device_kept_open = false;  // the open device latched keep-open
    bool device_open = false;       // as far as this client's calls tell
    bool stream_open = false;
    int32_t frame_bytes = 0;
    int32_t stream_rate = 0;
    int32_t stream_bits = 0;
    int32_t stream_channels = 0;
    std::atomic<int32_t> largest_room{0};  // the most writable bytes seen: the rings' length
    uint8_t silence_byte = 0;        // 0x80 for unsigned 8-bit samples
    int32_t origin_ms = 0;           // where the open (0) or the last seek put the stream
    int64_t bytes_since_origin = 0;  // written since the open or the last seek
    uint8_t partial_frame[64] = {};  // the bytes of a frame not yet whole, for a restart
    int32_t drain_end_ms = -1;       // the position a drain waits for; -1: none begun
    // The stream's end as a drain with the device kept open noted it: the written time and
    // frames, which the silence that drain writes behind the end does not move. -1: none.
    // Atomic: the real-time calls read them while a write may hold the control channel.
    std::atomic<int32_t> drained_end_ms{-1};
    std::atomic<int64_t> drained_end_frames{-1};
};

// New audio, an open, a seek or an end: no drain has noted the stream's end any more. The
// caller holds the control channel.
inline void forget_drain_end(ZorvalinClient* c) {
    c->drain_end_ms = -1;
    c->drained_end_ms = -1;
    c->drained_end_frames = -1;
}

// What a call answers when its exchange failed: ZORVALIN_RESTARTED when a restart took
// the call's place on this thread (without retries), else ZORVALIN_NO_ANSWER.
int32_t gone_answer();
inline bool is_gone_answer(int64_t answer) {
    return answer == ZORVALIN_NO_ANSWER || answer == ZORVALIN_RESTARTED;
}

// One exchange on a channel, the caller holding the channel's mutex: the command word
// written, the request set, the reply awaited. False when the server has gone (and could
// not be restarted).
bool control_exchange_locked(ZorvalinClient* c, int32_t code);
bool realtime_exchange_locked(ZorvalinClient* c, int32_t code);

// A control command with up to three arguments, answering the result word or
// ZORVALIN_NO_ANSWER.
int32_t control_call(ZorvalinClient* c, int32_t code, int32_t a1 = 0, int32_t a2 = 0,
                     int32_t a3 = 0);
// A real-time command answering the word at its command offset, or ZORVALIN_NO_ANSWER.
int32_t realtime_query(ZorvalinClient* c, int32_t code);

// Keeps the tail of the stream that does not yet make a whole frame, after a write of
// bytes at data was taken; the caller holds the control channel.
void remember_partial_frame(ZorvalinClient* c, const uint8_t* data, int32_t bytes);

// ---- Server processes (session.cpp) and the restart (restart.cpp).

// Starts the handle's server program for its instance and waits for its ready signal.
// nullptr on failure, with *reason a ZORVALIN_START_ reason and *exit_code the code of a
// server that ended before its ready signal.
PlatformProcess* start_server_process(ZorvalinClient* c, int32_t* reason, int32_t* exit_code);
// Waits for event without hanging on server once it has ended: false when it ended or
// timeout_ms ran out first.
bool wait_for_server(PlatformProcess* server, PlatformEvent* event, int32_t timeout_ms);
// One exchange with server, outside the gate: for the restart, which holds it closed.
bool exchange_with(PlatformProcess* server, ZorvalinClient* c, size_t command_offset,
                   int32_t code, PlatformEvent* request, PlatformEvent* reply);
// The server of generation has died under an exchange: starts a fresh one and puts it
// where the old one was, unless restarts are off or used up. True when the exchange
// should be made again (a fresh server serves, perhaps started by another thread). The
// restart reads what the control channel's calls keep of the stream, so it is made holding
// that channel: a caller on the real-time channel takes it when it is free, or leaves the
// restart to the thread that holds it, whose exchange finds the server gone too.
bool restart_after_crash(ZorvalinClient* c, uint32_t generation, bool holds_control_channel);
