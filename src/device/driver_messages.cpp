#include "device/buffer_switch.h"

void (*reset_request_handler)() = nullptr;

ASIOCallbacks asio_callbacks = {};

void fill_asio_callbacks() {
    asio_callbacks.bufferSwitch = bufferSwitch;
    asio_callbacks.sampleRateDidChange = sampleRateDidChange;
    asio_callbacks.asioMessage = asioMessage;
    asio_callbacks.bufferSwitchTimeInfo = bufferSwitchTimeInfo;
}

void sampleRateDidChange(double) {}

// Answered with no time information: the host tells drivers it does not support it, but
// some call this callback all the same.
ASIOTime* bufferSwitchTimeInfo(ASIOTime*, int32_t, ASIOBool) { return nullptr; }

static void ask_for_reset() {
    if (reset_request_handler != nullptr) reset_request_handler();
}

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
        case kAsioSupportsInputMonitor:
            return 1;
        default:
            return 0;
    }
}
