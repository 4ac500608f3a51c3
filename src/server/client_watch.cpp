#include "server/client_watch.h"

#include "engine/stream_operations.h"
#include "protocol/object_names.h"

// Wakes the control loop to shut down; true when the shutdown finished within the limit.
static bool end_serving(OutputEngine& engine, PlatformEvent* stop, std::atomic<bool>& end_requested) {
    end_requested.store(true);
    end_blocked_writes(engine);
    event_set(engine.service_event);
    return event_wait(stop, client_gone_exit_limit_ms) == WaitResult::first;
}

void client_watch_main(void* start) {
    const ClientWatchStart* s = static_cast<const ClientWatchStart*>(start);
    if (!process_watch_wait(s->watch, wait_forever)) return;  // cancelled by the shutdown
    if (!end_serving(*s->engine, s->stop, *s->end_requested)) {
        process_exit_now(server_exit_client_gone_forced);
    }
}

void termination_watch_main(void* start) {
    const TerminationWatchStart* s = static_cast<const TerminationWatchStart*>(start);
    if (!termination_watch_wait(s->watch, wait_forever)) return;  // cancelled by the shutdown
    s->terminated->store(true);
    if (!end_serving(*s->engine, s->stop, *s->end_requested)) process_end_as_requested();
}
