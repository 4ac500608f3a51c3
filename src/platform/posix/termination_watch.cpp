// Termination requests on POSIX without a signal handler: the signals are blocked in every
// thread (threads inherit the mask of the thread that starts them, so the watch is opened
// before any starts) and the watching thread polls a signalfd for them, and an eventfd that
// a cancel makes readable. The signal is never read from the signalfd: it stays pending, so
// every later wait sees it too, and unblocking it at the end delivers it with its default
// action, ending the process as it would have without the watch.
//
// Not a handler, because a handler cannot wake a thread that sleeps in a restarted futex
// wait under ThreadSanitizer, which delays handlers until the thread next calls into a
// library function.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

constexpr int watched_signals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> first_signal{0};

int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The first watched signal pending for the process; 0 when none is.
int pending_request(const sigset_t& watched) {
    sigset_t pending;
    if (sigpending(&pending) != 0) return 0;
    for (int signal : watched_signals) {
        if (sigismember(&watched, signal) == 1 && sigismember(&pending, signal) == 1) return signal;
    }
    return 0;
}

}  // namespace

struct TerminationWatch {
    sigset_t watched;  // the signals this watch blocked
    int requests;      // signalfd
    int cancel;        // eventfd
};

TerminationWatch* termination_watch_open() {
    TerminationWatch* watch = new (std::nothrow) TerminationWatch{};
    if (watch == nullptr) return nullptr;
    sigset_t blocked;
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    sigemptyset(&watch->watched);
    for (int signal : watched_signals) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0) continue;
        // Started with the request ignored (nohup, a background job) or held back (by the
        // player that started us): it stays so.
        const bool ignored = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
        if (!ignored && sigismember(&blocked, signal) == 0) sigaddset(&watch->watched, signal);
    }
    watch->requests = signalfd(-1, &watch->watched, SFD_CLOEXEC | SFD_NONBLOCK);
    watch->cancel = eventfd(0, EFD_CLOEXEC);
    if (watch->requests < 0 || watch->cancel < 0 ||
        pthread_sigmask(SIG_BLOCK, &watch->watched, nullptr) != 0) {
        if (watch->requests >= 0) close(watch->requests);
        if (watch->cancel >= 0) close(watch->cancel);
        delete watch;
        return nullptr;
    }
    return watch;
}

bool termination_watch_wait(TerminationWatch* watch, int32_t timeout_ms) {
    const int64_t deadline = monotonic_ms() + timeout_ms;
    for (;;) {
        const int64_t remaining = timeout_ms < 0 ? -1 : std::max<int64_t>(0, deadline - monotonic_ms());
        pollfd waits[2] = {{watch->cancel, POLLIN, 0}, {watch->requests, POLLIN, 0}};
        const int ready = poll(waits, 2, static_cast<int>(std::min<int64_t>(remaining, INT_MAX)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        if ((waits[1].revents & POLLIN) != 0) {
            int none = 0;
            first_signal.compare_exchange_strong(none, pending_request(watch->watched));
            return true;
        }
        if ((waits[0].revents & POLLIN) != 0) return false;
    }
}

void termination_watch_cancel(TerminationWatch* watch) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(watch->cancel, &one, sizeof one);
}

void termination_watch_close(TerminationWatch* watch) {
    if (watch == nullptr) return;
    close(watch->requests);
    close(watch->cancel);
    // A request still pending is delivered now, with its default action.
    pthread_sigmask(SIG_UNBLOCK, &watch->watched, nullptr);
    delete watch;
}

void process_end_as_requested() {
    const int signal = first_signal.load();
    if (signal != 0) {
        struct sigaction fatal {};
        fatal.sa_handler = SIG_DFL;
        sigemptyset(&fatal.sa_mask);
        sigaction(signal, &fatal, nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        raise(signal);
    }
    _exit(128 + signal);
}
