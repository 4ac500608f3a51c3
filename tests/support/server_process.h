// Starting the real server next to the test executable, with a chosen set of registered
// drivers (sim_registration.h), and playing through it as a client does. The files a test
// writes go to test_file (test_folder.h), not beside the programs.
#pragma once

#include <cstdint>
#include <vector>

#include "program_path.h"
#include "sim_registration.h"
#include "test_folder.h"
#include "zorvalin/client.h"

// Starts the server and waits for its ready signal; fails the test when it does not come.
ZorvalinClient* start_server();

// Writes pcm as a client does, at most write_size bytes at a time, paced by the writable
// space; then, with drain, waits until the drain query answers 0. Fails the test rather
// than hanging.
void play_paced(ZorvalinClient* client, const std::vector<uint8_t>& pcm, int32_t write_size,
                bool drain);
void wait_drained(ZorvalinClient* client);
// Waits until the play position reaches the written time, as far as a stream on a device
// kept open can be drained (its drain query answers 0 at once). Fails the test rather than
// hanging.
void wait_played(ZorvalinClient* client);
