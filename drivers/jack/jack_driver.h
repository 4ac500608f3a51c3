// An ASIO driver that plays through a JACK server. The device's outputs are JACK output
// ports, registered while buffers exist and then connected to the system's playback ports
// (or to the ports the settings name).
// The JACK server fixes the rate and the period: the preferred (and only) buffer size is the
// period, and only the server's rate is accepted. Samples are 32-bit float, as JACK's.
//
// Each JACK process cycle is one ASIO half: the callback asks the host to fill half 0, 1,
// 0, 1, ... (from half 0 at every start) and copies that half to the ports in the same
// cycle, allocating nothing and taking no lock of its own. Between cycles, and while
// stopped, the ports carry silence. Once stop returns no half is read any more, so the host
// may silence them; stop never waits for a cycle still inside the host's buffer switch.
//
// A change of the JACK period, or the JACK server going away, sends kAsioResetRequest. Once
// the server is gone every call that needs it fails with ASE_NotPresent, with the message
// "The JACK server has ended", and the driver can still be disposed and released (the close
// of its client is waited for only briefly: libjack may hold it up). A driver object made
// afterwards says the same when it finds no server.
//
// No call waits for the JACK server for ever: one that waits longer than the settings'
// answer limit is given up on, the server then counts as silent (every later call fails as
// for a server that is gone, with the message "The JACK server did not answer"), and a
// client that JACK would not close is left to it, with the driver object kept for good
// since JACK may still call it. While the client is active a watch thread notices a server
// that stops without being called: when its process cycles stop coming the watch asks it
// something, and gives up on it, as above, the answer limit after the last cycle, with the
// reset request. While a driver object kept so still has a call inside libjack, init of
// another on the same server fails at once, with its message.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "asio/asio.h"
#include "asio_driver_methods.h"
#include "jack_bounded.h"
#include "jack_settings.h"

class JackDriver final : public AsioDriver {
public:
    JackDriver(const JackSettings& settings, const std::string& description);

    ZORVALIN_ASIO_DRIVER_METHODS

private:
    struct OutputChannel {
        int32_t channel;
        jack_port_t* port;
        float* halves;  // half 0, then half 1
    };

    ~JackDriver();

    // JACK's callbacks, on JACK's threads.
    static int on_process(jack_nframes_t frames, void* driver);
    static int on_buffer_size(jack_nframes_t frames, void* driver);
    static void on_shutdown(jack_status_t code, const char* reason, void* driver);

    void process_cycle(jack_nframes_t frames);
    // Sends kAsioResetRequest to the host, at most once per set of buffers.
    void request_host_reset();
    bool usable() const { return client != nullptr && !server_gone && !server_silent; }
    void release_buffers();
    bool connect_outputs();
    // Releases the buffers and closes the client; false when the client was left to JACK.
    bool close_client();
    // The watch thread, from the activation to the release of the buffers.
    void start_watch();
    void stop_watch();
    void watch_cycles();
    // A call that waits for the JACK server, given up on after the answer limit; false then.
    template <typename Result, typename Call>
    bool ask_server(Call call, Result& result) {
        if (jack_call_bounded(call, settings.answer_limit_ms, result, &calls_left)) return true;
        server_gave_no_answer();
        return false;
    }
    void server_gave_no_answer();
    bool kept_driver_still_waits(bool& server_ended);
    // The ports output N feeds: the system's playback ports, or those the settings name.
    std::vector<std::string> target_ports();

    std::atomic<uint32_t> references{1};
    const JackSettings settings;
    const std::string description;

    // Host calls are serialised here; JACK's callbacks never take this lock.
    std::mutex calls_lock;
    const std::string server_key;  // the server's name, for what other driver objects saw of it
    jack_client_t* client = nullptr;
    std::string error_message = "Not initialised";
    int32_t device_outputs = 0;
    std::vector<OutputChannel> channels;
    std::vector<float> storage;

    // Shared with JACK's threads.
    std::atomic<bool> server_gone{false};
    std::atomic<bool> server_silent{false};  // a call gave up waiting for the server
    std::atomic<int32_t> calls_left{0};      // calls given up on, still inside libjack
    std::atomic<ASIOCallbacks*> host{nullptr};
    std::atomic<bool> buffers_ready{false};  // channels may be used by the process callback
    std::atomic<int32_t> buffer_frames{0};
    std::atomic<int32_t> cycles_inside{0};   // process callbacks using channels right now
    std::atomic<bool> copying{false};        // a cycle is copying a half to the ports
    std::atomic<bool> running{false};
    std::atomic<int32_t> next_half{0};
    std::atomic<bool> reset_sent{false};
    std::atomic<uint64_t> frames_played{0};
    std::atomic<int64_t> last_cycle_ns{0};
    std::atomic<int64_t> last_heard_ns{0};  // the start of the last process cycle, any

    std::thread watch;
    std::mutex watch_lock;
    std::condition_variable watch_wake;
    bool watch_stop = false;
};
