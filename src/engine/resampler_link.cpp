#include "engine/resampler_link.h"

#include "engine/engine.h"
#include "resample/resample_request.h"

void resampler_call(int32_t command) {
    send_resample_request(engine->resampler_request, command);
}

void unlink_resampler() {
    OutputEngine& e = *engine;
    if (e.resampler_request == nullptr) return;
    resampler_call(resample_destroy);
    delete e.resampler_request;
    e.resampler_request = nullptr;
}

// Asks the worker for a resampler from rate to the latched resample rate; answers the
// request block, or none when the worker made no resampler.
static ResampleRequest* create_linked_resampler(uint32_t rate, int32_t is_float, int32_t bits,
                                                int32_t channels) {
    const OutputEngine& e = *engine;
    ResampleRequest* request = new ResampleRequest{};
    request->argument = e.resampler_priority;
    request->input_rate = static_cast<int32_t>(rate);
    request->output_rate = static_cast<int32_t>(e.latched_resample_rate);
    request->input_float = is_float;
    request->output_float = 1;
    request->input_bits = bits;
    request->output_bits = 64;
    request->channels = channels;
    request->quality = e.latched_resample_quality;
    if (!send_resample_request(request, resample_create) || request->result == 0) {
        delete request;  // the worker holds nothing for it
        return nullptr;
    }
    return request;
}

void link_resampler(uint32_t* rate, int32_t* is_float, int32_t* bits, int32_t channels) {
    OutputEngine& e = *engine;
    const bool same = static_cast<int32_t>(*rate) == e.resampler_in_rate &&
                      *is_float == e.resampler_in_float && *bits == e.resampler_in_bits &&
                      channels == e.resampler_in_channels;
    if (!same) {
        flush_stream();  // everything accepted so far reaches the rings first
        unlink_resampler();
        if (*rate != e.latched_resample_rate) {
            e.resampler_request = create_linked_resampler(*rate, *is_float, *bits, channels);
        }
        e.resampler_in_rate = static_cast<int32_t>(*rate);
        e.resampler_in_float = *is_float;
        e.resampler_in_bits = *bits;
        e.resampler_in_channels = channels;
    }
    if (e.resampler_request != nullptr) {
        *rate = e.latched_resample_rate;
        *is_float = 1;
        *bits = 64;
    }
}
