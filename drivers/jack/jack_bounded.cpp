#include "jack_bounded.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

struct BoundedWork {
    std::function<void()> work;
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::atomic<int32_t>* left = nullptr;  // counts the call once given up on
    bool given_up = false;
};

std::atomic<int32_t> left_in_process{0};

// Taken for a moment as a call starts and as it ends, never across it: each call comes
// after every call that has ended, given up on or not, as libjack's own bookkeeping does (a
// later open closes the sockets of a client whose server died), which tools that do not
// see inside libjack cannot tell.
std::mutex ended_calls;

void* run_work(void* argument) {
    // The thread's own reference: the caller may have stopped waiting and dropped its own.
    std::unique_ptr<std::shared_ptr<BoundedWork>> held(static_cast<std::shared_ptr<BoundedWork>*>(argument));
    const std::shared_ptr<BoundedWork> state = *held;
    { std::lock_guard<std::mutex> after(ended_calls); }
    state->work();
    { std::lock_guard<std::mutex> ended(ended_calls); }
    std::lock_guard<std::mutex> hold(state->lock);
    state->done = true;
    if (state->given_up) {
        left_in_process.fetch_sub(1);
        if (state->left != nullptr) state->left->fetch_sub(1);
    }
    state->finished.notify_all();
    return nullptr;
}

struct OpenAttempt {
    std::string client_name;
    std::string server_name;
    std::mutex lock;
    bool given_up = false;
    jack_client_t* client = nullptr;
};

}  // namespace

bool jack_run_bounded(std::function<void()> work, int32_t limit_ms, std::atomic<int32_t>* left) {
    auto state = std::make_shared<BoundedWork>();
    state->work = std::move(work);
    state->left = left;
    auto* thread_reference = new std::shared_ptr<BoundedWork>(state);
    pthread_t thread{};
    if (pthread_create(&thread, nullptr, run_work, thread_reference) != 0) {
        delete thread_reference;
        return false;
    }
    // Never joined: a call given up on keeps its thread until libjack lets it go.
    pthread_detach(thread);
    std::unique_lock<std::mutex> hold(state->lock);
    if (state->finished.wait_for(hold, std::chrono::milliseconds(limit_ms), [&] { return state->done; })) {
        return true;
    }
    state->given_up = true;
    left_in_process.fetch_add(1);
    if (left != nullptr) left->fetch_add(1);
    return false;
}

int32_t jack_calls_left_running() { return left_in_process.load(); }

jack_client_t* jack_open_bounded(const std::string& client_name, const std::string& server_name,
                                 int32_t limit_ms, bool& answered) {
    auto attempt = std::make_shared<OpenAttempt>();
    attempt->client_name = client_name;
    attempt->server_name = server_name;
    const bool returned = jack_run_bounded(
        [attempt] {
            jack_status_t status{};
            const bool named = !attempt->server_name.empty();
            const jack_options_t options =
                static_cast<jack_options_t>(JackNoStartServer | (named ? JackServerName : 0));
            jack_client_t* client =
                named ? jack_client_open(attempt->client_name.c_str(), options, &status,
                                         attempt->server_name.c_str())
                      : jack_client_open(attempt->client_name.c_str(), options, &status);
            std::unique_lock<std::mutex> hold(attempt->lock);
            if (!attempt->given_up) {
                attempt->client = client;
                return;
            }
            hold.unlock();
            if (client != nullptr) jack_client_close(client);  // nobody wants it any more
        },
        limit_ms);
    std::lock_guard<std::mutex> hold(attempt->lock);
    // A client that arrived just after the limit is still taken.
    answered = returned || attempt->client != nullptr;
    attempt->given_up = true;
    return attempt->client;
}
