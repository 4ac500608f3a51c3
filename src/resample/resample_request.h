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
};

struct ResampleRequest {
    int32_t command;
    int32_t result;    // peek_output, output_size: bytes; create: 1 when a resampler was made
    int32_t argument;  // create: priority; append: bytes; peek: capacity; consume: bytes
    int32_t input_rate;
    int32_t output_rate;
    int32_t input_float;
    int32_t output_float;
    int32_t input_bits;
    int32_t output_bits;
    int32_t channels;
    int32_t quality;
    const uint8_t* input_data;
    uint8_t* output_data;
    PlatformEvent* done_event;
};

// Runs command on the worker and waits for it to complete; result and output_data are then
// valid. False when the request could not be handed to the worker (no worker, or no event).
bool send_resample_request(ResampleRequest* request, int32_t command);
