// For the repository's own tests, tools and benchmarks: the raw protocol under a handle of
// the client library. Not part of the public interface and not exported by the shared
// library.
#pragma once

#include <cstdint>

#include "zorvalin/client.h"

// The mapped block, and one exchange with whatever the block holds. False when the
// server is gone.
uint8_t* client_block(ZorvalinClient* client);
bool client_control_exchange(ZorvalinClient* client, int32_t code);
bool client_realtime_exchange(ZorvalinClient* client, int32_t code);

// CPU time the server process has used so far, in seconds; -1 when unknown (a connected
// handle).
double client_server_cpu_seconds(ZorvalinClient* client);
