// Fuzzes the command dispatch of both channels in-process: the engine, the resampling worker
// and real sim drivers in fast mode, driven through execute_control_command and
// execute_realtime_command on a 16 MiB block of our own, exactly as the two server threads
// call them. An input is a sequence of steps: words poked anywhere in the block's command
// areas, raw commands of either channel, and shortcuts that store settings, open a stream
// or write PCM with values that matter.
//
// Each input runs on a fresh engine and ends in bounded time. The one wait the server does
// not bound, a write larger than the room while nothing drains the rings, is not
// generated: like a client, the harness asks for the writable space before every write and
// sends at most that much (and at most 64 KiB, to keep inputs fast).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "asio/host.h"
#include "device/device_state.h"
#include "engine/engine_lifetime.h"
#include "engine/stream_operations.h"
#include "fuzz_input.h"
#include "platform/driver_registry.h"
#include "platform/platform.h"
#include "resample/resampler_worker.h"
#include "protocol/common_buffer.h"
#include "protocol/settings_words.h"
#include "server/control_channel.h"
#include "server/realtime_channel.h"

namespace {

constexpr int32_t max_steps = 64;
constexpr int32_t max_write_bytes = 65536;

// The drivers the engine can choose from, listed in this order (index 0 to 3); the last
// registration names a library that does not exist and is not listed.
struct FuzzDriver {
    const char* key;
    const char* settings;
    bool library_present;
};

const FuzzDriver fuzz_drivers[] = {
    {"0-mixed",
     "outputs=4;types=18,16,19,20;buffer=64;latency_out=64;"
     "rates=44100,48000,96000,22050,8000,192000;mode=fast;message_thread=3:6",
     true},
    {"1-messages",
     "outputs=2;types=17,2;buffer=32;min=16;max=256;rates=48000,44100;mode=fast;"
     "message_after=40:3,90:4,150:6;after_message_buffer=48;"
     "after_message_latency=100;start_switch=1;output_ready=0",
     true},
    {"2-refusals", "outputs=3;types=18,25,3;buffer=128;rates=44100;mode=fast;message_in_create=3,4",
     true},
    {"3-init-fails", "init=fail", true},
    {"4-missing", "", false},
};

// ZORVALIN_FUZZ_TRACE=1 prints every exchange, to read what a saved input does.
bool tracing = false;

uint8_t* block = nullptr;
OutputEngine* engine = nullptr;  // a fresh one for every input
size_t block_dirty_end = 0;  // PCM bytes beyond the command areas that an input wrote

#ifdef _WIN32
void set_environment(const char* name, const std::string& value) {
    _putenv_s(name, value.c_str());
}
#else
void set_environment(const char* name, const std::string& value) {
    setenv(name, value.c_str(), 1);
}
#endif

std::string program_path(const char* file_name) {
    char folder[1024];
    if (!executable_folder(folder, sizeof folder)) return file_name;
    return std::string(folder) + file_name;
}

std::filesystem::path registry_folder;

void remove_registry_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(registry_folder, ignored);
}

bool register_drivers() {
    // On Linux the registry is a folder of our own, gone at exit; on Windows it is the
    // system's.
    registry_folder = std::filesystem::temp_directory_path() /
                      ("zorvalin-fuzz-drivers-" + std::to_string(current_process_id()));
    set_environment("ZORVALIN_DRIVER_DIR", registry_folder.string());
    std::atexit(remove_registry_folder);
    for (const InstalledDriver& d : installed_drivers_list()) installed_driver_unregister(d.key);
    int32_t index = 0;
    for (const FuzzDriver& d : fuzz_drivers) {
        char clsid[64];
        std::snprintf(clsid, sizeof clsid, "{5A0E7A10-2B6C-4D1E-9F00-F0220000000%d}", index++);
        const std::string library = d.library_present ? program_path(ZORVALIN_SIM_NAME)
                                                      : program_path("missing-driver.dll");
        installed_driver_unregister(d.key);
        if (!installed_driver_register(d.key, d.key, clsid, library, d.settings)) return false;
    }
    return true;
}

bool set_up() {
    if (!register_drivers()) {
        std::fprintf(stderr, "dispatch fuzzer: cannot register the sim drivers\n");
        return false;
    }
    PlatformEvent* worker_stop = event_create();
    PlatformEvent* worker_ready = event_create();
    static ResamplerWorkerStart start{worker_stop, worker_ready};
    resampler_worker = thread_start(resampler_worker_main, &start);
    if (resampler_worker == nullptr) return false;
    event_wait(worker_ready, wait_forever);
    if (asio_driver_list_build() != 4) {
        std::fprintf(stderr, "dispatch fuzzer: expected 4 listed drivers, found %d\n",
                     asio_driver_list_count());
        return false;
    }
    block = static_cast<uint8_t*>(std::calloc(common_buffer_size, 1));
    return block != nullptr;
}

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "dispatch fuzzer: engine invariant broken: %s\n", what);
    std::abort();
}

// What the engine promises between commands, looked at from inside: the ring positions
// agree (under the lock the buffer switch takes), and an open stream has a channel set the
// device has, a feed format the converters know, storage and a converter on every active
// ring, and less than one frame carried.
void check_invariants() {
    const OutputEngine& e = *engine;
    const DeviceState& d = e.device;
    if (!e.device_open) return;
    lock_enter(d.engine_lock);
    const int32_t fill = d.ring.fill;
    const bool rings_agree = d.ring.frames > 0 && fill >= 0 && fill <= d.ring.frames &&
                             d.ring.read_pos >= 0 && d.ring.read_pos < d.ring.frames &&
                             d.ring.write_pos >= 0 && d.ring.write_pos < d.ring.frames &&
                             d.ring.write_pos == (d.ring.read_pos + fill) % d.ring.frames;
    lock_leave(d.engine_lock);
    if (!rings_agree) broken("ring positions");
    if (!e.stream_open) return;
    if (d.active_channels < 1 || e.latched.first_channel + d.active_channels > e.device_outputs) {
        broken("channel set");
    }
    const bool format_known = e.feed.is_float == 1
                                  ? e.feed.bits == 32 || e.feed.bits == 64
                                  : e.feed.is_float == 0 && (e.feed.bits == 8 || e.feed.bits == 16 ||
                                                           e.feed.bits == 24 || e.feed.bits == 32);
    if (!format_known || e.feed.frame_bytes != e.feed.bits / 8 * e.stream.channels) broken("feed format");
    for (uint32_t k = 0; k < d.active_channels; ++k) {
        if (d.channel_rings[k].storage == nullptr || d.channel_rings[k].converter == nullptr) {
            broken("an active ring without storage or converter");
        }
    }
    if (e.carry.bytes < 0 || e.carry.bytes >= e.feed.frame_bytes) broken("carried bytes");
    if (e.resampler.request != nullptr && (e.feed.is_float != 1 || e.feed.bits != 64)) {
        broken("a resampler feeding other than 64-bit float");
    }
}

// What the control thread does between commands: work a reset request left for it.
void serve_pending_work() {
    if (event_wait(engine->service_event, 0) != WaitResult::first) return;
    std::lock_guard<std::mutex> command(engine->command_lock);
    service_engine(*engine);
}

// One control exchange; answers false after command 2, when the server would have ended.
bool control(int32_t code) {
    serve_pending_work();
    store_word(block, control_command_offset, code);
    bool quit = false;
    int32_t result;
    {
        std::lock_guard<std::mutex> command(engine->command_lock);
        result = execute_control_command(*engine, block, &quit);
    }
    store_word(block, control_command_offset, result);
    if (tracing) {
        std::fprintf(stderr, "control %d (%d, %d, %d | keep %d) -> %d\n", code,
                     load_word(block, control_argument1_offset),
                     code == control_write ? 0 : load_word(block, control_argument2_offset),
                     code == control_write ? 0 : load_word(block, control_argument3_offset),
                     load_word(block, keep_open_request_offset), result);
    }
    return !quit;
}

void realtime(int32_t code) {
    store_word(block, realtime_command_offset, code);
    if (tracing) {
        std::fprintf(stderr, "realtime %d (", code);
        for (int32_t i = 0; i < settings_word_count; ++i) {
            std::fprintf(stderr, i == 0 ? "%d" : ", %d",
                         load_word(block, settings_offset + 4 * static_cast<size_t>(i)));
        }
    }
    execute_realtime_command(*engine, block);
    if (tracing) std::fprintf(stderr, ") -> %d\n", load_word(block, realtime_command_offset));
}

// Sends the write in the block as a client would: no more than the writable space.
bool write_within_room() {
    const int32_t count = load_word(block, control_argument1_offset);
    if (count > 0) {
        store_word(block, control_command_offset, control_writable_bytes);
        int32_t room;
        {
            std::lock_guard<std::mutex> command(engine->command_lock);
            bool quit = false;
            room = execute_control_command(*engine, block, &quit);
        }
        int32_t allowed = count < room ? count : room;
        if (allowed > max_write_bytes) allowed = max_write_bytes;
        store_word(block, control_argument1_offset, allowed);
    }
    return control(control_write);
}

void poke_pcm(FuzzInput& in) {
    const size_t offset = fuzz_u16(in);
    uint8_t bytes[64];
    const size_t n = fuzz_below(in, sizeof bytes + 1);
    fuzz_take_bytes(in, bytes, n);
    std::memcpy(block + pcm_data_offset + offset, bytes, n);
    if (pcm_data_offset + offset + n > block_dirty_end)
        block_dirty_end = pcm_data_offset + offset + n;
}

void store_settings_shortcut(FuzzInput& in) {
    static const int32_t windows[] = {0, 1, -1};
    static const int32_t driver_indexes[] = {0, 1, 2, 3, 4, -1};
    static const int32_t priorities[] = {0, 1, 2, 3, -1};
    static const int32_t depths[] = {0, 1, 3, 10, -1, 2047};
    static const int32_t channels[] = {0, 1, 2, 3, -1};
    static const int32_t flags[] = {0, 1, 5, -1};
    static const int32_t rates[] = {48000, 44100, 96000, 0, -1, 8000, 192000};
    static const int32_t qualities[] = {0, 1, 2, 3, -1, 4};
    const int32_t words[settings_word_count] = {
        fuzz_pick_or_any(in, windows),    fuzz_pick_or_any(in, driver_indexes),
        fuzz_pick_or_any(in, priorities), fuzz_pick_or_any(in, priorities),
        fuzz_pick_or_any(in, depths),     fuzz_pick_or_any(in, channels),
        fuzz_pick_or_any(in, flags),      fuzz_pick_or_any(in, flags),
        fuzz_pick_or_any(in, flags),      fuzz_pick_or_any(in, flags),
        fuzz_pick_or_any(in, priorities), fuzz_pick_or_any(in, rates),
        fuzz_pick_or_any(in, qualities)};
    for (int32_t i = 0; i < settings_word_count; ++i) {
        store_word(block, settings_offset + 4 * static_cast<size_t>(i), words[i]);
    }
    realtime(realtime_store_settings);
}

bool open_shortcut(FuzzInput& in) {
    static const int32_t rates[] = {44100, 48000, 96000, 22050, 8000, 192000, 0, 1, -1, INT32_MAX};
    static const int32_t bits[] = {16, 24, 32, 8, -32, -64, 0, 12, -16, 64, -1, INT32_MIN};
    static const int32_t channels[] = {2, 1, 3, 4, 0, -1, 5, INT32_MAX};
    store_word(block, control_argument1_offset, fuzz_pick_or_any(in, rates));
    store_word(block, control_argument2_offset, fuzz_pick_or_any(in, bits));
    store_word(block, control_argument3_offset, fuzz_pick_or_any(in, channels));
    return control(control_open_stream);
}

bool write_shortcut(FuzzInput& in) {
    static const int32_t counts[] = {4096, 1, 3, 7, 64, 1000, 65536, 0, -1, INT32_MAX, INT32_MIN};
    store_word(block, control_argument1_offset, fuzz_pick_or_any(in, counts));
    return write_within_room();
}

// Runs one step; false when the input has ended the server (command 2).
bool run_step(FuzzInput& in) {
    static const int32_t control_codes[] = {5, 6, 7, 8, 9, 10, 11, 2, 0, 1, 3, 4, 12, -1};
    static const int32_t realtime_codes[] = {0, 1, 3, 4, 12, 13, 14, 15, 2, 16, -1};
    static const int32_t control_words[] = {keep_open_request_offset, control_argument1_offset,
                                            control_argument2_offset, control_argument3_offset};
    switch (fuzz_below(in, 9)) {
        case 0: {
            const size_t offset = static_cast<size_t>(control_words[fuzz_below(in, 4)]);
            store_word(block, offset, fuzz_pick_or_any(in, fuzz_extreme_words));
            return true;
        }
        case 1: {
            // Any word of the real-time area: the driver index and the thirteen settings.
            const size_t offset =
                realtime_argument_offset + 4 * fuzz_below(in, settings_word_count);
            store_word(block, offset, fuzz_pick_or_any(in, fuzz_extreme_words));
            return true;
        }
        case 2: {
            const int32_t code = fuzz_pick_or_any(in, control_codes);
            return code == control_write ? write_within_room() : control(code);
        }
        case 3:
            realtime(fuzz_pick_or_any(in, realtime_codes));
            return true;
        case 4:
            store_settings_shortcut(in);
            return true;
        case 5:
            return open_shortcut(in);
        case 6:
            return write_shortcut(in);
        case 7:
            poke_pcm(in);
            return true;
        default:
            sleep_ms(fuzz_below(in, 3));  // lets the driver's thread and its messages run
            return true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* trace = std::getenv("ZORVALIN_FUZZ_TRACE");
    tracing = trace != nullptr && trace[0] == '1';
    if (!set_up()) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A fresh engine and a clean block for every input.
    engine_destroy(engine);
    engine = engine_create();
    if (engine == nullptr) std::abort();
    std::memset(block, 0, block_dirty_end > 4096 ? block_dirty_end : 4096);
    block_dirty_end = 0;

    FuzzInput in = fuzz_input(data, size);
    for (int32_t step = 0; step < max_steps && !fuzz_done(in); ++step) {
        if (!run_step(in)) break;
        check_invariants();
    }
    serve_pending_work();
    return 0;
}
