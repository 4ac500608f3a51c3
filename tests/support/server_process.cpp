/*
 * Starts a server and plays PCM through the client calls, polling with a deadline so that a
 * stalled stream fails the test. The checks in the void helpers are fatal, but they end the helper
 * alone; the calling test runs on unless it looks for the failure.
 */
#include "server_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "platform/platform.h"

// Returns null after recording the failure, so callers check the pointer before use.
ZorvalinClient* start_server() {
    ZorvalinClient* client =
        zorvalin_start(program_path(ZORVALIN_SERVER_NAME).c_str(), 20000, nullptr, nullptr);
    EXPECT_NE(client, nullptr) << "the server gave no ready signal";
    return client;
}

void play_paced(ZorvalinClient* client, const std::vector<uint8_t>& pcm, int32_t write_size,
                bool drain) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    size_t at = 0;
    while (at < pcm.size()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "writing stalled at byte " << at;
        const int32_t room = zorvalin_writable_bytes(client);
        ASSERT_GE(room, 0);
        if (room == 0) {
            sleep_ms(1);
            continue;
        }
        // The smallest of free space, write size and bytes left: with 1000 free, writes of 4096
        // and 600 left, 600 are written.
        const size_t n = std::min({static_cast<size_t>(room), static_cast<size_t>(write_size), pcm.size() - at});
        ASSERT_EQ(zorvalin_write(client, pcm.data() + at, static_cast<int32_t>(n)), 0);
        at += n;
    }
    if (drain) wait_drained(client);
}

void wait_played(ZorvalinClient* client) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Both times are asked anew on each turn.
    while (zorvalin_play_position_ms(client) < zorvalin_written_time_ms(client)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the written audio never played";
        sleep_ms(2);
    }
}

void wait_drained(ZorvalinClient* client) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Any answer but 1 ends the wait, an error code included.
    while (zorvalin_is_playing(client) == 1) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "drain never ended";
        sleep_ms(2);
    }
}
