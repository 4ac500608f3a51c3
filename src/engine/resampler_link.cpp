#include "engine/resampler_link.h"

#include "engine/engine.h"

// No resampler can be created yet: every stream is fed to the device at its own rate,
// exactly as when the ratio is not supported.
void link_resampler(uint32_t* rate, int32_t* is_float, int32_t* bits, int32_t channels) {
    OutputEngine& e = *engine;
    e.resampler_in_rate = static_cast<int32_t>(*rate);
    e.resampler_in_float = *is_float;
    e.resampler_in_bits = *bits;
    e.resampler_in_channels = channels;
}

void unlink_resampler() { engine->resampler_request = nullptr; }
