// Starting a server and ending it: the handle's lifetime, the ready handshake and the
// watch on the server process.
#include <algorithm>
#include <string>

#include "client_internal.h"
#include "client_record.h"
#include "protocol/common_buffer.h"
#include "protocol/object_names.h"
#include "zorvalin/client.h"

uint32_t zorvalin_library_version(void) {
    return (ZORVALIN_VERSION_MAJOR << 16) | (ZORVALIN_VERSION_MINOR << 8) | ZORVALIN_VERSION_PATCH;
}

namespace {

// How often a wait for a reply looks whether the server process is still there.
constexpr int32_t liveness_slice_ms = 20;

void close_objects(ZorvalinClient* c) {
    if (c->notices != nullptr) failure_notice_close(c->notices);
    if (c->control_request != nullptr) event_close(c->control_request);
    if (c->control_reply != nullptr) event_close(c->control_reply);
    if (c->realtime_request != nullptr) event_close(c->realtime_request);
    if (c->realtime_reply != nullptr) event_close(c->realtime_reply);
    if (c->block != nullptr) shared_block_close(c->block);
}

bool open_objects(ZorvalinClient* c, const ObjectNames& names) {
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
bool chosen_instance(const char* instance, std::string& chosen) {
    if (instance == nullptr) instance = environment_value(instance_variable);
    chosen = instance != nullptr ? instance : "";
    return instance_name_is_valid(chosen.c_str());
}

bool server_has_ended(ZorvalinClient* c) {
    int32_t exit_code = 0;
    return c->server != nullptr && process_wait(c->server, 0, &exit_code);
}

// Waits for an event without ever hanging on a server that has died.
bool wait_for_server(ZorvalinClient* c, PlatformEvent* event, int32_t timeout_ms) {
    int32_t waited = 0;
    for (;;) {
        int32_t slice = liveness_slice_ms;
        if (timeout_ms >= 0) slice = std::min(slice, timeout_ms - waited);
        if (event_wait(event, slice) == WaitResult::first) return true;
        if (server_has_ended(c)) return false;
        waited += slice;
        if (timeout_ms >= 0 && waited >= timeout_ms) return false;
    }
}

ZorvalinClient* start_failed(ZorvalinClient* c, ZorvalinStartFailure* failure, int32_t reason) {
    if (failure != nullptr) failure->reason = reason;
    zorvalin_abandon(c);
    return nullptr;
}

bool exchange(ZorvalinClient* c, size_t command_offset, int32_t code, PlatformEvent* request,
              PlatformEvent* reply) {
    // A reply already signalled before the request is stale: a server that set it and died
    // before the call that waited saw it, whose named event the next server took over.
    // Taken away now, it cannot answer this request before the server has.
    event_wait(reply, 0);
    store_word(c->view, command_offset, code);
    event_set(request);
    return wait_for_server(c, reply, wait_forever);
}

}  // namespace

bool control_exchange_locked(ZorvalinClient* c, int32_t code) {
    return exchange(c, control_command_offset, code, c->control_request, c->control_reply);
}

bool realtime_exchange_locked(ZorvalinClient* c, int32_t code) {
    return exchange(c, realtime_command_offset, code, c->realtime_request, c->realtime_reply);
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
    PlatformEvent* ready = event_create_or_open(names.client_ready.c_str());
    if (ready == nullptr || !open_objects(c, names)) {
        event_close(ready);
        return start_failed(c, failure, ZORVALIN_START_NOT_STARTED);
    }
    // The server learns its instance and the process whose end it must follow.
    const std::string instance_setting = std::string(instance_variable) + "=" + chosen;
    const std::string client_setting =
        std::string(client_process_variable) + "=" + std::to_string(current_process_id());
    const char* environment[] = {instance_setting.c_str(), client_setting.c_str(), nullptr};
    const char* no_arguments[] = {nullptr};
    c->server = process_start(program.c_str(), no_arguments, environment);
    const bool started = c->server != nullptr && wait_for_server(c, ready, ready_timeout_ms);
    event_close(ready);
    if (started) return c;
    if (c->server == nullptr) return start_failed(c, failure, ZORVALIN_START_NOT_STARTED);
    int32_t exit_code = 0;
    if (!process_wait(c->server, 0, &exit_code)) {
        return start_failed(c, failure, ZORVALIN_START_NOT_READY);
    }
    const bool taken = exit_code == server_exit_names_taken;
    if (failure != nullptr) {
        failure->server_exit_code = exit_code;
        if (taken) failure->other_server_process = name_claim_holder(names.server_claim.c_str());
    }
    return start_failed(c, failure, taken ? ZORVALIN_START_NAMES_TAKEN : ZORVALIN_START_ENDED);
}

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
    if (c->server != nullptr) {
        if (!server_has_ended(c)) process_kill(c->server);
        process_close(c->server);
    }
    close_objects(c);
    delete c;
}

int32_t zorvalin_quit(ZorvalinClient* c, int32_t timeout_ms) {
    if (c == nullptr) return -1;
    client_control_exchange(c, control_quit);
    int32_t exit_code = -1;
    if (c->server == nullptr || !process_wait(c->server, timeout_ms, &exit_code)) exit_code = -1;
    zorvalin_abandon(c);
    return exit_code;
}

uint32_t zorvalin_server_process_id(ZorvalinClient* c) {
    return c != nullptr && c->server != nullptr ? process_id(c->server) : 0;
}

int32_t zorvalin_server_ended(ZorvalinClient* c, int32_t* exit_code) {
    int32_t code = 0;
    if (c == nullptr || c->server == nullptr || !process_wait(c->server, 0, &code)) return 0;
    if (exit_code != nullptr) *exit_code = code;
    return 1;
}

// ---- Raw access for the repository's tests and tools (client_internal.h).

uint8_t* client_block(ZorvalinClient* c) { return c->view; }

bool client_control_exchange(ZorvalinClient* c, int32_t code) {
    std::lock_guard<std::mutex> hold(c->control_channel);
    return control_exchange_locked(c, code);
}

bool client_realtime_exchange(ZorvalinClient* c, int32_t code) {
    std::lock_guard<std::mutex> hold(c->realtime_channel);
    return realtime_exchange_locked(c, code);
}

double client_server_cpu_seconds(ZorvalinClient* c) {
    return c->server != nullptr ? process_cpu_seconds(c->server) : -1;
}
