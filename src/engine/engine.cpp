#include "engine/engine.h"

#include "device/buffer_switch.h"
#include "device/clock.h"
#include "device/device_state.h"

OutputEngine* engine = nullptr;
std::mutex engine_command_lock;
PlatformEvent* engine_service_event = nullptr;
PlatformThread* realtime_thread = nullptr;

std::atomic<uint32_t> stream_rate{0};
int32_t stream_bits = 0;
int32_t stream_channels = 0;
std::atomic<int32_t> frame_bytes{0};
std::atomic<uint32_t> device_rate{0};
int32_t feed_is_float = -1;
int32_t feed_bits = 0;
int32_t feed_sample_bytes = 0;
int32_t feed_frame_bytes = 0;

bool engine_create() {
    engine_lock = lock_create();
    engine_service_event = event_create();
    if (engine_lock == nullptr || engine_service_event == nullptr) {
        engine_destroy();
        return false;
    }
    clock_initialise();
    fill_asio_callbacks();
    reset_request_handler = request_reset;
    engine = new OutputEngine();
    return true;
}

void engine_destroy() {
    if (engine != nullptr) {
        close_device();
        delete engine;
        engine = nullptr;
    }
    reset_request_handler = nullptr;
    if (engine_service_event != nullptr) event_close(engine_service_event);
    engine_service_event = nullptr;
    if (engine_lock != nullptr) lock_destroy(engine_lock);
    engine_lock = nullptr;
}

void store_settings(const int32_t words[13]) {
    OutputEngine& e = *engine;
    // A handle is sign-extended from the 32-bit word, as the system widens window handles.
    if (words[0] != 0) e.client_window = static_cast<int64_t>(words[0]);
    e.driver_index = words[1];
    e.process_priority = words[2];
    e.thread_priority = words[3];
    e.buffer_depth = words[4];
    e.first_channel = words[5];
    e.keep_device_open = words[6] != 0;
    e.mono_to_stereo = words[7] != 0;
    e.input_monitor = words[8] != 0;
    e.resample_enabled = words[9] != 0;
    e.resampler_priority = words[10];
    e.resample_rate = static_cast<uint32_t>(words[11]);
    e.resample_quality = words[12];
}
