// Starting a server and ending it: the handle's lifetime, the ready handshake and the
// watch on the server process.
#include <algorithm>
#include <string>

#include "client_internal.h"
#include "client_record.h"
#include "protocol/common_buffer.h"
#include "protocol/object_names.h"
#include "zorvalin/client.h"

// Major sits from bit 16 up, minor in bits 8 to 15 and patch in the low byte: 1.2.3 would give
// 0x010203. Versions compare as plain integers as long as minor and patch stay below 256.
uint32_t zorvalin_library_version(void) {
    return (ZORVALIN_VERSION_MAJOR << 16) | (ZORVALIN_VERSION_MINOR << 8) | ZORVALIN_VERSION_PATCH;
}

namespace {

// How often a wait for a reply looks whether the server process is still there.
constexpr int32_t liveness_slice_ms = 20;

// The order matters: the thread is told to stop and waited for without limit before the event and
// the signal are closed, so neither goes away under it. Clearing the pointer makes a second call
// do nothing.
void close_poll_bridge(ZorvalinClient* c) {
    PollBridge* bridge = c->bridge;
    if (bridge == nullptr) return;
    event_set(bridge->stop);
    thread_wait(bridge->thread, wait_forever);
    thread_close(bridge->thread);
    event_close(bridge->stop);
    poll_signal_close(bridge->signal);
    delete bridge;
    c->bridge = nullptr;
}

// Every member is checked for null, so a handle whose open_objects failed halfway can be closed
// too. Apart from the bridge the pointers are not cleared: call it once, right before the handle
// is deleted.
void close_objects(ZorvalinClient* c) {
    close_poll_bridge(c);
    if (c->notices != nullptr) failure_notice_close(c->notices);
    if (c->room != nullptr) event_close(c->room);
    if (c->control_request != nullptr) event_close(c->control_request);
    if (c->control_reply != nullptr) event_close(c->control_reply);
    if (c->realtime_request != nullptr) event_close(c->realtime_request);
    if (c->realtime_reply != nullptr) event_close(c->realtime_reply);
    if (c->block != nullptr) shared_block_close(c->block);
}

// Each object is attempted even after another has failed. On false, those that did open stay in
// the handle for close_objects, and the view is left unset.
bool open_objects(ZorvalinClient* c, const ObjectNames& names) {
    c->block = shared_block_create_or_open(names.common_buffer.c_str(), common_buffer_size);
    c->control_request = event_create_or_open(names.control_request.c_str());
    c->control_reply = event_create_or_open(names.control_reply.c_str());
    c->realtime_request = event_create_or_open(names.realtime_request.c_str());
    c->realtime_reply = event_create_or_open(names.realtime_reply.c_str());
    // An older server never sets it: waits for room then ask at intervals.
    c->room = event_create_or_open(names.room.c_str());
    if (c->room == nullptr ||
        c->block == nullptr || c->control_request == nullptr || c->control_reply == nullptr ||
        c->realtime_request == nullptr || c->realtime_reply == nullptr) {
        return false;
    }
    c->view = shared_block_view(c->block);
    return true;
}

// The instance a start or connect asks for: the given one, else the environment's.
bool chosen_instance(const char* instance, std::string& chosen) {
    // Only a null instance asks the environment: an empty string given by the caller is kept as it
    // is. With neither set the name is empty, and it goes through the same check.
    if (instance == nullptr) instance = environment_value(instance_variable);
    chosen = instance != nullptr ? instance : "";
    return instance_name_is_valid(chosen.c_str());
}

// A timeout of 0 makes this a look, not a wait. A connected handle has no process, which counts as
// not ended.
bool server_has_ended(PlatformProcess* server) {
    int32_t exit_code = 0;
    return server != nullptr && process_wait(server, 0, &exit_code);
}

// Deletes the handle, so the caller must not touch it again and can return this null directly.
ZorvalinClient* start_failed(ZorvalinClient* c, ZorvalinStartFailure* failure, int32_t reason) {
    if (failure != nullptr) failure->reason = reason;
    zorvalin_abandon(c);
    return nullptr;
}

// Passes the gate: waits while a restart is under way, then counts the exchange in flight.
PlatformProcess* gate_enter(ZorvalinClient* c, uint32_t* generation) {
    std::unique_lock<std::mutex> hold(c->gate);
    c->gate_changed.wait(hold, [c] { return !c->restarting; });
    // Count, generation and server are taken under one lock, so no restart can fall between them.
    // The generation tells restart_after_crash later which server this exchange was made with.
    c->exchanges_in_flight += 1;
    *generation = c->generation;
    return c->server.load();
}

// A restart waits for the count to reach zero. A thread must therefore leave before it calls
// restart_after_crash, or it would wait for itself.
void gate_leave(ZorvalinClient* c) {
    std::lock_guard<std::mutex> hold(c->gate);
    c->exchanges_in_flight -= 1;
    c->gate_changed.notify_all();
}

// Set when a restart took the place of this thread's exchange; read by gone_answer.
thread_local bool restarted_instead = false;

// Repeats the exchange until a server answers or no restart is to be had. If two threads fail at
// generation 5, the first restarts the server and makes it 6; the second sees that 6 is not 5,
// gets true without another restart and goes on. With retry off, the restart still happens but the
// exchange answers false.
bool exchange(ZorvalinClient* c, size_t command_offset, int32_t code, PlatformEvent* request,
              PlatformEvent* reply, bool holds_control_channel) {
    restarted_instead = false;
    for (;;) {
        uint32_t generation = 0;
        PlatformProcess* server = gate_enter(c, &generation);
        const bool answered = exchange_with(server, c, command_offset, code, request, reply);
        gate_leave(c);
        if (answered) return true;
        if (!restart_after_crash(c, generation, holds_control_channel)) return false;
        std::lock_guard<std::mutex> hold(c->gate);
        if (!c->restart.retry) {
            restarted_instead = true;
            return false;
        }
    }
}

}  // namespace

// Reading clears the flag, so the restart is reported once. Ask on the thread whose exchange
// failed and before its next one, since exchange resets the flag too.
int32_t gone_answer() {
    const bool restarted = restarted_instead;
    restarted_instead = false;
    return restarted ? ZORVALIN_RESTARTED : ZORVALIN_NO_ANSWER;
}

// A negative timeout waits until the event is set or the server ends. Otherwise the last slice is
// cut to fit: 50 ms is waited as 20, 20 and 10, and 0 looks once. The sum counts the slices asked
// for, not time measured.
bool wait_for_server(PlatformProcess* server, PlatformEvent* event, int32_t timeout_ms) {
    int32_t waited = 0;
    for (;;) {
        int32_t slice = liveness_slice_ms;
        if (timeout_ms >= 0) slice = std::min(slice, timeout_ms - waited);
        if (event_wait(event, slice) == WaitResult::first) return true;
        if (server_has_ended(server)) return false;
        waited += slice;
        if (timeout_ms >= 0 && waited >= timeout_ms) return false;
    }
}

// Takes neither the gate nor a channel mutex. The restart calls it directly for the fresh server
// while the gate is closed, where going through exchange would block on that gate. Arguments must
// already be in the block.
bool exchange_with(PlatformProcess* server, ZorvalinClient* c, size_t command_offset,
                   int32_t code, PlatformEvent* request, PlatformEvent* reply) {
    // A reply already signalled before the request is stale: a server that set it and died
    // before the call that waited saw it, whose named event the next server took over.
    // Taken away now, it cannot answer this request before the server has.
    event_wait(reply, 0);
    store_word(c->view, command_offset, code);
    event_set(request);
    return wait_for_server(server, reply, wait_forever);
}

// Serves both the first start and a restart, so it leaves c->server alone and hands the process to
// the caller. On null, exit_code means something only when the reason is ZORVALIN_START_ENDED.
PlatformProcess* start_server_process(ZorvalinClient* c, int32_t* reason, int32_t* exit_code) {
    *exit_code = 0;
    *reason = ZORVALIN_START_NOT_STARTED;
    const ObjectNames names = object_names_for(c->instance);
    PlatformEvent* ready = event_create_or_open(names.client_ready.c_str());
    if (ready == nullptr) return nullptr;  // not started
    // The server learns its instance and the process whose end it must follow.
    const std::string instance_setting = std::string(instance_variable) + "=" + c->instance;
    const std::string client_setting =
        std::string(client_process_variable) + "=" + std::to_string(current_process_id());
    // The settings are named strings because these arrays only point into them; they have to live
    // until process_start returns.
    const char* environment[] = {instance_setting.c_str(), client_setting.c_str(), nullptr};
    const char* no_arguments[] = {nullptr};
    PlatformProcess* server = process_start(c->server_program.c_str(), no_arguments, environment);
    const bool started = server != nullptr && wait_for_server(server, ready, c->ready_timeout_ms);
    event_close(ready);
    if (server == nullptr) return nullptr;
    if (started) {
        *reason = ZORVALIN_START_OK;
        return server;
    }
    // The wait failed either because the process ended or because time ran out. A server still
    // running is killed, so that a late one does not come up after the failure was reported.
    if (process_wait(server, 0, exit_code)) {
        *reason = ZORVALIN_START_ENDED;
    } else {
        process_kill(server);
        *reason = ZORVALIN_START_NOT_READY;
    }
    process_close(server);
    return nullptr;
}

// The caller holds control_channel. The true passes that on to a restart, which would otherwise
// try for a mutex this thread already has and never get it.
bool control_exchange_locked(ZorvalinClient* c, int32_t code) {
    return exchange(c, control_command_offset, code, c->control_request, c->control_reply, true);
}

// The caller holds realtime_channel only. A restart has to take the control channel itself,
// because it writes over that channel's arguments and PCM.
bool realtime_exchange_locked(ZorvalinClient* c, int32_t code) {
    return exchange(c, realtime_command_offset, code, c->realtime_request, c->realtime_reply, false);
}

ZorvalinClient* zorvalin_start(const char* server_path, int32_t ready_timeout_ms,
                               const char* instance, ZorvalinStartFailure* failure) {
    if (failure != nullptr) *failure = ZorvalinStartFailure{ZORVALIN_START_OK, 0, 0};
    std::string chosen;
    if (!chosen_instance(instance, chosen)) {
        if (failure != nullptr) failure->reason = ZORVALIN_START_BAD_INSTANCE;
        return nullptr;
    }
    std::string program = server_path != nullptr ? server_path : "";
    if (program.empty()) {
        char installed[4096];
        const int32_t length = zorvalin_installed_server_path(installed, sizeof installed);
        // A length that fills the buffer or exceeds it is refused like an error, so a cut path is
        // never started; 4095 is the longest accepted.
        if (length <= 0 || length >= static_cast<int32_t>(sizeof installed)) {
            if (failure != nullptr) failure->reason = ZORVALIN_START_NOT_STARTED;
            return nullptr;
        }
        program = installed;
    }
    const ObjectNames names = object_names_for(chosen);
    // What clients and servers that died left behind (a player killed outright leaves its
    // notice event) goes before we add our own.
    abandoned_objects_remove();
    ZorvalinClient* c = new ZorvalinClient();
    c->server_program = program;
    c->instance = chosen;
    c->ready_timeout_ms = ready_timeout_ms;
    if (!open_objects(c, names)) return start_failed(c, failure, ZORVALIN_START_NOT_STARTED);
    int32_t reason = ZORVALIN_START_OK;
    int32_t exit_code = 0;
    // Until here the handle has no process, so a failure before this point gives zorvalin_abandon
    // nothing to kill.
    c->server = start_server_process(c, &reason, &exit_code);
    if (c->server != nullptr) return c;
    if (reason != ZORVALIN_START_ENDED) return start_failed(c, failure, reason);
    const bool taken = exit_code == server_exit_names_taken;
    if (failure != nullptr) {
        failure->server_exit_code = exit_code;
        if (taken) failure->other_server_process = name_claim_holder(names.server_claim.c_str());
    }
    return start_failed(c, failure, taken ? ZORVALIN_START_NAMES_TAKEN : ZORVALIN_START_ENDED);
}

// The objects are created if they do not exist, so a handle returned here does not show that a
// server is running.
ZorvalinClient* zorvalin_connect(const char* instance) {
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

void zorvalin_abandon(ZorvalinClient* c) {
    if (c == nullptr) return;
    PlatformProcess* server = c->server.load();
    if (server != nullptr) {
        if (!server_has_ended(server)) process_kill(server);
        process_close(server);
    }
    // Servers replaced by a restart keep their handles until now, because calls such as
    // zorvalin_server_process_id load the pointer without the gate and may still be using an old
    // one.
    for (PlatformProcess* dead : c->restart.dead_servers) process_close(dead);
    close_objects(c);
    delete c;
}

int32_t zorvalin_quit(ZorvalinClient* c, int32_t timeout_ms) {
    if (c == nullptr) return -1;
    {
        std::lock_guard<std::mutex> hold(c->gate);
        // Set before the quit command goes out: the server's end must not be taken for a crash and
        // answered with a fresh server.
        c->restart.quitting = true;
    }
    client_control_exchange(c, control_quit);
    int32_t exit_code = -1;
    PlatformProcess* server = c->server.load();
    // Without a process of our own, or when it outlasts the timeout, the answer is -1;
    // zorvalin_abandon then kills one that is still running.
    if (server == nullptr || !process_wait(server, timeout_ms, &exit_code)) exit_code = -1;
    zorvalin_abandon(c);
    return exit_code;
}

uint32_t zorvalin_server_process_id(ZorvalinClient* c) {
    PlatformProcess* server = c != nullptr ? c->server.load() : nullptr;
    return server != nullptr ? process_id(server) : 0;
}

int32_t zorvalin_server_ended(ZorvalinClient* c, int32_t* exit_code) {
    int32_t code = 0;
    PlatformProcess* server = c != nullptr ? c->server.load() : nullptr;
    if (server == nullptr || !process_wait(server, 0, &code)) return 0;
    if (exit_code != nullptr) *exit_code = code;
    return 1;
}

// ---- Raw access for the repository's tests and tools (client_internal.h).

uint8_t* client_block(ZorvalinClient* c) { return c->view; }

// For callers that do not hold the channel yet. One that does must use control_exchange_locked, as
// the mutex cannot be locked twice by one thread.
bool client_control_exchange(ZorvalinClient* c, int32_t code) {
    std::lock_guard<std::mutex> hold(c->control_channel);
    return control_exchange_locked(c, code);
}

bool client_realtime_exchange(ZorvalinClient* c, int32_t code) {
    std::lock_guard<std::mutex> hold(c->realtime_channel);
    return realtime_exchange_locked(c, code);
}

double client_server_cpu_seconds(ZorvalinClient* c) {
    PlatformProcess* server = c->server.load();
    return server != nullptr ? process_cpu_seconds(server) : -1;
}
