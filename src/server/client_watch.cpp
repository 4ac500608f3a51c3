#include "server/client_watch.h"

#include "engine/stream_operations.h"
#include "server/object_names.h"

void client_watch_main(void* start) {
    const ClientWatchStart* s = static_cast<const ClientWatchStart*>(start);
    if (!process_watch_wait(s->watch, wait_forever)) return;  // cancelled by the shutdown
    s->client_gone->store(true);
    end_blocked_writes(*s->engine);
    event_set(s->engine->service_event);
    if (event_wait(s->stop, client_gone_exit_limit_ms) != WaitResult::first) {
        process_exit_now(server_exit_client_gone_forced);
    }
}
