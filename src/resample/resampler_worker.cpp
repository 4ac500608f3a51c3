#include "resample/resampler_worker.h"

#include <algorithm>
#include <cstring>

#include "resample/resample_request.h"
#include "resample/resampler_base.h"
#include "resample/resampler_factory.h"

PlatformThread* resampler_worker = nullptr;

namespace {

// The worker's own state; only the worker thread touches it.
Resampler_base* current_resampler = nullptr;

void destroy_current() {
    delete current_resampler;
    current_resampler = nullptr;
}

void create(ResampleRequest* r) {
    destroy_current();
    current_thread_set_priority(r->argument);
    current_resampler = create_resampler(r->input_rate, r->output_rate, r->input_float,
                                         r->output_float, r->input_bits, r->output_bits,
                                         r->channels, r->quality);
    r->result = current_resampler != nullptr ? 1 : 0;
    // A worker that holds nothing has no work to be raised for.
    if (current_resampler == nullptr) current_thread_set_priority(0);
}

void consume_output(ByteBuffer& output, int32_t n) {
    if (n <= 0) return;
    if (n >= output.size) {
        output.size = 0;
        return;
    }
    std::memmove(output.data, output.data + n, static_cast<size_t>(output.size - n));
    output.size -= n;
}

void peek_output(ResampleRequest* r, Resampler_base* resampler, int32_t capacity) {
    r->result = 0;
    r->output_data = nullptr;
    if (resampler != nullptr) {
        const uint32_t pending = static_cast<uint32_t>(resampler->output_buffer.size);
        r->result = static_cast<int32_t>(std::min(pending, static_cast<uint32_t>(capacity)));
        r->output_data = resampler->output_buffer.data;
    }
}

void append_and_process(ResampleRequest* r, Resampler_base* resampler) {
    if (resampler != nullptr && r->argument > 0) {
        append_bytes(&resampler->input_buffer, r->input_data, r->argument);
        resampler->process_input(false);
    }
}

void run_request(void* argument) {
    ResampleRequest* r = static_cast<ResampleRequest*>(argument);
    Resampler_base* resampler = current_resampler;
    // Taken bytes go first: output_size then counts only what is still pending, and the
    // compaction of a write moves only what is left.
    if (resampler != nullptr) consume_output(resampler->output_buffer, r->consume_bytes);
    r->consume_bytes = 0;
    switch (r->command) {
        case resample_create:
            create(r);
            break;
        case resample_destroy:
            if (resampler != nullptr) {
                destroy_current();
                current_thread_set_priority(0);
            }
            break;
        case resample_append_and_process:
            append_and_process(r, resampler);
            break;
        case resample_finish:
            // The rest of the input, padded to a block; then one block of pure padding, which
            // brings out the last input frames still inside the filter's delay.
            if (resampler != nullptr) {
                resampler->process_input(true);
                resampler->process(resampler->input_buffer.data, 0, true);
            }
            break;
        case resample_peek_output:
            peek_output(r, resampler, r->argument);
            break;
        case resample_consume_output:
            if (resampler != nullptr) consume_output(resampler->output_buffer, r->argument);
            break;
        case resample_reset_buffers:
            if (resampler != nullptr) {
                resampler->input_buffer.size = 0;
                resampler->output_buffer.size = 0;
            }
            break;
        case resample_output_size:
            r->result = resampler != nullptr ? resampler->output_buffer.size : 0;
            break;
        case resample_write:
            append_and_process(r, resampler);
            peek_output(r, resampler, r->capacity);
            break;
        default:
            break;
    }
    const bool peeked = r->command == resample_peek_output || r->command == resample_write;
    r->input_wanted = current_resampler != nullptr
                          ? current_resampler->input_bytes_wanted(peeked ? r->result : 0)
                          : 0;
    event_set(r->done_event);
}

}  // namespace

void resampler_worker_main(void* start) {
    const ResamplerWorkerStart* s = static_cast<const ResamplerWorkerStart*>(start);
    PlatformEvent* stop = s->stop;
    current_resampler = nullptr;
    event_set(s->ready);
    wait_alertable(stop);
    destroy_current();
}

ResampleRequest::~ResampleRequest() {
    if (done_event != nullptr) event_close(done_event);
}

bool queue_resample_request(ResampleRequest* request, int32_t command) {
    if (resampler_worker == nullptr) return false;
    request->command = command;
    // Made once per block and reused: every request on a block completes before the next
    // is sent, so an auto-reset event is never set twice before its wait.
    if (request->done_event == nullptr) request->done_event = event_create();
    if (request->done_event == nullptr) return false;
    return thread_queue_call(resampler_worker, run_request, request);
}

bool resample_request_done(ResampleRequest* request, int32_t timeout_ms) {
    return event_wait(request->done_event, timeout_ms) == WaitResult::first;
}

bool send_resample_request(ResampleRequest* request, int32_t command) {
    const bool queued = queue_resample_request(request, command);
    if (queued) resample_request_done(request, wait_forever);
    return queued;
}
