// One open "type zorvalin" PCM: the ioplug record alsa-lib drives, the server this open
// starts (lazily, when the stream first starts), and the feeder thread between the two.
//
// The ALSA buffer is the plug-in's own (ioplug's mmap_rw): the program writes into it, and
// the feeder moves the frames between the hardware and application pointers to the server,
// never more than the server has room for (so a write never blocks), waiting for room on
// the library's room signal. The pointer alsa-lib reads is the count of frames the server
// has taken; the delay adds what the server still holds (its rings, resampler and the
// device's latency) to what waits in the plug-in's buffer.
//
// Locks. alsa-lib calls most callbacks under its PCM lock. `lock` guards the state below
// and is held by the feeder only for short steps (one write of at most the room, a seek);
// server calls that can take long (starting the server, opening the stream, a drain) run
// without it. The feeder never calls back into alsa-lib, so it never waits for the PCM
// lock. The poll descriptor's level is kept under `ready_lock`.
#pragma once

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_cache.h"
#include "plugin_config.h"
#include "sample_repack.h"
#include "zorvalin/client.h"

class ZorvalinPcm {
public:
    ZorvalinPcm(const PluginConfig& config, const DeviceCaps* caps);
    ~ZorvalinPcm();

    snd_pcm_ioplug_t io{};
    PluginConfig config;
    bool caps_known = false;
    DeviceCaps caps;

    // alsa-lib's callbacks (pcm_zorvalin.cpp).
    int set_constraints();
    int hw_params(snd_pcm_hw_params_t* params);
    int sw_params(snd_pcm_sw_params_t* params);
    int prepare();
    int start();
    int stop();
    int drain();
    int pause(int enable);
    snd_pcm_sframes_t pointer();
    int delay(snd_pcm_sframes_t* frames);
    int poll_descriptors(struct pollfd* fds, unsigned int space);
    int poll_revents(struct pollfd* fds, unsigned int count, unsigned short* revents);
    void dump(snd_output_t* out);

    // Creates the descriptors; false when the system has none to give.
    bool make_descriptors();

private:
    // The feeder (feeder.cpp).
    void feeder_main();
    bool feeder_start_server();
    bool feeder_open_stream();
    void feeder_handle_requests(std::unique_lock<std::mutex>& held);
    bool feeder_move(std::unique_lock<std::mutex>& held, snd_pcm_uframes_t waiting);
    void feeder_check_underruns(std::unique_lock<std::mutex>& held);
    bool underrun_check_due(int32_t room);
    // Sleeps until a kick (the program wrote, or a request came) or timeout_ms.
    void feeder_wait(int timeout_ms);
    void feeder_fail(const std::string& what);
    int room_poll_interval_ms() const;
    void refresh_cache();

    // Frames between what the server took and the application pointer.
    snd_pcm_uframes_t frames_waiting() const;
    void kick();
    void wake_for_data();
    // Sets the poll descriptor readable exactly while the program has something to do.
    void update_ready();
    bool ready_now() const;
    void ensure_feeder();

    std::mutex lock;
    std::condition_variable changed;  // the feeder's progress, for a blocking drain

    // The stream as alsa-lib set it up.
    StreamFormat format;
    int32_t channels = 0;
    int32_t rate = 0;
    snd_pcm_uframes_t buffer_size = 0;
    snd_pcm_uframes_t period_size = 0;
    snd_pcm_uframes_t boundary = 0;
    std::atomic<snd_pcm_uframes_t> avail_min{1};
    std::vector<uint8_t> repacked;

    // Frames the server has taken since the last prepare, as alsa-lib's hardware pointer
    // (wrapping at the boundary).
    std::atomic<snd_pcm_uframes_t> taken{0};
    snd_pcm_uframes_t reported = 0;  // the pointer's last answer (under the PCM lock)

    // The state the callbacks set and the feeder follows (under `lock`, read without it
    // where atomic).
    std::atomic<bool> running{false};   // started (also while draining) and not stopped
    std::atomic<bool> paused{false};
    std::atomic<bool> draining{false};
    std::atomic<bool> drain_done{false};
    std::atomic<bool> xrun{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> wants_data{false};  // the feeder waits for the program to write
    bool quit = false;
    bool drop_pending = false;     // seek the server's queue away
    bool reopen_pending = false;   // the format changed: end the stream before the next open
    bool underrun_base_pending = false;
    uint64_t epoch = 0;            // counts stops and prepares
    int64_t underrun_base = 0;

    // The server, once started (the feeder's; read by the delay under `lock`).
    ZorvalinClient* client = nullptr;
    bool server_given_up = false;
    bool stream_open = false;
    bool server_paused = false;
    int32_t open_rate = 0, open_bits = 0, open_channels = 0;
    // The furthest frame the listener has heard in this stream: the server's reading moves
    // by estimate between two buffer switches and may step back at the next one, and a
    // delay must not grow while nothing is written.
    int64_t heard = INT64_MIN;
    int32_t driver_index = -1;
    // The server's room as the feeder last learnt it (from the answer of its last write, or
    // from the room signal it armed): -1 when it must be asked. Feeder only.
    int32_t known_room = -1;
    int32_t armed_for = 0;  // the bytes the last arming asked for
    // The client the feeder may be asleep on, for kick(); and the kicks so far, so that
    // the feeder tells the room signal from a kick.
    std::atomic<ZorvalinClient*> room_waiter_client{nullptr};
    std::atomic<uint64_t> kicks{0};
    // The largest room the server answered in this stream (its rings, empty), and when the
    // feeder last asked for the underrun count.
    int32_t largest_room = 0;
    // The plug-in's buffer was empty, everything written handed to the server, since the
    // last look at the underrun count: an underrun then is the program's (an xrun).
    bool program_ran_dry = false;
    std::chrono::steady_clock::time_point last_underrun_check{};

    // The descriptors: the program polls app_fd; the feeder sleeps on kick_fd when it has
    // nothing to send, and on the library's room signal when the server has no room.
    int app_fd = -1;
    int kick_fd = -1;
    std::mutex ready_lock;
    bool ready_signalled = false;

    std::thread feeder;
    bool feeder_started = false;

    // Counts for ZORVALIN_ALSA_STATS: the feeder's wake-ups, the frames it moved.
    std::atomic<uint64_t> feeder_wakeups{0};
    std::atomic<uint64_t> frames_moved{0};
    std::atomic<uint64_t> delay_calls{0};
    std::atomic<uint64_t> feeder_late_underruns{0};  // underruns with frames waiting here
};

// The first answer of a server about the definition's device, asked at open when there is
// no cache yet; false when no server answered (the plug-in then offers the whole range).
bool ask_device(const PluginConfig& config, DeviceCaps& caps);
// The driver index the setting names among the server's drivers; -1 when none.
int32_t resolve_driver(ZorvalinClient* client, const PluginConfig& config);
