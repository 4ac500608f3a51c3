// The C interface through the shared library, as a plug-in sees it: why a start failed,
// the answers of each call, refused arguments, and what every call answers once the
// server is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "own_instance.h"
#include "platform/platform.h"
#include "program_path.h"
#include "sim_registration.h"
#include "zorvalin/client.h"

namespace {

// Calls the C client library against a server process that each test starts for itself, and pins
// down the exact number or text every call answers. The fixture registers one simulated driver for
// its whole suite, and its start() hands out a raw client handle that the test must give to
// zorvalin_quit. Calls run in a meaningful order, because the server keeps the stream, pause state
// and position between them. The version check stands outside the fixture, as it needs neither
// driver nor server.
const std::string server_path = program_path(ZORVALIN_SERVER_NAME);
constexpr const char* sim_description = "C Interface Sim";

class CInterface : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Registered once for the suite. With a single driver, index 0 is the only valid one and
        // index 1 is the first past the end.
        ASSERT_TRUE(register_only({{"capi-sim", sim_description, "outputs=2;mode=fast"}}));
    }

    // A failed start is recorded with EXPECT and comes back as null, since ASSERT cannot be used
    // in a function that returns a value. Callers therefore check the handle themselves before
    // using it.
    ZorvalinClient* start(const char* instance = nullptr) {
        ZorvalinStartFailure failure{};
        ZorvalinClient* client = zorvalin_start(server_path.c_str(), 20000, instance, &failure);
        EXPECT_NE(client, nullptr) << "start failed, reason " << failure.reason;
        if (client != nullptr) {
            EXPECT_EQ(failure.reason, ZORVALIN_START_OK);
        }
        return client;
    }
};

std::string failure_text(const ZorvalinStartFailure& failure) {
    char text[256];
    const int32_t length = zorvalin_start_failure_text(&failure, text, sizeof text);
    // The answered length leaves out the terminator. It is the length of the whole sentence even
    // when the text is cut, so this equality holds only while the sentence fits in 255 characters.
    EXPECT_EQ(length, static_cast<int32_t>(std::string(text).size()));
    return text;
}

TEST_F(CInterface, RefusedStartsSayWhy) {
    struct Case {
        const char* server;
        const char* instance;
        int32_t reason;
        const char* text;
    };
    const std::string missing = program_path("no-such-server");
    // Each row has one thing wrong: the bad names go with the server path that starts elsewhere,
    // the missing path with no name at all. The second name is 33 characters long. The rows hold
    // bare pointers into server_path and missing, which must outlive the array.
    const Case cases[] = {
        {server_path.c_str(), "two words", ZORVALIN_START_BAD_INSTANCE, "the instance name is"},
        {server_path.c_str(), "a-name-of-thirty-three-characters", ZORVALIN_START_BAD_INSTANCE,
         "the instance name is"},
        {missing.c_str(), nullptr, ZORVALIN_START_NOT_STARTED, "could not be started"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        ZorvalinStartFailure failure{};
        EXPECT_EQ(zorvalin_start(c.server, 5000, c.instance, &failure), nullptr);
        EXPECT_EQ(failure.reason, c.reason);
        EXPECT_NE(failure_text(failure).find(c.text), std::string::npos) << failure_text(failure);
    }
    // No failure record is fine, and the text of a missing record is still a sentence.
    EXPECT_EQ(zorvalin_start(missing.c_str(), 5000, nullptr, nullptr), nullptr);
    // The length can be asked for without a buffer.
    EXPECT_GT(zorvalin_start_failure_text(nullptr, nullptr, 0), 0);
}

TEST_F(CInterface, ASecondServerOnTheSameNamesIsNamed) {
    const std::string instance = test_instance() + "-taken";
    ZorvalinClient* first = start(instance.c_str());
    ASSERT_NE(first, nullptr);
    const uint32_t first_server = zorvalin_server_process_id(first);
    EXPECT_NE(first_server, 0u);

    ZorvalinStartFailure failure{};
    // The first server must still be running here, so it is quit only at the end of the test.
    EXPECT_EQ(zorvalin_start(server_path.c_str(), 20000, instance.c_str(), &failure), nullptr);
    EXPECT_EQ(failure.reason, ZORVALIN_START_NAMES_TAKEN);
    EXPECT_EQ(failure.server_exit_code, 3);
    EXPECT_EQ(failure.other_server_process, first_server);
    EXPECT_EQ(failure_text(failure), "another zorvalin-server (process " +
                                         std::to_string(first_server) +
                                         ") is serving these names; stop it, or use an instance "
                                         "of your own (ZORVALIN_INSTANCE) to play beside it");
    // A text cut to the capacity stays terminated and still tells the whole length.
    char short_text[8];
    EXPECT_EQ(zorvalin_start_failure_text(&failure, short_text, sizeof short_text),
              static_cast<int32_t>(failure_text(failure).size()));
    // Eight bytes hold seven characters and the terminator, which is exactly the first word.
    EXPECT_EQ(std::string(short_text), "another");

    EXPECT_EQ(zorvalin_quit(first, 5000), 0);
}

TEST_F(CInterface, EveryCallAnswersAsDocumented) {
    ZorvalinClient* client = start();
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(zorvalin_driver_count(client), 1);
    char name[ZORVALIN_DRIVER_NAME_BYTES];
    EXPECT_EQ(zorvalin_driver_name(client, 0, name), 1);
    EXPECT_STREQ(name, sim_description);
    // An index past the end also empties the buffer, so the name from the call before does not
    // linger.
    EXPECT_EQ(zorvalin_driver_name(client, 1, name), 0);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(zorvalin_driver_name(client, 0, nullptr), ZORVALIN_BAD_ARGUMENT);

    ZorvalinSettings settings{};
    // The low 32 bits of this value are all zero. The cast comes first because shifting a 32-bit
    // int by 32 is undefined.
    settings.client_window = int64_t{1} << 32;  // would reach the server cut to 0
    EXPECT_EQ(zorvalin_store_settings(client, &settings), ZORVALIN_BAD_ARGUMENT);
    EXPECT_EQ(zorvalin_store_settings(client, nullptr), ZORVALIN_BAD_ARGUMENT);
    settings.client_window = zorvalin_notice_window(client);
    EXPECT_NE(settings.client_window, 0);
    EXPECT_EQ(zorvalin_store_settings(client, &settings), 0);

    EXPECT_EQ(zorvalin_write(client, nullptr, 0), 1);  // no stream yet
    ASSERT_GE(zorvalin_open_stream(client, 44100, 16, 2), 0);
    EXPECT_EQ(zorvalin_open_stream(client, 44100, 12, 2), -1);
    // Opened again so that the writes below have a stream, whatever the refused 12-bit open did to
    // the earlier one.
    ASSERT_GE(zorvalin_open_stream(client, 44100, 16, 2), 0);
    const int16_t frames[8] = {0, 0, 100, 100, 200, 200, 300, 300};
    EXPECT_EQ(zorvalin_write(client, frames, -4), ZORVALIN_BAD_ARGUMENT);
    EXPECT_EQ(zorvalin_write(client, nullptr, 4), ZORVALIN_BAD_ARGUMENT);
    // Sizes are in bytes: 8 samples of 2 bytes make 16 bytes, or 4 stereo frames.
    EXPECT_EQ(zorvalin_write(client, frames, sizeof frames), 0);
    EXPECT_GT(zorvalin_writable_bytes(client), 0);
    // The answer is the state before the call: 0 here, then 1 when the pause is lifted. Any
    // non-zero argument pauses, and 7 is reported back as 1.
    EXPECT_EQ(zorvalin_pause(client, 7), 0);
    EXPECT_EQ(zorvalin_writable_bytes(client), 0);  // paused
    EXPECT_EQ(zorvalin_pause(client, 0), 1);
    EXPECT_EQ(zorvalin_seek(client, 2500), 0);
    // Nothing has been written since the seek, so the written time is the seek position itself.
    EXPECT_EQ(zorvalin_written_time_ms(client), 2500);
    EXPECT_EQ(zorvalin_request_reset(client), 0);
    EXPECT_EQ(zorvalin_end_stream(client, 0), 0);
    // Ending the stream brings back the answer 1 that a write gave before the first open.
    EXPECT_EQ(zorvalin_write(client, frames, sizeof frames), 1);
    EXPECT_EQ(zorvalin_play_position_ms(client), 0);
    EXPECT_EQ(zorvalin_quit(client, 5000), 0);
}

TEST_F(CInterface, AServerThatIsGoneAnswersNoAnswer) {
    ZorvalinClient* client = start();
    ASSERT_NE(client, nullptr);
    ASSERT_GE(zorvalin_driver_count(client), 0);
    EXPECT_EQ(zorvalin_server_ended(client, nullptr), 0);
    // A second handle on the same names ends the server behind the first one's back.
    ZorvalinClient* other = zorvalin_connect(nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(zorvalin_server_process_id(other), 0u);
    EXPECT_EQ(zorvalin_quit(other, 5000), -1);  // a connected handle has no process to wait for

    // The server answers until its shutdown has stopped its threads; then nothing does.
    const auto before = std::chrono::steady_clock::now();
    // The quit above did not wait for the process, so the end is found by asking every 10 ms, for
    // 20 seconds at most.
    while (zorvalin_driver_count(client) != ZORVALIN_NO_ANSWER) {
        ASSERT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
        sleep_ms(10);
    }
    ZorvalinSettings settings{};
    char name[ZORVALIN_DRIVER_NAME_BYTES];
    EXPECT_EQ(zorvalin_driver_name(client, 0, name), ZORVALIN_NO_ANSWER);
    EXPECT_EQ(zorvalin_store_settings(client, &settings), ZORVALIN_NO_ANSWER);
    EXPECT_EQ(zorvalin_request_reset(client), ZORVALIN_NO_ANSWER);
    EXPECT_EQ(zorvalin_play_position_ms(client), ZORVALIN_NO_ANSWER);
    EXPECT_EQ(zorvalin_written_time_ms(client), ZORVALIN_NO_ANSWER);
    EXPECT_EQ(zorvalin_open_stream(client, 44100, 16, 2), ZORVALIN_NO_ANSWER);
    EXPECT_EQ(zorvalin_writable_bytes(client), ZORVALIN_NO_ANSWER);
    // The settings merely lend four readable bytes, so that the arguments are valid and the
    // missing server decides the answer.
    EXPECT_EQ(zorvalin_write(client, &settings, 4), ZORVALIN_NO_ANSWER);
    EXPECT_EQ(zorvalin_is_playing(client), ZORVALIN_NO_ANSWER);
    EXPECT_EQ(zorvalin_pause(client, 1), ZORVALIN_NO_ANSWER);
    EXPECT_EQ(zorvalin_seek(client, 0), ZORVALIN_NO_ANSWER);
    EXPECT_EQ(zorvalin_end_stream(client, 0), ZORVALIN_NO_ANSWER);
    // None of the calls hangs on the missing server.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    // Starts at -1 so that a 0 afterwards must have come from the call.
    int32_t exit_code = -1;
    EXPECT_EQ(zorvalin_server_ended(client, &exit_code), 1);
    EXPECT_EQ(exit_code, 0);  // it ended cleanly, on the other's command
    // The handle that started the server still quits with 0 after the process has ended, unlike
    // the connected one.
    EXPECT_EQ(zorvalin_quit(client, 5000), 0);
}

TEST_F(CInterface, ANullHandleIsRefused) {
    // Filled beforehand, so that the empty string below shows the call cleared it even without a
    // handle.
    char name[ZORVALIN_DRIVER_NAME_BYTES] = "x";
    ZorvalinSettings settings{};
    EXPECT_EQ(zorvalin_driver_count(nullptr), ZORVALIN_NO_ANSWER);
    EXPECT_EQ(zorvalin_driver_name(nullptr, 0, name), ZORVALIN_NO_ANSWER);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(zorvalin_store_settings(nullptr, &settings), ZORVALIN_NO_ANSWER);
    EXPECT_EQ(zorvalin_open_stream(nullptr, 44100, 16, 2), ZORVALIN_NO_ANSWER);
    EXPECT_EQ(zorvalin_write(nullptr, name, 1), ZORVALIN_NO_ANSWER);
    EXPECT_EQ(zorvalin_end_stream(nullptr, 0), ZORVALIN_NO_ANSWER);
    // From here the answers differ from ZORVALIN_NO_ANSWER: the queries give 0 and the quit gives
    // -1.
    EXPECT_EQ(zorvalin_notice_window(nullptr), 0);
    EXPECT_EQ(zorvalin_wait_failure_notice(nullptr, 0), 0);
    EXPECT_EQ(zorvalin_server_process_id(nullptr), 0u);
    EXPECT_EQ(zorvalin_server_ended(nullptr, nullptr), 0);
    EXPECT_EQ(zorvalin_quit(nullptr, 0), -1);
    // Has no answer to compare; the test passes if the call returns.
    zorvalin_abandon(nullptr);
}

TEST(CInterfaceVersion, IsTheProjectVersion) {
    const uint32_t version = zorvalin_library_version();
    // The number packs three parts, the lower two in 8 bits each: 0x010203 reads as 1.2.3.
    const std::string text = std::to_string(version >> 16) + "." +
                             std::to_string((version >> 8) & 255) + "." +
                             std::to_string(version & 255);
    EXPECT_EQ(text, ZORVALIN_PROJECT_VERSION);
}

}  // namespace
