// The server process end to end through the client library: start-up, both channels,
// the driver list and shutdown.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client_internal.h"
#include "platform/platform.h"
#include "protocol/common_buffer.h"
#include "server_process.h"
#include "zorvalin/client.h"

namespace {

const std::string name63(63, 'a');
// One character more than a 64-byte buffer holds with its terminator, while name63 just fits; the
// different ending shows whether the tail was cut.
const std::string name64 = std::string(60, 'b') + "cdef";

// Each test registers its own drivers through start, which must come first because it sets both
// client and block. TearDown then asks the server to quit and expects 0, so a server that ends
// badly fails the test that used it.
class ServerSpine : public ::testing::Test {
protected:
    void TearDown() override {
        if (client != nullptr) {
            EXPECT_EQ(zorvalin_quit(client, 15000), 0);
        }
    }
    void start(const std::vector<SimRegistration>& drivers) {
        register_only(drivers);
        client = start_server();
        ASSERT_NE(client, nullptr);
        block = client_block(client);
    }
    ZorvalinClient* client = nullptr;
    // The memory in which client and server exchange command words, arguments and data; tests read
    // it directly to see exactly what the server changed.
    uint8_t* block = nullptr;
};

TEST_F(ServerSpine, CountsNoDriversWhenNoneAreRegistered) {
    start({});
    EXPECT_EQ(zorvalin_driver_count(client), 0);
    char name[64];
    EXPECT_EQ(zorvalin_driver_name(client, 0, name), 0);
}

TEST_F(ServerSpine, ListsRegisteredDriversByDescriptionOrKey) {
    // Listed in key order.
    start({{"sim-1-long", name63, "outputs=2"},
           {"sim-2-longer", name64, "outputs=2"},
           {"sim-3-gone", "Library missing", "outputs=2", false},
           {"sim-4-keyed", "", "outputs=2"}});
    // Four are registered but the one without its library is not listed, so the last moves up to
    // index 2 and, having no description, shows its key.
    ASSERT_EQ(zorvalin_driver_count(client), 3);
    char name[64];
    ASSERT_EQ(zorvalin_driver_name(client, 0, name), 1);
    EXPECT_EQ(std::string(name), name63);
    ASSERT_EQ(zorvalin_driver_name(client, 1, name), 1);
    // 60 characters and three dots make 63, which leaves the last of the 64 bytes for the
    // terminator.
    EXPECT_EQ(std::string(name), std::string(60, 'b').append("..."));
    ASSERT_EQ(zorvalin_driver_name(client, 2, name), 1);
    EXPECT_EQ(std::string(name), "sim-4-keyed");
}

TEST_F(ServerSpine, DriverNameForAnIndexOutsideTheListLeavesTheBlockUntouched) {
    start({{"sim-one", "One", "outputs=2"}});
    // With one driver listed, 0 is the only valid index: 1 is the first beyond the end.
    for (int32_t index : {1, -1, 1000}) {
        // The pattern covers bytes 4 to 67, ending where the scan below ends, so any part of a
        // name copied there would show.
        std::memset(block + 4, 0x5a, 64);
        store_word(block, realtime_argument_offset, index);
        ASSERT_TRUE(client_realtime_exchange(client, realtime_driver_name));
        EXPECT_EQ(load_word(block, realtime_command_offset), 1);
        EXPECT_EQ(load_word(block, realtime_argument_offset), index);
        for (size_t i = 12; i < 68; ++i) ASSERT_EQ(block[i], 0x5a) << i;
    }
}

TEST_F(ServerSpine, IgnoredControlCodesAreAnsweredAndChangeOnlyTheCommandWord) {
    start({});
    for (int32_t code : {0, 1, 3, 4, 15, 16, 100, -1}) {
        std::memset(block, 0x33, 512);
        ASSERT_TRUE(client_control_exchange(client, code)) << code;
        for (size_t i = 0; i < 512; ++i) {
            // These four bytes carry the code out and the answer back, so they cannot keep the
            // pattern.
            if (i >= control_command_offset && i < control_command_offset + 4) continue;
            ASSERT_EQ(block[i], 0x33) << "code " << code << " byte " << i;
        }
        EXPECT_EQ(load_word(block, control_command_offset), 0) << code;
    }
}

TEST_F(ServerSpine, UnknownRealtimeCodesLeaveTheCommandWordAsWritten) {
    start({});
    // Here the word reads back as the code that was sent, whereas the control channel answers an
    // ignored code with 0.
    for (int32_t code : {2, 5, 11, 17, -1}) {
        ASSERT_TRUE(client_realtime_exchange(client, code));
        EXPECT_EQ(load_word(block, realtime_command_offset), code);
    }
}

TEST_F(ServerSpine, StreamCommandsAnswerAsIfNoStreamIsOpen) {
    start({});
    const int32_t sample[2] = {1, 2};
    EXPECT_EQ(zorvalin_write(client, sample, sizeof sample), 1);
    // An empty write gets the same answer as a real one: having no stream decides it, not the
    // size.
    EXPECT_EQ(zorvalin_write(client, sample, 0), 1);
    EXPECT_EQ(zorvalin_writable_bytes(client), 0);
    EXPECT_EQ(zorvalin_is_playing(client), 0);
    EXPECT_EQ(zorvalin_pause(client, 1), 0);
    EXPECT_EQ(zorvalin_play_position_ms(client), 0);
    EXPECT_EQ(zorvalin_written_time_ms(client), 0);
    // Opening needs a device; without one the open fails.
    EXPECT_EQ(zorvalin_open_stream(client, 44100, 16, 2), -1);
    // The failed open must not leave a position behind.
    EXPECT_EQ(zorvalin_play_position_ms(client), 0);
}

TEST_F(ServerSpine, WriteCountsOutsideTheBlockAreHandledSafely) {
    start({});
    // The largest count in range, the first one beyond it, and the extremes of both signs. They
    // are stored straight into the argument word, so they reach the server without passing through
    // zorvalin_write.
    for (int32_t count : {max_pcm_bytes, max_pcm_bytes + 1, INT32_MAX, -1, INT32_MIN}) {
        store_word(block, control_argument1_offset, count);
        ASSERT_TRUE(client_control_exchange(client, control_write)) << count;
        EXPECT_EQ(load_word(block, control_command_offset), 1) << count;
    }
    EXPECT_EQ(zorvalin_driver_count(client), 0);  // still serving
}

TEST_F(ServerSpine, SettingsAndResetRequestLeaveTheirCodesInTheWord) {
    start({});
    ZorvalinSettings settings{};
    // Neither 0 nor 1, yet storing it must still succeed.
    settings.keep_device_open = 5;
    ASSERT_EQ(zorvalin_store_settings(client, &settings), 0);
    EXPECT_EQ(load_word(block, realtime_command_offset), 3);
    ASSERT_EQ(zorvalin_request_reset(client), 0);
    // The reset's code has replaced the 3 left by the settings, so this check cannot pass on a
    // leftover word.
    EXPECT_EQ(load_word(block, realtime_command_offset), 4);
}

// Uses no fixture, because the quit is itself what is tested and ServerSpine's TearDown would send
// another.
TEST(ServerLifecycle, QuitEndsTheProcessWithExitCodeZero) {
    register_only({});
    ZorvalinClient* client = start_server();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(zorvalin_quit(client, 15000), 0);
}

TEST(ServerLifecycle, AClientWithoutAReadyEventCanStillTalkToTheServer) {
    register_only({});
    // Holds only the terminating null: the server starts with no arguments, and so is told of no
    // ready event.
    const char* no_arguments[] = {nullptr};
    PlatformProcess* server = process_start(program_path(ZORVALIN_SERVER_NAME).c_str(), no_arguments);
    ASSERT_NE(server, nullptr);
    // The request events are create-or-open on both sides: a request set before the
    // server serves stays pending until it does.
    ZorvalinClient* client = zorvalin_connect(nullptr);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(zorvalin_driver_count(client), 0);
    EXPECT_EQ(zorvalin_writable_bytes(client), 0);
    // The test started the process itself and holds its handle, so it sends the bare quit code and
    // waits for the exit on its own instead of calling zorvalin_quit.
    ASSERT_TRUE(client_control_exchange(client, control_quit));
    // Starts at -1 so that an exit code never filled in cannot pass for 0.
    int32_t exit_code = -1;
    EXPECT_TRUE(process_wait(server, 15000, &exit_code));
    EXPECT_EQ(exit_code, 0);
    process_close(server);
    zorvalin_abandon(client);
}

}  // namespace
