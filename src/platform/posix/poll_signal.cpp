// The pollable signal on an eventfd: a set adds 1 to its counter, a clear reads it back
// to 0; it reads ready while the counter is above 0.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/platform.h"

struct PollSignal {
    int descriptor;
};

PollSignal* poll_signal_create() {
    const int descriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (descriptor < 0) return nullptr;
    PollSignal* signal = new (std::nothrow) PollSignal{descriptor};
    if (signal == nullptr) close(descriptor);
    return signal;
}

int32_t poll_signal_descriptor(PollSignal* signal) { return signal != nullptr ? signal->descriptor : -1; }

void poll_signal_set(PollSignal* signal) {
    const uint64_t one = 1;
    // A full counter (never in practice) is still ready: nothing is lost by failing.
    [[maybe_unused]] const ssize_t written = write(signal->descriptor, &one, sizeof one);
}

void poll_signal_clear(PollSignal* signal) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t taken = read(signal->descriptor, &count, sizeof count);
}

bool poll_signal_wait(PollSignal* signal, int32_t timeout_ms) {
    pollfd entry = {signal->descriptor, POLLIN, 0};
    for (;;) {
        const int ready = poll(&entry, 1, timeout_ms < 0 ? -1 : timeout_ms);
        if (ready >= 0) return ready > 0;
        if (errno != EINTR) return false;
    }
}

void poll_signal_close(PollSignal* signal) {
    if (signal == nullptr) return;
    close(signal->descriptor);
    delete signal;
}
