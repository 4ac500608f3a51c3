#include "engine/resampler_join.h"

#include <algorithm>
#include <cstring>

#include "device/buffer_switch.h"
#include "engine/resampler_link.h"
#include "engine/ring_feed.h"
#include "resample/resample_request.h"

namespace {

// The new resampler's response before its stream's start that is added onto the old
// output (at least), and the old resampler's response after its stream's end: enough for
// the ringing of a step at the band's edge to fall below 1e-3 of the step.
constexpr int32_t join_lead_frames = 512;
constexpr int32_t join_tail_frames = 512;

int64_t gcd(int64_t a, int64_t b) {
    while (b != 0) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Silence ahead of the new input, so that the new resampler's output starts that many
// frames before the stream does and holds all of both its filters' response to the start.
// A whole number of output frames (a multiple of the reduced ratio), at least the lead.
struct Lead {
    int64_t input_frames;
    int64_t output_frames;
};

Lead lead_for(int64_t input_rate, int64_t output_rate) {
    const int64_t g = gcd(input_rate, output_rate);
    const int64_t steps = (join_lead_frames + output_rate / g - 1) / (output_rate / g);
    return {steps * (input_rate / g), steps * (output_rate / g)};
}

// Hands the new resampler the lead's silence in the input's format (8-bit silence is 128).
void lead_with_silence(OutputEngine& e, const ResamplerInput& in, int64_t frames) {
    const bool unsigned_bytes = !in.is_float && in.bits == 8;
    std::vector<uint8_t> silence(static_cast<size_t>(frames * e.resampler.input_frame_bytes),
                                 unsigned_bytes ? 0x80 : 0);
    ResampleRequest* r = e.resampler.request;
    r->argument = static_cast<int32_t>(silence.size());
    r->input_data = silence.data();
    resampler_call(e, resample_append_and_process);
}

int64_t join_size(const ResamplerJoin& j) {
    return j.channels > 0 ? static_cast<int64_t>(j.frames.size()) / j.channels : 0;
}

// Moves the frames from j.stored up to j.held_from into the rings, as far as there is room.
void store_ready(OutputEngine& e) {
    ResamplerJoin& j = e.join;
    const int64_t ready = j.held_from - j.stored;
    if (ready <= 0) return;
    const uint8_t* source = reinterpret_cast<const uint8_t*>(j.frames.data() + j.stored * j.channels);
    j.stored += store_frames_now(e, source, static_cast<int32_t>(ready));
}

// Takes the finished old resampler's output: its stream's frames and the response after
// them; answers the stream's frames.
int64_t keep_old_output(OutputEngine& e) {
    ResampleRequest* r = e.resampler.request;
    ResamplerJoin& j = e.join;
    resampler_call(e, resample_output_size);
    r->argument = r->result;
    resampler_call(e, resample_peek_output);
    const int32_t channels = e.feed.frame_bytes / static_cast<int32_t>(sizeof(double));
    const int64_t frames = r->result / e.feed.frame_bytes;
    const int64_t kept = output_frames_due(e, frames);
    const int64_t tail = std::min<int64_t>(frames - kept, join_tail_frames);
    j.channels = channels;
    j.frames.resize(static_cast<size_t>((kept + tail) * channels));
    if (kept + tail > 0) std::memcpy(j.frames.data(), r->output_data, (kept + tail) * e.feed.frame_bytes);
    r->consume_bytes = r->result;
    return kept;
}

}  // namespace

bool resampler_join_possible(const OutputEngine& e, const ResamplerInput& next) {
    return e.resampler.request != nullptr && e.resampler.input.rate != 0 && !e.join.active &&
           !e.discard_writes && next.rate != e.latched.resample_rate &&
           next.channels == e.resampler.input.channels;
}

void hand_over_resampler(OutputEngine& e, const ResamplerInput& next) {
    ResamplerJoin& j = e.join;
    resampler_call(e, resample_finish);
    const int64_t kept = keep_old_output(e);
    unlink_resampler(e);
    restart_resampler_counts(e);
    record_resampler_input(e, next);
    j.stored = 0;
    j.held_from = std::max<int64_t>(kept - join_lead_frames, 0);
    j.finished = false;
    j.active = true;

    ResampleRequest* request = new_resampler_request(e, next);
    if (queue_resample_request(request, resample_create)) {
        while (!resample_request_done(request, 1)) store_ready(e);
    }
    if (request->result == 0) {
        // No resampler for the pair: the stream is fed as it comes, so the old output, its
        // end cut there, must be in the rings before the converters change.
        delete request;
        j.held_from = kept;
        for (;;) {
            store_ready(e);
            if (j.stored >= kept || e.discard_writes) break;
            if (e.start_pending) {
                start_driver(e.device);
                e.start_pending = false;
            }
            sleep_ms(1);
        }
        drop_join(e);
        return;
    }
    const Lead lead = lead_for(next.rate, e.latched.resample_rate);
    e.resampler.request = request;
    lead_with_silence(e, next, lead.input_frames);
    e.resampler.frames_out = -lead.output_frames;  // the lead comes before the new input
    j.held_from = std::max<int64_t>(kept - lead.output_frames, 0);
    j.next_add = kept - lead.output_frames;
}

bool feed_join(OutputEngine& e, int32_t n, const uint8_t* data) {
    ResamplerJoin& j = e.join;
    const int64_t size = join_size(j);
    ResampleRequest* r = e.resampler.request;
    if (r != nullptr) {
        const int32_t frame_bytes = e.feed.frame_bytes;
        const int64_t open = std::max<int64_t>(size - j.next_add, 0);
        r->argument = n;
        r->input_data = data;
        r->capacity = static_cast<int32_t>(open * frame_bytes);
        resampler_call(e, resample_write);
        e.resampler.bytes_in += n;
        const double* out = reinterpret_cast<const double*>(r->output_data);
        const int64_t frames = r->result / frame_bytes;
        for (int64_t f = 0; f < frames; ++f) {
            const int64_t at = j.next_add + f;
            if (at < 0) continue;  // before the old output kept: already in the rings
            for (int32_t c = 0; c < j.channels; ++c) j.frames[at * j.channels + c] += out[f * j.channels + c];
        }
        j.next_add += frames;
        e.resampler.frames_out += frames;
        r->consume_bytes = r->result;
        if (frames == 0 && j.finished) j.next_add = size;  // its input ended short of the join
    }
    if (j.next_add >= size) j.held_from = size;
    store_ready(e);
    if (j.stored < size || j.next_add < size) return true;
    drop_join(e);
    return false;
}

void finish_join(OutputEngine& e) { e.join.finished = true; }

void drop_join(OutputEngine& e) {
    ResamplerJoin& j = e.join;
    j.active = false;
    j.frames.clear();
    j.stored = 0;
    j.held_from = 0;
    j.next_add = 0;
    j.finished = false;
}
