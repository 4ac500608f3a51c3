// The request block through which other threads drive the resampling worker, and the
// synchronous call that hands one request to it.
#pragma once

#include <cstdint>

#include "platform/platform.h"

enum ResampleCommand : int32_t {
    resample_create = 0,
    resample_destroy = 1,
    resample_append_and_process = 2,
    resample_finish = 3,
    resample_peek_output = 4,
    resample_consume_output = 5,
    resample_reset_buffers = 6,
    resample_output_size = 7,
    // The requests of one resampled write in one: append_and_process of argument bytes from
    // input_data, then peek_output with capacity (consume_bytes is removed first, as before
    // every command).
    resample_write = 8,
};

// One block per resampler. Its completion event is made by its first request and kept for
// the next ones; deleting the block closes it.
struct ResampleRequest {
    ResampleRequest() = default;
    ~ResampleRequest();
    ResampleRequest(const ResampleRequest&) = delete;
    ResampleRequest& operator=(const ResampleRequest&) = delete;

    int32_t command = 0;
    int32_t result = 0;    // peek_output, output_size, write: bytes; create: 1 when made
    int32_t argument = 0;  // create: priority; append, write: bytes; peek: capacity;
                           // consume: bytes
    int32_t input_rate = 0;
    int32_t output_rate = 0;
    int32_t input_float = 0;
    int32_t output_float = 0;
    int32_t input_bits = 0;
    int32_t output_bits = 0;
    int32_t channels = 0;
    int32_t quality = 0;
    const uint8_t* input_data = nullptr;
    uint8_t* output_data = nullptr;
    PlatformEvent* done_event = nullptr;
    // Output bytes the caller took since its last request. Every command removes them first
    // and clears the field, so a write leaves its consume to whatever request comes next.
    int32_t consume_bytes = 0;
    int32_t capacity = 0;       // write: capacity of the peek at the end
    // Answered by every request: input bytes the resampler wants before it can make more
    // output, once the caller has taken what a peek answered (0 while output is left).
    int32_t input_wanted = 0;
};

// Runs command on the worker and waits for it to complete; result and output_data are then
// valid. False when the request could not be handed to the worker (no worker, or no event).
bool send_resample_request(ResampleRequest* request, int32_t command);

// The same in two halves, for a caller with work of its own while the request runs (the
// rings to feed while a slow create designs its filters): queue_resample_request hands it
// over (false as above); resample_request_done waits up to timeout_ms for its completion.
// Until it answers true the block belongs to the worker.
bool queue_resample_request(ResampleRequest* request, int32_t command);
bool resample_request_done(ResampleRequest* request, int32_t timeout_ms);
