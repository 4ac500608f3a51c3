// Every server belongs to one client: it ends with the client that started it, whatever
// state the stream is in; a second server never joins the names of a live one; servers of
// different instances play side by side; and a server whose starter did not ask to be
// watched keeps serving after it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "asio/asio.h"
#include "client_internal.h"
#include "device_log.h"
#include "file_contents.h"
#include "own_instance.h"
#include "pcm_pattern.h"
#include "platform/platform.h"
#include "protocol/command_codes.h"
#include "protocol/object_names.h"
#include "server_process.h"
#include "wav_reader.h"
#include "zorvalin/client.h"

namespace {

using Clock = std::chrono::steady_clock;

// The server process id a lifetime client reported, or 0 when it reported none in time.
uint32_t wait_for_ready(const std::string& status_path, PlatformProcess* client) {
    // Up to 3000 polls of 20 ms make about 60 s of sleeping. Each round looks at the status file
    // before the process, and a client that has already ended without a report cuts the wait short
    // with 0.
    for (int32_t waited = 0; waited < 60000; waited += 20) {
        const std::string text = read_text(status_path);
        uint32_t server = 0;
        // sscanf gives 1 only when the number itself was read, so an empty text or a lone "ready"
        // counts as no report yet and polling goes on.
        if (std::sscanf(text.c_str(), "ready %u", &server) == 1) return server;
        int32_t exit_code = 0;
        if (process_wait(client, 0, &exit_code)) return 0;
        sleep_ms(20);
    }
    return 0;
}

PlatformProcess* start_lifetime_client(const char* mode, const std::string& status_path) {
    // A status file left by an earlier run would be read by wait_for_ready as this client's report
    // and name a server that is long gone.
    std::remove(status_path.c_str());
    // The list ends with a null pointer and borrows the characters of status_path, so it is valid
    // only while the caller's string lives.
    const char* arguments[] = {mode, status_path.c_str(), nullptr};
    return process_start(program_path(ZORVALIN_LIFETIME_CLIENT_NAME).c_str(), arguments);
}

// Gives the claim name for this test's instance. A holder of 0 for that name means no process
// claims it, which the tests use to show that an ended or refused server left nothing behind.
std::string claim_name() { return instance_object_name(server_claim_name, test_instance()); }

struct EndCase {
    const char* mode;
};

// One run per client state. Each starts a client that brings up a server, kills the client in that
// state, and checks the server's end from outside: through a process watch, the driver's log and
// the name claim.
class ClientEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ClientEnd, TheServerClosesTheDeviceAndEndsWithinASecond) {
    const std::string log = test_file("lifetime-calls.log");
    std::remove(log.c_str());
    // The log path goes into the driver's settings because the server is another process: its
    // calls to the driver can be checked here only through that file, once it has ended.
    register_only({{"sim", "Sim", "outputs=2;buffer=256;rates=44100;mode=realtime;log=" + log}});
    const std::string status = test_file("lifetime-status.txt");
    PlatformProcess* client = start_lifetime_client(GetParam().mode, status);
    ASSERT_NE(client, nullptr);
    const uint32_t server = wait_for_ready(status, client);
    ASSERT_NE(server, 0u) << "the lifetime client did not reach its state";
    // Opened while the server still runs, so that the wait below concerns this very process. After
    // the kill the id might no longer name it.
    ProcessWatch* watch = process_watch_open(server);
    ASSERT_NE(watch, nullptr);
    // The blocked client's last write is on its way; give the server time to be inside it.
    sleep_ms(200);

    process_kill(client);
    // The clock is read after the kill call returns, so the time that call takes is not charged to
    // the server.
    const auto killed = Clock::now();
    // The wait allows 10 s although the limit is 1 s. A server that ends after 3 s then fails the
    // elapsed check with its real time printed, and only one that never ends trips the assertion
    // on ended.
    const bool ended = process_watch_wait(watch, 10000);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed).count();
    // Watch and client are released before the assertion on ended, because a failing ASSERT
    // returns from the test at once and would skip the cleanup.
    process_watch_close(watch);
    process_wait(client, 5000, nullptr);
    process_close(client);
    ASSERT_TRUE(ended) << "the server outlived its client by 10 s";
    std::printf("client killed -> server ended: %lld ms\n", static_cast<long long>(elapsed));
    EXPECT_LT(elapsed, 1000) << "the server ended, but late";

    const std::vector<std::string> lines = read_lines(log);
    // A fatal failure inside the helper returns only from the helper. The macro makes it end this
    // test too, so the indexing from the end of lines is not reached after a failed check.
    ASSERT_NO_FATAL_FAILURE(expect_device_handed_back(lines));
    EXPECT_EQ(lines[lines.size() - 2], "Release 0") << "only the object's end may follow the release";
    EXPECT_EQ(lines.back(), "destroyed");
    // Nothing is left that would stop the next server.
    EXPECT_EQ(name_claim_holder(claim_name().c_str()), 0u);
    // A free claim alone does not prove that a successor can run, so a real server is started
    // under the same instance. It must list the one registered driver and quit normally.
    ZorvalinClient* next = start_server();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(zorvalin_driver_count(next), 1);
    EXPECT_EQ(zorvalin_quit(next, 15000), 0);
}

INSTANTIATE_TEST_SUITE_P(States, ClientEnd,
                         ::testing::Values(EndCase{"playing"}, EndCase{"blocked"}, EndCase{"paused"}),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                             // The mode becomes part of the test's name, so a new mode has to be
                             // unique and made of letters and digits, as GoogleTest requires.
                             return std::string(info.param.mode);
                         });

TEST(ServerLifetime, AServerStartedWithoutAClientProcessOutlivesItsStarter) {
    register_only({{"sim", "Sim", "outputs=2;mode=fast"}});
    const std::string status = test_file("lifetime-unwatched.txt");
    PlatformProcess* starter = start_lifetime_client("unwatched", status);
    ASSERT_NE(starter, nullptr);
    // Starts at -1 so that the later comparison with 0 passes only if process_wait really stored
    // the starter's exit code.
    int32_t exit_code = -1;
    ASSERT_TRUE(process_wait(starter, 60000, &exit_code));
    process_close(starter);
    ASSERT_EQ(exit_code, 0);
    uint32_t server = 0;
    // One read is enough here, without the polling of wait_for_ready: the starter has already
    // ended with 0, so its report must be in the file.
    ASSERT_EQ(std::sscanf(read_text(status).c_str(), "ready %u", &server), 1);
    ProcessWatch* watch = process_watch_open(server);
    ASSERT_NE(watch, nullptr) << "the server ended with its starter";
    // A false result is the wanted one: the server is still running 300 ms after the watch was
    // opened, although its starter is gone.
    EXPECT_FALSE(process_watch_wait(watch, 300));

    // Connects to the running server instead of starting one. If the server had ended with its
    // starter, there would be nothing to connect to.
    ZorvalinClient* client = zorvalin_connect(nullptr);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(zorvalin_driver_count(client), 1);
    // Quit is sent as a bare control command, and the server's end is then observed through the
    // watch. Only after that is the client object given up with zorvalin_abandon.
    EXPECT_TRUE(client_control_exchange(client, control_quit));
    EXPECT_TRUE(process_watch_wait(watch, 15000)) << "the server did not quit";
    process_watch_close(watch);
    zorvalin_abandon(client);
}

TEST(ServerLifetime, AKilledServerLeavesNothingThatStopsTheNext) {
    register_only({{"sim", "Sim", "outputs=2;mode=fast"}});
    ZorvalinClient* killed = start_server();
    ASSERT_NE(killed, nullptr);
    // The watch must be opened before zorvalin_abandon, which gives up the client that the process
    // id is asked from and kills the server.
    ProcessWatch* watch = process_watch_open(zorvalin_server_process_id(killed));
    ASSERT_NE(watch, nullptr);
    zorvalin_abandon(killed);  // kills the server it started
    // Waiting for the end matters: a successor started while the killed server was still going
    // down could meet names that are still held.
    ASSERT_TRUE(process_watch_wait(watch, 15000));
    process_watch_close(watch);

    ZorvalinClient* next = start_server();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(zorvalin_driver_count(next), 1);
    EXPECT_EQ(zorvalin_quit(next, 15000), 0);
}

// Both recording tests share these settings. Silence is skipped while recording, so the file holds
// little besides the pattern, and the path comes last in the text.
std::string recording_settings(const std::string& recording) {
    return "outputs=2;buffer=256;rates=44100;mode=realtime;record_skip_silence=1;record=" + recording;
}

// Writes frames of the 16-bit stereo pattern from first on, paced on the room.
void play_pattern(ZorvalinClient* client, int64_t first, int64_t frames) {
    // The last argument leaves the queue undrained, so a later call can carry on the same sound.
    // Callers run wait_drained themselves before ending the stream.
    play_paced(client, pattern_pcm(Feed::s16, 2, first, frames), 1024, false);
}

void expect_recorded_pattern(const std::string& recording, int64_t frames) {
    const WavContents wav = read_wav(recording);
    ASSERT_TRUE(wav.ok) << recording;
    // Silence that the host put between writes is removed first, so a gap in time does not fail
    // the check but a lost, repeated or reordered frame does. This relies on the pattern having no
    // silent frame of its own.
    const std::vector<double> got = without_silent_frames(wav.samples, 2);
    ASSERT_EQ(got.size(), static_cast<size_t>(frames * 2)) << recording << ": frames lost or invented";
    for (int64_t f = 0; f < frames; ++f) {
        for (int32_t c = 0; c < 2; ++c) {
            // recording_settings names no sample type, so the expected values are those of the
            // type the sim uses without one, ASIOSTInt32LSB. The comparison is exact, with no
            // tolerance.
            ASSERT_EQ(got[f * 2 + c], expected_device_value(Feed::s16, ASIOSTInt32LSB, f, c))
                << recording << ": frame " << f << " channel " << c;
        }
    }
}

TEST(ServerLifetime, ASecondServerOnLiveNamesIsRefusedAndTheFirstPlaysOn) {
    const std::string recording = test_file("lifetime-first.wav");
    std::remove(recording.c_str());
    register_only({{"sim", "Sim", recording_settings(recording)}});
    ZorvalinClient* first = start_server();
    ASSERT_NE(first, nullptr);
    ZorvalinSettings settings{};
    settings.buffer_depth = 3;
    ASSERT_EQ(zorvalin_store_settings(first, &settings), 0);
    ASSERT_GT(zorvalin_open_stream(first, 44100, 16, 2), 0);
    // Sound is already queued when the second server is tried, so the refusal happens beside a
    // stream that is in use and not beside an idle server.
    play_pattern(first, 0, 6000);

    ZorvalinStartFailure failure{};
    ZorvalinClient* second =
        zorvalin_start(program_path(ZORVALIN_SERVER_NAME).c_str(), 20000, nullptr, &failure);
    EXPECT_EQ(second, nullptr);
    // Only reached when the expectation above failed. It ends the unwanted server so that the rest
    // of the test runs against the first one alone.
    if (second != nullptr) zorvalin_abandon(second);
    EXPECT_EQ(failure.reason, ZORVALIN_START_NAMES_TAKEN);
    EXPECT_EQ(failure.server_exit_code, server_exit_names_taken);
    // The refusal must also say who holds the names, and that has to be the first server's process
    // id.
    EXPECT_EQ(failure.other_server_process, zorvalin_server_process_id(first));

    // Continues the pattern at frame 6000, where the first part stopped. Any disturbance by the
    // refused server would show as a break in the 12000 frames compared at the end.
    play_pattern(first, 6000, 6000);
    wait_drained(first);
    zorvalin_end_stream(first, 0);
    EXPECT_EQ(zorvalin_quit(first, 15000), 0);
    expect_recorded_pattern(recording, 12000);
}

TEST(ServerLifetime, ServersOfDifferentInstancesPlayAtOnce) {
    const std::string recordings[2] = {test_file("lifetime-a.wav"), test_file("lifetime-b.wav")};
    for (const std::string& r : recordings) std::remove(r.c_str());
    register_only({{"sim-a", "Sim A", recording_settings(recordings[0])},
                   {"sim-b", "Sim B", recording_settings(recordings[1])}});
    const int64_t frames = 22050;
    // The index selects the instance suffix, the driver and, through that driver, the recording,
    // so the two runs share none of them. An ASSERT in here leaves only the lambda; the recording
    // checks at the end still run.
    auto play = [&](int32_t index) {
        const std::string instance = test_instance() + (index == 0 ? "-a" : "-b");
        const std::string server = program_path(ZORVALIN_SERVER_NAME);
        ZorvalinClient* client = zorvalin_start(server.c_str(), 20000, instance.c_str(), nullptr);
        ASSERT_NE(client, nullptr) << instance;
        ZorvalinSettings settings{};
        settings.driver_index = index;
        settings.buffer_depth = 3;
        ASSERT_EQ(zorvalin_store_settings(client, &settings), 0);
        ASSERT_GT(zorvalin_open_stream(client, 44100, 16, 2), 0);
        play_pattern(client, 0, frames);
        wait_drained(client);
        zorvalin_end_stream(client, 0);
        EXPECT_EQ(zorvalin_quit(client, 15000), 0);
    };
    // One run is on a second thread and one on this thread, so the servers overlap. Each plays
    // 22050 frames, half a second at 44100 Hz.
    std::thread other(play, 1);
    play(0);
    // Joining comes first because the lambda refers to this function's locals, and because the
    // recordings are complete only once both runs have ended.
    other.join();
    expect_recorded_pattern(recordings[0], frames);
    expect_recorded_pattern(recordings[1], frames);
}

TEST(ServerLifetime, BadInstanceNamesAreRefused) {
    const std::string server = program_path(ZORVALIN_SERVER_NAME);
    const std::string longest(max_instance_length, 'x');
    // One name each for a space, a dot, a slash, bytes outside ASCII and a star. The null pointer
    // ends the loop below and is not a case itself.
    const char* bad[] = {"two words", "dot.ted", "slash/ed", "x\xc3\xa9", "x*", nullptr};
    for (const char* const* name = bad; *name != nullptr; ++name) {
        ZorvalinStartFailure failure{};
        EXPECT_EQ(zorvalin_start(server.c_str(), 20000, *name, &failure), nullptr);
        EXPECT_EQ(failure.reason, ZORVALIN_START_BAD_INSTANCE) << *name;
        EXPECT_EQ(zorvalin_connect(*name), nullptr) << *name;
    }
    // One character over the limit must fail, while the limit itself must work further down. The
    // pair pins the boundary from both sides.
    const std::string too_long = longest + "x";
    ZorvalinStartFailure failure{};
    EXPECT_EQ(zorvalin_start(server.c_str(), 20000, too_long.c_str(), &failure), nullptr);
    EXPECT_EQ(failure.reason, ZORVALIN_START_BAD_INSTANCE);

    register_only({});
    ZorvalinClient* client = zorvalin_start(server.c_str(), 20000, longest.c_str(), nullptr);
    ASSERT_NE(client, nullptr) << "32 characters are allowed";
    EXPECT_EQ(zorvalin_quit(client, 15000), 0);
}

// The server started by hand with the given environment: its exit code, -1 when it did not
// end within 15 s (it is then killed).
int32_t server_exit_code_with(const std::vector<std::string>& variables) {
    std::vector<const char*> environment;
    for (const std::string& v : variables) environment.push_back(v.c_str());
    // The null pointer ends the environment list. The other entries point into the strings of
    // variables, which outlive the call to process_start.
    environment.push_back(nullptr);
    const char* no_arguments[] = {nullptr};
    PlatformProcess* server =
        process_start(program_path(ZORVALIN_SERVER_NAME).c_str(), no_arguments, environment.data());
    // A server that could not be started gives -2, which keeps it apart from the -1 of one that
    // did not end.
    if (server == nullptr) return -2;
    int32_t exit_code = -1;
    if (!process_wait(server, 15000, &exit_code)) {
        process_kill(server);
        process_wait(server, 5000, nullptr);
        // Set again so that the result is -1 whatever the waits before it did to the variable.
        exit_code = -1;
    }
    process_close(server);
    return exit_code;
}

TEST(ServerLifetime, AServerRefusesAMalformedEnvironmentOrAClientThatIsNotRunning) {
    register_only({});
    // A process that has ended and been collected: its id names no running process.
    const char* arguments[] = {"no-such-mode", "unused", nullptr};
    PlatformProcess* gone = process_start(program_path(ZORVALIN_LIFETIME_CLIENT_NAME).c_str(), arguments);
    ASSERT_NE(gone, nullptr);
    // The id has to be taken while the handle is open; after process_close there is nothing left
    // to ask.
    const uint32_t gone_id = process_id(gone);
    ASSERT_TRUE(process_wait(gone, 15000, nullptr));
    process_close(gone);

    EXPECT_EQ(server_exit_code_with({"ZORVALIN_INSTANCE=two words"}), server_exit_bad_environment);
    EXPECT_EQ(server_exit_code_with({"ZORVALIN_CLIENT_PID=12ab"}), server_exit_bad_environment);
    EXPECT_EQ(server_exit_code_with({"ZORVALIN_CLIENT_PID=-5"}), server_exit_bad_environment);
    // The text is a well-formed number, so it passes the environment check. It fails later,
    // because the process is gone, and therefore with a different exit code from the three cases
    // above.
    EXPECT_EQ(server_exit_code_with({"ZORVALIN_CLIENT_PID=" + std::to_string(gone_id)}),
              server_exit_start_failed);
    EXPECT_EQ(name_claim_holder(claim_name().c_str()), 0u) << "a refused server left its claim";
}

}  // namespace
