/*
 * Makes the record that the driver's callbacks serve and takes it apart again; creation hands a
 * half-made record to the same teardown, which therefore checks each resource before releasing it.
 */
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
    // No lock means creation failed before any device could be opened, so there is nothing to
    // close. Closing comes first, while the lock and event still exist.
    if (e->device.engine_lock != nullptr) close_device(*e);
    if (callback_device() == &e->device) asio_callbacks_for(nullptr);
    if (e->service_event != nullptr) event_close(e->service_event);
    if (e->device.engine_lock != nullptr) lock_destroy(e->device.engine_lock);
    delete e;
}

void store_settings(OutputEngine& e, const StreamSettings& s) { store_live_settings(e.settings, s); }
