#include "resample/resampler_worker.h"

PlatformThread* resampler_worker = nullptr;

void resampler_worker_main(void* start) {
    const ResamplerWorkerStart* s = static_cast<const ResamplerWorkerStart*>(start);
    PlatformEvent* stop = s->stop;
    event_set(s->ready);
    wait_alertable(stop);
}
