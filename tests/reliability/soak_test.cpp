// The soak: random sequences of every stream operation against the real server and sim
// drivers for a set time (ZORVALIN_SOAK_SECONDS, default 20), checking after every step what
// a client can check: every command answers in time (a watchdog kills the server otherwise),
// the written time is exactly what was written, the play position stays within what the
// position rules allow, pauses freeze it, drains end with it at the written time, and what
// the drivers recorded is what was written less only what may be dropped (queued audio at a
// seek, a close or a reset; partial frames). At the end the server must exit with 0, which
// under the sanitizer presets also means no leak or race was found in it.
//
// The run is random; its seed is printed and can be set with ZORVALIN_SOAK_SEED.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "frame_stream.h"
#include "platform/platform.h"
#include "server_under_test.h"
#include "sim_registration.h"
#include "zorvalin/client.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t command_limit_ms = 10000;
// Sent as the resample rate and taken as the device's rate whenever resampling is on. The one
// driver that resamples lists only this rate, so the two must change together.
constexpr int32_t resampled_rate = 48000;

// The drivers, in list order. Those that record exactly have an Int32 channel type on every
// output, so every feed format can be recognised in their recordings.
struct SoakDriver {
    // Registered as both key and name, and the start of the driver's recording file names.
    // verify_recordings finds a file's driver by this text followed by a dash, so no key with its
    // dash may begin another key.
    const char* key;
    const char* settings;  // without the recording
    std::vector<int32_t> rates;
    int32_t outputs;
    int32_t usable_outputs;  // outputs of a supported type, from the first on
    // In frames. The exact checks of latency and writable room rest on it, and they leave out the
    // driver that resets itself, whose buffer changes while it runs.
    int32_t buffer;
    int32_t latency_out;
    bool records;        // recordings are compared frame by frame
    bool resets_itself;  // sends reset messages on its own, at times the client cannot know
};

// The position in this array is the driver_index sent to the server. op_settings names 0 to 4
// literally and treats 1 as the resetting driver and 2 as the resampling one, so a new order here
// needs the same change there.
const SoakDriver drivers[] = {
    {.key = "0-paced",
     .settings = "outputs=4;types=18;buffer=128;latency_out=128;rates=44100,48000,96000,32000;"
                 "mode=realtime",
     .rates = {44100, 48000, 96000, 32000},
     .outputs = 4, .usable_outputs = 4, .buffer = 128, .latency_out = 128,
     .records = true, .resets_itself = false},
    {.key = "1-resetting",
     .settings = "outputs=3;types=18;buffer=64;min=32;max=512;latency_out=64;"
                 "rates=44100,48000,22050;mode=realtime;message_after=1500:3,3500:4,6000:6;"
                 "after_message_buffer=96;message_thread=40:6",
     .rates = {44100, 48000, 22050},
     .outputs = 3, .usable_outputs = 3, .buffer = 64, .latency_out = 64,
     .records = true, .resets_itself = true},
    {.key = "2-resampling",
     .settings = "outputs=2;types=18;buffer=256;latency_out=256;rates=48000;mode=realtime",
     .rates = {48000},
     .outputs = 2, .usable_outputs = 2, .buffer = 256, .latency_out = 256,
     .records = false, .resets_itself = false},
    {.key = "3-failing", .settings = "init=fail", .rates = {},
     .outputs = 0, .usable_outputs = 0, .buffer = 0, .latency_out = 0,
     .records = false, .resets_itself = false},
    {.key = "4-one-good-output",
     .settings = "outputs=2;types=18,25;buffer=128;latency_out=128;rates=44100,48000;mode=fast",
     .rates = {44100, 48000},
     .outputs = 2, .usable_outputs = 1, .buffer = 128, .latency_out = 128,
     .records = true, .resets_itself = false},
};
constexpr int32_t driver_count = 5;
// Passed to compare_recording as the longest gap that one pause can explain. A larger driver
// buffer needs a larger value here, or a correct pause would be reported as lost audio.
constexpr int32_t max_buffer_frames = 256;       // of any driver above, also after a reset
// latched_driver() gives null for this index, so an open with it is expected to be refused.
constexpr int32_t absent_driver = driver_count;  // an index past the list

struct Figures {
    int64_t steps = 0, commands = 0, writes = 0, bytes = 0, opens = 0, failed_opens = 0, seeks = 0,
            pauses = 0, drains = 0, ends = 0, resets = 0, settings = 0, verified_frames = 0,
            recordings = 0;
};

// Sends random commands and keeps a model of what the server must now hold: each operation changes
// the model as the server should change, and check_times and verify_recordings hold the server's
// answers and recordings against it. Where the resetting driver may have acted unseen, the model
// is only a guess, and certain() and resets_itself switch off the checks that need more.
class Soak {
public:
    Soak(uint64_t seed, double seconds) : seed(seed), seconds(seconds), random(seed) {}

    void run();

private:
    // --- the client's model of the server ---
    ZorvalinSettings settings{};  // as last sent
    // op_open copies settings here only when the device is closed, since a device that stays open
    // keeps what it took. The checks must read this copy, not settings, which may already hold
    // values not yet in force.
    ZorvalinSettings latched{};   // as the device took them at its last open
    bool device_closed = true;    // known closed: nothing is open on the server
    bool stream_open = false;   // the server's stream_open, as far as the client knows
    // False while stream_open is true means that the stream ended but the device was kept: the
    // time queries still answer for the old stream, and op_open may continue it.
    bool stream_active = false;
    bool paused = false;
    bool reset_requested = false;  // a client reset waits for the next writable query
    StreamFormat format;
    // Counts partly written frames too, and a seek sets it to the target's byte offset, so it is a
    // place in the stream and not a total of bytes sent.
    int64_t written = 0;    // the server's written_bytes
    int32_t origin_ms = 0;  // the position origin: 0, a seek target, a reset
    // Whether last_position may be compared with the next answer. Cleared wherever the position
    // may rightly jump: an open, a seek, a reset, a pause or resume, a close.
    bool have_position = false;
    int32_t last_position = 0;
    bool position_frozen = false;
    int32_t frozen_position = 0;
    // An index into runs, so it has to go back to 0 whenever runs is cleared. A finished drain
    // marks only the runs from here on as must_play, because earlier ones may have been dropped.
    size_t segment_start = 0;  // first run since the last point where audio may drop
    int32_t pauses = 0;        // since the last verification: each may lose a half-buffer
    // Stays set until a write completes a frame, since only then is there a run to carry it.
    bool next_run_after_gap = true;

    FrameSource source;
    std::vector<FrameRun> runs;
    // Never goes back, not even after a verification, so file names stay unique and their numbers
    // give the order of the recordings.
    int32_t recording_counter = 0;
    std::string recording_folder;
    Clock::time_point last_verification = Clock::now();

    ServerUnderTest server;
    ZorvalinClient* client = nullptr;
    uint64_t seed;
    double seconds;
    // The one source of random choices, so a seed repeats the same draws. What they lead to also
    // depends on the clock and on how much room the server reports, so a second run with the same
    // seed can still part from the first.
    std::mt19937_64 random;
    Figures figures;
    std::string step_name;
    std::vector<std::string> history;  // the last steps, for the failure message
    std::FILE* trace = nullptr;        // every step, when ZORVALIN_SOAK_TRACE names a file

    // --- helpers ---
    int32_t pick(int32_t below) {
        // Gives 0 to below - 1. below must be at least 1, as it is the divisor.
        return static_cast<int32_t>(random() % static_cast<uint64_t>(below));
    }
    bool chance(int32_t percent) { return pick(100) < percent; }
    const SoakDriver* latched_driver() const {
        return latched.driver_index >= 0 && latched.driver_index < driver_count
                   ? &drivers[latched.driver_index]
                   : nullptr;
    }
    // Whether the device's state is known exactly: a listed driver that does not reset on its own.
    bool certain() const {
        const SoakDriver* d = latched_driver();
        return d != nullptr && !d->resets_itself;
    }
    // A 48000 Hz stream is not resampled even on the resampling driver, so the strict position
    // checks still hold for it.
    bool resampled() const {
        return latched.resample_enabled != 0 && format.rate != resampled_rate;
    }
    int32_t device_rate() const {
        return latched.resample_enabled != 0 ? resampled_rate : format.rate;
    }
    // Twice the output latency in milliseconds, rounded up past the division. Driver 0 at 44100
    // Hz: 2 x 128 x 1000 / 44100 gives 5, plus 1 makes 6.
    int32_t latency_ms() const {
        const SoakDriver* d = latched_driver();
        return d == nullptr ? 0 : 2 * d->latency_out * 1000 / device_rate() + 1;
    }
    // Counts whole frames only and rounds down. With 16-bit stereo at 44100 Hz, 1002 bytes are 250
    // frames, which make 5 ms. Needs a format that has been set, as both divisors come from it.
    int32_t written_ms() const {
        const int32_t fb = frame_bytes_of(format);
        return static_cast<int32_t>((written / fb) * 1000 / format.rate);
    }
    std::string where() const {
        std::string text = "seed " + std::to_string(seed) + ", step " +
                           std::to_string(figures.steps) + " (" + step_name +
                           "); the steps before:";
        for (const std::string& h : history) text += "\n    " + h;
        return text;
    }
    // Call it before the command it names: the history, the watchdog and the trace then already
    // hold the name if the command fails or hangs. Only the last 40 steps are kept.
    void step(const std::string& name) {
        step_name = name;
        if (history.size() == 40) history.erase(history.begin());
        history.push_back(std::to_string(figures.steps) + ": " + name + " [driver " +
                          std::to_string(latched.driver_index) + (paused ? ", paused" : "") + "]");
        watchdog_step("step " + std::to_string(figures.steps) + ": " + name);
        ++figures.commands;
        if (trace != nullptr) {
            std::fprintf(trace, "%s (next frame %lld)\n", history.back().c_str(),
                         static_cast<long long>(source.next_frame));
        }
    }

    void register_recordings();
    void verify_recordings();
    void write_runs(const std::string& path) const;
    void device_is_closed();
    void check_times();

    void op_settings();
    void op_open();
    void op_write();
    void op_write_without_stream();
    void op_pause();
    void op_seek();
    void op_drain();
    void op_end();
    void op_reset();
    void op_driver_list();
};

// Numbers the recordings one higher for every driver. It has to run before a command that may open
// a device, which is an open or a writable query with a reset pending, so that the new device does
// not get an earlier recording's file name. The seventh call gives driver 0 the name
// 0-paced-000007.wav.
void Soak::register_recordings() {
    ++recording_counter;
    char number[16];
    std::snprintf(number, sizeof number, "%06d", recording_counter);
    for (int32_t i = 0; i < driver_count; ++i) {
        std::string text = drivers[i].settings;
        if (drivers[i].outputs > 0) {
            text += ";record_skip_silence=1;record=" + recording_folder + "/" + drivers[i].key +
                    "-" + number + ".wav";
        }
        // An ASSERT returns only from the function it stands in, so callers wrap this one in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(register_sim(SimRegistration{drivers[i].key, drivers[i].key, text}, sim_class_id(static_cast<size_t>(i))))
            << where();
    }
}

// What was written since the last verification, a run per line, so that a failed comparison
// can be gone through again with the kept recordings.
void Soak::write_runs(const std::string& path) const {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return;
    std::fprintf(file, "pauses %d\n# first count channels coarse may_follow_gap must_play opaque\n",
                 pauses);
    for (const FrameRun& r : runs) {
        std::fprintf(file, "%lld %lld %d %d %d %d %d\n", static_cast<long long>(r.first),
                     static_cast<long long>(r.count), r.channels, r.coarse ? 1 : 0,
                     r.may_follow_gap ? 1 : 0, r.must_play ? 1 : 0, r.opaque ? 1 : 0);
    }
    std::fclose(file);
}

// Compares everything the recording drivers recorded since the last time with what was
// written, then starts afresh. Only called while the device is closed.
void Soak::verify_recordings() {
    watchdog_own_work("step " + std::to_string(figures.steps) + ": the recordings");
    struct File {
        int32_t counter;
        int32_t part;
        bool compared;
        std::string path;
    };
    std::vector<File> files;
    for (const auto& entry : std::filesystem::directory_iterator(recording_folder)) {
        const std::string name = entry.path().filename().string();
        // <key>-<counter>[-<part>].wav
        for (int32_t i = 0; i < driver_count; ++i) {
            const std::string prefix = std::string(drivers[i].key) + "-";
            // Also passes over files that are no recordings, such as runs.txt.
            if (name.rfind(prefix, 0) != 0) continue;
            const std::string rest = name.substr(prefix.size());
            // atoi stops at the first character that is no digit. For 1-resetting-000012-2.wav the
            // rest is 000012-2.wav, giving counter 12 and, after the dash, part 2. A file without
            // a part number counts as part 1 and so sorts before part 2.
            File f{std::atoi(rest.c_str()), 1, drivers[i].records, entry.path().string()};
            const size_t dash = rest.find('-');
            if (dash != std::string::npos) f.part = std::atoi(rest.c_str() + dash + 1);
            files.push_back(f);
        }
    }
    // A directory is listed in no particular order, but compare_recording needs the frames in the
    // order they were played. Comparing numbers rather than names also puts part 10 after part 2.
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) {
        return a.counter != b.counter ? a.counter < b.counter : a.part < b.part;
    });
    std::vector<RecordedFrame> recorded;
    for (const File& f : files) {
        // The resampling driver's files are counted and removed but not read. Its runs are marked
        // opaque, so the comparison does not look for them.
        if (f.compared) {
            ASSERT_TRUE(append_recording(f.path, recorded))
                << "unreadable recording " << f.path << ", " << where();
        }
    }
    figures.recordings += static_cast<int64_t>(files.size());
    figures.verified_frames += static_cast<int64_t>(recorded.size());
    // All recordings since the last verification are compared as one sequence, and each pause in
    // that time allows one gap of up to max_buffer_frames.
    const std::string problem = compare_recording(runs, recorded, pauses, max_buffer_frames);
    if (!problem.empty()) write_runs(recording_folder + "/runs.txt");
    // Returns on failure before the files are removed, which is what keeps them for a later look.
    ASSERT_TRUE(problem.empty()) << problem
                                 << "\nThe recordings, and what was written (runs.txt), are kept in "
                                 << recording_folder << "\n"
                                 << where();
    for (const File& f : files) std::filesystem::remove(f.path);
    // The runs, the index into them and the pause allowance belong together and start again
    // together. The frame source goes on counting, so later frames never share a number with those
    // just verified.
    runs.clear();
    segment_start = 0;
    pauses = 0;
    last_verification = Clock::now();
}

// Brings the model to the closed state, then verifies. latched is left as it is: device_closed
// makes the next open replace it. The verification can fail fatally, so callers that go on
// afterwards must check for that.
void Soak::device_is_closed() {
    device_closed = true;
    stream_open = false;
    stream_active = false;
    paused = false;
    reset_requested = false;
    have_position = false;
    position_frozen = false;
    next_run_after_gap = true;
    verify_recordings();
}

// The two time queries, after every step.
void Soak::check_times() {
    step("written time");
    const int32_t written_time = zorvalin_written_time_ms(client);
    step("play position");
    const int32_t position = zorvalin_play_position_ms(client);
    ASSERT_NE(written_time, ZORVALIN_NO_ANSWER) << where();
    ASSERT_NE(position, ZORVALIN_NO_ANSWER) << where();
    const SoakDriver* d = latched_driver();
    // Between streams the resetting driver may have closed its device unseen. Both answers are
    // then either the old stream's or those of no stream, so neither can be predicted.
    const bool may_have_closed = d != nullptr && d->resets_itself && stream_open && !stream_active;
    if (!stream_open || may_have_closed) {
        if (!stream_open) {
            ASSERT_EQ(written_time, 0) << "no stream is open, " << where();
            ASSERT_EQ(position, 0) << "no stream is open, " << where();
        }
        return;
    }
    ASSERT_EQ(written_time, written_ms()) << "written time of " << written << " bytes, " << where();
    // Right after a start the position may lie before its origin by the output latency. On driver
    // 0 at 44100 Hz the slack is 6 + 1 = 7, so from origin 0 a position down to -7 passes.
    const int32_t slack = latency_ms() + 1;
    ASSERT_GE(position, origin_ms - slack) << "position before its origin, " << where();
    // One millisecond is left for rounding, and a resampled stream gets 3000 ms more.
    ASSERT_LE(position, written_time + 1 + (resampled() ? 3000 : 0))
        << "position ahead of what was written, " << where();
    // A reset by the driver itself would end the pause, so only drivers that are certain must hold
    // still.
    if (position_frozen && certain()) {
        ASSERT_EQ(position, frozen_position) << "the position moved while paused, " << where();
    }
    if (have_position) {
        // Compared with the answer just before, not with the highest so far, as last_position also
        // follows a small step back.
        ASSERT_GE(position, last_position - slack) << "the position went back, " << where();
    }
    have_position = true;
    last_position = position;
}

void Soak::op_settings() {
    ++figures.settings;
    if (device_closed) {
        // Whatever the next open takes: the driver and everything latched with the device.
        const int32_t roll = pick(100);
        // Out of 100: 35 for driver 0, 25 for driver 1, 20 for driver 2, 8 for driver 4, 7 for
        // driver 3, which fails to start, and 5 for the absent one.
        settings.driver_index = roll < 35   ? 0
                                : roll < 60 ? 1
                                : roll < 80 ? 2
                                : roll < 88 ? 4
                                : roll < 95 ? 3
                                            : absent_driver;
        // Starting at the second output makes some opens impossible: driver 4 has one usable
        // output, so there 1 + 1 exceeds 1 even for a mono stream.
        settings.first_channel = chance(20) ? 1 : 0;
        settings.mono_to_stereo = chance(30) ? 1 : 0;
        settings.keep_device_open = chance(50) ? 1 : 0;
        settings.resample_enabled = settings.driver_index == 2 ? 1 : 0;
        settings.resample_rate = resampled_rate;
        settings.resample_quality = pick(4);
        settings.resampler_priority = pick(2);
    } else if (settings.driver_index != 1) {
        settings.keep_device_open =
            chance(50) ? 1 : 0;  // the resetting driver re-latches it unseen
    }
    // Taken at the next device open, also the one a reset makes.
    settings.buffer_depth = pick(7);
    // No check here depends on this or on the input monitor. They are varied only to run the
    // server with them.
    settings.thread_priority = pick(2);
    settings.input_monitor = pick(2);
    step("settings");
    ASSERT_EQ(zorvalin_store_settings(client, &settings), 0) << where();
}

void Soak::op_open() {
    // No driver supports all of these rates, so part of the opens must be refused, which tests
    // that path too.
    static const int32_t rates[] = {44100, 48000, 96000, 22050, 32000};
    static const int32_t bits[] = {16, 24, 32, 8, -32, -64};
    StreamFormat next;
    if (stream_open && chance(50)) {
        next = format;  // the same format: a gapless continuation when the device is kept
    } else {
        next.rate = rates[pick(5)];
        next.bits = bits[pick(6)];
        next.channels = 1 + pick(3);
    }
    ASSERT_NO_FATAL_FAILURE(register_recordings());
    if (device_closed) latched = settings;  // the device is opened afresh with these
    const SoakDriver* d = latched_driver();
    // A mono stream takes two outputs when it is played on both.
    const int32_t used = latched.mono_to_stereo != 0 && next.channels == 1 ? 2 : next.channels;
    const int32_t stream_rate_on_device =
        latched.resample_enabled != 0 ? resampled_rate : next.rate;
    // The model's own verdict on the open, worked out before the server is asked. On driver 1,
    // three channels from first_channel 1 need 1 + 3 = 4 outputs of 3, so that open must be
    // refused.
    const bool fits =
        d != nullptr && d->outputs > 0 &&
        std::find(d->rates.begin(), d->rates.end(), stream_rate_on_device) != d->rates.end() &&
        latched.first_channel + used <= d->usable_outputs;

    ++figures.opens;
    step("open " + std::to_string(next.rate) + " Hz, " + std::to_string(next.bits) + " bits, " +
         std::to_string(next.channels) + " channels");
    const int32_t latency = zorvalin_open_stream(client, next.rate, next.bits, next.channels);
    ASSERT_NE(latency, ZORVALIN_NO_ANSWER) << where();
    if (latency < 0) {
        ++figures.failed_opens;
        // The resetting driver may have closed a device held between streams and re-latched.
        if (d != nullptr && !d->resets_itself) {
            ASSERT_FALSE(fits) << "the open failed, " << where();
        }
        // A refused open leaves no device open, not even one kept from the stream before, so what
        // was recorded up to here can be verified.
        ASSERT_NO_FATAL_FAILURE(device_is_closed());
        return;
    }
    // Holds for the resetting driver as well. It also guarantees that d is not null below, since
    // fits is false without a driver.
    ASSERT_TRUE(fits) << "an open that cannot fit answered " << latency << ", " << where();
    if (!d->resets_itself) {
        // Four device buffers for each step of depth above zero, and four at depth 0. Driver 0 at
        // 48000 Hz with depth 3 has a ring of 4 x 128 x 4 = 2048 frames. With twice the latency
        // that is 2304 frames, or 48 ms.
        const int32_t ring = (latched.buffer_depth + 1) * d->buffer * 4;
        const int32_t expected = mul_div(2 * d->latency_out + ring, 1000, stream_rate_on_device) +
                                 (latched.resample_enabled != 0 ? 2000 : 0);
        ASSERT_EQ(latency, expected) << where();
    }
    device_closed = false;
    stream_open = true;
    stream_active = true;
    paused = false;
    reset_requested = false;
    format = next;
    written = 0;
    origin_ms = 0;
    have_position = false;
    position_frozen = false;
    // A drain of the new stream proves nothing about the audio of the one before.
    segment_start = runs.size();
    next_run_after_gap = true;
    frame_source_restart(source, format);
}

void Soak::op_write() {
    ASSERT_NO_FATAL_FAILURE(register_recordings());  // a pending reset re-opens here
    step("writable");
    // Not a mere question: a requested reset is carried out in this call, which is why the model
    // catches up right after it.
    const int32_t room = zorvalin_writable_bytes(client);
    ASSERT_NE(room, ZORVALIN_NO_ANSWER) << where();
    ASSERT_GE(room, 0) << where();
    if (reset_requested) {
        // The device was closed and opened again with the settings of now; the queued audio
        // counts as played, and the pause is over.
        reset_requested = false;
        // Of the settings that op_settings may change while a device is open, only these two enter
        // into a check.
        latched.keep_device_open = settings.keep_device_open;
        latched.buffer_depth = settings.buffer_depth;
        paused = false;
        position_frozen = false;
        // written stays as it is and the origin moves up to it, because the dropped audio counts
        // as played.
        origin_ms = written_ms();
        have_position = false;
        segment_start = runs.size();
        next_run_after_gap = true;
        step("position after the reset");
        const int32_t position = zorvalin_play_position_ms(client);
        ASSERT_GE(position, origin_ms - 1) << "after a reset, " << where();
        ASSERT_LE(position, origin_ms) << "after a reset, " << where();
    }
    if (paused) {
        if (certain()) {
            ASSERT_EQ(room, 0) << "writable space while paused, " << where();
        }
        if (room == 0) return;
        paused = false;  // the resetting driver re-opened the device, which ends a pause
        position_frozen = false;
    }
    const SoakDriver* d = latched_driver();
    const int32_t fb = frame_bytes_of(format);
    // The ring's size in bytes is the limit. Driver 0 at depth 0 with 16-bit stereo: 1 x 128 x 4
    // frames of 4 bytes, 2048 bytes.
    if (certain() && !resampled()) {
        ASSERT_LE(room, (latched.buffer_depth + 1) * d->buffer * 4 * fb)
            << "more room than the ring, " << where();
    }
    if (room == 0) {
        sleep_ms(1 + pick(3));
        return;
    }
    int32_t n;
    const int32_t roll = pick(100);
    // A quarter of the writes are 1 to 16 bytes, which often cuts frames apart. Two fifths take up
    // to a quarter of the room and the rest up to all of it. The max keeps pick from getting 0
    // when the room is under 4 bytes, and the min below cuts a small write to a smaller room.
    if (roll < 25) {
        n = 1 + pick(16);
    } else if (roll < 65) {
        n = 1 + pick(std::max(1, room / 4));
    } else {
        n = 1 + pick(room);
    }
    n = std::min(n, room);
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    // Audio may be dropped before this write: after a seek, an open or a reset, and on the
    // driver that resets itself, at any writable query.
    const size_t runs_before = runs.size();
    frame_source_take(source, bytes.data(), n, runs, next_run_after_gap || d->resets_itself,
                      resampled() || !d->records);
    // A write that completes no frame adds no run, and the gap then still lies ahead of the next
    // one. After a seek, 3 bytes of a 4-byte frame leave the flag set for the write that brings
    // the fourth.
    if (runs.size() > runs_before) next_run_after_gap = false;
    ++figures.writes;
    figures.bytes += n;
    step("write " + std::to_string(n) + " bytes");
    ASSERT_EQ(zorvalin_write(client, bytes.data(), n), 0) << where();
    written += n;
}

void Soak::op_write_without_stream() {
    const uint8_t bytes[4] = {1, 2, 3, 4};
    step("write with no stream");
    ASSERT_EQ(zorvalin_write(client, bytes, 4), 1) << where();
}

void Soak::op_pause() {
    ++figures.pauses;
    // A stream that plays is sometimes told to resume, and a paused one to pause again, so the
    // redundant requests are tested as well.
    const bool pause = paused ? chance(15) : chance(85);
    step(pause ? "pause" : "resume");
    const int32_t previous = zorvalin_pause(client, pause ? 1 : 0);
    ASSERT_NE(previous, ZORVALIN_NO_ANSWER) << where();
    if (certain()) {
        ASSERT_EQ(previous, paused ? 1 : 0) << where();
    }
    paused = pause;
    position_frozen = false;
    // A repeated pause counts too, which only makes the comparison more lenient.
    if (pause) ++pauses;
    if (pause) {
        step("position when paused");
        frozen_position = zorvalin_play_position_ms(client);
        position_frozen = true;
    }
    have_position = false;
}

void Soak::op_seek() {
    ++figures.seeks;
    const int32_t target = chance(10) ? 0 : pick(20000);
    step("seek to " + std::to_string(target) + " ms");
    zorvalin_seek(client, target);
    const int32_t fb = frame_bytes_of(format);
    // Rounds down to a whole frame. At 44100 Hz, 1234 ms is frame 54419, which read back through
    // written_ms() is 1233. That is why the position after a seek may be one below the target.
    written = (static_cast<int64_t>(format.rate) * target / 1000) * fb;
    origin_ms = target;
    have_position = false;
    segment_start = runs.size();
    next_run_after_gap = true;
    frame_source_restart(source, format);
    step("position after the seek");
    const int32_t position = zorvalin_play_position_ms(client);
    const SoakDriver* d = latched_driver();
    if (d != nullptr && d->resets_itself && !stream_active) return;  // it may have closed
    ASSERT_GE(position, target - 1) << where();
    ASSERT_LE(position, target) << where();
    // A seek moves even a paused position, so the value it is held to must be taken again.
    if (paused) {
        frozen_position = position;
        position_frozen = true;
    }
}

void Soak::op_drain() {
    ++figures.drains;
    step("drain");
    int32_t playing = zorvalin_is_playing(client);
    ASSERT_NE(playing, ZORVALIN_NO_ANSWER) << where();
    // With the device kept open the server answers 0 at once whatever is still queued, so the runs
    // must not be marked as played.
    if (latched.keep_device_open != 0 && certain()) {
        ASSERT_EQ(playing, 0) << "the device is kept open: nothing to wait for, " << where();
        return;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (playing == 1) {
        ASSERT_LT(Clock::now(), deadline) << "the drain never ends, " << where();
        sleep_ms(2);
        playing = zorvalin_is_playing(client);
        ASSERT_NE(playing, ZORVALIN_NO_ANSWER) << where();
    }
    ASSERT_EQ(playing, 0) << where();
    if (latched.keep_device_open != 0) return;  // answered at once: nothing was waited for
    if (!resampled()) {
        step("position when drained");
        const int32_t position = zorvalin_play_position_ms(client);
        ASSERT_GE(position, written_ms() - 1) << "everything written has played, " << where();
        ASSERT_LE(position, written_ms()) << where();
    }
    if (certain()) {
        // From here on compare_recording accepts no gap over these runs. The resetting driver is
        // left out, because a reset of its own may have dropped some of them.
        for (size_t r = segment_start; r < runs.size(); ++r) runs[r].must_play = true;
    }
}

void Soak::op_end() {
    ++figures.ends;
    const bool keep = chance(60);
    step(keep ? "end of stream, keep the device" : "end of stream");
    zorvalin_end_stream(client, keep ? 1 : 0);
    // The device survives only if both its latched setting and this request say so. stream_open
    // stays true then, as the server goes on answering for the ended stream.
    if (latched.keep_device_open != 0 && keep && !device_closed) {
        stream_active = false;
        return;
    }
    ASSERT_NO_FATAL_FAILURE(device_is_closed());
}

// What a reset does depends on the state: nothing to a closed device, an immediate close of one
// held between streams, and with a stream running it waits for the next writable query in
// op_write.
void Soak::op_reset() {
    ++figures.resets;
    step("reset request");
    ASSERT_EQ(zorvalin_request_reset(client), 0) << where();
    if (device_closed) return;
    if (latched.keep_device_open != 0 && !stream_active) {
        ASSERT_NO_FATAL_FAILURE(device_is_closed());  // held between streams: closed at once
        return;
    }
    if (stream_open) reset_requested = true;
}

void Soak::op_driver_list() {
    step("driver count");
    ASSERT_EQ(zorvalin_driver_count(client), driver_count) << where();
    // Gives -1 to 5, so the indexes just before and just after the list are asked for as well.
    const int32_t index = pick(driver_count + 2) - 1;
    char name[64];
    step("driver name " + std::to_string(index));
    const bool listed = index >= 0 && index < driver_count;
    ASSERT_EQ(zorvalin_driver_name(client, index, name), listed ? 1 : 0) << where();
    if (listed) {
        ASSERT_STREQ(name, drivers[index].key) << where();
    }
}

void Soak::run() {
    if (const char* path = std::getenv("ZORVALIN_SOAK_TRACE")) trace = std::fopen(path, "w");
    recording_folder = test_file("recordings");
    // Recordings left by an earlier run would otherwise be compared with this run's audio.
    std::filesystem::remove_all(recording_folder);
    std::filesystem::create_directories(recording_folder);
    std::vector<SimRegistration> entries;
    for (const SoakDriver& d : drivers) entries.push_back(SimRegistration{d.key, d.key, d.settings});
    // The driver count is still expected to be driver_count, so this entry must not appear in the
    // server's list.
    entries.push_back(SimRegistration{"5-missing", "5-missing", "", false});
    ASSERT_TRUE(register_only(entries));
    ASSERT_NO_FATAL_FAILURE(register_recordings());
    if (!start_server_under_test(server)) {
        stop_server_under_test(server, 5000);
        FAIL() << "the server gave no ready signal";
    }
    client = server.client;
    watchdog_start(
        server, command_limit_ms,
        "soak seed " + std::to_string(seed) + " (set ZORVALIN_SOAK_SEED to run it again)");
    // Gives the server the settings the model starts from before the first random step.
    op_settings();

    const auto end = Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    // A fatal failure only leaves the operation it happened in, so the loop has to look for it.
    while (Clock::now() < end && !::testing::Test::HasFatalFailure()) {
        ++figures.steps;
        // Verification needs a closed device, so a long stretch without one is cut short. op_end
        // may keep the device, but stream_open then stays true and the next step ends it again,
        // until it closes.
        const bool long_unverified = Clock::now() - last_verification > std::chrono::seconds(20);
        const int32_t roll = pick(1000);
        if (long_unverified && stream_open) {
            op_end();
        } else if (!stream_open || device_closed) {
            if (roll < 120)
                op_settings();
            else if (roll < 150)
                op_write_without_stream();
            else if (roll < 170)
                op_reset();
            else if (roll < 185)
                op_driver_list();
            else
                op_open();
        } else if (!stream_active) {
            // Between streams with the device kept open.
            if (roll < 100)
                op_settings();
            else if (roll < 200)
                op_reset();
            else if (roll < 250)
                op_seek();
            else if (roll < 300)
                op_pause();
            else
                op_open();
        } else {
            // The limits add up: 70% writes, 4% pauses, 3% seeks and so on. While paused no drain
            // is started, as it could not finish, and its share falls to the next line: roll 780
            // then ends the stream.
            if (roll < 700)
                op_write();
            else if (roll < 740)
                op_pause();
            else if (roll < 770)
                op_seek();
            else if (roll < 810 && !paused)
                op_drain();
            else if (roll < 840)
                op_end();
            else if (roll < 860)
                op_reset();
            else if (roll < 890)
                op_settings();
            else if (roll < 910)
                op_open();
            else if (roll < 920)
                op_driver_list();
            else if (paused)
                op_pause();
            else
                op_write();
        }
        if (!::testing::Test::HasFatalFailure()) check_times();
    }
    if (trace != nullptr) std::fclose(trace);
    if (::testing::Test::HasFatalFailure()) {
        watchdog_stop();
        stop_server_under_test(server, 15000);
        return;
    }
    step("final end of stream");
    // Without keeping the device, so that the last recordings are finished and can be verified
    // before the server is stopped.
    zorvalin_end_stream(client, 0);
    device_is_closed();
    const int32_t exit_code = stop_server_under_test(server, 30000);
    watchdog_stop();
    EXPECT_EQ(exit_code, 0) << "the server's exit code; seed " << seed;
    std::printf("soak: seed %" PRIu64 ", %.0f s: %" PRId64 " steps, %" PRId64 " commands, %" PRId64
                " writes (%" PRId64 " bytes), %" PRId64 " opens (%" PRId64 " refused), %" PRId64
                " seeks, %" PRId64 " pauses, %" PRId64 " drains, %" PRId64 " ends, %" PRId64
                " resets, %" PRId64 " settings; %" PRId64 " recordings with %" PRId64
                " frames compared\n",
                seed, seconds, figures.steps, figures.commands, figures.writes, figures.bytes,
                figures.opens, figures.failed_opens, figures.seeks, figures.pauses, figures.drains,
                figures.ends, figures.resets, figures.settings, figures.recordings,
                figures.verified_frames);
}

uint64_t soak_seed() {
    const char* text = std::getenv("ZORVALIN_SOAK_SEED");
    // Unset and empty both mean a seed from the clock. Text that is no number gives seed 0.
    if (text != nullptr && *text != '\0') return std::strtoull(text, nullptr, 10);
    return static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) %
           1000000007u;
}

double soak_seconds() {
    const char* text = std::getenv("ZORVALIN_SOAK_SECONDS");
    // atof gives 0 for text that is no number, so that, zero and negative values all fall back to
    // 20 seconds.
    const double value = text != nullptr ? std::atof(text) : 0;
    return value > 0 ? value : 20;
}

TEST(Soak, RandomOperationsKeepEveryPromise) {
    const uint64_t seed = soak_seed();
    const double seconds = soak_seconds();
    std::printf("soak: seed %" PRIu64 " for %.0f s (ZORVALIN_SOAK_SEED, ZORVALIN_SOAK_SECONDS)\n",
                seed, seconds);
    // Puts the seed out before the run starts, so it is known even if the process does not reach
    // the summary.
    std::fflush(stdout);
    Soak soak(seed, seconds);
    soak.run();
}

}  // namespace
