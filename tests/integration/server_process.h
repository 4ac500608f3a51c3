// Starting the real server next to the test executable, with a chosen set of registered
// drivers. The files a test writes go to test_file (test_folder.h), not beside the programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_folder.h"
#include "zorvalin/client.h"

struct SimRegistration {
    std::string key;
    std::string description;
    std::string settings;
    bool library_present = true;
};

// Replaces every registered driver by the given sim driver registrations.
void register_only(const std::vector<SimRegistration>& drivers);

// A program beside the test executable.
std::string program_path(const char* file_name);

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
