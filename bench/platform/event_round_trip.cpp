// Round trip of a bare request/reply exchange over named events: the floor under every
// command round trip of the server. The answering side is this same program started as a
// second process ("--answer REQUEST REPLY READY STOP"); the same exchange between two threads
// of one process is measured beside it for comparison.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "platform/platform.h"

// The answering side, run by the second process or thread. The ready event is only opened, not
// created, so the measuring side must have made it beforehand. Returns 2 when an event cannot be
// had, and 0 after stop.
static int answer_requests(const char* request_name, const char* reply_name, const char* ready_name,
                           const char* stop_name) {
    PlatformEvent* request = event_create_or_open(request_name);
    PlatformEvent* reply = event_create_or_open(reply_name);
    PlatformEvent* stop = event_create_or_open(stop_name);
    PlatformEvent* ready = event_open_existing(ready_name);
    if (request == nullptr || reply == nullptr || stop == nullptr || ready == nullptr) return 2;
    // Signalled only once the other three events are open, so that the first request finds an
    // answerer able to see it. In the loop that follows stop is the first of the two events, and
    // any result other than a request ends it.
    event_set(ready);
    event_close(ready);
    while (event_wait_either(stop, request, wait_forever) == WaitResult::second) event_set(reply);
    event_close(stop);
    event_close(request);
    event_close(reply);
    return 0;
}

// The names are kept beside the handles because the answering side opens the events by name,
// through pointers into these strings.
struct Channel {
    std::string request_name;
    std::string reply_name;
    std::string ready_name;
    std::string stop_name;
    PlatformEvent* request;
    PlatformEvent* reply;
    PlatformEvent* ready;
    PlatformEvent* stop;
};

static Channel open_channel(const char* tag) {
    // The process id keeps two runs of the program apart and the tag keeps the two benchmarks
    // apart, as in "zorvalin bench threads 1234 request".
    std::string prefix = std::string("zorvalin bench ") + tag + " " + std::to_string(current_process_id());
    Channel channel{prefix + " request", prefix + " reply", prefix + " ready", prefix + " stop",
                    nullptr, nullptr, nullptr, nullptr};
    channel.request = event_create_or_open(channel.request_name.c_str());
    channel.reply = event_create_or_open(channel.reply_name.c_str());
    channel.ready = event_create_or_open(channel.ready_name.c_str());
    channel.stop = event_create_or_open(channel.stop_name.c_str());
    return channel;
}

static void close_channel(Channel& channel) {
    event_close(channel.request);
    event_close(channel.reply);
    event_close(channel.ready);
    event_close(channel.stop);
}

// One request is outstanding at a time: the next is set only after the reply to the last has
// arrived. A missing reply ends the run with an error instead of blocking it, and the break is
// needed because SkipWithError does not leave the loop itself.
static void run_round_trips(benchmark::State& state, Channel& channel) {
    for (auto _ : state) {
        event_set(channel.request);
        if (event_wait(channel.reply, 10000) != WaitResult::first) {
            state.SkipWithError("no reply");
            break;
        }
    }
}

static void BM_NamedEventRoundTripBetweenProcesses(benchmark::State& state) {
    Channel channel = open_channel("processes");
    char folder[4096];
    if (channel.ready == nullptr || channel.stop == nullptr || !executable_folder(folder, sizeof folder)) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::string program = std::string(folder) + BENCH_PLATFORM_NAME;
    // These five arguments and the program's name make the argc of 6 that main tests for.
    const char* arguments[] = {"--answer", channel.request_name.c_str(), channel.reply_name.c_str(),
                               channel.ready_name.c_str(), channel.stop_name.c_str(), nullptr};
    PlatformProcess* answerer = process_start(program.c_str(), arguments);
    // Waiting for ready keeps the start of the process out of the timed loop.
    if (answerer == nullptr || event_wait(channel.ready, 20000) != WaitResult::first) {
        state.SkipWithError("the answering process did not start");
        if (answerer != nullptr) process_kill(answerer);
    } else {
        run_round_trips(state, channel);
        event_set(channel.stop);
    }
    if (answerer != nullptr) {
        // The answerer is waited for before its handle and the events are closed; one that does
        // not end in time is killed.
        if (!process_wait(answerer, 10000, nullptr)) process_kill(answerer);
        process_close(answerer);
    }
    close_channel(channel);
}
// Most of a round trip is spent waiting for the other side, which this thread's processor time
// would not show, hence wall-clock time.
BENCHMARK(BM_NamedEventRoundTripBetweenProcesses)->UseRealTime();

static void BM_NamedEventRoundTripBetweenThreads(benchmark::State& state) {
    // Static, because the lambda below captures nothing and can only reach a variable of static
    // duration. It is assigned anew on each call, since the library may run the function several
    // times.
    static Channel channel;
    channel = open_channel("threads");
    PlatformThread* answerer = thread_start(
        [](void*) {
            answer_requests(channel.request_name.c_str(), channel.reply_name.c_str(),
                            channel.ready_name.c_str(), channel.stop_name.c_str());
        },
        nullptr);
    if (answerer == nullptr || event_wait(channel.ready, 20000) != WaitResult::first) {
        state.SkipWithError("the answering thread did not start");
    } else {
        run_round_trips(state, channel);
        // Ends the answering loop, so that the thread is finished with the events before they are
        // closed.
        event_set(channel.stop);
        thread_wait(answerer, 10000);
    }
    thread_close(answerer);
    close_channel(channel);
}
BENCHMARK(BM_NamedEventRoundTripBetweenThreads)->UseRealTime();

int main(int argc, char** argv) {
    // Tested before the benchmark library sees the arguments: the second process must only answer,
    // not run benchmarks or reject "--answer" as unknown.
    if (argc == 6 && strcmp(argv[1], "--answer") == 0) {
        return answer_requests(argv[2], argv[3], argv[4], argv[5]);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
