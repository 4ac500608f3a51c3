#include "server/server.h"

#include "asio/host.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "resample/resampler_worker.h"
#include "server/common_buffer.h"
#include "server/control_channel.h"
#include "server/realtime_channel.h"

namespace {

constexpr int32_t stop_wait_ms = 5000;
constexpr int32_t after_terminate_wait_ms = 3000;

// Everything the main thread creates, in creation order; shutdown takes down whatever
// exists, so a start-up that fails half-way is undone by the same code.
struct ServerProcess {
    PlatformEvent* worker_stop = nullptr;
    PlatformThread* worker = nullptr;
    bool driver_list_built = false;
    bool engine_created = false;
    SharedBlock* block = nullptr;
    PlatformEvent* control_request = nullptr;
    PlatformEvent* control_reply = nullptr;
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
    RealtimeThreadStart start{shared_block_view(p.block), realtime_ready, p.realtime_stop};
    p.realtime = thread_start(realtime_thread_main, &start);
    if (p.realtime != nullptr) event_wait(realtime_ready, wait_forever);
    event_close(realtime_ready);
    realtime_thread = p.realtime;
    return p.realtime != nullptr;
}

bool start_up(ServerProcess& p) {
    if (!start_worker(p)) return false;
    asio_driver_list_build();
    p.driver_list_built = true;
    if (!engine_create()) return false;
    p.engine_created = true;
    p.block = shared_block_create_or_open(common_buffer_name, common_buffer_size);
    if (p.block == nullptr) return false;
    p.control_request = event_create_or_open(control_request_event_name);
    p.control_reply = event_create_or_open(control_reply_event_name);
    if (p.control_request == nullptr || p.control_reply == nullptr) return false;
    return start_realtime_thread(p);
}

void signal_client_ready() {
    PlatformEvent* ready = event_open_existing(client_ready_event_name);
    if (ready == nullptr) return;  // the client did not ask to be told; serve all the same
    event_set(ready);
    event_close(ready);
}

void shut_down(ServerProcess& p) {
    if (p.realtime != nullptr) {
        event_set(p.realtime_stop);
        stop_thread(p.realtime);
        realtime_thread = nullptr;
    }
    if (p.realtime_stop != nullptr) event_close(p.realtime_stop);
    if (p.control_request != nullptr) event_close(p.control_request);
    if (p.control_reply != nullptr) event_close(p.control_reply);
    if (p.block != nullptr) shared_block_close(p.block);
    if (p.engine_created) engine_destroy();
    if (p.driver_list_built) asio_driver_list_free();
    if (p.worker != nullptr) {
        event_set(p.worker_stop);
        stop_thread(p.worker);
        resampler_worker = nullptr;
    }
    if (p.worker_stop != nullptr) event_close(p.worker_stop);
}

}  // namespace

int run_server() {
    ServerProcess p;
    if (!start_up(p)) {
        shut_down(p);
        return 1;
    }
    signal_client_ready();
    serve_control_channel(shared_block_view(p.block), p.control_request, p.control_reply);
    shut_down(p);
    return 0;
}
