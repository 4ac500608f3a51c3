#include <atomic>

#include "device/buffer_switch.h"

namespace {

// The record the callbacks serve; written before a driver is handed the callbacks.
std::atomic<DeviceState*> attached_device{nullptr};

ASIOCallbacks asio_callbacks = {bufferSwitch, sampleRateDidChange, asioMessage,
                                bufferSwitchTimeInfo};

void ask_for_reset() {
    DeviceState* device = callback_device();
    if (device != nullptr && device->reset_requested != nullptr) {
        device->reset_requested(device->reset_owner);
    }
}

}  // namespace

ASIOCallbacks* asio_callbacks_for(DeviceState* device) {
    attached_device.store(device, std::memory_order_release);
    return &asio_callbacks;
}

DeviceState* callback_device() { return attached_device.load(std::memory_order_acquire); }

void sampleRateDidChange(double) {}

// Answered with no time information: the host tells drivers it does not support it, but
// some call this callback all the same.
ASIOTime* bufferSwitchTimeInfo(ASIOTime*, int32_t, ASIOBool) { return nullptr; }

int32_t asioMessage(int32_t selector, int32_t value, void*, double*) {
    switch (selector) {
        case kAsioSelectorSupported:
            switch (value) {
                case kAsioEngineVersion:
                case kAsioResetRequest:
                case kAsioBufferSizeChange:
                case kAsioResyncRequest:
                case kAsioLatenciesChanged:
                case kAsioSupportsTimeInfo:
                case kAsioSupportsTimeCode:
                case kAsioSupportsInputMonitor:
                    return 1;
                default:
                    return 0;
            }
        case kAsioEngineVersion:
            return 2;
        case kAsioResetRequest:
        case kAsioBufferSizeChange:
        case kAsioLatenciesChanged:
            ask_for_reset();
            return 1;
        case kAsioResyncRequest:
            // Understood, and nothing to do: the play position counts the frames the buffer
            // switches hand over, never the driver's sample position, so a driver's lost
            // samples leave nothing to resynchronise. 0 says so; a driver may always send it.
            return 0;
        case kAsioSupportsInputMonitor:
            return 1;
        default:
            return 0;
    }
}
