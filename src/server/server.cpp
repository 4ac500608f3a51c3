#include "server/server.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "asio/host.h"
#include "engine/engine_lifetime.h"
#include "platform/platform.h"
#include "protocol/start_messages.h"
#include "resample/resampler_worker.h"
#include "server/client_watch.h"
#include "protocol/common_buffer.h"
#include "server/control_channel.h"
#include "protocol/object_names.h"
#include "server/realtime_channel.h"

namespace {

constexpr int32_t stop_wait_ms = 5000;
constexpr int32_t after_terminate_wait_ms = 3000;

// Everything the main thread creates, in creation order; shutdown takes down whatever
// exists, so a start-up that fails half-way is undone by the same code.
struct ServerProcess {
    ObjectNames names;
    ProcessWatch* client = nullptr;  // none when the client did not ask to be watched
    std::atomic<bool> end_requested{false};  // by the client's end or a termination request
    std::atomic<bool> terminated{false};     // by a termination request
    PlatformEvent* client_watch_stop = nullptr;
    PlatformThread* client_watch = nullptr;
    ClientWatchStart client_watch_start{};
    TerminationWatch* termination = nullptr;  // none where requests cannot be taken
    PlatformEvent* termination_watch_stop = nullptr;
    PlatformThread* termination_watch = nullptr;
    TerminationWatchStart termination_watch_start{};
    PlatformEvent* worker_stop = nullptr;
    PlatformThread* worker = nullptr;
    bool driver_list_built = false;
    OutputEngine* engine = nullptr;
    SharedBlock* block = nullptr;
    PlatformEvent* control_request = nullptr;
    PlatformEvent* control_reply = nullptr;
    PlatformEvent* room = nullptr;  // the room signal, set by the engine
    PlatformEvent* realtime_stop = nullptr;
    PlatformThread* realtime = nullptr;
};

void stop_thread(PlatformThread* thread) {
    if (!thread_wait(thread, stop_wait_ms) && thread_terminate(thread)) {
        thread_wait(thread, after_terminate_wait_ms);
    }
    thread_close(thread);
}

bool start_worker(ServerProcess& p) {
    p.worker_stop = event_create();
    PlatformEvent* worker_ready = event_create();
    if (p.worker_stop == nullptr || worker_ready == nullptr) {
        if (worker_ready != nullptr) event_close(worker_ready);
        return false;
    }
    ResamplerWorkerStart start{p.worker_stop, worker_ready};
    p.worker = thread_start(resampler_worker_main, &start);
    if (p.worker != nullptr) event_wait(worker_ready, wait_forever);
    event_close(worker_ready);
    resampler_worker = p.worker;
    return p.worker != nullptr;
}

bool start_realtime_thread(ServerProcess& p) {
    PlatformEvent* realtime_ready = event_create();
    p.realtime_stop = event_create();
    if (realtime_ready == nullptr || p.realtime_stop == nullptr) {
        if (realtime_ready != nullptr) event_close(realtime_ready);
        return false;
    }
    RealtimeThreadStart start{p.engine, shared_block_view(p.block), realtime_ready, p.realtime_stop,
                              p.names.realtime_request.c_str(), p.names.realtime_reply.c_str()};
    p.realtime = thread_start(realtime_thread_main, &start);
    if (p.realtime != nullptr) event_wait(realtime_ready, wait_forever);
    event_close(realtime_ready);
    p.engine->realtime_thread = p.realtime;
    return p.realtime != nullptr;
}

// The watch needs the engine (it wakes the control loop through the engine's service
// event); a client that ended before it starts is seen at once.
bool start_client_watch(ServerProcess& p) {
    if (p.client == nullptr) return true;
    p.client_watch_stop = event_create();
    if (p.client_watch_stop == nullptr) return false;
    p.client_watch_start = {p.engine, p.client, p.client_watch_stop, &p.end_requested};
    p.client_watch = thread_start(client_watch_main, &p.client_watch_start);
    return p.client_watch != nullptr;
}

// Like the client watch; a request that came before it starts is seen at once.
bool start_termination_watch(ServerProcess& p) {
    if (p.termination == nullptr) return true;
    p.termination_watch_stop = event_create();
    if (p.termination_watch_stop == nullptr) return false;
    p.termination_watch_start = {p.engine, p.termination, p.termination_watch_stop, &p.end_requested,
                                 &p.terminated};
    p.termination_watch = thread_start(termination_watch_main, &p.termination_watch_start);
    return p.termination_watch != nullptr;
}

bool start_up(ServerProcess& p) {
    if (!start_worker(p)) return false;
    asio_driver_list_build();
    p.driver_list_built = true;
    p.engine = engine_create();
    if (p.engine == nullptr) return false;
    if (!start_client_watch(p)) return false;
    if (!start_termination_watch(p)) return false;
    p.block = shared_block_create_or_open(p.names.common_buffer.c_str(), common_buffer_size);
    if (p.block == nullptr) return false;
    p.control_request = event_create_or_open(p.names.control_request.c_str());
    p.control_reply = event_create_or_open(p.names.control_reply.c_str());
    if (p.control_request == nullptr || p.control_reply == nullptr) return false;
    p.room = event_create_or_open(p.names.room.c_str());
    if (p.room == nullptr) return false;
    p.engine->device.room_signal = p.room;
    return start_realtime_thread(p);
}

void signal_client_ready(const ServerProcess& p) {
    PlatformEvent* ready = event_open_existing(p.names.client_ready.c_str());
    if (ready == nullptr) return;  // the client did not ask to be told; serve all the same
    event_set(ready);
    event_close(ready);
}

void shut_down(ServerProcess& p) {
    if (p.client_watch != nullptr) {
        process_watch_cancel(p.client);
        event_set(p.client_watch_stop);
        stop_thread(p.client_watch);
    }
    if (p.client_watch_stop != nullptr) event_close(p.client_watch_stop);
    if (p.client != nullptr) process_watch_close(p.client);
    if (p.termination_watch != nullptr) {
        termination_watch_cancel(p.termination);
        event_set(p.termination_watch_stop);
        stop_thread(p.termination_watch);
    }
    if (p.termination_watch_stop != nullptr) event_close(p.termination_watch_stop);
    if (p.realtime != nullptr) {
        event_set(p.realtime_stop);
        stop_thread(p.realtime);
        p.engine->realtime_thread = nullptr;
    }
    if (p.realtime_stop != nullptr) event_close(p.realtime_stop);
    if (p.control_request != nullptr) event_close(p.control_request);
    if (p.control_reply != nullptr) event_close(p.control_reply);
    if (p.block != nullptr) shared_block_close(p.block);
    engine_destroy(p.engine);
    if (p.room != nullptr) event_close(p.room);
    if (p.driver_list_built) asio_driver_list_free();
    if (p.worker != nullptr) {
        event_set(p.worker_stop);
        stop_thread(p.worker);
        resampler_worker = nullptr;
    }
    if (p.worker_stop != nullptr) event_close(p.worker_stop);
}

// The process's settings from its environment: the instance and the client to watch.
// False, with a message, when either is malformed.
bool read_environment(std::string& instance, uint32_t& client_process, std::string& error) {
    const char* given_instance = environment_value(instance_variable);
    instance = given_instance != nullptr ? given_instance : "";
    if (!instance_name_is_valid(instance.c_str())) {
        error = std::string(instance_variable) + " \"" + instance +
                "\" is not an instance name: 1 to 32 characters from A-Z, a-z, 0-9, _ and -";
        return false;
    }
    client_process = 0;
    const char* given_client = environment_value(client_process_variable);
    if (given_client == nullptr || *given_client == '\0') return true;
    uint64_t value = 0;
    for (const char* c = given_client; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || value > UINT32_MAX) {
            value = 0;
            break;
        }
        value = value * 10 + static_cast<uint64_t>(*c - '0');
    }
    if (value == 0 || value > UINT32_MAX) {
        error = std::string(client_process_variable) + " \"" + given_client +
                "\" is not a process id";
        return false;
    }
    client_process = static_cast<uint32_t>(value);
    return true;
}

void complain(const std::string& message) {
    std::fprintf(stderr, "zorvalin-server: %s\n", message.c_str());
    std::fflush(stderr);
}

int serve(ServerProcess& p, uint32_t client_process) {
    if (client_process != 0) {
        p.client = process_watch_open(client_process);
        if (p.client == nullptr) {
            complain("the client process " + std::to_string(client_process) + " (" +
                     client_process_variable + ") is not running");
            return server_exit_start_failed;
        }
    }
    if (!start_up(p)) {
        shut_down(p);
        return server_exit_start_failed;
    }
    signal_client_ready(p);
    serve_control_channel(*p.engine, shared_block_view(p.block), p.control_request, p.control_reply,
                          p.end_requested);
    shut_down(p);
    return server_exit_ok;
}

// The server's whole life once its environment has been read: the names claimed, served,
// and given back. terminated tells whether a termination request ended it.
int claim_and_serve(TerminationWatch* termination, bool& terminated) {
    std::string instance;
    uint32_t client_process = 0;
    std::string error;
    if (!read_environment(instance, client_process, error)) {
        complain(error);
        return server_exit_bad_environment;
    }
    // What servers and clients that died left behind goes before we add our own.
    abandoned_objects_remove();
    ServerProcess p;
    p.termination = termination;
    p.names = object_names_for(instance);
    // A second server never joins the names of a live one: it would answer the same
    // requests and fight over one device.
    NameClaim* claim = nullptr;
    uint32_t holder = 0;
    switch (name_claim_take(p.names.server_claim.c_str(), &claim, &holder)) {
        case ClaimResult::taken:
            break;
        case ClaimResult::held_by_another:
            complain(names_taken_text(holder) +
                     (instance.empty() ? std::string() : " (instance " + instance + ")"));
            return server_exit_names_taken;
        case ClaimResult::failed:
            complain("cannot claim the names " + p.names.server_claim);
            return server_exit_start_failed;
    }
    const int exit_code = serve(p, client_process);
    name_claim_release(claim);
    terminated = p.terminated;
    return exit_code;
}

}  // namespace

int run_server() {
    // A driver that crashes ends the server, and its client sees it go; nobody is there to
    // answer a crash dialog.
    crash_quietly();
    // Before anything is created: from here on a termination request shuts the server down
    // as quit does, leaving no named object behind.
    TerminationWatch* termination = termination_watch_open();
    bool terminated = false;
    const int exit_code = claim_and_serve(termination, terminated);
    termination_watch_close(termination);
    // Seen from outside as the request would have ended an unwatched server: its parent
    // and its shell still learn that it was terminated.
    if (terminated) process_end_as_requested();
    return exit_code;
}
