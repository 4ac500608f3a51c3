// The sim driver with exact clocks: a driver library that loads the real sim beside it,
// hands it its own entry file, and stands between it and the host. Every buffer switch is
// stamped with CLOCK_MONOTONIC and CLOCK_REALTIME in nanoseconds the moment the sim calls
// it, and written (with whether the host filled the half with sound) to the file that
// ZORVALIN_BENCH_SWITCH_TIMES names. The sim's own call log has millisecond times only.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "asio/asio.h"
#include "asio/sample_sizes.h"
#include "switch_times.h"

namespace {

// Nanoseconds fit int64_t once the seconds are widened first: 5 s and 20 ns give 5000000020.
// Without the cast, a 32-bit time_t would overflow in the multiplication.
int64_t clock_ns(clockid_t which) {
    timespec t{};
    clock_gettime(which, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// One driver object serves a server at a time: the callbacks find it here.
struct Host {
    // Stays -1 until the factory opens the file; put() drops records while it is negative.
    int fd = -1;
    // The table the sim is given. The sim receives its address, so it has to outlive the
    // createBuffers call, which a global does.
    ASIOCallbacks callbacks{};
    // The host's own table, to which the four forwarding functions below pass each call on.
    ASIOCallbacks* host = nullptr;
    std::vector<std::pair<uint8_t*, size_t>> halves[2];  // output channel halves, bytes
} host;

// Writes the record with a single call. The file is opened with O_APPEND, so each record goes to
// the current end even when several server processes share the file, and read_switch_records can
// step through it in units of sizeof(SwitchRecord).
void put(SwitchEvent event, int64_t mono, int64_t real, int32_t half = 0, int32_t audible = 0) {
    if (host.fd < 0) return;
    const SwitchRecord r{mono, real, static_cast<int32_t>(getpid()), event, half, audible};
    (void)!write(host.fd, &r, sizeof r);
}

// For events without a half: value lands in the audible field, so createBuffers with 512 frames
// leaves a buffers record with audible = 512 and half = 0.
void put_now(SwitchEvent event, int32_t value = 0) {
    put(event, clock_ns(CLOCK_MONOTONIC), clock_ns(CLOCK_REALTIME), 0, value);
}

// Looks at raw bytes, so it needs no knowledge of the sample format: one non-zero byte in one
// output channel is enough. With no channels noted, the answer is false. The mask keeps the index
// at 0 or 1.
bool audible(int32_t half) {
    for (const auto& [bytes, count] : host.halves[half & 1]) {
        if (std::any_of(bytes, bytes + count, [](uint8_t b) { return b != 0; })) return true;
    }
    return false;
}

// Both clocks are read before the host runs, so the stamp is the moment of the sim's call and does
// not include the host's work. The half is examined only after the host has returned, when its
// samples are in place; doing that earlier would judge the previous contents.
void on_switch(int32_t half, ASIOBool direct) {
    const int64_t mono = clock_ns(CLOCK_MONOTONIC), real = clock_ns(CLOCK_REALTIME);
    host.host->bufferSwitch(half, direct);
    put(SwitchEvent::buffer_switch, mono, real, half, audible(half) ? 1 : 0);
}

// The same order as on_switch, for hosts called with time information; the host's answer is held
// back until the record is written, then returned unchanged.
ASIOTime* on_switch_time_info(ASIOTime* params, int32_t half, ASIOBool direct) {
    const int64_t mono = clock_ns(CLOCK_MONOTONIC), real = clock_ns(CLOCK_REALTIME);
    ASIOTime* answer = host.host->bufferSwitchTimeInfo(params, half, direct);
    put(SwitchEvent::buffer_switch, mono, real, half, audible(half) ? 1 : 0);
    return answer;
}

void on_rate(double rate) { host.host->sampleRateDidChange(rate); }
int32_t on_message(int32_t selector, int32_t value, void* message, double* opt) {
    return host.host->asioMessage(selector, value, message, opt);
}

class TimedDriver final : public AsioDriver {
public:
    explicit TimedDriver(AsioDriver* inner_) : inner(inner_) {}

    // When the sim answers with its own object, the pointer is replaced by this wrapper; otherwise
    // the host would go on talking to the sim directly and its starts and stops would go
    // unrecorded. Other pointers and failures pass through as they are.
    int32_t QueryInterface(const AsioGuid& iid, void** object) override {
        const int32_t answer = inner->QueryInterface(iid, object);
        if (answer == 0 && object != nullptr && *object == inner) *object = this;
        return answer;
    }
    uint32_t AddRef() override { return inner->AddRef(); }
    // The wrapper keeps no count of its own: the inner object's count decides for both. After the
    // delete only the local left may be used.
    uint32_t Release() override {
        const uint32_t left = inner->Release();
        if (left == 0) delete this;
        return left;
    }
    ASIOBool init(void* system) override { return inner->init(system); }
    void getDriverName(char name[32]) override { inner->getDriverName(name); }
    int32_t getDriverVersion() override { return inner->getDriverVersion(); }
    void getErrorMessage(char text[124]) override { inner->getErrorMessage(text); }
    ASIOError start() override {
        // Stamped before the sim starts, so that switches made from within inner->start() follow
        // the start record. stop() does the reverse and stamps after the sim has returned.
        put_now(SwitchEvent::start);
        return inner->start();
    }
    ASIOError stop() override {
        const ASIOError answer = inner->stop();
        put_now(SwitchEvent::stop);
        return answer;
    }
    ASIOError getChannels(int32_t* in, int32_t* out) override { return inner->getChannels(in, out); }
    ASIOError getLatencies(int32_t* in, int32_t* out) override { return inner->getLatencies(in, out); }
    ASIOError getBufferSize(int32_t* a, int32_t* b, int32_t* c, int32_t* d) override {
        return inner->getBufferSize(a, b, c, d);
    }
    ASIOError canSampleRate(double rate) override { return inner->canSampleRate(rate); }
    ASIOError getSampleRate(double* rate) override { return inner->getSampleRate(rate); }
    ASIOError setSampleRate(double rate) override { return inner->setSampleRate(rate); }
    ASIOError getClockSources(ASIOClockSource* c, int32_t* n) override {
        return inner->getClockSources(c, n);
    }
    ASIOError setClockSource(int32_t reference) override { return inner->setClockSource(reference); }
    ASIOError getSamplePosition(ASIOSamples* p, ASIOTimeStamp* s) override {
        return inner->getSamplePosition(p, s);
    }
    ASIOError getChannelInfo(ASIOChannelInfo* info) override { return inner->getChannelInfo(info); }
    ASIOError createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t frames,
                            ASIOCallbacks* callbacks) override {
        // Set before the sim is called, because the sim may use the callbacks while it is still
        // creating the buffers, and these go through host.host.
        host.host = callbacks;
        host.callbacks = ASIOCallbacks{on_switch, on_rate, on_message, on_switch_time_info};
        const ASIOError answer = inner->createBuffers(infos, count, frames, &host.callbacks);
        // The list describes one set of buffers. It is emptied even when the sim refused, so that
        // audible() does not read the halves of an earlier set.
        host.halves[0].clear();
        host.halves[1].clear();
        if (answer == 0) {
            for (int32_t i = 0; i < count; ++i) {
                // Inputs are filled by the driver and would say nothing about what the host
                // played.
                if (infos[i].isInput) continue;
                ASIOChannelInfo info{};
                info.channel = infos[i].channelNum;
                inner->getChannelInfo(&info);
                // The sample type can differ per channel, so the size is worked out for each: 512
                // frames of a 4-byte type make 2048 bytes per half.
                const size_t bytes = static_cast<size_t>(frames) * asio_sample_bytes(info.type);
                for (int h = 0; h < 2; ++h)
                    host.halves[h].emplace_back(static_cast<uint8_t*>(infos[i].buffers[h]), bytes);
            }
            put_now(SwitchEvent::buffers, frames);
        }
        return answer;
    }
    ASIOError disposeBuffers() override { return inner->disposeBuffers(); }
    ASIOError controlPanel() override { return inner->controlPanel(); }
    ASIOError future(int32_t selector, void* argument) override { return inner->future(selector, argument); }
    ASIOError outputReady() override { return inner->outputReady(); }

private:
    AsioDriver* inner;
};

// The folder of this library, with a trailing slash.
std::string own_folder() {
    // Looking up the address of a function in this library yields the library's path, not the
    // program's. "/a/b/x.so" becomes "/a/b/"; a path without a slash gives an empty folder.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&own_folder), &info) == 0 || info.dli_fname == nullptr) return "";
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) AsioDriver* zorvalin_asio_create_driver(
    const char* entry_path) {
    // RTLD_LOCAL keeps the sim's symbols out of the global scope, and the lookup goes through the
    // handle. The handle is not closed, since the driver object's code lives in that library.
    void* sim = dlopen((own_folder() + ZORVALIN_SIM_NAME).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (sim == nullptr) return nullptr;
    const auto create = reinterpret_cast<AsioDriverFactory>(dlsym(sim, asio_driver_factory_symbol));
    AsioDriver* inner = create != nullptr ? create(entry_path) : nullptr;
    if (inner == nullptr) return nullptr;
    // Opened once per process and kept for later driver objects. If the variable is unset or
    // empty, the driver still works and simply records nothing.
    if (host.fd < 0) {
        if (const char* path = std::getenv(switch_times_variable); path != nullptr && *path != '\0')
            host.fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    put_now(SwitchEvent::created);
    return new TimedDriver(inner);
}
