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
#include "asio_driver_methods.h"

class AlsaDriver final : public AsioDriver {
public:
    AlsaDriver(const AlsaSettings& settings, const std::string& description);

    ZORVALIN_ASIO_DRIVER_METHODS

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
