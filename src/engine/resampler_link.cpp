#include "engine/resampler_link.h"

#include "resample/resample_request.h"

void resampler_call(OutputEngine& e, int32_t command) {
    send_resample_request(e.resampler_request, command);
}

void unlink_resampler(OutputEngine& e) {
    if (e.resampler_request == nullptr) return;
    resampler_call(e, resample_destroy);
    delete e.resampler_request;
    e.resampler_request = nullptr;
}

void restart_resampler_counts(OutputEngine& e) {
    e.resampler_bytes_in = 0;
    e.resampler_frames_out = 0;
}

void forget_resampler_input(OutputEngine& e) {
    e.resampler_in_rate = 0;
    e.resampler_in_float = -1;
    e.resampler_in_bits = 0;
    e.resampler_in_channels = 0;
}

// Asks the worker for a resampler from rate to the latched resample rate; answers the
// request block, or none when the worker made no resampler.
static ResampleRequest* create_linked_resampler(const OutputEngine& e, uint32_t rate,
                                                int32_t is_float, int32_t bits,
                                                int32_t channels) {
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

bool resampler_serves(const OutputEngine& e, uint32_t rate, int32_t is_float, int32_t bits,
                      int32_t channels) {
    return static_cast<int32_t>(rate) == e.resampler_in_rate && is_float == e.resampler_in_float &&
           bits == e.resampler_in_bits && channels == e.resampler_in_channels;
}

void replace_resampler(OutputEngine& e, uint32_t rate, int32_t is_float, int32_t bits,
                       int32_t channels) {
    unlink_resampler(e);
    restart_resampler_counts(e);
    if (rate != e.latched_resample_rate) {
        e.resampler_request = create_linked_resampler(e, rate, is_float, bits, channels);
    }
    e.resampler_in_rate = static_cast<int32_t>(rate);
    e.resampler_in_float = is_float;
    e.resampler_in_bits = bits;
    e.resampler_in_channels = channels;
}

void resampled_feed_format(const OutputEngine& e, uint32_t* rate, int32_t* is_float,
                           int32_t* bits) {
    if (e.resampler_request == nullptr) return;
    *rate = e.latched_resample_rate;
    *is_float = 1;
    *bits = 64;
}
