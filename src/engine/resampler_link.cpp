#include "engine/resampler_link.h"

#include "resample/resample_request.h"

void resampler_call(OutputEngine& e, int32_t command) {
    send_resample_request(e.resampler.request, command);
}

void unlink_resampler(OutputEngine& e) {
    if (e.resampler.request == nullptr) return;
    resampler_call(e, resample_destroy);
    delete e.resampler.request;
    e.resampler.request = nullptr;
}

void restart_resampler_counts(OutputEngine& e) {
    e.resampler.bytes_in = 0;
    e.resampler.frames_out = 0;
}

void forget_resampler_input(OutputEngine& e) { e.resampler.input = ResamplerInput{}; }

// Asks the worker for a resampler from the input's rate to the latched resample rate;
// answers the request block, or none when the worker made no resampler.
static ResampleRequest* create_linked_resampler(const OutputEngine& e, const ResamplerInput& in) {
    ResampleRequest* request = new ResampleRequest{};
    request->argument = e.settings.resampler_priority;
    request->input_rate = static_cast<int32_t>(in.rate);
    request->output_rate = static_cast<int32_t>(e.latched.resample_rate);
    request->input_float = in.is_float ? 1 : 0;
    request->output_float = 1;
    request->input_bits = in.bits;
    request->output_bits = 64;
    request->channels = in.channels;
    request->quality = e.latched.resample_quality;
    if (!send_resample_request(request, resample_create) || request->result == 0) {
        delete request;  // the worker holds nothing for it
        return nullptr;
    }
    return request;
}

bool resampler_serves(const OutputEngine& e, const ResamplerInput& in) {
    return in == e.resampler.input;
}

void replace_resampler(OutputEngine& e, const ResamplerInput& in) {
    unlink_resampler(e);
    restart_resampler_counts(e);
    if (in.rate != e.latched.resample_rate) e.resampler.request = create_linked_resampler(e, in);
    e.resampler.input = in;
}

FeedInput resampled_feed(const OutputEngine& e, const FeedInput& in) {
    if (e.resampler.request == nullptr) return in;
    return {e.latched.resample_rate, true, 64};
}
