/*
 * Starts a server process or joins a running one, then drives it through a shared memory block and
 * named events. A command takes its channel's mutex, writes its arguments and then the command
 * word, sets the request event and waits for the reply; a result, where there is one, is read back
 * from the block before the mutex is released. Waits look at the process between short slices, so
 * a started server that dies ends the call instead of hanging it. A handle comes from client_start
 * or client_connect and ends in client_abandon, directly or through client_shutdown.
 */
#include "zorvalin_client.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <string>

#include "platform/platform.h"
#include "server/common_buffer.h"
#include "server/object_names.h"

// How often a wait for a reply looks whether the server process is still there.
constexpr int32_t liveness_slice_ms = 20;

// Each channel has its own pair of events and its own mutex, so a realtime query can run while a
// control command is waiting. Within a channel the mutex covers everything from the first argument
// written to the answer read.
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
};

// Copes with a handle that was only partly opened, hence the null checks. The pointers are not
// cleared, so the handle must be deleted right after.
static void close_objects(ZorvalinClient* c) {
    if (c->notices != nullptr) failure_notice_close(c->notices);
    if (c->control_request != nullptr) event_close(c->control_request);
    if (c->control_reply != nullptr) event_close(c->control_reply);
    if (c->realtime_request != nullptr) event_close(c->realtime_request);
    if (c->realtime_reply != nullptr) event_close(c->realtime_reply);
    if (c->block != nullptr) shared_block_close(c->block);
}

// On false, whatever did open stays in the handle, and the caller has to close it through
// close_objects or client_abandon.
static bool open_objects(ZorvalinClient* c, const ObjectNames& names) {
    c->block = shared_block_create_or_open(names.common_buffer.c_str(), common_buffer_size);
    c->control_request = event_create_or_open(names.control_request.c_str());
    c->control_reply = event_create_or_open(names.control_reply.c_str());
    c->realtime_request = event_create_or_open(names.realtime_request.c_str());
    c->realtime_reply = event_create_or_open(names.realtime_reply.c_str());
    if (c->block == nullptr || c->control_request == nullptr || c->control_reply == nullptr ||
        c->realtime_request == nullptr || c->realtime_reply == nullptr) {
        return false;
    }
    c->view = shared_block_view(c->block);
    return true;
}

// The instance a start or connect asks for: the given one, else the environment's.
static bool chosen_instance(const char* instance, std::string& chosen) {
    // An empty string from the caller is a choice of its own and does not fall back to the
    // environment; only null does.
    if (instance == nullptr) instance = environment_value(instance_variable);
    chosen = instance != nullptr ? instance : "";
    return instance_name_is_valid(chosen.c_str());
}

// Looks without waiting. For a connected handle it answers false whatever became of the server, as
// there is no process to ask.
static bool server_has_ended(ZorvalinClient* c) {
    int32_t exit_code = 0;
    return c->server != nullptr && process_wait(c->server, 0, &exit_code);
}

// Waits for an event without ever hanging on a server that has died.
static bool wait_for_server(ZorvalinClient* c, PlatformEvent* event, int32_t timeout_ms) {
    int32_t waited = 0;
    for (;;) {
        int32_t slice = liveness_slice_ms;
        // With a timeout of 50 the slices are 20, 20 and 10. A negative timeout leaves them at 20
        // and has no end of its own.
        if (timeout_ms >= 0) slice = std::min(slice, timeout_ms - waited);
        if (event_wait(event, slice) == WaitResult::first) return true;
        if (server_has_ended(c)) return false;
        waited += slice;
        if (timeout_ms >= 0 && waited >= timeout_ms) return false;
    }
}

// The handle is gone after this, along with a server that was started but never became ready.
static ZorvalinClient* start_failed(ZorvalinClient* c, ClientStartFailure* failure,
                                    ClientStartError error) {
    if (failure != nullptr) failure->error = error;
    client_abandon(c);
    return nullptr;
}

// Objects are opened before the process is started, and the handle is returned only once the ready
// event is set. On failure the result is null and the reason is in failure, if the caller gave
// one.
ZorvalinClient* client_start(const char* server_path, int32_t ready_timeout_ms,
                             const char* instance, ClientStartFailure* failure) {
    if (failure != nullptr) *failure = ClientStartFailure{};
    std::string chosen;
    if (!chosen_instance(instance, chosen)) {
        if (failure != nullptr) failure->error = ClientStartError::bad_instance;
        return nullptr;
    }
    const ObjectNames names = object_names_for(chosen);
    ZorvalinClient* c = new ZorvalinClient();
    PlatformEvent* ready = event_create_or_open(names.client_ready.c_str());
    if (ready == nullptr || !open_objects(c, names)) {
        event_close(ready);
        return start_failed(c, failure, ClientStartError::not_started);
    }
    // The server learns its instance and the process whose end it must follow.
    const std::string instance_setting = std::string(instance_variable) + "=" + chosen;
    const std::string client_setting =
        std::string(client_process_variable) + "=" + std::to_string(current_process_id());
    // Both settings strings are kept in locals because the array holds only pointers into them,
    // which process_start reads.
    const char* environment[] = {instance_setting.c_str(), client_setting.c_str(), nullptr};
    const char* no_arguments[] = {nullptr};
    c->server = process_start(server_path, no_arguments, environment);
    const bool started = c->server != nullptr && wait_for_server(c, ready, ready_timeout_ms);
    event_close(ready);
    if (started) return c;
    if (c->server == nullptr) return start_failed(c, failure, ClientStartError::not_started);
    int32_t exit_code = 0;
    // Still running means the ready wait ran out of time. client_abandon, called by start_failed,
    // kills the process.
    if (!process_wait(c->server, 0, &exit_code)) {
        return start_failed(c, failure, ClientStartError::not_ready);
    }
    if (failure != nullptr) {
        failure->server_exit_code = exit_code;
        // This exit code means another server holds the names, so the claim is asked for its
        // holder. Any other code is reported as a plain end.
        if (exit_code == server_exit_names_taken) {
            failure->other_server = name_claim_holder(names.server_claim.c_str());
        }
    }
    return start_failed(c, failure,
                        exit_code == server_exit_names_taken ? ClientStartError::names_taken
                                                             : ClientStartError::ended);
}

// Leaves server null, which is how the other calls know there is no process to watch, kill or ask
// for an exit code.
ZorvalinClient* client_connect(const char* instance) {
    std::string chosen;
    if (!chosen_instance(instance, chosen)) return nullptr;
    ZorvalinClient* c = new ZorvalinClient();
    if (!open_objects(c, object_names_for(chosen))) {
        close_objects(c);
        delete c;
        return nullptr;
    }
    return c;
}

// Kills a server that is still running, without asking it to quit; client_shutdown asks first. No
// other thread may be using the handle, since it is deleted here.
void client_abandon(ZorvalinClient* c) {
    if (c == nullptr) return;
    if (c->server != nullptr) {
        if (!server_has_ended(c)) process_kill(c->server);
        process_close(c->server);
    }
    close_objects(c);
    delete c;
}

// Answers the server's exit code, or -1 for a null or connected handle or when the server outlasts
// the timeout. In that last case client_abandon kills it. The handle is gone in every case.
int32_t client_shutdown(ZorvalinClient* c, int32_t timeout_ms) {
    if (c == nullptr) return -1;
    client_control_exchange(c, control_quit);
    int32_t exit_code = -1;
    if (c->server != nullptr && !process_wait(c->server, timeout_ms, &exit_code)) exit_code = -1;
    client_abandon(c);
    return exit_code;
}

uint8_t* client_block(ZorvalinClient* c) { return c->view; }

// One exchange on a channel; the caller holds the channel's mutex.
static bool exchange(ZorvalinClient* c, size_t command_offset, int32_t code,
                     PlatformEvent* request, PlatformEvent* reply) {
    // The command word has to be in the block before the request event wakes the server to read
    // it.
    store_word(c->view, command_offset, code);
    event_set(request);
    return wait_for_server(c, reply, wait_forever);
}

bool client_control_exchange(ZorvalinClient* c, int32_t code) {
    std::lock_guard<std::mutex> hold(c->control_channel);
    return exchange(c, control_command_offset, code, c->control_request, c->control_reply);
}

bool client_realtime_exchange(ZorvalinClient* c, int32_t code) {
    std::lock_guard<std::mutex> hold(c->realtime_channel);
    return exchange(c, realtime_command_offset, code, c->realtime_request, c->realtime_reply);
}

// A control command with up to three arguments, answering the result word.
static int32_t control_call(ZorvalinClient* c, int32_t code, int32_t a1 = 0, int32_t a2 = 0,
                            int32_t a3 = 0) {
    // Held until the result is read: the answer comes back in the command word, which the next
    // command on this channel writes over.
    std::lock_guard<std::mutex> hold(c->control_channel);
    store_word(c->view, control_argument1_offset, a1);
    store_word(c->view, control_argument2_offset, a2);
    store_word(c->view, control_argument3_offset, a3);
    if (!exchange(c, control_command_offset, code, c->control_request, c->control_reply)) {
        return client_no_answer;
    }
    return load_word(c->view, control_command_offset);
}

// Like control_call but on the realtime channel and without arguments. client_no_answer shares the
// return value with the server's own answers, so callers compare against it first.
static int32_t realtime_query(ZorvalinClient* c, int32_t code) {
    std::lock_guard<std::mutex> hold(c->realtime_channel);
    if (!exchange(c, realtime_command_offset, code, c->realtime_request, c->realtime_reply)) {
        return client_no_answer;
    }
    return load_word(c->view, realtime_command_offset);
}

int32_t client_open_stream(ZorvalinClient* c, int32_t rate, int32_t bits, int32_t channels) {
    return control_call(c, control_open_stream, rate, bits, channels);
}

// True means that the server answered; the result word is not looked at. The keep-open word is
// written under the same lock, so it belongs to this command.
bool client_end_stream(ZorvalinClient* c, bool keep_device_open) {
    std::lock_guard<std::mutex> hold(c->control_channel);
    store_word(c->view, keep_open_request_offset, keep_device_open ? 1 : 0);
    return exchange(c, control_command_offset, control_end_stream, c->control_request,
                    c->control_reply);
}

int32_t client_writable_bytes(ZorvalinClient* c) { return control_call(c, control_writable_bytes); }

// Sends the data in blocks of at most max_pcm_bytes, one exchange each: two and a half blocks'
// worth takes three. The channel stays locked throughout, so another control command cannot land
// between the blocks. It stops at the first result other than 0 and returns it, without telling
// how many blocks went before.
int32_t client_write(ZorvalinClient* c, const void* data, int32_t bytes) {
    std::lock_guard<std::mutex> hold(c->control_channel);
    const uint8_t* from = static_cast<const uint8_t*>(data);
    int32_t result = 0;
    do {  // a count of 0 is still sent: the server answers whether a stream is open
        const int32_t block_bytes = std::min(bytes, max_pcm_bytes);
        store_word(c->view, control_argument1_offset, block_bytes);
        if (block_bytes > 0) std::memcpy(c->view + pcm_data_offset, from, block_bytes);
        if (!exchange(c, control_command_offset, control_write, c->control_request,
                      c->control_reply)) {
            return client_no_answer;
        }
        result = load_word(c->view, control_command_offset);
        from += block_bytes;
        bytes -= block_bytes;
    } while (bytes > 0 && result == 0);
    return result;
}

int32_t client_is_playing(ZorvalinClient* c) { return control_call(c, control_is_playing); }

int32_t client_pause(ZorvalinClient* c, bool pause) {
    return control_call(c, control_pause, pause ? 1 : 0);
}

// Tells only whether the server answered; a refusal in the result word still gives true.
bool client_seek(ZorvalinClient* c, int32_t position_ms) {
    return control_call(c, control_seek, position_ms) != client_no_answer;
}

int32_t client_driver_count(ZorvalinClient* c) { return realtime_query(c, realtime_driver_count); }

// Folds a missing driver and a missing answer into false. Use client_driver_name_answer to tell 0
// from client_no_answer.
bool client_driver_name(ZorvalinClient* c, int32_t index, char name[64]) {
    return client_driver_name_answer(c, index, name) == 1;
}

int32_t client_driver_name_answer(ZorvalinClient* c, int32_t index, char name[64]) {
    std::lock_guard<std::mutex> hold(c->realtime_channel);
    // The server writes the name over the command word; a word that still reads 1 afterwards
    // (with a zero byte behind it) means it wrote nothing: no such driver.
    std::memset(c->view + driver_name_offset, 0, driver_name_bytes);
    store_word(c->view, realtime_argument_offset, index);
    // Set before the exchange, so the caller has an empty name on both failing paths.
    name[0] = '\0';
    if (!exchange(c, realtime_command_offset, realtime_driver_name, c->realtime_request,
                  c->realtime_reply)) {
        return client_no_answer;
    }
    if (load_word(c->view, realtime_command_offset) == realtime_driver_name) return 0;
    std::memcpy(name, c->view + driver_name_offset, driver_name_bytes);
    // The last byte is overwritten with zero, so a name that fills the whole field loses its final
    // character but still ends.
    name[driver_name_bytes - 1] = '\0';
    return 1;
}

// All words are written under the same lock as the command that has the server take them, so two
// callers cannot mix their settings. True means answered, not that each value was accepted.
bool client_store_settings(ZorvalinClient* c, const ClientSettings& s) {
    std::lock_guard<std::mutex> hold(c->realtime_channel);
    const auto put = [c](SettingsWord word, int32_t value) {
        store_word(c->view, settings_word_offset(word), value);
    };
    // The window value is narrowed to the 32 bits a settings word carries.
    put(setting_client_window, static_cast<int32_t>(s.client_window));
    put(setting_driver_index, s.driver_index);
    put(setting_process_priority, s.process_priority);
    put(setting_thread_priority, s.thread_priority);
    put(setting_buffer_depth, s.buffer_depth);
    put(setting_first_channel, s.first_channel);
    put(setting_keep_device_open, s.keep_device_open);
    put(setting_mono_to_stereo, s.mono_to_stereo);
    put(setting_input_monitor, s.input_monitor);
    put(setting_resample_enabled, s.resample_enabled);
    put(setting_resampler_priority, s.resampler_priority);
    put(setting_resample_rate, s.resample_rate);
    put(setting_resample_quality, s.resample_quality);
    return exchange(c, realtime_command_offset, realtime_store_settings, c->realtime_request,
                    c->realtime_reply);
}

bool client_request_reset(ZorvalinClient* c) {
    return client_realtime_exchange(c, realtime_reset_request);
}

int32_t client_play_position(ZorvalinClient* c) { return realtime_query(c, realtime_play_position); }

int32_t client_written_time(ZorvalinClient* c) { return realtime_query(c, realtime_written_time); }

// The first call starts the listener, which then lives until close_objects. If listening fails the
// answer is 0, and the next call tries again.
int64_t client_notice_window(ZorvalinClient* c) {
    if (c->notices == nullptr) c->notices = failure_notice_listen();
    return c->notices != nullptr ? failure_notice_window(c->notices) : 0;
}

// Needs an earlier client_notice_window: without a listener it answers false at once instead of
// waiting out the timeout.
bool client_wait_failure_notice(ZorvalinClient* c, int32_t timeout_ms) {
    return c->notices != nullptr && failure_notice_wait(c->notices, timeout_ms);
}

// A connected handle has no process to measure and gives -1, which cannot be mistaken for a time.
double client_server_cpu_seconds(ZorvalinClient* c) {
    return c->server != nullptr ? process_cpu_seconds(c->server) : -1;
}

uint32_t client_server_process_id(ZorvalinClient* c) {
    return c->server != nullptr ? process_id(c->server) : 0;
}

// False also covers a connected handle, so it does not prove that the server is running.
bool client_server_ended(ZorvalinClient* c, int32_t* exit_code) {
    return c->server != nullptr && process_wait(c->server, 0, exit_code);
}
