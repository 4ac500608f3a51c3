// No file descriptors to poll on Windows: waits there use the events themselves.
#include "platform/platform.h"

PollSignal* poll_signal_create() { return nullptr; }
int32_t poll_signal_descriptor(PollSignal*) { return -1; }
void poll_signal_set(PollSignal*) {}
void poll_signal_clear(PollSignal*) {}
bool poll_signal_wait(PollSignal*, int32_t) { return false; }
void poll_signal_close(PollSignal*) {}
