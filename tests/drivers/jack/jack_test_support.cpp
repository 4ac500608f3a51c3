#include "jack_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "jack_bounded.h"

extern char** environ;

#if defined(__SANITIZE_THREAD__)
// JACK hands a port buffer from one client's process thread to the next through its own
// shared-memory semaphores, which ThreadSanitizer cannot see inside the uninstrumented
// libjack: the recorder reading the driver's port buffers would look like a race. A JACK
// client that the driver leaves to a server that does not answer is never closed, so
// libjack never joins its threads.
extern "C" const char* __tsan_default_suppressions() { return "race:on_record\nthread:libjack.so\n"; }
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Far above what any libjack call takes with a healthy server, even under a sanitizer.
constexpr int32_t recorder_call_limit_ms = 20000;
// How long jack_lsp may take to tell whether a server takes clients.
constexpr int32_t probe_limit_ms = 5000;

// Line by line, so that a test program ended from outside still shows how far it came.
struct LineBufferedOutput {
    LineBufferedOutput() { std::setvbuf(stdout, nullptr, _IOLBF, 0); }
} line_buffered_output;

bool wait_exited(pid_t pid, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string jack_lsp_program() {
    const std::string jackd = jackd_program();
    return jackd.empty() ? "" : jackd.substr(0, jackd.rfind('/') + 1) + "jack_lsp";
}

enum class Probe { takes_clients, no_server, no_answer };

// Asks jack_lsp, in a process of its own, so that a server that never answers holds up
// nothing here: libjack in this process could stay locked by a call that never returns.
Probe probe_server(const std::string& name) {
    const std::string program = jack_lsp_program();
    const char* argv[] = {program.c_str(), "-s", name.c_str(), nullptr};
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
    char no_start[] = "JACK_NO_START_SERVER=1";
    environment.push_back(no_start);
    environment.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char* const*>(argv),
                                    environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return Probe::no_answer;
    const auto deadline = Clock::now() + std::chrono::milliseconds(probe_limit_ms);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return Probe::no_answer;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Probe::takes_clients : Probe::no_server;
}

// Kills every process this one started (jackd, the player's server, a probe).
void kill_children() {
    DIR* processes = opendir("/proc");
    if (processes == nullptr) return;
    const pid_t self = getpid();
    while (const dirent* entry = readdir(processes)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        const std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
        FILE* stat_file = std::fopen(stat_path.c_str(), "r");
        if (stat_file == nullptr) continue;
        char line[512] = {};
        const bool read = std::fgets(line, sizeof line, stat_file) != nullptr;
        std::fclose(stat_file);
        const char* after_name = read ? std::strrchr(line, ')') : nullptr;
        char state = 0;
        int parent = 0;
        if (after_name != nullptr && std::sscanf(after_name + 1, " %c %d", &state, &parent) == 2 &&
            parent == self) {
            kill(pid, SIGKILL);
        }
    }
    closedir(processes);
}

int on_record(jack_nframes_t frames, void* argument) {
    JackRecorder& recorder = *static_cast<JackRecorder*>(argument);
    const int64_t at = recorder.frames.load();
    const int64_t capacity = static_cast<int64_t>(recorder.channels[0].size());
    if (!recorder.recording || at + frames > capacity) return 0;
    for (size_t c = 0; c < recorder.ports.size(); ++c) {
        const float* in = static_cast<const float*>(jack_port_get_buffer(recorder.ports[c], frames));
        std::copy(in, in + frames, recorder.channels[c].begin() + at);
    }
    recorder.frames.store(at + frames);
    return 0;
}

void quiet(const char*) {}

}  // namespace

std::string jackd_program() {
    for (const char* folder : {"/usr/bin/", "/usr/local/bin/"}) {
        const std::string jackd = std::string(folder) + "jackd";
        const std::string lsp = std::string(folder) + "jack_lsp";
        struct stat info {};
        if (stat(jackd.c_str(), &info) != 0 || (info.st_mode & S_IXUSR) == 0) continue;
        if (stat(lsp.c_str(), &info) != 0 || (info.st_mode & S_IXUSR) == 0) continue;
        return jackd;
    }
    return "";
}

void must_return(const char* what, int32_t limit_ms, const std::function<void()>& call) {
    if (jack_run_bounded(call, limit_ms)) return;
    std::printf("FATAL: %s did not return within %d ms: the tests end here\n", what, limit_ms);
    std::fflush(stdout);
    // A server of ours left running would keep our output open, and CTest waiting for it.
    kill_children();
    std::_Exit(1);
}

namespace {

// Starts jackd under the name and waits until it takes clients; false when it gave up or
// did not come up in time.
bool start_named_server(JackServerProcess& server, const std::string& name, int32_t rate,
                        int32_t period) {
    // A name held by a server, even one that does not answer, is passed over.
    if (probe_server(name) != Probe::no_server) return false;
    server.name = name;
    setenv("JACK_DEFAULT_SERVER", server.name.c_str(), 1);
    const std::string program = jackd_program();
    const std::string rate_text = std::to_string(rate);
    const std::string period_text = std::to_string(period);
    // Synchronous, with a long client time-out: a cycle waits for every client, as slow as a
    // loaded or sanitized machine makes it, instead of dropping a late client's cycle (the
    // recordings are compared frame for frame).
    const char* argv[] = {program.c_str(), "-S", "-t", "5000", "-n", server.name.c_str(), "-d",
                          "dummy", "-r", rate_text.c_str(), "-p", period_text.c_str(), nullptr};
    server.pid = fork();
    if (server.pid == 0) {
        // A test that dies (a sanitizer's abort) takes its jackd with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int quiet_output = open("/dev/null", O_WRONLY);
        dup2(quiet_output, 1);
        dup2(quiet_output, 2);
        execv(program.c_str(), const_cast<char* const*>(argv));
        _exit(127);
    }
    if (server.pid < 0) return false;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (waitpid(server.pid, nullptr, WNOHANG) == server.pid) {  // it gave up
            server.pid = -1;
            return false;
        }
        if (probe_server(server.name) == Probe::takes_clients) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    jack_server_stop(server);
    return false;
}

}  // namespace

bool jack_server_start(JackServerProcess& server, int32_t rate, int32_t period) {
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    // JACK keeps a machine-wide table of eight servers, and an entry whose jackd died
    // without leaving (jackd sometimes dies of SIGPIPE when it stops with clients attached)
    // is only reclaimed by a server of the same name. So the names come from a small fixed
    // set, reused by every run; a name a live server holds (another run at the same time)
    // is passed over, and the next one is tried. Two runs that see a name free at the same
    // time would both start a jackd under it: a run first takes the name's lock file.
    for (int32_t slot = 1; slot <= 4; ++slot) {
        const std::string name = "zorvalin-test-" + std::to_string(slot);
        const std::string lock_path = "/tmp/" + name + "-" + std::to_string(getuid()) + ".lock";
        const int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0) continue;
        if (flock(lock, LOCK_EX | LOCK_NB) == 0 && start_named_server(server, name, rate, period)) {
            server.name_lock = lock;
            return true;
        }
        close(lock);
    }
    return false;
}

void jack_server_stop(JackServerProcess& server) { jack_server_end(server, SIGTERM); }

void jack_server_end(JackServerProcess& server, int signal) {
    if (server.pid <= 0) return;
    kill(server.pid, signal);
    kill(server.pid, SIGCONT);  // a paused server takes its termination request
    if (!wait_exited(server.pid, 5000)) {
        kill(server.pid, SIGKILL);
        wait_exited(server.pid, 5000);
    }
    server.pid = -1;
    if (server.name_lock >= 0) close(server.name_lock);
    server.name_lock = -1;
    // A driver call given up on while the server was stopped returns now that it is gone.
    // Nothing starts beside it: a client opened while libjack still closes another (a
    // driver's, or one that arrived for an open given up on) can break libjack.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (jack_calls_left_running() > 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (jack_calls_left_running() > 0) {
        std::printf("note: %d JACK calls given up on are still inside libjack\n", jack_calls_left_running());
    }
}

namespace {

// Whether every thread of the process is stopped. SIGSTOP stops a process only once one of
// its threads takes the signal: on a busy machine another thread may go on answering a
// client for a while after kill() has returned.
bool all_threads_stopped(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return true;  // gone: it answers no one either
    bool stopped = true;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::FILE* file = std::fopen((tasks + "/" + entry->d_name + "/stat").c_str(), "r");
        if (file == nullptr) continue;  // a thread that just ended
        char text[512] = {};
        const size_t n = std::fread(text, 1, sizeof text - 1, file);
        std::fclose(file);
        // "tid (name) STATE ...": the name may hold spaces and parentheses.
        const char* end_of_name = std::strrchr(text, ')');
        if (n == 0 || end_of_name == nullptr || end_of_name[1] == '\0') continue;
        const char state = end_of_name[2];
        if (state != 'T' && state != 't' && state != 'Z' && state != 'X') stopped = false;
    }
    closedir(dir);
    return stopped;
}

}  // namespace

void jack_server_pause(JackServerProcess& server) {
    if (server.pid <= 0) return;
    kill(server.pid, SIGSTOP);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!all_threads_stopped(server.pid) && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void jack_server_resume(JackServerProcess& server) {
    if (server.pid > 0) kill(server.pid, SIGCONT);
}

bool jack_recorder_open(JackRecorder& recorder, int32_t channels, int64_t capacity_frames) {
    bool active = false;
    must_return("opening the recorder's JACK client", recorder_call_limit_ms, [&] {
        jack_status_t status{};
        recorder.client = jack_client_open("recorder", JackNoStartServer, &status);
        if (recorder.client == nullptr) return;
        for (int32_t c = 0; c < channels; ++c) {
            const std::string name = "in_" + std::to_string(c + 1);
            recorder.ports.push_back(jack_port_register(recorder.client, name.c_str(),
                                                        JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
            recorder.channels.emplace_back(static_cast<size_t>(capacity_frames), 0.0f);
        }
        jack_set_process_callback(recorder.client, on_record, &recorder);
        active = jack_activate(recorder.client) == 0;
    });
    return active;
}

bool jack_recorder_connect(JackRecorder& recorder, const char* pattern) {
    const char** sources = jack_get_ports(recorder.client, pattern, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    if (sources == nullptr) return false;
    bool connected = true;
    size_t c = 0;
    must_return("connecting the recorder", recorder_call_limit_ms, [&] {
        for (; sources[c] != nullptr && c < recorder.ports.size(); ++c) {
            connected = connected && jack_connect(recorder.client, sources[c], jack_port_name(recorder.ports[c])) == 0;
        }
    });
    jack_free(sources);
    return connected && c == recorder.ports.size();
}

std::vector<float> jack_recorder_samples(JackRecorder& recorder) {
    const int64_t frames = recorder.frames.load();
    const size_t channels = recorder.channels.size();
    std::vector<float> interleaved(static_cast<size_t>(frames) * channels);
    for (int64_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < channels; ++c) interleaved[f * channels + c] = recorder.channels[c][f];
    return interleaved;
}

void jack_recorder_close(JackRecorder& recorder) {
    if (recorder.client == nullptr) return;
    must_return("closing the recorder's JACK client", recorder_call_limit_ms,
                [&] { jack_client_close(recorder.client); });
    recorder.client = nullptr;
    // Ready to be opened again.
    recorder.ports.clear();
    recorder.channels.clear();
    recorder.frames = 0;
}

std::vector<float> sounding_samples(const std::vector<float>& interleaved, int32_t channels) {
    const size_t frames = interleaved.size() / channels;
    auto silent = [&](size_t f) {
        for (int32_t c = 0; c < channels; ++c)
            if (interleaved[f * channels + c] != 0.0f) return false;
        return true;
    };
    size_t first = 0;
    size_t end = frames;
    while (first < end && silent(first)) ++first;
    while (end > first && silent(end - 1)) --end;
    return std::vector<float>(interleaved.begin() + first * channels, interleaved.begin() + end * channels);
}
