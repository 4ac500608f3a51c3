// The simulated ASIO device: an AsioDriver whose buffer switches come from a thread of its
// own, paced like hardware (buffer frames / rate) or as fast as the host takes them, with
// every delivered output half recorded to a WAV file.
//
// Switches name halves 0, 1, 0, 1, ... from half 0 at every start; in real time the first
// comes at once and each next one buffer frames / rate later. stop waits for a switch in
// flight (at most stop_wait ms), and no switch starts after it returns. stop, disposeBuffers
// and Release may be called from inside a switch, as a host closing on a reset request does.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "asio/asio.h"
#include "sim_log.h"
#include "sim_settings.h"
#include "wav_recording.h"

struct SimChannelBuffers {
    ASIOBool is_input;
    int32_t channel;
    ASIOSampleType type;
    std::vector<uint8_t> halves;  // half 0, then half 1
};

class SimDriver final : public AsioDriver {
public:
    // interface_id: the class id the driver was created under (answered by QueryInterface
    // besides IUnknown); nullptr where there is none.
    SimDriver(const SimSettings& settings, const std::string& description,
              const AsioGuid* interface_id);

    int32_t QueryInterface(const AsioGuid& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    ASIOBool init(void* system_handle) override;
    void getDriverName(char name[32]) override;
    int32_t getDriverVersion() override;
    void getErrorMessage(char text[124]) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels(int32_t* inputs, int32_t* outputs) override;
    ASIOError getLatencies(int32_t* input, int32_t* output) override;
    ASIOError getBufferSize(int32_t* min, int32_t* max, int32_t* preferred,
                            int32_t* granularity) override;
    ASIOError canSampleRate(double rate) override;
    ASIOError getSampleRate(double* rate) override;
    ASIOError setSampleRate(double rate) override;
    ASIOError getClockSources(ASIOClockSource* clocks, int32_t* count) override;
    ASIOError setClockSource(int32_t reference) override;
    ASIOError getSamplePosition(ASIOSamples* position, ASIOTimeStamp* stamp) override;
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t buffer_frames,
                            ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override;
    ASIOError future(int32_t selector, void* argument) override;
    ASIOError outputReady() override;

private:
    ~SimDriver();

    void callback_loop(uint64_t run);
    void record_half(int32_t half);
    bool rate_accepted(double rate) const;
    bool called_from_callback_thread() const;
    // Ends the current run; the caller holds state_lock (released while joining).
    void stop_locked(std::unique_lock<std::mutex>& lock);
    // Waits until no callback thread but the caller's is left.
    void wait_for_other_threads(std::unique_lock<std::mutex>& lock);
    std::string shown_name() const;

    std::atomic<uint32_t> references{1};
    const SimSettings settings;
    const std::string description;
    AsioGuid class_id{};
    bool has_class_id = false;
    SimLog log;

    std::mutex state_lock;
    std::condition_variable wake;
    std::atomic<bool> initialised{false};
    std::string error_message;
    double sample_rate = 0.0;

    std::vector<SimChannelBuffers> buffers;
    bool buffers_created = false;
    int32_t buffer_frames = 0;
    ASIOCallbacks* host_callbacks = nullptr;
    std::vector<ASIOSampleType> recorded_types;
    std::vector<const uint8_t*> recorded_halves[2];
    WavRecording recording;

    // A run lasts from start to stop. A callback thread only acts while its run is current;
    // one that stop could not wait for finishes its switch on its own, detached.
    bool running = false;
    uint64_t current_run = 0;
    uint64_t newest_ended_run = 0;
    std::thread worker;
    int32_t threads_alive = 0;
    bool delete_when_threads_end = false;
    uint64_t samples_delivered = 0;
    int64_t last_switch_ns = 0;
};

// Driver objects alive in this module (for DllCanUnloadNow).
int32_t sim_driver_live_objects();
