// A private JACK server for the tests (jackd with its dummy backend, under a name of its
// own) and a JACK client that records what arrives at its input ports.
#pragma once

#include <jack/jack.h>

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The jackd program, or empty when it or the jack_lsp tool beside it is not installed.
std::string jackd_program();

// Runs call on a thread of its own and waits up to limit_ms for it. A call that does not
// return by then is reported with what, and the test program ends there with a failure,
// taking the processes it started with it: nothing after it could be trusted to end.
void must_return(const char* what, int32_t limit_ms, const std::function<void()>& call);

struct JackServerProcess {
    std::string name;
    pid_t pid = -1;
    int name_lock = -1;  // a lock file held while the name is ours
};

// The rate the suite runs jackd at.
inline constexpr int32_t jack_test_rate = 48000;

// Starts jackd -d dummy at the rate and period under the first free of a few fixed names
// ("zorvalin-test-1" to "-4", reused by every run; a run claims a name with a lock file,
// which the system releases however the run ends), makes it JACK's default
// for this process and its children (JACK_DEFAULT_SERVER), and waits until it takes clients.
// Whether a server takes clients is asked by a JACK tool in a process of its own, given up
// on after a few seconds: a half-gone server that holds a name never makes the tests wait,
// and its name is passed over like that of a live one.
bool jack_server_start(JackServerProcess& server, int32_t rate, int32_t period);
// Stops it by its process id (a termination request, then a kill) and waits for it.
void jack_server_stop(JackServerProcess& server);
// Ends it with the signal (SIGTERM: a server that shuts down; SIGKILL: one that dies), and
// waits for it as jack_server_stop does. Both then wait (a while) for the driver calls given
// up on to return, as they do once the server is gone.
void jack_server_end(JackServerProcess& server, int signal);
// Stops and resumes it: a server that is there but does not answer. The pause returns once
// every thread of the server has stopped.
void jack_server_pause(JackServerProcess& server);
void jack_server_resume(JackServerProcess& server);

// Records its inputs into preallocated memory from its process callback.
struct JackRecorder {
    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> ports;
    std::vector<std::vector<float>> channels;  // capacity fixed at open
    std::atomic<int64_t> frames{0};
    std::atomic<bool> recording{true};
};

// The recorder's calls into libjack are bounded with must_return.
bool jack_recorder_open(JackRecorder& recorder, int32_t channels, int64_t capacity_frames);
// Connects every port whose name matches pattern (a JACK regular expression), in order, to
// the recorder's inputs.
bool jack_recorder_connect(JackRecorder& recorder, const char* pattern);
// The recording so far, interleaved.
std::vector<float> jack_recorder_samples(JackRecorder& recorder);
// Closes its client and forgets the recording; it may be opened again.
void jack_recorder_close(JackRecorder& recorder);

// Samples without the silent frames before the first and after the last sound.
std::vector<float> sounding_samples(const std::vector<float>& interleaved, int32_t channels);
