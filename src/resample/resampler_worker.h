// The ResamplerWorker: the thread that owns the resampler. Other threads queue requests to
// it (resample_request.h) and wait for each to complete.
#pragma once

#include "platform/platform.h"

struct ResamplerWorkerStart {
    PlatformEvent* stop;
    PlatformEvent* ready;
};

// Thread body: marks that no resampler is held, sets ready, then serves queued requests in
// an alertable wait until stop is set; destroys a resampler it still holds before it ends.
void resampler_worker_main(void* start);

// The worker's thread, for queuing requests to it; set by the process start-up.
extern PlatformThread* resampler_worker;
