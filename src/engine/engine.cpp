#include "engine/engine_lifetime.h"

#include "device/buffer_switch.h"
#include "device/clock.h"
#include "engine/stream_operations.h"

static void reset_requested_by_driver(void* owner) {
    request_reset(*static_cast<OutputEngine*>(owner));
}

OutputEngine* engine_create() {
    OutputEngine* e = new OutputEngine();
    e->device.engine_lock = lock_create();
    e->service_event = event_create();
    if (e->device.engine_lock == nullptr || e->service_event == nullptr) {
        engine_destroy(e);
        return nullptr;
    }
    clock_initialise(e->device);
    e->device.reset_requested = reset_requested_by_driver;
    e->device.reset_owner = e;
    asio_callbacks_for(&e->device);
    return e;
}

void engine_destroy(OutputEngine* e) {
    if (e == nullptr) return;
    if (e->device.engine_lock != nullptr) close_device(*e);
    if (callback_device() == &e->device) asio_callbacks_for(nullptr);
    if (e->service_event != nullptr) event_close(e->service_event);
    if (e->device.engine_lock != nullptr) lock_destroy(e->device.engine_lock);
    delete e;
}

void store_settings(OutputEngine& e, const StreamSettings& s) {
    // A handle is sign-extended from the 32-bit word, as the system widens window handles.
    if (s.client_window != 0) e.client_window = static_cast<int64_t>(s.client_window);
    e.driver_index = s.driver_index;
    e.process_priority = s.process_priority;
    e.thread_priority = s.thread_priority;
    e.buffer_depth = s.buffer_depth;
    e.first_channel = s.first_channel;
    e.keep_device_open = s.keep_device_open != 0;
    e.mono_to_stereo = s.mono_to_stereo != 0;
    e.input_monitor = s.input_monitor != 0;
    e.resample_enabled = s.resample_enabled != 0;
    e.resampler_priority = s.resampler_priority;
    e.resample_rate = static_cast<uint32_t>(s.resample_rate);
    e.resample_quality = s.resample_quality;
}
