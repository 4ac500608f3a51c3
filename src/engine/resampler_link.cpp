/*
 * Keeps the engine's link to the worker's resampler: its request block, the input it serves and
 * the counts of what went in and came out. Replacing it destroys the old one, zeroes the counts
 * and links a new one only where the rates differ. The counts then tell how much of the output
 * still belongs to the input.
 */
#include "engine/resampler_link.h"

#include <algorithm>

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

// Only the recorded input goes back to rate 0; the request, the counts and input_frame_bytes stay,
// because output_frames_due still needs them to cut the output after a finish.
void forget_resampler_input(OutputEngine& e) { e.resampler.input = ResamplerInput{}; }

ResampleRequest* new_resampler_request(const OutputEngine& e, const ResamplerInput& in) {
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
    return request;
}

// Asks the worker for a resampler from the input's rate to the latched resample rate;
// answers the request block, or none when the worker made no resampler.
static ResampleRequest* create_linked_resampler(const OutputEngine& e, const ResamplerInput& in) {
    ResampleRequest* request = new_resampler_request(e, in);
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
    // Recorded even when no resampler was made, so resampler_serves answers true for the same
    // input and the failed create is not repeated.
    record_resampler_input(e, in);
}

void record_resampler_input(OutputEngine& e, const ResamplerInput& in) {
    e.resampler.input = in;
    e.resampler.input_frame_bytes = in.bits / 8 * in.channels;
}

int64_t output_frames_due(const OutputEngine& e, int64_t frames) {
    const ResampleRequest* r = e.resampler.request;
    if (e.resampler.input_frame_bytes <= 0) return frames;
    // The input's own frame size: the stream's may already be the next one's.
    const int64_t input_frames = e.resampler.bytes_in / e.resampler.input_frame_bytes;
    // Rounded up: 1000 frames in at 44100 give 1089 due at 48000; with 1000 already taken, 89 of
    // 200 waiting frames pass. A negative frames_out, set for a join's leading silence, raises the
    // amount due by that lead.
    const int64_t due = (input_frames * r->output_rate + r->input_rate - 1) / r->input_rate;
    return std::clamp<int64_t>(due - e.resampler.frames_out, 0, frames);
}

FeedInput resampled_feed(const OutputEngine& e, const FeedInput& in) {
    if (e.resampler.request == nullptr) return in;
    return {e.latched.resample_rate, true, 64};
}
