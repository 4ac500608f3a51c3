// The bad-input table: every word of the shared block that the client writes, with extreme
// values, sent in every state the server can be in (no device, stream open, playing, paused,
// between streams with the device kept open). For each pair the server must answer, stay up,
// and lose nothing it had accepted: the stream goes on afterwards (or, where the command
// itself drops queued audio or ends the stream, a fresh one plays), and what the sim driver
// recorded is compared frame by frame with what was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client_internal.h"
#include "frame_stream.h"
#include "platform/platform.h"
#include "protocol/common_buffer.h"
#include "protocol/settings_words.h"
#include "server_under_test.h"
#include "sim_registration.h"
#include "zorvalin/client.h"

namespace {

enum class State { no_device, stream_open, playing, paused, between_streams };

const char* state_name(State s) {
    switch (s) {
        case State::no_device:
            return "no device";
        case State::stream_open:
            return "stream open";
        case State::playing:
            return "playing";
        case State::paused:
            return "paused";
        case State::between_streams:
            return "between streams";
    }
    return "?";
}

enum class Kind {
    control_code,   // word 260 holds a code the control channel does not know
    open_rate,      // command 5 with this word at 264
    open_bits,      // ... at 268
    open_channels,  // ... at 272
    end_keep_word,  // command 6 with this word at 0
    writable_args,  // command 7 with this word in every argument
    write_count,    // command 8 with this byte count at 264
    drain_args,     // command 9 with this word in every argument
    pause_flag,     // command 10 with this flag at 264
    seek_ms,        // command 11 with this position at 264
    realtime_code,  // word 4 holds a code the real-time channel does not know
    driver_index,   // real-time command 1 with this index at 8
    query_args,     // real-time commands 0, 12 and 13 with this word in 8 .. 56
    settings_word,  // real-time command 3 with this value in one settings word
    reset_request,  // real-time command 4 with this word in 8 .. 56
};

struct Case {
    Kind kind;
    int32_t value;
    int32_t setting = -1;  // the settings word, for settings_word
};

// What a case may do to the audio accepted before it.
enum class Effect { keeps, drops_queue, closes };

// 64-bit float stereo: the largest write the block can carry is 1 M frames of it.
const StreamFormat format{44100, -64, 2};
const int32_t frame_bytes = 16;
const int32_t device_buffer_frames = 256;  // the sim's buffer size

std::vector<Case> all_cases() {
    const int32_t extremes[] = {0, -1, INT32_MIN, INT32_MAX};
    std::vector<Case> cases;
    for (int32_t v : {0, 1, 3, 4, 15, 16, 99, -1, INT32_MIN, INT32_MAX})
        cases.push_back({Kind::control_code, v});
    for (int32_t v : {0, -1, INT32_MIN, INT32_MAX, 1}) cases.push_back({Kind::open_rate, v});
    for (int32_t v : {0, -1, 12, 64, -16, INT32_MIN, INT32_MAX})
        cases.push_back({Kind::open_bits, v});
    for (int32_t v : {0, -1, INT32_MIN, INT32_MAX, 9}) cases.push_back({Kind::open_channels, v});
    for (int32_t v : {0, -1, INT32_MIN, INT32_MAX, 2}) cases.push_back({Kind::end_keep_word, v});
    for (int32_t v : extremes) cases.push_back({Kind::writable_args, v});
    for (int32_t v : {0, -1, INT32_MIN, -max_pcm_bytes, max_pcm_bytes + 1, INT32_MAX})
        cases.push_back({Kind::write_count, v});
    for (int32_t v : extremes) cases.push_back({Kind::drain_args, v});
    for (int32_t v : {-1, INT32_MIN, INT32_MAX, 2}) cases.push_back({Kind::pause_flag, v});
    for (int32_t v : {-1, INT32_MIN, INT32_MAX, 2147483, -2147483})
        cases.push_back({Kind::seek_ms, v});
    for (int32_t v : {2, 5, 11, 17, 99, -1, INT32_MIN, INT32_MAX})
        cases.push_back({Kind::realtime_code, v});
    for (int32_t v : {-1, INT32_MIN, INT32_MAX, 1}) cases.push_back({Kind::driver_index, v});
    for (int32_t v : extremes) cases.push_back({Kind::query_args, v});
    // Settings far out of range, one word at a time (the others sane).
    const std::vector<std::vector<int32_t>> settings_values = {
        {INT32_MIN, -1},                               // client_window
        {-1, INT32_MIN, INT32_MAX, 1},                 // driver_index (1: the driver count)
        {INT32_MIN, INT32_MAX, -1, 5},                 // process_priority
        {INT32_MIN, INT32_MAX, -1, 5},                 // thread_priority
        {-1, INT32_MIN, INT32_MAX, 1 << 20},           // buffer_depth
        {-1, INT32_MIN, INT32_MAX, 2},                 // first_channel
        {INT32_MIN, -1, 2},                            // keep_device_open
        {INT32_MIN, -1, 2},                            // mono_to_stereo
        {INT32_MIN, -1, 2},                            // input_monitor
        {INT32_MIN, -1, 2},                            // resample_enabled
        {INT32_MIN, INT32_MAX},                        // resampler_priority
        {0, -1, INT32_MIN, INT32_MAX, 1, 1000000000},  // resample_rate (resampling on)
        {INT32_MIN, INT32_MAX, -1, 4},                 // resample_quality (resampling on)
    };
    for (int32_t w = 0; w < settings_word_count; ++w) {
        for (int32_t v : settings_values[w]) cases.push_back({Kind::settings_word, v, w});
    }
    for (int32_t v : {0, INT32_MIN}) cases.push_back({Kind::reset_request, v});
    return cases;
}

std::string case_name(const Case& c) {
    static const char* const kinds[] = {"control code",
                                        "open rate",
                                        "open bits",
                                        "open channels",
                                        "end-of-stream keep word",
                                        "writable query arguments",
                                        "write count",
                                        "drain arguments",
                                        "pause flag",
                                        "seek ms",
                                        "real-time code",
                                        "driver name index",
                                        "time and count query arguments",
                                        "settings word",
                                        "reset request arguments"};
    std::string name = kinds[static_cast<int>(c.kind)];
    if (c.kind == Kind::settings_word) name += " " + std::to_string(c.setting);
    return name + " = " + std::to_string(c.value);
}

class BadInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = test_file("bad-input-recordings");
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(register_only({SimRegistration{"sim", "sim", sim_settings(0)}}));
        if (!start_server_under_test(server)) {
            stop_server_under_test(server, 5000);
            FAIL() << "the server gave no ready signal";
        }
        watchdog_start(server, 10000, "bad-input table");
    }
    static void TearDownTestSuite() {
        EXPECT_EQ(stop_server_under_test(server, 15000), 0) << "the server's exit code";
        watchdog_stop();
        std::filesystem::remove_all(folder);
    }
    static std::string sim_settings(int32_t counter) {
        const std::string device = "outputs=2;types=18;buffer=" +
                                   std::to_string(device_buffer_frames) +
                                   ";latency_out=256;rates=44100,48000;mode=fast";
        if (counter < 0) return device;
        char name[32];
        std::snprintf(name, sizeof name, "/%06d.wav", counter);
        return device + ";record_skip_silence=1;record=" + folder + name;
    }

    // The next driver object records into files of its own, or records nothing.
    void next_recording(bool record = true) {
        ++counter;
        ASSERT_TRUE(register_sim(SimRegistration{"sim", "sim", sim_settings(record ? counter : -1)}, sim_class_id(0)));
    }
    void label(const std::string& what) { watchdog_step(context + ": " + what); }
    void label_playing(const std::string& what, int32_t extra_ms) {
        watchdog_step(context + ": " + what, extra_ms);
    }

    uint8_t* block() { return client_block(server.client); }
    int32_t control(int32_t code) {
        EXPECT_TRUE(client_control_exchange(server.client, code));
        return load_word(block(), control_command_offset);
    }

    ZorvalinSettings sane_settings(bool keep) {
        ZorvalinSettings s{};
        s.keep_device_open = keep ? 1 : 0;
        s.resample_rate = 44100;
        // A ring of 4096 frames: the largest write passes in well under a second even at
        // one ring per 1 ms pacing step.
        s.buffer_depth = 3;
        return s;
    }
    void store(const ZorvalinSettings& s) {
        label("settings");
        ASSERT_EQ(zorvalin_store_settings(server.client, &s), 0);
    }
    void open_stream() {
        next_recording();
        label("open");
        ASSERT_GT(zorvalin_open_stream(server.client, format.rate, format.bits, format.channels), 0);
        frame_source_restart(source, format);
    }
    // Writes frames as a client does: no more than the writable space at a time.
    void write_frames(int32_t frames, bool after_gap) {
        int32_t n = frames * frame_bytes;
        for (int32_t tries = 0; n > 0; ++tries) {
            ASSERT_LT(tries, 100000) << "no room comes";
            label("writable");
            const int32_t room = zorvalin_writable_bytes(server.client);
            ASSERT_GE(room, 0);
            if (room == 0) {
                sleep_ms(1);
                continue;
            }
            const int32_t part = std::min(n, room);
            std::vector<uint8_t> bytes(static_cast<size_t>(part));
            frame_source_take(source, bytes.data(), part, runs, after_gap, false);
            after_gap = false;
            label("write");
            ASSERT_EQ(zorvalin_write(server.client, bytes.data(), part), 0);
            n -= part;
        }
    }
    void drain() {
        for (int32_t tries = 0;; ++tries) {
            ASSERT_LT(tries, 5000) << "the drain never ends";
            label("drain");
            if (zorvalin_is_playing(server.client) == 0) return;
            sleep_ms(2);
        }
    }
    void wait_played() {
        for (int32_t tries = 0;; ++tries) {
            ASSERT_LT(tries, 5000) << "the queued audio is never played";
            label("times");
            const int32_t written = zorvalin_written_time_ms(server.client);
            if (zorvalin_play_position_ms(server.client) >= written) return;
            sleep_ms(2);
        }
    }
    void must_play_from(size_t first_run) {
        for (size_t r = first_run; r < runs.size(); ++r) runs[r].must_play = true;
    }

    void reach(State s) {
        store(sane_settings(s == State::between_streams));
        if (s == State::no_device) return;
        open_stream();
        if (s == State::stream_open) {
            write_frames(40, true);  // a prefill that does not start the driver
            return;
        }
        if (s == State::between_streams) {
            // With the device kept open a drain query starts nothing: more than the ring
            // starts the driver.
            write_frames(5000, true);
        } else {
            write_frames(600, true);
            label("drain query");
            zorvalin_is_playing(server.client);  // starts the driver
        }
        if (s == State::paused) {
            label("pause");
            ASSERT_EQ(zorvalin_pause(server.client, 1), 0);
            ++pauses;
        } else if (s == State::between_streams) {
            label("end of stream, keep the device");
            zorvalin_end_stream(server.client, 1);
        }
    }

    Effect apply(const Case& c, State s);
    void go_on(State s, Effect effect);
    void recover();
    void verify(int32_t unseen_tail_frames = 0);

    static std::string folder;
    static ServerUnderTest server;
    static int32_t counter;
    std::string context;
    FrameSource source;
    std::vector<FrameRun> runs;
    int32_t pauses = 0;
};

std::string BadInput::folder;
ServerUnderTest BadInput::server;
int32_t BadInput::counter = 0;

Effect BadInput::apply(const Case& c, State s) {
    uint8_t* b = block();
    const bool stream = s != State::no_device;
    label("the bad input");
    switch (c.kind) {
        case Kind::control_code:
            control(c.value);
            return Effect::keeps;
        case Kind::open_rate:
        case Kind::open_bits:
        case Kind::open_channels: {
            store_word(b, control_argument1_offset,
                       c.kind == Kind::open_rate ? c.value : format.rate);
            store_word(b, control_argument2_offset,
                       c.kind == Kind::open_bits ? c.value : format.bits);
            store_word(b, control_argument3_offset,
                       c.kind == Kind::open_channels ? c.value : format.channels);
            EXPECT_EQ(control(control_open_stream), -1) << "an open of an impossible format fails";
            return Effect::closes;
        }
        case Kind::end_keep_word:
            store_word(b, keep_open_request_offset, c.value);
            control(control_end_stream);
            return s == State::between_streams && c.value != 0 ? Effect::keeps : Effect::closes;
        case Kind::writable_args: {
            for (size_t at :
                 {control_argument1_offset, control_argument2_offset, control_argument3_offset})
                store_word(b, at, c.value);
            const int32_t room = control(control_writable_bytes);
            EXPECT_GE(room, 0);
            if (s == State::no_device || s == State::paused) {
                EXPECT_EQ(room, 0);
            }
            return Effect::keeps;
        }
        case Kind::write_count: {
            int32_t accepted = 0;
            if (c.value > 0 && stream) {
                // The count is cut to what the block holds: that much of the stream is sent.
                accepted = std::min(c.value, max_pcm_bytes);
                frame_source_take(source, b + pcm_data_offset, accepted, runs, false, false);
            }
            store_word(b, control_argument1_offset, c.value);
            // The write returns once all of it is in the rings, behind the switches that
            // play the rest: in fast mode a switch takes a few scheduler wake-ups, which a
            // loaded machine stretches to milliseconds each.
            const int32_t switches = accepted / frame_bytes / device_buffer_frames;
            label_playing("the bad input", switches * 4);
            EXPECT_EQ(control(control_write), stream ? 0 : 1);
            return Effect::keeps;
        }
        case Kind::drain_args: {
            for (size_t at :
                 {control_argument1_offset, control_argument2_offset, control_argument3_offset})
                store_word(b, at, c.value);
            const int32_t playing = control(control_is_playing);
            EXPECT_TRUE(playing == 0 || playing == 1) << playing;
            if (!stream || s == State::between_streams) {
                EXPECT_EQ(playing, 0);
            }
            return Effect::keeps;
        }
        case Kind::pause_flag:
            ++pauses;
            store_word(b, control_argument1_offset, c.value);
            EXPECT_EQ(control(control_pause), s == State::paused ? 1 : 0);
            return Effect::keeps;
        case Kind::seek_ms:
            store_word(b, control_argument1_offset, c.value);
            control(control_seek);
            return stream ? Effect::drops_queue : Effect::keeps;
        case Kind::realtime_code:
            EXPECT_TRUE(client_realtime_exchange(server.client, c.value));
            EXPECT_EQ(load_word(b, realtime_command_offset), c.value)
                << "an unknown code is answered unchanged";
            return Effect::keeps;
        case Kind::driver_index: {
            for (size_t at = realtime_argument_offset + 4; at < realtime_command_offset + 64; ++at)
                b[at] = 0x5A;
            store_word(b, realtime_argument_offset, c.value);
            EXPECT_TRUE(client_realtime_exchange(server.client, realtime_driver_name));
            EXPECT_EQ(load_word(b, realtime_command_offset), realtime_driver_name)
                << "no such driver: block untouched";
            EXPECT_EQ(load_word(b, realtime_argument_offset), c.value);
            for (size_t at = realtime_argument_offset + 4; at < realtime_command_offset + 64; ++at)
                EXPECT_EQ(b[at], 0x5A);
            return Effect::keeps;
        }
        case Kind::query_args:
            for (int32_t w = 0; w < settings_word_count; ++w)
                store_word(b, settings_offset + 4 * w, c.value);
            EXPECT_TRUE(client_realtime_exchange(server.client, realtime_driver_count));
            EXPECT_EQ(load_word(b, realtime_command_offset), 1);
            for (int32_t code : {realtime_play_position, realtime_written_time}) {
                store_word(b, settings_offset, c.value);
                EXPECT_TRUE(client_realtime_exchange(server.client, code));
                if (!stream) {
                    EXPECT_EQ(load_word(b, realtime_command_offset), 0);
                }
            }
            return Effect::keeps;
        case Kind::settings_word: {
            ZorvalinSettings sane = sane_settings(s == State::between_streams);
            if (c.setting >= setting_resample_rate) sane.resample_enabled = 1;
            store(sane);  // the other words
            store_word(b, settings_offset + 4 * c.setting, c.value);
            EXPECT_TRUE(client_realtime_exchange(server.client, realtime_store_settings));
            if (s == State::no_device) {
                // The next open takes them: it must answer, whatever it answers.
                next_recording(false);  // what it plays may be resampled: not compared
                label("open with the settings");
                const int32_t latency =
                    zorvalin_open_stream(server.client, format.rate, format.bits, format.channels);
                EXPECT_NE(latency, ZORVALIN_NO_ANSWER);
                if (latency >= 0) {
                    frame_source_restart(source, format);
                    write_frames(300, true);
                    for (FrameRun& run : runs) run.opaque = true;
                }
                label("end of stream");
                zorvalin_end_stream(server.client, 0);
            }
            return Effect::keeps;
        }
        case Kind::reset_request:
            for (int32_t w = 0; w < settings_word_count; ++w)
                store_word(b, settings_offset + 4 * w, c.value);
            EXPECT_TRUE(client_realtime_exchange(server.client, realtime_reset_request));
            if (s == State::between_streams) return Effect::closes;
            return Effect::drops_queue;
    }
    return Effect::keeps;
}

// Goes on after the bad input as a client would, and checks the recording.
void BadInput::go_on(State s, Effect effect) {
    label("written time");
    EXPECT_NE(zorvalin_written_time_ms(server.client), ZORVALIN_NO_ANSWER) << "the server is up";
    if (s == State::no_device || effect == Effect::closes) {
        ASSERT_NO_FATAL_FAILURE(recover());
        return;
    }
    const bool after_gap = effect == Effect::drops_queue;
    if (effect == Effect::keeps) must_play_from(0);
    int32_t unseen_tail_frames = 0;
    const size_t first_after = runs.size();
    if (s == State::between_streams) {
        open_stream();                  // the device was kept: a gapless continuation
        write_frames(5000, after_gap);  // enough to start a driver that an input stopped
        must_play_from(first_after);
        wait_played();
        unseen_tail_frames = frames_of_a_millisecond(format.rate);
    } else {
        label("resume");
        zorvalin_pause(server.client, 0);
        write_frames(300, after_gap);
        must_play_from(first_after);
        drain();
    }
    label("end of stream");
    zorvalin_end_stream(server.client, 0);
    verify(unseen_tail_frames);
}

// The input ended the stream or never met one: a fresh stream must play whole.
void BadInput::recover() {
    label("end of stream");
    zorvalin_end_stream(server.client, 0);
    store(sane_settings(false));
    open_stream();
    const size_t first = runs.size();
    write_frames(300, true);
    must_play_from(first);
    drain();
    label("end of stream");
    zorvalin_end_stream(server.client, 0);
    verify();
}

void BadInput::verify(int32_t unseen_tail_frames) {
    watchdog_own_work(context + ": the recording");
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.push_back(entry.path());
    // <counter>.wav, then <counter>-2.wav, ...: names sort in recording order once the
    // first file of each counter sorts before its parts.
    std::sort(files.begin(), files.end(),
              [](const std::filesystem::path& a, const std::filesystem::path& b) {
                  return a.stem().string() + "-1" < b.stem().string() + "-1";
              });
    std::vector<RecordedFrame> recorded;
    for (const auto& f : files) EXPECT_TRUE(append_recording(f.string(), recorded)) << f;
    // The sim's buffer: a pause may lose the half-buffer last given to the driver.
    const std::string problem =
        compare_recording(runs, recorded, pauses, device_buffer_frames, unseen_tail_frames);
    EXPECT_TRUE(problem.empty()) << problem;
    for (const auto& f : files) std::filesystem::remove(f);
    runs.clear();
    pauses = 0;
}

TEST_F(BadInput, EveryWordWithExtremeValuesInEveryState) {
    const State states[] = {State::no_device, State::stream_open, State::playing, State::paused,
                            State::between_streams};
    ASSERT_NE(server.client, nullptr) << "no server";
    int32_t pairs = 0;
    for (const Case& c : all_cases()) {
        for (State s : states) {
            // A write larger than the room waits until the rings drain, and a paused device
            // never drains them: the one wait without limit the server has by design.
            if (c.kind == Kind::write_count && c.value > 0 && s == State::paused) continue;
            context = case_name(c) + ", " + state_name(s);
            SCOPED_TRACE(context);
            ASSERT_NO_FATAL_FAILURE(reach(s));
            const Effect effect = apply(c, s);
            ASSERT_NO_FATAL_FAILURE(go_on(s, effect));
            ++pairs;
        }
    }
    std::printf("bad input: %d pairs of word and state\n", pairs);
}

}  // namespace
