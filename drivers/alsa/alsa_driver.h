// An ASIO driver that plays through one ALSA PCM playback device. init opens the device (a
// device that is busy or missing fails at once, with a message saying so) and keeps it
// until the driver is released. The device's outputs are the driver's outputs, its rates
// are the rates the driver accepts (asked of the device each time), its sample format is
// the sample type of every output, and the buffer size is one period of the device.
// Samples reach the device byte for byte as the host wrote them.
//
// Buffer switches come from the device thread of each run (alsa_thread.h). Control calls
// (init, createBuffers, disposeBuffers, start, stop, setSampleRate, the last Release) are
// serialised among themselves; the others only read, and none of them waits for the device
// thread, so the host may call any of them from inside a buffer switch. stop waits a
// bounded time for a switch in flight.
//
// A device that fails while playing sends kAsioResetRequest and stays failed: start answers
// ASE_HWMalfunction and getErrorMessage says what happened.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "alsa_device.h"
#include "alsa_settings.h"
#include "alsa_thread.h"
#include "asio/asio.h"

class AlsaDriver final : public AsioDriver {
public:
    AlsaDriver(const AlsaSettings& settings, const std::string& description);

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
    ~AlsaDriver();

    // With control_lock held.
    ASIOError start_run();
    void stop_run();
    void release_buffers();

    bool initialised() const { return device != nullptr; }
    std::shared_ptr<AlsaRun> current_run();

    std::atomic<uint32_t> references{1};
    const AlsaSettings settings;
    const std::string description;

    std::mutex control_lock;
    // Guards what follows; never held across a wait or a call into the host or the device.
    std::mutex state_lock;
    std::shared_ptr<AlsaDevice> device;  // set once init succeeds
    AlsaLayout layout;
    std::string error_message = "Not initialised";
    bool device_failed = false;
    // Per output of the device, its two halves (empty while the output is inactive).
    std::shared_ptr<std::vector<std::vector<uint8_t>>> halves;
    ASIOCallbacks* host = nullptr;
    AlsaRunThread running;  // running.run is null while stopped
};
